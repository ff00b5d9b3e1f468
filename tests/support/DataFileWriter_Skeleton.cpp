// Skeletal sprites for the data-file writer (see DataFileWriter_Skeleton.h).
#include "tests/support/DataFileWriter_Skeleton.h"

namespace datafile {

// Scrambles skeleton texts and builds a sprite whose data is written later through a callback. The
// callback scrambles both texts, writes their lengths and then their bytes, with the page sizes
// placed according to the format.
std::string ScrambleSkeletonText(std::string text)
{
    uint8_t key = 0x5B;
    for (char& ch : text) {
        ch = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(ch) + key));
        // The key runs 0x5B, 0x96, 0x45, so "AB" becomes 0x9C 0xD8.
        key = static_cast<uint8_t>(key * 29u + 71u);
    }
    return text;
}

SpriteSpec SkeletalSprite(const std::string& name, int32_t width, int32_t height, const SkeletonBlockSpec& block)
{
    SpriteSpec s;
    s.name = name;
    s.width = width;
    s.height = height;
    s.kind = 2;
    // Captured by value, so the caller's spec need not outlive this call.
    s.kindWriter = [block](ChunkWriter& c) {
        c.U32(static_cast<uint32_t>(block.pages.size()));
        for (const Label& l : block.pages) c.Ref(l);
        const std::string json = ScrambleSkeletonText(block.json), atlas = ScrambleSkeletonText(block.atlas);
        c.U32(block.format).U32(0);
        // An override, 0 included, changes the length word alone; the whole text is still written.
        c.U32(block.jsonLengthOverride >= 0 ? static_cast<uint32_t>(block.jsonLengthOverride) : static_cast<uint32_t>(json.size()));
        c.U32(static_cast<uint32_t>(atlas.size()));
        if (block.format <= 1) {
            const auto size = block.pageSizes.empty() ? std::array<uint32_t, 2>{0, 0} : block.pageSizes[0];
            c.U32(0).U32(size[0]).U32(size[1]);
        } else {
            c.U32(static_cast<uint32_t>(block.pageSizes.size()));
        }
        c.Bytes(json.data(), json.size());
        c.Bytes(atlas.data(), atlas.size());
        // These records follow the atlas text directly, without padding.
        if (block.format >= 2)
            for (const auto& size : block.pageSizes) c.U32(size[0]).U32(size[1]).U32(0);
    };
    return s;
}

}  // namespace datafile
