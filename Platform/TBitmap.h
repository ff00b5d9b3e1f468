// In-memory bitmaps passed between decoders, surfaces and sprites: TBitmap (a pixel block with a
// bitmap-file style header, a pixel format and lockable rows with a pitch) behind the abstract
// IBitmap, and BitmapLoader (one decoded 32-bit image that hands out TBitmap copies) behind
// IBitmapLoader. Pixel memory comes from the memory manager.
#pragma once

#include <cstdint>

// Header size of a pixel block; the rows follow it.
constexpr int32_t BITMAP_BLOCK_HEADER = 52;

// Pixel formats.
enum BitmapFormat : int32_t {
    BITMAP_1BIT = 1, BITMAP_4BIT = 2, BITMAP_8BIT = 3, BITMAP_15BIT = 4, BITMAP_16BIT = 5, BITMAP_24BIT = 6, BITMAP_32BIT = 7,
};

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() = 0;
    // The first row's address; the given row's address and the pitch through the out arguments.
    virtual uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch) = 0;
    virtual void Unlock(uint8_t* rowPointer) = 0;
    virtual void CopyFrom(IBitmap* source) = 0;
    virtual void FreePixels() = 0;
    virtual void* GetUserData() = 0;
    virtual void Attach(uint8_t* block, int32_t blockSize) = 0;
};

class TBitmap : public IBitmap {
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return m_height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() override { return m_format; }
    // Without a block, makes one of pitch x height bytes after the header, zero-filled.
    uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch) override;
    void Unlock(uint8_t*) override {}
    void CopyFrom(IBitmap* source) override;
    void FreePixels() override;
    void* GetUserData() override { return m_userData; }
    // Adopts a block (header at offset 0) without copying it.
    void Attach(uint8_t* block, int32_t blockSize) override;

    int32_t GetPitch() const { return m_pitch; }
    int32_t GetChangeCount() const { return m_changeCount; }
    const uint8_t* GetBlock() const { return m_block; }
    int32_t GetBlockSize() const { return m_blockSize; }

private:
    void UpdatePitch();

    uint8_t* m_block = nullptr;     // pixel block (header + rows), owned
    void* m_userData = nullptr;     // always null here
    uint8_t* m_pixels = nullptr;    // first row inside the block
    int32_t m_blockSize = 0;        // bytes of an attached or copied block
    int32_t m_format = BITMAP_32BIT;
    int32_t m_width = 0, m_height = 0;
    int32_t m_pitch = 0;            // bytes per row
    int32_t m_changeCount = -1;
};

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool IsAnimated() = 0;
    virtual int32_t GetFrameCount() = 0;
    virtual IBitmap* CreateBitmap(int32_t frame) = 0;
};

// Holds one 32-bit image (width x height words); hands out TBitmap copies of it.
class BitmapLoader : public IBitmapLoader {
public:
    BitmapLoader(const uint8_t* pixels, int32_t width, int32_t height);
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    bool IsAnimated() override { return false; }
    int32_t GetFrameCount() override { return m_frameCount; }
    // A new TBitmap owning a private copy of the block; null for a frame not below the count.
    IBitmap* CreateBitmap(int32_t frame) override;

private:
    uint8_t* m_block = nullptr;  // header + pixels, owned
    int32_t m_blockSize = 0;
    int32_t m_frameCount = 0;
    int32_t m_unused = 1;
};

// Pitch of a row for a pixel format and width.
int32_t Bitmap_Pitch(int32_t format, int32_t width);
// The pixel format of a header's bits per pixel.
int32_t Bitmap_FormatFromBits(int32_t bits);
