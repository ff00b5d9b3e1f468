// The open-file layer: a file is read whole when it is opened, worked on in memory, and saved
// whole through the save-area writing rule when a file opened for writing is closed. No system
// file stays open between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One open file, owned by whoever opened it.
struct LoadSaveFile {
    std::string buffer;     // the file's bytes; its length is the file length (a zero byte follows)
    int64_t position = 0;   // file position (may lie past the end after a seek)
    int32_t isText = 0;     // 1 when the open mode held "t"
    char* name = nullptr;   // owned name the file is saved under (files opened for writing)
    int32_t writeBack = 0;  // 1: saved to name on close
};

// Opens by mode letters found anywhere in the mode text: "r"/"a" load the file (program folder
// first, then save area); "w"/"a"/"+" make the file save on close ("w" starts empty, "a" at the
// end); "t" skips a leading UTF-8 byte-order mark. Null when only reading applied and no file
// was found.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode);
// A read-only file over a copy of the given bytes (nothing is saved).
LoadSaveFile* LoadSave_fopenMemory(const char* data, size_t length);
// Saves when the file was opened for writing, then frees it. False when the save failed.
bool LoadSave_fclose(LoadSaveFile* file);
// Reads up to size × count bytes from the position (clamped to the end); advances; returns the
// bytes read.
size_t LoadSave_fread(void* destination, size_t size, size_t count, LoadSaveFile* file);
// Writes size × count bytes at the position (a gap after the end is filled with zero bytes);
// advances; returns the bytes written.
size_t LoadSave_fwrite(const void* source, size_t size, size_t count, LoadSaveFile* file);
// Origin 0 start, 1 relative, 2 end; the new position (never below 0); another origin leaves
// the position as it is.
int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int origin);
int64_t LoadSave_ftell(const LoadSaveFile* file);
int64_t LoadSave_fsize(const LoadSaveFile* file);
// The byte at the position, advancing by one; at or past the end it advances and returns 0xFF.
int LoadSave_fgetc(LoadSaveFile* file);
// Writes text with every line feed not preceded by a carriage return written as CR LF; returns
// the bytes written.
size_t LoadSave_fputs(LoadSaveFile* file, const char* text);
// Skips white space and reads a decimal number (strtod rules); 0 when none is there.
double LoadSave_fscanReal(LoadSaveFile* file);
// position >= size.
bool LoadSave_feof(const LoadSaveFile* file);
// At the end, or at a carriage return or line feed.
bool LoadSave_feoln(const LoadSaveFile* file);
