// The plain resizable array of element pointers whose elements are memory-manager blocks (asset
// name tables): no virtual operations and no element-destroy operation; setting the length to 0
// frees the elements that are guarded memory-manager blocks, and nothing else ever frees one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/MemoryManager.h"

template <typename T>
struct cARRAY_MEMORY {
    int32_t length = 0;   // number of slots
    T** items = nullptr;  // the slots (owned storage); null while length is 0

    cARRAY_MEMORY() = default;
    cARRAY_MEMORY(const cARRAY_MEMORY&) = delete;
    cARRAY_MEMORY& operator=(const cARRAY_MEMORY&) = delete;
    ~cARRAY_MEMORY() { SetLength(0); }

    // Resizes to n slots. Length 0 frees every element that is a guarded memory-manager block
    // (a text in the game data, or any other pointer, is only cleared) and then the slots.
    // Otherwise the slots are reallocated: new ones are null, and slots cut off by a shorter
    // length are dropped without freeing their elements.
    void SetLength(int32_t n)
    {
        if (n == 0 && items != nullptr) {
            for (int32_t i = 0; i < length; ++i) {
                if (MemoryManager_IsGuardedBlock(items[i])) MemoryManager_Free(items[i]);
                items[i] = nullptr;
            }
            MemoryManager_Free(items);
            items = nullptr;
            length = 0;
            return;
        }
        if (n == 0) {
            length = 0;
            return;
        }
        const int32_t old = length;
        items = static_cast<T**>(
            MemoryManager_Realloc(items, static_cast<size_t>(n) * sizeof(T*), "Files/Platform/cARRAY_MEMORY", 92));
        for (int32_t i = old; i < n; ++i) items[i] = nullptr;
        length = n;
    }
};
