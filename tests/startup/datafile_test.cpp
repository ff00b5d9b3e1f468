// Game data file: header fields per format version, reference-chain binding, the code walk,
// texture pages, chunk handling and damaged files, all on files made by the data-file writer.
#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/VariableNames.h"
#include "tests/startup/StartupFixtures.h"

using namespace startup_test;

namespace {
// Builds data files in memory, loads them through GameData_PreLoad and GameData_ProcessChunks, and
// checks the resulting globals, tables and rooms. The fixture's Load drives both passes over a
// member buffer. Because the loader binds references inside that buffer, several tests read the
// patched words straight back from it. Parameterised tests repeat the header checks over the
// format versions and the binding checks over both code layouts. The last tests go through the
// damaged files and call the chunk walker directly, without a load.
void TestBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

class DataFileTest : public ::testing::Test {
protected:
    // Holds the bytes for the whole test: the loader gets a pointer to them and writes bound
    // references into them, and tests inspect them after Load returns.
    std::vector<uint8_t> image;

    // Returns false as soon as a pass fails, so the second pass never runs on a file the first one
    // refused. With secondPass false, success means only that the first pass accepted the file.
    bool Load(std::vector<uint8_t> bytes, bool secondPass = true)
    {
        // The previous game and its error are dropped before its bytes are replaced, so a test may
        // call Load repeatedly and still see only the latest error.
        GameData_Free();
        GameData_ClearError();
        image = std::move(bytes);
        if (!GameData_PreLoad(image.data(), image.size())) return false;
        return !secondPass || GameData_ProcessChunks(image.data(), image.size());
    }
    void TearDown() override
    {
        // Load does not free rooms and objects itself, so they are removed here before the next
        // test.
        Room_FreeAll();
        Object_Free();
        GameData_Free();
        GameData_ClearError();
    }
};

struct HeaderCase {
    uint8_t version;
    // The room indices follow the count, the first of them at orderAt + 4.
    uint32_t orderAt;      // where the room order's count lies in the header body
    bool hasWindowFields;  // V >= 8
    bool hasDisplayName;   // V >= 10
    bool hasFeatureBits;   // V >= 12
};

class HeaderVersionTest : public DataFileTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderVersionTest, FieldsAndRoomOrderSitWhereTheVersionPutsThem)
{
    const HeaderCase c = GetParam();
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    // Every field is set whatever the version. The expectations below then differ only by which
    // fields that version stores.
    h.version = c.version;
    h.major = 1;
    h.gameName = "HeaderGame";
    h.displayName = "Shown Name";
    h.windowWidth = 1024;
    h.windowHeight = 600;
    h.featureBits = 5;
    h.gameId = 4242;
    h.lastInstanceId = 100500;
    h.roomOrder = {2, 0, 1};
    w.Header(h);
    // The order names rooms 0 to 2, so three rooms must exist. Default ones are enough, as only
    // their indices matter here.
    w.Rooms({datafile::RoomSpec{}, datafile::RoomSpec{}, datafile::RoomSpec{}});
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();

    // The writer put the order where this version keeps it; the reader found it there.
    const size_t body = FindChunk(image, "GEN8");
    // These two checks look at the raw bytes, independently of the reader, so a writer and a
    // reader that agree on a wrong offset would still be caught.
    EXPECT_EQ(Get32(image, body + c.orderAt), 3u);
    EXPECT_EQ(Get32(image, body + c.orderAt + 4), 2u);
    EXPECT_EQ(g_GameHeader.roomOrder, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(Room_Order(), (std::vector<int32_t>{2, 0, 1}));

    EXPECT_EQ(g_GameHeader.version, c.version);
    EXPECT_EQ(g_GameHeader.gameName, "HeaderGame");
    EXPECT_EQ(g_GameHeader.gameId, 4242u);
    EXPECT_EQ(g_GameHeader.lastInstanceId, 100500u);
    // Versions without window fields fall back to 800 by 480.
    EXPECT_EQ(g_GameHeader.windowWidth, c.hasWindowFields ? 1024u : 800u);
    EXPECT_EQ(g_GameHeader.windowHeight, c.hasWindowFields ? 600u : 480u);
    EXPECT_EQ(g_GameHeader.displayName, c.hasDisplayName ? "Shown Name" : "Made with Kestrune");
    // -1 marks a version that stores no feature bits, which keeps it apart from a stored value of
    // 0.
    EXPECT_EQ(g_GameHeader.featureBits, c.hasFeatureBits ? 5 : -1);
    EXPECT_EQ(g_GameHeader.newLayout, c.version >= 15);
    // Before version 8 the room count sits at +44, where the major-version test reads it.
    EXPECT_EQ(g_bMajorVersion2, c.version < 8);
    EXPECT_TRUE(g_GameHeader.applied);
}

INSTANTIATE_TEST_SUITE_P(AllVersions, HeaderVersionTest,
                         ::testing::Values(HeaderCase{7, 44, false, false, false}, HeaderCase{8, 100, true, false, false},
                                           HeaderCase{9, 100, true, false, false}, HeaderCase{10, 104, true, true, false},
                                           HeaderCase{11, 112, true, true, false}, HeaderCase{12, 120, true, true, true},
                                           HeaderCase{13, 124, true, true, true}, HeaderCase{14, 128, true, true, true},
                                           HeaderCase{15, 128, true, true, true}, HeaderCase{17, 128, true, true, true}),
                         [](const ::testing::TestParamInfo<HeaderCase>& i) {
                             // The suffix becomes part of the test's name, for example V15, where
                             // GoogleTest accepts only letters, digits and underscores.
                             return "V" + std::to_string(i.param.version);
                         });

TEST_F(DataFileTest, DisplayNameOffsetZeroKeepsTheDefault)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 15;
    w.Header(h);
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    EXPECT_EQ(g_GameHeader.displayName, "Made with Kestrune");
}

// Code with two calls of one function and three variable references, in both layouts.
class BindingTest : public DataFileTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(BindingTest, FunctionAndVariableChainsAreBoundInPlace)
{
    const uint8_t version = GetParam();
    const bool newLayout = version >= 15;
    // The function must be registered before the load, which looks it up by name. Its index
    // depends on what is already registered, so it is read back with Function_Find.
    Function_Add("zk_startup_test_fn", TestBuiltin, -1);
    int fnId = -1;
    ASSERT_TRUE(Function_Find("zk_startup_test_fn", &fnId));

    datafile::DataFileWriter w;
    AddBaseGame(w, version);
    const uint32_t call = 0x40000000u | datafile::DataFileWriter::Instr(0xD9, 2, 0, 0);
    const uint32_t push = 0x40000000u | datafile::DataFileWriter::Instr(0xC0, 5, 0, 0);
    const uint32_t compare = datafile::DataFileWriter::Instr(0x11, 0, 0, 0);  // an old comparison opcode
    datafile::CodeSpec code;
    code.name = "ksl_Script_test";
    // Each call or push is followed by an operand word that starts as 0 and is filled in by the
    // binding. Instructions sit at words 0, 2, 4, 6, 8 and 10, and the comparison at 10 has no
    // operand.
    code.words = {call, 0, push, 0, call, 0, push, 0, push, 0, compare};
    // References name the instruction's word and the bound value goes into the word after it:
    // references 0 and 4 are checked at words 1 and 5.
    code.funcRefs = {{0, "zk_startup_test_fn"}, {4, "zk_startup_test_fn"}};
    // The third value holds the bits to be kept beside the variable's id. The two uses of alpha
    // carry different ones, to show that they belong to the reference and not to the name.
    code.varRefs = {{2, "alpha", 0xA0000000u}, {6, "alpha", 0x20000000u}, {8, "beta", 0}};
    w.AddCode(code);
    w.AddVariable({"gamma", -1, 2});  // a variable chunk under 32 bytes would be ignored
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();

    const size_t codeBody = FindChunk(image, "CODE");
    const uint32_t entry = Get32(image, codeBody + 4);
    // The code words follow a 20-byte entry header in the new layout and an 8-byte one in the old.
    const size_t words = entry + (newLayout ? 20 : 8);
    auto word = [&](int i) { return Get32(image, words + 4 * i); };

    EXPECT_EQ(word(1), static_cast<uint32_t>(fnId));
    EXPECT_EQ(word(5), static_cast<uint32_t>(fnId));
    // The two layouts number variables in different tables, so the expected id has to come from
    // the table of the layout under test.
    const int alpha = newLayout ? Variable_FindOrAddGlobal("alpha") : Variable_FindOrAddCompiled("alpha");
    const int beta = newLayout ? Variable_FindOrAddGlobal("beta") : Variable_FindOrAddCompiled("beta");
    EXPECT_NE(alpha, beta);
    // The low 27 bits hold the id. If alpha had id 3, this word would be 0xA0000003.
    EXPECT_EQ(word(3) & 0x07FFFFFFu, static_cast<uint32_t>(alpha));
    EXPECT_EQ(word(3) & 0xF8000000u, 0xA0000000u);  // the top five bits are kept
    EXPECT_EQ(word(7) & 0x07FFFFFFu, static_cast<uint32_t>(alpha));
    EXPECT_EQ(word(7) & 0xF8000000u, 0x20000000u);
    EXPECT_EQ(word(9) & 0x07FFFFFFu, static_cast<uint32_t>(beta));

    if (newLayout) {
        EXPECT_EQ(word(0), call);  // new-layout code is walked without change
        EXPECT_EQ(word(10), compare);
    } else {
        // 0xD9 is 110 in the top three bits and 11001, or 25, in the low five. Changing only the
        // low five to 24 gives 0xD8.
        EXPECT_EQ(word(0) >> 24, 0xD8u);           // opcode 25 became 24, bits 29-31 kept
        // The old opcode is 0x11, or 17. It turns into 21, and the kind checked next is 17 - 16 =
        // 1, stored in bits 8 to 15.
        EXPECT_EQ((word(10) >> 24) & 0x1F, 21u);   // an old comparison becomes "set"
        EXPECT_EQ((word(10) >> 8) & 0xFF, 1u);     // with the comparison kind old - 16
    }
}

// 14 and 15 are the versions on either side of the layout change.
INSTANTIATE_TEST_SUITE_P(Layouts, BindingTest, ::testing::Values(uint8_t{14}, uint8_t{15}),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             return i.param >= 15 ? std::string("NewLayout") : std::string("OldLayout");
                         });

TEST_F(DataFileTest, UnknownFunctionStopsTheLoadNamingIt)
{
    datafile::DataFileWriter w;
    AddBaseGame(w);
    datafile::CodeSpec code;
    code.name = "code";
    code.words = {0x40000000u | datafile::DataFileWriter::Instr(0xD9, 2, 0, 0), 0};
    code.funcRefs = {{0, "zk_no_such_function"}};
    w.AddCode(code);
    EXPECT_FALSE(Load(w.Build()));
    // The whole message is compared, line breaks included, so any change to its wording must be
    // made here too.
    EXPECT_EQ(GameData_Error(), "Error on load\nUnable to find function zk_no_such_function\n");
}

TEST_F(DataFileTest, EmptyChunkIsSkippedAndUnknownChunkFailsTheLoadButOthersStillLoad)
{
    {
        datafile::DataFileWriter w;
        AddBaseGame(w);
        w.Chunk("ZZZZ");  // size 0: never reaches a handler
        EXPECT_TRUE(Load(w.Build())) << GameData_Error();
    }
    {
        datafile::DataFileWriter w;
        // The unknown chunk goes in front of the base game, so the room can only be present if the
        // walk carries on after the failure.
        w.Chunk("ZZZZ").U32(7);
        AddBaseGame(w);
        EXPECT_FALSE(Load(w.Build()));
        EXPECT_EQ(Room_Count(), 1);  // the chunks after it were loaded
        // Must stop the test on null, because the next line dereferences the pointer.
        ASSERT_NE(Room_Data(0), nullptr);
        EXPECT_EQ(Room_Data(0)->instanceRecords.size(), 2u);
    }
}

TEST_F(DataFileTest, ShortVariableChunkGivesEmptyTables)
{
    datafile::DataFileWriter w;
    AddBaseGame(w);
    // 16 bytes is below the 32 a variable chunk needs. It is ignored without failing the load.
    w.Chunk("VARI").Zeros(16);
    EXPECT_TRUE(Load(w.Build())) << GameData_Error();
    EXPECT_EQ(Variable_GlobalNameCount(), 0);
}

TEST_F(DataFileTest, TexturePagesKeepRawIndicesWithoutTexturesAndAreRewrittenWithThem)
{
    // Field 10 of a page is its texture index, the one field this test follows.
    datafile::TexturePageSpec page0, page1;
    page0.f[10] = 1;
    page1.f[10] = 7;  // out of range: left as it is
    {
        datafile::DataFileWriter w;
        AddBaseGame(w);
        w.TexturePages({page0, page1});
        ASSERT_TRUE(Load(w.Build())) << GameData_Error();
        ASSERT_EQ(GameData_TexturePageCount(), 2);
        EXPECT_EQ(GameData_TexturePage(0)[10], 1);
    }
    {
        datafile::DataFileWriter w;
        AddBaseGame(w);
        w.TexturePages({page0, page1});
        // t0 has no blob and so gets offset 0, while t1 carries four bytes that must be reported
        // as its blob size.
        datafile::TextureSpec t0, t1;
        t1.width = 256;
        t1.height = 128;
        t1.blob = {0x89, 'P', 'N', 'G'};
        w.Textures({t0, t1});
        ASSERT_TRUE(Load(w.Build())) << GameData_Error();
        ASSERT_EQ(GameData_Textures().size(), 2u);
        EXPECT_EQ(GameData_Textures()[1].width, 256);
        EXPECT_EQ(GameData_Textures()[1].blobSize, 4u);
        EXPECT_EQ(GameData_Textures()[0].blobOffset, 0u);  // an external texture
        EXPECT_EQ(GameData_TexturePage(0)[10], 1);          // entry 1's texture id
        EXPECT_EQ(GameData_TexturePage(1)[10], 7);
    }
}

TEST_F(DataFileTest, GlobalInitAndGameEndListsAreKept)
{
    datafile::DataFileWriter w;
    AddBaseGame(w);
    w.IndexList("GLOB", {3, 4});
    w.IndexList("KSEN", {9});
    w.Features({"feature_a"});
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    EXPECT_EQ(GameData_GlobalInitList(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(GameData_GameEndList(), (std::vector<int32_t>{9}));
}

TEST_F(DataFileTest, ObjectsAndRoomsFromTheirChunks)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 15;
    w.Header(h);
    datafile::ObjectSpec parent;
    parent.name = "objParent";
    // An event is given as type, subtype and code index, so this is a Step event that runs code
    // 11.
    parent.events = {{3, 0, 11}};
    datafile::ObjectSpec child;
    child.name = "objChild";
    // The parent is named by its index in the object list, where objParent comes first.
    child.parent = 0;
    child.events = {{0, 0, 12}};
    w.Objects({parent, child});
    datafile::RoomSpec r;
    r.speed = 45;
    r.width = 320;
    w.Rooms({r});
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    CObject* c = Object_Find(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "objChild");
    ASSERT_NE(c->FindEvent(3, 0), nullptr);  // inherited Step
    EXPECT_EQ(c->FindEvent(3, 0)->codeIndex, 11);
    // An inherited event keeps the object that defined it as owner: index 0, not the child's 1.
    EXPECT_EQ(c->FindEvent(3, 0)->owner, 0);
    EXPECT_EQ(c->FindEvent(0, 0)->codeIndex, 12);
    EXPECT_EQ(Room_Data(0)->speed, 45);
    EXPECT_EQ(Room_Data(0)->width, 320);
}

TEST_F(DataFileTest, DamagedFilesGiveAnErrorNamingTheChunk)
{
    // Load clears the error at the start of every round, so a message left by one file cannot
    // satisfy the check for the next.
    for (const DamagedFile& d : DamagedFiles()) {
        SCOPED_TRACE(d.name);
        EXPECT_FALSE(Load(d.bytes));
        EXPECT_NE(GameData_Error().find(d.mentions), std::string::npos) << GameData_Error();
    }
}

TEST(ChunkWalker, ChunksInOrderAndOverrunsNamed)
{
    auto bytes = BaseGameBytes();
    std::vector<DataChunk> chunks;
    std::string error;
    ASSERT_TRUE(GameData_WalkChunks(bytes.data(), bytes.size(), chunks, error)) << error;
    std::vector<std::string> tags;
    for (const auto& c : chunks) tags.emplace_back(c.tag);
    // Only three chunks were added by hand. The writer's Build adds STRG, and it comes last.
    EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "OBJT", "ROOM", "STRG"}));

    // Three bytes missing at the end affect only the last chunk, so the walker has to name STRG.
    bytes.resize(bytes.size() - 3);
    EXPECT_FALSE(GameData_WalkChunks(bytes.data(), bytes.size(), chunks, error));
    EXPECT_NE(error.find("STRG"), std::string::npos) << error;
}

}  // namespace
