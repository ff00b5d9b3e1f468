// Script file scrClient, entities from server records: the creation of an entity's instance by
// its record's type, the five spawn scripts, the copy of a record into an instance (which also
// registers the instance under the record's entity id), the update of a known entity, and the
// test for the local player's id.
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Sprite/Sprite_Table.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Schema.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(EntityAdd);
KSL_DECLARE_SCRIPT(applyVariables);
KSL_DECLARE_SCRIPT(___struct___18_applyVariables_ksl_GlobalScript_scrClient);
KSL_DECLARE_SCRIPT(spawnPlayer);
KSL_DECLARE_SCRIPT(spawnMonster);
KSL_DECLARE_SCRIPT(spawnChatNPC);
KSL_DECLARE_SCRIPT(spawnDrop);
KSL_DECLARE_SCRIPT(spawnDecor);

namespace {

constexpr const char* kInstancesLayer = "Instances";
constexpr int kDecorCollider = 27;

// Server values that the scripts read members of must be structs: a number would name an
// instance or an object instead.
void RequireStruct(const Value& value, const char* what)
{
    if (!value.IsStruct()) Runtime_Error("%s must be a struct, not %s", what, value.Text().c_str());
}

// A record the creation or the update cannot take: reported through the error report, and the
// game goes on.
void ReportRecord(const char* what, const Value& record) { ksl::Call("show_error", what + record.Text(), false); }

// The pixel of a tile coordinate: the tile's centre.
double TileCentre(const Value& tile) { return tile.Real() * 16 + 8; }

// The three shared steps of the spawn scripts: the instance at the record's tile, then the
// record's values.
Value SpawnAt(const Value& record, const Value& object)
{
    RequireStruct(record, "an entity record");
    const double x = TileCentre(record.Get("x")), y = TileCentre(record.Get("y"));
    Value inst = ksl::Call("instance_create_layer", x, y, kInstancesLayer, object);
    ksl::CallScript(&ksl_Script_applyVariables, inst, record);
    return inst;
}

// item_get(item, key): the member of the item's definition in the global `items`.
Value ItemGet(const Value& item, const char* key) { return ksl::CallScript(&ksl_Script_item_get, item, key); }

// Whether a record key names a variable the client keeps for itself: a method an entity's Create
// bound (its step, its setup, ...), a handle it owns (its path queue, its decor's collision block,
// its notice list), the path's length, whether it outlives its room, or the engine's own motion (an
// entity moves only from tile to tile). A server value there would be called with each step, clear
// and destroy another queue, read a point of an empty path, destroy every instance of the object it
// names when the entity goes, lose the entity (the local player's too) at the next room change, or
// move it off the tile the server gave it in every step (the local player then walks no more).
bool ClientOwned(const Value& inst, const std::string& key)
{
    for (const char* name : {"movePath", "movePathSize", "collider", "banText", "setup", "persistent", "speed", "hspeed",
                             "vspeed", "direction", "friction", "gravity", "gravity_direction", "path_index",
                             "path_speed", "path_position"})
        if (key == name) return true;
    return ksl::Call("variable_instance_exists", inst, key).Bool() &&
           ksl::Call("is_method", ksl::Call("variable_instance_get", inst, key)).Bool();
}

// The glide's drawn position and hop counters, which every step computes with: a value that is
// no number would stop the game in each step, so only numbers are taken.
bool GlideNumber(const std::string& key)
{
    for (const char* name : {"draw_x", "draw_y", "temp_x", "temp_y", "hopTimer", "hopTime"})
        if (key == name) return true;
    return false;
}

}  // namespace

namespace game {

CInstance* LocalPlayer()
{
    const Value player = ksl::Global("playerIns");
    return ksl::Call("instance_exists", player).Bool() ? player.Instance() : nullptr;
}

bool IsPlayerId(const Value& entityId)
{
    CInstance* player = LocalPlayer();
    return player && ksl::GetOr(player, "entityId", Value()) == entityId;
}

Value SpriteIndex(const Value& name)
{
    if (ksl::FunctionExists("asset_get_index")) return ksl::Call("asset_get_index", name);
    return Value(name.IsString() ? Sprite_FindByName(name.Text().c_str()) : -1);
}

void PlaceDecorCollider(CInstance* decor)
{
    if (!decor) return;
    const Value properties = ksl::GetOr(decor, "properties", Value());
    if (!properties.IsStruct() || !ksl::Call("variable_struct_exists", properties, "collision").Bool()) return;
    if (ksl::Call("instance_exists", ksl::GetOr(decor, "collider", Value(ksl::kNoone))).Bool()) return;
    ksl::Set(decor, "collider", ksl::Call("instance_create_layer", ksl::Get(decor, "x").Real() - 8,
                                          ksl::Get(decor, "y").Real() - 8, kInstancesLayer, kDecorCollider));
}


}  // namespace game

// applyVariables(instance, record): every key of the record into the instance (x and y aside, and
// the client's own methods and handles; premium as {expires: int64}; the registration at the
// entityId key's turn), then its setup.
KSL_SCRIPT(applyVariables)
{
    const Value inst = args[0], record = args[1];
    RequireStruct(record, "an entity record");
    if (ksl::Call("variable_instance_exists", inst, "movePath").Bool()) {
        ksl::Call("ds_queue_clear", inst.Get("movePath"));
        inst.Set("movePathSize", 0);
    }
    const Value names = ksl::Call("variable_struct_get_names", record);
    const int count = names.Length();
    for (int i = 0; i < count; ++i) {
        const Value name = names.At(i);
        const std::string key = name.Text();
        if (key == "x" || key == "y") continue;
        if (ClientOwned(inst, key) || game::IsEntityWorkingVariable(key)) {
            game::SkipServerValue("entity record key", "\"" + key + "\" names a variable the client keeps itself");
            continue;
        }
        // Only a number for the glide's own counters: any other kind stops the game in each step.
        if (GlideNumber(key) && !record.Get(key.c_str()).IsNumber()) {
            game::SkipServerValue("entity record key", "\"" + key + "\" is no number");
            continue;
        }
        if (key == "visible") {
            game::SkipOnError("entity record key", [&] { inst.Set("visible", record.Get("visible")); });
        } else if (key == "premium") {
            RequireStruct(record.Get("premium"), "premium");
            inst.Set("premium", ksl::New(&ksl_Script____struct___18_applyVariables_ksl_GlobalScript_scrClient,
                                         ksl::Call("int64", record.Get("premium").Get("expires"))));
        } else if (key == "entityId") {
            ksl::CallScript(&ksl_Script_EntityAdd, record.Get("entityId"), inst);
            inst.Set("entityId", record.Get("entityId"));
        } else {
            // A built-in variable that refuses the value (a text for a number, a path that does
            // not exist) leaves that one key out, not the whole record.
            game::SkipOnError("entity record key", [&] {
                ksl::Call("variable_instance_set", inst, name, ksl::Call("variable_struct_get", record, name));
            });
        }
    }
    // The members the record left out that the game reads of every entity (of every player) get
    // their fallbacks, unless the entity already has them.
    const Value object = inst.Get("object_index");
    game::FillInstance(inst.Instance(), object == Value(game::obj::objPlayer) || object == Value(game::obj::objOtherPlayer));
    if (ksl::Call("variable_instance_exists", inst, "setup").Bool()) ksl::CallMethod(inst.Get("setup"));
    return Value();
}

// The premium state an entity keeps of its record: {expires}.
KSL_SCRIPT(___struct___18_applyVariables_ksl_GlobalScript_scrClient)
{
    ksl::Set(self, "expires", args[0]);
    return Value();
}

// spawnPlayer(record, object): a player; override_visible keeps the server's visibility.
KSL_SCRIPT(spawnPlayer)
{
    Value inst = SpawnAt(args[0], args[1]);
    inst.Set("override_visible", inst.Get("visible"));
    return inst;
}

KSL_SCRIPT(spawnMonster) { return SpawnAt(args[0], game::obj::objMonster); }

// spawnChatNPC(record): an NPC without health to show, drawn with the sprite its record names.
KSL_SCRIPT(spawnChatNPC)
{
    Value inst = SpawnAt(args[0], game::obj::objNpc);
    inst.Set("hp", -1);
    inst.Set("maxHp", -1);
    // A record without a sprite name (or with another value) gives an NPC without a sprite, not
    // an update cut short after the NPC was made.
    const Value sprite = ksl::GetOr(inst.Instance(), "sprite", Value());
    inst.Set("sprite_index", sprite.IsString() ? game::SpriteIndex(sprite) : Value(-1));
    return inst;
}

// spawnDrop(record, object): an item on the ground, drawn with its item's sprite.
KSL_SCRIPT(spawnDrop)
{
    const Value record = args[0];
    Value inst = SpawnAt(record, args[1]);
    inst.Set("sprite_index", ItemGet(record.Get("itemId"), "sprite"));
    return inst;
}

// spawnDecor(record, object): decor with the sprite of its properties, at the depth of the
// instance running the script + 50 (the rune wall keeps its own), and a collision block when it
// blocks.
KSL_SCRIPT(spawnDecor)
{
    const Value record = args[0];
    Value inst = SpawnAt(record, args[1]);
    const Value properties = record.Get("properties");
    RequireStruct(properties, "properties");
    const Value sprite = properties.Get("sprite");
    inst.Set("sprite_index", game::SpriteIndex(sprite));
    if (sprite != Value("sprMwallRune")) inst.Set("depth", (self ? ksl::GetOr(self, "y", Value(0)).Real() : 0) + 50);
    inst.Set("collider", Value(ksl::kNoone));
    game::PlaceDecorCollider(inst.Instance());
    return inst;
}

// handleCreation(record): the instance of the record's entity type; entities of another world
// than the local player's are created hidden.
KSL_SCRIPT(handleCreation)
{
    const Value record = args[0];
    if (!record.IsStruct()) {
        ReportRecord("[create]: unkown type for entity: ", record);
        return Value();
    }
    const Value type = record.Get("type");
    // A record that reuses the local player's entity id is not created: the id would then name
    // another instance, and the player's own would be lost to every update.
    if (type != Value(1) && game::HasMember(record, "entityId") && game::IsPlayerId(record.Get("entityId")))
        Runtime_Error("entity %s is the local player's; a record of type %s is not created for it",
                      record.Get("entityId").Text().c_str(), type.Text().c_str());
    Value inst(ksl::kNoone);
    if (type == Value(1)) {
        if (!game::IsPlayerId(record.Get("entityId")))
            inst = ksl::CallScript(&ksl_Script_spawnPlayer, record, game::obj::objOtherPlayer);
    } else if (type == Value(5)) {
        inst = ksl::CallScript(&ksl_Script_spawnMonster, record, game::obj::objMonster);
    } else if (type == Value(4)) {
        inst = ksl::CallScript(&ksl_Script_spawnDrop, record, game::obj::objDrop);
    } else if (type == Value(3)) {
        inst = ksl::CallScript(&ksl_Script_spawnDecor, record, game::obj::objDecor);
    } else if (type == Value(2)) {
        inst = ksl::CallScript(&ksl_Script_spawnChatNPC, record, game::obj::objNpc);
    } else {
        // Reported and left; the game goes on.
        ReportRecord("[create]: unkown type for entity: ", record);
    }
    CInstance* player = game::LocalPlayer();
    if (player && ksl::Call("instance_exists", inst).Bool())
        inst.Set("visible", inst.Get("worldInd") == ksl::Get(player, "worldInd"));
    return Value();
}

// handleUpdate(record, instance): a record for a known entity, run with the entity as self. The
// update method of its type is called when the entity has one; otherwise the record's values are
// copied into the entity.
KSL_SCRIPT(handleUpdate)
{
    const Value record = args[0], inst = args[1];
    const Value type = record.Get("type");
    const char* method = type == Value(1) ? "applyPlayer"
                         : type == Value(5) ? "applyMonster"
                         : type == Value(4) ? "applyDrop"
                         : type == Value(3) ? "applyDecor"
                                            : nullptr;
    if (!method) {
        ReportRecord("[update]: unknown type for entity: ", record);
        return Value();
    }
    if (ksl::Call("variable_instance_exists", Value(self), method).Bool())
        ksl::CallMethod(ksl::Get(self, method), record, inst);
    else
        ksl::CallScript(&ksl_Script_applyVariables, inst, record);
    return Value();
}

KSL_SCRIPT(isPlayerId) { return Value(game::IsPlayerId(args[0])); }
