// The alpha byte each drawing path packs for a script alpha, read back from the pixels it drew:
// every path turns alpha x 255 into a byte through the one conversion, truncated toward zero or
// rounded to the nearest as the path's rule says, held to 0..255, NaN giving 0. Each row draws
// white over a cleared 4 x 4 surface with blending off, so the pixel at (0, 0) holds exactly
// the alpha byte the path wrote, and surface_getpixel_ext reads it back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerAlphaByte : public RunnerTestBase {
protected:
    RunnerAlphaByte() : RunnerTestBase("zk_draw_alphabyte_") {}
};

// An alpha and the two bytes it gives.
struct Alpha {
    double alpha;
    int truncated, nearest;
};

const std::vector<Alpha>& Alphas()
{
    static const std::vector<Alpha> rows = {
        {0, 0, 0},
        {1.0 / 255, 1, 1},
        {2.0 / 255, 2, 2},
        {0.25, 63, 64},  // 63.75
        {0.5, 127, 128},  // 127.5: a half rounds away from zero
        {0.501, 127, 128},
        {127.0 / 255, 127, 127},
        {128.0 / 255, 128, 128},
        {0.999, 254, 255},  // 254.745
        {254.0 / 255, 254, 254},
        {1, 255, 255},
        {1.5, 255, 255},   // held to 255
        {-0.5, 0, 0},      // held to 0
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    return rows;
}

enum class Rule { Truncated, Nearest };

// A triangle over the whole 4 x 4 target.
constexpr std::pair<int, int> kCorners[] = {{0, 0}, {8, 0}, {0, 8}};

// One drawing path: the built-in a game calls, its rule, and the draw of white at (0, 0) with
// the alpha (the surfaces "src", a 1 x 1 white surface, and the sprite "spr" made from it are
// at hand; "vb" and "fmt" are a vertex buffer and its format of position and colour).
struct Path {
    const char* name;
    Rule rule;
    std::function<void(VMAssembler&, const Push&)> draw;
};

const std::vector<Path>& Paths()
{
    auto self = [](const char* n) { return V(-1, n); };
    const Push white = D(0xFFFFFF);
    static const std::vector<Path> paths = {
        {"draw_set_alpha", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_set_alpha", {alpha});
             Do(a, "draw_rectangle", {D(0), D(0), D(3), D(3), D(0)});
             Do(a, "draw_set_alpha", {D(1)});
         }},
        {"draw_vertex_colour", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_primitive_begin", {D(4)});
             for (auto [x, y] : kCorners) Do(a, "draw_vertex_colour", {D(x), D(y), white, alpha});
             Do(a, "draw_primitive_end");
         }},
        {"vertex_colour", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "vertex_begin", {self("vb"), self("fmt")});
             for (auto [x, y] : kCorners) {
                 Do(a, "vertex_position", {self("vb"), D(x), D(y)});
                 Do(a, "vertex_colour", {self("vb"), white, alpha});
             }
             Do(a, "vertex_end", {self("vb")});
             Do(a, "vertex_submit", {self("vb"), D(4), D(-1)});
         }},
        {"draw_sprite_ext", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_sprite_ext", {self("spr"), D(0), D(0), D(0), D(1), D(1), D(0), white, alpha});
         }},
        {"draw_sprite_general", Rule::Nearest,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_sprite_general", {self("spr"), D(0), D(0), D(0), D(1), D(1), D(0), D(0), D(1), D(1), D(0), white, white,
                                           white, white, alpha});
         }},
        {"draw_surface_general", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_surface_general", {self("src"), D(0), D(0), D(1), D(1), D(0), D(0), D(1), D(1), D(0), white, white, white,
                                            white, alpha});
         }},
        {"draw_sprite_part_ext", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_sprite_part_ext", {self("spr"), D(0), D(0), D(0), D(1), D(1), D(0), D(0), D(1), D(1), white, alpha});
         }},
        {"draw_sprite_stretched_ext", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_sprite_stretched_ext", {self("spr"), D(0), D(0), D(0), D(1), D(1), white, alpha});
         }},
        {"draw_sprite_pos", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_sprite_pos", {self("spr"), D(0), D(0), D(0), D(1), D(0), D(1), D(1), D(0), D(1), alpha});
         }},
        {"draw_sprite_tiled_ext", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) { Do(a, "draw_sprite_tiled_ext", {self("spr"), D(0), D(0), D(0), D(1), D(1), white, alpha}); }},
        {"draw_surface_ext", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) { Do(a, "draw_surface_ext", {self("src"), D(0), D(0), D(1), D(1), D(0), white, alpha}); }},
        {"draw_surface_stretched_ext", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_surface_stretched_ext", {self("src"), D(0), D(0), D(1), D(1), white, alpha});
         }},
        {"draw_surface_part_ext", Rule::Truncated,
         [=](VMAssembler& a, const Push& alpha) {
             Do(a, "draw_surface_part_ext", {self("src"), D(0), D(0), D(1), D(1), D(0), D(0), D(1), D(1), white, alpha});
         }},
        {"draw_clear_alpha", Rule::Truncated, [=](VMAssembler& a, const Push& alpha) { Do(a, "draw_clear_alpha", {white, alpha}); }},
        {"draw_text_colour", Rule::Nearest,
         [=](VMAssembler& a, const Push& alpha) {
             // The sprite font's "M" is the white sprite: a gradient run draws each glyph
             // through the four-colour part drawer, which rounds.
             Do(a, "draw_set_font", {self("fnt")});
             Do(a, "draw_text_colour", {D(0), D(0), S("M"), white, white, white, white, alpha});
             Do(a, "draw_set_font", {D(-1)});
         }},
        {"draw_surface_tiled_ext", Rule::Nearest,
         [=](VMAssembler& a, const Push& alpha) {
             // Large tiles: the tiles cover the whole room, one draw each.
             Do(a, "draw_surface_tiled_ext", {self("src"), D(0), D(0), D(256), D(256), white, alpha});
         }},
    };
    return paths;
}

TEST_F(RunnerAlphaByte, EachPathPacksItsRoundingOfTheAlpha)
{
    const char* const mark = "alpha ";
    Game g;
    g.Object("obj", {{EV_STEP, 0, [&](VMAssembler& a) {
                         auto self = [](const char* n) { return V(-1, n); };
                         Set(a, -1, "src", Result("surface_create", {D(1), D(1)}));
                         Do(a, "surface_set_target", {self("src")});
                         Do(a, "draw_clear_alpha", {D(0xFFFFFF), D(1)});
                         Do(a, "surface_reset_target");
                         Set(a, -1, "spr", Result("sprite_create_from_surface", {self("src"), D(0), D(0), D(1), D(1), D(0), D(0), D(0), D(0)}));
                         Set(a, -1, "fnt", Result("font_add_sprite_ext", {self("spr"), S("M"), D(0), D(0)}));
                         Do(a, "vertex_format_begin");
                         Do(a, "vertex_format_add_position");
                         Do(a, "vertex_format_add_colour");
                         Set(a, -1, "fmt", Result("vertex_format_end", {}));
                         Set(a, -1, "vb", Result("vertex_create_buffer", {}));
                         Set(a, -1, "t", Result("surface_create", {D(4), D(4)}));
                         Do(a, "gpu_set_blendenable", {D(0)});
                         for (const Path& p : Paths()) {
                             for (size_t i = 0; i < Alphas().size(); ++i) {
                                 Do(a, "surface_set_target", {self("t")});
                                 Do(a, "draw_clear_alpha", {D(0), D(0)});
                                 p.draw(a, D(Alphas()[i].alpha));
                                 Do(a, "surface_reset_target");
                                 Print(a, std::string(mark) + p.name + " " + std::to_string(i) + " {0}",
                                       {Result("surface_getpixel_ext", {self("t"), D(0), D(0)})});
                             }
                         }
                         Do(a, "game_end");
                     }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, mark, {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), Paths().size() * Alphas().size()) << run.all;

    size_t line = 0;
    for (const Path& p : Paths()) {
        for (size_t i = 0; i < Alphas().size(); ++i, ++line) {
            const Alpha& row = Alphas()[i];
            SCOPED_TRACE(std::string(p.name) + " with alpha " + std::to_string(row.alpha));
            std::istringstream words(run.lines[line]);
            std::string tag, name, index;
            double pixel = -1;
            words >> tag >> name >> index >> pixel;
            ASSERT_EQ(name, p.name) << run.lines[line];
            // The pixel is 0xAABBGGRR: white in the low 24 bits, the byte the path packed on top.
            const auto word = static_cast<uint32_t>(pixel);
            EXPECT_EQ(word & 0xFFFFFFu, 0xFFFFFFu) << run.lines[line];
            EXPECT_EQ(static_cast<int>(word >> 24), p.rule == Rule::Truncated ? row.truncated : row.nearest) << run.lines[line];
        }
    }
}

}  // namespace
