// The bytecode interpreter: one run's set-up and teardown, the value stack with its growth,
// the dispatch loop, variable access, operators, conversions, comparisons, calls, returns,
// with-blocks and try/catch.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_ListCode.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

bool g_VMTrace = false;
bool g_VMBadRefsIgnored = false;
uint32_t g_VMBranchCount = 0;
void (*g_pfnVMProcessMessages)() = nullptr;
int64_t g_VMRunCount = 0;
int64_t g_VMStackGrowths = 0;
VMExecRecord* g_pVMCurrent = nullptr;
uint16_t (*g_pfnVMBreak)(VMExecRecord* r, int32_t offset) = nullptr;
bool g_VMListCode = false;

namespace {

constexpr int32_t kStackBlock = 32768;
constexpr int32_t kStackGrow = 16384;
constexpr int32_t kStackReserve = 1024;

RValue s_savedArrayOwner2;  // second cell of savearef / restorearef
ZKObjectBase* s_arrayOwner = nullptr;

// ---- small stack helpers ---------------------------------------------------------------------

inline int32_t RdI32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t RdU32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int64_t RdI64(const uint8_t* p) { int64_t v; std::memcpy(&v, p, 8); return v; }
inline double RdF64(const uint8_t* p) { double v; std::memcpy(&v, p, 8); return v; }
inline float RdF32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void WrI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void WrI64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
inline void WrF64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }
inline void WrF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
inline RefString* RdStr(const uint8_t* p) { RefString* s; std::memcpy(&s, p, 8); return s; }
inline void WrStr(uint8_t* p, RefString* s) { std::memcpy(p, &s, 8); }
inline RValue* Var(uint8_t* p) { return reinterpret_cast<RValue*>(p); }

inline uint8_t* BlockEnd(VMExecRecord* r) { return r->blockEnd; }
inline int32_t Rel(VMExecRecord* r, const uint8_t* p) { return static_cast<int32_t>(BlockEnd(r) - p); }
inline uint8_t* Abs(VMExecRecord* r, int32_t rel) { return BlockEnd(r) - rel; }
// The arguments of a run's running function.
inline RValue* ArgsOf(VMExecRecord* r) { return VM_ArgsAbove(Abs(r, r->st->frame)); }
// The same while the run's loop runs: the global argument state, which the loop keeps to the
// running function's arguments (SetGlobalArgs at every change; native code that sets its own
// puts them back).
inline __attribute__((always_inline)) RValue* RunningArgs() { return g_VMArgs; }
inline __attribute__((always_inline)) int RunningArgCount() { return g_VMArgCount; }

void StringRelease(RefString* s)
{
    if (!s) return;
    RValue v;
    v.pRefString = s;
    v.kind = VALUE_STRING;
    v.flags = 0;
    RValue_Free(&v);
}

const char* StrText(const RefString* s) { return s && s->m_text ? s->m_text : ""; }

// Releases a stack entry of a type nibble.
void ReleaseEntry(uint32_t type, uint8_t* p)
{
    if (type == VMT_VAR) RValue_Free(Var(p));
    else if (type == VMT_STRING || type == VMT_DSTRING) StringRelease(RdStr(p));
}

// Reads an entry of a type as a value (references taken).
void EntryToValue(RValue* out, uint32_t type, const uint8_t* p)
{
    out->flags = 0;
    switch (type) {
    case VMT_DOUBLE: RValue_FromReal(out, RdF64(p)); break;
    case VMT_FLOAT: RValue_FromReal(out, RdF32(p)); break;
    case VMT_INT: RValue_FromReal(out, RdI32(p)); break;
    case VMT_LONG: RValue_FromReal(out, static_cast<double>(RdI64(p))); break;
    case VMT_BOOL: RValue_FromBool(out, RdI32(p) != 0); break;
    case VMT_VAR: RValue_CopyConstruct(out, reinterpret_cast<const RValue*>(p)); break;
    case VMT_STRING:
    case VMT_DSTRING: {
        RefString* s = RdStr(p);
        out->kind = VALUE_STRING;
        out->pRefString = s;
        if (s) ++s->m_refCount;
        break;
    }
    case VMT_IMM: RValue_FromReal(out, RdI32(p)); break;
    default: RValue_SetUndefined(out); break;
    }
}

// Copies a value onto the stack: arrays get the current self as owner when they have none.
inline void PushValueCopy(uint8_t* p, const RValue* v)
{
    RValue_CopyConstruct(Var(p), v);
    if (RValue_Kind(v) == VALUE_ARRAY && v->pArray) Array_SetOwnerIfNone(v->pArray);
}

const char* SlotName(int slot)
{
    const char* n = Variable_SlotName(slot);
    return n ? n : "<unknown>";
}

const char* ObjectName(ZKObjectBase* o)
{
    if (!o) return "<unknown_object>";
    if (o->m_objectKind == OBJECT_KIND_INSTANCE) {
        CInstance* inst = static_cast<CInstance*>(o);
        CObject* obj = Object_Find(inst->object_index);
        return obj ? obj->name.c_str() : "<unknown_object>";
    }
    if (o->m_objectKind == OBJECT_KIND_SCRIPTREF) return "function";
    if (o->m_objectKind == OBJECT_KIND_ACCESSOR) return "accessor";
    if (!o->m_className) return "struct";
    if (!std::strncmp(o->m_className, "ksl_Script_", 11)) return o->m_className + 11;
    return o->m_className;
}

// ---- with-block records ------------------------------------------------------------------------

// Record layout (8-byte entries, lowest address first):
//   short:        short tag, saved other, saved self
//   with pending: pending instance, pending tag, saved other, saved self
//   long:         long tag, cursor, list, saved other, saved self
// The tags are no addresses any object can have, and no value code pushes by accident: popenv
// over anything but a record (damaged code) is refused instead of taking numbers for pointers.
// Read from its upper end, the third entry tells the form (a tag, or the list of a long one).
inline void Put8(uint8_t* p, const void* v) { std::memcpy(p, &v, 8); }
inline void* Get8(const uint8_t* p) { void* v; std::memcpy(&v, p, 8); return v; }
void* const kWithShortTag = reinterpret_cast<void*>(static_cast<uintptr_t>(0xA5C3E1F05749A001ull));
void* const kWithLongTag = reinterpret_cast<void*>(static_cast<uintptr_t>(0xA5C3E1F05749A002ull));
void* const kWithPendingTag = reinterpret_cast<void*>(static_cast<uintptr_t>(0xA5C3E1F05749A003ull));

// ---- instances -------------------------------------------------------------------------------

constexpr uint32_t kSkipMask = 0x100003u;

bool ObjectIsOrDescends(int objectIndex, int target)
{
    for (CObject* o = Object_Find(objectIndex); o; o = o->parent)
        if (o->index == target) return true;
    return false;
}

// The instances of a target code: an instance id; -3, in the active list's order; an object
// index, as the with-loops of compiled code gather them.
void CollectInstances(int code, std::vector<CInstance*>& out)
{
    out.clear();
    if (code >= 100000) {
        // By the id map: an instance activated earlier in the frame waits on the inactive list.
        CInstance* i = Instance_Find(code);
        if (i && !(i->m_flags & kSkipMask)) out.push_back(i);
        return;
    }
    if (code >= 0) {
        VM_WithGatherObject(code, out);
        return;
    }
    if (!g_RunRoom) return;
    for (CInstance* i : g_RunRoom->active)
        if (i && !(i->m_flags & kSkipMask)) out.push_back(i);
}

// The instance a code names for a read: by id any instance that is not destroyed (a deactivated
// one too, wherever its room keeps it), else the first live one of the active list.
CInstance* FirstInstance(int code)
{
    if (code >= 100000) {
        CInstance* i = Instance_Find(code);
        return i && !(i->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)) ? i : nullptr;
    }
    if (!g_RunRoom) return nullptr;
    for (CInstance* i : g_RunRoom->active) {
        if (!i || (i->m_flags & kSkipMask)) continue;
        if (code == -3 || ObjectIsOrDescends(i->object_index, code)) return i;
    }
    return nullptr;
}

// The running function's statics object: the one static_get and method values reach (the code
// record's, shared with its script); a program run without a code record keeps its own.
ZKObjectBase* StaticsOf(VMExecRecord* r)
{
    if (r->st->code) return Code_GetStatics(r->st->code);
    VMProgram* p = r->st->program;
    if (!p->statics) p->statics = ZKObjectBase_NewMethodPrototype();
    return p->statics;
}

// A variable read through an undefined or unset target value: undefined is a runtime error
// (none while bad references are tolerated), unset the same text as a reference error.
void ReportUnresolved(bool unset, const char* name, int slot, int index)
{
    if (!unset) {
        if (!g_VMBadRefsIgnored) Runtime_Error("Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>", name, slot, index);
        return;
    }
    char text[512];
    std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>", name, slot, index);
    JS_ThrowReferenceError(text);
}

// The object a value names: a struct or instance, or the first instance of an id or object.
// slot and index name the variable read through it (for the reports).
ZKObjectBase* ObjectOfValue(const RValue* v, int slot, int index, bool* handled)
{
    *handled = true;
    const uint32_t kind = RValue_Kind(v);
    switch (kind) {
    case VALUE_OBJECT:
        return v->pObj;
    case VALUE_PTR:
        return static_cast<ZKObjectBase*>(v->ptr);
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        ReportUnresolved(kind == VALUE_UNSET, SlotName(slot), slot, index);
        return nullptr;
    default: {
        int code = RValue_GetInt32(v);
        if (code == -1) return g_pVMCurrent ? g_pVMCurrent->st->self : nullptr;
        if (code == -2) return g_pVMCurrent ? g_pVMCurrent->st->other : nullptr;
        if (code == -5) return g_pGlobalObject;
        CInstance* i = FirstInstance(code);
        if (!i) {
            // Numbers name an instance or object; any other kind is no index at all.
            const bool number = kind == VALUE_REAL || kind == VALUE_STRING || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                                kind == VALUE_BOOL || kind == VALUE_REF;
            if (number) VM_FatalError("Unable to find instance for object index %d", code);
            else VM_FatalError("Unable to get object for index %d\n", code);
            *handled = false;
        }
        return i;
    }
    }
}

}  // namespace

// ---- errors ----------------------------------------------------------------------------------

void VM_FatalError(const char* format, ...)
{
    g_ErrorOccurred = true;
    // While errors are suppressed only the run the error happens in ends: a built-in that
    // started it gets control back, and the code around that built-in goes on.
    if (g_ErrorSuppressed) {
        if (VMExecRecord* r = g_pVMCurrent) r->stop = true, r->st->pos = INT32_MAX;
        return;
    }
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (g_pRuntimeErrorHook) g_pRuntimeErrorHook(text);
    if (g_ErrorSuppressed) {
        if (VMExecRecord* r = g_pVMCurrent) r->stop = true, r->st->pos = INT32_MAX;
        return;
    }
    Error_Report(text, true, false);
    if (g_pVMCurrent) {
        // The report was shown rather than raised: the run cannot go on.
        for (VMExecRecord* r = g_pVMCurrent; r; r = r->outer) r->stop = true, r->st->pos = INT32_MAX;
        if (g_ErrorThrowMode && g_pfnProcessExit) g_pfnProcessExit(-1);
    }
}

namespace {

// ---- call frames -----------------------------------------------------------------------------

inline VMCallFrame ReadFrame(VMExecRecord* r)
{
    VMCallFrame f;
    std::memcpy(&f, Abs(r, r->st->frame), sizeof f);
    if (f.marker != VM_FRAME_MARKER) {
        std::fprintf(stderr, "interpreter: damaged call frame\n");
        __builtin_trap();
    }
    return f;
}

// Sets or clears a flag of the frame at frame.
inline void SetFrameFlag(uint8_t* frame, uint32_t flag, bool on)
{
    uint32_t flags;
    std::memcpy(&flags, frame + offsetof(VMCallFrame, flags), sizeof flags);
    flags = on ? flags | flag : flags & ~flag;
    std::memcpy(frame + offsetof(VMCallFrame, flags), &flags, sizeof flags);
}

inline void WriteFrameTry(VMExecRecord* r, int32_t frameRel, VMTry* t)
{
    uint8_t* frame = Abs(r, frameRel);
    std::memcpy(frame + offsetof(VMCallFrame, tryRecord), &t, sizeof t);
    SetFrameFlag(frame, kVMFrameTry, t != nullptr);
}

inline VMTry* FrameTry(VMExecRecord* r, int32_t frameRel)
{
    VMTry* t;
    std::memcpy(&t, Abs(r, frameRel) + offsetof(VMCallFrame, tryRecord), sizeof t);
    return t;
}

// A function's locals object goes back to the object pool with its (small) variable map kept
// empty, so the next call's locals reuse both: a script call allocates nothing once warm.
void ReleaseLocals(ZKObjectBase* locals)
{
    if (locals) ZKObjectBase::Release(locals, true);
}

// Called after every change of the argument base or of the stack block.
void SetGlobalArgs(VMExecRecord* r)
{
    g_VMArgs = ArgsOf(r);
    g_VMArgCount = r->st->argCount;
}

// Sets or clears a flag of the running function's frame.
inline void SetFrameFlag(VMExecRecord* r, uint32_t flag, bool on) { SetFrameFlag(Abs(r, r->st->frame), flag, on); }

// The running function's locals object, made on first use.
inline ZKObjectBase* LocalsOf(VMExecRecord* r)
{
    if (!r->st->locals && r->st->localsLazy) {
        // No entry was filled since the last change: cells are only cached from an object.
        r->st->locals = VM_NewLocalsObject(0);
        r->st->localsLazy = false;
        SetFrameFlag(r, kVMFrameLocals, true);
    }
    return r->st->locals;
}

// LocalCell past its entry: looked up in the object (and entered when found).
__attribute__((noinline)) RValue* LocalCellMiss(VMExecRecord* r, int slot)
{
    const int k = slot & 15;
    ZKObjectBase* l = r->st->locals;
    if (!l) return nullptr;
    RValue* c = l->FindOwnVar(slot);
    if (c) {
        r->cellSlot[k] = VM_LocalCellKey(slot);
        r->cellAt[k] = c;
        r->cellsUsed = true;
    }
    return c;
}

// An existing own variable cell of the locals (cells never move while the object lives).
inline RValue* LocalCell(VMExecRecord* r, int slot)
{
    const int k = slot & 15;
    if (r->cellSlot[k] == VM_LocalCellKey(slot)) return r->cellAt[k];
    return LocalCellMiss(r, slot);
}

// Empties the local cell entries after a change of the locals object.
inline void ForgetLocalCells(VMExecRecord* r)
{
    if (r->cellsUsed) {
        std::memset(r->cellSlot, 0xFF, sizeof r->cellSlot);  // no key has all bits set
        r->cellsUsed = false;
    }
}

inline void SetLocals(VMExecRecord* r, ZKObjectBase* locals, int32_t supplied, bool lazy)
{
    r->st->locals = locals;
    SetFrameFlag(r, kVMFrameLocals, locals != nullptr);
    r->st->localsSupplied = supplied;
    r->st->localsLazy = lazy;
    ForgetLocalCells(r);
}

// Fields of a call frame read and written in place (a frame may lie at any 4-byte boundary of
// the stack, so each field goes through memcpy, which compiles to one move).
template <class T>
inline T FrameGet(const uint8_t* frame, size_t offset)
{
    T v;
    std::memcpy(&v, frame + offset, sizeof v);
    return v;
}
template <class T>
inline void FramePut(uint8_t* frame, size_t offset, T v)
{
    std::memcpy(frame + offset, &v, sizeof v);
}
#define VM_FGET(T, frame, field) FrameGet<T>(frame, offsetof(VMCallFrame, field))
#define VM_FPUT(frame, field, v) FramePut(frame, offsetof(VMCallFrame, field), v)

// 16 bytes of a state, as two 8-byte halves.
typedef uint64_t VMStateBits __attribute__((vector_size(16)));
inline __attribute__((always_inline)) uint64_t Ld64(const void* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline __attribute__((always_inline)) uint64_t Pack32(int32_t lo, int32_t hi)
{
    return static_cast<uint32_t>(lo) | static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32;
}

// The head of a new call frame: the marker (no flags), the link to the caller's frame (its
// distance above this one, -1 for none) and the guard, then no try record.
inline __attribute__((always_inline)) void WriteFrameHead(uint8_t* frame, int32_t link)
{
    static_assert(offsetof(VMCallFrame, callerFrame) == 8 && offsetof(VMCallFrame, tryRecord) == 16);
    FramePut<uint64_t>(frame, 0, VM_FRAME_MARKER);
    const VMStateBits linkTry = {Pack32(link, static_cast<int32_t>(VALUE_UNSET)), 0};
    std::memcpy(frame + 8, &linkTry, 16);
}

// A new call frame for a call from the running function, which becomes the running state: its
// state starts as a copy of the caller's (whose pos the caller set to its return position), no
// try record, no saved prototype, so nothing stale remains in it.
inline void PushCallFrame(uint8_t* frame, VMExecRecord* r)
{
    WriteFrameHead(frame, Rel(r, frame) - r->st->frame);
    std::memcpy(frame + offsetof(VMCallFrame, state), r->st, sizeof(VMState));
    VM_FPUT(frame, savedPrototype, static_cast<ZKObjectBase*>(nullptr));
    r->st = VM_StateAt(frame);
}

// The entry words of a body that call sites enter directly: code without locals of its own
// (flag 4) uses none; any other makes its locals object on first use.
inline void SetDirectEntry(VMProgram* p)
{
    const int32_t noLocals = static_cast<int32_t>((p->flags >> 2) & 1u);
    p->entryLocals = Pack32(noLocals, noLocals ^ 1);
}

// PushCallFrame for the loop's direct call of p with count arguments (right above the frame),
// the caller's return position given (pos): self and other as the caller's, code and program,
// no locals yet, the count and the frame, the locals flags (the program's entry words,
// SetDirectEntry) and the callee's position to start at (start). The fields are stored no wider than the
// return and the next call read them.
// savedPrototype is left as it is: the direct call enters no constructor-style code, and only
// the return from such code reads it.
inline __attribute__((always_inline)) void PushDirectFrame(uint8_t* frame, VMExecRecord* r, int32_t pos, CCode* code,
                                                          VMProgram* p, int32_t count, int32_t frameRel, int32_t start)
{
    VMState* caller = r->st;
    caller->pos = pos;
    WriteFrameHead(frame, frameRel - caller->frame);
    uint8_t* d = frame + offsetof(VMCallFrame, state);
    const uint8_t* c = reinterpret_cast<const uint8_t*>(caller);
    const VMStateBits selfOther = {Ld64(c), Ld64(c + 8)};
    static_assert(offsetof(VMState, other) == 8 && offsetof(VMState, code) == 16 && offsetof(VMState, locals) == 32 &&
                  offsetof(VMState, argCount) == 40 && offsetof(VMState, frame) == 44 &&
                  offsetof(VMState, localsSupplied) == 48 && offsetof(VMState, localsLazy) == 52 && offsetof(VMState, pos) == 56);
    std::memcpy(d, &selfOther, 16);
    FramePut(d, 16, code);
    FramePut(d, 24, p);
    FramePut(d, 32, static_cast<ZKObjectBase*>(nullptr));
    FramePut(d, 40, Pack32(count, frameRel));
    FramePut(d, 48, p->entryLocals);
    FramePut(d, 56, start);
    r->st = VM_StateAt(frame);
}

// The state of the frame's caller (null for a run's first frame).
inline VMState* CallerStateOf(VMExecRecord* r, const uint8_t* frame)
{
    const int32_t link = VM_FGET(int32_t, frame, callerFrame);
    return link > 0 ? VM_StateAt(const_cast<uint8_t*>(frame) + link) : nullptr;
}

__attribute__((noinline)) void FreeValuesSlow(RValue* v, int count)
{
    for (int i = 0; i < count; ++i) RValue_Free(&v[i]);
}

// Releases count values (a call's arguments). Values without references (the usual
// arguments) cost no call: from the first one with references on, the rest are released.
inline __attribute__((always_inline)) void FreeValues(RValue* v, int count)
{
    if (count == 1) {  // the usual call: one test, no loop
        if (__builtin_expect(RValue_IsRefKind(v->kind), 0)) FreeValuesSlow(v, 1);
        return;
    }
    for (RValue *at = v, *end = v + count; at < end; ++at) {
        if (__builtin_expect(RValue_IsRefKind(at->kind), 0)) {
            FreeValuesSlow(at, static_cast<int>(end - at));
            return;
        }
    }
}

// Pops the current call frame of a called function; the return value (16 bytes at value)
// goes to the last argument slot of the call. Returns the caller's stack pointer.
uint8_t* PopFrame(VMExecRecord* r, const RValue* value)
{
    const uint8_t* fp = Abs(r, r->st->frame);
    if (VM_FGET(uint32_t, fp, marker) != VM_FRAME_MARKER) {
        std::fprintf(stderr, "interpreter: damaged call frame\n");
        __builtin_trap();
    }
    // The argument slots: the count, and the undefined ones past it of a padded call.
    const int32_t slots = r->st->argCount + (VM_FGET(uint32_t, fp, flags) & kVMFramePadded ? VM_FGET(int32_t, fp, argPadding) : 0);
    uint8_t* argEnd = reinterpret_cast<uint8_t*>(ArgsOf(r) + slots);
    RValue ret;
    std::memcpy(&ret, value, sizeof ret);
    if (VMState* caller = CallerStateOf(r, fp)) {
        VMTry* tryRecord = VM_FGET(VMTry*, fp, tryRecord);
        if (r->st->code && (r->st->program->flags & 0x80000000u) && r->st->self)
            r->st->self->m_prototype = VM_FGET(ZKObjectBase*, fp, savedPrototype);
        if (!r->st->localsSupplied) ReleaseLocals(r->st->locals);
        while (VMTry* t = tryRecord) {
            tryRecord = t->previous;
            delete t;
        }
        FreeValues(ArgsOf(r), slots);
        r->st = caller;
        r->curOffset = -1;
        ForgetLocalCells(r);
        g_pCurrentSelf = r->st->self;
        SetGlobalArgs(r);
    }
    // Closes the marker of the script call (every frame pop: ret, exit and unwinding alike).
    if (g_ProfilerRunning) Profiler::Pop();
    uint8_t* sp = argEnd - 16;
    std::memcpy(sp, &ret, sizeof ret);
    return sp;
}

uint8_t* GrowStack(VMExecRecord* r, uint8_t* sp, size_t room = 0);

// Pushes a call frame and switches the record to the callee; the count arguments lie at sp
// (the first on top). Returns the callee's stack pointer.
uint8_t* CallScript(VMExecRecord* r, uint8_t* sp, CCode* code, VMProgram* p, int count, ZKObjectBase* locals,
                    ZKObjectBase* newSelf)
{
    if (!p) {
        for (int i = 0; i < count; ++i) RValue_Free(Var(sp + 16 * i));
        sp += 16 * count;
        sp -= 16;
        RValue_SetUndefined(Var(sp));
        return sp;
    }
    if (g_VMTrace) DebugConsole_Printf("script call = %s\n", p->name ? p->name : "<unknown>");
    VM_Prepared(p);
    // The function's argument count (a call with fewer than the body declares passes the rest
    // undefined), and its slots: the arguments its runs read past the count get undefined ones too.
    const int n = count > p->argCount ? count : p->argCount;
    const int slots = VM_ArgSlots(p, count);
    // The missing arguments and the frame go below the stack pointer: room for them first (a
    // callee declaring many arguments needs more than the reserve kept below it).
    const size_t room = 16 * static_cast<size_t>(slots - count) + sizeof(VMCallFrame);
    if (static_cast<size_t>(sp - r->block) < room + kStackReserve) sp = GrowStack(r, sp, room);
    if (slots > count) {
        int missing = slots - count;
        std::memmove(sp - 16 * missing, sp, static_cast<size_t>(16 * count));
        sp -= 16 * missing;
        for (int i = count; i < slots; ++i) RValue_SetUndefined(Var(sp + 16 * i));
    }
    // The caller's state keeps its position (set by the caller); the callee's starts as a copy.
    uint8_t* frame = sp - sizeof(VMCallFrame);
    PushCallFrame(frame, r);
    ZKObjectBase* savedPrototype = nullptr;
    r->st->argCount = n;  // at sp, right above the frame
    if (newSelf) r->st->self = newSelf;
    if ((p->flags & 0x80000000u) && r->st->self) {
        savedPrototype = r->st->self->m_prototype;
        if (code) r->st->self->m_prototype = Script_GetPrototype(code);
    }
    VM_FPUT(frame, savedPrototype, savedPrototype);
    VM_FPUT(frame, flags, (p->flags & 0x80000000u ? kVMFrameConstructor : 0u) | (slots > n ? kVMFramePadded : 0u));
    VM_FPUT(frame, argPadding, static_cast<int32_t>(slots - n));
    r->st->frame = Rel(r, frame);
    r->st->code = code;
    r->st->program = p;
    r->curOffset = -1;  // the offset of the call belongs to the caller's code
    r->st->pos = p->start;
    if (p->flags & 4u) SetLocals(r, nullptr, 1, false);
    else if (locals) SetLocals(r, locals, 1, false);
    else SetLocals(r, nullptr, 0, true);
    // A script called from bytecode is a marker of its code index until its frame is popped.
    if (g_ProfilerRunning) {
        Profiler::Push(PROFILER_CATEGORY_CODE, code ? code->m_codeIndex : -1);
        SetFrameFlag(r, kVMFrameProfiled, true);
    }
    g_pCurrentSelf = r->st->self;
    SetGlobalArgs(r);
    return frame;
}

CCode* ScriptCode(int index, VMProgram** program)
{
    CScript* s = Script_Get(index);
    *program = nullptr;
    if (!s) return nullptr;
    CCode* code = s->GetCode();
    int codeIndex = code ? code->m_codeIndex : (s->m_codeIndex & 0x7FFFFFFF);
    *program = VM_Program(codeIndex);
    return code;
}

// Calls a built-in with count arguments at sp; the result replaces them.
uint8_t* CallBuiltin(VMExecRecord* r, uint8_t* sp, int id, int count, CInstance* self, CInstance* other)
{
    BuiltinFunction* entry = Function_Entry(id);
    if (!entry || !entry->function) {
        VM_FatalError("call of unknown built-in function %d", id);
        return sp;
    }
    ProfilerMarkerScope profiled(id, PROFILER_CATEGORY_BUILTIN);
    BuiltinFunction* savedEntry = CurrentBuiltinEntry;
    ZKObjectBase* savedSelf = g_pCurrentSelf;
    CurrentBuiltinEntry = entry;
    // "setowner" may have left an array-owner token (a number) in the current-self global;
    // built-ins read it as the running self, so they get the real one.
    g_pCurrentSelf = reinterpret_cast<ZKObjectBase*>(self);
    ScriptTraceFrame frame;
    ScriptTraceFrame_Push(&frame, entry->name, -1);
    RValue result;
    RValue_SetUndefined(&result);
    result.flags = 0;
    r->sp = sp;
    GCRoots_Push(nullptr);
    try {
        entry->function(result, self, other, count, reinterpret_cast<RValue*>(sp));
    } catch (...) {
        GCRoots_Pop(1);
        ScriptTraceFrame_Pop(&frame);
        CurrentBuiltinEntry = savedEntry;
        g_pCurrentSelf = savedSelf;
        g_pVMCurrent = r;
        // The arguments belong to this stack, which the exception abandons: release them.
        for (int i = 0; i < count; ++i) RValue_Free(Var(sp + 16 * i));
        RValue_Free(&result);
        throw;
    }
    GCRoots_Pop(1);
    ScriptTraceFrame_Pop(&frame);
    CurrentBuiltinEntry = savedEntry;
    g_pCurrentSelf = savedSelf;
    g_pVMCurrent = r;
    for (int i = 0; i < count; ++i) RValue_Free(Var(sp + 16 * i));
    sp += 16 * count - 16;
    std::memcpy(sp, &result, sizeof result);
    return sp;
}

}  // namespace

// ---- the run ---------------------------------------------------------------------------------

namespace {

// Grows the stack block by one 16 KB step, or at once by as many steps as give room bytes (and
// the reserve) below sp: step by step, padding a function value's "length" of millions copied
// the growing block thousands of times and froze the run for seconds.
uint8_t* GrowStack(VMExecRecord* r, uint8_t* sp, size_t room)
{
    const size_t below = static_cast<size_t>(sp - r->block);
    size_t grow = kStackGrow;
    if (below + grow < room + kStackReserve) grow = (room + kStackReserve - below + kStackGrow - 1) / kStackGrow * kStackGrow;
    int32_t newSize = r->stackSize + static_cast<int32_t>(grow);
    uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(newSize), "Files/Code/VM_Exec", 3405, false));
    std::memcpy(block + grow, r->block, static_cast<size_t>(r->stackSize));
    int32_t spRel = Rel(r, sp);
    const int32_t stRel = Rel(r, reinterpret_cast<const uint8_t*>(r->st));  // the state lives in the block
    if (r->fromPool) g_InterpreterStackPool.Free(r->block);
    else MemoryManager_Free(r->block);
    r->block = block;
    r->fromPool = false;
    r->stackSize = newSize;
    r->blockEnd = block + newSize;
    r->st = reinterpret_cast<VMState*>(Abs(r, stRel));
    ++g_VMStackGrowths;
    SetGlobalArgs(r);
    return Abs(r, spRel);
}

// ---- entries an exception abandons ------------------------------------------------------------

// Offset of the call instruction that ends just before pos (the caller's position saved in a
// call frame), or -1.
int32_t CallBefore(VMPrepared* prep, int32_t pos)
{
    for (int32_t length : {8, 4}) {
        const int32_t at = pos - length;
        if (at < 0 || at >= prep->size || prep->offsetMap[at / 4] < 0) continue;
        const uint32_t w = prep->words[at / 4];
        if (static_cast<int32_t>(VM_InstrLength(w)) == length && ((w >> 24) & 31) == 25) return at;
    }
    return -1;
}

// The entries the current frame holds below the instruction it is running: for the innermost
// frame of an exception the instruction that raised it (which released its own operands),
// for a frame below it the call it made. False when they cannot be known.
bool FrameEntries(VMExecRecord* r, bool innermost, std::vector<VMShapeEntry>& out)
{
    VMPrepared* prep = VM_Prepared(r->st->program);
    // (Every instruction that can raise sets the running offset before it does, and nothing
    // raises between a call or return and such an instruction: it belongs to the running code.)
    const int32_t at = innermost ? r->curOffset : CallBefore(prep, r->st->pos);
    return at >= 0 && VM_EntriesBelow(prep, at, out);
}

// Releases the counted entries of the current frame from entry first on, the first lying
// right below from. A with-block record gives back the list of a long one; a record that is
// none of the three forms (damaged code) ends the walk.
void ReleaseEntries(VMExecRecord* r, uint8_t* from, const std::vector<VMShapeEntry>& entries, size_t first)
{
    uint8_t* p = from;
    for (size_t k = first; k < entries.size(); ++k) {
        const VMShapeEntry& e = entries[k];
        size_t size = e.size;
        if (e.cls == VMS_WITH) {
            if (p - 40 < r->block) return;
            void* third = Get8(p - 24);
            if (third == kWithShortTag) size = 24;
            else if (third == kWithPendingTag) size = 32;
            else if (Get8(p - 40) == kWithLongTag) size = 40;
            else return;
            if (size == 40) MemoryManager_Free(third);
        }
        if (p - size < r->block) return;
        p -= size;
        if (e.cls == VMS_VAR) RValue_Free(Var(p));
        else if (e.cls == VMS_STRING) StringRelease(RdStr(p));
    }
}

// Releases what the current frame holds: everything, or with a try record what was pushed
// after the try began (the catch block goes on over the rest).
void ReleaseFrameEntries(VMExecRecord* r, bool innermost, const VMTry* t)
{
    std::vector<VMShapeEntry> entries;
    if (!FrameEntries(r, innermost, entries)) return;
    if (!t) {
        ReleaseEntries(r, Abs(r, r->st->frame), entries, 0);
        return;
    }
    std::vector<VMShapeEntry> atTry;
    VMPrepared* prep = VM_Prepared(r->st->program);
    if (t->hookOffset < 0 || !VM_EntriesBelow(prep, t->hookOffset, atTry) || atTry.size() > entries.size()) return;
    for (size_t k = 0; k < atTry.size(); ++k)  // the stack at the throw grew from the one at the try
        if (atTry[k].cls != entries[k].cls || atTry[k].size != entries[k].size) return;
    ReleaseEntries(r, Abs(r, t->stackPos), entries, atTry.size());
}

// Releases the entries of every frame of a run that an exception leaves, and pops the frames.
void UnwindRun(VMExecRecord* r, bool innermost)
{
    while (!VM_RunsFirstFunction(r)) {
        ReleaseFrameEntries(r, innermost, nullptr);
        innermost = false;
        RValue undef;
        RValue_SetUndefined(&undef);
        PopFrame(r, &undef);
    }
    ReleaseFrameEntries(r, innermost, nullptr);
    r->unwound = true;
}

// Finds the try record for an exception in this run, unwinding frames down to it. Returns
// the stack pointer at which the loop resumes (the value pushed), or null when this run has
// no try record (its frames are then all popped). The entries each frame leaves are released.
uint8_t* CatchInRecord(VMExecRecord* r, const RValue* value)
{
    bool innermost = true;
    for (;;) {
        VMTry* t = FrameTry(r, r->st->frame);
        while (t && t->catchOffset < 0 && t->finallyOffset < 0) t = t->previous;
        if (t) {
            ReleaseFrameEntries(r, innermost, t);
            int32_t target = t->catchOffset >= 0 ? t->catchOffset : t->finallyOffset;
            if (t->catchOffset >= 0) t->catchOffset = -1;  // a second throw goes to the finally block or outwards
            else t->finallyOffset = -1;
            r->st->pos = target;
            r->st->self = t->self;
            r->st->other = t->other;
            g_pCurrentSelf = r->st->self;
            SetGlobalArgs(r);
            uint8_t* sp = Abs(r, t->stackPos) - 16;
            RValue_CopyConstruct(Var(sp), value);
            return sp;
        }
        if (VM_RunsFirstFunction(r)) {
            UnwindRun(r, innermost);
            return nullptr;
        }
        ReleaseFrameEntries(r, innermost, nullptr);
        innermost = false;
        RValue undef;
        RValue_SetUndefined(&undef);
        PopFrame(r, &undef);
    }
}

bool HasTryIn(VMExecRecord* r)
{
    int32_t frame = r->st->frame;
    while (frame >= 0) {
        VMCallFrame f;
        std::memcpy(&f, Abs(r, frame), sizeof f);
        if (f.marker != VM_FRAME_MARKER) __builtin_trap();
        for (VMTry* t = f.tryRecord; t; t = t->previous)
            if (t->catchOffset != -1 || t->finallyOffset != -1) return true;
        frame = VM_CallerFrame(frame, f.callerFrame);
    }
    return false;
}

// Frees the try records of every frame of a run that ends.
void FreeAllTries(VMExecRecord* r)
{
    int32_t frame = r->st->frame;
    while (frame >= 0) {
        VMCallFrame f;
        std::memcpy(&f, Abs(r, frame), sizeof f);
        while (VMTry* t = f.tryRecord) {
            f.tryRecord = t->previous;
            delete t;
        }
        WriteFrameTry(r, frame, nullptr);
        frame = VM_CallerFrame(frame, f.callerFrame);
    }
}

uint8_t* Exec(VMExecRecord* r, uint8_t* sp);

}  // namespace

const char* VM_RunningCodeName()
{
    const VMExecRecord* r = g_pVMCurrent;
    return r && r->st->program ? r->st->program->name : nullptr;
}

ZKObjectBase* VM_RunningStatics()
{
    VMExecRecord* r = g_pVMCurrent;
    return r && r->st ? StaticsOf(r) : nullptr;
}

bool VM_HasTry()
{
    for (VMExecRecord* r = g_pVMCurrent; r; r = r->outer)
        if (HasTryIn(r)) return true;
    return false;
}

namespace {
void ExecuteProgram(VMProgram* p, CCode* code, CInstance* self, CInstance* other, RValue* result, ZKObjectBase* locals,
                    int argc, RValue* args);
}

void VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZKObjectBase* locals, int argc,
                    RValue* args)
{
    VMProgram* p = code ? VM_Program(code->m_codeIndex) : nullptr;
    if (!p) return;
    // Each run of a code entry from outside the interpreter (events, scripts called by id or
    // through function values) is one profiler marker of its code index.
    ProfilerMarkerScope profiled(code->m_codeIndex, PROFILER_CATEGORY_CODE);
    ExecuteProgram(p, code, self, other, result, locals, argc, args);
}

bool VM_RunTransient(const char* name, const uint32_t* words, int sizeBytes, ZKObjectBase* self, ZKObjectBase* other,
                     ZKObjectBase* locals, RValue* result, std::string& error)
{
    if (sizeBytes < 0 || (sizeBytes & 3) || !VM_Validate(words, sizeBytes, 0, error)) {
        if (error.empty()) error = "bad code length";
        return false;
    }
    // The block with a branch to its end appended: the stack shape before that branch tells
    // what the block leaves, and only a value (or nothing) may be taken as its result.
    std::vector<uint32_t> code(words, words + sizeBytes / 4);
    code.push_back(VM_Word(VMOP_B, 0, 0, 1));
    VMProgram program{};
    program.name = name;
    program.words = code.data();
    program.size = sizeBytes + 4;
    std::vector<VMShapeEntry> left;
    const bool known = VM_Validate(program.words, program.size, 0, error) &&
                       VM_EntriesBelow(VM_Prepared(&program), sizeBytes, left);
    if (!known || (!left.empty() && (left.back().cls != VMS_VAR || left.back().size != 16))) {
        if (error.empty()) error = "the block does not leave a value";
        VM_ForgetPrepared(program.words);
        return false;
    }
    bool ok = true;
    try {
        ExecuteProgram(&program, nullptr, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), result,
                       locals, 0, nullptr);
    } catch (...) {
        error = "exception";
        ok = false;
    }
    VM_ForgetPrepared(program.words);
    return ok;
}

namespace {

// The pool stack block of the last run that ended on this thread, kept for the next run: the
// events of a frame run one after another, and each would otherwise take a block from the pool
// and give it back, under the pool's lock both times. A thread that ends gives it back.
struct SpareStackBlock {
    uint8_t* block = nullptr;
    ~SpareStackBlock()
    {
        if (block) g_InterpreterStackPool.Free(block);
    }
};
thread_local SpareStackBlock t_spareStack;

uint8_t* TakePoolStackBlock()
{
    if (uint8_t* b = t_spareStack.block) {
        t_spareStack.block = nullptr;
        return b;
    }
    if (!g_InterpreterStackPool.IsInitialised()) g_InterpreterStackPool.Init();
    return static_cast<uint8_t*>(g_InterpreterStackPool.Alloc(false));
}

void GiveBackPoolStackBlock(uint8_t* block)
{
    if (!t_spareStack.block) t_spareStack.block = block;
    else g_InterpreterStackPool.Free(block);
}

void ExecuteProgram(VMProgram* p, CCode* code, CInstance* self, CInstance* other, RValue* result, ZKObjectBase* locals,
                    int argc, RValue* args)
{
    if (g_VMTrace) DebugConsole_Printf("script = %s\n", p->name ? p->name : "<unknown>");
    // The code-listing switch (off; nothing in the runner turns it on).
    if (g_VMListCode) VM_ListCode(p->name, p->words, p->size, &DebugConsole);
    VM_Prepared(p);
    // The arguments (those the body declares past argc undefined), then undefined slots for the
    // ones its runs read past them (VM_ArgSlots); only a call's return reads where they end.
    const int n = argc > p->argCount ? argc : p->argCount;
    const int slots = VM_ArgSlots(p, argc);
    // More arguments than a pool block holds (a function value's "length" asks for any number)
    // would be written past the block: such a run gets a block of its own, with the usual room.
    const size_t argBytes = 16 + 16 * static_cast<size_t>(slots > 0 ? slots : 0) + sizeof(VMCallFrame);
    int32_t blockSize = kStackBlock;
    if (argBytes + kStackReserve > static_cast<size_t>(kStackBlock)) {
        const size_t wanted = argBytes + kStackBlock;
        if (wanted > static_cast<size_t>(INT32_MAX)) {
            Runtime_Error("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(wanted));
            return;
        }
        blockSize = static_cast<int32_t>(wanted);
    }
    VMExecRecord rec{};
    rec.cellsUsed = true;
    VMExecRecord* r = &rec;
    r->block = blockSize == kStackBlock ? TakePoolStackBlock() : nullptr;
    r->fromPool = r->block != nullptr;
    if (!r->block) r->block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(blockSize), "Files/Code/VM_Exec", 1, false));
    if (!r->block) return;  // the failed request was reported (errors are suppressed)
    r->stackSize = blockSize;
    r->blockEnd = r->block + blockSize;
    uint8_t* base = BlockEnd(r) - 16 - 16 * slots;
    if (argc > 0) std::memcpy(base, args, sizeof(RValue) * static_cast<size_t>(argc));
    for (int i = argc; i < slots; ++i) RValue_SetUndefined(Var(base + 16 * i));
    r->savedArgCount = g_VMArgCount;
    r->savedArgs = g_VMArgs;
    // The run's first function has a frame of its own below its arguments, which holds its state.
    uint8_t* frame = base - sizeof(VMCallFrame);
    std::memset(frame, 0, sizeof(VMCallFrame));
    WriteFrameHead(frame, -1);
    VM_FPUT(frame, flags, kVMFrameRunTop);
    r->st = VM_StateAt(frame);
    r->st->frame = Rel(r, frame);
    r->st->argCount = n;  // at base, right above the frame
    r->st->self = self;
    r->st->other = other;
    ZKObjectBase* savedSelf = g_pCurrentSelf;
    g_pCurrentSelf = self;
    r->st->code = code;
    r->st->program = p;
    r->st->pos = p->start;
    r->outer = g_pVMCurrent;
    if (g_pVMCurrent) g_pVMCurrent->inner = r;
    g_pVMCurrent = r;
    SetGlobalArgs(r);
    if (locals) SetLocals(r, locals, 1, false);
    else SetLocals(r, nullptr, 0, true);
    uint8_t* sp = frame;
    auto finish = [&](bool normal) {
        g_pVMCurrent = r->outer;
        if (r->outer) r->outer->inner = nullptr;
        if (normal && argc > 0) std::memcpy(args, ArgsOf(r), sizeof(RValue) * static_cast<size_t>(argc));
        g_VMArgCount = r->savedArgCount;
        g_VMArgs = r->savedArgs;
        g_pCurrentSelf = savedSelf;
        FreeAllTries(r);
        if (!r->st->localsSupplied) ReleaseLocals(r->st->locals);
        if (r->fromPool) GiveBackPoolStackBlock(r->block);
        else MemoryManager_Free(r->block);
    };
    try {
        sp = Exec(r, sp);
    } catch (...) {
        // Unwinding through native code: frames of this run are dropped with the entries
        // they hold; the values the caller gave stay the caller's.
        if (!r->unwound) UnwindRun(r, true);
        finish(false);
        throw;
    }
    while (!VM_RunsFirstFunction(r)) {  // a stopped run (errors suppressed)
        RValue undef;
        RValue_SetUndefined(&undef);
        sp = PopFrame(r, &undef);
    }
    uint8_t* topFrame = Abs(r, r->st->frame);
    // A run stopped by an error has no result: its top entry may be anything, not a value.
    if (result && sp < topFrame && !r->stop) {
        RValue_Free(result);
        std::memcpy(result, sp, sizeof(RValue));
        sp += 16;
    }
    // Entries left on the stack by a stopped run are released.
    (void)sp;
    finish(true);
}
}  // namespace

void VM_Run(int codeIndex, CInstance* self, CInstance* other, RValue* result, int argc, RValue* args)
{
    VMProgram* p = VM_Program(codeIndex);
    if (!p) return;
    // One code record per program for these runs, so that its statics last between them.
    if (!p->runCode) {
        p->runCode = new CCode();
        p->runCode->m_codeIndex = codeIndex;
        p->runCode->m_name = p->name;
    }
    VM_ExecuteCode(p->runCode, self, other, result, nullptr, argc, args);
}

// ---- variable access -------------------------------------------------------------------------

namespace {

// Built-in variables have ids below 10000: instance ones exist on instances, global ones
// (from the instance mark on) on no object at all.
inline bool IsBuiltinSlot(int slot) { return slot >= 0 && slot < 10000; }
inline bool BuiltinApplies(int slot, ZKObjectBase* target)
{
    if (!IsBuiltinSlot(slot) || slot >= BuiltinVar_Count) return false;
    return slot >= BuiltinVar_InstanceMark || (target && target->m_objectKind == OBJECT_KIND_INSTANCE);
}

// The object targeted by an instance code for a read or a single write; null when none.
ZKObjectBase* TargetObject(VMExecRecord* r, int code)
{
    switch (code) {
    case -6: case -8: return r->st->self;
    case -1: return r->st->self;
    case -2: return r->st->other;
    case -5: return g_pGlobalObject;
    case -7: return LocalsOf(r);
    case -16: return StaticsOf(r);
    default:
        if (code >= 0 || code == -3) return FirstInstance(code);
        return nullptr;
    }
}

// The argument a variable of the built-in argument variables names (instance code -15): the
// argument array's slot by its index, argument0 to argument15 by their own number;
// false for any other slot.
bool ArgumentPosition(int slot, int index, int* position)
{
    if (slot == g_VMArgumentArraySlot && g_VMArgumentArraySlot >= 0) *position = index;
    else if (g_VMArgumentSlot0 >= 0 && slot >= g_VMArgumentSlot0 && slot < g_VMArgumentSlot0 + 16) *position = slot - g_VMArgumentSlot0;
    else return false;
    return true;
}

void ReadFailed(VMExecRecord* r, int code, int slot, int index, ZKObjectBase* target)
{
    if (g_ArrayIndexError.pending) {
        int idx = g_ArrayIndexError.index, len = g_ArrayIndexError.length;
        ArrayIndexError_Clear();
        VM_FatalError("Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", idx, len, code,
                      SlotName(slot), slot, index);
        return;
    }
    // Every code that names no scope of its own is looked up as an instance or object.
    const bool searched = code >= 0 || code == -3 || code == -4 || code == -11 || code == -12 || code < -16;
    if (!target && searched) {
        CObject* o = Object_Find(code);
        VM_FatalError("Unable to find any instance for object index '%d' name '%s'", code,
                      o ? o->name.c_str() : "<undefined>");
        return;
    }
    // The report names the instance: self and other stand for the id of self.
    if ((code == -1 || code == -2) && r->st->self && r->st->self->m_objectKind == OBJECT_KIND_INSTANCE)
        code = static_cast<CInstance*>(r->st->self)->id;
    VM_FatalError("Push :: Execution Error - Variable Get %d.%s(%d, %d)", code, SlotName(slot), slot, index);
}

// The cell holding a property accessor for the slot: the object's own variable, else the first
// prototype up the chain that has the variable; null when that variable is no property.
RValue* PropertyCell(ZKObjectBase* target, int slot)
{
    RValue* cell = target->FindOwnVar(slot);
    for (ZKObjectBase* p = target->m_prototype; !cell && p; p = p->m_prototype) cell = p->FindOwnVar(slot);
    return cell && RValue_IsProperty(cell) ? cell : nullptr;
}

// The argument cell of an enclosing function (instance code -13 with a level byte): climb that
// many parents up from the locals object, take the object in its variable slot 0, the object in
// that one's slot 1, and that object's variable of the position. Null when a step is missing;
// create makes the last variable when the scope exists but lacks it.
RValue* EnclosingArgumentCell(VMExecRecord* r, int slot, bool create)
{
    const int position = slot & 0xFF, levels = (slot >> 8) & 0xFF;
    ZKObjectBase* scope = r->st->locals;
    for (int i = 0; i < levels && scope; ++i) scope = scope->m_prototype;
    auto objectIn = [](ZKObjectBase* o, int s) -> ZKObjectBase* {
        RValue* cell = o ? o->FindOwnVar(s) : nullptr;
        return cell && RValue_Kind(cell) == VALUE_OBJECT ? cell->pObj : nullptr;
    };
    ZKObjectBase* frame = objectIn(objectIn(scope, 0), 1);
    if (!frame) return nullptr;
    return create ? frame->GetOrCreateOwnVar(position) : frame->FindOwnVar(position);
}

// Reads a variable into out (a new 16-byte value).
void ReadVariable(VMExecRecord* r, int code, int slot, int index, bool write, bool grow, ZKObjectBase* target,
                  RValue* out)
{
    RValue_SetUndefined(out);
    out->flags = 0;
    if (code == -14) {
        RValue_SetUnset(out);
    } else if (code == -13 && ((slot >> 8) & 0xFF)) {
        RValue* cell = EnclosingArgumentCell(r, slot, false);
        if (!cell) {
            ReadFailed(r, code, slot, index, nullptr);
            return;
        }
        RValue_CopyConstruct(out, cell);
        goto checked;
    } else if (code == -13 || code == -15) {
        int position = slot & 0xFF;
        if (code == -15 && !ArgumentPosition(slot, index, &position)) {
            ReadFailed(r, code, slot, index, nullptr);
            return;
        }
        if (position >= 0 && position < r->st->argCount) RValue_CopyConstruct(out, &ArgsOf(r)[position]);
        goto checked;
    } else {
        if (!target) target = TargetObject(r, code);
        if (code == -8 && slot >= 100000 && r->st->locals) {
            RValue* cell = LocalCell(r, slot);
            if (cell && RValue_Kind(cell) != VALUE_UNSET) target = r->st->locals;
        }
        if (code == -6 && slot >= 100000 && Variable_GetGlobalKind(slot)) target = g_pGlobalObject;
        if (BuiltinApplies(slot, target) || (IsBuiltinSlot(slot) && slot >= BuiltinVar_InstanceMark && slot < BuiltinVar_Count)) {
            if (!BuiltinVar_Get(reinterpret_cast<CInstance*>(target), slot, index, out)) ReadFailed(r, code, slot, index, target);
            return;
        }
        if (!target) {
            ReadFailed(r, code, slot, index, nullptr);
            return;
        }
        // A local is an own variable of the locals object: the scope it links to as its parent
        // lends it none.
        const bool ownOnly = code == -7;
        if (!write && index != ARRAY_INDEX_NONE) {
            // An element of a property (the own variable or the first one up the prototype
            // chain): its getter is called with the index, not read whole and then indexed.
            RValue* own = ownOnly ? target->FindOwnVar(slot) : nullptr;
            if (RValue* accessor = ownOnly ? (own && RValue_IsProperty(own) ? own : nullptr) : PropertyCell(target, slot)) {
                Property_Get(accessor->pObj, target, out, index);
                goto checked;
            }
        }
        RValue missing;
        RValue* cell;
        if (write) cell = target->GetOrCreateOwnVar(slot);
        else if (ownOnly) {
            cell = target->FindOwnVar(slot);
            if (!cell) {
                RValue_SetUnset(&missing);
                missing.flags = 0;
                cell = &missing;
            }
        } else {
            // Not GetVar: its per-frame cell would keep the getter's result, and the copy made
            // from it a second reference that nobody releases (a string lost on every read).
            cell = target->LookupVar(slot);
        }
        if (write) {
            if (RValue_Kind(cell) != VALUE_ARRAY) RValue_AssignNewArray(cell, 0);
            if (index == ARRAY_INDEX_NONE) {
                out->kind = VALUE_PTR;
                out->ptr = cell;
                return;
            }
        }
        if (index == ARRAY_INDEX_NONE) {
            if (RValue_IsProperty(cell)) {
                Property_Get(cell->pObj, target, out, ARRAY_INDEX_NONE);
            } else {
                RValue_CopyConstruct(out, cell);
                if (RValue_Kind(cell) == VALUE_ARRAY && cell->pArray) Array_SetOwnerIfNone(cell->pArray);
            }
        } else {
            ArrayIndexError_Clear();
            ZKObjectBase* savedOwner = g_pCurrentVariableOwner;
            g_pCurrentVariableOwner = target;
            bool ok = Array_GetElement(out, cell, r->st->self, index, write, grow);
            g_pCurrentVariableOwner = savedOwner;
            if (!ok) {
                ReadFailed(r, code, slot, index, target);
                return;
            }
        }
        if (RValue_Kind(out) == VALUE_UNSET) {
            // An unset global named like a built-in function reads as that function (the
            // global reader makes the function value).
            if (code == -5 && !write && index == ARRAY_INDEX_NONE && Variable_GetGlobal(slot, index, out, false, false) &&
                RValue_Kind(out) != VALUE_UNSET)
                return;
            VM_FatalError("Variable %s.%s(%d, %d) not set before reading it.", ObjectName(target), SlotName(slot), slot,
                          index);
            RValue_SetUndefined(out);
        }
        return;
    }
checked:
    if (RValue_Kind(out) == VALUE_UNSET) {
        VM_FatalError("Variable %s.%s(%d, %d) not set before reading it.", "<unknown_object>", SlotName(slot), slot, index);
        RValue_SetUndefined(out);
    }
}

__attribute__((noinline, cold)) void WriteFailed(int code, int slot, int index)
{
    if (g_ArrayIndexError.pending) {
        int idx = g_ArrayIndexError.index, len = g_ArrayIndexError.length;
        ArrayIndexError_Clear();
        VM_FatalError("Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", idx, len, code,
                      SlotName(slot), slot, index);
        return;
    }
    VM_FatalError("Pop :: Execution Error - Variable set failed %s - read only variable?", SlotName(slot));
}

// code: the instance code of the write, for the reports.
void SetOn(ZKObjectBase* target, int slot, int index, const RValue* value, ZKObjectBase* self, int code)
{
    if (Variable_ManagedGuard(target, slot, value)) return;
    if (BuiltinApplies(slot, target)) {
        if (!BuiltinVar_Table[slot].setter) {
            Runtime_Error("unable to set built in variable %s\n", BuiltinVar_GetName(slot) ? BuiltinVar_GetName(slot) : "<unknown>");
            WriteFailed(code, slot, index);
            return;
        }
        RValue copy;
        RValue_CopyConstruct(&copy, value);
        bool ok = BuiltinVar_Set(reinterpret_cast<CInstance*>(target), slot, index, &copy);
        RValue_Free(&copy);
        if (!ok) WriteFailed(code, slot, index);
        return;
    }
    // An accessor on the direct prototype (the properties of built-in struct types) takes the
    // write through its setter instead of being shadowed by a new own variable.
    RValue* cell = target->FindOwnVar(slot);
    if (!cell && target->m_prototype) {
        RValue* up = target->m_prototype->FindOwnVar(slot);
        if (up && RValue_IsProperty(up)) cell = up;
    }
    if (!cell) cell = target->GetOrCreateOwnVar(slot);
    if (RValue_IsProperty(cell)) {
        Property_Set(cell->pObj, target, value, index);
        return;
    }
    ArrayIndexError_Clear();
    GCRoots_Push(target);
    Array_SetValue(cell, value, self, index);
    GCRoots_Pop(1);
    if (g_ArrayIndexError.pending) WriteFailed(code, slot, index);
}

// A write through all instances (-3), an object index or an instance id: every live instance
// of the active list; the instance of the id unless it is destroyed (a deactivated one is still
// written); the live instances of the object and its descendants, then the matching ones still
// waiting on the pending object-change and activation lists. A target that reaches no instance
// is reported; false when nothing was written.
bool WriteOnInstances(VMExecRecord* r, int code, int slot, int index, const RValue* value)
{
    std::vector<CInstance*> list;
    if (code == -3) {
        if (!g_RunRoom) return false;
        for (CInstance* i : g_RunRoom->active)
            if (i && !i->IsGone()) list.push_back(i);
        if (list.empty()) {
            Runtime_Error("Unable to find any instance for object index '%d'", -3);
            return false;
        }
    } else if (code >= 100000) {
        CInstance* i = Instance_Find(code);
        if (!i) {
            Runtime_Error("Unable to find any instance for object index '%d'", code);
            return false;
        }
        if (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)) return false;
        list.push_back(i);
    } else {
        Object_GatherInstances(code, list, true);
        const size_t listed = list.size();
        Object_GatherPending(code, list, false, true);
        if (list.empty()) {
            CObject* o = Object_Find(code);
            Runtime_Error("Unable to find any instance for object index '%d' name '%s'", code, o ? o->name.c_str() : "(null)");
            return false;
        }
        // A match waiting on a pending list counts as found; only the live ones take the write.
        size_t kept = listed;
        for (size_t i = listed; i < list.size(); ++i)
            if (!list[i]->IsGone()) list[kept++] = list[i];
        list.resize(kept);
    }
    for (CInstance* i : list) SetOn(i, slot, index, value, r->st->self, code);
    return !list.empty();
}

// Writes value into a variable; deletion when del. Returns a value to push (delete results)
// through pushed (kind unset when nothing is pushed).
void WriteVariable(VMExecRecord* r, int code, int slot, int index, const RValue* value, bool del, RValue* pushed)
{
    RValue_SetUnset(pushed);
    switch (code) {
    case -1: case -2: case -5: case -6: case -8: case -16: {
        ZKObjectBase* target = TargetObject(r, code);
        if ((code == -6 || code == -8) && slot >= 100000 && Variable_GetGlobalKind(slot)) target = g_pGlobalObject;
        if (!target) {
            VM_FatalError("Pop :: Execution Error - Variable references invalid object (%d).%s", code, SlotName(slot));
            return;
        }
        if (del) {
            RValue* cell = target->FindOwnVar(slot);
            if (cell) RValue_AssignUndefined(cell);
            return;
        }
        SetOn(target, slot, index, value, r->st->self, code);
        return;
    }
    case -7: {
        if (del) {
            RValue* cell = r->st->locals ? r->st->locals->FindOwnVar(slot) : nullptr;
            bool wasUndefined = cell && RValue_Kind(cell) == VALUE_UNDEFINED;
            if (cell) RValue_AssignUndefined(cell);
            RValue_FromBool(pushed, wasUndefined);
            return;
        }
        if (!LocalsOf(r)) {
            VM_FatalError("Pop :: Execution Error - Variable references invalid object (%d).%s", code, SlotName(slot));
            return;
        }
        SetOn(r->st->locals, slot, index, value, r->st->self, -7);
        return;
    }
    case -13: {
        int position = slot & 0xFF;
        if (del) {
            RValue_FromBool(pushed, false);
            return;
        }
        if ((slot >> 8) & 0xFF) {
            RValue* cell = EnclosingArgumentCell(r, slot, true);
            if (cell) RValue_Assign(cell, value);
            else VM_FatalError("Unable to find any instance for argument scope '%d / %d'", position, (slot >> 8) & 0xFF);
        } else if (position < r->st->argCount) RValue_Assign(&ArgsOf(r)[position], value);
        else VM_FatalError("Unable to find any instance for argument scope '%d / %d'", position, r->st->argCount);
        return;
    }
    case -15: {
        int position = 0;
        if (!ArgumentPosition(slot, index, &position)) {
            VM_FatalError("Pop :: Execution Error - Variable references invalid object (%d).%s", code, SlotName(slot));
            return;
        }
        if (position >= 0 && position < r->st->argCount) RValue_Assign(&ArgsOf(r)[position], value);
        return;
    }
    case -3:
    default:
        if (code >= 0 || code == -3) {
            if (!WriteOnInstances(r, code, slot, index, value)) WriteFailed(code, slot, index);
            return;
        }
        VM_FatalError("Pop :: Execution Error - Variable references invalid object (%d).%s", code, SlotName(slot));
    }
}

// Member access by key (-10): container value and key value.
void ReadByKey(VMExecRecord* r, RValue* container, RValue* key, RValue* out)
{
    RValue_SetUndefined(out);
    uint32_t kind = RValue_Kind(container);
    if (kind == VALUE_ARRAY) {
        int idx = RValue_GetInt32(key);
        if (!Array_GetElement(out, container, r->st->self, idx, false, false)) ReadFailed(r, -10, 0, idx, nullptr);
        return;
    }
    ZKObjectBase* obj = nullptr;
    if (kind == VALUE_OBJECT) obj = container->pObj;
    else if (kind == VALUE_PTR) obj = static_cast<ZKObjectBase*>(container->ptr);
    else if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        // As for a target value (-9).
        ReportUnresolved(kind == VALUE_UNSET, "<key>", -10, -1);
        return;
    } else {
        obj = FirstInstance(RValue_GetInt32(container));
    }
    if (!obj) {
        VM_FatalError("Unable to get object for index %d\n", RValue_GetInt32(container));
        return;
    }
    RValue name;
    RValue_SetUndefined(&name);
    if (JS_ToString(&name, key) != CONVERT_OK) {
        RValue_Free(&name);
        return;
    }
    JS_GetProperty(obj, out, RValue_GetStringText(&name));
    RValue_Free(&name);
    if (RValue_Kind(out) == VALUE_UNSET) RValue_SetUndefined(out);
}

void WriteByKey(VMExecRecord* r, RValue* container, RValue* key, const RValue* value, bool del, RValue* pushed)
{
    RValue_SetUnset(pushed);
    uint32_t kind = RValue_Kind(container);
    if (kind == VALUE_ARRAY) {
        int idx = RValue_GetInt32(key);
        ArrayIndexError_Clear();
        Array_SetValue(container, value, r->st->self, idx);
        if (g_ArrayIndexError.pending) WriteFailed(-10, 0, idx);
        return;
    }
    ZKObjectBase* obj = kind == VALUE_OBJECT ? container->pObj : kind == VALUE_PTR ? static_cast<ZKObjectBase*>(container->ptr) : nullptr;
    if (!obj) {
        if (kind == VALUE_UNSET && del) {
            JS_ThrowReferenceError("Cannot find variable to delete");
            return;
        }
        Runtime_Error("Variable %s[%s](%d, %d) cannot be resolved.", "<undefined>", "<key>", -10, -1);
        return;
    }
    RValue name;
    RValue_SetUndefined(&name);
    if (JS_ToString(&name, key) != CONVERT_OK) {
        RValue_Free(&name);
        Runtime_Error("could not convert array-style access key to a string");
        return;
    }
    const char* text = RValue_GetStringText(&name);
    if (del) {
        RValue res;
        RValue_SetUndefined(&res);
        bool ok = JS_Delete(obj, &res, text, false);
        RValue_Free(&res);
        RValue_FromBool(pushed, ok);
    } else {
        JS_Put(obj, value, text, false);
    }
    RValue_Free(&name);
}

}  // namespace

// ---- the dispatch loop -------------------------------------------------------------------------

#include "Files/Code/VM_Ops.h"
