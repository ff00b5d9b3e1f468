// Building room layers from the data file's room entries, starting them at room start, and
// copying one room's layers into another.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "Files/Code/RefString.h"
#include "Files/Code/Code_With.h"
#include "Files/Layer/Layer_Internal.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {

// Copies the bytes because offsets in the data file need not be aligned for a direct read. There
// is no bounds check here or in RdI32 and RdF32: callers must first pass the whole record through
// GameData_Range.
inline uint32_t Rd32(uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, g_pGameFileBuffer + at, 4);
    return v;
}
inline int32_t RdI32(uint32_t at) { return static_cast<int32_t>(Rd32(at)); }
inline float RdF32(uint32_t at)
{
    float v;
    std::memcpy(&v, g_pGameFileBuffer + at, 4);
    return v;
}

// A counted list {count, count x record offsets}; each record must hold size bytes.
bool ReadList(uint32_t at, uint32_t size, std::vector<uint32_t>& out, const char* what)
{
    out.clear();
    // Offset 0 stands for an absent list and succeeds with no records.
    if (at == 0) return true;
    uint32_t n = 0;
    // The sizes are worked out in 64 bits. In 32 bits a count of 0x40000000 would make 4 * n wrap
    // to 0 and pass the range test.
    if (!GameData_ReadU32(at, n) || !GameData_Range(at + 4ull, 4ull * n))
        return GameData_Fail("ROOM", "a layer's %s list lies outside the file", what);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = Rd32(at + 4 + 4 * k);
        // Checking the full record size here is what lets BuildLayer read every field of a listed
        // record without further tests.
        if (!GameData_Range(r, size)) return GameData_Fail("ROOM", "a layer's %s record lies outside the file", what);
        out.push_back(r);
    }
    return true;
}

// The interned pointer is stored in elements as it is, and Room_CopyLayers hands the same pointer
// on to the copies.
const char* Name(uint32_t offset) { return Layer_InternName(GameData_Text(offset)); }

void SplitColour(uint32_t word, uint32_t& blend, float& alpha)
{
    // The top byte is the alpha and the lower three are the colour: 0x80FF0000 gives blend
    // 0xFF0000 and alpha 128/255, about 0.5.
    blend = word & 0xFFFFFFu;
    alpha = static_cast<float>(word >> 24) / 255.0f;
}

// Effect parameters: entries without a value or naming an image are left out; runs of
// consecutive entries with the same name make one parameter each.
void ReadEffect(CLayer* layer, uint32_t typeName, uint32_t count, uint32_t entries)
{
    auto* info = new LayerEffectInfo();
    const char* type = GameData_Text(typeName);
    info->type = type ? type : "";
    uint32_t runName = 0;
    LayerEffectParam* param = nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        // Each entry is 12 bytes: the kind, the offset of the name and the offset of the value
        // text. BuildLayer has already checked that all of them lie in the file.
        const uint32_t at = entries + 12 * k;
        const int32_t kind = RdI32(at);
        const uint32_t name = Rd32(at + 4);
        const char* value = GameData_Text(Rd32(at + 8));
        // A skipped entry does not end a run, because runName stays as it was: entries of the same
        // name on both sides of an image entry still land in one parameter.
        if (!value || std::strstr(value, ".png") || std::strstr(value, ".jpg")) continue;
        if (kind < 0 || kind > 2) continue;
        // Names are compared by offset, not by text. A name that comes back after a different one
        // starts a second parameter.
        if (!param || name != runName) {
            info->params.emplace_back();
            param = &info->params.back();
            const char* n = GameData_Text(name);
            param->name = n ? n : "";
            // The first entry kept in a run sets the kind for the whole parameter. Entry kinds 0
            // and 1 both become 1, since both are stored as floats; entry kind 2 becomes 4 and is
            // stored as text.
            param->kind = kind == 2 ? 4 : 1;
            runName = name;
        }
        if (kind == 0) {
            double d = 0;
            String_ParseNumber(value, &d);
            param->floats.push_back(static_cast<float>(d));
        } else if (kind == 1) {
            // Four floats per entry whatever its text: one that is not "#..." stays zero, so the
            // colours after it keep their places. The hex reads from a 16-byte "0x%s" buffer.
            uint32_t v = 0;
            if (value[0] == '#') {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%s", value + 1);
                v = static_cast<uint32_t>(std::strtoull(hex, nullptr, 16));
            }
            // The lowest byte comes first: "#FF8040" gives 0x40, 0x80, 0xFF and 0, that is about
            // 0.25, 0.5, 1 and 0.
            for (int s = 0; s < 32; s += 8) param->floats.push_back(static_cast<float>((v >> s) & 0xFF) / 255.0f);
        } else {
            param->texts.emplace_back(value);
        }
    }
    // The layer owns its effect info, so an earlier one is freed before the new one takes its
    // place.
    delete layer->m_pEffectInfo;
    layer->m_pEffectInfo = info;
}

CLayerElement* NewNamed(int kind, const char* name)
{
    CLayerElement* e = Layer_NewElement(kind);
    // Only the pointer is kept, so name must outlive the element; the callers here pass interned
    // text or null.
    e->m_pName = name;
    return e;
}

bool BuildLayer(CRoom* room, RoomLayers& rl, uint32_t at)
{
    // The fixed part of a layer record is 48 bytes. The effect entries follow it, and the data
    // that depends on the layer type comes after them.
    if (!GameData_Range(at, 48)) return GameData_Fail("ROOM", "a layer record lies outside the file");
    const uint32_t effectCount = Rd32(at + 44);
    // With the record at 1000 and two effect entries, the type data starts at 1000 + 48 + 24 =
    // 1072. The sum is kept in 64 bits so a huge count can't wrap; it is narrowed to d only after
    // the range checks.
    const uint64_t dataAt = at + 48ull + 12ull * effectCount;
    if (!GameData_Range(at + 48ull, 12ull * effectCount)) return GameData_Fail("ROOM", "a layer's effect list lies outside the file");
    const int32_t type = RdI32(at + 8);
    const uint32_t typeSize = type == 1 ? 40 : type == 2 || type == 3 ? 16 : type == 4 ? 12 : 0;
    // For type 2 only the 4-byte count is checked here, as the length of the id list is not known
    // until that count is read. Types without data of their own need 0 bytes.
    if (!GameData_Range(dataAt, type == 2 ? 4 : typeSize)) return GameData_Fail("ROOM", "a layer's data lies outside the file");
    const uint32_t d = static_cast<uint32_t>(dataAt);

    CLayer* layer = Layer_NewLayer();
    const char* name = GameData_Text(Rd32(at));
    layer->m_name = name ? name : "";
    // Keeps a layer without a name apart from one whose name is empty, since m_name is "" in both
    // cases.
    layer->m_named = name != nullptr;
    layer->m_id = RdI32(at + 4);
    layer->m_depth = RdI32(at + 12);
    layer->m_xoffset = RdF32(at + 16);
    layer->m_yoffset = RdF32(at + 20);
    layer->m_hspeed = RdF32(at + 24);
    layer->m_vspeed = RdF32(at + 28);
    layer->m_visible = Rd32(at + 32) != 0;
    layer->m_effectEnabled = layer->m_effectDrawn = Rd32(at + 36) != 0;
    // A type name offset of 0 means no effect info is built, yet any entries still count towards
    // where the type data starts.
    if (Rd32(at + 40) != 0) ReadEffect(layer, Rd32(at + 40), effectCount, at + 48);
    // Background and tilemap records hold no name of their own, so their elements take the layer's
    // name, or null when it has none.
    const char* elementName = layer->HasName() ? Layer_InternName(layer->m_name.c_str()) : nullptr;

    // Gives each element built from the data file a new id before linking it, in file order.
    // Copied elements don't come this way and keep their source's ids.
    auto add = [&](CLayerElement* e) {
        e->m_id = Layer_NextElementId();
        Room_LinkElement(room, layer, e, false);
    };
    bool ok = true;
    // A damaged list sets ok to false and leaves the switch instead of returning, so the layer is
    // still entered in the room below. Returning here would leak it together with the elements
    // already linked.
    switch (type) {
    case 1: {
        auto* e = static_cast<CLayerBackgroundElement*>(NewNamed(LAYER_ELEMENT_BACKGROUND, elementName));
        auto* b = new CLayerBackground();
        b->visible = Rd32(d) != 0;
        b->foreground = Rd32(d + 4) != 0;
        b->spriteIndex = RdI32(d + 8);
        b->htiled = Rd32(d + 12) != 0;
        b->vtiled = Rd32(d + 16) != 0;
        b->stretch = Rd32(d + 20) != 0;
        SplitColour(Rd32(d + 24), b->blend, b->alpha);
        b->imageIndex = RdF32(d + 28);
        b->imageSpeed = RdF32(d + 32);
        b->speedType = RdI32(d + 36);
        e->m_pBackground = b;
        add(e);
        break;
    }
    case 2: {
        const uint32_t n = Rd32(d);
        if (!GameData_Range(d + 4ull, 4ull * n)) {
            ok = GameData_Fail("ROOM", "a layer's instance list lies outside the file");
            break;
        }
        for (uint32_t k = 0; k < n; ++k) {
            auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
            // Only the id is recorded; no instance pointer is set while the layer is being built.
            e->m_instanceID = RdI32(d + 4 + 4 * k);
            add(e);
        }
        break;
    }
    case 3: {
        // One vector serves the four lists in turn, as ReadList clears it first. The first damaged
        // list stops the ones after it, while elements already added stay on the layer.
        std::vector<uint32_t> list;
        if (!(ok = ReadList(Rd32(d), 48, list, "tile"))) break;
        for (uint32_t r : list) {
            auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
            t->m_visible = true;
            t->m_x = static_cast<float>(RdI32(r));
            t->m_y = static_cast<float>(RdI32(r + 4));
            t->m_index = RdI32(r + 8);
            t->m_xo = RdI32(r + 12);
            t->m_yo = RdI32(r + 16);
            t->m_w = RdI32(r + 20);
            t->m_h = RdI32(r + 24);
            t->m_xscale = RdF32(r + 36);
            t->m_yscale = RdF32(r + 40);
            SplitColour(Rd32(r + 44), t->m_blend, t->m_alpha);
            add(t);
        }
        if (!(ok = ReadList(Rd32(d + 4), 44, list, "sprite"))) break;
        for (uint32_t r : list) {
            auto* s = static_cast<CLayerSpriteElement*>(NewNamed(LAYER_ELEMENT_SPRITE, Name(Rd32(r))));
            s->m_spriteIndex = RdI32(r + 4);
            s->m_x = static_cast<float>(RdI32(r + 8));
            s->m_y = static_cast<float>(RdI32(r + 12));
            s->m_xscale = RdF32(r + 16);
            s->m_yscale = RdF32(r + 20);
            SplitColour(Rd32(r + 24), s->m_blend, s->m_alpha);
            s->m_imageSpeed = RdF32(r + 28);
            s->m_speedType = RdI32(r + 32);
            // The frame time starts at the image index; Room_CopyLayers sets up the same pairing
            // for a copied sprite.
            s->m_imageIndex = s->m_frameTime = RdF32(r + 36);
            s->m_angle = RdF32(r + 40);
            add(s);
        }
        if (!(ok = ReadList(Rd32(d + 8), 44, list, "sequence"))) break;
        for (uint32_t r : list) {
            auto* s = static_cast<CLayerSequenceElement*>(NewNamed(LAYER_ELEMENT_SEQUENCE, Name(Rd32(r))));
            s->m_sequenceIndex = RdI32(r + 4);
            s->m_x = static_cast<float>(RdI32(r + 8));
            s->m_y = static_cast<float>(RdI32(r + 12));
            s->m_xscale = RdF32(r + 16);
            s->m_yscale = RdF32(r + 20);
            SplitColour(Rd32(r + 24), s->m_blend, s->m_alpha);
            s->m_speedScale = RdF32(r + 28);
            s->m_speedType = RdI32(r + 32);
            s->m_headPosition = RdF32(r + 36);
            s->m_angle = RdF32(r + 40);
            add(s);
        }
        if (!(ok = ReadList(Rd32(d + 12), 32, list, "particle system"))) break;
        for (uint32_t r : list) {
            auto* p = static_cast<CLayerParticleSystemElement*>(NewNamed(LAYER_ELEMENT_PARTICLESYSTEM, Name(Rd32(r))));
            p->m_psIndex = RdI32(r + 4);
            p->m_x = static_cast<float>(RdI32(r + 8));
            p->m_y = static_cast<float>(RdI32(r + 12));
            p->m_xscale = RdF32(r + 16);
            p->m_yscale = RdF32(r + 20);
            SplitColour(Rd32(r + 24), p->m_blend, p->m_alpha);
            p->m_angle = RdF32(r + 28);
            add(p);
        }
        break;
    }
    case 4: {
        const int32_t tileset = RdI32(d);
        // Without a tileset no element is made, but the layer itself is kept, empty.
        if (tileset < 0) break;
        const int32_t w = RdI32(d + 4), h = RdI32(d + 8);
        // Multiplied in 64 bits, since 65536 x 65536 would be 0 in 32 bits. A width or height of 0
        // or less counts as no cells, and the map is then made without a tile block.
        const uint64_t cells = w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
        if (!GameData_Range(d + 12ull, 4ull * cells)) {
            ok = GameData_Fail("ROOM", "a tile layer's cells lie outside the file");
            break;
        }
        auto* t = static_cast<CLayerTilemapElement*>(NewNamed(LAYER_ELEMENT_TILEMAP, elementName));
        t->m_tilesetIndex = tileset;
        t->m_mapWidth = w;
        t->m_mapHeight = h;
        uint8_t* at12 = g_pGameFileBuffer + d + 12;
        if (cells == 0) {
            t->m_pTiles = nullptr;
        } else if (reinterpret_cast<uintptr_t>(at12) % alignof(uint32_t) == 0) {
            // An aligned map uses the cells in place, so the file buffer must outlive the element
            // and a write through m_pTiles changes the loaded data.
            t->m_pTiles = reinterpret_cast<uint32_t*>(at12);
        } else {
            // Unaligned cells can't be read through a uint32_t pointer, so they are copied.
            // m_tilesOwned marks the block as allocated by new, in contrast to a pointer into the
            // file buffer.
            t->m_pTiles = new uint32_t[cells];
            std::memcpy(t->m_pTiles, at12, cells * 4);
            t->m_tilesOwned = true;
        }
        add(t);
        break;
    }
    case 6:
        // Type 6 has no data of its own. This relies on ReadEffect having run above; a layer
        // without effect info is left unchanged.
        if (layer->m_pEffectInfo) layer->m_pEffectInfo->singleLayerOnly = false;
        break;
    default:
        break;
    }
    // Entered even when its data was damaged, so the room frees it with the others.
    RoomInsertLayer(rl, layer);
    rl.layerMap.Insert(layer->m_id, layer);
    Layer_RaiseLastDataId(layer->m_id);
    return ok;
}

}  // namespace

bool Room_BuildLayersFromData(CRoom* room, uint32_t listOffset)
{
    // A missing room or list offset is not an error: there are no layers to build.
    if (!room || listOffset == 0) return true;
    static bool poolsReady = false;
    // The pools are set up once for the whole program, at the first room built from data, ahead of
    // the layers and elements created below.
    if (!poolsReady) {
        poolsReady = true;
        Layer_InitPools();
    }
    uint32_t n = 0;
    if (!GameData_ReadU32(listOffset, n) || !GameData_Range(listOffset + 4ull, 4ull * n))
        return GameData_Fail("ROOM", "room %s: the layer list lies outside the file", room->name.c_str());
    RoomLayers& rl = Room_Layers(room);
    // Building stops at the first layer that fails. Layers built before it stay in the room, so a
    // false result can leave the room partly filled.
    for (uint32_t k = 0; k < n; ++k)
        if (!BuildLayer(room, rl, Rd32(listOffset + 4 + 4 * k))) return false;
    return true;
}

void Room_StartLayers(CRoom* room)
{
    if (!room || !Layer_Enabled()) return;
    RoomLayers& rl = Room_Layers(room);
    for (CLayer* l = rl.head; l; l = l->m_pNext)
        for (CLayerElement* e = l->m_pFirst; e;) {
            // The next pointer is taken first so that the walk does not depend on the element
            // after Layer_StartElement has handled it.
            CLayerElement* next = e->m_pNext;
            Layer_StartElement(room, l, e);
            e = next;
        }
    // The live instances not yet on a layer, in the order of the instance id map: by id.
    std::vector<CInstance*> loose;
    // Runs after the elements were started, so instances flagged as on a layer by then are left
    // out. They are gathered in a separate vector, so the room's lists are not being walked while
    // instances are added to layers.
    for (auto* list : {&room->active, &room->inactive})
        for (CInstance* i : *list)
            if (!(i->m_flags & (INSTANCE_ON_LAYER | INSTANCE_DESTROYED))) loose.push_back(i);
    // Sorting makes the order independent of which list held an instance: active 9 and 5 with
    // inactive 7 are added as 5, 7, 9.
    std::stable_sort(loose.begin(), loose.end(), [](const CInstance* x, const CInstance* y) { return x->id < y->id; });
    for (CInstance* i : loose) Room_AddInstanceToLayer(room, i);
    // Comes after the loose instances were placed, so their elements are covered too. Elements of
    // other kinds, and instance elements with no instance bound, keep their place.
    for (CLayer* l = rl.head; l; l = l->m_pNext) {
        CLayerElement* stop = nullptr;  // first element moved to the tail
        for (CLayerElement* e = l->m_pLast; e && e != stop;) {
            // Read before the element is unlinked, because linking it again changes its
            // neighbours.
            CLayerElement* prev = e->m_pPrev;
            CInstance* i = e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
            if (i && (i->m_flags & INSTANCE_DEACTIVATED) && e != l->m_pLast) {
                Layer_UnlinkElement(l, e);
                Room_LinkElement(nullptr, l, e, true);
                // Set once, at the first element moved, so that the walk ends if it comes to that
                // element again.
                if (!stop) stop = e;
            }
            e = prev;
        }
    }
}

void Room_CopyLayers(CRoom* destination, CRoom* source)
{
    // Copying a room onto itself has to stop here, as clearing the destination would destroy the
    // layers about to be read.
    if (!destination || !source || destination == source) return;
    Room_ClearLayers(destination);
    RoomLayers& to = Room_Layers(destination);
    // The maps are emptied at their present capacity before the loop fills them. Copies keep the
    // source's ids, so old entries left behind could share an id with a new layer or element.
    to.layerMap.Reset(to.layerMap.Capacity());
    to.elementMap.Reset(to.elementMap.Capacity());
    to.instanceElementMap.Reset(to.instanceElementMap.Capacity());
    to.effectLayers.clear();
    for (CLayer* s : Room_LayerList(source)) {
        CLayer* l = Layer_NewLayer();
        // The id is carried over, so a layer id that worked in the source room finds the matching
        // layer in the copy.
        l->m_id = s->m_id;
        l->m_depth = s->m_depth;
        l->m_xoffset = s->m_xoffset;
        l->m_yoffset = s->m_yoffset;
        l->m_hspeed = s->m_hspeed;
        l->m_vspeed = s->m_vspeed;
        l->m_visible = s->m_visible;
        // Cleared whatever the source layer's flag was.
        l->m_dynamic = false;
        // Checked as script references again, as when a script set them.
        l->SetBeginScript(&s->m_beginScript);
        l->SetEndScript(&s->m_endScript);
        Layer_StoreValue(l, &l->m_effect, &s->m_effect);
        l->m_effectDrawn = s->m_effectDrawn;
        l->m_effectEnabled = s->m_effectEnabled;
        l->m_shaderID = s->m_shaderID;
        // The effectLayers list was emptied above and is rebuilt from the copied values. Only a
        // layer whose effect is an object of kind 22 is listed; the null test keeps the kind from
        // being read through an empty reference.
        if (RValue_Kind(&l->m_effect) == VALUE_OBJECT && RValue_GetObject(&l->m_effect) &&
            RValue_GetObject(&l->m_effect)->m_objectKind == 22)
            to.effectLayers.push_back(l->m_id);
        // A full copy, because each layer owns its info and sharing the pointer would have two
        // layers free the same block.
        if (s->m_pEffectInfo) l->m_pEffectInfo = new LayerEffectInfo(*s->m_pEffectInfo);
        // Asked of the copy, after both setters ran, so the script instance is requested only if
        // the new layer really holds a begin or end script.
        if (l->HasBeginScript() || l->HasEndScript()) Layer_GetScriptInstance(true);
        l->m_name = s->m_name;
        l->m_named = s->m_named;
        for (CLayerElement* se = s->m_pFirst; se; se = se->m_pNext) {
            CLayerElement* e = nullptr;
            switch (se->m_type) {
            case LAYER_ELEMENT_BACKGROUND: {
                auto* src = static_cast<CLayerBackgroundElement*>(se);
                // A background element without data leaves e null and is dropped from the copy.
                if (!src->m_pBackground) break;
                auto* b = static_cast<CLayerBackgroundElement*>(Layer_NewElement(se->m_type));
                b->m_pBackground = new CLayerBackground(*src->m_pBackground);
                e = b;
                break;
            }
            case LAYER_ELEMENT_INSTANCE: {
                auto* i = static_cast<CLayerInstanceElement*>(Layer_NewElement(se->m_type));
                // Only the id is copied. The source's instance pointer is left behind, since it
                // belongs to the other room.
                i->m_instanceID = static_cast<CLayerInstanceElement*>(se)->m_instanceID;
                e = i;
                break;
            }
            case LAYER_ELEMENT_SPRITE: {
                auto* src = static_cast<CLayerSpriteElement*>(se);
                auto* sp = static_cast<CLayerSpriteElement*>(Layer_NewElement(se->m_type));
                // Assigning the whole sprite is the short way to copy its fields, but it also
                // overwrites the base part with the source's list links. The new element's own
                // base part is saved first and put back afterwards; without that the copy would
                // point into the source layer's list.
                CLayerElement head = *sp;
                *sp = *src;
                static_cast<CLayerElement&>(*sp) = head;
                // The copy starts its frame time from the source's image index, not from the
                // source's current frame time.
                sp->m_frameTime = src->m_imageIndex;
                e = sp;
                break;
            }
            case LAYER_ELEMENT_TILEMAP: {
                auto* src = static_cast<CLayerTilemapElement*>(se);
                auto* t = static_cast<CLayerTilemapElement*>(Layer_NewElement(se->m_type));
                // Copied field by field, not as a whole like the sprite, because the tile pointer
                // and its ownership flag must not be shared.
                t->m_tilesetIndex = src->m_tilesetIndex;
                t->m_x = src->m_x;
                t->m_y = src->m_y;
                t->m_mapWidth = src->m_mapWidth;
                t->m_mapHeight = src->m_mapHeight;
                t->m_animationFrame = src->m_animationFrame;
                // Widened before multiplying so that a large map can't overflow 32 bits.
                const int64_t cells = static_cast<int64_t>(src->m_mapWidth) * src->m_mapHeight;
                if (src->m_pTiles && cells > 0) {
                    const size_t n = static_cast<size_t>(cells);
                    // The copy gets its own block even when the source reads its cells straight
                    // from the file buffer, so changing tiles in one room does not show in the
                    // other.
                    t->m_pTiles = new uint32_t[n];
                    std::memcpy(t->m_pTiles, src->m_pTiles, n * 4);
                    t->m_tilesOwned = true;
                }
                e = t;
                break;
            }
            case LAYER_ELEMENT_PARTICLESYSTEM:
            case LAYER_ELEMENT_TILE:
            case LAYER_ELEMENT_SEQUENCE: {
                e = Layer_NewElement(se->m_type);
                // Keeps the new element's base part, links included, while the assignment for its
                // kind copies everything; it is restored after the branches. The casts matter:
                // assigning through the base type would copy no field of the derived kind.
                CLayerElement head = *e;
                if (se->m_type == LAYER_ELEMENT_PARTICLESYSTEM)
                    *static_cast<CLayerParticleSystemElement*>(e) = *static_cast<CLayerParticleSystemElement*>(se);
                else if (se->m_type == LAYER_ELEMENT_TILE)
                    *static_cast<CLayerTileElement*>(e) = *static_cast<CLayerTileElement*>(se);
                else {
                    *static_cast<CLayerSequenceElement*>(e) = *static_cast<CLayerSequenceElement*>(se);
                    // What the scripts changed since the last update is not carried.
                    static_cast<CLayerSequenceElement*>(e)->m_changeFlags = 0;
                }
                *e = head;
                break;
            }
            default:
                break;
            }
            // Reached with null for a background without data and for element kinds the switch
            // does not handle; neither is copied.
            if (!e) continue;
            // Set after the switch because restoring the base part would undo an earlier
            // assignment. Ids stay equal to the source's, and the name is the same shared pointer,
            // not a new text.
            e->m_id = se->m_id;
            e->m_pName = se->m_pName;
            Room_LinkElement(destination, l, e, false);
        }
        // The layer is entered only once its elements are linked, the same order as in BuildLayer,
        // and the current tail is passed as the place to insert at.
        RoomInsertLayer(to, l, to.tail);
        to.layerMap.Insert(l->m_id, l);
    }
}
