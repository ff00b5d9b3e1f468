// The developer export tools: FontOutlineExport renders a font's glyphs with a one-pixel black
// outline into a one-row strip PNG; scrSave writes the current room's collision grid (one byte
// per 16x16 cell) to a file chosen in the save dialog. Nothing in the game calls them.
#include <algorithm>
#include <string>
#include <vector>

#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

namespace {

constexpr int kCell = 16;
constexpr int kCollisionParent = 58;

// The code of a collision object: one bit per kind, 0 for anything else.
int CollisionCode(int object)
{
    switch (object) {
    case 27: return 1;
    case 15: return 2;
    case 16: return 4;
    case 17: return 8;
    default: return 0;
    }
}

}  // namespace

// FontOutlineExport(font): writes "outlined_strip<count>.png", one cell per glyph in key order,
// each glyph white inside a black ring; the space cell gets only a marker line at its bottom.
KSL_SCRIPT(FontOutlineExport)
{
    const Value font = args[0];
    const Value glyphs = ksl::Call("font_get_info", font).Get("glyphs");
    const Value names = ksl::Call("variable_struct_get_names", glyphs);
    std::vector<std::string> keys;
    for (int i = 0; i < names.Length(); ++i) keys.push_back(names.At(i).Text());
    std::sort(keys.begin(), keys.end());
    const int count = static_cast<int>(keys.size());

    std::string glyphString;
    Value maxWidth(0), minOffset(0);
    for (const std::string& key : keys) {
        glyphString += key;
        const Value glyph = Member(glyphs, key.c_str());
        const Value width = Sub(glyph.Get("w"), glyph.Get("offset"));
        if (Greater(width, maxWidth)) maxWidth = width;
        if (Less(glyph.Get("offset"), minOffset)) minOffset = glyph.Get("offset");
    }
    ksl::Debug("\"" + glyphString + "\"");
    ksl::Debug("Min offset = " + minOffset.Text());

    ksl::Call("draw_set_font", font);
    ksl::Call("draw_set_halign", 0);
    ksl::Call("draw_set_valign", 0);
    const Value cellWidth = Add(Value(2), maxWidth);
    const Value stripWidth = Mul(Value(count), cellWidth);
    const Value stripHeight = Add(Value(2), ksl::Call("string_height", " "));

    const Value surface = ksl::Call("surface_create", stripWidth, stripHeight);
    ksl::Call("surface_set_target", surface);
    ksl::Call("draw_clear_alpha", 0, 0);
    Value x(0);
    for (const std::string& key : keys) {
        const Value glyph = Member(glyphs, key.c_str());
        if (glyph.Get("char") != Value(32)) {
            const Value c = ksl::Call("chr", glyph.Get("char"));
            const double dx = Sub(x, minOffset).Real();
            static const int kRing[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
            ksl::Call("draw_set_colour", 0);
            for (const auto& p : kRing) ksl::Call("draw_text", dx + p[0], p[1], c);
            ksl::Call("draw_set_colour", 16777215);
            ksl::Call("draw_text", dx + 1, 1, c);
        } else {
            ksl::Call("draw_line_color", x, Sub(stripHeight, Value(1)), Add(Add(x, glyph.Get("w")), Value(2)),
                      Sub(stripHeight, Value(2)), 0, 0);
        }
        x = Add(x, cellWidth);
    }
    ksl::Call("surface_reset_target");
    ksl::Call("surface_save", surface, "outlined_strip" + std::to_string(count) + ".png");
    ksl::Call("surface_free", surface);
    return Value();
}

// scrSave(): the collision grid of the current room: two 16-bit words (the room's width and
// height divided by 16, integer parts), then one code byte per cell, rows from the top, from the
// cell under each cell's centre. The loops cover the whole room, so a size that is not a multiple
// of 16 writes one cell (or row) more than its header word counts.
KSL_SCRIPT(scrSave)
{
    const Value width = ksl::Builtin("room_width"), height = ksl::Builtin("room_height");
    const Value buffer = ksl::Call("buffer_create", rules::Add(rules::Mul(width, height), Value(4)), 0, 1);
    ksl::Call("buffer_seek", buffer, 0, 0);
    ksl::Call("buffer_write", buffer, 3, rules::Div(width, Value(kCell)));  // buffer_u16
    ksl::Call("buffer_write", buffer, 3, rules::Div(height, Value(kCell)));
    for (double y = 0; rules::Less(Value(y), height); y += kCell) {
        for (double x = 0; rules::Less(Value(x), width); x += kCell) {
            const Value found = ksl::Call("instance_position", x + 8, y + 8, kCollisionParent);
            const int object = found == Value(ksl::kNoone) ? -1 : found.Get("object_index").Int();
            ksl::Call("buffer_write", buffer, 1, CollisionCode(object));  // buffer_u8
        }
    }
    const Value name = ksl::Call("room_get_name", ksl::Builtin("room"));
    const Value path = ksl::Call("get_save_filename", "*.bin", name.Text() + ".bin");
    ksl::Call("buffer_save", buffer, path);
    ksl::Call("buffer_delete", buffer);
    ksl::Debug("Collision updated for room: " + name.Text());
    return Value();
}

KSL_GLOBAL_SCRIPT(FontOutlineExport) { ksl::SetGlobal("FontOutlineExport", ksl::Method(&ksl_Script_FontOutlineExport, nullptr)); }
KSL_GLOBAL_SCRIPT(scrSave) { ksl::SetGlobal("scrSave", ksl::Method(&ksl_Script_scrSave, nullptr)); }
