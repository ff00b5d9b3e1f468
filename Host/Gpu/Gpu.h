// The GPU as the graphics engine needs it: one device with its window output, textures (plain,
// render targets with depth-stencil, multisampled), vertex buffers, programs with their
// reflection, input layouts, fixed pipeline states described by value, draws, clears and
// read-back. Two backends implement it: "gl" (OpenGL 3.3 core through SDL2) and "record" (CPU
// objects that record every draw, for tests). Engine code includes only this header.
//
// Conventions every backend keeps:
// - Rectangles are pixels with the origin at the top-left, on every target, the back buffer too.
// - Texture memory is row 0 = top; uploads and read-backs pass rows top first.
// - Clip space is Direct3D's: x and y in -1..1 with +y up on the screen, depth 0..1. A program's
//   vertex stage writes that; the backend makes it fit its own API.
// - "Clockwise" means as seen on the target (y down).
// - Main thread only. Nothing here reports to scripts; callers turn results into messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gpu {

// Device result codes (the numbers the engine's reports print) and one of our own.
enum class Result : uint32_t {
    Ok = 0,
    InvalidArg = 0x80070057,
    DeviceRemoved = 0x887A0005,
    DeviceReset = 0x887A0007,
    InvalidCall = 0x887A0001,
    NotAvailable = 0x887A0022,
    Occluded = 0x087A0001,
    Failed = 0xE0470001,
};
inline bool Failed(Result r) { return static_cast<int32_t>(r) < 0; }

// Texture formats by the engine's surface format codes.
enum class Format : int32_t { None = 0, RGBA8 = 6, R16F = 9, R32F = 10, BGRA4 = 11, R8 = 12, RG8 = 13, RGBA16F = 14, RGBA32F = 15 };
// Bytes per pixel of a format (0 for None).
int BytesPerPixel(Format f);
// The format of an engine format code, None for codes no texture can have.
Format FormatFromCode(int32_t code);

enum class Topology : int32_t { Points = 1, Lines, LineStrip, Triangles, TriangleStrip };
enum class Factor : int32_t {
    Zero = 1, One, SrcColour, InvSrcColour, SrcAlpha, InvSrcAlpha, DstAlpha, InvDstAlpha,
    DstColour, InvDstColour, SrcAlphaSat, Constant = 14, InvConstant = 15
};
enum class Compare : int32_t { Never = 1, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class StencilOp : int32_t { Keep = 1, Zero, Replace, IncrSat, DecrSat, Invert, IncrWrap, DecrWrap };
enum class Cull : int32_t { None = 0, Clockwise = 1, CounterClockwise = 2 };
enum class Mip : int32_t { Point = 0, Linear = 1, Aniso = 2 };
enum class ElemType : int32_t { F1 = 1, F2, F3, F4, UNorm4, UInt4 };
enum class Semantic : int32_t {
    Position = 1, Colour, Normal, TexCoord, BlendWeight, BlendIndices, PSize,
    Tangent, Binormal, TessFactor, PositionT, Fog, Depth, Sample
};
enum class MapMode { Discard, NoOverwrite };

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};
struct BlendDesc {
    bool enable = false;
    Factor src = Factor::One, dst = Factor::Zero, srcA = Factor::One, dstA = Factor::Zero;
    uint8_t writeMask = 15;  // bit 0 red, 1 green, 2 blue, 3 alpha
    bool operator==(const BlendDesc&) const = default;
};
struct DepthDesc {
    bool test = false, write = false;
    Compare func = Compare::LessEqual;
    bool stencil = false;
    uint8_t readMask = 0xFF, writeMask = 0xFF, ref = 0;
    Compare stencilFunc = Compare::Always;
    StencilOp fail = StencilOp::Keep, depthFail = StencilOp::Keep, pass = StencilOp::Keep;
    bool operator==(const DepthDesc&) const = default;
};
struct RasterDesc {
    bool wireframe = false;
    Cull cull = Cull::None;
    bool operator==(const RasterDesc&) const = default;
};
struct SamplerDesc {
    bool magLinear = true, minLinear = true;
    Mip mip = Mip::Point;
    bool wrapU = false, wrapV = false;  // false: clamp
    float bias = 0.0f, minLod = 0.0f, maxLod = 16.0f;
    int32_t maxAniso = 16;
    bool operator==(const SamplerDesc&) const = default;
};
struct TextureDesc {
    int32_t w = 0, h = 0;
    Format fmt = Format::RGBA8;
    int32_t mips = 1;
    bool renderTarget = false;
    bool depth = false;       // render targets: with a depth-stencil buffer
    int32_t samples = 1;      // render targets: multisampled when above 1 (resolved by resolve())
    // Render targets: the frame, copied to the back buffer before every present. A backend may
    // let the back buffer itself stand for a single-sampled RGBA8 one of its size: bound, it
    // binds the back buffer, it reads as the back buffer, and its copy to the back buffer is
    // already made; it is never sampled.
    bool frame = false;
};
struct Element {
    Semantic sem;
    int32_t index;     // semantic index
    ElemType type;
    uint32_t offset;   // byte offset in the vertex
};
struct Caps {
    int32_t maxSide = 2048;       // largest texture side
    uint32_t msaaMask = 0;        // supported sample counts as bits 2, 4, 8, 16
    uint16_t formatMask = 0;      // bit n: format code n can be sampled, rendered to and blended
    float maxAniso = 1.0f;
    bool software = false;        // a software rasterizer
};
struct Adapter {
    std::string description;
    uint32_t vendor = 0, device = 0, subsys = 0, revision = 0;
    uint64_t vram = 0, sysram = 0, shared = 0;
};
struct Output {
    bool present = false;         // a containing output that can wait for the vertical blank
    int32_t desktopW = 0, desktopH = 0;
    float refreshHz = 60.0f;
    uint64_t monitor = 0;         // identifies the display the window is on
};
// One uniform of a program, laid out in 16-byte register packing inside the program's block:
// each uniform starts on a register; an array of n vectors of N floats takes 16(n-1)+4N bytes;
// a 4x4 matrix takes 64 bytes per element.
struct Uniform {
    std::string name;             // without a trailing "[0]"
    uint32_t offset, size;        // bytes in the block
    int32_t typeCode;             // 1 bool, 2 int, 3 float, 5 float matrix, 19 uint
    int32_t columns, rows, elements;  // elements 0 = not an array
};
struct Reflection {
    uint32_t blockBytes = 0;
    std::vector<Uniform> uniforms;
    std::vector<std::pair<std::string, int32_t>> samplers;                         // name, stage
    std::vector<std::pair<std::string, std::pair<Semantic, int32_t>>> inputs;     // name, (semantic, index)
};
struct Texture;
struct Buffer;
struct Program;
struct Layout;

class Device {
public:
    // Opens a device on a window (an SDL_Window*; the gl backend needs one made with
    // PrepareWindowAttributes first). recording: the record backend, which needs no window.
    // Hardware first, then a software rasterizer. Null on failure, with the reason in why.
    static std::unique_ptr<Device> Open(void* window, bool recording, Result* why);
    virtual ~Device() = default;

    virtual const Caps& caps() const = 0;
    virtual Adapter adapter() const = 0;
    virtual Output output() const = 0;
    virtual void* native(int which) const = 0;              // 0 device, 1 context, 2 window
    virtual int msaaLevels(Format, int samples) const = 0;  // 0 = unsupported
    virtual Result resize(int w, int h) = 0;                // the back buffer follows the window
    virtual void backBufferSize(int* w, int* h) const = 0;
    virtual Result setFullscreen(bool on) = 0;
    virtual bool waitForVBlank() = 0;                       // false: no output can wait
    virtual Result present(int interval) = 0;
    virtual Result lost() const = 0;                        // Ok, or why the device is gone
    virtual void flush() = 0;

    // resources
    virtual Texture* createTexture(const TextureDesc&, Result*) = 0;
    virtual const TextureDesc& describe(const Texture*) const = 0;
    // Writes a rectangle of a mip level; data holds rows of rowPitch bytes, top first. Refuses
    // (InvalidArg) a rectangle outside the level or data shorter than rowPitch*(h-1) + w*bpp.
    virtual Result upload(Texture*, int mip, Rect, const void* data, size_t bytes, uint32_t rowPitch) = 0;
    virtual void resolve(Texture*) = 0;                     // multisampled drawing -> the texture
    // Copies a single-sampled RGBA8 render target of the back buffer's size onto the back buffer
    // while the back buffer is the bound target, texel for pixel (rows top first, as a draw of
    // it at 1:1 with blending off writes them; the scissor applies, depth and stencil stay).
    // False, with nothing done, where the backend has no such copy or the texture does not qualify.
    virtual bool copyToBackBuffer(Texture*) = 0;
    // The same onto the bound target: the back buffer as copyToBackBuffer, or a single-sampled
    // RGBA8 texture of the source's size that is the only colour target. False, with nothing
    // done, where the backend has no such copy or the two do not qualify.
    virtual bool copyToTarget(Texture*) = 0;
    // Reads a rectangle of mip 0 in the texture's own format, top row first, rows of rowPitch
    // bytes. Null texture: the back buffer (RGBA8). False when the rectangle is outside.
    virtual bool read(Texture*, Rect, void* out, size_t outBytes, uint32_t rowPitch) = 0;
    virtual Buffer* createVertexBuffer(uint32_t bytes, bool cpuWrite, Result*) = 0;
    virtual void* map(Buffer*, MapMode, uint32_t offset, uint32_t bytes) = 0;
    virtual void unmap(Buffer*) = 0;
    virtual Result update(Buffer*, const void* data, uint32_t bytes) = 0;
    // Compiles a program; on failure null with failedStage 0 (vertex) or 1 (pixel) and the log.
    virtual Program* createProgram(std::string_view vs, std::string_view fs, int* failedStage, std::string* log) = 0;
    virtual const Reflection& reflect(const Program*) const = 0;
    // Sets uniform `index` of the program from its bytes in block (laid out per Reflection).
    virtual void uploadUniform(Program*, int index, const uint8_t* block) = 0;
    // An input layout of a vertex format for a program; null when an input of the program
    // finds no element of equal semantic and index.
    virtual Layout* createLayout(Program*, std::span<const Element>, uint32_t stride) = 0;
    virtual void destroy(Texture*) = 0;
    virtual void destroy(Buffer*) = 0;
    virtual void destroy(Program*) = 0;
    virtual void destroy(Layout*) = 0;

    // pipeline
    // Binds up to four colour targets and the depth-stencil of a render target texture; all
    // colour slots null: the back buffer (no depth).
    // False when the combination cannot be bound (sizes or sample counts differ); the previous
    // targets then stay bound.
    virtual bool setTargets(Texture* const colour[4], Texture* depthOf) = 0;
    virtual void setViewport(Rect) = 0;
    virtual void setScissor(Rect) = 0;
    virtual void setBlend(const BlendDesc&) = 0;
    virtual void setDepth(const DepthDesc&) = 0;
    virtual void setRaster(const RasterDesc&) = 0;
    virtual void setSampler(int stage, const SamplerDesc&) = 0;
    virtual void setTexture(int stage, Texture*) = 0;
    virtual void setProgram(Program*) = 0;
    virtual void setInput(Layout*, Buffer*, uint32_t byteOffset) = 0;
    // For the next draw only: its fragments' alpha is the alpha of the stage-0 texture (a
    // built-in program over vertices of alpha 1). A backend may then leave blending off for
    // it where the texture is opaque and the blend state makes an opaque source replace the
    // target exactly (the same pixels, without reading the target).
    virtual void setAlphaFromTexture(bool) = 0;
    virtual void draw(Topology, uint32_t count) = 0;
    // Clears the bound targets whole, whatever the viewport, scissor and write masks: colour
    // when rgba is given, depth and stencil when depthStencil.
    virtual void clear(const float* rgba, bool depthStencil, float depth, uint8_t stencil) = 0;

    // Any format converted to RGBA8 rows (null texture: the back buffer), top first.
    virtual bool readRGBA8(Texture* orBackBuffer, Rect, std::vector<uint8_t>& out) = 0;
};

// Window attributes the gl backend needs, set before the window is created: OpenGL 3.3 core,
// double buffered, 8-bit RGBA with depth and stencil planes (for frames drawn straight into the
// back buffer), no multisampling on the window itself.
void PrepareWindowAttributes();
// The software rasterizer's thread count, set before the video system starts: Mesa's llvmpipe
// starts one drawing thread and one compute thread per core unless LP_NUM_THREADS names a
// count; a 2D frame needs at most 4 of each. A count the environment names is kept.
void LimitDriverThreads();
// Pixel conversions: n pixels of a format to RGBA8 (floats clamped to 0..1; R -> (r,0,0,255),
// RG -> (r,g,0,255), BGRA4 expanded x17), and one colour packed into a format's bytes.
void ConvertToRGBA8(Format f, const uint8_t* src, size_t n, uint8_t* out);
void PackColour(Format f, const float rgba[4], uint8_t* out);
uint16_t FloatToHalf(float v);
float HalfToFloat(uint16_t h);
// Text of a result code for reports.
const char* ResultName(Result r);
// Errors the gl backend's debug output reported since start (builds with assertions only; tests
// expect 0 after their work).
int DebugErrorCount();

// Internal: the backends' openers.
std::unique_ptr<Device> OpenGlDevice(void* window, Result* why);
std::unique_ptr<Device> OpenRecordDevice();

}  // namespace gpu
