"""Plays a match between a Corvane program and another UCI engine and reports the score with its
Elo difference. Used to calibrate UCI_Elo; standard library only.

    python3 tools/match.py --corvane build/corvane-pext --opponent /usr/games/stockfish \
        --corvane-option "UCI_LimitStrength=true" --corvane-option "UCI_Elo=2000" \
        --opponent-option "UCI_LimitStrength=true" --opponent-option "UCI_Elo=2000" \
        --games 200 --concurrency 4 --log /work/corvane-data/calibration/elo2000.jsonl

Each opening of the list (or of --book, a file of UCI move lines from the start position such as
tools/make_book.py writes) is played twice, once with each colour, at the given time control
(default 10 s + 0.1 s a move), one thread and Hash 16 each. A third instance of the Corvane
program referees: a move is legal when it changes the FEN that "print" shows, a position is
over when "perft 1" finds no move (mate when a search reports "mate 0"). Only sure results
are adjudicated: mate, stalemate, threefold repetition, the fifty-move rule, insufficient
material, a clock that ran out, and (unless --no-score-adjudication) both engines reporting at
least 1000 centipawns for the same side on five consecutive moves each, and (unless
--no-draw-adjudication) a draw when, from move 40 on, both report scores within 10 centipawns of
zero on eight consecutive moves each. A game that reaches 600 plies is scored a draw.

Every finished game is appended to the log as one JSON line (players, opening, moves, result,
reason), so an interrupted match resumes where it stopped: games already in the log are not
played again. --summary prints the table of a log without playing.
"""

import argparse
import json
import math
import os
import sys
import threading
import time

from uci import START, Engine, EngineError, Referee, position_line

# Short, well-known lines that leave the game about level.
OPENINGS = [
    "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6",
    "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5",
    "e2e4 e7e5 g1f3 g8f6",
    "e2e4 e7e5 b1c3 g8f6",
    "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4",
    "e2e4 c7c5 g1f3 b8c6 d2d4 c5d4 f3d4 g8f6",
    "e2e4 c7c5 g1f3 e7e6",
    "e2e4 c7c5 b1c3 b8c6",
    "e2e4 e7e6 d2d4 d7d5",
    "e2e4 c7c6 d2d4 d7d5",
    "e2e4 d7d6 d2d4 g8f6 b1c3 g7g6",
    "e2e4 g7g6 d2d4 f8g7",
    "e2e4 d7d5 e4d5 d8d5 b1c3 d5a5",
    "d2d4 d7d5 c2c4 e7e6",
    "d2d4 d7d5 c2c4 c7c6",
    "d2d4 d7d5 g1f3 g8f6 e2e3 e7e6",
    "d2d4 g8f6 c2c4 g7g6",
    "d2d4 g8f6 c2c4 e7e6 g1f3 b7b6",
    "d2d4 g8f6 c2c4 c7c5 d4d5 e7e6",
    "d2d4 g8f6 g1f3 d7d5 c1f4",
    "d2d4 f7f5 g2g3 g8f6",
    "c2c4 e7e5 b1c3 g8f6",
    "c2c4 c7c5 g1f3 g8f6",
    "c2c4 g8f6 b1c3 d7d5 c4d5 f6d5",
    "g1f3 d7d5 g2g3 g8f6",
    "g1f3 g8f6 c2c4 b7b6",
]

ADJUDICATE_CP = 1000
ADJUDICATE_MOVES = 5
DRAW_CP = 10
DRAW_MOVES = 8
DRAW_FROM_PLY = 80


def parse_options(pairs):
    options = []
    for pair in pairs:
        name, _, value = pair.partition("=")
        options.append((name.strip(), value.strip()))
    return options


def start_engine(path, options, hash_mb):
    return Engine(path, timeout=60).handshake([("Threads", "1"), ("Hash", str(hash_mb))] + options)


def last_score(lines):
    """The last reported score of the first line, in centipawns from the mover's side (mates as
    +-100000)."""
    for line in reversed(lines):
        parts = line.split()
        first = "multipv" not in parts or parts[parts.index("multipv") + 1] == "1"
        if parts[:1] == ["info"] and "score" in parts and first:
            i = parts.index("score")
            kind, value = parts[i + 1], int(parts[i + 2])
            if kind == "mate":
                return 100000 if value > 0 else -100000
            return value
    return None


def insufficient_material(fen):
    pieces = [c for c in fen.split()[0] if c.isalpha() and c not in "kK"]
    return not pieces or (len(pieces) == 1 and pieces[0] in "nNbB")


class Player:
    def __init__(self, name, path, options, hash_mb):
        self.name, self.path, self.options, self.hash_mb = name, path, options, hash_mb
        self.engine = None

    def ready(self):
        if self.engine is None:
            self.engine = start_engine(self.path, self.options, self.hash_mb)
        self.engine.send("ucinewgame")
        self.engine.sync()
        return self.engine

    def restart(self):
        if self.engine:
            self.engine.kill()
        self.engine = None

    def quit(self):
        if self.engine:
            try:
                self.engine.quit(timeout=10)
            except EngineError:
                self.engine.kill()


def play_game(players, referee, opening, base_ms, inc_ms, score_adjudication, draw_adjudication,
              max_plies=600):
    """players[0] is White. Returns (result "1-0"/"0-1"/"1/2-1/2", reason, moves)."""
    engines = [p.ready() for p in players]
    moves = opening.split()
    referee.start = START
    clocks = [base_ms, base_ms]
    seen = {}
    big = [0, 0]  # consecutive moves on which each engine saw a huge score for White (sign)
    level = [0, 0]  # consecutive moves on which each engine saw a dead level score
    for i in range(len(moves) + 1):
        fen = referee.fen(moves[:i])
        if i and fen == referee.fen(moves[:i - 1]):
            raise EngineError(f"opening move {moves[i - 1]} is illegal")
    while True:
        fen = referee.fen(moves)
        placement = " ".join(fen.split()[:4])
        seen[placement] = seen.get(placement, 0) + 1
        side = len(moves) % 2
        if referee.moves_left(moves) == 0:
            referee.engine.send(position_line(START, moves))
            lines = referee.engine.go("depth 1")
            if any("score mate 0" in l for l in lines):
                return ("0-1" if side == 0 else "1-0"), "checkmate", moves
            return "1/2-1/2", "stalemate", moves
        if seen[placement] >= 3:
            return "1/2-1/2", "repetition", moves
        if int(fen.split()[4]) >= 100:
            return "1/2-1/2", "fifty moves", moves
        if insufficient_material(fen):
            return "1/2-1/2", "insufficient material", moves
        if len(moves) >= max_plies:
            return "1/2-1/2", "ply cap", moves

        engine = engines[side]
        engine.send(position_line(START, moves))
        began = time.monotonic()
        lines = engine.go(f"wtime {clocks[0]} btime {clocks[1]} winc {inc_ms} binc {inc_ms}",
                          timeout=clocks[side] / 1000 + 10)
        clocks[side] -= int((time.monotonic() - began) * 1000)
        if clocks[side] < 0:
            return ("0-1" if side == 0 else "1-0"), f"{players[side].name} lost on time", moves
        clocks[side] += inc_ms
        best = lines[-1].split()[1]
        if referee.fen(moves + [best]) == fen:
            return ("0-1" if side == 0 else "1-0"), f"{players[side].name} illegal move {best}", moves
        moves.append(best)

        score = last_score(lines)
        if score_adjudication and score is not None:
            white_view = score if side == 0 else -score
            sign = 1 if white_view >= ADJUDICATE_CP else -1 if white_view <= -ADJUDICATE_CP else 0
            big[side] = big[side] + sign if sign and big[side] * sign >= 0 else sign
            if all(abs(b) >= ADJUDICATE_MOVES for b in big) and big[0] * big[1] > 0:
                return ("1-0" if big[0] > 0 else "0-1"), "adjudicated: both see a won game", moves
        if draw_adjudication and score is not None:
            level[side] = level[side] + 1 if abs(score) <= DRAW_CP else 0
            if len(moves) >= DRAW_FROM_PLY and min(level) >= DRAW_MOVES:
                return "1/2-1/2", "adjudicated: both see a dead draw", moves


def read_log(path):
    games = []
    if os.path.exists(path):
        with open(path) as f:
            games = [json.loads(line) for line in f if line.strip()]
    return games


def summary(games, name):
    wins = sum(1 for g in games if g["result"] == ("1-0" if g["white"] == name else "0-1"))
    losses = sum(1 for g in games if g["result"] == ("0-1" if g["white"] == name else "1-0"))
    draws = len(games) - wins - losses
    n = len(games)
    if n == 0:
        return "no games"
    score = (wins + draws / 2) / n
    var = (wins * (1 - score) ** 2 + draws * (0.5 - score) ** 2 + losses * score ** 2) / n
    margin = 1.96 * math.sqrt(var / n)

    def elo(s):
        s = min(max(s, 1e-3), 1 - 1e-3)
        return -400 * math.log10(1 / s - 1)

    return (f"{n} games, {name} +{wins} ={draws} -{losses}, score {100 * score:.1f}%, "
            f"Elo {elo(score):+.0f} [{elo(score - margin):+.0f}, {elo(score + margin):+.0f}]")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True, help="the Corvane program (also the referee)")
    parser.add_argument("--opponent", required=True)
    parser.add_argument("--corvane-option", action="append", default=[], help="Name=value")
    parser.add_argument("--opponent-option", action="append", default=[], help="Name=value")
    parser.add_argument("--games", type=int, default=52)
    parser.add_argument("--concurrency", type=int, default=4)
    parser.add_argument("--tc", default="10+0.1", help="base seconds + increment seconds")
    parser.add_argument("--hash", type=int, default=16)
    parser.add_argument("--no-score-adjudication", action="store_true")
    parser.add_argument("--no-draw-adjudication", action="store_true")
    parser.add_argument("--book", help="openings, one line of UCI moves each (default: the built-in list)")
    parser.add_argument("--log", required=True, help="JSON lines, one per game; resumed when present")
    parser.add_argument("--summary", action="store_true", help="print the log's table and exit")
    args = parser.parse_args()

    name = "Corvane"
    done = read_log(args.log)
    if args.summary:
        print(summary(done, name))
        return
    base, inc = (int(float(x) * 1000) for x in args.tc.split("+"))
    corvane_options = parse_options(args.corvane_option)
    opponent_options = parse_options(args.opponent_option)
    openings = OPENINGS
    if args.book:
        with open(args.book) as f:
            openings = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    played = {g["index"] for g in done}
    todo = [i for i in range(args.games) if i not in played]
    lock = threading.Lock()
    os.makedirs(os.path.dirname(os.path.abspath(args.log)), exist_ok=True)

    def worker():
        players = {"Corvane": Player(name, args.corvane, corvane_options, args.hash),
                   "Opponent": Player("Opponent", args.opponent, opponent_options, args.hash)}
        referee = Referee(args.corvane)
        while True:
            with lock:
                if not todo:
                    break
                index = todo.pop(0)
            opening = openings[(index // 2) % len(openings)]
            corvane_white = index % 2 == 0
            order = [players["Corvane"], players["Opponent"]]
            if not corvane_white:
                order.reverse()
            began = time.monotonic()
            try:
                result, reason, moves = play_game(order, referee, opening, base, inc,
                                                  not args.no_score_adjudication,
                                                  not args.no_draw_adjudication)
            except EngineError as exc:
                print(f"game {index}: engine failure, replayed later\n{exc}", flush=True)
                for p in players.values():
                    p.restart()
                with lock:
                    todo.append(index)
                continue
            record = {"index": index, "white": order[0].name, "black": order[1].name,
                      "opening": opening, "result": result, "reason": reason,
                      "plies": len(moves), "seconds": round(time.monotonic() - began),
                      "corvane_options": args.corvane_option, "opponent_options": args.opponent_option,
                      "tc": args.tc, "load": round(os.getloadavg()[0], 1), "moves": " ".join(moves)}
            with lock:
                with open(args.log, "a") as f:
                    f.write(json.dumps(record) + "\n")
                done.append(record)
                print(f"game {index}: {order[0].name}-{order[1].name} {result} ({reason}, "
                      f"{len(moves)} plies, {record['seconds']}s) | {summary(done, name)}", flush=True)
        for p in players.values():
            p.quit()
        referee.engine.quit()

    workers = [threading.Thread(target=worker) for _ in range(max(1, min(args.concurrency, os.cpu_count() or 1)))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print("final: " + summary(done, name))


if __name__ == "__main__":
    main()
