// Script skin objects (CSkeletonSkin: a combined skin that skeletons hold through a use count and
// the collector's keep-alive container), copying one instance's skeleton state into another, and
// skeletal sprites loaded from ".json" files (at once, or through the texture load manager).
#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"

// Wraps a combined skin as a collected script object and attaches it to skeletons, and turns the
// .json and .atlas pair into a skeletal sprite. CreateSkin builds the object, SetSkinObject counts
// it in and ReleaseSkinObject counts it out; between the two, the skeleton holds a plain pointer
// to the skin inside the object. CopyFrom goes through the same calls, so a copied instance takes
// its own use. Both sprite loaders end in FinishSkeletalSprite, which derives size and origin and
// needs the sprite's skeleton assigned first.
class CSkeletonSkin : public ZKObjectBase {
public:
    explicit CSkeletonSkin(std::unique_ptr<skel::Skin> s) : ZKObjectBase(0, VALUE_UNSET), skin(std::move(s))
    {
        // This tag is what SkeletonSkin_FromValue tests before it casts, so it must be set for
        // every object of this class.
        m_objectKind = OBJECT_KIND_SKELETON_SKIN;
        m_className = "SkeletonSkin";
        ZKObjectBase_Register(this);
    }
    void Free(bool keepMap) override
    {
        FreeVariables(keepMap, nullptr);
        delete this;
    }
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override
    {
        FreeVariables(keepMap, decrefList);
        delete this;
    }
    void DetachWeakRefs() override
    {
        ZKObjectBase::DetachWeakRefs();
        skin.reset();  // the object owns its skin
    }

    // Null once DetachWeakRefs has run, so users test it before use. Skeletons point straight at
    // this skin without owning it.
    std::unique_ptr<skel::Skin> skin;
    // Number of holds taken by SetSkinObject. The object enters the keep-alive container when this
    // leaves 0 and is taken out when it returns to 0.
    int32_t useCount = 0;
};

// The class is defined only in this source file, so code elsewhere cannot do this upcast itself.
ZKObjectBase* SkeletonSkin_AsObject(CSkeletonSkin* object) { return object; }

const skel::Skin* SkeletonSkin_Get(const CSkeletonSkin* object) { return object ? object->skin.get() : nullptr; }
int32_t SkeletonSkin_UseCount(const CSkeletonSkin* object) { return object ? object->useCount : 0; }

CSkeletonSkin* SkeletonSkin_FromValue(const RValue* value)
{
    // The mask ignores the top byte of the kind. The kind is tested before pObj is read, and the
    // object's own tag before the cast; a value failing any test gives null.
    if (!value || (value->kind & 0xFFFFFF) != VALUE_OBJECT || !value->pObj || value->pObj->m_objectKind != OBJECT_KIND_SKELETON_SKIN) return nullptr;
    return static_cast<CSkeletonSkin*>(value->pObj);
}

// Merges the named skins of this skeleton's data into one new skin. Unknown names are logged and
// skipped, so the result may be an empty skin; null comes back only when there is no data. The new
// object has a use count of 0 until SetSkinObject takes it.
CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& names)
{
    if (!data) return nullptr;
    auto skin = std::make_unique<skel::Skin>();
    skin->name = name ? name : "";
    for (const std::string& n : names) {
        if (const skel::Skin* s = data->FindSkin(n)) skin->AddSkin(*s);
        else DebugConsole.Output("Skin %s not found in skeleton\n", n.c_str());
    }
    return new CSkeletonSkin(std::move(skin));
}

void CSkeletonInstance::ReleaseSkinObject()
{
    if (!skinObject) return;
    // Only a skeleton still showing this object's skin is reset; a skin chosen since then stays.
    // This precedes the count drop, so the skeleton no longer points into the object when it loses
    // its keep-alive entry.
    if (skeleton && skeleton->skin == skinObject->skin.get()) skeleton->SetSkin(static_cast<const skel::Skin*>(nullptr));
    if (--skinObject->useCount <= 0) {
        skinObject->useCount = 0;
        GCObjectContainer_Remove(skinObject);
    }
    skinObject = nullptr;
}

void CSkeletonInstance::SetSkinObject(CSkeletonSkin* object)
{
    if (!skeleton || !object || !object->skin) return;
    // Setting the skin already shown must not count a second use, because ReleaseSkinObject gives
    // back just one.
    if (skeleton->skin == object->skin.get()) return;
    ReleaseSkinObject();
    // Tested after the release above: if this instance was the sole holder of the same object, its
    // count has just gone from 1 to 0 and it must be added to the container again.
    if (object->useCount == 0) GCObjectContainer_Add(object);
    ++object->useCount;
    skinObject = object;
    skeleton->SetSkin(object->skin.get());
    skeleton->SetSlotsToSetupPose();
}

void CSkeletonInstance::CopyFrom(const CSkeletonInstance& source)
{
    if (!skeleton || !source.skeleton) return;
    // Track 0's animation, looping.
    const std::string anim = source.GetAnimationName(0);
    if (!anim.empty()) SetAnimation(anim.c_str(), true, nullptr);
    if (source.skinObject) {
        SetSkinObject(source.skinObject);
    } else {
        // Without a skin object the skin is matched by name: the source's current skin, else this
        // skeleton's default skin, else no change.
        const std::string wanted = source.skeleton->skin ? source.skeleton->skin->name : data->defaultSkin ? data->defaultSkin->name : "";
        if (!wanted.empty()) SetSkinByName(wanted.c_str());
    }
    // Custom attachments are recreated before the slot loop below, which selects attachments by
    // name.
    for (const Custom& c : source.custom) {
        const skel::Attachment& a = *c.attachment;
        const skel::AtlasPage& p = c.atlas->pages[0];
        const auto* t = static_cast<const SkeletonPageTexture*>(p.rendererObject);
        AddCustomAttachment(a.name.c_str(), p.name.c_str(), t ? t->textureId : -1, p.width, p.height, *a.region, a.x, a.y, a.scaleX, a.scaleY,
                            a.rotation, a.color, false);
    }
    // Slots are paired by index up to the shorter list, and slots empty in the source are left as
    // they are.
    for (size_t i = 0; i < source.skeleton->slots.size() && i < skeleton->slots.size(); ++i) {
        const skel::Attachment* a = source.skeleton->slots[i].attachment;
        if (a) SetAttachment(skeleton->slots[i].data->name.c_str(), a->name.c_str(), false);
    }
    mixes->mixes = source.mixes->mixes;
    mixes->defaultMix = source.mixes->defaultMix;
    drawCollision = source.drawCollision;
    const skel::Bone& root = source.skeleton->bones[0];
    skeleton->x = -source.skeleton->x;
    SetPose(source.lastFrame, source.skeleton->x, source.skeleton->y, root.scaleX, root.scaleY, source.angle, nullptr, nullptr);
    direction = 0;
    dirty = false;
}

// ---- skeletal sprites from files --------------------------------------------------------------

bool SkeletonSprite_IsSkeletonFile(const char* name)
{
    const size_t n = name ? std::strlen(name) : 0;
    // Something must precede the extension: "a.json" has 6 characters and passes, a bare ".json"
    // has 5 and does not. Null counts as length 0.
    return n > 5 && strcasecmp(name + n - 5, ".json") == 0;
}

// The name must be non-null and end in a five-character extension, as
// SkeletonSprite_IsSkeletonFile ensures. "hero.json" gives "hero.json" and "hero.atlas", in the
// order in which the request's files 0 and 1 are read.
std::vector<std::string> SkeletonSprite_RequestFiles(const char* name)
{
    std::string atlas = name;
    atlas.replace(atlas.size() - 5, 5, ".atlas");
    return {name, atlas};
}

namespace {

// The extent of the region and mesh attachments a posed skeleton shows, rounded to whole pixels;
// false when it shows none.
bool AttachmentExtent(skel::Skeleton& sk, int32_t& width, int32_t& height)
{
    // The vertex calls below work from the bones' world transforms, so these must be current
    // first.
    sk.UpdateWorldTransform();
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    std::vector<float> v;
    for (const skel::Slot& slot : sk.slots) {
        const skel::Attachment* a = slot.attachment;
        if (!a) continue;
        if (a->type == skel::AttachmentType::Region) {
            // Four corners, each an x and y pair.
            v.resize(8);
            skel::ComputeRegionWorldVertices(sk, sk.bones[static_cast<size_t>(slot.bone)], *a, v.data());
        } else if (a->type == skel::AttachmentType::Mesh && a->worldVerticesLength > 0) {
            v.resize(static_cast<size_t>(a->worldVerticesLength));
            skel::ComputeWorldVertices(sk, slot, *a, 0, a->worldVerticesLength, v.data());
        } else {
            continue;
        }
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            // The first vertex seeds the box. Starting from zero would pull the origin in:
            // vertices from x 100 to 150 would measure 150 wide instead of 50.
            if (!any) {
                minX = maxX = v[i];
                minY = maxY = v[i + 1];
                any = true;
            }
            minX = std::min(minX, v[i]);
            maxX = std::max(maxX, v[i]);
            minY = std::min(minY, v[i + 1]);
            maxY = std::max(maxY, v[i + 1]);
        }
    }
    if (!any) return false;
    // Adding a half before truncation rounds to nearest: 49.6 becomes 50, 49.4 becomes 49.
    width = static_cast<int32_t>(maxX - minX + 0.5f);
    height = static_cast<int32_t>(maxY - minY + 0.5f);
    return true;
}

// A skeletal sprite's size: what its attachments cover in the setup pose, or, when it shows
// none, in the first skin that shows some; otherwise the size stays.
void ComputeSkeletonSize(CSprite* sprite)
{
    CSkeletonInstance pose(sprite);
    if (!pose.Valid()) return;
    int32_t w = 0, h = 0;
    bool found = AttachmentExtent(*pose.skeleton, w, h);
    // Skins are tried in data order until one shows something. The pose is a local instance, so
    // switching its skin affects no other instance.
    for (size_t i = 0; !found && i < pose.data->skins.size(); ++i) {
        pose.SetSkinByName(pose.data->skins[i]->name.c_str());
        found = AttachmentExtent(*pose.skeleton, w, h);
    }
    if (!found) return;
    sprite->width = w;
    sprite->height = h;
}

// Fills the sprite's skeletal fields once its data is read.
bool FinishSkeletalSprite(CSprite* sprite)
{
    sprite->kind = SPRITE_KIND_SKELETON;
    sprite->frameCount = SPRITE_SKELETON_FRAMES;
    if (sprite->skeleton && sprite->skeleton->data) {
        const skel::SkeletonData& d = *sprite->skeleton->data;
        // The size stated in the data is a starting value of at least 1 by 1; ComputeSkeletonSize
        // replaces it when attachments are visible.
        sprite->width = std::max(1, static_cast<int32_t>(d.width));
        sprite->height = std::max(1, static_cast<int32_t>(d.height));
        // The origin comes from the stated bounds, with y measured down from their top edge: x
        // -50, y -10 and height 200 give the origin 50, 190. The measured size does not change it.
        sprite->xOrigin = static_cast<int32_t>(-d.x);
        sprite->yOrigin = static_cast<int32_t>(d.y + d.height);
        ComputeSkeletonSize(sprite);
    }
    return sprite->skeleton && sprite->skeleton->IsLoaded();
}

}  // namespace

// Loads into a separate object first, so a failed load leaves the sprite as it was.
bool SkeletonSprite_LoadFile(CSprite* sprite, const char* name)
{
    auto* skeleton = new CSkeletonSprite();
    skeleton->LoadFromFiles(name);
    if (!skeleton->IsLoaded()) {
        delete skeleton;
        return false;
    }
    sprite->Clear();
    sprite->skeleton = skeleton;
    return FinishSkeletalSprite(sprite);
}

// Unlike SkeletonSprite_LoadFile, this clears the sprite before loading. After a failure the
// sprite is still marked skeletal and its skeleton holds the error text.
bool SkeletonSprite_LoadFromRequest(CSprite* sprite, TextureLoadRequest* r)
{
    sprite->Clear();
    sprite->skeleton = new CSkeletonSprite();
    if (r->files.size() < 2 || !r->files[0].data || !r->files[1].data) {
        sprite->skeleton->error = "the skeleton's .json or .atlas file is missing";
        FinishSkeletalSprite(sprite);
        return false;
    }
    const std::string& path = r->fileNames[0];
    // The atlas's page names are resolved against this folder, kept with its separator:
    // "models/hero.json" gives "models/".
    const size_t sep = path.find_last_of("/\\");
    const std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    const std::vector<const TPE*> none;
    const std::vector<std::pair<int, int>> noSizes;
    // The page images were read (and with prefetch decoded) by the request after the texts.
    std::vector<SkeletonPageImage> pages;
    // Files from index 2 on are page images, in the order in which the atlas listed them.
    for (size_t i = 2; i < r->files.size(); ++i) {
        const TextureLoadRequest::File& f = r->files[i];
        pages.push_back({f.data, f.size, f.pixels, f.width, f.height});
    }
    const bool ok = sprite->skeleton->LoadFromText(reinterpret_cast<const char*>(r->files[0].data), static_cast<size_t>(r->files[0].size),
                                                   reinterpret_cast<const char*>(r->files[1].data), static_cast<size_t>(r->files[1].size), dir,
                                                   none, noSizes, pages.empty() ? nullptr : &pages);
    if (!ok) DebugConsole.Output("Error: %s\n", sprite->skeleton->error.c_str());
    // FinishSkeletalSprite stands first so that it runs even when ok is false.
    return FinishSkeletalSprite(sprite) && ok;
}
