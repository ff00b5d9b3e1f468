// The dialog layer's own text-entry window over SDL2 (software renderer, built-in bitmap font).
#include "Host/Dialog/Host_DialogWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Files/Debug/DebugFontGlyphs.h"
#include "Host/Window/Host_Window.h"

namespace {

constexpr size_t kMaxText = 1024;   // bytes one field keeps
constexpr int kMargin = 12;
constexpr int kLine = 16;           // height of a text line
constexpr int kFieldH = 24;

const uint8_t* g_fontRgba = nullptr;
int g_fontW = 0, g_fontH = 0;

struct Field {
    std::string label;   // drawn above the field (log-in)
    std::string text;    // UTF-8
    bool hidden = false; // drawn as one '*' per character
    int y = 0;           // top of the box
};

}  // namespace

struct DialogWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* font = nullptr;
    Uint32 id = 0;
    HostDialogKind kind = HOSTDLG_INPUT;
    std::vector<std::string> prompt;  // lines
    Field fields[2];
    int fieldCount = 1;
    int focus = 0;
    int result = 0;   // 0 open, 1 OK, -1 cancelled
    bool dirty = true;
};

namespace {

std::vector<DialogWindow*> g_windows;
std::set<Uint32> g_closedIds;     // events still queued for a closed window are dropped
std::vector<SDL_Event> g_kept;    // events of other windows held while a modal dialog pumps
bool g_textInputWasActive = false;

// Makes the GL context the game draws with current again after SDL worked on another window.
struct KeepGlContext {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    ~KeepGlContext()
    {
        if (context && SDL_GL_GetCurrentContext() != context) SDL_GL_MakeCurrent(window, context);
    }
};

void PopCodePoint(std::string& s)
{
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

// The code points of UTF-8 text (a stray byte counts as one).
std::vector<uint32_t> CodePoints(const std::string& s)
{
    std::vector<uint32_t> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.c_str());
    while (*p) {
        uint32_t cp = *p++;
        const int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (more) cp &= (0x3F >> more);
        for (int k = 0; k < more && (*p & 0xC0) == 0x80; ++k) cp = cp << 6 | (*p++ & 0x3F);
        out.push_back(cp);
    }
    return out;
}

int GlyphAdvance(uint32_t cp)
{
    const DebugFontGlyph* g = DebugFont_Glyph(cp < 127 ? cp : '?');
    return g ? g->w : 0;
}

// Draws text from (x, y) and clips it at maxX; returns the x after the last character drawn.
int DrawText(DialogWindow& w, const std::vector<uint32_t>& text, int x, int y, int maxX)
{
    for (uint32_t cp : text) {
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
        if (!f.label.empty()) DrawText(w, CodePoints(f.label), kMargin, f.y - kLine - 2, width - kMargin);
        const int boxW = width - 2 * kMargin;
        Box(r, kMargin, f.y, boxW, kFieldH, 255, i == w.focus ? 40 : 150);
        std::vector<uint32_t> shown = CodePoints(f.text);
        if (f.hidden) std::fill(shown.begin(), shown.end(), static_cast<uint32_t>('*'));
        // The end of a long line stays in sight (the caret sits there).
        const int room = boxW - 12;
        size_t first = 0;
        int span = 0;
        for (uint32_t cp : shown) span += GlyphAdvance(cp);
        while (first < shown.size() && span > room) span -= GlyphAdvance(shown[first++]);
        const int endX = DrawText(w, std::vector<uint32_t>(shown.begin() + static_cast<long>(first), shown.end()),
                                  kMargin + 5, f.y + 5, kMargin + boxW - 4);
        if (i == w.focus) {
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderDrawLine(r, endX + 1, f.y + 4, endX + 1, f.y + kFieldH - 5);
        }
    }
    for (const bool ok : {true, false}) {
        int bx = 0, by = 0;
        DialogWindow_ButtonRect(width, height, ok, &bx, &by);
        Box(r, bx, by, DIALOGWIN_BUTTON_W, DIALOGWIN_BUTTON_H, 214, ok ? 40 : 120);
        const std::vector<uint32_t> label = CodePoints(ok ? "OK" : "Cancel");
        int labelW = 0;
        for (uint32_t cp : label) labelW += GlyphAdvance(cp);
        DrawText(w, label, bx + (DIALOGWIN_BUTTON_W - labelW) / 2, by + 6, bx + DIALOGWIN_BUTTON_W);
    }
    SDL_RenderPresent(r);
    w.dirty = false;
}

bool Inside(int x, int y, int rx, int ry, int rw, int rh) { return x >= rx && y >= ry && x < rx + rw && y < ry + rh; }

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
        PopCodePoint(f.text);
        break;
    case SDLK_TAB:
    case SDLK_UP:
    case SDLK_DOWN:
        w.focus = (w.focus + 1) % w.fieldCount;
        break;
    case SDLK_v:
        if (k.keysym.mod & KMOD_CTRL) {
            if (char* clip = SDL_GetClipboardText()) {
                std::string text = clip;
                SDL_free(clip);
                text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }),
                           text.end());
                if (f.text.size() + text.size() <= kMaxText) f.text += text;
            }
        }
        break;
    case SDLK_u:
        if (k.keysym.mod & KMOD_CTRL) f.text.clear();
        break;
    default:
        break;
    }
    w.dirty = true;
}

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
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    const Uint32 id = EventWindowId(e);
    if (id == 0) return false;
    if (g_closedIds.count(id)) return true;
    for (DialogWindow* w : g_windows) {
        if (w->id != id) continue;
        if (w->result != 0) return true;
        switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) w->result = -1;
            else w->dirty = true;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: OnKey(*w, e.key); break;
        case SDL_TEXTINPUT: {
            Field& f = w->fields[w->focus];
            const size_t n = strnlen(e.text.text, sizeof e.text.text);
            if (f.text.size() + n <= kMaxText) f.text.append(e.text.text, n);
            w->dirty = true;
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) OnClick(*w, e.button.x, e.button.y);
            break;
        default: break;
        }
        return true;
    }
    return false;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (lines.size() < 8) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

void HostDialog_SetFont(const uint8_t* rgba, int width, int height)
{
    g_fontRgba = rgba;
    g_fontW = width;
    g_fontH = height;
}

bool DialogWindow_Available()
{
    if (!HostWindow_Init()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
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
    int y = kMargin;
    if (request.kind == HOSTDLG_INPUT) {
        w->prompt = SplitLines(request.text);
        y += static_cast<int>(w->prompt.size()) * kLine + 6;
        w->fields[0].text = request.defaultText.substr(0, kMaxText);
        w->fields[0].y = y;
        y += kFieldH;
    } else {
        w->fieldCount = 2;
        const char* labels[2] = {"Username", "Password"};
        for (int i = 0; i < 2; ++i) {
            Field& f = w->fields[i];
            f.label = labels[i];
            f.hidden = i == 1;
            f.text = (i == 0 ? request.user : request.password).substr(0, kMaxText);
            y += kLine + 2;
            f.y = y;
            y += kFieldH + 8;
        }
    }
    // The window's pixels stay in memory (the system's own window buffer), not in a GL texture
    // of a hidden renderer: no second GL context beside the game's.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    const int height = y + 16 + DIALOGWIN_BUTTON_H + 10;
    w->window = SDL_CreateWindow(request.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 DIALOGWIN_WIDTH, height, SDL_WINDOW_SHOWN);
    if (w->window) w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    if (!w->renderer) {
        if (w->window) SDL_DestroyWindow(w->window);
        delete w;
        return nullptr;
    }
    w->id = SDL_GetWindowID(w->window);
    if (g_fontRgba && g_fontW == DEBUG_FONT_IMAGE_WIDTH && g_fontH == DEBUG_FONT_IMAGE_HEIGHT) {
        w->font = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, g_fontW, g_fontH);
        if (w->font) {
            SDL_UpdateTexture(w->font, nullptr, g_fontRgba, g_fontW * 4);
            SDL_SetTextureBlendMode(w->font, SDL_BLENDMODE_BLEND);
        }
    }
    if (g_windows.empty()) {
        g_textInputWasActive = SDL_IsTextInputActive() == SDL_TRUE;
        HostWindow_SetEventFilter(TakeEvent);
    }
    g_windows.push_back(w);
    SDL_StartTextInput();
    SDL_RaiseWindow(w->window);
    return w;
}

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
            answer->user = w->fields[0].text;
            answer->password = w->fields[1].text;
        } else {
            answer->text = w->fields[0].text;
        }
    }
    return w->result;
}

uint32_t DialogWindow_Id(const DialogWindow* w) { return w ? w->id : 0; }

void DialogWindow_Close(DialogWindow* w)
{
    if (!w) return;
    KeepGlContext keep;
    g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), w), g_windows.end());
    g_closedIds.insert(w->id);
    // Where SDL's video was stopped first it took the window, its renderer and texture along.
    const bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (video) {
        if (w->font) SDL_DestroyTexture(w->font);
        if (w->renderer) SDL_DestroyRenderer(w->renderer);
        if (w->window) SDL_DestroyWindow(w->window);
    }
    delete w;
    if (video && g_windows.empty() && !g_textInputWasActive) SDL_StopTextInput();
    // The filter stays installed: events queued for the closed window are still dropped.
}

void DialogWindow_PumpModal()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (!TakeEvent(&e) && g_kept.size() < 4096) g_kept.push_back(e);
    }
}

void DialogWindow_EndModal()
{
    for (SDL_Event& e : g_kept) SDL_PushEvent(&e);
    g_kept.clear();
}
