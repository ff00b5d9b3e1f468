// Image files made at test time: PNG (through libpng, any colour type and bit depth), GIF
// (through giflib, several frames), JPEG (through libjpeg, 1, 3 or 4 components), the engine's
// raw blobs, and a test-only encoder of the packed "fioq" op stream with its bzip2 form "2zoq".
#pragma once

#include <cstdint>
#include <vector>

namespace imagefix {

using Bytes = std::vector<uint8_t>;

// "RAW " blob: header and pixels (kind 1: 16-bit pixels).
Bytes RawBlob(uint32_t width, uint32_t height, const Bytes& pixels, uint32_t kind = 0);

// A PNG of rows already in libpng's layout for the colour type and bit depth (rows top first,
// each ceil(width x channels x depth / 8) bytes; 16-bit samples big-endian).
struct PngSpec {
    int width = 1, height = 1;
    int colourType = 6;      // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    Bytes palette;           // RGB triples (colour type 3)
    Bytes transparency;      // tRNS alpha per palette index
    Bytes rows;
};
Bytes EncodePNG(const PngSpec& spec);
// An 8-bit RGBA PNG of RGBA pixels.
Bytes EncodePNG_RGBA(int width, int height, const Bytes& rgba);

// A GIF: the logical screen, a global palette (RGB triples, a power of two of entries) and
// frames with their own rectangle, index raster and optional transparent index.
struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    Bytes indices;              // width x height colour indices
    int transparent = -1;       // graphics control block with this transparent index
    Bytes localPalette;         // RGB triples, or empty
};
struct GifSpec {
    int width = 1, height = 1;
    Bytes palette;              // empty: no global colour map
    std::vector<GifFrame> frames;
};
Bytes EncodeGIF(const GifSpec& spec);

// A JPEG of width x height pixels of 1 (grey), 3 (RGB) or 4 (CMYK) samples.
Bytes EncodeJPEG(int width, int height, int components, const Bytes& samples, int quality = 100);

// The packed format: a "fioq" blob of RGBA pixels, and the same blob inside bzip2 ("2zoq").
Bytes EncodePacked(int width, int height, const Bytes& rgba);
Bytes WrapPackedBzip2(const Bytes& fioq);
// A "fioq" blob of a hand-written op stream.
Bytes PackedFromOps(int width, int height, const Bytes& ops);

}  // namespace imagefix
