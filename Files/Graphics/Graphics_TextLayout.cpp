// Text blocks: paragraphs laid out in a frame with optional word wrap, character, line and
// paragraph spacing, horizontal alignment with justification and vertical alignment.
#include <algorithm>
#include <cstring>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"

namespace {

// Lays a text out as positioned lines in a frame, then draws such a list. Text_LayoutBlock decodes
// into the list's buffer, splits it into paragraphs, places lines from the top down, and adds the
// vertical and horizontal alignment in later passes, once the total height and widest line are
// known. Text_DrawLineList adds the stored offsets to a start point. It needs the same current
// font and character spacing as the layout, since the offsets and word gaps were measured with
// them.
inline bool IsBreak(uint32_t c) { return c == 13 || c == 10; }

// Only the space character separates words; a null text has none.
int32_t CountWords(const uint32_t* t)
{
    int32_t words = 0;
    bool inWord = false;
    for (; t && *t; ++t) {
        const bool space = *t == 32;
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

}  // namespace

void Text_LayoutBlock(const char* text, TStringList& list, int32_t frameWidth, int32_t frameHeight, int32_t alignment, bool wrap,
                      float cs, int32_t lineSpacing, int32_t paragraphSpacing, float* widestOut, float* totalOut)
{
    list.Clear();
    list.buffer = Text_DecodeUTF8(text);
    CFontKS* font = Text_GetCurrentFontObject();
    uint32_t* b = list.buffer.data();
    const size_t n = list.buffer.size() - 1;

    // Paragraphs: [start, end) runs between runs of line breaks.
    std::vector<std::pair<size_t, size_t>> paragraphs;
    size_t i = 0;
    // Breaks at the start make one empty paragraph, however many there are. Later runs only
    // separate, so "a" LF LF "b" is two paragraphs and trailing breaks add none.
    if (n > 0 && IsBreak(b[0])) {
        paragraphs.emplace_back(0, 0);
        while (i < n && IsBreak(b[i])) b[i++] = 0;
    }
    while (i < n) {
        const size_t start = i;
        while (i < n && !IsBreak(b[i])) ++i;
        paragraphs.emplace_back(start, i);
        while (i < n && IsBreak(b[i])) b[i++] = 0;
    }

    const float L = static_cast<float>(font->lineHeight), S = static_cast<float>(font->GetGlyphShift(32));
    float y = 0, widest = 0;
    // Places a line at the current y and then moves y on, so the spacing is also added after the
    // last line and taken off again in total.
    auto add = [&](uint32_t* t, float width, int32_t words) {
        TStringLine* l = list.Add(t);
        l->yOffset = y;
        l->width = width;
        l->words = words;
        widest = std::max(widest, width);
        y += L + lineSpacing;
        return l;
    };

    if (!wrap) {
        for (size_t p = 0; p < paragraphs.size(); ++p) {
            uint32_t* t = b + paragraphs[p].first;
            TStringLine* l = add(t, static_cast<float>(font->GetTextWidth(t, cs)), CountWords(t));
            // Without wrapping, each paragraph is one line and the paragraph spacing is added only
            // once, after the last, where total removes it.
            if (p + 1 == paragraphs.size()) {
                l->lastOfParagraph = true;
                y += paragraphSpacing;
            }
        }
    } else {
        for (auto [start, end] : paragraphs) {
            size_t at = start;
            while (at < end && b[at] == 32) ++at;
            // An empty or all-space paragraph takes up height but adds no line.
            if (at >= end) {
                y += L + lineSpacing + paragraphSpacing;
                continue;
            }
            // State of the open line: lineStart is its first character, w its width, k its word
            // count and lastWordEnd the index just after its last word.
            size_t lineStart = at;
            float w = 0;
            int32_t k = 0;
            size_t lastWordEnd = at;
            TStringLine* last = nullptr;
            while (at < end) {
                size_t j = at;
                while (j < end && b[j] != 32) ++j;
                const float v = font->GetRunWidth(b + at, static_cast<int32_t>(j - at), cs);
                // Runs of spaces after a word shrink to one.
                if (j + 1 < end && b[j] == 32 && b[j + 1] == 32) {
                    size_t runEnd = j + 1;
                    while (runEnd < end && b[runEnd] == 32) ++runEnd;
                    const size_t removed = runEnd - (j + 1);
                    // Closes the gap in place: "a  b" becomes "a b" and end drops by one. The
                    // buffer keeps its size, so the lines already added stay valid.
                    std::memmove(b + j + 1, b + runEnd, (end - runEnd) * sizeof(uint32_t));
                    for (size_t z = end - removed; z < end; ++z) b[z] = 0;
                    end -= removed;
                }
                // Only the word itself is held against the frame; the space before it is added
                // after the test, so a full line can overrun the frame by one gap.
                if (v + w <= frameWidth) {
                    if (k > 0) w += S + cs;
                    w += v;
                    ++k;
                } else if (k == 0) {
                    // A word wider than the frame stands alone on its line.
                    if (j < end) b[j] = 0;
                    // k stays 0, so the next word opens a new line. When the word ends the
                    // paragraph, lineStart passes end, hence the clamp below.
                    last = add(b + lineStart, v, 1);
                    lineStart = j + 1;
                    w = 0;
                } else {
                    // Cuts at the space after the last word that fitted; the current word then
                    // opens the next line.
                    b[lastWordEnd] = 0;
                    last = add(b + lineStart, w, k);
                    lineStart = at;
                    w = v;
                    k = 1;
                }
                lastWordEnd = j;
                at = j < end ? j + 1 : end;
            }
            // The rest of the paragraph is its last line, also when it is empty (a paragraph that
            // ends with a word wider than the frame).
            const size_t rest = std::min(lineStart, end);
            last = add(b + rest, font->GetRunWidth(b + rest, static_cast<int32_t>(end - rest), cs), k);
            last->lastOfParagraph = true;
            y += paragraphSpacing;
        }
    }

    // Example with wrapping: two one-line paragraphs, line height 20, spacings 5 and 10, leave y
    // at 70 and total at 55.
    const float total = y - lineSpacing - paragraphSpacing;
    if (wrap) {
        const int32_t valign = alignment >> 8;
        // Negative when the text is taller than the frame, so the lines then start above its top.
        const float shift = valign == 1 ? (frameHeight - total) * 0.5f : valign == 2 ? frameHeight - total : 0.0f;
        if (shift != 0)
            for (TStringLine* l = list.head; l; l = l->next) l->yOffset += shift;
    }
    const int32_t halign = alignment & 0xFF;
    if (halign != 0) {
        // Without wrapping the lines align against the widest of them, and frameWidth is not used.
        const float target = wrap ? static_cast<float>(frameWidth) : widest;
        for (TStringLine* l = list.head; l; l = l->next) {
            // Justifying shares the remaining width among the words - 1 gaps, so single-word lines
            // are skipped to avoid dividing by zero. A line of two words and width 60 in a frame
            // of 50 gets a gap of -10, which pulls it back to the frame.
            if (halign == 2) l->xOffset = target - l->width;
            else if (halign == 1) l->xOffset = (target - l->width) * 0.5f;
            else if (halign == 3 && !l->lastOfParagraph && l->words > 1) l->wordGap = (target - l->width) / (l->words - 1);
        }
    }
    if (widestOut) *widestOut = widest;
    if (totalOut) *totalOut = total;
}

void Text_DrawLineList(float x, float y, const TStringList& list, float charSpacing)
{
    CFontKS* font = Text_GetCurrentFontObject();
    for (int32_t i = 0; i < list.count; ++i) {
        const TStringLine* l = list.At(i);
        // Empty lines need no drawing, as their height is already in the offsets of the lines
        // after them.
        if (!l || !l->text || !*l->text) continue;
        font->DrawLineSpaced(x + l->xOffset, y + l->yOffset, l->text, Draw_GetColour() & 0xFFFFFF, Draw_GetAlpha(), charSpacing, l->wordGap);
    }
}
