"""Plays fast games between two instances of a Corvane program and checks that no move is illegal,
no clock runs out and no instance crashes. Not part of ctest (games take minutes); run by hand:

    python3 tests/e2e/selfplay.py build/corvane --games 4 --tc 10+0.1 --threads 1
    python3 tests/e2e/selfplay.py build/corvane --games 4 --tc 2+0.05 --ponder --chess960

A third instance referees: a move is legal when "position ... moves <it>" changes the FEN that
"print" shows, and a position is over when "perft 1" finds no move. With --ponder each player
ponders on its expected reply during the opponent's turn (ponderhit on a hit, stop otherwise);
with --chess960 the games start from random Chess960 positions.
"""

import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine import CHESS960_SETUPS, START, USE_NNUE, Engine, EngineError, Referee, chess960_start, position_line  # noqa: E402

OPENINGS = ["", "e2e4 e7e5", "d2d4 d7d5", "c2c4 e7e5", "e2e4 c7c5", "g1f3 d7d5", "d2d4 g8f6 c2c4 e7e6"]


def set_chess960(engine, on):
    engine.send(f"setoption name UCI_Chess960 value {'true' if on else 'false'}")


def start_player(path, threads, hash_mb, evaluation):
    engine = Engine(path, timeout=120).handshake([("Threads", threads), ("Hash", hash_mb),
                                                  ("UseNNUE", USE_NNUE[evaluation])])
    engine.send("ucinewgame")
    engine.sync()
    return engine


def go_line(clocks, inc_ms, moves_to_go=0):
    text = f"wtime {clocks[0]} btime {clocks[1]} winc {inc_ms} binc {inc_ms}"
    return text + (f" movestogo {moves_to_go}" if moves_to_go else "")


def read_bestmove(engine, timeout):
    return engine.read_until(lambda l: l.startswith("bestmove"), timeout=timeout)[-1]


def play_game(players, referee, start, opening, base_ms, inc_ms, ponder=False, max_plies=400, period=0):
    """period: moves per time control (0: the whole game); each control adds base_ms."""
    moves = opening.split()
    clocks = [base_ms, base_ms]
    played = [0, 0]
    left = lambda side: period - played[side] % period if period else 0  # noqa: E731
    worst_margin = base_ms
    pondering = [None, None]  # the move each player ponders on, while it does
    referee.new_game(start)
    chess960 = start != START
    set_chess960(referee.engine, chess960)
    for player in players:
        set_chess960(player, chess960)
        player.send("ucinewgame")
        player.sync()
    while True:
        fen, over = referee.judge(moves)
        result = over and f"{over[0]} by {over[1]}"
        if not result and len(moves) >= max_plies:
            result = "adjudicated after the ply cap"
        if result:
            for player, move in zip(players, pondering):
                if move:  # the game ended on the opponent's move: stop the pondering search
                    player.send("stop")
                    read_bestmove(player, 10)
            return result, moves, worst_margin

        side = len(moves) % 2
        engine = players[side]
        expected = pondering[side]
        pondering[side] = None
        if expected and expected == moves[-1]:
            engine.send("ponderhit")
        else:
            if expected:
                engine.send("stop")
                read_bestmove(engine, 10)  # the answer to a position that did not arise
            engine.send(position_line(start, moves))
            engine.send(f"go {go_line(clocks, inc_ms, left(side))}")
        began = time.monotonic()
        line = read_bestmove(engine, clocks[side] / 1000 + 5)
        used = int((time.monotonic() - began) * 1000)
        clocks[side] -= used
        worst_margin = min(worst_margin, clocks[side])
        if clocks[side] < 0:
            engine.fail(f"lost on time: {used} ms used, {clocks[side]} ms left after {len(moves)} plies")
        clocks[side] += inc_ms
        played[side] += 1
        if period and played[side] % period == 0:
            clocks[side] += base_ms

        parts = line.split()
        best = parts[1]
        if referee.fen(moves + [best]) == fen:
            engine.fail(f"illegal move {best} after {' '.join(moves)}")
        if len(parts) == 4 and referee.fen(moves + [best, parts[3]]) == referee.fen(moves + [best]):
            engine.fail(f"illegal ponder move {parts[3]} after {' '.join(moves + [best])}")
        moves.append(best)
        if ponder and len(parts) == 4:
            engine.send(position_line(start, moves + [parts[3]]))
            engine.send(f"go ponder {go_line(clocks, inc_ms, left(side))}")
            pondering[side] = parts[3]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--games", type=int, default=2)
    parser.add_argument("--tc", default="10+0.1", help="base seconds + increment seconds")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--hash", type=int, default=16)
    parser.add_argument("--ponder", action="store_true", help="ponder during the opponent's turn")
    parser.add_argument("--chess960", action="store_true", help="random Chess960 start positions")
    parser.add_argument("--movestogo", type=int, default=0, help="moves per time control, each adding the base time")
    parser.add_argument("--seed", type=int, default=1, help="seed for the Chess960 starts")
    parser.add_argument("--evaluation", choices=sorted(USE_NNUE), default="nnue",
                        help="both players' evaluation: the network or the hand-tuned one")
    args = parser.parse_args()
    base, inc = (float(x) for x in args.tc.split("+"))
    rng = random.Random(args.seed)

    players = [start_player(args.program, args.threads, args.hash, args.evaluation) for _ in range(2)]
    referee = Referee(args.program)
    failures = 0
    least = None
    for game in range(args.games):
        start = chess960_start(rng.randrange(CHESS960_SETUPS)) if args.chess960 else START
        opening = "" if args.chess960 else OPENINGS[game % len(OPENINGS)]
        began = time.monotonic()
        try:
            result, moves, margin = play_game(players, referee, start, opening, int(base * 1000),
                                              int(inc * 1000), args.ponder, period=args.movestogo)
            least = margin if least is None else min(least, margin)
            print(f"game {game + 1}: {result} after {len(moves)} plies, {time.monotonic() - began:.0f}s, "
                  f"least time left {margin} ms" + (f" ({start})" if args.chess960 else ""), flush=True)
        except EngineError as exc:
            failures += 1
            print(f"game {game + 1}: FAIL\n{exc}", flush=True)
            for engine in players:
                engine.kill()
            players = [start_player(args.program, args.threads, args.hash, args.evaluation) for _ in range(2)]
    for engine in players + [referee.engine]:
        engine.quit()
    print(f"{args.games - failures} games clean, {failures} failed, least time left {least} ms")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
