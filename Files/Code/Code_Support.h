// Small support services shared across subsystems: CSV files into data-structure grids,
// the directory part of a path, the next power of two, the top-most message box, the
// release-mode switch of the checked built-ins and narrowing of 16-bit text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fields of a CSV text: one row per non-empty line, and the grid width (1 + the
// commas outside quotes of the first line).
struct CSVTable {
    std::vector<std::vector<std::string>> rows;  // fields of each non-empty line
    int columns = 0;                             // grid width
};

// Splits a CSV text into lines (CR, LF or CR LF; empty lines skipped) and fields
// (quoted fields keep commas; "" inside a field is one quote; a lone quote elsewhere is
// dropped). False when the text has no non-empty line.
bool CSV_Parse(const char* text, size_t n, CSVTable* out);

// Reads the text into a new grid of columns x lines with every field a string cell
// (fields beyond the width are dropped); the grid's index, or -1.
int CSV_TextToGrid(const char* text, size_t n);

// Reads the named file (save area first, then the game's bundle) into a new grid; the
// grid's index, or -1 when the file is missing, empty or has no non-empty line.
int CSV_LoadToGrid(const char* fileName);

// New text (memory manager): the part of the path before its last "\" or "/", with the
// separator when keepSeparator is set; a new empty text when there is none.
char* Path_GetDirectory(const char* path, bool keepSeparator);

// Smallest power of two >= v; a power of two gives itself, 0 gives 0.
uint32_t NextPowerOfTwo(uint32_t v);

// Shows a top-most message box with the stored window caption; returns the button pressed.
int Common_ShowMessage(const char* text);
// The caption used by Common_ShowMessage ("Made with Kestrune" until a caption is set).
const char* Common_GetMessageCaption();
void Common_SetMessageCaption(const char* caption);

// Records the release-mode flag and asks the checked built-ins to register their checked
// or unchecked forms: the data-structure grid accessors directly, other families (vertex
// buffers) through the listeners below.
void Builtins_SetChecked(bool flag);
// The stored release-mode flag (false until set).
bool Builtins_GetReleaseMode();
// A family of checked built-ins (vertex buffers) registers the routine that
// re-registers its forms for a release-mode flag; at most 8 listeners.
typedef void (*Builtins_CheckedListener)(bool releaseMode);
void Builtins_AddCheckedListener(Builtins_CheckedListener listener);

// New 8-bit text (memory manager): each 16-bit unit narrowed to its low byte.
char* String_WideToNarrow(const char16_t* text);
