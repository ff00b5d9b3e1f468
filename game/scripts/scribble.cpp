// Script file scribble: the game's one shared text element. scribble(text) resets the element
// to the text and returns it; starting_format, scale and align set its colour, size and
// alignment and return it, so calls chain; draw(x, y) lays the text out in the game's outlined
// sprite font GUI_outline (made at start-up from the glyph sheet) and draws it fully opaque with
// texture filtering on. Colour tags in square brackets switch the colour of what follows.
//
// There is one element for the whole run, kept in a global: a reference to it is good only until
// the next scribble call. Its methods act on that element whatever self they are called with.
#include "game/scripts/Scribble.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <unordered_map>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Table.h"
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scribble);
KSL_DECLARE_SCRIPT(__Reset_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(starting_format_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(scale_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(align_ksl_Script_scribble);
KSL_DECLARE_SCRIPT(draw_ksl_Script_scribble);

namespace {

// The one element (scribble's `_adaptor`) lives in a global of the running game rather than in a
// C++ static: a struct kept past a restart of the runtime would outlive the heap it was made in.
constexpr const char* kElement = "_adaptor";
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

std::vector<std::vector<TextRun>> ParseTaggedText(const std::string& text, int baseColour, const TagSpriteLookup& spriteOf)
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
    // The text is cut at every "[": the part before the first is drawn; in each later part what
    // stands before its first "]" is a tag and the rest is drawn; a part with no "]" is not drawn.
    size_t open = text.find('[');
    emit(text.substr(0, open));
    while (open != std::string::npos) {
        const size_t next = text.find('[', open + 1);
        const std::string part = text.substr(open + 1, next == std::string::npos ? std::string::npos : next - open - 1);
        open = next;
        const size_t close = part.find(']');
        if (close == std::string::npos) continue;
        const std::string tag = part.substr(0, close);
        bool known = false;
        if (tag == "/c" || tag == "/color" || tag == "/colour") {
            colour = baseColour;
            known = true;
        }
        for (const NamedColour& c : kColours)
            if (tag == c.name) {
                colour = c.value;
                known = true;
            }
        if (!known && spriteOf) {
            const int sprite = spriteOf(tag.substr(0, tag.find(',')));
            if (sprite >= 0) lines.back().push_back({"", colour, sprite});
        }
        emit(part.substr(close + 1));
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

namespace {

// A laid-out text: its runs with their widths, the line height, at one scale and font.
struct Layout {
    std::vector<std::vector<game::TextRun>> lines;
    std::vector<std::vector<double>> widths;
    std::vector<double> lineWidths;
    double lineHeight = 0;
};

// The layouts of the texts drawn last, most recent first, with a bounded count.
struct LayoutCache {
    std::list<std::pair<std::string, Layout>> order;
    std::unordered_map<std::string, std::list<std::pair<std::string, Layout>>::iterator> index;
};

LayoutCache& Cache()
{
    static LayoutCache cache;
    return cache;
}

const Layout& LayoutOf(const std::string& text, int colour, double scale, const Value& font)
{
    LayoutCache& cache = Cache();
    const std::string key = text + '\x1f' + std::to_string(colour) + '\x1f' + std::to_string(scale) + '\x1f' + font.Text();
    if (auto found = cache.index.find(key); found != cache.index.end()) {
        cache.order.splice(cache.order.begin(), cache.order, found->second);
        return found->second->second;
    }
    Layout layout;
    layout.lines = game::ParseTaggedText(text, colour, [](const std::string& name) {
        // Only a sprite's name draws a sprite: an object, sound or room named in another player's
        // chat line must not draw the sprite that happens to share its index.
        const int sprite = Sprite_FindByName(name.c_str());
        if (sprite >= 0 && ksl::Call("sprite_exists", sprite).Bool()) return sprite;
        ksl::Debug("scribble: unknown tag [" + name + "] not drawn");
        return -1;
    });
    layout.lineHeight = ksl::Call("string_height", "M").Real() * scale;
    for (const auto& line : layout.lines) {
        std::vector<double> widths;
        double total = 0;
        for (const game::TextRun& run : line) {
            const double w = (run.sprite >= 0 ? ksl::Call("sprite_get_width", run.sprite).Real()
                                               : ksl::Call("string_width", run.text).Real()) *
                             scale;
            widths.push_back(w);
            total += w;
        }
        layout.widths.push_back(std::move(widths));
        layout.lineWidths.push_back(total);
    }
    cache.order.emplace_front(key, std::move(layout));
    cache.index[key] = cache.order.begin();
    while (cache.order.size() > game::kTextLayoutCacheLimit) {
        cache.index.erase(cache.order.back().first);
        cache.order.pop_back();
    }
    return cache.order.front().second;
}

}  // namespace

size_t game::TextLayoutCacheSize() { return Cache().order.size(); }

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

    if (!text.empty()) {
        const Layout& layout = LayoutOf(text, colour, scale, font);
        const double height = layout.lineHeight * static_cast<double>(layout.lines.size());
        double top = y;
        if (vAlign == 1) top = y - height / 2;
        else if (vAlign == 2) top = y - height;
        for (size_t i = 0; i < layout.lines.size(); ++i) {
            double left = x;
            if (hAlign == 1) left = x - layout.lineWidths[i] / 2;
            else if (hAlign == 2) left = x - layout.lineWidths[i];
            const double lineTop = top + layout.lineHeight * static_cast<double>(i);
            for (size_t j = 0; j < layout.lines[i].size(); ++j) {
                const game::TextRun& run = layout.lines[i][j];
                if (run.sprite >= 0) {
                    ksl::Call("draw_sprite_ext", run.sprite, 0, left, lineTop, scale, scale, 0, kWhite, alpha);
                } else {
                    ksl::Call("draw_set_colour", run.colour);
                    ksl::Call("draw_text_transformed", left, lineTop, run.text, scale, scale, 0);
                }
                left += layout.widths[i][j];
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
