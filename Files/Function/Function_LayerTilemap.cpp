// Tile word, tilemap, draw_tile and draw_tilemap built-ins.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <new>
#include <strings.h>

#include "Files/Background/Background_Main.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer_Common.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/Console.h"

using namespace layerfn;

namespace {

// ---- tile words ----

inline uint32_t Word(int argc, RValue* args) { return static_cast<uint32_t>(Arg_GetInt32(argc, args, 0)); }
// The signed cast means a word with bit 31 set reaches the script as a negative number: 0x80000000
// comes back as -2147483648. Word() casts the other way, so the bits survive being handed from one
// tile built-in to the next.
inline void RetWord(RValue& r, uint32_t w) { Ret(r, static_cast<int32_t>(w)); }
// The switch is argument 1 of the tile_set_* calls and is on only above 0.5; exactly 0.5 is off,
// and so is NaN, since that comparison is false.
inline bool Flag(int argc, RValue* args) { return Arg_GetFloat(argc, args, 1) > 0.5f; }

void tile_set_empty(LAYER_ARGS)
{
    // The -1 stored first is what the script sees when the argument count is wrong. Most built-ins
    // below start this way, so each early return already has its result.
    Ret(result, -1);
    if (!Count(argc, 1, "tile_set_empty")) return;
    // Only the index bits are cleared. Mirror, flip and rotate lie outside the change and stay in
    // the word.
    RetWord(result, Word(argc, args) & ~TILE_INDEX_MASK);
}
void tile_set_index(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tile_set_index")) return;
    // The old index has to be cleared before the new one is ORed in, because OR can only add bits:
    // putting 5 over 2 without clearing would give 7.
    RetWord(result, (Word(argc, args) & ~TILE_INDEX_MASK) | static_cast<uint32_t>(Arg_GetInt32(argc, args, 1)));
}
// Common body of the mirror, flip and rotate setters. The bit is set or cleared according to the
// flag and not toggled, so repeating a call changes nothing; the name serves only the argument
// count error.
void SetBit(RValue& result, int argc, RValue* args, const char* name, uint32_t bit)
{
    Ret(result, -1);
    if (!Count(argc, 2, name)) return;
    const uint32_t w = Word(argc, args);
    RetWord(result, Flag(argc, args) ? (w | bit) : (w & ~bit));
}
void tile_set_mirror(LAYER_ARGS) { SetBit(result, argc, args, "tile_set_mirror", TILE_MIRROR); }
void tile_set_flip(LAYER_ARGS) { SetBit(result, argc, args, "tile_set_flip", TILE_FLIP); }
void tile_set_rotate(LAYER_ARGS) { SetBit(result, argc, args, "tile_set_rotate", TILE_ROTATE); }

// Reads one part of a word in one of three ways: as an emptiness test, as the index itself, or as
// a flag. A flag is reduced to 0 or 1 so that scripts do not see the numeric value of its bit.
void GetField(RValue& result, int argc, RValue* args, const char* name, uint32_t mask, bool isEmpty)
{
    Ret(result, -1);
    if (!Count(argc, 1, name)) return;
    const uint32_t v = Word(argc, args) & mask;
    // Empty means that the index bits are zero. A word with index 0 and the mirror bit set still
    // counts as empty, because the mask has dropped the mirror bit.
    if (isEmpty) Ret(result, v == 0 ? 1 : 0);
    else if (mask == TILE_INDEX_MASK) Ret(result, v);
    else Ret(result, v ? 1 : 0);
}
// The name passed here appears only in the argument count error; scripts call this as
// tile_get_empty, the name it is registered under.
void tile_get_empty(LAYER_ARGS) { GetField(result, argc, args, "tilemap_tile_get_empty", TILE_INDEX_MASK, true); }
void tile_get_index(LAYER_ARGS) { GetField(result, argc, args, "tilemap_tile_get_index", TILE_INDEX_MASK, false); }
void tile_get_mirror(LAYER_ARGS) { GetField(result, argc, args, "tilemap_tile_get_mirror", TILE_MIRROR, false); }
void tile_get_flip(LAYER_ARGS) { GetField(result, argc, args, "tilemap_tile_get_flip", TILE_FLIP, false); }
void tile_get_rotate(LAYER_ARGS) { GetField(result, argc, args, "tilemap_tile_get_rotate", TILE_ROTATE, false); }

// ---- tilemaps ----

CLayerTilemapElement* TilemapArg(int argc, RValue* args)
{
    // Argument 0 is an element id in the target room. Null comes back for an unknown id and for an
    // element of another kind, which is what makes the cast to a tilemap valid; callers must test
    // for it.
    return ElementArg<CLayerTilemapElement>(Layer_GetTargetRoom(), argc, args, 0, LAYER_ELEMENT_TILEMAP);
}

// Arguments are layer, x, y, tile set, width, height. The result is the new element's id, or -1
// when the count is wrong or the layer is not found.
void layer_tilemap_create(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    // The layer is looked up before the element is made, so the error return below has no
    // half-built element to dispose of.
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        Runtime_Error("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    const int32_t w = Arg_GetInt32(argc, args, 4), h = Arg_GetInt32(argc, args, 5);
    auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    e->m_tilesetIndex = Arg_GetInt32(argc, args, 3);
    e->m_x = Arg_GetFloat(argc, args, 1);
    e->m_y = Arg_GetFloat(argc, args, 2);
    e->m_mapWidth = w;
    e->m_mapHeight = h;
    // A grid of width x height words; a product of 0 or less is no grid (no words to allocate).
    // A grid the memory cannot give would end the program: the tilemap keeps its size and gets
    // no grid instead.
    const int64_t cells = static_cast<int64_t>(w) * h;
    // The product is formed in 64 bits so that large sizes do not wrap: 65536 x 65536 is
    // 4294967296 here but would be 0 in 32 bits. Two negative sides pass as well (-2 x -3 is 6
    // cells), the case HasCells() exists for.
    if (cells > 0) {
        e->m_pTiles = Layer_NewTileGrid(static_cast<size_t>(cells));
        // The owned flag follows the pointer, so it is not set for a grid that could not be
        // allocated.
        e->m_tilesOwned = e->m_pTiles != nullptr;
    }
    // AddToLayer() also starts the element when the target room is the one now running.
    Ret(result, AddToLayer(room, layer, e));
}

void layer_tilemap_destroy(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_tilemap_destroy")) return;
    // The result stays -1 whether or not an element was removed.
    Room_RemoveElement(Layer_GetTargetRoom(), Arg_GetInt32(argc, args, 0), true, false);
}

void layer_tilemap_exists(LAYER_ARGS)
{
    // The default is 0 here and not -1, so a wrong count or an unknown layer reads as "does not
    // exist".
    Ret(result, 0);
    if (!Count(argc, 2, "layer_tilemap_exists")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    // Only this layer's list is searched. A tilemap of the same room that sits on another layer
    // gives 0.
    CLayerElement* e = FindInLayer(layer, Arg_GetInt32(argc, args, 1));
    Ret(result, e && e->m_type == LAYER_ELEMENT_TILEMAP ? 1 : 0);
}

// Finds the tilemap that carries the same name as its layer, ignoring case. Tilemaps with another
// name or none are passed over, even if they are the only one on the layer.
void layer_tilemap_get_id(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    if (!layer->HasName()) return;
    for (CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext)
        if (e->m_pName && strcasecmp(e->m_pName, layer->m_name.c_str()) == 0) {
            // The first element with the layer's name settles the search: if it is of another kind
            // the result stays -1 and later elements are not tried.
            if (e->m_type == LAYER_ELEMENT_TILEMAP) Ret(result, e->m_id);
            return;
        }
}

void tilemap_tileset(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tilemap_tileset")) return;
    // Only the index is stored, without a lookup. The built-ins that need the tile set call
    // Background_Get themselves and handle a null there, so an index with no tile set shows up
    // later. The result is -1 even on success, as in the setters that follow.
    if (CLayerTilemapElement* e = TilemapArg(argc, args)) e->m_tilesetIndex = Arg_GetInt32(argc, args, 1);
}
void tilemap_x(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tilemap_x")) return;
    if (CLayerTilemapElement* e = TilemapArg(argc, args)) e->m_x = Arg_GetFloat(argc, args, 1);
}
void tilemap_y(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tilemap_y")) return;
    if (CLayerTilemapElement* e = TilemapArg(argc, args)) e->m_y = Arg_GetFloat(argc, args, 1);
}
void tilemap_set_width(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tilemap_set_width")) return;
    // A grid the memory cannot give is not made (Resize refuses it): the tilemap keeps its grid.
    if (CLayerTilemapElement* e = TilemapArg(argc, args)) e->Resize(Arg_GetInt32(argc, args, 1), e->m_mapHeight);
}
void tilemap_set_height(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tilemap_set_height")) return;
    // The present width is passed along with the new height, so only one side changes per call.
    if (CLayerTilemapElement* e = TilemapArg(argc, args)) e->Resize(e->m_mapWidth, Arg_GetInt32(argc, args, 1));
}

// Makes a one-argument getter. #fn supplies the name for the count error, and expr must be written
// in terms of the local e, which is non-null when it is evaluated. A missing tilemap gives -1, the
// same number as a tilemap placed at x = -1.
#define TM_GET(fn, expr)                                                      \
    void fn(LAYER_ARGS)                                                       \
    {                                                                         \
        Ret(result, -1);                                                      \
        if (!Count(argc, 1, #fn)) return;                                     \
        if (CLayerTilemapElement* e = TilemapArg(argc, args)) Ret(result, expr); \
    }
TM_GET(tilemap_get_tileset, e->m_tilesetIndex)
TM_GET(tilemap_get_x, e->m_x)
TM_GET(tilemap_get_y, e->m_y)
TM_GET(tilemap_get_width, e->m_mapWidth)
TM_GET(tilemap_get_height, e->m_mapHeight)

void TileSize(RValue& result, int argc, RValue* args, const char* name, bool height)
{
    Ret(result, -1);
    if (!Count(argc, 1, name)) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e) return;
    // The size belongs to the tile set and not to the tilemap, so the answer changes as soon as
    // tilemap_tileset() selects another one.
    CBackground* ts = Background_Get(e->m_tilesetIndex);
    if (!ts) {
        Runtime_Error("%s() - could not find tileset for this map", name);
        return;
    }
    Ret(result, height ? ts->m_tileHeight : ts->m_tileWidth);
}
void tilemap_get_tile_width(LAYER_ARGS) { TileSize(result, argc, args, "tilemap_get_tile_width", false); }
void tilemap_get_tile_height(LAYER_ARGS) { TileSize(result, argc, args, "tilemap_get_tile_height", true); }

void tilemap_get_frame(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "tilemap_get_frame")) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e) {
        DebugConsole_Printf("tilemap_get_frame() - couldn't find specified tilemap\n");
        return;
    }
    Ret(result, e->m_animationFrame);
}

void tilemap_set_mask(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tilemap_set_mask")) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e) {
        DebugConsole_Printf("tilemap_set_mask() - couldn't find specified tilemap\n");
        return;
    }
    // Replaces the whole 32-bit mask. It affects which indices IndexFits() accepts from now on;
    // words already in the grid are not touched.
    e->m_tileMask = Arg_GetUInt32(argc, args, 1);
}
void tilemap_get_mask(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "tilemap_get_mask")) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e) {
        DebugConsole_Printf("tilemap_get_mask() - couldn't find specified tilemap\n");
        return;
    }
    // The mask goes out unsigned: 0xFFFFFFFF returns 4294967295, whereas the same bits sent
    // through RetWord() would return -1.
    Ret(result, static_cast<double>(e->m_tileMask));
}
void tilemap_set_global_mask(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "tilemap_set_global_mask")) return;
    // This mask belongs to no single tilemap: IndexFits() combines it with the mask of whichever
    // tilemap is being written.
    Layer_SetGlobalTileMask(Arg_GetUInt32(argc, args, 0));
}
// No argument is read, so there is no count check.
void tilemap_get_global_mask(LAYER_ARGS) { Ret(result, static_cast<double>(Layer_GetGlobalTileMask())); }

void tilemap_get(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e) {
        DebugConsole_Printf("tilemap_get() - couldn't find specified tilemap\n");
        return;
    }
    // Creation leaves the grid null when a side is 0 or the memory was refused, so this test must
    // come before any indexing.
    if (!e->m_pTiles) {
        Runtime_Error("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int32_t cx = Arg_GetInt32(argc, args, 1), cy = Arg_GetInt32(argc, args, 2);
    // A cell outside the grid is not reported; the script just gets the -1 stored above.
    if (cx < 0 || cy < 0 || cx >= e->m_mapWidth || cy >= e->m_mapHeight) return;
    // Cells are stored row by row: cell (3, 2) of a map 10 wide is word 2 * 10 + 3 = 23. The row
    // is widened first so that the product is not formed in 32 bits.
    Ret(result, static_cast<double>(e->m_pTiles[static_cast<size_t>(cy) * e->m_mapWidth + cx]));
}

// Tells whether the index left after both masks exists in the tile set: with 100 tiles, 99 fits
// and 100 does not. Bits removed by either mask do not count against the word. The caller must
// pass a non-null tile set.
bool IndexFits(const CLayerTilemapElement* e, const CBackground* ts, uint32_t word)
{
    return static_cast<int64_t>(word & e->m_tileMask & Layer_GetGlobalTileMask() & TILE_INDEX_MASK) < ts->m_tileCount;
}

void tilemap_set(LAYER_ARGS)
{
    // False is the result of every early return; true is stored only after the word has been
    // written.
    RetBool(result, false);
    if (!CountText(argc, 4, "tilemap_set() - wrong number of arguments\n")) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e) {
        DebugConsole_Printf("tilemap_set() - couldn't find specified tilemap\n");
        return;
    }
    // Here a missing grid is only a console message, while tilemap_get() raises a runtime error
    // for it.
    if (!e->m_pTiles) {
        DebugConsole_Printf("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    // The word is argument 1, so the cell starts at argument 2, one place later than in
    // tilemap_get().
    const int32_t cx = Arg_GetInt32(argc, args, 2), cy = Arg_GetInt32(argc, args, 3);
    if (cx < 0 || cy < 0 || cx >= e->m_mapWidth || cy >= e->m_mapHeight) return;
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    const CBackground* ts = Background_Get(e->m_tilesetIndex);
    // With no tile set there is no count to compare against, so the check is skipped and the word
    // is stored.
    if (ts && !IndexFits(e, ts, word)) {
        DebugConsole_Printf("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // The word is stored whole; the masks took part in the check only.
    e->m_pTiles[static_cast<size_t>(cy) * e->m_mapWidth + cx] = word;
    RetBool(result, true);
}

// The pixel rule: the cell under a room position. False when the position lies outside the
// grid (or something was reported); col and row unclamped.
bool CellAt(const char* name, int argc, RValue* args, CLayerTilemapElement*& e, const CBackground*& ts, int32_t& col,
            int32_t& row, int xArg)
{
    e = TilemapArg(argc, args);
    // The layer is needed as well as the element, because its offset is part of the grid's origin.
    // A tilemap without a layer is reported as not found.
    if (!e || !e->m_pLayer) {
        DebugConsole_Printf("%s() - couldn't find specified tilemap\n", name);
        return false;
    }
    // tilemap_set_at_pixel's two errors end in a line feed; the other position built-ins' do not.
    const char* end = std::strcmp(name, "tilemap_set_at_pixel") == 0 ? "\n" : "";
    if (!e->m_pTiles) {
        Runtime_Error("%s() - tilemap element corrupted%s", name, end);
        return false;
    }
    ts = Background_Get(e->m_tilesetIndex);
    if (!ts) {
        Runtime_Error("%s() - could not find tileset for this map%s", name, end);
        return false;
    }
    // A tile size of 0 (or less) makes the grid 0 pixels wide or high: every position is outside,
    // so the divisions below are never reached with it.
    const float x0 = e->m_x + e->m_pLayer->m_xoffset, y0 = e->m_y + e->m_pLayer->m_yoffset;
    // The pixel sizes are int32 products (wrapping as such) converted to float.
    const auto product = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    };
    // Example: tiles 16 pixels wide in a map of 20 columns make a grid 320 pixels wide.
    const float w = static_cast<float>(product(ts->m_tileWidth, e->m_mapWidth));
    const float h = static_cast<float>(product(ts->m_tileHeight, e->m_mapHeight));
    // xArg is the place of x in the argument list, with y right after it: the getters pass 1,
    // tilemap_set_at_pixel passes 2 because its word comes before the position.
    const float dx = Arg_GetFloat(argc, args, xArg) - x0, dy = Arg_GetFloat(argc, args, xArg + 1) - y0;
    // Left and top edges are inside, right and bottom edges outside: in a 320 pixel grid 0 is in
    // and 320 is out. Writing the test as a negated "inside" also sends NaN positions out.
    if (!(dx >= 0 && dx < w && dy >= 0 && dy < h)) return false;
    // With 16 pixel tiles a dx of 50 gives 50 * 0.0625 = 3.125, so column 3. The product is
    // rounded in float, so callers that index the grid clamp it first.
    col = Real_ToInt32(std::floor(dx * (1.0f / static_cast<float>(ts->m_tileWidth))));
    row = Real_ToInt32(std::floor(dy * (1.0f / static_cast<float>(ts->m_tileHeight))));
    return true;
}

// Only for a grid of at least one column and row: clamping into 0..width-1 of a negative width
// (a grid of two negative sides under a tile set of negative tile sizes) would index outside it.
bool HasCells(const CLayerTilemapElement* e) { return e->m_mapWidth > 0 && e->m_mapHeight > 0; }

// Requires HasCells(): with a width of 0 the range would be 0..-1, and std::clamp is undefined
// when the upper bound is below the lower. A column of 20 in a map 20 wide becomes 19.
size_t ClampedIndex(const CLayerTilemapElement* e, int32_t col, int32_t row)
{
    col = std::clamp(col, 0, e->m_mapWidth - 1);
    row = std::clamp(row, 0, e->m_mapHeight - 1);
    return static_cast<size_t>(row) * e->m_mapWidth + col;
}

void tilemap_get_at_pixel(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 3, "tilemap_get_at_pixel")) return;
    CLayerTilemapElement* e;
    const CBackground* ts;
    int32_t col, row;
    // The order matters: HasCells() reads through e, which is known to be non-null only once
    // CellAt() has returned true.
    if (!CellAt("tilemap_get_at_pixel", argc, args, e, ts, col, row, 1) || !HasCells(e)) return;
    Ret(result, static_cast<double>(e->m_pTiles[ClampedIndex(e, col, row)]));
}

void tilemap_set_at_pixel(LAYER_ARGS)
{
    RetBool(result, false);
    if (!Count(argc, 4, "tilemap_set_at_pixel")) return;
    CLayerTilemapElement* e;
    const CBackground* ts;
    int32_t col, row;
    if (!CellAt("tilemap_set_at_pixel", argc, args, e, ts, col, row, 2) || !HasCells(e)) return;
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    // No null test is needed as in tilemap_set(), since CellAt() returns true only with a tile set
    // found.
    if (!IndexFits(e, ts, word)) {
        DebugConsole_Printf("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    e->m_pTiles[ClampedIndex(e, col, row)] = word;
    RetBool(result, true);
}

void tilemap_get_cell_x_at_pixel(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 3, "tilemap_get_cell_x_at_pixel")) return;
    CLayerTilemapElement* e;
    const CBackground* ts;
    int32_t col, row;
    // The column is returned without clamping, and HasCells() is not asked, because the grid
    // itself is not read.
    if (CellAt("tilemap_get_cell_x_at_pixel", argc, args, e, ts, col, row, 1)) Ret(result, col);
}
void tilemap_get_cell_y_at_pixel(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 3, "tilemap_get_cell_y_at_pixel")) return;
    CLayerTilemapElement* e;
    const CBackground* ts;
    int32_t col, row;
    if (CellAt("tilemap_get_cell_y_at_pixel", argc, args, e, ts, col, row, 1)) Ret(result, row);
}

void tilemap_clear(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "tilemap_clear")) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e || !e->m_pLayer) return;
    if (!e->m_pTiles) {
        Runtime_Error("tilemap_clear() - tilemap element corrupted");
        return;
    }
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    // The number of words is formed in 64 bits, just as when the grid was created, so the fill
    // covers width x height cells.
    std::fill(e->m_pTiles, e->m_pTiles + static_cast<size_t>(static_cast<int64_t>(e->m_mapWidth) * e->m_mapHeight), word);
}

// ---- drawing ----

float DrawDepth(CInstance* self)
{
    // A forced depth wins over everything and is returned unclamped. Otherwise the depth is that
    // of the calling instance, or the current draw depth when self is null or not an instance,
    // clamped to the layer range.
    if (Layer_IsDrawDepthForced()) return Layer_GetForcedDepth();
    const float d = self && self->m_objectKind == OBJECT_KIND_INSTANCE ? self->depth : Draw_GetDepth();
    return Layer_ClampDepth(d);
}

void draw_tile(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 5, "draw_tile")) return;
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const CBackground* ts = Background_Get(index);
    if (!ts) {
        DebugConsole_Printf("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1));
    // No tilemap is involved, so neither tile mask applies: the plain index bits are compared with
    // the count.
    if (static_cast<int64_t>(word & TILE_INDEX_MASK) >= ts->m_tileCount) {
        DebugConsole_Printf("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = Arg_GetInt32(argc, args, 2);
    const float x = Arg_GetFloat(argc, args, 3), y = Arg_GetFloat(argc, args, 4);
    DrawTile(index, word, frame, x, y, DrawDepth(self));
}

void draw_tilemap(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* e = TilemapArg(argc, args);
    if (!e) {
        DebugConsole_Printf("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    if (!e->m_pTiles) {
        Runtime_Error("draw_tilemap() - tilemap element corrupted");
        return;
    }
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    // The position comes from the script's arguments; the tilemap's own m_x and m_y are not read
    // here.
    DrawTilemap(g_CullRect, nullptr, e, x, y, DrawDepth(self));
}

}  // namespace

void Function_LayerTilemap_Register()
{
// The script name is the C++ function name turned into text, so renaming a function here renames
// the built-in for scripts. The number should agree with the count tested in the function's body.
#define REG(name, n) Function_Add(#name, name, n)
    REG(tile_set_empty, 1);
    REG(tile_set_index, 2);
    REG(tile_set_mirror, 2);
    REG(tile_set_flip, 2);
    REG(tile_set_rotate, 2);
    REG(tile_get_empty, 1);
    REG(tile_get_index, 1);
    REG(tile_get_mirror, 1);
    REG(tile_get_flip, 1);
    REG(tile_get_rotate, 1);
    REG(layer_tilemap_create, 6);
    REG(layer_tilemap_destroy, 1);
    REG(layer_tilemap_exists, 2);
    REG(layer_tilemap_get_id, 1);
    REG(tilemap_tileset, 2);
    REG(tilemap_x, 2);
    REG(tilemap_y, 2);
    REG(tilemap_set_width, 2);
    REG(tilemap_set_height, 2);
    REG(tilemap_get_tileset, 1);
    REG(tilemap_get_x, 1);
    REG(tilemap_get_y, 1);
    REG(tilemap_get_width, 1);
    REG(tilemap_get_height, 1);
    REG(tilemap_get_tile_width, 1);
    REG(tilemap_get_tile_height, 1);
    REG(tilemap_get_frame, 1);
    REG(tilemap_set_mask, 2);
    REG(tilemap_get_mask, 1);
    REG(tilemap_set_global_mask, 1);
    REG(tilemap_get_global_mask, 0);
    REG(tilemap_get, 3);
    REG(tilemap_set, 4);
    REG(tilemap_get_at_pixel, 3);
    REG(tilemap_set_at_pixel, 4);
    REG(tilemap_get_cell_x_at_pixel, 3);
    REG(tilemap_get_cell_y_at_pixel, 3);
    REG(tilemap_clear, 2);
    REG(draw_tile, 5);
    REG(draw_tilemap, 3);
#undef REG
}
