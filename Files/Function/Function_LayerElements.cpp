// Sprite element and tile element built-ins.
#include <algorithm>
#include <cmath>
#include <strings.h>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_Layer_Common.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Console.h"

using namespace layerfn;

namespace {

// ---- sprite elements ----

CLayerSpriteElement* SpriteArg(int argc, RValue* args)
{
    // Argument 0 is the element id, looked up in the target room with the sprite type asked for.
    // The setters, the getters and layer_sprite_index all go through here and test the pointer for
    // null before touching a field.
    return ElementArg<CLayerSpriteElement>(Layer_GetTargetRoom(), argc, args, 0, LAYER_ELEMENT_SPRITE);
}

// Script arguments are layer, x, y and sprite index, in that order. The result is the value
// AddToLayer returns, or -1 when the argument count is wrong or the layer is not found.
void layer_sprite_create(LAYER_ARGS)
{
    // Set before any check, so each early return below leaves a defined result for the script.
    Ret(result, -1);
    if (!Count(argc, 4, "layer_sprite_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        Runtime_Error("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    // The element is allocated only once the layer is known, so the failure paths above have
    // nothing to release. Its fields are filled in before AddToLayer links it to the layer.
    auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
    e->m_x = Arg_GetFloat(argc, args, 1);
    e->m_y = Arg_GetFloat(argc, args, 2);
    e->m_spriteIndex = Arg_GetInt32(argc, args, 3);
    Ret(result, AddToLayer(room, layer, e));
}

// Shared by the sprite and tile destroy functions, since removal needs only the element id from
// argument 0. The name is passed in so that the count check reports the function the script
// called. The result stays -1 even after a removal.
void RemoveElement(RValue& result, int argc, RValue* args, const char* name)
{
    Ret(result, -1);
    if (!Count(argc, 1, name)) return;
    Room_RemoveElement(Layer_GetTargetRoom(), Arg_GetInt32(argc, args, 0), true, false);
}
void layer_sprite_destroy(LAYER_ARGS) { RemoveElement(result, argc, args, "layer_sprite_destroy"); }

// The element must be on the given layer and be a sprite element; an id found there with another
// type gives 0, as does a wrong argument count.
void layer_sprite_exists(LAYER_ARGS)
{
    Ret(result, 0);
    if (!Count(argc, 2, "layer_sprite_exists")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    const int32_t id = Arg_GetInt32(argc, args, 1);
    CLayerElement* e = FindInLayer(layer, id);
    Ret(result, e && e->m_type == LAYER_ELEMENT_SPRITE ? 1 : 0);
}

// Finds an element id by name on one layer. The comparison ignores case, so "Tree" matches "tree",
// and elements without a name are skipped.
void layer_sprite_get_id(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_sprite_get_id")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    const char* name = Arg_GetString(argc, args, 1);
    // A null layer makes the loop start at null, so it never runs and the result stays -1.
    for (CLayerElement* e = layer ? layer->m_pFirst : nullptr; e; e = e->m_pNext)
        if (e->m_pName && strcasecmp(e->m_pName, name) == 0) {
            // The first name match ends the search whatever its type. If a tile element named "a"
            // comes before a sprite element named "A", the answer is -1.
            if (e->m_type == LAYER_ELEMENT_SPRITE) Ret(result, e->m_id);
            return;
        }
}

// Generates one setter per field. The read expression is pasted into the body, so it can use argc
// and args, and it is evaluated only once the element has been found. The result is -1 whether or
// not a field was written.
#define SPR_SET(fn, field, read)                                   \
    void fn(LAYER_ARGS)                                            \
    {                                                              \
        Ret(result, -1);                                           \
        if (!Count(argc, 2, #fn)) return;                          \
        if (CLayerSpriteElement* e = SpriteArg(argc, args)) e->field = read; \
    }
// The #fn in the macro turns the first argument into the text given to the count check, so the
// reported name follows the function name.
SPR_SET(layer_sprite_change, m_spriteIndex, Arg_GetInt32(argc, args, 1))
SPR_SET(layer_sprite_speed, m_imageSpeed, Arg_GetFloat(argc, args, 1))
SPR_SET(layer_sprite_xscale, m_xscale, Arg_GetFloat(argc, args, 1))
SPR_SET(layer_sprite_yscale, m_yscale, Arg_GetFloat(argc, args, 1))
SPR_SET(layer_sprite_angle, m_angle, Arg_GetFloat(argc, args, 1))
SPR_SET(layer_sprite_blend, m_blend, static_cast<uint32_t>(Arg_GetInt32(argc, args, 1)))
SPR_SET(layer_sprite_alpha, m_alpha, Arg_GetFloat(argc, args, 1))
SPR_SET(layer_sprite_x, m_x, Arg_GetFloat(argc, args, 1))
SPR_SET(layer_sprite_y, m_y, Arg_GetFloat(argc, args, 1))

// Sprites whose frames a sequence drives are wrapped by the sequence subsystem; without it the
// frame is stored unchanged.
void layer_sprite_index(LAYER_ARGS)
{
    // Unlike the generated setters, this one leaves 0 as its result on every path.
    Ret(result, 0);
    if (!Count(argc, 2, "layer_sprite_index")) return;
    CLayerSpriteElement* e = SpriteArg(argc, args);
    if (!e) return;
    float frame = Arg_GetFloat(argc, args, 1);
    // A sprite whose own sequence drives its frames: the frame wraps into the frames track's
    // keys, and the element's place on the track moves to that key (and as far into it).
    const CSprite* sprite = Sprite_Get(e->m_spriteIndex);
    // The track is null when the sprite is missing or has no sequence. The key count is then 0,
    // the block below is skipped and the frame is stored as given.
    CSequenceBaseTrack* track = sprite && sprite->sequence ? Sequence_SpriteFramesTrack(sprite->sequence) : nullptr;
    const int32_t keys = track ? track->GetKeyCount() : 0;
    if (keys > 0) {
        // With 4 keys, frame 5.5 wraps to 1.5, which selects key 1 and lies half way into it. If
        // that key starts at 10 and has length 4, the frame time becomes 10 + 0.5 * 4 = 12.
        frame = Math_FWrap(frame, static_cast<float>(keys));
        // A frame that is no finite number wraps to no number and names no key (its key index
        // would read far past the track): the frame time stays.
        if (std::isfinite(frame)) {
            // The cast drops the fraction to give the key index. The min covers a wrap that rounds
            // up to the key count itself: with 4 keys, 4.0 would index past the end, so key 3 is
            // used with a fraction of 1, which is its end.
            const int32_t k = std::min(static_cast<int32_t>(frame), keys - 1);
            // A null entry in the key store leaves the frame time alone; the image index is still
            // set below.
            if (const Keyframe* key = track->GetKeyStore()->keyframes[static_cast<size_t>(k)])
                e->m_frameTime = key->key + (frame - static_cast<float>(k)) * key->length;
        }
    }
    e->m_imageIndex = frame;
}

// Generates one getter per field, with two different failure values: a wrong argument count gives
// -1, while an element that is not found gives the missing value. For layer_sprite_get_xscale
// these are -1 and 1.
#define SPR_GET(fn, expr, missing)                                 \
    void fn(LAYER_ARGS)                                            \
    {                                                              \
        Ret(result, -1);                                           \
        if (!Count(argc, 1, #fn)) return;                          \
        Ret(result, missing);                                      \
        if (CLayerSpriteElement* e = SpriteArg(argc, args)) Ret(result, expr); \
    }
// The missing values are 1 for the scales, -1 for the sprite and image indices and 0 for the rest,
// so a script cannot tell a missing element from one that holds that value.
SPR_GET(layer_sprite_get_sprite, e->m_spriteIndex, -1)
SPR_GET(layer_sprite_get_index, e->m_imageIndex, -1)
SPR_GET(layer_sprite_get_speed, e->m_imageSpeed, 0)
SPR_GET(layer_sprite_get_xscale, e->m_xscale, 1)
SPR_GET(layer_sprite_get_yscale, e->m_yscale, 1)
SPR_GET(layer_sprite_get_angle, e->m_angle, 0)
SPR_GET(layer_sprite_get_blend, static_cast<double>(e->m_blend), 0)
SPR_GET(layer_sprite_get_alpha, e->m_alpha, 0)
SPR_GET(layer_sprite_get_x, e->m_x, 0)
SPR_GET(layer_sprite_get_y, e->m_y, 0)

// ---- tile elements ----

CLayerTileElement* TileArg(int argc, RValue* args)
{
    // Tile counterpart of SpriteArg: the tile type is asked for, and callers test for null.
    return ElementArg<CLayerTileElement>(Layer_GetTargetRoom(), argc, args, 0, LAYER_ELEMENT_TILE);
}

// Takes the layer, x, y, the index and then the four region values, in the same order that
// layer_tile_region and layer_tile_get_region use. A layer that is not found is reported on the
// debug console, and the result stays -1.
void layer_tile_create(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 8, "layer_tile_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
    e->m_x = Arg_GetFloat(argc, args, 1);
    e->m_y = Arg_GetFloat(argc, args, 2);
    e->m_index = Arg_GetInt32(argc, args, 3);
    e->m_xo = Arg_GetInt32(argc, args, 4);
    e->m_yo = Arg_GetInt32(argc, args, 5);
    e->m_w = Arg_GetInt32(argc, args, 6);
    e->m_h = Arg_GetInt32(argc, args, 7);
    // Visibility is not a script argument here; layer_tile_visible changes it later.
    e->m_visible = true;
    Ret(result, AddToLayer(room, layer, e));
}

void layer_tile_destroy(LAYER_ARGS) { RemoveElement(result, argc, args, "layer_tile_destroy"); }

// Has two forms: an element id alone, or a layer followed by an element id.
void layer_tile_exists(LAYER_ARGS)
{
    Ret(result, 0);
    // Checked by hand because two different counts are accepted, whereas Count is given a single
    // number.
    if (argc != 1 && argc != 2) {
        Runtime_Error("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    // This form searches the whole room and accepts an element of any type. The two-argument form
    // below searches one layer and accepts only tile elements.
    if (argc == 1) {
        Ret(result, Room_GetElementById(room, Arg_GetInt32(argc, args, 0)) ? 1 : 0);
        return;
    }
    CLayer* layer = LayerArg(room, argc, args, 0);
    CLayerElement* e = FindInLayer(layer, Arg_GetInt32(argc, args, 1));
    Ret(result, e && e->m_type == LAYER_ELEMENT_TILE ? 1 : 0);
}

// Replaces all four region values at once and leaves position, scale and the other fields as they
// are. The result is -1 even when the element was found.
void layer_tile_region(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 5, "layer_tile_region")) return;
    if (CLayerTileElement* e = TileArg(argc, args)) {
        e->m_xo = Arg_GetInt32(argc, args, 1);
        e->m_yo = Arg_GetInt32(argc, args, 2);
        e->m_w = Arg_GetInt32(argc, args, 3);
        e->m_h = Arg_GetInt32(argc, args, 4);
    }
}

// Works like SPR_SET, but fetches the element through TileArg and checks the count with
// CountQuoted.
#define TILE_SET(fn, field, read)                                  \
    void fn(LAYER_ARGS)                                            \
    {                                                              \
        Ret(result, -1);                                           \
        if (!CountQuoted(argc, 2, #fn)) return;                    \
        if (CLayerTileElement* e = TileArg(argc, args)) e->field = read; \
    }
// For layer_tile_blend the signed argument is reinterpreted as unsigned, so -1 is stored as
// 4294967295. The getter converts that to a double, which holds it exactly, and returns the
// positive number.
TILE_SET(layer_tile_change, m_index, Arg_GetInt32(argc, args, 1))
TILE_SET(layer_tile_visible, m_visible, Arg_GetFloat(argc, args, 1) != 0.0f)  // a NaN is not equal to 0
TILE_SET(layer_tile_x, m_x, Arg_GetFloat(argc, args, 1))
TILE_SET(layer_tile_y, m_y, Arg_GetFloat(argc, args, 1))
TILE_SET(layer_tile_xscale, m_xscale, Arg_GetFloat(argc, args, 1))
TILE_SET(layer_tile_yscale, m_yscale, Arg_GetFloat(argc, args, 1))
TILE_SET(layer_tile_blend, m_blend, static_cast<uint32_t>(Arg_GetInt32(argc, args, 1)))
TILE_SET(layer_tile_alpha, m_alpha, Arg_GetFloat(argc, args, 1))

#define TILE_GET(fn, expr, missing)                                \
    void fn(LAYER_ARGS)                                            \
    {                                                              \
        Ret(result, -1);                                           \
        if (!CountQuoted(argc, 1, #fn)) return;                    \
        Ret(result, missing);                                      \
        if (CLayerTileElement* e = TileArg(argc, args)) Ret(result, expr); \
    }
TILE_GET(layer_tile_get_sprite, e->m_index, -1)
TILE_GET(layer_tile_get_visible, e->m_visible ? 1 : 0, 0)
TILE_GET(layer_tile_get_x, e->m_x, 0)
TILE_GET(layer_tile_get_y, e->m_y, 0)
TILE_GET(layer_tile_get_xscale, e->m_xscale, 1)
TILE_GET(layer_tile_get_yscale, e->m_yscale, 1)
TILE_GET(layer_tile_get_blend, static_cast<double>(e->m_blend), 0)
TILE_GET(layer_tile_get_alpha, e->m_alpha, 0)

void layer_tile_get_region(LAYER_ARGS)
{
    // Remains the result when the count is wrong or the element is not found, so scripts get a
    // number instead of an array in those cases.
    Ret(result, -1);
    if (!Count(argc, 1, "layer_tile_get_region")) return;
    CLayerTileElement* e = TileArg(argc, args);
    if (!e) return;
    // Created only after the element is found, because it replaces the -1 in the result.
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 4);
    // Entry i matches argument i + 1 of layer_tile_region: setting 16, 32, 8, 8 there reads back
    // as [16, 32, 8, 8].
    const int32_t values[4] = {e->m_xo, e->m_yo, e->m_w, e->m_h};
    for (int i = 0; i < 4; ++i) {
        RValue v;
        RValue_FromReal(&v, values[i]);
        Builtins_ArraySet(a, i, &v);
    }
}

}  // namespace

// The only function here visible outside this source file. The built-ins sit in an unnamed
// namespace and are reached through the pointers handed over below.
void Function_LayerElements_Register()
{
// The script name is made from the C++ identifier, so renaming a function also renames it for
// scripts. The number repeats the argument count tested in the function body; change both
// together.
#define REG(name, n) Function_Add(#name, name, n)
    REG(layer_sprite_create, 4);
    REG(layer_sprite_destroy, 1);
    REG(layer_sprite_exists, 2);
    REG(layer_sprite_get_id, 2);
    REG(layer_sprite_change, 2);
    REG(layer_sprite_index, 2);
    REG(layer_sprite_speed, 2);
    REG(layer_sprite_xscale, 2);
    REG(layer_sprite_yscale, 2);
    REG(layer_sprite_angle, 2);
    REG(layer_sprite_blend, 2);
    REG(layer_sprite_alpha, 2);
    REG(layer_sprite_x, 2);
    REG(layer_sprite_y, 2);
    REG(layer_sprite_get_sprite, 1);
    REG(layer_sprite_get_index, 1);
    REG(layer_sprite_get_speed, 1);
    REG(layer_sprite_get_xscale, 1);
    REG(layer_sprite_get_yscale, 1);
    REG(layer_sprite_get_angle, 1);
    REG(layer_sprite_get_blend, 1);
    REG(layer_sprite_get_alpha, 1);
    REG(layer_sprite_get_x, 1);
    REG(layer_sprite_get_y, 1);
    REG(layer_tile_create, 8);
    REG(layer_tile_destroy, 1);
    REG(layer_tile_exists, 2);
    REG(layer_tile_change, 2);
    // Five arguments: the element id and the four region values.
    REG(layer_tile_region, 5);
    REG(layer_tile_visible, 2);
    REG(layer_tile_x, 2);
    REG(layer_tile_y, 2);
    REG(layer_tile_xscale, 2);
    REG(layer_tile_yscale, 2);
    REG(layer_tile_blend, 2);
    REG(layer_tile_alpha, 2);
    REG(layer_tile_get_sprite, 1);
    REG(layer_tile_get_region, 1);
    REG(layer_tile_get_visible, 1);
    REG(layer_tile_get_x, 1);
    REG(layer_tile_get_y, 1);
    REG(layer_tile_get_xscale, 1);
    REG(layer_tile_get_yscale, 1);
    REG(layer_tile_get_blend, 1);
    REG(layer_tile_get_alpha, 1);
#undef REG
}
