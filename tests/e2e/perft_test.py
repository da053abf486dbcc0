"""Runs the shared perft suite through the `perft` command of every program.

By default only counts up to PERFT_CAP (1e7; 1e5 with CORVANE_QUICK) are checked, which keeps the
suite within CI time; CORVANE_PERFT_FULL=1 checks every listed depth.
"""

import os
import sys
from concurrent.futures import ThreadPoolExecutor

from engine import EXIT_FAILED, Engine, Tally, engines_from_argv, shared_dir, skip_whole_test


def suite_path():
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
