// The generator's outputs from one manifest: the placeholder art packed on texture pages, the
// game data file, the compiled-script table the client links, and the header of asset indices
// and configuration defaults that the game's C++ code includes.
#pragma once

#include <string>
#include <vector>

#include "Art.h"
#include "Manifest.h"
#include "tests/support/DataFileWriter_Assets.h"

namespace gamedata {

struct ArtResult {
    std::vector<Image> pages;                            // texture pages, TXTR order
    std::vector<datafile::PageEntrySpec> entries;        // every texture-page entry
    std::vector<std::vector<int>> spriteFrames;          // per sprite slot: its frames' entries
    std::vector<int> fontEntries;                        // per font: the entry of its glyph block
    std::vector<std::vector<datafile::GlyphSpec>> fontGlyphs;
    std::vector<int> fontLineHeights;
    std::vector<int> tilesetEntries;                     // per tile set: the entry of its image
};

// Renders and packs every sprite frame, font and tile set. fontDir, when not empty, is searched
// for face files before fontconfig.
// Sprite frames are plain (shape and colour per sprite family); with labels each frame also shows
// its sprite's name or slot number, a debug view of which sprite is drawn where.
bool BuildArt(const Manifest& m, const std::string& fontDir, ArtResult& out, std::string& error, bool labels = false);

// The compiled-script table order: scripts, then global scripts, then object events.
std::vector<std::string> CompiledEntryNames(const Manifest& m);

bool WriteDataFile(const Manifest& m, const ArtResult& art, const std::string& path, std::string& error);
bool WriteScriptTable(const Manifest& m, const std::string& path, std::string& error);
bool WriteAssetsHeader(const Manifest& m, const std::string& path, std::string& error);

}  // namespace gamedata
