// The marks over a player's paper doll, read from the draw calls of its world draw event: the one
// PvP skull by colour precedence (yellow only for the players it lists), the party mark of the
// local player's party (the leader's apart), the guild mark by war state against the local
// player's guild, the attack-target marker under another player's doll, and the "Loading..." text
// of a player not set up yet; and a monster's health bar in the GUI pass, on screen or off it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "game/GameAssets.h"

using ksl::Value;

namespace {

// One recorded draw: the built-in's name and its arguments.
struct DrawCall {
    std::string fn;
    std::vector<Value> args;
    double Arg(size_t i) const { return i < args.size() && args[i].IsNumber() ? args[i].Real() : -99999; }
};
std::vector<DrawCall> g_draws;

void Record(const char* fn, int argc, RValue* a)
{
    DrawCall c{fn, {}};
    for (int i = 0; i < argc; ++i) c.args.push_back(Value::Copy(a[i]));
    g_draws.push_back(std::move(c));
}
void SpriteExt(RValue&, CInstance*, CInstance*, int argc, RValue* a)
{
    // The colour is taken as the built-in takes it: a value it cannot read as a number raises.
    if (argc > 7) Arg_GetInt32(argc, a, 7);
    Record("draw_sprite_ext", argc, a);
}
void Sprite(RValue&, CInstance*, CInstance*, int argc, RValue* a) { Record("draw_sprite", argc, a); }
void Text(RValue&, CInstance*, CInstance*, int argc, RValue* a) { Record("draw_text", argc, a); }
void HealthBar(RValue&, CInstance*, CInstance*, int argc, RValue* a) { Record("draw_healthbar", argc, a); }

// Replaces a drawing built-in by the recorder while it lives.
class DrawRecorder {
public:
    DrawRecorder()
    {
        Swap("draw_sprite_ext", SpriteExt);
        Swap("draw_sprite", Sprite);
        Swap("draw_text", Text);
        Swap("draw_healthbar", HealthBar);
    }
    ~DrawRecorder()
    {
        for (auto& [name, fn] : saved_) Function_Replace(name, fn);
    }

private:
    void Swap(const char* name, BuiltinFunctionPtr fn)
    {
        int id = -1;
        ASSERT_TRUE(Function_Find(name, &id));
        saved_.push_back({name, Function_Entry(id)->function});
        Function_Replace(name, fn);
    }
    std::vector<std::pair<const char*, BuiltinFunctionPtr>> saved_;
};

constexpr int kSkull = 874, kLeader = 1317, kMember = 1111, kGuild = 1649, kOwnWar = 1509, kEnemy = 1351, kTarget = 408;
const int kMarkSprites[] = {kSkull, kLeader, kMember, kGuild, kOwnWar, kEnemy};

class PlayerMarksTest : public gametest::WorldEntityTest {
protected:
    // The calls of one run of the instance's world draw event.
    static std::vector<DrawCall> Draw(CInstance* who)
    {
        g_draws.clear();
        {
            DrawRecorder recorder;
            ksl::With(Value(who), [](CInstance*) { ksl::Call("event_perform", 8, 0); });
        }
        return g_draws;
    }
    // The mark draws (sprite_ext of a mark sprite) among the calls.
    static std::vector<DrawCall> Marks(const std::vector<DrawCall>& calls)
    {
        std::vector<DrawCall> out;
        for (const DrawCall& c : calls)
            if (c.fn == "draw_sprite_ext" && std::count(std::begin(kMarkSprites), std::end(kMarkSprites), (int)c.Arg(0)))
                out.push_back(c);
        return out;
    }
    static const DrawCall* Find(const std::vector<DrawCall>& marks, std::initializer_list<int> sprites)
    {
        for (const DrawCall& c : marks)
            for (int s : sprites)
                if (c.Arg(0) == s) return &c;
        return nullptr;
    }
    int CrashLines() const
    {
        const std::vector<std::string> lines = DebugLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [](const std::string& l) { return l.find("###### GUILD CRASH") != std::string::npos; }));
    }
    static Value Json(const std::string& text) { return ksl::Call("json_parse", text); }
};

TEST_F(PlayerMarksTest, OneSkullByColourAndTheYellowOnlyForThePlayersItLists)
{
    EnterWorld();
    const std::string own = ksl::Get(player, "_id").Text();
    ASSERT_FALSE(own.empty());
    const std::string listed = "{\"" + own + "\":1}";
    struct Case {
        const char* what;
        std::string skulls;
        int frame;  // -1: no skull
    } cases[] = {
        {"none on", "{}", -1},
        {"every colour off", R"({"red":null,"white":null,"yellow":null})", -1},
        {"red hides white", R"({"white":5,"red":5})", 1},
        {"white alone", R"({"white":5})", 0},
        {"white before yellow", R"({"white":5,"yellow":)" + listed + "}", 0},
        {"yellow listing the local player", R"({"white":null,"yellow":)" + listed + "}", 2},
        {"yellow listing someone else", R"({"white":null,"yellow":{"player-77":1}})", -1},
        {"yellow with no one listed", R"({"yellow":{}})", -1},
    };
    // One player of the world per case, each from its own server record.
    std::vector<std::string> records;
    for (size_t i = 0; i < std::size(cases); ++i)
        records.push_back(Create(600 + static_cast<int>(i), 1, 3 + static_cast<int>(i), 5,
                                 R"("name":"P","pvp":{"timer":{"skullExpire":)" + cases[i].skulls + "}}"));
    PushAndSettle(records);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        CInstance* who = Entity(600 + static_cast<double>(i));
        ASSERT_NE(who, nullptr) << c.what;
        const std::vector<DrawCall> marks = Marks(Draw(who));
        const DrawCall* skull = Find(marks, {kSkull});
        int skulls = 0;
        for (const DrawCall& m : marks) skulls += m.Arg(0) == kSkull;
        if (c.frame < 0) {
            EXPECT_EQ(skulls, 0) << c.what;
            continue;
        }
        ASSERT_EQ(skulls, 1) << c.what << ": at most one skull";
        const double ax = Num(who, "draw_x") + 4, ay = Num(who, "draw_y") - 11;
        EXPECT_EQ(skull->Arg(1), c.frame) << c.what;
        EXPECT_EQ(skull->Arg(2), ax) << c.what;
        EXPECT_EQ(skull->Arg(3), ay) << c.what;
        EXPECT_DOUBLE_EQ(skull->Arg(4), 0.35) << c.what;
        EXPECT_DOUBLE_EQ(skull->Arg(5), 0.35) << c.what;
        EXPECT_EQ(skull->Arg(6), 0) << c.what;
        EXPECT_EQ(skull->Arg(7), 16777215) << c.what;
        EXPECT_EQ(skull->Arg(8), 1) << c.what;
    }
}

TEST_F(PlayerMarksTest, PartyAndGuildMarksFollowTheLocalPlayersPartyAndGuild)
{
    EnterWorld();
    // The local player is in the party that player 650 leads, in a guild at war with "Raiders".
    ksl::Set(player, "partyId", 650);
    ksl::Set(player, "guild", Json(R"({"name":"Wardens","warmode":true,"enemy":"Raiders"})"));
    struct Case {
        const char* what;
        const char* fields;  // of the player's record
        int party, guild;    // expected sprites, -1 for no mark
    } cases[] = {
        {"the leader of the local player's party", R"("partyId":650,"guild":-1)", kLeader, -1},
        {"a member of the local player's party", R"("partyId":650,"guild":-1)", kMember, -1},
        {"another party", R"("partyId":999,"guild":-1)", -1, -1},
        {"no party", R"("partyId":null,"guild":-1)", -1, -1},
        {"a guild not at war", R"("partyId":null,"guild":{"name":"Wardens","warmode":false,"enemy":"x"})", -1, kGuild},
        {"the local player's guild at war", R"("partyId":null,"guild":{"name":"Wardens","warmode":true,"enemy":"x"})", -1, kOwnWar},
        {"at war with the local player's guild", R"("partyId":null,"guild":{"name":"Raiders","warmode":true,"enemy":"Wardens"})", -1, kEnemy},
        {"at war with a third guild", R"("partyId":null,"guild":{"name":"Raiders","warmode":true,"enemy":"Others"})", -1, kGuild},
    };
    std::vector<std::string> records;
    for (size_t i = 0; i < std::size(cases); ++i)
        records.push_back(Create(650 + static_cast<int>(i), 1, 3 + static_cast<int>(i), 6, std::string(R"("name":"P",)") + cases[i].fields));
    PushAndSettle(records);
    const int crashesBefore = CrashLines();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        CInstance* who = Entity(650 + static_cast<double>(i));
        ASSERT_NE(who, nullptr) << c.what;
        const std::vector<DrawCall> marks = Marks(Draw(who));
        const double ax = Num(who, "draw_x") + 4, ay = Num(who, "draw_y") - 11;
        const DrawCall* party = Find(marks, {kLeader, kMember});
        const DrawCall* guild = Find(marks, {kGuild, kOwnWar, kEnemy});
        if (c.party < 0) {
            EXPECT_EQ(party, nullptr) << c.what;
        } else if (party == nullptr) {
            ADD_FAILURE() << c.what << ": no mark";
        } else {
            EXPECT_EQ(party->Arg(0), c.party) << c.what;
            EXPECT_EQ(party->Arg(2), ax) << c.what;
            EXPECT_EQ(party->Arg(3), ay + 6) << c.what;
            EXPECT_DOUBLE_EQ(party->Arg(4), 0.35) << c.what;
        }
        if (c.guild < 0) {
            EXPECT_EQ(guild, nullptr) << c.what;
        } else if (guild == nullptr) {
            ADD_FAILURE() << c.what << ": no mark";
        } else {
            EXPECT_EQ(guild->Arg(0), c.guild) << c.what;
            EXPECT_EQ(guild->Arg(2), ax) << c.what;
            EXPECT_EQ(guild->Arg(3), ay + 12) << c.what;
            EXPECT_DOUBLE_EQ(guild->Arg(4), 0.45) << c.what;
        }
    }
    EXPECT_EQ(CrashLines(), crashesBefore) << "no guild read failed";
    // Both without a party: still no mark.
    ksl::Set(player, "partyId", Value::NullPointer());
    EXPECT_EQ(Find(Marks(Draw(Entity(653))), {kLeader, kMember}), nullptr);

    // The local player drawing itself at war: its guild's name is its own.
    EXPECT_NE(Find(Marks(Draw(player)), {kOwnWar}), nullptr);

    // A guild at war drawn while the local player has none: the read fails, is reported, and the
    // doll and its other marks are drawn without a guild mark.
    ksl::Set(player, "guild", -1);
    ksl::Set(player, "partyId", 650);
    const std::vector<DrawCall> marks = Marks(Draw(Entity(656)));
    EXPECT_EQ(Find(marks, {kGuild, kOwnWar, kEnemy}), nullptr);
    EXPECT_EQ(CrashLines(), crashesBefore + 1);
    EXPECT_NE(Find(Marks(Draw(Entity(651))), {kMember}), nullptr) << "the party mark is unaffected";
}

// Each body layer takes its colour variable as the record gave it, a numeric text too; one the
// drawing cannot read as a number is drawn white, and the rest of the doll and its marks follow.
TEST_F(PlayerMarksTest, EachBodyLayerIsDrawnInTheColourTheRecordGave)
{
    EnterWorld();
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    ksl::Set(other, "feet_sprite_color", "255");
    ksl::Set(other, "legs_sprite_color", 123);
    ksl::Set(other, "body_sprite_color", "red");
    ksl::Set(other, "head_sprite_color", ksl::Array({Value(1)}));
    ksl::Set(other, "guild", ksl::Struct({{"name", "G"}, {"warmode", false}}));
    const struct {
        const char* layer;
        const char* colour;
    } kCases[] = {{"feet_sprite", "255"}, {"legs_sprite", "123"}, {"body_sprite", "16777215"}, {"head_sprite", "16777215"}};
    const std::vector<DrawCall> calls = Draw(other);
    for (const auto& c : kCases) {
        const double sprite = Num(other, c.layer);
        ASSERT_GE(sprite, 0) << c.layer;
        const auto drawn = std::find_if(calls.begin(), calls.end(),
                                        [&](const DrawCall& d) { return d.fn == "draw_sprite_ext" && d.Arg(0) == sprite; });
        ASSERT_NE(drawn, calls.end()) << c.layer;
        EXPECT_EQ(drawn->args.at(7).Text(), c.colour) << c.layer;
    }
    EXPECT_NE(Find(Marks(calls), {kGuild}), nullptr) << "the marks follow the doll";
}

// The layers in drawing order: hands, face (not in the back view), feet, legs, body, head; with no
// layer sprite at all the marks are still drawn.
TEST_F(PlayerMarksTest, TheDollsLayersFollowTheFacingAndTheMarksStayWithoutThem)
{
    EnterWorld();
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    ksl::Set(other, "guild", ksl::Struct({{"name", "G"}, {"warmode", false}}));
    const char* const kLayers[] = {"hand_sprite", "face_sprite", "feet_sprite", "legs_sprite", "body_sprite", "head_sprite"};
    for (const char* layer : kLayers) ASSERT_GE(Num(other, layer), 0) << layer;
    const struct {
        const char* face;
        std::vector<const char*> order;
    } kCases[] = {
        {"S", {"hand_sprite", "face_sprite", "feet_sprite", "legs_sprite", "body_sprite", "head_sprite"}},
        {"N", {"hand_sprite", "feet_sprite", "legs_sprite", "body_sprite", "head_sprite"}},
    };
    for (const auto& c : kCases) {
        ksl::Set(other, "face", c.face);
        std::vector<double> drawn;
        for (const DrawCall& d : Draw(other))
            if (d.fn == "draw_sprite_ext" && !std::count(std::begin(kMarkSprites), std::end(kMarkSprites), (int)d.Arg(0)))
                drawn.push_back(d.Arg(0));
        std::vector<double> expected;
        for (const char* layer : c.order) expected.push_back(Num(other, layer));
        EXPECT_EQ(drawn, expected) << c.face;
    }
    for (const char* layer : kLayers) ksl::Set(other, layer, -1);
    const std::vector<DrawCall> calls = Draw(other);
    EXPECT_EQ(Marks(calls).size(), calls.size()) << "no layer drawn";
    EXPECT_NE(Find(Marks(calls), {kGuild}), nullptr) << "the marks without the doll";
}

TEST_F(PlayerMarksTest, TheTargetMarkerLiesUnderTheDollAndAPlayerNotSetUpIsLoading)
{
    EnterWorld();
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    ksl::Set(Gui(), "attackTarget", Value(other));
    std::vector<DrawCall> calls = Draw(other);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].fn, "draw_sprite");
    EXPECT_EQ(calls[0].Arg(0), kTarget);
    EXPECT_EQ(calls[0].Arg(2), Num(other, "draw_x") - 8);
    EXPECT_EQ(calls[0].Arg(3), Num(other, "draw_y") - 8);
    ASSERT_GT(calls.size(), 1u) << "the doll over it";
    // Not the target: no marker; the local player's own draw never shows one.
    ksl::Set(Gui(), "attackTarget", Value(player));
    for (CInstance* who : {other, player})
        for (const DrawCall& c : Draw(who)) EXPECT_NE(c.Arg(0), kTarget);

    ksl::Set(other, "didSetup", false);
    calls = Draw(other);
    ASSERT_EQ(calls.size(), 1u) << "only the text";
    EXPECT_EQ(calls[0].fn, "draw_text");
    EXPECT_EQ(calls[0].Arg(0), Num(other, "x"));
    EXPECT_EQ(calls[0].Arg(1), Num(other, "y"));
    EXPECT_EQ(calls[0].args.at(2).Text(), "Loading...");
    ksl::Set(other, "override_visible", false);
    EXPECT_TRUE(Draw(other).empty()) << "a hidden player draws nothing";
}

}  // namespace

// A monster's health bar is drawn in every GUI pass at its drawn position less the view's, on
// screen or off it: (sx - 8, sy - 17) to (sx + 6, sy - 16), filled to hp / maxHp in per cent.
TEST_F(PlayerMarksTest, AMonstersHealthBarIsDrawnWhereverItStands)
{
    EnterWorld();
    CInstance* monster = Entity(gametest::kMonsterId);
    ASSERT_NE(monster, nullptr);
    const Value cam = ksl::Call("camera_get_view_x", ksl::Builtin("view_camera", 0));
    const double vx = cam.Real(), vy = ksl::Call("camera_get_view_y", ksl::Builtin("view_camera", 0)).Real();
    const struct {
        const char* name;
        double dx, dy;  // the drawn position less the view's
        double hp, maxHp, amount;
    } cases[] = {
        {"on screen", 60, 70, 30, 120, 25},
        {"far right of the screen", 9000, 70, 0, 30, 0},
        {"far above the screen", 60, -9000, 30, 30, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ksl::Set(monster, "draw_x", vx + c.dx);
        ksl::Set(monster, "draw_y", vy + c.dy);
        ksl::Set(monster, "hp", c.hp);
        ksl::Set(monster, "maxHp", c.maxHp);
        g_draws.clear();
        {
            DrawRecorder recorder;
            ksl::With(Value(monster), [](CInstance*) { ksl::Call("event_perform", 8, 74); });
        }
        std::vector<DrawCall> bars;
        for (const DrawCall& d : g_draws)
            if (d.fn == "draw_healthbar") bars.push_back(d);
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_DOUBLE_EQ(bars[0].Arg(0), c.dx - 8);
        EXPECT_DOUBLE_EQ(bars[0].Arg(1), c.dy - 17);
        EXPECT_DOUBLE_EQ(bars[0].Arg(2), c.dx + 6);
        EXPECT_DOUBLE_EQ(bars[0].Arg(3), c.dy - 16);
        EXPECT_DOUBLE_EQ(bars[0].Arg(4), c.amount);
    }
}
