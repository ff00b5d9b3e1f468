// Base64, CStream (numbers, strings, hex, zlib) and MurmurHash3.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Files/Code/Code_Encoding.h"
#include "Platform/MemoryManager.h"
#include "semantics_fixture.h"

namespace {

// Checks Base64 and MurmurHash3 against published vectors, and the binary stream against bytes
// written by the tests or by zlib. Base64 and the hash work on plain buffers with explicit sizes.
// A CStream reads and writes at one shared position, so the tests seek back before reading what
// they wrote. Text returned by ReadString and ToHex must be released with MemoryManager_Free, and
// the stream returned by ZDecompressStream with delete.
struct Base64Case {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10 test vectors.
const Base64Case kRfc4648[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},      {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesRfc4648Vectors)
{
    for (const Base64Case& c : kRfc4648) {
        char out[32];
        // Filling the buffer with x means the string comparison passes only if the encoder writes
        // its own closing zero. The returned count leaves that zero out.
        memset(out, 'x', sizeof(out));
        const int n = Base64_Encode(c.plain, (int)strlen(c.plain), out, sizeof(out));
        EXPECT_EQ(n, (int)strlen(c.encoded)) << c.plain;
        EXPECT_STREQ(out, c.encoded) << c.plain;
    }
}

TEST(Base64, DecodesRfc4648VectorsAndTheirLengths)
{
    for (const Base64Case& c : kRfc4648) {
        unsigned char out[32];
        memset(out, 0xAA, sizeof(out));
        // The last argument asks for a zero after the data. It is not counted in the result, and
        // the 0xAA fill shows that it was really written.
        const int n = Base64_Decode(c.encoded, sizeof(out), out, true);
        EXPECT_EQ(n, (int)strlen(c.plain)) << c.encoded;
        EXPECT_EQ(std::string((const char*)out, n), c.plain);
        EXPECT_EQ(out[n], 0) << "terminator after the data";
        // Empty text is left out because its length comes back as -3, not 0; the check after the
        // loop pins that value, so callers cannot take the length as a buffer size unchecked.
        if (c.encoded[0] != '\0') {
            EXPECT_EQ(Base64_DecodedLength(c.encoded), (int)strlen(c.plain)) << c.encoded;
        }
    }
    EXPECT_EQ(Base64_DecodedLength(""), -3);
}

TEST(Base64, EncodesAllByteValuesAndDecodesBack)
{
    // 769 bytes leave a remainder of 1 after groups of three, so the text ends in padding. As 7 is
    // odd, i * 7 + 3 passes through all 256 byte values in any run of 256.
    std::vector<unsigned char> data(256 * 3 + 1);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 7 + 3);
    // Four characters for each started group of three, plus the zero: 4 * 257 + 1 = 1029, an exact
    // fit.
    std::vector<char> text(4 * ((data.size() + 2) / 3) + 1);
    ASSERT_EQ(Base64_Encode(data.data(), (int)data.size(), text.data(), (int)text.size()), (int)text.size() - 1);
    std::vector<unsigned char> back(data.size());
    // The buffer has room for the data only, so no closing zero is requested.
    EXPECT_EQ(Base64_Decode(text.data(), (int)back.size(), back.data(), false), (int)data.size());
    EXPECT_EQ(back, data);
}

struct StopCase {
    const char* name;
    const char* text;
    const char* expected;  // decoded bytes
};

TEST(Base64, DecodingStopsAtPaddingSpaceAndForeignCharacters)
{
    // Foreign characters end the text instead of being skipped, so whatever follows a line break
    // is lost. A character carries 6 bits: one left over cannot fill a byte, while three carry 18
    // bits and give two bytes.
    const StopCase cases[] = {
        {"space ends the text", "Zm9v YmFy", "foo"},
        {"padding ends the text", "Zg==Zm9v", "f"},
        {"newline ends the text", "Zm9v\nYmFy", "foo"},
        {"url-safe characters are foreign", "Zm9v-_", "foo"},
        {"single trailing character gives nothing", "Zm9vY", "foo"},
        {"three characters give two bytes", "Zm9vYmE", "fooba"},
    };
    for (const StopCase& c : cases) {
        unsigned char out[32] = {0};
        const int n = Base64_Decode(c.text, sizeof(out), out, false);
        EXPECT_EQ(std::string((const char*)out, n), c.expected) << c.name;
    }
}

TEST(Base64, DecodingRespectsTheOutputSize)
{
    unsigned char out[8];
    memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 4, out, true), 3);  // room for 3 bytes and the zero
    EXPECT_EQ(std::string((const char*)out, 3), "foo");
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0xAA) << "nothing written past the size";
    memset(out, 0xAA, sizeof(out));
    // The limit may fall inside a group of four characters: two of its three bytes are written and
    // the third is dropped.
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 2, out, false), 2);
    EXPECT_EQ(out[2], 0xAA);
}

TEST(Base64, TooSmallBufferReportsAndWritesNothing)
{
    ErrorCapture errors;
    char out[8];
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(Base64_Encode("foobar", 6, out, 8), -1);  // needs 9 bytes
    // One failed call makes exactly one report. The size it names, 8, leaves out the closing zero,
    // which is why a buffer of 8 is still too small.
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Last().find("encoded size 8, buffer size 8"), std::string::npos) << errors.Last();
    for (char c : out) EXPECT_EQ(c, 'x');
}

// Published MurmurHash3 x86 32-bit reference values.
struct MurmurCase {
    const char* data;
    // The length is given explicitly because the data may hold zero bytes, where strlen would stop
    // at once.
    int length;
    uint32_t seed;
    uint32_t hash;
};

TEST(MurmurHash3, MatchesReferenceValues)
{
    // The hash takes four bytes at a time and handles the rest apart, so the rows cover rests of 0
    // to 3: 13 bytes are three blocks and 1 left, 43 are ten blocks and 3 left. Empty data still
    // depends on the seed.
    const MurmurCase cases[] = {
        {"", 0, 0, 0x00000000u},
        {"", 0, 1, 0x514E28B7u},
        {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
        {"\0\0\0\0", 4, 0, 0x2362F9DEu},
        {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
        {"a", 1, 0x9747B28Cu, 0x7FA09EA6u},
        {"ab", 2, 0x9747B28Cu, 0x74875592u},
        {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
        {"abcd", 4, 0x9747B28Cu, 0xF0478627u},
        {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const MurmurCase& c : cases)
        EXPECT_EQ(MurmurHash3_32(c.data, c.length, c.seed), c.hash) << '"' << c.data << "\" seed " << c.seed;
}

TEST(CStream, NumbersAndStringsRoundTripLittleEndian)
{
    CStream s(0);
    s.WriteInt32(-2);
    s.WriteInt64(0x0102030405060708LL);
    s.WriteDouble(3.25);
    s.WriteString("hello");
    s.WriteString("");
    // A string takes a four-byte length and then its characters without a zero, so "hello" needs 9
    // bytes and the empty one 4. The block may be larger than the sum because it grows ahead of
    // need.
    ASSERT_GE(s.m_size, 4 + 8 + 8 + 4 + 5 + 4);
    EXPECT_EQ(s.m_data[0], 0xFE);
    EXPECT_EQ(s.m_data[4], 0x08) << "least significant byte first";
    // The end of the data has to be remembered as a position, since the block size can lie beyond
    // it.
    const int64_t end = s.m_position;
    s.Seek(0, 0);
    EXPECT_EQ(s.ReadInt32(), -2);
    EXPECT_EQ(s.ReadInt64(), 0x0102030405060708LL);
    EXPECT_EQ(s.ReadDouble(), 3.25);
    char* text = s.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    MemoryManager_Free(text);
    // So a null here is not a failure, and there is nothing to free. The length field has still
    // been consumed, which the position check below confirms.
    EXPECT_EQ(s.ReadString(), nullptr) << "a zero length reads as null";
    EXPECT_EQ(s.m_position, end);
}

TEST(CStream, ReadsAtTheEndGiveZeroAndDoNotMove)
{
    CStream s(6);
    s.Seek(6, 0);
    EXPECT_EQ(s.ReadInt32(), 0);
    EXPECT_EQ(s.m_position, 6);
    s.Seek(3, 0);  // three bytes left: a 4-byte read must not run past the block
    EXPECT_EQ(s.ReadInt32(), 0);
    EXPECT_EQ(s.m_position, 3);
    EXPECT_EQ(s.ReadDouble(), 0.0);
    unsigned char buf[8];
    // Unlike the typed reads, which take all their bytes or none, ReadBytes hands over the three
    // that are left and then 0.
    EXPECT_EQ(s.ReadBytes(buf, 8), 3);
    EXPECT_EQ(s.ReadBytes(buf, 8), 0);
}

TEST(CStream, ReadStringClipsALengthBeyondTheBlock)
{
    CStream s(0);
    s.WriteInt32(100);  // claims 100 bytes
    s.WriteBytes("abc", 3);
    const int64_t written = s.m_position;
    s.Seek(0, 0);
    char* text = s.ReadString();
    ASSERT_NE(text, nullptr);
    // Only three characters are compared, because the length is cut to the block and not to what
    // was written. The block grew from 4 to 8 bytes, so one unwritten byte after abc belongs to
    // the text as well.
    EXPECT_EQ(std::string(text).substr(0, 3), "abc");
    MemoryManager_Free(text);
    EXPECT_LE(s.m_position, s.m_size);
    EXPECT_GE(s.m_position, written);
}

TEST(CStream, GrowsToTwiceTheSizeOrTheNeed)
{
    CStream s(4);
    s.Seek(4, 0);
    // Twice the size and the need are both 8 here. The next write needs 8 + 10 = 18, more than
    // twice 8, so the need decides.
    s.WriteInt32(1);
    EXPECT_EQ(s.m_size, 8);
    s.WriteBytes("0123456789", 10);
    EXPECT_EQ(s.m_size, 18);
    // A null source or a count of zero writes nothing and reports 0.
    EXPECT_EQ(s.WriteBytes(nullptr, 4), 0);
    EXPECT_EQ(s.WriteBytes("x", 0), 0);
    s.Seek(-1, 0);  // a position outside the block writes nothing
    s.WriteInt32(7);
    EXPECT_EQ(s.m_position, -1);
}

TEST(CStream, HexTextBothWays)
{
    struct HexCase {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    const HexCase cases[] = {
        {"0aFF", {10, 255}},
        {"0a1", {10}},          // a lone digit is ignored
        {"0aZZ12", {10}},       // counting stops at a pair holding another character
        {"", {}},
    };
    for (const HexCase& c : cases) {
        // The stream starts with 3 bytes, so the size check shows that FromHex replaces the old
        // block, even with an empty one.
        CStream s(3);
        s.FromHex(c.text);
        EXPECT_EQ(s.m_position, 0);
        ASSERT_EQ(s.m_size, (int64_t)c.bytes.size()) << c.text;
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(s.m_data[i], c.bytes[i]);
    }
    CStream s(0);
    s.FromHex("0aFF");
    // ToHex covers the bytes from the start up to the position, and FromHex leaves the position at
    // 0. The caller has to seek past the bytes it wants as text.
    EXPECT_EQ(s.ToHex(), nullptr) << "nothing before the position";
    s.Seek(2, 0);
    char* hex = s.ToHex();
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex, "0AFF");
    MemoryManager_Free(hex);
}

// A compressed form made with zlib's own compress(): a u32 length then the zlib data.
std::vector<unsigned char> Compress(const std::string& plain)
{
    // n goes in as the room available, the worst case for this length, and comes out as the bytes
    // used, hence the resize. Only the zlib data is returned; callers write the length themselves.
    uLongf n = compressBound(plain.size());
    std::vector<unsigned char> out(n);
    EXPECT_EQ(compress(out.data(), &n, (const Bytef*)plain.data(), plain.size()), Z_OK);
    out.resize(n);
    return out;
}

std::string LargeText(size_t n)
{
    std::string s;
    uint32_t x = 12345;
    while (s.size() < n) {
        // A fixed start value and unsigned arithmetic, which wraps modulo 2^32, give the same text
        // on every run: varied, yet repetitive enough to compress.
        x = x * 1103515245u + 12345u;
        s += "line " + std::to_string(x % 1000) + (x & 0x100 ? " alpha\n" : " beta gamma\n");
    }
    s.resize(n);
    return s;
}

TEST(ZDecompressStream, InflatesTheLengthPrefixedForm)
{
    // The output block grows as 16 KiB chunks are appended to it (to max(2 x size, position + n)),
    // so its size is that of the grown block: 11 bytes take 11, 100000 bytes take 131072.
    const std::pair<size_t, int64_t> sizes[] = {{0, 0}, {11, 11}, {16384, 16384}, {100000, 131072}};
    // For 100000 bytes the block goes 16384, 32768, 65536 and then 131072 at the fifth chunk; the
    // last 1696 bytes still fit.
    for (auto [size, blockSize] : sizes) {
        const std::string plain = LargeText(size);
        const std::vector<unsigned char> z = Compress(plain);
        CStream src(0);
        // This puts the length field at offset 4, so the test also shows that reading starts at
        // the current position and not at the start of the stream.
        src.WriteInt32(7);  // something before the compressed form
        src.WriteInt32((int32_t)z.size());
        src.WriteBytes(z.data(), (int64_t)z.size());
        src.WriteInt32(99);  // and after it
        src.Seek(4, 0);
        CStream* out = ZDecompressStream(&src);
        ASSERT_NE(out, nullptr) << size;
        EXPECT_EQ(out->m_position, 0);
        ASSERT_GE(out->m_size, (int64_t)plain.size());
        EXPECT_EQ(std::string((const char*)out->m_data, plain.size()), plain);
        // The unused rest of the grown block must be zero; only the plain text's own length tells
        // where the data ends.
        for (int64_t i = (int64_t)plain.size(); i < out->m_size; ++i) ASSERT_EQ(out->m_data[i], 0);
        EXPECT_EQ(out->m_size, blockSize) << size;
        delete out;
        // Two four-byte integers come before the data, hence the 8. The 99 behind it must be the
        // next thing read.
        EXPECT_EQ(src.m_position, 8 + (int64_t)z.size()) << "the source moves past the data";
        EXPECT_EQ(src.ReadInt32(), 99);
    }
}

TEST(ZDecompressStream, ZeroLengthMeansTheWholeStreamIsZlibData)
{
    const std::string plain = LargeText(5000);
    const std::vector<unsigned char> z = Compress(plain);
    CStream src(0);
    src.WriteBytes(z.data(), (int64_t)z.size());
    src.m_size = src.m_position;  // the block holds exactly the zlib data
    // The first four bytes read as L; for L = 0 the stream would have to start with zeros,
    // so build the L = 0 case by reading past the end.
    src.Seek(src.m_size, 0);
    CStream* out = ZDecompressStream(&src);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string((const char*)out->m_data, plain.size()), plain);
    // The data is taken from the start although the position was at the end, and the position
    // finishes at the end again.
    EXPECT_EQ(src.m_position, src.m_size);
    delete out;
}

TEST(ZDecompressStream, DamagedOrTruncatedDataGivesNull)
{
    const std::string plain = LargeText(40000);
    std::vector<unsigned char> z = Compress(plain);
    {
        CStream src(0);
        // Length and data are both cut in half, so the prefix agrees with the block and only the
        // unfinished zlib data can reveal the damage.
        src.WriteInt32((int32_t)(z.size() / 2));  // truncated: input ends first
        src.WriteBytes(z.data(), (int64_t)z.size() / 2);
        src.Seek(0, 0);
        EXPECT_EQ(ZDecompressStream(&src), nullptr);
    }
    {
        std::vector<unsigned char> bad = z;
        // The low four bits of the first byte name the compression method, 8 for deflate.
        // Inverting the byte turns them into 7, so inflate rejects the header.
        bad[0] ^= 0xFF;  // not a zlib header
        CStream src(0);
        src.WriteInt32((int32_t)bad.size());
        src.WriteBytes(bad.data(), (int64_t)bad.size());
        src.Seek(0, 0);
        EXPECT_EQ(ZDecompressStream(&src), nullptr);
    }
    {
        CStream src(0);
        src.WriteInt32(1000000);  // claims more bytes than the block holds
        src.WriteBytes(z.data(), 20);
        src.Seek(0, 0);
        EXPECT_EQ(ZDecompressStream(&src), nullptr);
    }
}

} // namespace
