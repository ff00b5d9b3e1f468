// Random number built-ins: uniform reals and inclusive integers in a range, a pick among the
// arguments and seeding, all from the engine's one seeded generator.
#pragma once

#include <cstdint>

void Function_Random_Register();

// While set (a rollback game runs) the seed cannot be changed by script.
void Random_SetSeedReadOnly(bool readOnly);
bool Random_IsSeedReadOnly();

// random_range for compiled code: r × |b − a| + min(a, b).
double Math_RandomRange(double a, double b);
// The 63-bit draw of irandom: (v mod |n|) with n's sign; n must not be 0 (0 gives 0).
int64_t Random_Int64(int64_t n);
// The seed randomize derives from the clock.
uint32_t Random_SeedFromClock();
