#pragma once

// The table file format: the parser that sets up a mapped WDL or DTZ file's decoding records,
// and the decoder that reads the value stored at one index straight from the mapping.
//
// Nothing in a file is trusted: every offset, count and size read from it is checked against
// the file's length when it is parsed, and what a probe derives from the data at run time
// (block numbers, symbols, the bit stream) is checked before it is used. A file that does not
// fit is refused like one with a wrong magic number.

#include <cstdint>

namespace tb {

struct TbBaseEntry;

// One per sub-table, one allocation holding the fixed fields, codeBase and symLen.
struct TbDecoder {
    const uint8_t *indexTable;  // 6-byte entries: LE u32 block, LE u16 offset
    const uint8_t *sizeTable;   // LE u16 per block: values in the block minus 1
    const uint8_t *blocks;      // block 0
    const uint8_t *firstSymbol; // LE u16 per code length, from minCodeLength on
    const uint8_t *symbolTree;  // 3 bytes per symbol
    const uint8_t *dataEnd;     // end of the mapping: the bit stream never reads past it
    uint64_t *codeBase;         // per code length, left-aligned in 64 bits
    uint8_t *symLen;            // per symbol: values it expands to, minus 1
    uint64_t indexEntries;
    uint32_t blockCount;  // real blocks
    uint32_t sizeEntries; // entries of sizeTable (the real blocks and the extra ones)
    uint32_t symbolCount;
    uint8_t blockSizeLog2;
    uint8_t indexSpanLog2;
    uint8_t minCodeLength;
    uint8_t maxCodeLength;
    uint8_t single;         // single-value sub-table
    uint8_t singleValue[3]; // its value, in the form of a symbol record
};

// Numbers in the files are little-endian (the bit stream aside).
inline uint32_t read_le16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }

// The 3-byte symbol record of the value at idx, or null when the data turns out to be damaged.
const uint8_t *decompress_pairs(const TbDecoder *d, uint64_t idx);

// Fills the entry's encodings, decoders and DTZ maps for file kind WDL or DTZ from a mapped
// file whose magic number has been checked. False (nothing left allocated) when the file does
// not fit the entry's material or its own length.
bool parse_table_header(TbBaseEntry *entry, int kind, const uint8_t *data, uint64_t fileSize);

// Frees the decoders of one file kind of an entry.
void free_decoders(TbBaseEntry *entry, int kind);

} // namespace tb
