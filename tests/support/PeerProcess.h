// A peer program that runs beside a test (a WebSocket or HTTP server on 127.0.0.1): started
// with its arguments, its standard output read line by line, stopped or killed on request and
// always at the end.
#pragma once

#include <string>
#include <vector>

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts program with args; false when it cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
    // The next line of standard output that begins with prefix (other lines are skipped),
    // without the prefix; false when none came within timeoutMs or the output ended.
    bool WaitLine(const std::string& prefix, std::string& rest, int timeoutMs = 10000);
    // Sends a signal (SIGTERM, SIGKILL, ...) and waits for the process to end.
    void Stop(int signal);
    bool Running() const { return m_pid > 0; }
    int Pid() const { return m_pid; }

private:
    int m_pid = -1;         // the child, -1 when none
    int m_out = -1;         // read end of its standard output
    std::string m_pending;  // bytes read past the last line handed out
};

// The system Python (Debian's packages are installed for it).
std::string PeerPython();
// The path of a file in the source tree (ZK_SOURCE_DIR, else relative to the build folder).
std::string SourcePath(const std::string& relative);

// The WebSocket test server (tests/support/ws_peer.py) on 127.0.0.1 and an OS-chosen port.
// extraArgs: "--cert FILE --key FILE" for TLS. Port() is 0 when it did not start.
class WebSocketPeer {
public:
    explicit WebSocketPeer(const std::vector<std::string>& extraArgs = {});
    int Port() const { return m_port; }
    std::string Url(const std::string& path = "/") const;  // "ws://127.0.0.1:<port><path>"
    void Kill();                                          // SIGKILL, as a crash would
    PeerProcess& Process() { return m_process; }

private:
    PeerProcess m_process;
    int m_port = 0;
};
