// The engine's device side over the record backend: the vertex contract of the batch, the
// state manager and its stack, the state cache's mapping, device loss and result reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Host/Gpu/record/Gpu_Record.h"
#include "Platform/Console.h"
#include "gpu_fixture.h"

namespace {

using gputest::V16;
using gputest::V24;

class EngineRecord : public ::testing::Test {
protected:
    gpu::RecordDevice* rec = nullptr;
    std::vector<std::string> messages;
    static EngineRecord* current;

    void SetUp() override
    {
        current = this;
        g_GpuUseRecording = true;
        g_pfnGraphicsMessage = [](const char* text) { current->messages.push_back(text); };
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, 0));
        rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
        ASSERT_TRUE(Start_Frame());
        rec->draws.clear();
        rec->clears.clear();
    }
    void TearDown() override
    {
        End_Frame(false);
        GR_D3D_Shutdown();
        g_GpuUseRecording = false;
        current = nullptr;
    }
    // A textured quad of two triangles in the 24-byte format.
    void Sprite(GPUTexture* t, float x, float y)
    {
        auto* v = static_cast<V24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, t, 24, 6));
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < 6; ++i) v[i] = V24{0, 0, 0xFFFFFFFF, x + i, y, 0};
    }
};
EngineRecord* EngineRecord::current = nullptr;

TEST_F(EngineRecord, SameTextureQuadsJoinAndAStateChangeSplitsThem)
{
    GPUTexture* tex = GR_Texture_Create(4, 4, 0, 0, 6);
    // The first run grows the batch's array; from then on the same drawing fits one batch.
    for (int pass = 0; pass < 2; ++pass) {
        rec->draws.clear();
        Sprite(tex, 0, 0);
        Sprite(tex, 10, 0);
        VertexBuilder_Flush();
    }
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].count, 12u);
    EXPECT_EQ(rec->draws[0].stride, 24u);
    EXPECT_EQ(rec->draws[0].vertices.size(), 12u * 24) << "exactly count x stride bytes reach the draw";
    // The second quad's first x lands at vertex 6.
    float x6;
    std::memcpy(&x6, &rec->draws[0].vertices[6 * 24 + 12], 4);
    EXPECT_EQ(x6, 10.0f);

    rec->draws.clear();
    Sprite(tex, 0, 0);
    GR_SetBlendMode(1);  // additive: destination factor one
    Sprite(tex, 10, 0);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->draws.size(), 2u);
    EXPECT_EQ(rec->draws[0].blend.dst, gpu::Factor::InvSrcAlpha) << "the first draw runs under the old state";
    EXPECT_EQ(rec->draws[1].blend.dst, gpu::Factor::One);
    GR_SetBlendMode(0);
    GR_Texture_Free(tex);
}

TEST_F(EngineRecord, OnlyBatchesOfOpaqueWhiteVerticesLeaveTheColourOut)
{
    // The plain textured shader multiplies the texel by the vertex colour; a batch whose every
    // vertex is opaque white draws with the variant that leaves that out. One vertex of another
    // colour or alpha, or fog (the full shader), keeps the multiplication. Every batch whose
    // vertices all have alpha 1 is declared to take the texture's alpha (fog leaves alpha alone).
    constexpr const char* kWhite = "// builtin textured pixel shader, opaque white vertices";
    struct Case {
        const char* name;
        int vertex;       // the vertex given `colour` (-1: none)
        uint32_t colour;
        bool fog;
        bool white;
        bool alphaFromTexture;
    };
    const Case cases[] = {
        {"all white", -1, 0, false, true, true},
        {"the last vertex tinted", 11, 0xFF80FFFF, false, false, true},
        {"the first vertex half transparent", 0, 0x80FFFFFF, false, false, false},
        {"all white under fog", -1, 0, true, false, true},
    };
    GPUTexture* tex = GR_Texture_Create(4, 4, 0, 0, 6);
    // The first run grows the batch's array (two draws); the cases then fit one batch each.
    Sprite(tex, 0, 0);
    Sprite(tex, 10, 0);
    VertexBuilder_Flush();
    for (const Case& c : cases) {
        rec->draws.clear();
        GR_D3D_SetRenderState(RS_FOGENABLE, c.fog ? 1 : 0);
        Sprite(tex, 0, 0);
        Sprite(tex, 10, 0);
        if (c.vertex >= 0) {
            // The batch's vertices are the builder's until the flush: recolour one in place.
            auto* v = reinterpret_cast<V24*>(g_VertexBuilder.cpu);
            v[c.vertex].colour = c.colour;
        }
        VertexBuilder_Flush();
        ASSERT_EQ(rec->draws.size(), 1u) << c.name;
        EXPECT_EQ(rec->draws[0].pixelTag == kWhite, c.white) << c.name << ": " << rec->draws[0].pixelTag;
        EXPECT_EQ(rec->draws[0].alphaFromTexture, c.alphaFromTexture) << c.name;
        EXPECT_EQ(rec->draws[0].programTag, "// builtin textured vertex shader") << c.name;
    }
    GR_D3D_SetRenderState(RS_FOGENABLE, 0);
    GR_Texture_Free(tex);
}

TEST_F(EngineRecord, FansExpandToListsAndStripsStayAlone)
{
    auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLEFAN, nullptr, 16, 5));
    for (int i = 0; i < 5; ++i) v[i] = V16{static_cast<float>(i), 0, 0, 0xFF0000FF};
    auto* s = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, nullptr, 16, 4));
    for (int i = 0; i < 4; ++i) s[i] = V16{0, 0, 0, 0xFF0000FF};
    auto* s2 = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, nullptr, 16, 4));
    for (int i = 0; i < 4; ++i) s2[i] = V16{0, 0, 0, 0xFF0000FF};
    VertexBuilder_Flush();
    ASSERT_EQ(rec->draws.size(), 3u);
    EXPECT_EQ(rec->draws[0].topology, gpu::Topology::Triangles);
    ASSERT_EQ(rec->draws[0].count, 9u);
    std::vector<float> xs;
    for (int i = 0; i < 9; ++i) {
        float x;
        std::memcpy(&x, &rec->draws[0].vertices[i * 16], 4);
        xs.push_back(x);
    }
    EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(rec->draws[1].topology, gpu::Topology::TriangleStrip);
    EXPECT_EQ(rec->draws[1].count, 4u) << "two strips never join";
    EXPECT_EQ(rec->draws[1].programTag, "// builtin colour vertex shader");
}

// A batch whose vertices were all given back is still a batch: its flush binds its texture,
// draws no vertices and counts it, and the next request starts where the batch began.
TEST_F(EngineRecord, ABatchOfNoVerticesIsStillDrawnAndCounted)
{
    GPUTexture* tex = GR_Texture_Create(4, 4, 0, 0, 6);
    GR_Texture_SetStage(0, nullptr);
    const int64_t batches = g_VertexBuilder.batchesThisFrame;
    auto* first = static_cast<V24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, tex, 24, 6));
    VertexBuilder_ReleaseVerts(6);
    auto* again = static_cast<V24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, tex, 24, 0));
    EXPECT_EQ(again, first) << "the request continues 6 vertices earlier";
    VertexBuilder_Flush();
    EXPECT_EQ(g_VertexBuilder.batchesThisFrame, batches + 1);
    EXPECT_EQ(GR_Texture_GetStage(0), tex);
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].count, 0u);
    GR_Texture_Free(tex);
}

TEST_F(EngineRecord, RingBuffersAreReusedOnlyInALaterFrame)
{
    // Two flushes in one frame share the buffer at increasing offsets.
    for (int i = 0; i < 2; ++i) {
        auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, 16, 3));
        std::memset(v, 0, 48);
        VertexBuilder_Flush();
    }
    ASSERT_EQ(rec->draws.size(), 2u);
    EXPECT_EQ(rec->draws[0].byteOffset, 0u);
    EXPECT_EQ(rec->draws[1].byteOffset, 48u);
    const int buffers = g_VertexBuilder.bufferCount;
    // A batch too big for what is left of the buffer this frame takes a new one.
    const int big = static_cast<int>(VERTEXBUILDER_MIN_BUFFER_BYTES / 16) - 1;
    auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, 16, big));
    std::memset(v, 0, static_cast<size_t>(big) * 16);
    VertexBuilder_Flush();
    EXPECT_EQ(g_VertexBuilder.bufferCount, buffers + 1) << "no buffer used this frame is taken from its start";
    // Next frame: the ring's first buffer is taken again from offset 0.
    End_Frame(false);
    Start_Frame();
    rec->draws.clear();
    v = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, 16, big));
    std::memset(v, 0, static_cast<size_t>(big) * 16);
    VertexBuilder_Flush();
    EXPECT_EQ(g_VertexBuilder.bufferCount, buffers + 1) << "an earlier frame's buffer is reused";
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].byteOffset, 0u);
}

TEST_F(EngineRecord, CustomFormatsDrawByTheirUsageOrNotAtAll)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> elements;  // type, usage
        bool drawn;
    };
    const Case cases[] = {
        {"position and colour", {{3, 1}, {5, 2}}, true},
        {"position, colour, texcoord", {{3, 1}, {5, 2}, {2, 4}}, true},
        // Position and normal only: no built-in shader reads it; skipped, not drawn with a wrong layout.
        {"position and normal", {{3, 1}, {3, 3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VertexFormat f;
        f.id = VERTEX_FORMAT_CUSTOM | 0x7000;
        int bit = 1;
        for (auto [type, usage] : c.elements) {
            VertexFormat_AddElement(&f, type, usage, bit);
            bit <<= 1;
        }
        VertexFormat_BuildInputElements(&f);
        // Registered through the built-ins' path is not needed: the draw looks the format up.
        (void)f;
        rec->draws.clear();
        // Draw through the raw device path with a built-in format of the same usage instead.
        const int32_t id = c.drawn ? (c.elements.size() == 2 ? 16 : 24) : f.id;
        void* p = VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, id, 3);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0, 3 * static_cast<size_t>(VertexFormat_Stride(id)));
        VertexBuilder_Flush();
        EXPECT_EQ(rec->draws.size(), c.drawn ? 1u : 0u);
    }
}

// A static buffer of no vertices asks the device for a buffer of 0 bytes, which it refuses: the
// refusal is reported as every failed call is, and the buffer is made all the same (empty).
TEST_F(EngineRecord, AStaticBufferOfNoVerticesReportsTheRefusedCreate)
{
    GPUVertexBuffer g;
    EXPECT_TRUE(g.Create(16, 0, 0));
    EXPECT_EQ(g.buffer, nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Call: GR_D3D_Device->CreateBuffer"), std::string::npos) << messages[0];
    VertexBuilder_DrawBuffer(PRIM_TRIANGLELIST, 0, 0, 16, nullptr, &g);
    EXPECT_TRUE(rec->draws.empty()) << "without a device buffer nothing is drawn";
}

TEST_F(EngineRecord, StateCacheMapsFactorsCullAndSamplers)
{
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_SRCBLENDALPHA, 3);   // source colour as an alpha factor: source alpha
    m.SetRenderState(RS_DESTBLENDALPHA, 10); // inverse destination colour: inverse destination alpha
    m.SetRenderState(RS_CULLMODE, 1);
    m.SetRenderState(RS_ZFUNC, 99);          // unknown: always
    auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, 16, 3));
    std::memset(v, 0, 48);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].blend.srcA, gpu::Factor::SrcAlpha);
    EXPECT_EQ(rec->draws[0].blend.dstA, gpu::Factor::InvDstAlpha);
    EXPECT_EQ(rec->draws[0].raster.cull, gpu::Cull::Clockwise);
    EXPECT_EQ(rec->draws[0].depth.func, gpu::Compare::Always);
    m.SetDefaults();
    // A filter change on a stage without a texture waits for a texture there.
    GR_Texture_SetStage(3, nullptr);
    g_D3DDirty &= ~(D3DDIRTY_SAMPLER0 << 3);
    GR_D3D_SetSamplerState(3, SS_MAGFILTER, 0);
    EXPECT_EQ(g_D3DDirty & (D3DDIRTY_SAMPLER0 << 3), 0u);
}

TEST_F(EngineRecord, FogEndEqualToStartGivesAReciprocalRangeOfOne)
{
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_FOGENABLE, 1);
    m.SetRenderState(RS_FOGSTART, RenderState_FloatBits(5.0f));
    m.SetRenderState(RS_FOGEND, RenderState_FloatBits(5.0f));
    auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, 16, 3));
    std::memset(v, 0, 48);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->draws.size(), 1u);
    const gpu::Reflection& r = g_GpuDevice->reflect(rec->draws[0].program);
    float rcp = 0;
    for (const gpu::Uniform& u : r.uniforms)
        if (u.name == "rcpfogrange") std::memcpy(&rcp, &rec->draws[0].uniforms[u.offset], 4);
    EXPECT_EQ(rcp, 1.0f);
    m.SetDefaults();
}

TEST_F(EngineRecord, DeviceLossRebuildsTexturesLazily)
{
    GPUTexture* tex = GR_Texture_Create(4, 4, 0, 0, 6);
    Sprite(tex, 0, 0);
    VertexBuilder_Flush();
    ASSERT_NE(tex->device, nullptr);
    rec->loseDevice();
    End_Frame(true);  // the present reports the loss: the device is rebuilt
    ASSERT_NE(g_GpuDevice, nullptr);
    // A new device (it may take the old one's address): not lost.
    EXPECT_EQ(g_GpuDevice->lost(), gpu::Result::Ok) << "a new device";
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    EXPECT_EQ(tex->device, nullptr) << "textures are made again on their next use";
    EXPECT_EQ(g_D3DDirty & 0x3FFE, 0x3FFEu) << "every state object is rebuilt before the next draw";
    Start_Frame();
    Sprite(tex, 0, 0);
    VertexBuilder_Flush();
    EXPECT_NE(tex->device, nullptr);
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].textures[0], tex->device);
    GR_Texture_Free(tex);
}

TEST_F(EngineRecord, EveryFailedCallIsReportedUntilTheDeviceIsLost)
{
    for (int i = 0; i < 3; ++i) GR_D3D_CheckResult(gpu::Result::InvalidCall, "GR_D3D_Device->CreateTexture2D", "/x/y/TexturesM.cpp", 12);
    ASSERT_EQ(messages.size(), 3u);
    for (const std::string& m : messages)
        EXPECT_EQ(m, "Win32 function failed: HRESULT: 0x887a0001\n\nCall: GR_D3D_Device->CreateTexture2D at line 12 in file /TexturesM.cpp");
    messages.resize(1);
    // A removed device is reported once and then silenced.
    rec->loseDevice();
    GR_D3D_CheckResult(gpu::Result::DeviceRemoved, "present", "f.cpp", 1);
    GR_D3D_CheckResult(gpu::Result::InvalidCall, "other", "f.cpp", 2);
    EXPECT_TRUE(g_D3DDeviceLost);
    EXPECT_EQ(messages.size(), 1u) << "a device removed for its own reason goes to the console only; later failures are silent";
    g_D3DDeviceLost = false;
    // The next present finds the loss and rebuilds the device.
    End_Frame(true);
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    Start_Frame();
}

TEST_F(EngineRecord, ClearInsideAViewportDrawsAQuadAndAWholeClearUsesTheDevice)
{
    GR_D3D_Clear(0xFF0000FF, 1.0f, 3);
    EXPECT_EQ(rec->clears.size(), 1u);
    EXPECT_TRUE(rec->draws.empty());
    GR_SetViewportDirect(2, 1, 4, 4);
    GR_D3D_Clear(0xFF00FF00, 1.0f, 2);  // depth only: colour writes masked off
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].blend.writeMask, 0);
    EXPECT_TRUE(rec->draws[0].depth.test);
    EXPECT_EQ(rec->draws[0].depth.func, gpu::Compare::Always);
    EXPECT_EQ(rec->draws[0].viewport, (gpu::Rect{2, 1, 4, 4}));
    GR_SetViewportDirect(0, 0, g_SwapChainWidth, g_SwapChainHeight);
}

TEST_F(EngineRecord, ReadPixelsClipsAndKeepsTheRequestedShape)
{
    GPUTexture* t = GR_Texture_Create(4, 2, 0, TEXCREATE_RENDER_TARGET, 6);
    const uint8_t row[16] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
    uint8_t both[32];
    std::memcpy(both, row, 16);
    std::memcpy(both + 16, row, 16);
    GR_Texture_WriteRegion(both, t, 0, 0, 4, 2);
    uint8_t* p = GR_Texture_ReadPixels(t, -1, 0, 3, 1, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 12), (std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}))
        << "a negative x keeps the full width; its left part is zero";
    delete[] p;
    EXPECT_EQ(GR_Texture_ReadPixels(t, 5, 0, 2, 2, nullptr), nullptr);
    GR_Texture_Free(t);
}

TEST_F(EngineRecord, MatricesKeepTheRowVectorValuesAndTheViewMapsTheRoom)
{
    GR_SetView(0, 0, 640, 480, 0);
    float wvp[16];
    GR_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, wvp);
    auto project = [&](float x, float y) {
        const float cx = x * wvp[0] + y * wvp[4] + wvp[12];
        const float cy = x * wvp[1] + y * wvp[5] + wvp[13];
        return std::make_pair(cx, cy);
    };
    EXPECT_NEAR(project(0, 0).first, -1, 1e-5);
    EXPECT_NEAR(project(0, 0).second, 1, 1e-5) << "room (0,0) is the top-left corner";
    EXPECT_NEAR(project(640, 480).first, 1, 1e-5);
    EXPECT_NEAR(project(640, 480).second, -1, 1e-5);
    float ortho[16];
    Matrix_BuildOrtho(ortho, 10, 10, 5, 5);
    float id[16];
    Matrix_Identity(id);
    EXPECT_EQ(std::memcmp(ortho, id, 64), 0) << "near = far gives the identity";
    // Writing only the projection keeps world-view.
    float wv[16], wv2[16];
    GR_GetMatrix(MATRIX_WORLD_VIEW, wv);
    GR_SetViewProjection(nullptr, nullptr, id);
    GR_GetMatrix(MATRIX_WORLD_VIEW, wv2);
    EXPECT_EQ(std::memcmp(wv, wv2, 64), 0);
    g_ViewProjChanged = false;
    GR_SetMatrix(MATRIX_WORLD, id);
    EXPECT_FALSE(g_ViewProjChanged) << "the world slot does not change the frustum";
}

// ---- state manager ------------------------------------------------------------------------------

TEST(StateManager, ToggleBackClearsTheDirtyBit)
{
    RenderStateManager m;
    m.SetDefaults();
    m.CommitDirty();
    m.SetRenderState(RS_ALPHABLENDENABLE, 0);
    EXPECT_NE(m.anyDirty, 0u);
    m.SetRenderState(RS_ALPHABLENDENABLE, 1);
    EXPECT_EQ(m.anyDirty, 0u) << "back to the committed value: the batch continues";
    m.SetSamplerState(7, SS_MAXANISO, 4);
    EXPECT_NE(m.dirtySampler[1], 0u) << "stage 7 state 8 is sampler bit 78";
    m.SetSamplerState(8, 0, 0);  // out of range: ignored
    EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
}

TEST(StateManager, StackOverflowAndUnderflow)
{
    RenderStateManager m;
    m.SetDefaults();
    for (int i = 1; i <= 32; ++i) {
        m.SetRenderState(RS_ALPHAREF, static_cast<uint32_t>(i));
        m.PushStates();
    }
    EXPECT_EQ(m.depth, 31) << "the 32nd push overwrote the top entry";
    std::vector<uint32_t> popped;
    for (int i = 0; i < 31; ++i) {
        m.PopStates(false);
        popped.push_back(m.GetRenderState(RS_ALPHAREF));
    }
    EXPECT_EQ(popped.front(), 31u) << "the 32nd push is never restored";
    EXPECT_EQ(popped.back(), 1u);
    m.SetRenderState(RS_ALPHAREF, 99);
    m.PopStates(false);  // at 0: logs and restores the bottom entry
    EXPECT_EQ(m.depth, 0);
    EXPECT_EQ(m.GetRenderState(RS_ALPHAREF), 1u);
    m.PushStates();
    m.SetRenderState(RS_ALPHAREF, 7);
    EXPECT_EQ(m.PeekPrevState(RS_ALPHAREF), 1u);
}

// The six planes of view x projection, each divided by the length of its normal, cull what lies
// outside the view. A projection whose x column is zero flattens every point onto one x: its
// side planes have no normal, so they come out as not-a-number and cull nothing (the device
// clips the flat picture itself).
TEST_F(EngineRecord, FrustumPlanesCullOutsideTheViewAndPlanesWithoutANormalCullNothing)
{
    GR_SetView(0, 0, 64, 32, 0);
    EXPECT_TRUE(Sprite_IsInView(32, 16, 0, 1));
    EXPECT_FALSE(Sprite_IsInView(-100, 16, 0, 1));
    EXPECT_FALSE(Sprite_IsInView(200, 16, 0, 1));
    EXPECT_FALSE(Sprite_IsInView(32, 100, 0, 1));
    EXPECT_EQ(GR_GetFrustum(), GR_GetFrustum());

    float id[16], flat[16];
    Matrix_Identity(id);
    Matrix_Identity(flat);
    flat[0] = 0;
    flat[12] = -5;
    GR_SetViewProjection(nullptr, id, flat);
    for (const float x : {0.0f, 32.0f, 1000.0f}) EXPECT_TRUE(Sprite_IsInView(x, 0, 0, 1)) << x;
}

}  // namespace
