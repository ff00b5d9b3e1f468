// The path table: every path of the game under its asset index, with its name. Indices handed
// out stay valid for the whole run; a deleted index stays empty unless Path_Assign fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CPath;

CPath* Path_Get(int32_t index);
bool Path_Exists(int32_t index);
// The stored name; "<undefined>" for an empty slot or an index out of range, null for a path
// re-created by Path_Assign.
const char* Path_GetName(int32_t index);
int32_t Path_FindByName(const char* name);
// A new empty path named "__newpath<index>"; returns its index.
int32_t Path_Add();
// A new path holding a copy of path index; -1 when index holds no path.
int32_t Path_Duplicate(int32_t index);
// Path target becomes a copy of path source (a runtime error when both are the same path).
bool Path_Assign(int32_t target, int32_t source);
bool Path_Delete(int32_t index);
void Path_FreeAll();
// Number of slots (empty ones included).
int32_t Path_Count();
// Reads the PATH chunk body (offsets count from fileStart). Every record and its points must lie
// inside the chunk and every name inside the file; otherwise false, with the table left empty
// and the damage described in error.
bool Path_LoadChunk(const uint8_t* body, uint32_t bodySize, const uint8_t* fileStart, size_t fileSize,
                    std::string* error = nullptr);
