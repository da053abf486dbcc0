#pragma once

// The score scale and the bound codes that the search and the tablebase glue both speak.

// Scores, from the side to move's point of view.
enum {
    MATE_SCORE = 32128,   // giving mate at the root
    MATE_FLOOR = 32000,   // |score| at or above this is a mate score
    TB_WIN_SCORE = 31128, // a tablebase win at the root
    TB_WIN_FLOOR = 31000, // |score| at or above this is a mate or tablebase score
    NO_SCORE = 32129,     // no static evaluation known
};

// Bound codes of a score; 0 also marks a transposition-table slot never written.
enum { BOUND_NONE = 0, BOUND_LOWER = 1, BOUND_UPPER = 2, BOUND_EXACT = 3 };
