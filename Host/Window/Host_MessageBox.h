// Modal message boxes and the clipboard text of the window layer (SDL2 behind it).
#pragma once

// One button of a message box.
struct HostMessageBoxButton {
    int id;            // value returned when the button is chosen
    const char* text;  // label (UTF-8)
};

enum HostMessageBoxIcon {
    HOST_MESSAGEBOX_ERROR = 0,
    HOST_MESSAGEBOX_WARNING = 1,
    HOST_MESSAGEBOX_INFORMATION = 2,
};

// True when a box can be shown: a video driver that has a display (not "offscreen" or "dummy").
bool Host_MessageBox_Available();

// Shows a modal box with the given buttons (the first is the default for Return, the last for
// Escape unless escapeTakesLast is false, when Escape chooses nothing) and returns the chosen
// button's id, or -1 when no box could be shown.
int Host_MessageBox_Show(const char* title, const char* text, const HostMessageBoxButton* buttons,
                         int buttonCount, HostMessageBoxIcon icon, bool escapeTakesLast = true);

// Puts UTF-8 text on the clipboard; false when there is no clipboard (no video driver).
bool Host_Clipboard_SetText(const char* text);
