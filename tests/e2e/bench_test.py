"""The command-line requests: bench and evalbook (the exact table, the node total that every
program must agree on, the search's signatures: the bench total of each evaluation, kept in
tests/bench-signature; bad arguments and files), --help and --version; and bench typed in the
command loop."""

import os
import re
import subprocess
import tempfile
import time

from engine import Engine, EngineError, Tally, engines_from_argv, shared_dir

DEPTH = 10  # enough for a meaningful signature, quick enough for every program

# The one place that holds the searches' signatures: bench at its default depth, one thread,
# 16 MB, a line "<evaluation> <total>" for each evaluation (nnue: the default, the built-in
# network; hce: the hand-tuned evaluation and the design's search).
SIGNATURE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench-signature")
EVALUATION = {"nnue": re.compile(r"^Evaluation: network corvane-[0-9a-f]{8} \(UseNNUE true\)$"),
              "hce": re.compile(r"^Evaluation: hand-tuned \(UseNNUE false\)$")}


def signatures():
    """The totals of tests/bench-signature by evaluation word."""
    found = {}
    with open(SIGNATURE_FILE) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                if len(words) != 2 or words[0] not in EVALUATION or not words[1].isdigit():
                    raise EngineError(f"tests/bench-signature: malformed line {line!r}")
                found[words[0]] = int(words[1])
    if set(found) != set(EVALUATION):
        raise EngineError(f"tests/bench-signature must give a total for each of {sorted(EVALUATION)}")
    return found

ROW = re.compile(r"^Bench \[# ([ \d]\d)\] ([ -]{0,4}-?\d{1,5}) cp  Best:([ a-h1-8nbrq]{6})  "
                 r"Ponder:([ a-h1-8nbrq()one]{6}) ([ \d]{11}\d) nodes ([ \d]{7}\d|\d{9,}) nps$")
OVERALL = re.compile(r"^OVERALL: ([ \d]{52}\d) nodes ([ \d]{7}\d|\d{9,}) nps$")
EQUALS = "=" * 81


def run(path, *args, timeout=300):
    return subprocess.run([path, *args], capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def fail(path, message, output=""):
    tail = "\n".join(output.splitlines()[-15:])
    raise EngineError(f"{os.path.basename(path)}: {message}\n--- last output ---\n{tail}")


def bench_total(path, *args):
    """Runs bench, checks the table's exact shape, returns the total node count. The evaluation
    is the last word of args where it is one (nnue or hce), otherwise the default, the network."""
    result = run(path, "bench", *args)
    if result.returncode != 0:
        fail(path, f"bench {' '.join(args)} exited {result.returncode}", result.stdout + result.stderr)
    evaluation = args[-1] if args and args[-1] in EVALUATION else "nnue"
    return table_total(path, result.stdout.splitlines(), evaluation)


def table_total(path, lines, evaluation):
    """Checks the exact shape of bench output ending in its OVERALL line, and that it names the
    evaluation expected; returns the total."""
    output = "\n".join(lines)
    try:
        top = lines.index(EQUALS)
    except ValueError:
        fail(path, "no line of 81 equals signs", output)
    if top < 3 or lines[top - 1] != "" or lines[top - 3] != "":
        fail(path, "the table must follow a blank line, its evaluation and a blank line", output)
    if not EVALUATION[evaluation].match(lines[top - 2]):
        fail(path, f"the table must name the {evaluation} evaluation, not {lines[top - 2]!r}", output)
    table = lines[top + 1:top + 51]
    if lines[top + 51] != EQUALS or len(lines) != top + 53:
        fail(path, "the table must have 50 rows, a closing rule and the OVERALL line", output)
    total = 0
    for number, row in enumerate(table, 1):
        match = ROW.match(row)
        if not match or int(match.group(1)) != number:
            fail(path, f"malformed row {row!r}", output)
        total += int(match.group(5))
    overall = OVERALL.match(lines[-1])
    if not overall or int(overall.group(1)) != total:
        fail(path, f"malformed or wrong OVERALL line {lines[-1]!r} (rows add up to {total})", output)
    if any(l.startswith("bestmove") for l in lines):
        fail(path, "bench prints no bestmove lines", output)
    return total


def main():
    engines = engines_from_argv()
    tally = Tally()

    def check(name, action):
        tally.run(name, action)

    totals = {}

    def signature(path):
        totals[path] = bench_total(path, str(DEPTH))

    for path in engines:
        check(f"{os.path.basename(path)}: bench table", lambda: signature(path))

    def same_everywhere():
        if len(set(totals.values())) != 1 or len(totals) != len(engines):
            raise EngineError(f"bench totals differ between programs: {totals}")
        again = bench_total(engines[0], str(DEPTH), "1", "16")
        if again != totals[engines[0]]:
            raise EngineError(f"bench total changed between runs: {totals[engines[0]]} then {again}")

    check("bench total identical across programs and runs", same_everywhere)

    def signatures_kept():
        # Both evaluations at the default depth, named and by default (the network), in every program.
        expected = signatures()
        wrong = {}
        for path in engines:
            name = os.path.basename(path)
            for evaluation, total in expected.items():
                got = bench_total(path, "13", "1", "16", evaluation)
                if got != total:
                    wrong[f"{name} {evaluation}"] = got
            if bench_total(path) != expected["nnue"]:
                wrong[f"{name} default"] = "not the nnue total"
        if wrong:
            raise EngineError(f"bench at the default depth gives {wrong}, but tests/bench-signature "
                              f"says {expected}: a change meant to alter a search updates that file "
                              f"and names both totals in its message ('Bench: N', 'Bench design: N')")

    check("bench at the default depth gives both signatures in every program", signatures_kept)

    def design_same_everywhere():
        # The hand-tuned evaluation has its own signature, again the same in every program.
        design = {path: bench_total(path, str(DEPTH), "1", "16", "hce") for path in engines}
        if len(set(design.values())) != 1:
            raise EngineError(f"bench hce totals differ between programs: {design}")
        if set(design.values()) == set(totals.values()):
            raise EngineError("bench hce searched as the default does")

    check("bench hce total identical across programs", design_same_everywhere)

    first = engines[0]

    def threads_and_clamping():
        bench_total(first, "5", "3")  # several threads: the table keeps its shape
        bench_total(first, "0", "0", "0")  # clamped to depth 1, one thread, the smallest table
        bench_total(first, "-4", "-2", "-64")

    check("bench with threads and clamped arguments", threads_and_clamping)

    def evalbook():
        with tempfile.TemporaryDirectory() as folder:
            book = os.path.join(folder, "book.fen")
            with open(book, "w") as f:
                f.write("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n")
                f.write("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1\n")  # checkmated: nothing to search
                f.write("not a position\n")
                f.write("\n")
                f.write("r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14")  # no newline
            result = run(first, "evalbook", book, "5")
            lines = result.stdout.splitlines()
            fens = [l for l in lines if l.startswith("FEN: ")]
            if result.returncode != 0 or len(fens) != 3 or not re.match(r"^Time \d+ms$", lines[-1]):
                fail(first, f"evalbook exited {result.returncode} with {len(fens)} FEN lines", result.stdout)
            if fens[2] != "FEN: r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14":
                fail(first, f"unexpected FEN echo {fens[2]!r}", result.stdout)
            if "line 3" not in result.stderr:
                fail(first, "the bad line should be reported on standard error", result.stderr)

            # A book that cannot be read, whether absent or a directory (which opens on Linux but
            # fails on the first read), is one error and status 1, not an empty book.
            for what, unreadable in (("missing", os.path.join(folder, "absent.fen")), ("directory", folder)):
                missing = run(first, "evalbook", unreadable)
                if missing.returncode != 1 or missing.stdout or len(missing.stderr.splitlines()) != 1:
                    fail(first, f"{what} book: status {missing.returncode}, stderr {missing.stderr!r}",
                         missing.stdout)

        # A lone "evalbook" is no request: the command loop starts.
        engine = Engine(first, args=("evalbook",))
        engine.send("isready")
        engine.read_until(lambda l: l == "readyok", 10)
        if engine.quit(10) != 0:
            engine.fail("quit did not exit 0")

    check("evalbook", evalbook)

    def help_and_version():
        for path in engines:
            engine = Engine(path)
            engine.send("uci")
            name = engine.read_line()
            engine.quit()
            version = run(path, "--version")
            # The id name line, then which evaluation runs and how to switch.
            lines = version.stdout.splitlines()
            if version.returncode != 0 or len(lines) != 2 or lines[0] != name or \
                    not re.match(r"^evaluation: the built-in network corvane-[0-9a-f]{8} \(UseNNUE true; "
                                 r"false: the hand-tuned one\)$", lines[1]):
                fail(path, f"--version printed {version.stdout!r} (status {version.returncode}), "
                           f"the uci reply {name!r}")
            usage = run(path, "--help")
            text = usage.stdout
            # Every form the command line takes, with its optional words.
            forms = ("Usage:", "bench [depth [threads [hash]]] [nnue|hce]", "UseNNUE value false", "evalbook file [depth [threads [hash]]]",
                     "datagen file [games [threads [nodes [seed]]]] [--syzygy path] [--nnue network]",
                     "--help, -h", "--version, -v", "UCI")
            if usage.returncode != 0 or not all(w in text for w in forms):
                fail(path, f"--help printed {text!r} (status {usage.returncode})")
            # The short forms are the long ones.
            for short, long in (("-h", usage), ("-v", version)):
                got = run(path, short)
                if (got.returncode, got.stdout, got.stderr) != (long.returncode, long.stdout, long.stderr):
                    fail(path, f"{short} printed {got.stdout!r} (status {got.returncode})")
        # Any other argument is named on standard error, and the loop starts.
        # Without arguments standard error stays empty.
        for args in ((), ("--bogus",), ("help",), ("version", "--help"), ("-x", "y z")):
            engine = Engine(first, args=args)
            engine.send("isready")
            engine.read_until(lambda l: l == "readyok", 10)
            if engine.quit(10) != 0:
                engine.fail(f"{args}: quit did not exit 0")
            deadline = time.monotonic() + 5
            while args and not engine.stderr_lines and time.monotonic() < deadline:
                time.sleep(0.05)
            named = [l for l in engine.stderr_lines if all(f"'{a}'" in l for a in args)]
            if len(engine.stderr_lines) != (1 if args else 0) or (args and not named):
                engine.fail(f"{args}: standard error says {engine.stderr_lines}, not one line naming them")

    check("--help and --version", help_and_version)

    def after_last_bestmove(lines):
        ends = [i for i, l in enumerate(lines) if l.startswith("bestmove")]
        return lines[ends[-1] + 1:] if ends else lines

    def loop_bench(engine, command, timeout=300):
        engine.send(command)
        return table_total(first, engine.read_until(lambda l: l.startswith("OVERALL:"), timeout), "nnue")

    def bench_in_the_loop():
        # The loop's Hash and Threads, and nothing else of its state: after a game with contempt,
        # a smaller table and another position the count is the command line's. Afterwards the
        # Board and the options are as they were and a search repeats a fresh engine's.
        depth = "6"
        expected = bench_total(first, depth, "1", "4")
        position = "position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"
        setup = ["setoption name Hash value 4", "setoption name ContemptDrawPenalty value 40",
                 "setoption name ContemptComplexity value -20", "setoption name SyzygyProbeDepth value 3",
                 "setoption name UCI_Chess960 value true", position]
        # With tables the bench must search without them and find them again afterwards.
        tables = shared_dir() and os.path.join(shared_dir(), "syzygy")
        if tables and os.path.isdir(tables):
            setup.insert(0, f"setoption name SyzygyPath value {tables}")

        def prepared():
            engine = Engine(first)
            for line in setup:
                engine.send(line)
            engine.sync()
            return engine

        def after_bench(engine):
            engine.send("eval")
            engine.send("d")
            engine.send("position fen 8/8/8/4k3/8/8/8/3QK3 w - - 0 1")
            engine.send("tbprobe")
            engine.send(position)
            engine.send("go depth 8")
            lines = engine.read_until(lambda l: l.startswith("bestmove"))
            return [l for l in lines if not l.startswith("info depth ") or l.startswith("info depth 8 ")]

        engine = prepared()
        try:
            engine.send("go depth 9")
            engine.read_until(lambda l: l.startswith("bestmove"))
            # Weakened play picks at random: it is set for the bench alone.
            engine.send("setoption name Skill Level value 3")
            got = loop_bench(engine, f"bench {depth}")
            if got != expected:
                engine.fail(f"bench {depth} in the loop counted {got}, the command line {expected}")
            engine.send("setoption name Skill Level value 20")
            engine.sync()
            after = after_bench(engine)
            engine.quit()
        finally:
            engine.kill()
        engine = prepared()
        try:
            engine.send("ucinewgame")
            fresh = after_bench(engine)
            engine.quit()
        finally:
            engine.kill()
        strip = lambda lines: [re.sub(r" time \d+ | nps \d+ ", " ", l) for l in lines]  # noqa: E731
        if strip(after) != strip(fresh):
            raise EngineError(f"after bench:\n{after}\na fresh engine:\n{fresh}")

        # Plain "bench" searches to the command line's depth (the full table is slow under the
        # sanitizers).
        if not os.environ.get("CORVANE_QUICK"):
            engine = Engine(first)
            try:
                if loop_bench(engine, "bench") != bench_total(first):
                    engine.fail("bench in the loop and on the command line differ")
                engine.quit()
            finally:
                engine.kill()

    check("bench in the command loop", bench_in_the_loop)

    def bench_during_a_search():
        # bench waits for a running search, like the other commands that touch the Board.
        engine = Engine(first)
        try:
            engine.send("go infinite")
            engine.send("bench 4")
            early = engine.drain(0.5)
            if any(not l.startswith("info ") for l in early):
                engine.fail(f"bench did not wait for the search: {early[-3:]}")
            engine.send("stop")
            lines = engine.read_until(lambda l: l.startswith("OVERALL:"), 120)
            if not any(l.startswith("bestmove") for l in lines):
                engine.fail("no bestmove before the bench table")
            if table_total(first, after_last_bestmove(lines), "nnue") != bench_total(first, "4"):
                engine.fail("bench after a search counted differently")
            engine.quit()
        finally:
            engine.kill()

    check("bench waits for a search", bench_during_a_search)

    def bench_runs_to_its_end():
        # Input as a benchmark is often run, all of it at once: a quit, stop or isready that the
        # engine reads while the bench runs waits for its whole table (the count of the command
        # line) and is then served.
        depth = "6" if os.environ.get("CORVANE_QUICK") else ""
        command = f"bench {depth}".strip()
        expected = bench_total(first, *([depth] if depth else []))
        for following, last in (["quit"], None), (["isready", "quit"], "readyok"), \
                (["stop", "isready"], "readyok"), ([], None):
            given = "\n".join([command, *following]) + "\n"
            result = subprocess.run([first], input=given, capture_output=True, text=True, timeout=300)
            lines = [l for l in result.stdout.splitlines() if not l.startswith("info ")]
            if result.returncode != 0 or (last and lines[-1:] != [last]):
                fail(first, f"{given!r}: status {result.returncode}, ends {lines[-2:]}", result.stdout)
            got = table_total(first, lines[:-1] if last else lines, "nnue")
            if got != expected:
                fail(first, f"{given!r}: counted {got}, the command line {expected}", result.stdout)

    check("bench in the loop runs to its end before quit, stop and isready", bench_runs_to_its_end)

    print(f"bench depth {DEPTH} total: {sorted(set(totals.values()))}")
    tally.exit()


if __name__ == "__main__":
    main()
