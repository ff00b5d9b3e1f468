// What the physics runner tests write into their games: built-in calls on self's variables,
// printed numbers, box bodies, code entries and physics rooms; the run of the runner on the data
// file, and the numbers read back from its output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tests/physics/runner_game.h"
#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"

namespace phyrun {

// An argument: a number, or the name of an instance variable of self.
using Arg = std::variant<double, std::string>;

// name(args...) with the result stored into an instance variable of self, or dropped.
inline void CallFn(VMAssembler& a, const char* name, const std::vector<Arg>& args, const char* store = nullptr)
{
    for (auto it = args.rbegin(); it != args.rend(); ++it) {  // pushed last first
        if (const double* d = std::get_if<double>(&*it)) a.PushD(*d).Conv(VMT_DOUBLE, VMT_VAR);
        else a.PushV(-1, std::get<std::string>(*it));
    }
    a.Call(name, static_cast<int>(args.size()));
    if (store) a.Pop(-1, store, VMT_VAR);
    else a.Popz();
}

// show_debug_message(tag + string(round(<instance>.<variable>))); lines "v name=value" are read
// back by Numbers.
inline void Print(VMAssembler& a, const std::string& tag, int instance, const char* variable)
{
    a.PushS(tag).Conv(VMT_STRING, VMT_VAR).PushV(instance, variable).Call("round", 1).Call("string", 1);
    a.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
}

// A box fixture of half extents (hw, hh) bound to self and deleted again.
inline void BoxBody(VMAssembler& a, double hw, double hh, double density)
{
    CallFn(a, "physics_fixture_create", {}, "fix");
    CallFn(a, "physics_fixture_set_box_shape", {std::string("fix"), hw, hh});
    CallFn(a, "physics_fixture_set_density", {std::string("fix"), density});
    CallFn(a, "physics_fixture_bind", {std::string("fix"), -1.0});
    CallFn(a, "physics_fixture_delete", {std::string("fix")});
}

inline int Code(datafile::DataFileWriter& w, VMAssembler& a)
{
    a.Exit();
    return w.AddCode(bytecode::ToCodeSpec(w, a));
}

// A physics room of the instances at 0.1 metres a pixel with the gravity's y.
inline datafile::RoomSpec PhysicsRoom(const char* name, const std::vector<datafile::RoomInstanceSpec>& instances,
                                      float gravityY = 0)
{
    datafile::RoomSpec room = phygame::PhysicsRoom(instances);
    room.name = name;
    room.gravityY = gravityY;
    return room;
}

// A test that runs the runner on a data file it writes.
class PhysicsRunnerTest : public RunnerTestBase {
protected:
    using RunnerTestBase::RunnerTestBase;

    // Writes the data file into the test's folder and runs the runner on it (with "-headless"
    // when asked).
    void Run(datafile::DataFileWriter& w, ChildResult& r, bool headless = false)
    {
        const std::string game = dir + "/game.win";
        ASSERT_TRUE(WriteFileBytes(game, w.Build()));
        std::vector<std::string> args = {"-game", game};
        if (headless) args.push_back("-headless");
        // Frames open the GL device: the driver's own allocations at exit are not the runner's
        // leaks (the physics code's are checked in process).
        r = RunChild(runner, args,
                     {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                      LeakCheckOff()},
                     60000);
    }
};

// The last number printed after each tag.
inline std::map<std::string, double> Numbers(const std::string& out)
{
    std::map<std::string, double> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line.rfind("v ", 0) != 0) continue;
        values[line.substr(2, eq - 2)] = std::atof(line.c_str() + eq + 1);
    }
    return values;
}

}  // namespace phyrun
