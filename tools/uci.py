"""A small client for UCI engines over pipes, shared by the tools and the end-to-end tests.

Every wait has a timeout, and a failure says whether the engine timed out, crashed or answered
wrongly (EngineTimeout, EngineCrash, EngineError), with the last lines it printed. Referee adds
what Corvane's own commands (print, perft) tell about a position: its FEN, its legal moves, and
the rules of chess that end a game there (the one judge of every game loop of the tools and
tests). chess960_start gives the Chess960 setups by the numbers Corvane uses. Standard library
only.
"""

import itertools
import os
import queue
import subprocess
import threading
import time

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
CHESS960_SETUPS = 960
DRAW = "1/2-1/2"


def chess960_start(index):
    """The FEN of Chess960 setup index (0 to 959; 518 is the standard setup), numbered as the
    engine numbers them, with the castling rights as the rooks' files (HAha)."""
    # The index read as digits of mixed base: the bishop on a light square (b, d, f, h), the one
    # on a dark square, the queen among the six squares left, the knight pair among the five
    # left; the rook, the king and the rook take the last three in that order.
    rank = [None] * 8
    left = index % CHESS960_SETUPS
    rank[2 * (left % 4) + 1], left = "b", left // 4
    rank[2 * (left % 4)], left = "b", left // 4
    free = [f for f in range(8) if rank[f] is None]
    rank[free.pop(left % 6)], left = "q", left // 6
    for knight in list(itertools.combinations(range(5), 2))[left]:
        rank[free[knight]] = "n"
    rook, king, other = [f for f in range(8) if rank[f] is None]
    rank[rook], rank[king], rank[other] = "r", "k", "r"
    black = "".join(rank)
    rights = "abcdefgh"[other] + "abcdefgh"[rook]
    return f"{black}/pppppppp/8/8/8/8/PPPPPPPP/{black.upper()} w {rights.upper()}{rights} - 0 1"


class EngineError(AssertionError):
    """A wrong answer; the subclasses tell a timeout and a crash from it."""
    kind = "failure"


class EngineTimeout(EngineError):
    kind = "timeout"


class EngineCrash(EngineError):
    """The engine could not start, or its output ended (a crash or an early exit)."""
    kind = "crash"


class Engine:
    def __init__(self, path, args=(), timeout=30.0):
        self.path = path
        self.timeout = timeout
        self.history = []
        self.stderr_lines = []
        try:
            self.proc = subprocess.Popen(
                [path, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True, bufsize=1)
        except OSError as exc:
            raise EngineCrash(f"cannot start {path}: {exc.strerror or exc}") from None
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._pump_err, daemon=True).start()

    def _pump(self, stream, sink):
        for line in stream:
            sink.put(line.rstrip("\n"))
        sink.put(None)

    def _pump_err(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.rstrip("\n"))

    def send(self, text):
        try:
            self.proc.stdin.write(text + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            self.fail("engine closed its input while we sent: " + text[:200], EngineCrash)

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def fail(self, message, error=EngineError):
        tail = "\n".join(self.history[-15:])
        err = "\n".join(self.stderr_lines[-10:])
        raise error(f"{os.path.basename(self.path)}: {message}\n--- last output ---\n{tail}"
                    + (f"\n--- stderr ---\n{err}" if err else ""))

    def _ended(self, what):
        self.lines.put(None)
        try:
            code = self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            code = "unknown (still running)"
        self.fail(f"crash or early exit{what}: output ended, exit status {code}", EngineCrash)

    def read_line(self, timeout=None):
        timeout = self.timeout if timeout is None else timeout
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            self.fail(f"timeout: no output for {timeout}s", EngineTimeout)
        if line is None:
            self._ended("")
        self.history.append(line)
        return line

    def read_until(self, predicate, timeout=None):
        """Reads lines until one satisfies predicate; returns all lines read (the last matched)."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        got = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail(f"timeout after {timeout}s waiting for the expected line", EngineTimeout)
            line = self.read_line(left)
            got.append(line)
            if predicate(line):
                return got

    def expect_none(self, wait=0.3):
        """Asserts that nothing is printed within wait seconds."""
        try:
            line = self.lines.get(timeout=wait)
        except queue.Empty:
            return
        if line is None:
            self._ended(" while expecting silence")
        self.history.append(line)
        self.fail(f"unexpected output: {line!r}")

    def drain(self, wait):
        """Returns the lines printed within wait seconds."""
        deadline = time.monotonic() + wait
        got = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return got
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return got
            if line is None:
                self._ended("")
            self.history.append(line)
            got.append(line)

    def sync(self):
        """Sends isready and returns the lines printed before readyok."""
        self.send("isready")
        return self.read_until(lambda l: l == "readyok")[:-1]

    def handshake(self, options=()):
        """uci, then each (name, value) option, then isready: an engine ready for a game."""
        self.send("uci")
        self.read_until(lambda l: l == "uciok")
        for name, value in options:
            self.send(f"setoption name {name} value {value}")
        self.sync()
        return self

    def go(self, limits, timeout=None):
        """Sends `go limits`; returns the lines up to and with bestmove."""
        self.send(f"go {limits}")
        return self.read_until(lambda l: l.startswith("bestmove"), timeout)

    def quit(self, timeout=None):
        self.send("quit")
        self.close_input()
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=None):
        try:
            code = self.proc.wait(timeout=self.timeout if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.fail("timeout: engine did not exit", EngineTimeout)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def position_line(start, moves):
    base = "position startpos" if start == START else f"position fen {start}"
    return base + (" moves " + " ".join(moves) if moves else "")


def insufficient_material(fen):
    """Kings alone, or with one knight or bishop: no mate can follow."""
    pieces = [c for c in fen.split()[0] if c.isalpha() and c not in "kK"]
    return not pieces or (len(pieces) == 1 and pieces[0] in "nNbB")


class Referee:
    """A Corvane program asked about positions: a move is legal when it changes the FEN that
    print shows, and a position is over when perft 1 finds no move. Takes a program's path, or
    an Engine that also plays. For a game, new_game and then judge at every position reached."""

    def __init__(self, program, start=START):
        self.engine = program if isinstance(program, Engine) else Engine(program)
        self.start = start
        self.seen = {}

    def board(self, moves):
        """(FEN, whether the side to move is in check) after moves."""
        self.engine.send(position_line(self.start, moves))
        self.engine.send("print")
        lines = self.engine.read_until(lambda l: l.startswith("Checkers:"))
        fen = next(l for l in reversed(lines) if l.count("/") == 7)
        return fen, lines[-1] != "Checkers:"

    def fen(self, moves):
        return self.board(moves)[0]

    def moves_left(self, moves):
        self.engine.send(position_line(self.start, moves))
        self.engine.send("perft 1")
        return int(self.engine.read_until(lambda l: l.strip().isdigit())[-1])

    def legal_moves(self, moves):
        self.engine.send(position_line(self.start, moves))
        self.engine.send("go perft 1")
        lines = self.engine.read_until(lambda l: l.startswith("Nodes searched"))
        return [l.split(":")[0] for l in lines if l.endswith(": 1")]

    def new_game(self, start=START):
        self.start = start
        self.seen = {}

    def judge(self, moves):
        """The rules of chess at the position after moves, which the game has just reached:
        (FEN, None) while the game goes on, else (FEN, (result, reason)) with the result
        "1-0", "0-1" or "1/2-1/2". Counts the position for repetition (its first four FEN
        fields), so it is asked once per position of the game."""
        fen, in_check = self.board(moves)
        fields = fen.split()
        placement = " ".join(fields[:4])
        self.seen[placement] = self.seen.get(placement, 0) + 1
        if self.moves_left(moves) == 0:
            if in_check:
                return fen, ("0-1" if fields[1] == "w" else "1-0", "checkmate")
            return fen, (DRAW, "stalemate")
        if self.seen[placement] >= 3:
            return fen, (DRAW, "repetition")
        if int(fields[4]) >= 100:
            return fen, (DRAW, "fifty moves")
        if insufficient_material(fen):
            return fen, (DRAW, "insufficient material")
        return fen, None
