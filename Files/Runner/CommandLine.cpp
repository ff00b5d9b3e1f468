// The runner's command line: token scanner, option table and parameter list.
#include "Files/Runner/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "Files/Physics/Physics_Main.h"
#include "Files/Runner/Runner_Log.h"
#include "Platform/Console.h"

// Turns a command-line string into option values, the data-file path and the parameter list.
// Runner_ParseCommandLine moves one position through the string, and an option that takes a value
// pulls the following token through the same scanner. The scanner itself appends to the list, so
// Parameter_Get sees option names, their values and unrecognised words alike, in order.
// CommandLine_FromArgs works the other way, joining process arguments into a string the scanner
// can split again.
RunnerOptions g_Options;
std::string g_DataFilePath;

namespace {
std::vector<std::string> g_params;

// Characters below '!' end a token; the byte is compared as a signed char, so bytes of
// multi-byte characters count as blanks outside quotes.
bool IsBlank(char c) { return static_cast<signed char>(c) < '!'; }
}  // namespace

// Quotes toggle blank handling and may sit inside a token: "a b".win yields a b.win. An unclosed
// quote runs to the end of the text. With nothing left to scan, the token is empty but still joins
// the list.
size_t CommandLine_NextToken(size_t pos, const std::string& text, std::string& token)
{
    token.clear();
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    bool quoted = false;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '"') {
            quoted = !quoted;
            ++pos;
            continue;
        }
        if (!quoted && IsBlank(c)) break;
        // Characters past the limit are consumed but dropped, so the returned position still lies
        // after the whole token.
        if (static_cast<int>(token.size()) < COMMANDLINE_MAX_TOKEN) token.push_back(c);
        ++pos;
    }
    if (static_cast<int>(g_params.size()) < COMMANDLINE_MAX_PARAMS) g_params.push_back(token);
    return pos;
}

void Runner_ParseCommandLine(const char* commandLine)
{
    g_Options.codeExecution = true;
    g_Options.debugOverlayBits = 0;
    g_Options.debugMode = false;
    g_Options.extNoCall = false;
    g_Options.recordInput = false;
    g_Options.playbackInput = false;
    g_Options.noAudio = false;
    g_Options.inAWindow = false;
    // A null command line resets the options above but keeps the previous parameter list.
    if (!commandLine) return;
    g_params.clear();

    const std::string text = commandLine;
    std::string token, value;
    size_t pos = 0;
    // Values go into their own string because t still refers to token. The next call overwrites
    // the returned reference, so each result is copied or used up first.
    auto next = [&]() -> std::string& {
        pos = CommandLine_NextToken(pos, text, value);
        return value;
    };
    while (true) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        // Stopping here keeps trailing blanks from adding an empty parameter.
        if (pos >= text.size()) break;
        pos = CommandLine_NextToken(pos, text, token);
        const std::string& t = token;
        if (t == "-debug") {
            // Order matters: "-debug -game x" can turn debug mode on, while "-game x -debug"
            // cannot, since the path is set by then.
            if (g_DataFilePath.empty()) {
                g_Options.debugMode = true;
                // A later -audiodebug adds to these bits: 0x40000002 | 0x40000010 gives
                // 0x40000012.
                g_Options.debugOverlayBits = 0x40000002;
                Physics_InstallAssertHandler();
            }
        } else if (t == "-trace") g_Options.trace = true;
        else if (t == "-ext") g_Options.extNoCall = true;
        else if (t == "-noerrors") g_Options.errorDialogs = false;
        else if (t == "-oldexec") g_Options.codeExecution = false;
        else if (t == "-noaudio") g_Options.noAudio = true;
        else if (t == "-inawindow") g_Options.inAWindow = true;
        else if (t == "-minidump") { g_Options.crashHandling = true; g_Options.fullDump = false; }
        else if (t == "-fullminidump") { g_Options.crashHandling = true; g_Options.fullDump = true; }
        else if (t == "-outputdebugstring") {
            g_Options.outputDebugString = true;
            Console_SetOutputDebugString(true);
        }
        else if (t == "-minidumpdir") g_Options.minidumpDir = next();
        else if (t == "-game") g_DataFilePath = next();
        else if (t == "-exit") g_Options.exitGame = next();
        else if (t == "-dir") g_Options.dir = next();
        else if (t == "-zkdebugpath") g_Options.debugPath = next();
        else if (t == "-record") { g_Options.recordInput = true; g_Options.recordFile = next(); }
        else if (t == "-steam") g_Options.steam = true;
        else if (t == "-audiodebug") g_Options.debugOverlayBits |= 0x40000010;
        else if (t == "-networkdebug") g_Options.networkDebug = true;
        else if (t == "-playback") { g_Options.playbackInput = true; g_Options.playbackFile = next(); }
        else if (t == "-output") { g_Options.outputFile = next(); Log_SetErrorOutput(g_Options.outputFile.c_str()); }
        else if (t == "-debugoutput") {
            g_Options.debugOutput = true;
            g_Options.debugOutputFile = next();
            Log_SetDebugOutput(g_Options.debugOutputFile.c_str());
        } else if (t == "-headless") {
            g_Options.skipMainLoop = true;
            g_Options.headless = true;
            g_Options.errorDialogs = false;
            g_Options.noSplash = true;
            g_Options.crashHandling = true;
            g_Options.fullDump = false;
            g_Options.gcEnabled = false;
        } else if (t == "-profiledump") {
            g_Options.profileDumpFile = next();
            // Second value of the option; atol gives 0 when it is absent or not a number.
            g_Options.profileDumpInterval = std::atol(next().c_str());
        } else if (t == "-sleepmargin") {
            g_SleepMargin = static_cast<int32_t>(std::atol(next().c_str()));
            g_Options.sleepMarginGiven = true;
        } else if (t == "-nodirectinput") g_Options.noDirectInput = true;
        else if (t == "-wallpaper") g_Options.wallpaper = true;
        else if (t == "-monitor") {
            const std::string& v = next();
            if (v == "span") g_Options.monitorMode = 2;
            else if (v == "main") g_Options.monitorMode = 0;
            else { g_Options.monitorMode = 1; g_Options.monitorIndex = std::atol(v.c_str()); }
        }
    }
}

std::string CommandLine_FromArgs(int argc, char** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        // An empty or null argument needs quotes, otherwise it would vanish between the separating
        // spaces. The arguments run, my game and an empty one become run "my game" "".
        bool quote = *a == 0;
        for (const char* p = a; *p; ++p) quote = quote || IsBlank(*p);
        if (i) line.push_back(' ');
        if (quote) line.push_back('"');
        for (const char* p = a; *p; ++p)
            if (*p != '"') line.push_back(*p);  // a quote cannot be carried inside a token
        if (quote) line.push_back('"');
    }
    return line;
}

int Parameter_Count() { return static_cast<int>(g_params.size()); }

const char* Parameter_Get(int index)
{
    if (index < 0 || index >= static_cast<int>(g_params.size())) return nullptr;
    // The pointer is valid only until the list next changes, as scanning or parsing again may free
    // the string.
    return g_params[index].c_str();
}
