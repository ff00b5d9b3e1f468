/*
 * Emits bytecode for the steps of a networking game and writes the tables that game needs. The
 * emitters append to the assembler they are given and run nothing themselves. Arguments are pushed
 * last to first, so the value pushed just before a call is its first argument. The emitted pieces
 * share state in the game: CreateAndConnect stores global.sock, which SendText reads, and WaitFor
 * sets the instance variable wait, which BusyUntilWait uses up.
 */
#include "tests/support/NetGame.h"

namespace netgame {

VMAssembler& Real(VMAssembler& a, double v) { return a.PushD(v).Conv(VMT_DOUBLE, VMT_VAR); }
VMAssembler& Str(VMAssembler& a, const std::string& s) { return a.PushS(s).Conv(VMT_STRING, VMT_VAR); }

VMAssembler& AsyncValue(VMAssembler& a, const char* key)
{
    Str(a, key).PushV(-1, "async_load").Call("ds_map_find_value", 2);
    return a;
}

void If(VMAssembler& a, const char* name, int cmp, double value, const std::function<void(VMAssembler&)>& body)
{
    const int skip = a.Label();
    // The comparison leaves a boolean, and Bf jumps past the body when it is false.
    a.PushV(-1, name).PushD(value).Set(cmp, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

void CreateAndConnect(VMAssembler& a, double kind, const std::string& url, const char* connect)
{
    Real(a, 0);
    Real(a, kind).Call("network_create_socket_ext", 2).Pop(-5, "sock", VMT_VAR);
    Real(a, 4000);
    Real(a, 0).Call("network_set_config", 2).Popz();
    Real(a, 0);
    Str(a, url).PushV(-5, "sock").Call(connect, 3).Popz();
}

void SendText(VMAssembler& a, const std::string& text)
{
    Real(a, 1);
    Real(a, 1);
    Real(a, 64).Call("buffer_create", 3).Pop(-1, "b", VMT_VAR);
    Str(a, text);
    Real(a, 13).PushV(-1, "b").Call("buffer_write", 3).Popz();
    Real(a, 2);
    // The length is the text's byte count, so only the text is sent, whatever the buffer's size.
    Real(a, (double)text.size()).PushV(-1, "b").PushV(-5, "sock").Call("network_send_raw", 4).Popz();
}

void WaitFor(VMAssembler& a, double micros)
{
    a.Call("get_timer", 0);
    Real(a, micros).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, "wait", VMT_VAR);
}

void BusyUntilWait(VMAssembler& a)
{
    If(a, "wait", 6, 0, [](VMAssembler& b) {
        const int loop = b.Label();
        const int out = b.Label();
        b.Bind(loop);
        b.Call("get_timer", 0).PushV(-1, "wait").Set(1, VMT_VAR, VMT_VAR).Bf(out);
        b.B(loop);
        b.Bind(out);
        // Clearing wait makes later calls skip the loop until WaitFor sets a new time.
        Real(b, 0).Pop(-1, "wait", VMT_VAR);
    });
}

void WriteNetGameTables(datafile::DataFileWriter& w, const std::string& gameName,
                        const std::vector<datafile::EventSpec>& events, int32_t major)
{
    datafile::HeaderSpec h;
    h.gameName = gameName;
    h.major = major;
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_net";
    o.events = events;
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm_main";
    r.speed = 60;
    // Object index 0 is obj_net, the only object written above.
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});
}

}  // namespace netgame
