// Stack shapes of a prepared block: which entries (a value, a string, plain bytes, a with-block
// record) lie on a frame's stack below the operands of each instruction. The types of stack
// entries live only in the instructions, so when an exception abandons a frame (or the part of
// it above a try) this is how the counted entries it leaves are found and released.
//
// The shapes are found by following the code from its start, as the handlers move the stack.
// An instruction whose effect depends on values only known while running (a reference read
// from the stack, rearrangements, deletes), a join of paths with different stacks, or a pop
// that does not match what is there makes the shape unknown from that point, and nothing is
// released for it: an unknown shape leaks, it never frees what is not there.
#include <cstring>
#include <vector>

#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/Code_Function.h"

namespace {

struct Node {
    uint8_t cls;        // VMShapeClass
    uint8_t size;       // bytes (0 for a with-block record)
    bool known;         // value is a constant int
    int32_t value;
    int32_t parent;     // entry below, -1 none
    int32_t depth;      // entries up to and including this one
};

constexpr int32_t kUnreached = -2;
constexpr int32_t kUnknown = -3;

struct Shapes {
    std::vector<Node> nodes;
    std::vector<int32_t> below;  // per instruction: top entry below its operands (-1 empty)
};

class Builder {
public:
    explicit Builder(Shapes& s) : m_s(s) {}

    int32_t Push(int32_t top, uint8_t cls, uint8_t size, bool known = false, int32_t value = 0)
    {
        Node n{cls, size, known, value, top, top >= 0 ? m_s.nodes[top].depth + 1 : 1};
        m_s.nodes.push_back(n);
        return static_cast<int32_t>(m_s.nodes.size() - 1);
    }
    // Pops an entry of a type nibble: it must be what is there.
    bool Pop(int32_t& top, uint32_t type)
    {
        if (top < 0) return false;
        const Node& n = m_s.nodes[top];
        switch (type) {
        case VMT_VAR: if (n.cls != VMS_VAR) return false; break;
        case VMT_STRING: case VMT_DSTRING: if (n.cls != VMS_STRING) return false; break;
        case VMT_DOUBLE: case VMT_FLOAT: case VMT_INT: case VMT_LONG: case VMT_BOOL: case VMT_IMM:
            if (n.cls != VMS_PLAIN || n.size != g_VMEntrySize[type]) return false;
            break;
        default: return false;
        }
        top = n.parent;
        return true;
    }
    bool PopPlain(int32_t& top, uint8_t size, bool* known = nullptr, int32_t* value = nullptr)
    {
        if (top < 0 || m_s.nodes[top].cls != VMS_PLAIN || m_s.nodes[top].size != size) return false;
        if (known) *known = m_s.nodes[top].known;
        if (value) *value = m_s.nodes[top].value;
        top = m_s.nodes[top].parent;
        return true;
    }
    int32_t PushType(int32_t top, uint32_t type)
    {
        if (type == VMT_VAR) return Push(top, VMS_VAR, 16);
        if (type == VMT_STRING || type == VMT_DSTRING) return Push(top, VMS_STRING, 8);
        return Push(top, VMS_PLAIN, g_VMEntrySize[type]);
    }
    bool Same(int32_t a, int32_t b) const
    {
        while (a != b) {
            if (a < 0 || b < 0) return false;
            const Node& x = m_s.nodes[a];
            const Node& y = m_s.nodes[b];
            if (x.cls != y.cls || x.size != y.size || x.depth != y.depth || x.known != y.known ||
                (x.known && x.value != y.value))
                return false;
            a = x.parent;
            b = y.parent;
        }
        return true;
    }

    // The parts of a variable reference on the stack (index, instance code, containers).
    bool PopRef(int32_t& top, uint32_t w, uint32_t ref, bool forPush)
    {
        const bool hasIndex = !(ref & VMREF_NO_INDEX) ||
                              (forPush && (ref & (VMREF_NO_INDEX | VMREF_WRITE)) == (VMREF_NO_INDEX | VMREF_WRITE));
        if (hasIndex && !PopPlain(top, 4)) return false;
        int32_t code;
        if (ref & VMREF_CODE_IN_WORD) {
            code = static_cast<int16_t>(w & 0xFFFF);
        } else {
            bool known = false;
            if (!PopPlain(top, 4, &known, &code) || !known) return false;
        }
        if (ref & VMREF_ID_OFFSET) code += 100000;
        if (code == -9) return Pop(top, VMT_VAR);
        if (code == -10) return Pop(top, VMT_VAR) && Pop(top, VMT_VAR);
        return true;
    }

private:
    Shapes& m_s;
};

// Class and size of the result of a typed binary operator over entries of types t1 (top) and
// t2, as the operator writes it: a value when either is one or in a script mode; a string for
// the string forms of add and mul; else a real or 64-bit result (8 bytes) when either operand
// is a real, a float or 64-bit, and a 32-bit one otherwise. Other string operands: unknown.
bool BinaryResult(uint32_t w, uint32_t slot, uint8_t& cls, uint8_t& size)
{
    const uint32_t t1 = (w >> 16) & 15, t2 = (w >> 20) & 15;
    const int mode = (w >> 8) & 15;
    if (t1 == VMT_VAR || t2 == VMT_VAR || (mode != 0 && VM_BinaryHasMode(slot, mode))) {
        cls = VMS_VAR;
        size = 16;
        return true;
    }
    auto isText = [](uint32_t t) { return t == VMT_STRING || t == VMT_DSTRING; };
    auto isNumber = [](uint32_t t) { return t <= VMT_BOOL; };
    if (isText(t1) || isText(t2)) {
        if (slot == 12 && isText(t1) && isText(t2)) {
            cls = VMS_STRING;
            size = 8;
            return true;
        }
        if (slot == 8 && isText(t1) && (t2 == VMT_DOUBLE || t2 == VMT_FLOAT || t2 == VMT_INT)) {
            cls = VMS_STRING;
            size = 8;
            return true;
        }
        return false;
    }
    if (!isNumber(t1) || !isNumber(t2)) return false;
    auto wide = [](uint32_t t) { return t == VMT_DOUBLE || t == VMT_FLOAT || t == VMT_LONG; };
    cls = VMS_PLAIN;
    size = wide(t1) || wide(t2) ? 8 : 4;
    return true;
}

void Build(VMPrepared* p, Shapes& s)
{
    const uint32_t* words = p->words;
    const int n = p->count;
    std::vector<int32_t> offset(static_cast<size_t>(n));
    for (int pos = 0, i = 0; pos < p->size && i < n; pos += static_cast<int>(VM_InstrLength(words[pos / 4])), ++i) offset[i] = pos;
    std::vector<int32_t> before(static_cast<size_t>(n), kUnreached);
    s.below.assign(static_cast<size_t>(n), kUnknown);
    Builder b(s);
    std::vector<int> work;
    auto flow = [&](int target, int32_t state) {
        if (target < 0 || target >= n) return;
        int32_t& at = before[target];
        if (at == kUnknown) return;
        if (at == kUnreached) at = state;
        else if (state == kUnknown || !b.Same(at, state)) at = kUnknown;
        else return;
        work.push_back(target);
    };
    auto indexOf = [&](int32_t byteOffset) -> int {
        if (byteOffset < 0 || byteOffset >= p->size || (byteOffset & 3)) return -1;
        return p->offsetMap[byteOffset / 4];
    };
    // Every program over this block starts with an empty stack where it says; a start that
    // other code also reaches with entries on the stack becomes unknown.
    flow(0, -1);
    for (int k = 0; k < VM_ProgramCount(); ++k) {
        const VMProgram* program = VM_Program(k);
        if (program && program->words == p->words && program->size == p->size) flow(indexOf(program->start), -1);
    }
    int tryHook = -1;
    if (!Function_Find("@@try_hook@@", &tryHook)) tryHook = -1;
    // Successors of an instruction, for the pass below over those the flow never reached.
    auto successors = [&](int i, int out[2]) {
        const uint32_t w = words[offset[i] / 4];
        const uint32_t slot = (w >> 24) & 31;
        out[0] = (slot == 22 || slot == 28 || slot == 29 || i + 1 >= n) ? -1 : i + 1;
        const bool branches = (slot >= 22 && slot <= 24) || slot == 26 || slot == 27;
        out[1] = branches ? indexOf(offset[i] + (static_cast<int32_t>(w << 9) >> 9) * 4) : -1;
    };
    bool poisoned = false;
    for (;;) {
    while (!work.empty()) {
        const int i = work.back();
        work.pop_back();
        int32_t top = before[i];
        const uint32_t w = words[offset[i] / 4];
        const uint32_t* op = words + offset[i] / 4 + 1;
        const uint32_t slot = VM_HandlerSlot(w), t1 = (w >> 16) & 15, t2 = (w >> 20) & 15;
        const bool hasOperand = (w & 0x40000000u) != 0;
        const int next = i + 1 < n ? i + 1 : -1;
        const bool branches = (slot >= 22 && slot <= 24) || slot == 26 || slot == 27;
        const int branch = branches ? indexOf(offset[i] + (static_cast<int32_t>(w << 9) >> 9) * 4) : -1;
        if (top == kUnknown) {
            s.below[i] = kUnknown;
            flow(next, kUnknown);
            flow(branch, kUnknown);
            continue;
        }
        bool ok = true;
        bool falls = true;
        int branchTo = -1;
        int32_t after = kUnknown;
        switch (slot) {
        case 0:  // push
            if (!hasOperand) { ok = false; break; }
            if (t1 == VMT_VAR) {
                ok = b.PopRef(top, w, op[0], true);
                s.below[i] = top;
                after = b.Push(top, VMS_VAR, 16);
            } else if (t1 == VMT_INT) {
                s.below[i] = top;
                after = b.Push(top, VMS_PLAIN, 4, true, static_cast<int32_t>(op[0]));
            } else if (t1 == VMT_IMM) {
                s.below[i] = top;
                after = b.Push(top, VMS_PLAIN, 4, true, static_cast<int16_t>(w & 0xFFFF));
            } else if (t1 <= VMT_BOOL || t1 == VMT_STRING || t1 == VMT_DSTRING) {
                s.below[i] = top;
                after = b.PushType(top, t1);
            } else {
                ok = false;
            }
            break;
        case 1: case 2: case 3:  // push.l, push.g, push.b
            s.below[i] = top;
            after = b.Push(top, VMS_VAR, 16);
            break;
        case 4:  // push.i of the 16-bit field
            s.below[i] = top;
            after = b.Push(top, VMS_PLAIN, 4, true, static_cast<int16_t>(w & 0xFFFF));
            break;
        case 5: {  // pop into a variable
            if ((t1 != VMT_INT && t1 != VMT_VAR) || t2 == VMT_DELETE) { ok = false; break; }
            uint32_t ref;
            if (hasOperand) {
                ref = op[0];
            } else {
                bool known = false;
                int32_t v = 0;
                if (!b.PopPlain(top, 4, &known, &v) || !known) { ok = false; break; }
                ref = static_cast<uint32_t>(v);
            }
            const bool valueEntry = t2 != VMT_UNDEF;
            if (t1 == VMT_INT) ok = (!valueEntry || b.Pop(top, t2)) && b.PopRef(top, w, ref, false);
            else ok = b.PopRef(top, w, ref, false) && (!valueEntry || b.Pop(top, t2));
            s.below[i] = top;
            after = top;
            break;
        }
        case 6: {  // dup (the swap form rearranges: unknown)
            if (w & 0x8000) { ok = false; break; }
            const int count = static_cast<int>(w & 0x7FFF) + 1;
            std::vector<int32_t> copies;
            int32_t at = top;
            for (int k = 0; k < count && ok; ++k) {
                int32_t below = at;
                ok = b.Pop(below, t1);
                if (ok) copies.push_back(at);
                at = below;
            }
            if (!ok) break;
            s.below[i] = top;
            after = top;
            for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
                const Node& c = s.nodes[*it];
                after = b.Push(after, c.cls, c.size, c.known, c.value);
            }
            break;
        }
        case 7: {  // conv (an int constant made a value stays known: the offsets of a try)
            const bool known = top >= 0 && s.nodes[top].known;
            const int32_t value = top >= 0 ? s.nodes[top].value : 0;
            if (!b.Pop(top, t1)) { ok = false; break; }
            s.below[i] = top;
            if (w & 0x300) after = (w & 0x100) ? b.Push(top, VMS_PLAIN, 4) : b.Push(top, VMS_VAR, 16);
            else if (t1 == VMT_INT && t2 == VMT_VAR) after = b.Push(top, VMS_VAR, 16, known, value);
            else if (t2 <= VMT_STRING) after = b.PushType(top, t2);
            else ok = false;
            break;
        }
        case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: {
            uint8_t cls, size;
            if (!BinaryResult(w, slot, cls, size) || !b.Pop(top, t1) || !b.Pop(top, t2)) { ok = false; break; }
            s.below[i] = top;
            after = b.Push(top, cls, size);
            break;
        }
        case 17: case 18: {  // neg, not
            if (!b.Pop(top, t1)) { ok = false; break; }
            s.below[i] = top;
            const int mode = (w >> 8) & 15;
            if (mode != 0) after = (slot == 18 && mode == 1) ? b.Push(top, VMS_PLAIN, 4) : b.Push(top, VMS_VAR, 16);
            else if (t1 == VMT_STRING || t1 == VMT_VAR) after = b.Push(top, VMS_VAR, 16);
            else if (t1 <= VMT_BOOL) after = b.PushType(top, t1);
            else ok = false;
            break;
        }
        case 21:  // compare
            if (!b.Pop(top, t1) || !b.Pop(top, t2)) { ok = false; break; }
            s.below[i] = top;
            after = b.Push(top, VMS_PLAIN, 4);
            break;
        case 22:  // b
            s.below[i] = top;
            after = top;
            falls = false;
            branchTo = branch;
            break;
        case 23: case 24:  // bt, bf
            if (!b.PopPlain(top, 4)) { ok = false; break; }
            s.below[i] = top;
            after = top;
            branchTo = branch;
            break;
        case 25: {  // call.i, callv: the arguments (and the callee and its self) give one value
            const int count = static_cast<int>(w & 0xFFFF) + (t1 == VMT_VAR ? 2 : 0);
            if (t1 != VMT_VAR && t1 != VMT_INT) { ok = false; break; }
            // A try record's catch and finally blocks begin with the value thrown on the stack
            // as it was below the hook's arguments (its catch offset, then its finally offset).
            int32_t handlers[2] = {-1, -1};
            bool hook = t1 == VMT_INT && hasOperand && tryHook >= 0 && static_cast<int32_t>(op[0]) == tryHook && count == 2;
            for (int k = 0; k < count && ok; ++k) {
                if (hook && k < 2) {
                    if (top >= 0 && s.nodes[top].known) handlers[k] = s.nodes[top].value;
                    else hook = false;  // an offset not known here: its block stays unreached
                }
                ok = b.Pop(top, VMT_VAR);
            }
            s.below[i] = top;
            after = b.Push(top, VMS_VAR, 16);
            if (ok && hook)
                for (int32_t handler : handlers)
                    if (handler != -1) flow(indexOf(handler), after);
            break;
        }
        case 26: {  // pushenv: a with-block record over the target, which it takes
            if (w & 0x800000u) {
                ok = b.Pop(top, VMT_VAR);
            } else {
                bool known = false;
                int32_t target = 0;
                ok = b.PopPlain(top, 4, &known, &target) && known && (target != -9 || b.Pop(top, VMT_VAR));
            }
            s.below[i] = top;
            after = b.Push(top, VMS_WITH, 0);
            branchTo = branch;  // no instance: straight to the popenv, with the record
            break;
        }
        case 27: {  // popenv: back to the body with the record, or on without it
            if (top < 0 || s.nodes[top].cls != VMS_WITH) { ok = false; break; }
            s.below[i] = s.nodes[top].parent;
            after = s.nodes[top].parent;
            if (((w >> 16) & 0xFF) != 0xF0) flow(branch, top);
            break;
        }
        case 28: case 29:  // ret, exit
            s.below[i] = top;
            falls = false;
            break;
        case 30:  // popz
            if (t1 > VMT_STRING || !b.Pop(top, t1)) { ok = false; break; }
            s.below[i] = top;
            after = top;
            break;
        case 31:  // break sub-operations; below 0xFF000000 the word is a popz
            if (w < 0xFF000000u) {
                if (t1 > VMT_STRING || !b.Pop(top, t1)) { ok = false; break; }
                s.below[i] = top;
                after = top;
                break;
            }
            switch (static_cast<int16_t>(w & 0xFFFF)) {
            case 0: case -1: case -7: case -8: case -9:
                s.below[i] = top;
                after = top;
                break;
            case -2: case -4: case -5:  // the index (or owner) goes; a value below stays
                ok = b.PopPlain(top, 4);
                s.below[i] = top;
                after = top;
                if (ok && static_cast<int16_t>(w & 0xFFFF) != -5) ok = top >= 0 && s.nodes[top].cls == VMS_VAR;
                break;
            case -3:
                ok = b.PopPlain(top, 4) && b.Pop(top, VMT_VAR) && b.Pop(top, VMT_VAR);
                s.below[i] = top;
                after = top;
                break;
            case -6: case -10:
                s.below[i] = top;
                after = b.Push(top, VMS_PLAIN, 4);
                break;
            default:
                ok = false;
                break;
            }
            break;
        default:
            ok = false;
            break;
        }
        if (!ok) {
            // Whatever this instruction does, nothing after it can be trusted.
            s.below[i] = kUnknown;
            flow(next, kUnknown);
            flow(branch, kUnknown);
            continue;
        }
        if (falls) flow(next, after);
        flow(branchTo, after);
    }
    // Code the flow never reached (a handler whose offset was not known, or code changed after
    // validation) may still run and join the rest: what follows it cannot be trusted.
    if (poisoned) break;
    poisoned = true;
    for (int i = 0; i < n; ++i) {
        if (before[i] != kUnreached) continue;
        int out[2];
        successors(i, out);
        for (int t : out)
            if (t >= 0 && before[t] != kUnreached) flow(t, kUnknown);
    }
    }
}

}  // namespace

void VM_FreeShapes(VMPrepared* p)
{
    delete static_cast<Shapes*>(p->shapes);
    p->shapes = nullptr;
}

bool VM_EntriesBelow(VMPrepared* p, int32_t offset, std::vector<VMShapeEntry>& out)
{
    out.clear();
    if (offset < 0 || offset >= p->size || (offset & 3) || p->offsetMap[offset / 4] < 0) return false;
    if (!p->shapes) {
        Shapes* s = new Shapes();
        Build(p, *s);
        p->shapes = s;
    }
    const Shapes& s = *static_cast<Shapes*>(p->shapes);
    const int i = p->offsetMap[offset / 4];
    if (i >= static_cast<int>(s.below.size())) return false;
    int32_t node = s.below[i];
    if (node < -1) return false;
    for (; node >= 0; node = s.nodes[node].parent) out.push_back(VMShapeEntry{s.nodes[node].cls, s.nodes[node].size});
    // Bottom first.
    for (size_t a = 0, z = out.size(); a + 1 < z; ++a, --z) std::swap(out[a], out[z - 1]);
    return true;
}
