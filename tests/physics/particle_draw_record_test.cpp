// Physics particles drawn with a sprite on the recording GPU backend: quads placed from the
// particle positions and the frame's origin and offsets, the particles' own colours or one given
// colour and alpha, frame choice, selection by type mask and category, rotation, large counts,
// and the cases that draw nothing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Host/Gpu/record/Gpu_Record.h"
#include "physics_fixture.h"

using namespace phytest;

namespace {
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class ParticleDraw : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        Prepare();
        g_GpuUseRecording = true;
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, 0));
        rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
        ASSERT_TRUE(Start_Frame());
        // A strip of four 16 x 16 frames, origin (8, 8).
        sprite = Sprite_AddEmpty();
        std::vector<uint8_t> pixels(64 * 16 * 4, 0xFF);
        ASSERT_TRUE(Sprite_Get(sprite)->LoadFromImageData(pixels.data(), 64, 16, 4, 0, false, false, 8, 8, false));
        MakeWorld(0.1f);
        Call("physics_world_gravity", {0, 0});
        rec->draws.clear();
    }
    void TearDown() override
    {
        End_Frame(false);
        Sprite_Delete(sprite);
        Texture_FreeAll();  // the frames' texture entries
        GR_D3D_Shutdown();
        g_GpuUseRecording = false;
        PhysicsTest::TearDown();
    }
    void Particle(float x, float y, uint32_t flags = 0, int colour = 0xFFFFFF, float alpha = 1, int category = 0)
    {
        Call("physics_particle_create", {static_cast<double>(flags), x, y, 0, 0, colour, alpha, category});
    }
    std::vector<V24> Drawn()
    {
        VertexBuilder_Flush();
        std::vector<V24> all;
        for (const gpu::RecordedDraw& d : rec->draws) {
            EXPECT_EQ(d.topology, gpu::Topology::Triangles);
            EXPECT_EQ(d.stride, sizeof(V24));
            const size_t at = all.size();
            all.resize(at + d.count);
            std::memcpy(all.data() + at, d.vertices.data(), d.count * sizeof(V24));
        }
        rec->draws.clear();
        return all;
    }
    gpu::Texture* FrameTexture(int frame)
    {
        const TPE* e = Sprite_Get(sprite)->GetFrameTPE(frame);
        return Texture_Get(TPE_TextureId(e), false, false, false, true)->texture->device;
    }
    int sprite = -1;
    gpu::RecordDevice* rec = nullptr;
};

TEST_F(ParticleDraw, QuadsSitAtTheParticlesLessTheOriginInTheirOwnColours)
{
    Particle(10, 20, 0, 0x3020FF, 0.5f);  // (1, 2) metres
    Call("physics_particle_draw", {0, 0, sprite, 0});
    const std::vector<V24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Corners top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    const float xs[6] = {2, 18, 18, 18, 2, 2}, ys[6] = {12, 12, 28, 28, 28, 12};
    const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(v[k].x, xs[k], 1e-4) << k;
        EXPECT_NEAR(v[k].y, ys[k], 1e-4) << k;
        EXPECT_NEAR(v[k].u, us[k], 1e-6) << k;
        EXPECT_NEAR(v[k].v, vs[k], 1e-6) << k;
        EXPECT_EQ(v[k].colour, 0x7F3020FFu) << k;  // red 0xFF, green 0x20, blue 0x30, alpha 127
    }
}

TEST_F(ParticleDraw, TypeMaskAndCategorySelectParticles)
{
    Particle(10, 10, 0, 0xFFFFFF, 1, 0);
    Particle(30, 10, 4, 0xFFFFFF, 1, 3);
    Particle(50, 10, 8, 0xFFFFFF, 1, 3);
    struct Case {
        double mask, category;
        std::vector<float> centres;  // x of each drawn particle, in index order
    };
    const Case cases[] = {
        {0, 0, {10}},  // plain liquid passes every mask, even 0
        {2, 0, {10}},
        {6, 0, {10, 30}},
        {0xFFFF, 0, {10, 30, 50}},
        {0xFFFF, 3, {30, 50}},
        {4, 3, {30}},
        {0xFFFF, 7, {}},
    };
    for (const Case& c : cases) {
        Call("physics_particle_draw", {c.mask, c.category, sprite, 0});
        const std::vector<V24> v = Drawn();
        ASSERT_EQ(v.size(), 6 * c.centres.size()) << c.mask << " " << c.category;
        for (size_t q = 0; q < c.centres.size(); ++q) EXPECT_NEAR(v[6 * q].x + 8, c.centres[q], 1e-4);
    }
}

TEST_F(ParticleDraw, SubimagesWrapOntoTheSpriteFrames)
{
    Particle(10, 10);
    const std::pair<int, int> cases[] = {{0, 0}, {-1, 3}, {9, 1}, {-6, 2}};
    for (auto [subimage, frame] : cases) {
        Call("physics_particle_draw", {0, 0, sprite, subimage});
        VertexBuilder_Flush();
        ASSERT_EQ(rec->draws.size(), 1u) << subimage;
        EXPECT_EQ(rec->draws[0].textures[0], FrameTexture(frame)) << subimage;
        rec->draws.clear();
    }
}

TEST_F(ParticleDraw, ExtendedFormScalesTurnsAndColoursEveryQuadAlike)
{
    Particle(100, 100, 0, 0x0000FF, 1);
    struct Case {
        double alpha;
        uint32_t alphaByte;
    };
    for (const Case& c : {Case{1.5, 255}, Case{-0.2, 0}, Case{0.5, 127}}) {
        Call("physics_particle_draw_ext", {0, 0, sprite, 0, 2, 0.5, 0, 0x00FF00, c.alpha});
        const std::vector<V24> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0].colour, 0x00FF00u | c.alphaByte << 24) << c.alpha;  // not the particle's colour
        EXPECT_NEAR(v[0].x, 100 - 16, 1e-4);  // origin 8 scaled by 2
        EXPECT_NEAR(v[1].x, 100 + 16, 1e-4);
        EXPECT_NEAR(v[0].y, 100 - 4, 1e-4);   // and by 0.5
        EXPECT_NEAR(v[2].y, 100 + 4, 1e-4);
    }
    // 90 degrees: the top-left corner offset (-8, -8) turns to (-8, 8) (counter-clockwise on screen).
    Call("physics_particle_draw_ext", {0, 0, sprite, 0, 1, 1, 90, 0xFFFFFF, 1});
    std::vector<V24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].x, 92, 1e-3);
    EXPECT_NEAR(v[0].y, 108, 1e-3);
    // Below 0.001 radians the quads stay unturned; at it they turn.
    World()->DrawParticlesExt(0, 0, Sprite_Get(sprite), 0, 1, 1, 0.0005f, 0xFFFFFF, 1);
    v = Drawn();
    EXPECT_EQ(v[0].x, 92.0f);
    EXPECT_EQ(v[0].y, 92.0f);
    World()->DrawParticlesExt(0, 0, Sprite_Get(sprite), 0, 1, 1, 0.001f, 0xFFFFFF, 1);
    v = Drawn();
    EXPECT_NE(v[0].y, 92.0f);
}

TEST_F(ParticleDraw, ManyParticlesAreEachDrawnOnceAcrossBatches)
{
    for (int i = 0; i < 3000; ++i) Particle(static_cast<float>(i % 100) * 3, static_cast<float>(i / 100) * 3);
    struct Case {
        const char* name;
        std::vector<Val> args;
        int64_t requests;
    } cases[] = {
        // Two requests of the vertex batch (16380 and 1620 vertices), not one per particle and
        // not one beyond the batch's largest request.
        {"physics_particle_draw", {0, 0, sprite, 0}, 2},
        // The extended form asks for all 18000 vertices at once.
        {"physics_particle_draw_ext", {0, 0, sprite, 0, 1, 1, 0, 0xFFFFFF, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = g_VertexBuilder.requests;
        Call(c.name, c.args);
        EXPECT_EQ(g_VertexBuilder.requests - before, c.requests);
        const std::vector<V24> v = Drawn();
        ASSERT_EQ(v.size(), 18000u);
        std::map<std::pair<int, int>, int> seen;
        for (size_t q = 0; q < v.size(); q += 6) ++seen[{static_cast<int>(std::lround(v[q].x + 8)), static_cast<int>(std::lround(v[q].y + 8))}];
        EXPECT_EQ(seen.size(), 3000u);
        for (const auto& [at, times] : seen) EXPECT_EQ(times, 1);
    }
}

TEST_F(ParticleDraw, NothingIsDrawnWithoutAFrameOrAParticle)
{
    Call("physics_particle_draw", {0, 0, sprite, 0});  // no particles
    EXPECT_TRUE(Drawn().empty());
    Particle(10, 10);
    const int empty = Sprite_AddEmpty();  // no frames at all
    for (double s : {static_cast<double>(empty), 9999.0, -1.0}) {
        Call("physics_particle_draw", {0, 0, s, 0});
        Call("physics_particle_draw_ext", {0, 0, s, 0, 1, 1, 0, 0, 1});
        EXPECT_TRUE(Drawn().empty()) << s;
    }
    Sprite_Delete(empty);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(ParticleDraw, AFrameWithoutCropWidthIsDrawnOnePixelWideAndKeepsIt)
{
    Particle(10, 10);
    TPE* e = const_cast<TPE*>(Sprite_Get(sprite)->GetFrameTPE(0));
    e->cropWidth = 0;
    Call("physics_particle_draw", {0, 0, sprite, 0});
    const std::vector<V24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[1].x - v[0].x, 1.0f, 1e-5);
    EXPECT_EQ(e->cropWidth, 1);
}
}  // namespace
