// The picture receiver of the video player: converts each delivered packed 4:2:2 picture (YUY2
// byte order) into 32-bit pixels with the BT.601 weights, and hands the newest converted picture
// to the main thread. "VIDEOMutex" guards the picture between the two threads.
#pragma once

#include <cstdint>

class SampleGrabberCallback {
public:
    SampleGrabberCallback() = default;
    ~SampleGrabberCallback();
    SampleGrabberCallback(const SampleGrabberCallback&) = delete;
    SampleGrabberCallback& operator=(const SampleGrabberCallback&) = delete;

    // Converts one picture of `height` rows of `width` pixels, `stride` bytes apart in the
    // sample. Rows are written 8 x (width / 2) bytes long one after another; a sample shorter
    // than the picture ends the conversion early, leaving the rest of the previous picture.
    void OnProcessSample(const uint8_t* sample, int32_t length, uint32_t width, uint32_t height, int32_t stride);
    // Copies min(width x height x 4, frameSize) bytes of the converted picture.
    void CopyFrame(uint8_t* destination, int32_t width, int32_t height);
    // Frees the converted picture.
    void FreeFrame();

    uint8_t* frame = nullptr;  // the converted picture (memory-manager block), null at first
    int32_t frameSize = 0;     // bytes of frame: width x height x 4 at its allocation
};

// One YUY2 group (Y0, A, Y1, B) to two pixels, each stored as the bytes S, Q, P, 255.
void Video_ConvertGroup(const uint8_t* group, uint8_t* out);
