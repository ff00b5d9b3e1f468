// Text drawing and measuring: the active font, splitting a UTF-8 text into lines at line breaks
// and a wrap width, aligning the block by the draw state's alignment, the four draw_text forms,
// string_width and string_height; and the text-block layout of sequence text (paragraphs,
// wrapping, character, line and paragraph spacing, justification).
#pragma once

#include <cstdint>
#include <vector>

class CFontKS;

// One line of a split or laid-out text.
struct TStringLine {
    TStringLine* next = nullptr;
    uint32_t* text = nullptr;   // zero-terminated code points inside the list's buffer
    float xOffset = 0, yOffset = 0;
    float wordGap = 0;          // extra advance after each space (justified lines)
    float width = 0;
    bool lastOfParagraph = false;
    int32_t words = 0;
};

struct TStringList {
    TStringLine* head = nullptr;
    TStringLine* tail = nullptr;
    int32_t count = 0;
    std::vector<uint32_t> buffer;  // owns every line's characters

    TStringList() = default;
    ~TStringList() { Clear(); }
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    void Clear();
    TStringLine* Add(uint32_t* text);
    TStringLine* At(int32_t index) const;
};

// draw_text and its relatives. Separation and wrap width below 0 select the defaults.
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, float alpha);
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale, float yscale,
                          float angle);
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale, float yscale,
                                float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
int32_t Text_GetWidth(const char* text, int32_t separation, int32_t wrapWidth);
int32_t Text_GetHeight(const char* text, int32_t separation, int32_t wrapWidth);

void Text_SplitLines(const char* text, int32_t wrapWidth, TStringList& list);
bool Text_IsWhitespace(uint32_t c);
// The draw state's font when it exists, else the default font (made on first use).
CFontKS* Text_GetCurrentFontObject();
// Creates the engine's default font once.
CFontKS* Text_CreateDefaultFont();
// Shutdown: destroys the default font and resets the draw state (Draw_ResetState).
void Text_FreeDefaultFont();

// The text part of the draw state (current font, halign, valign: Text_SetFont, Text_GetFont,
// Text_SetHAlign, ...) is the draw state's, declared in DrawServices.h.

// Text blocks: alignment bits 0-7 horizontal (0 left, 1 centre, 2 right, 3 justify), bits 8 and up
// vertical (0 top, 1 middle, 2 bottom). Either output may be null.
void Text_LayoutBlock(const char* text, TStringList& list, int32_t frameWidth, int32_t frameHeight, int32_t alignment, bool wrap,
                      float charSpacing, int32_t lineSpacing, int32_t paragraphSpacing, float* widest, float* totalHeight);
void Text_DrawLineList(float x, float y, const TStringList& list, float charSpacing);

// Installs draw_highscore's text drawing.
void Text_InstallHighscoreHooks();
