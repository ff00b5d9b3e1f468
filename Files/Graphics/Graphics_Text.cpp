// Text drawing and line splitting: the active font, lines cut at CR/LF and at a wrap width, the
// block aligned by the draw state, each line drawn as one run of the font.
#include "Files/Graphics/Graphics_Text.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_Highscore.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Run/GameData.h"
#include "Platform/Console.h"

namespace {

// Draws and measures UTF-8 text as blocks of lines in the current font. A draw or measure call
// resolves the font, then fills a local TStringList through Text_SplitLines, which decodes the
// text into one buffer and writes zeros over the characters where lines are cut. The lines are
// pointers into that buffer, so they live only as long as the list. The draw calls then shift the
// start point by the block height and step line by line, offsetting each by its own width. The
// default font is owned here, made on first need and kept until Text_FreeDefaultFont.
std::unique_ptr<CFontKS> g_defaultFont;
CFontKS* g_activeFont = nullptr;

// Stands for "no wrapping" once a negative width has been replaced; a caller that passes exactly
// this width gets unwrapped lines too.
constexpr int32_t kNoWrap = 10000000;

inline bool IsBreak(uint32_t c) { return c == 13 || c == 10; }

uint32_t DrawColour() { return Draw_GetColour() & 0xFFFFFF; }

}  // namespace

// ---- fonts -----------------------------------------------------------------------------------------

CFontKS* Text_CreateDefaultFont()
{
    // The font is published only after it has been filled, and later calls return the same object.
    // The game's major version picks the source: above 1 the built-in font, otherwise the table.
    if (!g_defaultFont) {
        auto font = std::make_unique<CFontKS>();
        if (g_GameHeader.major > 1) font->CreateFromBuiltin();
        else font->CreateFromTable();
        g_defaultFont = std::move(font);
    }
    return g_defaultFont.get();
}

CFontKS* Text_GetCurrentFontObject()
{
    // Looked up again on each call, so a font changed or removed in the draw state takes effect at
    // the next draw. The caller does not own the result.
    CFontKS* f = Font_Get(Text_GetFont());
    g_activeFont = f ? f : Text_CreateDefaultFont();
    return g_activeFont;
}

void Text_FreeDefaultFont()
{
    // The texture goes first, while the font object still exists. The active pointer is cleared
    // because it may point at the font just destroyed.
    if (g_defaultFont) g_defaultFont->FreeTexture();
    g_defaultFont.reset();
    g_activeFont = nullptr;
    Draw_ResetState();
}

// ---- line lists ------------------------------------------------------------------------------------

void TStringList::Clear()
{
    for (TStringLine* l = head; l;) {
        // The link is read before the node that holds it is deleted.
        TStringLine* next = l->next;
        delete l;
        l = next;
    }
    head = tail = nullptr;
    count = 0;
    buffer.clear();
}

// Appends in constant time through tail. The list owns the node but not the text, which must point
// into buffer; resizing buffer after the first Add would leave the lines dangling.
TStringLine* TStringList::Add(uint32_t* text)
{
    auto* l = new TStringLine();
    l->text = text;
    if (tail) tail->next = l;
    else head = l;
    tail = l;
    ++count;
    return l;
}

// Walks from the head, so the cost grows with the index. Past the end gives null; a negative index
// gives the first line.
TStringLine* TStringList::At(int32_t index) const
{
    TStringLine* l = head;
    for (int32_t i = 0; l && i < index; ++i) l = l->next;
    return l;
}

// Zero counts as whitespace as well as the Unicode spaces. The no-break spaces 0xA0 and 0x2007 are
// left out, so a line is not cut at them.
bool Text_IsWhitespace(uint32_t c)
{
    switch (c) {
    case 0: case 9: case 10: case 11: case 12: case 13: case 32: case 0x85: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
    case 0x205F: case 0x3000:
        return true;
    default:
        return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D);
    }
}

// ---- splitting -------------------------------------------------------------------------------------

namespace {

// The index after a line break at i (a CR/LF or LF/CR pair counts as one break).
size_t AfterBreak(const uint32_t* b, size_t i, size_t n)
{
    // Only two different break characters pair up: CR LF is one break, while LF LF is two and
    // leaves an empty line between.
    if (i + 1 < n && IsBreak(b[i + 1]) && b[i + 1] != b[i]) {
        return i + 2;
    }
    return i + 1;
}

}  // namespace

// Cuts the decoded text in place. Each pass of the loop takes the line starting at s and moves s
// past its separator. A negative width means no wrapping, and empty text gives no lines.
void Text_SplitLines(const char* text, int32_t w, TStringList& list)
{
    list.Clear();
    list.buffer = Text_DecodeUTF8(text);
    // The last element of the buffer is the terminator, so it is not counted.
    const size_t n = list.buffer.size() - 1;
    if (n == 0) return;
    CFontKS* font = Text_GetCurrentFontObject();
    if (w < 0) w = kNoWrap;
    const bool wrap = w != kNoWrap;
    uint32_t* b = list.buffer.data();
    size_t s = 0;
    while (s < n) {
        if (!wrap) {
            // A break at the very end adds no empty line: "a" LF gives one line, "a" LF LF "b"
            // gives three.
            size_t e = s;
            while (e < n && !IsBreak(b[e])) ++e;
            const size_t next = e < n ? AfterBreak(b, e, n) : n;
            for (size_t i = e; i < next; ++i) b[i] = 0;
            list.Add(b + s);
            s = next;
            continue;
        }
        // Measure from the first character that is not a space.
        size_t m = s;
        while (m < n && b[m] == 32) ++m;
        int64_t sum = 0;
        // Leading spaces are left out of the measured width but stay in the line, which is still
        // added from s.
        size_t q = m;
        while (sum < w && q < n && !IsBreak(b[q])) sum += font->GetGlyphShift(b[q++]);
        // Handles empty lines too: with s on a break nothing is measured, and the p == s test
        // below would otherwise end the split there.
        if (q < n && IsBreak(b[q]) && sum <= w) {
            // The line ends at its break; trailing spaces stay.
            const size_t next = AfterBreak(b, q, n);
            for (size_t i = q; i < next; ++i) b[i] = 0;
            list.Add(b + s);
            s = next;
            continue;
        }
        // p is the first character that does not fit; when the sum passed w, that is the last one
        // measured. With 10 per glyph and w = 30, "ab cd" stops at sum 30 with p on "c", and the
        // search back finds the space at 2, giving "ab" and "cd".
        size_t p = sum > w ? q - 1 : q;
        // Not even one character fits, so s could not advance. The split stops, keeping the lines
        // already added.
        if (p == s) {
            std::string utf8 = text ? text : "";
            DebugConsole_Printf("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", utf8.c_str(), w, "");
            return;
        }
        size_t brk = p;
        if (!(p >= n || Text_IsWhitespace(b[p]))) {
            size_t space = p;
            bool found = false;
            // Stops at s + 1, so a cut lies after s and the outer loop always advances.
            while (space > s + 1) {
                --space;
                if (b[space] == 32) {
                    found = true;
                    break;
                }
            }
            if (found) {
                brk = space;
            } else {
                // A word longer than the width is not broken: the line runs to its end.
                brk = p;
                while (brk < n && !Text_IsWhitespace(b[brk])) ++brk;
            }
        }
        // Only one separator is consumed: of two spaces at the cut, the second begins the next
        // line.
        size_t next = brk >= n ? n : (IsBreak(b[brk]) ? AfterBreak(b, brk, n) : brk + 1);
        for (size_t i = brk; i < next && i < n; ++i) b[i] = 0;
        // Clears whitespace before the cut so that it does not count in the width used for
        // alignment.
        for (size_t e = brk; e > s && Text_IsWhitespace(b[e - 1]); --e) b[e - 1] = 0;
        list.Add(b + s);
        s = next;
    }
}

// ---- drawing and measuring ---------------------------------------------------------------------------

namespace {
// The plain and the transformed draws are each one "Text" record of the frame timers.
struct TextTimer {
    // Pushes on construction and pops on destruction, so the two stay paired on every return path.
    // Copying is deleted because a copy would pop twice.
    TextTimer() { DebugTimer_Push(0x00FFFF00u, "Text"); }
    ~TextTimer() { DebugTimer_Pop(); }
    TextTimer(const TextTimer&) = delete;
    TextTimer& operator=(const TextTimer&) = delete;
};
}  // namespace

void Text_Draw(float x, float y, const char* text, int32_t sep, int32_t w)
{
    const TextTimer timer;
    CFontKS* font = Text_GetCurrentFontObject();
    TStringList lines;
    Text_SplitLines(text, w, lines);
    const int32_t h = font->GetLineHeight();
    // Zero also selects the line height here, while the other draw forms replace only negative
    // values.
    if (sep < 1) sep = h;
    const int32_t count = lines.count;
    // Integer sums wrap as 32-bit ints (taken in 64 bits, where overflow is defined, and cut).
    const int32_t gaps = static_cast<int32_t>(static_cast<int64_t>(count - 1) * sep);
    // The block is one line height plus the gaps. With h = 20, sep = 30 and three lines the gaps
    // are 60, so middle moves up 10 + 30 = 40 and bottom 80.
    if (Text_GetVAlign() == 1) y = y - h / 2 - static_cast<float>(gaps / 2);
    else if (Text_GetVAlign() == 2) y = y - h - static_cast<float>(gaps);
    const int32_t halign = Text_GetHAlign();
    for (TStringLine* l = lines.head; l; l = l->next) {
        if (l->text && *l->text) {
            const int32_t width = font->GetTextWidth(l->text, 0);
            const int32_t off = halign == 1 ? -(width / 2) : halign == 2 ? -width : 0;
            font->DrawLine(x + off, y, l->text, DrawColour(), Draw_GetAlpha());
        }
        // Empty lines draw nothing but still take their separation.
        y += sep;
    }
}

void Text_DrawColour(float x, float y, const char* text, int32_t sep, int32_t w, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha)
{
    CFontKS* font = Text_GetCurrentFontObject();
    TStringList lines;
    Text_SplitLines(text, w, lines);
    if (sep < 0) sep = font->GetLineHeight();
    const int32_t count = lines.count;
    // Counts a full separation for every line, unlike Text_Draw: three lines at 30 make 90, so
    // middle moves up 45.
    const int32_t height = static_cast<int32_t>(static_cast<int64_t>(count) * sep);  // wraps as a 32-bit int
    if (Text_GetVAlign() == 1) y -= static_cast<float>(height / 2);
    else if (Text_GetVAlign() == 2) y -= static_cast<float>(height);
    const int32_t halign = Text_GetHAlign();
    for (TStringLine* l = lines.head; l; l = l->next) {
        if (l->text && *l->text) {
            const int32_t width = font->GetTextWidth(l->text, 0);
            const int32_t off = halign == 1 ? -(width / 2) : halign == 2 ? -width : 0;
            font->DrawLineColour(x + off, y, l->text, c1 & 0xFFFFFF, c2 & 0xFFFFFF, c3 & 0xFFFFFF, c4 & 0xFFFFFF, alpha);
        }
        y += sep;
    }
}

namespace {

// Shared by both transformed forms; draw receives the font, the line's start point and the final
// scales, and supplies the colours.
template <class DrawFn>
void DrawTransformedLines(float x, float y, const char* text, int32_t sep, int32_t w, float xs, float ys, float angle, DrawFn draw)
{
    CFontKS* font = Text_GetCurrentFontObject();
    TStringList lines;
    Text_SplitLines(text, w, lines);
    const float rad = angle * 3.1415927f / 180.0f, s = std::sin(rad), c = std::cos(rad);
    if (sep < 0) sep = font->GetLineHeight();
    // The step from one line to the next, turned with the text. At 90 degrees dx is ys * sep and
    // dy about 0, so the lines follow each other to the right while the text runs up the screen.
    const float dx = s * ys * sep, dy = c * ys * sep;
    const float count = static_cast<float>(lines.count);
    // Moves back along the line step, not straight up, so the alignment holds at any angle.
    if (Text_GetVAlign() == 1) {
        x -= count * dx * 0.5f;
        y -= count * dy * 0.5f;
    } else if (Text_GetVAlign() == 2) {
        x -= count * dx;
        y -= count * dy;
    }
    const int32_t halign = Text_GetHAlign();
    for (TStringLine* l = lines.head; l; l = l->next) {
        if (l->text && *l->text) {
            const float width = static_cast<float>(font->GetTextWidth(l->text, 0));
            // The offset runs along the baseline, whose direction is (c, -s) because y grows
            // downwards.
            const float o = halign == 1 ? -(width * xs * 0.5f) : halign == 2 ? -(width * xs) : 0.0f;
            draw(*font, x + o * c, y - o * s, l->text, xs * font->scaleX, ys * font->scaleY);
        }
        x += dx;
        y += dy;
    }
}

}  // namespace

void Text_DrawTransformed(float x, float y, const char* text, int32_t sep, int32_t w, float xs, float ys, float angle)
{
    const TextTimer timer;
    DrawTransformedLines(x, y, text, sep, w, xs, ys, angle, [&](CFontKS& f, float lx, float ly, const uint32_t* t, float sx, float sy) {
        f.DrawLineTransformed(lx, ly, t, sx, sy, angle, DrawColour(), Draw_GetAlpha());
    });
}

void Text_DrawTransformedColour(float x, float y, const char* text, int32_t sep, int32_t w, float xs, float ys, float angle, uint32_t c1,
                                uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    DrawTransformedLines(x, y, text, sep, w, xs, ys, angle, [&](CFontKS& f, float lx, float ly, const uint32_t* t, float sx, float sy) {
        f.DrawLineTransformedColour(lx, ly, t, sx, sy, angle, c1 & 0xFFFFFF, c2 & 0xFFFFFF, c3 & 0xFFFFFF, c4 & 0xFFFFFF, alpha);
    });
}

// The width of the widest line, 0 for empty text. The separation has no effect on it.
int32_t Text_GetWidth(const char* text, int32_t, int32_t w)
{
    CFontKS* font = Text_GetCurrentFontObject();
    TStringList lines;
    Text_SplitLines(text, w, lines);
    int32_t widest = 0;
    for (TStringLine* l = lines.head; l; l = l->next) widest = std::max(widest, font->GetTextWidth(l->text, 0));
    return widest;
}

int32_t Text_GetHeight(const char* text, int32_t sep, int32_t w)
{
    CFontKS* font = Text_GetCurrentFontObject();
    TStringList lines;
    Text_SplitLines(text, w, lines);
    const int32_t h = font->GetLineHeight();
    if (sep < 0) sep = h;
    // Without this test an empty text would measure h - sep instead of 0.
    if (lines.count == 0) return 0;
    // Summed as 32-bit ints that wrap (taken in 64 bits, where overflow is defined, and cut).
    return static_cast<int32_t>(h + static_cast<int64_t>(lines.count - 1) * sep);
}

// ---- draw_highscore ----------------------------------------------------------------------------------

namespace {
void HighscoreDraw(float x, float y, const char* text) { Text_Draw(x, y, text, -1, -1); }
float HighscoreWidth(const char* text) { return static_cast<float>(Text_GetWidth(text, -1, -1)); }
}  // namespace

void Text_InstallHighscoreHooks()
{
    // Static because the hooks are passed by address and must outlive this call.
    static const HighscoreTextHooks hooks{HighscoreDraw, HighscoreWidth};
    Highscore_SetTextHooks(&hooks);
}
