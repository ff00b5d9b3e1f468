// The registration list as the runner builds it.
#include "tests/runtime/registered_builtins.h"

#include <cstdlib>

#include "Files/Code/Code_Function.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Wiring.h"
#include "tests/support/ChildProcess.h"

namespace rungame {

std::map<std::string, int> RegisteredBuiltins()
{
    // The registration reads the highscores from the save area: a fresh folder, for this call only.
    std::string home = MakeTempDir("zk_runtime_registration_");
    std::map<std::string, std::string> saved;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        if (const char* v = getenv(name)) saved[name] = v;
        setenv(name, home.c_str(), 1);
    }
    Function_Clear();
    g_GameHeader = GameHeader();
    g_GameHeader.gameName = "BuiltinResult";
    g_GameHeader.major = 2;
    g_bMajorVersion2 = true;  // as the header of every test game sets it
    Runner_InstallBuiltinGroups();
    Runner_RegisterFunctions();
    std::map<std::string, int> names;
    for (int i = 0; i < Function_Count(); ++i) {
        const char* name = nullptr;
        int argc = 0;
        Function_GetEntry(i, &name, nullptr, &argc);
        if (name) names.emplace(name, argc);
    }
    Function_Clear();
    g_GameHeader = GameHeader();
    g_bMajorVersion2 = false;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        if (saved.count(name)) setenv(name, saved[name].c_str(), 1);
        else unsetenv(name);
    }
    RemoveTree(home);
    return names;
}

}  // namespace rungame
