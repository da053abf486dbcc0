"""Runs the shared perft suite through the `perft` command of every program.

By default only counts up to PERFT_CAP (1e7; 1e5 with CORVANE_QUICK) are checked, which keeps the
suite within CI time; CORVANE_PERFT_FULL=1 checks every listed depth.
"""

import os
import sys
from concurrent.futures import ThreadPoolExecutor

from engine import Engine, engines_from_argv, shared_dir


def load_suite():
    shared = shared_dir()
    if shared is None:
        return None
    path = os.path.join(shared, "perft", "perft.epd")
    if not os.path.exists(path):
        return None
    suite = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [p.strip() for p in line.split(";")]
            fen, rest = fields[0], fields[1:]
            chess960 = "960" in rest
            depths = []
            for item in rest:
                if item.startswith("D"):
                    d, count = item[1:].split()
                    depths.append((int(d), int(count)))
            suite.append((fen, chess960, depths))
    return suite


def run_suite(path, suite, cap):
    engine = Engine(path, timeout=600)
    checked = 0
    try:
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
    suite = load_suite()
    if suite is None:
        print("skip: shared perft suite not found")
        return 0
    if os.environ.get("CORVANE_PERFT_FULL"):
        cap = float("inf")
    elif os.environ.get("CORVANE_QUICK"):
        cap = 1e5
    else:
        cap = 1e7
    failures = 0
    with ThreadPoolExecutor(max_workers=len(engines)) as pool:
        futures = {path: pool.submit(run_suite, path, suite, cap) for path in engines}
        for path, future in futures.items():
            try:
                print(f"ok   {os.path.basename(path)}: {future.result()} counts of {len(suite)} positions")
            except AssertionError as exc:
                failures += 1
                print(f"FAIL {exc}")
    print(f"{len(engines) - failures} programs passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
