// The wiring of sequences into the rest of the engine: asset-name lookups, the layer hooks, the
// drawing hooks and the frame's tick, room-event and sprite-message hooks.
#include "Files/Sequence/Sequence_Wiring.h"

#include "Files/Function/Function_Asset.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Sprite.h"

void SequenceDraw_InstallHooks();

namespace {
void RoomEvent(CRoom* room, int type, int number) { CSequenceManager::PerformRoomEvent(room, type, number); }
void SpriteMessages()
{
    Sequence_DispatchSpriteMessages();
    Sequence_ResetBroadcastCount();
}
}  // namespace

void Sequence_InstallHooks()
{
    Asset_SetFamilyLookup(ASSET_SEQUENCE, Sequence_Find, Sequence_Name);
    Asset_SetFamilyLookup(ASSET_ANIMCURVE, AnimCurve_Find, AnimCurve_Name);
    SequenceInstance_InstallHooks();
    SequenceDraw_InstallHooks();
    g_pfnSequenceTick = CSequenceManager::Tick;
    g_pfnSequenceRoomEvent = RoomEvent;
    g_pfnSequenceSpriteMessages = SpriteMessages;
}
