"""The integer forward pass of a Corvane network file, exactly as the engine computes it, to check
the engine's implementation against. Python standard library only.

    python3 trainer/reference.py NET.cvnn FEN [FEN ...]   prints "eval N" per FEN: centipawns for
                                                          the side to move

The file format and the arithmetic are described in README.md.
"""

import array
import struct
import sys

MAGIC = b"CVNN"
# 2 adds output buckets: their count after the header, then one output layer each; 3 adds king
# buckets: their count and the king table after that, then a set of feature weights each
VERSIONS = (1, 2, 3)
INPUTS = 768
MAX_BUCKETS = 16
MAX_KING_BUCKETS = 32
KING_TABLE = 64
FLIP = 0x80  # in a king table entry: the view turns the board left to right
HEADER = struct.Struct("<4s7I")
PIECES = "pnbrqk"


class NetworkError(ValueError):
    pass


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def body_offset(version):
    """Where the weights begin."""
    return HEADER.size + 4 * (version >= 2) + (4 + KING_TABLE) * (version >= 3)


def file_size(hidden, buckets=1, version=None, king_buckets=1):
    """Bytes of a file; without king buckets the trainer writes version 1 for one bucket, version 2
    otherwise."""
    if version is None:
        version = 1 if buckets == 1 else 2
    return body_offset(version) + 2 * (INPUTS * king_buckets * hidden + hidden) + buckets * (4 * hidden + 4) + 4


def _int16s(data, offset, count):
    values = array.array("h")
    values.frombytes(data[offset:offset + 2 * count])
    if sys.byteorder != "little":
        values.byteswap()
    return values, offset + 2 * count


class Network:
    def __init__(self, data):
        if len(data) < HEADER.size:
            raise NetworkError("shorter than the header")
        magic, version, inputs, hidden, qa, qb, scale, activation = HEADER.unpack_from(data)
        if magic != MAGIC or version not in VERSIONS:
            raise NetworkError("not a Corvane network of version 1, 2 or 3")
        if inputs != INPUTS or not 0 < hidden <= 4096 or activation != 1 or qa <= 0 or qb <= 0 or scale <= 0:
            raise NetworkError("header values out of range")
        if len(data) < body_offset(version):
            raise NetworkError("shorter than the header")
        buckets, king_buckets, king_table = 1, 1, bytes(64)  # before version 3: one set, never turned
        if version >= 2:
            buckets, = struct.unpack_from("<I", data, HEADER.size)
            if not 1 <= buckets <= MAX_BUCKETS:
                raise NetworkError(f"{buckets} output buckets, not 1 to {MAX_BUCKETS}")
        if version >= 3:
            king_buckets, = struct.unpack_from("<I", data, HEADER.size + 4)
            if not 1 <= king_buckets <= MAX_KING_BUCKETS:
                raise NetworkError(f"{king_buckets} king buckets, not 1 to {MAX_KING_BUCKETS}")
            king_table = data[HEADER.size + 8:HEADER.size + 8 + KING_TABLE]
            if any(entry & ~FLIP >= king_buckets for entry in king_table):
                raise NetworkError("a king table entry names no king bucket")
        size = file_size(hidden, buckets, version, king_buckets)
        if len(data) != size:
            raise NetworkError(f"{len(data)} bytes where {hidden} hidden neurons and {buckets} buckets need {size}")
        stored, = struct.unpack_from("<I", data, len(data) - 4)
        if fnv1a(data[:-4]) != stored:
            raise NetworkError("checksum mismatch: the file is damaged")
        self.hidden, self.qa, self.qb, self.scale, self.buckets = hidden, qa, qb, scale, buckets
        self.version, self.king_buckets, self.king_table = version, king_buckets, king_table
        offset = body_offset(version)
        self.feature_weights, offset = _int16s(data, offset, INPUTS * king_buckets * hidden)  # [K][768][H]
        self.feature_biases, offset = _int16s(data, offset, hidden)
        self.output_weights, offset = _int16s(data, offset, 2 * hidden * buckets)  # [bucket][2H]
        self.output_biases = struct.unpack_from(f"<{buckets}i", data, offset)


def load(path):
    with open(path, "rb") as f:
        return Network(f.read())


def feature_index(view, kind, colour, square, entry=0):
    """Own pieces 0..383, the other side's 384..767, by type and square, in the set of weights of
    the view's king table entry; Black sees the board turned over (rank flipped), a view whose
    entry has FLIP turned left to right (file flipped)."""
    oriented = (square if view == 0 else square ^ 56) ^ (7 if entry & FLIP else 0)
    return (entry & ~FLIP) * INPUTS + (colour != view) * 384 + kind * 64 + oriented


def king_entry(net, pieces, view):
    """The king table entry of view's own king, by its square as the view sees it."""
    king = next((square for square, kind, colour in pieces if kind == 5 and colour == view), None)
    if king is None:
        raise ValueError("a side without a king")
    return net.king_table[king if view == 0 else king ^ 56]


def parse_fen(fen):
    """(square, kind, colour) of every piece, and the side to move (0 White, 1 Black)."""
    fields = fen.split()
    pieces = []
    for rank_index, row in enumerate(fields[0].split("/")):
        file = 0
        for char in row:
            if char.isdigit():
                file += int(char)
            else:
                pieces.append(((7 - rank_index) * 8 + file, PIECES.index(char.lower()), int(char.islower())))
                file += 1
    return pieces, 1 if len(fields) > 1 and fields[1] == "b" else 0


def c_divide(a, b):
    """Integer division truncating toward zero, as C and C++ divide."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def accumulator(net, pieces, view):
    h = net.hidden
    acc = list(net.feature_biases)
    entry = king_entry(net, pieces, view)
    for square, kind, colour in pieces:
        row = feature_index(view, kind, colour, square, entry) * h
        weights = net.feature_weights[row:row + h]
        for j in range(h):
            acc[j] += weights[j]
    if any(not -32768 <= a <= 32767 for a in acc):
        raise NetworkError("an accumulator left int16")
    return acc


def output_bucket(pieces, buckets):
    """The output layer of a position with this many pieces."""
    return min(max(c_divide((pieces - 2) * buckets, 32), 0), buckets - 1)


def evaluate(net, fen):
    """Centipawns for the side to move."""
    pieces, us = parse_fen(fen)
    bucket = output_bucket(len(pieces), net.buckets)
    head = bucket * 2 * net.hidden
    total = 0
    for half, view in enumerate((us, 1 - us)):
        weights = net.output_weights[head + half * net.hidden:head + (half + 1) * net.hidden]
        for a, w in zip(accumulator(net, pieces, view), weights):
            c = min(max(a, 0), net.qa)
            total += c * c * w
    if not -2**31 <= total < 2**31:
        raise NetworkError("the output sum left int32")
    output = c_divide(total, net.qa) + net.output_biases[bucket]
    return c_divide(output * net.scale, net.qa * net.qb)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    try:
        net = load(sys.argv[1])
    except (OSError, NetworkError) as error:
        sys.exit(f"reference.py: {sys.argv[1]}: {error}")
    for fen in sys.argv[2:]:
        print(f"eval {evaluate(net, fen)}")


if __name__ == "__main__":
    main()
