// Reach, position and facing rules (script file misc): the five reach tests, adjacency, the
// facing of a step and its compass letter, the drops in loot reach, inventory and array
// membership, item lookup, point queries over visible instances or a sprite, picking a struct
// member, entity kinds and clamping.
#include <algorithm>
#include <cmath>
#include <vector>

#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

namespace {

// The reach test: with the source as self, an instance target is measured box to box and a
// point struct box to point; within reach when the distance is at most limit. Undefined when the
// source names no live instance (the first instance of an object decides).
Value Reach(const Value& source, const Value& target, double limit)
{
    Value result;
    bool decided = false;
    ksl::With(source, [&](CInstance*) {
        if (decided) return;
        decided = true;
        Value d;
        if (ksl::Call("is_numeric", target).Bool()) {
            if (source == target) {
                result = Value(true);
                return;
            }
            d = ksl::Call("distance_to_object", target);
        } else {
            d = ksl::Call("distance_to_point", target.Get("x"), target.Get("y"));
        }
        result = Value(LessEq(d, Value(limit)));
    });
    return result;
}

// The first instance of a point query that a test accepts, or noone; the list lives for the call.
template <typename Accept>
Value FirstAtPoint(const Value& x, const Value& y, const Value& target, Accept&& accept)
{
    const Value list = ksl::Call("ds_list_create");
    ksl::Call("instance_position_list", x, y, target, list, false);
    Value result(ksl::kNoone);
    const int n = ksl::Call("ds_list_size", list).Int();
    for (int i = 0; i < n; ++i) {
        const Value inst = ksl::Call("ds_list_find_value", list, i);
        if (accept(inst)) {
            result = inst;
            break;
        }
    }
    ksl::Call("ds_list_destroy", list);
    return result;
}

}  // namespace

KSL_SCRIPT(inRange) { return Reach(args[0], args[1], 96); }
KSL_SCRIPT(inRangeShop) { return Reach(args[0], args[1], 32); }
KSL_SCRIPT(inRangeDepot) { return Reach(args[0], args[1], 16); }
KSL_SCRIPT(inRangeLoot) { return Reach(args[0], args[1], 16); }
KSL_SCRIPT(inRangeElement) { return Reach(args[0], args[1], 0); }

// adjacentTo(a, b): whether a, moved 4 pixels from its origin toward b's origin, meets b.
KSL_SCRIPT(adjacentTo)
{
    const Value a = args[0], b = args[1];
    if (a == b) return Value(true);
    const Value direction = ksl::Call("point_direction", a.Get("x"), a.Get("y"), b.Get("x"), b.Get("y"));
    Value meets(false);
    ksl::With(a, [&](CInstance* inst) {
        const Value dx = ksl::Call("lengthdir_x", 4, direction), dy = ksl::Call("lengthdir_y", 4, direction);
        meets = ksl::Call("place_meeting", Add(ksl::Get(inst, "x"), dx), Add(ksl::Get(inst, "y"), dy), b);
    });
    return Value(meets.Bool());
}

// faceDir(dx, dy): the facing 0-7 of a vector, counter-clockwise from east; a direction halfway
// between two sectors goes to the straight one (round to even).
KSL_SCRIPT(faceDir)
{
    const Value direction = ksl::Call("point_direction", 0, 0, args[0], args[1]);
    const double sector = ksl::Call("round", Div(direction, Value(45))).Real();
    return Value(std::fmod(sector, 8.0));
}

// scrFaceToCompassStr(face): the sprite-set letter of a facing; diagonals take their horizontal
// neighbour's letter. A facing outside 0-7 raises the index error.
KSL_SCRIPT(scrFaceToCompassStr)
{
    static const char* const kFaceLetter[8] = {"E", "E", "N", "W", "W", "W", "S", "E"};
    const int face = args[0].Int();
    if (face < 0 || face >= 8) Runtime_Error("index out of bounds request %d maximum size is %d", face, 8);
    return Value(kFaceLetter[face]);
}

// findDropsInRange(player): the ids of the drops of the player's world within loot reach and
// within 5 tiles, ordered by tile column, then tile row, then instance order.
KSL_SCRIPT(findDropsInRange)
{
    const Value player = args[0];
    const double px = std::floor(player.Get("x").Real() / 16), py = std::floor(player.Get("y").Real() / 16);
    const Value world = player.Get("worldInd");
    struct Found {
        double column, row;
        Value id;
    };
    std::vector<Found> found;
    ksl::With(Value(game::obj::objDrop), [&](CInstance* drop) {
        if (ksl::Get(drop, "worldInd") != world) return;
        const double tx = std::floor(ksl::Get(drop, "x").Real() / 16), ty = std::floor(ksl::Get(drop, "y").Real() / 16);
        if (std::fabs(tx - px) > 5 || std::fabs(ty - py) > 5) return;
        const Value id = ksl::Get(drop, "id");
        if (!ksl::CallScript(&ksl_Script_inRangeLoot, player, id).Bool()) return;
        found.push_back({tx, ty, id});
    });
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.column != b.column ? a.column < b.column : a.row < b.row;
    });
    Value drops = ksl::Array();
    for (const Found& f : found) drops.Push(f.id);
    return drops;
}

// hasItem(slots, itemId): whether a slot of the inventory array holds the item. The server sends
// the inventory: a slot that is no struct with an id holds no item (reading its id would end the
// shop page's drawing).
KSL_SCRIPT(hasItem)
{
    const Value slots = args[0];
    for (Value i(0); Less(i, LengthOf(slots)); i = Add(i, Value(1))) {
        const Value slot = At(slots, i);
        if (!slot.IsStruct() || !slot.Has("id")) {
            // noone is an empty slot; anything else the receive path made one already.
            if (slot != Value(ksl::kNoone))
                game::SkipServerValue("inventory slot", ksl::Call("json_stringify", slot).Text() + " is no item");
            continue;
        }
        if (slot.Get("id") == args[1]) return Value(true);
    }
    return Value(false);
}

// in(value, array): whether the array holds the value.
KSL_SCRIPT(in)
{
    const Value array = args[1];
    for (Value i(0); Less(i, LengthOf(array)); i = Add(i, Value(1)))
        if (At(array, i) == args[0]) return Value(true);
    return Value(false);
}

// get_item_info(itemId): the item's definition, or -1 for an id that names none (negative,
// fractional, past the table, or before the table arrived).
KSL_SCRIPT(get_item_info)
{
    const Value items = Items();
    Value result(-1);
    for (Value i(0); Less(i, LengthOf(items)); i = Add(i, Value(1)))
        if (i == args[0]) result = At(items, i);
    return result;
}

// instance_position_visible(x, y, target): the first visible instance at the point, or noone.
KSL_SCRIPT(instance_position_visible)
{
    return FirstAtPoint(args[0], args[1], args[2], [](const Value& inst) { return inst.Get("visible").Bool(); });
}

// instance_position_sprite(x, y, target, sprite): the first instance at the point drawn with that
// sprite, or noone; lists what it looks at to the debug output.
KSL_SCRIPT(instance_position_sprite)
{
    const Value sprite = args[3];
    const Value list = ksl::Call("ds_list_create");
    ksl::Call("instance_position_list", args[0], args[1], args[2], list, false);
    const int n = ksl::Call("ds_list_size", list).Int();
    ksl::Debug("instance_position_sprite ins count: " + Value(n).Text());
    Value result(ksl::kNoone);
    for (int i = 0; i < n; ++i) {
        const Value inst = ksl::Call("ds_list_find_value", list, i);
        ksl::Debug(inst.Text());
        if (inst.Get("sprite_index") == sprite) {
            result = inst;
            break;
        }
    }
    ksl::Call("ds_list_destroy", list);
    return result;
}

// object_property(struct, predicate): the member value the predicate last accepted, called with
// (value, best so far); undefined when it accepts none.
KSL_SCRIPT(object_property)
{
    const Value target = args[0], predicate = args[1];
    const Value names = ksl::Call("variable_struct_get_names", target);
    Value best;
    for (int i = 0; i < names.Length(); ++i) {
        const Value value = ksl::Call("variable_struct_get", target, names.At(i));
        if (ksl::CallMethod(predicate, value, best).Bool()) best = value;
    }
    return best;
}

// validType(instance): a visible monster (5) or player (1). An entity without a type is reported.
KSL_SCRIPT(validType)
{
    const Value inst = args[0];
    if (!ksl::Call("variable_instance_exists", inst, "type").Bool()) {
        ksl::Debug("Error! Object: " + ksl::Call("object_get_name", inst.Get("object_index")).Text() +
                   " doesn't have a type! All entities must have a type!");
        return Value(false);
    }
    const int64_t type = inst.Get("type").Int64();
    return Value((type == 5 || type == 1) && inst.Get("visible").Bool());
}

// clamp1(value): the value limited to -1..1.
KSL_SCRIPT(clamp1) { return ksl::Call("clamp", args[0], -1, 1); }
