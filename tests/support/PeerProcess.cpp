// Peer programs beside a test.
#include "tests/support/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

PeerProcess::~PeerProcess() { Stop(SIGKILL); }

bool PeerProcess::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env)
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the program and of other children; the copy dup2
    // makes as descriptor 1 does not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStore is complete, because growing the vector could move
    // the strings.
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is built before the fork: the child only calls async-signal-safe functions.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Names are compared up to and including '=', so an extra "PATH=x" replaces PATH but
        // leaves PATHEXT alone.
        for (const std::string& extra : env)
            if (entry.compare(0, entry.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
        if (!replaced) envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        // A test that dies (a crash, a sanitizer's halt) takes its peer along: a peer left
        // running would hold the test runner's output pipe open and stall the whole run.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that.
        if (getppid() != parent) _exit(127);
        dup2(pipeFds[1], 1);
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write end, or read would never report the end of the output when
    // the child exits.
    close(pipeFds[1]);
    m_pid = pid;
    m_out = pipeFds[0];
    return true;
}

bool PeerProcess::WaitLine(const std::string& prefix, std::string& rest, int timeoutMs)
{
    // One deadline covers the whole call, so skipped lines do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl;
        // Lines already buffered are examined before the time or the pipe, and those that do not
        // match are consumed for good. An unfinished line stays in m_pending until its newline
        // arrives.
        while ((nl = m_pending.find('\n')) != std::string::npos) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            if (line.compare(0, prefix.size(), prefix) == 0) {
                rest = line.substr(prefix.size());
                return true;
            }
        }
        if (m_out < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_out, POLLIN, 0};
        int r = poll(&p, 1, (int)left.count());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buffer[4096];
        ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n <= 0) return false;
        m_pending.append(buffer, (size_t)n);
    }
}

// The wait has no time limit: a program that ignores the signal holds the caller until it exits.
// Resetting both members makes a second call, such as the destructor's, do nothing.
void PeerProcess::Stop(int signal)
{
    if (m_pid > 0) {
        kill(m_pid, signal);
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

// Without that file the bare name is returned, and execvpe looks it up in PATH.
std::string PeerPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string SourcePath(const std::string& relative)
{
    const char* src = std::getenv("ZK_SOURCE_DIR");
    return src ? std::string(src) + "/" + relative : relative;
}

WebSocketPeer::WebSocketPeer(const std::vector<std::string>& extraArgs)
{
    std::vector<std::string> args = {SourcePath("tests/support/ws_peer.py")};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!m_process.Start(PeerPython(), args)) return;
    std::string port;
    // The script announces its port on standard output once it has one; without that line within
    // 20 seconds m_port stays 0.
    if (m_process.WaitLine("PORT ", port, 20000)) m_port = std::atoi(port.c_str());
}

std::string WebSocketPeer::Url(const std::string& path) const
{
    return "ws://127.0.0.1:" + std::to_string(m_port) + path;
}

// The port number is kept, so Url still names the address where the peer was.
void WebSocketPeer::Kill() { m_process.Stop(SIGKILL); }
