"""Makes a book of balanced openings for tools/match.py: one line of UCI moves from the start
position per opening. Standard library only.

    python3 tools/make_book.py --corvane build/corvane-pext --count 1000 --out book.txt

Each opening is PLIES plies long. At every ply a MultiPV search (depth --pick-depth) lists the
best few moves and one is drawn at random among those within --spread centipawns of the best,
so that the lines stay near what a strong player would choose yet differ widely. A finished line
is kept when a deeper search (--check-depth) scores it within --balance centipawns, and when no
earlier line reached the same position. Each line's draws depend only on the seed and its
number; with --jobs 1 the same seed gives the same book (with more, the searches' tables and
which worker ends first may change a few lines).
"""

import argparse
import random
import sys
import threading

from uci import START, Engine, Referee, position_line


def scored_moves(engine, moves, depth):
    """(move, score) of every line of the last completed depth, best first."""
    engine.send(position_line(START, moves))
    lines = engine.go(f"depth {depth}", timeout=120)
    found = {}
    for line in lines:
        parts = line.split()
        if parts[:1] != ["info"] or "pv" not in parts or "score" not in parts:
            continue
        if int(parts[parts.index("depth") + 1]) != depth:
            continue
        i = parts.index("score")
        kind, value = parts[i + 1], int(parts[i + 2])
        score = (100000 if value > 0 else -100000) if kind == "mate" else value
        found[parts[parts.index("pv") + 1]] = score
    return sorted(found.items(), key=lambda kv: -kv[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--plies", type=int, default=8)
    parser.add_argument("--multipv", type=int, default=6)
    parser.add_argument("--pick-depth", type=int, default=8)
    parser.add_argument("--spread", type=int, default=35)
    parser.add_argument("--check-depth", type=int, default=13)
    parser.add_argument("--balance", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    lock = threading.Lock()
    book, seen = [], set()
    next_index = [0]

    def worker():
        engine = Engine(args.corvane, timeout=120).handshake([("MultiPV", args.multipv), ("Hash", 16)])
        referee = Referee(args.corvane)
        while True:
            with lock:
                if len(book) >= args.count:
                    break
                index = next_index[0]
                next_index[0] += 1
            rng = random.Random(args.seed * 1000003 + index)
            moves = []
            for _ in range(args.plies):
                choices = scored_moves(engine, moves, args.pick_depth)
                if not choices:
                    break
                best = choices[0][1]
                moves.append(rng.choice([m for m, s in choices if s >= best - args.spread]))
            if len(moves) < args.plies:
                continue
            engine.send("setoption name MultiPV value 1")
            engine.send("ucinewgame")
            check = scored_moves(engine, moves, args.check_depth)
            engine.send(f"setoption name MultiPV value {args.multipv}")
            engine.send("ucinewgame")
            if not check or abs(check[0][1]) > args.balance:
                continue
            placement = " ".join(referee.fen(moves).split()[:4])
            with lock:
                if placement in seen or len(book) >= args.count:
                    continue
                seen.add(placement)
                book.append((index, " ".join(moves)))
                if len(book) % 50 == 0:
                    print(f"{len(book)} openings", file=sys.stderr, flush=True)
        engine.quit()
        referee.engine.quit()

    threads = [threading.Thread(target=worker) for _ in range(max(1, args.jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    book.sort()  # by index, so the book does not depend on which worker finished first
    with open(args.out, "w") as f:
        for _, line in book[:args.count]:
            f.write(line + "\n")
    print(f"{min(len(book), args.count)} openings written to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
