/* A native extension library for the dialog-window tests: it finds the program's own text-entry
 * window (the SDL window that is not the game's OpenGL window) and sends it SDL events, as a player
 * typing and clicking there would. Each function returns 1 when the window was there, else 0.
 *   dialogwin_play(steps): steps separated by '|': "key:<SDL keycode>", "text:<UTF-8 text>",
 *   "click:ok", "click:cancel" (a left click in the middle of the button). */
#include <SDL.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* The button rectangles, as the window lays them out. */
enum { BUTTON_W = 78, BUTTON_H = 26 };

static SDL_Window* FindDialog(void)
{
    for (Uint32 id = 1; id < 256; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w && w != SDL_GL_GetCurrentWindow() && !(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL)) return w;
    }
    return NULL;
}

static void Key(Uint32 id, SDL_Keycode sym)
{
    SDL_Event e;
    for (int down = 1; down >= 0; --down) {
        memset(&e, 0, sizeof e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = id;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }
}

static void Text(Uint32 id, const char* text, size_t n)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    if (n >= sizeof e.text.text) n = sizeof e.text.text - 1;
    memcpy(e.text.text, text, n);
    SDL_PushEvent(&e);
}

static void Click(SDL_Window* w, int ok)
{
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    const int x = width - (ok ? 2 : 1) * (BUTTON_W + 10) + BUTTON_W / 2;
    const int y = height - BUTTON_H - 10 + BUTTON_H / 2;
    SDL_Event e;
    for (int down = 1; down >= 0; --down) {
        memset(&e, 0, sizeof e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(w);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

EXPORT double dialogwin_play(const char* steps)
{
    SDL_Window* w = FindDialog();
    if (!w || !steps) return 0;
    const Uint32 id = SDL_GetWindowID(w);
    const char* p = steps;
    while (*p) {
        const char* end = strchr(p, '|');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n > 4 && strncmp(p, "key:", 4) == 0) Key(id, (SDL_Keycode)atoi(p + 4));
        else if (n >= 5 && strncmp(p, "text:", 5) == 0) Text(id, p + 5, n - 5);
        else if (n == 8 && strncmp(p, "click:ok", 8) == 0) Click(w, 1);
        else if (n == 12 && strncmp(p, "click:cancel", 12) == 0) Click(w, 0);
        p += n;
        if (*p == '|') ++p;
    }
    return 1;
}
