// Runs a program as a child process with arguments and extra environment, capturing its
// standard output and standard error, with a time limit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// kCheckerTimeScale: the time limits below (timeoutMs) are multiplied by it, and a test's own
// wall-clock waits use it the same way.
#include "Platform/CheckerTimeScale.h"

struct ChildResult {
    int exitCode = -1;     // exit status, or -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, 0 when none
    bool timedOut = false; // killed at the time limit
    std::string out;       // standard output
    std::string err;       // standard error
    int msAfterSignal = -1; // milliseconds from the first signal sent to the end of the child
};

// Runs program with args (not including the program itself). env entries are "NAME=value" added
// to the current environment. While running, afterStartMs > 0 sends SIGTERM to the child after
// that many milliseconds (a quit request). The child is killed after timeoutMs (times
// kCheckerTimeScale).
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, int timeoutMs = 30000, int terminateAfterMs = 0);

// The environment entry that turns the address sanitizer's leak check off for one child: a
// program that ends at once on an uncaught error leaves what it held to the process's end.
std::string LeakCheckOff();

// Runs program as RunChild does and sends it SIGTERM (a quit request) once its standard output
// contains text: a test waits for a sign that the program reached a state, not for a fixed time.
ChildResult RunChildUntilOutput(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& text, int timeoutMs = 60000);
// The same with any test of the standard output so far (called as output arrives).
ChildResult RunChildUntil(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::function<bool(const std::string&)>& done,
                          int timeoutMs = 60000);

// Runs program as RunChild does and, once its standard output contains text, sends it the
// signals in order, spacedMs apart; msAfterSignal then tells how long the child lived on.
ChildResult RunChildSignalled(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& text,
                              const std::vector<int>& signals, int spacedMs = 100, int timeoutMs = 60000);

// The runner built with the tests (ZK_RUNNER), or "" when the variable is not set.
std::string RunnerPath();
// A fresh temporary directory for a test (removed by the caller or left in /tmp).
std::string MakeTempDir(const char* prefix);
// Writes bytes to a file; false on an I/O error.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Removes a folder and everything below it (no shell); false on an error (a missing folder is fine).
bool RemoveTree(const std::string& path);

// A test that starts the runner: skipped when the runner is not known, with a fresh temporary
// folder in dir that is removed afterwards.
class RunnerTestBase : public ::testing::Test {
protected:
    explicit RunnerTestBase(const char* prefix) : m_prefix(prefix) {}
    void SetUp() override;
    void TearDown() override;

    std::string dir;     // the test's temporary folder
    std::string runner;  // the runner executable

private:
    const char* m_prefix;
};
