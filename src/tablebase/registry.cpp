// SyzygyPath discovery, the material registry and lazy loading of table files.

#include "tablebase/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/output.h"
#include "tablebase/decoder.h"
#include "tablebase/mapping.h"
#include "tablebase/position.h"
#include "tablebase/probe.h"

int TB_LARGEST = 0;

namespace tb {

TbHashSlot tbHash[TB_HASH_SIZE];
int numWdl, numDtm, numDtz;

namespace {

const char *const tbSuffix[3] = {".rtbw", ".rtbm", ".rtbz"};
const uint32_t tbMagic[3] = {0x5D23E871, 0x88AC504B, 0xA50C66D7};

enum { TB_PIECE_ENTRIES = 650, TB_PAWN_ENTRIES = 861 };

int TB_MaxCardinality, TB_MaxCardinalityDTM;

char *pathString; // copy of the option value, cut into directories in place
char **paths;
int numPaths;

TbPieceEntry *pieceEntry; // allocated once, reused by every tb_init
TbPawnEntry *pawnEntry;
int tbNumPiece, tbNumPawn;

std::mutex tbMutex; // serialises the loading of files
bool initialized;   // the encoding tables are filled

// Path buffer for one candidate file; longer paths are skipped as absent.
enum { TB_PATH_MAX = 4096 };

// The first directory that holds name + suffix, opened read-only; -1 when none does.
int open_tb(const char *name, const char *suffix) {
    char path[TB_PATH_MAX];
    for (int i = 0; i < numPaths; i++) {
        int len = snprintf(path, sizeof path, "%s%c%s%s", paths[i], TB_DIR_SEPARATOR, name, suffix);
        if (len < 0 || len >= (int)sizeof path) continue;
        int fd = open_file(path);
        if (fd >= 0) return fd;
    }
    return -1;
}

// Whether a complete file of this kind exists; an incomplete one is reported.
bool test_tb(const char *name, int kind) {
    int fd = open_tb(name, tbSuffix[kind]);
    if (fd < 0) return false;
    uint64_t size = 0;
    bool known = file_size(fd, &size);
    close_file(fd);
    if (!known || size % 64 != 16) {
        writeErr("Incomplete tablebase file %s.%s\n", name, tbSuffix[kind] + 1);
        writeOut("info string Incomplete tablebase file %s.%s\n", name, tbSuffix[kind] + 1);
        return false;
    }
    return true;
}

void insert_key(uint64_t key, TbBaseEntry *entry) {
    unsigned idx = (unsigned)(key >> 52);
    while (tbHash[idx].entry.load(std::memory_order_relaxed)) idx = (idx + 1) & (TB_HASH_SIZE - 1);
    tbHash[idx].key = key;
    tbHash[idx].entry.store(entry, std::memory_order_relaxed);
}

// Every registry slot of a table that cannot be used forgets it, the mirrored key's included,
// so the failure is met (and reported) once.
void disable_entry(TbBaseEntry *entry) {
    for (int i = 0; i < TB_HASH_SIZE; i++)
        if (tbHash[i].entry.load(std::memory_order_relaxed) == entry)
            tbHash[i].entry.store(nullptr, std::memory_order_relaxed);
}

void clear_registry() {
    for (int i = 0; i < TB_HASH_SIZE; i++) {
        tbHash[i].key = 0;
        tbHash[i].entry.store(nullptr, std::memory_order_relaxed);
    }
}

// The file name of an entry: the first colour's pieces, "v", the other's, kings first.
void entry_name(const TbBaseEntry *entry, char *name) {
    for (int colour = 0; colour < 2; colour++) {
        if (colour) *name++ = 'v';
        for (int type = 6; type >= 1; type--)
            for (int i = 0; i < entry->tableCounts[colour * 8 + type]; i++)
                *name++ = ostrel_piece_to_char[type];
    }
    *name = '\0';
}

// Maps a file kind and sets up its decoders; false when it cannot be used.
bool map_and_parse(TbBaseEntry *entry, int kind) {
    char name[16];
    entry_name(entry, name);
    int fd = open_tb(name, tbSuffix[kind]);
    if (fd < 0) return false; // vanished since the scan

    uint64_t size = 0;
    bool known = file_size(fd, &size);
    // A file cut short since the scan is refused before it is mapped.
    if (!known || size % 64 != 16) {
        close_file(fd);
        writeErr("Corrupted table.\n");
        return false;
    }
    const uint8_t *data = map_table_file(fd, size, name, tbSuffix[kind]);
    close_file(fd);
    if (!data) return false;

    uint32_t magic = data[0] | (data[1] << 8) | (data[2] << 16) | ((uint32_t)data[3] << 24);
    if (magic != tbMagic[kind] || !parse_table_header(entry, kind, data, size)) {
        writeErr("Corrupted table.\n");
        unmap_table_file(data, size);
        return false;
    }
    entry->mappedData[kind] = data;
    entry->mappedSize[kind] = size;
    return true;
}

// Material signatures: the first colour's extra pieces, the second colour's, in the order the
// tables are looked for. Letters within a colour never go back in the order Q R B N P; with as
// many pieces on both sides the second colour's letters never come before the first colour's.
constexpr int SignatureGroups[11][2] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {2, 2},
                                        {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}};
constexpr char SignatureLetters[5] = {'Q', 'R', 'B', 'N', 'P'};

// Advances a non-decreasing letter sequence to the next one; false after the last.
bool next_letters(int *letters, int count) {
    int i = count - 1;
    while (i >= 0 && letters[i] == 4) i--;
    if (i < 0) return false;
    letters[i]++;
    for (int j = i + 1; j < count; j++) letters[j] = letters[i];
    return true;
}

} // namespace

int visit_signatures(void (*visit)(const char *name, void *context), void *context) {
    int total = 0;
    for (const auto &group : SignatureGroups) {
        int first[5] = {}, second[5] = {};
        int a = group[0], b = group[1];
        do {
            for (int i = 0; i < b; i++) second[i] = 0;
            do {
                if (a == b && std::lexicographical_compare(second, second + b, first, first + a)) continue;
                char name[16], *c = name;
                *c++ = 'K';
                for (int i = 0; i < a; i++) *c++ = SignatureLetters[first[i]];
                *c++ = 'v';
                *c++ = 'K';
                for (int i = 0; i < b; i++) *c++ = SignatureLetters[second[i]];
                *c = '\0';
                visit(name, context);
                total++;
            } while (b > 0 && next_letters(second, b));
        } while (next_letters(first, a));
    }
    return total;
}

TbEncoding *first_ei(TbBaseEntry *entry, int kind) {
    if (entry->withPawns) {
        TbPawnEntry *pe = static_cast<TbPawnEntry *>(entry);
        return kind == TB_WDL ? pe->wdl : pe->dtz;
    }
    TbPieceEntry *pe = static_cast<TbPieceEntry *>(entry);
    return kind == TB_WDL ? pe->wdl : pe->dtz;
}

void count_pieces(const char *name, int *pcs) {
    for (int i = 0; i < 16; i++) pcs[i] = 0;
    int colour = 0;
    for (const char *c = name; *c; c++) {
        if (*c == 'v')
            colour = 8;
        else if (int type = ostrel_char_to_piece_type(*c))
            pcs[colour + type]++;
    }
}

namespace {

// Registers the table of one material signature when its WDL file is present.
void init_tb(const char *name) {
    if (!test_tb(name, TB_WDL)) return;

    int pcs[16];
    count_pieces(name, pcs);
    uint64_t key = ostrel_calc_key_from_pcs(pcs, false);
    uint64_t mirrorKey = ostrel_calc_key_from_pcs(pcs, true);
    bool withPawns = pcs[1] || pcs[9];

    TbBaseEntry *entry;
    if (withPawns) {
        if (tbNumPawn >= TB_PAWN_ENTRIES) return;
        entry = &pawnEntry[tbNumPawn++];
    } else {
        if (tbNumPiece >= TB_PIECE_ENTRIES) return;
        entry = &pieceEntry[tbNumPiece++];
    }
    numWdl++;

    entry->key = key;
    entry->withPawns = withPawns;
    entry->colourSymmetric = key == mirrorKey;
    int count = 0;
    for (int i = 0; i < 16; i++) {
        count += pcs[i];
        entry->tableCounts[i] = (uint8_t)pcs[i];
    }
    entry->pieceCount = (uint8_t)count;
    entry->dtmPresent = test_tb(name, TB_DTM);
    entry->dtzPresent = test_tb(name, TB_DTZ);
    numDtm += entry->dtmPresent;
    numDtz += entry->dtzPresent;

    if (entry->pieceCount > TB_MaxCardinality) TB_MaxCardinality = entry->pieceCount;
    if (entry->dtmPresent && entry->pieceCount > TB_MaxCardinalityDTM)
        TB_MaxCardinalityDTM = entry->pieceCount;

    for (int kind = 0; kind < 3; kind++) {
        entry->loaded[kind].store(false, std::memory_order_relaxed);
        entry->mappedData[kind] = nullptr;
        entry->mappedSize[kind] = 0;
    }
    entry->kingsOnlyEncoding = 0;
    entry->pawnCounts[0] = entry->pawnCounts[1] = 0;
    if (withPawns) {
        // The colour with fewer pawns leads the index (white on a tie); a colour without pawns
        // cannot lead.
        int white = pcs[1], black = pcs[9];
        bool swap = black > 0 && (white == 0 || white > black);
        entry->pawnCounts[0] = (uint8_t)(swap ? black : white);
        entry->pawnCounts[1] = (uint8_t)(swap ? white : black);
    } else {
        int singles = 0;
        for (int i = 0; i < 16; i++) singles += pcs[i] == 1;
        entry->kingsOnlyEncoding = singles == 2;
    }

    insert_key(key, entry);
    if (mirrorKey != key) insert_key(mirrorKey, entry);
}

// Unmaps every ready file kind of an entry and frees its decoders.
void free_tb_entry(TbBaseEntry *entry) {
    for (int kind = 0; kind < 3; kind++) {
        if (!entry->loaded[kind].load(std::memory_order_relaxed)) continue;
        unmap_table_file(entry->mappedData[kind], entry->mappedSize[kind]);
        entry->mappedData[kind] = nullptr;
        entry->mappedSize[kind] = 0;
        if (kind != TB_DTM) free_decoders(entry, kind);
        entry->loaded[kind].store(false, std::memory_order_relaxed);
    }
}

} // namespace

TbHashSlot *lookup_slot(uint64_t key) {
    unsigned idx = (unsigned)(key >> 52);
    while (tbHash[idx].key && tbHash[idx].key != key) idx = (idx + 1) & (TB_HASH_SIZE - 1);
    return tbHash[idx].key ? &tbHash[idx] : nullptr;
}

bool load_table(TbHashSlot *slot, TbBaseEntry *entry, int kind) {
    std::lock_guard<std::mutex> lock(tbMutex);
    if (entry->loaded[kind].load(std::memory_order_acquire)) return true;
    if (slot->entry.load(std::memory_order_relaxed) != entry) return false; // disabled meanwhile
    if (!map_and_parse(entry, kind)) {
        disable_entry(entry);
        return false;
    }
    // Published last: a thread that sees the flag sees the mapping and the decoders.
    entry->loaded[kind].store(true, std::memory_order_release);
    return true;
}

} // namespace tb

// The engine's entry points (tablebase/probe.h).

void tb_free() {
    using namespace tb;
    free(pathString);
    free(paths);
    pathString = nullptr;
    paths = nullptr;
    numPaths = 0;
    for (int i = 0; i < tbNumPiece; i++) free_tb_entry(&pieceEntry[i]);
    for (int i = 0; i < tbNumPawn; i++) free_tb_entry(&pawnEntry[i]);
    tbNumPiece = tbNumPawn = 0;
    numWdl = numDtm = numDtz = 0;
    TB_MaxCardinality = TB_MaxCardinalityDTM = 0;
    TB_LARGEST = 0;
    clear_registry();
}

void tb_init(const char *path) {
    using namespace tb;
    if (!initialized) {
        init_encoding_tables();
        initialized = true;
    }
    TB_LARGEST = 0;
    if (pathString) tb_free();
    if (!path || !*path || !strcmp(path, "<empty>")) return;

    pathString = strdup(path);
    paths = (char **)malloc(sizeof(char *) * (strlen(path) / 2 + 1));
    if (!pathString || !paths) {
        writeErr("Out of memory.\n");
        exit(1);
    }
    // Directories are separated by ';' (and ':' as usual on this system); empty parts are skipped.
    numPaths = 0;
    for (char *c = pathString; *c;) {
        while (*c == ';' || *c == ':') *c++ = '\0';
        if (!*c) break;
        paths[numPaths++] = c;
        while (*c && *c != ';' && *c != ':') c++;
    }

    tbNumPiece = tbNumPawn = 0;
    TB_MaxCardinality = TB_MaxCardinalityDTM = 0;
    numWdl = numDtm = numDtz = 0;
    if (!pieceEntry) pieceEntry = new (std::nothrow) TbPieceEntry[TB_PIECE_ENTRIES]();
    if (!pawnEntry) pawnEntry = new (std::nothrow) TbPawnEntry[TB_PAWN_ENTRIES]();
    if (!pieceEntry || !pawnEntry) {
        writeErr("Out of memory.\n");
        exit(1);
    }
    clear_registry();

    visit_signatures([](const char *name, void *) { init_tb(name); }, nullptr);

    TB_LARGEST = TB_MaxCardinality > TB_MaxCardinalityDTM ? TB_MaxCardinality : TB_MaxCardinalityDTM;
    writeOut("info string Found %d WDL, %d DTM and %d DTZ tablebase files. Largest %d-men\n", numWdl, numDtm,
             numDtz, TB_LARGEST);
}
