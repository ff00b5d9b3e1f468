// Variable names and slot ids: the name map (name -> slot id), the slot-name table
// (slot id - 100000 -> name), the global-name table, the compiled-variable table of older data
// files and the per-code lists of local variable names.
#pragma once

#include <cstdint>

// Built-in variables have ids below this; every other name gets 100000 + its slot-name index.
constexpr int32_t VARIABLE_SLOT_BASE = 100000;

// Frees and re-makes the global-name table (globalCount entries), the slot-name table
// (slotCapacity entries) and a new name map of 128 entries.
void Variable_InitTables(int globalCount, int slotCapacity, uint32_t flags);
// Takes the counts for the global object's room without making the tables again (the names
// known keep their ids).
void Variable_SizeTables(int globalCount, int slotCapacity);
// Frees every table (shutdown).
void Variable_FreeTables();

int Variable_FindOrAddSlot(const char* name);
int Variable_FindOrAddGlobal(const char* name);
int Variable_FindOrAddCompiled(const char* name);
void Variable_AddName(const char* name, int slotId);
int Variable_Lookup(const char* name);
// A number that changes whenever the names' slots may have changed: a slot looked up by name
// stays valid while it is the same.
uint32_t Variable_NamesChanges();
int Variable_FindSlot(const char* name);
const char* Variable_SlotName(int slotId);
int Variable_FindForDebugger(const char* name, int variableKind);

// The data file's layout: true for the version-15 layout (set by the loader).
extern bool g_VariableVersion15;
// Compiled-variable table of older layouts: made with count entries (all null).
void Variable_InitCompiledTable(int count);
// Stores a copy of name at index slotId - 100000 of the compiled-variable table.
void Variable_SetCompiledName(int slotId, const char* name);
// Appends a copy of name to the global-name table (the loader, in record order).
void Variable_AddGlobalName(const char* name);
int Variable_GlobalNameCount();
// Remembers the slot names the loaded data file brought (end of loading).
void Variable_MarkLoaded();
// Number of global variable slots a game save carries: every slot id the data file named
// (100000 + index), so that a save made in one run loads in another of the same game.
int Variable_GlobalSlotCount();
const char* Variable_GlobalName(int index);
int Variable_SlotNameCount();
// The counts the name tables were last set up with (global count, slot capacity); 0 before any.
int Variable_GlobalTableSize();
int Variable_SlotTableSize();

// Lookup of built-in variable names (filled by the built-in variable table): index or -1.
// Until that table registers its lookup, no name is a built-in variable.
extern int (*g_pfnBuiltinVariableFind)(const char* name);
extern const char* (*g_pfnBuiltinVariableName)(int index);

// Code-locals table.
struct CodeLocals {
    char*   codeName;     // owned copy
    int32_t localCount;   // number of local names
    char**  localNames;   // owned copies (null entries for offset 0)
};
// Builds the table from the code-locals section: data is the whole file image (offsets are
// file-absolute), section the position of the section, size the file size. False on damaged data.
bool CodeLocals_Load(const uint8_t* file, uint64_t fileSize, uint64_t sectionOffset);
int CodeLocals_Count();
const CodeLocals* CodeLocals_Get(int index);
void CodeLocals_Free();

// MurmurHash3 x86 32-bit of the bytes, seed 0 (the name map's hash before the 31-bit mask).
uint32_t VariableNames_Hash(const char* text, int length);
