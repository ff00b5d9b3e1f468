// The record backend: CPU objects, recorded draws and clears, injected failures and loss.
#include "Host/Gpu/record/Gpu_Record.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace gpu {

namespace {

// Stands in for a GPU with heap structs in ordinary memory, handed out as opaque interface
// pointers that are cast back on the way in. Creating a program runs ReflectSource over its GLSL
// text, and the resulting uniform offsets size the block that uploadUniform fills. The set calls
// only store state in the device; draw copies that state, the vertices and the uniform block into
// a record, while clear records itself and also fills the stored pixels. Uploads and reads move
// bytes to and from the same storage. Injected failures and device loss both pass through take,
// which the calls that can be made to fail ask first.
struct RecTex {
    TextureDesc desc;
    std::vector<std::vector<uint8_t>> levels;  // bytes per mip level
};
struct RecBuf {
    std::vector<uint8_t> bytes;
    // Set by map and cleared by unmap; while it is set, a second map and any update are refused.
    bool mapped = false;
};
struct RecProg {
    Reflection refl;
    // Laid out by refl: sized to its blockBytes when the program is made, then written one uniform
    // at a time.
    std::vector<uint8_t> block;
    std::string tag;
    std::string pixelTag;
};
struct RecLayout {
    std::vector<Element> elements;
    uint32_t stride;
};

// A handle is simply the struct's address, so null stays null through these casts and callers may
// test the result. Nothing checks the kind, so a handle must go back through the cast that matches
// its creation.
RecTex* T(Texture* t) { return reinterpret_cast<RecTex*>(t); }
const RecTex* T(const Texture* t) { return reinterpret_cast<const RecTex*>(t); }
RecBuf* B(Buffer* b) { return reinterpret_cast<RecBuf*>(b); }
RecProg* P(Program* p) { return reinterpret_cast<RecProg*>(p); }
const RecProg* P(const Program* p) { return reinterpret_cast<const RecProg*>(p); }
RecLayout* L(Layout* l) { return reinterpret_cast<RecLayout*>(l); }

std::string StripComments(std::string_view src)
{
    std::string out;
    std::istringstream in{std::string(src)};
    std::string line;
    while (std::getline(in, line)) {
        size_t c = line.find("//");
        if (c != std::string::npos) line.resize(c);
        size_t first = line.find_first_not_of(" \t");
        // Directives end without a semicolon. Left in, a #version line would run into the first
        // declaration, whose first word would then no longer be "in" or "uniform".
        if (first != std::string::npos && line[first] == '#') continue;
        out += line;
        out += '\n';
    }
    return out;
}

// Cuts the source at semicolons and each piece at white space, so "uniform mat4 m;" gives the
// words uniform, mat4, m. It is no parser: statements inside function bodies come out too, and
// ReflectSource passes over them by their first word.
std::vector<std::vector<std::string>> Statements(std::string_view src)
{
    std::vector<std::vector<std::string>> out;
    std::string s = StripComments(src);
    size_t start = 0;
    // Runs one step past the last character so that text after the final semicolon is also taken
    // as a statement.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != ';') continue;
        std::string st = s.substr(start, i - start);
        start = i + 1;
        // A declaration after a function body still has that body's closing brace in front of it;
        // keeping only what follows the last brace puts its keyword first again.
        size_t brace = st.find_last_of("{}");
        if (brace != std::string::npos) st = st.substr(brace + 1);
        // Removes a leading qualifier, so "layout(location = 0) in vec3 in_Position" is read as
        // "in vec3 in_Position".
        size_t lp = st.find("layout");
        if (lp != std::string::npos) {
            size_t rp = st.find(')', lp);
            if (rp != std::string::npos) st = st.substr(rp + 1);
        }
        std::istringstream words(st);
        std::vector<std::string> toks;
        std::string w;
        while (words >> w) toks.push_back(w);
        if (!toks.empty()) out.push_back(toks);
    }
    return out;
}

// For numeric types, rows counts the 16-byte registers one element takes and columns the 4-byte
// components used in each. A code of 0 marks a sampler and -1 a type that is not in the table.
struct Shape {
    int32_t columns, rows, code;
};
Shape ShapeOf(const std::string& t)
{
    static const std::map<std::string, Shape> kTypes = {
        {"float", {1, 1, 3}}, {"vec2", {2, 1, 3}}, {"vec3", {3, 1, 3}}, {"vec4", {4, 1, 3}},
        {"int", {1, 1, 2}}, {"ivec2", {2, 1, 2}}, {"ivec3", {3, 1, 2}}, {"ivec4", {4, 1, 2}},
        {"uint", {1, 1, 19}}, {"uvec2", {2, 1, 19}}, {"uvec3", {3, 1, 19}}, {"uvec4", {4, 1, 19}},
        {"bool", {1, 1, 1}}, {"mat2", {2, 2, 5}}, {"mat3", {3, 3, 5}}, {"mat4", {4, 4, 5}},
        {"sampler2D", {0, 0, 0}}};
    auto it = kTypes.find(t);
    return it == kTypes.end() ? Shape{0, 0, -1} : it->second;
}

// Derives the vertex semantic from the input's name: the "in_" prefix goes, trailing digits become
// the index, and the rest is looked up in lower case. in_TextureCoord1 gives TexCoord with index
// 1, and in_Position gives Position with index 0. A name outside the table counts as TexCoord and
// keeps its index.
std::pair<Semantic, int32_t> SemanticOf(const std::string& full)
{
    std::string n = full.compare(0, 3, "in_") == 0 ? full.substr(3) : full;
    size_t end = n.size();
    while (end > 0 && n[end - 1] >= '0' && n[end - 1] <= '9') --end;
    int32_t index = end < n.size() ? std::atoi(n.c_str() + end) : 0;
    std::string base = n.substr(0, end);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, Semantic> kNames = {
        {"position", Semantic::Position}, {"colour", Semantic::Colour}, {"color", Semantic::Colour},
        {"normal", Semantic::Normal}, {"texturecoord", Semantic::TexCoord}, {"texcoord", Semantic::TexCoord},
        {"blendweight", Semantic::BlendWeight}, {"blendindices", Semantic::BlendIndices},
        {"pointsize", Semantic::PSize}, {"psize", Semantic::PSize}, {"tangent", Semantic::Tangent},
        {"binormal", Semantic::Binormal}, {"tessfactor", Semantic::TessFactor}, {"positiont", Semantic::PositionT},
        {"fog", Semantic::Fog}, {"depth", Semantic::Depth}, {"sample", Semantic::Sample}};
    auto it = kNames.find(base);
    return {it == kNames.end() ? Semantic::TexCoord : it->second, index};
}

}  // namespace

// Walks the vertex source first and the fragment source second with one running offset, so uniform
// offsets follow declaration order across both stages. Samplers are only gathered on the way and
// numbered at the end.
Reflection ReflectSource(std::string_view vs, std::string_view fs)
{
    Reflection r;
    std::set<std::string> seen;
    std::vector<std::string> samplers;
    uint32_t offset = 0;
    for (int stage = 0; stage < 2; ++stage) {
        for (const auto& t : Statements(stage == 0 ? vs : fs)) {
            // Only the vertex stage's inputs come from a buffer. A fragment "in" is a value passed
            // between stages, and the uniform test below drops it.
            if (t.size() >= 3 && t[0] == "in" && stage == 0) {
                r.inputs.emplace_back(t[2], SemanticOf(t[2]));
                continue;
            }
            if (t.size() < 3 || t[0] != "uniform") continue;
            std::string name = t[2];
            int32_t elements = 0;
            size_t br = name.find('[');
            if (br != std::string::npos) {
                // "bones[3]" becomes the name bones with 3 elements; a uniform that is no array
                // keeps 0, which tells it from an array of one.
                elements = std::atoi(name.c_str() + br + 1);
                name.resize(br);
            }
            // A uniform declared in both stages gets one entry and one place in the block, at its
            // first declaration.
            if (!seen.insert(name).second) continue;
            Shape sh = ShapeOf(t[1]);
            if (sh.code == 0) {
                samplers.push_back(name);
                continue;
            }
            if (sh.code < 0) continue;
            Uniform u;
            u.name = name;
            u.typeCode = sh.code;
            u.columns = sh.columns;
            u.rows = sh.rows;
            u.elements = elements;
            const int registers = sh.rows * std::max(1, elements);
            u.offset = offset;
            // The last register counts only the components it uses, and the next uniform starts on
            // a 16-byte boundary. A mat3 at offset 0 has 3 registers of 3 columns: 16 * 2 + 12 =
            // 44 bytes, and the next offset is 48. A vec4[3] takes 16 * 2 + 16 = 48.
            u.size = static_cast<uint32_t>(16 * (registers - 1) + 4 * sh.columns);
            offset = (offset + u.size + 15) & ~15u;
            r.uniforms.push_back(u);
        }
    }
    r.blockBytes = offset;
    // Sorting makes the units independent of declaration order. The base texture takes unit 0 and
    // the others follow by name: a, ks_BaseTexture and z get 1, 0 and 2. Without a base texture
    // the numbering of the others starts at 0.
    std::sort(samplers.begin(), samplers.end());
    int32_t next = 0;
    for (const std::string& s : samplers)
        if (s == "ks_BaseTexture" || s == "sampler__ks_BaseTexture") {
            r.samplers.emplace_back(s, 0);
            next = 1;
        }
    for (const std::string& s : samplers)
        if (s != "ks_BaseTexture" && s != "sampler__ks_BaseTexture") r.samplers.emplace_back(s, next++);
    return r;
}

namespace {

// Objects belong to the caller and are freed by destroy; the device's own destructor does not free
// them. The bound pointers held here are plain references, which destroy must clear.
class RecDevice final : public RecordDevice {
public:
    RecDevice()
    {
        caps_.maxSide = 16384;
        caps_.msaaMask = 4;
        caps_.formatMask = 0xFE40;  // codes 6 and 9..15
        caps_.maxAniso = 16;
        caps_.software = true;
    }
    ~RecDevice() override = default;

    const Caps& caps() const override { return caps_; }
    Adapter adapter() const override
    {
        Adapter a;
        a.description = "record";
        return a;
    }
    Output output() const override
    {
        Output o;
        o.desktopW = 1024;
        o.desktopH = 768;
        return o;
    }
    void* native(int) const override { return const_cast<RecDevice*>(this); }
    int msaaLevels(Format f, int samples) const override
    {
        // One sample is supported whatever the mask says. Otherwise the count itself is the bit
        // tested: with the mask at 4, a count of 4 gives 1 and a count of 2 gives 0.
        if (samples == 1) return 1;
        (void)f;
        return (caps_.msaaMask & static_cast<uint32_t>(samples)) ? 1 : 0;
    }
    Result resize(int w, int h) override
    {
        backW_ = w;
        backH_ = h;
        // The old pixels are dropped and the new ones start at zero. Clamping first keeps a
        // negative size from turning into a huge allocation. The size is taken even on a lost
        // device, and the result then carries the loss reason.
        back_.assign(static_cast<size_t>(std::max(0, w)) * std::max(0, h) * 4, 0);
        return lost_;
    }
    void backBufferSize(int* w, int* h) const override
    {
        if (w) *w = backW_;
        if (h) *h = backH_;
    }
    Result setFullscreen(bool) override { return Result::Ok; }
    bool waitForVBlank() override { return false; }
    Result present(int interval) override
    {
        // An injected failure reports Failed, a lost device its own reason. Neither adds to
        // presents nor changes lastInterval.
        if (take(RecordOp::Present)) return lost_ != Result::Ok ? lost_ : Result::Failed;
        if (lost_ != Result::Ok) return lost_;
        ++presents;
        lastInterval = interval;
        return Result::Ok;
    }
    Result lost() const override { return lost_; }
    void flush() override {}

    Texture* createTexture(const TextureDesc& d, Result* why) override
    {
        // take stands first so that an armed failure is used up by this call even when the
        // description would be refused anyway.
        if (take(RecordOp::CreateTexture) || d.w <= 0 || d.h <= 0 || d.mips < 1 || BytesPerPixel(d.fmt) == 0 ||
            d.w > caps_.maxSide || d.h > caps_.maxSide) {
            if (why) *why = lost_ != Result::Ok ? lost_ : Result::InvalidArg;
            return nullptr;
        }
        auto* t = new RecTex;
        t->desc = d;
        int w = d.w, h = d.h;
        // Each level halves the one before and stops at 1 on either side: 8x2 with 4 mips gives
        // 8x2, 4x1, 2x1 and 1x1. Levels are packed without row padding, which upload and read rely
        // on for their offsets.
        for (int i = 0; i < d.mips; ++i) {
            t->levels.emplace_back(static_cast<size_t>(w) * h * BytesPerPixel(d.fmt), 0);
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
        ++textures_;
        if (why) *why = Result::Ok;
        return reinterpret_cast<Texture*>(t);
    }
    const TextureDesc& describe(const Texture* t) const override { return T(t)->desc; }
    Result upload(Texture* tex, int mip, Rect r, const void* data, size_t bytes, uint32_t rowPitch) override
    {
        RecTex* t = T(tex);
        if (!t || !data || mip < 0 || mip >= t->desc.mips) return Result::InvalidArg;
        // The rectangle is in the mip's own pixels, so it is checked against this level's size;
        // the shift gives the same sizes as the halving in createTexture.
        const int lw = std::max(1, t->desc.w >> mip), lh = std::max(1, t->desc.h >> mip);
        const int bpp = BytesPerPixel(t->desc.fmt);
        if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > lw || r.y + r.h > lh) return Result::InvalidArg;
        // The last row needs only its pixels, not a full pitch. A 4x3 rectangle at 4 bytes a pixel
        // with a pitch of 32 needs 32 * 2 + 16 = 80 bytes.
        if (rowPitch < static_cast<uint32_t>(r.w * bpp) || bytes < static_cast<size_t>(rowPitch) * (r.h - 1) + static_cast<size_t>(r.w) * bpp)
            return Result::InvalidArg;
        auto& level = t->levels[static_cast<size_t>(mip)];
        for (int row = 0; row < r.h; ++row)
            std::memcpy(&level[(static_cast<size_t>(r.y + row) * lw + r.x) * bpp], static_cast<const uint8_t*>(data) + static_cast<size_t>(row) * rowPitch,
                        static_cast<size_t>(r.w) * bpp);
        return Result::Ok;
    }
    void resolve(Texture*) override {}
    // Every draw is recorded: the copy stays a draw here.
    bool copyToBackBuffer(Texture*) override { return false; }
    bool copyToTarget(Texture*) override { return false; }
    // A null texture means the back buffer, at 4 bytes a pixel; for a texture only level 0 can be
    // read. The caller's pitch and size are checked by the same rule as in upload, before anything
    // is written.
    bool read(Texture* tex, Rect r, void* out, size_t outBytes, uint32_t rowPitch) override
    {
        const RecTex* t = T(tex);
        const int bpp = t ? BytesPerPixel(t->desc.fmt) : 4;
        const int tw = t ? t->desc.w : backW_, th = t ? t->desc.h : backH_;
        if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > tw || r.y + r.h > th) return false;
        if (rowPitch < static_cast<uint32_t>(r.w * bpp) || outBytes < static_cast<size_t>(rowPitch) * (r.h - 1) + static_cast<size_t>(r.w) * bpp)
            return false;
        const std::vector<uint8_t>& src = t ? t->levels[0] : back_;
        for (int row = 0; row < r.h; ++row)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(row) * rowPitch, &src[(static_cast<size_t>(r.y + row) * tw + r.x) * bpp],
                        static_cast<size_t>(r.w) * bpp);
        return true;
    }
    Buffer* createVertexBuffer(uint32_t bytes, bool, Result* why) override
    {
        if (take(RecordOp::CreateBuffer) || bytes == 0) {
            if (why) *why = lost_ != Result::Ok ? lost_ : Result::InvalidArg;
            return nullptr;
        }
        auto* b = new RecBuf;
        b->bytes.assign(bytes, 0);
        ++buffers_;
        if (why) *why = Result::Ok;
        return reinterpret_cast<Buffer*>(b);
    }
    void* map(Buffer* buf, MapMode, uint32_t offset, uint32_t bytes) override
    {
        RecBuf* b = B(buf);
        // The offset is checked before it is subtracted, so the difference cannot wrap, and offset
        // + bytes is never formed, as it could overflow. In a 64-byte buffer at offset 48, 16
        // bytes pass and 17 are refused.
        if (take(RecordOp::Map) || !b || b->mapped || bytes == 0 || offset > b->bytes.size() || bytes > b->bytes.size() - offset) return nullptr;
        b->mapped = true;
        // Points straight into the buffer's storage, which keeps its size after creation. Writes
        // count at once, and a draw made before unmap records them.
        return b->bytes.data() + offset;
    }
    void unmap(Buffer* buf) override
    {
        if (RecBuf* b = B(buf)) b->mapped = false;
    }
    Result update(Buffer* buf, const void* data, uint32_t bytes) override
    {
        RecBuf* b = B(buf);
        if (!b || !data || b->mapped) return Result::InvalidArg;
        std::memcpy(b->bytes.data(), data, std::min<size_t>(bytes, b->bytes.size()));
        return Result::Ok;
    }
    Program* createProgram(std::string_view vs, std::string_view fs, int* failedStage, std::string* log) override
    {
        // An injected failure or a loss is reported as stage 0, just like a vertex source without
        // "main"; stage 1 is the fragment source, and success sets -1.
        if (take(RecordOp::CreateProgram) || vs.find("main") == std::string_view::npos) {
            if (failedStage) *failedStage = 0;
            if (log) *log = "refused";
            return nullptr;
        }
        if (fs.find("main") == std::string_view::npos) {
            if (failedStage) *failedStage = 1;
            if (log) *log = "refused";
            return nullptr;
        }
        auto* p = new RecProg;
        p->refl = ReflectSource(vs, fs);
        p->block.assign(p->refl.blockBytes, 0);
        // With no line break in the source, find gives npos and the whole source becomes the tag.
        p->tag = std::string(vs.substr(0, vs.find('\n')));
        p->pixelTag = std::string(fs.substr(0, fs.find('\n')));
        ++programs_;
        if (failedStage) *failedStage = -1;
        return reinterpret_cast<Program*>(p);
    }
    const Reflection& reflect(const Program* p) const override { return P(p)->refl; }
    void uploadUniform(Program* prog, int index, const uint8_t* block) override
    {
        RecProg* p = P(prog);
        if (!p || !block || index < 0 || index >= static_cast<int>(p->refl.uniforms.size())) return;
        const Uniform& u = p->refl.uniforms[static_cast<size_t>(index)];
        // The caller passes its whole block, not the one value: source and destination use the
        // same offset, so only this uniform's slice changes.
        std::memcpy(&p->block[u.offset], block + u.offset, u.size);
    }
    Layout* createLayout(Program* prog, std::span<const Element> elements, uint32_t stride) override
    {
        RecProg* p = P(prog);
        if (!p || stride == 0) return nullptr;
        // Each input the vertex source declares needs an element of the same semantic and index,
        // or the layout is refused. Elements the program does not use are allowed.
        for (const auto& [name, sem] : p->refl.inputs) {
            bool found = false;
            for (const Element& e : elements) found |= e.sem == sem.first && e.index == sem.second;
            if (!found) return nullptr;
        }
        auto* l = new RecLayout;
        l->elements.assign(elements.begin(), elements.end());
        l->stride = stride;
        return reinterpret_cast<Layout*>(l);
    }
    void destroy(Texture* t) override
    {
        if (!t) return;
        // Unbinding first keeps a later draw or clear from reaching freed memory; clear follows
        // the pointers in targets_. Draws already recorded keep the old pointer, which is then
        // good only for comparing.
        for (Texture*& s : stages_)
            if (s == t) s = nullptr;
        for (Texture*& s : targets_)
            if (s == t) s = nullptr;
        if (depthOf_ == t) depthOf_ = nullptr;
        delete T(t);
        --textures_;
    }
    void destroy(Buffer* b) override
    {
        if (!b) return;
        // With the buffer unbound, draws record nothing until setInput binds another.
        if (buffer_ == b) buffer_ = nullptr;
        delete B(b);
        --buffers_;
    }
    void destroy(Program* p) override
    {
        if (!p) return;
        if (program_ == p) program_ = nullptr;
        delete P(p);
        --programs_;
    }
    void destroy(Layout* l) override
    {
        if (!l) return;
        if (layout_ == l) layout_ = nullptr;
        delete L(l);
    }

    bool setTargets(Texture* const colour[4], Texture* depthOf) override
    {
        if (take(RecordOp::SetTargets)) return false;
        for (int i = 0; i < 4; ++i) {
            if (colour[i] && !T(colour[i])->desc.renderTarget) return false;
            targets_[i] = colour[i];
        }
        // A depth source counts only beside a colour target. With all four slots null the back
        // buffer is the target, and the depth source is dropped.
        depthOf_ = (colour[0] || colour[1] || colour[2] || colour[3]) ? depthOf : nullptr;
        return true;
    }
    void setViewport(Rect r) override { viewport_ = r; }
    void setScissor(Rect r) override { scissor_ = r; }
    void setBlend(const BlendDesc& d) override { blend_ = d; }
    void setDepth(const DepthDesc& d) override { depth_ = d; }
    void setRaster(const RasterDesc& d) override { raster_ = d; }
    void setSampler(int stage, const SamplerDesc& d) override
    {
        if (stage >= 0 && stage < 8) samplers_[stage] = d;
    }
    void setTexture(int stage, Texture* t) override
    {
        if (stage >= 0 && stage < 8) stages_[stage] = t;
    }
    void setProgram(Program* p) override { program_ = p; }
    void setInput(Layout* l, Buffer* b, uint32_t offset) override
    {
        layout_ = l;
        buffer_ = b;
        offset_ = offset;
    }
    void setAlphaFromTexture(bool on) override { alphaFromTexture_ = on; }
    void draw(Topology topology, uint32_t count) override
    {
        // The flag holds for one draw. It is cleared before the early return, so a draw skipped
        // for a missing binding uses it up too.
        const bool alphaFromTexture = alphaFromTexture_;
        alphaFromTexture_ = false;
        if (!program_ || !layout_ || !buffer_) return;
        RecordedDraw d{};
        d.topology = topology;
        d.count = count;
        d.stride = L(layout_)->stride;
        d.elements = L(layout_)->elements;
        d.byteOffset = offset_;
        const auto& bytes = B(buffer_)->bytes;
        const size_t want = static_cast<size_t>(count) * d.stride;
        // Takes only the bytes the buffer really has past the offset. With 100 bytes, offset 40,
        // count 6 and stride 12, 72 are wanted and 60 recorded; an offset past the end records
        // none.
        const size_t have = offset_ < bytes.size() ? bytes.size() - offset_ : 0;
        d.vertices.assign(bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(offset_, bytes.size())),
                          bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(offset_, bytes.size()) + std::min(want, have)));
        d.program = program_;
        d.programTag = P(program_)->tag;
        d.pixelTag = P(program_)->pixelTag;
        // A copy, so later uploadUniform calls leave this record as it was; d.program still points
        // at the live object.
        d.uniforms = P(program_)->block;
        std::copy(std::begin(stages_), std::end(stages_), d.textures);
        std::copy(std::begin(samplers_), std::end(samplers_), d.samplers);
        d.blend = blend_;
        d.alphaFromTexture = alphaFromTexture;
        d.depth = depth_;
        d.raster = raster_;
        std::copy(std::begin(targets_), std::end(targets_), d.targets);
        d.depthOf = depthOf_;
        d.viewport = viewport_;
        d.scissor = scissor_;
        draws.push_back(std::move(d));
    }
    // A null colour means depth and stencil only: that is recorded, but no pixels change, and the
    // depth and stencil values are not kept. A colour fills the whole of level 0 of each bound
    // target, whatever the viewport and scissor.
    void clear(const float* rgba, bool depthStencil, float, uint8_t) override
    {
        RecordedClear c{};
        c.colour = rgba != nullptr;
        if (rgba) std::copy(rgba, rgba + 4, c.rgba);
        c.depthStencil = depthStencil;
        std::copy(std::begin(targets_), std::end(targets_), c.targets);
        clears.push_back(c);
        if (!rgba) return;
        bool any = false;
        for (Texture* t : targets_) {
            if (!t) continue;
            any = true;
            RecTex* r = T(t);
            const int bpp = BytesPerPixel(r->desc.fmt);
            uint8_t px[16];
            // Packed anew for each target, since their formats may differ.
            PackColour(r->desc.fmt, rgba, px);
            for (size_t i = 0; i + bpp <= r->levels[0].size(); i += bpp) std::memcpy(&r->levels[0][i], px, bpp);
        }
        // No bound colour target means the clear goes to the back buffer, as in setTargets.
        if (!any) {
            uint8_t px[4];
            PackColour(Format::RGBA8, rgba, px);
            for (size_t i = 0; i + 4 <= back_.size(); i += 4) std::memcpy(&back_[i], px, 4);
        }
    }
    bool readRGBA8(Texture* tex, Rect r, std::vector<uint8_t>& out) override
    {
        const Format f = tex ? T(tex)->desc.fmt : Format::RGBA8;
        const int bpp = BytesPerPixel(f);
        // Clamped so that a negative side gives an empty buffer, refused below, rather than a huge
        // size. The raw rows are packed tightly, which lets the conversion run over them as one
        // stretch of pixels.
        std::vector<uint8_t> raw(static_cast<size_t>(std::max(0, r.w)) * std::max(0, r.h) * bpp);
        if (raw.empty() || !read(tex, r, raw.data(), raw.size(), static_cast<uint32_t>(r.w * bpp))) return false;
        out.resize(static_cast<size_t>(r.w) * r.h * 4);
        ConvertToRGBA8(f, raw.data(), static_cast<size_t>(r.w) * r.h, out.data());
        return true;
    }

    // Kept as a set: arming an operation twice before its next call still fails only one call.
    void failNext(RecordOp op) override { failing_.insert(op); }
    void loseDevice(Result why) override { lost_ = why; }
    int liveTextures() const override { return textures_; }
    int liveBuffers() const override { return buffers_; }
    int livePrograms() const override { return programs_; }
    const std::vector<uint8_t>& uniformBlock(const Program* p) const override { return P(p)->block; }
    const std::vector<uint8_t>* levelBytes(const Texture* t, int mip) const override
    {
        if (!t || mip < 0 || mip >= static_cast<int>(T(t)->levels.size())) return nullptr;
        return &T(t)->levels[static_cast<size_t>(mip)];
    }
    // Takes effect on later calls: msaaLevels reads the sample mask from here and createTexture
    // the largest side.
    void setCaps(const Caps& c) override { caps_ = c; }

private:
    // Tells whether the calling operation must fail. On a lost device each operation but
    // SetTargets fails, and armed failures stay armed; otherwise an armed failure is removed as it
    // is reported, so the call after it goes through.
    bool take(RecordOp op)
    {
        if (lost_ != Result::Ok && op != RecordOp::SetTargets) return true;
        return failing_.erase(op) > 0;
    }

    Caps caps_;
    Result lost_ = Result::Ok;
    std::set<RecordOp> failing_;
    int textures_ = 0, buffers_ = 0, programs_ = 0;
    int backW_ = 0, backH_ = 0;
    std::vector<uint8_t> back_;
    Texture* stages_[8] = {};
    SamplerDesc samplers_[8];
    Texture* targets_[4] = {};
    Texture* depthOf_ = nullptr;
    Program* program_ = nullptr;
    Layout* layout_ = nullptr;
    Buffer* buffer_ = nullptr;
    uint32_t offset_ = 0;
    bool alphaFromTexture_ = false;
    BlendDesc blend_;
    DepthDesc depth_;
    RasterDesc raster_;
    Rect viewport_{0, 0, 0, 0}, scissor_{0, 0, 0, 0};
};

}  // namespace

// The device starts with a 0x0 back buffer, so reading it fails until resize has given it a size.
std::unique_ptr<Device> OpenRecordDevice() { return std::make_unique<RecDevice>(); }

}  // namespace gpu
