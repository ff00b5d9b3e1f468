// What the fuzz targets share: a sandboxed runtime (save area and program folder in a temporary
// folder, the console kept quiet, the built-in families registered), calls of built-ins by name,
// and a data file loaded as start-up loads it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

// A value that releases itself.
struct FuzzVal {
    RValue v;
    FuzzVal();
    FuzzVal(double d);
    FuzzVal(int d) : FuzzVal(static_cast<double>(d)) {}
    FuzzVal(const char* text);
    FuzzVal(const std::string& text) : FuzzVal(text.c_str()) {}
    FuzzVal(const FuzzVal& o);
    FuzzVal& operator=(const FuzzVal& o);
    ~FuzzVal();
    double Real() const;
};

// Once per process: the sandbox, quiet console, variable tables, the built-in families the
// targets call.
void Fuzz_Init();
// The save area (ends in '/') and program folder of the sandbox.
const std::string& Fuzz_SaveArea();
// The sandbox's root folder (no trailing '/'), which holds both.
const std::string& Fuzz_Root();
const std::string& Fuzz_ProgramFolder();
// Writes bytes into a file (folders made); false when it cannot.
bool Fuzz_WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Calls a built-in by name; a runtime error thrown as a script exception ends the call.
FuzzVal Fuzz_Call(const char* name, std::initializer_list<FuzzVal> args = {});
// A text value holding the bytes up to the first zero byte.
std::string Fuzz_Text(const uint8_t* data, size_t size);
// Frees what one input left in the runtime tables (data structures, buffers, files, texts) and
// collects its script objects: no FuzzVal holding a struct or an array may outlive the call.
void Fuzz_EndInput();

// The data file as start-up reads it: the first pass, then the second pass and the preparation
// of the code and the game. With only set, chunks whose tag is not listed (nor a header, the
// strings or the texture tables they need) are renamed out of the way first, so a target spends
// its time in the loaders it is about. False when the file is refused.
bool Fuzz_LoadGame(std::vector<uint8_t>& image, const std::vector<const char*>& only = {});
// Frees everything a load made.
void Fuzz_FreeGame();
