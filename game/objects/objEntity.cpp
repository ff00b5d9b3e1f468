// objEntity: the parent of every instance that shows a server entity. It keeps the logical
// position (a tile centre) apart from the drawn one, which glides along the queue of path points
// that the server's steps fill, and leaves the entity registry when it goes.
#include <algorithm>
#include <cmath>
#include <string>

#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(EntityRemove);
KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(insCollide_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(applyMoveAnimate_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(applyMoveForce_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(getSpeed_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(moveStep_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(entityStep_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(applyMoveClient_ksl_Object_objEntity_Create_0);
KSL_DECLARE_SCRIPT(scrSend);

namespace {

constexpr int kEntityMask = game::spr::sprEntityMask;

Value Point(double x, double y) { return ksl::Struct({{"x", x}, {"y", y}}); }

double Number(CInstance* self, const char* name) { return ksl::Get(self, name).Real(); }

// The octant of a move (faceDir): 0 east, 2 north, 4 west, 6 south.
Value FaceDir(double dx, double dy)
{
    return ksl::CallScript(&ksl_Script_faceDir, dx, dy);
}

// The compass letter of the octant of a move (0 to 7).
Value CompassLetter(const Value& face) { return ksl::CallScript(&ksl_Script_scrFaceToCompassStr, face); }

// Moves the logical and the drawn position onto a path point.
void StandOn(CInstance* self, const Value& p)
{
    ksl::Set(self, "x", p.Get("x"));
    ksl::Set(self, "y", p.Get("y"));
    ksl::Set(self, "draw_x", p.Get("x"));
    ksl::Set(self, "draw_y", p.Get("y"));
}

Value Dequeue(CInstance* self)
{
    Value p = ksl::Call("ds_queue_dequeue", ksl::Get(self, "movePath"));
    ksl::Set(self, "movePathSize", Number(self, "movePathSize") - 1);
    return p;
}

}  // namespace

namespace game {

// The item table comes from the server: an id it does not hold (or a table that is not one) is
// an item without tags here, so the player's step goes on with bare hands.
Value ItemTags(const Value& itemId)
{
    const Value items = ksl::GlobalExists("items") ? ksl::Global("items") : Value();
    const bool known = itemId.IsNumber() && items.IsArray() && itemId.Real() >= 0 && itemId.Real() < items.Length();
    if (!known) {
        SkipServerValue("item id", (itemId.IsNumber() ? std::to_string(itemId.Int()) : itemId.Text()) +
                                       " names no item of the item table");
        return ksl::Array();
    }
    const Value tags = ksl::Call("item_tag_get", itemId);
    return tags.IsArray() ? tags : ksl::Array();
}

bool IsEntityWorkingVariable(const std::string& name)
{
    // The movement step reads these as queue handles, the path's length and methods; a record
    // carrying one of them would stop the game in every step or reach another entity's queue.
    // moveSpeed, the drawn position and the hop counters stay open to the server's records.
    static const char* const kWorking[] = {
        "movePath",     "movePathSize",    "collider",   "setup",            "applySprites",   "applyMoveClient",
        "insCollide",   "applyMoveAnimate", "applyMoveForce", "getSpeed",    "moveStep",       "entityStep",
    };
    for (const char* w : kWorking)
        if (name == w) return true;
    return false;
}


}  // namespace game

// applySprites(): the sprite for the entity's action and face; the children that move have their
// own. This one only reports that it was reached.
KSL_SCRIPT(applySprites_ksl_Object_objEntity_Create_0)
{
    ksl::Call("show_error", "applySprites not implemented!", false);
    return Value();
}

// insCollide(px, py): whether the entity's mask, placed at (px, py), meets something that blocks:
// a solid visible entity, a solid block, or a PvP barrier while no PvP timer runs. Only the one
// instance instance_place reports is tested.
KSL_SCRIPT(insCollide_ksl_Object_objEntity_Create_0)
{
    const Value px = args[0], py = args[1];
    const Value e = ksl::Call("instance_place", px, py, game::obj::objEntity);
    if (e != Value(ksl::kNoone) && e.Get("solid").Bool() && e.Get("visible").Bool()) return Value(true);
    const Value b = ksl::Call("instance_place", px, py, game::obj::objCollisionParent);
    if (b == Value(ksl::kNoone)) return Value(false);
    const Value kind = b.Get("object_index");
    if (kind == Value(game::obj::objSolidBlock)) return Value(true);
    if (kind == Value(game::obj::objPvpBarrier)) {
        if (ksl::Call("variable_instance_exists", Value(self), "pvp").Bool())
            // Read without raising: a timer the character record sent without its count would
            // abandon the player's step in every frame the key is held against the barrier.
            return Value(game::Field(game::Field(ksl::Get(self, "pvp"), "timer"), "pvp") != Value(0));
        return Value(true);
    }
    return Value(false);
}

// applyMoveClient(dx, dy): the local player's predicted step; an accepted step is shown at once
// and told to the server as one "Input" with the step's direction.
KSL_SCRIPT(applyMoveClient_ksl_Object_objEntity_Create_0)
{
    const Value dx = args[0], dy = args[1];
    if (!ksl::CallMethod(ksl::Get(self, "applyMoveAnimate"), dx, dy, true).Bool()) return Value();
    const Value request = ksl::Struct({{"Type", "Input"}, {"face", FaceDir(dx.Real(), dy.Real())}});
    ksl::CallScript(&ksl_Script_scrSend, request, Value());
    return Value();
}

// applyMoveAnimate(dx, dy, client): appends the step (in tiles) after the newest path point. The
// client's own predicted step waits for the drawn position and refuses a blocked tile.
KSL_SCRIPT(applyMoveAnimate_ksl_Object_objEntity_Create_0)
{
    const double dx = args[0].Real(), dy = args[1].Real();
    const bool client = args[2].Bool();
    const Value queue = ksl::Get(self, "movePath");
    Value last = ksl::Call("ds_queue_tail", queue);
    if (last.IsUndefined()) last = Point(Number(self, "x"), Number(self, "y"));
    const double lx = last.Get("x").Real(), ly = last.Get("y").Real();
    if (client) {
        const Value d = ksl::Call("point_distance", ksl::Get(self, "draw_x"), ksl::Get(self, "draw_y"), lx, ly);
        if (d != Value(0)) return Value(false);
        const Value blocked = ksl::CallMethod(ksl::Get(self, "insCollide"), Number(self, "x") + dx * 16, Number(self, "y") + dy * 16);
        if (blocked.Bool()) return Value(false);
    }
    ksl::Call("ds_queue_enqueue", queue, Point(lx + dx * 16, ly + dy * 16));
    ksl::Set(self, "movePathSize", Number(self, "movePathSize") + 1);
    return Value(true);
}

// applyMoveForce(tx, ty): the entity stands on the centre of tile (tx, ty) at once.
KSL_SCRIPT(applyMoveForce_ksl_Object_objEntity_Create_0)
{
    const double px = (args[0].Real() + 0.5) * 16, py = (args[1].Real() + 0.5) * 16;
    const Value queue = ksl::Get(self, "movePath");
    ksl::Call("ds_queue_clear", queue);
    ksl::Call("ds_queue_enqueue", queue, Point(px, py));
    ksl::Set(self, "movePathSize", 1);
    StandOn(self, Point(px, py));
    return Value();
}

// getSpeed(): tiles per second, from moveSpeed and the status effects, 0.25 to 9.
KSL_SCRIPT(getSpeed_ksl_Object_objEntity_Create_0)
{
    const Value me(self);
    double factor = 1, bonus = 0;
    if (ksl::Call("variable_instance_exists", me, "statusEffects").Bool()) {
        const Value effects = ksl::Get(self, "statusEffects");
        for (int i = 0; i < effects.Length(); ++i) {
            const Value speed = game::Field(effects.At(i), "moveSpeed");
            if (speed.IsNumber()) factor += speed.Real();
        }
    }
    const double speed = game::NumberOf(self, "moveSpeed", 1);
    if (ksl::Call("variable_instance_exists", me, "equip").Bool()) {
        const Value equip = ksl::Get(self, "equip");
        for (int i = 0; i < equip.Length(); ++i) {
            const Value entry = equip.At(i);
            if (!entry.IsStruct()) continue;  // noone: an empty slot
            const Value tags = game::ItemTags(game::Field(entry, "id"));
            for (int t = 0; t < tags.Length(); ++t) {
                const Value tag = tags.At(t);
                if (!game::HasMember(tag, "action")) continue;
                const Value action = tag.Get("action");
                if (!game::HasMember(action, "statusEffect")) continue;
                const Value effect = action.Get("statusEffect");
                const Value speed = game::Field(effect, "moveSpeed");
                if (speed.IsNumber()) bonus += speed.Real();
            }
        }
        return Value(std::clamp((speed + bonus) * factor, 0.25, 9.0));
    }
    return Value(std::clamp(speed + factor, 0.25, 9.0));
}

// moveStep(): one step of the glide of the drawn position towards the oldest path point.
KSL_SCRIPT(moveStep_ksl_Object_objEntity_Create_0)
{
    ksl::Set(self, "hopTimer", Number(self, "hopTimer") - 1);
    if (ksl::Get(self, "movePathSize") == Value(0)) return Value();
    const Value y0 = ksl::Get(self, "y");
    const bool visible = ksl::Get(self, "visible").Bool();
    if (!visible && Value(self) != ksl::Global("playerIns")) {
        StandOn(self, Dequeue(self));
        ksl::Set(self, "hopTimer", ksl::Get(self, "hopTime"));
        return Value();
    }
    if (Number(self, "movePathSize") > 2 && Number(self, "hopTimer") < 0) {
        StandOn(self, Dequeue(self));
        ksl::Set(self, "hopTimer", ksl::Get(self, "hopTime"));
    }
    const double roomSpeed = ksl::Global("room_speed").Real();
    const double f = roomSpeed * (ksl::Builtin("delta_time").Real() / 1000000.0);
    const Value target = ksl::Call("ds_queue_head", ksl::Get(self, "movePath"));
    const double tx = target.Get("x").Real(), ty = target.Get("y").Real();
    double s = ksl::CallMethod(ksl::Get(self, "getSpeed")).Real() * 16 / roomSpeed * f;
    const double drawX = Number(self, "draw_x"), drawY = Number(self, "draw_y");
    double deltaX = std::clamp(tx - drawX, -s, s), deltaY = std::clamp(ty - drawY, -s, s);
    ksl::Set(self, "action", "Stand");
    const double d = ksl::Call("point_distance", drawX, drawY, tx, ty).Real();
    if (Value(deltaX) != Value(0) && Value(deltaY) != Value(0)) {
        deltaX /= 2.5;
        deltaY /= 2.5;
        s /= 2.5;
    }
    ksl::Set(self, "deltaX", deltaX);
    ksl::Set(self, "deltaY", deltaY);
    // Arrival compares as script code compares: a distance within the runtime's epsilon of the
    // step's move is arrived.
    if (rules::LessEq(Value(d), Value(s))) {
        Dequeue(self);
        StandOn(self, target);
        ksl::CallMethod(ksl::Get(self, "applySprites"));
        ksl::Set(self, "depth", -ty - tx);
        return Value();
    }
    ksl::Set(self, "x", tx);
    ksl::Set(self, "y", ty);
    ksl::Set(self, "action", "Walk");
    ksl::Set(self, "face", CompassLetter(FaceDir(deltaX, deltaY)));
    ksl::Set(self, "draw_x", drawX + deltaX);
    ksl::Set(self, "draw_y", drawY + deltaY);
    if (Value(ty) != y0) ksl::Set(self, "depth", -ty - tx);
    ksl::CallMethod(ksl::Get(self, "applySprites"));
    return Value();
}

KSL_SCRIPT(entityStep_ksl_Object_objEntity_Create_0)
{
    ksl::CallMethod(ksl::Get(self, "moveStep"));
    return Value();
}

KSL_EVENT(objEntity, Create, 0)
{
    ksl::Set(self, "moveSpeed", 1);
    ksl::Set(self, "hopTimer", 0);
    ksl::Set(self, "hopTime", 5);
    ksl::Set(self, "owner", Value(ksl::kNoone));
    const double x = Number(self, "x"), y = Number(self, "y");
    ksl::Set(self, "draw_x", x);
    ksl::Set(self, "draw_y", y);
    ksl::Set(self, "temp_x", 0);
    ksl::Set(self, "temp_y", 0);
    ksl::Set(self, "mask_index", kEntityMask);
    const Value queue = ksl::Call("ds_queue_create");
    ksl::Set(self, "movePath", queue);
    ksl::Set(self, "movePathSize", 1);
    ksl::Call("ds_queue_enqueue", queue, Point(x, y));
    ksl::Set(self, "depth", -y - x);
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objEntity_Create_0, self));
    ksl::Set(self, "applyMoveClient", ksl::Method(&ksl_Script_applyMoveClient_ksl_Object_objEntity_Create_0, self));
    ksl::Set(self, "insCollide", ksl::Method(&ksl_Script_insCollide_ksl_Object_objEntity_Create_0, self));
    ksl::Set(self, "applyMoveAnimate", ksl::Method(&ksl_Script_applyMoveAnimate_ksl_Object_objEntity_Create_0, self));
    ksl::Set(self, "applyMoveForce", ksl::Method(&ksl_Script_applyMoveForce_ksl_Object_objEntity_Create_0, self));
    ksl::Set(self, "getSpeed", ksl::Method(&ksl_Script_getSpeed_ksl_Object_objEntity_Create_0, self));
    ksl::Set(self, "moveStep", ksl::Method(&ksl_Script_moveStep_ksl_Object_objEntity_Create_0, self));
    ksl::Set(self, "entityStep", ksl::Method(&ksl_Script_entityStep_ksl_Object_objEntity_Create_0, self));
}

KSL_EVENT(objEntity, Step, 0) { ksl::CallMethod(ksl::Get(self, "entityStep")); }

KSL_EVENT(objEntity, CleanUp, 0)
{
    ksl::Call("ds_queue_destroy", ksl::Get(self, "movePath"));
    ksl::Set(self, "movePathSize", 0);
    ksl::CallScript(&ksl_Script_EntityRemove, ksl::Call("variable_struct_get", Value(self), "entityId"), Value(self));
}
