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
#include <vector>

namespace trainer {

constexpr int INPUTS = 768;
constexpr int MAX_PIECES = 32;

// Quantisation: accumulator values (and so feature weights and biases) times QA, output weights
// times QB. A clipped accumulator value is at most QA, so QA * |output weight| fits 16 bits.
constexpr int QA = 255, QB = 64;
// Feature weights and biases are clipped to FEATURE_LIMIT / QA: the bias and 32 pieces then stay
// within int16 (33 * 992 < 32768). Output weights are clipped to OUTPUT_LIMIT / QB.
constexpr int FEATURE_LIMIT = 992, OUTPUT_LIMIT = 127;
constexpr float FeatureClip = (float)FEATURE_LIMIT / QA, OutputClip = (float)OUTPUT_LIMIT / QB;

// Version 1 has one output head; version 2 stores B after the header and B heads; version 3 adds
// K and the king table after B, and K sets of feature weights.
constexpr uint32_t FILE_VERSION = 1, BUCKETED_FILE_VERSION = 2, KING_FILE_VERSION = 3;
constexpr int MAX_BUCKETS = 16, MAX_KING_BUCKETS = 32;
constexpr uint32_t ACTIVATION_SCRELU = 1;
constexpr int HEADER_BYTES = 32, KING_TABLE_BYTES = 64;

// King layouts, by the names --king-buckets takes. none: one set of weights, never turned (files
// of version 1 and 2). mirror: one set; a side whose king is on files a-d sees the board turned
// left to right, so that its king is always on e-h. m4 and m8: turned as in mirror, then K sets
// by the king's square on e-h (README.md).
enum KingLayout { KING_NONE, KING_MIRROR, KING_M4, KING_M8, KING_LAYOUTS };
constexpr const char *KingLayoutNames[KING_LAYOUTS] = {"none", "mirror", "m4", "m8"};
constexpr uint8_t KING_FLIP = 0x80; // in a table entry: the side sees the board turned left to right

// By the side's own king square as it sees it (Black's view turned over): the set of weights,
// | KING_FLIP when the side turns the board.
struct KingTable {
    int buckets;
    uint8_t entries[64];
};

inline KingTable kingTable(int layout) {
    KingTable table = {layout == KING_M4 ? 4 : layout == KING_M8 ? 8 : 1, {}};
    for (int square = 0; square < 64; square++) {
        const bool flip = layout != KING_NONE && (square & 7) < 4;
        const int rank = square >> 3, wing = ((square & 7) ^ (flip ? 7 : 0)) >= 6 ? 0 : 1; // g-h 0, e-f 1
        int bucket = 0;
        if (layout == KING_M4)
            bucket = rank == 0 ? wing : rank == 1 ? 2 : 3;
        else if (layout == KING_M8) // the home ranks by wing, then rank 3, rank 4, ranks 5-6, ranks 7-8
            bucket = rank <= 1 ? 2 * rank + wing : rank <= 3 ? rank + 2 : rank <= 5 ? 6 : 7;
        table.entries[square] = (uint8_t)(bucket | (flip ? KING_FLIP : 0));
    }
    return table;
}

// The input a piece gives one side's accumulator: own pieces first, then the other side's, each
// by type (pawn .. king) and square, the board turned over (rank flipped) for Black's view and
// left to right when the side's king table entry says so, in the entry's set of weights.
inline int featureIndex(int view, int type, int colour, int square, int entry = 0) {
    return (entry & ~KING_FLIP) * INPUTS + (colour != view) * 384 + type * 64
        + (square ^ (view == 0 ? 0 : 56) ^ (entry & KING_FLIP ? 7 : 0));
}

// The output head of a position with this many pieces, as the engine chooses it.
inline int outputBucket(int pieces, int buckets) {
    return std::clamp((pieces - 2) * buckets / 32, 0, buckets - 1);
}

// One training position: the rows each accumulator sums (side to move's first: a row per piece,
// and with a factor the piece's factor row too), the number of pieces, and the target for the side
// to move.
struct Sample {
    int count, rows;
    uint16_t features[2][2 * MAX_PIECES];
    float target;
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The 32-byte datagen record (README.md). Returns false for a record no writer makes.
struct Record {
    int count;
    uint8_t squares[MAX_PIECES], types[MAX_PIECES], colours[MAX_PIECES];
    int score;      // White's view, centipawns
    int result;     // White's view: 0, 1, 2
    int sideToMove; // 0 White, 1 Black
    int castling;   // the four castling rights, 0 when none is left
};

inline bool decodeRecord(const uint8_t *bytes, Record *record) {
    uint64_t occupancy = 0;
    for (int i = 0; i < 8; i++) occupancy |= (uint64_t)bytes[i] << (8 * i);
    record->score = (int16_t)(bytes[24] | bytes[25] << 8);
    record->result = bytes[26];
    record->sideToMove = bytes[27] & 1;
    record->castling = bytes[27] >> 1 & 15;
    record->count = 0;
    while (occupancy) {
        if (record->count == MAX_PIECES) return false;
        const int square = __builtin_ctzll(occupancy), k = record->count;
        occupancy &= occupancy - 1;
        const int code = bytes[8 + k / 2] >> (4 * (k & 1)) & 15;
        if ((code & 7) > 5) return false;
        record->squares[k] = (uint8_t)square;
        record->types[k] = (uint8_t)(code & 7);
        record->colours[k] = (uint8_t)(code >> 3);
        record->count++;
    }
    return record->result <= 2;
}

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
        if (record.types[k] == 5) kingSquares[record.colours[k]] = record.squares[k];
    sample->count = record.count;
    sample->rows = factored ? 2 * record.count : record.count;
    for (int side = 0; side < 2; side++) {
        const int view = side == 0 ? us : !us;
        const int entry = kings.entries[kingSquares[view] ^ (view == 0 ? 0 : 56)];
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

inline uint32_t fnv1a(const uint8_t *data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

inline void putLE(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back((uint8_t)(value >> (8 * i)));
}

inline uint32_t fileVersion(const Layout &layout) {
    return layout.kingLayout != KING_NONE ? KING_FILE_VERSION
        : layout.buckets == 1             ? FILE_VERSION
                                          : BUCKETED_FILE_VERSION;
}

// The quantised network file: version 1 for one head and no king layout, version 2 for more
// heads, version 3 with a king layout. Returns "" or what is wrong.
inline std::string quantisedNetwork(const Layout &layout, const float *params, int scale,
                                    std::vector<uint8_t> *out) {
    const int h = layout.hidden, buckets = layout.buckets;
    const uint32_t version = fileVersion(layout);
    out->clear();
    putLE(*out, 0x4E4E5643, 4); // "CVNN"
    for (uint32_t field : {version, (uint32_t)INPUTS, (uint32_t)h, (uint32_t)QA, (uint32_t)QB,
                           (uint32_t)scale, ACTIVATION_SCRELU})
        putLE(*out, field, 4);
    if (version >= BUCKETED_FILE_VERSION) putLE(*out, (uint32_t)buckets, 4);
    if (version >= KING_FILE_VERSION) {
        const KingTable kings = kingTable(layout.kingLayout);
        putLE(*out, (uint32_t)kings.buckets, 4);
        out->insert(out->end(), kings.entries, kings.entries + KING_TABLE_BYTES);
    }
    auto quantise = [](float value, int factor, int limit) {
        return (int)std::clamp<long>(std::lround(value * factor), -limit, limit);
    };
    // Feature weights, each set's rows with the factor's added, then the biases.
    const size_t setValues = (size_t)INPUTS * h;
    for (size_t i = 0; i < layout.factor; i++) {
        const float shared = layout.factored ? params[layout.factor + i % setValues] : 0.0f;
        putLE(*out, (uint16_t)(int16_t)quantise(params[i] + shared, QA, FEATURE_LIMIT), 2);
    }
    for (size_t i = layout.featureBiases; i < layout.outputWeights; i++)
        putLE(*out, (uint16_t)(int16_t)quantise(params[i], QA, FEATURE_LIMIT), 2);
    for (int b = 0; b < buckets; b++) {
        int64_t outputSum = 0;
        for (int j = 0; j < 2 * h; j++) {
            const int w = quantise(params[layout.headWeights(b) + j], QB, OUTPUT_LIMIT);
            outputSum += std::abs(w);
            putLE(*out, (uint16_t)(int16_t)w, 2);
        }
        // The engine adds up to 2H products c * c * w with c <= QA in 32 bits.
        if (outputSum * QA * QA > INT32_MAX) return "the output weights are too large for a 32-bit sum";
    }
    for (int b = 0; b < buckets; b++) {
        const double bias = std::round((double)params[layout.headBias(b)] * QA * QB);
        if (std::fabs(bias) > INT32_MAX / 2) return "the output bias is out of range";
        putLE(*out, (uint32_t)(int32_t)bias, 4);
    }
    putLE(*out, fnv1a(out->data(), out->size()), 4);
    return "";
}

inline size_t networkFileSize(const Layout &layout) {
    const uint32_t version = fileVersion(layout);
    return HEADER_BYTES + 4 * (version >= BUCKETED_FILE_VERSION)
        + (4 + KING_TABLE_BYTES) * (version >= KING_FILE_VERSION)
        + 2 * ((size_t)INPUTS * layout.kingBuckets * layout.hidden + layout.hidden)
        + (size_t)layout.buckets * (4 * (size_t)layout.hidden + 4) + 4;
}

} // namespace trainer
