// Gamepads: the device-independent pad model (current and previous buttons, axes and hats,
// connection, identity, mapping, dead zone, threshold, vibration), the pad table scripts address
// by slot number, the translation of the gamepad constants, and the async pad events.
//
// The back end (Gamepad_Backend.cpp) fills the pads over the game-controller layer: pads with a
// known standard layout in slots 0-3, other controllers in slots 4-11 through the mapping
// database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

struct GamepadMapping;

struct GamepadOption {
    std::string name;
    RValue value;
    bool changed = false;
};

class GamepadDevice {
public:
    bool connected = false;
    int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
    std::vector<float> previousButtons, currentButtons;  // 0 up .. 1 fully down
    std::vector<float> currentAxes, previousAxes;        // -1 .. 1
    std::vector<int32_t> currentHats, previousHats;      // direction bits
    GamepadMapping* mapping = nullptr;                   // owned unless it is in the database
    std::string guid;                                    // 32 hex digits, empty: none
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0.0f;
    float leftVibration = 0.0f, rightVibration = 0.0f;
    std::string description;                             // at most 511 bytes
    std::vector<GamepadOption> options;                  // none are defined on this platform

    GamepadDevice(int32_t buttons, int32_t axes);
    ~GamepadDevice();
    GamepadDevice(const GamepadDevice&) = delete;
    GamepadDevice& operator=(const GamepadDevice&) = delete;
};

GamepadDevice* GamepadDevice_Create(int32_t buttons, int32_t axes);
void GamepadDevice_Destroy(GamepadDevice* pad);
void GamepadDevice_Resize(GamepadDevice* pad, int32_t buttons, int32_t axes, int32_t hats = -1);
// Previous := current; then the given values (null: unchanged).
void GamepadDevice_UpdateState(GamepadDevice* pad, const float* buttons, const float* axes, const int32_t* hats = nullptr);
// Posts "gamepad discovered" / "gamepad lost" when the state changes; a disconnected pad reads
// all zeros.
void GamepadDevice_SetConnected(GamepadDevice* pad, bool connected);
void GamepadDevice_SetDescription(GamepadDevice* pad, const char* text);
// The GUID text of the 16 bytes, and the database mapping of that GUID.
void GamepadDevice_SetGUID(GamepadDevice* pad, const uint8_t guid[16]);
void GamepadDevice_SetMappingFromString(GamepadDevice* pad, const char* text);
void GamepadDevice_ClearMapping(GamepadDevice* pad);
std::string GamepadDevice_GetMappingText(const GamepadDevice* pad);
int32_t GamepadDevice_GetButtonCount(const GamepadDevice* pad);
int32_t GamepadDevice_GetAxisCount(const GamepadDevice* pad);
int32_t GamepadDevice_GetHatCount(const GamepadDevice* pad);
int32_t GamepadDevice_GetHatValue(const GamepadDevice* pad, int32_t hat);
void GamepadDevice_SetVibration(GamepadDevice* pad, float left, float right);
GamepadOption* GamepadDevice_FindOption(GamepadDevice* pad, const char* name);
bool GamepadDevice_SetOption(GamepadDevice* pad, const char* name, const RValue* value);

// Index bits of the value operations: 0-11 the number; 0x1000 an axis read as a button (or, for
// AxisValue, a button read as an axis); 0x2000 its negative direction; 0x4000 ignored; 0x8000
// AxisValue negated.
float GamepadDevice_AxisValue(const GamepadDevice* pad, int32_t index);
bool GamepadDevice_ButtonDown(const GamepadDevice* pad, int32_t index);
bool GamepadDevice_ButtonPressed(const GamepadDevice* pad, int32_t index);
bool GamepadDevice_ButtonReleased(const GamepadDevice* pad, int32_t index);
float GamepadDevice_ButtonValue(const GamepadDevice* pad, int32_t index);

// ---- the pad table ----
int32_t Gamepad_GetCount();
void Gamepad_SetCount(int32_t count);
GamepadDevice* Gamepad_Get(int32_t slot);  // null outside the table or for an empty slot
void Gamepad_SetSlot(int32_t slot, GamepadDevice* pad);
int32_t Gamepad_SlotOf(const GamepadDevice* pad);
// Script constants (32769 ...) to button and axis indices of the pad in that slot.
int32_t Gamepad_ButtonConstantToIndex(int32_t slot, int32_t constant);
int32_t Gamepad_AxisConstantToIndex(int32_t slot, int32_t constant);
// "gamepad discovered" for every connected pad (a restarted game hears of them again).
void Gamepad_PostDiscovered();

// ---- the back end ----
// Starts the game-controller layer ("the standard-layout library"); true when it is there.
bool XInput_Load();
bool XInput_IsLoaded();
// At window creation: the pad slots and the table, and the first look at the devices.
void Gamepad_CreateSlots();
int32_t DirectInput_Init();
// Per-frame poll of the pads (part of the input update).
void Gamepad_Update();
// A game controller or joystick was attached or removed.
void Gamepad_DeviceChange();
// End of the run: every pad slot destroyed.
void Gamepad_Shutdown();
