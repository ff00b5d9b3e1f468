// Skeletal sprites for the data-file writer: the skeleton block of a kind-2 SPRT entry (atlas
// page entries, format version, the JSON and atlas texts stored scrambled, page records).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"

namespace datafile {

struct SkeletonBlockSpec {
    std::vector<Label> pages;                          // atlas page entries (the sprite's frames)
    uint32_t format = 3;                               // skeleton format version
    std::string json, atlas;                           // plain texts (scrambled when written)
    std::vector<std::array<uint32_t, 2>> pageSizes;    // page width, height (format 1 and lower: the first only)
    int64_t jsonLengthOverride = -1;                   // >= 0: the JSON length written (damaged entries)
};

// The scrambling the engine undoes: each byte plus a running key (mod 256), the key starting at
// 0x5B and becoming key x 29 + 71 after each byte.
std::string ScrambleSkeletonText(std::string text);

// A skeletal SPRT entry named name whose block is written from the spec.
SpriteSpec SkeletalSprite(const std::string& name, int32_t width, int32_t height, const SkeletonBlockSpec& block);

}  // namespace datafile
