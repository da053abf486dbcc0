"""tools/match.py as a tester uses it, with two instances of a program at a short time control:
the moves of its PGN in SAN, the score shown without an Elo until enough games, the SPRT stop,
and one clear line with exit status 1 for an argument it cannot use or an engine that cannot
start. The book's lines end in a mate in one, so that games take a fraction of a second.
"""

import os
import re
import subprocess
import sys
import tempfile

from engine import Engine, Referee, engines_from_argv, run_cases

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import match  # noqa: E402
import pgn  # noqa: E402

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


def run_match(path, folder, *args, book=FOOLS_MATE):
    with open(os.path.join(folder, "book.txt"), "w") as f:
        f.write(book + "\n")
    command = [sys.executable, os.path.join(TOOLS, "match.py"), "--corvane", path, "--opponent", path,
               "--tc", "5+0.1", "--concurrency", "2", "--book", os.path.join(folder, "book.txt"),
               "--log", os.path.join(folder, "log.jsonl"), *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def check(result, want_status=0):
    if result.returncode != want_status or "Traceback" in result.stderr:
        raise AssertionError(f"status {result.returncode} (expected {want_status})\n"
                             f"stdout:\n{result.stdout[-2000:]}\nstderr:\n{result.stderr[-2000:]}")
    return result.stdout.splitlines()


def test_san(path):
    referee = Referee(Engine(path))
    try:
        wrong = []
        for fen, move, want in SAN_CASES:
            referee.start = fen
            legal = referee.legal_moves([])
            if move not in legal:
                raise AssertionError(f"{move} is not legal in {fen}: the case is wrong")
            after = referee.fen([move])
            got = pgn.san(referee.fen([]), legal, move, after, referee.moves_left([move]))
            if got != want:
                wrong.append(f"{fen} {move}: {got}, expected {want}")
        if wrong:
            raise AssertionError("\n".join(wrong))
    finally:
        referee.engine.kill()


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
        with open(os.path.join(folder, "out.pgn")) as f:
            text = f.read()
        played = text.strip().split("\n\n")
        if len(played) != 2 * games:
            raise AssertionError(f"{len(played) // 2} PGN games for {games}:\n{text[:1000]}")
        rounds = set()
        for head, moves in zip(played[::2], played[1::2]):
            tags = dict(re.findall(r'^\[(\w+) "(.*)"\]$', head, re.M))
            if list(tags)[:7] != ["Event", "Site", "Date", "Round", "White", "Black", "Result"]:
                raise AssertionError(f"tags out of order or missing:\n{head}")
            if tags["Result"] != "0-1" or moves != "1. f3 e5 2. g4 Qh4# {checkmate} 0-1":
                raise AssertionError(f"wrong game:\n{head}\n\n{moves}")
            if not re.fullmatch(r"\d{4}\.\d\d\.\d\d", tags["Date"]) or {tags["White"], tags["Black"]} != {
                    "Corvane", "Opponent"}:
                raise AssertionError(f"wrong tags:\n{head}")
            rounds.add(int(tags["Round"]))
        if rounds != set(range(1, games + 1)):
            raise AssertionError(f"rounds {sorted(rounds)}")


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


def test_bad_arguments(path):
    cases = [
        (["--opponent", "/nonexistent/engine"], "does not start"),
        (["--opponent", "{folder}/exits"], "does not start"),
        (["--opponent", "{folder}/book.txt"], "does not start"),
        (["--tc", "10x"], "--tc"),
        (["--tc", "0+1"], "--tc"),
        (["--games", "-3"], "--games"),
        (["--sprt", "5", "0"], "--sprt"),
        (["--alpha", "1"], "--alpha"),
        (["--corvane-option", "Hash"], "Name=value"),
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
        for book, words in (("", "no opening lines"), ("e2e4 e7e5 e1e3", "e1e3 is illegal")):
            result = run_match(path, folder, "--games", "2", book=book)
            if result.returncode != 1 or words not in result.stderr or len(result.stderr.splitlines()) != 1:
                raise AssertionError(f"book {book!r}: status {result.returncode}, stderr {result.stderr!r}")
        if os.path.exists(os.path.join(folder, "log.jsonl")):
            raise AssertionError("a refused match wrote a log")


if __name__ == "__main__":
    run_cases([test_san, test_pgn_and_score, test_sprt_stops, test_bad_arguments], engines_from_argv())
