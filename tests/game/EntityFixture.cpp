// The world-entity fixture: entering the world, world updates, entity access, stepping, frames.
#include "EntityFixture.h"

#include <sys/stat.h>

#include <fstream>

#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "tests/support/ImageEncode.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(EntityFind);

namespace gametest {

// The order matters: the character can be asked for once the login is done, and the player is read
// once the world has arrived. A failed ASSERT returns from this helper alone, so a test that must
// not go on without a world has to check for a fatal failure itself.
void WorldEntityTest::EnterWorld(bool pings)
{
    StartGame();
    LogIn(pings);
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}), Value());
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld00; })) << "the world's room was not entered";
    ASSERT_TRUE(RunUntil([] { return Entity(kMonsterId) != nullptr; }));
    // Read after both waits, since the instance is made while the game enters the world.
    player = ksl::Global("playerIns").Instance();
    ASSERT_NE(player, nullptr);
}

void WorldEntityTest::PushDeltas(const std::vector<std::string>& elements)
{
    std::string list;
    for (const std::string& e : elements) list += (list.empty() ? "" : ",") + e;
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Deltas\",\"deltas\":[" + list + "]}}"));
}

void WorldEntityTest::PushAndSettle(const std::vector<std::string>& elements, int timeoutMs)
{
    // Static, so the ids go on rising from 91001 across the tests of one process and a marker from
    // an earlier push cannot end the wait too soon. Tests should keep their own ids out of this
    // range.
    static int marker = 91000;
    ++marker;
    std::vector<std::string> all = elements;
    // The marker entity is not removed afterwards: each call leaves one more "Rat" on tile 1, 1,
    // which matters to a test that counts entities or looks at that tile.
    all.push_back(Create(marker, 5, 1, 1, R"("name":"Rat","hp":1,"maxHp":1)"));
    PushDeltas(all);
    ASSERT_TRUE(RunUntil([&] { return Entity(marker) != nullptr; }, timeoutMs)) << "the updates were not applied";
}

// The fields are pasted in as raw JSON members after a comma, so they must hold at least one
// member and no outer braces, as in "name":"Rat","hp":1.
std::string WorldEntityTest::Create(int id, int type, int x, int y, const std::string& fields)
{
    return "{\"event\":\"create\",\"entity\":{\"type\":" + std::to_string(type) + ",\"entityId\":" + std::to_string(id) +
           ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"worldInd\":0,\"visible\":true," + fields + "}}";
}

// The script answers "noone" for an unknown id. Turning that into nullptr lets the waits above
// compare against a plain pointer.
CInstance* WorldEntityTest::Entity(double id)
{
    const Value found = ksl::CallScript(&ksl_Script_EntityFind, id);
    return found == Value(ksl::kNoone) ? nullptr : found.Instance();
}

double WorldEntityTest::Num(CInstance* inst, const char* name) { return ksl::Get(inst, name).Real(); }

CInstance* WorldEntityTest::Gui() { return ksl::Call("instance_find", game::obj::objGUI, 0).Instance(); }

double WorldEntityTest::AlarmOf(CInstance* inst, int n)
{
    // Alarms belong to the instance that is self, so the value is read inside With and carried out
    // through v.
    double v = 0;
    ksl::With(Value(inst), [&](CInstance*) { v = ksl::Builtin("alarm", n).Real(); });
    return v;
}

Value WorldEntityTest::Method(CInstance* inst, const char* name, std::vector<Value> args)
{
    Value out;
    // The function is looked up in the instance's own variable, whereas As() below calls a
    // built-in by its name.
    ksl::With(Value(inst), [&](CInstance*) { out = ksl::CallMethodArgs(ksl::Get(inst, name), static_cast<int>(args.size()), args.data()); });
    return out;
}

Value WorldEntityTest::As(CInstance* inst, const char* name, std::vector<Value> args)
{
    Value out;
    ksl::With(Value(inst), [&](CInstance*) { out = ksl::CallArgs(name, static_cast<int>(args.size()), args.data()); });
    return out;
}

// Gives the entity its target and runs a single moveStep by hand. The final check fails if some of
// the path is still left after that step.
void WorldEntityTest::StandAt(CInstance* inst, int tx, int ty)
{
    g_DeltaTime = kFrame60;
    ksl::Set(inst, "visible", true);  // shown entities glide; hidden ones jump
    Method(inst, "applyMoveForce", {tx, ty});
    Method(inst, "moveStep");
    ASSERT_EQ(Num(inst, "movePathSize"), 0);
}

void WorldEntityTest::Step(int64_t frameTime)
{
    // Set again on each step, because the update reads this global and StandAt() changes it too.
    g_DeltaTime = frameTime;
    Run_Update();
}

// The check comes after the step, so an instance that goes in the first step gives 1, and so does
// one that was already gone before the call.
int WorldEntityTest::StepsToEnd(const Value& inst, int64_t frameTime, int limit)
{
    for (int steps = 1; steps <= limit; ++steps) {
        Step(frameTime);
        if (!ksl::Call("instance_exists", inst).Bool()) return steps;
    }
    return limit + 1;
}

// Copies the entries, so the array keeps the state of this moment when the list changes later.
Value WorldEntityTest::ListEntries(CInstance* list)
{
    const Value ds = ksl::Get(list, "textList");
    Value out = ksl::Array();
    const int n = ksl::Call("ds_list_size", ds).Int();
    for (int i = 0; i < n; ++i) out.Push(ksl::Call("ds_list_find_value", ds, i));
    return out;
}

int Shot::Count(bool world, double l, double t, double r, double b, const std::function<bool(const uint8_t*)>& test) const
{
    // World coordinates lose the camera's corner before scaling: with vx 100 and a scale of 3, x =
    // 110 becomes window column 30. GUI coordinates are just scaled. The right and bottom edges
    // are exclusive, and pixels outside the window are skipped.
    const double k = world ? worldScale : guiScale, ox = world ? vx : 0, oy = world ? vy : 0;
    int n = 0;
    for (int y = static_cast<int>((t - oy) * k); y < static_cast<int>((b - oy) * k); ++y)
        for (int x = static_cast<int>((l - ox) * k); x < static_cast<int>((r - ox) * k); ++x)
            if (x >= 0 && y >= 0 && x < width && y < height) n += test(&rgba[(static_cast<size_t>(y) * width + x) * 4]);
    return n;
}

int Shot::Differ(const Shot& o, bool world, double l, double t, double r, double b) const
{
    return Count(world, l, t, r, b, [&](const uint8_t* p) {
        // The pixel's byte offset in this frame is used in the other one, so both must have the
        // same size, and the same camera position if world coordinates are to mean the same place.
        // Alpha is not compared.
        const uint8_t* q = o.rgba.data() + (p - rgba.data());
        return p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
    });
}

Shot Capture(const std::string& name)
{
    Shot f;
    f.width = ksl::Call("window_get_width").Int();
    f.height = ksl::Call("window_get_height").Int();
    const Value cam = ksl::Builtin("view_camera", 0);
    f.vx = ksl::Call("camera_get_view_x", cam).Real();
    f.vy = ksl::Call("camera_get_view_y", cam).Real();
    f.worldScale = f.width / ksl::Call("camera_get_view_width", cam).Real();
    f.guiScale = f.width / ksl::Call("display_get_gui_width").Real();
    int32_t format = 6;
    uint8_t* pixels = GR_D3D_ReadScreen(0, 0, f.width, f.height, &format);
    // An ASSERT cannot be used in a function that returns a value. When the read fails, the Shot
    // comes back with its sizes and scales set but with rgba empty.
    EXPECT_NE(pixels, nullptr);
    if (!pixels) return f;
    f.rgba.assign(pixels, pixels + static_cast<size_t>(f.width) * f.height * 4);
    // The buffer belongs to the caller and is freed once its pixels are copied.
    delete[] pixels;
    const std::string dir = BuildDir() + "/test-artefacts";
    // The result is ignored because the folder usually exists from an earlier capture.
    mkdir(dir.c_str(), 0755);
    const auto png = imagefix::EncodePNG_RGBA(f.width, f.height, f.rgba);
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return f;
}

}  // namespace gametest
