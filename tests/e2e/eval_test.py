"""Compares the `eval` command of every program with an independent Python evaluation.

The positions: the shared perft suite, positions a few random legal moves away from its entries
(fixed seed), and a built-in list of endings, extra queens, locked chains, passers and king
attacks, each with its colour mirror. Every value must agree to the centipawn; a failure lists
the positions that differ with the reference's term breakdown of the first ones.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import eval_reference as ref
from engine import Engine, engines_from_argv, load_suite, run_cases, shared_dir

# Eight white queens round a bare king: the negative phase weights the midgame half by 426/256 and
# the value passes 32767, more than the evaluation cache's 16 bits hold.
HUGE = "k7/2Q5/1Q1Q4/Q1Q1Q3/1Q1Q4/8/8/RNB1KBNR b - - 0 1"

# Each line: a FEN and why it is here.
BUILTIN = [
    # Pawnless endings and lone minors (scale factor 0, rule 2 of the scale factor, OCB).
    ("8/8/4k3/8/8/3NK3/8/8 w - - 0 1", "knight against a bare king"),
    ("8/8/4k3/8/8/4K3/8/2B5 b - - 0 1", "bishop against a bare king, black to move"),
    ("8/8/4k3/8/2b5/8/4K3/5R2 w - - 0 1", "rook against bishop"),
    ("8/3k4/8/8/8/2r5/4K3/Q7 w - - 0 1", "queen against a single rook"),
    ("8/3k4/3b4/8/8/2r5/4K3/Q7 w - - 0 1", "queen against rook and bishop"),
    ("8/3k4/3b4/8/8/2r5/4K3/q7 w - - 0 1", "one side holds queen, rook and bishop"),
    ("8/8/3k4/8/8/8/4K3/2BN4 w - - 0 1", "bishop and knight mate material"),
    ("4k3/8/8/8/8/8/8/3BKB2 w - - 0 1", "two light-squared bishops, no pair"),
    ("4k3/8/8/8/8/8/8/2B1KB2 b - - 0 1", "bishop pair alone"),
    ("8/8/2n1k3/8/8/3NK3/8/8 w - - 0 1", "knight against knight"),
    # Kings only.
    ("8/8/4k3/8/8/3K4/8/8 w - - 0 1", "kings only, white to move"),
    ("8/8/4k3/8/8/3K4/8/8 b - - 0 1", "kings only, black to move"),
    ("k7/8/8/8/8/8/8/7K w - - 0 1", "kings in the corners"),
    # Extra queens: negative phase.
    ("rnbqkbnr/pppppppp/8/8/2Q2Q2/8/PPP2PPP/RNBQKBNR w KQkq - 0 1", "three white queens"),
    ("qqqqkqqq/8/8/8/8/8/PPPPPPPP/RNBQKBNR b - - 0 1", "seven black queens"),
    (HUGE, "eight queens: a value beyond 16 bits"),
    # Closed and locked pawn chains.
    ("4k3/8/8/p1p1p1p1/P1P1P1P1/8/8/4K3 w - - 0 1", "fully rammed pawns"),
    ("rnbqkbnr/pp3ppp/4p3/2ppP3/3P4/8/PPP2PPP/RNBQKBNR w KQkq - 0 1", "advance chain"),
    ("r1bq1rk1/ppp1npbp/3p1np1/3Pp3/2P1P3/2N2N2/PP2BPPP/R1BQ1RK1 w - - 0 1", "locked centre"),
    ("4k3/1p1p1p1p/pPpPpPpP/P1P1P1P1/8/8/8/4K3 b - - 0 1", "interlocked chains"),
    ("2n1k3/8/3p1p2/2pPpPp1/2P1P1P1/8/8/1N2K1N1 w - - 0 1", "closed with knights"),
    # Passed pawns on every rank, blocked and free.
    ("7k/5P2/4P3/3P4/2P5/1P6/P7/K7 w - - 0 1", "white passers on ranks 2 to 7"),
    ("k7/p7/1p6/2p5/3p4/4p3/5p2/7K b - - 0 1", "black passers on ranks 7 to 2"),
    ("4k3/4P3/8/8/8/8/8/4K3 w - - 0 1", "blocked passer on the seventh"),
    ("8/4P3/8/8/2k5/8/8/4K3 w - - 0 1", "free passer on the seventh"),
    ("4k3/8/4P3/4P3/8/8/8/4K3 w - - 0 1", "doubled passers"),
    ("4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", "passers side by side"),
    ("r5k1/1P6/8/8/8/8/6K1/8 w - - 0 1", "passer against a rook"),
    ("8/8/8/8/8/8/p7/k1K5 w - - 0 1", "black pawn one step from queening"),
    # King attacks.
    ("6k1/5p1p/6pQ/8/8/8/5PPP/4R1K1 b - - 0 1", "queen next to the king"),
    ("r1bq1rk1/pppp1ppp/2n2n2/2b1p1N1/2B1P3/8/PPPP1PPP/RNBQK2R w KQ - 0 1", "knight and bishop on f7"),
    ("r1b1k2r/ppppqppp/2n2n2/4N3/1bB1P3/2N5/PPPP1PPP/R1BQK2R w KQkq - 0 1", "open game"),
    ("2kr3r/ppp2ppp/2n5/2b1q3/4P1b1/2N2N2/PPPQBPPP/R3K2R w KQ - 0 1", "queen and bishops aim"),
    ("r5k1/5ppp/8/8/8/8/1q3PPP/3R2K1 w - - 0 1", "queen on the seventh"),
    ("3r2k1/pp3p1p/6p1/3N4/4n3/1B4Q1/PPq2PPP/3R2K1 b - - 0 1", "both kings under fire"),
    ("6k1/5ppp/8/8/8/1b6/r4PPP/4QRK1 w - - 0 1", "no enemy queen, two attackers"),
    ("1r4k1/8/8/8/8/8/5PPP/1r4K1 w - - 0 1", "two rooks, back rank"),
    ("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 0 1", "fool's mate"),
    # Pieces: pins, long diagonals, outposts, the seventh rank, siberia.
    ("4r1k1/8/8/8/4N3/8/8/4QK2 w - - 0 1", "queen pinned behind a knight"),
    ("4q1k1/8/8/8/4N3/8/8/4QK2 w - - 0 1", "queen against queen on a file"),
    ("4k3/8/8/3N4/2P1P3/8/8/4K3 w - - 0 1", "defended knight outpost"),
    ("4k3/2p5/8/3N4/2P1P3/8/8/4K3 w - - 0 1", "outpost denied by c7"),
    ("4k3/8/8/8/8/8/6B1/N3K3 w - - 0 1", "long diagonal and a knight in siberia"),
    ("6k1/R7/8/8/8/8/8/4K3 w - - 0 1", "rook on the seventh"),
    ("4k3/pppppppp/8/8/8/8/8/R3K2R w - - 0 1", "rooks on open files"),
    # Opposite bishops and pawn majorities.
    ("4k3/4b3/8/3p4/3P4/3B4/8/4K3 w - - 0 1", "opposite bishops with pawns"),
    ("4k3/4b3/2n5/3p4/3P4/3B4/5N2/4K3 w - - 0 1", "opposite bishops and knights"),
    ("4k2r/4b3/8/3p4/3P4/3B4/8/4K2R w - - 0 1", "opposite bishops and rooks"),
    ("4k3/8/8/8/8/8/PPPP4/4K3 w - - 0 1", "four pawns against none"),
    ("r3k3/8/8/8/8/8/PPPP4/R3K3 w - - 0 1", "rooks and a four-pawn majority"),
]


def suite_positions():
    """The perft suite's positions as (fen, chess960), or None when the shared data is absent."""
    suite = load_suite()
    return None if suite is None else [(fen, chess960) for fen, chess960, _ in suite]


# ---------------------------------------------------------------------------------------------
# A small legal move generator for the random walks. The walks are sent both as the FEN they end
# in and as the root FEN with the moves played, so the engine's incremental material and
# placement score is checked too: castling (standard roots only), en passant and promotions are
# therefore generated and preferred when they occur.


def attacked(board, sq, by):
    occ = board.occupied()
    if ref.pawn_attacks(1 - by, sq) & board.of(ref.PAWN, by):
        return True
    if ref.knight_attacks(sq) & board.of(ref.KNIGHT, by):
        return True
    if ref.king_attacks(sq) & board.of(ref.KING, by):
        return True
    diagonal = board.of(ref.BISHOP, by) | board.of(ref.QUEEN, by)
    straight = board.of(ref.ROOK, by) | board.of(ref.QUEEN, by)
    return bool(ref.bishop_attacks(sq, occ) & diagonal or ref.rook_attacks(sq, occ) & straight)


def place(placement):
    board = ref.Board("8/8/8/8/8/8/8/8 w - - 0 1")
    for sq, (kind, colour) in placement.items():
        board.pieces[kind] |= ref.bit(sq)
        board.colours[colour] |= ref.bit(sq)
        board.at[sq] = (kind, colour)
    return board


def square_name(sq):
    return "abcdefgh"[ref.file_of(sq)] + str(ref.rank_of(sq) + 1)


# Castling: right letter -> (king from, king to, rook from, rook to, squares that must be empty,
# squares the king crosses).
CASTLES = {
    "K": (4, 6, 7, 5, [5, 6], [4, 5, 6]), "Q": (4, 2, 0, 3, [1, 2, 3], [4, 3, 2]),
    "k": (60, 62, 63, 61, [61, 62], [60, 61, 62]), "q": (60, 58, 56, 59, [57, 58, 59], [60, 59, 58]),
}
CORNERS = {7: "K", 0: "Q", 63: "k", 56: "q"}


class Walk:
    """A position of a walk: board, side to move, standard castling rights, en-passant square."""

    def __init__(self, board, turn, rights, ep):
        self.board, self.turn, self.rights, self.ep = board, turn, rights, ep

    @staticmethod
    def from_fen(fen, chess960):
        fields = fen.split()
        rights = "" if chess960 else "".join(c for c in fields[2] if c in "KQkq")
        ep = -1 if fields[3] == "-" else "abcdefgh".index(fields[3][0]) + 8 * (int(fields[3][1]) - 1)
        board = ref.Board(fen)
        return Walk(board, board.turn, rights, ep)

    def child(self, placement, frm, to, ep=-1):
        rights = "".join(r for r in self.rights
                         if not (r in "KQ" and frm == 4) and not (r in "kq" and frm == 60)
                         and CORNERS.get(frm) != r and CORNERS.get(to) != r)
        return Walk(place(placement), 1 - self.turn, rights, ep)

    def moves(self):
        """Legal moves as (uci text, resulting Walk, special) with special True for castling,
        en passant and promotions."""
        board, us = self.board, self.turn
        them = 1 - us
        occ = board.occupied()
        out = []
        for sq, (kind, colour) in sorted(board.at.items()):
            if colour != us:
                continue
            if kind == ref.PAWN:
                step = ref.forward(us)
                targets = []
                if not occ & ref.bit(sq + step):
                    targets.append(sq + step)
                    if ref.relative_rank(us, sq) == 1 and not occ & ref.bit(sq + 2 * step):
                        targets.append(sq + 2 * step)
                targets += ref.squares_of(ref.pawn_attacks(us, sq) & board.colours[them])
                if self.ep >= 0 and ref.pawn_attacks(us, sq) & ref.bit(self.ep):
                    placement = dict(board.at)
                    del placement[sq], placement[self.ep - step]
                    placement[self.ep] = (ref.PAWN, us)
                    out.append((square_name(sq) + square_name(self.ep),
                                self.child(placement, sq, self.ep), True))
                for to in targets:
                    last = ref.relative_rank(us, to) == 7
                    for piece in ([ref.QUEEN, ref.ROOK, ref.BISHOP, ref.KNIGHT] if last else [ref.PAWN]):
                        placement = dict(board.at)
                        del placement[sq]
                        placement[to] = (piece, us)
                        text = square_name(sq) + square_name(to) + ("qrbn"[4 - piece] if last else "")
                        ep = sq + step if abs(to - sq) == 16 else -1
                        out.append((text, self.child(placement, sq, to, ep), last))
                continue
            attacks = {ref.KNIGHT: ref.knight_attacks(sq), ref.KING: ref.king_attacks(sq),
                       ref.BISHOP: ref.bishop_attacks(sq, occ), ref.ROOK: ref.rook_attacks(sq, occ),
                       ref.QUEEN: ref.bishop_attacks(sq, occ) | ref.rook_attacks(sq, occ)}[kind]
            for to in ref.squares_of(attacks & ~board.colours[us]):
                placement = dict(board.at)
                del placement[sq]
                placement[to] = (kind, us)
                out.append((square_name(sq) + square_name(to), self.child(placement, sq, to), False))
        for right in self.rights:
            if (right in "KQ") != (us == ref.WHITE):
                continue
            king, king_to, rook, rook_to, empty, crossed = CASTLES[right]
            if board.at.get(king) != (ref.KING, us) or board.at.get(rook) != (ref.ROOK, us):
                continue
            if any(sq in board.at for sq in empty) or any(attacked(board, sq, them) for sq in crossed):
                continue
            placement = dict(board.at)
            del placement[king], placement[rook]
            placement[king_to], placement[rook_to] = (ref.KING, us), (ref.ROOK, us)
            out.append((square_name(king) + square_name(king_to), self.child(placement, king, king_to), True))
        legal = []
        for text, walk, special in out:
            if not attacked(walk.board, walk.board.king(us), them):
                legal.append((text, walk, special))
        return legal


def to_fen(board, turn):
    rows = []
    for rank in range(7, -1, -1):
        row, empty = "", 0
        for file in range(8):
            piece = board.at.get(8 * rank + file)
            if piece is None:
                empty += 1
                continue
            if empty:
                row, empty = row + str(empty), 0
            letter = "pnbrqk"[piece[0]]
            row += letter.upper() if piece[1] == ref.WHITE else letter
        rows.append(row + (str(empty) if empty else ""))
    return "/".join(rows) + (" w" if turn == ref.WHITE else " b") + " - - 0 1"


def random_walks(suite, seed=20240611, walks_per_position=2):
    """Up to 24 random legal plies from each suite position, preferring the special moves and
    then captures and promotions, so that the walks also reach thinned-out and odd material.
    Returns (root fen, chess960, moves, final fen) for each walk."""
    rng = random.Random(seed)
    walks = []
    for fen, chess960 in suite:
        for _ in range(walks_per_position):
            walk, played = Walk.from_fen(fen, chess960), []
            for _ in range(rng.randint(1, 24)):
                moves = walk.moves()
                if not moves:
                    break
                special = [m for m in moves if m[2]]
                sharp = [m for m in moves if len(m[1].board.at) < len(walk.board.at)]
                pool = special if special and rng.random() < 0.7 else \
                    sharp if sharp and rng.random() < 0.5 else moves
                text, walk, _ = rng.choice(pool)
                played.append(text)
            walks.append((fen, chess960, " ".join(played), to_fen(walk.board, walk.turn)))
    return walks


# ---------------------------------------------------------------------------------------------


def engine_evals(path, positions, setup=()):
    """positions: list of (fen, chess960) or (fen, chess960, moves). Sends the setup commands
    first, then each position and `eval`; returns the printed values in order."""
    engine = Engine(path)
    try:
        # The reference is the hand-tuned evaluation's: say so rather than rely on the default.
        commands, current = ["setoption name UseNNUE value false", *setup], None
        for fen, chess960, *moves in positions:
            if chess960 != current:
                commands.append(f"setoption name UCI_Chess960 value {'true' if chess960 else 'false'}")
                current = chess960
            played = f" moves {moves[0]}" if moves and moves[0] else ""
            commands += [f"position fen {fen}{played}", "eval"]
        engine.send("\n".join(commands))
        values = []
        while len(values) < len(positions):
            line = engine.read_line()
            if line.startswith("info string invalid"):
                engine.fail(f"position {len(values) + 1} rejected: {positions[len(values)][0]}")
            if line.startswith("eval "):
                values.append(int(line.split()[1]))
        if engine.quit() != 0:
            engine.fail("non-zero exit status")
        return values
    finally:
        engine.kill()


def compare(path, positions, reference_fens=None):
    """Evaluates the positions with the program and each reference FEN (by default the
    positions' own FENs) with the reference; every value must agree."""
    got = engine_evals(path, positions)
    fens = reference_fens or [position[0] for position in positions]
    wrong = []
    for position, fen, value in zip(positions, fens, got):
        want = ref.evaluate(fen)
        if value != want:
            shown = fen if len(position) < 3 else f"{position[0]} moves {position[2]} (= {fen})"
            wrong.append((fen, shown, value, want))
    if wrong:
        report = [f"{len(wrong)} of {len(positions)} positions differ (engine vs reference):"]
        report += [f"  {shown}: engine {value}, reference {want}" for _, shown, value, want in wrong[:40]]
        for fen, _, _, _ in wrong[:3]:
            report.append(f"reference breakdown of {fen}:\n{ref.format_breakdown(fen)}")
        raise AssertionError("\n".join(report))


SUITE = suite_positions()
WALKS = random_walks(SUITE) if SUITE is not None else []


def builtin_positions():
    out = []
    for fen, _ in BUILTIN:
        out += [(fen, False), (ref.mirror_fen(fen), False)]
    return out


def test_perft_suite_positions(path):
    if SUITE is None:
        return "skip"
    compare(path, SUITE)


def test_random_walk_positions(path):
    # The positions the walks end in, set up from their FEN.
    if SUITE is None:
        return "skip"
    compare(path, [(final, False) for _, _, _, final in WALKS])


def test_positions_reached_by_moves(path):
    # The same positions reached by playing the walks' moves from their roots: the material and
    # placement score is then kept up by making moves (castling, en passant and promotions among
    # them) instead of being summed from a FEN.
    if SUITE is None:
        return "skip"
    compare(path, [(root, chess960, moves) for root, chess960, moves, _ in WALKS],
            [final for _, _, _, final in WALKS])


def test_builtin_positions(path):
    compare(path, builtin_positions())


def test_repeated_evaluation_is_stable(path):
    # Each position twice in a row: the second answer comes from the evaluation cache and must
    # not differ, even for a value too large for the cache's 16 bits.
    positions = [(fen, False) for fen, _ in BUILTIN for _ in range(2)]
    got = engine_evals(path, positions)
    want = [ref.evaluate(fen) for fen, _ in positions]
    wrong = [f"  {fen}: engine {g}, reference {w}"
             for (fen, _), g, w in zip(positions, got, want) if g != w]
    if wrong:
        raise AssertionError("repeated evaluation differs:\n" + "\n".join(wrong))


def test_contempt_options(path):
    # The eval command adds the contempt a search of the position would start with: the draw
    # penalty on both halves plus the complexity option on the midgame half, from White's side
    # when White is to move. A position and its twin with the other side to move share a cache
    # entry only under one contempt: the twin evaluated next, whose search would start with the
    # contempt turned round, gets its own value, not the cached one.
    draw, complexity = 40, -25
    setup = [f"setoption name ContemptDrawPenalty value {draw}",
             f"setoption name ContemptComplexity value {complexity}"]
    seen, fens = set(), []
    for fen, _ in BUILTIN:
        for one in (fen, ref.mirror_fen(fen)):
            if one.split()[0] not in seen:
                seen.add(one.split()[0])
                fens.append(one)
    start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"
    fens += [start + " w KQkq - 0 1", start + " b KQkq - 0 1"]
    got = engine_evals(path, [(fen, False) for fen in fens], setup)
    want = [ref.evaluate(fen, draw, complexity) for fen in fens]
    wrong = [f"  {fen}: engine {g}, reference {w}" for fen, g, w in zip(fens, got, want) if g != w]
    if wrong:
        raise AssertionError("with contempt:\n" + "\n".join(wrong))


def test_reference_colour_symmetry(path):
    # The reference itself must not favour a colour; checked once, not per program.
    if getattr(test_reference_colour_symmetry, "done", False):
        return None
    fens = [fen for fen, _ in BUILTIN] + [fen for fen, _ in (SUITE or [])] + \
        [final for _, _, _, final in WALKS]
    bad = [fen for fen in fens if ref.evaluate(fen) != ref.evaluate(ref.mirror_fen(fen))]
    test_reference_colour_symmetry.done = True
    if bad:
        raise AssertionError("mirror changes the reference value:\n" + "\n".join(bad[:20]))

if __name__ == "__main__":
    run_cases([test_reference_colour_symmetry, test_builtin_positions, test_repeated_evaluation_is_stable,
               test_contempt_options, test_perft_suite_positions, test_random_walk_positions,
               test_positions_reached_by_moves], engines_from_argv())
