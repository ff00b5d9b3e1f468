// objNotificationWindow: a notice text centred in the GUI layer; whoever makes it sets `txt`.
#include "game/Support/Ksl.h"
#include "game/scripts/Scribble.h"

KSL_EVENT(objNotificationWindow, Create, 0)
{
    ksl::Set(self, "txt", "");
    ksl::Set(self, "draw_x", 200);
    ksl::Set(self, "draw_y", 126);
}

KSL_EVENT(objNotificationWindow, Draw, 64)
{
    game::DrawText(ksl::Get(self, "txt"), ksl::Get(self, "draw_x").Real(), ksl::Get(self, "draw_y").Real(), 0.5, 1, 1);
}
