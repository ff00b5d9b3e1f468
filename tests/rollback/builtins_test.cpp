// The rollback built-ins in process: the session types rollback_create_game makes, the rule that
// declarations come first (and are accepted again after a reset), player information, the input
// definition and the input struct, preferences and the service address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Timing.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RefString.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Code/Array.h"
#include "Files/IO/IO_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "multiplayer/Rollback_Register.h"
#include "multiplayer/Rollback_Session.h"
#include "tests/rollback/rollback_fixture.h"

namespace {

using namespace rollbacktest;

// Each test calls the rollback built-ins by name through the function table, as a script call
// would, then reads the outcome from three places: the returned value, the shared g_Rollback
// record, and the text gathered by Errors() and ConsoleText(). That record is global, so whatever
// a test leaves in it has to be undone before the next one runs.
class RollbackBuiltins : public RollbackEngineTest {
protected:
    RollbackBuiltins() : RollbackEngineTest(false) {}
    void SetUp() override
    {
        // The base fixture comes up first. The function table is then emptied and refilled, so the
        // names Call looks up come from Rollback_Register. The bare command line carries no
        // options; the service address test parses another one.
        RollbackEngineTest::SetUp();
        Function_Clear();
        Rollback_Register();
        Runner_ParseCommandLine("runner");
    }
    void TearDown() override
    {
        // The reset runs only when a game was made or a session is still there. Tests that merely
        // set fields of g_Rollback by hand put those back themselves.
        if (g_Rollback.sessionCreated || g_RollbackSession) Reset();
        // A reset keeps playerObject, as the declarations test checks, so it is put back by hand.
        // Otherwise the next test's rollback_define_player could be compared with this test's
        // object.
        g_Rollback.playerObject = -1;
        g_Rollback.manualStart = false;
        Function_Clear();
        RollbackEngineTest::TearDown();
    }

    // Takes over its arguments: they are freed after the call, so a caller must not free or reuse
    // a string, array or struct it passed. An unknown name fails the test but does not stop it,
    // and the result then stays undefined.
    RValue Call(const char* name, std::vector<RValue> args = {})
    {
        int id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        RValue_SetUndefined(&result);
        result.flags = 0;
        // The entry is called with null for both instance pointers, so only built-ins that need no
        // calling instance can be tested this way.
        if (id >= 0) Function_Entry(id)->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // Builds a script struct from name and value pairs. Each value is freed once it has been
    // added, so the caller hands it over and keeps only the struct.
    static RValue Struct(std::vector<std::pair<const char*, RValue>> members)
    {
        RValue s;
        RValue_SetUndefined(&s);
        s.flags = 0;
        JS_NewObject(&s);
        for (auto& [name, value] : members) {
            s.pObj->AddRValue(name, &value);
            RValue_Free(&value);
        }
        return s;
    }
    static RValue Array(std::vector<double> items)
    {
        RValue a;
        RValue_SetUndefined(&a);
        a.flags = 0;
        RefDynamicArrayOfRValue* arr = RValue_AssignNewArray(&a, static_cast<int>(items.size()));
        for (size_t k = 0; k < items.size(); ++k) arr->m_items[k] = Real(items[k]);
        return a;
    }
    static std::string Member(const RValue& s, const char* name)
    {
        RValue* cell = s.pObj ? ZKObjectBase_FindVarByName(s.pObj, name) : nullptr;
        if (!cell) return "<none>";
        if (RValue_Kind(cell) == VALUE_STRING) return cell->pRefString ? cell->pRefString->m_text : "";
        return std::to_string(static_cast<int64_t>(RValue_ToReal(cell)));
    }
    // Ends the game and then runs one frame by hand, because a requested reset is carried out by
    // the frame hook. The hook is called directly rather than through g_pfnFrameHook, which is
    // null when no session was made.
    void Reset()
    {
        Rollback_EndGame();
        Rollback_FrameHook(nullptr);
    }
};

// One argument gives a sync test; a false second argument gives single player for one player and
// multiplayer for more. Multiplayer is refused here, yet its type and player count are still
// recorded. A count outside 1 to 4 is reported, but the session is made all the same.
TEST_F(RollbackBuiltins, CreateGameMakesTheSessionTypeItsArgumentsName)
{
    RValue no;
    RValue_FromBool(&no, false);
    no.flags = 0;
    struct Case {
        std::vector<RValue> args;
        int32_t type;
        bool session;
        int32_t players;
        const char* message;
    };
    const Case cases[] = {
        {{Real(2)}, ROLLBACK_SYNC_TEST, true, 2, nullptr},
        {{Real(1), no}, ROLLBACK_SINGLE_PLAYER, true, 1, nullptr},
        {{Real(2), no}, ROLLBACK_MULTIPLAYER, false, 2, "Multiplayer rollback is only supported in the tamblix target."},
        {{Real(5)}, ROLLBACK_SYNC_TEST, true, 5,
         "rollback_create_game, number of players set to 5 but must be in the range 1 to 4."},
        {{Real(20)}, ROLLBACK_SYNC_TEST, true, 20,
         "rollback_create_game, number of players set to 20 but must be in the range 1 to 4."},
        // Where the error returns, a count far past the range makes a session of that many players.
        {{Real(100001)}, ROLLBACK_SYNC_TEST, true, 100001,
         "rollback_create_game, number of players set to 100001 but must be in the range 1 to 4."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Errors().clear();
        // Call receives a copy of the argument list, so freeing the arguments there leaves the
        // constant table as it was.
        Call("rollback_create_game", c.args);
        EXPECT_EQ(g_Rollback.sessionType, c.type);
        EXPECT_EQ(g_RollbackSession != nullptr, c.session);
        EXPECT_EQ(g_Rollback.numPlayers, c.players);
        EXPECT_EQ(g_pfnFrameHook != nullptr, c.session);
        // A row with a message only needs that message to be among the errors; a row without one
        // needs the list to be empty. The streamed text is evaluated only when the check fails, so
        // front() is not reached on an empty list.
        if (c.message) EXPECT_TRUE(Raised(c.message)) << (Errors().empty() ? "" : Errors().back());
        else EXPECT_TRUE(Errors().empty()) << Errors().front();
        // Every row needs its own reset, or the next rollback_create_game would start from this
        // row's game. The refused multiplayer row goes through it too, since its session type was
        // set without a session.
        Reset();
        EXPECT_EQ(g_pfnFrameHook, nullptr);
        EXPECT_EQ(g_Rollback.sessionType, ROLLBACK_NONE);
    }
}

TEST_F(RollbackBuiltins, DeclarationsComeFirstAndAreAcceptedAgainAfterTheReset)
{
    Call("rollback_define_player", {Real(3)});
    Call("rollback_create_game", {Real(1)});
    ASSERT_TRUE(Errors().empty());
    Call("rollback_define_input", {Struct({{"a", Real(65)}})});
    Call("rollback_define_player", {Real(3)});  // the same object: no complaint
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "rollback_define_input must be called before rollback_create_game and rollback_join_game."});
    // Object 4 differs from the 3 declared before the game, so this call is refused where the
    // repeated 3 was accepted.
    Call("rollback_define_player", {Real(4)});
    Call("rollback_use_manual_start");
    EXPECT_TRUE(Raised("rollback_define_player must be called before rollback_create_game and rollback_join_game."));
    EXPECT_TRUE(Raised("rollback_use_manual_start must be called before rollback_create_game and rollback_join_game."));
    // Leaving only raises the request flag; the game state stays until the next frame hook call.
    Call("rollback_leave_game");
    EXPECT_TRUE(g_Rollback.resetRequested);
    Rollback_FrameHook(nullptr);  // the next frame resets
    EXPECT_NE(ConsoleText().find("Resetting the game state\n"), std::string::npos);
    EXPECT_EQ(g_Rollback.playerObject, 3);  // kept by the reset
    Errors().clear();
    Call("rollback_define_input", {Struct({{"a", Real(65)}})});
    EXPECT_TRUE(Errors().empty());
    // One single-bit field rounds up to one byte, which shows that the new definition was really
    // taken and not just accepted without an error.
    EXPECT_EQ(Rollback_InputSize(), 1);
}

TEST_F(RollbackBuiltins, PlayerInfoOfARunningSyncTest)
{
    Call("rollback_create_game", {Real(2)});
    // Player 1 is a valid id in a game of two, so the error can only come from the game not having
    // started: creating the session does not start it.
    Call("rollback_get_info", {Real(1)});
    EXPECT_TRUE(Raised("Do not read player info before the game has started. Call to rollback_get_info()."));
    g_RollbackSession->Poll();  // the back-end starts the game
    ASSERT_TRUE(g_Rollback.gameRunning);
    EXPECT_NE(ConsoleText().find("Game is running! You are player 0.\n"), std::string::npos);
    Errors().clear();
    RValue info = Call("rollback_get_info", {Real(1)});
    ASSERT_EQ(RValue_Kind(&info), VALUE_OBJECT);
    EXPECT_EQ(Member(info, "player_name"), "player 1");
    EXPECT_EQ(Member(info, "player_type"), "Guest");
    EXPECT_EQ(Member(info, "player_avatar_url"), "");
    EXPECT_EQ(Member(info, "player_user_id"), "");
    EXPECT_EQ(Member(info, "player_avatar_sprite"), std::to_string(g_Rollback.playerInfos[1].avatarSprite));
    // In a sync test player 0 is the local user and the other player counts as a guest.
    EXPECT_EQ(Member(Call("rollback_get_info", {Real(0)}), "player_type"), "User");
    // With two players the valid ids are 0 and 1, so 2 is the first one out of range.
    Call("rollback_get_info", {Real(2)});
    EXPECT_TRUE(Raised("Info player_id 2 is out of range."));
    RValue running = Call("rollback_sync_on_frame");
    EXPECT_EQ(RValue_Kind(&running), VALUE_BOOL);
}

TEST_F(RollbackBuiltins, TheInputDefinitionPacksAndReadsBack)
{
    Call("rollback_define_input", {Struct({{"left", Array({37, 65})}, {"fire", Real(32)}})});
    EXPECT_TRUE(Errors().empty());
    // Three one-bit fields make 3 bits, which round up to a single byte for each player.
    EXPECT_EQ(Rollback_InputSize(), 1);
    EXPECT_NE(ConsoleText().find("Pushing 'fire' with keycode '32' to input definition, size 3 bits.\n"),
              std::string::npos)
        << ConsoleText();
    // Fields in constant order 32, 37, 65: bit 0 fire, bit 1 left (37), bit 2 left (65).
    Rollback_SetPlayerCount(1);
    // Writes the player's input byte and then runs the update, as one frame would. Both parts are
    // needed: the pressed and released members come from comparing this update's bits with those
    // of the one before.
    auto step = [](uint8_t bits) {
        Rollback_SyncBlock()[0] = bits;
        Rollback_UpdatePlayerInputs();
    };
    g_Rollback.gameRunning = true;
    // 0x04 sets only bit 2, the field of key 65. The label left covers keys 37 and 65, and one of
    // them held is enough to make it true.
    step(0x04);
    RValue in = Call("rollback_get_input", {Real(0)});
    EXPECT_EQ(Member(in, "left"), "1");
    EXPECT_EQ(Member(in, "left_pressed"), "1");
    EXPECT_EQ(Member(in, "fire"), "0");
    // 0x01 clears bit 2 and sets bit 0, so left goes from held to released in the same step in
    // which fire becomes pressed.
    step(0x01);
    in = Call("rollback_get_input", {Real(0)});
    EXPECT_EQ(Member(in, "left"), "0");
    EXPECT_EQ(Member(in, "left_released"), "1");
    EXPECT_EQ(Member(in, "fire_pressed"), "1");
    Call("rollback_get_input", {Real(1)});
    EXPECT_TRUE(Raised("Input player_id 1 is out of range."));
    g_Rollback.gameRunning = false;

    // A constant twice is reported and kept.
    Errors().clear();
    Call("rollback_define_input", {Struct({{"a", Real(65)}, {"b", Real(65)}})});
    EXPECT_TRUE(Raised("Input definition contains constant 65 twice which is not allowed."));
    // A non-real element is reported and skipped; the label keeps its real elements.
    Errors().clear();
    {
        // The 0 only holds a place: the middle element is replaced by a string below, which leaves
        // 37 and 39 as the real keys and so 2 bits.
        RValue keys = Array({37, 0, 39});
        RValue_Free(&keys.pArray->m_items[1]);
        RValue_SetString(&keys.pArray->m_items[1], "up");
        Call("rollback_define_input", {Struct({{"move", keys}})});
    }
    EXPECT_EQ(Errors(), std::vector<std::string>{"Input definition with label move is not a real value or array of reals."});
    EXPECT_NE(ConsoleText().find("Pushing 'move' with keycode '39' to input definition, size 2 bits.\n"), std::string::npos)
        << ConsoleText();
    EXPECT_EQ(Rollback_InputSize(), 1);
    // A definition longer than 30 bytes is refused whole; the one before stays.
    const int32_t before = Rollback_InputSize();
    Errors().clear();
    // Eight 32-bit fields: 256 bits, 32 bytes.
    Call("rollback_define_input", {Struct({{"mouse", Array({40960, 40961, 40960, 40961, 40960, 40961, 40960, 40961})}})});
    // The repeated constants are reported but kept, so all eight fields count towards the size and
    // 32 bytes exceed the limit of 30.
    EXPECT_TRUE(Raised("rollback input holds at most 30")) << (Errors().empty() ? "" : Errors().back());
    EXPECT_EQ(Rollback_InputSize(), before);
}

// In a sync test a player's mock definition reads the live keyboard in place of the player's
// block; an empty definition is reported and leaves the player without mock keys.
TEST_F(RollbackBuiltins, MockInputsReadTheLiveKeysAndAnEmptyDefinitionDropsThem)
{
    Call("rollback_define_input", {Struct({{"fire", Real(32)}})});
    Rollback_SetPlayerCount(2);
    // The state is set by hand in place of rollback_create_game, so there is no session and no
    // frame hook to change the inputs between the calls.
    g_Rollback.sessionType = ROLLBACK_SYNC_TEST;
    g_Rollback.gameRunning = true;
    g_InputStep.keyHeld[65] = 1;
    g_InputStep.keyPressed[65] = 1;
    // The mock uses key 65 while the real definition uses 32. Player 1's block is never written
    // here, so a true fire can only have come from the live key.
    Call("rollback_define_mock_input", {Real(1), Struct({{"fire", Real(65)}})});
    EXPECT_NE(ConsoleText().find("Pushing 'fire' with keycode '65' to mock input definition for player_id 1.\n"),
              std::string::npos)
        << ConsoleText();
    RValue in = Call("rollback_get_input", {Real(1)});
    EXPECT_EQ(Member(in, "fire"), "1");
    EXPECT_EQ(Member(in, "fire_pressed"), "1");
    // Member would print "1" for a real as well, so the kind is checked separately.
    EXPECT_EQ(RValue_Kind(ZKObjectBase_FindVarByName(in.pObj, "fire")), static_cast<uint32_t>(VALUE_BOOL));
    RValue_Free(&in);
    in = Call("rollback_get_input", {Real(0)});
    EXPECT_EQ(Member(in, "fire"), "0") << "player 0 has no mock keys";
    RValue_Free(&in);

    Errors().clear();
    Call("rollback_define_mock_input", {Real(1), Struct({})});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Empty mock input definition for player_id 1."});
    in = Call("rollback_get_input", {Real(1)});
    EXPECT_EQ(Member(in, "fire"), "0") << "the player's block again";
    RValue_Free(&in);
    // The key state is shared by the whole process and this fixture's TearDown does not clear it,
    // so a held key would leak into later tests.
    g_InputStep.keyHeld[65] = 0;
    g_InputStep.keyPressed[65] = 0;
    g_Rollback.gameRunning = false;
    g_Rollback.sessionType = ROLLBACK_NONE;
}

// An empty input definition is refused and the one before stays; a mock key that is not a real
// is reported and then read as a number.
TEST_F(RollbackBuiltins, AnEmptyDefinitionKeepsTheOldOneAndAMockTextKeyIsReadAsANumber)
{
    Call("rollback_define_input", {Struct({{"fire", Real(32)}, {"jump", Real(38)}})});
    // Stops the test if the first definition failed, because the rest depends on it: the empty
    // definition is shown to be refused by jump still being readable.
    ASSERT_EQ(Rollback_InputSize(), 1);
    Errors().clear();
    Call("rollback_define_input", {Struct({})});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Empty input definition."});
    Rollback_SetPlayerCount(1);
    g_Rollback.gameRunning = true;
    Rollback_SyncBlock()[0] = 0x02;  // fields in order 32, 38: the second bit is jump
    Rollback_UpdatePlayerInputs();
    RValue in = Call("rollback_get_input", {Real(0)});
    EXPECT_EQ(Member(in, "jump"), "1");
    EXPECT_EQ(Member(in, "fire"), "0");
    RValue_Free(&in);

    Errors().clear();
    RValue key;
    RValue_SetUndefined(&key);
    key.flags = 0;
    RValue_AssignString(&key, "65");
    // The key is the text "65". The error does not drop it: it is converted to the number 65, as
    // the console line confirms.
    Call("rollback_define_mock_input", {Real(0), Struct({{"fire", key}})});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Mock definition contains non-real value."});
    EXPECT_NE(ConsoleText().find("Pushing 'fire' with keycode '65' to mock input definition for player_id 0.\n"),
              std::string::npos)
        << ConsoleText();
    g_Rollback.sessionType = ROLLBACK_SYNC_TEST;
    // The player's block still holds 0x02, in which the fire bit is clear, so fire reading 1 shows
    // that the mock key took the block's place.
    g_InputStep.keyHeld[65] = 1;
    in = Call("rollback_get_input", {Real(0)});
    EXPECT_EQ(Member(in, "fire"), "1");
    RValue_Free(&in);
    g_InputStep.keyHeld[65] = 0;
    g_Rollback.sessionType = ROLLBACK_NONE;
    g_Rollback.gameRunning = false;
}

TEST_F(RollbackBuiltins, InputFieldsPackMostSignificantBitFirst)
{
    struct Case {
        int32_t constant;
        int width;
        uint32_t value;
    };
    // The values test the widths near their limits: 500 needs all 9 bits, 16383 is the largest
    // 14-bit number, and 0xFFFFFFFF fills all 32.
    const Case cases[] = {{32785, 9, 250}, {32785, 9, 500}, {32775, 8, 125}, {40962, 14, 16383}, {40960, 32, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constant);
        EXPECT_EQ(Rollback_InputFieldWidth(c.constant), c.width);
        uint8_t block[8] = {};
        // Starting at bit 3 keeps the fields off byte boundaries. The 32-bit one then covers bits
        // 3 to 34 and reaches into a fifth byte.
        int32_t cursor = 3;
        Rollback_WriteInputField(block, sizeof block, &cursor, c.width, c.value);
        EXPECT_EQ(cursor, 3 + c.width);
        // Writing moved the cursor past the field, so it is set back to read the same bits.
        cursor = 3;
        EXPECT_EQ(Rollback_ReadInputField(block, sizeof block, &cursor, c.width), c.value);
    }
    uint8_t block[1] = {};
    int32_t cursor = 0;
    // A value is taken from its top bit down while the byte fills from bit 0 up: 4 is written as
    // 1, 0, 0, so only bit 0 is set. Writing the lowest bit first would give 0x04.
    Rollback_WriteInputField(block, 1, &cursor, 3, 0x4);  // 100: the first bit is the top one
    EXPECT_EQ(block[0], 0x01);
}

TEST_F(RollbackBuiltins, PreferencesAndTheServiceAddress)
{
    RValue none = Call("rollback_get_player_prefs", {Real(0)});
    EXPECT_TRUE(Raised("rollback_use_player_prefs must be called before rollback_get_player_prefs."));
    EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
    // The default preferences are declared before the game is created, and creating it stores them
    // for the local player.
    Call("rollback_use_player_prefs", {Struct({{"colour", Real(3)}})});
    Call("rollback_create_game", {Real(1), [] { RValue v; RValue_FromBool(&v, false); v.flags = 0; return v; }()});
    // The error list still holds the message from the first call, so this looks for one particular
    // text and not for an empty list.
    EXPECT_FALSE(Raised("failed to set the default player preferences")) << Errors().back();
    // Without an id the call gives the local player's preferences; player 1 has none stored and
    // gives undefined.
    RValue mine = Call("rollback_get_player_prefs");
    EXPECT_EQ(Member(mine, "colour"), "3");
    RValue other = Call("rollback_get_player_prefs", {Real(1)});
    EXPECT_EQ(RValue_Kind(&other), VALUE_UNDEFINED);
    Reset();

    // Reads the variable through the built-in variable table, as a script would. The text is
    // copied before the value is freed.
    auto server = [this] {
        int id = BuiltinVar_Find("rollback_api_server");
        RValue v;
        RValue_SetUndefined(&v);
        v.flags = 0;
        BuiltinVar_Get(nullptr, id, BUILTIN_VAR_NO_INDEX, &v);
        std::string text = v.pRefString ? v.pRefString->m_text : "";
        RValue_Free(&v);
        return text;
    };
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(server().rfind("https://", 0), 0u);
    Runner_ParseCommandLine("runner api_env=stage");
    EXPECT_EQ(server(), "https://stage");
}

TEST_F(RollbackBuiltins, SessionEventsReachTheRecordAndTheConsole)
{
    // Events are handed straight to the listener, so no session or network back-end is needed to
    // produce them.
    Rollback::SessionListener* listener = Rollback_Listener();
    // The third number travels in the first four bytes of the payload. The console is cleared
    // before each event, so the checks can compare its exact text.
    auto post = [&](int32_t code, int32_t a, int32_t b, int32_t c = 0) {
        Rollback::SessionEvent e;
        e.code = code;
        e.a = a;
        e.b = b;
        std::memcpy(e.payload, &c, 4);
        ConsoleText().clear();
        EXPECT_TRUE(listener->OnEvent(e));
    };
    // Step 2 of 4 is recorded as the event and its parameters but prints nothing, while step 1 of
    // 4 below prints 1 * 100 / 4 = 25%.
    post(1001, 1, 2, 4);
    EXPECT_EQ(ConsoleText(), "");
    EXPECT_EQ(g_Rollback.eventId, 1001);
    EXPECT_EQ(Member(g_Rollback.eventParam, "count"), "2");
    post(1001, 1, 1, 4);
    EXPECT_EQ(ConsoleText(), "Synchronizing with player 1, progress: 25%\n");
    post(1001, 1, 1, 0);  // no total: no division by zero
    EXPECT_EQ(ConsoleText(), "Synchronizing with player 1, progress: 0%\n");

    g_Rollback.playerInfos[3].status = "JOINED";
    post(1004, 3, 0);
    EXPECT_EQ(ConsoleText(), "Disconnected from player 3.\n");
    EXPECT_EQ(g_Rollback.playerInfos[3].status, "DISCONNECTED");
    post(1006, 3, 250);
    EXPECT_EQ(g_Rollback.playerInfos[3].status, "INTERRUPTED");
    EXPECT_EQ(Member(g_Rollback.eventParam, "timeout"), "250");

    // Preferences of a player without an entry are stored and read back.
    RValue prefs = Struct({{"colour", Real(7)}});
    PlayerPrefsRecord record;
    ASSERT_TRUE(Rollback_EncodePrefs(&prefs, &record));
    Rollback::SessionEvent e;
    e.code = 1014;
    e.a = 2;
    // The record's length goes in b and its bytes in the payload; the listener has to hold that
    // length against the payload's size.
    e.b = static_cast<int32_t>(record.size);
    std::memcpy(e.payload, record.data, record.size);
    listener->OnEvent(e);
    // Without this flag the getter reports an error and gives undefined, as the preferences test
    // shows.
    g_Rollback.usePlayerPrefs = true;
    EXPECT_EQ(Member(Call("rollback_get_player_prefs", {Real(2)}), "colour"), "7");
    // A preferences record longer than the payload is cut to it, never read past it.
    e.b = 100000;
    listener->OnEvent(e);
    EXPECT_LE(g_Rollback.playerPrefs[2].size, 800u);

    // Three frames at 60 frames per second: 50,000 microseconds from now.
    const double fps = GameSpeed_GetFPS();
    GameSpeed_SetFPS(60);
    // The listener reads the clock itself at some moment between these two readings, so the
    // deadline can only be checked against a range: before + 50000 to after + 50000.
    const int64_t before = Timing_Microseconds();
    post(1005, 3, 0);
    const int64_t after = Timing_Microseconds();
    GameSpeed_SetFPS(fps);
    EXPECT_GE(g_RollbackTimeSyncDeadline, before + 50000);
    EXPECT_LE(g_RollbackTimeSyncDeadline, after + 50000);
    // The last recorded event is still the preferences one, 1014.
    EXPECT_EQ(g_Rollback.eventId, 1014);  // event 1005 is no script event
    g_RollbackTimeSyncDeadline = 0;

    // Set so that the full-game event can be seen to clear it. The event only stops the game and
    // requests the reset; the stored player information and preferences go when Reset runs the
    // frame hook.
    g_Rollback.gameRunning = true;
    post(1008, 0, 0);
    EXPECT_EQ(ConsoleText(), "Game is full!\n");
    EXPECT_TRUE(g_Rollback.resetRequested);
    EXPECT_FALSE(g_Rollback.gameRunning);
    Reset();
    EXPECT_TRUE(g_Rollback.playerInfos.empty());
    EXPECT_TRUE(g_Rollback.playerPrefs.empty());
}

}  // namespace
