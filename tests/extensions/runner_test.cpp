// Extensions where a game meets them: a data file whose EXTN chunk names the test library runs
// through the runner. The library's initialise entry point gets the runner interface and posts
// an event from its own thread that the game sees; start and end functions run in package
// order; the option built-ins read the chunk's options; scripts call extension functions by
// name; a missing start function stops the game; a library only in the save area never loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Extensions.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;
using namespace datafile;
namespace fs = std::filesystem;

namespace {

class ExtensionRunner : public RunnerTestBase {
protected:
    ExtensionRunner() : RunnerTestBase("zk_ext_runner_") {}

    // The lines of the run that begin with one of the prefixes, in order.
    static std::vector<std::string> Lines(const RunResult& r, const std::vector<std::string>& prefixes)
    {
        std::vector<std::string> out;
        std::istringstream lines(r.child.out);
        for (std::string line; std::getline(lines, line);)
            for (const std::string& p : prefixes)
                if (line.rfind(p, 0) == 0) {
                    out.push_back(line);
                    break;
                }
        return out;
    }

    static ExtensionFunctionSpec Fn(const std::string& name, int32_t id, const std::string& external, int32_t result,
                                    std::vector<int32_t> args = {})
    {
        return ExtensionFunctionSpec{name, id, 11, result, external, std::move(args)};
    }

    // Package "alpha": the test library with start and end functions, three functions and
    // options; package "beta": a script file whose start and end functions are game scripts.
    static std::vector<std::optional<ExtensionPackageSpec>> Packages(const std::string& alphaStart = "testlib_start")
    {
        ExtensionFileSpec lib{"libzkexttest.so", alphaStart, "testlib_end", 1,
                              {Fn("testlib_start", 0, "testlib_start", 2), Fn("testlib_end", 1, "testlib_end", 2),
                               Fn("ext_describe", 2, "mixed_2122", 1, {1, 2, 1}), Fn("ext_join", 3, "testlib_join", 2)}};
        ExtensionPackageSpec alpha{"alpha", "3.2.1", "ext", {lib},
                                   {ExtensionOptionSpec{"speed", "2.5", 1}, ExtensionOptionSpec{"enabled", "True", 0},
                                    ExtensionOptionSpec{"title", "Hello", 2}}};
        ExtensionPackageSpec beta{"beta", "1", "ext", {ExtensionFileSpec{"tools.ksl", "beta_init", "beta_end", 2, {}}}, {}};
        return {alpha, std::nullopt, beta};
    }

    void AddScripts(Game& g)
    {
        // The start function runs as an instance of the internal object (registered after the
        // game's one object), the end function as one of object 0.
        VMAssembler start("ksl_Script_beta_init");
        Print(start, "beta start {0} exists={1} name={2}",
              {V(-1, "object_index"), Result("object_exists", {V(-1, "object_index")}),
               Result("object_get_name", {V(-1, "object_index")})});
        start.Exit();
        g.Script("beta_init", start);
        VMAssembler end("ksl_Script_beta_end");
        Print(end, "beta end {0}", {V(-1, "object_index")});
        end.Exit();
        g.Script("beta_end", end);
    }
};

Push AsyncFind(const std::string& key) { return Result("ds_map_find_value", {V(-1, "async_load"), S(key)}); }

TEST_F(ExtensionRunner, LibraryStartsPostsFromItsThreadAndEndsInOrder)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    Game g;
    g.header.gameName = "ExtensionGame";
    AddScripts(g);
    g.extraChunks.push_back([](DataFileWriter& w) { ExtensionChunk(w, Packages()); });
    g.Object("obj_main", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Print(a, "game exists {0} {1}",
                                     {Result("extension_exists", {S("alpha")}), Result("extension_exists", {S("gamma")})});
                               Print(a, "game version {0} options {1}",
                                     {Result("extension_get_version", {S("alpha")}),
                                      Result("extension_get_option_count", {S("alpha")})});
                               Print(a, "game speed {0} enabled {1} title {2}",
                                     {Result("extension_get_option_value", {S("alpha"), S("speed")}),
                                      Result("extension_get_option_value", {S("alpha"), S("enabled")}),
                                      Result("extension_get_option_value", {S("alpha"), S("title")})});
                               Print(a, "game names {0}", {Result("extension_get_option_names", {S("alpha")})});
                               Print(a, "game describe {0}", {Result("ext_describe", {S("left"), D(2), S("right")})});
                               Do(a, "ext_join");
                           }},
                          {EV_OTHER, 70, [](VMAssembler& a) {
                               Print(a, "game async {0} {1}", {AsyncFind("source"), AsyncFind("answer")});
                               Do(a, "game_end");
                           }}});
    RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "", {}, 60000);
    ASSERT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"testlib ", "beta ", "game "}),
              (std::vector<std::string>{
                  "testlib init 1: size=792 nulls=1 slot31=null same78_89=yes",
                  "testlib start",
                  "beta start 1 exists=1 name=__ZKInternalObject__1",
                  "game exists 1 0",
                  "game version 3.2.1 options 3",
                  "game speed 2.50 enabled 1 title Hello",
                  "game names [ \"speed\",\"enabled\",\"title\" ]",
                  "game describe 'left',2,'right'",
                  "game async library thread 42",
                  "testlib end",
                  "beta end 0",
              }))
        << run.all;
}

TEST_F(ExtensionRunner, MissingStartFunctionStopsTheWalkWithItsName)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    Game g;
    g.header.gameName = "ExtensionMissing";
    AddScripts(g);
    g.extraChunks.push_back([](DataFileWriter& w) { ExtensionChunk(w, Packages("no_such_start")); });
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "game created"); });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_NE(run.all.find("Could not locate initialization function no_such_start"), std::string::npos) << run.all;
    // The later package's start function is not run, nor is the first room made.
    const std::vector<std::string> lines = Lines(run, {"beta start", "game created"});
    EXPECT_TRUE(lines.empty()) << run.all;
}

TEST_F(ExtensionRunner, AStartScriptThatLeavesAnErrorTextDoesNotStopTheWalk)
{
    // One package, three script files: the second start function leaves an error text of its
    // own but its call succeeds, so the walk goes on to the third and the first room is made.
    Game g;
    g.header.gameName = "ExtensionErrorTextStart";
    VMAssembler first("ksl_Script_first_init");
    Print(first, "walk first");
    first.Exit();
    g.Script("first_init", first);
    VMAssembler failing("ksl_Script_failing_init");
    Print(failing, "walk failing");
    Set(failing, -6, "error_last", S("failing_init: no device {0} found"));
    failing.Exit();
    g.Script("failing_init", failing);
    VMAssembler third("ksl_Script_third_init");
    Print(third, "walk third");
    third.Exit();
    g.Script("third_init", third);
    ExtensionPackageSpec tools{"tools", "1", "ext",
                               {ExtensionFileSpec{"first.ksl", "first_init", "", 2, {}},
                                ExtensionFileSpec{"failing.ksl", "failing_init", "", 2, {}},
                                ExtensionFileSpec{"third.ksl", "third_init", "", 2, {}}},
                               {}};
    g.extraChunks.push_back([tools](DataFileWriter& w) { ExtensionChunk(w, {tools}); });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "walk game created");
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"walk "}), (std::vector<std::string>{"walk first", "walk failing", "walk third", "walk game created"}))
        << run.all;
    EXPECT_EQ(run.all.find("Could not locate initialization function"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Done Extension_Initialize"), std::string::npos) << run.all;
}

TEST_F(ExtensionRunner, LibraryInTheSaveAreaIsNeverLoaded)
{
    // The save area of the game is the only place that holds the library.
    const std::string save = dir + "/xdg/ExtensionSaved";
    fs::create_directories(save);
    fs::copy_file(ZK_EXT_TESTLIB, save + "/libzkexttest.so");
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/xdg/libzkexttest.so");
    Game g;
    g.header.gameName = "ExtensionSaved";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1, {ExtensionFunctionSpec{"ext_describe", 0, 11, 1, "mixed_2122", {1, 2, 1}}}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "game describe {0}", {Result("ext_describe", {S("left"), D(2), S("right")})});
    });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"testlib ", "game "}), std::vector<std::string>{"game describe 0"}) << run.all;
    EXPECT_NE(run.all.find("/libzkexttest.so\") for function \"mixed_2122\" failed"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("File doesn't exist."), std::string::npos) << run.all;
}

// An extension function is looked for among the library's own exports only: a name that only a
// library it depends on defines (the C library's atof) is not found, its definition fails and
// calls of it answer 0, while the library's own function of the same form answers.
TEST_F(ExtensionRunner, AFunctionOnlyALibrarysDependencyDefinesIsNotFound)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    Game g;
    g.header.gameName = "ExtensionOwnExports";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1,
                              {Fn("ext_atof", 0, "atof", 2, {1}), Fn("ext_own", 1, "mixed_21", 2, {1}),
                               Fn("ext_join", 2, "testlib_join", 2)}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "game atof {0} own {1}", {Result("ext_atof", {S("2.5")}), Result("ext_own", {S("abc")})});
        Do(a, "ext_join");  // the library's own thread (started by its entry point) has ended
    });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"game "}), std::vector<std::string>{"game atof 0 own 3000"}) << run.all;
    EXPECT_NE(run.all.find("Could not find function \"atof\" in \"" + dir + "/libzkexttest.so\" with argument types [1]."),
              std::string::npos)
        << run.all;
}

// An extension downloads an image into a sprite through the runner's sprite services: the sprite
// exists (empty, 1 x 1) at once and is filled when the image arrives, and the game gets the image-loaded
// event (Other 60) for it; an address the server does not have leaves the sprite empty and the
// event says so.
TEST_F(ExtensionRunner, AnExtensionsSpriteDownloadFillsTheSpriteAndPostsTheEvent)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    imagefix::Bytes rgba;
    for (int i = 0; i < 8 * 4; ++i) rgba.insert(rgba.end(), {255, 0, 0, 255});
    const imagefix::Bytes png = imagefix::EncodePNG_RGBA(8, 4, rgba);
    testpeer::LoopbackHttpServer server([&](const testpeer::HttpExchange& q, testpeer::HttpConnection& c) {
        if (q.target == "/pic.png") c.Send(testpeer::HttpResponse(200, std::string(png.begin(), png.end())));
        else c.Send(testpeer::HttpResponse(404, "missing"));
    });
    ASSERT_TRUE(server.Ok());
    const std::string pic = server.Url("/pic.png"), missing = server.Url("/none.png");
    Game g;
    g.header.gameName = "ExtensionSprites";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1,
                              {Fn("ext_sprite_download", 0, "testlib_sprite_download", 2, {1}), Fn("ext_join", 1, "testlib_join", 2)}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    g.Object("obj_main", {{EV_CREATE, 0,
                           [&](VMAssembler& a) {
                               Set(a, -5, "events", D(0));
                               // The library's start-up thread has posted its event; joined so none outlives the game.
                               Do(a, "ext_join");
                               Set(a, -5, "good", Result("ext_sprite_download", {S(pic)}));
                               Set(a, -5, "bad", Result("ext_sprite_download", {S(missing)}));
                               Print(a, "game made {0} {1} exist {2} {3} width {4}",
                                     {G("good"), G("bad"), Result("sprite_exists", {G("good")}), Result("sprite_exists", {G("bad")}),
                                      Result("sprite_get_width", {G("good")})});
                           }},
                          {EV_OTHER, 60, [](VMAssembler& a) {
                               const int notLast = a.Label();
                               Print(a, "game image id={0} status={1} http={2} width={3} height={4}",
                                     {AsyncFind("id"), AsyncFind("status"), AsyncFind("http_status"), Result("sprite_get_width", {AsyncFind("id")}),
                                      Result("sprite_get_height", {AsyncFind("id")})});
                               a.PushV(-5, "events").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "events");
                               a.PushV(-5, "events").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notLast);
                               Do(a, "game_end");
                               a.Bind(notLast);
                           }}});
    RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "", {}, 60000);
    ASSERT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> lines = Lines(run, {"game "});
    ASSERT_EQ(lines.size(), 3u) << run.all;
    int good = -1, bad = -1;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "game made %d %d", &good, &bad), 2) << run.all;
    EXPECT_GE(good, 0);
    EXPECT_EQ(lines[0], "game made " + std::to_string(good) + " " + std::to_string(bad) + " exist 1 1 width 1") << run.all;
    std::vector<std::string> events(lines.begin() + 1, lines.end());
    std::sort(events.begin(), events.end());
    std::vector<std::string> expected = {"game image id=" + std::to_string(good) + " status=0 http=200 width=8 height=4",
                                         "game image id=" + std::to_string(bad) + " status=0 http=404 width=1 height=1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected) << run.all;
}

// The output services of the runner interface print a library's text as it is, per-cent signs
// included, and the output service prints a text longer than a console line whole.
TEST_F(ExtensionRunner, TheOutputServicesPrintALibrarysTextWhole)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    Game g;
    g.header.gameName = "ExtensionPrint";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1,
                              {Fn("ext_print", 0, "testlib_print", 2, {1, 2}), Fn("ext_join", 1, "testlib_join", 2)}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Do(a, "ext_print", {S("print 100% {0} %s %d"), D(5000)});
        Do(a, "ext_join");
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    ASSERT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"print "}), (std::vector<std::string>{"print 100% {0} %s %d", "print 100% {0} %s %d"}))
        << run.all;
    const std::vector<std::string> longLines = Lines(run, {"long "});
    ASSERT_EQ(longLines.size(), 1u) << run.all;
    EXPECT_EQ(longLines[0], "long " + std::string(5000, 'x') + " end");
}

// A library that hands the table's text services the text argument a game left out (a number
// where a text was declared reaches the library as null): the game goes on after each call.
TEST_F(ExtensionRunner, TextServicesTakeTheNullTextAGameCanHandALibrary)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    const int slots[] = {0, 1, 2, 7, 30, 32, 41, 48, 49, 50, 61, 63, 67, 68, 69, 70, 72, 77, 80, 81, 82, 83, 84, 91, 95, 96};
    for (const int slot : slots) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        Game g;
        g.header.gameName = "ExtensionNullText";
        g.extraChunks.push_back([](DataFileWriter& w) {
            ExtensionFileSpec lib{"libzkexttest.so", "", "", 1, {Fn("ext_text_slot", 0, "testlib_text_slot", 2, {2, 1})}};
            ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
        });
        OneInstanceGame(g, [slot](VMAssembler& a) {
            Print(a, "T:called {0}", {Result("ext_text_slot", {D(slot), D(0)})});
            Do(a, "game_end");
        });
        RunResult run = RunGame(g, dir, "T:", {}, 60000);
        EXPECT_EQ(run.child.signal, 0) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:called 2"})) << run.all;
    }
    // The error service with a null format raises an error with an empty text.
    Game g;
    g.header.gameName = "ExtensionNullError";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1, {Fn("ext_text_slot", 0, "testlib_text_slot", 2, {2, 1})}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "T:called {0}", {Result("ext_text_slot", {D(3), D(0)})});
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "T:", {}, 60000);
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_NE(run.all.find("ERROR"), std::string::npos) << run.all;
    EXPECT_TRUE(run.lines.empty()) << run.all;
}

// A library of the built-in signature that takes its first argument as a struct: a struct gets
// the member, and a game that passes 0 there does not end.
TEST_F(ExtensionRunner, StructServicesOnAnArgumentThatHoldsNoStruct)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    Game g;
    g.header.gameName = "ExtensionStructArg";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1, {Fn("ext_struct", 0, "testlib_builtin_struct", 2)}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "T:struct {0}", {Result("ext_struct", {[](VMAssembler& b) { b.Call("@@NewObject@@", 0); }})});
        Print(a, "T:zero {0}", {Result("ext_struct", {D(0)})});
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "T:", {}, 60000);
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:struct 1", "T:zero 0"})) << run.all;
}

// An extension chunk of size 0 holds no packages: the game starts as one without the chunk.
TEST_F(ExtensionRunner, AnEmptyExtensionChunkIsSkipped)
{
    Game g;
    g.header.gameName = "ExtensionEmptyChunk";
    g.extraChunks.push_back([](DataFileWriter& w) { w.Chunk("EXTN"); });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "game created {0}", {Result("extension_exists", {S("alpha")})});
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"game "}), (std::vector<std::string>{"game created 0"})) << run.all;
}

TEST_F(ExtensionRunner, OptionBuiltinsGiveTheirKindsAndUndefinedForWhatIsMissing)
{
    Game g;
    g.header.gameName = "ExtensionOptionKinds";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionChunk(w, {ExtensionPackageSpec{"opts", "1", "ext", {},
                                                {ExtensionOptionSpec{"a", "True", 0}, ExtensionOptionSpec{"b", "text", 2}}},
                           ExtensionPackageSpec{"none", "", "ext", {}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "game exists {0} {1}",
              {Result("typeof", {Result("extension_exists", {S("opts")})}),
               Result("typeof", {Result("extension_exists", {S("nope")})})});
        Print(a, "game missing {0} {1}",
              {Result("typeof", {Result("extension_get_option_value", {S("opts"), S("c")})}),
               Result("typeof", {Result("extension_get_option_value", {S("nope"), S("a")})})});
        Print(a, "game members {0} {1} {2}",
              {Result("typeof", {Result("extension_get_options", {S("opts")})}),
               Result("typeof", {Result("variable_struct_get", {Result("extension_get_options", {S("opts")}), S("a")})}),
               Result("variable_struct_get", {Result("extension_get_options", {S("opts")}), S("b")})});
        Print(a, "game none {0} {1} {2}",
              {Result("typeof", {Result("extension_get_option_names", {S("none")})}),
               Result("array_length", {Result("extension_get_option_names", {S("none")})}),
               Result("extension_get_option_count", {S("none")})});
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"game "}), (std::vector<std::string>{"game exists number number", "game missing undefined undefined",
                                                               "game members struct bool text", "game none array 0 0"}))
        << run.all;
}

TEST_F(ExtensionRunner, AFunctionIdWhoseTableCannotBeHadRefusesTheDataFile)
{
    // One function whose id would size the extension function table at 2^31 entries, more than
    // the run's memory holds: the data file is refused before the table is made.
    Game g;
    g.header.gameName = "ExtensionHugeId";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1, {ExtensionFunctionSpec{"ext_far", 0x7FFFFFFF, 11, 2, "testlib_end", {}}}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "game created"); });
    RunResult run = RunGameMemoryLimited(g, dir, "game ", 2048);
    EXPECT_NE(run.child.exitCode, 0) << run.all;
    EXPECT_TRUE(run.lines.empty()) << run.all;
    EXPECT_NE(run.all.find("chunk EXTN: package 0: Memory allocation failed: Attempting to allocate 17179869184 bytes"),
              std::string::npos)
        << run.all;
}

TEST_F(ExtensionRunner, AFunctionIdFarBeyondTheChunksFunctionsIsBoundAndCalled)
{
    // Ids need not be dense: one function with id 1,000,000 sizes the table by that id, and
    // scripts call it by name.
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    Game g;
    g.header.gameName = "ExtensionFarId";
    g.extraChunks.push_back([](DataFileWriter& w) {
        ExtensionFileSpec lib{"libzkexttest.so", "", "", 1, {Fn("ext_far", 1000000, "mixed_2122", 1, {1, 2, 1})}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "game far {0}", {Result("ext_far", {S("left"), D(2), S("right")})});
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"game "}), (std::vector<std::string>{"game far 'left',2,'right'"})) << run.all;
}

TEST_F(ExtensionRunner, OptionsIniRunsThePreGraphicsHookOfTheFirstListedLibraryThatExists)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    {
        std::ofstream ini(dir + "/options.ini");
        ini << "[Hook]\nPreGraphicsInitFile=||missing.so|libzkexttest.so|\nPreGraphicsInitArg=early\n"
            << "[Other]\nPreGraphicsInitFile=absent.so|../libzkexttest.so\n";
    }
    Game g;
    g.header.gameName = "ExtensionHook";
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "game created"); });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The hook runs before the game's first room; a list of which no file is in the program
    // folder (a path that leaves it does not count) names itself.
    EXPECT_EQ(Lines(run, {"testlib ", "game "}), (std::vector<std::string>{"testlib pre-graphics early", "game created"}))
        << run.all;
    EXPECT_NE(run.all.find("Failed to initialized extension, tried files: absent.so|../libzkexttest.so."), std::string::npos)
        << run.all;
}

// The first listed file that exists is the only one tried: when it does not load, the library
// listed after it is not run, and no "Failed to initialized extension" line is printed.
TEST_F(ExtensionRunner, ThePreGraphicsHookStopsAtTheFirstListedFileThatExists)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    {
        std::ofstream junk(dir + "/junk.so");
        junk << "not a library\n";
        std::ofstream ini(dir + "/options.ini");
        ini << "[Hook]\nPreGraphicsInitFile=|junk.so||libzkexttest.so\nPreGraphicsInitArg=early\n";
    }
    Game g;
    g.header.gameName = "ExtensionHookFirst";
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "game created"); });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"testlib ", "game "}), std::vector<std::string>{"game created"}) << run.all;
    EXPECT_NE(run.all.find("LoadLibraryW(\"" + dir + "/junk.so\") for function \"PreGraphicsInitialisation\" failed"),
              std::string::npos)
        << run.all;
    EXPECT_EQ(run.all.find("Failed to initialized extension"), std::string::npos) << run.all;
}

// Each section that names a library runs it with its own argument, also a second section of a
// name used before (one whose first section has no library).
TEST_F(ExtensionRunner, EverySectionOfOptionsIniThatNamesALibraryRunsItsHook)
{
    fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
    {
        std::ofstream ini(dir + "/options.ini");
        ini << "[Hook]\nPreGraphicsInitArg=unused\n"
            << "[Hook]\nPreGraphicsInitFile=libzkexttest.so\nPreGraphicsInitArg=second\n"
            << "[Hook]\nPreGraphicsInitFile=libzkexttest.so\nPreGraphicsInitArg=third\n";
    }
    Game g;
    g.header.gameName = "ExtensionHookSections";
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "game created"); });
    RunResult run = RunGame(g, dir, "", {}, 60000);
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> hooks = Lines(run, {"testlib "});
    std::sort(hooks.begin(), hooks.end());
    EXPECT_EQ(hooks, (std::vector<std::string>{"testlib pre-graphics second", "testlib pre-graphics third"})) << run.all;
}

// The runner started from another folder than its game's: the pre-graphics hook looks for its
// library in the game's folder only, never in the folder the runner was started from.
TEST_F(ExtensionRunner, ThePreGraphicsHookLoadsFromTheGamesFolderNotTheCurrentOne)
{
    struct Case {
        bool inGameFolder, inCurrentFolder;
        bool runs;
    };
    for (const Case& c : {Case{true, false, true}, Case{false, true, false}}) {
        const std::string game = dir + "/game", current = dir + "/current";
        fs::remove_all(game);
        fs::remove_all(current);
        fs::create_directories(game);
        fs::create_directories(current);
        if (c.inGameFolder) fs::copy_file(ZK_EXT_TESTLIB, game + "/libzkexttest.so");
        if (c.inCurrentFolder) fs::copy_file(ZK_EXT_TESTLIB, current + "/libzkexttest.so");
        {
            std::ofstream ini(game + "/options.ini");
            ini << "[Hook]\nPreGraphicsInitFile=libzkexttest.so\nPreGraphicsInitArg=early\n";
        }
        Game g;
        g.header.gameName = "ExtensionHookFolder";
        OneInstanceGame(g, [](VMAssembler& a) { Print(a, "game created"); });
        ASSERT_TRUE(WriteFileBytes(game + "/game.win", g.Build()));
        RunResult run;
        run.child = RunChild("/bin/sh", {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", runner, current, "-game",
                                         game + "/game.win"},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                              "XDG_CONFIG_HOME=" + dir + "/config"},
                             60000);
        run.all = run.child.out + run.child.err;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        const std::vector<std::string> expected =
            c.runs ? std::vector<std::string>{"testlib pre-graphics early", "game created"}
                   : std::vector<std::string>{"game created"};
        EXPECT_EQ(Lines(run, {"testlib ", "game "}), expected) << c.inGameFolder << run.all;
        EXPECT_EQ(run.all.find("Failed to initialized extension, tried files: libzkexttest.so.") != std::string::npos,
                  !c.runs)
            << run.all;
    }
}

// A library defined by a script loads with its own folder as the current one, and the folder the
// runner was started in is current again once it has loaded. external_free compares its text with
// the full path that the definition kept: the name the script defined with frees nothing, the full
// path releases the library.
TEST_F(ExtensionRunner, AScriptsLibraryLoadsInItsFolderAndIsFreedByItsFullPath)
{
    const std::string game = dir + "/game", current = dir + "/current";
    fs::create_directories(game + "/sub");
    fs::create_directories(current);
    fs::copy_file(ZK_EXT_TESTLIB, game + "/sub/libzkexttest.so");
    const std::string full = game + "/sub/libzkexttest.so";
    Game g;
    g.header.gameName = "ExtensionFolders";
    OneInstanceGame(g, [&](VMAssembler& a) {
        auto define = [](const char* function) {
            return Result("external_define", {S("sub/libzkexttest.so"), S(function), D(0), D(1), D(0)});
        };
        Set(a, -5, "load", define("testlib_load_folder"));
        Set(a, -5, "now", define("testlib_current_folder"));
        Print(a, "game load {0}", {Result("external_call", {G("load")})});
        Print(a, "game now {0}", {Result("external_call", {G("now")})});
        Do(a, "external_free", {S("sub/libzkexttest.so")});
        Print(a, "game after the defined name {0}", {Result("external_call", {G("load")})});
        Do(a, "external_free", {S(full)});
        Print(a, "game after the full path {0}", {Result("external_call", {G("load")})});
    });
    ASSERT_TRUE(WriteFileBytes(game + "/game.win", g.Build()));
    RunResult run;
    run.child = RunChild("/bin/sh", {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", runner, current, "-game",
                                     game + "/game.win"},
                         {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                          "XDG_CONFIG_HOME=" + dir + "/config"},
                         60000);
    run.all = run.child.out + run.child.err;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(Lines(run, {"game "}), (std::vector<std::string>{"game load " + game + "/sub", "game now " + current,
                                                               "game after the defined name " + game + "/sub",
                                                               "game after the full path 0"}))
        << run.all;
}

// A game in a folder whose path is longer than 1024 bytes: the definition keeps the library's
// whole path, so freeing the library by that path stops its functions.
TEST_F(ExtensionRunner, ALibraryBeyondALongFolderPathIsFreedByItsWholePath)
{
    std::string game = dir;
    for (char c : std::string("ghijkl")) game += "/" + std::string(200, c);
    fs::create_directories(game);
    fs::copy_file(ZK_EXT_TESTLIB, game + "/libzkexttest.so");
    const std::string full = game + "/libzkexttest.so";
    Game g;
    g.header.gameName = "ExtensionLongFolder";
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -5, "fn", Result("external_define", {S("libzkexttest.so"), S("mixed_11"), D(0), D(0), D(1), D(0)}));
        Set(a, -5, "before", Result("external_call", {G("fn"), D(4)}));
        Do(a, "external_free", {S(full)});
        Print(a, "game before {0} after {1}", {G("before"), Result("external_call", {G("fn"), D(4)})});
        // A library that is not there: the failure line names the whole path and the diagnosis.
        Do(a, "external_define", {S("absent.so"), S("mixed_11"), D(0), D(0), D(1), D(0)});
    });
    RunResult run = RunGame(g, game, "", {"-noerrors"}, 60000);
    EXPECT_EQ(Lines(run, {"game "}), std::vector<std::string>{"game before 4 after 0"}) << run.all;
    const std::string failed = "LoadLibraryW(\"" + game + "/absent.so\") for function \"mixed_11\" failed with error code ";
    const size_t at = run.all.find(failed);
    ASSERT_NE(at, std::string::npos) << run.all;
    const std::string line = run.all.substr(at, run.all.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.size() - std::strlen("\"). File doesn't exist.")), "\"). File doesn't exist.") << line;
}

// A library missing under its name whose first name variant is there but does not load: every
// variant is still tried, and the failure line carries the code and the system's text of the last
// load tried (the last variant, which is missing), not those of the variant that is there.
TEST_F(ExtensionRunner, AFailedLoadReportsTheLastLoadTried)
{
    const std::string game = dir + "/game";
    fs::create_directories(game);
    std::FILE* f = std::fopen((game + "/libmy.so").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a library\n", f);
    std::fclose(f);
    Game g;
    g.header.gameName = "ExtensionLastLoad";
    OneInstanceGame(g, [&](VMAssembler& a) {
        Do(a, "external_define", {S("my.ext.so"), S("mixed_11"), D(0), D(0), D(1), D(0)});
    });
    RunResult run = RunGame(g, game, "", {"-noerrors"}, 60000);
    const std::string failed = "LoadLibraryW(\"" + game + "/my.ext.so\") for function \"mixed_11\" failed with error code 2 (\"" +
                               game + "/libmy_arm64.so: ";
    EXPECT_NE(run.all.find(failed), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find(game + "/libmy.so: "), std::string::npos) << run.all;
}

}  // namespace
