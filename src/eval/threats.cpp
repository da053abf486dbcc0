// Threats: pieces attacked by cheaper ones or poorly defended, and pawn pushes that would attack.

#include "board/attacks.h"
#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/tables.h"

// Scores the threats against the pieces of colour alone, so a full evaluation needs a call for
// each side. It reads ei without writing to it: cover, cover2, coverBy and pawnCover must already
// be complete for both colours, because attackers are looked up under THEM and defenders under US.
int evaluateThreats(EvalInfo *ei, const Board *board, int colour) {
    const int US = colour, THEM = !colour;
    const Bitboard friendly = board->colours[US];
    const Bitboard enemy = board->colours[THEM];
    const Bitboard occupied = friendly | enemy;

    const Bitboard pawns = friendly & board->pieces[PAWN];
    const Bitboard knights = friendly & board->pieces[KNIGHT];
    const Bitboard bishops = friendly & board->pieces[BISHOP];
    const Bitboard rooks = friendly & board->pieces[ROOK];
    const Bitboard queens = friendly & board->pieces[QUEEN];
    const Bitboard minors = knights | bishops;

    const Bitboard attacksByPawns = ei->pawnCover[THEM];
    const Bitboard attacksByMinors = ei->coverBy[THEM][KNIGHT] | ei->coverBy[THEM][BISHOP];
    const Bitboard attacksByMajors = ei->coverBy[THEM][ROOK] | ei->coverBy[THEM][QUEEN];
    const Bitboard attacksByKing = ei->coverBy[THEM][KING];

    // Two ways to qualify: attacked with no defender at all, or attacked twice with neither a
    // second defender nor a pawn behind it. A knight hit by two pieces and held by one rook
    // counts; held by one pawn it does not.
    const Bitboard poorlyDefended =
        (ei->cover[THEM] & ~ei->cover[US]) | (ei->cover2[THEM] & ~ei->cover2[US] & ~ei->pawnCover[US]);
    const Bitboard weakMinors = minors & poorlyDefended;
    // One attacker against one defender: the defender is tied to its post, though the piece is not
    // yet losing the count.
    const Bitboard overloaded =
        (minors | rooks | queens) & ei->cover[US] & ~ei->cover2[US] & ei->cover[THEM] & ~ei->cover2[THEM];

    int eval = 0;
    // The terms add up, so one piece can score in several: a weak bishop hit by a pawn and a rook
    // takes both the pawn and the major term. Pawns attacked by pawns are left out of this one.
    eval += ThreatWeakPawn * popcount(pawns & ~attacksByPawns & poorlyDefended);
    eval += ThreatMinorAttackedByPawn * popcount(minors & attacksByPawns);
    eval += ThreatMinorAttackedByMinor * popcount(minors & attacksByMinors);
    eval += ThreatMinorAttackedByMajor * popcount(weakMinors & attacksByMajors);
    eval += ThreatRookAttackedByLesser * popcount(rooks & (attacksByPawns | attacksByMinors));
    eval += ThreatMinorAttackedByKing * popcount(weakMinors & attacksByKing);
    eval += ThreatRookAttackedByKing * popcount(rooks & poorlyDefended & attacksByKing);
    eval += ThreatQueenAttackedByOne * popcount(queens & ei->cover[THEM]);
    eval += ThreatOverloadedPieces * popcount(overloaded);

    // Safe pawn pushes, single or double, that would attack an enemy piece.
    const Bitboard single = pawnAdvance(pawns, occupied, US);
    // The second step starts from squares no enemy pawn attacks. The rank mask below then keeps
    // true double pushes: e2-e3-e4 stays, while e3-e4-e5 is dropped.
    const Bitboard pushed = pawnAdvance(single & ~attacksByPawns, occupied, US);
    const Bitboard dbl = pushed & (US == WHITE ? Ranks[3] : Ranks[4]);
    const Bitboard pushes = (single | dbl) & ~attacksByPawns & (ei->cover[US] | ~ei->cover[THEM]);
    // Enemy pieces our pawns already attack are removed from the targets, so a push is paid for a
    // new threat alone.
    eval += ThreatByPawnPush * popcount(pawnAttackSpan(pushes, enemy & ~ei->pawnCover[US], US));

    return eval;
}
