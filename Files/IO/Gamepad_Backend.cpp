// The gamepad back end over the game-controller layer. Controllers with a known standard layout
// take slots 0-3 and are read in that layout (16 buttons in the bit order of a pad's button
// word, triggers as buttons 10 and 11, four stick axes); every other controller takes one of the
// eight slots 4-11 and is read raw, through its mapping from the database when it has one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "Host/Input/Host_Input.h"
#include "Platform/Console.h"
#include "Win32/Win32_Window.h"

// Feeds the pad table from the host's game controllers. Call XInput_Load first, then
// Gamepad_CreateSlots for the eight raw pads, then DirectInput_Init, which builds the table, binds
// the raw controllers and connects the standard ones. After that Gamepad_Update reads both kinds
// into their pads, and Gamepad_DeviceChange compares the attached controllers with g_standard and
// g_live, closing those that left and looking for a free slot for newcomers. Gamepad_Shutdown
// destroys the pads and closes the controllers. An option switches raw reading off, and the
// standard slots depend on a bit in the game header.
std::vector<GamepadDevice*>& Gamepad_Table();

namespace {

constexpr int kStandardSlots = 4;
constexpr int kRawSlots = 8;

bool g_loaded = false;                       // the game-controller layer started
int32_t g_standard[kStandardSlots] = {-1, -1, -1, -1};  // instance id in each standard slot

// An attached controller read raw.
struct RawDevice {
    int32_t instanceId = -1;
    uint8_t guid[16] = {};
    std::string name;
    // Null when no raw slot was free; the controller is then still read, but its state is dropped.
    // The pads are destroyed through g_rawPads, not through this record.
    GamepadDevice* slot = nullptr;
};
std::vector<RawDevice> g_live;               // attached raw controllers
std::vector<GamepadDevice*> g_rawPads;       // the eight raw slots, in creation order
std::vector<GamepadDevice*> g_freeRaw;       // free raw slots; the back is handed out next

bool RawOff() { return g_Options.noDirectInput; }
// When this is false, slots 0-3 still exist in the table but no controller is put in them.
bool StandardAvailable() { return g_loaded && (g_GameHeader.featureBits & 4) != 0; }

GamepadDevice* PopFreeRaw()
{
    if (g_freeRaw.empty()) return nullptr;
    GamepadDevice* p = g_freeRaw.back();
    g_freeRaw.pop_back();
    return p;
}

void Bind(RawDevice& d, GamepadDevice* slot)
{
    d.slot = slot;
    if (!slot) return;
    // The GUID stays in the host layer's form (bus, vendor, product and version): it is the key
    // of the Linux mapping lines, which a rewritten, version-less form would not match.
    GamepadDevice_SetGUID(slot, d.guid);
    GamepadDevice_SetDescription(slot, slot->mapping ? slot->mapping->name.c_str() : d.name.c_str());
}

// The attached controllers that are not standard, in device order.
std::vector<RawDevice> EnumerateRaw()
{
    std::vector<RawDevice> out;
    const int n = HostInput_DeviceCount();
    for (int i = 0; i < n; ++i) {
        HostPadInfo info;
        if (!HostInput_DeviceInfo(i, &info) || info.standard) continue;
        if (!HostInput_Open(i)) continue;
        RawDevice d;
        d.instanceId = info.instanceId;
        std::memcpy(d.guid, info.guid, 16);
        d.name = info.name;
        out.push_back(d);
    }
    return out;
}

// The description of a standard pad, by its capability subtype.
const char* StandardDescription(int32_t subtype)
{
    switch (subtype) {
    case 1: return "XInput STANDARD GAMEPAD";
    case 2: return "XInput WHEEL";
    case 3: return "XInput ARCADE STICK";
    case 4: return "XInput FLIGHT STICK";
    case 5: return "XInput DANCE PAD";
    case 6: case 7: case 11: return "XInput GUITAR";
    case 8: return "XInput DRUM KIT";
    case 19: return "XInput ARCADE PAD";
    default: return "XInput device";
    }
}

void XInput_UpdatePads()
{
    if (!StandardAvailable()) return;
    for (int i = 0; i < kStandardSlots; ++i) {
        // Slots of departed controllers are freed first, so that one arriving in the same pass can
        // take them.
        if (g_standard[i] < 0 || HostInput_IsAttached(g_standard[i])) continue;
        GamepadDevice* pad = Gamepad_Get(i);
        HostInput_Close(g_standard[i]);
        g_standard[i] = -1;
        if (pad && pad->connected) GamepadDevice_SetDescription(pad, "");
        GamepadDevice_SetConnected(pad, false);
    }
    const int n = HostInput_DeviceCount();
    for (int d = 0; d < n; ++d) {
        HostPadInfo info;
        if (!HostInput_DeviceInfo(d, &info) || !info.standard) continue;
        bool known = false;
        for (int32_t id : g_standard) known = known || id == info.instanceId;
        if (known) continue;
        int slot = -1;
        for (int i = 0; i < kStandardSlots && slot < 0; ++i)
            if (g_standard[i] < 0) slot = i;
        if (slot < 0) break;  // a fifth standard controller is not reported
        if (!HostInput_Open(d)) continue;
        g_standard[slot] = info.instanceId;
        GamepadDevice* pad = Gamepad_Get(slot);
        GamepadDevice_SetConnected(pad, true);
        GamepadDevice_SetDescription(pad, StandardDescription(info.subtype));
    }
}

void XInput_CreatePads(int n)
{
    Gamepad_SetCount(kStandardSlots + n);
    for (int i = 0; i < kStandardSlots; ++i) Gamepad_SetSlot(i, GamepadDevice_Create(16, 4));
    if (!RawOff()) {
        // g_live is in device order and the free list hands out the first-created pad first, so
        // the first raw controller goes to slot 4, the second to slot 5, and so on; those past the
        // eighth stay unbound.
        for (int i = 0; i < n && i < static_cast<int>(g_live.size()); ++i) Bind(g_live[static_cast<size_t>(i)], PopFreeRaw());
        for (int i = 0; i < n && i < static_cast<int>(g_rawPads.size()); ++i)
            Gamepad_SetSlot(kStandardSlots + i, g_rawPads[static_cast<size_t>(i)]);
    }
    // Runs last because connecting a pad posts an event with its slot number, which is looked up
    // in the table filled above.
    XInput_UpdatePads();
}

void DirectInput_EnumerateDevices()
{
    std::vector<RawDevice> now = EnumerateRaw();
    std::vector<RawDevice> old;
    old.swap(g_live);
    for (RawDevice& d : now) {
        bool found = false;
        for (RawDevice& o : old) {
            if (o.instanceId != d.instanceId) continue;
            // The old record is carried over whole, so a controller that stayed attached keeps its
            // slot and mapping.
            g_live.push_back(o);
            o.instanceId = -1;  // taken over
            found = true;
            break;
        }
        if (found) continue;
        g_live.push_back(d);
        Bind(g_live.back(), PopFreeRaw());
    }
    for (RawDevice& o : old) {
        if (o.instanceId < 0) continue;
        // Disconnecting zeroes the pad and posts the loss before the slot goes to the back of the
        // free list, where the next newcomer finds it: if slots 4 and 5 are in use and 4 is
        // released, 4 is handed out again before 6.
        if (o.slot) {
            GamepadDevice_SetConnected(o.slot, false);
            GamepadDevice_SetDescription(o.slot, "");
            g_freeRaw.push_back(o.slot);
        }
        HostInput_Close(o.instanceId);
    }
}

void DirectInput_Poll()
{
    std::vector<float> buttons, axes, mappedButtons, mappedAxes;
    std::vector<int32_t> hats;
    for (RawDevice& d : g_live) {
        // A failed read only disconnects the pad; the record and its slot stay until
        // DirectInput_EnumerateDevices finds the controller gone. If a later read works, the pad
        // connects again.
        if (!HostInput_ReadRaw(d.instanceId, &buttons, &axes, &hats)) {
            if (d.slot) GamepadDevice_SetConnected(d.slot, false);
            ErrorConsole_Printf("Lost device -> %s - %08x\n", d.name.c_str(), 0x8007001Eu);
            continue;
        }
        if (!d.slot) continue;
        if (d.slot->mapping) {
            GamepadMapping_Apply(d.slot->mapping, axes, buttons, hats, &mappedButtons, &mappedAxes);
            // The counts must be set first, because GamepadDevice_UpdateState copies as many
            // values as the pad's counts say.
            GamepadDevice_Resize(d.slot, static_cast<int32_t>(mappedButtons.size()), static_cast<int32_t>(mappedAxes.size()));
            GamepadDevice_UpdateState(d.slot, mappedButtons.data(), mappedAxes.data());
        } else {
            GamepadDevice_Resize(d.slot, static_cast<int32_t>(buttons.size()), static_cast<int32_t>(axes.size()),
                                 static_cast<int32_t>(hats.size()));
            GamepadDevice_UpdateState(d.slot, buttons.data(), axes.data(), hats.data());
        }
        GamepadDevice_SetConnected(d.slot, true);
    }
}

void PollStandard()
{
    // While the window is inactive the standard pads keep their last state and are sent no rumble;
    // raw pads are polled regardless.
    if (!StandardAvailable() || !Window_IsActive()) return;
    for (int i = 0; i < kStandardSlots; ++i) {
        GamepadDevice* pad = Gamepad_Get(i);
        if (!pad || !pad->connected || g_standard[i] < 0) continue;
        HostStandardState s;
        if (!HostInput_ReadStandard(g_standard[i], &s)) {
            GamepadDevice_SetDescription(pad, "");
            GamepadDevice_SetConnected(pad, false);
            HostInput_Close(g_standard[i]);
            g_standard[i] = -1;
            continue;
        }
        float buttons[16];
        for (int b = 0; b < 16; ++b) buttons[b] = (s.buttons >> b) & 1 ? 1.0f : 0.0f;
        // The triggers overwrite what bits 10 and 11 of the button word gave, so they act as
        // analogue buttons: a reading of 128 becomes 0.5.
        buttons[10] = s.leftTrigger / 256.0f;
        buttons[11] = s.rightTrigger / 256.0f;
        const float axes[4] = {s.leftX / 32768.0f, s.leftY / 32768.0f, s.rightX / 32768.0f, s.rightY / 32768.0f};
        GamepadDevice_UpdateState(pad, buttons, axes);
        // Strengths go out after each successful read, so a value set by
        // GamepadDevice_SetVibration takes effect at the next one.
        HostInput_Rumble(g_standard[i], pad->leftVibration, pad->rightVibration);
    }
}

}  // namespace

bool XInput_Load()
{
    g_loaded = HostInput_Init();
    return g_loaded;
}

bool XInput_IsLoaded() { return g_loaded; }

void Gamepad_CreateSlots()
{
    g_rawPads.clear();
    g_freeRaw.clear();
    for (int i = 0; i < kRawSlots; ++i) g_rawPads.push_back(GamepadDevice_Create(128, 40));
    // The first-created slot is handed out first.
    for (int i = kRawSlots; i-- > 0;) g_freeRaw.push_back(g_rawPads[static_cast<size_t>(i)]);
}

// Returns the number of raw controllers found, which may exceed the eight slots, or -1 when raw
// reading is off or the layer did not start. The table is built in every case, with 4 slots when
// raw reading is off and 12 otherwise.
int32_t DirectInput_Init()
{
    if (RawOff()) {
        XInput_CreatePads(0);
        return -1;
    }
    int32_t count = -1;
    if (g_loaded) {
        g_live = EnumerateRaw();
        count = static_cast<int32_t>(g_live.size());
    }
    XInput_CreatePads(kRawSlots);
    return count;
}

void Gamepad_Update()
{
    if (!g_loaded) return;
    HostInput_Update();
    if (!RawOff()) DirectInput_Poll();
    PollStandard();
}

void Gamepad_DeviceChange()
{
    if (!g_loaded) return;
    XInput_UpdatePads();
    if (!RawOff()) DirectInput_EnumerateDevices();
}

void Gamepad_Shutdown()
{
    // A copy, extended by the raw pads the table lacks: with raw reading off they were created but
    // not entered. The search keeps a pad held in both places from being deleted twice.
    std::vector<GamepadDevice*> all = Gamepad_Table();
    for (GamepadDevice* p : g_rawPads)
        if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);
    for (GamepadDevice* p : all) GamepadDevice_Destroy(p);
    std::fill(Gamepad_Table().begin(), Gamepad_Table().end(), nullptr);
    Gamepad_SetCount(0);
    g_rawPads.clear();
    g_freeRaw.clear();
    for (RawDevice& d : g_live) HostInput_Close(d.instanceId);
    g_live.clear();
    for (int32_t& id : g_standard) {
        if (id >= 0) HostInput_Close(id);
        id = -1;
    }
}
