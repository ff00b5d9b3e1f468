// Sprite fonts: a sprite whose frames are the glyphs of a character map.
#include <algorithm>
#include <cmath>
#include <string>

#include "Files/Function/Function_UTF8.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

// Turns a sprite into a font by pairing the characters of a UTF-8 map with the sprite's frames.
// CreateFromSprite gathers sprite and frame data through function pointers, decodes the map into
// 16-bit characters and fills a glyph table sorted by character. FontSprite_FirstCharacterMap
// builds such a map from a first character and the sprite's frame count. The pointers start out
// null, and without the sprite queries and the frame query no valid font can be made.
const char* (*g_pfnFontSpriteName)(int32_t sprite) = nullptr;
bool (*g_pfnFontSpriteFrame)(int32_t sprite, int32_t frame, FontSpriteFrame* out) = nullptr;
void (*g_pfnFontSpriteDraw)(int32_t, int32_t, float, float, float, float, float, uint32_t, float) = nullptr;
void (*g_pfnFontSpriteDrawGeneral)(int32_t, int32_t, float, float, float, float, float, const uint32_t*, float) = nullptr;

namespace {

// Tests both query pointers before use, so a sprite asked for before they are set counts as
// missing instead of crashing.
bool SpriteFacts(int32_t sprite, SpriteInfo& info)
{
    if (!g_pfnSpriteExists || !g_pfnSpriteExists(sprite) || !g_pfnSpriteInfo) return false;
    return g_pfnSpriteInfo(sprite, &info);
}

}  // namespace

// Writes one character per frame, counting up from first: 65 with three frames gives "ABC". A
// missing sprite gives an empty map.
std::string FontSprite_FirstCharacterMap(int32_t sprite, int32_t first)
{
    std::string map;
    SpriteInfo info{};
    if (!SpriteFacts(sprite, info)) return map;
    for (int32_t i = 0; i < info.frames; ++i) {
        char buffer[8];
        char* cursor = buffer;
        // The mask keeps 21 bits, as many as a four-byte UTF-8 sequence can carry.
        UTF8_PutChar(&cursor, static_cast<uint32_t>(first + i) & 0x1FFFFF);
        map.append(buffer, cursor);
    }
    return map;
}

// The result ends in a 0 even for null text, so it is not empty and a caller may drop its last
// element.
std::vector<uint32_t> Text_DecodeUTF8(const char* text)
{
    std::vector<uint32_t> out;
    if (text) {
        const char* p = text;
        while (*p) out.push_back(UTF8_GetChar(&p));
    }
    out.push_back(0);
    return out;
}

CFontKS* CFontKS::CreateFromSprite(int32_t sprite, const char* map, bool proportional, int32_t separation)
{
    auto* f = new CFontKS();
    SpriteInfo info{};
    FontSpriteFrame frame0{};
    // 1. The sprite must exist and have frame entries.
    if (!SpriteFacts(sprite, info) || info.frames <= 0 || !g_pfnFontSpriteFrame || !g_pfnFontSpriteFrame(sprite, 0, &frame0) ||
        !frame0.entries) {
        f->valid = false;
        return f;
    }
    // 2. Name and sprite.
    const char* spriteName = g_pfnFontSpriteName ? g_pfnFontSpriteName(sprite) : nullptr;
    f->name = spriteName ? spriteName : "";
    f->hasName = spriteName != nullptr;
    f->sprite = sprite;
    // 3. The characters, each cut to 16 bits.
    std::vector<uint32_t> chars = Text_DecodeUTF8(map);
    chars.pop_back();
    for (uint32_t& c : chars) c &= 0xFFFF;
    const bool hasSpace = std::find(chars.begin(), chars.end(), 32u) != chars.end();
    // 4. One glyph per frame at most, and an added space when the map has none.
    const int32_t n = std::min(static_cast<int32_t>(chars.size()), info.frames);
    const int32_t count = hasSpace ? n : n + 1;
    int32_t widest = -999;
    for (int32_t i = 0; i < count; ++i) {
        FontGlyph g;
        g.ch = static_cast<uint16_t>(i < n ? chars[static_cast<size_t>(i)] : 32u);
        // w carries the frame number, so a glyph still finds its frame after the sort.
        g.w = static_cast<int16_t>(i);
        g.h = static_cast<int16_t>(info.height);
        FontSpriteFrame fr{};
        if (i < info.frames && proportional && g_pfnFontSpriteFrame(sprite, i, &fr)) {
            float left = fr.left, right = fr.right;
            // A non-vector frame takes its edges from the texture entry: xoffset 4, cropWidth 10
            // and separation 2 give left 4, right 14, shift 12 and offset -4.
            if (fr.entry && !fr.vector) {
                left = fr.entry->xoffset;
                right = left + fr.entry->cropWidth;
            }
            g.shift = static_cast<int16_t>(static_cast<int32_t>(right - left + separation));
            g.offset = static_cast<int16_t>(static_cast<int32_t>(-left));
        } else {
            g.shift = static_cast<int16_t>(info.width + separation);
            g.offset = 0;
        }
        if (g.ch != 32) widest = std::max<int32_t>(widest, g.shift);
        f->glyphs.push_back(std::move(g));
    }
    // 5. The added space advances as far as the widest glyph (an empty map: one sprite width).
    if (!hasSpace) f->glyphs.back().shift = static_cast<int16_t>(widest == -999 ? info.width + separation : widest);
    f->lineHeight = info.height;
    // A stable sort keeps repeated characters in map order.
    std::stable_sort(f->glyphs.begin(), f->glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.ch < b.ch; });
    f->first = f->glyphs.front().ch;
    f->last = f->first + static_cast<int32_t>(f->glyphs.size());
    return f;
}
