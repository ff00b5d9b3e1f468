// The tile-set built-ins over the background table: tileset_get_name, tileset_get_info and the
// tile set's texture and texture coordinates.
#include "Files/Function/Function_Sprite.h"

#include <string>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// Answers script queries about tile sets, which are looked up in the background table by the
// number in the first argument. The info query builds a struct, while the texture queries share
// one lookup that raises an error for a number without a tile set; the info query stays silent in
// that case and leaves its result untouched. The handlers have internal linkage, so scripts can
// reach them once the registration function at the end has run.
void F_TileSetGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignString(&result, Background_GetName(Arg_GetInt32(argc, args, 0)));
}

// The result is an outer struct of measurements with an inner struct, "frames", that holds an
// array for each animated tile, keyed by the tile number as text.
void F_TileSetGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const CBackground* b = Background_Get(Arg_GetInt32(argc, args, 0));
    if (!b) return;
    RValue_NewStruct(result);
    Object_SetupPrototype(&result);
    ZKObjectBase* o = RValue_GetObject(&result);
    if (!o) return;
    o->AddReal("width", b->m_width);
    o->AddReal("height", b->m_height);
    o->AddReal("texture", static_cast<double>(b->m_pTPE ? b->m_pTPE->tp : b->m_textureId));
    o->AddReal("tile_width", b->m_tileWidth);
    o->AddReal("tile_height", b->m_tileHeight);
    o->AddReal("tile_horizontal_separator", b->m_borderX);
    o->AddReal("tile_vertical_separator", b->m_borderY);
    o->AddReal("tile_columns", b->m_columns);
    o->AddReal("tile_count", b->m_tileCount);
    o->AddReal("frame_count", b->m_framesPerTile);
    // A stored length of 100000 is given out as 100.
    o->AddReal("frame_length_ms", static_cast<double>(b->m_frameLength) / 1000.0);
    RValue frames;
    frames.kind = VALUE_UNDEFINED;
    RValue_NewStruct(frames);
    Object_SetupPrototype(&frames);
    ZKObjectBase* f = RValue_GetObject(&frames);
    // Without a frame table the inner struct is still added, just empty.
    for (int32_t t = 0; f && b->m_pTileFrames && t < b->m_tileCount; ++t) {
        // Rows lie end to end: with 4 frames per tile, tile 3 starts at entry 12.
        const int32_t* row = b->m_pTileFrames + static_cast<size_t>(t) * b->m_framesPerTile;
        if (b->m_framesPerTile <= 0 || row[0] == 0) continue;
        int32_t n = 0;
        bool animates = false;
        // A zero ends a row early, and a row that names just its own tile is not an animation. For
        // tile 5, the row 5,5,0,0 is left out, while 5,6,0,0 becomes the array [5, 6].
        while (n < b->m_framesPerTile && row[n] != 0) {
            animates = animates || row[n] != t;
            ++n;
        }
        if (!animates) continue;
        RValue arr;
        arr.kind = VALUE_UNDEFINED;
        RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&arr, n);
        for (int32_t i = 0; i < n && a; ++i) RValue_AssignReal(Array_ElementAt(a, i), row[i]);
        f->AddRValue(std::to_string(t).c_str(), &arr);
        RValue_Free(&arr);
    }
    o->AddRValue("frames", &frames);
    RValue_Free(&frames);
}

// The tile set of the first argument; a missing one is reported.
const CBackground* TilesetArg(int argc, RValue* args)
{
    const CBackground* b = Background_Get(Arg_GetInt32(argc, args, 0));
    if (!b) Runtime_Error("Trying to get texture from non-existing background.");
    return b;
}

// The tile set's image entry as a texture value.
void F_TileSetGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const CBackground* b = TilesetArg(argc, args);
    if (!b) return;
    const TPE* e = b->GetTPE();
    if (e) TPE_Register(e);
    RValue_AssignInt64(&result, e ? static_cast<int64_t>(reinterpret_cast<intptr_t>(e)) : b->m_textureId);
    // The kind is changed after the assignment, so that the integer just stored is then read as a
    // pointer value.
    result.kind = VALUE_PTR;
}

void F_TileSetGetUVs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const CBackground* b = TilesetArg(argc, args);
    if (!b) return;
    double uv[8];
    TPE_UVArray(b->GetTPE(), uv);
    RValue_MakeRealArray(&result, 8, uv);
}

}  // namespace

void Function_TileSet_Register()
{
    Function_Add("tileset_get_name", F_TileSetGetName, 1);
    Function_Add("tileset_get_info", F_TileSetGetInfo, 1);
    Function_Add("tileset_get_texture", F_TileSetGetTexture, 1);
    Function_Add("tileset_get_uvs", F_TileSetGetUVs, 1);
}
