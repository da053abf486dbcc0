// The evaluation driver: caches, the shared attack picture, phase blending and scaling.

#include "eval/evaluate.h"

#include <cstring>

#include "board/attacks.h"
#include "board/board.h"
#include "board/masks.h"
#include "eval/nnue.h"
#include "eval/score.h"

int ContemptDrawPenalty = 0;
int ContemptComplexity = 0;

namespace {

// A position and its twin with the other side to move share one slot. The contempt is part of
// every value and so of the key: a value kept under another contempt is not found.
inline uint64_t evalCacheKey(const EvalState *state, const Board *board) {
    return board->zobristKey ^ (board->sideToMove == BLACK ? ZobristTurnKey : 0) ^ state->contemptKey;
}

} // namespace

int rootContempt(const Board *root) {
    const int contempt = MakeScore(ContemptDrawPenalty + ContemptComplexity, ContemptDrawPenalty);
    return root->sideToMove == WHITE ? contempt : -contempt;
}

void setContempt(EvalState *state, int contempt) {
    state->contempt = contempt;
    // An odd multiplier maps contempts one to one and spreads them over the key's high bits;
    // contempt 0 keeps the plain keys of a zeroed state.
    state->contemptKey = (uint64_t)(uint32_t)contempt * 0x9E3779B97F4A7C15ull;
}

void newGameEvalState(EvalState *state) { std::memset(state->pkTable, 0, sizeof(state->pkTable)); }

bool getCachedEvaluation(const EvalState *state, const Board *board, int *eval) {
    const uint64_t key = evalCacheKey(state, board);
    const uint64_t entry = state->cache[key & EVAL_CACHE_MASK];

    if ((entry ^ key) >> EVAL_CACHE_KEY_SIZE) return false;

    const int value = (int16_t)(uint16_t)(entry & EVAL_CACHE_MASK);
    *eval = board->sideToMove == WHITE ? value : -value;
    return true;
}

void storeCachedEvaluation(EvalState *state, const Board *board, int eval) {
    const uint64_t key = evalCacheKey(state, board);
    state->cache[key & EVAL_CACHE_MASK] = (key & ~EVAL_CACHE_MASK) | (uint16_t)eval;
}

PKEntry *getCachedPawnKingEval(EvalState *state, const Board *board) {
    PKEntry *slot = &state->pkTable[board->pawnKingKey & PK_CACHE_MASK];
    return slot->key == board->pawnKingKey ? slot : nullptr;
}

void storeCachedPawnKingEval(EvalState *state, const Board *board, Bitboard passed, int score) {
    PKEntry *slot = &state->pkTable[board->pawnKingKey & PK_CACHE_MASK];
    slot->key = board->pawnKingKey;
    slot->passed = passed;
    slot->score = score;
}

void initEvalInfo(const Board *board, EvalInfo *ei) {
    const Bitboard white = board->colours[WHITE];
    const Bitboard black = board->colours[BLACK];
    const Bitboard occupied = white | black;
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard bishops = board->pieces[BISHOP] | board->pieces[QUEEN];
    const Bitboard rooks = board->pieces[ROOK] | board->pieces[QUEEN];
    const Bitboard kings = board->pieces[KING];
    const Bitboard whitePawns = white & pawns;
    const Bitboard blackPawns = black & pawns;

    ei->pawnCover[WHITE] = pawnAttackSpan(whitePawns, ~0ull, WHITE);
    ei->pawnCover[BLACK] = pawnAttackSpan(blackPawns, ~0ull, BLACK);
    ei->pawnCover2[WHITE] = pawnAttackDouble(whitePawns, ~0ull, WHITE);
    ei->pawnCover2[BLACK] = pawnAttackDouble(blackPawns, ~0ull, BLACK);

    ei->rammedSet[WHITE] = (blackPawns >> 8) & whitePawns;
    ei->rammedSet[BLACK] = (whitePawns << 8) & blackPawns;
    ei->stuckPawns[WHITE] = (occupied >> 8) & whitePawns;
    ei->stuckPawns[BLACK] = (occupied << 8) & blackPawns;

    for (int colour = WHITE; colour <= BLACK; colour++) {
        const Bitboard friendly = board->colours[colour];
        const Bitboard king = friendly & kings;
        const int kingSq = getlsb(king);

        ei->kingSq[colour] = kingSq;
        ei->kingZone[colour] = kingAreaMasks(colour, kingSq);
        ei->hitZone[colour] = ei->kingZone[colour] & ~ei->pawnCover2[colour];
        ei->mobilityZone[colour] = ~(ei->stuckPawns[colour] | king | ei->pawnCover[!colour]);

        for (int type = PAWN; type <= KING; type++) ei->coverBy[colour][type] = 0;
        ei->coverBy[colour][PAWN] = ei->pawnCover[colour];
        ei->coverBy[colour][KING] = kingAttacks(kingSq);
        ei->cover[colour] = ei->coverBy[colour][PAWN] | ei->coverBy[colour][KING];
        ei->cover2[colour] = ei->coverBy[colour][PAWN] & ei->coverBy[colour][KING];

        ei->bishopOcc[colour] = occupied ^ (friendly & bishops);
        ei->rookOcc[colour] = occupied ^ (friendly & rooks);

        ei->zoneAttackers[colour] = 0;
        ei->zoneWeight[colour] = 0;
        ei->pkScore[colour] = 0;
    }

    // Pawn attacks count on the whole enemy king area; piece attacks only on its hitZone.
    ei->zoneHits[WHITE] = popcount(ei->kingZone[BLACK] & ei->pawnCover[WHITE]);
    ei->zoneHits[BLACK] = popcount(ei->kingZone[WHITE] & ei->pawnCover[BLACK]);

    ei->passerSet = 0;
    ei->pkSlot = nullptr;
}

int evaluatePieces(EvalInfo *ei, const Board *board) {
    // Fixed order: the piece terms complete the attack picture the later terms read.
    int eval = 0;
    eval += evaluateKnights(ei, board, WHITE);
    eval -= evaluateKnights(ei, board, BLACK);
    eval += evaluateBishops(ei, board, WHITE);
    eval -= evaluateBishops(ei, board, BLACK);
    eval += evaluateRooks(ei, board, WHITE);
    eval -= evaluateRooks(ei, board, BLACK);
    eval += evaluateQueens(ei, board, WHITE);
    eval -= evaluateQueens(ei, board, BLACK);
    eval += evaluateKings(ei, board, WHITE);
    eval -= evaluateKings(ei, board, BLACK);
    eval += evaluatePassed(ei, board, WHITE);
    eval -= evaluatePassed(ei, board, BLACK);
    eval += evaluateThreats(ei, board, WHITE);
    eval -= evaluateThreats(ei, board, BLACK);
    eval += evaluateSpace(ei, board, WHITE);
    eval -= evaluateSpace(ei, board, BLACK);
    return eval;
}

int evaluatePhase(const Board *board) {
    const int phase = 24 - 4 * popcount(board->pieces[QUEEN]) - 2 * popcount(board->pieces[ROOK])
        - popcount(board->pieces[KNIGHT] | board->pieces[BISHOP]);
    return (phase * 256 + 12) / 24;
}

int evaluateBoard(EvalState *state, const Board *board) {
    if (UseNNUE) return evaluateNetwork(&state->accumulators, board);

    // The pawn-king slot is read after initEvalInfo: start loading it now, so that its miss
    // overlaps the evaluation cache's and that work.
    __builtin_prefetch(&state->pkTable[board->pawnKingKey & PK_CACHE_MASK]);

    int eval;
    if (getCachedEvaluation(state, board, &eval)) return eval + Tempo;

    EvalInfo ei;
    initEvalInfo(board, &ei);

    ei.pkSlot = getCachedPawnKingEval(state, board);
    if (ei.pkSlot != nullptr)
        ei.passerSet = ei.pkSlot->passed;
    else {
        ei.pkScore[WHITE] = evaluatePawns(&ei, board, WHITE);
        ei.pkScore[BLACK] = evaluatePawns(&ei, board, BLACK);
    }

    eval = evaluatePieces(&ei, board);

    // The king term has added the shelter part to pkScore by now.
    const int pkEval = ei.pkSlot != nullptr ? ei.pkSlot->score : ei.pkScore[WHITE] - ei.pkScore[BLACK];
    eval += board->psqtScore + pkEval + state->contempt;
    eval += evaluateClosedness(&ei, board);
    eval += evaluateComplexity(&ei, board, eval);

    const int phase = evaluatePhase(board);
    const int factor = evaluateScaleFactor(board, eval);
    const int mg = ScoreMG(eval);
    const int eg = ScoreEG(eval);
    const int scaledEg = eg * phase * factor / 128;
    const int result = (mg * (256 - phase) + scaledEg) / 256;

    // The cache keeps 16 bits; a value beyond them (possible with many promoted queens, where
    // the negative phase outweighs the midgame half) would come back wrapped, so it is not kept.
    if (result >= INT16_MIN && result <= INT16_MAX) storeCachedEvaluation(state, board, result);
    if (ei.pkSlot == nullptr) storeCachedPawnKingEval(state, board, ei.passerSet, pkEval);

    return Tempo + (board->sideToMove == WHITE ? result : -result);
}

int evaluateAfterNullMove(EvalState *state, const Board *board, int previous) {
    return UseNNUE ? evaluateBoard(state, board) : 2 * Tempo - previous;
}
