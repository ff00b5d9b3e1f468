// The clickable world objects: 62 objects of one shape. When a player (an instance of objPlayer
// or of a child of it, other players too) stands within 16 pixels (box to box) and a mouse button
// of device 0 goes down over the object's click box, whatever the HUD draws there, the
// object sends its one request to the game server; it keeps no state and waits for no answer.
// Each member has a request constructor {Type, playerId[, idLever | idStatue | idQuest]}, a Step
// making the click test and a Draw drawing itself. The vocation levers also release a floating
// hint every 2 * room_speed + 1 steps; the magic pillar measures its reach with inRangeDepot.
#include "game/objects/Interactables.h"

#include <string>
#include <vector>

#include "game/GameAssets.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"

using ksl::Value;

// Send calls this by address with two arguments: the request struct and an undefined second one.
KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(inRangeDepot);

namespace {

// The limit itself still passes: LessEq accepts a distance of 16 and turns away 17.
constexpr double kReach = 16;
// Only its width and height are read, so the click area of an object has the same size whatever
// sprite the object itself shows; resizing sprite 216 changes the area of every member at once.
constexpr int kBoxSprite = 216;
constexpr double kHintEffectSprite = 193;
// Added to both coordinates: a lever at (100, 200) releases its hint at (108, 208).
constexpr double kHintOffset = 8;

// A member's request constructor fills the new struct it runs on (self): Type, the player id
// (undefined when not given), and the member's own field.
Value Fill(CInstance* self, const ksl::Args& args, const char* type, const char* field = nullptr, double value = 0)
{
    ksl::Set(self, "Type", type);
    // args[0] is the id that Send hands to ksl::New, so the constructor looks up no player itself.
    ksl::Set(self, "playerId", args[0]);
    // The test is on the field's name, not its value: a member whose number is 0, such as
    // objLeverBackRaazamuh1, still gets the key, while one without a field gets no such key at
    // all.
    if (field) ksl::Set(self, field, value);
    return Value();
}

// The press is accepted: build the request with the id of the local player's instance and send
// it. While playerIns names no instance the read raises, and the event is abandoned unsent.
void Send(CompiledScriptPtr make)
{
    // The id is read at the press, not kept from an earlier step, and New makes a fresh struct
    // each time, so no two requests share one. It comes from LocalPlayer(), whichever player
    // instance passed the reach test.
    const Value request = ksl::New(make, ksl::Get(game::win::LocalPlayer(), "id"));
    ksl::CallScript(&ksl_Script_scrSend, request, Value());
}

// The family's Step: reach to the local player, then the click test.
void FamilyStep(CInstance* self, CompiledScriptPtr make)
{
    // distance_to_object measures from the instance running the event to the nearest instance of
    // the object index, and gives 0 when the boxes overlap. Leaving here also spares the mouse
    // queries for objects out of reach.
    if (!rules::LessEq(ksl::Call("distance_to_object", game::obj::objPlayer), Value(kReach))) return;
    // A press counts only in the step it happens, so holding the button sends one request. Nothing
    // marks the press as used: two objects in reach with overlapping click boxes both send on it.
    if (!game::ClickedOn(self)) return;
    Send(make);
}

// The magic pillar's Step: reach measured by inRangeDepot from the first pillar to playerIns.
void PillarStep(CInstance* self, CompiledScriptPtr make)
{
    // The script gets the object index rather than self, so each pillar instance passes the same
    // two arguments and has its reach taken from one place; only the click test below looks at the
    // pillar running the event.
    const Value inReach = ksl::CallScript(&ksl_Script_inRangeDepot, game::obj::objMagicPilar, ksl::Global("playerIns"));
    // The undefined test comes first so that Bool() only converts an answer the script really
    // returned.
    if (inReach.IsUndefined() || !inReach.Bool()) return;
    if (!game::ClickedOn(self)) return;
    Send(make);
}

// Read at each arming rather than stored, so a changed room speed takes effect from the next
// countdown; one already running keeps its length in steps.
double RoomSpeed() { return ksl::Builtin("room_speed").Real(); }

// An object with a Draw event of its own is no longer drawn by default, so without this call the
// members would be invisible.
void DrawSelf() { ksl::Call("draw_self"); }

// A vocation lever's hint: a floating text and a short effect at (x + 8, y + 8).
void ReleaseHint(CInstance* self, CompiledScriptPtr makeEffect)
{
    // Worked out once so that text and effect start at the same point.
    const double x = ksl::Get(self, "x").Real() + kHintOffset, y = ksl::Get(self, "y").Real() + kHintOffset;
    // The layer is found by name: a room holding a lever needs a layer called Instances, or the
    // call raises when the first hint is due.
    const Value text = ksl::Call("instance_create_layer", x, y, "Instances", game::obj::objTextVisual);
    // The new instance's Create event has already run here, so this assignment replaces any text
    // set there. It is skipped when the call gave no instance.
    if (CInstance* t = text.Instance()) ksl::Set(t, "text", ksl::Get(self, "text"));
    // Unlike the text above, the struct's variables are put on the effect before its Create event
    // runs, so that event already sees the sprite.
    ksl::Call("instance_create_layer", x, y, "Instances", game::obj::objEffect, ksl::New(makeEffect));
}

// The hint effect's constructor fills the new struct it runs on (self) with the effect's sprite.
Value Effect(CInstance* self)
{
    // sprite_index is a built-in variable, so the key makes the new effect instance show sprite
    // 193 in place of its object's own sprite.
    ksl::Set(self, "sprite_index", kHintEffectSprite);
    return Value();
}

// A vocation lever keeps its hint text; alarm 0 releases a hint after 2 * room_speed steps.
void LeverCreate(CInstance* self, const char* hint)
{
    // ReleaseHint reads this variable at every release, so changing it on the instance changes the
    // hints that follow.
    ksl::Set(self, "text", hint);
    // The arguments are name, value, index. With a room speed of 60 the alarm starts at 120 and
    // falls by one a step, so the first hint comes about two seconds after creation.
    ksl::SetBuiltin("alarm", RoomSpeed() * 2, 0);
}

// The Step arms alarm 0 again once it has run out, then makes the family's click test.
void LeverStep(CInstance* self, CompiledScriptPtr make)
{
    // The alarm fires on reaching 0 and reads -1 a step later; only then does the test pass. At a
    // room speed of 60: armed with 120, it fires 120 steps on, is still 0 in that step's Step
    // event, and is armed again one step after, which makes 121 steps from hint to hint. Without
    // this line there would be a single hint, as nothing in ReleaseHint arms the alarm.
    if (ksl::Builtin("alarm", 0).Real() < 0) ksl::SetBuiltin("alarm", RoomSpeed() * 2, 0);
    // The early returns inside FamilyStep do not touch the countdown: hints go on with nobody in
    // reach.
    FamilyStep(self, make);
}

}  // namespace

namespace game {

// Both pointers are written without a test, so neither may be null. With the camera at (320, 180)
// and the pointer at (50, 40) on the GUI the result is (370, 220). The plain sum holds only while
// one GUI pixel covers one room pixel; a GUI layer or camera view of another size would need a
// factor here, and the click boxes would seem shifted without it.
void MouseInRoom(double* x, double* y)
{
    const Value camera = ksl::Builtin("view_camera", 0);
    *x = ksl::Call("camera_get_view_x", camera).Real() + ksl::Call("device_mouse_x_to_gui", 0).Real();
    *y = ksl::Call("camera_get_view_y", camera).Real() + ksl::Call("device_mouse_y_to_gui", 0).Real();
}

bool ClickedOn(CInstance* self)
{
    // The value -1 is the mouse constant for any button. Checked first, so that position and
    // sprite sizes are read only in a step with a new press.
    if (!ksl::Call("device_mouse_check_button_pressed", 0, -1).Bool()) return false;
    double mx, my;
    MouseInRoom(&mx, &my);
    // The object's position is taken as the top left corner of the box, so its own sprite's
    // offset, scale and rotation play no part.
    const double x = ksl::Get(self, "x").Real(), y = ksl::Get(self, "y").Real();
    // Edges count as inside. For an object at (100, 200) and a box of 32 by 32, to take sizes as
    // an example, the box runs from 100 to 132 and from 200 to 232: a click at (132, 232) hits,
    // one at (133, 232) misses.
    return ksl::Call("point_in_rectangle", mx, my, x, y, x + ksl::Call("sprite_get_width", kBoxSprite).Real(),
                     y + ksl::Call("sprite_get_height", kBoxSprite).Real())
        .Bool();
}

}  // namespace game

// Quest chests.
KSL_SCRIPT(___struct___280_ksl_Object_objChest_Step_0) { return Fill(self, args, "QuestTrainWeapons"); }
// The request constructor goes in by address, and the pairing is made by hand: naming another
// member's constructor here would compile and send that member's Type.
KSL_EVENT(objChest, Step, 0) { FamilyStep(self, &ksl_Script____struct___280_ksl_Object_objChest_Step_0); }
KSL_EVENT(objChest, Draw, 0) { DrawSelf(); }

// From here to objChest40 the digits in the Type are those of the object's name; the number after
// ___struct___ follows neither and only has to match the one passed in the Step below.
KSL_SCRIPT(___struct___159_ksl_Object_objChest2_Step_0) { return Fill(self, args, "Quest2"); }
KSL_EVENT(objChest2, Step, 0) { FamilyStep(self, &ksl_Script____struct___159_ksl_Object_objChest2_Step_0); }
KSL_EVENT(objChest2, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___188_ksl_Object_objChest3_Step_0) { return Fill(self, args, "Quest3"); }
KSL_EVENT(objChest3, Step, 0) { FamilyStep(self, &ksl_Script____struct___188_ksl_Object_objChest3_Step_0); }
KSL_EVENT(objChest3, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___138_ksl_Object_objChest4_Step_0) { return Fill(self, args, "Quest4"); }
KSL_EVENT(objChest4, Step, 0) { FamilyStep(self, &ksl_Script____struct___138_ksl_Object_objChest4_Step_0); }
KSL_EVENT(objChest4, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___281_ksl_Object_objChest5_Step_0) { return Fill(self, args, "Quest5"); }
KSL_EVENT(objChest5, Step, 0) { FamilyStep(self, &ksl_Script____struct___281_ksl_Object_objChest5_Step_0); }
KSL_EVENT(objChest5, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___170_ksl_Object_objChest6_Step_0) { return Fill(self, args, "Quest6"); }
KSL_EVENT(objChest6, Step, 0) { FamilyStep(self, &ksl_Script____struct___170_ksl_Object_objChest6_Step_0); }
KSL_EVENT(objChest6, Draw, 0) { DrawSelf(); }

// Chest numbers have gaps (6 is followed by 8, 9 by 20, 27 by 34), so a Type cannot be had by
// counting members.
KSL_SCRIPT(___struct___177_ksl_Object_objChest8_Step_0) { return Fill(self, args, "Quest8"); }
KSL_EVENT(objChest8, Step, 0) { FamilyStep(self, &ksl_Script____struct___177_ksl_Object_objChest8_Step_0); }
KSL_EVENT(objChest8, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___199_ksl_Object_objChest9_Step_0) { return Fill(self, args, "Quest9"); }
KSL_EVENT(objChest9, Step, 0) { FamilyStep(self, &ksl_Script____struct___199_ksl_Object_objChest9_Step_0); }
KSL_EVENT(objChest9, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___279_ksl_Object_objChest20_Step_0) { return Fill(self, args, "Quest20"); }
KSL_EVENT(objChest20, Step, 0) { FamilyStep(self, &ksl_Script____struct___279_ksl_Object_objChest20_Step_0); }
KSL_EVENT(objChest20, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___200_ksl_Object_objChest21_Step_0) { return Fill(self, args, "Quest21"); }
KSL_EVENT(objChest21, Step, 0) { FamilyStep(self, &ksl_Script____struct___200_ksl_Object_objChest21_Step_0); }
KSL_EVENT(objChest21, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___192_ksl_Object_objChest22_Step_0) { return Fill(self, args, "Quest22"); }
KSL_EVENT(objChest22, Step, 0) { FamilyStep(self, &ksl_Script____struct___192_ksl_Object_objChest22_Step_0); }
KSL_EVENT(objChest22, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___174_ksl_Object_objChest23_Step_0) { return Fill(self, args, "Quest23"); }
KSL_EVENT(objChest23, Step, 0) { FamilyStep(self, &ksl_Script____struct___174_ksl_Object_objChest23_Step_0); }
KSL_EVENT(objChest23, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___183_ksl_Object_objChest24_Step_0) { return Fill(self, args, "Quest24"); }
KSL_EVENT(objChest24, Step, 0) { FamilyStep(self, &ksl_Script____struct___183_ksl_Object_objChest24_Step_0); }
KSL_EVENT(objChest24, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___160_ksl_Object_objChest25_Step_0) { return Fill(self, args, "Quest25"); }
KSL_EVENT(objChest25, Step, 0) { FamilyStep(self, &ksl_Script____struct___160_ksl_Object_objChest25_Step_0); }
KSL_EVENT(objChest25, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___146_ksl_Object_objChest26_Step_0) { return Fill(self, args, "Quest26"); }
KSL_EVENT(objChest26, Step, 0) { FamilyStep(self, &ksl_Script____struct___146_ksl_Object_objChest26_Step_0); }
KSL_EVENT(objChest26, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___189_ksl_Object_objChest27_Step_0) { return Fill(self, args, "Quest27"); }
KSL_EVENT(objChest27, Step, 0) { FamilyStep(self, &ksl_Script____struct___189_ksl_Object_objChest27_Step_0); }
KSL_EVENT(objChest27, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___155_ksl_Object_objChest34_Step_0) { return Fill(self, args, "Quest34"); }
KSL_EVENT(objChest34, Step, 0) { FamilyStep(self, &ksl_Script____struct___155_ksl_Object_objChest34_Step_0); }
KSL_EVENT(objChest34, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___193_ksl_Object_objChest35_Step_0) { return Fill(self, args, "Quest35"); }
KSL_EVENT(objChest35, Step, 0) { FamilyStep(self, &ksl_Script____struct___193_ksl_Object_objChest35_Step_0); }
KSL_EVENT(objChest35, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___202_ksl_Object_objChest36_Step_0) { return Fill(self, args, "Quest36"); }
KSL_EVENT(objChest36, Step, 0) { FamilyStep(self, &ksl_Script____struct___202_ksl_Object_objChest36_Step_0); }
KSL_EVENT(objChest36, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___180_ksl_Object_objChest37_Step_0) { return Fill(self, args, "Quest37"); }
KSL_EVENT(objChest37, Step, 0) { FamilyStep(self, &ksl_Script____struct___180_ksl_Object_objChest37_Step_0); }
KSL_EVENT(objChest37, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___168_ksl_Object_objChest38_Step_0) { return Fill(self, args, "Quest38"); }
KSL_EVENT(objChest38, Step, 0) { FamilyStep(self, &ksl_Script____struct___168_ksl_Object_objChest38_Step_0); }
KSL_EVENT(objChest38, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___140_ksl_Object_objChest39_Step_0) { return Fill(self, args, "Quest39"); }
KSL_EVENT(objChest39, Step, 0) { FamilyStep(self, &ksl_Script____struct___140_ksl_Object_objChest39_Step_0); }
KSL_EVENT(objChest39, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___176_ksl_Object_objChest40_Step_0) { return Fill(self, args, "Quest40"); }
KSL_EVENT(objChest40, Step, 0) { FamilyStep(self, &ksl_Script____struct___176_ksl_Object_objChest40_Step_0); }
KSL_EVENT(objChest40, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___286_ksl_Object_objChestInquisition_Step_0) { return Fill(self, args, "InquisitionReward"); }
KSL_EVENT(objChestInquisition, Step, 0) { FamilyStep(self, &ksl_Script____struct___286_ksl_Object_objChestInquisition_Step_0); }
KSL_EVENT(objChestInquisition, Draw, 0) { DrawSelf(); }

// Raamuzah levers and blood globes.
KSL_SCRIPT(___struct___127_ksl_Object_objLeverRaazamuh1_Step_0) { return Fill(self, args, "RaamuzahLevers", "idLever", 1); }
KSL_EVENT(objLeverRaazamuh1, Step, 0) { FamilyStep(self, &ksl_Script____struct___127_ksl_Object_objLeverRaazamuh1_Step_0); }
KSL_EVENT(objLeverRaazamuh1, Draw, 0) { DrawSelf(); }

// The four levers share one Type, so idLever alone tells them apart: 1 and 0 for the first pair, 4
// and 3 for the second, the Back lever being one below its partner.
KSL_SCRIPT(___struct___144_ksl_Object_objLeverBackRaazamuh1_Step_0) { return Fill(self, args, "RaamuzahLevers", "idLever", 0); }
KSL_EVENT(objLeverBackRaazamuh1, Step, 0) { FamilyStep(self, &ksl_Script____struct___144_ksl_Object_objLeverBackRaazamuh1_Step_0); }
KSL_EVENT(objLeverBackRaazamuh1, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___197_ksl_Object_objLeverRaazamuh2_Step_0) { return Fill(self, args, "RaamuzahLevers", "idLever", 4); }
KSL_EVENT(objLeverRaazamuh2, Step, 0) { FamilyStep(self, &ksl_Script____struct___197_ksl_Object_objLeverRaazamuh2_Step_0); }
KSL_EVENT(objLeverRaazamuh2, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___175_ksl_Object_objLeverBackRaazamuh2_Step_0) { return Fill(self, args, "RaamuzahLevers", "idLever", 3); }
KSL_EVENT(objLeverBackRaazamuh2, Step, 0) { FamilyStep(self, &ksl_Script____struct___175_ksl_Object_objLeverBackRaazamuh2_Step_0); }
KSL_EVENT(objLeverBackRaazamuh2, Draw, 0) { DrawSelf(); }

// The Type goes out exactly as spelled here, so changing the word would change the request.
// idQuest repeats the digit of the object's name, 1 to 7.
KSL_SCRIPT(___struct___182_ksl_Object_objBlood1_Step_0) { return Fill(self, args, "RaamuzahGlobets", "idQuest", 1); }
KSL_EVENT(objBlood1, Step, 0) { FamilyStep(self, &ksl_Script____struct___182_ksl_Object_objBlood1_Step_0); }
KSL_EVENT(objBlood1, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___201_ksl_Object_objBlood2_Step_0) { return Fill(self, args, "RaamuzahGlobets", "idQuest", 2); }
KSL_EVENT(objBlood2, Step, 0) { FamilyStep(self, &ksl_Script____struct___201_ksl_Object_objBlood2_Step_0); }
KSL_EVENT(objBlood2, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___132_ksl_Object_objBlood3_Step_0) { return Fill(self, args, "RaamuzahGlobets", "idQuest", 3); }
KSL_EVENT(objBlood3, Step, 0) { FamilyStep(self, &ksl_Script____struct___132_ksl_Object_objBlood3_Step_0); }
KSL_EVENT(objBlood3, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___141_ksl_Object_objBlood4_Step_0) { return Fill(self, args, "RaamuzahGlobets", "idQuest", 4); }
KSL_EVENT(objBlood4, Step, 0) { FamilyStep(self, &ksl_Script____struct___141_ksl_Object_objBlood4_Step_0); }
KSL_EVENT(objBlood4, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___143_ksl_Object_objBlood5_Step_0) { return Fill(self, args, "RaamuzahGlobets", "idQuest", 5); }
KSL_EVENT(objBlood5, Step, 0) { FamilyStep(self, &ksl_Script____struct___143_ksl_Object_objBlood5_Step_0); }
KSL_EVENT(objBlood5, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___156_ksl_Object_objBlood6_Step_0) { return Fill(self, args, "RaamuzahGlobets", "idQuest", 6); }
KSL_EVENT(objBlood6, Step, 0) { FamilyStep(self, &ksl_Script____struct___156_ksl_Object_objBlood6_Step_0); }
KSL_EVENT(objBlood6, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___194_ksl_Object_objBlood7_Step_0) { return Fill(self, args, "RaamuzahGlobets", "idQuest", 7); }
KSL_EVENT(objBlood7, Step, 0) { FamilyStep(self, &ksl_Script____struct___194_ksl_Object_objBlood7_Step_0); }
KSL_EVENT(objBlood7, Draw, 0) { DrawSelf(); }

// Inferna levers, statue, tree and flower.
KSL_SCRIPT(___struct___196_ksl_Object_objInfernaLever1_Step_0) { return Fill(self, args, "InfernaLevers", "idLever", 1); }
KSL_EVENT(objInfernaLever1, Step, 0) { FamilyStep(self, &ksl_Script____struct___196_ksl_Object_objInfernaLever1_Step_0); }
KSL_EVENT(objInfernaLever1, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___209_ksl_Object_objInfernaLever2_Step_0) { return Fill(self, args, "InfernaLevers", "idLever", 2); }
KSL_EVENT(objInfernaLever2, Step, 0) { FamilyStep(self, &ksl_Script____struct___209_ksl_Object_objInfernaLever2_Step_0); }
KSL_EVENT(objInfernaLever2, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___184_ksl_Object_objInfernaLever3_Step_0) { return Fill(self, args, "InfernaLevers", "idLever", 3); }
KSL_EVENT(objInfernaLever3, Step, 0) { FamilyStep(self, &ksl_Script____struct___184_ksl_Object_objInfernaLever3_Step_0); }
KSL_EVENT(objInfernaLever3, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___158_ksl_Object_objInfernaLever4_Step_0) { return Fill(self, args, "InfernaLevers", "idLever", 4); }
KSL_EVENT(objInfernaLever4, Step, 0) { FamilyStep(self, &ksl_Script____struct___158_ksl_Object_objInfernaLever4_Step_0); }
KSL_EVENT(objInfernaLever4, Draw, 0) { DrawSelf(); }

// idLever starts again at 1 under another Type, so it identifies a lever only together with Type:
// objInfernaLever1 sends 1 as well.
KSL_SCRIPT(___struct___131_ksl_Object_objInfernaLever5_Step_0) { return Fill(self, args, "InfernaLevers2", "idLever", 1); }
KSL_EVENT(objInfernaLever5, Step, 0) { FamilyStep(self, &ksl_Script____struct___131_ksl_Object_objInfernaLever5_Step_0); }
KSL_EVENT(objInfernaLever5, Draw, 0) { DrawSelf(); }

// No idLever key is set here, as only this lever sends this Type.
KSL_SCRIPT(___struct___187_ksl_Object_objInfernaLever6_Step_0) { return Fill(self, args, "InfernaLevers3"); }
KSL_EVENT(objInfernaLever6, Step, 0) { FamilyStep(self, &ksl_Script____struct___187_ksl_Object_objInfernaLever6_Step_0); }
KSL_EVENT(objInfernaLever6, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___195_ksl_Object_objInfernaStatue_Step_0) { return Fill(self, args, "InfernaStatue", "idStatue", 1); }
KSL_EVENT(objInfernaStatue, Step, 0) { FamilyStep(self, &ksl_Script____struct___195_ksl_Object_objInfernaStatue_Step_0); }
KSL_EVENT(objInfernaStatue, Draw, 0) { DrawSelf(); }

// The tree uses idStatue too; the field's name does not tell the kind of object. Every member with
// idStatue sends 1, so Type carries the difference.
KSL_SCRIPT(___struct___128_ksl_Object_objInfernaTree_Step_0) { return Fill(self, args, "InfernaDemons", "idStatue", 1); }
KSL_EVENT(objInfernaTree, Step, 0) { FamilyStep(self, &ksl_Script____struct___128_ksl_Object_objInfernaTree_Step_0); }
KSL_EVENT(objInfernaTree, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___208_ksl_Object_objAsphodelFlower_Step_0) { return Fill(self, args, "InfernaFlower"); }
KSL_EVENT(objAsphodelFlower, Step, 0) { FamilyStep(self, &ksl_Script____struct___208_ksl_Object_objAsphodelFlower_Step_0); }
KSL_EVENT(objAsphodelFlower, Draw, 0) { DrawSelf(); }

// Winta, Inquisition and barbarian trial objects.
KSL_SCRIPT(___struct___130_ksl_Object_objWintaSkullInquisition_Step_0) { return Fill(self, args, "InquisitionQuest", "idStatue", 1); }
KSL_EVENT(objWintaSkullInquisition, Step, 0) { FamilyStep(self, &ksl_Script____struct___130_ksl_Object_objWintaSkullInquisition_Step_0); }
KSL_EVENT(objWintaSkullInquisition, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___165_ksl_Object_objBarbarianTestAxe_Step_0) { return Fill(self, args, "BarbarianTest1", "idStatue", 1); }
KSL_EVENT(objBarbarianTestAxe, Step, 0) { FamilyStep(self, &ksl_Script____struct___165_ksl_Object_objBarbarianTestAxe_Step_0); }
KSL_EVENT(objBarbarianTestAxe, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___186_ksl_Object_objFireBasinWinta_Step_0) { return Fill(self, args, "BarbarianTest4", "idStatue", 1); }
KSL_EVENT(objFireBasinWinta, Step, 0) { FamilyStep(self, &ksl_Script____struct___186_ksl_Object_objFireBasinWinta_Step_0); }
KSL_EVENT(objFireBasinWinta, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___207_ksl_Object_objRuneCraft_Step_0) { return Fill(self, args, "WintaRuneCraft", "idStatue", 1); }
KSL_EVENT(objRuneCraft, Step, 0) { FamilyStep(self, &ksl_Script____struct___207_ksl_Object_objRuneCraft_Step_0); }
KSL_EVENT(objRuneCraft, Draw, 0) { DrawSelf(); }

// The Type cannot be read off the object's name: the statue sends YmirBoss, just as the fire basin
// above sends BarbarianTest4.
KSL_SCRIPT(___struct___278_ksl_Object_objWintaStatue_Step_0) { return Fill(self, args, "YmirBoss", "idStatue", 1); }
KSL_EVENT(objWintaStatue, Step, 0) { FamilyStep(self, &ksl_Script____struct___278_ksl_Object_objWintaStatue_Step_0); }
KSL_EVENT(objWintaStatue, Draw, 0) { DrawSelf(); }

// Task boards.
KSL_SCRIPT(___struct___142_ksl_Object_objTaskBossEasy_Step_0) { return Fill(self, args, "TaskBossEasy"); }
KSL_EVENT(objTaskBossEasy, Step, 0) { FamilyStep(self, &ksl_Script____struct___142_ksl_Object_objTaskBossEasy_Step_0); }
KSL_EVENT(objTaskBossEasy, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___147_ksl_Object_objTaskBossMedium_Step_0) { return Fill(self, args, "TaskBossMedium"); }
KSL_EVENT(objTaskBossMedium, Step, 0) { FamilyStep(self, &ksl_Script____struct___147_ksl_Object_objTaskBossMedium_Step_0); }
KSL_EVENT(objTaskBossMedium, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___185_ksl_Object_objTaskBossHard_Step_0) { return Fill(self, args, "TaskBossHard"); }
KSL_EVENT(objTaskBossHard, Step, 0) { FamilyStep(self, &ksl_Script____struct___185_ksl_Object_objTaskBossHard_Step_0); }
KSL_EVENT(objTaskBossHard, Draw, 0) { DrawSelf(); }

// Teleports and single quest objects; the pillar tests its reach from the first pillar.
KSL_SCRIPT(___struct___157_ksl_Object_objAccess1_Step_0) { return Fill(self, args, "Access1"); }
KSL_EVENT(objAccess1, Step, 0) { FamilyStep(self, &ksl_Script____struct___157_ksl_Object_objAccess1_Step_0); }
KSL_EVENT(objAccess1, Draw, 0) { DrawSelf(); }

// TeleportPharaoh1 is sent by objTeleport further down, so the two Types of this name belong to
// objects with unrelated names.
KSL_SCRIPT(___struct___166_ksl_Object_objBossAkenatn_Step_0) { return Fill(self, args, "TeleportPharaoh2"); }
KSL_EVENT(objBossAkenatn, Step, 0) { FamilyStep(self, &ksl_Script____struct___166_ksl_Object_objBossAkenatn_Step_0); }
KSL_EVENT(objBossAkenatn, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___167_ksl_Object_objLavaStone_Step_0) { return Fill(self, args, "LavaStone"); }
KSL_EVENT(objLavaStone, Step, 0) { FamilyStep(self, &ksl_Script____struct___167_ksl_Object_objLavaStone_Step_0); }
KSL_EVENT(objLavaStone, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___169_ksl_Object_objPoisonFill_Step_0) { return Fill(self, args, "FillPoison"); }
KSL_EVENT(objPoisonFill, Step, 0) { FamilyStep(self, &ksl_Script____struct___169_ksl_Object_objPoisonFill_Step_0); }
KSL_EVENT(objPoisonFill, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___173_ksl_Object_objTeleport_Step_0) { return Fill(self, args, "TeleportPharaoh1"); }
KSL_EVENT(objTeleport, Step, 0) { FamilyStep(self, &ksl_Script____struct___173_ksl_Object_objTeleport_Step_0); }
KSL_EVENT(objTeleport, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___198_ksl_Object_objMagicPilar_Step_0) { return Fill(self, args, "AnihilatorQuest"); }
// FamilyStep would compile here too, but would measure each pillar's own distance to objPlayer
// instead of asking inRangeDepot.
KSL_EVENT(objMagicPilar, Step, 0) { PillarStep(self, &ksl_Script____struct___198_ksl_Object_objMagicPilar_Step_0); }
KSL_EVENT(objMagicPilar, Draw, 0) { DrawSelf(); }

// Vocation levers.
KSL_SCRIPT(___struct___163_ksl_Object_objTextKnight_Step_0) { return Fill(self, args, "VocationKnight"); }
// A lever has two constructors, this one for the hint effect and the one above for the request;
// swapping them would send a struct without a Type.
KSL_SCRIPT(___struct___162_ksl_Object_objTextKnight_Alarm_0) { return Effect(self); }
KSL_EVENT(objTextKnight, Create, 0) { LeverCreate(self, "Click the lever\nto become a knight"); }
KSL_EVENT(objTextKnight, Alarm, 0) { ReleaseHint(self, &ksl_Script____struct___162_ksl_Object_objTextKnight_Alarm_0); }
// LeverStep, not FamilyStep, because it is what keeps the hints coming.
KSL_EVENT(objTextKnight, Step, 0) { LeverStep(self, &ksl_Script____struct___163_ksl_Object_objTextKnight_Step_0); }
KSL_EVENT(objTextKnight, Draw, 0) { DrawSelf(); }

// The request says Mage where the hint says sorcerer; the two strings are independent.
KSL_SCRIPT(___struct___172_ksl_Object_objTextSorcerer_Step_0) { return Fill(self, args, "VocationMage"); }
KSL_SCRIPT(___struct___171_ksl_Object_objTextSorcerer_Alarm_0) { return Effect(self); }
KSL_EVENT(objTextSorcerer, Create, 0) { LeverCreate(self, "Click the lever\nto become a sorcerer"); }
KSL_EVENT(objTextSorcerer, Alarm, 0) { ReleaseHint(self, &ksl_Script____struct___171_ksl_Object_objTextSorcerer_Alarm_0); }
KSL_EVENT(objTextSorcerer, Step, 0) { LeverStep(self, &ksl_Script____struct___172_ksl_Object_objTextSorcerer_Step_0); }
KSL_EVENT(objTextSorcerer, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___191_ksl_Object_objTextPaladin_Step_0) { return Fill(self, args, "VocationPaladin"); }
KSL_SCRIPT(___struct___190_ksl_Object_objTextPaladin_Alarm_0) { return Effect(self); }
KSL_EVENT(objTextPaladin, Create, 0) { LeverCreate(self, "Click the lever\nto become a paladin"); }
KSL_EVENT(objTextPaladin, Alarm, 0) { ReleaseHint(self, &ksl_Script____struct___190_ksl_Object_objTextPaladin_Alarm_0); }
KSL_EVENT(objTextPaladin, Step, 0) { LeverStep(self, &ksl_Script____struct___191_ksl_Object_objTextPaladin_Step_0); }
KSL_EVENT(objTextPaladin, Draw, 0) { DrawSelf(); }

KSL_SCRIPT(___struct___205_ksl_Object_objTextDruid_Step_0) { return Fill(self, args, "VocationDruid"); }
KSL_SCRIPT(___struct___204_ksl_Object_objTextDruid_Alarm_0) { return Effect(self); }
// LeverCreate sets the text before it arms the alarm, so the first hint finds it in place.
KSL_EVENT(objTextDruid, Create, 0) { LeverCreate(self, "Click the lever\nto become a druid"); }
KSL_EVENT(objTextDruid, Alarm, 0) { ReleaseHint(self, &ksl_Script____struct___204_ksl_Object_objTextDruid_Alarm_0); }
// Hint and click test are independent: a click neither stops nor restarts the countdown.
KSL_EVENT(objTextDruid, Step, 0) { LeverStep(self, &ksl_Script____struct___205_ksl_Object_objTextDruid_Step_0); }
KSL_EVENT(objTextDruid, Draw, 0) { DrawSelf(); }
