"""The SPSA tuner against the tuning program: two iterations of two games at a tiny time control
write the log and the state, a second run resumes where the first stopped, and bad arguments end
the run with one line.

    spsa_test.py CORVANE_TUNE
"""

import json
import os
import subprocess
import sys
import tempfile

from engine import EngineError, engines_from_argv, run_cases

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "spsa.py")
PARAMS = ["FutilityMargin", "LateMovePruningCounts[1][3]", "NullMoveEval*"]


def spsa(engine, folder, *extra, timeout=300):
    command = [sys.executable, TOOL, "--engine", engine, "--games", "2", "--concurrency", "2",
               "--tc", "0.4+0.02", "--state", os.path.join(folder, "state.json"),
               "--log", os.path.join(folder, "log.jsonl"), *extra]
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise EngineError(f"timeout: {' '.join(command)}") from None


def read_log(folder):
    with open(os.path.join(folder, "log.jsonl")) as f:
        return [json.loads(line) for line in f if line.strip()]


def expect(condition, message, run=None):
    if not condition:
        raise EngineError(message + (f"\n--- stdout ---\n{run.stdout}\n--- stderr ---\n{run.stderr}" if run else ""))


def test_runs_and_resumes(path):
    with tempfile.TemporaryDirectory() as folder:
        first = spsa(path, folder, "--params", ",".join(PARAMS), "--iterations", "2")
        expect(first.returncode == 0, f"exit status {first.returncode}", first)
        log = read_log(folder)
        expect([r.get("iteration") for r in log[:-1]] == [0, 1] and "final" in log[-1],
               f"log of two iterations and the final values expected: {log}")
        names = set(log[0]["plus"])
        expect(names == {"FutilityMargin", "LateMovePruningCounts[1][3]", "NullMoveEvalDivisor",
                         "NullMoveEvalReductionLimit"}, f"tuned the wrong parameters: {sorted(names)}")
        for record in log[:-1]:
            expect(record["plus"] != record["minus"], f"the two engines played the same values: {record}")
            expect(0 <= record["plus_points"] <= 2, f"points out of range: {record}")
            expect(0 <= record["plus"]["LateMovePruningCounts[1][3]"] <= 120, f"value outside its range: {record}")
        expect("final values after 2 iterations" in first.stdout, "no final values printed", first)

        second = spsa(path, folder, "--iterations", "3")
        expect(second.returncode == 0, f"resume: exit status {second.returncode}", second)
        expect("resuming" in second.stdout, "the second run did not resume", second)
        log = read_log(folder)
        expect([r.get("iteration") for r in log[:-1]] == [0, 1, 2] and log[-1]["iterations"] == 3,
               f"resumed log: {[r.get('iteration', 'final') for r in log]}")
        with open(os.path.join(folder, "state.json")) as f:
            expect(json.load(f)["iteration"] == 3, "state not at iteration 3")


def test_bad_arguments_end_with_one_line(path):
    with tempfile.TemporaryDirectory() as folder:
        for extra, status in [(["--params", "NoSuchParameter", "--iterations", "1"], 1),
                              (["--iterations", "1"], 1),  # a new run without --params
                              (["--params", "FutilityMargin", "--iterations", "1", "--set", "Nope=1"], 1),
                              (["--params", "FutilityMargin", "--iterations", "1", "--games", "3"], 1)]:
            run = spsa(path, folder, *extra)
            expect(run.returncode == status, f"{extra}: exit status {run.returncode}, expected {status}", run)
            expect(len(run.stderr.strip().splitlines()) <= 3 and "Traceback" not in run.stderr,
                   f"{extra}: not one clear line", run)
        expect(not os.path.exists(os.path.join(folder, "state.json")), "a refused run wrote a state")


if __name__ == "__main__":
    run_cases([test_runs_and_resumes, test_bad_arguments_end_with_one_line], engines_from_argv())
