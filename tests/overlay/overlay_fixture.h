// Fixture of the overlay tests: the graphics device on the record backend (its start-up also
// initialises the overlay), optionally a hidden SDL window whose synthetic events reach the
// input module, frames run scene by scene, and the vertices of the draws the device recorded.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "Host/Gpu/record/Gpu_Record.h"

namespace overlaytest {

struct Vert {
    float u, v;
    uint32_t colour;
    float x, y, z;
    bool operator==(const Vert&) const = default;
};

struct Draw {
    gpu::Topology topology;
    std::vector<Vert> verts;
    gpu::Rect scissor;
    gpu::Texture* texture;
};

class OverlayTest : public ::testing::Test {
protected:
    explicit OverlayTest(bool window = false) : m_window(window) {}
    void SetUp() override;
    void TearDown() override;

    // One drawn frame: pending window events, the input update, the scene's begin and end.
    void Frame();
    // The draws recorded since the last call (the open batch flushed first).
    std::vector<Draw> Draws();

    // Synthetic input through SDL (window fixtures only).
    static void MouseMove(int x, int y);
    static void MouseButton(bool down, int x, int y);
    static void Key(bool down, SDL_Keycode sym);

    gpu::RecordDevice* rec = nullptr;
    static constexpr int kWidth = 640, kHeight = 480;

private:
    bool m_window;
    uint32_t m_savedFlags = 0;
};

}  // namespace overlaytest
