// The "Code Error" dialog of shown runtime errors and the texts by which error reports name the
// running event (event types, keys, mouse, other and asynchronous events).
#pragma once

#include <cstddef>

// Button ids of the dialog.
enum ErrorDialogButton {
    ERROR_DIALOG_ABORT = 3,
    ERROR_DIALOG_IGNORE = 4,
    ERROR_DIALOG_COPY = 1063,
    ERROR_DIALOG_CLEAR = 1064,
};

// Where the dialog is shown. The default host shows a modal window-layer message box and copies
// through the window layer's clipboard; tests install their own.
struct ErrorDialogHost {
    // Shows text (the Ignore button only when canIgnore) and returns the chosen button id, or -1
    // when no dialog could be shown.
    int (*show)(const char* text, bool canIgnore, void* user);
    // Puts text on the clipboard.
    void (*copy)(const char* text, void* user);
    void* user;
};
void Error_SetDialogHost(const ErrorDialogHost* host);  // null restores the default host

// Shows the dialog until Abort or Ignore is chosen (Copy and Clear keep it open). True when the
// user chose to abort. When no dialog can be shown, the result is !canIgnore.
bool Error_ShowDialog(const char* text, bool canIgnore);
// While a remote debugger is connected it takes the error in place of the dialog (and holds the
// game until it resumes); true when it did.
extern bool (*g_pfnErrorToDebugger)(const char* text);

// The text as the dialog shows it: a rule line first, tabs as 7 spaces, each CR, LF, CR LF,
// LF CR or LF LF one "\r\n". The result is cut at 2 x length + 256 bytes. Caller frees with
// String_Free-compatible MemoryManager_Free.
char* Error_FormatDialogText(const char* text);

// The "BreakOnError" debug switch (set through debug_event); raises a debugger trap before the
// dialog opens when a debugger is attached.
void Error_SetBreakOnError(bool on);

// Object names for event type 4 (" Step Event%s"): the object layer installs the lookup.
typedef const char* (*ErrorObjectNameQuery)(int objectIndex);
void Error_SetObjectNameQuery(ErrorObjectNameQuery query);

// Name texts. Composed results live in static buffers valid until the next call of the same
// operation.
const char* Event_Name(int eventType, int eventNumber);
const char* Key_Name(int key);
const char* MouseEvent_Name(int number);
const char* OtherEvent_Name(int number);
const char* AsyncEvent_Name(int number);
