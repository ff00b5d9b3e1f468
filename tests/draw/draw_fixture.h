// Fixtures of the drawing tests: the graphics device on the record backend with the vertex
// batches each drawing call produced (type, vertex size, vertices), the graphics built-ins
// registered and called by name, and runtime errors collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Host/Gpu/record/Gpu_Record.h"

namespace drawtest {

// One vertex of either shape kind, widened.
struct Vert {
    float x, y, u, v;
    uint32_t colour;
};
struct Batch {
    int32_t type;    // primitive type (1 points .. 6 fan)
    int32_t stride;  // 16 or 24
    std::vector<Vert> verts;
};

// A value that releases itself.
struct Arg {
    RValue v;
    Arg();
    Arg(double d);
    Arg(int n) : Arg(static_cast<double>(n)) {}
    Arg(const char* s);
    Arg(const Arg& o);
    Arg& operator=(const Arg& o);
    ~Arg();
};

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The batches written since the last call, in order (the open batch last), each as it was
    // asked for: fans are not yet expanded.
    std::vector<Batch> Batches();
    // Calls a graphics built-in by name.
    Arg Call(const char* name, std::initializer_list<Arg> args = {});

    gpu::RecordDevice* rec = nullptr;
    std::vector<std::string> errors;
    std::string console;

private:
    std::vector<Batch> m_flushed;
    static DrawTest* s_current;
    void (*m_savedHook)(const char*) = nullptr;
};

}  // namespace drawtest
