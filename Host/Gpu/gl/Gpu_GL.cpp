// The gl backend of the GPU layer: OpenGL 3.3 core through SDL2 (Mesa's llvmpipe without a
// display). It keeps a shadow of the GL state it set and issues only changes, and holds the
// one rule that makes GL look like the device the engine expects: texture targets are drawn
// with clip-space y flipped (so row 0 of every texture is the top and viewports pass through),
// the back buffer unflipped (viewports and read-back converted there), depth remapped from 0..1.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "Host/Gpu/Gpu.h"
#include "Host/Gpu/gl/Gpu_GLFunctions.h"
#include "Host/Gpu/gl/Gpu_GLThread.h"

namespace gpu {

namespace {
std::atomic<int> g_debugErrors{0};
// Vertices per piece of a long list on a software rasterizer (see GlDevice::draw): short enough
// to keep its clipping path cheap, long enough that the calls themselves cost little. Into a
// target of its fast path for plain 2D drawing, which clips against a wider band, pieces of eight
// quads measured fastest (a tenth faster than 384).
constexpr uint32_t kSoftwareListPiece = 384;
constexpr uint32_t kSoftwarePlainPiece = 48;
// A software rasterizer's threads start on a draw at least this long at once, while the engine
// prepares the next batch, instead of when its target is next read or presented.
constexpr uint32_t kSoftwareFlushVertices = 4096;
// The longest a software rasterizer's drawing is waited for awake, and the longest it is
// waited for asleep before the driver's own wait takes over (see awaitRasterizer).
constexpr int64_t kAwakeWaitNs = 2'000'000;
constexpr GLuint64 kAsleepWaitNs = 10'000'000'000;

// Whether every texel of RGBA8 rows (top first, rowPitch bytes apart) has alpha 255.
bool AllOpaque(const uint8_t* rows, int w, int h, uint32_t rowPitch)
{
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = rows + static_cast<size_t>(rowPitch) * y + 3;
        for (int x = 0; x < w; ++x, p += 4)
            if (*p != 255) return false;
    }
    return true;
}

// Whether a source of alpha 1 comes out of the blend exactly as it went in: its colour and
// alpha taken whole (factor one, or source alpha) and the target's dropped (zero, or one
// minus source alpha).
bool OpaqueSourceReplaces(const BlendDesc& b)
{
    auto whole = [](Factor f) { return f == Factor::One || f == Factor::SrcAlpha; };
    auto none = [](Factor f) { return f == Factor::Zero || f == Factor::InvSrcAlpha; };
    return whole(b.src) && none(b.dst) && whole(b.srcA) && none(b.dstA);
}
}

int DebugErrorCount()
{
    gl::FinishDeviceThreads();
    return g_debugErrors.load();
}

namespace gl {

bool Functions::Load(const char** missing)
{
#define ZK_GL_LOAD(type, name)                                                          \
    name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));                   \
    if (!name) {                                                                         \
        if (missing) *missing = "gl" #name;                                              \
        return false;                                                                    \
    }
    ZK_GL_FUNCTIONS(ZK_GL_LOAD)
#undef ZK_GL_LOAD
    if (SDL_GL_ExtensionSupported("GL_KHR_debug"))
        DebugMessageCallback = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKPROC>(SDL_GL_GetProcAddress("glDebugMessageCallback"));
    return true;
}

namespace {

struct FormatInfo {
    GLenum internal, format, type;
};

FormatInfo Info(Format f)
{
    switch (f) {
    case Format::RGBA8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case Format::R16F: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case Format::R32F: return {GL_R32F, GL_RED, GL_FLOAT};
    case Format::BGRA4: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
    case Format::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case Format::RG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case Format::RGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case Format::RGBA32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    default: return {0, 0, 0};
    }
}

GLenum GlFactor(Factor f)
{
    switch (f) {
    case Factor::Zero: return GL_ZERO;
    case Factor::One: return GL_ONE;
    case Factor::SrcColour: return GL_SRC_COLOR;
    case Factor::InvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case Factor::SrcAlpha: return GL_SRC_ALPHA;
    case Factor::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case Factor::DstAlpha: return GL_DST_ALPHA;
    case Factor::InvDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case Factor::DstColour: return GL_DST_COLOR;
    case Factor::InvDstColour: return GL_ONE_MINUS_DST_COLOR;
    case Factor::SrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case Factor::Constant: return GL_CONSTANT_COLOR;
    case Factor::InvConstant: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ZERO;
}

GLenum GlCompare(Compare c)
{
    switch (c) {
    case Compare::Never: return GL_NEVER;
    case Compare::Less: return GL_LESS;
    case Compare::Equal: return GL_EQUAL;
    case Compare::LessEqual: return GL_LEQUAL;
    case Compare::Greater: return GL_GREATER;
    case Compare::NotEqual: return GL_NOTEQUAL;
    case Compare::GreaterEqual: return GL_GEQUAL;
    case Compare::Always: return GL_ALWAYS;
    }
    return GL_ALWAYS;
}

GLenum GlStencilOp(StencilOp o)
{
    switch (o) {
    case StencilOp::Keep: return GL_KEEP;
    case StencilOp::Zero: return GL_ZERO;
    case StencilOp::Replace: return GL_REPLACE;
    case StencilOp::IncrSat: return GL_INCR;
    case StencilOp::DecrSat: return GL_DECR;
    case StencilOp::Invert: return GL_INVERT;
    case StencilOp::IncrWrap: return GL_INCR_WRAP;
    case StencilOp::DecrWrap: return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

// Semantic of a vertex input by its name: an optional "in_" prefix, a base name (case ignored)
// and a trailing number as the index; unknown names are texture coordinates.
std::pair<Semantic, int32_t> SemanticOfName(const std::string& full)
{
    std::string n = full;
    if (n.size() > 3 && (n.compare(0, 3, "in_") == 0)) n = n.substr(3);
    size_t end = n.size();
    while (end > 0 && n[end - 1] >= '0' && n[end - 1] <= '9') --end;
    int32_t index = end < n.size() ? std::atoi(n.c_str() + end) : 0;
    std::string base = n.substr(0, end);
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, Semantic> kNames[] = {
        {"position", Semantic::Position}, {"colour", Semantic::Colour}, {"color", Semantic::Colour},
        {"normal", Semantic::Normal}, {"texturecoord", Semantic::TexCoord}, {"texcoord", Semantic::TexCoord},
        {"blendweight", Semantic::BlendWeight}, {"blendindices", Semantic::BlendIndices},
        {"pointsize", Semantic::PSize}, {"psize", Semantic::PSize}, {"tangent", Semantic::Tangent},
        {"binormal", Semantic::Binormal}, {"tessfactor", Semantic::TessFactor}, {"positiont", Semantic::PositionT},
        {"fog", Semantic::Fog}, {"depth", Semantic::Depth}, {"sample", Semantic::Sample}};
    for (const auto& [name, sem] : kNames)
        if (base == name) return {sem, index};
    return {Semantic::TexCoord, index};
}

struct GlTex {
    TextureDesc desc;
    GLuint tex = 0;         // the sampled texture
    GLuint fbo = 0;         // render targets: colour only (read-back and resolve)
    GLuint drawFbo = 0;     // render targets: what draws go to (colour or multisampled + depth)
    GLuint depthRb = 0;     // depth-stencil renderbuffer (multisampled with the colour)
    GLuint msaaRb = 0;      // multisampled colour renderbuffer
    // A clear of the depth-stencil buffer made while it was detached (see targetFbo), given to
    // it when it is next attached.
    bool depthClearPending = false;
    float pendingDepth = 1.0f;
    uint8_t pendingStencil = 0;
    // Bound as a render target since it was last sampled (see GlDevice::setTexture).
    bool drawnInto = false;
    // A frame target that the back buffer stands for (see createTexture): no GL objects.
    bool backBuffer = false;
    // Software rasterizers: bit m set while mip level m holds only opaque texels (RGBA8 that is
    // not a render target; see GlDevice::upload).
    uint32_t opaqueLevels = 0;
};

struct GlBuf {
    GLuint id = 0;
    uint32_t size = 0;
    bool mapped = false;
};

struct UniformSlot {
    GLint location = -1;
    GLenum type = 0;
    int32_t count = 1;      // array elements (1 for a plain uniform)
    bool dirty = false;
};

struct GlProg {
    GLuint id = 0;
    Reflection refl;
    std::vector<UniformSlot> slots;  // by uniform index
    std::vector<uint8_t> block;      // last values written, in register packing
    GLint clipFixLocation = -1;
    float clipFix = 0.0f;            // the value last sent
    bool anyDirty = false;
};

struct GlAttr {
    GLuint location;
    GLint size;
    GLenum type;
    GLboolean normalised;
    bool integer;
    uint32_t offset;
};

struct GlLayout {
    GLuint vao = 0;
    uint32_t stride = 0;
    std::vector<GlAttr> attrs;
    GlBuf* lastBuffer = nullptr;
    uint32_t lastOffset = 0xFFFFFFFF;
};

GlTex* T(Texture* t) { return reinterpret_cast<GlTex*>(t); }
const GlTex* T(const Texture* t) { return reinterpret_cast<const GlTex*>(t); }
GlBuf* B(Buffer* b) { return reinterpret_cast<GlBuf*>(b); }
const GlBuf* B(const Buffer* b) { return reinterpret_cast<const GlBuf*>(b); }
GlProg* P(Program* p) { return reinterpret_cast<GlProg*>(p); }
const GlProg* P(const Program* p) { return reinterpret_cast<const GlProg*>(p); }
GlLayout* L(Layout* l) { return reinterpret_cast<GlLayout*>(l); }

// Columns, rows and base type (1 bool, 2 int, 3 float, 19 uint; 0 sampler; -1 other) of a GL type.
struct TypeShape {
    int32_t columns, rows, code;
};
TypeShape Shape(GLenum t)
{
    switch (t) {
    case GL_FLOAT: return {1, 1, 3};
    case GL_FLOAT_VEC2: return {2, 1, 3};
    case GL_FLOAT_VEC3: return {3, 1, 3};
    case GL_FLOAT_VEC4: return {4, 1, 3};
    case GL_INT: return {1, 1, 2};
    case GL_INT_VEC2: return {2, 1, 2};
    case GL_INT_VEC3: return {3, 1, 2};
    case GL_INT_VEC4: return {4, 1, 2};
    case GL_UNSIGNED_INT: return {1, 1, 19};
    case GL_UNSIGNED_INT_VEC2: return {2, 1, 19};
    case GL_UNSIGNED_INT_VEC3: return {3, 1, 19};
    case GL_UNSIGNED_INT_VEC4: return {4, 1, 19};
    case GL_BOOL: return {1, 1, 1};
    case GL_BOOL_VEC2: return {2, 1, 1};
    case GL_BOOL_VEC3: return {3, 1, 1};
    case GL_BOOL_VEC4: return {4, 1, 1};
    case GL_FLOAT_MAT2: return {2, 2, 5};
    case GL_FLOAT_MAT3: return {3, 3, 5};
    case GL_FLOAT_MAT4: return {4, 4, 5};
    case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE: case GL_SAMPLER_2D_SHADOW:
    case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_SAMPLER_2D_ARRAY:
        return {0, 0, 0};
    default: return {0, 0, -1};
    }
}

void APIENTRY OnDebugMessage(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*)
{
    // Shader compile errors are results the caller reports; API errors are faults of the layer.
    if (type == GL_DEBUG_TYPE_ERROR && source == GL_DEBUG_SOURCE_API) {
        g_debugErrors.fetch_add(1);
        std::fprintf(stderr, "GL error: %s\n", message);
    } else if (severity == GL_DEBUG_SEVERITY_HIGH) {
        std::fprintf(stderr, "GL: %s\n", message);
    }
}

// One colour target with its own depth-stencil buffer or none: drawn through the texture's own
// framebuffer, which is complete by construction.
bool OwnFramebufferCase(const std::array<GlTex*, 5>& key)
{
    return key[0] && !key[1] && !key[2] && !key[3] && (key[4] == key[0] || (!key[4] && !key[0]->depthRb));
}

class GlDevice final : public Device {
public:
    GlDevice(SDL_Window* window, SDL_GLContext ctx) : window_(window), ctx_(ctx) {}
    ~GlDevice() override;
    bool Init(std::string* why);

    const Caps& caps() const override { return caps_; }
    Adapter adapter() const override
    {
        Adapter a;
        a.description = renderer_;
        return a;
    }
    Output output() const override;
    void* native(int which) const override
    {
        return which == 0 ? const_cast<GlDevice*>(this) : which == 1 ? static_cast<void*>(ctx_) : static_cast<void*>(window_);
    }
    int msaaLevels(Format f, int samples) const override;
    Result resize(int, int) override;
    // The size the caller last saw the window's drawable at (see NoteBackBufferSize): the
    // device thread's calls were made at that size, whatever the window did meanwhile.
    void backBufferSize(int* w, int* h) const override
    {
        if (w) *w = drawableW_;
        if (h) *h = drawableH_;
    }
    void noteBackBufferSize(int w, int h)
    {
        drawableW_ = w;
        drawableH_ = h;
    }
    Result setFullscreen(bool on) override
    {
        return SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0 ? Result::Ok : Result::NotAvailable;
    }
    bool waitForVBlank() override { return false; }
    Result present(int interval) override;
    Result lost() const override { return Result::Ok; }
    void flush() override { gl_.Flush(); }

    Texture* createTexture(const TextureDesc&, Result*) override;
    const TextureDesc& describe(const Texture* t) const override { return T(t)->desc; }
    Result upload(Texture*, int mip, Rect, const void* data, size_t bytes, uint32_t rowPitch) override;
    void resolve(Texture*) override;
    bool copyToBackBuffer(Texture*) override;
    bool copyToTarget(Texture*) override;
    bool read(Texture*, Rect, void* out, size_t outBytes, uint32_t rowPitch) override;
    Buffer* createVertexBuffer(uint32_t bytes, bool cpuWrite, Result*) override;
    void* map(Buffer*, MapMode, uint32_t offset, uint32_t bytes) override;
    void unmap(Buffer*) override;
    Result update(Buffer*, const void* data, uint32_t bytes) override;
    Program* createProgram(std::string_view vs, std::string_view fs, int* failedStage, std::string* log) override;
    const Reflection& reflect(const Program* p) const override { return P(p)->refl; }
    void uploadUniform(Program*, int index, const uint8_t* block) override;
    Layout* createLayout(Program*, std::span<const Element>, uint32_t stride) override;
    void destroy(Texture*) override;
    void destroy(Buffer*) override;
    void destroy(Program*) override;
    void destroy(Layout*) override;

    bool setTargets(Texture* const colour[4], Texture* depthOf) override;
    void setViewport(Rect r) override
    {
        viewport_ = r;
        applyViewportScissor();
    }
    void setScissor(Rect r) override
    {
        scissor_ = r;
        applyViewportScissor();
    }
    void setBlend(const BlendDesc&) override;
    void setDepth(const DepthDesc&) override;
    void setRaster(const RasterDesc&) override;
    void setSampler(int stage, const SamplerDesc&) override;
    void setTexture(int stage, Texture*) override;
    void setProgram(Program*) override;
    void setInput(Layout*, Buffer*, uint32_t byteOffset) override;
    void setAlphaFromTexture(bool on) override { alphaFromTexture_ = on; }
    void draw(Topology, uint32_t count) override;
    void clear(const float* rgba, bool depthStencil, float depth, uint8_t stencil) override;
    bool readRGBA8(Texture* orBackBuffer, Rect, std::vector<uint8_t>& out) override;

private:
    void applyViewportScissor();
    void applyBlend(bool force);
    void applyDepth(bool force);
    void applyRaster(bool force);
    void applySampler(int stage, bool force);
    GLuint targetFbo(const std::array<GlTex*, 5>& key, bool* ok);
    bool bindTargets();
    bool isTarget(const GlTex* t) const;
    void awaitRasterizer(GlTex* t);
    bool depthStencilInUse() const { return depth_.test || depth_.stencil; }
    bool depthAttached();
    GLuint backFbo() const { return backRedirected_ ? backFbo_ : 0; }
    bool redirectBackBuffer();
    void endBackRedirect(bool copyBack);
    void freeBackDepth();
    void copyWhole(GLuint from, GLenum readBuffer, GLuint to, int w, int h);
    void forgetTexture(GlTex* t);
    void clearFramebuffer(GLuint fbo, bool colour, bool depth);
    bool compile(GLenum kind, const std::string& text, GLuint* out, std::string* log);
    void reflectProgram(GlProg* p);
    void pushUniforms(GlProg* p);
    void probeCaps();

    SDL_Window* window_;
    SDL_GLContext ctx_;
    int drawableW_ = 0, drawableH_ = 0;
    Functions gl_;
    Caps caps_;
    std::string renderer_;
    bool anisotropy_ = false;
    int swapInterval_ = -99;

    // shadow of what GL holds
    BlendDesc blend_;
    DepthDesc depth_;
    RasterDesc raster_;
    Rect viewport_{0, 0, 1, 1}, scissor_{0, 0, 1, 1};
    SamplerDesc samplers_[8];
    GLuint samplerObjects_[8] = {};
    bool samplerOneLevel_[8] = {};     // its minification filter was set for a texture of one level
    GlTex* stageTex_[8] = {};
    GlProg* program_ = nullptr;
    GlLayout* layout_ = nullptr;
    std::array<GlTex*, 5> targets_{};  // 4 colour slots and the depth source
    bool textureTarget_ = false;       // a texture target: clip y flipped
    std::map<std::array<GlTex*, 5>, GLuint> fbos_;
    // The window has no depth or stencil planes: plain 2D drawing into it is the software
    // rasterizer's fast path. The back buffer's depth-stencil buffer is kept here, made on first
    // need at the window's size. While draws into the back buffer test neither, they go to the
    // window itself; from the first that does, the frame's colour is copied into backFbo_
    // (colour and depth-stencil, the window's row order) and the rest of the frame is drawn
    // there, copied back before it is presented or read. Both copies are unscaled and unflipped.
    GLuint backFbo_ = 0, backColour_ = 0, backDepth_ = 0;
    int backW_ = 0, backH_ = 0;
    bool backRedirected_ = false;
    // A clear of the back buffer's depth-stencil made while it was not drawn to, given to it when
    // it is (a new buffer starts cleared to depth 1, stencil 0).
    bool backClearPending_ = true;
    float backPendingDepth_ = 1.0f;
    uint8_t backPendingStencil_ = 0;
    // How long the last wait for a software rasterizer's drawing took (see awaitRasterizer).
    std::chrono::steady_clock::duration lastRasterWait_{};
    bool alphaFromTexture_ = false;  // for the next draw (see setAlphaFromTexture)
};

GlDevice::~GlDevice()
{
    SDL_GL_MakeCurrent(window_, ctx_);
    for (auto& [key, fbo] : fbos_) gl_.DeleteFramebuffers(1, &fbo);
    freeBackDepth();
    gl_.DeleteSamplers(8, samplerObjects_);
    SDL_GL_DeleteContext(ctx_);
}

bool GlDevice::Init(std::string* why)
{
    const char* missing = nullptr;
    if (!gl_.Load(&missing)) {
        *why = std::string("missing entry point ") + (missing ? missing : "?");
        return false;
    }
    GLint major = 0, minor = 0;
    gl_.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl_.GetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3)) {
        *why = "OpenGL 3.3 is not available";
        return false;
    }
    SDL_GL_GetDrawableSize(window_, &drawableW_, &drawableH_);
    const GLubyte* r = gl_.GetString(GL_RENDERER);
    renderer_ = r ? reinterpret_cast<const char*>(r) : "OpenGL";
#ifndef NDEBUG
    if (gl_.DebugMessageCallback) {
        gl_.Enable(GL_DEBUG_OUTPUT);
        gl_.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        gl_.DebugMessageCallback(OnDebugMessage, nullptr);
    }
#endif
    anisotropy_ = SDL_GL_ExtensionSupported("GL_EXT_texture_filter_anisotropic") ||
                  SDL_GL_ExtensionSupported("GL_ARB_texture_filter_anisotropic");
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_.DepthRange(0.0, 1.0);
    gl_.Enable(GL_SCISSOR_TEST);
    gl_.BlendEquation(GL_FUNC_ADD);
    gl_.BlendColor(0, 0, 0, 0);
    gl_.GenSamplers(8, samplerObjects_);
    for (int i = 0; i < 8; ++i) {
        gl_.BindSampler(static_cast<GLuint>(i), samplerObjects_[i]);
        gl_.SamplerParameteri(samplerObjects_[i], GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        gl_.SamplerParameteri(samplerObjects_[i], GL_TEXTURE_COMPARE_MODE, GL_NONE);
        applySampler(i, true);
    }
    applyBlend(true);
    applyDepth(true);
    applyRaster(true);
    int w = 1, h = 1;
    backBufferSize(&w, &h);
    viewport_ = scissor_ = Rect{0, 0, w, h};
    applyViewportScissor();
    probeCaps();
    return true;
}

void GlDevice::probeCaps()
{
    caps_.software = renderer_.find("llvmpipe") != std::string::npos || renderer_.find("softpipe") != std::string::npos;
    GLint maxSide = 2048;
    gl_.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    caps_.maxSide = maxSide >= 16384 ? 16384 : maxSide >= 8192 ? 8192 : maxSide >= 4096 ? 4096 : 2048;
    caps_.maxAniso = 1.0f;
    if (anisotropy_) gl_.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &caps_.maxAniso);
    caps_.msaaMask = 0;
    for (int s : {2, 4, 8, 16})
        if (msaaLevels(Format::RGBA8, s) > 0 && msaaLevels(Format::None, s) > 0) caps_.msaaMask |= static_cast<uint32_t>(s);
    caps_.formatMask = 0;
    for (int code = 6; code <= 15; ++code) {
        Format f = FormatFromCode(code);
        if (f == Format::None) continue;
        FormatInfo fi = Info(f);
        GLuint tex = 0, fbo = 0;
        gl_.GenTextures(1, &tex);
        gl_.BindTexture(GL_TEXTURE_2D, tex);
        gl_.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fi.internal), 4, 4, 0, fi.format, fi.type, nullptr);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl_.GenFramebuffers(1, &fbo);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        if (gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) caps_.formatMask |= static_cast<uint16_t>(1u << code);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_.DeleteFramebuffers(1, &fbo);
        gl_.DeleteTextures(1, &tex);
    }
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    targets_ = {};
    textureTarget_ = false;
}

int GlDevice::msaaLevels(Format f, int samples) const
{
    // Format::None asks for the depth-stencil format.
    GLenum internal = f == Format::None ? GL_DEPTH24_STENCIL8 : Info(f).internal;
    if (!internal || samples < 2) return samples == 1 ? 1 : 0;
    GLint maxSamples = 0;
    gl_.GetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (samples > maxSamples) return 0;
    GLuint rb = 0;
    gl_.GenRenderbuffers(1, &rb);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, rb);
    gl_.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal, 4, 4);
    while (gl_.GetError() != GL_NO_ERROR) {
    }
    GLint got = 0;
    gl_.GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &got);
    gl_.BindRenderbuffer(GL_RENDERBUFFER, 0);
    gl_.DeleteRenderbuffers(1, &rb);
    return got == samples ? 1 : 0;
}

Output GlDevice::output() const
{
    Output o;
    o.present = false;  // SDL offers no wait for the vertical blank
    int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0) display = 0;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display, &mode) == 0) {
        o.desktopW = mode.w;
        o.desktopH = mode.h;
        o.refreshHz = mode.refresh_rate > 0 ? static_cast<float>(mode.refresh_rate) : 60.0f;
    }
    // The desktop size is the right and bottom edges of the first display, wherever the window is.
    SDL_Rect first;
    if (SDL_GetDisplayBounds(0, &first) == 0 && first.w > 0 && first.h > 0) {
        o.desktopW = first.x + first.w;
        o.desktopH = first.y + first.h;
    }
    o.monitor = static_cast<uint64_t>(display) + 1;
    return o;
}

Result GlDevice::resize(int, int)
{
    if (backRedirected_) endBackRedirect(true);
    int w = 0, h = 0;
    backBufferSize(&w, &h);
    if (backFbo_ && (w != backW_ || h != backH_)) freeBackDepth();
    applyViewportScissor();
    return Result::Ok;
}

Result GlDevice::present(int interval)
{
    if (backRedirected_) endBackRedirect(true);
    if (interval != swapInterval_) {
        if (SDL_GL_SetSwapInterval(interval) != 0 && interval > 1) SDL_GL_SetSwapInterval(1);
        swapInterval_ = interval;
    }
    SDL_GL_SwapWindow(window_);
    // A swap that shows nothing (an offscreen window's buffer) hands a software rasterizer
    // nothing either: the frame's last draws would wait in its queue until the next frame binds
    // another target, and then hold up that frame. Handed over now, they are rasterized while
    // the next frame's events run.
    if (caps_.software) gl_.Flush();
    return Result::Ok;
}

// ---- textures ---------------------------------------------------------------------------------

void GlDevice::clearFramebuffer(GLuint fbo, bool colour, bool depth)
{
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.DepthMask(GL_TRUE);
    gl_.StencilMask(0xFF);
    const float zero[4] = {0, 0, 0, 0};
    if (colour) gl_.ClearBufferfv(GL_COLOR, 0, zero);
    if (depth) gl_.ClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
    gl_.Enable(GL_SCISSOR_TEST);
    applyBlend(true);
    applyDepth(true);
}

Texture* GlDevice::createTexture(const TextureDesc& d, Result* why)
{
    auto fail = [&](Result r) -> Texture* {
        if (why) *why = r;
        return nullptr;
    };
    FormatInfo fi = Info(d.fmt);
    if (!fi.internal || d.w <= 0 || d.h <= 0 || d.w > caps_.maxSide || d.h > caps_.maxSide || d.mips < 1) return fail(Result::InvalidArg);
    if (d.renderTarget && d.samples > 1 && !(caps_.msaaMask & static_cast<uint32_t>(d.samples))) return fail(Result::InvalidArg);
    // A single-sampled RGBA8 frame target of the back buffer's size is the back buffer itself:
    // the frame is drawn there at once, and its copy to the back buffer costs nothing.
    if (d.renderTarget && d.frame && d.samples <= 1 && d.fmt == Format::RGBA8) {
        int bw = 0, bh = 0;
        backBufferSize(&bw, &bh);
        if (d.w == bw && d.h == bh) {
            auto* t = new GlTex;
            t->desc = d;
            t->backBuffer = true;
            return reinterpret_cast<Texture*>(t);
        }
    }
    auto* t = new GlTex;
    t->desc = d;
    if (!d.renderTarget) t->desc.depth = false, t->desc.samples = 1;
    gl_.GenTextures(1, &t->tex);
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, t->tex);
    // Complete with exactly the levels it has (GL's default of 1000 levels samples black).
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, d.mips - 1);
    // New textures start as transparent black: GL leaves their contents undefined.
    const int bpp = BytesPerPixel(d.fmt);
    std::vector<uint8_t> zeros(static_cast<size_t>(d.w) * d.h * bpp, 0);
    // Software rasterizers keep 8-bit colour in BGRA order, the order of their fast path for
    // plain 2D drawing: an unsized internal format takes the order of the data it is given.
    // Uploads and reads still pass RGBA; GL converts.
    const bool bgra = caps_.software && d.fmt == Format::RGBA8;
    const GLint storage = bgra ? GL_RGBA : static_cast<GLint>(fi.internal);
    const GLenum order = bgra ? GL_BGRA : fi.format;
    int w = d.w, h = d.h;
    for (int level = 0; level < d.mips; ++level) {
        gl_.TexImage2D(GL_TEXTURE_2D, level, storage, w, h, 0, order, fi.type, zeros.data());
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    gl_.BindTexture(GL_TEXTURE_2D, stageTex_[0] ? stageTex_[0]->tex : 0);
    if (d.renderTarget) {
        gl_.GenFramebuffers(1, &t->fbo);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, t->fbo);
        gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->tex, 0);
        const bool ms = d.samples > 1;
        if (ms) {
            gl_.GenRenderbuffers(1, &t->msaaRb);
            gl_.BindRenderbuffer(GL_RENDERBUFFER, t->msaaRb);
            gl_.RenderbufferStorageMultisample(GL_RENDERBUFFER, d.samples, fi.internal, d.w, d.h);
        }
        if (d.depth) {
            gl_.GenRenderbuffers(1, &t->depthRb);
            gl_.BindRenderbuffer(GL_RENDERBUFFER, t->depthRb);
            if (ms) gl_.RenderbufferStorageMultisample(GL_RENDERBUFFER, d.samples, GL_DEPTH24_STENCIL8, d.w, d.h);
            else gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, d.w, d.h);
        }
        gl_.BindRenderbuffer(GL_RENDERBUFFER, 0);
        if (ms || d.depth) {
            gl_.GenFramebuffers(1, &t->drawFbo);
            gl_.BindFramebuffer(GL_FRAMEBUFFER, t->drawFbo);
            if (ms) gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->msaaRb);
            else gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->tex, 0);
            if (d.depth) gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->depthRb);
        } else {
            t->drawFbo = t->fbo;
        }
        const bool complete = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) clearFramebuffer(t->drawFbo, true, d.depth);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) destroy(reinterpret_cast<Texture*>(t));
        // Re-bind what was bound, also after a refusal (the next draws would reach the window):
        // the current targets' framebuffer.
        bindTargets();
        if (!complete) return fail(Result::InvalidArg);
    }
    if (why) *why = Result::Ok;
    return reinterpret_cast<Texture*>(t);
}

Result GlDevice::upload(Texture* tex, int mip, Rect r, const void* data, size_t bytes, uint32_t rowPitch)
{
    if (UploadExtent(tex, mip, r, data, bytes, rowPitch) == 0) return Result::InvalidArg;
    GlTex* t = T(tex);
    const int lw = std::max(1, t->desc.w >> mip), lh = std::max(1, t->desc.h >> mip);
    const int bpp = BytesPerPixel(t->desc.fmt);
    FormatInfo fi = Info(t->desc.fmt);
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, t->tex);
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / bpp));
    gl_.TexSubImage2D(GL_TEXTURE_2D, mip, r.x, r.y, r.w, r.h, fi.format, fi.type, data);
    if (caps_.software && t->desc.fmt == Format::RGBA8 && !t->desc.renderTarget && mip < 32) {
        // A level is opaque once written whole with opaque texels, until a texel that is not is written.
        const uint32_t bit = 1u << mip;
        if (!AllOpaque(static_cast<const uint8_t*>(data), r.w, r.h, rowPitch)) t->opaqueLevels &= ~bit;
        else if (r.x == 0 && r.y == 0 && r.w == lw && r.h == lh) t->opaqueLevels |= bit;
    }
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_.BindTexture(GL_TEXTURE_2D, stageTex_[0] ? stageTex_[0]->tex : 0);
    return Result::Ok;
}

void GlDevice::resolve(Texture* tex)
{
    GlTex* t = T(tex);
    if (!t || !t->msaaRb) return;
    // Blits obey the scissor: open it for the copy.
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, t->drawFbo);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, t->fbo);
    gl_.BlitFramebuffer(0, 0, t->desc.w, t->desc.h, 0, 0, t->desc.w, t->desc.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_.Enable(GL_SCISSOR_TEST);
    bindTargets();
}

// A blit instead of a textured quad: a software rasterizer copies rows where it would shade
// every pixel of the quad.
bool GlDevice::copyToBackBuffer(Texture* tex)
{
    GlTex* t = T(tex);
    int bw = 0, bh = 0;
    backBufferSize(&bw, &bh);
    const BackBufferCopy kind = BackBufferCopyOf(tex, textureTarget_, bw, bh);
    if (kind != BackBufferCopy::Copy) return kind == BackBufferCopy::AlreadyThere;
    if (t->drawnInto && caps_.software) awaitRasterizer(t);
    // The copy replaces all of the back buffer's colour: what was drawn in its place need not go back.
    if (backRedirected_) endBackRedirect(false);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Texture rows are top first, the back buffer's bottom first.
    gl_.BlitFramebuffer(0, 0, bw, bh, 0, bh, bw, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindTargets();
    return true;
}

bool GlDevice::copyToTarget(Texture* tex)
{
    if (!textureTarget_) return copyToBackBuffer(tex);
    GlTex* t = T(tex);
    GlTex* d = targets_[0];
    if (!TargetCopyQualifies(tex, {reinterpret_cast<Texture*>(targets_[0]), reinterpret_cast<Texture*>(targets_[1]),
                                   reinterpret_cast<Texture*>(targets_[2]), reinterpret_cast<Texture*>(targets_[3])}))
        return false;
    if (t->drawnInto && caps_.software) awaitRasterizer(t);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, d->fbo);
    // Both hold their rows top first.
    gl_.BlitFramebuffer(0, 0, t->desc.w, t->desc.h, 0, 0, d->desc.w, d->desc.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindTargets();
    return true;
}

bool GlDevice::read(Texture* tex, Rect r, void* out, size_t outBytes, uint32_t rowPitch)
{
    GlTex* t = T(tex);
    if (t && t->backBuffer) t = nullptr;  // the frame target the back buffer stands for
    Format f = t ? t->desc.fmt : Format::RGBA8;
    const int bpp = BytesPerPixel(f);
    int tw, th;
    if (t) {
        tw = t->desc.w;
        th = t->desc.h;
    } else {
        backBufferSize(&tw, &th);
    }
    if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > tw || r.y + r.h > th) return false;
    if (rowPitch < static_cast<uint32_t>(r.w * bpp) || outBytes < static_cast<size_t>(rowPitch) * (r.h - 1) + static_cast<size_t>(r.w) * bpp)
        return false;
    FormatInfo fi = Info(f);
    std::vector<uint8_t> tight(static_cast<size_t>(r.w) * r.h * bpp);
    int glY = r.y;
    if (t) {
        if (t->msaaRb) resolve(tex);
        if (t->fbo) {
            gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
            gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
            gl_.ReadPixels(r.x, r.y, r.w, r.h, fi.format, fi.type, tight.data());
        } else {
            // Not a render target: read the whole level and crop.
            std::vector<uint8_t> all(static_cast<size_t>(tw) * th * bpp);
            gl_.ActiveTexture(GL_TEXTURE0);
            gl_.BindTexture(GL_TEXTURE_2D, t->tex);
            gl_.GetTexImage(GL_TEXTURE_2D, 0, fi.format, fi.type, all.data());
            gl_.BindTexture(GL_TEXTURE_2D, stageTex_[0] ? stageTex_[0]->tex : 0);
            for (int row = 0; row < r.h; ++row)
                std::memcpy(&tight[static_cast<size_t>(row) * r.w * bpp], &all[(static_cast<size_t>(r.y + row) * tw + r.x) * bpp],
                            static_cast<size_t>(r.w) * bpp);
        }
    } else {
        // The back buffer is unflipped: rows come bottom first.
        glY = th - (r.y + r.h);
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, backFbo());
        gl_.ReadBuffer(backRedirected_ ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        gl_.ReadPixels(r.x, glY, r.w, r.h, fi.format, fi.type, tight.data());
    }
    bindTargets();
    uint8_t* o = static_cast<uint8_t*>(out);
    for (int row = 0; row < r.h; ++row) {
        const int src = t ? row : r.h - 1 - row;
        std::memcpy(o + static_cast<size_t>(row) * rowPitch, &tight[static_cast<size_t>(src) * r.w * bpp], static_cast<size_t>(r.w) * bpp);
    }
    return true;
}

bool GlDevice::readRGBA8(Texture* tex, Rect r, std::vector<uint8_t>& out)
{
    Format f = tex ? T(tex)->desc.fmt : Format::RGBA8;
    const int bpp = BytesPerPixel(f);
    std::vector<uint8_t> raw(static_cast<size_t>(std::max(0, r.w)) * std::max(0, r.h) * bpp);
    if (raw.empty() || !read(tex, r, raw.data(), raw.size(), static_cast<uint32_t>(r.w * bpp))) return false;
    out.resize(static_cast<size_t>(r.w) * r.h * 4);
    ConvertToRGBA8(f, raw.data(), static_cast<size_t>(r.w) * r.h, out.data());
    return true;
}

void GlDevice::forgetTexture(GlTex* t)
{
    for (auto it = fbos_.begin(); it != fbos_.end();) {
        if (std::find(it->first.begin(), it->first.end(), t) != it->first.end()) {
            gl_.DeleteFramebuffers(1, &it->second);
            it = fbos_.erase(it);
        } else {
            ++it;
        }
    }
    for (GlTex*& s : stageTex_)
        if (s == t) s = nullptr;
    if (std::find(targets_.begin(), targets_.end(), t) != targets_.end()) {
        targets_ = {};
        textureTarget_ = false;
        gl_.BindFramebuffer(GL_FRAMEBUFFER, backFbo());
        applyViewportScissor();
        applyRaster(true);
    }
}

void GlDevice::destroy(Texture* tex)
{
    GlTex* t = T(tex);
    if (!t) return;
    forgetTexture(t);
    if (t->drawFbo && t->drawFbo != t->fbo) gl_.DeleteFramebuffers(1, &t->drawFbo);
    if (t->fbo) gl_.DeleteFramebuffers(1, &t->fbo);
    if (t->depthRb) gl_.DeleteRenderbuffers(1, &t->depthRb);
    if (t->msaaRb) gl_.DeleteRenderbuffers(1, &t->msaaRb);
    if (t->tex) gl_.DeleteTextures(1, &t->tex);
    delete t;
}

// ---- buffers ----------------------------------------------------------------------------------

Buffer* GlDevice::createVertexBuffer(uint32_t bytes, bool cpuWrite, Result* why)
{
    if (bytes == 0) {
        if (why) *why = Result::InvalidArg;
        return nullptr;
    }
    auto* b = new GlBuf;
    b->size = bytes;
    gl_.GenBuffers(1, &b->id);
    gl_.BindBuffer(GL_ARRAY_BUFFER, b->id);
    gl_.BufferData(GL_ARRAY_BUFFER, bytes, nullptr, cpuWrite ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    if (why) *why = Result::Ok;
    return reinterpret_cast<Buffer*>(b);
}

void* GlDevice::map(Buffer* buf, MapMode mode, uint32_t offset, uint32_t bytes)
{
    GlBuf* b = B(buf);
    if (!b || b->mapped || bytes == 0 || offset > b->size || bytes > b->size - offset) return nullptr;
    gl_.BindBuffer(GL_ARRAY_BUFFER, b->id);
    // No-overwrite maps only write where no draw of the frame reads (the batch rule), so they
    // need no synchronisation.
    GLbitfield access = GL_MAP_WRITE_BIT | (mode == MapMode::Discard ? (offset == 0 ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_INVALIDATE_RANGE_BIT)
                                                                      : GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    void* p = gl_.MapBufferRange(GL_ARRAY_BUFFER, offset, bytes, access);
    b->mapped = p != nullptr;
    return p;
}

void GlDevice::unmap(Buffer* buf)
{
    GlBuf* b = B(buf);
    if (!b || !b->mapped) return;
    gl_.BindBuffer(GL_ARRAY_BUFFER, b->id);
    gl_.UnmapBuffer(GL_ARRAY_BUFFER);
    b->mapped = false;
}

Result GlDevice::update(Buffer* buf, const void* data, uint32_t bytes)
{
    GlBuf* b = B(buf);
    if (!b || !data || b->mapped) return Result::InvalidArg;
    gl_.BindBuffer(GL_ARRAY_BUFFER, b->id);
    gl_.BufferSubData(GL_ARRAY_BUFFER, 0, std::min(bytes, b->size), data);
    return Result::Ok;
}

void GlDevice::destroy(Buffer* buf)
{
    GlBuf* b = B(buf);
    if (!b) return;
    if (layout_ && layout_->lastBuffer == b) layout_->lastBuffer = nullptr;
    gl_.DeleteBuffers(1, &b->id);
    delete b;
}

// ---- programs ---------------------------------------------------------------------------------

bool GlDevice::compile(GLenum kind, const std::string& text, GLuint* out, std::string* log)
{
    GLuint s = gl_.CreateShader(kind);
    const char* src = text.c_str();
    gl_.ShaderSource(s, 1, &src, nullptr);
    gl_.CompileShader(s);
    GLint ok = 0;
    gl_.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        if (log) {
            GLint len = 0;
            gl_.GetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
            std::string l(static_cast<size_t>(std::max(len, 1)), '\0');
            gl_.GetShaderInfoLog(s, len, nullptr, l.data());
            *log = l.c_str();
        }
        gl_.DeleteShader(s);
        return false;
    }
    *out = s;
    return true;
}

Program* GlDevice::createProgram(std::string_view vs, std::string_view fs, int* failedStage, std::string* log)
{
    // The vertex stage writes Direct3D clip space; the epilogue flips y for texture targets
    // and maps depth 0..1 onto GL's -1..1 (the stored depth then equals Direct3D's).
    std::string vtext = "#version 330 core\nuniform vec2 ks_ClipFix;\n"
                        "#define KS_MATRIX_VIEW 0\n#define KS_MATRIX_PROJECTION 1\n#define KS_MATRIX_WORLD 2\n"
                        "#define KS_MATRIX_WORLD_VIEW 3\n#define KS_MATRIX_WORLD_VIEW_PROJECTION 4\n"
                        "#define main ks_UserMain\n#line 1\n";
    vtext.append(vs);
    vtext += "\n#undef main\nvoid main() { ks_UserMain(); gl_Position.y *= ks_ClipFix.x; "
             "gl_Position.z = 2.0 * gl_Position.z - gl_Position.w; }\n";
    std::string ftext = "#version 330 core\n#line 1\n";
    ftext.append(fs);
    GLuint v = 0, f = 0;
    if (!compile(GL_VERTEX_SHADER, vtext, &v, log)) {
        if (failedStage) *failedStage = 0;
        return nullptr;
    }
    if (!compile(GL_FRAGMENT_SHADER, ftext, &f, log)) {
        gl_.DeleteShader(v);
        if (failedStage) *failedStage = 1;
        return nullptr;
    }
    GLuint id = gl_.CreateProgram();
    gl_.AttachShader(id, v);
    gl_.AttachShader(id, f);
    gl_.LinkProgram(id);
    gl_.DeleteShader(v);
    gl_.DeleteShader(f);
    GLint ok = 0;
    gl_.GetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (log) {
            GLint len = 0;
            gl_.GetProgramiv(id, GL_INFO_LOG_LENGTH, &len);
            std::string l(static_cast<size_t>(std::max(len, 1)), '\0');
            gl_.GetProgramInfoLog(id, len, nullptr, l.data());
            *log = l.c_str();
        }
        gl_.DeleteProgram(id);
        if (failedStage) *failedStage = 1;  // a link failure counts as the pixel stage's
        return nullptr;
    }
    auto* p = new GlProg;
    p->id = id;
    reflectProgram(p);
    if (p->refl.samplers.size() > 8) {
        if (log) *log = "more than 8 samplers";
        if (failedStage) *failedStage = 1;
        gl_.DeleteProgram(id);
        delete p;
        return nullptr;
    }
    gl_.UseProgram(id);
    for (const auto& [name, stage] : p->refl.samplers) gl_.Uniform1i(gl_.GetUniformLocation(id, name.c_str()), stage);
    p->clipFixLocation = gl_.GetUniformLocation(id, "ks_ClipFix");
    p->clipFix = textureTarget_ ? -1.0f : 1.0f;
    gl_.Uniform2f(p->clipFixLocation, p->clipFix, 0.0f);
    gl_.UseProgram(program_ ? program_->id : 0);
    if (failedStage) *failedStage = -1;
    return reinterpret_cast<Program*>(p);
}

void GlDevice::reflectProgram(GlProg* p)
{
    GLint count = 0, maxLen = 0;
    gl_.GetProgramiv(p->id, GL_ACTIVE_UNIFORMS, &count);
    gl_.GetProgramiv(p->id, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLen);
    std::vector<char> name(static_cast<size_t>(std::max(maxLen, 1)) + 1);
    std::vector<std::string> samplerNames;
    std::string base;
    uint32_t offset = 0;
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei len = 0;
        gl_.GetActiveUniform(p->id, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &len, &size, &type, name.data());
        std::string n(name.data(), static_cast<size_t>(len));
        const bool isArray = n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0;
        if (isArray) n.resize(n.size() - 3);
        if (n == "ks_ClipFix" || n.compare(0, 3, "gl_") == 0) continue;
        TypeShape sh = Shape(type);
        if (sh.code == 0) {
            samplerNames.push_back(n);
            continue;
        }
        if (sh.code < 0) continue;
        Uniform u;
        u.name = n;
        u.typeCode = sh.code;
        u.columns = sh.columns;
        u.rows = sh.rows;
        u.elements = isArray ? size : 0;
        const int n_ = std::max(1, size);
        const int registers = sh.rows * n_;  // a matrix takes one register per row
        u.offset = offset;
        u.size = static_cast<uint32_t>(16 * (registers - 1) + 4 * sh.columns);
        offset = (offset + u.size + 15) & ~15u;
        p->refl.uniforms.push_back(u);
        UniformSlot slot;
        slot.location = gl_.GetUniformLocation(p->id, name.data());
        slot.type = type;
        slot.count = n_;
        p->slots.push_back(slot);
    }
    p->refl.blockBytes = offset;
    p->block.assign(offset, 0);
    // Samplers: the base texture on stage 0, the others after it in name order.
    std::sort(samplerNames.begin(), samplerNames.end());
    int32_t next = 0;
    for (const std::string& s : samplerNames)
        if (s == "ks_BaseTexture" || s == "sampler__ks_BaseTexture") {
            p->refl.samplers.emplace_back(s, 0);
            next = 1;
        }
    for (const std::string& s : samplerNames)
        if (s != "ks_BaseTexture" && s != "sampler__ks_BaseTexture") p->refl.samplers.emplace_back(s, next++);
    // Vertex inputs.
    gl_.GetProgramiv(p->id, GL_ACTIVE_ATTRIBUTES, &count);
    gl_.GetProgramiv(p->id, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLen);
    name.assign(static_cast<size_t>(std::max(maxLen, 1)) + 1, '\0');
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei len = 0;
        gl_.GetActiveAttrib(p->id, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &len, &size, &type, name.data());
        std::string n(name.data(), static_cast<size_t>(len));
        if (n.compare(0, 3, "gl_") == 0) continue;
        p->refl.inputs.emplace_back(n, SemanticOfName(n));
    }
}

void GlDevice::uploadUniform(Program* prog, int index, const uint8_t* block)
{
    GlProg* p = P(prog);
    if (!p || !block || index < 0 || index >= static_cast<int>(p->refl.uniforms.size())) return;
    const Uniform& u = p->refl.uniforms[static_cast<size_t>(index)];
    std::memcpy(&p->block[u.offset], block + u.offset, u.size);
    p->slots[static_cast<size_t>(index)].dirty = true;
    p->anyDirty = true;
}

void GlDevice::pushUniforms(GlProg* p)
{
    if (!p->anyDirty) return;
    p->anyDirty = false;
    std::vector<uint8_t> tight;
    for (size_t i = 0; i < p->slots.size(); ++i) {
        UniformSlot& s = p->slots[i];
        if (!s.dirty) continue;
        s.dirty = false;
        if (s.location < 0) continue;
        const Uniform& u = p->refl.uniforms[i];
        const uint8_t* src = &p->block[u.offset];
        const int registers = u.rows * s.count;
        // Unpack the register layout into tightly packed rows of `columns` values.
        tight.resize(static_cast<size_t>(registers) * u.columns * 4);
        for (int r = 0; r < registers; ++r) std::memcpy(&tight[static_cast<size_t>(r) * u.columns * 4], src + 16 * r, static_cast<size_t>(u.columns) * 4);
        const void* d = tight.data();
        const GLsizei n = s.count;
        if (u.typeCode == 5) {
            // Row-major data read as column-major: GL holds the transpose, so M * v in GLSL
            // equals the row-vector product v x M.
            if (u.columns == 4) gl_.UniformMatrix4fv(s.location, n, GL_FALSE, static_cast<const GLfloat*>(d));
            else if (u.columns == 3) gl_.UniformMatrix3fv(s.location, n, GL_FALSE, static_cast<const GLfloat*>(d));
            else gl_.UniformMatrix2fv(s.location, n, GL_FALSE, static_cast<const GLfloat*>(d));
        } else if (u.typeCode == 3) {
            const auto* f = static_cast<const GLfloat*>(d);
            switch (u.columns) {
            case 1: gl_.Uniform1fv(s.location, n, f); break;
            case 2: gl_.Uniform2fv(s.location, n, f); break;
            case 3: gl_.Uniform3fv(s.location, n, f); break;
            default: gl_.Uniform4fv(s.location, n, f); break;
            }
        } else if (u.typeCode == 19) {
            const auto* v = static_cast<const GLuint*>(d);
            switch (u.columns) {
            case 1: gl_.Uniform1uiv(s.location, n, v); break;
            case 2: gl_.Uniform2uiv(s.location, n, v); break;
            case 3: gl_.Uniform3uiv(s.location, n, v); break;
            default: gl_.Uniform4uiv(s.location, n, v); break;
            }
        } else {
            const auto* v = static_cast<const GLint*>(d);
            switch (u.columns) {
            case 1: gl_.Uniform1iv(s.location, n, v); break;
            case 2: gl_.Uniform2iv(s.location, n, v); break;
            case 3: gl_.Uniform3iv(s.location, n, v); break;
            default: gl_.Uniform4iv(s.location, n, v); break;
            }
        }
    }
}

void GlDevice::destroy(Program* prog)
{
    GlProg* p = P(prog);
    if (!p) return;
    if (program_ == p) {
        program_ = nullptr;
        gl_.UseProgram(0);
    }
    gl_.DeleteProgram(p->id);
    delete p;
}

Layout* GlDevice::createLayout(Program* prog, std::span<const Element> elements, uint32_t stride)
{
    GlProg* p = P(prog);
    if (!p || stride == 0) return nullptr;
    auto* l = new GlLayout;
    l->stride = stride;
    for (const auto& [name, semIndex] : p->refl.inputs) {
        const Element* found = nullptr;
        for (const Element& e : elements)
            if (e.sem == semIndex.first && e.index == semIndex.second) {
                found = &e;
                break;
            }
        const GLint location = gl_.GetAttribLocation(p->id, name.c_str());
        if (!found || location < 0) {
            delete l;
            return nullptr;
        }
        GlAttr a{static_cast<GLuint>(location), 4, GL_FLOAT, GL_FALSE, false, found->offset};
        switch (found->type) {
        case ElemType::F1: a.size = 1; break;
        case ElemType::F2: a.size = 2; break;
        case ElemType::F3: a.size = 3; break;
        case ElemType::F4: a.size = 4; break;
        case ElemType::UNorm4: a.type = GL_UNSIGNED_BYTE; a.normalised = GL_TRUE; break;
        case ElemType::UInt4: a.type = GL_UNSIGNED_BYTE; a.integer = true; break;
        }
        l->attrs.push_back(a);
    }
    gl_.GenVertexArrays(1, &l->vao);
    gl_.BindVertexArray(l->vao);
    for (const GlAttr& a : l->attrs) gl_.EnableVertexAttribArray(a.location);
    gl_.BindVertexArray(layout_ ? layout_->vao : 0);
    return reinterpret_cast<Layout*>(l);
}

void GlDevice::destroy(Layout* lay)
{
    GlLayout* l = L(lay);
    if (!l) return;
    if (layout_ == l) {
        layout_ = nullptr;
        gl_.BindVertexArray(0);
    }
    gl_.DeleteVertexArrays(1, &l->vao);
    delete l;
}

// ---- pipeline ---------------------------------------------------------------------------------

GLuint GlDevice::targetFbo(const std::array<GlTex*, 5>& key, bool* ok)
{
    *ok = true;
    bool any = false;
    for (int i = 0; i < 4; ++i) any |= key[static_cast<size_t>(i)] != nullptr;
    if (!any) return backFbo();
    // The common case, one target with its own depth or none: the texture's own framebuffer.
    // While the draws test neither depth nor stencil, a single-sampled target is drawn without
    // its depth-stencil buffer, which they cannot change: depth writes need the depth test.
    // Software rasterizers take their fast path for plain 2D drawing only without one.
    if (OwnFramebufferCase(key)) {
        GlTex* t = key[0];
        if (t->depthRb && !t->msaaRb && !depthStencilInUse()) return t->fbo;
        return t->drawFbo;
    }
    auto it = fbos_.find(key);
    if (it != fbos_.end()) return it->second;
    GLuint fbo = 0;
    gl_.GenFramebuffers(1, &fbo);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    GLenum draws[4];
    for (int i = 0; i < 4; ++i) {
        GlTex* t = key[static_cast<size_t>(i)];
        draws[i] = t ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        if (!t) continue;
        if (t->msaaRb) gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, t->msaaRb);
        else gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, t->tex, 0);
    }
    if (key[4] && key[4]->depthRb) gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, key[4]->depthRb);
    gl_.DrawBuffers(4, draws);
    if (gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl_.DeleteFramebuffers(1, &fbo);
        *ok = false;
        return 0;
    }
    fbos_[key] = fbo;
    return fbo;
}

// Whether the framebuffer of the current targets has their depth-stencil buffer attached.
bool GlDevice::depthAttached()
{
    const GlTex* d = targets_[4];
    bool ok = true;
    return d && d->depthRb && targetFbo(targets_, &ok) != d->fbo;
}

// From the first draw into the back buffer that tests depth or stencil: the frame so far is
// copied into the framebuffer that carries the back buffer's depth-stencil buffer, which the rest
// of the frame draws to. False (the draw goes to the window without them) if GL refuses it.
bool GlDevice::redirectBackBuffer()
{
    int w = 0, h = 0;
    backBufferSize(&w, &h);
    if (w <= 0 || h <= 0) return false;
    if (backFbo_ && (w != backW_ || h != backH_)) freeBackDepth();
    if (!backFbo_) {
        gl_.GenTextures(1, &backColour_);
        gl_.ActiveTexture(GL_TEXTURE0);
        gl_.BindTexture(GL_TEXTURE_2D, backColour_);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // The window's own order (BGRA on a software rasterizer, as in createTexture), so that
        // the copies in and out are row copies.
        if (caps_.software) gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        else gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_.BindTexture(GL_TEXTURE_2D, stageTex_[0] ? stageTex_[0]->tex : 0);
        gl_.GenRenderbuffers(1, &backDepth_);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, backDepth_);
        gl_.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        gl_.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl_.GenFramebuffers(1, &backFbo_);
        gl_.BindFramebuffer(GL_FRAMEBUFFER, backFbo_);
        gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backColour_, 0);
        gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, backDepth_);
        const bool complete = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            freeBackDepth();
            return false;
        }
        backW_ = w;
        backH_ = h;
        // A new buffer starts as the window's planes did after a clear, unless one is waiting.
        if (!backClearPending_) {
            backClearPending_ = true;
            backPendingDepth_ = 1.0f;
            backPendingStencil_ = 0;
        }
    }
    copyWhole(0, GL_BACK, backFbo_, w, h);
    backRedirected_ = true;
    gl_.BindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    if (backClearPending_) clear(nullptr, true, backPendingDepth_, backPendingStencil_);
    return true;
}

// The frame drawn in backFbo_ goes back to the window (unless all of its colour is about to be
// replaced); its depth and stencil stay for the next frame.
void GlDevice::endBackRedirect(bool copyBack)
{
    if (!backRedirected_) return;
    backRedirected_ = false;
    if (copyBack) copyWhole(backFbo_, GL_COLOR_ATTACHMENT0, 0, backW_, backH_);
    bindTargets();
}

// The colour of one framebuffer into another of the same size, unscaled and unflipped (a row
// copy on a software rasterizer). Blits obey the scissor: it is opened for the copy.
void GlDevice::copyWhole(GLuint from, GLenum readBuffer, GLuint to, int w, int h)
{
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl_.ReadBuffer(readBuffer);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl_.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_.Enable(GL_SCISSOR_TEST);
}

void GlDevice::freeBackDepth()
{
    if (backRedirected_) endBackRedirect(true);
    if (backFbo_) gl_.DeleteFramebuffers(1, &backFbo_);
    if (backDepth_) gl_.DeleteRenderbuffers(1, &backDepth_);
    if (backColour_) gl_.DeleteTextures(1, &backColour_);
    backFbo_ = backDepth_ = backColour_ = 0;
    backW_ = backH_ = 0;
}

// Binds the framebuffer of the current targets. When it attaches a depth-stencil buffer that
// was cleared while detached, the clear is made now.
bool GlDevice::bindTargets()
{
    bool ok = true;
    gl_.BindFramebuffer(GL_FRAMEBUFFER, targetFbo(targets_, &ok));
    GlTex* d = targets_[4];
    if (ok && d && d->depthClearPending && depthAttached()) clear(nullptr, true, d->pendingDepth, d->pendingStencil);
    return ok;
}

bool GlDevice::setTargets(Texture* const colour[4], Texture* depthOf)
{
    std::array<Texture*, 5> asked{colour[0], colour[1], colour[2], colour[3], depthOf};
    if (TargetsOutcomeOf(asked) == 0) return false;
    std::array<GlTex*, 5> key{T(asked[0]), T(asked[1]), T(asked[2]), T(asked[3]), T(asked[4])};
    const bool any = key[0] || key[1] || key[2] || key[3];
    bool ok = true;
    targetFbo(key, &ok);
    if (!ok) {
        bindTargets();
        return false;
    }
    const bool kindChanged = textureTarget_ != any;
    for (int i = 0; i < 4; ++i)
        if (key[static_cast<size_t>(i)]) key[static_cast<size_t>(i)]->drawnInto = true;
    targets_ = key;
    textureTarget_ = any;
    bindTargets();
    applyViewportScissor();
    if (kindChanged) applyRaster(true);
    return true;
}

void GlDevice::applyViewportScissor()
{
    Rect v = viewport_, s = scissor_;
    if (!textureTarget_) {
        // The back buffer keeps GL's bottom-up rows: convert the top-left rectangles.
        int w = 0, h = 0;
        backBufferSize(&w, &h);
        v.y = h - (v.y + v.h);
        s.y = h - (s.y + s.h);
    }
    gl_.Viewport(v.x, v.y, std::max(0, v.w), std::max(0, v.h));
    gl_.Scissor(s.x, s.y, std::max(0, s.w), std::max(0, s.h));
}

void GlDevice::setBlend(const BlendDesc& d)
{
    if (d == blend_) return;
    blend_ = d;
    applyBlend(false);
}

void GlDevice::applyBlend(bool)
{
    if (blend_.enable) gl_.Enable(GL_BLEND);
    else gl_.Disable(GL_BLEND);
    gl_.BlendFuncSeparate(GlFactor(blend_.src), GlFactor(blend_.dst), GlFactor(blend_.srcA), GlFactor(blend_.dstA));
    gl_.ColorMask((blend_.writeMask & 1) != 0, (blend_.writeMask & 2) != 0, (blend_.writeMask & 4) != 0, (blend_.writeMask & 8) != 0);
}

void GlDevice::setDepth(const DepthDesc& d)
{
    if (d == depth_) return;
    const bool wasInUse = depthStencilInUse();
    depth_ = d;
    applyDepth(false);
    // A target drawn without its depth-stencil buffer gets it back for these draws.
    if (depthStencilInUse() != wasInUse && targets_[4] && targets_[4]->depthRb) bindTargets();
}

void GlDevice::applyDepth(bool)
{
    // Depth test off also stops depth writes, as on the device the engine expects.
    if (depth_.test) gl_.Enable(GL_DEPTH_TEST);
    else gl_.Disable(GL_DEPTH_TEST);
    gl_.DepthMask(depth_.write ? GL_TRUE : GL_FALSE);
    gl_.DepthFunc(GlCompare(depth_.func));
    if (depth_.stencil) gl_.Enable(GL_STENCIL_TEST);
    else gl_.Disable(GL_STENCIL_TEST);
    gl_.StencilFunc(GlCompare(depth_.stencilFunc), depth_.ref, depth_.readMask);
    gl_.StencilMask(depth_.writeMask);
    gl_.StencilOp(GlStencilOp(depth_.fail), GlStencilOp(depth_.depthFail), GlStencilOp(depth_.pass));
}

void GlDevice::setRaster(const RasterDesc& d)
{
    if (d == raster_) return;
    raster_ = d;
    applyRaster(false);
}

void GlDevice::applyRaster(bool)
{
    gl_.PolygonMode(GL_FRONT_AND_BACK, raster_.wireframe ? GL_LINE : GL_FILL);
    // Front faces are clockwise on the target; texture targets are drawn mirrored in y.
    gl_.FrontFace(textureTarget_ ? GL_CCW : GL_CW);
    if (raster_.cull == Cull::None) {
        gl_.Disable(GL_CULL_FACE);
    } else {
        gl_.Enable(GL_CULL_FACE);
        gl_.CullFace(raster_.cull == Cull::Clockwise ? GL_FRONT : GL_BACK);
    }
}

void GlDevice::setSampler(int stage, const SamplerDesc& d)
{
    if (stage < 0 || stage > 7 || d == samplers_[stage]) return;
    samplers_[stage] = d;
    applySampler(stage, false);
}

void GlDevice::applySampler(int stage, bool)
{
    const SamplerDesc& d = samplers_[stage];
    const GLuint s = samplerObjects_[stage];
    // A texture of one level samples that level whatever the mip filter says; without a mip
    // filter the rasterizer spares the level-of-detail work per pixel. Only where minification
    // and magnification filter alike, so that the same filter applies either way (same pixels).
    const bool oneLevel = stageTex_[stage] && stageTex_[stage]->desc.mips == 1;
    samplerOneLevel_[stage] = oneLevel;
    GLenum minF;
    if (d.mip == Mip::Aniso) minF = GL_LINEAR_MIPMAP_LINEAR;
    else if (oneLevel && d.minLinear == d.magLinear) minF = d.minLinear ? GL_LINEAR : GL_NEAREST;
    else if (d.mip == Mip::Linear) minF = d.minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    else minF = d.minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    gl_.SamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minF));
    gl_.SamplerParameteri(s, GL_TEXTURE_MAG_FILTER, (d.magLinear || d.mip == Mip::Aniso) ? GL_LINEAR : GL_NEAREST);
    gl_.SamplerParameteri(s, GL_TEXTURE_WRAP_S, d.wrapU ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    gl_.SamplerParameteri(s, GL_TEXTURE_WRAP_T, d.wrapV ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    gl_.SamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.bias);
    gl_.SamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.minLod);
    gl_.SamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.maxLod);
    if (anisotropy_)
        gl_.SamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY,
                              d.mip == Mip::Aniso ? std::clamp(static_cast<float>(d.maxAniso), 1.0f, caps_.maxAniso) : 1.0f);
}

void GlDevice::setTexture(int stage, Texture* tex)
{
    if (stage < 0 || stage > 7) return;
    GlTex* t = T(tex);
    if (stageTex_[stage] == t) return;
    stageTex_[stage] = t;
    if (t && t->drawnInto && caps_.software && !isTarget(t)) awaitRasterizer(t);
    gl_.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
    gl_.BindTexture(GL_TEXTURE_2D, t ? t->tex : 0);
    gl_.ActiveTexture(GL_TEXTURE0);
    if (t && (t->desc.mips == 1) != samplerOneLevel_[stage] && samplers_[stage].mip != Mip::Aniso) applySampler(stage, false);
}

bool GlDevice::isTarget(const GlTex* t) const
{
    for (int i = 0; i < 4; ++i)
        if (targets_[static_cast<size_t>(i)] == t) return true;
    return false;
}

// A software rasterizer that is to sample a texture its queued drawing writes waits for all
// of that drawing first, asleep; then its threads and the caller each wake late. A wait as
// short as the last one (at most kAwakeWaitNs) is made here awake instead, yielding the
// processor to anyone who needs it, and ends as soon as the drawing is done; a longer one is
// made asleep, as the driver would.
void GlDevice::awaitRasterizer(GlTex* t)
{
    t->drawnInto = false;
    GLsync done = gl_.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!done) return;
    gl_.Flush();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    GLenum state = gl_.ClientWaitSync(done, 0, 0);
    if (lastRasterWait_ < std::chrono::nanoseconds(kAwakeWaitNs)) {
        const Clock::time_point until = start + std::chrono::nanoseconds(kAwakeWaitNs);
        while (state == GL_TIMEOUT_EXPIRED && Clock::now() < until) {
            std::this_thread::yield();
            state = gl_.ClientWaitSync(done, 0, 0);
        }
    }
    if (state == GL_TIMEOUT_EXPIRED) gl_.ClientWaitSync(done, 0, kAsleepWaitNs);
    lastRasterWait_ = Clock::now() - start;
    gl_.DeleteSync(done);
}

void GlDevice::setProgram(Program* prog)
{
    GlProg* p = P(prog);
    if (program_ == p) return;
    program_ = p;
    gl_.UseProgram(p ? p->id : 0);
}

void GlDevice::setInput(Layout* lay, Buffer* buf, uint32_t byteOffset)
{
    GlLayout* l = L(lay);
    GlBuf* b = B(buf);
    if (layout_ != l) {
        layout_ = l;
        gl_.BindVertexArray(l ? l->vao : 0);
    }
    if (!l || !b) return;
    // GL 3.3 keeps the buffer and offset in the attribute pointers: re-issue them on change.
    if (l->lastBuffer == b && l->lastOffset == byteOffset) return;
    l->lastBuffer = b;
    l->lastOffset = byteOffset;
    gl_.BindBuffer(GL_ARRAY_BUFFER, b->id);
    for (const GlAttr& a : l->attrs) {
        const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(byteOffset + a.offset));
        if (a.integer) gl_.VertexAttribIPointer(a.location, a.size, a.type, static_cast<GLsizei>(l->stride), at);
        else gl_.VertexAttribPointer(a.location, a.size, a.type, a.normalised, static_cast<GLsizei>(l->stride), at);
    }
}

void GlDevice::draw(Topology topology, uint32_t count)
{
    const bool alphaFromTexture = alphaFromTexture_;
    alphaFromTexture_ = false;
    if (!program_ || !layout_ || !layout_->lastBuffer || count == 0) return;
    if (!textureTarget_ && !backRedirected_ && depthStencilInUse()) redirectBackBuffer();
    pushUniforms(program_);
    const float fix = textureTarget_ ? -1.0f : 1.0f;
    if (program_->clipFix != fix) {
        program_->clipFix = fix;
        gl_.Uniform2f(program_->clipFixLocation, fix, 0.0f);
    }
    GLenum mode;
    switch (topology) {
    case Topology::Lines: mode = GL_LINES; break;
    case Topology::LineStrip: mode = GL_LINE_STRIP; break;
    case Topology::Triangles: mode = GL_TRIANGLES; break;
    case Topology::TriangleStrip: mode = GL_TRIANGLE_STRIP; break;
    default: mode = GL_POINTS; break;
    }
    // Mesa's software rasterizers send a whole draw call down their clipping path when any of
    // its vertices lies outside the view, at a cost that grows with the square of the call's
    // length: there, long lists are drawn in pieces of whole primitives. Their fast path for
    // plain 2D drawing wants one BGRA colour target and no depth-stencil buffer (see
    // createTexture and targetFbo).
    const GlTex* t = targets_[0];
    const bool plain2D = caps_.software && textureTarget_ && t && !t->msaaRb && t->desc.fmt == Format::RGBA8 && !targets_[1] &&
                         !targets_[2] && !targets_[3] && !depthAttached();
    const uint32_t list = plain2D ? kSoftwarePlainPiece : kSoftwareListPiece;
    const uint32_t piece = !caps_.software ? 0
                           : mode == GL_TRIANGLES ? list
                           : mode == GL_LINES     ? list / 3 * 2
                           : mode == GL_POINTS    ? list
                                                  : 0;
    // A software rasterizer copies the texels of an opaque texture where it would blend them
    // into the same pixels (see setAlphaFromTexture): 8-bit colour targets only, whose blend
    // with a source of alpha 1 is exact.
    const GlTex* source = stageTex_[0];
    const bool unblended = alphaFromTexture && caps_.software && blend_.enable && OpaqueSourceReplaces(blend_) && source &&
                           source->desc.mips < 32 && source->opaqueLevels == (1u << source->desc.mips) - 1 &&
                           (!textureTarget_ || (t && t->desc.fmt == Format::RGBA8 && !targets_[1] && !targets_[2] && !targets_[3]));
    if (unblended) gl_.Disable(GL_BLEND);
    if (piece == 0 || count <= piece) {
        gl_.DrawArrays(mode, 0, static_cast<GLsizei>(count));
    } else {
        for (uint32_t first = 0; first < count; first += piece)
            gl_.DrawArrays(mode, static_cast<GLint>(first), static_cast<GLsizei>(std::min(piece, count - first)));
    }
    if (unblended) gl_.Enable(GL_BLEND);
    if (caps_.software && count >= kSoftwareFlushVertices) gl_.Flush();
}

void GlDevice::clear(const float* rgba, bool depthStencil, float depth, uint8_t stencil)
{
    // A clear ignores the scissor and the write masks: open them, clear, restore the shadow.
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_.DepthMask(GL_TRUE);
    gl_.StencilMask(0xFF);
    if (rgba) {
        if (textureTarget_) {
            for (int i = 0; i < 4; ++i)
                if (targets_[static_cast<size_t>(i)]) gl_.ClearBufferfv(GL_COLOR, i, rgba);
        } else {
            gl_.ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
            gl_.Clear(GL_COLOR_BUFFER_BIT);
        }
    }
    if (depthStencil && textureTarget_ && targets_[4] && targets_[4]->depthRb) {
        GlTex* d = targets_[4];
        // Drawn without it, the clear waits for the next draw that uses it.
        d->depthClearPending = !depthAttached();
        d->pendingDepth = depth;
        d->pendingStencil = stencil;
        if (!d->depthClearPending) gl_.ClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
    }
    if (depthStencil && !textureTarget_) {
        backClearPending_ = !backRedirected_;
        backPendingDepth_ = depth;
        backPendingStencil_ = stencil;
        if (backRedirected_) gl_.ClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
    }
    gl_.Enable(GL_SCISSOR_TEST);
    applyBlend(true);
    applyDepth(true);
}

}  // namespace

void NoteBackBufferSize(Device& device, int w, int h) { static_cast<GlDevice&>(device).noteBackBufferSize(w, h); }

uint32_t BufferBytes(const Buffer* buf) { return buf ? B(buf)->size : 0; }

size_t UploadExtent(const Texture* tex, int mip, Rect r, const void* data, size_t bytes, uint32_t rowPitch)
{
    const GlTex* t = T(tex);
    if (!t || t->backBuffer || !data || mip < 0 || mip >= t->desc.mips) return 0;
    const int lw = std::max(1, t->desc.w >> mip), lh = std::max(1, t->desc.h >> mip);
    const int bpp = BytesPerPixel(t->desc.fmt);
    if (bpp == 0 || r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x > lw - r.w || r.y > lh - r.h) return 0;
    if (rowPitch < static_cast<uint32_t>(r.w * bpp) || rowPitch % bpp != 0) return 0;
    const size_t extent = static_cast<size_t>(rowPitch) * (r.h - 1) + static_cast<size_t>(r.w) * bpp;
    return bytes < extent ? 0 : extent;
}

BackBufferCopy BackBufferCopyOf(const Texture* tex, bool textureTarget, int backW, int backH)
{
    const GlTex* t = T(tex);
    if (t && t->backBuffer) return BackBufferCopy::AlreadyThere;  // drawn there already
    if (!t || !t->fbo || t->msaaRb || textureTarget || t->desc.fmt != Format::RGBA8 || t->desc.w != backW || t->desc.h != backH)
        return BackBufferCopy::Refused;
    return BackBufferCopy::Copy;
}

bool TargetCopyQualifies(const Texture* from, const std::array<Texture*, 4>& targets)
{
    const GlTex* t = T(from);
    const GlTex* d = T(targets[0]);
    return t && t->fbo && !t->msaaRb && d && d != t && d->fbo && !d->msaaRb && !targets[1] && !targets[2] && !targets[3] &&
           t->desc.fmt == Format::RGBA8 && d->desc.fmt == Format::RGBA8 && t->desc.w == d->desc.w && t->desc.h == d->desc.h;
}

int TargetsOutcomeOf(std::array<Texture*, 5>& key)
{
    // A frame target that the back buffer stands for: bound alone it is the back buffer (with
    // the depth-stencil buffer kept for it); beside textures it is left out.
    for (Texture*& k : key)
        if (k && T(k)->backBuffer) k = nullptr;
    const bool any = key[0] || key[1] || key[2] || key[3];
    if (!any) key[4] = nullptr;
    for (int i = 0; i < 4; ++i)
        if (key[static_cast<size_t>(i)] && !T(key[static_cast<size_t>(i)])->fbo) return 0;  // not a render target
    if (!any) return 1;
    return OwnFramebufferCase({T(key[0]), T(key[1]), T(key[2]), T(key[3]), T(key[4])}) ? 1 : -1;
}

}  // namespace gl

std::unique_ptr<Device> OpenGlDevice(void* window, Result* why)
{
    auto* w = static_cast<SDL_Window*>(window);
    if (!w) {
        if (why) *why = Result::InvalidArg;
        return nullptr;
    }
    PrepareWindowAttributes();
    // Hardware first; then the software rasterizer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            SDL_GL_UnloadLibrary();
            SDL_GL_LoadLibrary(nullptr);
        }
        SDL_GLContext ctx = SDL_GL_CreateContext(w);
        if (!ctx) continue;
        SDL_GL_MakeCurrent(w, ctx);
        auto dev = std::make_unique<gl::GlDevice>(w, ctx);
        std::string reason;
        if (dev->Init(&reason)) {
            if (why) *why = Result::Ok;
            return gl::OnThreadOfItsOwn(std::move(dev), w, ctx);
        }
        std::fprintf(stderr, "OpenGL device refused: %s\n", reason.c_str());
    }
    if (why) *why = Result::Failed;
    return nullptr;
}

void PrepareWindowAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // No depth or stencil planes: the device keeps the back buffer's own (see GlDevice).
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
#ifndef NDEBUG
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
#endif
}

}  // namespace gpu
