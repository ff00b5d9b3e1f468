// The log-in screens driven through the window's mouse input.
#include "LoginFixture.h"

#include <json-c/json.h>

#include <cmath>

#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Host/Dialog/Host_Dialog.h"

namespace gametest {

// Drives the log-in screens by turning room coordinates into window mouse events and running a
// frame after each button change. SetUp swaps the gesture recogniser's clock for a fake one,
// Release moves it forward, and TearDown restores the old one. The calls build on one another:
// Type taps a field through ClickObject, which finds the point with Centre and clicks it with
// Press and Release. Frames are counted in framesRun, which Settle waits on.
int64_t g_loginTestClock = 0;

namespace {

int64_t LoginTestClock() { return g_loginTestClock; }

// Escapes only quotes and backslashes, so the text must hold no control characters. For example,
// a"b comes back as "a\"b" with its outer quotes.
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

namespace {

bool SameValue(json_object* x, json_object* y)
{
    const json_type tx = json_object_get_type(x), ty = json_object_get_type(y);
    const bool nx = tx == json_type_int || tx == json_type_double, ny = ty == json_type_int || ty == json_type_double;
    // Integers and doubles are compared by value, so 1 equals 1.0; the type check below would tell
    // them apart.
    if (nx && ny) return json_object_get_double(x) == json_object_get_double(y);
    if (tx != ty) return false;
    if (tx == json_type_object) {
        // With equal member counts, finding each key of x in y is enough, and y needs no pass of
        // its own.
        if (json_object_object_length(x) != json_object_object_length(y)) return false;
        json_object_object_foreach(x, key, value)
        {
            json_object* other = nullptr;
            if (!json_object_object_get_ex(y, key, &other) || !SameValue(value, other)) return false;
        }
        return true;
    }
    if (tx == json_type_array) {
        if (json_object_array_length(x) != json_object_array_length(y)) return false;
        for (size_t i = 0; i < json_object_array_length(x); ++i)
            if (!SameValue(json_object_array_get_idx(x, i), json_object_array_get_idx(y, i))) return false;
        return true;
    }
    return json_object_equal(x, y);
}

}  // namespace

bool SameJson(const std::string& a, const std::string& b)
{
    json_object* x = json_tokener_parse(a.c_str());
    json_object* y = json_tokener_parse(b.c_str());
    // A text that does not parse gives null, and so the result is false, even when both texts are
    // broken alike.
    const bool same = x && y && SameValue(x, y);
    json_object_put(x);
    json_object_put(y);
    return same;
}

void LoginTest::SetUp()
{
    ProtocolTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here. savedClock then stays null, which tells TearDown that there is no clock to restore.
    if (IsSkipped() || HasFatalFailure()) return;
    savedClock = g_pfnGestureClock;
    g_loginTestClock = 1000000;
    g_pfnGestureClock = LoginTestClock;
    SetCharacters({"Tester"});
}

void LoginTest::TearDown()
{
    if (savedClock) g_pfnGestureClock = savedClock;
    if (standin.Ready()) SetCharacters({"Tester"});
    ProtocolTest::TearDown();
}

void LoginTest::StartGame(int webPort, const std::string& configText)
{
    ProtocolTest::StartGame(webPort, configText);
    Settle(3);
}

void LoginTest::SetCharacters(const std::vector<std::string>& names)
{
    std::string json = "{\"names\":[";
    for (size_t i = 0; i < names.size(); ++i) json += (i ? "," : "") + JsonText(names[i]);
    ASSERT_TRUE(standin.Control("characters", json + "]}"));
}

int LoginTest::WindowX(double x) const
{
    // Half a GUI unit is added to aim inside the unit and not at its edge. With a window 1920 wide
    // and a GUI 960 wide, x = 10 gives scale 2 and floor(20 + 1) = 21.
    const double scale = ksl::Call("window_get_width").Real() / ksl::Call("display_get_gui_width").Real();
    return static_cast<int>(std::floor(x * scale + scale / 2));
}

int LoginTest::WindowY(double y) const
{
    const double scale = ksl::Call("window_get_height").Real() / ksl::Call("display_get_gui_height").Real();
    return static_cast<int>(std::floor(y * scale + scale / 2));
}

void LoginTest::MoveMouse(double x, double y) { IO_OnMouseMove(WindowX(x), WindowY(y)); }

void LoginTest::Press(double x, double y, int button)
{
    MoveMouse(x, y);
    IO_OnMouseDown(button, WindowX(x), WindowY(y));
    game.Frames(1);
    // Counted by hand, because this frame does not go through RunUntil.
    ++framesRun;
}

void LoginTest::Release(double x, double y, int button)
{
    MoveMouse(x, y);
    IO_OnMouseUp(button, WindowX(x), WindowY(y));
    game.Frames(1);
    ++framesRun;
    // Past the double-tap time, so that the next press starts a new gesture.
    g_loginTestClock += 1000000;
}

void LoginTest::Click(double x, double y, int button)
{
    Press(x, y, button);
    Release(x, y, button);
}

void LoginTest::Centre(int object, double* x, double* y) const
{
    // On failure x and y stay unset and only this function returns, so callers need
    // ASSERT_NO_FATAL_FAILURE, as in ClickObject.
    CInstance* inst = ksl::Value(object).Instance();
    ASSERT_NE(inst, nullptr) << "no instance of object " << object;
    *x = (ksl::Get(inst, "bbox_left").Real() + ksl::Get(inst, "bbox_right").Real()) / 2;
    *y = (ksl::Get(inst, "bbox_top").Real() + ksl::Get(inst, "bbox_bottom").Real()) / 2;
}

void LoginTest::ClickObject(int object, int button)
{
    double x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(Centre(object, &x, &y));
    Click(x, y, button);
}

void LoginTest::Type(int fieldObject, const std::string& text, int polls)
{
    HostDialogScriptStep step;
    step.text = text;
    step.polls = polls;
    HostDialog_ScriptPush(step);
    // Counted before the tap, since the tap's own frames may already open the prompt.
    const size_t shown = HostDialog_ScriptShown().size();
    ASSERT_NO_FATAL_FAILURE(ClickObject(fieldObject));
    ASSERT_TRUE(RunUntil([&] { return HostDialog_ScriptShown().size() > shown; }, 5000)) << "the tap opened no prompt";
    // With polls above zero the prompt is still open here, and the caller has to wait for the
    // value.
    if (polls == 0) { ASSERT_TRUE(RunUntil([&] { return FieldValue(fieldObject) == text; }, 5000)); }
}

std::string LoginTest::FieldValue(int fieldObject) const
{
    CInstance* inst = ksl::Value(fieldObject).Instance();
    return inst ? ksl::Get(inst, "value").Text() : std::string("<no field>");
}

std::vector<StandinRecord> LoginTest::WebRequests(const std::string& kind)
{
    std::vector<StandinRecord> out;
    for (const StandinRecord& r : Requests())
        if (r.via == "http" && r.type == kind) out.push_back(r);
    return out;
}

void LoginTest::Settle(int frames)
{
    // From framesRun 10, three frames run until it is 13; fewer run if the game ends or the wait
    // times out.
    const int until = framesRun + frames;
    RunUntil([&] { return framesRun >= until; });
}

}  // namespace gametest
