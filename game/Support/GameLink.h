// The link between the runner and the game's compiled scripts: the generated compiled-script
// table (position = code index in the data file), the name records the runner binds at load,
// and the link record handed over before the game loads.
#pragma once

#include "Files/Script/Script_Main.h"

// One default of the configuration point (generated from the manifest's "config").
struct GameConfigDefault {
    const char* key;    // null ends the list
    const char* text;   // text settings; null for numbers
    int number;
    bool isNumber;
};

// Generated from the manifest (GameScriptTable.cpp in the build folder).
extern CompiledScriptEntry g_GameScriptTable[];
extern const int g_GameScriptCount;
extern const GameConfigDefault g_GameConfigDefaults[];

namespace ksl {
// The null-terminated lists of the function and variable name records the game's code has
// made so far; the runner rebinds every record in them at each load.
CompiledNameRecord** FunctionRecordList();
CompiledNameRecord** VariableRecordList();
// The most variable name records the game's code can make.
int32_t VariableRecordCapacity();
}  // namespace ksl

namespace game {

// The link record of the game (made once; the lists above grow as names are first used).
CompiledCodeLink* Link();
// Makes the game's compiled scripts the runner's: call before the data file is loaded.
void InstallLink();

}  // namespace game
