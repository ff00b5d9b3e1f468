// The shader and effect chunks of a test data file: SHDR (shaders whose stages are GLSL sources
// in the engine's 52-byte blob container tagged "GL33", or a stored compile error in place of a
// stage) and FEDS (effect definitions with their JSON info texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

struct ShaderSpec {
    bool empty = false;               // the slot's offset is 0 (no shader at that index)
    std::string name = "sh";
    int32_t type = 2;
    std::string vertex, pixel;        // GLSL bodies; an empty text with no error leaves the stage absent
    std::string vertexError;          // set: the text stored at the vertex offset (no pixel stage)
    std::string pixelError;           // set: the text stored at the pixel offset (no vertex stage)
    bool vertexUntagged = false;      // the vertex blob carries no "GL33" tag (another device's code)
    std::vector<std::string> attributes = {"in_Position", "in_Colour"};
};

// A stage in the blob container: tag, no reflection records, the source as the code.
std::vector<uint8_t> ShaderBlobImage(const std::string& source, const char tag[4] = "GL33");
ChunkWriter& ShaderChunk(DataFileWriter& w, const std::vector<ShaderSpec>& shaders);

struct EffectSpec {
    std::string name;
    std::string info;                 // the JSON info text
};
ChunkWriter& EffectsChunk(DataFileWriter& w, const std::vector<EffectSpec>& effects);

}  // namespace datafile
