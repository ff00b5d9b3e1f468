/*
 * Resolves a library's symbols at load and turns a failure into the error text that stops later
 * steps.
 */
#include "Host/Library/Host_Library.h"

void* HostLibrary::Open(const char* file)
{
    if (!Ok()) return nullptr;
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : std::string(file) + " could not be loaded";
    }
    return handle;
}
