// The graphics built-ins' functions, shared between their source files and the registration
// table of Function_Graphics.cpp (the only place they are registered).
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// Gives the graphics built-ins one common signature, so that source files can define them and a
// table elsewhere can register them. The macro expands to a function header without a semicolon:
// with one after it, as here, it declares; followed by a body, it starts a definition whose
// parameters are already named result, self, other, argc and args. A value goes back to the script
// through result, as the functions return void. Below the built-ins stand typed direct entries
// that bypass the RValue argument array. Because these functions are used across source files,
// their definitions need external linkage and must not be static or sit in an unnamed namespace.
#define GFX_BUILTIN(name)                                                                                        \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// One pixel of read-back memory as a script value: 8-bit formats as the packed 32-bit value, float
// formats as an array of 4 reals; false (result 0) for other formats.
bool Pixel_ToRealArray(RValue* result, const uint8_t* pixel, int32_t format);
// Drops the alpha of a pixel value: a real is masked with 0xFFFFFF, an array cut to 3 elements.
void Pixel_DropAlpha(RValue* result);
// Both format helpers take a plain int32_t, not an RValue, so a built-in has to convert its script
// argument before it calls them.
const char* SurfaceFormat_Name(int32_t format);
bool SurfaceFormat_IsKnown(int32_t format);

// Draw state, colours, shapes and primitives (Function_GraphicsDraw.cpp).
GFX_BUILTIN(F_DrawSetColour);
// A getter has the same five parameters as a setter; only result carries its answer. The macro
// marks the parameters maybe_unused, so a body that ignores args or self compiles without
// unused-parameter warnings.
GFX_BUILTIN(F_DrawGetColour);
GFX_BUILTIN(F_DrawSetAlpha);
GFX_BUILTIN(F_DrawGetAlpha);
GFX_BUILTIN(F_MakeColourRGB);
GFX_BUILTIN(F_MakeColourHSV);
GFX_BUILTIN(F_ColourGetRed);
GFX_BUILTIN(F_ColourGetGreen);
GFX_BUILTIN(F_ColourGetBlue);
GFX_BUILTIN(F_ColourGetHue);
GFX_BUILTIN(F_ColourGetSaturation);
GFX_BUILTIN(F_ColourGetValue);
GFX_BUILTIN(F_MergeColour);
GFX_BUILTIN(F_DrawSetCirclePrecision);
GFX_BUILTIN(F_DrawGetCirclePrecision);
GFX_BUILTIN(F_DrawSetFont);
GFX_BUILTIN(F_DrawGetFont);
GFX_BUILTIN(F_DrawSetHAlign);
GFX_BUILTIN(F_DrawGetHAlign);
GFX_BUILTIN(F_DrawSetVAlign);
GFX_BUILTIN(F_DrawGetVAlign);
GFX_BUILTIN(F_ShaderEnableCornerId);
GFX_BUILTIN(F_DrawEnableDrawEvent);
GFX_BUILTIN(F_DrawEnableSwfAA);
GFX_BUILTIN(F_DrawSetSwfAALevel);
GFX_BUILTIN(F_DrawGetSwfAALevel);
GFX_BUILTIN(F_DrawEnableSkeletonBlendModes);
GFX_BUILTIN(F_DrawGetEnableSkeletonBlendModes);
GFX_BUILTIN(F_DrawClear);
GFX_BUILTIN(F_DrawClearAlpha);
GFX_BUILTIN(F_DrawPoint);
GFX_BUILTIN(F_DrawPointColour);
GFX_BUILTIN(F_DrawLine);
GFX_BUILTIN(F_DrawLineColour);
GFX_BUILTIN(F_DrawLineWidth);
GFX_BUILTIN(F_DrawLineWidthColour);
GFX_BUILTIN(F_DrawArrow);
GFX_BUILTIN(F_DrawRectangle);
GFX_BUILTIN(F_DrawRectangleColour);
GFX_BUILTIN(F_DrawRoundRect);
// All built-ins share one function type, so the compiler cannot tell this one from its neighbours.
// Registering F_DrawRoundRect under the name meant for this function would compile and link
// without a message.
GFX_BUILTIN(F_DrawRoundRectExt);
GFX_BUILTIN(F_DrawRoundRectColour);
GFX_BUILTIN(F_DrawRoundRectColourExt);
GFX_BUILTIN(F_DrawCircle);
GFX_BUILTIN(F_DrawCircleColour);
GFX_BUILTIN(F_DrawEllipse);
GFX_BUILTIN(F_DrawEllipseColour);
GFX_BUILTIN(F_DrawTriangle);
GFX_BUILTIN(F_DrawTriangleColour);
GFX_BUILTIN(F_DrawButton);
GFX_BUILTIN(F_DrawHealthbar);
GFX_BUILTIN(F_DrawPath);
GFX_BUILTIN(F_DrawPrimitiveBegin);
GFX_BUILTIN(F_DrawPrimitiveBeginTexture);
GFX_BUILTIN(F_DrawPrimitiveEnd);
GFX_BUILTIN(F_DrawVertex);
GFX_BUILTIN(F_DrawVertexColour);
GFX_BUILTIN(F_DrawVertexTexture);
GFX_BUILTIN(F_DrawVertexTextureColour);
// F_SurfaceGetPixel and F_SurfaceGetPixelExt are listed under Function_GraphicsSurfaceOps.cpp, so
// a change to the form of pixel results has to be checked in both source files.
GFX_BUILTIN(F_DrawGetPixel);
GFX_BUILTIN(F_DrawGetPixelExt);

// Display and window (Function_Display.cpp).
GFX_BUILTIN(F_DisplayGetWidth);
GFX_BUILTIN(F_DisplayGetHeight);
GFX_BUILTIN(F_DisplayGetFrequency);
GFX_BUILTIN(F_DisplayGetOrientation);
GFX_BUILTIN(F_DisplayReset);
GFX_BUILTIN(F_DisplayMouseGetX);
GFX_BUILTIN(F_DisplayMouseGetY);
GFX_BUILTIN(F_DisplayMouseSet);
GFX_BUILTIN(F_DisplaySetTimingMethod);
GFX_BUILTIN(F_DisplayGetTimingMethod);
GFX_BUILTIN(F_DisplaySetSleepMargin);
GFX_BUILTIN(F_DisplayGetSleepMargin);
GFX_BUILTIN(F_WindowGetVisible);
GFX_BUILTIN(F_WindowSetFullscreen);
GFX_BUILTIN(F_WindowGetFullscreen);
GFX_BUILTIN(F_WindowSetShowBorder);
GFX_BUILTIN(F_WindowGetShowBorder);
GFX_BUILTIN(F_WindowSetCaption);
GFX_BUILTIN(F_WindowGetCaption);
GFX_BUILTIN(F_WindowSetCursor);
GFX_BUILTIN(F_WindowGetCursor);
GFX_BUILTIN(F_WindowSetColour);
GFX_BUILTIN(F_WindowGetColour);
GFX_BUILTIN(F_WindowSetMinWidth);
GFX_BUILTIN(F_WindowSetMaxWidth);
GFX_BUILTIN(F_WindowSetMinHeight);
GFX_BUILTIN(F_WindowSetMaxHeight);
GFX_BUILTIN(F_WindowSetPosition);
GFX_BUILTIN(F_WindowSetSize);
GFX_BUILTIN(F_WindowSetRectangle);
GFX_BUILTIN(F_WindowCenter);
GFX_BUILTIN(F_WindowGetX);
GFX_BUILTIN(F_WindowGetY);
GFX_BUILTIN(F_WindowGetWidth);
GFX_BUILTIN(F_WindowGetHeight);
GFX_BUILTIN(F_WindowGetVisibleRects);
GFX_BUILTIN(F_WindowMouseGetX);
GFX_BUILTIN(F_WindowMouseGetY);
GFX_BUILTIN(F_WindowMouseSet);
GFX_BUILTIN(F_WindowViewMouseGetX);
GFX_BUILTIN(F_WindowViewMouseGetY);
// This name differs from F_WindowViewMouseGetX by a single "s" and has the same type, so a mix-up
// in the registration table goes unnoticed by the compiler.
GFX_BUILTIN(F_WindowViewsMouseGetX);
GFX_BUILTIN(F_WindowViewsMouseGetY);

// Surfaces, textures and screen saving (Function_GraphicsSurface.cpp).
GFX_BUILTIN(F_ScreenSave);
GFX_BUILTIN(F_ScreenSavePart);
GFX_BUILTIN(F_TextureGetWidth);
GFX_BUILTIN(F_TextureGetHeight);
GFX_BUILTIN(F_TextureGetUVs);
GFX_BUILTIN(F_TexturePreload);
GFX_BUILTIN(F_TextureSetPriority);
GFX_BUILTIN(F_TextureGlobalScale);
GFX_BUILTIN(F_SurfaceDepthDisable);
GFX_BUILTIN(F_SurfaceGetDepthDisable);
// Listed under a different source file from F_SurfaceCreate, which is in the group below; a change
// to how surfaces are created may need both files.
GFX_BUILTIN(F_SurfaceCreateExt);
GFX_BUILTIN(F_SurfaceFormatIsSupported);

// Surfaces (Function_GraphicsSurfaceOps.cpp).
GFX_BUILTIN(F_SurfaceCreate);
GFX_BUILTIN(F_SurfaceFree);
GFX_BUILTIN(F_SurfaceExists);
GFX_BUILTIN(F_SurfaceResize);
GFX_BUILTIN(F_SurfaceGetFormat);
GFX_BUILTIN(F_SurfaceGetWidth);
GFX_BUILTIN(F_SurfaceGetHeight);
GFX_BUILTIN(F_SurfaceGetTexture);
GFX_BUILTIN(F_SurfaceSetTarget);
GFX_BUILTIN(F_SurfaceSetTargetExt);
GFX_BUILTIN(F_SurfaceGetTarget);
GFX_BUILTIN(F_SurfaceGetTargetExt);
GFX_BUILTIN(F_SurfaceResetTarget);
GFX_BUILTIN(F_SurfaceGetPixel);
GFX_BUILTIN(F_SurfaceGetPixelExt);
GFX_BUILTIN(F_SurfaceSave);
GFX_BUILTIN(F_SurfaceSavePart);
GFX_BUILTIN(F_SurfaceCopy);
GFX_BUILTIN(F_SurfaceCopyPart);
GFX_BUILTIN(F_DrawSurface);
GFX_BUILTIN(F_DrawSurfaceExt);
GFX_BUILTIN(F_DrawSurfaceStretched);
GFX_BUILTIN(F_DrawSurfaceStretchedExt);
GFX_BUILTIN(F_DrawSurfacePart);
GFX_BUILTIN(F_DrawSurfacePartExt);
GFX_BUILTIN(F_DrawSurfaceGeneral);
GFX_BUILTIN(F_DrawSurfaceTiled);
GFX_BUILTIN(F_DrawSurfaceTiledExt);

// Sprite and text drawing (Function_GraphicsSpriteText.cpp).
GFX_BUILTIN(F_DrawSelf);
GFX_BUILTIN(F_DrawSprite);
GFX_BUILTIN(F_DrawSpriteExt);
GFX_BUILTIN(F_DrawSpriteStretched);
GFX_BUILTIN(F_DrawSpriteStretchedExt);
GFX_BUILTIN(F_DrawSpritePart);
GFX_BUILTIN(F_DrawSpritePartExt);
GFX_BUILTIN(F_DrawSpriteGeneral);
GFX_BUILTIN(F_DrawSpritePos);
GFX_BUILTIN(F_DrawSpriteTiled);
GFX_BUILTIN(F_DrawSpriteTiledExt);
GFX_BUILTIN(F_SpriteGetTexture);
GFX_BUILTIN(F_SpriteGetUVs);
GFX_BUILTIN(F_DrawText);
GFX_BUILTIN(F_DrawTextExt);
GFX_BUILTIN(F_DrawTextColour);
// Here "Ext" comes before "Colour", while F_DrawRoundRectColourExt has them the other way round;
// keep this in mind when searching by name.
GFX_BUILTIN(F_DrawTextExtColour);
GFX_BUILTIN(F_DrawTextTransformed);
GFX_BUILTIN(F_DrawTextExtTransformed);
GFX_BUILTIN(F_DrawTextTransformedColour);
GFX_BUILTIN(F_DrawTextExtTransformedColour);
GFX_BUILTIN(F_StringWidth);
GFX_BUILTIN(F_StringHeight);
GFX_BUILTIN(F_StringWidthExt);
GFX_BUILTIN(F_StringHeightExt);

// The direct entries of compiled scripts.
class CInstance;
// The direct entries get typed C++ arguments: there is no argc to test and no RValue to convert,
// so the caller must supply every value in its final type.
void Direct_draw_self(CInstance* self);
// The float parameters hold whole numbers exactly only up to 16777216; a position of 16777217
// arrives as 16777216.
void Direct_draw_sprite(CInstance* self, int32_t sprite, float subimg, float x, float y);
// Six floats follow one another from subimg to rot, so swapped arguments still compile. The order
// matters at the end too: colour is an integer between two floats, and a float passed there would
// be converted silently.
void Direct_draw_sprite_ext(CInstance* self, int32_t sprite, float subimg, float x, float y, float xscale, float yscale, float rot,
                            uint32_t colour, float alpha);
// The instance a sprite is being drawn for (skeletal sprites take their state from it), or null.
extern CInstance* Draw_CurrentInstance;
// Unlike the drawing entries above, this one takes no instance, and its text is a plain C string.
void Direct_window_set_caption(const char* text);
// Success or failure comes back as an ordinary bool here, not through an RValue result.
bool Direct_surface_set_target(int32_t id);
