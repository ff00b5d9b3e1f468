// Touch gestures: taps, double taps, drags and flicks, pinches and rotations recognised from
// button 1 of the ten mouse devices, fired as Gesture events (type 13) with a ds_map each that
// scripts read through event_data.
#pragma once

#include <cstdint>
#include <vector>

// One recognition pass (at the start of the mouse events of a step).
void Gesture_Process();
// End of the run: every recogniser, touch record and queued event map.
void Gesture_FreeAll();
// The settings back to their defaults.
void Gesture_ResetSettings();
// The gesture built-ins (gesture_drag_time ... gesture_get_tap_count).
void Gesture_RegisterBuiltins();

// kind 0-12 as an instance event, or the global event (kind + 64); -1 for other kinds.
int32_t Gesture_EventNumber(int32_t kind, bool global);
// A distance in pixels measured in inches through the display's DPI.
float Gesture_Distance(float dx, float dy);
// The ids of the instances of the objects with the event whose collision area holds the window
// point (in room coordinates); without unique the list is emptied first, with it ids already
// there are skipped.
void Gesture_CollectInstances(int32_t type, int32_t number, float x, float y, std::vector<int32_t>* ids, bool unique);
// The clock of the recognisers in microseconds (tests replace it).
extern int64_t (*g_pfnGestureClock)();
