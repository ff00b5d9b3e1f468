// What the tool shows of the picture and the frame: surface and texture pixels read back from
// the device, the render-state block, the texture and surface tables, the instance picked
// with the mouse while paused, and the frame profiler and frame-rate wait that the frame
// status switches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "tests/debugger/debugger_fixture.h"
#include "tests/support/DataFileWriter_Assets.h"

using namespace dbgtest;
using namespace rungame;

namespace {

constexpr uint32_t kTestWindowInput = 0x7E57;  // test builds only: window mouse messages
constexpr int kPlaced = 100001;                // the instance at (100, 100), 16 x 16

// One object with a 16 x 16 box sprite placed at (100, 100). Its Create event makes a 4 x 3
// RGBA8 surface cleared to red and a 2 x 2 single-channel float surface, sets the draw colour,
// alpha and alpha-test reference, and prints "created surface=<id> float=<id>". Its Step event
// counts frames and prints "frame 120" once. slow: the game runs one frame a second. big: the
// Create event also makes a 4104 x 4096 RGBA8 surface (just over 64 MiB of pixels) and prints
// its id after the others as " big=<id>".
void WriteViewGame(const std::string& dir, bool slow, bool big = false)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16}});
        datafile::SpriteSpec s;
        s.name = "spr_box";
        s.width = s.height = 16;
        s.bboxRight = s.bboxBottom = 15;
        s.frames = pages;
        datafile::WriteSprites(w, {s});
    });
    const int object = g.Object(
        "obj_view",
        {{EV_CREATE, 0,
          [slow, big](VMAssembler& a) {
              Set(a, -1, "counter", D(0));
              Set(a, -5, "g_surface", Result("surface_create", {D(4), D(3)}));
              Do(a, "surface_set_target", {G("g_surface")});
              Do(a, "draw_clear", {D(0x0000FF)});
              Do(a, "surface_reset_target");
              Set(a, -5, "g_float", Result("surface_create", {D(2), D(2), D(9)}));
              Do(a, "draw_set_colour", {D(0x00FF00)});
              Do(a, "draw_set_alpha", {D(0.5)});
              Do(a, "gpu_set_alphatestref", {D(77)});
              if (slow) Do(a, "game_set_speed", {D(1), D(0)});
              if (big) {
                  Set(a, -5, "g_big", Result("surface_create", {D(4104), D(4096)}));
                  Print(a, "created surface={0} float={1} big={2}", {G("g_surface"), G("g_float"), G("g_big")});
              } else {
                  Print(a, "created surface={0} float={1}", {G("g_surface"), G("g_float")});
              }
          }},
         {EV_STEP, 0, [](VMAssembler& a) {
              CountUp(a, "counter");
              const int skip = a.Label();
              a.PushV(-1, "counter");
              D(120)(a);
              a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
              Print(a, "frame 120");
              a.Bind(skip);
          }}});
    g.objects[static_cast<size_t>(object)].sprite = 0;
    datafile::RoomSpec r;
    r.instances = {{.x = 100, .y = 100, .objectIndex = 0, .id = kPlaced}};
    g.rooms = {r};
    EXPECT_TRUE(WriteFileBytes(dir + "/game.win", g.Build()));
}

class DebuggerViewTest : public DebuggerTest {
protected:
    // Starts the view game and attaches; surface and floatSurface get the printed ids.
    void StartView(bool slow, bool big = false)
    {
        WriteViewGame(dir, slow, big);
        gameWritten = true;
        ASSERT_NO_FATAL_FAILURE(StartAttached(false));
        ASSERT_TRUE(std::sscanf(createdLine.c_str(), " surface=%d float=%d", &surface, &floatSurface) == 2) << createdLine;
    }

    // Pauses between frames.
    void Pause()
    {
        ASSERT_TRUE(tool.Send(3));
        ASSERT_TRUE(WaitPaused(tool, true));
    }

    // The textures and surfaces section of a paused full game state (flags 0x04).
    void TexturesAndSurfaces(std::vector<int32_t>* textures, std::map<int32_t, int32_t>* surfaces)
    {
        std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x04).data);
        dbg::Reader r(state, 12);
        ASSERT_EQ(r.U32(), 1u);
        r.Skip(12);                                      // memory figures
        ASSERT_EQ(r.U64(), 0xFFFFFFFFFFFFFFFFull);       // between frames: no code runs
        EXPECT_EQ(r.U32(), 0u);                          // globals not asked for
        r.Str();                                         // console text
        r.Skip(24);                                      // table counts
        EXPECT_EQ(r.U32(), 0u);                          // instances not asked for
        EXPECT_EQ(r.U32(), 0u);                          // render states not asked for
        const uint32_t t = r.U32(), s = r.U32();
        for (uint32_t i = 0; i < t && !r.failed; ++i) textures->push_back(r.S32());
        for (uint32_t i = 0; i < s && !r.failed; ++i) {
            const int32_t id = r.S32();
            (*surfaces)[id] = r.S32();
        }
        EXPECT_EQ(r.Str(), "");  // no pending error
        EXPECT_EQ(r.Left(), 0u);
        EXPECT_FALSE(r.failed);
    }

    // The picked instance, asked for until it is expected (the click reaches the game's
    // window queue first), or the last answer after the timeout.
    uint32_t WaitPicked(uint32_t expected)
    {
        uint32_t id = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            std::vector<uint8_t> reply = Ask(tool, 15);
            dbg::Reader r(reply, 12);
            id = r.U32();
        } while (id != expected && std::chrono::steady_clock::now() < deadline);
        return id;
    }

    void Mouse(uint32_t kind, int32_t x, int32_t y)
    {
        std::vector<uint8_t> reply = Ask(tool, kTestWindowInput, dbg::Bytes().S32(1).U32(kind).S32(1).S32(x).S32(y).data);
        dbg::Reader r(reply, 12);
        EXPECT_EQ(r.U32(), 1u);
    }

    // One frame status with the flags (without them when cut: the request ends after its tag);
    // returns the profiler data's node names and calls, and sets frames (0 when the profiler sent
    // nothing).
    std::map<std::string, uint64_t> FrameStatus(int32_t flags, uint32_t* frames, bool cut = false)
    {
        std::vector<uint8_t> status = Ask(tool, 1, cut ? dbg::Bytes().U32(5).data : dbg::Bytes().U32(5).S32(flags).data);
        dbg::Reader r(status, 12);
        r.U32();
        EXPECT_EQ(r.U32(), 5u);
        r.Skip(4 * r.U32() + 4);  // samples and fps
        r.Skip(12);               // memory figures
        const uint16_t messages = r.U16();
        for (uint16_t i = 0; i < messages; ++i) {
            r.U16();
            r.Str();
        }
        r.Str();  // console text
        std::map<std::string, uint64_t> nodes;
        const int32_t n = r.S32();
        *frames = 0;
        if (n > 0) {
            *frames = r.U32();
            r.U64();
            r.U64();
            for (int32_t i = 0; i < n && !r.failed; ++i) {
                r.U32();
                const int32_t parent = r.S32();
                EXPECT_LT(parent, i);  // parents come first
                const uint64_t calls = r.U64();
                r.U64();
                nodes[r.Str()] += calls;
            }
        }
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.Left(), 0u);
        return nodes;
    }

    int32_t surface = -1;
    int32_t floatSurface = -1;
};

}  // namespace

TEST_F(DebuggerViewTest, PixelsOfSurfacesAndTexturesAndTheTablesTheyComeFrom)
{
    ASSERT_NO_FATAL_FAILURE(StartView(false));
    ASSERT_NO_FATAL_FAILURE(Pause());

    std::vector<int32_t> textures;
    std::map<int32_t, int32_t> surfaces;
    ASSERT_NO_FATAL_FAILURE(TexturesAndSurfaces(&textures, &surfaces));
    ASSERT_EQ(surfaces.count(surface), 1u);
    ASSERT_EQ(surfaces.count(floatSurface), 1u);
    const int32_t texture = surfaces[surface];
    // The texture ids in use come in ascending order and hold both surfaces' textures.
    EXPECT_TRUE(std::is_sorted(textures.begin(), textures.end()));
    EXPECT_NE(std::find(textures.begin(), textures.end(), texture), textures.end());
    EXPECT_NE(std::find(textures.begin(), textures.end(), surfaces[floatSurface]), textures.end());

    // The red surface by its id and by its texture's; a missing surface, a surface that is not
    // RGBA8, a texture id past the table and a negative one are refused with -1 alone.
    std::vector<uint8_t> reply = Ask(tool, 18,
                                     dbg::Bytes()
                                         .S32(6)
                                         .U32(static_cast<uint32_t>(surface)).U32(0)
                                         .U32(static_cast<uint32_t>(texture)).U32(1)
                                         .U32(9999).U32(0)
                                         .U32(static_cast<uint32_t>(floatSurface)).U32(0)
                                         .U32(100000).U32(1)
                                         .S32(-5).U32(1)
                                         .data);
    dbg::Reader r(reply, 12);
    EXPECT_EQ(r.U32(), 6u);
    for (int32_t asSurface : {surface, -1}) {
        EXPECT_EQ(r.S32(), texture);
        EXPECT_EQ(r.S32(), asSurface);
        EXPECT_EQ(r.U32(), 4u);
        EXPECT_EQ(r.U32(), 3u);
        ASSERT_EQ(r.U32(), 48u);
        for (int p = 0; p < 12; ++p) {
            const uint32_t rgba = r.U32();
            EXPECT_EQ(rgba, 0xFF0000FFu) << "pixel " << p;  // red, opaque: bytes FF 00 00 FF
        }
    }
    for (int refused = 0; refused < 4; ++refused) EXPECT_EQ(r.S32(), -1) << "entry " << refused + 2;
    EXPECT_EQ(r.Left(), 0u);

    // A request cut short: the count says two, one entry follows; the missing one reads as
    // -3 and is refused.
    reply = Ask(tool, 18, dbg::Bytes().S32(2).U32(static_cast<uint32_t>(surface)).U32(0).data);
    dbg::Reader cut(reply, 12);
    EXPECT_EQ(cut.U32(), 2u);
    EXPECT_EQ(cut.S32(), texture);
    cut.Skip(4 + 12 + 48);
    EXPECT_EQ(cut.S32(), -1);
    EXPECT_EQ(cut.Left(), 0u);
}

// A surface of more than 64 MiB of pixels is read back whole: a reply is bounded only in the
// pixels it gathers past its first texture.
TEST_F(DebuggerViewTest, ASurfaceOfMoreThan64MiBIsReadBackWhole)
{
    ASSERT_NO_FATAL_FAILURE(StartView(false, true));
    const size_t at = createdLine.find(" big=");
    ASSERT_NE(at, std::string::npos) << createdLine;
    const int big = std::atoi(createdLine.c_str() + at + 5);
    ASSERT_NO_FATAL_FAILURE(Pause());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(tool.Send(18, dbg::Bytes().S32(1).U32(static_cast<uint32_t>(big)).U32(0).data));
    ASSERT_TRUE(tool.Reply(&reply, 60000, 128u << 20));
    dbg::Reader r(reply, 12);
    ASSERT_EQ(r.U32(), 1u);
    r.S32();
    EXPECT_EQ(r.S32(), big);
    EXPECT_EQ(r.U32(), 4104u);
    EXPECT_EQ(r.U32(), 4096u);
    const uint32_t bytes = 4104u * 4096u * 4u;
    ASSERT_EQ(r.U32(), bytes);
    r.Skip(bytes);
    EXPECT_EQ(r.Left(), 0u);
}

// A request repeating a large surface is answered while the memory the system can still give
// holds the read-back and the grown reply: with 160 MiB left the second copy of 64 MiB of pixels
// is refused with -1 alone, and a small surface after it is still read back.
TEST_F(DebuggerViewTest, PixelsPastTheMemoryLeftAreRefusedEntryByEntry)
{
    if (!rungame::AvailableMemoryCanBeSet()) GTEST_SKIP() << "no mount namespace to set the available memory in";
    availableMemory = 160ll << 20;
    ASSERT_NO_FATAL_FAILURE(StartView(false, true));
    const size_t at = createdLine.find(" big=");
    ASSERT_NE(at, std::string::npos) << createdLine;
    const int big = std::atoi(createdLine.c_str() + at + 5);
    ASSERT_NO_FATAL_FAILURE(Pause());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(tool.Send(18, dbg::Bytes()
                                  .S32(3)
                                  .U32(static_cast<uint32_t>(big)).U32(0)
                                  .U32(static_cast<uint32_t>(big)).U32(0)
                                  .U32(static_cast<uint32_t>(surface)).U32(0)
                                  .data));
    ASSERT_TRUE(tool.Reply(&reply, 60000, 128u << 20));
    dbg::Reader r(reply, 12);
    ASSERT_EQ(r.U32(), 3u);
    r.S32();
    EXPECT_EQ(r.S32(), big);
    EXPECT_EQ(r.U32(), 4104u);
    EXPECT_EQ(r.U32(), 4096u);
    ASSERT_EQ(r.U32(), 4104u * 4096u * 4u);
    r.Skip(4104u * 4096u * 4u);
    EXPECT_EQ(r.S32(), -1);
    r.S32();
    EXPECT_EQ(r.S32(), surface);
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 3u);
    ASSERT_EQ(r.U32(), 48u);
    r.Skip(48);
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_FALSE(r.failed);
}

TEST_F(DebuggerViewTest, RenderStateBlockCarriesTheStatesAndTheDrawColour)
{
    ASSERT_NO_FATAL_FAILURE(StartView(false));
    ASSERT_NO_FATAL_FAILURE(Pause());
    std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x02).data);
    dbg::Reader r(state, 12);
    ASSERT_EQ(r.U32(), 1u);
    r.Skip(12);
    ASSERT_EQ(r.U64(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(r.U32(), 0u);
    r.Str();
    r.Skip(24);
    EXPECT_EQ(r.U32(), 0u);
    ASSERT_EQ(r.U32(), 38u);
    std::vector<uint32_t> states;
    for (int n = 1; n <= 35; ++n) states.push_back(r.U32());
    EXPECT_EQ(states[10 - 1], 77u);           // the alpha-test reference the game set
    EXPECT_EQ(r.U32(), 0x7F00FF00u);          // green, alpha 0.5 in the top byte
    EXPECT_EQ(r.U32(), 127u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);                   // textures and surfaces not asked for
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Str(), "");
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebuggerViewTest, MouseClickWhilePausedPicksTheInstanceUnderIt)
{
    ASSERT_NO_FATAL_FAILURE(StartView(false));
    // While the game runs nothing is picked, however the mouse is pressed.
    Mouse(1, 108, 108);
    Mouse(2, 108, 108);
    ASSERT_NO_FATAL_FAILURE(Pause());
    EXPECT_EQ(WaitPicked(0xFFFFFFFFu), 0xFFFFFFFFu);

    // A press over the instance picks it; the batch form answers the same.
    Mouse(1, 108, 108);
    EXPECT_EQ(WaitPicked(kPlaced), static_cast<uint32_t>(kPlaced));
    std::vector<uint8_t> batch = Ask(tool, 19, dbg::Bytes().S32(1).S32(15).data);
    dbg::Reader r(batch, 12);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 15u);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kPlaced));

    // Moving with the button held picks nothing new; a release and a press over empty room
    // picks none.
    Mouse(0, 400, 400);
    EXPECT_EQ(WaitPicked(kPlaced), static_cast<uint32_t>(kPlaced));
    Mouse(2, 400, 400);
    Mouse(1, 400, 400);
    EXPECT_EQ(WaitPicked(0xFFFFFFFFu), 0xFFFFFFFFu);
    Mouse(2, 400, 400);
    // The box's last pixel (115, 115) picks it; one pixel to the right picks none.
    Mouse(1, 115, 115);
    EXPECT_EQ(WaitPicked(kPlaced), static_cast<uint32_t>(kPlaced));
    Mouse(2, 115, 115);
    Mouse(1, 116, 115);
    EXPECT_EQ(WaitPicked(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(DebuggerViewTest, FrameStatusSwitchesTheProfilerAndSendsItsData)
{
    ASSERT_NO_FATAL_FAILURE(StartView(false));
    uint32_t frames = 0;
    // Off at start: nothing collected.
    EXPECT_TRUE(FrameStatus(0, &frames).empty());
    EXPECT_EQ(frames, 0u);
    // Switched on: the next answers carry the frames since the last one, with the step marker
    // at the top of the tree.
    std::map<std::string, uint64_t> nodes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint32_t total = 0;
    while (total < 3 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& [name, calls] : FrameStatus(1, &frames)) nodes[name] += calls;
        total += frames;
    }
    ASSERT_GE(total, 3u);
    EXPECT_GE(nodes["[DoAStep]"], 1u);
    // Switched off: one last answer may carry the frames up to the switch; then nothing.
    FrameStatus(0, &frames);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(FrameStatus(0, &frames).empty());
        EXPECT_EQ(frames, 0u);
    }
    // Paused, an enabled profiler sends nothing either.
    FrameStatus(1, &frames);
    ASSERT_NO_FATAL_FAILURE(Pause());
    FrameStatus(1, &frames);
    EXPECT_TRUE(FrameStatus(1, &frames).empty());
}

// A frame status that ends after its tag reads its flags as -3 like any missing field: bit 0
// is set, so the profiler goes on.
TEST_F(DebuggerViewTest, AFrameStatusCutShortReadsItsFlagsAsMinusThree)
{
    ASSERT_NO_FATAL_FAILURE(StartView(false));
    uint32_t frames = 0;
    EXPECT_TRUE(FrameStatus(0, &frames).empty());
    uint32_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (total < 2 && std::chrono::steady_clock::now() < deadline) {
        FrameStatus(0, &frames, true);
        total += frames;
    }
    EXPECT_GE(total, 2u);
    FrameStatus(0, &frames);
}

TEST_F(DebuggerViewTest, FrameRateWaitTurnedOffRunsFramesAtOnce)
{
    // One frame a second: 120 frames come in time only without the wait.
    ASSERT_NO_FATAL_FAILURE(StartView(true));
    uint32_t frames = 0;
    FrameStatus(2, &frames);
    std::string rest;
    EXPECT_TRUE(process.WaitLine("frame 120", rest, 60000));
}
