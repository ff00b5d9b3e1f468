// Textures through the runner: pages of every kind from a data file reach the presented frame
// (the runner's start-up and frame loop in this process, the frame read back from the device),
// and a game steers a texture group with the built-ins over frames (the runner as a program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner.h"
#include "Host/Gpu/Gpu.h"
#include "Win32/Win32_Window.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using imagefix::Bytes;

namespace {

constexpr int kWindowW = 64, kWindowH = 48;

// One encoding of a texture page, with the solid colour it is filled with and how far a channel
// may be off in the read-back frame.
struct Kind {
    const char* name;
    uint8_t r, g, b;
    int tolerance;
};
// Each colour differs, so a page drawn in another's place is caught. The JPEG colour is grey
// because Blob encodes it from one channel, and it gets a tolerance because the format is lossy;
// the rest must match exactly.
const Kind kKinds[] = {
    {"raw", 250, 10, 10, 0},   {"png", 10, 250, 10, 0}, {"fioq", 10, 10, 250, 0},
    {"2zoq", 250, 250, 10, 0}, {"gif", 10, 250, 250, 0}, {"jpeg", 128, 128, 128, 3},
};

Bytes Blob(const Kind& k)
{
    Bytes rgba;
    for (int i = 0; i < 64; ++i) rgba.insert(rgba.end(), {k.r, k.g, k.b, 255});
    const std::string n = k.name;
    if (n == "raw") return imagefix::RawBlob(8, 8, rgba);
    if (n == "png") return imagefix::EncodePNG_RGBA(8, 8, rgba);
    if (n == "fioq") return imagefix::EncodePacked(8, 8, rgba);
    if (n == "2zoq") return imagefix::WrapPackedBzip2(imagefix::EncodePacked(8, 8, rgba));
    if (n == "gif") {
        imagefix::GifSpec g;
        g.width = g.height = 8;
        // Entry 0 is black and entry 1 the colour. Every pixel uses index 1, so black inside the
        // page would mean that the indices were not followed.
        g.palette = {0, 0, 0, k.r, k.g, k.b};
        imagefix::GifFrame f;
        f.width = f.height = 8;
        f.indices.assign(64, 1);
        g.frames = {f};
        return imagefix::EncodeGIF(g);
    }
    return imagefix::EncodeJPEG(8, 8, 1, Bytes(64, k.r));
}

// OnFrameReady takes no argument, so the frame and the count are globals: it fills them while
// WinMain runs, and the test clears them before and reads them after.
std::vector<uint8_t> g_frame;
int g_frames = 0;

// The frame hook draws the room itself and then the pages over it, so the room's background shows
// around them.
void DrawPages(void*)
{
    DrawRoom();
    GR_SetView(0, 0, kWindowW, kWindowH, 0);
    // Each page is 8 wide and starts 10 after the last, which leaves a gap of 2: page 0 covers x 2
    // to 9, page 3 covers 32 to 39 and page 5 covers 52 to 59, inside the window's 64. The view
    // has the window's size, so these are also frame pixels.
    for (int i = 0; i < GameData_TexturePageCount(); ++i)
        TPE_Draw(reinterpret_cast<const TPE*>(GameData_TexturePage(i)), 0, 0, 2.0f + 10.0f * i, 10, 1, 1, 0, 0xFFFFFF, 1);
}

// Only the first frame is read back. The quit is posted on each call, so the run ends soon after
// one frame and any later frame leaves the capture as it was.
void OnFrameReady()
{
    if (g_frames++ == 0) {
        int w = 0, h = 0;
        g_GpuDevice->backBufferSize(&w, &h);
        g_GpuDevice->readRGBA8(nullptr, gpu::Rect{0, 0, w, h}, g_frame);
    }
    Win32_PostQuit();
}

class TextureRunner : public RunnerTestBase {
protected:
    TextureRunner() : RunnerTestBase("zk_textures_runner_") {}
};

TEST_F(TextureRunner, PagesOfEveryKindReachThePresentedFrame)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.gameName = "Pages";
    h.roomOrder = {0};
    h.windowWidth = kWindowW;
    h.windowHeight = kWindowH;
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj";
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = kWindowW;
    r.height = kWindowH;
    r.backgroundColour = 0;
    w.Rooms({r});
    std::vector<datafile::PageEntrySpec> entries;
    std::vector<datafile::TextureSpec> pages;
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        // Entry i shows the whole of texture i, so the drawing order, the table of kinds and the
        // checks below share one index.
        entries.push_back({.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = static_cast<int16_t>(i)});
        datafile::TextureSpec t;
        t.blob = Blob(kKinds[i]);
        ASSERT_FALSE(t.blob.empty()) << kKinds[i].name;
        pages.push_back(t);
    }
    datafile::WritePageEntries(w, entries);
    w.Textures(pages);
    const std::string game = dir + "/pages.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    g_frame.clear();
    g_frames = 0;
    // The hooks must be in place before WinMain, which returns only when the loop ends, and are
    // cleared after it because later tests may run in the same process.
    g_pfnFrameHook = DrawPages;
    g_pfnFrameReady = OnFrameReady;
    // argv points into these strings, so args must stay alive and unchanged until WinMain returns.
    std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int code = WinMain(static_cast<int>(argv.size()), argv.data());
    g_pfnFrameHook = nullptr;
    g_pfnFrameReady = nullptr;
    EXPECT_EQ(code, 0);
    ASSERT_GE(g_frames, 1);
    // 64 x 48 pixels of 4 bytes are 12288. The size is asserted and not just expected, because px
    // indexes the buffer without a check.
    ASSERT_EQ(g_frame.size(), static_cast<size_t>(kWindowW * kWindowH * 4));
    // Rows are tightly packed from the top, four bytes a pixel: px(6, 14, 1) reads byte (14 * 64 +
    // 6) * 4 + 1 = 3609, the green of the first page.
    auto px = [&](int x, int y, int c) { return static_cast<int>(g_frame[(static_cast<size_t>(y) * kWindowW + x) * 4 + c]); };
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        const Kind& k = kKinds[i];
        SCOPED_TRACE(k.name);
        // The point is inside page i, which covers y 10 to 17; 6 lower is y 20, just past its
        // lower edge.
        const int x = 6 + 10 * static_cast<int>(i), y = 14;
        EXPECT_NEAR(px(x, y, 0), k.r, k.tolerance);
        EXPECT_NEAR(px(x, y, 1), k.g, k.tolerance);
        EXPECT_NEAR(px(x, y, 2), k.b, k.tolerance);
        EXPECT_EQ(px(x, y + 6, 0), 0) << "below the page the background shows";
    }
    EXPECT_EQ(px(0, 0, 0), 0);
    EXPECT_EQ(gpu::DebugErrorCount(), 0);
}

TEST_F(TextureRunner, AGameLoadsAndPrefetchesATextureGroupOverFrames)
{
    using namespace rungame;
    Game g;
    // The pages carry a size and no picture, so their pixels have to come from tex/ui_0.png and
    // tex/ui_1.png next to the data file.
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TextureGroupSpec ui;
        ui.name = "ui";
        ui.directory = "tex";
        ui.extension = ".png";
        ui.loadType = 1;
        ui.pages = {0, 1};
        datafile::WriteTextureGroups(w, {ui});
        datafile::TextureSpec a, b;
        a.width = a.height = b.width = b.height = 4;
        b.groupIndex = 1;
        w.Textures({a, b});
    });
    g.Object("obj_loader", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             // The load without prefetching takes the group to status 2 and no further; the step
             // event asks for the rest.
             Call(a, "texturegroup_load", {S("ui"), D(0)}).Pop(-1, "loaded");
             Print(a, "tex load={0} status={1} ready={2}",
                   {V(-1, "loaded"), Result("texturegroup_get_status", {S("ui")}), Result("texture_is_ready", {S("ui")})});
             Print(a, "tex unknown={0} pages={1}",
                   {Result("texturegroup_get_status", {S("nope")}), Result("texturegroup_get_textures", {S("ui")})});
             Print(a, "tex number unload={0} status={1}",
                   {Result("texturegroup_unload", {D(5)}), Result("texturegroup_get_status", {D(5)})});
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             // The status is read once into s, so the printed line and both tests below it speak
             // of the same moment. At 2 the step asks for the prefetch; at 3 it prints the last
             // line and ends the game.
             Call(a, "texturegroup_get_status", {S("ui")}).Pop(-1, "s");
             Print(a, "tex status={0}", {V(-1, "s")});
             const int notLoaded = a.Label(), notFetched = a.Label();
             a.PushV(-1, "s").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notLoaded);
             Do(a, "texture_prefetch", {S("ui")});
             a.Bind(notLoaded);
             a.PushV(-1, "s").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notFetched);
             Print(a, "tex ready={0} width={1}", {Result("texture_is_ready", {S("ui")}), Result("texture_get_width", {D(1)})});
             Do(a, "game_end");
             a.Bind(notFetched);
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    mkdir((dir + "/tex").c_str(), 0755);
    ASSERT_TRUE(WriteFileBytes(dir + "/tex/ui_0.png", imagefix::EncodePNG_RGBA(4, 4, Bytes(64, 200))));
    ASSERT_TRUE(WriteFileBytes(dir + "/tex/ui_1.png", imagefix::EncodePacked(4, 4, Bytes(64, 100))));

    RunResult run = RunGame(g, dir, "tex ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_GE(run.lines.size(), 4u) << run.all;
    EXPECT_EQ(run.lines[0], "tex load=-1 status=1 ready=0") << "an asynchronous load answers -1 and the group is loading";
    // Texture id 0 is the white texture graphics start-up makes: the data file's pages follow it.
    EXPECT_EQ(run.lines[1], "tex unknown=-1 pages=[ 1,2 ]");
    // A number names a group by its text for texturegroup_unload; texturegroup_get_status takes
    // only a string and answers -1 without a line.
    EXPECT_EQ(run.lines[2], "tex number unload=-1 status=-1");
    size_t notFound = 0;
    for (size_t at = run.all.find("Texture group 5 not found"); at != std::string::npos; at = run.all.find("Texture group 5 not found", at + 1))
        ++notFound;
    EXPECT_EQ(notFound, 1u) << run.all;
    // The one line names texturegroup_load(), though the game passes 5 only to texturegroup_unload
    // and texturegroup_get_status.
    EXPECT_NE(run.all.find("texturegroup_load(): Texture group 5 not found"), std::string::npos) << run.all;
    std::vector<std::string> statuses;
    // A status lasts as many steps as the files take, so repeats are folded and only the order is
    // compared. The third line also starts with tex but not with tex status=, so the prefix test
    // passes over it.
    for (size_t i = 2; i < run.lines.size(); ++i)
        if (run.lines[i].rfind("tex status=", 0) == 0 && (statuses.empty() || statuses.back() != run.lines[i])) statuses.push_back(run.lines[i]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"tex status=1", "tex status=2", "tex status=3"})) << run.all;
    EXPECT_EQ(run.lines.back(), "tex ready=1 width=1");
}

// A group whose page list names a texture that is not in the table can be neither loaded nor
// failed: an asynchronous load of it stays loading, and a second load queues nothing more.
TEST_F(TextureRunner, AGroupNamingAMissingTextureStaysLoading)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TextureGroupSpec ui;
        ui.name = "ui";
        ui.directory = "tex";
        ui.extension = ".png";
        ui.loadType = 1;
        // The table has one texture, so 1000 is outside it. tex/ui_0.png exists, which leaves this
        // id as the only thing holding the group back.
        ui.pages = {0, 1000};
        datafile::WriteTextureGroups(w, {ui});
        datafile::TextureSpec a;
        a.width = a.height = 4;
        w.Textures({a});
    });
    g.Object("obj_loader", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "steps", D(0));
             Call(a, "texturegroup_load", {S("ui"), D(0)}).Pop(-1, "loaded");
             Print(a, "tex load={0} status={1}", {V(-1, "loaded"), Result("texturegroup_get_status", {S("ui")})});
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "steps").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "steps");
             const int notYet = a.Label();
             // The check waits ten steps, in which the existing page can load, so that a status
             // still at 1 points to the missing id and not to a slow file.
             a.PushV(-1, "steps").PushD(10).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notYet);
             Print(a, "tex after 10 steps status={0}", {Result("texturegroup_get_status", {S("ui")})});
             Call(a, "texturegroup_load", {S("ui"), D(0)}).Pop(-1, "loaded");
             Print(a, "tex again={0} status={1}", {V(-1, "loaded"), Result("texturegroup_get_status", {S("ui")})});
             Do(a, "game_end");
             a.Bind(notYet);
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    mkdir((dir + "/tex").c_str(), 0755);
    ASSERT_TRUE(WriteFileBytes(dir + "/tex/ui_0.png", imagefix::EncodePNG_RGBA(4, 4, Bytes(64, 200))));

    RunResult run = RunGame(g, dir, "tex ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"tex load=-1 status=1", "tex after 10 steps status=1", "tex again=-1 status=1"})) << run.all;
}

// Explicit loading with a default sprite whose texture is the missing one: the substitute's forced
// load is that texture's own, so it loads over the next frames and stands for itself (it is not
// marked borrowed from itself).
TEST_F(TextureRunner, ADefaultSpriteOnTheMissingPageLoadsItInExplicitMode)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TextureGroupSpec ui;
        ui.name = "ui";
        ui.directory = "tex";
        ui.extension = ".png";
        ui.loadType = 2;
        ui.pages = {0};
        datafile::WriteTextureGroups(w, {ui});
        // The page entry is written before the sprite because the sprite's frame is the handle
        // that this call returns.
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
        datafile::TextureSpec a;
        a.width = a.height = 4;
        w.Textures({a});
        datafile::SpriteSpec spr;
        spr.name = "spr_ui";
        spr.width = spr.height = 4;
        spr.frames = {pages[0]};
        datafile::WriteSprites(w, {spr});
    });
    g.Object("obj_loader", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "steps", D(0));
             // Turns explicit loading on with sprite 0 as the default. Sprite 0 is also what the
             // draw event draws, so the missing texture and its substitute are the same one.
             Do(a, "texturegroup_set_mode", {D(1), D(0), D(0)});
         }},
        {8, 0, [](VMAssembler& a) { Do(a, "draw_sprite", {D(0), D(0), D(0), D(0)}); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "steps").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "steps");
             const int notYet = a.Label();
             // The script only reads the group's status and has no call that loads it, so status 3
             // after fifteen steps has to come from the draw calls.
             a.PushV(-1, "steps").PushD(15).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notYet);
             Print(a, "tex status={0}", {Result("texturegroup_get_status", {S("ui")})});
             Do(a, "game_end");
             a.Bind(notYet);
         }},
    });
    g.header.windowWidth = g.header.windowHeight = 64;
    datafile::RoomSpec r;
    r.width = r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    mkdir((dir + "/tex").c_str(), 0755);
    ASSERT_TRUE(WriteFileBytes(dir + "/tex/ui_0.png", imagefix::EncodePNG_RGBA(4, 4, Bytes(64, 200))));

    RunResult run = RunGame(g, dir, "tex ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"tex status=3"})) << run.all;
}

}  // namespace
