// Compiled scripts and the script table: the compiled-script table and link record handed over by
// the compiled game, the trace frames every compiled function pushes, the current self, the
// script table filled from the SCPT chunk, the lookups by name, id, function and code index, the
// preparation of the scripts at start-up and the call stack read by debug_get_callstack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Function.h"

class CCode;
class ZKObjectBase;

// Generic code pointer of a compiled-script table entry: a script function (CompiledScriptPtr)
// or an object event (CompiledEventPtr), told apart by the entry's name.
using CompiledCodePtr = void (*)();

// {name, id}: compiled code names every built-in, script and variable it uses through such a
// record; the runner writes the ids when the game loads.
struct CompiledNameRecord {
    const char* name;  // the name
    int32_t id;        // slot id (variables, -1 at first) or function id (0 at first)
};

// One entry of the compiled-script table: "ksl_Script_<name>", "ksl_GlobalScript_<name>" or
// "ksl_Object_<object>_<event>_<number>".
struct CompiledScriptEntry {
    const char* name;                // the entry's name
    CompiledCodePtr function;        // the compiled function
    CompiledNameRecord* nameRecord;  // record of the entry's own name (may be null)
};

// The trace frame each running compiled function keeps on its machine stack.
struct ScriptTraceFrame {
    ScriptTraceFrame* previous;  // caller's frame
    const char* name;            // the function's compiled-table name
    int32_t line;                // source line last reached (0 on entry)
};

// Link record handed over by the compiled game at load.
struct CompiledCodeLink {
    const uint8_t* image;                 // embedded game-data image (null: read the data file)
    int32_t imageSize;                    // its size
    int32_t globalCount;                  // global variable name records (the first ones)
    int32_t slotCapacity;                 // slot-name table size and slot count of new objects
    int32_t scriptCount;                  // entries of the compiled-script table
    CompiledNameRecord** variables;       // null-terminated list of variable name records
    CompiledNameRecord** functions;       // null-terminated list of function name records
    CompiledScriptEntry* scripts;         // the compiled-script table
    ScriptTraceFrame** traceHead;         // the compiled code's trace-frame head cell
};

// The trace-frame head cell used by the runtime (the link record may name another).
extern ScriptTraceFrame* g_pScriptTraceHead;
ScriptTraceFrame** Script_TraceHeadCell();

ScriptTraceFrame* ScriptTraceFrame_Push(ScriptTraceFrame* frame, const char* name, int line);
void ScriptTraceFrame_Pop(ScriptTraceFrame* frame);
// Number of frames in the chain and the innermost frame.
int ScriptTraceFrame_Depth();
ScriptTraceFrame* ScriptTraceFrame_Top();

// The self of the running compiled function.
void Script_GetCurrentSelf(ZKObjectBase** out);
void Script_SetCurrentSelf(ZKObjectBase** saved);

// Entry and exit of a compiled function: pushes the frame and makes self current; the
// destructor (normal exit or unwinding) pops the frame and restores the saved self.
class ScriptFrameGuard {
public:
    ScriptFrameGuard(const char* name, ZKObjectBase* self);
    ~ScriptFrameGuard();
    ScriptFrameGuard(const ScriptFrameGuard&) = delete;
    ScriptFrameGuard& operator=(const ScriptFrameGuard&) = delete;
    void SetLine(int line) { m_frame.line = line; }

private:
    ScriptTraceFrame m_frame;   // this function's frame
    ScriptTraceFrame** m_cell;  // head cell it was pushed on
    ZKObjectBase* m_savedSelf;  // current self of the caller
};

// Saves the trace-frame head, the current self, the running built-in entry and the collector's
// root-stack depth; the destructor restores them all. Catch sites (compiled try blocks, engine
// entry points) hold one so a caught error leaves the runtime consistent.
class RuntimeStateGuard {
public:
    RuntimeStateGuard();
    ~RuntimeStateGuard();
    RuntimeStateGuard(const RuntimeStateGuard&) = delete;
    RuntimeStateGuard& operator=(const RuntimeStateGuard&) = delete;
    // Puts the saved state back now (the catch block of a compiled try does this first).
    void Restore();

private:
    ScriptTraceFrame* m_head;
    ZKObjectBase* m_self;
    BuiltinFunction* m_builtin;
    int m_roots;
};

// A script record of the script table.
class CScript {
public:
    virtual ~CScript();

    CCode* GetCode() const { return m_code; }
    const char* GetName() const { return m_name; }

    CCode* m_code = nullptr;                     // bytecode record (owned; bytecode branch only)
    const CompiledScriptEntry* m_entry = nullptr;// compiled-table entry
    ZKObjectBase* m_statics = nullptr;           // statics object, made on first use
    int32_t m_codeIndex = 0;                     // code index; bit 31: constructor
    const char* m_name = nullptr;                // name (points into the game data)
    int32_t m_reserved = 0;
};

// ---- compiled code --------------------------------------------------------------------------
// Makes the link current: keeps its table, script count and trace-head cell.
void CompiledCode_SetLink(const CompiledCodeLink* link);
const CompiledCodeLink* CompiledCode_GetLink();
// Binds the name records of the current link: variables to slot ids, functions to the ids
// Function_Find gives, and every table entry that names a known function to that id.
void CompiledCode_Bind();
// The compiled-script table entry at index (null outside the table).
const CompiledScriptEntry* CompiledCode_Entry(int index);
// Index of the table entry with exactly that name, or -1.
int CompiledCode_FindEntry(const char* name);
// True for "ksl_Script..." and "ksl_GlobalScript..." names (called with the script signature).
bool CompiledCode_IsScriptName(const char* name);

// ---- script table ---------------------------------------------------------------------------
void Script_Init();
// Fills the table from an SCPT chunk body; file is the whole data file image (offsets are
// absolute). False on damaged data (offsets outside the file).
bool Script_Load(const uint8_t* body, size_t bodySize, const uint8_t* file, size_t fileSize);
// Adds one record (for data made in code and tests); returns its index.
int Script_Add(const char* name, int32_t codeIndex);
// Global scripts: the code indices of the data's global-script list.
void Script_SetGlobalScripts(const int32_t* codeIndices, int count);
bool Script_Prepare();
void Script_Free();
int Script_Count();
CScript* Script_Get(int index);
bool Script_Exists(int id);
int Script_FindByName(const char* name);
int Script_FindId(const char* name);
const char* Script_GetName(int id);
CScript* Script_FindByFunction(CompiledScriptPtr function);
CScript* Script_FindByCodeIndex(int codeIndex);
// The compiled function of a script record (null when none).
CompiledScriptPtr Script_CompiledFunction(const CScript* script);

// The method prototype object ("[[Method]]"), made by Script_Prepare or on first use.
ZKObjectBase* Script_MethodPrototype();

// debug_get_callstack([max]).
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Registers debug_get_callstack.
void Script_Register();
