// The dialog layer's own text-entry window over SDL2 (software renderer; TrueType glyphs through
// FreeType, the built-in bitmap font where no font file is found).
#include "Host/Dialog/Host_DialogWindow.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Debug/DebugFontGlyphs.h"
#include "Host/Fonts/Host_Fonts.h"
#include "Host/Window/Host_Window.h"

namespace {

// The limit counts bytes, not characters: 1024 ASCII letters fit, but only 512 letters of two
// bytes each.
constexpr size_t kMaxText = 1024;   // bytes one field keeps
constexpr int kMargin = 12;
constexpr int kLine = 18;           // height of a text line
constexpr int kFieldH = 24;
constexpr int kPixelSize = 14;      // of the TrueType font
// When this many faces are open, OpenFace refuses further ones, and a character none of them has
// is drawn as the first face's missing-glyph box.
constexpr size_t kMaxFaces = 8;     // the first font and the fonts found for missing glyphs

// Only the pointer is kept. DialogWindow_Open copies the pixels into a texture for each window
// that needs them, so the image must stay valid as long as dialogs may be opened.
const uint8_t* g_fontRgba = nullptr;
int g_fontW = 0, g_fontH = 0;

// DialogWindow_Open lays the fields out once. Draw and OnClick both use y, so the box that is
// drawn is also the box that takes the click.
struct Field {
    std::string label;     // drawn above the field (log-in)
    DialogTextField edit;  // UTF-8 text and caret
    bool hidden = false;   // drawn as one '*' per character
    int y = 0;             // top of the box
};

// ---- TrueType glyphs -----------------------------------------------------------------------

struct Glyph {
    // Rows are packed without padding, so pixel (x, y) is at y * width + x.
    std::vector<uint8_t> alpha;  // width x height coverage
    int width = 0, height = 0;
    int left = 0, top = 0;       // from the pen position to the bitmap's top-left (top upwards)
    int advance = 0;
};

// The faces in the order they are asked: the first font, then those found for missing glyphs.
struct GlyphSource {
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
    std::set<std::string> tried;             // font files already opened (or failed)
    // GlyphOf hands out references into this map. They stay valid while more glyphs are added,
    // because an unordered_map does not move its elements when it grows.
    std::unordered_map<uint32_t, Glyph> glyphs;
    int ascent = 0;                          // of the first face, in pixels
    bool started = false;
};
GlyphSource g_glyphs;

// Adds one face to the end of the list. False means that no face was added, which includes a font
// that was opened earlier, so callers can't take it as "font unusable".
bool OpenFace(const std::string& path, int index)
{
    // The key joins path and face index, so two faces of one collection file count separately
    // ("x.ttc#0", "x.ttc#1"). It is recorded before the file is opened, so a font that fails is
    // not tried again for each character.
    if (path.empty() || g_glyphs.faces.size() >= kMaxFaces || !g_glyphs.tried.insert(path + "#" + std::to_string(index)).second)
        return false;
    FT_Face face = nullptr;
    if (FT_New_Face(g_glyphs.library, path.c_str(), index, &face) != 0) return false;
    if (FT_Set_Pixel_Sizes(face, 0, kPixelSize) != 0) {
        FT_Done_Face(face);
        return false;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    g_glyphs.faces.push_back(face);
    return true;
}

// Opens FreeType and the first font once; false when no TrueType font can be drawn with.
bool StartGlyphs()
{
    // The flag is set before the first attempt, so a failure is remembered too and later calls
    // just report whether a face is there.
    if (g_glyphs.started) return !g_glyphs.faces.empty();
    g_glyphs.started = true;
    if (FT_Init_FreeType(&g_glyphs.library) != 0) {
        g_glyphs.library = nullptr;
        return false;
    }
    if (!OpenFace(HostFonts_FindFamily("DejaVu Sans"), 0)) {
        int index = 0;
        const std::string any = HostFonts_FindFor('A', &index);
        OpenFace(any, index);
    }
    if (g_glyphs.faces.empty()) return false;
    // FreeType gives this in 1/64 pixel, and adding 63 before the shift rounds up: 832 gives 13,
    // 833 gives 14.
    g_glyphs.ascent = static_cast<int>((g_glyphs.faces[0]->size->metrics.ascender + 63) >> 6);
    return true;
}

// Needs a successful StartGlyphs first, since it falls back to faces[0]. The order is cache, open
// faces, an installed font that has the character, then the missing-glyph box.
const Glyph& GlyphOf(uint32_t cp)
{
    auto it = g_glyphs.glyphs.find(cp);
    if (it != g_glyphs.glyphs.end()) return it->second;
    FT_Face face = nullptr;
    for (FT_Face f : g_glyphs.faces)
        if (FT_Get_Char_Index(f, cp) != 0) {
            face = f;
            break;
        }
    // Control characters below 32 don't start a search through the installed fonts.
    if (!face && cp >= 32) {
        // A character the fonts so far lack: the installed font that has it, when there is one.
        int index = 0;
        if (OpenFace(HostFonts_FindFor(cp, &index), index) && FT_Get_Char_Index(g_glyphs.faces.back(), cp) != 0)
            face = g_glyphs.faces.back();
    }
    Glyph g;
    // Without any font that has it, the first font's missing-glyph box stands for it.
    if (!face) face = g_glyphs.faces[0];
    // The rendered bitmap lives in the face's glyph slot, which the next load overwrites, so its
    // pixels and measures are copied out here.
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& b = slot->bitmap;
        g.width = static_cast<int>(b.width);
        g.height = static_cast<int>(b.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.advance = static_cast<int>((slot->advance.x + 63) >> 6);
        g.alpha.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                // FreeType's rows lie pitch bytes apart, which can differ from the width, so each
                // row is located by pitch and stored packed.
                const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
                uint8_t a = 0;
                // Grey bitmaps hold one coverage byte per pixel. Mono ones hold eight pixels per
                // byte, highest bit first: x = 10 reads row[1] with mask 0x20. Any other format
                // leaves the pixel transparent.
                if (b.pixel_mode == FT_PIXEL_MODE_GRAY) a = row[x];
                else if (b.pixel_mode == FT_PIXEL_MODE_MONO) a = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                g.alpha[static_cast<size_t>(y) * static_cast<size_t>(g.width) + static_cast<size_t>(x)] = a;
            }
    }
    // A glyph that failed to load is stored as well, empty and with advance 0, so it is not looked
    // up again on the next redraw.
    return g_glyphs.glyphs.emplace(cp, std::move(g)).first->second;
}

}  // namespace

// ---- the editable line -----------------------------------------------------------------------

namespace {
// In UTF-8 the bytes after a character's first have the form 10xxxxxx. For the two bytes C3 A9 of
// "é", C3 gives false and A9 gives true.
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// text cut to at most n bytes without splitting a character
std::string CutUtf8(const std::string& text, size_t n)
{
    // Past this check text[n] is the first byte to be dropped. While it continues a character, the
    // cut moves back: "aé" (61 C3 A9) cut to 2 bytes finds A9, steps to 1 and keeps "a".
    if (text.size() <= n) return text;
    while (n > 0 && Continuation(text[n])) --n;
    return text.substr(0, n);
}
}  // namespace

void DialogText_Set(DialogTextField& f, const std::string& text, size_t maxBytes)
{
    f.text = CutUtf8(text, maxBytes);
    f.caret = f.text.size();
}

// The new text is shortened to fit and what the field already holds stays. In a full field nothing
// is inserted and the caret does not move.
void DialogText_Insert(DialogTextField& f, const std::string& text, size_t maxBytes)
{
    // std::string::insert throws for a position beyond the end, so the caret is pulled back first.
    if (f.caret > f.text.size()) f.caret = f.text.size();
    // Sizes are unsigned, so without the comparison a text longer than maxBytes would make the
    // difference wrap to a huge room.
    const size_t room = f.text.size() < maxBytes ? maxBytes - f.text.size() : 0;
    const std::string piece = CutUtf8(text, room);
    f.text.insert(f.caret, piece);
    f.caret += piece.size();
}

// Steps back over continuation bytes until a first byte is reached. In "aé" the caret goes from 3
// over A9 at 2 to C3 at 1. At the start it stays at 0.
void DialogText_Left(DialogTextField& f)
{
    if (f.caret > f.text.size()) f.caret = f.text.size();
    while (f.caret > 0) {
        --f.caret;
        if (!Continuation(f.text[f.caret])) break;
    }
}

void DialogText_Right(DialogTextField& f)
{
    if (f.caret >= f.text.size()) {
        f.caret = f.text.size();
        return;
    }
    ++f.caret;
    while (f.caret < f.text.size() && Continuation(f.text[f.caret])) ++f.caret;
}

void DialogText_Home(DialogTextField& f) { f.caret = 0; }
void DialogText_End(DialogTextField& f) { f.caret = f.text.size(); }

// DialogText_Left finds where the previous character starts, and the bytes from there to the old
// caret go. At the start both positions are 0 and nothing is erased.
void DialogText_Backspace(DialogTextField& f)
{
    const size_t end = std::min(f.caret, f.text.size());
    DialogText_Left(f);
    f.text.erase(f.caret, end - f.caret);
}

// DialogText_Right finds the end of the next character, then the caret returns to where it was. At
// the end of the text the erased length is 0.
void DialogText_Delete(DialogTextField& f)
{
    const size_t start = std::min(f.caret, f.text.size());
    DialogText_Right(f);
    f.text.erase(start, f.caret - start);
    f.caret = start;
}

// Counts the first bytes before the caret: in "aé" a caret at byte 3 gives 2. Draw needs this
// because it works on code points, not bytes.
size_t DialogText_CaretChars(const DialogTextField& f)
{
    size_t n = 0;
    for (size_t i = 0; i < f.caret && i < f.text.size(); ++i)
        if (!Continuation(f.text[i])) ++n;
    return n;
}

bool DialogWindow_HasTrueTypeFont() { return StartGlyphs(); }

// TakeEvent passes input to OnKey and OnClick, which change the fields, focus or result and set
// dirty. DialogWindow_Poll then redraws or reports the result. Once result is not 0, further
// events are swallowed, so the answer stays as it was given until the window is closed.
struct DialogWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* font = nullptr;                       // the bitmap font
    // Textures belong to one renderer, so each window has its own, made from the glyph bitmaps
    // that all windows share. A null entry marks a glyph with nothing to draw.
    std::unordered_map<uint32_t, SDL_Texture*> glyphs; // TrueType glyphs made for this renderer
    bool trueType = false;
    Uint32 id = 0;
    HostDialogKind kind = HOSTDLG_INPUT;
    std::vector<std::string> prompt;  // lines
    Field fields[2];
    int fieldCount = 1;
    int focus = 0;
    int result = 0;   // 0 open, 1 OK, -1 cancelled
    // Starts true so that the first poll paints the window.
    bool dirty = true;
};

namespace {

std::vector<DialogWindow*> g_windows;
std::set<Uint32> g_closedIds;     // events still queued for a closed window are dropped
std::vector<SDL_Event> g_kept;    // events of other windows held while a modal dialog pumps
// State of SDL's text input before the first dialog opened. DialogWindow_Close uses it so as not
// to switch off input the game had on.
bool g_textInputWasActive = false;

// Makes the GL context the game draws with current again after SDL worked on another window.
struct KeepGlContext {
    // The members read the current window and context when the object is created, so it must be
    // declared before SDL calls that may switch contexts. The destructor then restores them on
    // every return path.
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    ~KeepGlContext()
    {
        if (context && SDL_GL_GetCurrentContext() != context) SDL_GL_MakeCurrent(window, context);
    }
};

// The code points of UTF-8 text (a stray byte counts as one).
std::vector<uint32_t> CodePoints(const std::string& s)
{
    // Decoding stops at the first NUL byte, even if the string holds more.
    std::vector<uint32_t> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.c_str());
    while (*p) {
        uint32_t cp = *p++;
        const int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        // Strips the length bits from the first byte. For C3 A9, more is 1 and the mask 0x1F
        // leaves 3; the next byte adds its six bits, giving 3 << 6 | 0x29 = 0xE9, "é".
        if (more) cp &= (0x3F >> more);
        // Checking each byte before taking it keeps a cut-off sequence from running past the
        // terminating NUL, which is not a continuation byte.
        for (int k = 0; k < more && (*p & 0xC0) == 0x80; ++k) cp = cp << 6 | (*p++ & 0x3F);
        out.push_back(cp);
    }
    return out;
}

// Chooses the font and the '?' replacement the same way as DrawText. The two must agree, or the
// caret and centred labels would no longer match the drawn text.
int GlyphAdvance(const DialogWindow& w, uint32_t cp)
{
    if (w.trueType) return GlyphOf(cp).advance;
    const DebugFontGlyph* g = DebugFont_Glyph(cp >= 32 && cp < 127 ? cp : '?');
    return g ? g->w : 0;
}

int TextWidth(const DialogWindow& w, const std::vector<uint32_t>& text)
{
    int width = 0;
    for (uint32_t cp : text) width += GlyphAdvance(w, cp);
    return width;
}

SDL_Texture* GlyphTexture(DialogWindow& w, uint32_t cp, const Glyph& g)
{
    auto it = w.glyphs.find(cp);
    if (it != w.glyphs.end()) return it->second;
    SDL_Texture* t = nullptr;
    if (g.width > 0 && g.height > 0) {
        std::vector<uint8_t> rgba(g.alpha.size() * 4);
        // The pixels are white with the coverage as alpha. The colour modulation below multiplies
        // the white by 0, so the text comes out black with smooth edges.
        for (size_t i = 0; i < g.alpha.size(); ++i) {
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 255;
            rgba[4 * i + 3] = g.alpha[i];
        }
        t = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, g.width, g.height);
        if (t) {
            SDL_UpdateTexture(t, nullptr, rgba.data(), g.width * 4);
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
            SDL_SetTextureColorMod(t, 0, 0, 0);
        }
    }
    // Null is stored too, for blank glyphs such as a space and for textures that could not be
    // made, so neither is attempted at every redraw.
    w.glyphs.emplace(cp, t);
    return t;
}

// Draws text from (x, top of a line at y) and clips it at maxX; returns the x after the last
// character drawn.
int DrawText(DialogWindow& w, const std::vector<uint32_t>& text, int x, int y, int maxX)
{
    for (uint32_t cp : text) {
        if (w.trueType) {
            const Glyph& g = GlyphOf(cp);
            // Clipping works on whole characters: the first one that would pass maxX ends the
            // line.
            if (x + g.advance > maxX) break;
            if (SDL_Texture* t = GlyphTexture(w, cp, g)) {
                // The baseline is at y + 1 + ascent, and top counts upwards from it, hence the
                // subtraction. With ascent 13, top 10 and y 12 the bitmap starts at 16.
                SDL_Rect dst{x + g.left, y + 1 + g_glyphs.ascent - g.top, g.width, g.height};
                SDL_RenderCopy(w.renderer, t, nullptr, &dst);
            }
            x += g.advance;
            continue;
        }
        const uint32_t c = cp >= 32 && cp < 127 ? cp : '?';
        const DebugFontGlyph* g = DebugFont_Glyph(c);
        if (!g) continue;
        if (x + g->w > maxX) break;
        if (c != ' ' && w.font) {
            SDL_Rect src{g->x, g->y, g->w, g->h};
            SDL_Rect dst{x, y, g->w, g->h};
            SDL_RenderCopy(w.renderer, w.font, &src, &dst);
        }
        x += g->w;
    }
    return x;
}

void Box(SDL_Renderer* r, int x, int y, int width, int height, Uint8 fill, Uint8 border)
{
    SDL_Rect rc{x, y, width, height};
    SDL_SetRenderDrawColor(r, fill, fill, fill, 255);
    SDL_RenderFillRect(r, &rc);
    SDL_SetRenderDrawColor(r, border, border, border, 255);
    SDL_RenderDrawRect(r, &rc);
}

// Repaints the whole window from its state; nothing of the previous picture is reused.
void Draw(DialogWindow& w)
{
    KeepGlContext keep;
    int width = 0, height = 0;
    SDL_GetWindowSize(w.window, &width, &height);
    SDL_Renderer* r = w.renderer;
    SDL_SetRenderDrawColor(r, 236, 236, 236, 255);
    SDL_RenderClear(r);
    if (w.font) SDL_SetTextureColorMod(w.font, 0, 0, 0);
    int y = kMargin;
    for (const std::string& line : w.prompt) {
        DrawText(w, CodePoints(line), kMargin, y, width - kMargin);
        y += kLine;
    }
    for (int i = 0; i < w.fieldCount; ++i) {
        Field& f = w.fields[i];
        // The label sits 20 pixels above its box, in the gap DialogWindow_Open leaves for it.
        if (!f.label.empty()) DrawText(w, CodePoints(f.label), kMargin, f.y - kLine - 2, width - kMargin);
        const int boxW = width - 2 * kMargin;
        Box(r, kMargin, f.y, boxW, kFieldH, 255, i == w.focus ? 40 : 150);
        std::vector<uint32_t> shown = CodePoints(f.edit.text);
        // Replaced after decoding, so there is one '*' per character and the caret count still
        // fits.
        if (f.hidden) std::fill(shown.begin(), shown.end(), static_cast<uint32_t>('*'));
        // The caret stays in sight: the line is drawn from the first character that lets the
        // text up to the caret fit in the box.
        const size_t caret = std::min(DialogText_CaretChars(f.edit), shown.size());
        // Leaves 5 pixels before the text and 7 after it. At the usual width of 380 the box is 356
        // wide and the room 344.
        const int room = boxW - 12;
        size_t first = 0;
        // Begins as the width of everything before the caret and shrinks as leading characters are
        // dropped. With span 350 and a first character 8 wide, one drop gives 342 and first = 1.
        // The caret is then drawn at textX + span.
        int span = TextWidth(w, std::vector<uint32_t>(shown.begin(), shown.begin() + static_cast<long>(caret)));
        while (first < caret && span > room) span -= GlyphAdvance(w, shown[first++]);
        const int textX = kMargin + 5;
        DrawText(w, std::vector<uint32_t>(shown.begin() + static_cast<long>(first), shown.end()), textX, f.y + 3,
                 kMargin + boxW - 4);
        if (i == w.focus) {
            const int caretX = textX + span;
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderDrawLine(r, caretX, f.y + 4, caretX, f.y + kFieldH - 5);
        }
    }
    for (const bool ok : {true, false}) {
        int bx = 0, by = 0;
        DialogWindow_ButtonRect(width, height, ok, &bx, &by);
        Box(r, bx, by, DIALOGWIN_BUTTON_W, DIALOGWIN_BUTTON_H, 214, ok ? 40 : 120);
        const std::vector<uint32_t> label = CodePoints(ok ? "OK" : "Cancel");
        const int labelW = TextWidth(w, label);
        DrawText(w, label, bx + (DIALOGWIN_BUTTON_W - labelW) / 2, by + 4, bx + DIALOGWIN_BUTTON_W);
    }
    SDL_RenderPresent(r);
    w.dirty = false;
}

// The right and bottom edges are outside: with rx 10 and rw 5, x from 10 to 14 is a hit.
bool Inside(int x, int y, int rx, int ry, int rw, int rh) { return x >= rx && y >= ry && x < rx + rw && y < ry + rh; }

// Handles editing and control keys only. Typed characters arrive separately as SDL_TEXTINPUT, so V
// and U do something here only together with Ctrl.
void OnKey(DialogWindow& w, const SDL_KeyboardEvent& k)
{
    if (k.type != SDL_KEYDOWN) return;
    Field& f = w.fields[w.focus];
    switch (k.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        w.result = 1;
        break;
    case SDLK_ESCAPE:
        w.result = -1;
        break;
    case SDLK_BACKSPACE:
        DialogText_Backspace(f.edit);
        break;
    case SDLK_DELETE:
        DialogText_Delete(f.edit);
        break;
    case SDLK_LEFT:
        DialogText_Left(f.edit);
        break;
    case SDLK_RIGHT:
        DialogText_Right(f.edit);
        break;
    case SDLK_HOME:
        DialogText_Home(f.edit);
        break;
    case SDLK_END:
        DialogText_End(f.edit);
        break;
    case SDLK_TAB:
    case SDLK_UP:
    case SDLK_DOWN:
        // All three keys move forward and wrap around, which with two fields is a switch between
        // them. With one field the focus stays at 0.
        w.focus = (w.focus + 1) % w.fieldCount;
        break;
    case SDLK_v:
        if (k.keysym.mod & KMOD_CTRL) {
            if (char* clip = SDL_GetClipboardText()) {
                std::string text = clip;
                SDL_free(clip);
                // A field is a single line, so line breaks are taken out of pasted text: "a\r\nb"
                // becomes "ab".
                text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }),
                           text.end());
                DialogText_Insert(f.edit, text, kMaxText);
            }
        }
        break;
    case SDLK_u:
        if (k.keysym.mod & KMOD_CTRL) DialogText_Set(f.edit, "", kMaxText);
        break;
    default:
        break;
    }
    w.dirty = true;
}

// Works out the button places from the current window size with the same function as Draw. A click
// outside the buttons and fields leaves the focus as it is.
void OnClick(DialogWindow& w, int x, int y)
{
    int width = 0, height = 0;
    SDL_GetWindowSize(w.window, &width, &height);
    for (const bool ok : {true, false}) {
        int bx = 0, by = 0;
        DialogWindow_ButtonRect(width, height, ok, &bx, &by);
        if (Inside(x, y, bx, by, DIALOGWIN_BUTTON_W, DIALOGWIN_BUTTON_H)) {
            w.result = ok ? 1 : -1;
            return;
        }
    }
    for (int i = 0; i < w.fieldCount; ++i)
        if (Inside(x, y, kMargin, w.fields[i].y, width - 2 * kMargin, kFieldH)) w.focus = i;
    w.dirty = true;
}

// 0 stands for an event tied to no window, which TakeEvent leaves to the others. SDL gives 0 to no
// window.
Uint32 EventWindowId(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
    }
}

// The window pump's filter: takes the events of the dialog windows.
bool TakeEvent(const void* event)
{
    // The pointer must be to an SDL_Event. A true result means the event is used up and the caller
    // must not pass it on.
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    const Uint32 id = EventWindowId(e);
    if (id == 0) return false;
    if (g_closedIds.count(id)) return true;
    for (DialogWindow* w : g_windows) {
        if (w->id != id) continue;
        // The window has its answer but is not closed yet. Its remaining events are consumed
        // without effect, so a key typed after Return can't change the text.
        if (w->result != 0) return true;
        switch (e.type) {
        case SDL_WINDOWEVENT:
            // Closing the window counts as Cancel. Other window events, such as being exposed or
            // resized, ask for a repaint.
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) w->result = -1;
            else w->dirty = true;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: OnKey(*w, e.key); break;
        case SDL_TEXTINPUT: {
            Field& f = w->fields[w->focus];
            const size_t n = strnlen(e.text.text, sizeof e.text.text);
            DialogText_Insert(f.edit, std::string(e.text.text, n), kMaxText);
            w->dirty = true;
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) OnClick(*w, e.button.x, e.button.y);
            break;
        default: break;
        }
        // Events with no case above, such as mouse motion over the dialog, are consumed as well,
        // so the game does not see them.
        return true;
    }
    return false;
}

// The prompt's lines as a dialog fits its prompt: each piece that ends with a line feed is one
// line; the last piece takes the lines it wraps to in the width (at spaces) and one more.
std::vector<std::string> PromptLines(const DialogWindow& w, const std::string& text, int width)
{
    // "Name?\nEnter it" gives "Name?", "Enter it" and an empty line. Only the last piece is
    // wrapped; a longer line before it is clipped when drawn.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    const std::string last = text.substr(start);
    std::string line;
    size_t at = 0;
    while (at < last.size()) {
        size_t space = last.find(' ', at);
        if (space == std::string::npos) space = last.size();
        const std::string word = last.substr(at, space - at);
        const std::string wider = line.empty() ? word : line + " " + word;
        // A word that is too wide on its own still gets a line, since an empty line takes any
        // word. It is not split, and DrawText clips it.
        if (!line.empty() && TextWidth(w, CodePoints(wider)) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = wider;
        }
        at = space + 1;
    }
    if (!line.empty()) lines.push_back(line);
    lines.emplace_back();
    return lines;
}

}  // namespace

void HostDialog_SetFont(const uint8_t* rgba, int width, int height)
{
    // Windows already open keep the texture they have; the new image is used from the next
    // DialogWindow_Open on.
    g_fontRgba = rgba;
    g_fontW = width;
    g_fontH = height;
}

bool DialogWindow_Available()
{
    if (!HostWindow_Init()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    // With "dummy" the result is false whatever the environment variable says. With "offscreen" it
    // is true only for the value "1".
    if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        const char* asked = std::getenv("ZK_DIALOG_WINDOW");
        return std::strcmp(driver, "offscreen") == 0 && asked && std::strcmp(asked, "1") == 0;
    }
    return true;
}

DialogWindow* DialogWindow_Open(const HostDialogRequest& request)
{
    if (request.kind != HOSTDLG_INPUT && request.kind != HOSTDLG_LOGIN) return nullptr;
    KeepGlContext keep;
    auto* w = new DialogWindow();
    w->kind = request.kind;
    // Must come before PromptLines, which measures words with the font chosen here.
    w->trueType = StartGlyphs();
    int y = kMargin;
    if (request.kind == HOSTDLG_INPUT) {
        w->prompt = PromptLines(*w, request.text, DIALOGWIN_WIDTH - 2 * kMargin);
        // Two prompt lines put the field at 12 + 36 + 6 = 54, and y ends at 78 below it.
        y += static_cast<int>(w->prompt.size()) * kLine + 6;
        DialogText_Set(w->fields[0].edit, request.defaultText, kMaxText);
        w->fields[0].y = y;
        y += kFieldH;
    } else {
        w->fieldCount = 2;
        const char* labels[2] = {"Username", "Password"};
        for (int i = 0; i < 2; ++i) {
            Field& f = w->fields[i];
            f.label = labels[i];
            f.hidden = i == 1;
            DialogText_Set(f.edit, i == 0 ? request.user : request.password, kMaxText);
            // The first box lands at 12 + 20 = 32 and the second at 32 + 32 + 20 = 84, leaving y
            // at 116.
            y += kLine + 2;
            f.y = y;
            y += kFieldH + 8;
        }
    }
    // The window's pixels stay in memory (the system's own window buffer), not in a GL texture
    // of a hidden renderer: no second GL context beside the game's.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    // The button row starts 36 pixels above the bottom edge, so this puts it 16 below y: 78 gives
    // a height of 130, and the log-in's 116 gives 168.
    const int height = y + 16 + DIALOGWIN_BUTTON_H + 10;
    w->window = SDL_CreateWindow(request.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 DIALOGWIN_WIDTH, height, SDL_WINDOW_SHOWN);
    if (w->window) w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    // Covers both a missing window and a missing renderer. The window is not yet in g_windows, so
    // there is nothing to unregister.
    if (!w->renderer) {
        if (w->window) SDL_DestroyWindow(w->window);
        delete w;
        return nullptr;
    }
    w->id = SDL_GetWindowID(w->window);
    // The glyph table's coordinates fit only an image of exactly this size, and the upload reads
    // g_fontW * 4 bytes for each row.
    if (!w->trueType && g_fontRgba && g_fontW == DEBUG_FONT_IMAGE_WIDTH && g_fontH == DEBUG_FONT_IMAGE_HEIGHT) {
        w->font = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, g_fontW, g_fontH);
        if (w->font) {
            SDL_UpdateTexture(w->font, nullptr, g_fontRgba, g_fontW * 4);
            SDL_SetTextureBlendMode(w->font, SDL_BLENDMODE_BLEND);
        }
    }
    // Only the first window records the text input state. For a second one it would already be on
    // because of the first, and closing the last would then leave it on.
    if (g_windows.empty()) {
        g_textInputWasActive = SDL_IsTextInputActive() == SDL_TRUE;
        HostWindow_SetEventFilter(TakeEvent);
    }
    g_windows.push_back(w);
    SDL_StartTextInput();
    SDL_RaiseWindow(w->window);
    return w;
}

// Reports the result without freeing the window, which stays until DialogWindow_Close. A null
// window counts as cancelled, and on cancel the answer is left untouched.
int DialogWindow_Poll(DialogWindow* w, HostDialogAnswer* answer)
{
    if (!w) return -1;
    if (w->result == 0) {
        if (w->dirty) Draw(*w);
        return 0;
    }
    if (w->result > 0 && answer) {
        *answer = HostDialogAnswer();
        answer->ok = true;
        if (w->kind == HOSTDLG_LOGIN) {
            answer->user = w->fields[0].edit.text;
            answer->password = w->fields[1].edit.text;
        } else {
            answer->text = w->fields[0].edit.text;
        }
    }
    return w->result;
}

uint32_t DialogWindow_Id(const DialogWindow* w) { return w ? w->id : 0; }

void DialogWindow_Close(DialogWindow* w)
{
    if (!w) return;
    KeepGlContext keep;
    // Taken off the list before it is deleted, so TakeEvent can't reach a freed window.
    g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), w), g_windows.end());
    g_closedIds.insert(w->id);
    // Where SDL's video was stopped first it took the window, its renderer and texture along.
    const bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    // Textures go before the renderer and the renderer before the window, because destroying a
    // renderer also frees its textures.
    if (video) {
        for (auto& [cp, t] : w->glyphs)
            if (t) SDL_DestroyTexture(t);
        if (w->font) SDL_DestroyTexture(w->font);
        if (w->renderer) SDL_DestroyRenderer(w->renderer);
        if (w->window) SDL_DestroyWindow(w->window);
    }
    delete w;
    // Text input is switched off only with the last dialog, and only if it was off before the
    // first one opened.
    if (video && g_windows.empty() && !g_textInputWasActive) SDL_StopTextInput();
    // The filter stays installed: events queued for the closed window are still dropped.
}

void DialogWindow_PumpModal()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Events of other windows are held outside SDL's queue. Pushed back at once, they would be
        // polled again and this loop would not end. At most 4096 are held.
        if (!TakeEvent(&e) && g_kept.size() < 4096) g_kept.push_back(e);
    }
}

void DialogWindow_EndModal()
{
    // Goes after the last DialogWindow_PumpModal. The events return in the order they arrived,
    // behind anything SDL has queued since.
    for (SDL_Event& e : g_kept) SDL_PushEvent(&e);
    g_kept.clear();
}
