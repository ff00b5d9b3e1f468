// Bytecode assembler: instruction encoding, labels and name references.
#include "Files/Code/VM_Assembler.h"

#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Variable/VariableNames.h"

namespace {
constexpr uint32_t kOperand = 0x40000000u;

// Every field is masked to its width by VM_Word: t1 lands in bits 16-19, t2 in bits 20-23 and the
// low 16 bits of field below them, so negative codes must arrive already cut to 16 bits or are cut
// there.
uint32_t Word(uint8_t opcode, uint32_t t1, uint32_t t2, uint32_t field)
{
    return VM_Word(opcode, t1, t2, field);
}
}  // namespace

// The id returned is the index into m_labels. The entry stays -1 until Bind, so a branch may name
// a label whose position is still ahead.
int VMAssembler::Label()
{
    m_labels.push_back(-1);
    return static_cast<int>(m_labels.size()) - 1;
}

VMAssembler& VMAssembler::Bind(int label)
{
    // at() throws on an id that Label did not hand out. Binding after the last instruction gives
    // an index one past the end, and binding twice keeps the later position.
    m_labels.at(static_cast<size_t>(label)) = static_cast<int64_t>(m_words.size());
    return *this;
}

VMAssembler& VMAssembler::PushD(double v)
{
    uint32_t parts[2];
    // Copying the bytes keeps the exact bit pattern in host order: on a little-endian machine 1.0
    // becomes the words 0x00000000 and 0x3FF00000.
    std::memcpy(parts, &v, 8);
    return Emit(Word(VMOP_PUSH, VMT_DOUBLE, 0, 0)).Emit(parts[0]).Emit(parts[1]);
}

VMAssembler& VMAssembler::PushF(float v)
{
    uint32_t part;
    std::memcpy(&part, &v, 4);
    return Emit(Word(VMOP_PUSH, VMT_FLOAT, 0, 0)).Emit(part);
}

VMAssembler& VMAssembler::PushI(int32_t v) { return Emit(Word(VMOP_PUSH, VMT_INT, 0, 0)).Emit(static_cast<uint32_t>(v)); }

VMAssembler& VMAssembler::PushShort(int16_t v) { return Emit(Word(VMOP_PUSHI, VMT_IMM, 0, static_cast<uint16_t>(v))); }

// The value sits in the word itself, so no operand word is emitted although bit 30 of the opcode
// is set; VM_InstrLength then depends on the operand size listed for VMT_IMM.
VMAssembler& VMAssembler::PushE(int16_t v) { return Emit(Word(VMOP_PUSH, VMT_IMM, 0, static_cast<uint16_t>(v))); }

VMAssembler& VMAssembler::PushL(int64_t v)
{
    uint32_t parts[2];
    std::memcpy(parts, &v, 8);
    return Emit(Word(VMOP_PUSH, VMT_LONG, 0, 0)).Emit(parts[0]).Emit(parts[1]);
}

VMAssembler& VMAssembler::PushB(bool v) { return Emit(Word(VMOP_PUSH, VMT_BOOL, 0, 0)).Emit(v ? 1u : 0u); }

VMAssembler& VMAssembler::PushS(const std::string& text)
{
    // The reference must be recorded before Emit, while m_words.size() is still the index of the
    // instruction word. The zero operand is a placeholder that LinkInProcess replaces.
    m_strRefs.push_back(NameRef{static_cast<uint32_t>(m_words.size()), text, 0});
    return Emit(Word(VMOP_PUSH, VMT_STRING, 0, 0)).Emit(0);
}

VMAssembler& VMAssembler::PushV(int instanceCode, const std::string& name, uint32_t refBits)
{
    // Only bits 27-31 of refBits are kept, leaving the low 27 bits free for the slot id.
    m_varRefs.push_back(NameRef{static_cast<uint32_t>(m_words.size()), name, refBits & 0xF8000000u});
    return Emit(Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(instanceCode))).Emit(refBits & 0xF8000000u);
}

VMAssembler& VMAssembler::PushArg(int position)
{
    // No reference is recorded, so linking leaves this operand alone. Position 2 gives 0xA0000002;
    // positions are cut to 8 bits.
    return Emit(Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-13)))
        .Emit(VMREF_NO_INDEX | VMREF_CODE_IN_WORD | (static_cast<uint32_t>(position) & 0xFF));
}

VMAssembler& VMAssembler::PushLocal(const std::string& name)
{
    uint32_t bits = VMREF_NO_INDEX | VMREF_CODE_IN_WORD;
    m_varRefs.push_back(NameRef{static_cast<uint32_t>(m_words.size()), name, bits});
    return Emit(Word(VMOP_PUSHL, VMT_VAR, 0, static_cast<uint16_t>(-7))).Emit(bits);
}

VMAssembler& VMAssembler::PushGlobal(const std::string& name)
{
    uint32_t bits = VMREF_NO_INDEX | VMREF_CODE_IN_WORD;
    m_varRefs.push_back(NameRef{static_cast<uint32_t>(m_words.size()), name, bits});
    return Emit(Word(VMOP_PUSHG, VMT_VAR, 0, static_cast<uint16_t>(-5))).Emit(bits);
}

VMAssembler& VMAssembler::PushBuiltin(int index)
{
    return Emit(Word(VMOP_PUSHB, VMT_VAR, 0, static_cast<uint16_t>(-6)))
        .Emit(VMREF_NO_INDEX | VMREF_CODE_IN_WORD | (static_cast<uint32_t>(index) & VMREF_SLOT_MASK));
}

VMAssembler& VMAssembler::Pop(int instanceCode, const std::string& name, uint32_t valueType, uint32_t refBits,
                              bool valueOnTop)
{
    m_varRefs.push_back(NameRef{static_cast<uint32_t>(m_words.size()), name, refBits & 0xF8000000u});
    // The first type nibble selects the stack order (int when the value is on top, var otherwise),
    // while the second carries the type of the value.
    return Emit(Word(VMOP_POP, valueOnTop ? VMT_INT : VMT_VAR, valueType, static_cast<uint16_t>(instanceCode)))
        .Emit(refBits & 0xF8000000u);
}

VMAssembler& VMAssembler::Popz(uint32_t type) { return Emit(Word(VMOP_POPZ, type, 0, 0)); }

VMAssembler& VMAssembler::Dup(uint32_t type, int extra) { return Emit(Word(VMOP_DUP, type, 0, static_cast<uint32_t>(extra) & 0x7FFF)); }

// Bit 15 separates this form from Dup, which masks it off. Distance fills bits 11-14 and size bits
// 0-10, so size 3 with distance 2 encodes as 0x9003.
VMAssembler& VMAssembler::DupSwap(uint32_t type, int size, int distance)
{
    return Emit(Word(VMOP_DUP, type, 0, 0x8000u | (static_cast<uint32_t>(distance & 15) << 11) | (static_cast<uint32_t>(size) & 0x7FF)));
}

VMAssembler& VMAssembler::Op(uint8_t opcode, uint32_t t1, uint32_t t2, int mode)
{
    return Emit(Word(opcode, t1, t2, static_cast<uint32_t>(mode & 15) << 8));
}

VMAssembler& VMAssembler::Unary(uint8_t opcode, uint32_t type, int mode)
{
    return Emit(Word(opcode, type, 0, static_cast<uint32_t>(mode & 15) << 8));
}

VMAssembler& VMAssembler::Conv(uint32_t from, uint32_t to, int mode)
{
    // The mode goes into the field unshifted, unlike in Op and Unary, which place it at bit 8.
    return Emit(Word(VMOP_CONV, from, to, static_cast<uint32_t>(mode)));
}

VMAssembler& VMAssembler::Set(int kind, uint32_t t1, uint32_t t2)
{
    return Emit(Word(VMOP_SET, t1, t2, static_cast<uint32_t>(kind & 15) << 8));
}

VMAssembler& VMAssembler::Branch(uint8_t opcode, int label, uint32_t extra)
{
    // The offset is left zero until Finish knows the target. Word is bypassed because a branch
    // offset takes 23 bits and so covers bits that hold type nibbles in other instructions.
    m_fixups.push_back(Fixup{static_cast<uint32_t>(m_words.size()), label, false});
    return Emit(uint32_t(opcode) << 24 | extra);
}

VMAssembler& VMAssembler::B(int label) { return Branch(VMOP_B, label); }
VMAssembler& VMAssembler::Bt(int label) { return Branch(VMOP_BT, label); }
VMAssembler& VMAssembler::Bf(int label) { return Branch(VMOP_BF, label); }

VMAssembler& VMAssembler::Call(const std::string& function, int argc)
{
    m_funcRefs.push_back(NameRef{static_cast<uint32_t>(m_words.size()), function, 0});
    return Emit(Word(VMOP_CALL, VMT_INT, 0, static_cast<uint32_t>(argc))).Emit(0);
}

VMAssembler& VMAssembler::CallId(int32_t id, int argc)
{
    // The id is written as the final operand and no reference is kept, so LinkInProcess does not
    // look it up.
    return Emit(Word(VMOP_CALL, VMT_INT, 0, static_cast<uint32_t>(argc))).Emit(static_cast<uint32_t>(id));
}

VMAssembler& VMAssembler::CallV(int argc) { return Emit(Word(VMOP_CALLV, VMT_VAR, 0, static_cast<uint32_t>(argc))); }

VMAssembler& VMAssembler::Ret(uint32_t type) { return Emit(Word(VMOP_RET, type, 0, 0)); }

VMAssembler& VMAssembler::Exit() { return Emit(Word(VMOP_EXIT, VMT_INT, 0, 0)); }

VMAssembler& VMAssembler::PushEnv(int popenvLabel, bool structForm)
{
    // The struct flag is bit 23, just above the offset, and so survives the patching in Finish.
    return Branch(VMOP_PUSHENV, popenvLabel, structForm ? 0x800000u : 0u);
}

VMAssembler& VMAssembler::PopEnv(int bodyLabel) { return Branch(VMOP_POPENV, bodyLabel); }

// No fixup is recorded: the word stays 0xBBF00000, with a fixed marker where the other form has
// its offset.
VMAssembler& VMAssembler::PopEnvExit() { return Emit(uint32_t(VMOP_POPENV) << 24 | 0xF00000u); }

VMAssembler& VMAssembler::Break(int16_t sub) { return Emit(Word(VMOP_BREAK, VMT_IMM, 0, static_cast<uint16_t>(sub))); }

VMAssembler& VMAssembler::Raw(uint32_t word) { return Emit(word); }

VMAssembler& VMAssembler::PushOffset(int label)
{
    Emit(Word(VMOP_PUSH, VMT_INT, 0, 0));
    // Here the fixup is recorded after the instruction word is emitted, because it must point at
    // the operand, which receives the whole byte offset.
    m_fixups.push_back(Fixup{static_cast<uint32_t>(m_words.size()), label, true});
    return Emit(0);
}

// On failure the fixups stay, so the caller can bind the missing label and call again; words
// already patched get the same result. Labels outlive success, so code added later can still
// branch to them.
bool VMAssembler::Finish(std::string& error)
{
    for (const Fixup& f : m_fixups) {
        int64_t target = f.label >= 0 && static_cast<size_t>(f.label) < m_labels.size() ? m_labels[f.label] : -1;
        if (target < 0) {
            error = m_name + ": unbound label " + std::to_string(f.label);
            return false;
        }
        if (f.absolute) {
            // Labels count words, hence the factor 4: a label at word 6 yields byte offset 24.
            m_words[f.word] = static_cast<uint32_t>(target * 4);
            continue;
        }
        // Offsets are in words, relative to the branch itself. From word 2 to word 7 it is 5; from
        // 7 back to 2 it is -5, stored as 0x7FFFFB. The mask keeps the opcode and bit 23.
        int64_t offset = target - static_cast<int64_t>(f.word);
        m_words[f.word] = (m_words[f.word] & 0xFF800000u) | (static_cast<uint32_t>(offset) & 0x7FFFFFu);
    }
    m_fixups.clear();
    return true;
}

int VMAssembler::LinkInProcess(int localsCount, int argCount, uint32_t flags)
{
    std::string error;
    if (!Finish(error)) return -1;
    // Names are bound in a copy, so m_words keeps its placeholders and the same body can be linked
    // again or have its references written elsewhere.
    std::vector<uint32_t> words = m_words;
    for (const NameRef& r : m_funcRefs) {
        int id = -1;
        Function_Find(r.name.c_str(), &id);
        // The operand is the word after the recorded one. If the lookup leaves id untouched, it
        // becomes 0xFFFFFFFF.
        words[r.word + 1] = static_cast<uint32_t>(id);
    }
    for (const NameRef& r : m_varRefs) {
        int slot = Variable_FindOrAddSlot(r.name.c_str());
        // The reference bits are merged back over the slot: slot 5 with the default bits gives
        // 0xA0000005.
        words[r.word + 1] = r.topBits | (static_cast<uint32_t>(slot) & VMREF_SLOT_MASK);
    }
    for (const NameRef& r : m_strRefs) words[r.word + 1] = static_cast<uint32_t>(VM_AddString(r.name.c_str()));
    return VM_AddProgram(m_name.c_str(), words.data(), static_cast<int>(words.size() * 4), localsCount, argCount, flags);
}
