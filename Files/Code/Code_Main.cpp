// Code records, the global code table and the one entry point that runs a code record; method
// prototype objects; memory functions of the built-ins and native extensions.
#include "Files/Code/Code_Main.h"

#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/VM.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/MemoryManager.h"

bool g_CodeExecutionEnabled = true;
RValue* g_VMArgs = nullptr;
int g_VMArgCount = 0;
void (*g_pfnVMExecuteCode)(CInstance* self, CInstance* other, CCode* code, RValue* result, ZKObjectBase* locals,
                           int argc, RValue* args) = nullptr;
int g_CodeKnownCount = 0;
ZKObjectBase* g_pFunctionPrototype = nullptr;

namespace {

CCode** s_codes = nullptr;
int32_t s_codeCount = 0;
int32_t s_codeCapacity = 0;

// The number of code entries known at load: the compiled-script count of the link record, else
// the CODE chunk's entry count.
int32_t KnownCodeCount()
{
    if (const CompiledCodeLink* link = CompiledCode_GetLink()) return link->scriptCount;
    return g_CodeKnownCount;
}

// False when the table cannot grow: a capacity that stays 0 (no code known) or a failed reallocation.
bool GrowTable()
{
    int32_t capacity = (s_codeCapacity * 3 + 1) / 2;
    if (capacity == 0) capacity = KnownCodeCount();
    if (capacity <= s_codeCapacity) return false;
    CCode** codes = static_cast<CCode**>(
        MemoryManager_Realloc(s_codes, sizeof(CCode*) * (size_t)capacity, "Platform/MemoryManager", 76));
    if (!codes) return false;
    s_codes = codes;
    s_codeCapacity = capacity;
    return true;
}

}  // namespace

namespace {
CCode* s_codeList = nullptr;  // every code record, newest first
int s_codeListCount = 0;
}  // namespace

CCode::CCode()
{
    RValue_SetUndefined(&m_constant);
    m_next = s_codeList;
    if (s_codeList) s_codeList->m_previous = this;
    s_codeList = this;
    ++s_codeListCount;
}

CCode::~CCode()
{
    if (!m_unlisted) {
        if (m_previous) m_previous->m_next = m_next;
        else if (s_codeList == this) s_codeList = m_next;
        if (m_next) m_next->m_previous = m_previous;
        --s_codeListCount;
    }
    RValue_Free(&m_constant);
    if (m_bytecode) {
        MM_Free(m_bytecode->buffer);
        delete m_bytecode;
    }
}

CCode* CCode_ListHead() { return s_codeList; }
int CCode_ListCount() { return s_codeListCount; }

CCode* CCode_FindByIndex(int codeIndex)
{
    for (CCode* code = s_codeList; code; code = code->m_next)
        if (code->m_codeIndex == codeIndex) return code;
    return nullptr;
}

CCode* CCode_Create(int codeIndex, int kindArgument)
{
    if (codeIndex == -1) return nullptr;
    CCode* code = new CCode();
    code->m_kind = kindArgument == 3 ? 3 : (kindArgument == 2 ? 2 : 1);
    code->m_codeIndex = codeIndex & 0x7FFFFFFF;
    if (codeIndex & static_cast<int32_t>(0x80000000u)) code->m_flags |= 0x80000000u;  // constructor-style
    const CompiledScriptEntry* entry = CompiledCode_Entry(code->m_codeIndex);
    if (entry) {
        code->m_name = entry->name;
        code->m_compiled = entry->function;
        code->m_isScriptFunction = CompiledCode_IsScriptName(entry->name);
    } else if (!CompiledCode_GetLink()) {
        // Without compiled code the record runs the CODE entry's bytecode; records made before
        // the CODE chunk is read get it when the interpreter is prepared (VM_AttachAll).
        VM_AttachCode(code);
    }
    return code;
}

int Code_AddEntry(int codeIndex, int kindArgument)
{
    if (s_codeCount >= s_codeCapacity && !GrowTable()) return 0;
    CCode* code = nullptr;
    if (codeIndex != -1 && (CompiledCode_GetLink() || g_CodeKnownCount > 0)) code = CCode_Create(codeIndex, kindArgument);
    s_codes[s_codeCount] = code;
    return s_codeCount++;
}

int Code_AddRecord(CCode* code)
{
    if (s_codeCount >= s_codeCapacity && !GrowTable()) return 0;
    s_codes[s_codeCount] = code;
    return s_codeCount++;
}

CCode* Code_Get(int index)
{
    return index >= 0 && index < s_codeCount ? s_codes[index] : nullptr;
}

int Code_Count()
{
    return s_codeCount;
}

void Code_FreeTable()
{
    for (int32_t i = 0; i < s_codeCount; ++i) delete s_codes[i];
    MM_Free(s_codes);
    s_codes = nullptr;
    s_codeCount = s_codeCapacity = 0;
}

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result)
{
    if (!g_CodeExecutionEnabled || !code) return true;
    g_ErrorRaised = false;
    if (code->m_kind == 3) {
        if (result) RValue_SetCopy(result, &code->m_constant);
        return true;
    }
    if (code->m_compiled) {
        if (code->m_isScriptFunction) {
            RValue local;
            RValue_SetUndefined(&local);
            RValue& target = result ? *result : local;
            reinterpret_cast<CompiledScriptPtr>(code->m_compiled)(self, other, target, 0, nullptr);
            if (!result) RValue_Free(&local);
        } else {
            reinterpret_cast<CompiledEventPtr>(code->m_compiled)(self, other);
        }
        return true;
    }
    // A record over a code index that still has no bytecode gets it now; one that names no
    // program at all (a code index past the CODE entries) runs nothing.
    if (!code->m_bytecode && !CompiledCode_GetLink()) VM_AttachCode(code);
    if (code->m_bytecode && code->m_bytecode->size > 0 && g_pfnVMExecuteCode) {
        RValue local;
        RValue_SetUndefined(&local);
        g_pfnVMExecuteCode(self, other, code, result ? result : &local, nullptr, g_VMArgCount, g_VMArgs);
        if (!result) RValue_Free(&local);
    }
    return true;
}

bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result)
{
    return Code_Execute(self, other, code, result);
}

bool Code_ExecuteOrError(CInstance* self, CInstance* other, CCode* code, RValue* result)
{
    return Code_Execute(self, other, code, result);
}

ZKObjectBase* Code_FunctionPrototype()
{
    if (!g_pFunctionPrototype) {
        // An object prototype (class "Object" with its toString), which also serves as
        // Object.prototype while there is none yet.
        ZKObjectBase* proto = JS_NewPrototypeObject();
        GC_AddPermanentRoot(proto);
        if (!JS_ObjectPrototype()) JS_SetObjectPrototype(proto);
        g_pFunctionPrototype = proto;
    }
    return g_pFunctionPrototype;
}

ZKObjectBase* ZKObjectBase_NewMethodPrototype()
{
    ZKObjectBase* functionPrototype = Code_FunctionPrototype();
    ZKObjectBase* proto = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    proto->m_className = "[[Method]]";
    proto->m_getOwnProperty = g_pfnPropertyGetHook;
    proto->m_prototype = functionPrototype;
    GC_WriteBarrier(proto, functionPrototype);
    GCObjectContainer_Add(proto);
    // Kept for the whole run also before the container exists.
    GC_AddPermanentRoot(proto);
    return proto;
}

ZKObjectBase* Script_GetPrototype(CCode* code)
{
    // The method prototype of a function is its statics object.
    return Code_GetStatics(code);
}

// ---- memory for built-ins and extensions ------------------------------------------------------

void* Code_Alloc(size_t size)
{
    return MemoryManager_Alloc(size, "Files/Code/Code_Main", 2120, false);
}

void* Code_Realloc(void* block, size_t size)
{
    return MemoryManager_Realloc(block, size, "Files/Code/Code_Main", 2125);
}

void Code_Free(void* block)
{
    MemoryManager_Free(block);
}
