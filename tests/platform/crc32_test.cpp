// CRC-32 vectors: the standard CRC-32 without its final inversion.
#include "Platform/CRC32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CRC32, KnownVectors) {
    CRC32_BuildTable();
    struct Case {
        const char* text;
        uint32_t crc;  // ~ of the standard CRC-32
    };
    const Case cases[] = {
        {"", 0xFFFFFFFFu},
        {"a", ~0xE8B7BE43u},
        {"abc", 0xCADBBE3Du},
        {"123456789", ~0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CRC32_Compute(c.text, std::strlen(c.text)), c.crc);
        EXPECT_EQ(CRC32_ComputeString(c.text), c.crc);
    }
}

TEST(CRC32, NullAndBinaryInput) {
    EXPECT_EQ(CRC32_ComputeString(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Compute(nullptr, 0), 0xFFFFFFFFu);
    // Bytes above 0x7F and embedded zeros count like any other byte.
    const unsigned char bytes[] = {0x00, 0xFF, 0x80, 0x00};
    EXPECT_NE(CRC32_Compute(bytes, 4), CRC32_Compute(bytes, 3));
    EXPECT_EQ(CRC32_Compute(bytes, 4), CRC32_Update(CRC32_Compute(bytes, 2), bytes + 2, 2));
    // Thirty-two zero bytes: the standard CRC-32 of them is 0x190A55AD.
    const unsigned char zeros[32] = {};
    EXPECT_EQ(CRC32_Compute(zeros, 32), ~0x190A55ADu);
}

}  // namespace
