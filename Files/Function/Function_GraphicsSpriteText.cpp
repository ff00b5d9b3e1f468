// The sprite and text drawing built-ins: argument forms, the frame rules and existence checks of
// the sprite family, the defaults of the text family, and the direct entries of compiled code.
// Registered by Function_Graphics.cpp.
//
// The sprite drawers and the text drawer are reached through weak references: a build without
// them answers "not available" once per name, and links them as soon as they are present.
#include <cmath>
#include <set>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Console.h"

// The sprite table and drawers (weak: null while not linked in).
class CSprite;
// Serves script calls and direct calls of compiled code that draw or measure sprites and text. A
// sprite handler checks that its drawer is linked in, settles the frame, checks that the sprite
// exists and, for some drawers, its kind, and then calls the drawer; text handlers need only the
// first check. The Direct_ functions print no "not available" message and have their own rule for
// negative subimages. Draw_CurrentInstance is shared state that tells a drawer whose sprite it
// draws. A weak function that is not linked has a null address, so it must be tested before it is
// called.
bool Sprite_Exists(int32_t index) __attribute__((weak));
void Graphics_DrawSprite(int32_t sprite, float frame, float x, float y) __attribute__((weak));
void Graphics_DrawSpriteExt(int32_t sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                            float alpha) __attribute__((weak));
void Graphics_DrawSelf(CInstance* instance) __attribute__((weak));
// Serves the plain and the _ext handler alike; the plain one fills in white and the current draw
// alpha.
void Graphics_DrawSpriteStretched(int32_t sprite, int32_t frame, float x, float y, float w, float h, uint32_t colour, float alpha)
    __attribute__((weak));
void Graphics_DrawSpritePart(int32_t sprite, int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                             float yscale, uint32_t colour, float alpha) __attribute__((weak));
void Graphics_DrawSpriteGeneral(int32_t sprite, int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                                float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
    __attribute__((weak));
void Graphics_DrawSpritePos(int32_t sprite, int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            float alpha) __attribute__((weak));
// The area is the size of the running room, which the handlers get from RoomArea.
void Graphics_DrawSpriteTiled(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, uint32_t colour, float alpha,
                              float areaWidth, float areaHeight)
    __attribute__((weak));

// The handlers take 0 as an ordinary sprite, 1 as a vector sprite and 2 as a skeletal one. Without
// this function a sprite counts as kind 0.
int32_t Graphics_SpriteKind(int32_t sprite) __attribute__((weak));
int64_t Graphics_SpriteTexture(int32_t sprite, int32_t frame) __attribute__((weak));
// Returns false when it has no coordinates to give; F_SpriteGetUVs then uses its defaults.
bool Graphics_SpriteUVs(int32_t sprite, int32_t frame, double out[8]) __attribute__((weak));

// The text drawer (weak).
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth) __attribute__((weak));
// The handlers whose scripts give no separation or wrap width pass -1 for both.
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, float alpha) __attribute__((weak));
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale, float yscale,
                          float angle) __attribute__((weak));
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale, float yscale,
                                float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) __attribute__((weak));
int32_t Text_GetWidth(const char* text, int32_t separation, int32_t wrapWidth) __attribute__((weak));
int32_t Text_GetHeight(const char* text, int32_t separation, int32_t wrapWidth) __attribute__((weak));

// A plain pointer without ownership, through which a drawer can find the instance without an extra
// parameter. It is null when the sprite drawn is not the caller's own.
CInstance* Draw_CurrentInstance = nullptr;

namespace {

float F(int argc, RValue* args, int n) { return Arg_GetFloat(argc, args, n); }
int32_t I(int argc, RValue* args, int n) { return Arg_GetInt32(argc, args, n); }
uint32_t C(int argc, RValue* args, int n) { return static_cast<uint32_t>(Arg_GetInt32(argc, args, n)); }

// True when the family's drawer is linked in; otherwise says so once per built-in.
bool Have(const void* function)
{
    // Callers pass the address of a weak function, so null means that it is not linked in.
    if (function) return true;
    // Lives as long as the program, so a script that draws in every frame gets one line per
    // built-in and not one per frame.
    static std::set<std::string> told;
    // Without a current entry or a name the text is "?", and such calls share a single message.
    const char* name = CurrentBuiltinEntry && CurrentBuiltinEntry->name ? CurrentBuiltinEntry->name : "?";
    // The second member tells whether the name was new, so the test and the record are one step.
    if (told.insert(name).second) DebugConsole.Output("%s: not available in this build\n", name);
    return false;
}

// "Trying to draw non-existing sprite." for an unknown index; true when it exists.
bool SpriteThere(int32_t sprite)
{
    // The first operand asks whether the function is linked in, the second calls it. Without a
    // sprite table no sprite counts as existing, and the error is raised.
    if (Sprite_Exists && Sprite_Exists(sprite)) return true;
    Runtime_Error("Trying to draw non-existing sprite.");
    return false;
}

// The kind checks of the families that cannot draw every kind: a skeletal sprite is reported
// (and, unless reject is set, drawn all the same); with reject set a vector sprite is reported too,
// and false ends the call.
bool KindAllowed(int32_t sprite, const char* name, bool reject)
{
    const int32_t kind = Graphics_SpriteKind ? Graphics_SpriteKind(sprite) : 0;
    // With reject unset a vector sprite passes without a message, as in the stretched and tiled
    // handlers.
    if (kind == 1 && reject) {
        Runtime_Error("%s: not supported for vector sprites", name);
        return false;
    }
    if (kind == 2) {
        Runtime_Error("%s: not supported for skeleton based sprites", name);
        // The error is raised either way and only the answer differs: with reject unset it is
        // true, so the draw goes ahead once Runtime_Error returns.
        return !reject;
    }
    return true;
}

// Self as an instance, or null: code run with a struct as self (a struct's method, with over a
// struct) has no instance, and the instance fields would be read past the end of the struct.
CInstance* AsInstance(CInstance* self) { return self && self->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr; }

// Gives 0 when there is no instance. The fraction is kept, and callers floor or cut it as their
// own rule asks.
float CurrentFrame(CInstance* self)
{
    self = AsInstance(self);
    return self ? self->image_index : 0.0f;
}

// The instance on whose behalf a sprite is drawn: self when its own sprite is the one drawn.
CInstance* OwnerOf(CInstance* self, int32_t sprite)
{
    // The struct check has to come first, because sprite_index may be read only from a real
    // instance. An instance that shows another sprite gives null.
    self = AsInstance(self);
    return self && self->sprite_index == sprite ? self : nullptr;
}

// Rule R1: a subimage within the math epsilon of -1 takes the instance's frame as it is.
float FrameR1(CInstance* self, float subimg)
{
    const float eps = static_cast<float>(g_MathEpsilon);
    // With an epsilon of 0.00001 and an image_index of 2.5, a subimage of -1 gives 2.5 with its
    // fraction, while -0.5 or -2 is returned as given.
    if (static_cast<double>(std::fabs(subimg + 1.0f)) < static_cast<double>(eps)) return CurrentFrame(self);
    return subimg;
}

// Rule R2: exactly -1 takes the floored frame.
int32_t FrameR2(CInstance* self, int32_t subimg)
{
    // With an image_index of 2.7 a subimage of -1 gives 2; other numbers, -2 included, are passed
    // through.
    return subimg == -1 ? Real_ToInt32(std::floor(CurrentFrame(self))) : subimg;
}

bool RoomArea(float* w, float* h)
{
    // Without a running room the outputs are not written, and the tiled handlers end the call.
    if (!g_RunRoom) return false;
    *w = static_cast<float>(g_RunRoom->width);
    *h = static_cast<float>(g_RunRoom->height);
    return true;
}

// sep' and w' of the measuring built-ins: clamped to 32 bits, rounded half away from zero.
int32_t RoundArg(double v)
{
    // Has to come first: NaN passes both limit tests below, and converting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    // The limits are applied before the cast, because converting a double outside the 32-bit range
    // is undefined. So 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
    if (v < -2147483648.0) v = -2147483648.0;
    if (v > 2147483647.0) v = 2147483647.0;
    return static_cast<int32_t>(std::round(v));
}

}  // namespace

// ---- sprites -------------------------------------------------------------------------------------

void Direct_draw_self(CInstance* self)
{
    // A missing drawer ends the call silently here; for script calls F_DrawSelf has already
    // reported it through Have.
    if (!self || !Graphics_DrawSelf) return;
    self = AsInstance(self);
    // Self is tested again because AsInstance turns a struct into null, and sprite_index must not
    // be read through that.
    if (!self || !(Sprite_Exists && Sprite_Exists(self->sprite_index))) {  // a struct has no sprite
        Runtime_Error("Trying to draw non-existing sprite.");
        return;
    }
    // Set just before the drawer runs and cleared just after, so the pointer does not outlast the
    // draw.
    Draw_CurrentInstance = self;
    Graphics_DrawSelf(self);
    Draw_CurrentInstance = nullptr;
}

void Direct_draw_sprite(CInstance* self, int32_t sprite, float subimg, float x, float y)
{
    if (!Graphics_DrawSprite) return;
    // Here any negative subimage takes the instance's frame, cut to a whole number: an image_index
    // of 3.8 gives 3. F_DrawSprite goes through FrameR1 instead, which reacts only near -1 and
    // keeps the fraction.
    if (subimg < 0) subimg = std::trunc(CurrentFrame(self));
    if (!(Sprite_Exists && Sprite_Exists(sprite))) {
        Runtime_Error("Unable to render sprite %d\n", sprite);
        return;
    }
    Graphics_DrawSprite(sprite, subimg, x, y);
}

void Direct_draw_sprite_ext(CInstance* self, int32_t sprite, float subimg, float x, float y, float xscale, float yscale, float rot,
                            uint32_t colour, float alpha)
{
    if (!Graphics_DrawSpriteExt) return;
    // The same negative rule as in Direct_draw_sprite, settled before the sprite is checked.
    if (subimg < 0) subimg = std::trunc(CurrentFrame(self));
    if (!(Sprite_Exists && Sprite_Exists(sprite))) {
        Runtime_Error("Unable to render sprite %d\n", sprite);
        return;
    }
    // Saved and put back after the call, so a draw made in the middle of another one leaves the
    // outer draw's instance in place.
    CInstance* previous = Draw_CurrentInstance;
    Draw_CurrentInstance = OwnerOf(self, sprite);
    // The mask removes the top byte of the colour; opacity travels only in the separate alpha.
    Graphics_DrawSpriteExt(sprite, subimg, x, y, xscale, yscale, rot, colour & 0xFFFFFFu, alpha);
    Draw_CurrentInstance = previous;
}

GFX_BUILTIN(F_DrawSelf)
{
    // The check is made here and not in the direct function, so the message can carry the name of
    // the running built-in.
    if (Have(reinterpret_cast<const void*>(Graphics_DrawSelf))) Direct_draw_self(self);
}

GFX_BUILTIN(F_DrawSprite)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSprite))) return;
    const int32_t sprite = I(argc, args, 0);
    // The frame depends on self and the argument alone, so it can be settled before the sprite is
    // known to exist.
    const float frame = FrameR1(self, F(argc, args, 1));
    // The position is read only when the sprite exists; otherwise the error has been raised and
    // nothing is drawn.
    if (SpriteThere(sprite)) Graphics_DrawSprite(sprite, frame, F(argc, args, 2), F(argc, args, 3));
}

GFX_BUILTIN(F_DrawSpriteExt)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpriteExt))) return;
    const int32_t sprite = I(argc, args, 0);
    const float frame = FrameR1(self, F(argc, args, 1));
    if (!SpriteThere(sprite)) return;
    // The same save and restore as in Direct_draw_sprite_ext. It comes after the existence check,
    // so the early return has nothing to put back.
    CInstance* previous = Draw_CurrentInstance;
    Draw_CurrentInstance = OwnerOf(self, sprite);
    Graphics_DrawSpriteExt(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6),
                           C(argc, args, 7), F(argc, args, 8));
    Draw_CurrentInstance = previous;
}

GFX_BUILTIN(F_DrawSpriteStretched)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpriteStretched))) return;
    const int32_t sprite = I(argc, args, 0);
    // The subimage is an integer by now, so rule R2 can match -1 exactly, and the drawer gets a
    // whole frame.
    const int32_t frame = FrameR2(self, I(argc, args, 1));
    // Reject is unset, so a skeletal sprite is reported but still drawn. White and the current
    // draw alpha take the place of the arguments that only the _ext form has.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_stretched", false))
        Graphics_DrawSpriteStretched(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), 0xFFFFFF,
                                     Draw_GetAlpha());
}

GFX_BUILTIN(F_DrawSpriteStretchedExt)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpriteStretched))) return;
    const int32_t sprite = I(argc, args, 0);
    const int32_t frame = FrameR2(self, I(argc, args, 1));
    // The name is used only in the error text, so it has to follow the name scripts call.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_stretched_ext", false))
        Graphics_DrawSpriteStretched(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), C(argc, args, 6),
                                     F(argc, args, 7));
}

GFX_BUILTIN(F_DrawSpritePart)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpritePart))) return;
    const int32_t sprite = I(argc, args, 0);
    const int32_t frame = FrameR2(self, I(argc, args, 1));
    // Reject is set, so vector and skeletal sprites end the call. The plain form uses a scale of 1
    // on both axes, white and the current draw alpha.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_part", true))
        Graphics_DrawSpritePart(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6),
                                F(argc, args, 7), 1, 1, 0xFFFFFF, Draw_GetAlpha());
}

GFX_BUILTIN(F_DrawSpritePartExt)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpritePart))) return;
    const int32_t sprite = I(argc, args, 0);
    const int32_t frame = FrameR2(self, I(argc, args, 1));
    // Arguments 2 to 5 are the source rectangle, 6 and 7 the position, 8 and 9 the scale, 10 the
    // colour and 11 the alpha.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_part_ext", true))
        Graphics_DrawSpritePart(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6),
                                F(argc, args, 7), F(argc, args, 8), F(argc, args, 9), C(argc, args, 10), F(argc, args, 11));
}

GFX_BUILTIN(F_DrawSpriteGeneral)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpriteGeneral))) return;
    const int32_t sprite = I(argc, args, 0);
    const int32_t frame = FrameR2(self, I(argc, args, 1));
    // Compared with the part form, argument 10 is an angle, 11 to 14 are four colours and 15 is
    // the alpha.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_general", true))
        Graphics_DrawSpriteGeneral(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6),
                                   F(argc, args, 7), F(argc, args, 8), F(argc, args, 9), F(argc, args, 10), C(argc, args, 11),
                                   C(argc, args, 12), C(argc, args, 13), C(argc, args, 14), F(argc, args, 15));
}

GFX_BUILTIN(F_DrawSpritePos)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpritePos))) return;
    const int32_t sprite = I(argc, args, 0);
    const int32_t frame = I(argc, args, 1);  // passed on unchanged, -1 included
    // Arguments 2 to 9 are four corner points as x, y pairs, and the alpha follows at 10.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_pos", true))
        Graphics_DrawSpritePos(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6),
                               F(argc, args, 7), F(argc, args, 8), F(argc, args, 9), F(argc, args, 10));
}

GFX_BUILTIN(F_DrawSpriteTiled)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpriteTiled))) return;
    float w = 0, h = 0;
    // The room size is the area to cover, so without a running room the call ends silently before
    // the sprite is even looked at.
    if (!RoomArea(&w, &h)) return;
    const int32_t sprite = I(argc, args, 0);
    const int32_t frame = FrameR2(self, I(argc, args, 1));
    // A skeletal sprite is reported and still tiled, as reject is unset. Both scales are 1 in this
    // form.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_tiled", false))
        Graphics_DrawSpriteTiled(sprite, frame, F(argc, args, 2), F(argc, args, 3), 1, 1, 0xFFFFFF, Draw_GetAlpha(), w, h);
}

GFX_BUILTIN(F_DrawSpriteTiledExt)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_DrawSpriteTiled))) return;
    float w = 0, h = 0;
    if (!RoomArea(&w, &h)) return;
    const int32_t sprite = I(argc, args, 0);
    const int32_t frame = FrameR2(self, I(argc, args, 1));
    // Arguments 4 and 5 are the scale, 6 the colour and 7 the alpha; the area still comes from the
    // room and not from the script.
    if (SpriteThere(sprite) && KindAllowed(sprite, "draw_sprite_tiled_ext", false))
        Graphics_DrawSpriteTiled(sprite, frame, F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), C(argc, args, 6),
                                 F(argc, args, 7), w, h);
}

// sprite_get_texture and sprite_get_uvs: a negative subimage takes the instance's floored frame.
GFX_BUILTIN(F_SpriteGetTexture)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_SpriteTexture))) return;
    const int32_t sprite = I(argc, args, 0);
    int32_t frame = I(argc, args, 1);
    // Wider than rule R2, which reacts to -1 alone: -3 also takes the instance's frame here, or 0
    // when self is not an instance.
    if (frame < 0) frame = Real_ToInt32(std::floor(CurrentFrame(self)));
    if (!(Sprite_Exists && Sprite_Exists(sprite))) {
        Runtime_Error("Trying to get texture from non-existing sprite.");
        return;
    }
    const int32_t kind = Graphics_SpriteKind ? Graphics_SpriteKind(sprite) : 0;
    if (kind == 1 || kind == 2) {
        // Written before the error is raised, so -1 is in place even if Runtime_Error does not
        // come back.
        RValue_AssignReal(&result, -1);
        Runtime_Error(kind == 1 ? "sprite_get_texture: not supported for vector sprites" : "sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    RValue_AssignInt64(&result, Graphics_SpriteTexture(sprite, frame));
    // Only the tag changes: the 64 bits stored on the line before are now read as a pointer, a
    // form that F_DrawPrimitiveBeginTexture takes as its texture. The order matters, since the
    // assignment sets its own kind.
    result.kind = VALUE_PTR;
}

GFX_BUILTIN(F_SpriteGetUVs)
{
    if (!Have(reinterpret_cast<const void*>(Graphics_SpriteUVs))) return;
    const int32_t sprite = I(argc, args, 0);
    int32_t frame = I(argc, args, 1);
    if (frame < 0) frame = Real_ToInt32(std::floor(CurrentFrame(self)));
    if (!(Sprite_Exists && Sprite_Exists(sprite))) {
        Runtime_Error("Trying to get texture from non-existing sprite.");
        return;
    }
    // Any kind other than 0 ends the call, and the result stays as the caller preset it.
    if (Graphics_SpriteKind && Graphics_SpriteKind(sprite) != 0) {
        Runtime_Error("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    double uv[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    // The defaults are written again on failure, because the function was given uv itself and may
    // have changed part of it before it returned false.
    if (!Graphics_SpriteUVs(sprite, frame, uv)) {
        const double d[8] = {0, 0, 1, 1, 0, 0, 1, 1};
        for (int i = 0; i < 8; ++i) uv[i] = d[i];
    }
    RValue_MakeRealArray(&result, 8, uv);
}

// ---- text ----------------------------------------------------------------------------------------

GFX_BUILTIN(F_DrawText)
{
    // Separation and wrap width are both -1 because the script gives neither; F_DrawTextExt takes
    // them from arguments 3 and 4.
    if (Have(reinterpret_cast<const void*>(Text_Draw))) Text_Draw(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), -1, -1);
}

GFX_BUILTIN(F_DrawTextExt)
{
    if (Have(reinterpret_cast<const void*>(Text_Draw)))
        Text_Draw(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), I(argc, args, 3), I(argc, args, 4));
}

GFX_BUILTIN(F_DrawTextColour)
{
    // Arguments 3 to 6 are four colours and 7 is the alpha, so this call does not depend on the
    // current draw colour for them.
    if (Have(reinterpret_cast<const void*>(Text_DrawColour)))
        Text_DrawColour(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), -1, -1, C(argc, args, 3), C(argc, args, 4),
                        C(argc, args, 5), C(argc, args, 6), F(argc, args, 7));
}

GFX_BUILTIN(F_DrawTextExtColour)
{
    // Separation and wrap width at 3 and 4 push the colours to 5 through 8 and the alpha to 9.
    if (Have(reinterpret_cast<const void*>(Text_DrawColour)))
        Text_DrawColour(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), I(argc, args, 3), I(argc, args, 4), C(argc, args, 5),
                        C(argc, args, 6), C(argc, args, 7), C(argc, args, 8), F(argc, args, 9));
}

GFX_BUILTIN(F_DrawTextTransformed)
{
    // Arguments 3 to 5 are the x scale, the y scale and the angle. No colour is passed, so this
    // form goes to a different drawer than the coloured one.
    if (Have(reinterpret_cast<const void*>(Text_DrawTransformed)))
        Text_DrawTransformed(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), -1, -1, F(argc, args, 3), F(argc, args, 4),
                             F(argc, args, 5));
}

GFX_BUILTIN(F_DrawTextExtTransformed)
{
    // The same transform as above, moved to arguments 5 to 7 by separation and wrap width.
    if (Have(reinterpret_cast<const void*>(Text_DrawTransformed)))
        Text_DrawTransformed(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), I(argc, args, 3), I(argc, args, 4),
                             F(argc, args, 5), F(argc, args, 6), F(argc, args, 7));
}

GFX_BUILTIN(F_DrawTextTransformedColour)
{
    // The transform at 3 to 5 comes before the colours at 6 to 9, with the alpha last at 10.
    if (Have(reinterpret_cast<const void*>(Text_DrawTransformedColour)))
        Text_DrawTransformedColour(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), -1, -1, F(argc, args, 3),
                                   F(argc, args, 4), F(argc, args, 5), C(argc, args, 6), C(argc, args, 7), C(argc, args, 8),
                                   C(argc, args, 9), F(argc, args, 10));
}

GFX_BUILTIN(F_DrawTextExtTransformedColour)
{
    // The longest form: separation and wrap width at 3 and 4, the transform at 5 to 7, colours at
    // 8 to 11 and alpha at 12. Each index has to move if an argument is put in ahead of it.
    if (Have(reinterpret_cast<const void*>(Text_DrawTransformedColour)))
        Text_DrawTransformedColour(F(argc, args, 0), F(argc, args, 1), Arg_GetString(argc, args, 2), I(argc, args, 3), I(argc, args, 4),
                                   F(argc, args, 5), F(argc, args, 6), F(argc, args, 7), C(argc, args, 8), C(argc, args, 9),
                                   C(argc, args, 10), C(argc, args, 11), F(argc, args, 12));
}

GFX_BUILTIN(F_StringWidth)
{
    // Returns before anything is written, so without the measuring function the result stays as
    // the caller preset it.
    if (!Have(reinterpret_cast<const void*>(Text_GetWidth))) return;
    // Makes a copy of its own, so the text stays valid while it is measured, whatever becomes of
    // the argument's storage.
    const std::string text = Arg_GetString(argc, args, 0);
    RValue_AssignReal(&result, Text_GetWidth(text.c_str(), -1, -1));
}

GFX_BUILTIN(F_StringHeight)
{
    if (!Have(reinterpret_cast<const void*>(Text_GetHeight))) return;
    const std::string text = Arg_GetString(argc, args, 0);
    RValue_AssignReal(&result, Text_GetHeight(text.c_str(), -1, -1));
}

GFX_BUILTIN(F_StringWidthExt)
{
    if (!Have(reinterpret_cast<const void*>(Text_GetWidth))) return;
    // Copied before arguments 1 and 2 are converted, so those conversions cannot disturb the text.
    const std::string text = Arg_GetString(argc, args, 0);
    // Read as doubles and rounded, not cut: a width of 99.5 becomes 100, and NaN becomes 0.
    RValue_AssignReal(&result, Text_GetWidth(text.c_str(), RoundArg(Arg_GetReal(argc, args, 1)), RoundArg(Arg_GetReal(argc, args, 2))));
}

GFX_BUILTIN(F_StringHeightExt)
{
    if (!Have(reinterpret_cast<const void*>(Text_GetHeight))) return;
    const std::string text = Arg_GetString(argc, args, 0);
    // Rounds exactly as F_StringWidthExt does, so width and height are measured with the same wrap
    // width for the same arguments.
    RValue_AssignReal(&result, Text_GetHeight(text.c_str(), RoundArg(Arg_GetReal(argc, args, 1)), RoundArg(Arg_GetReal(argc, args, 2))));
}
