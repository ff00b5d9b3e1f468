// The camera_* and view_get_*/view_set_* built-ins.
#pragma once

void Camera_RegisterBuiltins();
