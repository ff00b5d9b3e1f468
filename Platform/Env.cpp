// Environment variables.
#include "Platform/Env.h"

#include "Platform/MemoryManager.h"

#include <cstdlib>

// Duplicates the getenv result, whose storage belongs to the C library; an empty name gives null.
char* Env_Get(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    const char* value = std::getenv(name);
    if (value == nullptr) return nullptr;
    return MemoryManager_StrDup(value);
}
