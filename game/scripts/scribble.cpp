// Script file scribble: the game's one shared text element. scribble(text) resets the element
// to the text and returns it; starting_format, scale and align set its colour, size and
// alignment and return it, so calls chain; draw(x, y) lays the text out in the game's outlined
// sprite font GUI_outline (made at start-up from the glyph sheet) and draws it fully opaque with
// texture filtering on. Colour tags in square brackets switch the colour of what follows.
//
// There is one element for the whole run, kept in a global: a reference to it is good only until
// the next scribble call. Its methods act on that element whatever self they are called with.
#include "game/scripts/Scribble.h"

#include <cstring>

#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scribble);
KSL_DECLARE_SCRIPT(__Reset_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(starting_format_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(scale_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(align_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(draw_ksl_Script_scribble);

namespace {

constexpr const char* kElement = "__scribbleElement";
constexpr int kGlyphSheet = 963;
constexpr int kWhite = 16777215;

struct NamedColour {
    const char* name;
    int value;
};
constexpr NamedColour kColours[] = {
    {"c_aqua", 16776960},  {"c_black", 0},         {"c_blue", 16711680},   {"c_dkgray", 4210752},
    {"c_dkgrey", 4210752}, {"c_fuchsia", 16711935}, {"c_gray", 8421504},    {"c_grey", 8421504},
    {"c_green", 32768},    {"c_lime", 65280},       {"c_ltgray", 12632256}, {"c_ltgrey", 12632256},
    {"c_maroon", 128},     {"c_navy", 8388608},     {"c_olive", 32896},     {"c_orange", 4235519},
    {"c_purple", 8388736}, {"c_red", 255},          {"c_silver", 12632256}, {"c_teal", 8421376},
    {"c_white", 16777215}, {"c_yellow", 65535},
};

Value Element()
{
    Value e = ksl::Global(kElement);
    if (!e.IsStruct()) {
        e = ksl::Struct();
        e.Set("__Reset", ksl::Method(&ksl_Script___Reset_ksl_Script_scribble, nullptr));
        e.Set("starting_format", ksl::Method(&ksl_Script_starting_format_ksl_Script_scribble, nullptr));
        e.Set("scale", ksl::Method(&ksl_Script_scale_ksl_Script_scribble, nullptr));
        e.Set("align", ksl::Method(&ksl_Script_align_ksl_Script_scribble, nullptr));
        e.Set("draw", ksl::Method(&ksl_Script_draw_ksl_Script_scribble, nullptr));
        ksl::SetGlobal(kElement, e);
    }
    return e;
}

double NumberOr(const Value& v, double fallback) { return v.IsNumber() ? v.Real() : fallback; }

}  // namespace

namespace game {

std::vector<std::vector<TextRun>> ParseTaggedText(const std::string& text, int baseColour)
{
    std::vector<std::vector<TextRun>> lines(1);
    int colour = baseColour;
    auto emit = [&](const std::string& piece) {
        size_t start = 0;
        for (;;) {
            const size_t nl = piece.find('\n', start);
            const std::string part = piece.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!part.empty()) lines.back().push_back({part, colour});
            if (nl == std::string::npos) break;
            lines.emplace_back();
            start = nl + 1;
        }
    };
    size_t at = 0;
    for (;;) {
        const size_t open = text.find('[', at);
        emit(text.substr(at, open == std::string::npos ? std::string::npos : open - at));
        if (open == std::string::npos) break;
        // "[[" is an escaped "[", shown as it is.
        if (open + 1 < text.size() && text[open + 1] == '[') {
            emit("[");
            at = open + 2;
            continue;
        }
        const size_t close = text.find(']', open + 1);
        if (close == std::string::npos) break;
        const std::string tag = text.substr(open + 1, close - open - 1);
        if (tag == "/c" || tag == "/color" || tag == "/colour") colour = baseColour;
        for (const NamedColour& c : kColours)
            if (tag == c.name) colour = c.value;
        at = close + 1;
    }
    return lines;
}

void DrawText(const Value& text, double x, double y, double scale, int hAlign, int vAlign, int colour)
{
    ksl::CallScript(&ksl_Script_scribble, text);
    ksl::CallScript(&ksl_Script_starting_format_ksl_Script_scribble, "GUI_outline", colour);
    ksl::CallScript(&ksl_Script_scale_ksl_Script_scribble, scale);
    ksl::CallScript(&ksl_Script_align_ksl_Script_scribble, hAlign, vAlign);
    ksl::CallScript(&ksl_Script_draw_ksl_Script_scribble, x, y);
}

}  // namespace game

// scribble(text): the element, reset to the text.
KSL_SCRIPT(scribble) { return ksl::CallScript(&ksl_Script___Reset_ksl_Script_scribble, args[0]); }

KSL_SCRIPT(__Reset_ksl_Script_scribble)
{
    Value e = Element();
    e.Set("__string", args[0]);
    for (const char* field : {"__hAlign", "__vAlign", "__fontScale", "__color", "__alpha"}) e.Set(field, Value());
    return e;
}

// starting_format(font, colour): the font is always GUI_outline; only the colour is kept.
KSL_SCRIPT(starting_format_ksl_Script_scribble)
{
    Value e = Element();
    e.Set("__color", args.Count() >= 2 ? args[1] : Value());
    return e;
}

KSL_SCRIPT(scale_ksl_Script_scribble)
{
    Value e = Element();
    e.Set("__fontScale", args[0]);
    return e;
}

KSL_SCRIPT(align_ksl_Script_scribble)
{
    Value e = Element();
    e.Set("__hAlign", args[0]);
    e.Set("__vAlign", args[1]);
    return e;
}

// draw(x, y): the text's lines stacked from the anchor by the alignment, each run in its colour.
KSL_SCRIPT(draw_ksl_Script_scribble)
{
    Value e = Element();
    const Value raw = e.Get("__string");
    const std::string text = raw.IsUndefined() ? std::string() : raw.Text();
    const double x = args[0].Real(), y = args[1].Real();
    const double scale = NumberOr(e.Get("__fontScale"), 1);
    const int hAlign = static_cast<int>(NumberOr(e.Get("__hAlign"), 0));
    const int vAlign = static_cast<int>(NumberOr(e.Get("__vAlign"), 0));
    const int colour = static_cast<int>(NumberOr(e.Get("__color"), kWhite));
    const double alpha = NumberOr(e.Get("__alpha"), 1);

    const Value filter = ksl::Call("gpu_get_tex_filter");
    ksl::Call("gpu_set_tex_filter", true);
    const Value font = ksl::Global("GUI_outline");
    if (font.IsNumber() && font.Real() >= 0) ksl::Call("draw_set_font", font);
    ksl::Call("draw_set_halign", 0);
    ksl::Call("draw_set_valign", 0);
    ksl::Call("draw_set_alpha", alpha);

    const auto lines = game::ParseTaggedText(text, colour);
    const double lineHeight = ksl::Call("string_height", "M").Real() * scale;
    const double height = lineHeight * static_cast<double>(lines.size());
    double top = y;
    if (vAlign == 1) top = y - height / 2;
    else if (vAlign == 2) top = y - height;
    if (!text.empty()) {
        for (size_t i = 0; i < lines.size(); ++i) {
            double width = 0;
            for (const game::TextRun& run : lines[i]) width += ksl::Call("string_width", run.text).Real() * scale;
            double left = x;
            if (hAlign == 1) left = x - width / 2;
            else if (hAlign == 2) left = x - width;
            for (const game::TextRun& run : lines[i]) {
                ksl::Call("draw_set_colour", run.colour);
                ksl::Call("draw_text_transformed", left, top + lineHeight * static_cast<double>(i), run.text, scale, scale, 0);
                left += ksl::Call("string_width", run.text).Real() * scale;
            }
        }
    }
    ksl::Call("gpu_set_tex_filter", filter.IsUndefined() ? Value(false) : filter);
    return Value();
}

// The global script of the adaptor: the outlined sprite font from the glyph sheet (the printable
// ASCII characters, then the euro sign, one frame each) and the global function scribble.
KSL_GLOBAL_SCRIPT(__ScribbleAdaptor)
{
    std::string map;
    for (int c = 32; c <= 126; ++c) map += static_cast<char>(c);
    map += "\xE2\x82\xAC";
    ksl::SetGlobal("GUI_outline", ksl::Call("font_add_sprite_ext", kGlyphSheet, map, true, 0));
    ksl::SetGlobal("scribble", ksl::Method(&ksl_Script_scribble, nullptr));
}
