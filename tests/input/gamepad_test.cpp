// Gamepads: the mapping database's parsing and mapped values, the pad model's value rules and
// constants (tables), and SDL virtual controllers found, mapped, read through the built-ins,
// plugged in and pulled out with the system event 75.
#include <cmath>
#include <cstdlib>

#include "Files/Function/Function_Gamepad.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Run/GameData.h"
#include "Host/Input/Host_Input.h"
#include "Platform/Console.h"
#include "Win32/Win32_Window.h"
#include "input_fixture.h"

namespace {

// Each row lists the inputs that must be set. Counting the set entries as well proves that no
// other input was touched.
TEST(GamepadMapping, Parsing)
{
    struct Case {
        const char* name;
        const char* text;
        bool parses;
        int platform;
        // The key is the input's number: 0 is a, 1 is b, 12 is dpup, 16 is leftx with 17 and 18 as
        // its positive and negative halves, and 19 is lefty. An entry holds kind, raw index, hat
        // mask and flags, so h0.1 becomes hat 0 with mask 1, and fields that do not apply keep -1
        // or 0.
        std::vector<std::pair<int, GamepadMappingEntry>> entries;  // the entries that are set
    };
    // A text without a platform pair counts as being for the running system. Keys match in either
    // case, so A:b5 replaces a:b0. In the halves row a1~ sets the inverted flag, while a10~ keeps
    // index 10 and no flag.
    const std::vector<Case> cases = {
        {"two buttons", "0300aa,Pad,a:b0,b:b1", true, GAMEPAD_PLATFORM_RUNNING,
         {{0, {MAPPING_BUTTON, 0, -1, 0}}, {1, {MAPPING_BUTTON, 1, -1, 0}}}},
        {"one comma", "0300aa,Pad", false, 0, {}},
        {"ends after the name", "0300aa,Pad,", true, GAMEPAD_PLATFORM_RUNNING, {}},
        {"platform and hat", "x,P,platform:Windows,dpup:h0.1,", true, GAMEPAD_PLATFORM_WINDOWS,
         {{12, {MAPPING_HAT, 0, 1, 0}}}},
        {"halves and inversion", "x,P,+leftx:+a0,-leftx:-a0,leftx:a1~,lefty:a10~,platform:linux", true,
         GAMEPAD_PLATFORM_LINUX,
         {{17, {MAPPING_AXIS, 0, -1, MAPPING_POSITIVE}}, {18, {MAPPING_AXIS, 0, -1, MAPPING_NEGATIVE}},
          {16, {MAPPING_AXIS, 1, -1, MAPPING_INVERTED}}, {19, {MAPPING_AXIS, 10, -1, 0}}}},
        {"unknown keys and letters skipped", "x,P,hint:X:=1,a:z3,b:b2,", true, GAMEPAD_PLATFORM_RUNNING,
         {{1, {MAPPING_BUTTON, 2, -1, 0}}}},
        {"later pair wins", "x,P,a:b0,A:b5", true, GAMEPAD_PLATFORM_RUNNING, {{0, {MAPPING_BUTTON, 5, -1, 0}}}},
        // The sign is the entry's before its source is read: an unknown source keeps the kind only.
        {"sign before an unknown source", "x,P,leftx:a1~,leftx:+q1", true, GAMEPAD_PLATFORM_RUNNING,
         {{16, {MAPPING_AXIS, 1, -1, MAPPING_POSITIVE}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GamepadMapping* m = GamepadMapping_Parse(c.text);
        ASSERT_EQ(m != nullptr, c.parses);
        // A row that must fail has no mapping to look into, and the assertion above has already
        // checked that the result is null.
        if (!m) continue;
        EXPECT_EQ(m->platform, c.platform);
        int set = 0;
        for (const GamepadMappingEntry& e : m->entries) set += e.kind != MAPPING_NONE;
        EXPECT_EQ(set, static_cast<int>(c.entries.size()));
        for (const auto& [input, e] : c.entries) {
            EXPECT_EQ(m->entries[input].kind, e.kind) << input;
            EXPECT_EQ(m->entries[input].index, e.index) << input;
            EXPECT_EQ(m->entries[input].hatMask, e.hatMask) << input;
            EXPECT_EQ(m->entries[input].flags, e.flags) << input;
        }
        // A parsed mapping that was not added to the database belongs to the caller, who has to
        // release it.
        GamepadMapping_Release(m);
    }
}

// A source that is no axis, button or hat (a lone sign included) is named on the console and
// leaves the entry as an earlier pair set it.
std::vector<std::string> g_mappingLines;
void CaptureMappingLine(const char* text) { g_mappingLines.push_back(text ? text : ""); }

// Each value is placed between two good pairs, which shows both that the earlier a:b1 survives and
// that parsing goes on to b:b2.
TEST(GamepadMapping, UnknownSourcesAreReported)
{
    const struct {
        const char* value;
        const char* line;
    } cases[] = {
        {"z3", "Unable to parse gamepad mapping value - z3"},
        {"+", "Unable to parse gamepad mapping value - +"},
        {"-", "Unable to parse gamepad mapping value - -"},
        {"+q1", "Unable to parse gamepad mapping value - +q1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        g_mappingLines.clear();
        Console_SetOutputCallback(CaptureMappingLine);
        GamepadMapping* m = GamepadMapping_Parse((std::string("x,P,a:b1,a:") + c.value + ",b:b2").c_str());
        // The callback is removed before the first assertion, because a failing ASSERT leaves the
        // function and would leave the capture in place for later tests.
        Console_SetOutputCallback(nullptr);
        ASSERT_NE(m, nullptr);
        // Exactly one line is expected, and it quotes the whole value with its sign, as in "+q1".
        EXPECT_EQ(g_mappingLines, std::vector<std::string>{c.line});
        EXPECT_EQ(m->entries[0].kind, MAPPING_BUTTON);
        EXPECT_EQ(m->entries[0].index, 1);
        EXPECT_EQ(m->entries[1].index, 2);  // the pairs after it are read
        GamepadMapping_Release(m);
    }
}

TEST(GamepadMapping, TextDatabaseAndLookup)
{
    // The database is shared by the whole process, so it is emptied first; mappings left by an
    // earlier test would change what the lookup finds.
    GamepadMapping_FreeAll();
    const std::string text =
        "# comment line\r\n03000000300f00000a01000000000000,Old Pad,a:b2,b:b1,x:b3,y:b0,back:b9,platform:Linux,\n"
        "no commas here\n"
        "03000000300f00000a01000000000000,New Pad,+leftx:+a0,platform:linux,\n";
    // Of the four lines two count: the comment and the line without commas are passed over and do
    // not end the reading.
    EXPECT_EQ(GamepadMapping_ParseDatabase(text.data(), text.size()), 2);
    // The bytes stand in the same order as the hex pairs of the text: "03000000300f" gives 03 00
    // 00 00 30 0f.
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x30, 0x0f, 0, 0, 0x0a, 0x01, 0, 0, 0, 0, 0, 0};
    GamepadMapping* found = GamepadMapping_FindByGUID(guid);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "New Pad");  // the later one is found first
    // The text is built from the parsed entries and not kept from the input. The platform moves to
    // just behind the name in lower case, and the source's own sign is not written, so +leftx:+a0
    // comes out as +leftx:a0.
    EXPECT_EQ(GamepadMapping_ToText(found), "03000000300f00000a01000000000000,New Pad,platform:linux,+leftx:a0,");
    EXPECT_EQ(GamepadMapping_ToText(found->next),
              "03000000300f00000a01000000000000,Old Pad,platform:linux,a:b2,b:b1,x:b3,y:b0,back:b9,");
    // Mappings of another platform are not this system's.
    GamepadMapping_AddToDatabase(GamepadMapping_Parse("03000000300f00000a01000000000000,Win,platform:Windows"));
    // The Windows mapping was added last and has the same GUID, so it would be found first if the
    // lookup did not compare platforms.
    EXPECT_EQ(GamepadMapping_FindByGUID(guid)->name, "New Pad");
    GamepadMapping_FreeAll();
}

// The base lines (the built-in mappings) are parsed when the database is first looked at and
// sit beneath everything added before that, as if added first; emptying the database drops them.
TEST(GamepadMapping, BaseLinesSitBeneathLaterMappings)
{
    // Starts from an empty list, since the order of all names is compared below.
    GamepadMapping_FreeAll();
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x30, 0x0f, 0, 0, 0x0a, 0x01, 0, 0, 0, 0, 0, 0};
    GamepadMapping_SetBase("# Linux\n03000000300f00000a01000000000000,Base Pad,a:b0,platform:linux,\n"
                           "base2,Other Base,b:b1,platform:linux,\n");
    const std::string file = "fromfile,File Pad,x:b2,platform:linux,\n";
    // The count covers the lines of this text alone; the two base lines set before are not part of
    // it.
    EXPECT_EQ(GamepadMapping_ParseDatabase(file.data(), file.size()), 1);
    GamepadMapping_AddToDatabase(GamepadMapping_Parse("03000000300f00000a01000000000000,Added Pad,y:b3,platform:linux"));
    std::vector<std::string> names;
    for (GamepadMapping* m = GamepadMapping_First(); m; m = m->next) names.push_back(m->name);
    // The list runs from the newest to the oldest. The base lines keep that rule among themselves,
    // so the second, "Other Base", stands before "Base Pad".
    EXPECT_EQ(names, (std::vector<std::string>{"Added Pad", "File Pad", "Other Base", "Base Pad"}));
    ASSERT_NE(GamepadMapping_FindByGUID(guid), nullptr);
    // "Base Pad" has the same GUID but lies deeper in the list, so a mapping added later overrides
    // a built-in one.
    EXPECT_EQ(GamepadMapping_FindByGUID(guid)->name, "Added Pad");
    // Base lines alone, looked at through a GUID first.
    GamepadMapping_FreeAll();
    GamepadMapping_SetBase("03000000300f00000a01000000000000,Base Pad,a:b0,platform:linux,\n");
    // The lookup by GUID has to bring in the base lines by itself, as nothing has walked the list
    // since they were set.
    ASSERT_NE(GamepadMapping_FindByGUID(guid), nullptr);
    EXPECT_EQ(GamepadMapping_FindByGUID(guid)->name, "Base Pad");
    // Emptying the database drops base lines not yet parsed.
    GamepadMapping_FreeAll();
    GamepadMapping_SetBase("03000000300f00000a01000000000000,Base Pad,a:b0,platform:linux,\n");
    // Freed before any look at the database, so the pending base text must go too; otherwise the
    // next line would parse it and find a pad.
    GamepadMapping_FreeAll();
    EXPECT_EQ(GamepadMapping_First(), nullptr);
}

// A base given by a source is made only when the database is first looked at, beneath the
// mappings added before that; emptying the database first means it is never made.
int g_baseMade = 0;
// Counts its calls, so the test can tell when the base is made and that it is made just once.
std::string MakeBase()
{
    ++g_baseMade;
    return "03000000300f00000a01000000000000,Base Pad,a:b0,platform:linux,\n";
}

TEST(GamepadMapping, BaseSourceIsReadAtTheFirstLook)
{
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x30, 0x0f, 0, 0, 0x0a, 0x01, 0, 0, 0, 0, 0, 0};
    GamepadMapping_FreeAll();
    g_baseMade = 0;
    GamepadMapping_SetBaseSource(MakeBase);
    const std::string file = "fromfile,File Pad,x:b2,platform:linux,\n";
    EXPECT_EQ(GamepadMapping_ParseDatabase(file.data(), file.size()), 1);
    // Adding mappings does not count as looking at the database, so the source has not been called
    // yet.
    EXPECT_EQ(g_baseMade, 0);
    std::vector<std::string> names;
    for (GamepadMapping* m = GamepadMapping_First(); m; m = m->next) names.push_back(m->name);
    // The base is made by this walk, after the file's mapping was added, and still ends up behind
    // it.
    EXPECT_EQ(names, (std::vector<std::string>{"File Pad", "Base Pad"}));
    ASSERT_NE(GamepadMapping_FindByGUID(guid), nullptr);
    EXPECT_EQ(GamepadMapping_FindByGUID(guid)->name, "Base Pad");
    // One walk and two lookups have happened by now, and the source was called for the first of
    // them alone.
    EXPECT_EQ(g_baseMade, 1);
    GamepadMapping_FreeAll();
    GamepadMapping_SetBaseSource(MakeBase);
    GamepadMapping_FreeAll();
    EXPECT_EQ(GamepadMapping_First(), nullptr);
    // The count is still 1: freeing dropped the source before use, and the look after it did not
    // call it.
    EXPECT_EQ(g_baseMade, 1);
}

TEST(GamepadMapping, MappedValues)
{
    // Covers each kind of source: a whole axis, a trigger on an axis, an axis split into two
    // halves, a hat bit, and button 40, which the device with 12 buttons does not have.
    GamepadMapping* m = GamepadMapping_Parse(
        "x,P,leftx:a0,lefttrigger:a2,+lefty:+a1,-lefty:-a1,dpup:h0.1,a:b40,rightx:a-1,platform:linux");
    ASSERT_NE(m, nullptr);
    struct Case {
        const char* name;
        int input;
        std::vector<float> axes;
        int32_t hat;
        float expected;
    };
    // A trigger turns the axis range -1 to 1 into 0 to 1: -1 gives 0 and 0 gives (0 + 1) / 2 =
    // 0.5. A hat is tested by its mask, so value 3 contains bit 1 and reads 1, while 4 does not
    // and reads 0. For lefty the sign of the axis picks the half.
    const std::vector<Case> cases = {
        {"full axis as it stands", 16, {0.25f, 0, -1}, 0, 0.25f},
        {"trigger resting at -1 reads 0", 6, {0, 0, -1}, 0, 0.0f},
        {"trigger pressed half", 6, {0, 0, 0}, 0, 0.5f},
        {"positive half", 19, {0, 0.5f, -1}, 0, 0.5f},
        {"negative half", 19, {0, -0.5f, -1}, 0, -0.5f},
        {"hat bit of up and right", 12, {0, 0, -1}, 3, 1.0f},
        {"hat without the bit", 12, {0, 0, -1}, 4, 0.0f},
        {"a button the device lacks", 0, {0, 0, -1}, 0, 0.0f},
        {"a negative raw index reads 0", 22, {0.7f, 0.7f, 0.7f}, 0, -1.0f},
    };
    const float buttons[12] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t hats[1] = {c.hat};
        // The counts 3, 12 and 1 are the sizes of the raw arrays, against which the mapping's
        // indices have to be checked; that is how button 40 reads 0.
        EXPECT_FLOAT_EQ(getMappedPadValueForMappingInput(m, c.input, c.axes.data(), 3, buttons, 12, hats, 1), c.expected);
    }
    // Unmapped raw inputs follow the standard layout.
    std::vector<float> outButtons, outAxes;
    GamepadMapping_Apply(m, {0.1f, 0.2f, 0.3f, 0.4f}, std::vector<float>(12, 1.0f), {0}, &outButtons, &outAxes);
    // The mapping names just button 40, which is not among the 12, so all 12 raw buttons are
    // appended behind the 17 standard ones.
    EXPECT_EQ(outButtons.size(), 17u + 12u);
    EXPECT_EQ(outAxes.size(), 4u + 1u);  // a0, a1, a2 are named; a3 is appended
    // The first four places are the standard axes, so the appended raw axis 3 sits at index 4 with
    // its own value.
    EXPECT_FLOAT_EQ(outAxes[4], 0.4f);
    GamepadMapping_Release(m);
}

// Works on a pad model with no device behind it: the states are written straight into its arrays
// and read back through the value functions.
TEST(GamepadModel, ValueRules)
{
    GamepadDevice pad(16, 4);
    pad.currentAxes = {0.5f, -0.2f, -1.0f, -0.3f};
    struct AxisCase {
        const char* name;
        float deadZone;
        int32_t index;
        float expected;
    };
    // Outside the dead zone the rest of the range is stretched to 0 to 1: (0.5 - 0.25) / (1 -
    // 0.25) = 1/3, and -1 stays -1. A dead zone of 1 would divide by zero in that formula, so both
    // sides of it are tested. Bit 0x8000 negates the result, and an index outside the four axes
    // gives 0.
    const std::vector<AxisCase> axisCases = {
        {"no dead zone", 0.0f, 0, 0.5f},
        {"dead zone scales", 0.25f, 0, 1.0f / 3.0f},
        {"inside the dead zone", 0.25f, 1, 0.0f},
        {"full deflection stays", 0.25f, 2, -1.0f},
        {"dead zone of 1 inside", 1.0f, 0, 0.0f},
        {"dead zone of 1 at full deflection", 1.0f, 2, -1.0f},
        {"negated", 0.0f, 0 | 0x8000, -0.5f},
        {"out of range", 0.0f, 9, 0.0f},
        {"negative index", 0.0f, -1, 0.0f},
    };
    for (const AxisCase& c : axisCases) {
        SCOPED_TRACE(c.name);
        pad.axisDeadZone = c.deadZone;
        EXPECT_NEAR(GamepadDevice_AxisValue(&pad, c.index), c.expected, 1e-6);
    }
    // The table left its last dead zone in the pad; the next checks need the raw axis value.
    pad.axisDeadZone = 0.0f;
    // An axis read as a button: the positive direction, then the negative one (bit 13).
    EXPECT_FLOAT_EQ(GamepadDevice_ButtonValue(&pad, 0x1000 | 3), 0.0f);
    // Axis 3 stands at -0.3. The positive direction reads that as 0, and with 0x2000 the negative
    // direction reads it as 0.3.
    EXPECT_FLOAT_EQ(GamepadDevice_ButtonValue(&pad, 0x1000 | 0x2000 | 3), 0.3f);
    pad.axisDeadZone = 0.2f;
    pad.currentAxes[3] = -0.1f;
    // Inside the dead zone of 0.2 the value comes back as it stands, with its sign, and does not
    // count as down.
    EXPECT_FLOAT_EQ(GamepadDevice_ButtonValue(&pad, 0x1000 | 3), -0.1f);
    EXPECT_FALSE(GamepadDevice_ButtonDown(&pad, 0x1000 | 3));
    // A button rising from 0.4 to 0.6 is pressed once, then down.
    pad.currentButtons[2] = 0.4f;
    float rise[16] = {};
    rise[2] = 0.6f;
    // The update turns the current state into the previous one and takes over the new buttons.
    // Pressed means that the threshold of 0.5 was crossed between the two. The axes are passed as
    // null here.
    GamepadDevice_UpdateState(&pad, rise, nullptr);
    EXPECT_TRUE(GamepadDevice_ButtonPressed(&pad, 2));
    GamepadDevice_UpdateState(&pad, rise, nullptr);
    // Previous and current are both 0.6 now, so the button is down but no longer newly pressed.
    EXPECT_FALSE(GamepadDevice_ButtonPressed(&pad, 2));
    EXPECT_TRUE(GamepadDevice_ButtonDown(&pad, 2));
    float fall[16] = {};
    GamepadDevice_UpdateState(&pad, fall, nullptr);
    EXPECT_TRUE(GamepadDevice_ButtonReleased(&pad, 2));
    // Motor strengths are clamped to 0 to 1, so 2 becomes 1 and -1 becomes 0.
    GamepadDevice_SetVibration(&pad, 2.0f, -1.0f);
    EXPECT_EQ(pad.leftVibration, 1.0f);
    EXPECT_EQ(pad.rightVibration, 0.0f);
}

// Slot 0 and slot 4 translate the same constant differently: 32769 is button 12 in slot 0 and
// button 0 in slot 4. A constant without a translation comes out as 0 in slot 0 and unchanged in
// slot 4, and a plain index such as 7 passes through.
TEST(GamepadModel, Constants)
{
    struct Case {
        int32_t slot, constant, button, axis;
    };
    const std::vector<Case> cases = {
        {0, 32769, 12, 0}, {0, 32778, 4, 0}, {0, 32781, 0, 0}, {0, 32786, 0, 0},
        {0, 32785, 0, 0},  {4, 32769, 0, 32769}, {4, 32784, 15, 32784}, {4, 32786, 32786, 1},
        {0, 32789, 0, 0},  {4, 32789, 32789, 32789}, {0, 7, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slot) + " " + std::to_string(c.constant));
        EXPECT_EQ(Gamepad_ButtonConstantToIndex(c.slot, c.constant), c.button);
        // For slot 0 the axis constant 32786 gives an index with the negating bit, so its table
        // value does not apply; it is checked after the loop.
        if (c.constant != 32786 || c.slot != 0) {
            EXPECT_EQ(Gamepad_AxisConstantToIndex(c.slot, c.constant), c.axis);
        }
    }
    EXPECT_EQ(Gamepad_AxisConstantToIndex(0, 32786), 1 | 0x8000);  // vertical, down positive
    // Bit 0x8000 is the one that makes GamepadDevice_AxisValue negate, so the vertical axes of
    // slot 0 are read with their sign turned.
    EXPECT_EQ(Gamepad_AxisConstantToIndex(0, 32788), 3 | 0x8000);
}

// ---- virtual controllers ----

class VirtualPads : public InputTest {
protected:
    // The order matters: the controller must exist before its GUID can be read, the GUID is needed
    // for the mapping text, and the text must be in the environment when Gamepad_Register runs.
    void SetUp() override
    {
        InputTest::SetUp();
        ASSERT_TRUE(HostInput_Init());
        m_features = g_GameHeader.featureBits;
        // -1 sets every feature bit, so no part of the input system is left out by the game's
        // settings; TearDown restores the old bits.
        g_GameHeader.featureBits = -1;
        g_bWindowFocus = true;
        // A raw controller present from the start, with a mapping given in the environment.
        const int index = HostInput_AttachVirtual(false, 12, 3, 1);
        ASSERT_GE(index, 0);
        HostPadInfo info;
        ASSERT_TRUE(HostInput_DeviceInfo(index, &info));
        // The instance id is kept rather than the index, because the virtual controls and the
        // detaching are addressed by id.
        m_raw = info.instanceId;
        m_rawGuid = GamepadMapping_GUIDText(info.guid);
        setenv("SDL_GAMECONTROLLERCONFIG",
               (m_rawGuid + ",Test Stick,a:b3,b:b2,leftx:a0,lefty:a1,dpup:h0.1,platform:Linux,").c_str(), 1);
        Gamepad_Register();
        // Unset at once, so that the mapping does not reach other tests of the same process.
        unsetenv("SDL_GAMECONTROLLERCONFIG");
        Gamepad_CreateSlots();
        DirectInput_Init();
        // Clears events posted during the set-up, so that a test's first Dispatch returns just its
        // own.
        Dispatch();
    }
    void TearDown() override
    {
        // The pads are shut down while their controllers still exist; the controllers are detached
        // afterwards.
        Gamepad_Shutdown();
        for (int32_t id : m_attached) HostInput_DetachVirtual(id);
        HostInput_DetachVirtual(m_raw);
        GamepadMapping_FreeAll();
        g_GameHeader.featureBits = m_features;
        g_bWindowFocus = false;
        InputTest::TearDown();
    }
    // A controller of the standard kind with 15 buttons, 6 axes and no hat. Its id is noted so
    // that TearDown detaches it even when a test stops early.
    int32_t AttachStandard()
    {
        const int index = HostInput_AttachVirtual(true, 15, 6, 0);
        HostPadInfo info;
        EXPECT_TRUE(HostInput_DeviceInfo(index, &info));
        m_attached.push_back(info.instanceId);
        return info.instanceId;
    }
    static double Pad(const char* builtin, int pad, double arg)
    {
        return Num(builtin, {Val(pad), Val(arg)});
    }
    int64_t m_features = 0;
    int32_t m_raw = -1;
    std::string m_rawGuid;
    std::vector<int32_t> m_attached;
};

TEST_F(VirtualPads, ARawControllerIsMappedThroughTheDatabase)
{
    // This is the number of slots, not of connected pads. The raw controller appears in slot 4 and
    // a standard one in slot 0.
    EXPECT_EQ(Num("gamepad_get_device_count"), 12);
    EXPECT_EQ(Num("gamepad_is_supported"), 1);
    Gamepad_Update();
    EXPECT_EQ(Num("gamepad_is_connected", {Val(4)}), 1);
    EXPECT_EQ(Call("gamepad_get_guid", {Val(4)}).str(), m_rawGuid);
    EXPECT_EQ(Call("gamepad_get_description", {Val(4)}).str(), "Test Stick");
    // rfind with position 0 matches at the start alone, so this checks the beginning of the
    // mapping and leaves its tail open.
    EXPECT_EQ(Call("gamepad_get_mapping", {Val(4)}).str().rfind(m_rawGuid + ",Test Stick,platform:linux,a:b3,b:b2,", 0),
              0u);
    // Connecting on the first poll posted the discovery.
    std::vector<FiredEvent> fired = Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].number, 75);
    EXPECT_EQ(fired[0]["event_type"], "gamepad discovered");
    EXPECT_EQ(fired[0]["pad_index"], "4");

    ASSERT_TRUE(HostInput_SetVirtualButton(m_raw, 3, true));
    // 16384 is half of 32768, which is the 0.5 read from the axis below.
    ASSERT_TRUE(HostInput_SetVirtualAxis(m_raw, 0, 16384));
    // Up and right together: the mapping's h0.1 looks at bit 1 alone, so dpup is pressed although
    // the hat value is 3.
    ASSERT_TRUE(HostInput_SetVirtualHat(m_raw, 0, 1 | 2));
    Gamepad_Update();
    EXPECT_EQ(Pad("gamepad_button_check", 4, 32769), 1);          // a is raw button 3
    EXPECT_EQ(Pad("gamepad_button_check_pressed", 4, 32769), 1);
    EXPECT_EQ(Pad("gamepad_button_check", 4, 32770), 0);          // b is raw button 2
    EXPECT_EQ(Pad("gamepad_button_check", 4, 32781), 1);          // up from the hat
    EXPECT_NEAR(Pad("gamepad_axis_value", 4, 32785), 0.5, 1e-3);  // leftx as it stands
    // The 17 standard buttons and the ten raw buttons the mapping leaves; 4 axes and one raw.
    EXPECT_EQ(Num("gamepad_button_count", {Val(4)}), 27);
    // Of the three raw axes leftx and lefty use two, so the one left over follows the 4 standard
    // axes.
    EXPECT_EQ(Num("gamepad_axis_count", {Val(4)}), 5);
    Gamepad_Update();
    // The raw button is still held, but a second update has passed, so the press is no longer new.
    EXPECT_EQ(Pad("gamepad_button_check_pressed", 4, 32769), 0);
    ASSERT_TRUE(HostInput_SetVirtualButton(m_raw, 3, false));
    Gamepad_Update();
    EXPECT_EQ(Pad("gamepad_button_check_released", 4, 32769), 1);
    // A mapping tried on the pad applies at once; without one the raw layout shows.
    Call("gamepad_test_mapping", {Val(4), Val(m_rawGuid + ",Other,a:b0,")});
    // The mapping just tried is named "Other", yet the description stays the one the pad had when
    // it connected.
    EXPECT_EQ(Call("gamepad_get_description", {Val(4)}).str(), "Test Stick");
    Call("gamepad_remove_mapping", {Val(4)});
    Gamepad_Update();
    // Without a mapping there is no standard layout in front: the device's own 12 buttons and its
    // hat are counted.
    EXPECT_EQ(Num("gamepad_button_count", {Val(4)}), 12);
    EXPECT_EQ(Num("gamepad_hat_count", {Val(4)}), 1);
    // The hat is still held at 1 | 2 from above and is now read raw.
    EXPECT_EQ(Pad("gamepad_hat_value", 4, 0), 3);
    EXPECT_EQ(Call("gamepad_get_mapping", {Val(4)}).str(), "no mapping");
}

TEST_F(VirtualPads, StandardControllersArePluggedInAndPulledOut)
{
    Gamepad_Update();  // the raw controller connects
    Dispatch();
    EXPECT_EQ(Num("gamepad_is_connected", {Val(0)}), 0);
    const int32_t pad = AttachStandard();
    // A device change connects a standard controller right away, without waiting for
    // Gamepad_Update.
    Gamepad_DeviceChange();
    EXPECT_EQ(Num("gamepad_is_connected", {Val(0)}), 1);
    // Pads in the standard slots report fixed texts in place of a device GUID and name.
    EXPECT_EQ(Call("gamepad_get_guid", {Val(0)}).str(), "none");
    EXPECT_EQ(Call("gamepad_get_description", {Val(0)}).str(), "XInput STANDARD GAMEPAD");
    std::vector<FiredEvent> fired = Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["event_type"], "gamepad discovered");
    EXPECT_EQ(fired[0]["pad_index"], "0");

    ASSERT_TRUE(HostInput_SetVirtualButton(pad, 0, true));       // A
    ASSERT_TRUE(HostInput_SetVirtualAxis(pad, 1, -32768));       // left stick pushed up
    ASSERT_TRUE(HostInput_SetVirtualAxis(pad, 4, 32767));        // left trigger
    Gamepad_Update();
    EXPECT_EQ(Pad("gamepad_button_check", 0, 32769), 1);
    EXPECT_LT(Pad("gamepad_axis_value", 0, 32786), -0.99);       // up reads negative
    // A fully pulled trigger reads 255 / 256 = 0.99609375 and not 1, so a comparison with 1 would
    // fail.
    EXPECT_DOUBLE_EQ(Pad("gamepad_button_value", 0, 32775), 255.0 / 256.0);
    EXPECT_EQ(Num("gamepad_button_count", {Val(0)}), 16);
    EXPECT_EQ(Num("gamepad_axis_count", {Val(0)}), 4);

    HostInput_DetachVirtual(pad);
    // The controller is already detached, so its id is taken off the list that TearDown detaches.
    m_attached.clear();
    Gamepad_DeviceChange();
    fired = Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["event_type"], "gamepad lost");
    EXPECT_EQ(fired[0]["pad_index"], "0");
    EXPECT_EQ(Num("gamepad_is_connected", {Val(0)}), 0);
    // A lost pad must not keep its last state: the trigger was fully pulled when the controller
    // went, and now the value and the counts read 0.
    EXPECT_EQ(Pad("gamepad_button_value", 0, 32775), 0);
    EXPECT_EQ(Num("gamepad_button_count", {Val(0)}), 0);

    // The raw controller pulled out frees its slot for the next one.
    Gamepad_Update();
    Dispatch();
    HostInput_DetachVirtual(m_raw);
    Gamepad_DeviceChange();
    fired = Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["event_type"], "gamepad lost");
    EXPECT_EQ(fired[0]["pad_index"], "4");
    const int index = HostInput_AttachVirtual(false, 4, 2, 0);
    HostPadInfo info;
    ASSERT_TRUE(HostInput_DeviceInfo(index, &info));
    // The new controller takes the place of the one pulled out, so that TearDown detaches the one
    // that exists.
    m_raw = info.instanceId;
    Gamepad_DeviceChange();
    Gamepad_Update();
    // Slot 4 is used again, which works only because losing the first controller released it.
    EXPECT_EQ(Num("gamepad_is_connected", {Val(4)}), 1);
    fired = Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["event_type"], "gamepad discovered");
    EXPECT_EQ(fired[0]["pad_index"], "4");
}

TEST_F(VirtualPads, BuiltinsOnBadPadsAndSettings)
{
    struct Case {
        const char* builtin;
        std::vector<Val> args;
        std::string expected;  // text results, or the number as "%g"
    };
    // Valid slots are 0 to 11, so -1, 12, 13 and 99 are out of range. Slot 1 is valid but empty
    // and still answers with the default threshold of 0.5.
    const std::vector<Case> cases = {
        {"gamepad_button_check", {Val(-1), Val(32769)}, "0"},
        {"gamepad_button_check", {Val(12), Val(32769)}, "0"},
        {"gamepad_is_connected", {Val(99)}, "0"},
        {"gamepad_get_guid", {Val(99)}, "device index out of range"},
        {"gamepad_get_mapping", {Val(99)}, "device index out of range"},
        {"gamepad_get_description", {Val(99)}, ""},
        {"gamepad_get_button_threshold", {Val(1)}, "0.5"},
        {"gamepad_axis_value", {Val(13), Val(32785)}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        // The arguments go in as a braced list, so the call is written out for one and for two of
        // them.
        Val r = c.args.size() == 1 ? Call(c.builtin, {c.args[0]}) : Call(c.builtin, {c.args[0], c.args[1]});
        if (r.kind() == VALUE_STRING) {
            EXPECT_EQ(r.str(), c.expected);
        } else {
            EXPECT_DOUBLE_EQ(r.real(), std::stod(c.expected));
        }
    }
    // Asking about a pad that does not exist gives a neutral answer and raises no script error.
    EXPECT_TRUE(Errors().empty());
    Call("gamepad_set_axis_deadzone", {Val(4), Val(1.5)});
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Axis dead zone is outside the accepted range");
    // The refused 1.5 left the old value of 0 in place. The upper end itself is allowed, as the
    // call with 1 shows.
    EXPECT_EQ(Num("gamepad_get_axis_deadzone", {Val(4)}), 0);
    Call("gamepad_set_axis_deadzone", {Val(4), Val(1)});
    EXPECT_EQ(Num("gamepad_get_axis_deadzone", {Val(4)}), 1);
    Call("gamepad_set_button_threshold", {Val(4), Val(-0.1)});
    // The list still holds the dead zone's error, so the newest entry is the one to compare.
    EXPECT_EQ(Errors().back(), "Button threshold is outside the accepted range");
    EXPECT_EQ(Num("gamepad_set_option", {Val(4), Val("rumble"), Val(1)}), 0);
    EXPECT_TRUE(LineSeen("Failed to set option 'rumble' for gamepad 4."));
    // Reading an unknown option gives undefined and a console line, not a script error.
    EXPECT_EQ(Call("gamepad_get_option", {Val(4), Val("rumble")}).kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_TRUE(LineSeen("Could not get option 'rumble' for gamepad 4."));

    // Mappings added by scripts join the database; a broken one is reported.
    Call("gamepad_add_hardware_mapping_from_string", {Val("abc,Script Pad,a:b1,")});
    // The newest mapping stands first in the listing, one mapping to a line. The platform was not
    // in the script's text and is filled in as that of the running system.
    EXPECT_EQ(Call("gamepad_get_hardware_mappings").str().rfind("abc,Script Pad,platform:linux,a:b1,\n", 0), 0u);
    Call("gamepad_add_hardware_mapping_from_string", {Val("no commas")});
    EXPECT_TRUE(LineSeen("Unable to parse mapping string - no commas"));
}

}  // namespace
