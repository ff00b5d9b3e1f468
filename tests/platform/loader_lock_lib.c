// A library whose constructor calls back into the program that loads it, while the dynamic
// loader holds its lock: the function at the address in ZK_LOADER_LOCK_HOOK (hexadecimal).
#include <stdint.h>
#include <stdlib.h>

__attribute__((constructor)) static void RunHook(void)
{
    const char* hook = getenv("ZK_LOADER_LOCK_HOOK");
    if (!hook) return;
    void (*run)(void) = (void (*)(void))(uintptr_t)strtoull(hook, NULL, 16);
    if (run) run();
}
