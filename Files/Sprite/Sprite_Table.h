// The sprite table: sprite index to CSprite and name, filled from the data file's SPRT chunk,
// grown by sprites added at run time, with holes where sprites were deleted; and run-time sprite
// loading from image files and web addresses (the image-loaded event, Other event 60).
#pragma once

#include <cstdint>

class CSprite;
struct TextureLoadRequest;

CSprite* Sprite_Get(int32_t index);          // null for an invalid index or an empty slot
bool Sprite_Exists(int32_t index);
const char* Sprite_GetName(int32_t index);   // "<undefined>" for an invalid index
int32_t Sprite_FindByName(const char* name); // case-sensitive; -1 when unknown
int32_t Sprite_Count();                      // non-empty slots
int32_t Sprite_TableSize();                  // slots, holes included

// Empties the table and installs the sprite hooks of the texture, instance and collision layers.
void Sprite_Init();
// Reads a SPRT chunk body; false (with the data file's load error) for a damaged chunk.
bool Sprite_Load(const uint8_t* body, uint32_t size);
void Sprite_FreeAll();

int32_t Sprite_AddEmpty();
// Fills the slot's sprite with one 64 x 64 frame showing a filled disc in the current draw
// colour (drawn on a surface and read back); the index, or -1 when no surface could be drawn on.
int32_t Sprite_FillPlaceholder(int32_t index);
// The same with a filled square over the whole frame (the avatar of a local rollback player).
int32_t Sprite_MakePlaceholder(int32_t index);
int32_t Sprite_Duplicate(int32_t index);
bool Sprite_Assign(int32_t destination, int32_t source);
bool Sprite_Delete(int32_t index);

// Tells the collision layer and every instance showing or masking with the sprite that it changed.
void Instance_SpriteChanged(int32_t index);

// Run-time loading. A name starting "http://" or "https://" is downloaded; anything else is a
// file of the save area or the program folder.
// Sprite_Add: the new index, or -1 (missing file, data no decoder accepts). A download returns
// the index at once and fills the sprite when it arrives (event 60).
int32_t Sprite_Add(const char* name, int32_t frameCount, bool precise, bool removeBackground, bool smooth, int32_t xOrigin,
                   int32_t yOrigin);
// Sprite_AddExt: the new index, or -1; every outcome arrives as event 60 (statuses 0, -2 .. -6).
int32_t Sprite_AddExt(const char* name, int32_t frameCount, int32_t xOrigin, int32_t yOrigin, bool prefetch);
// Sprite_Replace: true when a file was loaded into the slot; false for an index outside the
// table, a missing or undecodable file, and always for a download (filled later, event 60).
bool Sprite_Replace(int32_t index, const char* name, int32_t frameCount, bool precise, bool removeBackground, bool smooth,
                    int32_t xOrigin, int32_t yOrigin);
// A single-shot download into a sprite slot, from its start to SpriteAdd_Complete: sprite_add
// and sprite_replace make one, and native extensions get one from Sprite_AddFromExtension.
struct SpriteAddRequest {
    int32_t index;              // the sprite slot
    int32_t frameCount;
    int32_t xOrigin, yOrigin;
    int32_t flags;              // bit 0 precise, bit 1 remove background, bit 2 smooth (bit 3 kept, unused)
};
struct HTTP_REQ_CONTEXT;
// A new empty sprite (named at once) and the request that fills it when an extension's download
// of an image ends; *index receives the sprite index.
SpriteAddRequest* Sprite_AddFromExtension(int32_t* index, int32_t xOrigin, int32_t yOrigin, int32_t frameCount, int32_t flags);
// The completion of such a download (main thread): decodes the image into the sprite and makes
// the image-loaded event's map {"filename", "id", "http_status", "status"}; returns 60.
int32_t SpriteAdd_Complete(HTTP_REQ_CONTEXT* context, void* request, int32_t* mapIndex);
// Frees the request a download carries (its user data).
void SpriteAdd_ReleaseRequest(HTTP_REQ_CONTEXT* context);
// The texture-load manager's build step of a finished sprite_add_ext request.
bool Sprite_LoadFromRequest(TextureLoadRequest* request);
// The precise tests for the instance collision code (installed by Sprite_Init).
void Sprite_InstallMaskTests();
