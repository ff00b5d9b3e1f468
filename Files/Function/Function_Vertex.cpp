// Vertex buffers built by scripts (see Function_Vertex.h).
#include "Files/Function/Function_Vertex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Surface.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Shader/Shader_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Scripts fill vertex buffers through the built-ins here, and the buffers are then drawn from
// memory or from a GPU copy. A handle is an index into g_buffers; Begin sets the format, the
// writers append elements, and End makes the buffer ready for Submit or Freeze. The writers and
// the submit and freeze built-ins exist in a checked and an unchecked form, and
// Vertex_SwapCheckedBuiltins rebinds the script names between them. Submit copies unfrozen
// vertices into the shared batch, while a frozen buffer flushes that batch and is drawn directly.
// Surface hooks for the buffer built-ins are registered here too.
#define VB_BUILTIN(name) static void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
#define UNUSED_ARGS \
    (void)self;     \
    (void)other

namespace {

constexpr int32_t TYPE_FLOAT1 = 1, TYPE_FLOAT2 = 2, TYPE_FLOAT3 = 3, TYPE_FLOAT4 = 4, TYPE_COLOUR = 5, TYPE_UBYTE4 = 6;
// USAGE_ANY is a wildcard for CheckedElement: the element is then chosen by type alone and the
// order warning is skipped.
constexpr int32_t USAGE_ANY = 0, USAGE_POSITION = 1, USAGE_COLOUR = 2, USAGE_NORMAL = 3, USAGE_TEXCOORD = 4;
// Submit copies a buffer in one piece only when it is below both limits; otherwise it has to be
// split into chunks.
constexpr uint32_t BATCH_BYTES = 0x90000;
constexpr uint32_t BATCH_VERTICES = 16384;

// The table owns its buffers, and the index is the handle scripts hold. A null entry is a free
// slot that VertexBuffer_Create fills again, so entries must not be erased or moved while handles
// are in use.
std::vector<VertexBuffer*> g_buffers;

void Result(RValue& result, double v) { RValue_AssignReal(&result, v); }

// Grows the storage to capacity + capacity / 2 + stride bytes (contents kept); also far enough
// for `need` bytes past the length.
void Grow(VertexBuffer* b, uint32_t stride, uint32_t need)
{
    // The sum is made in 64 bits so that it cannot wrap. With capacity 256 and stride 24 the new
    // size is 256 + 128 + 24 = 408 bytes.
    uint64_t cap = static_cast<uint64_t>(b->capacity) + b->capacity / 2 + stride;
    // Growth by half may still be too little for a nearly empty buffer with a large stride, so the
    // size is raised to length + need where that is greater.
    cap = std::max<uint64_t>(cap, static_cast<uint64_t>(b->length) + need);
    auto* grown = static_cast<uint8_t*>(std::realloc(b->storage, static_cast<size_t>(cap)));
    if (!grown) {
        DebugConsole.Output("VERTEX BUILDER: out of memory\n");
        std::abort();
    }
    // realloc leaves the added bytes undefined. Clearing them keeps the state calloc gave the
    // first block, so skipped bytes read as zero.
    std::memset(grown + b->capacity, 0, static_cast<size_t>(cap - b->capacity));
    b->storage = grown;
    b->capacity = static_cast<uint32_t>(cap);
}

// Accepts null, and a frozen buffer whose storage is already null. The table is not touched, so
// the caller has to clear the slot that held the pointer.
void FreeBuffer(VertexBuffer* b)
{
    if (!b) return;
    std::free(b->storage);
    if (b->gpu) {
        b->gpu->Release();
        delete b->gpu;
    }
    delete b;
}

// ---- checked writers ------------------------------------------------------------------------

// The buffer a checked writer writes to, after the count, handle and building checks.
VertexBuffer* CheckedTarget(int argc, RValue* args, int expected)
{
    // The expected count includes the handle, so a three-float writer expects 4.
    if (argc != expected) {
        Runtime_Error("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b || b->frozen || !b->storage) {
        Runtime_Error("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    // End sets buildingFormat back to -1, so this also refuses writes after vertex_end until the
    // next Begin.
    if (b->buildingFormat == -1) {
        Runtime_Error("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return b;
}

// Finds the element a writer fills and returns where its bytes go (null after the error).
uint8_t* CheckedElement(VertexBuffer* b, int32_t usage, int32_t type, int32_t altType, const char* name)
{
    VertexFormat* f = VertexFormat_Find(b->buildingFormat);
    if (!f) {
        Runtime_Error("VERTEX BUILDER: vertex format invalid\n\n");
        return nullptr;
    }
    // A format of size 0 is treated as one byte wide, which keeps the length moving forward.
    const uint32_t stride = static_cast<uint32_t>(std::max(1, f->size));
    // Room for the whole vertex is made when its first element arrives. Later elements lie within
    // the same stride, so they normally need no growth.
    if (b->writtenMask == 0 && b->capacity < b->length + stride) Grow(b, stride, stride);
    const VertexFormatElement* match = nullptr;
    bool any = false;
    // Takes the first matching element not yet written in this vertex. A format with two float2
    // texture coordinates is thus filled by two vertex_texcoord calls, the first going to the
    // earlier element. The flag any separates "no such element in the format" from "all such
    // elements already written".
    for (const VertexFormatElement& e : f->elements) {
        if ((e.type != type && e.type != altType) || (usage != USAGE_ANY && e.usage != usage)) continue;
        any = true;
        if (!(b->writtenMask & static_cast<uint32_t>(e.bit))) {
            match = &e;
            break;
        }
    }
    if (!any) {
        Runtime_Error("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return nullptr;
    }
    if (!match) {
        Runtime_Error("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        return nullptr;
    }
    // The element counts as written from here on, before the caller has stored its bytes, so the
    // caller must go on to fill the returned address.
    b->writtenMask |= static_cast<uint32_t>(match->bit);
    if (usage != USAGE_ANY) {
        // This is a warning only: the offset comes from the element, so the data still lands in
        // the right place. One line is printed for each unwritten element with a lower bit; with
        // bits 1, 2 and 4, writing 4 first prints two.
        for (const VertexFormatElement& e : f->elements)
            if (e.bit < match->bit && !(b->writtenMask & static_cast<uint32_t>(e.bit)))
                DebugConsole.Output(
                    "warning - %s - vertex buffer is being filled out of order, should be filled in same order as format declaration\n",
                    name);
    }
    // The element must lie inside the vertex and the storage (a format's offsets always do).
    const uint64_t at = static_cast<uint64_t>(b->length) + static_cast<uint64_t>(std::max(0, match->offset));
    if (at + static_cast<uint64_t>(VertexFormat_ElementSize(match->type)) > b->capacity) Grow(b, stride, stride);
    // The address is taken after any growth, because Grow may move the storage. It holds until the
    // next Grow, freeze or delete.
    uint8_t* dst = b->storage + at;
    // A vertex is complete when every element bit is set, in whatever order they came. Only then
    // does length move, by a full stride, so until that point all elements are placed relative to
    // the same vertex start. dst was computed earlier and is not affected.
    if (b->writtenMask == static_cast<uint32_t>(f->elementMask)) {
        b->writtenMask = 0;
        ++b->vertexCount;
        b->length += stride;
    }
    return dst;
}

// Stores n consecutive floats taken from argument index first onward; dst must have 4 * n bytes
// reserved. memcpy is used because an element may start at an address not aligned for a float.
void WriteFloats(uint8_t* dst, int argc, RValue* args, int first, int n)
{
    for (int i = 0; i < n; ++i) {
        const float v = Arg_GetFloat(argc, args, first + i);
        std::memcpy(dst + 4 * i, &v, 4);
    }
}

// Puts the alpha byte above the low 24 bits of the colour and drops whatever the colour had in its
// top byte. Colour 0x0000FF with an alpha byte of 127 gives 0x7F0000FF.
uint32_t ColourWord(int32_t colour, double alpha)
{
    const uint32_t ai = Colour_AlphaByte(alpha, AlphaRounding::Truncate);
    return (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (ai << 24);
}

// Shared body of the checked float writers. N sets both the expected argument count, N + 1 with
// the handle, and the number of floats stored, so it must agree with the size of the element type
// passed in.
template <int N>
void CheckedFloats(int argc, RValue* args, int32_t usage, int32_t type, const char* name)
{
    VertexBuffer* b = CheckedTarget(argc, args, N + 1);
    if (!b) return;
    if (uint8_t* dst = CheckedElement(b, usage, type, type, name)) WriteFloats(dst, argc, args, 1, N);
}

VB_BUILTIN(F_CheckedPosition)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<2>(argc, args, USAGE_POSITION, TYPE_FLOAT2, "vertex_position");
}
VB_BUILTIN(F_CheckedPosition3d)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<3>(argc, args, USAGE_POSITION, TYPE_FLOAT3, "vertex_position_3d");
}
VB_BUILTIN(F_CheckedTexcoord)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<2>(argc, args, USAGE_TEXCOORD, TYPE_FLOAT2, "vertex_texcoord");
}
VB_BUILTIN(F_CheckedNormal)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<3>(argc, args, USAGE_NORMAL, TYPE_FLOAT3, "vertex_normal");
}
VB_BUILTIN(F_CheckedFloat1)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<1>(argc, args, USAGE_ANY, TYPE_FLOAT1, "vertex_float1");
}
VB_BUILTIN(F_CheckedFloat2)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<2>(argc, args, USAGE_ANY, TYPE_FLOAT2, "vertex_float2");
}
VB_BUILTIN(F_CheckedFloat3)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<3>(argc, args, USAGE_ANY, TYPE_FLOAT3, "vertex_float3");
}
VB_BUILTIN(F_CheckedFloat4)
{
    UNUSED_ARGS;
    (void)result;
    CheckedFloats<4>(argc, args, USAGE_ANY, TYPE_FLOAT4, "vertex_float4");
}

// Colour and alpha arrive as two arguments and are packed into one 4-byte element, the same
// element kind that vertex_argb fills.
VB_BUILTIN(F_CheckedColour)
{
    UNUSED_ARGS;
    (void)result;
    VertexBuffer* b = CheckedTarget(argc, args, 3);
    if (!b) return;
    if (uint8_t* dst = CheckedElement(b, USAGE_COLOUR, TYPE_COLOUR, TYPE_COLOUR, "vertex_colour")) {
        const uint32_t w = ColourWord(Arg_GetInt32(argc, args, 1), Arg_GetReal(argc, args, 2));
        std::memcpy(dst, &w, 4);
    }
}

// The word is stored as given, with its top byte as part of the value; no alpha argument is
// combined with it.
VB_BUILTIN(F_CheckedArgb)
{
    UNUSED_ARGS;
    (void)result;
    VertexBuffer* b = CheckedTarget(argc, args, 2);
    if (!b) return;
    if (uint8_t* dst = CheckedElement(b, USAGE_COLOUR, TYPE_COLOUR, TYPE_COLOUR, "vertex_argb")) {
        const uint32_t w = Arg_GetUInt32(argc, args, 1);
        std::memcpy(dst, &w, 4);
    }
}

// Matches a byte element of any usage. Each argument keeps its low 8 bits, so 300 is stored as 44,
// and the first argument goes to the lowest address.
VB_BUILTIN(F_CheckedUbyte4)
{
    UNUSED_ARGS;
    (void)result;
    VertexBuffer* b = CheckedTarget(argc, args, 5);
    if (!b) return;
    if (uint8_t* dst = CheckedElement(b, USAGE_ANY, TYPE_UBYTE4, TYPE_UBYTE4, "vertex_ubyte4"))
        for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(Arg_GetUInt32(argc, args, 1 + i) & 0xFF);
}

// ---- unchecked writers ----------------------------------------------------------------------
// They append in call order with no argument, building or element checks; a handle outside the
// table or a buffer without storage (frozen) is still ignored, so a careless script cannot write
// through a null pointer.

uint8_t* UncheckedSlot(int32_t handle, uint32_t bytes)
{
    VertexBuffer* b = VertexBuffer_Get(handle);
    if (!b || !b->storage) return nullptr;
    // Reserves at least a whole vertex even for a small element, so the elements that follow
    // seldom cause another growth. The larger of the two sizes is also passed as the need, which
    // covers an element wider than the stride.
    if (b->capacity < b->length + std::max(b->buildingStride, bytes)) Grow(b, b->buildingStride, std::max(b->buildingStride, bytes));
    uint8_t* dst = b->storage + b->length;
    // Unlike the checked path, length moves with each element. The position in the vertex
    // therefore depends purely on call order and on the sizes written.
    b->length += bytes;
    // Vertices are counted by calls, not by bytes: with three elements in the format, every third
    // call completes one. A script must make exactly one call per element, with the matching size,
    // or the data and the count drift apart.
    if (++b->elementsWritten >= b->elementsPerVertex) {
        ++b->vertexCount;
        b->elementsWritten = 0;
    }
    return dst;
}

// The element's usage and type are not looked at; N alone decides how many bytes are appended.
// This is why one function can serve several script names.
template <int N>
void UncheckedFloats(int argc, RValue* args)
{
    if (uint8_t* dst = UncheckedSlot(Arg_GetInt32(argc, args, 0), 4 * N)) WriteFloats(dst, argc, args, 1, N);
}

VB_BUILTIN(F_UncheckedFloat1)
{
    UNUSED_ARGS;
    (void)result;
    UncheckedFloats<1>(argc, args);
}
VB_BUILTIN(F_UncheckedFloat2)
{
    UNUSED_ARGS;
    (void)result;
    UncheckedFloats<2>(argc, args);
}
VB_BUILTIN(F_UncheckedFloat3)
{
    UNUSED_ARGS;
    (void)result;
    UncheckedFloats<3>(argc, args);
}
VB_BUILTIN(F_UncheckedFloat4)
{
    UNUSED_ARGS;
    (void)result;
    UncheckedFloats<4>(argc, args);
}

// Appends the packed word at the current position, so it must be called when the colour is the
// next element of the format.
VB_BUILTIN(F_UncheckedColour)
{
    UNUSED_ARGS;
    (void)result;
    if (uint8_t* dst = UncheckedSlot(Arg_GetInt32(argc, args, 0), 4)) {
        const uint32_t w = ColourWord(Arg_GetInt32(argc, args, 1), Arg_GetReal(argc, args, 2));
        std::memcpy(dst, &w, 4);
    }
}

VB_BUILTIN(F_UncheckedArgb)
{
    UNUSED_ARGS;
    (void)result;
    if (uint8_t* dst = UncheckedSlot(Arg_GetInt32(argc, args, 0), 4)) {
        const uint32_t w = Arg_GetUInt32(argc, args, 1);
        std::memcpy(dst, &w, 4);
    }
}

VB_BUILTIN(F_UncheckedUbyte4)
{
    UNUSED_ARGS;
    (void)result;
    if (uint8_t* dst = UncheckedSlot(Arg_GetInt32(argc, args, 0), 4))
        for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(Arg_GetUInt32(argc, args, 1 + i) & 0xFF);
}

// ---- submit and freeze ----------------------------------------------------------------------

void Submit(RValue& result, int argc, RValue* args, bool checked)
{
    // The result is set first so that every early return leaves a number. It stays -1 after a
    // successful draw too.
    Result(result, -1);
    if (checked && argc != 3) {
        Runtime_Error("vertex_submit: Illegal argument count");
        return;
    }
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(argc, args, 0));
    const int32_t type = Arg_GetInt32(argc, args, 1);
    // The unchecked form still stops at a handle that names no buffer: there is nothing to read.
    if (!b) {
        if (checked) Runtime_Error("vertex_submit: Illegal vertex buffer specified.");
        return;
    }
    if (checked && b->submitFormat == -1) {
        Runtime_Error("vertex_submit: Must finish with vertex_end() before submitting.");
        return;
    }
    // A fan is refused for a frozen buffer because the direct GPU draw below leaves fans out, and
    // freezing has released the bytes a batch copy would need.
    if (checked && (type < PRIM_POINTLIST || type > PRIM_TRIANGLEFAN || (b->frozen && type == PRIM_TRIANGLEFAN))) {
        Runtime_Error("vertex_submit: Primitive type error.");
        return;
    }
    GPUTexture* texture = nullptr;
    Shader_ResolveTexture(Arg_GetPointerOrNumber(argc, args, 2), &texture);
    // Frozen buffers bypass the batch. What is already batched is flushed first, so that earlier
    // draws still reach the target before this one.
    if (b->frozen && type != PRIM_TRIANGLEFAN) {
        VertexBuilder_Flush();
        // The GPU buffer can be gone while the buffer is still marked frozen, as after
        // VertexBuffer_ReleaseAllGPU; nothing is drawn then.
        if (b->gpu && b->gpu->buffer)
            VertexBuilder_DrawBuffer(type, static_cast<int32_t>(b->vertexCount), 0, b->submitFormat, texture, b->gpu);
        return;
    }
    if (checked) {
        // Only ids carrying the custom flag are looked up. The three built-in ids are accepted
        // without an entry, and their usage masks are supplied below.
        VertexFormat* f = (b->submitFormat & VERTEX_FORMAT_CUSTOM) ? VertexFormat_Find(b->submitFormat) : nullptr;
        const bool builtin = b->submitFormat == 16 || b->submitFormat == 24 || b->submitFormat == 36;
        if (!f && !builtin) {
            Runtime_Error("vertex_submit: vertex format invalid");
            return;
        }
        const int32_t usage = f ? f->usageMask : (b->submitFormat == 16 ? 0x6 : b->submitFormat == 24 ? 0x16 : 0x1E);
        // A current shader may use any set of elements, so position and colour are required only
        // when none is set.
        if (!Shader_Current && !VertexFormat_HasPositionAndColour(usage)) {
            Runtime_Error(
                "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and colour)");
            return;
        }
    }
    const uint32_t stride = static_cast<uint32_t>(VertexFormat_Stride(b->submitFormat));
    // A frozen buffer submitted as a fan by the unchecked form has no storage to copy from.
    if (!b->storage || stride == 0) return;
    // Exactly vertex count x stride bytes go to the batch, never more than the buffer holds.
    const uint32_t count = std::min<uint32_t>(b->vertexCount, b->length / stride);
    if (count == 0) return;
    // Both limits are strict. At stride 24, 16383 vertices are copied in one piece, while 16384 go
    // to the split below even though their bytes would fit.
    if (static_cast<uint64_t>(count) * stride < BATCH_BYTES && count < BATCH_VERTICES) {
        if (void* dst = VertexBuilder_AllocVerts(type, texture, b->submitFormat, static_cast<int32_t>(count)))
            std::memcpy(dst, b->storage, static_cast<size_t>(count) * stride);
        return;
    }
    // The unit is the number of vertices in one independent primitive. Strips and fans share
    // vertices between neighbours, so a cut would lose or change primitives; they keep unit 0 and
    // are dropped with a console message.
    int32_t unit = 0;
    if (type == PRIM_POINTLIST) unit = 1;
    else if (type == PRIM_LINELIST) unit = 2;
    else if (type == PRIM_TRIANGLELIST) unit = 3;
    if (unit == 0) {
        DebugConsole.Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    // The chunk is the largest count within both limits, rounded down so that no primitive is
    // divided. For a triangle list at stride 24 it is min(24576, 16384) = 16384, less 1, giving
    // 16383; 40000 vertices then go out as 16383, 16383 and 7234.
    uint32_t chunk = std::min<uint32_t>(BATCH_BYTES / stride, BATCH_VERTICES);
    chunk -= chunk % static_cast<uint32_t>(unit);
    // A stride too large for even one primitive leaves a chunk of 0, and the loop below would
    // never advance.
    if (chunk == 0) return;
    // The chunks join the open batch while it has room for them.
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(chunk, count - done);
        void* dst = VertexBuilder_AllocVerts(type, texture, b->submitFormat, static_cast<int32_t>(n));
        // If the batch gives no room the rest is dropped; chunks already copied stay in the batch.
        if (!dst) return;
        std::memcpy(dst, b->storage + static_cast<size_t>(done) * stride, static_cast<size_t>(n) * stride);
        done += n;
    }
}

VB_BUILTIN(F_CheckedSubmit)
{
    UNUSED_ARGS;
    Submit(result, argc, args, true);
}

VB_BUILTIN(F_UncheckedSubmit)
{
    UNUSED_ARGS;
    Submit(result, argc, args, false);
}

VB_BUILTIN(F_CheckedFreeze)
{
    UNUSED_ARGS;
    Result(result, -1);
    if (argc != 1) {
        Runtime_Error("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b || b->frozen) {
        Runtime_Error("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // The GPU copy is created with the submit format, which End sets, so the build has to be
    // closed first.
    if (b->buildingFormat != -1) {
        Runtime_Error("vertex_freeze: must end the vertex builder first");
        return;
    }
    Result(result, VertexBuffer_Freeze(b));
}

// Refuses the same missing or frozen buffers without an error, leaving -1 as the result, and does
// not ask whether a build is still open.
VB_BUILTIN(F_UncheckedFreeze)
{
    UNUSED_ARGS;
    Result(result, -1);
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b || b->frozen) return;
    Result(result, VertexBuffer_Freeze(b));
}

// ---- buffer management ----------------------------------------------------------------------

VB_BUILTIN(F_CreateBuffer)
{
    UNUSED_ARGS;
    (void)args;
    if (argc != 0) {
        Runtime_Error("vertex_create_buffer: Illegal argument count");
        Result(result, -1);
        return;
    }
    // 32768 bytes is only the starting size; the writers enlarge the storage as needed.
    Result(result, VertexBuffer_Create(32768));
}

VB_BUILTIN(F_CreateBufferExt)
{
    UNUSED_ARGS;
    // Requests below 256 bytes are raised to 256.
    Result(result, VertexBuffer_Create(std::max<uint32_t>(Arg_GetUInt32(argc, args, 0), 256)));
}

VB_BUILTIN(F_DeleteBuffer)
{
    UNUSED_ARGS;
    Result(result, -1);
    if (argc != 1) {
        Runtime_Error("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int32_t h = Arg_GetInt32(argc, args, 0);
    VertexBuffer* b = VertexBuffer_Get(h);
    if (!b) {
        Runtime_Error("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    // The batch holds copies of what was submitted: it stays open.
    FreeBuffer(b);
    // The slot is emptied rather than removed, so other handles keep their index. The next
    // VertexBuffer_Create may give this handle out again.
    g_buffers[static_cast<size_t>(h)] = nullptr;
}

// Starts a new build and discards the previous contents by resetting length and counts. The
// storage and its capacity stay, so refilling a buffer each frame soon stops allocating. A frozen
// buffer cannot be rebuilt.
bool Begin(int32_t handle, int32_t format)
{
    VertexBuffer* b = VertexBuffer_Get(handle);
    if (!b || b->frozen) {
        Runtime_Error("Illegal vertex buffer specified");
        return false;
    }
    VertexFormat* f = VertexFormat_Find(format);
    if (!f) {
        Runtime_Error("Illegal vertex format specified");
        return false;
    }
    // The checked writers track progress in writtenMask and the unchecked ones in elementsWritten.
    // Both are cleared because either set may do the writing.
    b->writtenMask = 0;
    b->buildingFormat = f->id;
    b->buildingStride = static_cast<uint32_t>(std::max(1, f->size));
    b->length = 0;
    b->vertexCount = 0;
    b->elementsWritten = 0;
    // This is how many unchecked calls make one vertex.
    b->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
    return true;
}

bool End(int32_t handle)
{
    VertexBuffer* b = VertexBuffer_Get(handle);
    if (!b || b->frozen) {
        Runtime_Error("Illegal vertex buffer specified.");
        return false;
    }
    // One test covers each set of writers. On failure the build stays open, so the script can
    // write the missing elements and call vertex_end again.
    if (b->writtenMask != 0 || b->elementsWritten != 0) {
        Runtime_Error("Must finish writing vertex before end.");
        return false;
    }
    // The format must be copied before it is cleared, because Submit, Freeze and the buffer query
    // read it from submitFormat.
    b->submitFormat = b->buildingFormat;
    b->buildingFormat = -1;
    return true;
}

// The success value of Begin is dropped and result is left untouched, so a script learns of a
// failure through the runtime error.
VB_BUILTIN(F_Begin)
{
    UNUSED_ARGS;
    (void)result;
    Begin(Arg_GetInt32(argc, args, 0), Arg_GetInt32(argc, args, 1));
}

VB_BUILTIN(F_End)
{
    UNUSED_ARGS;
    (void)result;
    End(Arg_GetInt32(argc, args, 0));
}

// Counts completed vertices only. It works for frozen buffers as well, since freezing keeps
// vertexCount.
VB_BUILTIN(F_GetNumber)
{
    UNUSED_ARGS;
    Result(result, 0);
    if (argc != 1) {
        Runtime_Error("vertex_get_number: Illegal argument count");
        return;
    }
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b) {
        Runtime_Error("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    Result(result, b->vertexCount);
}

// Reports the allocated size, not the bytes written: a new default buffer gives 32768 before
// anything is added. Freezing does not change the number.
VB_BUILTIN(F_GetBufferSize)
{
    UNUSED_ARGS;
    VertexBuffer* b = VertexBuffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b) {
        Runtime_Error("Vertex Buffer index is out of range");
        Result(result, -1);
        return;
    }
    Result(result, b->capacity);
}

// Builds a vertex buffer from the bytes of a general buffer, which are taken as already laid out
// in the given format. The plain form copies the used size from the start; the ext form takes a
// source offset as argument 2 and a vertex count as argument 3.
void FromBuffer(RValue& result, int argc, RValue* args, bool ext)
{
    const char* name = ext ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
    Result(result, -1);
    if (argc != (ext ? 4 : 2)) {
        Runtime_Error("%s: Illegal argument count", name);
        return;
    }
    IBuffer* src = Buffer_Get(Arg_GetInt32(argc, args, 0));
    if (!src) {
        Runtime_Error("%s: specified buffer doesn't exists", name);
        return;
    }
    VertexFormat* f = VertexFormat_Find(Arg_GetInt32(argc, args, 1));
    if (!f) {
        Runtime_Error("%s: specified vertex format doesn't exist", name);
        return;
    }
    const uint32_t stride = static_cast<uint32_t>(std::max(1, f->size));
    uint32_t bytes = 0, count = 0;
    if (ext) {
        const int32_t n = Arg_GetInt32(argc, args, 3);
        // A negative count is clamped before the cast, which would otherwise turn it into a huge
        // number, and is then rejected. The upper limit keeps the byte count within the int passed
        // to the copy; at stride 24 it allows 89478485 vertices.
        const uint64_t want = static_cast<uint64_t>(std::max(0, n)) * stride;
        if (n < 0 || want > 0x7FFFFFFF) {
            Runtime_Error("%s: could not create vertex buffer", name);
            return;
        }
        bytes = static_cast<uint32_t>(want);
        count = static_cast<uint32_t>(n);
    } else {
        bytes = static_cast<uint32_t>(std::max(0, src->m_UsedSize));
        // Only whole vertices count. 100 used bytes at stride 24 give 4 vertices; the last 4 bytes
        // are copied but not drawn.
        count = bytes / stride;
    }
    // The whole used size takes at least 256 bytes; a counted copy holds exactly its vertices.
    const int32_t h = VertexBuffer_Create(ext ? bytes : std::max<uint32_t>(bytes, 256));
    VertexBuffer* b = VertexBuffer_Get(h);
    // A failed creation returns -1, for which VertexBuffer_Get gives null, so this one test covers
    // it.
    if (!b) {
        Runtime_Error("%s: could not create vertex buffer", name);
        return;
    }
    // The ext copy is told whether the source is a wrap buffer, since its offset and length come
    // from the script. The plain copy is held to the source's allocated size, and bytes not filled
    // keep the zeros from creation.
    if (ext) {
        Buffer_CopyToMemory(b->storage, static_cast<int>(b->capacity), src->m_pData, src->m_Size, Arg_GetInt32(argc, args, 2),
                            static_cast<int>(bytes), 0, false, src->m_Type == eBufferKind_Wrap);
    } else if (bytes > 0 && src->m_pData) {
        std::memcpy(b->storage, src->m_pData, std::min<size_t>(bytes, static_cast<size_t>(std::max(0, src->m_Size))));
    }
    b->length = bytes;
    b->vertexCount = count;
    // Setting submitFormat stands in for vertex_begin and vertex_end, so the buffer can be
    // submitted or frozen at once.
    b->submitFormat = f->id;
    b->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
    b->buildingStride = stride;
    Result(result, h);
}

VB_BUILTIN(F_FromBuffer)
{
    UNUSED_ARGS;
    FromBuffer(result, argc, args, false);
}

VB_BUILTIN(F_FromBufferExt)
{
    UNUSED_ARGS;
    FromBuffer(result, argc, args, true);
}

bool QueryForBuffers(int handle, BufferVertexInfo* info)
{
    VertexBuffer* b = VertexBuffer_Get(handle);
    if (!b) return false;
    // Without a finished build there is no submit format. The stride is then 0, and so is the
    // vertex count, which avoids a division by zero.
    const int32_t stride = b->submitFormat != -1 ? VertexFormat_Stride(b->submitFormat) : 0;
    // The pointer is lent, not copied: it is null for a frozen buffer and stops being valid when
    // the storage grows, is frozen or is freed.
    info->bytes = b->storage;
    info->vertexSize = stride;
    info->frozen = b->frozen;
    // Never more vertices than the storage holds.
    info->vertexCount = stride > 0 ? static_cast<int32_t>(std::min<uint32_t>(b->vertexCount, b->length / static_cast<uint32_t>(stride))) : 0;
    return true;
}

// Release mode selects the unchecked built-ins, hence the negation.
void OnReleaseMode(bool releaseMode) { Vertex_SwapCheckedBuiltins(!releaseMode); }

// ---- surface services of the buffer built-ins (buffer_get_surface, buffer_set_surface) ----------

GPUTexture* SurfaceTexture(int surface)
{
    const int32_t t = GR_Surface_GetTexture(surface);
    return t >= 0 ? Texture_GetGPUTexture(t) : nullptr;
}

bool QuerySurface(int surface, int* width, int* height, int* format)
{
    // A surface without a GPU texture is treated as missing. The out values are written only past
    // this test.
    if (!GR_Surface_Exists(surface) || !SurfaceTexture(surface)) return false;
    *width = GR_Surface_GetWidth(surface);
    *height = GR_Surface_GetHeight(surface);
    *format = GR_Surface_GetFormat(surface);
    return *width > 0 && *height > 0;
}

// Returns a block from MM_Alloc that the caller owns, or null on failure.
uint8_t* ReadSurface(int surface, int width, int height)
{
    GPUTexture* t = SurfaceTexture(surface);
    if (!t || width <= 0 || height <= 0) return nullptr;
    // Draws still waiting in the batch may target this surface, so they are issued before its
    // pixels are read.
    VertexBuilder_Flush();
    int32_t format = 0;
    uint8_t* pixels = GR_Texture_ReadPixels(t, 0, 0, width, height, &format);
    if (!pixels) return nullptr;
    // The block size follows the format reported by the read, not an assumed pixel size.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(GR_Texture_BytesPerPixel(format));
    // The pixels arrive in an array that must go back through delete[], so they are copied into a
    // memory manager block for the caller. The array is released even when this allocation fails.
    auto* block = static_cast<uint8_t*>(MM_Alloc(bytes));
    if (block) std::memcpy(block, pixels, bytes);
    delete[] pixels;
    return block;
}

bool WriteSurface(int surface, const uint8_t* bytes, int width, int height)
{
    GPUTexture* t = SurfaceTexture(surface);
    if (!t || !bytes || width <= 0 || height <= 0) return false;
    // Draws batched before this call must see the old pixels, so they are issued before the
    // texture is overwritten.
    VertexBuilder_Flush();
    GR_Texture_WriteRegion(bytes, t, 0, 0, width, height);
    return true;
}

}  // namespace

// Returns the handle of a new zero-filled buffer, or -1 when memory runs out. The lowest free slot
// is used before the table grows.
int32_t VertexBuffer_Create(uint32_t capacity)
{
    auto* b = new VertexBuffer;
    // calloc may return null for a size of 0, which would look like a failure, so at least one
    // byte is requested. The recorded capacity can still be 0.
    b->storage = static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(capacity, 1), 1));
    if (!b->storage) {
        delete b;
        return -1;
    }
    b->capacity = capacity;
    if (g_buffers.empty()) g_buffers.reserve(32);
    for (size_t i = 0; i < g_buffers.size(); ++i)
        if (!g_buffers[i]) {
            g_buffers[i] = b;
            return static_cast<int32_t>(i);
        }
    g_buffers.push_back(b);
    return static_cast<int32_t>(g_buffers.size() - 1);
}

// Gives null for a negative handle, one past the table, or a deleted slot, so callers need a
// single null test. The pointer stays owned by the table.
VertexBuffer* VertexBuffer_Get(int32_t handle)
{
    return handle >= 0 && static_cast<size_t>(handle) < g_buffers.size() ? g_buffers[static_cast<size_t>(handle)] : nullptr;
}

void VertexBuffer_FreeAll()
{
    for (VertexBuffer*& b : g_buffers) {
        FreeBuffer(b);
        b = nullptr;
    }
    // After this every old handle is out of range, and numbering starts again from 0.
    g_buffers.clear();
}

// Drops the GPU copies but keeps the buffers and their handles. The frozen mark and the vertex
// count remain, so Submit has to test the GPU pointer before drawing.
void VertexBuffer_ReleaseAllGPU()
{
    for (VertexBuffer* b : g_buffers)
        if (b && b->gpu) {
            b->gpu->Release();
            delete b->gpu;
            b->gpu = nullptr;
        }
}

// Moves the vertices to the GPU and gives up the copy in memory. Returns 0 on success and -1
// otherwise. It is one-way: no code here clears the frozen mark.
int32_t VertexBuffer_Freeze(VertexBuffer* b)
{
    if (!b || b->frozen || !b->storage) return -1;
    auto* g = new GPUVertexBuffer;
    // If creation fails the buffer has not been changed yet, so it can still be submitted from
    // memory.
    if (!g->Create(b->submitFormat, static_cast<int32_t>(b->vertexCount), 0)) {
        g->Release();
        delete g;
        return -1;
    }
    // The upload must come before the storage is freed below. From then on the null storage makes
    // the unchecked writers ignore this handle.
    g->Upload(b->storage, b->length);
    b->gpu = g;
    b->frozen = true;
    std::free(b->storage);
    b->storage = nullptr;
    return 0;
}

// Entry points for engine code that has no script arguments. They apply the same checks as the
// built-ins and drop the success value.
void VertexBuffer_BeginDirect(int32_t handle, int32_t format) { Begin(handle, format); }
void VertexBuffer_EndDirect(int32_t handle) { End(handle); }

// Direct writers use the unchecked path, so they must be called in format order between
// VertexBuffer_BeginDirect and VertexBuffer_EndDirect.
void VertexBuffer_WriteColourDirect(int32_t handle, int32_t colour, double alpha)
{
    if (uint8_t* dst = UncheckedSlot(handle, 4)) {
        const uint32_t w = ColourWord(colour, alpha);
        std::memcpy(dst, &w, 4);
    }
}

// Both floats form a single element: one slot of 8 bytes is taken, which counts as one step
// towards the vertex.
void VertexBuffer_WriteFloat2Direct(int32_t handle, float a, float b)
{
    if (uint8_t* dst = UncheckedSlot(handle, 8)) {
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + 4, &b, 4);
    }
}

// Rebinds the same set of names in both branches; a name present in only one would keep its old
// mode after a swap. The two sets record progress inside a vertex in different fields, so a swap
// should fall between vertices, not within one.
void Vertex_SwapCheckedBuiltins(bool checked)
{
    if (checked) {
        Function_Replace("vertex_position", F_CheckedPosition);
        Function_Replace("vertex_position_3d", F_CheckedPosition3d);
        Function_Replace("vertex_colour", F_CheckedColour);
        Function_Replace("vertex_color", F_CheckedColour);
        Function_Replace("vertex_argb", F_CheckedArgb);
        Function_Replace("vertex_texcoord", F_CheckedTexcoord);
        Function_Replace("vertex_normal", F_CheckedNormal);
        Function_Replace("vertex_float1", F_CheckedFloat1);
        Function_Replace("vertex_float2", F_CheckedFloat2);
        Function_Replace("vertex_float3", F_CheckedFloat3);
        Function_Replace("vertex_float4", F_CheckedFloat4);
        Function_Replace("vertex_ubyte4", F_CheckedUbyte4);
        Function_Replace("vertex_submit", F_CheckedSubmit);
        Function_Replace("vertex_freeze", F_CheckedFreeze);
    } else {
        // In the unchecked set only the size matters, so position and texture coordinates share
        // the two-float writer, and 3D position and normal share the three-float one.
        Function_Replace("vertex_position", F_UncheckedFloat2);
        Function_Replace("vertex_position_3d", F_UncheckedFloat3);
        Function_Replace("vertex_colour", F_UncheckedColour);
        Function_Replace("vertex_color", F_UncheckedColour);
        Function_Replace("vertex_argb", F_UncheckedArgb);
        Function_Replace("vertex_texcoord", F_UncheckedFloat2);
        Function_Replace("vertex_normal", F_UncheckedFloat3);
        Function_Replace("vertex_float1", F_UncheckedFloat1);
        Function_Replace("vertex_float2", F_UncheckedFloat2);
        Function_Replace("vertex_float3", F_UncheckedFloat3);
        Function_Replace("vertex_float4", F_UncheckedFloat4);
        Function_Replace("vertex_ubyte4", F_UncheckedUbyte4);
        Function_Replace("vertex_submit", F_UncheckedSubmit);
        Function_Replace("vertex_freeze", F_UncheckedFreeze);
    }
}

// Starts with the checked forms; the listener added at the end switches them when the mode
// changes. The number given with each name is its argument count, including the handle.
void Vertex_RegisterBuiltins()
{
    Function_Add("vertex_create_buffer", F_CreateBuffer, 0);
    Function_Add("vertex_create_buffer_ext", F_CreateBufferExt, 1);
    Function_Add("vertex_delete_buffer", F_DeleteBuffer, 1);
    Function_Add("vertex_begin", F_Begin, 2);
    Function_Add("vertex_end", F_End, 1);
    Function_Add("vertex_position", F_CheckedPosition, 3);
    Function_Add("vertex_position_3d", F_CheckedPosition3d, 4);
    Function_Add("vertex_colour", F_CheckedColour, 3);
    Function_Add("vertex_color", F_CheckedColour, 3);
    Function_Add("vertex_argb", F_CheckedArgb, 2);
    Function_Add("vertex_texcoord", F_CheckedTexcoord, 3);
    Function_Add("vertex_normal", F_CheckedNormal, 4);
    Function_Add("vertex_float1", F_CheckedFloat1, 2);
    Function_Add("vertex_float2", F_CheckedFloat2, 3);
    Function_Add("vertex_float3", F_CheckedFloat3, 4);
    Function_Add("vertex_float4", F_CheckedFloat4, 5);
    Function_Add("vertex_ubyte4", F_CheckedUbyte4, 5);
    Function_Add("vertex_submit", F_CheckedSubmit, 3);
    Function_Add("vertex_freeze", F_CheckedFreeze, 1);
    Function_Add("vertex_get_number", F_GetNumber, 1);
    Function_Add("vertex_get_buffer_size", F_GetBufferSize, 1);
    Function_Add("vertex_create_buffer_from_buffer", F_FromBuffer, 2);
    Function_Add("vertex_create_buffer_from_buffer_ext", F_FromBufferExt, 4);
    g_pfnBufferVertexQuery = QueryForBuffers;
    // The hooks are passed by address, so they are static to outlive this call.
    static const BufferSurfaceHooks hooks{QuerySurface, ReadSurface, WriteSurface};
    Buffer_SetSurfaceHooks(&hooks);
    Builtins_AddCheckedListener(OnReleaseMode);
}
