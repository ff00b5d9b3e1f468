// Shortest number-to-text conversion. The digits come from std::to_chars, which yields the
// shortest correctly rounded digits that read back exactly (or a fixed count of correctly
// rounded significant digits); this file lays them out.
#include "Files/Code/Code_NumberToText.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Writes text (with its NUL) when it fits; returns the end or null.
char* PutText(char* buffer, size_t bufferSize, const char* text) {
    size_t len = std::strlen(text);
    if (len + 1 > bufferSize) return nullptr;
    std::memcpy(buffer, text, len + 1);
    return buffer + len;
}

// Number of decimal digits of v (v >= 0).
int DecimalLength(unsigned v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

}  // namespace

char* Double_FormatDigits(char* buffer, const char* digits, const char* digitsEnd,
                          int decimalExponent, bool negative, size_t bufferSize) {
    if (buffer == nullptr || digits == nullptr || digitsEnd < digits) return nullptr;
    const long n = digitsEnd - digits;
    if (n <= 0 || bufferSize < static_cast<size_t>(n) + 6) return nullptr;
    const long p = decimalExponent;

    // Exact length of the text, so that no layout can run past the buffer.
    const bool exponential = p <= -6 || p > n + 20;
    size_t need = negative ? 1 : 0;
    unsigned absExp = 0;
    if (exponential) {
        const long e = p - 1;
        absExp = static_cast<unsigned>(e < 0 ? -e : e);
        need += 1 + (n > 1 ? 1 + (n - 1) : 0) + 2 + DecimalLength(absExp);
    } else if (p <= 0) {
        need += 2 + static_cast<size_t>(-p) + n;
    } else {
        need += n + (p < n ? 1 : 0) + (p > n ? p - n : 0);
    }
    if (need + 1 > bufferSize) return nullptr;

    char* out = buffer;
    if (negative) *out++ = '-';
    if (exponential) {
        *out++ = digits[0];
        if (n > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, n - 1);
            out += n - 1;
        }
        *out++ = 'e';
        *out++ = (p - 1 < 0) ? '-' : '+';
        char tmp[16];
        int len = 0;
        do {
            tmp[len++] = static_cast<char>('0' + absExp % 10);
            absExp /= 10;
        } while (absExp != 0);
        while (len > 0) *out++ = tmp[--len];
    } else if (p <= 0) {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<size_t>(-p));
        out += -p;
        std::memcpy(out, digits, n);
        out += n;
    } else if (p < n) {
        std::memcpy(out, digits, p);
        out += p;
        *out++ = '.';
        std::memcpy(out, digits + p, n - p);
        out += n - p;
    } else {
        std::memcpy(out, digits, n);
        out += n;
        std::memset(out, '0', p - n);
        out += p - n;
    }
    *out = '\0';
    return out;
}

char* Double_ToShortestText(char* buffer, double value, int digits, size_t bufferSize) {
    if (buffer == nullptr) return nullptr;
    const size_t minSize = static_cast<size_t>(digits > 0 ? digits : 0) + 10;
    if (bufferSize < minSize) return nullptr;

    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const unsigned biasedExp = static_cast<unsigned>((bits >> 52) & 0x7FF);
    const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);

    if (biasedExp == 0x7FF) {
        if (bufferSize <= 9) return nullptr;
        if (mantissa != 0) return PutText(buffer, bufferSize, "NaN");
        return PutText(buffer, bufferSize, negative ? "-Infinity" : "Infinity");
    }
    if (biasedExp == 0 && mantissa == 0) return PutText(buffer, bufferSize, negative ? "-0" : "0");

    // Scientific form "d[.ddd]e[+-]xx" of |value|: shortest round-trip digits, or the asked
    // number of significant digits.
    const double magnitude = negative ? -value : value;
    char sci[1100];
    std::to_chars_result r;
    if (digits <= 0) {
        r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
    } else {
        const int precision = digits > 1000 ? 999 : digits - 1;
        r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific,
                          precision);
    }
    if (r.ec != std::errc()) return nullptr;
    *r.ptr = '\0';

    char digitText[1100];
    int n = 0;
    const char* s = sci;
    while (*s != '\0' && *s != 'e') {
        if (*s != '.') digitText[n++] = *s;
        ++s;
    }
    const int exp10 = (*s == 'e') ? std::atoi(s + 1) : 0;
    // Fixed-count digits keep no trailing zeros.
    while (n > 1 && digitText[n - 1] == '0') --n;
    return Double_FormatDigits(buffer, digitText, digitText + n, exp10 + 1, negative, bufferSize);
}
