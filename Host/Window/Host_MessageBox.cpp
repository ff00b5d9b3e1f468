// Modal message boxes and the clipboard text through SDL2.
#include "Host/Window/Host_MessageBox.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The answer comes from the environment variable alone, so it can be asked before SDL is started.
// An unset variable counts as having a display, and only the two exact names are ruled out.
bool DriverHasDisplay()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
    return true;
}

// Brings up SDL's video subsystem when nobody did yet; false when there is no video driver.
bool EnsureVideo()
{
    // SDL counts each start of a subsystem. Asking first keeps repeated clipboard calls from
    // raising that count.
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

}  // namespace

bool Host_MessageBox_Available()
{
    return DriverHasDisplay();
}

int Host_MessageBox_Show(const char* title, const char* text, const HostMessageBoxButton* buttons,
                         int buttonCount, HostMessageBoxIcon icon, bool escapeTakesLast)
{
    if (!DriverHasDisplay() || buttonCount <= 0 || !buttons) return -1;

    std::vector<SDL_MessageBoxButtonData> data((size_t)buttonCount);
    for (int i = 0; i < buttonCount; ++i) {
        data[(size_t)i].flags = 0;
        // A single button passes both tests when escapeTakesLast is set, so Return and Escape both
        // choose it; the flags are therefore combined with |=.
        if (i == 0) data[(size_t)i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (escapeTakesLast && i == buttonCount - 1) data[(size_t)i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data[(size_t)i].buttonid = buttons[i].id;
        data[(size_t)i].text = buttons[i].text ? buttons[i].text : "";
    }

    SDL_MessageBoxData box{};
    switch (icon) {
    case HOST_MESSAGEBOX_WARNING: box.flags = SDL_MESSAGEBOX_WARNING; break;
    case HOST_MESSAGEBOX_INFORMATION: box.flags = SDL_MESSAGEBOX_INFORMATION; break;
    default: box.flags = SDL_MESSAGEBOX_ERROR; break;
    }
    box.window = nullptr;
    box.title = title ? title : "";
    box.message = text ? text : "";
    box.numbuttons = buttonCount;
    box.buttons = data.data();
    box.colorScheme = nullptr;

    // Starts at -1 so that a box dismissed without a button also returns -1. A button must not use
    // -1 as its id, or its choice would look like a failure.
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) return -1;
    return chosen;
}

bool Host_Clipboard_SetText(const char* text)
{
    if (!text || !EnsureVideo()) return false;
    return SDL_SetClipboardText(text) == 0;
}
