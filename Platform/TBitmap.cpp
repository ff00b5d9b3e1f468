// TBitmap and BitmapLoader (see TBitmap.h).
#include "Platform/TBitmap.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {
// These helpers go through memcpy because a header field may sit at an address not aligned for its
// type; values keep the machine's byte order.
inline void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline int32_t Rd32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t Rd16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
}  // namespace

// Rows are packed with no padding between them: a 24-bit row of 5 pixels takes 15 bytes, not 16. A
// format outside the enum is sized like 32-bit.
int32_t Bitmap_Pitch(int32_t format, int32_t width)
{
    switch (format) {
    case BITMAP_1BIT: return width / 8;
    case BITMAP_4BIT: return width / 2;
    case BITMAP_8BIT: return width;
    case BITMAP_15BIT:
    case BITMAP_16BIT: return 2 * width;
    case BITMAP_24BIT: return 3 * width;
    default: return 4 * width;
    }
}

int32_t Bitmap_FormatFromBits(int32_t bits)
{
    switch (bits) {
    case 1: return BITMAP_1BIT;
    case 4: return BITMAP_4BIT;
    case 8: return BITMAP_8BIT;
    case 15: return BITMAP_15BIT;
    case 16: return BITMAP_16BIT;
    case 24: return BITMAP_24BIT;
    default: return BITMAP_32BIT;
    }
}

TBitmap::~TBitmap()
{
    MemoryManager_Free(m_block);
    m_block = nullptr;
    ++m_changeCount;
}

void TBitmap::UpdatePitch() { m_pitch = Bitmap_Pitch(m_format, m_width); }

// The setters recompute the pitch but leave an existing block alone. Lock allocates only when
// there is no block, so a new size or format gets matching storage only after FreePixels.
void TBitmap::SetWidth(int32_t width)
{
    m_width = width;
    UpdatePitch();
    ++m_changeCount;
}

void TBitmap::SetHeight(int32_t height)
{
    m_height = height;
    UpdatePitch();
    ++m_changeCount;
}

void TBitmap::SetFormat(int32_t format)
{
    m_format = format;
    UpdatePitch();
    ++m_changeCount;
}

// The row is not checked against the height, so the caller must keep it in range. When allocation
// fails the result is null and both out arguments stay unwritten.
uint8_t* TBitmap::Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch)
{
    if (!m_block) {
        // Negative sizes count as zero, and the 64-bit product avoids int overflow: a pitch of 400
        // and 300 rows give 120000 bytes, 120052 with the header.
        const int64_t rows = static_cast<int64_t>(m_pitch > 0 ? m_pitch : 0) * (m_height > 0 ? m_height : 0);
        m_block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(rows) + BITMAP_BLOCK_HEADER, __FILE__, __LINE__, true));
        if (!m_block) return nullptr;
        Wr32(m_block + 8, BITMAP_BLOCK_HEADER);
        m_blockSize = static_cast<int32_t>(rows + BITMAP_BLOCK_HEADER);
        m_pixels = m_block + BITMAP_BLOCK_HEADER;
    }
    if (pitch) *pitch = m_pitch;
    if (rowPointer) *rowPointer = m_pixels + static_cast<int64_t>(row) * m_pitch;
    return m_pixels;
}

// Width, height, format and pitch survive, so the next Lock can build a new block from them. Row
// pointers from an earlier Lock dangle after this call.
void TBitmap::FreePixels()
{
    MemoryManager_Free(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changeCount;
}

void TBitmap::CopyFrom(IBitmap* source)
{
    // The old pixels go first, so a null source or a failed allocation leaves this bitmap without
    // a block.
    FreePixels();
    if (!source) return;
    m_width = source->GetWidth();
    m_height = source->GetHeight();
    // Pixels can be copied only from a TBitmap that has a block; any other source passes on just
    // its width and height.
    auto* t = dynamic_cast<TBitmap*>(source);
    if (!t || !t->m_block || t->m_blockSize < BITMAP_BLOCK_HEADER) {
        ++m_changeCount;
        return;
    }
    m_block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(t->m_blockSize), __FILE__, __LINE__, true));
    if (!m_block) return;
    std::memcpy(m_block, t->m_block, static_cast<size_t>(t->m_blockSize));
    m_blockSize = t->m_blockSize;
    // The copied header now decides size and format, replacing the values from the getters; the
    // pitch must follow from both.
    m_width = Rd32(m_block + 16);
    m_height = Rd32(m_block + 20);
    m_format = Bitmap_FormatFromBits(Rd16(m_block + 26));
    UpdatePitch();
    // The offset at +8 counts from the start of the block (52 in every block made here); the
    // pixel pointer keeps the source's distance so the rows line up with the copied header.
    m_pixels = m_block + (t->m_pixels - t->m_block);
    ++m_changeCount;
}

// Ownership passes only on success: a rejected block stays with the caller. An adopted one must
// come from the memory manager, which later frees it.
void TBitmap::Attach(uint8_t* block, int32_t blockSize)
{
    if (!block || blockSize < BITMAP_BLOCK_HEADER) return;
    MemoryManager_Free(m_block);
    m_block = block;
    m_blockSize = blockSize;
    int32_t offset = Rd32(block + 8);
    // An offset inside the header or past the block's end would put the rows in the wrong memory,
    // so it falls back to 52.
    if (offset < BITMAP_BLOCK_HEADER || offset > blockSize) offset = BITMAP_BLOCK_HEADER;
    m_pixels = block + offset;
    m_width = Rd32(block + 16);
    m_height = Rd32(block + 20);
    // A header that claims more rows than the block holds describes an empty bitmap.
    if (m_width < 0 || m_height < 0 || static_cast<int64_t>(m_width) * m_height * 4 > blockSize - offset) m_width = m_height = 0;
    // The header's bit depth is not consulted: attached blocks are taken as 32-bit, matching the
    // four bytes per pixel in the size check above.
    m_format = BITMAP_32BIT;
    m_pitch = 4 * m_width;
}

BitmapLoader::BitmapLoader(const uint8_t* pixels, int32_t width, int32_t height)
{
    // A negative size would ask the memory manager for a block no image fills.
    if (width < 0 || height < 0 || (!pixels && width > 0 && height > 0)) return;
    // Widening the width first keeps the product out of int arithmetic: 100 x 50 pixels give 20000
    // bytes and a block of 20052.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    m_block = static_cast<uint8_t*>(MemoryManager_Alloc(bytes + BITMAP_BLOCK_HEADER, __FILE__, __LINE__, false));
    if (!m_block) return;
    std::memset(m_block, 0, BITMAP_BLOCK_HEADER);
    Wr32(m_block + 8, BITMAP_BLOCK_HEADER);
    Wr32(m_block + 12, 40);
    Wr32(m_block + 16, static_cast<uint32_t>(width));
    Wr32(m_block + 20, static_cast<uint32_t>(height));
    Wr16(m_block + 24, 1);
    Wr16(m_block + 26, 32);
    Wr32(m_block + 28, 0);
    if (bytes) std::memcpy(m_block + BITMAP_BLOCK_HEADER, pixels, bytes);
    m_blockSize = static_cast<int32_t>(bytes + BITMAP_BLOCK_HEADER);
    // Set last, so that after any early return the count stays 0 and CreateBitmap returns null.
    m_frameCount = 1;
}

BitmapLoader::~BitmapLoader() { MemoryManager_Free(m_block); }

IBitmap* BitmapLoader::CreateBitmap(int32_t frame)
{
    if (frame >= m_frameCount || !m_block) return nullptr;  // the one image serves every frame number below the count
    auto* copy = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(m_blockSize), __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    std::memcpy(copy, m_block, static_cast<size_t>(m_blockSize));
    auto* b = new TBitmap();
    // The bitmap now owns the copy and frees it itself, so it may outlive the loader. The caller
    // owns the returned bitmap.
    b->Attach(copy, m_blockSize);
    return b;
}
