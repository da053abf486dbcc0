// Reading network files (.cvnn, common/netformat.h), the EvalFile option and the network built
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
// C linkage keeps these names unmangled, so they match the assembler labels above. The End label
// sits one past the last byte and is used only for its address.
extern "C" const uint8_t corvaneInternalNetwork[];
extern "C" const uint8_t corvaneInternalNetworkEnd[];

// Names the last network setEvalFile accepted; a failed attempt leaves it alone.
char EvalFileName[4096] = "<internal>";

using namespace netformat;

namespace {

// The weights of the network in use, in one block; its row pointers point into it.
int16_t *NetworkBlock = nullptr;

} // namespace

// Every check works on the bytes and on locals, and NNUE is first written after the last possible
// failure, so an early return leaves the old network usable.
const char *loadNetwork(const uint8_t *data, size_t size) {
    if (size < HEADER_SIZE) return "shorter than the header";
    // One head and one king bucket are the defaults; only versions that store these counts
    // overwrite them below.
    Shape shape = {readU32(data + VERSION_AT), readU32(data + HIDDEN_AT), 1, 1};
    if (memcmp(data + MAGIC_AT, MAGIC, sizeof MAGIC) || shape.version < VERSION_ONE_HEAD
        || shape.version > VERSION_LATEST)
        return "not a Corvane network of version 1, 2 or 3";
    // The body offset depends on the version, so this second size check must come after the
    // version test and before the version-specific fields are read.
    if (size < bodyOffset(shape.version) + CHECKSUM_SIZE) return "shorter than the header";
    const uint32_t qa = readU32(data + QA_AT), qb = readU32(data + QB_AT), scale = readU32(data + SCALE_AT);
    if (readU32(data + INPUTS_AT) != INPUTS || readU32(data + ACTIVATION_AT) != ACTIVATION_SCRELU || !qa
        || !qb || !scale || qa > MAX_QUANTISATION || qb > MAX_QUANTISATION || scale > MAX_QUANTISATION)
        return "header values out of range";
    if (shape.version >= VERSION_HEADS) shape.buckets = readU32(data + BUCKETS_AT);
    if (shape.version >= VERSION_KING_BUCKETS) shape.kingBuckets = readU32(data + KING_BUCKETS_AT);
    if (const char *problem = shapeProblem(shape)) return problem;
    // Before version 3 the one set of weights serves every king square, never turned.
    uint8_t kingTable[SQUARE_NB] = {};
    if (shape.version >= VERSION_KING_BUCKETS) {
        std::memcpy(kingTable, data + KING_TABLE_AT, SQUARE_NB);
        // The flip bit is masked off before the comparison: with 4 king buckets, 3 | KING_FLIP
        // passes and 4 is refused.
        for (uint8_t entry : kingTable)
            if ((entry & ~KING_FLIP) >= (int)shape.kingBuckets)
                return "a king table entry names no king bucket";
    }
    const Sections at = sectionsOf(shape);
    // An exact match, so trailing bytes are refused too and the section offsets used below stay
    // inside the data.
    if (size != at.size) return "wrong size for its hidden layer and buckets";
    if (fnv1a(data, at.checksum) != readU32(data + at.checksum))
        return "checksum mismatch: the file is damaged";

    const size_t hidden = shape.hidden, buckets = shape.buckets;
    // Head b starts 2 * hidden * b weights into its section, two bytes each: with hidden 256, head
    // 1 begins 1024 bytes in. Magnitudes are 64-bit because that of -32768 does not fit 16 bits.
    for (size_t b = 0; b < buckets; b++) {
        int64_t magnitudes = 0;
        for (size_t i = 0; i < 2 * hidden; i++) {
            const int64_t w = readI16(data + at.outputWeights + 2 * (2 * hidden * b + i));
            const int64_t magnitude = w < 0 ? -w : w;
            if (magnitude * qa > PRODUCT_LIMIT) return "an output weight too large for 16-bit products";
            magnitudes += magnitude;
        }
        if (!headSumFits(magnitudes, qa)) return "output weights too large for a 32-bit sum";
    }

    // Feature weights, biases and output weights lie one after the other, as in the block.
    const size_t values = (at.outputBiases - at.featureWeights) / sizeof(int16_t);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 values take 200 bytes
    // and are rounded up to 256.
    int16_t *block = (int16_t *)std::aligned_alloc(64, (values * sizeof(int16_t) + 63) / 64 * 64);
    if (!block) return "not enough memory";
    for (size_t i = 0; i < values; i++) block[i] = readI16(data + at.featureWeights + 2 * i);

    // The old block goes only once the new one is filled. From here until the pointers below are
    // set, NNUE points into freed memory, so no search may be reading it.
    std::free(NetworkBlock);
    NetworkBlock = block;
    NNUE.hidden = (int)hidden;
    NNUE.qa = (int)qa, NNUE.qb = (int)qb, NNUE.scale = (int)scale;
    NNUE.buckets = (int)buckets;
    NNUE.kingBuckets = (int)shape.kingBuckets;
    std::memcpy(NNUE.kingTable, kingTable, SQUARE_NB);
    NNUE.generation++;
    NNUE.featureWeights = block;
    // Section offsets are in bytes, hence the division to step in 16-bit elements.
    NNUE.featureBiases = block + (at.featureBiases - at.featureWeights) / sizeof(int16_t);
    NNUE.outputWeights = block + (at.outputWeights - at.featureWeights) / sizeof(int16_t);
    // Heads beyond this network's count are zeroed, so no bias of an earlier network lingers.
    for (size_t b = 0; b < MAX_BUCKETS; b++)
        NNUE.outputBiases[b] = b < buckets ? (int32_t)readU32(data + at.outputBiases + 4 * b) : 0;
    NNUE.checksum = readU32(data + at.checksum);
    return nullptr;
}

namespace {

const char *loadInternal() {
    return loadNetwork(corvaneInternalNetwork, (size_t)(corvaneInternalNetworkEnd - corvaneInternalNetwork));
}

} // namespace

// A failure is only reported; at start-up NNUE.hidden then stays 0.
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
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= LARGEST_FILE)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // A read error is reported before the partial bytes are parsed. An empty file reaches
    // loadNetwork with size 0 and fails its first check.
    const char *error = ferror(file) ? "read error" : loadNetwork(bytes.data(), bytes.size());
    fclose(file);
    return error;
}

bool setEvalFile(const char *name) {
    if (const char *error = loadNetworkFile(name)) {
        // EvalFileName still holds the previous name here, which is the network being kept.
        writeOut("info string cannot use EvalFile %s: %s; keeping %s\n", name, error, EvalFileName);
        return false;
    }
    snprintf(EvalFileName, sizeof EvalFileName, "%s", name);
    return true;
}
