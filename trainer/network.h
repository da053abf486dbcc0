#pragma once

// The network the trainer fits and the file it writes (README.md describes both):
// 768 piece-square inputs seen from each side, one accumulator of H neurons per side sharing the
// weights, squared clipped ReLU, the two accumulators concatenated side to move first, and B
// output heads, the one used chosen by the number of pieces on the board. A king layout may give
// each side K sets of first-layer weights by where its own king stands, and turn the board left to
// right for it; with K > 1 every set is trained as its own rows plus one shared set of 768 (the
// factor), so that what a piece on a square means everywhere is learnt from every position.
// Training is in floats; the file holds the quantised integers the engine computes with.
// The per-sample functions are always inlined, so that the caller's instruction set (train.cpp
// builds its loops for two) vectorises them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/netformat.h"

namespace trainer {

using namespace netformat;

constexpr int MAX_PIECES = RECORD_MAX_PIECES;

// Quantisation: accumulator values (and so feature weights and biases) times QA, output weights
// times QB. A clipped accumulator value is at most QA, so QA * |output weight| fits 16 bits.
constexpr int QA = 255, QB = 64;
// Feature weights and biases are clipped to FEATURE_LIMIT / QA: the bias and 32 pieces then stay
// within int16 (33 * 992 < 32768). Output weights are clipped to OUTPUT_LIMIT / QB.
constexpr int FEATURE_LIMIT = 992, OUTPUT_LIMIT = 127;
constexpr float FeatureClip = (float)FEATURE_LIMIT / QA, OutputClip = (float)OUTPUT_LIMIT / QB;
static_assert(QA * OUTPUT_LIMIT <= PRODUCT_LIMIT && (MAX_PIECES + 1) * FEATURE_LIMIT <= INT16_MAX);
// An output bias of at most half the int32 range leaves the engine room to add a head's sum / QA.
constexpr double OUTPUT_BIAS_LIMIT = INT32_MAX / 2;

// One training position: the rows each accumulator sums (side to move's first: a row per piece,
// and with a factor the piece's factor row too), the number of pieces, and the target for the side
// to move.
struct Sample {
    int count, rows;
    uint16_t features[2][2 * MAX_PIECES];
    float target;
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Without castling rights the rules do not tell the a-file from the h-file, so the position
// turned left to right is as true a sample: a cheap doubling of the data.
inline bool mirrorFiles(Record *record) {
    if (record->castling) return false;
    for (int k = 0; k < record->count; k++) record->squares[k] ^= 7;
    return true;
}

// Target = lambda * result + (1 - lambda) * sigmoid(score / scale), both for the side to move.
// With factored weights, each piece's row in the shared factor (after K sets of 768) follows.
inline void makeSample(const Record &record, float lambda, float scale, const KingTable &kings, bool factored,
                       Sample *sample) {
    const int us = record.sideToMove;
    int kingSquares[2] = {0, 0};
    for (int k = 0; k < record.count; k++)
        if (record.types[k] == TYPE_KING) kingSquares[record.colours[k]] = record.squares[k];
    sample->count = record.count;
    sample->rows = factored ? 2 * record.count : record.count;
    for (int side = 0; side < 2; side++) {
        const int view = side == 0 ? us : !us;
        const int entry = kings.entries[viewSquare(view, kingSquares[view])];
        for (int k = 0; k < record.count; k++) {
            const int index =
                featureIndex(view, record.types[k], record.colours[k], record.squares[k], entry);
            sample->features[side][k] = (uint16_t)index;
            if (factored)
                sample->features[side][record.count + k] =
                    (uint16_t)(kings.buckets * INPUTS + index % INPUTS);
        }
    }
    const float score = (float)(us == 0 ? record.score : -record.score);
    const float result = (float)(us == 0 ? record.result : 2 - record.result) / 2.0f;
    sample->target = lambda * result + (1.0f - lambda) * sigmoid(score / scale);
}

// All parameters in one array, so that the optimiser and the gradient sums walk it as one:
// feature weights [K][INPUTS][H], with K > 1 the factor [INPUTS][H], feature biases [H], output
// weights [B][2H], output biases [B].
struct Layout {
    int hidden, buckets, kingLayout, kingBuckets;
    bool factored; // K > 1: the factor rows follow the K sets
    size_t featureWeights, factor, featureBiases, outputWeights, outputBias, total;

    explicit Layout(int h, int b = 1, int kings = KING_NONE)
        : hidden(h), buckets(b), kingLayout(kings), kingBuckets(kingTable(kings).buckets),
          factored(kingBuckets > 1), featureWeights(0), factor((size_t)INPUTS * kingBuckets * h),
          featureBiases(factor + (factored ? (size_t)INPUTS * h : 0)), outputWeights(featureBiases + h),
          outputBias(outputWeights + 2 * (size_t)h * b), total(outputBias + b) {}

    // Offsets of head bucket's weights and bias.
    size_t headWeights(int bucket) const { return outputWeights + 2 * (size_t)hidden * bucket; }
    size_t headBias(int bucket) const { return outputBias + bucket; }
};

inline float clampUnit(float x) { return std::min(1.0f, std::max(0.0f, x)); }

// Accumulators of a sample into acc[0..2H): side to move's then the other's.
[[gnu::always_inline]] inline void accumulate(const Layout &layout, const float *params, const Sample &sample,
                                              float *acc) {
    const int h = layout.hidden;
    for (int side = 0; side < 2; side++) {
        float *out = acc + side * h;
        std::memcpy(out, params + layout.featureBiases, sizeof(float) * (size_t)h);
        for (int k = 0; k < sample.rows; k++) {
            const float *row = params + layout.featureWeights + (size_t)sample.features[side][k] * h;
            for (int j = 0; j < h; j++) out[j] += row[j];
        }
    }
}

// The raw output (the evaluation divided by the scale) of accumulators acc through head bucket.
[[gnu::always_inline]] inline float outputOf(const Layout &layout, const float *params, const float *acc,
                                             int bucket) {
    const float *weights = params + layout.headWeights(bucket);
    float sum = params[layout.headBias(bucket)];
    for (int j = 0; j < 2 * layout.hidden; j++) {
        const float c = clampUnit(acc[j]);
        sum += c * c * weights[j];
    }
    return sum;
}

// Squared error of one sample; adds its gradient to grad. acc is scratch of 2H floats.
[[gnu::always_inline]] inline float trainSample(const Layout &layout, const float *params,
                                                const Sample &sample, float *grad, float *acc) {
    accumulate(layout, params, sample, acc);
    const int bucket = outputBucket(sample.count, layout.buckets);
    const float predicted = sigmoid(outputOf(layout, params, acc, bucket));
    const float error = predicted - sample.target;
    const float dOut = 2.0f * error * predicted * (1.0f - predicted);

    const int h = layout.hidden;
    const float *weights = params + layout.headWeights(bucket);
    float *gradWeights = grad + layout.headWeights(bucket);
    grad[layout.headBias(bucket)] += dOut;
    // acc becomes the gradient at each accumulator neuron.
    for (int j = 0; j < 2 * h; j++) {
        const float a = acc[j], c = clampUnit(a);
        gradWeights[j] += dOut * c * c;
        acc[j] = a > 0.0f && a < 1.0f ? dOut * weights[j] * 2.0f * a : 0.0f;
    }
    float *gradBiases = grad + layout.featureBiases;
    for (int j = 0; j < h; j++) gradBiases[j] += acc[j] + acc[h + j];
    for (int side = 0; side < 2; side++)
        for (int k = 0; k < sample.rows; k++) {
            float *row = grad + layout.featureWeights + (size_t)sample.features[side][k] * h;
            const float *d = acc + side * h;
            for (int j = 0; j < h; j++) row[j] += d[j];
        }
    return error * error;
}

[[gnu::always_inline]] inline float lossOf(const Layout &layout, const float *params, const Sample &sample,
                                           float *acc) {
    accumulate(layout, params, sample, acc);
    const float error =
        sigmoid(outputOf(layout, params, acc, outputBucket(sample.count, layout.buckets))) - sample.target;
    return error * error;
}

// The file's version: the first that holds the layout (version 1 for one head and no king
// layout, version 2 for more heads, version 3 with a king layout).
inline uint32_t fileVersion(const Layout &layout) {
    return layout.kingLayout != KING_NONE ? VERSION_KING_BUCKETS
        : layout.buckets == 1             ? VERSION_ONE_HEAD
                                          : VERSION_HEADS;
}

inline Shape fileShape(const Layout &layout) {
    return {fileVersion(layout), (uint32_t)layout.hidden, (uint32_t)layout.buckets,
            (uint32_t)layout.kingBuckets};
}

inline size_t networkFileSize(const Layout &layout) { return sectionsOf(fileShape(layout)).size; }

// The quantised network file. Returns "" or what is wrong.
inline std::string quantisedNetwork(const Layout &layout, const float *params, int scale,
                                    std::vector<uint8_t> *out) {
    const int h = layout.hidden, buckets = layout.buckets;
    const Shape shape = fileShape(layout);
    const Sections at = sectionsOf(shape);
    out->assign(at.size, 0);
    uint8_t *file = out->data();
    std::memcpy(file + MAGIC_AT, MAGIC, sizeof MAGIC);
    const std::pair<size_t, uint32_t> fields[] = {{VERSION_AT, shape.version},
                                                  {INPUTS_AT, INPUTS},
                                                  {HIDDEN_AT, shape.hidden},
                                                  {QA_AT, QA},
                                                  {QB_AT, QB},
                                                  {SCALE_AT, (uint32_t)scale},
                                                  {ACTIVATION_AT, ACTIVATION_SCRELU}};
    for (const auto &[offset, value] : fields) writeLE(file + offset, value, 4);
    if (shape.version >= VERSION_HEADS) writeLE(file + BUCKETS_AT, shape.buckets, 4);
    if (shape.version >= VERSION_KING_BUCKETS) {
        const KingTable kings = kingTable(layout.kingLayout);
        writeLE(file + KING_BUCKETS_AT, (uint32_t)kings.buckets, 4);
        std::memcpy(file + KING_TABLE_AT, kings.entries, KING_TABLE_SIZE);
    }
    auto quantise = [](float value, int factor, int limit) {
        return (int)std::clamp<long>(std::lround(value * factor), -limit, limit);
    };
    auto putI16 = [](uint8_t *p, int value) { writeLE(p, (uint16_t)(int16_t)value, 2); };
    // Feature weights, each set's rows with the factor's added, then the biases.
    const size_t setValues = (size_t)INPUTS * h;
    for (size_t i = 0; i < layout.factor; i++) {
        const float shared = layout.factored ? params[layout.factor + i % setValues] : 0.0f;
        putI16(file + at.featureWeights + 2 * i, quantise(params[i] + shared, QA, FEATURE_LIMIT));
    }
    for (int j = 0; j < h; j++)
        putI16(file + at.featureBiases + 2 * j,
               quantise(params[layout.featureBiases + j], QA, FEATURE_LIMIT));
    for (int b = 0; b < buckets; b++) {
        int64_t magnitudes = 0;
        for (int j = 0; j < 2 * h; j++) {
            const int w = quantise(params[layout.headWeights(b) + j], QB, OUTPUT_LIMIT);
            magnitudes += std::abs(w);
            putI16(file + at.outputWeights + 2 * (2 * (size_t)h * b + j), w);
        }
        if (!headSumFits(magnitudes, QA)) return "the output weights are too large for a 32-bit sum";
    }
    for (int b = 0; b < buckets; b++) {
        const double bias = std::round((double)params[layout.headBias(b)] * QA * QB);
        if (std::fabs(bias) > OUTPUT_BIAS_LIMIT) return "the output bias is out of range";
        writeLE(file + at.outputBiases + 4 * b, (uint32_t)(int32_t)bias, 4);
    }
    writeLE(file + at.checksum, fnv1a(file, at.checksum), 4);
    return "";
}

// ---- Warm start: a network file back into float weights

// What a network file holds besides its weights, in the trainer's terms.
struct FileNetwork {
    Shape shape;
    int kingLayout, scale;
};

// Checks a network file the way the engine does, and that the trainer can take it up again: its
// quantisation is the trainer's and its king table one of the trainer's layouts. "" or what is
// wrong.
inline std::string readNetworkHeader(const uint8_t *data, size_t size, FileNetwork *network) {
    if (size < HEADER_SIZE || std::memcmp(data + MAGIC_AT, MAGIC, sizeof MAGIC)) return "not a network file";
    Shape shape = {readU32(data + VERSION_AT), readU32(data + HIDDEN_AT), 1, 1};
    if (shape.version < VERSION_ONE_HEAD || shape.version > VERSION_LATEST)
        return "a network file of version " + std::to_string(shape.version) + ", not 1, 2 or 3";
    if (size < bodyOffset(shape.version) + CHECKSUM_SIZE) return "shorter than its header";
    if (readU32(data + INPUTS_AT) != INPUTS || readU32(data + ACTIVATION_AT) != ACTIVATION_SCRELU)
        return "not 768 inputs with the squared clipped ReLU";
    const uint32_t qa = readU32(data + QA_AT), qb = readU32(data + QB_AT), scale = readU32(data + SCALE_AT);
    if (qa != QA || qb != QB)
        return "quantised with QA " + std::to_string(qa) + " and QB " + std::to_string(qb)
            + ", not the trainer's " + std::to_string(QA) + " and " + std::to_string(QB);
    if (!scale || scale > MAX_QUANTISATION) return "its SCALE is out of range";
    if (shape.version >= VERSION_HEADS) shape.buckets = readU32(data + BUCKETS_AT);
    if (shape.version >= VERSION_KING_BUCKETS) shape.kingBuckets = readU32(data + KING_BUCKETS_AT);
    if (const char *problem = shapeProblem(shape)) return problem;
    const Sections at = sectionsOf(shape);
    if (size != at.size) return "the wrong size for its shape";
    if (fnv1a(data, at.checksum) != readU32(data + at.checksum))
        return "checksum mismatch: the file is damaged";
    // Before version 3 every entry is 0, as in the layout none.
    uint8_t entries[KING_TABLE_SIZE] = {};
    if (shape.version >= VERSION_KING_BUCKETS) std::memcpy(entries, data + KING_TABLE_AT, KING_TABLE_SIZE);
    network->kingLayout = -1;
    for (int layout = 0; layout < KING_LAYOUTS; layout++) {
        const KingTable table = kingTable(layout);
        if (table.buckets == (int)shape.kingBuckets && !std::memcmp(table.entries, entries, KING_TABLE_SIZE))
            network->kingLayout = layout;
    }
    if (network->kingLayout < 0)
        return "its king table is none of the trainer's layouts (none, mirror, m4, m8)";
    network->shape = shape;
    network->scale = (int)scale;
    return "";
}

// The file's integers as the float weights of layout, which has the file's heads and king layout
// and at least its hidden neurons: each divided by its scale, so that quantisedNetwork gives the
// same integers back (checked here, value by value). With king buckets the sets take the whole
// value and the factor stays 0. Neurons beyond the file's keep the input weights and biases that
// params holds and get output weights of 0, so that they change no evaluation until trained.
inline std::string dequantisedNetwork(const uint8_t *data, const FileNetwork &network, const Layout &layout,
                                      float *params) {
    const int from = (int)network.shape.hidden, h = layout.hidden, heads = (int)network.shape.buckets;
    // One head may become several, each a copy of it: the same evaluation at every piece count.
    if ((layout.buckets != heads && heads != 1) || layout.kingLayout != network.kingLayout || h < from)
        return "the network's shape does not fit in the trainer's";
    const Sections at = sectionsOf(network.shape);
    bool exact = true;
    auto take = [&](size_t offset, float *param, int factor, int limit) {
        const int value = readI16(data + offset);
        *param = (float)value / (float)factor;
        exact &= std::clamp<long>(std::lround(*param * (float)factor), -limit, limit) == value;
    };
    for (size_t row = 0; row < (size_t)INPUTS * layout.kingBuckets; row++)
        for (int j = 0; j < from; j++)
            take(at.featureWeights + 2 * (row * from + j), params + layout.featureWeights + row * h + j, QA,
                 FEATURE_LIMIT);
    if (layout.factored) std::fill(params + layout.factor, params + layout.featureBiases, 0.0f);
    for (int j = 0; j < from; j++)
        take(at.featureBiases + 2 * (size_t)j, params + layout.featureBiases + j, QA, FEATURE_LIMIT);
    for (int b = 0; b < layout.buckets; b++) {
        const size_t source = heads == 1 ? 0 : (size_t)b;
        float *head = params + layout.headWeights(b);
        std::fill(head, head + 2 * (size_t)h, 0.0f);
        for (int side = 0; side < 2; side++)
            for (int j = 0; j < from; j++)
                take(at.outputWeights + 2 * (2 * (size_t)from * source + (size_t)side * from + j),
                     head + side * h + j, QB, OUTPUT_LIMIT);
        const int32_t bias = (int32_t)readU32(data + at.outputBiases + 4 * source);
        float *param = params + layout.headBias(b);
        *param = (float)((double)bias / ((double)QA * QB));
        exact &= std::round((double)*param * QA * QB) == (double)bias;
    }
    if (!exact)
        return "it holds weights beyond the trainer's clips (feature weights " + std::to_string(FEATURE_LIMIT)
            + ", output weights " + std::to_string(OUTPUT_LIMIT) + ") or an output bias a float cannot hold";
    return "";
}

} // namespace trainer
