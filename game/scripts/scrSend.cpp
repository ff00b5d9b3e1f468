// Script file scrSend: the game's single sender of game-server requests (one JSON text per
// WebSocket message on the connection of oClient) and the sender of web API requests.
#include "game/GameAssets.h"
#include "game/Support/GameConfig.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Protocol.h"

using ksl::Value;

// scrSend(request, restartOnFailure): the number of bytes sent, or a negative number. A failed
// send while the local player exists tells the player and restarts the game (undefined counts as
// true). The result is also left in the caller's own variable res.
KSL_SCRIPT(scrSend)
{
    const Value request = args[0];
    const bool restart = args[1].IsUndefined() ? true : args[1].Bool();
    double result = -1;
    if (self) ksl::Set(self, "res", result);
    if (ksl::Call("instance_exists", game::obj::oClient).Bool()) {
        Value buffer = ksl::Call("buffer_create", 1, 1, 1);
        ksl::Call("buffer_write", buffer, 13, ksl::Call("json_stringify", request));
        result = ksl::Call("network_send_raw", ksl::Global("clientSocket"), buffer, ksl::Call("buffer_tell", buffer)).Real();
        if (self) ksl::Set(self, "res", result);
        ksl::Call("buffer_delete", buffer);
    }
    if (result < 0 && restart && ksl::Global("playerIns") != Value(ksl::kNoone)) {
        ksl::Call("show_message_async", "Failed to send data to the server. You are disconnected");
        ksl::Call("game_restart");
    }
    return Value(result);
}

// scrHttpSend(method, path, body): sends a web API request with a JSON body and gives its request
// id (-1 when refused).
KSL_SCRIPT(scrHttpSend)
{
    const Value method = args[0], path = args[1], body = args[2];
    const std::string url = game::WebApiAddress(ksl::Call("os_get_config").Text(), path.Text());
    Value headers = ksl::Call("ds_map_create");
    ksl::Call("ds_map_set", headers, "Host", game::ConfigText("webHost"));
    ksl::Call("ds_map_set", headers, "Content-Type", "application/json");
    Value result = ksl::Call("http_request", url, method, headers, ksl::Call("json_stringify", body));
    ksl::Call("ds_map_destroy", headers);
    return result;
}

KSL_GLOBAL_SCRIPT(scrSend)
{
    ksl::SetGlobal("scrSend", ksl::Method(&ksl_Script_scrSend, nullptr));
    ksl::SetGlobal("scrHttpSend", ksl::Method(&ksl_Script_scrHttpSend, nullptr));
}
