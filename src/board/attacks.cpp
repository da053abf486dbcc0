// Leaper and slider attack tables, filled once at start-up.

#include "board/attacks.h"

// Builds the attack sets that the inline lookups in attacks.h read. initAttacks fills the pawn,
// knight and king tables from step lists, then sets the block pointer of square 0 in both slider
// tables and takes the squares in ascending order, because initSliderAttacks hands the next square
// the start of its block. Slider sets come from walking the rays once per relevant occupancy, so a
// later lookup needs only an index.
Bitboard PawnAttacks[COLOUR_NB][SQUARE_NB];
Bitboard KnightAttacks[SQUARE_NB];
Bitboard KingAttacks[SQUARE_NB];

SliderMagic BishopTable[SQUARE_NB];
SliderMagic RookTable[SQUARE_NB];
Bitboard BishopAttacks[BISHOP_ATTACKS_SIZE];
Bitboard RookAttacks[ROOK_ATTACKS_SIZE];

namespace {

const int PawnSteps[COLOUR_NB][2][2] = {{{1, -1}, {1, 1}}, {{-1, -1}, {-1, 1}}};
const int KnightSteps[8][2] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}};
const int KingSteps[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
const int BishopDirections[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
const int RookDirections[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};

bool onBoard(int rank, int file) { return rank >= 0 && rank < 8 && file >= 0 && file < 8; }

Bitboard leaperSet(int sq, const int (*steps)[2], int count) {
    Bitboard set = 0;
    for (int i = 0; i < count; i++) {
        const int rank = rankOf(sq) + steps[i][0], file = fileOf(sq) + steps[i][1];
        // Steps are taken in rank and file, not in square numbers, so a step off the h-file is
        // dropped instead of wrapping onto the next rank.
        if (onBoard(rank, file)) set |= 1ull << square(rank, file);
    }
    return set;
}

// Walks each ray until the edge or the first square in occupied, that square included.
Bitboard slidingSet(int sq, Bitboard occupied, const int directions[4][2]) {
    Bitboard set = 0;
    for (int i = 0; i < 4; i++) {
        int rank = rankOf(sq) + directions[i][0], file = fileOf(sq) + directions[i][1];
        while (onBoard(rank, file)) {
            const int to = square(rank, file);
            set |= 1ull << to;
            if (testBit(occupied, to)) break;
            rank += directions[i][0], file += directions[i][1];
        }
    }
    return set;
}

} // namespace

void initSliderAttacks(int sq, SliderMagic *table, uint64_t magic, const int directions[4][2]) {
    // Edge squares beyond the rays never change the attack set: leave them out of the index.
    Bitboard edges = 0;
    // An edge stays in the mask when the piece stands on it: a rook on a1 keeps b1-g1 and a2-a7,
    // 12 squares, and loses only h1 and a8.
    if (rankOf(sq) != 0) edges |= Ranks[0];
    if (rankOf(sq) != 7) edges |= Ranks[7];
    if (fileOf(sq) != 0) edges |= Files[0];
    if (fileOf(sq) != 7) edges |= Files[7];

    SliderMagic *entry = &table[sq];
    entry->magic = magic;
    entry->mask = slidingSet(sq, 0, directions) & ~edges;
    entry->shift = 64 - popcount(entry->mask);
    if (sq != 63) table[sq + 1].offset = entry->offset + (1ull << popcount(entry->mask));

    Bitboard subset = 0;
    do {
        entry->offset[sliderIndex(subset, entry)] = slidingSet(sq, subset, directions);
        // Subtracting the mask steps through its subsets in rising order and returns to 0 after
        // the full mask, which ends the loop. With mask 101 in binary the order is 000, 001, 100,
        // 101.
        subset = (subset - entry->mask) & entry->mask;
    } while (subset);
}

void initAttacks() {
    for (int sq = 0; sq < SQUARE_NB; sq++) {
        PawnAttacks[WHITE][sq] = leaperSet(sq, PawnSteps[WHITE], 2);
        PawnAttacks[BLACK][sq] = leaperSet(sq, PawnSteps[BLACK], 2);
        KnightAttacks[sq] = leaperSet(sq, KnightSteps, 8);
        KingAttacks[sq] = leaperSet(sq, KingSteps, 8);
    }

    BishopTable[0].offset = BishopAttacks;
    RookTable[0].offset = RookAttacks;
    for (int sq = 0; sq < SQUARE_NB; sq++) {
        initSliderAttacks(sq, BishopTable, BishopMagics[sq], BishopDirections);
        initSliderAttacks(sq, RookTable, RookMagics[sq], RookDirections);
    }
}
