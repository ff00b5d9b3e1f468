// The file family of built-ins: binary and text files over the open-file layer, whole files and
// folders, file names; and the registration of the whole family.
#pragma once

#include <string>

struct LoadSaveFile;

// Clears both file tables, then registers the binary-file, text-file, file, folder and
// file-name built-ins, and, in the family's order, those of Function_System (process),
// Function_Ini, Function_Http and Function_Json, and load_csv.
void Function_File_Register();

// Closes every open file at the end of the run: binary files, text files (files open for
// writing are saved), the open ini (written when changed); and drops the pending async
// requests.
void File_CloseAll();

// The extension of a name: from its last "." to the end, or the empty text.
std::string Filename_GetExtension(const char* name);
// True when the path exists and is neither a folder nor a device.
bool File_ExistsNotDirectory(const char* path);

// Where a file is found: the writing-rule path when it is in the save area, else the
// reading-rule path when it is in the program folder; false (empty path) when it is nowhere.
bool File_Locate(const char* name, std::string& path);

// The open file behind a text or binary file index (tests and diagnostics); null when closed.
LoadSaveFile* File_TextFile(int index);
LoadSaveFile* File_BinFile(int index);
