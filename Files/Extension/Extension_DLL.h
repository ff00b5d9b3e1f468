// Native extension libraries: loading shared libraries from the program folder, defining their
// functions, inspecting a library that does not load, and calling a defined function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Code/RValue.h"

class CInstance;

// One defined native function; its place in the table is its native index.
struct DLL_RFunction {
    std::string libraryName;    // the resolved library path
    void* module = nullptr;     // dlopen handle; null once the library was freed
    std::string functionName;   // as the definer passed it
    void* address = nullptr;
    int32_t callKind = 0;       // 0 plain name, 1 decorated name, 2 built-in signature
    int32_t argCount = 0;       // 0..16
    int32_t argTypes[17] = {};  // 0 real, 1 string
    int32_t returnType = 0;     // 0 real, 1 string
};

// Defines a function of a library; the native index, or -1. kinds may be null when n is 0 (a
// missing function is then not reported).
int DLL_Define(const char* library, const char* function, int callConvention, int n, const int32_t* kinds,
               int resultKind);
// Loads a library by name from the program folder (resolved path copied into pathOut); null on
// failure, with the reason on the output console.
void* DLL_Load(const char* library, const char* function, bool reuse, char* pathOut, size_t pathSize);
// Whether the library of that name (or a name variant of it) is loaded in the process; loads
// nothing and reports nothing.
bool DLL_IsLoaded(const char* library);
// Finds a function under its three name forms; null when none (reported when kinds is given).
void* DLL_FindFunction(void* module, const char* libraryPath, const char* function, int32_t* callKind, int n,
                       const int32_t* kinds);
// Releases the library of that resolved path; its functions then do nothing when called.
void DLL_FreeByName(const char* path);
// Loads a library without recording it and calls function(text); 0 when called, else -1.
int DLL_LoadAndCall(const char* library, const char* function, const char* argument);
// Tries the "|"-separated library files in order and calls function(argument) in the first that
// exists in the program folder.
void Extension_LoadNativeLibrary(const char* files, const char* function, const char* argument);
// The record of a native index, or null.
DLL_RFunction* DLL_GetFunction(int index);
int DLL_FunctionCount();
// Calls native index with script arguments; the result is real 0 when nothing is called.
void DLL_Call(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result);

// The program folder's absolute path of a library name, or "" when the name would leave it
// (absolute elsewhere, "..", empty).
std::string DLL_ResolveInProgramFolder(const char* name);

// Why a library file cannot be loaded here ("" when nothing wrong was found).
std::string DLL_InspectFile(const char* path);
// Names of PE/COFF and ELF machine codes used in the inspection texts.
const char* DLL_MachineTypeName(uint32_t code);
const char* DLL_ElfMachineName(uint32_t code);

// The output console (load failures and missing functions go here); tests may listen.
void Extension_Output(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern void (*g_pExtensionOutputHook)(const char* line);
