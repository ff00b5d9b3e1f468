// Game data file writer: chunk bodies, fixups, generated chunks and the layout of the file.
#include "tests/support/DataFileWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace datafile {

// ---- ChunkWriter ----------------------------------------------------------------------------

ChunkWriter& ChunkWriter::U8(uint8_t v)
{
    body_.push_back(v);
    return *this;
}

ChunkWriter& ChunkWriter::U16(uint16_t v)
{
    body_.push_back(static_cast<uint8_t>(v));
    body_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

// The lowest byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
ChunkWriter& ChunkWriter::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

ChunkWriter& ChunkWriter::U64(uint64_t v)
{
    for (int i = 0; i < 8; ++i) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

// The bit pattern is copied, not the value converted: 1.0f becomes 0x3F800000 and is stored as 00
// 00 80 3F.
ChunkWriter& ChunkWriter::F32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

ChunkWriter& ChunkWriter::Bytes(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    body_.insert(body_.end(), p, p + size);
    return *this;
}

ChunkWriter& ChunkWriter::Zeros(size_t count)
{
    body_.insert(body_.end(), count, 0);
    return *this;
}

// Boundaries count from the start of this body, not of the file. With alignment 4, a body of 5
// bytes gains three zeros and one of 8 gains none; the alignment must not be zero.
ChunkWriter& ChunkWriter::Align(size_t alignment)
{
    while (body_.size() % alignment) body_.push_back(0);
    return *this;
}

// Registers the text and leaves a zero word, which Build replaces with the file offset of the
// string's first character. An empty text still gets a real string here, so callers that want a
// null reference write a zero word themselves.
ChunkWriter& ChunkWriter::Str(std::string_view text)
{
    int index = owner_->String(text);
    // Size() is read before the placeholder is appended, so the fixup names the placeholder's own
    // position.
    fixups_.push_back(Fixup{Size(), Label{}, 0, index});
    return U32(0);
}

ChunkWriter& ChunkWriter::Ref(Label label)
{
    return RefPlus(label, 0);
}

// An invalid label records no fixup, and its word stays zero in the built file. A valid one
// resolves to the target's file offset plus delta.
ChunkWriter& ChunkWriter::RefPlus(Label label, int32_t delta)
{
    if (label.Valid()) fixups_.push_back(Fixup{Size(), label, delta, -1});
    return U32(0);
}

// Points a word reserved earlier at a target that became known later. It appends nothing, so pos
// must name four bytes that belong to the body.
void ChunkWriter::RefAt(uint32_t pos, Label label)
{
    if (label.Valid()) fixups_.push_back(Fixup{pos, label, 0, -1});
}

// Changes the body immediately, unlike a fixup, which is applied to the finished image. The FUNC
// and VARI generators use this to write chain distances into code words that already exist.
void ChunkWriter::PatchU32(uint32_t pos, uint32_t value)
{
    if (pos + 4 > body_.size()) throw std::out_of_range("ChunkWriter::PatchU32 past the body");
    for (int i = 0; i < 4; ++i) body_[pos + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ChunkWriter::ReadU32(uint32_t pos) const
{
    if (pos + 4 > body_.size()) throw std::out_of_range("ChunkWriter::ReadU32 past the body");
    return uint32_t(body_[pos]) | uint32_t(body_[pos + 1]) << 8 | uint32_t(body_[pos + 2]) << 16 |
           uint32_t(body_[pos + 3]) << 24;
}

// ---- DataFileWriter -------------------------------------------------------------------------

DataFileWriter::DataFileWriter() = default;
DataFileWriter::~DataFileWriter() = default;

// Chunks appear in the file in the order they are created, and a repeated tag makes a second
// chunk. The index passed on must equal the position in chunks_, because Build uses a label's
// chunk number to look up where that body starts. Each writer is allocated separately, so a
// returned reference stays valid when chunks_ grows.
ChunkWriter& DataFileWriter::Chunk(std::string tag)
{
    if (tag.size() != 4) throw std::invalid_argument("chunk tags have four characters");
    int index = static_cast<int>(chunks_.size());
    chunks_.push_back(std::make_unique<ChunkWriter>(this, index, std::move(tag)));
    return *chunks_.back();
}

// Creates the chunk on the first request and returns the same one afterwards. The first use
// therefore fixes its place in the file, while its content is written by Build.
ChunkWriter& DataFileWriter::Generated(const std::string& tag)
{
    auto it = generated_.find(tag);
    if (it != generated_.end()) return *chunks_[it->second];
    ChunkWriter& c = Chunk(tag);
    generated_[tag] = static_cast<int>(chunks_.size()) - 1;
    return c;
}

// Reserves a generated chunk's place among the others before anything is added to it. It has no
// effect when the chunk already exists, so it must come before the first call that would create
// it.
void DataFileWriter::Place(const std::string& tag)
{
    if (tag != "STRG" && tag != "CODE" && tag != "FUNC" && tag != "VARI")
        throw std::invalid_argument("only STRG, CODE, FUNC and VARI are generated");
    Generated(tag);
}

// Equal texts share one entry, and an index never changes once given: adding "a", "b", "a" to an
// empty table returns 0, 1, 0.
int DataFileWriter::String(std::string_view text)
{
    auto it = stringIndex_.find(text);
    if (it != stringIndex_.end()) return it->second;
    int index = static_cast<int>(strings_.size());
    strings_.emplace_back(text);
    stringIndex_.emplace(std::string(text), index);
    return index;
}

// The second type sits above the first: opcode 0x45 with t1 = 5, t2 = 2 and field 7 gives
// 0x45250007. Both types are cut to four bits.
uint32_t DataFileWriter::Instr(uint8_t opcode, uint8_t t1, uint8_t t2, uint16_t field)
{
    return uint32_t(opcode) << 24 | uint32_t(t2 & 15) << 20 | uint32_t(t1 & 15) << 16 | field;
}

// Besides writing the chunk, this stores the version that Objects reads when called and the code,
// function and variable generators read during Build. It must therefore come before Objects.
ChunkWriter& DataFileWriter::Header(const HeaderSpec& s)
{
    version_ = s.version;
    ChunkWriter& c = Chunk(s.tag);
    const uint8_t v = s.version;
    c.U8(s.diagnosticsOff).U8(v).Zeros(6);
    // An empty name is written as a zero word, not as a reference to an empty string.
    if (s.configName.empty()) c.U32(0); else c.Str(s.configName);       // +8
    c.U32(s.lastInstanceId).U32(s.secondId).U32(s.gameId);              // +12 +16 +20
    c.Bytes(s.guid, 16);                                                // +24
    c.Str(s.gameName);                                                  // +40
    if (v < 8) {
        // Old header: the room order's count at +44 and the list at +48.
        c.U32(static_cast<uint32_t>(s.roomOrder.size()));
        for (uint32_t r : s.roomOrder) c.U32(r);
        return c;
    }
    c.I32(s.major);                                                     // +44
    c.Zeros(12);                                                        // +48..+59
    c.U32(s.windowWidth).U32(s.windowHeight).U32(s.infoFlags);          // +60 +64 +68
    c.Zeros(28);                                                        // +72..+99
    // The room order follows the last field the version has, so its position moves. Version 12,
    // for example, writes up to the eight bytes at +112 and puts the count at +120, whereas
    // version 14 and later put it at +128.
    auto order = [&] {
        c.U32(static_cast<uint32_t>(s.roomOrder.size()));
        for (uint32_t r : s.roomOrder) c.U32(r);
    };
    if (v < 10) { order(); return c; }                                  // +100
    if (s.displayName.empty()) c.U32(0); else c.Str(s.displayName);     // +100
    if (v < 11) { order(); return c; }                                  // +104
    c.I64(s.field104);                                                  // +104
    if (v < 12) { order(); return c; }                                  // +112
    c.I64(s.featureBits);                                               // +112
    if (v < 13) { order(); return c; }                                  // +120
    c.U32(s.field120);                                                  // +120
    if (v < 14) { order(); return c; }                                  // +124
    c.U32(s.field124);                                                  // +124
    order();                                                            // +128
    return c;
}

ChunkWriter& DataFileWriter::Options(const OptionsSpec& s)
{
    ChunkWriter& c = Chunk("OPTN");
    auto constants = [&] {
        c.I32(static_cast<int32_t>(s.constants.size()));
        for (const auto& [name, value] : s.constants) c.Str(name).Str(value);
    };
    if (s.oldLayout) {
        // The old layout starts with 35 words, offsets 0 to 136, each zero unless oldValues has an
        // entry for exactly that offset. Keys that are not multiples of four, or are past 136,
        // have no effect.
        for (uint32_t off = 0; off < 140; off += 4) {
            auto it = s.oldValues.find(off);
            // The word at 104 takes the text reference, but a number given for that offset in
            // oldValues wins over the text.
            if (off == 104 && !s.text.empty() && it == s.oldValues.end()) { c.Str(s.text); continue; }
            c.I32(it == s.oldValues.end() ? 0 : it->second);
        }
        constants();
        return c;
    }
    c.I32(-1).I32(s.layoutVersion).U32(s.flags).U32(0);                  // +0 +4 +8 +12
    c.I32(s.number16).U32(s.windowColour).Zeros(12);                    // +16 +20 +24..35
    c.I32(s.number36).I32(s.number40).Zeros(8);                         // +36 +40 +44..51
    if (s.text.empty()) c.U32(0); else c.Str(s.text);                   // +52
    c.I32(s.flag56);                                                    // +56
    constants();                                                        // +60
    return c;
}

ChunkWriter& DataFileWriter::Language(const LangSpec& s)
{
    ChunkWriter& c = Chunk("LANG");
    // A count of zero or more is written as given, even when it disagrees with the lists, which
    // still follow in full. A negative count means the real size of the list.
    int32_t L = s.languageCount >= 0 ? s.languageCount : static_cast<int32_t>(s.languages.size());
    int32_t E = s.entryCount >= 0 ? s.entryCount : static_cast<int32_t>(s.entryIds.size());
    c.U32(1).I32(L).I32(E);
    for (const auto& id : s.entryIds) c.Str(id);
    // No count precedes a language's texts. To match the header, each language needs as many texts
    // as there are entries: with three entries it takes five words, two for name and region and
    // three for texts.
    for (const auto& lang : s.languages) {
        c.Str(lang.name).Str(lang.region);
        for (const auto& t : lang.texts) c.Str(t);
    }
    return c;
}

ChunkWriter& DataFileWriter::IndexList(const std::string& tag, const std::vector<uint32_t>& values)
{
    ChunkWriter& c = Chunk(tag);
    c.U32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) c.U32(v);
    return c;
}

ChunkWriter& DataFileWriter::Features(const std::vector<std::string>& names)
{
    ChunkWriter& c = Chunk("FEAT");
    c.U32(static_cast<uint32_t>(names.size()));
    for (const auto& n : names) c.Str(n);
    return c;
}

ChunkWriter& DataFileWriter::TexturePages(const std::vector<TexturePageSpec>& pages)
{
    ChunkWriter& c = Chunk("TPAG");
    c.U32(static_cast<uint32_t>(pages.size()));
    uint32_t first = c.Size();
    // The offset words come before the records, whose positions are not known yet, so they are
    // reserved as zeros and filled through fixups. With two pages the slots are at 4 and 8 and the
    // first record starts at 12.
    c.Zeros(4 * pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        // The padding comes before the label is taken, so the offset points at the record and not
        // at the filler bytes.
        c.Align(4);
        Label at = c.Here();
        for (int16_t f : pages[i].f) c.I16(f);
        uint32_t slot = first + 4 * static_cast<uint32_t>(i);
        c.fixups_.push_back(ChunkWriter::Fixup{slot, at, 0, -1});
    }
    return c;
}

ChunkWriter& DataFileWriter::Textures(const std::vector<TextureSpec>& textures)
{
    ChunkWriter& c = Chunk("TXTR");
    c.U32(static_cast<uint32_t>(textures.size()));
    std::vector<Label> entries;
    uint32_t first = c.Size();
    c.Zeros(4 * textures.size());
    // All entries are written before any blob, so the position of each entry's blob word is kept
    // here until the second loop knows where the data lands.
    std::vector<uint32_t> blobSlots;
    for (size_t i = 0; i < textures.size(); ++i) {
        const TextureSpec& t = textures[i];
        c.fixups_.push_back(ChunkWriter::Fixup{first + 4 * uint32_t(i), c.Here(), 0, -1});
        c.U32(t.flags).U32(t.mip).U32(static_cast<uint32_t>(t.blob.size())).U32(t.width).U32(t.height)
            .U32(t.groupIndex);
        blobSlots.push_back(c.Size());
        c.U32(0);
    }
    for (size_t i = 0; i < textures.size(); ++i) {
        // An empty blob gets no fixup, which leaves the blob word in its entry at zero.
        if (textures[i].blob.empty()) continue;
        c.Align(16);
        c.fixups_.push_back(ChunkWriter::Fixup{blobSlots[i], c.Here(), 0, -1});
        c.Bytes(textures[i].blob.data(), textures[i].blob.size());
    }
    return c;
}

ChunkWriter& DataFileWriter::Rooms(const std::vector<RoomSpec>& rooms)
{
    ChunkWriter& c = Chunk("ROOM");
    c.U32(static_cast<uint32_t>(rooms.size()));
    uint32_t first = c.Size();
    c.Zeros(4 * rooms.size());
    for (size_t i = 0; i < rooms.size(); ++i) {
        const RoomSpec& r = rooms[i];
        Label entry = c.Here();
        c.fixups_.push_back(ChunkWriter::Fixup{first + 4 * uint32_t(i), entry, 0, -1});
        c.Str(r.name);
        if (r.caption.empty()) c.U32(0); else c.Str(r.caption);
        c.I32(r.width).I32(r.height).I32(r.speed).U32(r.persistent ? 1 : 0);
        c.U32(r.backgroundColour).U32(r.showBackgroundColour ? 1 : 0).I32(r.creationCode);
        c.U16(r.flags).I16(r.entryVersion);
        // The body now stands at +40 of the entry, the backgrounds word, so four more is the views
        // word. The positions are kept because these lists follow the fixed part of the entry.
        uint32_t viewSlot = c.Size() + 4;
        c.U32(0).U32(0);                         // +40 backgrounds, +44 views
        uint32_t instSlot = c.Size();
        c.U32(0).U32(0);                         // +48 instances, +52 tiles
        c.U32(r.physics ? 1 : 0).Zeros(16).F32(r.gravityX).F32(r.gravityY).F32(r.pixelToMetre);  // +56 .. +84
        uint32_t layerSlot = c.Size();
        c.U32(0).U32(0);                         // +88 layers, +92 sequences
        // Instance list {count, offsets} then the 48-byte records.
        c.fixups_.push_back(ChunkWriter::Fixup{instSlot, c.Here(), 0, -1});
        // The list is written even for a room without instances, so the word at +48 then leads to
        // a zero count instead of being null.
        c.U32(static_cast<uint32_t>(r.instances.size()));
        uint32_t ifirst = c.Size();
        c.Zeros(4 * r.instances.size());
        for (size_t k = 0; k < r.instances.size(); ++k) {
            const RoomInstanceSpec& n = r.instances[k];
            c.fixups_.push_back(ChunkWriter::Fixup{ifirst + 4 * uint32_t(k), c.Here(), 0, -1});
            c.I32(n.x).I32(n.y).I32(n.objectIndex).I32(n.id).I32(n.creationCode);
            c.F32(n.xscale).F32(n.yscale).F32(n.imageSpeed).I32(n.imageIndex).U32(n.colour).F32(n.angle)
                .I32(n.preCreateCode);
        }
        // The view and layer slots lie in the part of the entry already written, so their
        // positions are handed over for later filling.
        WriteRoomViewsAndLayers(c, r, viewSlot, layerSlot);
    }
    return c;
}

ChunkWriter& DataFileWriter::Objects(const std::vector<ObjectSpec>& objects)
{
    ChunkWriter& c = Chunk("OBJT");
    c.U32(static_cast<uint32_t>(objects.size()));
    uint32_t first = c.Size();
    c.Zeros(4 * objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const ObjectSpec& o = objects[i];
        // An empty object keeps its place in the offset table with a zero offset and has no
        // record, so the objects after it keep their indices.
        if (o.empty) continue;
        c.fixups_.push_back(ChunkWriter::Fixup{first + 4 * uint32_t(i), c.Here(), 0, -1});
        // A missing name is a zero word, which differs from an empty name: that one refers to a
        // real string of length zero.
        if (o.noName) c.U32(0);
        else c.Str(o.name);
        c.I32(o.sprite).U32(o.visible).U32(o.managed).U32(o.solid).I32(o.depth)
            .U32(o.persistent).I32(o.parent).I32(o.mask);
        if (version_ >= 6) {
            // A vertex count of zero or more is written as given and may contradict the data.
            // Otherwise two floats make one vertex, so six floats give a count of 3; the floats
            // themselves are all written either way.
            const uint32_t n = o.vertexCount >= 0 ? static_cast<uint32_t>(o.vertexCount)
                                                  : static_cast<uint32_t>(o.vertices.size() / 2);
            c.U32(o.usesPhysics).U32(o.sensor).I32(o.shape).F32(o.density).F32(o.restitution).I32(o.group)
                .F32(o.linearDamping).F32(o.angularDamping).U32(n);                          // +36..+68
            if (version_ >= 9) c.F32(o.friction).U32(o.awake).U32(o.kinematic);              // +72..+80
            for (float v : o.vertices) c.F32(v);
        }
        // Event block: the type list covers the highest type used.
        uint32_t types = 0;
        // Type numbers index the list directly, so gaps need entries too: events of types 0 and 3
        // give a count of 4. An object without events gets a count of zero.
        for (const auto& e : o.events) types = std::max(types, e.type + 1);
        c.U32(types);
        uint32_t tfirst = c.Size();
        c.Zeros(4 * types);
        for (uint32_t t = 0; t < types; ++t) {
            std::vector<const EventSpec*> list;
            for (const auto& e : o.events)
                if (e.type == t) list.push_back(&e);
            // A type without events still gets an offset, leading to a list whose count is zero.
            // Events of one type keep the order they have in the spec.
            c.fixups_.push_back(ChunkWriter::Fixup{tfirst + 4 * t, c.Here(), 0, -1});
            c.U32(static_cast<uint32_t>(list.size()));
            uint32_t efirst = c.Size();
            c.Zeros(4 * list.size());
            for (size_t k = 0; k < list.size(); ++k) {
                c.fixups_.push_back(ChunkWriter::Fixup{efirst + 4 * uint32_t(k), c.Here(), 0, -1});
                c.U32(list[k]->number);
                c.U32(1);                            // action list: one action
                uint32_t aslot = c.Size();
                c.U32(0);
                // The action's offset word is directly followed by the action itself, so the label
                // is taken only after the word has been appended.
                c.fixups_.push_back(ChunkWriter::Fixup{aslot, c.Here(), 0, -1});
                c.Zeros(32).I32(list[k]->codeIndex).Zeros(28);  // action record, code index at +32
            }
        }
    }
    return c;
}

// Each name the code refers to is registered, because only registered names get a FUNC or VARI
// entry and a chain. The return value is the entry's index in CODE, in order of addition.
int DataFileWriter::AddCode(CodeSpec spec)
{
    Generated("CODE");
    for (const auto& r : spec.funcRefs) AddFunction(r.name);
    for (const auto& r : spec.varRefs) {
        bool known = false;
        for (const auto& v : variables_) known = known || v.name == r.name;
        // A variable first met in code gets instance kind -1 and its table position as id. A test
        // that needs other values must call AddVariable before adding the code.
        if (!known) AddVariable(VariableSpec{r.name, -1, static_cast<int32_t>(variables_.size())});
    }
    codes_.push_back(std::move(spec));
    return static_cast<int>(codes_.size()) - 1;
}

// The name alone identifies a variable. The first registration stays and a later one is ignored,
// even when its kind or id differs.
void DataFileWriter::AddVariable(VariableSpec spec)
{
    Generated("VARI");
    for (const auto& v : variables_)
        if (v.name == spec.name) return;
    variables_.push_back(std::move(spec));
}

void DataFileWriter::AddFunction(const std::string& name)
{
    Generated("FUNC");
    for (const auto& f : functions_)
        if (f == name) return;
    functions_.push_back(name);
}

void DataFileWriter::SetVariableCounts(uint32_t instanceCount, uint32_t globalCount, uint32_t maxLocals)
{
    // Until this is set, the VARI header uses the number of variables as the instance count and
    // zero for the other two.
    countsSet_ = true;
    instanceCount_ = instanceCount;
    globalCount_ = globalCount;
    maxLocals_ = maxLocals;
}

// CODE: entries, each followed by its code words; reference chains are written into the
// operand words, and the chain heads are kept for FUNC and VARI.
void DataFileWriter::GenerateCode(ChunkWriter& c)
{
    const bool newLayout = version_ >= 15;
    c.U32(static_cast<uint32_t>(codes_.size()));
    uint32_t first = c.Size();
    c.Zeros(4 * codes_.size());
    // Label i holds the position of entry i's first code word, and the FUNC and VARI generators
    // look it up by that index. The list is emptied so that a second Build does not read the
    // positions of the first.
    codeWordLabels_.clear();
    for (size_t i = 0; i < codes_.size(); ++i) {
        const CodeSpec& code = codes_[i];
        c.fixups_.push_back(ChunkWriter::Fixup{first + 4 * uint32_t(i), c.Here(), 0, -1});
        // Sharing works only with an owner earlier in the list, whose label already exists. For
        // any other blockOf value, or in the old layout, the entry writes its own words.
        if (newLayout && code.blockOf >= 0 && static_cast<size_t>(code.blockOf) < i) {
            // The owner's words, counted from the offset field's own position.
            const uint32_t owner = static_cast<uint32_t>(code.blockOf);
            c.Str(code.name).U32(static_cast<uint32_t>(codes_[owner].words.size() * 4)).U16(code.locals).U16(code.args);
            // Both positions are in the same body, so their difference holds wherever the chunk
            // ends up. Owner words at 20 and an offset field at 120 give -100.
            c.I32(static_cast<int32_t>(codeWordLabels_[owner].pos) - static_cast<int32_t>(c.Size())).U32(code.start);
            // A shared entry still adds a label, which keeps labels and entries in step.
            // References recorded for it then resolve within the owner's words.
            codeWordLabels_.push_back(codeWordLabels_[owner]);
            continue;
        }
        c.Str(code.name).U32(static_cast<uint32_t>(code.words.size() * 4));
        // The offset counts from its own field: four bytes for the field and four for the start
        // word after it make 8.
        if (newLayout) c.U16(code.locals).U16(code.args).I32(8).U32(0);  // words right after the entry
        codeWordLabels_.push_back(c.Here());
        for (uint32_t w : code.words) c.U32(w);
    }
}

void DataFileWriter::GenerateFunctions(ChunkWriter& c)
{
    const bool newLayout = version_ >= 15;
    // The lookup comes first because generated_["CODE"] alone would insert an entry for a chunk
    // that does not exist.
    int codeChunk = generated_.count("CODE") ? generated_["CODE"] : -1;
    if (newLayout) c.U32(static_cast<uint32_t>(functions_.size()));
    for (const auto& name : functions_) {
        // Reference positions (instruction words) in code order.
        std::vector<uint32_t> refs;
        for (size_t i = 0; i < codes_.size(); ++i)
            for (const auto& r : codes_[i].funcRefs)
                if (r.name == name) refs.push_back(codeWordLabels_[i].pos + 4 * r.word);
        ChunkWriter* code = codeChunk >= 0 ? chunks_[codeChunk].get() : nullptr;
        for (size_t k = 0; code && k < refs.size(); ++k) {
            // Each operand word holds the byte distance to the next instruction using the
            // function. Instructions at 40, 60 and 100 store 20, 40 and 0; the count, not the
            // zero, gives the chain's length.
            uint32_t dist = k + 1 < refs.size() ? refs[k + 1] - refs[k] : 0;
            code->PatchU32(refs[k] + 4, dist);
        }
        c.Str(name).U32(static_cast<uint32_t>(refs.size()));
        // A function that is never used has a null chain head. Otherwise the head is the first
        // operand word in the new layout and the instruction before it in the old one.
        if (refs.empty()) c.U32(0);
        else c.RefPlus(Label{codeChunk, refs[0]}, newLayout ? 4 : 0);
    }
    if (newLayout) c.U32(0);  // no code-locals records
}

void DataFileWriter::GenerateVariables(ChunkWriter& c)
{
    const bool newLayout = version_ >= 15;
    int codeChunk = generated_.count("CODE") ? generated_["CODE"] : -1;
    if (newLayout) {
        uint32_t inst = countsSet_ ? instanceCount_ : static_cast<uint32_t>(variables_.size());
        c.U32(inst).U32(countsSet_ ? globalCount_ : 0).U32(countsSet_ ? maxLocals_ : 0);
    }
    for (const auto& v : variables_) {
        std::vector<std::pair<uint32_t, uint32_t>> refs;  // instruction position, top bits
        for (size_t i = 0; i < codes_.size(); ++i)
            for (const auto& r : codes_[i].varRefs)
                if (r.name == v.name) refs.emplace_back(codeWordLabels_[i].pos + 4 * r.word, r.topBits);
        ChunkWriter* code = codeChunk >= 0 ? chunks_[codeChunk].get() : nullptr;
        // The distance shares its word with the reference's top bits: four of them from version 15
        // on, three before.
        const uint32_t mask = newLayout ? 0x0FFFFFFFu : 0x1FFFFFFFu;
        for (size_t k = 0; code && k < refs.size(); ++k) {
            uint32_t dist = k + 1 < refs.size() ? refs[k + 1].first - refs[k].first : 0;
            // Bits outside each part are masked off, so neither disturbs the other: top bits
            // 0xA0000000 with a distance of 20 give 0xA0000014.
            code->PatchU32(refs[k].first + 4, (refs[k].second & ~mask) | (dist & mask));
        }
        c.Str(v.name);
        if (newLayout) c.I32(v.instanceKind).I32(v.variableId);
        c.U32(static_cast<uint32_t>(refs.size()));
        // Unlike the function table, the head here is the instruction word in both layouts.
        if (refs.empty()) c.U32(0);
        else c.Ref(Label{codeChunk, refs[0].first});
    }
}

void DataFileWriter::GenerateStrings(ChunkWriter& c)
{
    c.U32(static_cast<uint32_t>(strings_.size()));
    uint32_t first = c.Size();
    c.Zeros(4 * strings_.size());
    stringLabels_.assign(strings_.size(), Label{});
    for (size_t i = 0; i < strings_.size(); ++i) {
        c.Align(4);
        c.fixups_.push_back(ChunkWriter::Fixup{first + 4 * uint32_t(i), c.Here(), 0, -1});
        // The stored length leaves out the closing zero byte: "abc" has length 3 but takes eight
        // bytes with its length word and terminator.
        c.U32(static_cast<uint32_t>(strings_[i].size()));
        // References made with Str lead to this label, the first character, whereas the table's
        // own offset leads to the length word four bytes earlier.
        stringLabels_[i] = c.Here();
        c.Bytes(strings_[i].data(), strings_[i].size()).U8(0);
    }
}

// Generated chunks are emptied and written anew on each call, so more code or strings can be added
// between two builds. Chunks filled by hand keep their bodies and fixups.
std::vector<uint8_t> DataFileWriter::Build()
{
    // Generated chunks: code first (its names become strings), then the tables, strings last.
    if (!strings_.empty() || !codes_.empty()) Generated("STRG");
    // CODE must come first, since FUNC and VARI use its word labels and patch its operands. STRG
    // is only emptied in this loop.
    for (const char* tag : {"CODE", "FUNC", "VARI", "STRG"}) {
        auto it = generated_.find(tag);
        if (it == generated_.end()) continue;
        ChunkWriter& c = *chunks_[it->second];
        c.body_.clear();
        c.fixups_.clear();
        std::string t = tag;
        if (t == "CODE") GenerateCode(c);
        else if (t == "FUNC") GenerateFunctions(c);
        else if (t == "VARI") GenerateVariables(c);
    }
    // The string table may have grown while the tables above were written.
    if (generated_.count("STRG")) {
        ChunkWriter& s = *chunks_[generated_["STRG"]];
        s.body_.clear();
        s.fixups_.clear();
        GenerateStrings(s);
    }

    // Chunk bodies start on 4-byte boundaries, as in the engine's own files (code words are read
    // in place as 32-bit words); a chunk of a declared size is left as the test made it.
    for (auto& c : chunks_)
        if (c->declaredSize_ < 0) c->Align(4);
    std::vector<uint32_t> bodyStart(chunks_.size());
    // The offset starts after the FORM tag and size, and each chunk adds an eight-byte header. The
    // first body is thus at 16, and if it has 12 bytes the second is at 36. The sum is 64 bits
    // wide so the limit check below can see an overflow.
    uint64_t offset = 8;
    for (size_t i = 0; i < chunks_.size(); ++i) {
        bodyStart[i] = static_cast<uint32_t>(offset + 8);
        offset += 8 + chunks_[i]->body_.size();
    }
    if (offset > 0xFFFFFFFFull) throw std::length_error("data file larger than 4 GiB");

    std::vector<uint8_t> image(offset);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) image[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    std::memcpy(image.data(), "FORM", 4);
    // The outer size leaves out its own eight-byte header.
    put32(4, static_cast<uint32_t>(offset - 8));
    for (size_t i = 0; i < chunks_.size(); ++i) {
        ChunkWriter& c = *chunks_[i];
        size_t head = bodyStart[i] - 8;
        std::memcpy(&image[head], c.tag_.data(), 4);
        // A declared size changes only this number. The whole body is still copied, and the chunks
        // after it are placed by its real size.
        put32(head + 4, c.declaredSize_ >= 0 ? static_cast<uint32_t>(c.declaredSize_)
                                             : static_cast<uint32_t>(c.body_.size()));
        if (!c.body_.empty()) std::memcpy(&image[bodyStart[i]], c.body_.data(), c.body_.size());
        // Offsets go into the image and not into the bodies, so a later build can move chunks and
        // resolve the same fixups again.
        for (const auto& f : c.fixups_) {
            uint32_t value;
            if (f.stringIndex >= 0) {
                const Label& l = stringLabels_.at(f.stringIndex);
                value = bodyStart[l.chunk] + l.pos;
            } else {
                // The sum is unsigned, and a negative delta wraps round to the intended lower
                // offset.
                value = bodyStart.at(f.target.chunk) + f.target.pos + f.delta;
            }
            put32(bodyStart[i] + f.pos, value);
        }
    }
    DumpImage(image);
    return image;
}

void DataFileWriter::DumpImage(const std::vector<uint8_t>& image)
{
    // ZK_DATAFILE_DUMP names a folder that receives a copy of every file built (the fuzzers'
    // seeds), named by a hash of the bytes.
    const char* dir = std::getenv("ZK_DATAFILE_DUMP");
    // With the variable unset or empty, no copy is made.
    if (!dir || !*dir) return;
    uint64_t hash = 1469598103934665603ull;
    // The name depends only on the bytes, so building the same image again overwrites its earlier
    // copy instead of adding another.
    for (uint8_t b : image) hash = (hash ^ b) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx.win", static_cast<unsigned long long>(hash));
    // A copy that cannot be opened is skipped, and Build still returns its image.
    if (FILE* f = std::fopen((std::string(dir) + name).c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
}

// False reports a file error only; exceptions thrown by Build pass through to the caller before
// the file is opened.
bool DataFileWriter::Save(const std::string& path)
{
    std::vector<uint8_t> image = Build();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // Closing flushes buffered bytes and can fail after a complete fwrite, so its result counts
    // too. It stands first in the condition so that the file is closed even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

}  // namespace datafile
