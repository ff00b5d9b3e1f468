// Pixel tables of the gl backend under a software rasterizer: orientation and rectangles on
// texture targets and on the back buffer, clears, blend factors, culling, depth, formats,
// sampling, uploads and read-back, and the GL traps the layer hides.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "Host/Gpu/Gpu.h"
#include "gpu_fixture.h"

namespace {

using namespace gputest;
using gpu::Rect;
using Pixel = std::array<int, 4>;

constexpr Pixel kRed{255, 0, 0, 255}, kClear{0, 0, 0, 0}, kBlack{0, 0, 0, 255};

class GlLayer : public GlDeviceTest {
protected:
    // One quad on a w x h target, drawn under the depth-stencil state d, which is then reset.
    void DrawWithDepth(const gpu::DepthDesc& d, int w, int h, float x0, float y0, float x1, float y1, uint32_t c, float z)
    {
        std::vector<V16> v;
        Quad(v, w, h, x0, y0, x1, y1, c, z);
        dev->setDepth(d);
        Draw16(v);
        dev->setDepth(gpu::DepthDesc{});
    }
};

TEST_F(GlLayer, QuadLandsOnTheSameRowsOfATextureTargetAndOfTheBackBuffer)
{
    // A quad over pixels (1,0)-(3,2) covers rows 0-1 and columns 1-2 when read back, whatever
    // the target kind: texture targets are drawn flipped, the back buffer is converted on read.
    struct Case {
        const char* name;
        bool backBuffer;
    };
    for (const Case c : {Case{"texture target", false}, Case{"back buffer", true}}) {
        SCOPED_TRACE(c.name);
        int w = 4, h = 4;
        gpu::Texture* t = nullptr;
        if (c.backBuffer) {
            BindBackBuffer();
            dev->backBufferSize(&w, &h);
        } else {
            t = Target(4, 4);
            Bind(t);
        }
        const float black[4] = {0, 0, 0, 0};
        dev->clear(black, false, 1, 0);
        std::vector<V16> v;
        Quad(v, w, h, 1, 0, 3, 2, Rgba(255, 0, 0));
        Draw16(v);
        const std::vector<uint8_t> px = Read(t, Rect{0, 0, 4, 4});
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool inside = x >= 1 && x <= 2 && y <= 1;
                Pixel want = inside ? kRed : kClear;
                if (c.backBuffer && !inside) want = Pixel{0, 0, 0, 0};
                EXPECT_EQ(Px(px, 4, x, y), want) << "pixel " << x << "," << y;
            }
    }
}

TEST_F(GlLayer, ViewportAndScissorAreTopLeftRectanglesOnBothTargetKinds)
{
    for (bool backBuffer : {false, true}) {
        SCOPED_TRACE(backBuffer ? "back buffer" : "texture target");
        gpu::Texture* t = nullptr;
        if (backBuffer) {
            BindBackBuffer();
        } else {
            t = Target(8, 8);
            Bind(t);
        }
        const float black[4] = {0, 0, 0, 1};
        dev->clear(black, false, 1, 0);
        // A full clip-space quad through viewport (2,1,4,4), scissored to (2,1,4,2).
        dev->setViewport(Rect{2, 1, 4, 4});
        dev->setScissor(Rect{2, 1, 4, 2});
        std::vector<V16> v;
        Quad(v, 1, 1, 0, 0, 1, 1, Rgba(255, 0, 0));
        Draw16(v);
        const std::vector<uint8_t> px = Read(t, Rect{0, 0, 8, 8});
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= 2 && x < 6 && y >= 1 && y < 3;
                EXPECT_EQ(Px(px, 8, x, y), inside ? kRed : kBlack) << x << "," << y;
            }
    }
}

TEST_F(GlLayer, ClearTakesTheWholeTargetWhateverScissorAndWriteMask)
{
    gpu::Texture* t = Target(4, 4, gpu::Format::RGBA8, true);
    Bind(t, true);
    dev->setScissor(Rect{0, 0, 1, 1});
    gpu::BlendDesc b;
    b.writeMask = 0;
    dev->setBlend(b);
    gpu::DepthDesc d;
    d.write = false;
    dev->setDepth(d);
    const float green[4] = {0, 1, 0, 1};
    dev->clear(green, true, 1, 0);
    const std::vector<uint8_t> px = Read(t, Rect{0, 0, 4, 4});
    EXPECT_EQ(Px(px, 4, 3, 3), (Pixel{0, 255, 0, 255})) << "glClear obeys the scissor and masks; the device clear must not";
    // The masks still hold for draws afterwards.
    dev->setScissor(Rect{0, 0, 4, 4});
    std::vector<V16> v;
    Quad(v, 4, 4, 0, 0, 4, 4, Rgba(255, 0, 0));
    Draw16(v);
    EXPECT_EQ(Px(Read(t, Rect{0, 0, 4, 4}), 4, 1, 1), (Pixel{0, 255, 0, 255})) << "write mask 0 draws nothing";
}

// Blend: destination cleared to (0.2, 0.4, 0.6, 0.8), source (0.6, 0.2, 1.0, 0.5).
TEST_F(GlLayer, BlendFactorsGiveTheirProducts)
{
    const float d[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const float s[4] = {0.6f, 0.2f, 1.0f, 0.5f};
    auto factor = [&](gpu::Factor f, int c) -> float {
        switch (f) {
        case gpu::Factor::Zero: return 0;
        case gpu::Factor::One: return 1;
        case gpu::Factor::SrcColour: return s[c];
        case gpu::Factor::InvSrcColour: return 1 - s[c];
        case gpu::Factor::SrcAlpha: return s[3];
        case gpu::Factor::InvSrcAlpha: return 1 - s[3];
        case gpu::Factor::DstAlpha: return d[3];
        case gpu::Factor::InvDstAlpha: return 1 - d[3];
        case gpu::Factor::DstColour: return d[c];
        case gpu::Factor::InvDstColour: return 1 - d[c];
        case gpu::Factor::SrcAlphaSat: return c == 3 ? 1 : std::min(s[3], 1 - d[3]);
        case gpu::Factor::Constant: return 0;      // the blend factor is (0, 0, 0, 0)
        case gpu::Factor::InvConstant: return 1;
        }
        return 0;
    };
    const gpu::Factor all[] = {gpu::Factor::Zero, gpu::Factor::One, gpu::Factor::SrcColour, gpu::Factor::InvSrcColour,
                               gpu::Factor::SrcAlpha, gpu::Factor::InvSrcAlpha, gpu::Factor::DstAlpha, gpu::Factor::InvDstAlpha,
                               gpu::Factor::DstColour, gpu::Factor::InvDstColour, gpu::Factor::SrcAlphaSat, gpu::Factor::Constant,
                               gpu::Factor::InvConstant};
    gpu::Texture* t = Target(2, 2);
    Bind(t);
    auto q = [](float v) { return static_cast<uint8_t>(std::lround(v * 255)); };
    for (gpu::Factor src : all) {
        // Destination factor One keeps the sum short of saturation for most rows.
        for (gpu::Factor dst : {gpu::Factor::Zero, src}) {
            SCOPED_TRACE(testing::Message() << "src " << static_cast<int>(src) << " dst " << static_cast<int>(dst));
            dev->setBlend(gpu::BlendDesc{});
            dev->clear(d, false, 1, 0);
            gpu::BlendDesc b;
            b.enable = true;
            b.src = b.srcA = src;
            b.dst = b.dstA = dst;
            dev->setBlend(b);
            std::vector<V16> v;
            Quad(v, 2, 2, 0, 0, 2, 2, Rgba(q(s[0]), q(s[1]), q(s[2]), q(s[3])));
            Draw16(v);
            const Pixel got = Px(Read(t, Rect{0, 0, 2, 2}), 2, 0, 0);
            for (int c = 0; c < 4; ++c) {
                const float sc = q(s[c]) / 255.0f, dc = q(d[c]) / 255.0f;
                (void)sc;
                const float want = std::min(1.0f, s[c] * factor(src, c) + dc * factor(dst, c));
                EXPECT_NEAR(got[c], want * 255, 1.6) << "channel " << c;
            }
        }
    }
}

TEST_F(GlLayer, WriteMaskKeepsMaskedChannels)
{
    gpu::Texture* t = Target(2, 2);
    Bind(t);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    for (uint8_t mask : {uint8_t{1}, uint8_t{2}, uint8_t{4}, uint8_t{8}, uint8_t{5}}) {
        dev->setBlend(gpu::BlendDesc{});
        dev->clear(grey, false, 1, 0);
        gpu::BlendDesc b;
        b.writeMask = mask;
        dev->setBlend(b);
        std::vector<V16> v;
        Quad(v, 2, 2, 0, 0, 2, 2, Rgba(255, 255, 255, 255));
        Draw16(v);
        const Pixel got = Px(Read(t, Rect{0, 0, 2, 2}), 2, 1, 1);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(got[c], (mask >> c & 1) ? 255 : 128) << "mask " << int(mask) << " channel " << c;
    }
}

TEST_F(GlLayer, CullingRemovesClockwiseOnScreenTrianglesOnBothTargetKinds)
{
    // A triangle that is clockwise as seen on the target (y down): top-left, top-right, bottom-left.
    struct Case {
        gpu::Cull cull;
        bool drawn;
    };
    const Case cases[] = {{gpu::Cull::None, true}, {gpu::Cull::Clockwise, false}, {gpu::Cull::CounterClockwise, true}};
    for (bool backBuffer : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (backBuffer ? "back buffer" : "texture") << " cull " << static_cast<int>(c.cull));
            gpu::Texture* t = nullptr;
            if (backBuffer) {
                BindBackBuffer();
            } else {
                t = Target(4, 4);
                Bind(t);
            }
            const float black[4] = {0, 0, 0, 1};
            dev->clear(black, false, 1, 0);
            dev->setRaster(gpu::RasterDesc{false, c.cull});
            const uint32_t red = Rgba(255, 0, 0);
            Draw16({{-1, 1, 0.5f, red}, {1, 1, 0.5f, red}, {-1, -1, 0.5f, red}});
            dev->setRaster(gpu::RasterDesc{});
            EXPECT_EQ(Px(Read(t, Rect{0, 0, 4, 4}), 4, 0, 0), c.drawn ? kRed : kBlack);
        }
    }
}

TEST_F(GlLayer, DepthRangeIsZeroToOneAndTheTestCompares)
{
    struct Case {
        const char* name;
        float z;
        gpu::Compare func;
        bool drawn;
    };
    const Case cases[] = {
        {"z 0.5 less than the cleared 1.0", 0.5f, gpu::Compare::Less, true},
        {"z 0 is inside the volume", 0.0f, gpu::Compare::Less, true},
        {"z below 0 is clipped", -0.25f, gpu::Compare::Always, false},
        {"z beyond w is clipped", 1.25f, gpu::Compare::Always, false},
        {"greater fails against 1.0", 0.5f, gpu::Compare::Greater, false},
    };
    gpu::Texture* t = Target(4, 4, gpu::Format::RGBA8, true);
    Bind(t, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float black[4] = {0, 0, 0, 1};
        dev->setDepth(gpu::DepthDesc{});
        dev->clear(black, true, 1.0f, 0);
        gpu::DepthDesc d;
        d.test = true;
        d.write = true;
        d.func = c.func;
        dev->setDepth(d);
        std::vector<V16> v;
        Quad(v, 4, 4, 0, 0, 4, 4, Rgba(255, 0, 0), c.z);
        Draw16(v);
        EXPECT_EQ(Px(Read(t, Rect{0, 0, 4, 4}), 4, 2, 2), c.drawn ? kRed : kBlack);
    }
    // Stored depth equals the drawn z: a second draw at the same z with Equal passes.
    dev->setDepth(gpu::DepthDesc{});
    const float black[4] = {0, 0, 0, 1};
    dev->clear(black, true, 1.0f, 0);
    gpu::DepthDesc d;
    d.test = d.write = true;
    d.func = gpu::Compare::Always;
    dev->setDepth(d);
    std::vector<V16> v;
    Quad(v, 4, 4, 0, 0, 4, 4, Rgba(0, 0, 255), 0.25f);
    Draw16(v);
    d.func = gpu::Compare::Equal;
    d.write = false;
    dev->setDepth(d);
    v.clear();
    Quad(v, 4, 4, 0, 0, 4, 4, Rgba(255, 0, 0), 0.25f);
    Draw16(v);
    EXPECT_EQ(Px(Read(t, Rect{0, 0, 4, 4}), 4, 1, 1), kRed);
    dev->setDepth(gpu::DepthDesc{});
}

// A new target's depth starts at 1 as a cleared one's does, and keeps what draws wrote across
// colour-only clears.
TEST_F(GlLayer, DepthStartsClearedAtTheFirstDepthTestedDraw)
{
    gpu::Texture* t = Target(4, 4, gpu::Format::RGBA8, true);
    Bind(t, true);
    const float black[4] = {0, 0, 0, 1};
    dev->clear(black, false, 1.0f, 0);
    gpu::DepthDesc d;
    d.test = d.write = true;
    d.func = gpu::Compare::Less;
    dev->setDepth(d);
    std::vector<V16> v;
    Quad(v, 4, 4, 0, 0, 2, 4, Rgba(255, 0, 0), 0.5f);
    Draw16(v);
    EXPECT_EQ(Px(Read(t, Rect{0, 0, 4, 4}), 4, 1, 1), kRed) << "0.5 is less than the starting 1.0";
    dev->setDepth(gpu::DepthDesc{});
    dev->clear(black, false, 1.0f, 0);
    dev->setDepth(d);
    v.clear();
    Quad(v, 4, 4, 0, 0, 4, 4, Rgba(0, 0, 255), 0.75f);
    Draw16(v);
    dev->setDepth(gpu::DepthDesc{});
    const std::vector<uint8_t> px = Read(t, Rect{0, 0, 4, 4});
    EXPECT_EQ(Px(px, 4, 1, 1), kBlack) << "the 0.5 written before the colour clear holds";
    EXPECT_EQ(Px(px, 4, 3, 1), (Pixel{0, 0, 255, 255})) << "where nothing was written the depth is 1.0";
}

// Draws that test neither depth nor stencil leave both alone, and a clear made between them
// holds for the next draw that tests them, over what earlier draws wrote. The same on the back
// buffer, whose depth and stencil the device keeps apart from the window: each back-buffer case
// starts a new frame, so its clears come before and after the first draw that tests them.
TEST_F(GlLayer, DepthAndStencilClearsHoldAcrossDrawsThatUseNeither)
{
    struct Case {
        const char* name;
        float clearDepth;
        uint8_t clearStencil;
        bool writeFirst;  // a depth and stencil writing draw before the clear
        float z;
        gpu::Compare depthFunc;
        gpu::Compare stencilFunc;
        bool drawn;
    };
    const Case cases[] = {
        {"z 0.5 is not less than a cleared 0.25", 0.25f, 0, false, 0.5f, gpu::Compare::Less, gpu::Compare::Always, false},
        {"z 0.125 is less than a cleared 0.25", 0.25f, 0, false, 0.125f, gpu::Compare::Less, gpu::Compare::Always, true},
        {"the clear replaces the written 0.0", 0.75f, 0, true, 0.5f, gpu::Compare::Less, gpu::Compare::Always, true},
        {"the clear replaces the written stencil 1", 1.0f, 2, true, 0.5f, gpu::Compare::Always, gpu::Compare::Equal, false},
        {"a stencil cleared to 1 passes equal to 1", 1.0f, 1, false, 0.5f, gpu::Compare::Always, gpu::Compare::Equal, true},
    };
    for (bool backBuffer : {false, true}) {
        SCOPED_TRACE(backBuffer ? "back buffer" : "texture target");
        gpu::Texture* t = nullptr;
        int w = 4, h = 4;
        if (backBuffer) {
            BindBackBuffer();
            dev->backBufferSize(&w, &h);
        } else {
            t = Target(4, 4, gpu::Format::RGBA8, true);
            Bind(t, true);
        }
        const float black[4] = {0, 0, 0, 1};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (backBuffer) dev->present(0);
            dev->setDepth(gpu::DepthDesc{});
            dev->clear(black, true, 1.0f, 0);
            std::vector<V16> v;
            if (c.writeFirst) {
                gpu::DepthDesc wr;
                wr.test = wr.write = wr.stencil = true;
                wr.func = gpu::Compare::Always;
                wr.stencilFunc = gpu::Compare::Always;
                wr.ref = 1;
                wr.pass = gpu::StencilOp::Replace;
                dev->setDepth(wr);
                Quad(v, w, h, 0, 0, w, h, Rgba(0, 0, 0), 0.0f);
                Draw16(v);
                dev->setDepth(gpu::DepthDesc{});
            }
            dev->clear(black, true, c.clearDepth, c.clearStencil);
            // A plain draw between the clear and the tested draw.
            v.clear();
            Quad(v, w, h, 0, 0, w, h, Rgba(0, 255, 0));
            Draw16(v);
            gpu::DepthDesc d;
            d.test = true;
            d.func = c.depthFunc;
            d.stencil = c.stencilFunc != gpu::Compare::Always;
            d.stencilFunc = c.stencilFunc;
            d.ref = 1;
            dev->setDepth(d);
            v.clear();
            Quad(v, w, h, 0, 0, w, h, Rgba(255, 0, 0), c.z);
            Draw16(v);
            dev->setDepth(gpu::DepthDesc{});
            EXPECT_EQ(Px(Read(t, Rect{0, 0, 4, 4}), 4, 2, 2), c.drawn ? kRed : (Pixel{0, 255, 0, 255}));
        }
    }
}

TEST_F(GlLayer, LongListsDrawEveryPrimitiveWhenSomeLieOutsideTheTarget)
{
    // A software rasterizer gets long lists in pieces, whose length depends on the target: no
    // triangle may be lost or drawn twice at a piece boundary, also when the list holds quads
    // partly outside the target (which take the rasterizer's clipping path). Additive blending
    // shows a pixel drawn twice.
    constexpr int kW = 24, kH = 20;  // 2,880 vertices: several pieces
    struct Case {
        const char* name;
        bool backBuffer, depthTest;
    };
    const Case cases[] = {
        {"texture target", false, false},
        {"texture target with its depth tested", false, true},
        {"back buffer", true, false},
    };
    const uint32_t c = Rgba(100, 0, 0, 100);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int w = kW, h = kH;
        gpu::Texture* t = nullptr;
        if (k.backBuffer) {
            BindBackBuffer();
            dev->backBufferSize(&w, &h);
        } else {
            t = Target(kW, kH, gpu::Format::RGBA8, k.depthTest);
            Bind(t, k.depthTest);
        }
        const float black[4] = {0, 0, 0, 0};
        dev->clear(black, true, 1, 0);
        std::vector<V16> v;
        Quad(v, w, h, -3, -3, 1, 1, c);  // pixel (0, 0) and beyond the top-left corner
        for (int y = 1; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (x != kW - 1 || y != kH - 1) Quad(v, w, h, x, y, x + 1, y + 1, c);
        Quad(v, w, h, kW - 1, kH - 1, kW + 5, kH + 5, c);  // the last pixel and beyond
        ASSERT_GT(v.size(), 2000u);
        gpu::BlendDesc add;
        add.enable = true;
        add.src = add.srcA = add.dst = add.dstA = gpu::Factor::One;
        dev->setBlend(add);
        if (k.depthTest) {
            gpu::DepthDesc d;
            d.test = true;
            d.func = gpu::Compare::Always;
            dev->setDepth(d);
        }
        Draw16(v);
        dev->setDepth(gpu::DepthDesc{});
        dev->setBlend(gpu::BlendDesc{});
        const std::vector<uint8_t> px = Read(t, Rect{0, 0, kW, kH});
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Pixel want = y > 0 || x == 0 ? Pixel{100, 0, 0, 100} : kClear;
                if (Px(px, kW, x, y) != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GlLayer, StencilMaskLimitsDrawingToTheMaskedArea)
{
    gpu::Texture* t = Target(4, 4, gpu::Format::RGBA8, true);
    Bind(t, true);
    const float black[4] = {0, 0, 0, 1};
    dev->clear(black, true, 1.0f, 0);
    // Write stencil 1 into the left half without colour.
    gpu::DepthDesc d;
    d.stencil = true;
    d.ref = 1;
    d.stencilFunc = gpu::Compare::Always;
    d.pass = gpu::StencilOp::Replace;
    dev->setDepth(d);
    gpu::BlendDesc nocolour;
    nocolour.writeMask = 0;
    dev->setBlend(nocolour);
    std::vector<V16> v;
    Quad(v, 4, 4, 0, 0, 2, 4, Rgba(0, 0, 0));
    Draw16(v);
    // Draw red everywhere where stencil equals 1.
    dev->setBlend(gpu::BlendDesc{});
    d.stencilFunc = gpu::Compare::Equal;
    d.pass = gpu::StencilOp::Keep;
    dev->setDepth(d);
    v.clear();
    Quad(v, 4, 4, 0, 0, 4, 4, Rgba(255, 0, 0));
    Draw16(v);
    dev->setDepth(gpu::DepthDesc{});
    const std::vector<uint8_t> px = Read(t, Rect{0, 0, 4, 4});
    EXPECT_EQ(Px(px, 4, 1, 2), kRed);
    EXPECT_EQ(Px(px, 4, 3, 2), kBlack);
    // A full clear also clears the stencil.
    dev->clear(black, true, 1.0f, 0);
    v.clear();
    Quad(v, 4, 4, 0, 0, 4, 4, Rgba(255, 0, 0));
    dev->setDepth(d);
    Draw16(v);
    dev->setDepth(gpu::DepthDesc{});
    EXPECT_EQ(Px(Read(t, Rect{0, 0, 4, 4}), 4, 1, 2), kBlack);
}

// The window has no depth or stencil planes: the device keeps the back buffer's, and a frame
// that tests them is drawn apart from the window and copied to it. The frame reads the same
// (top rows first) before and after the present, and the depth or stencil written in one frame
// holds in the next.
TEST_F(GlLayer, TheBackBuffersDepthAndStencilHoldAcrossPresents)
{
    constexpr Pixel kLime{0, 255, 0, 255};
    for (bool stencil : {false, true}) {
        SCOPED_TRACE(stencil ? "stencil" : "depth");
        BindBackBuffer();
        int w = 0, h = 0;
        dev->backBufferSize(&w, &h);
        const Rect all{0, 0, w, h};
        const float black[4] = {0, 0, 0, 1};
        dev->present(0);
        dev->clear(black, true, 1.0f, 0);
        // The depth test with func (writing when write), or the stencil test against 1 (replacing
        // it when write).
        auto depthOrStencil = [stencil](gpu::Compare func, bool write) {
            gpu::DepthDesc d;
            if (stencil) {
                d.stencil = true;
                d.stencilFunc = func;
                d.ref = 1;
                if (write) d.pass = gpu::StencilOp::Replace;
            } else {
                d.test = true;
                d.write = write;
                d.func = func;
            }
            return d;
        };
        // The top quarter red, with depth 0.25 or stencil 1.
        DrawWithDepth(depthOrStencil(gpu::Compare::Always, true), w, h, 0, 0, w, h / 4, Rgba(255, 0, 0), 0.25f);
        std::vector<uint8_t> px = Read(nullptr, all);
        EXPECT_EQ(Px(px, w, 2, 1), kRed) << "before the present";
        EXPECT_EQ(Px(px, w, 2, h - 2), kBlack) << "before the present";
        dev->present(0);
        px = Read(nullptr, all);
        EXPECT_EQ(Px(px, w, 2, 1), kRed) << "after the present";
        EXPECT_EQ(Px(px, w, 2, h - 2), kBlack) << "after the present";
        // Next frame: the colour cleared alone, then lime where z 0.5 is less than the depth, or
        // where the stencil is not 1.
        dev->clear(black, false, 1.0f, 0);
        DrawWithDepth(depthOrStencil(stencil ? gpu::Compare::NotEqual : gpu::Compare::Less, false), w, h, 0, 0, w, h,
                      Rgba(0, 255, 0), 0.5f);
        px = Read(nullptr, all);
        EXPECT_EQ(Px(px, w, 2, 1), kBlack) << "last frame's top quarter hides the lime";
        EXPECT_EQ(Px(px, w, 2, h - 2), kLime);
        dev->present(0);
    }
}

// A copy into the back buffer replaces all of its colour, also in a frame drawn apart from the
// window because a draw tested depth; the depth written before the copy holds after it.
TEST_F(GlLayer, CopyToTheBackBufferReplacesAFrameDrawnWithDepth)
{
    constexpr Pixel kBlue{0, 0, 255, 255}, kLime{0, 255, 0, 255};
    int w = 0, h = 0;
    dev->backBufferSize(&w, &h);
    const Rect all{0, 0, w, h};
    gpu::Texture* src = Target(w, h);
    Bind(src);
    const float blue[4] = {0, 0, 1, 1}, black[4] = {0, 0, 0, 1};
    dev->clear(blue, false, 1.0f, 0);
    BindBackBuffer();
    dev->present(0);
    dev->clear(black, true, 1.0f, 0);
    gpu::DepthDesc d;
    d.test = d.write = true;
    d.func = gpu::Compare::Always;
    DrawWithDepth(d, w, h, 0, 0, w, h / 4, Rgba(255, 0, 0), 0.25f);
    ASSERT_TRUE(dev->copyToBackBuffer(src));
    std::vector<uint8_t> px = Read(nullptr, all);
    EXPECT_EQ(Px(px, w, 2, 1), kBlue);
    EXPECT_EQ(Px(px, w, 2, h - 2), kBlue);
    d.write = false;
    d.func = gpu::Compare::Less;
    DrawWithDepth(d, w, h, 0, 0, w, h, Rgba(0, 255, 0), 0.5f);
    for (const char* when : {"before the present", "after the present"}) {
        SCOPED_TRACE(when);
        px = Read(nullptr, all);
        EXPECT_EQ(Px(px, w, 2, 1), kBlue) << "the depth written before the copy hides the lime";
        EXPECT_EQ(Px(px, w, 2, h - 2), kLime);
        dev->present(0);
    }
}

// A copy into a bound texture target of the same size takes the source texel for pixel, rows in
// their order; a target of another size or a multisampled one is refused, and so is the back
// buffer, of another size here.
TEST_F(GlLayer, CopyToATextureTargetTakesTheSourceWhole)
{
    constexpr Pixel kBlue{0, 0, 255, 255};
    const int w = 16, h = 8;
    gpu::Texture* src = Target(w, h);
    Bind(src);
    const float red[4] = {1, 0, 0, 1}, black[4] = {0, 0, 0, 1};
    dev->clear(red, false, 1.0f, 0);
    DrawWithDepth(gpu::DepthDesc{}, w, h, 0, 0, w, h / 2, Rgba(0, 0, 255), 0.5f);  // the top half blue
    gpu::Texture* dst = Target(w, h, gpu::Format::RGBA8, true);
    Bind(dst);
    dev->clear(black, true, 1.0f, 0);
    ASSERT_TRUE(dev->copyToTarget(src));
    const std::vector<uint8_t> px = Read(dst, Rect{0, 0, w, h});
    EXPECT_EQ(Px(px, w, 3, 1), kBlue) << "the top row stays on top";
    EXPECT_EQ(Px(px, w, 3, h - 1), kRed);
    gpu::Texture* wide = Target(w * 2, h);
    Bind(wide);
    EXPECT_FALSE(dev->copyToTarget(src));
    gpu::Texture* many = Target(w, h, gpu::Format::RGBA8, false, 4);
    Bind(many);
    EXPECT_FALSE(dev->copyToTarget(src));
    BindBackBuffer();
    EXPECT_FALSE(dev->copyToTarget(src));
}

// A single-sampled frame target of the back buffer's size is the back buffer itself: drawn into,
// it fills the back buffer, reads back as it, and its copy there is already made. One of
// another size is a texture of its own.
TEST_F(GlLayer, AFrameTargetOfTheBackBuffersSizeIsTheBackBuffer)
{
    int w = 0, h = 0;
    dev->backBufferSize(&w, &h);
    const Rect all{0, 0, w, h};
    gpu::TextureDesc d;
    d.w = w;
    d.h = h;
    d.renderTarget = d.depth = d.frame = true;
    gpu::Texture* frame = dev->createTexture(d, nullptr);
    ASSERT_NE(frame, nullptr);
    BindBackBuffer();
    const float black[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1};
    dev->clear(black, true, 1.0f, 0);
    Bind(frame, true);
    dev->clear(red, true, 1.0f, 0);
    EXPECT_EQ(Px(Read(frame, all), w, 2, 1), kRed);
    EXPECT_EQ(Px(Read(nullptr, all), w, 2, 1), kRed) << "drawn into the back buffer";
    EXPECT_TRUE(dev->copyToBackBuffer(frame));
    d.w = w / 2;
    gpu::Texture* half = dev->createTexture(d, nullptr);
    ASSERT_NE(half, nullptr);
    Bind(half, true);
    dev->clear(black, true, 1.0f, 0);
    EXPECT_EQ(Px(Read(nullptr, all), w, 2, 1), kRed) << "a texture of its own";
    BindBackBuffer();
    dev->destroy(half);
    dev->destroy(frame);
}

// The back buffer's depth and stencil follow the window's size: after a resize the draws that
// test depth reach all of the larger window, over a depth that starts cleared.
TEST_F(GlLayer, TheBackBuffersDepthFollowsAResize)
{
    constexpr Pixel kLime{0, 255, 0, 255};
    int w0 = 0, h0 = 0;
    dev->backBufferSize(&w0, &h0);
    BindBackBuffer();
    const float black[4] = {0, 0, 0, 1};
    dev->clear(black, true, 1.0f, 0);
    gpu::DepthDesc d;
    d.test = d.write = true;
    d.func = gpu::Compare::Always;
    DrawWithDepth(d, w0, h0, 0, 0, w0, h0, Rgba(255, 0, 0), 0.0f);
    dev->present(0);
    SDL_SetWindowSize(window, w0 + 16, h0 + 8);
    int w = 0, h = 0;
    dev->backBufferSize(&w, &h);
    ASSERT_EQ(w, w0 + 16) << "the window could not be resized";
    ASSERT_EQ(dev->resize(w, h), gpu::Result::Ok);
    BindBackBuffer();
    dev->clear(black, false, 1.0f, 0);
    d.write = false;
    d.func = gpu::Compare::Less;
    DrawWithDepth(d, w, h, 0, 0, w, h, Rgba(0, 255, 0), 0.5f);
    const std::vector<uint8_t> px = Read(nullptr, Rect{0, 0, w, h});
    SDL_SetWindowSize(window, w0, h0);
    dev->resize(w0, h0);
    BindBackBuffer();
    EXPECT_EQ(Px(px, w, 2, 2), kLime);
    EXPECT_EQ(Px(px, w, w - 2, h - 2), kLime) << "beyond the old size";
}

TEST_F(GlLayer, EveryFormatClearsAndReadsBackInItsOwnBytes)
{
    const float c[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    struct Case {
        gpu::Format f;
        std::vector<uint8_t> bytes;  // one pixel in the format
        Pixel rgba8;
    };
    auto half = [](float v) {
        const uint16_t h = gpu::FloatToHalf(v);
        return std::vector<uint8_t>{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    };
    auto f32 = [](float v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    std::vector<uint8_t> rgba16, rgba32;
    for (float v : c) {
        auto h = half(v);
        rgba16.insert(rgba16.end(), h.begin(), h.end());
        auto f = f32(v);
        rgba32.insert(rgba32.end(), f.begin(), f.end());
    }
    const std::vector<Case> cases = {
        {gpu::Format::RGBA8, {128, 64, 255, 255}, {128, 64, 255, 255}},
        {gpu::Format::R8, {128}, {128, 0, 0, 255}},
        {gpu::Format::RG8, {128, 64}, {128, 64, 0, 255}},
        // B bits 0-3, G 4-7, R 8-11, A 12-15: 0xF48 with alpha 0xF -> bytes 0xF4, 0xF8 as a word 0xF8F4.
        {gpu::Format::BGRA4, {0x4F, 0xF8}, {136, 68, 255, 255}},
        {gpu::Format::R16F, half(0.5f), {128, 0, 0, 255}},
        {gpu::Format::R32F, f32(0.5f), {128, 0, 0, 255}},
        {gpu::Format::RGBA16F, rgba16, {128, 64, 255, 255}},
        {gpu::Format::RGBA32F, rgba32, {128, 64, 255, 255}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(k.f));
        gpu::Texture* t = Target(3, 3, k.f);
        Bind(t);
        dev->clear(c, false, 1, 0);
        const int bpp = gpu::BytesPerPixel(k.f);
        std::vector<uint8_t> own(static_cast<size_t>(3 * 3 * bpp));
        ASSERT_TRUE(dev->read(t, Rect{0, 0, 3, 3}, own.data(), own.size(), static_cast<uint32_t>(3 * bpp)));
        EXPECT_EQ(std::vector<uint8_t>(own.begin() + 4 * bpp, own.begin() + 5 * bpp), k.bytes);
        const Pixel got = Px(Read(t, Rect{0, 0, 3, 3}), 3, 2, 2);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], k.rgba8[i], 1) << "channel " << i;
    }
}

TEST_F(GlLayer, SamplingHonoursWrapFilterAndTheLevelsATextureHas)
{
    // A 2 x 1 texture: black, white.
    gpu::TextureDesc d;
    d.w = 2;
    d.h = 1;
    gpu::Texture* tex = dev->createTexture(d, nullptr);
    ASSERT_NE(tex, nullptr);
    made.push_back(tex);
    const uint8_t px[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    ASSERT_EQ(dev->upload(tex, 0, Rect{0, 0, 2, 1}, px, sizeof px, 8), gpu::Result::Ok);
    gpu::Texture* t = Target(1, 1);
    Bind(t);
    auto sample = [&](float u, const gpu::SamplerDesc& s) {
        dev->setSampler(0, s);
        const uint32_t white = Rgba(255, 255, 255);
        std::vector<V24> v = {{u, 0.5f, white, -1, 1, 0}, {u, 0.5f, white, 3, 1, 0}, {u, 0.5f, white, -1, -3, 0}};
        Draw24(v, tex);
        return Px(Read(t, Rect{0, 0, 1, 1}), 1, 0, 0)[0];
    };
    struct Case {
        const char* name;
        float u;
        gpu::SamplerDesc s;
        int want;
        int tolerance;
    };
    const Case cases[] = {
        {"point at the left texel", 0.25f, {false, false, gpu::Mip::Point, false, false, 0, 0, 16, 1}, 0, 0},
        {"linear between the texels", 0.5f, {true, true, gpu::Mip::Point, false, false, 0, 0, 16, 1}, 128, 2},
        {"clamp at u = 1.25 takes the right edge", 1.25f, {false, false, gpu::Mip::Point, false, false, 0, 0, 16, 1}, 255, 0},
        {"wrap at u = 1.25 takes the left texel", 1.25f, {false, false, gpu::Mip::Point, true, true, 0, 0, 16, 1}, 0, 0},
        // One level under a mip filter: GL's default of 1000 levels would sample black (incomplete).
        {"one level under a linear mip filter is complete", 0.75f, {false, false, gpu::Mip::Linear, false, false, 0, 0, 16, 1}, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(sample(c.u, c.s), c.want, c.tolerance);
    }
}

// A draw whose fragment alpha is the texture's (setAlphaFromTexture) over a target cleared to
// (0.2, 0.4, 0.6, 0.8): wherever the software rasterizer may leave blending off (an opaque
// texture under a blend that keeps an opaque source whole) the pixels are the blended ones, and
// wherever the texture or the blend lets the target show, it does.
TEST_F(GlLayer, DrawsDeclaredOpaqueGiveTheBlendedPixels)
{
    const float bg[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    using F = gpu::Factor;
    struct Case {
        const char* name;
        F src, dst, srcA, dstA;
        uint8_t alpha11;      // the alpha of texel (1, 1) after the uploads
        bool partial;         // texel (1, 1) written by a second, one-texel upload
        bool renderTarget;    // the texture is a render target filled by a clear
    };
    const Case cases[] = {
        {"normal blend, opaque texture", F::SrcAlpha, F::InvSrcAlpha, F::SrcAlpha, F::InvSrcAlpha, 255, false, false},
        {"normal blend, alpha one", F::SrcAlpha, F::InvSrcAlpha, F::One, F::InvSrcAlpha, 255, false, false},
        {"a transparent texel", F::SrcAlpha, F::InvSrcAlpha, F::SrcAlpha, F::InvSrcAlpha, 0, false, false},
        {"a half-transparent texel written after the whole", F::SrcAlpha, F::InvSrcAlpha, F::SrcAlpha, F::InvSrcAlpha, 128, true, false},
        {"an opaque texel written after the whole", F::SrcAlpha, F::InvSrcAlpha, F::SrcAlpha, F::InvSrcAlpha, 255, true, false},
        {"additive blend keeps the target", F::SrcAlpha, F::One, F::SrcAlpha, F::One, 255, false, false},
        {"the target's alpha kept", F::SrcAlpha, F::InvSrcAlpha, F::Zero, F::One, 255, false, false},
        {"a render target is never taken as opaque", F::SrcAlpha, F::InvSrcAlpha, F::SrcAlpha, F::InvSrcAlpha, 128, false, true},
    };
    gpu::Texture* target = Target(2, 2);
    const uint8_t colours[4][3] = {{200, 40, 10}, {30, 220, 90}, {60, 70, 250}, {255, 255, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::Texture* tex = nullptr;
        if (c.renderTarget) {
            tex = Target(2, 2);
            Bind(tex);
            const float half[4] = {colours[0][0] / 255.0f, colours[0][1] / 255.0f, colours[0][2] / 255.0f, 128 / 255.0f};
            dev->clear(half, false, 1, 0);
        } else {
            gpu::TextureDesc d;
            d.w = d.h = 2;
            tex = dev->createTexture(d, nullptr);
            ASSERT_NE(tex, nullptr);
            made.push_back(tex);
            uint8_t texels[16];
            for (int i = 0; i < 4; ++i) {
                std::memcpy(texels + 4 * i, colours[i], 3);
                texels[4 * i + 3] = i == 3 && !c.partial ? c.alpha11 : 255;
            }
            ASSERT_EQ(dev->upload(tex, 0, Rect{0, 0, 2, 2}, texels, sizeof texels, 8), gpu::Result::Ok);
            const uint8_t one[4] = {colours[3][0], colours[3][1], colours[3][2], c.alpha11};
            if (c.partial) {
                ASSERT_EQ(dev->upload(tex, 0, Rect{1, 1, 1, 1}, one, sizeof one, 4), gpu::Result::Ok);
            }
        }
        Bind(target);
        dev->setBlend(gpu::BlendDesc{});
        dev->clear(bg, false, 1, 0);
        gpu::BlendDesc b;
        b.enable = true;
        b.src = c.src;
        b.dst = c.dst;
        b.srcA = c.srcA;
        b.dstA = c.dstA;
        dev->setBlend(b);
        dev->setSampler(0, gpu::SamplerDesc{});
        const uint32_t white = Rgba(255, 255, 255);
        // Texels land on the pixels of the same position (texture and target rows both top first).
        const std::vector<V24> v = {{0, 1, white, -1, -1, 0}, {1, 1, white, 1, -1, 0}, {1, 0, white, 1, 1, 0},
                                    {0, 1, white, -1, -1, 0}, {1, 0, white, 1, 1, 0}, {0, 0, white, -1, 1, 0}};
        dev->setAlphaFromTexture(true);
        Draw24(v, tex);
        dev->setBlend(gpu::BlendDesc{});
        const std::vector<uint8_t> texelsBack = Read(tex, Rect{0, 0, 2, 2});
        const std::vector<uint8_t> px = Read(target, Rect{0, 0, 2, 2});
        auto factor = [](F f, float sa) -> float {
            switch (f) {
            case F::Zero: return 0;
            case F::One: return 1;
            case F::SrcAlpha: return sa;
            default: return 1 - sa;  // InvSrcAlpha, the last factor of the table
            }
        };
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const Pixel src = Px(texelsBack, 2, x, y);
                const float sa = src[3] / 255.0f;
                const Pixel got = Px(px, 2, x, y);
                for (int ch = 0; ch < 4; ++ch) {
                    const float s = src[ch] / 255.0f;
                    const float want =
                        std::min(1.0f, s * factor(ch < 3 ? c.src : c.srcA, sa) + bg[ch] * factor(ch < 3 ? c.dst : c.dstA, sa));
                    EXPECT_NEAR(got[ch], want * 255, 1.6) << "pixel " << x << "," << y << " channel " << ch;
                }
            }
    }
}

TEST_F(GlLayer, UploadsOfOddWidthsAndSubRectanglesKeepTheirRows)
{
    // 3 x 3 one-byte texture: rows of 3 bytes need an unpack alignment of 1.
    gpu::TextureDesc d;
    d.w = 3;
    d.h = 3;
    d.fmt = gpu::Format::R8;
    d.renderTarget = true;
    gpu::Texture* t = dev->createTexture(d, nullptr);
    ASSERT_NE(t, nullptr);
    made.push_back(t);
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(dev->upload(t, 0, Rect{0, 0, 3, 3}, bytes, 9, 3), gpu::Result::Ok);
    uint8_t back[9] = {};
    ASSERT_TRUE(dev->read(t, Rect{0, 0, 3, 3}, back, 9, 3));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 9), std::vector<uint8_t>(bytes, bytes + 9));
    // A 2 x 2 box at (1, 1) from rows of pitch 5.
    const uint8_t box[10] = {50, 51, 0, 0, 0, 60, 61, 0, 0, 0};
    ASSERT_EQ(dev->upload(t, 0, Rect{1, 1, 2, 2}, box, 7, 5), gpu::Result::Ok);
    ASSERT_TRUE(dev->read(t, Rect{0, 0, 3, 3}, back, 9, 3));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 9), (std::vector<uint8_t>{1, 2, 3, 4, 50, 51, 7, 60, 61}));
    // Too little data or a box outside is refused and changes nothing.
    EXPECT_EQ(dev->upload(t, 0, Rect{0, 0, 3, 3}, bytes, 8, 3), gpu::Result::InvalidArg);
    EXPECT_EQ(dev->upload(t, 0, Rect{2, 2, 2, 2}, bytes, 9, 3), gpu::Result::InvalidArg);
    ASSERT_TRUE(dev->read(t, Rect{0, 0, 3, 3}, back, 9, 3));
    EXPECT_EQ(back[0], 1);
    // New textures start transparent black.
    gpu::Texture* fresh = Target(2, 2);
    EXPECT_EQ(Px(Read(fresh, Rect{0, 0, 2, 2}), 2, 1, 1), kClear);
}

TEST_F(GlLayer, MultisampledTargetResolvesEdgesToIntermediateValues)
{
    if (!(dev->caps().msaaMask & 4)) GTEST_SKIP() << "no 4x multisampling";
    gpu::Texture* t = Target(4, 4, gpu::Format::RGBA8, true, 4);
    Bind(t, true);
    const float black[4] = {0, 0, 0, 1};
    dev->clear(black, true, 1, 0);
    // A triangle whose hypotenuse crosses pixel (1, 1) diagonally; (0, 0) is fully inside.
    const uint32_t red = Rgba(255, 0, 0);
    Draw16({{-1, 1, 0.5f, red}, {1, 1, 0.5f, red}, {-1, -1, 0.5f, red}});
    dev->resolve(t);
    const std::vector<uint8_t> px = Read(t, Rect{0, 0, 4, 4});
    EXPECT_EQ(Px(px, 4, 0, 0)[0], 255) << "interior exact";
    const int edge = Px(px, 4, 1, 2)[0];
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255) << "an edge pixel mixes samples";
}

TEST_F(GlLayer, ReflectionListsActiveUniformsInRegisterPackingOnly)
{
    const char* vs =
        "uniform vec3 v3[4]; uniform mat4 m; uniform float unused; uniform vec4 shared;\n"
        "in vec3 in_Position; in vec4 in_Colour0; out vec4 c;\n"
        "void main() { gl_Position = m * vec4(in_Position, 1.0) + vec4(v3[3], 0.0) + shared; c = in_Colour0; }\n";
    const char* fs = "uniform vec4 shared; in vec4 c; layout(location = 0) out vec4 o; void main() { o = c * shared; }\n";
    int stage = -1;
    std::string log;
    gpu::Program* p = dev->createProgram(vs, fs, &stage, &log);
    ASSERT_NE(p, nullptr) << log;
    const gpu::Reflection& r = dev->reflect(p);
    auto find = [&](const char* n) -> const gpu::Uniform* {
        for (const gpu::Uniform& u : r.uniforms)
            if (u.name == n) return &u;
        return nullptr;
    };
    ASSERT_NE(find("v3"), nullptr);
    EXPECT_EQ(find("v3")->size, 16u * 3 + 12) << "float3[4] takes 16(n-1)+12 bytes";
    EXPECT_EQ(find("v3")->elements, 4);
    ASSERT_NE(find("m"), nullptr);
    EXPECT_EQ(find("m")->size, 64u);
    EXPECT_EQ(find("m")->typeCode, 5);
    EXPECT_EQ(find("unused"), nullptr) << "GL drops declared-but-unused uniforms";
    int sharedCount = 0;
    for (const gpu::Uniform& u : r.uniforms) sharedCount += u.name == "shared";
    EXPECT_EQ(sharedCount, 1) << "a uniform of both stages is one uniform";
    for (const gpu::Uniform& u : r.uniforms) EXPECT_EQ(u.offset % 16, 0u) << u.name;
    ASSERT_EQ(r.inputs.size(), 2u);
    dev->destroy(p);
    // A compile error names its stage.
    EXPECT_EQ(dev->createProgram("void main() { syntax error }", fs, &stage, &log), nullptr);
    EXPECT_EQ(stage, 0);
    EXPECT_EQ(dev->createProgram(vs, "void main() { o = ; }", &stage, &log), nullptr);
    EXPECT_EQ(stage, 1);
}

TEST_F(GlLayer, AUniformColourAndMatrixReachTheProgram)
{
    const char* vs = "uniform mat4 m; in vec3 in_Position; void main() { gl_Position = m * vec4(in_Position, 1.0); }\n";
    const char* fs = "uniform vec4 tint; layout(location = 0) out vec4 o; void main() { o = tint; }\n";
    int stage = -1;
    std::string log;
    gpu::Program* p = dev->createProgram(vs, fs, &stage, &log);
    ASSERT_NE(p, nullptr) << log;
    const gpu::Reflection& r = dev->reflect(p);
    std::vector<uint8_t> block(r.blockBytes);
    // Row-vector convention: a translation by (-1, 0) in elements 12, 13 moves the quad left.
    const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1};
    const float tint[4] = {0, 1, 0, 1};
    for (size_t i = 0; i < r.uniforms.size(); ++i) {
        const gpu::Uniform& u = r.uniforms[i];
        std::memcpy(&block[u.offset], u.name == "m" ? static_cast<const void*>(m) : tint, u.name == "m" ? 64 : 16);
        dev->uploadUniform(p, static_cast<int>(i), block.data());
    }
    const gpu::Element e[] = {{gpu::Semantic::Position, 0, gpu::ElemType::F3, 0}, {gpu::Semantic::Colour, 0, gpu::ElemType::UNorm4, 12}};
    gpu::Layout* l = dev->createLayout(p, e, 16);
    ASSERT_NE(l, nullptr);
    gpu::Texture* t = Target(4, 4);
    Bind(t);
    const float black[4] = {0, 0, 0, 1};
    dev->clear(black, false, 1, 0);
    std::vector<V16> v;
    Quad(v, 1, 1, 0, 0, 1, 1, 0);  // full clip space, scaled to the middle and moved left
    void* mapped = dev->map(vb, gpu::MapMode::Discard, 0, static_cast<uint32_t>(v.size() * sizeof(V16)));
    std::memcpy(mapped, v.data(), v.size() * sizeof(V16));
    dev->unmap(vb);
    dev->setProgram(p);
    dev->setInput(l, vb, 0);
    dev->draw(gpu::Topology::Triangles, 6);
    const std::vector<uint8_t> px = Read(t, Rect{0, 0, 4, 4});
    EXPECT_EQ(Px(px, 4, 0, 1), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(Px(px, 4, 3, 1), kBlack);
    // A layout without an element for an input is refused.
    const gpu::Element colourOnly[] = {{gpu::Semantic::Colour, 0, gpu::ElemType::UNorm4, 0}};
    EXPECT_EQ(dev->createLayout(p, colourOnly, 4), nullptr);
    dev->setProgram(colour);
    dev->destroy(l);
    dev->destroy(p);
}

// Maps of sizes that grow and shrink, at offsets into the buffer and into buffers of their own,
// all recorded before any is drawn: each draw takes the bytes of its own map, whatever memory the
// maps were handed before.
TEST_F(GlLayer, EveryMapsBytesReachItsDrawWhateverTheSizesBefore)
{
    struct Case {
        int cell;            // of the 8 x 8 target's 2 x 2 cells, row by row
        uint32_t vertices;   // mapped: degenerate triangles, then a quad on the cell
        gpu::MapMode mode;
        uint32_t offset;     // bytes into the buffer
        bool ownBuffer;
    };
    const Case cases[] = {
        {0, 6, gpu::MapMode::Discard, 0, false},
        {1, 3000, gpu::MapMode::Discard, 0, false},
        {2, 12, gpu::MapMode::NoOverwrite, 3000 * sizeof(V16), false},
        {3, 1500, gpu::MapMode::Discard, 0, true},
        {4, 6, gpu::MapMode::Discard, 0, false},
        {5, 3996, gpu::MapMode::Discard, 0, false},
        {6, 90, gpu::MapMode::NoOverwrite, 3996 * sizeof(V16), false},
        {7, 18, gpu::MapMode::Discard, 0, true},
        {8, 2046, gpu::MapMode::Discard, 0, false},
        {9, 6, gpu::MapMode::NoOverwrite, 2046 * sizeof(V16), false},
    };
    gpu::Texture* t = Target(8, 8);
    Bind(t);
    const float black[4] = {0, 0, 0, 1};
    dev->clear(black, false, 1, 0);
    dev->setProgram(colour);
    std::vector<gpu::Buffer*> own;
    auto colourOf = [](int cell) { return Rgba(static_cast<uint8_t>(20 + 20 * cell), static_cast<uint8_t>(200 - 15 * cell), 90); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        std::vector<V16> v(c.vertices - 6, V16{0, 0, 0.5f, Rgba(255, 255, 255)});
        const float x = static_cast<float>(c.cell % 4 * 2), y = static_cast<float>(c.cell / 4 * 2);
        Quad(v, 8, 8, x, y, x + 2, y + 2, colourOf(c.cell));
        gpu::Buffer* b = vb;
        if (c.ownBuffer) {
            gpu::Result why;
            b = dev->createVertexBuffer(static_cast<uint32_t>(v.size() * sizeof(V16)), true, &why);
            ASSERT_NE(b, nullptr);
            own.push_back(b);
        }
        const auto bytes = static_cast<uint32_t>(v.size() * sizeof(V16));
        void* p = dev->map(b, c.mode, c.offset, bytes);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, v.data(), bytes);
        dev->unmap(b);
        dev->setInput(layout16, b, c.offset);
        dev->draw(gpu::Topology::Triangles, c.vertices);
    }
    const std::vector<uint8_t> px = Read(t, Rect{0, 0, 8, 8});
    for (const Case& c : cases) {
        const uint32_t want = colourOf(c.cell);
        const Pixel rgba{static_cast<int>(want & 0xFF), static_cast<int>(want >> 8 & 0xFF), static_cast<int>(want >> 16 & 0xFF), 255};
        EXPECT_EQ(Px(px, 8, c.cell % 4 * 2 + 1, c.cell / 4 * 2 + 1), rgba) << "cell " << c.cell;
    }
    for (gpu::Buffer* b : own) dev->destroy(b);
}

TEST_F(GlLayer, ReadOutsideTheTargetIsRefused)
{
    gpu::Texture* t = Target(4, 4);
    std::vector<uint8_t> out(64);
    EXPECT_FALSE(dev->read(t, Rect{-1, 0, 2, 2}, out.data(), out.size(), 8));
    EXPECT_FALSE(dev->read(t, Rect{3, 3, 2, 2}, out.data(), out.size(), 8));
    EXPECT_FALSE(dev->read(t, Rect{0, 0, 4, 4}, out.data(), 8, 16)) << "output too small";
}

}  // namespace
