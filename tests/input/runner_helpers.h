// Helpers of the input tests that run the runner on a writer-made game: bytecode snippets that
// print values, the game's skeleton, and reading what the events printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/VM_Assembler.h"
#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter.h"

namespace inputtest {

// show_debug_message(label + string(<the value body leaves on the stack>)).
template <typename Body>
void Show(VMAssembler& a, const std::string& label, Body body)
{
    a.PushS(label).Conv(VMT_STRING, VMT_VAR);
    body(a);
    a.Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
}

// Pushes a real as a value.
inline VMAssembler& Real(VMAssembler& a, double v) { return a.PushD(v).Conv(VMT_DOUBLE, VMT_VAR); }
inline VMAssembler& Text(VMAssembler& a, const std::string& s) { return a.PushS(s).Conv(VMT_STRING, VMT_VAR); }

// ds_map_find_value(async_load, key) (or of another map variable).
inline VMAssembler& MapValue(VMAssembler& a, const std::string& key, const std::string& mapVariable = "async_load")
{
    return Text(a, key).PushV(-1, mapVariable).Call("ds_map_find_value", 2);
}

// show_debug_message of several parts joined by spaces: the label, then each part's value.
template <typename... Parts>
void ShowAll(VMAssembler& a, const std::string& label, Parts... parts)
{
    a.PushS(label).Conv(VMT_STRING, VMT_VAR);
    auto one = [&](auto part) {
        a.PushS(" ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        part(a);
        a.Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    };
    (one(parts), ...);
    a.Call("show_debug_message", 1).Popz();
}

inline int Add(datafile::DataFileWriter& w, VMAssembler& a) { return bytecode::AddCode(w, a); }

// Lines of the output that start with prefix, in order.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) seen.push_back(line);
    }
    return seen;
}

// The header of the one-room game below. It goes first, as in a real file: the chunks are read
// in file order, and the layout of the variables depends on the header's version.
inline void AddRoomHeader(datafile::DataFileWriter& w, int major = 2)
{
    datafile::HeaderSpec h;
    h.gameName = "InputGame";
    h.major = major;
    h.roomOrder = {0};
    w.Header(h);
}

// A game of one room (640 x 480) with the given objects, after AddRoomHeader; instances listed
// by object index at the positions given.
struct Placed {
    int object;
    int x, y;
};
inline void AddRoomGame(datafile::DataFileWriter& w, const std::vector<datafile::ObjectSpec>& objects,
                        const std::vector<Placed>& placed)
{
    w.Objects(objects);
    datafile::RoomSpec r;
    r.name = "rm_main";
    int id = 100001;
    for (const Placed& p : placed) r.instances.push_back({.x = p.x, .y = p.y, .objectIndex = p.object, .id = id++});
    w.Rooms({r});
}

}  // namespace inputtest
