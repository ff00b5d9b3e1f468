// Sprite drawing on the record backend: the frame each form picks, the quads it writes, culling
// of sprites outside the view, the numbered error lines, and nine-slice cells.
#include <algorithm>
#include <cmath>
#include <set>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/GameData.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Table.h"
#include "sprite_fixture.h"

using namespace spritetest;
using datafile::SpriteSpec;

namespace {

class SpriteDraw : public SpriteGraphics {
protected:
    // A 4-frame 16 x 16 sprite "spr" (origin 8, 8) on one 64 x 16 page; frame i at page x 16 i.
    void LoadFourFrames(int32_t major = 2, bool missingFrame = false, std::vector<int32_t> nine = {}, int16_t size = 16)
    {
        datafile::DataFileWriter w;
        auto pages = AddGameWithPage(w, 4, size, size, major);
        SpriteSpec s;
        s.name = "spr";
        s.width = s.height = size;
        s.originX = s.originY = size / 2;
        s.frames = pages;
        if (missingFrame) s.frames.resize(1);
        if (!nine.empty()) {
            s.entryVersion = 3;
            s.nineSlice = nine;
        }
        datafile::WriteSprites(w, {s}, major);
        ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
        sprite = Sprite_Get(0);
        ASSERT_NE(sprite, nullptr);
    }
    // The page column a quad samples (its smallest u, in page pixels).
    static int PageColumn(const std::vector<V24>& v)
    {
        float u = 1e9f;
        for (const V24& x : v) u = std::min(u, x.u);
        return static_cast<int>(std::lround(u * 64.0f));
    }
    CSprite* sprite = nullptr;
};

TEST_F(SpriteDraw, FramePickedByEachForm)
{
    LoadFourFrames();
    struct Case {
        const char* what;
        float frame;
        int column;
    } const cases[] = {{"5.7 of 4 frames is frame 1", 5.7f, 16}, {"-1 is the last frame", -1.0f, 48}, {"0.99 is frame 0", 0.99f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Graphics_DrawSpriteExt(0, c.frame, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
        const auto v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(PageColumn(v), c.column);
    }
    // The simple form draws at (x - origin, y - origin) unscaled.
    Graphics_DrawSprite(0, 2, 20, 20);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    float minX = 1e9f, maxX = -1e9f;
    for (const V24& x : v) {
        minX = std::min(minX, x.x);
        maxX = std::max(maxX, x.x);
    }
    EXPECT_FLOAT_EQ(minX, 12.0f);
    EXPECT_FLOAT_EQ(maxX, 28.0f);
    EXPECT_EQ(PageColumn(v), 32);
}

TEST_F(SpriteDraw, SpritesOutsideTheViewAreCulled)
{
    LoadFourFrames();
    Graphics_DrawSpriteExt(0, 0, 200, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty()) << "the view is 64 x 64";
    Graphics_DrawSpriteExt(0, 0, 70, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u) << "radius 12 reaches into the view";
    Graphics_DrawSpriteExt(0, 0, 200, 20, 20, 20, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u) << "the radius grows with the scale";
    // Forms that are not culled still draw.
    Graphics_DrawSpriteStretched(0, 0, 200, 20, 16, 16, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteDraw, GuardsDrawNothingAndMissingEntriesReportNumberedLines)
{
    LoadFourFrames(2, true);
    // Frame 0 exists; frames 1 .. 3 of this sprite have no entry (frame table of one).
    sprite->frameCount = 4;
    Graphics_DrawSpriteStretched(0, 0, 10, 10, 0, 16, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty()) << "width 0 draws nothing";
    EXPECT_FALSE(ConsoleHas("Error attempting"));
    CInstance inst(20, 20, 100001, 0);
    inst.sprite_index = 0;
    inst.image_index = 2;
    sprite->DrawInstance(&inst);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(ConsoleHas("Error attempting to draw sprite (3) spr\n")) << console;
    console.clear();
    // draw_self draws the instance's frame through the plain draw, whose line has no number.
    Graphics_DrawSelf(&inst);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(ConsoleHas("Error attempting to draw sprite spr\n")) << console;
    console.clear();
    sprite->DrawPart(1, 0, 0, 4, 4, 10, 10, 1, 1, 0xFFFFFF, 1);
    EXPECT_TRUE(ConsoleHas("Error attempting to draw sprite (12) spr\n")) << console;
    Graphics_DrawSpriteExt(7, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);  // no such sprite: nothing at all
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDraw, NineSliceCellsStretchAroundFixedCorners)
{
    struct Case {
        const char* what;
        float width;
        std::set<float> xEdges;  // distinct x of the cells' corners (origin ignored: stretched form)
    } const cases[] = {
        {"64 wide: corners 8, middle stretched by 3", 64, {10, 18, 66, 74}},
        {"12 wide: left column 8, right column 4, no middle", 12, {10, 18, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadFourFrames(2, false, {8, 8, 8, 8, 1, 0, 0, 0, 0, 0}, 32);
        Graphics_DrawSpriteStretched(0, 0, 10, 10, c.width, 64, 0xFFFFFF, 1);
        const auto v = Drawn();
        std::set<float> xs;
        for (const V24& p : v) xs.insert(p.x);
        EXPECT_EQ(xs, c.xEdges);
        EXPECT_EQ(v.size() % 6, 0u);
    }
    // The 12-wide right column samples the 4 source pixels next to the middle (24 .. 28).
    LoadFourFrames(2, false, {8, 8, 8, 8, 1, 0, 0, 0, 0, 0}, 32);
    Graphics_DrawSpriteStretched(0, 0, 10, 10, 12, 32, 0xFFFFFF, 1);
    std::set<int> us;
    for (const V24& p : Drawn()) us.insert(static_cast<int>(std::lround(p.u * 128.0f)));
    EXPECT_TRUE(us.count(24) && us.count(28) && !us.count(32)) << "page is 128 wide";
    // Forms that cannot cut cells refuse nine-slice sprites with a runtime error.
    g_ErrorSuppressed = true;
    g_ErrorRaised = false;
    sprite->DrawPart(0, 0, 0, 4, 4, 10, 10, 1, 1, 0xFFFFFF, 1);
    g_ErrorSuppressed = false;
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_TRUE(Drawn().empty());
}

// A 48 x 48 frame with borders 8 drawn 100 x 48: the centre cell (84 wide, source 32) by each
// tile mode of the centre; the other cells stretch.
TEST_F(SpriteDraw, NineSliceCentreTileModes)
{
    struct Case {
        const char* what;
        int32_t mode;
        std::set<float> xEdges;   // distinct x of the quads' corners
        size_t quads;
        std::set<int> uAt50;      // page columns met at x = 50 in the centre row
    } const cases[] = {
        {"stretch", 0, {10, 18, 102, 110}, 9, {}},
        {"repeat: tiles of 32 from 18, the last one 20 wide", 1, {10, 18, 50, 82, 102, 110}, 11, {8, 40}},
        {"mirror: the second tile runs backwards", 2, {10, 18, 50, 82, 102, 110}, 11, {40}},
        {"once: one tile, the rest empty", 3, {10, 18, 50, 102, 110}, 9, {40}},
        {"hide: no centre", 4, {10, 18, 102, 110}, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadFourFrames(2, false, {8, 8, 8, 8, 1, 0, 0, 0, 0, c.mode}, 48);
        Graphics_DrawSpriteStretched(0, 0, 10, 10, 100, 48, 0xFFFFFF, 1);
        const auto v = Drawn();
        ASSERT_EQ(v.size() % 6, 0u);
        EXPECT_EQ(v.size() / 6, c.quads);
        std::set<float> xs;
        std::set<int> us;
        for (const V24& p : v) {
            xs.insert(p.x);
            if (p.x == 50 && p.y >= 18 && p.y <= 50) us.insert(static_cast<int>(std::lround(p.u * 192.0f)));
        }
        EXPECT_EQ(xs, c.xEdges);
        if (c.mode != 0) {
            EXPECT_EQ(us, c.uAt50) << "page is 192 wide";
        }
    }
    // The last repeated tile shows the first 20 source columns of the centre (8 .. 28).
    LoadFourFrames(2, false, {8, 8, 8, 8, 1, 0, 0, 0, 0, 1}, 48);
    Graphics_DrawSpriteStretched(0, 0, 10, 10, 100, 48, 0xFFFFFF, 1);
    std::set<int> last;
    for (const V24& p : Drawn())
        if (p.x == 102 && p.y >= 18 && p.y <= 50) last.insert(static_cast<int>(std::lround(p.u * 192.0f)));
    EXPECT_TRUE(last.count(28)) << "the clipped tile ends at source column 28";
}

TEST_F(SpriteDraw, TiledNineSliceGeometryFollowsEveryChangeOfItsKey)
{
    LoadFourFrames(2, false, {8, 8, 8, 8, 1, 0, 0, 0, 0, 1}, 48);
    auto draw = [&](int frame, float x, float w) {
        sprite->DrawStretched(frame, x, 10, w, 48, 0xFFFFFF, 1);
        return Drawn();
    };
    auto xsOf = [](const std::vector<spritetest::V24>& v) {
        std::set<float> xs;
        for (const auto& p : v) xs.insert(p.x);
        return xs;
    };
    const auto wide = draw(0, 10, 100);
    EXPECT_EQ(xsOf(draw(0, 10, 60)), (std::set<float>{10, 18, 50, 62, 70})) << "a new width builds new tiles";
    EXPECT_EQ(xsOf(draw(0, 20, 100)), (std::set<float>{20, 28, 60, 92, 112, 120})) << "the position is not part of the tiles";
    float u = 1;
    for (const auto& p : draw(1, 10, 100)) u = std::min(u, p.u);
    EXPECT_EQ(std::lround(u * 192), 48) << "another frame samples its own part of the 192-wide page";
    sprite->nineSlice->tileMode[4] = 4;
    sprite->nineSlice->stale = true;
    EXPECT_EQ(draw(0, 10, 100).size(), wide.size() - 3 * 6) << "changed settings: the three centre tiles go";
}

}  // namespace
