// Rollback inputs: the definition scripts declare (or the default), the packing of the local
// devices into a block of bits every frame, the blocks of every player, and the struct of named
// values rollback_get_input makes of a block.
#include <algorithm>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Win32/Win32_WindowServices.h"
#include "multiplayer/Rollback_Session.h"

namespace {

// Packs the local devices into bit fields and turns such fields back into script values, both by
// walking one table sorted by constant. A definition must be in place before
// Rollback_SetPlayerCount, which sizes the blocks from it. In a frame, Rollback_CollectLocalInput
// fills the local block; once the synced block has been filled through Rollback_SyncBlock,
// Rollback_UpdatePlayerInputs moves it into the per-player blocks, and Rollback_GetInput compares
// a player's current and previous bits to find presses and releases. All of this state sits in
// g_in.
struct InputDefinition {
    std::string label;
    int32_t constant;
};

// The vectors allCurrent and synced are flat: player i starts at byte inputSize * i, so with
// 2-byte inputs player 2 starts at byte 4. The vectors current and previous hold the same kind of
// data with one block per player. Every size here follows from inputSize and players, so a change
// of either needs Rollback_SetPlayerCount again.
struct InputTables {
    std::vector<InputDefinition> definition;
    int32_t inputSize = 0;
    std::map<int32_t, std::vector<InputDefinition>> mocks;
    int32_t players = 0;
    std::vector<uint8_t> local, allCurrent, synced;
    std::vector<std::vector<uint8_t>> current, previous;
};
InputTables g_in;

// Counts the bits that hold value itself, not just the values below it: 250 gives 8 since 128 is
// too small and 256 is above it, 500 gives 9 and 16000 gives 14. The shift is done in int, so
// value must stay below 2^30.
int BitsFor(int value)
{
    int bits = 0;
    while ((1 << bits) <= value) ++bits;
    return bits;
}
const int kTriggerBits = BitsFor(250);
const int kAxisBits = BitsFor(500);
const int kWindowBits = BitsFor(16000);

// The gap at 32775 and 32776 is deliberate in the ranges: those two are triggers, which carry a
// scaled value instead of a single bit.
bool IsPadButton(int32_t c) { return (c >= 32769 && c <= 32774) || (c >= 32777 && c <= 32784); }
bool IsTrigger(int32_t c) { return c == 32775 || c == 32776; }
bool IsAxis(int32_t c) { return c >= 32785 && c <= 32788; }

// Zeroes a block only when its size changes; a block that already has the right size keeps its
// contents.
void Resize(std::vector<uint8_t>& block, size_t size)
{
    if (block.size() != size) block.assign(size, 0);
}

// Sets a member of an input struct unless an earlier definition of the label set it non-zero.
void Rollback_SetInputMember(ZKObjectBase* s, const std::string& name, double value)
{
    // This matters when several constants share a label. With 37 and 65 under one label the member
    // ends up 1 if either is down: a first 0 is overwritten by the second value, while a first 1
    // makes the second call return here.
    if (RValue* cell = ZKObjectBase_FindVarByName(s, name.c_str())) {
        if (RValue_Kind(cell) != VALUE_UNSET && RValue_Kind(cell) != VALUE_UNDEFINED && RValue_ToReal(cell) != 0.0) return;
    }
    s->AddReal(name.c_str(), value);
}

// The members of a struct in slot order.
std::vector<std::pair<std::string, RValue*>> Members(ZKObjectBase* s)
{
    // The slots are collected and then sorted, so the result does not depend on the order in which
    // the map visits its entries. The returned cells point into the struct and are not copies.
    std::vector<std::pair<int32_t, RValue*>> slots;
    if (s && s->m_vars) s->m_vars->ForEach([&](const IntPtrMap::Entry& e) {
        if (e.value && RValue_Kind(e.value) != VALUE_UNSET) slots.emplace_back(e.key, e.value);
    });
    std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, RValue*>> out;
    for (auto& [slot, cell] : slots) {
        const char* name = Variable_SlotName(slot);
        if (name) out.emplace_back(name, cell);
    }
    return out;
}

// Gives null for a missing value, a non-object and any object that is not a plain struct; both
// define functions then return without touching the tables.
ZKObjectBase* StructOf(const RValue* v)
{
    ZKObjectBase* o = v ? RValue_GetObject(v) : nullptr;
    return o && o->m_objectKind == OBJECT_KIND_STRUCT ? o : nullptr;
}

int32_t WindowMouseX() { return g_InputStep.mouseX[0]; }
int32_t WindowMouseY() { return g_InputStep.mouseY[0]; }

}  // namespace

// The width of a field decides where every later field starts, so the writer, the reader and the
// size calculation all ask this function. Anything not listed, such as keys, buttons and the
// wheel, takes one bit.
int Rollback_InputFieldWidth(int32_t c)
{
    if (IsTrigger(c)) return kTriggerBits;
    if (IsAxis(c)) return kAxisBits;
    if (c == 40960 || c == 40961) return 32;
    if (c == 40962 || c == 40963) return kWindowBits;
    return 1;
}

// Takes the highest bit of the value first and moves the cursor by width. Bits past the end of the
// block read as 0, and the cursor still advances, so the fields that follow keep their positions.
uint32_t Rollback_ReadInputField(const uint8_t* block, size_t size, int32_t* cursor, int width)
{
    uint32_t v = 0;
    for (int b = 0; b < width; ++b, ++*cursor) {
        const size_t byte = static_cast<size_t>(*cursor) / 8;
        const int bit = (byte < size) ? (block[byte] >> (*cursor % 8)) & 1 : 0;
        v = (v << 1) | static_cast<uint32_t>(bit);
    }
    return v;
}

// Mirror of Rollback_ReadInputField: the value goes out highest bit first, while each byte fills
// from its lowest bit. The value 250 (11111010) written with 8 bits at cursor 0 gives the byte
// 0x5F. Bits are only ever set, so the block must be zeroed beforehand.
void Rollback_WriteInputField(uint8_t* block, size_t size, int32_t* cursor, int width, uint32_t value)
{
    for (int b = width - 1; b >= 0; --b, ++*cursor) {
        const size_t byte = static_cast<size_t>(*cursor) / 8;
        if (byte >= size) continue;
        if ((value >> b) & 1) block[byte] |= static_cast<uint8_t>(1u << (*cursor % 8));
    }
}

void Rollback_DefineInput(const RValue* definition)
{
    ZKObjectBase* s = StructOf(definition);
    if (!s) return;
    const auto members = Members(s);
    if (members.empty()) {
        Runtime_Error("Empty input definition.");
        return;
    }
    // Everything is gathered in a local list and moved into g_in at the end, so a definition
    // refused for its size leaves the earlier one in force.
    std::vector<InputDefinition> list;
    // Shared by all labels, so one constant under two different labels is reported just like a
    // repeat inside one array.
    std::vector<int32_t> seen;
    int64_t bits = 0;
    auto push = [&](const std::string& label, double number) {
        const int32_t constant = Real_ToInt32(number);
        if (std::find(seen.begin(), seen.end(), constant) != seen.end())
            Runtime_Error("Input definition contains constant %d twice which is not allowed.", constant);
        seen.push_back(constant);
        bits += Rollback_InputFieldWidth(constant);
        DebugConsole_Printf("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label.c_str(), constant,
                            static_cast<int>(bits));
        list.push_back({label, constant});
    };
    for (const auto& [label, cell] : members) {
        if (RValue_Kind(cell) == VALUE_REAL) {
            push(label, cell->val);
        } else if (RValue_Kind(cell) == VALUE_ARRAY && cell->pArray) {
            RefDynamicArrayOfRValue* a = cell->pArray;
            // Each element stands alone: a non-real one is reported and skipped, the label keeps
            // the constants of its real elements (one bad key does not take the others with it).
            for (int32_t k = 0; k < a->m_length; ++k) {
                if (RValue_Kind(&a->m_items[k]) == VALUE_REAL) push(label, a->m_items[k].val);
                else Runtime_Error("Input definition with label %s is not a real value or array of reals.", label.c_str());
            }
        } else {
            Runtime_Error("Input definition with label %s is not a real value or array of reals.", label.c_str());
        }
    }
    // Rounds up to whole bytes: 12 keys and one trigger make 20 bits, which need 3 bytes.
    const int32_t size = static_cast<int32_t>((bits + 7) / 8);
    if (size > Rollback::GAMEINPUT_MAX_BYTES) {
        // A rollback input record holds at most 30 bytes: the definition is refused whole.
        Runtime_Error("Input definition needs %d bytes but a rollback input holds at most %d; the definition is not used.",
                      size, Rollback::GAMEINPUT_MAX_BYTES);
        return;
    }
    // Sorting by constant makes the bit layout independent of the order in which a script wrote
    // its members. The same constants then always give the same field positions, whatever their
    // labels.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.constant < b.constant; });
    g_in.definition = std::move(list);
    g_in.inputSize = size;
}

void Rollback_DefineMockInput(int32_t player, const RValue* definition)
{
    ZKObjectBase* s = StructOf(definition);
    if (!s) return;
    const auto members = Members(s);
    // An empty definition is reported and still replaces the player's mock keys.
    if (members.empty()) Runtime_Error("Empty mock input definition for player_id %d.", player);
    std::vector<InputDefinition> list;
    for (const auto& [label, cell] : members) {
        if (RValue_Kind(cell) != VALUE_REAL) Runtime_Error("Mock definition contains non-real value.");
        const int32_t key = Real_ToInt32(RValue_ToReal(cell));
        DebugConsole_Printf("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label.c_str(),
                            key, player);
        list.push_back({label, key});
    }
    // Replaces the player's whole earlier list instead of adding to it. The id is only a map key
    // here; Rollback_GetInput checks its range before it looks a mock up.
    g_in.mocks[player] = std::move(list);
}

// Fills in the default keys only when no definition exists, so a script's own definition is left
// alone.
void Rollback_EnsureInputDefinition()
{
    if (!g_in.definition.empty()) return;
    g_in.definition = {{"w", 87}, {"a", 65}, {"s", 83}, {"d", 68}, {"z", 90},    {"x", 88},
                       {"c", 67}, {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    std::stable_sort(g_in.definition.begin(), g_in.definition.end(),
                     [](const auto& a, const auto& b) { return a.constant < b.constant; });
    int bits = 0;
    for (const auto& d : g_in.definition) bits += Rollback_InputFieldWidth(d.constant);
    // Twelve one-bit keys make (12 + 7) / 8 = 2 bytes. After the sort, space (32) owns the first
    // bit and z (90) the twelfth.
    g_in.inputSize = (bits + 7) / 8;
}

// Call it again after the definition changes, since the block sizes are taken from inputSize at
// this moment. Blocks whose size stays the same keep their contents; the others start at zero.
void Rollback_SetPlayerCount(int32_t players)
{
    players = std::max(players, 0);  // a negative count would size the blocks past the address space
    g_in.players = players;
    const size_t size = static_cast<size_t>(g_in.inputSize);
    Resize(g_in.local, size);
    g_in.current.resize(static_cast<size_t>(players));
    g_in.previous.resize(static_cast<size_t>(players));
    for (auto& b : g_in.current) Resize(b, size);
    for (auto& b : g_in.previous) Resize(b, size);
    Resize(g_in.allCurrent, size * static_cast<size_t>(players));
    Resize(g_in.synced, size * static_cast<size_t>(players));
}

const std::vector<uint8_t>& Rollback_CollectLocalInput()
{
    Resize(g_in.local, static_cast<size_t>(g_in.inputSize));
    // The writer only sets bits, so without this a key released since the last call would still
    // appear held.
    std::fill(g_in.local.begin(), g_in.local.end(), 0);
    uint8_t* block = g_in.local.data();
    const size_t size = g_in.local.size();
    const bool pads = Gamepad_GetCount() > 0;
    // Only the first gamepad slot is read. With no pad present its fields are packed as 0 but
    // still take up their width.
    GamepadDevice* pad = pads ? Gamepad_Get(0) : nullptr;
    int32_t cursor = 0;
    for (const auto& d : g_in.definition) {
        const int32_t c = d.constant;
        const int width = Rollback_InputFieldWidth(c);
        uint32_t value = 0;
        if (c >= 1 && c <= 5) {
            value = IO_MouseButtonDown(c, 0) ? 1 : 0;
        } else if (IsPadButton(c)) {
            value = pad && GamepadDevice_ButtonDown(pad, Gamepad_ButtonConstantToIndex(0, c)) ? 1 : 0;
        } else if (IsTrigger(c)) {
            // A trigger value from 0 to 1 becomes 0 to 250, so half pressed is 125. The fraction
            // is cut off, and Rollback_GetInput divides by 250 to undo the scaling.
            value = pad ? static_cast<uint32_t>(static_cast<int32_t>(
                              GamepadDevice_ButtonValue(pad, Gamepad_ButtonConstantToIndex(0, c)) * 250.0f))
                        : 0;
        } else if (IsAxis(c)) {
            // Moves the range -1 to 1 onto 0 to 500, because the field has no sign: centre is 250
            // and full positive is 500, which still fits in 9 bits.
            value = pad ? static_cast<uint32_t>(static_cast<int32_t>(
                              (GamepadDevice_AxisValue(pad, Gamepad_AxisConstantToIndex(0, c)) + 1.0f) * 500.0f * 0.5f))
                        : 0;
        } else if (c == 40960 || c == 40961) {
            int32_t rx = 0, ry = 0;
            if (c == 40960) Window_ToRoomCoords(WindowMouseX(), 0, &rx, &ry);
            else Window_ToRoomCoords(0, WindowMouseY(), &rx, &ry);
            value = static_cast<uint32_t>(c == 40960 ? rx : ry);
        } else if (c == 40962 || c == 40963) {
            value = static_cast<uint32_t>(c == 40962 ? WindowMouseX() : WindowMouseY());
        } else if (c == 40964 || c == 40965) {
            value = (c == 40964 ? IO_MouseWheelUp(0) : IO_MouseWheelDown(0)) ? 1 : 0;
        } else {
            value = IO_KeyDown(c) ? 1 : 0;
        }
        // Keeps the value within its field. The 32-bit fields are left out because shifting a
        // 32-bit one by 32 is undefined in C++.
        if (width < 32) value &= (1u << width) - 1;
        Rollback_WriteInputField(block, size, &cursor, width, value);
    }
    return g_in.local;
}

// Run once per simulated frame, after the synced block is filled. The previous inputs come from
// allCurrent, which is also what a saved state carries, so after a state is loaded the first
// repeated frame sees the same presses and releases as it did originally.
void Rollback_UpdatePlayerInputs()
{
    const size_t size = static_cast<size_t>(g_in.inputSize);
    for (int32_t i = 0; i < g_in.players; ++i) {
        const size_t at = size * static_cast<size_t>(i);
        // Stops before a copy would run past either flat block, should they be smaller than the
        // player count calls for.
        if (at + size > g_in.allCurrent.size() || at + size > g_in.synced.size()) break;
        std::memcpy(g_in.previous[static_cast<size_t>(i)].data(), g_in.allCurrent.data() + at, size);
        std::memcpy(g_in.current[static_cast<size_t>(i)].data(), g_in.synced.data() + at, size);
    }
    // Must follow the loop, which still needs the old contents as the previous inputs.
    g_in.allCurrent = g_in.synced;
}

void Rollback_GetInput(int32_t player, bool syncTest, RValue* out)
{
    Rollback_NewEventStruct(out);
    ZKObjectBase* s = out->pObj;
    if (player < 0 || player >= g_in.players) {
        Runtime_Error("Input player_id %d is out of range.", player);
        return;
    }
    const auto& cur = g_in.current[static_cast<size_t>(player)];
    const auto& prev = g_in.previous[static_cast<size_t>(player)];
    int32_t cursor = 0;
    for (const auto& d : g_in.definition) {
        const int32_t c = d.constant;
        const int width = Rollback_InputFieldWidth(c);
        // Remembers where the field began, because the read below moves the cursor and the same
        // position is needed in the previous block.
        const int32_t at = cursor;
        const uint32_t field = Rollback_ReadInputField(cur.data(), cur.size(), &cursor, width);
        if (c >= 40960 && c <= 40963) {
            // The room coordinates were packed as raw 32-bit patterns, so they go back through a
            // signed type: -5 travels as 0xFFFFFFFB and returns as -5. The narrower window fields
            // are used unsigned.
            Rollback_SetInputMember(s, d.label, width == 32 ? static_cast<double>(static_cast<int32_t>(field)) : field);
        } else if (IsTrigger(c)) {
            Rollback_SetInputMember(s, d.label, static_cast<float>(field) / 250.0f);
        } else if (IsAxis(c)) {
            // Undoes the axis packing: 250 / 500 * 2 - 1 gives exactly 0 for a centred stick.
            Rollback_SetInputMember(s, d.label, static_cast<float>(field) / 500.0f * 2.0f - 1.0f);
        } else {
            int32_t p = at;
            const uint32_t before = Rollback_ReadInputField(prev.data(), prev.size(), &p, 1);
            Rollback_SetInputMember(s, d.label, field);
            // A press is a bit that is set now and was clear a frame ago; a release is the
            // reverse. Neither is stored in the block, both are worked out from two frames.
            Rollback_SetInputMember(s, d.label + "_pressed", field && !before ? 1 : 0);
            Rollback_SetInputMember(s, d.label + "_released", before && !field ? 1 : 0);
        }
    }
    // Mock inputs exist only for sync tests. They are read from the devices at the time of the
    // call, not from the synced bits.
    if (!syncTest) return;
    auto mock = g_in.mocks.find(player);
    if (mock == g_in.mocks.end()) return;
    GamepadDevice* pad = Gamepad_GetCount() > 0 ? Gamepad_Get(0) : nullptr;
    for (const auto& d : mock->second) {
        const int32_t c = d.constant;
        // Writes straight to the struct without the merge used above, so a mock value is set even
        // where the label already holds a non-zero one.
        auto flags = [&](bool down, bool pressed, bool released) {
            s->AddBool(d.label.c_str(), down);
            s->AddBool((d.label + "_pressed").c_str(), pressed);
            s->AddBool((d.label + "_released").c_str(), released);
        };
        if (c >= 1 && c <= 5) {
            flags(IO_MouseButtonDown(c, 0), IO_MouseButtonPressed(c, 0), IO_MouseButtonReleased(c, 0));
        } else if (IsPadButton(c)) {
            // Without a pad the label's members are left as they were, whereas packing would have
            // recorded a 0.
            if (!pad) continue;
            const int32_t index = Gamepad_ButtonConstantToIndex(0, c);
            flags(GamepadDevice_ButtonDown(pad, index), GamepadDevice_ButtonPressed(pad, index),
                  GamepadDevice_ButtonReleased(pad, index));
        } else if (IsTrigger(c)) {
            if (pad) s->AddReal(d.label.c_str(), GamepadDevice_ButtonValue(pad, Gamepad_ButtonConstantToIndex(0, c)));
        } else if (IsAxis(c)) {
            if (pad) s->AddReal(d.label.c_str(), GamepadDevice_AxisValue(pad, Gamepad_AxisConstantToIndex(0, c)));
        } else if (c == 40960 || c == 40961) {
            int32_t rx = 0, ry = 0;
            Window_ToRoomCoords(WindowMouseX(), WindowMouseY(), &rx, &ry);
            s->AddInt(d.label.c_str(), c == 40960 ? rx : ry);
        } else if (c == 40962 || c == 40963) {
            s->AddInt(d.label.c_str(), c == 40962 ? WindowMouseX() : WindowMouseY());
        } else {
            flags(IO_KeyDown(c), IO_KeyPressed(c), IO_KeyReleased(c));
        }
    }
}

// Leaves the definition, its size and the flat blocks in place. With players at 0,
// Rollback_GetInput refuses every id and Rollback_UpdatePlayerInputs copies no player block.
void Rollback_ClearInputs()
{
    g_in.mocks.clear();
    g_in.current.clear();
    g_in.previous.clear();
    g_in.players = 0;
}

// Also drops the definition and every block, so the next Rollback_EnsureInputDefinition installs
// the default keys again.
void Rollback_ResetInputDefinition()
{
    g_in = InputTables{};
}

int32_t Rollback_InputSize() { return g_in.inputSize; }
// These accessors hand out the vectors themselves, so callers write directly into the shared
// state. Rollback_SetPlayerCount can reallocate them, so a data pointer must not be kept across
// that call.
std::vector<uint8_t>& Rollback_AllCurrentBlock() { return g_in.allCurrent; }
std::vector<uint8_t>& Rollback_SyncBlock() { return g_in.synced; }
std::vector<uint8_t>& Rollback_LocalBlock() { return g_in.local; }
