// The parts of the frame loop a rollback session drives one by one (timing, input, update, draw
// and scroll, the collector's step), the switches it sets on the engine, and the room operations
// a restore needs.
#include "Files/Code/GC.h"
#include "Files/IO/IO_Main.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "multiplayer/Rollback_Session.h"

namespace {
bool g_rollbackActive = false;
int64_t g_rollbackFrame = 0;
int64_t g_rollbackFrameLimit = 0;
}  // namespace

void Run_SetFrameHook(void (*hook)(void*))
{
    // Replacing the hook also clears the context that Run_GetFrameContext returns, so nothing left
    // by an earlier hook reaches the new one.
    g_pfnFrameHook = hook;
    g_pFrameHookContext = nullptr;
}

void Run_SetManagedMode(bool on) { g_ManagedMode = on; }
bool Run_IsManagedMode() { return g_ManagedMode; }

void Run_SetRollbackCollision()
{
    g_CollisionRollbackActive = true;
    // The flag changes before the rebuild, so the rebuild runs with the new setting in force.
    // Without a current room only the flag changes.
    if (g_RunRoom) Collision_RebuildTree(false);
}

void Run_ClearRollbackCollision()
{
    g_CollisionRollbackActive = false;
    if (g_RunRoom) Collision_RebuildTree(false);
}

void Run_SetRollbackActive(int on) { g_rollbackActive = on != 0; }
bool Run_IsRollbackActive() { return g_rollbackActive; }
void Run_SetRollbackFrame(int64_t frame) { g_rollbackFrame = frame; }
int64_t Run_GetRollbackFrame() { return g_rollbackFrame; }
void Run_SetRollbackFrameLimit(int64_t frame) { g_rollbackFrameLimit = frame; }
int64_t Run_GetRollbackFrameLimit() { return g_rollbackFrameLimit; }

void Run_ProcessIO()
{
    // Queued game loads are restored before the step sees the room.
    SaveGame_ProcessQueued();
    IO_StartStep();
}

void* Run_GetFrameContext() { return g_pFrameHookContext; }

void Run_StepFrame(void*) { Run_Update(); }

void Run_CollectGarbage()
{
    // The step is skipped while g_NewRoom holds a value other than -1.
    if (g_NewRoom == -1) GC_CollectGenerations(-1);
}

// Works in two phases: the loop marks instances and takes them out of the collision tree, then one
// call drops the marked ones, so the active list isn't changed while it is being walked. The
// persistent flag is cleared before the destroyed flag is set.
void Room_RemoveManagedInstances()
{
    if (!g_RunRoom) return;
    for (CInstance* i : g_RunRoom->active) {
        if (!(i->m_flags & INSTANCE_MANAGED)) continue;
        i->m_flags &= ~INSTANCE_PERSISTENT;
        i->m_flags |= INSTANCE_DESTROYED;
        Collision_RemoveInstance(i);
    }
    g_RunRoom->RemoveDestroyedInstances();
}

// Returns null without a current room or for an unknown object index. With a layer the instance
// takes that layer's depth; with null no depth is set here and Room_AddInstanceToLayer does the
// placing.
CInstance* Room_CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t object)
{
    if (!g_RunRoom || !Object_Find(object)) return nullptr;
    auto* inst = new CInstance(x, y, Room_NextInstanceId(), object);
    g_RunRoom->AddInstance(inst);
    if (layer) {
        inst->depth = static_cast<float>(layer->m_depth);
        Room_AddInstanceElement(g_RunRoom, layer, inst);
    } else {
        Room_AddInstanceToLayer(g_RunRoom, inst);
    }
    // Marks the box as stale; Rollback_WriteInstance computes it anew if the flag is still set
    // when the state is saved.
    inst->m_flags |= INSTANCE_BBOX_DIRTY;
    Collision_AddInstance(inst);
    return inst;
}
