// Shared pieces of the game's tests.
#include "GameTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner.h"
#include "Win32/Win32_Window.h"
#include "game/Support/GameLink.h"
#include "game/objects/DualInstance.h"

namespace gametest {

// The build folder is the one that holds the runner: "out/runner" gives "out", and a bare "runner"
// gives ".". Without the variable the result is empty, and the paths built from it below then
// start at the root.
std::string BuildDir()
{
    const char* runner = std::getenv("ZK_RUNNER");
    if (!runner) return "";
    std::string path = runner;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SourceDir()
{
    const char* dir = std::getenv("ZK_SOURCE_DIR");
    return dir ? dir : "";
}

std::string ClientPath() { return BuildDir() + "/client"; }
std::string GameDataPath() { return BuildDir() + "/game/data.win"; }
std::string GamedataTool() { return BuildDir() + "/tools/gamedata"; }

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// After the 8-byte FORM header come chunks of a 4-byte tag, a 4-byte length and the body. A chunk
// at 8 with length 12 has its body at 16, and the next chunk starts at 28. A repeated tag replaces
// the earlier entry.
bool DataFile::Load(const std::string& path)
{
    bytes = ReadFileBytes(path);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "FORM", 4) != 0) return false;
    for (uint32_t pos = 8; pos + 8 <= bytes.size();) {
        const std::string tag(reinterpret_cast<const char*>(&bytes[pos]), 4);
        const uint32_t n = U32(pos + 4);
        body[tag] = pos + 8;
        size[tag] = n;
        pos += 8 + n;
    }
    return true;
}

uint32_t DataFile::U32(uint32_t at) const
{
    // A read past the end gives 0 rather than failing, so a caller cannot tell it from a stored 0.
    if (at + 4 > bytes.size()) return 0;
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

int16_t DataFile::I16(uint32_t at) const
{
    if (at + 2 > bytes.size()) return 0;
    int16_t v;
    std::memcpy(&v, &bytes[at], 2);
    return v;
}

std::string DataFile::Text(uint32_t at) const
{
    // Offset 0 stands for no text, as the file's header lies there. Otherwise the text runs up to
    // its zero byte.
    if (at == 0 || at >= bytes.size()) return "";
    return std::string(reinterpret_cast<const char*>(&bytes[at]));
}

std::vector<uint32_t> DataFile::Table(const std::string& tag) const
{
    std::vector<uint32_t> out;
    auto found = body.find(tag);
    if (found == body.end()) return out;
    // The chunk starts with a count and the values follow it: for a body at 100 with a count of 2
    // they are read from 104 and 108.
    const uint32_t n = U32(found->second);
    for (uint32_t i = 0; i < n; ++i) out.push_back(U32(found->second + 4 + 4 * i));
    return out;
}

std::vector<std::vector<std::string>>& StartedPrograms()
{
    // A static inside the function, so the captureless lambda in Start() can reach the list.
    static std::vector<std::vector<std::string>> started;
    return started;
}

bool InProcessGame::Start(const std::string& dataPath, const std::string& saveRoot, std::string& error)
{
    // The save folders are set before the runner starts up, and they stay set for the process
    // after the game has stopped.
    setenv("XDG_DATA_HOME", saveRoot.c_str(), 1);
    setenv("XDG_CONFIG_HOME", saveRoot.c_str(), 1);
    game::InstallLink();
    // The developer launcher of the start room starts no program from a test: what it would
    // start is kept instead.
    StartedPrograms().clear();
    game::g_dualInstanceDone = false;
    game::g_pfnStartProgram = [](const std::vector<std::string>& args) {
        StartedPrograms().push_back(args);
        return true;
    };
    // Cleared because an earlier game in the same process may have left a code, which the check
    // after start-up would take for a failure.
    g_ExitCode = 0;
    g_DataFilePath.clear();
    // The quotes keep a path with spaces together as one argument.
    const std::string line = "-game \"" + dataPath + "\" -noerrors";
    Runner_ParseCommandLine(line.c_str());
    Runner_EarlyInit();
    Runner_Init();
    // Set before the check, since Stop() does nothing while this is false and a failed start has
    // to be shut down as well.
    running_ = true;
    if (g_ExitCode != 0 || !g_bRunning) {
        // The message is fetched before Stop() takes the game down.
        error = GameData_Error().empty() ? "start-up failed" : GameData_Error();
        Stop();
        return false;
    }
    return true;
}

void InProcessGame::Frames(int n)
{
    // Ends early once the game stops running, so fewer than n frames may pass.
    for (int i = 0; i < n && g_bRunning; ++i) {
        Run_Tick();
        ProcessMessages();
    }
}

void InProcessGame::Stop()
{
    if (!running_) return;
    // Cleared first, so a second call, such as the one from the destructor after an explicit
    // Stop(), returns at once.
    running_ = false;
    Run_GameEnd();
    Runner_End();
    Win32_PostQuit();
    Runner_Shutdown();
    Runner_ClearGameState();
}

InProcessGame::~InProcessGame() { Stop(); }

}  // namespace gametest
