// Bytecode listing: one text line per instruction (address, offset, bytes, name with type
// suffixes, operand), and the operand size of each data type that the loader steps by.
#pragma once

#include <cstdint>

class tagIConsole;
struct TextBuffer;

// Appends printf-formatted text (at most 4095 characters a call, longer results cut there) to a
// growable text buffer, keeping it zero-terminated.
void TextBuffer_Printf(TextBuffer* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Operand bytes of a data type (low 4 bits of the argument): 8 for types 0 and 3, 4 for 1, 2,
// 4, 5 and 6, 0 for the rest.
int VM_TypeSize(uint32_t type);
// Listing suffix of a data type (".d", ".f", ... ".e"; empty for 10 to 14).
const char* VM_TypeSuffix(uint32_t type);
// Name of an opcode byte; opcode 255 is named by the low 16 bits of the word.
const char* VM_OpcodeName(uint32_t opcode, uint32_t word);
// Writes the line of the instruction at byte offset and returns the offset of the next one.
// Its operand is read from the bytes after the word, also past the body's end: a loaded body's
// last operand may lie in the data file bytes that follow it, where the interpreter reads it too.
int32_t VM_ListInstruction(const char* name, const uint32_t* words, int32_t offset, tagIConsole* console);
// Lists every instruction of a body from offset 0 while the offset is below sizeBytes.
void VM_ListCode(const char* name, const uint32_t* words, int32_t sizeBytes, tagIConsole* console);

// The interpreter lists each code with VM_ListCode just before running it while this is set.
extern bool g_VMListCode;
// Strings of the debugger's evaluation (type 7 operands); null outside an evaluation.
extern const char* const* g_DebugStringTable;
extern int32_t g_DebugStringCount;
