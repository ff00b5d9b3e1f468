// Interpreter internals shared by its source files: the pre-resolved handler kinds, the
// execution record and the call frame record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM.h"

// Handler kinds: the 32 opcode slots, then the specialised handlers chosen at preparation.
enum VMHandler : uint8_t {
    VMH_CONV_I_V = 32,          // conv.i.v mode 0
    VMH_CALL_BUILTIN = 33,      // call.i of a built-in id
    VMH_CALL_SCRIPT = 34,       // call.i of a script id
    VMH_POP_LOCAL = 35,         // pop.v.v into a local
    VMH_PUSH_LOCAL_PLAIN = 36,  // push.v of a local without index
    VMH_END = 37,               // the entry after the last instruction
    VMH_PUSH_ARG = 38,          // push.v of an argument of the running function
    VMH_PUSH_D = 39,            // push.d of its operand
    // One-word forms (no operand) of the hot operators and branches: their length is known,
    // so the next position does not wait for the length table.
    VMH_MUL4 = 40,
    VMH_DIV4 = 41,
    VMH_ADD4 = 42,
    VMH_SUB4 = 43,
    VMH_SET4 = 44,
    VMH_B4 = 45,
    VMH_BT4 = 46,
    VMH_BF4 = 47,
    // Superinstructions chosen at preparation over a run of one-word operators, comparisons
    // and branches whose operands are pushed locals (L), arguments (A) or real constants (K).
    // Each runs the whole run only when every operand is a real and nothing can fail;
    // otherwise it runs the first instruction's own handler, so behaviour and error offsets
    // stay those of the plain code. Kinds go first operand x 3 + second operand.
    VMH_FUSE_CMP = 48,          // push a; push b; set (kinds 1-6); bt/bf          (48-53)
    VMH_FUSE_OP = 54,           // push a; push b; mul/div/add/sub                 (54-59)
    VMH_FUSE_OP_STORE = 60,     // push a; push b; mul/div/add/sub; pop.v.v local  (60-65)
    VMH_FUSE_STORE = 66,        // mul/div/add/sub of two stack entries; pop.v.v local
    VMH_FUSE_ACC = 67,          // push a; push b; push c; op; op; pop.v.v local: l = a op (b op c)
                                // (67-78, kinds a x 6 + b x 3 + c)
    VMH_FUSE_OP_STORE_B = 79,   // push a; push b; op; pop.v.v local; b (a loop's step and back edge) (79-84)
    VMH_BREAK = 85,             // debugger: a breakpoint or a step check before the instruction
    VMH_RET_V = 86,             // ret.v (its value a variable entry)
    VMH_PUSH_ARGI = 87,         // push.v of the built-in argument[i] (the index on the stack)
    VMH_PUSH_ARGK = 88,         // push.e / push.i of k followed by push.v of argument[]: argument k
    // The argument[k] pair (I) and a real constant (K) as the operands of a run:
    VMH_FUSE_CMP_IK = 89,       // I; push.d c; set (kinds 1-6); bt/bf
    VMH_FUSE_OP_IK = 90,        // I; push.d c; mul/div/add/sub
    VMH_PUSH_SELF = 91,         // push.v of a variable of self without index (its own or built-in)
    VMH_POP_SELF = 92,          // pop.v.v into a variable of self without index
    // Returns: the value of the run's last instruction goes straight to the return.
    VMH_ARITH_RET = 93,         // mul/div/add/sub of two stack entries (a variable result); ret.v
    VMH_RET_ARG = 94,           // push.v of an argument (VMH_PUSH_ARG); ret.v
    VMH_RET_ARGK = 95,          // the argument[k] pair (VMH_PUSH_ARGK); ret.v
    // Runs whose operator is fixed by the handler kind (the usual ones), by operand kinds as
    // the runs above: no test of the operator word.
    VMH_FUSE_OP_ADD = 96,       // VMH_FUSE_OP of add                               (96-101)
    VMH_FUSE_OP_SUB = 102,      // VMH_FUSE_OP of sub                               (102-107)
    VMH_FUSE_OP_STORE_ADD = 108,   // VMH_FUSE_OP_STORE of add                      (108-113)
    VMH_FUSE_OP_STORE_B_ADD = 114, // VMH_FUSE_OP_STORE_B of add                    (114-119)
    VMH_FUSE_ACC_ADD_MUL = 120, // VMH_FUSE_ACC of l = a + (b * c)                  (120-131)
    VMH_FUSE_OP_IK_ADD = 132,   // VMH_FUSE_OP_IK of add
    VMH_FUSE_OP_IK_SUB = 133,   // VMH_FUSE_OP_IK of sub
    // Comparisons whose branch hangs on one side of the epsilon band only: < and >= (below),
    // <= and > (above), one test of the difference instead of two.
    VMH_FUSE_CMP_BELOW = 134,   // VMH_FUSE_CMP of kinds 1 and 5                    (134-139)
    VMH_FUSE_CMP_ABOVE = 140,   // VMH_FUSE_CMP of kinds 2 and 6                    (140-145)
    VMH_FUSE_CMP_IK_BELOW = 146,
    VMH_FUSE_CMP_IK_ABOVE = 147,
    VMH_ARITH_RET_ADD = 148,    // VMH_ARITH_RET of add of two variables (a sum of two calls)
    // The operator's result as the one argument of the call.i of a script that follows:
    // push a; push b; mul/div/add/sub; call.i                                     (149-154)
    VMH_FUSE_OP_CALL = 149,
    VMH_FUSE_OP_CALL_SUB = 155, // VMH_FUSE_OP_CALL of sub                          (155-160)
    VMH_FUSE_OP_CALL_ADD = 161, // VMH_FUSE_OP_CALL of add                          (161-166)
    VMH_FUSE_OP_IK_CALL = 167,  // VMH_FUSE_OP_IK; call.i of a script of one argument
    VMH_FUSE_OP_IK_CALL_ADD = 168,
    VMH_FUSE_OP_IK_CALL_SUB = 169,
    // VMH_FUSE_CMP whose first operand is an argument (A) and whose taken branch goes to the
    // return of that argument (VMH_RET_ARG): the branch returns it at once. By second operand:
    VMH_FUSE_CMP_RET = 170,         // any kind                                      (170-172)
    VMH_FUSE_CMP_RET_BELOW = 173,   // kinds 1 and 5                                 (173-175)
    VMH_FUSE_CMP_RET_ABOVE = 176,   // kinds 2 and 6                                 (176-178)
    // VMH_FUSE_CMP_IK whose taken branch goes to the return of the same argument[k] (VMH_RET_ARGK).
    VMH_FUSE_CMP_IK_RET = 179,
    VMH_FUSE_CMP_IK_RET_BELOW = 180,
    VMH_FUSE_CMP_IK_RET_ABOVE = 181,
    // The stores into a local whose first operand is that same local (x = x op b, x = x op (b op
    // c)): the cell read is the one written. By the other operands' kinds (a local's):
    VMH_FUSE_OP_STORE_SAME = 182,       // VMH_FUSE_OP_STORE                        (182-184)
    VMH_FUSE_OP_STORE_B_SAME = 185,     // VMH_FUSE_OP_STORE_B                      (185-187)
    VMH_FUSE_OP_STORE_ADD_SAME = 188,   // VMH_FUSE_OP_STORE_ADD                    (188-190)
    VMH_FUSE_OP_STORE_B_ADD_SAME = 191, // VMH_FUSE_OP_STORE_B_ADD                  (191-193)
    VMH_FUSE_ACC_SAME = 194,            // VMH_FUSE_ACC                             (194-199)
    VMH_FUSE_ACC_ADD_MUL_SAME = 200,    // VMH_FUSE_ACC_ADD_MUL                     (200-205)
    // A counted loop's step: push.v x; push.d c; op; pop.v.v x; b top (a VMH_FUSE_OP_STORE_B*_SAME
    // run of a constant), where top is a fused comparison of x with a constant or another local
    // (VMH_FUSE_CMP, _BELOW or _ABOVE) whose branch leaves the loop: the step, both branches and
    // the comparison in one. With BODY (+1) the code between the comparison and the step is one
    // store run over locals and constants (VMH_FUSE_OP_STORE* or VMH_FUSE_ACC*), which runs here
    // too, pass after pass, until the loop ends or the branch that pumps the window messages
    // comes near. Kinds go VMH_FUSE_LOOP + side (0 any, 1 below, 2 above) x 4 + bound (0 a
    // local, 1 a constant) x 2 + BODY                                                (206-217)
    VMH_FUSE_LOOP = 206,
    VMH_COUNT = 218,
};

// Built-in variable ids of argument0 (argument1 to argument15 follow it) and of argument, or -1:
// reads of them are reads of the running function's arguments. Set when code is prepared.
extern int32_t g_VMArgumentSlot0;
extern int32_t g_VMArgumentArraySlot;

// Whether binary operator slot (8 mul, 9 div, 10 rem, 11 mod, 12 add, 13 sub, 14 and, 15 or,
// 16 xor, 19 shl, 20 shr) gives mode (bits 8-11 of its word, not 0) script semantics: add has
// two modes (script and numeric add); sub, mul, div and mod one; the bitwise operators and
// shifts take every non-zero mode; rem none. Any other mode runs the typed operator.
constexpr bool VM_BinaryHasMode(uint32_t slot, int mode)
{
    switch (slot) {
    case 12: return mode <= 2;
    case 8: case 9: case 11: case 13: return mode == 1;
    case 14: case 15: case 16: case 19: case 20: return true;
    default: return false;
    }
}

// Comparison kinds (1 <, 2 <=, 3 ==, 4 !=, 5 >=, 6 >) as the bands of a difference a - b in
// which each holds: bit 0 within epsilon, bit 1 below -epsilon, bit 2 above epsilon, bit 3
// unordered (a NaN, for which no kind holds). Other kinds never hold.
constexpr uint8_t kVMCompareBands[16] = {0, 0b0010, 0b0011, 0b0001, 0b0110, 0b0101, 0b0100, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The cache entries of a prepared block lie this many pointers apart (VMPrepared::entries):
// the entry of the word k words after another's is k * kVMCacheStride pointers further on.
constexpr int kVMCacheStride = 2;

// Operand kinds of a superinstruction.
enum VMFuseOperand : uint8_t { VMF_LOCAL = 0, VMF_ARG = 1, VMF_CONST = 2 };

// Stack shapes (VM_Shape.cpp): the entries a frame holds below an instruction's operands.
enum VMShapeClass : uint8_t { VMS_PLAIN = 0, VMS_VAR = 1, VMS_STRING = 2, VMS_WITH = 3 };
struct VMShapeEntry {
    uint8_t cls;   // VMShapeClass
    uint8_t size;  // bytes; 0 for a with-block record (its size is in its tag)
};
// The entries (bottom first) below the operands of the instruction at offset, or false when
// they cannot be known. Built for the block on first use.
bool VM_EntriesBelow(VMPrepared* p, int32_t offset, std::vector<VMShapeEntry>& out);
void VM_FreeShapes(VMPrepared* p);

// Prepares a program's handler resolution (shared by programs over the same words).
VMPrepared* VM_Prepare(VMProgram* program);
inline VMPrepared* VM_Prepared(VMProgram* program) { return program->prepared ? program->prepared : VM_Prepare(program); }
// The argument slots a function of a prepared program has right above its frame: its count (at
// least its declared arguments), or the arguments its runs read when they are more (the slots
// past the count hold undefined, so a run reading one falls back to the plain read, which tests
// the count). A call site enters a body directly only when it gives all of them.
inline int32_t VM_ArgSlots(const VMProgram* program, int32_t count)
{
    const int32_t n = count > program->argCount ? count : program->argCount;
    return n > program->prepared->argReads ? n : program->prepared->argReads;
}
// Arguments past argument15 that a run reads without the count test are declared ones only.
constexpr int32_t kVMArgReadsUndeclared = 16;

struct VMTry;

// The running state of one function of a run (its argument count, locals, code and position).
// It lives in the function's call frame (VMCallFrame::state): a call writes the callee's state
// into the frame it pushes and a return goes back to the state of the caller's frame, so no
// state is copied back and forth. The arguments lie right above the frame (VM_ArgsAbove). A
// frame may lie at any 4-byte boundary of the stack (below int32 entries), so the state asks
// for no more than that.
struct __attribute__((packed, aligned(4))) VMState {
    ZKObjectBase* self;
    ZKObjectBase* other;
    CCode* code;                  // running code record (may be null for programs run by index)
    VMProgram* program;           // running program
    ZKObjectBase* locals;         // locals of the running function
    int32_t argCount;
    int32_t frame;                // distance of this function's call frame from the block end
    int32_t localsSupplied;       // 1: the locals object belongs to the caller
    int32_t localsLazy;           // 1: the locals object is made on first use
    int32_t pos;                  // byte offset of the next word (of a caller: its return position)
};
static_assert(sizeof(VMState) == 60, "a state is packed");

// One run of VM_ExecuteCode. Positions of the frame and the argument base are kept as byte
// distances from the end of the stack block, so that they survive the block's growth.
struct VMExecRecord {
    VMExecRecord* inner;          // run started inside this one
    VMExecRecord* outer;          // innermost run when this one started
    uint8_t* block;               // the stack block
    VMState* st;                  // the running function's state, in its call frame (follows the block)
    int32_t stackSize;            // bytes in the block
    uint8_t* blockEnd;            // block + stackSize (follows the block)
    int32_t curOffset;            // offset of the instruction being executed
    int32_t savedArgCount;        // global argument state at entry
    RValue* savedArgs;
    uint8_t* sp;                  // stack pointer while native code runs
    const uint8_t* loopTop;       // while the loop runs: the current call frame's address
    const uint8_t* loopLimit;     // while the loop runs: the stack grows below this address
    bool fromPool;                // the block came from the stack pool
    bool stop;                    // end the run (errors while suppressed)
    bool unwound;                 // an exception released the entries of every frame
    // Local slot -> value cell of the locals object, by the slot's low four bits. The entries
    // hold for the locals object in use only: a change of it empties them (when any was filled;
    // a new record starts with cellsUsed set, as its zeroed entries would name slot 0). An
    // entry names its slot by the reference word of a plain read of it (VM_LocalCellKey), so
    // that the word of such a push is compared as it is.
    bool cellsUsed;
    RValue* cellAt[16];
    uint32_t cellSlot[16];
};

// The key of a local's cell entry (VMExecRecord::cellSlot): the reference word of push.v of the
// local without index, its instance code in the word (a slot within VMREF_SLOT_MASK).
constexpr uint32_t kVMLocalCellTag = VMREF_NO_INDEX | VMREF_CODE_IN_WORD;
constexpr uint32_t VM_LocalCellKey(int slot) { return static_cast<uint32_t>(slot) | kVMLocalCellTag; }

constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;

// Call frame record, on the value stack directly below the function's arguments (the run's
// first function has one too, below its arguments).
struct VMCallFrame {
    uint32_t marker;              // 0xAABBCCDD
    uint32_t flags;               // kVMFrame*; 0 for a plain call without try record (read with the marker as one word)
    int32_t callerFrame;          // distance of the caller's frame above this one, -1 for none
    uint32_t guard;               // 0x00FFFFFF: code that pops into the frame reads an unset value
    VMTry* tryRecord;             // innermost try record of this frame
    VMState state;                // the state of the function this frame belongs to
    int32_t argPadding;           // kVMFramePadded: undefined argument slots past the count (VM_ArgSlots)
    ZKObjectBase* savedPrototype; // self's prototype before a constructor-style call
};
static_assert(offsetof(VMCallFrame, guard) == 12, "the guard lies where a value's kind would");
static_assert(sizeof(VMCallFrame) == 96, "a frame is six values' room");

// Whether the running function of a run is its first (the one its run started: its frame's
// link names no caller).
inline bool VM_RunsFirstFunction(const VMExecRecord* r)
{
    int32_t link;
    std::memcpy(&link, r->blockEnd - r->st->frame + offsetof(VMCallFrame, callerFrame), sizeof link);
    return link <= 0;
}
// The caller's frame of the frame at distance frame from the block end, whose link is link: its
// distance from the block end, or -1 for none. (A link is a distance between two frames of the
// block, which its growth keeps; a caller's frame lies above, so a walk over links ends.)
inline int32_t VM_CallerFrame(int32_t frame, int32_t link) { return link <= 0 ? -1 : frame - link; }
// The call frames of a run: its first function's and one per call in it that has not returned.
inline int32_t VM_FrameCount(const VMExecRecord* r)
{
    int32_t count = 0;
    for (int32_t frame = r->st->frame; frame >= 0; ++count) {
        int32_t link;
        std::memcpy(&link, r->blockEnd - frame + offsetof(VMCallFrame, callerFrame), sizeof link);
        frame = VM_CallerFrame(frame, link);
    }
    return count;
}

// The arguments of the function whose frame is at frame: right above it (every call puts them
// there, the run's first function's too).
inline RValue* VM_ArgsAbove(uint8_t* frame) { return reinterpret_cast<RValue*>(frame + sizeof(VMCallFrame)); }
inline const RValue* VM_ArgsAbove(const uint8_t* frame)
{
    return reinterpret_cast<const RValue*>(frame + sizeof(VMCallFrame));
}

// The state kept in the frame at a frame address.
inline VMState* VM_StateAt(uint8_t* frame) { return reinterpret_cast<VMState*>(frame + offsetof(VMCallFrame, state)); }
inline const VMState* VM_StateAt(const uint8_t* frame)
{
    return reinterpret_cast<const VMState*>(frame + offsetof(VMCallFrame, state));
}

// Frame flags: the callee is constructor-style code (self's prototype goes back on return);
// the frame holds a try record (its tryRecord is not null); the frame is a run's first, below
// every call (its link names no caller); the call opened a profiler marker (the profiler runs
// for whole frames of the game, so a call made while it runs returns while it runs); the
// function has a locals object (VMState::locals is not null); the function has argument slots
// past its count (kVMFramePadded, below). The return's fast path takes
// only frames without any of them, the return of a call without try record frames with locals
// too.
constexpr uint32_t kVMFrameConstructor = 1u;
constexpr uint32_t kVMFrameTry = 2u;
constexpr uint32_t kVMFrameRunTop = 4u;
constexpr uint32_t kVMFrameProfiled = 8u;
constexpr uint32_t kVMFrameLocals = 16u;
// The function's argument slots go past its count by argPadding (only CallScript pads so; its
// return is PopFrame's, which takes them off with the arguments).
constexpr uint32_t kVMFramePadded = 32u;

// Try record of a frame (innermost first).
struct VMTry {
    VMTry* previous;
    ZKObjectBase* self;
    ZKObjectBase* other;
    int32_t stackPos;             // distance from the block end of the stack at the try
    int32_t catchOffset;          // -1 none
    int32_t finallyOffset;        // -1 none
    int32_t hookOffset;           // offset of the call that made it, -1 unknown
};

extern VMExecRecord* g_pVMCurrent;

// Debugger hook: runs before an instruction whose handler entry the debugger replaced by
// VMH_BREAK, with the record's pos and curOffset at that instruction. Returns the handler entry
// (handler and length) to run the instruction with. Untouched code never reaches it.
extern uint16_t (*g_pfnVMBreak)(VMExecRecord* r, int32_t offset);
// Called when every program and prepared block is about to be freed.
extern void (*g_pfnVMFreeing)();
// The dispatch loop's handler addresses by handler kind (VMH_COUNT + 1 entries, the last for
// words no resolution gives), which every block's labels come from.
void* const* VM_DispatchTable();
// Replaces the handler entry (handler and length) of a word of a prepared block: its wordInfo
// and its label together, as the loop dispatches through the label. A fused return of an
// argument (VMH_RET_ARG, VMH_RET_ARGK) replaced so puts the fused comparisons whose taken branch
// returns from it back to their plain handlers.
void VM_SetHandlerEntry(VMPrepared* p, int32_t word, uint16_t info);
// The handler of the instruction at a byte offset of a block before fusion into a run.
uint8_t VM_PlainHandler(const uint32_t* words, int32_t offset);
// Runs a block that is not a code entry (a debugger watch): validated first (false with the
// reason when it is damaged), prepared for this run only, with the given self, other and locals
// (a new locals object when null). result receives the value left on top of the stack.
bool VM_RunTransient(const char* name, const uint32_t* words, int sizeBytes, ZKObjectBase* self, ZKObjectBase* other,
                     ZKObjectBase* locals, RValue* result, std::string& error);
// The string of push.s as a shared record with one more reference (released like any string
// entry), or null for an index without a string.
RefString* VM_StringRecord(int index);
// Drops a prepared block that only a transient run used.
void VM_ForgetPrepared(const uint32_t* words);
