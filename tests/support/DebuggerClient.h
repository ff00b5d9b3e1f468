// A scripted remote-debugger tool for tests: reads the session file a test runner writes,
// connects on 127.0.0.1, answers the greeting with the session secret, sends command packets
// and reads replies; plus a builder for ".zkdebug" debug-information files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbg {

constexpr uint32_t kMagic = 0xBE11C0DEu;
constexpr uint32_t kToolWord = 0xCAFEBABEu;

// "<port> <secret hex>" from the session file; false when it is not there (yet) or damaged.
bool ReadSession(const std::string& path, int* port, uint64_t* secret);

// Little-endian payload builder.
class Bytes {
public:
    Bytes& U32(uint32_t v) { return Put(&v, 4); }
    Bytes& S32(int32_t v) { return Put(&v, 4); }
    Bytes& U64(uint64_t v) { return Put(&v, 8); }
    Bytes& F64(double v) { return Put(&v, 8); }
    // A counted string as the tool sends it: u32 (length + 1), the bytes and a zero.
    Bytes& Counted(const std::string& s);
    Bytes& Raw(const std::vector<uint8_t>& b);
    Bytes& Put(const void* p, size_t n);
    std::vector<uint8_t> data;
};

// Reader over a reply; every read past the end sets failed and returns 0.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& b, size_t at = 0) : m_b(b), m_pos(at) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t S32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    float F32();
    double F64();
    // A reply string: u32 (length + 1), the text and its zero.
    std::string Str();
    void Skip(size_t n) { m_pos += n; }
    size_t Pos() const { return m_pos; }
    size_t Left() const { return m_pos < m_b.size() ? m_b.size() - m_pos : 0; }
    bool failed = false;

private:
    bool Need(size_t n);
    const std::vector<uint8_t>& m_b;
    size_t m_pos;
};

// A value record as the runner writes it.
struct Value {
    uint32_t kind = 0;
    double real = 0;
    std::string text;
    uint64_t address = 0;
    int32_t objectKind = 0;
    int32_t i32 = 0;
};
Value ReadValue(Reader& r);

class Client {
public:
    ~Client();
    bool Connect(int port);
    // Reads the 18-byte greeting; then Login sends the 16-byte answer and reads the 12-byte
    // acceptance (false when the runner closed the connection instead).
    bool ReadGreeting(std::string* text);
    bool Login(uint64_t secret, uint32_t toolWord = kToolWord);
    bool SendRaw(const std::vector<uint8_t>& bytes);
    bool Send(uint32_t command, const std::vector<uint8_t>& payload = {});
    // The next reply packet whole (header included).
    bool Reply(std::vector<uint8_t>* out, int timeoutMs = 20000, uint32_t maxLength = 64u << 20);
    // The reply to command 21, which carries no command word.
    bool ReadExact(uint8_t* out, size_t n, int timeoutMs);
    // True once the runner has closed the connection (within timeoutMs).
    bool WaitClosed(int timeoutMs = 20000);
    void Close();

private:
    int m_fd = -1;
};

// A ".zkdebug" file: per code index a line table and its source text, and the instance
// creation-code names.
struct DebugCode {
    int codeIndex;
    std::vector<std::pair<uint32_t, uint32_t>> lines;  // {code offset, source position}
    std::string source;
};
std::vector<uint8_t> BuildDebugInfo(const std::vector<DebugCode>& codes, const std::vector<std::string>& instanceNames = {});

}  // namespace dbg
