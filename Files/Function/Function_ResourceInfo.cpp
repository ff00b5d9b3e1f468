// sprite_get_info, font_get_info and font_cache_glyph: a sprite or font described to scripts as
// one struct built fresh on every call from the resource's fields. Every nested struct or array is
// filled completely before it is stored, so no member ever refers to a half-built value.
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_UTF8.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// A value being built: a struct or an array, released once it has been stored.
struct Built {
    RValue value;
    // Starting as undefined gives the destructor a valid value to free even if no struct or array
    // was ever created in it.
    Built() { value.kind = VALUE_UNDEFINED; }
    ~Built() { RValue_Free(&value); }
    // A copy would hold the same reference, and both destructors would then free it.
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
};

// Creates the struct inside b and returns its object for adding members. The pointer can be null,
// so callers test it, and b keeps ownership: the pointer must not be used after b leaves scope
// unless the value has been stored.
ZKObjectBase* NewStruct(Built& b)
{
    RValue_NewStruct(b.value);
    Object_SetupPrototype(&b.value);
    return RValue_GetObject(&b.value);
}

// The array belongs to b. Callers put the returned pointer in their loop condition, so a null
// array means that no element is written.
RefDynamicArrayOfRValue* NewArray(Built& b, size_t n) { return RValue_AssignNewArray(&b.value, static_cast<int>(n)); }

// An array of strings.
void AddStrings(ZKObjectBase* o, const char* key, const std::vector<std::string>& names)
{
    // The array is sized once from the list and element i holds name i, so the order of the list
    // is the order scripts see. An empty list still adds the key.
    Built arr;
    RefDynamicArrayOfRValue* a = NewArray(arr, names.size());
    for (size_t i = 0; a && i < names.size(); ++i) RValue_AssignString(Array_ElementAt(a, static_cast<int>(i)), names[i].c_str());
    o->AddRValue(key, &arr.value);
}

// Builds "frames" with one struct per subimage, at the index of that subimage. Both branches below
// fill the same set of members, so scripts need not know how a frame is stored; a member added to
// one branch belongs in the other too.
void AddFrames(ZKObjectBase* o, const CSprite* s)
{
    // A negative count is treated as 0, since the cast to size_t below would turn it into a huge
    // size.
    const int32_t n = s->frameCount > 0 ? s->frameCount : 0;
    Built arr;
    RefDynamicArrayOfRValue* a = NewArray(arr, static_cast<size_t>(n));
    for (int32_t i = 0; a && i < n; ++i) {
        Built frame;
        ZKObjectBase* f = NewStruct(frame);
        // Skipping leaves this element as the array made it, and the later frames keep their own
        // index.
        if (!f) continue;
        // A non-null entry places the frame on a texture page, so position, crop and original size
        // can all differ from the sprite's width and height.
        if (const TPE* e = s->GetFrameTPE(i)) {
            f->AddInt("x", e->x);
            f->AddInt("y", e->y);
            f->AddInt("w", e->w);
            f->AddInt("h", e->h);
            f->AddInt("x_offset", e->xoffset);
            f->AddInt("y_offset", e->yoffset);
            f->AddInt("crop_width", e->cropWidth);
            f->AddInt("crop_height", e->cropHeight);
            f->AddInt("original_width", e->ow);
            f->AddInt("original_height", e->oh);
            f->AddInt("texture", TPE_TextureId(e));
        } else {
            // A frame held as a texture of its own covers that whole texture.
            f->AddInt("x", 0);
            f->AddInt("y", 0);
            f->AddInt("w", s->width);
            f->AddInt("h", s->height);
            f->AddInt("x_offset", 0);
            f->AddInt("y_offset", 0);
            f->AddInt("crop_width", s->width);
            f->AddInt("crop_height", s->height);
            f->AddInt("original_width", s->width);
            f->AddInt("original_height", s->height);
            f->AddInt("texture", s->FrameTexture(i));
        }
        // Must happen inside the loop body: frame releases its value at the end of this iteration.
        RValue_Assign(Array_ElementAt(a, i), &frame.value);
    }
    o->AddRValue("frames", &arr.value);
}

// The atlas members come from the skeleton sprite itself, and the names, bones and slots come from
// its SkeletonData. Each list is built in table order, which keeps an entry's array position equal
// to its position in the data.
void AddSkeleton(ZKObjectBase* o, const CSkeletonSprite* sk)
{
    const int32_t pages = sk->GetAtlasPageCount();
    o->AddInt("num_atlas", pages);
    {
        Built arr;
        RefDynamicArrayOfRValue* a = NewArray(arr, static_cast<size_t>(pages));
        for (int32_t i = 0; a && i < pages; ++i) RValue_AssignReal(Array_ElementAt(a, i), sk->GetAtlasPageTexture(i));
        o->AddRValue("atlas_textures", &arr.value);
    }
    o->AddBool("premultiplied", sk->IsPremultiplied());
    const skel::SkeletonData* d = sk->data.get();
    // Without data the struct keeps only the three atlas members. The names, bones and slots are
    // then absent, not undefined.
    if (!d) return;
    std::vector<std::string> names;
    for (const auto& anim : d->animations) names.push_back(anim->name);
    AddStrings(o, "animation_names", names);
    // The vector is reused, and without this the skin list would begin with the animation names.
    names.clear();
    for (const auto& skin : d->skins) names.push_back(skin->name);
    AddStrings(o, "skin_names", names);

    Built bones;
    RefDynamicArrayOfRValue* ba = NewArray(bones, d->bones.size());
    for (size_t i = 0; ba && i < d->bones.size(); ++i) {
        const skel::BoneData& bone = d->bones[i];
        Built entry;
        ZKObjectBase* b = NewStruct(entry);
        if (!b) continue;
        // The parent is stored as an index but given to scripts as a name. An index of -1, or one
        // past the end of the table, yields undefined, so a bone without a parent still has the
        // member.
        if (bone.parent >= 0 && static_cast<size_t>(bone.parent) < d->bones.size())
            b->AddString("parent", d->bones[static_cast<size_t>(bone.parent)].name.c_str());
        else {
            RValue undefined;
            undefined.kind = VALUE_UNDEFINED;
            b->AddRValue("parent", &undefined);
        }
        b->AddString("name", bone.name.c_str());
        b->AddInt("index", bone.index);
        b->AddReal("length", bone.length);
        b->AddReal("x", bone.x);
        b->AddReal("y", bone.y);
        b->AddReal("rotation", bone.rotation);
        b->AddReal("scale_x", bone.scaleX);
        b->AddReal("scale_y", bone.scaleY);
        b->AddReal("shear_x", bone.shearX);
        b->AddReal("shear_y", bone.shearY);
        // The enumerator's number is exposed as it is, so renumbering that enum would change what
        // scripts read.
        b->AddInt("transform_mode", static_cast<int>(bone.inherit));
        RValue_Assign(Array_ElementAt(ba, static_cast<int>(i)), &entry.value);
    }
    o->AddRValue("bones", &bones.value);

    Built slots;
    RefDynamicArrayOfRValue* sa = NewArray(slots, d->slots.size());
    for (size_t i = 0; sa && i < d->slots.size(); ++i) {
        const skel::SlotData& slot = d->slots[i];
        Built entry;
        ZKObjectBase* s = NewStruct(entry);
        if (!s) continue;
        s->AddString("name", slot.name.c_str());
        s->AddInt("index", slot.index);
        const bool hasBone = slot.bone >= 0 && static_cast<size_t>(slot.bone) < d->bones.size();
        // A slot without a valid bone index gets the text "(none)", so this member is a string in
        // both cases, unlike "parent" of a bone, which can be undefined.
        s->AddString("bone", hasBone ? d->bones[static_cast<size_t>(slot.bone)].name.c_str() : "(none)");
        s->AddString("attachment", slot.attachmentName.c_str());
        s->AddReal("red", slot.color[0]);
        s->AddReal("green", slot.color[1]);
        s->AddReal("blue", slot.color[2]);
        s->AddReal("alpha", slot.color[3]);
        s->AddInt("blend_mode", static_cast<int>(slot.blend));
        // The dark members exist only for slots that have a dark colour, so scripts have to check
        // for them before reading.
        if (slot.hasDark) {
            s->AddReal("dark_red", slot.dark[0]);
            s->AddReal("dark_green", slot.dark[1]);
            s->AddReal("dark_blue", slot.dark[2]);
            s->AddReal("dark_alpha", 1.0);  // the dark colour has no alpha of its own
        }
        // This list is looked up by slot name through the sprite, while "attachment" above is the
        // single name held in the slot data.
        AddStrings(s, "attachments", sk->GetSlotAttachmentNames(slot.name));
        RValue_Assign(Array_ElementAt(sa, static_cast<int>(i)), &entry.value);
    }
    o->AddRValue("slots", &slots.value);
}

// Adds the key with an undefined value, so the member exists and a script can test its value
// instead of its presence.
void AddUndefined(ZKObjectBase* o, const char* key)
{
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    o->AddRValue(key, &undefined);
}

// "messages" and "frame_info" of a sprite with a sequence.
void AddSequence(ZKObjectBase* o, CSequence* seq)
{
    // Events are flattened into pairs first, because the array needs its final size when it is
    // created. A keyframe at 4 with three events gives three entries with frame 4. Keyframes that
    // are null or have no first key add nothing, while an event whose flag is false still adds an
    // entry with empty text.
    std::vector<std::pair<float, std::string>> messages;
    if (CKeyFrameStore* store = seq->messageEventKeyframes)
        for (const Keyframe* k : store->keyframes)
            if (const auto* key = k ? static_cast<const CMessageEventKey*>(k->FirstKey()) : nullptr)
                for (const auto& ev : key->events) messages.emplace_back(k->key, ev.first ? ev.second : std::string());
    {
        Built arr;
        RefDynamicArrayOfRValue* a = NewArray(arr, messages.size());
        for (size_t i = 0; a && i < messages.size(); ++i) {
            Built entry;
            ZKObjectBase* m = NewStruct(entry);
            if (!m) continue;
            m->AddReal("frame", messages[i].first);
            m->AddString("message", messages[i].second.c_str());
            RValue_Assign(Array_ElementAt(a, static_cast<int>(i)), &entry.value);
        }
        o->AddRValue("messages", &arr.value);
    }
    // Null keyframes are dropped before the array is sized, so they leave no gaps and the array
    // can be shorter than the store. A missing track or store gives an empty array.
    std::vector<const Keyframe*> keys;
    if (CSequenceBaseTrack* track = Sequence_SpriteFramesTrack(seq))
        if (const CKeyFrameStore* store = track->GetKeyframeStore())
            for (const Keyframe* k : store->keyframes)
                if (k) keys.push_back(k);
    Built arr;
    RefDynamicArrayOfRValue* a = NewArray(arr, keys.size());
    for (size_t i = 0; a && i < keys.size(); ++i) {
        Built entry;
        ZKObjectBase* f = NewStruct(entry);
        if (!f) continue;
        const auto* key = static_cast<const CSpriteFramesTrackKey*>(keys[i]->FirstKey());
        f->AddReal("frame", keys[i]->key);
        f->AddReal("duration", keys[i]->length);
        // A keyframe without a first key still gets an entry and reports image 0.
        f->AddInt("image_index", key ? key->imageIndex : 0);
        RValue_Assign(Array_ElementAt(a, static_cast<int>(i)), &entry.value);
    }
    o->AddRValue("frame_info", &arr.value);
}

void F_SpriteGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Set first so that a missing sprite, or a struct that could not be made, is not mistaken for
    // an older result.
    result.kind = VALUE_UNDEFINED;
    CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    if (!s) return;
    RValue_NewStruct(result);
    Object_SetupPrototype(&result);
    ZKObjectBase* o = RValue_GetObject(&result);
    if (!o) return;
    o->AddInt("width", s->width);
    o->AddInt("height", s->height);
    o->AddInt("xoffset", s->xOrigin);
    o->AddInt("yoffset", s->yOrigin);
    o->AddBool("transparent", s->transparent);
    o->AddBool("smooth", s->smooth);
    o->AddBool("preload", s->preload);
    o->AddInt("type", s->kind);
    o->AddReal("bbox_left", s->bboxLeft);
    o->AddReal("bbox_top", s->bboxTop);
    o->AddReal("bbox_right", s->bboxRight);
    o->AddReal("bbox_bottom", s->bboxBottom);
    o->AddString("name", s->name ? s->name : "");
    o->AddInt("num_subimages", s->frameCount);
    // A sprite without a sequence reports speed 1.0 and, on the next line, type -1.
    o->AddReal("frame_speed", s->sequence ? s->sequence->playbackSpeed : 1.0);
    o->AddInt("frame_type", s->sequence ? s->sequence->playbackSpeedType : -1);
    // This and the next member test one field, so at most one of them is true; a collisionKind
    // other than 1 or 2 makes both false.
    o->AddBool("use_mask", s->collisionKind == 1);
    o->AddBool("rotated_bounds", s->collisionKind == 2);
    // maskCount is used only while masks is present; otherwise the figure comes from
    // fileMaskCount.
    o->AddInt("num_masks", s->masks ? s->maskCount : s->fileMaskCount);
    // "frames" exists only for bitmap sprites and the skeleton members only for skeleton sprites
    // that have a skeleton. Other sprites get neither group.
    if (s->kind == SPRITE_KIND_BITMAP) AddFrames(o, s);
    if (s->kind == SPRITE_KIND_SKELETON && s->skeleton) AddSkeleton(o, s->skeleton);
    // Passes on the object the sprite already holds instead of building a new struct, unlike the
    // other nested values here.
    if (s->nineSlice)
        o->AddObject("nineslice", s->nineSlice);
    else
        AddUndefined(o, "nineslice");
    if (s->sequence) {
        AddSequence(o, s->sequence);
    } else {
        AddUndefined(o, "messages");
        AddUndefined(o, "frame_info");
    }
}

// The glyph's position on the font's texture: its own place plus the entry's source corner.
void GlyphPosition(const CFontKS* f, const FontGlyph& g, double* x, double* y)
{
    *x = g.x;
    *y = g.y;
    // With a glyph at (10, 4) and an entry at (256, 128) the result is (266, 132). Without an
    // entry the glyph's own place is already the position on the texture.
    if (f->entry) {
        *x += f->entry->x;
        *y += f->entry->y;
    }
}

void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result.kind = VALUE_UNDEFINED;
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    if (!f) return;
    RValue_NewStruct(result);
    Object_SetupPrototype(&result);
    ZKObjectBase* o = RValue_GetObject(&result);
    if (!o) return;
    o->AddInt("ascenderOffset", f->ascenderOffset);
    o->AddInt("ascender", f->ascender);
    o->AddReal("size", f->size);
    o->AddInt("spriteIndex", f->sprite);
    // The first source present wins: the texture page entry, then the glyph cache, then the font's
    // own texture id.
    o->AddInt("texture", f->entry ? TPE_TextureId(f->entry) : (f->cache ? f->cache->textureId : f->textureId));
    o->AddString("name", f->name.c_str());
    o->AddBool("bold", f->bold);
    o->AddBool("italic", f->italic);
    o->AddBool("freetype", f->IsFreeType());
    o->AddInt("sdfSpread", f->sdfSpread);
    o->AddBool("sdfEnabled", f->sdfEnabled);
    // A sprite index of 0 or more marks a sprite font, which gets much shorter glyph structs
    // below.
    const bool spriteFont = f->sprite >= 0;
    Built glyphs;
    ZKObjectBase* gs = NewStruct(glyphs);
    for (size_t i = 0; gs && i < f->glyphs.size(); ++i) {
        const FontGlyph& g = f->glyphs[i];
        Built entry;
        ZKObjectBase* e = NewStruct(entry);
        if (!e) continue;
        if (spriteFont) {
            // For a sprite font "char" is filled from g.w, while the key of the entry is still
            // made from g.ch. The position, size and kerning members are left out.
            e->AddInt("char", g.w);
        } else {
            double x = 0, y = 0;
            GlyphPosition(f, g, &x, &y);
            e->AddInt("char", g.ch);
            e->AddReal("x", x);
            e->AddReal("y", y);
            e->AddInt("w", g.w);
            e->AddInt("h", g.h);
            e->AddInt("shift", g.shift);
            e->AddInt("offset", g.offset);
            // The member is absent for a glyph without kerning, so scripts have to check for it.
            if (!g.kerning.empty()) {
                Built kerning;
                // Pairs are laid out flat: two kerning records give four elements, before and
                // amount of the first, then before and amount of the second.
                RefDynamicArrayOfRValue* a = NewArray(kerning, g.kerning.size() * 2);
                for (size_t k = 0; a && k < g.kerning.size(); ++k) {
                    RValue_AssignReal(Array_ElementAt(a, static_cast<int>(2 * k)), g.kerning[k].before);
                    RValue_AssignReal(Array_ElementAt(a, static_cast<int>(2 * k + 1)), g.kerning[k].amount);
                }
                e->AddRValue("kerning", &kerning.value);
            }
        }
        // UTF-8 needs at most four bytes for a character, so the zero fill leaves a terminator
        // behind them: U+20AC takes three bytes, followed by 0. Only cursor is passed for
        // advancing, so key still points at the first byte.
        char key[8] = {};
        char* cursor = key;
        UTF8_PutChar(&cursor, g.ch);
        // Entries are keyed by the character itself, so a script looks a glyph up by its text and
        // not by its place in the font.
        gs->AddRValue(key, &entry.value);
    }
    o->AddRValue("glyphs", &glyphs.value);
}

void F_FontCacheGlyph(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result.kind = VALUE_UNDEFINED;
    const int32_t font = Arg_GetInt32(argc, args, 0);
    // Unlike font_get_info, which quietly returns undefined, a missing font raises an error here.
    if (!Font_Exists(font)) {
        Runtime_Error("trying to get texture from non-existing font");
        return;
    }
    CFontKS* f = Font_Get(font);
    const FontGlyph* g = f ? f->GetGlyph(static_cast<uint32_t>(Arg_GetInt32(argc, args, 1))) : nullptr;
    // A character for which the font yields no glyph leaves the result undefined and raises no
    // error.
    if (!g) return;
    double x = 0, y = 0;
    GlyphPosition(f, *g, &x, &y);
    RValue_NewStruct(result);
    Object_SetupPrototype(&result);
    if (ZKObjectBase* o = RValue_GetObject(&result)) {
        o->AddReal("x", x);
        o->AddReal("y", y);
    }
}

}  // namespace

// These handlers are bound by name through Graphics_SetBuiltin and not through Function_Add, so no
// argument count is given here.
void Function_ResourceInfo_Register()
{
    Graphics_SetBuiltin("sprite_get_info", F_SpriteGetInfo);
    Graphics_SetBuiltin("font_get_info", F_FontGetInfo);
    Graphics_SetBuiltin("font_cache_glyph", F_FontCacheGlyph);
}
