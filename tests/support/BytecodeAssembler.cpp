// Bytecode assembler for tests: VMAssembler bodies written through the data-file writer.
#include "tests/support/BytecodeAssembler.h"

#include <stdexcept>

namespace bytecode {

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

}  // namespace bytecode
