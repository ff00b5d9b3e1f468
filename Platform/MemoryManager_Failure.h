// The memory manager's failure report for requests that do not pass through its allocation
// calls (the stack of a thread that cannot be started).
#pragma once

#include <cstddef>
#include <cstdint>

// Reports a request of size bytes that could not be met exactly as a failed allocation is
// reported: the memory totals to the error console and "Memory allocation failed: ..." to the
// out-of-memory handler, which may raise.
void MemoryManager_ReportFailure(size_t size);

// The bytes the system can still give (available memory plus free swap), or -1 when unknown. A
// larger request is granted by overcommit and then ends the program when it is touched.
int64_t MemoryManager_AvailableBytes();

// Whether the system can still give a block of bytes: false only when the figure above is known
// and smaller. A larger request would be granted by overcommit and end the program when touched,
// so every place that sizes a block from outside input asks this first and refuses in its own way.
bool MemoryManager_CanGive(uint64_t bytes);

// The same for count items of each bytes: false also when the product has no size_t form. Blocks
// of a megabyte or less are always given without a look-up.
bool MemoryManager_CanGive(uint64_t count, uint64_t each);
