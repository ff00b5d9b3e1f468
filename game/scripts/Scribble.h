// The game's shared text element (script scribble), for compiled callers that draw a text in one
// go: the same chain script code makes (scribble, starting_format, scale, align, draw).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "game/Support/Ksl.h"

namespace game {

// scribble(text).starting_format("GUI_outline", colour).scale(scale).align(h, v).draw(x, y)
void DrawText(const ksl::Value& text, double x, double y, double scale, int hAlign, int vAlign, int colour = 16777215);

// One run of a text line in a single colour, or (sprite >= 0, text empty) a sprite in the line.
struct TextRun {
    std::string text;
    int colour;
    int sprite = -1;
};
// The sprite a tag names (its text before any comma), or -1; called for tags that are no colour.
using TagSpriteLookup = std::function<int(const std::string& name)>;
// A text cut into lines of coloured runs by the element's tag rules: "[c_name]" switches the
// colour, "[/c]", "[/color]" and "[/colour]" go back to the base colour, a tag naming a sprite
// (by the lookup) puts that sprite in the line, any other tag is dropped, and the stretch from a
// "[" with no "]" before the next "[" (or the end) is not drawn.
std::vector<std::vector<TextRun>> ParseTaggedText(const std::string& text, int baseColour,
                                                  const TagSpriteLookup& spriteOf = {});

// The element keeps the layouts of the texts it drew last (text, colour, scale, font), so a
// text drawn every frame is laid out once; at most this many are kept, the least recently drawn
// going first (other players' chat lines are new texts without end: kept all, they would grow
// memory without bound).
constexpr size_t kTextLayoutCacheLimit = 256;
size_t TextLayoutCacheSize();

}  // namespace game
