// The skeleton built-ins: animation control, skins and attachments, bones and slots, bounds,
// lists over a sprite's skeleton data, and the draw_skeleton family. Supplied to the graphics
// table by name.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

namespace {

// Fixes one signature for the whole family, so the plain functions and the template instantiations
// all fit the BuiltinFunctionPtr column of the registration table. The value goes back through
// result; a function that returns without writing it leaves whatever the caller had put there.
#define BUILTIN(name) void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Self's skeleton; a self that is no instance (a struct method, with over a struct) has none.
CSkeletonInstance* Self(CInstance* self)
{
    // The null test must come first, because m_objectKind is read through the pointer.
    // Skeleton_ForInstance builds the record on first use, so even a getter can create one, and it
    // replaces the record after a sprite change. Callers should therefore fetch the pointer anew
    // in each call and not store it.
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE ? Skeleton_ForInstance(self) : nullptr;
}

// The mask drops the top eight bits of kind, so only the lower 24 decide the type. A missing
// argument counts as no string.
bool IsString(int argc, RValue* args, int n) { return n < argc && (args[n].kind & 0xFFFFFF) == VALUE_STRING; }

// Returns void so that a built-in can write its result and leave in one statement, as in "return
// Real(result, -1)".
void Real(RValue& r, double v) { RValue_AssignReal(&r, v); }

// A list argument that names a live ds_list; the runtime error otherwise.
bool ListArg(int argc, RValue* args, int n, int& list)
{
    // The value is stored in list before it is checked, so a caller may use it only after a true
    // return.
    list = Arg_GetInt32(argc, args, n);
    if (list < 0 || !DsExists(list, eDS_List)) {
        Runtime_Error("Data structure with index does not exist.");
        return false;
    }
    return true;
}

void AddString(int list, const std::string& text)
{
    // The list is looked up again for each string, so a list that is gone makes this a no-op
    // instead of a write through a stale pointer.
    CDS_List* l = DsList_Find(list);
    if (!l) return;
    RValue v{};
    RValue_AssignString(&v, text.c_str());
    l->Add(&v);
    RValue_Free(&v);
}

// The skeletal sprite of argument n, with the family's runtime error when it is not one.
CSprite* SkeletonSpriteArg(int argc, RValue* args, int n, const char* error)
{
    CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, n));
    if (!s || s->kind != SPRITE_KIND_SKELETON) {
        // The message is passed as an argument of "%s", so a percent sign in it could never be
        // taken as a format.
        Runtime_Error("%s", error);
        return nullptr;
    }
    return s;
}

// ---- animation --------------------------------------------------------------------------------

BUILTIN(F_AnimationSet)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, 0);
    const std::string name = Arg_GetString(argc, args, 0);
    const bool loop = argc >= 2 ? Arg_GetBool(argc, args, 1) : true;
    // SetAnimation returns true only while the new animation mixes in from the old one;
    // image_index then runs on so the blend stays smooth. False covers both a switch without mix
    // time and a name that was not found, and either one puts the instance back to frame 0.
    if (!si->SetAnimation(name.c_str(), loop, self)) {
        self->image_index = 0;
        si->SetAnimationFrame(0, 0);
    }
    Real(result, 1);
}

BUILTIN(F_AnimationGet)
{
    CSkeletonInstance* si = Self(self);
    // Both the plain and the _ext getter land here. Only a call with exactly one argument picks a
    // track; otherwise track 0 is meant.
    const int track = argc == 1 ? Arg_GetInt32(argc, args, 0) : 0;
    // The name comes back as a temporary string, which lives until the end of this statement, so
    // its c_str() is valid for the assignment.
    RValue_AssignString(&result, si ? si->GetAnimationName(track).c_str() : "");
}

BUILTIN(F_AnimationMix)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    // Both names are copied before the third argument is read, and the copies keep the pointers
    // given to SetMix valid for the call.
    const std::string from = Arg_GetString(argc, args, 0), to = Arg_GetString(argc, args, 1);
    si->SetMix(from.c_str(), to.c_str(), Arg_GetFloat(argc, args, 2));
    Real(result, 1);
}

BUILTIN(F_AnimationSetExt)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    const std::string name = Arg_GetString(argc, args, 0);
    const int track = Arg_GetInt32(argc, args, 1);
    const bool loop = argc >= 3 ? Arg_GetBool(argc, args, 2) : true;
    // SetAnimationOnTrack returns false for each track other than 0 even when it succeeds. Without
    // the track test, starting an overlay on track 1 would rewind image_index and the main
    // animation.
    if (!si->SetAnimationOnTrack(name.c_str(), track, loop, self) && track == 0) {
        self->image_index = 0;
        si->SetAnimationFrame(0, 0);
    }
    Real(result, 1);
}

BUILTIN(F_AnimationGetDuration)
{
    CSkeletonInstance* si = Self(self);
    // The duration is in seconds and does not depend on any frame rate. An unknown name gives 0
    // and a console warning.
    Real(result, si ? si->GetAnimationDuration(Arg_GetString(argc, args, 0)) : 0);
}

BUILTIN(F_AnimationGetFrames)
{
    CSkeletonInstance* si = Self(self);
    Real(result, si ? si->GetAnimationFrameCount(Arg_GetString(argc, args, 0)) : 0);
}

BUILTIN(F_AnimationClear)
{
    // ClearTrack ignores a track outside the track table, so no range check is needed here. The
    // result is 0 whether or not something was cleared.
    if (CSkeletonInstance* si = Self(self)) si->ClearTrack(Arg_GetInt32(argc, args, 0));
    Real(result, 0);
}

BUILTIN(F_AnimationGetFrame)
{
    CSkeletonInstance* si = Self(self);
    // -1 means there is no skeleton, while an empty track on a valid skeleton gives 0.
    Real(result, si ? si->GetAnimationFrame(Arg_GetInt32(argc, args, 0)) : -1);
}

BUILTIN(F_AnimationSetFrame)
{
    // Only the track time is changed here; the bones follow at the next SetPose, which sees the
    // dirty flag.
    if (CSkeletonInstance* si = Self(self)) si->SetAnimationFrame(Arg_GetInt32(argc, args, 0), Arg_GetFloat(argc, args, 1));
    Real(result, 0);
}

BUILTIN(F_AnimationIsLooping)
{
    CSkeletonInstance* si = Self(self);
    RValue_AssignBool(&result, si && si->IsTrackLooping(Arg_GetInt32(argc, args, 0)));
}

BUILTIN(F_AnimationIsFinished)
{
    CSkeletonInstance* si = Self(self);
    RValue_AssignBool(&result, si && si->IsTrackFinished(Arg_GetInt32(argc, args, 0)));
}

BUILTIN(F_AnimationGetPosition)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    const int track = Arg_GetInt32(argc, args, 0);
    // With no sprite given, the length is counted at the game speed and cut to whole frames: a
    // 1.02 second animation at 30 frames a second has 30. An animation shorter than one frame
    // counts as 0 and must leave before the division below.
    const int frames = static_cast<int>(si->GetAnimationFrames(nullptr, track));
    if (frames == 0) return Real(result, -1);
    // The fraction of the current frame is dropped first: frame 15.7 of 30 gives 15 / 30 = 0.5.
    const double p = std::trunc(si->GetAnimationFrame(track)) / frames;
    // The clamp matters because the frame number and the frame count can come from different
    // speeds: GetAnimationFrame uses FrameFps, which may be the room speed, while the count uses
    // the game speed.
    Real(result, p < 0 ? 0 : p > 1 ? 1 : p);
}

BUILTIN(F_AnimationSetPosition)
{
    // The result is set before the early returns, so each path out of the function leaves 0.
    Real(result, 0);
    CSkeletonInstance* si = Self(self);
    if (!si) return;
    const int track = Arg_GetInt32(argc, args, 0);
    double p = Arg_GetReal(argc, args, 1);
    // Brings the position into one turn of the animation: 1.25 becomes 0.25, -0.25 becomes 0.75,
    // and exactly 1 becomes 0, the first frame.
    p -= std::trunc(p);
    if (p < 0) p += 1;
    const int frames = static_cast<int>(si->GetAnimationFrames(nullptr, track));
    if (frames == 0) return;
    int frame = static_cast<int>(frames * p);
    // The upper clamp is needed although p was wrapped: a tiny negative p plus 1 rounds to exactly
    // 1, which would give frame 30 of 30. With p = 0.75 and 30 frames the product 22.5 is cut to
    // frame 22.
    frame = frame < 0 ? 0 : frame > frames - 1 ? frames - 1 : frame;
    si->SetAnimationFrame(track, static_cast<float>(frame));
}

BUILTIN(F_AnimationGetEventFrames)
{
    CSkeletonInstance* si = Self(self);
    std::vector<double> frames;
    const std::string anim = Arg_GetString(argc, args, 0), event = Arg_GetString(argc, args, 1);
    // A missing skeleton, animation or event is reported as an array holding the single value -1,
    // so a script can index element 0 in every case.
    if (!si || !si->GetEventFrames(anim.c_str(), event.c_str(), frames)) frames = {-1};
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, static_cast<int>(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) RValue_AssignReal(Array_ElementAt(a, static_cast<int>(i)), frames[i]);
}

// ---- skins and attachments --------------------------------------------------------------------

BUILTIN(F_SkinSet)
{
    Real(result, -1);
    CSkeletonInstance* si = Self(self);
    if (!si) return;
    // A skin object keeps the result at -1; anything else is taken as a skin name.
    if (CSkeletonSkin* object = argc > 0 ? SkeletonSkin_FromValue(&args[0]) : nullptr) {
        si->SetSkinObject(object);
        return;
    }
    // SetSkinByName reports nothing back, so the result is 1 for an unknown name too; the skin
    // then stays as it was.
    si->SetSkinByName(Arg_GetString(argc, args, 0));
    Real(result, 1);
}

BUILTIN(F_SkinGet)
{
    CSkeletonInstance* si = Self(self);
    RValue_AssignString(&result, si ? si->GetSkinName().c_str() : "");
}

BUILTIN(F_AttachmentSet)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    const std::string slot = Arg_GetString(argc, args, 0);
    std::string name;
    // Keeps two cases apart: a name, which may be empty, and no name at all. An argument that is
    // neither a string nor an existing sprite leaves this false, and the slot is then emptied.
    bool haveName = false;
    if (IsString(argc, args, 1)) {
        name = Arg_GetString(argc, args, 1);
        haveName = true;
    } else if (CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 1))) {
        // A sprite argument stands for an attachment named after the sprite. The first call
        // creates it as a custom attachment placed by the sprite's origin, and later calls find it
        // by name.
        name = s->name ? s->name : "";
        haveName = true;
        // Skins are searched along with the custom attachments, so a skin attachment for this slot
        // with the sprite's name is used instead of creating one. Because absence was just
        // checked, the creation can pass false for replace.
        if (!si->HasAttachment(slot.c_str(), name.c_str(), false))
            si->AddAttachmentFromSprite(name.c_str(), s, 0, static_cast<float>(s->xOrigin), static_cast<float>(s->yOrigin), 1, 1, 0, 0xFFFFFF, 1,
                                        false);
    }
    si->SetAttachment(slot.c_str(), haveName ? name.c_str() : nullptr, false);
    Real(result, 1);
}

BUILTIN(F_AttachmentGet)
{
    CSkeletonInstance* si = Self(self);
    RValue_AssignString(&result, si ? si->GetAttachmentName(Arg_GetString(argc, args, 0)).c_str() : "");
}

// One body serves six built-ins. Colour decides whether arguments 8 and 9 are read at all, and
// Replace whether an existing custom attachment of that name is exchanged.
template <bool Colour, bool Replace>
BUILTIN(F_AttachmentCreate)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    const std::string name = Arg_GetString(argc, args, 0);
    CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 1));
    const int32_t frame = Arg_GetInt32(argc, args, 2);
    // A negative frame is refused here; one past the last frame is left to WrapFrame in
    // AddAttachmentFromSprite.
    if (!s || frame < 0) return Real(result, -1);
    if (s->kind != SPRITE_KIND_BITMAP) {
        ErrorConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n", s->name ? s->name : "");
        return Real(result, -1);
    }
    // The variants without colour use opaque white, which leaves the sprite's own colours
    // unchanged when multiplied.
    const uint32_t colour = Colour ? Arg_GetUInt32(argc, args, 8) : 0xFFFFFF;
    const float alpha = Colour ? Arg_GetFloat(argc, args, 9) : 1.0f;
    si->AddAttachmentFromSprite(name.c_str(), s, frame, Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4), Arg_GetFloat(argc, args, 5),
                                Arg_GetFloat(argc, args, 6), Arg_GetFloat(argc, args, 7), colour, alpha, Replace);
    Real(result, 1);
}

BUILTIN(F_AttachmentDestroy)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return;
    const std::string name = Arg_GetString(argc, args, 0);
    // Only attachments added by script can be destroyed. A name that exists just in a skin is
    // reported as missing, and the skin keeps it.
    if (!si->DestroyCustomAttachment(name.c_str()))
        DebugConsole.Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name.c_str());
}

BUILTIN(F_AttachmentExists)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return;
    // With customOnly set the skins are not searched, so this answers only for attachments made by
    // script, whatever slot they are on.
    RValue_AssignBool(&result, si->HasAttachment(nullptr, Arg_GetString(argc, args, 0), true));
}

BUILTIN(F_CollisionDrawSet)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    // The flag lives in the instance's skeleton record, so it is gone when a sprite change makes
    // Skeleton_ForInstance build a new record.
    si->drawCollision = Arg_GetBool(argc, args, 0);
    Real(result, 1);
}

// ---- bones and slots --------------------------------------------------------------------------

template <int Op>
BUILTIN(F_Bone)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    const std::string bone = Arg_GetString(argc, args, 0);
    const int map = Arg_GetInt32(argc, args, 1);
    bool ok = false;
    switch (Op) {
    case 0: ok = si->GetBoneData(bone.c_str(), map); break;
    case 1: ok = si->SetBoneData(bone.c_str(), map); break;
    case 2: ok = si->GetBoneState(bone.c_str(), map); break;
    default: ok = si->SetBoneState(bone.c_str(), map); break;
    }
    // 0 means an unknown bone or a map that does not exist; -1 was returned earlier for no
    // skeleton.
    Real(result, ok ? 1 : 0);
}

BUILTIN(F_SlotColourSet)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    const std::string slot = Arg_GetString(argc, args, 0);
    // SetSlotColour writes red, green and blue but leaves alpha alone, so the alpha needs its own
    // call.
    si->SetSlotColour(slot.c_str(), Arg_GetUInt32(argc, args, 1));
    si->SetSlotAlpha(slot.c_str(), Arg_GetFloat(argc, args, 2));
    Real(result, 1);
}

BUILTIN(F_SlotColourGet)
{
    CSkeletonInstance* si = Self(self);
    // Two failures look different to a script: no skeleton gives -1, while an unknown slot gives
    // 4294967295 from GetSlotColour.
    Real(result, si ? si->GetSlotColour(Arg_GetString(argc, args, 0)) : -1);
}

BUILTIN(F_SlotAlphaGet)
{
    CSkeletonInstance* si = Self(self);
    Real(result, si ? si->GetSlotAlpha(Arg_GetString(argc, args, 0)) : -1);
}

BUILTIN(F_SlotDataInstance)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return Real(result, -1);
    int list = -1;
    if (!ListArg(argc, args, 0, list)) return Real(result, -1);
    // One new ds_map per slot is added to the list. Nothing here destroys those maps or clears the
    // list first, so both are left to the script.
    si->ListSlotStates(list);
    Real(result, 1);
}

// ---- lists over a sprite's data ---------------------------------------------------------------

template <int What>
BUILTIN(F_SpriteList)
{
    Real(result, -1);
    static const char* const errors[] = {"skeleton_animation_list: Sprite is not a Skeleton", "skeleton_skin_list: Sprite is not a Skeleton",
                                         "skeleton_bone_list: Sprite is not a Skeleton", "skeleton_slot_list: Sprite is not a Skeleton",
                                         "skeleton_slot_data: Sprite is not a Skeleton"};
    CSprite* s = SkeletonSpriteArg(argc, args, 0, errors[What]);
    int list = -1;
    // The sprite is tested first and short-circuits, so a call with both arguments wrong raises
    // one error, not two.
    if (!s || !ListArg(argc, args, 1, list)) return;
    // A skeletal sprite whose skeleton did not load has nothing to list.
    if (!s->skeleton || !s->skeleton->IsLoaded()) return;
    const skel::SkeletonData& d = *s->skeleton->data;
    switch (What) {
    case 0:
        for (const auto& a : d.animations) AddString(list, a->name);
        break;
    case 1:
        for (const auto& k : d.skins) AddString(list, k->name);
        break;
    case 2:
        for (const auto& b : d.bones) AddString(list, b.name);
        break;
    case 3:
        for (const auto& sl : d.slots) AddString(list, sl.name);
        break;
    default: {
        CDS_List* l = DsList_Find(list);
        for (const auto& sl : d.slots) {
            // Each entry is a key, a number and a string; the number is only a placeholder where a
            // string is given. The bone index stored in the slot is turned into the bone's name.
            const int map = DsMap_CreateEx(3, "name", 0.0, sl.name.c_str(), "bone", 0.0, d.bones[static_cast<size_t>(sl.bone)].name.c_str(),
                                           "attachment", 0.0, sl.attachmentName.empty() ? "(none)" : sl.attachmentName.c_str());
            RValue v{};
            RValue_FromReal(&v, map);
            if (l) l->Add(&v);
        }
        // The four name lists leave the result at -1 even when they succeed; only the slot data
        // variant changes it to 1.
        Real(result, 1);
        break;
    }
    }
}

// ---- bounds -----------------------------------------------------------------------------------

BUILTIN(F_GetMinMax)
{
    CSkeletonInstance* si = Self(self);
    float box[4] = {0, 0, 0, 0};
    // Without bounds the script still gets four elements, all 0. The order is left, top, right,
    // bottom.
    if (!si || !si->GetMinMax(box)) box[0] = box[1] = box[2] = box[3] = 0;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, 4);
    for (int i = 0; i < 4; ++i) RValue_AssignReal(Array_ElementAt(a, i), box[i]);
}

BUILTIN(F_GetNumBounds)
{
    CSkeletonInstance* si = Self(self);
    Real(result, si ? si->GetBoundsCount() : 0);
}

BUILTIN(F_GetBounds)
{
    CSkeletonInstance* si = Self(self);
    std::string name;
    std::vector<float> points;
    // On failure the array keeps the layout of a success, with a point count of 0 and an empty
    // name, so a script that loops over the count does nothing.
    if (!si || !si->GetBoundsPolygon(Arg_GetInt32(argc, args, 0), name, points)) {
        RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, 2);
        RValue_AssignReal(Array_ElementAt(a, 0), 0);
        RValue_AssignString(Array_ElementAt(a, 1), "");
        return;
    }
    // The layout is the point count, the name, then x and y in turn. A polygon with 4 corners has
    // 8 floats, so the array has 10 elements and element 0 is 4.
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, 2 + static_cast<int>(points.size()));
    RValue_AssignReal(Array_ElementAt(a, 0), static_cast<double>(points.size() / 2));
    RValue_AssignString(Array_ElementAt(a, 1), name.c_str());
    for (size_t i = 0; i < points.size(); ++i) RValue_AssignReal(Array_ElementAt(a, 2 + static_cast<int>(i)), points[i]);
}

BUILTIN(F_FindSlot)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return;
    int list = -1;
    if (!ListArg(argc, args, 2, list)) return;
    const float px = Arg_GetFloat(argc, args, 0), py = Arg_GetFloat(argc, args, 1);
    CSprite* s = Sprite_Get(self->sprite_index);
    if (!s || s->kind != SPRITE_KIND_SKELETON) return;
    CDS_List* l = DsList_Find(list);
    // Cleared only after the sprite was accepted, so a call that fails earlier leaves the list's
    // old content in place.
    if (l) l->Clear();
    // SetPose below runs the instance's animation update event, and a script there can change the
    // sprite or delete the instance. SetPose's own guard ends when it returns, so this one keeps
    // si and its skeleton alive until the function is done.
    SkeletonPoseGuard guard;
    const float frames = si->GetAnimationFrames(s, 0);
    si->SetPose(Math_FWrap(self->image_index, frames), self->x, self->y, self->m_state.image_xscale, self->m_state.image_yscale,
                self->m_state.image_angle, self, nullptr);
    si->skeleton->UpdateWorldTransform();
    skel::Skeleton& sk = *si->skeleton;
    // The point is tested against the world vertices as posed: the instance's angle turns only
    // the drawing and the bounds, not the bones.
    std::vector<std::string> found;
    std::vector<float> w;
    // The sign tells on which side of the line from a to b the point lies. For a = (0,0), b =
    // (10,0) and the point (5,3) it is 0 * 5 - 10 * 3 = -30. A point exactly on the line gives 0
    // and fails the strict tests below.
    auto edge = [](const float* a, const float* b, float x, float y) { return (b[1] - a[1]) * (x - a[0]) - (b[0] - a[0]) * (y - a[1]); };
    for (int slotIndex : sk.drawOrder) {
        const skel::Slot& slot = sk.slots[static_cast<size_t>(slotIndex)];
        const skel::Attachment* att = slot.attachment;
        // An empty slot shows nothing, and a slot on an inactive bone is left out of the search
        // too.
        if (!att || !sk.bones[static_cast<size_t>(slot.bone)].active) continue;
        bool inside = false;
        if (att->type == skel::AttachmentType::Region) {
            w.resize(8);
            skel::ComputeRegionWorldVertices(sk, sk.bones[static_cast<size_t>(slot.bone)], *att, w.data());
            inside = true;
            // The point must be on the negative side of all four edges. The remainder by 4 joins
            // the last corner to the first, and the loop stops at the first edge that fails.
            for (int i = 0; i < 4 && inside; ++i) inside = edge(&w[static_cast<size_t>(2 * i)], &w[static_cast<size_t>(2 * ((i + 1) % 4))], px, py) < 0;
        } else if (att->type == skel::AttachmentType::BoundingBox) {
            w.resize(static_cast<size_t>(att->worldVerticesLength));
            skel::ComputeWorldVertices(sk, slot, *att, 0, att->worldVerticesLength, w.data());
            const size_t n = w.size() / 2;
            inside = n > 0;
            // The sign is the reverse of the region test, so this accepts polygons whose corners
            // run the other way round. Being on one side of every edge describes the inside of a
            // convex polygon. The n > 0 above keeps a polygon without corners from counting as a
            // hit.
            for (size_t i = 0; i < n && inside; ++i) inside = edge(&w[2 * i], &w[2 * ((i + 1) % n)], px, py) > 0;
        } else if (att->type == skel::AttachmentType::Mesh) {
            w.resize(static_cast<size_t>(att->worldVerticesLength));
            skel::ComputeWorldVertices(sk, slot, *att, 0, att->worldVerticesLength, w.data());
            // Indices are taken in threes, and t + 2 stops before an incomplete last group. One
            // triangle holding the point is enough, so the search ends there.
            for (size_t t = 0; t + 2 < att->triangles.size() && !inside; t += 3) {
                // An index counts vertices while w holds two floats for each, hence the factor 2:
                // vertex 3 starts at w[6].
                const float* a = &w[2u * att->triangles[t]];
                const float* b = &w[2u * att->triangles[t + 1]];
                const float* c = &w[2u * att->triangles[t + 2]];
                inside = edge(a, b, px, py) < 0 && edge(b, c, px, py) < 0 && edge(c, a, px, py) < 0;
            }
        }
        if (inside) found.push_back(slot.data->name);
    }
    // Slots were collected in draw order, with the last one drawn on top, so adding them backwards
    // puts the topmost slot first in the list.
    for (auto it = found.rbegin(); it != found.rend(); ++it) AddString(list, *it);
}

// ---- drawing ----------------------------------------------------------------------------------

BUILTIN(F_DrawSkeleton)
{
    Real(result, -1);
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s || s->kind != SPRITE_KIND_SKELETON) return;
    const std::string anim = Arg_GetString(argc, args, 1), skin = Arg_GetString(argc, args, 2);
    // Self is handed on only if it is a real instance that shows this very sprite; a struct, or an
    // instance with another sprite, passes null.
    CInstance* inst = self && self->m_objectKind == OBJECT_KIND_INSTANCE && self->sprite_index == index ? self : nullptr;
    SkeletonSprite_DrawAnimation(s, anim.c_str(), skin.c_str(), Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4), Arg_GetFloat(argc, args, 5),
                                 Arg_GetFloat(argc, args, 6), Arg_GetFloat(argc, args, 7), Arg_GetFloat(argc, args, 8), Arg_GetUInt32(argc, args, 9),
                                 Arg_GetFloat(argc, args, 10), inst);
}

BUILTIN(F_DrawSkeletonTime)
{
    Real(result, -1);
    CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    if (!s || s->kind != SPRITE_KIND_SKELETON) return;
    const std::string anim = Arg_GetString(argc, args, 1), skin = Arg_GetString(argc, args, 2);
    // The arguments sit in the same places as for draw_skeleton, but no instance is handed on,
    // even when self shows this sprite.
    SkeletonSprite_DrawAtTime(s, anim.c_str(), skin.c_str(), Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4), Arg_GetFloat(argc, args, 5),
                              Arg_GetFloat(argc, args, 6), Arg_GetFloat(argc, args, 7), Arg_GetFloat(argc, args, 8), Arg_GetUInt32(argc, args, 9),
                              Arg_GetFloat(argc, args, 10));
}

BUILTIN(F_DrawSkeletonInstance)
{
    Real(result, -1);
    // Eleven arguments are read; the accessors report a missing one as an undefined argument.
    const int32_t id = Arg_GetInt32(argc, args, 0);
    CInstance* inst = id >= 0 ? Instance_FindById(id) : nullptr;
    if (!inst) {
        DebugConsole.Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* source = Skeleton_ForInstance(inst);
    if (!source) {
        DebugConsole.Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    CSprite* s = Sprite_Get(inst->sprite_index);
    if (!s || s->kind != SPRITE_KIND_SKELETON) return;
    const std::string anim = Arg_GetString(argc, args, 1), skin = Arg_GetString(argc, args, 2);
    // The drawing works on a temporary skeleton, so the animation, skin and pose given here never
    // reach the source instance's own record.
    CSkeletonInstance copy(s);
    if (!copy.Valid()) return;
    // The copy takes over the source's state first and is then overridden step by step. The order
    // matters: copying later would undo the requested animation and skin. If the animation name is
    // not found, the copied one stays.
    copy.CopyFrom(*source);
    copy.SetAnimation(anim.c_str(), true, nullptr);
    copy.ReleaseSkinObject();
    // An empty name is turned into null, which SetSkinByName takes as the sprite's default skin.
    copy.SetSkinByName(skin.empty() ? nullptr : skin.c_str());
    // No instance is passed, so no animation update event runs for this temporary skeleton.
    copy.SetPose(Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4), Arg_GetFloat(argc, args, 5), Arg_GetFloat(argc, args, 6),
                 Arg_GetFloat(argc, args, 7), Arg_GetFloat(argc, args, 8), nullptr, nullptr);
    // The source's slots show their attachments again where the copy has custom ones of that name.
    for (size_t i = 0; i < source->skeleton->slots.size() && i < copy.skeleton->slots.size(); ++i) {
        const skel::Attachment* a = source->skeleton->slots[i].attachment;
        if (a) copy.SetAttachment(copy.skeleton->slots[i].data->name.c_str(), a->name.c_str(), true);
    }
    SkeletonSprite_DrawSkeleton(s->skeleton, *copy.skeleton, Arg_GetUInt32(argc, args, 9), Arg_GetFloat(argc, args, 10), copy.angle,
                                copy.skeleton->x, copy.skeleton->y);
}

BUILTIN(F_DrawSkeletonCollision)
{
    Real(result, -1);
    CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    if (!s || s->kind != SPRITE_KIND_SKELETON) return;
    const std::string anim = Arg_GetString(argc, args, 1);
    // There is no skin argument, so position, scale, angle and the rest start one place earlier
    // than in draw_skeleton.
    SkeletonSprite_DrawCollision(s, anim.c_str(), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4),
                                 Arg_GetFloat(argc, args, 5), Arg_GetFloat(argc, args, 6), Arg_GetFloat(argc, args, 7));
}

BUILTIN(F_SkinCreate)
{
    CSkeletonInstance* si = Self(self);
    if (!si) return;
    const std::string name = Arg_GetString(argc, args, 0);
    // The count is tested before args[1] is read. The same test in the message reports a missing
    // argument as "undefined".
    if (argc < 2 || (args[1].kind & 0xFFFFFF) != VALUE_ARRAY) {
        Runtime_Error("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", argc < 2 ? "undefined" : RValue_KindName(&args[1]));
        return;
    }
    std::vector<std::string> names;
    RefDynamicArrayOfRValue* a = args[1].pArray;
    // An array value without storage counts as empty, which leads to a skin made from no names.
    const int n = a ? Array_Length(a) : 0;
    for (int i = 0; i < n; ++i) {
        const RValue* e = Array_ElementAt(a, i);
        if ((e->kind & 0xFFFFFF) != VALUE_STRING) {
            Runtime_Error("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i, RValue_KindName(e));
            // A wrong element is reported with its index and skipped, so the strings after it are
            // still collected.
            continue;
        }
        // The element is treated as an argument list of length 1, which reuses the normal string
        // conversion.
        names.push_back(Arg_GetString(1, const_cast<RValue*>(e), 0));
    }
    ZKObjectBase* skin = SkeletonSkin_AsObject(si->CreateSkin(name.c_str(), names));
    if (!skin) return;
    // The old content of result is released before its fields are overwritten directly; otherwise
    // anything it held would be lost without being freed.
    RValue_Free(&result);
    result.pObj = skin;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

}  // namespace

void Function_Skeleton_Register()
{
    SkeletonCollision_Install();
    // Several names share one function: colour and color spellings, and the plain and _ext
    // animation getters. The numbers and flags in the template arguments are the ones the function
    // bodies switch on.
    struct {
        const char* name;
        BuiltinFunctionPtr fn;
    } const table[] = {
        {"skeleton_animation_set", F_AnimationSet},
        {"skeleton_animation_get", F_AnimationGet},
        {"skeleton_animation_get_ext", F_AnimationGet},
        {"skeleton_animation_mix", F_AnimationMix},
        {"skeleton_animation_set_ext", F_AnimationSetExt},
        {"skeleton_animation_get_duration", F_AnimationGetDuration},
        {"skeleton_animation_get_frames", F_AnimationGetFrames},
        {"skeleton_animation_clear", F_AnimationClear},
        {"skeleton_skin_set", F_SkinSet},
        {"skeleton_skin_get", F_SkinGet},
        {"skeleton_skin_create", F_SkinCreate},
        {"skeleton_attachment_set", F_AttachmentSet},
        {"skeleton_attachment_get", F_AttachmentGet},
        {"skeleton_attachment_create", F_AttachmentCreate<false, false>},
        {"skeleton_attachment_create_colour", F_AttachmentCreate<true, false>},
        {"skeleton_attachment_create_color", F_AttachmentCreate<true, false>},
        {"skeleton_attachment_replace", F_AttachmentCreate<false, true>},
        {"skeleton_attachment_replace_colour", F_AttachmentCreate<true, true>},
        {"skeleton_attachment_replace_color", F_AttachmentCreate<true, true>},
        {"skeleton_attachment_destroy", F_AttachmentDestroy},
        {"skeleton_attachment_exists", F_AttachmentExists},
        {"skeleton_collision_draw_set", F_CollisionDrawSet},
        {"skeleton_bone_data_get", F_Bone<0>},
        {"skeleton_bone_data_set", F_Bone<1>},
        {"skeleton_bone_state_get", F_Bone<2>},
        {"skeleton_bone_state_set", F_Bone<3>},
        {"draw_skeleton", F_DrawSkeleton},
        {"draw_skeleton_time", F_DrawSkeletonTime},
        {"draw_skeleton_instance", F_DrawSkeletonInstance},
        {"draw_skeleton_collision", F_DrawSkeletonCollision},
        {"skeleton_animation_list", F_SpriteList<0>},
        {"skeleton_skin_list", F_SpriteList<1>},
        {"skeleton_bone_list", F_SpriteList<2>},
        {"skeleton_slot_list", F_SpriteList<3>},
        {"skeleton_slot_data", F_SpriteList<4>},
        {"skeleton_slot_data_instance", F_SlotDataInstance},
        {"skeleton_slot_colour_set", F_SlotColourSet},
        {"skeleton_slot_color_set", F_SlotColourSet},
        {"skeleton_slot_colour_get", F_SlotColourGet},
        {"skeleton_slot_color_get", F_SlotColourGet},
        {"skeleton_slot_alpha_get", F_SlotAlphaGet},
        {"skeleton_animation_get_frame", F_AnimationGetFrame},
        {"skeleton_animation_set_frame", F_AnimationSetFrame},
        {"skeleton_animation_is_looping", F_AnimationIsLooping},
        {"skeleton_animation_is_finished", F_AnimationIsFinished},
        {"skeleton_animation_get_position", F_AnimationGetPosition},
        {"skeleton_animation_set_position", F_AnimationSetPosition},
        {"skeleton_animation_get_event_frames", F_AnimationGetEventFrames},
        {"skeleton_get_minmax", F_GetMinMax},
        {"skeleton_get_num_bounds", F_GetNumBounds},
        {"skeleton_get_bounds", F_GetBounds},
        {"skeleton_find_slot", F_FindSlot},
    };
    for (const auto& e : table) Graphics_SetBuiltin(e.name, e.fn);
}
