// The WAV reader: parses a RIFF/WAVE image in place and makes an AL buffer that plays its
// samples (not copied: the image must outlive the buffer).
#pragma once

#include <cstdint>

// The name of a new AL buffer playing the image's "data" chunk, or 0 when the image is not
// 8- or 16-bit integer PCM with one or two channels, or is damaged or truncated.
uint32_t AL_LoadWaveBuffer(const void* image, int32_t length);
// A buffer over sample data (channels 1 or 2, bits 8 or 16); 0 on failure.
uint32_t AL_CreatePCMBuffer(const void* data, int32_t size, int32_t channels, int32_t bits, float rate);
