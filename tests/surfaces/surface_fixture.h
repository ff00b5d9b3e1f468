// Fixtures of the surface and camera tests: the engine's graphics on the record backend (clears
// and read-back round-trip) inside an open frame, with runtime errors collected instead of
// thrown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Gpu/record/Gpu_Record.h"

namespace surftest {

class RecordedSurfaces : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs f; a runtime error ends it there, as the engine's error does, and its message is
    // returned ("" when none was raised).
    template <typename F>
    std::string Raises(F f)
    {
        try {
            f();
        } catch (const RaisedError& e) {
            return e.message;
        }
        return std::string();
    }
    struct RaisedError {
        std::string message;
    };

    gpu::RecordDevice* rec = nullptr;
    std::vector<std::string> errors;  // runtime errors reported, in order
    std::string console;              // console text

    static RecordedSurfaces* current;
};

}  // namespace surftest
