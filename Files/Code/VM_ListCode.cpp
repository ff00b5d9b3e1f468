// Bytecode listing: the text form of the interpreter's instruction set.
#include "Files/Code/VM_ListCode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/Console.h"

// Turns bytecode words into text, one line per instruction, and hands each line to a console.
// VM_ListCode walks a body by feeding the offset that VM_ListInstruction returns back into it, so
// the operand length worked out there also decides which word is read as the next instruction. A
// line grows in a local TextBuffer through TextBuffer_Printf and is freed after output. The size,
// suffix and name functions are plain lookups on fields of the word and keep no state.
const char* const* g_DebugStringTable = nullptr;
int32_t g_DebugStringCount = 0;

namespace {

// A count of zero or less adds nothing, so a column that is already too wide just pushes the rest
// of the line to the right.
void Pad(TextBuffer* line, int32_t count)
{
    for (; count > 0; --count) TextBuffer_Printf(line, " ");
}

// Copies the operand out with memcpy because it starts 4 bytes after the word, where an 8-byte
// value may not be aligned for a direct read.
template <typename T>
T Operand(const uint32_t* words, int32_t offset)
{
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(words) + offset + 4, sizeof v);
    return v;
}

}  // namespace

void TextBuffer_Printf(TextBuffer* buffer, const char* format, ...)
{
    char scratch[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(scratch, sizeof scratch, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length of the uncut text: a result of 5000 becomes 4095, the
    // characters scratch really holds. Without this the copy below would read past scratch.
    if (n >= static_cast<int>(sizeof scratch)) n = sizeof scratch - 1;
    // The extra byte is for the terminating zero, which m_length does not count, so the next call
    // writes over it.
    TextBuffer_Reserve(buffer, n + 1);
    std::memcpy(buffer->m_text + buffer->m_length, scratch, static_cast<size_t>(n));
    buffer->m_text[buffer->m_length + n] = 0;
    buffer->m_length += n;
}

int VM_TypeSize(uint32_t type)
{
    switch (type & 15) {
    case 0: case 3: return 8;
    case 1: case 2: case 4: case 5: case 6: return 4;
    default: return 0;
    }
}

const char* VM_TypeSuffix(uint32_t type)
{
    static const char* const kSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                             ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return kSuffix[type & 15];
}

const char* VM_OpcodeName(uint32_t opcode, uint32_t word)
{
    switch (opcode & 0xFF) {
    case 0x05: return "popv";
    case 0x07: return "conv";
    case 0x08: return "mul";
    case 0x09: return "div";
    case 0x0A: return "rem";
    case 0x0B: return "mod";
    case 0x0C: return "add";
    case 0x0D: return "sub";
    case 0x0E: return "and";
    case 0x0F: return "or";
    case 0x10: return "xor";
    case 0x11: return "neg";
    case 0x12: return "not";
    case 0x13: return "shl";
    case 0x14: return "shr";
    case 0x15: return "set";
    case 0x45: return "pop";
    case 0x80: return "pushv";
    case 0x84: return "push.i";
    case 0x86: return "dup";
    case 0x99: return "call";
    case 0x9C: return "ret";
    case 0x9D: return "exit";
    case 0x9E: return "popz";
    case 0xB6: return "b";
    case 0xB7: return "bt";
    case 0xB8: return "bf";
    case 0xBA: return "pushenv";
    case 0xBB: return "popenv";
    case 0xC0: return "push";
    case 0xC1: return "push.l";
    case 0xC2: return "push.g";
    case 0xC3: return "push.b";
    case 0xD9: return "call";
    case 0xFF:
        // The low 16 bits are the operation as a negative number, from 0xFFFF (-1) down to 0xFFF7
        // (-9).
        switch (word & 0xFFFF) {
        case 0xFFF7: return "restorearef";
        case 0xFFF8: return "savearef";
        case 0xFFF9: return "setstatic";
        case 0xFFFA: return "isstaticok";
        case 0xFFFB: return "setowner";
        case 0xFFFC: return "pushac";
        case 0xFFFD: return "popaf";
        case 0xFFFE: return "pushaf";
        case 0xFFFF: return "chkindex";
        default: return "break";
        }
    default: return "unknown";
    }
}

int32_t VM_ListInstruction(const char*, const uint32_t* words, int32_t offset, tagIConsole* console)
{
    const uint32_t w = words[offset / 4];
    // For 0x4555FFF9, p is 0x45 (pop) and both types are 5, so the operand takes 4 bytes and the
    // next instruction starts at offset + 8.
    const uint32_t p = w >> 24;
    const uint32_t t1 = (w >> 16) & 15;
    const uint32_t t2 = (w >> 20) & 15;
    int32_t operandBytes = 0;
    // Bit 0x40 of the opcode byte says that an operand follows. Type 7 is handled here because
    // VM_TypeSize gives 0 for it, and the walk would then take its operand for an instruction.
    if (p & 0x40) operandBytes = t1 == 7 ? 4 : VM_TypeSize(t1);
    const int32_t end = offset + 4 + operandBytes;

    TextBuffer line{};
    TextBuffer_Printf(&line, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(words + offset / 4)),
                      static_cast<uint32_t>(offset));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
    int32_t column = line.m_length;
    for (int32_t k = offset; k < end; ++k) TextBuffer_Printf(&line, "%02x", bytes[k]);
    // The longest instruction, a word with an 8-byte operand, prints 24 digits, so at least one
    // space remains before the name.
    Pad(&line, 25 - (line.m_length - column));

    // Name and suffixes fill 10 characters, each suffix counted as two whatever its length.
    column = line.m_length;
    TextBuffer_Printf(&line, "%s", VM_OpcodeName(p, w));
    int32_t width = line.m_length - column;
    // Bits 0x80 and 0x20 choose the suffixes: push (0xC0) shows one type, pop (0x45) two, and a
    // branch such as 0xB6 none.
    if ((p & 0xA0) == 0x80) {
        TextBuffer_Printf(&line, "%s", VM_TypeSuffix(t1));
        width += 2;
    } else if ((p & 0xA0) == 0) {
        TextBuffer_Printf(&line, "%s%s", VM_TypeSuffix(t1), VM_TypeSuffix(t2));
        width += 4;
    }
    Pad(&line, 10 - width);

    // This opcode lacks bit 0x40, as its value sits signed in the low half of the word, so the
    // operand branch below would not print it.
    if (p == 0x84) {
        TextBuffer_Printf(&line, "%d", static_cast<int>(static_cast<int16_t>(w & 0xFFFF)));
    } else if (p & 0x40) {
        switch (t1) {
        case 0: TextBuffer_Printf(&line, "%f", Operand<double>(words, offset)); break;
        case 1: TextBuffer_Printf(&line, "%f", static_cast<double>(Operand<float>(words, offset))); break;
        case 2: {
            const int32_t v = Operand<int32_t>(words, offset);
            const char* name = nullptr;
            // Only ids below 100000 name built-in functions; a script id, or an id that yields no
            // name, is printed as a number.
            if (p == 0xD9 && v >= 0 && v < 100000) Function_GetEntry(v, &name, nullptr, nullptr);
            if (name) TextBuffer_Printf(&line, "%s", name);
            else TextBuffer_Printf(&line, "%d", v);
            break;
        }
        case 3: TextBuffer_Printf(&line, "%lld", static_cast<long long>(Operand<int64_t>(words, offset))); break;
        case 4: TextBuffer_Printf(&line, "%s", Operand<int32_t>(words, offset) == 1 ? "true" : "false"); break;
        case 5: {
            const uint32_t v = Operand<uint32_t>(words, offset);
            if (v & 0x20000000u) {
                const char* name = Variable_SlotName(static_cast<int>(v & 0x07FFFFFFu));
                TextBuffer_Printf(&line, "$%s$", name ? name : "<unknown variable>");
            } else {
                TextBuffer_Printf(&line, "$unknown$");
            }
            break;
        }
        case 6: {
            const char* text = VM_String(Operand<int32_t>(words, offset));
            TextBuffer_Printf(&line, "\"%s\"", text ? text : "<null>");
            break;
        }
        case 7: {
            const int32_t v = Operand<int32_t>(words, offset);
            // An index outside the evaluation's table, or no table, would be read out of bounds.
            const char* text = g_DebugStringTable && v >= 0 && v < g_DebugStringCount ? g_DebugStringTable[v] : nullptr;
            TextBuffer_Printf(&line, "\"%s\"", text ? text : "<null>");
            break;
        }
        case 15: TextBuffer_Printf(&line, "%d", static_cast<int>(static_cast<int16_t>(w & 0xFFFF))); break;
        default: break;
        }
    } else if (p & 0x20) {
        // Sign-extends the low 23 bits, a distance in words from the branch itself: 0x7FFFFF gives
        // -1, so a branch at offset 12 shows 0x00000008.
        int32_t distance = static_cast<int32_t>(w << 9) >> 9;
        TextBuffer_Printf(&line, "0x%08x", static_cast<uint32_t>(offset + 4 * distance));
    }
    TextBuffer_Printf(&line, "\n");
    // The text goes in as an argument, not as the format, since listed strings may contain percent
    // signs. Without a console the offset is still returned.
    if (console) console->Output("%s", line.m_text);
    TextBuffer_Free(&line);
    return end;
}

void VM_ListCode(const char* name, const uint32_t* words, int32_t sizeBytes, tagIConsole* console)
{
    if (!words) return;
    // Each step advances by at least 4 bytes, so the loop ends; the last offset may lie past
    // sizeBytes when an operand runs on.
    for (int32_t offset = 0; offset < sizeBytes;) offset = VM_ListInstruction(name, words, offset, console);
}
