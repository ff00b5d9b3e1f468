// The text algorithms behind the string built-ins, on plain zero-terminated UTF-8 texts.
// Positions and counts are 1-based code points stepped by the lead-byte rule; every routine
// stops at the terminator and never reads outside its texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Steps from the start of s over p - 1 characters (p below 1 counts as 1). ended is set when
// the terminator was met before all steps were taken; the result is where the stepping stopped.
const char* StringCore_StepTo(const char* s, int p, bool* ended);

std::string StringCore_CharAt(const char* s, int p);
int64_t StringCore_OrdAt(const char* s, int p);
int StringCore_ByteAt(const char* s, int p);
// False (and out unchanged) when p - 1 lies outside the text's bytes.
bool StringCore_SetByteAt(const char* s, int p, int value, std::string* out);
int StringCore_Pos(const char* sub, const char* s);
int StringCore_PosExt(const char* sub, const char* s, int start);
int StringCore_LastPos(const char* sub, const char* s);
int StringCore_LastPosExt(const char* sub, const char* s, int start);
std::string StringCore_Copy(const char* s, int p, int n);
std::string StringCore_Delete(const char* s, int p, int n);
std::string StringCore_Insert(const char* sub, const char* s, int p);
int StringCore_Count(const char* sub, const char* s);
std::string StringCore_Replace(const char* s, const char* sub, const char* rep, bool all);
// The byte offsets in s where StringCore_Replace replaces sub (character starts, no overlaps).
std::vector<size_t> StringCore_ReplaceOffsets(const char* s, size_t len, const char* sub, size_t subLen, bool all);
bool StringCore_StartsWith(const char* s, const char* prefix);
bool StringCore_EndsWith(const char* s, const char* suffix);
std::string StringCore_Repeat(const char* s, int n);

// Template formatting: each "{n}" naming an existing argument is replaced by its text.
std::string StringCore_FormatArgs(const char* templ, const std::vector<std::string>& args);
// printf fixed notation of width total + decimals (+1 with decimals), precision decimals,
// made in a 256-byte buffer: the first 255 characters of the text.
std::string StringCore_FormatNumber(double x, int total, int decimals);
std::string StringCore_HashToNewline(const char* s);

// Splitting: the pieces in order. delimiters are tried in order at each character start.
std::vector<std::string> StringCore_Split(const char* s, const std::vector<std::string>& delimiters,
                                          bool removeEmpty, double maxSplits);
// Trimming of white space: byte offset of the first kept byte / byte length that remains.
size_t StringCore_TrimStartWhite(const char* s);
size_t StringCore_TrimEndWhite(const char* s, size_t from);
// Trimming of listed strings: start offset / remaining end length (strings tried in order).
size_t StringCore_TrimStartList(const char* s, size_t len, const std::vector<std::string>& list);
size_t StringCore_TrimEndList(const char* s, size_t start, size_t len, const std::vector<std::string>& list);
// Case change by the user's default locale's mapping (code points up to U+FFFF).
std::string StringCore_Lower(const char* s);
std::string StringCore_Upper(const char* s);
// Characters whose first byte is an ASCII digit (mask 1), letter (mask 2) or either (3).
std::string StringCore_Filter(const char* s, int mask);
