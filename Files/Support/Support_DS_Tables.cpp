// Data-structure tables and lifetime: one index table per kind, "DsMutex", the collector proxy,
// the storing rule, nested destruction and the teardown of every structure.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/GC.h"
#include "Files/Support/Support_DS_Internal.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"
#include "Platform/Mutex.h"

// Turns the integer indices that scripts hold into pointers to live structures and sees that each
// structure is freed once, even when structures contain one another. Creation reserves an index
// and stores the pointer, lookups go through Get, and destruction clears the entry before deleting
// the object. Clearing a map opens a destroy chain: marked values move their maps and lists from
// the tables into a pending queue, which the outermost DS_ChainEnd empties. The chain state is
// shared by all threads and is touched only under DsMutex, which is locked again by a thread
// already holding it.
double g_DsPrecision = 1e-8;
int32_t g_DsAsyncLoadIndex = -1;

static const char* const kTablesTag = "Files/Support/Support_Data_Structures";

// ---------------------------------------------------------------------------------------------
// Per-kind tables
// ---------------------------------------------------------------------------------------------

namespace {

// Takes no lock and does not own the structures: callers do the locking, allocating and deleting.
// Each kind has its own table, so index 3 may name a map and a list at once, and an index means
// nothing without its kind.
template <class T>
struct DsTable {
    T** entries = nullptr;  // null entries are free
    int32_t used = 0;       // high-water mark of handed-out indices
    int32_t capacity = 0;   // allocated entries
    int32_t firstFree = 0;  // no free entry lies below this index

    // The lowest free index, found without walking the taken ones below firstFree again: a burst of
    // new structures (one map per network event) costs time in proportion to their number.
    int NewIndex() {
        // With entries A, null, C and firstFree 1, this returns 1 and sets firstFree to 2. The
        // next call finds 2 taken, falls through and hands out 3 as a new high-water mark.
        for (int i = firstFree; i < used; ++i)
            if (!entries[i]) {
                firstFree = i + 1;
                return i;
            }
        if (used >= capacity) {
            // Computed in 64 bits because used + 16 could pass INT32_MAX; the table then refuses
            // with -1 instead of wrapping to a negative capacity.
            const int64_t want = (int64_t)used + 16;
            if (want > INT32_MAX) return -1;
            const int newCap = (int)want;
            T** grown = static_cast<T**>(MemoryManager_Realloc(entries, sizeof(T*) * (size_t)newCap, kTablesTag, __LINE__));
            if (!grown) return -1;
            // A handed-out index must read as null until its pointer is stored, and Get tests
            // nothing but this null.
            for (int i = capacity; i < newCap; ++i) grown[i] = nullptr;
            entries = grown;
            capacity = newCap;
        }
        // Moves past the index being returned, so a second call made before the first pointer is
        // stored does not hand out the same one.
        firstFree = used + 1;
        return used++;
    }
    // Frees only the entry; the caller must still hold the pointer to delete it. The index must be
    // in range, as nothing here checks it. Lowering firstFree keeps its promise that no free entry
    // lies below it, without which the freed index would never be found again.
    void Release(int index) {
        entries[index] = nullptr;
        if (index < firstFree) firstFree = index;
    }
    T* Get(int index) const { return (index >= 0 && index < used) ? entries[index] : nullptr; }
    // Returns the number of live entries, while lastIndex receives the highest live index, or -1
    // when there is none. With A, null, C the result is 2, lastIndex 2 and used 3.
    int Counts(int* lastIndex, int* usedOut) const {
        int live = 0, last = -1;
        for (int i = 0; i < used; ++i)
            if (entries[i]) {
                ++live;
                last = i;
            }
        if (lastIndex) *lastIndex = last;
        if (usedOut) *usedOut = used;
        return live;
    }
};

DsTable<CDS_Map> s_maps;
DsTable<CDS_List> s_lists;
DsTable<CDS_Stack> s_stacks;
DsTable<CDS_Queue> s_queues;
DsTable<CDS_Grid> s_grids;
DsTable<CDS_Priority> s_priorities;

Mutex* s_dsMutex = nullptr;

uint32_t s_chainStamp = 0;  // stamp of the destroy chain in progress
int s_chainDepth = 0;       // nesting of clears and destroys in the chain

// Structures a chain has taken out of their tables and not yet freed. The outermost clear or
// destroy frees them one after another, so a chain of marks of any length takes no stack.
struct PendingDestroy {
    CDS_Map* map;
    CDS_List* list;
};
std::vector<PendingDestroy> s_pending;

}  // namespace

// The first lock may come from any thread (the audio and video threads post events into new
// maps): the mutex is made once and its pointer read with acquire.
void DsMutex_Lock() {
    Mutex::Init(&s_dsMutex, "DsMutex");
    __atomic_load_n(&s_dsMutex, __ATOMIC_ACQUIRE)->Lock();
}

void DsMutex_Unlock() {
    // Before the first lock there is no mutex, and the call does nothing.
    if (Mutex* m = __atomic_load_n(&s_dsMutex, __ATOMIC_ACQUIRE)) m->Unlock();
}

int DsMap_NewIndex() { return s_maps.NewIndex(); }
int DsList_NewIndex() { return s_lists.NewIndex(); }
// Fills an index that DsMap_NewIndex has just returned; one that was never handed out is ignored.
// DsMap_Create keeps the mutex over both calls, so no other thread sees a reserved index as free
// or half made.
void DsMap_Store(int index, CDS_Map* map) {
    if (index >= 0 && index < s_maps.used) s_maps.entries[index] = map;
}
void DsList_Store(int index, CDS_List* list) {
    if (index >= 0 && index < s_lists.used) s_lists.entries[index] = list;
}

// The lock covers the table read alone. A caller that goes on to use the map takes the mutex
// around the whole operation, as DsMap_AddString does with its guard.
CDS_Map* DsMap_Get(int index) {
    DsMutex_Lock();
    CDS_Map* m = s_maps.Get(index);
    DsMutex_Unlock();
    return m;
}

CDS_List* DsList_Get(int index) {
    CDS_List* l = s_lists.Get(index);
    if (!l) Runtime_Error("Data structure with index does not exist.");
    return l;
}

// Silent counterpart of DsList_Get: a bad index gives null without a runtime error, so
// DsMap_AddList can raise its own message.
CDS_List* DsList_Find(int index) { return s_lists.Get(index); }
CDS_Stack* DsStack_Get(int index) { return s_stacks.Get(index); }
CDS_Queue* DsQueue_Get(int index) { return s_queues.Get(index); }
CDS_Priority* DsPriority_Get(int index) { return s_priorities.Get(index); }
CDS_Grid* DsGrid_Get(int index) { return s_grids.Get(index); }

int DsStack_Create() {
    int i = s_stacks.NewIndex();
    if (i >= 0) s_stacks.entries[i] = new CDS_Stack();
    return i;
}

int DsQueue_Create() {
    int i = s_queues.NewIndex();
    if (i >= 0) s_queues.entries[i] = new CDS_Queue();
    return i;
}

int DsPriority_Create() {
    int i = s_priorities.NewIndex();
    if (i >= 0) s_priorities.entries[i] = new CDS_Priority();
    return i;
}

int DsGrid_Create(int width, int height) {
    CDS_Grid* g = new CDS_Grid(width, height);
    // A grid of 5 by 0 rightly has no cells and is kept; missing cells mean a failed allocation
    // only when both sides are positive. That is why the grid is built before an index is
    // reserved: a failure leaves no entry behind.
    if (width > 0 && height > 0 && !g->m_pCells) {
        delete g;
        return -1;
    }
    int i = s_grids.NewIndex();
    if (i < 0) {
        delete g;
        return -1;
    }
    s_grids.entries[i] = g;
    return i;
}

// Growing the table may move the array, so the pointer holds only until the next grid is created.
// Entries below used can be null.
CDS_Grid** DsGrid_GetTable(int* used) {
    if (used) *used = s_grids.used;
    return s_grids.entries;
}
CDS_Priority** DsPriority_GetTable(int* used) {
    if (used) *used = s_priorities.used;
    return s_priorities.entries;
}
CDS_Queue** DsQueue_GetTable(int* used) {
    if (used) *used = s_queues.used;
    return s_queues.entries;
}
CDS_Stack** DsStack_GetTable(int* used) {
    if (used) *used = s_stacks.used;
    return s_stacks.entries;
}

int DsGrid_GetResourceCounts(int* lastIndex, int* used) { return s_grids.Counts(lastIndex, used); }
int DsList_GetResourceCounts(int* lastIndex, int* used) { return s_lists.Counts(lastIndex, used); }
int DsMap_GetResourceCounts(int* lastIndex, int* used) {
    DsMutex_Lock();
    int n = s_maps.Counts(lastIndex, used);
    DsMutex_Unlock();
    return n;
}
int DsPriority_GetResourceCounts(int* lastIndex, int* used) { return s_priorities.Counts(lastIndex, used); }
int DsQueue_GetResourceCounts(int* lastIndex, int* used) { return s_queues.Counts(lastIndex, used); }
int DsStack_GetResourceCounts(int* lastIndex, int* used) { return s_stacks.Counts(lastIndex, used); }

bool DsMap_DestroyIndex(int index) {
    DsMutex_Lock();
    CDS_Map* m = s_maps.Get(index);
    if (m) {
        // The entry is cleared before the destructor runs, because destroying the contents looks
        // marked values up in this table. A map holding its own index then finds nothing and is
        // not queued for a second deletion.
        s_maps.Release(index);
        delete m;
    }
    DsMutex_Unlock();
    return m != nullptr;
}

bool DsList_DestroyIndex(int index) {
    DsMutex_Lock();
    CDS_List* l = s_lists.Get(index);
    if (l) {
        s_lists.Release(index);
        delete l;
    }
    DsMutex_Unlock();
    return l != nullptr;
}

template <class T>
static bool DestroyIn(DsTable<T>& table, int index) {
    T* s = table.Get(index);
    if (!s) return false;
    table.Release(index);
    delete s;
    return true;
}

bool DsStack_DestroyIndex(int index) { return DestroyIn(s_stacks, index); }
bool DsQueue_DestroyIndex(int index) { return DestroyIn(s_queues, index); }
bool DsPriority_DestroyIndex(int index) { return DestroyIn(s_priorities, index); }
bool DsGrid_DestroyIndex(int index) { return DestroyIn(s_grids, index); }

bool DsExists(int index, int kind) {
    DsMutex_Lock();
    bool r = false;
    switch (kind) {
    case eDS_Map: r = s_maps.Get(index) != nullptr; break;
    case eDS_List: r = s_lists.Get(index) != nullptr; break;
    case eDS_Stack: r = s_stacks.Get(index) != nullptr; break;
    case eDS_Queue: r = s_queues.Get(index) != nullptr; break;
    case eDS_Grid: r = s_grids.Get(index) != nullptr; break;
    case eDS_Priority: r = s_priorities.Get(index) != nullptr; break;
    default: break;
    }
    DsMutex_Unlock();
    return r;
}

void DsAll_Free() {
    DsMutex_Lock();
    // Destroying one map may also destroy maps and lists nested in it. Their entries are null when
    // the loops reach them, and the destroy call just returns false.
    for (int i = 0; i < s_maps.used; ++i) DsMap_DestroyIndex(i);
    for (int i = 0; i < s_lists.used; ++i) DsList_DestroyIndex(i);
    for (int i = 0; i < s_stacks.used; ++i) DsStack_DestroyIndex(i);
    for (int i = 0; i < s_queues.used; ++i) DsQueue_DestroyIndex(i);
    for (int i = 0; i < s_grids.used; ++i) DsGrid_DestroyIndex(i);
    for (int i = 0; i < s_priorities.used; ++i) DsPriority_DestroyIndex(i);
    g_DsAsyncLoadIndex = -1;
    DsMutex_Unlock();
}

// ---------------------------------------------------------------------------------------------
// Proxy
// ---------------------------------------------------------------------------------------------

DS_GCProxy::DS_GCProxy(int kind, void* structure) : ZKObjectBase(0, VALUE_UNSET), m_dsKind(kind), m_pStructure(structure) {
    m_objectKind = OBJECT_KIND_CONTAINER;
}

bool DS_GCProxy::Mark(uint32_t* bitmap, int limit) {
    // When the base class returns false, the contents are not walked.
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    auto mark = [&](RValue* v) {
        // Works on a copy so the map and list marks can be stripped from the kind for the test
        // while the stored value keeps them.
        RValue t = *v;
        t.kind &= RVALUE_KIND_MASK;
        if (DS_IsCollectable(&t)) GC_MarkValue(&t, this);
    };
    switch (m_dsKind) {
    case eDS_Map: {
        CDS_Map* m = static_cast<CDS_Map*>(m_pStructure);
        for (CHashNode* n = m->FirstNode(); n; n = m->NextNode(n)) {
            mark(&n->entry->key);
            mark(&n->entry->value);
        }
        break;
    }
    case eDS_List: {
        CDS_List* l = static_cast<CDS_List*>(m_pStructure);
        for (int i = 0; i < l->m_Count; ++i) mark(&l->m_pItems[i]);
        break;
    }
    case eDS_Stack: {
        CDS_Stack* s = static_cast<CDS_Stack*>(m_pStructure);
        for (int i = 0; i < s->m_Count; ++i) mark(&s->m_pItems[i]);
        break;
    }
    case eDS_Queue: {
        CDS_Queue* q = static_cast<CDS_Queue*>(m_pStructure);
        // Only the slots from m_Head up to, but not including, m_Tail hold queued values.
        for (int i = q->m_Head; i < q->m_Tail; ++i) mark(&q->m_pItems[i]);
        break;
    }
    case eDS_Grid: {
        CDS_Grid* g = static_cast<CDS_Grid*>(m_pStructure);
        if (g->HasCells())
            for (int64_t i = 0; i < (int64_t)g->m_Width * g->m_Height; ++i) mark(&g->m_pCells[i]);
        break;
    }
    case eDS_Priority: {
        CDS_Priority* p = static_cast<CDS_Priority*>(m_pStructure);
        for (int i = 0; i < p->m_Count; ++i) {
            mark(&p->m_pValues[i]);
            mark(&p->m_pPriorities[i]);
        }
        break;
    }
    // A proxy detached by DS_ReleaseProxy has kind -1 and ends here, so its null structure pointer
    // is never followed.
    default:
        break;
    }
    return true;
}

void DS_GCProxy::Free(bool keepMap) { FreeAndDelete(keepMap); }

void DS_GCProxy::FreeDeferred(bool keepMap, GCDecrefList* decrefList) { FreeDeferredAndDelete(keepMap, decrefList); }

void DS_EnsureProxy(DS_GCProxy** proxy, int kind, void* structure) {
    if (*proxy) return;
    DS_GCProxy* p = new DS_GCProxy(kind, structure);
    ZKObjectBase_Register(p);
    GCObjectContainer_Add(p);
    *proxy = p;
}

// Detaches the proxy from its structure but does not delete it. The owner's pointer becomes null,
// so a structure that was cleared and is filled again can get a new proxy from DS_EnsureProxy.
void DS_ReleaseProxy(DS_GCProxy** proxy) {
    DS_GCProxy* p = *proxy;
    if (!p) return;
    p->m_dsKind = -1;
    p->m_pStructure = nullptr;
    GCObjectContainer_Remove(p);
    *proxy = nullptr;
}

// Keeps the proxy on the collector's root stack for the life of the pin. A null proxy pushes
// nothing, and m_pushed makes the destructor pop nothing in turn. The pop takes one root off, so
// pins must end in the reverse order of their creation, as local variables do.
DS_ProxyPin::DS_ProxyPin(DS_GCProxy* proxy) : m_pushed(proxy != nullptr) {
    if (proxy) GCRoots_Push(proxy);
}

DS_ProxyPin::~DS_ProxyPin() {
    if (m_pushed) GCRoots_Pop(1);
}

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

int DS_Compare(const RValue* a, const RValue* b) {
    // If neither kind has bits above the mask, the values are compared in place; otherwise copies
    // without those bits are used, so a number marked as a map index still equals the same plain
    // number. A result of 0 means equal.
    if (((a->kind | b->kind) & ~RVALUE_KIND_MASK) == 0) return RValue_Compare(a, b, g_DsPrecision, COMPARE_MODE_EQUALITY);
    RValue x = *a, y = *b;
    x.kind &= RVALUE_KIND_MASK;
    y.kind &= RVALUE_KIND_MASK;
    return RValue_Compare(&x, &y, g_DsPrecision, COMPARE_MODE_EQUALITY);
}

// bytes is the whole new block and growth only the part being added. A large array growing by a
// few slots passes at once, but a big growth is judged by the full size.
bool DS_CanAllocate(size_t bytes, size_t growth) {
    // A request past what the system can still give is granted by overcommit and then ends the
    // program when its zero fill touches it: reported as a failed allocation instead. (Growth
    // below a megabyte skips the look-up: it always fits.)
    if (growth <= (1u << 20) || MemoryManager_CanGive(bytes)) return true;
    MemoryManager_ReportFailure(bytes);
    return false;
}

// Null means failure only when newCount is above 0; for 0 or less the block was freed as asked.
// Values in slots that are cut off or freed are not released here, so the caller must have done
// so.
RValue* DS_ReallocSlots(RValue* slots, int64_t oldCount, int64_t newCount) {
    if (newCount <= 0) {
        DS_FreeSlots(slots);
        return nullptr;
    }
    // A count whose byte size does not fit a size_t cannot be allocated: reported as a failed allocation.
    if ((uint64_t)newCount > SIZE_MAX / sizeof(RValue)) {
        MemoryManager_ReportFailure(SIZE_MAX);
        return nullptr;
    }
    const size_t bytes = sizeof(RValue) * (size_t)newCount;
    if (newCount > oldCount && !DS_CanAllocate(bytes, (size_t)(newCount - oldCount) * sizeof(RValue))) return nullptr;
    RValue* grown = static_cast<RValue*>(MemoryManager_Realloc(slots, bytes, kTablesTag, __LINE__));
    if (!grown) return nullptr;
    // Reallocated memory holds arbitrary bytes past the old size, and a slot read with such a kind
    // would be treated as a value it never held.
    if (newCount > oldCount) memset(grown + oldCount, 0, sizeof(RValue) * (size_t)(newCount - oldCount));
    return grown;
}

void DS_FreeSlots(RValue* slots) { MemoryManager_Free(slots); }

// A damaged text (a count past its bytes, or a text that ends early) is an error and leaves any kind empty.
void DS_ReportDamagedText(const char* kindName) {
    Runtime_Error("%s read: the text form is damaged (bad count or size)", kindName);
}

// The largest accepted count is 2147483647; one more is reported as a failed allocation.
bool DS_FitsInt32(int64_t count) {
    if (count <= INT32_MAX) return true;
    MemoryManager_ReportFailure(sizeof(RValue) * (size_t)count);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Nested destruction
// ---------------------------------------------------------------------------------------------

uint32_t DS_ChainBegin() {
    // The mutex stays locked until the matching DS_ChainEnd, so the two must be paired on one
    // thread. A nested call only raises the depth and returns the same stamp.
    DsMutex_Lock();
    if (s_chainDepth++ == 0) {
        ++s_chainStamp;
        // New maps carry stamp 0, so after a wrap a chain with stamp 0 would take every
        // never-cleared map for one already being destroyed and skip it.
        if (s_chainStamp == 0) ++s_chainStamp;  // 0 means "not being destroyed"
    }
    return s_chainStamp;
}

void DS_ChainEnd() {
    // The depth stays 1 while the queue is emptied. Each delete runs a clear that goes to depth 2
    // and back without entering this loop, so for A holding B holding C, B merely queues C and the
    // loop here frees it next.
    if (s_chainDepth == 1) {
        // Freeing one may queue more (its own marked values); the stamp stays that of this chain.
        while (!s_pending.empty()) {
            // Copied and popped before the delete, since the destructor may push to the vector and
            // move its storage.
            const PendingDestroy p = s_pending.back();
            s_pending.pop_back();
            if (p.map) delete p.map;
            else delete p.list;
        }
        // The vector is empty by now but keeps its storage; swapping with a new one gives back
        // what a very long chain needed.
        if (s_pending.capacity() > 1024) std::vector<PendingDestroy>().swap(s_pending);
    }
    --s_chainDepth;
    DsMutex_Unlock();
}

// Must run between DS_ChainBegin and DS_ChainEnd, as the comparison needs the current stamp and
// only the end of a chain frees what is queued. Unmarked values are left alone, so a plain number
// equal to a map's index destroys nothing.
void DS_NestedDestroy(RValue* value) {
    uint32_t marks = value->kind & DS_MARKS;
    if (!marks) return;
    RValue plain = *value;
    plain.kind &= RVALUE_KIND_MASK;
    int32_t index = RValue_GetInt32(&plain);
    if (marks & DS_MARK_MAP) {
        CDS_Map* m = s_maps.Get(index);
        // A map being cleared is still in its table, so a value naming that same map would find
        // it; the equal stamp keeps it alive. A stamp of 5 left by an earlier clear does not
        // protect it in chain 6.
        if (m && m->m_destroyStamp != s_chainStamp) {
            // Releasing the index at once means a second value with the same index finds null, so
            // the map is queued only once.
            s_maps.Release(index);
            s_pending.push_back({m, nullptr});
        }
    } else {
        CDS_List* l = s_lists.Get(index);
        if (l && l->m_destroyStamp != s_chainStamp) {
            s_lists.Release(index);
            s_pending.push_back({nullptr, l});
        }
    }
}
