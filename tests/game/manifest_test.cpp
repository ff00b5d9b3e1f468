// The one manifest drives both the data file and the compiled-script table: every event and
// script the data file names resolves to the function at its code index, every compiled
// function the game's sources define has its data-file entry, the fixed object, room and sprite
// slots the scripts name are where they must be, and a damaged manifest stops the generator
// with a message that names the problem.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GameTestSupport.h"
#include "game/GameAssets.h"
#include "game/Support/GameLink.h"
#include "tests/support/ChildProcess.h"

namespace {

const char* const kEventNames[] = {"Create", "Destroy", "Alarm", "Step", "Collision", "Keyboard", "Mouse", "Other",
                                   "Draw", "KeyPress", "KeyRelease", "", "CleanUp", "Gesture", "PreCreate"};

// The compiled functions a source file defines with the KSL_ macros, by compiled name.
std::vector<std::string> DefinedFunctions(const std::string& text)
{
    std::vector<std::string> out;
    const std::pair<const char*, const char*> macros[] = {
        {"KSL_EVENT(", "ksl_Object_"}, {"KSL_SCRIPT(", "ksl_Script_"}, {"KSL_GLOBAL_SCRIPT(", "ksl_GlobalScript_"}};
    for (const auto& [macro, prefix] : macros) {
        for (size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, at + 1)) {
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
            const size_t open = at + std::strlen(macro), close = text.find(')', open);
            if (close == std::string::npos) break;
            std::string args, name;
            for (char c : text.substr(open, close - open))
                if (!std::isspace(static_cast<unsigned char>(c))) args += c == ',' ? '_' : c;
            out.push_back(prefix + args);
        }
    }
    return out;
}

class GameDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gametest::BuildDir().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
        ASSERT_TRUE(data.Load(gametest::GameDataPath())) << gametest::GameDataPath();
        for (int i = 0; i < g_GameScriptCount; ++i) table.push_back(g_GameScriptTable[i].name);
    }
    // The compiled names of the OBJT events: {name, code index}.
    std::vector<std::pair<std::string, uint32_t>> ObjectEvents() const
    {
        std::vector<std::pair<std::string, uint32_t>> out;
        const std::vector<uint32_t> objects = data.Table("OBJT");
        for (uint32_t e : objects) {
            if (e == 0) continue;
            const std::string name = data.Text(data.U32(e));
            const uint32_t block = e + 84 + 8 * data.U32(e + 68);  // format 9 and later: vertices from +84
            const uint32_t types = data.U32(block);
            for (uint32_t t = 0; t < types; ++t) {
                const uint32_t list = data.U32(block + 4 + 4 * t);
                for (uint32_t k = 0; k < data.U32(list); ++k) {
                    const uint32_t ev = data.U32(list + 4 + 4 * k);
                    const uint32_t action = data.U32(ev + 8);
                    out.emplace_back("ksl_Object_" + name + "_" + kEventNames[t] + "_" + std::to_string(data.U32(ev)),
                                     data.U32(action + 32));
                }
            }
        }
        return out;
    }

    gametest::DataFile data;
    std::vector<std::string> table;
};

TEST_F(GameDataTest, EveryCodeIndexOfTheDataFileNamesItsCompiledFunction)
{
    std::set<uint32_t> used;
    // Object events.
    const auto events = ObjectEvents();
    ASSERT_FALSE(events.empty());
    for (const auto& [name, index] : events) {
        ASSERT_LT(index, table.size()) << name;
        EXPECT_EQ(table[index], name);
        EXPECT_TRUE(used.insert(index).second) << name << " shares its code index";
    }
    // Scripts: SCPT holds the full compiled name and the code index.
    for (uint32_t rec : data.Table("SCPT")) {
        const std::string name = data.Text(data.U32(rec));
        const uint32_t index = data.U32(rec + 4) & 0x7FFFFFFF;
        ASSERT_LT(index, table.size()) << name;
        EXPECT_EQ(table[index], name);
        EXPECT_EQ(name.rfind("ksl_Script_", 0), 0u) << name;
        EXPECT_TRUE(used.insert(index).second) << name << " shares its code index";
    }
    // Global scripts, in run order.
    for (uint32_t index : data.Table("GLOB")) {
        ASSERT_LT(index, table.size());
        EXPECT_EQ(table[index].rfind("ksl_GlobalScript_", 0), 0u) << table[index];
        EXPECT_TRUE(used.insert(index).second) << table[index] << " is listed twice";
    }
    // And nothing in the table is left without its data-file entry.
    for (size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(used.count(static_cast<uint32_t>(i))) << table[i];
}

// Every compiled function the game's sources define is named in the table (the link step
// checks the other direction: a table entry without its function does not link).
TEST_F(GameDataTest, EveryCompiledFunctionOfTheSourcesIsInTheTable)
{
    const std::set<std::string> names(table.begin(), table.end());
    std::vector<std::string> folders = {gametest::SourceDir() + "/game"};
    int defined = 0;
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        DIR* d = opendir(folder.c_str());
        ASSERT_NE(d, nullptr) << folder;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string path = folder + "/" + n;
            if (e->d_type == DT_DIR) {
                folders.push_back(path);
                continue;
            }
            if (n.size() < 4 || n.substr(n.size() - 4) != ".cpp") continue;
            for (const std::string& fn : DefinedFunctions(gametest::ReadFileText(path))) {
                EXPECT_TRUE(names.count(fn)) << fn << " (" << path << ") is not in the manifest";
                ++defined;
            }
        }
        closedir(d);
    }
    EXPECT_EQ(defined, static_cast<int>(table.size()));
}

TEST_F(GameDataTest, ObjectsRoomsAndSpritesSitAtTheIndicesTheScriptsName)
{
    const std::vector<uint32_t> objects = data.Table("OBJT");
    ASSERT_EQ(objects.size(), 128u);
    struct ObjectCase {
        uint32_t index;
        const char* name;
        int parent;
        bool persistent;
    } objectCases[] = {
        {0, "txtEmail", 1, false},        {3, "objCamera", -1, true},     {18, "objEntity", -1, false},
        {27, "objSolidBlock", 58, false}, {37, "objPlayer", 18, true},    {39, "objMonster", 18, true},
        {46, "objDrop", 18, true},        {47, "objNpc", 18, true},       {106, "objOtherPlayer", 37, true},
        {116, "objGUI", -1, false},       {117, "oClient", -1, true},     {124, "objController", -1, true},
        {127, "objDecor", 18, true},      {4, "objExpGainNew", 50, false},
    };
    for (const ObjectCase& c : objectCases) {
        const uint32_t e = objects[c.index];
        ASSERT_NE(e, 0u) << c.name;
        EXPECT_EQ(data.Text(data.U32(e)), c.name);
        EXPECT_EQ(data.I32(e + 28), c.parent) << c.name;
        EXPECT_EQ(data.U32(e + 24) != 0, c.persistent) << c.name;
    }
    for (uint32_t spare : {121u, 122u, 123u, 125u}) EXPECT_EQ(objects[spare], 0u) << spare;

    const std::vector<uint32_t> rooms = data.Table("ROOM");
    ASSERT_EQ(rooms.size(), 33u);
    for (size_t i = 0; i < rooms.size(); ++i) {
        const uint32_t r = rooms[i];
        EXPECT_EQ(data.I32(r + 16), game::kGameSpeed) << "room " << i;
        EXPECT_EQ(data.I32(r + 32), -1) << "room " << i;  // no creation code
        EXPECT_NE(data.U32(r + 44), 0u) << "room " << i << " has views";
        EXPECT_NE(data.U32(r + 88), 0u) << "room " << i << " has layers";
    }
    // Room 0 creates the camera first, then the client object, the developer launcher and the
    // controller (whose room change ends the room's creation).
    const uint32_t instances = data.U32(rooms[0] + 48);
    ASSERT_EQ(data.U32(instances), 4u);
    std::vector<int32_t> order;
    for (uint32_t k = 0; k < 4; ++k) order.push_back(data.I32(data.U32(instances + 4 + 4 * k) + 8));
    EXPECT_EQ(order, (std::vector<int32_t>{3, 117, 8, 124}));

    // Sprites: every fixed slot exists; a few whose sizes the scripts rely on.
    const std::vector<uint32_t> sprites = data.Table("SPRT");
    ASSERT_GE(sprites.size(), 1662u);
    struct SpriteCase {
        uint32_t index;
        int width, height, originX, originY, frames;
    } spriteCases[] = {
        {25, 16, 16, 8, 8, 1},     // entity mask: melee reach 1 straight, sqrt 2 diagonal
        {963, -1, 16, 0, 0, 96},   // the glyph sheet
        {1201, 16, 16, 8, 8, 4},   {150, 20, 20, 0, 0, 9},  {499, 12, 12, 0, 0, 4},
        {1468, 208, 100, 104, 0, 1}, {1636, 400, 252, 0, 0, 1}, {0, 16, 16, 8, 8, 2},  // a monster sprite
    };
    for (const SpriteCase& c : spriteCases) {
        const uint32_t e = sprites[c.index];
        ASSERT_NE(e, 0u) << c.index;
        if (c.width >= 0) {
            EXPECT_EQ(data.I32(e + 4), c.width) << c.index;
        }
        EXPECT_EQ(data.I32(e + 8), c.height) << c.index;
        EXPECT_EQ(data.I32(e + 48), c.originX) << c.index;
        EXPECT_EQ(data.I32(e + 52), c.originY) << c.index;
        ASSERT_EQ(data.I32(e + 56), -1) << c.index;       // extended entry
        EXPECT_EQ(data.U32(e + 76), static_cast<uint32_t>(c.frames)) << c.index;
    }
    // Sprite names never equal an object name (asset lookup finds objects first).
    std::set<std::string> objectNames;
    for (uint32_t e : objects)
        if (e) objectNames.insert(data.Text(data.U32(e)));
    for (size_t i = 0; i < sprites.size(); ++i)
        EXPECT_FALSE(objectNames.count(data.Text(data.U32(sprites[i])))) << "sprite " << i;
}

// The header and options carry the settings the game relies on.
TEST_F(GameDataTest, HeaderAndOptionsCarryTheGameSettings)
{
    const uint32_t h = data.body.at("GEN8");
    EXPECT_EQ(data.bytes[h + 1], 15);                       // format version
    EXPECT_EQ(data.Text(data.U32(h + 8)), "Development");   // configuration (web API over port 2082)
    EXPECT_EQ(data.Text(data.U32(h + 40)), game::kGameName);
    EXPECT_EQ(data.I32(h + 44), 2);                          // major version: cameras, game-speed timing
    EXPECT_EQ(data.U32(h + 60), 800u);
    EXPECT_EQ(data.U32(h + 64), 504u);
    const uint32_t order = h + 128;                          // room order of format 14 and later
    ASSERT_EQ(data.U32(order), 33u);
    for (uint32_t i = 0; i < 33; ++i) EXPECT_EQ(data.U32(order + 4 + 4 * i), i);
    // Placed instance ids stay at or below the header's last instance id.
    int32_t highest = 0;
    for (uint32_t r : data.Table("ROOM")) {
        const uint32_t list = data.U32(r + 48);
        for (uint32_t k = 0; list && k < data.U32(list); ++k) highest = std::max(highest, data.I32(data.U32(list + 4 + 4 * k) + 12));
    }
    EXPECT_GT(highest, 100000);
    EXPECT_LE(highest, static_cast<int32_t>(data.U32(h + 12)));
    // Options: inclusive integer bounding boxes on (melee reach with the 16 x 16 mask), arrays
    // written in place (no copy on write).
    const uint32_t flags = data.U32(data.body.at("OPTN") + 8);
    EXPECT_TRUE(flags & (1u << 27));
    EXPECT_FALSE(flags & (1u << 29));
}

// Every frame's texture-page entry lies on its page, and the glyph sheet's frames keep a width
// (glyph advances are the frames' target widths).
TEST_F(GameDataTest, TexturePageEntriesLieOnTheirPages)
{
    const std::vector<uint32_t> pages = data.Table("TXTR");
    ASSERT_FALSE(pages.empty());
    std::vector<std::pair<int, int>> sizes;
    for (uint32_t p : pages) {
        const uint32_t blob = data.U32(p + 24);
        ASSERT_NE(blob, 0u);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(&data.bytes[blob + 1]), 3), "PNG");
        // PNG header: width and height big-endian at 16 and 20.
        auto be = [&](uint32_t at) {
            return int(data.bytes[at]) << 24 | int(data.bytes[at + 1]) << 16 | int(data.bytes[at + 2]) << 8 | int(data.bytes[at + 3]);
        };
        sizes.emplace_back(be(blob + 16), be(blob + 20));
        EXPECT_EQ(sizes.back().first, static_cast<int>(data.U32(p + 12)));
    }
    const std::vector<uint32_t> entries = data.Table("TPAG");
    for (uint32_t e : entries) {
        const int x = data.I16(e), y = data.I16(e + 2), w = data.I16(e + 4), h = data.I16(e + 6);
        const int tex = data.I16(e + 20);
        ASSERT_GE(tex, 0);
        ASSERT_LT(tex, static_cast<int>(sizes.size()));
        EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= sizes[tex].first && y + h <= sizes[tex].second)
            << "entry at " << e;
        EXPECT_LE(data.I16(e + 8) + data.I16(e + 12), data.I16(e + 16)) << "target inside the frame, entry at " << e;
    }
    const uint32_t sheet = data.Table("SPRT")[963];
    for (uint32_t f = 0; f < 96; ++f) {
        const uint32_t tpe = data.U32(sheet + 80 + 4 * f);
        EXPECT_GT(data.I16(tpe + 12), 0) << "glyph frame " << f;
    }
}

// The generator refuses a damaged manifest, names the problem and writes nothing.
TEST(GameManifestTest, DamagedManifestsStopTheGeneratorWithAMessage)
{
    if (gametest::BuildDir().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    const std::string original = gametest::ReadFileText(gametest::SourceDir() + "/game/manifest.json");
    ASSERT_FALSE(original.empty());
    struct Case {
        const char* name;
        std::string from, to;  // first occurrence replaced
        const char* message;
    } cases[] = {
        {"duplicate_object_index", R"("index": 1, "name": "objInput")", R"("index": 0, "name": "objInput")",
         "object index 0 is used twice"},
        {"unknown_parent", R"("parent": "objTextDamage")", R"("parent": "objNoSuchParent")", "objNoSuchParent is not an object"},
        {"unknown_event", R"("Other_10")", R"("Other_x")", "unknown event \"Other_x\""},
        {"sprite_named_like_an_object", R"("name": "sprMarker")", R"("name": "objLogo")", "the name objLogo is used by"},
        {"missing_template", R"("template": "world")", R"("template": "nowhere")", "template nowhere does not exist"},
        {"not_json", "{", "[", "not readable JSON"},
        {"object_of_unknown_sprite", R"("sprite": "sprLogo")", R"("sprite": "sprNoSuchSprite")", "sprite sprNoSuchSprite does not exist"},
    };
    const std::string dir = MakeTempDir("zk_game_manifest_");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = original;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        const std::string manifest = dir + "/" + c.name + ".json";
        std::ofstream(manifest) << text;
        const std::string out = dir + "/" + c.name + ".win";
        ChildResult r = RunChild(gametest::GamedataTool(), {"--manifest", manifest, "--data", out, "--table", out + ".cpp"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(gametest::ReadFileBytes(out).empty());
    }
    RemoveTree(dir);
}

}  // namespace
