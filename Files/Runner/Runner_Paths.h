// Path services of the runner: the program's own path and directory, the data directory, the
// save-area prefix, and the unpacking of '@' files in the program's directory.
#pragma once

#include <string>

// The program's own file name (computed once).
const std::string& GetProgramPath();
// The directory of the program, without a trailing separator.
std::string Runner_GetProgramDirectory();
// The data file's directory followed by '\' (see the path rules); kept until the pass ends.
const std::string& GameData_GetDirectory();
// The save-area prefix: the per-user data folder (or the configuration folder when the header's
// info flag 0x2000 is set), the game name and a separator; empty without a game name.
const std::string& GetSavePrePend();
// Forgets the data directory and the save-area prefix (end of a pass, relaunch).
void Runner_ResetPaths();

// Moves each regular file of dir whose name holds '@' into the subdirectories that the name
// spells ('@' separates directories). Only inside dir: names with empty, "." or ".." segments
// are refused. Failures are logged. Returns the number of files moved.
int Runner_UnpackAtFiles(const std::string& dir);
