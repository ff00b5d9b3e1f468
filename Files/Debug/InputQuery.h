// Dialogs of the scripts: the modal text-input and question dialogs, and the asynchronous
// dialogs, which are request contexts on the async request list that fire the dialog event
// (Other 63) when answered. One asynchronous dialog is on screen at a time; later requests wait
// in the dialog queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Networking/AsyncEvent.h"

// Dialog kinds (the context's kind field and the event map that follows from it).
constexpr int32_t DIALOG_KIND_INPUT = 0;
constexpr int32_t DIALOG_KIND_QUESTION = 1;
constexpr int32_t DIALOG_KIND_MESSAGE = 2;
constexpr int32_t DIALOG_KIND_LOGIN = 3;

// Longest answer or default text kept, in bytes of UTF-8; longest log-in answer (user name, a
// zero byte and the password).
constexpr size_t DIALOG_TEXT_MAX = 8193;
constexpr size_t DIALOG_LOGIN_MAX = 8192;
// Longest text a dialog's text field gives, in characters (before the cut to bytes).
constexpr size_t DIALOG_FIELD_CHARS = 4096;

// A pending asynchronous dialog: on the request list and on the dialog queue.
struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT {
    DIALOG_REQ_CONTEXT* nextDialog = nullptr;  // dialog queue, newest first
    char* text1 = nullptr;   // title; log-in: the proposed user name
    char* text2 = nullptr;   // prompt or message; log-in: the proposed password
    char* text3 = nullptr;   // text input: the proposed answer
    int32_t kind = 0;        // DIALOG_KIND_*
    int32_t hostHandle = 0;  // the open dialog of the dialog layer, 0 while not shown
    bool shown = false;      // opened, or tried and could not be

    DIALOG_REQ_CONTEXT(int32_t kind, const char* t1, const char* t2, const char* t3);
    ~DIALOG_REQ_CONTEXT() override;
};

// Modal dialogs (the frame waits). InputQuery_Modal: false when cancelled or not shown; the
// answer is cut to DIALOG_FIELD_CHARS characters and DIALOG_TEXT_MAX bytes.
bool InputQuery_Modal(const char* title, const char* prompt, const char* defaultText, std::string* answer);
bool Question_Modal(const char* title, const char* question);

// Asynchronous requests: return the request id. The dialog opens at once when no other is
// pending, otherwise after the ones before it have fired their events.
int32_t DialogRequest_Input(const char* title, const char* prompt, const char* defaultText);
int32_t DialogRequest_Question(const char* title, const char* text);
int32_t DialogRequest_Message(const char* title, const char* text);
int32_t DialogRequest_Login(const char* user, const char* password);

// Opens the oldest pending dialog unless it was opened already. A dialog that cannot be opened
// stays pending: no event fires for it and the later requests wait behind it, while the frames go on.
void DialogQueue_ShowNext();
// Marks the dialog with that id finished: status and answer text (the log-in form takes the
// byte length of the user name and the bytes "user\0password"). Unknown ids change nothing.
void Dialog_CompleteRequest(int32_t id, int32_t status, const char* text);
void Dialog_CompleteLogin(int32_t id, int32_t userLength, const char* data, size_t size);

// Pending asynchronous dialogs (tests and diagnostics).
int Dialog_PendingCount();
// End of the run: closes the open dialog and frees every pending request.
void Dialog_Shutdown();

// The answer text read as a decimal real: 0 when it does not start with a number.
double Dialog_ParseNumber(const char* text);
// A UTF-8 text cut to at most maxBytes bytes without splitting a character.
std::string Dialog_CutUtf8(const char* text, size_t maxBytes);
