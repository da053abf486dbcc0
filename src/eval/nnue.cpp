// The network's forward pass: accumulators from scratch, from the parent's or from the thread's
// cache, and the output.
// x86-64 always has SSE2 (the -mavx programs get its VEX form); every program also carries the
// two kernels in AVX2, run only when the processor has it. Every path gives the plain scalar
// code's numbers.

#include "eval/nnue.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

Network NNUE;
int UseNNUE = 1; // the network is the default; UseNNUE false gives the hand-tuned evaluation

namespace {

// Far from the mate and tablebase scores, whatever a file holds.
constexpr int NetworkEvalLimit = 20000;

// Chosen once at start-up (the tests switch it): one predictable branch per kernel call.
bool KernelsAVX2 = false;

// The king table entry of view's own king on board.
inline int kingEntryOf(const Board *board, int view) {
    return kingEntry(view, getlsb(board->colours[view] & board->pieces[KING]));
}

inline const int16_t *featureRow(int view, int piece, int sq, int entry) {
    return NNUE.featureWeights + (size_t)featureIndex(view, piece, sq, entry) * (size_t)NNUE.hidden;
}

#if defined(__SSE2__)
inline __m128i load128(const int16_t *p) { return _mm_loadu_si128((const __m128i *)p); }

// Σ over the four 32-bit lanes.
inline int32_t laneSum(__m128i v) {
    const __m128i pairs = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xB1)));
}

inline void addSubRowsSSE2(int16_t *dst, const int16_t *src, const int16_t *const *adds, int addCount,
                           const int16_t *const *removes, int removeCount) {
    const int h = NNUE.hidden;
    for (int i = 0; i < h; i += 8) {
        __m128i v = load128(src + i);
        for (int a = 0; a < addCount; a++) v = _mm_add_epi16(v, load128(adds[a] + i));
        if (removeCount > 0) v = _mm_sub_epi16(v, load128(removes[0] + i));
        if (removeCount > 1) v = _mm_sub_epi16(v, load128(removes[1] + i));
        _mm_storeu_si128((__m128i *)(dst + i), v);
    }
}

inline int32_t activatedDotSSE2(const int16_t *acc, const int16_t *weights) {
    const int h = NNUE.hidden;
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16((int16_t)NNUE.qa);
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < h; i += 8) {
        const __m128i c = _mm_min_epi16(_mm_max_epi16(load128(acc + i), zero), top);
        // c * w fits int16 (the loader checks QA * |w|), then the pair sums of (c * w) * c.
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_mullo_epi16(c, load128(weights + i)), c));
    }
    return laneSum(sum);
}

// The same two kernels on 256-bit registers (H is a multiple of 16). Never inlined into the
// code around them, which stays SSE2: only called after the start-up check.
__attribute__((target("avx2"))) inline __m256i load256(const int16_t *p) {
    return _mm256_loadu_si256((const __m256i *)p);
}

__attribute__((target("avx2"), noinline)) void addSubRowsAVX2(int16_t *dst, const int16_t *src,
                                                              const int16_t *const *adds, int addCount,
                                                              const int16_t *const *removes,
                                                              int removeCount) {
    const int h = NNUE.hidden;
    for (int i = 0; i < h; i += 16) {
        __m256i v = load256(src + i);
        for (int a = 0; a < addCount; a++) v = _mm256_add_epi16(v, load256(adds[a] + i));
        if (removeCount > 0) v = _mm256_sub_epi16(v, load256(removes[0] + i));
        if (removeCount > 1) v = _mm256_sub_epi16(v, load256(removes[1] + i));
        _mm256_storeu_si256((__m256i *)(dst + i), v);
    }
}

__attribute__((target("avx2"), noinline)) int32_t activatedDotAVX2(const int16_t *acc,
                                                                   const int16_t *weights) {
    const int h = NNUE.hidden;
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16((int16_t)NNUE.qa);
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < h; i += 16) {
        const __m256i c = _mm256_min_epi16(_mm256_max_epi16(load256(acc + i), zero), top);
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_mullo_epi16(c, load256(weights + i)), c));
    }
    return laneSum(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
}
#endif

// dst = src + the added rows - the removed rows (at most two: a move removes at most two pieces,
// and the vector loops are unrolled for that), over H values. int16 arithmetic wraps; the
// trainer's clipping keeps every true sum in range, so the order of the terms does not matter.
[[gnu::always_inline]] inline void addSubRows(int16_t *dst, const int16_t *src, const int16_t *const *adds,
                                              int addCount, const int16_t *const *removes, int removeCount) {
    assert(removeCount <= 2);
#if defined(__SSE2__)
    if (KernelsAVX2)
        addSubRowsAVX2(dst, src, adds, addCount, removes, removeCount);
    else
        addSubRowsSSE2(dst, src, adds, addCount, removes, removeCount);
#else
    const int h = NNUE.hidden;
    for (int i = 0; i < h; i++) {
        int v = src[i];
        for (int a = 0; a < addCount; a++) v += adds[a][i];
        for (int r = 0; r < removeCount; r++) v -= removes[r][i];
        dst[i] = (int16_t)v;
    }
#endif
}

// Σ clamp(acc, 0, QA)² · weight over H values, in int32 as the file's arithmetic says.
int32_t activatedDot(const int16_t *acc, const int16_t *weights) {
#if defined(__SSE2__)
    if (KernelsAVX2) return activatedDotAVX2(acc, weights);
    return activatedDotSSE2(acc, weights);
#else
    const int h = NNUE.hidden;
    uint32_t sum = 0; // the loader bounds the true sum; unsigned keeps a wrap defined
    for (int i = 0; i < h; i++) {
        const int c = std::clamp<int>(acc[i], 0, NNUE.qa);
        sum += (uint32_t)(c * weights[i] * c);
    }
    return (int32_t)sum;
#endif
}

// Centipawns from the output head's sum; C++ division truncates toward zero, as the file's
// arithmetic wants.
int networkOutput(int32_t sum, int bucket) {
    const int64_t output = (int64_t)(sum / NNUE.qa) + NNUE.outputBiases[bucket];
    const int value = (int)(output * NNUE.scale / ((int64_t)NNUE.qa * NNUE.qb));
    return std::clamp(value, -NetworkEvalLimit, NetworkEvalLimit);
}

inline int bucketOf(const Board *board) {
    return netformat::outputBucket(popcount(board->colours[WHITE] | board->colours[BLACK]), NNUE.buckets);
}

int outputOf(const Accumulator *acc, const Board *board) {
    const int us = board->sideToMove, bucket = bucketOf(board);
    const int16_t *mine = acc->values[us], *theirs = acc->values[!us];
    const int16_t *weights = NNUE.outputWeights + (size_t)bucket * 2 * (size_t)NNUE.hidden;
    const int32_t sum = activatedDot(mine, weights) + activatedDot(theirs, weights + NNUE.hidden);
    return networkOutput(sum, bucket);
}

// Brings one view of acc up to date from parent by its recorded changes; entry is the view's king
// table entry, the same in both.
[[gnu::always_inline]] inline void updateFromParent(Accumulator *acc, const Accumulator *parent, int view,
                                                    int entry) {
    const int16_t *adds[2], *removes[2];
    for (int a = 0; a < acc->added; a++)
        adds[a] = featureRow(view, acc->adds[a].piece, acc->adds[a].square, entry);
    for (int r = 0; r < acc->removed; r++)
        removes[r] = featureRow(view, acc->removes[r].piece, acc->removes[r].square, entry);
    addSubRows(acc->values[view], parent->values[view], adds, acc->added, removes, acc->removed);
    acc->computed |= 1 << view;
}

// One view of acc for board from the thread's cache entry of the view's king entry, which is first
// brought to board's pieces: only the pieces that differ from those it was last built for cost a
// row each.
[[gnu::noinline]] void refreshFromCache(AccumulatorStack *stack, Accumulator *acc, const Board *board,
                                        int view, int entry) {
    AccumulatorCacheEntry *cached =
        &stack->cache[view][entry & ~netformat::KING_FLIP][(entry & netformat::KING_FLIP) != 0];
    const size_t bytes = sizeof(int16_t) * (size_t)NNUE.hidden;
    if (cached->generation != NNUE.generation) {
        std::memcpy(cached->values, NNUE.featureBiases, bytes);
        std::memset(cached->pieces, 0, sizeof cached->pieces);
        cached->generation = NNUE.generation;
    }
    // Up to four rows added and two removed in one pass over the values (an update from the
    // parent removes at most two, and the compiler shapes the kernels' loops for that).
    const int16_t *adds[4], *removes[2];
    int added = 0, removed = 0;
    for (int colour = WHITE; colour <= BLACK; colour++)
        for (int type = PAWN; type <= KING; type++) {
            const int piece = makePiece(type, colour);
            const Bitboard now = board->colours[colour] & board->pieces[type],
                           was = cached->pieces[colour][type];
            Bitboard gone = was & ~now, come = now & ~was;
            cached->pieces[colour][type] = now;
            while (gone | come) {
                if (gone) removes[removed++] = featureRow(view, piece, poplsb(&gone), entry);
                if (come) adds[added++] = featureRow(view, piece, poplsb(&come), entry);
                if (added == 4 || removed == 2) {
                    addSubRows(cached->values, cached->values, adds, added, removes, removed);
                    added = removed = 0;
                }
            }
        }
    if (added | removed) addSubRows(cached->values, cached->values, adds, added, removes, removed);
    std::memcpy(acc->values[view], cached->values, bytes);
    acc->computed |= 1 << view;
}

// The views of entry index one by one, for when they differ in what is pending or a king changed
// its weights on the way: each from the nearest ancestor where it is up to date, along a chain
// whose keys link and in which its king keeps its weights; otherwise built afresh here, the plies
// between left pending for it (only this position's board is at hand).
[[gnu::noinline]] void updateViewsApart(AccumulatorStack *stack, int index, const Board *board) {
    Accumulator *const entries = stack->entries;
    for (int view = WHITE; view <= BLACK; view++) {
        const int bit = 1 << view;
        if (entries[index].computed & bit) continue;
        int first = index;
        while (first > 0 && !(entries[first].computed & bit) && !(entries[first].kingChanged & bit)
               && entries[first].parentKey == entries[first - 1].key)
            first--;
        const int entry = kingEntryOf(board, view);
        if (entries[first].computed & bit) {
            for (int i = first + 1; i <= index; i++)
                updateFromParent(&entries[i], &entries[i - 1], view, entry);
        } else
            refreshFromCache(stack, &entries[index], board, view, entry);
    }
}

} // namespace

bool selectNetworkKernels(bool avx2) {
#if defined(__SSE2__)
    KernelsAVX2 = avx2 && __builtin_cpu_supports("avx2");
#else
    (void)avx2;
#endif
    return KernelsAVX2;
}

void recordAccumulatorMove(AccumulatorStack *stack, const Board *board, uint16_t move, const Undo *undo) {
    const int index = board->historyLength - stack->rootLength;
    if (index <= 0 || index > PLY_LIMIT) return;
    Accumulator *acc = &stack->entries[index];
    acc->key = board->zobristKey;
    acc->parentKey = undo->zobristKey;
    acc->computed = acc->kingChanged = 0;
    acc->added = acc->removed = 0;
    if (move == MOVE_NULL) return;

    const int from = moveFrom(move), to = moveTo(move), us = !board->sideToMove;
    const int type = moveType(move);
    if (type == MOVE_CASTLE) {
        const int king = makePiece(KING, us), rook = makePiece(ROOK, us), kingTo = castleKingTo(from, to);
        acc->adds[0] = {(uint8_t)king, (uint8_t)kingTo};
        acc->adds[1] = {(uint8_t)rook, (uint8_t)castleRookTo(from, to)};
        acc->removes[0] = {(uint8_t)king, (uint8_t)from};
        acc->removes[1] = {(uint8_t)rook, (uint8_t)to};
        acc->added = acc->removed = 2;
        acc->kingChanged = (uint8_t)((kingEntry(us, from) != kingEntry(us, kingTo)) << us);
        return;
    }
    const int moved = type == MOVE_PROMOTION ? makePiece(PAWN, us) : board->squares[to];
    if (pieceType(moved) == KING)
        acc->kingChanged = (uint8_t)((kingEntry(us, from) != kingEntry(us, to)) << us);
    acc->adds[0] = {board->squares[to], (uint8_t)to};
    acc->removes[0] = {(uint8_t)moved, (uint8_t)from};
    acc->added = acc->removed = 1;
    if (undo->capturedPiece != EMPTY) {
        const int square = type == MOVE_ENPASS ? (us == WHITE ? to - 8 : to + 8) : to;
        acc->removes[acc->removed++] = {(uint8_t)undo->capturedPiece, (uint8_t)square};
    }
}

void refreshAccumulator(Accumulator *acc, const Board *board) {
    for (int view = WHITE; view <= BLACK; view++) {
        const int entry = kingEntryOf(board, view);
        int16_t *values = acc->values[view];
        std::memcpy(values, NNUE.featureBiases, sizeof(int16_t) * (size_t)NNUE.hidden);
        Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
        // The rows of four pieces at a time, added in two passes over the values, two rows each.
        const int16_t *rows[4];
        int count = 0;
        while (occupied) {
            const int sq = poplsb(&occupied);
            rows[count++] = featureRow(view, board->squares[sq], sq, entry);
            if (count == 4 || !occupied) {
                addSubRows(values, values, rows, std::min(count, 2), nullptr, 0);
                if (count > 2) addSubRows(values, values, rows + 2, count - 2, nullptr, 0);
                count = 0;
            }
        }
    }
}

int evaluateNetwork(AccumulatorStack *stack, const Board *board) {
    const int index = board->historyLength - stack->rootLength;
    if (board != stack->board || index < 0 || index > PLY_LIMIT) {
        Accumulator scratch;
        refreshAccumulator(&scratch, board);
        return outputOf(&scratch, board);
    }

    Accumulator *const entries = stack->entries;
    Accumulator *acc = &entries[index];
    if (acc->key != board->zobristKey) {
        acc->key = board->zobristKey;
        acc->computed = acc->kingChanged = 0;
        acc->added = acc->removed = 0;
        acc->parentKey = ~board->zobristKey; // no usable parent: from scratch below
    }

    if (acc->computed != NNUE_BOTH_VIEWS) {
        // Back to the nearest ancestor that is up to date, along a chain whose keys link and in
        // which neither king changed its weights: the usual case, both views from there.
        int first = index;
        while (first > 0 && !entries[first].computed && !entries[first].kingChanged
               && entries[first].parentKey == entries[first - 1].key)
            first--;
        if (entries[first].computed == NNUE_BOTH_VIEWS) {
            const int white = kingEntryOf(board, WHITE), black = kingEntryOf(board, BLACK);
            for (int i = first + 1; i <= index; i++) {
                updateFromParent(&entries[i], &entries[i - 1], WHITE, white);
                updateFromParent(&entries[i], &entries[i - 1], BLACK, black);
            }
        } else
            updateViewsApart(stack, index, board);
    }
    return outputOf(acc, board);
}

int evaluateNetworkScalar(const Board *board) {
    const int h = NNUE.hidden;
    int32_t acc[COLOUR_NB][netformat::MAX_HIDDEN];
    for (int view = WHITE; view <= BLACK; view++) {
        const int entry = kingEntryOf(board, view);
        for (int j = 0; j < h; j++) acc[view][j] = NNUE.featureBiases[j];
        for (int sq = 0; sq < SQUARE_NB; sq++) {
            if (board->squares[sq] == EMPTY) continue;
            const int16_t *row = featureRow(view, board->squares[sq], sq, entry);
            for (int j = 0; j < h; j++) acc[view][j] += row[j];
        }
    }
    const int bucket = bucketOf(board);
    const int16_t *weights = NNUE.outputWeights + (size_t)bucket * 2 * (size_t)h;
    int64_t sum = 0;
    for (int half = 0; half < 2; half++) {
        const int view = half == 0 ? board->sideToMove : !board->sideToMove;
        for (int j = 0; j < h; j++) {
            const int64_t c = std::clamp<int32_t>((int16_t)acc[view][j], 0, NNUE.qa);
            sum += c * c * weights[half * h + j];
        }
    }
    return networkOutput((int32_t)sum, bucket);
}
