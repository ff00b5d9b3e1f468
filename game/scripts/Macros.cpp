// Global script Macros: the frame rate as a global (room_speed), and ROOM_LIST, the room of each
// world index.
#include "game/Support/GameConfig.h"
#include "game/Support/Ksl.h"

KSL_GLOBAL_SCRIPT(Macros)
{
    // The configuration file chooses the configuration before any script asks for it.
    game::ApplyConfiguration();
    ksl::SetGlobal("room_speed", ksl::Builtin("room_speed"));
    ksl::Value rooms = ksl::Array();
    for (int room : {5, 6, 7, 8, 9, 10, 11, 22, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 27, 28, 29, 30, 31, 32})
        rooms.Push(room);
    ksl::SetGlobal("ROOM_LIST", rooms);
}
