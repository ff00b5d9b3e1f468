// Quit signals: SIGINT and SIGTERM ask the game to quit through the window's close path, and an
// alarm ends the process when that request is not honoured in time.
//
// Everything here runs in signal handlers or is async-signal-safe: the first signal records
// itself for the message pump and arms alarm() for kQuitHonourMs; a second signal, or the alarm
// going off, ends the process with _exit. The same signal again within kRepeatMs is the same
// request delivered twice, not a second one: `timeout` signals the program and then its whole
// process group at once, and a person cannot press Ctrl+C twice that fast. When the main loop
// ends (the request honoured), the alarm is armed again for kQuitShutdownMs, the time the game
// end and shutdown may take. Ending restores the terminal's settings as they were at
// installation and exits with 128 + the first signal's number. The window is never put in an
// exclusive display mode (full screen is the desktop's own mode), so there is no display mode
// to give back.
#include "Host/Window/Host_Window.h"

#include <atomic>

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr long kRepeatMs = 100;                 // the same signal again sooner is one request

// Lock-free atomics: the signal may land on any of the process's threads while the main thread
// reads these (a plain sig_atomic_t is only safe within one thread).
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_signalCount{0};              // quit signals received
std::atomic<int> g_pendingSignal{0};            // signal waiting for the pump, 0 when none
std::atomic<int> g_firstSignal{0};              // the first quit signal (the exit status)
std::atomic<int> g_honoured{0};                 // the main loop ended after the request
struct timespec g_firstAt;                      // when the first signal came (monotonic)
bool g_installed = false;
bool g_haveTerminal = false;                    // standard input is a terminal
struct termios g_terminal;                      // its settings at installation

// Whole seconds for alarm(), at least one.
unsigned AlarmSeconds(int ms) { return static_cast<unsigned>(ms < 1000 ? 1 : (ms + 999) / 1000); }

// Ends the process at once (async-signal-safe): the terminal as it was, status 128 + signal.
[[noreturn]] void EndNow(int signal)
{
    if (g_haveTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
    _exit(128 + signal);
}

// Milliseconds from the first signal to now (clock_gettime is async-signal-safe).
long MsSinceFirst()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - g_firstAt.tv_sec) * 1000 + (now.tv_nsec - g_firstAt.tv_nsec) / 1000000;
}

void OnQuitSignal(int signal)
{
    const int savedErrno = errno;
    if (g_signalCount > 0) {
        if (signal == g_firstSignal && MsSinceFirst() < kRepeatMs) {
            errno = savedErrno;
            return;
        }
        EndNow(signal);
    }
    clock_gettime(CLOCK_MONOTONIC, &g_firstAt);
    g_firstSignal = signal;
    g_signalCount = 1;  // after the time and the signal, which a later handler reads once it sees the count
    g_pendingSignal = signal;
    alarm(AlarmSeconds(kQuitHonourMs));
    errno = savedErrno;
}

// The time given to the main loop, or to the shutdown after it, is over.
void OnAlarm(int)
{
    if (g_signalCount > 0) EndNow(g_firstSignal);
}

}  // namespace

void HostWindow_InstallQuitSignals()
{
    if (g_installed) return;
    g_haveTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_terminal) == 0;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGALRM);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    sa.sa_handler = OnQuitSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    g_installed = true;
}

bool HostWindow_TakeQuitSignal()
{
    return g_pendingSignal.exchange(0) != 0;
}

void HostWindow_QuitSignalHonoured()
{
    if (g_signalCount == 0 || g_honoured.exchange(1)) return;
    alarm(AlarmSeconds(kQuitShutdownMs));
}
