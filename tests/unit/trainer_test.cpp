// The trainer's network: backpropagation against finite differences with one output head and with
// several, the colour symmetry of the inputs, and the quantised file's layout and limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "network.h"

using namespace trainer;

namespace {

Sample randomSample(std::mt19937 &random) {
    Sample sample;
    sample.count = 2 + (int)(random() % 30);
    for (int side = 0; side < 2; side++)
        for (int k = 0; k < sample.count; k++) sample.features[side][k] = (uint16_t)(random() % INPUTS);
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
// no gradient.
TEST(TrainerNetwork, GradientMatchesFiniteDifferences) {
    for (int buckets : {1, 4}) {
        const Layout layout(8, buckets);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
        std::vector<float> params(layout.total);
        for (float &p : params) p = uniform(random);
        for (size_t j = layout.featureBiases; j < layout.outputWeights; j++)
            params[j] += 0.5f; // most neurons inside the clipped range, where the gradient lives
        std::vector<Sample> samples;
        for (int i = 0; i < 6; i++) samples.push_back(randomSample(random));

        std::vector<float> grad(layout.total, 0.0f), acc(2 * (size_t)layout.hidden);
        for (const Sample &sample : samples)
            trainSample(layout, params.data(), sample, grad.data(), acc.data());

        // Every bias and output weight, and the feature weights the samples touch.
        std::vector<size_t> checked;
        for (size_t i = layout.featureBiases; i < layout.total; i++) checked.push_back(i);
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < layout.hidden; j++)
                checked.push_back((size_t)samples[0].features[k % 2][k] * layout.hidden + j);
        for (size_t i : checked) {
            const float saved = params[i], step = 1e-3f;
            params[i] = saved + step;
            const double up = totalLoss(layout, params, samples);
            params[i] = saved - step;
            const double down = totalLoss(layout, params, samples);
            params[i] = saved;
            const double numeric = (up - down) / (2 * step);
            EXPECT_NEAR(grad[i], numeric, 2e-3 + 0.02 * std::fabs(numeric))
                << buckets << " buckets, parameter " << i;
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

TEST(TrainerNetwork, ColourMirrorGivesTheSameSample) {
    // White: Ke1, Qd1, Pe4; Black: Kg8, Nf6. White to move, White better, White won.
    const std::vector<std::array<int, 3>> pieces = {{4, 5, 0}, {3, 4, 0}, {28, 0, 0}, {62, 5, 1}, {45, 1, 1}};
    std::vector<std::array<int, 3>> mirrored;
    for (const auto &p : pieces) mirrored.push_back({p[0] ^ 56, p[1], 1 - p[2]});
    Sample a, b;
    makeSample(recordOf(pieces, 0, 150, 2), 0.5f, 150.0f, &a);
    makeSample(recordOf(mirrored, 1, -150, 0), 0.5f, 150.0f, &b);
    for (int side = 0; side < 2; side++) {
        std::vector<int> fa(a.features[side], a.features[side] + a.count),
            fb(b.features[side], b.features[side] + b.count);
        std::sort(fa.begin(), fa.end());
        std::sort(fb.begin(), fb.end());
        EXPECT_EQ(fa, fb) << "accumulator " << side;
    }
    EXPECT_FLOAT_EQ(a.target, b.target);
    EXPECT_FLOAT_EQ(a.target, 0.5f + 0.5f * sigmoid(1.0f));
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
        ASSERT_EQ(file.size(), networkFileSize(16, buckets));
        auto u32 = [&](size_t at) {
            return (uint32_t)file[at] | file[at + 1] << 8 | file[at + 2] << 16 | (uint32_t)file[at + 3] << 24;
        };
        auto i16 = [&](size_t at) { return (int16_t)(file[at] | file[at + 1] << 8); };
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "CVNN");
        const uint32_t header[7] = {buckets == 1 ? 1u : 2u, INPUTS, 16, QA, QB, 150, ACTIVATION_SCRELU};
        for (int i = 0; i < 7; i++) EXPECT_EQ(u32(4 + 4 * i), header[i]) << "header field " << i;
        const size_t body = buckets == 1 ? HEADER_BYTES : HEADER_BYTES + 4;
        if (buckets > 1) {
            EXPECT_EQ(u32(HEADER_BYTES), (uint32_t)buckets);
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

} // namespace
