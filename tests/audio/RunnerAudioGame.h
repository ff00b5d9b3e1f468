// The set-up shared by the audio group's runner tests: a game of one room holding one instance
// of one object, with the sounds, their images and the audio groups a test names, run on the
// memory sink of one 800-frame block per frame, and the reading of what it printed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter_Audio.h"

struct AudioGameSpec {
    const char* gameName;
    const char* objectName;                        // its instance, 100001, is the room's only one
    const char* roomName;
    std::vector<datafile::EventSpec> events;       // the object's events and their code indices
    std::vector<datafile::SoundSpec> sounds = {};  // with images: the SOND and AUDO chunks
    std::vector<std::vector<uint8_t>> images = {};
    std::vector<std::string> groups = {};          // the AGRP chunk, when any
    bool audioEnabled = true;                      // the options' audio flag
};

// Header, options, sounds, groups, images, the object and the room.
void AddAudioGame(datafile::DataFileWriter& w, const AudioGameSpec& game);

// A runner test whose game is written into its folder under the given file name.
class RunnerAudioTest : public RunnerTestBase {
protected:
    RunnerAudioTest(const char* prefix, const char* gameFile) : RunnerTestBase(prefix), m_gameFile(gameFile) {}
    // The headless environment with the memory sink and the test's own save folders.
    std::vector<std::string> Env() const;
    // Runs the game to its end and returns what it printed. It must end by itself within a
    // minute and exit with 0; one that ends on a script error (endsOnError) exits with a failure
    // code, and leaves what it held to the process's end.
    std::string Run(datafile::DataFileWriter& w, const std::vector<std::string>& extra = {}, bool endsOnError = false);

private:
    const char* m_gameFile;
};

// Where the line stands in the output; a line missing fails the test.
size_t Find(const std::string& all, const std::string& line);

// t += 1; a step limit ends a game that never reached its end, with the line "step limit reached".
void CountSteps(VMAssembler& step, int limit);

// An async event's body: shows prefix + key + "=" + async_load[key] for each key, counts the
// reports in n and ends the game at the endAt-th.
void ShowReportAndEndAt(VMAssembler& event, const char* prefix, std::initializer_list<const char*> keys, int endAt);
