// A whole game for runner-driven tests: header, objects, rooms, scripts, global-init code and the
// bytecode bodies, built into a data file and run through the runner, with the lines the game
// printed collected in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/VM_Assembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter.h"

namespace rungame {

// Pushes one call argument (as a variable entry) onto the stack of a body.
using Push = std::function<void(VMAssembler&)>;
Push S(const std::string& text);                  // a string constant
Push D(double value);                             // a real constant
Push V(int instanceCode, const std::string& name);  // a variable (self -1, global -5, local -7, ...)
Push G(const std::string& name);                  // global.name
Push Result(const std::string& function, const std::vector<Push>& args);  // the result of a call

// Calls a built-in or script with the arguments (pushed last first); the result stays on top.
VMAssembler& Call(VMAssembler& a, const std::string& function, const std::vector<Push>& args = {});
// Calls and drops the result.
VMAssembler& Do(VMAssembler& a, const std::string& function, const std::vector<Push>& args = {});
// show_debug_message(format, args...): "{0}", "{1}", ... in the format take the arguments.
VMAssembler& Print(VMAssembler& a, const std::string& format, const std::vector<Push>& args = {});
// Stores the value a pusher makes into a variable.
VMAssembler& Set(VMAssembler& a, int instanceCode, const std::string& name, const Push& value);

// try { body; then } catch (e) { caught }, with the runtime's own try hooks; the value caught
// is the local e, whose message CaughtMessage() pushes. then may be empty.
void TryCatch(VMAssembler& a, const std::function<void(VMAssembler&)>& body,
              const std::function<void(VMAssembler&)>& then, const std::function<void(VMAssembler&)>& caught);
Push CaughtMessage();

// Event types of the object tables.
enum EventType : uint32_t {
    EV_CREATE = 0, EV_DESTROY = 1, EV_ALARM = 2, EV_STEP = 3, EV_COLLISION = 4, EV_OTHER = 7,
    EV_CLEANUP = 12, EV_PRECREATE = 14,
};

class Game {
public:
    Game();
    datafile::HeaderSpec header;
    std::vector<datafile::ObjectSpec> objects;
    std::vector<datafile::RoomSpec> rooms;
    std::vector<int32_t> globalInit;        // GLOB: code indices run once at start
    datafile::DataFileWriter writer;        // strings and any extra chunks go here (code through Code)
    // Asset chunks written after the header and before the objects and rooms, where a data file
    // keeps them (a room's stretched backgrounds read their size while the room is read).
    std::vector<std::function<void(datafile::DataFileWriter&)>> assetChunks;
    // Extra chunks written after the typed ones (before the generated code chunks).
    std::vector<std::function<void(datafile::DataFileWriter&)>> extraChunks;

    // Adds a body as a code entry; returns its code index.
    int Code(VMAssembler& body, uint16_t locals = 0, uint16_t args = 0);
    // Adds a script (SCPT entry name, code "ksl_Script_<name>"); returns its code index.
    int Script(const std::string& name, VMAssembler& body, uint16_t args = 0);
    // Adds a code entry that runs inside the words of code entry owner from byte offset start
    // (a nested function); returns its code index.
    int SharedCode(int owner, const std::string& name, uint32_t start, uint16_t locals = 0, uint16_t args = 0);
    // Adds a script table entry naming a code index (bit 31 set: a constructor).
    void ScriptEntry(const std::string& name, uint32_t codeIndexWord);
    // An object with events {type, number, body}; returns its index.
    struct Event {
        uint32_t type, number;
        std::function<void(VMAssembler&)> body;
    };
    int Object(const std::string& name, const std::vector<Event>& events, int parent = -1, bool persistent = false);

    // The data file's bytes.
    std::vector<uint8_t> Build();

private:
    std::vector<std::pair<std::string, uint32_t>> m_scripts;
    std::vector<datafile::CodeSpec> m_code;
};

// A game of one room (rooms[0], its other fields at their defaults) whose one instance, id
// 100001, is of a new object with the given events; returns the object's index.
int OneObjectGame(Game& g, const std::string& name, const std::vector<Game::Event>& events);

// A game of one room whose one instance runs create in its Create event and then ends the game.
void OneInstanceGame(Game& g, const std::function<void(VMAssembler&)>& create);

struct RunResult {
    ChildResult child;
    std::vector<std::string> lines;  // output lines starting with the prefix, in order
    std::string all;                 // standard output and error
};

// Writes the game into dir and runs the runner on it (extra arguments after -game); lines keeps
// the output lines that begin with prefix.
RunResult RunGame(Game& game, const std::string& dir, const std::string& prefix,
                  const std::vector<std::string>& args = {}, int timeoutMs = 60000);

// RunGame for a game that ends at once on an uncaught error (in its start-up, say): the leak
// check of a sanitizer build is off for this child alone.
RunResult RunGameEndingAtOnce(Game& game, const std::string& dir, const std::string& prefix,
                              const std::vector<std::string>& args = {}, int timeoutMs = 60000);

// RunGame with the runner's address space held to limitMiB (ulimit -v), so that a data file
// which makes the runner reach for gigabytes fails the test instead of loading the machine.
// Sanitizer builds reserve far more address space than any limit allows: there the sanitizer's
// allocator is held to limitMiB per request instead (a request beyond it fails as it would).
RunResult RunGameMemoryLimited(Game& game, const std::string& dir, const std::string& prefix, int limitMiB,
                               const std::vector<std::string>& args = {}, int timeoutMs = 60000);

// RunGame with the runner's main stack held to stackKiB (ulimit -s), so that a test can reach
// past what the stack holds at a size of its own choosing.
RunResult RunGameWithStack(Game& game, const std::string& dir, const std::string& prefix, int stackKiB,
                           const std::vector<std::string>& args = {}, int timeoutMs = 60000);

// The memory the runner is to see as what the system can still give: its /proc/meminfo is
// replaced, in a mount namespace of its own, by one that says `available` bytes (a multiple of
// 1024), or by one without the figure when available is -1 (a figure it cannot learn).
// WithAvailableMemory rewrites program and argv to start the runner so and false when this
// machine gives no such namespace (AvailableMemoryCanBeSet tells that ahead, to skip a test).
bool AvailableMemoryCanBeSet();
bool WithAvailableMemory(const std::string& dir, int64_t available, std::string* program, std::vector<std::string>* argv);
RunResult RunGameWithAvailableMemory(Game& game, const std::string& dir, const std::string& prefix, int64_t available,
                                     const std::vector<std::string>& args = {}, int timeoutMs = 60000);

}  // namespace rungame
