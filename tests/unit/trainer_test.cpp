// The trainer's network: backpropagation against finite differences with one output head and with
// several and with factored king buckets, the king layouts' tables, the colour symmetry of the
// inputs and the left-right one of the layouts that turn the board, the records it reads and
// refuses, the quantised file's layout and limits (its offsets written out as numbers, so that
// a change of the shared description shows here), and the warm start: a file read back into the
// weights it was written from, widened without a change of evaluation, or refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "network.h"

using namespace trainer;

namespace {

// Random rows of the layout's sets, each with its factor row when the layout has one.
Sample randomSample(std::mt19937 &random, const Layout &layout) {
    Sample sample;
    sample.count = 2 + (int)(random() % 30);
    sample.rows = layout.factored ? 2 * sample.count : sample.count;
    for (int side = 0; side < 2; side++)
        for (int k = 0; k < sample.count; k++) {
            const int row = (int)(random() % (INPUTS * layout.kingBuckets));
            sample.features[side][k] = (uint16_t)row;
            if (layout.factored)
                sample.features[side][sample.count + k] =
                    (uint16_t)(layout.kingBuckets * INPUTS + row % INPUTS);
        }
    sample.target = (float)(random() % 1000) / 1000.0f;
    return sample;
}

double totalLoss(const Layout &layout, const std::vector<float> &params, const std::vector<Sample> &samples) {
    std::vector<float> acc(2 * (size_t)layout.hidden);
    double loss = 0;
    for (const Sample &sample : samples) loss += lossOf(layout, params.data(), sample, acc.data());
    return loss;
}

// With several heads the samples' piece counts spread over them; a head no sample uses must get
// no gradient. With king buckets a row's gradient reaches its factor row too.
TEST(TrainerNetwork, GradientMatchesFiniteDifferences) {
    const std::pair<int, int> layouts[] = {{1, KING_NONE}, {4, KING_NONE}, {2, KING_M4}};
    for (const auto &[buckets, kings] : layouts) {
        const Layout layout(8, buckets, kings);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
        std::vector<float> params(layout.total);
        for (float &p : params) p = uniform(random);
        for (size_t j = layout.featureBiases; j < layout.outputWeights; j++)
            params[j] += 0.5f; // most neurons inside the clipped range, where the gradient lives
        std::vector<Sample> samples;
        for (int i = 0; i < 6; i++) samples.push_back(randomSample(random, layout));

        std::vector<float> grad(layout.total, 0.0f), acc(2 * (size_t)layout.hidden);
        for (const Sample &sample : samples)
            trainSample(layout, params.data(), sample, grad.data(), acc.data());

        // Every bias and output weight, and the feature weights the samples touch (for king
        // buckets the factor rows among them).
        std::vector<size_t> checked;
        for (size_t i = layout.featureBiases; i < layout.total; i++) checked.push_back(i);
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < layout.hidden; j++) {
                checked.push_back((size_t)samples[0].features[k % 2][k] * layout.hidden + j);
                if (layout.factored)
                    checked.push_back((size_t)samples[0].features[k % 2][samples[0].count + k] * layout.hidden
                                      + j);
            }
        for (size_t i : checked) {
            const float saved = params[i], step = 1e-3f;
            params[i] = saved + step;
            const double up = totalLoss(layout, params, samples);
            params[i] = saved - step;
            const double down = totalLoss(layout, params, samples);
            params[i] = saved;
            const double numeric = (up - down) / (2 * step);
            EXPECT_NEAR(grad[i], numeric, 2e-3 + 0.02 * std::fabs(numeric))
                << buckets << " buckets, " << KingLayoutNames[kings] << ", parameter " << i;
        }
    }
}

Record recordOf(std::vector<std::array<int, 3>> pieces, int sideToMove, int score, int result) {
    Record record;
    record.count = (int)pieces.size();
    for (int k = 0; k < record.count; k++) {
        record.squares[k] = (uint8_t)pieces[k][0];
        record.types[k] = (uint8_t)pieces[k][1];
        record.colours[k] = (uint8_t)pieces[k][2];
    }
    record.sideToMove = sideToMove, record.score = score, record.result = result;
    record.castling = 0;
    return record;
}

std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Records as datagen writes them (its own test holds the same bytes), and the same bytes damaged
// in one way each: only what a writer makes is read, so that a file of other bytes shows as such.
TEST(TrainerRecords, ReadsWhatDatagenWritesAndNothingElse) {
    // 8/8/8/8/8/8/6k1/4K2R b K - 17 80, score 40000 clamped, a draw.
    const std::string endgame = "9040000000000000"
                                "350d0000000000000000000000000000"
                                "ff7f01035000"
                                "11ff";
    const std::string start = "ffff00000000ffff"
                              "1342253100000000888888889bcaadb9"
                              "2300021e0100"
                              "00ff";
    Record record;
    ASSERT_TRUE(decodeRecord(fromHex(start).data(), &record));
    EXPECT_EQ(record.count, 32);
    EXPECT_EQ(record.score, 35);
    EXPECT_EQ(record.result, 2);
    EXPECT_EQ(record.sideToMove, 0);
    EXPECT_EQ(record.castling, 15);
    ASSERT_TRUE(decodeRecord(fromHex(endgame).data(), &record));
    const int squares[] = {4, 7, 14}, types[] = {5, 3, 5}, colours[] = {0, 0, 1};
    ASSERT_EQ(record.count, 3);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(record.squares[k], squares[k]) << k;
        EXPECT_EQ(record.types[k], types[k]) << k;
        EXPECT_EQ(record.colours[k], colours[k]) << k;
    }
    EXPECT_EQ(record.score, 32767);
    EXPECT_EQ(record.result, 1);
    EXPECT_EQ(record.sideToMove, 1);
    EXPECT_EQ(record.castling, 1);

    struct {
        size_t offset;
        uint8_t value;
        const char *fault;
    } const damaged[] = {
        {8, 0x36, "a piece code of no type"},        {8, 0x34, "White without a king"},
        {8, 0xd5, "Black with two kings"},           {9, 0x1d, "a used nibble beyond the pieces"},
        {10, 0x01, "a used byte beyond the pieces"}, {26, 3, "result 3"},
        {27, 0x23, "a flag bit no writer sets"},     {31, 64, "en passant on square 64"},
    };
    for (const auto &d : damaged) {
        std::vector<uint8_t> bytes = fromHex(endgame);
        bytes[d.offset] = d.value;
        EXPECT_FALSE(decodeRecord(bytes.data(), &record)) << d.fault;
    }
    std::vector<uint8_t> crowded = fromHex(start);
    crowded[3] = 0x01; // a 33rd piece
    EXPECT_FALSE(decodeRecord(crowded.data(), &record));

    // Random bytes are all but never a record.
    std::mt19937 random(1);
    int read = 0;
    for (int i = 0; i < 10000; i++) {
        uint8_t bytes[RECORD_SIZE];
        for (uint8_t &byte : bytes) byte = (uint8_t)random();
        read += decodeRecord(bytes, &record);
    }
    EXPECT_EQ(read, 0);
}

// Turning the board left to right is sound only when no castling right tells the wings apart.
TEST(TrainerNetwork, FileMirrorOnlyWithoutCastlingRights) {
    // White: Kg1, Pa2; Black: Kb8, Rh7.
    const std::vector<std::array<int, 3>> pieces = {{6, 5, 0}, {8, 0, 0}, {57, 5, 1}, {55, 3, 1}};
    Record record = recordOf(pieces, 1, -40, 1);
    ASSERT_TRUE(mirrorFiles(&record));
    const std::vector<int> expected = {1, 15, 62, 48}; // b1, h2, g8, a7
    for (int k = 0; k < record.count; k++) EXPECT_EQ(record.squares[k], expected[k]) << k;
    EXPECT_EQ(record.score, -40);

    Record castling = recordOf(pieces, 0, 10, 1);
    castling.castling = 8; // Black may still castle queen side
    EXPECT_FALSE(mirrorFiles(&castling));
    for (int k = 0; k < castling.count; k++) EXPECT_EQ(castling.squares[k], pieces[k][0]) << k;
}

// Each side's rows, sorted: what the network sees of a sample.
std::vector<int> rowsOf(const Sample &sample, int side) {
    std::vector<int> rows(sample.features[side], sample.features[side] + sample.rows);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The colour mirror gives the same sample in every layout; the left-right turn does in the layouts
// that turn the board for a king on files a-d, and not in none.
TEST(TrainerNetwork, MirroredPositionsGiveTheSameSample) {
    // White: Ke1, Qd1, Pe4; Black: Kg8, Nf6. White to move, White better, White won.
    const std::vector<std::array<int, 3>> pieces = {{4, 5, 0}, {3, 4, 0}, {28, 0, 0}, {62, 5, 1}, {45, 1, 1}};
    std::vector<std::array<int, 3>> mirrored, turned;
    for (const auto &p : pieces) mirrored.push_back({p[0] ^ 56, p[1], 1 - p[2]});
    for (const auto &p : pieces) turned.push_back({p[0] ^ 7, p[1], p[2]});
    for (int kings = KING_NONE; kings < KING_LAYOUTS; kings++) {
        const KingTable table = kingTable(kings);
        const bool factored = table.buckets > 1;
        Sample a, b, c;
        makeSample(recordOf(pieces, 0, 150, 2), 0.5f, 150.0f, table, factored, &a);
        makeSample(recordOf(mirrored, 1, -150, 0), 0.5f, 150.0f, table, factored, &b);
        makeSample(recordOf(turned, 0, 150, 2), 0.5f, 150.0f, table, factored, &c);
        ASSERT_EQ(a.rows, factored ? 10 : 5);
        for (int side = 0; side < 2; side++) {
            EXPECT_EQ(rowsOf(a, side), rowsOf(b, side)) << KingLayoutNames[kings] << ", accumulator " << side;
            EXPECT_EQ(rowsOf(a, side) == rowsOf(c, side), kings != KING_NONE)
                << KingLayoutNames[kings] << ", accumulator " << side;
        }
        EXPECT_FLOAT_EQ(a.target, b.target);
        EXPECT_FLOAT_EQ(a.target, 0.5f + 0.5f * sigmoid(1.0f));
    }
}

// The layouts by king square as the side sees it: the set of weights, | KING_FLIP where the side
// turns the board (files a-d); every turned square has its twin's set.
TEST(TrainerNetwork, KingLayoutTables) {
    struct {
        int layout;
        const char *square;
        int entry;
    } const cases[] = {
        {KING_NONE, "a1", 0},
        {KING_NONE, "h8", 0},
        {KING_MIRROR, "e1", 0},
        {KING_MIRROR, "d1", KING_FLIP},
        {KING_MIRROR, "a8", KING_FLIP},
        {KING_M4, "g1", 0},
        {KING_M4, "h1", 0},
        {KING_M4, "e1", 1},
        {KING_M4, "f1", 1},
        {KING_M4, "b1", KING_FLIP},
        {KING_M4, "c1", 1 | KING_FLIP},
        {KING_M4, "h2", 2},
        {KING_M4, "a2", 2 | KING_FLIP},
        {KING_M4, "e3", 3},
        {KING_M4, "d8", 3 | KING_FLIP},
        {KING_M8, "h1", 0},
        {KING_M8, "e1", 1},
        {KING_M8, "g2", 2},
        {KING_M8, "f2", 3},
        {KING_M8, "a3", 4 | KING_FLIP},
        {KING_M8, "e4", 5},
        {KING_M8, "h5", 6},
        {KING_M8, "c6", 6 | KING_FLIP},
        {KING_M8, "e7", 7},
        {KING_M8, "a8", 7 | KING_FLIP},
    };
    for (const auto &c : cases) {
        const int square = (c.square[1] - '1') * 8 + (c.square[0] - 'a');
        EXPECT_EQ(kingTable(c.layout).entries[square], c.entry)
            << KingLayoutNames[c.layout] << " " << c.square;
    }
    const int buckets[KING_LAYOUTS] = {1, 1, 4, 8};
    for (int layout = KING_NONE; layout < KING_LAYOUTS; layout++) {
        const KingTable table = kingTable(layout);
        EXPECT_EQ(table.buckets, buckets[layout]);
        std::vector<bool> used(table.buckets);
        for (int square = 0; square < 64; square++) {
            const int entry = table.entries[square], twin = table.entries[square ^ 7];
            ASSERT_LT(entry & ~KING_FLIP, table.buckets);
            used[entry & ~KING_FLIP] = true;
            EXPECT_EQ(entry, layout == KING_NONE ? 0 : twin ^ KING_FLIP)
                << KingLayoutNames[layout] << " " << square;
        }
        EXPECT_EQ(std::count(used.begin(), used.end(), true), table.buckets) << KingLayoutNames[layout];
    }
}

// One head gives version 1; more give version 2 with the head count after the header and the
// heads one after the other.
TEST(TrainerNetwork, QuantisedFileLayout) {
    for (int buckets : {1, 8}) {
        const Layout layout(16, buckets);
        std::vector<float> params(layout.total, 0.0f);
        params[0] = 0.5f;                                    // first feature weight: 127.5 rounds to 128
        params[layout.featureBiases] = 100.0f;               // clipped to FEATURE_LIMIT
        params[layout.outputWeights] = -5.0f;                // clipped to -OUTPUT_LIMIT
        params[layout.headWeights(buckets - 1) + 31] = 0.5f; // the last head's last weight: 32
        params[layout.outputBias] = 0.25f;                   // 0.25 * QA * QB
        if (buckets > 1) params[layout.headBias(buckets - 1)] = -0.25f;
        std::vector<uint8_t> file;
        ASSERT_EQ(quantisedNetwork(layout, params.data(), 150, &file), "");
        ASSERT_EQ(file.size(), networkFileSize(layout));
        auto u32 = [&](size_t at) { return readU32(file.data() + at); };
        auto i16 = [&](size_t at) { return readI16(file.data() + at); };
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "CVNN");
        const uint32_t header[7] = {buckets == 1 ? 1u : 2u, INPUTS, 16, QA, QB, 150, ACTIVATION_SCRELU};
        for (int i = 0; i < 7; i++) EXPECT_EQ(u32(4 + 4 * i), header[i]) << "header field " << i;
        const size_t body = buckets == 1 ? 32 : 36;
        if (buckets > 1) {
            EXPECT_EQ(u32(32), (uint32_t)buckets);
        }
        EXPECT_EQ(i16(body), 128);
        EXPECT_EQ(i16(body + 2 * layout.featureBiases), FEATURE_LIMIT);
        EXPECT_EQ(i16(body + 2 * layout.outputWeights), -OUTPUT_LIMIT);
        EXPECT_EQ(i16(body + 2 * layout.outputWeights + 2 * (32 * buckets - 1)), 32);
        EXPECT_EQ((int32_t)u32(body + 2 * layout.outputBias), QA * QB / 4);
        EXPECT_EQ((int32_t)u32(body + 2 * layout.outputBias + 4 * (buckets - 1)),
                  (buckets == 1 ? 1 : -1) * QA * QB / 4);
        EXPECT_EQ(u32(file.size() - 4), fnv1a(file.data(), file.size() - 4));
    }
    {
        // King buckets: version 3, B and K after the header, then the table; each set of weights
        // is its rows plus the factor's, the sum clipped.
        const Layout layout(16, 2, KING_M4);
        std::vector<float> params(layout.total, 0.0f);
        params[0] = 0.5f;                    // set 0, row 0, neuron 0
        params[layout.factor] = 0.25f;       // the factor's row 0, neuron 0: in every set
        params[INPUTS * 16 * 3 + 17] = 3.0f; // set 3, row 1, neuron 1
        params[layout.factor + 17] = 3.0f;   // with the factor beyond the clip
        params[layout.featureBiases] = 0.125f;
        std::vector<uint8_t> file;
        ASSERT_EQ(quantisedNetwork(layout, params.data(), 150, &file), "");
        ASSERT_EQ(file.size(), networkFileSize(layout));
        ASSERT_EQ(file.size(), 104 + 2 * (4 * INPUTS * 16 + 16) + 2 * (4 * 16 + 4) + 4u);
        auto u32 = [&](size_t at) { return readU32(file.data() + at); };
        auto i16 = [&](size_t at) { return readI16(file.data() + at); };
        EXPECT_EQ(u32(4), 3u);
        EXPECT_EQ(u32(32), 2u);
        EXPECT_EQ(u32(36), 4u);
        const KingTable kings = kingTable(KING_M4);
        EXPECT_TRUE(std::equal(kings.entries, kings.entries + 64, file.begin() + 40));
        const size_t body = 104, set = 2 * INPUTS * 16;
        EXPECT_EQ(i16(body), 191);                                           // (0.5 + 0.25) * QA
        for (int b = 1; b < 4; b++) EXPECT_EQ(i16(body + b * set), 64) << b; // 0.25 * QA
        EXPECT_EQ(i16(body + 3 * set + 2 * 17), FEATURE_LIMIT);
        EXPECT_EQ(i16(body + 2 * 17), 765); // the factor alone: 3 * QA
        EXPECT_EQ(i16(body + 4 * set), 32); // the first bias: 0.125 * QA
    }
    // Each head on its own must keep the engine's 32-bit sum: 1024 weights of 26 do (26624 QA²
    // < 2³¹) in both heads, 38 in one do not.
    const Layout layout(512, 2);
    std::vector<float> params(layout.total, 0.0f);
    for (size_t j = layout.outputWeights; j < layout.outputBias; j++) params[j] = 26.0f / QB;
    std::vector<uint8_t> file;
    EXPECT_EQ(quantisedNetwork(layout, params.data(), 150, &file), "");
    for (size_t j = layout.headWeights(1); j < layout.outputBias; j++) params[j] = 38.0f / QB;
    EXPECT_NE(quantisedNetwork(layout, params.data(), 150, &file), "");
}

// Weights within the clips, as training leaves them; with king buckets the factor too, whose sum
// with each set the file holds.
std::vector<float> randomParams(const Layout &layout, std::mt19937 &random) {
    std::uniform_real_distribution<float> feature(-1.5f, 1.5f), output(-0.5f, 0.5f);
    std::vector<float> params(layout.total);
    for (size_t i = 0; i < layout.outputWeights; i++) params[i] = feature(random);
    for (size_t i = layout.outputWeights; i < layout.outputBias; i++) params[i] = output(random);
    for (int b = 0; b < layout.buckets; b++) params[layout.headBias(b)] = 3.0f * output(random);
    return params;
}

std::vector<uint8_t> fileOf(const Layout &layout, const std::vector<float> &params) {
    std::vector<uint8_t> file;
    EXPECT_EQ(quantisedNetwork(layout, params.data(), 150, &file), "");
    return file;
}

float floatEvaluation(const Layout &layout, const std::vector<float> &params, const Sample &sample) {
    std::vector<float> acc(2 * (size_t)layout.hidden);
    accumulate(layout, params.data(), sample, acc.data());
    return outputOf(layout, params.data(), acc.data(), outputBucket(sample.count, layout.buckets));
}

// A file read back gives the same file again (so training starts where it ended, integer for
// integer), and read into a wider layer it evaluates as before: the new neurons keep the input
// weights they had and get output weights of 0.
TEST(TrainerWarmStart, ReadsBackTheIntegersAndWidensWithoutChange) {
    const std::pair<int, int> layouts[] = {{1, KING_NONE}, {8, KING_NONE}, {2, KING_M4}, {1, KING_MIRROR}};
    for (const auto &[buckets, kings] : layouts) {
        const Layout layout(32, buckets, kings), wide(48, buckets, kings);
        const std::string what = std::to_string(buckets) + " heads, " + KingLayoutNames[kings];
        std::mt19937 random(11);
        const std::vector<uint8_t> file = fileOf(layout, randomParams(layout, random));
        FileNetwork network;
        ASSERT_EQ(readNetworkHeader(file.data(), file.size(), &network), "") << what;
        EXPECT_EQ(network.shape.hidden, 32u) << what;
        EXPECT_EQ(network.shape.buckets, (uint32_t)buckets) << what;
        EXPECT_EQ(network.kingLayout, kings) << what;
        EXPECT_EQ(network.scale, 150) << what;

        std::vector<float> same(layout.total, 7.0f);
        ASSERT_EQ(dequantisedNetwork(file.data(), network, layout, same.data()), "") << what;
        EXPECT_EQ(fileOf(layout, same), file) << what;

        std::vector<float> widened = randomParams(wide, random);
        const std::vector<float> before = widened;
        ASSERT_EQ(dequantisedNetwork(file.data(), network, wide, widened.data()), "") << what;
        for (size_t row = 0; row < (size_t)INPUTS * wide.kingBuckets; row++)
            for (int j = 32; j < 48; j++) ASSERT_EQ(widened[row * 48 + j], before[row * 48 + j]) << what;
        for (int b = 0; b < buckets; b++)
            for (int j = 32; j < 48; j++) {
                EXPECT_EQ(widened[wide.headWeights(b) + j], 0.0f) << what;
                EXPECT_EQ(widened[wide.headWeights(b) + 48 + j], 0.0f) << what;
            }
        // One head read into eight: each a copy of it.
        const Layout heads(32, 8, kings);
        std::vector<float> copied = randomParams(heads, random);
        const bool fits = dequantisedNetwork(file.data(), network, heads, copied.data()).empty();
        EXPECT_EQ(fits, buckets == 1 || buckets == 8) << what;
        for (int i = 0; i < 20; i++) {
            const Sample sample = randomSample(random, layout);
            const float expected = floatEvaluation(layout, same, sample);
            EXPECT_FLOAT_EQ(floatEvaluation(wide, widened, sample), expected) << what << ", sample " << i;
            if (fits) {
                EXPECT_FLOAT_EQ(floatEvaluation(heads, copied, sample), expected) << what << ", sample " << i;
            }
        }
    }
}

// A file the trainer cannot take up exactly is refused with a reason: damaged, quantised or laid
// out otherwise, holding weights beyond the clips, or read into a shape it does not fit (several
// heads into another number of them).
TEST(TrainerWarmStart, RefusesWhatItCannotTakeUp) {
    std::mt19937 random(3);
    const Layout layout(16, 1, KING_M4);
    const std::vector<uint8_t> good = fileOf(layout, randomParams(layout, random));
    const Sections at = sectionsOf(fileShape(layout));
    auto resealed = [&](std::vector<uint8_t> file) {
        writeLE(file.data() + at.checksum, fnv1a(file.data(), at.checksum), 4);
        return file;
    };
    auto changed = [&](size_t offset, uint64_t value, int bytes) {
        std::vector<uint8_t> file = good;
        writeLE(file.data() + offset, value, bytes);
        return resealed(file);
    };
    std::vector<uint8_t> flipped = good, truncated(good.begin(), good.end() - 2);
    flipped[at.featureBiases] ^= 1;
    const struct {
        std::vector<uint8_t> file;
        const char *fault;
    } headers[] = {
        {flipped, "a flipped bit"},
        {truncated, "two bytes short"},
        {changed(VERSION_AT, 4, 4), "version 4"},
        {changed(QA_AT, 127, 4), "another QA"},
        {changed(QB_AT, 128, 4), "another QB"},
        {changed(INPUTS_AT, 769, 4), "another input count"},
        {changed(KING_TABLE_AT + 6, 1, 1), "a king table of no layout"},
    };
    FileNetwork network;
    for (const auto &h : headers)
        EXPECT_NE(readNetworkHeader(h.file.data(), h.file.size(), &network), "") << h.fault;

    const std::vector<uint8_t> beyondClip = changed(at.featureWeights + 2 * 5, FEATURE_LIMIT + 1, 2);
    ASSERT_EQ(readNetworkHeader(beyondClip.data(), beyondClip.size(), &network), "");
    std::vector<float> params(layout.total);
    EXPECT_NE(dequantisedNetwork(beyondClip.data(), network, layout, params.data()), "");

    ASSERT_EQ(readNetworkHeader(good.data(), good.size(), &network), "");
    const Layout twoHeads(16, 2, KING_M4);
    const std::vector<uint8_t> two = fileOf(twoHeads, randomParams(twoHeads, random));
    FileNetwork twoNetwork;
    ASSERT_EQ(readNetworkHeader(two.data(), two.size(), &twoNetwork), "");
    std::vector<float> eight(Layout(16, 8, KING_M4).total);
    EXPECT_NE(dequantisedNetwork(two.data(), twoNetwork, Layout(16, 8, KING_M4), eight.data()), "")
        << "two heads into eight";
    for (const Layout &other : {Layout(16, 1, KING_M8), Layout(16, 1, KING_MIRROR)}) {
        std::vector<float> room(other.total);
        EXPECT_NE(dequantisedNetwork(good.data(), network, other, room.data()), "")
            << other.buckets << " heads, " << KingLayoutNames[other.kingLayout];
    }
}

} // namespace
