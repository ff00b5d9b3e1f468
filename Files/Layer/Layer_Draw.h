// Layer drawing: the Draw event pass over the current room's layers for one view, and the draw
// events that run over the instances of every layer (Pre-Draw, Draw Begin/End, Post-Draw and the
// GUI events). Layers are walked from the greatest depth to the smallest; each visible layer's
// begin and end hooks run around its elements, and each element is drawn by its kind.
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
struct CLayerElement;
struct RValue;

// Draws every layer of the current room; rect {left, top, right, bottom} is the culling
// rectangle.
void DrawLayers(const float rect[4]);
// Performs one draw event on the instances of all layers (the single-instance shortcut first);
// with clearFirst the target is cleared to the window colour just before the first instance
// that has the event. Returns whether it cleared.
bool DrawEventOverLayers(const float rect[4], int type, int number, bool clearFirst = false);
// True when DrawEventOverLayers would run nothing for the event: no layer has a begin or end
// script and no object has the event.
bool DrawEventOverLayers_RunsNothing(int type, int number);

// Runs a layer's begin or end script (a script index, or a function called with the camera
// scripts' instance as self) with event_object/type/number set to the layer and the event.
void Layer_RunScript(CLayer* layer, const RValue& script, int type, int number);

// Hooks the subsystems that own the element kinds install (null: the element draws nothing).
// An instance without a Draw event, drawn with its sprite (plain transform when simple).
extern void (*g_pfnDrawInstanceSprite)(CInstance* instance, bool simple);
// A sprite frame (angle in degrees); the cursor is drawn through it.
extern bool (*g_pfnSpriteDraw)(int32_t sprite, float image, float x, float y, float xscale, float yscale, float angle,
                               uint32_t colour, float alpha);
// Elements other than instances and tilemaps (backgrounds, sprites, particle systems, tiles,
// sequences), by element kind 0..15; the sprites, particle and sequence work install theirs.
extern void (*g_pfnDrawLayerElement[16])(CLayer* layer, CLayerElement* element, const float rect[4]);
// A layer's effect and shader hooks (the effect's "layer_begin"/"layer_end" and shader_set /
// shader_reset), around its elements and around each draw event's pass over it, with
// event_object/type/number set to the layer and the event; the shader work installs them.
extern void (*g_pfnLayerBegin)(CLayer* layer, int type, int number);
extern void (*g_pfnLayerEnd)(CLayer* layer, int type, int number);
