// WebSocket framing: the frame builder, the reader of a server connection's frames (joining
// fragments, answering pings, closing on a frame or message over the size bound) and the
// sending of one message on either side.
#include "Files/Networking/WebSocket_Frame.h"

#include <cstring>
#include <vector>

#include "Files/Networking/Network_Packet.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkSocket.h"
#include "Host/WebSocket/Host_WebSocket.h"
#include "Platform/Console.h"

// A null dest or a too small *destSize yields the needed size, so a caller can grow its buffer and
// call again. A negative count or a frame past 0x7FFFFFFF bytes also returns false but leaves
// *destSize alone, which is how SendFrame tells the two apart.
bool WebSocket_BuildFrameOp(uint8_t* dest, int* destSize, int opcode, const uint8_t* bytes, int count, bool masked)
{
    if (count < 0) return false;
    // The length form sets the header size: 125 bytes take 2, 126 to 65535 take 4, more take 10,
    // and a mask key adds 4. A masked frame of 200 bytes thus needs 4 + 4 + 200 = 208.
    int head = count <= 125 ? 2 : (count <= 0xFFFF ? 4 : 10);
    if (masked) head += 4;
    // Summed in 64 bits, since a count near the int limit plus its header would overflow an int.
    const int64_t needed = (int64_t)head + count;
    if (needed > 0x7FFFFFFF) return false;
    if (!dest || *destSize < needed) {
        *destSize = (int)needed;
        return false;
    }
    dest[0] = (uint8_t)(0x80 | (opcode & 0x0F));
    int at = 2;
    if (count <= 125) {
        dest[1] = (uint8_t)count;
    } else if (count <= 0xFFFF) {
        dest[1] = 126;
        // Big-endian: a count of 300 is stored as 0x01, 0x2C.
        dest[2] = (uint8_t)(count >> 8);
        dest[3] = (uint8_t)count;
        at = 4;
    } else {
        dest[1] = 127;
        for (int k = 0; k < 8; ++k) dest[2 + k] = (uint8_t)((uint64_t)count >> (56 - 8 * k));
        at = 10;
    }
    if (masked) {
        // The mask bit shares its byte with the length, so it is set only after the length has
        // been written.
        dest[1] |= 0x80;
        uint8_t key[4];
        HostWebSocket_RandomKey(key);
        std::memcpy(dest + at, key, 4);
        at += 4;
        for (int k = 0; k < count; ++k) dest[at + k] = bytes[k] ^ key[k & 3];
    } else if (count > 0) {
        std::memcpy(dest + at, bytes, (size_t)count);
    }
    *destSize = (int)needed;
    return true;
}

bool WebSocket_BuildFrame(uint8_t* dest, int* destSize, const uint8_t* bytes, int count, bool masked, bool text)
{
    return WebSocket_BuildFrameOp(dest, destSize, text ? WEBSOCKET_OP_TEXT : WEBSOCKET_OP_BINARY, bytes, count, masked);
}

namespace {

// Builds a frame in the connection's send buffer and sends it whole; false when it did not go.
bool SendFrame(zkSocket* s, int opcode, const uint8_t* bytes, int count)
{
    int size = (int)s->sendBuffer.size();
    if (!WebSocket_BuildFrameOp(s->sendBuffer.data(), &size, opcode, bytes, count, false)) {
        // A size that did not grow means the frame was refused, not that the buffer was short, so
        // a retry would fail again.
        if (size <= (int)s->sendBuffer.size()) return false;
        s->sendBuffer.resize((size_t)size);
        if (!WebSocket_BuildFrameOp(s->sendBuffer.data(), &size, opcode, bytes, count, false)) return false;
    }
    // A partial send counts as a failure.
    return s->Send(s->sendBuffer.data(), size) == size;
}

// Keeps the n bytes of an incomplete frame at the front of the stash, where the next read is
// appended to them.
void StashFrame(zkSocket* s, const uint8_t* bytes, size_t n)
{
    uint8_t* base = s->frameStash.data();
    // The bytes may already lie in the stash, left over from a read that was joined there. They
    // then fit without a resize, which could move the buffer away from under them.
    const bool inside = base && bytes >= base && bytes < base + s->frameStash.size();
    if (!inside && s->frameStash.size() < n) {
        s->frameStash.resize(n);
        base = s->frameStash.data();
    }
    if (bytes != base && n > 0) std::memmove(base, bytes, n);
    s->frameStashCount = (int32_t)n;
}

}  // namespace

void WebSocket_CloseConnection(zkSocket* connection, int statusCode)
{
    // Big-endian status code: 1009 becomes 0x03, 0xF1.
    uint8_t payload[2] = {(uint8_t)(statusCode >> 8), (uint8_t)statusCode};
    SendFrame(connection, WEBSOCKET_OP_CLOSE, payload, 2);
    // Only a mark: ProcessStream frees the connection once the read has unwound, so callers can
    // still use the pointer here.
    connection->dropRequested = true;
    connection->joinedLength = 0;
    connection->frameStashCount = 0;
}

// Called repeatedly over one read: each true hands out one message and moves the cursor past it,
// and false means the read is used up. The message points into the read bytes, frameStash or
// fragment, so it must be used before the next call.
bool zkSocket::ReadWebSocketFrames(const uint8_t** cursor, const uint8_t** end, const uint8_t** message, int* length,
                                   bool* text)
{
    // Connections that carry no frames to parse here, including one still sending its HTTP upgrade
    // request, get all the bytes as one message.
    if (!(server && kind == eSocketType_ws && state != SOCKET_STATE_UPGRADE)) {
        if (*end <= *cursor) return false;
        *message = *cursor;
        *length = (int)(*end - *cursor);
        *text = false;
        *cursor = *end;
        return true;
    }
    uint8_t* data = const_cast<uint8_t*>(*cursor);
    size_t n = (size_t)(*end - *cursor);
    // With 3 bytes held and 10 new ones, parsing restarts over 13 bytes in the stash. The end is
    // moved there too, so that the following calls go on in the same buffer.
    if (frameStashCount > 0) {
        const size_t held = (size_t)frameStashCount;
        if (frameStash.size() < held + n) frameStash.resize(held + n);
        if (n > 0) std::memmove(frameStash.data() + held, data, n);
        data = frameStash.data();
        n += held;
        frameStashCount = 0;
        *end = data + n;
    }
    auto fail = [&](int code) {
        WebSocket_CloseConnection(this, code);
        *cursor = *end;
        return false;
    };
    while (n > 0 && !dropRequested) {
        *cursor = data;
        // Too short for a header: the loop ends and the tail is stashed below, as for the longer
        // length forms.
        if (n < 2) break;
        const bool fin = (data[0] & 0x80) != 0;
        const int opcode = data[0] & 0x0F;
        const bool masked = (data[1] & 0x80) != 0;
        size_t head = 2;
        uint64_t count = data[1] & 0x7F;
        if (count == 126) {
            if (n < 4) break;
            count = ((uint64_t)data[2] << 8) | data[3];
            head = 4;
        } else if (count == 127) {
            if (n < 10) break;
            count = 0;
            for (int k = 0; k < 8; ++k) count = (count << 8) | data[2 + k];
            head = 10;
        }
        if (masked) head += 4;
        // A frame waits whole in the stash: one longer than its count holds would keep whatever
        // a peer claims (up to 2^63 bytes) in memory as it sends.
        if (count > NETWORK_MAX_MESSAGE - head) return fail(1009);
        if (n < head || n - head < count) break;  // wait for the rest of the frame
        uint8_t* payload = data + head;
        const int size = (int)count;
        if (masked) {
            // The key is the last 4 bytes of the header. Unmasking happens in place, and only once
            // the frame is whole, so no byte is unmasked twice.
            const uint8_t* key = data + head - 4;
            for (int k = 0; k < size; ++k) payload[k] ^= key[k & 3];
        }
        const size_t frame = head + (size_t)count;
        switch (opcode) {
        case WEBSOCKET_OP_CONTINUATION:
        case WEBSOCKET_OP_TEXT:
        case WEBSOCKET_OP_BINARY: {
            // Continuation frames do not carry the type, so the first fragment's is kept for the
            // joined message.
            if (opcode != WEBSOCKET_OP_CONTINUATION) fragmentText = opcode == WEBSOCKET_OP_TEXT;
            if (fin && opcode != WEBSOCKET_OP_CONTINUATION) {
                *message = payload;
                *length = size;
                *text = fragmentText;
                *cursor = data + frame;
                return true;
            }
            // A continuation is appended, another data frame starts over at 0: after 3 bytes, a
            // continuation of 2 is written at offset 3 and makes 5.
            const size_t at = opcode == WEBSOCKET_OP_CONTINUATION ? (size_t)joinedLength : 0;
            // Continuations join without end: the joined message is held within the same bound.
            if (at + (size_t)size > NETWORK_MAX_MESSAGE) return fail(1009);
            if (fragment.size() < at + (size_t)size) fragment.resize(at + (size_t)size);
            if (size > 0) std::memcpy(fragment.data() + at, payload, (size_t)size);
            joinedLength = (int32_t)(at + (size_t)size);
            if (fin) {
                *message = fragment.data();
                *length = joinedLength;
                *text = fragmentText;
                // Resets the length only; the bytes stay in fragment for the caller to read.
                joinedLength = 0;
                *cursor = data + frame;
                return true;
            }
            break;
        }
        case WEBSOCKET_OP_CLOSE:
            if (size >= 2)
                DebugConsole_Printf("Socket(%d): Connection closed, error code %d.\n", id, ((int)payload[0] << 8) | payload[1]);
            else
                DebugConsole_Printf("Socket(%d): Connection closed, no error.\n", id);
            // The connection stays until the peer ends its TCP side (the server reports that).
            *cursor = *end;
            return false;
        // The pong returns the ping's payload, already unmasked. Joining is untouched, so a ping
        // may come between two fragments.
        case WEBSOCKET_OP_PING: SendFrame(this, WEBSOCKET_OP_PONG, payload, size); break;
        case WEBSOCKET_OP_PONG: break;
        default:
            DebugConsole_Printf("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", id, opcode,
                                data[0], (int)n);
            // The rest of what was read is dropped; the connection goes on.
            *cursor = *end;
            return false;
        }
        data += frame;
        n -= frame;
    }
    *cursor = data;
    if (n > 0 && !dropRequested) StashFrame(this, data, n);
    *cursor = *end;
    return false;
}

// Returns the caller's length without header bytes, so 10 bytes sent with a header still give 10,
// or -1 on failure.
int zkSocket::SendWebSocket(const uint8_t* bytes, int length, bool withHeader, bool text)
{
    if (!server && !client) return -1;
    if (length < 0) return -1;
    std::vector<uint8_t> block;
    const uint8_t* message = bytes;
    int size = length;
    if (withHeader) {
        block.resize((size_t)length + PACKET_HEADER_SIZE);
        Packet_WriteHeader(block.data(), length);
        if (length > 0) std::memcpy(block.data() + PACKET_HEADER_SIZE, bytes, (size_t)length);
        message = block.data();
        size = (int)block.size();
    }
    bool ok;
    // The server side writes the frame itself; a client's true may only mean that the message is
    // queued behind another.
    if (server) ok = SendFrame(this, text ? WEBSOCKET_OP_TEXT : WEBSOCKET_OP_BINARY, message, size);
    else ok = client->Send(message, size, text);
    return ok ? length : -1;
}
