// MD5 and SHA-1 digests: the standard block transforms, fed incrementally.
#include "Files/Buffer/Buffer_Digest.h"

#include <cstdio>
#include <cstring>

namespace {

// Computes MD5 and SHA-1 over input that may arrive in pieces of any size. Each context collects
// bytes in a 64-byte block, mixes full blocks into its running state and counts the message length
// in bits. The final step adds a 0x80 byte, zeros and that length, and the hex functions then
// print the result, so the order is Init, any number of Update calls, Final, ToHex. MD5 packs its
// words low byte first and SHA-1 high byte first. RotL needs counts from 1 to 31, since a shift by
// 32 is undefined.
inline uint32_t RotL(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// ---- MD5 ----

inline uint32_t MD5_F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Each bit of z picks the bit of x when set and of y when clear.
inline uint32_t MD5_G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t MD5_H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t MD5_I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One additive constant per step, indexed by the loop counter in MD5_Transform, so the order
// matters as much as the values.
const uint32_t kMD5_T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation counts per step; each row of 16 serves one of the four rounds and repeats its four
// counts.
const int kMD5_S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    // Assembling words byte by byte gives the same result on any host byte order and needs no
    // alignment: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = (uint32_t)block[i * 4] | ((uint32_t)block[i * 4 + 1] << 8) | ((uint32_t)block[i * 4 + 2] << 16) |
               ((uint32_t)block[i * 4 + 3] << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = MD5_F(b, c, d);
            g = i;
        } else if (i < 32) {
            f = MD5_G(b, c, d);
            // The mask is a modulo 16 that walks the words in another order: i = 16 picks word 1,
            // i = 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = MD5_H(b, c, d);
            g = (3 * i + 5) & 15;
        } else {
            f = MD5_I(b, c, d);
            g = (7 * i) & 15;
        }
        // The old d is kept because it becomes the next a. The sum below still needs the old a and
        // b, so a is replaced last.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + RotL(a + f + kMD5_T[i] + x[g], kMD5_S[i]);
        a = t;
    }
    // Adding the result to the previous state chains the blocks; the sums wrap at 32 bits by
    // design of the hash.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 ----

void SHA1_ProcessBlock(SHA1Context* ctx) {
    // One constant for each 20 steps, chosen by t / 20: step 39 uses entry 1, step 40 entry 2.
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = ((uint32_t)ctx->block[t * 4] << 24) | ((uint32_t)ctx->block[t * 4 + 1] << 16) |
               ((uint32_t)ctx->block[t * 4 + 2] << 8) | (uint32_t)ctx->block[t * 4 + 3];
    // Stretches the 16 message words to 80, each from four earlier ones; w[16] comes from w[13],
    // w[8], w[2] and w[0].
    for (int t = 16; t < 80; ++t) w[t] = RotL(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = ctx->hash[0], b = ctx->hash[1], c = ctx->hash[2], d = ctx->hash[3], e = ctx->hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40)
            f = b ^ c ^ d;
        else if (t < 60)
            f = (b & c) | (b & d) | (c & d);
        else
            f = b ^ c ^ d;
        // Computed before the five variables shift, as it needs their old values.
        uint32_t temp = RotL(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = c;
        c = RotL(b, 30);
        b = a;
        a = temp;
    }
    ctx->hash[0] += a;
    ctx->hash[1] += b;
    ctx->hash[2] += c;
    ctx->hash[3] += d;
    ctx->hash[4] += e;
    // An empty block for the next byte; SHA1_Final also relies on this when its padding spills
    // into a second block.
    ctx->index = 0;
}

}  // namespace

void MD5_Init(MD5Context* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
    memset(ctx->digest, 0, sizeof(ctx->digest));
}

void MD5_Update(MD5Context* ctx, const void* bytes, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // Bytes already waiting in the buffer, taken from the bit count before it is raised. The low
    // word is enough, as only the count modulo 64 matters.
    size_t index = (ctx->count[0] >> 3) & 0x3F;
    // Adding in 64 bits carries into the high word: a low word of 0xFFFFFFF8 plus one byte becomes
    // 0 with the high word one larger.
    uint64_t bits = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + ((uint64_t)length << 3);
    ctx->count[0] = (uint32_t)bits;
    ctx->count[1] = (uint32_t)(bits >> 32);
    size_t partLen = 64 - index;
    size_t i = 0;
    // With 60 bytes waiting and 10 arriving, partLen is 4: the block is completed and transformed,
    // and the other 6 bytes go to the start of the buffer.
    if (length >= partLen) {
        memcpy(&ctx->buffer[index], in, partLen);
        MD5_Transform(ctx->state, ctx->buffer);
        // Runs while 64 whole bytes remain, reading straight from the input without passing
        // through the buffer.
        for (i = partLen; i + 63 < length; i += 64) MD5_Transform(ctx->state, &in[i]);
        index = 0;
    }
    if (length > i) memcpy(&ctx->buffer[index], &in[i], length - i);
}

void MD5_Final(MD5Context* ctx) {
    // The length is saved first, because the padding goes through MD5_Update and would be counted
    // too.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = (uint8_t)(ctx->count[0] >> (8 * i));
        bits[i + 4] = (uint8_t)(ctx->count[1] >> (8 * i));
    }
    static const uint8_t padding[64] = {0x80};
    size_t index = (ctx->count[0] >> 3) & 0x3F;
    // Pads until 8 bytes are left in a block. With 3 bytes waiting, 53 are added; with 60, another
    // 60, since 60 + 60 + 8 fills two blocks. The result lies between 1 and 64, within the padding
    // array.
    size_t padLen = (index < 56) ? (56 - index) : (120 - index);
    MD5_Update(ctx, padding, padLen);
    // These 8 bytes complete the block, so this call runs the last transform before the state is
    // read out.
    MD5_Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) ctx->digest[i * 4 + j] = (uint8_t)(ctx->state[i] >> (8 * j));
}

// Clearing both flags makes a finished or corrupted context usable for a new message.
void SHA1_Init(SHA1Context* ctx) {
    ctx->hash[0] = 0x67452301;
    ctx->hash[1] = 0xEFCDAB89;
    ctx->hash[2] = 0x98BADCFE;
    ctx->hash[3] = 0x10325476;
    ctx->hash[4] = 0xC3D2E1F0;
    ctx->lengthLow = ctx->lengthHigh = 0;
    ctx->index = 0;
    memset(ctx->block, 0, sizeof(ctx->block));
    ctx->computed = false;
    ctx->corrupted = false;
}

void SHA1_Update(SHA1Context* ctx, const void* bytes, size_t length) {
    if (length == 0) return;
    // Bytes arriving after the final step spoil the context, and SHA1_Final then returns false. An
    // empty update has already returned above and does no harm.
    if (ctx->computed || ctx->corrupted) {
        ctx->corrupted = true;
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    while (length-- && !ctx->corrupted) {
        ctx->block[ctx->index++] = *in++;
        ctx->lengthLow += 8;
        // The low word wraps to 0 after 2^29 bytes and carries. A wrap of the high word means the
        // length no longer fits 64 bits.
        if (ctx->lengthLow == 0) {
            ctx->lengthHigh++;
            if (ctx->lengthHigh == 0) ctx->corrupted = true;
        }
        // Emptying a full block at once keeps index below 64 between calls, so SHA1_Final has room
        // for its marker byte.
        if (ctx->index == 64) SHA1_ProcessBlock(ctx);
    }
}

// A second call returns true without padding again, leaving the hash as it was.
bool SHA1_Final(SHA1Context* ctx) {
    if (ctx->corrupted) return false;
    if (ctx->computed) return true;
    // The marker and the 8 length bytes need 9 bytes, so 55 waiting bytes still fit in one block.
    // With 56, the marker and zeros fill this block and the length goes into a second one.
    if (ctx->index > 55) {
        ctx->block[ctx->index++] = 0x80;
        while (ctx->index < 64) ctx->block[ctx->index++] = 0;
        SHA1_ProcessBlock(ctx);
        while (ctx->index < 56) ctx->block[ctx->index++] = 0;
    } else {
        ctx->block[ctx->index++] = 0x80;
        while (ctx->index < 56) ctx->block[ctx->index++] = 0;
    }
    // The length is stored high byte first, high word before low. The padding was written straight
    // into the block, so it isn't part of the count.
    for (int i = 0; i < 4; ++i) {
        ctx->block[56 + i] = (uint8_t)(ctx->lengthHigh >> (24 - 8 * i));
        ctx->block[60 + i] = (uint8_t)(ctx->lengthLow >> (24 - 8 * i));
    }
    SHA1_ProcessBlock(ctx);
    memset(ctx->block, 0, sizeof(ctx->block));
    ctx->lengthLow = ctx->lengthHigh = 0;
    ctx->computed = true;
    return true;
}

void MD5_ToHex(const MD5Context* ctx, char out[33]) {
    // Each call writes two digits and a terminator that the next one overwrites; the last
    // terminator lands on out[32].
    for (int i = 0; i < 16; ++i) snprintf(out + i * 2, 3, "%02x", ctx->digest[i]);
    out[32] = 0;
}

void SHA1_ToHex(const SHA1Context* ctx, char out[41]) {
    // Printing whole words puts the high byte first, which is SHA-1's digest order. The hash is
    // final only after SHA1_Final has returned true.
    for (int i = 0; i < 5; ++i) snprintf(out + i * 8, 9, "%08x", ctx->hash[i]);
    out[40] = 0;
}
