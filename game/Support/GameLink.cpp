// The link record of the game's compiled scripts.
#include "game/Support/GameLink.h"

#include "game/Support/EventGuard.h"

namespace game {

namespace {
ScriptTraceFrame* g_traceHead = nullptr;
}

CompiledCodeLink* Link()
{
    // Variable names are bound as slot ids (no record is a global of the older layouts), so the
    // global count is 0. The slot capacity sizes the runner's slot-name table and its global
    // object: the data file has no variable chunk, so without it the global object would have
    // no room and every global would be off.
    static CompiledCodeLink link = {
        nullptr,                   // no embedded data image: the data file is read
        0,                         // its size
        0,                         // global variable records
        ksl::VariableRecordCapacity(),  // slot capacity
        g_GameScriptCount,         // compiled-script table entries
        ksl::VariableRecordList(), // variable name records
        ksl::FunctionRecordList(), // function name records
        g_GameScriptTable,         // the table
        &g_traceHead,              // trace-frame head cell
    };
    return &link;
}

void InstallLink()
{
    CompiledCode_SetLink(Link());
    InstallEventGuard();
}

}  // namespace game
