// Gamepads: the pad model, the pad table and the pad events.
#include "Files/IO/Gamepad_Class.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/RefString.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

namespace {

// Holds each pad's state and answers queries about it by index. A back end sizes a pad with
// GamepadDevice_Resize, hands in readings with GamepadDevice_UpdateState and reports presence with
// GamepadDevice_SetConnected, which also posts the discovered and lost events. Current and
// previous values are both kept, and pressed and released come from comparing the two. The
// ConstantToIndex functions turn script constants into indices, which may carry flag bits that the
// value functions decode. The table only points at pads: resizing it or replacing an entry
// destroys none.
std::vector<GamepadDevice*> g_table;

// Flag bits above the plain index. In a button query 0x3002 means the negative half of axis 2:
// 0x1000 selects axes and 0x2000 the negative side. kNegate belongs to axis queries and flips the
// sign.
constexpr int32_t kAxisAsButton = 0x1000, kNegative = 0x2000, kIgnored = 0x4000, kNegate = 0x8000;

void DropMapping(GamepadDevice* pad)
{
    GamepadMapping_Release(pad->mapping);
    pad->mapping = nullptr;
}

// The button value of an index (a button, or an axis read as a button) from current or previous.
bool ButtonOf(const GamepadDevice* pad, int32_t index, bool previous, float* out)
{
    // False leaves out untouched and means a missing pad or an index past its count, so callers
    // can tell that from a value of 0.
    if (!pad || index < 0) return false;
    if (!(index & kAxisAsButton)) {
        if (index >= pad->buttonCount) return false;
        *out = (previous ? pad->previousButtons : pad->currentButtons)[static_cast<size_t>(index)];
        return true;
    }
    const int32_t n = index & ~(kAxisAsButton | kIgnored | kNegative);
    if (n >= pad->axisCount) return false;
    const float v = (previous ? pad->previousAxes : pad->currentAxes)[static_cast<size_t>(n)];
    const float dz = pad->axisDeadZone;
    if (index & kNegative) *out = v < -dz ? std::fabs(v) : 0.0f;
    else *out = v > -dz ? v : 0.0f;
    return true;
}

void PostPadEvent(const char* type, int32_t slot)
{
    const int32_t map = DsMap_CreateEx(2, "event_type", 0.0, type, "pad_index", static_cast<double>(slot),
                                       static_cast<const char*>(nullptr));
    AsyncEvent_Post(map, 75);
}

}  // namespace

GamepadDevice::GamepadDevice(int32_t buttons, int32_t axes)
    : buttonCount(std::max(0, buttons)), axisCount(std::max(0, axes))
{
    previousButtons.assign(static_cast<size_t>(buttonCount), 0.0f);
    currentButtons.assign(static_cast<size_t>(buttonCount), 0.0f);
    currentAxes.assign(static_cast<size_t>(axisCount), 0.0f);
    previousAxes.assign(static_cast<size_t>(axisCount), 0.0f);
}

GamepadDevice::~GamepadDevice()
{
    DropMapping(this);
    for (GamepadOption& o : options) RValue_Free(&o.value);
}

GamepadDevice* GamepadDevice_Create(int32_t buttons, int32_t axes) { return new GamepadDevice(buttons, axes); }

void GamepadDevice_Destroy(GamepadDevice* pad) { delete pad; }

// Values at surviving indices are kept and new ones start at 0. Current and previous are resized
// together, so one check against the count covers both. A negative hats leaves the hats as they
// are.
void GamepadDevice_Resize(GamepadDevice* pad, int32_t buttons, int32_t axes, int32_t hats)
{
    if (!pad) return;
    buttons = std::max(0, buttons);
    axes = std::max(0, axes);
    if (buttons != pad->buttonCount) {
        pad->buttonCount = buttons;
        pad->previousButtons.resize(static_cast<size_t>(buttons), 0.0f);
        pad->currentButtons.resize(static_cast<size_t>(buttons), 0.0f);
    }
    if (axes != pad->axisCount) {
        pad->axisCount = axes;
        pad->previousAxes.resize(static_cast<size_t>(axes), 0.0f);
        pad->currentAxes.resize(static_cast<size_t>(axes), 0.0f);
    }
    if (hats >= 0 && hats != pad->hatCount) {
        pad->hatCount = hats;
        pad->previousHats.resize(static_cast<size_t>(hats), 0);
        pad->currentHats.resize(static_cast<size_t>(hats), 0);
    }
}

// Moves current to previous before copying the new reading in, so a press or release lasts until
// the next update. Each array passed must hold at least as many values as the pad's count for it.
// Previous hats move only when hats are given.
void GamepadDevice_UpdateState(GamepadDevice* pad, const float* buttons, const float* axes, const int32_t* hats)
{
    if (!pad) return;
    pad->previousButtons = pad->currentButtons;
    pad->previousAxes = pad->currentAxes;
    if (hats) pad->previousHats = pad->currentHats;
    if (buttons) std::copy(buttons, buttons + pad->buttonCount, pad->currentButtons.begin());
    if (axes && pad->axisCount > 0) std::copy(axes, axes + pad->axisCount, pad->currentAxes.begin());
    if (hats) std::copy(hats, hats + pad->hatCount, pad->currentHats.begin());
}

void GamepadDevice_SetConnected(GamepadDevice* pad, bool connected)
{
    if (!pad) return;
    const bool old = pad->connected;
    pad->connected = connected;
    // Only a change posts an event, so the back end may report the same state on each poll. A pad
    // that is in no table slot is reported with index -1.
    if (connected != old) PostPadEvent(connected ? "gamepad discovered" : "gamepad lost", Gamepad_SlotOf(pad));
    // Clearing both copies means a button held when the pad vanished reads as up without counting
    // as released. The options stay listed but lose their values.
    if (!connected) {
        std::fill(pad->currentButtons.begin(), pad->currentButtons.end(), 0.0f);
        std::fill(pad->previousButtons.begin(), pad->previousButtons.end(), 0.0f);
        std::fill(pad->currentAxes.begin(), pad->currentAxes.end(), 0.0f);
        std::fill(pad->previousAxes.begin(), pad->previousAxes.end(), 0.0f);
        std::fill(pad->currentHats.begin(), pad->currentHats.end(), 0);
        std::fill(pad->previousHats.begin(), pad->previousHats.end(), 0);
        for (GamepadOption& o : pad->options) {
            RValue_Free(&o.value);
            o.changed = false;
        }
    }
}

void GamepadDevice_SetDescription(GamepadDevice* pad, const char* text)
{
    if (!pad || !text) return;
    std::string s(text, strnlen(text, 511));
    if (s != pad->description) pad->description = s;
}

void GamepadDevice_SetGUID(GamepadDevice* pad, const uint8_t guid[16])
{
    if (!pad || !guid) return;
    DropMapping(pad);
    pad->guid = GamepadMapping_GUIDText(guid);
    pad->mapping = GamepadMapping_FindByGUID(guid);
    if (!pad->mapping) DebugConsole_Printf("No gamepad mapping found for GUID %s\n", pad->guid.c_str());
}

void GamepadDevice_SetMappingFromString(GamepadDevice* pad, const char* text)
{
    if (!pad) return;
    DropMapping(pad);
    pad->mapping = GamepadMapping_Parse(text);
}

void GamepadDevice_ClearMapping(GamepadDevice* pad)
{
    if (pad) DropMapping(pad);
}

std::string GamepadDevice_GetMappingText(const GamepadDevice* pad)
{
    return pad && pad->mapping ? GamepadMapping_ToText(pad->mapping) : std::string();
}

int32_t GamepadDevice_GetButtonCount(const GamepadDevice* pad) { return pad && pad->connected ? pad->buttonCount : 0; }
int32_t GamepadDevice_GetAxisCount(const GamepadDevice* pad) { return pad && pad->connected ? pad->axisCount : 0; }
int32_t GamepadDevice_GetHatCount(const GamepadDevice* pad) { return pad && pad->connected ? pad->hatCount : 0; }

int32_t GamepadDevice_GetHatValue(const GamepadDevice* pad, int32_t hat)
{
    if (!pad || hat < 0 || hat >= pad->hatCount) return 0;
    return pad->currentHats[static_cast<size_t>(hat)];
}

void GamepadDevice_SetVibration(GamepadDevice* pad, float left, float right)
{
    if (!pad) return;
    pad->leftVibration = std::clamp(left, 0.0f, 1.0f);
    pad->rightVibration = std::clamp(right, 0.0f, 1.0f);
}

GamepadOption* GamepadDevice_FindOption(GamepadDevice* pad, const char* name)
{
    if (!pad || !name) return nullptr;
    for (GamepadOption& o : pad->options)
        if (strcasecmp(o.name.c_str(), name) == 0) return &o;
    return nullptr;
}

// Sets only options the pad already lists; other names return false. With a null value the old one
// is freed and the option is still marked as changed.
bool GamepadDevice_SetOption(GamepadDevice* pad, const char* name, const RValue* value)
{
    GamepadOption* o = GamepadDevice_FindOption(pad, name);
    if (!o) return false;
    RValue_Free(&o->value);
    if (value) RValue_CopyConstruct(&o->value, value);
    o->changed = true;
    return true;
}

float GamepadDevice_AxisValue(const GamepadDevice* pad, int32_t index)
{
    if (!pad || index < 0) return 0.0f;
    // Here the flag works the other way round: 0x1000 + 3 reads button 3 as an axis, with no dead
    // zone applied.
    if (index & kAxisAsButton) {
        const int32_t b = index & ~kAxisAsButton;
        return b < pad->buttonCount ? pad->currentButtons[static_cast<size_t>(b)] : 0.0f;
    }
    const float sign = (index & kNegate) ? -1.0f : 1.0f;
    const int32_t n = index & ~kNegate;
    if (n >= pad->axisCount) return 0.0f;
    const float v = pad->currentAxes[static_cast<size_t>(n)];
    const float dz = pad->axisDeadZone;
    float r = v;
    // Readings beyond the dead zone are stretched back to the full range, so the value starts from
    // 0 at its edge: with 0.2, a reading of 0.6 gives (0.6 - 0.2) / 0.8 = 0.5. A dead zone of 1
    // would make that divisor 0, hence the separate case giving full deflection.
    if (dz > 0.0f) {
        const float s = v >= 0.0f ? 1.0f : -1.0f;
        if (std::fabs(v) < dz) r = 0.0f;
        else if (dz >= 1.0f) r = s;
        else r = s * (std::fabs(v) - dz) / (1.0f - dz);
    }
    return r * sign;
}

bool GamepadDevice_ButtonDown(const GamepadDevice* pad, int32_t index)
{
    float c = 0;
    return ButtonOf(pad, index, false, &c) && c >= pad->buttonThreshold;
}

// With a threshold of 0.5, going from 0.2 to 0.5 is a press, since a value equal to the threshold
// counts as down. An index the pad lacks is neither pressed nor released.
bool GamepadDevice_ButtonPressed(const GamepadDevice* pad, int32_t index)
{
    float c = 0, p = 0;
    return ButtonOf(pad, index, false, &c) && ButtonOf(pad, index, true, &p) && c >= pad->buttonThreshold &&
           p < pad->buttonThreshold;
}

bool GamepadDevice_ButtonReleased(const GamepadDevice* pad, int32_t index)
{
    float c = 0, p = 0;
    return ButtonOf(pad, index, false, &c) && ButtonOf(pad, index, true, &p) && c < pad->buttonThreshold &&
           p >= pad->buttonThreshold;
}

float GamepadDevice_ButtonValue(const GamepadDevice* pad, int32_t index)
{
    float c = 0;
    return ButtonOf(pad, index, false, &c) ? c : 0.0f;
}

// ---- the pad table ----

int32_t Gamepad_GetCount() { return static_cast<int32_t>(g_table.size()); }

// New slots start null, and pads cut off by shrinking must be destroyed by the caller, as
// Gamepad_Shutdown does. The count must not be negative.
void Gamepad_SetCount(int32_t count)
{
    ErrorConsole_Printf("Attempting to set gamepadcount to %d\n", count);
    if (count != Gamepad_GetCount()) g_table.resize(static_cast<size_t>(count), nullptr);
}

GamepadDevice* Gamepad_Get(int32_t slot)
{
    return slot >= 0 && slot < Gamepad_GetCount() ? g_table[static_cast<size_t>(slot)] : nullptr;
}

void Gamepad_SetSlot(int32_t slot, GamepadDevice* pad)
{
    if (slot >= 0 && slot < Gamepad_GetCount()) g_table[static_cast<size_t>(slot)] = pad;
}

int32_t Gamepad_SlotOf(const GamepadDevice* pad)
{
    for (size_t i = 0; i < g_table.size(); ++i)
        if (g_table[i] == pad) return static_cast<int32_t>(i);
    return -1;
}

// Values below 32768 are already indices and pass through, flag bits included. Slots 0-3 use a
// table in the back end's button order: 32775 picks entry 6, which is index 10, where the left
// trigger is stored. On other slots the same constant gives 6. Past the range, standard slots give
// 0 and others the constant itself.
int32_t Gamepad_ButtonConstantToIndex(int32_t slot, int32_t c)
{
    if (c < 32768) return c;
    static const int32_t kStandard[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
    const bool standardSlot = slot >= 0 && slot < 4;
    if (c >= 32769 && c <= 32784) return standardSlot ? kStandard[c - 32769] : c - 32769;
    return standardSlot ? 0 : c;
}

// Works like the button version. On a standard slot 32786 gives axis 1 with kNegate, so
// GamepadDevice_AxisValue reverses its sign; on other slots it gives plain axis 1.
int32_t Gamepad_AxisConstantToIndex(int32_t slot, int32_t c)
{
    if (c < 32768) return c;
    static const int32_t kStandard[4] = {0, 1 | kNegate, 2, 3 | kNegate};
    const bool standardSlot = slot >= 0 && slot < 4;
    if (c >= 32785 && c <= 32788) return standardSlot ? kStandard[c - 32785] : c - 32785;
    return standardSlot ? 0 : c;
}

// Repeats the discovered event for pads already connected, without touching their state; empty
// slots are skipped.
void Gamepad_PostDiscovered()
{
    for (size_t i = 0; i < g_table.size(); ++i)
        if (g_table[i] && g_table[i]->connected) PostPadEvent("gamepad discovered", static_cast<int32_t>(i));
}

// Shared with the back end: the table itself.
std::vector<GamepadDevice*>& Gamepad_Table() { return g_table; }
