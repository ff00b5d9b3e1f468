// The game-controller layer over SDL2's joystick and game-controller API: attached devices,
// their identity (GUID, name, standard layout or not), their state read either in the standard
// pad layout or raw (buttons, axes, hats), rumble, the two legacy joysticks, the platform's
// built-in controller mappings and virtual devices for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts SDL's joystick and game-controller support; false when it is not available. SDL's own
// reading of SDL_GAMECONTROLLERCONFIG is switched off: the engine applies mappings itself.
bool HostInput_Init();
bool HostInput_Available();
void HostInput_Quit();

// Attached devices, by device index 0 .. count-1 (valid until the next device change).
int HostInput_DeviceCount();
struct HostPadInfo {
    int32_t instanceId = -1;  // stays the same while the device is attached
    bool standard = false;    // known standard layout (read through HostInput_ReadStandard)
    uint8_t guid[16] = {};
    std::string name;
    // The controller's kind as the capability subtype of a standard pad: 1 gamepad, 2 wheel,
    // 3 arcade stick, 4 flight stick, 5 dance pad, 6 guitar, 8 drum kit, 19 arcade pad, 0 other.
    int32_t subtype = 0;
};
bool HostInput_DeviceInfo(int deviceIndex, HostPadInfo* info);

// Opens a device for reading; false when it cannot be opened.
bool HostInput_Open(int deviceIndex);
void HostInput_Close(int32_t instanceId);
void HostInput_CloseAll();
bool HostInput_IsAttached(int32_t instanceId);

// The standard layout: 16 buttons as the bits of a pad's button word (0 up, 1 down, 2 left,
// 3 right, 4 start, 5 back, 6 left stick, 7 right stick, 8 left shoulder, 9 right shoulder,
// 10 guide, 12 A, 13 B, 14 X, 15 Y), triggers 0-255, sticks -32768..32767 with up positive.
struct HostStandardState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;
};
bool HostInput_ReadStandard(int32_t instanceId, HostStandardState* state);
// Raw values: buttons 0/1, axes -1..1, hats as direction bits (1 up, 2 right, 4 down, 8 left).
bool HostInput_ReadRaw(int32_t instanceId, std::vector<float>* buttons, std::vector<float>* axes,
                       std::vector<int32_t>* hats);
// Motor levels 0..1 (nothing for devices without rumble).
void HostInput_Rumble(int32_t instanceId, float left, float right);
// Refreshes the state of the open devices (the window's event pump does this as well).
void HostInput_Update();

// Legacy joysticks 0 and 1 (the first two attached devices): x and y 0..65535 (centre 32767),
// the first eight buttons as bits; false when there is no such joystick.
bool HostInput_LegacyJoystick(int index, int32_t* x, int32_t* y, uint32_t* buttons);

// The platform's built-in controller mappings, one mapping text each.
std::vector<std::string> HostInput_BuiltinMappings();

// Virtual devices (tests): attaches one and returns its device index (-1 on failure); values
// are set on an attached device's instance id.
int HostInput_AttachVirtual(bool standard, int buttons, int axes, int hats);
bool HostInput_DetachVirtual(int32_t instanceId);
bool HostInput_SetVirtualButton(int32_t instanceId, int button, bool down);
bool HostInput_SetVirtualAxis(int32_t instanceId, int axis, int16_t value);
bool HostInput_SetVirtualHat(int32_t instanceId, int hat, uint8_t bits);
