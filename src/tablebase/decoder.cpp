// Parsing of a mapped table file and the pair decoder.

#include "tablebase/decoder.h"

#include <cstdlib>

#include "tablebase/registry.h"

namespace tb {

namespace {

inline uint32_t read_le32(const uint8_t *p) { return read_le16(p) | (read_le16(p + 2) << 16); }
inline uint32_t read_be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline uint64_t read_be64(const uint8_t *p) { return ((uint64_t)read_be32(p) << 32) | read_be32(p + 4); }

inline unsigned sym_left(const uint8_t *w) { return w[0] | ((unsigned)(w[1] & 15) << 8); }
inline unsigned sym_right(const uint8_t *w) { return ((unsigned)w[2] << 4) | (w[1] >> 4); }

// True when n more bytes fit after pos in a file of `size` bytes.
inline bool fits(uint64_t pos, uint64_t n, uint64_t size) { return pos <= size && n <= size - pos; }

// Limits that real tables stay well within; beyond them a header is taken as damaged (they also
// keep the shifts and the block walk of the decoder defined and short).
enum { MAX_CODE_LENGTH = 32, MAX_SPAN_LOG2 = 24, MAX_BLOCK_LOG2 = 24, MAX_SYMBOLS = 4096 };

// symLen of every symbol, walking each tree bottom-up without recursion; false when a symbol
// refers outside the table, into a cycle, or expands to more values than symLen can hold.
bool calc_symLen(TbDecoder *d, uint8_t *done) {
    // done: 0 not seen, 1 on the current path, 2 finished.
    uint16_t stack[MAX_SYMBOLS];
    for (uint32_t root = 0; root < d->symbolCount; root++) {
        if (done[root] == 2) continue;
        int top = 0;
        stack[top++] = (uint16_t)root;
        done[root] = 1;
        while (top > 0) {
            unsigned s = stack[top - 1];
            const uint8_t *w = d->symbolTree + 3 * s;
            unsigned left = sym_left(w), right = sym_right(w);
            if (right == 0xFFF) {
                d->symLen[s] = 0;
            } else {
                if (left >= d->symbolCount || right >= d->symbolCount) return false;
                if (done[left] == 1 || done[right] == 1) return false; // a cycle
                if (done[left] == 0 || done[right] == 0) {
                    unsigned next = done[left] == 0 ? left : right;
                    done[next] = 1;
                    stack[top++] = (uint16_t)next; // at most one entry per symbol is on the path
                    continue;
                }
                unsigned len = d->symLen[left] + d->symLen[right] + 1u;
                if (len > 255) return false;
                d->symLen[s] = (uint8_t)len;
            }
            done[s] = 2;
            top--;
        }
    }
    return true;
}

// Sets up the decoder whose header starts at data[*pos] for a sub-table of `size` indexes and
// advances *pos past it. sizes receives the byte lengths of its index table, size table and
// blocks, flags the header's flags byte. Null when the header is damaged (or out of memory).
TbDecoder *setup_pairs(const uint8_t *data, uint64_t fileSize, uint64_t *pos, uint64_t size,
                       uint64_t sizes[3], uint8_t *flags, int kind) {
    uint64_t p = *pos;
    if (!fits(p, 2, fileSize)) return nullptr;
    *flags = data[p];

    if (data[p] & 0x80) {
        TbDecoder *d = (TbDecoder *)calloc(1, sizeof(TbDecoder));
        if (!d) return nullptr;
        d->single = 1;
        d->singleValue[0] = kind == TB_WDL ? data[p + 1] : 0;
        sizes[0] = sizes[1] = sizes[2] = 0;
        *pos = p + 2;
        return d;
    }

    if (!fits(p, 12, fileSize)) return nullptr;
    unsigned blockSizeLog2 = data[p + 1], spanLog2 = data[p + 2], extra = data[p + 3];
    uint32_t blockCount = read_le32(data + p + 4);
    unsigned maxLen = data[p + 8], minLen = data[p + 9];
    if (minLen < 1 || minLen > maxLen || maxLen > MAX_CODE_LENGTH) return nullptr;
    if (spanLog2 < 1 || spanLog2 > MAX_SPAN_LOG2 || blockSizeLog2 < 3 || blockSizeLog2 > MAX_BLOCK_LOG2)
        return nullptr;
    if (blockCount == 0 || blockCount > 0xFFFFFF00u || size == 0) return nullptr;

    unsigned h = maxLen - minLen + 1;
    uint64_t symbolsAt = p + 12 + 2 * (uint64_t)h;
    if (!fits(p, 12 + 2 * (uint64_t)h, fileSize)) return nullptr;
    uint32_t symbolCount = read_le16(data + symbolsAt - 2);
    if (symbolCount == 0 || symbolCount > MAX_SYMBOLS) return nullptr;
    uint64_t treeBytes = 3 * (uint64_t)symbolCount + (symbolCount & 1);
    if (!fits(symbolsAt, treeBytes, fileSize)) return nullptr;

    TbDecoder *d = (TbDecoder *)malloc(sizeof(TbDecoder) + h * sizeof(uint64_t) + symbolCount);
    if (!d) return nullptr;
    *d = TbDecoder{};
    d->codeBase = (uint64_t *)(d + 1);
    d->symLen = (uint8_t *)(d->codeBase + h);
    d->blockSizeLog2 = (uint8_t)blockSizeLog2;
    d->indexSpanLog2 = (uint8_t)spanLog2;
    d->minCodeLength = (uint8_t)minLen;
    d->maxCodeLength = (uint8_t)maxLen;
    d->blockCount = blockCount;
    d->sizeEntries = blockCount + extra;
    d->symbolCount = symbolCount;
    d->firstSymbol = data + p + 10;
    d->symbolTree = data + symbolsAt;
    d->dataEnd = data + fileSize;
    d->indexEntries = (size + (1ull << spanLog2) - 1) >> spanLog2;

    sizes[0] = 6 * d->indexEntries;
    sizes[1] = 2 * (uint64_t)d->sizeEntries;
    sizes[2] = (uint64_t)blockCount << blockSizeLog2;

    uint8_t done[MAX_SYMBOLS] = {};
    if (!calc_symLen(d, done)) {
        free(d);
        return nullptr;
    }

    d->codeBase[h - 1] = 0;
    for (int i = (int)h - 2; i >= 0; i--)
        d->codeBase[i] =
            (d->codeBase[i + 1] + read_le16(d->firstSymbol + 2 * i) - read_le16(d->firstSymbol + 2 * (i + 1)))
            / 2;
    for (unsigned i = 0; i < h; i++) d->codeBase[i] <<= 64 - (minLen + i);

    *pos = symbolsAt + treeBytes;
    return d;
}

} // namespace

const uint8_t *decompress_pairs(const TbDecoder *d, uint64_t idx) {
    if (d->single) return d->singleValue;

    uint64_t mainIdx = idx >> d->indexSpanLog2;
    if (mainIdx >= d->indexEntries) return nullptr;
    int64_t litIdx = (int64_t)(idx & ((1ull << d->indexSpanLog2) - 1)) - (1ll << (d->indexSpanLog2 - 1));
    const uint8_t *entry = d->indexTable + 6 * mainIdx;
    uint32_t block = read_le32(entry);
    litIdx += read_le16(entry + 4);
    // The walk may start on one of the size table's extra entries; it must end on a real block.
    if (block >= d->sizeEntries) return nullptr;

    if (litIdx < 0) {
        do {
            if (block == 0) return nullptr;
            block--;
            litIdx += read_le16(d->sizeTable + 2 * block) + 1;
        } while (litIdx < 0);
    } else {
        while (litIdx > (int64_t)read_le16(d->sizeTable + 2 * block)) {
            litIdx -= read_le16(d->sizeTable + 2 * block) + 1;
            if (++block >= d->sizeEntries) return nullptr;
        }
    }
    if (block >= d->blockCount) return nullptr;

    const uint8_t *ptr = d->blocks + ((uint64_t)block << d->blockSizeLog2);
    const uint8_t *end = d->dataEnd;
    uint64_t code = read_be64(ptr);
    ptr += 8;
    int bitCount = 0;
    unsigned minLen = d->minCodeLength;
    unsigned sym;

    for (;;) {
        unsigned l = minLen;
        while (code < d->codeBase[l - minLen]) l++;
        sym = read_le16(d->firstSymbol + 2 * (l - minLen))
            + (unsigned)((code - d->codeBase[l - minLen]) >> (64 - l));
        if (sym >= d->symbolCount) return nullptr;
        if (litIdx < (int64_t)d->symLen[sym] + 1) break;
        litIdx -= (int64_t)d->symLen[sym] + 1;
        code <<= l;
        bitCount += (int)l;
        if (bitCount >= 32) {
            bitCount -= 32;
            if (end - ptr < 4) return nullptr;
            code |= (uint64_t)read_be32(ptr) << bitCount;
            ptr += 4;
        }
    }

    // Every inner symbol was checked at set-up: both halves exist and are shorter.
    while (d->symLen[sym] != 0) {
        const uint8_t *w = d->symbolTree + 3 * sym;
        unsigned left = sym_left(w);
        if (litIdx < (int64_t)d->symLen[left] + 1)
            sym = left;
        else {
            litIdx -= (int64_t)d->symLen[left] + 1;
            sym = sym_right(w);
        }
    }
    return d->symbolTree + 3 * sym;
}

void free_decoders(TbBaseEntry *entry, int kind) {
    TbEncoding *ei = first_ei(entry, kind);
    int count = num_tables(entry) * (kind == TB_WDL ? 2 : 1);
    for (int i = 0; i < count; i++) {
        free(ei[i].decoder);
        ei[i].decoder = nullptr;
    }
}

bool parse_table_header(TbBaseEntry *entry, int kind, const uint8_t *data, uint64_t fileSize) {
    int T = num_tables(entry);
    int n = entry->pieceCount;
    int m = entry->withPawns && entry->pawnCounts[1] > 0;
    int encKind = entry->withPawns ? TB_ENC_FILE : TB_ENC_PIECE;
    TbEncoding *ei = first_ei(entry, kind);
    int records = T * (kind == TB_WDL ? 2 : 1);
    for (int i = 0; i < records; i++) ei[i] = TbEncoding{};

    if (fileSize < 5) return false;
    bool split = kind == TB_WDL && (data[4] & 1);
    int sides = split ? 2 : 1;

    // Encoding descriptions.
    uint64_t p = 5, tableSize[4][2] = {};
    for (int t = 0; t < T; t++) {
        if (!fits(p, (uint64_t)(n + 1 + m), fileSize)) return false;
        for (int side = 0; side < sides; side++) {
            tableSize[t][side] = init_enc_info(&ei[t + side * T], entry, data + p, 4 * side, t, encKind);
            if (tableSize[t][side] == 0) return false;
        }
        p += n + 1 + m;
    }
    // All pawn sub-tables must lead with the same pawns: the probe gathers them once.
    for (int i = 1; entry->withPawns && i < T * sides; i++)
        if (ei[i].pieceCodes[0] != ei[0].pieceCodes[0]) return false;
    p += p & 1;

    // Decoder headers.
    uint64_t sizes[4][2][3] = {};
    for (int t = 0; t < T; t++)
        for (int side = 0; side < sides; side++) {
            uint8_t flags = 0;
            ei[t + side * T].decoder =
                setup_pairs(data, fileSize, &p, tableSize[t][side], sizes[t][side], &flags, kind);
            if (!ei[t + side * T].decoder) {
                free_decoders(entry, kind);
                return false;
            }
            if (kind == TB_DTZ) entry->dtzHeaderFlags[t] = flags;
        }

    // DTZ value maps: per mapped sub-table win, loss, cursed win, blessed loss.
    if (kind == TB_DTZ) {
        entry->dtzValueMaps = data + p;
        uint64_t mapsAt = p;
        for (int t = 0; t < T; t++) {
            uint8_t flags = entry->dtzHeaderFlags[t];
            if (!(flags & 2)) continue;
            bool wide = flags & 16;
            if (wide) p += p & 1;
            for (int i = 0; i < 4; i++) {
                uint64_t width = wide ? 2 : 1;
                if (!fits(p, width, fileSize)) return free_decoders(entry, kind), false;
                uint32_t count = wide ? read_le16(data + p) : data[p];
                entry->dtzMapStart[t][i] = (uint32_t)(wide ? (p - mapsAt) / 2 + 1 : p - mapsAt + 1);
                entry->dtzMapCount[t][i] = count;
                p += width * (1 + (uint64_t)count);
                if (p > fileSize) return free_decoders(entry, kind), false;
            }
        }
        p += p & 1;
    }

    // Index tables, then size tables, then the 64-byte aligned blocks, each in sub-table order.
    for (int part = 0; part < 3; part++)
        for (int t = 0; t < T; t++)
            for (int side = 0; side < sides; side++) {
                TbDecoder *d = ei[t + side * T].decoder;
                if (part == 2) p = (p + 63) & ~63ull;
                if (!fits(p, sizes[t][side][part], fileSize)) return free_decoders(entry, kind), false;
                const uint8_t *at = data + p;
                if (part == 0)
                    d->indexTable = at;
                else if (part == 1)
                    d->sizeTable = at;
                else
                    d->blocks = at;
                p += sizes[t][side][part];
            }
    return true;
}

} // namespace tb
