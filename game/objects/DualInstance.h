// The developer launcher's plan, apart from the window calls so it can be checked alone.
#pragma once

#include <string>
#include <vector>

namespace game {

struct DualInstancePlan {
    bool act = false;                   // leave full screen; false in the "Prod" configuration
    bool startSecond = false;           // start a second client with secondArgs
    std::vector<std::string> secondArgs;  // its argument vector, the program first
    int side = 0;                       // -1 move left, captioned "P1"; 1 move right, "P2"; 0 stay
};

// What oDualInstance does for a configuration name and the command line (the program's path
// first, then the parameters).
DualInstancePlan PlanDualInstance(const std::string& configuration, const std::vector<std::string>& commandLine);

// The argument text cut at its spaces, as a command line is read (runs of spaces are one cut).
std::vector<std::string> SplitArgumentText(const std::string& text);

// Set once the launcher has started the second client in this run of the program. Every game
// restart makes the start room again and places the window again; the second client is started
// only the first time.
extern bool g_dualInstanceDone;

// Starts a program with an argument vector (no shell; a name without a folder is looked up on
// the PATH) and does not wait for it; false when it could not be started.
bool StartProgramDetached(const std::vector<std::string>& args);
// What the launcher starts the second client with: StartProgramDetached. Tests replace it.
extern bool (*g_pfnStartProgram)(const std::vector<std::string>& args);

}  // namespace game
