// Fixtures of the GPU tests (see gpu_fixture.h).
#include "gpu_fixture.h"

#include <array>

namespace gputest {

// Gives the GPU tests one GL device on a hidden window, kept in static members for a whole suite,
// with two programs, their vertex layouts and one vertex buffer. Each test starts from default
// blend, depth and raster state with no textures bound. A test normally makes a target, binds it,
// draws into it and reads the pixels back. Textures made through Target are collected in made and
// destroyed after the test, while the shared objects last until the suite ends.
SDL_Window* GlDeviceTest::window = nullptr;
std::unique_ptr<gpu::Device> GlDeviceTest::dev;
gpu::Program* GlDeviceTest::colour = nullptr;
gpu::Program* GlDeviceTest::textured = nullptr;
gpu::Layout* GlDeviceTest::layout16 = nullptr;
gpu::Layout* GlDeviceTest::layout24 = nullptr;
gpu::Buffer* GlDeviceTest::vb = nullptr;

void GlDeviceTest::SetUpTestSuite()
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Has to come before the window is created, because SDL applies GL attributes at window
    // creation.
    gpu::PrepareWindowAttributes();
    window = SDL_CreateWindow("gpu", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gpu::Result why;
    dev = gpu::Device::Open(window, false, &why);
    ASSERT_NE(dev, nullptr);
    int stage = -1;
    std::string log;
    colour = dev->createProgram(kColourVS, kColourPS, &stage, &log);
    ASSERT_NE(colour, nullptr) << log;
    textured = dev->createProgram(kTexturedVS, kTexturedPS, &stage, &log);
    ASSERT_NE(textured, nullptr) << log;
    // Offsets follow V16: three floats take bytes 0 to 11 and the colour sits at 12, for a stride
    // of 16. The 24-byte layout follows V24, with texture coordinates at 0, colour at 8 and
    // position at 12.
    const gpu::Element e16[] = {{gpu::Semantic::Position, 0, gpu::ElemType::F3, 0}, {gpu::Semantic::Colour, 0, gpu::ElemType::UNorm4, 12}};
    const gpu::Element e24[] = {{gpu::Semantic::TexCoord, 0, gpu::ElemType::F2, 0},
                                {gpu::Semantic::Colour, 0, gpu::ElemType::UNorm4, 8},
                                {gpu::Semantic::Position, 0, gpu::ElemType::F3, 12}};
    // A layout is made against a program, so both programs must exist by now.
    layout16 = dev->createLayout(colour, e16, 16);
    layout24 = dev->createLayout(textured, e24, 24);
    ASSERT_NE(layout16, nullptr);
    ASSERT_NE(layout24, nullptr);
    // 65536 bytes, which is room for 4096 V16 or 2730 V24 vertices in one draw.
    vb = dev->createVertexBuffer(1 << 16, true, &why);
    ASSERT_NE(vb, nullptr);
}

void GlDeviceTest::TearDownTestSuite()
{
    if (dev) {
        dev->destroy(vb);
        dev->destroy(layout16);
        dev->destroy(layout24);
        dev->destroy(colour);
        dev->destroy(textured);
        // Counted after the objects are destroyed, so errors from their destruction fail the suite
        // too.
        EXPECT_EQ(gpu::DebugErrorCount(), 0) << "the GL debug output reported errors";
    }
    // The device goes before its window, as its GL context draws to that window.
    dev.reset();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
}

void GlDeviceTest::SetUp()
{
    // A fatal failure in SetUp keeps gtest from running the test body without a device.
    ASSERT_NE(dev, nullptr);
    dev->setBlend(gpu::BlendDesc{});
    dev->setDepth(gpu::DepthDesc{});
    dev->setRaster(gpu::RasterDesc{});
    for (int s = 0; s < 8; ++s) {
        dev->setSampler(s, gpu::SamplerDesc{false, false, gpu::Mip::Point, false, false, 0, 0, 16, 1});
        dev->setTexture(s, nullptr);
    }
}

void GlDeviceTest::TearDown()
{
    // Unbinds the test's targets first, so no texture is destroyed while it is still being
    // rendered to.
    BindBackBuffer();
    for (gpu::Texture* t : made) dev->destroy(t);
    made.clear();
}

void GlDeviceTest::Draw16(const std::vector<V16>& v, gpu::Topology t)
{
    // Discard gives up the old contents, so each draw writes from offset 0 and leaves nothing for
    // a later draw to reuse.
    void* p = dev->map(vb, gpu::MapMode::Discard, 0, static_cast<uint32_t>(v.size() * sizeof(V16)));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, v.data(), v.size() * sizeof(V16));
    dev->unmap(vb);
    dev->setProgram(colour);
    dev->setInput(layout16, vb, 0);
    dev->draw(t, static_cast<uint32_t>(v.size()));
}

void GlDeviceTest::Draw24(const std::vector<V24>& v, gpu::Texture* tex)
{
    void* p = dev->map(vb, gpu::MapMode::Discard, 0, static_cast<uint32_t>(v.size() * sizeof(V24)));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, v.data(), v.size() * sizeof(V24));
    dev->unmap(vb);
    // Stage 0 feeds the program's only sampler. The texture stays bound after the draw, until
    // another call or the next SetUp replaces it.
    dev->setTexture(0, tex);
    dev->setProgram(textured);
    dev->setInput(layout24, vb, 0);
    dev->draw(gpu::Topology::Triangles, static_cast<uint32_t>(v.size()));
}

gpu::Texture* GlDeviceTest::Target(int w, int h, gpu::Format f, bool depth, int samples)
{
    gpu::TextureDesc d;
    d.w = w;
    d.h = h;
    d.fmt = f;
    d.renderTarget = true;
    d.depth = depth;
    d.samples = samples;
    gpu::Result why;
    gpu::Texture* t = dev->createTexture(d, &why);
    EXPECT_NE(t, nullptr) << gpu::ResultName(why);
    // From here the fixture owns the texture and TearDown destroys it; a test must not destroy it
    // itself. A failed creation is reported and returns null.
    if (t) made.push_back(t);
    return t;
}

void GlDeviceTest::Bind(gpu::Texture* t, bool withDepth)
{
    gpu::Texture* c[4] = {t, nullptr, nullptr, nullptr};
    // Colour and depth come from the same texture, so withDepth calls for a target created with
    // depth set.
    ASSERT_TRUE(dev->setTargets(c, withDepth ? t : nullptr));
    const gpu::TextureDesc& d = dev->describe(t);
    dev->setViewport(gpu::Rect{0, 0, d.w, d.h});
    dev->setScissor(gpu::Rect{0, 0, d.w, d.h});
}

void GlDeviceTest::BindBackBuffer()
{
    // Four null targets select the back buffer.
    gpu::Texture* none[4] = {};
    dev->setTargets(none, nullptr);
    int w = 0, h = 0;
    dev->backBufferSize(&w, &h);
    dev->setViewport(gpu::Rect{0, 0, w, h});
    dev->setScissor(gpu::Rect{0, 0, w, h});
}

std::vector<uint8_t> GlDeviceTest::Read(gpu::Texture* t, gpu::Rect r)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(dev->readRGBA8(t, r, out));
    return out;
}

std::array<int, 4> GlDeviceTest::Px(const std::vector<uint8_t>& rgba, int w, int x, int y)
{
    // Rows are tightly packed, 4 bytes a pixel: with w = 32, pixel (3, 2) starts at (2 * 32 + 3) *
    // 4 = 268.
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    // Past the end, including an empty read-back, the answer is four times -1, which no real
    // channel value can equal.
    if (i + 3 >= rgba.size()) return {-1, -1, -1, -1};
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

}  // namespace gputest
