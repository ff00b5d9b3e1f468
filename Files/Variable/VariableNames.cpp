// Variable names and slot ids: the name map, the slot-name, global-name and compiled-variable
// tables, and the per-code lists of local names.
#include "Files/Variable/VariableNames.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/RefString.h"
#include "Files/Variable/RobinHoodMaps.h"
#include "Platform/MemoryManager.h"

bool g_VariableVersion15 = true;
int (*g_pfnBuiltinVariableFind)(const char* name) = nullptr;
const char* (*g_pfnBuiltinVariableName)(int index) = nullptr;

uint32_t VariableNames_Hash(const char* text, int length)
{
    const uint8_t* data = (const uint8_t*)text;
    const int blocks = length / 4;
    uint32_t h = 0;
    const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    for (int i = 0; i < blocks; ++i) {
        uint32_t k;
        memcpy(&k, data + i * 4, 4);
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xe6546b64;
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
    case 3: k ^= (uint32_t)tail[2] << 16; [[fallthrough]];
    case 2: k ^= (uint32_t)tail[1] << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
    }
    h ^= (uint32_t)length;
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

namespace {

// Name map: Robin Hood table of {owned name, slot id, 31-bit hash}.
struct NameEntry {
    char*   name;   // owned copy
    int32_t id;     // slot id
    int32_t hash;   // 0 = empty
};

// Counts the changes of the name map, for lookups kept by callers (Variable_NamesChanges).
uint32_t s_nameChanges = 0;

struct NameMap {
    NameEntry* entries = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t threshold = 0;

    static int32_t HashOf(const char* name) {
        int32_t h = (int32_t)(VariableNames_Hash(name, (int)strlen(name)) & 0x7FFFFFFF);
        return h ? h : 1;
    }
    int32_t Distance(int32_t i, int32_t h) const { return (capacity + i - (h & mask)) & mask; }

    void Init(int cap) {
        Free();
        ++s_nameChanges;
        capacity = cap;
        mask = cap - 1;
        count = 0;
        threshold = (int)((float)cap * 0.6f);
        entries = (NameEntry*)MM_AllocZero(sizeof(NameEntry) * (size_t)cap);
    }
    void Free() {
        if (entries) {
            for (int32_t i = 0; i < capacity; ++i)
                if (entries[i].hash) MM_Free(entries[i].name);
            MM_Free(entries);
        }
        entries = nullptr;
        capacity = count = mask = threshold = 0;
        ++s_nameChanges;
    }
    NameEntry* Find(const char* name) const {
        if (!entries || !name) return nullptr;
        int32_t h = HashOf(name);
        int32_t i = h & mask, d = 0;
        while (entries[i].hash) {
            if (entries[i].hash == h && strcmp(entries[i].name, name) == 0) return &entries[i];
            if (d > Distance(i, entries[i].hash)) return nullptr;
            i = (i + 1) & mask;
            ++d;
        }
        return nullptr;
    }
    void Place(NameEntry carry) {
        int32_t i = carry.hash & mask, d = 0;
        bool original = true;
        while (entries[i].hash) {
            int32_t e = Distance(i, entries[i].hash);
            if (original && e == d && entries[i].hash == carry.hash && strcmp(entries[i].name, carry.name) == 0) {
                MM_Free(entries[i].name);
                entries[i].name = carry.name;
                entries[i].id = carry.id;
                --count;
                return;
            }
            if (e < d) {
                NameEntry t = entries[i];
                entries[i] = carry;
                carry = t;
                d = e;
                original = false;
            }
            i = (i + 1) & mask;
            ++d;
        }
        entries[i] = carry;
    }
    // Enters (copy of name -> id), replacing the id of an equal name.
    void Insert(const char* name, int32_t id) {
        if (!entries) Init(128);
        ++s_nameChanges;
        if (count > threshold) {
            NameEntry* old = entries;
            int32_t oldCap = capacity;
            capacity *= 2;
            mask = capacity - 1;
            threshold = (int)((float)capacity * 0.6f);
            entries = (NameEntry*)MM_AllocZero(sizeof(NameEntry) * (size_t)capacity);
            for (int32_t i = 0; i < oldCap; ++i)
                if (old[i].hash) Place(old[i]);
            MM_Free(old);
        }
        ++count;
        Place(NameEntry{String_Dup(name), id, HashOf(name)});
    }
};

// A growable table of owned texts.
struct NameTable {
    char**  items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    void Reset(int cap) {
        Free();
        if (cap > 0) {
            items = (char**)MM_AllocZero(sizeof(char*) * (size_t)cap);
            capacity = cap;
        }
    }
    void Free() {
        for (int32_t i = 0; i < capacity; ++i)
            if (items[i]) MM_Free(items[i]);
        if (items) MM_Free(items);
        items = nullptr;
        count = capacity = 0;
    }
    // Makes index valid, growing by step entries at a time, or by half the capacity once that
    // is more: each growth copies the whole table, and a fixed step made a JSON object of many
    // new keys take time quadratic in their count.
    bool Reserve(int32_t index, int32_t step) {
        if (index < capacity) return true;
        int32_t cap = capacity;
        while (cap <= index) cap += std::max(step, cap / 2);
        char** grown = (char**)MM_Realloc(items, sizeof(char*) * (size_t)cap);
        if (!grown) return false;
        memset(grown + capacity, 0, sizeof(char*) * (size_t)(cap - capacity));
        items = grown;
        capacity = cap;
        return true;
    }
};

NameMap   s_names;           // name -> slot id
NameTable s_slotNames;       // slot id - 100000 -> name
NameTable s_globalNames;     // global variable names in record order
NameTable s_compiledNames;   // older layouts: id - 100000 -> name
IntIntMap s_reservedIds;     // ids entered by name only (their slot-name entry may be empty)
int32_t   s_firstFreeHint = 0;  // slot-name entries below it are known to be in use

void EnsureNameMap()
{
    if (!s_names.entries) s_names.Init(128);
}

int BuiltinIndex(const char* name)
{
    return g_pfnBuiltinVariableFind ? g_pfnBuiltinVariableFind(name) : -1;
}

// The name the name map holds for id, or null.
const char* NameOfId(int id)
{
    for (int32_t i = s_names.capacity - 1; i >= 0; --i)
        if (s_names.entries[i].hash && s_names.entries[i].id == id) return s_names.entries[i].name;
    return nullptr;
}

// Index of a new entry at the end of the slot-name table. Ids that the name map already holds
// are passed over; their entries receive the map's name so that the table stays complete.
int32_t AppendIndex()
{
    int32_t index = s_slotNames.count;
    while (s_reservedIds.Contains(VARIABLE_SLOT_BASE + index)) {
        if (s_slotNames.Reserve(index, 8) && !s_slotNames.items[index]) {
            const char* name = NameOfId(VARIABLE_SLOT_BASE + index);
            if (name) s_slotNames.items[index] = String_Dup(name);
        }
        ++index;
    }
    return index;
}

void ReserveId(int id)
{
    if (id >= VARIABLE_SLOT_BASE && !s_reservedIds.Contains(id)) s_reservedIds.Insert(id, 1);
}

} // namespace

namespace {
int32_t s_initGlobalCount = 0;   // the counts of the last initialisation
int32_t s_initSlotCapacity = 0;
}  // namespace

void Variable_InitTables(int globalCount, int slotCapacity, uint32_t flags)
{
    (void)flags;
    s_initGlobalCount = globalCount > 0 ? globalCount : 0;
    s_initSlotCapacity = slotCapacity > 0 ? slotCapacity : 0;
    s_globalNames.Reset(globalCount);
    s_slotNames.Reset(slotCapacity);
    s_names.Init(128);
    s_reservedIds.Init(8);
    s_firstFreeHint = 0;
}

void Variable_SizeTables(int globalCount, int slotCapacity)
{
    s_initGlobalCount = globalCount > 0 ? globalCount : 0;
    s_initSlotCapacity = slotCapacity > 0 ? slotCapacity : 0;
}

void Variable_FreeTables()
{
    s_initGlobalCount = s_initSlotCapacity = 0;
    s_globalNames.Free();
    s_slotNames.Free();
    s_compiledNames.Free();
    s_names.Free();
    s_reservedIds.Destroy();
    s_firstFreeHint = 0;
}

int Variable_FindOrAddSlot(const char* name)
{
    if (!name) return -1;
    EnsureNameMap();
    if (NameEntry* e = s_names.Find(name)) return e->id;
    int builtin = BuiltinIndex(name);
    if (builtin >= 0) return builtin;
    // The first empty entry whose id nobody holds, else a new one at the end.
    int32_t index = s_firstFreeHint;
    while (index < s_slotNames.count &&
           (s_slotNames.items[index] || s_reservedIds.Contains(VARIABLE_SLOT_BASE + index)))
        ++index;
    // Every entry passed over is in use (entries are never emptied), so the next search starts
    // here: a hint that stayed behind an entry filled by another path made each new name walk
    // past all names after it, and a JSON object of many keys took time quadratic in their count.
    s_firstFreeHint = index;
    if (index >= s_slotNames.count) index = AppendIndex();
    if (!s_slotNames.Reserve(index, 8)) return -1;
    s_slotNames.items[index] = String_Dup(name);
    if (index >= s_slotNames.count) s_slotNames.count = index + 1;
    // The ids AppendIndex passed over are held by the name map: in use as well.
    s_firstFreeHint = index + 1;
    int id = VARIABLE_SLOT_BASE + index;
    s_names.Insert(name, id);
    return id;
}

int Variable_FindOrAddGlobal(const char* name)
{
    if (!name) return -1;
    EnsureNameMap();
    for (int32_t i = 0; i < s_globalNames.count; ++i)
        if (s_globalNames.items[i] && strcmp(s_globalNames.items[i], name) == 0) return i;
    if (NameEntry* e = s_names.Find(name))
        if (e->id >= 0) return e->id;
    int builtin = BuiltinIndex(name);
    if (builtin >= 0) return builtin;
    int32_t index = AppendIndex();
    if (!s_slotNames.Reserve(index, 8)) return -1;
    s_slotNames.items[index] = String_Dup(name);
    s_slotNames.count = index + 1;
    int id = VARIABLE_SLOT_BASE + index;
    s_names.Insert(name, id);
    return id;
}

int Variable_FindOrAddCompiled(const char* name)
{
    if (!name) return -1;
    int builtin = BuiltinIndex(name);
    if (builtin >= 0) return builtin;
    for (int32_t i = 0; i < s_compiledNames.count; ++i)
        if (s_compiledNames.items[i] && strcmp(s_compiledNames.items[i], name) == 0) return VARIABLE_SLOT_BASE + i;
    int32_t index = s_compiledNames.count;
    if (!s_compiledNames.Reserve(index, 1)) return -1;
    s_compiledNames.items[index] = String_Dup(name);
    s_compiledNames.count = index + 1;
    return VARIABLE_SLOT_BASE + index;
}

void Variable_AddName(const char* name, int slotId)
{
    if (!name) return;
    EnsureNameMap();
    s_names.Insert(name, slotId);
    ReserveId(slotId);
}

uint32_t Variable_NamesChanges() { return s_nameChanges; }

int Variable_Lookup(const char* name)
{
    NameEntry* e = s_names.Find(name);
    return e ? e->id : -1;
}

int Variable_FindSlot(const char* name)
{
    return Variable_Lookup(name);
}

const char* Variable_SlotName(int slotId)
{
    if (slotId < VARIABLE_SLOT_BASE) {
        const char* n = g_pfnBuiltinVariableName ? g_pfnBuiltinVariableName(slotId) : nullptr;
        return n ? n : "<unknown variable>";
    }
    int index = slotId - VARIABLE_SLOT_BASE;
    if (!g_VariableVersion15) {
        if (index < s_compiledNames.count) return s_compiledNames.items[index];
        return "<unknown variable>";
    }
    if (index < s_slotNames.count) return s_slotNames.items[index];
    for (int32_t i = s_names.capacity - 1; i >= 0; --i)
        if (s_names.entries[i].hash && s_names.entries[i].id == slotId) return s_names.entries[i].name;
    return "<unknown variable>";
}

int Variable_FindForDebugger(const char* name, int variableKind)
{
    int builtin = BuiltinIndex(name);
    if (builtin >= 0) return builtin;
    if (variableKind == 0 || variableKind == 1 || variableKind == 2 || variableKind == 4) return Variable_Lookup(name);
    return -1;
}

void Variable_InitCompiledTable(int count)
{
    s_compiledNames.Reset(count);
    s_compiledNames.count = count > 0 ? count : 0;
}

void Variable_SetCompiledName(int slotId, const char* name)
{
    int index = slotId - VARIABLE_SLOT_BASE;
    if (index < 0 || !name) return;
    if (!s_compiledNames.Reserve(index, 1)) return;
    if (s_compiledNames.items[index]) MM_Free(s_compiledNames.items[index]);
    s_compiledNames.items[index] = String_Dup(name);
    if (index >= s_compiledNames.count) s_compiledNames.count = index + 1;
}

void Variable_AddGlobalName(const char* name)
{
    int32_t index = s_globalNames.count;
    if (!s_globalNames.Reserve(index, 8)) return;
    s_globalNames.items[index] = String_Dup(name);
    s_globalNames.count = index + 1;
}

int Variable_GlobalNameCount() { return s_globalNames.count; }

namespace {
int32_t s_loadedSlotCount = 0;  // slot names known when the data file finished loading
}  // namespace

void Variable_MarkLoaded() { s_loadedSlotCount = s_slotNames.count; }
int Variable_GlobalSlotCount()
{
    return s_globalNames.count > s_loadedSlotCount ? s_globalNames.count : s_loadedSlotCount;
}
const char* Variable_GlobalName(int index)
{
    return (index >= 0 && index < s_globalNames.count) ? s_globalNames.items[index] : nullptr;
}
int Variable_SlotNameCount() { return s_slotNames.count; }
int Variable_GlobalTableSize() { return s_initGlobalCount; }
int Variable_SlotTableSize() { return s_initSlotCapacity; }

// ---- code locals ------------------------------------------------------------------------------

namespace {

CodeLocals* s_locals = nullptr;
int32_t s_localsCount = 0;

// Copy of the zero-terminated text at a file offset (0: none); false when it leaves the file.
bool TextAt(const uint8_t* file, uint64_t fileSize, uint32_t offset, char** out)
{
    *out = nullptr;
    if (offset == 0) return true;
    if (offset >= fileSize) return false;
    const char* start = (const char*)file + offset;
    size_t len = String_BoundedLength(start, (size_t)(fileSize - offset));
    if (offset + len >= fileSize) return false;
    *out = (char*)MM_Alloc(len + 1);
    memcpy(*out, start, len + 1);
    return true;
}

bool ReadU32(const uint8_t* file, uint64_t fileSize, uint64_t* pos, uint32_t* out)
{
    if (*pos + 4 > fileSize) return false;
    memcpy(out, file + *pos, 4);
    *pos += 4;
    return true;
}

} // namespace

bool CodeLocals_Load(const uint8_t* file, uint64_t fileSize, uint64_t sectionOffset)
{
    CodeLocals_Free();
    uint64_t pos = sectionOffset;
    uint32_t count = 0;
    if (!file || !ReadU32(file, fileSize, &pos, &count)) return false;
    // Each entry takes at least eight bytes.
    if ((uint64_t)count > (fileSize - pos) / 8) return false;
    s_locals = (CodeLocals*)MM_AllocZero(sizeof(CodeLocals) * (count ? count : 1));
    for (uint32_t c = 0; c < count; ++c) {
        uint32_t n = 0, nameOffset = 0;
        if (!ReadU32(file, fileSize, &pos, &n) || !ReadU32(file, fileSize, &pos, &nameOffset) ||
            (uint64_t)n > (fileSize - pos) / 8) {
            CodeLocals_Free();
            return false;
        }
        CodeLocals& entry = s_locals[c];
        s_localsCount = (int32_t)c + 1;
        if (!TextAt(file, fileSize, nameOffset, &entry.codeName)) {
            CodeLocals_Free();
            return false;
        }
        entry.localCount = (int32_t)n;
        entry.localNames = n ? (char**)MM_AllocZero(sizeof(char*) * n) : nullptr;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t localIndex = 0, localOffset = 0;
            if (!ReadU32(file, fileSize, &pos, &localIndex) || !ReadU32(file, fileSize, &pos, &localOffset) ||
                !TextAt(file, fileSize, localOffset, &entry.localNames[i])) {
                CodeLocals_Free();
                return false;
            }
        }
    }
    s_localsCount = (int32_t)count;
    return true;
}

int CodeLocals_Count() { return s_localsCount; }

const CodeLocals* CodeLocals_Get(int index)
{
    return (index >= 0 && index < s_localsCount) ? &s_locals[index] : nullptr;
}

void CodeLocals_Free()
{
    for (int32_t c = 0; c < s_localsCount; ++c) {
        CodeLocals& e = s_locals[c];
        if (e.codeName) MM_Free(e.codeName);
        for (int32_t i = 0; i < e.localCount; ++i)
            if (e.localNames && e.localNames[i]) MM_Free(e.localNames[i]);
        if (e.localNames) MM_Free(e.localNames);
    }
    if (s_locals) MM_Free(s_locals);
    s_locals = nullptr;
    s_localsCount = 0;
}
