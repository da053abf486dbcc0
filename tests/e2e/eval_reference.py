"""A second, deliberately plain implementation of Corvane's static evaluation.

It exists to check the engine's `eval` command to the centipawn. No code is shared with the C++
evaluation: the board is a FEN reader with ray-walking attacks, and every rule is written out
again here. Only the numbers are shared: eval_terms.py is written from the engine's tables by
make_eval_terms.py, so a retune changes data, not this file, and the check is of the rules.

    evaluate(fen)            -> the value `eval` prints (side to move's view, Tempo included)
    evaluate(fen, d, c)      -> the same with the contempt options ContemptDrawPenalty d and
                                ContemptComplexity c in force
    breakdown(fen)           -> the value with the White-relative packed score of every term
    mirror_fen(fen)          -> the colour-mirrored position (must evaluate the same)

Packed scores are plain Python ints holding eg * 65536 + mg, read back with score_mg/score_eg,
exactly as the engine packs them; divisions truncate toward zero as C's do.
"""

import eval_terms

WHITE, BLACK = 0, 1
PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING = range(6)
FULL = (1 << 64) - 1

# ---------------------------------------------------------------------------------------------
# Packed scores and C arithmetic


def make_score(mg, eg):
    return eg * 65536 + mg


def score_mg(s):
    return ((s & 0xFFFF) ^ 0x8000) - 0x8000


def score_eg(s):
    return (s + 32768) >> 16


def cdiv(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def S(mg, eg):
    return make_score(mg, eg)


# ---------------------------------------------------------------------------------------------
# Term tables: eval_terms.py holds them as (mg, eg) pairs, written from the engine's tables by
# make_eval_terms.py.


def _pack(value):
    if isinstance(value, tuple):
        return S(*value)
    return [_pack(v) for v in value]


T = {name: _pack(value) for name, value in eval_terms.TERMS.items()}

TEMPO = 20

# ---------------------------------------------------------------------------------------------
# Squares and bitboards


def bit(sq):
    return 1 << sq


def popcount(b):
    return bin(b).count("1")


def squares_of(b):
    out = []
    while b:
        low = b & -b
        out.append(low.bit_length() - 1)
        b ^= low
    return out


def lsb(b):
    return (b & -b).bit_length() - 1


def msb(b):
    return b.bit_length() - 1


def file_of(sq):
    return sq % 8


def rank_of(sq):
    return sq // 8


def relative_rank(colour, sq):
    return rank_of(sq) if colour == WHITE else 7 - rank_of(sq)


def relative_square32(colour, sq):
    return 4 * relative_rank(colour, sq) + (0, 1, 2, 3, 3, 2, 1, 0)[file_of(sq)]


def backmost(colour, b):
    return lsb(b) if colour == WHITE else msb(b)


FILES = [sum(bit(8 * r + f) for r in range(8)) for f in range(8)]
RANKS = [0xFF << (8 * r) for r in range(8)]
LIGHT = 0x55AA55AA55AA55AA
DARK = 0xAA55AA55AA55AA55
LONG_DIAGONALS = 0x8142240000244281
CENTER4 = 0x0000001818000000
CENTER16 = 0x00003C3C3C3C0000


def on_board(r, f):
    return 0 <= r < 8 and 0 <= f < 8


def leaper(sq, steps):
    r, f = rank_of(sq), file_of(sq)
    b = 0
    for dr, df in steps:
        if on_board(r + dr, f + df):
            b |= bit(8 * (r + dr) + f + df)
    return b


KNIGHT_STEPS = [(-2, -1), (-2, 1), (-1, -2), (-1, 2), (1, -2), (1, 2), (2, -1), (2, 1)]
KING_STEPS = [(dr, df) for dr in (-1, 0, 1) for df in (-1, 0, 1) if dr or df]
DIAGONAL = [(-1, -1), (-1, 1), (1, -1), (1, 1)]
ORTHOGONAL = [(-1, 0), (0, -1), (0, 1), (1, 0)]


def knight_attacks(sq):
    return leaper(sq, KNIGHT_STEPS)


def king_attacks(sq):
    return leaper(sq, KING_STEPS)


def pawn_attacks(colour, sq):
    dr = 1 if colour == WHITE else -1
    return leaper(sq, [(dr, -1), (dr, 1)])


def ray_attacks(sq, occupied, directions):
    b = 0
    for dr, df in directions:
        r, f = rank_of(sq) + dr, file_of(sq) + df
        while on_board(r, f):
            b |= bit(8 * r + f)
            if occupied & bit(8 * r + f):
                break
            r, f = r + dr, f + df
    return b


def bishop_attacks(sq, occupied):
    return ray_attacks(sq, occupied, DIAGONAL)


def rook_attacks(sq, occupied):
    return ray_attacks(sq, occupied, ORTHOGONAL)


def distance(a, b):
    return max(abs(rank_of(a) - rank_of(b)), abs(file_of(a) - file_of(b)))


def forward_ranks(colour, r):
    """Rank r and every rank in front of it for the colour."""
    if colour == WHITE:
        return sum(RANKS[i] for i in range(r, 8))
    return sum(RANKS[i] for i in range(0, r + 1))


def forward_file(colour, sq):
    return FILES[file_of(sq)] & forward_ranks(colour, rank_of(sq))


def adjacent_files(f):
    return (FILES[f - 1] if f > 0 else 0) | (FILES[f + 1] if f < 7 else 0)


def passed_pawn_mask(colour, sq):
    """Own and adjacent files, ranks strictly in front."""
    f, r = file_of(sq), rank_of(sq)
    files = FILES[f] | adjacent_files(f)
    ahead = sum(RANKS[i] for i in (range(r + 1, 8) if colour == WHITE else range(0, r)))
    return files & ahead


def outpost_square_mask(colour, sq):
    return passed_pawn_mask(colour, sq) & ~FILES[file_of(sq)]


OUTPOST_RANKS = [0x0000FFFFFF000000, 0x000000FFFFFF0000]


def pawn_connected_mask(colour, sq):
    r = rank_of(sq)
    if r == 0 or r == 7:
        return 0
    if colour == WHITE:
        return pawn_attacks(BLACK, sq) | pawn_attacks(BLACK, sq + 8)
    return pawn_attacks(WHITE, sq) | pawn_attacks(WHITE, sq - 8)


def king_area(colour, sq):
    """King square and neighbours, plus the neighbours one rank forward; three files wide at
    the edge files."""
    r, f = rank_of(sq), file_of(sq)
    area = 0
    ranks = range(r - 1, r + 3) if colour == WHITE else range(r - 2, r + 2)
    files = range(f - 1, f + 2)
    if f == 0:
        files = range(0, 3)
    if f == 7:
        files = range(5, 8)
    for rr in ranks:
        for ff in files:
            if on_board(rr, ff):
                area |= bit(8 * rr + ff)
    return area


def file_set(pawns):
    """8-bit set of the files that hold a pawn."""
    return sum(1 << f for f in range(8) if pawns & FILES[f])


def king_pawn_file_distance(pawns, sq):
    files = [f for f in range(8) if pawns & FILES[f]]
    return min(abs(file_of(sq) - f) for f in files) if files else 0


# ---------------------------------------------------------------------------------------------
# Board


class Board:
    """Placement and side to move from a FEN; nothing else matters to the evaluation."""

    def __init__(self, fen):
        fields = fen.split()
        self.pieces = [0] * 6
        self.colours = [0, 0]
        self.at = {}
        rank, file = 7, 0
        for ch in fields[0]:
            if ch == "/":
                rank, file = rank - 1, 0
            elif ch.isdigit():
                file += int(ch)
            else:
                colour = WHITE if ch.isupper() else BLACK
                kind = "pnbrqk".index(ch.lower())
                sq = 8 * rank + file
                self.pieces[kind] |= bit(sq)
                self.colours[colour] |= bit(sq)
                self.at[sq] = (kind, colour)
                file += 1
        self.turn = WHITE if len(fields) < 2 or fields[1] == "w" else BLACK

    def occupied(self):
        return self.colours[WHITE] | self.colours[BLACK]

    def of(self, kind, colour):
        return self.pieces[kind] & self.colours[colour]

    def king(self, colour):
        return lsb(self.of(KING, colour))


# ---------------------------------------------------------------------------------------------
# Evaluation

PSQT_NAMES = ["PawnPSQT", "KnightPSQT", "BishopPSQT", "RookPSQT", "QueenPSQT", "KingPSQT"]
VALUE_NAMES = ["PawnValue", "KnightValue", "BishopValue", "RookValue", "QueenValue", "KingValue"]


def psqt_score(board):
    total = 0
    for sq, (kind, colour) in board.at.items():
        value = T[VALUE_NAMES[kind]]
        table = T[PSQT_NAMES[kind]]
        if colour == WHITE:
            total += value + table[sq]
        else:
            total -= value + table[sq ^ 56]
    return total


class Info:
    pass


def forward(colour):
    return 8 if colour == WHITE else -8


def shift_forward(b, colour):
    return (b << 8) & FULL if colour == WHITE else b >> 8


def init_info(board):
    ei = Info()
    occ = board.occupied()
    wp, bp = board.of(PAWN, WHITE), board.of(PAWN, BLACK)
    not_a, not_h = FULL & ~FILES[0], FULL & ~FILES[7]
    wl, wr = ((wp << 7) & FULL) & not_h, ((wp << 9) & FULL) & not_a
    bl, br = (bp >> 7) & not_a, (bp >> 9) & not_h
    ei.pawn_cover = [wl | wr, bl | br]
    ei.pawn_cover2 = [wl & wr, bl & br]
    ei.rammed = [wp & (bp >> 8), bp & ((wp << 8) & FULL)]
    ei.stuck = [wp & (occ >> 8), bp & ((occ << 8) & FULL)]
    ei.king_sq = [board.king(WHITE), board.king(BLACK)]
    ei.king_zone = [king_area(c, ei.king_sq[c]) for c in (WHITE, BLACK)]
    ei.hit_zone = [ei.king_zone[c] & ~ei.pawn_cover2[c] for c in (WHITE, BLACK)]
    ei.mobility_zone = [FULL & ~(ei.stuck[c] | bit(ei.king_sq[c]) | ei.pawn_cover[1 - c])
                        for c in (WHITE, BLACK)]
    ei.cover_by = [[0] * 6 for _ in range(2)]
    ei.cover, ei.cover2 = [0, 0], [0, 0]
    for c in (WHITE, BLACK):
        ei.cover_by[c][PAWN] = ei.pawn_cover[c]
        ei.cover_by[c][KING] = king_attacks(ei.king_sq[c])
        ei.cover[c] = ei.pawn_cover[c] | ei.cover_by[c][KING]
        ei.cover2[c] = ei.pawn_cover[c] & ei.cover_by[c][KING]
    ei.bishop_occ = [occ & ~(board.of(BISHOP, c) | board.of(QUEEN, c)) for c in (WHITE, BLACK)]
    ei.rook_occ = [occ & ~(board.of(ROOK, c) | board.of(QUEEN, c)) for c in (WHITE, BLACK)]
    ei.zone_hits = [popcount(ei.king_zone[1 - c] & ei.pawn_cover[c]) for c in (WHITE, BLACK)]
    ei.zone_attackers = [0, 0]
    ei.zone_weight = [0, 0]
    ei.passers = 0
    ei.pk = [0, 0]
    return ei


def eval_pawns(ei, board, us):
    them = 1 - us
    fwd = forward(us)
    mine, theirs = board.of(PAWN, us), board.of(PAWN, them)
    score = 0
    for sq in squares_of(mine):
        r = relative_rank(us, sq)
        neighbours = mine & adjacent_files(file_of(sq))
        threats = theirs & pawn_attacks(us, sq)
        push_threats = theirs & pawn_attacks(us, sq + fwd)
        stoppers = theirs & passed_pawn_mask(us, sq)
        support = mine & pawn_attacks(them, sq)
        push_support = mine & pawn_attacks(them, sq + fwd)

        if not stoppers:
            ei.passers |= bit(sq)
        elif (stoppers & ~(pawn_attacks(us, sq) | pawn_attacks(us, sq + fwd))) == 0 \
                and popcount(push_threats) <= popcount(push_support):
            score += T["PawnCandidatePasser"][int(popcount(threats) <= popcount(support))][r]

        if not neighbours and not threats:
            score += T["PawnIsolated"]

        if several(mine & FILES[file_of(sq)]):
            i = int((stoppers != 0 and (threats | neighbours) != 0)
                    or (stoppers & ~forward_file(us, sq)) != 0)
            score += T["PawnStacked"][i]

        backward = not (mine & passed_pawn_mask(them, sq)) and neighbours and push_threats
        if backward:
            score += T["PawnBackwards"][int(not (theirs & FILES[file_of(sq)]))][r]
        elif mine & pawn_connected_mask(us, sq):
            score += T["PawnConnected32"][relative_square32(us, sq)]
    return score


def several(b):
    return popcount(b) >= 2


def record_attacks(ei, us, kind, attacks):
    ei.cover2[us] |= ei.cover[us] & attacks
    ei.cover[us] |= attacks
    ei.cover_by[us][kind] |= attacks


def king_attack(ei, us, attacks, weight):
    them = 1 - us
    if attacks & ei.hit_zone[them]:
        ei.zone_hits[us] += popcount(attacks & ei.hit_zone[them])
        ei.zone_attackers[us] += 1
        ei.zone_weight[us] += T[weight]


def outpost_index(ei, board, us, sq):
    """(outside, defended) when sq is an outpost for us, else None."""
    them = 1 - us
    if not (OUTPOST_RANKS[us] & bit(sq)):
        return None
    if board.of(PAWN, them) & outpost_square_mask(us, sq):
        return None
    outside = int(file_of(sq) in (0, 7))
    defended = int(bool(ei.pawn_cover[us] & bit(sq)))
    return outside, defended


def pawn_in_front(board, us, sq):
    front = sq + forward(us)
    return 0 <= front < 64 and bool(board.pieces[PAWN] & bit(front))


def eval_knights(ei, board, us):
    them = 1 - us
    score = 0
    for sq in squares_of(board.of(KNIGHT, us)):
        attacks = knight_attacks(sq)
        record_attacks(ei, us, KNIGHT, attacks)
        out = outpost_index(ei, board, us, sq)
        if out is not None:
            score += T["KnightOutpost"][out[0]][out[1]]
        if pawn_in_front(board, us, sq):
            score += T["KnightBehindPawn"]
        d = min(distance(sq, ei.king_sq[us]), distance(sq, ei.king_sq[them]))
        if d >= 4:
            score += T["KnightInSiberia"][d - 4]
        score += T["KnightMobility"][popcount(attacks & ei.mobility_zone[us])]
        king_attack(ei, us, attacks, "SafetyKnightWeight")
    return score


def eval_bishops(ei, board, us):
    score = 0
    bishops = board.of(BISHOP, us)
    if (bishops & LIGHT) and (bishops & DARK):
        score += T["BishopPair"]
    for sq in squares_of(bishops):
        attacks = bishop_attacks(sq, ei.bishop_occ[us])
        record_attacks(ei, us, BISHOP, attacks)
        colour_squares = LIGHT if bit(sq) & LIGHT else DARK
        score += T["BishopRammedPawns"] * popcount(ei.rammed[us] & colour_squares)
        out = outpost_index(ei, board, us, sq)
        if out is not None:
            score += T["BishopOutpost"][out[0]][out[1]]
        if pawn_in_front(board, us, sq):
            score += T["BishopBehindPawn"]
        if (bit(sq) & LONG_DIAGONALS) and \
                popcount(bishop_attacks(sq, board.pieces[PAWN]) & CENTER4) >= 2:
            score += T["BishopLongDiagonal"]
        score += T["BishopMobility"][popcount(attacks & ei.mobility_zone[us])]
        king_attack(ei, us, attacks, "SafetyBishopWeight")
    return score


def eval_rooks(ei, board, us):
    them = 1 - us
    score = 0
    for sq in squares_of(board.of(ROOK, us)):
        attacks = rook_attacks(sq, ei.rook_occ[us])
        record_attacks(ei, us, ROOK, attacks)
        file = FILES[file_of(sq)]
        if not (board.of(PAWN, us) & file):
            score += T["RookFile"][int(not (board.of(PAWN, them) & file))]
        if relative_rank(us, sq) == 6 and relative_rank(us, ei.king_sq[them]) >= 6:
            score += T["RookOnSeventh"]
        score += T["RookMobility"][popcount(attacks & ei.mobility_zone[us])]
        king_attack(ei, us, attacks, "SafetyRookWeight")
    return score


def discovered_attacks(board, sq, us):
    them = 1 - us
    occ = board.occupied()
    r = rook_attacks(sq, occ)
    b = bishop_attacks(sq, occ)
    rooks = board.of(ROOK, them) & ~r
    bishops = board.of(BISHOP, them) & ~b
    return (rooks & rook_attacks(sq, occ & ~r)) | (bishops & bishop_attacks(sq, occ & ~b))


def eval_queens(ei, board, us):
    score = 0
    occ = board.occupied()
    for sq in squares_of(board.of(QUEEN, us)):
        attacks = bishop_attacks(sq, occ) | rook_attacks(sq, occ)
        record_attacks(ei, us, QUEEN, attacks)
        if discovered_attacks(board, sq, us):
            score += T["QueenRelativePin"]
        score += T["QueenMobility"][popcount(attacks & ei.mobility_zone[us])]
        king_attack(ei, us, attacks, "SafetyQueenWeight")
    return score


def eval_kings(ei, board, us, parts):
    them = 1 - us
    k = ei.king_sq[us]
    occ = board.occupied()
    score = 0
    defenders = (board.of(PAWN, us) | board.of(KNIGHT, us) | board.of(BISHOP, us)) & ei.king_zone[us]
    score += T["KingDefenders"][popcount(defenders)]

    their_queens = popcount(board.of(QUEEN, them))
    danger_part = 0
    if ei.zone_attackers[them] > 1 - their_queens:
        weak = ei.cover[them] & ~ei.cover2[us] & \
            (~ei.cover[us] | ei.cover_by[us][QUEEN] | ei.cover_by[us][KING]) & FULL
        safe = ~board.colours[them] & (~ei.cover[us] | (weak & ei.cover2[them])) & FULL
        bishop_rays = bishop_attacks(k, occ)
        rook_rays = rook_attacks(k, occ)
        knight_checks = ei.cover_by[them][KNIGHT] & knight_attacks(k) & safe
        bishop_checks = ei.cover_by[them][BISHOP] & bishop_rays & safe
        rook_checks = ei.cover_by[them][ROOK] & rook_rays & safe
        queen_checks = ei.cover_by[them][QUEEN] & (bishop_rays | rook_rays) & safe
        danger = ei.zone_weight[them] \
            + T["SafetyAttackValue"] * int(ei.zone_hits[them] * 9.0 / popcount(ei.king_zone[us])) \
            + T["SafetyWeakSquares"] * popcount(weak & ei.king_zone[us]) \
            + (T["SafetyNoEnemyQueens"] if their_queens == 0 else 0) \
            + T["SafetySafeQueenCheck"] * popcount(queen_checks) \
            + T["SafetySafeRookCheck"] * popcount(rook_checks) \
            + T["SafetySafeBishopCheck"] * popcount(bishop_checks) \
            + T["SafetySafeKnightCheck"] * popcount(knight_checks) \
            + T["SafetyAdjustment"]
        mg, eg = score_mg(danger), score_eg(danger)
        danger_part = make_score(cdiv(-mg * max(mg, 0), 720), cdiv(-max(eg, 0), 20))
        score += danger_part
    parts["king danger"] = parts.get("king danger", 0) + (danger_part if us == WHITE else -danger_part)

    # Pawn-king part: goes to the pawn-king score, not to the return value.
    pk = T["KingPawnFileProximity"][king_pawn_file_distance(board.pieces[PAWN], k)]
    ahead = forward_ranks(us, rank_of(k))
    ours = board.of(PAWN, us) & ahead
    theirs = board.of(PAWN, them) & ahead
    for f in range(max(0, file_of(k) - 1), min(7, file_of(k) + 1) + 1):
        own = ours & FILES[f]
        opp = theirs & FILES[f]
        our_dist = abs(rank_of(k) - rank_of(backmost(us, own))) if own else 7
        their_dist = abs(rank_of(k) - rank_of(backmost(us, opp))) if opp else 7
        blocked = int(our_dist != 7 and our_dist == their_dist - 1)
        pk += T["KingShelter"][int(f == file_of(k))][f][our_dist]
        pk += T["KingStorm"][blocked][(0, 1, 2, 3, 3, 2, 1, 0)[f]][their_dist]
    ei.pk[us] += pk
    return score


def pawn_attack_span(pawns, colour):
    not_a, not_h = FULL & ~FILES[0], FULL & ~FILES[7]
    if colour == WHITE:
        return (((pawns << 7) & FULL) & not_h) | (((pawns << 9) & FULL) & not_a)
    return ((pawns >> 7) & not_a) | ((pawns >> 9) & not_h)


def eval_threats(ei, board, us):
    them = 1 - us
    occ = board.occupied()
    mine = board.colours[us]
    pawns = board.of(PAWN, us)
    minors = board.of(KNIGHT, us) | board.of(BISHOP, us)
    rooks = board.of(ROOK, us)
    queens = board.of(QUEEN, us)
    cover, cover2 = ei.cover, ei.cover2

    poorly = (cover[them] & ~cover[us]) | (cover2[them] & ~cover2[us] & ~ei.pawn_cover[us])
    poorly &= FULL
    score = 0
    score += T["ThreatWeakPawn"] * popcount(pawns & ~ei.pawn_cover[them] & poorly)
    score += T["ThreatMinorAttackedByPawn"] * popcount(minors & ei.pawn_cover[them])
    score += T["ThreatMinorAttackedByMinor"] * popcount(
        minors & (ei.cover_by[them][KNIGHT] | ei.cover_by[them][BISHOP]))
    score += T["ThreatMinorAttackedByMajor"] * popcount(
        minors & poorly & (ei.cover_by[them][ROOK] | ei.cover_by[them][QUEEN]))
    score += T["ThreatRookAttackedByLesser"] * popcount(
        rooks & (ei.pawn_cover[them] | ei.cover_by[them][KNIGHT] | ei.cover_by[them][BISHOP]))
    score += T["ThreatMinorAttackedByKing"] * popcount(minors & poorly & ei.cover_by[them][KING])
    score += T["ThreatRookAttackedByKing"] * popcount(rooks & poorly & ei.cover_by[them][KING])
    score += T["ThreatQueenAttackedByOne"] * popcount(queens & cover[them])
    score += T["ThreatOverloadedPieces"] * popcount(
        (minors | rooks | queens) & cover[us] & ~cover2[us] & cover[them] & ~cover2[them])

    empty = FULL & ~occ
    single = shift_forward(pawns, us) & empty
    double = shift_forward(single & ~ei.pawn_cover[them], us) & empty & RANKS[3 if us == WHITE else 4]
    pushes = (single | double) & ~ei.pawn_cover[them] & (cover[us] | ~cover[them]) & FULL
    targets = board.colours[them] & ~ei.pawn_cover[us]
    score += T["ThreatByPawnPush"] * popcount(pawn_attack_span(pushes, us) & targets)
    return score


def eval_passed(ei, board, us):
    them = 1 - us
    score = 0
    occ = board.occupied()
    my_passers = board.of(PAWN, us) & ei.passers
    for sq in squares_of(my_passers):
        r = relative_rank(us, sq)
        front = sq + forward(us)
        can_advance = int(not (occ & bit(front)))
        safe_advance = int(not (ei.cover[them] & bit(front)))
        score += T["PassedPawn"][can_advance][safe_advance][r]
        if several(forward_file(us, sq) & my_passers):
            continue
        score += T["PassedFriendlyDistance"][r] * distance(sq, ei.king_sq[us])
        score += T["PassedEnemyDistance"][r] * distance(sq, ei.king_sq[them])
        path = FILES[file_of(sq)] & forward_ranks(us, rank_of(sq))
        if not (path & (board.colours[them] | ei.cover[them])):
            score += T["PassedSafePromotionPath"]
    return score


def eval_space(ei, board, us):
    them = 1 - us
    occ = board.occupied()
    score = 0
    uncontrolled = ei.cover2[them] & ei.cover[us] & ~ei.cover2[us] & ~ei.pawn_cover[us]
    score += T["SpaceRestrictPiece"] * popcount(uncontrolled & occ)
    score += T["SpaceRestrictEmpty"] * popcount(uncontrolled & ~occ)
    pieces = popcount(board.pieces[KNIGHT] | board.pieces[BISHOP]) \
        + 2 * popcount(board.pieces[ROOK] | board.pieces[QUEEN])
    if pieces > 12:
        score += T["SpaceCenterControl"] * popcount(
            (ei.cover[us] | board.colours[us]) & ~ei.cover[them] & CENTER16)
    return score


def eval_closedness(ei, board):
    open_files = 8 - popcount(file_set(board.pieces[PAWN]))
    closedness = popcount(board.pieces[PAWN]) + 3 * popcount(ei.rammed[WHITE]) - 4 * open_files
    index = max(0, min(8, cdiv(closedness, 3)))
    knights = popcount(board.of(KNIGHT, WHITE)) - popcount(board.of(KNIGHT, BLACK))
    rooks = popcount(board.of(ROOK, WHITE)) - popcount(board.of(ROOK, BLACK))
    return knights * T["ClosednessKnightAdjustment"][index] \
        + rooks * T["ClosednessRookAdjustment"][index]


def eval_complexity(ei, board, total):
    eg = score_eg(total)
    sign = (eg > 0) - (eg < 0)
    pawns = board.pieces[PAWN]
    flanks = bool(pawns & (FILES[0] | FILES[1] | FILES[2] | FILES[3])) and \
        bool(pawns & (FILES[4] | FILES[5] | FILES[6] | FILES[7]))
    no_pieces = not (board.pieces[KNIGHT] | board.pieces[BISHOP] | board.pieces[ROOK] | board.pieces[QUEEN])
    complexity = score_eg(T["ComplexityTotalPawns"]) * popcount(pawns) \
        + (score_eg(T["ComplexityPawnFlanks"]) if flanks else 0) \
        + (score_eg(T["ComplexityPawnEndgame"]) if no_pieces else 0) \
        + score_eg(T["ComplexityAdjustment"])
    return make_score(0, sign * max(complexity, -abs(eg)))


def scale_factor(board, total):
    strong = WHITE if score_eg(total) >= 0 else BLACK
    weak = 1 - strong
    n = lambda kind, colour: popcount(board.of(kind, colour))
    pieces = board.pieces
    knights, bishops, rooks, queens = (popcount(pieces[k]) for k in (KNIGHT, BISHOP, ROOK, QUEEN))

    if n(BISHOP, WHITE) == 1 and n(BISHOP, BLACK) == 1 and popcount(pieces[BISHOP] & LIGHT) == 1:
        if not rooks and not queens and n(KNIGHT, WHITE) == 1 and n(KNIGHT, BLACK) == 1:
            return 106
        if not knights and not queens and n(ROOK, WHITE) == 1 and n(ROOK, BLACK) == 1:
            return 96
        if not knights and not rooks and not queens:
            return 64
    others = pieces[KNIGHT] | pieces[BISHOP] | pieces[ROOK]
    if queens == 1 and popcount(others) >= 2 and (others & ~board.colours[weak]) == 0:
        return 88
    if (board.of(KNIGHT, strong) | board.of(BISHOP, strong)) and popcount(board.colours[strong]) == 2:
        return 0
    minors_majors = lambda c: n(KNIGHT, c) + n(BISHOP, c) + n(ROOK, c)
    if not queens and minors_majors(WHITE) <= 1 and minors_majors(BLACK) <= 1 \
            and n(PAWN, strong) - n(PAWN, weak) > 2:
        return 144
    return 128


def breakdown(fen, draw_penalty=0, complexity_contempt=0):
    """Returns (value printed by `eval`, {term: White-relative packed score}, details). The two
    contempt options are those a search of this position would start with."""
    board = Board(fen)
    ei = init_info(board)
    parts = {}
    parts["pawns"] = eval_pawns(ei, board, WHITE) - eval_pawns(ei, board, BLACK)

    for name, fn in (("knights", eval_knights), ("bishops", eval_bishops),
                     ("rooks", eval_rooks), ("queens", eval_queens)):
        parts[name] = fn(ei, board, WHITE) - fn(ei, board, BLACK)
    white_king = eval_kings(ei, board, WHITE, parts)
    black_king = eval_kings(ei, board, BLACK, parts)
    parts["king defenders"] = white_king - black_king - parts["king danger"]
    parts["passed"] = eval_passed(ei, board, WHITE) - eval_passed(ei, board, BLACK)
    parts["threats"] = eval_threats(ei, board, WHITE) - eval_threats(ei, board, BLACK)
    parts["space"] = eval_space(ei, board, WHITE) - eval_space(ei, board, BLACK)

    # The shelter part of the pawn-king score (the pawn part is in "pawns").
    parts["king shelter"] = ei.pk[WHITE] - ei.pk[BLACK]
    parts["psqt"] = psqt_score(board)
    contempt = make_score(draw_penalty + complexity_contempt, draw_penalty)
    parts["contempt"] = contempt if board.turn == WHITE else -contempt

    total = sum(parts.values())
    parts["closedness"] = eval_closedness(ei, board)
    total += parts["closedness"]
    parts["complexity"] = eval_complexity(ei, board, total)
    total += parts["complexity"]

    pieces = board.pieces
    phase = 24 - 4 * popcount(pieces[QUEEN]) - 2 * popcount(pieces[ROOK]) \
        - popcount(pieces[KNIGHT] | pieces[BISHOP])
    phase = cdiv(phase * 256 + 12, 24)
    factor = scale_factor(board, total)
    mg, eg = score_mg(total), score_eg(total)
    e = cdiv(eg * phase * factor, 128)
    result = cdiv(mg * (256 - phase) + e, 256)
    value = TEMPO + result if board.turn == WHITE else TEMPO - result
    details = {"phase": phase, "factor": factor, "mg": mg, "eg": eg, "result": result,
               "passers": ei.passers}
    return value, parts, details


def evaluate(fen, draw_penalty=0, complexity_contempt=0):
    return breakdown(fen, draw_penalty, complexity_contempt)[0]


def format_breakdown(fen, draw_penalty=0, complexity_contempt=0):
    value, parts, details = breakdown(fen, draw_penalty, complexity_contempt)
    lines = [f"{name:15s} mg {score_mg(s):6d} eg {score_eg(s):6d}" for name, s in parts.items()]
    lines.append(" ".join(f"{k}={v}" for k, v in details.items() if k != "passers"))
    lines.append(f"eval {value}")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Colour mirror


def mirror_fen(fen):
    fields = fen.split()
    rows = fields[0].split("/")
    placement = "/".join(row.swapcase() for row in reversed(rows))
    turn = "b" if fields[1] == "w" else "w"
    castle = fields[2] if len(fields) > 2 else "-"
    castle = "-" if castle == "-" else "".join(sorted(castle.swapcase(), key=str.islower))
    ep = fields[3] if len(fields) > 3 else "-"
    if ep != "-":
        ep = ep[0] + str(9 - int(ep[1]))
    rest = fields[4:] or ["0", "1"]
    return " ".join([placement, turn, castle, ep] + rest)


if __name__ == "__main__":
    import sys
    print(format_breakdown(" ".join(sys.argv[1:]) or
                           "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"))
