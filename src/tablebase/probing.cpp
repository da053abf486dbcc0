// Reading one stored value, resolving captures and en passant around it, and the root choice.

#include "tablebase/probing.h"

#include <climits>

#include "tablebase/decoder.h"
#include "tablebase/encoding.h"
#include "tablebase/registry.h"

namespace tb {

namespace {

// Per WDL value + 2: the DTZ of a zeroing move that keeps it, the header flag that says its
// DTZ values are stored in plies, and the value map they go through.
constexpr int WdlToDtz[5] = {-1, -101, 0, 101, 1};
constexpr uint8_t PAFlags[5] = {8, 0, 0, 0, 4};
constexpr int WdlToMap[5] = {1, 3, 0, 2, 0};

inline int fail(int *success) {
    *success = 0;
    return 0;
}

// Writes the squares of the pieces named by codes[from..n-1] into p, each group in ascending
// square order; false when the position's pieces do not match the codes.
bool gather(const TbPosition *pos, const uint8_t *codes, int from, int n, unsigned flip, unsigned squareFlip,
            uint8_t *p) {
    int i = from;
    while (i < n) {
        int code = codes[i];
        uint64_t bb = ostrel_pieces_by_type(pos, (unsigned)(code >> 3) ^ flip, code & 7);
        if (!bb) return false;
        while (bb) {
            if (i >= n || codes[i] != code) return false;
            p[i++] = (uint8_t)(poplsb(&bb) ^ squareFlip);
        }
    }
    return true;
}

// The stored value: WDL (kind TB_WDL) or the DTZ distance in plies for WDL value s (TB_DTZ).
int probe_table(const TbPosition *pos, int s, int *success, int kind) {
    uint64_t key = ostrel_calc_key(pos, false);
    if (kind == TB_WDL && key == 0) return 0; // kings alone: a draw

    TbHashSlot *slot = lookup_slot(key);
    TbBaseEntry *entry = slot ? slot->entry.load(std::memory_order_relaxed) : nullptr;
    if (!entry) return fail(success);
    if (kind == TB_DTZ && !entry->dtzPresent) return fail(success);
    if (!entry->loaded[kind].load(std::memory_order_acquire) && !load_table(slot, entry, kind))
        return fail(success);

    unsigned flip, bside;
    if (entry->colourSymmetric) {
        flip = pos->turn ? 0 : 1;
        bside = 0;
    } else {
        flip = key != entry->key;
        bside = (pos->turn != 0) == (flip != 0);
    }
    unsigned squareFlip = flip ? 56 : 0;

    int n = entry->pieceCount;
    // A spare byte: once encode is inlined here (link-time optimisation), GCC cannot rule out
    // a whole 8-byte store of its vectorised square flips for 7 pieces and warns.
    uint8_t p[TB_PIECES + 1];
    TbEncoding *first = first_ei(entry, kind);
    TbEncoding *ei;
    int t = 0;
    if (!entry->withPawns) {
        ei = kind == TB_WDL ? &first[bside] : first;
        if (!gather(pos, ei->pieceCodes, 0, n, flip, 0, p)) return fail(success);
    } else {
        // The leading pawns decide the sub-table, so they come first.
        int code = first->pieceCodes[0];
        uint64_t bb = ostrel_pieces_by_type(pos, (unsigned)(code >> 3) ^ flip, 1);
        int i = 0;
        while (bb && i < entry->pawnCounts[0]) p[i++] = (uint8_t)(poplsb(&bb) ^ squareFlip);
        if (bb || i != entry->pawnCounts[0]) return fail(success);
        t = leading_pawn(p, entry);
        ei = kind == TB_WDL ? &first[t + 4 * bside] : &first[t];
        if (!gather(pos, ei->pieceCodes, i, n, flip, squareFlip, p)) return fail(success);
    }

    // The DTZ fields belong to the DTZ kind: only its acquired loaded flag makes them readable.
    uint8_t flags = kind == TB_DTZ ? entry->dtzHeaderFlags[t] : 0;
    if (kind == TB_DTZ && (flags & 1) != bside && !entry->colourSymmetric) {
        *success = -1;
        return 0;
    }

    // A WDL file without the second side has no decoder for it; an index beyond the sub-table
    // comes from a position that cannot occur (kings touching).
    uint64_t idx = encode(p, ei, entry);
    if (!ei->decoder || idx >= ei->size) return fail(success);
    const uint8_t *w = decompress_pairs(ei->decoder, idx);
    if (!w) return fail(success);

    if (kind == TB_WDL) {
        if (w[0] > 4) return fail(success);
        return w[0] - 2;
    }

    uint32_t v = w[0] + ((w[1] & 15u) << 8);
    if (flags & 2) {
        int map = WdlToMap[s + 2];
        if (v >= entry->dtzMapCount[t][map]) return fail(success);
        uint32_t at = entry->dtzMapStart[t][map] + v;
        v = flags & 16 ? read_le16(entry->dtzValueMaps + 2 * (uint64_t)at) : entry->dtzValueMaps[at];
    }
    if (!((flags & PAFlags[s + 2]) && (s & 1) == 0)) v *= 2;
    return (int)v;
}

int probe_ab(const TbPosition *pos, int alpha, int beta, int *success) {
    TbMove moves[TB_MAX_CAPTURES];
    TbMove *end = ostrel_gen_captures(pos, moves);
    for (TbMove *m = moves; m < end; m++) {
        TbPosition next;
        if (!ostrel_is_capture(pos, *m) || !ostrel_do_move(&next, pos, *m)) continue;
        int v = -probe_ab(&next, -beta, -alpha, success);
        if (*success == 0) return 0;
        if (v > alpha) {
            if (v >= beta) return v;
            alpha = v;
        }
    }
    int v = probe_table(pos, 0, success, TB_WDL);
    return alpha > v ? alpha : v;
}

} // namespace

int probe_wdl(const TbPosition *pos, int *success) {
    *success = 1;
    TbMove moves[TB_MAX_CAPTURES];
    TbMove *end = ostrel_gen_captures(pos, moves);
    if (end == moves) return probe_table(pos, 0, success, TB_WDL);

    int bestCap = -3, bestEp = -3;
    for (TbMove *m = moves; m < end; m++) {
        TbPosition next;
        if (!ostrel_is_capture(pos, *m) || !ostrel_do_move(&next, pos, *m)) continue;
        int v = -probe_ab(&next, -2, -bestCap, success);
        if (*success == 0) return 0;
        if (v > bestCap) {
            if (v == 2) {
                *success = 2;
                return 2;
            }
            if (ostrel_is_en_passant(pos, *m))
                bestEp = bestEp > v ? bestEp : v;
            else
                bestCap = v;
        }
    }

    int v = probe_table(pos, 0, success, TB_WDL);
    if (*success == 0) return 0;

    if (bestEp > bestCap) {
        if (bestEp > v) {
            *success = 2;
            return bestEp;
        }
        bestCap = bestEp;
    }
    if (bestCap >= v) {
        *success = bestCap > 0 ? 2 : 1;
        return bestCap;
    }

    // Without its en-passant right the position would be stalemate: the capture decides.
    if (bestEp > -3 && v == 0) {
        TbMove all[TB_MAX_MOVES];
        TbMove *allEnd = ostrel_gen_moves(pos, all);
        for (TbMove *m = all; m < allEnd; m++)
            if (!ostrel_is_en_passant(pos, *m) && ostrel_legal_move(pos, *m)) return v;
        if (!ostrel_is_check(pos)) {
            *success = 2;
            return bestEp;
        }
    }
    return v;
}

int probe_dtz(const TbPosition *pos, int *success) {
    int wdl = probe_wdl(pos, success);
    if (*success == 0 || wdl == 0) return 0;
    if (*success == 2) return WdlToDtz[wdl + 2];

    TbMove moves[TB_MAX_MOVES];
    TbMove *end;
    int best;
    if (wdl > 0) {
        end = ostrel_gen_legal(pos, moves);
        // A pawn move that keeps the win zeroes at once.
        for (TbMove *m = moves; m < end; m++) {
            if (!ostrel_is_pawn_move(pos, *m) || ostrel_is_capture(pos, *m)) continue;
            TbPosition next;
            ostrel_do_move(&next, pos, *m);
            int v = -probe_wdl(&next, success);
            if (*success == 0) return 0;
            if (v == wdl) return WdlToDtz[wdl + 2];
        }
        int d = probe_table(pos, wdl, success, TB_DTZ);
        if (*success == 0) return 0;
        if (*success > 0) return WdlToDtz[wdl + 2] + d;
        best = INT_MAX;
    } else {
        int d = probe_table(pos, wdl, success, TB_DTZ);
        if (*success == 0) return 0;
        if (*success > 0) return WdlToDtz[wdl + 2] - d;
        best = WdlToDtz[wdl + 2];
        end = ostrel_gen_moves(pos, moves);
    }

    // The file stores the other side to move: look one ply deeper through the moves that do
    // not zero.
    for (TbMove *m = moves; m < end; m++) {
        TbPosition next;
        if (ostrel_test_bit(ostrel_them(pos), ostrel_move_to(*m)) || ostrel_is_pawn_move(pos, *m)
            || !ostrel_do_move(&next, pos, *m))
            continue;
        int v = -probe_dtz(&next, success);
        if (v == 1 && ostrel_is_mate(&next))
            best = 1;
        else if (wdl > 0) {
            if (v > 0 && v + 1 < best) best = v + 1;
        } else if (v - 1 < best)
            best = v - 1;
        if (*success == 0) return 0;
    }
    // A won position must have a winning continuation; without one the tables contradict
    // themselves.
    if (best == INT_MAX) return fail(success);
    return best;
}

bool make_position(TbPosition *pos, uint64_t white, uint64_t black, uint64_t kings, uint64_t queens,
                   uint64_t rooks, uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned halfmove,
                   unsigned ep, bool turn) {
    uint64_t sets[6] = {kings, queens, rooks, bishops, knights, pawns}, seen = 0;
    for (uint64_t set : sets) {
        if (seen & set) return false;
        seen |= set;
    }
    if ((white & black) || seen != (white | black) || popcount(seen) > TB_PIECES) return false;
    if (popcount(kings & white) != 1 || popcount(kings & black) != 1) return false;
    if (pawns & 0xFF000000000000FFull) return false;

    pos->white = white;
    pos->black = black;
    pos->kings = kings;
    pos->queens = queens;
    pos->rooks = rooks;
    pos->bishops = bishops;
    pos->knights = knights;
    pos->pawns = pawns;
    pos->halfmove = (uint8_t)halfmove;
    pos->turn = turn ? 1 : 0;
    // A capture onto the en-passant square is possible only behind a pawn that just made a
    // double push; any other square is dropped.
    unsigned epRank = turn ? 5 : 2;
    bool epValid = ep != 0 && ep < 64 && (ep >> 3) == epRank
        && ostrel_test_bit(pawns & (turn ? black : white), turn ? ep - 8 : ep + 8)
        && !ostrel_test_bit(white | black, ep);
    pos->ep = epValid ? (uint8_t)ep : 0;
    return true;
}

unsigned tb_probe_wdl(uint64_t white, uint64_t black, uint64_t kings, uint64_t queens, uint64_t rooks,
                      uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned halfmove, unsigned ep,
                      bool turn) {
    TbPosition pos;
    if (!make_position(&pos, white, black, kings, queens, rooks, bishops, knights, pawns, halfmove, ep, turn))
        return TB_RESULT_FAILED;
    int success;
    int v = probe_wdl(&pos, &success);
    return success ? (unsigned)(v + 2) : TB_RESULT_FAILED;
}

namespace {

// WDL class of a DTZ value at a half-move counter.
unsigned dtz_class(int dtz, unsigned halfmove) {
    if (dtz > 0) return (unsigned)dtz + halfmove <= 100 ? 4 : 3;
    if (dtz < 0) return (unsigned)-dtz + halfmove <= 100 ? 0 : 1;
    return 2;
}

inline unsigned make_result(unsigned wdl, TbMove move, bool ep, unsigned dtz) {
    return wdl | (ostrel_move_to(move) << 4) | (ostrel_move_from(move) << 10)
        | (ostrel_move_promotes(move) << 16) | ((ep ? 1u : 0u) << 19) | (dtz << 20);
}

} // namespace

unsigned tb_probe_root(const TbPosition *pos, unsigned *results) {
    int success;
    int dtz = probe_dtz(pos, &success);
    if (!success) return TB_RESULT_FAILED;

    TbMove moves[TB_MAX_MOVES];
    int scores[TB_MAX_MOVES];
    TbMove *end = ostrel_gen_moves(pos, moves);
    int count = (int)(end - moves), numDraw = 0, numResults = 0;

    for (int i = 0; i < count; i++) {
        TbPosition next;
        if (!ostrel_do_move(&next, pos, moves[i])) {
            scores[i] = 0x7FFF;
            continue;
        }
        success = 1;
        int v;
        if (dtz > 0 && ostrel_is_mate(&next))
            v = 1;
        else if (next.halfmove != 0) {
            int g = probe_dtz(&next, &success);
            v = g < 0 ? 1 - g : g > 0 ? -g - 1 : 0;
        } else
            v = WdlToDtz[2 - probe_wdl(&next, &success)];
        if (success == 0) return TB_RESULT_FAILED;
        scores[i] = v;
        numDraw += v == 0;
        results[numResults++] = make_result(dtz_class(v, pos->halfmove), moves[i],
                                            ostrel_is_en_passant(pos, moves[i]), (unsigned)(v < 0 ? -v : v));
    }
    results[numResults] = TB_RESULT_FAILED;

    int chosen = -1;
    if (dtz > 0) {
        for (int i = 0; i < count; i++)
            if (scores[i] > 0 && scores[i] != 0x7FFF && (chosen < 0 || scores[i] < scores[chosen]))
                chosen = i;
    } else if (dtz < 0) {
        for (int i = 0; i < count; i++)
            if (scores[i] < 0 && (chosen < 0 || scores[i] < scores[chosen])) chosen = i;
    } else if (numDraw > 0) {
        // The drawing move is fixed for a position but varies between positions.
        uint64_t pick = ostrel_calc_key(pos, !pos->turn) % (uint64_t)numDraw;
        for (int i = 0; i < count; i++)
            if (scores[i] == 0 && pick-- == 0) {
                chosen = i;
                break;
            }
    }
    if (chosen < 0) return TB_RESULT_FAILED;
    return make_result(dtz_class(dtz, pos->halfmove), moves[chosen], ostrel_is_en_passant(pos, moves[chosen]),
                       (unsigned)(dtz < 0 ? -dtz : dtz));
}

} // namespace tb
