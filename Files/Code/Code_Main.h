// Code records and the global code table: the one entry point that runs a code record whatever
// it holds (a function compiled ahead of time, bytecode, or a constant value), the method
// prototype objects of script functions, and the memory functions of the built-ins.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Script/Script_Main.h"

class ZKObjectBase;

// Bytecode of a code record (filled by the interpreter's loader).
struct VMBuffer {
    uint8_t* buffer;  // instructions
    int32_t size;     // bytes; 0 = nothing to run
};

// A code record.
class CCode {
public:
    // Every record joins the head of the list of all code records; the destructor takes it out
    // again unless it is unlisted.
    CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;
    virtual ~CCode();

    CCode* m_next = nullptr;                 // next record of the list of all code records
    CCode* m_previous = nullptr;             // the record before it (unlinking in one step)
    bool m_unlisted = false;                 // the destructor leaves the list alone

    int32_t m_kind = 1;                      // 1 or 2: code; 3: a constant value
    CompiledCodePtr m_compiled = nullptr;    // compiled function, or null
    bool m_isScriptFunction = false;         // compiled with the script signature
    VMBuffer* m_bytecode = nullptr;          // bytecode, or null
    RValue m_constant;                       // kind 3: the value
    int32_t m_index = 0;                     // position of its name for the profiler
    int32_t m_codeIndex = -1;                // code index in the data file
    const char* m_name = nullptr;            // compiled name or code name
    uint32_t m_flags = 0;                    // bit 0: makes an arguments object; bit 1: keeps locals
    ZKObjectBase* m_statics = nullptr;       // statics object, also the method prototype; made on first use
};

// The list of all code records (newest first) and its length.
CCode* CCode_ListHead();
int CCode_ListCount();
// The newest code record of a code index, or null.
CCode* CCode_FindByIndex(int codeIndex);

// A code record for a code index: compiled mode takes name and function from the compiled-script
// table entry of that index; null when the index is -1.
CCode* CCode_Create(int codeIndex, int kindArgument);

// Code-execution switch ("-oldexec" turns it off).
extern bool g_CodeExecutionEnabled;
// The interpreter's argument array and count (set around bytecode script runs).
extern RValue* g_VMArgs;
extern int g_VMArgCount;
// The interpreter's entry (null while no interpreter is linked): runs bytecode.
extern void (*g_pfnVMExecuteCode)(CInstance* self, CInstance* other, CCode* code, RValue* result,
                                  ZKObjectBase* locals, int argc, RValue* args);
// Number of code entries known at load (compiled-script count or CODE chunk count).
extern int g_CodeKnownCount;

// ---- code table ----
int Code_AddEntry(int codeIndex, int kindArgument);
CCode* Code_Get(int index);
int Code_Count();
// Appends an existing record (the table owns it); returns its position.
int Code_AddRecord(CCode* code);
void Code_FreeTable();

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result);
bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result);
bool Code_ExecuteOrError(CInstance* self, CInstance* other, CCode* code, RValue* result);

// A new method prototype object ("[[Method]]", flag 0x1, never collected).
ZKObjectBase* ZKObjectBase_NewMethodPrototype();
// The code's method prototype (its statics object), made on first use.
ZKObjectBase* Script_GetPrototype(CCode* code);
// The function prototype object (made on first use; the object-semantics layer may install its
// own through g_pFunctionPrototype).
extern ZKObjectBase* g_pFunctionPrototype;
ZKObjectBase* Code_FunctionPrototype();
