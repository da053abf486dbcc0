"""What the end-to-end tests share: the UCI client of tools/uci.py, the programs to test, the
shared data folder and its perft suite, a tally of the cases that exits with the code of what
happened, and the readers of search output (info and bestmove lines) that several tests check.

Exit codes, the same for every script: 0 all cases ran and passed (some may have skipped),
1 a wrong answer, 2 a truncated run (fewer cases ended than were planned), 3 a timeout,
4 a crash, 77 nothing ran because everything skipped (ctest's SKIP_RETURN_CODE). With several
kinds of failure the first of crash, timeout, wrong answer wins.
"""

import os
import re
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from uci import (CHESS960_SETUPS, START, Engine, EngineCrash, EngineError, EngineTimeout, Referee,  # noqa: E402,F401
                 chess960_start, position_line)

EXIT_FAILED, EXIT_TRUNCATED, EXIT_TIMEOUT, EXIT_CRASH, EXIT_SKIPPED = 1, 2, 3, 4, 77


class Skip(Exception):
    """Raised by a case that cannot run here; the message says why."""


def skip_whole_test(reason):
    """Ends a script that cannot run at all here, telling ctest it skipped."""
    print(f"skip: {reason}", flush=True)
    sys.exit(EXIT_SKIPPED)


def engines_from_argv():
    """The binaries to test: every argument, or CORVANE_ENGINES (colon-separated)."""
    paths = sys.argv[1:] or [p for p in os.environ.get("CORVANE_ENGINES", "").split(":") if p]
    if not paths:
        sys.exit("usage: <test>.py ENGINE [ENGINE ...]")
    return paths


def shared_dir():
    """The shared data folder, or None when it is absent (tests then skip)."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.environ.get("CORVANE_SHARED") or os.path.join(here, "..", "..", "..", "shared")
    return path if os.path.isdir(path) else None


def suite_path():
    """The shared perft suite (perft/perft.epd), or None."""
    shared = shared_dir()
    path = shared and os.path.join(shared, "perft", "perft.epd")
    return path if path and os.path.exists(path) else None


def load_suite(path=None):
    """(fen, chess960, [(depth, count)]) per line of the suite (by default the shared one; None
    when there is none); a line that does not parse is an error."""
    path = path or suite_path()
    if path is None:
        return None
    suite = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [p.strip() for p in line.split(";")]
            fen, rest = fields[0], fields[1:]
            chess960 = "960" in rest
            depths = []
            for item in rest:
                if item.startswith("D"):
                    try:
                        d, count = item[1:].split()
                        depths.append((int(d), int(count)))
                    except ValueError:
                        raise AssertionError(f"{path}:{number}: cannot read {item!r}") from None
            suite.append((fen, chess960, depths))
    return suite


class Tally:
    """Runs named cases, prints ok/skip/FAIL for each and a summary, and exits with the code of
    what happened. A case fails by raising (AssertionError and EngineError for a wrong answer,
    EngineTimeout or subprocess.TimeoutExpired for a timeout, EngineCrash for a crash; any other
    exception is a fault of the test and counts as a wrong answer, with its traceback) and skips
    by raising Skip or returning "skip"; a case that returns other text has it shown beside ok."""

    def __init__(self, planned=None):
        """planned: how many cases will end, or None where the script cannot say beforehand
        (then only a run in which nothing ended counts as truncated)."""
        self.planned = planned
        self.passed = self.skipped = 0
        self.failed = {"crash": 0, "timeout": 0, "failure": 0}

    def run(self, name, case, *args):
        try:
            result = case(*args)
        except Skip as exc:
            result = "skip"
            name += f" ({exc})"
        except Exception as exc:
            if isinstance(exc, EngineError):
                kind, text = exc.kind, str(exc)
            elif isinstance(exc, subprocess.TimeoutExpired):
                kind, text = "timeout", f"timeout: {exc}"
            elif isinstance(exc, AssertionError):
                kind, text = "failure", str(exc)
            else:
                kind, text = "failure", "error in the test:\n" + traceback.format_exc()
            self.failed[kind] += 1
            label = "" if kind == "failure" else f" ({kind})"
            print(f"FAIL{label} {name}\n{text}\n", flush=True)
            return None
        if result == "skip":
            self.skipped += 1
            print(f"skip {name}", flush=True)
        else:
            self.passed += 1
            detail = f": {result}" if isinstance(result, str) else ""
            print(f"ok   {name}{detail}", flush=True)
        return result

    def _truncated(self):
        ended = self.passed + self.skipped + sum(self.failed.values())
        return ended == 0 or (self.planned is not None and ended < self.planned)

    def code(self):
        if self.failed["crash"]:
            return EXIT_CRASH
        if self.failed["timeout"]:
            return EXIT_TIMEOUT
        if self.failed["failure"]:
            return EXIT_FAILED
        if self._truncated():
            return EXIT_TRUNCATED
        return EXIT_SKIPPED if self.passed == 0 else 0

    def exit(self):
        failed = sum(self.failed.values())
        kinds = ", ".join(f"{n} {k}" for k, n in self.failed.items() if n and k != "failure")
        print(f"{self.passed} passed, {self.skipped} skipped, {failed} failed" + (f" ({kinds})" if kinds else ""))
        ended = self.passed + self.skipped + failed
        if self._truncated():
            print(f"truncated run: {ended} of {self.planned} cases ended" if self.planned is not None
                  else "truncated run: no case ended")
        elif self.passed == 0 and not failed:
            print("nothing ran: every case skipped")
        sys.exit(self.code())


def run_cases(cases, engines):
    """Runs each case(engine_path) for each binary, then exits with the tally's code."""
    tally = Tally(len(cases) * len(engines))
    for path in engines:
        for case in cases:
            tally.run(f"{os.path.basename(path)}: {case.__name__}", case, path)
    tally.exit()


# Search output, as the go tests read it.
MOVE = r"[a-h][1-8][a-h][1-8][nbrq]?"
BESTMOVE = re.compile(rf"^bestmove ({MOVE}|0000) (ponder ({MOVE}))?$")
INFO = re.compile(r"^info depth (\d+) seldepth (\d+) multipv (\d+) score (cp|mate) (-?\d+) "
                  r"(lowerbound |upperbound )?time (\d+) nodes (\d+) nps (\d+) tbhits (\d+) "
                  rf"hashfull (\d+) pv ((?:{MOVE} )*)$")

STARTPOS = "position startpos"
MIDGAME = "position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"


USE_NNUE = {"nnue": "true", "hce": "false"}  # an evaluation's name, bench's words, and its UseNNUE


def evaluating(engine, evaluation):
    """The engine set to the network ("nnue") or the hand-tuned evaluation ("hce"), its answer
    read: every test that searches says which it checks instead of taking the default."""
    engine.send(f"setoption name UseNNUE value {USE_NNUE[evaluation]}")
    engine.sync()
    return engine


def start(path, evaluation):
    """An engine past its uci handshake, set to the given evaluation."""
    engine = Engine(path)
    engine.send("uci")
    engine.read_until(lambda l: l == "uciok")
    return evaluating(engine, evaluation)


def is_bestmove(line):
    return line.startswith("bestmove")


def search(engine, position, go, timeout=30):
    """Sends a position and a go line; returns (info lines, bestmove, ponder) once it answers."""
    engine.send(position)
    engine.send(go)
    return finish(engine, timeout)


def finish(engine, timeout=30):
    lines = engine.read_until(is_bestmove, timeout)
    match = BESTMOVE.match(lines[-1])
    if not match:
        engine.fail(f"malformed bestmove line {lines[-1]!r}")
    infos = [l for l in lines[:-1] if l.startswith("info depth") and "currmove" not in l]
    for line in infos:
        if not INFO.match(line) and not line.startswith("info depth 0 score"):
            engine.fail(f"malformed info line {line!r}")
    return infos, match.group(1), match.group(3)


def fen_after(engine, position, moves=""):
    """FEN of the position with moves played; a move that is not legal changes nothing."""
    joint = " " if " moves" in position else " moves "
    engine.send(position + (joint + moves if moves else ""))
    engine.send("print")
    lines = engine.read_until(lambda l: l.count("/") == 7)
    return lines[-1]


def assert_legal(engine, position, best, ponder=None):
    before = fen_after(engine, position)
    after = fen_after(engine, position, best)
    if after == before:
        engine.fail(f"bestmove {best} is not legal in {position}")
    if ponder and fen_after(engine, position, best + " " + ponder) == after:
        engine.fail(f"ponder move {ponder} is not legal after {best}")


def ranked_value(match):
    """A reported score as one number that orders like the score: mates beyond every cp."""
    number = int(match.group(5))
    if match.group(4) == "cp":
        return number
    return 100000 - number if number > 0 else -100000 - number


def exact_lines_by_depth(infos):
    """{depth: [matches of that depth's exact lines, in the order printed]}."""
    by_depth = {}
    for line in infos:
        match = INFO.match(line)
        if match and not match.group(6):
            by_depth.setdefault(int(match.group(1)), []).append(match)
    return by_depth
