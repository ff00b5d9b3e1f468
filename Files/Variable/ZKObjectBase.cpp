// Script objects: variable cells and lookup through slot ids, object allocation with per-kind
// pools, release, marking, weak references, function objects, the global object container and
// the pool of value cells.
#include "Files/Variable/ZKObjectBase.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/ValuePeers.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

ZKObjectBase* g_pCurrentSelf = nullptr;
ZKObjectBase* g_pGlobalObject = nullptr;
// Gates GetDisposeMethod, which returns null while this is false.
bool g_GameRunning = false;
// InitAccessorPrototype copies this hook and the one below into each object it sets up, so they
// have to be installed before the first such object is made. An object set up earlier keeps the
// null it copied.
ZKGetOwnPropertyHook g_pfnPropertyGetHook = nullptr;
ZKPutPropertyHook g_pfnPropertyPutHook = nullptr;
// Keeps engine-held objects alive by marking them as roots. While it is null,
// GCObjectContainer_Add and GCObjectContainer_Remove do nothing.
GCObjectContainer* g_pGCObjectContainer = nullptr;
void (*g_pfnContainerRemoveInstance)(ZKObjectBase* instance) = nullptr;

// ---- value-cell pool ------------------------------------------------------------------------

namespace {

// The first 8 bytes of a page hold the link to the previous page and the cells start at byte 32.
// With 16-byte cells, 32 + 65,535 * 16 = 1,048,592 bytes, which fits in the 1,048,608 allocated.
constexpr size_t CELL_PAGE_BYTES = 0x100020;   // one page: link, padding, 65,535 cells
constexpr int CELLS_PER_PAGE = 0xFFFF;

// Cells come from two places: the fast list, used without the lock, and the fresh range of the
// newest page, used under the mutex. A freed cell goes back to the fast list and not to its page,
// so pages only serve first-time cells.
struct CellPool {
    Mutex*  mutex = nullptr;      // "BucketMutex"
    void*   pages = nullptr;      // page list, linked through each page's first 8 bytes
    // The newest page's cells not yet handed out (the locked list), fresh up to freshEnd. A
    // page is not filled or chained when made, which would touch all of its megabyte: each
    // cell gets the bytes the fill and the chain would have left in it when it is handed out.
    RValue* fresh = nullptr;
    RValue* freshEnd = nullptr;
    // Counts fresh cells only. Cells on the fast list are counted in fastCount, so the two add up
    // without overlap.
    int32_t freeCount = 0;
    // Raised when a cell is cut from a page and not lowered by RValuePool_Free, so it counts the
    // cells drawn from pages, whether or not they currently hold a value.
    int32_t inUse = 0;
    RValue* fastHead = nullptr;   // unlocked fast free list of the main thread
    int32_t fastCount = 0;
};
CellPool s_cells;

// The link of a free cell lies over its first 8 bytes, where the value was. A cell's value must
// therefore be released before the cell is freed, because the pointer to it is overwritten here.
inline RValue*& NextCell(RValue* cell) { return *reinterpret_cast<RValue**>(cell); }

int64_t CellPoolFreeBytesQuery() { return (int64_t)RValuePool_FreeBytes(); }

// The pool's lock is made once, on first use by whichever thread comes first.
void CellPool_Init()
{
    static const bool made = [] {
        s_cells.mutex = Mutex::Create("BucketMutex");
        MemoryManager_SetValuePoolFreeBytesQuery(CellPoolFreeBytesQuery);
        return true;
    }();
    (void)made;
}

} // namespace

// Returns a cell with undefined contents: a recycled one still has its old flags and kind, and a
// fresh one has the fill byte. The caller has to set value, flags and kind, as GetOrCreateOwnVar
// does. The result is null when a new page cannot be allocated.
RValue* RValuePool_Alloc()
{
    // This path takes no lock, so it relies on the fast list being touched by the main thread
    // alone.
    if (s_cells.fastHead) {
        RValue* cell = s_cells.fastHead;
        s_cells.fastHead = NextCell(cell);
        --s_cells.fastCount;
        return cell;
    }
    CellPool_Init();
    MutexGuard guard(s_cells.mutex);
    // Equal pointers mean either that no page exists yet (both null) or that the newest page is
    // used up. Both cases need a new page.
    if (s_cells.fresh == s_cells.freshEnd) {
        uint8_t* page = (uint8_t*)MM_Alloc(CELL_PAGE_BYTES);
        if (!page) return nullptr;
        *(void**)page = s_cells.pages;
        s_cells.pages = page;
        s_cells.fresh = (RValue*)(page + 32);
        s_cells.freshEnd = s_cells.fresh + CELLS_PER_PAGE;
        s_cells.freeCount += CELLS_PER_PAGE;
    }
    RValue* cell = s_cells.fresh++;
    // The link to the next cell of the page (none after the last), then the fill byte.
    NextCell(cell) = s_cells.fresh != s_cells.freshEnd ? s_cells.fresh : nullptr;
    memset(reinterpret_cast<uint8_t*>(cell) + sizeof(RValue*), 0x78, sizeof(RValue) - sizeof(RValue*));
    --s_cells.freeCount;
    ++s_cells.inUse;
    return cell;
}

// Gives back the cell alone, not what its value refers to. With a batch the cell goes on the
// caller's private list, which lets another thread collect cells without touching the fast list.
// Without one it goes straight onto the main thread's list. Null is ignored.
void RValuePool_Free(RValue* cell, RValueCellBatch* batch)
{
    if (!cell) return;
    if (batch) {
        NextCell(cell) = batch->head;
        // Cells are pushed at the head, so the first one stays the tail. Freeing A and then B
        // gives head B, tail A and count 2.
        if (!batch->head) batch->tail = cell;
        batch->head = cell;
        ++batch->count;
        return;
    }
    NextCell(cell) = s_cells.fastHead;
    s_cells.fastHead = cell;
    ++s_cells.fastCount;
}

// Joins the whole batch to the fast list in constant time through its tail, then empties the batch
// so it can be used again. It writes the unlocked list, so it belongs on the main thread.
void RValuePool_SpliceBatch(RValueCellBatch* batch)
{
    if (!batch->head) return;
    NextCell(batch->tail) = s_cells.fastHead;
    s_cells.fastHead = batch->head;
    s_cells.fastCount += batch->count;
    batch->head = batch->tail = nullptr;
    batch->count = 0;
}

// Adds recycled and fresh cells. With 10 cells on the fast list and 65,000 fresh ones, at 16 bytes
// each, the result is 65,010 * 16 = 1,040,160 bytes.
size_t RValuePool_FreeBytes()
{
    int64_t n = s_cells.fastCount;
    CellPool_Init();
    {
        MutexGuard guard(s_cells.mutex);
        n += s_cells.freeCount;
    }
    return (size_t)n * sizeof(RValue);
}

// ---- per-kind pools -------------------------------------------------------------------------

namespace {

// Released objects of one kind, kept for reuse by ZKObjectBase_Alloc. The pending list keeps the
// collector thread's additions apart from the main list until ZKObjectBase_SplicePending joins
// them. count covers the main list only.
struct KindPool {
    ZKObjectBase* head = nullptr;         // pooled objects (doubly linked)
    int32_t count = 0;
    ZKObjectBase* pendingHead = nullptr;  // freed by the collector thread, spliced by the main thread
    ZKObjectBase* pendingTail = nullptr;
    int32_t pendingCount = 0;
};
KindPool s_pools[OBJECT_KIND_COUNT];

// Only these kinds go back to a pool. Objects of other kinds are released through their own Free
// or FreeDeferred, which may delete them.
bool IsPooledKind(int kind) { return kind == 0 || kind == 2 || kind == 4; }

void PoolPush(ZKObjectBase* o)
{
    KindPool& p = s_pools[o->m_objectKind];
    o->m_poolPrev = nullptr;
    o->m_poolNext = p.head;
    if (p.head) p.head->m_poolPrev = o;
    p.head = o;
    ++p.count;
}

// Returns null for a kind out of range or an empty pool, and the caller then makes a new object.
// Both links are cleared so that the object carries no pointer into the pool it left.
ZKObjectBase* PoolPop(int kind)
{
    if (kind < 0 || kind >= OBJECT_KIND_COUNT) return nullptr;
    KindPool& p = s_pools[kind];
    ZKObjectBase* o = p.head;
    if (!o) return nullptr;
    p.head = o->m_poolNext;
    if (p.head) p.head->m_poolPrev = nullptr;
    o->m_poolNext = o->m_poolPrev = nullptr;
    --p.count;
    return o;
}

void SetSlotKinds(ZKObjectBase* o, uint32_t kind)
{
    if (kind == VALUE_UNDEFINED || !o->m_slots) return;
    for (uint32_t i = 0; i < o->m_slotCount; ++i) o->m_slots[i].kind = kind;
}

// Slot of "@@Dispose@@" for GetDisposeMethod. It is looked up again until found and then kept,
// unlike the slot of "dispose" below, which follows changes to the name table.
int s_disposeSlot = -1;

// The slot of "dispose", looked up again only after the name table changed (structs are
// released by the thousand per frame).
int DisposeNameSlot()
{
    static uint32_t seen = 0;
    static bool valid = false;
    static int slot = -1;
    const uint32_t now = Variable_NamesChanges();
    // valid is separate from slot so that a failed lookup is cached too: while the name table is
    // unchanged, an unknown "dispose" costs one comparison and no new search.
    if (!valid || seen != now) {
        slot = Variable_Lookup("dispose");
        seen = now;
        valid = true;
    }
    return slot;
}

} // namespace

// Enters the object in the collector's table and stamps it with the current allocation generation
// and epoch. The flags are assigned, not added, so marks left from an earlier life of a pooled
// object are dropped.
void ZKObjectBase_Register(ZKObjectBase* object)
{
    int index = GCObjectTable_Register(object);
    object->m_gcIndex = index;
    object->m_generation = GC_GetAllocGeneration();
    object->m_birthEpoch = g_GCEpoch;
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    if (g_GCPresent) GCGeneration_UpdateRange(object->m_generation, index);
}

// Takes an object from the pool of its kind or makes a new one, then registers it in both cases,
// because a pooled object has left the table. A negative slotCount counts as 0. The variable map
// is not made here but on first use.
ZKObjectBase* ZKObjectBase_Alloc(int slotCount, uint32_t defaultSlotKind, int objectKind, bool withSlots)
{
    if (slotCount < 0) slotCount = 0;
    ZKObjectBase* o = PoolPop(objectKind);
    if (o) {
        if (o->m_slotCapacity < (uint32_t)slotCount) {
            o->m_slotCapacity = (uint32_t)slotCount;
            if (withSlots) {
                o->m_slots = (RValue*)MM_Realloc(o->m_slots, (size_t)slotCount * sizeof(RValue));
            }
        }
        o->m_slotCount = (uint32_t)slotCount;
        o->m_defaultSlotKind = defaultSlotKind;
        o->m_objectKind = objectKind;
        // A recycled object may still have an empty variable map, but it must not inherit through
        // the prototype of its earlier life.
        o->m_prototype = nullptr;
        SetSlotKinds(o, defaultSlotKind);
    } else {
        o = new ZKObjectBase(slotCount, defaultSlotKind);
        o->m_objectKind = objectKind;
    }
    if (withSlots && !o->m_slots && slotCount > 0) {
        o->m_slots = (RValue*)MM_AllocZero((size_t)slotCount * sizeof(RValue));
        o->m_slotCapacity = (uint32_t)slotCount;
        SetSlotKinds(o, defaultSlotKind);
    }
    ZKObjectBase_Register(o);
    return o;
}

// The collector's counterpart of ZKObjectBase_Release: values go through decrefList and a pooled
// object goes on the pending list. It does not call the script's "dispose", and for pooled kinds
// it does not take the object out of the table.
void ZKObjectBase_FreeToPool(ZKObjectBase* object, bool keepMap, GCDecrefList* decrefList)
{
    // Read before the release, since FreeDeferred of a non-pooled kind may delete the object.
    int kind = object->m_objectKind;
    object->m_className = nullptr;
    object->m_prototype = nullptr;
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    if (!IsPooledKind(kind)) {
        object->FreeDeferred(keepMap, decrefList);
        return;
    }
    // The qualified call skips virtual dispatch, so the object is emptied but not deleted and can
    // be pooled.
    object->ZKObjectBase::FreeDeferred(keepMap, decrefList);
    KindPool& p = s_pools[kind];
    object->m_poolPrev = nullptr;
    object->m_poolNext = nullptr;
    if (p.pendingTail) {
        p.pendingTail->m_poolNext = object;
        object->m_poolPrev = p.pendingTail;
    } else {
        p.pendingHead = object;
    }
    p.pendingTail = object;
    ++p.pendingCount;
}

// Puts each pending list in front of its pool by joining the pending tail to the old head. There
// is no lock, so it must not run while ZKObjectBase_FreeToPool is appending.
void ZKObjectBase_SplicePending()
{
    for (KindPool& p : s_pools) {
        if (!p.pendingHead) continue;
        p.pendingTail->m_poolNext = p.head;
        if (p.head) p.head->m_poolPrev = p.pendingTail;
        p.head = p.pendingHead;
        p.count += p.pendingCount;
        p.pendingHead = p.pendingTail = nullptr;
        p.pendingCount = 0;
    }
}

// Deletes up to maxObjects pooled objects, emptying lower kinds first, and returns how many went.
// Pending objects are not touched until they are spliced. With 3 objects of kind 0, 5 of kind 2
// and a limit of 4, it deletes all 3 and then 1.
int ZKObjectBase_TrimPools(int maxObjects)
{
    int deleted = 0;
    for (int k = 0; k < OBJECT_KIND_COUNT && deleted < maxObjects; ++k) {
        while (deleted < maxObjects) {
            ZKObjectBase* o = PoolPop(k);
            if (!o) break;
            delete o;
            ++deleted;
        }
    }
    return deleted;
}

void ZKObjectBase_FreePools()
{
    // Done first so that objects still on the pending lists are deleted as well.
    ZKObjectBase_SplicePending();
    for (int k = 0; k < OBJECT_KIND_COUNT; ++k) {
        while (ZKObjectBase* o = PoolPop(k)) delete o;
        s_pools[k].count = 0;
    }
}

int ZKObjectBase_PoolCount(int objectKind)
{
    if (objectKind < 0 || objectKind >= OBJECT_KIND_COUNT) return 0;
    return s_pools[objectKind].count;
}

// ---- ZKObjectBase ---------------------------------------------------------------------------

ZKObjectBase::ZKObjectBase(int slotCount, uint32_t defaultSlotKind)
{
    m_slots = nullptr;
    // The counts are recorded although no slot memory exists yet. Code that walks the slots
    // therefore tests m_slots first and does not rely on m_slotCount alone.
    m_slotCount = m_slotCapacity = slotCount > 0 ? (uint32_t)slotCount : 0;
    m_defaultSlotKind = defaultSlotKind;
    m_birthEpoch = g_GCEpoch;
    CellPool_Init();
}

ZKObjectBase::~ZKObjectBase()
{
    // An object deleted while still referenced by weak references or the table leaves neither
    // dangling.
    if (m_weakRefs) ZKObjectBase::DetachWeakRefs();
    if (m_gcIndex >= 0) GCObjectTable_Remove(this);
    // Objects outside the table (instances) can still be on the mark stack as roots.
    if (m_flags & OBJECT_FLAG_GREY) GC_LeaveMarkStack(this);
    if (m_vars) {
        // The map is unhooked before its values are released, so nothing that reaches this object
        // during the walk finds a half-freed map. Within the walk the value goes before the cell,
        // because freeing the cell overwrites the value with the list link.
        IntPtrMap* map = m_vars;
        m_vars = nullptr;
        map->ForEach([](IntPtrMap::Entry& e) {
            RValue_Free(e.value);
            RValuePool_Free(e.value, nullptr);
        });
        delete map;
    }
    if (m_slots) {
        for (uint32_t i = 0; i < m_slotCount; ++i) RValue_Free(&m_slots[i]);
        MM_Free(m_slots);
        m_slots = nullptr;
    }
}

IntPtrMap* ZKObjectBase::CreateVarMap()
{
    return new IntPtrMap(8);
}

// Returns this object's own cell, making it with m_defaultSlotKind when it is absent. Prototypes
// are not consulted. The cell is filled in before it is inserted, since pool cells arrive with old
// contents.
RValue* ZKObjectBase::GetOrCreateOwnVar(int slotId)
{
    if (!m_vars) m_vars = CreateVarMap();
    RValue* cell = m_vars->FindValue(slotId);
    if (cell) return cell;
    cell = RValuePool_Alloc();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultSlotKind;
    m_vars->Insert(slotId, cell);
    return cell;
}

// Searches the object's own map, then the prototypes from nearest to farthest, and at last creates
// an own cell. Even a plain read can therefore add a variable. A cell found on a prototype is the
// shared one, so writing through it changes every object that inherits it.
RValue* ZKObjectBase::LookupVar(int slotId)
{
    if (!m_vars) m_vars = CreateVarMap();
    RValue* cell = m_vars->FindValue(slotId);
    if (!cell) {
        for (ZKObjectBase* p = m_prototype; p && !cell; p = p->m_prototype)
            if (p->m_vars) cell = p->m_vars->FindValue(slotId);
    }
    if (!cell) cell = GetOrCreateOwnVar(slotId);
    return cell;
}

// Like LookupVar, but a property is read through its getter with this object as self. The result
// is then a temporary cell, so a write through it does not reach the property.
RValue* ZKObjectBase::GetVar(int slotId)
{
    RValue* cell = LookupVar(slotId);
    if (RValue_Kind(cell) == VALUE_OBJECT && ZKObjectBase_IsProperty(cell->pObj)) {
        RValue* temp = (RValue*)TempString_Alloc(sizeof(RValue));
        temp->v64 = 0;
        temp->flags = 0;
        temp->kind = VALUE_UNDEFINED;
        Property_Get(cell->pObj, this, temp, ARRAY_INDEX_NONE);
        return temp;
    }
    return cell;
}

// An object with a slot array uses the slot id directly as index, so the id has to be below
// m_slotCount. Other objects use the map, where a missing variable is created.
RValue* ZKObjectBase::GetVarCell(int slotId)
{
    if (m_slots) return &m_slots[slotId];
    return GetOrCreateOwnVar(slotId);
}

// Looks in the map only: it creates nothing and ignores both prototypes and the slot array.
RValue* ZKObjectBase::FindOwnVar(int slotId)
{
    return m_vars ? m_vars->FindValue(slotId) : nullptr;
}

bool ZKObjectBase::HasOwnVar(const char* name)
{
    int slot = Variable_FindSlot(name);
    if (slot < 0) return false;
    RValue* cell = FindOwnVar(slot);
    // A cell may exist without having been given a value, because lookups create cells. One of
    // kind VALUE_UNSET therefore counts as absent.
    return cell && RValue_Kind(cell) != VALUE_UNSET;
}

RValue* ZKObjectBase_GetVarByName(ZKObjectBase* object, const char* name)
{
    return object->GetVarCell(Variable_FindOrAddSlot(name));
}

// Null means that the name is unknown to the whole name table. If the name is known but this
// object lacks it, GetVarCell creates the variable, so a non-null result does not prove it was
// there before.
RValue* ZKObjectBase_FindVarByName(ZKObjectBase* object, const char* name)
{
    int slot = Variable_FindSlot(name);
    if (slot < 0) return nullptr;
    return object->GetVarCell(slot);
}

// ---- typed adders -----------------------------------------------------------------------------

namespace {

// Common first step of the typed adders: finds or creates the cell and releases its old value, so
// the adder can overwrite all three fields. When it returns null the adder does nothing.
RValue* AdderCell(ZKObjectBase* o, const char* name)
{
    if (!o->CanAddVars() || !name) return nullptr;
    RValue* cell = o->GetVarCell(Variable_FindOrAddSlot(name));
    RValue_Free(cell);
    return cell;
}

} // namespace

void ZKObjectBase::AddReal(const char* name, double value, uint32_t valueFlags)
{
    if (RValue* c = AdderCell(this, name)) { c->val = value; c->kind = VALUE_REAL; c->flags = valueFlags; }
}
void ZKObjectBase::AddInt(const char* name, int value, uint32_t valueFlags)
{
    // Integers are stored as reals, so 7 becomes 7.0. AddInt64 keeps its own kind because a double
    // holds integers exactly only up to 2^53.
    if (RValue* c = AdderCell(this, name)) { c->val = (double)value; c->kind = VALUE_REAL; c->flags = valueFlags; }
}
void ZKObjectBase::AddInt64(const char* name, int64_t value, uint32_t valueFlags)
{
    if (RValue* c = AdderCell(this, name)) { c->v64 = value; c->kind = VALUE_INT64; c->flags = valueFlags; }
}
void ZKObjectBase::AddBool(const char* name, bool value, uint32_t valueFlags)
{
    // A boolean lives in the real field as 1.0 or 0.0, which is also how RValue_IsFunction reads
    // it back.
    if (RValue* c = AdderCell(this, name)) { c->val = value ? 1.0 : 0.0; c->kind = VALUE_BOOL; c->flags = valueFlags; }
}
void ZKObjectBase::AddPtr(const char* name, void* value, uint32_t valueFlags)
{
    if (RValue* c = AdderCell(this, name)) { c->ptr = value; c->kind = VALUE_PTR; c->flags = valueFlags; }
}
void ZKObjectBase::AddObject(const char* name, ZKObjectBase* value, uint32_t valueFlags)
{
    if (RValue* c = AdderCell(this, name)) {
        c->pObj = value;
        c->kind = VALUE_OBJECT;
        c->flags = valueFlags;
        // Tells the collector about the new reference, so that a young value stored in an older
        // object is not missed when only the young generation is marked.
        GC_WriteBarrier(this, value);
    }
}
void ZKObjectBase::AddString(const char* name, const char* value, uint32_t valueFlags)
{
    if (RValue* c = AdderCell(this, name)) {
        c->pRefString = RefString_New(value);
        c->kind = VALUE_STRING;
        c->flags = valueFlags;
    }
}
void ZKObjectBase::AddRValue(const char* name, const RValue* value, uint32_t valueFlags)
{
    if (!CanAddVars() || !name) return;
    RValue* cell = GetVarCell(Variable_FindOrAddSlot(name));
    // Keeps this object rooted for the length of the assignment. The flags are set afterwards so
    // that valueFlags win over whatever the assignment left.
    GCRoots_Push(this);
    RValue_Assign(cell, value);
    GCRoots_Pop(1);
    cell->flags = valueFlags;
}

// ---- weak references --------------------------------------------------------------------------

void ZKObjectBase::AddWeakRef(CWeakRef* ref)
{
    CWeakRef** grown = (CWeakRef**)MM_Realloc(m_weakRefs, sizeof(CWeakRef*) * (m_weakRefCount + 1));
    if (!grown) return;
    m_weakRefs = grown;
    m_weakRefs[m_weakRefCount++] = ref;
    GC_WriteBarrier(this, ref);
}

namespace {

// Removes every entry of ref from target's list (the last entry takes its place).
void RemoveWeakRef(ZKObjectBase* target, CWeakRef* ref)
{
    // The index stays put after a removal because the entry moved into its place has not been
    // checked yet. For [A, R, R] the first match at 1 copies the last R there, the second drops
    // it, and [A] remains.
    for (uint32_t i = 0; i < target->m_weakRefCount;) {
        if (target->m_weakRefs[i] == ref) {
            target->m_weakRefs[i] = target->m_weakRefs[--target->m_weakRefCount];
        } else {
            ++i;
        }
    }
    if (target->m_weakRefCount == 0 && target->m_weakRefs) {
        MM_Free(target->m_weakRefs);
        target->m_weakRefs = nullptr;
    }
}

} // namespace

// Clears the target of each weak reference before the list is freed, so a script reading it later
// gets undefined and not a pointer to a dead object.
void ZKObjectBase::DetachWeakRefs()
{
    for (uint32_t i = 0; i < m_weakRefCount; ++i)
        if (m_weakRefs[i]) m_weakRefs[i]->m_target = nullptr;
    if (m_weakRefs) MM_Free(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
}

// ---- marking ----------------------------------------------------------------------------------

void ZKObjectBase::PushToMarkStack(bool force)
{
    GC_PushToMarkStack(this, force);
}

// Marks the object once per epoch and pushes what it refers to on the mark stack, so long chains
// need no recursion. False means it was skipped, either as too old for this collection or as
// already marked, and overrides then skip their own fields too.
bool ZKObjectBase::Mark(uint32_t* bitmap, int limit)
{
    if (!g_GCForceMark && m_generation > g_GCMarkingGeneration) return false;
    // The force applies to a single object. Left set, it would also pull the next ones past the
    // generation test.
    g_GCForceMark = false;
    if (m_markEpoch == g_GCEpoch) return false;
    m_markEpoch = g_GCEpoch;
    ++g_GCMarkedCount;
    m_flags &= ~OBJECT_FLAG_DISPOSED;
    // One bit per table index, 32 to a word: index 37 sets bit 5 of word 1. Objects outside the
    // table or at or beyond limit get no bit.
    if (bitmap && m_gcIndex >= 0 && m_gcIndex < limit) bitmap[m_gcIndex >> 5] |= 1u << (m_gcIndex & 31);
    if (m_prototype) GC_PushToMarkStack(m_prototype, false);
    if (m_vars) m_vars->ForEach([this](IntPtrMap::Entry& e) { GC_MarkValue(e.value, this); });
    if (m_slots)
        for (uint32_t i = 0; i < m_slotCount; ++i) GC_MarkValue(&m_slots[i], this);
    // A target keeps its weak references alive, so the pointers in m_weakRefs do not outlast the
    // objects they name. The reverse does not hold here: m_target is not followed.
    for (uint32_t i = 0; i < m_weakRefCount; ++i)
        if (m_weakRefs[i]) GC_PushToMarkStack(m_weakRefs[i], false);
    return true;
}

// Sets epoch and bit without visiting children or raising g_GCMarkedCount. As the epoch is now
// current, a later Mark in the same epoch returns early and does not visit the children either.
bool ZKObjectBase::MarkThisOnly(uint32_t* bitmap, int limit)
{
    if (m_markEpoch >= g_GCEpoch) return false;
    m_markEpoch = g_GCEpoch;
    if (bitmap && m_gcIndex >= 0 && m_gcIndex < limit) bitmap[m_gcIndex >> 5] |= 1u << (m_gcIndex & 31);
    return true;
}

// Goes exactly one level deep: the prototype and directly held objects and accessors are marked,
// but neither this object nor anything further down.
void ZKObjectBase::MarkChildrenOnly(uint32_t* bitmap, int limit)
{
    if (m_prototype) m_prototype->MarkThisOnly(bitmap, limit);
    auto markCell = [bitmap, limit](RValue* v) {
        uint32_t k = RValue_Kind(v);
        if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->ptr)
            static_cast<ZKObjectBase*>(v->ptr)->MarkThisOnly(bitmap, limit);
    };
    if (m_vars) m_vars->ForEach([&](IntPtrMap::Entry& e) { markCell(e.value); });
    if (m_slots)
        for (uint32_t i = 0; i < m_slotCount; ++i) markCell(&m_slots[i]);
}

// ---- freeing ----------------------------------------------------------------------------------

void ZKObjectBase::FreeVariables(bool keepMap, GCDecrefList* decrefList)
{
    if (m_slots) {
        for (uint32_t i = 0; i < m_slotCount; ++i) {
            RValue_Free(&m_slots[i]);
            RValue_SetUndefined(&m_slots[i]);
        }
        MM_Free(m_slots);
        m_slots = nullptr;
        m_slotCapacity = m_slotCount = 0;
    }
    if (m_vars) {
        IntPtrMap* map = m_vars;
        for (int32_t i = 0; i < map->m_capacity; ++i) {
            IntPtrMap::Entry& e = map->m_entries[i];
            // A hash of 0 marks an empty entry. Clearing the hash of each used entry below is what
            // leaves a kept map empty and ready for reuse.
            if (e.hash == 0) continue;
            --map->m_count;
            e.hash = 0;
            RValue* cell = e.value;
            uint32_t k = RValue_Kind(cell);
            if (decrefList && (k == VALUE_STRING || k == VALUE_ARRAY)) {
                GCDecrefList_AddCell(decrefList, cell, 1);
            } else {
                RValue_Free(cell);
                RValue_SetUndefined(cell);
                RValuePool_Free(cell, decrefList ? &decrefList->batch : nullptr);
            }
        }
        map->m_count = 0;
        // Only a small map is kept, to save an allocation when the object is reused. One that has
        // grown, say to 16 entries, is deleted even with keepMap, so pooled objects do not hold on
        // to large tables.
        if (!keepMap || map->m_capacity > 8) {
            delete map;
            m_vars = nullptr;
        }
    }
    m_prototype = nullptr;
}

void ZKObjectBase::Free(bool keepMap)
{
    DetachWeakRefs();
    FreeVariables(keepMap, nullptr);
}

void ZKObjectBase::FreeDeferred(bool keepMap, GCDecrefList* decrefList)
{
    DetachWeakRefs();
    FreeVariables(keepMap, decrefList);
}

void ZKObjectBase::FreeAndDelete(bool keepMap)
{
    (void)keepMap;
    // keepMap has no meaning here since the object goes as well. Its weak references and table
    // entry are dealt with by the destructor, and the pointer is invalid after the call.
    FreeVariables(false, nullptr);
    delete this;
}

void ZKObjectBase::FreeDeferredAndDelete(bool keepMap, GCDecrefList* decrefList)
{
    (void)keepMap;
    // Must come before the delete: the destructor frees remaining values directly and puts their
    // cells on the main thread's fast list, which would bypass decrefList.
    FreeVariables(false, decrefList);
    delete this;
}

// Returns the object's own cell, not a copy, so it is valid only as long as the variable is.
// Prototypes are not searched, and a cell that holds no object gives null.
RValue* ZKObjectBase::GetDisposeMethod()
{
    if (!g_GameRunning) return nullptr;
    if (s_disposeSlot < 0) s_disposeSlot = Variable_Lookup("@@Dispose@@");
    if (s_disposeSlot < 0) return nullptr;
    RValue* cell = nullptr;
    if (m_slots) {
        if ((uint32_t)s_disposeSlot < m_slotCount) cell = &m_slots[s_disposeSlot];
    } else {
        cell = FindOwnVar(s_disposeSlot);
    }
    if (!cell || RValue_Kind(cell) != VALUE_OBJECT) return nullptr;
    return cell;
}

// Immediate release on behalf of the engine: out of the table, script "dispose" for plain structs,
// then emptying, and finally the pool or the kind's own Free. The caller must not use the pointer
// afterwards, as the object may be deleted or handed out again.
void ZKObjectBase::Release(ZKObjectBase* object, bool keepMap)
{
    if (!object) return;
    if (object->m_objectKind == OBJECT_KIND_SCRIPTREF) {
        if (object->m_gcIndex >= 0) GCObjectTable_Remove(object);
        object->DetachWeakRefs();
        delete object;
        return;
    }
    if (object->m_gcIndex >= 0) {
        GCObjectTable_Remove(object);
        object->m_gcIndex = -1;
        object->m_generation = 0;
    }
    // Runs before the prototype and variables are cleared, because "dispose" may be inherited and
    // its code may read the struct's variables.
    if (object->m_objectKind == OBJECT_KIND_STRUCT && !object->m_slots) {
        RValue dispose;
        dispose.v64 = 0;
        dispose.flags = 0;
        dispose.kind = VALUE_UNSET;
        // Tells whether dispose is a copy that has to be freed here. The result of the object's
        // own property hook is left alone.
        bool owned = false;
        if (object->m_getOwnProperty) {
            object->m_getOwnProperty(object, &dispose, "dispose");
        } else {
            owned = true;
            int slot = DisposeNameSlot();
            RValue* cell = nullptr;
            for (ZKObjectBase* o = object; slot >= 0 && o && !cell; o = o->m_prototype)
                cell = o->FindOwnVar(slot);
            // The method is copied so that the call does not depend on the cell, which the script
            // could overwrite while it runs.
            if (cell) RValue_CopyConstruct(&dispose, cell);
        }
        if (RValue_Kind(&dispose) == VALUE_OBJECT && ValuePeers_IsCallable(&dispose)) {
            RValue result;
            result.v64 = 0;
            result.flags = 0;
            result.kind = VALUE_UNDEFINED;
            ValuePeers_CallIfFunction(object, &result, &dispose);
            RValue_Free(&result);
        }
        if (owned) RValue_Free(&dispose);
    }
    object->m_className = nullptr;
    object->m_prototype = nullptr;
    object->m_flags = OBJECT_FLAG_EXTENSIBLE;
    // Read before Free, since a non-pooled object may delete itself there.
    int kind = object->m_objectKind;
    if (!IsPooledKind(kind)) {
        object->Free(keepMap);
        return;
    }
    object->ZKObjectBase::Free(keepMap);
    PoolPush(object);
}

// ---- accessor prototypes ------------------------------------------------------------------------

namespace {

// The rows' getters and setters read their self as an object of this kind and class name: the
// accessor keeps both (slot 3: the class-name text, the kind in the slot's flags) and the
// property calls refuse any other self.
void RestrictPropertySelf(ZKObjectBase* property, int32_t objectKind, const char* className)
{
    // Properties with fewer than four slots have no room for the restriction and are left as they
    // are.
    if (!ZKObjectBase_IsProperty(property) || !property->m_slots || property->m_slotCount <= 3) return;
    // The pointer itself is stored, not a copy of the text, so the class name has to live as long
    // as the property.
    property->m_slots[3].ptr = (void*)className;
    property->m_slots[3].flags = (uint32_t)objectKind;
}

}  // namespace

// Gives the object its hooks and a prototype shared by its class. The first call builds that
// prototype from the rows and stores it in *protoCell; later calls reuse it and ignore the rows.
// m_objectKind has to be set beforehand, because the accessors are restricted to it. A null
// protoCell leaves the prototype unchanged.
void ZKObjectBase::InitAccessorPrototype(ZKObjectBase** protoCell, const char* className, const char* protoClassName,
                                         const AccessorRow* rows, int rowCount)
{
    m_flags |= OBJECT_FLAG_EXTENSIBLE;
    m_getOwnProperty = g_pfnPropertyGetHook;
    m_defineOwnProperty = g_pfnPropertyPutHook;
    m_className = className;
    if (protoCell && !*protoCell) {
        ZKObjectBase* proto = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        proto->m_prototype = nullptr;
        proto->m_className = protoClassName;
        proto->m_getOwnProperty = g_pfnPropertyGetHook;
        for (int i = 0; i < rowCount; ++i) {
            // Built-in variables are asked first, so a row with such a name lands under the
            // built-in's slot. Other names get a slot in the name table.
            int slot = g_pfnBuiltinVariableFind ? g_pfnBuiltinVariableFind(rows[i].name) : -1;
            if (slot < 0) slot = Variable_FindOrAddSlot(rows[i].name);
            RValue* cell = proto->GetVarCell(slot);
            RValue_Free(cell);
            ZKObjectBase* accessor = ZKObjectBase_NewProperty(nullptr, rows[i].getter, rows[i].setter);
            RestrictPropertySelf(accessor, m_objectKind, className);
            cell->pObj = accessor;
            cell->flags = 0;
            cell->kind = VALUE_OBJECT;
            GC_WriteBarrier(proto, accessor);
        }
        // The prototype is held by a plain C++ pointer that marking does not see. The container
        // makes it a root, so it survives while no object of the class exists.
        GCObjectContainer_Add(proto);
        *protoCell = proto;
    }
    if (protoCell) {
        m_prototype = *protoCell;
        GC_WriteBarrier(this, m_prototype);
    }
}

// ---- function objects ------------------------------------------------------------------------

// Defined by the call layer; absent when it is not linked in.
extern ZKObjectBase* g_pFunctionPrototype __attribute__((weak));

CScriptRef::CScriptRef(int slotCount, uint32_t defaultSlotKind) : ZKObjectBase(slotCount, defaultSlotKind)
{
    m_objectKind = OBJECT_KIND_SCRIPTREF;
    RValue_SetUnset(&m_value);
    m_value.flags = 0;
    RValue_SetUnset(&m_boundSelf);
    m_boundSelf.flags = 0;
    // The symbol is weak, so its address is null when the call layer is absent. The address is
    // tested before the variable is read.
    m_prototype = &g_pFunctionPrototype ? g_pFunctionPrototype : nullptr;
    ZKObjectBase_Register(this);
}

// Replaces the self a function is bound to. A null self leaves the earlier binding in place and
// does not unbind it.
void ScriptRef_Bind(CScriptRef* ref, ZKObjectBase* self)
{
    if (!ref || !self) return;
    RValue_Free(&ref->m_boundSelf);
    ref->m_boundSelf.pObj = self;
    ref->m_boundSelf.flags = 0;
    ref->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(ref, self);
}

CScriptRef::~CScriptRef()
{
    RValue_Free(&m_value);
    RValue_Free(&m_boundSelf);
}

void CScriptRef::DetachWeakRefs() { ZKObjectBase::DetachWeakRefs(); }

bool CScriptRef::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    GC_MarkValue(&m_value, this);
    GC_MarkValue(&m_boundSelf, this);
    // The statics object hangs on a field outside the variable map, so the base marking does not
    // reach it.
    if (m_statics) GC_PushToMarkStack(m_statics, false);
    return true;
}

// Function objects are not pooled: this deletes the object, and the pointer is dead when the call
// returns.
void CScriptRef::Free(bool keepMap)
{
    (void)keepMap;
    DetachWeakRefs();
    FreeVariables(false, nullptr);
    delete this;
}

void CScriptRef::FreeDeferred(bool keepMap, GCDecrefList* decrefList)
{
    FreeDeferredAndDelete(keepMap, decrefList);
}

// Accepts a function object or a number that names a function. Numbers from 0 up to the built-in
// count are built-ins, and those from 100000 are scripts, so 100005 asks for script 5. Negative
// numbers and those between the two ranges give false.
bool RValue_IsFunction(const RValue* value)
{
    switch (RValue_Kind(value)) {
    case VALUE_OBJECT:
        return value->pObj && value->pObj->m_objectKind == OBJECT_KIND_SCRIPTREF;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        int64_t n = RValue_Kind(value) == VALUE_INT32 ? value->v32
                  : RValue_Kind(value) == VALUE_INT64 ? value->v64
                                                      : Real_ToInt64(value->val);
        if (n < 0) return false;
        if (n < ValuePeers_BuiltinCount()) return true;
        // The INT32_MAX test keeps the cast to int from cutting a large 64-bit number down to some
        // valid script index.
        return n >= 100000 && n - 100000 < INT32_MAX && ValuePeers_ScriptExists((int)(n - 100000));
    }
    default:
        return false;
    }
}

// ---- weak references ----------------------------------------------------------------------------

// The plain-struct set-up of the object layer; absent when it is not linked in.
void Object_SetupPrototype(RValue* value) __attribute__((weak));

CWeakRef::CWeakRef() : ZKObjectBase(0, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_WEAKREF;
    ZKObjectBase_Register(this);
    if (Object_SetupPrototype) {
        RValue self;
        self.pObj = this;
        self.flags = 0;
        self.kind = VALUE_OBJECT;
        Object_SetupPrototype(&self);
    }
    // Set after the struct set-up so that this name stands whatever the set-up wrote.
    m_className = "WeakRef";
    RValue* cell = GetOrCreateOwnVar(Variable_FindOrAddSlot("ref"));
    // "ref" is a property without a setter. Each read asks the getter, so it follows m_target as
    // it changes.
    ZKObjectBase* accessor = ZKObjectBase_NewProperty(this, CWeakRef_RefGetter, nullptr);
    cell->pObj = accessor;
    cell->flags = 0;
    cell->kind = VALUE_OBJECT;
    GC_WriteBarrier(this, accessor);
}

CWeakRef::~CWeakRef()
{
    // Deleted without a detach: leave no pointer to this reference in the target.
    if (m_target) RemoveWeakRef(m_target, this);
    m_target = nullptr;
}

// Breaks both directions: first this reference leaves its target's list, then the references that
// point at this object lose their target.
void CWeakRef::DetachWeakRefs()
{
    if (m_target) {
        RemoveWeakRef(m_target, this);
        m_target = nullptr;
    }
    ZKObjectBase::DetachWeakRefs();
}

void CWeakRef::Free(bool keepMap)
{
    (void)keepMap;
    DetachWeakRefs();
    FreeVariables(false, nullptr);
    delete this;
}

void CWeakRef::FreeDeferred(bool keepMap, GCDecrefList* decrefList)
{
    (void)keepMap;
    DetachWeakRefs();
    FreeVariables(false, decrefList);
    delete this;
}

// Switches only this side of the link. The new target does not know of the reference until
// AddWeakRef is called on it, as CWeakRef_Create does next.
void CWeakRef::Detach(ZKObjectBase* newTarget)
{
    if (m_target && m_target != newTarget) RemoveWeakRef(m_target, this);
    m_target = newTarget;
}

CWeakRef* CWeakRef_Create(ZKObjectBase* target)
{
    CWeakRef* ref = new CWeakRef();
    ref->Detach(target);
    if (target) target->AddWeakRef(ref);
    return ref;
}

void CWeakRef_RefGetter(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The property holds a single value, so reading it with an index is an error and result is
    // left unchanged.
    if (Property_GetterIndex(argc, args) != ARRAY_INDEX_NONE) {
        Runtime_Error("trying to index a property which is not an array");
        return;
    }
    ZKObjectBase* o = reinterpret_cast<ZKObjectBase*>(self);
    // The kind is checked before the cast because the getter can be called with some other object
    // as self. Such a read gives undefined, the same as a target that is gone.
    CWeakRef* ref = (o && o->m_objectKind == OBJECT_KIND_WEAKREF) ? static_cast<CWeakRef*>(o) : nullptr;
    RValue_Free(&result);
    result.flags = 0;
    if (ref && ref->m_target) {
        result.pObj = ref->m_target;
        result.kind = VALUE_OBJECT;
    } else {
        result.v64 = 0;
        result.kind = VALUE_UNDEFINED;
    }
}

// ---- global object container --------------------------------------------------------------

GCObjectContainer::GCObjectContainer() : ZKObjectBase(0, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_CONTAINER;
    m_objects = new PtrMap(8);
    ZKObjectBase_Register(this);
}

GCObjectContainer::~GCObjectContainer()
{
    delete m_objects;
    m_objects = nullptr;
    // Cleared so that later Add and Remove calls become no-ops and do not use a deleted container.
    if (g_pGCObjectContainer == this) g_pGCObjectContainer = nullptr;
}

bool GCObjectContainer::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    // Forced: what the engine holds is a root of every collection, also when it is older than
    // the generation collected. Its stores pass no write barrier (a data structure's proxy takes
    // new values without one), so its young children are reached only through it.
    m_objects->ForEach([](PtrMap::Entry& e) { GC_PushToMarkStack((ZKObjectBase*)e.value, true); });
    return true;
}

void GCObjectContainer::Free(bool keepMap)
{
    FreeAndDelete(keepMap);
}

void GCObjectContainer::FreeDeferred(bool keepMap, GCDecrefList* decrefList)
{
    FreeDeferredAndDelete(keepMap, decrefList);
}

// The object is its own key, so GCObjectContainer_Remove can find it by pointer alone. From here
// on it is a root until it is removed.
void GCObjectContainer_Add(ZKObjectBase* object)
{
    if (!g_pGCObjectContainer || !object) return;
    g_pGCObjectContainer->m_objects->Insert(object, object);
    GC_WriteBarrier(g_pGCObjectContainer, object);
}

void GCObjectContainer_Remove(ZKObjectBase* object)
{
    if (!g_pGCObjectContainer || !object) return;
    if (object->m_objectKind == OBJECT_KIND_INSTANCE && g_pfnContainerRemoveInstance)
        g_pfnContainerRemoveInstance(object);
    PtrMap* map = g_pGCObjectContainer->m_objects;
    map->Remove(object);
    // Shrinks when less than a quarter of the table is used: at capacity 64, 15 entries (60 < 64)
    // shrink it and 16 do not.
    if (map->m_count * 4 < map->m_capacity) map->Shrink(8);
}

// ---- pointer lists --------------------------------------------------------------------------

int PointerList_AddUnique(PointerList* list, void* p)
{
    // Linear search, so the list suits small counts. A duplicate returns the index it already has.
    for (int i = 0; i < list->count; ++i)
        if (list->items[i] == p) return i;
    if (list->count == list->capacity) {
        // Capacity goes 0, 4, 8, 16 and so on. If growing fails the result is -1 and the list
        // keeps its old items and capacity.
        int cap = list->capacity ? list->capacity * 2 : 4;
        void** items = (void**)MM_Realloc(list->items, sizeof(void*) * (size_t)cap);
        if (!items) return -1;
        list->items = items;
        list->capacity = cap;
    }
    list->items[list->count] = p;
    return list->count++;
}

void PointerList_Free(PointerList* list)
{
    if (list->items) MM_Free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

// ---- map memory -----------------------------------------------------------------------------

void* RobinHoodMap_AllocEntries(size_t bytes)
{
    // The memory has to be zeroed, because a hash of 0 is what marks a map entry as empty.
    return MM_AllocZero(bytes);
}

void RobinHoodMap_FreeEntries(void* entries)
{
    MM_Free(entries);
}
