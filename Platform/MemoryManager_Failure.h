// The memory manager's failure report for requests that do not pass through its allocation
// calls (the stack of a thread that cannot be started).
#pragma once

#include <cstddef>

// Reports a request of size bytes that could not be met exactly as a failed allocation is
// reported: the memory totals to the error console and "Memory allocation failed: ..." to the
// out-of-memory handler, which may raise.
void MemoryManager_ReportFailure(size_t size);
