// The gamepad mapping database.
#include "Files/IO/Gamepad_Mapping.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Keeps controller mappings in one linked list and works out pad values from them.
// GamepadMapping_Parse turns text lines into mappings that go on the head of g_database, while a
// set of base lines waits unparsed until GamepadMapping_FindByGUID or GamepadMapping_First calls
// ParseBase. GamepadMapping_Apply then computes the standard inputs from raw axes, buttons and
// hats. A name's position in this table is also its index in a mapping's entries, and the fixed
// numbers 16 to 28 further down rely on that order.
const char* const g_GamepadInputNames[GAMEPAD_MAPPING_ENTRIES] = {
    "a",     "b",      "x",      "y",      "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide", "start",  "leftstick", "rightstick", "dpup", "dpdown", "dpleft", "dpright",
    "leftx", "+leftx", "-leftx", "lefty",  "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx", "righty", "+righty", "-righty", "back"};

namespace {

GamepadMapping* g_database = nullptr;
std::string g_baseLines;  // the base's lines, until the database is first looked at
std::string (*g_baseSource)() = nullptr;  // makes the base's lines when they are first needed

// Parses the held base lines beneath the mappings added since (parsing the built-in lines takes
// longer than the rest of start-up's registration, and most games never look at them).
void ParseBase()
{
    if (g_baseSource) {
        g_baseLines = g_baseSource();
        g_baseSource = nullptr;
    }
    if (g_baseLines.empty()) return;
    const std::string lines = std::move(g_baseLines);
    // A moved-from string has no promised content, so it is emptied here; the empty test above
    // then ends later calls at once.
    g_baseLines.clear();
    GamepadMapping* added = g_database;
    // Parsing puts each line at the head, so the mappings added so far are set aside, the base is
    // built as its own list and then hung on their tail. With X added before and base lines P, Q,
    // the result is X, Q, P.
    g_database = nullptr;
    GamepadMapping_ParseDatabase(lines.data(), lines.size());
    if (!added) return;
    GamepadMapping* tail = added;
    while (tail->next) tail = tail->next;
    tail->next = g_database;
    g_database = added;
}

// Decimal digits as atol reads them (up to the first non-digit), kept within int32.
int32_t ReadNumber(const char* p)
{
    const long long v = std::atoll(p);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(v);
}

// Position of the name in g_GamepadInputNames, or -1. "leftx" gives 16, while "+leftx" is an entry
// of its own, 17.
int FindInput(const std::string& key)
{
    for (int i = 0; i < GAMEPAD_MAPPING_ENTRIES; ++i)
        if (strcasecmp(key.c_str(), g_GamepadInputNames[i]) == 0) return i;
    return -1;
}

// Names not listed count as Windows, so a line for such a platform stays in the database but
// GamepadMapping_FindByGUID, which takes only the running platform, passes over it.
int32_t PlatformCode(const std::string& value)
{
    const char* v = value.c_str();
    if (strcasecmp(v, "windows") == 0) return GAMEPAD_PLATFORM_WINDOWS;
    if (strcasecmp(v, "mac os x") == 0) return GAMEPAD_PLATFORM_MAC;
    if (strcasecmp(v, "linux") == 0) return GAMEPAD_PLATFORM_LINUX;
    if (strcasecmp(v, "android") == 0) return GAMEPAD_PLATFORM_ANDROID;
    return GAMEPAD_PLATFORM_WINDOWS;
}

// In "-a1" the sign sets MAPPING_NEGATIVE and moves the letter to position 1, the letter picks the
// kind and the digits after it give index 1. "h0.4" gives hat 0 with mask 4, the mask being read
// three places after the letter. The caller passes a value that is not empty.
void ParseEntry(GamepadMappingEntry& e, const std::string& value)
{
    size_t at = 0;
    int32_t flags = 0;
    if (value[0] == '+') flags = MAPPING_POSITIVE;
    else if (value[0] == '-') flags = MAPPING_NEGATIVE;
    if (flags) at = 1;
    e.flags = flags;
    // A lone sign names no source: reported like any other unknown source.
    const char letter = at < value.size() ? value[at] : '\0';
    const char* number = value.c_str() + at + 1;
    switch (letter) {
    case 'a':
        e.kind = MAPPING_AXIS;
        e.index = ReadNumber(number);
        // The '~' mark is looked for two places after the letter only.
        if (at + 2 < value.size() && value[at + 2] == '~') e.flags |= MAPPING_INVERTED;
        break;
    case 'b':
        e.kind = MAPPING_BUTTON;
        e.index = ReadNumber(number);
        break;
    case 'h':
        e.kind = MAPPING_HAT;
        e.index = ReadNumber(number);
        // A value that ends before the mask has none (the text is not read past its end).
        e.hatMask = at + 3 < value.size() ? ReadNumber(value.c_str() + at + 3) : 0;
        break;
    default:
        ErrorConsole_Printf("Unable to parse gamepad mapping value - %s", value.c_str());
        break;
    }
}

// Drops the old content of marks first, so one vector can serve several calls. A null mapping
// leaves all zeros, and entries beyond length are passed over.
void Mark(const GamepadMapping* m, int32_t kind, std::vector<uint8_t>& marks, size_t length)
{
    marks.assign(length, 0);
    if (!m) return;
    for (const GamepadMappingEntry& e : m->entries)
        if (e.kind == kind && e.index >= 0 && static_cast<size_t>(e.index) < length) marks[static_cast<size_t>(e.index)] = 1;
}

}  // namespace

// Gives null unless there are two commas, one after the GUID and one after the name. A pair
// without a colon ends the parse, keeping what was read before it. The caller owns the result
// until GamepadMapping_AddToDatabase takes it.
GamepadMapping* GamepadMapping_Parse(const char* text)
{
    if (!text) return nullptr;
    const std::string all = text;
    const size_t c1 = all.find(',');
    if (c1 == std::string::npos) return nullptr;
    const size_t c2 = all.find(',', c1 + 1);
    if (c2 == std::string::npos) return nullptr;
    auto* m = new GamepadMapping();
    m->guid = all.substr(0, c1);
    m->name = all.substr(c1 + 1, c2 - c1 - 1);
    size_t start = c2 + 1;
    // After a trailing comma start equals the size, which gives an empty last pair that the colon
    // test stops at; without one start passes the size and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string pair = all.substr(start, end - start);
        const size_t colon = pair.find(':');
        if (colon == std::string::npos) break;
        const std::string key = pair.substr(0, colon);
        const std::string value = pair.substr(colon + 1);
        if (strcasecmp(key.c_str(), "platform") == 0) {
            m->platform = PlatformCode(value);
        } else if (!value.empty()) {
            const int input = FindInput(key);
            if (input >= 0) ParseEntry(m->entries[input], value);
        }
        start = end + 1;
    }
    return m;
}

// The list takes ownership, so the mapping must come from new and must not be linked already, or
// the chain would be broken. Going in at the head lets a newer mapping hide an older one with the
// same GUID.
void GamepadMapping_AddToDatabase(GamepadMapping* mapping)
{
    if (!mapping) return;
    mapping->inDatabase = true;
    mapping->next = g_database;
    g_database = mapping;
}

// The text needs no terminating zero since length bounds the reads. Of two lines for the same GUID
// the later one ends up nearer the head and is found first.
int GamepadMapping_ParseDatabase(const char* bytes, size_t length)
{
    if (!bytes) return 0;
    int added = 0;
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        const std::string line(bytes + i, end - i);
        while (end < length && (bytes[end] == '\r' || bytes[end] == '\n')) ++end;
        i = end;
        if (line.empty() || line[0] == '#') continue;
        if (GamepadMapping* m = GamepadMapping_Parse(line.c_str())) {
            GamepadMapping_AddToDatabase(m);
            ++added;
        } else {
            DebugConsole_Printf("Unable to parse mapping string - %s\n", line.c_str());
        }
    }
    return added;
}

int GamepadMapping_LoadFile(const char* fileName)
{
    if (!fileName) return 0;
    int32_t length = 0;
    uint8_t* bytes = nullptr;
    // The program folder is looked at only when no such save file exists, not when reading the
    // save file gives null.
    if (LoadSave_SaveFileExists(fileName)) bytes = LoadSave_ReadSaveFile(fileName, &length);
    else if (LoadSave_BundleFileExists(fileName)) bytes = LoadSave_ReadBundleFile(fileName, &length);
    if (!bytes) return 0;
    const int n = GamepadMapping_ParseDatabase(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    MemoryManager_Free(bytes);
    return n;
}

std::string GamepadMapping_GUIDText(const uint8_t guid[16])
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += kHex[guid[i] >> 4];
        s += kHex[guid[i] & 15];
    }
    return s;
}

// Drops a waiting source too, since ParseBase would let the source's text replace this one. Text
// set after the base was parsed is parsed at the next look and goes beneath everything already
// there.
void GamepadMapping_SetBase(std::string text)
{
    g_baseSource = nullptr;
    g_baseLines = std::move(text);
}

void GamepadMapping_SetBaseSource(std::string (*source)())
{
    g_baseLines.clear();
    g_baseSource = source;
}

// ParseBase has to run first so that the base takes part in the search. The result stays owned by
// the database.
GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16])
{
    ParseBase();
    const std::string text = GamepadMapping_GUIDText(guid);
    for (GamepadMapping* m = g_database; m; m = m->next)
        if (m->platform == GAMEPAD_PLATFORM_RUNNING && strcasecmp(m->guid.c_str(), text.c_str()) == 0) return m;
    return nullptr;
}

std::string GamepadMapping_ToText(const GamepadMapping* m)
{
    if (!m) return std::string();
    const char* platform = m->platform == GAMEPAD_PLATFORM_MAC       ? "Mac OS X"
                           : m->platform == GAMEPAD_PLATFORM_ANDROID ? "android"
                           : m->platform == GAMEPAD_PLATFORM_LINUX   ? "linux"
                                                                      : "Windows";
    std::string s = m->guid + "," + m->name + ",platform:" + platform + ",";
    for (int i = 0; i < GAMEPAD_MAPPING_ENTRIES; ++i) {
        const GamepadMappingEntry& e = m->entries[i];
        if (e.kind == MAPPING_NONE) continue;
        s += g_GamepadInputNames[i];
        s += ':';
        if (e.kind == MAPPING_AXIS) s += "a" + std::to_string(e.index);
        else if (e.kind == MAPPING_BUTTON) s += "b" + std::to_string(e.index);
        else s += "h" + std::to_string(e.index) + "." + std::to_string(e.hatMask);
        s += ',';
    }
    return s;
}

// inDatabase is the ownership mark: the caller can hand back whatever mapping it holds, null
// included.
void GamepadMapping_Release(GamepadMapping* mapping)
{
    if (mapping && !mapping->inDatabase) delete mapping;
}

GamepadMapping* GamepadMapping_First()
{
    ParseBase();
    return g_database;
}

// Pointers handed out by the find and first calls are dead after this. Dropping the base as well
// keeps the next look from filling the list again.
void GamepadMapping_FreeAll()
{
    g_baseLines.clear();
    g_baseSource = nullptr;
    while (g_database) {
        GamepadMapping* next = g_database->next;
        delete g_database;
        g_database = next;
    }
}

void GamepadMapping_MarkAxes(const GamepadMapping* m, std::vector<uint8_t>& marks, size_t length)
{
    Mark(m, MAPPING_AXIS, marks, length);
}

void GamepadMapping_MarkButtons(const GamepadMapping* m, std::vector<uint8_t>& marks, size_t length)
{
    Mark(m, MAPPING_BUTTON, marks, length);
}

float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int input, const float* axes, int axisCount,
                                       const float* buttons, int buttonCount, const int32_t* hats, int hatCount)
{
    if (!mapping || input < 0 || input >= GAMEPAD_MAPPING_ENTRIES) return 0.0f;
    // A stick direction can be mapped as two halves, and those entries are tried before the full
    // axis: input 16 tries 17, 18, then 16. An entry that is unmapped, or whose half does not hold
    // the raw value, passes on to the next.
    int candidates[3] = {input, -1, -1};
    int count = 1;
    switch (input) {
    case 16: candidates[0] = 17; candidates[1] = 18; candidates[2] = 16; count = 3; break;
    case 19: candidates[0] = 20; candidates[1] = 21; candidates[2] = 19; count = 3; break;
    case 22: candidates[0] = 23; candidates[1] = 24; candidates[2] = 22; count = 3; break;
    case 25: candidates[0] = 26; candidates[1] = 27; candidates[2] = 25; count = 3; break;
    default: break;
    }
    for (int c = 0; c < count; ++c) {
        const int which = candidates[c];
        const GamepadMappingEntry& e = mapping->entries[which];
        float d = 0.0f;
        switch (e.kind) {
        case MAPPING_NONE: continue;
        case MAPPING_AXIS:
            // Raw inputs the device lacks (or a negative index from a damaged mapping) read 0.
            if (e.index < 0 || e.index >= axisCount) {
                d = 0.0f;
            } else {
                const float v = axes[e.index];
                if (e.flags & MAPPING_POSITIVE) {
                    // continue leaves the switch and goes to the next candidate, so a value below
                    // zero is left to the entry of the other half.
                    if (v < 0.0f) continue;
                    d = v;
                } else if (e.flags & MAPPING_NEGATIVE) {
                    if (v > 0.0f) continue;
                    // Shifts the half into 0 to 1: a raw -0.25 gives 0.75, and for a negative
                    // stick half the return below subtracts 1 and yields -0.25 again.
                    d = v + 1.0f;
                } else {
                    // The full travel becomes 0 to 1, which suits a trigger: -1 gives 0 and 1
                    // gives 1. Full sticks are spread back to -1 to 1 on return.
                    d = (v + 1.0f) / 2.0f;
                }
            }
            break;
        case MAPPING_BUTTON:
            d = (e.index >= 0 && e.index < buttonCount) ? buttons[e.index] : 0.0f;
            break;
        case MAPPING_HAT:
            d = (e.index >= 0 && e.index < hatCount && (hats[e.index] & e.hatMask) != 0) ? 1.0f : 0.0f;
            break;
        default:
            DebugConsole_Printf("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", e.kind);
            continue;
        }
        if (which == 16 || which == 19 || which == 22 || which == 25) return 2.0f * d - 1.0f;
        if (which == 18 || which == 21 || which == 24 || which == 27) return d - 1.0f;
        return d;
    }
    return 0.0f;
}

// The outputs are cleared before the raw values are copied, so they must not be the raw vectors
// themselves. A null mapping gives zeros for the standard part, then every raw button and axis.
void GamepadMapping_Apply(const GamepadMapping* mapping, const std::vector<float>& rawAxes,
                          const std::vector<float>& rawButtons, const std::vector<int32_t>& rawHats,
                          std::vector<float>* buttons, std::vector<float>* axes)
{
    const int na = static_cast<int>(rawAxes.size()), nb = static_cast<int>(rawButtons.size()),
              nh = static_cast<int>(rawHats.size());
    auto value = [&](int input) {
        return getMappedPadValueForMappingInput(mapping, input, rawAxes.data(), na, rawButtons.data(), nb,
                                                rawHats.data(), nh);
    };
    buttons->clear();
    for (int k = 0; k < 16; ++k) buttons->push_back(value(k));
    // Entry 28 is "back"; it follows button 15 directly because entries 16 to 27 are stick
    // directions.
    buttons->push_back(value(28));
    axes->clear();
    for (int input : {16, 19, 22, 25}) axes->push_back(value(input));
    std::vector<uint8_t> marks;
    GamepadMapping_MarkButtons(mapping, marks, rawButtons.size());
    // Raw buttons the mapping uses are not repeated: 12 raw buttons with 10 of them used give 17 +
    // 2 = 19.
    for (size_t i = 0; i < rawButtons.size(); ++i)
        if (!marks[i]) buttons->push_back(rawButtons[i]);
    GamepadMapping_MarkAxes(mapping, marks, rawAxes.size());
    for (size_t i = 0; i < rawAxes.size(); ++i)
        if (!marks[i]) axes->push_back(rawAxes[i]);
}
