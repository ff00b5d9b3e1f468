// objRespawn: a marker that removes itself five seconds (of steps) after it was made.
#include "game/Support/Ksl.h"

KSL_EVENT(objRespawn, Create, 0) { ksl::SetBuiltin("alarm", ksl::Global("room_speed").Real() * 5, 0); }
KSL_EVENT(objRespawn, Alarm, 0) { ksl::Call("instance_destroy"); }
