// objTextChat: a speech bubble over the spot where a speaker stood: its name (with the level of a
// player) and the line, in yellow, for five seconds or until the speaker is gone.
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

KSL_EVENT(objTextChat, Create, 0)
{
    ksl::Set(self, "text", "");
    ksl::Set(self, "owner", Value(ksl::kNoone));
    ksl::Set(self, "sameWorld", true);
    ksl::SetBuiltin("alarm", 5 * ksl::Global("room_speed").Real(), 0);
}

KSL_EVENT(objTextChat, Alarm, 0) { ksl::Call("instance_destroy"); }

KSL_EVENT(objTextChat, Draw, 64)
{
    double sx, sy;
    game::GuiPoint(ksl::Get(self, "x").Real(), ksl::Get(self, "y").Real(), &sx, &sy);
    if (!ksl::Get(self, "sameWorld").Bool()) return;
    const Value owner = ksl::Get(self, "owner");
    if (!ksl::Call("instance_exists", owner).Bool() || owner == Value(ksl::kNoone)) {
        ksl::Call("instance_destroy");
        return;
    }
    // The name and the line arrive as texts (their kinds are checked when the server's values
    // come in); the level is turned into its text.
    const std::string text = ksl::Call("string", ksl::Get(self, "text")).Text();
    const std::string name = ksl::Call("string", owner.Get("name")).Text();
    const std::string line = ksl::Call("variable_instance_exists", owner, "level").Bool()
                                 ? name + " [[" + ksl::Call("string", owner.Get("level")).Text() + "] says:\n " + text
                                 : name + " says:\n " + text;
    game::DrawText(Value(line), sx, sy - 36, 0.4, 1, 0, 65535);
}
