// Garbage collector: a generational, incremental mark-and-sweep collector over one object table
// of script objects, with five generations, remembered sets kept by the write barrier, a time
// budget per frame step, the dispose pass, and a collector thread that frees swept objects.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Variable/ZKObjectBase.h"

struct RefDynamicArrayOfRValue;

constexpr int GC_GENERATION_COUNT = 5;

// Collector state read by objects.
extern bool     g_GCPresent;              // the collector exists (true)
extern uint32_t g_GCEpoch;                // collection number, 1 at start, + 1 per collection
extern int32_t  g_GCNewObjectGeneration;  // generation given to new objects
extern int32_t  g_GCMarkingGeneration;    // generation being collected, 5 when none
extern bool     g_GCForceMark;            // the entry being marked was pushed forced
extern int32_t  g_GCMarkedCount;          // objects marked in this collection
extern int32_t  g_GCCollectionCounter;    // collection counter ("gc_frame")
extern bool     g_GCStepEnabled;          // per-frame steps run (gc_enable; -headless clears it)
extern bool     g_GCMultithread;          // the multithread setting (debug_event)
extern int64_t  g_GCTargetMicros;         // target time per step in microseconds (100)

// Object table.
int GCObjectTable_Register(ZKObjectBase* object);   // stores the object, returns its index
void GCObjectTable_Remove(ZKObjectBase* object);    // entry null, index freed, gcIndex -1
// Takes a grey object off the mark stack. Every object leaving the table does; objects that are
// never in it (instances, pushed as roots) call it themselves before they are freed.
void GC_LeaveMarkStack(ZKObjectBase* object);
ZKObjectBase* GCObjectTable_Get(int index);
int GCObjectTable_LiveCount();
int GCObjectTable_Capacity();

// Called after a reference to target is stored into owner.
void GC_WriteBarrier(ZKObjectBase* owner, ZKObjectBase* target);

// Root stack: owners of stores in progress (also marked as roots by every collection). The
// interpreter pushes and pops it around every variable access, so both are inline.
struct GCRootStack {
    ZKObjectBase** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
extern GCRootStack g_GCRoots;
// Makes room for at least one more entry.
void GCRoots_Grow();
inline void GCRoots_Push(ZKObjectBase* object)
{
    if (!g_GCPresent) return;
    if (g_GCRoots.count >= g_GCRoots.capacity) GCRoots_Grow();
    g_GCRoots.items[g_GCRoots.count++] = object;
}
inline void GCRoots_Pop(int n)
{
    g_GCRoots.count -= n;
    if (g_GCRoots.count < 0) g_GCRoots.count = 0;
}
ZKObjectBase* GCRoots_Top();
// The generation a new collectable object records: the oldest while the game data is loaded.
int GC_GetAllocGeneration();
inline int GCRoots_Count() { return g_GCRoots.count; }
// Copies of the root stack around compiled try blocks: the catch restores the count.
void GCRoots_SetCount(int count);

// Objects the engine keeps for the whole run (prototypes made by the runtime, the uncaught
// exception handler): always marked.
void GC_AddPermanentRoot(ZKObjectBase* object);
void GC_RemovePermanentRoot(ZKObjectBase* object);
// Further roots: a layer (rooms, instances) registers a callback that pushes its objects with
// GC_PushToMarkStack(object, true) at the start of each collection.
typedef void (*GCRootCallback)(void* user);
void GC_AddRootCallback(GCRootCallback callback, void* user);
void GC_RemoveRootCallback(GCRootCallback callback, void* user);

// Marking.
void GC_PushToMarkStack(ZKObjectBase* object, bool force);
void GC_MarkValue(RValue* value, ZKObjectBase* owner);
void GC_MarkValueCell(RValue* value);
// True when the object was marked in the current (or last) collection.
bool GC_IsMarked(const ZKObjectBase* object);

// Generations.
void GCGeneration_UpdateRange(int generation, int index);
void GCGeneration_Remember(int generation, ZKObjectBase* object);
void GCGeneration_Forget(int generation, ZKObjectBase* object);
void GC_ForgetRemembered(ZKObjectBase* object);
bool GCGeneration_IsRemembered(int generation, ZKObjectBase* object);
int GCGeneration_RememberedCount(int generation);

// Decref list: what the collector thread hands back to the main thread.
struct GCDecrefList {
    RValue**  cells;        // value cells holding strings or arrays
    uint8_t*  cellFlags;    // per cell: 1 = return the cell to the pool afterwards
    int32_t   count;
    int32_t   capacity;
    RValueCellBatch batch;  // cells to return to the value-cell pool
    RefDynamicArrayOfRValue** arrays;  // arrays to delete on the collector thread
    int32_t   arrayCount;
    int32_t   arrayCapacity;
};
void GCDecrefList_AddCell(GCDecrefList* list, RValue* cell, uint8_t flag);
void GCDecrefList_AddArray(GCDecrefList* list, RefDynamicArrayOfRValue* array);
void GC_ProcessDecrefList();

// Steps and full collection.
// The per-frame step: n < 0 continues with the generation chosen before; n >= 0 collects
// generations 0..n at once.
void GC_CollectGenerations(int n);
// Full collection (generations 0..4), waiting for the thread.
void GC_Collect();
// One step of one collection of generations 0..n.
void GC_MarkAndSweep(int n, int counter, bool force);
// Restart: waits for the thread, processes the lists, clears the generation records.
void GC_Reset();
// True while a collection spans frames.
bool GC_InProgress();

// gc_collect: requests a collection of generations 0..3 in the next step.
void GC_RequestCollect();
// The next generation the per-frame step collects.
int GC_NextGeneration();

// Collector thread ("GC Thread"): started once, running until the process ends; GC_StopThread
// ends it (in-process tests).
void GC_StartThread();
void GC_StopThread();
bool GC_ThreadRunning();
// Waits until the thread has freed everything handed to it.
void GC_WaitForThread();
// The game speed in frames per second used to pace the thread (the time-source layer sets it;
// called on the main thread, which passes the value on to the collector thread).
extern int (*g_pfnGCGameSpeed)();

// Stress mode for tests: collections at every object registration (before the new object is
// entered) or at every per-frame step.
enum GCStressMode { GC_STRESS_OFF = 0, GC_STRESS_ALLOCATION = 1, GC_STRESS_STEP = 2 };
void GC_SetStressMode(GCStressMode mode);

// Statistics of the last completed collection (gc_get_stats).
struct GCStats {
    int64_t objectsTouched;     // objects marked in the generation last collected
    int64_t objectsCollected;   // objects collected by it
    int64_t traversalMicros;    // its marking and sweeping time
    int64_t collectionMicros;   // time the thread spent freeing
    int32_t gcFrame;            // collection counter
    int32_t generationCollected;// last generation collected (0 before any)
    int32_t numGenerations;     // 5
    int32_t objectsInGeneration[GC_GENERATION_COUNT];
    bool valid;                 // the last step completed a collection
};
void GC_GetStats(GCStats* stats);

// Generation of every new object (4 while the data file loads, 0 afterwards).
void GC_SetNewObjectGeneration(int generation);
