// What the physics runner tests written with the RunnerGame helpers share: a box body bound to
// self, a physics room, a try around a call, and the last number of an output line.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

namespace phygame {

using namespace rungame;

// A box fixture of half extents half x half pixels at the density, bound to self (kept in the
// instance variable fix).
inline void BindBox(VMAssembler& a, double half, double density)
{
    Set(a, -1, "fix", Result("physics_fixture_create", {}));
    Do(a, "physics_fixture_set_box_shape", {V(-1, "fix"), D(half), D(half)});
    Do(a, "physics_fixture_set_density", {V(-1, "fix"), D(density)});
    Do(a, "physics_fixture_bind", {V(-1, "fix"), D(-1)});
}

// A physics room of the instances (at the writer's 0.1 metres a pixel).
inline datafile::RoomSpec PhysicsRoom(const std::vector<datafile::RoomInstanceSpec>& instances)
{
    datafile::RoomSpec r;
    r.physics = true;
    r.instances = instances;
    return r;
}

// try { body } catch (e) { print label caught e.message }, with the runtime's own try hooks.
inline void Caught(VMAssembler& a, const std::string& label, const std::function<void(VMAssembler&)>& body)
{
    TryCatch(a, body, {}, [&](VMAssembler& b) { Print(b, label + " caught {0}", {CaughtMessage()}); });
}

// The number after the last space of an output line.
inline int LastNumber(const std::string& line) { return std::atoi(line.c_str() + line.rfind(' ') + 1); }

}  // namespace phygame
