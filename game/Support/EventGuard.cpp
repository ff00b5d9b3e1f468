// The last guard of the game's own code (EventGuard.h).
#include "game/Support/EventGuard.h"

#include <set>
#include <tuple>

#include "Files/Code/RValue.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Event.h"
#include "game/Support/Ksl.h"

namespace game {

namespace {

// Counts each failure, including repeats that g_reported keeps out of the log, so it can be far
// higher than the number of lines written.
int g_skipped = 0;
// The instance is not part of the key: once one instance has failed in an event, failures of
// others of the same object in that event are counted but not logged.
std::set<std::tuple<int, int, int>> g_reported;  // object, event type, event number

// A struct error with a "message" member yields that member, anything else its own text form.
// Trailing newlines and spaces are cut, and an all-blank text ends up empty.
std::string ErrorText(const RValue& error)
{
    const ksl::Value caught = ksl::Value::Copy(error);
    std::string text = caught.IsStruct() && caught.Has("message") ? caught.Get("message").Text() : caught.Text();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void EventFailed(CInstance* instance, int type, int number, const RValue& error)
{
    ++g_skipped;
    // Without an instance the object is -1, so such failures share one key per event type and
    // number.
    const int object = instance ? instance->object_index : -1;
    if (!g_reported.insert({object, type, number}).second) return;
    const CObject* found = Object_Find(object);
    const std::string name = found ? found->name : "object " + std::to_string(object);
    constexpr size_t kShown = 300;
    std::string text = ErrorText(error);
    // A text of 450 bytes is logged as its first 300 plus the dots; one of exactly 300 stays
    // whole.
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    ksl::Debug("Skipped " + name + " " + EventTitle(type, number) + ": " + text);
}

}  // namespace

void InstallEventGuard() { g_pfnCompiledEventError = EventFailed; }

int SkippedEvents() { return g_skipped; }

std::string EventTitle(int type, int number)
{
    const std::string n = std::to_string(number);
    switch (type) {
    case EVENT_CREATE: return "Create";
    case EVENT_DESTROY: return "Destroy";
    case EVENT_ALARM: return "Alarm " + n;
    case EVENT_STEP: return number == 1 ? "Begin Step" : number == 2 ? "End Step" : "Step";
    case EVENT_COLLISION: return "Collision " + n;
    case EVENT_KEYBOARD: return "Keyboard " + n;
    case EVENT_MOUSE: return "Mouse " + n;
    // Number 59 gives "Other 59", 60 gives "Async 60".
    case EVENT_OTHER: return number >= 60 ? "Async " + n : "Other " + n;
    case EVENT_DRAW:
        switch (number) {
        case 0: return "Draw";
        case 64: return "Draw GUI";
        case 72: return "Draw Begin";
        case 73: return "Draw End";
        case 74: return "Draw GUI Begin";
        case 75: return "Draw GUI End";
        case 76: return "Pre-Draw";
        case 77: return "Post-Draw";
        default: return "Draw " + n;
        }
    case 9: return "Key Press " + n;
    case 10: return "Key Release " + n;
    case EVENT_CLEANUP: return "Clean Up";
    case EVENT_PRECREATE: return "PreCreate";
    default: return "event " + std::to_string(type) + " " + n;
    }
}

}  // namespace game
