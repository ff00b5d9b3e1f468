// Start-up and shutdown of one pass of the restart loop: early initialisation, the full start-up
// with its log lines, the registration of the built-in groups, and the end-of-pass steps.
#pragma once

#include <cstdint>
#include <string>

extern int32_t g_ExitCode;        // the value the program returns
extern bool g_bRestart;           // another pass of the restart loop follows
extern std::string* g_pSavedCommandLine;

bool Runner_EarlyInit();
void Runner_Init();
void Runner_RegisterFunctions();
void Runner_InitGameState();
void Runner_End();
void Runner_Shutdown();
void Runner_Relaunch();
void Runner_ClearGameState();

// The registration routine of a built-in group (named as Runner_RegisterFunctions logs it, such
// as "Game" or "Math"); the registration runs in the fixed group order.
void Runner_SetGroupRegistration(const char* group, void (*registration)());

// True on the thread that ran Runner_Init.
bool Runner_IsMainThread();

void Timer_SetSchedulerResolution(int32_t period);
int32_t Timer_GetSchedulerResolution();

// The restart loop: the program's entry (the runner's main calls it).
int WinMain(int argc, char** argv);
