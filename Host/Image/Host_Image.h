// Image decoding for start-up images (the splash screen): PNG bytes to 32-bit RGBA pixels
// through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes PNG bytes into RGBA rows (width * 4 bytes each, top row first); false for data that
// is not a readable PNG.
bool HostImage_DecodePng(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, int& width, int& height);
// Writes RGBA pixels as a PNG file (tests make their images with it); false on failure.
bool HostImage_WritePng(const char* path, const uint8_t* rgba, int width, int height);
