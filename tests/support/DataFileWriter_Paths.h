// The PATH chunk of a test data file: a table of record offsets, then each path's record
// {name, kind, closed, precision, point count, points of x, y, speed}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

struct PathAssetSpec {
    std::string name = "path0";  // empty: no name (offset 0)
    int32_t kind = 0;            // 0 straight, 1 smooth (other values are stored as given)
    bool closed = false;
    int32_t precision = 4;
    std::vector<std::array<float, 3>> points;  // x, y, speed
};

// Writes PATH; an absent entry leaves its slot empty (offset 0).
void PathChunk(DataFileWriter& w, const std::vector<std::optional<PathAssetSpec>>& paths);

}  // namespace datafile
