// The pieces of a networking game whose bytecode the tests and benchmarks write by hand: one
// object, obj_net, in one room; its socket in global.sock, made and connected in its Create event;
// text sent to the peer; the fields of an async event; and a frame kept busy until a time, while
// the connection reads ahead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/BytecodeAssembler.h"

namespace netgame {

// A real or a string constant pushed as a variable entry.
VMAssembler& Real(VMAssembler& a, double v);
VMAssembler& Str(VMAssembler& a, const std::string& s);

// ds_map_find_value(async_load, key) on the stack.
VMAssembler& AsyncValue(VMAssembler& a, const char* key);

// if (self.name <cmp> value) { body }, cmp the comparison kind of the Set opcode (3 equal,
// 6 greater, ...).
void If(VMAssembler& a, const char* name, int cmp, double value, const std::function<void(VMAssembler&)>& body);

// global.sock = network_create_socket_ext(kind, 0); network_set_config(0, 4000);
// connect(global.sock, url, 0), connect network_connect_raw_async or network_connect_async.
void CreateAndConnect(VMAssembler& a, double kind, const std::string& url, const char* connect = "network_connect_raw_async");

// b = buffer_create(64, buffer_grow, 1); buffer_write(b, buffer_text, text);
// network_send_raw(global.sock, b, len, network_send_text)
void SendText(VMAssembler& a, const std::string& text);

// wait = get_timer() + micros: the next BusyUntilWait is busy until then.
void WaitFor(VMAssembler& a, double micros);
// if (wait > 0) { while (get_timer() < wait) {} wait = 0 }
void BusyUntilWait(VMAssembler& a);

// The header (the game's name, the major version, room 0 first), obj_net with the events (type,
// number, code index) and rm_main at 60 steps a second holding one obj_net, id 100001.
void WriteNetGameTables(datafile::DataFileWriter& w, const std::string& gameName,
                        const std::vector<datafile::EventSpec>& events, int32_t major = datafile::HeaderSpec().major);

}  // namespace netgame
