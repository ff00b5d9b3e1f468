// Skeleton drawing on the recording device: the triangles a posed skeleton puts into the vertex
// batch, with the clipping slot cutting the body region in half, the instance angle turning the
// vertices, and the blend states of additive slots restored after the draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Host/Gpu/record/Gpu_Record.h"
#include "skeleton_fixture.h"

namespace {

// Matches the 24-byte textured vertex byte for byte (8 for u and v, 4 for the colour, 12 for the
// position), because vertices are copied into it raw. A change of member order or size here would
// misread every one of them.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class SkeletonRecord : public ::testing::Test {
protected:
    // The recording flag has to be set before GR_D3D_Init, since the cast of g_GpuDevice to
    // RecordDevice is unchecked and relies on the device created there being the recording one.
    void SetUp() override
    {
        GameSpeed_SetFPS(30);
        g_GpuUseRecording = true;
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
        rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
        ASSERT_TRUE(Start_Frame());
        GR_SetView(0, 0, 64, 64, 0);
        // Drops whatever was recorded up to here, so a test finds only its own draws.
        rec->draws.clear();
        const std::vector<uint8_t> pixels = skeltest::PagePixels();
        texture = Texture_CreateFromPixels(16, 8, pixels.data(), pixels.size(), 6);
        ASSERT_GE(texture, 0);
        // One entry covers the whole 16 x 8 page. The skeleton is handed its address, so it is a
        // member of the fixture and lives as long as the sprite.
        entry = TPE{0, 0, 16, 8, 0, 0, 16, 8, 16, 8, static_cast<int16_t>(texture)};
        sprite.kind = SPRITE_KIND_SKELETON;
        sprite.playbackSpeed = 30;
        sprite.skeleton = new CSkeletonSprite();
        ASSERT_TRUE(sprite.skeleton->LoadFromText(skeltest::kJson, std::strlen(skeltest::kJson), skeltest::kAtlas, std::strlen(skeltest::kAtlas), "",
                                                  {&entry}, {{16, 8}}))
            << sprite.skeleton->error;
    }
    // The sprite and the textures go first, while the device still exists. The flag and the game
    // speed are globals, so they are put back for the tests that run afterwards.
    void TearDown() override
    {
        End_Frame(false);
        sprite.Clear();
        Texture_FreeAll();
        GR_D3D_Shutdown();
        g_GpuUseRecording = false;
        GameSpeed_Reset();
    }

    // Flushes first, because vertices wait in the batch until then, and empties the record at the
    // end, so each call returns only what was drawn since the previous one.
    std::vector<V24> Drawn()
    {
        VertexBuilder_Flush();
        std::vector<V24> out;
        for (const gpu::RecordedDraw& d : rec->draws) {
            if (d.stride != 24) continue;
            for (size_t i = 0; i < d.vertices.size() / 24; ++i) {
                V24 v;
                std::memcpy(&v, d.vertices.data() + 24 * i, 24);
                out.push_back(v);
            }
        }
        rec->draws.clear();
        return out;
    }

    gpu::RecordDevice* rec = nullptr;
    int32_t texture = -1;
    TPE entry{};
    CSprite sprite;
};

// Sums the areas of the triangles whose centroid lies between minX and maxX. Half the absolute
// cross product makes the winding irrelevant: an 8 x 8 quad gives 32 + 32 = 64.
double Area(const std::vector<V24>& v, float minX, float maxX)
{
    double area = 0;
    for (size_t t = 0; t + 2 < v.size(); t += 3) {
        const V24 &a = v[t], &b = v[t + 1], &c = v[t + 2];
        const float cx = (a.x + b.x + c.x) / 3;
        if (cx < minX || cx > maxX) continue;
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
    }
    return area;
}

// The body is centred on x = 32 and the arm on x = 48, so the windows 20 to 40 and 40 to 60
// separate them by centroid.
TEST_F(SkeletonRecord, ClippingHalvesTheBodyAndLeavesTheArm)
{
    CSkeletonInstance si(&sprite);
    si.SetPose(0, 32, 32, 1, 1, 0, nullptr, &sprite);
    SkeletonSprite_DrawSkeleton(sprite.skeleton, *si.skeleton, 0xFFFFFF, 1, 0, 32, 32);
    std::vector<V24> whole = Drawn();
    ASSERT_EQ(whole.size(), 12u) << "two quads of two triangles";
    EXPECT_NEAR(Area(whole, 20, 40), 64, 1e-3);

    // The pose is not computed again: the clip is picked up by the next draw of the same skeleton.
    si.SetAttachment("clip", "cut", false);
    SkeletonSprite_DrawSkeleton(sprite.skeleton, *si.skeleton, 0xFFFFFF, 1, 0, 32, 32);
    std::vector<V24> clipped = Drawn();
    EXPECT_NEAR(Area(clipped, 20, 40), 32, 1e-3) << "the left half of the body";
    EXPECT_NEAR(Area(clipped, 40, 60), 64, 1e-3) << "the arm lies after the clip's end slot";
    for (const V24& v : clipped)
        if (v.x < 40) {
            // The red region takes 8 of the page's 16 pixels, u from 0 to 0.5, so a cut through
            // its middle ends at 0.25.
            EXPECT_LE(v.x, 32 + 1e-4f);
            EXPECT_LE(v.u, 0.25f + 1e-5f) << "uvs follow the cut (left half of the red region)";
            EXPECT_EQ(v.colour, 0xFFFFFFFFu);
        }
}

TEST_F(SkeletonRecord, TheAngleTurnsVerticesAndTintsMultiply)
{
    CSkeletonInstance si(&sprite);
    si.SetPose(0, 32, 32, 1, 1, 90, nullptr, &sprite);
    SkeletonSprite_DrawSkeleton(sprite.skeleton, *si.skeleton, 0x0000FF, 0.5f, 90, 32, 32);
    std::vector<V24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    // The arm (16 to the right) is 16 above the position on the screen.
    float cx = 0, cy = 0;
    // The body's quad fills vertices 0 to 5 and the arm's 6 to 11. The two corners on the shared
    // diagonal count twice, but they lie opposite each other, so the mean is still the centre.
    for (size_t i = 6; i < 12; ++i) cx += v[i].x / 6, cy += v[i].y / 6;
    EXPECT_NEAR(cx, 32, 1e-3);
    EXPECT_NEAR(cy, 16, 1e-3);
    // Half of 255 is 127.5, cut to 0x7F in the top byte; red sits in the lowest byte.
    EXPECT_EQ(v[0].colour, 0x7F0000FFu) << "red tint, half alpha";
    // Bounds follow the angle too.
    EXPECT_NEAR(si.bounds.minY, 28, 1e-3);
}

TEST_F(SkeletonRecord, SlotBlendModesApplyOnlyWhenEnabledAndAreRestored)
{
    const std::string additive = [] {
        std::string j = skeltest::kJson;
        const std::string from = R"({"name": "arm", "bone": "arm", "attachment": "green"})";
        // If the arm's slot text is not in the fixture, find returns npos and replace throws, so a
        // changed fixture cannot pass unnoticed.
        j.replace(j.find(from), from.size(), R"({"name": "arm", "bone": "arm", "attachment": "green", "blend": "additive"})");
        return j;
    }();
    ASSERT_TRUE(sprite.skeleton->LoadFromText(additive.data(), additive.size(), skeltest::kAtlas, std::strlen(skeltest::kAtlas), "", {&entry},
                                              {{16, 8}}));
    // Made after the reload, so that it is built from the additive version of the skeleton.
    CSkeletonInstance si(&sprite);
    si.SetPose(0, 32, 32, 1, 1, 0, nullptr, &sprite);
    RenderStateManager& rs = g_RenderStateManager;
    const uint32_t src = rs.GetRenderState(6), dst = rs.GetRenderState(7);
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        g_DrawState.skeletonBlendModes = enabled;
        SkeletonSprite_DrawSkeleton(sprite.skeleton, *si.skeleton, 0xFFFFFF, 1, 0, 32, 32);
        // The flush must come before the check, as the blend state is read from the recorded
        // draws.
        VertexBuilder_Flush();
        bool sawAdditive = false;
        for (const gpu::RecordedDraw& d : rec->draws)
            if (d.blend.enable && d.blend.dst == gpu::Factor::One) sawAdditive = true;
        rec->draws.clear();
        EXPECT_EQ(sawAdditive, enabled);
        EXPECT_EQ(rs.GetRenderState(6), src);
        EXPECT_EQ(rs.GetRenderState(7), dst);
    }
    // TearDown does not reset this global, so the test does it.
    g_DrawState.skeletonBlendModes = false;
}

// Draws the same bounds without and with a current shader and compares vertex size, vertex count
// and, for the textured format, the contents.
TEST_F(SkeletonRecord, BoundsLinesTakeTheTexturedFormatUnderAGameShader)
{
    CSkeletonInstance si(&sprite);
    si.SetPose(0, 32, 32, 1, 1, 0, nullptr, &sprite);
    ASSERT_EQ(si.bounds.polygons.size(), 1u);
    const uint32_t colour = g_DrawState.colour;
    CShader shader;
    struct Case {
        const char* what;
        CShader* current;
        uint32_t stride;
    };
    for (const Case& c : {Case{"no shader: the plain line primitive", nullptr, 16u}, Case{"a game shader: textured lines", &shader, 24u}}) {
        SCOPED_TRACE(c.what);
        Shader_Current = c.current;
        SkeletonSprite_DrawBounds(si.bounds);
        VertexBuilder_Flush();
        // The shader is a local object, so the global pointer is cleared as soon as the batch is
        // flushed.
        Shader_Current = nullptr;
        uint32_t vertices = 0;
        for (const gpu::RecordedDraw& d : rec->draws) {
            EXPECT_EQ(d.topology, gpu::Topology::Lines);
            EXPECT_EQ(d.stride, c.stride);
            vertices += d.count;
            if (d.stride != 24) continue;
            for (uint32_t i = 0; i < d.count; ++i) {
                V24 v;
                std::memcpy(&v, d.vertices.data() + 24 * i, 24);
                EXPECT_EQ(v.u, 0.0f);
                EXPECT_EQ(v.v, 0.0f);
                EXPECT_EQ(v.colour, colour);
            }
        }
        rec->draws.clear();
        // Eight lines with two vertices each make 16.
        EXPECT_EQ(vertices, 2u * (4 + 4)) << "the box and the four edges of the polygon";
    }
    // The first line of the box runs down its left side, exactly at the bounds.
    Shader_Current = &shader;
    SkeletonSprite_DrawBounds(si.bounds);
    VertexBuilder_Flush();
    Shader_Current = nullptr;
    ASSERT_FALSE(rec->draws.empty());
    // Two whole vertices, 48 bytes, are read from the first draw; the shader set above guarantees
    // the textured layout that V24 describes.
    V24 first[2];
    std::memcpy(first, rec->draws[0].vertices.data(), sizeof first);
    EXPECT_FLOAT_EQ(first[0].x, si.bounds.minX);
    EXPECT_FLOAT_EQ(first[0].y, si.bounds.minY);
    EXPECT_FLOAT_EQ(first[1].x, si.bounds.minX);
    EXPECT_FLOAT_EQ(first[1].y, si.bounds.maxY);
    rec->draws.clear();
}

}  // namespace
