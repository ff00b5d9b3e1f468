// How many times slower the checker (sanitizer) builds run: their time limits are multiplied by
// it (the runner's wait for a quit request to be honoured, the time limits of the tests). The
// build sets the same factor for the tests' overall limits (ZK_CHECKER_TIME_SCALE in CMake).
#pragma once

#include "Platform/Sanitizers.h"

#if defined(ZK_THREAD_SANITIZER)
constexpr int kCheckerTimeScale = 8;
#elif defined(ZK_ADDRESS_SANITIZER)
constexpr int kCheckerTimeScale = 4;
#else
constexpr int kCheckerTimeScale = 1;
#endif
