#pragma once

// The tuned evaluation terms, packed S(mg, eg). Data only: a tuning change is a diff of this file.

#include "eval/score.h"

// Laid out by hand as tables: the formatter keeps out.
// clang-format off

// Pawn structure

// pawn with no own pawn on an adjacent file and no enemy pawn to capture
inline constexpr int PawnIsolated = S(-5, -13);

// [stacked pawn is harder to resolve: has stoppers and contact, or a stopper on an adjacent file]
inline constexpr int PawnStacked[2] = {S(-1, -22), S(-5, -7)};

// [no enemy pawn on the pawn's file][relative rank]
inline constexpr int PawnBackwards[2][8] = {
    {S(0, 0), S(4, -5), S(10, -8), S(10, -17), S(8, -17), S(0, 0), S(0, 0), S(0, 0)},
    {S(0, 0), S(-13, -25), S(-7, -23), S(3, -27), S(34, -32), S(0, 0), S(0, 0), S(0, 0)},
};

// [enemy targets no more than defenders][relative rank]
inline constexpr int PawnCandidatePasser[2][8] = {
    {S(0, 0), S(-27, -10), S(-9, 9), S(-20, 29), S(-7, 56), S(26, 60), S(0, 0), S(0, 0)},
    {S(0, 0), S(-16, 18), S(-5, 22), S(0, 50), S(27, 93), S(39, 63), S(0, 0), S(0, 0)},
};

// [relativeSquare32]: rank by rank, files a/h, b/g, c/f, d/e
inline constexpr int PawnConnected32[32] = {
    S(0, 0), S(0, 0), S(0, 0), S(0, 0),
    S(-1, -4), S(11, -5), S(4, 1), S(8, 11),
    S(11, 2), S(24, -5), S(26, 4), S(25, 12),
    S(6, -2), S(18, 0), S(10, 5), S(17, 12),
    S(6, 13), S(18, 17), S(28, 22), S(32, 14),
    S(48, 25), S(45, 48), S(63, 61), S(73, 68),
    S(111, -7), S(203, -1), S(226, 25), S(235, 40),
    S(0, 0), S(0, 0), S(0, 0), S(0, 0),
};

// Pieces and mobility

// [on the a- or h-file][defended by an own pawn]
inline constexpr int KnightOutpost[2][2] = {
    {S(13, -28), S(40, -2)},
    {S(3, -22), S(22, -5)},
};

// a pawn of either colour directly in front
inline constexpr int KnightBehindPawn = S(2, 23);

// [distance to the nearer king - 4]
inline constexpr int KnightInSiberia[4] = {S(-8, -5), S(-10, -18), S(-24, -14), S(-31, -9)};

// bishops on both square colours
inline constexpr int BishopPair = S(20, 73);

// per own rammed pawn on the bishop's square colour
inline constexpr int BishopRammedPawns = S(-7, -15);

// [on the a- or h-file][defended by an own pawn]
inline constexpr int BishopOutpost[2][2] = {
    {S(16, -14), S(48, -2)},
    {S(6, -6), S(4, -5)},
};

// a pawn of either colour directly in front
inline constexpr int BishopBehindPawn = S(4, 20);

// on a long diagonal, seeing two centre squares through pawns
inline constexpr int BishopLongDiagonal = S(23, 18);

// [no enemy pawn on the file]: half-open, open
inline constexpr int RookFile[2] = {S(7, 8), S(30, 6)};

// rook on the relative seventh with the enemy king on the seventh or eighth
inline constexpr int RookOnSeventh = S(-4, 35);

// an enemy rook or bishop behind one piece on a line to the queen
inline constexpr int QueenRelativePin = S(-19, -13);

// king-attack weight of a knight reaching the enemy king area
inline constexpr int SafetyKnightWeight = S(48, 41);

// king-attack weight of a bishop
inline constexpr int SafetyBishopWeight = S(24, 35);

// king-attack weight of a rook
inline constexpr int SafetyRookWeight = S(36, 8);

// king-attack weight of a queen
inline constexpr int SafetyQueenWeight = S(30, 6);

// [mobility squares]
inline constexpr int KnightMobility[9] = {S(-76, -106), S(-38, -107), S(-19, -46), S(-7, -11), S(6, -1), S(9, 15), S(16, 18), S(26, 17), S(40, -1)};

// [mobility squares]
inline constexpr int BishopMobility[14] = {
    S(-78, -158), S(-36, -113), S(-13, -62), S(-4, -26), S(6, -14), S(12, 3), S(15, 16),
    S(16, 17), S(14, 27), S(23, 25), S(24, 24), S(46, 12), S(49, 22), S(73, -18),
};

// [mobility squares]
inline constexpr int RookMobility[15] = {
    S(-154, -115), S(-57, -111), S(-21, -74), S(-10, -29), S(-9, -3), S(-13, 18), S(-12, 31),
    S(-4, 33), S(3, 38), S(7, 39), S(9, 48), S(18, 50), S(16, 55), S(35, 43),
    S(92, 2),
};

// [mobility squares]
inline constexpr int QueenMobility[28] = {
    S(-63, -263), S(-214, -388), S(-78, -203), S(-28, -196), S(-13, -147), S(-6, -82), S(0, -44),
    S(1, -14), S(6, -4), S(7, 14), S(14, 17), S(15, 35), S(19, 25), S(22, 34),
    S(19, 37), S(16, 44), S(19, 42), S(11, 44), S(7, 41), S(11, 30), S(20, 7),
    S(32, -15), S(32, -43), S(29, -62), S(8, -78), S(19, -107), S(-55, -37), S(-32, -63),
};

// King safety and threats

// king danger per weak square in the king area
inline constexpr int SafetyWeakSquares = S(42, 41);

// king danger per nine-scaled attack on the king area
inline constexpr int SafetyAttackValue = S(45, 34);

// king danger when the attacker has no queen
inline constexpr int SafetyNoEnemyQueens = S(-237, -259);

// king danger per safe queen check
inline constexpr int SafetySafeQueenCheck = S(93, 83);

// king danger per safe rook check
inline constexpr int SafetySafeRookCheck = S(90, 98);

// king danger per safe bishop check
inline constexpr int SafetySafeBishopCheck = S(59, 59);

// king danger per safe knight check
inline constexpr int SafetySafeKnightCheck = S(112, 117);

// constant part of the king danger
inline constexpr int SafetyAdjustment = S(-74, -26);

// [own pawns, knights and bishops in the king area]
inline constexpr int KingDefenders[12] = {
    S(-25, -6), S(-14, 3), S(1, 6), S(11, 8), S(19, 7), S(28, 0), S(32, -4),
    S(12, -1), S(12, 6), S(12, 6), S(12, 6), S(12, 6),
};

// [file distance from the king to the nearest file with a pawn]
inline constexpr int KingPawnFileProximity[8] = {S(48, 43), S(28, 31), S(11, 14), S(-27, -24), S(-30, -59), S(-22, -69), S(-17, -69), S(-11, -64)};

// [file is the king's file][file][rank distance to the nearest own pawn, 7 for none]
inline constexpr int KingShelter[2][8][8] = {
    {
        {S(-8, 1), S(13, -25), S(18, -7), S(13, 7), S(7, 2), S(-5, -1), S(-2, -34), S(-45, 23)},
        {S(16, -7), S(13, -16), S(-3, -2), S(-5, 2), S(-24, 15), S(-72, 66), S(91, 80), S(-27, 4)},
        {S(36, -2), S(10, -6), S(-25, 5), S(-11, -9), S(-13, -3), S(-11, 0), S(0, 68), S(-15, 0)},
        {S(12, 10), S(20, -16), S(0, -13), S(6, -19), S(19, -37), S(-61, 3), S(-135, 51), S(-4, -3)},
        {S(-10, 14), S(8, -4), S(-26, 3), S(-12, 2), S(-10, -5), S(-45, -6), S(32, -17), S(-6, 1)},
        {S(43, -12), S(13, -10), S(-21, 3), S(-8, -25), S(4, -33), S(18, -21), S(40, -32), S(-22, 2)},
        {S(35, -15), S(8, -21), S(-25, 1), S(-20, -9), S(-33, -4), S(-41, 29), S(1, 44), S(-17, 2)},
        {S(1, -15), S(6, -23), S(7, 1), S(-1, 12), S(-12, 17), S(-11, 39), S(-189, 90), S(-17, 17)},
    },
    {
        {S(0, 0), S(-15, -29), S(6, -22), S(-39, 16), S(-24, 2), S(3, 42), S(-167, -7), S(-37, 16)},
        {S(0, 0), S(16, -19), S(7, -10), S(-17, 0), S(0, -20), S(27, 65), S(-184, -3), S(-34, 11)},
        {S(0, 0), S(18, -9), S(1, -12), S(3, -21), S(18, -4), S(-87, 47), S(-84, -74), S(-17, 1)},
        {S(0, 0), S(-1, 2), S(-6, -5), S(-19, 6), S(-20, 4), S(-100, 30), S(7, -40), S(-18, -1)},
        {S(0, 0), S(9, 0), S(10, -11), S(7, -13), S(12, -31), S(-57, 14), S(-101, -60), S(-7, 1)},
        {S(0, 0), S(0, -8), S(-20, 0), S(-14, -8), S(21, -24), S(-37, 3), S(55, 39), S(-13, -2)},
        {S(0, 0), S(28, -18), S(17, -14), S(-11, -11), S(-27, 14), S(-8, 19), S(-57, -49), S(-31, 15)},
        {S(0, 0), S(12, -46), S(15, -32), S(-17, -8), S(-25, 19), S(-10, 20), S(-228, -56), S(-22, 8)},
    },
};

// [blocked][mirrored file][rank distance to the nearest enemy pawn, 7 for none]
inline constexpr int KingStorm[2][4][8] = {
    {
        {S(-14, 29), S(112, -9), S(-20, 19), S(-11, 2), S(-15, -1), S(-9, -1), S(-13, 6), S(-25, 1)},
        {S(-9, 53), S(56, 14), S(-15, 15), S(-4, 9), S(-5, 8), S(5, -2), S(-1, 2), S(-15, 10)},
        {S(3, 40), S(6, 25), S(-19, 15), S(-12, 8), S(-1, 6), S(8, 2), S(8, -7), S(4, 6)},
        {S(-7, 22), S(4, 19), S(-26, 7), S(-15, -4), S(-9, 0), S(10, -10), S(4, -8), S(-11, 7)},
    },
    {
        {S(0, 0), S(-18, -16), S(-13, -4), S(20, -18), S(5, -3), S(6, -17), S(0, 3), S(18, 30)},
        {S(0, 0), S(-17, -37), S(-1, -11), S(42, -13), S(3, -4), S(19, -27), S(-2, -6), S(-19, 0)},
        {S(0, 0), S(-28, -52), S(-17, -11), S(14, -9), S(10, -2), S(-4, -16), S(-11, -13), S(-11, 6)},
        {S(0, 0), S(-2, -19), S(-16, -15), S(-10, 2), S(2, -9), S(0, -24), S(71, -13), S(15, 20)},
    },
};

// per pawn attacked by pieces, poorly defended
inline constexpr int ThreatWeakPawn = S(-11, -35);

// per minor attacked by a pawn
inline constexpr int ThreatMinorAttackedByPawn = S(-51, -67);

// per minor attacked by a minor
inline constexpr int ThreatMinorAttackedByMinor = S(-22, -36);

// per poorly defended minor attacked by a rook or queen
inline constexpr int ThreatMinorAttackedByMajor = S(-29, -50);

// per rook attacked by a pawn or minor
inline constexpr int ThreatRookAttackedByLesser = S(-45, -24);

// per poorly defended minor attacked by the king
inline constexpr int ThreatMinorAttackedByKing = S(-27, -25);

// per poorly defended rook attacked by the king
inline constexpr int ThreatRookAttackedByKing = S(-20, -20);

// per queen under any attack
inline constexpr int ThreatQueenAttackedByOne = S(-44, -17);

// per piece attacked once and defended once
inline constexpr int ThreatOverloadedPieces = S(-6, -15);

// per enemy piece a safe pawn push would attack
inline constexpr int ThreatByPawnPush = S(14, 29);

// Passed pawns, space, closedness, complexity

// [can advance][can advance safely][relative rank]
inline constexpr int PassedPawn[2][2][8] = {
    {
        {S(0, 0), S(-36, 1), S(-45, 26), S(-70, 29), S(12, 11), S(79, -19), S(155, 43), S(0, 0)},
        {S(0, 0), S(-30, 13), S(-44, 42), S(-60, 41), S(3, 44), S(109, 28), S(195, 93), S(0, 0)},
    },
    {
        {S(0, 0), S(-26, 27), S(-49, 35), S(-66, 51), S(9, 51), S(104, 48), S(271, 106), S(0, 0)},
        {S(0, 0), S(-26, 19), S(-43, 34), S(-62, 56), S(9, 71), S(110, 126), S(158, 266), S(0, 0)},
    },
};

// [relative rank], times the distance to the own king
inline constexpr int PassedFriendlyDistance[8] = {S(0, 0), S(-2, 3), S(1, -4), S(8, -12), S(6, -17), S(-10, -15), S(-18, -5), S(0, 0)};

// [relative rank], times the distance to the enemy king
inline constexpr int PassedEnemyDistance[8] = {S(0, 0), S(4, -2), S(6, -1), S(7, 9), S(0, 23), S(4, 34), S(24, 34), S(0, 0)};

// no enemy piece or attack on the way to promotion
inline constexpr int PassedSafePromotionPath = S(-32, 50);

// per occupied square contested weakly
inline constexpr int SpaceRestrictPiece = S(-3, 0);

// per empty square contested weakly
inline constexpr int SpaceRestrictEmpty = S(-4, -2);

// per safe central square while much material remains
inline constexpr int SpaceCenterControl = S(4, 0);

// [closedness index], per knight more than the opponent
inline constexpr int ClosednessKnightAdjustment[9] = {S(-9, -5), S(-9, 11), S(-10, 16), S(-6, 16), S(-3, 23), S(-3, 15), S(1, 10), S(-12, 27), S(-7, 11)};

// [closedness index], per rook more than the opponent
inline constexpr int ClosednessRookAdjustment[9] = {S(45, 7), S(0, 37), S(2, 20), S(-5, 8), S(-9, 5), S(-11, -9), S(-17, -14), S(-25, -16), S(-38, -23)};

// complexity per pawn on the board
inline constexpr int ComplexityTotalPawns = S(0, 8);

// complexity when pawns stand on both wings
inline constexpr int ComplexityPawnFlanks = S(0, 82);

// complexity when only pawns and kings remain
inline constexpr int ComplexityPawnEndgame = S(0, 76);

// constant part of the complexity
inline constexpr int ComplexityAdjustment = S(0, -157);
// clang-format on
