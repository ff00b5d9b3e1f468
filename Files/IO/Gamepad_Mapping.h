// The gamepad mapping database: controller mappings in the text form of the community
// game-controller database (a GUID text, a name, then "input:source" pairs), parsing them,
// finding the mapping of a device, turning a mapping back into text, and the standard layout of
// a mapped raw pad computed each frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int GAMEPAD_MAPPING_ENTRIES = 29;
// Platform codes of a mapping; the running system's is GAMEPAD_PLATFORM_RUNNING.
constexpr int32_t GAMEPAD_PLATFORM_WINDOWS = 0, GAMEPAD_PLATFORM_MAC = 1, GAMEPAD_PLATFORM_ANDROID = 4,
                  GAMEPAD_PLATFORM_LINUX = 6;
// This program runs on Linux: a new mapping is a Linux one and lookups take the Linux lines, whose
// GUIDs are the ones the host's controller layer reports for the pads a Linux player plugs in.
constexpr int32_t GAMEPAD_PLATFORM_RUNNING = GAMEPAD_PLATFORM_LINUX;

// Entry kinds and flags.
constexpr int32_t MAPPING_NONE = 0, MAPPING_AXIS = 1, MAPPING_BUTTON = 2, MAPPING_HAT = 3;
constexpr int32_t MAPPING_POSITIVE = 1, MAPPING_NEGATIVE = 2, MAPPING_INVERTED = 4;

struct GamepadMappingEntry {
    int32_t kind = MAPPING_NONE;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;  // database list, newest first
    std::string guid;                // 32 hexadecimal digits (compared ignoring case)
    std::string name;
    int32_t platform = GAMEPAD_PLATFORM_RUNNING;
    bool inDatabase = false;         // database mappings are shared and never deleted by a pad
    GamepadMappingEntry entries[GAMEPAD_MAPPING_ENTRIES];
};

// The standard inputs in entry order ("a", "b", ..., "back").
extern const char* const g_GamepadInputNames[GAMEPAD_MAPPING_ENTRIES];

// A new mapping (not in the database), or null when the text lacks a GUID and a name.
GamepadMapping* GamepadMapping_Parse(const char* text);
// Adds every mapping line of the text (comments '#' skipped); returns the count added.
int GamepadMapping_ParseDatabase(const char* bytes, size_t length);
// Holds the mapping lines of the database's base (the platform's built-in mappings) unparsed:
// they are parsed when the database is first looked at, and sit beneath every mapping added
// until then, as if they had been added first. Replaces base lines still held.
void GamepadMapping_SetBase(std::string text);
// The same with the lines made by source when the database is first looked at (the platform's
// built-in mappings: copying them out of the game-controller layer is most of the gamepad start-up).
void GamepadMapping_SetBaseSource(std::string (*source)());
// Reads a file (save area first, then the program folder) and adds its mappings.
int GamepadMapping_LoadFile(const char* fileName);
// Adds one mapping at the head of the database (marks it as belonging to it).
void GamepadMapping_AddToDatabase(GamepadMapping* mapping);
// The first database mapping of the running platform for a device GUID, or null.
GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]);
// The GUID bytes as 32 lowercase hexadecimal digits.
std::string GamepadMapping_GUIDText(const uint8_t guid[16]);
std::string GamepadMapping_ToText(const GamepadMapping* mapping);
// Deletes a mapping unless it belongs to the database.
void GamepadMapping_Release(GamepadMapping* mapping);
// The database in list order (newest first).
GamepadMapping* GamepadMapping_First();
// Empties the database and drops base lines not yet parsed (end of the program; tests).
void GamepadMapping_FreeAll();

void GamepadMapping_MarkAxes(const GamepadMapping* mapping, std::vector<uint8_t>& marks, size_t length);
void GamepadMapping_MarkButtons(const GamepadMapping* mapping, std::vector<uint8_t>& marks, size_t length);

// The value of a standard input computed from the raw values of a device.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int input, const float* axes, int axisCount,
                                       const float* buttons, int buttonCount, const int32_t* hats, int hatCount);

// The standard layout of a mapped raw pad: 17 buttons (0-15 in entry order, 16 back) then the
// unmapped raw buttons; 4 axes (the sticks) then the unmapped raw axes.
void GamepadMapping_Apply(const GamepadMapping* mapping, const std::vector<float>& rawAxes,
                          const std::vector<float>& rawButtons, const std::vector<int32_t>& rawHats,
                          std::vector<float>* buttons, std::vector<float>* axes);
