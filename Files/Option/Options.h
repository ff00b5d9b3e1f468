// Game options: options.ini beside the data file, the OPTN chunk (both layouts) with its "@@"
// constants, and the LANG chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/IniFile.h"

struct GameOptions {
    bool audioEnabled = false;            // not reset
    bool showCursor = true;
    uint32_t windowColour = 0xFFFFFF;     // stored with alpha 0xFF by the window services
    bool altEnterToggles = true;
    bool freezeWhenInactive = false;
    bool errorsAbort = false;
    bool integerBoundingBoxes = false;    // not reset
    bool filePathsUnrestricted = false;   // not reset
    bool arraysCopyOnWrite = true;        // not reset
    bool errorDialogShown = true;
    int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;  // not reset
    bool fullScreen = false;
    uint32_t flagBits = 0;                // every option flag bit as stored (new-layout numbering)
    int32_t number16 = 100, number36 = 0, number40 = 0;
    const char* text = nullptr;           // +52, points into the data file; not reset
    int32_t flag56 = 255;
    int32_t drawColour = 0;               // set by "@@DrawColour"
    bool drawColourSet = false;
    std::vector<std::string> constantNames, constantValues;
    // options.ini
    bool orientLandscape = true, orientLandscapeFlipped = true, orientPortrait = true, orientPortraitFlipped = true;
};
extern GameOptions g_GameOptions;

struct LanguageTable {
    int32_t languageCount = 0;
    int32_t entryCount = 0;
    int32_t current = -1;
    std::vector<const char*> entryIds;
    std::vector<const char*> names, regions;
    std::vector<std::vector<const char*>> texts;
};
extern LanguageTable g_Languages;

// Sets the option values that the second pass resets.
void Options_SetDefaults();
// OPTN chunk; false only for a new layout whose version is not 2.
bool OPTN_Load(const uint8_t* body, uint32_t size);
// LANG chunk; false when the chunk is damaged.
bool LANG_Load(const uint8_t* body, uint32_t size);

// Parses ini text into out (the engine's ini reader; what out held before is dropped).
bool Ini_Parse(const std::string& text, IniFile& out);
// Reads options.ini and applies it.
bool Options_LoadIniFile(const char* path);
// Applies the keys of options.ini.
void Options_ApplyIni(const IniFile& ini);
