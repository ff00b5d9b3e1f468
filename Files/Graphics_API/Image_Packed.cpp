// The engine's lossless packed image format ("fioq" op streams, and "2zoq": a whole "fioq" blob
// inside one bzip2 stream). See Image_Decode.h.
#include <bzlib.h>

#include <cstring>

#include "Files/Graphics_API/Image_Decode.h"
#include "Platform/MemoryManager.h"

namespace {

// Decodes the packed format by replaying a stream of byte-coded operations, each of which repeats,
// recalls or changes a current colour. PackedImage_Decode checks the 12-byte header, inflates the
// bzip2 form into a temporary block if needed, and hands the bytes after the header to RunOps. The
// bzip2 form has an outer header of the same length, whose last four bytes give the inflated size.
// PackedImage_GetSize reads only the outer header and never inflates.
constexpr size_t kHeader = 12;

inline uint16_t Rd16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Two's-complement value of the low `bits` bits.
inline int Signed(uint32_t v, int bits)
{
    // Flipping the sign bit and subtracting it extends the sign: for 2 bits, 3 becomes 1 - 2 = -1,
    // so the range is -2 to 1; 5 bits give -16 to 15.
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return static_cast<int>((v ^ m)) - static_cast<int>(m);
}

// Runs the op stream [p, end) into count pixels; pixels not written stay as they are (zero).
void RunOps(const uint8_t* p, const uint8_t* end, uint8_t* out, uint64_t count)
{
    // The stream relies on this starting state: opaque black as the current colour and an all-zero
    // table, so recalling a slot not yet filled gives transparent black.
    uint8_t c[4] = {0, 0, 0, 255};
    uint8_t table[64][4] = {};
    uint64_t written = 0;
    auto put = [&](uint64_t n) {
        // Cuts a run that would pass the last pixel, so damaged data cannot write beyond the
        // block.
        if (n > count - written) n = count - written;
        for (uint64_t i = 0; i < n; ++i) std::memcpy(out + 4 * (written + i), c, 4);
        written += n;
    };
    while (written < count && p < end) {
        const uint8_t b = *p++;
        // 00xxxxxx recalls one of 64 recent colours. The table is left as it is.
        if ((b & 0xC0) == 0x00) {
            std::memcpy(c, table[b & 63], 4);
            put(1);
            continue;
        }
        // 010xxxxx repeats the current colour 1 to 32 times.
        if ((b & 0xE0) == 0x40) {
            put((b & 31) + 1u);
            continue;
        }
        if ((b & 0xE0) == 0x60) {
            if (p >= end) break;
            // Starts where the short run ends: 13 bits plus 33 cover 33 to 8224 pixels.
            put(((static_cast<uint64_t>(b & 31) << 8) | *p++) + 33);
            continue;
        }
        // 10rrggbb holds small changes and keeps alpha: 0xB4 is red -1, green +1, blue 0. Channels
        // wrap at 256 here and in the wider forms below.
        if ((b & 0xC0) == 0x80) {
            c[0] = static_cast<uint8_t>(c[0] + Signed(b >> 4, 2));
            c[1] = static_cast<uint8_t>(c[1] + Signed(b >> 2, 2));
            c[2] = static_cast<uint8_t>(c[2] + Signed(b, 2));
        } else if ((b & 0xE0) == 0xC0) {
            if (p >= end) break;
            const uint8_t m = *p++;
            c[0] = static_cast<uint8_t>(c[0] + Signed(b, 5));
            c[1] = static_cast<uint8_t>(c[1] + Signed(m >> 4, 4));
            c[2] = static_cast<uint8_t>(c[2] + Signed(m, 4));
        } else if ((b & 0xF0) == 0xE0) {
            if (end - p < 2) break;
            // Joins three bytes so that the four 5-bit changes, red first and alpha last, can be
            // cut from the low 20 bits.
            const uint32_t v = static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(p[0]) << 8 | p[1];
            p += 2;
            c[0] = static_cast<uint8_t>(c[0] + Signed(v >> 15, 5));
            c[1] = static_cast<uint8_t>(c[1] + Signed(v >> 10, 5));
            c[2] = static_cast<uint8_t>(c[2] + Signed(v >> 5, 5));
            c[3] = static_cast<uint8_t>(c[3] + Signed(v, 5));
        } else {
            // The low four bits say which channels follow as whole bytes, red first; the others
            // keep their value. Counting them first keeps a cut-off operation from reading past
            // the end.
            const int need = ((b >> 3) & 1) + ((b >> 2) & 1) + ((b >> 1) & 1) + (b & 1);
            if (end - p < need) break;
            for (int k = 0; k < 4; ++k)
                if (b & (8 >> k)) c[k] = *p++;
        }
        put(1);
        // The slot is the XOR of the channels, low 6 bits: 10, 20, 30, 255 gives 255, so slot 63.
        // A newer colour replaces the one there.
        std::memcpy(table[(c[0] ^ c[1] ^ c[2] ^ c[3]) & 63], c, 4);
    }
}

}  // namespace

bool PackedImage_GetSize(const void* blob, size_t size, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    const ImageKind kind = Image_GetKind(blob, size);
    // Eight bytes reach the end of both size fields. A zero side is reported as it stands, though
    // PackedImage_Decode refuses it.
    if ((kind != IMAGE_PACKED && kind != IMAGE_PACKED_BZ2) || size < 8) return false;
    const auto* b = static_cast<const uint8_t*>(blob);
    *width = Rd16(b + 4);
    *height = Rd16(b + 6);
    return true;
}

uint8_t* PackedImage_Decode(const void* blob, size_t size, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    const ImageKind kind = Image_GetKind(blob, size);
    if ((kind != IMAGE_PACKED && kind != IMAGE_PACKED_BZ2) || size < kHeader) return nullptr;
    const auto* b = static_cast<const uint8_t*>(blob);
    const uint32_t w = Rd16(b + 4), h = Rd16(b + 6);
    if (w == 0 || h == 0) return nullptr;
    const uint64_t count = static_cast<uint64_t>(w) * h;
    // Two 16-bit sides can claim over four billion pixels, so the cap is needed even with such
    // small fields.
    if (count > IMAGE_MAX_PIXELS) return nullptr;

    const uint8_t* image = b;
    size_t imageSize = size;
    char* inflated = nullptr;
    if (kind == IMAGE_PACKED_BZ2) {
        const uint32_t declared = Rd32(b + 8);
        if (declared < kHeader || size - kHeader > 0xFFFFFFFFu) return nullptr;
        inflated = static_cast<char*>(MemoryManager_Alloc(declared, __FILE__, __LINE__, false));
        if (!inflated) return nullptr;
        // Holds the block's capacity going in and the bytes produced coming out. A stream longer
        // than declared fails; a shorter one is accepted if it still holds a header.
        unsigned int got = declared;
        const int r = BZ2_bzBuffToBuffDecompress(inflated, &got, const_cast<char*>(reinterpret_cast<const char*>(b + kHeader)),
                                                 static_cast<unsigned int>(size - kHeader), 1, 0);
        if (r != BZ_OK || got < kHeader) {
            MemoryManager_Free(inflated);
            return nullptr;
        }
        image = reinterpret_cast<const uint8_t*>(inflated);
        imageSize = got;
        // The inner header must describe the buffer sized from the outer one.
        if (Image_GetKind(image, imageSize) != IMAGE_PACKED || Rd16(image + 4) != w || Rd16(image + 6) != h) {
            MemoryManager_Free(inflated);
            return nullptr;
        }
    }
    // Zero-filled because a stream that ends early is not an error: the pixels it did not reach
    // stay transparent black.
    auto* pixels = static_cast<uint8_t*>(MemoryManager_Alloc(count * 4, __FILE__, __LINE__, true));
    if (pixels) {
        RunOps(image + kHeader, image + imageSize, pixels, count);
        *width = static_cast<int32_t>(w);
        *height = static_cast<int32_t>(h);
    }
    // Freed only after RunOps, since image points into this block for the bzip2 form.
    MemoryManager_Free(inflated);
    return pixels;
}
