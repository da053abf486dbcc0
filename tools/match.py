"""Plays a match between a Corvane program and another UCI engine and reports the score with its
Elo difference. Used to calibrate UCI_Elo; standard library only.

    python3 tools/match.py --corvane build/corvane-pext --opponent /usr/games/stockfish \
        --corvane-option "UCI_LimitStrength=true" --corvane-option "UCI_Elo=2000" \
        --opponent-option "UCI_LimitStrength=true" --opponent-option "UCI_Elo=2000" \
        --games 200 --concurrency 4 --log elo2000.jsonl --pgn elo2000.pgn

Each opening of the list (or of --book, a file of UCI move lines from the start position such as
tools/make_book.py writes, or of FEN lines, each FEN optionally followed by UCI moves) is played
twice, once with each colour, at the given time control (default 10 s + 0.1 s a move), one
thread and Hash 16 each. A third instance of the Corvane program referees (tools/uci.py's
Referee): a move is legal when it changes the FEN that "print" shows, a position is over when
"perft 1" finds no move (mate when "print" names a checker). Only sure results are adjudicated: mate, stalemate, threefold
repetition, the fifty-move rule, insufficient material, a clock that ran out, and (unless
--no-score-adjudication) both engines reporting at least 1000 centipawns for the same side on
five consecutive moves each, and (unless --no-draw-adjudication) a draw when, from move 40 on,
both report scores within 10 centipawns of zero on eight consecutive moves each. A game that
reaches 600 plies is scored a draw.

--chess960 plays Chess960: UCI_Chess960 is set in both players and the referee, positions are
sent as "position fen", castling is the king taking its own rook (e1h1), and each pair of games
starts from one of the 960 setups (518 is the standard one). The setups come in an order
shuffled by --seed (default 1), so that a pair's start follows from the seed and the pair's
number alone and the first 960 pairs differ; with --book the book's lines are played instead.

    python3 tools/match.py --corvane build/corvane --opponent build/corvane --chess960 \
        --corvane-option UseNNUE=true --opponent-option UseNNUE=false \
        --games 500 --log 960.jsonl --pgn 960.pgn

Every finished game is appended to the log as one JSON line (players, opening, moves, result,
reason; "start", the FEN, for a game that does not start from the standard position), so an
interrupted match resumes where it stopped: games already in the log are not played again, and a
log whose games started elsewhere than this run's arguments would start them is refused. --pgn
appends each finished game to a PGN file (moves in SAN; SetUp and FEN tags for a game from a FEN,
and Variant "Chess960" with --chess960). --summary prints the table of a log without playing.

--share I/N plays only the pairs of games whose number modulo N is I: task I of a job array
(tools/slurm.py submit-match), whose logs together hold the whole match. A game is the same
whichever task plays it as long as the engines' moves do not depend on time: with --nodes they
do not, so the tasks' games are the games of one run.

The score is shown as wins, draws and losses; an Elo difference with its 95% interval only from
20 games on. --sprt ELO0 ELO1 stops the match once a sequential probability ratio
test decides between the two Elo differences (with --alpha and --beta, 0.05 each): the games are
counted in pairs of the same opening (pentanomial model: a pair scores 0, 1/2, 1, 3/2 or 2), and
the log-likelihood ratio is the normal approximation from the pairs' mean and variance. A bad
argument, or an engine that cannot start, ends the run with one line and exit status 1.
"""

import argparse
import json
import math
import os
import random
import sys
import threading
import time

import pgn
from uci import CHESS960_SETUPS, DRAW, START, Engine, EngineError, Referee, chess960_start, position_line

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
ELO_FROM_GAMES = 20
RETRIES = 3  # plays of a game that end in an engine failure before the match gives up
NODES_TIMEOUT = 60  # seconds a node-limited move may take before the engine counts as hung


class MatchError(Exception):
    """Ends the match with one line: a bad argument, a bad book, an engine that fails."""


def parse_options(pairs):
    options = []
    for pair in pairs:
        name, _, value = pair.partition("=")
        options.append((name.strip(), value.strip()))
    return options


def first_line(error):
    return str(error).split("\n")[0]


def start_engine(path, options, hash_mb):
    engine = Engine(path, timeout=60)
    try:
        return engine.handshake([("Threads", "1"), ("Hash", str(hash_mb))] + options)
    except EngineError:
        engine.kill()
        raise


def evaluation_of(engine, options):
    """Which evaluation a Corvane side plays with, from its UseNNUE default and the options given:
    no result depends on the default silently. None for an engine without that option."""
    default = next((l.split()[-1] for l in engine.history
                    if l.startswith("option name UseNNUE type check default ")), None)
    if default is None:
        return None
    given = next((v for n, v in reversed(options) if n.lower() == "usennue"), None)
    on = (default if given is None else given).lower().startswith("true")
    return f"{'network' if on else 'hand-tuned'} evaluation (UseNNUE {'true' if on else 'false'}" + \
        (", the default)" if given is None else ")")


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
              max_plies=600, start=START, nodes=None):
    """players[0] is White; the game begins from the FEN start with the opening's moves; with
    nodes, each move is a search of that many nodes and no clock runs. Returns
    (result "1-0"/"0-1"/"1/2-1/2", reason, moves)."""
    engines = [p.ready() for p in players]
    moves = opening.split()
    referee.new_game(start)
    black_first = start.split()[1] == "b"
    clocks = [base_ms, base_ms]
    big = [0, 0]  # consecutive moves on which each engine saw a huge score for White (sign)
    level = [0, 0]  # consecutive moves on which each engine saw a dead level score
    for i in range(len(moves) + 1):
        fen = referee.fen(moves[:i])
        if i and fen == referee.fen(moves[:i - 1]):
            raise MatchError(f"book line '{opening}': move {moves[i - 1]} is illegal")
    while True:
        fen, over = referee.judge(moves)
        if over:
            return over[0], over[1], moves
        if len(moves) >= max_plies:
            return DRAW, "ply cap", moves
        side = (len(moves) + black_first) % 2

        engine = engines[side]
        engine.send(position_line(start, moves))
        if nodes:
            lines = engine.go(f"nodes {nodes}", timeout=NODES_TIMEOUT)
        else:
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
            for number, line in enumerate(f, 1):
                if not line.strip():
                    continue
                try:
                    games.append(json.loads(line))
                except json.JSONDecodeError:
                    raise MatchError(f"{path}:{number}: not a game record of this tool") from None
    return games


def points(game, name):
    """name's score of one game: 1, 0.5 or 0."""
    if game["result"] == "1/2-1/2":
        return 0.5
    return 1.0 if game["result"] == ("1-0" if game["white"] == name else "0-1") else 0.0


def elo(score):
    score = min(max(score, 1e-3), 1 - 1e-3)
    return -400 * math.log10(1 / score - 1)


def expected_score(elo_difference):
    return 1 / (1 + 10 ** (-elo_difference / 400))


def summary(games, name):
    wins = sum(1 for g in games if points(g, name) == 1)
    losses = sum(1 for g in games if points(g, name) == 0)
    draws = len(games) - wins - losses
    n = len(games)
    if n == 0:
        return "no games"
    text = f"{n} games, {name} W {wins} D {draws} L {losses}"
    if n < ELO_FROM_GAMES:
        return text
    score = (wins + draws / 2) / n
    var = (wins * (1 - score) ** 2 + draws * (0.5 - score) ** 2 + losses * score ** 2) / n
    margin = 1.96 * math.sqrt(var / n)
    return (f"{text}, score {100 * score:.1f}%, "
            f"Elo {elo(score):+.0f} [{elo(score - margin):+.0f}, {elo(score + margin):+.0f}]")


def pentanomial(games, name):
    """How many pairs of games (the same opening, both colours) name scored 0, 1/2, 1, 3/2, 2."""
    scored = {g["index"]: points(g, name) for g in games}
    counts = [0] * 5
    for index, score in scored.items():
        if index % 2 == 0 and index + 1 in scored:
            counts[round(2 * (score + scored[index + 1]))] += 1
    return counts


def sprt_llr(counts, elo0, elo1):
    """The log-likelihood ratio of elo1 against elo0 for the pair counts: the normal
    approximation from the pairs' mean and variance. The variance counts one more pair, spread
    as two independent games without draws would score, so that a few identical pairs do not
    look certain."""
    pairs = sum(counts)
    if pairs == 0:
        return 0.0
    weights = [c + prior / 16 for c, prior in zip(counts, (1, 4, 6, 4, 1))]
    scores = [0, 0.25, 0.5, 0.75, 1]  # a pair's score per game
    mean = sum(c * s for c, s in zip(counts, scores)) / pairs
    var = sum(w * (s - mean) ** 2 for w, s in zip(weights, scores)) / (pairs + 1)
    s0, s1 = expected_score(elo0), expected_score(elo1)
    return pairs * (s1 - s0) * (2 * mean - s0 - s1) / (2 * var)


class Sprt:
    def __init__(self, elo0, elo1, alpha, beta):
        self.elo0, self.elo1 = elo0, elo1
        self.lower = math.log(beta / (1 - alpha))
        self.upper = math.log((1 - beta) / alpha)
        self.verdict = None
        self.decided_at = None  # the games the verdict came at

    def state(self, games, name):
        """(text, verdict) with verdict None while the test goes on. The first bound the ratio
        reaches is the verdict: the games still being played when it comes are recorded, but
        they neither take it back nor keep the match going."""
        counts = pentanomial(games, name)
        llr = sprt_llr(counts, self.elo0, self.elo1)
        if self.verdict is None:
            if llr >= self.upper:
                self.verdict = f"H1 accepted: Elo {self.elo1:+g} rather than {self.elo0:+g}"
            elif llr <= self.lower:
                self.verdict = f"H0 accepted: Elo {self.elo0:+g} rather than {self.elo1:+g}"
            if self.verdict:
                self.decided_at = len(games)
        text = (f"SPRT [{self.elo0:+g}, {self.elo1:+g}] LLR {llr:.2f} [{self.lower:.2f}, {self.upper:.2f}], "
                f"pairs {'-'.join(map(str, counts))}")
        verdict = self.verdict and f"{self.verdict} (at game {self.decided_at})"
        return text, verdict


def replay(sprt, games, name):
    """Feeds the test a log's games in their recorded order: a resumed log holds its verdict
    where the ratio first reached a bound, whatever the games after it gave."""
    for count in range(1, len(games) + 1):
        if sprt.state(games[:count], name)[1]:
            break


def final_report(games, name, sprt=None):
    """The closing lines of a match: the score, and the test's state and verdict."""
    lines = ["final: " + summary(games, name)]
    if sprt:
        state, verdict = sprt.state(games, name)
        lines.append(f"{state}: {verdict or 'no decision yet'}")
    return lines


def time_control(text):
    """'base+increment' in seconds as (base ms, increment ms)."""
    try:
        base, inc = (float(x) for x in text.split("+"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not base+increment in seconds, such as 10+0.1") from None
    if not (0 < base < 1e6 and 0 <= inc < 1e4):
        raise argparse.ArgumentTypeError(f"'{text}': the base must be above 0 and the increment not below 0")
    return int(base * 1000), int(inc * 1000)


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number above 0")
    return value


def probability(text):
    try:
        value = float(text)
    except ValueError:
        value = 0
    if not 0 < value < 0.5:
        raise argparse.ArgumentTypeError(f"'{text}' is not a probability between 0 and 0.5")
    return value


def split_opening(line):
    """(start FEN, UCI moves) of a book line: a FEN's six fields and the moves after them, or
    moves from the standard start."""
    words = line.split()
    if words and "/" in words[0]:
        return " ".join(words[:6]), " ".join(words[6:])
    return START, line


def read_book(path):
    try:
        with open(path) as f:
            openings = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    except (OSError, UnicodeDecodeError) as exc:
        raise MatchError(f"cannot read the book {path}: {getattr(exc, 'strerror', None) or exc}") from None
    if not openings:
        raise MatchError(f"the book {path} has no opening lines")
    return openings


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(1, f"{self.prog}: {message} (--help lists the arguments)\n")


def share(text):
    """'I/N': task I (0 to N-1) of N."""
    task, _, tasks = text.partition("/")
    try:
        task, tasks = int(task), int(tasks)
    except ValueError:
        task, tasks = -1, 0
    if not 0 <= task < tasks:
        raise argparse.ArgumentTypeError(f"'{text}' is not I/N with 0 <= I < N, such as 0/8")
    return task, tasks


def in_share(index, task_share):
    """Whether game index belongs to the task: pairs of games go round the tasks, so a pair
    (one opening, both colours) stays whole."""
    task, tasks = task_share or (0, 1)
    return (index // 2) % tasks == task


def arguments(argv=None):
    parser = Parser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corvane", required=True, help="the Corvane program (also the referee)")
    parser.add_argument("--opponent", required=True)
    parser.add_argument("--corvane-option", action="append", default=[], help="Name=value")
    parser.add_argument("--opponent-option", action="append", default=[], help="Name=value")
    parser.add_argument("--games", type=positive, default=52)
    parser.add_argument("--concurrency", type=positive, default=4)
    parser.add_argument("--tc", type=time_control, default="10+0.1", help="base seconds + increment seconds")
    parser.add_argument("--nodes", type=positive,
                        help="each move a search of this many nodes, no clock (instead of --tc)")
    parser.add_argument("--hash", type=positive, default=16)
    parser.add_argument("--no-score-adjudication", action="store_true")
    parser.add_argument("--no-draw-adjudication", action="store_true")
    parser.add_argument("--book", help="openings, one a line: UCI moves, or a FEN and UCI moves "
                                       "(default: the built-in list, or the 960 setups with --chess960)")
    parser.add_argument("--chess960", action="store_true",
                        help="Chess960: UCI_Chess960 on, each pair of games from a Chess960 setup")
    parser.add_argument("--seed", type=int, help="the order of the Chess960 setups (default 1)")
    parser.add_argument("--log", required=True, help="JSON lines, one per game; resumed when present")
    parser.add_argument("--pgn", help="append each finished game to this PGN file")
    parser.add_argument("--sprt", nargs=2, type=float, metavar=("ELO0", "ELO1"),
                        help="stop when a sequential test decides between these Elo differences")
    parser.add_argument("--alpha", type=probability, default=0.05, help="the SPRT's false positive rate")
    parser.add_argument("--beta", type=probability, default=0.05, help="the SPRT's false negative rate")
    parser.add_argument("--summary", action="store_true", help="print the log's table and exit")
    parser.add_argument("--share", type=share, metavar="I/N",
                        help="play only the pairs of games whose number modulo N is I (a task of an array)")
    args = parser.parse_args(argv)
    if args.sprt and args.sprt[0] >= args.sprt[1]:
        parser.error(f"--sprt {args.sprt[0]:g} {args.sprt[1]:g}: ELO0 must be below ELO1")
    if args.share and args.sprt:
        parser.error("--sprt needs every game: a task of an array (--share) plays its share, and "
                     "tools/slurm.py collect tests them together")
    if args.seed is not None and not (args.chess960 and not args.book):
        parser.error("--seed orders the Chess960 setups: it needs --chess960 and no --book")
    for option in args.corvane_option + args.opponent_option:
        if "=" not in option or not option.partition("=")[0].strip():
            parser.error(f"option '{option}' is not Name=value")
    return args


def check_openings(path, options, openings):
    """Refuses a book line whose FEN the engine does not take or whose moves are not legal."""
    referee = Referee(start_engine(path, options, 16))
    try:
        for line in openings:
            referee.start, opening = split_opening(line)
            referee.engine.send(position_line(referee.start, []))
            refused = [l for l in referee.engine.sync() if l.startswith("info string invalid FEN")]
            if refused:
                raise MatchError(f"book line '{line}': {refused[0][len('info string '):]}")
            moves = opening.split()
            fens = [referee.fen(moves[:i]) for i in range(len(moves) + 1)]
            for i in range(1, len(fens)):
                if fens[i] == fens[i - 1]:
                    raise MatchError(f"book line '{line}': move {moves[i - 1]} is illegal")
    finally:
        referee.engine.kill()


def run(args):
    name = "Corvane"
    done = read_log(args.log)
    if args.summary:
        print(summary(done, name))
        return
    base, inc = args.tc
    tc = f"nodes {args.nodes}" if args.nodes else f"{base / 1000:g}+{inc / 1000:g}"
    chess960 = [("UCI_Chess960", "true")] if args.chess960 else []
    corvane_options = chess960 + parse_options(args.corvane_option)
    opponent_options = chess960 + parse_options(args.opponent_option)
    if args.book:
        openings = read_book(args.book)
    elif args.chess960:
        setups = list(range(CHESS960_SETUPS))
        random.Random(1 if args.seed is None else args.seed).shuffle(setups)
        openings = [chess960_start(setup) for setup in setups]
    else:
        openings = OPENINGS

    def opening_of(index):
        """(start FEN, moves) of game index: a pair of games shares its opening."""
        return split_opening(openings[(index // 2) % len(openings)])

    for game in done:
        start = opening_of(game["index"])[0]
        if game.get("start", START) != start:
            raise MatchError(f"{args.log}: game {game['index']} started from {game.get('start', START)}, "
                             f"these arguments start it from {start} (resume with the same --book, "
                             f"--chess960 and --seed)")
    evaluations = []
    for label, path, options in (("Corvane", args.corvane, corvane_options),
                                 ("opponent", args.opponent, opponent_options)):
        try:
            engine = start_engine(path, options, args.hash)
            evaluation = evaluation_of(engine, options)
            engine.quit(10)
            if evaluation:
                evaluations.append(f"{label}: {evaluation}")
        except EngineError as exc:
            raise MatchError(f"the {label} program {path} does not start as a UCI engine: "
                             f"{first_line(exc)}") from None
    check_openings(args.corvane, chess960, openings[:(args.games + 1) // 2])
    if evaluations:
        print("\n".join(evaluations), flush=True)
    sprt = Sprt(args.sprt[0], args.sprt[1], args.alpha, args.beta) if args.sprt else None

    played = {g["index"] for g in done}
    todo = [i for i in range(args.games) if i not in played and in_share(i, args.share)]
    lock = threading.Lock()
    failed = {}  # index -> plays that ended in an engine failure
    fatal = []
    if sprt:
        replay(sprt, done, name)
    os.makedirs(os.path.dirname(os.path.abspath(args.log)), exist_ok=True)

    def record_game(index, order, start, opening, result, reason, moves, began, referee):
        record = {"index": index, "white": order[0].name, "black": order[1].name,
                  **({"start": start} if start != START else {}),
                  "opening": opening, "result": result, "reason": reason,
                  "plies": len(moves), "seconds": round(time.monotonic() - began),
                  "corvane_options": args.corvane_option, "opponent_options": args.opponent_option,
                  "tc": tc, "load": round(os.getloadavg()[0], 1),
                  "moves": " ".join(moves)}
        text = None
        if args.pgn:
            tags = {"Event": "Corvane match", "Round": index + 1, "White": order[0].name,
                    "Black": order[1].name, "TimeControl": "-" if args.nodes else tc,
                    "PlyCount": len(moves)}
            if args.chess960:
                tags["Variant"] = "Chess960"
            if start != START:
                tags.update({"SetUp": "1", "FEN": start})
            text = pgn.game(tags, pgn.san_moves(referee, moves), result, reason)
        with lock:
            with open(args.log, "a") as f:
                f.write(json.dumps(record) + "\n")
            if text:
                with open(args.pgn, "a") as f:
                    f.write(text)
            done.append(record)
            line = f"game {index}: {order[0].name}-{order[1].name} {result} ({reason}, " \
                   f"{len(moves)} plies, {record['seconds']}s) | {summary(done, name)}"
            if sprt:
                state, _ = sprt.state(done, name)
                line += " | " + state
            print(line, flush=True)

    def play(players, referee):
        while True:
            with lock:
                if not todo or (sprt and sprt.verdict) or fatal:
                    return
                index = todo.pop(0)
            start, opening = opening_of(index)
            order = [players["Corvane"], players["Opponent"]]
            if index % 2:
                order.reverse()
            began = time.monotonic()
            try:
                result, reason, moves = play_game(order, referee, opening, base, inc,
                                                  not args.no_score_adjudication,
                                                  not args.no_draw_adjudication, start=start,
                                                  nodes=args.nodes)
            except EngineError as exc:
                for p in players.values():
                    p.restart()
                with lock:
                    failed[index] = failed.get(index, 0) + 1
                    if failed[index] >= RETRIES:
                        fatal.append(f"game {index} ended in an engine failure {RETRIES} times, the last: "
                                     f"{first_line(exc)}")
                        return
                    print(f"game {index}: engine failure, replayed later\n{exc}", flush=True)
                    todo.append(index)
                continue
            record_game(index, order, start, opening, result, reason, moves, began, referee)

    def worker():
        players = {"Corvane": Player(name, args.corvane, corvane_options, args.hash),
                   "Opponent": Player("Opponent", args.opponent, opponent_options, args.hash)}
        referee = None
        try:
            referee = Referee(start_engine(args.corvane, chess960, 16))
            play(players, referee)
        except (EngineError, MatchError, OSError) as exc:
            with lock:
                fatal.append(first_line(exc))
        finally:
            for p in players.values():
                p.quit()
            if referee:
                referee.engine.kill()

    workers = [threading.Thread(target=worker, daemon=True) for _ in range(max(1, min(args.concurrency, os.cpu_count() or 1)))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if fatal:
        raise MatchError(fatal[0])
    print("\n".join(final_report(done, name, sprt)))


def main():
    args = arguments()
    try:
        run(args)
    except MatchError as exc:
        sys.exit(f"match.py: {exc}")
    except OSError as exc:
        sys.exit(f"match.py: {exc.filename}: {exc.strerror}")
    except KeyboardInterrupt:
        sys.exit("match.py: interrupted; the games played so far are in the log")


if __name__ == "__main__":
    main()
