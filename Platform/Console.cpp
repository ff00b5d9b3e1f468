// Console channels and their log files.
#include "Platform/Console.h"

#include "Platform/MemoryManager.h"

#include <pthread.h>
#include <cstdio>
#include <cstring>

namespace {

// The global consoles are never destroyed, so output from static destructors still works.
template <class T>
union Immortal {
    T object;
    template <class... A>
    constexpr explicit Immortal(A... args) : object(args...) {}
    // A union does not run its member's destructor by itself, so this empty body is what keeps the
    // console inside usable until the process is gone.
    ~Immortal() {}
};

// constinit makes the compiler reject any start-up code here, so constructors of static objects in
// other files can already log. The argument picks the log file: true the debug path, false the
// error path.
constinit Immortal<TConsole> g_debugConsole(true);
constinit Immortal<TConsole> g_errorConsole(false);
constinit Immortal<DummyConsole> g_dummyStorage;
DummyConsole& g_dummyConsole = g_dummyStorage.object;
// Guards the two path buffers only; the flag, callback and version below are read and written with
// atomics instead.
pthread_mutex_t g_settingsLock = PTHREAD_MUTEX_INITIALIZER;
char g_debugOutputPath[4096];
char g_errorOutputPath[4096];
bool g_outputDebugString = false;
Console_OutputCallback g_outputCallback = nullptr;
int g_gameMajorVersion = 0;

void SetPath(char* dest, const char* path) {
    pthread_mutex_lock(&g_settingsLock);
    if (path == nullptr) {
        dest[0] = '\0';
    } else {
        // strncpy leaves no terminator when the path has 4095 bytes or more, so the last byte is
        // set by hand and a longer path is cut.
        std::strncpy(dest, path, 4095);
        dest[4095] = '\0';
    }
    pthread_mutex_unlock(&g_settingsLock);
}

// Appends the text to the log file (opened and closed each time so that every line lands even
// when the program ends abruptly).
void AppendToLog(const char* pathSetting, const char* text) {
    // The path is copied under the lock so that slow file work happens outside it. The copy takes
    // the full 4096 bytes, so this array and both global buffers must keep the same size.
    char path[4096];
    pthread_mutex_lock(&g_settingsLock);
    std::memcpy(path, pathSetting, sizeof path);
    pthread_mutex_unlock(&g_settingsLock);
    if (path[0] == '\0') return;
    FILE* f = std::fopen(path, "a+");
    if (f == nullptr) return;
    std::fputs(text, f);
    std::fclose(f);
}

}  // namespace

TConsole& DebugConsole = g_debugConsole.object;
TConsole& ErrorConsole = g_errorConsole.object;
tagIConsole* g_VerboseConsole = &g_dummyStorage.object;

void tagIConsole::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void TConsole::OutputV(const char* format, va_list args) {
    if (format == nullptr) return;
    const int major = __atomic_load_n(&g_gameMajorVersion, __ATOMIC_RELAXED);
    // Below version 2, the value before any is set, standard output gets the full text, while the
    // other outputs get at most 4095 bytes. Printing uses up a va_list, hence the copy: args is
    // needed again below.
    if (major < 2) {
        va_list copy;
        va_copy(copy, args);
        std::vfprintf(stdout, format, copy);
        va_end(copy);
    }
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);

    // Read once, so the pointer tested is the pointer called even if another thread replaces it in
    // between.
    Console_OutputCallback callback = __atomic_load_n(&g_outputCallback, __ATOMIC_ACQUIRE);
    if (callback != nullptr) callback(text);
    if (__atomic_load_n(&g_outputDebugString, __ATOMIC_RELAXED)) std::fputs(text, stderr);
    AppendToLog(m_debugLog ? g_debugOutputPath : g_errorOutputPath, text);

    if (major >= 2) {
        char clean[4096];
        size_t o = 0;
        // Each pair becomes one newline and both its characters are skipped: "a\r\n\r\nb" gives
        // "a\n\nb". The result is never longer than text, so clean cannot overflow, and text[i +
        // 1] reaches at most the terminator.
        for (size_t i = 0; text[i] != '\0'; ++i) {
            if ((text[i] == '\r' && text[i + 1] == '\n') || (text[i] == '\n' && text[i + 1] == '\r')) {
                clean[o++] = '\n';
                ++i;
            } else {
                clean[o++] = text[i];
            }
        }
        clean[o] = '\0';
        std::fputs(clean, stdout);
    }
    std::fflush(stdout);
}

TErrStreamConsole::TErrStreamConsole() : m_capacity(102400), m_length(0) {
    m_text = static_cast<char*>(MM_Alloc(m_capacity));
    // Without memory the capacity stays 0, which makes the first OutputV try to allocate again.
    if (m_text == nullptr)
        m_capacity = 0;
    else
        m_text[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole() { MemoryManager_Free(m_text); }

void TErrStreamConsole::Clear() {
    m_length = 0;
    if (m_text != nullptr) m_text[0] = '\0';
}

void TErrStreamConsole::OutputV(const char* format, va_list args) {
    if (format == nullptr) return;
    // Each piece is formatted into 16 KiB (a longer one is cut there), on the caller's stack
    // rather than in one text shared by every console, so that reports made on two threads at
    // once cannot mix.
    char piece[16384];
    const int formatted = std::vsnprintf(piece, sizeof piece, format, args);
    if (formatted <= 0) return;
    // vsnprintf returns the uncut length, so the stored length is measured instead: a 20000-byte
    // text returns 20000 but leaves 16383 here.
    const uint32_t n = static_cast<uint32_t>(std::strlen(piece));
    // Sums are 64-bit so they cannot wrap. With 102000 bytes used of 102400, a 500-byte piece
    // needs 102502, so the buffer grows to 103924. If growing fails, the piece is dropped and the
    // fields keep their values.
    if (static_cast<uint64_t>(m_length) + n + 2 >= m_capacity) {
        const uint64_t grown = static_cast<uint64_t>(m_capacity) + n + 1024;
        if (grown > 0xFFFFFFFFull) return;
        char* text = static_cast<char*>(MM_Realloc(m_text, static_cast<size_t>(grown)));
        if (text == nullptr) return;
        if (m_capacity == 0) text[0] = '\0';
        m_text = text;
        m_capacity = static_cast<uint32_t>(grown);
    }
    std::memcpy(m_text + m_length, piece, n + 1);
    m_length += n;
}
void Console_SetVerbose(bool on) {
    tagIConsole* target = on ? static_cast<tagIConsole*>(&DebugConsole) : &g_dummyConsole;
    // Both targets live for the whole run, so a thread that has just loaded the old pointer can
    // still call through it.
    __atomic_store_n(&g_VerboseConsole, target, __ATOMIC_RELEASE);
}

void Console_SetDebugOutputFile(const char* path) { SetPath(g_debugOutputPath, path); }

void Console_SetErrorOutputFile(const char* path) { SetPath(g_errorOutputPath, path); }

void Console_SetOutputDebugString(bool on) {
    __atomic_store_n(&g_outputDebugString, on, __ATOMIC_RELAXED);
}

bool Console_GetOutputDebugString() {
    return __atomic_load_n(&g_outputDebugString, __ATOMIC_RELAXED);
}

Console_OutputCallback Console_GetOutputCallback() { return __atomic_load_n(&g_outputCallback, __ATOMIC_ACQUIRE); }

void Console_SetOutputCallback(Console_OutputCallback callback) {
    __atomic_store_n(&g_outputCallback, callback, __ATOMIC_RELEASE);
}

void Console_SetGameMajorVersion(int major) {
    __atomic_store_n(&g_gameMajorVersion, major, __ATOMIC_RELAXED);
}

void DebugConsole_Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugConsole.OutputV(format, args);
    va_end(args);
}

void ErrorConsole_Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ErrorConsole.OutputV(format, args);
    va_end(args);
}

void VerboseConsole_Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __atomic_load_n(&g_VerboseConsole, __ATOMIC_ACQUIRE)->OutputV(format, args);
    va_end(args);
}
