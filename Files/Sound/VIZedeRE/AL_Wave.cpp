// The WAV reader: walks the RIFF chunks of an image without ever reading outside it.
#include "Files/Sound/VIZedeRE/AL_Wave.h"

#include <cstring>

#include "Files/Sound/VIZedeRE/AL.h"

namespace {

// Built byte by byte, so the little-endian value comes out right at unaligned offsets and on any
// host.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

uint32_t AL_CreatePCMBuffer(const void* data, int32_t size, int32_t channels, int32_t bits, float rate)
{
    uint32_t name = 0;
    alGenBuffers(1, &name);
    if (alGetError() != AL_NO_ERROR || name == 0) return 0;
    int32_t format = 0;
    if (channels == 1 && bits == 8) format = AL_FORMAT_MONO8;
    else if (channels == 1 && bits == 16) format = AL_FORMAT_MONO16;
    else if (channels == 2 && bits == 8) format = AL_FORMAT_STEREO8;
    else if (channels == 2 && bits == 16) format = AL_FORMAT_STEREO16;
    // A rate past the int32 range has no defined truncation to the buffer's integer rate.
    if (!(rate < 2147483648.0f)) format = 0;
    // The name already exists here, so each failure path deletes it. The extra alGetError keeps
    // the error from showing up in a later, unrelated check.
    if (format == 0) {
        alDeleteBuffers(1, &name);
        alGetError();
        return 0;
    }
    alBufferData(name, format, data, size, static_cast<int32_t>(rate));
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &name);
        alGetError();
        return 0;
    }
    return name;
}

uint32_t AL_LoadWaveBuffer(const void* image, int32_t length)
{
    if (image == nullptr || length < 12) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(image);
    const uint64_t total = static_cast<uint64_t>(length);
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return 0;
    uint64_t at = 12;
    bool formatSeen = false;
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    // The offsets are 64-bit, so adding a chunk size cannot wrap. A final pad byte may put the
    // offset one past the end; this test then stops the walk before total - at could underflow.
    while (at + 8 <= total) {
        const uint8_t* header = bytes + at;
        const uint32_t size = ReadU32(header + 4);
        at += 8;
        // Every chunk body must lie inside the image.
        if (size > total - at) return 0;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            formatSeen = true;
            if (size < 16) return 0;
            tag = ReadU16(bytes + at);
            channels = ReadU16(bytes + at + 2);
            rate = ReadU32(bytes + at + 4);
            bits = ReadU16(bytes + at + 14);
            if (tag != 1) return 0;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The samples cannot be interpreted without the format, so "fmt " must come first. The
            // first "data" chunk ends the walk.
            if (!formatSeen) return 0;
            if (size > 0x7FFFFFFFu) return 0;
            return AL_CreatePCMBuffer(bytes + at, static_cast<int32_t>(size), channels, bits, static_cast<float>(rate));
        }
        at += size;
        // Chunks start on even offsets: a body of 5 bytes is followed by one pad byte that its
        // size does not count.
        if (size & 1) at += 1;
    }
    return 0;
}
