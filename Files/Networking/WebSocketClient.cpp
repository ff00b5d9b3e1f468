// The WebSocket URL parser and the client of WebSocket sockets over Host/WebSocket: it turns
// the host client's states and diagnostics into the socket layer's answers and console lines.
#include "Files/Networking/WebSocketClient.h"

#include <cstring>
#include <deque>

#include "Files/Networking/Network_Process.h"
#include "Files/Networking/Network_Table.h"
#include "Host/WebSocket/Host_WebSocket.h"
#include "Platform/Console.h"

bool ParseWebSocketURL(const char* text, bool secureByDefault, WebSocketURL* out)
{
    if (!text) return false;
    const std::string s = text;
    WebSocketURL url;
    url.secure = secureByDefault;
    size_t at = 0;
    const size_t scheme = s.find("://");
    if (s.size() >= 3 && scheme != std::string::npos) {
        const std::string name = s.substr(0, scheme);
        if (name == "ws") url.secure = false;
        else if (name == "wss") url.secure = true;
        else return false;
        at = scheme + 1;
        while (at < s.size() && s[at] == '/') ++at;
    }
    size_t hostEnd = at;
    while (hostEnd < s.size() && s[hostEnd] != ':' && s[hostEnd] != '/') ++hostEnd;
    if (hostEnd == at) return false;
    url.host = s.substr(at, hostEnd - at);
    at = hostEnd;
    if (at < s.size() && s[at] == ':') {
        ++at;
        uint32_t port = 0;
        size_t digits = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            port = port * 10 + (uint32_t)(s[at] - '0');
            if (port > 65535) return false;
            ++at;
            ++digits;
        }
        if (digits == 0) return false;
        url.port = (uint16_t)port;
    } else {
        url.port = url.secure ? 443 : 80;
    }
    if (at == s.size()) url.path = "/";
    else if (s[at] == '/') url.path = s.substr(at);
    else return false;
    *out = url;
    return true;
}

namespace {

class HostWebSocketClient final : public WebSocketClient {
public:
    HostWebSocketClient(int id, const WebSocketURL& url, const char* subProtocol) : m_id(id), m_url(url)
    {
        HostWebSocketConfig config;
        config.secure = url.secure;
        config.host = url.host;
        config.port = url.port;
        config.path = url.path;
        config.protocols = subProtocol ? subProtocol : "";
        config.userAgent = "Kestrune";
        config.maxMessage = NETWORK_MAX_MESSAGE;
        config.maxWaitingMessages = NETWORK_MAX_WAITING_MESSAGES;
        config.maxWaitingBytes = NETWORK_MAX_WAITING_BYTES;
        m_socket = std::make_unique<HostWebSocket>(config);
    }

    int PollConnect() override
    {
        switch (Report()) {
        case HostWebSocket_Open:
        case HostWebSocket_Closed: return 1;
        case HostWebSocket_Failed: return 2;
        default: return 0;
        }
    }

    int WaitConnect(int timeoutMs) override
    {
        m_socket->WaitWhileConnecting(timeoutMs);
        return PollConnect();
    }

    bool Send(const uint8_t* bytes, int length, bool text) override
    {
        const HostWebSocketState state = Report();
        if (state == HostWebSocket_Closed) {
            DebugConsole_Printf("Attempted to send packet on closed WebSocket\n");
            return false;
        }
        if (length < 0 || state != HostWebSocket_Open) return false;
        // One message is written at a time: while one is still going out, the others wait here
        // in order and each later poll starts the next.
        if (!m_queue.empty() || Sending()) {
            m_queue.push_back(Outgoing{std::vector<uint8_t>(bytes, bytes + length), text});
            return true;
        }
        if (!m_socket->Send(bytes, (size_t)length, text)) return false;
        ++m_handed;
        return true;
    }

    void StartQueuedSend() override
    {
        if (m_queue.empty() || Sending() || m_socket->State() != HostWebSocket_Open) return;
        Outgoing& front = m_queue.front();
        if (m_socket->Send(front.bytes.data(), front.bytes.size(), front.text)) ++m_handed;
        m_queue.pop_front();
    }

    bool Receive(const uint8_t** bytes, int* length, bool* text) override
    {
        Report();
        StartQueuedSend();
        bool isText = false;
        if (!m_socket->Receive(m_current, isText)) return false;
        *bytes = m_current.data();
        *length = (int)m_current.size();
        *text = isText;
        return true;
    }

    bool IsClosed() override { return m_socket->State() == HostWebSocket_Closed; }

    size_t QueuedSends() const override { return m_queue.size(); }

    void Waiting(size_t* messages, size_t* bytes) override { m_socket->Waiting(*messages, *bytes); }

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        bool text;
    };

    // A message handed to the connection is not yet written whole.
    bool Sending() const { return m_handed > m_socket->MessagesWritten(); }

    // Prints what happened since the last call, once each; returns the state.
    HostWebSocketState Report()
    {
        const HostWebSocketState state = m_socket->State();
        if ((state == HostWebSocket_Open || state == HostWebSocket_Closed) && !m_reportedOpen) {
            m_reportedOpen = true;
            DebugConsole_Printf("Socket(%d): WebSocket connection established\n", m_id);
        }
        if (state == HostWebSocket_Failed && !m_reportedFailed) {
            const int status = m_socket->ResponseStatus();
            if (status != 0 && status != 101) {
                DebugConsole_Printf("Socket(%d): Bad HTTP response code from server (%u)\n", m_id, (unsigned)status);
                const std::string body = m_socket->ResponseBody();
                size_t start = 0;
                while (start < body.size()) {
                    size_t end = body.find('\n', start);
                    if (end == std::string::npos) end = body.size();
                    std::string line = body.substr(start, end - start);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    DebugConsole_Printf("Socket(%d): %s\n", m_id, line.c_str());
                    start = end + 1;
                }
            }
        }
        // The connection's own diagnostics stay inside it: the console gets the socket layer's lines.
        std::string line;
        while (m_socket->TakeLogLine(line)) {
        }
        if (state == HostWebSocket_Failed && !m_reportedFailed) {
            m_reportedFailed = true;
            // A server that answered has had its status and body printed instead.
            if (m_socket->ResponseStatus() == 0) DebugConsole_Printf("Socket(%d): WebSocket connection failed\n", m_id);
        }
        if (state == HostWebSocket_Closed && !m_reportedClosed) {
            m_reportedClosed = true;
            DebugConsole_Printf("Socket(%d) - Lost connection to %s\n", m_id, m_url.host.c_str());
        }
        return state;
    }

    int m_id;                                // the socket id, for console lines
    WebSocketURL m_url;                      // where it connects
    std::unique_ptr<HostWebSocket> m_socket; // the connection (its I/O thread ends with it)
    std::vector<uint8_t> m_current;          // the message handed out last
    std::deque<Outgoing> m_queue;            // messages waiting for the one being written
    uint64_t m_handed = 0;                   // messages handed to the connection
    bool m_reportedOpen = false;
    bool m_reportedFailed = false;
    bool m_reportedClosed = false;
};

}  // namespace

std::unique_ptr<WebSocketClient> WebSocketClient_Create(int id, const WebSocketURL& url, const char* subProtocol)
{
    return std::make_unique<HostWebSocketClient>(id, url, subProtocol);
}
