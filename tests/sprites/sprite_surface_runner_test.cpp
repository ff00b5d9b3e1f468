// Sprites built and changed by a game at run time, through the runner: frames captured from
// surfaces, merged from another sprite, saved as PNG files (a frame and a strip) and loaded back,
// and alpha taken from another sprite; drawn and read back as pixels. Also the residency of a
// list of sprites.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kGrey = 0x404040;

class SpriteSurfaceRunner : public RunnerTestBase {
protected:
    SpriteSurfaceRunner() : RunnerTestBase("zk_sprites_surface_") {}
};

// surface_set_target(surf); draw_clear(colour); surface_reset_target()
void Fill(VMAssembler& a, uint32_t colour)
{
    Do(a, "surface_set_target", {V(-1, "surf")});
    Do(a, "draw_clear", {D(colour)});
    Do(a, "surface_reset_target");
}

TEST_F(SpriteSurfaceRunner, SurfaceFramesMergeSaveLoadAndTakeAlpha)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "surf", Result("surface_create", {D(8), D(8)}));
                            Fill(a, kRed);
                            Set(a, -1, "spr", Result("sprite_create_from_surface", {V(-1, "surf"), D(0), D(0), D(8), D(8), D(0), D(0), D(4), D(4)}));
                            Fill(a, kGreen);
                            Do(a, "sprite_add_from_surface", {V(-1, "spr"), V(-1, "surf"), D(0), D(0), D(8), D(8), D(0), D(0)});
                            Print(a, "T:built {0} {1} {2}",
                                  {Result("sprite_get_number", {V(-1, "spr")}), Result("sprite_get_width", {V(-1, "spr")}),
                                   Result("sprite_get_xoffset", {V(-1, "spr")})});
                            Do(a, "sprite_save", {V(-1, "spr"), D(1), S("frame1.png")});
                            Do(a, "sprite_save", {V(-1, "spr"), D(5), S("nothing.png")});
                            Do(a, "sprite_save_strip", {V(-1, "spr"), S("strip.png")});
                            Set(a, -1, "back", Result("sprite_add", {S("strip.png"), D(2), D(0), D(0), D(0), D(0)}));
                            Set(a, -1, "one", Result("sprite_add", {S("frame1.png"), D(1), D(0), D(0), D(0), D(0)}));
                            Print(a, "T:loaded {0} {1} {2}",
                                  {Result("sprite_get_number", {V(-1, "back")}), Result("sprite_get_width", {V(-1, "back")}),
                                   Result("sprite_get_width", {V(-1, "one")})});
                            // The strip's frames after the sprite's own two: red, green, red, green.
                            Do(a, "sprite_merge", {V(-1, "spr"), V(-1, "back")});
                            Print(a, "T:merged {0}", {Result("sprite_get_number", {V(-1, "spr")})});
                            Do(a, "draw_clear", {D(kGrey)});
                            for (int f = 0; f < 4; ++f) Do(a, "draw_sprite", {V(-1, "spr"), D(f), D(4 + 10 * f), D(4)});
                            Do(a, "draw_sprite", {V(-1, "one"), D(0), D(40), D(16)});
                            // A black capture as the alpha source hides every frame.
                            Fill(a, 0);
                            Set(a, -1, "mask", Result("sprite_create_from_surface", {V(-1, "surf"), D(0), D(0), D(8), D(8), D(0), D(0), D(0), D(0)}));
                            Do(a, "sprite_set_alpha_from_sprite", {V(-1, "spr"), V(-1, "mask")});
                            Do(a, "draw_sprite", {V(-1, "spr"), D(1), D(4), D(20)});
                            Print(a, "T:frames {0} {1} {2} {3} {4} {5}",
                                  {Result("draw_getpixel", {D(3), D(3)}), Result("draw_getpixel", {D(13), D(3)}),
                                   Result("draw_getpixel", {D(23), D(3)}), Result("draw_getpixel", {D(33), D(3)}),
                                   Result("draw_getpixel", {D(43), D(19)}), Result("draw_getpixel", {D(3), D(19)})});
                            Print(a, "T:multi {0} {1}",
                                  {Result("sprite_prefetch_multi", {Result("@@NewKSLArray@@", {V(-1, "spr"), D(99), V(-1, "one")})}),
                                   Result("sprite_flush_multi", {D(5)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen), grey = std::to_string(kGrey);
    const std::vector<std::string> want = {
        "T:built 2 8 4",
        "T:loaded 2 8 8",
        "T:merged 4",
        "T:frames " + R + " " + G + " " + R + " " + G + " " + G + " " + grey,
        "T:multi 0 -1",
    };
    EXPECT_EQ(run.lines, want) << run.all;
    EXPECT_NE(run.all.find("sprite_save() failed - no bitmap data available"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("sprite_prefetch_multi: Sprite id 99 not found"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("sprite_flush_multi: parameter should be array of sprite indices"), std::string::npos) << run.all;
}

// A duplicate of a data-file sprite gets frames of its own: it takes frames from a surface and
// alpha from another sprite (both refuse frames that live on the data file's pages), and draws
// unchanged after the original is replaced and then deleted. The original is 8 x 8 with a red
// 4 x 4 block at (2, 2), stored trimmed to that block.
TEST_F(SpriteSurfaceRunner, ADuplicateOfADataFileSpriteOwnsItsFrames)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(
            w, {{.srcW = 4, .srcH = 4, .dstX = 2, .dstY = 2, .dstW = 4, .dstH = 4, .boundW = 8, .boundH = 8, .texture = 0}});
        std::vector<uint8_t> rgba(4 * 4 * 4, 0);
        for (size_t p = 0; p < 16; ++p) rgba[p * 4] = rgba[p * 4 + 3] = 255;
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(4, 4, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec spr;
        spr.name = "spr_block";
        spr.width = spr.height = 8;
        spr.bboxLeft = spr.bboxTop = 2;
        spr.bboxRight = spr.bboxBottom = 5;
        spr.frames = pages;
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {spr});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "dup", Result("sprite_duplicate", {D(0)}));
                            Set(a, -1, "surf", Result("surface_create", {D(8), D(8)}));
                            Fill(a, kGreen);
                            Do(a, "sprite_add_from_surface", {V(-1, "dup"), V(-1, "surf"), D(0), D(0), D(8), D(8), D(0), D(0)});
                            Print(a, "T:dup {0} frames {1} size {2} x {3}",
                                  {V(-1, "dup"), Result("sprite_get_number", {V(-1, "dup")}), Result("sprite_get_width", {V(-1, "dup")}),
                                   Result("sprite_get_height", {V(-1, "dup")})});
                            // The original changes and goes; the copy's frames stay its own.
                            Print(a, "T:replaced {0}", {Result("sprite_replace", {D(0), S("blue.png"), D(1), D(0), D(0), D(0), D(0)})});
                            Do(a, "sprite_delete", {D(0)});
                            Do(a, "draw_clear", {D(kGrey)});
                            Do(a, "draw_sprite", {V(-1, "dup"), D(0), D(4), D(4)});
                            Do(a, "draw_sprite", {V(-1, "dup"), D(1), D(20), D(4)});
                            // Alpha from a fully transparent capture hides the copy's frames.
                            Fill(a, 0);
                            Set(a, -1, "mask", Result("sprite_create_from_surface", {V(-1, "surf"), D(0), D(0), D(8), D(8), D(0), D(0), D(0), D(0)}));
                            Do(a, "sprite_set_alpha_from_sprite", {V(-1, "dup"), V(-1, "mask")});
                            Do(a, "draw_sprite", {V(-1, "dup"), D(0), D(36), D(4)});
                            Print(a, "T:drawn {0} {1} {2} {3} {4}",
                                  {Result("draw_getpixel", {D(4), D(4)}), Result("draw_getpixel", {D(7), D(7)}),
                                   Result("draw_getpixel", {D(9), D(9)}), Result("draw_getpixel", {D(20), D(4)}),
                                   Result("draw_getpixel", {D(39), D(7)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    std::vector<uint8_t> blue(8 * 8 * 4, 255);
    for (size_t p = 0; p < 64; ++p) blue[p * 4] = blue[p * 4 + 1] = 0;
    ASSERT_TRUE(WriteFileBytes(dir + "/blue.png", imagefix::EncodePNG_RGBA(8, 8, blue)));
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen), grey = std::to_string(kGrey);
    const std::vector<std::string> want = {
        "T:dup 1 frames 2 size 8 x 8",
        "T:replaced 1",
        "T:drawn " + grey + " " + R + " " + R + " " + G + " " + grey,
    };
    EXPECT_EQ(run.lines, want) << run.all;
    EXPECT_EQ(run.all.find("have been duplicated"), std::string::npos) << run.all;
}

// A data-file sprite on a page of 16-bit pixels (a "RAW " page of kind 1) cannot be read back
// as 32-bit frames: the built-ins that read frames back say so with an error the game can catch
// instead of taking the page's bytes for pixels, and the sprite (and the copy made before the
// error) stays as it was.
TEST_F(SpriteSurfaceRunner, FramesOnAPageOfAnotherFormatAreNotReadBack)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4, .texture = 0}});
        std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
        raw.resize(raw.size() + 4 * 4 * 2, 0xFF);
        datafile::TextureSpec t;
        t.blob = raw;
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec spr;
        spr.name = "spr_raw";
        spr.width = spr.height = 4;
        spr.transparent = true;
        spr.bboxMode = 1;
        spr.bboxRight = spr.bboxBottom = 3;
        spr.frames = pages;
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {spr});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Caught(a, "T:duplicate", [](VMAssembler& b) { Do(b, "sprite_duplicate", {D(0)}); });
                            Caught(a, "T:automatic box", [](VMAssembler& b) { Do(b, "sprite_set_bbox_mode", {D(0), D(0)}); });
                            Print(a, "T:after {0} {1} {2}",
                                  {Result("sprite_get_number", {D(0)}), Result("sprite_get_bbox_right", {D(0)}),
                                   Result("sprite_get_bbox_bottom", {D(0)})});
                            // The copy made before the error is a sprite an instance can take, box and all.
                            Set(a, -1, "sprite_index", D(1));
                            Print(a, "T:copy {0} {1} {2}", {Result("sprite_get_number", {D(1)}), V(-1, "bbox_right"), V(-1, "bbox_bottom")});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string error = " err GenerateBitmapDataForFrame() - can't use texture with format surface_rgba4unorm, must be surface_rgba8unorm";
    const std::vector<std::string> want = {"T:duplicate" + error, "T:automatic box" + error, "T:after 1 3 3", "T:copy 1 4 4"};
    EXPECT_EQ(run.lines, want) << run.all;
}

// A manual box is stored as given, however far out: an edge that is no number counts as 0 for
// an instance's box and one past the int range as the range's end, and an ellipse mask over a box
// of four billion pixels a side (a mode sprite_collision_mask does not know keeps the box) fills
// the frame, touching no pixel beyond it.
TEST_F(SpriteSurfaceRunner, ManualBoxesOutOfAllRangeStayBounded)
{
    Game g;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "surf", Result("surface_create", {D(8), D(8)}));
                            Fill(a, kRed);
                            Set(a, -1, "spr", Result("sprite_create_from_surface", {V(-1, "surf"), D(0), D(0), D(8), D(8), D(0), D(0), D(0), D(0)}));
                            Do(a, "sprite_set_bbox_mode", {V(-1, "spr"), D(2)});
                            Do(a, "sprite_set_bbox", {V(-1, "spr"), D(std::nan("")), D(0), D(1e30), D(7)});
                            Set(a, -1, "sprite_index", V(-1, "spr"));
                            Print(a, "T:box {0} {1} {2}",
                                  {V(-1, "bbox_left"), Result("min", {V(-1, "bbox_right"), D(1e9)}), Result("min", {Result("sprite_get_bbox_right", {V(-1, "spr")}), D(1e9)})});
                            Do(a, "sprite_set_bbox", {V(-1, "spr"), D(-2e9), D(-2e9), D(2e9), D(2e9)});
                            Do(a, "sprite_collision_mask", {V(-1, "spr"), D(1), D(7), D(0), D(0), D(0), D(0), D(2), D(0)});
                            Print(a, "T:ellipse {0} {1}",
                                  {Result("position_meeting", {D(0), D(0), V(-1, "spr")}), Result("position_meeting", {D(7), D(7), V(-1, "spr")})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {}, 20000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:box 0 1000000000 1000000000", "T:ellipse 1 1"})) << run.all;
}

// The frames of sprite s as JSON (sprite_get_info's "frames").
Push FramesJson(const Push& s)
{
    return Result("json_stringify", {Result("variable_struct_get", {Result("sprite_get_info", {s}), S("frames")})});
}

// An automatic collision mask on a loaded sprite cuts each frame entry down to its opaque
// rectangle (the sprite draws as before), gives an empty frame a 1 x 1 target over its whole
// source (the frame stays empty when drawn or read back), and without
// separate masks every frame's mask holds frame 0's pixels as well. Frame 0 of the 8 x 8 strip
// has a red 3 x 2 block at (2, 3); frame 1 is empty.
TEST_F(SpriteSurfaceRunner, AnAutomaticCollisionMaskTrimsTheFrameEntries)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "spr", Result("sprite_add", {S("block.png"), D(2), D(0), D(0), D(0), D(0)}));
                            Do(a, "sprite_collision_mask", {V(-1, "spr"), D(0), D(0), D(0), D(0), D(0), D(0), D(0), D(0)});
                            Print(a, "T:frames {0}", {FramesJson(V(-1, "spr"))});
                            Print(a, "T:box {0} {1} {2} {3}",
                                  {Result("sprite_get_bbox_left", {V(-1, "spr")}), Result("sprite_get_bbox_top", {V(-1, "spr")}),
                                   Result("sprite_get_bbox_right", {V(-1, "spr")}), Result("sprite_get_bbox_bottom", {V(-1, "spr")})});
                            Do(a, "draw_clear", {D(kGrey)});
                            Do(a, "draw_sprite", {V(-1, "spr"), D(0), D(10), D(10)});
                            Print(a, "T:drawn {0} {1} {2} {3} {4}",
                                  {Result("draw_getpixel", {D(12), D(13)}), Result("draw_getpixel", {D(14), D(14)}),
                                   Result("draw_getpixel", {D(11), D(13)}), Result("draw_getpixel", {D(15), D(14)}),
                                   Result("draw_getpixel", {D(12), D(15)})});
                            // The empty frame draws nothing, over its whole size and at its target.
                            Do(a, "draw_clear", {D(kGrey)});
                            Do(a, "draw_sprite_stretched", {V(-1, "spr"), D(1), D(0), D(0), D(32), D(32)});
                            Print(a, "T:empty {0} {1} {2}",
                                  {Result("draw_getpixel", {D(0), D(0)}), Result("draw_getpixel", {D(16), D(16)}),
                                   Result("draw_getpixel", {D(31), D(31)})});
                            // Frame 1 is empty, but its mask takes frame 0's pixels.
                            Set(a, -1, "x", D(0));
                            Set(a, -1, "y", D(0));
                            Set(a, -1, "sprite_index", V(-1, "spr"));
                            Set(a, -1, "image_speed", D(0));
                            Set(a, -1, "image_index", D(1));
                            Print(a, "T:hit {0} {1}",
                                  {Result("collision_point", {D(3), D(4), D(0), D(1), D(0)}),
                                   Result("collision_point", {D(5), D(4), D(0), D(1), D(0)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    std::vector<uint8_t> rgba(16 * 8 * 4, 0);
    for (int y = 3; y <= 4; ++y)
        for (int x = 2; x <= 4; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * 16 + x) * 4];
            p[0] = p[3] = 255;
        }
    ASSERT_TRUE(WriteFileBytes(dir + "/block.png", imagefix::EncodePNG_RGBA(16, 8, rgba)));
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 5u) << run.all;
    const std::string& frames = run.lines[0];
    const size_t second = frames.find("},{");
    ASSERT_NE(second, std::string::npos) << frames;
    const std::string f0 = frames.substr(0, second), f1 = frames.substr(second);
    for (const char* part : {"\"x\":2.0", "\"y\":3.0", "\"w\":3.0", "\"h\":2.0", "\"x_offset\":2.0", "\"y_offset\":3.0",
                             "\"crop_width\":3.0", "\"crop_height\":2.0", "\"original_width\":8.0", "\"original_height\":8.0"})
        EXPECT_NE(f0.find(part), std::string::npos) << part << " in " << f0;
    for (const char* part : {"\"x\":0.0", "\"w\":8.0", "\"h\":8.0", "\"x_offset\":0.0", "\"crop_width\":1.0", "\"crop_height\":1.0",
                             "\"original_width\":8.0"})
        EXPECT_NE(f1.find(part), std::string::npos) << part << " in " << f1;
    EXPECT_EQ(run.lines[1], "T:box 2 3 4 4");
    const std::string R = std::to_string(kRed), grey = std::to_string(kGrey);
    EXPECT_EQ(run.lines[2], "T:drawn " + R + " " + R + " " + grey + " " + grey + " " + grey);
    EXPECT_EQ(run.lines[3], "T:empty " + grey + " " + grey + " " + grey);
    EXPECT_EQ(run.lines[4], "T:hit ref 100001 -4");
}

// A ".json" file that holds no skeleton is tried as an image: a damaged one leaves the sprite
// sprite_replace names as it was (one 8 x 8 frame), a PNG under that name loads as an image.
TEST_F(SpriteSurfaceRunner, AJsonFileThatIsNoSkeletonLoadsAsAnImageOrLeavesTheSprite)
{
    rungame::Game g;
    g.Object("ctl", {{rungame::EV_CREATE, 0, [](VMAssembler& a) {
                          using namespace rungame;
                          Set(a, -5, "s", Result("sprite_add", {S("blue.png"), D(1), D(0), D(0), D(0), D(0)}));
                          Set(a, -5, "r", Result("sprite_replace", {G("s"), S("broken.json"), D(1), D(0), D(0), D(0), D(0)}));
                          Set(a, -5, "b", Result("sprite_add", {S("broken.json"), D(1), D(0), D(0), D(0), D(0)}));
                          Print(a, "T:broken {0} {1} {2} {3}",
                                {G("r"), Result("sprite_get_number", {G("s")}), Result("sprite_get_width", {G("s")}), G("b")});
                          Set(a, -5, "p", Result("sprite_add", {S("picture.json"), D(2), D(0), D(0), D(0), D(0)}));
                          Print(a, "T:picture {0} {1}", {Result("sprite_get_number", {G("p")}), Result("sprite_get_width", {G("p")})});
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    const std::vector<uint8_t> blue = imagefix::EncodePNG_RGBA(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255));
    ASSERT_TRUE(WriteFileBytes(dir + "/blue.png", blue));
    ASSERT_TRUE(WriteFileBytes(dir + "/picture.json", imagefix::EncodePNG_RGBA(16, 4, std::vector<uint8_t>(16 * 4 * 4, 255))));
    ASSERT_TRUE(WriteFileBytes(dir + "/broken.json", std::vector<uint8_t>{'{', '"', 'b', 'o'}));
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> want = {"T:broken 0 1 8 -1", "T:picture 2 8"};
    EXPECT_EQ(run.lines, want) << run.all;
}

// A copy of a sprite whose frame lives only on a page is read back at the sprite's own size
// (12 x 12, the 8 x 8 block at (2, 2)) and its entries are then scaled by the whole factor of the
// original entry's target width over its page width: a page holding the frame at half size (4 x 4)
// doubles the copy (24 x 24: the block's left half, red, covers columns 4 to 11 of it); a page
// holding it at twice its size (16 x 16) gives the factor 0: the copy's frame is 0 x 0 and draws
// nothing, without ending the game. The original's automatic box, read back from the page, is
// the block.
TEST_F(SpriteSurfaceRunner, ACopyOfAScaledPageFrameIsScaledByTheWholeFactor)
{
    struct Case {
        const char* what;
        int16_t page;  // side of the page rectangle holding the 8 x 8 block
        int side;      // the copy's drawn side
        bool doubled;
    } const cases[] = {
        {"half-size page", 4, 24, true},
        {"double-size page", 16, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        g.header.windowWidth = 64;
        g.header.windowHeight = 32;
        g.extraChunks.push_back([c](datafile::DataFileWriter& w) {
            auto pages = datafile::WritePageEntries(
                w, {{.srcW = c.page, .srcH = c.page, .dstX = 2, .dstY = 2, .dstW = 8, .dstH = 8, .boundW = 12, .boundH = 12, .texture = 0}});
            const size_t n = static_cast<size_t>(c.page) * c.page;
            std::vector<uint8_t> rgba(n * 4, 0);
            for (size_t p = 0; p < n; ++p) {
                rgba[p * 4 + (p % c.page < static_cast<size_t>(c.page) / 2 ? 0 : 1)] = 255;
                rgba[p * 4 + 3] = 255;
            }
            datafile::TextureSpec t;
            t.blob = imagefix::EncodePNG_RGBA(c.page, c.page, rgba);
            datafile::ChunkWriter& txtr = w.Textures({t});
            txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
            datafile::SpriteSpec spr;
            spr.name = "spr_scaled";
            spr.width = spr.height = 12;
            spr.bboxRight = spr.bboxBottom = 11;  // full image
            spr.transparent = true;
            spr.frames = pages;
            datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {spr});
            sprt.Zeros((4 - sprt.Size() % 4) % 4);
        });
        g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                                Set(a, -1, "dup", Result("sprite_duplicate", {D(0)}));
                                Print(a, "T:frames {0}", {FramesJson(V(-1, "dup"))});
                                // The automatic box of the original reads its frame back from the page.
                                Do(a, "sprite_set_bbox_mode", {D(0), D(0)});
                                Print(a, "T:box {0} {1} {2} {3}",
                                      {Result("sprite_get_bbox_left", {D(0)}), Result("sprite_get_bbox_top", {D(0)}),
                                       Result("sprite_get_bbox_right", {D(0)}), Result("sprite_get_bbox_bottom", {D(0)})});
                                Do(a, "draw_clear", {D(kGrey)});
                                Do(a, "draw_sprite", {D(0), D(0), D(4), D(4)});
                                Do(a, "draw_sprite", {V(-1, "dup"), D(0), D(24), D(4)});
                                // Columns 5, 6, 9, 10, 13 and 14 of each, on row 10.
                                std::vector<Push> cols;
                                for (int base : {4, 24})
                                    for (int dx : {1, 2, 5, 6, 9, 10}) cols.push_back(Result("draw_getpixel", {D(base + dx), D(10)}));
                                Print(a, "T:row {0} {1} {2} {3} {4} {5} | {6} {7} {8} {9} {10} {11}", cols);
                                Do(a, "game_end");
                            }}});
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 32;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        ASSERT_EQ(run.lines.size(), 3u) << run.all;
        const std::string side = std::to_string(c.side) + ".0";
        for (const std::string& part : std::vector<std::string>{"\"w\":12.0", "\"h\":12.0", "\"crop_width\":" + side, "\"crop_height\":" + side,
                                       "\"original_width\":" + side, "\"original_height\":" + side})
            EXPECT_NE(run.lines[0].find(part), std::string::npos) << part << " in " << run.lines[0];
        const std::string R = std::to_string(kRed), G = std::to_string(kGreen), grey = std::to_string(kGrey);
        const std::string original = grey + " " + R + " " + R + " " + G + " " + G + " " + grey;
        const std::string empty = grey + " " + grey + " " + grey + " " + grey + " " + grey + " " + grey;
        const std::string copy = c.doubled ? grey + " " + grey + " " + R + " " + R + " " + R + " " + R : empty;
        EXPECT_EQ(run.lines[1], "T:box 2 2 9 9");
        EXPECT_EQ(run.lines[2], "T:row " + original + " | " + copy) << run.all;
    }
}

// A font made from a sprite works in the game: proportional glyphs take each frame's drawn width
// plus the separation, draw_text draws the frames where the pen puts them, and the colour form
// draws them too. The 8 x 8 sprite's frame 0 is a red block 4 wide at x 0, frame 1 a green
// block 6 wide at x 1, both stored trimmed on one page.
TEST_F(SpriteSurfaceRunner, ASpriteFontMeasuresAndDrawsItsFrames)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(
            w, {{.srcW = 4, .srcH = 8, .dstW = 4, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 0},
                {.srcX = 4, .srcW = 6, .srcH = 8, .dstX = 1, .dstW = 6, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 0}});
        std::vector<uint8_t> rgba(10 * 8 * 4, 0);
        for (size_t p = 0; p < 80; ++p) {
            rgba[p * 4 + (p % 10 < 4 ? 0 : 1)] = 255;
            rgba[p * 4 + 3] = 255;
        }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(10, 8, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec spr;
        spr.name = "spr_glyphs";
        spr.width = spr.height = 8;
        spr.bboxRight = spr.bboxBottom = 7;
        spr.frames = pages;
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {spr});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "fnt", Result("font_add_sprite_ext", {D(0), S("ab"), D(1), D(2)}));
                            Do(a, "draw_set_font", {V(-1, "fnt")});
                            Print(a, "T:font {0} {1} {2} {3}",
                                  {V(-1, "fnt"), Result("string_width", {S("ab")}), Result("string_width", {S("a b")}),
                                   Result("string_height", {S("ab")})});
                            Do(a, "draw_clear", {D(kGrey)});
                            Do(a, "draw_text", {D(10), D(4), S("ab")});
                            Do(a, "draw_text_colour", {D(10), D(20), S("ab"), D(0xFFFFFF), D(0xFFFFFF), D(0xFFFFFF), D(0xFFFFFF), D(1)});
                            // a: columns 10..13; b (offset -1 at pen 16): its block at 16..21.
                            std::vector<Push> px;
                            for (int y : {6, 22})
                                for (int x : {11, 14, 15, 17, 21, 22}) px.push_back(Result("draw_getpixel", {D(x), D(y)}));
                            Print(a, "T:row {0} {1} {2} {3} {4} {5} | {6} {7} {8} {9} {10} {11}", px);
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    // a advances 4 + 2, b 6 + 2; the added space as far as the widest glyph.
    EXPECT_EQ(run.lines[0], "T:font 0 14 22 8");
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen), grey = std::to_string(kGrey);
    const std::string row = R + " " + grey + " " + grey + " " + G + " " + G + " " + grey;
    EXPECT_EQ(run.lines[1], "T:row " + row + " | " + row) << run.all;
}

}  // namespace
