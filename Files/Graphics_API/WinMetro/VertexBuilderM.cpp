// The vertex batch, its ring of dynamic buffers and the draw call (see VertexBuilderM.h).
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Shader/Shader_Main.h"
#include "Platform/Console.h"

// Collects vertices in a CPU array and draws them in as few device calls as it can, with all batch
// state in this one object. VertexBuilder_AllocVerts hands out space while type, texture and
// format stay the same and no render state is pending; otherwise it flushes first.
// VertexBuilder_Flush copies the array into a ring of dynamic buffers and passes the range to
// VertexBuilder_Draw, which picks the shader and layout. VertexBuilder_EndFrame advances the frame
// number that decides when a ring buffer may be overwritten. Static buffers go through
// VertexBuilder_DrawBuffer, which flushes the batch before drawing.
VertexBuilder g_VertexBuilder;

namespace {

// Rounds up by doubling from 1: 100 gives 128, 128 stays 128, and 0 gives 1.
size_t NextPowerOfTwo(size_t n)
{
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Fans have no case here because VertexBuilder_Flush rewrites them as triangle lists before
// drawing.
gpu::Topology TopologyOf(int32_t type)
{
    switch (type) {
    case PRIM_LINELIST: return gpu::Topology::Lines;
    case PRIM_LINESTRIP: return gpu::Topology::LineStrip;
    case PRIM_TRIANGLELIST: return gpu::Topology::Triangles;
    case PRIM_TRIANGLESTRIP: return gpu::Topology::TriangleStrip;
    default: return gpu::Topology::Points;
    }
}

// The ring buffer that takes bytes of a batch this frame, made when none can.
DynamicVertexBuffer* TakeRingBuffer(VertexBuilder& vb, uint32_t bytes, int32_t stride)
{
    if (DynamicVertexBuffer* cur = vb.current) {
        const uint32_t s = static_cast<uint32_t>(stride);
        // The start is rounded up to a whole number of vertices, since the last batch may have had
        // another stride: 100 used bytes at stride 24 become 120.
        const uint32_t used = (cur->used + s - 1) / s * s;
        // The first test must come first: rounding can push the start past the end, and the
        // unsigned subtraction would then wrap to a huge size.
        if (used <= cur->size && bytes <= cur->size - used) {
            cur->used = used;
            return cur;
        }
        // Once around the ring from the successor: a buffer big enough, last used before this frame.
        DynamicVertexBuffer* b = cur->next ? cur->next : vb.head;
        // The walk starts after the current buffer and takes bufferCount steps, so the current one
        // is tried last and a ring of one can reuse itself.
        for (int i = 0; i < vb.bufferCount; ++i) {
            ++vb.ringProbes;
            if (b->size >= bytes && b->lastUse + 1 <= vb.frame) {
                // A start of 0 makes the flush map with Discard, so the old contents are given up
                // rather than written over.
                b->used = 0;
                vb.current = b;
                return b;
            }
            b = b->next ? b->next : vb.head;
        }
    }
    // Rounding down to whole vertices cannot make the buffer too small, because bytes is itself a
    // multiple of the stride.
    const uint32_t size = std::max(bytes, VERTEXBUILDER_MIN_BUFFER_BYTES) / static_cast<uint32_t>(stride) * static_cast<uint32_t>(stride);
    gpu::Result why = gpu::Result::Ok;
    gpu::Buffer* buffer = g_GpuDevice->createVertexBuffer(size, true, &why);
    if (!buffer) {
        GR_CHECK(why == gpu::Result::Ok ? gpu::Result::Failed : why, "GR_D3D_Device->CreateBuffer");
        return nullptr;
    }
    auto* d = new DynamicVertexBuffer;
    d->buffer = buffer;
    d->formatId = vb.formatId;
    d->stride = stride;
    d->size = size;
    if (!vb.head) {
        vb.head = d;
    } else {
        DynamicVertexBuffer* tail = vb.head;
        while (tail->next) tail = tail->next;
        tail->next = d;
    }
    ++vb.bufferCount;
    vb.current = d;
    return d;
}

// Type -1 matches no batch, so a second flush draws nothing and the next request starts afresh.
// The CPU array and its capacity stay for reuse.
void CloseBatch(VertexBuilder& vb)
{
    vb.count = 0;
    vb.type = -1;
    vb.needsFlush = true;
}

// Whether each of n vertices of the 24-byte format (u, v, colour, x, y, z) has alpha 1 (the
// colour's last byte), and in white whether each is opaque white.
bool AllAlphaOne(const uint8_t* vertices, int32_t n, bool* white)
{
    // The bits every colour has: all alphas are 1 when the top byte stays set, all colours
    // opaque white when every bit does.
    uint32_t common = 0xFFFFFFFFu;
    // For example, 0xFF00FF00 and 0xFF0000FF leave 0xFF000000: alpha is 1 throughout, but not all
    // is white. With no vertices both answers are true.
    for (int32_t i = 0; i < n; ++i) {
        uint32_t colour;
        std::memcpy(&colour, vertices + 24 * static_cast<size_t>(i) + 8, sizeof colour);
        common &= colour;
    }
    *white = common == 0xFFFFFFFFu;
    return (common >> 24) == 0xFFu;
}

}  // namespace

// The ids 16, 24 and 36 equal their vertex size in bytes and need no lookup. The result is at
// least 1 for these and for unknown ids, so callers can divide by it.
int32_t VertexFormat_Stride(int32_t formatId)
{
    if (formatId == 16 || formatId == 24 || formatId == 36) return formatId;
    // A format with no elements has size 0: a stride of 1 keeps the capacity sums from dividing by 0.
    if (VertexFormat* f = VertexFormat_Find(formatId)) return std::max(1, f->size);
    DebugConsole.Output("Invalid vertex format: 0x%x\n", formatId);
    return 1;
}

bool VertexFormat_HasPositionAndColour(int32_t usageMask) { return (usageMask & 0x6) == 0x6; }

// Returns room for n vertices, which the caller must fill before the next request, as that one may
// flush, restart or move the array. Null means the array could not grow; no vertices are then
// counted.
void* VertexBuilder_AllocVerts(int32_t type, GPUTexture* texture, int32_t formatId, int32_t n)
{
    VertexBuilder& vb = g_VertexBuilder;
    ++vb.requests;
    int32_t reserve = 0;
    // A pending state change also ends the batch, because the vertices already collected must be
    // drawn with the states they were requested under.
    const bool fits = vb.type == type && vb.texture == texture && vb.formatId == formatId && g_RenderStateManager.anyDirty == 0 &&
                      !vb.needsFlush && static_cast<int64_t>(vb.count) + n <= vb.capacity;
    if (!fits) {
        // Read before the flush, which sets the count to 0.
        const int32_t oldCount = vb.count;
        VertexBuilder_Flush();
        vb.type = type;
        vb.texture = texture;
        vb.formatId = formatId;
        const int32_t stride = VertexFormat_Stride(formatId);
        if (stride != vb.stride) {
            vb.stride = stride;
            vb.capacity = static_cast<int32_t>(vb.cpuBytes / static_cast<size_t>(stride));
        }
        // Strips and fans cannot be joined end to end without stray triangles or lines, so each
        // request of these types gets a batch of its own.
        vb.needsFlush = type == PRIM_LINESTRIP || type == PRIM_TRIANGLESTRIP || type == PRIM_TRIANGLEFAN;
        // After an overflow the array grows to hold the whole run next time (up to 16384 vertices).
        const int64_t run = static_cast<int64_t>(oldCount) + n;
        // With stride 24 and 4096 bytes the capacity is 170. If 150 vertices are held and 30 more
        // asked for, the run is 180, so 4320 bytes are required and the array grows to 8192 bytes,
        // or 341 vertices.
        if (run > vb.capacity && run <= 16384) reserve = oldCount;
    } else {
        reserve = 0;
    }
    const size_t required = static_cast<size_t>(vb.stride) * (static_cast<size_t>(vb.count) + n + reserve);
    if (required > vb.cpuBytes) {
        const size_t size = NextPowerOfTwo(required);
        auto* grown = static_cast<uint8_t*>(std::realloc(vb.cpu, size));
        if (!grown) return nullptr;
        vb.cpu = grown;
        vb.cpuBytes = size;
        vb.capacity = static_cast<int32_t>(size / static_cast<size_t>(vb.stride));
    }
    uint8_t* out = vb.cpu + static_cast<size_t>(vb.count) * vb.stride;
    vb.count += n;
    return out;
}

// Gives back the last n vertices of a request that turned out too large; n must not exceed what
// the open batch holds.
void VertexBuilder_ReleaseVerts(int32_t n)
{
    VertexBuilder& vb = g_VertexBuilder;
    vb.count -= n;
}

// Draws the open batch, if any, then closes it. The batch is closed even without a device or when
// mapping fails, so its vertices are dropped and not retried.
void VertexBuilder_Flush()
{
    VertexBuilder& vb = g_VertexBuilder;
    if (vb.type != -1 && g_GpuDevice) {
        int32_t c = vb.count, drawType = vb.type;
        if (vb.type == PRIM_TRIANGLEFAN) {
            // Each vertex after the second adds a triangle: 5 fan vertices become 3 triangles, or
            // 9 vertices, and fewer than 3 become none.
            c = vb.count >= 3 ? (vb.count - 2) * 3 : 0;
            drawType = PRIM_TRIANGLELIST;
        }
        const uint32_t bytes = static_cast<uint32_t>(c) * static_cast<uint32_t>(vb.stride);
        DynamicVertexBuffer* d = TakeRingBuffer(vb, bytes, vb.stride);
        // A batch of no vertices has nothing to write: the device maps no empty range.
        uint8_t* dst = d && bytes ? static_cast<uint8_t*>(g_GpuDevice->map(d->buffer, d->used > 0 ? gpu::MapMode::NoOverwrite : gpu::MapMode::Discard,
                                                                          d->used, bytes))
                                  : nullptr;
        if (d && bytes && !dst) GR_CHECK(gpu::Result::Failed, "GR_D3D_Context->Map");
        if (d && (dst || !bytes)) {
            d->lastUse = vb.frame;
            const size_t s = static_cast<size_t>(vb.stride);
            if (dst) {
                uint8_t* out = dst;
                if (vb.type == PRIM_TRIANGLEFAN) {
                    // Each triangle repeats vertex 0 and takes two neighbours: 0 1 2, then 0 2 3,
                    // then 0 3 4.
                    for (int32_t i = 1; i + 1 < vb.count; ++i) {
                        std::memcpy(out, vb.cpu, s);
                        std::memcpy(out + s, vb.cpu + s * i, s);
                        std::memcpy(out + 2 * s, vb.cpu + s * (i + 1), s);
                        out += 3 * s;
                    }
                } else {
                    std::memcpy(out, vb.cpu, bytes);
                }
                g_GpuDevice->unmap(d->buffer);
            }
            GR_Texture_SetStage(vb.textureStage, vb.texture);
            bool white = false;
            // Reads the CPU array with the count before fan expansion, not the mapped memory,
            // which is meant for writing only.
            const bool alphaOne = vb.formatId == 24 && AllAlphaOne(vb.cpu, vb.count, &white);
            VertexBuilder_Draw(drawType, c, d->used, vb.formatId, d->buffer, white, alphaOne);
            // Advanced only after the draw, which needs the old value as the batch's start offset.
            d->used += bytes;
            vb.verticesThisFrame += c;
            ++vb.batchesThisFrame;
            vb.largestBatch = std::max<int64_t>(vb.largestBatch, c);
        }
    }
    CloseBatch(vb);
    // Pending states are committed last, so that the batch just drawn still used the earlier ones.
    g_RenderStateManager.CommitDirty();
}

// Draws count vertices from byteOffset with the current script shader, or else with a built-in
// program chosen by the format's usage mask. Without a matching layout it logs a line and draws
// nothing.
void VertexBuilder_Draw(int32_t type, int32_t count, uint32_t byteOffset, int32_t formatId, gpu::Buffer* buffer, bool white,
                        bool alphaOne)
{
    if (!g_GpuDevice || !buffer) return;
    const int32_t stride = VertexFormat_Stride(formatId);
    gpu::Program* program = nullptr;
    gpu::Layout* layout = nullptr;
    const bool scriptShader = Shader_CurrentDraws();
    if (scriptShader) {
        layout = Shader_PrepareDraw(formatId);
        g_BuiltinProgramBound = -1;
        // The script shader's constants replace the built-in ones: they go again at the next built-in draw.
        g_D3DDirty |= D3DDIRTY_CONSTANTS;
    } else {
        int32_t usage = 0;
        if (formatId == 16) usage = 0x6;
        else if (formatId == 24) usage = 0x16;
        else if (formatId == 36) usage = 0x1E;
        else if (VertexFormat* f = VertexFormat_Find(formatId)) usage = f->usageMask;
        // Other custom formats have no built-in shader that reads their vertices: no layout.
        const int which = GR_D3D_BuiltinProgramFor(usage, white);
        if (which >= 0) {
            program = GR_D3D_BuiltinProgram(which);
            layout = GR_D3D_BuiltinLayout(formatId, which);
        }
        g_BuiltinProgramBound = which;
    }
    if (!layout) {
        DebugConsole.Output("Draw failed due to invalid input layout\n");
        return;
    }
    g_GpuDevice->setInput(layout, buffer, byteOffset);
    if (program) g_GpuDevice->setProgram(program);
    (void)stride;
    GR_D3D_ApplyStates(!scriptShader);
    // Applies to built-in programs only: a script shader computes its own alpha, so opaque vertex
    // colours say nothing about its result.
    if (alphaOne && program) g_GpuDevice->setAlphaFromTexture(true);
    g_GpuDevice->draw(TopologyOf(type), static_cast<uint32_t>(count));
}

void VertexBuilder_DrawBuffer(int32_t type, int32_t count, uint32_t byteOffset, int32_t formatId, GPUTexture* texture, GPUVertexBuffer* buffer)
{
    if (!buffer || !buffer->buffer) return;
    // Flushing first keeps the drawing order, and commits pending states so that this draw uses
    // them.
    VertexBuilder_Flush();
    GR_Texture_SetStage(g_VertexBuilder.textureStage, texture);
    VertexBuilder_Draw(type, count, byteOffset, formatId, buffer->buffer);
    ++g_VertexBuilder.batchesThisFrame;
}

// Vertices still in the batch are discarded, not drawn, so whoever wants them shown must flush
// before this. Raising the frame number lets buffers last used in the ended frame be taken again.
void VertexBuilder_EndFrame()
{
    VertexBuilder& vb = g_VertexBuilder;
    ++vb.frame;
    CloseBatch(vb);
    vb.verticesThisFrame = vb.batchesThisFrame = vb.requests = vb.ringProbes = 0;
}

// Frees the device side only; the CPU array and open batch stay, and the next flush starts a new
// ring.
void VertexBuilder_ReleaseAll()
{
    VertexBuilder& vb = g_VertexBuilder;
    for (DynamicVertexBuffer* d = vb.head; d;) {
        DynamicVertexBuffer* next = d->next;
        if (g_GpuDevice) g_GpuDevice->destroy(d->buffer);
        delete d;
        d = next;
    }
    vb.head = vb.current = nullptr;
    vb.bufferCount = 0;
    GR_D3D_ReleaseBuiltinShaders();
    Shader_ReleaseDeviceObjects();
}

// Keeps a later flush from binding a freed texture, and a new texture at the same address from
// matching the old batch. The vertices collected stay in the batch.
void VertexBuilder_ForgetTexture(GPUTexture* texture)
{
    if (g_VertexBuilder.texture == texture) g_VertexBuilder.texture = nullptr;
}

void VertexBuilder_Free()
{
    VertexBuilder_ReleaseAll();
    std::free(g_VertexBuilder.cpu);
    g_VertexBuilder.cpu = nullptr;
    g_VertexBuilder.cpuBytes = 0;
    // With no capacity and no bytes, the next request allocates the array again.
    g_VertexBuilder.capacity = 0;
    CloseBatch(g_VertexBuilder);
}

// Without a device only the format and sizes are recorded. The result is true in every case, so
// success shows in the buffer pointer; Upload and VertexBuilder_DrawBuffer do nothing while it is
// null.
bool GPUVertexBuffer::Create(int32_t format, int32_t vertexCount, uint32_t createFlags)
{
    flags = createFlags;
    formatId = format;
    stride = VertexFormat_Stride(format);
    size = static_cast<uint32_t>(std::max(0, vertexCount)) * static_cast<uint32_t>(stride);
    if (!g_GpuDevice) return true;
    gpu::Result why = gpu::Result::Ok;
    buffer = g_GpuDevice->createVertexBuffer(size, (createFlags & 0x2) != 0, &why);
    if (!buffer) GR_CHECK(why == gpu::Result::Ok ? gpu::Result::Failed : why, "GR_D3D_Device->CreateBuffer");
    return true;
}

// Writes at most the buffer's size; any bytes beyond it are ignored.
void GPUVertexBuffer::Upload(const void* bytes, uint32_t length)
{
    if (buffer && g_GpuDevice) g_GpuDevice->update(buffer, bytes, std::min(length, size));
}

void GPUVertexBuffer::Release()
{
    if (buffer && g_GpuDevice) g_GpuDevice->destroy(buffer);
    // Clearing the pointer makes a second call harmless and turns later uploads and draws into
    // no-ops.
    buffer = nullptr;
}
