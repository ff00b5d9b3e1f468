// The record backend of the GPU layer: every object lives on the CPU, textures keep their bytes
// (uploads, clears and read-back round-trip; draws do not rasterise), and every draw is
// appended to a list with the vertices it read and the state it ran under. Tests open it
// through Device::Open(nullptr, true, ...) and inspect it here; failures and device loss are
// injected through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Host/Gpu/Gpu.h"

namespace gpu {

struct RecordedDraw {
    Topology topology;
    uint32_t count;                 // vertices
    uint32_t stride;                // of the layout
    std::vector<Element> elements;  // of the layout
    std::vector<uint8_t> vertices;  // count x stride bytes read from the bound buffer
    uint32_t byteOffset;
    const Program* program;
    std::string programTag;         // the vertex source's first line (names the built-in shader)
    std::string pixelTag;           // the pixel source's first line
    std::vector<uint8_t> uniforms;  // the program's uniform block at draw time
    Texture* textures[8];
    SamplerDesc samplers[8];
    BlendDesc blend;
    bool alphaFromTexture;          // the draw's fragment alpha was declared the texture's (setAlphaFromTexture)
    DepthDesc depth;
    RasterDesc raster;
    Texture* targets[4];
    Texture* depthOf;
    Rect viewport, scissor;
};

struct RecordedClear {
    bool colour;
    float rgba[4];
    bool depthStencil;
    Texture* targets[4];
};

// Operations whose next call can be made to fail.
enum class RecordOp { CreateTexture, CreateBuffer, CreateProgram, Map, Present, SetTargets };

class RecordDevice : public Device {
public:
    std::vector<RecordedDraw> draws;
    std::vector<RecordedClear> clears;
    int presents = 0;
    int lastInterval = -1;

    // The next call of that operation fails (with the device's loss reason once it is lost).
    virtual void failNext(RecordOp op) = 0;
    // The device is removed: lost() reports it, present fails with it, until a new device.
    virtual void loseDevice(Result why = Result::DeviceRemoved) = 0;
    // Live objects, for leak checks after a release or reset.
    virtual int liveTextures() const = 0;
    virtual int liveBuffers() const = 0;
    virtual int livePrograms() const = 0;
    // The uniform block last written for a program.
    virtual const std::vector<uint8_t>& uniformBlock(const Program*) const = 0;
    // The bytes of one mip level of a texture (null outside its levels).
    virtual const std::vector<uint8_t>* levelBytes(const Texture*, int mip) const = 0;
    // Sets the reported capabilities (sample counts, format mask).
    virtual void setCaps(const Caps&) = 0;
};

// Builds the reflection of a program from its GLSL source the way the gl backend lays it out
// (uniform declarations, "in" inputs, samplers), so both backends agree for the built-ins.
Reflection ReflectSource(std::string_view vs, std::string_view fs);

}  // namespace gpu
