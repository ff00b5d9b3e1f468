// Skeletal sprites: CSkeletonSprite, the shared skeleton data of a sprite of kind 2 (atlas pages
// on texture-page entries or textures of its own, and the skeleton read from JSON), and
// CSkeletonInstance, the posed skeleton and animation state each instance of such a sprite owns.
// The runtime itself lives in Host/Skeleton; this is the engine's side: frame-to-seconds stepping,
// events into Other events 58 and 59, skins, attachments, bones and slots through ds_maps,
// bounds and collisions, and drawing into the vertex batch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Instance.h"
#include "Host/Skeleton/Skeleton.h"

class CInstance;
class CSkeletonSkin;
class CSprite;
struct RValue;
struct TPE;
struct TextureLoadRequest;

// Object kind of script skin objects (SkeletonAnimation_Skin.cpp).
constexpr int32_t OBJECT_KIND_SKELETON_SKIN = 23;

// The renderer object of an atlas page: a texture-page entry, or a texture id of its own.
struct SkeletonPageTexture {
    const TPE* tpe = nullptr;
    int32_t textureId = -1;
    bool shared = false;  // belongs to a sprite, never freed with the atlas
};

// Text scrambling of skeleton JSON and atlas text inside data files: each stored byte is the
// plain byte plus a running key (mod 256); the key starts at SKELETON_SCRAMBLE_SEED and after each
// byte becomes SkeletonScramble_Next(key).
constexpr uint8_t SKELETON_SCRAMBLE_SEED = 0x5B;
inline uint8_t SkeletonScramble_Next(uint8_t key) { return static_cast<uint8_t>(key * 29u + 71u); }
void Skeleton_Descramble(uint8_t* bytes, size_t length);
void Skeleton_Scramble(uint8_t* bytes, size_t length);

// The image of one atlas page read ahead of the parse (asynchronous loads): its file bytes and,
// when decoded already, its pixels (RGBA). Null data: the page stays without a texture.
struct SkeletonPageImage {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    const uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
};

class CSkeletonSprite {
public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // Skeleton block of a SPRT entry (from the skeleton format version on); pages take the
    // sprite's frame entries. False (error set) when the block does not fit the image; a skeleton
    // that does not parse leaves the data unloaded with its error text.
    bool LoadFromChunk(const uint8_t* image, uint64_t imageSize, uint64_t at, const TPE* const* frames, int32_t frameCount, std::string& error);
    // A ".json" path and the ".atlas" beside it (save area first, then the program folder).
    bool LoadFromFiles(const std::string& path);
    // Parses both texts; pages come from the page entries given (one per page, the last repeated),
    // else from the page images given (page i takes image i), else from image files in the
    // directory.
    bool LoadFromText(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength, const std::string& directory,
                      const std::vector<const TPE*>& pageEntries, const std::vector<std::pair<int, int>>& pageSizes,
                      const std::vector<SkeletonPageImage>* pageImages = nullptr);

    bool IsLoaded() const { return data != nullptr; }
    int32_t GetAtlasPageCount() const { return static_cast<int32_t>(atlas.pages.size()); }
    int32_t GetAtlasPageTexture(int32_t n) const;
    bool IsPremultiplied() const { return premultiplied; }
    std::vector<std::string> GetSlotAttachmentNames(const std::string& slot) const;

    std::unique_ptr<skel::SkeletonData> data;
    skel::Atlas atlas;
    std::string error;  // the reader's error text
    bool premultiplied = false;
    skel::Clipper clipper;
};

// The texture id of an atlas page (its entry's page or its own texture), -1 without one; and the
// rectangle (in texels of that texture) the page's 0..1 uvs span.
int32_t SkeletonPage_TextureId(const skel::AtlasPage* page);
void SkeletonPage_Frees(skel::Atlas& atlas, bool freeOwned);

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(CSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    bool Valid() const { return skeleton != nullptr; }
    // Animation control (track 0 unless given).
    bool SetAnimation(const char* name, bool loop, CInstance* instance);
    bool SetAnimationOnTrack(const char* name, int track, bool loop, CInstance* instance);
    void SetMix(const char* from, const char* to, float seconds);
    void ClearTrack(int track);
    std::string GetAnimationName(int track) const;
    bool IsTrackLooping(int track) const;
    bool IsTrackFinished(int track) const;
    float GetAnimationFrames(const CSprite* sprite, int track) const;
    float GetAnimationFrame(int track) const;
    void SetAnimationFrame(int track, float frame);
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrameCount(const char* name) const;
    // Frames of the named event on the animation; false (logged) when none.
    bool GetEventFrames(const char* animation, const char* event, std::vector<double>& out) const;
    // Poses for the frame and transform; true when re-posed.
    bool SetPose(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance, const CSprite* sprite);
    // Pose at a fixed seconds-per-frame (draw_skeleton_time).
    void SetPoseAt(float frame, float secondsPerFrame, float x, float y, float xscale, float yscale, float angle);
    void UpdateWorld();

    // Skins and attachments.
    void SetSkinByName(const char* name);
    std::string GetSkinName() const;
    void SetAttachment(const char* slot, const char* attachment, bool customOnly);
    std::string GetAttachmentName(const char* slot) const;
    bool HasAttachment(const char* slot, const char* attachment, bool customOnly) const;
    void AddAttachmentFromSprite(const char* name, CSprite* sprite, int32_t frame, float xo, float yo, float xs, float ys, float rot,
                                 uint32_t colour, float alpha, bool replace);
    // A region attachment over rect (pixels) of a texture of pageWidth x pageHeight, with its own
    // one-page atlas that shares the texture.
    void AddCustomAttachment(const char* name, const char* pageName, int32_t textureId, int pageWidth, int pageHeight, const skel::AtlasRegion& rect,
                             float x, float y, float xs, float ys, float rot, const float colour[4], bool replace);
    // Script skin objects: a new combined skin of the named skins, and holding one.
    CSkeletonSkin* CreateSkin(const char* name, const std::vector<std::string>& names);
    void SetSkinObject(CSkeletonSkin* object);
    void ReleaseSkinObject();
    // This record made a copy of the source's state (animation, skin, custom attachments, slot
    // attachments, mixes, pose).
    void CopyFrom(const CSkeletonInstance& source);
    bool DestroyCustomAttachment(const char* name);

    // Bones and slots.
    bool GetBoneData(const char* bone, int map) const;
    bool SetBoneData(const char* bone, int map);
    bool GetBoneState(const char* bone, int map) const;
    bool SetBoneState(const char* bone, int map);
    float GetSlotAlpha(const char* slot) const;
    double GetSlotColour(const char* slot) const;
    void SetSlotColour(const char* slot, uint32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    void ListSlotStates(int list) const;

    // Bounds and collisions (after a pose).
    bool GetMinMax(float out[4]);
    int GetBoundsCount();
    bool GetBoundsPolygon(int index, std::string& name, std::vector<float>& points);
    bool CollisionPoint(float px, float py) const;
    bool CollisionLine(float x1, float y1, float x2, float y2) const;
    bool CollisionRectangle(float x1, float y1, float x2, float y2) const;
    // The instance layer's box (left, top, right, bottom) after posing; false without polygons.
    bool GetBoundingBox(float out[4], float frame, float x, float y, float xs, float ys, float a);
    // Pixels of the ellipse inside rect (left, top, right, bottom) that a polygon contains.
    bool CollisionEllipse(const float rect[4]) const;
    // Whether an edge of another skeleton's polygons crosses one of these (no containment test).
    bool CollisionSkeleton(const CSkeletonInstance& other) const;
    // Pixels of another instance's sprite mask (its box, frame and transform) inside a polygon.
    bool CollisionSprite(const CSprite* sprite, const float box[4], int32_t frame, float ox, float oy, float xs, float ys, float a) const;

    CSprite* sprite;
    const skel::SkeletonData* data = nullptr;
    std::unique_ptr<skel::Skeleton> skeleton;
    std::unique_ptr<skel::AnimationStateData> mixes;
    std::unique_ptr<skel::AnimationState> state;
    skel::Bounds bounds;
    const skel::Animation* currentAnimation = nullptr;
    float lastFrame = 0;
    int32_t direction = 0;
    bool drawCollision = false;
    bool dirty = false;
    float angle = 0;
    CInstance* eventInstance = nullptr;  // the instance being drawn, which events go to while posing
    struct Custom {
        std::unique_ptr<skel::Atlas> atlas;
        std::unique_ptr<skel::Attachment> attachment;
    };
    std::vector<Custom> custom;
    CSkeletonSkin* skinObject = nullptr;  // a script skin object in use (one use counted)

private:
    float FrameFps() const;
    float SecondsPerFrame(const CSprite* s) const;
    float FramesPerSecond(const CSprite* s) const;
    float LengthInFrames(const CSprite* s) const;
    void Step(float frame, float secondsPerFrame, float length);
};

// While one lives, skeleton records and sprite data dropped (by event scripts run inside a pose)
// stay allocated; they are freed when the outermost guard ends.
struct SkeletonPoseGuard {
    SkeletonPoseGuard();
    ~SkeletonPoseGuard();
    SkeletonPoseGuard(const SkeletonPoseGuard&) = delete;
    SkeletonPoseGuard& operator=(const SkeletonPoseGuard&) = delete;
};

// The instance's skeleton state, made on first use when its sprite is skeletal; null otherwise.
CSkeletonInstance* Skeleton_ForInstance(CInstance* instance);
// Number of instances holding a skeleton state.
size_t Skeleton_InstanceRecordCount();
// Lets the instance collision layer test instances through their skeletons
// (SkeletonAnimation_Collision.cpp).
void SkeletonCollision_Install();
// Frees a sprite's skeleton data and every instance record made from it (deferred while a pose
// runs event scripts); and drops every instance record (game end).
void Skeleton_FreeSpriteData(CSkeletonSprite* data);
void Skeleton_FreeAllInstances();
// The skeleton data of a sprite index (kind 2 with data), or null.
CSkeletonSprite* Skeleton_OfSprite(int32_t spriteIndex);

// Script skin objects.
CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value);
class ZKObjectBase;
ZKObjectBase* SkeletonSkin_AsObject(CSkeletonSkin* object);
const skel::Skin* SkeletonSkin_Get(const CSkeletonSkin* object);
int32_t SkeletonSkin_UseCount(const CSkeletonSkin* object);

// Skeletal sprites from ".json" files (with the ".atlas" beside them): whether a name is one, the
// files an asynchronous load reads, and filling a sprite at once or from a finished request.
bool SkeletonSprite_IsSkeletonFile(const char* name);
std::vector<std::string> SkeletonSprite_RequestFiles(const char* name);
// False, the sprite untouched, when the skeleton does not load.
bool SkeletonSprite_LoadFile(CSprite* sprite, const char* name);
bool SkeletonSprite_LoadFromRequest(CSprite* sprite, TextureLoadRequest* request);
// Starts an asynchronous load of a ".json" name (a file, or with web an address) into the image
// request of that id, which waits for its names: the ".json" and ".atlas" texts are read (or
// downloaded), the atlas's page names collected, and the page images read by the texture load
// manager (downloaded here for addresses) before the request is built. Main thread.
void SkeletonSprite_StartRequest(int32_t requestId, const char* name, bool web);
// The page image names of atlas text (in page order, each after directory); false for an atlas
// that does not parse.
bool SkeletonSprite_AtlasPageFiles(const char* text, size_t length, const std::string& directory, std::vector<std::string>& out);

// Skeletal sprites of the data file whose skeleton did not load: how many this start-up met and
// the report of the last one; reset before each start-up.
int SkeletonSprite_LoadErrorCount();
const std::string& SkeletonSprite_LastLoadError();
void SkeletonSprite_ResetLoadErrors();

// Drawing (SkeletonAnimation_Draw.cpp).
void SkeletonSprite_DrawSkeleton(CSkeletonSprite* data, skel::Skeleton& sk, uint32_t colour, float alpha, float angle, float x, float y);
// One line of the bounds in the draw colour.
void SkeletonDraw_Line(float x1, float y1, float x2, float y2);
void SkeletonSprite_DrawBounds(const skel::Bounds& bounds);
// The skeletal branch of the sprite draw forms: with the instance being drawn for (or null).
void SkeletonSprite_DrawForOwner(CSprite* sprite, CInstance* owner, float frame, float x, float y, float xs, float ys, float angle,
                                 uint32_t colour, float alpha);
void SkeletonSprite_DrawAnimation(CSprite* sprite, const char* animation, const char* skin, float frame, float x, float y, float xs,
                                  float ys, float angle, uint32_t colour, float alpha, CInstance* instance);
void SkeletonSprite_DrawAtTime(CSprite* sprite, const char* animation, const char* skin, float time, float x, float y, float xs, float ys,
                               float angle, uint32_t colour, float alpha);
void SkeletonSprite_DrawCollision(CSprite* sprite, const char* animation, float frame, float x, float y, float xs, float ys, float angle);

// Registers the skeleton built-ins with the graphics table.
void Function_Skeleton_Register();
