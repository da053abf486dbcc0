"""The harness itself: each way a test script can end gives its own exit code (engine.py's
table), so that ctest tells a skip from a pass and a timeout or a crash from a wrong answer; the
perft suite fails when it is present but yields no counts. Each outcome is forced once, with
small Python programs standing in for an engine.
"""

import os
import subprocess
import sys
import tempfile

from engine import (EXIT_CRASH, EXIT_FAILED, EXIT_SKIPPED, EXIT_TIMEOUT, EXIT_TRUNCATED, Tally,
                    engines_from_argv)

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = """
import sys
from engine import Engine, Skip, Tally, skip_whole_test
def fake(code, timeout=30):
    return Engine(sys.executable, args=("-c", code), timeout=timeout)
def silent():
    fake("import time; time.sleep(60)", timeout=0.5).read_line()
def aborts():
    fake("import os; os.abort()").read_line()
def wrong():
    raise AssertionError("2 + 2 is not 5")
def broken():
    return 1 // 0
def passes():
    return None
def skips():
    raise Skip("no data here")
"""

# (what the script does, exit code, words its output must hold)
SCRIPTS = [
    ("t = Tally(2); t.run('a', passes); t.run('b', skips); t.exit()", 0, "1 passed, 1 skipped"),
    ("t = Tally(2); t.run('a', skips); t.run('b', lambda: 'skip'); t.exit()", EXIT_SKIPPED, "nothing ran"),
    ("skip_whole_test('no tables')", EXIT_SKIPPED, "skip: no tables"),
    ("t = Tally(2); t.run('a', wrong); t.run('b', passes); t.exit()", EXIT_FAILED, "2 + 2 is not 5"),
    ("t = Tally(1); t.run('a', broken); t.exit()", EXIT_FAILED, "error in the test"),
    ("t = Tally(1); t.run('a', silent); t.exit()", EXIT_TIMEOUT, "FAIL (timeout) a"),
    ("t = Tally(2); t.run('a', aborts); t.run('b', silent); t.exit()", EXIT_CRASH, "1 crash, 1 timeout"),
    ("t = Tally(3); t.run('a', passes); t.exit()", EXIT_TRUNCATED, "truncated run: 1 of 3"),
    ("Tally(0).exit()", EXIT_TRUNCATED, "truncated run"),
]


def run_script(text):
    return subprocess.run([sys.executable, "-c", PRELUDE + text], capture_output=True, text=True,
                          timeout=60, cwd=HERE, env={**os.environ, "PYTHONPATH": HERE})


def exit_codes():
    wrong = []
    for text, code, words in SCRIPTS:
        result = run_script(text)
        if result.returncode != code or words not in result.stdout:
            wrong.append(f"{text}: status {result.returncode} (expected {code})\n{result.stdout}{result.stderr}")
    if wrong:
        raise AssertionError("\n".join(wrong))


def perft_suite_that_yields_nothing_fails(path):
    suites = [(None, EXIT_SKIPPED, "skip: shared perft suite not found"),
              ("# nothing but a comment\n", EXIT_FAILED, "no perft count"),
              ("8/8/8/8/8/8/8/K6k w - - 0 1 ;D1 x\n", EXIT_FAILED, "cannot read"),
              ("8/8/8/8/8/8/8/K6k w - - 0 1 ;D1 3\n", 0, "1 counts of 1 positions")]
    wrong = []
    for suite, code, words in suites:
        with tempfile.TemporaryDirectory() as shared:
            if suite is not None:
                os.mkdir(os.path.join(shared, "perft"))
                with open(os.path.join(shared, "perft", "perft.epd"), "w") as f:
                    f.write(suite)
            result = subprocess.run([sys.executable, os.path.join(HERE, "perft_test.py"), path],
                                    capture_output=True, text=True, timeout=120,
                                    env={**os.environ, "CORVANE_SHARED": shared})
        if result.returncode != code or words not in result.stdout or "Traceback" in result.stderr:
            wrong.append(f"suite {suite!r}: status {result.returncode} (expected {code})\n"
                         f"{result.stdout}{result.stderr}")
    if wrong:
        raise AssertionError("\n".join(wrong))


if __name__ == "__main__":
    program = engines_from_argv()[0]
    tally = Tally(2)
    tally.run("each outcome has its exit code", exit_codes)
    tally.run("a perft suite that yields nothing fails", perft_suite_that_yields_nothing_fails, program)
    tally.exit()
