// objCamera: sizes view 0 and the GUI layer of every room (rooms 1, 3 and 4 are shown whole,
// every other room through a 400 x 252 view), fits the view to the display once at creation for
// the HUD (__cam_w, __cam_h), and keeps the world view on the local player's drawn position.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/WorldView.h"

using ksl::Value;

KSL_EVENT(objCamera, Create, 0)
{
    ksl::Set(self, "view_surf", -1);
    ksl::Set(self, "size_width", game::kViewWidth);
    ksl::Set(self, "size_height", game::kViewHeight);
    Value rooms = ksl::Call("ds_map_create");
    for (int room : {game::rm::rmLogin, game::rm::rmRecover, game::rm::rmRegister})
        ksl::Call("ds_map_add", rooms, ksl::Call("string", room), 0);
    ksl::Set(self, "fullscreenRooms", rooms);
    Value disW = ksl::Call("display_get_width");
    Value disH = ksl::Call("display_get_height");
    ksl::Set(self, "dis_w", disW);
    ksl::Set(self, "dis_h", disH);
    ksl::Set(self, "asp_r", 1);
    const double asp = 1;
    // A display size that is not a number (no display query) fits like a display too small.
    const game::ViewFit fit = game::FitViewToDisplay(disW.IsNumber() ? disW.Real() : 0, disH.IsNumber() ? disH.Real() : 0,
                                                     game::kViewWidth * asp, game::kViewHeight);
    ksl::SetGlobal("__cam_w", fit.width);
    ksl::SetGlobal("__cam_h", fit.height);
}

KSL_EVENT(objCamera, Other, 4)
{
    ksl::SetBuiltin("view_enabled", true);
    ksl::SetBuiltin("view_visible", true, 0);
    Value cam = ksl::Builtin("view_camera", 0);
    const Value room = ksl::Builtin("room");
    Value width, height;
    if (ksl::Call("ds_map_exists", ksl::Get(self, "fullscreenRooms"), ksl::Call("string", room)).Bool()) {
        ksl::Debug("Is the fullscreen room");
        width = ksl::Builtin("room_width");
        height = ksl::Builtin("room_height");
    } else {
        width = ksl::Get(self, "size_width");
        height = ksl::Get(self, "size_height");
    }
    ksl::Call("camera_set_view_size", cam, width, height);
    ksl::Call("display_set_gui_size", width, height);
}

// End step: the player's drawn point at the view's horizontal centre, 20 pixels above its
// vertical centre. Without a local player the view keeps its position.
KSL_EVENT(objCamera, Step, 2)
{
    Value player = ksl::Global("playerIns");
    if (player.IsUndefined() || !ksl::Call("instance_exists", player).Bool()) return;
    const double x = player.Get("draw_x").Real() - ksl::Get(self, "size_width").Real() / 2;
    const double y = player.Get("draw_y").Real() - ksl::Get(self, "size_height").Real() / 2;
    ksl::Set(self, "x", x);
    ksl::Set(self, "y", y);
    ksl::Call("camera_set_view_pos", ksl::Builtin("view_camera", 0), x, y + 20);
}

KSL_EVENT(objCamera, CleanUp, 0)
{
    Value surface = ksl::Get(self, "view_surf");
    if (ksl::Call("surface_exists", surface).Bool()) {
        ksl::Call("surface_free", surface);
        ksl::Set(self, "view_surf", -1);
    }
    ksl::Call("ds_map_destroy", ksl::Get(self, "fullscreenRooms"));
}

// The GUI-begin draw reads the view's size and does nothing with it.
KSL_EVENT(objCamera, Draw, 74)
{
    Value cam = ksl::Builtin("view_camera", 0);
    ksl::Call("camera_get_view_width", cam);
    ksl::Call("camera_get_view_height", cam);
}

// User event 0 is empty.
KSL_EVENT(objCamera, Other, 10) {}
