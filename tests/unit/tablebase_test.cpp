// Syzygy tablebases: signatures and registry, the encoding tables, the tablebase position and
// generator, the probe vectors and root choice, lazy loading from many threads, and damaged
// copies of real tables (which must be refused or fail a probe, never crash or read outside
// the mapping: the sanitizer build runs these).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "movegen/movegen.h"
#include "support.h"
#include "tablebase/encoding.h"
#include "tablebase/position.h"
#include "tablebase/probe.h"
#include "tablebase/probing.h"
#include "tablebase/registry.h"

namespace {

using namespace tb;

// stat follows symbolic links, so a link to a table folder counts as a folder. A path that cannot
// be examined gives false, which makes the tests skip.
bool isDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string tables3to4() { return sharedDir() + "/syzygy"; }
std::string tables5() { return sharedDir() + "/syzygy5"; }

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in a
// test body; in a helper, the test would carry on. Use it before tb_init, so that a missing folder
// shows as a skip and not as wrong table counts.
#define REQUIRE_TABLES(dir)                                                                                  \
    if (!isDir(dir)) GTEST_SKIP() << "no tables in " << (dir)

// Goes through the engine's own FEN reader, then hands its bitboards to make_position. The engine
// marks "no en-passant square" with a negative number, the tablebase position with 0; square 0 is
// a1, which can never be an en-passant square. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value.
TbPosition positionFromFEN(const char *fen) {
    Board board;
    boardFromFEN(&board, fen, 0);
    TbPosition pos{};
    bool ok = make_position(&pos, board.colours[WHITE], board.colours[BLACK], board.pieces[KING],
                            board.pieces[QUEEN], board.pieces[ROOK], board.pieces[BISHOP],
                            board.pieces[KNIGHT], board.pieces[PAWN], board.halfmoveClock,
                            board.enPassantSquare < 0 ? 0 : board.enPassantSquare, board.sideToMove == WHITE);
    EXPECT_TRUE(ok) << fen;
    return pos;
}

// Squares count from a1 = 0 along the ranks, so 12 gives 'a' + 4 and '1' + 1, "e2". The promotion
// code indexes " qrbn" directly: 1 is the queen, 4 the knight, and 0 means no promotion and adds
// no letter.
std::string moveText(TbMove move) {
    static const char promo[] = " qrbn";
    std::string text;
    for (unsigned s : {ostrel_move_from(move), ostrel_move_to(move)}) {
        text += char('a' + s % 8);
        text += char('1' + s / 8);
    }
    if (ostrel_move_promotes(move)) text += promo[ostrel_move_promotes(move)];
    return text;
}

// The generators return a pointer one past the last move written, which bounds the loop. The
// generated order is kept, because the order test compares whole lists.
std::vector<std::string> movesOf(const TbPosition *pos, bool capturesOnly) {
    TbMove moves[TB_MAX_MOVES];
    TbMove *end = capturesOnly ? ostrel_gen_captures(pos, moves) : ostrel_gen_moves(pos, moves);
    std::vector<std::string> texts;
    for (TbMove *m = moves; m < end; m++) texts.push_back(moveText(*m));
    return texts;
}

std::string uciText(uint16_t move) {
    char text[8];
    moveToString(move, text, 0);
    return text;
}

// Every test leaves tablebases off, as the rest of the program expects.
class Tablebase : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, so the table path and the two globals that
    // tests change cannot leak into the next test of the same process.
    void TearDown() override {
        tb_init("");
        ANALYSISMODE = 0;
        TB_PROBE_DEPTH = 0;
    }
};

// ---------------------------------------------------------------- vectors

struct VectorLine {
    // Holds either of two kinds of line: a position with its expected wdl and dtz, or, when root
    // is set, a position with the acceptable root moves and the moves analysis must bar. The
    // fields of the other kind keep their defaults.
    std::string fen;
    bool root = false;
    int wdl = 0, dtz = 0;
    std::vector<std::string> moves;
    std::set<std::string> ignored;
};

// Fields are separated by '|': "fen | wdl | dtz" or "fen | root | moves | ignored". Blank lines
// and lines starting with '#' are passed over. A file that cannot be opened gives an empty list,
// which checkVectors rejects.
std::vector<VectorLine> readVectors(const std::string &file) {
    std::vector<VectorLine> lines;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(text);
        for (std::string field; std::getline(ss, field, '|');) {
            // A field of blanks only is handled too: the first search finds nothing and returns
            // npos, so everything is erased; the second then returns npos on the empty string, and
            // npos + 1 wraps to 0, a valid position.
            field.erase(0, field.find_first_not_of(' '));
            field.erase(field.find_last_not_of(' ') + 1);
            fields.push_back(field);
        }
        VectorLine line;
        line.fen = fields[0];
        if (fields[1] == "root") {
            line.root = true;
            std::stringstream moves(fields[2]), ignored(fields[3]);
            for (std::string m; moves >> m;) line.moves.push_back(m);
            // A lone "-" stands for an empty set, so a root line with nothing to bar still has its
            // fourth field.
            for (std::string m; ignored >> m;)
                if (m != "-") line.ignored.insert(m);
        } else {
            line.wdl = std::stoi(fields[1]);
            line.dtz = std::stoi(fields[2]);
        }
        lines.push_back(line);
    }
    return lines;
}

// The probe functions and the root choice straight, without the command loop or the search.
void checkVectors(const std::string &file) {
    // An ASSERT in here returns only from this helper; the calling test goes on, which does no
    // harm as the call is its last statement.
    std::vector<VectorLine> lines = readVectors(file);
    ASSERT_FALSE(lines.empty()) << file;
    int values = 0, roots = 0;
    for (const VectorLine &line : lines) {
        Board board;
        boardFromFEN(&board, line.fen.c_str(), 0);
        if (!line.root) {
            TbPosition pos = positionFromFEN(line.fen.c_str());
            int wdlSuccess, dtzSuccess;
            // Each probe has its own success flag, so a failed WDL probe cannot be hidden by a DTZ
            // probe that worked.
            int wdl = probe_wdl(&pos, &wdlSuccess);
            int dtz = probe_dtz(&pos, &dtzSuccess);
            EXPECT_TRUE(wdlSuccess && dtzSuccess) << line.fen;
            EXPECT_EQ(wdl, line.wdl) << line.fen;
            EXPECT_EQ(dtz, line.dtz) << line.fen;
            values++;
            continue;
        }
        uint16_t excluded[MAX_MOVES] = {};
        // ponder starts at 1 so that the later comparison with MOVE_NONE proves that the call
        // wrote it.
        uint16_t best = MOVE_NONE, ponder = 1;
        ANALYSISMODE = 0;
        ASSERT_TRUE(tablebasesProbeDTZ(&board, excluded, &best, &ponder)) << line.fen;
        // Several root moves can be equally good, so the vector lists all acceptable ones and the
        // choice need only be among them.
        EXPECT_NE(std::find(line.moves.begin(), line.moves.end(), uciText(best)), line.moves.end())
            << line.fen << " chose " << uciText(best);
        EXPECT_EQ(ponder, MOVE_NONE);

        // In analysis mode the same call must decline to pick a move: it returns false, leaves
        // best alone and lists in excluded the moves that would spoil the result. Unused entries
        // are MOVE_NONE and are left out of the set, which also makes the order irrelevant.
        ANALYSISMODE = 1;
        best = MOVE_NONE;
        EXPECT_FALSE(tablebasesProbeDTZ(&board, excluded, &best, &ponder)) << line.fen;
        EXPECT_EQ(best, MOVE_NONE);
        std::set<std::string> ignored;
        for (uint16_t move : excluded)
            if (move != MOVE_NONE) ignored.insert(uciText(move));
        EXPECT_EQ(ignored, line.ignored) << line.fen;

        // The verdict that analysis shows: the root's class and every move but those barred.
        unsigned wdl = TB_RESULT_FAILED;
        uint16_t keeping[MAX_MOVES], legal[MAX_MOVES];
        const int kept = tablebasesRootVerdict(&board, &wdl, keeping);
        // Kept and barred moves must add up to all legal moves; together with the loop below,
        // which finds no barred move among the kept ones, this shows that the two lists split the
        // move list.
        EXPECT_EQ(kept + (int)line.ignored.size(), genAllLegalMoves(&board, legal)) << line.fen;
        for (int i = 0; i < kept; i++) EXPECT_EQ(line.ignored.count(uciText(keeping[i])), 0u) << line.fen;
        // The verdict is unsigned and counts from 0, while the probe value runs from -2 to 2,
        // hence the shift: a probe value of 2 must show as 4, a draw as 2.
        EXPECT_EQ(wdl, (unsigned)(tablebasesProbeValues(&board).wdl + 2)) << line.fen;
        roots++;
    }
    // Both kinds of line must have occurred, otherwise a file that lost one of them would pass
    // with half of the checks never run.
    EXPECT_GT(values, 0);
    EXPECT_GT(roots, 0);
}

TEST_F(Tablebase, ThreeAndFourMenVectors) {
    REQUIRE_TABLES(tables3to4());
    tb_init(tables3to4().c_str());
    // 35 is every material of three and four men: 5 with one piece against a bare king, 15 with
    // one against one and 15 with two against none, as in the first three groups of the shapes
    // table below.
    EXPECT_EQ(numWdl, 35);
    EXPECT_EQ(numDtz, 35);
    EXPECT_EQ(TB_LARGEST, 4);
    checkVectors(sharedDir() + "/tb/vectors.txt");
}

TEST_F(Tablebase, FiveMenVectors) {
    REQUIRE_TABLES(tables5());
    // Both folders go into one path, since captures and promotions in a five-men position lead to
    // other tables. The second folder adds 11 WDL but only 4 DTZ files, so a WDL table need not
    // have a DTZ partner.
    tb_init((tables3to4() + ";" + tables5()).c_str());
    EXPECT_EQ(numWdl, 46);
    EXPECT_EQ(numDtz, 39);
    EXPECT_EQ(TB_LARGEST, 5);
    checkVectors(sharedDir() + "/tb/vectors5.txt");
}

// ---------------------------------------------------------------- signatures and registry

TEST(TablebaseSignatures, AllInOrder) {
    std::vector<std::string> names;
    // The visitor takes a plain function pointer and an opaque argument, so the lambda must
    // capture nothing and gets the vector through out. The returned total is checked against the
    // number of calls.
    int total = visit_signatures(
        [](const char *name, void *out) { static_cast<std::vector<std::string> *>(out)->push_back(name); },
        &names);
    ASSERT_EQ(total, 1511);
    ASSERT_EQ(names.size(), 1511u);

    const char *first[] = {"KQvK", "KRvK", "KBvK", "KNvK", "KPvK", "KQvKQ", "KQvKR"};
    for (int i = 0; i < 7; i++) EXPECT_EQ(names[i], first[i]);
    EXPECT_EQ(names.back(), "KPPPvKPP");

    // Group sizes in order, by the shape of the name (pieces before and after the v).
    const int shapes[11][3] = {{1, 0, 5},   {1, 1, 15}, {2, 0, 15},  {2, 1, 75},  {3, 0, 35}, {2, 2, 120},
                               {3, 1, 175}, {4, 0, 70}, {5, 0, 126}, {4, 1, 350}, {3, 2, 525}};
    size_t at = 0;
    for (const auto &shape : shapes)
        for (int i = 0; i < shape[2]; i++, at++) {
            // The index of the v equals the number of letters before it, king included. For
            // "KQQvKR" it is 3 and the length 6, so 3 - 1 = 2 pieces stand before and 6 - 3 - 2 =
            // 1 after.
            size_t v = names[at].find('v');
            ASSERT_EQ((int)v - 1, shape[0]) << names[at];
            ASSERT_EQ((int)(names[at].size() - v - 2), shape[1]) << names[at];
        }

    int pawnless = 0, symmetric = 0;
    std::set<uint64_t> keys;
    const std::string order = "QRBNP";
    for (const std::string &name : names) {
        // count_pieces fills 16 counters indexed by colour * 8 + type, with pawn 1 up to king 6;
        // so pcs[1] holds White's pawns and pcs[9] Black's.
        int pcs[16];
        count_pieces(name.c_str(), pcs);
        pawnless += !pcs[1] && !pcs[9];
        uint64_t key = ostrel_calc_key_from_pcs(pcs, false), mirror = ostrel_calc_key_from_pcs(pcs, true);
        symmetric += key == mirror;
        EXPECT_TRUE(keys.insert(key).second) << "material named twice: " << name;
        // When both sides have the same material the mirrored key is the key itself, already in
        // the set, and a second insert would wrongly report a duplicate.
        if (key != mirror) {
            EXPECT_TRUE(keys.insert(mirror).second) << "colours swapped: " << name;
        }
        // Letters never go back in the order Q R B N P within one colour.
        size_t v = name.find('v');
        for (std::string side : {name.substr(1, v - 1), name.substr(v + 2)})
            for (size_t i = 1; i < side.size(); i++)
                EXPECT_LE(order.find(side[i - 1]), order.find(side[i])) << name;
    }
    EXPECT_EQ(pawnless, 650);
    EXPECT_EQ(1511 - pawnless, 861);
    // The 20 symmetric names are 5 of the one-against-one group and 15 of the two-against-two
    // group; no other group can have equal sides.
    EXPECT_EQ(1511 - symmetric, 1491);
}

TEST(TablebaseKeys, MirrorSwapsColours) {
    int kqkr[16], krkq[16], kk[16];
    count_pieces("KQvKR", kqkr);
    count_pieces("KRvKQ", krkq);
    count_pieces("KvK", kk);
    EXPECT_EQ(ostrel_calc_key_from_pcs(kqkr, true), ostrel_calc_key_from_pcs(krkq, false));
    EXPECT_NE(ostrel_calc_key_from_pcs(kqkr, false), ostrel_calc_key_from_pcs(krkq, false));
    // Kings add nothing to a material key, so bare kings give 0.
    EXPECT_EQ(ostrel_calc_key_from_pcs(kk, false), 0u);

    // The key computed from a board must agree with the one computed from a name, both straight
    // and mirrored, because tables are registered by name and looked up by position.
    TbPosition pos = positionFromFEN("8/8/3k4/8/8/2r5/8/1QK5 w - - 0 1");
    EXPECT_EQ(ostrel_calc_key(&pos, false), ostrel_calc_key_from_pcs(kqkr, false));
    EXPECT_EQ(ostrel_calc_key(&pos, true), ostrel_calc_key_from_pcs(krkq, false));
}

TEST_F(Tablebase, RegistryHoldsMirroredKeys) {
    REQUIRE_TABLES(tables3to4());
    tb_init(tables3to4().c_str());
    // Counts how many hash slots lead to one entry. An uneven material must be reachable under two
    // keys, its own and the one with colours swapped, a symmetric one under a single key.
    auto slotsOf = [](TbBaseEntry *entry) {
        int count = 0;
        for (const TbHashSlot &slot : tbHash) count += slot.entry.load() == entry;
        return count;
    };
    int kqkr[16], krkq[16], krkr[16];
    count_pieces("KQvKR", kqkr);
    count_pieces("KRvKQ", krkq);
    count_pieces("KRvKR", krkr);

    TbHashSlot *straight = lookup_slot(ostrel_calc_key_from_pcs(kqkr, false));
    TbHashSlot *mirrored = lookup_slot(ostrel_calc_key_from_pcs(krkq, false));
    ASSERT_TRUE(straight && mirrored);
    TbBaseEntry *entry = straight->entry.load();
    EXPECT_NE(straight, mirrored);
    EXPECT_EQ(mirrored->entry.load(), entry);
    // The entry stores the key of the name as the file has it, KQvKR, whichever of the two slots
    // led to it. That is how a probe can tell whether the colours of a position are swapped
    // against the table.
    EXPECT_EQ(entry->key, ostrel_calc_key_from_pcs(kqkr, false));
    EXPECT_FALSE(entry->colourSymmetric);
    EXPECT_EQ(slotsOf(entry), 2);

    TbHashSlot *symmetric = lookup_slot(ostrel_calc_key_from_pcs(krkr, false));
    ASSERT_TRUE(symmetric);
    EXPECT_TRUE(symmetric->entry.load()->colourSymmetric);
    EXPECT_EQ(slotsOf(symmetric->entry.load()), 1);

    int kqqqk[16];
    count_pieces("KQQQvK", kqqqk);
    // KQQQvK has five men and the folder holds at most four, so the lookup must end at an empty
    // slot with nullptr and not at some colliding entry.
    EXPECT_EQ(lookup_slot(ostrel_calc_key_from_pcs(kqqqk, false)), nullptr);

    // Black's pieces first on the board: KRvKQ as a position still finds KQvKR.
    TbPosition pos = positionFromFEN("8/8/3k4/8/8/2q5/8/R6K b - - 0 1");
    int success;
    probe_wdl(&pos, &success);
    EXPECT_NE(success, 0);
}

// pawnCounts[0] belongs to the side whose pawns lead the encoding: the one with fewer pawns, but
// never a side with none. KPPvKP has 2 against 1, so Black's single pawn leads and the pair is 1,
// 2; in KBvKP only Black has a pawn, giving 1, 0.
TEST_F(Tablebase, PawnCountsLeadWithTheFewerPawns) {
    REQUIRE_TABLES(tables5());
    tb_init((tables3to4() + ";" + tables5()).c_str());
    struct Case {
        const char *name;
        int lead, other;
    } cases[] = {{"KPvK", 1, 0},  {"KBvKP", 1, 0},  {"KPvKP", 1, 1},
                 {"KPPvK", 2, 0}, {"KPPvKP", 1, 2}, {"KRPvKR", 1, 0}};
    for (const Case &c : cases) {
        int pcs[16];
        count_pieces(c.name, pcs);
        TbHashSlot *slot = lookup_slot(ostrel_calc_key_from_pcs(pcs, false));
        ASSERT_TRUE(slot && slot->entry.load()) << c.name;
        EXPECT_EQ(slot->entry.load()->pawnCounts[0], c.lead) << c.name;
        EXPECT_EQ(slot->entry.load()->pawnCounts[1], c.other) << c.name;
    }
}

// ---------------------------------------------------------------- encoding

TEST(TablebaseEncoding, FixedTables) {
    int valid = 0;
    for (const auto &row : KKIdx)
        for (int16_t v : row) valid += v >= 0;
    // With the symmetries of the board taken out, there are 462 ways to place two kings that do
    // not touch; pairs that touch or coincide are held as negative numbers.
    EXPECT_EQ(valid, 462);
    EXPECT_EQ(KKIdx[6][sq("c3")], 441);
    // Row 0 has the first king on b1. The squares a1, b1, c1 and a2, b2, c2 are touched or
    // occupied and give -1; d1 to h1 are numbered 0 to 4 and the count goes on with 5 on d2.
    const int16_t row0[12] = {-1, -1, -1, 0, 1, 2, 3, 4, -1, -1, -1, 5};
    for (int i = 0; i < 12; i++) EXPECT_EQ(KKIdx[0][i], row0[i]) << i;

    // Squares mirrored in the a1-h8 diagonal share a number. The 56 squares off the diagonal make
    // 28 pairs, 0 to 27, and the eight on it follow as 28 to 35.
    EXPECT_EQ(DiagFoldIdx[sq("b1")], 0);
    EXPECT_EQ(DiagFoldIdx[sq("a2")], 0);
    EXPECT_EQ(DiagFoldIdx[sq("h7")], 27);
    EXPECT_EQ(DiagFoldIdx[sq("g8")], 27);
    EXPECT_EQ(DiagFoldIdx[sq("a1")], 28);
    EXPECT_EQ(DiagFoldIdx[sq("h8")], 35);
    EXPECT_EQ(Diag[sq("h1")], 8);
    EXPECT_EQ(Diag[sq("a8")], 15);
    // Flap folds files e to h onto d to a and gives each file six numbers, from rank 2 to rank 7.
    // File d has 18 to 23, so d7 is 23, and e2 folds to d2, which is 18.
    EXPECT_EQ(Flap[sq("d7")], 23);
    EXPECT_EQ(Flap[sq("e2")], 18);
    // Ten squares, the triangle a1-d1-d4, stand for the whole board. d4 is the last, 9; g8 is
    // mirrored to b1, the first.
    EXPECT_EQ(Triangle[sq("d4")], 9);
    EXPECT_EQ(Triangle[sq("g8")], 0);
    EXPECT_EQ(FlipDiag[sq("b3")], sq("c2"));

    tb_init(""); // fills the combinatorial tables on first use
    // The first index is how many are chosen, the second from how many: 3 out of 2 is impossible
    // and gives 0, 2 out of 48 gives 48 * 47 / 2 = 1128.
    EXPECT_EQ(Binomial[3][2], 0u);
    EXPECT_EQ(Binomial[0][0], 1u);
    EXPECT_EQ(Binomial[2][48], 1128u);
    // One leading pawn: six squares per file group; every placement of two counted once.
    // One leading pawn: six squares per file group, counted in Flap order.
    for (int f = 0; f < 4; f++) EXPECT_EQ(PawnFactorFile[0][f], 6u);
    // With a single leading pawn the index is the place inside its own file group of six: 7 is 6 +
    // 1 and gives 1, 12 starts the third group and gives 0.
    EXPECT_EQ(PawnIdx[0][7], 1u);
    EXPECT_EQ(PawnIdx[0][12], 0u);
}

// A synthetic pawnless entry K+Q v K (or KQQvK for the kings-only encoding).
struct SyntheticTable {
    TbPieceEntry entry{};
    TbEncoding enc{};
    uint64_t size = 0;

    // Builds an entry and its encoding without a file. The piece counts come from the name and the
    // piece order from codes, so a test can make the two disagree; size is then 0. The codes are
    // colour * 8 + type, for instance 6 for the white king, 5 for the white queen and 14 for the
    // black king.
    SyntheticTable(const char *name, const std::vector<uint8_t> &codes) {
        tb_init("");
        int pcs[16];
        count_pieces(name, pcs);
        int n = 0, singles = 0;
        for (int i = 0; i < 16; i++) {
            entry.tableCounts[i] = (uint8_t)pcs[i];
            n += pcs[i];
            singles += pcs[i] == 1;
        }
        entry.pieceCount = (uint8_t)n;
        // The kings-only encoding applies when nothing but the two kings occurs exactly once. KQvK
        // has three single pieces and does not use it; KQQvK has two and does.
        entry.kingsOnlyEncoding = singles == 2;
        // The description starts with an order byte, ahead of one code per piece; 0 places the
        // leading group first.
        std::vector<uint8_t> bytes = {0};
        bytes.insert(bytes.end(), codes.begin(), codes.end());
        size = init_enc_info(&enc, &entry, bytes.data(), 0, 0, TB_ENC_PIECE);
    }
};

TEST(TablebaseEncoding, EncodeOnListedSquares) {
    SyntheticTable kqk("KQvK", {6, 5, 14});
    ASSERT_EQ(kqk.size, 31332u);

    // Three pieces on the a1-h8 diagonal use the last range.
    uint8_t diag[3] = {(uint8_t)sq("a1"), (uint8_t)sq("c3"), (uint8_t)sq("e5")};
    // a1, c3 and e5 are squares 0, 2 and 4 of the diagonal. Each is counted among the squares
    // still free, giving 0, 1 and 2, so the offset into the range is 0 * 42 + 1 * 6 + 2 = 8.
    EXPECT_EQ(encode(diag, &kqk.enc, &kqk.entry), 31164u + 1 * 6 + 2);

    // A first piece on g6 is mirrored left-right and up-down first (to b3), then in the diagonal.
    uint8_t g6[3] = {(uint8_t)sq("g6"), (uint8_t)sq("a1"), (uint8_t)sq("h8")};
    uint8_t c2[3] = {(uint8_t)sq("c2"), (uint8_t)sq("h8"), (uint8_t)sq("a1")};
    uint64_t fromG6 = encode(g6, &kqk.enc, &kqk.entry);
    // encode changes the square list in place, so a list must not be used for a second call as if
    // it were untouched. The other two squares go through the same mirroring: a1 becomes h8 and h8
    // becomes a1, which is why c2 lists them swapped.
    EXPECT_EQ(g6[0], sq("c2"));
    EXPECT_EQ(fromG6, encode(c2, &kqk.enc, &kqk.entry));
    EXPECT_LT(fromG6, kqk.size);

    // Kings only: the pair table, a1 with c3 being 441; touching kings have no index.
    SyntheticTable kqqk("KQQvK", {6, 14, 5, 5});
    // 462 king pairs times the ways to put two interchangeable queens on the 62 squares left, 62 *
    // 61 / 2 = 1891, makes 873642.
    ASSERT_EQ(kqqk.size, 462u * 62 * 61 / 2);
    uint8_t kings[4] = {(uint8_t)sq("a1"), (uint8_t)sq("c3"), (uint8_t)sq("a2"), (uint8_t)sq("b1")};
    // The king pair is the fastest running part of this index, so the remainder by 462 gives it
    // back whatever squares the queens are on.
    EXPECT_EQ(encode(kings, &kqqk.enc, &kqqk.entry) % 462, 441u);
    uint8_t touching[4] = {(uint8_t)sq("a1"), (uint8_t)sq("b2"), (uint8_t)sq("a3"), (uint8_t)sq("b3")};
    // A placement without an index must come out at or beyond the table size, so that comparing
    // with the size is enough to catch it.
    EXPECT_GE(encode(touching, &kqqk.enc, &kqqk.entry), kqqk.size);

    // Two leading pawns on c2 and b4: b4 leads (Flap 8 against 12), sub-table of file b.
    TbPawnEntry pawns{};
    // Tells leading_pawn how many of the squares to compare.
    pawns.pawnCounts[0] = 2;
    uint8_t p[2] = {(uint8_t)sq("c2"), (uint8_t)sq("b4")};
    // The result is the file group, and the leading pawn is moved to the front of the list. Flap 8
    // lies in 6 to 11, the numbers of file b, hence group 1.
    EXPECT_EQ(leading_pawn(p, &pawns), 1);
    EXPECT_EQ(p[0], sq("b4"));
}

TEST(TablebaseEncoding, DescriptionsThatCannotFitAreRefused) {
    // KQvK needs the codes 6, 5 and 14 once each. Every case breaks that in a different way, and
    // the only sign of refusal is a size of 0.
    struct Case {
        const char *why;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"a piece missing", {6, 5, 5}},
        {"an unknown type", {6, 7, 14}},
        {"a king twice", {6, 14, 14}},
    };
    for (const Case &c : cases) {
        SyntheticTable table("KQvK", c.codes);
        EXPECT_EQ(table.size, 0u) << c.why;
    }
    // A group of like pieces is one run of equal codes, so the queens must stand side by side even
    // though the counts are right.
    SyntheticTable split("KQQvK", {6, 5, 14, 5}); // like pieces in two runs
    EXPECT_EQ(split.size, 0u);
    // Made by hand because SyntheticTable fixes the order byte at 0, and here that byte is what
    // must be refused: with three pieces there is no place number 9.
    TbPieceEntry entry{};
    entry.pieceCount = 3;
    entry.tableCounts[6] = entry.tableCounts[5] = entry.tableCounts[14] = 1;
    uint8_t badOrder[4] = {9, 6, 5, 14}; // the leading group placed at a position that does not exist
    TbEncoding enc{};
    EXPECT_EQ(init_enc_info(&enc, &entry, badOrder, 0, 0, TB_ENC_PIECE), 0u);
}

// ---------------------------------------------------------------- position and generator

TEST(TablebasePosition, GenerationOrder) {
    // The lists are compared element by element, so a missing, extra or reordered move fails. With
    // captures set, quiet moves stay out, the plain promotion on g8 among them.
    struct Case {
        const char *fen;
        bool captures;
        const char *moves;
    } cases[] = {
        // Kings, then queen/rook lines, then queen/bishop diagonals, knights, pawns.
        {"8/7k/8/8/8/8/6P1/QN4K1 w - - 0 1", false,
         "g1f1 g1h1 g1f2 g1h2 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 a1b2 a1c3 a1d4 a1e5 a1f6 a1g7 "
         "a1h8 b1d2 b1a3 b1c3 g2g3 g2g4"},
        // En passant first for its pawn; the captured pawn is d5.
        {"4k3/8/8/2pPp3/8/8/8/4K3 w - c6 0 1", true, "d5c6"},
        // Promotions queen, knight, rook, bishop; the push before the capture.
        {"5r2/6P1/8/8/8/8/8/K6k w - - 0 1", false,
         "a1b1 a1a2 a1b2 g7g8q g7g8n g7g8r g7g8b g7f8q g7f8n g7f8r g7f8b"},
        {"5r2/6P1/8/8/8/8/8/K6k w - - 0 1", true, "g7f8q g7f8n g7f8r g7f8b"},
    };
    for (const Case &c : cases) {
        TbPosition pos = positionFromFEN(c.fen);
        std::vector<std::string> got = movesOf(&pos, c.captures), want;
        std::stringstream ss(c.moves);
        for (std::string m; ss >> m;) want.push_back(m);
        EXPECT_EQ(got, want) << c.fen;
    }
}

TEST(TablebasePosition, MovesAndLegality) {
    // e5xd6 en passant removes the pawn from d5.
    TbPosition pos = positionFromFEN("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    ASSERT_EQ(movesOf(&pos, true), std::vector<std::string>{"e5d6"});
    TbPosition next;
    // The move carries no en-passant mark; the first argument is only the promotion code. Whether
    // it is an en-passant capture follows from the position, as e5 holds a pawn and d6 is the
    // en-passant square.
    TbMove ep = ostrel_make_move(0, sq("e5"), sq("d6"));
    EXPECT_TRUE(ostrel_is_en_passant(&pos, ep));
    EXPECT_TRUE(ostrel_is_capture(&pos, ep));
    ASSERT_TRUE(ostrel_do_move(&next, &pos, ep));
    // The captured pawn is not on the target square, so d5 must be cleared from both the pawn set
    // and Black's set.
    EXPECT_FALSE(ostrel_test_bit(next.pawns | next.black, sq("d5")));
    EXPECT_TRUE(ostrel_test_bit(next.pawns & next.white, sq("d6")));
    EXPECT_EQ(next.halfmove, 0);

    // A double push sets the en-passant square only beside an enemy pawn.
    struct Push {
        // The half-move clock starts at 5 in all three positions, so its reset by a pawn move can
        // be seen. ep is 0 where no square may be set.
        const char *fen, *from, *to;
        int ep;
    } pushes[] = {{"4k3/8/8/8/8/8/4P3/4K3 w - - 5 1", "e2", "e4", 0},
                  {"4k3/8/8/8/3p4/8/4P3/4K3 w - - 5 1", "e2", "e4", sq("e3")},
                  {"4k3/4p3/8/5P2/8/8/8/4K3 b - - 5 1", "e7", "e5", sq("e6")}};
    for (const Push &p : pushes) {
        TbPosition before = positionFromFEN(p.fen), after;
        ASSERT_TRUE(ostrel_do_move(&after, &before, ostrel_make_move(0, sq(p.from), sq(p.to))));
        EXPECT_EQ(after.ep, p.ep) << p.fen;
        EXPECT_EQ(after.halfmove, 0);
    }

    // Stepping next to the enemy king is illegal although is_check ignores that king.
    TbPosition kings = positionFromFEN("8/8/8/3k4/8/3K4/8/8 w - - 0 1");
    // ostrel_do_move returns false when the move leaves an illegal position; next is to be used
    // only after it has returned true.
    EXPECT_FALSE(ostrel_do_move(&next, &kings, ostrel_make_move(0, sq("d3"), sq("d4"))));
    EXPECT_TRUE(ostrel_do_move(&next, &kings, ostrel_make_move(0, sq("d3"), sq("d2"))));
    EXPECT_EQ(next.halfmove, 1);
    TbPosition adjacent = positionFromFEN("8/8/8/8/3k4/3K4/8/8 w - - 0 1");
    EXPECT_FALSE(ostrel_is_check(&adjacent));

    TbPosition mate = positionFromFEN("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1");
    EXPECT_TRUE(ostrel_is_check(&mate));
    EXPECT_TRUE(ostrel_is_mate(&mate));
    TbMove legal[TB_MAX_MOVES];
    // The generator returns the end of the list, so an end equal to the start means that there is
    // no legal move.
    EXPECT_EQ(ostrel_gen_legal(&mate, legal), legal);

    // Promotion: the piece appears, the pawn goes.
    TbPosition promo = positionFromFEN("5r2/6P1/8/8/8/8/8/K6k w - - 3 1");
    ASSERT_TRUE(ostrel_do_move(&next, &promo, ostrel_make_move(TB_PROMOTES_KNIGHT, sq("g7"), sq("f8"))));
    EXPECT_TRUE(ostrel_test_bit(next.knights & next.white, sq("f8")));
    // The knight captured the rook while promoting, so the pawn set and the rook set are empty and
    // Black has only the king. & binds tighter than ||, so the last term is Black's pieces without
    // the kings.
    EXPECT_FALSE(next.pawns || next.rooks || next.black & ~next.kings);
}

TEST(TablebasePosition, RefusesPositionsTheTablesCannotHold) {
    Board board;
    boardFromFEN(&board, "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0);
    uint64_t w = board.colours[WHITE], b = board.colours[BLACK], k = board.pieces[KING];
    TbPosition pos;
    // The sets follow in the order white, black, kings, queens, rooks, bishops, knights, pawns,
    // then clock, en-passant square and side to move. This plain position must pass first,
    // otherwise the refusals below would prove nothing.
    EXPECT_TRUE(make_position(&pos, w, b, k, 0, 0, 0, 0, 0, 0, 0, true));
    EXPECT_FALSE(make_position(&pos, w | 1, b, k, 0, 0, 0, 0, 1, 0, 0, true)); // pawn on a1
    EXPECT_FALSE(make_position(&pos, w, b, k | 2, 0, 0, 0, 0, 0, 0, 0, true)); // set outside colours
    EXPECT_FALSE(make_position(&pos, w, b, k & w, 0, 0, 0, 0, 0, 0, 0, true)); // black king missing
    EXPECT_FALSE(make_position(&pos, w | 0xFF00, b, k, 0xFF00, 0, 0, 0, 0, 0, 0, true)); // 10 pieces
    // An en-passant square no double push can have made is dropped.
    ASSERT_TRUE(make_position(&pos, w, b, k, 0, 0, 0, 0, 0, 0, sq("e6"), true));
    EXPECT_EQ(pos.ep, 0);
}

// ---------------------------------------------------------------- probes and the search's gate

TEST_F(Tablebase, ProbeEdgeCases) {
    REQUIRE_TABLES(tables3to4());
    tb_init(tables3to4().c_str());
    // A failed probe returns 0, the same number as a draw, so success has to be read before the
    // value: the first two cases both have wdl 0 but success 1 and 0. It is more than a flag, too,
    // as the winning capture gives 2.
    struct Case {
        const char *fen;
        int wdl, wdlSuccess, dtz;
    } cases[] = {
        {"8/8/8/8/8/2k5/8/K7 w - - 0 1", 0, 1, 0},    // kings alone: no lookup
        {"8/8/8/8/8/2k5/8/KQQQ4 w - - 0 1", 0, 0, 0}, // no KQQQvK table
        {"3r3k/8/8/8/8/8/8/K2Q4 w - - 0 1", 2, 2, 1}, // takes the last piece
        {"8/8/8/8/8/8/1q6/K6k w - - 0 1", 0, 1, 0},   // the only move takes: a draw
    };
    for (const Case &c : cases) {
        TbPosition pos = positionFromFEN(c.fen);
        int success, dtzSuccess;
        EXPECT_EQ(probe_wdl(&pos, &success), c.wdl) << c.fen;
        EXPECT_EQ(success, c.wdlSuccess) << c.fen;
        EXPECT_EQ(probe_dtz(&pos, &dtzSuccess), c.dtz) << c.fen;
        // Compared only as failed or not, since the two probes need not report the same non-zero
        // code.
        EXPECT_EQ(dtzSuccess != 0, c.wdlSuccess != 0) << c.fen;
    }
}

TEST_F(Tablebase, SearchProbeGate) {
    REQUIRE_TABLES(tables3to4());
    tb_init(tables3to4().c_str());
    // The depth limit holds back only positions with as many men as the largest table, here four.
    // Smaller ones are probed at any depth.
    TB_PROBE_DEPTH = 5;
    struct Case {
        const char *fen;
        int depth;
        unsigned wdl;
    } cases[] = {
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", 0, TB_WIN}, // 3 < 4 pieces: any depth
        {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", 0, TB_LOSS},
        {"8/8/8/4k3/8/8/8/KQR5 w - - 0 1", 4, TB_RESULT_FAILED}, // 4 pieces below the depth
        {"8/8/8/4k3/8/8/8/KQR5 w - - 0 1", 5, TB_WIN},
        {"8/8/8/4k3/8/8/8/KQ6 w - - 1 1", 9, TB_RESULT_FAILED},   // half-move clock
        {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", 9, TB_RESULT_FAILED},  // castling rights
        {"8/8/8/4k3/8/8/8/KQRB4 w - - 0 1", 9, TB_RESULT_FAILED}, // five pieces
    };
    for (const Case &c : cases) {
        Board board;
        boardFromFEN(&board, c.fen, 0);
        EXPECT_EQ(tablebasesProbeWDL(&board, c.depth), c.wdl) << c.fen << " depth " << c.depth;
    }
    // With no tables even a great depth must not get an answer, and the root probe has to report
    // failure as well.
    tb_init("");
    Board board;
    boardFromFEN(&board, "8/8/8/4k3/8/8/8/KQ6 w - - 0 1", 0);
    EXPECT_EQ(tablebasesProbeWDL(&board, 99), TB_RESULT_FAILED);
    uint16_t excluded[MAX_MOVES] = {};
    uint16_t best = MOVE_NONE, ponder = MOVE_NONE;
    EXPECT_FALSE(tablebasesProbeDTZ(&board, excluded, &best, &ponder));
}

TEST_F(Tablebase, RootEnPassantBecomesEngineMove) {
    REQUIRE_TABLES(tables3to4());
    tb_init(tables3to4().c_str());
    // KPvKP: the win is taking en passant (the UCI text alone would not show the move type).
    Board board;
    boardFromFEN(&board, "8/8/K3k3/8/4pP2/8/8/8 b - f3 0 1", 0);
    uint16_t excluded[MAX_MOVES] = {};
    uint16_t best = MOVE_NONE, ponder = MOVE_NONE;
    ASSERT_TRUE(tablebasesProbeDTZ(&board, excluded, &best, &ponder));
    // The whole engine move is compared, type bits included, so a move with the right squares but
    // without MOVE_ENPASS fails. The same holds for the promotion below.
    EXPECT_EQ(best, makeMove(sq("e4"), sq("f3"), MOVE_ENPASS));
    boardFromFEN(&board, "3k4/1P6/r7/6K1/8/8/8/8 w - - 0 1", 0);
    ASSERT_TRUE(tablebasesProbeDTZ(&board, excluded, &best, &ponder));
    EXPECT_EQ(best, makeMove(sq("b7"), sq("b8"), MOVE_PROMOTION | PROMO_QUEEN));
}

// First probes of unloaded tables from many threads at once: one load each, the same answers.
TEST_F(Tablebase, LazyLoadingFromManyThreads) {
    REQUIRE_TABLES(tables3to4());
    std::vector<const char *> fens = {
        "8/8/8/5P2/7k/8/K7/8 w - - 0 1",    "8/8/8/8/5k2/8/3P4/K7 w - - 0 1",
        "8/8/8/8/8/2k5/8/KQ6 b - - 0 1",    "8/8/8/8/K7/4p3/3N4/7k b - - 0 1",
        "5K2/P7/8/6k1/5n2/8/8/8 b - - 0 1", "8/8/3k4/8/8/2r5/8/1QK5 w - - 0 1",
        "3B4/1K6/8/8/k7/8/6B1/8 w - - 0 1", "8/8/8/k2pP3/8/8/8/7K w - d6 0 1",
    };
    tb_init(tables3to4().c_str());
    // The reference answers come from one thread. The tables must be dropped again before the
    // threads start, or there would be nothing left to load at the same time.
    std::vector<int> expected;
    for (const char *fen : fens) {
        TbPosition pos = positionFromFEN(fen);
        int success;
        expected.push_back(probe_dtz(&pos, &success));
        EXPECT_NE(success, 0) << fen;
    }
    for (int round = 0; round < 3; round++) {
        // A rescan releases the tables, so it must not overlap with a probe. The joins at the end
        // of each round see to that.
        tb_init(tables3to4().c_str()); // everything unmapped again
        std::vector<std::thread> threads;
        // One counter per thread: each thread writes only its own element, and they are read after
        // the joins, so no lock is needed.
        std::vector<int> wrong(8, 0);
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; i++) {
                    // Each thread starts at a different position, so first loads of different
                    // tables overlap while the same table is still wanted by others. With 40 steps
                    // over 8 positions every thread visits each one five times.
                    size_t k = (size_t)(i + t) % fens.size();
                    TbPosition pos = positionFromFEN(fens[k]);
                    int success;
                    int dtz = probe_dtz(&pos, &success);
                    wrong[t] += !success || dtz != expected[k];
                }
            });
        for (std::thread &thread : threads) thread.join();
        for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
}

// ---------------------------------------------------------------- paths and damaged files

class TempFolder {
public:
    // mkdtemp writes the final name into its argument, so pattern must be a writable array. On
    // failure path is empty, which the tests check before going on.
    TempFolder() {
        char pattern[] = "/tmp/corvane-tb-XXXXXX";
        const char *made = mkdtemp(pattern);
        path = made ? made : "";
    }
    // Runs before the fixture's TearDown, so tables from this folder can still be mapped; on POSIX
    // systems such mappings outlive the deletion of the file. The check for an empty path keeps
    // the command from running after a failed mkdtemp.
    ~TempFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string sub(const std::string &name) {
        std::string dir = path + "/" + name;
        mkdir(dir.c_str(), 0700);
        return dir;
    }
    std::string path;
};

// Truncation matters, as the damage test writes variants of different lengths over the same name;
// leftover bytes of a longer one would change the file size.
void writeFile(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)data.data(), (std::streamsize)data.size());
}

TEST_F(Tablebase, PathSegmentsAndDiscovery) {
    REQUIRE_TABLES(tables3to4());
    std::string dir = tables3to4();
    struct Case {
        std::string value;
        int wdl;
    } cases[] = {
        {"", 0},
        {"<empty>", 0},
        {";" + dir + ";;", 35},
        {dir + ":" + dir, 35},
        {"/nonexistent/corvane;" + dir + ";" + dir, 35},
        {";;:", 0},
        {"/nonexistent/corvane", 0},
    };
    for (const Case &c : cases) {
        tb_init(c.value.c_str());
        EXPECT_EQ(numWdl, c.wdl) << c.value;
        EXPECT_EQ(TB_LARGEST, c.wdl ? 4 : 0) << c.value;
    }

    // a holds KQvK.rtbw, b holds KRvK.rtbw and KQvK.rtbz: each file is looked for everywhere.
    // A WDL file of 17 + 64n bytes is incomplete; a directory named like a table is no table.
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string a = tmp.sub("a"), b = tmp.sub("b"), c = tmp.sub("c");
    writeFile(a + "/KQvK.rtbw", readFile(dir + "/KQvK.rtbw"));
    writeFile(b + "/KRvK.rtbw", readFile(dir + "/KRvK.rtbw"));
    writeFile(b + "/KQvK.rtbz", readFile(dir + "/KQvK.rtbz"));
    writeFile(c + "/KBvK.rtbw", std::vector<uint8_t>(17 + 64, 0));
    mkdir((c + "/KNvK.rtbw").c_str(), 0700);
    tb_init((a + ";" + b + ";" + c).c_str());
    EXPECT_EQ(numWdl, 2);
    EXPECT_EQ(numDtz, 1);
    TbPosition kqk = positionFromFEN("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    int success;
    // This answer needs the WDL file from a and the DTZ file from b, so it shows that the two
    // halves of a table may come from different folders.
    EXPECT_GT(probe_dtz(&kqk, &success), 0);
    EXPECT_EQ(success, 1);
}

// Mappings of files below dir in this process.
int mappingsOf(const std::string &dir) {
    char real[4096];
    std::string canonical = realpath(dir.c_str(), real) ? real : dir;
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find(canonical + "/") != std::string::npos;
    return count;
}

TEST_F(Tablebase, RescanReleasesEveryMapping) {
    REQUIRE_TABLES(tables3to4());
    std::string dir = tables3to4();
    const char *fens[] = {"8/8/8/5P2/7k/8/K7/8 w - - 0 1", "8/8/3k4/8/8/2r5/8/1QK5 w - - 0 1",
                          "3B4/1K6/8/8/k7/8/6B1/8 w - - 0 1"};
    for (int round = 0; round < 2; round++) {
        tb_init(dir.c_str());
        // In the second round the first round's tables are still mapped when tb_init is called, so
        // a count of 0 also shows that the rescan released them.
        EXPECT_EQ(mappingsOf(dir), 0) << "the scan maps nothing";
        for (const char *fen : fens) {
            TbPosition pos = positionFromFEN(fen);
            int success;
            probe_dtz(&pos, &success);
            EXPECT_NE(success, 0) << fen;
        }
        EXPECT_GE(mappingsOf(dir), 4);
        EXPECT_EQ(numWdl, 35);
    }
    tb_init(dir.c_str());
    EXPECT_EQ(mappingsOf(dir), 0);
    tb_init("<empty>");
    EXPECT_EQ(TB_LARGEST, 0);
    EXPECT_EQ(numWdl, 0);
}

// Random positions of a material (a table name), legal with the side to move given.
std::vector<TbPosition> randomPositions(const char *name, int count, uint32_t seed) {
    int pcs[16];
    count_pieces(name, pcs);
    std::mt19937 rng(seed);
    std::vector<TbPosition> out;
    while ((int)out.size() < count) {
        TbPosition pos{};
        uint64_t used = 0;
        bool ok = true;
        for (int colour = 0; colour < 2 && ok; colour++)
            for (int type = 1; type <= 6 && ok; type++)
                for (int i = 0; i < pcs[colour * 8 + type]; i++) {
                    unsigned s;
                    do s = rng() % 64;
                    while (used >> s & 1);
                    // A pawn on the first or last rank spoils the whole attempt. The break leaves
                    // only the innermost loop; ok stops the two around it.
                    if (type == 1 && (s < 8 || s >= 56)) {
                        ok = false;
                        break;
                    }
                    used |= 1ull << s;
                    uint64_t bit = 1ull << s;
                    (colour ? pos.black : pos.white) |= bit;
                    // Indexed by the piece type that count_pieces uses, pawn 1 to king 6, so
                    // element 0 is never reached.
                    uint64_t *sets[] = {nullptr,    &pos.pawns,  &pos.knights, &pos.bishops,
                                        &pos.rooks, &pos.queens, &pos.kings};
                    *sets[type] |= bit;
                }
        pos.turn = rng() & 1;
        // The side not to move must not be in check (the enemy king included).
        if (ok && ostrel_is_legal(&pos)) out.push_back(pos);
    }
    return out;
}

struct DamageCase {
    const char *table;  // material, e.g. "KQvKR"
    const char *suffix; // ".rtbw" or ".rtbz"
    // "truncated" and "zeroed" choose their own branches in the test; any other word gets bit
    // flips.
    const char *how;
};

class DamagedTable : public ::testing::TestWithParam<DamageCase> {
protected:
    void TearDown() override { tb_init(""); }
};

// Truncated, zero-filled and bit-flipped copies: every probe either fails or gives a value in
// range, and a damaged header disables the table.
TEST_P(DamagedTable, RefusedOrFailsNeverReadsOutside) {
    const DamageCase &c = GetParam();
    REQUIRE_TABLES(tables3to4());
    std::string dir = tables3to4(), name = c.table;
    std::vector<uint8_t> wdl = readFile(dir + "/" + name + ".rtbw");
    std::vector<uint8_t> dtz = readFile(dir + "/" + name + ".rtbz");
    ASSERT_FALSE(wdl.empty() || dtz.empty());
    // Only one file of the pair is damaged. target is a reference, so its address later tells
    // which of the two it is.
    std::vector<uint8_t> &target = std::string(c.suffix) == ".rtbw" ? wdl : dtz;
    std::vector<TbPosition> positions = randomPositions(c.table, 300, 7);

    std::string how = c.how;
    std::vector<std::vector<uint8_t>> variants;
    bool mustFail = true;
    // All but the last length keep the remainder 16. For a file of 1040 bytes the middle one is
    // 1040 / 2 / 64 * 64 + 16 = 528, and 1040 - 64 = 976; 1039 leaves 15.
    if (how == "truncated") {
        // Cut to lengths that still pass the scan (16 mod 64) and one that does not.
        for (size_t len : {size_t(16), size_t(80), target.size() / 2 / 64 * 64 + 16, target.size() - 64,
                           target.size() - 1})
            variants.emplace_back(target.begin(), target.begin() + (long)std::min(len, target.size()));
    } else if (how == "zeroed") {
        // One copy is zero throughout, the other keeps its first four bytes, so a check of those
        // alone would let it pass.
        std::vector<uint8_t> zero(target.size(), 0), body = target;
        std::fill(body.begin() + 4, body.end(), 0);
        variants = {zero, body};
    } else {
        // Single and clustered bit flips all over the file: values may then be wrong, but
        // never out of range, and nothing outside the mapping is read.
        mustFail = false;
        std::mt19937 rng(11);
        for (int i = 0; i < 24; i++) {
            std::vector<uint8_t> copy = target;
            // The first twelve copies are hit within the 200 bytes after the first four, where a
            // flip is likely to reach the description of the table; the others anywhere in the
            // file.
            size_t at = i < 12 ? 4 + rng() % std::min<size_t>(200, copy.size() - 4) : rng() % copy.size();
            // Every third copy gets one random flip in each of 16 neighbouring bytes, the others a
            // single flip. The loop condition keeps a cluster from running past the end of the
            // copy.
            int span = i % 3 == 0 ? 16 : 1;
            for (int j = 0; j < span && at + j < copy.size(); j++)
                copy[at + j] ^= (uint8_t)(1u << (rng() % 8));
            variants.push_back(copy);
        }
    }

    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    for (const std::vector<uint8_t> &variant : variants) {
        writeFile(tmp.path + "/" + name + ".rtbw", &target == &wdl ? variant : wdl);
        writeFile(tmp.path + "/" + name + ".rtbz", &target == &dtz ? variant : dtz);
        // Must come after both writes and before any probe: tables of the previous variant may
        // still be mapped over the files just truncated, and reading those mappings could fault.
        tb_init(tmp.path.c_str());
        int answered = 0;
        for (const TbPosition &pos : positions) {
            int success;
            int v = probe_wdl(&pos, &success);
            if (success) {
                EXPECT_TRUE(v >= -2 && v <= 2) << v;
                // Only a plain success counts as an answer from the table; other success codes get
                // the range check alone.
                answered += success == 1;
            }
            // The value is not judged here. The call is made so that the DTZ file is loaded and
            // read as well.
            int d = probe_dtz(&pos, &success);
            (void)d;
        }
        if (mustFail && variant.size() % 64 == 16 && &target == &wdl) {
            EXPECT_EQ(answered, 0) << how << " WDL copy of " << variant.size() << " bytes answered";
        }
        if (mustFail) {
            int pcs[16];
            count_pieces(c.table, pcs);
            // Has to follow the probes, because tables are loaded on first use and damage to the
            // contents shows only then. A DTZ table counts as refused if the slot or entry is
            // absent or dtzPresent is off; the last term exempts the cases that damage the WDL
            // file.
            TbHashSlot *slot = lookup_slot(ostrel_calc_key_from_pcs(pcs, false));
            EXPECT_TRUE(!slot || !slot->entry.load() || !slot->entry.load()->dtzPresent || &target == &wdl)
                << how << " DTZ copy of " << variant.size() << " bytes still in use";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, DamagedTable,
    ::testing::Values(DamageCase{"KQvKR", ".rtbw", "truncated"}, DamageCase{"KQvKR", ".rtbz", "truncated"},
                      DamageCase{"KPvKP", ".rtbw", "truncated"}, DamageCase{"KPvKP", ".rtbz", "truncated"},
                      DamageCase{"KQvKR", ".rtbw", "zeroed"}, DamageCase{"KPvKP", ".rtbz", "zeroed"},
                      DamageCase{"KRPvK", ".rtbw", "zeroed"}, DamageCase{"KQvKR", ".rtbw", "flipped"},
                      DamageCase{"KQvKR", ".rtbz", "flipped"}, DamageCase{"KPvKP", ".rtbw", "flipped"},
                      DamageCase{"KPvKP", ".rtbz", "flipped"}, DamageCase{"KBNvK", ".rtbz", "flipped"}),
    [](const ::testing::TestParamInfo<DamageCase> &param) {
        // Test names may hold only letters, digits and underscores, so + 1 steps over the dot of
        // the suffix, giving for example KQvKRrtbwtruncated.
        return std::string(param.param.table) + (param.param.suffix + 1) + param.param.how;
    });

} // namespace
