// CRC-32 (reflected polynomial 0xEDB88320, start 0xFFFFFFFF, no final inversion) used for
// string hashes and buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Makes the table once; later calls return at once. The table is also made on first use.
void CRC32_BuildTable();
// Start 0xFFFFFFFF, no final inversion: "abc" gives 0xCADBBE3D, no bytes 0xFFFFFFFF.
uint32_t CRC32_Compute(const void* bytes, size_t length);
// Continues a running CRC over more bytes (start with 0xFFFFFFFF).
uint32_t CRC32_Update(uint32_t crc, const void* bytes, size_t length);
// The same over a zero-terminated text; null gives 0xFFFFFFFF.
uint32_t CRC32_ComputeString(const char* text);
