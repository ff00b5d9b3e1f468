// World-update events that show what happens to entities: damage, healing and mana with their
// floating numbers, blood and effects; levels, experience and skills; projectiles, effects and
// area actions; chat lines, spell words and broadcasts; direct damage.
#include <cmath>
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Protocol.h"
#include "game/scripts/Rules.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(___struct___35_scrClientJson_ksl_GlobalScript_scrClient);
KSL_DECLARE_SCRIPT(___struct___36_scrClientJson_ksl_GlobalScript_scrClient);

namespace {

// Sprites of the effects.
constexpr int kHitSprite = 1514, kManaHitSprite = 897, kNoDamageSprite = 1205;
constexpr int kHealSprite = 1246, kManaSprite = 38, kRuneSprite = 193, kExhaustSprite = 1205;
constexpr int kFireSprite = 1045;

// Colours of the damage numbers.
constexpr int kCriticalColour = 10158221, kDamageColour = 255, kWhite = 16777215;
constexpr int kElementColours[] = {4235519, 65280, 8421504, 16711935, 65535, 16776960};

template <typename F>
void WithEntity(const Value& entityId, F&& body)
{
    ksl::With(game::EntityFind(entityId), body);
}

double Num(CInstance* inst, const char* name) { return ksl::Get(inst, name).Real(); }

// An instance of an object at the entity's position.
Value AtEntity(CInstance* entity, int object, const Value& vars = Value())
{
    return game::CreateAt(Num(entity, "x"), Num(entity, "y"), object, vars);
}

Value Effect(CInstance* entity, int sprite)
{
    return game::CreateEffect(Num(entity, "x"), Num(entity, "y"), Value(sprite));
}

Value Number(CInstance* entity, int object, const Value& text)
{
    Value t = AtEntity(entity, object);
    t.Set("text", text);
    return t;
}

bool Positive(const Value& v) { return v.Real() > 0; }

void LevelText(const std::string& text) { game::AddText(game::obj::objText, "draw_textGUI", Value(text), false); }

void DeathMessage(const Value& exploss)
{
    ksl::Call("show_message_async", "You died!\nBrave adventurer you met a sad fate!\nGods did a sacrifice to bring you back to life "
                                    "\nwith a small sacrifice!\nYou lost " +
                                        exploss.Text() + " experience points.");
}

void Copy(CInstance* entity, const Value& e, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) game::RequireVitalNumber(e, key);
    // A member the update left out (or that was left out for its kind) keeps its variable.
    for (const char* key : keys)
        if (game::HasMember(e, key)) ksl::Set(entity, key, e.Get(key));
}

// The tile a target names by `targetPos`; without a number for each member asked for, there is
// no place or world to show anything at, and the update is skipped.
Value TargetTile(const Value& target, std::initializer_list<const char*> members)
{
    const Value pos = target.Get("targetPos");
    if (!pos.IsStruct()) Runtime_Error("targetPos must be a struct, not %s", pos.Text().c_str());
    for (const char* m : members)
        if (!game::HasMember(pos, m) || !pos.Get(m).IsNumber()) Runtime_Error("targetPos has no number %s", m);
    return pos;
}

// get_endpoint(target): the entity a target names by `id`, or the top-left corner of its
// `targetPos` tile as {worldInd, x, y}.
Value Endpoint(const Value& target)
{
    if (!target.IsStruct()) Runtime_Error("target must be a struct, not %s", target.Text().c_str());
    if (!game::HasMember(target, "id")) TargetTile(target, {"worldInd", "x", "y"});
    return ksl::CallScript(&ksl_Script_get_endpoint, target);
}

// A member of an endpoint: an instance's variable, a struct's member; undefined for noone.
Value EndpointMember(const Value& endpoint, const char* name)
{
    if (endpoint.IsStruct()) return endpoint.Get(name);
    CInstance* inst = endpoint.Instance();
    return inst ? ksl::GetOr(inst, name, Value()) : Value();
}

Value PlayerWorld()
{
    CInstance* player = game::LocalPlayer();
    return player ? ksl::GetOr(player, "worldInd", Value()) : Value();
}

}  // namespace

namespace game {

// ---- damage -----------------------------------------------------------------------------------

void DeltaDamageEntity(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (!SameWorldAsPlayer(entity)) return;
        const Value damage = e.Get("damage");
        const double d = damage.Real();
        const bool toMana = e.Get("buff").Bool() && Num(entity, "mp") > 0;
        if (toMana) {
            const double mp = Num(entity, "mp") - d;
            ksl::Set(entity, "mp", mp);
            if (d > 0 && mp < 0) {
                // The mana covered part of the hit; health takes the rest.
                ksl::Set(entity, "hp", Num(entity, "hp") + mp);
                ksl::Set(entity, "mp", 0);
                Number(entity, obj::objTextDamage, damage);
                AtEntity(entity, obj::objBloodFloor);
                Effect(entity, kHitSprite);
            } else if (d > 0) {
                Number(entity, obj::objTextDamageMp, damage);
                Effect(entity, kManaHitSprite);
            } else {
                Effect(entity, kNoDamageSprite);
            }
            return;
        }
        ksl::Set(entity, "hp", Num(entity, "hp") - d);
        if (!(d > 0)) {
            Effect(entity, kNoDamageSprite);
            return;
        }
        if (game::HasMember(e, "critical") && e.Get("critical") == Value(true)) {
            Number(entity, obj::objTextDamage, damage).Set("textColor", kCriticalColour);
            AtEntity(entity, obj::objTextDamageCritical);
        } else if (game::HasMember(e, "subType")) {
            Value t = Number(entity, obj::objTextDamageElemental, damage);
            const Value subType = e.Get("subType");
            for (int n = 0; n < 6; ++n)
                if (subType == Value(n)) t.Set("textColor", kElementColours[n]);
        } else {
            Number(entity, obj::objTextDamage, damage).Set("textColor", kDamageColour);
        }
        AtEntity(entity, obj::objBloodFloor);
        Effect(entity, kHitSprite);
    });
}

// ---- levels, experience, skills ---------------------------------------------------------------

void DeltaLevelUp(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        Copy(entity, e, {"hp", "maxHp", "mp", "maxMp", "level", "experience", "moveSpeed", "currentAttributePoints"});
        const Value level = ksl::Get(entity, "level");
        LevelText("You advanced from level " + Value(level.Real() - 1).Text() + " to level " + level.Text());
    });
}

void DeltaLevelDown(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        Copy(entity, e,
             {"hp", "maxHp", "mp", "maxMp", "level", "experience", "moveSpeed", "currentAttributePoints", "attributePoints"});
        DeathMessage(e.Get("exploss"));
    });
}

void DeltaExpLoss(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        Copy(entity, e, {"experience", "currentAttributePoints", "attributePoints"});
        DeathMessage(e.Get("exploss"));
    });
}

void DeltaSkillUpdate(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) { Copy(entity, e, {"skills", "bonusSkills"}); });
}

void DeltaSkillUp(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        const Value skills = ksl::Get(entity, "skills"), name = e.Get("skillName"), skill = e.Get("skill");
        if (!skills.IsStruct() || !skill.IsStruct()) Runtime_Error("skills and skill must be structs");
        // The level told is checked before the skill is stored: without it the advance is skipped whole.
        if (!HasMember(skill, "level") || !skill.Get("level").IsNumber()) Runtime_Error("skill %s has no level", name.Text().c_str());
        ksl::Call("variable_struct_set", skills, name, skill);
        LevelText("You advanced to " + name.Text() + " skill " + skill.Get("level").Text());
    });
}

void DeltaSkillGain(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        const Value skills = ksl::Get(entity, "skills");
        if (!skills.IsStruct()) Runtime_Error("skills must be a struct");
        Value skill = ksl::Call("variable_struct_get", skills, e.Get("skillName"));
        if (!skill.IsStruct()) Runtime_Error("no skill %s", e.Get("skillName").Text().c_str());
        skill.Set("tick", skill.Get("tick").Real() + e.Get("tick").Real());
    });
}

void DeltaExperienceGain(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        const Value gain = e.Get("experienceGain");
        if (IsPlayerId(e.Get("entityId"))) {
            // The hunting statistics; a runtime error ends this block silently (the analyzer
            // may not have set them yet).
            try {
                // Statistics the analyzer has not set yet cannot be compared or added to.
                for (const char* name : {"timeStart", "experienceGained"})
                    if (!ksl::GlobalExists(name) || ksl::Global(name).IsUndefined())
                        Runtime_Error("Cannot compare unset variables");
                if (ksl::Global("timeStart") == Value(0)) ksl::SetGlobal("timeStart", ksl::CallScript(&ksl_Script_get_ms_now));
                const double actual = (ksl::CallScript(&ksl_Script_get_ms_now).Real() - ksl::Global("timeStart").Real()) / 1000;
                ksl::SetGlobal("timeActual", actual);
                ksl::SetGlobal("experienceGained", ksl::Global("experienceGained").Real() + gain.Real());
                ksl::SetBuiltin("alarm", ksl::Global("room_speed").Real() * 2, 9);
                // The rate per hour, the floating-point quotient: infinite while no time has gone by.
                if (ksl::Builtin("alarm", 9).Real() > 0)
                    ksl::SetGlobal("experienceMinute", std::floor(ksl::Global("experienceGained").Real() / actual * 3600));
            } catch (const ZKKSLException&) {
            }
        }
        if (e.Get("worldInd") != PlayerWorld()) return;
        ksl::Set(entity, "experience", ksl::Get(entity, "experience").Real() + gain.Real());
        Value t = Number(entity, obj::objExpGainNew, gain);
        t.Set("textColor", kWhite);
    });
}

// ---- projectiles, effects, area actions -------------------------------------------------------

void DeltaSpawnProjectile(const Value& e)
{
    const Value endpoint = Endpoint(e.Get("target"));
    const Value spriteName = e.Get("sprite");
    const Value sprite = spriteName.IsString() ? SpriteIndex(spriteName) : spriteName;
    WithEntity(e.Get("entityId"), [&](CInstance* shooter) {
        if (!SameWorldAsPlayer(shooter)) return;
        // A target entity the client does not know gives no aim: no projectile.
        if (!endpoint.IsStruct() && !endpoint.Instance()) return;
        // The projectile moves by its speed each step and ends on arrival: a speed that is no
        // number would stop the game there, and one of 0 or less would never arrive, so a stream
        // of them would pile up without bound; such a projectile is not made.
        const Value speed = e.Get("speed");
        if (!speed.IsNumber() || !(speed.Real() > 0))
            Runtime_Error("speed must be a number above 0, not %s", speed.Text().c_str());
        Value p = AtEntity(shooter, obj::objProjectile);
        p.Set("sprite_index", sprite);
        p.Set("target", endpoint);
        p.Set("worldInd", e.Get("worldInd"));
        p.Set("visible", PlayerWorld() == e.Get("worldInd"));
        const Value tx = EndpointMember(endpoint, "x"), ty = EndpointMember(endpoint, "y");
        p.Set("targetPos", ksl::Struct({{"x", tx}, {"y", ty}}));
        p.Set("spd", e.Get("speed"));
        p.Set("image_angle", ksl::Call("point_direction", Num(shooter, "x"), Num(shooter, "y"), tx, ty));
        if (game::HasMember(e, "hitSpr")) {
            const Value h = SpriteIndex(e.Get("hitSpr"));
            if (h != Value(-1)) p.Set("hitSpr", h);
        }
    });
}

void DeltaSpawnEffect(const Value& e)
{
    const Value endpoint = Endpoint(e.Get("target"));
    const Value world = EndpointMember(endpoint, "worldInd");
    if (world.IsUndefined() || world != PlayerWorld()) return;
    const Value sprite = e.Get("sprite");
    const Value effect = CreateEffect(EndpointMember(endpoint, "x").Real(), EndpointMember(endpoint, "y").Real(), SpriteIndex(sprite));
    ksl::Debug("Created effect with sprite: " + ksl::Call("string", sprite).Text() + " (" +
               ksl::Call("string", effect.Get("sprite_index")).Text() + ")");
}

void DeltaActionRadius(const Value& e)
{
    const Value spriteName = e.Get("spriteStr");
    const Value sprite = SpriteIndex(spriteName);
    const Value target = e.Get("target");
    if (!target.IsStruct()) Runtime_Error("target must be a struct, not %s", target.Text().c_str());
    Value world;
    bool found = false;
    if (game::HasMember(target, "id"))
        WithEntity(target.Get("id"), [&](CInstance* entity) {
            world = ksl::GetOr(entity, "worldInd", Value());
            found = true;
        });
    if (!found) world = TargetTile(target, {"worldInd"}).Get("worldInd");
    if (world != PlayerWorld()) return;
    const Value points = e.Get("points");
    const int count = ArrayLength(points);
    for (int i = 0; i < count; ++i) {
        const Value pt = points.At(i);
        // A tile without numbers for its place stops the marking there: no effect at a stand-in place.
        if (!pt.IsStruct() || !HasMember(pt, "x") || !HasMember(pt, "y") || !pt.Get("x").IsNumber() || !pt.Get("y").IsNumber())
            Runtime_Error("a point must be a struct with numbers x and y, not %s", pt.Text().c_str());
        Value effect = CreateAt(pt.Get("x").Real() * 16 + 8, pt.Get("y").Real() * 16 + 8, obj::objEffect);
        effect.Set("target", Value(ksl::kNoone));
        effect.Set("sprite_index", sprite);
    }
}

// ---- heal, mana, rune, exhaust ----------------------------------------------------------------

void DeltaHealEntity(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (!SameWorldAsPlayer(entity)) return;
        const Value heal = e.Get("heal");
        ksl::Set(entity, "hp", Num(entity, "hp") + heal.Real());
        Effect(entity, kHealSprite);
        Value t = AtEntity(entity, obj::objTextHealing);
        if (Positive(heal)) t.Set("text", heal);
    });
}

void DeltaManaEntity(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (!SameWorldAsPlayer(entity)) return;
        const Value mana = e.Get("mpIncr");
        ksl::Set(entity, "mp", Num(entity, "mp") + mana.Real());
        Value t = AtEntity(entity, obj::objTextHealMana);
        if (Positive(mana)) t.Set("text", mana);
        Effect(entity, kManaSprite);
    });
}

void DeltaRuneCreate(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (SameWorldAsPlayer(entity)) Effect(entity, kRuneSprite);
    });
    if (IsPlayerId(e.Get("entityId"))) RefreshHotkeys();
}

void DeltaPlayerExhaust(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (!SameWorldAsPlayer(entity)) return;
        Effect(entity, kExhaustSprite);
        const Value f = ksl::Call("instance_position", Num(entity, "x"), Num(entity, "y"), obj::objEffect);
        ksl::With(f, [](CInstance* effect) {
            const Value spells = ksl::GetOr(effect, "sprite_spell", Value());
            const Value sprite = ksl::Get(effect, "sprite_index");
            for (int i = 0; i < spells.Length(); ++i)
                if (spells.At(i) == sprite) {
                    ksl::Call("instance_destroy");
                    return;
                }
        });
    });
}

// ---- chat, spell words, broadcasts ------------------------------------------------------------

// A chat text as the bubble, the chat log and the spell words keep it: a text past
// kMaxChatCharacters characters is cut there (a line of megabytes, drawn in every frame, freezes
// frames); any other value is kept as it came.
static Value ChatText(const Value& textual)
{
    return textual.IsString() ? Value(CutText(textual.Text(), kMaxChatCharacters)) : textual;
}

void DeltaShowMessages(const Value& e)
{
    const bool sameWorld = e.Get("worldInd") == PlayerWorld();
    WithEntity(e.Get("entityId"), [&](CInstance* speaker) {
        const Value textual = ChatText(e.Get("textual"));
        // At most kMaxChatBubbles bubbles stand, the oldest giving way: a burst of tens of
        // thousands, drawn in every frame for five seconds, freezes frames.
        if (ksl::Call("instance_number", obj::objTextChat).Real() >= kMaxChatBubbles)
            ksl::With(ksl::Call("instance_find", obj::objTextChat, 0), [](CInstance*) { ksl::Call("instance_destroy"); });
        Value bubble = AtEntity(speaker, obj::objTextChat);
        bubble.Set("text", textual);
        bubble.Set("owner", ksl::Get(speaker, "id"));
        if (!sameWorld) bubble.Set("sameWorld", false);
        ksl::With(Value(obj::objGUI), [&](CInstance* gui) {
            const Value owner = bubble.Get("owner");
            ksl::Set(gui, "owner", owner);
            ksl::Set(gui, "textToSend", textual);
            // NPCs and monsters have no level: their lines keep an undefined one, and the chat
            // panel shows them without it, as their bubbles do.
            const Value entry = ksl::New(sameWorld ? &ksl_Script____struct___35_scrClientJson_ksl_GlobalScript_scrClient
                                                   : &ksl_Script____struct___36_scrClientJson_ksl_GlobalScript_scrClient,
                                         owner, ksl::GetOr(owner.Instance(), "level", Value()), ksl::Get(gui, "textToSend"));
            const Value log = ksl::Get(gui, "chatMessages");
            // The HUD drops one line a frame: a stream of lines faster than that grows the log
            // without bound and freezes frames drawing it; its newest kMaxChatLines stay.
            if (log.IsArray() && log.Length() >= kMaxChatLines)
                ksl::Call("array_delete", log, 0, log.Length() - kMaxChatLines + 1);
            ksl::Call("array_push", log, entry);
        });
    });
}

void DeltaShowMessagesSpells(const Value& e)
{
    if (e.Get("worldInd") != PlayerWorld()) return;
    WithEntity(e.Get("entityId"), [&](CInstance* caster) {
        Value words = AtEntity(caster, obj::objTextSpells);
        words.Set("text", ChatText(e.Get("textual")));
        words.Set("owner", ksl::Get(caster, "id"));
    });
}

void DeltaShowBroadcast(const Value& e) { AddText(obj::objText, "draw_textBroadcast", e.Get("text"), false); }

void DeltaServerSave(const Value& e)
{
    if (IsPlayerId(e.Get("entityId"))) AddText(obj::objTextBroadcast, "draw_textBroadcast", e.Get("text"), false);
}

// ---- direct damage ----------------------------------------------------------------------------

void DeltaFireDirect(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (!SameWorldAsPlayer(entity)) return;
        const Value damage = e.Get("damage");
        ksl::Set(entity, "hp", Num(entity, "hp") - damage.Real());
        Number(entity, obj::objTextDamage, damage);
        Effect(entity, kFireSprite);
    });
}

}  // namespace game

// The chat-log entries {owner, level, msgs}: one constructor for a speaker in the local player's
// world, one for a speaker in another world.
namespace {
void FillChatEntry(CInstance* self, const ksl::Args& args)
{
    ksl::Set(self, "owner", args[0]);
    ksl::Set(self, "level", args[1]);
    ksl::Set(self, "msgs", args[2]);
}
}  // namespace

KSL_SCRIPT(___struct___35_scrClientJson_ksl_GlobalScript_scrClient)
{
    FillChatEntry(self, args);
    return Value();
}

KSL_SCRIPT(___struct___36_scrClientJson_ksl_GlobalScript_scrClient)
{
    FillChatEntry(self, args);
    return Value();
}
