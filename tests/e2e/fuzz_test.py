"""Random input over pipes: mixes of valid and mangled commands (positions, FENs with random
edits, move lists with illegal and truncated moves, options with absurd values, go lines with
random keywords, stop/ponderhit/isready at random moments, long lines, binary garbage) and damaged
copies of tablebase files. After every batch the engine must answer isready, every bestmove must
be legal in the position it was asked about (a second instance referees with "position ... moves"
and "print"), nothing may appear on standard error but the expected tablebase and FEN messages,
and quit or end of input, even during a search, must end the program with status 0.

A fixed seed and a budget of a few seconds per program in ctest; for long runs:

    CORVANE_FUZZ_SECONDS=600 CORVANE_FUZZ_SEED=7 python3 tests/e2e/fuzz_test.py build/corvane

A failure prints the seed, the batch and the commands sent, and writes the whole transcript to a
file so that it can be replayed by piping it into the program.
"""

import os
import random
import re
import shutil
import tempfile
import time

from engine import (CHESS960_SETUPS, USE_NNUE, Engine, EngineError, Tally, chess960_start, engines_from_argv,
                    shared_dir)

SECONDS = float(os.environ.get("CORVANE_FUZZ_SECONDS", "4"))
SEED = int(os.environ.get("CORVANE_FUZZ_SEED", "20261222"))

FEN_LINE = re.compile(r"^[1-8pnbrqkPNBRQK]+(/[1-8pnbrqkPNBRQK]+){7} [wb] \S+ \S+ \d+ \d+$")
BESTMOVE = re.compile(r"^bestmove (\S+) (ponder (\S+))?$")
STDERR_EXPECTED = ("Corrupted table.", "evalbook:")

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
FENS = [
    START,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",        # 218 moves
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",  # en passant
    "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",
    "8/8/8/8/k2Pp2Q/8/8/3K4 b - d3 0 1",                              # en passant exposes the king
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",                                 # stalemate
    "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",                                 # checkmate
    "4k3/8/8/8/8/5n2/8/r3K2r w - - 0 1",                              # triple check
    "4k3/4r3/8/8/8/8/3n4/4K3 w - - 0 1",                              # double check
    "8/P6k/8/8/8/8/6Kp/8 w - - 0 1",                                  # promotions
    "8/8/8/8/8/2k5/8/K6R w - - 0 1",                                  # table positions
    "8/8/4k3/8/8/3KP3/8/8 w - - 0 1",
    "8/8/8/8/8/1k6/8/KQ6 b - - 0 1",
    "8/8/8/3k4/8/8/2NK4/1B6 w - - 0 1",
    "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
    "r3k2r/8/8/8/8/8/8/4K3 b kq - 99 80",
    "4k3/8/8/8/8/8/8/4K2R w K - 150 200",                              # past the fifty moves
    "rn2k1r1/ppp1pp1p/3p2p1/5bn1/P7/2N2B2/1PPPPP2/2BNK1RR w Gkq - 4 11",  # Chess960
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "nrbqkbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBQKBRN w GBgb - 0 1",
    "2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1",
]
SIMPLE_MOVES = ["e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "d2d4", "d7d5", "c2c4", "e7e6",
                "e1g1", "e8g8", "e1h1", "e8h8", "e1c1", "e1a1", "a7a8q", "a7a8n", "h2h1q", "b7b8r",
                "d5e6", "e5f6", "f7f8", "0000", "a1a1", "e2e5", "e2", "e2e4e", "e2e4qq", "@@@@",
                "g7g8Q", "h7h8k", "e4d3"]
OPTION_NAMES = ["Hash", "Threads", "MultiPV", "ContemptDrawPenalty", "ContemptComplexity",
                "MoveOverhead", "SyzygyProbeDepth", "Ponder", "AnalysisMode", "UCI_Chess960",
                "SyzygyPath", "hash", "NoSuchOption", "", "Clear Hash", "clear hash", "UCI_ShowWDL",
                "UCI_AnalyseMode", "uci_chess960", "UseNNUE"]
GO_WORDS = ["wtime", "btime", "winc", "binc", "movestogo", "movetime", "depth", "infinite",
            "ponder", "searchmoves", "nodes", "mate", "go", ""]
# go keywords that take the next token as their value.
VALUE_WORDS = ("wtime", "btime", "winc", "binc", "movestogo", "movetime", "depth", "nodes", "mate")
NUMBERS = ["0", "1", "-1", "5", "30", "100", "1000", "-100000", "2147483647", "2147483648",
           "-2147483649", "99999999999999999999", "abc", "", "1e9", "0x10", "+7", "3.5", "00012"]
FEN_ALPHABET = "pnbrqkPNBRQK12345678/ wb-KQkqABCDEFGHabcdefgh0123456789"


def random_square(rng):
    return "abcdefgh"[rng.randrange(8)] + "12345678"[rng.randrange(8)]


class Generator:
    """Random command lines; keeps the legal games it has seen to build longer move lists."""

    def __init__(self, rng, syzygy, damaged):
        self.rng = rng
        self.syzygy = syzygy    # the real tables, or None
        self.damaged = damaged  # the folder of damaged copies, or None
        self.games = [[]]  # move lists from the start position known to be legal

    def learn(self, moves):
        if len(self.games) > 200:
            self.games.pop(self.rng.randrange(len(self.games)))
        self.games.append(moves)

    def fen(self):
        r = self.rng
        choice = r.random()
        if choice < 0.15:
            return chess960_start(r.randrange(CHESS960_SETUPS))
        fen = r.choice(FENS)
        if choice < 0.55:
            return fen
        return self.mutate(fen)

    def mutate(self, text):
        r = self.rng
        chars = list(text)
        for _ in range(r.randint(1, 4)):
            kind = r.randrange(6)
            at = r.randrange(len(chars) + 1)
            if kind == 0 and chars:
                del chars[min(at, len(chars) - 1)]
            elif kind == 1:
                chars.insert(at, r.choice(FEN_ALPHABET))
            elif kind == 2 and chars:
                chars[min(at, len(chars) - 1)] = r.choice(FEN_ALPHABET)
            elif kind == 3:
                chars = chars[:at]
            elif kind == 4:
                fields = "".join(chars).split(" ")
                r.shuffle(fields)
                chars = list(" ".join(fields))
            else:
                chars.insert(at, chr(r.randrange(1, 256)))
        return "".join(chars)

    def move_text(self):
        r = self.rng
        if r.random() < 0.5:
            return r.choice(SIMPLE_MOVES)
        text = random_square(r) + random_square(r)
        if r.random() < 0.2:
            text += r.choice("qrbnkpQx")
        return text

    def moves(self, known):
        r = self.rng
        moves = list(known) if known is not None else []
        for _ in range(r.choice([0, 0, 1, 2, 5])):
            moves.insert(r.randrange(len(moves) + 1), self.move_text())
        if moves and moves[-1] and r.random() < 0.2:  # cut the last move short
            moves[-1] = moves[-1][:r.randrange(len(moves[-1]))]
        return moves

    def position(self):
        r = self.rng
        kind = r.random()
        if kind < 0.45:
            line = "position startpos"
            moves = self.moves(r.choice(self.games))
        else:
            line = "position fen " + self.fen()
            moves = self.moves(None)
        if moves or r.random() < 0.1:
            line += " moves " + " ".join(moves)
        if r.random() < 0.1:
            line = self.mutate(line)
        if line and r.random() < 0.05:
            line = line[:r.randrange(len(line))]
        return line

    def option(self):
        r = self.rng
        name = r.choice(OPTION_NAMES)
        if name in ("Ponder", "AnalysisMode", "UCI_Chess960", "UCI_ShowWDL", "UCI_AnalyseMode", "uci_chess960",
                    "UseNNUE"):
            value = r.choice(["true", "false", "yes", "", "TRUE", "true false", "1"])
        elif name == "SyzygyPath":
            paths = [self.syzygy or "/nonexistent", "/nonexistent", "/etc", "", "<empty>", "/",
                     ";;:", "/dev/null", (self.syzygy or "/tmp") + ";" + (self.syzygy or "/tmp"),
                     "x" * 3000, self.damaged or "/tmp"]
            value = r.choice(paths)
        elif name in ("Hash", "Threads"):
            value = r.choice(["1", "2", "3", "4", "16", "0", "-1", "abc", "", "99999999999999999999",
                              "131072", "2048", "-2147483648"])
        else:
            value = r.choice(NUMBERS)
        line = f"setoption name {name} value {value}"
        if r.random() < 0.1:
            line = self.mutate(line)
        return line

    def go(self):
        r = self.rng
        kind = r.random()
        if kind < 0.3:
            return r.choice(["go depth 1", "go depth 2", "go movetime 10", "go nodes 100", "go",
                             "go wtime 100 btime 100", "go wtime 50 btime 50 winc 10 binc 10",
                             "go movetime 0", "go depth 0", "go infinite", "go ponder wtime 500 btime 500"])
        words = ["go"]
        for _ in range(r.randint(0, 8)):
            word = r.choice(GO_WORDS)
            words.append(word)
            if word in VALUE_WORDS and r.random() < 0.9:
                words.append(r.choice(NUMBERS))
            if word == "searchmoves":
                words += [self.move_text() for _ in range(r.randint(0, 4))]
        line = " ".join(words)
        if r.random() < 0.05:
            line += " " * r.randint(1, 3) + " ".join(self.move_text() for _ in range(200))
        return line

    def garbage(self):
        r = self.rng
        kind = r.randrange(6)
        if kind == 0:
            return "".join(chr(r.randrange(1, 256)) for _ in range(r.randint(1, 100)))
        if kind == 1:
            return "".join(chr(r.randrange(32, 127)) for _ in range(r.randint(1, 100)))
        if kind == 2:  # a very long line
            return r.choice(["x", "position ", "go ", "e2e4 ", " "]) * r.randint(2000, 40000)
        if kind == 3:
            return "position startpos moves " + " ".join(self.move_text() for _ in range(r.randint(500, 3000)))
        if kind == 4:
            return r.choice(["uci ", "isready now", "gofoo", "go\tdepth 1", "position", "positionstartpos",
                             "stop now", " stop", "ponderhit x", "setoption", "setoption name",
                             "setoption name Hash", "setoption name Hash value", "print extra",
                             "eval x", "tbprobe x", "perft x", "perftx", "", " ", "\t", "isready\r",
                             "isready\x00junk", "position fen", "position fen moves e2e4",
                             "position startpos moves", "position startpos fen"])
        return self.mutate(r.choice(["isready", "ucinewgame", "position startpos", "eval", "print"]))

    def command(self):
        r = self.rng
        pick = r.random()
        if pick < 0.25:
            return self.position()
        if pick < 0.45:
            return self.go()
        if pick < 0.55:
            return self.option()
        if pick < 0.65:
            return r.choice(["stop", "ponderhit", "isready", "stop"])
        if pick < 0.77:
            return r.choice(["print", "eval", "tbprobe", "ucinewgame", "uci", "perft 1", "perft 2",
                             "perft 0", "perft -1", "perft", "d", "go perft 1", "go perft 2", "go perft",
                             "go perft -1", "go perftx", "bench 1"])
        if pick < 0.79:
            return "perft 3"
        return self.garbage()


def effective(line):
    """The command the engine sees: cut at the first CR (and at NUL for its keyword tests)."""
    line = line.split("\r", 1)[0]
    return line.split("\x00", 1)[0]


def is_go_perft(line):
    """go perft counts moves and starts no search."""
    return line.startswith("go perft") and line[8:9] in ("", " ")


def perft_depth(text):
    """The depth strtol reads after "perft"."""
    match = re.match(r"^\s*([+-]?\d+)", text)
    return int(match.group(1)) if match else 0


class Referee:
    """A second instance that says whether a move text is legal in a FEN."""

    def __init__(self, path):
        self.engine = Engine(path, timeout=60)
        self.chess960 = None

    def board(self, line):
        self.engine.send(line)
        self.engine.send("print")
        return self.engine.read_until(lambda l: FEN_LINE.match(l) is not None)[-1]

    def set_mode(self, fen):
        castling = fen.split()[2]
        wanted = any(c not in "KQkq-" for c in castling)
        if wanted != self.chess960:
            self.engine.send(f"setoption name UCI_Chess960 value {'true' if wanted else 'false'}")
            self.chess960 = wanted

    def load(self, fen):
        self.set_mode(fen)
        return self.board("position fen " + fen)

    def after(self, fen, moves):
        return self.board(f"position fen {fen} moves {' '.join(moves)}")

    def legal_count(self, fen):
        self.set_mode(fen)
        self.engine.send("position fen " + fen)
        self.engine.send("perft 1")
        return int(self.engine.read_until(lambda l: l.isdigit())[-1])

    def quit(self):
        self.engine.quit(10)
        self.engine.kill()


class Session:
    """One engine under fuzz, with the transcript of what it was sent."""

    def __init__(self, path, transcript):
        self.engine = Engine(path, timeout=60)
        self.transcript = transcript
        self.gos = []          # go lines sent, in order
        self.answers = []      # (FEN printed before the go, bestmove line)
        self.last_fen = None
        self.last_pv = []      # the principal line of the last report
        self.pending = 0       # output lines not yet scanned
        # The evaluation it starts with, the network, named rather than left to the default;
        # the fuzz may switch it later.
        self.send(f"setoption name UseNNUE value {USE_NNUE['nnue']}")

    def send(self, line):
        self.transcript.append(line)
        self.engine.send(line)

    def scan(self, lines):
        for line in lines:
            if FEN_LINE.match(line):
                self.last_fen, self.last_pv = line, []
            elif line.startswith("info depth") and " pv " in line:
                self.last_pv = line.split(" pv ", 1)[1].split()
            elif line.startswith("bestmove"):
                if len(self.answers) >= len(self.gos):
                    self.engine.fail(f"a bestmove without a go: {line!r}")
                self.answers.append((self.last_fen, self.gos[len(self.answers)], line, self.last_pv))
                self.last_pv = []

    def drain(self, wait):
        self.scan(self.engine.drain(wait))

    def settle(self, limit):
        """Stops every search still running or waiting: one stop after the last go line must end
        them all (a second one would hide a stop that did not reach a waiting search)."""
        deadline = time.monotonic() + limit
        self.send("stop")
        while len(self.answers) < len(self.gos):
            if time.monotonic() > deadline:
                self.engine.fail(f"hang: {len(self.gos) - len(self.answers)} go commands unanswered")
            self.drain(0.2)
        self.send("isready")
        lines = self.engine.read_until(lambda l: l == "readyok", timeout=limit)
        self.scan(lines)

    def check_stderr(self):
        for line in self.engine.stderr_lines:
            if not line.startswith(STDERR_EXPECTED):
                self.engine.fail(f"unexpected standard error line: {line[:300]!r}")


def remaining_output(engine, limit):
    """Every line the engine printed before its output ended (after it exited)."""
    lines = []
    deadline = time.monotonic() + limit
    while True:
        try:
            line = engine.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except Exception:
            engine.fail("output did not end after exit")
        if line is None:
            engine.lines.put(None)
            return lines
        engine.history.append(line)
        lines.append(line)


def go_tokens(go):
    """The tokens of a go line as the engine reads them, and whether it restricts the root moves:
    a value keyword takes the next token whatever it is."""
    tokens = [t for t in go[:511].split(" ") if t]
    restricted, i = False, 1
    while i < len(tokens):
        if tokens[i] in VALUE_WORDS:
            i += 1
        elif tokens[i] == "searchmoves":
            restricted = True
        i += 1
    return tokens, restricted


def check_answers(session, referee, generator):
    for fen, go, line, pv in session.answers:
        match = BESTMOVE.match(line)
        if not match:
            session.engine.fail(f"malformed bestmove line {line!r} for {go[:100]!r}")
        if fen is None:
            session.engine.fail(f"bestmove before any print: {line!r}")
        best, ponder = match.group(1), match.group(3)
        if referee.load(fen) != fen:
            session.engine.fail(f"the engine printed a FEN it does not read back: {fen}")
        tokens, restricted = go_tokens(go)
        if best == "0000":
            if ponder:
                session.engine.fail(f"{line!r}: ponder move after no move")
            if referee.legal_count(fen) == 0:
                continue
            if restricted and not any(4 <= len(t) <= 5 and referee.load(fen) and referee.after(fen, [t]) != fen
                                      for t in tokens):
                continue
            session.engine.fail(f"bestmove 0000 with legal moves to search in {fen} after {go[:200]!r}")
        after = referee.after(fen, [best])
        if after == fen:
            session.engine.fail(f"illegal bestmove {best} in {fen} after {go[:200]!r}")
        if restricted and best not in tokens:
            session.engine.fail(f"bestmove {best} not among the search moves of {go[:200]!r}")
        if ponder and referee.after(fen, [best, ponder]) == after:
            session.engine.fail(f"illegal ponder move {ponder} after {best} in {fen}")
        # The last reported line must be playable move by move (its first dozen moves).
        previous = fen
        for count in range(1, min(len(pv), 12) + 1):
            reached = referee.after(fen, pv[:count])
            if reached == previous:
                session.engine.fail(f"illegal move {pv[count - 1]} in the reported line {' '.join(pv)} from {fen}")
            previous = reached
        if fen == START:
            generator.learn([best] + ([ponder] if ponder else []))


def damaged_tables(rng, base, folder):
    """Copies of a few small tables with random bytes changed, cut or zeroed."""
    for name in ("KQvK", "KRvK", "KPvK", "KBNvK", "KRvKP", "KQvKR", "KPvKP"):
        for suffix in (".rtbw", ".rtbz"):
            source = os.path.join(base, name + suffix)
            if not os.path.exists(source):
                continue
            data = bytearray(open(source, "rb").read())
            kind = rng.randrange(5)
            if kind == 0:  # a few random bytes anywhere
                for _ in range(rng.randint(1, 8)):
                    data[rng.randrange(len(data))] = rng.randrange(256)
            elif kind == 1:  # the header and index area
                for _ in range(rng.randint(1, 16)):
                    data[rng.randrange(min(len(data), 512))] = rng.randrange(256)
            elif kind == 2:  # cut to a size that still passes the size test
                keep = rng.randrange(len(data) // 64 + 1) * 64 + 16
                data = data[:keep]
            elif kind == 3:  # a run of random bytes
                at = rng.randrange(len(data))
                for i in range(at, min(len(data), at + rng.randint(1, 256))):
                    data[i] = rng.randrange(256)
            with open(os.path.join(folder, name + suffix), "wb") as f:
                f.write(data)


def table_position(rng):
    """A random placement of one of the damaged tables' materials."""
    pieces = rng.choice(["KQk", "KRk", "KPk", "KBNk", "KRkp", "KQkr", "KPkp"])
    board = [None] * 64
    for piece in pieces:
        while True:
            sq = rng.randrange(64)
            if board[sq] is None and not (piece in "Pp" and sq // 8 in (0, 7)):
                board[sq] = piece
                break
    rows = []
    for rank in range(7, -1, -1):
        row, run = "", 0
        for file in range(8):
            piece = board[rank * 8 + file]
            if piece is None:
                run += 1
            else:
                row += (str(run) if run else "") + piece
                run = 0
        rows.append(row + (str(run) if run else ""))
    return "/".join(rows) + " " + rng.choice("wb") + " - - 0 1"


def fuzz_program(path, seed, budget):
    rng = random.Random(seed)
    syzygy = os.path.join(shared_dir(), "syzygy") if shared_dir() else None
    folder = tempfile.mkdtemp(prefix="corvane-fuzz-")
    generator = Generator(rng, syzygy, folder if syzygy else None)
    referee = Referee(path)
    transcript = []
    stats = {"batches": 0, "commands": 0, "bestmoves": 0, "engines": 1}
    session = Session(path, transcript)
    deadline = time.monotonic() + budget
    batch = 0
    try:
        while time.monotonic() < deadline:
            batch += 1
            if syzygy and batch % 7 == 1:
                damaged_tables(rng, syzygy, folder)
                session.send(f"setoption name SyzygyPath value {folder}")
                for _ in range(rng.randint(2, 6)):
                    session.send("position fen " + table_position(rng))
                    session.send(rng.choice(["tbprobe", "tbprobe", "eval"]))
                    session.send("print")
                    session.gos.append("go depth 3")
                    session.send("go depth 3")
            for _ in range(rng.randint(10, 60)):
                line = generator.command().replace("\n", " ")
                seen = effective(line)
                if seen == "quit" or (seen.startswith("perft") and perft_depth(seen[5:]) > 3) \
                        or (is_go_perft(seen) and perft_depth(seen[8:]) > 3):
                    continue
                if seen.startswith("go") and not is_go_perft(seen):
                    session.send("print")
                    session.gos.append(seen)
                session.send(line)
                stats["commands"] += 1
                if seen.lower().startswith(("setoption name hash value", "setoption name threads value")):
                    # Large tables or pools are fine once, but not for every later search.
                    session.send("setoption name Hash value 16")
                    session.send(f"setoption name Threads value {rng.choice([1, 1, 2, 4])}")
                if rng.random() < 0.2:
                    session.drain(rng.random() * 0.05)
            # Now and then end the program in the middle of a batch, with searches running and
            # others waiting for them; otherwise settle, and sometimes end it afterwards.
            abrupt = rng.random() < 0.1
            if not abrupt:
                session.settle(60)
                session.check_stderr()
                check_answers(session, referee, generator)
                stats["batches"] += 1
                stats["bestmoves"] += len(session.answers)
                session.answers, session.gos = [], []
                transcript.append("# batch end")
            if abrupt or rng.random() < 0.2:
                ending = rng.choice(["quit", "quit-search", "eof-search", "eof"])
                if ending.endswith("search"):
                    session.send("print")
                    session.gos.append("go infinite")
                    session.send(rng.choice(["go infinite", "go ponder"]))
                    session.drain(rng.random() * 0.1)
                if ending.startswith("quit"):
                    session.send("quit")
                session.engine.close_input()
                code = session.engine.wait_exit(30)
                session.scan(remaining_output(session.engine, 10))
                if code != 0:
                    session.engine.fail(f"exit status {code} after {ending}")
                if len(session.answers) != len(session.gos):
                    session.engine.fail(f"{ending}: {len(session.gos) - len(session.answers)} go commands unanswered")
                session.check_stderr()
                check_answers(session, referee, generator)
                stats["bestmoves"] += len(session.answers)
                session = Session(path, transcript)
                transcript.append(f"# {ending}, new engine")
                stats["engines"] += 1
        code = session.engine.quit(30)
        if code != 0:
            session.engine.fail(f"exit status {code} at quit")
        referee.quit()
        return stats
    except EngineError as exc:
        dump = os.path.join(tempfile.gettempdir(), f"corvane-fuzz-{seed}-{os.getpid()}.txt")
        with open(dump, "w", errors="replace") as f:
            f.write("\n".join(transcript) + "\n")
        tail = "\n".join(t[:160] for t in transcript[-40:])
        raise type(exc)(f"{exc}\n--- seed {seed}, batch {batch}, last commands ---\n{tail}\n"
                        f"--- whole transcript in {dump}") from None
    finally:
        session.engine.kill()
        referee.engine.kill()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    # Sanitized programs must report a failed huge allocation like the others, not abort.
    for variable in ("ASAN_OPTIONS", "TSAN_OPTIONS"):
        os.environ[variable] = os.environ.get(variable, "") + ":allocator_may_return_null=1"
    engines = engines_from_argv()
    tally = Tally(len(engines))

    def fuzz(path, seed):
        stats = fuzz_program(path, seed, SECONDS)
        return (f"seed {seed}, {stats['batches']} batches, {stats['commands']} commands, "
                f"{stats['bestmoves']} bestmoves checked, {stats['engines']} engine runs")

    for index, path in enumerate(engines):
        tally.run(os.path.basename(path), fuzz, path, SEED + index)
    tally.exit()


if __name__ == "__main__":
    main()
