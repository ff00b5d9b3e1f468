// The skeletal-animation runtime: reads skeleton JSON exports (format 4.0) and their atlas text,
// poses skeletons (bones with every inherit mode, slots, skins, attachments), plays animations on
// tracks with mixing and event keys, and produces world vertices, clipped triangles and bounding
// polygons. Every count, index and name in a file is checked: a damaged file fails with a message,
// never a crash. IK and transform constraints are applied (with their animated mixes); path
// constraints are read past and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skel {

// ---- atlas ------------------------------------------------------------------------------------

struct AtlasPage {
    std::string name;
    int width = 0, height = 0;
    bool pma = false;
    void* rendererObject = nullptr;  // the engine's texture record, owned by the engine
};

struct AtlasRegion {
    std::string name;
    int page = 0;
    int x = 0, y = 0, width = 0, height = 0;         // packed footprint in upright orientation
    float offsetX = 0, offsetY = 0, originalWidth = 0, originalHeight = 0;
    int degrees = 0;                                 // 0 or 90
    int index = -1;
    float u = 0, v = 0, u2 = 0, v2 = 0;
};

class Atlas;
// Called once for each page when its fields are read; it may set the page's size and renderer
// object. path is the image directory followed by the page name.
using PageHook = void (*)(Atlas& atlas, AtlasPage& page, const std::string& path, void* context);

class Atlas {
public:
    std::vector<AtlasPage> pages;
    std::vector<AtlasRegion> regions;
    void* rendererObject = nullptr;  // set by the caller before parsing (asynchronous loads)

    const AtlasRegion* FindRegion(const std::string& name) const;
    const AtlasPage* PageOf(const AtlasRegion* r) const { return r && r->page >= 0 && r->page < static_cast<int>(pages.size()) ? &pages[r->page] : nullptr; }
    // Recomputes the uvs of every region from its page's size.
    void UpdateUVs();
};

// Parses atlas text (not NUL-terminated); false with error for a damaged atlas.
bool ParseAtlas(const char* text, size_t length, const std::string& imageDirectory, Atlas& out, std::string& error, PageHook hook,
                void* hookContext);

// ---- skeleton data ----------------------------------------------------------------------------

enum class Inherit { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class BlendMode { Normal, Additive, Multiply, Screen };
enum class AttachmentType { Region, Mesh, BoundingBox, Clipping, Path, Point };

struct BoneData {
    int index = 0;
    std::string name;
    int parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    Inherit inherit = Inherit::Normal;
    bool skinRequired = false;
};

struct SlotData {
    int index = 0;
    std::string name;
    int bone = 0;
    float color[4] = {1, 1, 1, 1};
    float dark[3] = {0, 0, 0};
    bool hasDark = false;
    std::string attachmentName;  // empty: none
    BlendMode blend = BlendMode::Normal;
};

struct Attachment {
    AttachmentType type = AttachmentType::Region;
    int id = 0;                       // unique per process (deform ownership)
    std::string name, path;
    float color[4] = {1, 1, 1, 1};
    // region (and point: x, y, rotation)
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    float offset[8] = {};             // BL, TL, TR, BR corners in bone space
    float regionUVs8[8] = {};         // uvs of the four corners in the order BR, BL, TL, TR
    const AtlasRegion* region = nullptr;
    const AtlasPage* page = nullptr;
    // vertex attachments
    std::vector<int> bones;           // per vertex: k, then k bone indices (empty: unweighted)
    std::vector<float> vertices;      // unweighted x, y pairs, or bindX, bindY, weight per influence
    int worldVerticesLength = 0;      // 2 x vertex count
    // mesh
    std::vector<float> regionUVs, uvs;
    std::vector<uint16_t> triangles;
    int hull = 0;
    const Attachment* deformSource = this;  // linked meshes with deform share their parent's
    // clipping
    int endSlot = -1;

    void UpdateRegion();              // region: offsets and corner uvs from the atlas region
    void UpdateMeshUVs();             // mesh: page uvs from the region uvs
};

struct Skin {
    std::string name;
    std::map<std::pair<int, std::string>, Attachment*> attachments;  // (slot, key) -> attachment
    std::vector<std::unique_ptr<Attachment>> owned;
    std::vector<int> bones;           // skin-required bones it activates

    Attachment* Get(int slot, const std::string& key) const;
    void Set(int slot, const std::string& key, Attachment* a) { attachments[{slot, key}] = a; }
    void AddSkin(const Skin& other);  // adds the other's entries (not owned)
};

struct EventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    std::string audioPath;
    float volume = 1, balance = 0;
};

struct Event {
    const EventData* data = nullptr;
    float time = 0;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

enum class TimelineType {
    Rotate, Translate, TranslateX, TranslateY, Scale, ScaleX, ScaleY, Shear, ShearX, ShearY,
    RGBA, RGB, Alpha, RGBA2, RGB2, Attachment, Deform, DrawOrder, Event,
    IkConstraint,        // values: mix, softness (not applied); bendDirections per key
    TransformConstraint  // values: mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY
};
enum class MixBlend { Setup, First, Replace, Add };

struct Skeleton;

struct Timeline {
    TimelineType type = TimelineType::Rotate;
    int target = 0;                   // bone or slot index
    int valueCount = 1;               // C
    std::vector<float> frames;        // per key: time, then C values
    std::vector<uint8_t> curve;       // per key: 0 linear, 1 stepped, 2 bezier
    std::vector<float> bezier;        // per key with a bezier: C x 18 (9 polyline points x, y)
    std::vector<int32_t> bezierAt;    // per key: offset into bezier, -1 none
    // attachment keys
    std::vector<std::optional<std::string>> names;
    // deform keys
    const Attachment* attachment = nullptr;
    std::vector<std::vector<float>> deform;
    // draw order keys (empty vector: setup order)
    std::vector<std::vector<int>> drawOrders;
    // event keys
    std::vector<Event> events;
    // ik keys: the bend direction of each key (stepped)
    std::vector<int> bendDirections;

    int FrameCount() const { return static_cast<int>(frames.size()) / (valueCount + 1); }
    float Time(int i) const { return frames[static_cast<size_t>(i) * (valueCount + 1)]; }
    float Value(int i, int v) const { return frames[static_cast<size_t>(i) * (valueCount + 1) + 1 + v]; }
    // Value v at time t (t at or after the first key).
    float Sample(float t, int v) const;
    // The curve fraction between the key before t and the next (deform).
    float Fraction(int frame, float t) const;
    std::vector<uint64_t> PropertyIds() const;
};

struct Animation {
    std::string name;
    float duration = 0;
    std::vector<Timeline> timelines;
    std::vector<uint64_t> propertyIds;

    bool HasProperty(uint64_t id) const;
};

// Constraints rewrite bone world transforms after the bones are posed, in ascending order.
struct IkConstraintData {
    std::string name;
    int order = 0;
    std::vector<int> bones;  // one bone, or a parent and its child
    int target = -1;
    float mix = 1;
    int bendDirection = 1;   // 1: bendPositive (skeleton space, y up)
};

struct TransformConstraintData {
    std::string name;
    int order = 0;
    std::vector<int> bones;
    int target = -1;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    bool local = false, relative = false;  // only world, absolute constraints are applied
};

struct SkeletonData {
    std::string name;
    std::string version;
    float x = 0, y = 0, width = 0, height = 0, fps = 30;
    std::vector<BoneData> bones;
    std::vector<SlotData> slots;
    std::vector<std::unique_ptr<Skin>> skins;
    Skin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<EventData>> events;
    std::vector<std::unique_ptr<Animation>> animations;
    std::vector<IkConstraintData> ikConstraints;
    std::vector<TransformConstraintData> transformConstraints;
    bool hasConstraints = false;  // some constraint or constraint timeline is not applied

    int FindBone(const std::string& name) const;
    int FindSlot(const std::string& name) const;
    Skin* FindSkin(const std::string& name) const;
    Animation* FindAnimation(const std::string& name) const;
    const EventData* FindEvent(const std::string& name) const;
};

// Reads skeleton JSON (not NUL-terminated); attachments take their regions from the atlas. Null
// with error for a file that cannot be used.
std::unique_ptr<SkeletonData> ReadSkeletonJson(const char* text, size_t length, const Atlas& atlas, std::string& error);

// A region attachment over an atlas region (custom attachments); the caller sets x, y, scales,
// rotation, size and colour and then calls UpdateRegion.
std::unique_ptr<Attachment> NewRegionAttachment(const std::string& name, const Atlas& atlas, const AtlasRegion* region);

// ---- posed skeleton ---------------------------------------------------------------------------

struct Bone {
    const BoneData* data = nullptr;
    int parent = -1;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    // The local rotation the world transform was last made with: the animated rotation, or the
    // one a constraint turned the bone to.
    float appliedRotation = 0;
    bool active = true;

    float WorldRotationX() const;
    float WorldRotationY() const;
    float WorldScaleX() const;
    float WorldScaleY() const;
};

struct Slot {
    const SlotData* data = nullptr;
    int bone = 0;
    float color[4] = {1, 1, 1, 1};
    float dark[3] = {0, 0, 0};
    const Attachment* attachment = nullptr;
    std::vector<float> deform;

    void SetAttachment(const Attachment* a);
};

// The animated values of a skeleton's constraints (their data values in the setup pose).
struct IkConstraintState {
    float mix = 1;
    int bendDirection = 1;
};
struct TransformConstraintState {
    float mix[6] = {1, 1, 1, 1, 1, 1};  // rotate, x, y, scale x, scale y, shear y
};

struct Skeleton {
    explicit Skeleton(const SkeletonData* data);

    const SkeletonData* data;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<int> drawOrder;       // slot indices
    std::vector<IkConstraintState> ik;                // one per IkConstraintData
    std::vector<TransformConstraintState> transform;  // one per TransformConstraintData
    const Skin* skin = nullptr;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    float color[4] = {1, 1, 1, 1};
    bool yDown = true;

    void UpdateWorldTransform();
    void UpdateBone(Bone& bone);
    // Applies the constraints in their order; each rewrites its bones' world transforms, and the
    // bones below them follow (Skeleton_Constraints.cpp).
    void ApplyConstraints();
    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    void SetSkin(const Skin* newSkin);
    // By name; false when the data has no such skin.
    bool SetSkin(const std::string& name);
    const Attachment* GetAttachment(int slot, const std::string& name) const;
    // Bone-space point of a world point, by the bone (x, y world).
    void WorldToLocal(const Bone& bone, float wx, float wy, float& lx, float& ly) const;
    void UpdateActive();
};

// World vertices: a region's four corners (BR, BL, TL, TR as x, y pairs); a vertex attachment's
// vertices from start (floats) for count floats.
void ComputeRegionWorldVertices(const Skeleton& sk, const Bone& bone, const Attachment& att, float* out);
void ComputeWorldVertices(const Skeleton& sk, const Slot& slot, const Attachment& att, int start, int count, float* out);

// ---- animation state --------------------------------------------------------------------------

struct AnimationStateData {
    explicit AnimationStateData(const SkeletonData* d) : data(d) {}
    const SkeletonData* data;
    float defaultMix = 0;
    std::map<std::pair<const Animation*, const Animation*>, float> mixes;

    bool SetMix(const std::string& from, const std::string& to, float duration);
    float GetMix(const Animation* from, const Animation* to) const;
};

struct TrackEntry {
    const Animation* animation = nullptr;
    int trackIndex = 0;
    bool loop = false;
    float trackTime = 0, timeScale = 1, alpha = 1;
    float mixTime = 0, mixDuration = 0;
    float animationLast = -1;
    float trackLast = 0;  // track time at the last apply (a whole loop passed between applies fires every key)
    std::unique_ptr<TrackEntry> mixingFrom;

    float AnimationTime() const;
};

class AnimationState;
// Event types given to the listener; 5 is an event key passed.
constexpr int EVENT_TYPE_START = 0, EVENT_TYPE_END = 3, EVENT_TYPE_EVENT = 5;
using StateListener = void (*)(AnimationState& state, int type, int trackIndex, const Event* event);

class AnimationState {
public:
    explicit AnimationState(AnimationStateData* data) : data(data) {}
    AnimationStateData* data;
    std::vector<std::unique_ptr<TrackEntry>> tracks;
    StateListener listener = nullptr;
    void* rendererObject = nullptr;

    TrackEntry* GetCurrent(int track) const;
    TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
    TrackEntry* SetEmptyAnimation(int track, float mixDuration);
    void ClearTrack(int track);
    void ClearTracks();
    void Update(float delta);
    void Apply(Skeleton& skeleton);
    int TrackCount() const { return static_cast<int>(tracks.size()); }

};

// The empty animation (no timelines) that SetEmptyAnimation puts on a track.
const Animation* EmptyAnimation();

// Applies one timeline between lastTime and time (seconds in the animation); events passed are
// appended to fired when given.
void ApplyTimeline(const Timeline& tl, Skeleton& sk, float lastTime, float time, std::vector<const Event*>* fired, float alpha,
                   MixBlend blend, bool mixingOut);

// ---- clipping ---------------------------------------------------------------------------------

class Clipper {
public:
    // Starts clipping with a slot's clipping attachment; false when already clipping or unusable.
    bool ClipStart(const Skeleton& sk, const Slot& slot, const Attachment& clip);
    void ClipEndSlot(int slotIndex);
    void ClipEnd();
    bool IsClipping() const { return clipAttachment != nullptr; }
    // Clips triangles (x, y pairs and uvs of 2 floats a vertex); results below.
    void ClipTriangles(const float* vertices, const uint16_t* triangles, int triangleIndexCount, const float* uvs);

    std::vector<float> clippedVertices, clippedUVs;
    std::vector<uint16_t> clippedTriangles;

private:
    const Attachment* clipAttachment = nullptr;
    int endSlot = -1;
    std::vector<std::vector<float>> pieces;  // convex polygons, counter-clockwise
};

// ---- bounds -----------------------------------------------------------------------------------

struct BoundsPolygon {
    const Attachment* attachment = nullptr;
    std::vector<float> points;
};

struct Bounds {
    std::vector<BoundsPolygon> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;

    void Update(const Skeleton& sk, bool updateAabb);
    void ComputeBox();
    // The first polygon containing the point, or null.
    const BoundsPolygon* ContainsPoint(float x, float y) const;
    // The first polygon an edge of which crosses the segment, or null.
    const BoundsPolygon* IntersectsSegment(float x1, float y1, float x2, float y2) const;
};

bool PolygonContainsPoint(const std::vector<float>& poly, float x, float y);
bool PolygonIntersectsSegment(const std::vector<float>& poly, float x1, float y1, float x2, float y2);

}  // namespace skel
