// The runner interface handed to native extension libraries: 99 pointer-sized slots of runner
// services in a fixed order (slot n at byte offset 8 * n), with the small adapters that exist
// only for this table.
#pragma once

#include <cstdint>

constexpr int ZK_RUNNER_INTERFACE_SLOTS = 99;

// Fills all 99 slots (slot 31 null, slots 54 and 55 addresses of runner variables).
void Extension_FillRunnerInterface(void* slots[ZK_RUNNER_INTERFACE_SLOTS]);

// The runner flag behind slot 54 (0 from program start; the runner neither writes nor reads it).
extern int32_t g_ExtensionInterfaceFlag;

// Slots 62 and 64: the full path for reading (bundle) or writing (save) of a name into a caller
// buffer of size bytes. False for a null path (and, for writing, an empty one) and when the
// path with its terminator does not fit; the buffer then holds an empty text when size > 0.
bool Extension_BundlePathResolve(char* out, int32_t size, const char* path);
bool Extension_SavePathResolve(char* out, int32_t size, const char* path);
// Slot 65: Base64 of n bytes into a buffer of size bytes; false (nothing written) when it does
// not hold the text plus at least one further group of 4.
bool Extension_Base64Encode(const void* data, uint64_t n, char* out, uint64_t size);
