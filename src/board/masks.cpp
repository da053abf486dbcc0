// Distances and geometric masks, filled once at start-up after the attack tables.

#include "board/masks.h"

#include <cstdlib>

#include "board/attacks.h"

// Precomputes distances and square sets so that they can be looked up by square, file, rank or
// colour. initMasks fills them in dependency order: the between masks and king areas read the
// attack tables, so initAttacks must have run, and the passed-pawn masks need the forward-rank and
// adjacent-file masks, while the outpost masks are cut from the passed-pawn ones. Entries that no
// loop assigns keep the zero of static storage.
int DistanceBetween[SQUARE_NB][SQUARE_NB];
int KingPawnFileDistance[FILE_NB][256];
Bitboard BitsBetweenMasks[SQUARE_NB][SQUARE_NB];
Bitboard KingAreaMasks[COLOUR_NB][SQUARE_NB];
Bitboard ForwardRanksMasks[COLOUR_NB][RANK_NB];
Bitboard ForwardFileMasks[COLOUR_NB][SQUARE_NB];
Bitboard AdjacentFilesMasks[FILE_NB];
Bitboard PassedPawnMasks[COLOUR_NB][SQUARE_NB];
Bitboard OutpostSquareMasks[COLOUR_NB][SQUARE_NB];
Bitboard OutpostRanksMasks[COLOUR_NB];
Bitboard PawnConnectedMasks[COLOUR_NB][SQUARE_NB];

void initMasks() {
    for (int s1 = 0; s1 < SQUARE_NB; s1++)
        for (int s2 = 0; s2 < SQUARE_NB; s2++) {
            const int ranks = std::abs(rankOf(s1) - rankOf(s2));
            const int files = std::abs(fileOf(s1) - fileOf(s2));
            // The larger difference is the number of king steps: a1 to c2 is 1 rank and 2 files,
            // so 2.
            DistanceBetween[s1][s2] = ranks > files ? ranks : files;
        }

    for (int file = 0; file < FILE_NB; file++)
        for (int set = 0; set < 256; set++) {
            int nearest = 0;
            // Searches outwards on both sides at once. King file 4 with pawns on files 0 and 7
            // gives 3; an empty set skips the loop and gives 0.
            for (int d = 0; d < FILE_NB && set; d++)
                if ((file - d >= 0 && (set >> (file - d)) & 1) || (file + d < 8 && (set >> (file + d)) & 1)) {
                    nearest = d;
                    break;
                }
            KingPawnFileDistance[file][set] = nearest;
        }

    for (int s1 = 0; s1 < SQUARE_NB; s1++)
        for (int s2 = 0; s2 < SQUARE_NB; s2++) {
            const Bitboard b1 = 1ull << s1, b2 = 1ull << s2;
            // Each square blocks the other's rays, so the two sets share only the squares strictly
            // between: a1 and d4 give b2 and c3. Pairs on no common line, and a square with
            // itself, stay empty.
            if (bishopAttacks(s1, 0) & b2)
                BitsBetweenMasks[s1][s2] = bishopAttacks(s1, b2) & bishopAttacks(s2, b1);
            else if (rookAttacks(s1, 0) & b2)
                BitsBetweenMasks[s1][s2] = rookAttacks(s1, b2) & rookAttacks(s2, b1);
        }

    for (int sq = 0; sq < SQUARE_NB; sq++) {
        for (int colour = WHITE; colour <= BLACK; colour++) {
            Bitboard area = kingAttacks(sq) | (1ull << sq);
            area |= colour == WHITE ? kingAttacks(sq) << 8 : kingAttacks(sq) >> 8;
            // On an edge file the area is widened inwards, so that it still spans three files: a
            // king on a1 covers a to c.
            if (fileOf(sq) == 0) area |= area << 1;
            if (fileOf(sq) == 7) area |= area >> 1;
            KingAreaMasks[colour][sq] = area;
        }
    }

    for (int rank = 0; rank < RANK_NB; rank++) {
        Bitboard forward = 0;
        for (int r = rank; r < RANK_NB; r++) forward |= Ranks[r];
        ForwardRanksMasks[WHITE][rank] = forward;
        // Both colours include the rank itself.
        ForwardRanksMasks[BLACK][rank] = ~forward | Ranks[rank];
    }

    for (int colour = WHITE; colour <= BLACK; colour++)
        for (int sq = 0; sq < SQUARE_NB; sq++)
            ForwardFileMasks[colour][sq] = Files[fileOf(sq)] & ForwardRanksMasks[colour][rankOf(sq)];

    for (int file = 0; file < FILE_NB; file++)
        AdjacentFilesMasks[file] = (file > 0 ? Files[file - 1] : 0) | (file < 7 ? Files[file + 1] : 0);

    for (int colour = WHITE; colour <= BLACK; colour++)
        for (int sq = 0; sq < SQUARE_NB; sq++) {
            const int file = fileOf(sq);
            // Removing the opponent's forward ranks also removes the pawn's own rank. For White on
            // e4 this leaves files d to f on ranks 5 to 8.
            PassedPawnMasks[colour][sq] =
                (Files[file] | AdjacentFilesMasks[file]) & ~ForwardRanksMasks[!colour][rankOf(sq)];
        }

    for (int colour = WHITE; colour <= BLACK; colour++)
        for (int sq = 0; sq < SQUARE_NB; sq++)
            OutpostSquareMasks[colour][sq] = PassedPawnMasks[colour][sq] & ~Files[fileOf(sq)];

    OutpostRanksMasks[WHITE] = Ranks[3] | Ranks[4] | Ranks[5];
    OutpostRanksMasks[BLACK] = Ranks[2] | Ranks[3] | Ranks[4];

    for (int sq = 0; sq < SQUARE_NB; sq++) {
        // Keeps sq + 8 and sq - 8 on the board below.
        if (rankOf(sq) == 0 || rankOf(sq) == 7) continue;
        // Reversed pawn captures find the squares that defend sq and those beside it: for White on
        // e4, d3 and f3, then d4 and f4.
        PawnConnectedMasks[WHITE][sq] = pawnAttacks(BLACK, sq) | pawnAttacks(BLACK, sq + 8);
        PawnConnectedMasks[BLACK][sq] = pawnAttacks(WHITE, sq) | pawnAttacks(WHITE, sq - 8);
    }
}
