// Physics: 1,000 boxes falling into a walled pile, 120 frames, stepped through a room's physics
// world (instances following their bodies, contacts recorded and dispatched as collision events)
// and through a plain Box2D loop on the same scene. Counters: frames per second of each, and
// their ratio (the wrapper's overhead). A second scene packs 4,900 boxes so that each overlaps
// its neighbours: its first frames record some 20,000 touching pairs at once, and the counter is
// the slowest of its frames (the contact stack's growth and its pair search set it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {
constexpr int BOXES = 1000;
constexpr int FRAMES = 120;
constexpr float SCALE = 0.1f;  // metres per pixel

// The scene in metres: a floor and two walls 40 metres apart, boxes of 0.5 metres in a grid.
struct Piece {
    float x, y, hw, hh;
    bool dynamic;
};
std::vector<Piece> Scene()
{
    std::vector<Piece> s = {{20, 40, 21, 0.5f, false}, {-0.5f, 20, 0.5f, 21, false}, {40.5f, 20, 0.5f, 21, false}};
    for (int k = 0; k < BOXES; ++k) s.push_back({1 + (k % 38) * 1.0f, 38 - (k / 38) * 1.2f, 0.25f, 0.25f, true});
    return s;
}

double PlainBox2D()
{
    b2World world(b2Vec2(0, 10));
    for (const Piece& p : Scene()) {
        b2BodyDef d;
        d.type = p.dynamic ? b2_dynamicBody : b2_staticBody;
        d.position.Set(p.x, p.y);
        b2PolygonShape box;
        box.SetAsBox(p.hw, p.hh);
        world.CreateBody(&d)->CreateFixture(&box, p.dynamic ? 1.0f : 0.0f);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) world.Step(1.0f / 60, 10, 10);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void NoEvent(int32_t, CInstance*, CInstance*, int, int) {}

double EngineWorld(const std::vector<Piece>& scene, int frames, double* worstFrame = nullptr)
{
    // Walls (object 0) and boxes (object 1) collide with each other and boxes with boxes.
    Object_Init();
    for (int i = 0; i < 2; ++i) {
        CObject* o = Object_Add(i, i == 0 ? "obj_wall" : "obj_box");
        o->usesPhysics = true;
    }
    for (auto [a, b] : {std::pair{1, 0}, {1, 1}}) Object_Find(a)->events[MakeEventKey(EVENT_COLLISION, b)].codeIndex = 1;
    Object_Prepare();
    ObjectLists_Init();
    g_pfnEventExecute = NoEvent;
    auto* room = new CRoom();
    room->speed = 60;
    room->m_pPhysicsWorld = new CPhysicsWorld(SCALE, 60);
    g_RunRoom = room;
    CPhysicsFixture* fixture = PhysicsFixture_Create();
    for (const Piece& p : scene) {
        auto* i = new CInstance(p.x / SCALE, p.y / SCALE, Room_NextInstanceId(), p.dynamic ? 1 : 0);
        room->AddInstance(i);
        fixture->SetBoxShape(p.hw, p.hh);
        fixture->definition->density = p.dynamic ? 1.0f : 0.0f;
        room->m_pPhysicsWorld->BindFixture(fixture, i, 0, 0, false);
    }
    PhysicsFixture_Delete(fixture->id);
    const auto start = std::chrono::steady_clock::now();
    double worst = 0;
    for (int f = 0; f < frames; ++f) {
        const auto before = std::chrono::steady_clock::now();
        Physics_RoomUpdate(room, 60, false);
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (worstFrame) *worstFrame = worst;
    for (CInstance* i : room->active) Collision_RemoveInstance(i);
    delete room;
    g_RunRoom = nullptr;
    Collision_ResetTree();
    ObjectLists_Free();
    Object_Free();
    g_pfnEventExecute = nullptr;
    return seconds;
}

void BM_PhysicsPile(benchmark::State& state)
{
    static bool once = false;
    if (!once) {
        BuiltinVar_Init();
        once = true;
    }
    double engine = 0, plain = 0;
    for (auto _ : state) {
        const double e = EngineWorld(Scene(), FRAMES);
        plain += PlainBox2D();
        engine += e;
        state.SetIterationTime(e);
    }
    const double frames = static_cast<double>(FRAMES) * static_cast<double>(state.iterations());
    state.counters["engine_fps"] = frames / engine;
    state.counters["box2d_fps"] = frames / plain;
    state.counters["overhead_ratio"] = engine / plain;
}
BENCHMARK(BM_PhysicsPile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 70 x 70 boxes of 0.8 metres, 0.6 metres apart: they push each other apart.
std::vector<Piece> PackedScene()
{
    std::vector<Piece> s;
    for (int k = 0; k < 70 * 70; ++k) s.push_back({1 + (k % 70) * 0.6f, 1 + (k / 70) * 0.6f, 0.4f, 0.4f, true});
    return s;
}

void BM_PhysicsPackedFrames(benchmark::State& state)
{
    BuiltinVar_Init();
    double worst = 0;
    for (auto _ : state) {
        double w = 0;
        state.SetIterationTime(EngineWorld(PackedScene(), 5, &w));
        worst = std::max(worst, w);
    }
    state.counters["worst_frame_ms"] = worst * 1000.0;
}
BENCHMARK(BM_PhysicsPackedFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
}  // namespace
