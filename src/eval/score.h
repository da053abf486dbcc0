#pragma once

// A packed score holds a midgame and an endgame value in one int: eg * 65536 + mg. Packed
// scores add, subtract, negate and scale as plain ints while each half stays within 16 bits.

constexpr int MakeScore(int mg, int eg) { return (int)((unsigned)eg * 65536u + (unsigned)mg); }

// The low half, read as a signed 16-bit number.
constexpr int ScoreMG(int s) { return (int)(short)(unsigned short)((unsigned)s & 0xFFFFu); }

// The high half, corrected for the borrow a negative low half leaves in it.
constexpr int ScoreEG(int s) { return (int)((unsigned)s + 32768u) >> 16; }

// Shorthand for the evaluation tables.
constexpr int S(int mg, int eg) { return MakeScore(mg, eg); }

inline constexpr int PawnValue = S(92, 132);
inline constexpr int KnightValue = S(425, 428);
inline constexpr int BishopValue = S(437, 445);
inline constexpr int RookValue = S(617, 713);
inline constexpr int QueenValue = S(1296, 1352);
inline constexpr int KingValue = S(0, 0);
