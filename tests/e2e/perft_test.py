"""Runs the shared perft suite through the `perft` command of every program.

By default only counts up to PERFT_CAP (1e7; 1e5 with CORVANE_QUICK) are checked, which keeps the
suite within CI time; CORVANE_PERFT_FULL=1 checks every listed depth.
"""

import os
import sys
from concurrent.futures import ThreadPoolExecutor

from engine import EXIT_FAILED, Engine, Tally, engines_from_argv, load_suite, skip_whole_test, suite_path


def run_suite(path, suite, cap):
    engine = Engine(path, timeout=600)
    checked = 0
    try:
        # Perft is the board's and the move generator's alone: the design's evaluation, said outright.
        engine.send("setoption name UseNNUE value false")
        engine.read_line()
        for fen, chess960, depths in suite:
            engine.send(f"setoption name UCI_Chess960 value {'true' if chess960 else 'false'}")
            engine.read_line()
            engine.send(f"position fen {fen}")
            for depth, expected in depths:
                if expected > cap:
                    continue
                engine.send(f"perft {depth}")
                got = engine.read_line()
                if got != str(expected):
                    engine.fail(f"perft {depth} of '{fen}' (960={chess960}): got {got}, expected {expected}")
                checked += 1
        if engine.quit() != 0:
            engine.fail("non-zero exit status")
    finally:
        engine.kill()
    return checked


def main():
    engines = engines_from_argv()
    path = suite_path()
    if path is None:
        skip_whole_test("shared perft suite not found")
    try:
        suite = load_suite(path)
    except AssertionError as exc:
        print(f"FAIL {exc}")
        sys.exit(EXIT_FAILED)
    if os.environ.get("CORVANE_PERFT_FULL"):
        cap = float("inf")
    elif os.environ.get("CORVANE_QUICK"):
        cap = 1e5
    else:
        cap = 1e7
    tally = Tally(len(engines))

    def counts(future):
        checked = future.result()
        # A suite that is there but yields nothing to check must not pass.
        if checked == 0:
            raise AssertionError(f"no perft count of {path} ({len(suite)} positions) is at most {cap:g}")
        return f"{checked} counts of {len(suite)} positions"

    with ThreadPoolExecutor(max_workers=len(engines)) as pool:
        futures = {path: pool.submit(run_suite, path, suite, cap) for path in engines}
        for program, future in futures.items():
            tally.run(os.path.basename(program), counts, future)
    tally.exit()


if __name__ == "__main__":
    main()
