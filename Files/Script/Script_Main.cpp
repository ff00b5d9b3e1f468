// Compiled scripts and the script table: link record and binding, trace frames, the current
// self, the SCPT chunk, lookups, preparation at start-up and debug_get_callstack.
#include "Files/Debug/Debugger.h"
#include "Files/Script/Script_Main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Keeps the table of script records and links them to runnable code, either functions of the
// compiled game or bytecode records. Load or add fills the table, prepare resolves each record and
// then runs the global scripts, and the lookups read the result through caches that are dropped
// whenever the table or the link changes. Compiled name records get their ids in a separate
// binding step that needs the link set first. Running functions form a chain of trace frames
// through one shared head cell; guards push and restore that chain together with the current self,
// and the call stack built-in reads it.
ScriptTraceFrame* g_pScriptTraceHead = nullptr;

namespace {

// Address of the head in use, not the head itself: CompiledCode_SetLink can point it at the
// compiled game's own cell, so runtime and compiled code share one chain.
ScriptTraceFrame** s_headCell = &g_pScriptTraceHead;
const CompiledCodeLink* s_link = nullptr;

// Parallel arrays: s_names[i] is the table's own copy of the name of s_scripts[i]. A slot below
// s_count may be null, so callers must test what they fetch.
CScript** s_scripts = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;
bool s_tableMade = false;

CCode** s_globalCodes = nullptr;
int32_t s_globalCount = 0;
int32_t* s_globalIndices = nullptr;
int32_t s_globalIndexCount = 0;

// Both maps store misses as null too, so a stale map would hide a script added later. Every change
// of table or link therefore has to go through DropCaches.
std::unordered_map<CompiledScriptPtr, CScript*>* s_byFunction = nullptr;
std::unordered_map<int32_t, CScript*>* s_byCodeIndex = nullptr;
ZKObjectBase* s_methodPrototype = nullptr;

void DropCaches()
{
    delete s_byFunction;
    s_byFunction = nullptr;
    delete s_byCodeIndex;
    s_byCodeIndex = nullptr;
    Script_ClearStaticsCache();
}

// Grows both arrays to at least count slots and never shrinks them. The new capacity is recorded
// last, so after a failed allocation both arrays still hold the old number of slots.
bool Reserve(int32_t count)
{
    if (count <= s_capacity) return true;
    CScript** scripts = static_cast<CScript**>(
        MemoryManager_Realloc(s_scripts, sizeof(CScript*) * (size_t)count, "Files/Script/Script_Main", 94));
    if (!scripts) return false;
    // Stored before the second allocation is tried, because a successful realloc may already have
    // released the old block.
    s_scripts = scripts;
    char** names = static_cast<char**>(
        MemoryManager_Realloc(s_names, sizeof(char*) * (size_t)count, "Files/Script/Script_Main", 96));
    if (!names) return false;
    s_names = names;
    // Fresh slots must be null: Script_Load deletes the old content of each slot before filling
    // it.
    for (int32_t i = s_capacity; i < count; ++i) {
        s_scripts[i] = nullptr;
        s_names[i] = nullptr;
    }
    s_capacity = count;
    return true;
}

// Little-endian, read byte by byte so that p needs no alignment: bytes 10 01 00 00 (hex) give
// 0x110, or 272.
uint32_t ReadU32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// A NUL-terminated text at offset inside the file, or null when it is not one.
const char* TextAt(const uint8_t* file, size_t fileSize, uint32_t offset)
{
    if (offset == 0 || offset >= fileSize) return nullptr;
    const void* end = std::memchr(file + offset, 0, fileSize - offset);
    return end ? reinterpret_cast<const char*>(file + offset) : nullptr;
}

}  // namespace

// ---- trace frames and current self ------------------------------------------------------------

ScriptTraceFrame** Script_TraceHeadCell()
{
    return s_headCell;
}

// Links the caller's own storage into the chain without allocating, so the frame must stay alive
// until it is popped.
ScriptTraceFrame* ScriptTraceFrame_Push(ScriptTraceFrame* frame, const char* name, int line)
{
    frame->previous = *s_headCell;
    frame->name = name;
    frame->line = line;
    *s_headCell = frame;
    return frame;
}

// Makes the frame's caller the head without checking that frame is the innermost; frames pushed
// after it leave the chain as well.
void ScriptTraceFrame_Pop(ScriptTraceFrame* frame)
{
    *s_headCell = frame->previous;
}

int ScriptTraceFrame_Depth()
{
    int depth = 0;
    for (ScriptTraceFrame* f = *s_headCell; f; f = f->previous) ++depth;
    return depth;
}

ScriptTraceFrame* ScriptTraceFrame_Top()
{
    return *s_headCell;
}

void Script_GetCurrentSelf(ZKObjectBase** out)
{
    *out = g_pCurrentSelf;
}

void Script_SetCurrentSelf(ZKObjectBase** saved)
{
    g_pCurrentSelf = *saved;
}

// Remembers the cell as well as the frame, so the destructor pops from the cell that was pushed on
// even if the link changes meanwhile. The caller's self is read in the initialiser list, before
// the body replaces it.
ScriptFrameGuard::ScriptFrameGuard(const char* name, ZKObjectBase* self) : m_cell(s_headCell), m_savedSelf(g_pCurrentSelf)
{
    ScriptTraceFrame_Push(&m_frame, name, 0);
    g_pCurrentSelf = self;
}

ScriptFrameGuard::~ScriptFrameGuard()
{
    *m_cell = m_frame.previous;
    g_pCurrentSelf = m_savedSelf;
}

RuntimeStateGuard::RuntimeStateGuard()
    : m_head(*s_headCell), m_self(g_pCurrentSelf), m_builtin(CurrentBuiltinEntry), m_roots(GCRoots_Count())
{
}

RuntimeStateGuard::~RuntimeStateGuard()
{
    Restore();
}

// May run twice, in a catch block and again in the destructor: the saved values stay unchanged, so
// the second run also undoes whatever the catch block altered.
void RuntimeStateGuard::Restore()
{
    *s_headCell = m_head;
    g_pCurrentSelf = m_self;
    CurrentBuiltinEntry = m_builtin;
    GCRoots_SetCount(m_roots);
}

// ---- CScript ----------------------------------------------------------------------------------

CScript::~CScript()
{
    // The code record is owned here; m_name and m_entry point into data held elsewhere.
    delete m_code;
}

// ---- compiled code ----------------------------------------------------------------------------

void CompiledCode_SetLink(const CompiledCodeLink* link)
{
    // The pointer is kept, not copied, so the record must outlive its use here.
    s_link = link;
    // Without a link, or with a link that names no head cell, frames go on the runtime's own
    // chain.
    s_headCell = link && link->traceHead ? link->traceHead : &g_pScriptTraceHead;
    DropCaches();
}

const CompiledCodeLink* CompiledCode_GetLink()
{
    return s_link;
}

const CompiledScriptEntry* CompiledCode_Entry(int index)
{
    if (!s_link || !s_link->scripts || index < 0 || index >= s_link->scriptCount) return nullptr;
    return &s_link->scripts[index];
}

int CompiledCode_FindEntry(const char* name)
{
    if (!s_link || !name) return -1;
    for (int32_t i = 0; i < s_link->scriptCount; ++i)
        if (s_link->scripts[i].name && std::strcmp(s_link->scripts[i].name, name) == 0) return i;
    return -1;
}

bool CompiledCode_IsScriptName(const char* name)
{
    // The lengths 10 and 16 cover the prefixes without a trailing underscore. Names starting with
    // "ksl_Object" fail both tests.
    return name && (std::strncmp(name, "ksl_Script", 10) == 0 || std::strncmp(name, "ksl_GlobalScript", 16) == 0);
}

// Looks functions up by name, so they must be registered before this runs; without a link it does
// nothing.
void CompiledCode_Bind()
{
    if (!s_link) return;
    if (s_link->variables) {
        for (int32_t i = 0; s_link->variables[i]; ++i) {
            CompiledNameRecord* record = s_link->variables[i];
            // Position decides the kind: with a globalCount of 2, records 0 and 1 become globals
            // and record 2 onwards become slots.
            record->id = i < s_link->globalCount ? Variable_FindOrAddGlobal(record->name) : Variable_FindOrAddSlot(record->name);
        }
    }
    if (s_link->functions) {
        for (int32_t i = 0; s_link->functions[i]; ++i) {
            CompiledNameRecord* record = s_link->functions[i];
            int id = -1;
            Function_Find(record->name, &id);
            record->id = id;
        }
    }
    for (int32_t i = 0; i < s_link->scriptCount; ++i) {
        CompiledScriptEntry& entry = s_link->scripts[i];
        int id = -1;
        // Written only for a positive id, so an entry that names no known function keeps the id
        // its record already had.
        if (entry.nameRecord && Function_Find(entry.name, &id) && id > 0) entry.nameRecord->id = id;
    }
}

// ---- script table -----------------------------------------------------------------------------

void Script_Init()
{
    // Acts as a reset: with no table made yet there is nothing to release, otherwise everything
    // goes back to the empty state.
    if (!s_tableMade) return;
    ErrorConsole_Printf("Script_Init called with Script_Main_number %d\n", s_count);
    for (int32_t i = 0; i < s_count; ++i) {
        delete s_scripts[i];
        MM_Free(s_names[i]);
    }
    MM_Free(s_scripts);
    MM_Free(s_names);
    s_scripts = nullptr;
    s_names = nullptr;
    s_count = s_capacity = 0;
    s_tableMade = false;
    DropCaches();
}

// The body holds a count and then that many file offsets; each offset leads to a name offset
// followed by a code index. Returning false partway leaves the records read so far in the table.
bool Script_Load(const uint8_t* body, size_t bodySize, const uint8_t* file, size_t fileSize)
{
    if (!body || bodySize < 4) return false;
    uint32_t n = ReadU32(body);
    // Dividing avoids the overflow that multiplying n by 4 could cause. A 20-byte body has room
    // for (20 - 4) / 4 = 4 offsets, so a count of 5 is refused.
    if (n > (bodySize - 4) / 4) return false;  // the offsets must fit in the body
    if (!Reserve((int32_t)n)) return false;
    s_tableMade = true;
    // A table loaded over a longer one (a file with a second script chunk) lets go of the
    // scripts past its end; they would be lost, and a later Script_Add would write over them.
    for (int32_t i = (int32_t)n; i < s_count; ++i) {
        delete s_scripts[i];
        s_scripts[i] = nullptr;
        MM_Free(s_names[i]);
        s_names[i] = nullptr;
    }
    s_count = (int32_t)n;
    DropCaches();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t offset = ReadU32(body + 4 + 4 * i);
        delete s_scripts[i];
        s_scripts[i] = nullptr;
        MM_Free(s_names[i]);
        s_names[i] = nullptr;
        // A zero offset leaves an empty slot instead of closing the gap, so later scripts keep
        // their index and thus their id.
        if (offset == 0) continue;
        // The sum is made in 64 bits: in 32 bits, offset 0xFFFFFFFC plus 8 would wrap to 4 and
        // pass the test.
        if (!file || (uint64_t)offset + 8 > fileSize) return false;
        const char* name = TextAt(file, fileSize, ReadU32(file + offset));
        if (!name) return false;
        CScript* script = new CScript();
        // Points into the file image, which must therefore stay loaded as long as the record is
        // used.
        script->m_name = name;
        script->m_codeIndex = (int32_t)ReadU32(file + offset + 4);
        s_scripts[i] = script;
        s_names[i] = static_cast<char*>(MemoryManager_Alloc(std::strlen(name) + 1, "Files/Script/Script_Main", 108, false));
        std::strcpy(s_names[i], name);
    }
    return true;
}

int Script_Add(const char* name, int32_t codeIndex)
{
    // Doubles when full: an empty table gets 8 slots, then 16; a table loaded with 5 grows to 10.
    // With room left it asks for the present capacity, which returns at once.
    if (!Reserve(s_count + 1 > s_capacity ? (s_capacity ? s_capacity * 2 : 8) : s_capacity)) return -1;
    s_tableMade = true;
    CScript* script = new CScript();
    // The record borrows the caller's text, which must outlive it; the name lookups use the
    // duplicate made below.
    script->m_name = name;
    script->m_codeIndex = codeIndex;
    s_scripts[s_count] = script;
    s_names[s_count] = name ? String_Dup(name) : nullptr;
    DropCaches();
    return s_count++;
}

// Replaces the earlier list with a copy, and an empty or null list just clears it. The scripts run
// in Script_Prepare, so the list must be set before that.
void Script_SetGlobalScripts(const int32_t* codeIndices, int count)
{
    MM_Free(s_globalIndices);
    s_globalIndices = nullptr;
    s_globalIndexCount = 0;
    if (count <= 0 || !codeIndices) return;
    s_globalIndices = MM_AllocArray(int32_t, (size_t)count);
    std::memcpy(s_globalIndices, codeIndices, sizeof(int32_t) * (size_t)count);
    s_globalIndexCount = count;
}

ZKObjectBase* Script_MethodPrototype()
{
    if (!s_methodPrototype) {
        ZKObjectBase* proto = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        proto->m_className = "[[Method]]";
        proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        // The static pointer is kept for later calls, so the object is rooted permanently to
        // survive collections.
        GC_AddPermanentRoot(proto);
        CScriptRef* toString = new CScriptRef();
        // A method value arrives in the self parameter, so it is wrapped again as an object value
        // before being turned into text.
        toString->m_builtin = [](RValue& result, CInstance* self, CInstance*, int, RValue*) {
            RValue method;
            method.pObj = reinterpret_cast<ZKObjectBase*>(self);
            method.flags = 0;
            method.kind = VALUE_OBJECT;
            Method_ToText(&result, &method);
        };
        proto->AddObject("toString", toString);
        GCObjectContainer_Add(proto);
        s_methodPrototype = proto;
    }
    return s_methodPrototype;
}

// Resolves every record before any global script runs, since those may call other scripts. The
// first record without code reports an error and ends the preparation with false.
bool Script_Prepare()
{
    Script_MethodPrototype();
    for (int32_t i = 0; i < s_count; ++i) {
        CScript* script = s_scripts[i];
        if (!script) continue;
        bool ok;
        if (s_link) {
            // Bit 31 marks a constructor and is masked off: 0x80000005 selects entry 5.
            script->m_entry = CompiledCode_Entry(script->m_codeIndex & 0x7FFFFFFF);
            ok = script->m_entry != nullptr;
        } else {
            if (!script->m_code && g_CodeKnownCount > 0) script->m_code = CCode_Create(script->m_codeIndex & 0x7FFFFFFF, 1);
            ok = script->m_code != nullptr;
        }
        if (!ok) {
            Runtime_Error("COMPILATION ERROR in Script: %s\n%s", script->m_name ? script->m_name : "", "");
            return false;
        }
    }
    // Code records made above change what a search by code index finds, so misses cached earlier
    // must go.
    DropCaches();
    Debug_StartupWait();

    // Global scripts run once, with the global object as self and other.
    if (s_globalCodes) {
        // Records left by an earlier preparation are released before new ones are made.
        for (int32_t j = 0; j < s_globalCount; ++j) delete s_globalCodes[j];
        MM_Free(s_globalCodes);
        s_globalCodes = nullptr;
        s_globalCount = 0;
    }
    if (s_globalIndexCount > 0) {
        // Zeroed because the loop can stop early; the unfilled slots are later deleted as null
        // pointers.
        s_globalCodes = MM_AllocArrayZero(CCode*, (size_t)s_globalIndexCount);
        s_globalCount = s_globalIndexCount;
        CInstance* global = reinterpret_cast<CInstance*>(g_pGlobalObject);
        // A global script that ends the game (pending room code -100) stops the others.
        for (int32_t j = 0; j < s_globalIndexCount && g_NewRoom != -100; ++j) {
            s_globalCodes[j] = CCode_Create(s_globalIndices[j], 1);
            if (s_globalCodes[j]) {
                RValue result;
                RValue_SetUndefined(&result);
                Code_ExecuteChecked(global, global, s_globalCodes[j], &result);
                RValue_Free(&result);
            }
        }
    }
    return true;
}

// Unlike Script_Init, also releases the global scripts' code records, and runs whether or not a
// table was made.
void Script_Free()
{
    ErrorConsole_Printf("Script_Free called with %d and global %d\n", s_count, s_globalCount);
    for (int32_t i = 0; i < s_count; ++i) {
        delete s_scripts[i];
        MM_Free(s_names[i]);
    }
    MM_Free(s_scripts);
    MM_Free(s_names);
    s_scripts = nullptr;
    s_names = nullptr;
    s_count = s_capacity = 0;
    for (int32_t j = 0; j < s_globalCount; ++j) delete s_globalCodes[j];
    MM_Free(s_globalCodes);
    s_globalCodes = nullptr;
    s_globalCount = 0;
    s_tableMade = false;
    DropCaches();
}

int Script_Count()
{
    return s_count;
}

CScript* Script_Get(int index)
{
    return index >= 0 && index < s_count ? s_scripts[index] : nullptr;
}

bool Script_Exists(int id)
{
    // Accepts both forms, a plain table index or an index offset by FUNCTION_ID_SCRIPT_BASE.
    if (id >= FUNCTION_ID_SCRIPT_BASE) id -= FUNCTION_ID_SCRIPT_BASE;
    return Script_Get(id) != nullptr;
}

// Searches from the end, so the latest of several equal names wins. Returns a plain index, whereas
// Script_FindId returns one with the base added.
int Script_FindByName(const char* name)
{
    if (!name) return -1;
    for (int32_t i = s_count - 1; i >= 0; --i)
        if (s_scripts[i] && s_names[i] && std::strcmp(s_names[i], name) == 0) return i;
    return -1;
}

int Script_FindId(const char* name)
{
    if (!name) return -1;
    char prefixed[1024];
    std::snprintf(prefixed, sizeof prefixed, "ksl_Script_%s", name);
    for (int32_t i = s_count - 1; i >= 0; --i) {
        if (!s_scripts[i] || !s_names[i]) continue;
        // Either form matches in the same pass: "foo" finds "ksl_Script_foo" or "foo", whichever
        // has the higher index.
        if (std::strcmp(s_names[i], prefixed) == 0 || std::strcmp(s_names[i], name) == 0) return FUNCTION_ID_SCRIPT_BASE + i;
    }
    return -1;
}

const char* Script_GetName(int id)
{
    if (id >= FUNCTION_ID_SCRIPT_BASE) id -= FUNCTION_ID_SCRIPT_BASE;
    CScript* script = Script_Get(id);
    if (!script || !s_names[id]) return "<undefined>";
    const char* name = s_names[id];
    // Skips the 11 characters of the prefix, so "ksl_Script_foo" gives "foo"; names of global
    // scripts come back whole.
    return std::strncmp(name, "ksl_Script_", 11) == 0 ? name + 11 : name;
}

CompiledScriptPtr Script_CompiledFunction(const CScript* script)
{
    if (!script) return nullptr;
    const CompiledScriptEntry* entry = script->m_entry;
    // Covers records that Script_Prepare has not resolved yet.
    if (!entry && s_link) entry = CompiledCode_Entry(script->m_codeIndex & 0x7FFFFFFF);
    return entry ? reinterpret_cast<CompiledScriptPtr>(entry->function) : nullptr;
}

// The first call for a function scans the table and remembers the answer, null included; the
// lowest matching index wins. A null function matches nothing.
CScript* Script_FindByFunction(CompiledScriptPtr function)
{
    if (!s_byFunction) s_byFunction = new std::unordered_map<CompiledScriptPtr, CScript*>(8);
    auto found = s_byFunction->find(function);
    if (found != s_byFunction->end()) return found->second;
    CScript* result = nullptr;
    for (int32_t i = 0; i < s_count && !result; ++i)
        if (s_scripts[i] && function && Script_CompiledFunction(s_scripts[i]) == function) result = s_scripts[i];
    (*s_byFunction)[function] = result;
    return result;
}

CScript* Script_FindByCodeIndex(int codeIndex)
{
    if (!s_byCodeIndex) s_byCodeIndex = new std::unordered_map<int32_t, CScript*>(8);
    auto found = s_byCodeIndex->find(codeIndex);
    if (found != s_byCodeIndex->end()) return found->second;
    CScript* result = nullptr;
    // Only records with a code record match: compiled scripts have none, so they are found by
    // id or function, never by a code index.
    for (int32_t i = 0; i < s_count && !result; ++i) {
        CScript* s = s_scripts[i];
        if (s && s->m_code && s->m_code->m_codeIndex == codeIndex) result = s;
    }
    (*s_byCodeIndex)[codeIndex] = result;
    return result;
}

// ---- debug_get_callstack ----------------------------------------------------------------------

void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Without an argument at most 100 frames are listed.
    const int max = argc <= 0 ? 100 : Arg_GetInt32(argc, args, 0);
    const int count = ScriptTraceFrame_Depth();
    // The array has one element more than the frames shown: depth 3 with max 100 gives three texts
    // and a final 0, max 0 gives just the 0, and max -1 gives an empty array.
    const int shown = count < max ? count : max;
    // A max below -1 would ask for a negative number of elements: the array is empty, as for -1.
    const int size = shown < -1 ? 0 : shown + 1;

    RValue made;
    RValue_SetUndefined(&made);
    RefDynamicArrayOfRValue* array = RValue_AssignNewArray(&made, size);
    // Fills every element with 0 first; the loop below overwrites all but the last.
    for (int k = 0; k < size && array; ++k) RValue_FromReal(Array_ElementAt(array, k), 0.0);
    std::string text;
    int k = 0;
    for (ScriptTraceFrame* f = ScriptTraceFrame_Top(); f && k < shown; f = f->previous, ++k) {
        text = f->name ? f->name : "";
        // Lines are stored from zero and shown from one, so a frame just entered reads ":1". A
        // negative line leaves the number out.
        if (f->line >= 0) {
            text += ":";
            text += std::to_string(f->line + 1);
        }
        RValue_AssignString(Array_ElementAt(array, k), text.c_str());
    }
    // The old result is released first, then the plain copy hands the new array over; made is not
    // freed, as result now holds it.
    RValue_Free(&result);
    result = made;
}

void Script_Register()
{
    Function_Add("debug_get_callstack", F_DebugGetCallstack, 0, true);
}
