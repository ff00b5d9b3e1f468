// The runner's command line: the token scanner, the option table and the parameter list read
// by parameter_count and parameter_string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Timing.h"  // g_SleepMargin

// Option values set by the command line (each read by the subsystem that needs it).
struct RunnerOptions {
    bool codeExecution = true;        // -oldexec clears it
    uint32_t debugOverlayBits = 0;    // -debug, -audiodebug
    bool debugMode = false;           // -debug (only while no data file is known)
    bool trace = false;               // -trace
    bool extNoCall = false;           // -ext
    bool errorDialogs = true;         // -noerrors clears it
    bool noAudio = false;             // -noaudio
    bool inAWindow = false;           // -inawindow
    bool crashHandling = false;       // -minidump, -fullminidump, -headless
    bool fullDump = false;            // -fullminidump
    bool outputDebugString = false;   // -outputdebugstring
    std::string minidumpDir;          // -minidumpdir
    std::string exitGame;             // -exit
    std::string dir;                  // -dir
    std::string debugPath;            // -zkdebugpath
    bool recordInput = false;         // -record
    std::string recordFile;
    bool steam = false;               // -steam
    bool networkDebug = false;        // -networkdebug
    bool playbackInput = false;       // -playback
    std::string playbackFile;
    std::string outputFile;           // -output
    std::string debugOutputFile;      // -debugoutput
    bool debugOutput = false;
    bool headless = false;            // -headless
    bool skipMainLoop = false;        // -headless
    bool noSplash = false;            // -headless
    bool gcEnabled = true;            // -headless clears it
    std::string profileDumpFile;      // -profiledump
    long profileDumpInterval = 0;
    bool sleepMarginGiven = false;    // -sleepmargin
    bool noDirectInput = false;       // -nodirectinput
    bool wallpaper = false;           // -wallpaper
    int monitorMode = 1;              // -monitor: 0 main, 1 index, 2 span
    long monitorIndex = -1;
};

extern RunnerOptions g_Options;

// Data-file path: set before the parse from "data.win" beside the program, replaced by -game.
extern std::string g_DataFilePath;

constexpr int COMMANDLINE_MAX_TOKEN = 4095;   // characters of one token
constexpr int COMMANDLINE_MAX_PARAMS = 100;   // entries of the parameter list

// Scans the next token from position pos of text; the token is left in token (without its
// quotes) and appended to the parameter list; returns the position after it.
size_t CommandLine_NextToken(size_t pos, const std::string& text, std::string& token);
// Parses a command line into the option values and the parameter list.
void Runner_ParseCommandLine(const char* commandLine);
// Builds the saved command line from the process arguments: each argument is quoted when it
// holds blanks, control characters, bytes of multi-byte characters, or is empty.
std::string CommandLine_FromArgs(int argc, char** argv);

int Parameter_Count();
const char* Parameter_Get(int index);  // null outside the list
