// The network: accumulators kept along the search's moves equal ones computed from scratch, the
// vector code (SSE2 and AVX2 alike) gives the scalar code's values, also on random networks of
// other sizes, colour mirrors agree, the output head follows the piece count, bad files are
// refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "movegen/movegen.h"
#include "search/search.h"
#include "search/thread.h"
#include "support.h"

namespace {

// Castling both ways for both colours, en passant, every promotion with and without a capture,
// and Chess960 castling where king and rook overlap or swap.
const std::pair<const char *, int> Positions[] = {
    {StartFEN, 0},
    {"r3k2r/pppq1ppp/2n2n2/2bpp3/2BPP3/2N2N2/PPPQ1PPP/R3K2R w KQkq - 0 8", 0},
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0},
    {"r1b1k2r/1P4P1/8/3pP3/8/8/1p4p1/R1B1K2R w KQkq d6 0 1", 0},
    {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", 1},
    {"4rkr1/1p4p1/8/8/8/8/1P4P1/4RKR1 w GEge - 0 1", 1},
    {"1r4kr/p6p/8/8/8/8/P6P/1R4KR w HBhb - 0 1", 1},
};

uint32_t fileU32(const std::vector<uint8_t> &bytes, size_t at) {
    return (uint32_t)bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

void putU32(std::vector<uint8_t> &bytes, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(value >> (8 * i)));
}

// Writes the FNV-1a of everything before the last four bytes into them.
std::vector<uint8_t> sealed(std::vector<uint8_t> bytes) {
    uint32_t value = 2166136261u;
    for (size_t i = 0; i + 4 < bytes.size(); i++) value = (value ^ bytes[i]) * 16777619u;
    bytes.resize(bytes.size() - 4);
    putU32(bytes, value);
    return bytes;
}

// The committed network file (version 1), as the program holds it.
std::vector<uint8_t> committedNetwork() {
    std::vector<uint8_t> bytes(40 + 1542 * (size_t)NNUE.hidden);
    FILE *file = fopen(CORVANE_INTERNAL_NETWORK, "rb");
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size() + 1, file), bytes.size());
    fclose(file);
    return bytes;
}

// The committed network with B output heads made from its one: head b has the output weights
// turned round by 37 b places (the same sum of magnitudes) and the bias moved by about 37 b
// centipawns, so that each head values a position its own way. A version 2 file; with only >= 0
// instead the version 1 file of head only alone.
std::vector<uint8_t> withHeads(const std::vector<uint8_t> &single, int buckets, int only = -1) {
    const size_t h = fileU32(single, 12), heads = 32 + 2 * (NNUE_INPUTS + 1) * h;
    std::vector<uint8_t> bytes(single.begin(), single.begin() + 32);
    bytes[4] = only < 0 ? 2 : 1;
    if (only < 0) putU32(bytes, (uint32_t)buckets);
    bytes.insert(bytes.end(), single.begin() + 32, single.begin() + (long)heads);
    const int first = only < 0 ? 0 : only, last = only < 0 ? buckets - 1 : only;
    for (int b = first; b <= last; b++)
        for (size_t j = 0; j < 2 * h; j++) {
            const size_t from = heads + 2 * ((j + 37 * (size_t)b) % (2 * h));
            bytes.insert(bytes.end(), single.begin() + (long)from, single.begin() + (long)from + 2);
        }
    for (int b = first; b <= last; b++) putU32(bytes, fileU32(single, heads + 4 * h) + (uint32_t)(b * 4000));
    putU32(bytes, 0);
    return sealed(bytes);
}

struct NetworkFixture : ::testing::Test {
    Thread *pool = nullptr;

    void SetUp() override {
        loadInternalNetwork();
        ASSERT_GT(NNUE.hidden, 0);
        pool = createThreadPool(1);
        ASSERT_NE(pool, nullptr);
        UseNNUE = 1;
    }
    void TearDown() override {
        UseNNUE = 0;
        deleteThreadPool(pool);
        loadInternalNetwork();
    }

    void start(const char *fen, int chess960) {
        boardFromFEN(&pool->board, fen, chess960);
        resetAccumulators(&pool->accumulators, &pool->board);
    }

    // Evaluates the thread's board through its stack and compares the kept accumulator with one
    // computed from scratch, and the value with the scalar code's; the value goes into values.
    void check(const char *what, std::set<int> *values = nullptr) {
        Board *board = &pool->board;
        const int value = evaluateNetwork(&pool->accumulators, board, board);
        const Accumulator &kept =
            pool->accumulators.entries[board->historyLength - pool->accumulators.rootLength];
        static Accumulator fresh;
        refreshAccumulator(&fresh, board);
        char fen[128];
        boardToFEN(board, fen);
        ASSERT_TRUE(kept.computed) << what << " " << fen;
        for (int view = WHITE; view <= BLACK; view++)
            ASSERT_EQ(std::memcmp(kept.values[view], fresh.values[view], sizeof(int16_t) * NNUE.hidden), 0)
                << what << " " << fen << " view " << view;
        ASSERT_EQ(value, evaluateNetworkScalar(board)) << what << " " << fen;
        if (values) values->insert(value);
    }

    // Every move and the null move to the given depth, checking after each and after unmaking.
    void walk(int depth, int height) {
        check("walk");
        if (depth == 0) return;
        Board *board = &pool->board;
        uint16_t moves[MAX_MOVES + 1];
        int count = genAllLegalMoves(board, moves);
        if (!board->checkers) moves[count++] = MOVE_NULL;
        for (int i = 0; i < count; i++) {
            ASSERT_TRUE(apply(pool, board, moves[i], height));
            walk(depth - 1, height + 1);
            revert(pool, board, moves[i], height);
            check("after unmake");
        }
    }

    // Random games from fen with null moves among the moves, checking some positions on the way
    // out and back: evaluating only some leaves chains of pending plies to catch up on.
    void playRandomGames(const char *fen, int chess960, int games, std::mt19937 &random,
                         std::set<int> *values = nullptr) {
        for (int game = 0; game < games; game++) {
            start(fen, chess960);
            Board *board = &pool->board;
            std::vector<uint16_t> played;
            for (int height = 0; height < PLY_LIMIT - 1; height++) {
                uint16_t moves[MAX_MOVES];
                const int count = genAllLegalMoves(board, moves);
                if (count == 0) break;
                const uint16_t move =
                    !board->checkers && random() % 6 == 0 ? MOVE_NULL : moves[random() % count];
                ASSERT_TRUE(apply(pool, board, move, height));
                played.push_back(move);
                if (random() % 2) {
                    ASSERT_NO_FATAL_FAILURE(check("random game", values));
                }
            }
            while (!played.empty()) {
                revert(pool, board, played.back(), (int)played.size() - 1);
                played.pop_back();
                if (random() % 4 == 0) {
                    ASSERT_NO_FATAL_FAILURE(check("taking back", values));
                }
            }
        }
    }
};

// The tests of the vector code, once with each kernel set; AVX2 only where the processor has it.
struct KernelFixture : NetworkFixture, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        NetworkFixture::SetUp();
        if (selectNetworkKernels(GetParam()) != GetParam()) GTEST_SKIP() << "this processor lacks AVX2";
    }
    void TearDown() override {
        selectNetworkKernels(true); // the start-up choice
        NetworkFixture::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels, KernelFixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &kernels) {
                             return kernels.param ? "AVX2" : "SSE2";
                         });

TEST_P(KernelFixture, KeptAccumulatorsEqualFreshOnesAlongEveryMoveAndNullMove) {
    for (const auto &[fen, chess960] : Positions) {
        start(fen, chess960);
        walk(2, 0);
    }
}

TEST(NetworkBuckets, HeadByPieceCount) {
    struct {
        int pieces, buckets, head;
    } const cases[] = {
        {2, 1, 0},  {32, 1, 0}, {2, 3, 0},  {12, 3, 0},   {13, 3, 1}, {32, 3, 2}, {2, 4, 0},
        {9, 4, 0},  {10, 4, 1}, {32, 4, 3}, {2, 8, 0},    {5, 8, 0},  {6, 8, 1},  {17, 8, 3},
        {18, 8, 4}, {29, 8, 6}, {30, 8, 7}, {32, 8, 7},   {3, 16, 0}, {4, 16, 1}, {32, 16, 15},
        {1, 8, 0},  {0, 16, 0}, {40, 8, 7}, {64, 16, 15}, // counts no legal position has
    };
    for (const auto &c : cases)
        EXPECT_EQ(outputBucket(c.pieces, c.buckets), c.head)
            << c.pieces << " pieces, " << c.buckets << " buckets";
}

// The start position thinned out one piece at a time in a scrambled order, kings kept: boards of
// 32 down to 2 pieces, either side to move.
std::vector<std::string> thinnedPositions() {
    std::string squares[8] = {"RNBQKBNR", "PPPPPPPP", "........", "........",
                              "........", "........", "pppppppp", "rnbqkbnr"};
    std::vector<std::string> fens;
    for (int next = 0;; next++) {
        std::string fen;
        for (int rank = 7; rank >= 0; rank--) {
            int empty = 0;
            for (char c : squares[rank]) {
                if (c == '.') {
                    empty++;
                    continue;
                }
                if (empty) fen += std::to_string(empty), empty = 0;
                fen += c;
            }
            if (empty) fen += std::to_string(empty);
            fen += rank ? "/" : "";
        }
        fens.push_back(fen + (fens.size() % 2 ? " b" : " w") + " - - 0 1");
        // The next piece to take off in the order of the squares 37 i mod 64.
        const auto at = [&](int i) -> char & { return squares[37 * i % 64 / 8][37 * i % 8]; };
        while (next < 64 && (at(next) == '.' || at(next) == 'K' || at(next) == 'k')) next++;
        if (next == 64) return fens;
        at(next) = '.';
    }
}

// Each head serves exactly its piece counts: the file of B heads values every board as the one-head
// file of the expected head does, through the search's stack and in the scalar code alike. A
// version 2 file of one head is the committed version 1 file.
TEST_F(NetworkFixture, TheOutputHeadFollowsThePieceCount) {
    const std::vector<uint8_t> single = committedNetwork();
    ASSERT_EQ(withHeads(single, 1, 0), single);
    const std::vector<std::string> fens = thinnedPositions();
    ASSERT_EQ(fens.size(), 31u);
    for (int buckets : {1, 3, 8, 16}) {
        std::vector<int> expected(fens.size());
        for (int head = 0; head < buckets; head++) {
            const std::vector<uint8_t> file = withHeads(single, buckets, head);
            ASSERT_EQ(loadNetwork(file.data(), file.size()), nullptr);
            for (size_t i = 0; i < fens.size(); i++) {
                const Board board = fromFEN(fens[i].c_str());
                if (outputBucket(popcount(board.colours[WHITE] | board.colours[BLACK]), buckets) == head)
                    expected[i] = evaluateNetworkScalar(&board);
            }
        }
        const std::vector<uint8_t> file = withHeads(single, buckets);
        ASSERT_EQ(loadNetwork(file.data(), file.size()), nullptr);
        ASSERT_EQ(NNUE.buckets, buckets);
        for (size_t i = 0; i < fens.size(); i++) {
            start(fens[i].c_str(), 0);
            EXPECT_EQ(evaluateNetwork(&pool->accumulators, &pool->board, &pool->board), expected[i])
                << buckets << " buckets: " << fens[i];
            EXPECT_EQ(evaluateNetworkScalar(&pool->board), expected[i]) << buckets << " buckets: " << fens[i];
        }
    }
}

TEST_P(KernelFixture, KeptAccumulatorsEqualFreshOnesInRandomGames) {
    std::mt19937 random(11);
    for (const auto &[fen, chess960] : Positions) playRandomGames(fen, chess960, 6, random);
}

// A network of random weights for the given hidden size, as a file: accumulators well beyond
// both ends of the clipping, output weights as large as the loader allows.
std::vector<uint8_t> randomNetworkFile(int hidden, std::mt19937 &random) {
    const int qa = 127, qb = 64, scale = 40;
    std::vector<uint8_t> bytes = {'C', 'V', 'N', 'N'};
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(v >> 8 * i));
    };
    const auto i16s = [&](size_t count, int limit) {
        for (size_t i = 0; i < count; i++) {
            const int16_t v = (int16_t)((int)(random() % (2 * limit + 1)) - limit);
            bytes.push_back((uint8_t)v), bytes.push_back((uint8_t)((uint16_t)v >> 8));
        }
    };
    for (uint32_t v :
         {1u, (uint32_t)NNUE_INPUTS, (uint32_t)hidden, (uint32_t)qa, (uint32_t)qb, (uint32_t)scale, 1u})
        u32(v);
    i16s((size_t)NNUE_INPUTS * hidden, 120); // feature weights
    i16s(hidden, 400);                       // feature biases
    const int64_t sumBound = (((int64_t)1 << 31) - 1) / (2 * hidden * (int64_t)qa * qa);
    i16s(2 * (size_t)hidden, (int)std::min<int64_t>(32767 / qa, sumBound)); // output weights
    u32((uint32_t)((int32_t)(random() % 20001) - 10000));                   // output bias
    uint32_t fnv = 2166136261u;
    for (uint8_t b : bytes) fnv = (fnv ^ b) * 16777619u;
    u32(fnv);
    return bytes;
}

// Odd multiples of the vector widths as well: a kernel that steps too far or not far enough
// shows on these, the scalar code being the reference.
TEST_P(KernelFixture, RandomNetworksOfOtherSizesGiveTheScalarValues) {
    std::mt19937 random(7);
    for (int hidden : {16, 48, 272, (int)NNUE_MAX_HIDDEN}) {
        const std::vector<uint8_t> file = randomNetworkFile(hidden, random);
        ASSERT_EQ(loadNetwork(file.data(), file.size()), nullptr) << hidden;
        std::set<int> values;
        for (const auto &[fen, chess960] : Positions)
            ASSERT_NO_FATAL_FAILURE(playRandomGames(fen, chess960, 1, random, &values)) << hidden;
        // Values spread over the range, not clamped or constant: the comparisons meant something.
        int unclamped = 0;
        for (int v : values) unclamped += std::abs(v) < 20000;
        EXPECT_GT(unclamped, 200) << hidden;
    }
}

TEST_P(KernelFixture, ColourMirrorGetsTheSameValue) {
    const char *fens[] = {
        StartFEN,
        "r3k2r/pppq1ppp/2n2n2/2bpp3/2BPP3/2N2N2/PPPQ1PPP/R3K2R b KQkq - 0 8",
        "8/2k5/8/3P4/8/8/5K2/8 w - - 0 1",
        "6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 b - - 1 44",
        "4k3/8/8/8/8/8/8/3QK3 w - - 0 1",
    };
    const std::vector<uint8_t> bucketed = withHeads(committedNetwork(), 8);
    for (int buckets : {1, 8}) {
        if (buckets == 8) {
            ASSERT_EQ(loadNetwork(bucketed.data(), bucketed.size()), nullptr);
        }
        for (const char *fen : fens) {
            const Board board = fromFEN(fen), mirrored = fromFEN(mirrorFEN(fen).c_str());
            EXPECT_EQ(evaluateNetwork(&pool->accumulators, &board, nullptr),
                      evaluateNetwork(&pool->accumulators, &mirrored, nullptr))
                << buckets << " buckets: " << fen;
        }
    }
}

TEST_P(KernelFixture, EvaluateBoardAsksTheNetworkOnlyWhenSelected) {
    Board board = fromFEN("4k3/8/8/8/8/8/8/3QK3 w - - 0 1");
    const int network = evaluateNetworkScalar(&board);
    EXPECT_EQ(evaluateBoard(pool, &board), network);
    UseNNUE = 0;
    EXPECT_NE(evaluateBoard(pool, &board), network);
}

// The committed file and one of 8 heads made from it, damaged in one way each: every one is
// refused for its fault and the network in use stays.
TEST_F(NetworkFixture, DamagedFilesAreRefusedAndTheNetworkKept) {
    const std::vector<uint8_t> single = committedNetwork(), bucketed = withHeads(single, 8);
    const Board board = fromFEN("6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 b - - 1 44");
    for (const std::vector<uint8_t> &bytes : {single, bucketed}) {
        ASSERT_EQ(loadNetwork(bytes.data(), bytes.size()), nullptr);
        const int before = evaluateNetworkScalar(&board);
        const auto damaged = [&](size_t offset, uint8_t xorMask, size_t size) {
            std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + (long)size);
            if (offset < size) copy[offset] ^= xorMask;
            return copy;
        };
        struct Case {
            std::vector<uint8_t> bytes;
            const char *reason;
        };
        std::vector<Case> cases = {
            {damaged(0, 1, bytes.size()), "version"},                 // magic
            {damaged(4, 2, bytes.size()), "version"},                 // version 1 <-> 3, 2 -> 0
            {damaged(12, 16, bytes.size()), "size"},                  // hidden size against the file size
            {damaged(40000, 4, bytes.size()), "checksum"},            // a weight
            {damaged(bytes.size() - 1, 8, bytes.size()), "checksum"}, // the checksum itself
            {damaged(0, 0, bytes.size() - 1), "size"},                // truncated
            {damaged(0, 0, 20), "shorter"},                           // shorter than the header
        };
        if (bytes[4] == 2) {
            cases.push_back({sealed(damaged(32, 8, bytes.size())), "bucket"});    // 0 heads
            cases.push_back({sealed(damaged(32, 0x19, bytes.size())), "bucket"}); // 17 heads
            cases.push_back({sealed(damaged(32, 15, bytes.size())), "size"});     // 7 heads
            cases.push_back({sealed(damaged(4, 3, bytes.size())), "size"});       // read as version 1
            cases.push_back({damaged(0, 0, bytes.size() - 40), "size"});          // a bias short
        } else
            cases.push_back({sealed(damaged(4, 3, bytes.size())), "bucket"}); // read as version 2
        for (const Case &c : cases) {
            const char *error = loadNetwork(c.bytes.data(), c.bytes.size());
            ASSERT_NE(error, nullptr) << "version " << (int)bytes[4] << ", expected " << c.reason;
            EXPECT_NE(std::strstr(error, c.reason), nullptr) << error << ": expected " << c.reason;
            EXPECT_EQ(evaluateNetworkScalar(&board), before);
        }
    }
}

} // namespace
