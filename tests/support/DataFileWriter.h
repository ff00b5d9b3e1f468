// Game data file writer: builds a FORM file chunk by chunk so that a test (or the demo
// data builder) states exactly the game it needs.
//
// A chunk body is written with ChunkWriter; values that are file-absolute offsets (strings,
// entries of the same or another chunk) are written as fixups and resolved when the file is
// laid out by Build(). The chunks that depend on each other (STRG, CODE, FUNC, VARI) are
// generated from the tables kept here; each appears where Place() put it, or at the end.
// New chunk kinds are added by writing a helper that fills a ChunkWriter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace datafile {

class DataFileWriter;

// A position inside a chunk body; resolved to a file-absolute offset at layout.
struct Label {
    int chunk = -1;     // chunk number in file order of creation, -1 = absent (writes 0)
    uint32_t pos = 0;   // byte position inside that chunk's body
    bool Valid() const { return chunk >= 0; }
};

class ChunkWriter {
public:
    ChunkWriter(DataFileWriter* owner, int index, std::string tag) : owner_(owner), index_(index), tag_(std::move(tag)) {}

    ChunkWriter& U8(uint8_t v);
    ChunkWriter& U16(uint16_t v);
    ChunkWriter& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
    ChunkWriter& U32(uint32_t v);
    ChunkWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    ChunkWriter& U64(uint64_t v);
    ChunkWriter& I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
    ChunkWriter& F32(float v);
    ChunkWriter& Bytes(const void* data, size_t size);
    ChunkWriter& Zeros(size_t count);
    ChunkWriter& Align(size_t alignment);
    // u32 file offset of the text of a string in STRG (the string is added to the table).
    ChunkWriter& Str(std::string_view text);
    // u32 file offset of a label (0 when the label is absent).
    ChunkWriter& Ref(Label label);
    // u32 file offset of a label plus a byte delta.
    ChunkWriter& RefPlus(Label label, int32_t delta);
    // Makes the u32 already written at pos the file offset of a label (lists written after
    // the record that points at them).
    void RefAt(uint32_t pos, Label label);

    Label Here() const { return Label{index_, Size()}; }
    Label At(uint32_t pos) const { return Label{index_, pos}; }
    uint32_t Size() const { return static_cast<uint32_t>(body_.size()); }
    void PatchU32(uint32_t pos, uint32_t value);
    uint32_t ReadU32(uint32_t pos) const;

    const std::string& Tag() const { return tag_; }
    std::vector<uint8_t>& Body() { return body_; }
    // Replaces the body size written in the chunk header (damaged-file tests); -1 = real size.
    void SetDeclaredSize(int64_t size) { declaredSize_ = size; }

private:
    friend class DataFileWriter;
    struct Fixup {
        uint32_t pos;        // where the u32 goes
        Label target;        // what it points at (string fixups use stringText)
        int32_t delta;       // added to the resolved offset
        int stringIndex;     // >= 0: offset of that string's text
    };
    DataFileWriter* owner_;
    int index_;
    std::string tag_;
    std::vector<uint8_t> body_;
    std::vector<Fixup> fixups_;
    int64_t declaredSize_ = -1;
    std::function<void(ChunkWriter&)> generate_;  // fills a generated chunk at build time
};

// General header fields; the layout follows the format version.
struct HeaderSpec {
    std::string tag = "GEN8";
    uint8_t diagnosticsOff = 1;
    uint8_t version = 15;
    std::string configName;            // empty: no offset (reads as "Default")
    uint32_t lastInstanceId = 100000;
    uint32_t secondId = 10000000;
    uint32_t gameId = 0;
    uint8_t guid[16] = {};
    std::string gameName = "Game";
    int32_t major = 2;                 // at +44 (V < 8: the room count is written here instead)
    uint32_t windowWidth = 640;        // V >= 8
    uint32_t windowHeight = 480;       // V >= 8
    uint32_t infoFlags = 0;            // V >= 8
    std::string displayName;           // V >= 10; empty: offset 0
    int64_t field104 = 0;              // V >= 11
    int64_t featureBits = 0;           // V >= 12
    uint32_t field120 = 0;             // V >= 13
    uint32_t field124 = 0;             // V >= 14
    std::vector<uint32_t> roomOrder;
};

// Options chunk, new layout (version 2) unless oldLayout.
struct OptionsSpec {
    bool oldLayout = false;
    int32_t layoutVersion = 2;
    uint32_t flags = (1u << 4) | (1u << 9);  // show cursor, Alt+Enter toggles full screen
    int32_t number16 = 100;
    uint32_t windowColour = 0xFFFFFF;
    int32_t number36 = 0, number40 = 0;
    std::string text;                        // +52
    int32_t flag56 = 255;
    std::vector<std::pair<std::string, std::string>> constants;  // "@@Name" -> value text
    // Old-layout only: the i32 values by offset (flags at their positions, as the reader expects).
    std::map<uint32_t, int32_t> oldValues;
};

struct LanguageSpec {
    std::string name, region;
    std::vector<std::string> texts;  // one per entry id
};

struct LangSpec {
    std::vector<std::string> entryIds;
    std::vector<LanguageSpec> languages;
    // Counts as written (defaults: the sizes of the lists); negative/zero cases for tests.
    int32_t languageCount = -1, entryCount = -1;
};

// One code entry: its 32-bit code words and the references to bind.
struct CodeSpec {
    std::string name;
    std::vector<uint32_t> words;
    uint16_t locals = 0;
    uint16_t args = 0;
    // References: index of the instruction word whose operand (next word) is bound.
    struct FuncRef { uint32_t word; std::string name; };
    struct VarRef { uint32_t word; std::string name; uint32_t topBits; };
    std::vector<FuncRef> funcRefs;
    std::vector<VarRef> varRefs;
    // An entry that runs inside the code words of an earlier entry (a nested function of a
    // script) has no words of its own: blockOf names that entry, start the byte offset at which
    // this one begins in its words.
    int32_t blockOf = -1;
    uint32_t start = 0;
};

struct VariableSpec {
    std::string name;
    int32_t instanceKind = -1;  // -1 self/instance, -5 global, -7 local ...
    int32_t variableId = 0;
};

struct RoomInstanceSpec {
    int32_t x = 0, y = 0, objectIndex = 0, id = 100001, creationCode = -1;
    float xscale = 1.0f, yscale = 1.0f, imageSpeed = 1.0f;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0.0f;
    int32_t preCreateCode = -1;
};

// A view record (56 bytes) of a room.
struct RoomViewSpec {
    bool visible = false;
    int32_t viewX = 0, viewY = 0, viewW = 640, viewH = 480;
    int32_t portX = 0, portY = 0, portW = 640, portH = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
};

// An effect parameter entry of a layer record: kind 0 number, 1 colour, 2 text.
struct LayerEffectEntrySpec {
    int32_t kind = 0;
    std::string name, value;  // an empty value is written as absent (offset 0)
};
// Records of an assets layer (type 3): legacy tiles (48 bytes), sprites and sequences (44),
// particle systems (32).
struct LayerTileSpec {
    int32_t x = 0, y = 0, index = -1, left = 0, top = 0, width = 0, height = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
};
struct LayerSpriteSpec {
    std::string name;
    int32_t sprite = -1, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float imageSpeed = 1;
    int32_t speedType = 0;
    float imageIndex = 0, angle = 0;
};
struct LayerSequenceSpec {
    std::string name;
    int32_t sequence = -1, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float speedScale = 1;
    int32_t speedType = 0;
    float head = 0, angle = 0;
};
struct LayerParticleSpec {
    std::string name;
    int32_t system = -1, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0;
};

// A layer record of a room (entry version 2 or more): background (type 1), instances (2),
// assets (3), a tilemap (4) or an effect (6).
struct RoomLayerSpec {
    std::string name;
    int32_t id = 0;
    int32_t type = 2;                    // 2 instances, 4 tiles
    int32_t depth = 0;
    float xoffset = 0, yoffset = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    std::vector<int32_t> instanceIds;    // type 2
    int32_t tileset = -1;                // type 4: tile set (background) index
    int32_t cellsWide = 0, cellsHigh = 0;
    std::vector<uint32_t> tiles;         // type 4: cellsWide x cellsHigh tile words, row by row
    bool effectEnabled = false;
    std::string effectType;              // empty: no effect description (offset 0)
    bool effectRecord = false;           // write the description even when its type is empty
    std::vector<LayerEffectEntrySpec> effectEntries;
    // type 1
    bool bgVisible = true, bgForeground = false, bgHTiled = false, bgVTiled = false, bgStretch = false;
    int32_t bgSprite = -1;
    uint32_t bgColour = 0xFFFFFFFF;
    float bgIndex = 0, bgSpeed = 1;
    int32_t bgSpeedType = 0;
    // type 3
    std::vector<LayerTileSpec> assetTiles;
    std::vector<LayerSpriteSpec> assetSprites;
    std::vector<LayerSequenceSpec> assetSequences;
    std::vector<LayerParticleSpec> assetParticles;
};

// The two layers most rooms of the tests hold: one of instances, one of assets.
inline RoomLayerSpec InstanceLayer(std::string name, int32_t id, std::vector<int32_t> instanceIds, int32_t depth = 0)
{
    RoomLayerSpec layer;
    layer.name = std::move(name);
    layer.id = id;
    layer.type = 2;
    layer.depth = depth;
    layer.instanceIds = std::move(instanceIds);
    return layer;
}
inline RoomLayerSpec AssetLayer(std::string name, int32_t id, int32_t depth)
{
    RoomLayerSpec layer;
    layer.name = std::move(name);
    layer.id = id;
    layer.type = 3;
    layer.depth = depth;
    return layer;
}

// A legacy background slot of a room entry (40-byte record).
struct RoomBackgroundSpec {
    bool visible = true, foreground = false;
    int32_t index = -1, x = 0, y = 0;
    bool htiled = true, vtiled = true;
    int32_t hspeed = 0, vspeed = 0;
    bool stretch = false;
};

struct RoomSpec {
    std::string name = "room0";
    std::string caption;
    int32_t width = 640, height = 480, speed = 60;
    bool persistent = false;
    uint32_t backgroundColour = 0xC0C0C0;
    bool showBackgroundColour = true;
    int32_t creationCode = -1;
    uint16_t flags = 0;
    int16_t entryVersion = 1;
    std::vector<RoomInstanceSpec> instances;
    std::vector<RoomViewSpec> views;      // written when not empty
    std::vector<RoomLayerSpec> layers;    // written when not empty and entryVersion >= 2
    std::vector<RoomBackgroundSpec> backgrounds;  // written when not empty
    std::vector<int32_t> sequences;       // sequence indices, written when entryVersion >= 3
    // Physics world (format version 6 and up).
    bool physics = false;
    float gravityX = 0.0f, gravityY = 0.0f;
    float pixelToMetre = 0.1f;
};

struct EventSpec {
    uint32_t type = 0, number = 0;
    int32_t codeIndex = -1;
};

struct ObjectSpec {
    bool empty = false;  // the slot's offset is 0 (no object at this index)
    std::string name = "object0";
    bool noName = false;  // the name's offset is 0 (no string)
    int32_t sprite = -1;
    bool visible = true, managed = false, solid = false, persistent = false;
    int32_t depth = 0, parent = -1, mask = -1;
    std::vector<EventSpec> events;
    // Physics properties (format version 6 and up; friction, awake and kinematic from 9).
    bool usesPhysics = false, sensor = false;
    int32_t shape = 1;  // 0 circle, 1 box, 2 polygon
    float density = 0.5f, restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.2f;
    bool awake = true, kinematic = false;
    std::vector<float> vertices = {};   // x, y pairs
    int64_t vertexCount = -1;           // as written; -1: vertices.size() / 2
};

struct TexturePageSpec { int16_t f[11] = {}; };
struct TextureSpec {
    uint32_t flags = 0, mip = 0, width = 1, height = 1, groupIndex = 0;
    std::vector<uint8_t> blob;  // empty: blob offset 0 (external texture)
};

// Writes a room's view list and (entry version 2 or more) its layer list after the room's other
// records and points the entry's words at viewSlot (+44) and layerSlot (+88) at them
// (DataFileWriter_Assets.cpp).
void WriteRoomViewsAndLayers(ChunkWriter& c, const RoomSpec& room, uint32_t viewSlot, uint32_t layerSlot);

class DataFileWriter {
public:
    DataFileWriter();
    ~DataFileWriter();
    DataFileWriter(const DataFileWriter&) = delete;
    DataFileWriter& operator=(const DataFileWriter&) = delete;

    // A raw chunk appended in file order; fill it with the ChunkWriter.
    ChunkWriter& Chunk(std::string tag);
    // Puts one of the generated chunks ("STRG", "CODE", "FUNC", "VARI") at this point.
    void Place(const std::string& tag);

    // Index of a string in the STRG table (added when new).
    int String(std::string_view text);

    // Typed chunks.
    ChunkWriter& Header(const HeaderSpec& spec);
    ChunkWriter& Options(const OptionsSpec& spec);
    ChunkWriter& Language(const LangSpec& spec);
    ChunkWriter& IndexList(const std::string& tag, const std::vector<uint32_t>& values);  // GLOB, KSEN
    ChunkWriter& Features(const std::vector<std::string>& names);                        // FEAT
    ChunkWriter& TexturePages(const std::vector<TexturePageSpec>& pages);                // TPAG
    ChunkWriter& Textures(const std::vector<TextureSpec>& textures);                     // TXTR
    ChunkWriter& Rooms(const std::vector<RoomSpec>& rooms);                              // ROOM
    ChunkWriter& Objects(const std::vector<ObjectSpec>& objects);                        // OBJT

    // Code, variables and functions (generated CODE, VARI, FUNC chunks).
    int AddCode(CodeSpec spec);                  // returns the code index
    void AddVariable(VariableSpec spec);         // VARI entry (also made for names used by code)
    void AddFunction(const std::string& name);   // FUNC entry (also made for names used by code)
    void SetVariableCounts(uint32_t instanceCount, uint32_t globalCount, uint32_t maxLocals);

    // The format version used for the layouts of generated chunks (taken from Header()).
    void SetFormatVersion(uint8_t version) { version_ = version; }
    uint8_t FormatVersion() const { return version_; }

    // Lays the file out and returns its bytes.
    std::vector<uint8_t> Build();
    // Copies a built image into the folder ZK_DATAFILE_DUMP names, when it names one.
    static void DumpImage(const std::vector<uint8_t>& image);
    // Build() and write to a file; false on an I/O error.
    bool Save(const std::string& path);

    // Instruction word: opcode byte, type nibbles and the 16-bit field.
    static uint32_t Instr(uint8_t opcode, uint8_t t1, uint8_t t2, uint16_t field);

private:
    friend class ChunkWriter;
    ChunkWriter& Generated(const std::string& tag);
    void GenerateStrings(ChunkWriter& c);
    void GenerateCode(ChunkWriter& c);
    void GenerateFunctions(ChunkWriter& c);
    void GenerateVariables(ChunkWriter& c);

    std::vector<std::unique_ptr<ChunkWriter>> chunks_;
    std::map<std::string, int> generated_;      // tag -> chunk index
    std::vector<std::string> strings_;
    std::map<std::string, int, std::less<>> stringIndex_;
    std::vector<Label> stringLabels_;           // text position of each string in STRG
    uint8_t version_ = 15;

    std::vector<CodeSpec> codes_;
    std::vector<Label> codeWordLabels_;         // first code word of each code entry
    std::vector<VariableSpec> variables_;
    std::vector<std::string> functions_;
    bool countsSet_ = false;
    uint32_t instanceCount_ = 0, globalCount_ = 0, maxLocals_ = 0;
};

}  // namespace datafile
