// Image files made at test time (see ImageEncode.h).
#include "tests/support/ImageEncode.h"

#include <cstdio>

#include <bzlib.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <cstring>

namespace imagefix {

namespace {

// Turns pixel arrays into encoded images in memory. libpng and giflib write through callbacks that
// append to a Bytes, libjpeg fills a buffer that is copied out, and Packer produces the packed
// format by hand. EncodePacked feeds Packer one pixel at a time and flushes the last run before
// taking its output, while PackedFromOps puts the same header before ready-made ops.
// WrapPackedBzip2 compresses such an image, header included, behind a second header.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PngWrite(png_structp png, png_bytep data, png_size_t n)
{
    // The io pointer is the output Bytes given to png_set_write_fn.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

int GifWrite(GifFileType* gif, const GifByteType* data, int n)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Returns null for an empty palette, which giflib takes as no colour map. giflib accepts only
// power-of-two colour counts, and the caller frees the map.
ColorMapObject* MakeMap(const Bytes& rgb)
{
    if (rgb.empty()) return nullptr;
    const int n = static_cast<int>(rgb.size() / 3);
    std::vector<GifColorType> colours(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) colours[static_cast<size_t>(i)] = GifColorType{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    return GifMakeMapObject(n, colours.data());
}

}  // namespace

// The 16-byte header is the tag and three little-endian words; the pixels follow unchanged, with
// no check against width and height.
Bytes RawBlob(uint32_t width, uint32_t height, const Bytes& pixels, uint32_t kind)
{
    Bytes b = {'R', 'A', 'W', ' '};
    Put32(b, width);
    Put32(b, height);
    Put32(b, kind);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes EncodePNG(const PngSpec& s)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, and the caller then gets an empty result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (!s.palette.empty()) {
        // An incomplete triple at the end of the palette is ignored.
        for (size_t i = 0; i + 2 < s.palette.size(); i += 3) palette.push_back(png_color{s.palette[i], s.palette[i + 1], s.palette[i + 2]});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    if (!s.transparency.empty())
        png_set_tRNS(png, info, const_cast<png_bytep>(s.transparency.data()), static_cast<int>(s.transparency.size()), nullptr);
    // Palette and transparency must be set before this call, which writes the chunks that precede
    // the image data.
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(static_cast<size_t>(s.height));
    Bytes data = s.rows;
    // Short input is padded with zeros and surplus is cut, so every row pointer below stays inside
    // the buffer.
    data.resize(rowBytes * static_cast<size_t>(s.height));
    for (int y = 0; y < s.height; ++y) rows[static_cast<size_t>(y)] = data.data() + rowBytes * static_cast<size_t>(y);
    // Writes the whole image, including all passes when it is interlaced.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes EncodePNG_RGBA(int width, int height, const Bytes& rgba)
{
    PngSpec s;
    s.width = width;
    s.height = height;
    s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.rows = rgba;
    return EncodePNG(s);
}

Bytes EncodeGIF(const GifSpec& s)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    if (!gif) return {};
    ColorMapObject* global = MakeMap(s.palette);
    // Selects GIF89a, the version that defines the graphics control extension used for
    // transparency.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, s.width, s.height, 8, 0, global);
    for (const GifFrame& f : s.frames) {
        if (f.transparent >= 0) {
            // The 1 is the transparency flag, the two zeros are the delay, and the last byte is
            // the transparent index.
            const GifByteType ext[4] = {1, 0, 0, static_cast<GifByteType>(f.transparent)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        ColorMapObject* local = MakeMap(f.localPalette);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local);
        Bytes row(static_cast<size_t>(f.width));
        for (int y = 0; y < f.height; ++y) {
            // The line goes through a scratch row because EGifPutLine takes a non-const pointer.
            // The frame must supply width * height indices.
            std::memcpy(row.data(), f.indices.data() + static_cast<size_t>(y) * f.width, static_cast<size_t>(f.width));
            EGifPutLine(gif, row.data(), f.width);
        }
        // giflib keeps its own copy of the map, so this one can be freed after the descriptor is
        // written.
        if (local) GifFreeMapObject(local);
    }
    EGifCloseFile(gif, &error);
    if (global) GifFreeMapObject(global);
    return out;
}

Bytes EncodeJPEG(int width, int height, int components, const Bytes& samples, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    // Must be set before jpeg_set_defaults, which derives the stored colour space from it.
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    // Keeps the four channels stored as CMYK, without conversion to YCCK.
    if (components == 4) jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, so it both selects the row and ends
        // the loop.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(c.next_scanline) * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // buffer and size are final only after jpeg_finish_compress; the memory comes from malloc and
    // is freed below.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

namespace {
// Holds the previous pixel p, starting as opaque black, and a 64-slot table of earlier pixels,
// starting as zeros. A decoder has to begin with the same values and update them in the same way.
struct Packer {
    uint8_t p[4] = {0, 0, 0, 255};
    uint8_t table[64][4] = {};
    Bytes out;
    int run = 0;

    // For (10, 20, 30, 255) the exclusive-or is 255, which gives slot 63.
    static int Hash(const uint8_t* c) { return (c[0] ^ c[1] ^ c[2] ^ c[3]) & 63; }
    void FlushRun()
    {
        while (run > 0) {
            if (run <= 32) {
                out.push_back(static_cast<uint8_t>(0x40 | (run - 1)));
                run = 0;
            } else {
                // Longer runs take two bytes with a 13-bit value: 100 gives v = 67 and the bytes
                // 0x60 0x43. A run of 8230 is split into 8224 and 6.
                const int n = run > 8224 ? 8224 : run;
                const int v = n - 33;
                out.push_back(static_cast<uint8_t>(0x60 | (v >> 8)));
                out.push_back(static_cast<uint8_t>(v & 0xFF));
                run -= n;
            }
        }
    }
    void Pixel(const uint8_t* c)
    {
        if (std::memcmp(c, p, 4) == 0) {
            ++run;
            return;
        }
        // The pending run comes earlier in the image, so it must be written before this pixel's
        // op.
        FlushRun();
        const int h = Hash(c);
        if (std::memcmp(table[h], c, 4) == 0) {
            out.push_back(static_cast<uint8_t>(h));
            std::memcpy(p, c, 4);
            return;
        }
        int d[4];
        // Differences wrap at 8 bits: going from 254 to 2 counts as +4.
        for (int k = 0; k < 4; ++k) d[k] = static_cast<int8_t>(static_cast<uint8_t>(c[k] - p[k]));
        auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
        // Forms are tried from shortest to longest. Here changes of (1, -1, 0) pack into the
        // single byte 0x9C.
        if (d[3] == 0 && in(d[0], -2, 1) && in(d[1], -2, 1) && in(d[2], -2, 1)) {
            out.push_back(static_cast<uint8_t>(0x80 | (d[0] & 3) << 4 | (d[1] & 3) << 2 | (d[2] & 3)));
        } else if (d[3] == 0 && in(d[0], -16, 15) && in(d[1], -8, 7) && in(d[2], -8, 7)) {
            // Changes of (5, -3, 2) give 0xC5 0xD2.
            out.push_back(static_cast<uint8_t>(0xC0 | (d[0] & 31)));
            out.push_back(static_cast<uint8_t>((d[1] & 15) << 4 | (d[2] & 15)));
        } else if (in(d[0], -16, 15) && in(d[1], -16, 15) && in(d[2], -16, 15) && in(d[3], -16, 15)) {
            const uint32_t v = 0xE00000u | static_cast<uint32_t>(d[0] & 31) << 15 | static_cast<uint32_t>(d[1] & 31) << 10 |
                               static_cast<uint32_t>(d[2] & 31) << 5 | static_cast<uint32_t>(d[3] & 31);
            out.push_back(static_cast<uint8_t>(v >> 16));
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        } else {
            // The low four bits mark which channels follow, red highest: a change in alpha alone
            // gives 0xF1 and one byte.
            uint8_t op = 0xF0;
            for (int k = 0; k < 4; ++k)
                if (c[k] != p[k]) op |= static_cast<uint8_t>(8 >> k);
            out.push_back(op);
            for (int k = 0; k < 4; ++k)
                if (c[k] != p[k]) out.push_back(c[k]);
        }
        std::memcpy(p, c, 4);
        std::memcpy(table[h], c, 4);
    }
};

Bytes PackedHeader(const char* magic, int w, int h, uint32_t extra)
{
    Bytes b(magic, magic + 4);
    Put16(b, static_cast<uint16_t>(w));
    Put16(b, static_cast<uint16_t>(h));
    Put32(b, extra);
    return b;
}
}  // namespace

Bytes EncodePacked(int width, int height, const Bytes& rgba)
{
    Packer k;
    // Stops at the smaller of the supplied data and the image size, ignoring an incomplete last
    // pixel.
    for (size_t i = 0; i + 3 < rgba.size() && i < static_cast<size_t>(width) * height * 4; i += 4) k.Pixel(rgba.data() + i);
    k.FlushRun();
    Bytes b = PackedHeader("fioq", width, height, 0);
    b.insert(b.end(), k.out.begin(), k.out.end());
    return b;
}

Bytes PackedFromOps(int width, int height, const Bytes& ops)
{
    Bytes b = PackedHeader("fioq", width, height, 0);
    b.insert(b.end(), ops.begin(), ops.end());
    return b;
}

Bytes WrapPackedBzip2(const Bytes& fioq)
{
    // bzip2 asks for room of 1% plus 600 bytes over the input; the call then replaces size with
    // the real length.
    unsigned int size = static_cast<unsigned int>(fioq.size() + fioq.size() / 100 + 600);
    Bytes packed(size);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size, const_cast<char*>(reinterpret_cast<const char*>(fioq.data())),
                                 static_cast<unsigned int>(fioq.size()), 9, 0, 0) != BZ_OK)
        return {};
    packed.resize(size);
    uint16_t w = 0, h = 0;
    // The dimensions are copied from the inner header and stay 0 when the input is too short to
    // hold them.
    if (fioq.size() >= 8) {
        std::memcpy(&w, fioq.data() + 4, 2);
        std::memcpy(&h, fioq.data() + 6, 2);
    }
    // The extra word carries the uncompressed length, inner header included.
    Bytes b = PackedHeader("2zoq", w, h, static_cast<uint32_t>(fioq.size()));
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
}

}  // namespace imagefix
