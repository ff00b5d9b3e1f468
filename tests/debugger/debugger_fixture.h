// The debugger tests' game and tool: a runner started with the test-only debugger set-up on a
// small game (two scripts with debug information, one instance, a map, a struct), and a
// connected scripted tool.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DebuggerClient.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RunnerGame.h"

namespace dbgtest {

// Code indices of the game (in the order the game adds them).
constexpr int kInner = 0;  // scr_inner: "return 5"
constexpr int kWork = 1;   // scr_work: three lines, the second calls scr_inner
constexpr int kCreate = 2;
constexpr int kStep = 3;
constexpr int kInstance = 100001;

struct GameLayout {
    std::vector<uint32_t> workLines;  // byte offsets where the lines of scr_work start
    uint32_t innerStart = 0;
};

// name += 1 on the running instance.
void CountUp(VMAssembler& a, const char* name);

// Builds the game into dir (game.win and game.zkdebug); stepBody, when given, replaces the
// Step event (it must not print every frame: nothing reads the runner's output then); major
// is the data format's major version (1: generation 1).
GameLayout WriteGame(const std::string& dir, const std::function<void(VMAssembler&)>& stepBody = nullptr,
                     int major = 2);

// The code address of a code index from a code-buffer list reply (SCRT section).
struct CodeList {
    std::vector<std::pair<uint32_t, std::string>> codes;  // CODE: index, name
    std::vector<std::string> objects;                     // OBJ_: names
    // OBJ_: index, flags, sprite, mask, depth and parent of each object, as sent
    std::vector<std::array<uint32_t, 6>> objectFields;
    std::vector<std::pair<uint32_t, uint64_t>> events;    // OBJ_: event code index, code address
    std::vector<std::pair<std::string, uint64_t>> scripts;  // SCRT: name, code address
    std::vector<std::string> functions;                   // FUNC: built-in names
};
bool ParseCodeList(const std::vector<uint8_t>& reply, CodeList* out);

class DebuggerTest : public RunnerTestBase {
protected:
    DebuggerTest() : RunnerTestBase("zk_debugger") {}
    void TearDown() override;

    // Starts the runner on the game with the debugger set-up; false when the session did not
    // come up.
    bool StartRunner(const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& extraArgs = {});
    // Connects, reads the greeting and logs in with the session's secret.
    bool Attach(dbg::Client& client);
    // Starts the runner and attaches tool; with codeList, reads the code-buffer list into list.
    void StartAttached(bool codeList = true);
    // Writes the test's own game into dir: one room holding instance kInstance of object 0.
    void WriteOneRoomGame(rungame::Game& g);
    // Sends a command and reads its reply.
    std::vector<uint8_t> Ask(dbg::Client& client, uint32_t command, const std::vector<uint8_t>& payload = {});
    // Asks for the frame status until the game reports paused (or running) again.
    bool WaitPaused(dbg::Client& client, bool paused, int timeoutMs = 30000);
    // The code address and instruction offset of a paused game state (flags 0).
    struct Position {
        uint64_t code = 0;
        uint32_t offset = 0;
    };
    Position PausedPosition(dbg::Client& client);

    GameLayout layout;
    bool gameWritten = false;  // the test wrote its own game into dir
    int64_t availableMemory = 0;  // non-zero: the memory figure the runner sees (rungame::WithAvailableMemory)
    std::string createdLine;   // the rest of the game's "created" line
    dbg::Client tool;
    CodeList list;
    PeerProcess process;
    int port = 0;
    uint64_t secret = 0;
};


}  // namespace dbgtest
