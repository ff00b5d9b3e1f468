// The network built-ins: sockets and servers in the socket table, connects, sends, name
// lookup, settings, and the destroy family.
#include "Files/Networking/Function_Network.h"

#include <algorithm>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkServer.h"
#include "Files/Networking/zkSocket.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Platform/Console.h"

namespace {

// ---- slots -----------------------------------------------------------------------------------

bool InRange(int32_t id) { return (uint32_t)id < (uint32_t)NETWORK_MAX_SOCKETS; }

// The range test casts to unsigned, so a negative id such as -1 becomes 4294967295 and fails the
// same comparison as an id past the table. Null therefore means either a bad id or a free slot.
// The pointer leads into the global table, and the built-ins that look slots up this way hold
// SocketLock while they use it.
SocketSlot* UsedSlot(int32_t id)
{
    if (!InRange(id) || !g_SocketSlots[id].inUse) return nullptr;
    return &g_SocketSlots[id];
}

// The slot's socket (not a server), or null.
zkSocket* SlotSocket(int32_t id)
{
    // A server slot passes this test too, but its socket is null, so the connect and packet-send
    // built-ins treat a server's index like an unknown one.
    SocketSlot* slot = UsedSlot(id);
    return slot ? slot->socket : nullptr;
}

// The slot's socket, or a server slot's listening socket.
zkSocket* SlotSocketOrListener(int32_t id)
{
    SocketSlot* slot = UsedSlot(id);
    if (!slot) return nullptr;
    // This is what lets broadcasts, UDP sends, timeouts and linger work through a server's index,
    // since CreateServer fills only the server pointer of its slot.
    if (slot->server) return slot->server->listening;
    return slot->socket;
}

// Empties slot i and deletes what it owns. The caller must hold SocketLock and have seen inUse
// set. The pointers are copied first and heldByServer is cleared before the scans, so the server
// scan below passes over the slot being destroyed.
void DestroySlot(int i)
{
    SocketSlot& slot = g_SocketSlots[i];
    zkSocket* socket = slot.socket;
    zkServer* server = slot.server;
    slot.inUse = 0;
    slot.heldByServer = 0;
    if (server) {
        for (int j = 0; j < NETWORK_MAX_SOCKETS; ++j) {
            SocketSlot& c = g_SocketSlots[j];
            // RemoveClient doubles as the ownership test: its result tells whether this connection
            // belonged to the server being destroyed, so connections accepted by another server
            // stay alive. It is called last because it needs a non-null socket.
            if (!c.heldByServer || !c.socket || !server->RemoveClient(c.socket)) continue;
            c.heldByServer = 0;
            // The reliable-UDP layer is addressed by slot index, as in Rely_Send, so its record
            // goes before the index can be given to another socket.
            Rely_ForgetSocket(j);
            delete c.socket;
            c.socket = nullptr;
            c.inUse = 0;
        }
        // Closed and deleted only after the scan, because RemoveClient needs the server object for
        // every connection tested above.
        server->Close();
        delete server;
    }
    if (socket) {
        // The socket may be a connection that some server accepted and still lists. Each server in
        // the table drops it before the delete, or that server would be left with a dangling
        // pointer.
        for (int j = 0; j < NETWORK_MAX_SOCKETS; ++j)
            if (g_SocketSlots[j].inUse && g_SocketSlots[j].server) g_SocketSlots[j].server->RemoveClient(socket);
        socket->Close();
        socket->state = SOCKET_STATE_CLOSED;
        delete socket;
    }
    Rely_ForgetSocket(i);
    slot.socket = nullptr;
    slot.server = nullptr;
}

// The bytes of a buffer argument that a send may read: size is kept within the buffer.
bool BufferBytes(int index, int size, const uint8_t** data, int* length)
{
    IBuffer* b = Buffer_Get(index);
    // A size of 0 is accepted and gives an empty send, while a size past the end is cut: 500 bytes
    // asked of a 200-byte buffer give a length of 200. On false neither output is written, so
    // callers must return without reading them.
    if (!b || size < 0) return false;
    *data = b->m_pData;
    *length = std::min(size, b->m_Size);
    return true;
}

// ---- creation --------------------------------------------------------------------------------

// The checks and creation shared by network_create_socket and _ext: the slot index or -1.
int CreateSocket(int kind)
{
    Network_EnsureStarted();
    if (kind == eSocketType_bluetooth) {
        Runtime_Error("Error: Bluetooth not yet implemented");
        return -1;
    }
    if (Network_IsWebSocketKind(kind) && !Network_HasWebSocketSupport()) {
        DebugConsole_Printf("WebSocket is only available on Windows 8 and newer");
        return -1;
    }
    // The refusals above come before this call, so an early return leaves no slot reserved.
    const int slot = SocketTable_Alloc();
    if (slot < 0) {
        Runtime_Error("Cannot allocate any more sockets");
        return -1;
    }
    // From here the slot owns the socket and DestroySlot deletes it. Its id is the same index the
    // script receives, which is also what the log messages print.
    zkSocket* s = new zkSocket(kind);
    g_SocketSlots[slot].socket = s;
    s->id = slot;
    s->AllocReceiveBuffer(65536);
    return slot;
}

void F_NetworkCreateSocket(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Set first so that each early return reports failure without repeating it. The other create
    // and send functions below start the same way.
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    const int kind = Arg_GetInt32(argc, args, 0);
    const int slot = CreateSocket(kind);
    if (slot < 0) return;
    // A datagram socket gets its handle at once and can send without a connect; other kinds leave
    // this function without one.
    if (Network_IsDatagramKind(kind)) g_SocketSlots[slot].socket->OpenHandle();
    RValue_AssignReal(&result, slot);
}

void F_NetworkCreateSocketExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    const int kind = Arg_GetInt32(argc, args, 0);
    const int port = Arg_GetInt32(argc, args, 1);
    const int slot = CreateSocket(kind);
    if (slot < 0) return;
    zkSocket* s = g_SocketSlots[slot].socket;
    s->OpenHandle();
    // The test short-circuits, so an unbound TCP socket never reaches Bind and its port argument
    // has no effect. For other kinds a failed bind undoes the whole creation: slot and socket are
    // destroyed and the script sees the -1 set at the top.
    if (kind != eSocketType_tcp_unbound && s->Bind(HostSockAddr{0, (uint16_t)port}) != 0) {
        Network_DestroySocket(slot);
        return;
    }
    RValue_AssignReal(&result, slot);
}

// Shared by both server built-ins; raw goes to the zkServer constructor. All arguments are checked
// before a slot is taken, and the accepted maximum runs from 1 to SERVER_MAX_CLIENTS, both
// included.
void CreateServer(RValue& result, int argc, RValue* args, bool raw)
{
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    Network_EnsureStarted();
    const int kind = Arg_GetInt32(argc, args, 0);
    const int port = Arg_GetInt32(argc, args, 1);
    const int maximum = Arg_GetInt32(argc, args, 2);
    if (maximum > SERVER_MAX_CLIENTS) {
        Runtime_Error("Maximum number of clients for server must be less than %d on this platform", SERVER_MAX_CLIENTS);
        return;
    }
    if (maximum < 1) {
        Runtime_Error("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (kind == eSocketType_bluetooth) {
        Runtime_Error("Error: Bluetooth not yet implemented");
        return;
    }
    // Refused here for servers only; CreateSocket has no such check.
    if (kind == eSocketType_wss) {
        Runtime_Error("Error: WSS not yet implemented");
        return;
    }
    const int slot = SocketTable_Alloc();
    if (slot < 0) {
        Runtime_Error("Cannot allocate anymore sockets");
        return;
    }
    zkServer* server = new zkServer(raw);
    g_SocketSlots[slot].server = server;
    if (server->Init(kind, port, maximum, false) != 0) {
        server->Close();
        delete server;
        // The server was already stored in the slot before Init ran, so the failure path resets
        // all four fields by hand. This drops the pointer to the deleted server and makes the
        // index available again.
        g_SocketSlots[slot] = SocketSlot{0, 0, nullptr, nullptr};
        return;
    }
    server->SetId(slot);
    RValue_AssignReal(&result, slot);
}

void F_NetworkCreateServer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CreateServer(result, argc, args, false);
}

void F_NetworkCreateServerRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CreateServer(result, argc, args, true);
}

// ---- connects --------------------------------------------------------------------------------

// Sets g_network_async_connect for the length of one connect.
struct AsyncConnectScope {
    // The earlier value is kept rather than assumed false, because network_set_config code 1 may
    // have turned the flag on for good.
    bool saved;
    AsyncConnectScope() : saved(g_network_async_connect) { g_network_async_connect = true; }
    ~AsyncConnectScope() { g_network_async_connect = saved; }
};

// The failure value depends on the cause: 0 stays for a wrong argument count or a negative index,
// and -1 is given for an index that holds no socket. Otherwise the result of ConnectSocket is
// passed through.
void F_NetworkConnect(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, 0);
    Network_EnsureStarted();
    if (argc != 3) {
        Runtime_Error("Illegal argument count");
        return;
    }
    const int id = Arg_GetInt32(argc, args, 0);
    // Only a negative index raises an error. One past the table, of a free slot or of a server
    // goes on to the lookup and quietly gives -1.
    if (id < 0) {
        Runtime_Error("Illegal socket index");
        return;
    }
    const char* host = Arg_GetString(argc, args, 1);
    const int port = Arg_GetInt32(argc, args, 2);
    SocketLock lock;
    zkSocket* s = SlotSocket(id);
    if (!s) {
        RValue_AssignReal(&result, -1);
        return;
    }
    // Set on every connect, because the socket may have been used for a raw connect before.
    // UnpackKSS reads this flag to choose between cutting packets and passing stream bytes
    // through.
    s->raw = false;
    RValue_AssignReal(&result, s->ConnectSocket(host, port, true));
}

void ConnectAsync(RValue& result, int argc, RValue* args, bool raw)
{
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    Network_EnsureStarted();
    if (!raw && argc != 3) {
        Runtime_Error("Illegal argument count");
        return;
    }
    const int id = Arg_GetInt32(argc, args, 0);
    if (id < 0) {
        Runtime_Error("Illegal socket index");
        return;
    }
    const char* host = Arg_GetString(argc, args, 1);
    const int port = Arg_GetInt32(argc, args, 2);
    zkSocket* s = SlotSocket(id);
    if (!s) return;
    // Locals are destroyed in reverse order, so the flag is restored before SocketLock is
    // released. Other threads that take the lock therefore never see the temporary value.
    AsyncConnectScope async;
    s->raw = raw;
    // A result of 0 or more counts as success and is replaced by the socket index: for socket 3
    // the script gets 3, whatever the exact value was. A negative result leaves the -1.
    if (s->ConnectSocket(host, port, !raw) >= 0) RValue_AssignReal(&result, id);
}

void F_NetworkConnectAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ConnectAsync(result, argc, args, false);
}

void F_NetworkConnectRawAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ConnectAsync(result, argc, args, true);
}

void F_NetworkConnectRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    Network_EnsureStarted();
    const int id = Arg_GetInt32(argc, args, 0);
    if (id < 0) {
        Runtime_Error("Illegal socket index");
        return;
    }
    const char* host = Arg_GetString(argc, args, 1);
    const int port = Arg_GetInt32(argc, args, 2);
    zkSocket* s = SlotSocket(id);
    if (!s) return;
    s->raw = true;
    // WebSocket kinds go through ConnectSocket even when raw, because they need their own opening
    // exchange. The other kinds call ConnectTcp directly, which is why the handshake flags are
    // cleared by hand below.
    if (Network_IsWebSocketKind(s->kind)) {
        RValue_AssignReal(&result, s->ConnectSocket(host, port, false));
        return;
    }
    // An earlier connect's handshake wish would read the raw peer's first bytes as a greeting and lose them.
    s->handshakeWanted = s->handshakeWanted2 = false;
    RValue_AssignReal(&result, ConnectTcp(s, host, port));
}

// ---- sends -----------------------------------------------------------------------------------

void F_NetworkSendPacket(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    zkSocket* s = SlotSocket(Arg_GetInt32(argc, args, 0));
    if (!s) return;
    // Only a warning: the data is still sent with a packet header. Kinds that are not streams are
    // exempt.
    if (Network_IsStreamKind(s->kind) && s->raw)
        DebugConsole_Printf("WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    const uint8_t* data;
    int size;
    if (!BufferBytes(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), &data, &size)) return;
    if (Network_IsWebSocketKind(s->kind)) RValue_AssignReal(&result, s->SendWebSocket(data, size, true, false));
    else RValue_AssignReal(&result, s->SendPacket(data, size));
}

void F_NetworkSendRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    // Bit 0 asks for binary and bit 1 for text, so 1 is binary, 2 is text and 3 is the refused
    // combination. With three arguments the value is 0, which a WebSocket sends just like 1,
    // because only bit 1 is looked at there.
    const int options = argc >= 4 ? Arg_GetInt32(argc, args, 3) : 0;
    if ((options & 3) == 3)
        Runtime_Error("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    if (options > 3) Runtime_Error("network_send_raw() - Invalid 'options' parameter");
    zkSocket* s = SlotSocket(Arg_GetInt32(argc, args, 0));
    if (!s) return;
    if (Network_IsStreamKind(s->kind) && !s->raw)
        DebugConsole_Printf("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    const uint8_t* data;
    int size;
    if (!BufferBytes(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), &data, &size)) return;
    if (Network_IsWebSocketKind(s->kind)) {
        const int r = s->SendWebSocket(data, size, false, (options & 2) != 0);
        // The script gets the payload size after the cut to the buffer, not the count from
        // SendWebSocket, and any negative result becomes -1.
        RValue_AssignReal(&result, r >= 0 ? size : -1);
        return;
    }
    // Both options concern WebSocket messages only, so this check sits behind the branch that has
    // already returned for those kinds.
    if (options & 1) Runtime_Error("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    else if (options & 2) Runtime_Error("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    RValue_AssignReal(&result, s->Send(data, size));
}

void F_NetworkSendBroadcast(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    Network_EnsureStarted();
    // The buffer is looked up before the socket, so a bad buffer raises an error even when the
    // socket index is bad as well; a bad socket alone just gives -1.
    IBuffer* b = Buffer_Get(Arg_GetInt32(argc, args, 2));
    if (!b) {
        Runtime_Error("Illegal Buffer ID");
        return;
    }
    zkSocket* s = SlotSocketOrListener(Arg_GetInt32(argc, args, 0));
    if (!s) return;
    // Without a size the buffer's used bytes go.
    const int asked = argc >= 4 ? Arg_GetInt32(argc, args, 3) : b->m_UsedSize;
    if (asked < 0) return;
    // The cut is made against m_Size, not the used bytes. With m_Size 256 and m_UsedSize 100,
    // asking for 300 sends 256, and giving no size sends 100.
    const int size = std::min(asked, b->m_Size);
    const int r = s->Broadcast(Arg_GetInt32(argc, args, 1), b->m_pData, size);
    // A failure keeps the negative code from Broadcast, where network_send_raw folds its WebSocket
    // failures into -1.
    RValue_AssignReal(&result, r >= 0 ? size : r);
}

void Network_SendUdp(RValue& result, int argc, RValue* args, bool packet)
{
    RValue_AssignReal(&result, -1);
    SocketLock lock;
    const int id = Arg_GetInt32(argc, args, 0);
    zkSocket* s = SlotSocketOrListener(id);
    if (!s) return;
    const char* host = Arg_GetString(argc, args, 1);
    const int port = Arg_GetInt32(argc, args, 2);
    const uint8_t* data;
    int size;
    if (!BufferBytes(Arg_GetInt32(argc, args, 3), Arg_GetInt32(argc, args, 4), &data, &size)) return;
    // The reliable route needs a slot with a socket of its own, because s may be a server's
    // listener and Rely_Send is given the slot index. The raw built-in passes packet as false and
    // so skips this route even on a reliable socket.
    if (packet && g_SocketSlots[id].socket && s->reliable) {
        RValue_AssignReal(&result, Rely_Send(id, host, port, data, size));
        return;
    }
    RValue_AssignReal(&result, s->SendTo(host, port, data, size, packet));
}

void F_NetworkSendUdp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Network_SendUdp(result, argc, args, true); }
void F_NetworkSendUdpRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Network_SendUdp(result, argc, args, false); }

// ---- the rest --------------------------------------------------------------------------------

void F_NetworkResolve(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    {
        // The lock covers the start-up only. Its scope ends before the lookup, because resolving a
        // name can take long and would hold up every thread waiting for the table.
        SocketLock lock;
        Network_EnsureStarted();
    }
    const std::string text = Network_ResolveText(Arg_GetString(argc, args, 0));
    RValue_AssignString(&result, text.c_str());
}

void F_NetworkDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&result);
    Network_DestroySocket(Arg_GetInt32(argc, args, 0));
}

void F_NetworkSetTimeout(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, 0);
    const int id = Arg_GetInt32(argc, args, 0);
    SocketLock lock;
    zkSocket* s = SlotSocketOrListener(id);
    if (!s) return;
    RValue_AssignReal(&result, s->SetTimeouts(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2)));
}

// Argument 1 is a value for codes 0 and 1 and a slot index for codes 2 to 5. The result stays 0
// even when the index names nothing; only a failed SetLinger or an unknown code gives -1.
void F_NetworkSetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, 0);
    SocketLock lock;
    const int code = Arg_GetInt32(argc, args, 0);
    switch (code) {
    // In milliseconds: the handshake compares it with elapsed microseconds divided by 1000.
    case 0: g_NetworkConnectTimeout = Arg_GetInt32(argc, args, 1); return;
    // This setting lasts, while AsyncConnectScope overrides it for one connect and then puts it
    // back.
    case 1: g_network_async_connect = Arg_GetBool(argc, args, 1); return;
    case 2:
    case 3: {
        // Codes 2 and 3 share this body, and the comparison at its end turns 2 into true and 3
        // into false. UsedSlot is used rather than SlotSocket so that a server can be told from an
        // empty index and get its own message.
        SocketSlot* slot = UsedSlot(Arg_GetInt32(argc, args, 1));
        if (!slot) return;
        if (slot->server) {
            Runtime_Error(code == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                    : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        if (slot->socket) slot->socket->reliable = code == 2;
        return;
    }
    case 4: {
        // Unlike codes 2, 3 and 5, this one accepts a server and applies to its listening socket.
        zkSocket* s = SlotSocketOrListener(Arg_GetInt32(argc, args, 1));
        if (s && s->SetLinger() != 0) RValue_AssignReal(&result, -1);
        return;
    }
    case 5: {
        SocketSlot* slot = UsedSlot(Arg_GetInt32(argc, args, 1));
        if (!slot) return;
        if (slot->server) {
            Runtime_Error("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        if (slot->socket) slot->socket->subProtocol = Arg_GetString(argc, args, 2);
        return;
    }
    default:
        RValue_AssignReal(&result, -1);
        Runtime_Error("network_set_config : unknown parameter");
        return;
    }
}

}  // namespace

// ---- the destroy family ----------------------------------------------------------------------

void Network_DestroySocket(int32_t id)
{
    if (!InRange(id)) {
        DebugConsole_Printf("FreeSocket: Specified socket %d invalid\n", id);
        return;
    }
    SocketLock lock;
    // DestroySlot does not check inUse itself, so the test belongs here, under the lock.
    // Destroying the same index twice does nothing the second time unless the index has been given
    // out again.
    if (g_SocketSlots[id].inUse) DestroySlot(id);
}

// Compares pointers without reading through them. Only sockets held directly by a slot are found,
// so a server's listening socket gives -1.
int32_t FreeSocket(zkSocket* socket)
{
    SocketLock lock;
    for (int i = 0; i < NETWORK_MAX_SOCKETS; ++i) {
        if (g_SocketSlots[i].inUse && g_SocketSlots[i].socket == socket) {
            DestroySlot(i);
            return i;
        }
    }
    return -1;
}

void Network_FreeAll()
{
    // The lock is taken anew for each slot, so waiting threads can get in between. Freeing a
    // server in slot 2 also empties the slots of its connections, say 5 and 6, and the loop then
    // finds those unused and passes over them.
    for (int i = 0; i < NETWORK_MAX_SOCKETS; ++i) {
        SocketLock lock;
        if (g_SocketSlots[i].inUse) DestroySlot(i);
    }
}

int32_t Network_IsConnected() { return OS_IsConnected() ? 2 : 0; }

void Network_Register()
{
    {
        SocketLock lock;
        // Anything a previous game left is freed before the table starts empty.
        for (int i = 0; i < NETWORK_MAX_SOCKETS; ++i)
            if (g_SocketSlots[i].inUse) DestroySlot(i);
        // Must follow the frees, since overwriting a used slot would lose the pointers through
        // which DestroySlot deletes.
        for (SocketSlot& slot : g_SocketSlots) slot = SocketSlot{0, 0, nullptr, nullptr};
    }
    Function_Add("network_create_socket", F_NetworkCreateSocket, 1);
    Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2);
    Function_Add("network_create_server", F_NetworkCreateServer, 3);
    Function_Add("network_create_server_raw", F_NetworkCreateServerRaw, 3);
    Function_Add("network_connect", F_NetworkConnect, 3);
    Function_Add("network_connect_raw", F_NetworkConnectRaw, 3);
    Function_Add("network_connect_async", F_NetworkConnectAsync, 3);
    Function_Add("network_connect_raw_async", F_NetworkConnectRawAsync, 3);
    Function_Add("network_send_packet", F_NetworkSendPacket, 3);
    Function_Add("network_send_raw", F_NetworkSendRaw, 3);
    Function_Add("network_send_broadcast", F_NetworkSendBroadcast, 3);
    Function_Add("network_send_udp", F_NetworkSendUdp, 5);
    Function_Add("network_send_udp_raw", F_NetworkSendUdpRaw, 5);
    Function_Add("network_resolve", F_NetworkResolve, 1);
    Function_Add("network_destroy", F_NetworkDestroy, 1);
    Function_Add("network_set_timeout", F_NetworkSetTimeout, 3);
    // Registered with -1 where the others give a fixed count: codes 0 to 4 read two arguments and
    // code 5 reads three.
    Function_Add("network_set_config", F_NetworkSetConfig, -1);
}
