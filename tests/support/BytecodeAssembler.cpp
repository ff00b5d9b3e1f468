// Bytecode assembler for tests: VMAssembler bodies written through the data-file writer.
#include "tests/support/BytecodeAssembler.h"

#include <stdexcept>

namespace bytecode {

// Turns a body built with VMAssembler into a CodeSpec, adds it to the writer, or renumbers its
// opcodes in place. ToCodeSpec finishes the assembler before it reads any words or references, and
// a failure there becomes an exception carrying the error text. String operands are replaced at
// once by the writer's indices, so the spec belongs to that same writer. Function and variable
// names stay symbolic until the writer builds its chains.
datafile::CodeSpec ToCodeSpec(datafile::DataFileWriter& writer, VMAssembler& code, uint16_t locals, uint16_t args)
{
    std::string error;
    if (!code.Finish(error)) throw std::runtime_error(error);
    datafile::CodeSpec spec;
    spec.name = code.Name();
    spec.words = code.Words();
    spec.locals = locals;
    spec.args = args;
    for (const auto& r : code.FunctionRefs()) spec.funcRefs.push_back({r.word, r.name});
    for (const auto& r : code.VariableRefs()) spec.varRefs.push_back({r.word, r.name, r.topBits});
    for (const auto& r : code.StringRefs()) spec.words[r.word + 1] = static_cast<uint32_t>(writer.String(r.name));
    return spec;
}

int AddCode(datafile::DataFileWriter& writer, VMAssembler& code, uint16_t locals, uint16_t args)
{
    return writer.AddCode(ToCodeSpec(writer, code, locals, args));
}

void Downgrade(std::vector<uint32_t>& words)
{
    for (size_t pos = 0; pos < words.size();) {
        const uint32_t w = words[pos];
        const uint32_t slot = (w >> 24) & 0x1F;
        uint32_t old;
        if (slot == 0 || slot == 31) old = slot;
        else if (slot >= 5 && slot <= 20) old = slot - 4;
        else if (slot == 21) old = 16 + ((w >> 8) & 0xFF);
        else if (slot >= 22 && slot <= 29) old = slot + 1;
        else if (slot == 30) old = 31;  // popz: below 0xFF000000 the old slot 31 is popz, not a break
        else old = slot;
        // The length is taken from the word before it is renumbered, and the step then skips the
        // operand words, which hold data rather than opcodes.
        const uint32_t len = VM_InstrLength(w) / 4;
        words[pos] = (w & ~(0x1Fu << 24)) | (old << 24);
        pos += len;
    }
}

}  // namespace bytecode
