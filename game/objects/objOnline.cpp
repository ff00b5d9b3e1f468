// objOnline: the server status panel of the log-in screens. In the log-in room it asks the web
// service for its status once a minute (GET /online); the connection object writes the player
// count and the service's version into it from the answer. It shows "Offline" until its own
// request succeeds, then the count, or a notice when the version it holds is not the client's.
#include "game/GameAssets.h"
#include "game/Support/GameConfig.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"
#include "game/scripts/Protocol.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

namespace {

constexpr int kPanelSprite = 1002;
constexpr int kNewVersionSprite = 758;

}  // namespace

KSL_EVENT(objOnline, Create, 0)
{
    ksl::Set(self, "onlines", 0);
    ksl::Set(self, "actualVersion", game::kClientVersion);
    ksl::Set(self, "newVersion", "");
    ksl::Set(self, "noConnection", true);
    ksl::Set(self, "http", -1);
}

KSL_EVENT(objOnline, Step, 0)
{
    const Value room = ksl::Builtin("room");
    if (room == Value(game::rm::rmLogin) && ksl::Builtin("alarm", 0) == Value(-1)) {
        Value headers = ksl::Call("ds_map_create");
        ksl::Call("ds_map_set", headers, "Host", game::ConfigText("webHost"));
        ksl::Call("ds_map_set", headers, "Content-Type", "application/json");
        const std::string url = game::WebApiAddress(ksl::Call("os_get_config").Text(), "/online");
        ksl::Set(self, "http", ksl::Call("http_request", url, "GET", headers, ""));
        ksl::Call("ds_map_destroy", headers);
        ksl::SetBuiltin("alarm", Value(ksl::Global("room_speed").Real() * 60), 0);
    }
    if (room != Value(game::rm::rmLogin) && room != Value(game::rm::rmRegister) && room != Value(game::rm::rmRecover))
        ksl::Call("instance_deactivate_object", game::obj::objOnline);
}

// The poll's timer only.
KSL_EVENT(objOnline, Alarm, 0) {}

// Only the events of this panel's own request: "status" 0 is a success, anything else (a
// failure, or the progress of a body still being read) shows "Offline".
KSL_EVENT(objOnline, Other, 62)
{
    const Value event = ksl::Builtin("async_load");
    if (ksl::Call("ds_map_find_value", event, "id") != ksl::Get(self, "http")) return;
    const Value status = ksl::Call("ds_map_find_value", event, "status");
    ksl::Set(self, "noConnection", !(status == Value(0)));
}

KSL_EVENT(objOnline, Draw, 0)
{
    const double x = ksl::Get(self, "x").Real(), y = ksl::Get(self, "y").Real();
    // A success whose answer named no version leaves newVersion "": the new-version notice.
    if (ksl::Get(self, "noConnection").Bool()) {
        ksl::Call("draw_sprite", kPanelSprite, 0, x + 6, y + 8);
        game::DrawText(Value("Server Status: \n[c_red]Offline[/c]"), x + 40, y + 24, 0.5, 1, 1);
    } else if (ksl::Get(self, "actualVersion") != ksl::Get(self, "newVersion")) {
        ksl::Call("draw_sprite", kNewVersionSprite, 0, x + 6, y + 8);
        game::DrawText(Value("Server Status: \nA new version\nis available.\n\nPlease update\nyour client."), x + 40, y + 36,
                       0.5, 1, 1);
    } else {
        ksl::Call("draw_sprite", kPanelSprite, 0, x + 6, y + 8);
        game::DrawText(Value("Server Status: \n[c_lime]Online[/c]\n\nPlayers Online:\n" + ksl::Call("string", ksl::Get(self, "onlines")).Text()),
                       x + 40, y + 20, 0.5, 1, 1);
    }
}
