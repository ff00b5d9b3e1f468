// Directory paths as script values.
#pragma once

struct RValue;

// The value becomes a string of the path, with '\' appended when the path ends in neither '/'
// nor '\' ("C:\games" gives "C:\games\"). A null path counts as empty.
void RValue_SetDirectoryPath(RValue* value, const char* path);
