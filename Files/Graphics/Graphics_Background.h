// Backgrounds: the data file's BGND images, which serve as the images of tile sets (texture,
// size and tile geometry), in a table indexed by background index with names.
#pragma once

#include <cstdint>

struct TPE;

class CBackground {
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    void Clear();
    // Fills the record from a BGND entry at entryOffset of the image; false (with *error) when
    // the entry, its page entry or its tile frames do not fit the image.
    bool LoadFromChunk(uint64_t entryOffset, const uint8_t* image, uint64_t imageSize, int32_t major, const char** error);
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    // The page entry as a handle, or the own texture id (-1 without either).
    int64_t GetTPE() const;
    // A part of the image (angle in degrees; corners top-left, top-right, bottom-right, bottom-left).
    void DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale, float angle, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;

    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t textureId = -1;
    TPE* entry = nullptr;
    bool entryOwned = false;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t separatorX = 0, separatorY = 0;
    int32_t tileColumns = 0, framesPerTile = 0, tileCount = 0;
    int64_t frameLength = 0;              // microseconds per animation frame
    const int32_t* tileFrames = nullptr;  // tileCount x framesPerTile, into the data file
};

// Reads a BGND chunk body; false (with the data file's load error) for a damaged chunk.
bool Background_Load(const uint8_t* body, uint32_t size);
void Background_Init();
void Background_FreeAll();
CBackground* Background_Get(int32_t index);
bool Background_Exists(int32_t index);
const char* Background_GetName(int32_t index);   // "<undefined>" for an empty slot
int32_t Background_FindByName(const char* name); // case-sensitive; -1 when none
int32_t Background_Count();                      // slots
