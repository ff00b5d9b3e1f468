// UTF-8 text routines (see Function_UTF8.h).
#include "Files/Function/Function_UTF8.h"

#include <cstring>
#include <locale.h>
#include <wctype.h>

namespace {

// The locale object that drives case mapping and character classes: the user's default
// locale (LC_ALL, LC_CTYPE, LANG), made once; "C" when that locale cannot be made. A locale
// object serves the conversions without switching the process-wide locale, which other
// threads read while they format and parse numbers.
locale_t UserLocale() {
    // The static initializer runs once, on first use, even when several threads arrive together.
    // The object is kept for the life of the process, so a later change of the environment has no
    // effect.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
        if (!l) l = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
        return l;
    }();
    return loc;
}
}  // namespace

int UTF8_CharBytes(const char* p) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(p);
    if (s[0] == 0) return 0;
    int w = UTF8_LeadWidth(s[0]);
    // Each byte is checked before the next is read, so a sequence cut short never leads past the
    // terminator: E2 82 00 has a lead of width 3 but gives 2.
    for (int i = 1; i < w; ++i)
        if (s[i] == 0) return i;
    return w;
}

// The limits must match those in UTF8_PutChar, or a buffer sized from this count would not fit
// what is written.
int UTF8_EncodedLength(uint32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// The lead byte carries the top bits and each further byte six more: 0x20AC becomes E2 82 AC. No
// terminator is written; the caller adds it, as F_Chr does.
void UTF8_PutChar(char** cursor, uint32_t c) {
    uint8_t* o = reinterpret_cast<uint8_t*>(*cursor);
    if (c < 0x80) {
        *o++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
        *o++ = static_cast<uint8_t>(0xC0 | ((c >> 6) & 0x1F));
        *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = static_cast<uint8_t>(0xE0 | ((c >> 12) & 0x0F));
        *o++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
        *o++ = static_cast<uint8_t>(0xF0 | ((c >> 18) & 0x07));
        *o++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
    *cursor = reinterpret_cast<char*>(o);
}

uint32_t UTF8_GetChar(const char** p) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(*p);
    uint32_t b = s[0];
    // At the terminator the cursor does not move, so calling again keeps giving 0 and loops can
    // compare texts of unequal length.
    if (b == 0) return 0;
    int w = UTF8_LeadWidth(static_cast<uint8_t>(b));
    // Continuation bytes; a terminator inside the sequence cuts it (treated as zero bits).
    uint32_t c[3] = {0, 0, 0};
    // The cursor moves by the bytes really present, while the value is still built for the full
    // width: E2 82 00 advances by 2 and gives 0x2080.
    int taken = 1;
    for (int i = 1; i < w; ++i) {
        if (s[i] == 0) break;
        c[i - 1] = s[i];
        ++taken;
    }
    *p += taken;
    switch (w) {
        case 1: return b;
        case 2: return ((b & 0x1F) << 6) | (c[0] & 0x3F);
        case 3: return ((b & 0x0F) << 12) | ((c[0] & 0x3F) << 6) | (c[1] & 0x3F);
        default:
            return ((b & 0x07) << 18) | ((c[0] & 0x3F) << 12) | ((c[1] & 0x3F) << 6) | (c[2] & 0x3F);
    }
}

uint32_t UTF8_PeekChar(const char* p) {
    return UTF8_GetChar(&p);
}

int UTF8_Length(const char* text) {
    if (!text) return 0;
    // The length first (the C library's own scan), then the continuation bytes (bit 7 set, bit 6
    // clear) counted a whole word at a time: every read stays inside the string.
    const size_t bytes = std::strlen(text);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    int64_t continuation = 0;
    size_t i = 0;
    // Whole words only; the loop after this one counts the last 0 to 7 bytes.
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        // Copying avoids an unaligned read. Byte order does not matter, as the bytes are only
        // counted.
        std::memcpy(&w, s + i, 8);
        // The shift brings bit 6 of each byte under its bit 7, so only bytes of the form 10xxxxxx
        // keep their high bit. Bits that cross into a neighbouring byte land in bit 0 and are
        // masked away.
        const uint64_t cont = (w & ~(w << 1)) & highs;
        // Each mark becomes a 1 in its byte, and the multiplication adds all eight bytes into the
        // top one. The sum is at most 8, so it cannot overflow: "éééé" gives 4, leaving 4
        // characters of 8 bytes.
        continuation += static_cast<int64_t>(((cont >> 7) * ones) >> 56);
    }
    for (; i < bytes; ++i)
        if ((s[i] & 0xC0) == 0x80) ++continuation;
    return static_cast<int>(static_cast<int64_t>(bytes) - continuation);
}

// A zero byte counts as a character here and does not end the count.
int UTF8_LengthN(const char* text, int64_t bytes) {
    int64_t n = 0;
    for (int64_t i = 0; i < bytes; ++i)
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) ++n;
    return static_cast<int>(n);
}

int UTF8_CompareN(const char* a, const char* b, int n) {
    if (n < 1) n = 1;
    for (int i = 0; i < n; ++i) {
        uint32_t ca = UTF8_GetChar(&a);
        uint32_t cb = UTF8_GetChar(&b);
        // Decoded values fit in 21 bits, so the unsigned difference casts cleanly to a signed one;
        // a text that ends first gives a negative result when it is a.
        if (ca != cb) return static_cast<int32_t>(ca - cb);
        if (ca == 0) return 0;
    }
    return 0;
}

int UTF8_CompareNoCase(const char* a, const char* b) {
    for (;;) {
        uint32_t ca = UTF8_GetChar(&a);
        uint32_t cb = UTF8_GetChar(&b);
        if (ca == 0) return static_cast<int32_t>(ca - cb);
        // Equal code points skip the case mapping. "a" against "B" returns 97 - 66 = 31, taken
        // from the raw values.
        if (ca != cb && UTF8_ToLower(ca & 0xFFFF) != UTF8_ToLower(cb & 0xFFFF))
            return static_cast<int32_t>(ca - cb);
    }
}

const char* UTF8_StepBack(const char* start, const char* p) {
    if (p <= start) return start;
    // From the end of "aé" this lands on A9, and the loop below goes on to the lead C3.
    --p;
    while (p > start && (static_cast<uint8_t>(*p) & 0xC0) == 0x80) --p;
    return p;
}

const char* UTF8_FindLastOf2(const char* text, uint32_t x, uint32_t y) {
    if (!text) return nullptr;
    const char* p = text + std::strlen(text);
    for (;;) {
        // The first look is at the terminator, so a zero passed as x or y matches there at once.
        uint32_t c = UTF8_PeekChar(p);
        if (c == x || c == y) return p;
        // Tested after the comparison, so the first character is examined before giving up.
        if (p == text) return nullptr;
        p = UTF8_StepBack(text, p);
    }
}

// A fixed list, independent of the user's locale. Code point 0 is not in it, so a forward scan
// over white space stops at the terminator.
bool UTF8_IsWhiteSpaceCode(uint32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x2060: case 0x3000: case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200D;
    }
}

bool UTF8_IsWhiteSpace(const char* p) {
    return UTF8_IsWhiteSpaceCode(UTF8_PeekChar(p));
}

uint32_t UTF8_ToLower(uint32_t c) {
    // One code point maps to one code point, and those without a lower-case form come back
    // unchanged.
    return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(c), UserLocale()));
}

uint32_t UTF8_ToUpper(uint32_t c) {
    return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), UserLocale()));
}

bool UTF8_IsUpper(uint32_t c) {
    return iswupper_l(static_cast<wint_t>(c), UserLocale()) != 0;
}

bool UTF8_IsLower(uint32_t c) {
    return iswlower_l(static_cast<wint_t>(c), UserLocale()) != 0;
}
