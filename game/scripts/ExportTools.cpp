// The developer export tools: FontOutlineExport renders a font's glyphs with a one-pixel black
// outline into a one-row strip PNG; scrSave writes the current room's collision grid (one byte
// per 16x16 cell) to a file chosen in the save dialog. Nothing in the game calls them.
#include <algorithm>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Font.h"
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

// A character code as UTF-8 text.
std::string Utf8(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// font_get_info(font): where the engine does not give the information yet, the loaded font's
// glyph table in the same shape ({glyphs: {<character>: {char, w, h, shift, offset}}}).
Value FontInfo(const Value& font)
{
    Value info = ksl::Call("font_get_info", font);
    if (info.IsStruct()) return info;
    CFontKS* f = Font_Get(font.Int());
    if (!f) Runtime_Error("font_get_info :: font %d does not exist", font.Int());
    const Value glyphs = ksl::Struct();
    for (const FontGlyph& g : f->glyphs)
        glyphs.Set(Utf8(g.ch).c_str(),
                   ksl::Struct({{"char", Value(static_cast<int>(g.ch))}, {"w", Value(g.w)}, {"h", Value(g.h)},
                               {"shift", Value(g.shift)}, {"offset", Value(g.offset)}}));
    return ksl::Struct({{"name", Value(f->name)}, {"size", Value(static_cast<double>(f->size))}, {"glyphs", glyphs}});
}

// Cells of 16 pixels that cover a size: the loops visit 0, 16, ... while below the size.
int CellsCovering(double size) { return size > 0 ? static_cast<int>((size + kCell - 1) / kCell) : 0; }

}  // namespace

// FontOutlineExport(font): writes "outlined_strip<count>.png", one cell per glyph in key order,
// each glyph white inside a black ring; the space cell gets only a marker line at its bottom.
KSL_SCRIPT(FontOutlineExport)
{
    const Value font = args[0];
    const Value glyphs = FontInfo(font).Get("glyphs");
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

// scrSave(): the collision grid of the current room: two 16-bit words (cells per row, rows), then
// one code byte per cell, rows from the top, from the cell under each cell's centre. The header
// counts the cells the body holds, also for a size that is not a multiple of 16.
KSL_SCRIPT(scrSave)
{
    const double width = ksl::Builtin("room_width").Real(), height = ksl::Builtin("room_height").Real();
    const int columns = CellsCovering(width), rows = CellsCovering(height);
    const Value buffer = ksl::Call("buffer_create", 4 + columns * rows, 0, 1);
    ksl::Call("buffer_seek", buffer, 0, 0);
    ksl::Call("buffer_write", buffer, 3, columns);  // buffer_u16
    ksl::Call("buffer_write", buffer, 3, rows);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const Value found = ksl::Call("instance_position", column * kCell + 8, row * kCell + 8, kCollisionParent);
            const int object = found == Value(ksl::kNoone) ? -1 : found.Get("object_index").Int();
            ksl::Call("buffer_write", buffer, 1, CollisionCode(object));  // buffer_u8
        }
    }
    const Value name = ksl::Call("room_get_name", ksl::Builtin("room"));
    const Value path = ksl::Call("get_save_filename", "*.bin", name.Text() + ".bin");
    if (path.IsString() && !path.Text().empty()) ksl::Call("buffer_save", buffer, path);
    ksl::Call("buffer_delete", buffer);
    ksl::Debug("Collision updated for room: " + name.Text());
    return Value();
}

KSL_GLOBAL_SCRIPT(FontOutlineExport) { ksl::SetGlobal("FontOutlineExport", ksl::Method(&ksl_Script_FontOutlineExport, nullptr)); }
KSL_GLOBAL_SCRIPT(scrSave) { ksl::SetGlobal("scrSave", ksl::Method(&ksl_Script_scrSave, nullptr)); }
