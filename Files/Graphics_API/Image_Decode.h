// Image blobs and their decoders: the blob kinds (raw pixels, PNG, GIF, JPEG and the engine's own
// packed format, plain or inside bzip2), the size queries that read only a header, the
// synchronous decoders and their asynchronous forms that run as job-manager jobs, and the global
// texture scale that PNG decoding applies.
//
// Every decoder yields width x height 32-bit pixels, rows top first, bytes red, green, blue,
// alpha, in a zero-filled memory-manager block the caller frees with MemoryManager_Free (except
// Image_DecodePNG, whose result belongs to the shared PNG reader). On failure there is no block
// and the size reads -1 x -1. Every size read from a blob is checked against the bytes present.
#pragma once

#include <cstddef>
#include <cstdint>

// Blob kinds, from the first bytes.
enum ImageKind : int32_t {
    IMAGE_UNKNOWN = 0,
    IMAGE_RAW = 1,         // "RAW " then width, height, kind, pixels
    IMAGE_PNG = 2,         // 89 50 4E 47
    IMAGE_GIF = 3,         // "GIF8"
    IMAGE_JPEG = 4,        // FF D8 FF
    IMAGE_PACKED = 5,      // "fioq"
    IMAGE_PACKED_BZ2 = 6,  // "2zoq": a whole "fioq" blob inside one bzip2 stream
};
ImageKind Image_GetKind(const void* blob, size_t size);

// The largest image the PNG and packed decoders accept (pixels); larger claims are refused as
// damaged. GIF and JPEG decodes are refused only when the memory they need cannot be had.
constexpr uint64_t IMAGE_MAX_PIXELS = 1ull << 28;

// "RAW " blobs: the header's size and pixel format (6 RGBA8, 11 for 16-bit kind 1) and the pixel
// bytes in place. False when the blob is not "RAW " or holds fewer pixel bytes than its header
// claims.
bool RawImage_GetInfo(const void* blob, size_t size, int32_t* width, int32_t* height, int32_t* format, const uint8_t** pixels);

// Completion of an asynchronous decode, on the job's thread: the pixels (owned by the callee) or
// null, the size (-1 x -1 on failure) and the caller's value.
typedef void (*ImageDecodeCallback)(uint8_t* pixels, int32_t width, int32_t height, void* value);
// The packed form also hands back the scale flag it was given.
typedef void (*PackedDecodeCallback)(uint8_t* pixels, int32_t width, int32_t height, void* value, bool scale);

// ---- PNG -------------------------------------------------------------------------------------

// Decodes a PNG into a new block. Palette, grey below 8 bits and 16-bit channels are converted
// to 8-bit RGBA; an image whose rows come out any other size is refused.
uint8_t* ReadPNG(const void* data, size_t size, int32_t* width, int32_t* height);
bool ReadPNGHeader(const void* data, size_t size, int32_t* width, int32_t* height);
bool Image_GetPNGSize(const void* data, size_t size, int32_t* width, int32_t* height);
// Decodes with the shared reader and applies the texture scale when asked. The block belongs to
// the reader: at most one result exists at a time and the caller ends it with PNG_ReleaseReader.
// Main thread only.
uint8_t* Image_DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool scale);
void PNG_ReleaseReader();
bool Image_DecodePNGAsync(const void* data, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale);

// ---- packed images ("fioq", "2zoq") -----------------------------------------------------------

uint8_t* PackedImage_Decode(const void* blob, size_t size, int32_t* width, int32_t* height);
// Width and height from the header; false for a blob too short to hold them.
bool PackedImage_GetSize(const void* blob, size_t size, int32_t* width, int32_t* height);
bool PackedImage_DecodeAsync(const void* data, size_t size, PackedDecodeCallback completion, void* value, int32_t token, bool scale);

// ---- GIF and JPEG -----------------------------------------------------------------------------

// The first image of a GIF over the logical screen; bleed spreads the colours of visible pixels
// into the transparent pixels next to them. The scale flag is not used.
uint8_t* ReadGIF(const void* data, size_t size, int32_t* width, int32_t* height, bool scale, bool bleed);
bool Image_GetGIFSize(const void* data, size_t size, int32_t* width, int32_t* height);
bool ReadGIFAsync(const void* data, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale);
uint8_t* ReadJPEG(const void* data, size_t size, int32_t* width, int32_t* height);
bool Image_GetJPEGSize(const void* data, size_t size, int32_t* width, int32_t* height);
bool ReadJPEGAsync(const void* data, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale);

// Size query of any image kind (raw, PNG, GIF, JPEG, packed); false for anything else.
bool Image_GetSize(const void* blob, size_t size, int32_t* width, int32_t* height);
// Decodes any image kind into a new block (raw pixels are copied; 16-bit raw blobs are refused
// here, they are used in place). The texture scale applies to PNG when scale is set.
uint8_t* Image_Decode(const void* blob, size_t size, int32_t* width, int32_t* height, bool scale);
// Queues the decode of any image kind on the job manager; false for a kind no job decodes or when
// the job could not be queued.
bool Image_DecodeAsync(const void* blob, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale);

// ---- texture scale ----------------------------------------------------------------------------

// The power of two by which PNG textures are shrunk (texture_global_scale); 1 by default.
extern int32_t g_TextureGlobalScale;
// Scales 32-bit pixels down: target pixel (j, i) averages the 2 x 2 source block at
// (j x sw / tw, i x sh / th) in 16.16 fixed point, so halving drops an odd last row or column.
// Sizes whose samples would pass the source's edge are left alone; may work in place.
void Image_ShrinkBox(int32_t targetWidth, int32_t targetHeight, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                     const uint8_t* source);
// Halves the pixels in place while the scale left is at least 2 and both sides at least 2.
void Image_ApplyTextureScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale);
