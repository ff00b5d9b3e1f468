// The object built-ins: queries and changes of object definitions (object_exists, object_get_*,
// object_set_*, object_is_ancestor, object_add, object_delete, object_event_clear).
#pragma once

void Function_Object_Register();
