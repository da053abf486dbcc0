#pragma once

// Position index encoding: the squares of a position, gathered in a sub-table's encoding
// order, become the index of its value. Symmetries are folded out (left-right always, and for
// pawnless tables up-down and the a1-h8 diagonal), the leading pieces are encoded jointly and
// every further group of like pieces as a combination of the squares still free.

#include <array>
#include <cstdint>

namespace tb {

struct TbDecoder;
struct TbBaseEntry;

enum { TB_PIECES = 7 };

// One per sub-table and side.
struct TbEncoding {
    TbDecoder *decoder;              // owned; freed with the entry's file kind
    uint64_t groupFactor[TB_PIECES]; // multiplier of the group starting at each position
    uint64_t size;                   // number of indexes of the sub-table
    uint8_t pieceCodes[TB_PIECES];   // type in bits 0-2 (1 pawn .. 6 king), table colour in bit 3
    uint8_t groupSize[TB_PIECES];    // pieces in the group starting here, 0 inside a group
};

enum { TB_ENC_PIECE = 0, TB_ENC_FILE = 1 };

// The fixed square tables; squares 0 (a1) to 63 (h8), rank-major.
template <typename T> using SquareTable = std::array<T, 64>;

constexpr int file_of(int sq) { return sq & 7; }
constexpr int rank_of(int sq) { return sq >> 3; }

// The square mirrored in the a1-h8 diagonal.
constexpr SquareTable<uint8_t> make_flip_diag() {
    SquareTable<uint8_t> t{};
    for (int sq = 0; sq < 64; sq++) t[sq] = (uint8_t)(file_of(sq) * 8 + rank_of(sq));
    return t;
}

// a1..h8 are 0-7, h1..a8 are 8-15, every other square 0.
constexpr SquareTable<uint8_t> make_diag() {
    SquareTable<uint8_t> t{};
    for (int sq = 0; sq < 64; sq++) {
        if (file_of(sq) == rank_of(sq))
            t[sq] = (uint8_t)rank_of(sq);
        else if (file_of(sq) + rank_of(sq) == 7)
            t[sq] = (uint8_t)(8 + rank_of(sq));
    }
    return t;
}

// 0 on ranks 1 and 8; otherwise the folded file (a/h 0, b/g 1, ...) times 6 plus the rank above 2.
constexpr SquareTable<uint8_t> make_flap() {
    SquareTable<uint8_t> t{};
    for (int sq = 8; sq < 56; sq++) {
        int f = file_of(sq) < 4 ? file_of(sq) : 7 - file_of(sq);
        t[sq] = (uint8_t)(6 * f + rank_of(sq) - 1);
    }
    return t;
}

// Diagonal squares 28 + rank; any other square counts the below-diagonal squares of the ranks
// before min(file, rank), plus its place in that rank, so a square and its mirror agree.
constexpr SquareTable<uint8_t> make_diag_fold_idx() {
    SquareTable<uint8_t> t{};
    for (int sq = 0; sq < 64; sq++) {
        int f = file_of(sq), r = rank_of(sq);
        if (f == r) {
            t[sq] = (uint8_t)(28 + r);
            continue;
        }
        int a = f < r ? f : r, b = f < r ? r : f, before = 0;
        for (int i = 0; i < a; i++) before += 7 - i;
        t[sq] = (uint8_t)(before + b - a - 1);
    }
    return t;
}

// The square of each number of the a1-d1-d4 triangle: b1 c1 d1 c2 d2 d3 a1 b2 c3 d4.
inline constexpr int TriangleSquare[10] = {1, 2, 3, 10, 11, 19, 0, 9, 18, 27};

constexpr bool kings_touch(int a, int b) {
    int df = file_of(a) - file_of(b), dr = rank_of(a) - rank_of(b);
    return df >= -1 && df <= 1 && dr >= -1 && dr <= 1;
}

using KingPairTable = std::array<std::array<int16_t, 64>, 10>;

// Pairs of kings: the first on a triangle square, the second anywhere it may stand (not on or
// next to the first; for a first king on the diagonal not above it). Numbered row by row, the
// second king's diagonal squares of rows 6-9 last (441-461).
constexpr KingPairTable make_kk_idx() {
    KingPairTable t{};
    int16_t next = 0;
    for (int tri = 0; tri < 10; tri++)
        for (int sq = 0; sq < 64; sq++) {
            bool onDiag = tri >= 6;
            if (kings_touch(TriangleSquare[tri], sq) || (onDiag && rank_of(sq) >= file_of(sq)))
                t[tri][sq] = -1;
            else
                t[tri][sq] = next++;
        }
    for (int tri = 6; tri < 10; tri++)
        for (int sq = 0; sq < 64; sq++)
            if (rank_of(sq) == file_of(sq) && !kings_touch(TriangleSquare[tri], sq)) t[tri][sq] = next++;
    return t;
}

inline constexpr SquareTable<uint8_t> FlipDiag = make_flip_diag();
inline constexpr SquareTable<uint8_t> Diag = make_diag();
inline constexpr SquareTable<uint8_t> Flap = make_flap();
inline constexpr SquareTable<uint8_t> DiagFoldIdx = make_diag_fold_idx();
inline constexpr KingPairTable KKIdx = make_kk_idx();

// Each square's number in the a1-d1-d4 triangle (by rank, a to h), or its image's.
inline constexpr uint8_t Triangle[64] = {
    6, 0, 1, 2, 2, 1, 0, 6, 0, 7, 3, 4, 4, 3, 7, 0, 1, 3, 8, 5, 5, 8, 3, 1, 2, 4, 5, 9, 9, 5, 4, 2,
    2, 4, 5, 9, 9, 5, 4, 2, 1, 3, 8, 5, 5, 8, 3, 1, 0, 7, 3, 4, 4, 3, 7, 0, 6, 0, 1, 2, 2, 1, 0, 6,
};

extern uint64_t Binomial[7][64];
extern uint64_t PawnIdx[6][24];
extern uint64_t PawnFactorFile[6][4];

// Fills Binomial, PawnIdx and PawnFactorFile; once per program (tb_init's first call).
void init_encoding_tables();

// Reads the encoding description at bytes (n + 1 + m of them, nibble shift 0 for side 0 and 4
// for side 1) into e and returns the sub-table's number of indexes, or 0 when the description
// cannot belong to the entry's material (a damaged file).
uint64_t init_enc_info(TbEncoding *e, const TbBaseEntry *entry, const uint8_t *bytes, int shift, int t,
                       int kind);

// Moves the leading pawn (smallest Flap, first on a tie) to p[0] and returns its file group 0-3.
int leading_pawn(uint8_t *p, const TbBaseEntry *entry);

// Index of the squares p, given in the order of e's pieceCodes (p is changed).
uint64_t encode(uint8_t *p, const TbEncoding *e, const TbBaseEntry *entry);

} // namespace tb
