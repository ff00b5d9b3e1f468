// Random number built-ins (see Function_Random.h).
#include "Files/Function/Function_Random.h"


#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/RValue.h"
#include "Platform/Timing.h"

namespace {
// Tested by random_set_seed and randomize before they touch the generator. Random_SetSeed is not
// guarded here, so a direct call to it does not consult this flag.
bool g_seedReadOnly = false;
}

void Random_SetSeedReadOnly(bool readOnly) { g_seedReadOnly = readOnly; }
bool Random_IsSeedReadOnly() { return g_seedReadOnly; }

double Math_RandomRange(double a, double b) {
    // One draw is used whatever the order of the bounds, even when they are equal. With a = 10, b
    // = 4 and a draw of 0.5 the result is 0.5 * 6 + 4 = 7.
    double r = Random_Real(1.0);
    if (a < b) return r * (b - a) + a;
    return r * (a - b) + b;
}

int64_t Random_Int64(int64_t n) {
    // n is never 0: irandom and irandom_range pass n + 1, n - 1 or a span of at least 1.
    uint64_t lo = Random_Next();
    // The low half is drawn first, in a statement of its own. Swapping the two draws would change
    // the numbers that a given seed produces.
    uint64_t hi = Random_Next();
    // Clearing the top bit keeps v within the non-negative range of int64_t.
    uint64_t v = ((hi << 32) | lo) & 0x7FFFFFFFFFFFFFFFull;
    // The magnitude is taken in unsigned arithmetic, because negating the smallest int64_t as a
    // signed value would overflow.
    uint64_t m = n < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    // The remainder lies in 0..m-1 and then takes the sign of n: with n = -4 and v = 10 it is 2,
    // returned as -2.
    int64_t r = static_cast<int64_t>(v % m);
    return n < 0 ? -r : r;
}

uint32_t Random_SeedFromClock() {
    // The microsecond clock plus the raw counter value taken when the clock started.
    int64_t t = Timing_Microseconds() + __atomic_load_n(&g_TimingStartCount, __ATOMIC_RELAXED);
    uint32_t a = static_cast<uint32_t>(t >> 32) + static_cast<uint32_t>(t);
    // Together b and c are the low word of t with its halves swapped: 0x12345678 gives b = 0x1234
    // and c = 0x56780000. The fastest changing bits of the clock thus reach the top of the seed as
    // well.
    uint32_t b = static_cast<uint32_t>((t >> 16) & 0xFFFF);
    uint32_t c = static_cast<uint32_t>(static_cast<uint64_t>(t) << 16);
    return a ^ b ^ c;
}

namespace {

void F_Random(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double n = Arg_GetReal(argc, args, 0);
    RValue_AssignReal(&result, n * Random_Real(1.0));
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double a = Arg_GetReal(argc, args, 0), b = Arg_GetReal(argc, args, 1);
    double r = Random_Real(1.0);
    // Same formula as Math_RandomRange, so both give the same value for the same draw; a change to
    // one belongs in the other.
    RValue_AssignReal(&result, b > a ? r * (b - a) + a : r * (a - b) + b);
}

void F_IRandom(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int64_t n = Arg_GetNumber(argc, args, 0);
    // n + 1 and n - 1 in two's-complement arithmetic (they wrap at the ends of the 64-bit range).
    const uint64_t u = static_cast<uint64_t>(n);
    // Moving one step away from zero makes n itself reachable: 5 gives modulus 6 and results 0..5,
    // -5 gives -6 and results -5..0, and 0 gives 1 and so 0.
    const int64_t r = Random_Int64(static_cast<int64_t>(n >= 0 ? u + 1 : u - 1));
    RValue_AssignReal(&result, static_cast<double>(r));
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int64_t a = Arg_GetNumber(argc, args, 0), b = Arg_GetNumber(argc, args, 1);
    int64_t lo = a < b ? a : b;
    // The span |b - a| + 1 in unsigned arithmetic; spans that do not fit a signed 64-bit
    // modulus are drawn from the full 63-bit range instead.
    uint64_t span = (a < b ? static_cast<uint64_t>(b) - static_cast<uint64_t>(a)
                           : static_cast<uint64_t>(a) - static_cast<uint64_t>(b)) + 1;
    // For bounds 3 and 7 the span is 5, r is 0..4 and the result is 3..7. A span of 0 means the
    // bounds cover all 64-bit values and the + 1 wrapped.
    int64_t r = (span == 0 || span > static_cast<uint64_t>(INT64_MAX)) ? Random_Int64(INT64_MAX)
                                                                        : Random_Int64(static_cast<int64_t>(span));
    // The sum is formed unsigned so that it cannot overflow as a signed value. The conversion to
    // double is exact only up to 2^53 in magnitude.
    RValue_AssignReal(&result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + static_cast<uint64_t>(r))));
}

void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        RValue_AssignReal(&result, 0);
        return;
    }
    uint32_t i = Random_Int(argc);
    // Keeps the index inside args whatever the draw returned; argc is at least 1 here, so argc - 1
    // is a valid last index.
    if (i > static_cast<uint32_t>(argc - 1)) i = static_cast<uint32_t>(argc - 1);
    RValue_SetCopy(&result, &args[i]);
}

void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (g_seedReadOnly) {
        Runtime_Error("The random number seed is set to be read-only");
        return;
    }
    Random_SetSeed(Arg_GetUInt32(argc, args, 0));
    RValue_AssignReal(&result, 0);
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_AssignReal(&result, static_cast<double>(Random_GetSeed()));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (g_seedReadOnly) {
        Runtime_Error("The random number seed is set to be read-only");
        return;
    }
    uint32_t seed = Random_SeedFromClock();
    Random_SetSeed(seed);
    // The seed is returned so that a script can store it and repeat the sequence through
    // random_set_seed. A 32-bit value fits a double exactly.
    RValue_AssignReal(&result, static_cast<double>(seed));
}

}  // namespace

// The count -1 goes with choose, whose handler works from argc instead of a fixed number of
// arguments. Both spellings of randomize share one handler.
void Function_Random_Register() {
    Function_Add("random", F_Random, 1, true);
    Function_Add("random_range", F_RandomRange, 2, true);
    Function_Add("irandom", F_IRandom, 1, true);
    Function_Add("irandom_range", F_IRandomRange, 2, true);
    Function_Add("choose", F_Choose, -1, true);
    Function_Add("random_set_seed", F_RandomSetSeed, 1, true);
    Function_Add("random_get_seed", F_RandomGetSeed, 0, true);
    Function_Add("randomize", F_Randomize, 0, true);
    Function_Add("randomise", F_Randomize, 0, true);
}
