// Asset chunks of the data-file writer: texture-page entries with labels other chunks point at,
// sprites (SPRT), tile-set backgrounds (BGND), fonts (FONT) and the script table (SCPT), each
// byte for byte as the engine's loaders read them. Room views and layers are written by
// DataFileWriter::Rooms through WriteRoomViewsAndLayers (implemented here).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

// One texture-page entry: source rectangle on the page, the trimmed target rectangle inside the
// frame, the frame's untrimmed size and the TXTR index of the page.
struct PageEntrySpec {
    int16_t srcX = 0, srcY = 0, srcW = 0, srcH = 0;
    int16_t dstX = 0, dstY = 0, dstW = 0, dstH = 0;
    int16_t boundW = 0, boundH = 0;
    int16_t texture = 0;
};

// TPAG chunk; returns the label of every entry (what sprites, fonts and tile sets point at).
std::vector<Label> WritePageEntries(DataFileWriter& w, const std::vector<PageEntrySpec>& entries);

// SPRT entry. Extended entries (frame count -1 at +56) of entry version 1, kind 0 (bitmap).
struct SpriteSpec {
    bool empty = false;                      // the slot's offset is 0
    std::string name;
    int32_t width = 1, height = 1;
    int32_t bboxLeft = 0, bboxRight = 0, bboxBottom = 0, bboxTop = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t bboxMode = 1;                    // 0 automatic, 1 full image, 2 manual
    int32_t collisionKind = 0;               // 0 bounding box, 1 precise, 2 rotated rectangle
    int32_t originX = 0, originY = 0;
    bool extended = true;                    // false: plain entry (frame count at +56)
    uint32_t entryVersion = 1;
    float playbackSpeed = 15.0f;             // major version 2 files only
    uint32_t playbackSpeedType = 0;          // 0 frames per second, 1 frames per game frame
    std::vector<Label> frames;               // texture-page entry of each frame
    std::vector<std::vector<uint8_t>> masks; // ((width + 7) / 8) x height bytes each
    uint32_t kind = 0;                       // extended entries: 0 bitmap, 1 vector, 2 skeletal
    bool plainCountAfterZero = false;        // plain entry: 0 at +56, the count in the next word
    std::vector<int32_t> nineSlice;          // version 3: the 40-byte block (10 words), empty: none
    std::vector<uint8_t> kindData;           // kinds 1 and 2: the bytes after the header, as given
    std::function<void(ChunkWriter&)> kindWriter;  // when set: writes the bytes after the header (in place of kindData)
    int32_t maskCountOverride = -1;          // >= 0: the mask count written (damaged entries)
    // Version 2 and later: the sprite's own sequence, written as a SequenceRecord (with
    // DataFileWriter_Sequences.h); empty: none.
    std::function<void(ChunkWriter&)> sequence;
    uint32_t sequenceOffsetOverride = 0;     // non-zero: written as the sequence offset as given
};
ChunkWriter& WriteSprites(DataFileWriter& w, const std::vector<SpriteSpec>& sprites, int32_t majorVersion = 2);

// BGND entry: a tile-set image with its tile geometry.
struct TileSetSpec {
    bool empty = false;
    std::string name;
    bool transparent = false, smooth = false, preload = false;
    Label page;                              // texture-page entry of the whole image
    uint32_t blockVersion = 2;               // > 1: the tile-set block is read
    uint32_t tileWidth = 16, tileHeight = 16, separatorX = 0, separatorY = 0;
    uint32_t columns = 1, framesPerTile = 1, tileCount = 1;
    int64_t frameLength = 0;                 // microseconds per animation frame
    std::vector<int32_t> tileFrames;         // tileCount x framesPerTile indices
};
ChunkWriter& WriteTileSets(DataFileWriter& w, const std::vector<TileSetSpec>& tileSets);

// FONT entry and its glyph records (16 bytes plus kerning pairs).
struct GlyphSpec {
    uint16_t character = 32;
    int16_t x = 0, y = 0, width = 0, height = 0;  // rectangle relative to the entry's source rectangle
    int16_t shift = 0;                            // advance after the glyph
    int16_t offset = 0;                           // pen to the glyph's left edge
    std::vector<std::pair<int16_t, int16_t>> kerning;  // {preceding character, amount}, ascending
};
struct FontSpec {
    bool empty = false;
    std::string name;                        // resource name
    std::string displayName;                 // face name
    float size = 12.0f;
    bool bold = false, italic = false;
    uint16_t first = 32;
    uint8_t charset = 0, antiAlias = 0;      // stored only when not zero (anti-alias + 1)
    uint32_t last = 127;
    Label page;                              // texture-page entry holding every glyph
    float scaleX = 1.0f, scaleY = 1.0f;
    int32_t ascenderOffset = 0, ascender = 0, sdfSpread = 0, lineHeight = 0;  // version 17 and later
    std::vector<GlyphSpec> glyphs;           // ascending character order
};
// Lays the entries out for the writer's format version (17 and later, or the older layout).
ChunkWriter& WriteFonts(DataFileWriter& w, const std::vector<FontSpec>& fonts);

// SCPT record: the script's name and its code index (bit 31: constructor).
struct ScriptSpec {
    std::string name;
    uint32_t codeIndex = 0;
};
ChunkWriter& WriteScripts(DataFileWriter& w, const std::vector<ScriptSpec>& scripts);

}  // namespace datafile
