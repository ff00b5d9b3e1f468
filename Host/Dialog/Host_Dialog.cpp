// The dialog layer: the desktop back end (the "zenity" program as a polled child process; SDL
// message boxes, the own text-entry window or the terminal without it) and the scripted back
// end of the tests.
#include "Host/Dialog/Host_Dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <termios.h>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "Host/Dialog/Host_DialogWindow.h"
#include "Host/Window/Host_MessageBox.h"

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 64 * 1024;  // more than any answer the engine keeps

// A running dialog program.
struct ChildDialog {
    pid_t pid = -1;
    int out = -1;         // read end of its standard output (non-blocking)
    std::string output;
    bool exited = false;
    int status = -1;      // exit code, -1 when it did not exit normally
};

// A message box shown on a helper thread (SDL message boxes block their caller).
struct BoxState {
    std::atomic<int> chosen{-2};  // -2 still shown; else the button id or -1
};

// A dialog answered on the terminal the game was started from (read on a helper thread, so the
// frame goes on while the player types).
struct PromptState {
    std::atomic<int> done{0};     // 0 waiting, 1 answered, -1 ended without an answer
    std::atomic<bool> cancel{false};
    HostDialogAnswer answer;      // written by the thread before done is set
};

struct OpenDialog {
    HostDialogRequest request;
    ChildDialog child;                   // desktop, with the program
    int stage = 0;                       // log-in with the program: 0 user name, 1 password
    std::string user;                    // log-in: the user name of stage 0
    std::shared_ptr<BoxState> box;       // desktop, without the program: a message box
    std::shared_ptr<PromptState> prompt; // desktop, without the program: the terminal
    DialogWindow* window = nullptr;      // desktop, without the program: the own entry window
    HostDialogScriptStep script;         // scripted
    bool scripted = false;
    bool unanswered = false;             // scripted, with no step queued: closed without answer
};

HostDialogBackend g_backend = HOSTDLG_DESKTOP;
std::map<int, OpenDialog> g_open;
int g_nextHandle = 1;
std::deque<HostDialogScriptStep> g_script;
std::vector<HostDialogRequest> g_shown;

bool IsExecutable(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Reads what the child wrote so far (never blocks).
void Drain(ChildDialog& c)
{
    if (c.out < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(c.out, buffer, sizeof buffer);
        if (n > 0) {
            if (c.output.size() < kMaxOutput) c.output.append(buffer, static_cast<size_t>(std::min<ssize_t>(n, kMaxOutput)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {  // end of output
            close(c.out);
            c.out = -1;
        }
        return;
    }
}

// Starts the program with the arguments; stdin and stderr go to /dev/null, stdout to a pipe.
bool Spawn(const std::string& program, const std::vector<std::string>& args, ChildDialog* child)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    child->pid = pid;
    child->out = fds[0];
    return true;
}

// True once the child has exited (its output read to the end).
bool CheckExited(ChildDialog& c, bool wait)
{
    if (c.exited) return true;
    Drain(c);
    int st = 0;
    pid_t r;
    do {
        r = waitpid(c.pid, &st, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    c.exited = true;
    c.status = (r == c.pid && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    // What the program wrote before it ended; a descendant that keeps the pipe open does not
    // hold the answer back.
    Drain(c);
    if (c.out >= 0) {
        close(c.out);
        c.out = -1;
    }
    return true;
}

void Kill(ChildDialog& c)
{
    if (c.pid > 0 && !c.exited) {
        kill(c.pid, SIGTERM);
        CheckExited(c, true);
    }
    if (c.out >= 0) close(c.out);
    c.out = -1;
}

std::string StripNewline(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::vector<std::string> ProgramArguments(const HostDialogRequest& r, int stage = 0)
{
    std::vector<std::string> a;
    a.push_back("--title=" + r.title);
    switch (r.kind) {
    case HOSTDLG_INPUT:
        a.push_back("--entry");
        a.push_back("--text=" + r.text);
        a.push_back("--entry-text=" + r.defaultText);
        break;
    case HOSTDLG_QUESTION:
        a.push_back("--question");
        a.push_back("--no-markup");
        a.push_back("--text=" + r.text);
        a.push_back("--ok-label=Yes");
        a.push_back("--cancel-label=No");
        break;
    case HOSTDLG_MESSAGE:
        a.push_back("--info");
        a.push_back("--no-markup");
        a.push_back("--text=" + r.text);
        break;
    case HOSTDLG_LOGIN:
        // Two entries in turn, so that both fields start with the proposed texts (a form of
        // the program cannot be filled in advance): the user name, then the hidden password.
        a.push_back("--entry");
        if (stage == 0) {
            a.push_back("--text=Username");
            a.push_back("--entry-text=" + r.user);
        } else {
            a.push_back("--hide-text");
            a.push_back("--text=Password");
            a.push_back("--entry-text=" + r.password);
        }
        break;
    }
    return a;
}

// The answer of a finished dialog program.
HostDialogAnswer ProgramAnswer(HostDialogKind kind, const ChildDialog& c)
{
    HostDialogAnswer a;
    switch (kind) {
    case HOSTDLG_MESSAGE:
        a.ok = true;  // a message closes only one way
        break;
    case HOSTDLG_QUESTION:
        a.ok = c.status == 0;
        break;
    case HOSTDLG_INPUT:
        a.ok = c.status == 0;
        if (a.ok) a.text = StripNewline(c.output);
        break;
    case HOSTDLG_LOGIN:  // the password stage; the caller adds the user name
        a.ok = c.status == 0;
        if (a.ok) a.password = StripNewline(c.output);
        break;
    }
    return a;
}

// ---- the terminal ------------------------------------------------------------------------------

// The standard input answers dialogs when it is a terminal or a pipe (not a file or nothing).
bool TerminalUsable()
{
    struct stat st {};
    if (fstat(0, &st) != 0) return false;
    return isatty(0) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

void Say(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(2, text.data() + at, text.size() - at);
        if (n > 0) at += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
}

// One line of the standard input without its line end; false at its end, on an error or when
// cancelled. Polls, so that a cancelled prompt's thread ends.
bool ReadLine(const std::shared_ptr<PromptState>& state, std::string* line)
{
    line->clear();
    for (;;) {
        if (state->cancel.load()) return false;
        pollfd p{0, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        char c = 0;
        const ssize_t n = read(0, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return !line->empty();
        if (c == '\n') {
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        if (line->size() < kMaxOutput) *line += c;
    }
}

// A line read with the terminal's echo off (passwords); as ReadLine where input is no terminal.
bool ReadHiddenLine(const std::shared_ptr<PromptState>& state, std::string* line)
{
    termios old {};
    const bool tty = isatty(0) && tcgetattr(0, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSANOW, &quiet);
    }
    const bool ok = ReadLine(state, line);
    if (tty) {
        tcsetattr(0, TCSANOW, &old);
        Say("\n");
    }
    return ok;
}

// Asks on the terminal; the answer as the dialog program would give it.
void AskOnTerminal(const HostDialogRequest r, const std::shared_ptr<PromptState> state)
{
    HostDialogAnswer a;
    std::string line;
    const std::string head = r.title.empty() ? std::string() : "[" + r.title + "] ";
    bool answered = true;
    switch (r.kind) {
    case HOSTDLG_MESSAGE:
        Say(head + r.text + "\n(press Enter) ");
        ReadLine(state, &line);
        a.ok = true;  // a message closes only one way
        break;
    case HOSTDLG_QUESTION:
        Say(head + r.text + " [y/n] ");
        answered = ReadLine(state, &line);
        a.ok = answered && !line.empty() && (line[0] == 'y' || line[0] == 'Y');
        break;
    case HOSTDLG_INPUT:
        Say(head + r.text + (r.defaultText.empty() ? std::string() : " [" + r.defaultText + "]") + ": ");
        answered = ReadLine(state, &line);
        a.ok = answered;
        if (a.ok) a.text = line.empty() ? r.defaultText : line;
        break;
    case HOSTDLG_LOGIN:
        Say(head + "Username" + (r.user.empty() ? std::string() : " [" + r.user + "]") + ": ");
        answered = ReadLine(state, &line);
        if (answered) {
            a.user = line.empty() ? r.user : line;
            Say(head + "Password" + (r.password.empty() ? std::string() : " [keep]") + ": ");
            answered = ReadHiddenLine(state, &line);
            if (answered) a.password = line.empty() ? r.password : line;
        }
        a.ok = answered;
        if (!a.ok) a.user.clear();
        break;
    }
    if (state->cancel.load()) return;
    state->answer = a;
    state->done.store(1);
}

// Only one dialog reads the terminal at a time (the dialog queue shows one at a time).
std::shared_ptr<PromptState> StartPrompt(const HostDialogRequest& r)
{
    auto state = std::make_shared<PromptState>();
    std::thread(AskOnTerminal, r, state).detach();
    return state;
}

HostDialogAnswer ScriptAnswer(const HostDialogScriptStep& s)
{
    HostDialogAnswer a;
    a.ok = s.ok;
    a.text = s.ok ? s.text : std::string();
    a.user = s.ok ? s.user : std::string();
    a.password = s.ok ? s.password : std::string();
    return a;
}

bool TakeScriptStep(HostDialogScriptStep* step)
{
    if (g_script.empty()) return false;
    *step = g_script.front();
    g_script.pop_front();
    return !step->fail;
}

HostDialogAnswer BoxAnswer(HostDialogKind kind, int chosen)
{
    HostDialogAnswer a;
    a.ok = kind == HOSTDLG_MESSAGE || chosen == 1;
    return a;
}

int ShowBox(const HostDialogRequest& r)
{
    static const HostMessageBoxButton ok[] = {{1, "OK"}};
    static const HostMessageBoxButton yesNo[] = {{1, "Yes"}, {0, "No"}};
    if (r.kind == HOSTDLG_QUESTION)
        return Host_MessageBox_Show(r.title.c_str(), r.text.c_str(), yesNo, 2, HOST_MESSAGEBOX_INFORMATION);
    return Host_MessageBox_Show(r.title.c_str(), r.text.c_str(), ok, 1, HOST_MESSAGEBOX_INFORMATION);
}

}  // namespace

std::string HostDialog_FindProgram()
{
    const char* path = std::getenv("PATH");
    if (!path) return std::string();
    std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/zenity";
            if (IsExecutable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

void HostDialog_SetBackend(HostDialogBackend backend) { g_backend = backend; }
HostDialogBackend HostDialog_GetBackend() { return g_backend; }

void HostDialog_ScriptPush(const HostDialogScriptStep& step) { g_script.push_back(step); }

void HostDialog_ScriptReset()
{
    g_script.clear();
    g_shown.clear();
}

const std::vector<HostDialogRequest>& HostDialog_ScriptShown() { return g_shown; }

int HostDialog_Open(const HostDialogRequest& request)
{
    OpenDialog d;
    d.request = request;
    if (g_backend == HOSTDLG_SCRIPTED) {
        g_shown.push_back(request);
        d.scripted = true;
        if (g_script.empty()) d.unanswered = true;
        else if (!TakeScriptStep(&d.script)) return 0;
    } else {
        const std::string program = HostDialog_FindProgram();
        const bool boxKind = request.kind == HOSTDLG_MESSAGE || request.kind == HOSTDLG_QUESTION;
        if (!program.empty()) {
            if (!Spawn(program, ProgramArguments(request), &d.child)) return 0;
        } else if (boxKind && Host_MessageBox_Available()) {
            // Without the program messages and questions are message boxes.
            d.box = std::make_shared<BoxState>();
            std::shared_ptr<BoxState> box = d.box;
            HostDialogRequest copy = request;
            std::thread([box, copy] { box->chosen = ShowBox(copy); }).detach();
        } else if (!boxKind && DialogWindow_Available() && (d.window = DialogWindow_Open(request)) != nullptr) {
            // Text input and log-in in a small entry window of the program's own.
        } else if (TerminalUsable()) {
            // Text input and log-in (and the rest without message boxes) on the terminal.
            d.prompt = StartPrompt(request);
        } else {
            return 0;
        }
    }
    const int handle = g_nextHandle++;
    if (g_nextHandle <= 0) g_nextHandle = 1;
    g_open.emplace(handle, std::move(d));
    return handle;
}

int HostDialog_Poll(int handle, HostDialogAnswer* answer)
{
    auto it = g_open.find(handle);
    if (it == g_open.end()) return -1;
    OpenDialog& d = it->second;
    HostDialogAnswer a;
    if (d.scripted) {
        if (d.unanswered) {
            g_open.erase(it);
            return -1;
        }
        if (d.script.polls > 0) {
            --d.script.polls;
            return 0;
        }
        a = ScriptAnswer(d.script);
    } else if (d.box) {
        const int chosen = d.box->chosen.load();
        if (chosen == -2) return 0;
        if (chosen < 0) {
            g_open.erase(it);
            return -1;
        }
        a = BoxAnswer(d.request.kind, chosen);
    } else if (d.window) {
        const int done = DialogWindow_Poll(d.window, &a);
        if (done == 0) return 0;
        DialogWindow_Close(d.window);
        d.window = nullptr;
        if (done < 0) {
            g_open.erase(it);
            return -1;
        }
    } else if (d.prompt) {
        const int done = d.prompt->done.load();
        if (done == 0) return 0;
        if (done < 0) {
            g_open.erase(it);
            return -1;
        }
        a = d.prompt->answer;
    } else {
        if (!CheckExited(d.child, false)) return 0;
        if (d.child.status < 0) {
            g_open.erase(it);
            return -1;
        }
        if (d.request.kind == HOSTDLG_LOGIN && d.stage == 0 && d.child.status == 0) {
            // The user name is in; the password entry follows.
            d.user = StripNewline(d.child.output);
            d.stage = 1;
            d.child = ChildDialog();
            const std::string program = HostDialog_FindProgram();
            if (program.empty() || !Spawn(program, ProgramArguments(d.request, 1), &d.child)) {
                g_open.erase(it);
                return -1;
            }
            return 0;
        }
        a = ProgramAnswer(d.request.kind, d.child);
        if (d.request.kind == HOSTDLG_LOGIN && a.ok) a.user = d.user;
    }
    if (answer) *answer = a;
    g_open.erase(it);
    return 1;
}

void HostDialog_Close(int handle)
{
    auto it = g_open.find(handle);
    if (it == g_open.end()) return;
    // A message box on its helper thread cannot be taken down; it is left to the user.
    Kill(it->second.child);
    if (it->second.prompt) it->second.prompt->cancel.store(true);
    DialogWindow_Close(it->second.window);
    g_open.erase(it);
}

void HostDialog_CloseAll()
{
    while (!g_open.empty()) HostDialog_Close(g_open.begin()->first);
}

bool HostDialog_Modal(const HostDialogRequest& request, HostDialogAnswer* answer)
{
    HostDialogAnswer a;
    if (g_backend == HOSTDLG_SCRIPTED) {
        g_shown.push_back(request);
        HostDialogScriptStep step;
        if (!TakeScriptStep(&step)) return false;
        a = ScriptAnswer(step);
    } else {
        // The asynchronous form, waited for.
        const int handle = HostDialog_Open(request);
        if (handle <= 0) return false;
        int r;
        while ((r = HostDialog_Poll(handle, &a)) == 0) {
            auto it = g_open.find(handle);
            const bool window = it != g_open.end() && it->second.window;
            ChildDialog* c = it != g_open.end() && !it->second.box && !it->second.prompt && !window
                                 ? &it->second.child : nullptr;
            if (window) {
                // No frame loop pumps the window's events while the caller waits.
                DialogWindow_PumpModal();
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            } else if (c && c->out >= 0) {
                pollfd p{c->out, POLLIN, 0};
                poll(&p, 1, 100);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        DialogWindow_EndModal();
        if (r < 0) return false;
    }
    if (answer) *answer = a;
    return true;
}

namespace {

// One run of the file dialog: true with the path the player chose.
bool PickFile(const HostFileDialogRequest& request, const std::string& proposed, std::string* path)
{
    if (g_backend == HOSTDLG_SCRIPTED) {
        HostDialogRequest shown;
        shown.kind = HOSTDLG_INPUT;
        shown.title = request.title;
        shown.text = request.save ? "save" : "open";
        shown.defaultText = proposed;
        g_shown.push_back(shown);
        HostDialogScriptStep step;
        if (!TakeScriptStep(&step) || !step.ok) return false;
        *path = step.text;
        return !path->empty();
    }
    const std::string program = HostDialog_FindProgram();
    if (program.empty()) return false;
    std::vector<std::string> args{"--file-selection"};
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    if (request.save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    std::string start = request.startDirectory;
    if (!start.empty() && start.back() != '/') start += '/';
    if (!start.empty() || !proposed.empty()) args.push_back("--filename=" + start + proposed);
    for (const HostFileFilter& f : request.filters) {
        std::string masks;
        for (const std::string& m : f.masks) masks += (masks.empty() ? "" : " ") + m;
        if (masks.empty()) continue;
        args.push_back("--file-filter=" + (f.description.empty() ? masks : f.description) + " | " + masks);
    }
    ChildDialog c;
    if (!Spawn(program, args, &c)) return false;
    while (!CheckExited(c, false)) {
        pollfd p{c.out, POLLIN, 0};
        if (c.out >= 0) poll(&p, 1, 100);
        else CheckExited(c, true);
    }
    if (c.status != 0) return false;
    *path = StripNewline(c.output);
    return !path->empty();
}

bool HasExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)).find('.') != std::string::npos;
}

}  // namespace

bool HostDialog_File(const HostFileDialogRequest& request, std::string* chosen)
{
    const bool extend = request.save && !request.defaultExtension.empty();
    // The dialog proposes the name with its extension, so its own overwrite question sees it.
    std::string proposed = request.proposedName;
    if (extend && !proposed.empty() && !HasExtension(proposed)) proposed += "." + request.defaultExtension;
    for (;;) {
        std::string path;
        if (!PickFile(request, proposed, &path)) return false;
        if (extend && !HasExtension(path)) {
            path += "." + request.defaultExtension;
            // The dialog confirmed the name it showed; the extended name is asked about here.
            struct stat st {};
            if (stat(path.c_str(), &st) == 0) {
                HostDialogRequest ask;
                ask.kind = HOSTDLG_QUESTION;
                ask.title = request.title;
                const size_t slash = path.find_last_of('/');
                ask.text = "A file named \"" + (slash == std::string::npos ? path : path.substr(slash + 1)) +
                           "\" already exists. Do you want to replace it?";
                HostDialogAnswer answer;
                if (!HostDialog_Modal(ask, &answer)) return false;  // not asked: nothing is chosen
                if (!answer.ok) {
                    proposed = path.substr(path.find_last_of('/') + 1);
                    continue;  // the player picks again
                }
            }
        }
        if (chosen) *chosen = path;
        return true;
    }
}
