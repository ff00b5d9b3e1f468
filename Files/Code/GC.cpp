// Garbage collector: the object table, five generations with remembered sets, the write
// barrier, incremental marking under a time budget, the dispose pass, the sweep with promotion
// and compaction, and the collector thread that frees swept objects off the main thread.
#include "Files/Code/GC.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

bool     g_GCPresent = true;
uint32_t g_GCEpoch = 1;
int32_t  g_GCNewObjectGeneration = 0;
int32_t  g_GCMarkingGeneration = 5;
bool     g_GCForceMark = false;
int32_t  g_GCMarkedCount = 0;
int32_t  g_GCCollectionCounter = 0;
bool     g_GCStepEnabled = true;
bool     g_GCMultithread = true;
int64_t  g_GCTargetMicros = 100;
int (*g_pfnGCGameSpeed)() = nullptr;

namespace {

// ---- tuning ----------------------------------------------------------------------------------
constexpr int kCheckInterval = 32;
constexpr double kWorkGrowth = 3.0;
constexpr double kWorkSmoothing = 0.02;
constexpr double kGrowthLimit = 2.0;
constexpr int kSmallMarked = 200;
constexpr int64_t kSmallMicros = 500;
constexpr double kCollectedRatio = 4.0;
constexpr double kRatioDrop = 0.5;
constexpr float kSurvivalDecay = 1.1f;
constexpr double kTimeGrowth = 2.0;
constexpr double kThreadSleepShare = 0.7;
constexpr double kThreadSmoothing = 0.02;
constexpr int64_t kThreadLongestSlice = 40000;
constexpr int32_t kMarkPrefetchAhead = 8;  // mark stack entries looked ahead while marking

// ---- growable arrays on the system heap (the collector's own bookkeeping) ---------------------
template <typename T> void GrowTo(T*& array, int32_t& capacity, int32_t need)
{
    if (need <= capacity) return;
    int32_t cap = capacity > 0 ? capacity : 1;
    while (cap < need) cap *= 2;
    T* grown = static_cast<T*>(std::realloc(array, sizeof(T) * (size_t)cap));
    if (!grown) std::abort();
    array = grown;
    capacity = cap;
}

// ---- object table ----------------------------------------------------------------------------
ZKObjectBase** s_objects = nullptr;
int32_t s_capacity = 0;
int32_t s_live = 0;
int32_t s_cursor = 0;
int32_t* s_freeIndices = nullptr;
int32_t s_freeCount = 0;

// ---- generations -----------------------------------------------------------------------------
struct Generation {
    PtrMap* remembered;         // objects treated as roots when this generation is collected
    ZKObjectBase** rootList;    // engine roots pushed at each step of a collection
    int32_t rootCount;
    int32_t rootCapacity;
    int32_t number;             // own index
    int32_t minIndex;           // table range of this generation's objects
    int32_t maxIndex;
    int32_t lastFrame;          // collection counter at its last collection (-1 never)
    int32_t baseMarked;
    int32_t baseCollected;
    int32_t lastMarked;         // "objects_touched"
    int32_t lastCollected;      // "objects_collected"
    float survivalRatio;
    uint32_t baseMaxAge;
    uint32_t maxAge;
    int32_t baseGeneration;
    int64_t traversalMicros;    // "traversal_time"
};
Generation s_gen[GC_GENERATION_COUNT];
bool s_genInit = false;

void Generation_Clear(Generation& g, bool keepTraversal)
{
    if (g.remembered) {
        g.remembered->ForEach([](PtrMap::Entry& e) {
            static_cast<ZKObjectBase*>(e.key)->m_flags &= ~OBJECT_FLAG_REMEMBERED;
        });
        g.remembered->Clear(false);
    }
    g.rootCount = 0;
    g.minIndex = INT_MAX;
    g.maxIndex = -1;
    g.lastFrame = -1;
    g.baseMarked = g.baseCollected = g.lastMarked = g.lastCollected = 0;
    g.baseMaxAge = g.maxAge = 0;
    g.baseGeneration = 0;
    g.survivalRatio = 4096.0f;
    if (!keepTraversal) g.traversalMicros = 0;
}

void Generations_Init()
{
    if (s_genInit) return;
    s_genInit = true;
    for (int i = 0; i < GC_GENERATION_COUNT; ++i) {
        Generation& g = s_gen[i];
        std::memset(&g, 0, sizeof g);
        g.remembered = new PtrMap(16);
        g.number = i;
        Generation_Clear(g, false);
    }
}

// ---- collection state ------------------------------------------------------------------------
struct MarkEntry {
    void* pointer;   // object or value cell
    uint8_t isCell;  // the pointer is a value cell
    uint8_t force;   // pushed forced
};

bool s_collectRequested = false;
bool s_inProgress = false;
int32_t s_genInProgress = 0;
int32_t s_rangeStart = 0;
int32_t s_rangeEnd = 0;
uint32_t* s_bitmap = nullptr;
int32_t s_bitmapWords = 0;
MarkEntry* s_markStack = nullptr;
int32_t s_markCount = 0;
int32_t s_markCapacity = 0;
int32_t s_markRead = 0;
int32_t s_nextGeneration = 0;
int32_t s_lastGenerationCollected = 0;  // 0 until a collection completes (the stats are then not valid)
double s_minWorkAverage = 0.0;
int32_t s_lastLiveCount = -1;
bool s_statsValid = false;
bool s_threadInUse = true;
uint32_t s_collectionMaxAge = 0;
bool s_inCollection = false;  // a step is running (the allocation stress mode collects outside one only)
GCStressMode s_stress = GC_STRESS_OFF;

// ---- root stack and other roots --------------------------------------------------------------
PtrMap* s_permanent = nullptr;
struct RootCallback {
    GCRootCallback callback;
    void* user;
};
RootCallback* s_rootCallbacks = nullptr;
int32_t s_rootCallbackCount = 0;
int32_t s_rootCallbackCapacity = 0;

// ---- hand-over to the collector thread -------------------------------------------------------
ZKObjectBase** s_handOver = nullptr;  // swept objects for the thread to free
int32_t s_handOverCount = 0;
int32_t s_handOverCapacity = 0;
std::atomic<uint32_t> s_handed{0};    // batches handed (written by the main thread)
std::atomic<uint32_t> s_done{0};      // batches freed (written by the collector thread)
std::atomic<int64_t> s_threadCollectionMicros{0};
GCDecrefList s_decref{};
std::thread* s_thread = nullptr;
std::atomic<bool> s_threadStop{false};
// Frames per second the thread paces itself by: the game speed is the main thread's to read,
// so the main thread passes it on whenever it collects.
std::atomic<int> s_gameSpeed{60};

void PublishGameSpeed() { s_gameSpeed.store(g_pfnGCGameSpeed ? g_pfnGCGameSpeed() : 60, std::memory_order_relaxed); }

inline bool BitSet(int32_t index)
{
    return (s_bitmap[index >> 5] >> (index & 31)) & 1u;
}

void PushEntry(void* pointer, bool isCell, bool force)
{
    GrowTo(s_markStack, s_markCapacity, s_markCount + 1);
    s_markStack[s_markCount++] = MarkEntry{pointer, (uint8_t)(isCell ? 1 : 0), (uint8_t)(force ? 1 : 0)};
}

bool InSweptRange(int32_t index)
{
    return index >= s_rangeStart && index < s_rangeEnd;
}

void MarkValueObject(RValue* value)
{
    uint32_t kind = value->kind & RVALUE_KIND_MASK;
    if (kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
        ZKObjectBase* object = static_cast<ZKObjectBase*>(value->ptr);
        if (object) GC_PushToMarkStack(object, false);
    }
}

void PushRootsOfCollection(Generation& R)
{
    // Engine roots of this generation's list, forced.
    for (int32_t i = 0; i < R.rootCount; ++i) GC_PushToMarkStack(R.rootList[i], true);
    // The container: without it a young collection frees values that only a data structure holds.
    if (g_pGCObjectContainer) GC_PushToMarkStack(g_pGCObjectContainer, true);
    // The root stack, permanent objects and the registered engine roots.
    for (int32_t i = 0; i < g_GCRoots.count; ++i) GC_PushToMarkStack(g_GCRoots.items[i], true);
    if (s_permanent)
        s_permanent->ForEach([](PtrMap::Entry& e) { GC_PushToMarkStack(static_cast<ZKObjectBase*>(e.key), true); });
    for (int32_t i = 0; i < s_rootCallbackCount; ++i) s_rootCallbacks[i].callback(s_rootCallbacks[i].user);
}

void SizeBitmap(bool clearAll)
{
    int32_t words = (s_capacity + 31) / 32;
    if (words > s_bitmapWords) {
        uint32_t* grown = static_cast<uint32_t*>(std::realloc(s_bitmap, sizeof(uint32_t) * (size_t)words));
        if (!grown) std::abort();
        s_bitmap = grown;
        std::memset(s_bitmap + s_bitmapWords, 0, sizeof(uint32_t) * (size_t)(words - s_bitmapWords));
        s_bitmapWords = words;
    }
    if (clearAll && s_bitmap) std::memset(s_bitmap, 0, sizeof(uint32_t) * (size_t)s_bitmapWords);
}

void WaitForThreadDone()
{
    while (s_done.load(std::memory_order_acquire) < s_handed.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
}

// Deletes the arrays queued by the previous batch (their element cells were processed by the
// main thread since), last first.
void DeleteQueuedArrays()
{
    for (int32_t i = s_decref.arrayCount - 1; i >= 0; --i) {
        if (!s_decref.arrays[i]) {
            DebugConsole_Printf("NULL array found in free list\n");
            continue;
        }
        delete s_decref.arrays[i];
    }
    s_decref.arrayCount = 0;
}

void ThreadFreeBatch()
{
    DeleteQueuedArrays();
    for (int32_t i = 0; i < s_handOverCount; ++i) ZKObjectBase_FreeToPool(s_handOver[i], false, &s_decref);
}

void GC_ThreadMain()
{
    int64_t previousStart = 0;
    double previousSleep = -1.0;
    bool first = true;
    while (!s_threadStop.load()) {
        int64_t start = Timing_Microseconds();
        int64_t deadline = 0;
        bool pending = s_done.load() < s_handed.load(std::memory_order_acquire);
        if (!first) {
            int fps = s_gameSpeed.load(std::memory_order_relaxed);
            if (fps < 2) fps = 1;
            int64_t frameTime = 1000000 / fps;
            int64_t elapsed = pending ? start - previousStart : frameTime;
            deadline = start + std::min({elapsed, frameTime, kThreadLongestSlice});
        }
        if (pending) {
            ThreadFreeBatch();
            s_done.fetch_add(1, std::memory_order_release);
        }
        if (deadline) {
            int64_t now = Timing_Microseconds();
            s_threadCollectionMicros.store(now - start);
            double remaining = (double)(deadline - now);
            double sleep;
            if (previousSleep < 0) sleep = 0;
            else if (previousSleep <= remaining * kThreadSleepShare)
                sleep = previousSleep + (remaining - previousSleep) * kThreadSmoothing;
            else sleep = remaining * kThreadSleepShare;
            if (sleep < 0) sleep = 0;
            previousSleep = sleep;
            Timing_Sleep((int64_t)sleep, false);
        }
        first = false;
        previousStart = start;
    }
}

// Sweeps one object: it leaves the table and goes on the hand-over list. Its memory is freed
// after the whole sweep (on the collector thread, or at once below), never while other swept
// objects may still release references to it (freed at once, a swept array would have its
// reference count lowered in freed memory by the struct swept after it).
void SweepObject(ZKObjectBase* object, int32_t index)
{
    if (object->m_gcIndex != index)
        DebugConsole_Printf("Entry in wrong slot - entry = %d, actual = %d\n", object->m_gcIndex, index);
    if (object->m_flags & OBJECT_FLAG_REMEMBERED) GC_ForgetRemembered(object);
    object->DetachWeakRefs();
    GCObjectTable_Remove(object);
    GrowTo(s_handOver, s_handOverCapacity, s_handOverCount + 1);
    s_handOver[s_handOverCount++] = object;
}

// Without the thread the hand-over list is freed here, in the thread's order: variables first
// (string and array releases collected on the decref list), then the main-thread finish, then
// the arrays that were queued for deletion.
void FreeHandOverNow()
{
    for (int32_t i = 0; i < s_handOverCount; ++i) ZKObjectBase_FreeToPool(s_handOver[i], false, &s_decref);
    GC_ProcessDecrefList();
    DeleteQueuedArrays();
}

int DisposeSlot()
{
    static int slot = -2;
    if (slot == -2 || slot == -1) slot = Variable_Lookup("@@Dispose@@");
    return slot;
}

}  // namespace

// ---- object table ----------------------------------------------------------------------------

int GCObjectTable_Register(ZKObjectBase* object)
{
    Generations_Init();
    if (s_stress == GC_STRESS_ALLOCATION && !s_inCollection && object->m_gcIndex < 0) {
        // The new object is not in the table yet, so the collection cannot touch it.
        GC_CollectGenerations(4);
    }
    int32_t s = s_inProgress ? s_rangeEnd - s_rangeStart : 0;
    if (s_live >= s_capacity - s) {
        int32_t newCap = (s_capacity + s) * 3 / 2;
        if (newCap < 1024) newCap = 1024;
        ZKObjectBase** objects = static_cast<ZKObjectBase**>(std::realloc(s_objects, sizeof(ZKObjectBase*) * (size_t)newCap));
        int32_t* freeIndices = static_cast<int32_t*>(std::realloc(s_freeIndices, sizeof(int32_t) * (size_t)newCap));
        if (!objects || !freeIndices) std::abort();
        s_objects = objects;
        s_freeIndices = freeIndices;
        for (int32_t i = s_capacity; i < newCap; ++i) s_objects[i] = nullptr;
        // Highest first, so the lowest new index is popped first.
        for (int32_t i = newCap - 1; i >= s_capacity; --i) s_freeIndices[s_freeCount++] = i;
        s_capacity = newCap;
    }
    int32_t index = -1;
    while (s_freeCount > 0) {
        int32_t i = s_freeIndices[--s_freeCount];
        if (i < s_capacity && !s_objects[i] && !(s_inProgress && InSweptRange(i))) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        for (int32_t pass = 0; pass < 2 && index < 0; ++pass) {
            int32_t from = pass == 0 ? s_cursor : 0;
            int32_t to = pass == 0 ? s_capacity : std::min(s_cursor, s_capacity);
            for (int32_t i = from; i < to; ++i) {
                if (s_inProgress && InSweptRange(i)) {
                    i = s_rangeEnd - 1;
                    continue;
                }
                if (!s_objects[i]) {
                    index = i;
                    break;
                }
            }
        }
    }
    if (index < 0) std::abort();  // the table grew above, so an entry exists
    s_objects[index] = object;
    ++s_live;
    s_cursor = index;
    object->m_gcIndex = index;
    return index;
}

void GCObjectTable_Remove(ZKObjectBase* object)
{
    int32_t i = object->m_gcIndex;
    if (i < 0 || i >= s_capacity || s_objects[i] != object) return;
    if (object->m_flags & OBJECT_FLAG_REMEMBERED) GC_ForgetRemembered(object);
    GC_LeaveMarkStack(object);
    s_objects[i] = nullptr;
    // The stack has the table's capacity; an index already in it may be dropped (the scan
    // finds free entries too).
    if (s_freeCount < s_capacity) s_freeIndices[s_freeCount++] = i;
    if (i < s_cursor) s_cursor = i;
    --s_live;
    object->m_gcIndex = -1;
}

void GC_LeaveMarkStack(ZKObjectBase* object)
{
    if (!object || !(object->m_flags & OBJECT_FLAG_GREY)) return;
    // Entries not yet read, including those of an abandoned collection (the next collection
    // clears their grey flag through them), so marking never touches a freed object.
    for (int32_t k = s_markRead; k < s_markCount; ++k)
        if (!s_markStack[k].isCell && s_markStack[k].pointer == object) s_markStack[k].pointer = nullptr;
    object->m_flags &= ~OBJECT_FLAG_GREY;
}

ZKObjectBase* GCObjectTable_Get(int index)
{
    return (index >= 0 && index < s_capacity) ? s_objects[index] : nullptr;
}
int GCObjectTable_LiveCount() { return s_live; }
int GCObjectTable_Capacity() { return s_capacity; }

// ---- write barrier ---------------------------------------------------------------------------

void GC_WriteBarrier(ZKObjectBase* owner, ZKObjectBase* target)
{
    if (!g_GCPresent || !owner || !target) return;
    Generations_Init();
    bool pushed = false;
    if (s_inProgress && g_GCMarkingGeneration <= 4 && InSweptRange(target->m_gcIndex) &&
        target->m_markEpoch != g_GCEpoch && target->m_generation <= s_genInProgress &&
        (owner->m_markEpoch == g_GCEpoch || !InSweptRange(owner->m_gcIndex))) {
        GC_PushToMarkStack(target, false);
        pushed = true;
    }
    if (target->m_generation < owner->m_generation) {
        GCGeneration_Remember(target->m_generation, target);
        if (!pushed && s_inProgress && g_GCMarkingGeneration <= 4) GC_PushToMarkStack(target, false);
        for (int g = target->m_generation + 1; g < owner->m_generation; ++g) GCGeneration_Remember(g, owner);
    }
}

// ---- roots -----------------------------------------------------------------------------------

GCRootStack g_GCRoots;

void GCRoots_Grow() { GrowTo(g_GCRoots.items, g_GCRoots.capacity, g_GCRoots.count + 1); }

ZKObjectBase* GCRoots_Top() { return g_GCRoots.count > 0 ? g_GCRoots.items[g_GCRoots.count - 1] : nullptr; }

void GCRoots_SetCount(int count)
{
    if (count >= 0 && count <= g_GCRoots.count) g_GCRoots.count = count;
}

void GC_AddPermanentRoot(ZKObjectBase* object)
{
    if (!object) return;
    if (!s_permanent) s_permanent = new PtrMap(16);
    s_permanent->Insert(object, object);
}

void GC_RemovePermanentRoot(ZKObjectBase* object)
{
    if (s_permanent && object) s_permanent->Remove(object);
}

void GC_AddRootCallback(GCRootCallback callback, void* user)
{
    if (!callback) return;
    GrowTo(s_rootCallbacks, s_rootCallbackCapacity, s_rootCallbackCount + 1);
    s_rootCallbacks[s_rootCallbackCount++] = RootCallback{callback, user};
}

void GC_RemoveRootCallback(GCRootCallback callback, void* user)
{
    for (int32_t i = 0; i < s_rootCallbackCount; ++i) {
        if (s_rootCallbacks[i].callback == callback && s_rootCallbacks[i].user == user) {
            s_rootCallbacks[i] = s_rootCallbacks[--s_rootCallbackCount];
            return;
        }
    }
}

// ---- marking ---------------------------------------------------------------------------------

void GC_PushToMarkStack(ZKObjectBase* object, bool force)
{
    if (!object || !s_inProgress) return;
    if (object->m_flags & OBJECT_FLAG_GREY) return;
    if (object->m_markEpoch == g_GCEpoch) return;
    if (!force && object->m_generation > g_GCMarkingGeneration) return;
    object->m_flags |= OBJECT_FLAG_GREY;
    PushEntry(object, false, force);
}

void GC_MarkValue(RValue* value, ZKObjectBase*)
{
    if (value) MarkValueObject(value);
}

void GC_MarkValueCell(RValue* value)
{
    if (value && s_inProgress) PushEntry(value, true, false);
}

bool GC_IsMarked(const ZKObjectBase* object)
{
    return object && object->m_markEpoch == g_GCEpoch;
}

// ---- generations -----------------------------------------------------------------------------

void GCGeneration_UpdateRange(int generation, int index)
{
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return;
    Generations_Init();
    Generation& g = s_gen[generation];
    if (index < g.minIndex) g.minIndex = index;
    if (index > g.maxIndex) g.maxIndex = index;
}

void GCGeneration_Remember(int generation, ZKObjectBase* object)
{
    if (!object || generation < 0 || generation >= GC_GENERATION_COUNT) return;
    Generations_Init();
    object->m_flags |= OBJECT_FLAG_REMEMBERED;
    s_gen[generation].remembered->Insert(object, object);
}

void GCGeneration_Forget(int generation, ZKObjectBase* object)
{
    if (!object || generation < 0 || generation >= GC_GENERATION_COUNT) return;
    Generations_Init();
    s_gen[generation].remembered->Remove(object);
}

void GC_ForgetRemembered(ZKObjectBase* object)
{
    if (!object) return;
    Generations_Init();
    // Older objects can be remembered in younger generations' sets: forget it everywhere.
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) s_gen[g].remembered->Remove(object);
    object->m_flags &= ~OBJECT_FLAG_REMEMBERED;
}

bool GCGeneration_IsRemembered(int generation, ZKObjectBase* object)
{
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return false;
    Generations_Init();
    return s_gen[generation].remembered->Find(object) != nullptr;
}

int GCGeneration_RememberedCount(int generation)
{
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return 0;
    Generations_Init();
    return s_gen[generation].remembered->m_count;
}

int GC_GetAllocGeneration() { return g_GCNewObjectGeneration; }

void GC_SetNewObjectGeneration(int generation)
{
    if (generation >= 0 && generation < GC_GENERATION_COUNT) g_GCNewObjectGeneration = generation;
}

// ---- decref list -----------------------------------------------------------------------------

void GCDecrefList_AddCell(GCDecrefList* list, RValue* cell, uint8_t flag)
{
    if (list->count >= list->capacity) {
        int32_t cap = list->capacity > 0 ? list->capacity * 2 : 1;
        while (cap <= list->count) cap *= 2;
        RValue** cells = static_cast<RValue**>(std::realloc(list->cells, sizeof(RValue*) * (size_t)cap));
        uint8_t* flags = static_cast<uint8_t*>(std::realloc(list->cellFlags, (size_t)cap));
        if (!cells || !flags) std::abort();
        list->cells = cells;
        list->cellFlags = flags;
        list->capacity = cap;
    }
    list->cells[list->count] = cell;
    list->cellFlags[list->count] = flag;
    ++list->count;
}

void GCDecrefList_AddArray(GCDecrefList* list, RefDynamicArrayOfRValue* array)
{
    GrowTo(list->arrays, list->arrayCapacity, list->arrayCount + 1);
    list->arrays[list->arrayCount++] = array;
}

void GC_ProcessDecrefList()
{
    ZKObjectBase_SplicePending();
    for (int32_t i = s_decref.count - 1; i >= 0; --i) {
        RValue* cell = s_decref.cells[i];
        uint32_t kind = cell->kind & RVALUE_KIND_MASK;
        if (kind == VALUE_ARRAY) {
            if (cell->pArray) Array_Release(cell->pArray);
        } else if (kind == VALUE_STRING) {
            RValue_Free(cell);
        } else {
            DebugConsole_Printf("Invalid rval found in decref list\n");
        }
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNSET;
        if (s_decref.cellFlags[i] & 1) RValuePool_Free(cell, &s_decref.batch);
    }
    s_decref.count = 0;
    if (s_decref.batch.head) RValuePool_SpliceBatch(&s_decref.batch);
    s_decref.batch.head = s_decref.batch.tail = nullptr;
    // Queued arrays wait for the thread's next batch; without a running thread they go now.
    if (!s_thread) DeleteQueuedArrays();
    s_handOverCount = 0;
}

// ---- collection ------------------------------------------------------------------------------

bool GC_InProgress() { return s_inProgress; }
int GC_NextGeneration() { return s_nextGeneration; }

void GC_RequestCollect()
{
    s_collectRequested = true;
    s_nextGeneration = 3;
}

void GC_SetStressMode(GCStressMode mode) { s_stress = mode; }

void GC_MarkAndSweep(int n, int counter, bool force)
{
    Generations_Init();
    SizeBitmap(!s_inProgress);

    Generation* R;
    int64_t start = Timing_Microseconds();
    if (!s_inProgress) {
        if (n > 4 || n < 0) return;
        ++g_GCEpoch;
        s_genInProgress = n;
        R = &s_gen[n];
        R->traversalMicros = 0;
        int32_t lo = INT_MAX, hi = -1;
        for (int g = 0; g <= n; ++g) {
            lo = std::min(lo, s_gen[g].minIndex);
            hi = std::max(hi, s_gen[g].maxIndex);
        }
        s_rangeStart = hi >= 0 ? lo : 0;
        s_rangeEnd = hi >= 0 ? hi + 1 : 0;
        // Entries of an abandoned collection lose their grey flag.
        for (int32_t k = s_markRead; k < s_markCount; ++k)
            if (!s_markStack[k].isCell && s_markStack[k].pointer)
                static_cast<ZKObjectBase*>(s_markStack[k].pointer)->m_flags &= ~OBJECT_FLAG_GREY;
        s_markCount = 0;
        s_markRead = 0;
        s_inProgress = true;
        g_GCMarkedCount = 0;
        g_GCMarkingGeneration = n;
        s_collectionMaxAge = R->maxAge;
        R->remembered->ForEach([&](PtrMap::Entry& e) {
            ZKObjectBase* object = static_cast<ZKObjectBase*>(e.key);
            if (object->m_generation == n) {
                uint32_t age = g_GCEpoch - object->m_birthEpoch;
                if (age > s_collectionMaxAge) s_collectionMaxAge = age;
            }
            GC_PushToMarkStack(object, true);
        });
    } else {
        R = &s_gen[s_genInProgress];
        n = s_genInProgress;
    }
    int64_t deadline = start + g_GCTargetMicros;

    PushRootsOfCollection(*R);

    // Minimum work follows the growth of the live count.
    if (s_lastLiveCount >= 0) {
        s_minWorkAverage = std::max(0, s_live - s_lastLiveCount) * kWorkGrowth * kWorkSmoothing +
                           (1.0 - kWorkSmoothing) * s_minWorkAverage;
    }
    int minWork = (int)s_minWorkAverage;
    s_lastLiveCount = s_live;

    int processed = 0;
    while (s_markRead < s_markCount) {
        // The object a few entries on starts loading while this one is marked.
        if (s_markRead + kMarkPrefetchAhead < s_markCount) {
            if (const void* ahead = s_markStack[s_markRead + kMarkPrefetchAhead].pointer) {
                __builtin_prefetch(ahead);
                __builtin_prefetch(static_cast<const char*>(ahead) + 64);
            }
        }
        MarkEntry entry = s_markStack[s_markRead++];
        if (entry.pointer) {
            if (entry.isCell) {
                MarkValueObject(static_cast<RValue*>(entry.pointer));
            } else {
                ZKObjectBase* object = static_cast<ZKObjectBase*>(entry.pointer);
                g_GCForceMark = entry.force != 0;
                object->Mark(s_bitmap, s_capacity);
                g_GCForceMark = false;
                object->m_flags &= ~OBJECT_FLAG_GREY;
            }
        }
        ++processed;
        if (!force && processed >= minWork && processed % kCheckInterval == 0 && Timing_Microseconds() > deadline) {
            R->traversalMicros += Timing_Microseconds() - start;
            return;
        }
    }

    // Marking is complete. The sweep needs the thread to have finished the previous batch.
    if (s_thread) {
        if (!force && s_done.load(std::memory_order_acquire) < s_handed.load()) return;
        WaitForThreadDone();
        GC_ProcessDecrefList();
    }
    s_threadInUse = g_GCMultithread;
    g_GCMarkingGeneration = 5;

    // Dispose pass: unreachable objects with a dispose method get it called once; the
    // collection is then abandoned so that what the method stored stays alive.
    if (DisposeSlot() >= 0) {
        bool called = false;
        for (int32_t i = s_rangeStart; i < s_rangeEnd && i < s_capacity; ++i) {
            if (BitSet(i)) continue;
            ZKObjectBase* object = s_objects[i];
            if (!object || object->m_generation > n || (object->m_flags & (OBJECT_FLAG_DISPOSED | OBJECT_FLAG_ENGINE_HELD)))
                continue;
            RValue* method = object->GetDisposeMethod();
            if (!method || (method->kind & RVALUE_KIND_MASK) == VALUE_UNSET) continue;
            RValue result;
            RValue_SetUndefined(&result);
            object->m_flags |= OBJECT_FLAG_DISPOSED;
            RValue callee;
            RValue_CopyConstruct(&callee, method);
            int roots = GCRoots_Count();
            GCRoots_Push(object);
            try {
                JS_CallIfFunction(reinterpret_cast<CInstance*>(object), result, callee, 0, nullptr);
            } catch (...) {
                // A disposer that throws abandons the collection like one that returns; the
                // error goes on to the caller of the step.
                GCRoots_SetCount(roots);
                RValue_Free(&callee);
                RValue_Free(&result);
                s_inProgress = false;
                s_rangeStart = s_rangeEnd = 0;
                throw;
            }
            GCRoots_SetCount(roots);
            RValue_Free(&callee);
            RValue_Free(&result);
            called = true;
        }
        if (called) {
            s_inProgress = false;
            s_rangeStart = s_rangeEnd = 0;
            return;
        }
    }

    // Sweep.
    R->lastCollected = 0;
    for (int32_t w = s_rangeStart >> 5; w <= (s_rangeEnd - 1) >> 5 && w < s_bitmapWords && s_rangeEnd > 0; ++w) {
        if (s_bitmap[w] == 0xFFFFFFFFu) continue;
        int32_t first = std::max(w << 5, s_rangeStart);
        int32_t last = std::min((w << 5) + 32, s_rangeEnd);
        for (int32_t i = first; i < last; ++i) {
            if (BitSet(i)) continue;
            ZKObjectBase* object = s_objects[i];
            // What the engine still holds (an instance in its room) is not the scripts' to free.
            if (!object || object->m_generation > n || (object->m_flags & OBJECT_FLAG_ENGINE_HELD)) continue;
            SweepObject(object, i);
            ++R->lastCollected;
        }
    }
    if (s_threadInUse && s_thread) {
        PublishGameSpeed();
        if (s_handOverCount > 0) {
            s_handed.fetch_add(1, std::memory_order_release);
        } else {
            s_threadCollectionMicros.store(0);
        }
    } else {
        FreeHandOverNow();
    }

    // Remembered sets move up one generation with their objects.
    if (n >= 2) {
        for (int k = n - 2; k >= 0; --k) {
            s_gen[k].remembered->ForEach([&](PtrMap::Entry& e) {
                s_gen[k + 1].remembered->Insert(e.key, e.value);
            });
            s_gen[k].remembered->Clear(false);
        }
    }

    // Promotion and compaction of the collected generations' range.
    if (n >= 2) {
        int32_t lo = INT_MAX, hi = -1;
        for (int g = 0; g <= n; ++g) {
            lo = std::min(lo, s_gen[g].minIndex);
            hi = std::max(hi, s_gen[g].maxIndex);
            s_gen[g].minIndex = INT_MAX;
            s_gen[g].maxIndex = -1;
        }
        if (hi >= 0) {
            int32_t target = lo;
            for (int32_t i = lo; i <= hi && i < s_capacity; ++i) {
                ZKObjectBase* object = s_objects[i];
                if (!object) continue;
                if (object->m_generation < n - 1) ++object->m_generation;
                while (target < i && s_objects[target]) ++target;
                int32_t at = i;
                if (target < i) {
                    s_objects[target] = object;
                    s_objects[i] = nullptr;
                    object->m_gcIndex = target;
                    at = target;
                    ++target;
                } else {
                    target = i + 1;
                }
                GCGeneration_UpdateRange(object->m_generation, at);
            }
            s_freeCount = 0;
            // Entries from lo up to target are occupied now; the scan starts after them.
            s_cursor = target < s_capacity ? target : 0;
        }
    }

    // Statistics of the collected generation.
    int32_t M = g_GCMarkedCount;
    if (R->lastFrame == -1) {
        R->baseCollected = R->lastCollected;
        R->baseMarked = M;
        R->baseGeneration = n;
    } else if (R->lastFrame + 1 < counter) {
        R->baseGeneration = n;
        for (int k = n + 1; k <= 4; ++k) {
            if (s_gen[k].lastFrame > R->lastFrame) {
                R->baseMarked = M;
                R->survivalRatio = M < 1 ? 4096.0f : (float)R->lastCollected / (float)M;
                R->baseMaxAge = R->maxAge;
                R->baseGeneration = k;
            }
        }
    }
    R->maxAge = s_collectionMaxAge;
    R->lastFrame = counter;
    R->lastMarked = M;
    R->traversalMicros += Timing_Microseconds() - start;
    s_lastGenerationCollected = n;
    s_statsValid = true;
    s_inProgress = false;
    s_rangeStart = s_rangeEnd = 0;
}

void GC_CollectGenerations(int n)
{
    Generations_Init();
    s_statsValid = false;
    if (!g_GCPresent) return;
    if (!g_GCStepEnabled && !s_collectRequested) return;
    if (s_stress == GC_STRESS_STEP && n < 0) n = 4;

    bool force = s_collectRequested || n >= 0;
    s_collectRequested = false;
    // Cleared on every exit, also when a disposer's error unwinds through the step.
    struct InCollection {
        InCollection() { s_inCollection = true; }
        ~InCollection() { s_inCollection = false; }
    } inCollection;

    if (force && s_inProgress) {
        // A forced step abandons the collection in progress.
        for (int32_t k = s_markRead; k < s_markCount; ++k)
            if (!s_markStack[k].isCell && s_markStack[k].pointer)
                static_cast<ZKObjectBase*>(s_markStack[k].pointer)->m_flags &= ~OBJECT_FLAG_GREY;
        s_markCount = s_markRead = 0;
        s_inProgress = false;
        s_rangeStart = s_rangeEnd = 0;
        g_GCMarkingGeneration = 5;
    }
    int g;
    if (!s_inProgress) {
        g = n >= 0 ? n : s_nextGeneration;
        if (g > 4) g = 4;
        s_nextGeneration = g;
        for (int k = 0; k < g; ++k) {
            PtrMap* set = s_gen[k].remembered;
            if (set->m_capacity > 16 && set->m_count * 16 < set->m_capacity) set->Shrink(16);
        }
    } else {
        g = s_genInProgress;
    }

    GC_MarkAndSweep(g, g_GCCollectionCounter, force);
    if (s_inProgress) return;
    // A collection abandoned by the dispose pass also chooses the next generation (from the
    // statistics as they stand): left at g, a full collection's 4 would make the next
    // automatic step a full one.

    // Choose the next generation from this collection's statistics.
    Generation& R = s_gen[g];
    int next = 0;
    bool escalate = false;
    if (R.baseMarked == 0 || (R.lastMarked <= kSmallMarked && R.traversalMicros <= kSmallMicros)) {
        next = 0;
    } else {
        double divisor = (double)(R.baseMarked - R.baseCollected);
        double growth = divisor > 0 ? (double)(R.lastMarked - R.lastCollected) / divisor : 0.0;
        if (growth > kGrowthLimit) {
            escalate = true;
        } else if (g < 3 && R.lastMarked > 0) {
            if (R.survivalRatio == 0.0f) {
                escalate = true;
            } else if (R.survivalRatio > 0.0f) {
                double t = (double)R.lastCollected / (double)R.lastMarked;
                float old = R.survivalRatio;
                R.survivalRatio *= kSurvivalDecay;
                if (t < kCollectedRatio && t / (double)old < kRatioDrop) escalate = true;
            }
        } else if ((g == 1 || g == 2) && s_gen[g - 1].traversalMicros >= 1 &&
                   (double)R.traversalMicros / (double)s_gen[g - 1].traversalMicros > kTimeGrowth) {
            escalate = true;
        }
    }
    if (escalate) {
        next = g + 1;
        if (next > 3) {
            next = 3;
            s_gen[3].baseMarked = s_gen[3].lastMarked;
            s_nextGeneration = next;
            ++g_GCCollectionCounter;
            return;
        }
    }
    s_nextGeneration = next;
    ++g_GCCollectionCounter;
}

void GC_Collect()
{
    if (!g_GCPresent || g_ErrorHeadless) return;
    bool enabled = g_GCStepEnabled;
    g_GCStepEnabled = true;
    GC_CollectGenerations(4);
    if (s_thread) {
        WaitForThreadDone();
        GC_ProcessDecrefList();
    }
    g_GCStepEnabled = enabled;
}

void GC_Reset()
{
    Generations_Init();
    if (s_thread) WaitForThreadDone();
    GC_ProcessDecrefList();
    s_inProgress = false;
    s_markCount = s_markRead = 0;
    s_rangeStart = s_rangeEnd = 0;
    g_GCMarkingGeneration = 5;
    s_nextGeneration = 0;
    g_GCCollectionCounter = 0;
    for (int i = 0; i < GC_GENERATION_COUNT; ++i) Generation_Clear(s_gen[i], true);
}

void GC_WaitForThread()
{
    if (!s_thread) return;
    WaitForThreadDone();
    GC_ProcessDecrefList();
}

void GC_StartThread()
{
    if (s_thread) return;
    PublishGameSpeed();
    s_threadStop.store(false);
    // It runs until the process ends: nothing stops it at exit.
    s_thread = new std::thread(GC_ThreadMain);
}

void GC_StopThread()
{
    if (!s_thread) return;
    WaitForThreadDone();
    s_threadStop.store(true);
    s_thread->join();
    delete s_thread;
    s_thread = nullptr;
    GC_ProcessDecrefList();
}

bool GC_ThreadRunning() { return s_thread != nullptr; }

void GC_GetStats(GCStats* stats)
{
    Generations_Init();
    std::memset(stats, 0, sizeof *stats);
    stats->valid = s_statsValid;
    stats->gcFrame = g_GCCollectionCounter;
    stats->generationCollected = s_lastGenerationCollected;
    stats->numGenerations = GC_GENERATION_COUNT;
    stats->collectionMicros = s_threadCollectionMicros.load();
    if (s_statsValid && s_lastGenerationCollected >= 0) {
        const Generation& g = s_gen[s_lastGenerationCollected];
        stats->objectsTouched = g.lastMarked;
        stats->objectsCollected = g.lastCollected;
        stats->traversalMicros = g.traversalMicros;
    }
    for (int32_t i = 0; i < s_capacity; ++i) {
        ZKObjectBase* object = s_objects[i];
        if (object && object->m_generation >= 0 && object->m_generation < GC_GENERATION_COUNT)
            ++stats->objectsInGeneration[object->m_generation];
    }
}
