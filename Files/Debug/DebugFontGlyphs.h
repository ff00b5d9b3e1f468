// The debug font's glyph table: characters 32 to 136 on the 256 x 128 font image of the built-in
// image table, each {x, y, width, height} in pixels, the width also being the advance. The
// glyphs of a row sit side by side one pixel apart; the image tool draws each glyph into its
// box, so the table and the image are made from the same numbers.
#pragma once

#include <array>
#include <cstdint>

constexpr int DEBUG_FONT_FIRST = 32;
constexpr int DEBUG_FONT_LAST = 136;
constexpr int DEBUG_FONT_GLYPHS = DEBUG_FONT_LAST - DEBUG_FONT_FIRST + 1;  // 105
constexpr int DEBUG_FONT_IMAGE_WIDTH = 256;
constexpr int DEBUG_FONT_IMAGE_HEIGHT = 128;

struct DebugFontGlyph {
    uint8_t x, y, w, h;
};

namespace debugfont {

// Advance of each character from 32, row by row.
constexpr uint8_t kWidths[DEBUG_FONT_GLYPHS] = {
    // 32-47: space ! " # $ % & ' ( ) * + , - . /
    7, 5, 7, 12, 10, 14, 12, 4, 6, 6, 8, 12, 5, 6, 5, 6,
    // 48-63: 0-9 : ; < = > ?
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 5, 5, 12, 12, 12, 8,
    // 64-79: @ A-O
    13, 11, 10, 11, 11, 10, 9, 11, 11, 5, 5, 10, 9, 13, 11, 12,
    // 80-95: P-Z [ \ ] ^ _
    10, 12, 11, 10, 10, 11, 11, 15, 11, 10, 10, 6, 6, 6, 12, 8,
    // 96-111: ` a-o
    9, 10, 11, 9, 11, 10, 7, 11, 11, 6, 6, 10, 5, 15, 10, 10,
    // 112-127: p-z { | } ~ and 127
    10, 10, 7, 9, 7, 10, 10, 14, 10, 10, 9, 11, 4, 11, 12, 8,
    // 128-136
    10, 10, 5, 10, 8, 13, 9, 9, 8,
};

struct Row {
    int first, last;  // characters
    uint8_t y, h;
};
constexpr Row kRows[] = {
    {32, 47, 2, 13}, {48, 63, 17, 13}, {64, 79, 32, 13}, {80, 95, 48, 15},
    {96, 111, 65, 14}, {112, 127, 81, 15}, {128, 136, 104, 13},
};

constexpr std::array<DebugFontGlyph, DEBUG_FONT_GLYPHS> Build()
{
    std::array<DebugFontGlyph, DEBUG_FONT_GLYPHS> t{};
    for (const Row& r : kRows) {
        int x = 0;
        for (int c = r.first; c <= r.last; ++c) {
            const int i = c - DEBUG_FONT_FIRST;
            const uint8_t w = kWidths[i];
            if (c == 32) {
                // The space is never drawn: it only advances, and has no box in the image.
                t[i] = {255, r.y, w, r.h};
                continue;
            }
            // The last character's box sits one row higher than the rest of its row.
            t[i] = {static_cast<uint8_t>(x), static_cast<uint8_t>(c == 136 ? r.y - 1 : r.y), w, r.h};
            x += w + 1;
        }
    }
    return t;
}

}  // namespace debugfont

inline constexpr std::array<DebugFontGlyph, DEBUG_FONT_GLYPHS> kDebugFontGlyphs = debugfont::Build();

// The glyph of a character, or null for characters outside 32 to 136.
inline const DebugFontGlyph* DebugFont_Glyph(unsigned c)
{
    if (c < DEBUG_FONT_FIRST || c > DEBUG_FONT_LAST) return nullptr;
    return &kDebugFontGlyphs[c - DEBUG_FONT_FIRST];
}

static_assert(kDebugFontGlyphs['@' - 32].x == 0 && kDebugFontGlyphs['@' - 32].w == 13);
static_assert(kDebugFontGlyphs['A' - 32].x == 14 && kDebugFontGlyphs['A' - 32].w == 11);
static_assert(kDebugFontGlyphs['m' - 32].x == 129 && kDebugFontGlyphs['m' - 32].y == 65);
static_assert(kDebugFontGlyphs['|' - 32].x == 129 && kDebugFontGlyphs['|' - 32].w == 4);
