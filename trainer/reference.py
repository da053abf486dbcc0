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
VERSION = 1
INPUTS = 768
HEADER = struct.Struct("<4s7I")
PIECES = "pnbrqk"


class NetworkError(ValueError):
    pass


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def file_size(hidden):
    return HEADER.size + 2 * (INPUTS * hidden + hidden + 2 * hidden) + 4 + 4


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
        if magic != MAGIC or version != VERSION:
            raise NetworkError("not a Corvane network of version 1")
        if inputs != INPUTS or not 0 < hidden <= 4096 or activation != 1 or qa <= 0 or qb <= 0 or scale <= 0:
            raise NetworkError("header values out of range")
        if len(data) != file_size(hidden):
            raise NetworkError(f"{len(data)} bytes where {hidden} hidden neurons need {file_size(hidden)}")
        stored, = struct.unpack_from("<I", data, len(data) - 4)
        if fnv1a(data[:-4]) != stored:
            raise NetworkError("checksum mismatch: the file is damaged")
        self.hidden, self.qa, self.qb, self.scale = hidden, qa, qb, scale
        offset = HEADER.size
        self.feature_weights, offset = _int16s(data, offset, INPUTS * hidden)
        self.feature_biases, offset = _int16s(data, offset, hidden)
        self.output_weights, offset = _int16s(data, offset, 2 * hidden)
        self.output_bias, = struct.unpack_from("<i", data, offset)


def load(path):
    with open(path, "rb") as f:
        return Network(f.read())


def feature_index(view, kind, colour, square):
    """Own pieces 0..383, the other side's 384..767, by type and square; Black sees the board
    turned over (rank flipped)."""
    return (colour != view) * 384 + kind * 64 + (square if view == 0 else square ^ 56)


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
    for square, kind, colour in pieces:
        row = feature_index(view, kind, colour, square) * h
        weights = net.feature_weights[row:row + h]
        for j in range(h):
            acc[j] += weights[j]
    if any(not -32768 <= a <= 32767 for a in acc):
        raise NetworkError("an accumulator left int16")
    return acc


def evaluate(net, fen):
    """Centipawns for the side to move."""
    pieces, us = parse_fen(fen)
    total = 0
    for half, view in enumerate((us, 1 - us)):
        weights = net.output_weights[half * net.hidden:(half + 1) * net.hidden]
        for a, w in zip(accumulator(net, pieces, view), weights):
            c = min(max(a, 0), net.qa)
            total += c * c * w
    if not -2**31 <= total < 2**31:
        raise NetworkError("the output sum left int32")
    output = c_divide(total, net.qa) + net.output_bias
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
