// The surface services the buffer surface copies need. The graphics layer installs them; until
// it does, no surface exists and the copies report "surface does not exist".
#pragma once

#include <cstdint>

struct BufferSurfaceHooks {
    // Width, height and format code of a surface that exists and has a texture; false otherwise.
    bool (*query)(int surfaceId, int* width, int* height, int* format);
    // A new memory-manager block with the surface's pixels: height rows of width x bytes-per-pixel.
    uint8_t* (*readPixels)(int surfaceId, int width, int height);
    // Writes tightly packed rows into the surface rectangle (0, 0, width, height).
    bool (*writePixels)(int surfaceId, const uint8_t* bytes, int width, int height);
};

// Installs the hooks (copied); null removes them.
void Buffer_SetSurfaceHooks(const BufferSurfaceHooks* hooks);
// True when the surface exists and has a texture.
bool Buffer_SurfaceExists(int surfaceId);
