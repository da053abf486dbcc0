// The network: accumulators kept along the search's moves equal ones computed from scratch, the
// vector code (SSE2 and AVX2 alike) gives the scalar code's values, also on random networks of
// other sizes and with king buckets (the trainer's layouts), colour mirrors agree and so do
// left-right turns where the king layout turns the board, the output head follows the piece
// count, bad files are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "board/move.h"
#include "common/netformat.h"
#include "common/ply.h"
#include "eval/evaluate.h"
#include "eval/nnue.h"
#include "movegen/movegen.h"
#include "support.h"

namespace {

using namespace netformat;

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

uint32_t fileU32(const std::vector<uint8_t> &bytes, size_t at) { return readU32(bytes.data() + at); }

void putU32(std::vector<uint8_t> &bytes, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(value >> (8 * i)));
}

// Writes the checksum of everything before the last four bytes into them.
std::vector<uint8_t> sealed(std::vector<uint8_t> bytes) {
    writeLE(bytes.data() + bytes.size() - CHECKSUM_SIZE, fnv1a(bytes.data(), bytes.size() - CHECKSUM_SIZE),
            4);
    return bytes;
}

// The committed network file, as the program holds it.
std::vector<uint8_t> committedNetwork() {
    std::vector<uint8_t> bytes = readFile(CORVANE_INTERNAL_NETWORK);
    EXPECT_FALSE(bytes.empty()) << CORVANE_INTERNAL_NETWORK;
    return bytes;
}

// The committed network's weights as a version 1 file of one set, for the tests that build other
// files from one: the file itself, or from a version 3 file of one head the set of its first king
// bucket (a sound network, if not one trained for every king square).
std::vector<uint8_t> oneSetNetwork() {
    const std::vector<uint8_t> committed = committedNetwork();
    if (committed.size() < bodyOffset(VERSION_KING_BUCKETS) || committed[VERSION_AT] == VERSION_ONE_HEAD)
        return committed;
    EXPECT_EQ(committed[VERSION_AT], VERSION_KING_BUCKETS);
    EXPECT_EQ(fileU32(committed, BUCKETS_AT), 1u); // one head
    const uint32_t h = fileU32(committed, HIDDEN_AT), kings = fileU32(committed, KING_BUCKETS_AT);
    const size_t set = 2 * INPUTS * (size_t)h, body = bodyOffset(VERSION_KING_BUCKETS);
    std::vector<uint8_t> bytes(committed.begin(), committed.begin() + HEADER_SIZE);
    bytes[VERSION_AT] = VERSION_ONE_HEAD;
    bytes.insert(bytes.end(), committed.begin() + (long)body, committed.begin() + (long)(body + set));
    bytes.insert(bytes.end(), committed.begin() + (long)(body + kings * set), committed.end());
    EXPECT_EQ(bytes.size(), sectionsOf({VERSION_ONE_HEAD, h, 1, 1}).size);
    return sealed(bytes);
}

// The committed network with B output heads made from its one: head b has the output weights
// turned round by 37 b places (the same sum of magnitudes) and the bias moved by about 37 b
// centipawns, so that each head values a position its own way. A version 2 file; with only >= 0
// instead the version 1 file of head only alone.
std::vector<uint8_t> withHeads(const std::vector<uint8_t> &single, int buckets, int only = -1) {
    const size_t h = fileU32(single, HIDDEN_AT),
                 heads = sectionsOf({VERSION_ONE_HEAD, (uint32_t)h, 1, 1}).outputWeights;
    std::vector<uint8_t> bytes(single.begin(), single.begin() + HEADER_SIZE);
    bytes[VERSION_AT] = only < 0 ? VERSION_HEADS : VERSION_ONE_HEAD;
    if (only < 0) putU32(bytes, (uint32_t)buckets);
    bytes.insert(bytes.end(), single.begin() + HEADER_SIZE, single.begin() + (long)heads);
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

// A network of random weights for the given hidden size, as a file: accumulators well beyond
// both ends of the clipping, output weights as large as the loader allows. Version 1, or with a
// king layout version 3 with its table and K sets of feature weights.
std::vector<uint8_t> randomNetworkFile(int hidden, std::mt19937 &random, int kingLayout = KING_NONE) {
    const int qa = 127, qb = 64, scale = 40;
    const KingTable kings = kingTable(kingLayout);
    std::vector<uint8_t> bytes(MAGIC, MAGIC + sizeof MAGIC);
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(v >> 8 * i));
    };
    const auto i16s = [&](size_t count, int limit) {
        for (size_t i = 0; i < count; i++) {
            const int16_t v = (int16_t)((int)(random() % (2 * limit + 1)) - limit);
            bytes.push_back((uint8_t)v), bytes.push_back((uint8_t)((uint16_t)v >> 8));
        }
    };
    const uint32_t version = kingLayout == KING_NONE ? VERSION_ONE_HEAD : VERSION_KING_BUCKETS;
    for (uint32_t v : {version, (uint32_t)INPUTS, (uint32_t)hidden, (uint32_t)qa, (uint32_t)qb,
                       (uint32_t)scale, ACTIVATION_SCRELU})
        u32(v);
    if (version == VERSION_KING_BUCKETS) {
        u32(1); // one output head
        u32((uint32_t)kings.buckets);
        bytes.insert(bytes.end(), kings.entries, kings.entries + SQUARE_NB);
    }
    i16s((size_t)INPUTS * kings.buckets * hidden, 120); // feature weights
    i16s(hidden, 400);                                  // feature biases
    const int64_t sumBound = (((int64_t)1 << 31) - 1) / (2 * hidden * (int64_t)qa * qa);
    i16s(2 * (size_t)hidden, (int)std::min<int64_t>(32767 / qa, sumBound)); // output weights
    u32((uint32_t)((int32_t)(random() % 20001) - 10000));                   // output bias
    u32(fnv1a(bytes.data(), bytes.size()));
    return bytes;
}

// The committed network as a version 3 file of the layout's king table, with K copies of its one
// set of feature weights. Without flips it must value every position as the committed file does.
std::vector<uint8_t> withKingBuckets(const std::vector<uint8_t> &single, int layout, bool flips) {
    const size_t h = fileU32(single, HIDDEN_AT), set = 2 * INPUTS * h;
    const KingTable kings = kingTable(layout);
    std::vector<uint8_t> bytes(single.begin(), single.begin() + HEADER_SIZE);
    bytes[VERSION_AT] = VERSION_KING_BUCKETS;
    putU32(bytes, 1);
    putU32(bytes, (uint32_t)kings.buckets);
    for (uint8_t entry : kings.entries) bytes.push_back(flips ? entry : entry & ~KING_FLIP);
    for (int b = 0; b < kings.buckets; b++)
        bytes.insert(bytes.end(), single.begin() + HEADER_SIZE, single.begin() + HEADER_SIZE + (long)set);
    bytes.insert(bytes.end(), single.begin() + HEADER_SIZE + (long)set, single.end());
    return sealed(bytes);
}

struct NetworkFixture : ::testing::Test {
    std::unique_ptr<EvalState> owned = std::make_unique<EvalState>();
    EvalState *const state = owned.get();
    AccumulatorStack *const stack = &state->accumulators;
    Board followed; // the board whose moves the stack follows, as a search thread's own
    Undo undos[PLY_LIMIT];

    void SetUp() override {
        loadInternalNetwork();
        ASSERT_GT(NNUE.hidden, 0);
        UseNNUE = 1;
    }
    void TearDown() override {
        UseNNUE = 0;
        loadInternalNetwork();
    }

    void start(const char *fen, int chess960) {
        boardFromFEN(&followed, fen, chess960);
        resetAccumulators(stack, &followed);
    }

    // A move or the null move on the followed board at this height, noted as the search notes it.
    void play(uint16_t move, int height) {
        if (move == MOVE_NULL)
            applyNullMove(&followed, &undos[height]);
        else
            applyMove(&followed, move, &undos[height]);
        recordAccumulatorMove(stack, &followed, move, &undos[height]);
    }
    void takeBack(uint16_t move, int height) {
        if (move == MOVE_NULL)
            revertNullMove(&followed, &undos[height]);
        else
            revertMove(&followed, move, &undos[height]);
    }

    // Evaluates the followed board through the stack and compares the kept accumulator with one
    // computed from scratch, and the value with the scalar code's; the value goes into values.
    void check(const char *what, std::set<int> *values = nullptr) {
        Board *board = &followed;
        const int value = evaluateNetwork(stack, board);
        const Accumulator &kept = stack->entries[board->historyLength - stack->rootLength];
        static Accumulator fresh;
        refreshAccumulator(&fresh, board);
        char fen[128];
        boardToFEN(board, fen);
        ASSERT_EQ(kept.computed, NNUE_BOTH_VIEWS) << what << " " << fen;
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
        Board *board = &followed;
        uint16_t moves[MAX_MOVES + 1];
        int count = genAllLegalMoves(board, moves);
        if (!board->checkers) moves[count++] = MOVE_NULL;
        for (int i = 0; i < count; i++) {
            play(moves[i], height);
            walk(depth - 1, height + 1);
            takeBack(moves[i], height);
            check("after unmake");
        }
    }

    int kingEntryChanges = 0; // moves of the random games after which the mover's king entry differs

    // Random games from fen with null moves among the moves, checking some positions on the way
    // out and back: evaluating only some leaves chains of pending plies to catch up on.
    void playRandomGames(const char *fen, int chess960, int games, std::mt19937 &random,
                         std::set<int> *values = nullptr) {
        const auto entryOf = [](const Board *board, int colour) {
            return kingEntry(colour, getlsb(board->colours[colour] & board->pieces[KING]));
        };
        for (int game = 0; game < games; game++) {
            start(fen, chess960);
            Board *board = &followed;
            std::vector<uint16_t> played;
            for (int height = 0; height < PLY_LIMIT - 1; height++) {
                uint16_t moves[MAX_MOVES];
                const int count = genAllLegalMoves(board, moves);
                if (count == 0) break;
                const uint16_t move =
                    !board->checkers && random() % 6 == 0 ? MOVE_NULL : moves[random() % count];
                const int mover = board->sideToMove, before = entryOf(board, mover);
                play(move, height);
                kingEntryChanges += entryOf(board, mover) != before;
                played.push_back(move);
                if (random() % 2) {
                    ASSERT_NO_FATAL_FAILURE(check("random game", values));
                }
            }
            while (!played.empty()) {
                takeBack(played.back(), (int)played.size() - 1);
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

// The committed network, then a random one of the m4 king layout, whose kings change their set of
// weights or their turn of the board as they move and castle.
TEST_P(KernelFixture, KeptAccumulatorsEqualFreshOnesAlongEveryMoveAndNullMove) {
    std::mt19937 random(3);
    const std::vector<uint8_t> kingBucketed = randomNetworkFile(32, random, KING_M4);
    for (int network = 0; network < 2; network++) {
        if (network == 1) {
            ASSERT_EQ(loadNetwork(kingBucketed.data(), kingBucketed.size()), nullptr);
        }
        for (const auto &[fen, chess960] : Positions) {
            start(fen, chess960);
            ASSERT_NO_FATAL_FAILURE(walk(2, 0)) << "network " << network;
        }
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

// A rank of the board, '.' for an empty square, as a FEN writes it.
std::string fenRank(const std::string &squares) {
    std::string out;
    int empty = 0;
    for (char c : squares) {
        if (c == '.') {
            empty++;
            continue;
        }
        if (empty) out += std::to_string(empty), empty = 0;
        out += c;
    }
    return empty ? out + std::to_string(empty) : out;
}

// The start position thinned out one piece at a time in a scrambled order, kings kept: boards of
// 32 down to 2 pieces, either side to move.
std::vector<std::string> thinnedPositions() {
    std::string squares[8] = {"RNBQKBNR", "PPPPPPPP", "........", "........",
                              "........", "........", "pppppppp", "rnbqkbnr"};
    std::vector<std::string> fens;
    for (int next = 0;; next++) {
        std::string fen;
        for (int rank = 7; rank >= 0; rank--) fen += fenRank(squares[rank]) + (rank ? "/" : "");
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
// version 2 file of one head is the version 1 file.
TEST_F(NetworkFixture, TheOutputHeadFollowsThePieceCount) {
    const std::vector<uint8_t> single = oneSetNetwork();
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
            EXPECT_EQ(evaluateNetwork(stack, &followed), expected[i]) << buckets << " buckets: " << fens[i];
            EXPECT_EQ(evaluateNetworkScalar(&followed), expected[i]) << buckets << " buckets: " << fens[i];
        }
    }
}

// As above; in the random games of the m4 network kings change their entry often, each change a
// view built afresh from the thread's cache.
TEST_P(KernelFixture, KeptAccumulatorsEqualFreshOnesInRandomGames) {
    std::mt19937 random(11);
    const std::vector<uint8_t> kingBucketed = randomNetworkFile(32, random, KING_M4);
    for (int network = 0; network < 2; network++) {
        if (network == 1) {
            ASSERT_EQ(loadNetwork(kingBucketed.data(), kingBucketed.size()), nullptr);
        }
        kingEntryChanges = 0;
        for (const auto &[fen, chess960] : Positions)
            ASSERT_NO_FATAL_FAILURE(playRandomGames(fen, chess960, 6, random)) << "network " << network;
        EXPECT_EQ(kingEntryChanges > 100, NNUE.kingBuckets > 1)
            << "network " << network << ": " << kingEntryChanges;
    }
}

// Odd multiples of the vector widths as well: a kernel that steps too far or not far enough
// shows on these, the scalar code being the reference.
TEST_P(KernelFixture, RandomNetworksOfOtherSizesGiveTheScalarValues) {
    std::mt19937 random(7);
    const std::pair<int, int> networks[] = {
        {16, KING_NONE},   {48, KING_NONE}, {272, KING_NONE}, {(int)MAX_HIDDEN, KING_NONE},
        {48, KING_MIRROR}, {272, KING_M8},
    };
    for (const auto &[hidden, layout] : networks) {
        const std::vector<uint8_t> file = randomNetworkFile(hidden, random, layout);
        ASSERT_EQ(loadNetwork(file.data(), file.size()), nullptr) << hidden;
        std::set<int> values;
        for (const auto &[fen, chess960] : Positions)
            ASSERT_NO_FATAL_FAILURE(playRandomGames(fen, chess960, 1, random, &values))
                << hidden << " " << KingLayoutNames[layout];
        // Values spread over the range, not clamped or constant: the comparisons meant something.
        int unclamped = 0;
        for (int v : values) unclamped += std::abs(v) < 20000;
        EXPECT_GT(unclamped, 200) << hidden << " " << KingLayoutNames[layout];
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
    std::mt19937 random(5);
    const std::vector<uint8_t> committed = committedNetwork();
    // The committed network, one of 8 heads made from its weights, and random ones of the king layouts.
    std::vector<std::vector<uint8_t>> files = {committed, withHeads(oneSetNetwork(), 8)};
    for (int layout : {KING_MIRROR, KING_M4, KING_M8}) files.push_back(randomNetworkFile(48, random, layout));
    for (const std::vector<uint8_t> &file : files) {
        ASSERT_EQ(loadNetwork(file.data(), file.size()), nullptr);
        for (const char *fen : fens) {
            const Board board = fromFEN(fen), mirrored = fromFEN(mirrorFEN(fen).c_str());
            EXPECT_EQ(evaluateNetwork(stack, &board), evaluateNetwork(stack, &mirrored))
                << "version " << (int)file[VERSION_AT] << ", " << NNUE.kingBuckets
                << " king buckets: " << fen;
        }
    }
}

// The position turned left to right (files a and h swapped): as true as the original only without
// castling rights.
std::string turnedFEN(const std::string &fen) {
    const size_t end = fen.find(' ');
    std::string out, rank;
    for (char c : fen.substr(0, end) + "/") {
        if (c != '/') {
            rank += std::isdigit((unsigned char)c) ? std::string(c - '0', '.') : std::string(1, c);
            continue;
        }
        std::reverse(rank.begin(), rank.end());
        out += fenRank(rank) + "/";
        rank.clear();
    }
    out.pop_back();
    return out + fen.substr(end);
}

// Layouts that turn the board for a king on files a-d see a position and its left-right turn
// alike, through the search's stack as from scratch; a network of one set, never turned, does not.
TEST_P(KernelFixture, LeftRightTurnGetsTheSameValueWhereTheLayoutTurns) {
    const char *fens[] = {
        "8/2k5/8/3P4/8/8/5K2/8 w - - 0 1",
        "6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 b - - 1 44",
        "4k3/8/8/8/8/8/8/3QK3 w - - 0 1",
        "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10",
        "8/5k2/1pnrp1p1/p1p4p/P6P/4R1PK/1P3P2/4R3 b - - 1 38",
        "1k6/1p6/8/8/8/8/6P1/6K1 w - - 0 1",
    };
    std::mt19937 random(9);
    for (int layout : {KING_NONE, KING_MIRROR, KING_M4, KING_M8}) {
        const std::vector<uint8_t> file = randomNetworkFile(48, random, layout);
        ASSERT_EQ(loadNetwork(file.data(), file.size()), nullptr);
        int differing = 0;
        for (const char *fen : fens) {
            const std::string turned = turnedFEN(fen);
            const Board board = fromFEN(fen), other = fromFEN(turned.c_str());
            ASSERT_EQ(turnedFEN(turned), fen);
            const int value = evaluateNetwork(stack, &board);
            start(turned.c_str(), 0);
            const int turnedValue = evaluateNetwork(stack, &followed);
            ASSERT_EQ(turnedValue, evaluateNetwork(stack, &other)) << turned;
            if (layout != KING_NONE) {
                EXPECT_EQ(value, turnedValue) << KingLayoutNames[layout] << ": " << fen;
            }
            differing += value != turnedValue;
        }
        if (layout == KING_NONE) {
            EXPECT_GT(differing, 3);
        }
    }
}

TEST_P(KernelFixture, EvaluateBoardAsksTheNetworkOnlyWhenSelected) {
    Board board = fromFEN("4k3/8/8/8/8/8/8/3QK3 w - - 0 1");
    const int network = evaluateNetworkScalar(&board);
    EXPECT_EQ(evaluateBoard(state, &board), network);
    UseNNUE = 0;
    EXPECT_NE(evaluateBoard(state, &board), network);
}

// A version 3 file of K copies of one set of weights, never turned, values every board as the file
// of that one set does: the header, the table and the sets are read where they are.
TEST_F(NetworkFixture, KingBucketsOfOneSetAndNoTurnAreTheOneSetNetwork) {
    const std::vector<uint8_t> single = oneSetNetwork();
    ASSERT_EQ(loadNetwork(single.data(), single.size()), nullptr);
    std::vector<std::string> fens = thinnedPositions();
    for (const auto &[fen, chess960] : Positions) fens.push_back(fen);
    std::vector<int> expected;
    for (const std::string &fen : fens) {
        const Board board = fromFEN(fen.c_str(), 1);
        expected.push_back(evaluateNetworkScalar(&board));
    }
    for (int layout : {KING_MIRROR, KING_M4, KING_M8}) {
        const std::vector<uint8_t> file = withKingBuckets(single, layout, false);
        ASSERT_EQ(loadNetwork(file.data(), file.size()), nullptr);
        ASSERT_EQ(NNUE.kingBuckets, kingTable(layout).buckets);
        for (size_t i = 0; i < fens.size(); i++) {
            start(fens[i].c_str(), 1);
            EXPECT_EQ(evaluateNetwork(stack, &followed), expected[i]) << fens[i];
            EXPECT_EQ(evaluateNetworkScalar(&followed), expected[i]) << fens[i];
        }
    }
}

// The committed file, its weights as one set, and files of 8 heads and of m4 king buckets made from
// them, damaged in one way each: every one is refused for its fault and the network in use stays.
TEST_F(NetworkFixture, DamagedFilesAreRefusedAndTheNetworkKept) {
    const std::vector<uint8_t> committed = committedNetwork(), single = oneSetNetwork();
    std::vector<std::vector<uint8_t>> files = {single, withHeads(single, 8),
                                               withKingBuckets(single, KING_M4, true)};
    if (committed != single) files.push_back(committed);
    const Board board = fromFEN("6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 b - - 1 44");
    for (const std::vector<uint8_t> &bytes : files) {
        ASSERT_EQ(loadNetwork(bytes.data(), bytes.size()), nullptr);
        const int before = evaluateNetworkScalar(&board);
        const auto damaged = [&](size_t offset, uint8_t xorMask, size_t size) {
            std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + (long)size);
            if (offset < size) copy[offset] ^= xorMask;
            return copy;
        };
        const auto withField = [&](size_t offset, uint32_t value) {
            std::vector<uint8_t> copy = bytes;
            writeLE(copy.data() + offset, value, 4);
            return sealed(copy);
        };
        const uint32_t version = bytes[VERSION_AT], hidden = fileU32(bytes, HIDDEN_AT);
        struct Case {
            std::vector<uint8_t> bytes;
            const char *reason;
        };
        std::vector<Case> cases = {
            {damaged(MAGIC_AT, 1, bytes.size()), "version"},             // magic
            {damaged(VERSION_AT, 4, bytes.size()), "version"},           // versions 5, 6, 7
            {damaged(HIDDEN_AT, 16, bytes.size()), "size"},              // hidden size against the file size
            {withField(HIDDEN_AT, 0), "hidden"},                         // shapes the vector code cannot run
            {withField(HIDDEN_AT, hidden + 8), "hidden"},                // (264 for the committed 256)
            {withField(HIDDEN_AT, MAX_HIDDEN + HIDDEN_STEP), "hidden"},  // 1040
            {withField(QA_AT, MAX_QUANTISATION + 1), "header"},          // beyond 16 bits
            {withField(ACTIVATION_AT, ACTIVATION_SCRELU + 1), "header"}, // no such activation
            {damaged(40000, 4, bytes.size()), "checksum"},               // a weight
            {damaged(bytes.size() - 1, 8, bytes.size()), "checksum"},    // the checksum itself
            {damaged(0, 0, bytes.size() - 1), "size"},                   // truncated
            {damaged(0, 0, HEADER_SIZE - 12), "shorter"},                // shorter than the header
        };
        if (version == VERSION_HEADS) {
            cases.push_back({withField(BUCKETS_AT, 0), "bucket"});
            cases.push_back({withField(BUCKETS_AT, MAX_BUCKETS + 1), "bucket"});
            cases.push_back({withField(BUCKETS_AT, 7), "size"});
            cases.push_back({withField(VERSION_AT, VERSION_ONE_HEAD), "size"});
            cases.push_back({damaged(0, 0, bytes.size() - 40), "size"}); // a bias short
        } else if (version == VERSION_KING_BUCKETS) {
            cases.push_back({withField(KING_BUCKETS_AT, 0), "king bucket"});
            cases.push_back({withField(KING_BUCKETS_AT, MAX_KING_BUCKETS + 1), "king bucket"});
            cases.push_back({withField(KING_BUCKETS_AT, 5), "size"});
            cases.push_back(
                {sealed(damaged(KING_TABLE_AT + 12, 4, bytes.size())), "king table"}); // e2: bucket 6 of 4
            cases.push_back({sealed(damaged(KING_TABLE_AT, 0x40, bytes.size())), "king table"}); // a1: 0xC0
            cases.push_back({withField(VERSION_AT, VERSION_HEADS), "size"});
            cases.push_back({damaged(0, 0, KING_TABLE_AT + 20), "shorter"});              // in the king table
            cases.push_back({damaged(0, 0, bytes.size() - 2 * INPUTS * hidden), "size"}); // a set short
        } else
            cases.push_back({withField(VERSION_AT, VERSION_HEADS), "bucket"}); // B read from the weights
        for (const Case &c : cases) {
            const char *error = loadNetwork(c.bytes.data(), c.bytes.size());
            ASSERT_NE(error, nullptr) << "version " << version << ", expected " << c.reason;
            EXPECT_NE(std::strstr(error, c.reason), nullptr) << error << ": expected " << c.reason;
            EXPECT_EQ(evaluateNetworkScalar(&board), before);
        }
    }
}

} // namespace
