#pragma once

// The main alpha-beta search.

#include <cstdint>

struct Thread;

// Deepest ply a search may reach; the per-ply stacks of a Thread are sized from it.
enum { PLY_LIMIT = 128 };

struct PrincipalVariation {
    uint16_t line[PLY_LIMIT];
    int length;
};
