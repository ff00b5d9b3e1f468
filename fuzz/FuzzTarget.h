// Fuzz targets: each file in fuzz/ defines one entry point taking outside bytes with
// ZK_FUZZ_TARGET(name). Built with ZK_LIBFUZZER the entry is libFuzzer's own (one program per
// target); otherwise it is registered by name, so the corpus replay runs every target in one
// test program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

struct FuzzTargetEntry {
    const char* name;
    FuzzEntry entry;
};

// Registers a target (static initialisation of the replay build).
bool Fuzz_Register(const char* name, FuzzEntry entry);
// Every registered target, in registration order.
const std::vector<FuzzTargetEntry>& Fuzz_Targets();

#ifdef ZK_LIBFUZZER
#define ZK_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define ZK_FUZZ_TARGET(name)                                                                     \
    static int FuzzOne_##name(const uint8_t* data, size_t size);                                 \
    [[maybe_unused]] static const bool g_fuzzRegistered_##name = Fuzz_Register(#name, FuzzOne_##name); \
    static int FuzzOne_##name(const uint8_t* data, size_t size)
#endif

// Fails the run (abort, so libFuzzer keeps the input) when cond does not hold: for properties a
// target checks beyond "no crash", such as nothing written outside a folder.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) Fuzz_CheckFailed(#cond, __FILE__, __LINE__);                                \
    } while (0)
[[noreturn]] void Fuzz_CheckFailed(const char* what, const char* file, int line);
