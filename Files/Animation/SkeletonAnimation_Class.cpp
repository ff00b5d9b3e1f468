// Skeletal sprite data and per-instance skeleton state (see SkeletonAnimation_Class.h).
#include "Files/Animation/SkeletonAnimation_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

namespace {

// The event type passed to Perform_Event, together with one of the two subtypes below: the update
// event is raised by SetPose, the other by Listener.
constexpr int kEventOther = 7;
constexpr int kOtherAnimationUpdate = 58;
constexpr int kOtherAnimationEvent = 59;
constexpr float kPiF = 3.1415927f;

uint32_t Rd32(const uint8_t* p)
{
    // Copying allows p to be at any alignment inside the file image. The bytes are taken in the
    // machine's own order.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The page source of one parse: data-file entries with their sizes, or files in a directory.
struct PageSource {
    // These are borrowed pointers to the caller's vectors, valid for the one ParseAtlas call.
    // PageHook tries the entries first, then the images, and reads files only when neither is
    // given.
    const std::vector<const TPE*>* entries = nullptr;
    const std::vector<std::pair<int, int>>* sizes = nullptr;
    // The index of the next page. With entries it stops at the last one; with images it counts on
    // past the end.
    size_t position = 0;
    const std::vector<SkeletonPageImage>* images = nullptr;  // pages read ahead, in page order
};

// Gives the page a texture of its own from decoded pixels.
void PageFromPixels(skel::AtlasPage& page, const uint8_t* pixels, int32_t w, int32_t h)
{
    // Four bytes a pixel, computed in size_t so that a large image does not overflow a 32-bit
    // product.
    const int32_t id = Texture_CreateFromPixels(w, h, pixels, static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 6);
    if (id < 0) return;
    // No texture page entry, an id of its own and shared = false: this marks the texture as owned
    // by the page, so SkeletonPage_Frees will free it.
    page.rendererObject = new SkeletonPageTexture{nullptr, id, false};
    // The size of the decoded image replaces the one from the atlas text, so the page always
    // agrees with its real texture.
    page.width = w;
    page.height = h;
}

// Decodes image file bytes into the page's texture; bytes no decoder takes leave it without one.
void PageFromBytes(skel::AtlasPage& page, const uint8_t* bytes, int32_t length)
{
    int32_t w = 0, h = 0;
    uint8_t* pixels = length > 0 ? Image_Decode(bytes, static_cast<size_t>(length), &w, &h, false) : nullptr;
    if (!pixels) return;
    PageFromPixels(page, pixels, w, h);
    // The decoded buffer belongs to this function and is not needed once the texture exists.
    MemoryManager_Free(pixels);
}

uint8_t* ReadGameFile(const std::string& name, int32_t* length)
{
    // The save area is searched first, so a file there takes the place of a bundled one with the
    // same name. The caller releases the returned buffer with MemoryManager_Free.
    if (LoadSave_SaveFileExists(name.c_str())) return LoadSave_ReadSaveFile(name.c_str(), length);
    if (LoadSave_BundleFileExists(name.c_str())) return LoadSave_ReadBundleFile(name.c_str(), length);
    return nullptr;
}

void PageHook(skel::Atlas&, skel::AtlasPage& page, const std::string& path, void* context)
{
    auto* src = static_cast<PageSource*>(context);
    if (src && src->entries && !src->entries->empty()) {
        const size_t n = src->entries->size();
        // When the atlas has more pages than there are entries, the last entry is used again:
        // three pages over two entries take 0, 1 and 1.
        const size_t i = std::min(src->position, n - 1);
        // The entry itself may be null, when the sprite has fewer frames than pages; the page then
        // has no texture and reports id -1.
        page.rendererObject = new SkeletonPageTexture{(*src->entries)[i], -1, false};
        if (src->sizes && i < src->sizes->size()) {
            page.width = (*src->sizes)[i].first;
            page.height = (*src->sizes)[i].second;
        }
        if (src->position + 1 < n) ++src->position;
        return;
    }
    if (src && src->images) {
        // The position moves on even if this image turns out to be unusable, so the following
        // pages still get their own images.
        const size_t i = src->position++;
        if (i >= src->images->size()) return;
        const SkeletonPageImage& img = (*src->images)[i];
        // Pixels that are already decoded are preferred; otherwise the encoded bytes are decoded
        // now.
        if (img.pixels && img.width > 0 && img.height > 0) PageFromPixels(page, img.pixels, img.width, img.height);
        else if (img.data) PageFromBytes(page, img.data, img.size);
        return;
    }
    int32_t length = 0;
    uint8_t* bytes = ReadGameFile(path, &length);
    if (!bytes) return;  // the page's attachments then draw nothing
    PageFromBytes(page, bytes, length);
    MemoryManager_Free(bytes);
}

void Listener(skel::AnimationState& st, int type, int track, const skel::Event* e)
{
    auto* self = static_cast<CSkeletonInstance*>(st.rendererObject);
    // eventInstance is set by SetPose and SetPoseAt just around Apply. At any other time it is
    // null and the event is dropped.
    CInstance* inst = self ? self->eventInstance : nullptr;
    if (type != skel::EVENT_TYPE_EVENT || !e || !inst) return;
    const char* name = e->data ? e->data->name.c_str() : "";
    // The string keyed on the event itself wins, then the default from the event's definition,
    // then an empty text.
    const std::string text = e->hasString ? e->stringValue : e->data ? e->data->stringValue : std::string();
    const int map = DsMap_CreateEx(5, "name", 0.0, name, "track", static_cast<double>(track), nullptr, "integer",
                                   static_cast<double>(e->intValue), nullptr, "float", static_cast<double>(e->floatValue), nullptr,
                                   "string", 0.0, text.c_str());
    g_GameGlobals.eventData = map;
    Perform_Event(inst, inst, kEventOther, kOtherAnimationEvent);
    // The map exists only while the event runs, and eventData goes back to -1 afterwards. A script
    // that needs the values later has to copy them out of the map.
    DsMap_Destroy(map);
    g_GameGlobals.eventData = -1;
}

// An instance's record lives until the instance is deleted (Skeleton_ForgetInstance) or its sprite
// no longer carries that skeleton.
struct InstanceEntry {
    // Kept only for comparison: when it differs from the sprite's current data, the skeleton was
    // built from data that has since been replaced.
    const skel::SkeletonData* data = nullptr;
    std::unique_ptr<CSkeletonInstance> skeleton;
};
std::unordered_map<CInstance*, InstanceEntry>& Registry()
{
    // Never destroyed: records still held at exit must not run after the collector is gone.
    static auto* map = new std::unordered_map<CInstance*, InstanceEntry>();
    return *map;
}

// Poses in progress (events run scripts in the middle of one): skeleton records and sprite data
// dropped meanwhile are freed once the outermost pose ends.
int g_posing = 0;
// Records wait here when a script drops them while a pose is being computed, because the code
// further up the call stack may still be using them.
std::vector<std::unique_ptr<CSkeletonInstance>>& DeferredInstances()
{
    static std::vector<std::unique_ptr<CSkeletonInstance>> list;
    return list;
}
// The matching list for whole sprites' skeleton data. It is emptied after the instance list.
std::vector<std::unique_ptr<CSkeletonSprite>>& DeferredSprites()
{
    static std::vector<std::unique_ptr<CSkeletonSprite>> list;
    return list;
}

void Drop(std::unique_ptr<CSkeletonInstance> record)
{
    // Taking the pointer by value decides the lifetime: outside a pose it is destroyed when this
    // function returns, and during one it moves to the deferred list instead.
    if (g_posing > 0) DeferredInstances().push_back(std::move(record));
}


void AddNumberToList(int list, double value)
{
    // A list that does not exist makes this a no-op, and the value is dropped.
    CDS_List* l = DsList_Find(list);
    if (!l) return;
    RValue v{};
    RValue_FromReal(&v, value);
    l->Add(&v);
}

const RValue* MapFind(CDS_Map* map, const char* key)
{
    RValue k{};
    RValue_AssignString(&k, key);
    CHashEntry* e = map->Find(&k);
    // The temporary key is released at once. The returned pointer leads into the map's own entry,
    // so it is good only until the map changes.
    RValue_Free(&k);
    return e ? &e->value : nullptr;
}

bool MapNumber(CDS_Map* map, const char* key, float& out)
{
    const RValue* v = MapFind(map, key);
    // When the key is missing or its value is no number, out keeps its old value. The setters rely
    // on this to change just the fields a script has put in the map.
    if (!v) return false;
    // Reals and booleans share the same field, while the two integer kinds below are read from
    // their own and converted.
    if (v->kind == VALUE_REAL || v->kind == VALUE_BOOL) {
        out = static_cast<float>(v->val);
        return true;
    }
    if (v->kind == VALUE_INT32) {
        out = static_cast<float>(v->v32);
        return true;
    }
    if (v->kind == VALUE_INT64) {
        out = static_cast<float>(v->v64);
        return true;
    }
    return false;
}

}  // namespace

// Guards nest, so a counter is used: FindSlot holds one around SetPose, which holds another.
SkeletonPoseGuard::SkeletonPoseGuard() { ++g_posing; }

SkeletonPoseGuard::~SkeletonPoseGuard()
{
    // Only the end of the outermost guard frees anything. The instances go before the sprite data
    // because each holds raw pointers into that data.
    if (--g_posing == 0) {
        DeferredInstances().clear();
        DeferredSprites().clear();
    }
}

// ---- scrambling -------------------------------------------------------------------------------

void Skeleton_Descramble(uint8_t* bytes, size_t length)
{
    uint8_t key = SKELETON_SCRAMBLE_SEED;
    // The key depends only on the position, not on the content, so the same sequence comes up when
    // scrambling and when undoing it. Arithmetic is modulo 256: with a key of 10, byte 5 becomes
    // 251.
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] - key);
        key = SkeletonScramble_Next(key);
    }
}

void Skeleton_Scramble(uint8_t* bytes, size_t length)
{
    uint8_t key = SKELETON_SCRAMBLE_SEED;
    for (size_t i = 0; i < length; ++i) {
        // The exact inverse of the subtraction above: 251 + 10 = 261, which is 5 again in eight
        // bits.
        bytes[i] = static_cast<uint8_t>(bytes[i] + key);
        key = SkeletonScramble_Next(key);
    }
}

// ---- CSkeletonSprite --------------------------------------------------------------------------

int32_t SkeletonPage_TextureId(const skel::AtlasPage* page)
{
    const auto* t = page ? static_cast<const SkeletonPageTexture*>(page->rendererObject) : nullptr;
    if (!t) return -1;
    // A page backed by a data-file entry asks for the entry's texture on each call, while other
    // pages return the stored id. Null pages and pages without a texture record give -1.
    return t->tpe ? TPE_TextureId(t->tpe) : t->textureId;
}

void SkeletonPage_Frees(skel::Atlas& atlas, bool freeOwned)
{
    for (skel::AtlasPage& p : atlas.pages) {
        auto* t = static_cast<SkeletonPageTexture*>(p.rendererObject);
        if (!t) continue;
        // Three kinds of texture are left alone: those reached through a data-file entry, ids that
        // were never valid, and shared ones that belong to another sprite.
        if (freeOwned && !t->tpe && t->textureId >= 0 && !t->shared) Texture_Free(t->textureId);
        delete t;
        // Clearing the pointer means a second pass over the same atlas finds nothing to delete.
        p.rendererObject = nullptr;
    }
}

CSkeletonSprite::~CSkeletonSprite()
{
    // The parsed data was built on the atlas, so it goes first, before the pages lose their
    // textures.
    data.reset();
    SkeletonPage_Frees(atlas, true);
}

bool CSkeletonSprite::LoadFromText(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength, const std::string& directory,
                                   const std::vector<const TPE*>& pageEntries, const std::vector<std::pair<int, int>>& pageSizes,
                                   const std::vector<SkeletonPageImage>* pageImages)
{
    // A reload frees the old data here, and skeletons made from it hold raw pointers to it. They
    // have to be dropped first, as Skeleton_ForgetSpriteData does.
    data.reset();
    SkeletonPage_Frees(atlas, true);
    // Passed to PageHook as its context; it lives on this stack frame, so the hook may use it only
    // during the parse.
    PageSource src{&pageEntries, &pageSizes, 0, pageImages};
    std::string atlasError;
    if (!skel::ParseAtlas(atlasText, atlasLength, directory, atlas, atlasError, PageHook, &src)) {
        error = "atlas: " + atlasError;
        // Pages read before the failure may already have textures, so they are released before the
        // atlas is emptied.
        SkeletonPage_Frees(atlas, true);
        atlas = skel::Atlas();
        return false;
    }
    for (const skel::AtlasPage& p : atlas.pages) premultiplied = premultiplied || p.pma;
    premultiplied = false;  // no loader sets it: page colours are taken as straight alpha
    data = skel::ReadSkeletonJson(json, jsonLength, atlas, error);
    // On failure the reason is in the error member and data is null, which leaves the sprite
    // without a skeleton.
    return data != nullptr;
}

bool CSkeletonSprite::LoadFromChunk(const uint8_t* image, uint64_t imageSize, uint64_t at, const TPE* const* frames, int32_t frameCount,
                                    std::string& err)
{
    // Written as a subtraction after comparing at with the size, so a huge n cannot wrap the sum
    // and pass the test.
    auto has = [&](uint64_t n) { return at <= imageSize && imageSize - at >= n; };
    if (!has(16)) {
        err = "the skeleton block runs past the end of the file";
        return false;
    }
    const uint32_t format = Rd32(image + at);
    // The header has 16 bytes: the format at 0 and the two text lengths at 8 and 12. The word at 4
    // is not read.
    const uint32_t jsonLength = Rd32(image + at + 8), atlasLength = Rd32(image + at + 12);
    at += 16;
    std::vector<std::pair<int, int>> sizes;
    std::vector<const TPE*> entries;
    uint64_t recordsAt = 0;
    uint32_t pageRecords = 0;
    // The two layouts differ in where the page records sit. Up to format 1 there is a single
    // record before the texts; formats 2 and 3 put only a count there and the records after the
    // texts.
    if (format <= 1) {
        if (!has(12)) {
            err = "the skeleton page record runs past the end of the file";
            return false;
        }
        // In this layout width and height are at offsets 4 and 8 of the 12-byte record; in the
        // newer one they are at 0 and 4.
        sizes.push_back({static_cast<int>(Rd32(image + at + 4)), static_cast<int>(Rd32(image + at + 8))});
        at += 12;
        // The single page shows the sprite's first frame entry.
        entries.push_back(frameCount > 0 && frames ? frames[0] : nullptr);
    } else if (format <= 3) {
        if (!has(4)) {
            err = "the skeleton page count runs past the end of the file";
            return false;
        }
        pageRecords = Rd32(image + at);
        at += 4;
    } else {
        // An unknown format is no damage to the file. The reason goes into the member error, not
        // into err, and loading continues.
        error = "skeleton format " + std::to_string(format) + " is not supported";
        return true;  // the sprite stays, without skeleton data
    }
    // One length is widened to 64 bits first, so two large 32-bit lengths cannot wrap around to a
    // small sum.
    if (!has(static_cast<uint64_t>(jsonLength) + atlasLength)) {
        err = "the skeleton texts run past the end of the file";
        return false;
    }
    // The texts are copied because descrambling works in place and the file image is read-only.
    std::string json(reinterpret_cast<const char*>(image + at), jsonLength);
    std::string atlasText(reinterpret_cast<const char*>(image + at + jsonLength), atlasLength);
    at += static_cast<uint64_t>(jsonLength) + atlasLength;
    if (format >= 2) {
        recordsAt = at;
        // The product is formed in 64 bits, so a large record count cannot overflow and slip past
        // the check.
        if (!has(12ull * pageRecords)) {
            err = "the skeleton page records run past the end of the file";
            return false;
        }
        for (uint32_t i = 0; i < pageRecords; ++i) {
            sizes.push_back({static_cast<int>(Rd32(image + recordsAt + 12ull * i)), static_cast<int>(Rd32(image + recordsAt + 12ull * i + 4))});
            // Page i shows frame i of the sprite. A page beyond the last frame gets a null entry
            // and stays without a texture.
            entries.push_back(frames && static_cast<int32_t>(i) < frameCount ? frames[i] : nullptr);
        }
    }
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(atlasText.data()), atlasText.size());
    // The return value is left unused on purpose of the layout rule above: texts that do not parse
    // leave the sprite in place without skeleton data and the reason in error, while false is kept
    // for a truncated block.
    LoadFromText(json.data(), json.size(), atlasText.data(), atlasText.size(), "", entries, sizes);
    return true;
}

bool CSkeletonSprite::LoadFromFiles(const std::string& path)
{
    // Both kinds of slash are accepted. "spine/hero.json" gives the directory "spine/" and the
    // stem "hero", from which the .atlas and .json names are built, so the extension passed in
    // does not matter.
    const size_t sep = path.find_last_of("/\\");
    const std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    std::string stem = sep == std::string::npos ? path : path.substr(sep + 1);
    if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos) stem = stem.substr(0, dot);
    int32_t atlasLength = 0, jsonLength = 0;
    uint8_t* atlasBytes = ReadGameFile(dir + stem + ".atlas", &atlasLength);
    uint8_t* jsonBytes = ReadGameFile(dir + stem + ".json", &jsonLength);
    bool ok = false;
    if (atlasBytes && jsonBytes) {
        const std::vector<const TPE*> none;
        const std::vector<std::pair<int, int>> noSizes;
        // With both vectors empty and no images, PageHook falls through to reading the page images
        // as files relative to dir.
        ok = LoadFromText(reinterpret_cast<const char*>(jsonBytes), static_cast<size_t>(jsonLength), reinterpret_cast<const char*>(atlasBytes),
                          static_cast<size_t>(atlasLength), dir, none, noSizes);
        if (!atlas.regions.empty() && !atlas.pages.empty()) {
            const skel::AtlasRegion& r = atlas.regions.front();
            DebugConsole.Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
            const skel::AtlasPage& p = atlas.pages.front();
            DebugConsole.Output("First page name: %s, size: %d, %d\n", p.name.c_str(), p.width, p.height);
        }
        if (ok) DebugConsole.Output("Default skin name: %s\n", data->defaultSkin ? data->defaultSkin->name.c_str() : "");
        else DebugConsole.Output("Error: %s\n", error.c_str());
    } else {
        error = "the skeleton's .json or .atlas file is missing";
    }
    // Either buffer may have been read without the other, so each is released on its own.
    if (atlasBytes) MemoryManager_Free(atlasBytes);
    if (jsonBytes) MemoryManager_Free(jsonBytes);
    return ok;
}

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t n) const
{
    if (atlas.pages.empty()) return -1;
    // An index outside the pages falls back to the first page; only an atlas without pages gives
    // -1.
    if (n <= 0 || n >= static_cast<int32_t>(atlas.pages.size())) n = 0;
    return SkeletonPage_TextureId(&atlas.pages[static_cast<size_t>(n)]);
}

std::vector<std::string> CSkeletonSprite::GetSlotAttachmentNames(const std::string& slot) const
{
    // The set removes names that several skins share and returns the rest in sorted order.
    std::set<std::string> names;
    if (data) {
        const int s = data->FindSlot(slot);
        if (s >= 0)
            for (const auto& skin : data->skins)
                for (const auto& [key, att] : skin->attachments)
                    if (key.first == s && att) names.insert(key.second);  // the skin's name for it, which attachment_set takes
    }
    return {names.begin(), names.end()};
}

// ---- CSkeletonInstance ------------------------------------------------------------------------

CSkeletonInstance::CSkeletonInstance(CSprite* s) : sprite(s)
{
    CSkeletonSprite* owner = s ? s->skeleton : nullptr;
    // Without loaded data the object stays empty, with skeleton, mixes and state all null. The
    // other methods test for that before using them.
    if (!owner || !owner->data) return;
    // A raw pointer into the sprite's data, which the sprite owns. The skeleton, the mixes and the
    // state built below all refer to it, so none may outlive it.
    data = owner->data.get();
    skeleton = std::make_unique<skel::Skeleton>(data);
    mixes = std::make_unique<skel::AnimationStateData>(data);
    state = std::make_unique<skel::AnimationState>(mixes.get());
    // Listener gets only the animation state, and finds its way back to this object through this
    // field.
    state->rendererObject = this;
    state->listener = Listener;
    // The null name selects the first animation in the data, looping on track 0. No instance is
    // passed, so nothing outside this object is touched.
    if (!data->animations.empty()) SetAnimation(nullptr, true, nullptr);
    SetSkinByName(nullptr);
}

CSkeletonInstance::~CSkeletonInstance()
{
    // The order runs from user to used: the skin object, the state and the skeleton go before the
    // custom attachments that slots may still point at.
    ReleaseSkinObject();
    state.reset();
    skeleton.reset();
    // The textures of custom attachments belong to the sprites they came from, so only the page
    // records are deleted.
    for (Custom& c : custom) SkeletonPage_Frees(*c.atlas, false);
}

namespace {
float GameSpeedFps()
{
    const double fps = GameSpeed_GetFPS();
    // The fallback keeps the result above zero, which lets the callers divide by it.
    return fps > 0 ? static_cast<float>(fps) : 30.0f;
}
}  // namespace

// Used for the frame numbers that scripts read and set. Unlike FramesPerSecond, it does not take a
// sprite's own playback speed into account.
float CSkeletonInstance::FrameFps() const
{
    // Files before major version 2 number frames at the current room's speed.
    if (g_GameHeader.major < 2) return g_RunRoom && g_RunRoom->speed > 0 ? static_cast<float>(g_RunRoom->speed) : 30.0f;
    return GameSpeedFps();
}

float CSkeletonInstance::SecondsPerFrame(const CSprite* s) const
{
    // Only speed type 0 gives the sprite's speed in frames per second; for other types the game
    // speed is used. This has to stay the reciprocal of FramesPerSecond, because Step combines a
    // length from one with a frame time from the other.
    if (s && s->playbackSpeedType == 0 && s->playbackSpeed > 0) return 1.0f / s->playbackSpeed;
    return 1.0f / GameSpeedFps();
}

float CSkeletonInstance::FramesPerSecond(const CSprite* s) const
{
    if (s && s->playbackSpeedType == 0 && s->playbackSpeed > 0) return s->playbackSpeed;
    return GameSpeedFps();
}

float CSkeletonInstance::LengthInFrames(const CSprite* s) const
{
    const skel::TrackEntry* e = state ? state->GetCurrent(0) : nullptr;
    if (!e || !e->animation) return 0;
    // Seconds times frames per second: an animation of 2 seconds at 15 frames a second is 30
    // frames long. Only track 0 counts, since image_index follows that track.
    return e->animation->duration * FramesPerSecond(s);
}

bool CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* instance)
{
    return SetAnimationOnTrack(name, 0, loop, instance);
}

bool CSkeletonInstance::SetAnimationOnTrack(const char* name, int track, bool loop, CInstance* instance)
{
    if (!data || track < 0) return false;
    // A track past the current table makes the table grow to track + 1 entries, so the size is
    // checked before a script's number is used.
    if (track >= state->TrackCount()) {
        // A track table past the memory the system can still give is granted by overcommit and
        // ends the program when its zero fill touches it.
        if (!MemoryManager_CanGive(static_cast<uint64_t>(track) + 1, sizeof(std::unique_ptr<skel::TrackEntry>))) return false;
    }
    const skel::Animation* anim = nullptr;
    // A null name is accepted only for track 0, where it means the first animation. On other
    // tracks it finds nothing and returns false.
    if (name) anim = data->FindAnimation(name);
    else if (track == 0 && !data->animations.empty()) anim = data->animations.front().get();
    if (!anim) return false;
    const skel::TrackEntry* cur = state->GetCurrent(track);
    // With no mix time between the two animations, the empty animation is put on the track for 0
    // seconds first, so that the new one does not follow directly on the old.
    if (cur && cur->animation && mixes->GetMix(cur->animation, anim) == 0) {
        state->SetEmptyAnimation(track, 0);
        // An instance with image_speed 0 does not move its frame by itself, so the state is
        // advanced a millisecond here to carry the change through.
        if (instance && instance->image_speed == 0) state->Update(0.001f);
    }
    skel::TrackEntry* e = state->SetAnimation(track, anim, loop);
    // False here does not mean failure. True is reserved for one case, a mix now running on track
    // 0, which is what the built-ins use to decide whether to rewind.
    if (track != 0 || !e) return false;
    currentAnimation = anim;
    // Without a mix the animation starts cleanly at frame 0, and dirty forces the next SetPose to
    // apply it even if the frame number is unchanged. With a mix, lastFrame is kept, so the next
    // step still measures a normal distance.
    if (e->mixDuration == 0) {
        lastFrame = 0;
        dirty = true;
        return false;
    }
    return true;
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float seconds)
{
    if (mixes && from && to) mixes->SetMix(from, to, seconds);
}

void CSkeletonInstance::ClearTrack(int track)
{
    // Checked against the size of the table, so clearing an unused track neither grows it nor
    // fails.
    if (state && track >= 0 && track < state->TrackCount()) state->ClearTrack(track);
}

std::string CSkeletonInstance::GetAnimationName(int track) const
{
    const skel::TrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    // The empty animation is only a helper put on a track between two others, so its name is not
    // shown to scripts.
    if (!e || !e->animation || e->animation == skel::EmptyAnimation()) return "";
    return e->animation->name;
}

bool CSkeletonInstance::IsTrackLooping(int track) const
{
    const skel::TrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    return e && e->loop;
}

bool CSkeletonInstance::IsTrackFinished(int track) const
{
    const skel::TrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    // A looping track is never finished, and an empty one is not either.
    return e && !e->loop && e->animation && e->trackTime >= e->animation->duration;
}

float CSkeletonInstance::GetAnimationFrames(const CSprite* s, int track) const
{
    const skel::TrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    if (!e || !e->animation) return 0;
    // The sprite chooses the speed: passing null counts the length at the game speed.
    return e->animation->duration * FramesPerSecond(s);
}

float CSkeletonInstance::GetAnimationFrame(int track) const
{
    const skel::TrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    const float fps = FrameFps();
    if (!e || !e->animation || fps <= 0) return 0;
    // The track time keeps growing over the loops, so it is wrapped to the length: 1.2 seconds of
    // a 1 second animation at 30 frames a second is frame 36, reported as 6.
    return Math_FWrap(fps * e->trackTime, fps * e->animation->duration);
}

void CSkeletonInstance::SetAnimationFrame(int track, float frame)
{
    skel::TrackEntry* e = state ? state->GetCurrent(track) : nullptr;
    const float fps = FrameFps();
    if (!e || !e->animation || fps <= 0) return;
    // The reverse of GetAnimationFrame: frame 36 of a 30-frame animation wraps to 6, and at 30
    // frames a second that is stored as 0.2 seconds.
    e->trackTime = Math_FWrap(frame, fps * e->animation->duration) / fps;
    dirty = true;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const
{
    const skel::Animation* a = data && name ? data->FindAnimation(name) : nullptr;
    if (!a) {
        DebugConsole.Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return a->duration;
}

int32_t CSkeletonInstance::GetAnimationFrameCount(const char* name) const
{
    const skel::Animation* a = data && name ? data->FindAnimation(name) : nullptr;
    if (!a) {
        DebugConsole.Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    // Adding 0.5 before the cut rounds to the nearest frame: 0.52 seconds at 30 frames a second is
    // 15.6 and gives 16.
    return static_cast<int32_t>(FrameFps() * a->duration + 0.5f);
}

bool CSkeletonInstance::GetEventFrames(const char* animation, const char* event, std::vector<double>& out) const
{
    // Cleared before any test, so a failed call never leaves values from an earlier one.
    out.clear();
    const skel::Animation* a = data && animation ? data->FindAnimation(animation) : nullptr;
    if (!a) {
        DebugConsole.Output("WARNING: Could not find animation \"%s\"\n", animation ? animation : "");
        return false;
    }
    if (a->timelines.empty()) {
        DebugConsole.Output("WARNING: Animation \"%s\" has no timelines\n", animation);
        return false;
    }
    const skel::Timeline* events = nullptr;
    // The search ends at the first event timeline, and events in a later one are not looked at.
    for (const skel::Timeline& tl : a->timelines)
        if (tl.type == skel::TimelineType::Event) {
            events = &tl;
            break;
        }
    if (!events) {
        DebugConsole.Output("WARNING: Could not find any events in animation \"%s\"\n", animation);
        return false;
    }
    const float fps = FrameFps();
    // Times are turned from seconds into frames without rounding: 0.55 seconds at 30 frames a
    // second gives 16.5. An event that fires several times adds one value for each.
    for (const skel::Event& e : events->events)
        if (e.data && event && e.data->name == event) out.push_back(static_cast<double>(fps * e.time));
    if (out.empty()) {
        DebugConsole.Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event ? event : "", animation);
        return false;
    }
    return true;
}

void CSkeletonInstance::Step(float frame, float spf, float length)
{
    const float eps = static_cast<float>(g_MathEpsilon);
    // An animation without length has no frame to move along, so a changed state is just advanced
    // by one second and then applied by the caller.
    if (dirty && length == 0) {
        state->Update(1);
        return;
    }
    // Both frames are brought into one turn of the animation, since image_index may have run past
    // the end or below zero.
    float v = Math_FWrap(frame, length), w = Math_FWrap(lastFrame, length);
    // Nothing advances if the frame hardly moved or if it landed on the same spot, as from 10 to
    // 40 with a length of 30. The negated comparison also stops a frame that is not a number.
    if (!(std::fabs(frame - lastFrame) > eps) || v == w) return;
    int newDirection = 0;
    // A move shorter than half the length shows the playing direction. A longer one is probably a
    // jump over the loop point and leaves it at 0, so the direction is taken up again at the next
    // short step.
    if (std::fabs(v - w) < length / 2) newDirection = w < v ? 1 : -1;
    // Playing forward from 28 to 2 with a length of 30 is a step over the end: v becomes 32 and
    // the distance 4 frames, not -26. Playing backward from 2 to 28 raises w to 32 instead, for a
    // distance of -4.
    if (direction > 0 && w > v) v += length;
    else if (direction < 0 && w < v) w += length;
    float delta = (v - w) * spf;
    // Going backward is done by hand on each track, and the state is then updated with 0. The
    // negated test sends a delta that is not a number the same way.
    if (!(delta >= 0)) {
        for (auto& t : state->tracks) {
            if (!t) continue;
            skel::TrackEntry* e = t.get();
            e->trackTime += delta;
            // Each entry mixed from is rewound; each entry that mixes from another adds to its mix time.
            for (skel::TrackEntry* to = e; to->mixingFrom; to = to->mixingFrom.get()) {
                skel::TrackEntry* f = to->mixingFrom.get();
                f->trackTime = std::max(0.0f, f->trackTime + delta * f->timeScale);
                to->mixTime += std::fabs(delta);
            }
            if (e->trackTime < 0) {
                const float d = e->animation ? e->animation->duration : 0;
                // A looping track continues from its end: -0.1 seconds in a 1 second animation
                // becomes 0.9. A track that does not loop stays at its start.
                e->trackTime = e->loop && d > 0 ? d - std::fmod(-e->trackTime, d) : 0;
            }
        }
        delta = 0;
    }
    state->Update(delta);
    direction = newDirection;
    lastFrame = frame;
}

bool CSkeletonInstance::SetPose(float frame, float x, float y, float xs, float ys, float a, CInstance* instance, const CSprite* s)
{
    if (!skeleton) return false;
    // Apply and the update event can run scripts that change the sprite or delete the instance.
    // The guard keeps this object and the sprite data alive until the pose is finished.
    SkeletonPoseGuard guard;
    const float eps = static_cast<float>(g_MathEpsilon);
    // Applying the animation is the costly part, so it is skipped if the frame and the transform
    // are the same as last time and nothing has marked the object dirty.
    const bool needed = dirty || std::fabs(lastFrame - frame) > eps || x != skeleton->x || y != skeleton->y || xs != skeleton->scaleX ||
                        ys != skeleton->scaleY || a != angle;
    if (needed) {
        // The sprite is needed for its playback speed, which sets how many frames the animation
        // has. Without either argument the game speed is used.
        if (!s && instance) s = Sprite_Get(instance->sprite_index);
        const float length = LengthInFrames(s);
        const bool wasDirty = dirty;
        if (wasDirty && length == 0) state->Update(1);
        else Step(frame, SecondsPerFrame(s), length);
        // Set just before Apply and cleared right after it, because Listener delivers events only
        // while this is set.
        eventInstance = Draw_CurrentInstance;  // events go to the instance being drawn, if any
        state->Apply(*skeleton);
        eventInstance = nullptr;
        skeleton->x = x;
        skeleton->y = y;
        skeleton->scaleX = xs;
        skeleton->scaleY = ys;
        angle = a;
        dirty = false;
    }
    if (!needed && !instance) return false;
    // The event comes after Apply, so that bone changes made by its script are not overwritten by
    // the animation, and before UpdateWorld, so that they reach the world transforms and bounds.
    // It runs even when no new pose was needed.
    if (instance) Perform_Event(instance, instance, kEventOther, kOtherAnimationUpdate);
    UpdateWorld();
    // Tells whether the animation was applied again; the world transforms have been updated in
    // either case.
    return needed;
}

void CSkeletonInstance::SetPoseAt(float frame, float spf, float x, float y, float xs, float ys, float a)
{
    if (!skeleton) return;
    const skel::TrackEntry* e = state->GetCurrent(0);
    // The caller gives the seconds per frame directly, so the length follows from it: 1 second at
    // 1/30 second a frame is 30 frames. spf must not be 0.
    const float length = e && e->animation ? e->animation->duration / spf : 0;
    // Unlike SetPose, there is no test for an unchanged pose and no update event; each call steps,
    // applies and updates.
    Step(frame, spf, length);
    eventInstance = Draw_CurrentInstance;
    state->Apply(*skeleton);
    eventInstance = nullptr;
    skeleton->x = x;
    skeleton->y = y;
    skeleton->scaleX = xs;
    skeleton->scaleY = ys;
    angle = a;
    dirty = false;
    UpdateWorld();
}

void CSkeletonInstance::UpdateWorld()
{
    if (!skeleton) return;
    skeleton->UpdateWorldTransform();
    // The polygons are rebuilt from the world transforms on each call. That is what keeps the
    // rotation below from adding up when this runs several times for one pose.
    bounds.Update(*skeleton, true);
    // The angle is in degrees, and its sign is turned because y grows downwards. With an angle of
    // 90, a point 10 to the right of the origin ends up 10 above it.
    const float r = -angle * kPiF / 180.0f;
    const float c = std::cos(r), s = std::sin(r), X = skeleton->x, Y = skeleton->y;
    bool any = false;
    for (skel::BoundsPolygon& p : bounds.polygons)
        for (size_t i = 0; i + 1 < p.points.size(); i += 2) {
            // The turn is around the instance's position, so the point is made relative to it
            // first and moved back afterwards.
            const float dx = p.points[i] - X, dy = p.points[i + 1] - Y;
            p.points[i] = c * dx - s * dy + X;
            p.points[i + 1] = s * dx + c * dy + Y;
            any = true;
        }
    // The box was taken from the unturned points, so it must be computed again before any
    // collision test uses it.
    if (any) bounds.ComputeBox();
}

// ---- skins and attachments --------------------------------------------------------------------

void CSkeletonInstance::SetSkinByName(const char* name)
{
    if (!skeleton) return;
    // Released even if the name turns out to be the current skin, so naming a skin always ends the
    // use of a skin object.
    ReleaseSkinObject();
    std::string wanted;
    if (name) wanted = name;
    else if (data->defaultSkin) wanted = data->defaultSkin->name;
    else return;
    // Setting the same skin again returns early, because the slot reset below would throw away
    // attachments and colours that a script has set.
    if (skeleton->skin && skeleton->skin->name == wanted) return;
    // The slots are reset only if the skin was found, so that they show the new skin's
    // attachments. An unknown name changes nothing here.
    if (skeleton->SetSkin(wanted)) skeleton->SetSlotsToSetupPose();
}

std::string CSkeletonInstance::GetSkinName() const { return skeleton && skeleton->skin ? skeleton->skin->name : ""; }

void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachment, bool customOnly)
{
    if (!skeleton) {
        DebugConsole.Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", attachment ? attachment : "",
                            slotName ? slotName : "");
        return;
    }
    if (!skeleton->skin) {
        DebugConsole.Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n", attachment ? attachment : "",
                            slotName ? slotName : "");
        return;
    }
    const int slot = slotName ? data->FindSlot(slotName) : -1;
    if (slot < 0) return;
    skel::Slot& s = skeleton->slots[static_cast<size_t>(slot)];
    // Null is the request to empty the slot, unlike an unknown name, which falls through and
    // leaves the slot as it was.
    if (!attachment) {
        s.SetAttachment(nullptr);
        return;
    }
    if (!customOnly) {
        // The search goes from the current skin to the other skins in data order and ends with the
        // custom attachments. A custom attachment is therefore hidden by a skin attachment of that
        // name on this slot, unless customOnly is set.
        if (const skel::Attachment* a = skeleton->skin->Get(slot, attachment)) {
            s.SetAttachment(a);
            return;
        }
        for (const auto& skin : data->skins)
            if (const skel::Attachment* a = skin->Get(slot, attachment)) {
                s.SetAttachment(a);
                return;
            }
    }
    for (const Custom& c : custom)
        if (c.attachment->name == attachment) {
            // The slot gets a raw pointer to an attachment owned by this object. Replacing and
            // destroying custom attachments have to walk the slots for that reason.
            s.SetAttachment(c.attachment.get());
            return;
        }
}

std::string CSkeletonInstance::GetAttachmentName(const char* slotName) const
{
    if (!skeleton || !slotName) return "";
    const int slot = data->FindSlot(slotName);
    if (slot < 0) return "";
    const skel::Attachment* a = skeleton->slots[static_cast<size_t>(slot)].attachment;
    return a ? a->name : "";
}

bool CSkeletonInstance::HasAttachment(const char* slotName, const char* attachment, bool customOnly) const
{
    if (!attachment) return false;
    if (!customOnly && data) {
        const int slot = slotName ? data->FindSlot(slotName) : -1;
        // Looks through the skins and then the custom attachments, the same places SetAttachment
        // searches, so true means a following set will find the name.
        for (const auto& skin : data->skins)
            if (skin->Get(slot, attachment)) return true;
    }
    for (const Custom& c : custom)
        if (c.attachment->name == attachment) return true;
    return false;
}

void CSkeletonInstance::AddAttachmentFromSprite(const char* name, CSprite* src, int32_t frame, float xo, float yo, float xs, float ys,
                                                float rot, uint32_t colour, float alpha, bool replace)
{
    // The frame count is tested first, because WrapFrame needs at least one frame to wrap into.
    if (!src || src->frameCount <= 0 || src->kind != SPRITE_KIND_BITMAP) {
        ErrorConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", src && src->name ? src->name : "");
        return;
    }
    const int32_t f = src->WrapFrame(frame);
    const TPE* e = src->GetFrameTPE(f);
    // A frame from a texture page uses that page's texture; otherwise the frame has a texture of
    // its own.
    int32_t texture = e ? TPE_TextureId(e) : src->FrameTexture(f);
    CTexturePage* page = Texture_Get(texture, false, false, false, true);
    if (!page) {
        ErrorConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", src->name ? src->name : "");
        return;
    }
    // Without a page entry the region is the whole texture and has no trim offset. The entry below
    // narrows it to the frame's rectangle.
    int sx = 0, sy = 0, sw = page->width, sh = page->height, tx = 0, ty = 0;
    if (e) {
        sx = e->x, sy = e->y, sw = e->w, sh = e->h, tx = e->xoffset, ty = e->yoffset;
        // A cropped sprite is only warned about and is still added.
        if (e->cropWidth != e->ow || e->cropHeight != e->oh)
            DebugConsole.Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", src->name ? src->name : "");
    }
    skel::AtlasRegion r;
    r.x = sx, r.y = sy, r.width = sw, r.height = sh;
    // Red is in the lowest byte: 0x0000FF gives 1, 0, 0. Alpha comes separately as a fraction.
    const float colourF[4] = {(colour & 255) / 255.0f, ((colour >> 8) & 255) / 255.0f, ((colour >> 16) & 255) / 255.0f, alpha};
    // The frame's offset inside its untrimmed area is taken off the origin, since the region
    // starts at the trimmed corner.
    AddCustomAttachment(name, src->name ? src->name : "", texture, page->width, page->height, r, xo - static_cast<float>(tx), yo - static_cast<float>(ty),
                        xs, ys, rot, colourF, replace);
}

void CSkeletonInstance::AddCustomAttachment(const char* name, const char* pageName, int32_t textureId, int pageWidth, int pageHeight,
                                            const skel::AtlasRegion& rect, float x, float y, float xs, float ys, float rot, const float colour[4],
                                            bool replace)
{
    // The first custom attachment of that name is replaced, or a new one appended.
    size_t at = custom.size();
    for (size_t i = 0; i < custom.size(); ++i)
        if (custom[i].attachment->name == name) {
            at = i;
            break;
        }
    if (at < custom.size() && !replace) {
        Runtime_Error("Custom attachment with name '%s' already exists", name);
        at = custom.size();
    }
    Custom c;
    // Each custom attachment gets a small atlas with one page and one region. It is held by
    // pointer, so the region's address stays the same when the Custom record is moved inside the
    // vector.
    c.atlas = std::make_unique<skel::Atlas>();
    skel::AtlasPage p;
    p.name = pageName;
    p.width = pageWidth;
    p.height = pageHeight;
    // Marked as shared, since the texture belongs to the source sprite and must not be freed with
    // the attachment.
    p.rendererObject = new SkeletonPageTexture{nullptr, textureId, true};
    c.atlas->pages.push_back(std::move(p));
    skel::AtlasRegion r;
    r.name = name;
    r.x = rect.x, r.y = rect.y, r.width = rect.width, r.height = rect.height;
    r.originalWidth = static_cast<float>(rect.width), r.originalHeight = static_cast<float>(rect.height);
    c.atlas->regions.push_back(std::move(r));
    // Texture coordinates come from the region and the page size, so both have to be in place
    // before this, and the attachment is made after it.
    c.atlas->UpdateUVs();
    c.attachment = skel::NewRegionAttachment(name, *c.atlas, &c.atlas->regions[0]);
    skel::Attachment& a = *c.attachment;
    a.x = x;
    a.y = y;
    a.scaleX = xs;
    a.scaleY = ys;
    a.rotation = rot;
    std::copy(colour, colour + 4, a.color);
    // The corners are derived from position, scale, rotation and region, so this must follow the
    // assignments above.
    a.UpdateRegion();
    if (at < custom.size()) {
        const skel::Attachment* old = custom[at].attachment.get();
        // Slots that show the old attachment are moved to the new one before the old is destroyed
        // below; otherwise they would keep a dangling pointer.
        if (skeleton)
            for (skel::Slot& s : skeleton->slots)
                if (s.attachment == old) s.SetAttachment(c.attachment.get());
        // The page record is a raw pointer that the atlas does not delete itself, so it has to be
        // released before the assignment destroys the old atlas.
        SkeletonPage_Frees(*custom[at].atlas, false);
        custom[at] = std::move(c);
    } else {
        custom.push_back(std::move(c));
    }
}

bool CSkeletonInstance::DestroyCustomAttachment(const char* name)
{
    for (size_t i = 0; i < custom.size(); ++i)
        if (custom[i].attachment->name == name) {
            if (skeleton)
                for (skel::Slot& s : skeleton->slots)
                    if (s.attachment == custom[i].attachment.get()) s.SetAttachment(nullptr);
            SkeletonPage_Frees(*custom[i].atlas, false);
            custom.erase(custom.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    return false;
}

// ---- bones and slots --------------------------------------------------------------------------

bool CSkeletonInstance::GetBoneData(const char* bone, int map) const
{
    const int b = data && bone ? data->FindBone(bone) : -1;
    // The map is checked before the lock is taken, so this early return cannot leave the mutex
    // held.
    if (b < 0 || !DsMap_Get(map)) return false;
    const skel::BoneData& d = data->bones[static_cast<size_t>(b)];
    DsMutex_Lock();
    // Old keys are removed, so the map holds just this bone's values.
    DsMap_Clear(map);
    DsMap_AddDouble(map, "length", d.length);
    DsMap_AddDouble(map, "x", d.x);
    DsMap_AddDouble(map, "y", d.y);
    DsMap_AddDouble(map, "angle", d.rotation);
    DsMap_AddDouble(map, "xscale", d.scaleX);
    DsMap_AddDouble(map, "yscale", d.scaleY);
    // The root bone reports an empty parent name here, while GetBoneState leaves the key out.
    DsMap_AddString(map, "parent", d.parent >= 0 ? data->bones[static_cast<size_t>(d.parent)].name.c_str() : "");
    DsMutex_Unlock();
    return true;
}

bool CSkeletonInstance::SetBoneData(const char* bone, int map)
{
    const int b = data && bone ? data->FindBone(bone) : -1;
    CDS_Map* m = b >= 0 ? DsMap_Get(map) : nullptr;
    if (!m) return false;
    // Setup values are shared by every instance of the sprite.
    auto& d = const_cast<skel::BoneData&>(data->bones[static_cast<size_t>(b)]);
    DsMutex_Lock();
    // Each field changes only if the map has a number for it, so a script may pass a map with a
    // single key. The parent is never read back.
    MapNumber(m, "length", d.length);
    MapNumber(m, "x", d.x);
    MapNumber(m, "y", d.y);
    MapNumber(m, "angle", d.rotation);
    MapNumber(m, "xscale", d.scaleX);
    MapNumber(m, "yscale", d.scaleY);
    DsMutex_Unlock();
    return true;
}

bool CSkeletonInstance::GetBoneState(const char* bone, int map) const
{
    const int b = skeleton && bone ? data->FindBone(bone) : -1;
    if (b < 0 || !DsMap_Get(map)) return false;
    const skel::Bone& s = skeleton->bones[static_cast<size_t>(b)];
    DsMutex_Lock();
    DsMap_Clear(map);
    DsMap_AddDouble(map, "x", s.x);
    DsMap_AddDouble(map, "y", s.y);
    DsMap_AddDouble(map, "angle", s.rotation);
    DsMap_AddDouble(map, "xscale", s.scaleX);
    DsMap_AddDouble(map, "yscale", s.scaleY);
    // World values are the ones from the last UpdateWorldTransform, so local changes made since
    // then do not show in them yet.
    DsMap_AddDouble(map, "worldX", s.worldX);
    DsMap_AddDouble(map, "worldY", s.worldY);
    DsMap_AddDouble(map, "worldAngleX", s.WorldRotationX());
    DsMap_AddDouble(map, "worldAngleY", s.WorldRotationY());
    DsMap_AddDouble(map, "worldScaleX", s.WorldScaleX());
    DsMap_AddDouble(map, "worldScaleY", s.WorldScaleY());
    DsMap_AddDouble(map, "appliedAngle", s.appliedRotation);
    if (s.parent >= 0) DsMap_AddString(map, "parent", data->bones[static_cast<size_t>(s.parent)].name.c_str());
    DsMutex_Unlock();
    return true;
}

bool CSkeletonInstance::SetBoneState(const char* bone, int map)
{
    const int b = skeleton && bone ? data->FindBone(bone) : -1;
    CDS_Map* m = b >= 0 ? DsMap_Get(map) : nullptr;
    if (!m) return false;
    skel::Bone& s = skeleton->bones[static_cast<size_t>(b)];
    DsMutex_Lock();
    MapNumber(m, "angle", s.rotation);
    MapNumber(m, "xscale", s.scaleX);
    MapNumber(m, "yscale", s.scaleY);
    // These start from the current world position, so a map without the world keys counts as not
    // moving the bone in world space.
    float wx = s.worldX, wy = s.worldY;
    MapNumber(m, "worldX", wx);
    MapNumber(m, "worldY", wy);
    // Decides which pair of coordinates the script meant. A map from GetBoneState with only x
    // changed still has the old worldX, so the local x and y are taken. Once a world value differs
    // by 0.01 or more, it wins and the map's x and y are ignored.
    if (std::fabs(wx - s.worldX) < 0.01f && std::fabs(wy - s.worldY) < 0.01f) {
        MapNumber(m, "x", s.x);
        MapNumber(m, "y", s.y);
    } else {
        // The root has no parent: it converts the target by its own transform.
        skeleton->WorldToLocal(s.parent >= 0 ? skeleton->bones[static_cast<size_t>(s.parent)] : s, wx, wy, s.x, s.y);
    }
    DsMutex_Unlock();
    return true;
}

float CSkeletonInstance::GetSlotAlpha(const char* slotName) const
{
    const int slot = skeleton && slotName ? data->FindSlot(slotName) : -1;
    // An unknown slot, or no skeleton, reads as fully opaque.
    return slot < 0 ? 1.0f : skeleton->slots[static_cast<size_t>(slot)].color[3];
}

double CSkeletonInstance::GetSlotColour(const char* slotName) const
{
    const int slot = skeleton && slotName ? data->FindSlot(slotName) : -1;
    // This is 0xFFFFFFFF, white with full alpha, for a slot that does not exist.
    if (slot < 0) return 4294967295.0;
    const float* c = skeleton->slots[static_cast<size_t>(slot)].color;
    // The channel is limited to 0 to 1 and then cut, not rounded: 0.5 * 255 = 127.5 gives 127.
    auto byte = [](float v) { return static_cast<double>(static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255)); };
    // The sum starts from 0xFF000000, so the top byte is always 255 and not the slot's own alpha.
    // Pure red gives 4278190335. A double holds this, where a signed 32-bit integer would not.
    return 4278190080.0 + byte(c[2]) * 65536 + byte(c[1]) * 256 + byte(c[0]);
}

void CSkeletonInstance::SetSlotColour(const char* slotName, uint32_t colour)
{
    const int slot = skeleton && slotName ? data->FindSlot(slotName) : -1;
    if (slot < 0) return;
    float* c = skeleton->slots[static_cast<size_t>(slot)].color;
    // Red is taken from the low byte, then green and blue. The fourth channel is left to
    // SetSlotAlpha, and the top byte of the colour is ignored.
    c[0] = (colour & 255) / 255.0f;
    c[1] = ((colour >> 8) & 255) / 255.0f;
    c[2] = ((colour >> 16) & 255) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha)
{
    const int slot = skeleton && slotName ? data->FindSlot(slotName) : -1;
    if (slot >= 0) skeleton->slots[static_cast<size_t>(slot)].color[3] = alpha;
}

void CSkeletonInstance::ListSlotStates(int list) const
{
    if (!skeleton) return;
    for (const skel::Slot& s : skeleton->slots) {
        const char* att = s.attachment ? s.attachment->name.c_str() : "(none)";
        const int map = DsMap_CreateEx(3, "name", 0.0, s.data->name.c_str(), "bone", 0.0, data->bones[static_cast<size_t>(s.bone)].name.c_str(),
                                       "attachment", 0.0, att);
        // The list receives the map's index as a number. Each call makes new maps, which stay
        // alive until the script destroys them.
        AddNumberToList(list, map);
    }
}

// ---- bounds -----------------------------------------------------------------------------------

bool CSkeletonInstance::GetMinMax(float out[4])
{
    // The world transforms are updated first, so bones that a script has moved since the last pose
    // are included.
    UpdateWorld();
    if (bounds.polygons.empty()) return false;
    out[0] = bounds.minX, out[1] = bounds.minY, out[2] = bounds.maxX, out[3] = bounds.maxY;
    return true;
}

int CSkeletonInstance::GetBoundsCount()
{
    UpdateWorld();
    return static_cast<int>(bounds.polygons.size());
}

bool CSkeletonInstance::GetBoundsPolygon(int index, std::string& name, std::vector<float>& points)
{
    UpdateWorld();
    if (index < 0 || index >= static_cast<int>(bounds.polygons.size())) return false;
    const skel::BoundsPolygon& p = bounds.polygons[static_cast<size_t>(index)];
    name = p.attachment ? p.attachment->name : "";
    // The points are copied out, so the caller's vector stays valid when the next update rebuilds
    // the polygons.
    points = p.points;
    return true;
}

// The tests in this group read the bounds as the last UpdateWorld left them and do not pose
// anything, so the skeleton must be posed for the current frame before they are called.
bool CSkeletonInstance::CollisionPoint(float px, float py) const { return bounds.ContainsPoint(px, py) != nullptr; }

bool CSkeletonInstance::CollisionLine(float x1, float y1, float x2, float y2) const { return bounds.IntersectsSegment(x1, y1, x2, y2) != nullptr; }

bool CSkeletonInstance::CollisionRectangle(float x1, float y1, float x2, float y2) const
{
    // The diagonal is tested along with the four sides: a polygon inside the rectangle touches no
    // side, but the diagonal can still cross it.
    const float seg[5][4] = {{x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : seg)
        if (bounds.IntersectsSegment(s[0], s[1], s[2], s[3])) return true;
    return false;
}

namespace {

// A skeleton file's bounding polygons can span any distance: a scan of more pixels than this takes
// past half a second (about 22 ns a pixel measured), so it would freeze the frame.
constexpr int64_t kMaxScannedPixels = 22000000;

// The whole pixels from int(max (a0, b0)) to int(min (a1, b1)); false when there are none.
bool ScanRange(float a0, float a1, float b0, float b1, int64_t& from, int64_t& to)
{
    // The overlap of the two spans, cut to whole pixels: 10.7 to 20.2 against 5 to 15.9 gives 10.7
    // to 15.9 and so pixels 10 to 15.
    const double lo = std::max(a0, b0), hi = std::min(a1, b1);
    // Past 2^62 a pixel is no 64-bit integer (the truncation would be undefined) and the scan's
    // counter could not step past its end.
    constexpr double kLimit = 4611686018427387904.0;
    // The comparisons are negated so that a coordinate that is not a number fails them and ends
    // the scan.
    if (!(lo <= hi) || !(std::fabs(lo) < kLimit) || !(std::fabs(hi) < kLimit)) return false;
    from = static_cast<int64_t>(lo);
    to = static_cast<int64_t>(hi);
    return from <= to;
}

}  // namespace

bool CSkeletonInstance::GetBoundingBox(float out[4], float frame, float x, float y, float xs, float ys, float a)
{
    // This looks at the polygons from the last update, before the new pose is applied. A skeleton
    // that had none returns false and is not posed.
    if (!skeleton || bounds.polygons.empty()) return false;
    const CSprite* s = Draw_CurrentInstance ? Sprite_Get(Draw_CurrentInstance->sprite_index) : nullptr;
    // The sprite of the instance being drawn supplies the playback speed. With no instance passed,
    // no update event runs, but the object does keep the new pose.
    SetPose(frame, x, y, xs, ys, a, nullptr, s);
    out[0] = bounds.minX, out[1] = bounds.minY, out[2] = bounds.maxX, out[3] = bounds.maxY;
    return true;
}

bool CSkeletonInstance::CollisionEllipse(const float rect[4]) const
{
    if (!skeleton || bounds.polygons.empty()) return false;
    const float cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2, rx = (rect[2] - rect[0]) / 2, ry = (rect[3] - rect[1]) / 2;
    const float W = bounds.maxX - bounds.minX, H = bounds.maxY - bounds.minY;
    const float X = skeleton->x, Y = skeleton->y, D = X - bounds.minX, E = Y - bounds.minY;
    const float xs = skeleton->scaleX, ys = skeleton->scaleY;
    int64_t i0, i1, j0, j1;
    // Only pixels in both the ellipse's rectangle and the bounds box can hit, so the scan covers
    // just that overlap.
    if (!ScanRange(bounds.minX, bounds.maxX, rect[0], rect[2], i0, i1) || !ScanRange(bounds.minY, bounds.maxY, rect[1], rect[3], j0, j1)) return false;
    // The product is formed in double, since two large 64-bit spans could overflow. A scan above
    // the limit counts as no collision.
    if (static_cast<double>(i1 - i0 + 1) * static_cast<double>(j1 - j0 + 1) > kMaxScannedPixels) return false;
    const bool plain = xs == 1 && ys == 1 && std::fabs(angle) < 0.0001f;
    const float r = -angle * kPiF / 180.0f, sn = std::sin(r), cs = std::cos(r);
    for (int64_t i = i0; i <= i1; ++i)
        for (int64_t j = j0; j <= j1; ++j) {
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            // Dividing by the radii turns the ellipse into a unit circle. In a rectangle from 0 to
            // 10, pixel 8 gives (8 - 5) / 5 = 0.6.
            const float ex = (fi - cx) / rx, ey = (fj - cy) / ry;
            if (ex * ex + ey * ey > 1) continue;
            float L, M;
            // Without scale or rotation the position inside the box is a plain subtraction; the
            // other branch has to undo the rotation and the scale first.
            if (plain) {
                L = fi - static_cast<float>(static_cast<int64_t>(X - D - 0.5f));
                M = fj - static_cast<float>(static_cast<int64_t>(Y - E - 0.5f));
            } else {
                L = std::floor(((fj - Y) * sn + (fi - X) * cs) / xs + D);
                M = std::floor(((fj - Y) * cs - (fi - X) * sn) / ys + E);
            }
            // A pixel that falls outside the box size W by H is dropped before the more expensive
            // polygon test.
            if (L < 0 || L >= W || M < 0 || M >= H) continue;
            if (bounds.ContainsPoint(fi, fj)) return true;
        }
    return false;
}

bool CSkeletonInstance::CollisionSkeleton(const CSkeletonInstance& other) const
{
    for (const skel::BoundsPolygon& p : other.bounds.polygons) {
        const size_t n = p.points.size() / 2;
        for (size_t k = 0; k < n; ++k) {
            // Joins the last point to the first, so the closing edge is tested as well.
            const size_t m = (k + 1) % n;
            if (bounds.IntersectsSegment(p.points[2 * k], p.points[2 * k + 1], p.points[2 * m], p.points[2 * m + 1])) return true;
        }
    }
    return false;
}

bool CSkeletonInstance::CollisionSprite(const CSprite* s, const float box[4], int32_t frame, float ox, float oy, float xs, float ys, float a) const
{
    // A zero scale would turn every mask coordinate into an infinite or undefined integer.
    if (!s || s->frameCount <= 0 || bounds.polygons.empty() || xs == 0 || ys == 0) return false;
    const uint8_t* mask = s->GetMask(frame);
    // The factor is pi / 180, and the angle is turned the same way as in UpdateWorld.
    const float r = -a * 0.017453292f, sn = std::sin(r), cs = std::cos(r);
    int64_t i0, i1, j0, j1;
    if (!ScanRange(bounds.minX, bounds.maxX, box[0], box[2], i0, i1) || !ScanRange(bounds.minY, bounds.maxY, box[1], box[3], j0, j1)) return false;
    if (static_cast<double>(i1 - i0 + 1) * static_cast<double>(j1 - j0 + 1) > kMaxScannedPixels) return false;
    for (int64_t i = i0; i <= i1; ++i)
        for (int64_t j = j0; j <= j1; ++j) {
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            // Undoes the sprite's position, rotation and scale to find the mask pixel under a room
            // pixel. Unrotated, with ox = 100, xs = 2 and an origin of 8, pixel 110 gives 10 / 2 +
            // 8 = 13.
            const int32_t mx = static_cast<int32_t>(((fj - oy) * sn + (fi - ox) * cs) / xs + s->xOrigin);
            const int32_t my = static_cast<int32_t>(((fj - oy) * cs - (fi - ox) * sn) / ys + s->yOrigin);
            // The range is tested before the mask is read, so the mask is never read outside its
            // size. Pixels that are not set skip the polygon test.
            if (mx < 0 || mx >= s->width || my < 0 || my >= s->height || !s->MaskBitSet(mx, my, mask)) continue;
            if (bounds.ContainsPoint(fi, fj)) return true;
        }
    return false;
}

// ---- lookups ----------------------------------------------------------------------------------

CSkeletonSprite* Skeleton_OfSprite(int32_t spriteIndex)
{
    CSprite* s = Sprite_Get(spriteIndex);
    // Returns null for a skeletal sprite whose data did not load, so callers need no second check.
    return s && s->kind == SPRITE_KIND_SKELETON && s->skeleton && s->skeleton->IsLoaded() ? s->skeleton : nullptr;
}

CSkeletonInstance* Skeleton_ForInstance(CInstance* instance)
{
    if (!instance) return nullptr;
    auto& reg = Registry();
    CSprite* s = Sprite_Get(instance->sprite_index);
    CSkeletonSprite* owner = Skeleton_OfSprite(instance->sprite_index);
    auto it = reg.find(instance);
    if (!owner) {
        // The instance no longer shows a loaded skeleton, so its record is dropped here, at the
        // next lookup after the sprite change.
        if (it != reg.end()) {
            Drop(std::move(it->second.skeleton));
            reg.erase(it);
        }
        return nullptr;
    }
    // Both pointers have to match: the data changes when a sprite is reloaded, the sprite when the
    // instance switches. In either case a new record is built, and what scripts had set on the old
    // one is gone.
    if (it != reg.end() && it->second.data == owner->data.get() && it->second.skeleton->sprite == s) return it->second.skeleton.get();
    if (it != reg.end()) {
        Drop(std::move(it->second.skeleton));
        reg.erase(it);
    }
    InstanceEntry e;
    e.data = owner->data.get();
    e.skeleton = std::make_unique<CSkeletonInstance>(s);
    CSkeletonInstance* made = e.skeleton.get();
    // The map holds the record by pointer, so the address returned here survives rehashing and
    // stays good until the record is dropped.
    reg[instance] = std::move(e);
    return made;
}

void Skeleton_ForgetInstance(CInstance* instance)
{
    auto& reg = Registry();
    // The address is only used as a key. This has to run before an instance's memory is used
    // again, or a new instance at that address would find the old record.
    auto it = reg.find(instance);
    if (it == reg.end()) return;
    Drop(std::move(it->second.skeleton));
    reg.erase(it);
}

size_t Skeleton_InstanceRecordCount() { return Registry().size(); }

void Skeleton_CopyInstance(CInstance* to, const CInstance& from)
{
    auto& reg = Registry();
    // A plain lookup instead of Skeleton_ForInstance, so copying an instance that never used its
    // skeleton creates no record for it.
    auto it = reg.find(const_cast<CInstance*>(&from));
    CSkeletonInstance* source = it != reg.end() ? it->second.skeleton.get() : nullptr;
    if (!source || to == &from) {
        // With no source state to copy, the target's old record is removed too, and a fresh one is
        // built when it is next needed.
        if (to != &from) Skeleton_ForgetInstance(to);
        return;
    }
    // The copy shows the source's sprite: its record starts as a copy of the source's state.
    Skeleton_ForgetInstance(to);
    // Skeleton_ForInstance may insert into the map, but source points at the record itself and
    // stays valid. The state is copied only if both show the same sprite.
    if (CSkeletonInstance* made = Skeleton_ForInstance(to); made && made->sprite == source->sprite) made->CopyFrom(*source);
}

void Skeleton_ForgetSpriteData(CSkeletonSprite* data)
{
    auto& reg = Registry();
    for (auto it = reg.begin(); it != reg.end();) {
        if (data && it->second.data == data->data.get()) {
            Drop(std::move(it->second.skeleton));
            // erase returns the next iterator, which lets the loop continue after removing an
            // entry.
            it = reg.erase(it);
        } else {
            ++it;
        }
    }
}

void Skeleton_FreeSpriteData(CSkeletonSprite* data)
{
    if (!data) return;
    // The records point into this data, so they must go first. The function takes ownership:
    // during a pose the data waits in the deferred list, otherwise it is deleted at once.
    Skeleton_ForgetSpriteData(data);
    if (g_posing > 0) DeferredSprites().emplace_back(data);
    else delete data;
}

void Skeleton_FreeAllInstances()
{
    auto& reg = Registry();
    // Each record goes through Drop, so calling this from a script in the middle of a pose does
    // not destroy the skeleton being posed.
    for (auto& [inst, e] : reg) Drop(std::move(e.skeleton));
    reg.clear();
}
