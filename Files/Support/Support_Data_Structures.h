// Data structures of scripts: maps, lists, stacks, queues, priority queues and grids, their
// per-kind index tables, the collector proxy, nested-structure marks, the text form and the
// native entry points other subsystems use to build asynchronous-event maps.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Variable/ZKObjectBase.h"

class CStream;

// Kind numbers (ds_exists, the proxy).
enum eDSKind : int32_t {
    eDS_Map = 1,
    eDS_List = 2,
    eDS_Stack = 3,
    eDS_Queue = 4,
    eDS_Grid = 5,
    eDS_Priority = 6,
};

// Nested-structure marks in the kind word of a value stored in a list or map.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARKS = DS_MARK_MAP | DS_MARK_LIST;

// The epsilon of every comparison inside a structure (1e-8 at start, never negative).
extern double g_DsPrecision;

// ---------------------------------------------------------------------------------------------
// Collector proxy
// ---------------------------------------------------------------------------------------------

// Keeps the collectable values of one structure alive; the engine-held set holds it.
class DS_GCProxy : public ZKObjectBase {
public:
    int32_t m_dsKind;     // eDSKind, -1 once the structure is gone
    void* m_pStructure;   // the structure

    DS_GCProxy(int kind, void* structure);
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};

// ---------------------------------------------------------------------------------------------
// Map
// ---------------------------------------------------------------------------------------------

struct CHashEntry {
    RValue key;    // the key as stored
    RValue value;  // the value, marks included
};

struct CHashNode {
    CHashNode* prev;     // previous node of the bucket
    CHashNode* next;     // next node of the bucket
    uint32_t hash;       // the key's full hash
    CHashEntry* entry;   // key and value
};

struct CHashBucket {
    CHashNode* head;  // first node (insertion order)
    CHashNode* tail;  // last node
};

// Lookup index of a map whose buckets hold many nodes each: every node, open-addressed by its
// full hash, so a find costs the same with a hundred keys as with a hundred thousand. It only
// speeds up finding; the buckets keep the nodes and their order.
struct CHashIndex {
    CHashNode** slots;  // mask + 1 slots, null = free
    uint32_t mask;      // slot count - 1 (a power of two minus one)
    uint32_t count;     // nodes held
};

struct CHash {
    CHashBucket* buckets;  // mask + 1 buckets
    int32_t mask;          // bucket count - 1
    int32_t count;         // entries
    CHashIndex* index;     // made once the buckets hold more than a few nodes each; else null

    void Insert(uint32_t hash, CHashEntry* entry);
};

class CDS_Map {
public:
    CHash* m_pTable;          // the hash table
    uint32_t m_destroyStamp;  // nested destruction: the chain that is destroying this map
    DS_GCProxy* m_pProxy;     // collector proxy or null

    explicit CDS_Map(int buckets = 256);
    ~CDS_Map();

    CHashEntry* Find(const RValue* key);
    bool Add(const RValue* key, const RValue* value);
    bool AddCString(const char* key, double value, const char* text);
    void Set(const RValue* key, const RValue* value, RValue* oldOut);
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    int Size() const { return m_pTable->count; }
    bool Empty() const { return m_pTable->count == 0; }
    bool Exists(const RValue* key) { return Find(key) != nullptr; }
    const RValue* FindFirst();
    const RValue* FindLast();
    const RValue* FindNext(const RValue* key);
    const RValue* FindPrevious(const RValue* key);
    void Copy(CDS_Map* source);
    void Clear();
    // Text form: a new memory-manager text; ReadText false when the text was rejected.
    char* WriteText();
    bool ReadText(const char* text);

    // Walk in iteration order (bucket order, then insertion order).
    CHashNode* FirstNode() const;
    CHashNode* NextNode(const CHashNode* node) const;

private:
    void InsertCopy(const RValue* key, const RValue* value, uint32_t hash);
    void FreeAllEntries(bool nested);
};

uint32_t DsMap_KeyHash(const RValue* key);

// ---------------------------------------------------------------------------------------------
// List
// ---------------------------------------------------------------------------------------------

class CDS_List {
public:
    int32_t m_Count = 0;          // elements
    int32_t m_Capacity = 0;       // allocated slots
    RValue* m_pItems = nullptr;   // slots
    uint32_t m_destroyStamp = 0;  // nested destruction
    DS_GCProxy* m_pProxy = nullptr;

    CDS_List() = default;
    virtual ~CDS_List();

    void Add(const RValue* value);
    void Insert(int position, const RValue* value);
    void Delete(int position);
    void Set(int position, const RValue* value, RValue* oldOut);
    void Replace(int position, const RValue* value);
    RValue* GetItem(int position);
    int Size() const { return m_Count; }
    int FindIndex(const RValue* value);
    void Sort(bool ascending);
    void Shuffle();
    void Copy(CDS_List* source);
    void Clear();
    char* WriteText();
    bool ReadText(const char* text, bool legacy);

private:
    bool GrowTo(int64_t slots);
};

// ---------------------------------------------------------------------------------------------
// Stack, queue, priority queue
// ---------------------------------------------------------------------------------------------

class CDS_Stack {
public:
    int32_t m_Count = 0;
    int32_t m_Capacity = 0;
    RValue* m_pItems = nullptr;
    DS_GCProxy* m_pProxy = nullptr;

    virtual ~CDS_Stack();
    void Push(const RValue* value);
    bool Pop(RValue* out);      // moves the top into out; false when empty
    RValue* Top();
    int Size() const { return m_Count; }
    void Clear();
    void Copy(CDS_Stack* source);
    char* WriteText();
    bool ReadText(const char* text, bool legacy);
};

class CDS_Queue {
public:
    int32_t m_Tail = 0;       // one past the newest element
    int32_t m_Head = 0;       // the oldest element
    int32_t m_Capacity = 0;
    RValue* m_pItems = nullptr;
    DS_GCProxy* m_pProxy = nullptr;

    virtual ~CDS_Queue();
    void Enqueue(const RValue* value);
    bool Dequeue(RValue* out);
    RValue* Head();
    RValue* Tail();
    int Size() const { return m_Tail - m_Head; }
    void Clear();
    void Copy(CDS_Queue* source);
    char* WriteText();
    bool ReadText(const char* text, bool legacy);
};

class CDS_Priority {
public:
    int32_t m_Count = 0;
    int32_t m_ValueCapacity = 0;
    RValue* m_pValues = nullptr;
    int32_t m_PriorityCapacity = 0;
    RValue* m_pPriorities = nullptr;
    DS_GCProxy* m_pProxy = nullptr;

    virtual ~CDS_Priority();
    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value);
    void DeleteValue(const RValue* value);
    int FindMaxIndex();
    int FindMinIndex();
    int Size() const { return m_Count; }
    // Copies the value at index out and removes the entry (the last entry takes its place).
    void RemoveAt(int index, RValue* out);
    void Clear();
    void Copy(CDS_Priority* source);
    char* WriteText();
    bool ReadText(const char* text, bool legacy);
};

// ---------------------------------------------------------------------------------------------
// Grid
// ---------------------------------------------------------------------------------------------

enum eGridOp { eGridOp_Set = 1, eGridOp_Add = 2, eGridOp_Multiply = 3 };

class CDS_Grid {
public:
    RValue* m_pCells = nullptr;  // width x height values; cell (x, y) is x + y * width
    int32_t m_Width = 0;         // columns as given
    int32_t m_Height = 0;        // rows as given
    DS_GCProxy* m_pProxy = nullptr;

    CDS_Grid(int width, int height);
    ~CDS_Grid();

    // False when the size is refused (too many cells); the grid is then empty.
    bool SetSize(int width, int height);
    bool Resize(int width, int height);
    void Clear(const RValue* value);
    void Copy(CDS_Grid* source);
    bool HasCells() const { return m_pCells && m_Width > 0 && m_Height > 0; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_Width && y < m_Height; }
    RValue* Cell(int x, int y) { return &m_pCells[(int64_t)x + (int64_t)y * m_Width]; }
    void CellOp(int gridIndex, int op, int x, int y, const RValue* value);
    void EnsureProxyFor(const RValue* value);

    void RegionValueOp(int op, int x1, int y1, int x2, int y2, const RValue* value);
    void DiskOp(int op, double cx, double cy, double r, const RValue* value);
    void RegionOp(int op, CDS_Grid* source, int x1, int y1, int x2, int y2, int x, int y);
    double RegionSum(int x1, int y1, int x2, int y2);
    double RegionMean(int x1, int y1, int x2, int y2);
    bool RegionMax(int x1, int y1, int x2, int y2, RValue* out, bool* mixed);
    bool RegionMin(int x1, int y1, int x2, int y2, RValue* out, bool* mixed);
    double DiskSum(double cx, double cy, double r);
    double DiskMean(double cx, double cy, double r);
    bool DiskMax(double cx, double cy, double r, RValue* out, bool* mixed);
    bool DiskMin(double cx, double cy, double r, RValue* out, bool* mixed);
    // Position of the first cell equal to the value, in column order; false when none.
    bool RegionFind(int x1, int y1, int x2, int y2, const RValue* value, int* fx, int* fy);
    bool DiskFind(double cx, double cy, double r, const RValue* value, int* fx, int* fy);

    void Shuffle();
    void SortByColumn(int column, int direction);
    char* WriteText();
    bool ReadText(const char* text, bool legacy);
};

// Applies a cell operation: set, add or multiply.
void Grid_ApplyOp(int op, RValue* cell, const RValue* value);

// ---------------------------------------------------------------------------------------------
// Tables and lock
// ---------------------------------------------------------------------------------------------

void DsMutex_Lock();
void DsMutex_Unlock();

int DsMap_NewIndex();   // caller holds DsMutex until the map is stored
int DsList_NewIndex();  // caller holds DsMutex until the list is stored
void DsMap_Store(int index, CDS_Map* map);
void DsList_Store(int index, CDS_List* list);
CDS_Map* DsMap_Get(int index);
CDS_List* DsList_Get(int index);                      // raises the index error on null
CDS_List* DsList_Find(int index);                     // null without an error
CDS_Stack* DsStack_Get(int index);                    // null without an error
CDS_Queue* DsQueue_Get(int index);
CDS_Priority* DsPriority_Get(int index);
CDS_Grid* DsGrid_Get(int index);
int DsStack_Create();
int DsQueue_Create();
int DsPriority_Create();
int DsGrid_Create(int width, int height);             // -1 when the size is refused

CDS_Grid** DsGrid_GetTable(int* used);
CDS_Priority** DsPriority_GetTable(int* used);
CDS_Queue** DsQueue_GetTable(int* used);
CDS_Stack** DsStack_GetTable(int* used);

int DsGrid_GetResourceCounts(int* lastIndex, int* used);
int DsList_GetResourceCounts(int* lastIndex, int* used);
int DsMap_GetResourceCounts(int* lastIndex, int* used);
int DsPriority_GetResourceCounts(int* lastIndex, int* used);
int DsQueue_GetResourceCounts(int* lastIndex, int* used);
int DsStack_GetResourceCounts(int* lastIndex, int* used);

// Destroys one map or list (nested structures included) and frees its index; false when the
// index names none.
bool DsMap_DestroyIndex(int index);
bool DsList_DestroyIndex(int index);
bool DsStack_DestroyIndex(int index);
bool DsQueue_DestroyIndex(int index);
bool DsPriority_DestroyIndex(int index);
bool DsGrid_DestroyIndex(int index);

// True when the table of that kind has a structure at that index (holds DsMutex).
bool DsExists(int index, int kind);
// New empty map or list stored in the first free index (under DsMutex).
int DsMap_Create(int buckets);

// Destroys every structure of every kind and sets async_load to -1.
void DsAll_Free();

// The async_load value: the map index of the asynchronous event that is running, -1 outside one.
extern int32_t g_DsAsyncLoadIndex;

// ---------------------------------------------------------------------------------------------
// Native entry points
// ---------------------------------------------------------------------------------------------

// n triples {key text, real, value text or null}: a new map in the table; the first of two
// equal keys wins.
int DsMap_CreateEx(int n, ...);
bool DsMap_AddString(int index, const char* key, const char* value);
bool DsMap_AddDouble(int index, const char* key, double value);
bool DsMap_AddInt64(int index, const char* key, int64_t value);
bool DsMap_TryAddDouble(int index, const char* key, double value);
bool DsMap_TryAddBool(int index, const char* key, int flag);
bool DsMap_AddChecked(int index, const RValue* key, const RValue* value);
void DsMap_AddList(int index, const char* key, int listIndex);
void DsMap_Clear(int index);
void DsMap_Destroy(int index);
int DsList_Create();
void DsList_AddInt64(int index, int64_t value);
void DsList_AddMap(int index, int mapIndex);
void DsList_Clear(int index);

// ---------------------------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------------------------

enum eDSReadMode { eDSRead_V1 = 1, eDSRead_V2 = 2, eDSRead_V3 = 3, eDSRead_Legacy = 4 };

void DS_WriteValue(CStream* stream, const RValue* value);
// Decodes one value into out (which must hold no reference); false when the data is damaged
// (a count from the text beyond what the text can hold).
bool DS_ReadValue(RValue* out, CStream* stream, int mode);
