"""The network over UCI: with UseNNUE on, "eval" prints exactly what trainer/reference.py computes
from the same file (tolerance 0 centipawns), for a fixed set of positions and their colour
mirrors, for the committed network, for one of 8 output buckets and for one of 4 king buckets made
from it; with it off the hand-tuned value; a damaged, truncated or missing EvalFile is refused with
one info string line and the engine goes on with the network it had."""

import os
import shutil
import struct
import sys
import tempfile

from engine import Engine, run_cases, engines_from_argv, shared_dir

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "trainer"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import reference  # noqa: E402
from cycle import built_in_network  # noqa: E402

TOLERANCE = 0  # the engine's integer arithmetic is the reference's

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
    "r3k2r/pppq1ppp/2n2n2/2bpp3/2BPP3/2N2N2/PPPQ1PPP/R3K2R w KQkq - 0 8",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "r1b1k2r/1P4P1/8/3pP3/8/8/1p4p1/R1B1K2R w KQkq d6 0 1",
    "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10",
    "8/5k2/1pnrp1p1/p1p4p/P6P/4R1PK/1P3P2/4R3 b - - 1 38",
    "6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 w - - 1 44",
    "4k3/8/8/8/8/8/8/3QK3 w - - 0 1",
    "8/8/8/8/8/4k3/8/4K3 b - - 0 1",
    "K6k/8/8/8/8/8/Q7/QQQQQQQQ b - - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
]


def network_path():
    # The one the build puts into the programs: nets/ also keeps earlier and candidate networks.
    path = built_in_network()
    return path if os.path.exists(path) else None


def sealed(data):
    """data with its last four bytes replaced by the checksum of the others."""
    return data[:-4] + struct.pack("<I", reference.fnv1a(data[:-4]))


def one_set(data):
    """The weights of a network file as a version 1 file of one set, for the cases that build other
    files from one: the file itself, or from a version 3 file of one head the set of its first king
    bucket (a sound network, if not one trained for every king square)."""
    version, = struct.unpack_from("<I", data, 4)
    if version == 1:
        return data
    heads, kings = struct.unpack_from("<II", data, reference.HEADER.size)
    assert version == 3 and heads == 1, f"cannot take one set of a version {version} file of {heads} heads"
    hidden, = struct.unpack_from("<I", data, 12)
    body, size = reference.body_offset(3), 2 * reference.INPUTS * hidden
    single = data[:4] + struct.pack("<I", 1) + data[8:reference.HEADER.size] + data[body:body + size] \
        + data[body + kings * size:]
    assert len(single) == reference.file_size(hidden)
    return sealed(single)


def with_heads(single, buckets):
    """A version 2 file of the given number of output heads made from a version 1 file's one:
    head b has the output weights turned round by 37 b places and the bias moved by about
    37 b centipawns, so that each head values a position its own way."""
    hidden, = struct.unpack_from("<I", single, 12)
    heads = reference.HEADER.size + 2 * (reference.INPUTS + 1) * hidden
    weights = [single[heads + 2 * j:heads + 2 * j + 2] for j in range(2 * hidden)]
    bias, = struct.unpack_from("<i", single, heads + 4 * hidden)
    data = single[:4] + struct.pack("<I", 2) + single[8:reference.HEADER.size] + struct.pack("<I", buckets)
    data += single[reference.HEADER.size:heads]
    for b in range(buckets):
        data += b"".join(weights[(j + 37 * b) % (2 * hidden)] for j in range(2 * hidden))
    data += struct.pack(f"<{buckets}i", *(bias + 4000 * b for b in range(buckets)))
    return sealed(data + bytes(4))


def m4_table():
    """The trainer's m4 king layout: files a-d turned (FLIP), then g1-h1 0, e1-f1 1, rank 2 2, the
    rest 3."""
    table = bytearray(64)
    for square in range(64):
        file, rank = square % 8, square // 8
        flip = file < 4
        wing = 0 if (file ^ 7 if flip else file) >= 6 else 1
        table[square] = (wing if rank == 0 else 2 if rank == 1 else 3) | (reference.FLIP if flip else 0)
    return bytes(table)


def with_king_buckets(single, table=None):
    """A version 3 file of 4 king buckets made from a version 1 file: set b has the file's rows moved
    on by 64 b inputs (each row still one of the file's, so that accumulators stay in range), so that
    each set values a position its own way."""
    hidden, = struct.unpack_from("<I", single, 12)
    row = 2 * hidden
    weights = single[reference.HEADER.size:reference.HEADER.size + reference.INPUTS * row]
    data = single[:4] + struct.pack("<III", 3, *struct.unpack_from("<II", single, 8)) \
        + single[16:reference.HEADER.size] + struct.pack("<II", 1, 4) + (table or m4_table())
    for b in range(4):
        data += b"".join(weights[(i + 64 * b) % reference.INPUTS * row:][:row] for i in range(reference.INPUTS))
    return sealed(data + single[reference.HEADER.size + reference.INPUTS * row:])


def written(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def bucketed_copies(folder):
    """The committed network's weights as a file of 8 output heads and as one of 4 king buckets in
    folder."""
    with open(network_path(), "rb") as f:
        single = one_set(f.read())
    return [written(folder, "buckets8.cvnn", with_heads(single, 8)),
            written(folder, "kings4.cvnn", with_king_buckets(single))]


def eval_of(engine, fen):
    engine.send(f"position fen {fen}")
    engine.send("eval")
    line = engine.read_until(lambda l: l.startswith("eval "))[-1]
    return int(line.split()[1])


def network_evaluates_as_the_reference(path):
    if not network_path():
        return "skip"
    fens = list(FENS)
    shared = shared_dir()
    suite = os.path.join(shared, "perft", "perft.epd") if shared else None
    if suite and os.path.exists(suite):
        with open(suite) as f:
            fens += [line.split(";")[0].strip() for line in f if line.strip() and not line.startswith("#")][:40]
    fens += [reference_mirror(fen) for fen in fens]

    with tempfile.TemporaryDirectory() as folder:
        engine = Engine(path)
        try:
            engine.send("setoption name UseNNUE value true")
            engine.send("setoption name UCI_Chess960 value true")
            for net_file in (network_path(), *bucketed_copies(folder)):
                net = reference.load(net_file)
                what = f"{net.buckets}-bucket, {net.king_buckets}-king-bucket network"
                engine.send(f"setoption name EvalFile value {os.path.abspath(net_file)}")
                engine.sync()
                wrong = []
                for fen in fens:
                    got, want = eval_of(engine, fen), reference.evaluate(net, fen)
                    if abs(got - want) > TOLERANCE:
                        wrong.append(f"{fen}: engine {got}, reference {want}")
                assert not wrong, f"the value of the {what} differs from the reference:\n" + "\n".join(wrong[:20])

                for fen in FENS:
                    assert eval_of(engine, fen) == eval_of(engine, reference_mirror(fen)), f"mirror of {fen}, {what}"
            engine.quit()
        finally:
            engine.kill()


def reference_mirror(fen):
    placement, side, castling, ep, *rest = fen.split()
    placement = "/".join(reversed(placement.split("/"))).swapcase()
    castling = castling.swapcase() if castling != "-" else "-"
    ep = ep if ep == "-" else ep[0] + str(9 - int(ep[1]))
    return " ".join([placement, "b" if side == "w" else "w", castling, ep, *rest])


def bad_files_are_refused_and_the_network_kept(path):
    net_file = network_path()
    if not net_file:
        return "skip"
    with open(net_file, "rb") as f:
        good = f.read()
    fen = FENS[5]
    with tempfile.TemporaryDirectory() as folder:
        def write(name, data):
            return written(folder, name, data)

        def flipped(data):
            data = bytearray(data)
            data[len(data) // 2] ^= 0x10
            return bytes(data)

        single = one_set(good)
        bucketed, kings = with_heads(single, 8), with_king_buckets(single)
        table = reference.HEADER.size + 8  # where a version 3 file's king table begins
        bad = [write("truncated.cvnn", good[:-1]), write("damaged.cvnn", flipped(good)),
               write("header.cvnn", b"CVNX" + good[4:]), write("empty.cvnn", b""),
               os.path.join(folder, "missing.cvnn"), folder,
               write("truncated2.cvnn", bucketed[:-1]), write("damaged2.cvnn", flipped(bucketed)),
               write("nobuckets2.cvnn", sealed(bucketed[:32] + bytes(4) + bucketed[36:])),
               write("17buckets2.cvnn", sealed(bucketed[:32] + struct.pack("<I", 17) + bucketed[36:])),
               write("truncated3.cvnn", kings[:-1]), write("damaged3.cvnn", flipped(kings)),
               write("nokingbuckets3.cvnn", sealed(kings[:36] + bytes(4) + kings[40:])),
               write("5kingbuckets3.cvnn", sealed(kings[:36] + struct.pack("<I", 5) + kings[40:])),
               write("table3.cvnn", sealed(kings[:table + 9] + bytes([4]) + kings[table + 10:])),
               write("tableflip3.cvnn", sealed(kings[:table] + bytes([0xC0]) + kings[table + 1:]))]
        copy = os.path.join(folder, "copy.cvnn")
        shutil.copyfile(net_file, copy)

        engine = Engine(path)
        try:
            engine.send("setoption name UseNNUE value false")
            hand = eval_of(engine, fen)
            engine.send("setoption name UseNNUE value true")
            network = eval_of(engine, fen)
            assert network == reference.evaluate(reference.load(net_file), fen)
            assert network != hand, "the hand-tuned value and the network's should differ here"
            for name in bad:
                engine.send(f"setoption name EvalFile value {name}")
                lines = engine.sync()
                assert len(lines) == 1 and lines[0].startswith(f"info string cannot use EvalFile {name}: ") \
                    and lines[0].endswith("; keeping <internal>"), f"{name}: expected one refusal line, got {lines}"
                assert eval_of(engine, fen) == network, f"{name} changed the network"
            engine.send(f"setoption name EvalFile value {copy}")
            assert engine.sync() == [f"info string set EvalFile to {copy}"]
            engine.send(f"setoption name EvalFile value {bad[0]}")
            assert engine.sync()[0].endswith(f"; keeping {copy}")
            engine.send("setoption name UseNNUE value false")
            assert eval_of(engine, fen) == hand
            engine.quit()
        finally:
            engine.kill()


if __name__ == "__main__":
    run_cases([network_evaluates_as_the_reference, bad_files_are_refused_and_the_network_kept], engines_from_argv())
