// The two built-in default fonts as compiled into the program (generated at build time by the
// fontbake tool): the default font record with its PNG image, and the legacy font's 105-entry
// rectangle table with its 256 x 128 PNG bitmap.
#pragma once

#include <cstdint>

struct BuiltinFontGlyph {
    int16_t ch, x, y, w, h, shift, offset, kerningCount;
    const int16_t* kerning;   // kerningCount pairs {preceding character, amount}
};

struct BuiltinFontRecord {
    const char* resourceName;   // "builtin"
    const char* faceName;
    int32_t size, bold, italic;
    uint32_t firstWord;         // bits 0-15 first character, 16-23 charset, 24-31 anti-alias + 1
    uint32_t last;
    float scaleX, scaleY;
    int32_t glyphCount;
    const BuiltinFontGlyph* glyphs;
    int32_t kerningCount;
    int32_t imageSize;
    const uint8_t* image;       // PNG
    int32_t imageWidth, imageHeight;
};

struct LegacyFontRecord {
    const uint8_t* table;       // {x, y, width, height} for characters 32 to 136
    int32_t imageSize;
    const uint8_t* image;       // 256 x 128 PNG
};

extern const BuiltinFontRecord g_BuiltinFontRecord;
extern const LegacyFontRecord g_LegacyFontRecord;
