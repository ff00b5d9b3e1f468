// Game options: options.ini, the OPTN chunk with its "@@" constants, and the LANG chunk.
#include "Files/Option/Options.h"
#include "Files/Physics/Physics_Main.h"


#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Files/Code/Code_Error.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Runner/Runner_Paths.h"

// Fills the global option state and the language table from the game's data chunks and an ini
// file. Both OPTN layouts are reduced to one flag word through SetBit; ApplyFlagBits then copies
// some of its bits into separate fields, combined with the command line's choices, and
// LoadConstants reads the name and value list at the end of the chunk. The sleep margin can be set
// by the constants as well as by the ini, so the later call wins.
GameOptions g_GameOptions;
LanguageTable g_Languages;

namespace {
inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int32_t RdI32(const uint8_t* p) { return static_cast<int32_t>(Rd32(p)); }

// The bit must lie in 0 to 31, the width of the flag word.
void SetBit(int bit, bool on)
{
    if (on) g_GameOptions.flagBits |= 1u << bit;
    else g_GameOptions.flagBits &= ~(1u << bit);
}

// Applies the flag word to the option values that other parts read.
void ApplyFlagBits()
{
    GameOptions& o = g_GameOptions;
    auto bit = [&](int b) { return (o.flagBits >> b & 1u) != 0; };
    // The command line can only veto here: it turns full screen or audio off, but cannot turn on
    // what the flag word has off.
    o.fullScreen = bit(0) && !g_Options.inAWindow;
    o.audioEnabled = bit(2) && !g_Options.noAudio;
    o.showCursor = bit(4);
    o.altEnterToggles = bit(9);
    o.freezeWhenInactive = bit(15);
    o.errorsAbort = bit(21);
    // The error code reads its own global, so both copies must change together, as they also do in
    // Options_SetDefaults.
    g_ErrorAbortOnAll = o.errorsAbort;
}

// The "@@" constants: two passes over the list (see the option table).
bool LoadConstants(const uint8_t* list, int32_t count, const uint8_t* end)
{
    // This test must precede the cast below, where a negative count would turn into a huge
    // unsigned one.
    if (count <= 0) return true;
    // Each constant takes 8 bytes, two text references of 4. The product is formed in 64 bits
    // because 0x20000000 * 8 would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(count) * 8 > static_cast<uint64_t>(end - list))
        return GameData_Fail("OPTN", "%d constants do not fit the chunk", count);
    // An upper bound for the reserve below. With five constants, among them @@DrawColour and
    // @@VersionMajor, it ends at 4 while 3 are stored, since version constants are not subtracted.
    int32_t remaining = count;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = GameData_Text(Rd32(list + 8 * i));
        const char* value = GameData_Text(Rd32(list + 8 * i + 4));
        if (!name || !value) continue;
        if (!std::strcmp(name, "@@SleepMargin")) {
            g_SleepMargin = static_cast<int32_t>(std::atol(value));
            --remaining;
        } else if (!std::strcmp(name, "@@DrawColour")) {
            // Base 0 accepts "0xFF" as 255 and reads "010" as octal 8, whereas the atol calls for
            // the other constants read decimal only.
            g_GameOptions.drawColour = static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(value, nullptr, 0)));  // unsigned, automatic base
            g_GameOptions.drawColourSet = true;
            --remaining;
        }
    }
    g_GameOptions.constantNames.clear();
    g_GameOptions.constantValues.clear();
    g_GameOptions.constantNames.reserve(remaining > 0 ? remaining : 0);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = GameData_Text(Rd32(list + 8 * i));
        const char* value = GameData_Text(Rd32(list + 8 * i + 4));
        if (!name || !value) continue;
        // The first pass has consumed these two; skipping them keeps them out of the stored lists.
        if (!std::strcmp(name, "@@SleepMargin") || !std::strcmp(name, "@@DrawColour")) continue;
        if (!std::strcmp(name, "@@VersionMajor")) g_GameOptions.versionMajor = static_cast<int32_t>(std::atol(value));
        else if (!std::strcmp(name, "@@VersionMinor")) g_GameOptions.versionMinor = static_cast<int32_t>(std::atol(value));
        else if (!std::strcmp(name, "@@VersionBuild")) g_GameOptions.versionBuild = static_cast<int32_t>(std::atol(value));
        else if (!std::strcmp(name, "@@VersionRevision")) g_GameOptions.versionRevision = static_cast<int32_t>(std::atol(value));
        else {
            // Names and values are appended together, so equal indices in the two lists belong to
            // one constant.
            g_GameOptions.constantNames.emplace_back(name);
            g_GameOptions.constantValues.emplace_back(value);
        }
    }
    return true;
}
}  // namespace

// Writes the flag bits and their matching fields by hand, as ApplyFlagBits is not called here.
// Bits in neither list, such as the audio bit 2, keep their value, and so does audioEnabled.
void Options_SetDefaults()
{
    GameOptions& o = g_GameOptions;
    for (int b : {1, 3, 5, 6, 8, 15, 17, 20, 22}) SetBit(b, false);
    for (int b : {4, 9, 10, 11, 12, 13, 14, 16, 18}) SetBit(b, true);
    SetBit(0, false);
    SetBit(21, false);
    o.fullScreen = false;
    o.showCursor = true;
    o.altEnterToggles = true;
    o.freezeWhenInactive = false;
    o.number16 = 100;
    o.windowColour = 0xFFFFFF;
    o.number36 = o.number40 = 0;
    // Both chunk layouts store 0 or 1 here, so 255 marks a value that no chunk has set.
    o.flag56 = 255;
    o.constantNames.clear();
    o.constantValues.clear();
    o.errorsAbort = false;
    g_ErrorAbortOnAll = false;
    // The error dialogs come back on, also after -noerrors.
    o.errorDialogShown = true;
    g_ErrorDialogsEnabled = true;
}

bool OPTN_Load(const uint8_t* body, uint32_t size)
{
    GameOptions& o = g_GameOptions;
    const uint8_t* end = body + size;
    if (size < 4) return GameData_Fail("OPTN", "body of %u bytes is too short", size);
    const int32_t first = RdI32(body);
    // The sign of the first word selects the layout. In the older one this word is the value for
    // bit 0; a negative value means the newer layout, with its version in the next word.
    if (first < 0) {
        if (size < 8) return GameData_Fail("OPTN", "body of %u bytes is too short", size);
        if (RdI32(body + 4) != 2) return false;
        if (size < 64) return GameData_Fail("OPTN", "body of %u bytes is too short for layout 2", size);
        uint32_t flags = Rd32(body + 8);
        // Bits absent from this list keep their earlier value. Bit 23 is taken only when the
        // header version is above 4.
        for (int b : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 24, 25, 27, 28, 29})
            SetBit(b, (flags >> b & 1u) != 0);
        if (g_GameHeader.version > 4) SetBit(23, (flags >> 23 & 1u) != 0);
        o.integerBoundingBoxes = (flags >> 27 & 1u) != 0;
        o.filePathsUnrestricted = (flags >> 28 & 1u) != 0;
        o.arraysCopyOnWrite = (flags >> 29 & 1u) != 0;
        o.number16 = RdI32(body + 16);
        o.windowColour = Rd32(body + 20);
        o.number36 = RdI32(body + 36);
        o.number40 = RdI32(body + 40);
        o.text = GameData_Text(Rd32(body + 52));
        o.flag56 = RdI32(body + 56) != 0 ? 1 : 0;
        // Must follow the SetBit calls, because it reads the finished flag word.
        ApplyFlagBits();
        // The list starts at 64, the minimum size checked above, so the space left for it is never
        // negative. The older layout does the same with 144.
        return LoadConstants(body + 64, RdI32(body + 60), end);
    }
    // Older layout: one i32 per value.
    if (size < 144) return GameData_Fail("OPTN", "body of %u bytes is too short for the old layout", size);
    auto at = [&](uint32_t off) { return RdI32(body + off); };
    // Maps a byte offset in the older layout to a bit of the newer numbering: a nonzero word at
    // offset 52 sets bit 8. Gaps such as 20, 32 and 56 hold plain numbers, which are read
    // separately below.
    static const struct { uint32_t off; int bit; } kFlags[] = {
        {0, 0}, {4, 1}, {8, 2}, {12, 3}, {16, 4}, {24, 5}, {28, 6}, {52, 8}, {60, 9}, {64, 10}, {68, 11}, {72, 12},
        {76, 13}, {80, 14}, {88, 15}, {92, 16}, {108, 17}, {116, 18}, {124, 20}, {128, 21}, {132, 22}};
    for (const auto& f : kFlags) SetBit(f.bit, at(f.off) != 0);
    if (g_GameHeader.version > 4) SetBit(23, at(136) != 0);
    // This layout has no words for bits 24 and 25, so they are cleared rather than left over from
    // an earlier load.
    SetBit(24, false);
    SetBit(25, false);
    o.number16 = at(20);
    o.windowColour = static_cast<uint32_t>(at(32));
    o.number36 = at(56);
    o.number40 = at(84);
    o.text = GameData_Text(Rd32(body + 104));
    o.flag56 = at(112) != 0 ? 1 : 0;
    ApplyFlagBits();
    return LoadConstants(body + 144, at(140), end);
}

bool LANG_Load(const uint8_t* body, uint32_t size)
{
    LanguageTable& t = g_Languages;
    // Resetting first means a failed load leaves an empty table with current at -1, not the
    // previous languages.
    t = LanguageTable();
    if (size < 12) return GameData_Fail("LANG", "body of %u bytes is too short", size);
    int32_t L = RdI32(body + 4);
    int32_t E = RdI32(body + 8);
    if (L <= 0 || E <= 0) {
        t.languageCount = t.entryCount = 0;
        t.current = -1;
        return true;
    }
    // A 12-byte header, E entry ids, then for each language a name, a region and E texts, 4 bytes
    // apiece. Two languages of three entries need 12 + 12 + 2 * 5 * 4 = 64 bytes. The reads below
    // have no checks of their own and rely on this one.
    uint64_t need = 12 + 4ull * E + static_cast<uint64_t>(L) * (E + 2) * 4;
    if (need > size) return GameData_Fail("LANG", "%d languages of %d entries do not fit %u bytes", L, E, size);
    for (int32_t e = 0; e < E; ++e) t.entryIds.push_back(GameData_Text(Rd32(body + 12 + 4 * e)));
    const uint8_t* lang = body + 12 + 4ull * E;
    for (int32_t l = 0; l < L; ++l, lang += 4ull * (E + 2)) {
        t.names.push_back(GameData_Text(Rd32(lang)));
        t.regions.push_back(GameData_Text(Rd32(lang + 4)));
        std::vector<const char*> texts;
        for (int32_t e = 0; e < E; ++e) texts.push_back(GameData_Text(Rd32(lang + 8 + 4 * e)));
        // Texts are indexed by language first, then by entry in the order of entryIds.
        t.texts.push_back(std::move(texts));
    }
    t.languageCount = L;
    t.entryCount = E;
    t.current = 0;
    return true;
}

// ---- options.ini ----------------------------------------------------------------------------

bool Ini_Parse(const std::string& text, IniFile& out)
{
    out.Free();
    // Passing c_str() ends the text at its first zero byte.
    return out.LoadFromString(text.c_str());
}

bool Options_LoadIniFile(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    // Only a file that cannot be opened gives false; the parser's result is not passed on.
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    IniFile ini(nullptr, false);
    Ini_Parse(ss.str(), ini);
    Options_ApplyIni(ini);
    return true;
}

void Options_ApplyIni(const IniFile& ini)
{
    // Leaves value untouched and returns false when the key is missing, so callers keep their
    // current setting.
    auto get = [&](const char* section, const char* key, std::string& value) {
        const IniEntry* e = ini.FindKey(section, key);
        if (!e) return false;
        value = e->value;
        return true;
    };
    // 1. Native pre-graphics libraries, through the extensions' library loader (which takes
    // libraries from the program folder only): the first file of each "|" list that exists.
    // Every section is read for its own keys: two sections of one name each run their library.
    auto own = [](const IniSection* section, const char* key) -> const IniEntry* {
        // The comparison is case-sensitive, and the first entry with the key wins.
        for (const IniEntry* e = section->entries; e; e = e->next)
            if (std::strcmp(e->key, key) == 0) return e;
        return nullptr;
    };
    for (const IniSection* section = ini.Sections(); section; section = section->next) {
        const IniEntry* lib = own(section, "PreGraphicsInitFile");
        if (!lib) continue;
        const IniEntry* arg = own(section, "PreGraphicsInitArg");
        Extension_LoadNativeLibrary(lib->value, "PreGraphicsInitialisation", arg && arg->value ? arg->value : "");
    }
    std::string v;
    // 2. Sleep margin, unless the command line gave one.
    if (!g_Options.sleepMarginGiven && get("Windows", "SleepMargin", v)) {
        long m = std::atol(v.c_str());
        // A negative margin becomes 0.
        g_SleepMargin = static_cast<int32_t>(m < 0 ? 0 : m);
    }
    // 3. Allowed orientations.
    auto orient = [&](const char* key, bool& out) {
        if (!get("DEFAULT", key, v)) return;
        // Only the exact text "True" counts as a word for true. "False" and "true" both reach
        // atol, which gives 0 and so false; "1" gives true. A missing key changes nothing.
        if (v == "True") out = true;
        else if (v.size() > 5) out = false;
        else out = std::atol(v.c_str()) != 0;
    };
    orient("OrientLandscape", g_GameOptions.orientLandscape);
    orient("OrientLandscapeFlipped", g_GameOptions.orientLandscapeFlipped);
    orient("OrientPortrait", g_GameOptions.orientPortrait);
    orient("OrientPortraitFlipped", g_GameOptions.orientPortraitFlipped);
    // 4. Debug and trace.
    if (get("DEFAULT", "Debug", v)) {
        // Only numbers work here: "True" reads as 0 and turns debug mode off.
        g_Options.debugMode = std::atol(v.c_str()) != 0;
        // Turning debug off does not undo these two steps; it merely skips them.
        if (g_Options.debugMode) {
            g_Options.debugOverlayBits = 0x40000002;
            Physics_InstallAssertHandler();
        }
    }
    if (get("DEFAULT", "Trace", v)) g_Options.trace = std::atol(v.c_str()) != 0;
}
