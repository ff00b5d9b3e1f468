// Extension option and native library built-ins: extension_exists and the option readers over
// the package list, and external_define / external_call / external_free over the native layer.
#pragma once

#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Main.h"

// An option given as plain text (Extension_AddPackage stores it Base64-encoded, as a data file
// does): name, kind (0 bool, 1 real, 2 string) and value text ("True" / "False" for bools).
struct ExtensionOption {
    std::string name;
    int type;
    std::string value;
};
// Adds a package with these options to the package list; returns its slot.
int Extension_AddPackage(const char* name, const char* version, const std::vector<ExtensionOption>& options);

#define EXTENSION_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
EXTENSION_BUILTIN(F_ExternalDefine)
EXTENSION_BUILTIN(F_ExternalCall)
EXTENSION_BUILTIN(F_ExternalFree)
EXTENSION_BUILTIN(F_ExtensionExists)
EXTENSION_BUILTIN(F_ExtensionGetVersion)
EXTENSION_BUILTIN(F_ExtensionGetOptions)
EXTENSION_BUILTIN(F_ExtensionGetOptionCount)
EXTENSION_BUILTIN(F_ExtensionGetOptionNames)
EXTENSION_BUILTIN(F_ExtensionGetOptionValue)
#undef EXTENSION_BUILTIN
