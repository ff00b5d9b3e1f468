// Directory paths as script values.
#include "Platform/DirectoryPath.h"

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

#include <cstring>

// Passes a path that already ends in a separator straight on, and otherwise assigns from a
// temporary copy with the backslash added.
void RValue_SetDirectoryPath(RValue* value, const char* path) {
    if (value == nullptr) return;
    if (path == nullptr) path = "";
    const size_t len = std::strlen(path);
    if (len > 0 && (path[len - 1] == '/' || path[len - 1] == '\\')) {
        RValue_AssignString(value, path);
        return;
    }
    // Two extra bytes for the backslash and terminator: "C:\games" has length 8 and takes 10.
    char* withSlash = static_cast<char*>(MM_Alloc(len + 2));
    if (withSlash == nullptr) return;
    std::memcpy(withSlash, path, len);
    withSlash[len] = '\\';
    withSlash[len + 1] = '\0';
    RValue_AssignString(value, withSlash);
    MM_Free(withSlash);
}
