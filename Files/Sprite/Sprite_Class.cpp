// CSprite's data model: defaults, emptying, the SPRT entry loader and frame lookup.
#include "Files/Sprite/Sprite_Class.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Copied with memcpy because file offsets need not be aligned for a direct 32-bit load.
uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t RdI32(const uint8_t* p) { return static_cast<int32_t>(Rd32(p)); }

// Bounds-checked reader over the data file image from an entry's start.
struct EntryReader {
    const SpriteLoadContext& c;
    uint64_t at;  // file offset of the next read
    // Once a read fails this stays false, and each later U32 returns 0 without moving. A run of
    // reads can therefore be checked once at its end.
    bool ok = true;

    // The offset is compared first so that the subtraction cannot wrap, and the size is never
    // added to the offset.
    bool Has(uint64_t bytes) const { return ok && at <= c.imageSize && bytes <= c.imageSize - at; }
    uint32_t U32()
    {
        if (!Has(4)) {
            ok = false;
            return 0;
        }
        const uint32_t v = Rd32(c.image + at);
        at += 4;
        return v;
    }
};

}  // namespace

CSprite::CSprite() = default;

CSprite::~CSprite() { Clear(); }

// Only sets plain values and frees nothing. Clear must release the frames before calling it,
// because framesOwned and frameEntryCount are needed for that.
void CSprite::ResetDefaults()
{
    width = height = 1;
    xOrigin = yOrigin = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    bboxMode = 0;
    collisionKind = 1;
    transparent = true;
    smooth = false;
    preload = true;
    framesOwned = false;
    kind = SPRITE_KIND_BITMAP;
    frameCount = 0;
    frameEntryCount = 0;
    vectorVersion = 0;
    sequenceOffset = 0;
}

void CSprite::FreeBitmaps()
{
    for (int32_t i = 0; i < bitmapCount; ++i) delete bitmaps[i];
    delete[] bitmaps;
    bitmaps = nullptr;
    bitmapCount = 0;
}

void CSprite::Clear()
{
    FreeVectorData();
    SkeletonSprite_Free(this);
    if (frames) {
        // Entries loaded from a data file point into the file image and must not be deleted; only
        // the pointer array belongs to the sprite in either case.
        if (framesOwned)
            for (int32_t i = 0; i < frameEntryCount; ++i) {
                if (!frames[i]) continue;
                TPE_Unregister(frames[i]);
                delete frames[i];
            }
        delete[] frames;
        frames = nullptr;
    }
    FreeBitmaps();
    Sequence_ReleaseSpriteSequence(sequence);
    sequence = nullptr;
    SetNineSliceData(nullptr);
    // Must run before the array is deleted, since it reads the texture ids from it.
    FreeTextures();
    delete[] textures;
    textures = nullptr;
    textureCount = 0;
    ResetDefaults();
    // These masks lie inside the file image, so the pointer is dropped, not freed.
    fileMasks = nullptr;
    fileMaskCount = 0;
    FreeMasks();
    name = nullptr;
    index = -1;
}

void CSprite::FreeTextures()
{
    for (int32_t i = 0; i < textureCount; ++i) {
        if (textures[i] >= 0) Texture_Free(textures[i]);
        // Marking the slot empty keeps a second call from freeing the same texture again.
        textures[i] = -1;
    }
}

int32_t CSprite::WrapFrame(int32_t frame) const
{
    if (frameCount <= 0) return 0;
    if (frame >= 0 && frame < frameCount) return frame;  // already a frame: no division
    // The remainder keeps the sign of the frame: with 4 frames, -1 gives -1 and then 3, while 9
    // gives 1.
    int32_t f = frame % frameCount;
    if (f < 0) f += frameCount;
    return f;
}

const TPE* CSprite::GetFrameTPE(int32_t frame) const
{
    if (kind == SPRITE_KIND_VECTOR || !frames || frameCount <= 0) return nullptr;
    const int32_t f = WrapFrame(frame);
    // The table can be shorter than frameCount, as a skeleton's frame count is a constant while
    // its table holds atlas pages. An entry may also be null, so callers must handle a null
    // result.
    return f < frameEntryCount ? frames[f] : nullptr;
}

int32_t CSprite::FrameTexture(int32_t frame) const
{
    // Texture ids are used only when the sprite has no frame table; -1 means no texture.
    if (frames || frameCount <= 0 || !textures) return -1;
    const int32_t f = WrapFrame(frame);
    return f < textureCount ? textures[f] : -1;
}

// Takes the distance from the origin to the farthest corner, rounded up. A 64 x 32 sprite gives 72
// with its origin at (0, 0) and 36 with it at (32, 16).
void CSprite::ComputeMaxRadius()
{
    const float cx[4] = {0.0f, static_cast<float>(width), 0.0f, static_cast<float>(width)};
    const float cy[4] = {0.0f, 0.0f, static_cast<float>(height), static_cast<float>(height)};
    int32_t best = 0;
    for (int i = 0; i < 4; ++i) {
        const float dx = cx[i] - static_cast<float>(xOrigin), dy = cy[i] - static_cast<float>(yOrigin);
        // Sizes and origins from a data file can put the corner beyond the int range.
        const float d = std::ceil(std::sqrt(dx * dx + dy * dy));
        const int32_t r = d >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(d);
        if (r > best) best = r;
    }
    maxRadius = best;
}

bool CSprite::LoadFromChunk(uint64_t entryOffset, const SpriteLoadContext& c, const char** error)
{
    Clear();
    fromDataFile = true;
    // Each failure empties the sprite, so a caller never sees a half-loaded one.
    auto fail = [&](const char* why) {
        Clear();
        if (error) *error = why;
        return false;
    };
    // The fixed part of an entry is 60 bytes, ending with the value at offset 56 that selects the
    // layout.
    if (entryOffset > c.imageSize || c.imageSize - entryOffset < 60) return fail("the entry runs past the end of the file");
    const uint8_t* e = c.image + entryOffset;
    width = RdI32(e + 4);
    height = RdI32(e + 8);
    bboxLeft = static_cast<float>(RdI32(e + 12));
    bboxRight = static_cast<float>(RdI32(e + 16));
    bboxBottom = static_cast<float>(RdI32(e + 20));
    bboxTop = static_cast<float>(RdI32(e + 24));
    transparent = Rd32(e + 28) != 0;
    smooth = Rd32(e + 32) != 0;
    preload = Rd32(e + 36) != 0;
    bboxMode = RdI32(e + 40);
    collisionKind = RdI32(e + 44);
    xOrigin = RdI32(e + 48);
    yOrigin = RdI32(e + 52);
    const int32_t first = RdI32(e + 56);

    EntryReader r{c, entryOffset + 60};
    uint32_t nineOffset = 0;
    int64_t count = -1;  // frame count when already known (plain entries)
    // A value other than -1 is the frame count of a plain entry. From major version 2 on, 0 means
    // that the count follows as the next word. -1 marks an extended entry, with its own version
    // and kind.
    if (first != -1) {
        kind = SPRITE_KIND_BITMAP;
        count = first;
        if (first == 0 && c.major >= 2) count = r.U32();
        if (count < 0) return fail("the entry has a negative frame count");
    } else {
        const uint32_t version = r.U32();
        kind = static_cast<int32_t>(r.U32());
        if (c.major >= 2) {
            const uint32_t speedBits = r.U32();
            std::memcpy(&playbackSpeed, &speedBits, 4);
            playbackSpeedType = static_cast<int32_t>(r.U32());
            if (version >= 2) sequenceOffset = r.U32();
            if (version >= 3) nineOffset = r.U32();
        }
        // One check covers all the header reads above, since a failed read makes the later ones
        // fail too.
        if (!r.ok) return fail("the entry's header runs past the end of the file");
        if (c.major < 2 && kind == SPRITE_KIND_BITMAP) {
            // Files of major version 1 carry no bitmap data in extended entries.
            ComputeMaxRadius();
            return true;
        }
    }

    auto readFrames = [&](uint32_t n) -> bool {
        // Checked before allocating, so a damaged count cannot ask for more pointers than the file
        // has bytes for. The product is 64-bit and cannot wrap.
        if (!r.Has(4ull * n)) return false;
        // The entries start null, so Clear can run after a failure midway. At least one slot is
        // allocated, so frames is non-null even for a count of 0.
        frames = new TPE*[n > 0 ? n : 1]();
        frameEntryCount = static_cast<int32_t>(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t off = r.U32();
            if (off == 0) continue;
            if (static_cast<uint64_t>(off) + sizeof(TPE) > c.imageSize) return false;
            // The entry points straight into the image, which must therefore outlive the sprite.
            frames[i] = reinterpret_cast<TPE*>(const_cast<uint8_t*>(c.image) + off);
        }
        return true;
    };

    if (kind == SPRITE_KIND_BITMAP) {
        if (count < 0) count = r.U32();
        if (!r.ok) return fail("the frame count runs past the end of the file");
        if (!readFrames(static_cast<uint32_t>(count))) return fail("the frame table does not fit the file");
        frameCount = static_cast<int32_t>(count);
        const int32_t m = static_cast<int32_t>(r.U32());
        if (!r.ok) return fail("the mask count runs past the end of the file");
        if (m >= 1) {
            // A negative size gives masks of no bytes (no mask reader reaches into them).
            const int64_t perMask = (static_cast<int64_t>(width) + 7) / 8 * static_cast<int64_t>(height);
            const uint64_t maskBytes = perMask > 0 ? static_cast<uint64_t>(perMask) : 0;
            if (!r.Has(maskBytes * static_cast<uint64_t>(m))) return fail("the collision masks do not fit the file");
            fileMasks = c.image + r.at;
            fileMaskCount = m;
            // Frames have masks of their own only when the two counts match.
            separateMasks = m == frameCount;
        }
        ComputeMaxRadius();
    } else if (kind == SPRITE_KIND_VECTOR) {
        vectorVersion = static_cast<int32_t>(r.U32());
        if (!r.ok) return fail("the vector block runs past the end of the file");
        // From version 8 on, a page table precedes the vector data; reading it moves r.at to where
        // that data starts.
        if (vectorVersion >= 8) {
            const uint32_t n = r.U32();
            if (!r.ok || !readFrames(n)) return fail("the vector sprite's page table does not fit the file");
            framesOwned = false;
        }
        const char* why = nullptr;
        if (!LoadVectorData(c.image + r.at, static_cast<size_t>(c.imageSize - r.at), xOrigin, yOrigin, &why))
            return fail(why ? why : "the vector data is damaged");
    } else if (kind == SPRITE_KIND_SKELETON) {
        const uint32_t n = r.U32();
        if (!r.ok || !readFrames(n)) return fail("the skeleton's atlas page table does not fit the file");
        const char* why = nullptr;
        if (!SkeletonSprite_LoadBlock(this, c, entryOffset, r.at, &why)) return fail(why);
        // Set after readFrames, whose count is the number of atlas pages and not of frames.
        frameCount = SPRITE_SKELETON_FRAMES;
    } else {
        // An unknown kind leaves the sprite without frames or data.
        delete[] frames;
        frames = nullptr;
    }

    if (c.major >= 2 && nineOffset != 0) {
        // The offset counts from the start of the file, not of the entry. The block is ten 32-bit
        // values: four margins, the enabled flag and five tile modes.
        if (static_cast<uint64_t>(nineOffset) + 40 > c.imageSize) return fail("the nine-slice block lies outside the file");
        const uint8_t* b = c.image + nineOffset;
        auto* settings = new CNineSliceData();
        settings->left = RdI32(b);
        settings->top = RdI32(b + 4);
        settings->right = RdI32(b + 8);
        settings->bottom = RdI32(b + 12);
        settings->enabled = Rd32(b + 16) != 0;
        for (int i = 0; i < 5; ++i) settings->tileMode[i] = RdI32(b + 20 + 4 * i);
        settings->stale = true;
        SetNineSliceData(settings);
    }
    if (c.major < 2) sequenceOffset = 0;
    if (sequenceOffset != 0) {
        const char* why = nullptr;
        sequence = Sequence_LoadSpriteSequence(c.image, c.imageSize, sequenceOffset, &why);
        if (!sequence) return fail(why ? why : "the sprite's sequence is damaged");
        // The sequence's origin is the sprite's; the culling radius stays the one of the entry's
        // origin. An origin beyond the int range has no int form and becomes 0.
        auto truncate = [](float v) { return v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0; };
        xOrigin = truncate(sequence->xOrigin);
        yOrigin = truncate(sequence->yOrigin);
    }
    fromDataFile = true;
    return true;
}

// Returns false and leaves *start untouched when the sprite, its sequence, the frames track or its
// first keyframe is missing. start itself must not be null.
bool Sprite_SequenceFirstKey(const CSprite* sprite, float* start)
{
    CSequenceBaseTrack* track = sprite && sprite->sequence ? Sequence_SpriteFramesTrack(sprite->sequence) : nullptr;
    CKeyFrameStore* store = track ? track->GetKeyStore() : nullptr;
    if (!store || store->keyframes.empty() || !store->keyframes[0]) return false;
    *start = store->keyframes[0]->key;
    return true;
}
