// Layer drawing and the draw events over layers (see Layer_Draw.h).
#include "Files/Layer/Layer_Draw.h"

#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Win32/Win32_WindowServices.h"

void (*g_pfnDrawInstanceSprite)(CInstance* instance, bool simple) = nullptr;
bool (*g_pfnSpriteDraw)(int32_t, float, float, float, float, float, float, uint32_t, float) = nullptr;
void (*g_pfnDrawLayerElement[16])(CLayer*, CLayerElement*, const float[4]) = {};
void (*g_pfnLayerBegin)(CLayer* layer, int type, int number) = nullptr;
void (*g_pfnLayerEnd)(CLayer* layer, int type, int number) = nullptr;
bool (*g_pfnLayerScriptInstanceExists)() = nullptr;
bool (*g_pfnLayerForcedDepth)(float* depth) = nullptr;

namespace {

constexpr uint32_t kDrawable = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_VISIBLE | INSTANCE_ROLLBACK_DESTROYED;
constexpr uint32_t kSequenceBits = 0x800000 | INSTANCE_DRAWN_BY_SEQUENCE;

void SetLayerDepth(const CLayer* layer)
{
    float forced = 0;
    if (g_pfnLayerForcedDepth && g_pfnLayerForcedDepth(&forced)) Draw_SetDepth(forced);
    else Draw_SetDepth(static_cast<float>(layer->m_depth));
}

// Runs a layer hook with event_object/type/number set to the layer and the event.
void LayerHook(void (*hook)(CLayer*, int, int), CLayer* layer, int type, int number)
{
    if (!hook) return;
    const int32_t o = g_CurrentEventObject, t = g_CurrentEventType, n = g_CurrentEventNumber;
    g_CurrentEventObject = layer->m_id;
    g_CurrentEventType = type;
    g_CurrentEventNumber = number;
    hook(layer, type, number);
    g_CurrentEventObject = o;
    g_CurrentEventType = t;
    g_CurrentEventNumber = n;
}

bool HasEvent(CInstance* i, int type, int number) { return i->m_pObject && i->m_pObject->HasEvent(type, number); }

void ClearToWindowColour()
{
    VertexBuilder_Flush();
    GR_D3D_Clear(0xFF000000u | (static_cast<uint32_t>(Window_GetColour()) & 0xFFFFFF), 1.0f, 3);
}

std::vector<CLayer*> LayersInDrawOrder(CRoom* room)
{
    // The list runs from the greatest depth to the smallest.
    return Room_Layers(room).layers;
}

}  // namespace

void DrawLayers(const float rect[4])
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    for (CLayer* layer : LayersInDrawOrder(room)) {
        if (!layer || !layer->m_visible) continue;
        SetLayerDepth(layer);
        LayerHook(g_pfnLayerBegin, layer, 8, 0);
        // Index walk: a Draw event may add elements to the list.
        for (size_t k = 0; k < layer->m_elements.size(); ++k) {
            CLayerElement* e = &layer->m_elements[k];
            if (e->m_type != LAYER_ELEMENT_INSTANCE) {
                if (e->m_type >= 0 && e->m_type < 16 && g_pfnDrawLayerElement[e->m_type]) g_pfnDrawLayerElement[e->m_type](layer, e, rect);
                continue;
            }
            CInstance* i = e->m_pInstance;
            if (!i) continue;
            if (i->m_flags & INSTANCE_DEACTIVATED) break;  // deactivated instances sit at the tail
            if ((i->m_flags & kDrawable) != INSTANCE_VISIBLE || (i->m_flags & kSequenceBits) == kSequenceBits || !i->m_pObject) continue;
            if (HasEvent(i, 8, 0)) Perform_Event(i, i, 8, 0);
            else if (i->sprite_index >= 0 && g_pfnDrawInstanceSprite) g_pfnDrawInstanceSprite(i, (i->m_flags & INSTANCE_PLAIN_TRANSFORM) != 0);
        }
        LayerHook(g_pfnLayerEnd, layer, 8, 0);
    }
    VertexBuilder_Flush();
}

bool DrawEventOverLayers(const float rect[4], int type, int number, bool clearFirst)
{
    for (int k = 0; k < 4; ++k) g_CullRect[k] = rect[k];
    CRoom* room = g_RunRoom;
    if (!room) return false;
    bool cleared = false;
    const bool layerScripts = g_pfnLayerScriptInstanceExists && g_pfnLayerScriptInstanceExists();
    if (!layerScripts) {
        // Single-instance shortcut over the objects that have the event.
        CInstance* candidate = nullptr;
        bool general = false, any = false;
        int objects = 0;
        for (int o = 0; o < Object_MaxIndex() && !general; ++o) {
            CObject* obj = Object_Find(o);
            if (!obj || !obj->HasEvent(type, number)) continue;
            ++objects;
            CInstance* first = obj->instances.empty() ? nullptr : obj->instances.front();
            if (!first || (first->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED))) continue;
            any = true;
            if (objects > 1 || obj->instances.size() > 1) general = true;
            else candidate = first;
        }
        if (!general) {
            if (!any || !candidate) return false;
            CLayer* layer = Room_GetLayerById(room, candidate->m_state.layer);
            if (!layer || !layer->m_visible) return false;
            LayerHook(g_pfnLayerBegin, layer, type, number);
            if ((candidate->m_flags & kDrawable) == INSTANCE_VISIBLE && HasEvent(candidate, type, number)) {
                SetLayerDepth(layer);
                if (clearFirst) {
                    ClearToWindowColour();
                    cleared = true;
                }
                Perform_Event(candidate, candidate, type, number);
            }
            LayerHook(g_pfnLayerEnd, layer, type, number);
            return cleared;
        }
    }
    for (CLayer* layer : LayersInDrawOrder(room)) {
        if (!layer || !layer->m_visible) continue;
        LayerHook(g_pfnLayerBegin, layer, type, number);
        SetLayerDepth(layer);
        for (size_t k = 0; k < layer->m_elements.size(); ++k) {
            const CLayerElement& e = layer->m_elements[k];
            if (e.m_type != LAYER_ELEMENT_INSTANCE) break;
            CInstance* i = e.m_pInstance;
            if (!i) continue;
            if (i->m_flags & INSTANCE_DEACTIVATED) break;
            if ((i->m_flags & kDrawable) != INSTANCE_VISIBLE || !HasEvent(i, type, number)) continue;
            if (clearFirst && !cleared) {
                ClearToWindowColour();
                cleared = true;
            }
            Perform_Event(i, i, type, number);
        }
        LayerHook(g_pfnLayerEnd, layer, type, number);
    }
    return cleared;
}
