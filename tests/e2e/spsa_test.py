"""The tuning program and the SPSA tuner: a switch of the network's set set by UCI reaches the
search; two iterations of two games at a tiny time control write the log and the state, a second
run resumes where the first stopped; a run from the state's default place, the committed
tools/spsa-state.json, resumes from another copy of the repository and the iterations add up; bad
arguments end the run with one line.

    spsa_test.py CORVANE_TUNE
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

from engine import Engine, EngineError, engines_from_argv, run_cases

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "spsa.py")
BOOK = os.path.join(HERE, "..", "..", "tools", "openings-1200.txt")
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


def test_options_reach_the_networks_search(path):
    # Depth 1 plays the stalemating Qa2 while futility keeps the root's other quiet moves away.
    e = Engine(path)
    try:
        e.send("uci")
        e.read_until(lambda l: l == "uciok")
        e.send("setoption name UseNNUE value true")
        for switch, expected in [("false", "f7a2"), ("true", None)]:
            e.send(f"setoption name RootUnpruned value {switch}")
            e.sync()
            e.send("position fen 7k/5Q2/6K1/8/8/8/8/8 w - - 0 1")
            e.send("go depth 1")
            lines = e.read_until(lambda l: l.startswith("bestmove"))
            best = lines[-1].split()[1]
            if expected:
                expect(best == expected, f"RootUnpruned {switch}: played {best}, expected {expected}")
            else:
                expect(any("score mate 1" in l for l in lines), f"RootUnpruned {switch}: no mate in {lines}")
        e.quit()
    finally:
        e.kill()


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


def test_resumes_from_the_committed_state(path):
    # A copy of the tools stands in for the repository: the state lands in its tools/ by default,
    # and a later run from another copy (another machine's clone) goes on from it.
    with tempfile.TemporaryDirectory() as folder:
        clones = [os.path.join(folder, name) for name in ("first", "second")]
        os.makedirs(os.path.join(clones[0], "tools"))
        for name in glob.glob(os.path.join(HERE, "..", "..", "tools", "*.py")) + [BOOK]:
            shutil.copy(name, os.path.join(clones[0], "tools"))
        command = [sys.executable, os.path.join(clones[0], "tools", "spsa.py"), "--engine", path, "--games", "2",
                   "--concurrency", "2", "--tc", "0.4+0.02", "--log", os.path.join(folder, "log1.jsonl")]
        first = subprocess.run(command + ["--params", "FutilityMargin", "--more", "1"], capture_output=True,
                               text=True, timeout=300)
        expect(first.returncode == 0, f"exit status {first.returncode}", first)
        shutil.copytree(clones[0], clones[1])
        shutil.rmtree(clones[0])
        command[1] = os.path.join(clones[1], "tools", "spsa.py")
        command[-1] = os.path.join(folder, "log2.jsonl")
        second = subprocess.run(command + ["--more", "1"], capture_output=True, text=True, timeout=300)
        expect(second.returncode == 0 and "resuming" in second.stdout, "did not resume from the committed state",
               second)
        with open(os.path.join(clones[1], "tools", "spsa-state.json")) as f:
            text = f.read()
        expect(json.loads(text)["iteration"] == 2, f"the iterations did not add up: {text}")
        expect(folder not in text, f"the committed state names a path of this machine: {text}")


def test_bad_arguments_end_with_one_line(path):
    with tempfile.TemporaryDirectory() as folder:
        for extra, status in [(["--params", "NoSuchParameter", "--iterations", "1"], 1),
                              (["--iterations", "1"], 1),  # a new run without --params
                              (["--params", "FutilityMargin", "--iterations", "1", "--set", "Nope=1"], 1),
                              (["--params", "FutilityMargin", "--iterations", "1", "--games", "3"], 1),
                              (["--params", "FutilityMargin", "--iterations", "1", "--more", "1"], 1)]:
            run = spsa(path, folder, *extra)
            expect(run.returncode == status, f"{extra}: exit status {run.returncode}, expected {status}", run)
            expect(len(run.stderr.strip().splitlines()) <= 3 and "Traceback" not in run.stderr,
                   f"{extra}: not one clear line", run)
        expect(not os.path.exists(os.path.join(folder, "state.json")), "a refused run wrote a state")


if __name__ == "__main__":
    run_cases([test_options_reach_the_networks_search, test_runs_and_resumes, test_resumes_from_the_committed_state,
               test_bad_arguments_end_with_one_line],
              engines_from_argv())
