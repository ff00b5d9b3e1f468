// Extension option and native library built-ins, with the least native layer they need: a
// table of extension packages with typed options, and native functions defined at run time
// from shared libraries (up to 16 real or string arguments, a real or string result).
#pragma once

#include <string>
#include <vector>

#include "Files/Code/RValue.h"

// An extension package: name, version and options {name, type, value text}.
struct ExtensionOption {
    std::string name;   // option name
    int type;           // 0 bool, 1 real, 2 string
    std::string value;  // the value as text ("True" / "False" for bools)
};
// Adds a package (the data file's extension chunk does this); returns its index.
int Extension_AddPackage(const char* name, const char* version, const std::vector<ExtensionOption>& options);
void Extension_ClearPackages();
int Extension_Find(const char* name);
void Extension_GetOptionValue(int package, const char* option, RValue* result);
double Extension_GetOptionReal(const char* package, const char* option);
// The option converted to text (an owned copy).
std::string Extension_GetOptionString(const char* package, const char* option);

// Native functions: define from a library file and a function name; -1 on failure.
int DLL_Define(const char* library, const char* function, int callType, int argc, const bool* stringArgs, bool stringResult);
void DLL_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
void DLL_FreeByName(const char* library);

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
