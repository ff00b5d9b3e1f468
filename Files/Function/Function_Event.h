// Event, alarm and game-speed built-ins: thin script interfaces to the event dispatcher, the
// alarms of the calling instance and the game speed. The game loop installs the services
// below; until it does, the built-ins check their arguments and do nothing else.
#pragma once

#include "Files/Code/RValue.h"

// Services of the game loop (null: not available yet).
extern void (*g_pfnEventPerformObject)(CInstance* self, CInstance* other, int object, int type, int number);
extern void (*g_pfnEventPerformOwn)(CInstance* self, CInstance* other, int type, int number);
// The running event: object index, type and number; false outside an event.
extern bool (*g_pfnEventCurrent)(int* object, int* type, int* number);
// Whether an object index exists, and its parent index.
extern bool (*g_pfnObjectExists)(int object);
extern int (*g_pfnObjectParent)(int object);
extern double (*g_pfnInstanceGetAlarm)(CInstance* instance, int n);
extern void (*g_pfnInstanceSetAlarm)(CInstance* instance, int n, double steps);
extern void (*g_pfnAsyncEventPost)(int mapIndex, int eventNumber);

// The game-speed record: frames per second (0 when unset).
double GameSpeed_GetFPSValue();
void GameSpeed_SetFPSValue(double fps);
// Installed by the time-source layer when it owns the game speed (null: the record above).
extern double (*g_pfnGameSpeedGetFPS)();
extern void (*g_pfnGameSpeedSetFPS)(double fps);
// The record's frames-per-second field as set (0 when none), without the measured fallback.
extern double (*g_pfnGameSpeedRecordFPS)();
double GameSpeed_RecordFPS();

// Direct entries for compiled code.
void Event_Inherited(CInstance* self, CInstance* other);
void Event_Perform(CInstance* self, CInstance* other, int object, int type, int number);

#define EVENT_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
EVENT_BUILTIN(F_EventInherited)
EVENT_BUILTIN(F_EventPerform)
EVENT_BUILTIN(F_EventPerformAsync)
EVENT_BUILTIN(F_EventUser)
EVENT_BUILTIN(F_EventPerformObject)
EVENT_BUILTIN(F_AlarmSet)
EVENT_BUILTIN(F_AlarmGet)
EVENT_BUILTIN(F_GameSetSpeed)
EVENT_BUILTIN(F_GameGetSpeed)
#undef EVENT_BUILTIN
