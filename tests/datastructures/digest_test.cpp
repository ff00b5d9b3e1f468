// MD5 and SHA-1 against the published vectors, fed whole and in split updates; the buffer CRC.
#include <gtest/gtest.h>

#include <string>

#include "Files/Buffer/Buffer_Digest.h"
#include "ds_fixture.h"

namespace {

// The expected digests are lowercase hex text. They are compared with the std::string the helpers
// return, so the comparison is by content and not by pointer.
struct DigestCase {
    const char* name;
    std::string input;
    const char* md5;
    const char* sha1;
};

// 1000000 is 15625 * 64, so this message ends exactly on a block boundary and the padding needs a
// block of its own.
std::string Million() { return std::string(1000000, 'a'); }

// The lengths run 0, 1, 3, 14, 26, 56, 62, 80 and 1000000. At 56 bytes the padding byte and the 8
// length bytes make 65, one more than a 64-byte block, so a second block is needed.
const DigestCase kDigestCases[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
     "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
    {"fips two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"rfc alnum", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
     "761c457bf73b14d27e9e9265c46f4b4dda11f940"},
    {"rfc digits",
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
    {"million a", Million(), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// A piece of 0 means one update with the whole input. With any other piece an empty input makes no
// update call at all, so Init followed directly by Final is covered too.
std::string Md5Of(const std::string& s, size_t piece) {
    MD5Context c;
    MD5_Init(&c);
    if (piece == 0) {
        MD5_Update(&c, s.data(), s.size());
    } else {
        // The min clips the last piece: 80 bytes in pieces of 63 go in as 63 and then 17.
        for (size_t i = 0; i < s.size(); i += piece) MD5_Update(&c, s.data() + i, std::min(piece, s.size() - i));
    }
    MD5_Final(&c);
    // 16 digest bytes give 32 hex digits, plus the terminator.
    char hex[33];
    MD5_ToHex(&c, hex);
    return hex;
}

std::string Sha1Of(const std::string& s, size_t piece) {
    SHA1Context c;
    SHA1_Init(&c);
    if (piece == 0) {
        SHA1_Update(&c, s.data(), s.size());
    } else {
        for (size_t i = 0; i < s.size(); i += piece) SHA1_Update(&c, s.data() + i, std::min(piece, s.size() - i));
    }
    // EXPECT records a failed Final but still lets the helper return a string for the caller to
    // compare.
    EXPECT_TRUE(SHA1_Final(&c));
    // 20 digest bytes give 40 hex digits, plus the terminator.
    char hex[41];
    SHA1_ToHex(&c, hex);
    return hex;
}

}  // namespace

TEST(Digests, PublishedVectorsWholeAndSplit) {
    // Pieces of 1 byte, across the 64-byte block boundary (63, 65), and whole.
    const size_t pieces[] = {0, 1, 7, 63, 64, 65};
    for (const DigestCase& c : kDigestCases)
        for (size_t piece : pieces) {
            // Single bytes would take a million update calls per digest here. The 7-byte pieces
            // still run on this input, with 142858 calls.
            if (piece == 1 && c.input.size() > 10000) continue;
            EXPECT_EQ(Md5Of(c.input, piece), c.md5) << c.name << " piece " << piece;
            EXPECT_EQ(Sha1Of(c.input, piece), c.sha1) << c.name << " piece " << piece;
        }
}

TEST(Digests, Sha1UpdateAfterFinalCorrupts) {
    SHA1Context c;
    SHA1_Init(&c);
    SHA1_Update(&c, "abc", 3);
    // The steps below need a finished context, so a failure here ends the test.
    ASSERT_TRUE(SHA1_Final(&c));
    SHA1_Update(&c, "x", 0);  // a zero length leaves a finished context alone
    EXPECT_TRUE(SHA1_Final(&c));
    char hex[41];
    SHA1_ToHex(&c, hex);
    // The second Final must return the stored digest and not pad and hash again.
    EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // One real byte after Final marks the context corrupted, and from then on Final reports
    // failure.
    SHA1_Update(&c, "x", 1);
    EXPECT_TRUE(c.corrupted);
    EXPECT_FALSE(SHA1_Final(&c));
}

using BufferDigests = DsTest;

TEST_F(BufferDigests, CrcMd5Sha1OverBufferRanges) {
    int b = (int)Num("buffer_create", {3, 0, 1});
    // Each write stores one byte at the next position. The char literal reaches the built-in as a
    // number, 97 for 'a'.
    Call("buffer_write", {b, 1, 'a'});
    Call("buffer_write", {b, 1, 'b'});
    Call("buffer_write", {b, 1, 'c'});
    // A length of -1 takes in all three bytes. The CRC is returned without the usual final
    // inversion: CRC-32 of "abc" is 891568578, and 4294967295 - 891568578 = 3403398717.
    EXPECT_EQ(Num("buffer_crc32", {b, 0, -1}), 3403398717.0);
    EXPECT_EQ(Call("buffer_md5", {b, 0, 3}).str(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Call("buffer_sha1", {b, 0, -1}).str(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // With no bytes to process the CRC keeps its start value, all 32 bits set.
    EXPECT_EQ(Num("buffer_crc32", {b, 0, 0}), 4294967295.0);

    // A wrap buffer's range runs past the end and continues at offset 0.
    int w = (int)Num("buffer_create", {3, 2, 1});
    // The storage holds c, a, b. Three bytes from offset 1 are a, b and then c from offset 0,
    // which gives the digest of "abc" again.
    Call("buffer_write", {w, 1, 'c'});
    Call("buffer_write", {w, 1, 'a'});
    Call("buffer_write", {w, 1, 'b'});
    EXPECT_EQ(Call("buffer_md5", {w, 1, 3}).str(), "900150983cd24fb0d6963f7d28e17f72");

    // MD5 of a buffer of size 0 leaves the result as it was (undefined).
    int z = (int)Num("buffer_create", {0, 1, 1});
    EXPECT_TRUE(Call("buffer_md5", {z, 0, -1}).undefined());
}

TEST_F(BufferDigests, LargeStorageStartsZeroed) {
    // Fresh storage beyond the small pools must hold zeros, not old process memory.
    for (int round = 0; round < 3; ++round) {
        int b = (int)Num("buffer_create", {100000, 0, 1});
        EXPECT_EQ(Num("buffer_crc32", {b, 0, -1}), Num("buffer_crc32", {b, 0, -1}));
        int zeros = 0;
        // Probes every 997th byte, offsets 0 to 99700. That is 101 probes, the same as the
        // rounded-up division 100996 / 997 below.
        for (int off = 0; off < 100000; off += 997) zeros += Num("buffer_peek", {b, off, 1}) == 0 ? 1 : 0;
        EXPECT_EQ(zeros, (100000 + 996) / 997);
        // Dirties the storage before it is released, so that a later round given the same memory
        // would see 0xAB if it were not zeroed.
        Call("buffer_fill", {b, 0, 1, 0xAB, 100000});
        Call("buffer_delete", {b});
    }
}
