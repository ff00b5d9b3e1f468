// The path built-ins: path queries (path_exists, path_get_*), settings (path_set_*), paths made
// at run time (path_add, path_duplicate, path_assign, path_append, path_delete), point editing
// and the transforms (path_reverse, path_mirror, path_flip, path_rotate, path_rescale,
// path_shift).
#pragma once

void Function_Path_Register();
