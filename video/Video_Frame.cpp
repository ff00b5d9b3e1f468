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
    // Fixed point with 8 fractional bits. The byte at offset 1 (A) carries 409 and -208, the byte
    // at offset 3 (B) carries -100 and 516; each pixel is the word 0xFF000000 | P << 16 | Q << 8 | S,
    // stored as the bytes S, Q, P, 255 that video_draw copies unchanged into its RGBA8 surface.
    const int32_t a = static_cast<int32_t>(group[1]) - 128;
    const int32_t b = static_cast<int32_t>(group[3]) - 128;
    for (int k = 0; k < 2; ++k) {
        const int32_t l = 298 * (static_cast<int32_t>(group[k * 2]) - 16);
        const uint8_t p = Clamp((l + 409 * a + 128) / 256);
        const uint8_t q = Clamp((l - 208 * a - 100 * b + 128) / 256);
        const uint8_t s = Clamp((l + 516 * b + 128) / 256);
        out[k * 4 + 0] = s;
        out[k * 4 + 1] = q;
        out[k * 4 + 2] = p;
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
