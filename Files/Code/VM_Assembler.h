// Bytecode assembler: builds the code words of one body instruction by instruction, with
// labels for branches and with-blocks, and keeps the references to functions, variables and
// strings by name so that they can be bound in process or written as reference chains into
// a data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/VM.h"

class VMAssembler {
public:
    struct NameRef {
        uint32_t word;      // index of the instruction word whose operand (the next word) is bound
        std::string name;
        uint32_t topBits;   // variables: bits 27-31 of the operand kept over the slot id
    };

    explicit VMAssembler(std::string name = "code") : m_name(std::move(name)) {}

    // Labels: a new label, and binding it to the next instruction.
    int Label();
    VMAssembler& Bind(int label);

    // Constants.
    VMAssembler& PushD(double v);
    VMAssembler& PushF(float v);
    VMAssembler& PushI(int32_t v);             // push.i32 with an operand
    VMAssembler& PushShort(int16_t v);         // push.i: the 16-bit field
    VMAssembler& PushE(int16_t v);             // push.e: the 16-bit field as an int32 entry
    VMAssembler& PushL(int64_t v);
    VMAssembler& PushB(bool v);
    VMAssembler& PushS(const std::string& text);
    // Variables: instance code in the word unless refBits says otherwise (VMREF_* bits).
    VMAssembler& PushV(int instanceCode, const std::string& name, uint32_t refBits = VMREF_NO_INDEX | VMREF_CODE_IN_WORD);
    // push.v of argument position (instance code -13; no name to bind).
    VMAssembler& PushArg(int position);
    VMAssembler& PushLocal(const std::string& name);   // push.l
    VMAssembler& PushGlobal(const std::string& name);  // push.g
    VMAssembler& PushBuiltin(int index);               // push.b
    // pop.v.T (reference parts on top, then the value) or, with valueOnTop, pop.i.T.
    VMAssembler& Pop(int instanceCode, const std::string& name, uint32_t valueType = VMT_VAR,
                     uint32_t refBits = VMREF_NO_INDEX | VMREF_CODE_IN_WORD, bool valueOnTop = false);
    VMAssembler& Popz(uint32_t type = VMT_VAR);
    VMAssembler& Dup(uint32_t type, int extra = 0);
    VMAssembler& DupSwap(uint32_t type, int size, int distance);

    // Operators: t1 the top operand's type, t2 the second's; mode in bits 8-11.
    VMAssembler& Op(uint8_t opcode, uint32_t t1, uint32_t t2, int mode = 0);
    VMAssembler& Unary(uint8_t opcode, uint32_t type, int mode = 0);
    VMAssembler& Conv(uint32_t from, uint32_t to, int mode = 0);
    VMAssembler& Set(int kind, uint32_t t1, uint32_t t2);

    // Control.
    VMAssembler& B(int label);
    VMAssembler& Bt(int label);
    VMAssembler& Bf(int label);
    VMAssembler& Call(const std::string& function, int argc);  // call.i by name (bound later)
    VMAssembler& CallId(int32_t id, int argc);                 // call.i with a known id
    VMAssembler& CallV(int argc);
    VMAssembler& Ret(uint32_t type = VMT_VAR);
    VMAssembler& Exit();
    VMAssembler& PushEnv(int popenvLabel, bool structForm = false);
    VMAssembler& PopEnv(int bodyLabel);
    VMAssembler& PopEnvExit();
    VMAssembler& Break(int16_t sub);
    VMAssembler& Raw(uint32_t word);
    // push.i32 of a label's byte offset (catch and finally offsets of "@@try_hook@@").
    VMAssembler& PushOffset(int label);

    // Resolves the labels; false with the reason when one is unbound.
    bool Finish(std::string& error);
    // Binds names in process (functions by Function_Find, variables by Variable_FindOrAddSlot,
    // strings through VM_AddString) and adds the body as a program; returns its code index or -1.
    int LinkInProcess(int localsCount = 0, int argCount = 0, uint32_t flags = 0);

    const std::string& Name() const { return m_name; }
    const std::vector<uint32_t>& Words() const { return m_words; }
    std::vector<uint32_t>& MutableWords() { return m_words; }
    const std::vector<NameRef>& FunctionRefs() const { return m_funcRefs; }
    const std::vector<NameRef>& VariableRefs() const { return m_varRefs; }
    const std::vector<NameRef>& StringRefs() const { return m_strRefs; }
    // Byte offset of the next instruction.
    uint32_t Here() const { return static_cast<uint32_t>(m_words.size() * 4); }

private:
    struct Fixup {
        uint32_t word;  // instruction index
        int label;
        bool absolute;  // the operand word takes the label's byte offset
    };
    VMAssembler& Emit(uint32_t word) { m_words.push_back(word); return *this; }
    VMAssembler& Branch(uint8_t opcode, int label, uint32_t extra = 0);

    std::string m_name;
    std::vector<uint32_t> m_words;
    std::vector<int64_t> m_labels;  // word index, -1 unbound
    std::vector<Fixup> m_fixups;
    std::vector<NameRef> m_funcRefs, m_varRefs, m_strRefs;
};
