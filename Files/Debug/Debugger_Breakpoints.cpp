// Debugger breakpoints, stepping and code evaluation. A breakpoint names a code word by its
// address; it is accepted only when that address is the first word of an instruction of a
// loaded bytecode block. The interpreter's handler entry of such an instruction is replaced
// by its break entry while the breakpoint is in the code, so code without breakpoints runs
// untouched. Watches and conditions arrive as bytecode blocks that are linked to this game's
// variable slots, function ids and strings, validated, and run with errors suppressed.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Debugger_Internal.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"

namespace {

constexpr size_t kMaxBreakpoints = 256;

struct Breakpoint {
    VMProgram* program;          // the block the address lies in
    int32_t offset;              // byte offset of the instruction
    std::vector<uint8_t> condition;  // a code block; empty: always stop
};

std::map<uint64_t, Breakpoint> g_breakpoints;
// Handler entries as the interpreter prepared them, for every block whose entries are replaced.
std::unordered_map<VMPrepared*, std::vector<uint16_t>> g_original;
bool g_stepping = false;
bool g_inserted = false;

const std::vector<uint16_t>& Original(VMPrepared* p)
{
    auto it = g_original.find(p);
    if (it != g_original.end()) return it->second;
    std::vector<uint16_t>& saved = g_original[p];
    saved.assign(p->wordInfo, p->wordInfo + p->size / 4 + 1);
    return saved;
}

bool IsFused(uint16_t info)
{
    const uint8_t h = static_cast<uint8_t>(info);
    return (h >= VMH_FUSE_CMP && h < VMH_BREAK) || (h >= VMH_FUSE_OP_ADD && h < VMH_COUNT) || h == VMH_PUSH_ARGK ||
           h == VMH_FUSE_CMP_IK || h == VMH_FUSE_OP_IK || h == VMH_ARITH_RET || h == VMH_RET_ARG || h == VMH_RET_ARGK;
}

void PatchInstruction(VMPrepared* p, int32_t offset)
{
    const std::vector<uint16_t>& original = Original(p);
    VM_SetHandlerEntry(p, offset / 4, static_cast<uint16_t>((original[offset / 4] & 0xFF00u) | VMH_BREAK));
}

// A breakpoint inside a fused run would be passed over by the run's handler: the runs that
// may cover it (they span at most six instructions) go back to their plain handlers.
void Unfuse(VMPrepared* p, int32_t offset)
{
    const std::vector<uint16_t>& original = Original(p);
    int32_t at = offset;
    for (int k = 0; k < 6 && at > 0;) {
        at -= 4;
        if (p->offsetMap[at / 4] < 0) continue;
        ++k;
        if ((p->wordInfo[at / 4] & 0xFF) == VMH_BREAK) continue;
        if (IsFused(original[at / 4]))
            VM_SetHandlerEntry(p, at / 4, static_cast<uint16_t>((original[at / 4] & 0xFF00u) | VM_PlainHandler(p->words, at)));
    }
}

int CodeIndexOf(VMExecRecord* r)
{
    if (r->st->code && r->st->code->m_codeIndex >= 0) return r->st->code->m_codeIndex;
    for (int i = 0; i < VM_ProgramCount(); ++i)
        if (VM_Program(i) == r->st->program) return i;
    return -1;
}

// The program and offset of a code-word address from the tool, or false when it is not the
// first word of an instruction of a loaded block.
bool ResolveAddress(uint64_t address, VMProgram** program, int32_t* offset)
{
    for (int i = 0; i < VM_ProgramCount(); ++i) {
        VMProgram* p = VM_Program(i);
        if (!p || !p->words || p->size <= 0) continue;
        const uint64_t base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p->words));
        if (address < base || address >= base + static_cast<uint64_t>(p->size)) continue;
        const uint64_t off = address - base;
        if (off % 4) return false;
        VMPrepared* prep = VM_Prepared(p);
        if (prep->offsetMap[off / 4] < 0) return false;
        *program = p;
        *offset = static_cast<int32_t>(off);
        return true;
    }
    return false;
}

// ---- code blocks ----

struct LinkedBlock {
    std::vector<uint32_t> words;
    bool ok = false;
};

std::unordered_map<std::string, int> g_stringIndex;

int StringIndex(const std::string& text)
{
    auto it = g_stringIndex.find(text);
    if (it != g_stringIndex.end()) return it->second;
    const int index = VM_AddString(text.c_str());
    g_stringIndex.emplace(text, index);
    return index;
}

// Reads one block and links it; every offset the block names must lie inside its code.
LinkedBlock ReadBlock(DebugReader& q, bool functionIdAfterWord)
{
    LinkedBlock block;
    q.CountedString();  // source text: not used
    const uint32_t length = q.U32();
    const uint8_t* code = nullptr;
    if (q.Failed() || length % 4 || !q.Take(length, &code)) return block;
    block.words.resize(length / 4 + 1, 0);
    if (length) std::memcpy(block.words.data(), code, length);
    bool ok = true;
    // A link outside the code would write past the block: the block is then not evaluated.
    auto wordAt = [&](uint32_t o) -> uint32_t* {
        if (o % 4 || static_cast<uint64_t>(o) + 4 > length) {
            ok = false;
            return nullptr;
        }
        return &block.words[o / 4];
    };
    const uint32_t variables = q.U32();
    for (uint32_t i = 0; i < variables && !q.Failed() && static_cast<int32_t>(variables) > 0; ++i) {
        const std::string name = q.CountedString();
        const uint32_t refs = q.U32();
        for (uint32_t k = 0; k < refs && !q.Failed() && static_cast<int32_t>(refs) > 0; ++k) {
            const uint32_t kind = q.U32();
            const uint32_t o = q.U32();
            const int slot = Variable_FindForDebugger(name.c_str(), static_cast<int>(kind));
            if (uint32_t* w = wordAt(o + 4)) *w = (*w & 0xF8000000u) | (static_cast<uint32_t>(slot) & 0x07FFFFFFu);
        }
    }
    const uint32_t functions = q.U32();
    for (uint32_t i = 0; i < functions && !q.Failed() && static_cast<int32_t>(functions) > 0; ++i) {
        const std::string name = q.CountedString();
        int id = -1;
        Function_Find(name.c_str(), &id);
        const uint32_t refs = q.U32();
        for (uint32_t k = 0; k < refs && !q.Failed() && static_cast<int32_t>(refs) > 0; ++k) {
            const uint32_t o = q.U32();
            if (uint32_t* w = wordAt(functionIdAfterWord ? o + 4 : o)) *w = static_cast<uint32_t>(id);
        }
    }
    std::vector<std::string> strings;
    const uint32_t stringCount = q.U32();
    for (uint32_t i = 0; i < stringCount && !q.Failed() && static_cast<int32_t>(stringCount) > 0; ++i)
        strings.push_back(q.CountedString());
    const uint32_t stringLinks = q.U32();
    for (uint32_t i = 0; i < stringLinks && !q.Failed() && static_cast<int32_t>(stringLinks) > 0; ++i) {
        const uint32_t o = q.U32();
        uint32_t* operand = wordAt(o);
        uint32_t* word = o >= 4 ? wordAt(o - 4) : nullptr;
        if (!operand || !word) {
            ok = false;
            continue;
        }
        if (*operand >= strings.size()) {
            ok = false;
            continue;
        }
        // The push of a string constant, its operand an index into the strings of push.s.
        *word = 0xC0060000u;
        *operand = static_cast<uint32_t>(StringIndex(strings[*operand]));
    }
    block.ok = ok && !q.Failed();
    block.words.resize(length / 4);
    return block;
}

// Self and other of a block evaluated while no interpreted code runs: an instance at (0, 0)
// with id 0 of object 0, made once and kept. It is kept out of its object's instances and the
// id map so that no script meets it, and held by the collector as a permanent root.
CInstance* EvaluationInstance()
{
    static CInstance* instance = nullptr;
    if (!instance) {
        CInstance* holder = Instance_Find(0);  // an instance of the game with id 0 keeps it
        instance = new CInstance(0.0f, 0.0f, 0, 0);
        instance->RemoveFromObjectList();
        Instance_IdMapRemove(instance);
        if (holder) Instance_IdMapAdd(holder);
        GC_AddPermanentRoot(instance);
    }
    return instance;
}

// Runs a linked block in the context of the stopped code (or of the evaluation instance when no
// interpreted code runs). False when it could not be evaluated; errors are never shown.
bool Evaluate(const LinkedBlock& block, RValue* out)
{
    RValue_SetUndefined(out);
    out->kind = VALUE_UNSET;
    if (!block.ok) return false;
    if (block.words.empty()) return true;  // an empty block leaves nothing: the unset value
    VMExecRecord* r = g_pVMCurrent;
    ZKObjectBase* self = r ? r->st->self : EvaluationInstance();
    ZKObjectBase* other = r ? r->st->other : EvaluationInstance();
    ZKObjectBase* locals = r ? r->st->locals : nullptr;
    // A failure inside the block stops every active run; the stopped code's runs go on.
    struct Saved {
        VMExecRecord* r;
        bool stop;
        int32_t pos;
    };
    std::vector<Saved> saved;
    for (VMExecRecord* x = r; x; x = x->outer) saved.push_back({x, x->stop, x->st->pos});
    const bool suppressed = g_ErrorSuppressed, dialogs = g_ErrorDialogsEnabled, occurred = g_ErrorOccurred;
    g_ErrorSuppressed = true;
    g_ErrorDialogsEnabled = false;
    g_ErrorRaised = false;
    g_ErrorOccurred = false;
    const int32_t stepMode = g_DebugStepMode;
    g_DebugStepMode = -1;
    std::string error;
    RValue result;
    RValue_SetUndefined(&result);
    result.kind = VALUE_UNSET;
    bool ok = VM_RunTransient("watch", block.words.data(), static_cast<int>(block.words.size() * 4), self, other,
                              locals, &result, error);
    // An interpreter error ends the block with the occurred mark alone (the block's own run is
    // gone by now, so its stop flag cannot tell).
    ok = ok && !g_ErrorRaised && !g_ErrorOccurred;
    for (const Saved& s : saved) {
        if (s.r->stop && !s.stop) ok = false;
        s.r->stop = s.stop;
        s.r->st->pos = s.pos;
    }
    g_DebugStepMode = stepMode;
    g_ErrorSuppressed = suppressed;
    g_ErrorDialogsEnabled = dialogs;
    g_ErrorOccurred = occurred;
    g_ErrorRaised = false;
    if (!ok) {
        RValue_Free(&result);
        return false;
    }
    std::memcpy(out, &result, sizeof result);
    return true;
}

double AsNumber(const RValue* v)
{
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return 0.0;
    }
}

bool ConditionHolds(const std::vector<uint8_t>& condition)
{
    DebugReader q(condition.data(), condition.size());
    const LinkedBlock block = ReadBlock(q, true);
    RValue value;
    const bool ok = Evaluate(block, &value);
    const bool stop = !ok || AsNumber(&value) > 0.5;
    if (ok) RValue_Free(&value);
    return stop;
}

bool StepStopsHere(VMExecRecord* r, int32_t offset)
{
    const char* source = nullptr;
    const int32_t line = Debug_LineOfOffset(CodeIndexOf(r), offset, &source, nullptr);
    if (!source) return false;
    const int32_t depth = Debug_CallDepth();
    const bool otherCode = source != g_DebugStepCode;
    const bool otherLine = line != g_DebugStepLine;
    switch (g_DebugStepMode) {
    case 0: return otherCode || otherLine;
    case 2: return otherCode && depth <= g_DebugStepDepth;
    default: return (otherCode || otherLine) && depth <= g_DebugStepDepth;
    }
}

uint16_t OnBreak(VMExecRecord* r, int32_t offset)
{
    VMPrepared* p = r->st->program->prepared;
    const uint16_t original = Original(p)[offset / 4];
    const uint16_t plain = static_cast<uint16_t>((original & 0xFF00u) | VM_PlainHandler(p->words, offset));
    if (!Debug_ServerExists()) return plain;
    bool stop = false;
    if (g_DebugStepMode >= 0 && StepStopsHere(r, offset)) stop = true;
    if (!stop) {
        const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p->words)) + static_cast<uint64_t>(offset);
        auto it = g_breakpoints.find(address);
        if (it != g_breakpoints.end() && !g_DebugBreakpointsSuspended) {
            // Conditions are read in data-format generation 2 only; a copy keeps the bytes
            // alive should the list change while the condition runs.
            const std::vector<uint8_t> condition = it->second.condition;
            stop = condition.empty() || !g_bMajorVersion2 || ConditionHolds(condition);
        }
    }
    if (!stop) return plain;
    g_DebugStepMode = -1;
    VM_RemoveBreakpoints();
    Debug_EndStepping();
    Profiler::SetPaused(true);
    Debug_WaitWhilePaused();
    VM_InsertBreakpoints();
    return plain;
}

}  // namespace

void Debug_SetBreakpoints(const uint8_t* packet, size_t length)
{
    const DebugRequestSlot slot(packet, length);
    DebugReader q(packet, length);
    q.Seek(16);
    const int32_t n = q.S32();
    g_DebugBreakpointsReceived = true;
    const bool wasInserted = g_inserted;
    VM_RemoveBreakpoints();
    for (int32_t i = 0; i < n && !q.Failed(); ++i) {
        const uint64_t address = q.U64();
        const uint32_t enable = q.U32();
        std::vector<uint8_t> condition;
        if (g_bMajorVersion2) {
            const uint32_t size = q.U32();
            const uint8_t* bytes = nullptr;
            if (size && q.Take(size, &bytes)) condition.assign(bytes, bytes + size);
        }
        // A count past the packet's end would spin through billions of entries that all read -3.
        if (q.Failed()) break;
        if (!enable) {
            g_breakpoints.erase(address);
            continue;
        }
        if (g_breakpoints.count(address)) continue;  // the first condition stays
        VMProgram* program = nullptr;
        int32_t offset = 0;
        // An address that is no instruction of loaded code is not recorded.
        if (!ResolveAddress(address, &program, &offset)) continue;
        if (g_breakpoints.size() >= kMaxBreakpoints) continue;
        g_breakpoints.emplace(address, Breakpoint{program, offset, std::move(condition)});
    }
    if (wasInserted) VM_InsertBreakpoints();
}

void Debug_ClearBreakpoints()
{
    VM_RemoveBreakpoints();
    g_breakpoints.clear();
}

// The loaded code goes away: breakpoints and replaced entries refer to it, so they go first.
static void ForgetLoadedCode()
{
    VM_RemoveBreakpoints();
    g_breakpoints.clear();
    g_stringIndex.clear();
    g_stepping = false;
}

void VM_InsertBreakpoints()
{
    g_pfnVMBreak = OnBreak;
    g_pfnVMFreeing = ForgetLoadedCode;
    if (g_DebugBreakpointsSuspended) return;
    for (auto& [address, bp] : g_breakpoints) {
        VMPrepared* p = VM_Prepared(bp.program);
        Unfuse(p, bp.offset);
        PatchInstruction(p, bp.offset);
    }
    if (g_stepping) {
        for (int i = 0; i < VM_ProgramCount(); ++i) {
            VMProgram* program = VM_Program(i);
            if (!program || !program->words || program->size <= 0) continue;
            VMPrepared* p = VM_Prepared(program);
            for (int32_t w = 0; w < p->size / 4; ++w)
                if (p->offsetMap[w] >= 0) PatchInstruction(p, w * 4);
        }
    }
    g_inserted = true;
}

void VM_RemoveBreakpoints()
{
    for (auto& [p, original] : g_original)
        for (size_t w = 0; w < original.size(); ++w) VM_SetHandlerEntry(p, static_cast<int32_t>(w), original[w]);
    g_original.clear();
    g_inserted = false;
}

void Debug_BeginStepping()
{
    g_stepping = true;
    if (g_inserted) VM_InsertBreakpoints();
}

void Debug_EndStepping()
{
    if (!g_stepping) return;
    g_stepping = false;
    if (g_inserted) {
        VM_RemoveBreakpoints();
        VM_InsertBreakpoints();
    }
}

void Debug_RecordStepOrigin()
{
    VMExecRecord* r = g_pVMCurrent;
    if (!r) {
        g_DebugStepLine = -1;
        g_DebugStepCode = nullptr;
        g_DebugStepDepth = 0;
        return;
    }
    const char* source = nullptr;
    g_DebugStepLine = Debug_LineOfOffset(CodeIndexOf(r), r->curOffset >= 0 ? r->curOffset : r->st->pos, &source, nullptr);
    g_DebugStepCode = source;
    g_DebugStepDepth = Debug_CallDepth();
}

void Debug_OnGameRestart()
{
    if (Debug_ServerExists() && g_DebugBreakpointsSuspended) {
        g_DebugBreakpointsSuspended = false;
        VM_InsertBreakpoints();
    }
}

void Debug_CmdEvaluateWatches(DebugReader& q, DebugBuffer& b)
{
    DebugRequestEntries entries(q, b);
    // Watches run while the break checks are out of the code.
    const bool wasInserted = g_inserted;
    VM_RemoveBreakpoints();
    while (entries.Next()) {
        const uint32_t id = q.U32();
        const LinkedBlock block = ReadBlock(q, false);
        RValue value;
        const bool ok = Evaluate(block, &value);
        b.U32(id);
        if (!ok) RValue_AssignString(&value, "Unable to evaluate");
        DebugDump_WriteValue(b, &value);
        RValue_Free(&value);
    }
    if (wasInserted) VM_InsertBreakpoints();
}
