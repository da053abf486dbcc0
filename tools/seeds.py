#!/usr/bin/env python3
"""The seed ledger, nets/seeds.txt: every datagen seed that was ever used, so none is used twice.

    python3 tools/seeds.py claim "what it is for" [--count N]   prints the new seeds, one a line
    python3 tools/seeds.py list                                prints the used seeds

A claim takes the largest seed in the ledger plus one (and so on for --count), appends one line
per seed and holds an exclusive lock on the file while it does, so that runs on one machine never
share a seed. Across machines the ledger is shared through the repository: commit it with the
run's other records before another machine claims.
"""

import argparse
import datetime
import fcntl
import os
import sys

LEDGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nets", "seeds.txt")


def parse(lines):
    """The seeds of a ledger's lines; a line that does not start with a number is a comment."""
    seeds = []
    for line in lines:
        word = line.split(maxsplit=1)[0] if line.strip() else ""
        if word.isdigit():
            seeds.append(int(word))
    return seeds


def used(ledger=LEDGER):
    if not os.path.exists(ledger):
        return []
    with open(ledger, encoding="utf-8") as f:
        return parse(f)


def claim(purpose, count=1, ledger=LEDGER):
    """Appends count new seeds for purpose and returns them."""
    if count < 1:
        raise ValueError("count must be at least 1")
    purpose = " ".join(purpose.split()) or "unnamed"
    with open(ledger, "a+", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        text = f.read()
        start = max(parse(text.splitlines()), default=0) + 1
        seeds = list(range(start, start + count))
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        if text and not text.endswith("\n"):
            f.write("\n")
        f.writelines(f"{seed} {today} {purpose}\n" for seed in seeds)
        f.flush()
        os.fsync(f.fileno())
    return seeds


def main(argv=None):
    parser = argparse.ArgumentParser(description="The datagen seed ledger (nets/seeds.txt).")
    parser.add_argument("--ledger", default=LEDGER)
    sub = parser.add_subparsers(dest="command", required=True)
    take = sub.add_parser("claim", help="claim new seeds and print them")
    take.add_argument("purpose")
    take.add_argument("--count", type=int, default=1)
    sub.add_parser("list", help="print the used seeds")
    args = parser.parse_args(argv)
    if args.command == "claim":
        if args.count < 1:
            parser.error("--count must be at least 1")
        for seed in claim(args.purpose, args.count, args.ledger):
            print(seed)
    else:
        for seed in used(args.ledger):
            print(seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
