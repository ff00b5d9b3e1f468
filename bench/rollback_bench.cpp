// Rollback game states: saving and loading back the state of a room of 200 managed instances,
// each with a few variables and an array shared with its neighbour (time per state).
#include <benchmark/benchmark.h>

#include "Files/Code/Array.h"
#include "Files/Code/RefString.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/VariableNames.h"
#include "multiplayer/Rollback_Session.h"

namespace {

void SetUpRoom()
{
    // Both benchmarks, and each of their repeated entries, come through here. The tables are made
    // once per process and TearDownRoom leaves them alone, while the steps below are undone and
    // redone each time.
    static bool tables = false;
    if (!tables) {
        Variable_InitTables(0, 256, 0);
        tables = true;
    }
    BuiltinVar_Init();
    Object_Init();
    Object_Add(0, "obj_unit")->flags |= OBJECT_MANAGED;
    g_RunRoom = new CRoom();
    g_RoomIndex = 0;
    Rollback_ResetInputDefinition();
    Rollback_EnsureInputDefinition();
    Rollback_SetPlayerCount(2);
    RValue shared;
    RValue_SetUndefined(&shared);
    for (int i = 0; i < 200; ++i) {
        // The instance ids run from 100000 to 100199, one each, and all the instances belong to
        // object 0 added above.
        auto* inst = new CInstance(static_cast<float>(i), 0, 100000 + i, 0);
        inst->m_flags |= INSTANCE_BBOX_DIRTY;
        g_RunRoom->AddInstance(inst);
        // An even index starts a new array and the odd one after it reuses that array: instances 0
        // and 1 share one, 2 and 3 the next. That makes 100 arrays for 200 instances, so a state
        // has shared references to deal with.
        if (i % 2 == 0) {
            RValue_Free(&shared);
            RValue_AssignNewArray(&shared, 8);
        }
        inst->AddRValue("path", &shared);
        inst->AddReal("hp", 100 - i);
        inst->AddString("name", "unit");
        inst->AddReal("speed_bonus", 0.25);
    }
    // Drops the local hold on the last array, the one made at index 198.
    RValue_Free(&shared);
}

// Undoes SetUpRoom in reverse order: the input definition, the room with its instances, the
// objects, then the built-in variables. The global is cleared so that nothing finds the deleted
// room.
void TearDownRoom()
{
    Rollback_ResetInputDefinition();
    delete g_RunRoom;
    g_RunRoom = nullptr;
    Object_Free();
    BuiltinVar_Clear();
}

void BM_RollbackSaveState(benchmark::State& state)
{
    SetUpRoom();
    Rollback::SessionListener* listener = Rollback_Listener();
    int64_t bytes = 0;
    for (auto _ : state) {
        uint8_t *data = nullptr, *ids = nullptr;
        int32_t size = 0, idsSize = 0;
        // The listener hands over two buffers which the caller must give back through FreeBuffer.
        // Both releases lie inside the loop, so they are part of the time per state and memory
        // does not grow with the iterations.
        listener->SaveGameState(&data, &size, &ids, &idsSize);
        // Counts the state buffer alone; the ids buffer is not in the reported figure.
        bytes = size;
        listener->FreeBuffer(data);
        listener->FreeBuffer(ids);
    }
    state.counters["bytes/state"] = static_cast<double>(bytes);
    TearDownRoom();
}
BENCHMARK(BM_RollbackSaveState)->Unit(benchmark::kMicrosecond);

void BM_RollbackLoadState(benchmark::State& state)
{
    SetUpRoom();
    Rollback::SessionListener* listener = Rollback_Listener();
    uint8_t *data = nullptr, *ids = nullptr;
    int32_t size = 0, idsSize = 0;
    // One state is saved before the timing starts and is then loaded again and again into the room
    // it came from. The buffers stay the caller's across loads, so they are freed only after the
    // loop.
    listener->SaveGameState(&data, &size, &ids, &idsSize);
    for (auto _ : state) listener->LoadGameState(data, size, ids, idsSize);
    listener->FreeBuffer(data);
    listener->FreeBuffer(ids);
    TearDownRoom();
}
// Each load makes the arrays anew; the collector does not run here, so the count is bounded.
BENCHMARK(BM_RollbackLoadState)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
