"""scripts/start.sh on a tree that is already built: it says on standard error which program
and which evaluation it starts, passes its arguments on, and leaves standard output to the
engine alone (a GUI may start the engine through it). Not a ctest entry, since it configures
the tree it is given; scripts/test.sh runs it on its optimised build:

    python3 tests/e2e/start_test.py BUILD_DIR
"""

import os
import re
import subprocess
import sys

from engine import Tally

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ANNOUNCEMENT = re.compile(r"start\.sh: starting (\S+) \((hand-tuned|network) evaluation; UseNNUE (true|false)\)")


def start(build, *args, stdin=""):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        pgo = "ON" if re.search(r"^CORVANE_PGO:BOOL=(ON|TRUE|1)$", f.read(), re.M) else "OFF"
    env = {**os.environ, "CORVANE_BUILD_DIR": os.path.abspath(build), "CORVANE_PGO": pgo}
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "start.sh"), *args], input=stdin,
                          capture_output=True, text=True, timeout=1200, env=env)


def check_announcement(result):
    said = result.stderr.splitlines()
    if result.returncode != 0 or not said or not ANNOUNCEMENT.fullmatch(said[-1]):
        raise AssertionError(f"status {result.returncode}; the last line on standard error is not the "
                             f"announcement:\n{result.stderr[-2000:]}")
    if any(not l.startswith(("start.sh: ", "Corvane: ")) for l in said):
        raise AssertionError(f"start.sh printed lines that are not its own:\n{result.stderr[-2000:]}")
    program, evaluation, nnue = ANNOUNCEMENT.fullmatch(said[-1]).groups()
    if not os.access(program, os.X_OK) or (evaluation == "network") != (nnue == "true"):
        raise AssertionError(f"announced {said[-1]!r}")
    return program, nnue


def announces_and_speaks_uci(build):
    result = start(build, stdin="uci\nquit\n")
    program, nnue = check_announcement(result)
    lines = result.stdout.splitlines()
    if not lines or lines[-1] != "uciok" or any(not l.startswith(("id ", "option ", "uciok")) for l in lines):
        raise AssertionError(f"standard output is not the engine's UCI reply alone:\n{result.stdout[:2000]}")
    if f"option name UseNNUE type check default {nnue}" not in lines:
        raise AssertionError(f"the announcement's UseNNUE {nnue} is not the program's default")
    return os.path.basename(program)


def passes_arguments_on(build):
    # The first case has brought the build up to date: this run builds nothing and says only that.
    result = start(build, "--version")
    check_announcement(result)
    said = result.stderr.splitlines()
    if not any(l.endswith(" is up to date") for l in said) or any(
            l.startswith(("start.sh: build of ", "start.sh: building ")) for l in said):
        raise AssertionError(f"an up-to-date build should say so and announce no build:\n{result.stderr[-2000:]}")
    if not re.fullmatch(r"id name Corvane \S+( \(\w+\))?\nevaluation: .*UseNNUE.*\n", result.stdout):
        raise AssertionError(f"--version gave {result.stdout!r}")


if __name__ == "__main__":
    if len(sys.argv) != 2 or not os.path.exists(os.path.join(sys.argv[1], "CMakeCache.txt")):
        sys.exit("usage: start_test.py BUILD_DIR (a configured build folder)")
    tally = Tally(2)
    tally.run("start.sh announces the program and starts it", announces_and_speaks_uci, sys.argv[1])
    tally.run("start.sh passes its arguments on", passes_arguments_on, sys.argv[1])
    tally.exit()
