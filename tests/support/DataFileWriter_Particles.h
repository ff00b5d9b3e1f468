// The particle-asset chunks of a test data file: PSEM (emitter assets, each with the particle
// type it emits) and PSYS (particle-system assets, each a list of emitter assets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

// One PSEM entry (192 bytes); colours carry their alpha in bits 24-31.
struct EmitterAssetSpec {
    std::string name = "emitter0";
    bool enabled = true;
    int32_t mode = 0;            // 0 stream, 1 burst
    int32_t number = 1;
    int32_t distribution = 0;
    int32_t regionShape = 0;
    float cx = 0, cy = 0, width = 0, height = 0;
    int32_t sprite = -1;
    int32_t shape = 0;
    float frame = 0;
    bool animate = true, stretch = false, random = false;
    uint32_t colour1 = 0xFFFFFFFF, colour2 = 0xFFFFFFFF, colour3 = 0xFFFFFFFF;
    bool additive = false;
    float lifeMin = 100, lifeMax = 100;
    float xscale = 1, yscale = 1;
    float sizeMin = 1, sizeMax = 1, sizeIncr = 0, sizeWiggle = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float gravAmount = 0, gravDir = 270;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    bool angRelative = false;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

struct SystemAssetSpec {
    std::string name = "psys0";  // empty: no name (offset 0)
    int32_t xorigin = 0, yorigin = 0;
    uint32_t newestFirst = 0;
    std::vector<int32_t> emitters;  // PSEM entry numbers, in list order
};

ChunkWriter& EmitterAssetChunk(DataFileWriter& w, const std::vector<EmitterAssetSpec>& emitters);
ChunkWriter& SystemAssetChunk(DataFileWriter& w, const std::vector<SystemAssetSpec>& systems);

}  // namespace datafile
