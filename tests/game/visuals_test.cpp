// The short-lived objects that show combat and speech in the world, in the game running against
// the stand-in and stepped one step at a time at 60 or 30 frames a second: the floating numbers'
// lifetimes (alarm against fade), the text lists' ageing and stacking, projectiles arriving at an
// instance or a point, effects, chat bubbles, blood, and the fire field's requests.
#include <cstdlib>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/objects/Entity.h"
#include "game/scripts/Scribble.h"

using ksl::Value;
using namespace gametest;

namespace {

namespace obj = game::obj;

class VisualsTest : public WorldEntityTest {
protected:
    static Value Make(int object, double x, double y) { return ksl::Call("instance_create_layer", x, y, "Instances", object); }
    static int Count(int object) { return static_cast<int>(ksl::Call("instance_number", object).Real()); }
};

// ---- floating numbers -------------------------------------------------------------------------

TEST_F(VisualsTest, FloatingNumbersEndByTheirAlarmOrByTheirFade)
{
    EnterWorld();
    struct Case {
        const char* name;
        int object;
        int64_t frame;
        int steps;
        double climb;  // pixels climbed per step
    } cases[] = {
        // At 60 frames a second the alarm (one second) ends them before the fade (67 steps).
        {"damage at 60", obj::objTextDamage, kFrame60, 60, 0.1},
        {"elemental at 60", obj::objTextDamageElemental, kFrame60, 60, 0.1},
        {"mana shield at 60", obj::objTextDamageMp, kFrame60, 60, 0.1},
        {"healing at 60", obj::objTextHealing, kFrame60, 60, 0.1},
        {"mana at 60", obj::objTextHealMana, kFrame60, 60, 0.1},
        {"lever hint at 60", obj::objTextVisual, kFrame60, 60, 0.1},
        {"spell words at 60", obj::objTextSpells, kFrame60, 60, 0.05},
        {"critical sprite at 60", obj::objTextDamageCritical, kFrame60, 60, 0},
        {"experience at 60 (its parent's life)", obj::objExpGainNew, kFrame60, 60, 0.1},
        // At 30 the frame factor is 2: faded below 0 after 34 steps, before the alarm.
        {"damage at 30", obj::objTextDamage, kFrame30, 34, 0.1},
        {"healing at 30", obj::objTextHealing, kFrame30, 34, 0.1},
        {"experience at 30", obj::objExpGainNew, kFrame30, 34, 0.1},
        {"spell words at 30", obj::objTextSpells, kFrame30, 34, 0.05},
        // The critical sprite hardly fades: its alarm ends it at any frame rate.
        {"critical sprite at 30", obj::objTextDamageCritical, kFrame30, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value number = Make(c.object, 100, 100);
        number.Set("owner", ksl::Get(player, "id"));
        EXPECT_EQ(number.Get("text").Text(), "");
        Step(c.frame);
        EXPECT_NEAR(number.Get("y").Real(), 100 - c.climb, 1e-4);  // y is kept in single precision
        EXPECT_EQ(1 + StepsToEnd(number, c.frame), c.steps);
    }
}

TEST_F(VisualsTest, TheFloatingNumbersCreateDefaultsAndDepths)
{
    EnterWorld();
    struct Case {
        int object;
        Value colour;  // undefined: Create sets none
        double depth;  // after a step at y 100 (the climb comes after the depth)
    } cases[] = {
        {obj::objTextDamage, 255, 0},          {obj::objTextDamageElemental, 255, 0}, {obj::objTextDamageMp, 16711680, -2100},
        {obj::objTextHealing, 255, -2100},     {obj::objTextHealMana, Value(), -2100}, {obj::objTextVisual, 255, -2100},
        {obj::objTextSpells, Value(), 0},      {obj::objTextDamageCritical, 9437315, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        Value number = Make(c.object, 40, 100);
        number.Set("owner", ksl::Get(player, "id"));
        EXPECT_EQ(number.Get("size").Real(), 0.45);
        EXPECT_EQ(AlarmOf(number.Instance(), 0), 60);
        EXPECT_EQ(ksl::Call("variable_instance_exists", number, "textColor").Bool(), !c.colour.IsUndefined());
        if (!c.colour.IsUndefined()) {
            EXPECT_EQ(number.Get("textColor").Real(), c.colour.Real());
        }
        Step();
        EXPECT_EQ(number.Get("depth").Real(), c.depth);
        ksl::Call("instance_destroy", number);
    }
}

TEST_F(VisualsTest, SpellWordsEndWithTheirCaster)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    Value words = Make(obj::objTextSpells, ksl::Get(monster, "x").Real(), ksl::Get(monster, "y").Real());
    words.Set("text", "exura");
    words.Set("owner", ksl::Get(monster, "id"));
    game.Frames(2);
    EXPECT_TRUE(ksl::Call("instance_exists", words).Bool());
    PushAndSettle({R"({"event":"delete","entityId":200})"});
    game.Frames(1);
    EXPECT_FALSE(ksl::Call("instance_exists", words).Bool()) << "gone in the GUI pass after its caster";
}

// ---- text lists -------------------------------------------------------------------------------

TEST_F(VisualsTest, TextListsAgeTheirEntriesAndRenewAKnownNotice)
{
    EnterWorld();
    CInstance* list = ksl::Call("instance_find", obj::objText, 0).Instance();
    ASSERT_NE(list, nullptr);
    auto add = [&](const char* text, double life) {
        Method(list, "addText", {-1, text, life, Value(), Value()});
    };
    auto texts = [&] {
        std::vector<std::string> out;
        const Value kept = ListEntries(list);
        for (int i = 0; i < kept.Length(); ++i) out.push_back(kept.At(i).Get("text").Text());
        return out;
    };
    add("zero", 0);
    add("two", 2);
    add("three", 3);
    Step();
    EXPECT_EQ(texts(), (std::vector<std::string>{"two", "three"})) << "life 0 is gone in the first step";
    Step();
    Step();
    EXPECT_EQ(texts(), (std::vector<std::string>{"three"})) << "life n is gone in step n + 1";
    // A notice shown again gets its five seconds back instead of a second line.
    const Value found = Method(list, "textExists", {"three"});
    ASSERT_TRUE(found.IsStruct());
    found.Set("life", 300);
    Step();
    EXPECT_EQ(texts(), (std::vector<std::string>{"three"}));
    EXPECT_EQ(Method(list, "textExists", {"absent"}), Value(ksl::kNoone));
}

TEST_F(VisualsTest, TextListEntriesStackUnderTheirEntity)
{
    EnterWorld();
    CInstance* list = ksl::Call("instance_find", obj::objText, 0).Instance();
    game.Frames(2);
    const Shot before = Capture("text-list-empty.png");
    // Three notices for the local player; one for an entity that is not there (it still takes
    // its line: the next notice of that id goes one lower).
    for (const char* t : {"FIRST", "SECOND", "THIRD"}) Method(list, "addText", {-1, t, 300, Value(), Value()});
    game.Frames(2);
    const Shot after = Capture("text-list.png");
    const double px = Num(player, "draw_x"), py = Num(player, "draw_y");
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const double top = py + 20 + n * 10;
        EXPECT_GT(after.Differ(before, true, px - 12, top, px + 12, top + 7), 10) << "a line at draw_y + 20 + 10n";
    }
    EXPECT_EQ(after.Differ(before, true, px - 12, py + 52, px + 12, py + 60), 0) << "no fourth line";
}

// ---- projectiles ------------------------------------------------------------------------------

TEST_F(VisualsTest, ProjectilesArriveAtTheirInstanceOrPointAndLeaveTheirHit)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    StandAt(monster, 20, 20);
    const int hit = game::spr::sprHit;
    auto shoot = [&](double x, double y, const Value& target, double spd, bool withHit) {
        Value p = Make(obj::objProjectile, x, y);
        p.Set("target", target);
        if (target.IsStruct()) p.Set("targetPos", ksl::Struct({{"x", target.Get("x")}, {"y", target.Get("y")}}));
        else p.Set("targetPos", ksl::Struct({{"x", ksl::Get(monster, "x")}, {"y", ksl::Get(monster, "y")}}));
        p.Set("spd", spd);
        if (withHit) p.Set("hitSpr", hit);
        return p;
    };
    auto effectsAt = [&](double x, double y) {
        int n = 0;
        ksl::With(Value(obj::objEffect), [&](CInstance* e) {
            n += std::abs(Num(e, "x") - x) < 4.5 && std::abs(Num(e, "y") - y) < 4.5 && Num(e, "sprite_index") == hit;
        });
        return n;
    };
    // A tile (a struct target at its top-left corner): it flies to the tile's centre, 18 pixels
    // away at 4 a step, and ends in the step that starts less than 4 short (the fifth).
    Value atTile = shoot(Tile(20) - 18, Tile(24), ksl::Struct({{"worldInd", 0}, {"x", 20 * 16}, {"y", 24 * 16}}), 4, true);
    EXPECT_EQ(StepsToEnd(atTile, kFrame60), 5);
    EXPECT_EQ(effectsAt(Tile(20), Tile(24)), 1) << "the hit effect where it ended";
    // An instance: it homes in on the drawn position.
    Value atMonster = shoot(Tile(20) + 18, Tile(20), Value(monster), 4, false);
    EXPECT_EQ(StepsToEnd(atMonster, kFrame60), 5);
    // Half the frame rate: 8 pixels a step; 6 short, it passes the point by 2 and ends next step.
    Value slow = shoot(Tile(20) - 6, Tile(20), Value(monster), 4, false);
    Step(kFrame30);
    EXPECT_TRUE(ksl::Call("instance_exists", slow).Bool());
    EXPECT_NEAR(slow.Get("x").Real(), Tile(20) + 2, 0.01);
    EXPECT_EQ(StepsToEnd(slow, kFrame30), 1);
    // The target goes in flight: it flies on to where the target was at the shot.
    Value orphan = shoot(Tile(20), Tile(20) - 30, Value(monster), 1, true);
    const Value pos = orphan.Get("targetPos");
    PushAndSettle({R"({"event":"delete","entityId":200})"});
    ASSERT_TRUE(ksl::Call("instance_exists", orphan).Bool());
    EXPECT_LT(StepsToEnd(orphan, kFrame60), 31);
    EXPECT_EQ(effectsAt(pos.Get("x").Real(), pos.Get("y").Real()), 1);
    // Nothing to fly to: gone in its first step, with its hit effect.
    Value lost = Make(obj::objProjectile, 40, 40);
    lost.Set("hitSpr", hit);
    EXPECT_EQ(StepsToEnd(lost, kFrame60), 1);
    EXPECT_EQ(effectsAt(40, 40), 1);
    Value quiet = Make(obj::objProjectile, 60, 60);
    EXPECT_EQ(StepsToEnd(quiet, kFrame60), 1);
    EXPECT_EQ(effectsAt(60, 60), 0) << "no hit sprite, no effect";
}

// ---- effects ----------------------------------------------------------------------------------

TEST_F(VisualsTest, EffectsTakeTheirDepthAtTheFirstDrawAndEndWithTheirAnimationUnlessTheirAlarmRuns)
{
    EnterWorld();
    const double px = Num(player, "x"), py = Num(player, "y");
    auto effect = [&](double alarm, int64_t frame) {
        g_DeltaTime = frame;
        Value e = ksl::Call("instance_create_layer", px, py, "Instances", obj::objEffect,
                            ksl::Struct({{"sprite_index", game::spr::sprHit}}));
        if (alarm >= 0) ksl::With(e, [&](CInstance*) { ksl::SetBuiltin("alarm", alarm, 0); });
        return e;
    };
    Value first = effect(-1, kFrame60);
    EXPECT_EQ(first.Get("depth").Real(), -py - 50);
    EXPECT_EQ(first.Get("sprite_spell").Length(), 3);
    game.Frames(1);
    EXPECT_EQ(first.Get("depth").Real(), -py - px - 1) << "from the first draw on";
    ksl::Call("instance_destroy", first);

    struct Case {
        const char* name;
        double alarm;
        int64_t frame;
        int steps;
    } cases[] = {
        {"four frames at full speed", -1, kFrame60, 4},
        {"made in a slow frame: twice as fast", -1, kFrame30, 2},
        {"its alarm runs: it loops until the alarm", 10, kFrame60, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value e = effect(c.alarm, c.frame);
        EXPECT_EQ(StepsToEnd(e, kFrame60), c.steps);
    }
}

TEST_F(VisualsTest, BloodLiesTenSeconds)
{
    EnterWorld();
    Value blood = Make(obj::objBloodFloor, 100, 100);
    EXPECT_EQ(StepsToEnd(blood, kFrame60, 700), 600);
}

// ---- chat bubbles -----------------------------------------------------------------------------

// The text is cut at every "[": a doubled bracket escapes nothing, so the level of the bubble's
// " [[" line is read as a tag and is not shown.
TEST_F(VisualsTest, EveryBracketOpensATagEvenADoubledOne)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"Hero [[12] says:\n hi", {"Hero  says:", " hi"}},
        {"[[c_red]", {""}},
        {"[c_red]red[/c]", {"red"}},
        {"a [[[c_red]b", {"a b"}},
        {"x[[y", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines;
        for (const auto& runs : game::ParseTaggedText(c.text, 0)) {
            std::string line;
            for (const auto& r : runs) line += r.text;
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(VisualsTest, ABubbleShowsOverTheSpeakersSpotUntilTheSpeakerGoes)
{
    EnterWorld();
    CInstance* npc = Entity(100);
    game.Frames(2);
    const Shot before = Capture("bubble-none.png");
    PushAndSettle({R"({"event":"showMessages","entityId":100,"worldInd":0,"textual":"hello"})",
                   R"({"event":"showMessages","entityId":200,"worldInd":3,"textual":"far away"})"});
    ASSERT_EQ(Count(obj::objTextChat), 2);
    game.Frames(2);
    const Shot after = Capture("bubble.png");
    double sx, sy;
    game::GuiPoint(Num(npc, "x"), Num(npc, "y"), &sx, &sy);
    auto yellow = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; };
    EXPECT_GT(after.Count(false, sx - 30, sy - 36, sx + 30, sy - 24, yellow), 10) << "the NPC's name and line in yellow";
    EXPECT_EQ(before.Count(false, sx - 30, sy - 36, sx + 30, sy - 24, yellow), 0);
    CInstance* monster = Entity(kMonsterId);
    game::GuiPoint(Num(monster, "x"), Num(monster, "y"), &sx, &sy);
    EXPECT_EQ(after.Differ(before, false, sx - 20, sy - 36, sx + 20, sy - 24), 0) << "another world's bubble is not drawn";
    // The speaker goes: its bubble goes in the next GUI pass; the other one lives its five seconds.
    PushAndSettle({R"({"event":"delete","entityId":100})"});
    game.Frames(1);
    EXPECT_EQ(Count(obj::objTextChat), 1);
    CInstance* far = ksl::Call("instance_find", obj::objTextChat, 0).Instance();
    EXPECT_FALSE(ksl::Get(far, "sameWorld").Bool());
    EXPECT_LE(AlarmOf(far, 0), 300);
    EXPECT_GT(AlarmOf(far, 0), 200);
}

// The bubble's line goes through the text element's tag rules whole: a colour tag in the name or
// the message colours what follows it.
TEST_F(VisualsTest, ABubbleObeysTagsInTheNameAndTheMessage)
{
    EnterWorld();
    CInstance* npc = Entity(100);
    ksl::Set(npc, "name", "[c_red]Xenia");
    PushAndSettle({R"({"event":"showMessages","entityId":100,"worldInd":0,"textual":"[c_red]red words[/c]"})"});
    game.Frames(2);
    const Shot shot = Capture("bubble-tags.png");
    double sx, sy;
    game::GuiPoint(Num(npc, "x"), Num(npc, "y"), &sx, &sy);
    auto yellow = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; };
    auto red = [](const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
    EXPECT_GT(shot.Count(false, sx - 40, sy - 36, sx + 40, sy - 18, red), 10) << "the name and the message in red";
    EXPECT_EQ(shot.Count(false, sx - 40, sy - 36, sx + 40, sy - 18, yellow), 0) << "nothing left in the bubble's yellow";
}

// The critical-hit marker is drawn once, at half size in the GUI pass: nothing of it outside that.
// A heal's number is drawn in its salmon colour left of its point, a mana gain's in light blue
// right of it, a hit's in its own colour on it, each centred 6 pixels above the point.
TEST_F(VisualsTest, HealAndManaNumbersSitEitherSideOfTheirPoint)
{
    EnterWorld();
    const double x = Num(player, "x") - 40, y = Num(player, "y") - 40;
    const struct {
        const char* name;
        int object;
        bool (*colour)(const uint8_t*);
        int side;  // -1 left of the point, 1 right, 0 on it
    } cases[] = {
        // Hues, the small text's edges being blended into the ground: salmon, light blue, red.
        {"heal", obj::objTextHealing, [](const uint8_t* p) { return p[0] > 120 && p[0] > p[1] + 30 && p[1] > p[2]; }, -1},
        {"mana", obj::objTextHealMana, [](const uint8_t* p) { return p[2] > 120 && p[2] > p[0] + 40 && p[1] > p[0]; }, 1},
        {"hit", obj::objTextDamage, [](const uint8_t* p) { return p[0] > 120 && p[1] < p[0] / 3 && p[2] < p[0] / 3; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        game.Frames(1);
        const Shot before = Capture(std::string("number-") + c.name + "-none.png");
        Value number = Make(c.object, x, y);
        number.Set("text", 88);
        game.Frames(1);
        const Shot shot = Capture(std::string("number-") + c.name + ".png");
        double sx, sy;
        game::GuiPoint(x, y, &sx, &sy);
        const int left = shot.Count(false, sx - 24, sy - 16, sx, sy + 4, c.colour);
        const int right = shot.Count(false, sx, sy - 16, sx + 24, sy + 4, c.colour);
        EXPECT_EQ(before.Count(false, sx - 24, sy - 16, sx + 24, sy + 4, c.colour), 0);
        EXPECT_GT(left + right, 4) << "drawn in its colour";
        if (c.side < 0) EXPECT_GT(left, 2 * right);
        if (c.side > 0) EXPECT_GT(right, 2 * left);
        if (c.side == 0) EXPECT_LT(std::abs(left - right), (left + right) / 2 + 2);
        EXPECT_EQ(shot.Count(false, sx - 24, sy + 4, sx + 24, sy + 20, c.colour), 0) << "nothing below the point";
        ksl::Call("instance_destroy", number);
    }
}

TEST_F(VisualsTest, TheCriticalMarkerIsDrawnOnlyAtHalfSizeOverTheWorld)
{
    EnterWorld();
    const double x = Num(player, "x") - 48, y = Num(player, "y") - 48;
    game.Frames(2);
    const Shot before = Capture("critical-none.png");
    Value marker = Make(obj::objTextDamageCritical, x, y);
    ksl::Set(marker.Instance(), "image_speed", 0);
    game.Frames(1);
    const Shot after = Capture("critical.png");
    double sx, sy;
    game::GuiPoint(x, y, &sx, &sy);
    EXPECT_GT(after.Differ(before, false, sx - 4, sy - 4, sx + 4, sy + 4), 0) << "the half-size marker";
    // The ring between the half-size and the full-size sprite stays as it was.
    int ring = 0;
    ring += after.Differ(before, true, x - 8, y - 8, x + 8, y - 5);
    ring += after.Differ(before, true, x - 8, y + 5, x + 8, y + 8);
    ring += after.Differ(before, true, x - 8, y - 5, x - 5, y + 5);
    ring += after.Differ(before, true, x + 5, y - 5, x + 8, y + 5);
    EXPECT_EQ(ring, 0) << "no full-size copy in the world pass";
}

// ---- fire fields ------------------------------------------------------------------------------

TEST_F(VisualsTest, AFireFieldAsksForDamageOnceASecondWhileThePlayerStandsOnIt)
{
    EnterWorld();
    StandAt(player, 10, 10);
    // A field on the player's tile (fields stand at the tile's top-left corner) and one beside it.
    Value field = Make(obj::objFire_1, Tile(10) - 8, Tile(10) - 8);
    Make(obj::objFire_1, Tile(14) - 8, Tile(14) - 8);
    game.Frames(130);  // steps 1, 62 and 123 send
    ASSERT_TRUE(RunUntil([&] { return GameRequests("fireDamage").size() >= 3; }));
    EXPECT_TRUE(field.Get("stepIn").Bool());
    for (const auto& r : GameRequests("fireDamage"))
        EXPECT_PRED2(SameJson, r.body, R"({"Type":"fireDamage","posX":10,"posY":10,"onField":true})");
    // The player leaves: nothing more, however long.
    StandAt(player, 12, 10);
    game.Frames(130);
    EXPECT_FALSE(field.Get("stepIn").Bool());
    const size_t sent = GameRequests("fireDamage").size();
    EXPECT_LE(sent, 4u) << "at most one request a second";
    game.Frames(10);
    EXPECT_EQ(GameRequests("fireDamage").size(), sent);
}

}  // namespace
