// World-update events that create, remove, move, place and revive entities, and the server's
// path-finding debug markers.
#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(handleCreation);
KSL_DECLARE_SCRIPT(applyVariables);

namespace {

constexpr const char* kInstancesLayer = "Instances";
constexpr int kEndpointMarker = 1;
constexpr int kSightMarker = 2;
constexpr int kSightSprite = 999;

bool Has(const Value& element, const char* key) { return game::HasMember(element, key); }

// The compass letter of a direction number; a number outside 0 to 7 raises the runtime's index
// error.
Value CompassLetter(const Value& face) { return ksl::CallScript(&ksl_Script_scrFaceToCompassStr, face); }

// The steps of the update events that concern one entity, with it as self.
template <typename F>
void WithEntity(const Value& entityId, F&& body)
{
    ksl::With(game::EntityFind(entityId), body);
}

// A tile coordinate of the server as a number; anything else raises the runtime's type error.
double Tile(const Value& v)
{
    if (!v.IsNumber()) Runtime_Error("unable to convert %s to a tile coordinate", v.Text().c_str());
    return v.Real();
}

Value Marker(double tileX, double tileY)
{
    return ksl::Call("instance_create_layer", tileX * 16, tileY * 16, kInstancesLayer, game::obj::objDebugBlock);
}

}  // namespace

namespace game {

void DeltaCreate(const Value& e) { ksl::CallScript(&ksl_Script_handleCreation, e.Get("entity")); }

// delete: the entity's Clean Up event takes its id out of the registry.
void DeltaDelete(const Value& e)
{
    WithEntity(e.Get("entityId"), [](CInstance*) { ksl::Call("instance_destroy"); });
}

// updateFace and moveSelf: turn, then queue the step (in tiles) when the update has one.
void DeltaStep(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (Has(e, "face")) ksl::Set(entity, "face", CompassLetter(e.Get("face")));
        const bool hasX = Has(e, "x"), hasY = Has(e, "y");
        if (!hasX && !hasY) return;
        const double dx = hasX ? Tile(e.Get("x")) : 0, dy = hasY ? Tile(e.Get("y")) : 0;
        ksl::CallMethod(ksl::Get(entity, "applyMoveAnimate"), dx, dy, false);
    });
}

// move: the same, except for the local player, whose own steps are predicted by the client.
void DeltaMove(const Value& e)
{
    if (IsPlayerId(e.Get("entityId"))) return;
    DeltaStep(e);
}

// rejectMove: the entity stands at once on the tile where the server has it.
void DeltaRejectMove(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (!Has(e, "x") && !Has(e, "y")) return;
        // Both coordinates are needed; an update with one of them is skipped as incomplete.
        ksl::CallMethod(ksl::Get(entity, "applyMoveForce"), Tile(e.Get("x")), Tile(e.Get("y")));
    });
}

void DeltaPath(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) { ksl::Set(entity, "path", e.Get("path")); });
}

void DeltaPathEndpointAdd(const Value& e)
{
    Value marker = Marker(Tile(e.Get("x")), Tile(e.Get("y")));
    marker.Set("idFlag", Value::Int64(kEndpointMarker));
}

void DeltaPathEndpointDelete(const Value& e)
{
    const Value x = e.Get("x"), y = e.Get("y");
    ksl::With(Value(obj::objDebugBlock), [&](CInstance* marker) {
        if (Value(ksl::Get(marker, "x").Real() / 16) == x && Value(ksl::Get(marker, "y").Real() / 16) == y)
            ksl::Call("instance_destroy");
    });
}

void DeltaLosCheck(const Value& e)
{
    const Value points = e.Get("points");
    const int count = ArrayLength(points);
    ksl::With(Value(obj::objDebugBlock), [&](CInstance* marker) {
        if (ksl::GetOr(marker, "idFlag", Value()) == Value(kSightMarker)) ksl::Call("instance_destroy");
    });
    for (int i = 0; i < count; ++i) {
        const Value point = points.At(i);
        if (!point.IsStruct()) Runtime_Error("a point must be a struct, not %s", point.Text().c_str());
        Value marker = Marker(Tile(point.Get("x")), Tile(point.Get("y")));
        marker.Set("idFlag", Value::Int64(kSightMarker));
        marker.Set("sprite_index", kSightSprite);
    }
}

// playerDied: the entity comes back with its new record on its tile; the local player follows it
// into another world; whatever aimed at it lets go.
void DeltaPlayerDied(const Value& e)
{
    const Value c = e.Get("character");
    if (!c.IsStruct()) Runtime_Error("character must be a struct, not %s", c.Text().c_str());
    const Value entityId = c.Get("entityId");
    // The tile, and the local player's world, are read before anything changes: a death without
    // them is skipped whole.
    const double x = Tile(c.Get("x")), y = Tile(c.Get("y"));
    CInstance* player = LocalPlayer();
    if (player && ksl::Get(player, "entityId") == entityId) {
        const Value worldInd = c.Get("worldInd");
        if (ksl::Get(player, "worldInd") != worldInd) GotoWorldRoom(worldInd);
    }
    WithEntity(entityId, [&](CInstance* entity) {
        ksl::CallScript(&ksl_Script_applyVariables, Value(entity), c);
        ksl::CallMethod(ksl::Get(entity, "applyMoveForce"), x, y);
    });
    auto aimsAtIt = [&](const Value& target) {
        const CInstance* aimed = ksl::Call("instance_exists", target).Bool() ? target.Instance() : nullptr;
        return aimed && ksl::GetOr(const_cast<CInstance*>(aimed), "entityId", Value()) == entityId;
    };
    ksl::With(Value(obj::objGUI), [&](CInstance* gui) {
        if (aimsAtIt(ksl::GetOr(gui, "attackTarget", Value())) && ksl::Call("variable_instance_exists", Value(gui), "setTarget").Bool())
            ksl::CallMethod(ksl::Get(gui, "setTarget"), Value(ksl::kNoone));
    });
    ksl::With(Value(obj::objProjectile), [&](CInstance* projectile) {
        if (aimsAtIt(ksl::GetOr(projectile, "target", Value()))) ksl::Set(projectile, "target", Value(ksl::kNoone));
    });
}

// teleportEntity: the entity stands on the tile in its new world; the local player's room follows
// its world, also when that is the room it is in.
void DeltaTeleportEntity(const Value& e)
{
    const Value entityId = e.Get("entityId"), worldInd = e.Get("worldInd");
    const double x = Tile(e.Get("x")), y = Tile(e.Get("y"));
    // The local player's world must have a room before anything moves: moved first, the player
    // would stay in its room with a world of no room, every entity there hidden from it.
    const bool local = IsPlayerId(entityId);
    if (local) WorldRoom(worldInd);
    WithEntity(entityId, [&](CInstance* entity) {
        ksl::CallMethod(ksl::Get(entity, "applyMoveForce"), x, y);
        ksl::Set(entity, "worldInd", worldInd);
        ksl::SetBuiltin("alarm", ksl::Global("room_speed").Real() / 2, 1);
        ksl::Set(entity, "action", "Stand");
    });
    if (local) GotoWorldRoom(worldInd);
}

}  // namespace game
