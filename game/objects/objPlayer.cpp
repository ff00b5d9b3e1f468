// objPlayer: the local player (and, through objOtherPlayer, the other players). Its start values,
// the setup run after each server record, the paper doll's sprite choice, the ban notice every
// five seconds, the minute copy of the hunting analyzer's experience rate, the empty timers the
// step uses, and the attack target cleared at each room start.
#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Outfit.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(setup_ksl_Object_objPlayer_Create_0);
KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objPlayer_Create_0);
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);

namespace {

double RoomSpeed() { return ksl::Global("room_speed").Real(); }

Value MsNow()
{
    return ksl::CallScript(&ksl_Script_get_ms_now);
}

Value DurationText(double ms)
{
    const Value units;  // undefined: at most two units
    return ksl::CallScript(&ksl_Script_timeToString, Value(ms), units);
}

// The ban notice's list: one objText instance at the player, made once and kept while it lives
// (each notice used to leave a new instance behind until the room ended, and every later notice
// was then listed, and drawn, once per instance).
Value BanList(CInstance* self)
{
    Value list = ksl::GetOr(self, "banText", Value(ksl::kNoone));
    if (ksl::Call("instance_exists", list).Bool()) return list;
    list = ksl::Call("instance_create_layer", ksl::Get(self, "x"), ksl::Get(self, "y"), "Instances", game::obj::objText);
    list.Set("owner", ksl::Get(self, "id"));
    ksl::Set(self, "banText", list);
    return list;
}

}  // namespace

// setup(): the sprites for the record just applied; from now on the player is drawn and steps.
KSL_SCRIPT(setup_ksl_Object_objPlayer_Create_0)
{
    ksl::CallMethod(ksl::Get(self, "applySprites"));
    ksl::Set(self, "didSetup", true);
    return Value();
}

// applySprites(): the facing as a letter, the six paper-doll layers of the outfit rule, and one
// animation frame in eight steps at the nominal frame time.
KSL_SCRIPT(applySprites_ksl_Object_objPlayer_Create_0)
{
    const Value face = ksl::GetOr(self, "face", Value());
    if (!face.IsString()) {
        const Value letter = game::SafeFaceLetter(face);
        if (!letter.IsUndefined()) ksl::Set(self, "face", letter);
    }
    // A record whose outfit, action or facing is no text names no sprite: every layer is empty,
    // where adding it to a text would raise and end the game.
    bool texts = true;
    for (const char* part : {"outfit", "action", "face"}) texts = texts && ksl::GetOr(self, part, Value()).IsString();
    if (texts) {
        game::ChooseOutfitLayers(self);
    } else {
        for (const game::OutfitPart& p : game::kOutfitParts) ksl::Set(self, p.variable, -1);
    }
    ksl::Set(self, "image_speed", 0.125 * RoomSpeed() * (ksl::Builtin("delta_time").Real() / 1000000.0));
    return Value();
}

KSL_EVENT(objPlayer, Create, 0)
{
    ksl::Call("randomize");
    ksl::Set(self, "analyzer_state", Value::Int64(2));
    ksl::Set(self, "sessionTimer", 0);
    ksl::Set(self, "underRoof", false);
    ksl::SetBuiltin("alarm", RoomSpeed(), 0);
    ksl::Set(self, "outfit", "player");
    ksl::Set(self, "action", "Stand");
    ksl::Set(self, "face", "S");
    ksl::Set(self, "didSetup", false);
    ksl::Set(self, "inviteId", Value());
    ksl::Call("event_inherited");
    ksl::Set(self, "setup", ksl::Method(&ksl_Script_setup_ksl_Object_objPlayer_Create_0, self));
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objPlayer_Create_0, self));
}

// The ban notice, every five seconds while the player is banned.
KSL_EVENT(objPlayer, Alarm, 0)
{
    ksl::SetBuiltin("alarm", RoomSpeed() * 5, 0);
    // A record without a ban (or with one the server sent short) shows no notice, where reading
    // it would raise and end the game.
    const Value ban = ksl::GetOr(self, "ban", Value());
    const Value timer = game::Field(ban, "timer");
    if (!timer.IsNumber() || timer == Value(0)) return;
    const Value reason = game::Field(ban, "reason");
    const Value shown = !reason.IsUndefined() && reason != Value("") ? reason : Value("Unspecified");
    const std::string text = "You are banned.\nTime left: " +
                             DurationText(timer.Real() - MsNow().Real()).Text() + "\nReason: " + shown.Text();
    // One list instance carries the notice: a list outlives its entries, so a new one every five
    // seconds would pile up for the whole ban.
    Value list = BanList(self);
    list.Set("text", text);
    // The notice's one entry is renewed with the new time left; it is added when it has gone.
    Value entry = ksl::GetOr(self, "banEntry", Value());
    const Value listed = ksl::CallMethod(list.Get("textExists"), entry.IsStruct() ? entry.Get("text") : Value());
    const double life = RoomSpeed() * 5;
    if (entry.IsStruct() && listed.IsStruct()) {
        listed.Set("text", text);
        listed.Set("life", life);
    } else {
        ksl::With(list, [&](CInstance*) {
            ksl::CallMethod(list.Get("addText"), game::ScriptId("draw_textBroadcast"), text, life, Value(), Value());
        });
        ksl::Set(self, "banEntry", ksl::CallMethod(list.Get("textExists"), text));
    }
}

// The hunting analyzer's rate, copied for its window; a failure keeps the old value.
KSL_EVENT(objPlayer, Alarm, 9)
{
    try {
        ksl::SetGlobal("resultExperience", ksl::Global("experienceMinute"));
    } catch (const ZKKSLException&) {
    }
}

// Timers of the step (movement poll, attack cooldown, analyzer second): alarms run only on
// objects that have their events.
KSL_EVENT(objPlayer, Alarm, 1) {}
KSL_EVENT(objPlayer, Alarm, 2) {}
KSL_EVENT(objPlayer, Alarm, 10) {}

// Room start: the HUD's attack target is cleared (and the server told, by the HUD's setTarget).
KSL_EVENT(objPlayer, Other, 4)
{
    ksl::With(Value(game::obj::objGUI), [&](CInstance* gui) { ksl::CallMethod(ksl::Get(gui, "setTarget"), Value(ksl::kNoone)); });
}

KSL_EVENT(objPlayer, CleanUp, 0) { ksl::Call("event_inherited"); }
