// Collision queries and the collision tree: place_meeting and instance_place over a room of
// 10,000 instances, and the tree update when 1,000 of them move every frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"

namespace {

constexpr int kInstances = 10000;
constexpr float kWorld = 4000.0f;

// Sets up global engine state in the constructor and tears it down in the destructor, so only one
// may exist at a time. Each benchmark holds one as a local, which keeps the setup outside the
// timed loop.
struct World {
    std::vector<CInstance*> instances;
    CInstance* probe = nullptr;

    World() {
        Object_Init();
        Collision_ClearSprites();
        CollisionSpriteInfo box;
        box.right = 15;
        box.bottom = 15;
        Collision_SetSprite(0, box);
        // Both objects use sprite 0, so probe and crates share one collision box.
        Object_Add(0, "crate")->spriteIndex = 0;
        Object_Add(1, "probe")->spriteIndex = 0;
        g_RunRoom = new CRoom();
        g_CollisionSettersQueue = true;
        Collision_ResetTree();
        // The fixed seed repeats the layout. C++ leaves the order of the two pos(rng) arguments
        // open, so another compiler may swap x and y.
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> pos(0, kWorld);
        for (int k = 0; k < kInstances; ++k) {
            instances.push_back(Command_InstanceCreateDepth(0, pos(rng), pos(rng), 0, nullptr, nullptr));
        }
        // Kept out of instances, so the tree benchmark never moves it.
        probe = Command_InstanceCreateDepth(1, 0, 0, 0, nullptr, nullptr);
        Collision_PrepareTarget(0);  // the first query puts the object in the tree
    }
    ~World() {
        // Walks the room's own list, so it has to run before the room is deleted.
        for (CInstance* i : g_RunRoom->active) Collision_RemoveInstance(i);
        delete g_RunRoom;
        g_RunRoom = nullptr;
        Collision_ResetTree();
        g_CollisionSettersQueue = false;
        Object_Free();
    }
};

void BM_PlaceMeeting(benchmark::State& state) {
    World w;
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> pos(0, kWorld);
    int hits = 0;
    for (auto _ : state) {
        // The random draws are timed along with the query. Summing the hits uses every result and
        // feeds hit_rate: 250 hits in 1000 queries give 0.25.
        hits += Command_PlaceMeeting(w.probe, 0, pos(rng), pos(rng)) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hit_rate"] = (double)hits / (double)state.iterations();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceMeeting);

void BM_InstancePlaceList(benchmark::State& state) {
    World w;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(0, kWorld);
    InstanceList list;
    for (auto _ : state) {
        // The list is shared by all iterations and emptied first, so earlier results do not pile
        // up.
        list.clear();
        Command_InstancePlace(w.probe, pos(rng), pos(rng), 0, &list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstancePlaceList);

// One frame: 1,000 instances move a few pixels, then a query refreshes the tree.
void BM_TreeUpdate1000Moving(benchmark::State& state) {
    World w;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> step(-3, 3);
    int frame = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1000; ++k) {
            // A window of 1000 slides over the instances: frame 0 moves 0 to 999, frame 9 moves
            // 9000 to 9999, and frame 10 wraps back to 0.
            CInstance* i = w.instances[(frame * 1000 + k) % kInstances];
            Instance_SetPosition(i, i->x + step(rng), i->y + step(rng));
        }
        // Flushed once after the whole batch and inside the timed loop, so the cost covers both
        // the moves and the refresh.
        Collision_FlushRefreshList();
        ++frame;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TreeUpdate1000Moving);

}  // namespace
