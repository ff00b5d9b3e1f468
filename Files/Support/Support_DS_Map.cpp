// Maps: the hash table of entries keyed by script values, key hash and equality, iteration,
// copy and clear, and the native entry points that build asynchronous-event maps.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_DS_Internal.h"
#include "Platform/CRC32.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

// ---------------------------------------------------------------------------------------------
// Key hash and identity
// ---------------------------------------------------------------------------------------------

uint32_t DsMap_KeyHash(const RValue* key) {
    switch (key->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
        return CRC32_Compute(&key->val, 8);
    case VALUE_STRING:
        return CRC32_ComputeString(key->pRefString ? key->pRefString->m_text : nullptr);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
        return CRC32_Compute(&key->v64, 8);
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        return 0;
    default: {
        RValue plain = *key;
        plain.kind &= RVALUE_KIND_MASK;
        double d = RValue_GetReal(&plain);
        return CRC32_Compute(&d, 8);
    }
    }
}

// Exactly the same key: the same kind and the same bits (texts byte for byte).
static bool KeyIdentical(const RValue* a, const RValue* b) {
    uint32_t ka = a->kind & RVALUE_KIND_MASK, kb = b->kind & RVALUE_KIND_MASK;
    if (ka != kb) return false;
    switch (ka) {
    case VALUE_STRING: {
        const char* ta = a->pRefString ? a->pRefString->m_text : nullptr;
        const char* tb = b->pRefString ? b->pRefString->m_text : nullptr;
        if (!ta || !tb) return ta == tb;
        return strcmp(ta, tb) == 0;
    }
    case VALUE_INT32:
        return a->v32 == b->v32;
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    case VALUE_NULL:
        return true;
    default:
        return a->v64 == b->v64;
    }
}

// ---------------------------------------------------------------------------------------------
// CHash and CDS_Map
// ---------------------------------------------------------------------------------------------

// The buckets of every map of the usual 256 buckets until its first entry: never written, so an
// empty map (the headers map of every async event, a map made and filled by nobody) costs no
// bucket array of its own. The array of a map is its own from its first insertion on.
static CHashBucket s_emptyBuckets[256];

static bool SharesEmptyBuckets(const CHash* t) { return t->buckets == s_emptyBuckets; }

// Emptied arrays of 256 buckets kept for the next maps of the thread, at most 1,024 (4 MB): a
// frame's burst of event maps, each made, filled with a few keys and destroyed, then reuses the
// same arrays instead of asking the allocator (and the system) for fresh pages each time.
namespace {
thread_local bool t_bucketCacheGone = false;  // the thread's cache is destroyed (at its exit)
struct BucketArrayCache {
    static constexpr size_t kMax = 1024;
    std::vector<CHashBucket*> arrays;
    ~BucketArrayCache() {
        t_bucketCacheGone = true;
        for (CHashBucket* a : arrays) delete[] a;
    }
};
thread_local BucketArrayCache t_bucketArrays;
}  // namespace

// An array of 256 empty buckets.
static CHashBucket* TakeBucketArray() {
    if (!t_bucketCacheGone && !t_bucketArrays.arrays.empty()) {
        std::vector<CHashBucket*>& cache = t_bucketArrays.arrays;
        CHashBucket* a = cache.back();
        cache.pop_back();
        return a;
    }
    CHashBucket* a = new CHashBucket[256];
    for (int i = 0; i < 256; ++i) a[i] = CHashBucket{nullptr, nullptr};
    return a;
}

// Gives back a map's own bucket array; every bucket of it must be empty.
static void GiveBackBuckets(CHash* t) {
    if (SharesEmptyBuckets(t)) return;
    if (t->mask == 255 && !t_bucketCacheGone && t_bucketArrays.arrays.size() < BucketArrayCache::kMax)
        t_bucketArrays.arrays.push_back(t->buckets);
    else delete[] t->buckets;
    t->buckets = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Lookup index
// ---------------------------------------------------------------------------------------------

// The buckets never grow (a map keeps the bucket count it was made with, and with it its
// iteration order), so past a few nodes per bucket every find walked count / buckets nodes and
// filling a map took time quadratic in its size: a JSON text of 200,000 keys froze the game for
// seconds. From that size on the map also keeps every node in an index by full hash.
constexpr int64_t kNodesPerBucketBeforeIndex = 4;

static uint32_t IndexSlot(uint32_t hash, uint32_t mask) {
    // The bucket already takes the low bits of the CRC; the slot mixes all of them.
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    hash ^= hash >> 16;
    return hash & mask;
}

static void IndexPlace(CHashIndex* x, CHashNode* node) {
    uint32_t i = IndexSlot(node->hash, x->mask);
    while (x->slots[i]) i = (i + 1) & x->mask;
    x->slots[i] = node;
    ++x->count;
}

// Room for at least `nodes` nodes at half load.
static void IndexResize(CHashIndex* x, uint32_t nodes) {
    uint32_t capacity = 16;
    while (capacity < nodes * 2u) capacity *= 2;
    CHashNode** old = x->slots;
    uint32_t oldCapacity = old ? x->mask + 1 : 0;
    x->slots = new CHashNode*[capacity]();
    x->mask = capacity - 1;
    x->count = 0;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i]) IndexPlace(x, old[i]);
    delete[] old;
}

static void IndexAdd(CHash* t, CHashNode* node) {
    CHashIndex* x = t->index;
    if (!x) {
        if ((int64_t)t->count <= kNodesPerBucketBeforeIndex * ((int64_t)t->mask + 1)) return;
        x = t->index = new CHashIndex{nullptr, 0, 0};
        IndexResize(x, (uint32_t)t->count);
        for (int b = 0; b <= t->mask; ++b)
            for (CHashNode* n = t->buckets[b].head; n; n = n->next) IndexPlace(x, n);
        return;  // the new node was in its bucket already
    }
    if ((x->count + 1) * 2 > x->mask + 1) IndexResize(x, x->count + 1);
    IndexPlace(x, node);
}

static void IndexRemove(CHash* t, CHashNode* node) {
    CHashIndex* x = t->index;
    if (!x) return;
    uint32_t i = IndexSlot(node->hash, x->mask);
    while (x->slots[i] && x->slots[i] != node) i = (i + 1) & x->mask;
    if (!x->slots[i]) return;
    // Backward shift: the nodes after the freed slot that may not pass over it move into it.
    for (uint32_t j = (i + 1) & x->mask; x->slots[j]; j = (j + 1) & x->mask) {
        uint32_t home = IndexSlot(x->slots[j]->hash, x->mask);
        if (((j - home) & x->mask) >= ((j - i) & x->mask)) {
            x->slots[i] = x->slots[j];
            i = j;
        }
    }
    x->slots[i] = nullptr;
    --x->count;
}

static void IndexFree(CHash* t) {
    if (!t->index) return;
    delete[] t->index->slots;
    delete t->index;
    t->index = nullptr;
}

void CHash::Insert(uint32_t hash, CHashEntry* entry) {
    if (SharesEmptyBuckets(this)) buckets = TakeBucketArray();
    CHashNode* node = new CHashNode;
    node->hash = hash;
    node->entry = entry;
    node->next = nullptr;
    CHashBucket& b = buckets[hash & (uint32_t)mask];
    node->prev = b.tail;
    if (b.tail)
        b.tail->next = node;
    else
        b.head = node;
    b.tail = node;
    ++count;
    IndexAdd(this, node);
}

CDS_Map::CDS_Map(int buckets) : m_destroyStamp(0), m_pProxy(nullptr) {
    // A bucket count below 1 is taken as the usual 256; an array the memory cannot give is
    // reported as a failed allocation (and, when the report returns, the usual 256 is taken).
    if (buckets < 1 || !DS_CanAllocate(sizeof(CHashBucket) * (size_t)buckets, sizeof(CHashBucket) * (size_t)buckets))
        buckets = 256;
    CHashBucket* own = nullptr;
    if (buckets != 256) {
        own = new (std::nothrow) CHashBucket[(size_t)buckets];
        if (own) {
            for (int i = 0; i < buckets; ++i) own[i] = CHashBucket{nullptr, nullptr};
        } else {
            MemoryManager_ReportFailure(sizeof(CHashBucket) * (size_t)buckets);
            buckets = 256;
        }
    }
    m_pTable = new CHash;
    m_pTable->count = 0;
    m_pTable->index = nullptr;
    m_pTable->mask = buckets - 1;
    m_pTable->buckets = own ? own : s_emptyBuckets;
}

CDS_Map::~CDS_Map() {
    Clear();  // empties every bucket
    GiveBackBuckets(m_pTable);
    delete m_pTable;
    DS_ReleaseProxy(&m_pProxy);
}

CHashNode* CDS_Map::FirstNode() const {
    for (int b = 0; b <= m_pTable->mask; ++b)
        if (m_pTable->buckets[b].head) return m_pTable->buckets[b].head;
    return nullptr;
}

CHashNode* CDS_Map::NextNode(const CHashNode* node) const {
    if (node->next) return node->next;
    for (int b = (int)(node->hash & (uint32_t)m_pTable->mask) + 1; b <= m_pTable->mask; ++b)
        if (m_pTable->buckets[b].head) return m_pTable->buckets[b].head;
    return nullptr;
}

static CHashNode* PrevNode(const CHash* t, const CHashNode* node) {
    if (node->prev) return node->prev;
    for (int b = (int)(node->hash & (uint32_t)t->mask) - 1; b >= 0; --b)
        if (t->buckets[b].tail) return t->buckets[b].tail;
    return nullptr;
}

static CHashNode* FindNode(CHash* t, const RValue* key, uint32_t h) {
    if (CHashIndex* x = t->index) {
        CHashNode* found = nullptr;
        int matches = 0;
        for (uint32_t i = IndexSlot(h, x->mask); x->slots[i] && matches < 2; i = (i + 1) & x->mask) {
            CHashNode* n = x->slots[i];
            if (n->hash == h && DS_Compare(&n->entry->key, key) == 0) {
                found = n;
                ++matches;
            }
        }
        if (matches < 2) return found;
        // Two stored keys both equal this one (the ds precision is no equivalence): the bucket's
        // order decides, as without the index.
    }
    for (CHashNode* n = t->buckets[h & (uint32_t)t->mask].head; n; n = n->next)
        if (n->hash == h && DS_Compare(&n->entry->key, key) == 0) return n;
    return nullptr;
}

// The node of the current key of a walk: the exact key first, else the first key in iteration
// order that compares equal by value alone (no hash: a text "5" finds a stored real 5).
static CHashNode* FindWalkNode(const CDS_Map* map, CHash* t, const RValue* key) {
    uint32_t h = DsMap_KeyHash(key);
    for (CHashNode* n = t->buckets[h & (uint32_t)t->mask].head; n; n = n->next)
        if (n->hash == h && KeyIdentical(&n->entry->key, key)) return n;
    RValue plain = *key;
    plain.kind &= RVALUE_KIND_MASK;
    for (CHashNode* n = map->FirstNode(); n; n = map->NextNode(n)) {
        RValue stored = n->entry->key;
        stored.kind &= RVALUE_KIND_MASK;
        if (DS_Compare(&stored, &plain) == 0) return n;
    }
    return nullptr;
}

CHashEntry* CDS_Map::Find(const RValue* key) {
    CHashNode* n = FindNode(m_pTable, key, DsMap_KeyHash(key));
    return n ? n->entry : nullptr;
}

void CDS_Map::InsertCopy(const RValue* key, const RValue* value, uint32_t hash) {
    DS_ProxyFor(&m_pProxy, eDS_Map, this, key);
    DS_ProxyFor(&m_pProxy, eDS_Map, this, value);
    DS_ProxyPin pin(m_pProxy);
    CHashEntry* e = new CHashEntry;
    DS_CopyInto(&e->key, key);
    DS_CopyInto(&e->value, value);
    m_pTable->Insert(hash, e);
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
    uint32_t h = DsMap_KeyHash(key);
    if (FindNode(m_pTable, key, h)) return false;
    InsertCopy(key, value, h);
    return true;
}

bool CDS_Map::AddCString(const char* key, double value, const char* text) {
    RValue k, v;
    RValue_SetUndefined(&k);
    k.flags = 0;
    RValue_AssignString(&k, key);
    RValue_SetUndefined(&v);
    v.flags = 0;
    if (text)
        RValue_AssignString(&v, text);
    else
        DS_SetReal(&v, value);
    bool r = Add(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
    return r;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* oldOut) {
    uint32_t k = key->kind & RVALUE_KIND_MASK;
    if (k > 15 || k == VALUE_VEC3 || k == VALUE_VEC4 || k == VALUE_VEC44 || k == VALUE_ACCESSOR || k == VALUE_NULL ||
        k == VALUE_ITERATOR)
        Runtime_Error("Illegal key type for ds_map");
    uint32_t h = DsMap_KeyHash(key);
    CHashNode* n = FindNode(m_pTable, key, h);
    if (n) {
        DS_ProxyFor(&m_pProxy, eDS_Map, this, key);
        DS_ProxyFor(&m_pProxy, eDS_Map, this, value);
        DS_ProxyPin pin(m_pProxy);
        if (oldOut) DS_CopyOut(oldOut, &n->entry->value, true);
        DS_Replace(&n->entry->key, key);
        DS_Replace(&n->entry->value, value);
        // The replaced key keeps its node; its hash is the same key's hash.
        return;
    }
    if (oldOut) DS_CopyOut(oldOut, value, true);
    InsertCopy(key, value, h);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    CHashEntry* e = Find(key);
    if (e) {
        DS_ProxyFor(&m_pProxy, eDS_Map, this, value);
        DS_ProxyPin pin(m_pProxy);
        DS_Replace(&e->value, value);
        return true;
    }
    Add(key, value);
    return false;
}

void CDS_Map::Delete(const RValue* key) {
    uint32_t h = DsMap_KeyHash(key);
    CHashNode* n = FindNode(m_pTable, key, h);
    if (!n) return;
    CHashBucket& b = m_pTable->buckets[h & (uint32_t)m_pTable->mask];
    if (n->prev)
        n->prev->next = n->next;
    else
        b.head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        b.tail = n->prev;
    IndexRemove(m_pTable, n);
    DS_Release(&n->entry->key);
    DS_Release(&n->entry->value);
    delete n->entry;
    delete n;
    --m_pTable->count;
}

const RValue* CDS_Map::FindFirst() {
    CHashNode* n = FirstNode();
    return n ? &n->entry->key : nullptr;
}

const RValue* CDS_Map::FindLast() {
    for (int b = m_pTable->mask; b >= 0; --b)
        if (m_pTable->buckets[b].tail) return &m_pTable->buckets[b].tail->entry->key;
    return nullptr;
}

// The current key is found by its own entry (exact key) first: found by value alone, two keys
// equal within the ds precision (1 and 1.000000001, as a text read from a file may hold) would
// send every find_next back to the earlier one, and a walk over the map would never end.
const RValue* CDS_Map::FindNext(const RValue* key) {
    CHashNode* n = FindWalkNode(this, m_pTable, key);
    if (!n) return nullptr;
    CHashNode* next = NextNode(n);
    return next ? &next->entry->key : nullptr;
}

const RValue* CDS_Map::FindPrevious(const RValue* key) {
    CHashNode* n = FindWalkNode(this, m_pTable, key);
    if (!n) return nullptr;
    CHashNode* prev = PrevNode(m_pTable, n);
    return prev ? &prev->entry->key : nullptr;
}

void CDS_Map::FreeAllEntries(bool nested) {
    // Nested destruction first, in iteration order, then every entry is released.
    if (nested)
        for (CHashNode* n = FirstNode(); n; n = NextNode(n)) DS_NestedDestroy(&n->entry->value);
    if (SharesEmptyBuckets(m_pTable)) return;  // no entry was ever added
    for (int b = m_pTable->mask; b >= 0; --b) {
        CHashNode* n = m_pTable->buckets[b].head;
        while (n) {
            CHashNode* next = n->next;
            DS_Release(&n->entry->key);
            DS_Release(&n->entry->value);
            delete n->entry;
            delete n;
            n = next;
        }
        m_pTable->buckets[b] = CHashBucket{nullptr, nullptr};
    }
    m_pTable->count = 0;
    IndexFree(m_pTable);
}

void CDS_Map::Copy(CDS_Map* source) {
    // A copy onto itself keeps the contents (releasing them first would leave it empty).
    if (!source || source == this) return;
    FreeAllEntries(false);
    if (!m_pProxy && source->m_pProxy) DS_EnsureProxy(&m_pProxy, eDS_Map, this);
    DS_ProxyPin pin(m_pProxy);
    for (CHashNode* n = source->FirstNode(); n; n = source->NextNode(n)) {
        CHashEntry* e = new CHashEntry;
        DS_CopyInto(&e->key, &n->entry->key);
        DS_CopyInto(&e->value, &n->entry->value);
        m_pTable->Insert(DsMap_KeyHash(&e->key), e);
    }
}

void CDS_Map::Clear() {
    m_destroyStamp = DS_ChainBegin();
    FreeAllEntries(true);
    DS_ReleaseProxy(&m_pProxy);
    DS_ChainEnd();
}

// ---------------------------------------------------------------------------------------------
// Native entry points
// ---------------------------------------------------------------------------------------------

int DsMap_Create(int buckets) {
    CDS_Map* m = new CDS_Map(buckets);
    DsMutex_Lock();
    int index = DsMap_NewIndex();
    if (index >= 0) DsMap_Store(index, m);
    DsMutex_Unlock();
    if (index < 0) delete m;
    return index;
}

int DsMap_CreateEx(int n, ...) {
    CDS_Map* m = new CDS_Map(256);
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i) {
        const char* key = va_arg(args, const char*);
        double value = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        m->AddCString(key, value, text);
    }
    va_end(args);
    DsMutex_Lock();
    int index = DsMap_NewIndex();
    if (index >= 0) DsMap_Store(index, m);
    DsMutex_Unlock();
    if (index < 0) delete m;
    return index;
}

bool DsMap_AddString(int index, const char* key, const char* value) {
    DsMutexGuard lock;
    CDS_Map* m = DsMap_Get(index);
    bool r = m ? m->AddCString(key, 0.0, value ? value : "") : false;
    return r;
}

bool DsMap_AddDouble(int index, const char* key, double value) {
    DsMutexGuard lock;
    CDS_Map* m = DsMap_Get(index);
    bool r = m ? m->AddCString(key, value, nullptr) : false;
    return r;
}

bool DsMap_AddInt64(int index, const char* key, int64_t value) {
    DsMutexGuard lock;
    CDS_Map* m = DsMap_Get(index);
    bool r = false;
    if (m) {
        RValue k, v;
        RValue_SetUndefined(&k);
        k.flags = 0;
        RValue_AssignString(&k, key);
        v.v64 = value;
        v.flags = 0;
        v.kind = VALUE_INT64;
        r = m->Add(&k, &v);
        RValue_Free(&k);
    }
    return r;
}

bool DsMap_TryAddDouble(int index, const char* key, double value) {
    if (!key) return false;
    CDS_Map* m = DsMap_Get(index);
    if (!m) return false;
    m->AddCString(key, value, nullptr);
    return true;
}

bool DsMap_TryAddBool(int index, const char* key, int flag) {
    if (!key) return false;
    CDS_Map* m = DsMap_Get(index);
    if (!m) return false;
    RValue k, v;
    RValue_SetUndefined(&k);
    k.flags = 0;
    RValue_AssignString(&k, key);
    v.v64 = 0;
    v.val = (double)(flag & 0xFF);
    v.flags = 0;
    v.kind = VALUE_BOOL;
    m->Add(&k, &v);
    RValue_Free(&k);
    return true;
}

bool DsMap_AddChecked(int index, const RValue* key, const RValue* value) {
    DsMutexGuard lock;
    CDS_Map* m = DsMap_Get(index);
    bool r = false;
    if (!m)
        Runtime_Error("Data structure with index %d, does not exist", index);
    else
        r = m->Add(key, value);
    return r;
}

void DsMap_AddList(int index, const char* key, int listIndex) {
    DsMutexGuard lock;
    CDS_Map* m = DsMap_Get(index);
    if (!m) {
        Runtime_Error("Data structure with index does not exist.");
    } else if (!DsList_Find(listIndex)) {
        Runtime_Error("Invalid list index for value");
    } else {
        RValue k, v;
        RValue_SetUndefined(&k);
        k.flags = 0;
        RValue_AssignString(&k, key);
        DS_SetReal(&v, (double)listIndex);
        v.kind |= DS_MARK_LIST;
        m->Add(&k, &v);
        RValue_Free(&k);
    }
}

void DsMap_Clear(int index) {
    DsMutexGuard lock;
    CDS_Map* m = DsMap_Get(index);
    if (!m)
        Runtime_Error("Data structure with index does not exist.");
    else
        m->Clear();
}

void DsMap_Destroy(int index) { DsMap_DestroyIndex(index); }
