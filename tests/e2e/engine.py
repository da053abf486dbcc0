"""What the end-to-end tests share: the UCI client of tools/uci.py, the programs to test, the
shared data folder, and a loop over the cases.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from uci import START, Engine, EngineCrash, EngineError, EngineTimeout, Referee, position_line  # noqa: E402,F401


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


def run_cases(cases, engines):
    """Runs each case(engine_path) for each binary; prints a summary and exits non-zero on failure.

    A case that returns the string "skip" counts as skipped. The count of cases run is printed so
    a truncated run is visible.
    """
    failures = ran = skipped = 0
    for path in engines:
        for case in cases:
            name = f"{os.path.basename(path)}: {case.__name__}"
            try:
                result = case(path)
            except AssertionError as exc:
                failures += 1
                print(f"FAIL {name}\n{exc}\n", flush=True)
                continue
            if result == "skip":
                skipped += 1
                print(f"skip {name}", flush=True)
            else:
                ran += 1
                print(f"ok   {name}", flush=True)
    print(f"{ran} passed, {skipped} skipped, {failures} failed")
    if ran + skipped != len(cases) * len(engines):
        sys.exit(2)
    sys.exit(1 if failures else 0)
