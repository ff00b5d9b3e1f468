// Particle drawing on the record backend: the quads of the built-in shapes (placement, rotation,
// scale, colour), the drawing order, what stops an emitter's drawing, additive blending, and
// the legacy effects' vertices and colours with the time scale that follows the measured fps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_ShapeTable.h"
#include "Host/Gpu/record/Gpu_Record.h"

namespace {

struct Vert {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
struct Draw {
    std::vector<Vert> verts;
    bool additive;
};

class ParticleDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ErrorThrowMode = false;
        // The runner's early start-up records the program's image table.
        Particle_SetShapeTable(ParticleShapeTable_Data());
        g_GpuUseRecording = true;
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
        rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
        ASSERT_TRUE(Start_Frame());
        Draw_SetDepth(0);
        Layer_SetEnabledOverride(1);
        Particle_Reset();
        Random_SetSeed(5);
        VertexBuilder_Flush();
        rec->draws.clear();
    }
    void TearDown() override
    {
        Particle_FreeAll();
        Particle_FreeShapeTextures();
        Layer_SetEnabledOverride(-1);
        End_Frame(false);
        Texture_FreeAll();
        GR_D3D_Shutdown();
        g_GpuUseRecording = false;
    }
    // The draws since the last call, each a run of 24-byte vertices.
    std::vector<Draw> Draws()
    {
        VertexBuilder_Flush();
        std::vector<Draw> out;
        for (const gpu::RecordedDraw& d : rec->draws) {
            if (d.stride != 24) continue;
            Draw draw{{}, d.blend.enable && d.blend.dst == gpu::Factor::One};
            draw.verts.resize(d.count);
            std::memcpy(draw.verts.data(), d.vertices.data(), d.count * sizeof(Vert));
            out.push_back(draw);
        }
        rec->draws.clear();
        return out;
    }
    static std::vector<Vert> All(const std::vector<Draw>& draws)
    {
        std::vector<Vert> v;
        for (const Draw& d : draws) v.insert(v.end(), d.verts.begin(), d.verts.end());
        return v;
    }
    // A system with one particle of a new type at (x, y); returns the type.
    int32_t One(int32_t s, float x, float y, int32_t shape, uint32_t colour)
    {
        const int32_t t = ParticleType_Create();
        ParticleType_SetShape(t, shape);
        ParticleType_SetColour1(t, colour);
        ParticleSystem_CreateParticles(s, x, y, t, 1);
        return t;
    }
    gpu::RecordDevice* rec = nullptr;
};

TEST_F(ParticleDraw, BuiltInShapesAreOneQuadAtTheWholePixel)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t t = One(s, 10.7f, 20, 2, 0x0000FF);
    ParticleType_SetScale(t, 1, 0.5f);
    ParticleSystem_DrawIt(s, 0xFFFFFF, 1);
    std::vector<Vert> v = All(Draws());
    ASSERT_EQ(v.size(), 6u);
    // Top-left, top-right, bottom-right; bottom-right, bottom-left, top-left.
    const float xs[6] = {-22, 42, 42, 42, -22, -22}, ys[6] = {4, 4, 36, 36, 36, 4};
    const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(v[k].x, xs[k]) << k;
        EXPECT_FLOAT_EQ(v[k].y, ys[k]) << k;
        EXPECT_EQ(v[k].u, us[k]);
        EXPECT_EQ(v[k].v, vs[k]);
        EXPECT_EQ(v[k].colour, 0xFF0000FFu) << "red, opaque";
    }

    // A quarter turn puts the top-left corner at (X - 32 yscale, Y + 32 xscale); a tiny angle
    // is no turn at all. The colour argument keeps only its own channels.
    ParticleType_SetOrientation(t, 90, 90, 0, 0, false);
    ParticleSystem_ClearParticles(s);
    ParticleSystem_CreateParticles(s, 10.7f, 20, t, 1);
    ParticleSystem_DrawIt(s, 0x00FF00, 0.5f);
    v = All(Draws());
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].x, 10 - 16, 1e-3f);
    EXPECT_NEAR(v[0].y, 20 + 32, 1e-3f);
    EXPECT_EQ(v[0].colour, 0x7F000000u) << "no green in a red particle; alpha 0.5";
    ParticleType_SetOrientation(t, 0.00005f, 0.00005f, 0, 0, false);
    ParticleSystem_ClearParticles(s);
    ParticleSystem_CreateParticles(s, 10.7f, 20, t, 1);
    ParticleSystem_DrawIt(s, 0xFFFFFF, 1);
    v = All(Draws());
    EXPECT_EQ(v[0].x, -22);
    EXPECT_EQ(v[0].y, 4);
}

TEST_F(ParticleDraw, DrawOrderAndWhatStopsAnEmitter)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    One(s, 0, 0, 1, 0xFF0000);
    One(s, 30, 0, 1, 0x00FF00);
    ParticleSystem_DrawIt(s, 0xFFFFFF, 1);
    std::vector<Vert> v = All(Draws());
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].colour & 0xFFFFFF, 0xFF0000u) << "oldest first: the newest lies on top";
    ParticleSystem_SetDrawOrder(s, false);
    ParticleSystem_DrawIt(s, 0xFFFFFF, 1);
    v = All(Draws());
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x00FF00u);

    // A shape outside 0..13 stops the emitter there; a destroyed type is only skipped.
    ParticleSystem_SetDrawOrder(s, true);
    const int32_t gone = One(s, 0, 0, 1, 0);
    ParticleType_Destroy(gone);
    One(s, 0, 0, 14, 0);
    One(s, 0, 0, 1, 0);
    ParticleSystem_DrawIt(s, 0xFFFFFF, 1);
    EXPECT_EQ(All(Draws()).size(), 12u);
}

TEST_F(ParticleDraw, AdditiveParticlesBlendOnlyWhereTheFlagIsSet)
{
    const uint32_t before = g_RenderStateManager.GetRenderState(RS_DESTBLEND);
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t glow = One(s, 0, 0, 8, 0xFFFFFF);
    ParticleType_SetBlend(glow, true);
    One(s, 10, 0, 8, 0xFFFFFF);
    One(s, 20, 0, 8, 0xFFFFFF);
    ParticleSystem_DrawIt(s, 0xFFFFFF, 1);
    const std::vector<Draw> draws = Draws();
    ASSERT_EQ(draws.size(), 2u) << "one change of state, so two runs";
    EXPECT_TRUE(draws[0].additive);
    EXPECT_EQ(draws[0].verts.size(), 6u);
    EXPECT_FALSE(draws[1].additive);
    EXPECT_EQ(draws[1].verts.size(), 12u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_DESTBLEND), before) << "the caller's blend state is back";
}

TEST_F(ParticleDraw, TheEffectsTimeScaleFollowsTheMeasuredFrameRate)
{
    struct Case {
        double speed;
        int32_t fps;
        float scale;
    };
    const Case cases[] = {{60, 0, 1}, {30, 30, 1}, {60, 60, 0.5f}, {60, 45, 30.0f / 45}, {60, 55, 0.5f}, {60, 50, 30.0f / 50},
                          {75, 75, 0.4f}, {60, 31, 30.0f / 31}};
    const double savedSpeed = GameSpeed_GetFPS();
    const int32_t savedFps = g_FPS;
    for (const Case& c : cases) {
        GameSpeed_SetFPS(c.speed);
        g_FPS = c.fps;
        EXPECT_FLOAT_EQ(Effect_GetTimeScale(), c.scale) << c.speed << " " << c.fps;
    }
    // At speed 60 met, the small explosion's main particles live 20 to 30 frames with speed 1.
    GameSpeed_SetFPS(60);
    g_FPS = 60;
    CreateLegacyEffect(false, 0, 32, 32, 0, 0x00FF00);
    const CParticleType* main = ParticleType_Get(Effect_Type(0));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->life_min, 20);
    EXPECT_EQ(main->life_max, 30);
    EXPECT_FLOAT_EQ(main->speed_min, 1);
    EXPECT_FLOAT_EQ(main->speed_incr, -0.05f);
    // At 75 a life of 25/s is 62.5, rounded to the even 62.
    GameSpeed_SetFPS(75);
    g_FPS = 75;
    CreateLegacyEffect(false, 6, 32, 32, 1, 0x00FF00);
    EXPECT_EQ(ParticleType_Get(Effect_Type(22))->life_min, 62);
    GameSpeed_SetFPS(savedSpeed);
    g_FPS = savedFps;
}

TEST_F(ParticleDraw, EffectsDrawTheirParticlesInTheirColours)
{
    CreateLegacyEffect(true, 0, 32, 32, 1, 0x00FF00);  // 20 puffs in green and a black centre
    CreateLegacyEffect(false, 3, 32, 32, 0, 0x0000FF);  // 75 red flares
    ParticleSystem_DrawIt(Effect_SystemBelow(), 0xFFFFFF, 1);
    std::vector<Vert> v = All(Draws());
    ASSERT_EQ(v.size(), 21u * 6);
    for (size_t k = 0; k < 120; ++k) ASSERT_EQ(v[k].colour & 0xFFFFFF, 0x00FF00u) << k;
    for (size_t k = 120; k < 126; ++k) EXPECT_EQ(v[k].colour & 0xFFFFFF, 0u);
    EXPECT_EQ(v[0].colour >> 24, 153u) << "alpha 0.6 at birth";
    ParticleSystem_DrawIt(Effect_SystemAbove(), 0xFFFFFF, 1);
    v = All(Draws());
    ASSERT_EQ(v.size(), 75u * 6);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);

    // Destroying an effect system by its index makes the next effect create a new one.
    ParticleSystem_Destroy(Effect_SystemAbove());
    CreateLegacyEffect(false, 7, 32, 32, 1, 0xFFFFFF);
    EXPECT_TRUE(ParticleSystem_Exists(Effect_SystemAbove()));
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_SystemAbove()), 1);
    Effect_Clear();
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_SystemBelow()), 0);
    EXPECT_TRUE(ParticleSystem_Exists(Effect_SystemBelow()));
}

}  // namespace
