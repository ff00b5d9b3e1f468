// Event dispatch into the game's code and the per-frame event passes (Step, Alarm, Other).
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Current event (event_object, event_type, event_number).
extern int32_t g_CurrentEventObject;
extern int32_t g_CurrentEventType;
extern int32_t g_CurrentEventNumber;
// Number of events running inside each other.
extern int32_t g_EventDepth;
constexpr int32_t EVENT_MAX_DEPTH = 32;

// Set by a program whose object events are compiled code (the game client): a runtime error that
// such an event raises is handed here instead of ending the program; the event is abandoned for
// that instance and the frame goes on. Events that run bytecode keep the error dialog.
extern void (*g_pfnCompiledEventError)(CInstance* instance, int type, int number, const RValue& error);

void PerformEvent(CInstance* instance, CInstance* other, int objectIndex, int type, int number);
void Perform_Event(CInstance* instance, CInstance* other, int type, int number);
void Perform_Event_All(int type, int number);
void Perform_Event_Async(CInstance* instance, CInstance* other, int objectIndex, int type, int number);

void HandleStep(int kind);
void HandleAlarm();
void HandleOther();
// Outside view (Other 40 + v) and intersect view boundary (Other 50 + v); part of HandleOther.
void HandleViewEvents();
void FireAsyncEvent(int number);

// Runs moment momentIndex of time line timeLineIndex on the instance (event_type 100000,
// event_object the time line, event_number the moment's time); only while no room change is
// pending.
void Perform_TimeLineEvent(CInstance* instance, CInstance* other, int timeLineIndex, int momentIndex);
// Steps every instance that follows a running time line, performing the moments it passes.
void HandleTimeLines();
