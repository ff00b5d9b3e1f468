// GIF decoding over giflib: the first image of a file held in memory, over the logical screen,
// with its transparent index and an optional colour bleed into transparent pixels.
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Files/Graphics_API/Image_Decode.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

namespace {

// The input pair handed to giflib: the end of the data and the current position.
struct GifInput {
    const uint8_t* end;
    const uint8_t* next;
};

int GIF_ReadFromMemory(GifFileType* gif, GifByteType* out, int count)
{
    auto* in = static_cast<GifInput*>(gif->UserData);
    if (count < 0 || static_cast<size_t>(in->end - in->next) < static_cast<size_t>(count)) return 0;
    std::memcpy(out, in->next, static_cast<size_t>(count));
    in->next += count;
    return count;
}

GifFileType* GifOpen(GifInput* in, const void* data, size_t size)
{
    if (!data || size == 0) return nullptr;
    in->next = static_cast<const uint8_t*>(data);
    in->end = in->next + size;
    int error = 0;
    return DGifOpen(in, GIF_ReadFromMemory, &error);
}

void GifClose(GifFileType* gif)
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

// Every transparent pixel next to visible ones takes the average colour of the visible pixels
// of its 3 x 3 block; bled pixels stay transparent and so never feed later averages.
void Bleed(uint8_t* px, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = px + (static_cast<size_t>(y) * w + x) * 4;
            if (p[3] != 0) continue;
            int r = 0, g = 0, b = 0, n = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const uint8_t* q = px + (static_cast<size_t>(ny) * w + nx) * 4;
                    if (q[3] == 0) continue;
                    r += q[0];
                    g += q[1];
                    b += q[2];
                    ++n;
                }
            if (n == 0) continue;
            p[0] = static_cast<uint8_t>(r / n);
            p[1] = static_cast<uint8_t>(g / n);
            p[2] = static_cast<uint8_t>(b / n);
        }
}

// The bytes giflib allocates for the rasters of every frame (it keeps them all, one byte a
// pixel), from the frames' declared sizes; a stream that ends early counts what it declared.
// Decoding a few hundred kilobytes of LZW data can fill a raster of hundreds of millions of
// pixels, so the declared sizes are weighed against the memory left before giflib reads them.
uint64_t FrameBytes(const uint8_t* p, size_t size)
{
    if (size < 13) return 0;
    size_t at = 13;
    if (p[10] & 0x80) at += 3u * (2u << (p[10] & 7));  // global colour table
    uint64_t total = 0;
    // Skips a chain of data sub-blocks; false when the data ends inside it.
    auto skipSubBlocks = [&]() {
        while (at < size) {
            const uint8_t n = p[at++];
            if (n == 0) return true;
            at += n;
        }
        return false;
    };
    while (at < size) {
        const uint8_t kind = p[at++];
        if (kind == 0x3B) return total;  // trailer
        if (kind == 0x21) {
            if (++at > size || !skipSubBlocks()) return total;
        } else if (kind == 0x2C) {
            if (size - at < 9) return total;
            const uint32_t w = p[at + 4] | (p[at + 5] << 8), h = p[at + 6] | (p[at + 7] << 8);
            const uint8_t flags = p[at + 8];
            total += static_cast<uint64_t>(w) * h;
            at += 9;
            if (flags & 0x80) at += 3u * (2u << (flags & 7));  // local colour table
            if (++at > size || !skipSubBlocks()) return total;  // LZW code size, then the data
        } else {
            return total;  // not a block giflib reads either
        }
    }
    return total;
}

}  // namespace

bool Image_GetGIFSize(const void* data, size_t size, int32_t* width, int32_t* height)
{
    GifInput in;
    GifFileType* gif = GifOpen(&in, data, size);
    if (!gif) return false;
    *width = gif->SWidth;
    *height = gif->SHeight;
    GifClose(gif);
    return true;
}

uint8_t* ReadGIF(const void* data, size_t size, int32_t* width, int32_t* height, bool, bool bleed)
{
    GifInput in;
    GifFileType* gif = GifOpen(&in, data, size);
    if (!gif) return nullptr;
    const int32_t w = gif->SWidth, h = gif->SHeight;
    const uint64_t screenBytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    // Memory that cannot be had: the rasters giflib would fill and the pixel block together
    // would end the program once touched, so such a file fails as a failed allocation does.
    const uint64_t need = FrameBytes(static_cast<const uint8_t*>(data), size) + screenBytes;
    if (need > (1u << 20) && !MemoryManager_CanGive(need)) {  // a megabyte always fits: no look-up
        GifClose(gif);
        MemoryManager_ReportFailure(static_cast<size_t>(std::min<uint64_t>(need, SIZE_MAX)));
        return nullptr;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        GifClose(gif);
        DebugConsole.Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    const SavedImage* first = gif->ImageCount > 0 ? &gif->SavedImages[0] : nullptr;
    int transparent = -1;
    if (first)
        for (int i = 0; i < first->ExtensionBlockCount; ++i) {
            const ExtensionBlock& e = first->ExtensionBlocks[i];
            if (e.Function == 0xF9 && e.ByteCount == 4 && (e.Bytes[0] & 1)) transparent = e.Bytes[3];
        }
    *width = w;
    *height = h;
    auto* px = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(screenBytes), __FILE__, __LINE__, true));
    const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : (first ? first->ImageDesc.ColorMap : nullptr);
    if (px && map && first && first->RasterBits) {
        // Raster byte i is screen pixel i, as if the first image covered the whole screen (its
        // position is not used); pixels past the raster's end, and indices past the colour
        // map, stay transparent black.
        const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        const uint64_t raster = static_cast<uint64_t>(first->ImageDesc.Width > 0 ? first->ImageDesc.Width : 0) *
                                static_cast<uint64_t>(first->ImageDesc.Height > 0 ? first->ImageDesc.Height : 0);
        const uint64_t n = std::min(pixels, raster);
        for (uint64_t i = 0; i < n; ++i) {
            const int index = first->RasterBits[i];
            if (index >= map->ColorCount) continue;
            uint8_t* p = px + i * 4;
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
            p[3] = index == transparent ? 0 : 255;
        }
        if (bleed) Bleed(px, w, h);
    }
    GifClose(gif);
    return px;
}
