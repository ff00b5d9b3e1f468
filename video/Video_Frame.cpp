// The picture receiver: YUY2 to 32-bit pixels, and the copy out under "VIDEOMutex".
#include "video/Video_Frame.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

// "VIDEOMutex", made once on first use by either side.
Mutex* VideoMutex()
{
    static Mutex* const mutex = Mutex::Create("VIDEOMutex");
    return mutex;
}

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void Video_ConvertGroup(const uint8_t* group, uint8_t* out)
{
    // BT.601 studio range, 8 fractional bits: Cb (byte 1) weighs on blue and green, Cr (byte 3)
    // on red and green, and red comes first, as the RGBA8 surface video_draw fills expects; the
    // other weighting (Cb on red, red in the third byte) would turn a red picture orange.
    const int32_t cb = static_cast<int32_t>(group[1]) - 128;
    const int32_t cr = static_cast<int32_t>(group[3]) - 128;
    for (int k = 0; k < 2; ++k) {
        const int32_t l = 298 * (static_cast<int32_t>(group[k * 2]) - 16);
        out[k * 4 + 0] = Clamp((l + 409 * cr + 128) / 256);
        out[k * 4 + 1] = Clamp((l - 100 * cb - 208 * cr + 128) / 256);
        out[k * 4 + 2] = Clamp((l + 516 * cb + 128) / 256);
        out[k * 4 + 3] = 255;
    }
}

SampleGrabberCallback::~SampleGrabberCallback() { FreeFrame(); }

void SampleGrabberCallback::FreeFrame()
{
    MutexGuard guard(VideoMutex());
    if (frame != nullptr) MemoryManager_Free(frame);
    frame = nullptr;
    frameSize = 0;
}

void SampleGrabberCallback::OnProcessSample(const uint8_t* sample, int32_t length, uint32_t width, uint32_t height,
                                            int32_t stride)
{
    MutexGuard guard(VideoMutex());
    if (sample == nullptr || length < 0) return;
    const int64_t size = static_cast<int64_t>(width) * height * 4;
    if (size <= 0 || size > INT32_MAX) return;
    if (frameSize != static_cast<int32_t>(size)) {
        // Sized by the picture, not by the sample: a short sample cannot leave the block too
        // small, nor a long one overrun it.
        if (frame != nullptr) MemoryManager_Free(frame);
        frame = static_cast<uint8_t*>(MM_AllocZero(static_cast<size_t>(size)));
        frameSize = frame != nullptr ? static_cast<int32_t>(size) : 0;
        if (frame == nullptr) return;
    }
    const uint32_t pairs = width / 2;
    uint8_t* out = frame;
    for (uint32_t r = 0; r < height; ++r) {
        const int64_t rowStart = static_cast<int64_t>(r) * stride;
        for (uint32_t k = 0; k < pairs; ++k) {
            const int64_t at = rowStart + 4 * static_cast<int64_t>(k);
            if (at > static_cast<int64_t>(length) - 4) return;
            Video_ConvertGroup(sample + at, out);
            out += 8;
        }
    }
}

void SampleGrabberCallback::CopyFrame(uint8_t* destination, int32_t width, int32_t height)
{
    MutexGuard guard(VideoMutex());
    if (destination == nullptr || frame == nullptr) return;
    const int64_t want = static_cast<int64_t>(width) * height * 4;
    const int64_t n = want < frameSize ? want : frameSize;
    if (n > 0) std::memcpy(destination, frame, static_cast<size_t>(n));
}
