// The game leans on the engine where it once worked around it: game scripts called by their short
// names, struct members named like built-in variables, script values held only inside data
// structures across full collections, and methods bound to screen instances after their room ends.
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

namespace {

namespace obj = game::obj;
namespace rm = game::rm;
using gametest::Tile;

class EngineUseTest : public gametest::WorldEntityTest {
protected:
    // Three passes in a row, so the checks that follow do not rest on a single pass having
    // reclaimed everything.
    static void Collect()
    {
        for (int i = 0; i < 3; ++i) ksl::Call("gc_collect");
    }
};

TEST_F(EngineUseTest, GameScriptsAnswerToTheirShortNamesAndBuiltInsStayFirst)
{
    EnterWorld();
    const Value inv = ksl::Array({ksl::Struct({{"id", 7}, {"amt", 1}})});
    // Facings count from 0 in the east by eighths of a turn, with y growing downwards: (0, -1) is
    // north and gives 2, and 6 is south, "S".
    struct Case {
        const char* name;
        std::vector<Value> args;
        Value expected;
    } cases[] = {
        {"in", {Value(3), ksl::Array({Value(1), Value(3)})}, Value(true)},
        {"in", {Value(4), ksl::Array({Value(1), Value(3)})}, Value(false)},
        {"hasItem", {inv, Value(7)}, Value(true)},
        {"hasItem", {inv, Value(8)}, Value(false)},
        {"faceDir", {Value(0), Value(-1)}, Value(2)},
        {"scrFaceToCompassStr", {Value(6)}, Value("S")},
        {"abs", {Value(-2)}, Value(2)},  // an engine built-in
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ksl::FunctionExists(c.name));
        const Value got = As(player, c.name, c.args);
        // Compared as text, so one loop serves booleans, numbers and strings; it cannot tell apart
        // two kinds that print alike.
        EXPECT_EQ(got.Text(), c.expected.Text());
    }
    EXPECT_TRUE(As(player, "inRangeLoot", {Value(player), Value(player)}).Bool()) << "an instance is in its own reach";
    EXPECT_FALSE(ksl::FunctionExists("noSuchScript"));
    EXPECT_TRUE(As(player, "noSuchScript", {}).IsUndefined());
}

TEST_F(EngineUseTest, MembersNamedLikeBuiltInVariablesAreFoundInServerValues)
{
    EnterWorld();
    const Value parsed = ksl::Call("json_parse", R"({"x":3,"y":4,"id":5,"visible":false,"other":1})");
    // "visible" holds false here, so the check passes just when presence is reported, not the
    // member's truth.
    for (const char* name : {"x", "y", "id", "visible", "other"}) EXPECT_TRUE(game::HasMember(parsed, name)) << name;
    EXPECT_FALSE(game::HasMember(parsed, "depth"));
    EXPECT_FALSE(game::HasMember(Value(5), "x")) << "a number names an instance, not a struct";
    EXPECT_EQ(parsed.Get("id").Real(), 5);
}

TEST_F(EngineUseTest, QueuedPathPointsAndListedTextsOutliveFullCollections)
{
    EnterWorld();
    CInstance* monster = Entity(gametest::kMonsterId);
    StandAt(monster, 20, 20);
    // No moveStep runs in between, so the points pile up, each one tile past the last: x tiles 21,
    // 22 and 23, all on row 20.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Method(monster, "applyMoveAnimate", {1, 0, false}).Bool());
    CInstance* list = ksl::Call("instance_find", obj::objText, 0).Instance();
    ASSERT_NE(list, nullptr);
    for (const char* t : {"one", "two"}) Method(list, "addText", {-1, t, 100, Value(), Value()});
    // The test keeps no Value of the points or texts it made, so from here the queue and the list
    // alone must keep them alive.
    Collect();
    // Churn: new values take the memory of anything the collector freed.
    for (int i = 0; i < 2000; ++i) ksl::Struct({{"x", -1}, {"y", -1}, {"text", "churn"}});
    Collect();

    const Value queue = ksl::Get(monster, "movePath");
    ASSERT_EQ(ksl::Call("ds_queue_size", queue).Int(), 3);
    for (int i = 1; i <= 3; ++i) {
        const Value p = ksl::Call("ds_queue_dequeue", queue);
        ASSERT_TRUE(p.IsStruct()) << i;
        EXPECT_EQ(p.Get("x").Real(), Tile(20 + i));
        EXPECT_EQ(p.Get("y").Real(), Tile(20));
        // Each point goes back to the end, so after three rounds the queue has its old order and
        // the Step below finds the path whole.
        ksl::Call("ds_queue_enqueue", queue, p);
    }
    const Value entries = ListEntries(list);
    ASSERT_EQ(entries.Length(), 2);
    EXPECT_EQ(entries.At(0).Get("text").Text(), "one");
    EXPECT_EQ(entries.At(1).Get("text").Text(), "two");
    Step();
    // The text was added with 100, and one step takes 1 off.
    EXPECT_EQ(ListEntries(list).At(1).Get("life").Real(), 99);
}

class ScreenMethodsTest : public gametest::LoginTest {};

TEST_F(ScreenMethodsTest, ButtonMethodsBoundToTheirInstancesSurviveTheirRoom)
{
    StartGame();
    CInstance* button = ksl::Call("instance_find", obj::btnToRegisterRoom, 0).Instance();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ksl::Call("method_get_self", ksl::Get(button, "onClick")).Real(), ksl::Get(button, "id").Real())
        << "the click method is bound to its button";
    // Clicks go by object, not through `button`, because that instance may be gone once its room
    // ends. The second round uses the screens again after they were left and collected.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A fatal assertion inside a helper returns from the helper only; this wrapper ends the
        // test too.
        ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnToRegisterRoom));
        ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmRegister; }));
        // Collects while the login room is left, before the way back needs its buttons again.
        for (int i = 0; i < 3; ++i) ksl::Call("gc_collect");
        Settle();
        ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnBack));
        ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmLogin; }));
        for (int i = 0; i < 3; ++i) ksl::Call("gc_collect");
        Settle();
    }
    EXPECT_TRUE(g_bRunning);
}

}  // namespace
