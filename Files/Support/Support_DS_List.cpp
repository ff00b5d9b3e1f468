// Lists, stacks, queues and priority queues: growable slot arrays of script values.
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Support/Support_DS_Internal.h"

// ---------------------------------------------------------------------------------------------
// List
// ---------------------------------------------------------------------------------------------

CDS_List::~CDS_List() {
    // Clear releases the values but keeps the slot array for reuse, so the array has to be freed
    // separately here.
    Clear();
    DS_FreeSlots(m_pItems);
    m_pItems = nullptr;
    m_Capacity = 0;
    DS_ReleaseProxy(&m_pProxy);
}

// Makes room for at least the given number of slots and never shrinks. On failure the array and
// capacity stay as they were, and the list remains usable.
bool CDS_List::GrowTo(int64_t slots) {
    if (slots <= m_Capacity) return true;
    if (!DS_FitsInt32(slots)) return false;
    RValue* grown = DS_ReallocSlots(m_pItems, m_Capacity, slots);
    if (!grown) return false;
    m_pItems = grown;
    m_Capacity = (int32_t)slots;
    return true;
}

void CDS_List::Add(const RValue* value) {
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);  // value may point into the slots that growth moves
    if (m_Count >= m_Capacity) {
        // Grows by an eighth of the capacity but by at least 16 slots: from 0 to 16, from 128 to
        // 144, from 800 to 900. Larger steps for long lists keep repeated adds from moving the
        // array too often.
        int step = m_Capacity / 8 > 16 ? m_Capacity / 8 : 16;
        if (!GrowTo((int64_t)m_Count + step)) {  // reported by the memory manager
            DS_Release(&tmp);
            return;
        }
    }
    DS_ProxyFor(&m_pProxy, eDS_List, this, &tmp);
    DS_ProxyPin pin(m_pProxy);
    // tmp's reference passes to the slot, so tmp is not released on this path, only when growth
    // fails.
    m_pItems[m_Count] = tmp;
    ++m_Count;
}

// Position m_Count is allowed and appends; anything beyond it is ignored, whereas Set would extend
// the list.
void CDS_List::Insert(int position, const RValue* value) {
    if (position < 0 || position > m_Count) return;
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);  // value may point into the slots that move
    if (m_Count >= m_Capacity && !GrowTo((int64_t)m_Count + 16)) {  // reported by the memory manager
        DS_Release(&tmp);
        return;
    }
    // Opens a gap by moving the tail up one slot: inserting at 1 in a list of 3 moves two values.
    // The gap still has the bits of a moved value, so it is overwritten without a release.
    memmove(&m_pItems[position + 1], &m_pItems[position], sizeof(RValue) * (size_t)(m_Count - position));
    DS_ProxyFor(&m_pProxy, eDS_List, this, &tmp);
    m_pItems[position] = tmp;
    ++m_Count;
}

void CDS_List::Delete(int position) {
    if (position < 0 || position >= m_Count) return;
    DS_Release(&m_pItems[position]);
    memmove(&m_pItems[position], &m_pItems[position + 1], sizeof(RValue) * (size_t)(m_Count - position - 1));
    // After the shift the old last slot duplicates a value now owned one slot lower. It is
    // overwritten with 0 instead of released, which would drop that value's reference.
    DS_SetReal(&m_pItems[m_Count - 1], 0.0);
    --m_Count;
}

// Writes a position and lengthens the list when it lies past the end. oldOut, when given, receives
// what the slot held before.
void CDS_List::Set(int position, const RValue* value, RValue* oldOut) {
    if (position < 0) {
        Runtime_Error("DS_LIST index is negative (%d)\n", position);
        return;
    }
    // Copied before anything else, as value may point into the array that growth moves or be the
    // very slot released below.
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);
    if (position >= m_Count) {
        int64_t newCount = (int64_t)position + 1;
        // With 3 items, capacity 16 and position 20, newCount is 21, the array grows to 37 slots
        // and the count becomes 21. The test also grows when newCount just equals the capacity:
        // position 15 of 16 leads to 32.
        if (newCount >= m_Capacity && !GrowTo(newCount + 16)) {  // reported by the memory manager
            RValue_Free(&tmp);
            return;
        }
        m_Count = (int32_t)newCount;
    }
    // Must come before the release, which leaves the slot undefined.
    if (oldOut) DS_CopyOut(oldOut, &m_pItems[position], true);
    DS_ProxyFor(&m_pProxy, eDS_List, this, &tmp);
    DS_ProxyPin pin(m_pProxy);
    DS_Release(&m_pItems[position]);
    m_pItems[position] = tmp;
}

// Changes existing items only: a position outside the list is ignored, with no error and no
// growth.
void CDS_List::Replace(int position, const RValue* value) {
    if (position < 0 || position >= m_Count) return;
    DS_ProxyFor(&m_pProxy, eDS_List, this, value);
    DS_ProxyPin pin(m_pProxy);
    DS_Replace(&m_pItems[position], value);
}

// The pointer goes into the slot array, so it must not be kept across calls that grow, shift or
// clear the list.
RValue* CDS_List::GetItem(int position) {
    if (position < 0 || position >= m_Count) return nullptr;
    return &m_pItems[position];
}

// Linear search for the first item equal under the ds precision; -1 when there is none.
int CDS_List::FindIndex(const RValue* value) {
    for (int i = 0; i < m_Count; ++i)
        if (DS_Compare(&m_pItems[i], value) == 0) return i;
    return -1;
}

// Carries the direction to ListCompare, since qsort has no context argument, so one list sort may
// run at a time. Being static, it is separate from the variable of the same name used for grids.
static int s_sortDirection = 1;

static int ListCompare(const void* a, const void* b) {
    int c = DS_Compare(static_cast<const RValue*>(a), static_cast<const RValue*>(b));
    if (c == -2) c = -1;
    return c * s_sortDirection;
}

void CDS_List::Sort(bool ascending) {
    if (m_Count < 2) return;
    s_sortDirection = ascending ? 1 : -1;
    // qsort moves the structs bytewise, so references travel with their items and no counts
    // change. Equal items may end in any order.
    qsort(m_pItems, (size_t)m_Count, sizeof(RValue), ListCompare);
}

void CDS_List::Shuffle() {
    if (m_Count <= 0) return;
    // Eight swaps per item, counted in 64 bits because m_Count * 8 can exceed an int. Drawing the
    // same index twice is a harmless swap with itself.
    for (int64_t i = 0; i < (int64_t)m_Count * 8; ++i) {
        uint32_t a = Random_Int(m_Count);
        uint32_t b = Random_Int(m_Count);
        RValue t = m_pItems[a];
        m_pItems[a] = m_pItems[b];
        m_pItems[b] = t;
    }
}

void CDS_List::Copy(CDS_List* source) {
    // A copy onto itself keeps the contents (releasing them first would leave it empty).
    if (!source || source == this) return;
    // Covers the full capacity, because the copy at the end overwrites every slot without
    // releasing what it holds.
    for (int i = 0; i < m_Capacity; ++i) DS_Release(&m_pItems[i]);
    RValue* slots = DS_ReallocSlots(m_pItems, m_Capacity, source->m_Capacity);
    // A null array counts as a failure only if the source has slots; copying from a list without
    // any may give null.
    if (source->m_Capacity > 0 && !slots) return;
    m_pItems = slots;
    m_Capacity = source->m_Capacity;
    m_Count = source->m_Count;
    if (!m_pProxy && source->m_pProxy) DS_EnsureProxy(&m_pProxy, eDS_List, this);
    DS_ProxyPin pin(m_pProxy);
    // Copies the unused slots as well, so the spare ones are filled just like the source's and
    // hold valid values.
    for (int i = 0; i < m_Capacity; ++i) DS_CopyInto(&m_pItems[i], &source->m_pItems[i]);
}

// Empties the list but keeps its array and capacity for later adds. The chain begin and end must
// bracket the whole loop, so the nested destructions belong to one chain.
void CDS_List::Clear() {
    m_destroyStamp = DS_ChainBegin();
    for (int i = 0; i < m_Count; ++i) {
        // Runs while the slot still holds its value, since the release on the next line turns it
        // into undefined.
        DS_NestedDestroy(&m_pItems[i]);
        DS_Release(&m_pItems[i]);
    }
    m_Count = 0;
    DS_ReleaseProxy(&m_pProxy);
    DS_ChainEnd();
}

// ---------------------------------------------------------------------------------------------
// Stack
// ---------------------------------------------------------------------------------------------

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value) {
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);
    if (m_Count >= m_Capacity) {
        // The limit is checked before allocating because the capacity is kept as an int: m_Count +
        // 16 is stored in it below.
        RValue* grown = DS_FitsInt32((int64_t)m_Count + 16) ? DS_ReallocSlots(m_pItems, m_Capacity, (int64_t)m_Count + 16)
                                                            : nullptr;
        if (!grown) {  // reported by the memory manager
            DS_Release(&tmp);
            return;
        }
        m_pItems = grown;
        m_Capacity = m_Count + 16;
    }
    DS_ProxyFor(&m_pProxy, eDS_Stack, this, &tmp);
    DS_ProxyPin pin(m_pProxy);
    m_pItems[m_Count++] = tmp;
}

// Moves the top value out without a copy. out must already hold a valid value, since its old
// content is freed first; on an empty stack it is left untouched.
bool CDS_Stack::Pop(RValue* out) {
    if (m_Count <= 0) return false;
    --m_Count;
    RValue_Free(out);
    *out = m_pItems[m_Count];
    // The reference now belongs to out, so the slot is overwritten rather than released. This also
    // keeps the slots above m_Count free of references.
    DS_SetReal(&m_pItems[m_Count], 0.0);
    return true;
}

// Points at the live slot, so a later Push that grows the array, a Pop or a Clear ends its use.
RValue* CDS_Stack::Top() { return m_Count > 0 ? &m_pItems[m_Count - 1] : nullptr; }

// Gives up the array as well, unlike the list's Clear. Releasing up to m_Count is enough, as
// popped slots were reset to 0.
void CDS_Stack::Clear() {
    for (int i = 0; i < m_Count; ++i) DS_Release(&m_pItems[i]);
    DS_FreeSlots(m_pItems);
    m_pItems = nullptr;
    m_Count = 0;
    m_Capacity = 0;
    DS_ReleaseProxy(&m_pProxy);
}

void CDS_Stack::Copy(CDS_Stack* source) {
    // A copy onto itself keeps the contents (releasing them first would leave it empty).
    if (!source || source == this) return;
    // Works over the capacity, not the count, to match the final loop, which fills every slot.
    for (int i = 0; i < m_Capacity; ++i) DS_Release(&m_pItems[i]);
    RValue* slots = DS_ReallocSlots(m_pItems, m_Capacity, source->m_Capacity);
    if (source->m_Capacity > 0 && !slots) return;
    m_pItems = slots;
    m_Capacity = source->m_Capacity;
    m_Count = source->m_Count;
    if (!m_pProxy && source->m_pProxy) DS_EnsureProxy(&m_pProxy, eDS_Stack, this);
    DS_ProxyPin pin(m_pProxy);
    for (int i = 0; i < m_Capacity; ++i) DS_CopyInto(&m_pItems[i], &source->m_pItems[i]);
}

// ---------------------------------------------------------------------------------------------
// Queue
// ---------------------------------------------------------------------------------------------

CDS_Queue::~CDS_Queue() {
    Clear();
    DS_FreeSlots(m_pItems);
    m_pItems = nullptr;
}

// Appends at m_Tail; the live values are the slots from m_Head up to but not including m_Tail.
// Room is judged by m_Tail alone, so slots freed at the front return to use only when Dequeue
// compacts.
void CDS_Queue::Enqueue(const RValue* value) {
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);
    if (m_Tail >= m_Capacity) {
        RValue* grown = DS_FitsInt32((int64_t)m_Tail + 16) ? DS_ReallocSlots(m_pItems, m_Capacity, (int64_t)m_Tail + 16)
                                                           : nullptr;
        if (!grown) {  // reported by the memory manager
            DS_Release(&tmp);
            return;
        }
        m_pItems = grown;
        m_Capacity = m_Tail + 16;
    }
    DS_ProxyFor(&m_pProxy, eDS_Queue, this, &tmp);
    DS_ProxyPin pin(m_pProxy);
    m_pItems[m_Tail++] = tmp;
}

bool CDS_Queue::Dequeue(RValue* out) {
    if (m_Head >= m_Tail) return false;
    RValue_Free(out);
    *out = m_pItems[m_Head];
    // Ownership passed to out with the struct copy above, so the slot is reset without a release.
    DS_SetReal(&m_pItems[m_Head], 0.0);
    ++m_Head;
    // Shifts the live values to the front once more than 16 slots, and more than half of those in
    // use, are spent. With m_Tail 30 this happens at m_Head 17: 13 values move to slots 0..12.
    // With m_Tail 100 it waits until 51.
    if (m_Head > 16 && m_Head > m_Tail / 2) {
        int live = m_Tail - m_Head;
        memmove(&m_pItems[0], &m_pItems[m_Head], sizeof(RValue) * (size_t)live);
        // Clears the bits the move left behind in slots live..m_Tail - 1. They duplicate values
        // owned further down, so they are overwritten and not released.
        for (int i = live; i < m_Tail; ++i) DS_SetReal(&m_pItems[i], 0.0);
        m_Tail = live;
        m_Head = 0;
    }
    return true;
}

RValue* CDS_Queue::Head() { return m_Head < m_Tail ? &m_pItems[m_Head] : nullptr; }
RValue* CDS_Queue::Tail() { return m_Head < m_Tail ? &m_pItems[m_Tail - 1] : nullptr; }

void CDS_Queue::Clear() {
    // Releases by capacity, which takes in the live range wherever it starts.
    for (int i = 0; i < m_Capacity; ++i) DS_Release(&m_pItems[i]);
    m_Head = m_Tail = 0;
    // The array pointer is kept while the capacity drops to 0. The next Enqueue hands the block to
    // DS_ReallocSlots with an old count of 0, which zero-fills it from the first slot; otherwise
    // the destructor frees it.
    m_Capacity = 0;
    DS_ReleaseProxy(&m_pProxy);
}

void CDS_Queue::Copy(CDS_Queue* source) {
    // A copy onto itself keeps the contents (releasing them first would leave it empty).
    if (!source || source == this) return;
    for (int i = 0; i < m_Capacity; ++i) DS_Release(&m_pItems[i]);
    RValue* slots = DS_ReallocSlots(m_pItems, m_Capacity, source->m_Capacity);
    if (source->m_Capacity > 0 && !slots) return;
    m_pItems = slots;
    m_Capacity = source->m_Capacity;
    // The head is copied as it is, not moved to 0, because the slots are copied to the same
    // indices.
    m_Head = source->m_Head;
    m_Tail = source->m_Tail;
    if (!m_pProxy && source->m_pProxy) DS_EnsureProxy(&m_pProxy, eDS_Queue, this);
    DS_ProxyPin pin(m_pProxy);
    for (int i = 0; i < m_Capacity; ++i) DS_CopyInto(&m_pItems[i], &source->m_pItems[i]);
}

// ---------------------------------------------------------------------------------------------
// Priority queue
// ---------------------------------------------------------------------------------------------

CDS_Priority::~CDS_Priority() { Clear(); }

// Values and priorities live in two parallel arrays, joined by index and kept in no order: adding
// only appends, and the search falls to FindMaxIndex and FindMinIndex.
void CDS_Priority::Add(const RValue* value, const RValue* priority) {
    RValue v, p;
    RValue_CopyConstruct(&v, value);  // the arguments may point into the arrays that grow
    RValue_CopyConstruct(&p, priority);
    // The two capacities can differ after a failed growth, so both are checked before a pair is
    // written.
    if (m_Count >= m_ValueCapacity || m_Count >= m_PriorityCapacity) {
        int64_t cap = (int64_t)m_Count + 16;
        RValue* grownValues = DS_FitsInt32(cap) ? DS_ReallocSlots(m_pValues, m_ValueCapacity, cap) : nullptr;
        if (grownValues) {
            // Stored at once, since the old block may be gone after the reallocation. If the
            // priorities then fail to grow, the longer value array remains and m_Count is
            // unchanged.
            m_pValues = grownValues;
            m_ValueCapacity = (int32_t)cap;
        }
        RValue* grownPriorities = grownValues ? DS_ReallocSlots(m_pPriorities, m_PriorityCapacity, cap) : nullptr;
        if (grownPriorities) {
            m_pPriorities = grownPriorities;
            m_PriorityCapacity = (int32_t)cap;
        }
        if (!grownValues || !grownPriorities) {  // reported by the memory manager
            DS_Release(&v);
            DS_Release(&p);
            return;
        }
    }
    DS_ProxyFor(&m_pProxy, eDS_Priority, this, &v);
    DS_ProxyFor(&m_pProxy, eDS_Priority, this, &p);
    DS_ProxyPin pin(m_pProxy);
    m_pValues[m_Count] = v;
    m_pPriorities[m_Count] = p;
    ++m_Count;
}

// Returns the first entry with an equal value. When a value was added twice, the methods built on
// this reach only that entry.
static int FindValue(CDS_Priority* p, const RValue* value) {
    for (int i = 0; i < p->m_Count; ++i)
        if (DS_Compare(&p->m_pValues[i], value) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
    int i = FindValue(this, value);
    if (i < 0) return;
    DS_ProxyFor(&m_pProxy, eDS_Priority, this, priority);
    DS_ProxyPin pin(m_pProxy);
    DS_Replace(&m_pPriorities[i], priority);
}

RValue* CDS_Priority::FindPriority(const RValue* value) {
    int i = FindValue(this, value);
    return i < 0 ? nullptr : &m_pPriorities[i];
}

// Removes one pair and optionally hands out its value. An index of -1 is ignored, so the result of
// a failed search can be passed straight in.
void CDS_Priority::RemoveAt(int index, RValue* out) {
    if (index < 0 || index >= m_Count) return;
    if (out) DS_CopyOut(out, &m_pValues[index], true);
    DS_Release(&m_pValues[index]);
    DS_Release(&m_pPriorities[index]);
    int last = m_Count - 1;
    // Fills the hole with the last pair instead of shifting: removing index 1 of 4 moves pair 3 to
    // 1. Indices obtained earlier may therefore name another entry afterwards.
    if (index != last) {
        m_pValues[index] = m_pValues[last];
        m_pPriorities[index] = m_pPriorities[last];
    }
    // The last slots were either moved or already released, so they are reset to 0 without another
    // release.
    DS_SetReal(&m_pValues[last], 0.0);
    DS_SetReal(&m_pPriorities[last], 0.0);
    --m_Count;
}

void CDS_Priority::DeleteValue(const RValue* value) { RemoveAt(FindValue(this, value), nullptr); }

// Scans all priorities, as the arrays are unsorted. The strict comparison keeps the lowest index
// among equals, though removals can change which entry that is.
int CDS_Priority::FindMaxIndex() {
    if (m_Count <= 0) return -1;
    int best = 0;
    for (int i = 1; i < m_Count; ++i)
        if (DS_Compare(&m_pPriorities[i], &m_pPriorities[best]) > 0) best = i;
    return best;
}

int CDS_Priority::FindMinIndex() {
    if (m_Count <= 0) return -1;
    int best = 0;
    for (int i = 1; i < m_Count; ++i)
        if (DS_Compare(&m_pPriorities[i], &m_pPriorities[best]) < 0) best = i;
    return best;
}

void CDS_Priority::Clear() {
    // Each array is walked by its own capacity, because a failed growth can leave them at
    // different lengths.
    for (int i = 0; i < m_ValueCapacity; ++i) DS_Release(&m_pValues[i]);
    for (int i = 0; i < m_PriorityCapacity; ++i) DS_Release(&m_pPriorities[i]);
    DS_FreeSlots(m_pValues);
    DS_FreeSlots(m_pPriorities);
    m_pValues = m_pPriorities = nullptr;
    m_Count = m_ValueCapacity = m_PriorityCapacity = 0;
    DS_ReleaseProxy(&m_pProxy);
}

void CDS_Priority::Copy(CDS_Priority* source) {
    // A copy onto itself keeps the contents (releasing them first would leave it empty).
    if (!source || source == this) return;
    // Leaves both arrays null and all counts at 0, so the early return after a failed allocation
    // leaves an empty queue.
    Clear();
    m_pValues = DS_ReallocSlots(nullptr, 0, source->m_ValueCapacity);
    m_pPriorities = DS_ReallocSlots(nullptr, 0, source->m_PriorityCapacity);
    if ((source->m_ValueCapacity > 0 && !m_pValues) || (source->m_PriorityCapacity > 0 && !m_pPriorities)) {
        DS_FreeSlots(m_pValues);
        DS_FreeSlots(m_pPriorities);
        m_pValues = m_pPriorities = nullptr;
        return;
    }
    m_ValueCapacity = source->m_ValueCapacity;
    m_PriorityCapacity = source->m_PriorityCapacity;
    m_Count = source->m_Count;
    // Clear has dropped this queue's own proxy, so the source alone decides whether a new one is
    // made; it must exist before the values are copied in.
    if (source->m_pProxy) DS_EnsureProxy(&m_pProxy, eDS_Priority, this);
    DS_ProxyPin pin(m_pProxy);
    for (int i = 0; i < m_ValueCapacity; ++i) DS_CopyInto(&m_pValues[i], &source->m_pValues[i]);
    for (int i = 0; i < m_PriorityCapacity; ++i) DS_CopyInto(&m_pPriorities[i], &source->m_pPriorities[i]);
}
