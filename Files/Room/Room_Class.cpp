// Rooms: copying a template into a working room, and the instance lists.
#include "Files/Room/Room_Class.h"

#include <algorithm>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Main.h"

CRoom::~CRoom()
{
    for (CInstance* i : active) delete i;
    for (CInstance* i : inactive) delete i;
}

void CRoom::AddInstance(CInstance* instance)
{
    active.push_back(instance);
}

void CRoom::CopyFrom(const CRoom& s)
{
    name = s.name;
    caption = s.caption;
    speed = s.speed;
    width = s.width;
    height = s.height;
    persistent = s.persistent;
    backgroundColour = s.backgroundColour;
    showBackgroundColour = s.showBackgroundColour;
    viewsEnabled = s.viewsEnabled;
    for (int v = 0; v < 8; ++v) views[v] = s.views[v];
    creationCode = s.creationCode;
    instanceRecords = s.instanceRecords;
    createdIds.clear();
    for (const RoomInstanceRecord& r : instanceRecords) {
        if (r.objectIndex < 0) continue;
        CInstance* inst = new CInstance(static_cast<float>(r.x), static_cast<float>(r.y), r.id, r.objectIndex);
        inst->image_speed = r.imageSpeed;
        inst->image_index = static_cast<float>(r.imageIndex);
        AddInstance(inst);
        createdIds.push_back(r.id);
    }
}

void CRoom::RebuildActiveList()
{
    std::vector<CInstance*> all;
    all.reserve(active.size() + inactive.size());
    all.insert(all.end(), active.begin(), active.end());
    all.insert(all.end(), inactive.begin(), inactive.end());
    active.clear();
    inactive.clear();
    for (CInstance* i : all) ((i->m_flags & INSTANCE_DEACTIVATED) ? inactive : active).push_back(i);
}

void CRoom::RemoveDestroyedInstances()
{
    auto sweep = [](std::vector<CInstance*>& list) {
        for (size_t k = 0; k < list.size();) {
            if (list[k]->m_flags & INSTANCE_DESTROYED) {
                CInstance* dead = list[k];
                list.erase(list.begin() + static_cast<long>(k));
                Run_RemoveInstanceFromLists(dead);
                delete dead;
            } else {
                ++k;
            }
        }
    };
    sweep(active);
    sweep(inactive);
}
