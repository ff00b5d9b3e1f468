// Shortest number-to-text conversion: a double as the shortest decimal text that reads back as
// the same double, laid out in the script language's number format ("0.1", "1e-7", "1e+21").
#pragma once

#include <cstddef>

// Writes value into buffer and returns the end of the text (at its terminating NUL), or null
// when the buffer is too small. digits <= 0: shortest round-trip digits; otherwise that many
// significant digits (trailing zeros dropped). NaN gives "NaN", infinities "Infinity" /
// "-Infinity", zeros "0" / "-0".
char* Double_ToShortestText(char* buffer, double value, int digits, size_t bufferSize);

// Lays out a digit string [digits, digitsEnd) with decimal exponent decimalExponent (the
// position of the decimal point relative to the first digit: 0.d1d2... × 10^decimalExponent).
// Exponential form when decimalExponent <= -6 or decimalExponent > digit count + 20, else fixed.
// Returns the end of the text (at its NUL), or null when the text would not fit in bufferSize.
char* Double_FormatDigits(char* buffer, const char* digits, const char* digitsEnd,
                          int decimalExponent, bool negative, size_t bufferSize);
