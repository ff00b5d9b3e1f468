// The "Code Error" dialog of shown runtime errors and the event, key, mouse, other and
// asynchronous event names used in error reports.
#include "Files/Code/Code_ErrorDialog.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Host/Window/Host_MessageBox.h"
#include "Win32/Win32_Window.h"
#include "Platform/MemoryManager.h"

namespace {

// Puts a runtime error before the user and turns event, key and mouse numbers into the words error
// reports use. Error_ShowDialog tries the debugger hook first, then formats the text once and asks
// the installed host in a loop until an answer ends it. The host, the break switch and the object
// name lookup are file-level state that setters replace. Event_Name draws on the other name
// functions; composed names lie in static buffers, so a caller has to use or copy one before the
// same function composes the next.
int DefaultShow(const char* text, bool canIgnore, void*)
{
    // -1 matches no button id, so Error_ShowDialog takes its last branch and answers !canIgnore.
    if (!Host_MessageBox_Available()) return -1;
    // Let pending input settle and reach the window before the box takes the focus.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Messages are processed after each wait, so input that comes in during the second 100 ms is
    // also taken before the box opens.
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProcessMessages();
    // The ids must be the ones Error_ShowDialog compares the answer with, and the counts 4 and 3
    // passed below are literals that must follow the lengths of these two arrays.
    HostMessageBoxButton withIgnore[] = {
        {ERROR_DIALOG_ABORT, "Abort"}, {ERROR_DIALOG_IGNORE, "Ignore"},
        {ERROR_DIALOG_COPY, "Copy"},   {ERROR_DIALOG_CLEAR, "Clear"}};
    HostMessageBoxButton withoutIgnore[] = {
        {ERROR_DIALOG_ABORT, "Abort"}, {ERROR_DIALOG_COPY, "Copy"}, {ERROR_DIALOG_CLEAR, "Clear"}};
    // Escape chooses no button: it must not clear the report or end the game.
    if (canIgnore) return Host_MessageBox_Show("Code Error", text, withIgnore, 4, HOST_MESSAGEBOX_ERROR, false);
    return Host_MessageBox_Show("Code Error", text, withoutIgnore, 3, HOST_MESSAGEBOX_ERROR, false);
}

void DefaultCopy(const char* text, void*)
{
    Host_Clipboard_SetText(text);
}

// Kept apart from g_host, which may be overwritten, so that a null host can bring the defaults
// back at any time.
const ErrorDialogHost g_defaultHost = {DefaultShow, DefaultCopy, nullptr};
// Holds a copy of the struct, so the one given to the setter may be temporary; whatever its user
// pointer names must live as long as the host is installed.
ErrorDialogHost g_host = g_defaultHost;
// Not enough alone: the trap also needs DebuggerAttached, because an unhandled SIGTRAP ends the
// process.
bool g_breakOnError = false;
ErrorObjectNameQuery g_objectNameQuery = nullptr;

// Reads the kernel's status text for this process, whose TracerPid line names the tracing process:
// 0 gives false, 812 gives true. If the file can't be opened or has no such line, the answer is
// false and no trap is raised.
bool DebuggerAttached()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f)) {
        // The prefix is 10 characters long, so line + 10 starts right after the colon; %d skips
        // the white space before the number, and pid stays 0 if none can be read.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            int pid = 0;
            std::sscanf(line + 10, "%d", &pid);
            attached = pid != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}

}  // namespace

void Error_SetDialogHost(const ErrorDialogHost* host)
{
    g_host = host ? *host : g_defaultHost;
}

void Error_SetBreakOnError(bool on)
{
    g_breakOnError = on;
}

void Error_SetObjectNameQuery(ErrorObjectNameQuery query)
{
    g_objectNameQuery = query;
}

// Writes in one pass into a block sized beforehand. The heading takes 47 characters, and of the
// input only tabs can outgrow the block: 41 tabs need 287 of the 290 characters left, while 42
// need 294 of 292 and lose two spaces.
char* Error_FormatDialogText(const char* text)
{
    // Null is treated as empty text, so the result is the heading alone.
    if (!text) text = "";
    size_t len = std::strlen(text);
    size_t cap = 2 * len + 256;
    char* out = static_cast<char*>(MM_Alloc(cap));
    size_t o = 0;
    auto put = [&](char c) {
        // Keeps the last byte for the terminator: o never passes cap - 1, so the write to out[o]
        // at the end stays inside the block even when text was dropped.
        if (o + 1 < cap) out[o++] = c;
    };
    put('\r');
    put('\n');
    for (int i = 0; i < 43; ++i) put('_');
    put('\r');
    put('\n');
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '\t') {
            for (int k = 0; k < 7; ++k) put(' ');
        } else if (c == '\r' || c == '\n') {
            // Pairs are taken from the left: three LF in a row give two breaks, because the first
            // takes the second with it and the third stands alone.
            put('\r');
            put('\n');
            // One CR or LF right after the break belongs to it (CR LF, LF CR, LF LF).
            if (i + 1 < len && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
        } else {
            put(c);
        }
    }
    out[o] = '\0';
    return out;
}

// Gets the raw text, before any formatting; a true answer also skips the trap and the dialog host.
bool (*g_pfnErrorToDebugger)(const char* text) = nullptr;

// Owns the formatted block and frees it after the loop, which is why the branches break instead of
// returning.
bool Error_ShowDialog(const char* text, bool canIgnore)
{
    // The connected debugger shows the error; the game then goes on as if it were ignored
    // (an error that may not be ignored still ends the game).
    if (g_pfnErrorToDebugger && g_pfnErrorToDebugger(text)) return !canIgnore;
    char* shown = Error_FormatDialogText(text);
    // Clear only lowers this flag. From then on the host is given a single space and Copy does
    // nothing, and no button brings the text back.
    bool hasText = true;
    if (g_breakOnError && DebuggerAttached()) std::raise(SIGTRAP);

    bool abort = !canIgnore;
    for (;;) {
        // A host without a show function counts as one that could not open. A host must at some
        // time answer something other than Copy or Clear, or this loop does not end.
        int button = g_host.show ? g_host.show(hasText ? shown : " ", canIgnore, g_host.user) : -1;
        if (button == ERROR_DIALOG_ABORT) {
            abort = true;
            break;
        }
        if (button == ERROR_DIALOG_IGNORE) {
            // Ignore is offered only when the error may be ignored; an error that may not still
            // ends the game (Error_Show aborts whatever the dialog answers).
            abort = false;
            break;
        }
        if (button == ERROR_DIALOG_COPY) {
            // The clipboard gets the formatted text, rule line and CR LF breaks included, not the
            // raw one.
            if (hasText && g_host.copy) g_host.copy(shown, g_host.user);
            continue;
        }
        if (button == ERROR_DIALOG_CLEAR) {
            hasText = false;
            continue;
        }
        // No dialog could be shown (or an unknown answer): ignorable errors go on, others abort.
        abort = !canIgnore;
        break;
    }
    MM_Free(shown);
    return abort;
}

// ---- names ----------------------------------------------------------------------------------

const char* Key_Name(int key)
{
    // Used for composed names only; the fixed ones are literals and stay valid. Event_Name prints
    // the result into its own buffer at once.
    static char buffer[64];
    switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // These codes are the ASCII digits and capitals, so the number is itself the character: 65
    // gives "A-key". Small letters don't work this way: 97 falls into the next range and gives
    // "Keypad-1".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        std::snprintf(buffer, sizeof buffer, "%c-key", (char)key);
        return buffer;
    }
    if (key >= 96 && key <= 105) {
        std::snprintf(buffer, sizeof buffer, "Keypad-%d", key - 96);
        return buffer;
    }
    // 112 - 111 gives "F1" and 123 gives "F12"; 124 and above are unknown.
    if (key >= 112 && key <= 123) {
        std::snprintf(buffer, sizeof buffer, "F%d", key - 111);
        return buffer;
    }
    return "<unknown>";
}

const char* MouseEvent_Name(int number)
{
    static const char* const joystick1Buttons[] = {
        "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3", "Joystick 1 Button 4",
        "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7", "Joystick 1 Button 8"};
    static const char* const joystick2Buttons[] = {
        "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3", "Joystick 2 Button 4",
        "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7", "Joystick 2 Button 8"};
    switch (number) {
    case 0: return "Left Button";
    case 1: return "Right Button";
    case 2: return "Middle Button";
    case 3: return "No Button";
    case 4: return "Left Pressed";
    case 5: return "Right Pressed";
    case 6: return "Middle Pressed";
    case 7: return "Left Released";
    case 8: return "Right Released";
    case 9: return "Middle Released";
    case 10: return "Mouse Enter";
    case 11: return "Mouse Leave";
    case 16: return "Joystick 1 Left";
    case 17: return "Joystick 1 Right";
    case 18: return "Joystick 1 Up";
    case 19: return "Joystick 1 Down";
    case 31: return "Joystick 2 Left";
    case 32: return "Joystick 2 Right";
    case 33: return "Joystick 2 Up";
    case 34: return "Joystick 2 Down";
    case 50: return "Glob Left Button";
    case 51: return "Glob Right Button";
    case 52: return "Glob Middle Button";
    case 53: return "Glob Left Pressed";
    case 54: return "Glob Right Pressed";
    case 55: return "Glob Middle Pressed";
    case 56: return "Glob Left Released";
    case 57: return "Glob Right Released";
    case 58: return "Glob Middle Released";
    case 60: return "Mouse Wheel Up";
    case 61: return "Mouse Wheel Down";
    default: break;
    }
    // 21 to 28 become indexes 0 to 7, so 23 gives "Joystick 1 Button 3". The bounds must match the
    // eight entries of the table.
    if (number >= 21 && number <= 28) return joystick1Buttons[number - 21];
    if (number >= 36 && number <= 43) return joystick2Buttons[number - 36];
    return "<unknown>";
}

const char* OtherEvent_Name(int number)
{
    static const char* const userDefined[] = {
        "User Defined 0",  "User Defined 1",  "User Defined 2",  "User Defined 3",
        "User Defined 4",  "User Defined 5",  "User Defined 6",  "User Defined 7",
        "User Defined 8",  "User Defined 9",  "User Defined 10", "User Defined 11",
        "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15"};
    static const char* const outsideView[] = {"Outside View 0", "Outside View 1", "Outside View 2",
                                              "Outside View 3", "Outside View 4", "Outside View 5",
                                              "Outside View 6", "Outside View 7"};
    static const char* const boundaryView[] = {"Boundary View 0", "Boundary View 1", "Boundary View 2",
                                               "Boundary View 3", "Boundary View 4", "Boundary View 5",
                                               "Boundary View 6", "Boundary View 7"};
    switch (number) {
    case 0: return "Outside Room";
    case 1: return "Intersect Boundary";
    case 2: return "Game Start";
    case 3: return "Game End";
    case 4: return "Room Start";
    case 5: return "Room End";
    case 6: return "No More Lives";
    case 7: return "Animation End";
    case 8: return "End Of Path";
    case 9: return "No More Health";
    case 30: return "Close Button";
    case 58: return "Animation Update";
    default: break;
    }
    // The three ranges below must keep to the sizes of their tables: 25 is index 15, the last of
    // sixteen. The view range ends at 57 because 58 has its own name above.
    if (number >= 10 && number <= 25) return userDefined[number - 10];
    if (number >= 40 && number <= 47) return outsideView[number - 40];
    if (number >= 50 && number <= 57) return boundaryView[number - 50];
    return "<unknown>";
}

const char* AsyncEvent_Name(int number)
{
    switch (number) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
    }
}

const char* Event_Name(int eventType, int eventNumber)
{
    // Apart from Key_Name's buffer, which is read while this one is written. snprintf cuts a long
    // object name to fit and still ends the text.
    static char buffer[512];
    switch (eventType) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2:
        std::snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", eventNumber);
        return buffer;
    case 3:
        std::snprintf(buffer, sizeof buffer, " Step Event%d", eventNumber);
        return buffer;
    case 4: {
        // Both a lookup that isn't installed and a null name end as "<undefined>", since %s must
        // not be given a null pointer.
        const char* name = g_objectNameQuery ? g_objectNameQuery(eventNumber) : nullptr;
        std::snprintf(buffer, sizeof buffer, " Step Event%s", name ? name : "<undefined>");
        return buffer;
    }
    case 5:
        // Types 5, 9 and 10 differ only in the words around the key: number 13 gives "Keyboard
        // Event for <Enter> Key" here.
        std::snprintf(buffer, sizeof buffer, "Keyboard Event for %s Key", Key_Name(eventNumber));
        return buffer;
    case 6:
        std::snprintf(buffer, sizeof buffer, "Mouse Event for %s", MouseEvent_Name(eventNumber));
        return buffer;
    case 7:
        // Type 7 carries two families split at 59: 58 gives "Other Event: Animation Update", 62
        // gives "Async Event: HTTP".
        if (eventNumber > 59)
            std::snprintf(buffer, sizeof buffer, "Async Event: %s", AsyncEvent_Name(eventNumber));
        else
            std::snprintf(buffer, sizeof buffer, "Other Event: %s", OtherEvent_Name(eventNumber));
        return buffer;
    case 8: return "Draw Event";
    case 9:
        std::snprintf(buffer, sizeof buffer, "Key Press Event for %s Key", Key_Name(eventNumber));
        return buffer;
    case 10:
        std::snprintf(buffer, sizeof buffer, "Key Release Event for %s Key", Key_Name(eventNumber));
        return buffer;
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
}
