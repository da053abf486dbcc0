"""The trainer on a few datagen games: epochs logged, checkpoints resumed (also those written before
output buckets and before king buckets), runs reproducible, and the quantised file it writes, with
one output head or 8, with or without m4 king buckets, evaluated by the reference forward pass like
the float network and, for king buckets, by the engine exactly as by the reference; the same for a
position and its colour mirror, and with king buckets for its left-right turn; refused when damaged.
A warm start (--init) with no step writes the network it started from, the same file for its own
shape and one the engine evaluates alike when widened, logs the starting losses as epoch 0, and
goes on from there; a shape it cannot start from is refused before anything is written.
What it refuses: files that are not datagen records, damaged checkpoints, weights that are no longer
numbers, shapes the engine cannot load, bad arguments. Any folder name works (no shell), the default thread count is the
processors it may use, and the documented output folders lie outside the repository.

    trainer_test.py CORVANE_TRAIN CORVANE
"""

import glob
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "trainer"))
import reference  # noqa: E402
from engine import Engine, Tally  # noqa: E402

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10",
    "8/5k2/1pnrp1p1/p1p4p/P6P/4R1PK/1P3P2/4R3 b - - 1 38",
    "6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 w - - 1 44",
]
TOLERANCE = 4  # centipawns between the float network and its quantised file


def turned(fen):
    """The position turned left to right; as true as the original only without castling rights."""
    placement, *rest = fen.split()
    rows = []
    for row in placement.split("/"):
        squares = "".join("1" * int(c) if c.isdigit() else c for c in row)[::-1]
        rows.append(re.sub("1+", lambda run: str(len(run.group())), squares))
    return " ".join(["/".join(rows), *rest])


def mirror(fen):
    placement, side, castling, ep, *rest = fen.split()
    placement = "/".join(reversed(placement.split("/"))).swapcase()
    castling = "".join(sorted(castling.swapcase())) if castling != "-" else "-"
    ep = ep if ep == "-" else ep[0] + str(9 - int(ep[1]))
    return " ".join([placement, "b" if side == "w" else "w", castling, ep, *rest])


REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RECORD = 32
CHECKPOINT_HEADER = 40  # magic, five u32, the step and the scale; then the weights and Adam's two moments


def run(*command, expect=0, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL,
                            **options)
    if result.returncode != expect:
        raise AssertionError(f"{' '.join(command)} exited {result.returncode}, not {expect}\n"
                             f"{result.stdout[-2000:]}\n{result.stderr[-2000:]}")
    return result


def epoch_lines(folder):
    with open(os.path.join(folder, "train.log")) as log:
        return [line.split() for line in log if line.startswith("epoch ")]


def epochs_logged(folder):
    return [int(fields[1]) for fields in epoch_lines(folder)]


def engine_evaluations(engine, net_file, fens):
    """The engine's eval of each FEN with this network."""
    program = Engine(engine)
    try:
        program.send("setoption name UseNNUE value true")
        program.send(f"setoption name EvalFile value {net_file}")
        if program.sync() != ["info string set UseNNUE to true", f"info string set EvalFile to {net_file}"]:
            raise AssertionError(f"the engine did not take the network {net_file}")
        evaluations = []
        for fen in fens:
            program.send(f"position fen {fen}")
            program.send("eval")
            evaluations.append(int(program.read_until(lambda line: line.startswith("eval "))[-1].split()[1]))
        program.quit()
        return evaluations
    finally:
        program.kill()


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
    train, engine = (os.path.abspath(path) for path in sys.argv[1:])
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "games.bin")
        run(engine, "datagen", data, "12", "2", "1000", "3")
        first, second, bucketed, kings = (os.path.join(scratch, name) for name in ("a", "b", "buckets", "kings"))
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

        def older_checkpoints_resume():
            # The checkpoint layouts before king buckets (version 2: no layout after the head count)
            # and before output buckets (version 1: no head count either) resume as layout none.
            with open(os.path.join(first, "checkpoint.bin"), "rb") as f:
                saved = f.read()
            if struct.unpack_from("<5I", saved, 4) != (3, 32, 3, 1, 0):
                raise AssertionError(f"checkpoint header {struct.unpack_from('<5I', saved, 4)}")
            olds = {1: saved[:4] + struct.pack("<I", 1) + saved[8:16] + saved[24:],
                    2: saved[:4] + struct.pack("<I", 2) + saved[8:20] + saved[24:]}
            nets = []
            for name, contents in (("new", None), *olds.items()):
                folder = os.path.join(scratch, f"checkpoint{name}")
                shutil.copytree(first, folder)
                if contents:
                    with open(os.path.join(folder, "checkpoint.bin"), "wb") as f:
                        f.write(contents)
                run(train, folder, data, "--epochs", "4", *arguments)
                with open(os.path.join(folder, "net.cvnn"), "rb") as f:
                    nets.append(f.read())
            if nets[1] != nets[0] or nets[2] != nets[0]:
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

        def trains_with_king_buckets():
            run(train, kings, data, "--epochs", "2", "--king-buckets", "m4", "--mirror", "1", *arguments)
            for other in ("none", "m8"):
                refused = run(train, kings, data, "--epochs", "3", "--king-buckets", other, *arguments, expect=1)
                if f"--king-buckets m4, not {other}" not in refused.stderr:
                    raise AssertionError(f"resuming with another king layout: {refused.stderr!r}")
            resumed = run(train, kings, data, "--epochs", "3", *arguments)
            if "resuming after epoch 2" not in resumed.stdout or epochs_logged(kings) != [1, 2, 3]:
                raise AssertionError(f"resume: epochs logged {epochs_logged(kings)}\n{resumed.stdout}")
            net = reference.load(os.path.join(kings, "net.cvnn"))
            if (net.version, net.king_buckets, net.buckets) != (3, 4, 1):
                raise AssertionError(f"net.cvnn is version {net.version} with {net.king_buckets} king buckets")

        def quantised_matches_float():
            for folder in (first, bucketed, kings):
                net = reference.load(os.path.join(folder, "net.cvnn"))
                what = f"{net.buckets} buckets, {net.king_buckets} king buckets"
                for fen in FENS:
                    quantised = reference.evaluate(net, fen)
                    floating = float(run(train, "--eval", folder, fen).stdout.split()[1])
                    if abs(quantised - floating) > TOLERANCE:
                        raise AssertionError(f"{what}, {fen}: quantised {quantised}, float {floating:.2f}")
                    if reference.evaluate(net, mirror(fen)) != quantised:
                        raise AssertionError(f"{what}, {fen}: its colour mirror evaluates differently")
                    if folder == kings and fen.split()[2] == "-" and reference.evaluate(net, turned(fen)) != quantised:
                        raise AssertionError(f"{what}, {fen}: its left-right turn evaluates differently")

        def engine_evaluates_king_buckets_as_the_reference():
            net_file = os.path.join(kings, "net.cvnn")
            net = reference.load(net_file)
            fens = FENS + [mirror(fen) for fen in FENS] + [turned(fen) for fen in FENS if fen.split()[2] == "-"]
            for fen, got in zip(fens, engine_evaluations(engine, net_file, fens)):
                if got != reference.evaluate(net, fen):
                    raise AssertionError(f"{fen}: engine {got}, reference {reference.evaluate(net, fen)}")

        def warm_start_without_steps_writes_the_network_it_started_from():
            # Every committed network (the built-in one among them), and the trained ones of one head
            # or 8 and with king buckets, come back as the same file.
            sources = sorted(glob.glob(os.path.join(REPOSITORY, "nets", "*.cvnn")))
            if not sources:
                raise AssertionError("no network in nets/")
            sources += [os.path.join(folder, "net.cvnn") for folder in (first, bucketed, kings)]
            for index, source in enumerate(sources):
                folder = os.path.join(scratch, f"warm{index}")
                run(train, folder, data, "--init", source, "--epochs", "0", *arguments[2:])
                for name in ("net.cvnn", "net-epoch000.cvnn"):
                    with open(source, "rb") as a, open(os.path.join(folder, name), "rb") as b:
                        if a.read() != b.read():
                            raise AssertionError(f"--init {source} with no step wrote another {name}")
                if epochs_logged(folder) != [0]:
                    raise AssertionError(f"--init {source}: epochs logged {epochs_logged(folder)}")
            # The starting losses are those of the network on this data: epoch 0 from the network of
            # the first run's epoch 3, on the same split, logs about that epoch's validation loss.
            started = float(epoch_lines(os.path.join(scratch, f"warm{len(sources) - 3}"))[0][5])
            ended = float(epoch_lines(first)[2][5])
            if abs(started - ended) > 0.02 * ended:
                raise AssertionError(f"starting validation loss {started}, the network's own run ended at {ended}")

        def widened_warm_start_evaluates_as_before_and_trains_on():
            # One head also becomes eight, each a copy of it.
            for name, source, heads in (("wide48", os.path.join(first, "net.cvnn"), 1),
                                        ("wide48kings", os.path.join(kings, "net.cvnn"), 1),
                                        ("wide48heads", os.path.join(first, "net.cvnn"), 8)):
                folder = os.path.join(scratch, name)
                shape = ("--hidden", "48", "--buckets", str(heads))
                run(train, folder, data, "--init", source, *shape, "--epochs", "0", *arguments[2:])
                widened = os.path.join(folder, "net.cvnn")
                loaded = reference.load(widened)
                if (loaded.hidden, loaded.buckets) != (48, heads):
                    raise AssertionError(f"{name}: the widened network has {loaded.hidden} neurons, "
                                         f"{loaded.buckets} heads")
                fens = FENS + [mirror(fen) for fen in FENS]
                before, after = engine_evaluations(engine, source, fens), engine_evaluations(engine, widened, fens)
                if before != after:
                    raise AssertionError(f"{name}: widened, the engine evaluates {after}, not {before}")
                # The warm start's checkpoint goes on like any other, and its epoch 0 stays logged.
                resumed = run(train, folder, data, "--init", source, *shape, "--epochs", "1", *arguments[2:])
                if "resuming after epoch 0" not in resumed.stdout or epochs_logged(folder) != [0, 1]:
                    raise AssertionError(f"{name}: epochs logged {epochs_logged(folder)}\n{resumed.stdout}")
                losses = [float(fields[5]) for fields in epoch_lines(folder)]
                if not all(loss == loss for loss in losses):  # not NaN
                    raise AssertionError(f"{name}: validation losses {losses}")

        def shapes_a_warm_start_cannot_take_are_refused():
            source = os.path.join(first, "net.cvnn")  # 32 hidden neurons, one head, no king buckets
            with open(source, "rb") as f:
                good = bytearray(f.read())
            good[len(good) // 2] ^= 0x10
            damaged = os.path.join(scratch, "damaged.cvnn")
            with open(damaged, "wb") as f:
                f.write(good)
            for what, init, extra in (("narrower", source, ("--hidden", "16")),
                                      ("other heads", os.path.join(bucketed, "net.cvnn"), ("--buckets", "4")),
                                      ("other king buckets", source, ("--king-buckets", "m4")),
                                      ("other scale", source, ("--scale", "200")),
                                      ("a damaged network", damaged, ()),
                                      ("no network", data, ()),
                                      ("no file", os.path.join(scratch, "absent.cvnn"), ())):
                folder = os.path.join(scratch, "refused-warm")
                result = run(train, folder, data, "--init", init, "--epochs", "1", *extra, *arguments[2:],
                             expect=1)
                lines = result.stderr.splitlines()
                if len(lines) != 1 or not lines[0].startswith("corvane-train: --init ") or os.path.exists(folder):
                    raise AssertionError(f"{what}: {result.stderr!r}, folder made: {os.path.exists(folder)}")

        def damaged_files_refused():
            for folder in (first, bucketed, kings):
                with open(os.path.join(folder, "net.cvnn"), "rb") as f:
                    good = bytearray(f.read())
                damaged = bytearray(good)
                damaged[len(good) // 2] ^= 0x10
                other_version = good[:4] + bytes([good[4] % 3 + 1]) + good[5:]  # 1 -> 2 -> 3 -> 1
                for name, data_ in (("flipped bit", damaged), ("truncated", good[:-7]), ("empty", b""),
                                    ("wrong magic", b"XVNN" + good[4:]), ("other version", other_version)):
                    try:
                        reference.Network(bytes(data_))
                    except reference.NetworkError:
                        continue
                    raise AssertionError(f"a {name} network ({folder}) was accepted")

        def bad_arguments():
            for args in ((first,), (first, os.path.join(scratch, "absent.bin")), (first, data, "--hidden", "12"),
                         (first, data, "--lambda", "2"), (first, data, "--frobnicate", "1"),
                         (first, data, "--king-buckets", "m5"), (first, data, "--validation", "0"),
                         (first, data, "--scale", "40000"), (first, data, "--epochs", "0")):
                result = run(train, *args, expect=1)
                if not result.stderr.startswith("corvane-train: "):
                    raise AssertionError(f"{args}: no clear message: {result.stderr!r}")

        def help_prints_usage():
            result = run(train, "--help")
            if not result.stdout.startswith("usage: corvane-train <folder> <data file>") or result.stderr:
                raise AssertionError(f"--help: {result.stdout!r} {result.stderr!r}")

        def shapes_the_engine_cannot_load_are_refused_before_training():
            for hidden in ("264", "1040", "8", "5000"):
                folder = os.path.join(scratch, f"shape{hidden}")
                result = run(train, folder, data, "--hidden", hidden, *arguments[2:], expect=1)
                if "the engine cannot load" not in result.stderr or os.path.exists(folder):
                    raise AssertionError(f"--hidden {hidden}: {result.stderr!r}, folder made: {os.path.exists(folder)}")
            # 1024, the largest the engine runs, is taken.
            largest = os.path.join(scratch, "shape1024")
            run(train, largest, data, "--hidden", "1024", "--epochs", "1", *arguments[2:])
            if reference.load(os.path.join(largest, "net.cvnn")).hidden != 1024:
                raise AssertionError("no network of 1024 hidden neurons")

        def records_are_counted_by_cause_and_foreign_files_refused():
            # A datagen file has no unreadable record.
            if "skipped 0 unreadable, " not in run(train, os.path.join(scratch, "counts0"), data, "--epochs", "1",
                                                   *arguments).stdout:
                raise AssertionError("datagen's own records were not all read")
            with open(data, "rb") as f:
                records = bytearray(f.read())
            count = len(records) // RECORD
            generator = random.Random(5)
            # Three records overwritten with random bytes, two given a mate score: trained on
            # without them, each counted by its cause.
            damaged = bytearray(records)
            for index in (3, 100, count - 1):
                damaged[index * RECORD:(index + 1) * RECORD] = bytes(generator.randrange(256) for _ in range(RECORD))
            for index in (7, 8):
                struct.pack_into("<h", damaged, index * RECORD + 24, 32000 - index)
            mixed = os.path.join(scratch, "mixed.bin")
            with open(mixed, "wb") as f:
                f.write(damaged)
            result = run(train, os.path.join(scratch, "counts1"), mixed, "--epochs", "1", *arguments)
            if "skipped 3 unreadable, 2 with mate and tablebase scores" not in result.stdout:
                raise AssertionError(f"counts by cause: {result.stdout!r}")
            # Random bytes, or datagen's records read from a byte that is not a record's first, are
            # no training data: refused, and nothing written.
            noise = os.path.join(scratch, "noise.bin")
            with open(noise, "wb") as f:
                f.write(bytes(generator.randrange(256) for _ in range(10000 * RECORD)))
            shifted = os.path.join(scratch, "shifted.bin")
            with open(shifted, "wb") as f:
                f.write(records[5:])
            for name in (noise, shifted):
                folder = os.path.join(scratch, "refused-" + os.path.basename(name))
                result = run(train, folder, data, name, "--epochs", "1", *arguments, expect=1)
                if f"corvane-train: {name}: " not in result.stderr or "unreadable" not in result.stderr \
                        or os.listdir(folder):
                    raise AssertionError(f"{name}: {result.stderr!r}, written: {os.listdir(folder)}")

        def records_limit_takes_the_first_ones():
            count = os.path.getsize(data) // RECORD
            for limit in (count // 2, count + count // 2):  # within the first file, and on into the second
                result = run(train, os.path.join(scratch, f"limit{limit}"), data, data, "--records", str(limit),
                             "--epochs", "1", *arguments)
                found = re.search(r"(\d+) training and (\d+) validation records, skipped (\d+) unreadable, (\d+) with",
                                  result.stdout)
                if not found or sum(map(int, found.groups())) != limit:
                    raise AssertionError(f"--records {limit} of 2 x {count}: {result.stdout!r}")

        def damaged_checkpoints_refused():
            with open(os.path.join(first, "checkpoint.bin"), "rb") as f:
                saved = f.read()
            hidden_4096, any_epoch = bytearray(saved), bytearray(saved)
            struct.pack_into("<I", hidden_4096, 8, 4096)  # the file is that of 32
            struct.pack_into("<I", any_epoch, 12, 0xFFFFFFFF)
            folder = os.path.join(scratch, "damaged-checkpoint")
            os.mkdir(folder)
            for name, contents in (("truncated", saved[:-4]), ("one byte more", saved + b"\0"),
                                   ("another size", hidden_4096), ("epoch", any_epoch), ("header only", saved[:20])):
                with open(os.path.join(folder, "checkpoint.bin"), "wb") as f:
                    f.write(contents)
                result = run(train, folder, data, "--epochs", "4", *arguments, expect=1)
                if "damaged checkpoint" not in result.stderr:
                    raise AssertionError(f"{name}: {result.stderr!r}")

        def a_loss_that_is_not_a_number_stops_training():
            folder = os.path.join(scratch, "nan")
            shutil.copytree(first, folder)
            with open(os.path.join(folder, "checkpoint.bin"), "rb") as f:
                saved = bytearray(f.read())
            values = (len(saved) - CHECKPOINT_HEADER) // 4 // 3
            struct.pack_into(f"<{values}f", saved, CHECKPOINT_HEADER, *[float("nan")] * values)
            with open(os.path.join(folder, "checkpoint.bin"), "wb") as f:
                f.write(saved)
            result = run(train, folder, data, "--epochs", "4", *arguments, expect=1)
            if "not a number" not in result.stderr or os.path.exists(os.path.join(folder, "net-epoch004.cvnn")):
                raise AssertionError(f"a NaN network trained on: {result.stderr!r}")
            with open(os.path.join(folder, "checkpoint.bin"), "rb") as f:
                if f.read() != saved:
                    raise AssertionError("the checkpoint was overwritten")
            if epochs_logged(folder) != [1, 2, 3]:
                raise AssertionError(f"epochs logged {epochs_logged(folder)}")

        def any_folder_name_works():
            # Quotes, spaces and a shell command in the name, in a folder not made yet: with a shell
            # anywhere, the name would be cut or the command run. A stand-in python3 first on the PATH
            # records what the plot is asked to do.
            fake_bin = os.path.join(scratch, "fake bin")
            os.mkdir(fake_bin)
            fake = os.path.join(fake_bin, "python3")
            with open(fake, "w") as f:
                f.write(f"#!{sys.executable}\n"
                        "import json, os, sys\n"
                        "if sys.argv[1:] != ['-c', 'import matplotlib']:\n"
                        "    with open(os.environ['PLOT_CALLS'], 'a') as calls:\n"
                        "        calls.write(json.dumps(sys.argv[1:]) + '\\n')\n")
            os.chmod(fake, 0o755)
            calls = os.path.join(scratch, "plot-calls")
            folder = os.path.join(scratch, "it's a \"$(touch pwned)\" folder", "and `touch pwned` one")
            environment = dict(os.environ, PATH=fake_bin + os.pathsep + os.environ.get("PATH", ""), PLOT_CALLS=calls)
            run(train, folder, data, "--epochs", "2", *arguments, env=environment, cwd=scratch)
            if not os.path.isfile(os.path.join(folder, "net-epoch002.cvnn")) or epochs_logged(folder) != [1, 2]:
                raise AssertionError(f"nothing trained into {folder!r}: {os.listdir(scratch)}")
            if glob.glob(os.path.join(scratch, "**", "pwned"), recursive=True):
                raise AssertionError("a shell ran a command from the folder's name")
            with open(calls) as f:
                plots = [json.loads(line) for line in f]
            expected = [os.path.join(folder, "train.log"), os.path.join(folder, "loss.png")]
            if len(plots) != 2 or any(call[1:] != expected or not call[0].endswith("plot.py") for call in plots):
                raise AssertionError(f"the plot was asked {plots}, not {expected}")

        def default_threads_are_the_usable_processors():
            if not hasattr(os, "sched_setaffinity"):
                return "skip"
            allowed = sorted(os.sched_getaffinity(0))[:2]
            folder = os.path.join(scratch, "threads")
            run(train, folder, data, "--epochs", "1", "--hidden", "32", "--batch", "256", "--validation", "0.2",
                preexec_fn=lambda: os.sched_setaffinity(0, allowed))
            with open(os.path.join(folder, "train.log")) as log:
                text = log.read()
            if f", {len(allowed)} threads\n" not in text:
                raise AssertionError(f"on {len(allowed)} processors: {text!r}")

        def documented_output_folders_lie_outside_the_repository():
            # Every corvane-train command of the notes and READMEs writes to a folder named by a
            # variable or a placeholder, not to one inside the tree.
            documents = glob.glob(os.path.join(REPOSITORY, "nets", "*.txt")) + [
                os.path.join(REPOSITORY, "README.md"), os.path.join(REPOSITORY, "trainer", "README.md")]
            commands = 0
            for document in documents:
                with open(document) as f:
                    for line in f:
                        words = line.split()
                        if not words or not words[0].endswith("corvane-train"):
                            continue
                        folder = next((w for w in words[1:] if not w.startswith("--")), None)
                        if folder is None:  # --help
                            continue
                        commands += 1
                        if not folder.strip("\"'").startswith(("$", "<")):
                            raise AssertionError(f"{os.path.relpath(document, REPOSITORY)}: output folder {folder!r}")
            if commands < 3:
                raise AssertionError(f"only {commands} corvane-train commands found")

        cases = (trains_and_resumes, same_run_same_network, older_checkpoints_resume, trains_with_buckets,
                 trains_with_king_buckets, quantised_matches_float, engine_evaluates_king_buckets_as_the_reference,
                 warm_start_without_steps_writes_the_network_it_started_from,
                 widened_warm_start_evaluates_as_before_and_trains_on, shapes_a_warm_start_cannot_take_are_refused,
                 damaged_files_refused, bad_arguments, help_prints_usage,
                 shapes_the_engine_cannot_load_are_refused_before_training,
                 records_are_counted_by_cause_and_foreign_files_refused, records_limit_takes_the_first_ones,
                 damaged_checkpoints_refused,
                 a_loss_that_is_not_a_number_stops_training,
                 any_folder_name_works, default_threads_are_the_usable_processors,
                 documented_output_folders_lie_outside_the_repository)
        tally = Tally(len(cases))
        for case in cases:
            tally.run(case.__name__, case)
    tally.exit()


if __name__ == "__main__":
    main()
