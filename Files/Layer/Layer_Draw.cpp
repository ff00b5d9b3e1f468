// Layer drawing and the draw events over layers (see Layer_Draw.h).
#include "Files/Layer/Layer_Draw.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Win32/Win32_WindowServices.h"

// Draws the current room's visible layers from the list's tail towards its head, with a begin and
// an end step around each layer's elements. DrawLayers covers the Draw event and picks a drawer by
// element kind, while DrawEventOverLayers sends one given draw event to instances only, with a
// shortcut when a single instance can receive it. Both go through LayerBegin and LayerEnd, which
// run the installed hooks and the layer's scripts with the event globals switched to that layer.
// The function pointers start null, so each call made here tests its pointer first.
void (*g_pfnDrawInstanceSprite)(CInstance* instance, bool simple) = nullptr;
bool (*g_pfnSpriteDraw)(int32_t, float, float, float, float, float, float, uint32_t, float) = nullptr;
void (*g_pfnDrawLayerElement[16])(CLayer*, CLayerElement*, const float[4]) = {};
void (*g_pfnLayerBegin)(CLayer* layer, int type, int number) = nullptr;
void (*g_pfnLayerEnd)(CLayer* layer, int type, int number) = nullptr;

namespace {

// Masking with this and comparing to INSTANCE_VISIBLE tests four flags at once: the visible bit
// must be set and the destroyed, deactivated and rollback-destroyed bits must all be clear.
constexpr uint32_t kDrawable = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_VISIBLE | INSTANCE_ROLLBACK_DESTROYED;
constexpr uint32_t kSequenceBits = 0x800000 | INSTANCE_DRAWN_BY_SEQUENCE;

void SetLayerDepth(const CLayer* layer)
{
    Draw_SetDepth(Layer_IsDrawDepthForced() ? Layer_GetForcedDepth() : static_cast<float>(layer->m_depth));
}

// event_object/type/number set to the layer and the event for the duration of a call.
struct LayerEventScope {
    int32_t o, t, n;
    // The old values are saved before they are overwritten and the destructor puts them back, so
    // scopes nest and an early return restores them too.
    LayerEventScope(const CLayer* layer, int type, int number)
        : o(g_CurrentEventObject), t(g_CurrentEventType), n(g_CurrentEventNumber)
    {
        g_CurrentEventObject = layer->m_id;
        g_CurrentEventType = type;
        g_CurrentEventNumber = number;
    }
    ~LayerEventScope()
    {
        g_CurrentEventObject = o;
        g_CurrentEventType = t;
        g_CurrentEventNumber = n;
    }
};

void Hook(void (*hook)(CLayer*, int, int), CLayer* layer, int type, int number)
{
    if (!hook) return;
    LayerEventScope scope(layer, type, number);
    hook(layer, type, number);
}

void LayerBegin(CLayer* layer, int type, int number)
{
    // The hook opens first here and closes last in LayerEnd, so a layer's effect and shader
    // enclose whatever its begin and end scripts draw.
    Hook(g_pfnLayerBegin, layer, type, number);
    Layer_RunScript(layer, layer->m_beginScript, type, number);
}

void LayerEnd(CLayer* layer, int type, int number)
{
    Layer_RunScript(layer, layer->m_endScript, type, number);
    Hook(g_pfnLayerEnd, layer, type, number);
}

bool HasEvent(CInstance* i, int type, int number) { return i->m_pObject && i->m_pObject->HasEvent(type, number); }

CInstance* InstanceOf(CLayerElement* e)
{
    return e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
}

void ClearToWindowColour()
{
    // Batched vertices must reach the target before the clear, or they would be drawn over it
    // afterwards. A window colour of 0x123456 becomes 0xFF123456, opaque whatever its top byte
    // held.
    VertexBuilder_Flush();
    GR_D3D_Clear(0xFF000000u | (static_cast<uint32_t>(Window_GetColour()) & 0xFFFFFF), 1.0f, 3);
}

}  // namespace

void Layer_RunScript(CLayer* layer, const RValue& script, int type, int number)
{
    const uint32_t kind = RValue_Kind(&script);
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return;
    LayerEventScope scope(layer, type, number);
    RValue result;
    RValue_SetUndefined(&result);
    // An object value is called as a function with no arguments; any other kind is read as a
    // script index, where -1 means no script.
    if (kind == VALUE_OBJECT) {
        JS_CallIfFunction(g_CameraManager.ScriptInstance(), result, script, 0, nullptr);
    } else {
        const int32_t index = RValue_ToInt32(&script);
        if (index == -1) return;
        CInstance* self = Layer_GetScriptInstance(true);
        if (!self) return;
        // The script instance poses as a member of this layer for the length of the call, then
        // returns to layer -1 so that it does not stay attached.
        self->m_flags |= INSTANCE_ON_LAYER;
        self->m_state.layer = layer->m_id;
        Script_Execute(index, self, self, 0, result, nullptr);
        self->m_flags &= ~INSTANCE_ON_LAYER;
        self->m_state.layer = -1;
    }
    RValue_Free(&result);
}

void DrawLayers(const float rect[4])
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    // From the greatest depth to the smallest: the list's tail first.
    for (CLayer* layer = Room_Layers(room).tail; layer; layer = layer->m_pPrev) {
        if (!layer->m_visible) continue;
        SetLayerDepth(layer);
        LayerBegin(layer, 8, 0);
        for (CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext) {
            switch (e->m_type) {
            case LAYER_ELEMENT_INSTANCE: {
                CInstance* i = InstanceOf(e);
                if (!i) break;
                // The jump leaves both the switch and the loop, skipping later elements of every
                // kind, yet still reaches LayerEnd so that the begin step is matched.
                if (i->m_flags & INSTANCE_DEACTIVATED) goto layerDone;  // deactivated instances sit at the tail
                if ((i->m_flags & kDrawable) != INSTANCE_VISIBLE || (i->m_flags & kSequenceBits) == kSequenceBits || !i->m_pObject) break;
                if (HasEvent(i, 8, 0)) Perform_Event(i, i, 8, 0);
                else if (i->sprite_index >= 0 && g_pfnDrawInstanceSprite) g_pfnDrawInstanceSprite(i, (i->m_flags & INSTANCE_PLAIN_TRANSFORM) != 0);
                break;
            }
            case LAYER_ELEMENT_TILEMAP:
                DrawTilemap(rect, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
                break;
            default:
                if (e->m_type >= 0 && e->m_type < 16 && g_pfnDrawLayerElement[e->m_type]) g_pfnDrawLayerElement[e->m_type](layer, e, rect);
                break;
            }
        }
    layerDone:
        LayerEnd(layer, 8, 0);
    }
    VertexBuilder_Flush();
}

bool DrawEventOverLayers_RunsNothing(int type, int number)
{
    // Layer scripts can run even when no object has the event, so an existing script instance
    // settles the answer before the objects are scanned.
    if (Layer_GetScriptInstance(false)) return false;
    for (int o = 0; o < Object_MaxIndex(); ++o)
        if (CObject* obj = Object_Find(o); obj && obj->HasEvent(type, number)) return false;
    return true;
}

bool DrawEventOverLayers(const float rect[4], int type, int number, bool clearFirst)
{
    for (int k = 0; k < 4; ++k) g_CullRect[k] = rect[k];
    CRoom* room = g_RunRoom;
    if (!room) return false;
    bool cleared = false;
    if (!Layer_GetScriptInstance(false)) {
        // Single-instance shortcut over the objects that have the event.
        CInstance* candidate = nullptr;
        bool general = false, any = false;
        // Every object that has the event counts, also those met after the first usable instance.
        int objects = 0;
        for (int o = 0; o < Object_MaxIndex(); ++o)
            if (CObject* obj = Object_Find(o); obj && obj->HasEvent(type, number)) ++objects;
        for (int o = 0; o < Object_MaxIndex() && !general; ++o) {
            CObject* obj = Object_Find(o);
            if (!obj || !obj->HasEvent(type, number)) continue;
            CInstance* first = obj->instances.empty() ? nullptr : obj->instances.front();
            if (!first || (first->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED))) continue;
            any = true;
            // If objects A and B both have the event, one instance of A forces the general walk
            // even when B has none, because objects is 2. A candidate is kept only for one object
            // with exactly one instance.
            if (objects > 1 || obj->instances.size() > 1) general = true;
            else candidate = first;
        }
        if (!general) {
            // With no usable instance nothing runs, not even the layers' begin and end steps; the
            // general walk below runs those on each visible layer.
            if (!any || !candidate) return false;
            CLayer* layer = Room_GetLayerById(room, candidate->m_state.layer);
            if (!layer || !layer->m_visible) return false;
            LayerBegin(layer, type, number);
            if ((candidate->m_flags & kDrawable) == INSTANCE_VISIBLE && HasEvent(candidate, type, number)) {
                SetLayerDepth(layer);
                if (clearFirst) {
                    ClearToWindowColour();
                    cleared = true;
                }
                Perform_Event(candidate, candidate, type, number);
            }
            LayerEnd(layer, type, number);
            return cleared;
        }
    }
    for (CLayer* layer = Room_Layers(room).tail; layer; layer = layer->m_pPrev) {
        if (!layer->m_visible) continue;
        LayerBegin(layer, type, number);
        SetLayerDepth(layer);
        // The walk ends at the first element that is not an instance, so it relies on instance
        // elements standing at the front of the list.
        for (CLayerElement* e = layer->m_pFirst; e && e->m_type == LAYER_ELEMENT_INSTANCE; e = e->m_pNext) {
            CInstance* i = InstanceOf(e);
            if (!i) continue;
            if (i->m_flags & INSTANCE_DEACTIVATED) break;
            if ((i->m_flags & kDrawable) != INSTANCE_VISIBLE || !HasEvent(i, type, number)) continue;
            // The flag spans all layers, so one call clears at most once and later instances draw
            // over earlier ones.
            if (clearFirst && !cleared) {
                ClearToWindowColour();
                cleared = true;
            }
            Perform_Event(i, i, type, number);
        }
        LayerEnd(layer, type, number);
    }
    return cleared;
}
