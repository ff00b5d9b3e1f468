// CBitmap32 (see Graphics_Bitmap32.h).
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

namespace {
// Pixels of one bitmap at most: a larger size would overflow the int32 byte size.
constexpr int64_t kMaxPixels = INT32_MAX / 4;
}

// Builds and edits images held as one tightly packed block of 32-bit words. The Create functions
// return a new object owned by the caller, and when the source cannot be used or memory runs out
// they return an invalid bitmap, not null. Those that read an IBitmap lock its rows, copy them
// without padding, unlock, and then run RemoveBackground in place if asked. Allocate, Clear and
// Resize keep the pointer, sizes, byte count and valid flag in step, and the other methods rely on
// that.
CBitmap32::~CBitmap32() { Clear(); }

void CBitmap32::Clear()
{
    MemoryManager_Free(m_pixels);
    m_pixels = nullptr;
    m_valid = false;
    m_width = m_height = m_byteSize = 0;
}

bool CBitmap32::Allocate(int32_t width, int32_t height)
{
    // Clearing first means that a refused size or a failed allocation leaves an empty bitmap, not
    // the former image.
    Clear();
    // The product is made in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits. The limit is
    // 536870911 pixels, so 32768 x 16384 is refused by one.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels) return false;
    m_pixels = static_cast<uint32_t*>(MemoryManager_Alloc(static_cast<size_t>(width) * height * 4, __FILE__, __LINE__, true));
    if (!m_pixels) return false;
    m_width = width;
    m_height = height;
    m_byteSize = width * height * 4;
    m_valid = true;
    return true;
}

CBitmap32* CBitmap32::CreateFilled(int32_t width, int32_t height, uint32_t colour)
{
    auto* b = new CBitmap32();
    if (!b->Allocate(std::max(width, 1), std::max(height, 1))) return b;
    // Red and blue change places and the top byte of the colour is dropped: 0x0000FF (red) becomes
    // 0xFFFF0000.
    const uint32_t word = 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    std::fill(b->m_pixels, b->m_pixels + static_cast<size_t>(b->m_width) * b->m_height, word);
    return b;
}

CBitmap32* CBitmap32::CreateFromTBitmap(IBitmap* source, bool removeBackground, bool smooth)
{
    auto* b = new CBitmap32();
    if (!source || source->GetFormat() != BITMAP_32BIT) return b;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    int32_t pitch = 0;
    // The pitch is the distance in bytes from one row to the next and may exceed the row itself. A
    // 32-bit source 10 pixels wide with a pitch of 48 has 40 bytes copied per row.
    uint8_t* rows = source->Lock(0, nullptr, &pitch);
    // Rows shorter than the width describes would be read past: such a source gives no image.
    if (rows && pitch >= w * 4 && b->Allocate(w, h))
        for (int32_t y = 0; y < h; ++y) std::memcpy(b->m_pixels + static_cast<size_t>(y) * w, rows + static_cast<size_t>(y) * pitch, static_cast<size_t>(w) * 4);
    // Runs even when nothing was copied, so that each Lock has its Unlock.
    source->Unlock(rows);
    // No test for success is needed: RemoveBackground returns at once on an invalid bitmap.
    if (removeBackground) b->RemoveBackground(smooth);
    return b;
}

CBitmap32* CBitmap32::CreateOpaque(IBitmap* source, bool removeBackground, bool smooth)
{
    auto* b = new CBitmap32();
    if (!source) return b;
    const int32_t format = source->GetFormat();
    if (format != BITMAP_24BIT && format != BITMAP_32BIT) return b;
    const int32_t bpp = format == BITMAP_24BIT ? 3 : 4;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    int32_t pitch = 0;
    uint8_t* rows = source->Lock(0, nullptr, &pitch);
    // As above: rows shorter than the width describes give no image.
    if (rows && pitch >= w * bpp && b->Allocate(w, h))
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* p = rows + static_cast<size_t>(y) * pitch;
            uint32_t* out = b->m_pixels + static_cast<size_t>(y) * w;
            // The source bytes are taken as blue, green, red. The bytes 10 20 30 (hex) give
            // 0xFF302010, and the fourth byte of a 32-bit pixel is ignored.
            for (int32_t x = 0; x < w; ++x, p += bpp) out[x] = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
        }
    source->Unlock(rows);
    if (removeBackground) b->RemoveBackground(smooth);
    return b;
}

// Sources of 24 or 32 bits are read directly; another format goes through a temporary TBitmap.
// CreateOpaque tests the format again, so a copy that still has neither format gives an invalid
// bitmap. The temporaries are deleted here and the caller receives a separate copy.
CBitmap32* CBitmap32::CreateOpaqueFromTBitmap(IBitmap* source, bool removeBackground, bool smooth)
{
    if (!source) return new CBitmap32();
    const int32_t format = source->GetFormat();
    if (format == BITMAP_24BIT || format == BITMAP_32BIT) {
        CBitmap32* tmp = CreateOpaque(source, removeBackground, smooth);
        CBitmap32* b = CreateCopy(tmp);
        delete tmp;
        return b;
    }
    auto* copy = new TBitmap();
    copy->CopyFrom(source);
    CBitmap32* tmp = CreateOpaque(copy, removeBackground, smooth);
    CBitmap32* b = CreateCopy(tmp);
    delete tmp;
    delete copy;
    return b;
}

// With keepAlpha the source must already be 32-bit, or the result is invalid. Without it other
// formats are tried too and alpha becomes 255 before the background is removed.
CBitmap32* CBitmap32::CreateFromTBitmapChoice(IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha)
{
    if (!source) return new CBitmap32();
    CBitmap32* tmp = keepAlpha ? CreateFromTBitmap(source, removeBackground, smooth) : CreateOpaqueFromTBitmap(source, removeBackground, smooth);
    CBitmap32* b = CreateCopy(tmp);
    delete tmp;
    return b;
}

CBitmap32* CBitmap32::CreateCopy(const CBitmap32* source)
{
    auto* b = new CBitmap32();
    b->AssignFrom(source);
    return b;
}

CBitmap32* CBitmap32::CreateSubImage(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height)
{
    auto* b = new CBitmap32();
    // A rectangle reaching outside the source (negative corners included) reads nothing.
    if (!source || !source->m_valid || x < 0 || y < 0 || width <= 0 || height <= 0 || static_cast<int64_t>(x) + width > source->m_width ||
        static_cast<int64_t>(y) + height > source->m_height)
        return b;
    if (!b->Allocate(width, height)) return b;
    // Row i comes from source row y + i, starting at column x. With a source 10 wide, x = 2 and y
    // = 3, the first word read is number 32.
    for (int32_t i = 0; i < height; ++i)
        std::memcpy(b->m_pixels + static_cast<size_t>(i) * width, source->m_pixels + static_cast<size_t>(y + i) * source->m_width + x,
                    static_cast<size_t>(width) * 4);
    return b;
}

void CBitmap32::AssignFrom(const CBitmap32* other)
{
    // Without this test Clear would free the very pixels that are about to be copied.
    if (other == this) return;
    Clear();
    if (!other || !other->m_valid || !other->m_pixels) return;
    if (!Allocate(other->m_width, other->m_height)) return;
    std::memcpy(m_pixels, other->m_pixels, static_cast<size_t>(m_byteSize));
}

// Hands out the live pixel pointer, not a copy; it becomes stale when the bitmap is assigned,
// resized or destroyed.
void CBitmap32::GetData(int32_t* byteSize, uint32_t** pixels) const
{
    if (byteSize) *byteSize = m_byteSize;
    if (pixels) *pixels = m_pixels;
}

float* CBitmap32::GetOpaqueBounds() const
{
    auto* r = static_cast<float*>(MemoryManager_Alloc(4 * sizeof(float), __FILE__, __LINE__, true));
    if (!r || !m_valid || m_width <= 0 || m_height <= 0) return r;
    // The bounds start inside out so that the first visible pixel sets all four. An image with no
    // visible pixel keeps them so: 4 x 3 gives {3, 2, 0, 0}. Right and bottom are the last visible
    // column and row, not one past them.
    float left = static_cast<float>(m_width - 1), top = static_cast<float>(m_height - 1), right = 0, bottom = 0;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            if ((m_pixels[static_cast<size_t>(y) * m_width + x] >> 24) == 0) continue;
            left = std::min(left, static_cast<float>(x));
            right = std::max(right, static_cast<float>(x));
            top = std::min(top, static_cast<float>(y));
            bottom = std::max(bottom, static_cast<float>(y));
        }
    r[0] = left;
    r[1] = top;
    r[2] = right;
    r[3] = bottom;
    return r;
}

TBitmap* CBitmap32::ToTBitmap() const
{
    if (!m_valid) return nullptr;
    auto* t = new TBitmap();
    t->SetFormat(BITMAP_32BIT);
    t->SetWidth(m_width);
    t->SetHeight(m_height);
    int32_t pitch = 0;
    uint8_t* rows = t->Lock(0, nullptr, &pitch);
    if (rows)
        for (int32_t y = 0; y < m_height; ++y) {
            uint8_t* out = rows + static_cast<size_t>(y) * pitch;
            for (int32_t x = 0; x < m_width; ++x) {
                const uint32_t w = m_pixels[static_cast<size_t>(y) * m_width + x];
                // Writing byte by byte fixes the order as blue, green, red, alpha whatever the
                // byte order of the machine.
                out[4 * x] = static_cast<uint8_t>(w);
                out[4 * x + 1] = static_cast<uint8_t>(w >> 8);
                out[4 * x + 2] = static_cast<uint8_t>(w >> 16);
                out[4 * x + 3] = static_cast<uint8_t>(w >> 24);
            }
        }
    t->Unlock(rows);
    return t;
}

void CBitmap32::SetAlphaFromBitmap(const CBitmap32* other)
{
    if (!m_valid || !other || !other->m_valid || !other->m_pixels) return;
    // Only the overlap counted from the top left is changed; pixels beyond the other image keep
    // their alpha.
    const int32_t w = std::min(m_width, other->m_width), h = std::min(m_height, other->m_height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& p = m_pixels[static_cast<size_t>(y) * m_width + x];
            const uint32_t o = other->m_pixels[static_cast<size_t>(y) * other->m_width + x];
            const uint32_t grey = ((o & 0xFF) + (o >> 8 & 0xFF) + (o >> 16 & 0xFF)) / 3;
            // The minimum can only lower alpha. A mask pixel of 200, 100, 0 has grey 100, so alpha
            // 255 becomes 100 and alpha 40 stays 40. The mask's own alpha plays no part.
            const uint32_t alpha = std::min(p >> 24, grey);
            p = (p & 0xFFFFFF) | alpha << 24;
        }
}

void CBitmap32::Resize(int32_t width, int32_t height)
{
    if (!m_valid || (width == m_width && height == m_height) || width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height > kMaxPixels)
        return;
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // image as it was.
    auto* out = static_cast<uint32_t*>(MemoryManager_Alloc(static_cast<size_t>(width) * height * 4, __FILE__, __LINE__, true));
    if (!out) return;
    for (int32_t y = 0; y < height; ++y) {
        // Rounding down keeps the index below m_height. Going from 4 rows to 2 takes rows 0 and 2;
        // from 2 to 4 takes 0, 0, 1, 1.
        const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * m_height / height);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * m_width / width);
            out[static_cast<size_t>(y) * width + x] = m_pixels[static_cast<size_t>(sy) * m_width + sx];
        }
    }
    MemoryManager_Free(m_pixels);
    m_pixels = out;
    m_width = width;
    m_height = height;
    m_byteSize = width * height * 4;
}

void CBitmap32::RemoveBackground(bool smooth)
{
    if (!m_valid || m_width <= 0 || m_height <= 0) return;
    const int32_t w = m_width, h = m_height;
    uint32_t* px = m_pixels;
    // The key is the colour of the bottom-left pixel, since row 0 is the top; its alpha is masked
    // off.
    const uint32_t key = px[static_cast<size_t>(h - 1) * w] & 0xFFFFFF;
    // Every pixel of that colour loses its alpha wherever it lies, not only those joined to the
    // corner.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        if ((px[i] & 0xFFFFFF) == key) px[i] &= 0xFFFFFF;
    // One pass of colour bleed: a transparent pixel takes the colour of its first visible
    // neighbour (left, right, above, below) and stays transparent.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& p = px[static_cast<size_t>(y) * w + x];
            // A word of 0x1000000 or more has a non-zero alpha byte, so one comparison separates
            // visible pixels from transparent ones.
            if (p >= 0x1000000u) continue;
            const uint32_t* from = nullptr;
            if (x > 0 && px[static_cast<size_t>(y) * w + x - 1] >= 0x1000000u) from = &px[static_cast<size_t>(y) * w + x - 1];
            else if (x < w - 1 && px[static_cast<size_t>(y) * w + x + 1] >= 0x1000000u) from = &px[static_cast<size_t>(y) * w + x + 1];
            else if (y > 0 && px[static_cast<size_t>(y - 1) * w + x] >= 0x1000000u) from = &px[static_cast<size_t>(y - 1) * w + x];
            else if (y < h - 1 && px[static_cast<size_t>(y + 1) * w + x] >= 0x1000000u) from = &px[static_cast<size_t>(y + 1) * w + x];
            // The pixel keeps alpha 0 and so never counts as visible for the pixels after it. That
            // holds the bleed to one pixel from the visible edge, whatever the scan order.
            if (from) p = *from & 0xFFFFFF;
        }
    if (!smooth) return;
    // Edge softening: every pixel at alpha 32 or more next to a transparent one loses 32 of
    // alpha for each such neighbour.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (px[static_cast<size_t>(y) * w + x] >= 0x1000000u) continue;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    uint32_t& q = px[static_cast<size_t>(ny) * w + nx];
                    // The test stops the subtraction from borrowing below zero. Alpha 255 next to
                    // three transparent pixels becomes 159, and after seven it stops at 31.
                    if (q >= 0x20000000u) q -= 0x20000000u;
                }
        }
}
