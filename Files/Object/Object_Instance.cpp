// Instances: construction, position and image animation (least form).
#include "Files/Object/Object_Instance.h"

#include "Files/Object/Object_Class.h"
#include "Files/Run/Run_Event.h"

int64_t g_MotionStamp = 0;

CInstance::CInstance(float nx, float ny, int32_t nid, int32_t objectIndex)
    : ZKObjectBase(0, VALUE_UNSET), id(nid), object_index(objectIndex), x(nx), y(ny), xprevious(nx), yprevious(ny),
      xstart(nx), ystart(ny)
{
    m_objectKind = OBJECT_KIND_INSTANCE;
    m_creationStamp = g_MotionStamp;
    for (int32_t& a : alarm) a = -1;
    m_pObject = Object_Find(objectIndex);
    if (m_pObject) {
        depth = static_cast<float>(m_pObject->depth);
        sprite_index = m_pObject->spriteIndex;
        mask_index = m_pObject->maskIndex;
        if (m_pObject->flags & OBJECT_VISIBLE) m_flags |= INSTANCE_VISIBLE;
        if (m_pObject->flags & OBJECT_SOLID) m_flags |= INSTANCE_SOLID;
        if (m_pObject->flags & OBJECT_PERSISTENT) m_flags |= INSTANCE_PERSISTENT;
        m_pObject->instances.push_back(this);
    }
}

CInstance::~CInstance()
{
    if (m_pObject) {
        auto& list = m_pObject->instances;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == this) {
                list.erase(list.begin() + static_cast<long>(i));
                break;
            }
    }
}

void CInstance::SetPosition(float nx, float ny)
{
    x = nx;
    y = ny;
    m_flags |= INSTANCE_BBOX_DIRTY;
}

void CInstance::AnimateImage()
{
    image_index += image_speed;
    const float n = static_cast<float>(image_number);
    if (image_index >= n) image_index -= n;
    else if (image_index < 0) image_index += n;
    else return;
    Perform_Event(this, this, EVENT_OTHER, 7);
}
