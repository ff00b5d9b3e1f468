// The engine's one pseudo-random generator: WELL512a with 32-bit output, its seeding,
// and saving and restoring of its state (rollback and input playback use that).
#pragma once

#include <cstdint>

// Saved generator state: the 16 state words, the index and the seed.
struct RandomState {
    uint32_t words[16];  // WELL512a state words
    uint32_t index;      // current word, 0 to 15
    uint32_t seed;       // the last seed given
};

// Stores the seed and refills the state from it (index 0); returns the seed.
uint32_t Random_SetSeed(uint32_t seed);
// The last seed given (0 until a seed is set).
uint32_t Random_GetSeed();
// Next 32-bit unsigned number.
uint32_t Random_Next();
// Random_Next modulo |n|; n must not be 0 (callers check), 0 is returned for it.
uint32_t Random_Int(int64_t n);
// A number in [0, x).
double Random_Real(double x);
void Random_SaveState(RandomState* record);
void Random_RestoreState(const RandomState* record);
// The live state, for callers that write the words directly.
RandomState* Random_State();
