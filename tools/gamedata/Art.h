// Placeholder art made at build time: RGBA images, a tiny digit font for slot numbers, text and
// outlined glyphs rendered with FreeType from a system font, and PNG encoding with libpng.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gamedata {

// Straight-alpha RGBA pixels, rows top to bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // width x height x 4

    Image() = default;
    Image(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}
    uint8_t* At(int x, int y) { return &px[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]; }
    const uint8_t* At(int x, int y) const { return &px[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]; }
    void Put(int x, int y, uint32_t rgb, uint8_t alpha = 255);
    void Fill(int x, int y, int w, int h, uint32_t rgb, uint8_t alpha = 255);
    void Frame(int x, int y, int w, int h, uint32_t rgb, uint8_t alpha = 255);
    // Copies another image's pixels to (x, y).
    void Blit(const Image& from, int x, int y);
    // Writes a decimal number in the 3 x 5 digit font at (x, y); returns its width.
    int Digits(int x, int y, int value, uint32_t rgb);
    // Columns of the first and last pixel with alpha above 0 (-1, -1 when empty).
    void OpaqueColumns(int& first, int& last) const;
};

// A FreeType face at one pixel size.
class TextFace {
public:
    ~TextFace();
    // Opens the face file; false with a message when it cannot be read.
    bool Open(const std::string& path, int pixelSize, std::string& error);
    int Ascender() const { return ascender_; }
    int LineHeight() const { return lineHeight_; }
    // Renders one character's coverage (0-255) and its metrics.
    struct Glyph {
        int width = 0, height = 0, left = 0, top = 0, advance = 0;
        std::vector<uint8_t> coverage;
    };
    bool Render(uint32_t character, Glyph& out) const;
    // Draws text with its baseline at y (coverage blended over the image in colour).
    void Draw(Image& image, int x, int y, const std::string& text, uint32_t rgb) const;
    int Measure(const std::string& text) const;

private:
    void* library_ = nullptr;
    void* face_ = nullptr;
    int ascender_ = 0, lineHeight_ = 0;
};

// Full path of a font file given by file name (through fontconfig); empty when not installed.
std::string FindFontFile(const std::string& fileName);

// PNG bytes of an image (8-bit RGBA).
std::vector<uint8_t> EncodePng(const Image& image);

}  // namespace gamedata
