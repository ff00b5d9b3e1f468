// Crash handling on Linux: signal handlers on an alternate stack writing a text report.
#include "Host/Crash/Host_Crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Splits the work between setup, where strings, allocation and formatting are used freely, and
// crash time, where code works from fixed global buffers filled beforehand. Install sets the
// report folder, which composes the report's name and path, then registers Handler for the signals
// listed here. A fault goes through Handler to HostCrash_Report, which other code may also call
// directly; it writes to standard output and, if a path is set, to the report file, then exits.
// The providers are optional and have to be set before a crash to have an effect.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Empty means no report file is written. Fixed arrays let the handler read the paths without
// allocating.
char g_reportPath[4096] = "";
char g_reportDir[4096] = "";
char g_reportUuid[40] = "";
bool g_fullReport = false;
bool g_makeParents = false;  // the report folder is the save area
bool g_installed = false;
void* g_altStack = nullptr;
HostCrash_StackProvider g_stackProvider = nullptr;
HostCrash_NameProvider g_nameProvider = nullptr;
// Set on the first entry to Handler and never cleared, because the process ends from there.
volatile sig_atomic_t g_inHandler = 0;

void Put(int fd, const char* text)
{
    if (fd < 0 || !text) return;
    size_t n = std::strlen(text);
    while (n > 0) {
        // write may take only part of the text, so the loop advances by what was accepted. An
        // interrupted call is retried; any other failure drops the rest silently, as a crash
        // report has nowhere to report its own errors.
        ssize_t w = write(fd, text, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Number to text without the C library's formatting (async-signal-safe).
void PutNumber(int fd, unsigned long long v, int base)
{
    // Digits are filled in from the end backwards, so no reversal is needed: 255 in base 16 stores
    // f, f, then x and 0, giving "0xff". The do loop makes zero print as one digit, and stopping
    // at index 2 keeps room for the prefix.
    char buf[32];
    int i = 31;
    buf[i] = 0;
    do {
        int d = static_cast<int>(v % base);
        buf[--i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v && i > 2);
    if (base == 16) {
        buf[--i] = 'x';
        buf[--i] = '0';
    }
    Put(fd, buf + i);
}

void CopyFile(int out, const char* path)
{
    int in = open(path, O_RDONLY);
    if (in < 0) return;
    char buf[4096];
    ssize_t n;
    // Reads until end of file instead of asking for a size, since files under /proc report a
    // length of zero.
    while ((n = read(in, buf, sizeof buf)) > 0) {
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
            if (w <= 0) break;
            off += w;
        }
    }
    close(in);
}

const char* SignalName(int s)
{
    switch (s) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "signal";
    }
}

// The fault as the player's console sees it: the signal number as an 8-digit hex code and the
// address as printf's %p writes it.
void WriteFault(int fd, int signal, const void* address)
{
    char code[9];
    unsigned v = static_cast<unsigned>(signal);
    // Fills from the last digit, one nibble at a time, so leading zeros appear by themselves:
    // signal 11 gives "0000000b".
    for (int i = 7; i >= 0; --i, v >>= 4) code[i] = "0123456789abcdef"[v & 0xF];
    code[8] = 0;
    Put(fd, "Exception happened code=");
    Put(fd, code);
    Put(fd, " address=");
    if (address) PutNumber(fd, reinterpret_cast<unsigned long long>(address), 16);
    else Put(fd, "(nil)");
    Put(fd, "\n");
}

void WriteBody(int fd, int signal, const void* address)
{
    Put(fd, "Exception happened code=");
    Put(fd, SignalName(signal));
    Put(fd, " address=");
    // Unlike WriteFault, a null address is written here as "0x0".
    PutNumber(fd, reinterpret_cast<unsigned long long>(address), 16);
    Put(fd, "\n");
}

void Handler(int signal, siginfo_t* info, void*)
{
    if (g_inHandler) _exit(1);  // a fault inside the handler ends the process at once
    g_inHandler = 1;
    HostCrash_Report(signal, info ? info->si_addr : nullptr);
}

// A random UUID text for the report name.
std::string NewUuid()
{
    unsigned char b[16] = {};
    int fd = open("/dev/urandom", O_RDONLY);
    if (fd >= 0) {
        ssize_t got = read(fd, b, sizeof b);
        (void)got;
        close(fd);
    }
    // Sets the version 4 and variant bits of a random UUID: 0xA7 in byte 6 becomes 0x47, and 0xFF
    // in byte 8 becomes 0xBF.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// Creates the report folder and its parents (async-signal-safe: it runs in the handler).
bool MakeDirs(const char* dir)
{
    char partial[sizeof g_reportDir];
    size_t i = 0;
    for (; dir[i] && i + 1 < sizeof partial; ++i) {
        // For "/a/b" the leading slash is skipped, "/a" is made at the second slash and "/a/b"
        // after the loop. A folder that already exists counts as success.
        if (dir[i] == '/' && i > 0) {
            partial[i] = 0;
            if (mkdir(partial, 0755) != 0 && errno != EEXIST) return false;
        }
        partial[i] = dir[i];
    }
    partial[i] = 0;
    return i == 0 || mkdir(partial, 0755) == 0 || errno == EEXIST;
}
}  // namespace

void HostCrash_SetReportFolder(const char* reportDir, bool makeParents)
{
    g_makeParents = makeParents;
    // Cleared first, so that every early return below leaves reporting to a file switched off
    // rather than pointing at the previous folder.
    g_reportPath[0] = 0;
    g_reportDir[0] = 0;
    g_reportUuid[0] = 0;
    if (!reportDir || !*reportDir) return;
    std::string dir = reportDir;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    const std::string uuid = NewUuid();
    // The report is named by the UUID, directly inside the folder.
    std::string path = dir + "/" + uuid + ".dmp";
    // The name adds 41 characters to the folder, so a folder of up to 4054 characters fits.
    // Checking the longer path also covers the copy of the folder.
    if (path.size() >= sizeof g_reportPath) return;
    std::memcpy(g_reportDir, dir.c_str(), dir.size() + 1);
    std::memcpy(g_reportPath, path.c_str(), path.size() + 1);
    std::memcpy(g_reportUuid, uuid.c_str(), uuid.size() + 1);
}

bool HostCrash_Install(const char* reportDir, bool fullReport)
{
    g_fullReport = fullReport;
    // Passes no makeParents, which resets it to false; a caller that wants parents made has to set
    // the folder again after installing.
    HostCrash_SetReportFolder(reportDir);
    // backtrace() loads its unwinder on first use; do that now, outside any handler.
    void* frames[4];
    backtrace(frames, 4);
    // Allocated once and kept through Uninstall, so a later Install reuses it. The registration
    // applies to the calling thread.
    if (!g_altStack) {
        const size_t size = 64 * 1024;
        g_altStack = std::malloc(size);
        stack_t ss{};
        ss.ss_sp = g_altStack;
        ss.ss_size = size;
        ss.ss_flags = 0;
        if (sigaltstack(&ss, nullptr) != 0) return false;
    }
    struct sigaction sa {};
    sa.sa_sigaction = Handler;
    // SA_SIGINFO delivers the fault address, SA_ONSTACK lets the handler run after a stack
    // overflow, and SA_RESETHAND restores the default action once a signal has been caught.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
    g_installed = true;
    return true;
}

void HostCrash_Uninstall()
{
    if (!g_installed) return;
    // Puts back the default action, not whatever handler was there before Install. The report path
    // and providers stay set.
    for (int s : kSignals) signal(s, SIG_DFL);
    g_installed = false;
}

// Points at the live buffer, so its text changes with the next HostCrash_SetReportFolder.
const char* HostCrash_ReportPath() { return g_reportPath; }
void HostCrash_SetStackProvider(HostCrash_StackProvider provider) { g_stackProvider = provider; }
void HostCrash_SetNameProvider(HostCrash_NameProvider provider) { g_nameProvider = provider; }

void HostCrash_Report(int signal, const void* address)
{
    const int out = STDOUT_FILENO;
    Put(out, "\nException detected during headless!\nKSL stack frame is!\n");
    // Static, to keep 8 KB off the small alternate stack.
    static char stack[8192];
    size_t stackLen = 0;
    if (g_stackProvider) {
        stackLen = g_stackProvider(stack, sizeof stack - 1);
        // Guards the terminator against a provider that returns more than it was offered: 9000 is
        // cut to 8191.
        if (stackLen >= sizeof stack) stackLen = sizeof stack - 1;
        stack[stackLen] = 0;
        Put(out, stack);
    }
    const char* name = g_nameProvider ? g_nameProvider() : nullptr;
    if (name) {
        Put(out, "Failing function is\n");
        Put(out, name);
    }
    if (g_reportPath[0]) {
        Put(out, "CreateMiniDump called...\n");
        Put(out, "minidump - ");
        Put(out, g_reportUuid);
        Put(out, "\n");
        // The folder is made only when a report is written (an existing one is fine).
        if (g_makeParents) MakeDirs(g_reportDir);
        else mkdir(g_reportDir, 0755);
        int fd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Saved before the Put calls, whose writes could overwrite errno.
            const int error = errno;
            Put(out, "CreateFile ");
            Put(out, g_reportPath);
            Put(out, " failed. Error: ");
            PutNumber(out, static_cast<unsigned long long>(error), 10);
            Put(out, " \n");
        } else {
            Put(fd, "Crash report\n");
            WriteBody(fd, signal, address);
            Put(fd, "\nScript call stack:\n");
            if (stackLen) Put(fd, stack);
            if (name) {
                Put(fd, "Failing function: ");
                Put(fd, name);
                Put(fd, "\n");
            }
            Put(fd, "\nNative backtrace:\n");
            void* frames[64];
            int n = backtrace(frames, 64);
            // Writes straight to the descriptor; backtrace_symbols would allocate, which is not
            // allowed in a signal handler.
            backtrace_symbols_fd(frames, n, fd);
            if (g_fullReport) {
                Put(fd, "\nMemory map:\n");
                CopyFile(fd, "/proc/self/maps");
            }
            close(fd);
            Put(out, "Minidump created.\nMinidump filepath is ");
            Put(out, g_reportPath);
            Put(out, ".\n");
        }
    }
    // The fault itself is reported last, after the dump.
    WriteFault(out, signal, address);
    // Skips exit handlers and stdio flushing, which could hang or fault again in a damaged
    // process.
    _exit(1);
}
