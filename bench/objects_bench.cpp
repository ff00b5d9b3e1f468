// Objects and rooms: one step of 10,000 instances that each have a Step event (time per frame),
// and making then destroying 100,000 instances.
#include <benchmark/benchmark.h>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {
// Counts StepBody calls across a whole run. SetUpWorld leaves it alone, so the step benchmark
// zeroes it itself.
int64_t g_stepRuns = 0;
int g_xSlot = 0;

// The Step event's body: x += 1 through the built-in variable table, as compiled code does.
void StepBody(int32_t, CInstance* self, CInstance*, int, int)
{
    RValue v;
    BuiltinVar_Get(self, g_xSlot, BUILTIN_VAR_NO_INDEX, &v);
    v.val += 1;
    BuiltinVar_Set(self, g_xSlot, BUILTIN_VAR_NO_INDEX, &v);
    ++g_stepRuns;
}

void SetUpWorld()
{
    BuiltinVar_Init();
    // Looked up once here, after the table is initialised, so the timed StepBody calls go by slot
    // and not by name.
    g_xSlot = BuiltinVar_Find("x");
    Object_Init();
    CObject* o = Object_Add(0, "obj_stepper");
    o->events[MakeEventKey(EVENT_STEP, 0)].codeIndex = 1;
    o->events[MakeEventKey(EVENT_STEP, 0)].owner = 0;
    Object_Prepare();
    // Events run through this pointer, so StepBody stands in for the script code and ignores the
    // code index passed to it.
    g_pfnEventExecute = StepBody;
}

void TearDownWorld()
{
    delete g_RunRoom;
    g_RunRoom = nullptr;
    g_pfnEventExecute = nullptr;
    Object_Free();
    BuiltinVar_Clear();
}

void BM_StepTenThousandInstances(benchmark::State& state)
{
    SetUpWorld();
    g_RunRoom = new CRoom();
    for (int i = 0; i < 10000; ++i) g_RunRoom->AddInstance(new CInstance(static_cast<float>(i), 0, 100000 + i, 0));
    for (auto _ : state) HandleStep(0);
    // A check on the dispatch: if each instance steps once per frame, 3 iterations give 30000 / 3
    // = 10000.
    state.counters["events/frame"] = static_cast<double>(g_stepRuns) / static_cast<double>(state.iterations());
    // The library may call this function again with another iteration count, and leftover runs
    // would inflate that ratio.
    g_stepRuns = 0;
    TearDownWorld();
}
BENCHMARK(BM_StepTenThousandInstances)->Unit(benchmark::kMicrosecond);

void BM_CreateDestroyHundredThousand(benchmark::State& state)
{
    SetUpWorld();
    g_RunRoom = new CRoom();
    // Declared outside the loop so ids are not reused: the second iteration starts at 200000.
    int32_t id = 100000;
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i) g_RunRoom->AddInstance(new CInstance(static_cast<float>(i), 0, id++, 0));
        // Instances are only marked in this loop; removal waits until the walk over the active
        // list has ended.
        for (CInstance* inst : g_RunRoom->active) {
            inst->m_flags |= INSTANCE_DESTROYED;
            Instance_StateFree(inst);
        }
        g_RunRoom->RemoveDestroyedInstances();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    TearDownWorld();
}
BENCHMARK(BM_CreateDestroyHundredThousand)->Unit(benchmark::kMillisecond);
}  // namespace
