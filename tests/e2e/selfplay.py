"""Plays fast games between two instances of a Corvane program and checks that no move is illegal,
no clock runs out and no instance crashes. Not part of ctest (games take minutes); run by hand:

    python3 tests/e2e/selfplay.py build/corvane --games 4 --tc 10+0.1 --threads 1

A third instance referees: a move is legal when "position ... moves <it>" changes the FEN that
"print" shows, and a position is over when "perft 1" finds no move.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine import Engine, EngineError  # noqa: E402

OPENINGS = ["", "e2e4 e7e5", "d2d4 d7d5", "c2c4 e7e5", "e2e4 c7c5", "g1f3 d7d5", "d2d4 g8f6 c2c4 e7e6"]


class Referee:
    def __init__(self, path):
        self.engine = Engine(path)

    def fen(self, moves):
        self.engine.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        self.engine.send("print")
        return self.engine.read_until(lambda l: l.count("/") == 7)[-1]

    def moves_left(self, moves):
        self.engine.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        self.engine.send("perft 1")
        return int(self.engine.read_until(lambda l: l.strip().isdigit())[-1])


def start_player(path, threads, hash_mb):
    engine = Engine(path, timeout=120)
    engine.send("uci")
    engine.read_until(lambda l: l == "uciok")
    engine.send(f"setoption name Threads value {threads}")
    engine.send(f"setoption name Hash value {hash_mb}")
    engine.send("ucinewgame")
    engine.sync()
    return engine


def play_game(players, referee, opening, base_ms, inc_ms, max_plies=400):
    moves = opening.split()
    clocks = [base_ms, base_ms]
    seen = {}
    worst_margin = base_ms
    for player in players:
        player.send("ucinewgame")
        player.sync()
    while True:
        fen = referee.fen(moves)
        placement = " ".join(fen.split()[:4])
        seen[placement] = seen.get(placement, 0) + 1
        if seen[placement] >= 3:
            return "draw by repetition", moves, worst_margin
        if int(fen.split()[4]) >= 100:
            return "draw by fifty moves", moves, worst_margin
        if referee.moves_left(moves) == 0:
            return ("checkmate or stalemate", moves, worst_margin)
        if len(moves) >= max_plies:
            return "adjudicated after the ply cap", moves, worst_margin

        side = len(moves) % 2
        engine = players[side]
        engine.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        began = time.monotonic()
        engine.send(f"go wtime {clocks[0]} btime {clocks[1]} winc {inc_ms} binc {inc_ms}")
        line = engine.read_until(lambda l: l.startswith("bestmove"), timeout=clocks[side] / 1000 + 5)[-1]
        used = int((time.monotonic() - began) * 1000)
        clocks[side] -= used
        worst_margin = min(worst_margin, clocks[side])
        if clocks[side] < 0:
            engine.fail(f"lost on time: {used} ms used, {clocks[side]} ms left after {len(moves)} plies")
        clocks[side] += inc_ms

        parts = line.split()
        best = parts[1]
        if referee.fen(moves + [best]) == fen:
            engine.fail(f"illegal move {best} after {' '.join(moves)}")
        if len(parts) == 4 and referee.fen(moves + [best, parts[3]]) == referee.fen(moves + [best]):
            engine.fail(f"illegal ponder move {parts[3]} after {' '.join(moves + [best])}")
        moves.append(best)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--games", type=int, default=2)
    parser.add_argument("--tc", default="10+0.1", help="base seconds + increment seconds")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--hash", type=int, default=16)
    args = parser.parse_args()
    base, inc = (float(x) for x in args.tc.split("+"))

    players = [start_player(args.program, args.threads, args.hash) for _ in range(2)]
    referee = Referee(args.program)
    failures = 0
    for game in range(args.games):
        opening = OPENINGS[game % len(OPENINGS)]
        began = time.monotonic()
        try:
            result, moves, margin = play_game(players, referee, opening, int(base * 1000), int(inc * 1000))
            print(f"game {game + 1}: {result} after {len(moves)} plies, {time.monotonic() - began:.0f}s, "
                  f"least time left {margin} ms", flush=True)
        except EngineError as exc:
            failures += 1
            print(f"game {game + 1}: FAIL\n{exc}", flush=True)
            players = [start_player(args.program, args.threads, args.hash) for _ in range(2)]
    for engine in players + [referee.engine]:
        engine.quit()
    print(f"{args.games - failures} games clean, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
