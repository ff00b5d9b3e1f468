// oDualInstance: a developer's help for testing with two clients on one machine. Outside the
// "Prod" configuration it leaves full screen; a client started with exactly two parameters
// starts a second one with the argument text "<p1> <p2>  -secondary" and the two windows are
// put side by side, captioned "P1" and "P2". The argument text is cut at its spaces into the
// second client's argument vector, as a command line is, and never goes through a shell.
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

std::vector<std::string> SplitArgumentText(const std::string& text)
{
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text) {
        if (c != ' ') {
            token += c;
        } else if (!token.empty()) {
            tokens.push_back(token);
            token.clear();
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

DualInstancePlan PlanDualInstance(const std::string& configuration, const std::vector<std::string>& commandLine)
{
    DualInstancePlan plan;
    if (configuration == "Prod") return plan;
    plan.act = true;
    if (commandLine.size() == 3) {
        plan.startSecond = true;
        // Parameter 3 does not exist and adds the empty text: one space between the two
        // parameters, two before "-secondary". A parameter holding a space arrives split in two.
        const std::string text = commandLine[1] + " " + commandLine[2] + "  -secondary";
        plan.secondArgs = {commandLine[0]};
        for (const std::string& token : SplitArgumentText(text)) plan.secondArgs.push_back(token);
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
    // One second client per run of the program: every game restart (which any web answer
    // "CreationSuccess" makes, the status poll's included) would start one more, a process
    // without bound under the web service's answers.
    if (plan.startSecond && !game::g_dualInstanceDone) {
        game::g_dualInstanceDone = true;
        game::g_pfnStartProgram(plan.secondArgs);
    }
    if (plan.side == 0) return;
    const int half = ksl::Call("window_get_width").Int() / 2;
    const int x = ksl::Call("window_get_x").Int();
    ksl::Call("window_set_position", plan.side < 0 ? x - half - 8 : x + half + 8, ksl::Call("window_get_y"));
    ksl::Call("window_set_caption", plan.side < 0 ? "P1" : "P2");
}
