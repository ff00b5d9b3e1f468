/* Preloaded into the runner by the gamepad tests: SDL's joystick and game-controller layer
 * refuses to start, as on a system without one, while every other SDL subsystem starts as usual. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>

__attribute__((visibility("default"))) int SDL_InitSubSystem(Uint32 flags)
{
    static int (*real)(Uint32) = NULL;
    if (flags & (SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER)) return SDL_SetError("no game controllers here");
    if (!real) real = (int (*)(Uint32))dlsym(RTLD_NEXT, "SDL_InitSubSystem");
    return real ? real(flags) : -1;
}
