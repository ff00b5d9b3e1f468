// The scripted remote-debugger tool of the tests and the debug-information file builder.
#include "tests/support/DebuggerClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dbg {

// Plays the tool's end of a debugging session and builds debug-information files. The session
// calls have a fixed order: ReadSession yields the port and secret, Connect opens the socket,
// ReadGreeting takes the greeting off the stream, Login answers it, and then Send and Reply
// exchange packets. Reply hands back the packet with its header, which a Reader must pass before
// the payload. BuildDebugInfo works out the section sizes first, because it writes absolute
// offsets ahead of the data they point to.
bool ReadSession(const std::string& path, int* port, uint64_t* secret)
{
    std::ifstream in(path);
    if (!in) return false;
    std::string hex;
    if (!(in >> *port >> hex) || hex.size() != 16) return false;
    *secret = std::stoull(hex, nullptr, 16);
    return *port > 0;
}

// Copies the value's memory as it stands, so the numbers come out little-endian only on a
// little-endian host.
Bytes& Bytes::Put(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
}

// The count includes the closing zero: "abc" gives 4 and four bytes, and an empty string gives 1
// and a single zero.
Bytes& Bytes::Counted(const std::string& s)
{
    U32(static_cast<uint32_t>(s.size() + 1));
    return Put(s.c_str(), s.size() + 1);
}

Bytes& Bytes::Raw(const std::vector<uint8_t>& b) { return Put(b.data(), b.size()); }

// A failed read moves the position to the end, so later reads fail too and a caller can check
// failed once after parsing.
bool Reader::Need(size_t n)
{
    if (m_pos + n > m_b.size()) {
        failed = true;
        m_pos = m_b.size();
        return false;
    }
    return true;
}

// Fields can lie at unaligned positions, hence memcpy instead of a pointer cast.
#define READ_AS(T)                                  \
    T v{};                                          \
    if (!Need(sizeof v)) return v;                  \
    std::memcpy(&v, m_b.data() + m_pos, sizeof v);  \
    m_pos += sizeof v;                              \
    return v;
uint8_t Reader::U8() { READ_AS(uint8_t) }
uint16_t Reader::U16() { READ_AS(uint16_t) }
uint32_t Reader::U32() { READ_AS(uint32_t) }
uint64_t Reader::U64() { READ_AS(uint64_t) }
float Reader::F32() { READ_AS(float) }
double Reader::F64() { READ_AS(double) }
#undef READ_AS

std::string Reader::Str()
{
    const uint32_t n = U32();
    // Even an empty string has a count of 1, so 0 marks a damaged record.
    if (n == 0 || !Need(n)) {
        failed = true;
        return std::string();
    }
    std::string s(reinterpret_cast<const char*>(m_b.data() + m_pos), n - 1);
    // A missing terminator sets failed, but the text is still returned and the position still
    // moves past it.
    if (m_b[m_pos + n - 1] != 0) failed = true;
    m_pos += n;
    return s;
}

Value ReadValue(Reader& r)
{
    Value v;
    v.kind = r.U32();
    // The top four bits do not affect the layout: 0x10000001 is read as a string, like 1, while
    // v.kind keeps the full word.
    switch (v.kind & 0x0FFFFFFFu) {
    case 0: case 13: v.real = r.F64(); break;
    case 1: v.text = r.Str(); break;
    case 2: case 3: case 10: case 15: v.address = r.U64(); break;
    case 6:
        v.address = r.U64();
        v.objectKind = r.S32();
        break;
    case 7: v.i32 = r.S32(); break;
    // For other kinds nothing is read after the kind word.
    default: break;
    }
    return v;
}

Client::~Client() { Close(); }

void Client::Close()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool Client::Connect(int port)
{
    Close();
    // Close-on-exec keeps a child process from inheriting the socket and holding the connection
    // open.
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // Small command packets go out at once instead of waiting to be merged.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// One deadline covers all n bytes, however many pieces they arrive in. After a timeout the bytes
// already received are gone from the stream, so a retry would start mid-message.
bool Client::ReadExact(uint8_t* out, size_t n, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < n) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, left) <= 0) continue;
        const ssize_t r = recv(m_fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool Client::ReadGreeting(std::string* text)
{
    uint8_t g[18];
    if (!ReadExact(g, sizeof g, 20000)) return false;
    if (text) *text = std::string(reinterpret_cast<char*>(g), 18);
    return true;
}

bool Client::Login(uint64_t secret, uint32_t toolWord)
{
    Bytes b;
    // The secret travels low half first with 16 between the halves: 0x1122334455667788 goes as
    // 0x55667788, 16, 0x11223344.
    b.U32(toolWord).U32(static_cast<uint32_t>(secret)).U32(16).U32(static_cast<uint32_t>(secret >> 32));
    if (!SendRaw(b.data)) return false;
    uint8_t reply[12];
    if (!ReadExact(reply, sizeof reply, 20000)) return false;
    uint32_t words[3];
    std::memcpy(words, reply, 12);
    return words[2] == 12;
}

bool Client::SendRaw(const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Client::Send(uint32_t command, const std::vector<uint8_t>& payload)
{
    Bytes b;
    // The length word counts the four header words as well, so a 20-byte payload gives 36.
    b.U32(kMagic).U32(44).U32(static_cast<uint32_t>(16 + payload.size())).U32(command).Raw(payload);
    return SendRaw(b.data);
}

bool Client::Reply(std::vector<uint8_t>* out, int timeoutMs, uint32_t maxLength)
{
    uint8_t head[8];
    if (!ReadExact(head, 8, timeoutMs)) return false;
    uint32_t magic, length;
    std::memcpy(&magic, head, 4);
    std::memcpy(&length, head + 4, 4);
    // The length includes these 8 header bytes; a smaller value would wrap in length - 8 below,
    // and the upper limit is checked before memory is allocated.
    if (magic != kMagic || length < 8 || length > maxLength) return false;
    out->assign(head, head + 8);
    out->resize(length);
    return ReadExact(out->data() + 8, length - 8, timeoutMs);
}

bool Client::WaitClosed(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        uint8_t b[256];
        const ssize_t r = recv(m_fd, b, sizeof b, 0);
        // Pending data is read and dropped until end of stream; a receive error also counts as
        // closed.
        if (r <= 0) return true;
    }
}

std::vector<uint8_t> BuildDebugInfo(const std::vector<DebugCode>& codes, const std::vector<std::string>& instanceNames)
{
    int maxIndex = -1;
    for (const DebugCode& c : codes) maxIndex = std::max(maxIndex, c.codeIndex);
    // The remap table covers every index up to the highest: codes 0 and 3 give four slots, the
    // middle two 0xFFFFFFFF. With no codes it is empty.
    const uint32_t t = static_cast<uint32_t>(maxIndex + 1);
    const uint32_t n = static_cast<uint32_t>(codes.size());
    // Layout: FORM header, DBGI {t, remap[t], n, offsets[n], entries}, SCPT {k, texts},
    // INST {count, offsets[count], name offsets, names}.
    size_t dbgiBody = 4 + 4 * t + 4 + 4 * n;
    for (const DebugCode& c : codes) dbgiBody += 4 + 8 * c.lines.size() + 4;
    const size_t dbgiAt = 8;
    const size_t scptAt = dbgiAt + 8 + dbgiBody;
    size_t scptBody = 4;
    for (const DebugCode& c : codes) scptBody += c.source.size() + 1;
    const size_t instAt = scptAt + 8 + scptBody;
    size_t instBody = 4 + 8 * instanceNames.size();
    for (const std::string& s : instanceNames) instBody += s.size() + 1;

    Bytes f;
    f.Put("FORM", 4).U32(0);
    f.Put("DBGI", 4).U32(static_cast<uint32_t>(dbgiBody)).U32(t);
    for (uint32_t i = 0; i < t; ++i) {
        uint32_t entry = 0xFFFFFFFFu;
        // The search runs to the end, so the last of several codes with the same index wins.
        for (uint32_t k = 0; k < n; ++k)
            if (codes[k].codeIndex == static_cast<int>(i)) entry = k;
        f.U32(entry);
    }
    f.U32(n);
    // Offsets count from the file's start. One code with index 0 and one line has its entry at 8 +
    // 8 + 4 + 4 + 4 + 4 = 32.
    size_t entryAt = dbgiAt + 8 + 4 + 4 * t + 4 + 4 * n;
    for (const DebugCode& c : codes) {
        f.U32(static_cast<uint32_t>(entryAt));
        entryAt += 4 + 8 * c.lines.size() + 4;
    }
    size_t textAt = scptAt + 8 + 4;
    for (const DebugCode& c : codes) {
        f.U32(static_cast<uint32_t>(c.lines.size()));
        for (const auto& [code, position] : c.lines) f.U32(code).U32(position);
        f.U32(static_cast<uint32_t>(textAt));
        textAt += c.source.size() + 1;
    }
    f.Put("SCPT", 4).U32(static_cast<uint32_t>(scptBody)).U32(n);
    for (const DebugCode& c : codes) f.Put(c.source.c_str(), c.source.size() + 1);
    f.Put("INST", 4).U32(static_cast<uint32_t>(instBody)).U32(static_cast<uint32_t>(instanceNames.size()));
    // Names are reached in two steps: each first-level offset points to a 4-byte slot, which holds
    // the offset of the text.
    const size_t firstLevel = instAt + 8 + 4 + 4 * instanceNames.size();
    for (size_t i = 0; i < instanceNames.size(); ++i) f.U32(static_cast<uint32_t>(firstLevel + 4 * i));
    size_t nameAt = firstLevel + 4 * instanceNames.size();
    for (const std::string& s : instanceNames) {
        f.U32(static_cast<uint32_t>(nameAt));
        nameAt += s.size() + 1;
    }
    for (const std::string& s : instanceNames) f.Put(s.c_str(), s.size() + 1);
    // The FORM size leaves out its own tag and size word, and replaces the zero written at the
    // start.
    const uint32_t size = static_cast<uint32_t>(f.data.size() - 8);
    std::memcpy(f.data.data() + 4, &size, 4);
    return f.data;
}

}  // namespace dbg
