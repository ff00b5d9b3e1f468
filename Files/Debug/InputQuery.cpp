// Dialogs of the scripts: modal dialogs, and the asynchronous dialog requests with their queue,
// their per-frame polling and the dialog event's map.
#include "Files/Debug/InputQuery.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Support/Support_Data_Structures.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Singly linked through nextDialog. Push puts new requests at the head, DialogStep or a
// Dialog_Complete call stores the answer, and DialogProcess takes the dialog out once its event
// map is built, so a finished dialog still holds its place until then.
DIALOG_REQ_CONTEXT* g_queue = nullptr;  // newest first; the oldest is the one on screen

char* Dup(const char* text) { return MemoryManager_StrDup(text ? text : ""); }

// Stores the answer bytes as the context's buffer (a zero byte after them).
void SetAnswer(DIALOG_REQ_CONTEXT* d, const char* data, size_t size)
{
    // The old buffer is freed before the copy, so data must not point into it. With size 0 data is
    // not read and the buffer becomes a single zero byte with bufferSize 1.
    MemoryManager_Free(d->buffer);
    d->buffer = static_cast<uint8_t*>(MemoryManager_Alloc(size + 1, __FILE__, __LINE__, false));
    if (size) std::memcpy(d->buffer, data, size);
    d->buffer[size] = 0;
    d->bufferSize = static_cast<int32_t>(size + 1);
}

// Ends every kind except the log-in. The state is stored last, so that whoever sees
// ASYNC_STATE_FINISHED finds status and buffer already in place.
void Finish(DIALOG_REQ_CONTEXT* d, int32_t status, const char* text)
{
    const std::string cut = Dialog_CutUtf8(text, DIALOG_TEXT_MAX);
    d->httpStatus = status;
    SetAnswer(d, cut.data(), cut.size());
    d->bytesReceived = static_cast<int32_t>(cut.size() + 1);
    d->state.store(ASYNC_STATE_FINISHED);
}

// For "bob" and "xy" the data is "bob\0xy": userLength 3 gives status 4, bytesReceived 3 and a
// bufferSize of 7. A cancelled log-in or an empty name gives status 0.
void FinishLogin(DIALOG_REQ_CONTEXT* d, int32_t userLength, const char* data, size_t size)
{
    d->httpStatus = userLength > 0 ? userLength + 1 : 0;
    SetAnswer(d, data, size);
    d->bytesReceived = userLength;
    d->state.store(ASYNC_STATE_FINISHED);
}

// The first chars characters of a UTF-8 text.
std::string CutChars(const std::string& s, size_t chars)
{
    // Each round takes one byte and then its continuation bytes (10xxxxxx). For C3 A9 61 and chars
    // 1, i moves to 2 and the two-byte character is kept whole.
    size_t i = 0, n = 0;
    while (i < s.size() && n < chars) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++n;
    }
    return s.substr(0, i);
}

// A text field's answer: at most DIALOG_FIELD_CHARS characters, then at most DIALOG_TEXT_MAX bytes.
std::string FieldAnswer(const std::string& text)
{
    // The character limit alone does not bound the bytes: 4096 characters of three bytes are 12288
    // bytes, which the second cut brings down to 8193, or 2731 characters.
    return Dialog_CutUtf8(CutChars(text, DIALOG_FIELD_CHARS).c_str(), DIALOG_TEXT_MAX);
}

// The log-in answer "user\0password", each part cut to DIALOG_FIELD_CHARS characters and the
// whole to DIALOG_LOGIN_MAX bytes.
std::string LoginBytes(const std::string& user, const std::string& password, int32_t* userLength)
{
    // One byte is held back for the separator. A name of 4096 two-byte characters (8192 bytes) is
    // cut to 8190, since 8191 would split a character.
    std::string u = Dialog_CutUtf8(CutChars(user, DIALOG_FIELD_CHARS).c_str(), DIALOG_LOGIN_MAX - 1);
    std::string p = CutChars(password, DIALOG_FIELD_CHARS);
    // The name has at most DIALOG_LOGIN_MAX - 1 bytes, so this subtraction cannot wrap. Passing
    // through c_str() also ends each part at its first zero byte, which leaves the separator as
    // the one zero in the answer.
    p = Dialog_CutUtf8(p.c_str(), DIALOG_LOGIN_MAX - 1 - u.size());
    *userLength = static_cast<int32_t>(u.size());
    std::string all = u;
    all.push_back('\0');
    all += p;
    return all;
}

// Completes a dialog from the dialog layer's answer (cancelled when there is none).
void Answer(DIALOG_REQ_CONTEXT* d, const HostDialogAnswer* a)
{
    const bool ok = a && a->ok;
    switch (d->kind) {
    case DIALOG_KIND_INPUT: Finish(d, ok ? 1 : 0, ok ? FieldAnswer(a->text).c_str() : ""); break;
    // DialogProcess runs this text through Dialog_ParseNumber, so "1" arrives in the event as
    // value 1 and the empty text as 0.
    case DIALOG_KIND_QUESTION: Finish(d, ok ? 1 : 0, ok ? "1" : ""); break;
    // A message has one outcome: closing it in whatever way counts as OK.
    case DIALOG_KIND_MESSAGE: Finish(d, 1, "OK"); break;
    case DIALOG_KIND_LOGIN: {
        if (!ok) {
            FinishLogin(d, 0, "", 0);
            break;
        }
        int32_t n = 0;
        const std::string bytes = LoginBytes(a->user, a->password, &n);
        FinishLogin(d, n, bytes.data(), bytes.size());
        break;
    }
    default: Finish(d, 0, ""); break;
    }
}

// Every dispatch pass: the open dialog is asked whether it was answered. One that could not be
// opened stays pending.
void DialogStep(HTTP_REQ_CONTEXT* context)
{
    DIALOG_REQ_CONTEXT* d = static_cast<DIALOG_REQ_CONTEXT*>(context);
    // Skips dialogs still waiting in the queue (handle 0) and those already finished whose event
    // has not run.
    if (d->state.load() != ASYNC_STATE_STARTED || d->hostHandle <= 0) return;
    HostDialogAnswer a;
    const int r = HostDialog_Poll(d->hostHandle, &a);
    if (r == 0) return;
    // Cleared before the answer is stored, so the handle is neither polled again nor closed by the
    // destructor.
    d->hostHandle = 0;
    // A poll result other than 0 or 1 counts as cancelled.
    Answer(d, r == 1 ? &a : nullptr);
}

// p points at the link that leads to the current entry, so the head needs no case of its own. The
// context is only unlinked, not freed.
void RemoveFromQueue(DIALOG_REQ_CONTEXT* d)
{
    for (DIALOG_REQ_CONTEXT** p = &g_queue; *p; p = &(*p)->nextDialog) {
        if (*p == d) {
            *p = d->nextDialog;
            d->nextDialog = nullptr;
            return;
        }
    }
}

// Text from offset to the next zero byte or the buffer's end. In "bob\0xy" offset 0 gives "bob"
// and offset 4 gives "xy"; an offset past the end gives an empty string.
std::string BufferText(const HTTP_REQ_CONTEXT* c, size_t offset)
{
    if (!c->buffer || c->bufferSize <= 0 || offset >= static_cast<size_t>(c->bufferSize)) return std::string();
    const char* start = reinterpret_cast<const char*>(c->buffer) + offset;
    return std::string(start, strnlen(start, static_cast<size_t>(c->bufferSize) - offset));
}

// The dialog event's map; the dialog leaves the queue and the next one opens.
int32_t DialogProcess(HTTP_REQ_CONTEXT* context, void*, int32_t* mapIndex)
{
    DIALOG_REQ_CONTEXT* d = static_cast<DIALOG_REQ_CONTEXT*>(context);
    const double id = d->id;
    const double status = d->httpStatus;
    int32_t map = -1;
    switch (d->kind) {
    case DIALOG_KIND_INPUT:
    case DIALOG_KIND_QUESTION: {
        const std::string text = BufferText(d, 0);
        // Each entry is a key, a number and a string, with a null string where the number is the
        // value. The leading count must match the number of keys.
        map = DsMap_CreateEx(4, "id", id, (const char*)nullptr, "result", 0.0, text.c_str(), "value",
                             Dialog_ParseNumber(text.c_str()), (const char*)nullptr, "status", status,
                             (const char*)nullptr);
        break;
    }
    case DIALOG_KIND_MESSAGE:
        map = DsMap_CreateEx(2, "id", id, (const char*)nullptr, "status", status, (const char*)nullptr);
        break;
    case DIALOG_KIND_LOGIN: {
        const std::string user = BufferText(d, 0);
        // The password follows the name's zero byte, also when the name was left empty; a
        // cancelled log-in holds no bytes past it.
        const std::string password = BufferText(d, user.size() + 1);
        map = DsMap_CreateEx(4, "id", id, (const char*)nullptr, "username", 0.0, user.c_str(), "password", 0.0,
                             password.c_str(), "status", status, (const char*)nullptr);
        break;
    }
    default: break;
    }
    *mapIndex = map;
    // Must come before DialogQueue_ShowNext: while this dialog is still the oldest entry and
    // marked as shown, nothing else would open.
    RemoveFromQueue(d);
    DialogQueue_ShowNext();
    return 63;
}

DIALOG_REQ_CONTEXT* Push(int32_t kind, const char* t1, const char* t2, const char* t3)
{
    // Read before linking. Only a request that finds the queue empty opens at once; the others are
    // opened by DialogProcess when their turn comes.
    const bool idle = g_queue == nullptr;
    DIALOG_REQ_CONTEXT* d = new DIALOG_REQ_CONTEXT(kind, t1, t2, t3);
    d->nextDialog = g_queue;
    g_queue = d;
    if (idle) DialogQueue_ShowNext();
    return d;
}

DIALOG_REQ_CONTEXT* FindById(int32_t id)
{
    for (DIALOG_REQ_CONTEXT* d = g_queue; d; d = d->nextDialog)
        if (d->id == id) return d;
    return nullptr;
}

}  // namespace

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(int32_t k, const char* t1, const char* t2, const char* t3)
    : HTTP_REQ_CONTEXT(nullptr, 0, DialogProcess, nullptr, nullptr, false), kind(k)
{
    // The texts are copied, so callers may pass temporaries. Dup turns null into "", so
    // DialogQueue_ShowNext can assign them to strings unchecked.
    text1 = Dup(t1);
    text2 = Dup(t2);
    text3 = Dup(t3);
    step = DialogStep;
}

// Does not touch g_queue, so the context has to be off the queue before it is deleted.
DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT()
{
    if (hostHandle > 0) HostDialog_Close(hostHandle);
    MemoryManager_Free(text1);
    MemoryManager_Free(text2);
    MemoryManager_Free(text3);
}

std::string Dialog_CutUtf8(const char* text, size_t maxBytes)
{
    std::string s = text ? text : "";
    if (s.size() <= maxBytes) return s;
    // s[n] is the first byte to be dropped; if it is a continuation byte, the cut lies inside a
    // character. For 61 C3 A9 and maxBytes 2, n steps back to 1 and "a" remains.
    size_t n = maxBytes;
    // Back to the start of the character that would be split.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// The number is delimited by hand because strtod alone would also take hexadecimal, "inf" and
// "nan". "12abc" gives 12, "-.5" gives -0.5 and "0x10" gives 0.
double Dialog_ParseNumber(const char* text)
{
    if (!text) return 0.0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // Decimal only: an optional sign, digits with an optional point, an optional exponent.
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (*p >= '0' && *p <= '9') { ++p; digits = true; }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') { ++p; digits = true; }
    }
    // A lone sign or point is no number.
    if (!digits) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        // The exponent counts only when digits follow it; otherwise p stays before the 'e', so
        // "2e+" reads as 2.
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') ++e;
            p = e;
        }
    }
    return std::strtod(std::string(start, p).c_str(), nullptr);
}

// On failure the answer is cleared rather than left as it was; answer may be null.
bool InputQuery_Modal(const char* title, const char* prompt, const char* defaultText, std::string* answer)
{
    HostDialogRequest r;
    r.kind = HOSTDLG_INPUT;
    r.title = title ? title : "";
    r.text = prompt ? prompt : "";
    r.defaultText = Dialog_CutUtf8(defaultText, DIALOG_TEXT_MAX);
    HostDialogAnswer a;
    if (!HostDialog_Modal(r, &a) || !a.ok) {
        if (answer) answer->clear();
        return false;
    }
    if (answer) *answer = FieldAnswer(a.text);
    return true;
}

bool Question_Modal(const char* title, const char* question)
{
    HostDialogRequest r;
    r.kind = HOSTDLG_QUESTION;
    r.title = title ? title : "";
    r.text = question ? question : "";
    HostDialogAnswer a;
    // A dialog that could not be shown counts as a refusal and is logged as IDCANCEL.
    const bool yes = HostDialog_Modal(r, &a) && a.ok;
    DebugConsole_Printf(yes ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
    return yes;
}

int32_t DialogRequest_Input(const char* title, const char* prompt, const char* defaultText)
{
    // The cut text is a temporary that lives until the end of this statement, long enough for the
    // context to copy it.
    return Push(DIALOG_KIND_INPUT, title, prompt, Dialog_CutUtf8(defaultText, DIALOG_TEXT_MAX).c_str())->id;
}

int32_t DialogRequest_Question(const char* title, const char* text)
{
    return Push(DIALOG_KIND_QUESTION, title, text, nullptr)->id;
}

int32_t DialogRequest_Message(const char* title, const char* text)
{
    return Push(DIALOG_KIND_MESSAGE, title, text, nullptr)->id;
}

int32_t DialogRequest_Login(const char* user, const char* password)
{
    // text1 and text2 carry the proposed name and password here; DialogQueue_ShowNext supplies the
    // title.
    return Push(DIALOG_KIND_LOGIN, user, password, nullptr)->id;
}

void DialogQueue_ShowNext()
{
    DIALOG_REQ_CONTEXT* oldest = g_queue;
    while (oldest && oldest->nextDialog) oldest = oldest->nextDialog;
    if (!oldest || oldest->shown) return;
    HostDialogRequest r;
    // The cast relies on the DIALOG_KIND_* values being equal to those of HostDialogKind.
    r.kind = static_cast<HostDialogKind>(oldest->kind);
    if (oldest->kind == DIALOG_KIND_LOGIN) {
        r.title = "Login";
        r.user = oldest->text1;
        r.password = oldest->text2;
    } else {
        r.title = oldest->text1;
        r.text = oldest->text2;
        r.defaultText = oldest->text3;
    }
    oldest->hostHandle = HostDialog_Open(r);
    // A dialog that cannot be shown stays pending: no event fires for it and the later ones wait
    // behind it while the game runs on.
    if (oldest->hostHandle <= 0) oldest->hostHandle = 0;
    // Set even after a failed open, so later calls do not try this dialog again.
    oldest->shown = true;
}

void Dialog_CompleteRequest(int32_t id, int32_t status, const char* text)
{
    // Held from the lookup until the state is finished, so that other holders of the mutex see the
    // dialog either pending or complete.
    HttpMutex_Lock();
    if (DIALOG_REQ_CONTEXT* d = FindById(id)) {
        if (d->hostHandle > 0) HostDialog_Close(d->hostHandle);
        d->hostHandle = 0;
        // Only stores the answer. The map and the next dialog follow when DialogProcess runs for
        // this request.
        Finish(d, status, text);
    }
    HttpMutex_Unlock();
}

// The bytes are stored uncut. userLength only sets the status figures, while DialogProcess finds
// the password by the zero byte, so the two have to agree.
void Dialog_CompleteLogin(int32_t id, int32_t userLength, const char* data, size_t size)
{
    HttpMutex_Lock();
    if (DIALOG_REQ_CONTEXT* d = FindById(id)) {
        if (d->hostHandle > 0) HostDialog_Close(d->hostHandle);
        d->hostHandle = 0;
        FinishLogin(d, userLength, data, size);
    }
    HttpMutex_Unlock();
}

// Includes finished dialogs whose event has not run yet.
int Dialog_PendingCount()
{
    int n = 0;
    for (DIALOG_REQ_CONTEXT* d = g_queue; d; d = d->nextDialog) ++n;
    return n;
}

void Dialog_Shutdown()
{
    while (g_queue) {
        DIALOG_REQ_CONTEXT* d = g_queue;
        g_queue = d->nextDialog;
        // Taken off the request list before the delete, which would otherwise leave a dangling
        // pointer there.
        AsyncEvent_Unlink(d);
        delete d;
    }
    HostDialog_CloseAll();
}
