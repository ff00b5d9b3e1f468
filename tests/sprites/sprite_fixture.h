// Fixtures of the sprite tests: the engine's graphics on the record backend with the consoles
// collected, data files with sprites loaded in this process, and small page/mask builders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Gpu/record/Gpu_Record.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/DataFileWriter_Assets.h"

namespace spritetest {

// One vertex of the 24-byte textured format.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class SpriteGraphics : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a data file in this process (both passes); false with the error on failure.
    bool LoadGame(std::vector<uint8_t> bytes);
    // The vertices of every draw since the last call (the batch is flushed first).
    std::vector<V24> Drawn();
    bool ConsoleHas(const std::string& text) const { return console.find(text) != std::string::npos; }

    gpu::RecordDevice* rec = nullptr;
    std::string console;  // debug and error console text
    std::vector<uint8_t> image;

    static SpriteGraphics* current;
};

// Header (of the major version), one object and one room, then a page of w x h white pixels
// (TXTR) and one TPAG entry per frame covering the page; returns the entries' labels.
std::vector<datafile::Label> AddGameWithPage(datafile::DataFileWriter& w, int frames, int16_t width, int16_t height, int32_t major = 2);

// A mask of w x h where solid(x, y) says which pixels are set.
template <class F>
std::vector<uint8_t> Mask(int w, int h, F solid)
{
    std::vector<uint8_t> m(static_cast<size_t>((w + 7) / 8) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (solid(x, y)) m[static_cast<size_t>(y) * ((w + 7) / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    return m;
}

}  // namespace spritetest
