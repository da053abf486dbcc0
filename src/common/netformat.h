#pragma once

// The two files of the learned evaluation, described once for every program that writes or reads
// them: the network file (.cvnn), which the trainer writes and the engine loads, and the 32-byte
// position record, which datagen writes and the trainer reads. trainer/README.md documents both
// for readers in other languages; trainer/reference.py reads the network file on its own, so that
// the tests compare two implementations. Standard headers only: the trainer includes it too.
//
// A new network version: its number below, its header fields after the last ones (bodyOffset
// says from which version on), its sections in Sections, its limits in shapeProblem; then the
// engine's loader (eval/nnue_file.cpp), the trainer's writer (trainer/network.h), the reference
// reader (trainer/reference.py) and the file's table in trainer/README.md.

#include <cstddef>
#include <cstdint>

namespace netformat {

// Every number in both files is little-endian.
inline uint32_t readU32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t readU64(const uint8_t *p) { return (uint64_t)readU32(p) | (uint64_t)readU32(p + 4) << 32; }
inline int16_t readI16(const uint8_t *p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }
inline void writeLE(uint8_t *p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(value >> (8 * i));
}

// FNV-1a, 32 bits: the network file's checksum.
constexpr uint32_t fnv1a(const uint8_t *data, size_t size) {
    uint32_t value = 2166136261u;
    for (size_t i = 0; i < size; i++) value = (value ^ data[i]) * 16777619u;
    return value;
}

// ---- The network file

// Each version is the one before with more fields: 2 adds B output heads, chosen by the number
// of pieces; 3 adds K king buckets (sets of feature weights) and the king table.
enum : uint32_t { VERSION_ONE_HEAD = 1, VERSION_HEADS = 2, VERSION_KING_BUCKETS = 3, VERSION_LATEST = 3 };

constexpr char MAGIC[4] = {'C', 'V', 'N', 'N'};
constexpr uint32_t ACTIVATION_SCRELU = 1; // squared clipped ReLU, the only activation

// Byte offsets of the header's fields (u32 each but the magic), then of those that later
// versions add after it.
enum : size_t {
    MAGIC_AT = 0,
    VERSION_AT = 4,
    INPUTS_AT = 8,
    HIDDEN_AT = 12,
    QA_AT = 16,    // accumulator scale
    QB_AT = 20,    // output weight scale
    SCALE_AT = 24, // centipawns per unit of output
    ACTIVATION_AT = 28,
    HEADER_SIZE = 32,
    BUCKETS_AT = 32,      // from version 2: B
    KING_BUCKETS_AT = 36, // from version 3: K
    KING_TABLE_AT = 40,   // from version 3: u8 [64]
    KING_TABLE_SIZE = 64,
    CHECKSUM_SIZE = 4,
};

// Where the weights begin: after the last header field the version has.
constexpr size_t bodyOffset(uint32_t version) {
    return version >= VERSION_KING_BUCKETS ? KING_TABLE_AT + KING_TABLE_SIZE
        : version >= VERSION_HEADS         ? BUCKETS_AT + 4
                                           : HEADER_SIZE;
}

// Piece types in both files: pawn 0, knight 1, bishop 2, rook 3, queen 4, king 5.
constexpr int PIECE_TYPES = 6, TYPE_KING = 5;

constexpr int TYPE_INPUTS = 64, OTHER_SIDE = PIECE_TYPES * TYPE_INPUTS;
constexpr int INPUTS = 2 * OTHER_SIDE; // per king bucket: own pieces, then the other side's

// The shapes the engine runs: its vector code steps through the hidden layer 16 neurons at a time
// and keeps accumulators of at most 1024.
constexpr int MAX_HIDDEN = 1024, HIDDEN_STEP = 16, MAX_BUCKETS = 16, MAX_KING_BUCKETS = 32;
// QA, QB and SCALE each fit in int16.
constexpr uint32_t MAX_QUANTISATION = 32767;
// The vector code multiplies a clipped accumulator value (at most QA) by an output weight in 16
// bits, and sums one head's 2H products of c * c * w in 32 bits.
constexpr int64_t PRODUCT_LIMIT = 32767, HEAD_SUM_LIMIT = (int64_t)1 << 31;
constexpr bool headSumFits(int64_t weightMagnitudes, int64_t qa) {
    return weightMagnitudes * qa * qa < HEAD_SUM_LIMIT;
}

// A network's dimensions, as the header gives them.
struct Shape {
    uint32_t version;
    uint32_t hidden;      // H, per accumulator
    uint32_t buckets;     // B output heads; 1 before version 2
    uint32_t kingBuckets; // K sets of feature weights; 1 before version 3
};

// nullptr when the engine runs a network of this shape, otherwise why not.
constexpr const char *shapeProblem(const Shape &shape) {
    if (shape.hidden == 0 || shape.hidden > (uint32_t)MAX_HIDDEN || shape.hidden % HIDDEN_STEP)
        return "hidden layer size not a multiple of 16 up to 1024";
    if (shape.buckets == 0 || shape.buckets > (uint32_t)MAX_BUCKETS)
        return "output bucket count not from 1 to 16";
    if (shape.kingBuckets == 0 || shape.kingBuckets > (uint32_t)MAX_KING_BUCKETS)
        return "king bucket count not from 1 to 32";
    return nullptr;
}

// Byte offsets of the body's parts.
struct Sections {
    size_t featureWeights; // i16 [K][INPUTS][H], times QA
    size_t featureBiases;  // i16 [H], times QA
    size_t outputWeights;  // i16 [B][2H], times QB: per head the side to move's H, then the other's
    size_t outputBiases;   // i32 [B], times QA * QB
    size_t checksum;       // u32: fnv1a of every byte before it
    size_t size;           // of the whole file
};

constexpr Sections sectionsOf(const Shape &shape) {
    Sections at{};
    at.featureWeights = bodyOffset(shape.version);
    at.featureBiases = at.featureWeights + 2 * (size_t)INPUTS * shape.kingBuckets * shape.hidden;
    at.outputWeights = at.featureBiases + 2 * (size_t)shape.hidden;
    at.outputBiases = at.outputWeights + 4 * (size_t)shape.buckets * shape.hidden;
    at.checksum = at.outputBiases + 4 * (size_t)shape.buckets;
    at.size = at.checksum + CHECKSUM_SIZE;
    return at;
}

constexpr size_t LARGEST_FILE =
    sectionsOf({VERSION_LATEST, (uint32_t)MAX_HIDDEN, (uint32_t)MAX_BUCKETS, (uint32_t)MAX_KING_BUCKETS})
        .size;

// The output head of a position with this many pieces: (pieces - 2) * B / 32, in range.
constexpr int outputBucket(int pieces, int buckets) {
    const int bucket = (pieces - 2) * buckets / 32;
    return bucket < 0 ? 0 : bucket < buckets ? bucket : buckets - 1;
}

// The king table: by a view's own king square as that view sees it (viewSquare), the set of
// weights, | KING_FLIP when the view turns the board left to right. All 0 before version 3.
constexpr uint8_t KING_FLIP = 0x80;

// Colour 0 is White; Black's view turns the ranks over.
constexpr int viewSquare(int view, int square) { return square ^ (view == 0 ? 0 : 56); }

// The first-layer input of a piece of type (pawn 0 .. king 5) and colour on square, seen from
// view, whose king has the table entry entry.
constexpr int featureIndex(int view, int type, int colour, int square, int entry) {
    return (entry & ~KING_FLIP) * INPUTS + (colour != view) * OTHER_SIDE + type * TYPE_INPUTS
        + (viewSquare(view, square) ^ (entry & KING_FLIP ? 7 : 0));
}

// The trainer's king layouts, by the names --king-buckets takes. none: one set of weights, never
// turned (files of version 1 and 2). mirror: one set; a view whose king is on files a-d turns the
// board, so that its king is always on e-h. m4 and m8: turned as in mirror, then K sets by the
// king's square on e-h (trainer/README.md).
enum KingLayout { KING_NONE, KING_MIRROR, KING_M4, KING_M8, KING_LAYOUTS };
constexpr const char *KingLayoutNames[KING_LAYOUTS] = {"none", "mirror", "m4", "m8"};

struct KingTable {
    int buckets;
    uint8_t entries[KING_TABLE_SIZE];
};

constexpr KingTable kingTable(int layout) {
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

// ---- The position record: 32 bytes, no file header, so files join with cat.

enum : size_t {
    RECORD_SIZE = 32,
    RECORD_OCCUPANCY = 0, // u64: bit i for square i (a1 = 0, h8 = 63)
    // 16 bytes of 4-bit piece codes, one per occupied square in ascending order, the first in the
    // low half of the first byte; unused halves 0
    RECORD_PIECES = 8,
    RECORD_SCORE = 24,      // i16: the search score in centipawns, White's view
    RECORD_RESULT = 26,     // u8: the game's result, White's view
    RECORD_FLAGS = 27,      // u8: RECORD_BLACK_TO_MOVE, then the castling rights K, Q, k, q
    RECORD_FULLMOVE = 28,   // u16
    RECORD_HALFMOVE = 30,   // u8, at most 255
    RECORD_EN_PASSANT = 31, // u8: the square, RECORD_NO_EN_PASSANT when none
};
enum : int {
    RECORD_MAX_PIECES = 32,
    RECORD_BLACK_PIECE = 8, // piece code = type (pawn 0 .. king 5) + this for Black
    RECORD_BLACK_TO_MOVE = 1,
    RECORD_CASTLING_SHIFT = 1, // four bits: White king side, White queen side, Black's two
    RECORD_CASTLING_MASK = 15,
    RECORD_FLAGS_USED = 0x1F,
    RECORD_NO_EN_PASSANT = 255,
    RESULT_BLACK_WINS = 0,
    RESULT_DRAW = 1,
    RESULT_WHITE_WINS = 2,
};

// A record's position, score and result, decoded.
struct Record {
    int count; // pieces, in ascending square order below
    uint8_t squares[RECORD_MAX_PIECES], types[RECORD_MAX_PIECES], colours[RECORD_MAX_PIECES];
    int score;      // White's view, centipawns
    int result;     // White's view: 0, 1, 2
    int sideToMove; // 0 White, 1 Black
    int castling;   // the four castling rights, 0 when none is left
};

// False for bytes no writer makes: a piece code of no type, more than 32 pieces, a side without
// its one king, a used bit of the unused nibbles or flags, a result or en-passant square out of
// range. Random bytes all but never pass.
inline bool decodeRecord(const uint8_t *bytes, Record *record) {
    uint64_t occupancy = readU64(bytes + RECORD_OCCUPANCY);
    record->score = readI16(bytes + RECORD_SCORE);
    record->result = bytes[RECORD_RESULT];
    const int flags = bytes[RECORD_FLAGS], enPassant = bytes[RECORD_EN_PASSANT];
    record->sideToMove = flags & RECORD_BLACK_TO_MOVE;
    record->castling = flags >> RECORD_CASTLING_SHIFT & RECORD_CASTLING_MASK;
    record->count = 0;
    int kings[2] = {0, 0};
    while (occupancy) {
        if (record->count == RECORD_MAX_PIECES) return false;
        const int square = __builtin_ctzll(occupancy), k = record->count;
        occupancy &= occupancy - 1;
        const int code = bytes[RECORD_PIECES + k / 2] >> (4 * (k & 1)) & 15;
        const int type = code & (RECORD_BLACK_PIECE - 1), colour = code / RECORD_BLACK_PIECE;
        if (type >= PIECE_TYPES) return false;
        kings[colour] += type == TYPE_KING;
        record->squares[k] = (uint8_t)square;
        record->types[k] = (uint8_t)type;
        record->colours[k] = (uint8_t)colour;
        record->count++;
    }
    uint8_t unused = record->count & 1 ? bytes[RECORD_PIECES + record->count / 2] >> 4 : 0;
    for (int at = RECORD_PIECES + (record->count + 1) / 2; at < (int)RECORD_SCORE; at++) unused |= bytes[at];
    return !unused && kings[0] == 1 && kings[1] == 1 && record->result <= RESULT_WHITE_WINS
        && !(flags & ~RECORD_FLAGS_USED) && (enPassant < 64 || enPassant == RECORD_NO_EN_PASSANT);
}

// A file, or a stretch of one, with more unreadable records than this share is not one of
// datagen records: another file, or records read from a byte that is not a record's first.
// Fewer are a few damaged records among good ones, which a reader skips.
constexpr double MAX_UNREADABLE_SHARE = 0.01;
constexpr bool readsAsRecords(uint64_t unreadable, uint64_t records) {
    return (double)unreadable <= MAX_UNREADABLE_SHARE * (double)records;
}

} // namespace netformat
