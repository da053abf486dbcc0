#pragma once

// splitmix64: a generator whose whole state is one number, for sequences that must depend on a
// seed and nothing else (self-play openings) or just be cheap (weakened play's pick).

#include <cstdint>

// The step between states: the odd number nearest 2^64 divided by the golden ratio.
inline constexpr uint64_t SplitMixStep = 0x9E3779B97F4A7C15ull;

// The generator's output function: every bit of x stirred into every bit of the result.
constexpr uint64_t mix64(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The next number of the sequence that *state walks.
inline uint64_t splitmix64(uint64_t *state) { return mix64(*state += SplitMixStep); }
