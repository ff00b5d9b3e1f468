// The built-in global variables and the game state behind them (score, lives, health, captions,
// the show flags, cursor sprite, transition kind, script arguments, ...).
#pragma once

#include <cstdint>
#include <string>

struct RValue;

struct GameGlobals {
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100.0;
    bool showScore = true;
    bool showLives = false;
    bool showHealth = false;
    bool scoreShownSet = false;
    bool captionScoreSet = false, captionLivesSet = false, captionHealthSet = true;
    std::string captionScore, captionLives, captionHealth = "Health: ";
    int32_t cursorSprite = -1;
    int32_t transitionKind = 0;
    int32_t viewCurrent = 0;
    int32_t applicationSurface = -17899859;  // the bits 0xFEEEDEAD until the surface exists
    int64_t fontTexturePageSize = 1024;
    int32_t asyncLoad = -1;
    int32_t eventData = -1;
    int32_t eventAction = 0;
    bool relativeAction = false;
};
extern GameGlobals g_GameGlobals;

// The game-globals reset of start-up and game restart.
void Variable_ResetGameGlobals();

// The data file's directory ("" until set); set once per start.
void WorkingDirectory_Init(const char* dataFilePath);
const char* WorkingDirectory_Get();
void WorkingDirectory_Free();

// Services of other layers the getters read, with defaults until they are installed.
extern double (*g_pfnFpsReal)();                 // fps_real
extern int32_t (*g_pfnMouseX)(int device);       // window mouse position of a device
extern int32_t (*g_pfnMouseY)(int device);
extern double (*g_pfnBackgroundSize)(int32_t background, bool height);  // -1 when no such background
extern void (*g_pfnViewsChanged)();              // GR_MarkStateChanged
extern const char* (*g_pfnTempDirectory)();

// Registration of the global list (called by BuiltinVar_Init after the instance list).
void BuiltinVar_RegisterGlobals();
