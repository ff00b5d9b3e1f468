// Shader records of the SHDR chunk, the shader selection and the built-in uniforms.
#include "Files/Shader/Shader_Main.h"

#include <cstring>
#include <memory>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_LightBuiltins.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Shader/Shader_Objects.h"
#include "Platform/Console.h"

// Reads shader records from a chunk of the data file, creates their programs and switches between
// them. Shader_LoadChunk fills the list and keeps failed entries with their error text, so indices
// stay stable and the error is raised only when such a shader is applied. Selection has two steps:
// Shader_SetPending notes the wish, and Shader_ApplyPending flushes queued vertices, makes the
// shader current and uploads matrices and lights. Drawing code then asks Shader_PrepareDraw for a
// layout, where null means the current shader cannot draw.
CShader* Shader_Current = nullptr;
CShader* Shader_Pending = nullptr;
// True while the pending shader differs from the current one; choosing another shader and then
// going back before it is applied leaves nothing to do.
bool Shader_PendingChanged = false;
int32_t Shader_BaseTextureStage = 0;

namespace {

// Owns the records, and a record's index is its position here. Shader_Current and Shader_Pending
// are plain pointers into it and must be cleared before the list is.
std::vector<std::unique_ptr<CShader>> g_list;

uint32_t Rd32(const uint8_t* p)
{
    // Copied bytewise because an offset from the file need not be aligned for a 32-bit read.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A NUL-terminated text at a file offset, or null when it does not end inside the file.
const char* TextAt(const uint8_t* image, uint32_t imageSize, uint32_t offset)
{
    // Offset 0 stands for no text. The search for the terminator stops at the end of the image.
    if (offset == 0 || offset >= imageSize) return nullptr;
    const void* end = std::memchr(image + offset, 0, imageSize - offset);
    return end ? reinterpret_cast<const char*>(image + offset) : nullptr;
}

CShader* FindFontShader(const char* name)
{
    // An unknown name gives index -1, which Shader_Get turns into null.
    return Shader_Get(Shader_FindByName(name));
}

// Reads one entry; false when its first eleven words do not lie inside the file.
bool ReadEntry(CShader* s, const uint8_t* image, uint32_t imageSize, uint32_t at)
{
    // Tells whether the first `words` words of the entry lie inside the file. The sum is made in
    // 64 bits, so a huge offset or count cannot wrap round and pass.
    auto inside = [&](uint64_t words) { return at >= 8 && static_cast<uint64_t>(at) + 4 * words <= imageSize; };
    if (!inside(11)) return false;
    const uint8_t* w = image + at;
    const char* name = TextAt(image, imageSize, Rd32(w));
    s->name = name ? name : "";
    // The top bit flags an extension block and the other 31 bits are the type: 0x80000002 is type
    // 2 with an extension.
    const uint32_t type = Rd32(w + 4);
    s->type = static_cast<int32_t>(type & 0x7FFFFFFFu);
    for (int i = 0; i < 6; ++i) s->further[i] = Rd32(w + 8 + 4 * i);
    const uint32_t vs = Rd32(w + 32), ps = Rd32(w + 36);
    // The entry gives no blob length here, so the size handed on reaches to the end of the image.
    // Blobs and names point into the image without a copy, so it must outlive the records.
    if (vs != 0 && vs < imageSize) {
        s->vertexBlob = image + vs;
        s->vertexBlobBytes = imageSize - vs;
    }
    if (ps != 0 && ps < imageSize) {
        s->pixelBlob = image + ps;
        s->pixelBlobBytes = imageSize - ps;
    }
    // Attribute names and the extension block are read as far as they lie inside the file.
    const uint32_t count = Rd32(w + 40);
    for (uint32_t i = 0; i < count && inside(12ull + i); ++i) {
        // Name i sits in word 11 + i, hence the check for 12 + i words. An unreadable name still
        // adds an empty one, which keeps later names at their positions.
        const char* a = TextAt(image, imageSize, Rd32(w + 44 + 4 * i));
        s->attributes.push_back(a ? a : "");
    }
    if (type & 0x80000000u) {
        // The extension follows all the names the entry declares. With 3 names, base is 14: the
        // version is at byte 56 and its data starts at byte 60.
        const uint64_t base = 11ull + count;
        if (!inside(base + 1)) return true;
        s->extVersion = Rd32(w + 4 * base);
        // Version 1 carries 8 words, version 2 and above are read as 12, and version 0 has none.
        const int words = s->extVersion >= 2 ? 12 : s->extVersion >= 1 ? 8 : 0;
        for (int i = 0; i < words && inside(base + 2 + i); ++i) s->ext[i] = Rd32(w + 4 * (base + 1 + i));
    }
    return true;
}

void SetError(CShader* s, std::string text, uint8_t stage)
{
    s->hasError = true;
    s->errorText = std::move(text);
    s->errorStage = stage;
}

}  // namespace

bool Shader_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* image, uint32_t imageSize)
{
    g_pfnFontFindShader = FindFontShader;
    // The old shaders go before the chunk is checked, so a missing or misplaced chunk leaves an
    // empty list. Both outcomes return true.
    Shader_FreeAll();
    if (!body || size < 4 || !image || body < image || body + size > image + imageSize) return true;
    // The count is capped by the room for offsets: a chunk of 16 bytes holds at most (16 - 4) / 4
    // = 3, even if it declares 10.
    const uint32_t n = Rd32(body);
    // A table longer than its chunk ends with the chunk: the words past it are not its offsets.
    for (uint32_t i = 0; i < n && i < (size - 4) / 4; ++i) {
        const uint32_t at = Rd32(body + 4 + 4 * i);
        // A zero offset takes no index: offsets A, 0, B give shaders 0 and 1.
        if (at == 0) continue;
        auto s = std::make_unique<CShader>();
        s->index = static_cast<int32_t>(g_list.size());
        // Taken before the move below empties s; the record itself stays at the same address on
        // the heap.
        CShader* shader = s.get();
        g_list.push_back(std::move(s));
        // An entry whose words leave the file has no stage that can be read.
        ReadEntry(shader, image, imageSize, at);
        // Shader_Load fails without setting an error when neither stage has a blob, and this fills
        // in a general message for that case.
        if (!Shader_Load(shader) && !shader->hasError) {
            DebugConsole.Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", shader->name);
            SetError(shader, "Invalid shader", 0);
        }
    }
    return true;
}

bool Shader_Load(CShader* s)
{
    s->d3dIndex = -1;
    // With only one stage present, its blob is taken as the error text to report, not as shader
    // code; the same holds for a lone pixel blob below.
    if (s->vertexBlob && !s->pixelBlob) {
        const char* t = reinterpret_cast<const char*>(s->vertexBlob);
        // The length is bounded by the blob's size, as the text may run to the end of the image
        // without a terminator.
        SetError(s, std::string(t, strnlen(t, s->vertexBlobBytes)), 0);
        return false;
    }
    if (s->pixelBlob && !s->vertexBlob) {
        const char* t = reinterpret_cast<const char*>(s->pixelBlob);
        SetError(s, std::string(t, strnlen(t, s->pixelBlobBytes)), 1);
        return false;
    }
    if (!s->vertexBlob) return false;
    std::string log;
    const int32_t index = D3DShader_Create(s->vertexBlob, s->vertexBlobBytes, s->pixelBlob, s->pixelBlobBytes, &log);
    if (index < 0) {
        // -2 stands for a failed pixel stage; other negative results are reported against the
        // vertex stage.
        const uint8_t stage = index == -2 ? 1 : 0;
        SetError(s, stage ? "Pixel shader not compatible with this device" : "Vertex shader not compatible with this device", stage);
        return false;
    }
    // Stored before the lookups below, which are given the record alone. They run once per load,
    // and later uploads use the saved handles.
    s->d3dIndex = index;
    s->baseTextureSlot = Shader_GetSamplerIndex(s, "ks_BaseTexture");
    s->uMatrices = Shader_FindUniform(s, "ks_Matrices");
    s->uLightsDirection = Shader_FindUniform(s, "ks_Lights_Direction");
    s->uLightsPosRange = Shader_FindUniform(s, "ks_Lights_PosRange");
    s->uLightsColour = Shader_FindUniform(s, "ks_Lights_Colour");
    s->uAmbientColour = Shader_FindUniform(s, "ks_AmbientColour");
    s->uLightingEnabled = Shader_FindUniform(s, "ks_LightingEnabled");
    return true;
}

void Shader_FreeAll()
{
    if (Shader_Current || Shader_Pending) {
        Shader_Pending = nullptr;
        Shader_PendingChanged = Shader_Current != nullptr;
        if (Shader_PendingChanged) {
            // Flushed while the current shader and its record still exist, as the queued vertices
            // were gathered under it. Only then is the selection cleared, and the list after that.
            VertexBuilder_Flush();
            Shader_Current = nullptr;
            Shader_PendingChanged = false;
            Shader_BaseTextureStage = 0;
            g_VertexBuilder.textureStage = 0;
        }
    }
    g_list.clear();
    D3DShader_FreeAll();
}

int32_t Shader_Count() { return static_cast<int32_t>(g_list.size()); }

CShader* Shader_Get(int32_t index)
{
    // Any index out of range, including the -1 of a failed name search, gives null.
    return index >= 0 && static_cast<size_t>(index) < g_list.size() ? g_list[static_cast<size_t>(index)].get() : nullptr;
}

bool Shader_Exists(int32_t index) { return Shader_Get(index) != nullptr; }

int32_t Shader_FindByName(const char* name)
{
    if (!name) return -1;
    // Case matters, and of several shaders with one name the first loaded wins.
    for (const auto& s : g_list)
        if (std::strcmp(s->name, name) == 0) return s->index;
    return -1;
}

const char* Shader_GetName(int32_t index)
{
    CShader* s = Shader_Get(index);
    return s ? s->name : "<undefined>";
}

void Shader_SetPending(CShader* shader)
{
    // Only notes the choice; queued vertices and the current shader are untouched until
    // Shader_ApplyPending.
    Shader_Pending = shader;
    Shader_PendingChanged = Shader_Pending != Shader_Current;
}

void Shader_RaiseCompileError(CShader* shader)
{
    if (!shader || !shader->hasError) return;
    const ErrorContext saved = g_ErrorContext;
    g_ErrorContext.eventType = -1;
    g_ErrorContext.shaderName = shader->name;
    g_ErrorContext.fragmentShader = shader->errorStage != 0;
    // The destructor puts the old error context back even when Runtime_Error leaves by an
    // exception.
    struct Restore {
        ErrorContext saved;
        ~Restore() { g_ErrorContext = saved; }
    } restore{saved};
    // Passed through "%s" so that percent signs in the error text are not read as format codes.
    Runtime_Error("%s", shader->errorText.c_str());
}

namespace {

void UploadLights(CShader* s)
{
    float ambient[4];
    // The lowest byte becomes the first component: 0xFF804020 gives about 0.125, 0.251, 0.502 and
    // 1.0.
    for (int i = 0; i < 4; ++i) ambient[i] = static_cast<float>((g_LightAmbient >> (8 * i)) & 0xFF) / 255.0f;
    Shader_SetUniformFloatArray(s->uAmbientColour, 4, ambient);
    float direction[32], colour[32], posRange[32];
    // Light i fills elements 4i to 4i + 3 of each array, so light 2 takes 8 to 11. Multiplying by
    // enabled turns a light that is off (0) black, and all eight can be sent regardless.
    for (int i = 0; i < 8; ++i) {
        const LightRecord& l = g_LightRecords[i];
        for (int k = 0; k < 4; ++k) {
            direction[4 * i + k] = l.direction[k];
            colour[4 * i + k] = l.colour[k] * l.enabled;
            posRange[4 * i + k] = l.position[k];
        }
    }
    Shader_SetUniformFloatArray(s->uLightsDirection, 32, direction);
    Shader_SetUniformFloatArray(s->uLightsColour, 32, colour);
    Shader_SetUniformFloatArray(s->uLightsPosRange, 32, posRange);
    const int32_t enabled[4] = {g_LightingOn ? 1 : 0, 0, 0, 0};
    Shader_SetUniformInt(s->uLightingEnabled, 1, enabled);
}

}  // namespace

void Shader_ApplyPending()
{
    // Vertices queued so far belong to the old shader, so they are drawn before the switch.
    VertexBuilder_Flush();
    Shader_Current = Shader_Pending;
    // Cleared before the error below can be thrown; choosing the same broken shader again then
    // counts as no change and does not raise the error anew.
    Shader_PendingChanged = false;
    // The error may end the call (a thrown script error): the shader stays current, draws fall
    // back to the built-in shaders and the base-texture stage stays as it was.
    Shader_RaiseCompileError(Shader_Current);
    if (!Shader_Current) {
        Shader_BaseTextureStage = 0;
        g_VertexBuilder.textureStage = 0;
        return;
    }
    Shader_BaseTextureStage = Shader_Current->baseTextureSlot;
    g_VertexBuilder.textureStage = Shader_BaseTextureStage;
    // The uniform handles belong to the shader just selected, so matrices and lights are sent to
    // it on each switch.
    Shader_LoadMatrices();
    UploadLights(Shader_Current);
}

void Shader_LoadMatrices()
{
    if (!Shader_Current) return;
    // Sends five matrices in one call, read in sequence from the first element of the set.
    Shader_SetUniformMatrices(Shader_Current->uMatrices, 5, &g_MatrixSet.m[0][0]);
}

bool Shader_CurrentDraws()
{
    // False also for a selected shader whose program could not be made, which lets the caller tell
    // selected from usable.
    if (!Shader_Current) return false;
    D3DShader* s = D3DShader_Get(Shader_Current->d3dIndex);
    return s && s->program;
}

gpu::Layout* Shader_PrepareDraw(int32_t formatId)
{
    if (!Shader_Current) return nullptr;
    D3DShader* s = D3DShader_Get(Shader_Current->d3dIndex);
    if (!s || !s->program) return nullptr;
    gpu::Layout* layout = D3DShader_GetLayoutForFormat(s, formatId);
    // Bound only once a layout is found; a null result leaves the constant buffers unbound by this
    // call.
    if (layout) D3DShader_BindConstantBuffers(s);
    return layout;
}

void Shader_ReleaseDeviceObjects() { Shader_ReleaseAll(); }

void Shader_CreateDeviceObjects() { Shader_CreateAll(); }
