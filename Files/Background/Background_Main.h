// Backgrounds: the images of tile sets (BGND chunk) with their tile geometry, the background
// table and its lookups. Only what tile drawing and the tilemap built-ins use: the image's
// texture-page entry, its size and the tile-set block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TPE;

class CBackground {
public:
    int32_t m_width = 0, m_height = 0;       // bounding size of the entry, 0 without one
    bool m_transparent = false, m_smooth = false, m_preload = false;
    int32_t m_textureId = -1;                // own texture (none for data-file backgrounds)
    const TPE* m_pTPE = nullptr;             // into the data file
    int32_t m_tileWidth = 0, m_tileHeight = 0;
    int32_t m_borderX = 0, m_borderY = 0;    // separators around each tile in the image
    int32_t m_columns = 0;
    int32_t m_framesPerTile = 0;
    int32_t m_tileCount = 0;
    int64_t m_frameLength = 0;               // microseconds per animation frame
    const int32_t* m_pTileFrames = nullptr;  // tile count x frames per tile image cells
    std::vector<int32_t> m_ownFrames;        // frames copied when the file's are unaligned

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    const TPE* GetTPE() const { return m_pTPE; }
    // Draws part of the image (angle in degrees; corners top-left, top-right, bottom-right,
    // bottom-left).
    void DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                     float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;
};

// Reads the BGND chunk (false with the data-file error set when damaged).
bool Background_Load(const uint8_t* body, uint32_t size);
void Background_Init();
void Background_FreeAll();
CBackground* Background_Get(int32_t index);
bool Background_Exists(int32_t index);
int32_t Background_Count();
const char* Background_GetName(int32_t index);
int32_t Background_FindByName(const char* name);
// Adds a background made in code (tests); its index.
int32_t Background_Add(const std::string& name, const CBackground& background);
