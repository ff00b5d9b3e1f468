// Layer records of the game save image.
#include "Files/Layer/Layer_Save.h"

#include <algorithm>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Layer/Layer_Effects.h"
#include "Files/Layer/Layer_Internal.h"
#include "Files/Room/Room_Main.h"

namespace {

// Writes a room's layers to a byte buffer and rebuilds them from such bytes. The writer sorts a
// layer's elements by kind, then writes the layer's own fields and four counted lists:
// backgrounds, tilemaps, sprites and tiles. The parser reads the same sequence into plain records
// without touching a room, so a failed read leaves the room as it was; the builder then replaces
// the room's layers from those records. The stream holds no field tags, so the order and width of
// fields in writer and parser must change together.
constexpr const char* ABSENT = "\x04";  // the buffer's text for an absent string

void F32(IBuffer* b, float f) { b->WriteNumber(eBuffer_F32, f); }

// A script held as an object has no index to store, so it is saved as -1 and that callback does
// not come back on load.
int32_t ScriptWord(const RValue& v)
{
    if (RValue_Kind(&v) == VALUE_OBJECT) return -1;
    return RValue_GetInt32(&v);
}

// A bounded reader: any overrun clears ok.
struct In {
    const uint8_t* p;
    size_t n;
    // A reference to the caller's cursor: reads through this struct move it directly, and a
    // refused read leaves it where that read began.
    size_t& pos;
    bool ok = true;
    bool Need(size_t k)
    {
        // Compares k with the bytes left instead of adding it to pos, so a huge k cannot overflow
        // a sum. Once ok is cleared it stays false, so a run of reads needs only one check at its
        // end.
        if (!ok || n - pos < k) ok = false;
        return ok;
    }
    uint32_t U32()
    {
        if (!Need(4)) return 0;
        uint32_t v;
        // Copied bytewise because the position need not be aligned: a name of two characters takes
        // three bytes and shifts the fields after it.
        std::memcpy(&v, p + pos, 4);
        pos += 4;
        return v;
    }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    float F()
    {
        const uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    std::string Text()
    {
        if (!ok || pos > n) return {};
        // The search stops at the last byte present, so a name without its NUL fails instead of
        // running on.
        const void* end = std::memchr(p + pos, 0, n - pos);
        if (!end) {
            ok = false;
            return {};
        }
        const size_t len = static_cast<const uint8_t*>(end) - (p + pos);
        std::string s(reinterpret_cast<const char*>(p + pos), len);
        // Steps over the NUL too: a name of 2 characters moves pos by 3.
        pos += len + 1;
        // An absent name was written as the buffer's absent text and comes back as that text.
        return s;
    }
    // A count of records of at least size bytes that fit in what is left.
    int32_t Count(size_t size)
    {
        const int32_t c = S32();
        // Divides rather than multiplying count by size, which could overflow. With 100 bytes left
        // and 52-byte records, 100 / 52 = 1, so a count of 2 is refused. A refused count returns
        // 0, so the caller's loop does not run.
        if (!ok || c < 0 || static_cast<size_t>(c) > (n - pos) / size) ok = false;
        return ok ? c : 0;
    }
};

}  // namespace

void Layer_WriteSave(IBuffer* b, CRoom* room)
{
    const std::vector<CLayer*> layers = Room_LayerList(room);
    b->WriteS32(static_cast<int32_t>(layers.size()));
    for (CLayer* l : layers) {
        b->WriteS32(l->m_id);
        // The marker keeps an unnamed layer distinct from one whose name is an empty string.
        b->WriteString(l->HasName() ? l->m_name.c_str() : ABSENT);
        b->WriteS32(l->m_depth);
        for (float f : {l->m_xoffset, l->m_yoffset, l->m_hspeed, l->m_vspeed}) F32(b, f);
        b->WriteS32(l->m_visible ? 1 : 0);
        b->WriteS32(l->m_dynamic ? 1 : 0);
        b->WriteS32(ScriptWord(l->m_beginScript));
        b->WriteS32(ScriptWord(l->m_endScript));
        const uint32_t ek = RValue_Kind(&l->m_effect);
        // Undefined and object effects have no number to save, so both become -1.
        b->WriteS32(ek == VALUE_UNDEFINED || ek == VALUE_OBJECT ? -1 : RValue_GetInt32(&l->m_effect));
        b->WriteS32(l->m_shaderID);
        // Nine slots let types 1 to 8 index directly, with slot 0 unused. Sorting first is needed
        // because a list's count precedes its records. Order within a kind is kept; a kind with no
        // list below is not saved.
        std::vector<CLayerElement*> byKind[9];
        for (CLayerElement* e = l->m_pFirst; e; e = e->m_pNext)
            if (e->m_type >= 1 && e->m_type <= 8) byKind[e->m_type].push_back(e);
        // Elements without background data are dropped before the count is written, so count and
        // records agree.
        std::vector<CLayerBackground*> backgrounds;
        for (CLayerElement* e : byKind[LAYER_ELEMENT_BACKGROUND])
            if (auto* bg = static_cast<CLayerBackgroundElement*>(e)->m_pBackground) backgrounds.push_back(bg);
        b->WriteS32(static_cast<int32_t>(backgrounds.size()));
        for (CLayerBackground* g : backgrounds) {
            b->WriteS32(g->visible);
            b->WriteS32(g->foreground);
            b->WriteS32(g->spriteIndex);
            b->WriteS32(g->htiled);
            b->WriteS32(g->vtiled);
            F32(b, g->xscale);
            F32(b, g->yscale);
            b->WriteS32(g->stretch);
            b->WriteS32(static_cast<int32_t>(g->blend));
            F32(b, g->alpha);
            F32(b, g->imageIndex);
            F32(b, g->imageSpeed);
            b->WriteS32(g->speedType);
        }
        b->WriteS32(static_cast<int32_t>(byKind[LAYER_ELEMENT_TILEMAP].size()));
        for (CLayerElement* e : byKind[LAYER_ELEMENT_TILEMAP]) {
            auto* t = static_cast<CLayerTilemapElement*>(e);
            // Multiplied in 64 bits: 65536 x 65536 would overflow 32.
            const int64_t n = static_cast<int64_t>(t->m_mapWidth) * t->m_mapHeight;
            const bool cells = t->m_pTiles && n > 0;
            // A map of width x height cells whose grid is missing (one the memory could not give)
            // has no words to write: it is written as 0 by 0, so that the words that follow match
            // the size.
            const bool missing = !cells && n > 0;
            b->WriteS32(t->m_tilesetIndex);
            b->WriteString(t->m_pName ? t->m_pName : ABSENT);
            F32(b, t->m_x);
            F32(b, t->m_y);
            b->WriteS32(missing ? 0 : t->m_mapWidth);
            b->WriteS32(missing ? 0 : t->m_mapHeight);
            F32(b, t->m_animationFrame);
            if (cells)
                for (int64_t k = 0; k < n; ++k) b->WriteU32(t->m_pTiles[k]);
            // The mask is saved beside the cell words, which were written unmasked.
            b->WriteU32(t->m_tileMask);
        }
        b->WriteS32(static_cast<int32_t>(byKind[LAYER_ELEMENT_SPRITE].size()));
        for (CLayerElement* e : byKind[LAYER_ELEMENT_SPRITE]) {
            auto* s = static_cast<CLayerSpriteElement*>(e);
            b->WriteS32(s->m_spriteIndex);
            F32(b, s->m_imageSpeed);
            b->WriteS32(s->m_speedType);
            for (float f : {s->m_xscale, s->m_yscale, s->m_angle}) F32(b, f);
            b->WriteU32(s->m_blend);
            for (float f : {s->m_alpha, s->m_x, s->m_y}) F32(b, f);
        }
        b->WriteS32(static_cast<int32_t>(byKind[LAYER_ELEMENT_TILE].size()));
        for (CLayerElement* e : byKind[LAYER_ELEMENT_TILE]) {
            auto* t = static_cast<CLayerTileElement*>(e);
            b->WriteS32(t->m_visible ? 1 : 0);
            b->WriteS32(t->m_index);
            F32(b, t->m_x);
            F32(b, t->m_y);
            b->WriteS32(t->m_w);
            b->WriteS32(t->m_h);
            for (float f : {t->m_xscale, t->m_yscale, t->m_angle}) F32(b, f);
            b->WriteU32(t->m_blend);
            F32(b, t->m_alpha);
            b->WriteS32(t->m_xo);
            b->WriteS32(t->m_yo);
        }
    }
}

bool Layer_ParseSave(const uint8_t* data, size_t length, size_t& pos, std::vector<LayerSaveRecord>& out)
{
    // Earlier contents are dropped even when the very first read fails.
    out.clear();
    In r{data, length, pos};
    // The smallest layer record: twelve 4-byte fields, an empty name (its NUL) and four zero counts.
    const int32_t count = r.Count(4 * 12 + 1 + 4 * 4);
    for (int32_t k = 0; k < count && r.ok; ++k) {
        LayerSaveRecord rec;
        rec.id = r.S32();
        rec.name = r.Text();
        rec.depth = r.S32();
        // One read per statement fixes the order; as arguments of a single call the reads could
        // run in any order.
        rec.xoffset = r.F();
        rec.yoffset = r.F();
        rec.hspeed = r.F();
        rec.vspeed = r.F();
        rec.visible = r.S32() != 0;
        rec.dynamic = r.S32() != 0;
        rec.beginScript = r.S32();
        rec.endScript = r.S32();
        rec.effect = r.S32();
        rec.shader = r.S32();
        const int32_t nb = r.Count(13 * 4);
        for (int32_t i = 0; i < nb && r.ok; ++i) {
            CLayerBackground g;
            g.visible = r.S32() != 0;
            g.foreground = r.S32() != 0;
            g.spriteIndex = r.S32();
            g.htiled = r.S32() != 0;
            g.vtiled = r.S32() != 0;
            g.xscale = r.F();
            g.yscale = r.F();
            g.stretch = r.S32() != 0;
            g.blend = r.U32();
            g.alpha = r.F();
            g.imageIndex = r.F();
            g.imageSpeed = r.F();
            g.speedType = r.S32();
            rec.backgrounds.push_back(g);
        }
        // Seven words (tileset, x, y, width, height, frame, mask) and the name's NUL make 29
        // bytes, the size of a tilemap with no cells.
        const int32_t nt = r.Count(4 * 7 + 1);
        for (int32_t i = 0; i < nt && r.ok; ++i) {
            LayerSaveTilemap t;
            t.tileset = r.S32();
            t.name = r.Text();
            t.x = r.F();
            t.y = r.F();
            t.width = r.S32();
            t.height = r.S32();
            t.frame = r.F();
            const int64_t product = static_cast<int64_t>(t.width) * t.height;
            const uint64_t cells = product > 0 ? static_cast<uint64_t>(product) : 0;
            // The division comes first so that cells * 4 + 4 cannot wrap. The extra 4 bytes are
            // the mask: a 3 by 2 map has 6 cells and needs 28 bytes. A size of -1 by 5 counts as
            // no cells.
            if (!r.ok || cells > (r.n - r.pos) / 4 || !r.Need(cells * 4 + 4)) {
                r.ok = false;
                break;
            }
            // Allocated only after the check, so a damaged size cannot ask for more cells than the
            // data holds.
            t.cells.resize(cells);
            for (uint64_t c = 0; c < cells; ++c) t.cells[c] = r.U32();
            t.mask = r.U32();
            rec.tilemaps.push_back(std::move(t));
        }
        const int32_t ns = r.Count(10 * 4);
        for (int32_t i = 0; i < ns && r.ok; ++i) {
            CLayerSpriteElement s;
            s.m_type = LAYER_ELEMENT_SPRITE;
            s.m_spriteIndex = r.S32();
            s.m_imageSpeed = r.F();
            s.m_speedType = r.S32();
            s.m_xscale = r.F();
            s.m_yscale = r.F();
            s.m_angle = r.F();
            s.m_blend = r.U32();
            s.m_alpha = r.F();
            s.m_x = r.F();
            s.m_y = r.F();
            rec.sprites.push_back(s);
        }
        const int32_t nl = r.Count(13 * 4);
        for (int32_t i = 0; i < nl && r.ok; ++i) {
            CLayerTileElement t;
            t.m_type = LAYER_ELEMENT_TILE;
            t.m_visible = r.S32() != 0;
            t.m_index = r.S32();
            t.m_x = r.F();
            t.m_y = r.F();
            t.m_w = r.S32();
            t.m_h = r.S32();
            t.m_xscale = r.F();
            t.m_yscale = r.F();
            t.m_angle = r.F();
            t.m_blend = r.U32();
            t.m_alpha = r.F();
            t.m_xo = r.S32();
            t.m_yo = r.S32();
            rec.tiles.push_back(t);
        }
        // A record cut short is still appended: after a failure the remaining counts return 0 and
        // their loops are skipped. The false result tells the caller to discard out.
        out.push_back(std::move(rec));
    }
    return r.ok;
}

void Room_BuildLayersFromSave(CRoom* room, const std::vector<LayerSaveRecord>& records)
{
    if (!room) return;
    Room_ClearLayers(room);
    RoomLayers& rl = Room_Layers(room);
    rl.layerMap.Reset(128);
    rl.elementMap.Reset(128);
    rl.instanceElementMap.Reset(128);
    // Elements of a room that is not running are linked but not started.
    const bool current = room == g_RunRoom;
    for (const LayerSaveRecord& rec : records) {
        CLayer* l = Layer_NewLayer();
        l->m_id = rec.id;
        l->m_name = rec.name;
        l->m_named = true;
        l->m_depth = rec.depth;
        l->m_xoffset = rec.xoffset;
        l->m_yoffset = rec.yoffset;
        l->m_hspeed = rec.hspeed;
        l->m_vspeed = rec.vspeed;
        l->m_visible = rec.visible;
        l->m_dynamic = rec.dynamic;
        RValue v;
        v.flags = 0;
        // The saved word goes back as a number, including the -1 that stands for an object
        // callback.
        RValue_FromReal(&v, rec.beginScript);
        l->SetBeginScript(&v);
        RValue_FromReal(&v, rec.endScript);
        l->SetEndScript(&v);
        RValue effect{};
        effect.v32 = rec.effect;
        effect.kind = VALUE_INT32;
        Layer_SetEffect(l, &effect);
        l->m_shaderID = rec.shader;
        RoomInsertLayer(rl, l);
        rl.layerMap.Insert(l->m_id, l);
        // Called last for an element, once its fields are filled, because it may start the element
        // at once. The id is set first so that linking and starting see the final one.
        auto add = [&](CLayerElement* e) {
            e->m_id = Layer_NextElementId();
            Room_LinkElement(room, l, e, false);
            if (current) Layer_StartElement(room, l, e);
        };
        for (const CLayerBackground& g : rec.backgrounds) {
            auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
            // The element gets its own copy, as the records belong to the caller.
            e->m_pBackground = new CLayerBackground(g);
            add(e);
        }
        for (const LayerSaveTilemap& t : rec.tilemaps) {
            auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
            // The element keeps a bare pointer, which would dangle if it pointed into the record's
            // string.
            e->m_pName = Layer_InternName(t.name.c_str());
            e->m_tilesetIndex = t.tileset;
            e->m_x = t.x;
            e->m_y = t.y;
            e->m_animationFrame = t.frame;
            e->m_tileMask = t.mask;
            e->m_mapWidth = t.width;
            e->m_mapHeight = t.height;
            if (!t.cells.empty()) {
                e->m_pTiles = new uint32_t[t.cells.size()];
                std::memcpy(e->m_pTiles, t.cells.data(), t.cells.size() * 4);
                // The grid was allocated here for this element alone, so the element is marked as
                // its owner.
                e->m_tilesOwned = true;
            }
            add(e);
        }
        for (const CLayerSpriteElement& s : rec.sprites) {
            auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
            // Assigning the record overwrites the whole element, including the base part set up by
            // Layer_NewElement. That part is kept aside and put back, so only the sprite fields
            // come from the record.
            CLayerElement head = *e;
            *e = s;
            static_cast<CLayerElement&>(*e) = head;
            // Neither value is in the save, so the animation restarts from its first image.
            e->m_imageIndex = e->m_frameTime = 0.0f;
            add(e);
        }
        for (const CLayerTileElement& t : rec.tiles) {
            auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
            CLayerElement head = *e;
            *e = t;
            // Assigning through the base reference writes only the CLayerElement part and leaves
            // the tile fields just copied.
            static_cast<CLayerElement&>(*e) = head;
            add(e);
        }
    }
}
