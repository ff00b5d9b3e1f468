// Asset chunks of the data-file writer: TPAG with labels, SPRT, BGND, FONT, SCPT, and the view
// and layer lists of room entries.
#include "tests/support/DataFileWriter_Assets.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace datafile {

namespace {

// Writes a table of n entry offsets now and returns their positions (filled by RefAt later).
uint32_t OffsetTable(ChunkWriter& c, size_t n)
{
    // The count goes out first, so the returned position is that of slot 0 and slot i sits at
    // first + 4 * i. A slot that no RefAt fills keeps its zero, and the callers rely on this for
    // entries marked empty: the index stays taken while the offset reads 0.
    c.U32(static_cast<uint32_t>(n));
    uint32_t first = c.Size();
    c.Zeros(4 * n);
    return first;
}

}  // namespace

// Labels come back in the order of the entries, one for each, so labels[i] belongs to entries[i].
// Sprite frames, font pages and tile-set pages hold such labels, so the page entries have to be
// written before those specs can be filled in.
std::vector<Label> WritePageEntries(DataFileWriter& w, const std::vector<PageEntrySpec>& entries)
{
    ChunkWriter& c = w.Chunk("TPAG");
    uint32_t first = OffsetTable(c, entries.size());
    std::vector<Label> labels;
    labels.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry is eleven 16-bit words, 22 bytes, so each one after the first needs two bytes
        // of padding. The label has to be taken after the padding, or it would point at the filler
        // instead of the entry.
        c.Align(4);
        Label at = c.Here();
        labels.push_back(at);
        c.RefAt(first + 4 * static_cast<uint32_t>(i), at);
        const PageEntrySpec& e = entries[i];
        c.I16(e.srcX).I16(e.srcY).I16(e.srcW).I16(e.srcH).I16(e.dstX).I16(e.dstY).I16(e.dstW).I16(e.dstH)
            .I16(e.boundW).I16(e.boundH).I16(e.texture);
    }
    return labels;
}

// Fills one slot per sprite and lays out each entry in a single pass. The position of a field past
// +56 depends on extended, majorVersion, entryVersion and kind, so the offset words for nine-slice
// and sequence are remembered as they are written and filled once their blocks have a position.
// Those blocks come last in the entry, the nine-slice before the sequence.
ChunkWriter& WriteSprites(DataFileWriter& w, const std::vector<SpriteSpec>& sprites, int32_t majorVersion)
{
    ChunkWriter& c = w.Chunk("SPRT");
    uint32_t first = OffsetTable(c, sprites.size());
    for (size_t i = 0; i < sprites.size(); ++i) {
        const SpriteSpec& s = sprites[i];
        if (s.empty) continue;
        c.Align(4);
        c.RefAt(first + 4 * static_cast<uint32_t>(i), c.Here());
        c.Str(s.name).I32(s.width).I32(s.height);
        // The order is left, right, bottom, top, which is not the usual rectangle order; swapping
        // any two would still give an entry of the right length.
        c.I32(s.bboxLeft).I32(s.bboxRight).I32(s.bboxBottom).I32(s.bboxTop);            // +12..+24
        c.U32(s.transparent).U32(s.smooth).U32(s.preload).I32(s.bboxMode).I32(s.collisionKind);
        c.I32(s.originX).I32(s.originY);                                                  // +48 +52
        const uint32_t frameCount = static_cast<uint32_t>(s.frames.size());
        // Zero can stand for "none" because the chunk begins with the count word, so no offset
        // word inside an entry can have position 0.
        uint32_t nineAt = 0;  // position of the nine-slice offset word, 0 none
        uint32_t seqAt = 0;   // position of the sequence offset word, 0 none
        // The sequence record starts 4 bytes after the offset the entry holds.
        auto writeSequence = [&] {
            // Without a sequence writer the word keeps sequenceOffsetOverride as it was written.
            // Without the word itself (plain entries, major version below 2 or entry version 1) a
            // given sequence is left out.
            if (!seqAt || !s.sequence) return;
            c.Align(4);
            c.RefAt(seqAt, c.Here());
            c.U32(0);
            s.sequence(c);
        };
        if (s.extended) {
            // The -1 takes the place where a plain entry has its frame count, which is how the two
            // layouts are told apart. The real count follows after the versioned fields.
            c.I32(-1).U32(s.entryVersion).U32(s.kind);                                     // +56 +60 +64
            // Below major version 2 none of these words exist, whatever entryVersion says, so the
            // next field is at +68. From version 2 on it starts at +76, +80 or +84 for entry
            // versions 1, 2 and 3.
            if (majorVersion >= 2) {
                c.F32(s.playbackSpeed).U32(s.playbackSpeedType);                          // +68 +72
                if (s.entryVersion >= 2) {
                    seqAt = c.Size();
                    c.U32(s.sequenceOffsetOverride);                                      // +76 sequence
                }
                if (s.entryVersion >= 3) {
                    nineAt = c.Size();
                    c.U32(0);                                                              // +80 nine-slice
                }
            }
            if (s.kind != 0) {
                // For a kind other than 0 the content is taken as given, and kindWriter wins when
                // both it and kindData are set. The sprite's frames and masks lists are not
                // written on this path.
                if (s.kindWriter) s.kindWriter(c);
                else c.Bytes(s.kindData.data(), s.kindData.size());
                if (nineAt && !s.nineSlice.empty()) {
                    // The kind's bytes can have any length, so the block is aligned again before
                    // its position is stored.
                    c.Align(4);
                    c.RefAt(nineAt, c.Here());
                    for (int32_t v : s.nineSlice) c.I32(v);
                }
                writeSequence();
                continue;
            }
            c.U32(frameCount);
        } else if (s.plainCountAfterZero) {
            c.U32(0).U32(frameCount);                                                      // +56 +60
        } else {
            c.U32(frameCount);                                                             // +56
        }
        for (const Label& f : s.frames) c.Ref(f);
        // The override changes only the count word. The masks given are still written in full, so
        // a test can make the count and the data disagree; the default of -1 writes the true
        // number.
        c.I32(s.maskCountOverride >= 0 ? s.maskCountOverride : static_cast<int32_t>(s.masks.size()));
        // Each mask row is rounded up to whole bytes at eight pixels a byte: a sprite 9 wide and 4
        // high needs (9 + 7) / 8 = 2 bytes a row, 8 bytes a mask.
        const size_t maskBytes = static_cast<size_t>((s.width + 7) / 8) * static_cast<size_t>(s.height);
        for (const auto& m : s.masks) {
            if (m.size() != maskBytes) throw std::invalid_argument("sprite mask of the wrong size: " + s.name);
            c.Bytes(m.data(), m.size());
        }
        // Masks may end on an odd byte, hence the alignment here. A nine-slice given for an entry
        // without the offset word is left out, as nineAt is then still 0.
        if (nineAt && !s.nineSlice.empty()) {
            c.Align(4);
            c.RefAt(nineAt, c.Here());
            for (int32_t v : s.nineSlice) c.I32(v);
        }
        writeSequence();
    }
    return c;
}

ChunkWriter& WriteTileSets(DataFileWriter& w, const std::vector<TileSetSpec>& tileSets)
{
    ChunkWriter& c = w.Chunk("BGND");
    uint32_t first = OffsetTable(c, tileSets.size());
    for (size_t i = 0; i < tileSets.size(); ++i) {
        const TileSetSpec& t = tileSets[i];
        if (t.empty) continue;
        // The 64-bit frame length lies at +56, so an entry that starts on a multiple of 8 puts it
        // on one too. Aligning to 4 would not guarantee that.
        c.Align(8);
        c.RefAt(first + 4 * static_cast<uint32_t>(i), c.Here());
        c.Str(t.name).U32(t.transparent).U32(t.smooth).U32(t.preload).Ref(t.page);
        c.U32(t.blockVersion);
        c.U32(t.tileWidth).U32(t.tileHeight).U32(t.separatorX).U32(t.separatorY);
        c.U32(t.columns).U32(t.framesPerTile).U32(t.tileCount).U32(0).I64(t.frameLength);  // +40..+56
        // The counts are signed in the file: a negative one lists no frame.
        const auto listed = [](uint32_t n) { return static_cast<size_t>(std::max(static_cast<int32_t>(n), 0)); };
        // With 4 tiles of 2 frames each the list must hold exactly 8 indices, which are then
        // written one after the other from +64 on.
        if (t.tileFrames.size() != listed(t.tileCount) * listed(t.framesPerTile))
            throw std::invalid_argument("tile frame list does not match the tile count: " + t.name);
        for (int32_t f : t.tileFrames) c.I32(f);
    }
    return c;
}

// The layout follows the writer's format version at the time of the call, so the version has to be
// set before. It decides the type of the size word and whether four more words stand before the
// glyph count, which is at +56 from version 17 on and at +40 before.
ChunkWriter& WriteFonts(DataFileWriter& w, const std::vector<FontSpec>& fonts)
{
    const bool v17 = w.FormatVersion() >= 17;
    ChunkWriter& c = w.Chunk("FONT");
    uint32_t first = OffsetTable(c, fonts.size());
    for (size_t i = 0; i < fonts.size(); ++i) {
        const FontSpec& f = fonts[i];
        if (f.empty) continue;
        c.Align(4);
        c.RefAt(first + 4 * static_cast<uint32_t>(i), c.Here());
        c.Str(f.name).Str(f.displayName);
        // The older layout has a whole number here, so a size of 12.5 is cut to 12.
        if (v17) c.F32(f.size);
        else c.I32(static_cast<int32_t>(f.size));
        c.U32(f.bold).U32(f.italic);
        // Zero stays zero and other values move up by one, so that a stored 0 can mean "not set":
        // antiAlias 1 is stored as 2.
        const uint32_t aa = f.antiAlias ? static_cast<uint32_t>(f.antiAlias) + 1 : 0;
        // Three values share one word: the first character in the low 16 bits, the charset in the
        // next 8 and the anti-alias value in the top 8. First 32, charset 1 and antiAlias 1 give
        // 0x02010020.
        c.U32(uint32_t(f.first) | uint32_t(f.charset) << 16 | (aa & 0xFF) << 24).U32(f.last);
        c.Ref(f.page).F32(f.scaleX).F32(f.scaleY);                                         // +28 +32 +36
        if (v17) c.I32(f.ascenderOffset).I32(f.ascender).I32(f.sdfSpread).I32(f.lineHeight);  // +40..+52
        // Taken before the count is written, so the 4 steps over that word to the first glyph
        // slot.
        const uint32_t glyphSlots = c.Size() + 4;
        c.U32(static_cast<uint32_t>(f.glyphs.size()));
        c.Zeros(4 * f.glyphs.size());
        for (size_t g = 0; g < f.glyphs.size(); ++g) {
            // The comparison is strict, so a character listed twice is refused as well as one out
            // of order.
            if (g > 0 && f.glyphs[g].character <= f.glyphs[g - 1].character)
                throw std::invalid_argument("font glyphs must be in ascending character order: " + f.name);
            const GlyphSpec& gl = f.glyphs[g];
            // A glyph record consists of 16-bit words, 16 bytes plus 4 for each kerning pair, so
            // 2-byte alignment is enough; two pairs make 24 bytes.
            c.Align(2);
            c.RefAt(glyphSlots + 4 * static_cast<uint32_t>(g), c.Here());
            c.U16(gl.character).I16(gl.x).I16(gl.y).I16(gl.width).I16(gl.height).I16(gl.shift).I16(gl.offset);
            c.I16(static_cast<int16_t>(gl.kerning.size()));
            for (const auto& [before, amount] : gl.kerning) c.I16(before).I16(amount);
        }
    }
    return c;
}

// Scripts have no empty flag, so every slot is filled. Table and records are made of 4-byte words,
// which is why no alignment step is needed between them.
ChunkWriter& WriteScripts(DataFileWriter& w, const std::vector<ScriptSpec>& scripts)
{
    ChunkWriter& c = w.Chunk("SCPT");
    uint32_t first = OffsetTable(c, scripts.size());
    for (size_t i = 0; i < scripts.size(); ++i) {
        c.RefAt(first + 4 * static_cast<uint32_t>(i), c.Here());
        c.Str(scripts[i].name).U32(scripts[i].codeIndex);
    }
    return c;
}

// viewSlot and layerSlot are positions of offset words the caller has already written into c. The
// word before viewSlot belongs to the backgrounds and the word after layerSlot to the sequences,
// so both neighbours must exist whenever those lists are written. An empty background, view or
// layer list leaves its word as the caller wrote it.
void WriteRoomViewsAndLayers(ChunkWriter& c, const RoomSpec& r, uint32_t viewSlot, uint32_t layerSlot)
{
    if (!r.backgrounds.empty()) {
        c.RefAt(viewSlot - 4, c.Here());
        uint32_t first = OffsetTable(c, r.backgrounds.size());
        for (size_t i = 0; i < r.backgrounds.size(); ++i) {
            const RoomBackgroundSpec& b = r.backgrounds[i];
            c.RefAt(first + 4 * static_cast<uint32_t>(i), c.Here());
            c.U32(b.visible).U32(b.foreground).I32(b.index).I32(b.x).I32(b.y).U32(b.htiled).U32(b.vtiled);
            c.I32(b.hspeed).I32(b.vspeed).U32(b.stretch);
        }
    }
    // Unlike the other lists this one is written even when empty, as a count of 0, and its indices
    // follow the count directly without an offset table.
    if (r.entryVersion >= 3) {
        c.RefAt(layerSlot + 4, c.Here());
        c.U32(static_cast<uint32_t>(r.sequences.size()));
        for (int32_t index : r.sequences) c.I32(index);
    }
    if (!r.views.empty()) {
        c.RefAt(viewSlot, c.Here());
        uint32_t first = OffsetTable(c, r.views.size());
        for (size_t i = 0; i < r.views.size(); ++i) {
            const RoomViewSpec& v = r.views[i];
            c.RefAt(first + 4 * static_cast<uint32_t>(i), c.Here());
            c.U32(v.visible).I32(v.viewX).I32(v.viewY).I32(v.viewW).I32(v.viewH);
            c.I32(v.portX).I32(v.portY).I32(v.portW).I32(v.portH);
            c.I32(v.hborder).I32(v.vborder).I32(v.hspeed).I32(v.vspeed).I32(v.object);
        }
    }
    // Entries below version 2 have no layer list, so layers given for them are left out.
    if (r.entryVersion >= 2 && !r.layers.empty()) {
        c.RefAt(layerSlot, c.Here());
        uint32_t first = OffsetTable(c, r.layers.size());
        for (size_t i = 0; i < r.layers.size(); ++i) {
            const RoomLayerSpec& l = r.layers[i];
            c.RefAt(first + 4 * static_cast<uint32_t>(i), c.Here());
            if (l.name.empty()) c.U32(0);
            else c.Str(l.name);
            c.I32(l.id).I32(l.type).I32(l.depth).F32(l.xoffset).F32(l.yoffset).F32(l.hspeed).F32(l.vspeed);
            c.I32(l.visible ? 1 : 0).I32(l.effectEnabled ? 1 : 0);  // +32 visible, +36 effect enabled
            // effectRecord forces a text reference even for an empty type, so a test can tell an
            // effect with an empty name from no effect, which is 0.
            if (l.effectType.empty() && !l.effectRecord) c.U32(0);
            else c.Str(l.effectType);
            c.I32(static_cast<int32_t>(l.effectEntries.size()));
            for (const LayerEffectEntrySpec& e : l.effectEntries) {
                c.I32(e.kind).Str(e.name);
                if (e.value.empty()) c.U32(0);
                else c.Str(e.value);
            }
            // The type selects the block that ends the record: 1 writes ten background words, 2
            // instance ids, 3 asset lists and 4 tile cells. Another type ends after the effect
            // entries.
            if (l.type == 1) {
                c.U32(l.bgVisible).U32(l.bgForeground).I32(l.bgSprite).U32(l.bgHTiled).U32(l.bgVTiled).U32(l.bgStretch);
                c.U32(l.bgColour).F32(l.bgIndex).F32(l.bgSpeed).I32(l.bgSpeedType);
            } else if (l.type == 3) {
                // Four counted lists after the four offsets.
                uint32_t slots = c.Size();
                // The four offsets stand in the order tiles, sprites, sequences, particles, and
                // the calls below pass slots + 0, 4, 8 and 12 to match.
                c.Zeros(16);
                // An empty list keeps offset 0 and gets no table at all. Otherwise the slot is
                // pointed at the count word, so it has to be filled before OffsetTable writes that
                // count.
                auto list = [&](size_t n, uint32_t slot, const std::function<void(size_t)>& record) {
                    if (n == 0) return;
                    c.RefAt(slot, c.Here());
                    uint32_t first = OffsetTable(c, n);
                    for (size_t k = 0; k < n; ++k) {
                        c.RefAt(first + 4 * static_cast<uint32_t>(k), c.Here());
                        record(k);
                    }
                };
                list(l.assetTiles.size(), slots, [&](size_t k) {
                    const LayerTileSpec& t = l.assetTiles[k];
                    c.I32(t.x).I32(t.y).I32(t.index).I32(t.left).I32(t.top).I32(t.width).I32(t.height).I32(0).I32(0);
                    c.F32(t.xscale).F32(t.yscale).U32(t.colour);
                });
                list(l.assetSprites.size(), slots + 4, [&](size_t k) {
                    const LayerSpriteSpec& s = l.assetSprites[k];
                    c.Str(s.name).I32(s.sprite).I32(s.x).I32(s.y).F32(s.xscale).F32(s.yscale).U32(s.colour);
                    c.F32(s.imageSpeed).I32(s.speedType).F32(s.imageIndex).F32(s.angle);
                });
                list(l.assetSequences.size(), slots + 8, [&](size_t k) {
                    const LayerSequenceSpec& s = l.assetSequences[k];
                    c.Str(s.name).I32(s.sequence).I32(s.x).I32(s.y).F32(s.xscale).F32(s.yscale).U32(s.colour);
                    c.F32(s.speedScale).I32(s.speedType).F32(s.head).F32(s.angle);
                });
                list(l.assetParticles.size(), slots + 12, [&](size_t k) {
                    const LayerParticleSpec& s = l.assetParticles[k];
                    c.Str(s.name).I32(s.system).I32(s.x).I32(s.y).F32(s.xscale).F32(s.yscale).U32(s.colour).F32(s.angle);
                });
            } else if (l.type == 2) {
                c.I32(static_cast<int32_t>(l.instanceIds.size()));
                for (int32_t id : l.instanceIds) c.I32(id);
            } else if (l.type == 4) {
                // A size below 1 (also a negative one, written as it is) holds no cells.
                const size_t cells = l.cellsWide > 0 && l.cellsHigh > 0
                                         ? static_cast<size_t>(l.cellsWide) * static_cast<size_t>(l.cellsHigh) : 0;
                if (l.tiles.size() != cells)
                    throw std::invalid_argument("tile layer cells do not match its size: " + l.name);
                c.I32(l.tileset).I32(l.cellsWide).I32(l.cellsHigh);
                for (uint32_t t : l.tiles) c.U32(t);
            }
        }
    }
}

}  // namespace datafile
