// What the remote debugger is told about the game and the map from bytecode positions to
// source lines: the debugger's string encoding, the objects section, each code's debug entry
// in the ".zkdebug" companion file, and the source-line lookup that error reports, stepping
// and the debugger share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Files/Object/Object_Class.h"

class DebugBuffer;

// One line-table entry: a byte offset into the bytecode and the code-point position in the
// source text where its statement starts.
struct LineTableEntry {
    uint32_t codeOffset;
    uint32_t sourcePosition;
};

// The debug entry of one code in the companion file:
//   u32 m; m x {u32 code offset, u32 source position} in ascending code offset;
//   u32 offset from the start of the file of the zero-terminated UTF-8 source text (0: none).
struct DebugCodeInfo {
    const uint8_t* lines = nullptr;  // m entries of 8 bytes (unaligned)
    int32_t lineCount = 0;
    const char* source = nullptr;    // inside the companion image; stable for the run
};
// The debug entry of a code index; false when the companion file has none or it is damaged
// (every offset and count is checked against the file).
bool Debug_CodeInfo(int codeIndex, DebugCodeInfo* out);

// The last entry whose code offset is at most offset; false when none.
bool Debug_FindLineEntry(const DebugCodeInfo& info, uint32_t offset, LineTableEntry* out);
// Line of a source position within its "#line" section (-1 when outside the text); the
// section name, when there is one, goes to name.
int32_t Debug_MapSourceLine(const LineTableEntry* entry, const char* source, std::string* name);
// The text of the source line holding the position (at most 255 bytes, whole characters);
// "<unknown source line>" for a null entry.
std::string Debug_GetSourceLine(const LineTableEntry* entry, const char* source);
// Source line of a code index at a byte offset (-1 when unknown); source receives the text
// that identifies the code (null when none).
int32_t Debug_LineOfOffset(int codeIndex, int32_t offset, const char** source, std::string* name);

// Debugger strings: u32 (length + 1), the bytes, a zero; null is "<null>".
void Debug_WriteString(DebugBuffer& b, const char* text);
// The objects section: count, then per object its fields and its events of types 0 to 14.
void Debug_WriteObjects(DebugBuffer& b);
// An object's event keys in the order the objects section lists them (the event map's slots).
std::vector<EventKey> Debug_EventSlotOrder(const std::map<EventKey, CEvent>& events);
// The code address of a code index: the address of its bytecode words, 0 when it has none.
uint64_t Debug_CodeAddress(int codeIndex);

// Error-report hook: " at %s (line %d) - %s\n" for the running bytecode when the companion file
// maps its position; empty otherwise.
std::string Debug_ErrorLineText();
