// Room layers: records and pools, per-room maps, ids, element order, depth moves and merges,
// element start and stop, freeing, and instances on layers.
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <memory>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Layer/Layer_Hooks.h"
#include "Files/Layer/Layer_Internal.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Command.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager_Failure.h"

// Keeps the layers of each room as a linked list in depth order, each layer with its own linked
// list of elements, and hash maps that lead from layer, element and instance ids to the records.
// Records come from process-wide pools and return there reset. An element is taken from a pool,
// given an id, linked and started; freeing takes it out of the maps, stops it, unlinks it and
// releases it. An instance's place on a layer is held in the element's pointer, the instance's
// flag and the layer id in its state, which have to change together.
LayerHooks g_LayerHooks;

namespace {

// A free list of records of one kind; records never leave the pool's blocks.
template <typename T>
struct LayerPool {
    // Free records are chained through their own m_pNext, the same field the live lists use, so a
    // record must be off its list before it comes back.
    T* freeHead = nullptr;
    int32_t freeCount = 0;
    // Size of the next refill once the pool runs dry, doubled each time: 32, 64, 128. A direct
    // Fill does not change it, so a pool first filled with 1024 still grows by 32.
    int32_t growCount = 32;
    std::vector<std::unique_ptr<T[]>> blocks;

    void Fill(int32_t n)
    {
        auto block = std::make_unique<T[]>(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) Put(&block[static_cast<size_t>(i)]);
        // Moving the unique_ptr into the vector leaves the array where it is, so the record
        // addresses on the free list stay valid as blocks grows.
        blocks.push_back(std::move(block));
    }
    // Hands out the head of the free list with only m_pNext cleared. The other fields are as the
    // last release left them, which is why the release functions restore the defaults.
    T* Take()
    {
        if (!freeHead) {
            Fill(growCount);
            growCount *= 2;
        }
        T* t = freeHead;
        freeHead = static_cast<T*>(t->m_pNext);
        --freeCount;
        t->m_pNext = nullptr;
        return t;
    }
    // Changes nothing but the link. Putting the same record back twice would let it be handed out
    // to two owners.
    void Put(T* t)
    {
        t->m_pNext = freeHead;
        freeHead = t;
        ++freeCount;
    }
};

struct Pools {
    LayerPool<CLayer> layers;
    LayerPool<CLayerBackgroundElement> backgrounds;
    LayerPool<CLayerInstanceElement> instances;
    LayerPool<CLayerSpriteElement> sprites;
    LayerPool<CLayerTilemapElement> tilemaps;
    LayerPool<CLayerParticleSystemElement> particles;
    LayerPool<CLayerTileElement> tiles;
    LayerPool<CLayerSequenceElement> sequences;
    // Set by the first Layer_InitPools, so later calls do not add the starting blocks again.
    bool filled = false;
};

// A function-local static is built on first use, so the pools do not depend on the initialisation
// order of other source files.
Pools& P()
{
    static Pools pools;
    return pools;
}

struct Globals {
    // Element ids count up from 0 over all rooms together and restart only in Layer_ResetAll.
    int32_t nextElementId = 0;
    int32_t lastDataLayerId = 0;
    int32_t lastRuntimeLayerId = 0;
    // -1 stands for the running room.
    int32_t targetRoom = -1;
    bool depthForced = false;
    float forcedDepth = 0.0f;
    uint32_t globalTileMask = 0x7FFFFFFF;
    // Negative: no override, the game header decides. 0 forces layers off, a positive value forces
    // them on.
    int enabledOverride = -1;
    // Owned here and deleted by Layer_InitPools, Layer_ResetAll and Room_FreeLayerElements; a
    // pointer to it must not be kept across those calls.
    CInstance* scriptInstance = nullptr;
};
Globals g;

// Keyed by the room's address. An entry left behind by a deleted room would be picked up by a new
// room allocated at the same address, so Room_LayersFree has to run before the room goes.
std::unordered_map<const CRoom*, std::unique_ptr<RoomLayers>>& Rooms()
{
    static std::unordered_map<const CRoom*, std::unique_ptr<RoomLayers>> rooms;
    return rooms;
}

// The set keeps its strings in separate nodes, so the character pointers given out by
// Layer_InternName survive growth. Layer_ResetAll leaves the names in place.
std::unordered_set<std::string>& Names()
{
    static std::unordered_set<std::string> names;
    return names;
}

// ---- element lists ----

void InsertAfter(CLayer* layer, CLayerElement* after, CLayerElement* e)
{
    // A null `after` puts the element at the head. Only the links change here: m_count, m_pLayer
    // and the id maps are up to the caller.
    e->m_pPrev = after;
    if (after) {
        e->m_pNext = after->m_pNext;
        after->m_pNext = e;
    } else {
        e->m_pNext = layer->m_pFirst;
        layer->m_pFirst = e;
    }
    if (e->m_pNext) e->m_pNext->m_pPrev = e;
    else layer->m_pLast = e;
}

// Takes an element out of the list without touching m_count, so callers can also use it to move an
// element within its layer. The head and tail are only changed when they are this element, so one
// that is on no list leaves the layer as it was.
void RawUnlink(CLayer* layer, CLayerElement* e)
{
    if (e->m_pPrev) e->m_pPrev->m_pNext = e->m_pNext;
    else if (layer->m_pFirst == e) layer->m_pFirst = e->m_pNext;
    if (e->m_pNext) e->m_pNext->m_pPrev = e->m_pPrev;
    else if (layer->m_pLast == e) layer->m_pLast = e->m_pPrev;
    e->m_pNext = e->m_pPrev = nullptr;
}

// Null for other element kinds and also for an instance element not yet tied to its instance.
CInstance* InstanceOf(const CLayerElement* e)
{
    return e && e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<const CLayerInstanceElement*>(e)->m_pInstance : nullptr;
}

bool IsActiveInstanceElement(const CLayerElement* e)
{
    CInstance* i = InstanceOf(e);
    return i && !(i->m_flags & INSTANCE_DEACTIVATED);
}

// ---- room layer list ----

void RoomInsertLayerAfter(RoomLayers& rl, CLayer* after, CLayer* layer)
{
    // Trusts the caller with the position: the depth order of the list holds only if `after` is
    // the right neighbour.
    layer->m_pPrev = after;
    if (after) {
        layer->m_pNext = after->m_pNext;
        after->m_pNext = layer;
    } else {
        layer->m_pNext = rl.head;
        rl.head = layer;
    }
    if (layer->m_pNext) layer->m_pNext->m_pPrev = layer;
    else rl.tail = layer;
    ++rl.count;
}

void RoomUnlinkLayer(RoomLayers& rl, CLayer* layer)
{
    // A layer with no predecessor that is not the head is on no list; returning there keeps
    // rl.count from dropping for a layer it never counted.
    if (layer->m_pPrev) layer->m_pPrev->m_pNext = layer->m_pNext;
    else if (rl.head == layer) rl.head = layer->m_pNext;
    else return;  // not in this list
    if (layer->m_pNext) layer->m_pNext->m_pPrev = layer->m_pPrev;
    else rl.tail = layer->m_pPrev;
    layer->m_pNext = layer->m_pPrev = nullptr;
    --rl.count;
}

// After every layer of smaller or equal depth.
void RoomInsertLayerByDepth(RoomLayers& rl, CLayer* layer)
{
    // Walks past equal depths, so layers of one depth stay in order of insertion. With depths 0,
    // 100, 200, a new 100 goes between the old 100 and 200.
    CLayer* after = nullptr;
    for (CLayer* l = rl.head; l && l->m_depth <= layer->m_depth; l = l->m_pNext) after = l;
    RoomInsertLayerAfter(rl, after, layer);
}

}  // namespace

// ---- records ----

int32_t LayerEffectParam::Count() const
{
    switch (kind) {
    case 1: return static_cast<int32_t>(floats.size());
    case 2: return static_cast<int32_t>(ints.size());
    case 3: return static_cast<int32_t>(bytes.size());
    // Any kind other than 1, 2 or 3 keeps its values as text.
    default: return static_cast<int32_t>(texts.size());
    }
}

CLayer::CLayer()
{
    // -1 means no script, since IsScript accepts numbers only from 0 up.
    RValue_FromReal(&m_beginScript, -1.0);
    RValue_FromReal(&m_endScript, -1.0);
    RValue_SetUndefined(&m_effect);
}

namespace {
// True for an object of kind 3 or for a number of at least 0. The kind is tested before the
// conversion, so strings and undefined never reach RValue_GetInt32.
bool IsScript(const RValue* v)
{
    if (RValue_Kind(v) == VALUE_OBJECT) {
        ZKObjectBase* o = RValue_GetObject(v);
        return o && o->m_objectKind == 3;
    }
    const uint32_t k = RValue_Kind(v);
    if (k != VALUE_REAL && k != VALUE_INT32 && k != VALUE_INT64 && k != VALUE_BOOL) return false;
    return RValue_GetInt32(v) >= 0;
}

// The script reference check: numbers and method objects; others are reported (and still
// stored when the report returns).
void StoreScript(CLayer* layer, RValue* slot, const RValue* value, const char* name)
{
    const uint32_t k = RValue_Kind(value);
    // A negative number passes this check and is stored; IsScript then reads the slot as holding
    // no script.
    bool ok = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
    if (k == VALUE_OBJECT) {
        ZKObjectBase* o = RValue_GetObject(value);
        ok = o && o->m_objectKind == 3;
    }
    if (!ok && name) Runtime_Error("%s :: invalid script reference", name);
    Layer_StoreValue(layer, slot, value);
}
}  // namespace

bool CLayer::HasBeginScript() const { return IsScript(&m_beginScript); }
bool CLayer::HasEndScript() const { return IsScript(&m_endScript); }
void CLayer::SetBeginScript(const RValue* value)
{
    StoreScript(this, &m_beginScript, value, "layer_script_begin");
    // The shared script instance is made as soon as a usable script is set, so it exists by the
    // time the script is run. Clearing the script does not remove it.
    if (HasBeginScript()) Layer_GetScriptInstance(true);
}
void CLayer::SetEndScript(const RValue* value)
{
    StoreScript(this, &m_endScript, value, "layer_script_end");
    if (HasEndScript()) Layer_GetScriptInstance(true);
}

uint32_t* Layer_NewTileGrid(size_t count)
{
    // A grid past what the system can still give would be granted by overcommit and end the
    // program when its zero fill touches it: refused as a failed allocation instead.
    if (count > SIZE_MAX / 4 || !MemoryManager_CanGive(static_cast<uint64_t>(count) * 4)) return nullptr;
    // The trailing parentheses zero the cells, which Resize relies on for the area it does not
    // copy. Null on failure; the caller frees the array with delete[].
    return new (std::nothrow) uint32_t[count]();
}

// Copies the overlapping top-left part into a new zeroed grid. Going from 4x3 to 6x2 copies 4
// cells in each of 2 rows, leaves the 2 new columns at 0 and drops the third row. When the new
// grid cannot be had it returns false with the old map and sizes unchanged.
bool CLayerTilemapElement::Resize(int32_t width, int32_t height)
{
    if (width == m_mapWidth && height == m_mapHeight) return true;
    // Zero and negative sizes become 1, so a map has at least one cell.
    if (width < 2) width = 1;
    if (height < 2) height = 1;
    auto* cells = Layer_NewTileGrid(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!cells) return false;
    if (m_pTiles) {
        const int32_t rows = std::min(m_mapHeight, height), cols = std::min(m_mapWidth, width);
        // Row by row, because the two grids have different row lengths and a single block copy
        // would shear the map.
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(cells + static_cast<size_t>(r) * width, m_pTiles + static_cast<size_t>(r) * m_mapWidth,
                        static_cast<size_t>(std::max(cols, 0)) * 4);
        // A grid that is not owned belongs to someone else and is only let go of. The new one is
        // always owned.
        if (m_tilesOwned) delete[] m_pTiles;
    }
    m_pTiles = cells;
    m_tilesOwned = true;
    m_mapWidth = width;
    m_mapHeight = height;
    return true;
}

// ---- process-wide state ----

bool Layer_Enabled()
{
    if (g.enabledOverride >= 0) return g.enabledOverride != 0;
    return g_GameHeader.major > 1;
}
void Layer_SetEnabledOverride(int enabled) { g.enabledOverride = enabled; }

// Can be called again: the starting blocks are added once, while the script instance is dropped
// and the tile mask restored on each call.
void Layer_InitPools()
{
    Pools& p = P();
    if (!p.filled) {
        p.filled = true;
        p.layers.Fill(32);
        p.backgrounds.Fill(32);
        p.instances.Fill(256);
        p.sprites.Fill(64);
        p.tilemaps.Fill(32);
        p.particles.Fill(32);
        p.tiles.Fill(1024);
        p.sequences.Fill(32);
    }
    if (g.scriptInstance) {
        delete g.scriptInstance;
        g.scriptInstance = nullptr;
    }
    g.globalTileMask = 0x7FFFFFFF;
}

void Layer_SetLastDataId(int32_t id) { g.lastDataLayerId = id; }
// Starts from the larger of the two counters, so a runtime id never falls on an id the game data
// has announced. Data 40 and runtime 0 give 41; if the data id is then raised to 50, the next is
// 51.
int32_t Layer_NextLayerId()
{
    g.lastRuntimeLayerId = std::max(g.lastDataLayerId, g.lastRuntimeLayerId) + 1;
    return g.lastRuntimeLayerId;
}
int32_t Layer_NextElementId() { return g.nextElementId++; }
int32_t Layer_GetTargetRoomIndex() { return g.targetRoom; }
void Layer_SetTargetRoomIndex(int32_t index) { g.targetRoom = index; }
CRoom* Layer_GetTargetRoom()
{
    if (g.targetRoom == -1) return g_RunRoom;
    CRoom* r = Room_Data(g.targetRoom);
    // An index without a room falls back to the running room.
    return r ? r : g_RunRoom;
}
bool Layer_IsDrawDepthForced() { return g.depthForced; }
float Layer_GetForcedDepth() { return g.forcedDepth; }
void Layer_ForceDrawDepth(bool force, float depth)
{
    g.depthForced = force;
    // The depth is clamped and stored even when force is false.
    g.forcedDepth = std::clamp(depth, -16000.0f, 16000.0f);
}
uint32_t Layer_GetGlobalTileMask() { return g.globalTileMask; }
void Layer_SetGlobalTileMask(uint32_t mask) { g.globalTileMask = mask; }

// Equal texts give the same pointer, with upper and lower case kept apart. The caller must not
// free it.
const char* Layer_InternName(const char* text)
{
    if (!text) return nullptr;
    return Names().emplace(text).first->c_str();
}

// With create false it only looks and may return null.
CInstance* Layer_GetScriptInstance(bool create)
{
    if (!g.scriptInstance && create) {
        // An instance of the internal object, in no room and in no object's instance list.
        g.scriptInstance = new CInstance(0.0f, 0.0f, -1, Object_InternalIndex());
        g.scriptInstance->RemoveFromObjectList();
        Instance_IdMapRemove(g.scriptInstance);
    }
    return g.scriptInstance;
}

// Sends all layers and elements of all rooms back to the pools and restarts the id counters.
// Elements are not stopped first, so no hook is called and no instance is touched. The pools keep
// their blocks.
void Layer_ResetAll()
{
    for (auto& [room, rl] : Rooms()) {
        (void)room;
        for (CLayer* l = rl->head; l;) {
            // Read before the release, which clears the link and reuses it for the free list.
            CLayer* next = l->m_pNext;
            while (CLayerElement* e = l->m_pFirst) {
                RawUnlink(l, e);
                Layer_ReleaseElement(e);
            }
            l->m_count = 0;
            Layer_ReleaseLayer(l);
            l = next;
        }
    }
    Rooms().clear();
    g.nextElementId = 0;
    g.lastDataLayerId = 0;
    g.lastRuntimeLayerId = 0;
    g.targetRoom = -1;
    g.depthForced = false;
    g.forcedDepth = 0.0f;
    g.globalTileMask = 0x7FFFFFFF;
    if (g.scriptInstance) {
        delete g.scriptInstance;
        g.scriptInstance = nullptr;
    }
}

// ---- pools ----

CLayerElement* Layer_NewElement(int kind)
{
    Pools& p = P();
    CLayerElement* e = nullptr;
    switch (kind) {
    case LAYER_ELEMENT_BACKGROUND: e = p.backgrounds.Take(); break;
    case LAYER_ELEMENT_INSTANCE: e = p.instances.Take(); break;
    case LAYER_ELEMENT_SPRITE: e = p.sprites.Take(); break;
    case LAYER_ELEMENT_TILEMAP: e = p.tilemaps.Take(); break;
    case LAYER_ELEMENT_PARTICLESYSTEM: e = p.particles.Take(); break;
    case LAYER_ELEMENT_TILE: e = p.tiles.Take(); break;
    case LAYER_ELEMENT_SEQUENCE: e = p.sequences.Take(); break;
    default: return nullptr;
    }
    // Releasing a record resets its type, and Layer_ReleaseElement picks the pool by it, so it is
    // set on each take.
    e->m_type = kind;
    return e;
}

CLayerParticleSystemElement* Layer_NewParticleSystemElement()
{
    return static_cast<CLayerParticleSystemElement*>(Layer_NewElement(LAYER_ELEMENT_PARTICLESYSTEM));
}
CLayerSequenceElement* Layer_NewSequenceElement()
{
    return static_cast<CLayerSequenceElement*>(Layer_NewElement(LAYER_ELEMENT_SEQUENCE));
}

// Frees what the element owns, resets it to a fresh record and returns it to the pool of its type.
// The element must be unlinked, stopped and out of the maps beforehand, since the reset wipes the
// links and ids those steps need.
void Layer_ReleaseElement(CLayerElement* e)
{
    if (!e) return;
    Pools& p = P();
    switch (e->m_type) {
    case LAYER_ELEMENT_BACKGROUND: {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        // The background record belongs to its element.
        delete b->m_pBackground;
        *b = CLayerBackgroundElement{};
        p.backgrounds.Put(b);
        break;
    }
    case LAYER_ELEMENT_INSTANCE: {
        auto* i = static_cast<CLayerInstanceElement*>(e);
        *i = CLayerInstanceElement{};
        p.instances.Put(i);
        break;
    }
    case LAYER_ELEMENT_SPRITE: {
        auto* s = static_cast<CLayerSpriteElement*>(e);
        *s = CLayerSpriteElement{};
        p.sprites.Put(s);
        break;
    }
    case LAYER_ELEMENT_TILEMAP: {
        auto* t = static_cast<CLayerTilemapElement*>(e);
        // Has to come before the reset, which would lose the pointer. Grids that are not owned are
        // left alone.
        if (t->m_tilesOwned) delete[] t->m_pTiles;
        *t = CLayerTilemapElement{};
        p.tilemaps.Put(t);
        break;
    }
    case LAYER_ELEMENT_PARTICLESYSTEM: {
        auto* s = static_cast<CLayerParticleSystemElement*>(e);
        *s = CLayerParticleSystemElement{};
        p.particles.Put(s);
        break;
    }
    case LAYER_ELEMENT_TILE: {
        auto* t = static_cast<CLayerTileElement*>(e);
        *t = CLayerTileElement{};
        p.tiles.Put(t);
        break;
    }
    case LAYER_ELEMENT_SEQUENCE: {
        auto* s = static_cast<CLayerSequenceElement*>(e);
        *s = CLayerSequenceElement{};
        p.sequences.Put(s);
        break;
    }
    default: break;
    }
}

CLayer* Layer_NewLayer() { return P().layers.Take(); }

void RoomInsertLayer(RoomLayers& rl, CLayer* layer) { RoomInsertLayerByDepth(rl, layer); }
void RoomInsertLayer(RoomLayers& rl, CLayer* layer, CLayer* after) { RoomInsertLayerAfter(rl, after, layer); }
void Layer_RaiseLastDataId(int32_t id) { g.lastDataLayerId = std::max(g.lastDataLayerId, id); }

namespace {
CLayer* NewLayer() { return Layer_NewLayer(); }
}  // namespace

// Frees the layer's values and puts the defaults back field by field. The elements must already be
// gone: the list pointers are simply cleared, so elements still linked would be lost to their
// pools.
void Layer_ReleaseLayer(CLayer* l)
{
    // Done first, so that the collector's handle no longer leads to the values freed below.
    Layer_DetachGCProxy(l);
    RValue_Free(&l->m_beginScript);
    RValue_Free(&l->m_endScript);
    RValue_Free(&l->m_effect);
    delete l->m_pEffectInfo;
    l->m_pEffectInfo = nullptr;
    l->m_name.clear();
    l->m_name.shrink_to_fit();
    l->m_named = false;
    // Supplies the default id and values. Its scripts are plain numbers and its effect is
    // undefined, so copying them shares no object.
    CLayer fresh;
    l->m_id = fresh.m_id;
    l->m_depth = 0;
    l->m_xoffset = l->m_yoffset = l->m_hspeed = l->m_vspeed = 0;
    l->m_visible = true;
    l->m_deleting = false;
    l->m_dynamic = false;
    l->m_beginScript = fresh.m_beginScript;
    l->m_endScript = fresh.m_endScript;
    l->m_effectDrawn = l->m_effectEnabled = true;
    l->m_effect = fresh.m_effect;
    l->m_shaderID = -1;
    l->m_pFirst = l->m_pLast = nullptr;
    l->m_count = 0;
    l->m_pNext = l->m_pPrev = nullptr;
    l->m_pGCProxy = nullptr;
    P().layers.Put(l);
}

// ---- the collector's handle ----

Layer_GCProxy::Layer_GCProxy(CLayer* layer) : ZKObjectBase(0, VALUE_UNSET), m_pLayer(layer)
{
    m_objectKind = OBJECT_KIND_CONTAINER;
}

// Marks the scripts and the effect held by the layer, which keeps objects stored there alive
// although a layer is no collected object itself. Once detached from its layer, the proxy marks
// nothing more.
bool Layer_GCProxy::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    if (m_pLayer)
        for (RValue* v : {&m_pLayer->m_beginScript, &m_pLayer->m_endScript, &m_pLayer->m_effect}) GC_MarkValue(v, this);
    return true;
}

void Layer_GCProxy::Free(bool keepMap) { FreeAndDelete(keepMap); }
void Layer_GCProxy::FreeDeferred(bool keepMap, GCDecrefList* decrefList) { FreeDeferredAndDelete(keepMap, decrefList); }

// Cuts the link in both directions and takes the proxy out of the container. The proxy is not
// deleted here, so its m_pLayer must be null: the layer record may soon serve another room.
void Layer_DetachGCProxy(CLayer* layer)
{
    auto* proxy = static_cast<Layer_GCProxy*>(layer ? layer->m_pGCProxy : nullptr);
    if (!proxy) return;
    proxy->m_pLayer = nullptr;
    GCObjectContainer_Remove(proxy);
    layer->m_pGCProxy = nullptr;
}

// Assigns a value to one of the layer's slots in a way the collector can follow. The slot must be
// one that Layer_GCProxy::Mark visits, or an object in it would not be kept alive.
void Layer_StoreValue(CLayer* layer, RValue* slot, const RValue* value)
{
    ZKObjectBase* object = RValue_Kind(value) == VALUE_OBJECT ? RValue_GetObject(value) : nullptr;
    // The proxy is made when the first object is stored; a layer holding only numbers does without
    // one.
    if (object && !layer->m_pGCProxy) {
        auto* proxy = new Layer_GCProxy(layer);
        ZKObjectBase_Register(proxy);
        GCObjectContainer_Add(proxy);
        layer->m_pGCProxy = proxy;
    }
    ZKObjectBase* proxy = layer->m_pGCProxy;
    // Keeps the proxy rooted during the assignment. The pop below has the same condition, so the
    // root stack stays balanced.
    if (proxy) GCRoots_Push(proxy);
    RValue_Assign(slot, value);
    // Tells the collector about the new reference from proxy to object; plain numbers need no
    // barrier.
    if (proxy && object) GC_WriteBarrier(proxy, object);
    if (proxy) GCRoots_Pop(1);
}

// ---- rooms ----

RoomLayers& Room_Layers(CRoom* room)
{
    // Creates the record when the room has none, unlike Find, which returns null. Lookups use Find
    // so that asking about a room does not leave an empty entry behind.
    auto& slot = Rooms()[room];
    if (!slot) slot = std::make_unique<RoomLayers>();
    return *slot;
}

namespace {
RoomLayers* Find(CRoom* room)
{
    if (!room) return nullptr;
    auto it = Rooms().find(room);
    return it == Rooms().end() ? nullptr : it->second.get();
}
}  // namespace

void Room_LayersFree(CRoom* room)
{
    if (!Find(room)) return;
    // Clearing has to come before the erase, because freeing the elements looks the room's record
    // up again.
    Room_ClearLayers(room);
    Rooms().erase(room);
}

CLayer* Room_GetLayerById(CRoom* room, int32_t id)
{
    RoomLayers* rl = Find(room);
    return rl ? static_cast<CLayer*>(rl->layerMap.Find(id)) : nullptr;
}

// Ignores case. When names repeat, the layer earliest in depth order is returned.
CLayer* Room_GetLayerByName(CRoom* room, const char* name)
{
    RoomLayers* rl = Find(room);
    if (!rl || !name) return nullptr;
    for (CLayer* l = rl->head; l; l = l->m_pNext)
        if (l->HasName() && strcasecmp(l->m_name.c_str(), name) == 0) return l;
    return nullptr;
}

CLayerElement* Room_GetElementById(CRoom* room, int32_t id, CLayer** outLayer)
{
    RoomLayers* rl = Find(room);
    CLayerElement* e = nullptr;
    if (rl) {
        // The last element found is remembered, which spares the map lookup on repeated calls for
        // one id. Each path that releases an element must clear this pointer, or it would lead to
        // a recycled record.
        if (rl->lastElementFound && rl->lastElementFound->m_id == id) e = rl->lastElementFound;
        else e = static_cast<CLayerElement*>(rl->elementMap.Find(id));
        if (e) rl->lastElementFound = e;
    }
    if (outLayer) *outLayer = e ? e->m_pLayer : nullptr;
    return e;
}

// -1 when the room has no layers or the instance has no element in it.
int32_t Room_GetInstanceLayerId(CRoom* room, int32_t instanceId)
{
    RoomLayers* rl = Find(room);
    if (!rl) return -1;
    auto* e = static_cast<CLayerElement*>(rl->instanceElementMap.Find(instanceId));
    return e && e->m_pLayer ? e->m_pLayer->m_id : -1;
}

// Makes a layer with a new runtime id and, given a room, puts it in the depth order and the id
// map. Without a room it only has its id and belongs to the caller.
CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name)
{
    CLayer* l = NewLayer();
    l->m_id = Layer_NextLayerId();
    l->m_depth = depth;
    l->m_dynamic = false;
    l->m_name = name ? name : "";
    // Kept apart from the text, so that an empty name differs from no name.
    l->m_named = name != nullptr;
    if (room) {
        RoomLayers& rl = Room_Layers(room);
        RoomInsertLayerByDepth(rl, l);
        rl.layerMap.Insert(l->m_id, l);
    }
    return l;
}

CLayer* Room_CreateDynamicLayer(CRoom* room, int32_t depth)
{
    CLayer* l = Room_CreateLayer(room, depth, nullptr);
    // Marks the layer as one that is removed when its last instance leaves and that may merge with
    // another dynamic layer.
    l->m_dynamic = true;
    return l;
}

// Places an element and enters it in the maps. Instances go to the head, other kinds behind the
// leading run of active instances: a sprite added to [i1, i2, bg] gives [i1, i2, sprite, bg].
// Deactivated instances are appended at the end. The element needs its id, and an instance element
// its instance id, before the call, since the maps use them as keys.
void Room_LinkElement(CRoom* room, CLayer* layer, CLayerElement* e, bool appendAtEnd)
{
    if (!layer || !e) return;
    ++layer->m_count;
    if (appendAtEnd) {
        InsertAfter(layer, layer->m_pLast, e);
    } else if (e->m_type == LAYER_ELEMENT_INSTANCE) {
        InsertAfter(layer, nullptr, e);
    } else {
        CLayerElement* after = nullptr;
        for (CLayerElement* w = layer->m_pFirst; w && IsActiveInstanceElement(w); w = w->m_pNext) after = w;
        InsertAfter(layer, after, e);
    }
    e->m_pLayer = layer;
    if (RoomLayers* rl = room ? &Room_Layers(room) : nullptr) {
        rl->elementMap.Insert(e->m_id, e);
        if (e->m_type == LAYER_ELEMENT_INSTANCE)
            rl->instanceElementMap.Insert(static_cast<CLayerInstanceElement*>(e)->m_instanceID, e);
    }
}

int32_t Room_AddElementToLayer(CRoom* room, CLayer* layer, CLayerElement* e, bool start)
{
    if (!room || !layer || !e) return -1;
    e->m_id = Layer_NextElementId();
    Room_LinkElement(room, layer, e, false);
    // With start false the element is linked but idle until Layer_StartElement runs. The id is
    // returned even when starting did not succeed.
    if (start) Layer_StartElement(room, layer, e);
    return e->m_id;
}

int32_t Room_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* e, bool start, bool makeLayer)
{
    if (!room || !e) return -1;
    CLayer* target = nullptr;
    for (CLayer* l = Room_Layers(room).head; l; l = l->m_pNext) {
        if (l->m_depth != depth) continue;
        // When a layer may be made, only a dynamic one is accepted, so elements do not end up on a
        // room's own layer that happens to have the same depth. Otherwise the first layer of that
        // depth serves.
        if (makeLayer && !l->m_dynamic) continue;
        target = l;
        break;
    }
    if (!target) {
        if (!makeLayer) return -1;
        target = Room_CreateDynamicLayer(room, depth);
    }
    return Room_AddElementToLayer(room, target, e, start);
}

// Lowers the count but leaves the id maps alone; the callers clear those.
void Layer_UnlinkElement(CLayer* layer, CLayerElement* e)
{
    if (!layer || !e) return;
    RawUnlink(layer, e);
    --layer->m_count;
}

// Brings a linked element to life according to its type. m_started makes a second call harmless,
// and an element whose instance or sequence cannot be had stays unstarted, so a later call can try
// again.
void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* e)
{
    if (!room || !layer || !e || e->m_started) return;
    switch (e->m_type) {
    case LAYER_ELEMENT_INSTANCE: {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (ie->m_instanceID < 0) return;
        CInstance* inst = Instance_Find(ie->m_instanceID);
        if (!inst) return;
        if (inst->m_flags & INSTANCE_ON_LAYER) {
            // Already on a layer through another element: that element goes.
            if (CLayer* other = Room_GetLayerById(room, Instance_State(inst).layer)) {
                for (CLayerElement* w = other->m_pFirst; w; w = w->m_pNext)
                    if (w != e && w->m_type == LAYER_ELEMENT_INSTANCE &&
                        static_cast<CLayerInstanceElement*>(w)->m_instanceID == ie->m_instanceID) {
                        // Freeing the older element clears the instance's layer flag and layer id,
                        // so it has to happen before both are set below.
                        Room_FreeElement(room, other, w, false);
                        // The freed element may have held the map entry for this instance; the
                        // entry is pointed at the element that stays.
                        Room_Layers(room).instanceElementMap.Insert(ie->m_instanceID, ie);
                        break;
                    }
            }
        }
        ie->m_pInstance = inst;
        inst->m_flags |= INSTANCE_ON_LAYER;
        Instance_State(inst).layer = layer->m_id;
        // The layer decides the depth, overriding what the instance had.
        inst->depth = static_cast<float>(layer->m_depth);
        e->m_started = true;
        return;
    }
    case LAYER_ELEMENT_PARTICLESYSTEM: {
        auto* ps = static_cast<CLayerParticleSystemElement*>(e);
        // Runs only for an element with an asset and no live system yet. Without the hook the
        // element still counts as started.
        if (ps->m_psIndex != -1 && ps->m_systemID == -1 && g_LayerHooks.particleSystemCreate)
            ps->m_systemID = g_LayerHooks.particleSystemCreate(ps);
        e->m_started = true;
        return;
    }
    case LAYER_ELEMENT_SEQUENCE: {
        auto* se = static_cast<CLayerSequenceElement*>(e);
        if (g_LayerHooks.sequenceStart) {
            const int32_t id = g_LayerHooks.sequenceStart(se);
            if (id < 0) {
                DebugConsole_Printf("Couldn't create new sequence instance for layer element\n");
                return;
            }
            se->m_instanceIndex = id;
        }
        Room_Layers(room).sequenceElements.push_back(e->m_id);
        // Started before the create event: an event that frees the element then stops it (and
        // its instance) instead of leaving the started mark on a record back in the pool.
        e->m_started = true;
        // The event may free the element, so nothing reads it after this call.
        if (se->m_instanceIndex >= 0 && g_LayerHooks.sequenceCreated) g_LayerHooks.sequenceCreated(se);
        return;
    }
    case LAYER_ELEMENT_BACKGROUND:
    case LAYER_ELEMENT_SPRITE:
    case LAYER_ELEMENT_TILEMAP:
    case LAYER_ELEMENT_TILE:
        e->m_started = true;
        return;
    default:
        return;
    }
}

// Undoes the start but leaves the element linked and in the maps. Elements never started are
// skipped.
void Layer_StopElement(CRoom* room, CLayerElement* e)
{
    if (!e || !e->m_started) return;
    if (e->m_type == LAYER_ELEMENT_INSTANCE) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        // Looked up by id instead of through m_pInstance, so an instance that can no longer be
        // found is not touched.
        if (CInstance* inst = Instance_Find(ie->m_instanceID)) {
            inst->m_flags &= ~INSTANCE_ON_LAYER;
            Instance_State(inst).layer = -1;
        }
        ie->m_pInstance = nullptr;
    } else if (e->m_type == LAYER_ELEMENT_SEQUENCE) {
        auto* se = static_cast<CLayerSequenceElement*>(e);
        if (RoomLayers* rl = Find(room)) {
            // The last id takes the removed one's place.
            auto& list = rl->sequenceElements;
            auto it = std::find(list.begin(), list.end(), e->m_id);
            if (it != list.end()) {
                *it = list.back();
                list.pop_back();
            }
        }
        // Called while m_instanceIndex still holds the id the hook needs; it is cleared only
        // afterwards.
        if (g_LayerHooks.sequenceStop) g_LayerHooks.sequenceStop(se);
        se->m_instanceIndex = -1;
    }
    e->m_started = false;
}

// Takes an element off its layer for good. Stopping and unlinking come before the release, because
// the release wipes the fields they read. The layer itself stays, even when this empties it.
void Room_FreeElement(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance)
{
    if (!layer || !e) return;
    RoomLayers* rl = Find(room);
    if (rl) {
        if (rl->elementMap.Find(e->m_id) == e) rl->elementMap.Remove(e->m_id);
        // The record is about to return to the pool, and a cached pointer would find it again
        // under a later id.
        if (rl->lastElementFound == e) rl->lastElementFound = nullptr;
    }
    Layer_StopElement(room, e);
    Layer_UnlinkElement(layer, e);
    if (e->m_type == LAYER_ELEMENT_INSTANCE) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        // Only its own entry: a second element of the same id (freed as a stale one) must not take
        // the live element out of the map, which would leave that element holding a freed instance.
        if (rl && rl->instanceElementMap.Find(ie->m_instanceID) == e) rl->instanceElementMap.Remove(ie->m_instanceID);
        // Already null after stopping a started element; this covers one that holds an instance
        // without the started mark.
        if (ie->m_pInstance) {
            ie->m_pInstance->m_flags &= ~INSTANCE_ON_LAYER;
            Instance_State(ie->m_pInstance).layer = -1;
        }
        // Saved now, since the release below resets the element.
        const int32_t id = ie->m_instanceID;
        Layer_ReleaseElement(e);
        // Destroyed as instance_destroy destroys it: a deactivated instance is passed over and a
        // managed one in a rollback session is only marked.
        if (destroyInstance && id != -14) Instance_Destroy(nullptr, nullptr, id, true);
        return;
    }
    Layer_ReleaseElement(e);
}

void Room_RemoveElement(CRoom* room, int32_t elementId, bool removeEmptyDynamicLayer, bool destroyInstance)
{
    CLayerElement* e = Room_GetElementById(room, elementId);
    if (!e || !e->m_pLayer) return;
    CLayer* layer = e->m_pLayer;
    const int32_t layerId = layer->m_id;
    Room_FreeElement(room, layer, e, destroyInstance);
    if (removeEmptyDynamicLayer) {
        // Freeing the element can destroy an instance and with it perhaps this layer, so the layer
        // is looked up by the saved id before its fields are read.
        CLayer* still = Room_GetLayerById(room, layerId);
        if (still == layer && layer->m_dynamic && layer->m_count == 0) Room_DestroyLayer(room, layerId);
    }
}

void Room_DestroyLayer(CRoom* room, int32_t layerId)
{
    CLayer* layer = Room_GetLayerById(room, layerId);
    if (!layer || layer->m_deleting) return;
    // Stops a nested call, for instance from the removal of a last instance on a dynamic layer,
    // from releasing the layer a second time.
    layer->m_deleting = true;
    while (CLayerElement* e = layer->m_pFirst) Room_FreeElement(room, layer, e, true);
    RoomLayers& rl = Room_Layers(room);
    // Only after the elements are gone, as freeing them still expects the layer in the room.
    // Releasing the record comes last.
    RoomUnlinkLayer(rl, layer);
    rl.layerMap.Remove(layerId);
    Layer_ReleaseLayer(layer);
}

namespace {
bool OnInactiveList(const CLayerElement* e)
{
    CInstance* i = InstanceOf(e);
    return i && (i->m_flags & INSTANCE_ON_INACTIVE_LIST);
}

// Pours every element of the moving layer into the target layer (both dynamic, same depth).
void MergeLayers(CRoom* room, CLayer* moving, CLayer* target)
{
    // Elements of the moving layer are sorted into active instances (a), others (o) and inactive
    // instances (d); ta, to and td hold the same groups of the target.
    std::vector<CLayerElement*> a, o, d, ta, to, td;
    for (CLayerElement* e = moving->m_pFirst; e; e = e->m_pNext) {
        e->m_pLayer = target;
        // The instance names its layer by id, and the moving layer's id is about to vanish. The
        // element and instance maps need no change, since the element records stay the same.
        if (CInstance* i = InstanceOf(e)) Instance_State(i).layer = target->m_id;
        if (e->m_type == LAYER_ELEMENT_INSTANCE && InstanceOf(e)) (OnInactiveList(e) ? d : a).push_back(e);
        else o.push_back(e);
    }
    // In the target only the unbroken run of active instances at the front counts as leading. From
    // the first inactive instance on, everything goes to td, so the order within the tail is kept.
    bool leading = true, deact = false;
    for (CLayerElement* e = target->m_pFirst; e; e = e->m_pNext) {
        const bool inst = e->m_type == LAYER_ELEMENT_INSTANCE && InstanceOf(e);
        if (leading && inst && !OnInactiveList(e)) {
            ta.push_back(e);
            continue;
        }
        leading = false;
        if (!deact && inst && OnInactiveList(e)) deact = true;
        (deact ? td : to).push_back(e);
    }
    std::vector<CLayerElement*> all;
    // Moving [i1, s1] onto [i2, bg, x], with x inactive, gives [i1, i2, s1, bg, x]: active
    // instances lead, inactive ones trail, and in each group the moved elements come first.
    for (auto* v : {&a, &ta, &o, &to, &d, &td}) all.insert(all.end(), v->begin(), v->end());
    target->m_pFirst = target->m_pLast = nullptr;
    CLayerElement* prev = nullptr;
    for (CLayerElement* e : all) {
        e->m_pPrev = prev;
        e->m_pNext = nullptr;
        if (prev) prev->m_pNext = e;
        else target->m_pFirst = e;
        prev = e;
    }
    target->m_pLast = prev;
    target->m_count += moving->m_count;
    moving->m_pFirst = moving->m_pLast = nullptr;
    moving->m_count = 0;
    RoomLayers& rl = Room_Layers(room);
    RoomUnlinkLayer(rl, moving);
    rl.layerMap.Remove(moving->m_id);
    // The moving layer is a free record from here on; callers must drop their pointer to it.
    Layer_ReleaseLayer(moving);
}
}  // namespace

// Changes the depth and moves the layer to its new place in the list. With merge set, a dynamic
// layer pours into the first dynamic layer of the new depth met on the way, and the pointer passed
// in is then no longer valid.
void Room_SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge)
{
    if (!room || !layer || layer->m_depth == depth) return;
    const int32_t old = layer->m_depth;
    layer->m_depth = depth;
    const bool canMerge = merge && layer->m_dynamic;
    RoomLayers& rl = Room_Layers(room);
    // Towards smaller depths the layer lands before those of equal depth. With 0, 100, 200, 300,
    // changing 300 to 100 walks back to 0 and puts it right behind, ahead of the old 100.
    if (depth < old) {
        for (CLayer* p = layer->m_pPrev;; p = p->m_pPrev) {
            if (!p) {
                RoomUnlinkLayer(rl, layer);
                RoomInsertLayerAfter(rl, nullptr, layer);
                return;
            }
            if (canMerge && p->m_dynamic && p->m_depth == depth) {
                MergeLayers(room, layer, p);
                return;
            }
            if (p->m_depth < depth) {
                if (layer->m_pPrev == p) return;
                RoomUnlinkLayer(rl, layer);
                RoomInsertLayerAfter(rl, p, layer);
                return;
            }
        }
    }
    // Towards larger depths it lands after those of equal depth: changing 0 to 100 in 0, 100, 200
    // stops at 200 and inserts just before it.
    for (CLayer* n = layer->m_pNext;; n = n->m_pNext) {
        if (!n) {
            RoomUnlinkLayer(rl, layer);
            // rl.tail is read after the unlink, so it cannot be the moving layer itself.
            RoomInsertLayerAfter(rl, rl.tail, layer);
            return;
        }
        if (canMerge && n->m_dynamic && n->m_depth == depth) {
            MergeLayers(room, layer, n);
            return;
        }
        if (n->m_depth > depth) {
            if (layer->m_pNext == n) return;
            RoomUnlinkLayer(rl, layer);
            RoomInsertLayerAfter(rl, n->m_pPrev, layer);
            return;
        }
    }
}

// Stops the elements but leaves layers, links and maps standing, unlike Room_ClearLayers. The
// shared script instance goes too.
void Room_FreeLayerElements(CRoom* room)
{
    if (RoomLayers* rl = Find(room))
        for (CLayer* l = rl->head; l; l = l->m_pNext)
            for (CLayerElement* e = l->m_pFirst; e; e = e->m_pNext) Layer_StopElement(room, e);
    if (g.scriptInstance) {
        delete g.scriptInstance;
        g.scriptInstance = nullptr;
    }
}

// Releases all layers and elements of a room while its instances live on, only taken off their
// layers. The room's record stays usable, because the maps allocate again at the next insert.
void Room_ClearLayers(CRoom* room)
{
    RoomLayers* rl = Find(room);
    if (!rl) return;
    for (CLayer* l = rl->head; l;) {
        CLayer* next = l->m_pNext;
        while (CLayerElement* e = l->m_pFirst) Room_FreeElement(room, l, e, false);
        Layer_ReleaseLayer(l);
        l = next;
    }
    rl->head = rl->tail = nullptr;
    rl->count = 0;
    rl->lastElementFound = nullptr;
    // Emptied after the loop in one go, so the layers are not removed one by one.
    rl->layerMap.Release();
    rl->elementMap.Release();
    rl->instanceElementMap.Release();
    rl->sequenceElements.clear();
    rl->effectLayers.clear();
}

// ---- instances on layers ----

namespace {
CLayer* DynamicLayerFor(CRoom* room, int32_t depth)
{
    // The list is sorted, so the search ends at the first larger depth. A layer of the right depth
    // that is not dynamic is passed over.
    for (CLayer* l = Room_Layers(room).head; l && l->m_depth <= depth; l = l->m_pNext)
        if (l->m_dynamic && l->m_depth == depth) return l;
    return Room_CreateDynamicLayer(room, depth);
}

// A depth past the int32 range saturates (a NaN reads as 0): the plain conversion is undefined
// and puts a depth far behind at the very front.
int32_t TruncDepth(float depth)
{
    if (std::isnan(depth)) return 0;
    // Truncates towards zero: -3.7 gives -3. The upper bound is the largest float below 2^31;
    // 2147483647 itself would round up to 2^31 and overflow the cast.
    return static_cast<int32_t>(std::clamp(std::trunc(depth), -2147483648.0f, 2147483520.0f));
}
}  // namespace

// Prefers the layer the instance already names; only when there is none, or it is not in this
// room, does the depth choose a dynamic layer.
void Room_AddInstanceToLayer(CRoom* room, CInstance* instance)
{
    if (!Layer_Enabled() || !room || !instance || (instance->m_flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = nullptr;
    const int32_t id = Instance_State(instance).layer;
    if (id != -1) layer = Room_GetLayerById(room, id);
    if (!layer) layer = DynamicLayerFor(room, TruncDepth(instance->depth));
    Room_AddInstanceElement(room, layer, instance);
}

void Room_AddInstanceElement(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (!room || !layer || !instance || (instance->m_flags & INSTANCE_ON_LAYER)) return;
    RoomLayers& rl = Room_Layers(room);
    auto* ie = static_cast<CLayerInstanceElement*>(rl.instanceElementMap.Find(instance->id));
    // An entry that already holds an instance is a double add and is refused. One without an
    // instance was linked but not yet started, and is taken over below.
    if (ie && ie->m_pInstance) {
        DebugConsole_Printf("Attempting to add instance %d multiple times to a layer\n", instance->id);
        return;
    }
    const bool reused = ie != nullptr;
    if (!ie) {
        ie = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
        ie->m_id = Layer_NextElementId();
        ie->m_instanceID = instance->id;
    }
    // A reused element stays where it stands, and the instance names that layer: naming the given
    // layer would leave the element unreachable on removal, holding the instance once it is freed.
    CLayer* home = reused && ie->m_pLayer ? ie->m_pLayer : layer;
    ie->m_pInstance = instance;
    instance->m_flags |= INSTANCE_ON_LAYER;
    Instance_State(instance).layer = home->m_id;
    instance->depth = static_cast<float>(home->m_depth);
    // The tie Layer_StartElement would make is already complete, so the element is only marked.
    ie->m_started = true;
    const bool deactivated = (instance->m_flags & INSTANCE_ON_INACTIVE_LIST) != 0;
    if (!reused) {
        Room_LinkElement(room, layer, ie, deactivated);
    } else if (deactivated && Layer_Enabled()) {
        // Moves the element to the end of the same layer, so the raw unlink is used and m_count
        // stays right.
        RawUnlink(home, ie);
        InsertAfter(home, home->m_pLast, ie);
    }
}

// Can also destroy the layer, when it is dynamic and this was its last element.
void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance)
{
    if (!instance || !(instance->m_flags & INSTANCE_ON_LAYER)) return;
    if (CLayer* layer = Room_GetLayerById(room, Instance_State(instance).layer)) {
        Room_UnlinkInstanceElement(room, layer, instance);
        return;
    }
    // The named layer is not in this room, so there is no element to look for and only the
    // instance's own marks are cleared.
    instance->m_flags &= ~INSTANCE_ON_LAYER;
    Instance_State(instance).layer = -1;
}

// Drops the instance's element without destroying the instance. If the element sits on a different
// layer from the one given, this is reported and nothing changes. The layer may be gone on return,
// since an emptied dynamic one is destroyed.
void Room_UnlinkInstanceElement(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (!room || !layer || !instance || !(instance->m_flags & INSTANCE_ON_LAYER)) return;
    RoomLayers& rl = Room_Layers(room);
    auto* e = static_cast<CLayerElement*>(rl.instanceElementMap.Find(instance->id));
    if (!e || !e->m_pLayer) return;
    if (e->m_pLayer != layer) {
        DebugConsole_Printf("Layer system integrity compromised, instance %d not on layer %d\n", instance->id, layer->m_id);
        return;
    }
    if (rl.elementMap.Find(e->m_id) == e) rl.elementMap.Remove(e->m_id);
    rl.instanceElementMap.Remove(instance->id);
    Layer_UnlinkElement(layer, e);
    if (rl.lastElementFound == e) rl.lastElementFound = nullptr;
    Layer_ReleaseElement(e);
    instance->m_flags &= ~INSTANCE_ON_LAYER;
    Instance_State(instance).layer = -1;
    if (layer->m_dynamic && layer->m_count == 0) Room_DestroyLayer(room, layer->m_id);
}

void Room_MoveInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (!room || !layer || !instance) return;
    // The target stays while the instance leaves it: destroying it as an emptied dynamic layer
    // would leave the instance on a layer that is no longer in the room.
    const bool dynamic = layer->m_dynamic;
    layer->m_dynamic = false;
    Room_RemoveInstanceFromLayer(room, instance);
    layer->m_dynamic = dynamic;
    Room_AddInstanceElement(room, layer, instance);
}

// Follows a change of an instance's depth. A small step by an instance alone on a dynamic layer
// moves the layer itself: from 100 to 110.5 the layer goes to 110. A larger step, or company on
// the layer, moves the instance to a dynamic layer of the new depth.
void Room_UpdateInstanceDepth(CRoom* room, CInstance* instance)
{
    if (!room || !instance || !(instance->m_flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = Room_GetLayerById(room, Instance_State(instance).layer);
    if (!layer) return;
    const int32_t d = TruncDepth(instance->depth);
    // Compared after truncation, so going from 100 to 100.7 keeps the layer.
    if (d == layer->m_depth) return;
    if (std::fabs(instance->depth - static_cast<float>(layer->m_depth)) < 20.0f && layer->m_dynamic &&
        layer->m_count == 1) {
        auto* mine = static_cast<CLayerElement*>(Room_Layers(room).instanceElementMap.Find(instance->id));
        if (layer->m_pFirst == mine) Room_SetLayerDepth(room, layer, d, true);
        return;
    }
    Room_UnlinkInstanceElement(room, layer, instance);
    // With an id left here, Room_AddInstanceToLayer would choose that layer and ignore the depth.
    // The add then sets the depth to the layer's whole number: 150.7 becomes 150.
    Instance_State(instance).layer = -1;
    const float depth = instance->depth;
    Room_AddInstanceToLayer(room, instance);
    (void)depth;
}

// Moves the element after the instance's flag has changed: deactivated to the end, active to the
// head. Room_UpdateLayerAnimation stops at the first deactivated instance, so one left in front
// would halt the animation of what follows it.
void Layer_UpdateInstanceActive(CRoom* room, CInstance* instance)
{
    if (!Layer_Enabled() || !room || !instance || !(instance->m_flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = Room_GetLayerById(room, Instance_State(instance).layer);
    if (!layer) return;
    auto* e = static_cast<CLayerElement*>(Room_Layers(room).instanceElementMap.Find(instance->id));
    if (!e || !e->m_pLayer) return;
    CLayer* home = e->m_pLayer;
    RawUnlink(home, e);
    if (instance->m_flags & INSTANCE_DEACTIVATED) InsertAfter(home, home->m_pLast, e);
    else InsertAfter(home, nullptr, e);
}

// ---- diagnostics ----

std::vector<int32_t> Layer_InstanceIds(const CLayer* layer)
{
    // In list order, including elements whose instance has not been tied yet.
    std::vector<int32_t> ids;
    if (!layer) return ids;
    for (const CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext)
        if (e->m_type == LAYER_ELEMENT_INSTANCE) ids.push_back(static_cast<const CLayerInstanceElement*>(e)->m_instanceID);
    return ids;
}

// A snapshot, so a caller can loop while layers are added or reordered. The pointers are not
// guarded against layers released meanwhile.
std::vector<CLayer*> Room_LayerList(CRoom* room)
{
    std::vector<CLayer*> out;
    if (RoomLayers* rl = Find(room))
        for (CLayer* l = rl->head; l; l = l->m_pNext) out.push_back(l);
    return out;
}

std::string Room_DumpLayers(CRoom* room)
{
    // Indexed by element type from 1 to 8; position 0 is only filler. A nameless dynamic layer of
    // depth 100 prints as "100 (dyn):", followed by one character per element with its instance id
    // or name.
    static const char* kinds = "?bi#smptq";
    std::string out;
    for (CLayer* l : Room_LayerList(room)) {
        out += std::to_string(l->m_depth) + " " + (l->HasName() ? l->m_name : std::string(l->m_dynamic ? "(dyn)" : "-")) + ":";
        for (CLayerElement* e = l->m_pFirst; e; e = e->m_pNext) {
            out += ' ';
            out += (e->m_type >= 1 && e->m_type <= 8) ? kinds[e->m_type] : '?';
            if (e->m_type == LAYER_ELEMENT_INSTANCE) out += std::to_string(static_cast<CLayerInstanceElement*>(e)->m_instanceID);
            else if (e->m_pName) out += std::string("=") + e->m_pName;
        }
        out += '\n';
    }
    return out;
}
