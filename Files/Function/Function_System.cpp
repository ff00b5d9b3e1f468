// Process services of the file family: parameters, environment, temporary and current folder,
// and starting another game process.
#include "Files/Function/Function_System.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/CommandLine.h"
#include "Host/Paths/Host_Paths.h"
#include "Platform/Env.h"
#include "Platform/MemoryManager.h"

// Answers script queries about start parameters and environment variables, keeps the temporary
// folder, and launches child processes. The temporary folder is looked up on the first request
// unless start-up has already done so, and is then served from one file-wide string. A launch
// splits its argument text into words, prepares the child's folder and open files, spawns it and,
// on request, polls until it has ended.
extern char** environ;

namespace {
std::string g_tempFolder;      // temp_directory
bool g_tempFolderSet = false;  // set by Directory_InitTemp
}  // namespace

void Directory_InitTemp() {
    g_tempFolder = HostPaths_TempFolder();
    g_tempFolderSet = true;
}

// The reference stays bound to the one stored string, so a later Directory_InitTemp changes what
// its holder sees.
const std::string& Directory_GetTemp() {
    if (!g_tempFolderSet) Directory_InitTemp();
    return g_tempFolder;
}

std::string Directory_GetCurrent() { return HostPaths_CurrentFolder(); }

// Words are appended and earlier entries kept, which lets Game_ChangeProcess put the program path
// in front.
void Game_SplitArguments(const char* text, std::vector<std::string>& words) {
    if (!text) return;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string word;
        bool quoted = false;
        // A quote only toggles the state and is dropped, so it may open in mid-word: a"b c"d gives
        // the one word ab cd, and "" gives an empty word. A quote left open runs to the end of the
        // text.
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '"') quoted = !quoted;
            else word += *p;
            ++p;
        }
        words.push_back(word);
    }
}

bool Game_ChangeProcess(const char* program, const char* arguments, const char* workingFolder, bool wait,
                        void (*pump)()) {
    std::string path = program ? program : "";
    std::string folder = workingFolder ? workingFolder : "";
    if (path.empty()) {
        path = HostPaths_ProgramPath();
        if (path.empty()) return false;
        // The given folder follows the current one directly, without a separator between them.
        folder = HostPaths_CurrentFolder() + folder;
        LoadSave_Log("Setting workingdir to %s\n", folder.c_str());
    }
    std::vector<std::string> words;
    words.push_back(path);
    Game_SplitArguments(arguments, words);
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must stay unchanged until posix_spawn
    // has returned.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The new process inherits no open files beyond the standard three.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    // posix_spawn does not search PATH, and it returns the error number itself instead of setting
    // errno.
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        LoadSave_Log("CreateProcess() failed with error code: 0x%x\n", (unsigned)rc);
        return false;
    }
    if (wait) {
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            // A result of 0 means the child still runs and EINTR means try again; another error,
            // such as no such child, ends the wait. The exit status is not passed on.
            if (r == pid || (r < 0 && errno != EINTR)) break;
            if (pump) pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

// ---- built-ins ------------------------------------------------------------------------------

static void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_FromReal(&result, (double)Parameter_Count());
}

static void F_ParameterString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int index = Arg_GetInt32(argc, args, 0);
    // With three parameters the indexes 0 to 2 are valid; -1 or 3 gives an empty text and no
    // error.
    const char* text = index >= 0 && index < Parameter_Count() ? Parameter_Get(index) : nullptr;
    RValue_AssignString(&result, text ? text : "");
}

static void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = Arg_GetString(argc, args, 0);
    char* value = Env_Get(name);
    RValue_AssignString(&result, value ? value : "");
    // The text belongs to this function, so it is freed only after the result has been assigned
    // from it.
    MemoryManager_Free(value);
}

void Function_System_Register() {
    Function_Add("parameter_count", F_ParameterCount, 0, true);
    Function_Add("parameter_string", F_ParameterString, 1, true);
    Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1, true);
}
