// The sprite built-ins: existence, names, sizes, origins, boxes and playback speed; adding,
// replacing, duplicating, assigning, merging and deleting sprites; frames from surfaces; saving
// frames as PNG files; alpha from another sprite; nine-slice objects; collision masks; residency.
#include "Files/Function/Function_Sprite.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Console.h"
#include "Platform/TBitmap.h"

namespace {

// Gives each handler the same signature, the one Function_Add is handed below. The two instance
// pointers stay unnamed because no sprite built-in uses them, and maybe_unused lets a handler
// ignore its result or arguments without a warning. A template line may stand in front of it,
// which is how one body serves several built-ins.
#define BUILTIN(name) void name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

BUILTIN(F_SpriteExists) { RValue_AssignReal(&result, Sprite_Exists(Arg_GetInt32(argc, args, 0)) ? 1 : 0); }

BUILTIN(F_SpriteGetName) { RValue_AssignString(&result, Sprite_GetName(Arg_GetInt32(argc, args, 0))); }

// The single-field queries: -1 for an invalid sprite, never an error.
template <int Field>
BUILTIN(F_SpriteQuery)
{
    const CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    // The origin can itself be -1, since sprite_set_offset stores whatever integer it is given.
    // For the two offset queries a script therefore has to call sprite_exists to tell the cases
    // apart.
    if (!s) {
        RValue_AssignReal(&result, -1);
        return;
    }
    double v = 0;
    // Field is a template constant, so each instantiation comes down to one case. The numbers are
    // tied to the table in Function_Sprite_Register: F_SpriteQuery<3> is sprite_get_xoffset and
    // reads xOrigin. Renumber a case and its registration together, or the built-in returns
    // another field without any error.
    switch (Field) {
    case 0: v = s->frameCount; break;
    case 1: v = s->width; break;
    case 2: v = s->height; break;
    case 3: v = s->xOrigin; break;
    case 4: v = s->yOrigin; break;
    case 5: v = s->bboxMode; break;
    case 6: v = s->bboxLeft; break;
    case 7: v = s->bboxRight; break;
    case 8: v = s->bboxTop; break;
    case 9: v = s->bboxBottom; break;
    }
    RValue_AssignReal(&result, v);
}

// One body for two built-ins: with Type false it returns the speed, with Type true the speed's
// type.
template <bool Type>
BUILTIN(F_SpriteGetSpeed)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const CSprite* s = Sprite_Get(index);
    if (!s) {
        DebugConsole.Output("Sprite id %d not found\n", index);
        RValue_AssignReal(&result, -1);
        return;
    }
    // A sprite that carries a sequence plays at the sequence's speed.
    const float speed = s->sequence ? s->sequence->playbackSpeed : s->playbackSpeed;
    // Taken from the same source as the speed above. Mixing the sprite's type with the sequence's
    // speed would give a pair that was never set together.
    const int32_t type = s->sequence ? s->sequence->playbackSpeedType : s->playbackSpeedType;
    RValue_AssignReal(&result, Type ? static_cast<double>(type) : static_cast<double>(speed));
}

BUILTIN(F_SpriteSetSpeed)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        DebugConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    // The sprite's own fields are written first and the sequence copies from them, so both hold
    // the same converted values.
    s->playbackSpeed = Arg_GetFloat(argc, args, 1);
    s->playbackSpeedType = Arg_GetInt32(argc, args, 2);
    // F_SpriteGetSpeed reads the sequence when there is one. Without this copy, a speed set here
    // would not show up in sprite_get_speed.
    if (s->sequence) {
        s->sequence->playbackSpeed = s->playbackSpeed;
        s->sequence->playbackSpeedType = s->playbackSpeedType;
    }
}

BUILTIN(F_SpriteSetOffset)
{
    // The index is kept beside the pointer because Instance_SpriteChanged takes the index. The
    // bounding box setters and sprite_collision_mask follow the same pattern: change the sprite,
    // then report the change.
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->xOrigin = Arg_GetInt32(argc, args, 1);
    s->yOrigin = Arg_GetInt32(argc, args, 2);
    // This call gets no arguments and has to work from the sprite's stored state, so both origin
    // coordinates must be in place before it. The instances are told last, when the sprite is
    // consistent again.
    s->ComputeMaxRadius();
    Instance_SpriteChanged(index);
}

BUILTIN(F_SpriteSetBBoxMode)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // The mode goes through the sprite's method instead of a plain store to bboxMode, which leaves
    // the class to bring the rest of its box state in line.
    s->SetBBoxMode(Arg_GetInt32(argc, args, 1));
    Instance_SpriteChanged(index);
}

BUILTIN(F_SpriteSetBBox)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // The four box values are read as floats, so a fractional edge such as 10.5 reaches SetBBox
    // unrounded.
    s->SetBBox(Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4));
    Instance_SpriteChanged(index);
}

BUILTIN(F_SpriteCollisionMask)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // Tested before the remaining arguments are read or the sprite is touched, so a refused call
    // leaves the sprite as it was.
    if (s->kind == SPRITE_KIND_VECTOR) {
        Runtime_Error("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // Flags read this way count as set when greater than zero; both 0 and -1 mean false.
    const bool separate = Arg_GetInt32(argc, args, 1) > 0;
    const int32_t mode = Arg_GetInt32(argc, args, 2);
    const float box[4] = {Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4), Arg_GetFloat(argc, args, 5), Arg_GetFloat(argc, args, 6)};
    const int32_t kind = Arg_GetInt32(argc, args, 7);
    const int32_t tolerance = Arg_GetInt32(argc, args, 8);
    // Kind 1 is stored as 0 and every other kind as 1. SetCollisionMask still receives the kind as
    // the script gave it, so the two values must not be swapped for one another.
    s->collisionKind = kind == 1 ? 0 : 1;
    // The tolerance moves into the top byte of a 32-bit value: 128 becomes 0x80000000 and 255
    // becomes 0xFF000000. Bits above the low eight fall off, so 256 ends up as 0. The cast comes
    // before the shift because shifting 128 or more by 24 does not fit a signed 32-bit integer.
    s->SetCollisionMask(separate, mode, box, kind, static_cast<uint32_t>(tolerance) << 24);
    Instance_SpriteChanged(index);
}

BUILTIN(F_SpriteAdd)
{
    const char* name = Arg_GetString(argc, args, 0);
    // The fixed false sits between script arguments 1 and 2, so from there on each script argument
    // lands one parameter later. Sprite_Replace has the same layout after its index, but gets true
    // in that place.
    RValue_AssignReal(&result, Sprite_Add(name, Arg_GetInt32(argc, args, 1), false, Arg_GetInt32(argc, args, 2) > 0,
                                          Arg_GetInt32(argc, args, 3) > 0, Arg_GetInt32(argc, args, 4), Arg_GetInt32(argc, args, 5)));
}

BUILTIN(F_SpriteAddExt)
{
    const char* name = Arg_GetString(argc, args, 0);
    // The last flag is read with Arg_GetBool, unlike the flags of sprite_add, which are integers
    // compared with zero.
    RValue_AssignReal(&result, Sprite_AddExt(name, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3),
                                             Arg_GetBool(argc, args, 4)));
}

BUILTIN(F_SpriteReplace)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const char* name = Arg_GetString(argc, args, 1);
    // A deleted sprite's slot is no sprite: nothing to replace.
    if (!Sprite_Get(index)) {
        RValue_AssignReal(&result, -1);
        return;
    }
    // The script can see three outcomes: -1 when there was no sprite to replace, 0 when
    // Sprite_Replace failed and 1 when it succeeded.
    const bool ok = Sprite_Replace(index, name, Arg_GetInt32(argc, args, 2), true, Arg_GetInt32(argc, args, 3) > 0,
                                   Arg_GetInt32(argc, args, 4) > 0, Arg_GetInt32(argc, args, 5), Arg_GetInt32(argc, args, 6));
    RValue_AssignReal(&result, ok ? 1 : 0);
}

BUILTIN(F_SpriteDuplicate)
{
    // The pointer serves the two kind checks alone. With a missing sprite both are passed over and
    // Sprite_Duplicate receives the raw index, so its return value is what the script gets in that
    // case.
    const CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    if (s && s->kind == SPRITE_KIND_VECTOR) {
        Runtime_Error("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s && s->kind == SPRITE_KIND_SKELETON) {
        Runtime_Error("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    RValue_AssignReal(&result, Sprite_Duplicate(Arg_GetInt32(argc, args, 0)));
}

BUILTIN(F_SpriteAssign)
{
    const int32_t to = Arg_GetInt32(argc, args, 0), from = Arg_GetInt32(argc, args, 1);
    const CSprite* d = Sprite_Get(to);
    const CSprite* s = Sprite_Get(from);
    // Must come before the kind checks, which dereference both pointers. Runtime_Error returns
    // nothing, which is why it can stand in the return statement of a void function.
    if (!d || !s) return Runtime_Error("Cannot assign to or from non-existing sprite");
    // The order decides which message appears: vector is tested on both sides before skeleton. A
    // skeletal destination with a vector source is thus reported as a vector source. The texts
    // equal those MergeChecks builds for its verb, so a change of wording belongs in both places.
    if (d->kind == SPRITE_KIND_VECTOR) return Runtime_Error("sprite_assign: not supported for vector sprites - destination sprite is a vector sprite");
    if (s->kind == SPRITE_KIND_VECTOR) return Runtime_Error("sprite_assign: not supported for vector sprites - source sprite is a vector sprite");
    if (d->kind == SPRITE_KIND_SKELETON)
        return Runtime_Error("sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite");
    if (s->kind == SPRITE_KIND_SKELETON)
        return Runtime_Error("sprite_assign: not supported for skeleton based sprites - source sprite is a skeleton sprite");
    if (!Sprite_Assign(to, from)) Runtime_Error("Error assigning a sprite.");
}

BUILTIN(F_SpriteDelete)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    // A missing sprite gives -1, which keeps it apart from the 0 of a deletion that failed.
    if (!Sprite_Exists(index)) {
        RValue_AssignReal(&result, -1);
        return;
    }
    RValue_AssignReal(&result, Sprite_Delete(index) ? 1 : 0);
}

// Makes resident (Prefetch) or releases the texture pages of a bitmap sprite's frames.
void Residency(const CSprite* s, bool prefetch)
{
    // Keeps its start value when no frame leads to a page that counts, for instance when the
    // sprite has no frames.
    int32_t lastGroup = -1;
    for (int32_t f = 0; f < s->frameCount; ++f) {
        const TPE* e = s->GetFrameTPE(f);
        // A frame's texture id comes from its TPE if it has one, otherwise from the frame's own
        // texture. A negative id means there is no texture to handle.
        const int32_t id = e ? TPE_TextureId(e) : s->FrameTexture(f);
        if (id < 0) continue;
        CTexturePage* page = prefetch ? Texture_Get(id, true, true, false, true) : Texture_GetEntry(id);
        // Borrowed pages are left alone in both directions and do not count for the group either.
        // Frames that share a page simply visit it again, as the loop does not look for
        // duplicates.
        if (!page || page->borrowed) continue;
        lastGroup = page->textureGroup;
        if (!page->texture) continue;
        if (prefetch) GR_Texture_PrepareDefault(page->texture);
        else if (page->texture->device) GR_Texture_Evict(page->texture);
    }
    // Runs once after the loop, not once per frame, so the group's status is worked out when the
    // sprite's pages have been prepared. Releasing does not update it.
    if (prefetch) TextureGroup_UpdateStatus(lastGroup);
}

// Makes resident or releases the atlas pages of a skeletal sprite. False (after its line) when
// the sprite has no skeleton; a page without texture is named and skipped.
bool SkeletonResidency(const CSprite* s, int32_t index, bool prefetch, const char* fn)
{
    if (!s->skeleton) {
        DebugConsole.Output("%s: spine sprite does not have skeleton (sprite id %d)\n", fn, index);
        return false;
    }
    for (int32_t n = 0; n < s->skeleton->GetAtlasPageCount(); ++n) {
        const int32_t id = s->skeleton->GetAtlasPageTexture(n);
        // A three-way choice: a negative id gives no page, prefetching goes through Texture_Get
        // and releasing through Texture_GetEntry. The missing page then falls into the message
        // below like a page without a texture.
        CTexturePage* page = id < 0 ? nullptr : prefetch ? Texture_Get(id, true, true, false, true) : Texture_GetEntry(id);
        if (!page || !page->texture) {
            DebugConsole.Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", fn, index);
            continue;
        }
        // Comes after the texture check, so a borrowed page that lacks a texture is still named in
        // the log.
        if (page->borrowed) continue;
        if (prefetch) {
            GR_Texture_PrepareDefault(page->texture);
            // Updated for each page, since this loop keeps no last group as Residency does.
            TextureGroup_UpdateStatus(page->textureGroup);
        } else if (page->texture->device) {
            GR_Texture_Evict(page->texture);
        }
    }
    return true;
}

template <bool Prefetch>
BUILTIN(F_SpriteResidency)
{
    const char* fn = Prefetch ? "sprite_prefetch" : "sprite_flush";
    // Queued vertices may still draw with the textures about to be evicted, so they are submitted
    // first. This happens before the index is looked up, and so also when the sprite turns out to
    // be missing or unsupported.
    if (!Prefetch) VertexBuilder_Flush();
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const CSprite* s = Sprite_Get(index);
    // A missing sprite gives 0, the same value as a bitmap sprite that was handled; the log line
    // is what tells them apart. In the array form a missing sprite does not change the result
    // either.
    if (!s) {
        DebugConsole.Output("%s: Sprite id %d not found\n", fn, index);
        RValue_AssignReal(&result, 0);
        return;
    }
    if (s->kind == SPRITE_KIND_VECTOR) {
        DebugConsole.Output("%s: not supported for vector sprites (sprite id %d)\n", fn, index);
        RValue_AssignReal(&result, -1);
        return;
    }
    if (s->kind == SPRITE_KIND_SKELETON) {
        // The atlas pages are handled; the result stays -1 as for every skeletal sprite.
        SkeletonResidency(s, index, Prefetch, fn);
        RValue_AssignReal(&result, -1);
        return;
    }
    Residency(s, Prefetch);
    RValue_AssignReal(&result, 0);
}

// sprite_prefetch_multi / sprite_flush_multi over an array of sprite indices: a missing sprite is
// skipped; a vector or skeletal sprite ends the walk with -1.
template <bool Prefetch>
BUILTIN(F_SpriteResidencyMulti)
{
    const char* fn = Prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
    // Set up front so that each early return below leaves -1. The one assignment of 0 stands after
    // the loop.
    RValue_AssignReal(&result, -1);
    // The count is tested first because args[0] may be read only when there is an argument.
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_ARRAY) {
        DebugConsole.Output("%s: parameter should be array of sprite indices\n", fn);
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    // An array without elements may have no storage, so a null m_items is an error only when the
    // length is above zero. An empty array passes, walks nothing and gives 0.
    if (!a || (Array_Length(a) > 0 && !a->m_items)) {
        DebugConsole.Output("%s: array parameter invalid\n", fn);
        return;
    }
    // Nothing queued may still refer to a texture that is released.
    if (!Prefetch) VertexBuilder_Flush();
    // Sprites handled before the walk ends stay handled. For an array of bitmap, missing,
    // skeletal, bitmap: the first is processed, the second logged and skipped, the third has its
    // atlas pages processed and returns -1, and the fourth is not reached.
    for (int32_t i = 0; i < Array_Length(a); ++i) {
        const int32_t index = RValue_GetInt32(Array_ElementAt(a, i));
        const CSprite* s = Sprite_Get(index);
        if (!s) {
            DebugConsole.Output("%s: Sprite id %d not found\n", fn, index);
            continue;
        }
        if (s->kind == SPRITE_KIND_VECTOR) {
            DebugConsole.Output("%s: not supported for vector sprites (sprite id %d)\n", fn, index);
            return;
        }
        if (s->kind == SPRITE_KIND_SKELETON) {
            // Handled as in the single form; the elements after it are left.
            SkeletonResidency(s, index, Prefetch, fn);
            return;
        }
        Residency(s, Prefetch);
    }
    // Also reached when every index was missing, so 0 means that the walk got to the end, not that
    // a texture was touched.
    RValue_AssignReal(&result, 0);
}

// Turns a result into an object value. Whatever it held is freed first, because overwriting pObj
// would lose the only handle to it. The pointer is stored as it is; no reference is added here.
void ReturnObject(RValue& result, ZKObjectBase* object)
{
    RValue_Free(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

BUILTIN(F_SpriteGetNineSlice)
{
    if (argc != 1) {
        Runtime_Error("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        RValue_AssignReal(&result, -1);
        return;
    }
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        DebugConsole.Output("Sprite id %d not found\n", index);
        RValue_AssignReal(&result, -1);
        return;
    }
    // The object is created on the first request and attached to the sprite. The return value is
    // then read back from s->nineSlice, so the script receives the very object the sprite holds
    // and not a detached one.
    if (!s->nineSlice) s->SetNineSliceData(new CNineSliceData());
    ReturnObject(result, s->nineSlice);
}

BUILTIN(F_SpriteSetNineSlice)
{
    // Nothing below changes this, so the result is -1 on success as well and tells a script
    // nothing about the outcome.
    RValue_AssignReal(&result, -1);
    if (argc != 2) {
        Runtime_Error("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        DebugConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    // The kind is tested first so that an object is not converted to a number. The plain number -1
    // takes the nine-slice data off the sprite; another number, say 5, goes on to the conversion
    // below.
    if (RValue_Kind(&args[1]) != VALUE_OBJECT && RValue_GetInt32(&args[1]) == -1) {
        s->SetNineSliceData(nullptr);
        return;
    }
    if (CNineSliceData* n = NineSlice_FromValue(&args[1])) {
        s->SetNineSliceData(n);
        return;
    }
    DebugConsole.Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

// The new object belongs to no sprite until the script hands it to sprite_set_nineslice.
BUILTIN(F_SpriteNineSliceCreate) { ReturnObject(result, new CNineSliceData()); }

// sprite_merge and sprite_assign share their checks; false (after the error) when one applies.
bool MergeChecks(const CSprite* d, const CSprite* s, const char* verb)
{
    // Has to precede the loops, which dereference both pointers.
    if (!d || !s) {
        Runtime_Error("Cannot %s to or from non-existing sprite", verb);
        return false;
    }
    const char* which[2] = {"destination", "source"};
    const CSprite* both[2] = {d, s};
    // Two passes instead of one, so that a vector sprite on either side is reported ahead of a
    // skeletal one. The arrays share the index k, which pairs each sprite with its word in the
    // message.
    for (int k = 0; k < 2; ++k)
        if (both[k]->kind == SPRITE_KIND_VECTOR) {
            Runtime_Error("sprite_%s: not supported for vector sprites - %s sprite is a vector sprite", verb, which[k]);
            return false;
        }
    for (int k = 0; k < 2; ++k)
        if (both[k]->kind == SPRITE_KIND_SKELETON) {
            Runtime_Error("sprite_%s: not supported for skeleton based sprites - %s sprite is a skeleton sprite", verb, which[k]);
            return false;
        }
    return true;
}

BUILTIN(F_SpriteMerge)
{
    CSprite* d = Sprite_Get(Arg_GetInt32(argc, args, 0));
    const CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 1));
    // The destination is extended in place and the source is only read. MergeChecks has already
    // raised the error when it returns false, so nothing more is reported here.
    if (MergeChecks(d, s, "merge")) d->AddFromSprite(s);
}

BUILTIN(F_SpriteSetAlphaFromSprite)
{
    CSprite* d = Sprite_Get(Arg_GetInt32(argc, args, 0));
    const CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 1));
    if (!d || !s) return;
    // The test asks for a bitmap sprite instead of ruling out vector ones, so skeletal sprites are
    // stopped here too.
    if (d->kind != SPRITE_KIND_BITMAP) {
        Runtime_Error("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (s->kind != SPRITE_KIND_BITMAP) {
        Runtime_Error("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a vector sprite");
        return;
    }
    d->SetAlphaFromSprite(s);
}

// Writes a 32-bit bitmap as a PNG file in the save area.
void SaveBitmap(TBitmap* bitmap, const char* file)
{
    int32_t pitch = 0;
    uint8_t* rows = bitmap->Lock(0, nullptr, &pitch);
    if (rows) {
        const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
        // write_png_file gets no pitch and so expects rows without gaps. For a width of 3 a row is
        // 12 bytes: with a pitch of 12 the locked memory can be passed on directly, but with a
        // pitch of 16 the first 12 bytes of each row have to be copied together.
        if (pitch == w * 4) {
            write_png_file(file, rows, w, h);
        } else {
            // Widening the width first makes the whole product size_t, so a large bitmap does not
            // overflow 32-bit arithmetic.
            std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 4);
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(&packed[static_cast<size_t>(y) * w * 4], rows + static_cast<size_t>(y) * pitch, static_cast<size_t>(w) * 4);
            write_png_file(file, packed.data(), w, h);
        }
    }
    // Called after a failed lock as well, with a null pointer.
    bitmap->Unlock(rows);
}

BUILTIN(F_SpriteSave)
{
    const CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    if (!s) return;
    if (s->kind != SPRITE_KIND_BITMAP) {
        Runtime_Error("sprite_save: not supported for vector sprites");
        return;
    }
    const int32_t frame = Arg_GetInt32(argc, args, 1);
    const char* file = Arg_GetString(argc, args, 2);
    // SaveFrame hands over a bitmap that this function must delete. The frame number is passed on
    // as given, and null means there was nothing to save.
    TBitmap* b = s->SaveFrame(frame);
    if (!b) {
        DebugConsole.Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // Without a file name nothing is written, yet the bitmap is still deleted below.
    if (file) SaveBitmap(b, file);
    delete b;
}

BUILTIN(F_SpriteSaveStrip)
{
    const CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    const char* file = Arg_GetString(argc, args, 1);
    if (!s || !file) return;
    if (s->kind != SPRITE_KIND_BITMAP) {
        Runtime_Error("sprite_save_strip: not supported for vector sprites");
        return;
    }
    // A strip without frames would have a width of zero.
    if (s->frameCount <= 0) return;
    const int32_t w = s->width, h = s->height;
    TBitmap strip;
    strip.SetFormat(BITMAP_32BIT);
    // Frames stand side by side: three frames of 16 by 10 make a strip of 48 by 10.
    strip.SetWidth(w * s->frameCount);
    strip.SetHeight(h);
    int32_t pitch = 0;
    uint8_t* rows = strip.Lock(0, nullptr, &pitch);
    if (!rows) return;
    // Each pixel starts with zero colour bytes and a fourth byte of 255. Where a frame bitmap is
    // smaller than the sprite, the uncovered part of its cell keeps this value.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * s->frameCount; ++x) std::memcpy(rows + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4, "\0\0\0\xFF", 4);
    // A missing frame ends the loop through this flag instead of a direct return, because the
    // strip is still locked and has to be unlocked first. No file is written for a partial strip.
    bool complete = true;
    for (int32_t i = 0; i < s->frameCount && complete; ++i) {
        TBitmap* frame = s->SaveFrame(i);
        if (!frame) {
            complete = false;
            break;
        }
        int32_t framePitch = 0;
        uint8_t* fr = frame->Lock(0, nullptr, &framePitch);
        // A frame bitmap larger than the sprite would be copied past the strip's rows.
        const int32_t fw = std::min(frame->GetWidth(), w), fh = std::min(frame->GetHeight(), h);
        // Frame i begins i * w * 4 bytes into each row; with a width of 16, frame 2 starts at byte
        // 128. Source and target step by their own pitches, which may differ. A frame that cannot
        // be locked copies nothing.
        for (int32_t y = 0; fr && y < fh; ++y)
            std::memcpy(rows + static_cast<size_t>(y) * pitch + static_cast<size_t>(i) * w * 4, fr + static_cast<size_t>(y) * framePitch,
                        static_cast<size_t>(fw) * 4);
        frame->Unlock(fr);
        delete frame;
    }
    // Must happen before SaveBitmap, which takes its own lock on the strip.
    strip.Unlock(rows);
    if (!complete) {
        DebugConsole.Output("sprite_save_strip() failed - Missing bitmap data\n");
        return;
    }
    SaveBitmap(&strip, file);
}

BUILTIN(F_SpriteCreateFromSurface)
{
    // The sprite is created before the surface is read, so the script gets a valid index even if
    // the capture yields nothing. The sprite is then left empty.
    const int32_t index = Sprite_AddEmpty();
    RValue_AssignReal(&result, index);
    CSprite* s = Sprite_Get(index);
    TBitmap* b = GR_Surface_Screenshot_Part(Arg_GetInt32(argc, args, 0), Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2),
                                            Arg_GetInt32(argc, args, 3), Arg_GetInt32(argc, args, 4));
    if (!s || !b) {
        // One of the two may be null here. Deleting a null pointer does nothing, so the bitmap is
        // released in either case.
        delete b;
        return;
    }
    // Passed on as it is and, inverted, as the last parameter: exactly one of the two is true in
    // each call.
    const bool removeBackground = Arg_GetInt32(argc, args, 5) > 0;
    s->LoadFromTBitmap(b, 1, removeBackground, Arg_GetInt32(argc, args, 6) > 0, false, Arg_GetInt32(argc, args, 7), Arg_GetInt32(argc, args, 8),
                       !removeBackground);
    // The bitmap is released here, so LoadFromTBitmap must not keep a pointer to it. The same
    // holds for AddFromSurface below.
    delete b;
}

BUILTIN(F_SpriteAddFromSurface)
{
    CSprite* s = Sprite_Get(Arg_GetInt32(argc, args, 0));
    if (!s) return;
    if (s->kind != SPRITE_KIND_BITMAP) {
        Runtime_Error("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // The new frame is added to bitmaps the sprite holds itself. A sprite without them is refused
    // before the surface is captured.
    if (s->bitmapCount <= 0) {
        Runtime_Error("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    // Argument 0 is the sprite, so the surface and its rectangle sit one place later than in
    // sprite_create_from_surface.
    TBitmap* b = GR_Surface_Screenshot_Part(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3),
                                            Arg_GetInt32(argc, args, 4), Arg_GetInt32(argc, args, 5));
    if (!b) return;
    const bool removeBackground = Arg_GetInt32(argc, args, 6) > 0;
    s->AddFromSurface(b, removeBackground, Arg_GetInt32(argc, args, 7) > 0, !removeBackground);
    delete b;
}

#undef BUILTIN

}  // namespace

// Binds script names to the handlers above. The number at the end must cover the highest argument
// index a handler reads: sprite_collision_mask reads up to index 8 and is registered with 9.
void Function_Sprite_Register(int32_t majorVersion)
{
    Function_Add("sprite_exists", F_SpriteExists, 1);
    Function_Add("sprite_get_name", F_SpriteGetName, 1);
    Function_Add("sprite_get_number", F_SpriteQuery<0>, 1);
    Function_Add("sprite_get_width", F_SpriteQuery<1>, 1);
    Function_Add("sprite_get_height", F_SpriteQuery<2>, 1);
    Function_Add("sprite_get_xoffset", F_SpriteQuery<3>, 1);
    Function_Add("sprite_get_yoffset", F_SpriteQuery<4>, 1);
    Function_Add("sprite_get_bbox_mode", F_SpriteQuery<5>, 1);
    Function_Add("sprite_get_bbox_left", F_SpriteQuery<6>, 1);
    Function_Add("sprite_get_bbox_right", F_SpriteQuery<7>, 1);
    Function_Add("sprite_get_bbox_top", F_SpriteQuery<8>, 1);
    Function_Add("sprite_get_bbox_bottom", F_SpriteQuery<9>, 1);
    Function_Add("sprite_set_offset", F_SpriteSetOffset, 3);
    Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2);
    Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5);
    Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9);
    Function_Add("sprite_add", F_SpriteAdd, 6);
    Function_Add("sprite_add_ext", F_SpriteAddExt, 5);
    Function_Add("sprite_replace", F_SpriteReplace, 7);
    Function_Add("sprite_duplicate", F_SpriteDuplicate, 1);
    Function_Add("sprite_assign", F_SpriteAssign, 2);
    Function_Add("sprite_delete", F_SpriteDelete, 1);
    Function_Add("sprite_prefetch", F_SpriteResidency<true>, 1);
    Function_Add("sprite_flush", F_SpriteResidency<false>, 1);
    Function_Add("sprite_prefetch_multi", F_SpriteResidencyMulti<true>, 1);
    Function_Add("sprite_flush_multi", F_SpriteResidencyMulti<false>, 1);
    // These three names share Builtin_ReturnZero instead of a handler of their own, so scripts
    // that call them still find a function.
    Function_Add("sprite_set_cache_size", Builtin_ReturnZero, 2);
    Function_Add("sprite_set_cache_size_ext", Builtin_ReturnZero, 3);
    Function_Add("sprite_get_tpe", Builtin_ReturnZero, 2);
    Function_Add("sprite_get_nineslice", F_SpriteGetNineSlice, 1);
    Function_Add("sprite_set_nineslice", F_SpriteSetNineSlice, 2);
    Function_Add("sprite_nineslice_create", F_SpriteNineSliceCreate, 0);
    Function_Add("sprite_merge", F_SpriteMerge, 2);
    Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2);
    Function_Add("sprite_save", F_SpriteSave, 3);
    Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8);
    // Anything added after this line exists only from major version 2 on. A built-in meant for all
    // versions has to be registered above it.
    if (majorVersion < 2) return;
    Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3);
    Function_Add("sprite_get_speed", F_SpriteGetSpeed<false>, 1);
    Function_Add("sprite_get_speed_type", F_SpriteGetSpeed<true>, 1);
}
