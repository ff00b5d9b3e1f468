// WELL512a pseudo-random generator (main-thread global state, not locked).
#include "Files/Code/Code_Random.h"

#include <cstring>

namespace {

const uint32_t kTemperMask = 0xDA442D24u;

// Fills the state from a seed with the linear congruential step x = (x * 214013 + 2531011) >> 16.
void FillState(RandomState& st, uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < 16; ++i) {
        // The shifted value feeds the next step, so each word stays at or below 65535; seed 0
        // gives 38 first.
        x = (x * 214013u + 2531011u) >> 16;
        st.words[i] = x;
    }
    st.index = 0;
}

RandomState MakeStartState()
{
    RandomState st;
    FillState(st, 0);
    st.seed = 0;
    return st;
}

RandomState g_Random = MakeStartState();

} // namespace

uint32_t Random_SetSeed(uint32_t seed)
{
    // FillState leaves the seed field alone, so it is stored here for Random_GetSeed.
    g_Random.seed = seed;
    FillState(g_Random, seed);
    return seed;
}

uint32_t Random_GetSeed()
{
    return g_Random.seed;
}

uint32_t Random_Next()
{
    uint32_t* state = g_Random.words;
    uint32_t i = g_Random.index & 15;
    uint32_t a = state[i];
    uint32_t c = state[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = state[(i + 9) & 15];
    c ^= c >> 11;
    a = b ^ c;
    state[i] = a;
    const uint32_t d = a ^ ((a << 5) & kTemperMask);
    // Steps the index back by one, wrapping 0 to 15; the word there is both mixed in and
    // overwritten with the result.
    i = (i + 15) & 15;
    a = state[i];
    state[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_Random.index = i;
    return state[i];
}

uint32_t Random_Int(int64_t n)
{
    // Takes the magnitude without overflow: -5 gives 4 + 1 = 5, and INT64_MIN gives 2^63.
    const uint64_t m = n < 0 ? (uint64_t)(-(n + 1)) + 1 : (uint64_t)n;
    // Zero returns before a draw, so the sequence does not advance.
    if (m == 0) return 0;
    return (uint32_t)(Random_Next() % m);
}

double Random_Real(double x)
{
    // Scales the draw by 2^-32 to a fraction in [0, 1); a negative x gives results of zero or
    // below.
    return (double)Random_Next() * (1.0 / 4294967296.0) * x;
}

void Random_SaveState(RandomState* record)
{
    if (record) *record = g_Random;
}

void Random_RestoreState(const RandomState* record)
{
    if (record) {
        g_Random = *record;
        g_Random.index &= 15;
    }
}

RandomState* Random_State()
{
    // Points at the live state, so writes through it change later draws.
    return &g_Random;
}
