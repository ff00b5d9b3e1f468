// Bytecode assembler for tests: writes bodies built with VMAssembler into the CODE chunk of a
// data file, with their function, variable and string references as reference chains, so
// that tests read as assembly rather than bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/VM_Assembler.h"
#include "tests/support/DataFileWriter.h"

namespace bytecode {

// Finishes the body and adds it as a CODE entry (names become FUNC/VARI references, strings
// STRG indices). Returns the code index; throws std::runtime_error on an unbound label.
int AddCode(datafile::DataFileWriter& writer, VMAssembler& code, uint16_t locals = 0, uint16_t args = 0);

// The same body as a CodeSpec (for tests that damage it before adding).
datafile::CodeSpec ToCodeSpec(datafile::DataFileWriter& writer, VMAssembler& code, uint16_t locals = 0,
                              uint16_t args = 0);

// Rewrites a finished body's opcodes to the numbering of files before format version 15 (the
// loader upgrades them back). Slots 1-4 have no old form; bodies for old files avoid them.
void Downgrade(std::vector<uint32_t>& words);

}  // namespace bytecode
