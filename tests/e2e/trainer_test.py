"""The trainer on a few datagen games: epochs logged, checkpoints resumed (also those written before
output buckets), runs reproducible, and the quantised file it writes, with one output head or 8,
evaluated by the reference forward pass like the float network, the same for a position and its
colour mirror, refused when damaged.

    trainer_test.py CORVANE_TRAIN CORVANE
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "trainer"))
import reference  # noqa: E402

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10",
    "8/5k2/1pnrp1p1/p1p4p/P6P/4R1PK/1P3P2/4R3 b - - 1 38",
    "6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 w - - 1 44",
]
TOLERANCE = 4  # centipawns between the float network and its quantised file


def mirror(fen):
    placement, side, castling, ep, *rest = fen.split()
    placement = "/".join(reversed(placement.split("/"))).swapcase()
    castling = "".join(sorted(castling.swapcase())) if castling != "-" else "-"
    ep = ep if ep == "-" else ep[0] + str(9 - int(ep[1]))
    return " ".join([placement, "b" if side == "w" else "w", castling, ep, *rest])


def run(*command, expect=0):
    result = subprocess.run(command, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    if result.returncode != expect:
        raise AssertionError(f"{' '.join(command)} exited {result.returncode}, not {expect}\n"
                             f"{result.stdout[-2000:]}\n{result.stderr[-2000:]}")
    return result


def epoch_lines(folder):
    with open(os.path.join(folder, "train.log")) as log:
        return [line.split() for line in log if line.startswith("epoch ")]


def epochs_logged(folder):
    return [int(fields[1]) for fields in epoch_lines(folder)]


def matplotlib_somewhere():
    for python in ("python3", "/usr/bin/python3"):
        try:
            if subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode == 0:
                return True
        except OSError:
            pass
    return False


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    train, engine = sys.argv[1:]
    failures = ran = 0
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "games.bin")
        run(engine, "datagen", data, "12", "2", "1000", "3")
        first, second, bucketed = (os.path.join(scratch, name) for name in ("a", "b", "buckets"))
        arguments = ["--hidden", "32", "--batch", "256", "--threads", "2", "--validation", "0.2"]

        def trains_and_resumes():
            run(train, first, data, "--epochs", "2", *arguments)
            resumed = run(train, first, data, "--epochs", "3", *arguments)
            if "resuming after epoch 2" not in resumed.stdout or epochs_logged(first) != [1, 2, 3]:
                raise AssertionError(f"resume: epochs logged {epochs_logged(first)}\n{resumed.stdout}")
            losses = [(float(fields[3]), float(fields[5])) for fields in epoch_lines(first)]
            if not losses[2][0] < losses[0][0] or not losses[2][1] < losses[0][1]:
                raise AssertionError(f"training and validation losses did not fall: {losses}")
            if "nothing to do" not in run(train, first, data, "--epochs", "3", *arguments).stdout:
                raise AssertionError("a finished run should have nothing to do")
            run(train, first, data, "--epochs", "4", "--hidden", "64", expect=1)
            for name in ("checkpoint.bin", "net.cvnn", "net-epoch003.cvnn"):
                if not os.path.isfile(os.path.join(first, name)):
                    raise AssertionError(f"no {name} written")
            if os.path.getsize(os.path.join(first, "net.cvnn")) != reference.file_size(32):
                raise AssertionError("net.cvnn has the wrong size")
            plotted = os.path.isfile(os.path.join(first, "loss.png"))
            if plotted != matplotlib_somewhere():
                raise AssertionError(f"loss.png written: {plotted}, matplotlib found: {not plotted}")

        def same_run_same_network():
            run(train, second, data, "--epochs", "3", *arguments)
            with open(os.path.join(first, "net.cvnn"), "rb") as a, open(os.path.join(second, "net.cvnn"), "rb") as b:
                if a.read() != b.read():
                    raise AssertionError("the same run (resumed or not) gave another network")

        def checkpoint_without_buckets_resumes():
            # The checkpoint layout before buckets: version 1, no head count after the epoch.
            old = os.path.join(scratch, "old")
            shutil.copytree(first, old)
            with open(os.path.join(first, "checkpoint.bin"), "rb") as f:
                saved = f.read()
            if struct.unpack_from("<4I", saved, 4) != (2, 32, 3, 1):
                raise AssertionError(f"checkpoint header {struct.unpack_from('<4I', saved, 4)}")
            with open(os.path.join(old, "checkpoint.bin"), "wb") as f:
                f.write(saved[:4] + struct.pack("<I", 1) + saved[8:16] + saved[20:])
            new = os.path.join(scratch, "new")
            shutil.copytree(first, new)
            for folder in (old, new):
                run(train, folder, data, "--epochs", "4", *arguments)
            with open(os.path.join(old, "net.cvnn"), "rb") as a, open(os.path.join(new, "net.cvnn"), "rb") as b:
                if a.read() != b.read():
                    raise AssertionError("an old checkpoint resumed to another network")

        def trains_with_buckets():
            run(train, bucketed, data, "--epochs", "2", "--buckets", "8", *arguments)
            refused = run(train, bucketed, data, "--epochs", "3", "--buckets", "4", *arguments, expect=1)
            if "--buckets 8, not 4" not in refused.stderr:
                raise AssertionError(f"resuming with other buckets: {refused.stderr!r}")
            resumed = run(train, bucketed, data, "--epochs", "3", *arguments)
            if "resuming after epoch 2" not in resumed.stdout or epochs_logged(bucketed) != [1, 2, 3]:
                raise AssertionError(f"resume: epochs logged {epochs_logged(bucketed)}\n{resumed.stdout}")
            net_file = os.path.join(bucketed, "net.cvnn")
            if os.path.getsize(net_file) != reference.file_size(32, 8) or reference.load(net_file).buckets != 8:
                raise AssertionError("net.cvnn is no network of 8 buckets")

        def quantised_matches_float():
            for folder in (first, bucketed):
                net = reference.load(os.path.join(folder, "net.cvnn"))
                for fen in FENS:
                    quantised = reference.evaluate(net, fen)
                    floating = float(run(train, "--eval", folder, fen).stdout.split()[1])
                    if abs(quantised - floating) > TOLERANCE:
                        raise AssertionError(f"{net.buckets} buckets, {fen}: quantised {quantised}, "
                                             f"float {floating:.2f}")
                    if reference.evaluate(net, mirror(fen)) != quantised:
                        raise AssertionError(f"{net.buckets} buckets, {fen}: its colour mirror evaluates differently")

        def damaged_files_refused():
            for folder in (first, bucketed):
                with open(os.path.join(folder, "net.cvnn"), "rb") as f:
                    good = bytearray(f.read())
                damaged = bytearray(good)
                damaged[len(good) // 2] ^= 0x10
                other_version = good[:4] + bytes([3 - good[4]]) + good[5:]  # 1 <-> 2
                for name, data_ in (("flipped bit", damaged), ("truncated", good[:-7]), ("empty", b""),
                                    ("wrong magic", b"XVNN" + good[4:]), ("other version", other_version)):
                    try:
                        reference.Network(bytes(data_))
                    except reference.NetworkError:
                        continue
                    raise AssertionError(f"a {name} network ({folder}) was accepted")

        def bad_arguments():
            for args in ((first,), (first, os.path.join(scratch, "absent.bin")), (first, data, "--hidden", "12"),
                         (first, data, "--lambda", "2"), (first, data, "--frobnicate", "1")):
                result = run(train, *args, expect=1)
                if not result.stderr.startswith("corvane-train: "):
                    raise AssertionError(f"{args}: no clear message: {result.stderr!r}")

        cases = (trains_and_resumes, same_run_same_network, checkpoint_without_buckets_resumes, trains_with_buckets,
                 quantised_matches_float, damaged_files_refused, bad_arguments)
        for case in cases:
            try:
                case()
                ran += 1
                print(f"ok   {case.__name__}", flush=True)
            except (AssertionError, OSError, subprocess.TimeoutExpired) as exc:
                failures += 1
                print(f"FAIL {case.__name__}\n{exc}\n", flush=True)
    print(f"{ran} passed, 0 skipped, {failures} failed")
    sys.exit(1 if failures or ran != len(cases) else 0)


if __name__ == "__main__":
    main()
