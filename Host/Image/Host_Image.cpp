// PNG decoding and writing through libpng's simplified interface.
#include "Host/Image/Host_Image.h"

#include <png.h>

#include <cstring>

// Turns PNG bytes into tightly packed 8-bit RGBA rows and writes such rows back to a PNG file.
// Decoding reads the header, checks the size, then reads the pixels; the outputs are reset first
// and the dimensions set only on success, so a refused image leaves no pixels and 0 x 0.
bool HostImage_DecodePng(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, int& width, int& height)
{
    rgba.clear();
    width = height = 0;
    if (!data || size < 8) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    image.format = PNG_FORMAT_RGBA;
    // Refuse sizes whose pixel count would not fit comfortably in memory.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return false;
    }
    // At the largest size let through, 16384 x 16384 at 4 bytes a pixel, this is 1 GiB.
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        rgba.clear();
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

bool HostImage_WritePng(const char* path, const uint8_t* rgba, int width, int height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path, 0, rgba, 0, nullptr) != 0;
}
