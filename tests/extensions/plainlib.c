/* A native extension library whose initialise entry point is exported only under its plain C
 * name, which is not one of the entry point's names: preparation must leave it uncalled. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int g_inits;

EXPORT void ZKExtensionInitialise(void* const* table, uint64_t size)
{
    (void)table;
    (void)size;
    ++g_inits;
}

EXPORT double plainlib_init_count(void) { return g_inits; }
