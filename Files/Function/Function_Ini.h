// The ini_* built-ins over the one open ini file.
#pragma once

class IniFile;

// Registers ini_open_from_string, ini_open, ini_close, ini_read_string, ini_read_real,
// ini_write_string, ini_write_real, ini_key_exists, ini_section_exists, ini_key_delete and
// ini_section_delete.
void Function_Ini_Register();
// Drops the open ini at the end of the run without writing it.
void Function_Ini_CloseAll();
// The open ini, or null.
IniFile* Function_Ini_Current();
