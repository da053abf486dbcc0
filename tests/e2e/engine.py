"""What the end-to-end tests share: the UCI client of tools/uci.py, the programs to test, the
shared data folder, and a tally of the cases that exits with the code of what happened.

Exit codes, the same for every script: 0 all cases ran and passed (some may have skipped),
1 a wrong answer, 2 a truncated run (fewer cases ended than were planned), 3 a timeout,
4 a crash, 77 nothing ran because everything skipped (ctest's SKIP_RETURN_CODE). With several
kinds of failure the first of crash, timeout, wrong answer wins.
"""

import os
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from uci import START, Engine, EngineCrash, EngineError, EngineTimeout, Referee, position_line  # noqa: E402,F401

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
