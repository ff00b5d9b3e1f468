// The game's shared text element (script scribble), for compiled callers that draw a text in one
// go: the same chain script code makes (scribble, starting_format, scale, align, draw).
#pragma once

#include <string>
#include <vector>

#include "game/Support/Ksl.h"

namespace game {

// scribble(text).starting_format("GUI_outline", colour).scale(scale).align(h, v).draw(x, y)
void DrawText(const ksl::Value& text, double x, double y, double scale, int hAlign, int vAlign, int colour = 16777215);

// One run of a text line in a single colour.
struct TextRun {
    std::string text;
    int colour;
};
// A text cut into lines of coloured runs by the element's tag rules: "[c_name]" switches the
// colour, "[/c]", "[/color]" and "[/colour]" go back to the base colour, any other tag is
// dropped, "[[" is a "[" shown as it is, and a "[" without a "]" after it ends what is drawn.
std::vector<std::vector<TextRun>> ParseTaggedText(const std::string& text, int baseColour);

}  // namespace game
