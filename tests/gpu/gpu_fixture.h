// Fixtures of the GPU tests: a gl device on a hidden window with small programs for pixel tables,
// and the engine's graphics start-up on either backend.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Host/Gpu/Gpu.h"
#include "Host/Gpu/record/Gpu_Record.h"

namespace gputest {

// One vertex of the 16-byte format in clip space.
struct V16 {
    float x, y, z;
    uint32_t colour;  // bytes r, g, b, a
};
// One vertex of the 24-byte format.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

inline uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(a) << 24;
}

// Two triangles covering pixels [x0, x1) x [y0, y1) of a w x h target, clockwise on screen.
inline void Quad(std::vector<V16>& out, int w, int h, float x0, float y0, float x1, float y1, uint32_t c, float z = 0.5f)
{
    auto cx = [&](float x) { return x / static_cast<float>(w) * 2.0f - 1.0f; };
    auto cy = [&](float y) { return 1.0f - y / static_cast<float>(h) * 2.0f; };
    const V16 a{cx(x0), cy(y0), z, c}, b{cx(x1), cy(y0), z, c}, d{cx(x1), cy(y1), z, c}, e{cx(x0), cy(y1), z, c};
    out.insert(out.end(), {a, b, d, a, d, e});
}

// A pass-through colour program: positions are clip space already.
constexpr const char* kColourVS =
    "in vec3 in_Position; in vec4 in_Colour; out vec4 v_Colour;\n"
    "void main() { gl_Position = vec4(in_Position, 1.0); v_Colour = in_Colour; }\n";
constexpr const char* kColourPS =
    "in vec4 v_Colour; layout(location = 0) out vec4 o;\n"
    "void main() { o = v_Colour; }\n";
constexpr const char* kTexturedVS =
    "in vec3 in_Position; in vec4 in_Colour; in vec2 in_TextureCoord; out vec4 v_Colour; out vec2 v_Uv;\n"
    "void main() { gl_Position = vec4(in_Position, 1.0); v_Colour = in_Colour; v_Uv = in_TextureCoord; }\n";
constexpr const char* kTexturedPS =
    "in vec4 v_Colour; in vec2 v_Uv; uniform sampler2D ks_BaseTexture; layout(location = 0) out vec4 o;\n"
    "void main() { o = texture(ks_BaseTexture, v_Uv) * v_Colour; }\n";

// A gl device on a hidden 32 x 32 window, opened once per test suite.
class GlDeviceTest : public ::testing::Test {
protected:
    static SDL_Window* window;
    static std::unique_ptr<gpu::Device> dev;
    static gpu::Program* colour;
    static gpu::Program* textured;
    static gpu::Layout* layout16;
    static gpu::Layout* layout24;
    static gpu::Buffer* vb;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Draws 16-byte vertices with the colour program.
    void Draw16(const std::vector<V16>& v, gpu::Topology t = gpu::Topology::Triangles);
    void Draw24(const std::vector<V24>& v, gpu::Texture* tex);
    gpu::Texture* Target(int w, int h, gpu::Format f = gpu::Format::RGBA8, bool depth = false, int samples = 1);
    void Bind(gpu::Texture* t, bool withDepth = false);
    void BindBackBuffer();
    std::vector<uint8_t> Read(gpu::Texture* t, gpu::Rect r);
    // RGBA of pixel (x, y) of a read-back of width w.
    static std::array<int, 4> Px(const std::vector<uint8_t>& rgba, int w, int x, int y);
    std::vector<gpu::Texture*> made;
};

}  // namespace gputest
