// PNG decoding over libpng, the blob kinds and their size queries, the texture scale and the
// asynchronous decode jobs of every image kind (see Image_Decode.h).
#include "Files/Graphics_API/Image_Decode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Files/Code/JobManager.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Recognises an image blob by its first bytes and routes it to the matching size query, decoder or
// queued job; PNG itself is decoded here through libpng. PngBegin, a setjmp return point,
// PngReadInfo and PngEnd run in that order, because a libpng error jumps back to the return point,
// which then releases what was built. A queued decode carries its arguments in a heap-allocated
// job that is deleted once its pixels have gone to the callback. Shrinking happens in place after
// a PNG is decoded, and this scale is read at that moment, on whichever thread decodes.
int32_t g_TextureGlobalScale = 1;

namespace {

// Copies through memcpy because blob fields may sit at unaligned addresses. The bytes are taken in
// the machine's own order, and the constants in Image_GetKind are written for little-endian.
inline uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- PNG --------------------------------------------------------------------------------------

struct MemoryReader {
    const uint8_t* next;  // next byte to hand out
    const uint8_t* end;   // one past the data
};

// libpng accepts no short read, so a request beyond the remaining bytes ends the decode through
// png_error, which does not return; the copy runs only when every requested byte is present.
void PNG_ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (static_cast<size_t>(r->end - r->next) < count) png_error(png, "read past the end of the data");
    std::memcpy(out, r->next, count);
    r->next += count;
}

// libpng requires that its error handler never returns. The message is dropped and the jump lands
// at the return point set in PngDecode or ReadPNGHeader, which print their own line.
void PNG_Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PNG_Warning(png_structp, png_const_charp) {}

// One decode: the libpng structures and where the rows go. Nothing here has a destructor, so
// a libpng error may jump back over it.
struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    MemoryReader reader{};
    png_uint_32 width = 0, height = 0;
};

// On failure whatever was already created stays in j, so callers run PngEnd after a false result
// too. It must come before setjmp: the jump buffer lives inside the png structure, and the error
// branch relies on j.png and j.info having been set before the return point.
bool PngBegin(PngJob& j, const void* data, size_t size)
{
    if (!data || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) {
        DebugConsole.Output("Not a PNG\n");
        return false;
    }
    j.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_Error, PNG_Warning);
    if (!j.png) return false;
    j.info = png_create_info_struct(j.png);
    if (!j.info) return false;
    // Starts past the 8 signature bytes compared above; PngReadInfo tells libpng with
    // png_set_sig_bytes that they are already consumed.
    j.reader.next = static_cast<const uint8_t*>(data) + 8;
    j.reader.end = static_cast<const uint8_t*>(data) + size;
    return true;
}

// Copes with a half-built job, such as one with png but no info, and clears both pointers so that
// a second call does nothing.
void PngEnd(PngJob& j)
{
    if (j.png) png_destroy_read_struct(&j.png, j.info ? &j.info : nullptr, nullptr);
    j.png = nullptr;
    j.info = nullptr;
}

// Reads the header and sets the transforms that give 8-bit RGBA rows; false (through a jump)
// on damage. Run inside the caller's error return point.
bool PngReadInfo(PngJob& j)
{
    png_set_read_fn(j.png, &j.reader, PNG_ReadFromMemory);
    png_set_sig_bytes(j.png, 8);
    // Lifts libpng's own limit on each side, which leaves the pixel-count test below to decide:
    // 16384 x 16384 is exactly 2^28 and passes, 16385 x 16384 does not.
    png_set_user_limits(j.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(j.png, j.info);
    int depth = 0, colour = 0;
    png_get_IHDR(j.png, j.info, &j.width, &j.height, &depth, &colour, nullptr, nullptr, nullptr);
    if (j.width == 0 || j.height == 0 || static_cast<uint64_t>(j.width) * j.height > IMAGE_MAX_PIXELS) return false;
    // 16-bit channels and grey below 8 bits would not fit four bytes a pixel.
    if (depth == 16) png_set_strip_16(j.png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(j.png);
    // Palette rows become three bytes a pixel. The fourth byte is the alpha from the tRNS chunk
    // or, without one, a 255 placed after the colour.
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        const bool transparent = png_get_valid(j.png, j.info, PNG_INFO_tRNS) != 0;
        png_set_palette_to_rgb(j.png);
        if (transparent) png_set_tRNS_to_alpha(j.png);
        else png_set_filler(j.png, 0xFF, PNG_FILLER_AFTER);
    } else if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(j.png);
        // Grey with alpha already has its fourth byte after the conversion to RGB, so only plain
        // grey needs the opaque filler.
        if (colour == PNG_COLOR_TYPE_GRAY) png_set_filler(j.png, 0xFF, PNG_FILLER_AFTER);
    } else if (colour == PNG_COLOR_TYPE_RGB) {
        png_set_filler(j.png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(j.png);
    // Must follow the transform calls above: it makes png_get_rowbytes report the converted row
    // size that PngDecode compares with width x 4.
    png_read_update_info(j.png, j.info);
    return true;
}

// Decodes a whole PNG into a new zero-filled block; null on any failure.
uint8_t* PngDecode(const void* data, size_t size, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    PngJob j;
    if (!PngBegin(j, data, size)) {
        DebugConsole.Output("ReadPNG :: a PNG error occured\n");
        PngEnd(j);
        return nullptr;
    }
    // Both pointers change after setjmp and are read again after a jump. Without volatile their
    // values there would be indeterminate, and the blocks could leak or a wrong address be freed.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    // Entered with a nonzero value for libpng's errors and for the refusals below alike, so
    // cleanup is in one place. Either pointer may still be null here, and the size still reads -1
    // x -1.
    if (setjmp(png_jmpbuf(j.png))) {
        MemoryManager_Free(pixels);
        MemoryManager_Free(rows);
        PngEnd(j);
        DebugConsole.Output("ReadPNG :: a PNG error occured\n");
        return nullptr;
    }
    // The row size must be exactly four bytes a pixel, since the row pointers below are spaced
    // that way and libpng writes whole rows through them.
    if (!PngReadInfo(j) || png_get_rowbytes(j.png, j.info) != static_cast<size_t>(j.width) * 4) png_longjmp(j.png, 1);
    pixels = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(j.width) * j.height * 4, __FILE__, __LINE__, true));
    rows = static_cast<png_bytep*>(MemoryManager_Alloc(sizeof(png_bytep) * j.height, __FILE__, __LINE__, false));
    if (!pixels || !rows) png_longjmp(j.png, 1);
    // Each row pointer addresses its place in the one pixel block, so the image comes out
    // contiguous with no padding; for a 100-pixel width, row 2 starts at byte 800.
    for (png_uint_32 y = 0; y < j.height; ++y) rows[y] = pixels + static_cast<size_t>(y) * j.width * 4;
    png_read_image(j.png, rows);
    // Only the row table is released; the pixel block passes to the caller.
    MemoryManager_Free(rows);
    *width = static_cast<int32_t>(j.width);
    *height = static_cast<int32_t>(j.height);
    PngEnd(j);
    return pixels;
}

// The shared reader's result (Image_DecodePNG).
uint8_t* s_sharedPixels = nullptr;

// ---- asynchronous decodes --------------------------------------------------------------------

struct ImageDecodeJob {
    const uint8_t* data;                // the blob (kept alive by the caller until the completion)
    int32_t size;
    bool scale;
    ImageKind kind;
    ImageDecodeCallback completion;     // every kind but the packed one
    PackedDecodeCallback packed;        // the packed kind
    void* value;
};

// Runs one queued decode and always ends by deleting the job. The callback is also called on
// failure, with null pixels, so the caller learns that the blob is no longer needed.
void ImageDecodeJob_Run(void* userData)
{
    auto* job = static_cast<ImageDecodeJob*>(userData);
    int32_t w = -1, h = -1;
    uint8_t* pixels = nullptr;
    switch (job->kind) {
    case IMAGE_PNG:
        pixels = PngDecode(job->data, static_cast<size_t>(job->size), &w, &h);
        if (pixels && job->scale) Image_ApplyTextureScale(pixels, &w, &h, g_TextureGlobalScale);
        break;
    case IMAGE_GIF: pixels = ReadGIF(job->data, static_cast<size_t>(job->size), &w, &h, job->scale, true); break;
    case IMAGE_JPEG: pixels = ReadJPEG(job->data, static_cast<size_t>(job->size), &w, &h); break;
    case IMAGE_PACKED:
    case IMAGE_PACKED_BZ2: pixels = PackedImage_Decode(job->data, static_cast<size_t>(job->size), &w, &h); break;
    default: break;
    }
    // A decoder can store the size before it fails: ReadJPEG does so ahead of its allocations.
    // This restores -1 x -1 for every failure.
    if (!pixels) w = h = -1;
    // Ownership of the pixels moves to whichever callback is set; with neither, they are freed
    // here. The packed callback gets the scale flag back unapplied, as the packed branch does no
    // shrinking.
    if (job->packed) job->packed(pixels, w, h, job->value, job->scale);
    else if (job->completion) job->completion(pixels, w, h, job->value);
    else MemoryManager_Free(pixels);
    delete job;
}

// On a false result no callback will be called. The size limit exists because the job stores the
// size as int32_t.
bool QueueDecode(ImageKind kind, const void* data, size_t size, ImageDecodeCallback completion, PackedDecodeCallback packed, void* value,
                 int32_t token, bool scale)
{
    if (!data || size == 0 || size > 0x7FFFFFFF || (!completion && !packed) || !g_pJobManager) return false;
    auto* job = new ImageDecodeJob{static_cast<const uint8_t*>(data), static_cast<int32_t>(size), scale, kind, completion, packed, value};
    // A negative result means the job was not accepted, so it still belongs to this function; once
    // accepted, ImageDecodeJob_Run deletes it.
    if (g_pJobManager->PushJob(ImageDecodeJob_Run, 0, job, token, nullptr, 0, false) < 0) {
        delete job;
        return false;
    }
    return true;
}

}  // namespace

// ---- blob kinds -------------------------------------------------------------------------------

ImageKind Image_GetKind(const void* blob, size_t size)
{
    if (!blob || size < 3) return IMAGE_UNKNOWN;
    const auto* b = static_cast<const uint8_t*>(blob);
    // Tested first because this mark has only three bytes, while the other kinds need four.
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return IMAGE_JPEG;
    if (size < 4) return IMAGE_UNKNOWN;
    // The constants are the four mark bytes read as a little-endian number: "RAW " is 52 41 57 20,
    // giving 0x20574152.
    switch (Rd32(b)) {
    case 0x20574152u: return IMAGE_RAW;
    case 0x474E5089u: return IMAGE_PNG;
    case 0x38464947u: return IMAGE_GIF;
    case 0x716F6966u: return IMAGE_PACKED;
    case 0x716F7A32u: return IMAGE_PACKED_BZ2;
    default: return IMAGE_UNKNOWN;
    }
}

bool RawImage_GetInfo(const void* blob, size_t size, int32_t* width, int32_t* height, int32_t* format, const uint8_t** pixels)
{
    if (Image_GetKind(blob, size) != IMAGE_RAW || size < 16) return false;
    const auto* b = static_cast<const uint8_t*>(blob);
    const uint32_t w = Rd32(b + 4), h = Rd32(b + 8), kind = Rd32(b + 12);
    const uint64_t bpp = kind == 1 ? 2 : 4;
    // Capping the pixel count first keeps the byte count below from overflowing. A 64 x 32 blob of
    // kind 1 then needs 4096 pixel bytes after the 16-byte header, so 4112 in all; extra bytes are
    // accepted.
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || static_cast<uint64_t>(w) * h > IMAGE_MAX_PIXELS) return false;
    // The pixels must all be there: a truncated file would otherwise be read past its end.
    if (static_cast<uint64_t>(w) * h * bpp > size - 16) return false;
    if (width) *width = static_cast<int32_t>(w);
    if (height) *height = static_cast<int32_t>(h);
    if (format) *format = kind == 1 ? 11 : 6;
    if (pixels) *pixels = b + 16;
    return true;
}

// ---- PNG --------------------------------------------------------------------------------------

uint8_t* ReadPNG(const void* data, size_t size, int32_t* width, int32_t* height) { return PngDecode(data, size, width, height); }

// Runs the same header step as a full decode, so damage in the chunks before the image data, or
// too many pixels, fails here as well. No pixel is decoded.
bool ReadPNGHeader(const void* data, size_t size, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    PngJob j;
    if (!PngBegin(j, data, size)) {
        DebugConsole.Output("ReadPNG :: a PNG error occured\n");
        PngEnd(j);
        return false;
    }
    if (setjmp(png_jmpbuf(j.png))) {
        PngEnd(j);
        DebugConsole.Output("ReadPNG :: a PNG error occured\n");
        return false;
    }
    if (!PngReadInfo(j)) png_longjmp(j.png, 1);
    *width = static_cast<int32_t>(j.width);
    *height = static_cast<int32_t>(j.height);
    PngEnd(j);
    return true;
}

bool Image_GetPNGSize(const void* data, size_t size, int32_t* width, int32_t* height) { return ReadPNGHeader(data, size, width, height); }

// Ends the previous result before decoding, so a pointer from an earlier call is invalid
// afterwards even if this decode fails.
uint8_t* Image_DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool scale)
{
    PNG_ReleaseReader();
    s_sharedPixels = PngDecode(data, size, width, height);
    if (s_sharedPixels && scale) Image_ApplyTextureScale(s_sharedPixels, width, height, g_TextureGlobalScale);
    return s_sharedPixels;
}

void PNG_ReleaseReader()
{
    MemoryManager_Free(s_sharedPixels);
    // Cleared so that a repeated release, or the one at the start of Image_DecodePNG, does not
    // free the same block twice.
    s_sharedPixels = nullptr;
}

bool Image_DecodePNGAsync(const void* data, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale)
{
    return QueueDecode(IMAGE_PNG, data, size, completion, nullptr, value, token, scale);
}

bool PackedImage_DecodeAsync(const void* data, size_t size, PackedDecodeCallback completion, void* value, int32_t token, bool scale)
{
    // The plain packed kind serves for "2zoq" blobs too, because PackedImage_Decode looks at the
    // blob's first bytes again.
    return QueueDecode(IMAGE_PACKED, data, size, nullptr, completion, value, token, scale);
}

bool ReadGIFAsync(const void* data, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale)
{
    return QueueDecode(IMAGE_GIF, data, size, completion, nullptr, value, token, scale);
}

bool ReadJPEGAsync(const void* data, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale)
{
    return QueueDecode(IMAGE_JPEG, data, size, completion, nullptr, value, token, scale);
}

// ---- any kind ---------------------------------------------------------------------------------

bool Image_GetSize(const void* blob, size_t size, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    switch (Image_GetKind(blob, size)) {
    // Also succeeds for 16-bit raw blobs, which Image_Decode refuses, so a known size does not
    // promise a decode.
    case IMAGE_RAW: return RawImage_GetInfo(blob, size, width, height, nullptr, nullptr);
    case IMAGE_PNG: return Image_GetPNGSize(blob, size, width, height);
    case IMAGE_GIF: return Image_GetGIFSize(blob, size, width, height);
    case IMAGE_JPEG: return Image_GetJPEGSize(blob, size, width, height);
    case IMAGE_PACKED:
    case IMAGE_PACKED_BZ2: return PackedImage_GetSize(blob, size, width, height);
    default: return false;
    }
}

uint8_t* Image_Decode(const void* blob, size_t size, int32_t* width, int32_t* height, bool scale)
{
    *width = *height = -1;
    switch (Image_GetKind(blob, size)) {
    case IMAGE_RAW: {
        int32_t w, h, format;
        const uint8_t* src;
        if (!RawImage_GetInfo(blob, size, &w, &h, &format, &src) || format != 6) return nullptr;
        const size_t bytes = static_cast<size_t>(w) * h * 4;
        // Raw pixels are copied so that the caller frees this result like any other. No zero fill
        // is needed, as the copy covers the whole block.
        auto* out = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, __FILE__, __LINE__, false));
        if (!out) return nullptr;
        std::memcpy(out, src, bytes);
        *width = w;
        *height = h;
        return out;
    }
    case IMAGE_PNG: {
        uint8_t* p = PngDecode(blob, size, width, height);
        if (p && scale) Image_ApplyTextureScale(p, width, height, g_TextureGlobalScale);
        return p;
    }
    case IMAGE_GIF: return ReadGIF(blob, size, width, height, scale, true);
    case IMAGE_JPEG: return ReadJPEG(blob, size, width, height);
    case IMAGE_PACKED:
    case IMAGE_PACKED_BZ2: return PackedImage_Decode(blob, size, width, height);
    default: return nullptr;
    }
}

bool Image_DecodeAsync(const void* blob, size_t size, ImageDecodeCallback completion, void* value, int32_t token, bool scale)
{
    const ImageKind kind = Image_GetKind(blob, size);
    // Raw blobs are turned away because ImageDecodeJob_Run has no branch for them; their pixels
    // are available without decoding through RawImage_GetInfo.
    if (kind == IMAGE_UNKNOWN || kind == IMAGE_RAW) return false;
    return QueueDecode(kind, blob, size, completion, nullptr, value, token, scale);
}

// ---- texture scale ----------------------------------------------------------------------------

void Image_ShrinkBox(int32_t tw, int32_t th, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src)
{
    if (!src || !dst || tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return;
    // 16.16 fixed-point steps through the source.
    const int64_t xstep = (static_cast<int64_t>(sw) << 16) / tw;
    // Halving 5 columns to 2 gives a step of 2.5, so target columns 0 and 1 read source columns
    // 0-1 and 2-3, and column 4 is dropped.
    const int64_t ystep = (static_cast<int64_t>(sh) << 16) / th;
    // A size whose last sample would read past the source's right or bottom edge is left alone.
    if (((static_cast<int64_t>(tw - 1) * xstep) >> 16) + 1 >= sw || ((static_cast<int64_t>(th - 1) * ystep) >> 16) + 1 >= sh)
        return;
    // Going forward from the first pixel is what allows target and source to be the same block:
    // when shrinking, the write position never passes the pixels still to be read.
    for (int32_t y = 0; y < th; ++y) {
        const int64_t sy = (static_cast<int64_t>(y) * ystep) >> 16;
        const uint8_t* r0 = src + static_cast<size_t>(sy) * sw * 4;
        const uint8_t* r1 = r0 + static_cast<size_t>(sw) * 4;
        uint8_t* out = dst + static_cast<size_t>(y) * tw * 4;
        for (int32_t x = 0; x < tw; ++x) {
            const size_t sx = static_cast<size_t>((static_cast<int64_t>(x) * xstep) >> 16);
            for (int c = 0; c < 4; ++c) {
                // The four channels are averaged separately, alpha included and without weighting;
                // the shift rounds down, so 1, 2, 2, 2 gives 1.
                const int sum = r0[4 * sx + c] + r0[4 * sx + 4 + c] + r1[4 * sx + c] + r1[4 * sx + 4 + c];
                out[4 * x + c] = static_cast<uint8_t>(sum >> 2);
            }
        }
    }
}

// The block keeps its allocated size, with the smaller image packed at its front. With scale 8, 10
// x 6 becomes 5 x 3, then 2 x 1, and stops there because the height is below 2.
void Image_ApplyTextureScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale)
{
    if (!pixels) return;
    while (scale >= 2 && *width >= 2 && *height >= 2) {
        const int32_t w = *width / 2, h = *height / 2;
        Image_ShrinkBox(w, h, pixels, *width, *height, pixels);
        *width = w;
        *height = h;
        scale /= 2;
    }
}
