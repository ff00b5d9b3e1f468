// Fixtures of the font tests: the engine's graphics on the record backend with the console
// collected, data files with a FONT chunk loaded in this process, and the quads a run drew.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Gpu/record/Gpu_Record.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/DataFileWriter_Assets.h"

namespace fonttest {

// One vertex of the 24-byte textured format.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// One drawn quad: corners top-left, top-right, bottom-right, bottom-left.
struct Quad {
    float x[4], y[4], u[4], v[4];
    uint32_t colour[4];
    float Left() const { return x[0]; }
    float Top() const { return y[0]; }
    float Width() const { return x[1] - x[0]; }
    float Height() const { return y[3] - y[0]; }
};

// The white texture page every test font lies on.
constexpr int kPageW = 512, kPageH = 64;

// A font whose glyphs are 10 x 12 cells on the white page, each advancing 10 pixels:
// the characters given, one cell apiece in order (cell i at x = 12 i + 1, y = 1).
datafile::FontSpec GridFont(const std::string& name, const std::u32string& chars, datafile::Label page);

class RecordedText : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a data file in this process (both passes); false with the error on failure.
    bool LoadGame(std::vector<uint8_t> bytes);
    // A game with one white texture page and the given fonts on it (each font's page
    // label is filled in); header version 17 unless given.
    bool LoadFonts(std::vector<datafile::FontSpec> fonts, uint8_t version = 17);
    // The quads of every draw since the last call (the batch is flushed first).
    std::vector<Quad> Drawn();
    // Number of device draws since the last Drawn.
    size_t DrawCalls() const;
    bool ConsoleHas(const std::string& text) const { return console.find(text) != std::string::npos; }

    gpu::RecordDevice* rec = nullptr;
    std::string console;
    std::vector<uint8_t> image;

    static RecordedText* current;
};

// UTF-32 text with its zero, as the run operations take it.
std::vector<uint32_t> U32(const std::u32string& text);

}  // namespace fonttest
