// Skeletal sprites from files where a game meets them: sprite_add of a ".json" beside its ".atlas"
// and page image (in a subfolder), sprite_add_ext loading the same through the texture load
// manager with the image-loaded event, the same from a web server, and missing files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "skeleton_fixture.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// These tests build small games in bytecode, run each through RunGame in the fixture's directory
// and judge them by the text they print. A game's Create event starts the loads, and its
// image-loaded event (other event 60) looks at the async_load map, prints what came of the load
// and ends the game. The printed lines that start with the test's prefix are then compared with
// the expected ones. Loads that run side by side may finish in either order, so those tests match
// events by sprite id, count them in a global and sort the lines before comparing.
class SkeletonFiles : public RunnerTestBase {
protected:
    SkeletonFiles() : RunnerTestBase("zk_skeleton_files_") {}

    // Lays out a complete skeleton in sprites/hero (text, atlas and the page image the atlas
    // names) and a second copy of the .json at the top with no atlas beside it. It returns void
    // because the ASSERT_ macros need that, and it has to run before RunGame, since the game looks
    // the files up by paths relative to dir.
    void WriteSkeletonFiles()
    {
        // mkdir makes one level at a time, so the parent folder comes first.
        ASSERT_EQ(mkdir((dir + "/sprites").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/sprites/hero").c_str(), 0755), 0);
        const std::string json = skeltest::kJson, atlas = skeltest::kAtlas;
        ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/hero.json", std::vector<uint8_t>(json.begin(), json.end())));
        ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/hero.atlas", std::vector<uint8_t>(atlas.begin(), atlas.end())));
        // The name must stay page.png: it is how kAtlas refers to its page, and the image is
        // looked for beside the atlas.
        ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/page.png", imagefix::EncodePNG_RGBA(16, 8, skeltest::PagePixels())));
        // The text itself is valid, so a failure to add lonely.json can come from nothing but the
        // absent lonely.atlas.
        ASSERT_TRUE(WriteFileBytes(dir + "/lonely.json", std::vector<uint8_t>(json.begin(), json.end())));
    }
};

// Reads a pixel as a colour number with red in the lowest byte: pure red is 255, pure green 255 *
// 256 = 65280.
Push Pixel(int x, int y) { return Result("draw_getpixel", {D(x), D(y)}); }

// Draws the skeleton at (32, 32) and probes one point on each region. The red body is 8 x 8 around
// (32, 32), covering 28 to 36, so (30, 30) falls inside it. The green arm sits 16 to the right,
// covering 44 to 52 across, so (48, 32) is its centre. Correct output is therefore body=255
// arm=65280, which also shows that the page image was loaded and each region took its own half.
void DrawAndPrint(VMAssembler& a, const std::string& label, const Push& sprite)
{
    // Clearing to black first keeps pixels of an earlier draw from passing the probes; the sprites
    // compared here would all paint the same two spots.
    Do(a, "draw_clear", {D(0)});
    // Frame 0 of "walk" has the body at angle 0. The animation turns the body and carries the arm
    // round with it, so at another frame the arm would leave the probed point.
    Do(a, "draw_skeleton", {sprite, S("walk"), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
    Print(a, "fl " + label + " body={0} arm={1}", {Pixel(30, 30), Pixel(48, 32)});
}

// Loads the same skeleton twice, at once into s and through the loader into t. Step draws s for as
// long as t is loading, so the number of "sync" lines varies from run to run. The checks therefore
// fix the first three lines and the last one, and search for the status line in between.
TEST_F(SkeletonFiles, JsonFilesLoadAtOnceAndThroughTheLoader)
{
    WriteSkeletonFiles();
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    auto status = Result("ds_map_find_value", {V(-1, "async_load"), S("status")});
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                          // A local file is ready when sprite_add returns, so the lines below may
                          // query s straight away and the first Step may draw it.
                          Set(a, -1, "s", Result("sprite_add", {S("sprites/hero/hero.json"), D(0), D(0), D(0), D(0), D(0)}));
                          Print(a, "fl missing atlas={0}", {Result("sprite_add", {S("lonely.json"), D(0), D(0), D(0), D(0), D(0)})});
                          Print(a, "fl lists={0}", {Result("sprite_get_number", {V(-1, "s")})});
                          // Started last in Create, after the other prints, so that the two fixed
                          // lines come first in the output.
                          Set(a, -1, "t", Result("sprite_add_ext", {S("sprites/hero/hero.json"), D(0), D(0), D(0), D(0)}));
                      }},
                      {EV_STEP, 0, [](VMAssembler& a) { DrawAndPrint(a, "sync", V(-1, "s")); }},
                      {EV_OTHER, 60, [&](VMAssembler& a) {
                           Print(a, "fl async status={0}", {status});
                           DrawAndPrint(a, "async", V(-1, "t"));
                           // Ending the game here makes the async line the last one printed, which
                           // the check on run.lines.back() relies on.
                           Do(a, "game_end");
                       }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "fl ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Five is the least a good run prints: missing atlas, lists, one sync, the status and the
    // async line. Stopping here also protects the indexing below from a short list.
    ASSERT_GE(run.lines.size(), 5u) << run.all;
    EXPECT_EQ(run.lines[0], "fl missing atlas=-1") << run.all;
    // A skeletal sprite has no list of frames to count; the number reported is the largest signed
    // 32-bit integer.
    EXPECT_EQ(run.lines[1], "fl lists=2147483647") << run.all;
    EXPECT_EQ(run.lines[2], "fl sync body=255 arm=65280") << run.all;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "fl async status=0"), run.lines.end()) << run.all;
    EXPECT_EQ(run.lines.back(), "fl async body=255 arm=65280") << run.all;
    // These two messages come from the runtime and lack the "fl " prefix, so they are looked for
    // in the whole output.
    EXPECT_NE(run.all.find("First page name: page.png, size: 16, 8"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Default skin name: default"), std::string::npos) << run.all;
}

// A skeletal sprite from a file is as wide and high as its region and mesh attachments reach in
// the setup pose (not the size the file's header claims): the shared skeleton's two 8 x 8 regions
// 16 apart give 24 x 8, at once and through the loader. A skeleton whose default skin shows
// nothing takes the extent of the first skin that does: here an 8 x 8 mesh.
TEST_F(SkeletonFiles, TheSizeIsTheExtentOfTheAttachmentsInTheSetupPose)
{
    // In the shared skeleton the red region spans -4 to 4 and the green one 12 to 20, giving 20 -
    // (-4) = 24 across and 8 high. The clipping polygon reaches from -10 to 10 and would make it
    // 20 high if it counted.
    WriteSkeletonFiles();
    // The header claims 32 x 16 while the mesh spans -4 to 4 both ways, so a result of 8 x 8 can't
    // have come from the header. The arm bone's offset of 16 moves the mesh without changing its
    // extent.
    const std::string alt = R"({
 "skeleton": {"spine": "4.0.31", "x": -8, "y": -8, "width": 32, "height": 16},
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 16}],
 "slots": [{"name": "arm", "bone": "arm", "attachment": "green"}],
 "skins": [
  {"name": "default", "attachments": {}},
  {"name": "alt", "attachments": {"arm": {"green": {"type": "mesh", "path": "green", "hull": 4, "uvs": [0, 1, 1, 1, 1, 0, 0, 0],
    "triangles": [0, 1, 2, 2, 3, 0], "vertices": [-4, -4, 4, -4, 4, 4, -4, 4]}}}}
 ]
})";
    ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/alt.json", std::vector<uint8_t>(alt.begin(), alt.end())));
    // The atlas must share the .json's base name. Its text is the shared one, so it finds the
    // "green" region and the page.png already in the folder.
    ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/alt.atlas",
                               std::vector<uint8_t>(skeltest::kAtlas, skeltest::kAtlas + std::strlen(skeltest::kAtlas))));
    Game g;
    // Gives the two arguments for the {0} {1} of each print, so all three sprites are measured by
    // the same pair of calls.
    auto size = [](const Push& s) { return std::vector<Push>{Result("sprite_get_width", {s}), Result("sprite_get_height", {s})}; };
    g.Object("obj", {{EV_CREATE, 0, [&](VMAssembler& a) {
                          Set(a, -1, "s", Result("sprite_add", {S("sprites/hero/hero.json"), D(0), D(0), D(0), D(0), D(0)}));
                          Print(a, "sz at once {0} {1}", size(V(-1, "s")));
                          Set(a, -1, "m", Result("sprite_add", {S("sprites/hero/alt.json"), D(0), D(0), D(0), D(0), D(0)}));
                          Print(a, "sz other skin {0} {1}", size(V(-1, "m")));
                          Set(a, -1, "t", Result("sprite_add_ext", {S("sprites/hero/hero.json"), D(0), D(0), D(0), D(0)}));
                      }},
                      {EV_OTHER, 60, [&](VMAssembler& a) {
                           Print(a, "sz loaded {0} {1}", size(V(-1, "t")));
                           Do(a, "game_end");
                       }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "sz ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // With no Step event and a single load, the lines and their order are fixed, so the list can
    // be compared whole and unsorted.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"sz at once 24 8", "sz other skin 8 8", "sz loaded 24 8"})) << run.all;
}

// An asynchronous load whose texts do not parse fails as one whose texts are missing: a ".json"
// the reader rejects, or an atlas that names more pages than the runtime takes, posts status -4
// and leaves the sprite empty.
TEST_F(SkeletonFiles, TextsThatDoNotParseFailTheLoadLikeMissingOnes)
{
    WriteSkeletonFiles();
    // The root names a parent that does not exist. Its atlas, written below, is valid, so the
    // rejection can be put down to the .json alone; many.json is the reverse case, good text
    // beside a refused atlas.
    const std::string bad = "{\"skeleton\": {\"spine\": \"4.0.31\"}, \"bones\": [{\"name\": \"root\", \"parent\": \"nope\"}]}";
    std::string manyPages;
    // Each round adds a blank line, which starts a new page, then the page's name and size: 300
    // pages without a region.
    for (int i = 0; i < 300; ++i) manyPages += "\np" + std::to_string(i) + ".png\nsize: 1,1\n";
    const std::string json = skeltest::kJson;
    ASSERT_TRUE(WriteFileBytes(dir + "/bad.json", std::vector<uint8_t>(bad.begin(), bad.end())));
    ASSERT_TRUE(WriteFileBytes(dir + "/many.json", std::vector<uint8_t>(json.begin(), json.end())));
    ASSERT_TRUE(WriteFileBytes(dir + "/many.atlas", std::vector<uint8_t>(manyPages.begin(), manyPages.end())));
    ASSERT_TRUE(WriteFileBytes(dir + "/bad.atlas", std::vector<uint8_t>(skeltest::kAtlas, skeltest::kAtlas + std::strlen(skeltest::kAtlas))));
    Game g;
    auto field = [](const char* key) { return Result("ds_map_find_value", {V(-1, "async_load"), S(key)}); };
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                          // The counter and the sprite ids are globals (-5), set before any event
                          // can arrive; G() reads them back in the event.
                          Set(a, -5, "events", D(0));
                          Set(a, -5, "bad", Result("sprite_add_ext", {S("bad.json"), D(0), D(0), D(0), D(0)}));
                          Set(a, -5, "many", Result("sprite_add_ext", {S("many.json"), D(0), D(0), D(0), D(0)}));
                      }},
                      {EV_OTHER, 60, [&](VMAssembler& a) {
                           // The event fires once for each load. Each block compares the event's
                           // id with one sprite and jumps past its print when they differ, so
                           // every result is printed under the right name whichever load finishes
                           // first.
                           const int notBad = a.Label(), notLast = a.Label();
                           Call(a, "ds_map_find_value", {V(-1, "async_load"), S("id")}).Pop(-1, "sid");
                           a.PushV(-1, "sid").PushV(-5, "bad").Set(3, VMT_VAR, VMT_VAR).Bf(notBad);
                           Print(a, "pf bad status={0} number={1}", {field("status"), Result("sprite_get_number", {G("bad")})});
                           a.Bind(notBad);
                           Call(a, "ds_map_find_value", {V(-1, "async_load"), S("id")}).Pop(-1, "sid");
                           const int notMany = a.Label();
                           a.PushV(-1, "sid").PushV(-5, "many").Set(3, VMT_VAR, VMT_VAR).Bf(notMany);
                           Print(a, "pf many status={0} number={1}", {field("status"), Result("sprite_get_number", {G("many")})});
                           a.Bind(notMany);
                           // Both loads post an event even though they fail, so the game ends on
                           // the second. If one stayed silent the count would stop at 1 and the
                           // run would time out.
                           a.PushV(-5, "events").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "events");
                           a.PushV(-5, "events").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notLast);
                           Do(a, "game_end");
                           a.Bind(notLast);
                       }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "pf ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> lines = run.lines;
    // The two events may come in either order; sorting makes the comparison independent of it.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"pf bad status=-4 number=0", "pf many status=-4 number=0"})) << run.all;
}

// A ".json" address loads its ".atlas" and page image from beside it on the server, through
// sprite_add and sprite_add_ext (the latter decoding ahead); an atlas the server does not have
// fails the load with its HTTP status, and a sprite deleted while loading abandons it.
TEST_F(SkeletonFiles, JsonAddressesLoadTheirAtlasAndPagesFromTheServer)
{
    // The handler below captures these texts by reference, so they are declared before the server
    // and outlive it.
    const std::string json = skeltest::kJson, atlas = skeltest::kAtlas;
    const imagefix::Bytes png = imagefix::EncodePNG_RGBA(16, 8, skeltest::PagePixels());
    std::string manyPages;  // more pages than any real atlas has
    for (int i = 0; i < 300; ++i) manyPages += "\np" + std::to_string(i) + ".png\nsize: 1,1\n";
    // One skeleton text is served under three folders, and what lies beside it decides the
    // outcome: /hero has everything, /broken has no atlas and gets the 404, /many has an atlas
    // with too many pages.
    testpeer::LoopbackHttpServer server([&](const testpeer::HttpExchange& q, testpeer::HttpConnection& c) {
        if (q.target == "/hero/hero.json" || q.target == "/broken/hero.json" || q.target == "/many/hero.json")
            c.Send(testpeer::HttpResponse(200, json));
        else if (q.target == "/many/hero.atlas") c.Send(testpeer::HttpResponse(200, manyPages));
        else if (q.target == "/hero/hero.atlas") c.Send(testpeer::HttpResponse(200, atlas));
        else if (q.target == "/hero/page.png") c.Send(testpeer::HttpResponse(200, std::string(png.begin(), png.end())));
        else c.Send(testpeer::HttpResponse(404, "missing"));
    });
    ASSERT_TRUE(server.Ok());
    const std::string hero = server.Url("/hero/hero.json"), broken = server.Url("/broken/hero.json"), many = server.Url("/many/hero.json");
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    auto field = [](const char* key) { return Result("ds_map_find_value", {V(-1, "async_load"), S(key)}); };
    g.Object("obj", {{EV_CREATE, 0, [&](VMAssembler& a) {
                          Set(a, -5, "events", D(0));
                          // For an address even sprite_add finishes later and posts the event, so
                          // this sprite is drawn in the event and not in Create.
                          Set(a, -5, "plain", Result("sprite_add", {S(hero), D(0), D(0), D(0), D(0), D(0)}));
                          Set(a, -5, "ahead", Result("sprite_add_ext", {S(hero), D(0), D(0), D(0), D(1)}));
                          Set(a, -5, "broken", Result("sprite_add_ext", {S(broken), D(0), D(0), D(0), D(0)}));
                          Set(a, -5, "many", Result("sprite_add_ext", {S(many), D(0), D(0), D(0), D(0)}));
                          // Deleted while its texts download: the load is abandoned.
                          Set(a, -5, "gone", Result("sprite_add_ext", {S(hero), D(0), D(0), D(0), D(0)}));
                          // The deleted sprite still gets its event, with status -2, and so counts
                          // as one of the five that end the game.
                          Do(a, "sprite_delete", {G("gone")});
                      }},
                      {EV_OTHER, 60, [&](VMAssembler& a) {
                           const int notPlain = a.Label(), notAhead = a.Label(), notBroken = a.Label(), notGone = a.Label(),
                                     notMany = a.Label(), notLast = a.Label();
                           // The id is kept in sid because five comparisons follow, one for each
                           // load.
                           Call(a, "ds_map_find_value", {V(-1, "async_load"), S("id")}).Pop(-1, "sid");
                           a.PushV(-1, "sid").PushV(-5, "plain").Set(3, VMT_VAR, VMT_VAR).Bf(notPlain);
                           Print(a, "fl web plain status={0} http={1}", {field("status"), field("http_status")});
                           DrawAndPrint(a, "web plain", G("plain"));
                           a.Bind(notPlain);
                           a.PushV(-1, "sid").PushV(-5, "ahead").Set(3, VMT_VAR, VMT_VAR).Bf(notAhead);
                           Print(a, "fl web ahead status={0} http={1}", {field("status"), field("http_status")});
                           DrawAndPrint(a, "web ahead", G("ahead"));
                           a.Bind(notAhead);
                           a.PushV(-1, "sid").PushV(-5, "broken").Set(3, VMT_VAR, VMT_VAR).Bf(notBroken);
                           Print(a, "fl web broken status={0} http={1}", {field("status"), field("http_status")});
                           a.Bind(notBroken);
                           a.PushV(-1, "sid").PushV(-5, "gone").Set(3, VMT_VAR, VMT_VAR).Bf(notGone);
                           // The variable still holds the old id after the deletion, which lets
                           // the event be matched and sprite_exists be asked about it.
                           Print(a, "fl web gone status={0} exists={1}", {field("status"), Result("sprite_exists", {G("gone")})});
                           a.Bind(notGone);
                           a.PushV(-1, "sid").PushV(-5, "many").Set(3, VMT_VAR, VMT_VAR).Bf(notMany);
                           Print(a, "fl web many status={0} http={1}", {field("status"), field("http_status")});
                           a.Bind(notMany);
                           a.PushV(-5, "events").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "events");
                           // Five loads were started and each posts one event, so the fifth ends
                           // the game.
                           a.PushV(-5, "events").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notLast);
                           Do(a, "game_end");
                           a.Bind(notLast);
                       }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "fl ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> lines = run.lines;
    std::sort(lines.begin(), lines.end());
    // Kept in sorted order to match the sorted output; a new line has to go in its alphabetical
    // place.
    const std::vector<std::string> want = {
        "fl web ahead body=255 arm=65280",
        "fl web ahead status=0 http=200",
        "fl web broken status=-4 http=404",
        "fl web gone status=-2 exists=0",
        "fl web many status=-4 http=200",  // the atlas does not parse: the load fails as for a missing one
        "fl web plain body=255 arm=65280",
        "fl web plain status=0 http=200",
    };
    EXPECT_EQ(lines, want) << run.all;
    // The page image was asked for beside the ".json", once for each load that found its atlas.
    // An atlas naming more pages than the runtime takes is refused without asking for any of them.
    int pages = 0, manyRequests = 0;
    // Each comparison adds 0 or 1. The rfind from position 0 succeeds only when the target begins
    // with "/many/".
    for (const testpeer::HttpExchange& q : server.Received()) {
        pages += q.target == "/hero/page.png";
        manyRequests += q.target.rfind("/many/", 0) == 0;
    }
    // The two are "plain" and "ahead": "broken" never gets an atlas to name a page, and "gone" was
    // abandoned before reaching its page.
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(manyRequests, 2) << "the .json and the .atlas only";
}

}  // namespace
