"""tools/match.py as a tester uses it, with two instances of a program at a short time control:
the moves of its PGN in SAN, the score shown without an Elo until enough games, the SPRT stop,
games from a book of FENs and from Chess960 setups, and one clear line with exit status 1 for an
argument it cannot use or an engine that cannot start. The book's lines end in a mate in one, so
that games take a fraction of a second; the Chess960 games are played at a bullet pace.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

from engine import START, Engine, Referee, engines_from_argv, run_cases

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import match  # noqa: E402
import pgn  # noqa: E402
from uci import chess960_start  # noqa: E402

FOOLS_MATE = "f2f3 e7e5 g2g4"  # Black mates with Qh4#, whichever program plays Black

# (FEN, move, SAN): each rule of the notation once.
SAN_CASES = [
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", "Nf3"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", "e4"),
    ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"),
    ("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"),
    ("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"),
    ("3r2k1/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7d8q", "exd8=Q+"),
    ("6k1/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7e8n", "e8=N"),
    ("4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "b1d2", "Nbd2"),
    ("4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "a1a3", "R1a3"),
    ("4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "a1b2", "Qa1b2"),
    ("4r1k1/8/8/8/8/8/2N1N3/4K3 w - - 0 1", "c2d4", "Nd4"),  # the e2 knight is pinned
    ("4k3/8/8/8/8/8/3q4/4K3 w - - 0 1", "e1d2", "Kxd2"),
    ("4k3/8/8/8/8/n7/8/4K3 b - - 0 1", "a3c2", "Nc2+"),
    ("7k/8/6K1/8/8/8/8/R7 w - - 0 1", "a1a8", "Ra8#"),
]

# The same with UCI_Chess960 on: castling is the king taking its own rook, also where the king
# does not move; the king taking a rook of the other side is no castling.
CHESS960_SAN_CASES = [
    ("rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", "b1h1", "O-O"),
    ("rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", "b1a1", "O-O-O"),
    ("6kr/8/8/8/8/8/8/6KR b Hh - 0 1", "g8h8", "O-O"),
    ("5k2/8/8/8/8/8/8/4K2R w H - 0 1", "e1h1", "O-O+"),
    ("4k3/8/8/8/8/8/8/3rK2R w H - 0 1", "e1d1", "Kxd1"),
]

# Setups by their usual numbers, as the engine's own numbering gives them.
CHESS960_SETUPS = [
    (0, "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1"),
    (518, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"),
    (959, "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1"),
]

# The referee's rules: (start FEN, moves, the verdict at the last position), the game going on
# before it. The mate on the hundredth half-move is a mate, not a fifty-move draw.
RULE_CASES = [
    (START, "", None),
    (START, "f2f3 e7e5 g2g4 d8h4", ("0-1", "checkmate")),
    ("7k/8/6K1/8/8/8/8/R7 w - - 99 80", "a1a8", ("1-0", "checkmate")),
    ("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "", ("1/2-1/2", "stalemate")),
    (START, "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", ("1/2-1/2", "repetition")),
    ("4k3/8/8/8/8/8/8/R3K3 w - - 99 80", "a1a2", ("1/2-1/2", "fifty moves")),
    ("4k3/8/8/8/8/8/8/3NK3 w - - 0 1", "", ("1/2-1/2", "insufficient material")),
    ("4k3/8/8/8/8/8/8/3BK3 b - - 0 1", "", ("1/2-1/2", "insufficient material")),
    ("4k3/8/8/8/8/8/8/2NNK3 w - - 0 1", "", None),
]

# Which castling text the referee takes in each mode: (UCI_Chess960, move, legal).
CASTLING = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
CASTLING_TEXTS = [(True, "e1h1", True), (True, "e1g1", False), (False, "e1g1", True), (False, "e1h1", False)]


def run_match(path, folder, *args, book=FOOLS_MATE, tc="5+0.1"):
    """match.py on the book, or on the Chess960 setups with book None."""
    with open(os.path.join(folder, "book.txt"), "w") as f:
        f.write((book or "") + "\n")
    command = [sys.executable, os.path.join(TOOLS, "match.py"), "--corvane", path, "--opponent", path,
               "--tc", tc, "--concurrency", "2", "--log", os.path.join(folder, "log.jsonl"), *args]
    if book is not None:
        command += ["--book", os.path.join(folder, "book.txt")]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def check(result, want_status=0):
    if result.returncode != want_status or "Traceback" in result.stderr:
        raise AssertionError(f"status {result.returncode} (expected {want_status})\n"
                             f"stdout:\n{result.stdout[-2000:]}\nstderr:\n{result.stderr[-2000:]}")
    return result.stdout.splitlines()


def chess960_referee(path, on):
    return Referee(Engine(path).handshake([("UCI_Chess960", "true" if on else "false")]))


def test_san(path):
    wrong = []
    for chess960, cases in ((False, SAN_CASES), (True, CHESS960_SAN_CASES)):
        referee = chess960_referee(path, chess960)
        try:
            for fen, move, want in cases:
                referee.start = fen
                legal = referee.legal_moves([])
                if move not in legal:
                    raise AssertionError(f"{move} is not legal in {fen}: the case is wrong")
                after = referee.fen([move])
                got = pgn.san(referee.fen([]), legal, move, after, referee.moves_left([move]))
                if got != want:
                    wrong.append(f"{fen} {move}: {got}, expected {want}")
        finally:
            referee.engine.kill()
    if wrong:
        raise AssertionError("\n".join(wrong))


def test_rules(path):
    wrong = []
    referee = Referee(path)
    try:
        for start, moves, want in RULE_CASES:
            moves = moves.split()
            referee.new_game(start)
            got = [referee.judge(moves[:i])[1] for i in range(len(moves) + 1)]
            if got != [None] * len(moves) + [want]:
                wrong.append(f"{start} {' '.join(moves)}: {got}, expected {want} at the end only")
    finally:
        referee.engine.kill()
    if wrong:
        raise AssertionError("\n".join(wrong))


def pgn_games(path):
    """[(tags, movetext)] of a PGN file."""
    with open(path) as f:
        text = f.read()
    parts = text.strip().split("\n\n")
    if len(parts) % 2:
        raise AssertionError(f"a PGN game without tags or moves:\n{text[-1000:]}")
    return [(dict(re.findall(r'^\[(\w+) "(.*)"\]$', head, re.M)), moves)
            for head, moves in zip(parts[::2], parts[1::2])]


def test_pgn_and_score(path):
    with tempfile.TemporaryDirectory() as folder:
        games = match.ELO_FROM_GAMES
        lines = check(run_match(path, folder, "--games", str(games), "--pgn", os.path.join(folder, "out.pgn")))
        reports = [l for l in lines if l.startswith("game ")]
        if len(reports) != games:
            raise AssertionError(f"{len(reports)} game lines for {games} games:\n" + "\n".join(lines))
        early = [l for l in reports if int(l.split("|")[1].split()[0]) < games and re.search("elo|%", l, re.I)]
        if early or not re.search(r"W \d+ D \d+ L \d+", reports[0]):
            raise AssertionError(f"an Elo before {games} games, or no W/D/L:\n" + "\n".join(early or reports[:1]))
        if not re.search(r"Elo [+-]\d+ \[[+-]\d+, [+-]\d+\]", lines[-1]):
            raise AssertionError(f"no Elo with its interval after {games} games: {lines[-1]}")
        played = pgn_games(os.path.join(folder, "out.pgn"))
        if len(played) != games:
            raise AssertionError(f"{len(played)} PGN games for {games}")
        rounds = set()
        for tags, moves in played:
            if list(tags)[:7] != ["Event", "Site", "Date", "Round", "White", "Black", "Result"]:
                raise AssertionError(f"tags out of order or missing: {tags}")
            if tags["Result"] != "0-1" or moves != "1. f3 e5 2. g4 Qh4# {checkmate} 0-1" or "FEN" in tags:
                raise AssertionError(f"wrong game: {tags}\n\n{moves}")
            if not re.fullmatch(r"\d{4}\.\d\d\.\d\d", tags["Date"]) or {tags["White"], tags["Black"]} != {
                    "Corvane", "Opponent"}:
                raise AssertionError(f"wrong tags: {tags}")
            rounds.add(int(tags["Round"]))
        if rounds != set(range(1, games + 1)):
            raise AssertionError(f"rounds {sorted(rounds)}")


# (book line, arguments, the PGN's Variant tag, its movetext): the fool's mate with Black to move,
# numbered from the FEN's move and Black's win whichever program has Black; and a position whose
# only mate in one is castling, which both players and the referee must speak as e1h1 in Chess960.
FEN_BOOKS = [
    ("rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", [], None, "2... Qh4# {checkmate} 0-1"),
    ("8/8/7N/8/8/3P1k2/7P/2NNK2R w K - 0 1", ["--chess960"], "Chess960", "1. O-O# {checkmate} 1-0"),
]


def test_fen_book(path):
    for fen, args, variant, want in FEN_BOOKS:
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out.pgn")
            check(run_match(path, folder, "--games", "2", "--pgn", out, *args, book=fen))
            for tags, moves in pgn_games(out):
                if (tags.get("SetUp"), tags.get("FEN"), tags.get("Variant"), moves) != ("1", fen, variant, want):
                    raise AssertionError(f"wrong game from {fen} {args}: {tags}\n\n{moves}")


def test_chess960(path):
    # The setups by number, and each read back by the engine as written.
    referee = chess960_referee(path, True)
    try:
        wrong = [f"{i}: {chess960_start(i)}" for i, fen in CHESS960_SETUPS if chess960_start(i) != fen]
        for index in range(match.CHESS960_SETUPS):
            referee.start = chess960_start(index)
            if referee.fen([]) != referee.start:
                wrong.append(f"setup {index} {referee.start} reads back as {referee.fen([])}")
        if wrong:
            raise AssertionError("\n".join(wrong[:5]))
    finally:
        referee.engine.kill()
    # A castling move is legal, in the notation of the mode, when it changes the referee's FEN.
    for chess960, move, legal in CASTLING_TEXTS:
        referee = chess960_referee(path, chess960)
        try:
            referee.start = CASTLING
            after = referee.fen([move])
            if (after != referee.fen([])) != legal or legal and not after.startswith("r3k2r/8/8/8/8/8/8/R4RK1 b"):
                raise AssertionError(f"UCI_Chess960 {chess960}: {move} gives {after}")
        finally:
            referee.engine.kill()

    # Two pairs of bullet games, the second pair played by a resumed run: each pair from one
    # setup with both colours, its moves legal from there, the PGN with the Chess960 tags.
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.pgn")
        for games in ("2", "4"):
            check(run_match(path, folder, "--chess960", "--games", games, "--pgn", out,
                            "--opponent-option", "UseNNUE=false", book=None, tc="0.5+0.05"))
        with open(os.path.join(folder, "log.jsonl")) as f:
            log = f.read()
        records = sorted((json.loads(line) for line in log.splitlines()), key=lambda r: r["index"])
        starts = [r.get("start") for r in records]
        setups = {chess960_start(i) for i in range(match.CHESS960_SETUPS)}
        if len(starts) != 4 or starts[0] != starts[1] or starts[2] != starts[3] or starts[1] == starts[2] \
                or not set(starts) <= setups:
            raise AssertionError(f"starts of the games: {starts}")
        referee = chess960_referee(path, True)
        try:
            for record in records:
                referee.start, moves = record["start"], record["moves"].split()
                fens = [referee.fen(moves[:i]) for i in range(len(moves) + 1)]
                if any(a == b for a, b in zip(fens, fens[1:])):
                    raise AssertionError(f"game {record['index']} is not legal from {record['start']}")
        finally:
            referee.engine.kill()
        played = {int(tags["Round"]) - 1: (tags, moves) for tags, moves in pgn_games(out)}
        for record in records:
            tags, moves = played[record["index"]]
            if (tags.get("Variant"), tags.get("SetUp"), tags.get("FEN")) != ("Chess960", "1", record["start"]) \
                    or not moves.startswith("1. ") or int(tags["PlyCount"]) != record["plies"]:
                raise AssertionError(f"wrong tags or moves: {tags}\n\n{moves}")
        # Another seed would start these games elsewhere: that run is refused, the log kept.
        result = run_match(path, folder, "--chess960", "--seed", "2", "--games", "6", book=None)
        with open(os.path.join(folder, "log.jsonl")) as f:
            kept = f.read() == log
        if result.returncode != 1 or "--seed" not in result.stderr or len(result.stderr.splitlines()) != 1 \
                or not kept:
            raise AssertionError(f"--seed 2 on a seed-1 log: status {result.returncode}, {result.stderr!r}")


def test_sprt_stops(path):
    # Two copies of one program are far from 200 Elo apart: H0 after a few pairs.
    with tempfile.TemporaryDirectory() as folder:
        lines = check(run_match(path, folder, "--games", "200", "--sprt", "200", "400"))
        with open(os.path.join(folder, "log.jsonl")) as f:
            played = sum(1 for _ in f)
        if "H0 accepted" not in lines[-1] or played > 20:
            raise AssertionError(f"{played} games:\n" + "\n".join(lines[-3:]))
    # The same pairs seen from the other side give the opposite ratio, and a level score none.
    counts = [3, 10, 25, 14, 6]
    if abs(match.sprt_llr(counts, -5, 5) + match.sprt_llr(counts[::-1], -5, 5)) > 1e-9 \
            or match.sprt_llr([2, 5, 9, 5, 2], -5, 5) != 0 or match.sprt_llr(counts, 0, 5) <= 0:
        raise AssertionError("the log-likelihood ratio is not symmetric")
    # Once a bound is reached the verdict stays, whatever the games still in play give: a
    # verdict taken back would leave the match running on the workers not yet stopped.
    def pair(index, result):
        return [{"index": index, "white": "Corvane", "black": "Opponent", "result": result},
                {"index": index + 1, "white": "Opponent", "black": "Corvane", "result": result[::-1]}]
    test = match.Sprt(0, 10, 0.05, 0.05)
    games = [g for i in range(0, 40, 2) for g in pair(i, "1-0")]
    _, first = test.state(games, "Corvane")
    games += [g for i in range(40, 120, 2) for g in pair(i, "0-1")]
    text, later = test.state(games, "Corvane")
    if not first or not first.startswith("H1 accepted") or later != first or "LLR -" not in text:
        raise AssertionError(f"{first!r}, then {later!r} ({text})")
    # So does a resumed log's, found in the order its games were recorded: no game is played.
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "log.jsonl"), "w") as f:
            f.writelines(json.dumps(g) + "\n" for g in games)
        lines = check(run_match(path, folder, "--games", "200", "--sprt", "0", "10"))
        with open(os.path.join(folder, "log.jsonl")) as f:
            played = sum(1 for _ in f)
        at = re.search(r"H1 accepted.*\(at game (\d+)\)", lines[-1])
        if played != len(games) or not at or int(at.group(1)) > 40:
            raise AssertionError(f"{played} games after resuming:\n" + "\n".join(lines[-3:]))


def test_nodes(path):
    # A clock of 1 ms would lose every game on move one: with --nodes no clock runs.
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.pgn")
        check(run_match(path, folder, "--games", "2", "--nodes", "300", "--pgn", out, book="e2e4 e7e5",
                        tc="0.001+0"))
        with open(os.path.join(folder, "log.jsonl")) as f:
            games = [json.loads(line) for line in f]
        wrong = [g for g in games if g["tc"] != "nodes 300" or "time" in g["reason"] or g["plies"] < 10]
        tags = [t["TimeControl"] for t, _ in pgn_games(out)]
        if len(games) != 2 or wrong or tags != ["-", "-"]:
            raise AssertionError(f"node-limited games: {games}\nPGN TimeControl {tags}")


def test_bad_arguments(path):
    cases = [
        (["--opponent", "/nonexistent/engine"], "does not start"),
        (["--opponent", "{folder}/exits"], "does not start"),
        (["--opponent", "{folder}/book.txt"], "does not start"),
        (["--tc", "10x"], "--tc"),
        (["--tc", "0+1"], "--tc"),
        (["--games", "-3"], "--games"),
        (["--nodes", "0"], "--nodes"),
        (["--sprt", "5", "0"], "--sprt"),
        (["--alpha", "1"], "--alpha"),
        (["--corvane-option", "Hash"], "Name=value"),
        (["--seed", "2"], "--chess960"),
        (["--share", "3/3"], "--share"),
        (["--share", "0/2", "--sprt", "0", "5"], "--sprt"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "exits"), "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(os.path.join(folder, "exits"), 0o755)
        for args, words in cases:
            result = run_match(path, folder, "--games", "2", *[a.format(folder=folder) for a in args])
            lines = result.stderr.splitlines()
            if result.returncode != 1 or len(lines) != 1 or words not in lines[0] or result.stdout:
                raise AssertionError(f"{args}: status {result.returncode}, stderr {result.stderr!r}")
        for book, words in (("", "no opening lines"), ("e2e4 e7e5 e1e3", "e1e3 is illegal"),
                            ("4k3/8/8/8/8/8/8/4K3 w - - 0 1 e1e3", "e1e3 is illegal"),
                            ("8/8/8/8/8/8/8/8 w - - 0 1", "invalid FEN")):
            result = run_match(path, folder, "--games", "2", book=book)
            if result.returncode != 1 or words not in result.stderr or len(result.stderr.splitlines()) != 1:
                raise AssertionError(f"book {book!r}: status {result.returncode}, stderr {result.stderr!r}")
        if os.path.exists(os.path.join(folder, "log.jsonl")):
            raise AssertionError("a refused match wrote a log")


if __name__ == "__main__":
    run_cases([test_san, test_rules, test_pgn_and_score, test_fen_book, test_chess960, test_sprt_stops, test_nodes,
               test_bad_arguments],
              engines_from_argv())
