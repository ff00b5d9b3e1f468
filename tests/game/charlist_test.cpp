// The character list after the web log-in, against the stand-in: the panels of one to four
// characters, a press on a character's "Login" (one "ReqChar", the list gone, the connecting
// notice), the free slot's name prompt and the creation request, and that one press never does
// two things. Also the outfit rule the previews use.
#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Host/Dialog/Host_Dialog.h"
#include "LoginFixture.h"
#include "game/GameAssets.h"
#include "game/objects/CharacterList.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(sprite_change);

namespace {

namespace obj = game::obj;
namespace rm = game::rm;

const char* const kNamePrompt = "New character name:";

// The sprite and the colour (as text) of each draw_sprite_ext of a frame, the colour taken as the
// built-in takes it (a value it cannot read as a number raises).
struct LayerDraw {
    int sprite;
    std::string colour;
};
std::vector<LayerDraw> g_layerDraws;
void RecordSpriteExt(RValue&, CInstance*, CInstance*, int argc, RValue* a)
{
    Arg_GetInt32(argc, a, 7);
    g_layerDraws.push_back({Arg_GetInt32(argc, a, 0), Value::Copy(a[7]).Text()});
}

class CharacterListTest : public gametest::LoginTest {
protected:
    // Logs in with these characters and waits for the list's first drawn frame.
    void Open(const std::vector<std::string>& names)
    {
        SetCharacters(names);
        StartGame();
        ASSERT_NO_FATAL_FAILURE(LogIn());
        ASSERT_NE(List(), nullptr);
        Settle();
    }
    CInstance* List() { return Value(obj::objCharacterList).Instance(); }
    // A press (no release needed) on the button of the panel at origin (x0, y0).
    void PressButton(double x0, double y0, int button = 1)
    {
        Press(x0 + 16 + 20, y0 + 90 + 6, button);
        Release(x0 + 16 + 20, y0 + 90 + 6, button);
    }
    int Prompts()
    {
        int n = 0;
        for (const HostDialogRequest& r : HostDialog_ScriptShown()) n += r.text == kNamePrompt;
        return n;
    }
};

TEST(CharacterListLayout, PanelsStandInOneRowAndTheFreeSlotOnceAfterTheLast)
{
    using P = game::PanelPlace;
    struct Case {
        int rows;
        std::vector<P> panels;
    } cases[] = {
        {0, {}},
        {1, {{0, 76, 66}, {-1, 156, 66}}},
        {2, {{0, 76, 66}, {1, 156, 66}, {-1, 236, 66}}},
        {3, {{0, 76, 66}, {1, 156, 66}, {2, 236, 66}}},
        {4, {}},
    };
    for (const Case& c : cases) {
        const std::vector<P> got = game::CharacterPanels(c.rows);
        ASSERT_EQ(got.size(), c.panels.size()) << c.rows << " rows";
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].row, c.panels[i].row) << c.rows << " rows, panel " << i;
            EXPECT_EQ(got[i].x, c.panels[i].x) << c.rows << " rows, panel " << i;
            EXPECT_EQ(got[i].y, c.panels[i].y) << c.rows << " rows, panel " << i;
        }
    }
    // No two buttons share a rectangle.
    for (int rows = 1; rows <= 3; ++rows) {
        const std::vector<P> got = game::CharacterPanels(rows);
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t j = i + 1; j < got.size(); ++j) {
                const game::ButtonRect a = game::PanelButton(got[i].x, got[i].y, 40, 12);
                const game::ButtonRect b = game::PanelButton(got[j].x, got[j].y, 40, 12);
                EXPECT_TRUE(a.right < b.left || b.right < a.left) << rows << " rows: buttons " << i << " and " << j << " overlap";
            }
    }
    const game::ButtonRect r = game::PanelButton(76, 66, 40, 12);
    EXPECT_EQ(r.left, 92);
    EXPECT_EQ(r.top, 156);
    EXPECT_EQ(r.right, 132);
    EXPECT_EQ(r.bottom, 168);
}

TEST_F(CharacterListTest, TheListKeepsTheAccountsRowsAndTheLastRowsId)
{
    for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
             {"Alpha"}, {"Alpha", "Bravo"}, {"Alpha", "Bravo", "Charlie"}, {"Alpha", "Bravo", "Charlie", "Delta"}}) {
        SCOPED_TRACE(names.size());
        ASSERT_NO_FATAL_FAILURE(Open(names));
        const Value data = ksl::Get(List(), "data");
        ASSERT_EQ(data.Length(), static_cast<int>(names.size()));
        EXPECT_EQ(data.At(static_cast<int>(names.size()) - 1).Get("name").Text(), names.back());
        EXPECT_EQ(ksl::Get(List(), "accountId").Real(), 1) << "the last row's id";
        EXPECT_EQ(ksl::Get(List(), "_row").Real(), static_cast<double>(names.size() / 3)) << "a row of panels per three";
        game.Stop();
        requestBase = standin.Requests().size();
    }
}

TEST_F(CharacterListTest, APressOnACharactersLoginAsksForThatCharacterOnly)
{
    ASSERT_NO_FATAL_FAILURE(Open({"Alpha", "Bravo"}));
    // The second character's button; with the free slot drawn at every row's turn, the first
    // free slot would have lain under it.
    // Checked in the frame of the press: the stand-in answers "ReqChar" with the world at once,
    // and entering the world ends this room.
    Press(156 + 16 + 20, 66 + 90 + 6);
    EXPECT_EQ(Prompts(), 0) << "the press opened no name prompt";
    EXPECT_EQ(List(), nullptr) << "the list removed itself";
    CInstance* notice = Value(obj::objNotificationWindow).Instance();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(ksl::Get(notice, "txt").Text(), "Connecting to the game world.\nPlease be patient.\nIn case of failure, try back again.");
    Release(156 + 16 + 20, 66 + 90 + 6);
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("ReqChar").empty(); }));
    Settle(5);
    const std::vector<gametest::StandinRecord> asks = GameRequests("ReqChar");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, asks[0].body, R"({"Type":"ReqChar","character":"Bravo","version":"4.1.5"})");
}

TEST_F(CharacterListTest, AnyMouseButtonPressesAndAPressOutsideDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open({"Alpha"}));
    Press(20, 20);
    Release(20, 20);
    // Just outside the button's right and bottom edges (92 + 40 = 132 and 156 + 12 = 168 are
    // still on it).
    Press(133.5, 160);
    Release(133.5, 160);
    Press(100, 169.5);
    Release(100, 169.5);
    Settle(5);
    EXPECT_TRUE(GameRequests("ReqChar").empty());
    EXPECT_EQ(Prompts(), 0);
    ASSERT_NE(List(), nullptr);
    // The right button on the button's bottom-right pixel.
    Press(132, 168, 2);
    Release(132, 168, 2);
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("ReqChar").empty(); }));
    EXPECT_PRED2(gametest::SameJson, GameRequests("ReqChar")[0].body, R"({"Type":"ReqChar","character":"Alpha","version":"4.1.5"})");
}

TEST_F(CharacterListTest, TheFreeSlotCreatesACharacterWithTheNameCutTo38)
{
    ASSERT_NO_FATAL_FAILURE(Open({"Alpha"}));
    const std::string typed = "Abcdefghijklmnopqrstuvwxyzabcdefghijklmn";  // 40 characters
    ASSERT_EQ(typed.size(), 40u);
    HostDialogScriptStep step;
    step.text = typed;
    HostDialog_ScriptPush(step);
    PressButton(156, 66);
    ASSERT_TRUE(RunUntil([&] { return !WebRequests("POST /createCharacter").empty(); }));
    EXPECT_EQ(Prompts(), 1);
    EXPECT_TRUE(GameRequests("ReqChar").empty()) << "the free slot's press asks for no character";
    EXPECT_PRED2(gametest::SameJson, WebRequests("POST /createCharacter")[0].body, R"({"createdCharacter":")" + typed.substr(0, 38) + R"(","accountId":1})");
    // The service accepts it: a notice and a new start, after which the account has two.
    ASSERT_TRUE(RunUntil([&] { return g_RoomIndex == rm::rmLogin; }));
    EXPECT_EQ(Notices().back(), "[System Message]\nCharacter created successfully.");
    EXPECT_TRUE(DebugContains("status: 0")) << "the list reports its request's status";
}

TEST_F(CharacterListTest, ACancelledNamePromptSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open({"Alpha", "Bravo"}));
    HostDialogScriptStep cancel;
    cancel.ok = false;
    HostDialog_ScriptPush(cancel);
    PressButton(236, 66);
    ASSERT_TRUE(RunUntil([&] { return Prompts() == 1; }));
    Settle(10);
    EXPECT_TRUE(WebRequests("POST /createCharacter").empty());
    EXPECT_NE(List(), nullptr);
}

TEST_F(CharacterListTest, RowsWithMissingOrWrongFieldsAreDrawnWithoutStoppingTheGame)
{
    StartGame();
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","status":200,"body":"{\"Type\":\"GotAccount\",\"lobbyPort\":)" +
                                              std::to_string(standin.GamePort()) +
                                              R"(,\"accountId\":[{\"id\":1},{\"id\":3,\"name\":[1],\"level\":{},\"lastLogin\":[],\"outfit\":\"player\",)"
                                              R"(\"feet\":\"red\",\"legs\":[1],\"body\":{},\"head\":null},)"
                                              R"({\"id\":2,\"name\":5,\"outfit\":7,\"feet\":\"red\"}]}"})"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Settle(5);
    ASSERT_TRUE(g_bRunning);
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(ksl::Get(List(), "accountId").Real(), 2);
    PressButton(236, 66);
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("ReqChar").empty(); }));
    EXPECT_PRED2(gametest::SameJson, GameRequests("ReqChar")[0].body, R"({"Type":"ReqChar","character":5,"version":"4.1.5"})");
}

// The preview's body layers take the row's colours as given, a numeric text too; one the drawing
// cannot read as a number is drawn in the layer's own colours.
TEST_F(CharacterListTest, ThePreviewTakesTheRowsColoursAsGiven)
{
    StartGame();
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","status":200,"body":"{\"Type\":\"GotAccount\",\"lobbyPort\":)" +
                                              std::to_string(standin.GamePort()) +
                                              R"(,\"accountId\":[{\"id\":1,\"name\":\"A\",\"level\":1,\"lastLogin\":\"x\",\"outfit\":\"player\",)"
                                              R"(\"feet\":\"255\",\"legs\":123,\"body\":\"red\",\"head\":[1]}]}"})"));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Settle(3);
    ASSERT_NE(List(), nullptr);
    int id = -1;
    ASSERT_TRUE(Function_Find("draw_sprite_ext", &id));
    const BuiltinFunctionPtr saved = Function_Entry(id)->function;
    g_layerDraws.clear();
    Function_Replace("draw_sprite_ext", RecordSpriteExt);
    game.Frames(1);
    Function_Replace("draw_sprite_ext", saved);
    const Value blend = ksl::Get(List(), "image_blend");
    const struct {
        const char* layer;
        std::string colour;
    } kCases[] = {{"feet_sprite", "255"}, {"legs_sprite", "123"}, {"body_sprite", blend.Text()}, {"head_sprite", blend.Text()}};
    for (const auto& c : kCases) {
        const int sprite = ksl::Get(List(), c.layer).Int();
        ASSERT_GE(sprite, 0) << c.layer;
        const auto drawn = std::find_if(g_layerDraws.begin(), g_layerDraws.end(), [&](const LayerDraw& d) { return d.sprite == sprite; });
        ASSERT_NE(drawn, g_layerDraws.end()) << c.layer;
        EXPECT_EQ(drawn->colour, c.colour) << c.layer;
    }
}

// A name of digits compares equal to the number it spells: a message box whose id it spells,
// answered after the name was sent, sends no second creation request.
TEST_F(CharacterListTest, AMessageBoxWhoseIdEqualsTheTypedNameSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open({"Alpha"}));
    HostDialog_ScriptPush(HostDialogScriptStep{});
    const Value box = ksl::Call("show_message_async", "hello");
    ASSERT_TRUE(box.IsNumber());
    ksl::Set(List(), "charname", box.Text());
    ASSERT_TRUE(RunUntil([&] { return !HostDialog_ScriptShown().empty() && HostDialog_ScriptShown().back().text == "hello"; }, 5000));
    Settle(5);
    EXPECT_TRUE(WebRequests("POST /createCharacter").empty());
    EXPECT_EQ(ksl::Get(List(), "charname").Text(), box.Text());
}

TEST_F(CharacterListTest, TheOutfitRuleNamesSixLayersAndTheHeadIsTheOwnSprite)
{
    StartGame();
    CInstance* inst = Value(obj::objLogo).Instance();
    ASSERT_NE(inst, nullptr);
    ksl::Set(inst, "outfit", "player");
    ksl::Set(inst, "action", "Stand");
    ksl::Set(inst, "face", "S");
    ksl::Set(inst, "image_index", 0.5);
    ksl::With(Value(inst), [](CInstance*) { ksl::CallScript(&ksl_Script_sprite_change); });
    const char* parts[][2] = {{"feet_sprite", "F"}, {"legs_sprite", "L"},     {"body_sprite", "B"},
                              {"head_sprite", "H"}, {"hand_sprite", "hands"}, {"face_sprite", "faces"}};
    for (const auto& p : parts) {
        const int expected = Sprite_FindByName((std::string("playerStandS") + p[1]).c_str());
        EXPECT_GE(expected, 0) << p[1];
        EXPECT_EQ(ksl::Get(inst, p[0]).Real(), expected) << p[0];
    }
    EXPECT_EQ(ksl::Get(inst, "sprite_index").Real(), ksl::Get(inst, "head_sprite").Real());
    EXPECT_EQ(ksl::Get(inst, "image_index").Real(), 0);

    // An outfit without sprites gives -1 everywhere; a number in the names is a runtime error.
    ksl::Set(inst, "outfit", "nobody");
    ksl::With(Value(inst), [](CInstance*) { ksl::CallScript(&ksl_Script_sprite_change); });
    for (const auto& p : parts) EXPECT_EQ(ksl::Get(inst, p[0]).Real(), -1) << p[0];
    ksl::Set(inst, "face", 6);
    bool raised = false;
    try {
        ksl::With(Value(inst), [](CInstance*) { ksl::CallScript(&ksl_Script_sprite_change); });
    } catch (const ZKKSLException&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
}

}  // namespace
