// The per-frame layer update: layer scrolling and the animation of background, sprite and
// tilemap elements.
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Function/Function_Event.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {
int32_t SpriteFrames(int32_t sprite) { return Sprite_GetAnimationFrameCount(sprite); }

// Wrapped once into [0, count).
float WrapOnce(float index, int32_t count)
{
    if (count <= 0) return index;
    if (index >= static_cast<float>(count)) index -= static_cast<float>(count);
    else if (index < 0) index += static_cast<float>(count);
    return index;
}
}  // namespace

void Room_UpdateLayerAnimation(CRoom* room)
{
    if (!room || !Layer_Enabled()) return;
    const double fps = GameSpeed_GetFPSValue();
    for (CLayer* l : Room_LayerList(room)) {
        l->m_xoffset += l->m_hspeed;
        l->m_yoffset += l->m_vspeed;
        for (CLayerElement* e = l->m_pFirst; e; e = e->m_pNext) {
            switch (e->m_type) {
            case LAYER_ELEMENT_BACKGROUND: {
                CLayerBackground* b = static_cast<CLayerBackgroundElement*>(e)->m_pBackground;
                if (!b) break;
                if (b->speedType == 1) b->imageIndex += b->imageSpeed;
                else if (fps != 0) b->imageIndex += static_cast<float>(b->imageSpeed / fps);
                b->imageIndex = WrapOnce(b->imageIndex, SpriteFrames(b->spriteIndex));
                break;
            }
            case LAYER_ELEMENT_SPRITE: {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                if (Sequence_UpdateSpriteElement(s, fps)) break;  // a sprite carrying a sequence
                if (s->m_speedType == 1) s->m_imageIndex += s->m_imageSpeed;
                else if (fps != 0) s->m_imageIndex += static_cast<float>(s->m_imageSpeed / fps);
                s->m_imageIndex = WrapOnce(s->m_imageIndex, SpriteFrames(s->m_spriteIndex));
                break;
            }
            case LAYER_ELEMENT_TILEMAP: {
                auto* t = static_cast<CLayerTilemapElement*>(e);
                const CBackground* ts = Background_Get(t->m_tilesetIndex);
                if (!ts) break;
                const float next = std::fmod(
                    t->m_animationFrame + static_cast<float>(1000000.0 / static_cast<double>(ts->m_frameLength) / fps),
                    static_cast<float>(ts->m_framesPerTile));
                // A frame time of 0, a game speed of 0 or a tile set of no frames gives no number,
                // which the drawing would cast to a cell index: the frame stays where it was.
                if (!std::isnan(next)) t->m_animationFrame = next;
                break;
            }
            case LAYER_ELEMENT_INSTANCE: {
                CInstance* i = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
                if (i && (i->m_flags & INSTANCE_DEACTIVATED)) e = nullptr;  // the rest of the layer waits
                break;
            }
            default:
                break;
            }
            if (!e) break;
        }
    }
}
