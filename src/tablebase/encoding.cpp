// Index encoding: the one-time combinatorial tables, the reading of a sub-table's encoding
// description and the encoding of a position.

#include "tablebase/encoding.h"

#include "board/types.h"
#include "tablebase/registry.h"

namespace tb {

// Indexed [k][n], the group size first: Binomial[2][5] is 10. Filled by init_encoding_tables.
uint64_t Binomial[7][64];
// Row i serves i + 1 leading pawns. The offsets restart at 0 on each of the four files, because
// every file is its own sub-table.
uint64_t PawnIdx[6][24];
uint64_t PawnFactorFile[6][4];

static_assert(KKIdx[6][18] == 441, "a1 with c3 opens the diagonal pairs");
static_assert(KKIdx[0][3] == 0 && KKIdx[0][11] == 5 && KKIdx[9][63] == 461);

namespace {

// 0 on the a1-h8 diagonal, -1 below it (file > rank), +1 above it.
constexpr SquareTable<int8_t> make_off_diag() {
    SquareTable<int8_t> t{};
    for (int sq = 0; sq < 64; sq++)
        t[sq] = file_of(sq) == rank_of(sq) ? 0 : file_of(sq) > rank_of(sq) ? -1 : 1;
    return t;
}

constexpr SquareTable<int8_t> OffDiag = make_off_diag();

// Order of the pawn squares within the leading pawns' encoding (by rank, a to h).
constexpr uint8_t PawnTwist[64] = {
    0,  0,  0,  0,  0,  0,  0,  0,  47, 35, 23, 11, 10, 22, 34, 46, 45, 33, 21, 9,  8,  20,
    32, 44, 43, 31, 19, 7,  6,  18, 30, 42, 41, 29, 17, 5,  4,  16, 28, 40, 39, 27, 15, 3,
    2,  14, 26, 38, 37, 25, 13, 1,  0,  12, 24, 36, 0,  0,  0,  0,  0,  0,  0,  0,
};

// n(n-1)...(n-k+1) / k!
uint64_t choose(int n, int k) {
    // The zero for n < k is needed: a combination sum asks for it when a piece stands on a low
    // square, as in Binomial[2][1].
    if (k < 0 || n < k) return 0;
    uint64_t f = 1, l = 1;
    // Both products are completed before the one division, so it is exact; for k up to 6 and n
    // below 64 the product stays under 2^36.
    for (int i = 0; i < k; i++) {
        f *= (uint64_t)(n - i);
        l *= (uint64_t)(i + 1);
    }
    return f / l;
}

void exchange(uint8_t *a, uint8_t *b) {
    uint8_t t = *a;
    *a = *b;
    *b = t;
}

// Ascending exchange sort of p[from..to-1].
void sort_ascending(uint8_t *p, int from, int to) {
    for (int i = from; i < to - 1; i++)
        for (int j = i + 1; j < to; j++)
            if (p[i] > p[j]) exchange(&p[i], &p[j]);
}

// Sum over p[k..u-1] (sorted) of the combination numbers of the squares left free by the
// first k positions, each lowered by `base`.
uint64_t combination_index(const uint8_t *p, int k, int u, int base) {
    // The range must be sorted ascending, since the i-th piece is weighted by its rank. With k = 2
    // and squares 10, 3, 5, 20, the 5 skips one taken square and gives Binomial[1][4] = 4, the 20
    // skips two and gives Binomial[2][18] = 153: the index is 157.
    uint64_t s = 0;
    for (int i = k; i < u; i++) {
        int skips = 0;
        for (int j = 0; j < k; j++) skips += p[j] < p[i];
        s += Binomial[i - k + 1][p[i] - skips - base];
    }
    return s;
}

// Whether the piece codes can describe the entry's material: every piece present, each kind
// in one run, and the leading positions the ones the encoding kind expects.
bool codes_fit_material(const TbEncoding *e, const TbBaseEntry *entry, int kind, int m) {
    int n = entry->pieceCount, counts[16] = {};
    for (int i = 0; i < n; i++) {
        int code = e->pieceCodes[i];
        // The low three bits are the piece type, 1 being a pawn; bit 3 tells the two sides apart.
        if ((code & 7) == 0 || (code & 7) == 7) return false;
        counts[code]++;
        // Groups are later formed from runs of equal codes, so A A B A would count one kind as two
        // groups.
        if (i > 0 && code != e->pieceCodes[i - 1])
            for (int j = 0; j < i - 1; j++)
                if (e->pieceCodes[j] == code) return false; // a kind split in two runs
    }
    for (int c = 0; c < 16; c++)
        if (counts[c] != entry->tableCounts[c]) return false;

    if (kind == TB_ENC_FILE) {
        int lead = e->pieceCodes[0];
        if ((lead & 7) != 1 || counts[lead] != entry->pawnCounts[0]) return false;
        if (m) {
            int other = e->pieceCodes[entry->pawnCounts[0]];
            if ((other & 7) != 1 || other == lead || counts[other] != entry->pawnCounts[1]) return false;
        } else if (entry->pawnCounts[1] != 0)
            return false;
        return true;
    }
    // The leading squares are encoded as distinct pieces, so none of these kinds may occur twice.
    int leading = entry->kingsOnlyEncoding ? 2 : 3;
    for (int i = 0; i < leading; i++)
        if (counts[e->pieceCodes[i]] != 1) return false;
    return true;
}

} // namespace

// Must run before init_enc_info and encode, which read these tables. Binomial comes first because
// the pawn tables are summed from it.
void init_encoding_tables() {
    for (int k = 0; k < 7; k++)
        for (int n = 0; n < 64; n++) Binomial[k][n] = choose(n, k);

    for (int i = 0; i < 6; i++) {
        uint64_t s = 0;
        for (int j = 0; j < 24; j++) {
            PawnIdx[i][j] = s;
            // j runs up each file from the second rank: j = 7 is square 17, b3.
            int sq = (1 + j % 6) * 8 + j / 6;
            // Counts the ways to put the other i pawns on squares of lower PawnTwist number. For
            // two pawns on the a-file the terms are 47, 45, 43, 41, 39 and 37, so that file's
            // factor is 252.
            s += Binomial[i][PawnTwist[sq]];
            if ((j + 1) % 6 == 0) {
                PawnFactorFile[i][j / 6] = s;
                s = 0;
            }
        }
    }
}

// Returns the number of indexes in the sub-table, or 0 when the description does not fit the
// material. shift picks the low or high four bits of every byte, one half for each side to move.
uint64_t init_enc_info(TbEncoding *e, const TbBaseEntry *entry, const uint8_t *bytes, int shift, int t,
                       int kind) {
    int n = entry->pieceCount;
    // When both sides have pawns a second order byte precedes the piece codes, which shifts them
    // by one.
    int m = kind == TB_ENC_FILE && entry->pawnCounts[1] > 0;
    if (n < 2 || n > TB_PIECES) return 0;

    for (int i = 0; i < TB_PIECES; i++) {
        e->pieceCodes[i] = i < n ? (uint8_t)((bytes[i + 1 + m] >> shift) & 15) : 0;
        e->groupSize[i] = 0;
        e->groupFactor[i] = 0;
    }
    if (!codes_fit_material(e, entry, kind, m)) return 0;

    int order = (bytes[0] >> shift) & 15;
    int order2 = m ? (bytes[1] >> shift) & 15 : 15;

    int k = kind == TB_ENC_FILE ? entry->pawnCounts[0] : entry->kingsOnlyEncoding ? 2 : 3;
    // Sizes and factors are stored at the position of a group's first piece, not by group number:
    // three leading pieces and a pair fill entries 0 and 3.
    e->groupSize[0] = (uint8_t)k;
    if (m) {
        e->groupSize[k] = entry->pawnCounts[1];
        k += e->groupSize[k];
    }
    for (int i = k; i < n; i += e->groupSize[i]) {
        int j = i;
        while (j < n && e->pieceCodes[j] == e->pieceCodes[i]) j++;
        e->groupSize[i] = (uint8_t)(j - i);
    }

    // Each group's factor is the product of the ranges of the groups placed before it, as in a
    // mixed-radix number. Two kings placed first and then a pair give factors 1 and 462, and a
    // size of 462 * 1891 = 873642.
    uint64_t f = 1;
    int freeSquares = 64 - k;
    bool seenOrder = false, seenOrder2 = !m;
    // The loop goes on after the last ordinary group if a leading group is still due; an order it
    // never reaches is refused below.
    for (int i = 0; k < n || i == order || i == order2; i++) {
        if (i == order) {
            e->groupFactor[0] = f;
            f *= kind == TB_ENC_FILE       ? PawnFactorFile[e->groupSize[0] - 1][t]
                : entry->kingsOnlyEncoding ? 462
                                           : 31332;
            seenOrder = true;
        } else if (i == order2) {
            // Pawns have 48 squares, less those the leading pawns occupy.
            e->groupFactor[e->groupSize[0]] = f;
            f *= choose(48 - e->groupSize[0], e->groupSize[e->groupSize[0]]);
            seenOrder2 = true;
        } else {
            if (k >= n) return 0; // the description names a group position that does not exist
            e->groupFactor[k] = f;
            f *= choose(freeSquares, e->groupSize[k]);
            freeSquares -= e->groupSize[k];
            k += e->groupSize[k];
        }
    }
    if (!seenOrder || !seenOrder2) return 0;
    e->size = f;
    return f;
}

// Moves the pawn with the lowest Flap value to p[0] and returns the file that selects the
// sub-table. Call it before encode, which leaves p[0] in place among the pawns.
int leading_pawn(uint8_t *p, const TbBaseEntry *entry) {
    for (int i = 1; i < entry->pawnCounts[0]; i++)
        if (Flap[p[i]] < Flap[p[0]]) exchange(&p[0], &p[i]);
    return mirrorFile(p[0] & 7); // the file folded onto a-d
}

// Takes the squares in the order of pieceCodes and overwrites them while mirroring and sorting.
// The index is the sum of each group's number times its factor.
uint64_t encode(uint8_t *p, const TbEncoding *e, const TbBaseEntry *entry) {
    int n = entry->pieceCount;
    if (n > TB_PIECES) return ~0ull; // no table has more; the index is then out of range
    uint64_t idx;
    int k;

    if (!entry->withPawns) {
        // Mirroring files, then ranks, brings the first piece into a1-d4; all pieces must move
        // together to keep the position equivalent.
        if (p[0] & 4)
            for (int i = 0; i < n; i++) p[i] ^= 7;
        if (p[0] & 32)
            for (int i = 0; i < n; i++) p[i] ^= 56;

        int leading = entry->kingsOnlyEncoding ? 2 : 3;
        // The first piece off the diagonal decides the flip, but only if it is a leading one; the
        // others do not affect the leading index.
        int i = 0;
        while (i < n && OffDiag[p[i]] == 0) i++;
        if (i < leading && OffDiag[p[i]] > 0)
            for (int j = 0; j < n; j++) p[j] = FlipDiag[p[j]];

        if (entry->kingsOnlyEncoding) {
            // Touching kings have no index: a position that cannot occur gives one out of range.
            int pair = KKIdx[Triangle[p[0]]][p[1]];
            if (pair < 0) return ~0ull;
            idx = (uint64_t)pair;
            k = 2;
        } else {
            // Subtracting the earlier pieces on lower squares closes the gaps, leaving 63 values
            // for the second piece and 62 for the third. The four cases fill adjoining ranges: 6 *
            // 3906 = 23436, plus 4 * 1736 = 30380, plus 4 * 196 = 31164, plus 4 * 42 = 31332.
            int s1 = p[1] > p[0];
            int s2 = (p[2] > p[0]) + (p[2] > p[1]);
            if (OffDiag[p[0]])
                idx = Triangle[p[0]] * 3906ull + (p[1] - s1) * 62ull + (p[2] - s2);
            else if (OffDiag[p[1]])
                idx = 23436ull + Diag[p[0]] * 1736ull + DiagFoldIdx[p[1]] * 62ull + p[2] - s2;
            else if (OffDiag[p[2]])
                idx = 30380ull + Diag[p[0]] * 196ull + (Diag[p[1]] - s1) * 28ull + DiagFoldIdx[p[2]];
            else
                idx = 31164ull + Diag[p[0]] * 42ull + (Diag[p[1]] - s1) * 6ull + (Diag[p[2]] - s2);
            k = 3;
        }
        idx *= e->groupFactor[0];
    } else {
        // Only files are mirrored here, since pawns move in one direction and ranks are not
        // interchangeable.
        if (p[0] & 4)
            for (int i = 0; i < n; i++) p[i] ^= 7;

        int t = entry->pawnCounts[0];
        // Sorts from p[1] by descending PawnTwist, so the largest number meets the largest
        // Binomial row below.
        for (int i = 1; i < t - 1; i++)
            for (int j = i + 1; j < t; j++)
                if (PawnTwist[p[i]] < PawnTwist[p[j]]) exchange(&p[i], &p[j]);

        idx = PawnIdx[t - 1][Flap[p[0]]];
        for (int i = 1; i < t; i++) idx += Binomial[t - i][PawnTwist[p[i]]];
        idx *= e->groupFactor[0];
        k = t;

        if (entry->pawnCounts[1] > 0) {
            int u = k + entry->pawnCounts[1];
            sort_ascending(p, k, u);
            // Base 8 drops the first rank, where no pawn can stand.
            idx += combination_index(p, k, u, 8) * e->groupFactor[k];
            k = u;
        }
    }

    // Pieces within a group are identical, so sorting gives every arrangement of them the same
    // index.
    while (k < n) {
        int u = k + e->groupSize[k];
        sort_ascending(p, k, u);
        idx += combination_index(p, k, u, 0) * e->groupFactor[k];
        k = u;
    }
    return idx;
}

} // namespace tb
