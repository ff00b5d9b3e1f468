// Packet framing: the sender, the reader that cuts received bytes into packets (and passes
// the remote debugger's packets through whole), the client side of the handshake and the hex
// dump of -networkdebug.
#include "Files/Networking/Network_Packet.h"

#include <cctype>
#include <cstring>
#include <string>

#include "Files/Networking/Network_Process.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkSocket.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

// Four words in a row, the third holding the message's own size. The accepting side waits for
// exactly PACKET_ANSWER_SIZE bytes in UnpackKSS, so layout and constant must change together.
void Packet_BuildAnswer(uint8_t out[PACKET_ANSWER_SIZE])
{
    Packet_WriteU32(out, PACKET_ANSWER_WORD1);
    Packet_WriteU32(out + 4, PACKET_ANSWER_WORD2);
    Packet_WriteU32(out + 8, PACKET_ANSWER_SIZE);
    Packet_WriteU32(out + 12, 0);
}

// Handshake step 3 in ProcessKSSHandshakeData2 compares all three of these words, so a change here
// needs the same change there.
void Packet_BuildAcceptance(uint8_t out[PACKET_ACCEPT_SIZE])
{
    Packet_WriteU32(out, PACKET_ACCEPT_WORD1);
    Packet_WriteU32(out + 4, PACKET_ACCEPT_WORD2);
    Packet_WriteU32(out + 8, PACKET_ACCEPT_SIZE);
}

// Prints 16 bytes a row: 20 bytes give a full row at offset 00000000 and a row of 4 at 00000010.
// Only letters and digits show in the text column, other bytes appear as dots. The whole dump is
// built first and printed with one call.
void DumpHex(const char* prefix, const uint8_t* bytes, int length)
{
    std::string text = prefix ? prefix : "";
    char cell[16];
    for (int row = 0; row < length; row += 16) {
        const int end = row + 16 < length ? row + 16 : length;
        std::snprintf(cell, sizeof cell, "%08x :: ", row);
        text += cell;
        for (int k = row; k < end; ++k) {
            std::snprintf(cell, sizeof cell, " %02x", bytes[k]);
            text += cell;
        }
        text += "\t";
        for (int k = row; k < end; ++k) {
            text += ' ';
            text += std::isalnum(bytes[k]) ? (char)bytes[k] : '.';
        }
        text += "\n";
    }
    DebugConsole_Printf("%s", text.c_str());
}

int zkSocket::SendPacket(const uint8_t* bytes, int length)
{
    if (length < 0) return -1;
    if (Network_DebugDumps()) DumpHex("WRI : ", bytes, length);
    const size_t total = (size_t)length + PACKET_HEADER_SIZE;
    // The buffer only grows and is reused by later sends, so it can be longer than this packet;
    // that is why total, not its size, goes to Send. Header and payload leave in one call, which
    // keeps them together in one datagram. A length of 0 sends the header alone.
    if (sendBuffer.size() < total) sendBuffer.resize(total);
    Packet_WriteHeader(sendBuffer.data(), length);
    if (length > 0) std::memcpy(sendBuffer.data() + PACKET_HEADER_SIZE, bytes, (size_t)length);
    return Send(sendBuffer.data(), (int)total);
}

namespace {

// Keeps the bytes of an incomplete packet at the start of the stash (they may already lie
// inside it).
void StashPacket(zkSocket* s, const uint8_t* bytes, size_t n)
{
    uint8_t* base = s->packetStash.data();
    // When the bytes already lie in the stash it must not be resized, as that could move the
    // storage and leave the pointer dangling. No growth is needed then, because they already fit.
    const bool inside = base && bytes >= base && bytes < base + s->packetStash.size();
    if (!inside && s->packetStash.size() < n) {
        s->packetStash.resize(n);
        base = s->packetStash.data();
    }
    // The ranges may overlap, hence memmove. If a packet used the first 20 of 30 stashed bytes,
    // the last 10 move from offset 20 to 0.
    if (bytes != base && n > 0) std::memmove(base, bytes, n);
    s->packetStashCount = (int32_t)n;
}

}  // namespace

// Hands out at most one packet per call. On true the cursor stands behind it, so another call with
// the same cursor gives the next one; on false the remaining bytes were stashed, dropped or
// absent. The packet pointer leads into the input or the stash and is not a copy.
bool zkSocket::UnpackKSS(const uint8_t** cursor, const uint8_t** end, const uint8_t** packet, int* length)
{
    const uint8_t* data = *cursor;
    size_t n = (size_t)(*end - *cursor);
    // 1. Continue an incomplete packet kept from the last read.
    if (packetStashCount > 0) {
        const size_t held = (size_t)packetStashCount;
        // With 5 bytes held and 20 new ones the stash becomes 25 bytes long, the new ones starting
        // at offset 5. The cursor and end then point into the stash instead of the caller's input.
        if (packetStash.size() < held + n) packetStash.resize(held + n);
        if (n > 0) std::memmove(packetStash.data() + held, data, n);
        data = packetStash.data();
        n += held;
        // Cleared because these bytes are now the current input; left set, the next call would
        // append them to themselves. StashPacket sets it again if the packet is still incomplete.
        packetStashCount = 0;
        *cursor = data;
        *end = data + n;
    }
    // 2. A server connection waiting for the client's handshake answer.
    if (server && state == SOCKET_STATE_HANDSHAKE) {
        // Checked before the raw and packet rules, because the answer has no packet header. Bytes
        // sent right behind it stay at the cursor for the next call.
        if (n < (size_t)PACKET_ANSWER_SIZE) {
            StashPacket(this, data, n);
            return false;
        }
        *packet = data;
        *length = PACKET_ANSWER_SIZE;
        *cursor = data + PACKET_ANSWER_SIZE;
        return true;
    }
    const bool stream = Network_IsStreamKind(kind);
    // 3. Raw streams: everything is one chunk.
    if (stream && raw) {
        if (n == 0) return false;
        *packet = data;
        *length = (int)n;
        *cursor = *end;
        return true;
    }
    // 4. Packet mode, and every datagram.
    bool malformed = false;
    // Fewer bytes than a header cannot be judged yet, so malformed stays false and a stream waits
    // for more.
    if (n >= (size_t)PACKET_HEADER_SIZE) {
        const uint32_t magic = Packet_ReadU32(data);
        const uint32_t second = Packet_ReadU32(data + 4);
        const uint32_t third = Packet_ReadU32(data + 8);
        if (magic == PACKET_MAGIC || (magic == DEBUGGER_PACKET_MAGIC && second == DEBUGGER_PACKET_HEADER)) {
            // A claimed length of 40 is complete at 40 bytes for the debugger, but at 40 plus the
            // header for a packet. The sum is made in 64 bits, since a length near 4 GB would wrap
            // in 32 bits and pass for a tiny packet.
            const bool debugger = magic == DEBUGGER_PACKET_MAGIC;
            // The debugger's length counts its header; a packet's does not.
            const uint64_t total = debugger ? third : (uint64_t)third + PACKET_HEADER_SIZE;
            if (!debugger && second != (uint32_t)PACKET_HEADER_SIZE) {
                malformed = true;
            } else if (debugger && third == 0) {
                // A length of 0 would never move the reader on: the read would loop for ever.
                malformed = true;
            } else if (total > NETWORK_MAX_MESSAGE) {
                // Longer than the stash's count holds: stashed, the claimed length would grow
                // memory as the peer sends (to 4 GB). Malformed, as no packet can be that long.
                malformed = true;
            } else if (n >= total) {
                *packet = debugger ? data : data + PACKET_HEADER_SIZE;
                *length = debugger ? (int)total : (int)third;
                *cursor = data + total;
                return true;
            }
        } else {
            malformed = true;
        }
    }
    // Only a stream can wait for the rest, as its next read continues the same bytes. A datagram
    // stands alone, so a partial or malformed one falls through and is delivered whole.
    if (stream) {
        if (malformed) {
            // With the packet boundary lost there is no way to find the next header, so everything
            // at hand is dropped. The socket itself is left open.
            DebugConsole_Printf("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", id);
            *cursor = *end;
            return false;
        }
        StashPacket(this, data, n);
        *cursor = *end;
        return false;
    }
    // A datagram without a complete packet is one chunk as it came.
    if (n == 0) return false;
    *packet = data;
    *length = (int)n;
    *cursor = *end;
    return true;
}

// Never waits for data: 2 means the buffer is filled, 1 that the bytes are not there yet, 0 that
// the read failed or had the wrong length. The buffer may be read only after a 2.
int zkSocket::ReadExact(uint8_t* buffer, int n)
{
    if (Network_IsWebSocketKind(kind) && client) {
        const uint8_t* bytes = nullptr;
        int length = 0;
        bool text = false;
        if (!client->Receive(&bytes, &length, &text)) return 1;
        // A WebSocket message arrives whole, so a different length is a failure and not a part to
        // be continued.
        if (length != n) return 0;
        std::memcpy(buffer, bytes, (size_t)n);
        return 2;
    }
    // Tested before Recv so that a partial message stays in the socket and can be read complete on
    // a later call.
    if (BytesPending() < n) return 1;
    return Recv(buffer, n) == n ? 2 : 0;
}

// The connecting side's handshake, advanced by at most one step per call: 0 is failure, 1 means
// call again, 2 means done. The steps run 0, 1, 3, and the answer is sent on leaving step 1.
int zkSocket::ProcessKSSHandshakeData2()
{
    const int64_t now = Timing_Microseconds();
    auto timedOut = [&](int step) {
        // The division drops the fraction, so with a timeout of 4000 an elapsed 4000999
        // microseconds still passes and 4001000 fails.
        if ((now - handshakeStepTime) / 1000 <= (int64_t)g_NetworkConnectTimeout) return 1;
        DebugConsole_Printf("Socket(%d): Handshake step %d timed out (start=%lld, now=%lld).\n", id, step,
                            (long long)handshakeStepTime, (long long)now);
        return 0;
    };
    switch (handshakeStep) {
    case 0:
        handshakeStepTime = now;
        if (handshakeWanted2) {
            DebugConsole_Printf("Starting KSS handshake for socket(%d) at t=%lld\n", id, (long long)now);
            handshakeStep = 1;
            return 1;
        }
        DebugConsole_Printf("ProcessKSSHandshake shouldn't happen %d\n", id);
        return 2;
    case 1: {
        uint8_t greeting[PACKET_GREETING_SIZE];
        const int r = ReadExact(greeting, PACKET_GREETING_SIZE);
        // The comparison runs only after a 2, since otherwise the greeting array has not been
        // filled.
        if (r == 0 || (r == 2 && std::memcmp(greeting, PACKET_GREETING, PACKET_GREETING_SIZE) != 0)) {
            DebugConsole_Printf("Socket(%d): Handshake step 1 failed (format mismatch).\n", id);
            return 0;
        }
        if (r == 2) {
            uint8_t answer[PACKET_ANSWER_SIZE];
            Packet_BuildAnswer(answer);
            if (Network_IsWebSocketKind(kind)) {
                if (client) client->Send(answer, PACKET_ANSWER_SIZE, false);
                else SendWebSocket(answer, PACKET_ANSWER_SIZE, false, false);
            } else {
                Send(answer, PACKET_ANSWER_SIZE);
            }
            DebugConsole_Printf("Socket(%d): Handshake step 1 completed.\n", id);
            // The clock starts again, with a fresh reading, so that the wait for the acceptance
            // gets a full timeout of its own.
            handshakeStepTime = Timing_Microseconds();
            handshakeStep = 3;
            return 1;
        }
        return timedOut(1);
    }
    case 3: {
        uint8_t acceptance[PACKET_ACCEPT_SIZE];
        const int r = ReadExact(acceptance, PACKET_ACCEPT_SIZE);
        if (r == 2) {
            const uint32_t w1 = Packet_ReadU32(acceptance), w2 = Packet_ReadU32(acceptance + 4);
            const uint32_t size = Packet_ReadU32(acceptance + 8);
            if (w1 == PACKET_ACCEPT_WORD1 && w2 == PACKET_ACCEPT_WORD2 && size == (uint32_t)PACKET_ACCEPT_SIZE) {
                DebugConsole_Printf("ProcessKSSHandshakeData2 returning true %d\n", id);
                DebugConsole_Printf("Socket(%d): Handshake completed.\n", id);
                return 2;
            }
            DebugConsole_Printf("ProcessKSSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", (int)w1, (int)w2, (int)size);
            DebugConsole_Printf("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
            return 0;
        }
        // The time is checked only while the bytes are missing, so an acceptance that is there
        // when the call comes counts even past the limit.
        if (r == 1) return timedOut(2);
        DebugConsole_Printf("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
        return 0;
    }
    default: return 1;
    }
}
