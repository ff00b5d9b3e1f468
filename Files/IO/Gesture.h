// Touch gestures: taps, double taps, drags and flicks, pinches and rotations recognised from
// button 1 of the ten mouse devices, fired as Gesture events (type 13) with a ds_map each.
#pragma once

// One recognition pass (at the start of the mouse events of a step).
void Gesture_Process();
// End of the run: every recogniser, touch record and queued event map.
void Gesture_FreeAll();
