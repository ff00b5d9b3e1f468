// Touch gestures.
#include "Files/IO/Gesture.h"

void Gesture_Process() {}
void Gesture_FreeAll() {}
