// Physics particles drawn by a game in the runner on the real device: each selected particle
// shows the sprite frame in its own colour, the type mask and category leave others out, and
// the extended form scales the frame and gives every particle one colour.
#include <gtest/gtest.h>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerParticleDraw : public RunnerTestBase {
protected:
    RunnerParticleDraw() : RunnerTestBase("zk_runner_particle_draw_") {}
};

constexpr uint32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, WHITE = 0xFFFFFF;

TEST_F(RunnerParticleDraw, ParticlesShowTheSpriteInTheirColoursAndTheSelectionHolds)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // A white 8 x 8 frame with its origin in the middle.
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 0}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(8, 8, std::vector<uint8_t>(8 * 8 * 4, 0xFF));
        datafile::ChunkWriter& txtr = w.Textures({t});
        // The one-entry TPAG body is 30 bytes: TXTR takes 2 more to keep what follows aligned.
        txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_drop";
        s.width = s.height = 8;
        s.bboxRight = s.bboxBottom = 7;
        s.originX = s.originY = 4;
        s.frames = {labels[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    auto pixels = [](VMAssembler& a, const char* tag) {
        // Centres of the three particles and a point 6 pixels right of the first.
        Print(a, std::string(tag) + " {0} {1} {2} {3}",
              {Result("draw_getpixel", {D(16), D(16)}), Result("draw_getpixel", {D(48), D(16)}),
               Result("draw_getpixel", {D(16), D(48)}), Result("draw_getpixel", {D(22), D(16)})});
    };
    g.Object("obj", {{EV_CREATE, 0, [&](VMAssembler& a) {
                          // flags, x, y, x speed, y speed, colour, alpha, category
                          Do(a, "physics_particle_create", {D(0), D(16), D(16), D(0), D(0), D(RED), D(1), D(0)});
                          Do(a, "physics_particle_create", {D(4), D(48), D(16), D(0), D(0), D(GREEN), D(1), D(0)});
                          Do(a, "physics_particle_create", {D(0), D(16), D(48), D(0), D(0), D(WHITE), D(1), D(3)});
                      }},
                     {EV_STEP, 0, [&](VMAssembler& a) {
                          Do(a, "draw_clear", {D(0)});
                          Do(a, "physics_particle_draw", {D(2), D(0), D(0), D(0)});
                          pixels(a, "P plain");
                          Do(a, "draw_clear", {D(0)});
                          Do(a, "physics_particle_draw", {D(0xFFFF), D(3), D(0), D(0)});
                          pixels(a, "P category");
                          Do(a, "draw_clear", {D(0)});
                          Do(a, "physics_particle_draw_ext", {D(0xFFFF), D(0), D(0), D(0), D(2), D(2), D(0), D(BLUE), D(1)});
                          pixels(a, "P ext");
                          Do(a, "game_end", {});
                      }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.physics = true;
    r.pixelToMetre = 0.1f;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "P ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    auto line = [](const char* tag, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return std::string("P ") + tag + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
               " " + std::to_string(d);
    };
    const std::vector<std::string> expected = {
        // Type mask 2: the plain particles in their own colours; the one flagged 4 is left out;
        // the frame reaches 4 pixels right of the centre, not 6.
        line("plain", RED, 0, WHITE, 0),
        // Category 3: only the particle made with it.
        line("category", 0, 0, WHITE, 0),
        // Scaled twice: 8 pixels each side; every particle in the one colour.
        line("ext", BLUE, BLUE, BLUE, BLUE),
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
