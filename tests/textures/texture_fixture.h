// Fixtures of the texture tests: the engine's graphics on the record backend with the console and
// message boxes collected, and data files loaded in this process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Host/Gpu/record/Gpu_Record.h"
#include "tests/support/DataFileWriter.h"

namespace textest {

// One vertex of the 24-byte textured format.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

class RecordedGraphics : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a data file in this process (both passes); false with the error on failure.
    bool LoadGame(std::vector<uint8_t> bytes);
    // The vertices of every draw since the last call (the batch is flushed first).
    std::vector<V24> Drawn();
    bool ConsoleHas(const std::string& text) const { return console.find(text) != std::string::npos; }

    gpu::RecordDevice* rec = nullptr;
    std::string console;                 // debug console text
    std::vector<std::string> messages;   // message boxes
    std::vector<uint8_t> image;          // the loaded data file

    static RecordedGraphics* current;
};

// A minimal game around extra chunks (header, one object, one room).
void AddBaseGame(datafile::DataFileWriter& w);

}  // namespace textest
