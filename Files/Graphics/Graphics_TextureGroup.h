// Texture groups (the TGIN chunk: the pages, sprites, fonts and tile sets of each group, where its
// page files live and how they load, and each group's loaded / fetched / failed status) and the
// embedded images of the EMBI chunk (named texture-page entries the engine itself needs, among
// them the "fallbacktexture" image drawn in place of textures that are not loaded yet).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TPE;

struct TextureGroup {
    const char* name;        // texts inside the data file, or null
    const char* directory;
    const char* extension;   // with its leading dot
    uint32_t loadType;       // 0 inside the data file, 1 loaded as a whole group, other: page by page
    uint8_t loaded;          // every page holds its own GPU texture
    uint8_t fetched;         // and every page's GPU texture is uploaded
    uint8_t failed;          // some page's file failed to load
    std::vector<int32_t> pages;  // TXTR indices, then (once assigned) texture ids
    std::vector<int32_t> sprites, fonts, tileSets;
};

// Status values of TextureGroup_GetStatus.
constexpr int32_t TEXTUREGROUP_NONE = -1, TEXTUREGROUP_UNLOADED = 0, TEXTUREGROUP_LOADING = 1, TEXTUREGROUP_LOADED = 2,
                  TEXTUREGROUP_FETCHED = 3;

// Builds the group table from a TGIN body; false (no groups) for a version above 1 or a table
// that does not fit the data file.
bool TextureGroup_Load(const uint8_t* body, uint32_t size);
// Page lists: TXTR indices become texture ids.
void TextureGroup_AssignTextures();
// Each listed page's entry records its group; pages of "__ZK__" groups are built-in.
void TextureGroup_MarkBuiltin();
int32_t TextureGroup_Count();
TextureGroup* TextureGroup_Get(int32_t index);
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index);
TextureGroup* TextureGroup_FindByTexture(int32_t textureId);
void TextureGroup_UpdateStatus(int32_t index);
int32_t TextureGroup_GetStatus(int32_t index);
// The rows of the debug overlay's texture-group window: {name, status text}, engine groups left
// out. TextureGroup_DebugView draws them through the overlay's outlined text when it exists.
std::vector<std::pair<std::string, std::string>> TextureGroup_DebugRows();
void TextureGroup_DebugView();
// The overlay's outlined text and line measure (the debug overlay sets them).
extern void (*g_pfnDebugDrawTextOutlined)(float x, float y, uint32_t outline, uint32_t colour, const char* text);
extern float (*g_pfnDebugTextWidth)(const char* text);
extern int32_t g_DebugOverlayLineHeight;
void TextureGroup_FreeAll();

struct EmbeddedImage {
    const char* name;   // inside the data file, or null
    const TPE* tpe;     // inside the data file, or null
};
// Builds the table from an EMBI body; false for a version other than 1 or a damaged table.
bool EmbeddedImage_Load(const uint8_t* body, uint32_t size);
int32_t EmbeddedImage_Count();
EmbeddedImage* EmbeddedImage_Get(int32_t index);
// Exact name, or (by part) the first whose name contains the text.
EmbeddedImage* EmbeddedImage_Find(const char* name, bool byPart);
// Remembers the first image whose name contains "fallbacktexture" (run after all chunks).
void EmbeddedImage_FindFallback();
EmbeddedImage* EmbeddedImage_GetFallback();
void EmbeddedImage_FreeAll();
