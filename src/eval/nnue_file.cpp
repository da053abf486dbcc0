// Reading network files (.cvnn, trainer/README.md), the EvalFile option and the network built
// into the program.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/output.h"
#include "eval/nnue.h"

// The committed network, placed in the program image by the assembler at build time.
asm(".section .rodata\n"
    ".balign 64\n"
    ".globl corvaneInternalNetwork\n"
    "corvaneInternalNetwork:\n"
    ".incbin \"" CORVANE_INTERNAL_NETWORK "\"\n"
    ".globl corvaneInternalNetworkEnd\n"
    "corvaneInternalNetworkEnd:\n"
    ".previous\n");
extern "C" const uint8_t corvaneInternalNetwork[];
extern "C" const uint8_t corvaneInternalNetworkEnd[];

char EvalFileName[4096] = "<internal>";

namespace {

// Version 2 adds B output heads: one more u32 after the header, then B output layers. Version 3
// adds K king buckets after B and the 64-byte king table, then K sets of feature weights.
enum : uint32_t { HeaderSize = 32, KingTableSize = 64, SquaredClippedReLU = 1 };

// Where the weights begin.
size_t bodyOffset(uint32_t version) {
    return HeaderSize + 4 * (version >= 2) + (4 + KingTableSize) * (version >= 3);
}

uint32_t readU32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int16_t readI16(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }

uint32_t fnv1a(const uint8_t *data, size_t size) {
    uint32_t value = 2166136261u;
    for (size_t i = 0; i < size; i++) value = (value ^ data[i]) * 16777619u;
    return value;
}

// Header, B from version 2, K and the king table in version 3, K sets of feature weights, the
// biases, B output layers of 2H weights and a bias, checksum.
size_t fileSize(uint32_t version, uint32_t hidden, uint32_t buckets, uint32_t kingBuckets) {
    return bodyOffset(version) + 2 * ((size_t)NNUE_INPUTS * kingBuckets + 1) * (size_t)hidden
        + (size_t)buckets * (4 * (size_t)hidden + 4) + 4;
}

// The weights of the network in use, in one block; its row pointers point into it.
int16_t *NetworkBlock = nullptr;

} // namespace

const char *loadNetwork(const uint8_t *data, size_t size) {
    if (size < HeaderSize + 8) return "shorter than the header";
    const uint32_t version = readU32(data + 4);
    if (memcmp(data, "CVNN", 4) || version < 1 || version > 3)
        return "not a Corvane network of version 1, 2 or 3";
    const uint32_t inputs = readU32(data + 8), hidden = readU32(data + 12);
    const uint32_t qa = readU32(data + 16), qb = readU32(data + 20), scale = readU32(data + 24);
    if (inputs != NNUE_INPUTS || readU32(data + 28) != SquaredClippedReLU || !qa || !qb || !scale
        || qa > 32767 || qb > 32767 || scale > 32767)
        return "header values out of range";
    if (hidden == 0 || hidden > NNUE_MAX_HIDDEN || hidden % NNUE_HIDDEN_STEP)
        return "hidden layer size not a multiple of 16 up to 1024";
    const uint32_t buckets = version == 1 ? 1 : readU32(data + HeaderSize);
    if (buckets == 0 || buckets > NNUE_MAX_BUCKETS) return "output bucket count not from 1 to 16";
    // Before version 3 the one set of weights serves every king square, never turned.
    uint8_t kingTable[SQUARE_NB] = {};
    uint32_t kingBuckets = 1;
    if (version == 3) {
        if (size < bodyOffset(version)) return "shorter than the header";
        kingBuckets = readU32(data + HeaderSize + 4);
        if (kingBuckets == 0 || kingBuckets > NNUE_MAX_KING_BUCKETS)
            return "king bucket count not from 1 to 32";
        std::memcpy(kingTable, data + HeaderSize + 8, SQUARE_NB);
        for (uint8_t entry : kingTable)
            if ((entry & ~NNUE_FLIP) >= (int)kingBuckets) return "a king table entry names no king bucket";
    }
    if (size != fileSize(version, hidden, buckets, kingBuckets))
        return "wrong size for its hidden layer and buckets";
    if (fnv1a(data, size - 4) != readU32(data + size - 4)) return "checksum mismatch: the file is damaged";

    const size_t featureValues = ((size_t)NNUE_INPUTS * kingBuckets + 1) * (size_t)hidden,
                 outputValues = 2 * (size_t)hidden * buckets;
    const size_t values = featureValues + outputValues;
    const uint8_t *p = data + bodyOffset(version);
    // The vector code multiplies clamp(acc) by an output weight in 16 bits and sums one head in
    // 32 bits.
    for (uint32_t b = 0; b < buckets; b++) {
        int64_t bound = 0;
        for (size_t i = 0; i < 2 * (size_t)hidden; i++) {
            const int64_t w = readI16(p + 2 * (featureValues + 2 * (size_t)hidden * b + i));
            const int64_t magnitude = w < 0 ? -w : w;
            if (magnitude * qa > 32767) return "an output weight too large for 16-bit products";
            bound += magnitude * qa * qa;
        }
        if (bound >= (int64_t)1 << 31) return "output weights too large for a 32-bit sum";
    }

    int16_t *block = (int16_t *)std::aligned_alloc(64, (values * sizeof(int16_t) + 63) / 64 * 64);
    if (!block) return "not enough memory";
    for (size_t i = 0; i < values; i++) block[i] = readI16(p + 2 * i);

    std::free(NetworkBlock);
    NetworkBlock = block;
    NNUE.hidden = (int)hidden;
    NNUE.qa = (int)qa, NNUE.qb = (int)qb, NNUE.scale = (int)scale;
    NNUE.buckets = (int)buckets;
    NNUE.kingBuckets = (int)kingBuckets;
    std::memcpy(NNUE.kingTable, kingTable, SQUARE_NB);
    NNUE.generation++;
    NNUE.featureWeights = block;
    NNUE.featureBiases = block + NNUE_INPUTS * (size_t)kingBuckets * hidden;
    NNUE.outputWeights = NNUE.featureBiases + hidden;
    for (uint32_t b = 0; b < NNUE_MAX_BUCKETS; b++)
        NNUE.outputBiases[b] = b < buckets ? (int32_t)readU32(p + 2 * values + 4 * b) : 0;
    NNUE.checksum = readU32(data + size - 4);
    return nullptr;
}

namespace {

const char *loadInternal() {
    return loadNetwork(corvaneInternalNetwork, (size_t)(corvaneInternalNetworkEnd - corvaneInternalNetwork));
}

} // namespace

void loadInternalNetwork() {
    const char *error = loadInternal();
    if (error) writeOut("info string the internal network is unusable: %s\n", error);
}

const char *loadNetworkFile(const char *name) {
    if (!strcmp(name, "<internal>")) return loadInternal();
    FILE *file = fopen(name, "rb");
    if (!file) return "cannot be opened";
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    // Read to the end, but not without bound: a network is at most about 50 MB.
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0
           && bytes.size() <= fileSize(3, NNUE_MAX_HIDDEN, NNUE_MAX_BUCKETS, NNUE_MAX_KING_BUCKETS))
        bytes.insert(bytes.end(), chunk, chunk + got);
    const char *error = ferror(file) ? "read error" : loadNetwork(bytes.data(), bytes.size());
    fclose(file);
    return error;
}

bool setEvalFile(const char *name) {
    if (const char *error = loadNetworkFile(name)) {
        writeOut("info string cannot use EvalFile %s: %s; keeping %s\n", name, error, EvalFileName);
        return false;
    }
    snprintf(EvalFileName, sizeof EvalFileName, "%s", name);
    return true;
}
