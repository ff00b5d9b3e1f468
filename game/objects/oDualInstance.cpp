// oDualInstance: a developer's help for testing with two clients on one machine. Outside the
// "Prod" configuration it leaves full screen; a client started with exactly two parameters
// starts a second one with the same parameters and "-secondary", and the two windows are put
// side by side, captioned "P1" and "P2". The second client is started with an argument vector,
// never through a shell. The start room holds it; every start leaves full screen, but the second
// client and the window places come once per run of the program.
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "game/Support/Ksl.h"
#include "game/objects/DualInstance.h"

using ksl::Value;

extern char** environ;

namespace game {

bool StartProgramDetached(const std::vector<std::string>& args)
{
    if (args.empty() || args[0].empty()) return false;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A program named without a folder (a client started from the PATH) is looked up there.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Reaped when it ends, without holding up this client.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

bool (*g_pfnStartProgram)(const std::vector<std::string>& args) = StartProgramDetached;
bool g_dualInstanceDone = false;

DualInstancePlan PlanDualInstance(const std::string& configuration, const std::vector<std::string>& commandLine)
{
    DualInstancePlan plan;
    if (configuration == "Prod") return plan;
    plan.act = true;
    if (commandLine.size() == 3) {
        plan.startSecond = true;
        plan.secondArgs = {commandLine[0], commandLine[1], commandLine[2], "-secondary"};
        plan.side = -1;
    } else if (commandLine.size() == 4) {
        plan.side = 1;
    }
    return plan;
}

}  // namespace game

KSL_EVENT(oDualInstance, Create, 0)
{
    std::vector<std::string> commandLine;
    const int count = ksl::Call("parameter_count").Int();
    for (int i = 0; i < count; ++i) commandLine.push_back(ksl::Call("parameter_string", i).Text());
    const game::DualInstancePlan plan = game::PlanDualInstance(ksl::Call("os_get_config").Text(), commandLine);
    if (!plan.act) return;
    ksl::Call("window_set_fullscreen", false);
    // A restarted game leaves the window where it is and starts no third client.
    if (game::g_dualInstanceDone) return;
    game::g_dualInstanceDone = true;
    if (plan.startSecond && !game::g_pfnStartProgram(plan.secondArgs)) ksl::Debug("could not start the second client");
    if (plan.side == 0) return;
    const int half = ksl::Call("window_get_width").Int() / 2;
    const int x = ksl::Call("window_get_x").Int();
    ksl::Call("window_set_position", plan.side < 0 ? x - half - 8 : x + half + 8, ksl::Call("window_get_y"));
    ksl::Call("window_set_caption", plan.side < 0 ? "P1" : "P2");
}
