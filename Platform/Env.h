// Environment variables.
#pragma once

// The value of the environment variable name as a memory-manager block owned by the caller
// (free with MemoryManager_Free), or null when it is unset.
char* Env_Get(const char* name);
