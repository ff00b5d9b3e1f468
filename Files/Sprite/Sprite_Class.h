// Sprites: CSprite, an image resource of one or more frames with an origin, a bounding box and
// one-bit collision masks. Its frames are texture-page entries (TPE) on the data file's pages or
// textures the sprite made from bitmaps of its own. This header holds the data model, the SPRT
// entry loader, the box and mask operations, the precise collision tests, the frame builders and
// the drawing forms; the sprite table (Sprite_Table.h) owns every sprite.
#pragma once

#include <cstddef>
#include <cstdint>

class CBitmap32;
class IBitmap;
class TBitmap;
class CInstance;
class CNineSliceData;
class CSequence;
class CSkeletonSprite;
class Sprite_GCProxy;
struct TPE;
struct VectorData;
struct TextureLoadRequest;
struct VectorItem;

// Sprite kinds.
constexpr int32_t SPRITE_KIND_BITMAP = 0;
constexpr int32_t SPRITE_KIND_VECTOR = 1;
constexpr int32_t SPRITE_KIND_SKELETON = 2;
// The frame count a skeletal sprite reports.
constexpr int32_t SPRITE_SKELETON_FRAMES = 2147483647;

// What the SPRT loader needs beyond the entry: the data file image and its major version.
struct SpriteLoadContext {
    const uint8_t* image = nullptr;  // the data file image
    uint64_t imageSize = 0;
    int32_t major = 2;               // general header's major version
};

// One run-time collision mask: (width + 7) / 8 bytes a row, height rows, bit 7 leftmost.
struct SpriteMask {
    int32_t size = 0;
    uint8_t* bytes = nullptr;
};

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // ---- data file ------------------------------------------------------------------------
    // Empties the sprite and fills it from a SPRT entry at entryOffset of the image. Every count,
    // offset and mask size is checked against the image: false (with *error set) for an entry
    // that does not fit, leaving the sprite empty.
    bool LoadFromChunk(uint64_t entryOffset, const SpriteLoadContext& context, const char** error);
    void Clear();
    // The frame entry of frame (mod count, made non-negative), null without frames or for a
    // vector sprite; frames held as own textures answer through FrameTexture.
    const TPE* GetFrameTPE(int32_t frame) const;
    // The own texture of a frame of a sprite without a frames array, or -1.
    int32_t FrameTexture(int32_t frame) const;
    void ComputeMaxRadius();
    int32_t WrapFrame(int32_t frame) const;  // frame mod count, non-negative (0 without frames)

    // ---- boxes and masks ------------------------------------------------------------------
    void UpdateBBox();
    void SetBBoxMode(int32_t mode);
    void SetBBox(float left, float top, float right, float bottom);
    // box: left, top, right, bottom; tolerance as an alpha threshold in the top byte.
    void SetCollisionMask(bool separate, int32_t mode, const float box[4], int32_t kind, uint32_t tolerance);
    void BuildPreciseMasks();
    void FreeMasks();
    // The mask of a frame (run-time masks first, then the entry's), or null.
    const uint8_t* GetMask(int32_t frame) const;
    // True when the mask is null or bit (x, y) is set; x, y must lie in the frame.
    bool MaskBitSet(int32_t x, int32_t y, const uint8_t* mask) const
    {
        return !mask || (mask[(x >> 3) + y * ((width + 7) >> 3)] & (0x80 >> (x & 7))) != 0;
    }
    // The box relative to the instance position for the scales: left, top, right, bottom.
    void ComputeBoundingBox(float out[4], float xscale, float yscale, bool legacy) const;
    // The drawn area of a frame (left, top, right, bottom): a vector sprite's timeline frame
    // bounds, a frame entry's target offset plus its source size, or the opaque bounds of a frame
    // bitmap; all zero for a frame outside 0 .. count - 1.
    void GetFrameBounds(int32_t frame, float out[4]) const;
    // Builds one mask (kind 0 precise, 2 ellipse, 3 diamond) of bitmap, ORed with previous.
    void BuildMask(const uint8_t* previous, uint8_t* mask, const CBitmap32* bitmap, int32_t kind) const;

    // ---- precise collision tests (boxes are world floats left, top, right, bottom) ----------
    bool CollisionSprite(int32_t frame1, const float box1[4], float x1, float y1, float xs1, float ys1, float a1, const CSprite* other,
                         int32_t frame2, const float box2[4], float x2, float y2, float xs2, float ys2, float a2) const;
    bool CollisionSpriteClipped(int32_t frame1, const float box1[4], float x1, float y1, float xs1, float ys1, float a1, const CSprite* other,
                                int32_t frame2, const float box2[4], float x2, float y2, float xs2, float ys2, float a2) const;
    bool CollisionPoint(int32_t frame, int32_t x, int32_t y, float xs, float ys, float angle, int32_t px, int32_t py) const;
    bool CollisionRectangle(int32_t frame, const float box[4], int32_t x, int32_t y, float xs, float ys, float angle, const float rect[4]) const;
    bool CollisionEllipse(int32_t frame, const float box[4], int32_t x, int32_t y, float xs, float ys, float angle, const float rect[4]) const;
    bool CollisionLine(int32_t frame, const float box[4], int32_t x, int32_t y, float xs, float ys, float angle, int32_t lx1, int32_t ly1,
                       int32_t lx2, int32_t ly2) const;

    // ---- frames built at run time ---------------------------------------------------------
    // 32-bit RGBA pixels (rows top first) cut into a horizontal strip of frameCount frames.
    bool LoadFromImageData(const uint8_t* pixels, int32_t w, int32_t h, int32_t frameCount, int32_t collisionKind, bool transparent,
                           bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepPixels);
    // Image bytes (PNG, GIF or JPEG by their first bytes): false when no decoder accepts them.
    bool LoadFromImageBytes(const uint8_t* data, size_t size, int32_t frameCount, int32_t collisionKind, bool transparent, bool smooth,
                            int32_t xOrigin, int32_t yOrigin, bool keepPixels);
    // An image file from the save area, else the program folder.
    bool LoadFromFile(const char* name, int32_t frameCount, int32_t collisionKind, bool transparent, bool smooth, int32_t xOrigin,
                      int32_t yOrigin, bool keepPixels);
    // A finished image request: one own texture made from its first file's bytes, its frame
    // entries pointed at it and its box; no bitmaps.
    bool LoadFromLoadRequest(TextureLoadRequest* request);
    // One frame from a bitmap (taken over by the sprite).
    bool LoadFromBitmap(CBitmap32* bitmap, int32_t collisionKind, bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin);
    void Assign(const CSprite* source);
    // One frame from a bitmap (a surface capture); the name and index stay.
    bool LoadFromTBitmap(IBitmap* source, int32_t collisionKind, bool transparent, bool smooth, bool preload, int32_t xOrigin, int32_t yOrigin,
                         bool keepPixels);
    // Appends a frame from a bitmap, resized to the sprite's size.
    bool AddFromSurface(IBitmap* source, bool transparent, bool smooth, bool keepPixels);
    // Appends every frame of another sprite (read back from its pages when it has no bitmaps).
    void AddFromSprite(const CSprite* source);
    // Each frame's alpha from the source's frame (frame mod its count); false after a refusal.
    bool SetAlphaFromSprite(const CSprite* source);
    // A new 32-bit bitmap of a frame's pixels, null without them.
    TBitmap* SaveFrame(int32_t frame) const;
    // Reads every frame back from its page into bitmaps of the sprite's own; false (and no
    // bitmaps) when a frame cannot be read.
    bool GenerateBitmaps();
    void CreateTexturesFromBitmaps();
    void BuildFrameEntries();
    void FreeTextures();
    void FreeBitmaps();

    // ---- drawing (angles in degrees; false only where an error line was written) ----------
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawInstance(CInstance* instance);
    void DrawSimple(float frame, float x, float y);
    void DrawInstanceSimple(CInstance* instance);
    void DrawStretched(int32_t frame, float x, float y, float w, float h, uint32_t colour, float alpha);
    void DrawPart(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale, uint32_t colour,
                  float alpha);
    void DrawGeneral(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale, float angle,
                     uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t colour, float alpha);
    void DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft, float areaTop,
                   float areaWidth, float areaHeight, uint32_t colour, float alpha);
    // Nine-slice drawing of a frame into a target of w x h (signs of the scales kept).
    void DrawNineSlice(float x, float y, float w, float h, float angle, uint32_t colour, float alpha, int32_t frame, bool ignoreOrigin);
    bool NineSliceActive() const;
    // Attaches nine-slice settings (shared, not copied) or, with null, detaches them; an attached
    // object is kept alive through the sprite's proxy.
    void SetNineSliceData(CNineSliceData* settings);

    // ---- vector sprites (Sprite_VectorLoad.cpp, Sprite_VectorDraw.cpp) ----------------------
    // Builds the vector data from a block of size bytes; false (with *error set, the sprite
    // keeping no vector data) for a block that does not hold together.
    bool LoadVectorData(const uint8_t* block, size_t size, int32_t xOrigin, int32_t yOrigin, const char** error);
    // A vector sprite file from the save area, else the program folder; kind 1 on success.
    bool LoadVectorFromFile(const char* name, int32_t xOrigin, int32_t yOrigin, const char** error = nullptr);
    void DecodeVectorBitmap(VectorItem& item, int32_t format, int32_t width, int32_t height, const uint8_t* data, size_t size,
                            const uint8_t* alpha, size_t alphaSize, const uint8_t* palette, size_t paletteSize, const uint8_t* tables,
                            size_t tablesSize);
    void FreeVectorData();
    void DrawVector(int32_t frame, float xOrigin, float yOrigin, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                    float alpha);
    void DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft, float areaTop,
                         float areaWidth, float areaHeight, uint32_t colour, float alpha);

    // ---- fields ---------------------------------------------------------------------------
    int32_t maskCount = 0;             // run-time masks
    SpriteMask* masks = nullptr;
    int32_t bitmapCount = 0;           // frame pixel copies
    CBitmap32** bitmaps = nullptr;
    int32_t textureCount = 0;          // own textures
    int32_t* textures = nullptr;       // texture ids, -1 for a freed slot
    TPE** frames = nullptr;            // one entry per frame (into the image, or owned)
    const uint8_t* fileMasks = nullptr;  // masks inside the data file image
    const char* name = nullptr;        // owned by the sprite table
    CNineSliceData* nineSlice = nullptr;
    Sprite_GCProxy* proxy = nullptr;   // keeps the attached settings alive for the collector
    CSkeletonSprite* skeleton = nullptr;  // skeletal sprites: the skeleton data (owned)
    VectorData* vectorData = nullptr;     // vector sprites: shapes, bitmaps and timeline (owned)
    uint32_t sequenceOffset = 0;       // embedded sequence's file offset (0: none)
    CSequence* sequence = nullptr;     // the sprite's own sequence (its sprite-frames track drives the frames)
    int32_t bboxMode = 0;              // 0 automatic, 1 full image, 2 manual
    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;  // frame pixels, inclusive
    int32_t frameCount = 0;
    int32_t width = 1, height = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t maxRadius = 0;             // largest origin-to-corner distance, rounded up
    int32_t frameEntryCount = 0;       // entries of an owned frames array
    int32_t index = -1;                // slot in the sprite table
    int32_t fileMaskCount = 0;
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;     // 0 frames per second, 1 frames per game frame
    int32_t kind = SPRITE_KIND_BITMAP;
    int32_t vectorVersion = 0;         // vector format version of a vector entry
    bool fromDataFile = false;
    int32_t collisionKind = 1;         // 0 box, 1 precise, 2 rotated rectangle
    bool masksBuilt = false;
    bool transparent = true;
    bool smooth = false;
    bool preload = true;
    bool separateMasks = true;
    bool framesOwned = false;

private:
    void ResetDefaults();
    // Textures, frame entries, bounding box and precise masks made again from the bitmaps.
    void RebuildFromBitmaps();
    // The sprite becomes the one bitmap b (owned from now on) with these settings.
    bool AdoptOneBitmap(CBitmap32* b, int32_t kindOfCollision, bool isTransparent, bool isSmooth, int32_t xo, int32_t yo);
    // Each owned frame entry cut down to its frame's opaque rectangle (alpha >= 1).
    void TrimFrameEntries();
    bool DrawFrame(int32_t frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
};

// A frame read back from its texture page as a bitmap of the frame's full size, or null.
CBitmap32* Sprite_GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame);

// The skeletal hooks of the sprite (SkeletonAnimation_Sprite.cpp): the skeleton block of a SPRT
// entry read from `at`, freeing the data, and the skeletal branch of the draw forms.
bool SkeletonSprite_LoadBlock(CSprite* sprite, const SpriteLoadContext& context, uint64_t entryOffset, uint64_t at, const char** error);
void SkeletonSprite_Free(CSprite* sprite);
void SkeletonSprite_Draw(CSprite* sprite, CInstance* owner, float frame, float x, float y, float xscale, float yscale, float angle,
                         uint32_t colour, float alpha);
// The frame CSprite::Draw hands to the skeletal branch: as it is while the current instance has
// this sprite's skeleton, else wrapped into the sprite's frames of the first animation and
// multiplied by the game speed.
float SkeletonSprite_DrawFrame(const CSprite* sprite, float frame);

// The start of the first key of the sprite's sprite-frames track (its own sequence); false when
// the sprite has no such track or it has no keys.
bool Sprite_SequenceFirstKey(const CSprite* sprite, float* start);

// The frame-profiler-free visibility test of a point and radius against the current view.
bool Sprite_IsInView(float x, float y, float z, float radius);
// Single-precision wrap of a into [0, b) (a itself when b <= 0 or already inside).
float Math_FWrap(float a, float b);
