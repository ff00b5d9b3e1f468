// The dialog layer: message, question, text-input and log-in dialogs, shown modally or left open
// while the game runs (polled once per frame), and the open and save file dialogs.
//
// Two back ends: the desktop one, which a player sees (the desktop's dialog program "zenity",
// started with an argument vector and polled; without it messages and questions fall back to
// SDL message boxes, text input and log-in to a small text-entry window of the program's own
// where SDL has a display, and what is left is asked on the terminal the game was started from
// when its standard input is a terminal or a pipe), and a scripted one that tests drive with
// queued answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum HostDialogKind : int32_t {
    HOSTDLG_INPUT = 0,     // a prompt and one text field (OK, Cancel)
    HOSTDLG_QUESTION = 1,  // a question (Yes, No)
    HOSTDLG_MESSAGE = 2,   // a message (OK)
    HOSTDLG_LOGIN = 3,     // user name and password fields (OK, Cancel)
};

struct HostDialogRequest {
    HostDialogKind kind = HOSTDLG_MESSAGE;
    std::string title;        // window title
    std::string text;         // prompt, question or message
    std::string defaultText;  // text input: the proposed answer
    std::string user;         // log-in: the proposed user name
    std::string password;     // log-in: the proposed password
};

struct HostDialogAnswer {
    bool ok = false;          // OK or Yes
    std::string text;         // text input: the answer
    std::string user;         // log-in: the user name
    std::string password;     // log-in: the password
};

// Asynchronous dialogs. Open returns a handle above 0, or 0 when no dialog could be created.
int HostDialog_Open(const HostDialogRequest& request);
// 0 while the dialog is open; 1 when it was answered (answer filled, the handle is freed);
// -1 when it ended without an answer (the handle is freed). Never blocks.
int HostDialog_Poll(int handle, HostDialogAnswer* answer);
// Closes a dialog that is still open and frees its handle.
void HostDialog_Close(int handle);
// Closes every open dialog (end of the run).
void HostDialog_CloseAll();

// A modal dialog: waits for the answer; false when no dialog could be shown.
bool HostDialog_Modal(const HostDialogRequest& request, HostDialogAnswer* answer);

struct HostFileFilter {
    std::string description;        // "Text files"
    std::vector<std::string> masks; // "*.txt", "*.text"
};
struct HostFileDialogRequest {
    bool save = false;              // save dialog (confirms overwriting) or open dialog
    std::string title;              // empty: the system's title
    std::string startDirectory;     // empty: the current directory
    std::string proposedName;
    std::vector<HostFileFilter> filters;
    std::string defaultExtension;   // save: added (after a '.') to the proposed name and to a
                                    // chosen name without one; an existing file of the extended
                                    // name is asked about before it is chosen
};
// A modal file dialog: true with the chosen path, false when cancelled or failed.
bool HostDialog_File(const HostFileDialogRequest& request, std::string* chosen);

// ---- back ends ----
enum HostDialogBackend : int32_t { HOSTDLG_DESKTOP = 0, HOSTDLG_SCRIPTED = 1 };
void HostDialog_SetBackend(HostDialogBackend backend);
HostDialogBackend HostDialog_GetBackend();

// Scripted back end: each dialog opened takes the next queued step (a step with fail set makes
// it fail to open). With an empty queue an asynchronous dialog opens and is closed without an
// answer at its first poll, and a modal or file dialog gives no answer.
struct HostDialogScriptStep {
    bool fail = false;        // the dialog cannot be created
    int polls = 0;            // polls answered "still open" before the answer
    bool ok = true;           // OK / Yes
    std::string text;         // text-input answer, or the chosen file of a file dialog
    std::string user, password;
};
void HostDialog_ScriptPush(const HostDialogScriptStep& step);
// Empties the queue and the record of shown dialogs.
void HostDialog_ScriptReset();
// Every dialog handed to the scripted back end, in order (file dialogs as HOSTDLG_INPUT with the
// title and the proposed name as default text).
const std::vector<HostDialogRequest>& HostDialog_ScriptShown();

// The desktop back end's dialog program, looked up on PATH ("" when it is missing).
std::string HostDialog_FindProgram();

// The built-in bitmap font the dialog layer's own text-entry window draws with: the debug
// font's white-on-alpha RGBA image (DEBUG_FONT_IMAGE_WIDTH x DEBUG_FONT_IMAGE_HEIGHT), kept by
// pointer. Without it the window draws its boxes without text.
void HostDialog_SetFont(const uint8_t* rgba, int width, int height);
