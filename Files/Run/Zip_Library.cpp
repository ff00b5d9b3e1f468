// libzip opened on first use.
#include "Files/Run/Zip_Library.h"

#include <atomic>
#include <mutex>

#include "Host/Library/Host_Library.h"
#include "Platform/Console.h"

// Resolves libzip's functions into one shared table on first demand; callers may go through g_Zip
// only after Zip_Load has returned true.
ZipLibrary g_Zip;

namespace {
std::atomic<bool> g_zipLoaded{false};
}  // namespace

bool Zip_Load()
{
    static std::once_flag once;
    std::call_once(once, [] {
        HostLibrary loader;
        void* lib = loader.Open("libzip.so.4");
        ZipLibrary table;
#define ZK_ZIP_BIND(name) loader.Bind(lib, table.name, #name, "libzip");
        ZK_ZIP_ENTRY_POINTS(ZK_ZIP_BIND)
#undef ZK_ZIP_BIND
        if (!loader.Ok()) {
            DebugConsole_Printf("%s\n", loader.error.c_str());
            return;
        }
        // Copied only once the loader reports no failure, so a failed load leaves the g_Zip
        // pointers null.
        g_Zip = table;
        g_zipLoaded.store(true);
    });
    return g_zipLoaded.load();
}
