// Texture chunks of the data-file writer beyond TXTR and TPAG: the texture groups (TGIN) and the
// embedded images (EMBI), byte for byte as the engine's loaders read them. Both must come before
// the TXTR chunk, whose loader assigns the pages to their groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

struct TextureGroupSpec {
    std::string name;                 // empty: offset 0 (no name)
    std::string directory;            // empty: offset 0
    std::string extension;            // with its leading dot; empty: offset 0
    uint32_t loadType = 0;            // 0 in the data file, 1 whole group, other: page by page
    std::vector<uint32_t> pages;      // TXTR indices
    std::vector<uint32_t> sprites, fonts, tileSets;
};
ChunkWriter& WriteTextureGroups(DataFileWriter& w, const std::vector<TextureGroupSpec>& groups, uint32_t version = 1);

struct EmbeddedImageSpec {
    std::string name;
    Label page;                       // a texture-page entry (WritePageEntries), or absent
};
ChunkWriter& WriteEmbeddedImages(DataFileWriter& w, const std::vector<EmbeddedImageSpec>& images, uint32_t version = 1);

}  // namespace datafile
