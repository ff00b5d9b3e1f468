// Device objects of the game's shaders (see Shader_Objects.h).
#include "Files/Shader/Shader_Objects.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Shader/Shader_Main.h"
#include "Host/Gpu/Gpu.h"
#include "Platform/Console.h"

namespace {

// Turns pairs of shader blobs into device programs and holds their uniform values on the CPU until
// they are bound for a draw. D3DShader_Create unpacks and compiles both stages, and BuildLists
// then derives the uniform, sampler and input lists from the program's reflection. Script writes
// pass through Shader_SetUniform into the current shader's block and mark what changed;
// D3DShader_BindConstantBuffers uploads the marked values and binds the program. CShader::d3dIndex
// is a position in this list, so entries are appended and go away together in D3DShader_FreeAll.
// Around a device reset Shader_ReleaseAll must run before Shader_CreateAll, which recompiles from
// the kept sources and keeps the block.
std::vector<std::unique_ptr<D3DShader>> g_shaders;

// Copies bytewise because the blob may start at any address, where a direct uint32_t read could be
// misaligned.
uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The name a pixel-stage uniform takes in the program when the vertex stage declares one of the
// same name.
constexpr const char* kPixelStagePrefix = "ks_PixelStage_";

// The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte in a source
// can be.
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The GLSL source without its comments (each comment becomes one space).
std::string WithoutComments(const std::string& src)
{
    std::string out;
    out.reserve(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        if (src.compare(i, 2, "//") == 0) {
            while (i < src.size() && src[i] != '\n') ++i;
            // The scan stops on the newline and the loop's ++i then steps over it, so it is
            // written back here to keep the lines apart.
            out += '\n';
        } else if (src.compare(i, 2, "/*") == 0) {
            const size_t end = src.find("*/", i + 2);
            // Leaves i on the closing slash, which the loop's ++i passes. An unterminated comment
            // swallows the rest of the source.
            i = end == std::string::npos ? src.size() : end + 1;
            out += ' ';
        } else {
            out += src[i];
        }
    }
    return out;
}

// The names a stage declares as uniforms ("uniform [qualifiers] type a, b[n], ...;"), samplers
// left out: a texture stage serves both stages.
std::set<std::string> DeclaredUniforms(const std::string& source)
{
    static const std::set<std::string> kQualifiers = {"lowp", "mediump", "highp", "flat", "smooth", "noperspective", "invariant"};
    std::set<std::string> names;
    const std::string src = WithoutComments(source);
    for (size_t at = src.find("uniform"); at != std::string::npos; at = src.find("uniform", at + 7)) {
        // Accepts the keyword only as a whole word: "uniforms" or "my_uniform" is passed over and
        // the search goes on 7 characters later.
        if ((at > 0 && IdentChar(src[at - 1])) || (at + 7 < src.size() && IdentChar(src[at + 7]))) continue;
        const size_t end = src.find(';', at);
        if (end == std::string::npos) break;
        // Words and punctuation of the declaration, without array sizes.
        std::vector<std::string> words;
        int depth = 0;
        // Example: "uniform highp vec4 a, b[4];" gives the words highp, vec4, a, comma, b. The
        // qualifier and the type are then skipped, and a and b are recorded.
        for (size_t i = at + 7; i < end; ++i) {
            const char c = src[i];
            // Text inside brackets is dropped, so a size constant as in b[COUNT] is not taken for
            // a uniform name. The clamp at 0 keeps a stray closing bracket from upsetting the
            // depth.
            if (c == '[') ++depth;
            else if (c == ']') depth = std::max(0, depth - 1);
            else if (depth > 0) continue;
            else if (IdentChar(c)) {
                size_t j = i;
                while (j < end && IdentChar(src[j])) ++j;
                words.push_back(src.substr(i, j - i));
                i = j - 1;
            } else if (c == ',' || c == '{') {
                words.emplace_back(1, c);
            }
        }
        if (std::find(words.begin(), words.end(), "{") != words.end()) continue;  // a block: its members are not uniforms of their own
        size_t k = 0;
        while (k < words.size() && kQualifiers.count(words[k])) ++k;
        if (k < words.size() && words[k].find("sampler") != std::string::npos) continue;
        ++k;  // the type
        for (; k < words.size(); ++k)
            if (words[k] != ",") names.insert(words[k]);
    }
    return names;
}

// The source with every identifier token `name` replaced by `to`.
std::string RenameIdentifier(const std::string& src, const std::string& name, const std::string& to)
{
    std::string out;
    for (size_t i = 0; i < src.size();) {
        // Compares whole tokens, so renaming "tint" leaves "tintMap" as it is.
        if (IdentChar(src[i])) {
            size_t j = i;
            while (j < src.size() && IdentChar(src[j])) ++j;
            const std::string word = src.substr(i, j - i);
            out += word == name ? to : word;
            i = j;
        } else {
            out += src[i++];
        }
    }
    return out;
}

// The base name of a reflected uniform: without its member or element part.
std::string BaseName(const std::string& n) { return n.substr(0, n.find_first_of(".[")); }

// Fills the lists of a shader from its program's reflection. The block keeps its values when it
// already has the program's size (a rebuild after a reset).
void BuildLists(D3DShader* s)
{
    // Cleared before the early return, so a shader without a program has empty lists and each
    // lookup or write by index fails.
    s->uniforms.clear();
    s->samplers.clear();
    s->inputs.clear();
    if (!s->program || !g_GpuDevice) return;
    const gpu::Reflection& r = g_GpuDevice->reflect(s->program);
    const std::set<std::string> vertexNames = DeclaredUniforms(s->vertexSource);
    const size_t prefix = std::strlen(kPixelStagePrefix);
    for (size_t i = 0; i < r.uniforms.size(); ++i) {
        const gpu::Uniform& u = r.uniforms[i];
        ShaderUniform su;
        su.name = u.name;
        // Keeps the reflection's own index, since the sort below moves the entries and
        // uploadUniform needs the original position.
        su.program = static_cast<int32_t>(i);
        // Undoes the renaming of D3DShader_Create for scripts: "ks_PixelStage_u_tint" is listed as
        // "u_tint" of stage 1, while the program goes on using the long name.
        if (u.name.compare(0, prefix, kPixelStagePrefix) == 0) {
            su.name = u.name.substr(prefix);
            su.stage = 1;
        } else {
            // Looks up the base name because reflection may list parts: "lights[0].pos" is
            // searched as "lights". A name the vertex source does not declare counts as the pixel
            // stage's.
            su.stage = vertexNames.count(BaseName(u.name)) ? 0 : 1;
        }
        su.bufferIndex = su.stage;
        su.offset = static_cast<int32_t>(u.offset);
        su.size = static_cast<int32_t>(u.size);
        su.typeCode = u.typeCode;
        su.columns = u.columns;
        su.rows = u.rows;
        su.elements = u.elements;
        s->uniforms.push_back(su);
    }
    // The vertex stage's uniforms first, then the pixel stage's.
    std::stable_sort(s->uniforms.begin(), s->uniforms.end(), [](const ShaderUniform& a, const ShaderUniform& b) { return a.stage < b.stage; });
    for (const auto& [name, stage] : r.samplers) s->samplers.push_back(ShaderSampler{name, stage, 1});
    for (const auto& [name, sem] : r.inputs) s->inputs.emplace_back(static_cast<int32_t>(sem.first), sem.second);
    if (s->block.size() != r.blockBytes) s->block.assign(r.blockBytes, 0);
    // A newly made program holds none of the values in the block, so each uniform is marked for
    // upload at the next bind.
    s->uniformDirty.assign(s->uniforms.size(), 1);
    s->dirty = true;
}

// Compiles the kept sources and fills the lists. Without a device it reports success and leaves
// program null, so the shader still gets its index and Shader_CreateAll can finish the work.
bool MakeProgram(D3DShader* s, int* failedStage, std::string* log)
{
    if (!g_GpuDevice) return true;  // made when a device exists (Shader_CreateAll)
    // Any failure not reported as stage 1, including one that leaves this at -1, is passed on as
    // stage 0, the vertex stage.
    int stage = -1;
    s->program = g_GpuDevice->createProgram(s->vertexSource, s->pixelSource, &stage, log);
    if (!s->program) {
        *failedStage = stage == 1 ? 1 : 0;
        return false;
    }
    BuildLists(s);
    return true;
}

// A GLSL body as the device wants it: without a version line of its own.
std::string Body(const std::string& source)
{
    size_t p = source.find_first_not_of(" \t\r\n");
    if (p != std::string::npos && source.compare(p, 8, "#version") == 0) {
        size_t end = source.find('\n', p);
        return end == std::string::npos ? std::string() : "\n" + source.substr(end + 1);
    }
    return source;
}

// Null when no shader is current, when it has no objects, or when its index lies outside the list.
D3DShader* CurrentObjects()
{
    if (!Shader_Current || Shader_Current->d3dIndex < 0) return nullptr;
    return D3DShader_Get(Shader_Current->d3dIndex);
}

// Accepts the declared name itself or prefix plus name: with the prefix "sampler__", a declared
// "sampler__base" answers to "base". The size test keeps a bare prefix from matching an empty
// name.
bool NameMatches(const std::string& declared, const char* name, const char* prefix)
{
    if (declared == name) return true;
    const size_t n = std::strlen(prefix);
    return declared.size() > n && declared.compare(0, n, prefix) == 0 && declared.compare(n, std::string::npos, name) == 0;
}

}  // namespace

ShaderBlob ShaderBlob_Read(const uint8_t* blob, size_t bytes)
{
    ShaderBlob b;
    if (!blob || bytes < SHADER_BLOB_HEADER_BYTES) return b;
    b.glsl = std::memcmp(blob, "GL33", 4) == 0;
    // Both fields end within the 52 header bytes checked above. The offset counts from the start
    // of the blob.
    const uint32_t size = Rd32(blob + 24), offset = Rd32(blob + 48);
    // The offset is checked against bytes first, so bytes - offset cannot wrap, and no sum of two
    // file values is formed. With 100 bytes and offset 60, a size up to 40 passes.
    if (offset < SHADER_BLOB_HEADER_BYTES || offset > bytes || size > bytes - offset) return b;
    const char* text = reinterpret_cast<const char*>(blob + offset);
    // The source may carry its own terminating NUL.
    b.source.assign(text, strnlen(text, size));
    b.valid = true;
    return b;
}

int32_t D3DShader_Create(const uint8_t* vertexBlob, size_t vertexBytes, const uint8_t* pixelBlob, size_t pixelBytes,
                         std::string* log)
{
    ShaderBlob vs = ShaderBlob_Read(vertexBlob, vertexBytes), ps = ShaderBlob_Read(pixelBlob, pixelBytes);
    // A null or too short blob has no tag either and is refused here. Tags are tested before
    // bounds: a tagged vertex blob with a bad offset next to an untagged pixel blob yields -2. The
    // log stays untouched on these paths.
    if (!vs.glsl || !ps.glsl) return !vs.glsl ? -1 : -2;
    if (!vs.valid) return -1;
    if (!ps.valid) return -2;
    auto s = std::make_unique<D3DShader>();
    s->vertexSource = Body(vs.source);
    s->pixelSource = Body(ps.source);
    // Each stage keeps its own copy of a uniform both declare.
    const std::set<std::string> pixelNames = DeclaredUniforms(s->pixelSource);
    for (const std::string& name : DeclaredUniforms(s->vertexSource))
        if (pixelNames.count(name)) s->pixelSource = RenameIdentifier(s->pixelSource, name, kPixelStagePrefix + name);
    int failed = 0;
    // On failure the unique_ptr discards the shader before it reaches the list, so no index is
    // used up.
    if (!MakeProgram(s.get(), &failed, log)) return failed == 1 ? -2 : -1;
    g_shaders.push_back(std::move(s));
    return static_cast<int32_t>(g_shaders.size() - 1);
}

// The pointer stays valid while the list grows, because the list owns heap objects;
// D3DShader_FreeAll ends its life.
D3DShader* D3DShader_Get(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < g_shaders.size() ? g_shaders[static_cast<size_t>(index)].get() : nullptr;
}

int32_t D3DShader_Count() { return static_cast<int32_t>(g_shaders.size()); }

void D3DShader_FreeAll()
{
    // Must come before the clear, since the entries hold the only pointers here through which
    // programs and layouts are destroyed.
    Shader_ReleaseAll();
    g_shaders.clear();
}

// Returns a position in the sorted uniform list, the index the Shader_SetUniform functions expect.
// The first match in list order wins, so a "_tint" listed ahead of "tint" is found for "tint".
int32_t Shader_FindUniform(const CShader* shader, const char* name)
{
    if (!shader || !name) return -1;
    D3DShader* s = D3DShader_Get(shader->d3dIndex);
    if (!s) return -1;
    for (size_t i = 0; i < s->uniforms.size(); ++i)
        if (NameMatches(s->uniforms[i].name, name, "_")) return static_cast<int32_t>(i);
    return -1;
}

// Unlike Shader_FindUniform, this returns the texture slot of the match and not its place in the
// list.
int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name)
{
    if (!shader || !name) return -1;
    D3DShader* s = D3DShader_Get(shader->d3dIndex);
    if (!s) return -1;
    for (const ShaderSampler& sm : s->samplers)
        if (NameMatches(sm.name, name, "sampler__")) return sm.slot;
    return -1;
}

// Writes by one of three routes: spaced-out elements for arrays of fewer than four columns,
// transposed 4x4 float matrices for shader type 1, and a plain copy for the rest. No value is
// converted; the bytes go in as given.
void Shader_SetUniform(D3DShader* s, int32_t shaderType, int32_t index, const void* data, int32_t bytes)
{
    if (!s || index < 0 || static_cast<size_t>(index) >= s->uniforms.size() || !data || bytes < 0) return;
    ShaderUniform& u = s->uniforms[static_cast<size_t>(index)];
    // The uniform's whole range must lie inside the block, as the copies below are bounded by
    // u.size alone.
    if (u.offset < 0 || u.size < 0 || static_cast<size_t>(u.offset) + static_cast<size_t>(u.size) > s->block.size()) return;
    uint8_t* dst = s->block.data() + u.offset;
    const auto* src = static_cast<const uint8_t*>(data);
    if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
        // Vector array: every element takes a 16-byte register.
        const int32_t e = 4 * u.columns;
        // Whole elements in the data. For a vec3 array e is 12, so 36 bytes make k = 3.
        const int32_t k = bytes / e;
        if (k < 1) {
            DebugConsole.Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        // The last element needs no padding. With e = 12 and u.size = 60, four elements end at 4 *
        // 16 - 16 + 12 = 60 and fit; five end at 76 and nothing is written.
        if (k * 16 - 16 + e > u.size) {
            DebugConsole.Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        for (int32_t i = 0; i < k; ++i) std::memcpy(dst + 16 * i, src + e * i, static_cast<size_t>(e));
        // Bytes of an unfinished last element are kept: 40 bytes of vec3 data leave 4, which go to
        // offset 48, cut to the room left in the uniform.
        const int32_t rest = bytes - k * e;
        if (rest > 0) {
            const int32_t at = 16 * k;
            const int32_t n = std::min(rest, u.size - at);
            if (n > 0) std::memcpy(dst + at, src + e * k, static_cast<size_t>(n));
        }
    } else if (shaderType == 1 && u.columns == 4 && u.rows == 4 && u.typeCode == 5) {
        // Counts whole matrices of 64 bytes that both the data and the uniform can hold; a partial
        // matrix or surplus ones are dropped silently.
        const int32_t fit = std::min(bytes / 64, u.size / 64);
        for (int32_t m = 0; m < fit; ++m) {
            // Transposes through local arrays, which also spares the source any alignment demand:
            // in[1] ends up in out[4].
            float in[16], out[16];
            std::memcpy(in, src + 64 * m, 64);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) out[r * 4 + c] = in[c * 4 + r];
            std::memcpy(dst + 64 * m, out, 64);
        }
    } else {
        // Surplus bytes are cut off, and short data leaves the uniform's tail at its earlier
        // values.
        std::memcpy(dst, src, static_cast<size_t>(std::min(bytes, u.size)));
    }
    // Reached only after a write was accepted; the early returns above leave the marks alone.
    s->uniformDirty[static_cast<size_t>(index)] = 1;
    s->dirty = true;
}

namespace {

// Shared gate of the script writes: checks the index against the current shader's list, and sets
// out only on success.
bool Writable(int32_t uniform, D3DShader** out)
{
    D3DShader* s = CurrentObjects();
    if (uniform < 0 || !s || static_cast<size_t>(uniform) >= s->uniforms.size()) return false;
    *out = s;
    return true;
}

}  // namespace

bool Shader_SetUniformInt(int32_t uniform, int32_t count, const int32_t values[4])
{
    D3DShader* s = nullptr;
    if (!Writable(uniform, &s)) return false;
    count = std::clamp(count, 0, 4);
    int32_t block[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < count; ++i) block[i] = values[i];
    // Only count components are passed on, so count 2 on a four-component uniform changes its
    // first 8 bytes and keeps the other two. The integers are stored as integers, whatever type
    // the uniform has.
    Shader_SetUniform(s, Shader_Current->type, uniform, block, count * 4);
    return true;
}

bool Shader_SetUniformFloat(int32_t uniform, int32_t count, const float values[4])
{
    D3DShader* s = nullptr;
    if (!Writable(uniform, &s)) return false;
    count = std::clamp(count, 0, 4);
    float block[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < count; ++i) block[i] = values[i];
    Shader_SetUniform(s, Shader_Current->type, uniform, block, count * 4);
    return true;
}

namespace {

bool SetArray(int32_t uniform, int32_t count, const void* values, const char* builtin)
{
    D3DShader* s = nullptr;
    if (!Writable(uniform, &s) || count < 0) return false;
    const ShaderUniform& u = s->uniforms[static_cast<size_t>(uniform)];
    // Capacity in 4-byte values: 4 columns, 1 row and 3 elements allow 12. A uniform that is no
    // array has 0 elements, which max counts as one.
    const bool tooLarge = count > u.columns * u.rows * std::max(u.elements, 1);
    // The bounded write goes first: the error below may end the call (a thrown script error).
    Shader_SetUniform(s, Shader_Current->type, uniform, values, count * 4);
    if (tooLarge) Runtime_Error("%s: Array too large for shader", builtin);
    return true;
}

}  // namespace

bool Shader_SetUniformFloatArray(int32_t uniform, int32_t count, const float* values)
{
    return SetArray(uniform, count, values, "shader_set_uniform_f_array");
}

bool Shader_SetUniformIntArray(int32_t uniform, int32_t count, const int32_t* values)
{
    return SetArray(uniform, count, values, "shader_set_uniform_i_array");
}

// Each matrix is 16 floats, 64 bytes. For a 4x4 matrix uniform, surplus matrices are cut off
// without the error SetArray raises.
bool Shader_SetUniformMatrices(int32_t uniform, int32_t count, const float* values)
{
    D3DShader* s = nullptr;
    if (!Writable(uniform, &s) || count < 0) return false;
    Shader_SetUniform(s, Shader_Current->type, uniform, values, count * 64);
    return true;
}

void D3DShader_BindConstantBuffers(D3DShader* s)
{
    if (!s || !s->program || !g_GpuDevice) return;
    if (s->dirty) {
        for (size_t i = 0; i < s->uniforms.size(); ++i) {
            if (!s->uniformDirty[i]) continue;
            // Takes the reflection index kept in the entry, not i, because the list was reordered
            // by stage. The offsets refer to the whole block, so all of it is passed.
            g_GpuDevice->uploadUniform(s->program, s->uniforms[i].program, s->block.data());
            s->uniformDirty[i] = 0;
        }
        s->dirty = false;
    }
    // Runs even when nothing was uploaded, as another program may have been bound since.
    g_GpuDevice->setProgram(s->program);
}

// Looks at the last hit, then the whole cache, and only then builds a layout. Layouts belong to
// one shader because they are created against its program.
gpu::Layout* D3DShader_GetLayoutForFormat(D3DShader* s, int32_t formatId)
{
    if (!s || !s->program || !g_GpuDevice) return nullptr;
    if (s->lastFound >= 0 && static_cast<size_t>(s->lastFound) < s->layoutCache.size() &&
        s->layoutCache[static_cast<size_t>(s->lastFound)].first == formatId)
        return s->layoutCache[static_cast<size_t>(s->lastFound)].second;
    for (size_t i = 0; i < s->layoutCache.size(); ++i)
        if (s->layoutCache[i].first == formatId) {
            s->lastFound = static_cast<int32_t>(i);
            return s->layoutCache[i].second;
        }
    std::vector<gpu::Element> elements;
    uint32_t stride = 0;
    if (formatId & VERTEX_FORMAT_CUSTOM) {
        if (VertexFormat* f = VertexFormat_Find(formatId)) {
            if (f->inputElements.empty()) VertexFormat_BuildInputElements(f);
            elements = f->inputElements;
            stride = static_cast<uint32_t>(std::max(0, f->size));
        }
    } else if (formatId == 16 || formatId == 24 || formatId == 36) {
        // For these three built-in formats the id is also the vertex size in bytes, hence its use
        // as stride.
        elements = VertexFormat_BuiltinElements(formatId);
        stride = static_cast<uint32_t>(formatId);
    }
    gpu::Layout* layout = nullptr;
    if (!elements.empty()) {
        layout = g_GpuDevice->createLayout(s->program, elements, stride);
        if (!layout)
            DebugConsole.Output("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    }
    // A null result is cached too, so a mismatch is neither retried nor reported on each draw. It
    // stays until Shader_ForgetFormatLayouts or Shader_ReleaseAll drops it.
    s->layoutCache.emplace_back(formatId, layout);
    s->lastFound = static_cast<int32_t>(s->layoutCache.size() - 1);
    return layout;
}

void Shader_ForgetFormatLayouts(int32_t formatId)
{
    for (auto& s : g_shaders) {
        for (size_t i = 0; i < s->layoutCache.size();) {
            if (s->layoutCache[i].first == formatId) {
                if (s->layoutCache[i].second && g_GpuDevice) g_GpuDevice->destroy(s->layoutCache[i].second);
                // The next entry moves into position i, so i advances only when nothing was
                // erased.
                s->layoutCache.erase(s->layoutCache.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        // Erasing shifts later entries, so a remembered position could point at the wrong one.
        s->lastFound = -1;
    }
}

void Shader_ReleaseAll()
{
    for (auto& s : g_shaders) {
        for (auto& [id, layout] : s->layoutCache)
            if (layout && g_GpuDevice) g_GpuDevice->destroy(layout);
        s->layoutCache.clear();
        s->lastFound = -1;
        if (s->program && g_GpuDevice) g_GpuDevice->destroy(s->program);
        // Null is the mark Shader_CreateAll looks for, and it makes binding and layout lookups
        // return early in the meantime.
        s->program = nullptr;
        // The values stay in the CPU copy; the lists come back with the program.
        s->uniforms.clear();
        s->samplers.clear();
        s->inputs.clear();
    }
}

void Shader_CreateAll()
{
    for (auto& s : g_shaders) {
        if (s->program) continue;
        int failed = 0;
        std::string log;
        // A shader that fails to rebuild keeps its place in the list, so the other indices still
        // hold; its log is dropped.
        if (!MakeProgram(s.get(), &failed, &log)) s->program = nullptr;
    }
}
