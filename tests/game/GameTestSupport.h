// Shared pieces of the game's tests: where the client, the generated data file and the tools
// are, a reader of the data file's chunks, and the game run in this process (start-up through
// the runner's own steps, frames, shutdown) so tests can look at its state between frames.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gametest {

std::string BuildDir();      // the build folder (beside the runner the tests are given)
std::string SourceDir();     // the repository
std::string ClientPath();
std::string GameDataPath();  // the data file generated from the manifest
std::string GamedataTool();

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);

// The chunks of a data file and little-endian reads at file offsets.
struct DataFile {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> body;  // tag -> body offset
    std::map<std::string, uint32_t> size;  // tag -> body size

    bool Load(const std::string& path);
    uint32_t U32(uint32_t at) const;
    int32_t I32(uint32_t at) const { return static_cast<int32_t>(U32(at)); }
    int16_t I16(uint32_t at) const;
    std::string Text(uint32_t at) const;  // a STRG string by the offset of its text
    // The offsets of a counted table {count, offsets} at a chunk's body.
    std::vector<uint32_t> Table(const std::string& tag) const;
};

// The programs the start room's developer launcher asked to start in this process's games (argument
// vectors, the program first); none is started.
std::vector<std::vector<std::string>>& StartedPrograms();

// The game running inside the test process.
class InProcessGame {
public:
    // Starts the client's game on the data file with the save area under saveRoot; false with
    // the runner's error when start-up failed.
    bool Start(const std::string& dataPath, const std::string& saveRoot, std::string& error);
    // Runs n frames (ticks of the main loop).
    void Frames(int n);
    // Ends the game (game end events) and shuts the runner down.
    void Stop();
    ~InProcessGame();

private:
    bool running_ = false;
};

}  // namespace gametest
