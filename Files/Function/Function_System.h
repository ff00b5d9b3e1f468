// Process services of the file family: command-line parameters, environment variables, the
// temporary folder, the current folder and starting another game process.
#pragma once

#include <string>
#include <vector>

// Registers parameter_count, parameter_string and environment_get_variable.
void Function_System_Register();

// Sets the temporary folder at start-up ($TMPDIR, $TEMP or $TMP, else "/tmp").
void Directory_InitTemp();
// The temporary folder (temp_directory); set on first use when start-up has not.
const std::string& Directory_GetTemp();
// The current folder as UTF-8 text without a trailing separator.
std::string Directory_GetCurrent();

// Starts another process: program path (empty: this program), its arguments as one text split
// at blanks (double quotes group a word), the working folder (with an empty program path it is
// taken relative to the current folder, joined with a separator). The program and its
// arguments go to the system as separate words, never through a shell. With wait set, the
// call pumps the window messages through the pump (when given) every 50 milliseconds until the
// process has ended. True when the process started.
bool Game_ChangeProcess(const char* program, const char* arguments, const char* workingFolder, bool wait,
                        void (*pump)() = nullptr);
// The words of a command-line text (blanks separate; double quotes group and are removed).
void Game_SplitArguments(const char* text, std::vector<std::string>& words);
