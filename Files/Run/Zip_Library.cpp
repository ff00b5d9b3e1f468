// libzip opened on first use.
#include "Files/Run/Zip_Library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "Platform/Console.h"

ZipLibrary g_Zip;

namespace {
std::atomic<bool> g_zipLoaded{false};
}  // namespace

bool Zip_Load()
{
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            DebugConsole_Printf("%s\n", why != nullptr ? why : "libzip.so.4 could not be loaded");
            return;
        }
        ZipLibrary table;
#define ZK_ZIP_BIND(name)                                                        \
        table.name = reinterpret_cast<decltype(table.name)>(dlsym(lib, #name));  \
        if (table.name == nullptr) {                                             \
            DebugConsole_Printf("libzip has no %s\n", #name);                    \
            return;                                                              \
        }
        ZK_ZIP_ENTRY_POINTS(ZK_ZIP_BIND)
#undef ZK_ZIP_BIND
        g_Zip = table;
        g_zipLoaded.store(true);
    });
    return g_zipLoaded.load();
}
