#!/usr/bin/env python3
"""The win-rate model behind UCI_ShowWDL: self-play games, and the fit of the model to them.

    python3 tools/wdl_model.py play build/corvane-pext --games 600 --depth 10 --workers 4 --out games.txt
    python3 tools/wdl_model.py fit games.txt

`play` lets one Corvane program play both sides of fast games at a fixed depth, each game from a
balanced opening of random plies (a few uniformly random legal moves, kept when a search of the
position scores it within --balance centipawns). Every position after the opening is written as
one line: material, ply, score, result. Material counts both sides' pieces as pawn 1, knight and
bishop 3, rook 5, queen 9 (78 at the start); the score is the engine's last reported score in
centipawns for the side to move ("mate" for a mate score); the result is 1, 0 or -1 for the side
to move. A game ends by the rules of chess (tools/uci.py's Referee: checkmate, stalemate,
threefold repetition, the fifty-move rule, bare kings or a lone minor piece), after 500 plies
(draw), or when the score stays at 1000 or more for one side over 8 plies in a row, or is a mate
score twice in a row (a win for that side).

`fit` fits, by maximum likelihood, the model
    win(s, m)  = 1 / (1 + exp(-(s - a(m)) / b(m)))
    loss(s, m) = win(-s, m),   draw = 1 - win - loss
with a(m) and b(m) polynomials in x = m / 78 (cubics by default, as the engine's), and prints the
coefficients the engine uses (src/search/wdl.cpp). Mate scores are left out and scores are capped
at +-2000. Python 3 standard library only; a fit takes some minutes.

The engine's model was fitted to `play ... --games 1000 --depth 13 --workers 4 --seed 1` with the
pext program: White +224 =614 -162, 148763 positions.
"""

import argparse
import math
import random
import threading
import time

from uci import START, Engine, Referee, position_line

VALUES = {"p": 1, "n": 3, "b": 3, "r": 5, "q": 9}
START_MATERIAL = 78


class Player(Referee):
    """One Corvane program that plays both sides and referees its own games."""

    def __init__(self, path, hash_mb, network):
        # The evaluation is named, not left to the program's default: the model fits its scores.
        options = [("Hash", hash_mb), ("UseNNUE", "true" if network else "false")]
        super().__init__(Engine(path, timeout=600).handshake(options))

    def search(self, moves, depth):
        """(best move, score in centipawns or "mate+"/"mate-" or None)."""
        self.engine.send(position_line(START, moves))
        lines = self.engine.go(f"depth {depth}")
        best = lines[-1].split()[1]
        score = None
        for line in lines:
            words = line.split()
            if line.startswith("info depth") and "score" in words:
                i = words.index("score")
                kind, value = words[i + 1], int(words[i + 2])
                score = value if kind == "cp" else ("mate+" if value > 0 else "mate-")
        return best, score

    def send(self, text):
        self.engine.send(text)

    def quit(self):
        self.engine.quit(30)


def material(fen):
    return sum(VALUES.get(c.lower(), 0) for c in fen.split()[0])


def opening(engine, rng, plies, depth, balance):
    while True:
        moves = []
        for _ in range(plies):
            legal = engine.legal_moves(moves)
            if not legal:
                break
            moves.append(rng.choice(legal))
        if len(moves) < plies:
            continue
        _, score = engine.search(moves, depth)
        if isinstance(score, int) and abs(score) <= balance:
            return moves


def play_game(engine, rng, args):
    """Returns the game's records (material, ply, score) and the result for White (1, 0, -1)."""
    engine.send("ucinewgame")
    moves = opening(engine, rng, args.random_plies, args.depth, args.balance)
    engine.new_game(START)
    records, streak, leader, mates = [], 0, None, 0
    while True:
        fen, over = engine.judge(moves)
        if over:
            return records, {"1-0": 1, "0-1": -1}.get(over[0], 0)
        if len(moves) >= 500:
            return records, 0
        white = fen.split()[1] == "w"
        best, score = engine.search(moves, args.depth)
        records.append((material(fen), len(moves), score, white))
        # Adjudication, from White's point of view.
        if isinstance(score, str):
            mates = mates + 1
            streak = 0
            if mates >= 2:
                return records, 1 if (score == "mate+") == white else -1
        else:
            mates = 0
            own = score if white else -score
            if abs(own) < 1000:
                streak = 0
            elif (own > 0) == leader:
                streak += 1
            else:
                streak, leader = 1, own > 0
            if streak >= 8:
                return records, 1 if leader else -1
        moves.append(best)


def play(args):
    out = open(args.out, "a")
    lock = threading.Lock()
    counter = {"games": 0, "results": [0, 0, 0]}

    def worker(index):
        rng = random.Random(args.seed * 1000 + index)
        engine = Player(args.program, args.hash, args.evaluation == "nnue")
        while True:
            with lock:
                if counter["games"] >= args.games:
                    break
                counter["games"] += 1
            records, result = play_game(engine, rng, args)
            with lock:
                for mat, ply, score, white in records:
                    own = result if white else -result
                    out.write(f"{mat} {ply} {'mate' if isinstance(score, str) else score} {own}\n")
                out.flush()
                counter["results"][result + 1] += 1
        engine.quit()

    began = time.monotonic()
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(args.workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    losses, draws, wins = counter["results"]
    print(f"{args.games} games in {time.monotonic() - began:.0f}s: White +{wins} ={draws} -{losses}")


def load(path):
    data = []
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        mat, ply, score, result = line.split()
        if score == "mate":
            continue
        data.append((int(mat), max(-2000, min(2000, int(score))), int(result)))
    return data


def fit(args):
    data = load(args.data)
    # The positions binned by material and score: the likelihood is a sum over bins.
    bins = {}
    for mat, score, result in data:
        key = (min(mat, START_MATERIAL), score // 10 * 10 + 5)
        counts = bins.setdefault(key, [0, 0, 0])
        counts[result + 1] += 1
    degree = args.degree
    cells = [(m / START_MATERIAL, s, c) for (m, s), c in bins.items()]

    def poly(coeffs, x):
        return sum(c * x ** i for i, c in enumerate(coeffs))

    def nll(params):
        a, b = params[:degree + 1], params[degree + 1:]
        total = 0.0
        for x, s, (lose, draw, win) in cells:
            ax, bx = poly(a, x), poly(b, x)
            if bx <= 1:
                return float("inf")
            pw = 1 / (1 + math.exp(-max(-500, min(500, (s - ax) / bx))))
            pl = 1 / (1 + math.exp(-max(-500, min(500, (-s - ax) / bx))))
            pd = max(1e-12, 1 - pw - pl)
            total -= win * math.log(max(pw, 1e-12)) + lose * math.log(max(pl, 1e-12)) + draw * math.log(pd)
        return total

    # Nelder-Mead from a flat start (a = 150, b = 100).
    start = [150.0] + [0.0] * degree + [100.0] + [0.0] * degree
    params = nelder_mead(nll, start, [50.0] * len(start), iterations=args.iterations)
    a, b = params[:degree + 1], params[degree + 1:]
    print(f"{len(data)} positions (mate scores left out), {len(cells)} bins, "
          f"negative log-likelihood {nll(params):.1f}")
    print("a(x) coefficients, x = material / 78, lowest power first:", ", ".join(f"{c:.2f}" for c in a))
    print("b(x) coefficients:", ", ".join(f"{c:.2f}" for c in b))
    print("material   a      b    wdl at +100   wdl at +300")
    for mat in (10, 20, 30, 40, 50, 60, 70, 78):
        x = mat / START_MATERIAL
        ax, bx = poly(a, x), poly(b, x)
        row = []
        for s in (100, 300):
            w = 1 / (1 + math.exp(-(s - ax) / bx))
            l = 1 / (1 + math.exp(-(-s - ax) / bx))
            row.append(f"{round(1000 * w)} {1000 - round(1000 * w) - round(1000 * l)} {round(1000 * l)}")
        print(f"{mat:8d} {ax:6.1f} {bx:6.1f}   {row[0]:>12}  {row[1]:>12}")
    # The observed win, draw and loss rates around two scores, as a check of the fit.
    for lo, hi in ((80, 120), (280, 320)):
        counts = [0, 0, 0]
        for mat, score, result in data:
            if lo <= score <= hi:
                counts[result + 1] += 1
        n = sum(counts) or 1
        print(f"observed at {lo}..{hi}: win {1000 * counts[2] // n} draw {1000 * counts[1] // n} "
              f"loss {1000 * counts[0] // n} per mille over {sum(counts)} positions")


def nelder_mead(f, x0, steps, iterations):
    n = len(x0)
    simplex = [list(x0)] + [[x0[j] + (steps[j] if j == i else 0) for j in range(n)] for i in range(n)]
    values = [f(x) for x in simplex]
    for _ in range(iterations):
        order = sorted(range(n + 1), key=lambda i: values[i])
        simplex = [simplex[i] for i in order]
        values = [values[i] for i in order]
        centroid = [sum(p[j] for p in simplex[:-1]) / n for j in range(n)]
        worst = simplex[-1]
        reflected = [centroid[j] + (centroid[j] - worst[j]) for j in range(n)]
        fr = f(reflected)
        if fr < values[0]:
            expanded = [centroid[j] + 2 * (centroid[j] - worst[j]) for j in range(n)]
            fe = f(expanded)
            simplex[-1], values[-1] = (expanded, fe) if fe < fr else (reflected, fr)
        elif fr < values[-2]:
            simplex[-1], values[-1] = reflected, fr
        else:
            contracted = [centroid[j] + 0.5 * (worst[j] - centroid[j]) for j in range(n)]
            fc = f(contracted)
            if fc < values[-1]:
                simplex[-1], values[-1] = contracted, fc
            else:
                best = simplex[0]
                simplex = [best] + [[best[j] + 0.5 * (p[j] - best[j]) for j in range(n)] for p in simplex[1:]]
                values = [values[0]] + [f(p) for p in simplex[1:]]
    return simplex[min(range(n + 1), key=lambda i: values[i])]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("play", help="play self-play games and append their positions to a file")
    p.add_argument("program")
    p.add_argument("--games", type=int, default=400)
    p.add_argument("--depth", type=int, default=10)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--hash", type=int, default=16)
    p.add_argument("--evaluation", choices=("nnue", "hce"), default="nnue",
                   help="the network (the engine's default) or the hand-tuned evaluation")
    p.add_argument("--random-plies", type=int, default=8)
    p.add_argument("--balance", type=int, default=100, help="largest opening score kept, centipawns")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out", required=True)
    f = sub.add_parser("fit", help="fit the model to the positions of a file")
    f.add_argument("data")
    f.add_argument("--degree", type=int, default=3, help="degree of the polynomials a(x) and b(x)")
    f.add_argument("--iterations", type=int, default=2500)
    args = parser.parse_args()
    play(args) if args.command == "play" else fit(args)


if __name__ == "__main__":
    main()
