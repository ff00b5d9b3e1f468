// Quit signals: SIGINT and SIGTERM ask the game to quit through the window's close path, and a
// watchdog thread ends the process when that request is not honoured in time.
//
// The signal handler only counts, records the signal and writes one byte to a pipe (all
// async-signal-safe); a second signal ends the process from the handler itself with _exit.
// The watchdog thread sleeps on the pipe: after the first signal it gives the main loop
// kQuitHonourMs to end (a main thread stuck in a long loop, a blocking dialog or start-up never
// gets there, even when the message pump inside it saw the request) and the game end and
// shutdown kQuitShutdownMs more; then it ends the process. Ending restores the terminal's settings as they were at installation and exits
// with 128 + the signal number. The window is never put in an exclusive display mode (full
// screen is the desktop's own mode), so there is no display mode to give back.
#include "Host/Window/Host_Window.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};                       // the handler and the pump wake the watchdog
volatile sig_atomic_t g_signalCount = 0;        // quit signals received
volatile sig_atomic_t g_pendingSignal = 0;      // signal waiting for the pump, 0 when none
volatile sig_atomic_t g_firstSignal = 0;        // the first quit signal (the exit status)
volatile sig_atomic_t g_honoured = 0;           // the main loop ended after the request
bool g_installed = false;
bool g_haveTerminal = false;                    // standard input is a terminal
struct termios g_terminal;                      // its settings at installation

// Ends the process at once (async-signal-safe): the terminal as it was, status 128 + signal.
[[noreturn]] void EndNow(int signal)
{
    if (g_haveTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
    _exit(128 + signal);
}

void Wake()
{
    const char byte = 1;
    ssize_t n;
    do {
        n = write(g_pipe[1], &byte, 1);
    } while (n < 0 && errno == EINTR);
}

void OnQuitSignal(int signal)
{
    const int savedErrno = errno;
    if (g_signalCount > 0) EndNow(signal);
    g_signalCount = 1;
    g_firstSignal = signal;
    g_pendingSignal = signal;
    Wake();
    errno = savedErrno;
}

int64_t NowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits on the pipe until the deadline or until stop() holds, draining the bytes that wake it.
template <class Stop>
void WaitUntil(int64_t deadline, Stop stop)
{
    for (;;) {
        if (stop()) return;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return;
        struct pollfd p = {g_pipe[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0) {
            char buffer[16];
            (void)!read(g_pipe[0], buffer, sizeof buffer);
        }
    }
}

void* Watchdog(void*)
{
    // Quit signals are handled by the other threads; this one only watches.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    WaitUntil(INT64_MAX, [] { return g_signalCount > 0; });
    const int64_t start = NowMs();
    WaitUntil(start + kQuitHonourMs, [] { return g_honoured != 0; });
    if (g_honoured) WaitUntil(start + kQuitHonourMs + kQuitShutdownMs, [] { return false; });
    EndNow(g_firstSignal);
}

}  // namespace

void HostWindow_InstallQuitSignals()
{
    if (g_installed) return;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_haveTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_terminal) == 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, Watchdog, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_setname_np(thread, "Quit Watchdog");

    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    g_installed = true;
}

bool HostWindow_TakeQuitSignal()
{
    if (g_pendingSignal == 0) return false;
    g_pendingSignal = 0;
    return true;
}

void HostWindow_QuitSignalHonoured()
{
    if (g_signalCount == 0 || g_honoured) return;
    g_honoured = 1;
    if (g_pipe[1] >= 0) Wake();
}
