#pragma once

// How far one line of a search reaches, which the search's per-ply stacks, the network's
// accumulator stack and the iteration depths all obey.

// Heights 0 .. PLY_LIMIT - 1 below the root; a node at PLY_LIMIT is not searched further.
enum { PLY_LIMIT = 128 };

// Iteration depths 1 .. MAX_DEPTH - 1: a depth never asks for more plies than a line may hold.
enum { MAX_DEPTH = PLY_LIMIT };
