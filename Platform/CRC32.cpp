// CRC-32 over the standard reflected table. The table is made at compile time, so it is ready
// before any thread runs and CRC32_BuildTable has nothing left to do.
#include "Platform/CRC32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> g_crcTable = MakeTable();

}  // namespace

void CRC32_BuildTable() {}

uint32_t CRC32_Update(uint32_t crc, const void* bytes, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (p == nullptr) return crc;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ g_crcTable[(p[i] ^ crc) & 0xFF];
    return crc;
}

uint32_t CRC32_Compute(const void* bytes, size_t length) {
    return CRC32_Update(0xFFFFFFFFu, bytes, length);
}

uint32_t CRC32_ComputeString(const char* text) {
    uint32_t crc = 0xFFFFFFFFu;
    if (text == nullptr) return crc;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        crc = (crc >> 8) ^ g_crcTable[(*p ^ crc) & 0xFF];
    return crc;
}
