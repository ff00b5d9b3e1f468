// Fixture of the network tests: the network and buffer built-ins registered, calls by name,
// every async networking event recorded with its map and buffer bytes, console lines and
// runtime errors captured, and a pump that runs the frame's socket poll and event dispatch.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Networking/Function_Network.h"
#include "Files/Networking/Network_Process.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkServer.h"
#include "Files/Networking/zkSocket.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/Console.h"

namespace net_test {

// A value that releases itself.
struct Val {
    RValue v;
    // A defined empty value: the destructor runs RValue_Free on whatever is here, and the text
    // constructor assigns over it.
    Val() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    Val(double d) { v.v64 = 0; v.val = d; v.flags = 0; v.kind = VALUE_REAL; }
    // Without this overload a literal 0 would be ambiguous, since it converts equally well to
    // double and to a null const char*.
    Val(int d) : Val((double)d) {}
    Val(const char* text) : Val() { RValue_AssignString(&v, text); }
    Val(const std::string& text) : Val(text.c_str()) {}
    Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
    Val& operator=(const Val& o) { RValue_Assign(&v, &o.v); return *this; }
    ~Val() { RValue_Free(&v); }
    double real() const { return v.val; }
    std::string str() const {
        const char* t = RValue_GetStringText(&v);
        return t ? t : "<not a string>";
    }
};

// One async networking event as the scripts saw it.
struct NetEvent {
    // MapInt's -1 for a missing key matches these defaults, so -1 can mean either that the event
    // lacked the key or that it held -1.
    int type = -1, id = -1, socket = -1, size = -1, port = -1, otherPort = -1, messageType = -1, succeeded = -1;
    std::string ip;
    std::string data;  // the bytes of a data event's buffer
    // Tells a missing message_type key from one whose value is -1, which messageType alone cannot
    // do.
    bool hasMessageType = false;
};

// Function-local statics give one list per process even when several test sources include this
// header, and let the captureless handlers below reach them.
inline std::vector<NetEvent>& Events() { static std::vector<NetEvent> e; return e; }
inline std::vector<std::string>& ConsoleLines() { static std::vector<std::string> c; return c; }
inline std::vector<std::string>& Errors() { static std::vector<std::string> e; return e; }

// Returns a pointer into the map's own entry, or null when the map or the key is missing. Read it
// before the map is changed or freed.
inline const RValue* MapValue(int map, const char* key)
{
    CDS_Map* m = DsMap_Get(map);
    if (!m) return nullptr;
    Val k(key);
    CHashEntry* e = m->Find(&k.v);
    return e ? &e->value : nullptr;
}
inline int MapInt(int map, const char* key)
{
    const RValue* v = MapValue(map, key);
    // Truncates toward zero and does not check the kind, so it suits numeric keys only.
    return v ? (int)v->val : -1;
}
inline std::string MapText(int map, const char* key)
{
    const RValue* v = MapValue(map, key);
    const char* t = v ? RValue_GetStringText(v) : nullptr;
    return t ? t : "<none>";
}

// Installed as the fire handler. It copies everything out of the current async_load map by value,
// so a test can still inspect an event after its map and buffer are gone.
inline void RecordEvent(int32_t eventNumber)
{
    if (eventNumber != NETWORK_ASYNC_EVENT) return;
    const int map = g_DsAsyncLoadIndex;
    NetEvent e;
    e.type = MapInt(map, "type");
    e.id = MapInt(map, "id");
    e.socket = MapInt(map, "socket");
    e.size = MapInt(map, "size");
    e.port = MapInt(map, "port");
    e.otherPort = MapInt(map, "other_port");
    e.succeeded = MapInt(map, "succeeded");
    e.ip = MapText(map, "ip");
    e.hasMessageType = MapValue(map, "message_type") != nullptr;
    e.messageType = MapInt(map, "message_type");
    if (e.type == 3) {
        IBuffer* b = Buffer_Get(MapInt(map, "buffer"));
        // The explicit length keeps zero bytes inside the data. Without a buffer, data stays
        // empty.
        if (b) e.data.assign(reinterpret_cast<const char*>(b->m_pData), (size_t)b->m_UsedSize);
    }
    Events().push_back(e);
}

// A test typically starts work with Call or Num, runs PumpUntil on a condition, then checks Of,
// ConsoleHas or ErrorSeen. Nothing is recorded from the queue unless something pumps.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable tables are set up once per process, by the first test that runs.
        static bool tables = false;
        if (!tables) {
            Variable_InitTables(0, 256, 0);
            tables = true;
        }
        if (!g_pGCObjectContainer) g_pGCObjectContainer = new GCObjectContainer();
        // Must precede the two registrations, which fill the table that Call searches by name.
        Function_Clear();
        Buffer_Manager_Register();
        Network_Register();
        Events().clear();
        ConsoleLines().clear();
        Errors().clear();
        // Kept so that TearDown can put back the hook that was there before the test.
        m_hook = g_pRuntimeErrorHook;
        g_pRuntimeErrorHook = [](const char* message) { Errors().push_back(message ? message : ""); };
        g_ErrorThrowMode = false;
        g_ErrorSuppressed = false;
        g_ErrorHeadless = true;
        g_ErrorAborted = true;  // reports are recorded, nothing is shown
        AsyncEvent_SetFireHandler(RecordEvent);
        AsyncEvent_SetBufferFree([](int32_t index) { Buffer_Free(index); });
        Console_SetOutputCallback([](const char* text) { ConsoleLines().push_back(text ? text : ""); });
    }

    void TearDown() override
    {
        Network_FreeAll();
        // The settings and the reliable-UDP counters outlive the sockets: each test starts afresh.
        Network_ResetSettings();
        Rely_Reset();
        // Runs one last dispatch while the recording handler is still installed; what remains
        // queued is dropped next, before the handler and the buffers go. Events recorded here are
        // cleared by the next SetUp.
        ProcessHttpRequests();
        AsyncEvent_DropAll();
        AsyncEvent_SetFireHandler(nullptr);
        Console_SetOutputCallback(nullptr);
        Buffer_FreeAll();
        DsAll_Free();
        g_pRuntimeErrorHook = m_hook;
        g_ErrorRaised = false;
        g_ErrorHeadless = false;
        g_ErrorAborted = false;
        TempString_Reset();
    }

    // Runs a built-in directly, without bytecode. An unknown name fails the test through
    // EXPECT_TRUE but does not stop it; a null entry then yields an undefined value.
    static Val Call(const char* name, std::initializer_list<Val> args = {})
    {
        int id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        Val result;
        BuiltinFunction* entry = Function_Entry(id);
        if (!entry) return result;
        std::vector<RValue> raw;
        // Plain copies laid out contiguously for the built-in. The Vals in args stay the owners
        // and outlive the call.
        for (const Val& a : args) raw.push_back(a.v);
        // The global names the built-in being run; the earlier value is restored afterwards, so
        // calls can nest.
        BuiltinFunction* saved = CurrentBuiltinEntry;
        CurrentBuiltinEntry = entry;
        entry->function(result.v, nullptr, nullptr, (int)raw.size(), raw.empty() ? nullptr : raw.data());
        CurrentBuiltinEntry = saved;
        return result;
    }
    static int Num(const char* name, std::initializer_list<Val> args = {}) { return (int)Call(name, args).real(); }

    // A fixed buffer holding the bytes.
    static int MakeBuffer(const std::string& bytes)
    {
        const int index = Buffer_Create((int)bytes.size(), 0, 1);
        IBuffer* b = Buffer_Get(index);
        if (b && !bytes.empty()) std::memcpy(b->m_pData, bytes.data(), bytes.size());
        // The memcpy goes round the buffer's own writing, so the used size is set by hand: 3 for
        // "abc".
        if (b) b->m_UsedSize = (int)bytes.size();
        return index;
    }

    // One frame's network work: the socket poll, then the event dispatch.
    static void Pump()
    {
        ProcessSockets();
        ProcessHttpRequests();
    }
    // Pumps until the condition holds (true) or the time runs out (false).
    static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Pumping and testing come before the deadline check, so even a timeout of 0 gets one
            // full pass, and a condition met on the last pass still counts.
            Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Events of a type (and socket id when given).
    static std::vector<NetEvent> Of(int type, int id = -2)
    {
        // The wildcard is -2 because -1 is a real recorded value: Of(3, -1) selects the data
        // events that carried no id.
        std::vector<NetEvent> out;
        for (const NetEvent& e : Events())
            if (e.type == type && (id == -2 || e.id == id)) out.push_back(e);
        return out;
    }
    static bool HasEvent(int type, int id = -2) { return !Of(type, id).empty(); }

    // Searches each captured piece separately, so text split over two outputs is found only
    // through Console().
    static bool ConsoleHas(const std::string& part)
    {
        for (const std::string& line : ConsoleLines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    static std::string Console()
    {
        // Joined without separators: "ab" and "cd" become "abcd".
        std::string all;
        for (const std::string& line : ConsoleLines()) all += line;
        return all;
    }
    static bool ErrorSeen(const std::string& part)
    {
        for (const std::string& e : Errors())
            if (e.find(part) != std::string::npos) return true;
        return false;
    }

    // The port a server's listening socket or a socket's handle is bound to.
    static int ServerPort(int id) { return g_SocketSlots[id].server ? g_SocketSlots[id].server->BoundPort() : 0; }
    // The id indexes the slot table unchecked, so it must be a valid slot. An empty slot or a
    // failed address query gives 0.
    static int SocketPort(int id)
    {
        zkSocket* s = g_SocketSlots[id].socket;
        HostSockAddr a;
        return s && HostSocket_LocalAddress(s->handle, &a) ? a.port : 0;
    }

private:
    void (*m_hook)(const char*) = nullptr;
};

}  // namespace net_test
