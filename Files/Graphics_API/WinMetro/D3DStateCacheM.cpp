// The device-side state cache, the built-in shaders and the lights (see D3DStateCacheM.h).
//
// The built-in shaders' four constant blocks (matrices, vertex material, lights, pixel material)
// are kept on the CPU with a version each; every built-in program remembers the versions it
// holds, so a block reaches a program once per change, whichever program draws next.
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Shader/Shader_Builtin.h"
#include "Files/Shader/Shader_Objects.h"
#include "Platform/Console.h"

// Turns cached render states into device state and shader constants. GR_D3D_SetRenderState,
// GR_D3D_SetSamplerState and the light functions write CPU values and set bits in g_D3DDirty;
// GR_D3D_ApplyStates reads those bits, recomputes the constant blocks they name, uploads what the
// bound built-in program lacks and hands fresh blend, depth, raster and sampler descriptions to
// the device. Programs and input layouts are made on first request and cached until released. A
// caller sets g_BuiltinProgramBound before applying, since the constants go to that program.
D3DStateCache g_D3DStateCache;
// All bits start set, so the first GR_D3D_ApplyStates with constants computes every block and
// sends every state before anything relies on them.
uint32_t g_D3DDirty = 0xFFFFFFFF;
Light g_Lights[8] = {};
float g_AmbientColour[4] = {0, 0, 0, 1};
int32_t g_BuiltinProgramBound = -1;

namespace {

// One slot only: a second GR_D3D_SaveStates before the restore overwrites the first.
D3DStateCache g_backup;

// Uniform names of the four blocks, in the order of kBlockOf.
enum UniformName : int {
    // The order matters twice: kUniformNames is indexed by these values, and BlockOfUniform finds
    // a uniform's block by comparing against the last entry of each run. A new uniform belongs
    // inside its block's run, with its name at the same position in the table.
    U_WORLD, U_WORLDVIEW, U_WORLDVIEWPROJ,                          // matrices
    U_LIGHTING, U_FOGENABLE, U_FOGSTART, U_RCPFOGRANGE,             // vertex material
    U_AMBIENT, U_DIRDIR, U_DIRCOL, U_POINTPOS, U_POINTCOL,          // lights
    U_FOGCOL, U_ALPHATEST, U_ALPHAREF,                              // pixel material (and fogenable)
    U_COUNT
};
const char* const kUniformNames[U_COUNT] = {"worldmat", "worldviewmat", "worldviewprojmat", "lightingenable", "fogenable",
                                            "fogstart", "rcpfogrange", "ambientcol", "dirlight_dir", "dirlight_col",
                                            "pointlight_pos", "pointlight_col", "fogcol", "alphatestenable", "alpharef"};
enum Block : int { B_MATRICES, B_VMATERIAL, B_LIGHTS, B_PMATERIAL, B_COUNT };
// Indexed by Block, so the entries follow that enum's order; GR_D3D_ApplyStates uses them to tell
// which blocks a dirty word touches.
const uint32_t kBlockBits[B_COUNT] = {D3DDIRTY_MATRICES, D3DDIRTY_VMATERIAL, D3DDIRTY_LIGHTS, D3DDIRTY_PMATERIAL};

// CPU copies of the blocks' values.
struct Constants {
    // The field sizes have to agree with the byte counts in UniformData: a matrix is 16 floats or
    // 64 bytes, and an array of eight four-float rows is 128 bytes.
    float world[16], worldView[16], worldViewProj[16];
    int32_t lighting, fogEnable;
    float fogStart, rcpFogRange;
    float ambient[4];
    float dirDir[8][4], dirCol[8][4], pointPos[8][4], pointCol[8][4];
    float fogCol[3];
    int32_t alphaTest;
    float alphaRef;
} g_constants;
// Versions start at 1 while a new program's seen values are 0, so a freshly built program counts
// as out of date for all four blocks and gets them all on its first draw.
uint32_t g_blockVersion[B_COUNT] = {1, 1, 1, 1};

// One built-in program and what it currently holds. A program pointer of null with built set means
// that compiling failed and is not tried again; built false means that it has not been asked for
// yet.
struct BuiltinProg {
    gpu::Program* program = nullptr;
    bool built = false;               // compiled (or failed to) on the device in use
    int index[U_COUNT];               // uniform index in the program's reflection, -1 when absent
    uint32_t seen[B_COUNT] = {};      // block versions it holds
    std::vector<uint8_t> block;       // scratch block laid out per its reflection
};
BuiltinProg g_programs[BUILTIN_COUNT];
// Input layouts by (format id, program).
std::map<std::pair<int32_t, int>, gpu::Layout*> g_layouts;

// Passes on the state values 2 to 11, 14 and 15 unchanged and turns all others into 1, so 0, 12 or
// a stray large value gives factor 1. The argument is unsigned, so a negative state becomes a huge
// number and also ends at 1.
int32_t BlendFromState(uint32_t v) { return (v >= 2 && v <= 11) || v == 14 || v == 15 ? static_cast<int32_t>(v) : 1; }
// Accepts the same values as BlendFromState, but four of them are replaced for the alpha channel:
// 3 becomes 5, 4 becomes 6, 9 becomes 7 and 10 becomes 8.
int32_t BlendFromStateAlpha(uint32_t v)
{
    switch (v) {
    case 3: return 5;
    case 4: return 6;
    case 9: return 7;
    case 10: return 8;
    case 2: case 5: case 6: case 7: case 8: case 11: case 14: case 15: return static_cast<int32_t>(v);
    default: return 1;
    }
}
// Values outside 1 to 7 all become 8, so an unset 0 and a real 8 give the same comparison.
int32_t CompareFromState(int32_t v) { return v >= 1 && v <= 7 ? v : 8; }
// Values outside 2 to 8 fall back to operation 1, which also covers an unset 0.
int32_t StencilOpFromState(int32_t v) { return v >= 2 && v <= 8 ? v : 1; }

// Refreshes the CPU copy of one block from the state cache, the matrix set or the light table. It
// neither uploads nor changes a version; GR_D3D_ApplyStates raises the version right after the
// call, and that is what makes programs fetch the new values.
void ComputeBlock(int b)
{
    Constants& c = g_constants;
    const D3DStateCache& s = g_D3DStateCache;
    switch (b) {
    case B_MATRICES:
        std::memcpy(c.world, g_MatrixSet.m[MATRIX_WORLD], 64);
        std::memcpy(c.worldView, g_MatrixSet.m[MATRIX_WORLD_VIEW], 64);
        // The combined matrix is derived here from the current world-view and projection matrices,
        // so a change to either has to set D3DDIRTY_MATRICES to reach the shaders.
        Matrix_Multiply(c.worldViewProj, g_MatrixSet.m[MATRIX_WORLD_VIEW], g_MatrixSet.m[MATRIX_PROJECTION]);
        break;
    case B_VMATERIAL: {
        c.lighting = s.lightingEnable ? 1 : 0;
        c.fogEnable = s.fogEnable ? 1 : 0;
        c.fogStart = s.fogStart;
        const float range = s.fogEnd - s.fogStart;
        // The reciprocal is computed once here. Fog from 100 to 300 gives 1/200 = 0.005; an end
        // equal to or below the start gives 1, which avoids a division by zero and a negative
        // factor.
        c.rcpFogRange = range > 0.0f ? 1.0f / range : 1.0f;
        break;
    }
    case B_LIGHTS:
        std::memcpy(c.ambient, g_AmbientColour, sizeof c.ambient);
        for (int i = 0; i < 8; ++i) {
            // Each slot is first blanked in both arrays, with zero colours, because a light fills
            // only one of the two. If light 2 is a point light, pointPos[2] and pointCol[2] take
            // its values while dirDir[2] and dirCol[2] stay blank; a disabled light leaves both
            // blank.
            const float blank[4] = {0, 1, 0, 1};
            std::memcpy(c.dirDir[i], blank, 16);
            std::memcpy(c.pointPos[i], blank, 16);
            std::memset(c.dirCol[i], 0, 16);
            std::memset(c.pointCol[i], 0, 16);
            const Light& l = g_Lights[i];
            if (!l.enabled) continue;
            // The range travels in the fourth component, next to the position or direction.
            const float v[4] = {l.x, l.y, l.z, l.range};
            const float col[4] = {l.r, l.g, l.b, l.a};
            std::memcpy(l.kind == 0 ? c.dirDir[i] : c.pointPos[i], v, 16);
            std::memcpy(l.kind == 0 ? c.dirCol[i] : c.pointCol[i], col, 16);
        }
        break;
    case B_PMATERIAL:
        // Fog enable is written by this block as well as by the vertex material block, so either
        // one can be computed alone and still leave the shared value current.
        c.fogEnable = s.fogEnable ? 1 : 0;
        // Red is in the lowest byte: 0x0000FF gives 1, 0, 0. There is no fourth component, which
        // matches the 12 bytes that UniformData reports.
        c.fogCol[0] = static_cast<float>(s.fogColour & 0xFF) / 255.0f;
        c.fogCol[1] = static_cast<float>(s.fogColour >> 8 & 0xFF) / 255.0f;
        c.fogCol[2] = static_cast<float>(s.fogColour >> 16 & 0xFF) / 255.0f;
        c.alphaTest = s.alphaTestEnable ? 1 : 0;
        // The 0 to 255 reference is scaled to 0 to 1, so 128 becomes about 0.502.
        c.alphaRef = static_cast<float>(s.alphaRef) / 255.0f;
        break;
    }
}

// Where a uniform's values live and how many bytes; arrays of vec4 take one register each.
const void* UniformData(int u, uint32_t* bytes, bool* vec4Array)
{
    Constants& c = g_constants;
    *vec4Array = false;
    switch (u) {
    case U_WORLD: *bytes = 64; return c.world;
    case U_WORLDVIEW: *bytes = 64; return c.worldView;
    case U_WORLDVIEWPROJ: *bytes = 64; return c.worldViewProj;
    case U_LIGHTING: *bytes = 4; return &c.lighting;
    case U_FOGENABLE: *bytes = 4; return &c.fogEnable;
    case U_FOGSTART: *bytes = 4; return &c.fogStart;
    case U_RCPFOGRANGE: *bytes = 4; return &c.rcpFogRange;
    case U_AMBIENT: *bytes = 16; return c.ambient;
    case U_DIRDIR: *bytes = 128; *vec4Array = true; return c.dirDir;
    case U_DIRCOL: *bytes = 128; *vec4Array = true; return c.dirCol;
    case U_POINTPOS: *bytes = 128; *vec4Array = true; return c.pointPos;
    case U_POINTCOL: *bytes = 128; *vec4Array = true; return c.pointCol;
    case U_FOGCOL: *bytes = 12; return c.fogCol;
    case U_ALPHATEST: *bytes = 4; return &c.alphaTest;
    case U_ALPHAREF: *bytes = 4; return &c.alphaRef;
    default: *bytes = 0; return nullptr;
    }
}

// Relies on the uniforms of a block being consecutive in UniformName. Fog enable is reported as
// vertex material here; UploadBlock adds it to the pixel material block itself.
int BlockOfUniform(int u)
{
    if (u <= U_WORLDVIEWPROJ) return B_MATRICES;
    if (u <= U_RCPFOGRANGE) return B_VMATERIAL;
    if (u <= U_POINTCOL) return B_LIGHTS;
    return B_PMATERIAL;
}

// Brings one block of one program up to date. Each uniform of the block that the program really
// has is copied into the scratch block at its reflected offset and then uploaded from there. The
// caller makes sure that bp.program is not null.
void UploadBlock(BuiltinProg& bp, int b)
{
    const gpu::Reflection& r = g_GpuDevice->reflect(bp.program);
    for (int u = 0; u < U_COUNT; ++u) {
        // Fog enable belongs to two blocks, so it is sent with either of them.
        const bool ofBlock = BlockOfUniform(u) == b || (u == U_FOGENABLE && b == B_PMATERIAL);
        if (!ofBlock || bp.index[u] < 0) continue;
        const gpu::Uniform& un = r.uniforms[static_cast<size_t>(bp.index[u])];
        uint32_t bytes = 0;
        bool vec4Array = false;
        const void* data = UniformData(u, &bytes, &vec4Array);
        // The copy is capped at the size the shader declares. If a light array were declared with
        // 64 bytes, only the first four of the eight rows would be copied, and the neighbouring
        // uniforms in the scratch block would stay intact.
        std::memcpy(&bp.block[un.offset], data, std::min(bytes, un.size));
        g_GpuDevice->uploadUniform(bp.program, bp.index[u], bp.block.data());
    }
    // Recorded even when the program uses none of the block's uniforms; otherwise such a program
    // would be walked again on every draw.
    bp.seen[b] = g_blockVersion[b];
}

// Builds the whole description from the cache each time, so a change to one blend state resends
// all of them together.
gpu::BlendDesc BlendDescNow()
{
    const D3DStateCache& s = g_D3DStateCache;
    gpu::BlendDesc d;
    d.enable = s.blendEnable;
    d.src = static_cast<gpu::Factor>(BlendFromState(static_cast<uint32_t>(s.srcBlend)));
    d.dst = static_cast<gpu::Factor>(BlendFromState(static_cast<uint32_t>(s.destBlend)));
    d.srcA = static_cast<gpu::Factor>(BlendFromStateAlpha(static_cast<uint32_t>(s.srcBlendAlpha)));
    d.dstA = static_cast<gpu::Factor>(BlendFromStateAlpha(static_cast<uint32_t>(s.destBlendAlpha)));
    // Keeps the four low bits, the part of the mask the cache defines.
    d.writeMask = static_cast<uint8_t>(s.colourWriteMask & 15);
    return d;
}

// Depth and stencil share one description and one dirty bit. Masks and reference are cut to their
// low eight bits, so a read mask of 0xFFFFFFFF arrives as 0xFF.
gpu::DepthDesc DepthDescNow()
{
    const D3DStateCache& s = g_D3DStateCache;
    gpu::DepthDesc d;
    d.test = s.depthEnable;
    d.write = s.zWrite;
    d.func = static_cast<gpu::Compare>(CompareFromState(s.zFunc));
    d.stencil = s.stencilEnable;
    d.readMask = static_cast<uint8_t>(s.stencilReadMask);
    d.writeMask = static_cast<uint8_t>(s.stencilWriteMask);
    d.ref = static_cast<uint8_t>(s.stencilRef);
    d.stencilFunc = static_cast<gpu::Compare>(CompareFromState(s.stencilFunc));
    d.fail = static_cast<gpu::StencilOp>(StencilOpFromState(s.stencilFail));
    d.depthFail = static_cast<gpu::StencilOp>(StencilOpFromState(s.stencilDepthFail));
    d.pass = static_cast<gpu::StencilOp>(StencilOpFromState(s.stencilPass));
    return d;
}

gpu::RasterDesc RasterDescNow()
{
    const D3DStateCache& s = g_D3DStateCache;
    gpu::RasterDesc d;
    // Modes 1 and 2 both draw as wireframe; every other value, including the 3 set by
    // GR_D3D_ResetStateCache, draws filled.
    d.wireframe = s.fillMode == 1 || s.fillMode == 2;
    // Any mode other than 1 and 2 disables culling.
    d.cull = s.cullMode == 1 ? gpu::Cull::Clockwise : s.cullMode == 2 ? gpu::Cull::CounterClockwise : gpu::Cull::None;
    return d;
}

// The stage indexes the cache arrays directly, so it must be 0 to 7.
gpu::SamplerDesc SamplerDescOf(int stage)
{
    const D3DStateCache& s = g_D3DStateCache;
    gpu::SamplerDesc d;
    d.magLinear = s.magFilter[stage] == 1;
    d.minLinear = s.minFilter[stage] == 1;
    d.mip = s.mipFilter[stage] == 2 ? gpu::Mip::Aniso : s.mipFilter[stage] == 1 ? gpu::Mip::Linear : gpu::Mip::Point;
    // Wrapping is chosen by the value 0, so a zeroed cache entry wraps.
    d.wrapU = s.addressU[stage] == 0;
    d.wrapV = s.addressV[stage] == 0;
    // Bias and mip limits are stored as the bit patterns of floats, so they are reinterpreted; a
    // plain integer conversion would turn 1.0, held as 0x3F800000, into a huge number.
    d.bias = RenderState_BitsFloat(s.mipBias[stage]);
    d.minLod = RenderState_BitsFloat(s.minMip[stage]);
    d.maxLod = RenderState_BitsFloat(s.maxMip[stage]);
    d.maxAniso = static_cast<int32_t>(s.maxAniso[stage]);
    return d;
}

// The function pointer may be unset, which counts as no.
bool Major1() { return g_pfnStatesMajorVersion1 && g_pfnStatesMajorVersion1(); }

// Compiles built-in program i on the device in use the first time a draw asks for it: a game
// pays at start-up only for the programs its first frames draw with. A failure is reported once
// and the program stays absent.
BuiltinProg* BuiltinBuilt(int i)
{
    if (i < 0 || i >= BUILTIN_COUNT) return nullptr;
    BuiltinProg& bp = g_programs[i];
    // Without a device the slot is returned with built still false, so a request made later, once
    // a device exists, does compile it.
    if (bp.built || !g_GpuDevice) return &bp;
    // Set before compiling, so a program that fails is not compiled and reported again on every
    // draw.
    bp.built = true;
    int stage = -1;
    std::string log;
    bp.program = g_GpuDevice->createProgram(kShaderBuiltinVS[i], kShaderBuiltinPS[i], &stage, &log);
    if (!bp.program) {
        GR_CHECK(gpu::Result::Failed, stage == 0 ? "GR_D3D_Device->CreateVertexShader" : "GR_D3D_Device->CreatePixelShader");
        DebugConsole.Output("Built-in shader %d: %s\n", i, log.c_str());
        return &bp;
    }
    const gpu::Reflection& r = g_GpuDevice->reflect(bp.program);
    for (int u = 0; u < U_COUNT; ++u) {
        // The reflection is searched by name once, and the index is kept for later uploads. A
        // uniform the program lacks stays at -1, which UploadBlock skips.
        bp.index[u] = -1;
        for (size_t k = 0; k < r.uniforms.size(); ++k)
            if (r.uniforms[k].name == kUniformNames[u]) bp.index[u] = static_cast<int>(k);
    }
    bp.block.assign(r.blockBytes, 0);
    // Zero is older than the starting version of every block, so the next apply uploads all four.
    for (uint32_t& v : bp.seen) v = 0;
    return &bp;
}

}  // namespace

// May compile the program on its first call, so null means an index out of range, no device or a
// failed build.
gpu::Program* GR_D3D_BuiltinProgram(int which)
{
    BuiltinProg* bp = BuiltinBuilt(which);
    return bp ? bp->program : nullptr;
}

// Matches the exact usage mask and then picks the cheapest variant the current states allow, so
// the choice has to be made again after fog, alpha test or lighting changes. With mask 0x16 and
// fog on the result is BUILTIN_TEXTURED even if white is true; with fog and alpha test off, white
// selects BUILTIN_TEXTURED_WHITE.
int GR_D3D_BuiltinProgramFor(int32_t usageMask, bool white)
{
    const D3DStateCache& s = g_D3DStateCache;
    const bool plain = !s.fogEnable && !s.alphaTestEnable;
    switch (usageMask) {
    case 0x6: return plain ? BUILTIN_COLOUR_PLAIN : BUILTIN_COLOUR;
    case 0x16: return !plain ? BUILTIN_TEXTURED : white ? BUILTIN_TEXTURED_WHITE : BUILTIN_TEXTURED_PLAIN;
    // The normal is read only when lighting is on.
    case 0x1E: return s.lightingEnable ? BUILTIN_LIT : plain ? BUILTIN_TEXTURED_PLAIN : BUILTIN_NORMAL;
    default: return -1;
    }
}

// Finds or makes the layout for a format and program pair. The program is requested first, because
// createLayout needs it compiled; this also rejects an index out of range before g_programs is
// indexed.
gpu::Layout* GR_D3D_BuiltinLayout(int formatId, int program)
{
    if (!g_GpuDevice || !GR_D3D_BuiltinProgram(program)) return nullptr;
    auto key = std::make_pair(formatId, program);
    auto it = g_layouts.find(key);
    if (it != g_layouts.end()) return it->second;
    std::vector<gpu::Element> elements;
    uint32_t stride = 0;
    // For these three formats the id is also the vertex size in bytes, so it serves as the stride.
    // Other ids are looked up, and an id not found leaves the stride at 0 and yields no layout.
    if (formatId == 16 || formatId == 24 || formatId == 36) {
        elements = VertexFormat_BuiltinElements(formatId);
        stride = static_cast<uint32_t>(formatId);
    } else if (VertexFormat* f = VertexFormat_Find(formatId)) {
        elements = f->inputElements;
        stride = static_cast<uint32_t>(f->size);
    }
    gpu::Layout* layout = stride ? g_GpuDevice->createLayout(g_programs[program].program, elements, stride) : nullptr;
    if (!layout && stride) GR_CHECK(gpu::Result::InvalidArg, "GR_D3D_Device->CreateInputLayout");
    // A null result is cached too, so a failing pair is reported once and not retried on each draw
    // until the entry is dropped.
    g_layouts[key] = layout;
    return layout;
}

void GR_D3D_ForgetFormatLayouts(int32_t formatId)
{
    // The iterator moves on only when nothing was erased, since erase already returns the next
    // entry. One format may have several entries, one for each program it was drawn with.
    for (auto it = g_layouts.begin(); it != g_layouts.end();) {
        if (it->first.first == formatId) {
            if (g_GpuDevice && it->second) g_GpuDevice->destroy(it->second);
            it = g_layouts.erase(it);
        } else {
            ++it;
        }
    }
    Shader_ForgetFormatLayouts(formatId);
}

// Stores one committed state and marks the group it belongs to; nothing reaches the device until
// GR_D3D_ApplyStates. Values come as raw 32 bits and are read as flag, integer or float according
// to the state. Numbers not listed are ignored and mark nothing.
void GR_D3D_SetRenderState(int n, uint32_t v)
{
    D3DStateCache& s = g_D3DStateCache;
    const auto i = static_cast<int32_t>(v);
    switch (n) {
    case 6: s.srcBlend = i; g_D3DDirty |= D3DDIRTY_BLEND; break;
    case 7: s.destBlend = i; g_D3DDirty |= D3DDIRTY_BLEND; break;
    case 34: s.srcBlendAlpha = i; g_D3DDirty |= D3DDIRTY_BLEND; break;
    case 35: s.destBlendAlpha = i; g_D3DDirty |= D3DDIRTY_BLEND; break;
    case 12: s.blendEnable = v != 0; g_D3DDirty |= D3DDIRTY_BLEND; break;
    case 24: s.colourWriteMask = i; g_D3DDirty |= D3DDIRTY_BLEND; break;
    case 1:
        s.depthEnable = v != 0;
        // When Major1 holds, depth writing follows the depth test switch. A later commit of state
        // 4 can still change it on its own, so the order of the two commits matters.
        if (Major1()) s.zWrite = v != 0;
        g_D3DDirty |= D3DDIRTY_DEPTH;
        break;
    case 4: s.zWrite = v != 0; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 9: s.zFunc = i; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 25: s.stencilEnable = v != 0; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 26: s.stencilFail = i; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 27: s.stencilDepthFail = i; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 28: s.stencilPass = i; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 29: s.stencilFunc = i; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 30: s.stencilRef = i; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 31: s.stencilReadMask = v; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 32: s.stencilWriteMask = v; g_D3DDirty |= D3DDIRTY_DEPTH; break;
    case 2: s.fillMode = i; g_D3DDirty |= D3DDIRTY_RASTER; break;
    case 8: s.cullMode = i; g_D3DDirty |= D3DDIRTY_RASTER; break;
    case 5: s.alphaTestEnable = v != 0; g_D3DDirty |= D3DDIRTY_PMATERIAL; break;
    case 10: s.alphaRef = i; g_D3DDirty |= D3DDIRTY_PMATERIAL; break;
    case 15: s.fogColour = v; g_D3DDirty |= D3DDIRTY_PMATERIAL; break;
    // Fog enable is read by both material blocks, so both are marked.
    case 13: s.fogEnable = v != 0; g_D3DDirty |= D3DDIRTY_PMATERIAL | D3DDIRTY_VMATERIAL; break;
    // The value carries a float's bit pattern, not a number to convert.
    case 17: s.fogStart = RenderState_BitsFloat(v); g_D3DDirty |= D3DDIRTY_VMATERIAL; break;
    case 18: s.fogEnd = RenderState_BitsFloat(v); g_D3DDirty |= D3DDIRTY_VMATERIAL; break;
    case 21: s.lightingEnable = v != 0; g_D3DDirty |= D3DDIRTY_VMATERIAL; break;
    default: break;
    }
}

void GR_D3D_SetSamplerState(int stage, int state, uint32_t v)
{
    // Beyond stage 7 the shifted bit would leave the sampler range: stage 7 gives 0x800, while
    // stage 8 would give 0x1000, the pixel material bit. The arrays also have only eight entries.
    if (stage < 0 || stage > 7) return;
    D3DStateCache& s = g_D3DStateCache;
    switch (state) {
    case SS_MAGFILTER: s.magFilter[stage] = v; break;
    case SS_MINFILTER: s.minFilter[stage] = v; break;
    case SS_ADDRESSU: s.addressU[stage] = v; break;
    case SS_ADDRESSV: s.addressV[stage] = v; break;
    case SS_MIPFILTER: s.mipFilter[stage] = v; break;
    case SS_MINMIP: s.minMip[stage] = v; break;
    case SS_MAXMIP: s.maxMip[stage] = v; break;
    case SS_MIPBIAS: s.mipBias[stage] = v; break;
    case SS_MAXANISO: s.maxAniso[stage] = v; break;
    default: return;  // mip enable is the texture code's
    }
    // A stage without a texture gets its sampler when a texture is bound there.
    if (GR_Texture_GetStage(stage)) g_D3DDirty |= D3DDIRTY_SAMPLER0 << stage;
}

void GR_D3D_MarkSamplerDirty(int stage)
{
    if (stage >= 0 && stage < 8) g_D3DDirty |= D3DDIRTY_SAMPLER0 << stage;
}

// Sends the samplers of all marked stages and clears their bits. The result is one past the
// highest stage handled: 4 when stages 0 and 3 were marked, 0 when none was. Without a device the
// bits are still cleared.
int GR_D3D_BuildSamplers()
{
    int last = -1;
    for (int stage = 0; stage < 8; ++stage) {
        if (!(g_D3DDirty & (D3DDIRTY_SAMPLER0 << stage))) continue;
        if (g_GpuDevice) g_GpuDevice->setSampler(stage, SamplerDescOf(stage));
        g_D3DDirty &= ~(D3DDIRTY_SAMPLER0 << stage);
        last = stage;
    }
    return last + 1;
}

// Called before a draw. With applyConstants false the device states are still sent, but the
// constant bits stay set for a later call that does want them.
void GR_D3D_ApplyStates(bool applyConstants)
{
    if (!g_GpuDevice) return;
    if (applyConstants) {
        // Blocks are recomputed even when no built-in program is bound. Their dirty bits are
        // cleared below, so the raised version is what later tells a built-in program that it is
        // behind.
        for (int b = 0; b < B_COUNT; ++b)
            if (g_D3DDirty & kBlockBits[b]) {
                ComputeBlock(b);
                ++g_blockVersion[b];
            }
        // This runs before the early return for a clean dirty word, because switching programs
        // sets no bit. If the lights are at version 5 and the program bound now last saw 3, it
        // needs the upload although nothing changed since the previous draw.
        if (g_BuiltinProgramBound >= 0 && g_BuiltinProgramBound < BUILTIN_COUNT) {
            BuiltinProg& bp = g_programs[g_BuiltinProgramBound];
            if (bp.program)
                for (int b = 0; b < B_COUNT; ++b)
                    if (bp.seen[b] != g_blockVersion[b]) UploadBlock(bp, b);
        }
    }
    if (g_D3DDirty == 0) return;
    if (g_D3DDirty & D3DDIRTY_BLEND) g_GpuDevice->setBlend(BlendDescNow());
    if (g_D3DDirty & D3DDIRTY_DEPTH) g_GpuDevice->setDepth(DepthDescNow());
    if (g_D3DDirty & D3DDIRTY_RASTER) g_GpuDevice->setRaster(RasterDescNow());
    // 0xFF0 covers the eight sampler bits, 0x10 to 0x800.
    if (g_D3DDirty & 0xFF0) GR_D3D_BuildSamplers();
    // With dirty word 0x4003 and no constants wanted, the blend state is sent and 0x4001 remains,
    // the lights and matrices.
    g_D3DDirty = applyConstants ? 0 : (g_D3DDirty & D3DDIRTY_CONSTANTS);
}

void GR_D3D_SaveStates() { g_backup = g_D3DStateCache; }

void GR_D3D_RestoreStates()
{
    g_D3DStateCache = g_backup;
    // 0x3FFE marks everything fed by the cache: blend, depth, raster, eight samplers and both
    // materials. Matrices and lights are left out because they are kept elsewhere and the backup
    // does not touch them.
    g_D3DDirty |= 0x3FFE;
}

// Sets only the fields listed here; stencil, fog, alpha test, sampler and other states keep their
// values. All groups fed by the cache are marked even so.
void GR_D3D_ResetStateCache()
{
    D3DStateCache& s = g_D3DStateCache;
    s.srcBlend = s.srcBlendAlpha = 2;
    s.destBlend = s.destBlendAlpha = 1;
    s.cullMode = 0;
    s.lightingEnable = true;
    s.blendEnable = false;
    s.depthEnable = true;
    s.fillMode = 3;
    g_D3DDirty |= 0x3FFE;
}

// Used when the device's own state can no longer be relied on, such as after a new device is made.
// The mask works out to 0x7FFF, and raising the versions makes every built-in program take its
// constants again.
void GR_D3D_MarkAllDirty()
{
    g_D3DDirty = 0xFFFFFFFF & (D3DDIRTY_CONSTANTS | 0x3FFE);
    for (int b = 0; b < B_COUNT; ++b) ++g_blockVersion[b];
}

void GR_D3D_ReleaseStateObjects()
{
    // State objects are descriptions held by the device; nothing to free but the marks.
    GR_D3D_MarkAllDirty();
}

// Layouts are destroyed before the programs they were made with, and both need a live device. The
// tables are cleared in either case, which also returns every program to the not yet built state.
void GR_D3D_ReleaseBuiltinShaders()
{
    if (g_GpuDevice) {
        for (auto& [key, layout] : g_layouts)
            if (layout) g_GpuDevice->destroy(layout);
        for (BuiltinProg& bp : g_programs)
            if (bp.program) g_GpuDevice->destroy(bp.program);
    }
    g_layouts.clear();
    for (BuiltinProg& bp : g_programs) bp = BuiltinProg();
    g_BuiltinProgramBound = -1;
}

bool GR_D3D_CreateBuiltinShaders()
{
    VertexBuilder_ReleaseAll();
    // The vertex builder is released first, so that happens even when there is no device and the
    // function returns false.
    if (!g_GpuDevice) return false;
    // The programs and their input layouts are made by the first draw that needs each.
    for (BuiltinProg& bp : g_programs) bp.built = false;
    return true;
}

// Defining a light leaves its enabled flag alone, so a new light shows only after Light_Enable.
// Colours hold red in the lowest byte: 0x0080FF gives red 1, green about 0.502 and blue 0. An
// index outside 0 to 7 is ignored.
void Light_DefineDirection(int n, float dx, float dy, float dz, uint32_t colour)
{
    if (n < 0 || n > 7) return;
    Light& l = g_Lights[n];
    l.kind = 0;
    l.x = dx;
    l.y = dy;
    l.z = dz;
    l.r = static_cast<float>(colour & 0xFF) / 255.0f;
    l.g = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
    l.b = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    l.a = 1.0f;
    g_D3DDirty |= D3DDIRTY_LIGHTS;
}

void Light_DefinePoint(int n, float x, float y, float z, float range, uint32_t colour)
{
    if (n < 0 || n > 7) return;
    // Shares the colour unpacking and the dirty mark; the kind has to be set afterwards, because
    // this call sets it to directional.
    Light_DefineDirection(n, x, y, z, colour);
    g_Lights[n].kind = 1;
    g_Lights[n].range = range;
}

// The definition is kept while a light is off, so switching it on again needs no new definition.
void Light_Enable(int n, bool enable)
{
    if (n < 0 || n > 7) return;
    g_Lights[n].enabled = enable;
    g_D3DDirty |= D3DDIRTY_LIGHTS;
}

// The ambient colour travels in the lights block, hence the same dirty bit as the lights
// themselves.
void Light_DefineAmbient(uint32_t colour)
{
    g_AmbientColour[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    g_AmbientColour[1] = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
    g_AmbientColour[2] = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    g_AmbientColour[3] = 1.0f;
    g_D3DDirty |= D3DDIRTY_LIGHTS;
}
