// TGIN and EMBI chunks of the data-file writer (see DataFileWriter_Textures.h).
#include "tests/support/DataFileWriter_Textures.h"

namespace datafile {

namespace {
// Writes texture groups in two passes and embedded images in one, with empty texts stored as a
// zero word. The group records come first with blank slots for their lists, and the second pass
// writes the lists and fills those slots.
void TextOrZero(ChunkWriter& c, const std::string& text)
{
    if (text.empty()) c.U32(0);
    else c.Str(text);
}
}  // namespace

ChunkWriter& WriteTextureGroups(DataFileWriter& w, const std::vector<TextureGroupSpec>& groups, uint32_t version)
{
    ChunkWriter& c = w.Chunk("TGIN");
    c.U32(version).U32(static_cast<uint32_t>(groups.size()));
    const uint32_t table = c.Size();
    c.Zeros(4 * groups.size());
    std::vector<uint32_t> listSlots;
    for (size_t i = 0; i < groups.size(); ++i) {
        const TextureGroupSpec& g = groups[i];
        c.RefAt(table + 4 * static_cast<uint32_t>(i), c.Here());
        TextOrZero(c, g.name);
        TextOrZero(c, g.directory);
        TextOrZero(c, g.extension);
        c.U32(g.loadType);
        // Remembers where this group's four list offsets sit, since the lists' positions are not
        // known yet.
        listSlots.push_back(c.Size());
        c.Zeros(16);
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        const TextureGroupSpec& g = groups[i];
        // The order here decides which slot a list gets: fonts, at index 2, go 8 bytes past the
        // group's first slot.
        const std::vector<uint32_t>* lists[4] = {&g.pages, &g.sprites, &g.fonts, &g.tileSets};
        for (int k = 0; k < 4; ++k) {
            c.RefAt(listSlots[i] + 4 * static_cast<uint32_t>(k), c.Here());
            // An empty list still gets an offset, leading to a count of 0.
            c.U32(static_cast<uint32_t>(lists[k]->size()));
            for (uint32_t v : *lists[k]) c.U32(v);
        }
    }
    return c;
}

ChunkWriter& WriteEmbeddedImages(DataFileWriter& w, const std::vector<EmbeddedImageSpec>& images, uint32_t version)
{
    ChunkWriter& c = w.Chunk("EMBI");
    c.U32(version).U32(static_cast<uint32_t>(images.size()));
    // Entries follow the count directly, with no offset table.
    for (const EmbeddedImageSpec& e : images) {
        TextOrZero(c, e.name);
        c.Ref(e.page);
    }
    return c;
}

}  // namespace datafile
