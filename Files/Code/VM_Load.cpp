// Bytecode code records: the programs of the CODE chunk and of in-process code, their
// validation, the shared handler resolution of each block of code words, the strings of
// push.s, the attachment of bytecode to code records and the restoring of the variable names
// that the first pass bound into the code.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Win32/Win32_Window.h"

const uint8_t g_VMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t g_VMEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};

namespace {

std::vector<VMProgram*> s_programs;                          // by code index
std::unordered_map<const uint32_t*, VMPrepared*> s_prepared;  // by code-word address
std::vector<const char*> s_strings;                          // push.s strings
std::vector<char*> s_ownedStrings;
// One shared record per push.s string, made on its first push; the table keeps a reference of
// its own, so a push only counts one more and the record outlives the string table.
std::vector<RefString*> s_stringRecords;

void DropStringRecords()
{
    for (RefString* r : s_stringRecords) RefString::Release(r);
    s_stringRecords.clear();
}

// Upgrade table of opcode slots before format version 15.
const uint8_t kUpgrade[32] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                              21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

// The instance codes under which a compiler reads a global built-in variable.
bool IsBuiltinScope(uint32_t word)
{
    const int16_t code = static_cast<int16_t>(word & 0xFFFF);
    return code == -1 || code == -6;
}

bool IsBranchSlot(uint32_t slot)
{
    return slot == 22 || slot == 23 || slot == 24 || slot == 26 || slot == 27;
}

uint8_t ResolveHandler(uint32_t word, const uint8_t* operand)
{
    uint32_t slot = VM_HandlerSlot(word);
    uint32_t types = (word >> 16) & 0xFF;
    if (slot == 7 && types == 0x52 && ((word >> 8) & 15) == 0) return VMH_CONV_I_V;
    if (slot == 25 && (word & 0x40000000u) && (types & 15) == VMT_INT) {
        int32_t id;
        std::memcpy(&id, operand, 4);
        if (id >= 0 && id < 100000) return VMH_CALL_BUILTIN;
        if (id >= 100000 && id < 500000 && id != 499999) return VMH_CALL_SCRIPT;
    }
    // pop.v.v whose word names instance code -7 is the direct store into a local, whatever
    // its reference says of the code: an instance code on the stack is skipped, and the
    // instance-id offset bit is not applied. The push fast paths below keep the general
    // reading of the reference.
    if (slot == 5 && (word & 0x40000000u) && types == 0x55 && static_cast<int16_t>(word & 0xFFFF) == -7) return VMH_POP_LOCAL;
    if (slot == 0 && (word & 0x40000000u) && (types & 15) == VMT_VAR && static_cast<int16_t>(word & 0xFFFF) == -7) {
        uint32_t ref;
        std::memcpy(&ref, operand, 4);
        if ((ref & (VMREF_NO_INDEX | VMREF_WRITE | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET)) == (VMREF_NO_INDEX | VMREF_CODE_IN_WORD))
            return VMH_PUSH_LOCAL_PLAIN;
    }
    if (slot == 0 && (word & 0x40000000u) && (types & 15) == VMT_VAR && static_cast<int16_t>(word & 0xFFFF) == -13) {
        uint32_t ref;
        std::memcpy(&ref, operand, 4);
        if ((ref & (VMREF_NO_INDEX | VMREF_WRITE | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET)) == (VMREF_NO_INDEX | VMREF_CODE_IN_WORD) &&
            (ref & VMREF_SLOT_MASK) < 256)
            return VMH_PUSH_ARG;
    }
    // The built-ins argument0 to argument15 name the running function's arguments, which the
    // argument slots hold too: push.v (no index) and push.b of them take the argument handler,
    // which tells them from a slot read by the instance code.
    if (g_VMArgumentSlot0 >= 0 && (word & 0x40000000u)) {
        uint32_t ref;
        std::memcpy(&ref, operand, 4);
        const int32_t n = static_cast<int32_t>(ref & VMREF_SLOT_MASK) - g_VMArgumentSlot0;
        const bool argN = n >= 0 && n < 16;
        if (slot == 0 && (types & 15) == VMT_VAR && IsBuiltinScope(word) &&
            (ref & (VMREF_NO_INDEX | VMREF_WRITE | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET)) == (VMREF_NO_INDEX | VMREF_CODE_IN_WORD)) {
            if (argN) return VMH_PUSH_ARG;
        }
        if (slot == 3 && argN && static_cast<int16_t>(word & 0xFFFF) != -13) return VMH_PUSH_ARG;
        // argument[i]: the index is the entry on top of the stack.
        if (slot == 0 && (types & 15) == VMT_VAR && IsBuiltinScope(word) &&
            static_cast<int32_t>(ref & VMREF_SLOT_MASK) == g_VMArgumentArraySlot &&
            (ref & (VMREF_NO_INDEX | VMREF_WRITE | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET)) == VMREF_CODE_IN_WORD)
            return VMH_PUSH_ARGI;
    }
    // Variables of self named by instance code -1 in the word, without index. The argument
    // built-ins read under -1 took their own handler above.
    if ((word & 0x40000000u) && static_cast<int16_t>(word & 0xFFFF) == -1 && ((slot == 0 && (types & 15) == VMT_VAR) || (slot == 5 && types == 0x55))) {
        uint32_t ref;
        std::memcpy(&ref, operand, 4);
        constexpr uint32_t kMask = VMREF_NO_INDEX | VMREF_WRITE | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET;
        if ((ref & kMask) == (VMREF_NO_INDEX | VMREF_CODE_IN_WORD)) return slot == 0 ? VMH_PUSH_SELF : VMH_POP_SELF;
    }
    if (slot == 0 && (word & 0x40000000u) && (types & 15) == VMT_DOUBLE) return VMH_PUSH_D;
    if (slot == 28 && !(word & 0x40000000u) && (types & 15) == VMT_VAR) return VMH_RET_V;
    if (!(word & 0x40000000u)) {
        switch (slot) {
        case 8: return VMH_MUL4;
        case 9: return VMH_DIV4;
        case 12: return VMH_ADD4;
        case 13: return VMH_SUB4;
        case 21: return VMH_SET4;
        case 22: return VMH_B4;
        case 23: return VMH_BT4;
        case 24: return VMH_BF4;
        default: break;
        }
    }
    return static_cast<uint8_t>(slot);
}

// ---- superinstructions ---------------------------------------------------------------------

// Kind of operand a push gives a superinstruction (VMF_*), or -1.
int OperandKind(uint32_t w, uint8_t handler)
{
    if (handler == VMH_PUSH_LOCAL_PLAIN) return VMF_LOCAL;
    if (handler == VMH_PUSH_ARG) return VMF_ARG;
    if (handler == VMH_PUSH_D && ((w >> 16) & 15) == VMT_DOUBLE) return VMF_CONST;
    return -1;
}

// push.e or push.i of a constant index (its 16-bit field, 0 to 255), one word long.
bool IsShortIndexPush(uint32_t w)
{
    const uint8_t opcode = static_cast<uint8_t>(w >> 24);
    const int16_t k = static_cast<int16_t>(w & 0xFFFF);
    if (k < 0 || k > 255 || VM_InstrLength(w) != 4) return false;
    return (opcode == VMOP_PUSH && ((w >> 16) & 15) == VMT_IMM) || opcode == VMOP_PUSHI;
}

// One-word mul, div, add or sub in the typed mode (the operators with a real fast path).
bool IsRealArith(uint32_t w)
{
    uint32_t slot = (w >> 24) & 0x1F;
    return (slot == 8 || slot == 9 || slot == 12 || slot == 13) && !(w & 0x40000F00u);
}

// pop.v.v into a local without index, the instance code in the word.
bool IsPlainLocalStore(const uint32_t* words, int pos, uint8_t handler)
{
    if (handler != VMH_POP_LOCAL) return false;
    uint32_t ref = words[pos / 4 + 1];
    return (ref & (VMREF_NO_INDEX | VMREF_CODE_IN_WORD)) == (VMREF_NO_INDEX | VMREF_CODE_IN_WORD);
}

// A fused comparison's branch is taken in the bands of the difference where the comparison
// holds (bt, slot 23) or where it does not (bf): kept in the cache entry of the set word.
void KeepTakenBands(VMPrepared* p, int setOffset, int kind, uint32_t branchSlot)
{
    const uintptr_t holds = kVMCompareBands[kind & 15];
    VM_CacheEntry(p, setOffset / 4) = reinterpret_cast<void*>(branchSlot == 23 ? holds : (~holds & 15u));
}

// Whether the code at target is the read of an argument that the words at from read (words
// long: a push of an argument, or the argument[k] pair), then the return of its value (the
// runs VMH_RET_ARG and VMH_RET_ARGK): a branch there returns the argument.
bool ReturnsArgumentAt(const VMPrepared* p, int64_t target, int from, int words)
{
    if (target < 0 || target + 4 * (words + 1) > p->size || (target & 3) || p->offsetMap[target / 4] < 0) return false;
    const int t = static_cast<int>(target / 4);
    for (int k = 0; k < words; ++k)
        if (p->words[t + k] != p->words[from / 4 + k]) return false;
    const int32_t ret = p->offsetMap[t + words];
    return ret >= 0 && p->handlers[ret] == VMH_RET_V;
}

// The instructions a store run over locals and constants spans (VMH_FUSE_OP_STORE* 4,
// VMH_FUSE_ACC* 6) from its first instruction, the n-th of the block, or 0 for any other run.
int StoreRunLength(const VMPrepared* p, const std::vector<int>& at, int n)
{
    const uint8_t h = p->handlers[n];
    auto in = [&](int first, int count) { return h >= first && h < first + count; };
    int pushes = 0;
    if (in(VMH_FUSE_OP_STORE, 6) || in(VMH_FUSE_OP_STORE_ADD, 6) || in(VMH_FUSE_OP_STORE_SAME, 3) ||
        in(VMH_FUSE_OP_STORE_ADD_SAME, 3))
        pushes = 2;
    else if (in(VMH_FUSE_ACC, 12) || in(VMH_FUSE_ACC_ADD_MUL, 12) || in(VMH_FUSE_ACC_SAME, 6) || in(VMH_FUSE_ACC_ADD_MUL_SAME, 6))
        pushes = 3;
    for (int k = 0; k < pushes; ++k) {
        const uint8_t plain = VM_PlainHandler(p->words, at[n + k]);
        if (OperandKind(p->words[at[n + k] / 4], plain) == VMF_ARG || OperandKind(p->words[at[n + k] / 4], plain) < 0) return 0;
    }
    return pushes == 2 ? 4 : pushes == 3 ? 6 : 0;
}

// Chooses the counted loops (VMH_FUSE_LOOP) among the runs Fuse chose: the step of a local by a
// constant whose back branch goes to a fused comparison of that local with a constant or another
// local (not the stepped one).
void FuseLoops(VMPrepared* p, const std::vector<int>& at)
{
    const int n = static_cast<int>(at.size());
    for (int i = 0; i + 4 < n; ++i) {
        const uint8_t h = p->handlers[i];
        if (h != int{VMH_FUSE_OP_STORE_B_SAME} + VMF_CONST && h != int{VMH_FUSE_OP_STORE_B_ADD_SAME} + VMF_CONST) continue;
        const intptr_t top = reinterpret_cast<intptr_t>(VM_CacheEntry(p, at[i + 4] / 4));
        if (top < 0 || top >= p->size || p->offsetMap[top / 4] < 0) continue;
        const int t = p->offsetMap[top / 4];
        const uint8_t th = p->handlers[t];
        int side = -1, bound = 0;
        for (int k = 0; k < 3; ++k) {
            const int family = k == 0 ? VMH_FUSE_CMP : k == 1 ? VMH_FUSE_CMP_BELOW : VMH_FUSE_CMP_ABOVE;
            if (th == family + VMF_LOCAL || th == family + VMF_CONST) {  // the first operand a local
                side = k;
                bound = th == family + VMF_CONST ? 1 : 0;
            }
        }
        if (side < 0) continue;
        const uint32_t stepped = p->words[at[i] / 4 + 1];
        if (p->words[top / 4 + 1] != stepped) continue;                  // the comparison reads the stepped local
        if (bound == 0 && p->words[top / 4 + 3] == stepped) continue;    // and compares it with another
        // The body: one store run from the comparison's end up to the step, or nothing.
        const int body = t + 4;
        const int length = body < i ? StoreRunLength(p, at, body) : 0;
        const int withBody = body == i || (length > 0 && body + length == i) ? 1 : 0;
        const uint8_t fused = static_cast<uint8_t>(VMH_FUSE_LOOP + side * 4 + bound * 2 + withBody);
        p->handlers[i] = fused;
        p->wordInfo[at[i] / 4] = static_cast<uint16_t>(fused | (p->wordInfo[at[i] / 4] & 0xFF00u));
    }
}

// Chooses the superinstructions of a prepared block of a body that declares argCount
// arguments. Every instruction keeps its own handler entry for branches into the middle of a
// run; only the first one's entry becomes the fused one.
void Fuse(VMPrepared* p, int argCount)
{
    const uint32_t* words = p->words;
    std::vector<int> at;  // offsets of the instructions
    for (int pos = 0; pos < p->size; pos += static_cast<int>(VM_InstrLength(words[pos / 4]))) at.push_back(pos);
    const int n = static_cast<int>(at.size());
    auto word = [&](int i) { return words[at[i] / 4]; };
    // A run reads an argument operand without testing the count: one of the declared arguments,
    // which every call gives (missing ones are passed undefined), or one of argument0 to
    // argument15 past them, for which the function gets an undefined slot (p->argReads).
    const int readable = argCount > kVMArgReadsUndeclared ? argCount : kVMArgReadsUndeclared;
    auto argPosition = [&](int i) { return reinterpret_cast<intptr_t>(VM_CacheEntry(p, at[i] / 4)); };
    auto operandKind = [&](int i) {
        const int kind = OperandKind(word(i), p->handlers[i]);
        if (kind != VMF_ARG) return kind;
        const intptr_t position = argPosition(i);
        return position >= 0 && position < readable ? kind : -1;
    };
    int32_t reads = 0;
    auto readsOperands = [&](int i, int operands) {  // the run's first operands, as its kinds say
        for (int k = 0; k < operands; ++k)
            if (operandKind(i + k) == VMF_ARG) reads = std::max(reads, static_cast<int32_t>(argPosition(i + k) + 1));
    };
    for (int i = 0; i < n; ++i) {
        uint8_t fused = 0;
        bool returnsFirst = false;  // a fused comparison's taken branch returns its first operand
        const int ka = operandKind(i);
        const int kb = i + 1 < n ? operandKind(i + 1) : -1;
        const int kc = i + 2 < n ? operandKind(i + 2) : -1;
        if ((ka == VMF_LOCAL || ka == VMF_ARG) && (kb == VMF_LOCAL || kb == VMF_ARG) && kc >= 0 && i + 5 < n) {
            // l = a op (b op c): the inner operator takes the last two pushes, the outer one the
            // first push and the inner result (both variables), and the result goes to a local.
            const uint32_t inner = word(i + 3), outer = word(i + 4);
            if (IsRealArith(inner) && ((inner >> 20) & 15) == VMT_VAR &&
                ((inner >> 16) & 15) == (kc == VMF_CONST ? VMT_DOUBLE : VMT_VAR) && IsRealArith(outer) &&
                ((outer >> 16) & 0xFF) == 0x55 && IsPlainLocalStore(words, at[i + 5], p->handlers[i + 5]))
                fused = static_cast<uint8_t>(VMH_FUSE_ACC + ka * 6 + kb * 3 + kc);
            if (fused) readsOperands(i, 3);
        }
        if (!fused && (ka == VMF_LOCAL || ka == VMF_ARG) && kb >= 0 && i + 2 < n) {
            // The operator's type nibbles must be those of the pushes: t2 the first, t1 the second.
            const uint32_t w = word(i + 2);
            const bool typesMatch = ((w >> 20) & 15) == VMT_VAR && ((w >> 16) & 15) == (kb == VMF_CONST ? VMT_DOUBLE : VMT_VAR);
            const uint8_t operands = static_cast<uint8_t>(ka * 3 + kb);
            const int kind = static_cast<int>((w >> 8) & 15);
            if (typesMatch && IsRealArith(w)) {
                if (i + 3 < n && IsPlainLocalStore(words, at[i + 3], p->handlers[i + 3]))
                    fused = static_cast<uint8_t>((i + 4 < n && p->handlers[i + 4] == VMH_B4 ? VMH_FUSE_OP_STORE_B : VMH_FUSE_OP_STORE) + operands);
                else if (i + 3 < n && p->handlers[i + 3] == VMH_CALL_SCRIPT && (word(i + 3) & 0xFFFF) == 1)
                    fused = static_cast<uint8_t>(VMH_FUSE_OP_CALL + operands);
                else fused = VMH_FUSE_OP + operands;
            } else if (typesMatch && ((w >> 24) & 0x1F) == 21 && !(w & 0x40000000u) && kind >= 1 && kind <= 6 && i + 3 < n) {
                const uint32_t br = word(i + 3);
                const uint32_t brSlot = (br >> 24) & 0x1F;
                if ((brSlot == 23 || brSlot == 24) && !(br & 0x40000000u)) {
                    fused = VMH_FUSE_CMP + operands;
                    KeepTakenBands(p, at[i + 2], kind, brSlot);
                    returnsFirst = ka == VMF_ARG && ReturnsArgumentAt(p, at[i + 3] + (static_cast<int32_t>(br << 9) >> 9) * 4, at[i], 2);
                }
            }
            if (fused) readsOperands(i, 2);
        }
        if (!fused && IsRealArith(word(i)) && i + 1 < n && IsPlainLocalStore(words, at[i + 1], p->handlers[i + 1])) {
            const uint32_t types = (word(i) >> 16) & 0xFF;
            if (types == 0x55 || types == 0x50 || types == 0x05) fused = VMH_FUSE_STORE;
        }
        if (!fused && i + 1 < n && p->handlers[i + 1] == VMH_RET_V) {
            // A value computed or read only to be returned.
            const uint32_t types = (word(i) >> 16) & 0xFF;
            if (IsRealArith(word(i)) && (types == 0x55 || types == 0x50 || types == 0x05))
                fused = types == 0x55 && ((word(i) >> 24) & 0x1F) == 12 ? VMH_ARITH_RET_ADD : VMH_ARITH_RET;
            else if (p->handlers[i] == VMH_PUSH_ARG) fused = VMH_RET_ARG;
        }
        if (!fused && i + 1 < n && p->handlers[i + 1] == VMH_PUSH_ARGI && IsShortIndexPush(word(i))) {
            fused = VMH_PUSH_ARGK;
            if (i + 2 < n && p->handlers[i + 2] == VMH_RET_V) fused = VMH_RET_ARGK;
            // argument[k] compared with or combined with a real constant (read without testing
            // the count, as an argument operand is).
            const int k = static_cast<int16_t>(word(i) & 0xFFFF);
            if (i + 3 < n && OperandKind(word(i + 2), p->handlers[i + 2]) == VMF_CONST && k < readable) {
                const uint32_t w = word(i + 3);
                const int kind = static_cast<int>((w >> 8) & 15);
                const bool typesMatch = ((w >> 20) & 15) == VMT_VAR && ((w >> 16) & 15) == VMT_DOUBLE;
                if (typesMatch && IsRealArith(w)) {
                    fused = i + 4 < n && p->handlers[i + 4] == VMH_CALL_SCRIPT && (word(i + 4) & 0xFFFF) == 1 ? VMH_FUSE_OP_IK_CALL
                                                                                                          : VMH_FUSE_OP_IK;
                } else if (typesMatch && ((w >> 24) & 0x1F) == 21 && !(w & 0x40000000u) && kind >= 1 && kind <= 6 && i + 4 < n) {
                    const uint32_t br = word(i + 4);
                    const uint32_t brSlot = (br >> 24) & 0x1F;
                    if ((brSlot == 23 || brSlot == 24) && !(br & 0x40000000u)) {
                        fused = VMH_FUSE_CMP_IK;
                        KeepTakenBands(p, at[i + 3], kind, brSlot);
                        returnsFirst = ReturnsArgumentAt(p, at[i + 4] + (static_cast<int32_t>(br << 9) >> 9) * 4, at[i], 3);
                    }
                }
                if (fused != VMH_PUSH_ARGK && fused != VMH_RET_ARGK) reads = std::max(reads, static_cast<int32_t>(k + 1));
            }
        }
        if (!fused) continue;
        // The usual operators get the runs that need not test the operator word.
        auto opSlot = [&](int k) { return (word(k) >> 24) & 0x1Fu; };
        if (fused >= VMH_FUSE_OP && fused < VMH_FUSE_OP + 6) {
            if (opSlot(i + 2) == 12) fused = static_cast<uint8_t>(VMH_FUSE_OP_ADD + (fused - VMH_FUSE_OP));
            else if (opSlot(i + 2) == 13) fused = static_cast<uint8_t>(VMH_FUSE_OP_SUB + (fused - VMH_FUSE_OP));
        } else if (fused >= VMH_FUSE_OP_CALL && fused < VMH_FUSE_OP_CALL + 6) {
            if (opSlot(i + 2) == 12) fused = static_cast<uint8_t>(VMH_FUSE_OP_CALL_ADD + (fused - VMH_FUSE_OP_CALL));
            else if (opSlot(i + 2) == 13) fused = static_cast<uint8_t>(VMH_FUSE_OP_CALL_SUB + (fused - VMH_FUSE_OP_CALL));
        } else if (fused >= VMH_FUSE_OP_STORE && fused < VMH_FUSE_OP_STORE + 6) {
            if (opSlot(i + 2) == 12) fused = static_cast<uint8_t>(VMH_FUSE_OP_STORE_ADD + (fused - VMH_FUSE_OP_STORE));
        } else if (fused >= VMH_FUSE_OP_STORE_B && fused < VMH_FUSE_OP_STORE_B + 6) {
            if (opSlot(i + 2) == 12) fused = static_cast<uint8_t>(VMH_FUSE_OP_STORE_B_ADD + (fused - VMH_FUSE_OP_STORE_B));
        } else if (fused >= VMH_FUSE_CMP && fused < VMH_FUSE_CMP + 6) {
            const uint32_t kind = (word(i + 2) >> 8) & 15;
            const int kb = (fused - VMH_FUSE_CMP) % 3;
            if (returnsFirst)
                fused = static_cast<uint8_t>((kind == 1 || kind == 5   ? VMH_FUSE_CMP_RET_BELOW
                                              : kind == 2 || kind == 6 ? VMH_FUSE_CMP_RET_ABOVE
                                                                       : VMH_FUSE_CMP_RET) + kb);
            else if (kind == 1 || kind == 5) fused = static_cast<uint8_t>(VMH_FUSE_CMP_BELOW + (fused - VMH_FUSE_CMP));
            else if (kind == 2 || kind == 6) fused = static_cast<uint8_t>(VMH_FUSE_CMP_ABOVE + (fused - VMH_FUSE_CMP));
        } else if (fused == VMH_FUSE_CMP_IK) {
            const uint32_t kind = (word(i + 3) >> 8) & 15;
            if (kind == 1 || kind == 5) fused = returnsFirst ? VMH_FUSE_CMP_IK_RET_BELOW : VMH_FUSE_CMP_IK_BELOW;
            else if (kind == 2 || kind == 6) fused = returnsFirst ? VMH_FUSE_CMP_IK_RET_ABOVE : VMH_FUSE_CMP_IK_ABOVE;
            else if (returnsFirst) fused = VMH_FUSE_CMP_IK_RET;
        } else if (fused == VMH_FUSE_OP_IK) {
            if (opSlot(i + 3) == 12) fused = VMH_FUSE_OP_IK_ADD;
            else if (opSlot(i + 3) == 13) fused = VMH_FUSE_OP_IK_SUB;
        } else if (fused == VMH_FUSE_OP_IK_CALL) {
            if (opSlot(i + 3) == 12) fused = VMH_FUSE_OP_IK_CALL_ADD;
            else if (opSlot(i + 3) == 13) fused = VMH_FUSE_OP_IK_CALL_SUB;
        } else if (fused >= VMH_FUSE_ACC && fused < VMH_FUSE_ACC + 12) {
            if (opSlot(i + 3) == 8 && opSlot(i + 4) == 12)
                fused = static_cast<uint8_t>(VMH_FUSE_ACC_ADD_MUL + (fused - VMH_FUSE_ACC));
        }
        // A store into the local that is the first operand: the run that writes the cell it read.
        auto storesFirst = [&](int store) { return ka == VMF_LOCAL && words[at[i] / 4 + 1] == words[at[store] / 4 + 1]; };
        struct SameFamily {
            uint8_t from, count, same;
            int store;  // the store's instruction after the run's first
        };
        const SameFamily same[] = {{VMH_FUSE_OP_STORE, 3, VMH_FUSE_OP_STORE_SAME, 3},
                                   {VMH_FUSE_OP_STORE_B, 3, VMH_FUSE_OP_STORE_B_SAME, 3},
                                   {VMH_FUSE_OP_STORE_ADD, 3, VMH_FUSE_OP_STORE_ADD_SAME, 3},
                                   {VMH_FUSE_OP_STORE_B_ADD, 3, VMH_FUSE_OP_STORE_B_ADD_SAME, 3},
                                   {VMH_FUSE_ACC, 6, VMH_FUSE_ACC_SAME, 5},
                                   {VMH_FUSE_ACC_ADD_MUL, 6, VMH_FUSE_ACC_ADD_MUL_SAME, 5}};
        for (const SameFamily& f : same)
            if (fused >= f.from && fused < f.from + f.count && storesFirst(i + f.store)) {
                fused = static_cast<uint8_t>(f.same + (fused - f.from));
                break;
            }
        p->handlers[i] = fused;
        p->wordInfo[at[i] / 4] = static_cast<uint16_t>(fused | (p->wordInfo[at[i] / 4] & 0xFF00u));
    }
    p->argReads = reads;
    FuseLoops(p, at);
}

}  // namespace

uint32_t VM_UpgradeWord(uint32_t word)
{
    uint32_t oldByte = word >> 24;
    uint32_t op = kUpgrade[oldByte & 0x1F];
    word = (word & ~(0x1Fu << 24)) | (op << 24);
    if (op == 21) word = (word & ~0xFF00u) | (((oldByte - 16) & 0xFF) << 8);
    return word;
}

namespace {

// Validates a body: its size and start, every instruction ending inside the words that are
// there to read (imageBytes from the code's first word), and every branch going to the start of
// an instruction or to the end. Opcode bytes and break operations are taken as they stand: the
// run dispatches every byte by its slot, and a break it does not know is a runtime error.
bool ValidateBody(const uint32_t* words, int sizeBytes, int start, int64_t imageBytes, std::string& error)
{
    char text[256];
    if (sizeBytes < 0 || (sizeBytes & 3)) {
        std::snprintf(text, sizeof text, "code size %d is not a whole number of words", sizeBytes);
        error = text;
        return false;
    }
    if (start < 0 || (start & 3) || (sizeBytes > 0 && start >= sizeBytes) || (sizeBytes == 0 && start != 0)) {
        std::snprintf(text, sizeof text, "start offset %d lies outside the code (%d bytes)", start, sizeBytes);
        error = text;
        return false;
    }
    const int wordCount = sizeBytes / 4;
    std::vector<uint8_t> starts(static_cast<size_t>(wordCount) + 1, 0);
    for (int pos = 0; pos < sizeBytes;) {
        uint32_t w = words[pos / 4];
        uint32_t len = VM_InstrLength(w);
        // An operand may run on past the code into the bytes after it (the run reads them and
        // then ends); past the last byte there is to read it would be read out of bounds.
        if (static_cast<int64_t>(pos) + len > imageBytes) {
            std::snprintf(text, sizeof text, "instruction at offset %d runs past the end of the code", pos);
            error = text;
            return false;
        }
        starts[pos / 4] = 1;
        pos += static_cast<int>(len);
    }
    starts[wordCount] = 1;  // a branch may go to the end (the run then finishes)
    for (int pos = 0; pos < sizeBytes;) {
        uint32_t w = words[pos / 4];
        uint32_t slot = (w >> 24) & 0x1F;
        if (IsBranchSlot(slot) && !(slot == 27 && ((w >> 16) & 0xFF) == 0xF0)) {
            int32_t offset = static_cast<int32_t>(w << 9) >> 9;
            int64_t target = static_cast<int64_t>(pos) + static_cast<int64_t>(offset) * 4;
            if (target < 0 || target > sizeBytes || !starts[target / 4]) {
                std::snprintf(text, sizeof text, "branch at offset %d goes to %lld, outside the code or into an operand",
                              pos, static_cast<long long>(target));
                error = text;
                return false;
            }
        }
        pos += static_cast<int>(VM_InstrLength(w));
    }
    return true;
}

}  // namespace

bool VM_Validate(const uint32_t* words, int sizeBytes, int start, std::string& error)
{
    return ValidateBody(words, sizeBytes, start, sizeBytes, error);
}

int32_t g_VMArgumentSlot0 = -1;
int32_t g_VMArgumentArraySlot = -1;

namespace {

// The built-in ids of the argument family, as the table now holds them.
void FindArgumentSlots()
{
    const int first = BuiltinVar_Find("argument0");
    g_VMArgumentSlot0 = first >= 0 && BuiltinVar_Find("argument15") == first + 15 ? first : -1;
    g_VMArgumentArraySlot = BuiltinVar_Find("argument");
}

}  // namespace

VMPrepared* VM_Prepare(VMProgram* program)
{
    if (program->prepared) return program->prepared;
    FindArgumentSlots();
    auto it = s_prepared.find(program->words);
    if (it != s_prepared.end() && it->second->size == program->size) {
        program->prepared = it->second;
        return program->prepared;
    }
    VMPrepared* p = new VMPrepared();
    p->words = program->words;
    p->size = program->size;
    int count = 0;
    int last = 0;  // where the last instruction ends: past the code when its operand runs on
    for (int pos = 0; pos < program->size; pos += static_cast<int>(VM_InstrLength(program->words[pos / 4]))) {
        ++count;
        last = pos + static_cast<int>(VM_InstrLength(program->words[pos / 4]));
    }
    if (last < program->size) last = program->size;
    p->count = count;
    // One entry per word up to that end: every position at or past the code's size is the end.
    const size_t entryCount = static_cast<size_t>(last / 4) + 1;
    p->handlers = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(count) + 1, "Files/Code/VMBuffer", 156, true));
    p->offsetMap = static_cast<int32_t*>(MemoryManager_Alloc(sizeof(int32_t) * entryCount, "Files/Code/VMBuffer", 157, false));
    p->entries = static_cast<void**>(MemoryManager_Alloc(2 * sizeof(void*) * entryCount, "Files/Code/VMBuffer", 158, true));
    p->wordInfo = static_cast<uint16_t*>(MemoryManager_Alloc(sizeof(uint16_t) * entryCount, "Files/Code/VMBuffer", 159, true));
    for (size_t i = 0; i < entryCount; ++i) p->offsetMap[i] = -1;
    int n = 0;
    for (int pos = 0; pos < program->size;) {
        uint32_t w = program->words[pos / 4];
        p->offsetMap[pos / 4] = n;
        p->handlers[n] = ResolveHandler(w, reinterpret_cast<const uint8_t*>(program->words + pos / 4 + 1));
        p->wordInfo[pos / 4] = static_cast<uint16_t>(p->handlers[n] | (VM_InstrLength(w) << 8));
        // A one-word branch keeps its target in its word's cache entry, for the fused runs that
        // end in it. A target outside the code (only code changed after validation has one)
        // is kept as the end, whose entry ends the run.
        const uint32_t slot = (w >> 24) & 0x1F;
        if ((slot == 22 || slot == 23 || slot == 24) && !(w & 0x40000000u)) {
            intptr_t target = static_cast<intptr_t>(pos) + (static_cast<int32_t>(w << 9) >> 9) * 4;
            if (target < 0 || target > program->size) target = program->size;
            VM_CacheEntry(p, pos / 4) = reinterpret_cast<void*>(target);
        }
        // A push of an argument finds its position in its word's cache entry: an argument slot
        // (instance code -13) names it in its operand, argument0 to argument15 by their id.
        if (p->handlers[n] == VMH_PUSH_ARG) {
            const uint32_t ref = program->words[pos / 4 + 1];
            const intptr_t position = static_cast<int16_t>(w & 0xFFFF) == -13
                                          ? static_cast<intptr_t>(ref & 0xFF)
                                          : static_cast<intptr_t>(ref & VMREF_SLOT_MASK) - g_VMArgumentSlot0;
            VM_CacheEntry(p, pos / 4) = reinterpret_cast<void*>(position);
        }
        // A plain read of a local finds the index of its cell entry (VMExecRecord::cellSlot, by
        // the slot's low four bits) in its word's cache entry.
        if (p->handlers[n] == VMH_PUSH_LOCAL_PLAIN)
            VM_CacheEntry(p, pos / 4) = reinterpret_cast<void*>(static_cast<intptr_t>(program->words[pos / 4 + 1] & 15u));
        // Operand words get the handler no resolution gives, with one word of length: a branch
        // into an operand then ends the run with an error instead of spinning on a zero length.
        for (uint32_t k = 1; k < VM_InstrLength(w) / 4; ++k) p->wordInfo[pos / 4 + k] = static_cast<uint16_t>(VMH_COUNT | (4u << 8));
        ++n;
        pos += static_cast<int>(VM_InstrLength(w));
    }
    for (int i = program->size / 4; i <= last / 4; ++i) {  // the end: a null handler entry
        p->offsetMap[i] = n;
        p->wordInfo[i] = VMH_END | (4u << 8);
    }
    p->handlers[n] = VMH_END;
    Fuse(p, program->argCount);
    void* const* table = VM_DispatchTable();
    for (int i = 0; i <= last / 4; ++i) VM_LabelEntry(p, i) = table[p->wordInfo[i] & 0xFF];
    s_prepared[program->words] = p;
    program->prepared = p;
    return p;
}

void (*g_pfnVMFreeing)() = nullptr;

namespace {
// The word of the return a fused comparison's taken branch returns from (VMH_FUSE_CMP_RET and
// VMH_FUSE_CMP_IK_RET runs: the target kept in the cache entry of the run's branch word), or -1
// for any other handler.
int32_t FusedReturnTarget(VMPrepared* p, int32_t word)
{
    const uint8_t h = static_cast<uint8_t>(p->wordInfo[word]);
    int32_t branch = -1;
    if (h >= VMH_FUSE_CMP_RET && h < VMH_FUSE_CMP_RET_ABOVE + 3) {
        // the argument's push (2 words), the second operand's (3 for a constant, else 2), the
        // comparison, then the branch
        const int lenB = (h - VMH_FUSE_CMP_RET) % 3 == VMF_CONST ? 3 : 2;
        branch = word + 3 + lenB;
    } else if (h >= VMH_FUSE_CMP_IK_RET && h <= VMH_FUSE_CMP_IK_RET_ABOVE) {
        branch = word + 7;  // the argument[k] pair (3 words), the constant (3), the comparison
    }
    if (branch < 0 || 4 * branch >= p->size) return -1;
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(VM_CacheEntry(p, branch)) / 4);
}

// Whether the counted loop at word (VMH_FUSE_LOOP) runs the run that starts at word run without
// reaching it: its comparison at the loop's top, or its body's store run.
bool LoopRunsOver(VMPrepared* p, int32_t word, int32_t run)
{
    const uint8_t h = static_cast<uint8_t>(p->wordInfo[word]);
    if (h < VMH_FUSE_LOOP || h >= VMH_FUSE_LOOP + 12 || 4 * (word + 8) >= p->size) return false;
    const int32_t top = static_cast<int32_t>(reinterpret_cast<intptr_t>(VM_CacheEntry(p, word + 8)) / 4);
    const int32_t lenB = ((h - VMH_FUSE_LOOP) / 2) % 2 == 1 ? 3 : 2;  // the bound a constant or a local
    return run == top || run == top + 4 + lenB;
}
}  // namespace

void VM_SetHandlerEntry(VMPrepared* p, int32_t word, uint16_t info)
{
    const uint8_t was = static_cast<uint8_t>(p->wordInfo[word]);
    p->wordInfo[word] = info;
    VM_LabelEntry(p, word) = VM_DispatchTable()[info & 0xFF];
    // The fused comparisons whose taken branch returns from this word return without reaching
    // it: once it runs another handler (a breakpoint, the plain one), they go back to theirs.
    if ((was == VMH_RET_ARG || was == VMH_RET_ARGK) && static_cast<uint8_t>(info) != was) {
        for (int32_t w = 0; w < p->size / 4; ++w)
            if (p->offsetMap[w] >= 0 && FusedReturnTarget(p, w) == word)
                VM_SetHandlerEntry(p, w, static_cast<uint16_t>((p->wordInfo[w] & 0xFF00u) | VM_PlainHandler(p->words, 4 * w)));
    }
    // The same for the counted loops that run this word's comparison or store run (a fused run
    // that a breakpoint or the plain handler replaces).
    if (was >= VMH_FUSE_CMP && was != VMH_BREAK && static_cast<uint8_t>(info) != was && was != VM_PlainHandler(p->words, 4 * word)) {
        for (int32_t w = 0; w < p->size / 4; ++w)
            if (p->offsetMap[w] >= 0 && LoopRunsOver(p, w, word))
                VM_SetHandlerEntry(p, w, static_cast<uint16_t>((p->wordInfo[w] & 0xFF00u) | VM_PlainHandler(p->words, 4 * w)));
    }
}

uint8_t VM_PlainHandler(const uint32_t* words, int32_t offset)
{
    return ResolveHandler(words[offset / 4], reinterpret_cast<const uint8_t*>(words + offset / 4 + 1));
}

namespace {
void FreePrepared(VMPrepared* p)
{
    MemoryManager_Free(p->handlers);
    MemoryManager_Free(p->offsetMap);
    MemoryManager_Free(p->entries);
    MemoryManager_Free(p->wordInfo);
    VM_FreeShapes(p);
    delete p;
}
}  // namespace

void VM_ForgetPrepared(const uint32_t* words)
{
    auto it = s_prepared.find(words);
    if (it == s_prepared.end()) return;
    VMPrepared* p = it->second;
    s_prepared.erase(it);
    FreePrepared(p);
}

void VM_SetTrace(bool on)
{
    g_VMTrace = on;
    if (on) VM_DropKeptCallees();
}

void VM_DropKeptCallees()
{
    for (const auto& entry : s_prepared) {
        VMPrepared* p = entry.second;
        for (int32_t w = 0; w < p->size / 4; ++w)
            if (p->offsetMap[w] >= 0 && VM_PlainHandler(p->words, 4 * w) == VMH_CALL_SCRIPT) VM_CacheEntry(p, w) = nullptr;
    }
}

// ---- programs --------------------------------------------------------------------------------

VMProgram* VM_Program(int codeIndex)
{
    return codeIndex >= 0 && static_cast<size_t>(codeIndex) < s_programs.size() ? s_programs[codeIndex] : nullptr;
}

int VM_ProgramCount()
{
    return static_cast<int>(s_programs.size());
}

int VM_AddProgram(const char* name, const uint32_t* words, int sizeBytes, int localsCount, int argCount, uint32_t flags,
                  int start)
{
    std::string error;
    if (!VM_Validate(words, sizeBytes, start, error)) {
        VM_FatalError("code %s: %s", name ? name : "<unknown>", error.c_str());
        return -1;
    }
    VMProgram* p = new VMProgram();
    char* ownedName = String_Dup(name ? name : "<unnamed>");
    s_ownedStrings.push_back(ownedName);
    p->name = ownedName;
    uint32_t* copy = static_cast<uint32_t*>(MemoryManager_Alloc(static_cast<size_t>(sizeBytes) + 4, "Files/Code/VMBuffer", 60, true));
    if (sizeBytes) std::memcpy(copy, words, static_cast<size_t>(sizeBytes));
    p->words = copy;
    p->ownsWords = true;
    p->size = sizeBytes;
    p->start = start;
    p->localsCount = localsCount;
    p->argCount = argCount & 0x1FFF;
    p->flags = flags;
    p->prepared = nullptr;
    p->statics = nullptr;
    p->runCode = nullptr;
    s_programs.push_back(p);
    return static_cast<int>(s_programs.size()) - 1;
}

int VM_AddString(const char* text)
{
    char* copy = String_Dup(text ? text : "");
    s_ownedStrings.push_back(copy);
    s_strings.push_back(copy);
    return static_cast<int>(s_strings.size()) - 1;
}

const char* VM_String(int index)
{
    return index >= 0 && static_cast<size_t>(index) < s_strings.size() ? s_strings[index] : nullptr;
}

RefString* VM_StringRecord(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_strings.size() || !s_strings[index]) return nullptr;
    if (s_stringRecords.size() < s_strings.size()) s_stringRecords.resize(s_strings.size(), nullptr);
    RefString*& record = s_stringRecords[index];
    if (!record) record = RefString_New(s_strings[index]);
    ++record->m_refCount;
    return record;
}

void VM_Free()
{
    // The debugger lets go of the blocks (its replaced handler entries go back) first.
    if (g_pfnVMFreeing) g_pfnVMFreeing();
    for (auto& kv : s_prepared) {
        FreePrepared(kv.second);
    }
    s_prepared.clear();
    for (VMProgram* p : s_programs) {
        if (!p) continue;
        if (p->statics) {
            GC_RemovePermanentRoot(p->statics);
            if (g_pGCObjectContainer) GCObjectContainer_Remove(p->statics);
        }
        if (p->ownsWords) MemoryManager_Free(const_cast<uint32_t*>(p->words));
        delete p->runCode;
        delete p;
    }
    s_programs.clear();
    for (char* s : s_ownedStrings) String_Free(s);
    s_ownedStrings.clear();
    s_strings.clear();
    DropStringRecords();
}

bool VM_LoadCodeChunk()
{
    VM_Free();
    for (int i = 0; i < GameData_StringCount(); ++i) s_strings.push_back(GameData_String(i));
    const bool newLayout = g_GameHeader.newLayout;
    const int count = GameData_CodeCount();
    for (int i = 0; i < count; ++i) {
        uint32_t entry = GameData_CodeEntry(i);
        uint32_t length = 0;
        if (!entry || !GameData_ReadU32(entry + 4ull, length))
            return GameData_Fail("CODE", "entry %d lies outside the file", i);
        VMProgram* p = new VMProgram();
        s_programs.push_back(p);
        uint32_t nameOffset = 0;
        GameData_ReadU32(entry, nameOffset);
        p->name = GameData_Text(nameOffset);
        uint64_t wordsAt;
        if (newLayout) {
            if (!GameData_Range(entry, 20)) return GameData_Fail("CODE", "entry %d lies outside the file", i);
            const uint8_t* e = g_pGameFileBuffer + entry;
            uint16_t locals, argWord;
            int32_t rel;
            uint32_t start;
            std::memcpy(&locals, e + 8, 2);
            std::memcpy(&argWord, e + 10, 2);
            std::memcpy(&rel, e + 12, 4);
            std::memcpy(&start, e + 16, 4);
            int64_t at = static_cast<int64_t>(entry) + 12 + rel;
            if (at < 0) return GameData_Fail("CODE", "entry %d: code words before the start of the file", i);
            wordsAt = static_cast<uint64_t>(at);
            p->localsCount = locals;
            p->argCount = argWord & 0x1FFF;
            p->flags = (argWord >> 13) & 7u;
            p->start = static_cast<int32_t>(start);
        } else {
            wordsAt = entry + 8ull;
            p->localsCount = p->argCount = 0;
            p->flags = 0;
            p->start = 0;
        }
        if (!GameData_Range(wordsAt, length) || (wordsAt & 3))
            return GameData_Fail("CODE", "entry %d: %u bytes of code at %llu lie outside the file", i, length,
                                 static_cast<unsigned long long>(wordsAt));
        p->words = reinterpret_cast<const uint32_t*>(g_pGameFileBuffer + wordsAt);
        p->size = static_cast<int32_t>(length);
        p->ownsWords = false;
        p->prepared = nullptr;
        p->statics = nullptr;
        p->runCode = nullptr;
        if (length > 0x7FFFFFF0u) return GameData_Fail("CODE", "entry %d: code of %u bytes is too large", i, length);
        std::string error;
        if (!ValidateBody(p->words, p->size, p->start, static_cast<int64_t>(g_GameFileLength - wordsAt), error))
            return GameData_Fail("CODE", "entry %d (%s): %s", i, p->name ? p->name : "<unnamed>", error.c_str());
    }
    g_CodeKnownCount = count > g_CodeKnownCount ? count : g_CodeKnownCount;
    return true;
}

bool VM_AttachCode(CCode* code)
{
    if (!code || code->m_bytecode || code->m_compiled) return code && code->m_bytecode;
    VMProgram* p = VM_Program(code->m_codeIndex);
    if (!p) return false;
    // An entry with no instructions still gets its (empty) buffer: it is code that does nothing,
    // not a record with nothing behind it.
    VMBuffer* buffer = new VMBuffer();
    buffer->buffer = nullptr;
    if (p->size > 0) {
        buffer->buffer = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(p->size), "Files/Code/VMBuffer", 80, false));
        std::memcpy(buffer->buffer, p->words, static_cast<size_t>(p->size));
    }
    buffer->size = p->size;
    code->m_bytecode = buffer;
    if (!code->m_name) code->m_name = p->name;
    return true;
}

CCode* VM_NewCode(int codeIndex)
{
    CCode* code = new CCode();
    code->m_kind = 1;
    code->m_codeIndex = codeIndex;
    VMProgram* p = VM_Program(codeIndex);
    if (p) code->m_name = p->name;
    VM_AttachCode(code);
    return code;
}

void VM_AttachAll()
{
    for (int i = 0; i < Code_Count(); ++i) VM_AttachCode(Code_Get(i));
    for (int i = 0; i < Script_Count(); ++i) {
        CScript* s = Script_Get(i);
        if (!s) continue;
        if (!s->m_code && s->m_codeIndex != -1 && VM_Program(s->m_codeIndex & 0x7FFFFFFF))
            s->m_code = VM_NewCode(s->m_codeIndex & 0x7FFFFFFF);
        VM_AttachCode(s->m_code);
        // Bit 31 of a script's code index marks a constructor-style function: while a call of
        // it runs, its prototype object is self's prototype. Its body carries the mark.
        if (s->m_code && (s->m_codeIndex & static_cast<int32_t>(0x80000000u))) {
            s->m_code->m_flags |= 0x80000000u;
            if (VMProgram* p = VM_Program(s->m_code->m_codeIndex)) p->flags |= 0x80000000u;
        }
    }
    for (int i = 0; i < Object_MaxIndex(); ++i) {
        CObject* o = Object_Find(i);
        if (!o) continue;
        for (auto& kv : o->events) {
            CEvent& e = kv.second;
            if (!e.code && e.codeIndex >= 0 && VM_Program(e.codeIndex)) e.code.reset(VM_NewCode(e.codeIndex));
            if (e.code) VM_AttachCode(e.code.get());
        }
    }
}

bool VM_RestoreVariableNames()
{
    if (!g_pGameFileBuffer) return false;
    std::vector<DataChunk> chunks;
    std::string error;
    if (!GameData_WalkChunks(g_pGameFileBuffer, g_GameFileLength, chunks, error)) return GameData_Fail("FORM", "%s", error.c_str());
    for (const DataChunk& c : chunks) {
        if (std::strcmp(c.tag, "VARI") != 0 || c.size == 0) continue;
        const uint8_t* body = g_pGameFileBuffer + c.offset;
        auto rd = [](const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
        if (g_GameHeader.newLayout) {
            if (c.size < 12) return GameData_Fail("VARI", "the variable chunk is too short");
            Variable_InitTables(static_cast<int>(rd(body)), static_cast<int>((c.size + 7) / 20), rd(body + 8));
            for (uint64_t at = 12; at + 20 <= c.size; at += 20) {
                uint32_t nameOffset = rd(body + at);
                if (nameOffset == 0) break;
                const char* name = GameData_Text(nameOffset);
                if (!name || Variable_FindOrAddGlobal(name) < 0)
                    return GameData_Fail("VARI", "entry at %llu has no readable name", static_cast<unsigned long long>(at));
            }
        } else {
            Variable_InitTables(0, static_cast<int>(c.size / 12), 0);
            for (uint64_t at = 0; at + 12 <= c.size; at += 12) {
                const char* name = GameData_Text(rd(body + at));
                if (!name || Variable_FindOrAddCompiled(name) < 0)
                    return GameData_Fail("VARI", "entry at %llu has no readable name", static_cast<unsigned long long>(at));
            }
        }
        return true;
    }
    return true;
}

bool VM_PrepareGame()
{
    VM_Init();
    if (!VM_LoadCodeChunk()) return false;
    VM_AttachAll();
    g_pfnVMProcessMessages = ProcessMessages;  // every 4096th branch of a long loop
    return true;
}
