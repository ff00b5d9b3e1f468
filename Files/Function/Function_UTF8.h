// UTF-8 text routines: stepping, decoding, encoding, counting, comparing and classifying code
// points in zero-terminated UTF-8 texts. Nothing here allocates; every routine stops at the
// terminator, also when a text ends inside a multi-byte sequence.
#pragma once

#include <cstdint>

// Width in bytes of the sequence that a lead byte starts: < 0x80 one byte, (b & 0xF8) == 0xF0
// four, b & 0x20 three, else two. No validation: continuation bytes in lead position count as
// leads of width 2 or 3.
inline int UTF8_LeadWidth(uint8_t b) {
    if (b < 0x80) return 1;
    if ((b & 0xF8) == 0xF0) return 4;
    if (b & 0x20) return 3;
    return 2;
}

// Bytes the character at p occupies, never stepping over the terminator (0 at the terminator).
int UTF8_CharBytes(const char* p);

// Writes the encoding of a code point at the cursor (room for 4 bytes) and advances it.
// Values above 0x10FFFF are encoded from their low 21 bits.
void UTF8_PutChar(char** cursor, uint32_t codePoint);
// Number of bytes UTF8_PutChar writes for a code point.
int UTF8_EncodedLength(uint32_t codePoint);
// Decodes the code point at *p and advances *p by its width (stopping at the terminator).
uint32_t UTF8_GetChar(const char** p);
inline uint32_t UTF8_GetChar(char** p) { return UTF8_GetChar(const_cast<const char**>(p)); }
// Decodes the code point at p without moving.
uint32_t UTF8_PeekChar(const char* p);
// Number of code points before the terminator (bytes that are not continuation bytes).
int UTF8_Length(const char* text);
// Same for a byte range that may hold no terminator.
int UTF8_LengthN(const char* text, int64_t bytes);
// Compares at most n code points pairwise (n < 2 compares one); ca - cb of the first pair
// that differs, 0 when both end together or n pairs were equal.
int UTF8_CompareN(const char* a, const char* b, int n);
// Pairwise comparison under the lower-case mapping of the user's default locale; the
// difference returned is of the raw code points.
int UTF8_CompareNoCase(const char* a, const char* b);
// The last character equal to x or y, scanning back from the terminator; null when none.
const char* UTF8_FindLastOf2(const char* text, uint32_t x, uint32_t y);
// The lead byte of the character before p, not going below start; start when p is start.
const char* UTF8_StepBack(const char* start, const char* p);
// Whether the code point at p is white space for the trim built-ins.
bool UTF8_IsWhiteSpace(const char* p);
bool UTF8_IsWhiteSpaceCode(uint32_t c);

// Case mapping and classes of the user's default locale ("C" when it cannot be made).
uint32_t UTF8_ToLower(uint32_t c);
uint32_t UTF8_ToUpper(uint32_t c);
bool UTF8_IsUpper(uint32_t c);
bool UTF8_IsLower(uint32_t c);
