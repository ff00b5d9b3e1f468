// System libraries opened at their first use rather than linked, so that start-up loads neither
// them nor what they depend on. A loader opens its files and binds its entry points through one
// HostLibrary; the first failure (a missing file or entry point) is kept as the reason, and
// every step after it does nothing, so a loader can bind its whole table and test once.
#pragma once

#include <dlfcn.h>

#include <string>

struct HostLibrary {
    std::string error;  // why loading failed; empty while every step has succeeded

    bool Ok() const { return error.empty(); }

    // Opens a library by its file name ("libcurl.so.4"); nullptr, with the reason kept, when it
    // cannot be (or when an earlier step failed).
    void* Open(const char* file);

    // Binds the entry point `symbol` of `handle` into `slot`; on a miss the reason is
    // "<owner> has no <symbol>".
    template <class F>
    void Bind(void* handle, F& slot, const char* symbol, const char* owner)
    {
        if (!Ok()) return;
        slot = reinterpret_cast<F>(dlsym(handle, symbol));
        if (slot == nullptr) error = std::string(owner) + " has no " + symbol;
    }
};
