// objOtherPlayer: every player other than the local one. It keeps objPlayer's state and drawing
// but none of the local player's own work: its step only walks the path the server fills, and its
// alarm 0 (the local player's ban notice) does nothing.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"

KSL_EVENT(objOtherPlayer, Alarm, 0) {}

KSL_EVENT(objOtherPlayer, Step, 0)
{
    // The entity base's step, not objPlayer's (which would steer it by the local input).
    ksl::Call("event_perform_object", game::obj::objEntity, 3, 0);
    ksl::Set(self, "depth", -ksl::Get(self, "y").Real() - ksl::Get(self, "x").Real());
}
