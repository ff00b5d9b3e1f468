// Child processes for tests: fork, exec, capture the output through pipes, time limit.
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {
// Runs the child; the signals (SIGTERM unless given) go to it, spacedMs apart, after
// terminateAfterMs (> 0) or once done (when given) says so of its standard output so far.
ChildResult Run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                int timeoutMs, int terminateAfterMs, const std::function<bool(const std::string&)>& done,
                const std::vector<int>& signals = {SIGTERM}, int spacedMs = 0)
{
    ChildResult result;
    timeoutMs *= kCheckerTimeScale;
    // Everything the child needs is built before fork: after it, a process with other threads
    // may only call async-signal-safe functions (no allocation, no putenv).
    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const size_t nameLength = eq ? static_cast<size_t>(eq - *e) : std::strlen(*e);
        bool replaced = false;
        for (const std::string& x : env)
            if (x.size() > nameLength && x[nameLength] == '=' && x.compare(0, nameLength, *e, nameLength) == 0) replaced = true;
        if (!replaced) envText.emplace_back(*e);
    }
    for (const std::string& x : env) envText.push_back(x);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Close-on-exec: a child started by another thread meanwhile inherits none of these ends
    // (it would keep the pipe open and this read would not see the end of the output).
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies; the originals close at exec.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        return result;
    }
    close(outPipe[1]);
    close(errPipe[1]);
    const auto start = std::chrono::steady_clock::now();
    bool terminated = false;
    size_t sent = 0;
    int firstSignalAt = -1;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        int elapsed = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (!terminated && ((terminateAfterMs > 0 && elapsed >= terminateAfterMs) ||
                            (done && done(result.out)))) {
            terminated = true;
            firstSignalAt = elapsed;
        }
        while (terminated && sent < signals.size() && elapsed >= firstSignalAt + spacedMs * static_cast<int>(sent)) {
            kill(pid, signals[sent]);
            ++sent;
        }
        if (elapsed >= timeoutMs) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // A signal still to send is sent when it is due, not after a full wait for output.
        int wait = 50;
        if (terminated && sent < signals.size())
            wait = std::max(0, std::min(wait, firstSignalAt + spacedMs * static_cast<int>(sent) - elapsed));
        int r = poll(fds, 2, wait);
        if (r <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (firstSignalAt >= 0)
        result.msAfterSignal = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - start).count()) - firstSignalAt;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     int timeoutMs, int terminateAfterMs)
{
    return Run(program, args, env, timeoutMs, terminateAfterMs, nullptr);
}

ChildResult RunChildUntilOutput(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& text, int timeoutMs)
{
    return Run(program, args, env, timeoutMs, 0, [&text](const std::string& out) { return out.find(text) != std::string::npos; });
}

ChildResult RunChildUntil(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::function<bool(const std::string&)>& done,
                          int timeoutMs)
{
    return Run(program, args, env, timeoutMs, 0, done);
}

ChildResult RunChildSignalled(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& text,
                              const std::vector<int>& signals, int spacedMs, int timeoutMs)
{
    return Run(program, args, env, timeoutMs, 0,
               [&text](const std::string& out) { return out.find(text) != std::string::npos; }, signals, spacedMs);
}

std::string RunnerPath()
{
    const char* p = std::getenv("ZK_RUNNER");
    return p ? p : "";
}

std::string MakeTempDir(const char* prefix)
{
    std::string templ = std::string("/tmp/") + prefix + "XXXXXX";
    char* made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string();
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector may have no storage: write nothing then (fwrite needs a real pointer).
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return (std::fclose(f) == 0) && ok;
}

bool RemoveTree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

void RunnerTestBase::SetUp()
{
    runner = RunnerPath();
    if (runner.empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    dir = MakeTempDir(m_prefix);
    ASSERT_FALSE(dir.empty());
}

void RunnerTestBase::TearDown()
{
    if (!dir.empty()) RemoveTree(dir);
}

std::string LeakCheckOff()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
}
