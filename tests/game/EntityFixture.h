// The game entered into world 0 against the stand-in, for the tests of the world's entities and
// visual objects: pushing world updates, finding entities by the server's ids, calling their
// methods as their own events do, standing them on tiles with a fixed frame time, stepping the
// game one step at a time at a chosen frame rate, and frames read back from the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LoginFixture.h"

namespace gametest {

constexpr int kOwnId = 1;        // the stand-in's id of the local player
constexpr int kMonsterId = 200;  // the world's monster ("Rat", 30 of 30)
constexpr int64_t kFrame60 = 16667;  // microseconds of one frame at 60 frames per second
constexpr int64_t kFrame30 = 33334;  // a frame factor of just over 2

inline double Tile(int t) { return t * 16 + 8; }

class WorldEntityTest : public LoginTest {
protected:
    // Logs in, asks for the character and waits for the world's room and its monster.
    void EnterWorld(bool pings = false);
    void PushDeltas(const std::vector<std::string>& elements);
    // Pushes the elements and a creation after them; once that entity exists, all were applied.
    // timeoutMs: how long the walk may take (a long "Deltas" goes on over many frames).
    void PushAndSettle(const std::vector<std::string>& elements, int timeoutMs = 20000);
    // A "create" element of an entity record of the type, at a tile of world 0.
    static std::string Create(int id, int type, int x, int y, const std::string& fields);

    static CInstance* Entity(double id);
    static double Num(CInstance* inst, const char* name);
    static CInstance* Gui();
    static double AlarmOf(CInstance* inst, int n);
    // Calls an entity's method with the entity as self, as its own events do.
    static ksl::Value Method(CInstance* inst, const char* name, std::vector<ksl::Value> args = {});
    // A built-in called with the instance as self.
    static ksl::Value As(CInstance* inst, const char* name, std::vector<ksl::Value> args = {});
    // Stands the entity on a tile with an empty path, the frame time that of 60 frames a second.
    static void StandAt(CInstance* inst, int tx, int ty);
    // One step of the game (no drawing) with the given frame time.
    static void Step(int64_t frameTime = kFrame60);
    // Steps until the instance is gone; the number of steps (limit + 1 when it outlived them).
    static int StepsToEnd(const ksl::Value& inst, int64_t frameTime, int limit = 1000);
    // The entries of an objText list instance's textList, as an array.
    static ksl::Value ListEntries(CInstance* list);

    CInstance* player = nullptr;
};

// A frame read back from the window, addressed in world or GUI coordinates.
struct Shot {
    int width = 0, height = 0;
    double worldScale = 1, guiScale = 1, vx = 0, vy = 0;
    std::vector<uint8_t> rgba;

    // Window pixels of a rectangle (world or GUI coordinates) that pass a test.
    int Count(bool world, double l, double t, double r, double b, const std::function<bool(const uint8_t*)>& test) const;
    // Pixels of a rectangle that differ from another frame's.
    int Differ(const Shot& o, bool world, double l, double t, double r, double b) const;
};
// Reads the window back and keeps it as test-artefacts/<name> in the build folder.
Shot Capture(const std::string& name);

}  // namespace gametest
