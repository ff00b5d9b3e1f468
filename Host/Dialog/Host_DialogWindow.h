// The dialog layer's own text-entry window: a small SDL window with the prompt, one editable
// line (two for log-in, the password shown hidden), OK and Cancel. It is answered through SDL
// events (text input, Return, Escape, Tab, clicks, and the editing keys: Left, Right, Home, End,
// Backspace and Delete at the caret) that the window pump hands over, and drawn through SDL's
// software renderer, so the game's frames and its OpenGL context are left alone. Its text is
// UTF-8, drawn with a TrueType font of the system through FreeType (DejaVu Sans, or the
// desktop's sans-serif font; a character that font lacks comes from an installed font that has
// it); without any font file it falls back to the built-in bitmap font (ASCII only).
#pragma once

#include <cstddef>
#include <string>

#include "Host/Dialog/Host_Dialog.h"

// One editable line: UTF-8 text and the caret, a byte offset at the start of a character (or
// the end). Text is inserted at the caret and never beyond maxBytes (cut at a character's start).
struct DialogTextField {
    std::string text;
    size_t caret = 0;
};
void DialogText_Set(DialogTextField& field, const std::string& text, size_t maxBytes);  // caret at the end
void DialogText_Insert(DialogTextField& field, const std::string& text, size_t maxBytes);
void DialogText_Left(DialogTextField& field);       // one character back
void DialogText_Right(DialogTextField& field);      // one character on
void DialogText_Home(DialogTextField& field);
void DialogText_End(DialogTextField& field);
void DialogText_Backspace(DialogTextField& field);  // the character before the caret
void DialogText_Delete(DialogTextField& field);     // the character after the caret
// The caret as a count of characters from the start (where a hidden field draws its '*').
size_t DialogText_CaretChars(const DialogTextField& field);

// True when the window draws with a TrueType font (a font file was found and loaded).
bool DialogWindow_HasTrueTypeFont();

struct DialogWindow;

// True when such a window can be shown: SDL has a video driver with a display (or the
// offscreen driver where ZK_DIALOG_WINDOW=1 asks for the window, as tests do).
bool DialogWindow_Available();
// Opens the window for a text-input or log-in request; null when it cannot be made.
DialogWindow* DialogWindow_Open(const HostDialogRequest& request);
// 0 while open (the window is redrawn when it changed), 1 answered with OK (answer filled),
// -1 cancelled. Never blocks.
int DialogWindow_Poll(DialogWindow* window, HostDialogAnswer* answer);
// The window's SDL window id (events name their window by it).
uint32_t DialogWindow_Id(const DialogWindow* window);
// Takes the window down and frees it.
void DialogWindow_Close(DialogWindow* window);
// Modal use, where no frame loop pumps events: hands the waiting SDL events to the open dialog
// windows and keeps the others, which DialogWindow_EndModal puts back into SDL's queue.
void DialogWindow_PumpModal();
void DialogWindow_EndModal();

// Button rectangles of a window of the given size (client coordinates): x, y, width, height.
constexpr int DIALOGWIN_WIDTH = 380;
constexpr int DIALOGWIN_BUTTON_W = 78, DIALOGWIN_BUTTON_H = 26;
inline void DialogWindow_ButtonRect(int width, int height, bool ok, int* x, int* y)
{
    *x = width - (ok ? 2 : 1) * (DIALOGWIN_BUTTON_W + 10);
    *y = height - DIALOGWIN_BUTTON_H - 10;
}
