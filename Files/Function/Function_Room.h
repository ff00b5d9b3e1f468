// The room built-ins: room queries and changes of room records (room_exists, room_get_name,
// room_set_*, room_get/set_viewport, room_get/set_camera), rooms made at run time (room_add,
// room_duplicate, room_assign) and their instance lists (room_instance_add, room_instance_clear).
#pragma once

// The viewport and camera names are entered only for data files of major version 2 or more.
void Function_Room_Register(bool majorVersion2);
