// Buffers: growth, alignment and wrap phases, typed reads, half floats, seeks, resizes, fills,
// the table, compression, Base64 and the game's receive path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Surface.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Function/Function_Buffer.h"
#include "Platform/MemoryManager.h"
#include "ds_fixture.h"

using Buffers = DsTest;

namespace {
// The kind argument of buffer_create: it decides what happens at the end of the buffer, as the
// tests below show for each kind.
enum { FIXED = 0, GROW = 1, WRAP = 2, FAST = 3 };
// The numbers count up from 1, so F64 is 9, STRING 11 and TEXT 13. STRING writes a terminator
// after the text, TEXT does not. The order is part of the script interface and must not change.
enum { U8 = 1, S8, U16, S16, U32, S32, F16, F32, F64, BOOL, STRING, U64, TEXT };
}  // namespace

TEST_F(Buffers, GrowBufferDoublesFromFour) {
    int b = (int)Num("buffer_create", {0, GROW, 1});
    Call("buffer_write", {b, U32, 1});
    EXPECT_EQ(Num("buffer_get_size", {b}), 4);
    Call("buffer_write", {b, U32, 2});
    EXPECT_EQ(Num("buffer_get_size", {b}), 8);
    // Writing needs 8 + 10 = 18 bytes, so the size doubles twice, from 8 to 16 to 32. The position
    // stops at 18, the end of the data and not of the room.
    Call("buffer_write", {b, STRING, "123456789"});  // 10 bytes at 8 of 8
    EXPECT_EQ(Num("buffer_get_size", {b}), 32);
    EXPECT_EQ(Num("buffer_tell", {b}), 18);
    // Base 0 counts from the start; 8 is where the string began.
    Call("buffer_seek", {b, 0, 8});
    EXPECT_EQ(Call("buffer_read", {b, STRING}).str(), "123456789");
    EXPECT_EQ(Num("buffer_tell", {b}), 18);
}

TEST_F(Buffers, AlignmentPlacesValuesOnTheGrid) {
    int b = (int)Num("buffer_create", {16, FIXED, 4});
    // Marks the bytes that the alignment will skip, to show later that a write leaves its padding
    // as it was.
    for (int i = 1; i < 4; ++i) Call("buffer_poke", {b, i, U8, 0xEE});
    Call("buffer_write", {b, U8, 7});
    // The position is 1 after the single byte. The next multiple of 4 is 4, so the value takes
    // bytes 4 to 7 and the position ends at 8.
    Call("buffer_write", {b, U32, 0x01020304});
    EXPECT_EQ(Num("buffer_tell", {b}), 8);
    EXPECT_EQ(Num("buffer_peek", {b, 4, U32}), 0x01020304);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(Num("buffer_peek", {b, i, U8}), 0xEE) << i;
    // buffer_create accepts 1..1024 and reduces to a power of two up to 512.
    EXPECT_EQ(Num("buffer_get_alignment", {Num("buffer_create", {1, FIXED, 1024})}), 1);
    // 100 is no power of two and goes up to 128. The 0 and 1025 that follow lie just outside the
    // accepted range.
    EXPECT_EQ(Num("buffer_get_alignment", {Num("buffer_create", {1, FIXED, 100})}), 128);
    EXPECT_EQ(Num("buffer_create", {1, FIXED, 0}), -1);
    EXPECT_TRUE(ErrorSeen("buffer_create: Illegal alignment size 0"));
    EXPECT_EQ(Num("buffer_create", {1, FIXED, 1025}), -1);
}

TEST_F(Buffers, WrapCarriesThePhaseAcrossTheEnd) {
    int b = (int)Num("buffer_create", {10, WRAP, 4});
    Call("buffer_write", {b, U32, 0x11111111});
    Call("buffer_write", {b, U32, 0x22222222});
    // The lowest byte is stored first: 0x66 and 0x55 go to the last two places, 0x44 and 0x33 to
    // the first two. A 16-bit read at 8 therefore gives 0x5566 and one at 0 gives 0x3344.
    Call("buffer_write", {b, U32, 0x33445566});  // bytes 8, 9, then 0, 1
    EXPECT_EQ(Num("buffer_tell", {b}), 2);
    EXPECT_EQ(Num("buffer_peek", {b, 8, U16}), 0x5566);
    EXPECT_EQ(Num("buffer_peek", {b, 0, U16}), 0x3344);
    IBuffer* raw = Buffer_Get(b);
    // The grid runs on across the end instead of starting anew. The buffer is 10 bytes long and 10
    // mod 4 is 2, so one pass shifts the grid by 2.
    EXPECT_EQ(raw->m_WrapPhase, 2);
    // At position 2 with phase 2 the sum is 4, already on the grid, so no padding is added and the
    // value fills bytes 2 to 5.
    Call("buffer_write", {b, U32, 0x77777777});
    // Placed at p with (p + phase) a multiple of 4.
    EXPECT_EQ(Num("buffer_tell", {b}), 6);
    EXPECT_EQ(Num("buffer_peek", {b, 2, U32}), 0x77777777);
    // A relative seek of -1 from 0 wraps to size - 1.
    Call("buffer_seek", {b, 0, 0});
    EXPECT_EQ(Num("buffer_seek", {b, 1, -1}), 9);
}

TEST_F(Buffers, FixedBufferRefusesAndReadsPastEnd) {
    int b = (int)Num("buffer_create", {3, FIXED, 1});
    // Four bytes do not fit into three. The write is refused whole with -2, and the peek below
    // shows that no part of it was stored.
    EXPECT_EQ(Num("buffer_write", {b, U32, 5}), -2);
    EXPECT_EQ(Num("buffer_peek", {b, 0, U8}), 0);
    IBuffer* raw = Buffer_Get(b);
    Val v;
    // Called on the buffer itself, a failed read returns -1 and leaves -3 as the value. The script
    // function further down turns the same case into 0 with an error message.
    EXPECT_EQ(raw->Read(U32, &v.v), -1);
    EXPECT_EQ(v.real(), -3.0);
    Call("buffer_seek", {b, 0, 0});
    EXPECT_EQ(Num("buffer_read", {b, U32}), 0);
    EXPECT_TRUE(ErrorSeen("Attempting to read from outside the buffer, returning 0"));
    // The last 2 bytes cannot hold a 32-bit value.
    Errors().clear();
    // The position is inside the buffer but bytes 1 and 2 are too few; being in range at the start
    // is not enough.
    Call("buffer_seek", {b, 0, 1});
    EXPECT_EQ(Num("buffer_read", {b, U32}), 0);
    EXPECT_TRUE(ErrorSeen("Attempting to read from outside the buffer"));
}

TEST_F(Buffers, TypedReadsConvertByType) {
    int b = (int)Num("buffer_create", {8, FIXED, 1});
    // Four bytes of 0xFF make signed and unsigned reads of the same width differ: 255 against -1.
    for (int i = 0; i < 4; ++i) Call("buffer_poke", {b, i, U8, 0xFF});
    struct Case {
        int type;
        double expected;
        uint32_t kind;
    } cases[] = {{U8, 255, VALUE_INT32},   {S8, -1, VALUE_INT32},       {U16, 65535, VALUE_INT32}, {S16, -1, VALUE_INT32},
                 {U32, 4294967295.0, VALUE_INT64}, {S32, -1, VALUE_INT32}, {BOOL, 255, VALUE_INT32}};
    for (const Case& c : cases) {
        Call("buffer_seek", {b, 0, 0});
        Val r = Call("buffer_read", {b, c.type});
        EXPECT_EQ(r.real(), c.expected) << c.type;
        EXPECT_EQ(r.kind(), c.kind) << c.type;
    }
    int g = (int)Num("buffer_create", {1, GROW, 1});
    Call("buffer_write", {g, F64, 3.25});
    Call("buffer_write", {g, F32, 0.5});
    // Passed as a 64-bit integer and compared through the integer field, so that no step goes
    // through a floating-point number.
    Call("buffer_write", {g, U64, Val::Int64(0x123456789ABCLL)});
    // A write of BOOL stores 0 or 1, so the 7 comes back as 1. That differs from the poked 0xFF
    // above, which never went through this conversion.
    Call("buffer_write", {g, BOOL, 7});
    Call("buffer_seek", {g, 0, 0});
    EXPECT_EQ(Num("buffer_read", {g, F64}), 3.25);
    EXPECT_EQ(Num("buffer_read", {g, F32}), 0.5);
    EXPECT_EQ(Call("buffer_read", {g, U64}).v.v64, 0x123456789ABCLL);
    EXPECT_EQ(Num("buffer_read", {g, BOOL}), 1);
    // 14 is one past TEXT, the last known type, and gives -1 where a lack of room gives -2.
    EXPECT_EQ(Num("buffer_write", {g, 14, 1}), -1);
    EXPECT_EQ(Num("buffer_sizeof", {U64}), 8);
    // A string has no fixed size, so 0 is returned for it.
    EXPECT_EQ(Num("buffer_sizeof", {STRING}), 0);
}

TEST(HalfFloat, RoundingAndRange) {
    // The rows sit at the edges of the 16-bit format. 65504 is its largest finite value; 65520 is
    // halfway to 65536 and already becomes infinity. 2^-24 is the smallest value above zero, a
    // quarter of it vanishes, and 2^-14 is the smallest normal number.
    struct Case {
        double in;
        uint16_t bits;
    } cases[] = {{65504.0, 0x7BFF},
                 {65520.0, 0x7C00},
                 {70000.0, 0x7C00},
                 {1.0 + std::ldexp(1.0, -11), 0x3C01},  // tie rounded away from zero
                 {std::ldexp(1.0, -24), 0x0001},
                 {std::ldexp(1.0, -26), 0x0000},
                 {-2.0, 0xC000},
                 {1.0, 0x3C00},
                 {INFINITY, 0x7C00},
                 {-INFINITY, 0xFC00},
                 {NAN, 0x7E00},
                 {std::ldexp(1.0, -14), 0x0400}};
    for (const Case& c : cases) EXPECT_EQ(Half_FromFloat(c.in), c.bits) << c.in;
    // Half_ToFloat returns the bits of a 32-bit float in an integer. memcpy reinterprets them; a
    // cast would convert the integer's value instead.
    auto back = [](uint16_t h) {
        uint32_t b = Half_ToFloat(h);
        float f;
        memcpy(&f, &b, 4);
        return (double)f;
    };
    EXPECT_EQ(back(0x0001), std::ldexp(1.0, -24));
    EXPECT_EQ(back(0x7BFF), 65504.0);
    // The tie 1 + 2^-11 was rounded up to these bits, and they read back as the next step above 1,
    // which is 1 + 2^-10. Rounding to even would have given 1.
    EXPECT_EQ(back(0x3C01), 1.0 + std::ldexp(1.0, -10));
    EXPECT_TRUE(std::isinf(back(0xFC00)) && back(0xFC00) < 0);
    EXPECT_TRUE(std::isnan(back(0x7E00)));
}

TEST_F(Buffers, SeekResizeAndUsedSize) {
    int b = (int)Num("buffer_create", {8, FIXED, 1});
    // From base 2 the offset counts backwards from the end: 3 gives 8 - 3 = 5, and 100 would lie
    // before the start and stops at 0.
    EXPECT_EQ(Num("buffer_seek", {b, 2, 100}), 0);
    EXPECT_EQ(Num("buffer_seek", {b, 2, 3}), 5);
    // A relative move from 5 by -10 also stops at 0 in a fixed buffer, whereas a wrap buffer comes
    // round at the other end.
    EXPECT_EQ(Num("buffer_seek", {b, 1, -10}), 0);
    Call("buffer_seek", {b, 0, 6});
    // The position 6 lies outside the new size of 4, and it goes back to 0 instead of to the new
    // end.
    Call("buffer_resize", {b, 4});
    EXPECT_EQ(Num("buffer_tell", {b}), 0);
    EXPECT_EQ(Num("buffer_get_size", {b}), 4);
    Call("buffer_resize", {b, -5});  // refused without an error
    EXPECT_FALSE(ErrorSeen("buffer_resize"));
    EXPECT_EQ(Num("buffer_get_size", {b}), 4);
    Call("buffer_write", {b, U16, 1});
    // The request for 1 does not take the used size below 2, where the write just ended. The
    // request for 100 is cut to the buffer's size of 4.
    Call("buffer_set_used_size", {b, 1});
    EXPECT_EQ(Buffer_Get(b)->m_UsedSize, 2);
    Call("buffer_set_used_size", {b, 100});
    EXPECT_EQ(Buffer_Get(b)->m_UsedSize, 4);
}

TEST_F(Buffers, PeekAtTheEnd) {
    int b = (int)Num("buffer_create", {4, FIXED, 1});
    // Offset 4 is one past the last byte. A number cannot be read there and gives undefined, while
    // a string simply has no characters left.
    EXPECT_TRUE(Call("buffer_peek", {b, 4, U8}).undefined());
    EXPECT_EQ(Call("buffer_peek", {b, 4, STRING}).str(), "");
    EXPECT_TRUE(Call("buffer_peek", {b, -1, U8}).undefined());
}

TEST_F(Buffers, EmptyWrapBufferIsRefusedNotLooped) {
    // With size 0 there is no place to wrap to, so code that goes round until a value fits would
    // never finish. That the calls below return at all is part of the test.
    int b = (int)Num("buffer_create", {0, WRAP, 4});
    // No room: the write's own code, the read's out-of-range error, no error of its own.
    EXPECT_EQ(Num("buffer_write", {b, U32, 1}), -2);
    EXPECT_FALSE(ErrorSeen("buffer_wrap of size 0"));
    EXPECT_EQ(Num("buffer_read", {b, U32}), 0);
    EXPECT_TRUE(ErrorSeen("Attempting to read from outside the buffer, returning 0"));
    EXPECT_TRUE(Call("buffer_peek", {b, 0, U8}).undefined());
    // Neither this nor the fill has a result to check; they have to come back without touching
    // memory.
    Call("buffer_poke", {b, 3, U8, 1});
    Call("buffer_fill", {b, 0, U8, 1, -1});
    // Direct engine calls also end.
    IBuffer* raw = Buffer_Get(b);
    EXPECT_EQ(raw->WriteNumber(U32, 1), -2);
    EXPECT_EQ(raw->Seek(1, -5), 0);
}

TEST_F(Buffers, TableReusesSlotsAndFreesUnknownKinds) {
    EXPECT_EQ(Num("buffer_create", {4, 9, 1}), -1);
    EXPECT_TRUE(ErrorSeen("Unknown buffer type"));
    std::vector<int> ids;
    // 33 is one more than 32, so the table has to hold 64 slots by the end.
    for (int i = 0; i < 33; ++i) ids.push_back((int)Num("buffer_create", {1, FIXED, 1}));
    EXPECT_EQ(ids[0], 0);  // the unknown kind's slot was freed again
    EXPECT_EQ(ids[32], 32);
    EXPECT_EQ(Buffer_TableCapacity(), 64);
    Call("buffer_delete", {3});
    EXPECT_EQ(Num("buffer_create", {1, FIXED, 1}), 3);
    // Holes freed high first still fill lowest first, then the table goes on past its end.
    Call("buffer_delete", {20});
    Call("buffer_delete", {5});
    EXPECT_EQ(Num("buffer_create", {1, FIXED, 1}), 5);
    EXPECT_EQ(Num("buffer_create", {1, FIXED, 1}), 20);
    EXPECT_EQ(Num("buffer_create", {1, FIXED, 1}), 33);
    Call("buffer_delete", {33});
    EXPECT_EQ(Buffer_Get(-1), nullptr);
    // Three kinds of bad index are covered: below zero, just past the capacity of 64, and 40,
    // which is inside the table but has no buffer.
    EXPECT_EQ(Buffer_Get(64), nullptr);
    EXPECT_EQ(Buffer_Get(40), nullptr);
    // An undefined argument must not be read as index 0, since a buffer lives there.
    EXPECT_FALSE(Call("buffer_exists", {Val()}).v.val != 0);
    EXPECT_TRUE(Call("buffer_exists", {3}).v.val != 0);
    EXPECT_EQ(Num("buffer_get_type", {Val()}), -1);
}

TEST_F(Buffers, FillAlignedCopiesAndPads) {
    int b = (int)Num("buffer_create", {8, FIXED, 4});
    Call("buffer_fill", {b, 0, U8, 0xEE, 8});
    // An element takes 2 bytes and the alignment is 4, so values go to offsets 0 and 4. Unlike a
    // write, a fill sets the 2 bytes between them to zero.
    Call("buffer_fill", {b, 0, U16, 0x0102, 8});
    const double expect[8] = {2, 1, 0, 0, 2, 1, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Num("buffer_peek", {b, i, U8}), expect[i]) << i;
    Call("buffer_fill", {b, 0, U8, 0xEE, 8});
    // Starts off the grid: byte 0 lies before the range and keeps its 0xEE, bytes 1 to 3 are
    // zeroed as padding, and the first value lands at 4.
    Call("buffer_fill", {b, 1, U16, 0x0102, 7});
    const double expect2[8] = {0xEE, 0, 0, 0, 2, 1, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Num("buffer_peek", {b, i, U8}), expect2[i]) << i;
}

TEST_F(Buffers, CopyCompressAndBase64) {
    int src = (int)Num("buffer_create", {0, GROW, 1});
    std::string text(2000, 'x');
    // TEXT adds no terminator, so exactly 2000 bytes count as used and the sizes below come out
    // even.
    Call("buffer_write", {src, TEXT, text});
    int z = (int)Num("buffer_compress", {src, 0, -1});
    ASSERT_GE(z, 0);
    EXPECT_LT(Num("buffer_get_size", {z}), 100);
    int back = (int)Num("buffer_decompress", {z});
    ASSERT_GE(back, 0);
    EXPECT_EQ(Num("buffer_get_size", {back}), 2000);
    // A length of -1 must cover the same bytes as the explicit 2000.
    EXPECT_EQ(Num("buffer_crc32", {back, 0, -1}), Num("buffer_crc32", {src, 0, 2000}));

    int junk = (int)Num("buffer_create", {0, GROW, 1});
    Call("buffer_write", {junk, TEXT, "not zlib at all"});
    EXPECT_EQ(Num("buffer_decompress", {junk}), -1);
    // -3 is zlib's Z_DATA_ERROR: the input is not a valid stream.
    EXPECT_TRUE(LineSeen("inflate failed with error:-3"));

    int empty = (int)Num("buffer_create", {0, GROW, 1});
    EXPECT_EQ(Num("buffer_copy", {empty, 0, 10, src, 0}), 0);
    EXPECT_EQ(Call("buffer_base64_encode", {empty, 0, -1}).str(), "");
    int dst = (int)Num("buffer_create", {4, FIXED, 1});
    // Asks for 100 bytes at offset 2 of a 4-byte fixed buffer. Two fit, the rest is dropped, and
    // the byte before the offset stays 0.
    Call("buffer_copy", {src, 0, 100, dst, 2});
    EXPECT_EQ(Num("buffer_peek", {dst, 2, U8}), 'x');
    EXPECT_EQ(Num("buffer_peek", {dst, 1, U8}), 0);

    EXPECT_EQ(Num("buffer_base64_decode", {""}), -1);
    int d = (int)Num("buffer_base64_decode", {"aGVsbG8="});
    EXPECT_EQ(Num("buffer_get_size", {d}), 5);
    // The decoded data has no terminator; the string read ends at the end of the buffer instead.
    EXPECT_EQ(Call("buffer_read", {d, STRING}).str(), "hello");
    EXPECT_EQ(Call("buffer_base64_encode", {d, 0, -1}).str(), "aGVsbG8=");
}

// A copy takes only bytes below the source's used size: a start at or past it copies nothing,
// also when the count is negative (which otherwise means "to the end of the source").
TEST_F(Buffers, CopyStartsBelowTheUsedSize) {
    // The used size limits where a copy may start, not where it ends. With 2 bytes used, offset 1
    // and count -1 copy 8 - 1 = 7 bytes, up to the source's full size, while offset 2 copies none.
    struct Case {
        int usedBytes, srcOffset, count;
        int copied;  // bytes of the destination overwritten from offset 0
    } cases[] = {
        {0, 0, -1, 0}, {0, 0, 8, 0}, {2, 2, -1, 0}, {2, 5, -1, 0}, {2, 2, 4, 0},
        {2, 0, 0, 0},  {2, 0, -1, 8}, {2, 1, -1, 7}, {2, 0, 3, 3},
    };
    for (const Case& c : cases) {
        int src = (int)Num("buffer_create", {8, FIXED, 1});
        for (int i = 0; i < c.usedBytes; ++i) Call("buffer_write", {src, U8, 0x11});
        int dst = (int)Num("buffer_create", {8, FIXED, 1});
        // 0xEE occurs nowhere in the source, which holds 0x11 and zeros, so a changed byte is
        // surely a copied one.
        Call("buffer_fill", {dst, 0, U8, 0xEE, 8});
        Call("buffer_copy", {src, c.srcOffset, c.count, dst, 0});
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(Num("buffer_peek", {dst, i, U8}) != 0xEE, i < c.copied)
                << "used " << c.usedBytes << " offset " << c.srcOffset << " count " << c.count << " byte " << i;
        Call("buffer_delete", {src});
        Call("buffer_delete", {dst});
    }
}

// Bytes that do not compress still fit the block of length / 100 + length + 12 bytes, and come
// back whole.
TEST_F(Buffers, IncompressibleBytesRoundTrip) {
    uint32_t x = 12345;
    // The lengths lie on both sides of 100, where length / 100 turns from 0 to 1: the bound is 111
    // bytes for 99 and 113 for 100.
    for (int length : {1, 7, 99, 100, 101, 4096, 65536, 200003}) {
        SCOPED_TRACE(length);
        int b = (int)Num("buffer_create", {length, FIXED, 1});
        std::vector<uint8_t> bytes((size_t)length);
        // A fixed start value gives the same bytes on each run, so a failure can be repeated. The
        // top byte is taken because the low bits of such a generator repeat after a short cycle.
        for (uint8_t& c : bytes) c = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
        Buffer_Get(b)->WriteRaw(U8, bytes.data(), length);
        int z = (int)Num("buffer_compress", {b, 0, -1});
        ASSERT_GE(z, 0);
        // At 200003 bytes the bound is 2000 + 200003 + 12 = 202015.
        EXPECT_LE(Num("buffer_get_size", {z}), length / 100 + length + 12);
        int back = (int)Num("buffer_decompress", {z});
        ASSERT_GE(back, 0);
        ASSERT_EQ(Num("buffer_get_size", {back}), length);
        EXPECT_EQ(memcmp(Buffer_Get(back)->m_pData, bytes.data(), (size_t)length), 0);
        for (int i : {b, z, back}) Call("buffer_delete", {i});
    }
}

TEST_F(Buffers, DecompressIsCappedForOutsideInput) {
    // Zeros deflated: a few hundred kilobytes that inflate to `total` bytes.
    auto packedZeros = [](int64_t total) {
        std::vector<uint8_t> zeros(1 << 20, 0);
        z_stream zs{};
        deflateInit(&zs, 1);
        std::vector<uint8_t> out;
        uint8_t chunk[65536];
        // Feeds the same block of 1 MiB again and again, so the test never holds the full amount
        // of zeros in memory.
        for (int64_t left = total; left > 0; left -= (int64_t)zeros.size()) {
            zs.next_in = zeros.data();
            zs.avail_in = (uInt)(left < (int64_t)zeros.size() ? left : (int64_t)zeros.size());
            // Z_FINISH is due with the last piece, which may be shorter than a block; without it
            // the stream would have no proper end.
            int flush = left <= (int64_t)zeros.size() ? Z_FINISH : Z_NO_FLUSH;
            // A completely filled chunk may mean that more output is waiting, so deflate is called
            // again until it leaves room.
            do {
                zs.next_out = chunk;
                zs.avail_out = sizeof(chunk);
                deflate(&zs, flush);
                out.insert(out.end(), chunk, chunk + (sizeof(chunk) - zs.avail_out));
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
        return out;
    };
    // A small stream that would inflate past the limit fails cleanly instead of growing on.
    std::vector<uint8_t> out = packedZeros(BUFFER_DECOMPRESS_LIMIT + (1 << 20));
    int b = (int)Num("buffer_create", {0, GROW, 1});
    Buffer_Get(b)->WriteRaw(U8, out.data(), (int)out.size());
    EXPECT_EQ(Num("buffer_decompress", {b}), -1);
    EXPECT_TRUE(LineSeen("inflate failed with error"));
    // Below the limit the whole output comes back, through several growth steps.
    const int64_t below = BUFFER_DECOMPRESS_LIMIT - (1 << 20) - 12345;
    out = packedZeros(below);
    int c = (int)Num("buffer_create", {0, GROW, 1});
    Buffer_Get(c)->WriteRaw(U8, out.data(), (int)out.size());
    int plain = (int)Num("buffer_decompress", {c});
    ASSERT_GE(plain, 0);
    EXPECT_EQ(Num("buffer_get_size", {plain}), (double)below);
}

TEST_F(Buffers, ReceivePathOnAPythonFixture) {
    // The game's receive path: Base64 text -> buffer -> inflate -> zero-terminated JSON text.
    const std::string json = "{\"Type\":\"Deltas\",\"Seq\":7,\"Text\":\"h\\u00e9llo\"}";
    // The payload comes from a separate script, so compression and Base64 are checked against
    // another program's output and not just against their own counterparts here.
    std::string b64 = Python("make_payload.py", json);
    ASSERT_FALSE(b64.empty()) << "python3 fixture failed";
    int packed = (int)Num("buffer_base64_decode", {b64});
    ASSERT_GE(packed, 0);
    int plain = (int)Num("buffer_decompress", {packed});
    ASSERT_GE(plain, 0);
    EXPECT_EQ(Call("buffer_read", {plain, STRING}).str(), json);
    Call("buffer_delete", {packed});
    Call("buffer_delete", {plain});
}

TEST_F(Buffers, FastBufferBytesOnly) {
    int b = (int)Num("buffer_create", {2, FAST, 1});
    // A fast buffer takes bytes alone; another type gives -4, a different code from the -2 for a
    // full buffer.
    EXPECT_EQ(Num("buffer_write", {b, U16, 1}), -4);
    // Cut to 8 bits: 300 - 256 = 44, the value read back below.
    EXPECT_EQ(Num("buffer_write", {b, U8, 300}), 0);
    EXPECT_EQ(Num("buffer_write", {b, U8, 1}), 0);
    EXPECT_EQ(Num("buffer_write", {b, U8, 1}), -2);
    Call("buffer_seek", {b, 0, 0});
    EXPECT_EQ(Num("buffer_read", {b, U8}), 44);
    // Past the end a fast buffer gives 0, where the other kinds give undefined.
    EXPECT_EQ(Num("buffer_peek", {b, 5, U8}), 0);
    // Made from data: a fast buffer reads from 0 only after a seek.
    uint8_t bytes[2] = {9, 8};
    // The third argument tells whether the buffer takes over the block. It is false here, as the
    // bytes live on the stack.
    int f = Buffer_CreateFromData(bytes, 2, false, FAST, 1);
    EXPECT_EQ(Num("buffer_tell", {f}), 2);
    uint8_t* owned = static_cast<uint8_t*>(MemoryManager_Alloc(2, __FILE__, __LINE__, false));
    owned[0] = 5;
    owned[1] = 6;
    // With true the block belongs to the buffer from now on. It therefore comes from
    // MemoryManager_Alloc and is not released here.
    int g = Buffer_CreateFromData(owned, 2, true, GROW, 1);
    EXPECT_EQ(Num("buffer_read", {g, U8}), 5);
}

namespace {
// Stands in for a surface of 2 by 2 pixels with 4 bytes each, which makes the 16 bytes the test
// buffer holds.
uint8_t g_surfacePixels[2 * 2 * 4];
bool FakeQuery(int id, int* w, int* h, int* format) {
    // 7 is the one surface that exists; other ids are reported as missing.
    if (id != 7) return false;
    *w = 2;
    *h = 2;
    *format = 6;
    return true;
}
uint8_t* FakeRead(int, int w, int h) {
    // A fresh block from the memory manager is passed to the caller, which has to release it; a
    // pointer to the static array would not do.
    uint8_t* p = static_cast<uint8_t*>(MemoryManager_Alloc((size_t)w * h * 4, __FILE__, __LINE__, false));
    memcpy(p, g_surfacePixels, sizeof(g_surfacePixels));
    return p;
}
bool FakeWrite(int, const uint8_t* bytes, int w, int h) {
    memcpy(g_surfacePixels, bytes, (size_t)w * h * 4);
    return true;
}
}  // namespace

TEST_F(Buffers, SurfaceCopiesThroughTheGraphicsHooks) {
    int b = (int)Num("buffer_create", {16, FIXED, 1});
    // No hooks are set yet, so even surface 7 counts as missing.
    Call("buffer_get_surface", {b, 7, 0});
    EXPECT_TRUE(ErrorSeen("surface does not exist 7"));
    BufferSurfaceHooks hooks{FakeQuery, FakeRead, FakeWrite};
    Buffer_SetSurfaceHooks(&hooks);
    // Values 1 to 16, so the last byte, at offset 15, has to read as 16 if the whole surface was
    // copied.
    for (int i = 0; i < 16; ++i) g_surfacePixels[i] = (uint8_t)(i + 1);
    Call("buffer_get_surface", {b, 7, 0});
    EXPECT_EQ(Num("buffer_peek", {b, 15, U8}), 16);
    Call("buffer_fill", {b, 0, U8, 3, 16});
    Call("buffer_set_surface", {b, 7, 0});
    EXPECT_EQ(g_surfacePixels[5], 3);
    // The hooks are a local variable, so the registered pointer is cleared before the test
    // returns.
    Buffer_SetSurfaceHooks(nullptr);
}

namespace {
const uint8_t kVertexBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// Vertex buffer 3: two vertices of bytes and no format.
bool FormatlessVertices(int vb, BufferVertexInfo* info) {
    if (vb != 3) return false;
    *info = BufferVertexInfo{kVertexBytes, 2, 0, false};
    return true;
}
}  // namespace

// A vertex buffer with vertices but no format is empty to the create forms; the copy form checks
// the count and start first and names the format.
TEST_F(Buffers, VertexBufferWithoutAFormat) {
    // The query function is global, so it is put back at the end for the tests that follow.
    auto* saved = g_pfnBufferVertexQuery;
    g_pfnBufferVertexQuery = FormatlessVertices;
    EXPECT_EQ(Num("buffer_create_from_vertex_buffer", {3, 1, 1}), -1);
    EXPECT_TRUE(ErrorSeen("buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer."));
    EXPECT_EQ(Num("buffer_create_from_vertex_buffer_ext", {3, 1, 1, 0, 0}), -1);
    EXPECT_TRUE(ErrorSeen("buffer_create_from_vertex_buffer_ext: Can't create buffer from empty vertex buffer."));
    const double b = Num("buffer_create", {16, 1, 1});
    // Start 0 and count 1 are valid for the two vertices, so the call gets past those checks and
    // reaches the one for the format.
    Call("buffer_copy_from_vertex_buffer", {3, 0, 1, b, 0});
    EXPECT_TRUE(ErrorSeen("buffer_copy_from_vertex_buffer: vertex format is invalid."));
    g_pfnBufferVertexQuery = saved;
}
