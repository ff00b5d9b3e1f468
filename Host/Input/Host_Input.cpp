// The game-controller layer over SDL2.
#include "Host/Input/Host_Input.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Finds, opens, reads and rumbles controllers through SDL, and can attach virtual devices that are
// then driven by hand. Devices are listed and opened by device index, which shifts as devices come
// and go; once open they are addressed by instance id, the key of both handle maps. HostInput_Init
// has to succeed first, and HostInput_Update refreshes the state that the read functions then
// return. The maps and the started flag are plain globals without a lock.
bool g_started = false;

struct OpenDevice {
    SDL_GameController* controller = nullptr;  // standard layout
    // When controller is set this pointer is borrowed from it and must not be closed on its own.
    SDL_Joystick* joystick = nullptr;          // raw (or the controller's joystick)
    // Last strengths asked for; HostInput_Rumble compares against them to drop repeated requests
    // for silence.
    float rumbleLeft = 0, rumbleRight = 0;
};
std::map<int32_t, OpenDevice> g_open;           // by instance id
// A device can be in both maps if HostInput_Open comes after ExtraHandle. SDL counts opens per
// device, so each map closes its own entry.
std::map<int32_t, SDL_Joystick*> g_extra;       // legacy and virtual handles, by instance id

// Looks in g_open first, then g_extra; null when the layer holds no handle for the id. The maps
// keep ownership of the result.
SDL_Joystick* JoystickOf(int32_t instanceId)
{
    auto it = g_open.find(instanceId);
    if (it != g_open.end()) return it->second.joystick;
    auto e = g_extra.find(instanceId);
    return e != g_extra.end() ? e->second : nullptr;
}

// Searched afresh on each call because an index is only good until the device list changes; -1
// when the device is gone.
int DeviceIndexOf(int32_t instanceId)
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instanceId) return i;
    return -1;
}

// A handle kept open by the layer itself (legacy joysticks, virtual devices).
SDL_Joystick* ExtraHandle(int deviceIndex)
{
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    if (id < 0) return nullptr;
    // Reuses a handle from either map, so repeated calls do not pile up opens that g_extra could
    // not balance.
    if (SDL_Joystick* j = JoystickOf(id)) return j;
    SDL_Joystick* j = SDL_JoystickOpen(deviceIndex);
    if (j) g_extra[id] = j;
    return j;
}

}  // namespace

bool HostInput_Init()
{
    // A repeated call adds no second subsystem reference, which matches the single
    // SDL_QuitSubSystem in HostInput_Quit.
    if (g_started) return true;
    // Mappings are the engine's: SDL must not apply the environment's on its own.
    SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG, "", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG_FILE, "", SDL_HINT_OVERRIDE);
    // Without this SDL drops controller input while the program's window is out of focus. The
    // hints are set before the subsystem starts, since SDL reads the mapping ones during its
    // start.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return false;
    g_started = true;
    return true;
}

bool HostInput_Available() { return g_started; }

void HostInput_Quit()
{
    if (!g_started) return;
    // Handles go first: once the subsystem has quit, the pointers in the maps would no longer be
    // valid.
    HostInput_CloseAll();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    g_started = false;
}

int HostInput_DeviceCount()
{
    if (!g_started) return 0;
    const int n = SDL_NumJoysticks();
    return n < 0 ? 0 : n;
}

bool HostInput_DeviceInfo(int deviceIndex, HostPadInfo* info)
{
    if (!g_started || !info || deviceIndex < 0 || deviceIndex >= HostInput_DeviceCount()) return false;
    info->instanceId = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    info->standard = SDL_IsGameController(deviceIndex) == SDL_TRUE;
    const SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(deviceIndex);
    std::memcpy(info->guid, g.data, 16);
    const char* name = info->standard ? SDL_GameControllerNameForIndex(deviceIndex) : SDL_JoystickNameForIndex(deviceIndex);
    info->name = name ? name : "";
    // The codes have gaps (6, 8, 19), so they cannot be computed from SDL's enum. A type without a
    // case, such as a throttle, gives 0.
    switch (SDL_JoystickGetDeviceType(deviceIndex)) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER: info->subtype = 1; break;
    case SDL_JOYSTICK_TYPE_WHEEL: info->subtype = 2; break;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: info->subtype = 3; break;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: info->subtype = 4; break;
    case SDL_JOYSTICK_TYPE_DANCE_PAD: info->subtype = 5; break;
    case SDL_JOYSTICK_TYPE_GUITAR: info->subtype = 6; break;
    case SDL_JOYSTICK_TYPE_DRUM_KIT: info->subtype = 8; break;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: info->subtype = 19; break;
    default: info->subtype = 0; break;
    }
    // The id turns negative if the device went away after the index check; info has been filled in
    // by then, so callers must go by the return value.
    return info->instanceId >= 0;
}

bool HostInput_Open(int deviceIndex)
{
    HostPadInfo info;
    if (!HostInput_DeviceInfo(deviceIndex, &info)) return false;
    // Opening twice succeeds without a second handle, so one HostInput_Close is enough.
    if (g_open.count(info.instanceId)) return true;
    OpenDevice d;
    if (info.standard) {
        d.controller = SDL_GameControllerOpen(deviceIndex);
        if (!d.controller) return false;
        d.joystick = SDL_GameControllerGetJoystick(d.controller);
    } else {
        d.joystick = SDL_JoystickOpen(deviceIndex);
        if (!d.joystick) return false;
    }
    g_open[info.instanceId] = d;
    return true;
}

void HostInput_Close(int32_t instanceId)
{
    auto it = g_open.find(instanceId);
    if (it == g_open.end()) return;
    // Closing the controller also releases its joystick; closing both would drop one reference too
    // many.
    if (it->second.controller) SDL_GameControllerClose(it->second.controller);
    else if (it->second.joystick) SDL_JoystickClose(it->second.joystick);
    g_open.erase(it);
}

void HostInput_CloseAll()
{
    while (!g_open.empty()) HostInput_Close(g_open.begin()->first);
    for (auto& e : g_extra) SDL_JoystickClose(e.second);
    g_extra.clear();
}

// With a handle held, the handle answers; a device not yet opened counts as attached while SDL
// still lists it.
bool HostInput_IsAttached(int32_t instanceId)
{
    if (!g_started) return false;
    SDL_Joystick* j = JoystickOf(instanceId);
    if (j) return SDL_JoystickGetAttached(j) == SDL_TRUE;
    return DeviceIndexOf(instanceId) >= 0;
}

// Works only for devices opened with the standard layout. The state is built in a local and copied
// at the end, so a failed read leaves the caller's copy untouched.
bool HostInput_ReadStandard(int32_t instanceId, HostStandardState* state)
{
    auto it = g_open.find(instanceId);
    if (it == g_open.end() || !it->second.controller || !state) return false;
    SDL_GameController* c = it->second.controller;
    if (!SDL_GameControllerGetAttached(c)) return false;
    // Bit positions in HostStandardState's buttons; bit 11 is left unused. Button A, for example,
    // sets 1 << 12, which is 0x1000.
    static const struct {
        SDL_GameControllerButton button;
        int bit;
    } kBits[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 2},     {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 3},
        {SDL_CONTROLLER_BUTTON_START, 4},         {SDL_CONTROLLER_BUTTON_BACK, 5},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 6},     {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 7},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 8},  {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 9},
        {SDL_CONTROLLER_BUTTON_GUIDE, 10},        {SDL_CONTROLLER_BUTTON_A, 12},
        {SDL_CONTROLLER_BUTTON_B, 13},            {SDL_CONTROLLER_BUTTON_X, 14},
        {SDL_CONTROLLER_BUTTON_Y, 15},
    };
    HostStandardState s;
    for (const auto& b : kBits)
        if (SDL_GameControllerGetButton(c, b.button)) s.buttons |= static_cast<uint16_t>(1u << b.bit);
    // Scales 0..32767 to 0..255 by dropping seven bits: 16384 gives 128 and 32767 gives 255.
    // Negative readings are raised to 0 first, as they would wrap in the cast.
    auto trigger = [&](SDL_GameControllerAxis a) {
        const int v = std::max<int>(0, SDL_GameControllerGetAxis(c, a));
        return static_cast<uint8_t>(v >> 7);
    };
    // Stick up reads positive, as pads report it.
    auto up = [](int16_t v) { return static_cast<int16_t>(v == -32768 ? 32767 : -v); };
    s.leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    s.rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    s.leftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL's Y grows downwards, hence the sign change. Full up, -32768, becomes 32767 because
    // +32768 does not fit an int16_t.
    s.leftY = up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    s.rightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s.rightY = up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    *state = s;
    return true;
}

// Also serves standard controllers, through their underlying joystick. Each output may be null to
// skip it; the others are resized to the device's own counts.
bool HostInput_ReadRaw(int32_t instanceId, std::vector<float>* buttons, std::vector<float>* axes,
                       std::vector<int32_t>* hats)
{
    auto it = g_open.find(instanceId);
    if (it == g_open.end() || !it->second.joystick) return false;
    SDL_Joystick* j = it->second.joystick;
    if (!SDL_JoystickGetAttached(j)) return false;
    // SDL reports errors as negative counts, which would turn into huge sizes in assign.
    const int nb = std::max(0, SDL_JoystickNumButtons(j));
    const int na = std::max(0, SDL_JoystickNumAxes(j));
    const int nh = std::max(0, SDL_JoystickNumHats(j));
    if (buttons) {
        buttons->assign(static_cast<size_t>(nb), 0.0f);
        for (int i = 0; i < nb; ++i) (*buttons)[static_cast<size_t>(i)] = SDL_JoystickGetButton(j, i) ? 1.0f : 0.0f;
    }
    if (axes) {
        // Dividing by 32767 takes the lowest reading, -32768, slightly past -1, so the clamp
        // brings it back.
        axes->assign(static_cast<size_t>(na), 0.0f);
        for (int i = 0; i < na; ++i)
            (*axes)[static_cast<size_t>(i)] = std::clamp(SDL_JoystickGetAxis(j, i) / 32767.0f, -1.0f, 1.0f);
    }
    if (hats) {
        hats->assign(static_cast<size_t>(nh), 0);
        // The low four bits are up 1, right 2, down 4 and left 8; up and right together read 3.
        for (int i = 0; i < nh; ++i) (*hats)[static_cast<size_t>(i)] = SDL_JoystickGetHat(j, i) & 0xF;
    }
    return true;
}

void HostInput_Rumble(int32_t instanceId, float left, float right)
{
    auto it = g_open.find(instanceId);
    if (it == g_open.end() || !it->second.joystick) return;
    OpenDevice& d = it->second;
    // Only repeated silence is skipped. An unchanged non-zero strength must go through, since each
    // request lasts just 250 ms.
    if (left == d.rumbleLeft && right == d.rumbleRight && left == 0 && right == 0) return;
    d.rumbleLeft = left;
    d.rumbleRight = right;
    // Renewed every frame while on, so the motors stop soon after the game stops asking.
    SDL_JoystickRumble(d.joystick, static_cast<Uint16>(std::clamp(left, 0.0f, 1.0f) * 65535.0f),
                       static_cast<Uint16>(std::clamp(right, 0.0f, 1.0f) * 65535.0f), 250);
}

void HostInput_Update()
{
    if (g_started) SDL_JoystickUpdate();
}

// Opens the device on first use and keeps it in g_extra until it is detached or everything is
// closed. The three outputs must not be null and are written only on success.
bool HostInput_LegacyJoystick(int index, int32_t* x, int32_t* y, uint32_t* buttons)
{
    if (!g_started || index < 0 || index >= HostInput_DeviceCount()) return false;
    SDL_Joystick* j = ExtraHandle(index);
    if (!j || !SDL_JoystickGetAttached(j)) return false;
    // Axes are shifted from signed to 0..65535: -32768 gives 0, rest gives 32768 and 32767 gives
    // 65535. A missing axis reads as centred.
    const int na = SDL_JoystickNumAxes(j);
    *x = (na > 0 ? SDL_JoystickGetAxis(j, 0) : 0) + 32768;
    *y = (na > 1 ? SDL_JoystickGetAxis(j, 1) : 0) + 32768;
    uint32_t mask = 0;
    // Only the first eight buttons fit the mask; a negative count on error leaves it 0.
    const int nb = std::min(8, SDL_JoystickNumButtons(j));
    for (int b = 0; b < nb; ++b)
        if (SDL_JoystickGetButton(j, b)) mask |= 1u << b;
    *buttons = mask;
    return true;
}

std::vector<std::string> HostInput_BuiltinMappings()
{
    std::vector<std::string> out;
    if (!g_started) return out;
    const int n = SDL_GameControllerNumMappings();
    for (int i = 0; i < n; ++i) {
        char* m = SDL_GameControllerMappingForIndex(i);
        if (!m) continue;
        // The string is copied because SDL allocated it for the caller, who must release it with
        // SDL_free.
        out.push_back(m);
        SDL_free(m);
    }
    return out;
}

int HostInput_AttachVirtual(bool standard, int buttons, int axes, int hats)
{
    if (!g_started) return -1;
    // SDL takes axes before buttons, the reverse of this function's parameters. The result is a
    // device index, while the setters below want the instance id, which HostInput_DeviceInfo
    // supplies.
    const int index = SDL_JoystickAttachVirtual(standard ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN,
                                                axes, buttons, hats);
    if (index < 0) return -1;
    ExtraHandle(index);  // held open so its values can be set
    return index;
}

// Both maps let go of their handles before the device is removed, so none is left pointing at a
// detached one. The index is looked up last, as detaching goes by index.
bool HostInput_DetachVirtual(int32_t instanceId)
{
    HostInput_Close(instanceId);
    auto e = g_extra.find(instanceId);
    if (e != g_extra.end()) {
        SDL_JoystickClose(e->second);
        g_extra.erase(e);
    }
    const int index = DeviceIndexOf(instanceId);
    return index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
}

// Needs a handle in either map, which HostInput_AttachVirtual arranges. As with the axis and hat
// setters, reads see the new value after the next HostInput_Update.
bool HostInput_SetVirtualButton(int32_t instanceId, int button, bool down)
{
    SDL_Joystick* j = JoystickOf(instanceId);
    return j && SDL_JoystickSetVirtualButton(j, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool HostInput_SetVirtualAxis(int32_t instanceId, int axis, int16_t value)
{
    SDL_Joystick* j = JoystickOf(instanceId);
    return j && SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
}

bool HostInput_SetVirtualHat(int32_t instanceId, int hat, uint8_t bits)
{
    SDL_Joystick* j = JoystickOf(instanceId);
    return j && SDL_JoystickSetVirtualHat(j, hat, bits) == 0;
}
