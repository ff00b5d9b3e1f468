// Bytecode interpreter: the code records of the data file's CODE chunk, their validation and
// pre-resolution, the value stack with its call frames, and the dispatch loop with every
// instruction (variables, operators, calls, with-blocks, try/catch).
#pragma once

#include <cstdint>
#include <string>

#include "Files/Code/RValue.h"

class CCode;
class CInstance;
class ZKObjectBase;

// ---- instruction encoding --------------------------------------------------------------------

// Data-type nibbles.
enum VMType : uint32_t {
    VMT_DOUBLE = 0, VMT_FLOAT = 1, VMT_INT = 2, VMT_LONG = 3, VMT_BOOL = 4, VMT_VAR = 5,
    VMT_STRING = 6, VMT_DSTRING = 7, VMT_DELETE = 8, VMT_UNDEF = 9, VMT_IMM = 15,
};

// Opcode bytes (bits 24-31 of the instruction word).
enum VMOpcode : uint8_t {
    VMOP_POPV = 0x05, VMOP_CONV = 0x07, VMOP_MUL = 0x08, VMOP_DIV = 0x09, VMOP_REM = 0x0A,
    VMOP_MOD = 0x0B, VMOP_ADD = 0x0C, VMOP_SUB = 0x0D, VMOP_AND = 0x0E, VMOP_OR = 0x0F,
    VMOP_XOR = 0x10, VMOP_NEG = 0x11, VMOP_NOT = 0x12, VMOP_SHL = 0x13, VMOP_SHR = 0x14,
    VMOP_SET = 0x15, VMOP_POP = 0x45, VMOP_PUSHV = 0x80, VMOP_PUSHI = 0x84, VMOP_DUP = 0x86,
    VMOP_CALLV = 0x99, VMOP_RET = 0x9C, VMOP_EXIT = 0x9D, VMOP_POPZ = 0x9E, VMOP_B = 0xB6,
    VMOP_BT = 0xB7, VMOP_BF = 0xB8, VMOP_PUSHENV = 0xBA, VMOP_POPENV = 0xBB, VMOP_PUSH = 0xC0,
    VMOP_PUSHL = 0xC1, VMOP_PUSHG = 0xC2, VMOP_PUSHB = 0xC3, VMOP_CALL = 0xD9, VMOP_BREAK = 0xFF,
};

// Variable-reference bits of the operand of push, pop, push.l, push.g and push.b.
constexpr uint32_t VMREF_SLOT_MASK = 0x07FFFFFFu;
constexpr uint32_t VMREF_WRITE = 1u << 28;     // push: a pointer to the cell for a later write
constexpr uint32_t VMREF_CODE_IN_WORD = 1u << 29;
constexpr uint32_t VMREF_ID_OFFSET = 1u << 30; // 100000 is added to the instance code
constexpr uint32_t VMREF_NO_INDEX = 1u << 31;

// Operand size of a type nibble when bit 30 of the word is set.
extern const uint8_t g_VMOperandSize[16];
// Size of a stack entry of a type nibble.
extern const uint8_t g_VMEntrySize[16];

// The instruction word.
inline uint32_t VM_Word(uint8_t opcode, uint32_t t1, uint32_t t2, uint32_t field)
{
    return uint32_t(opcode) << 24 | (t2 & 15u) << 20 | (t1 & 15u) << 16 | (field & 0xFFFFu);
}
// Length in bytes of the instruction whose word this is.
inline uint32_t VM_InstrLength(uint32_t word)
{
    return 4u + ((word & 0x40000000u) ? g_VMOperandSize[(word >> 16) & 15] : 0u);
}
// The handler slot of an instruction word (bits 24-28). Slots 30 and 31 share one handler: a
// word below 0xFF000000 in slot 31 (the popz of files before format version 15) is popz, and
// only the words from 0xFF000000 up are the break sub-operations.
inline uint32_t VM_HandlerSlot(uint32_t word)
{
    const uint32_t slot = (word >> 24) & 0x1Fu;
    return slot == 31 && word < 0xFF000000u ? 30u : slot;
}
// Rewrites an instruction word of a data file before format version 15 to the current opcodes.
uint32_t VM_UpgradeWord(uint32_t word);

// ---- code records ----------------------------------------------------------------------------

// The handler resolution of one block of code words, shared by every record over the block.
struct VMPrepared {
    const uint32_t* words;    // the block
    int32_t size;             // bytes
    int32_t count;            // instructions
    uint8_t* handlers;        // handler of each instruction (count + 1 entries)
    int32_t* offsetMap;       // per word: instruction number, -1 for operand words
    uint16_t* wordInfo;       // per word: handler (low byte) and length (high byte) of an instruction starting there
    // Per word, two entries side by side (the loop reaches both from one base): the address in
    // the dispatch loop of the handler its wordInfo names (VM_LabelEntry), and its cache entry
    // (VM_CacheEntry: a direct script call's program at its word and code record at its
    // operand, a branch's target, an argument's position, a fused comparison's bands).
    void** entries;
    void* shapes;             // stack shapes, made when an exception first needs them
    // Arguments the block's runs read without testing the count: its declared ones and, past
    // them, argument0 to argument15 and argument[k] of a constant k below 16. A function of this
    // block has at least this many argument slots, those past its count undefined
    // (VM_ArgSlots).
    int32_t argReads;
};

inline void*& VM_LabelEntry(VMPrepared* p, int32_t word) { return p->entries[2 * word]; }
inline void*& VM_CacheEntry(VMPrepared* p, int32_t word) { return p->entries[2 * word + 1]; }

// One bytecode body: a CODE entry or a program made in process.
struct VMProgram {
    const char* name;         // code name (not owned)
    const uint32_t* words;    // the code words (inside the file image, or owned when ownsWords)
    int32_t size;             // bytes of code words
    int32_t start;            // byte offset where execution begins
    int32_t localsCount;      // local variable slots
    int32_t argCount;         // declared arguments (13 bits)
    uint32_t flags;           // bits 0-2 of the argument field's top; bit 31 constructor-style
    bool ownsWords;
    VMPrepared* prepared;     // built on first run, shared by records over the same words
    ZKObjectBase* statics;    // statics object of runs without a code record, made on first use
    CCode* runCode;           // code record of VM_Run (owned), made on first use
    // A direct call's entry into this body, set when a call site first keeps it: the state's
    // localsSupplied (low half) and localsLazy (high half).
    uint64_t entryLocals;
};

// Registers the interpreter with the runtime: the code executor hook, the bytecode unwinder,
// the try/catch built-ins ("@@try_hook@@", "@@try_unhook@@", "@@finish_catch@@") and the
// collector root of the running frames. Call once after the built-in table is filled.
void VM_Init();
// Registration routine of the interpreter's built-ins (replaces the runtime's empty try hooks).
void VM_RegisterBuiltins();

// Builds the code records of the loaded data file's CODE chunk (call after the second pass,
// which upgrades old opcodes and binds the names). Every body is validated: an unknown
// opcode, an instruction running past the end, a branch out of range or onto an operand word
// fails with a clear error (GameData_Error) and false. Bodies of the old layout get the same
// checks but the opcode ones (their flag bits follow an older numbering).
bool VM_LoadCodeChunk();
// The program of a code index, or null.
VMProgram* VM_Program(int codeIndex);
int VM_ProgramCount();
// Gives a code record (events, scripts, room creation code) its bytecode buffer from the CODE
// entry of its code index; false when the index has no bytecode.
bool VM_AttachCode(CCode* code);
// VM_AttachCode for every record of the code table, the script table, object events and rooms.
void VM_AttachAll();
// Frees every program and prepared block.
void VM_Free();

// The one call a runner without compiled scripts makes after PrepareGame: installs the
// interpreter (VM_Init), builds the programs of the CODE chunk (VM_LoadCodeChunk), gives every
// code record of the code table, the scripts and the object events its bytecode
// (VM_AttachAll), and lets long loops pump the window messages. False (GameData_Error says
// why) when the CODE chunk is damaged; start-up then ends.
bool VM_PrepareGame();

// Re-initialises the variable-name tables from the loaded file's VARI chunk and registers its
// names again in file order, so that the slot ids bound into the bytecode by the first pass
// stay those of their names. Start-up calls this in place of re-registering the compiled
// code's names when the code comes from the CODE chunk. False when the chunk is damaged.
bool VM_RestoreVariableNames();

// In-process programs (tests, benchmarks): adds a body and returns its code index.
int VM_AddProgram(const char* name, const uint32_t* words, int sizeBytes, int localsCount, int argCount,
                  uint32_t flags = 0, int start = 0);
// Validates a body; false with the reason in error.
bool VM_Validate(const uint32_t* words, int sizeBytes, int start, std::string& error);
// Strings of push.s: the data file's strings after VM_LoadCodeChunk, plus those added here.
int VM_AddString(const char* text);
const char* VM_String(int index);
// A new code record that runs code index (owned by the caller; delete it).
CCode* VM_NewCode(int codeIndex);

// ---- running ---------------------------------------------------------------------------------

// Runs one code record; result receives the value left on top of the stack. Arguments are
// copied raw into the run and written back afterwards (a callee's writes reach the caller).
void VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZKObjectBase* locals,
                    int argc, RValue* args);
// Runs a program by code index (tests and benchmarks).
void VM_Run(int codeIndex, CInstance* self, CInstance* other, RValue* result, int argc = 0, RValue* args = nullptr);
// The interpreter's fatal error: reported through Error_Report with abort set.
void VM_FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether any active run has a try record with a catch or finally offset.
bool VM_HasTry();
// The name of the code the innermost active run is executing, or null when no bytecode runs.
const char* VM_RunningCodeName();
// The statics object of the function the innermost active run executes, or null when no
// bytecode runs.
ZKObjectBase* VM_RunningStatics();

// Trace option ("-trace"): names of runs and script calls go to the debug console.
extern bool g_VMTrace;
// Turns the trace on or off. A traced script call goes the general way, which names it: call
// sites let go of the callees they keep for entering them directly.
void VM_SetTrace(bool on);
// Every call site forgets the callee it keeps for direct entry: the next call goes the general
// way (which keeps it again unless the trace or the profiler is on). The trace and the
// profiler call it when they start, so that every call of theirs is seen.
void VM_DropKeptCallees();
// Bad variable references (a variable of an undefined value) are tolerated: no error, the read
// gives undefined and the write is skipped (debug_event "VMBadRefsIgnore"; "VMBadRefsCrash" ends it).
extern bool g_VMBadRefsIgnored;
// Branch counter (every 4096th branch pumps the window messages through g_pfnVMProcessMessages).
// The count modulo 4096 is kept in the top twelve bits (kVMBranchStep per branch, the low bits
// zero): the word wraps to zero on every 4096th branch, which the add that counts it tells.
extern uint32_t g_VMBranchCount;
constexpr uint32_t kVMBranchStep = 1u << 20;
inline uint32_t VM_BranchCount() { return g_VMBranchCount / kVMBranchStep; }
extern void (*g_pfnVMProcessMessages)();
// Runs started, stack growths (tests).
extern int64_t g_VMRunCount;
extern int64_t g_VMStackGrowths;
