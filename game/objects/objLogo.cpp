// objLogo: draws the game's logo sprite.
#include "game/Support/Ksl.h"

KSL_EVENT(objLogo, Create, 0) {}

KSL_EVENT(objLogo, Draw, 0) { ksl::Call("draw_self"); }
