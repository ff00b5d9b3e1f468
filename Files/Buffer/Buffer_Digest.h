// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) message digests: incremental contexts with no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
    uint32_t count[2];     // bit count, low word first
    uint32_t state[4];     // A, B, C, D
    uint8_t buffer[64];    // block being filled
    uint8_t digest[16];    // result, filled by MD5_Final
};

struct SHA1Context {
    uint32_t hash[5];          // intermediate hash H0..H4
    uint32_t lengthLow;        // message length in bits, low word
    uint32_t lengthHigh;       // message length in bits, high word
    int16_t index;             // next free byte of the block
    uint8_t block[64];         // block being filled
    bool computed;             // SHA1_Final has run
    bool corrupted;            // length overflow, or update after the final step
};

void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* bytes, size_t length);
void MD5_Final(MD5Context* ctx);

void SHA1_Init(SHA1Context* ctx);
void SHA1_Update(SHA1Context* ctx, const void* bytes, size_t length);
bool SHA1_Final(SHA1Context* ctx);

// Lowercase hex text forms: MD5 33 bytes ("%02x" per byte), SHA-1 41 bytes ("%08x" per word).
void MD5_ToHex(const MD5Context* ctx, char out[33]);
void SHA1_ToHex(const SHA1Context* ctx, char out[41]);
