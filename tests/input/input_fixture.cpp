// The shared fixture of the input tests (see input_fixture.h).
#include "input_fixture.h"

#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Platform/Console.h"

// Zeroes the payload as well as the kind, so a built-in that gets this value as its result slot,
// or RValue_AssignString, starts from defined bits.
Val::Val()
{
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
}
Val::Val(double d)
{
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
}
// Delegates to the default constructor first, because the assignment works on a value that must
// already have a defined kind.
Val::Val(const char* text) : Val() { RValue_AssignString(&v, text); }
// There is no earlier content in v here, hence the copy-construct call; operator= below works on a
// live value and uses RValue_Assign instead.
Val::Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
Val& Val::operator=(const Val& o)
{
    RValue_Assign(&v, &o.v);
    return *this;
}
Val::~Val() { RValue_Free(&v); }
uint32_t Val::kind() const { return RValue_Kind(&v); }
double Val::real() const { return RValue_GetReal(&v); }
std::string Val::str() const
{
    const char* t = RValue_GetStringText(&v);
    return t ? t : "<not a string>";
}

namespace {
std::vector<FiredEvent> g_fired;

// Numbers keep six significant digits under "%g": 5 gives "5", but 1234567 gives "1.23457e+06",
// and expectations on event maps must be written that way.
std::string Text(const RValue& value)
{
    if (RValue_Kind(&value) == VALUE_STRING) {
        const char* t = RValue_GetStringText(&value);
        return t ? t : "";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", RValue_GetReal(&value));
    return buffer;
}

// Copies the event's map into strings at once, so the record does not depend on the map living on
// after the event. If no map is found, the event is still recorded, with an empty one.
void Recorder(int32_t number)
{
    FiredEvent e;
    e.number = number;
    if (CDS_Map* m = DsMap_Get(g_DsAsyncLoadIndex)) {
        for (CHashNode* n = m->FirstNode(); n; n = m->NextNode(n))
            e.map[Text(n->entry->key)] = Text(n->entry->value);
    }
    g_fired.push_back(e);
}

void CaptureLine(const char* text) { InputTest::Lines().push_back(text ? text : ""); }
}  // namespace

std::vector<std::string>& InputTest::Errors()
{
    static std::vector<std::string> errors;
    return errors;
}

std::vector<std::string>& InputTest::Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Searches for a substring in the lines captured since SetUp cleared them.
bool InputTest::LineSeen(const std::string& part)
{
    for (const std::string& l : Lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

void InputTest::SetUp()
{
    static bool once = false;
    // The variable tables are set up once per process, while the function registry below is
    // cleared and refilled for each test.
    if (!once) {
        Variable_InitTables(0, 256, 0);
        once = true;
    }
    if (!g_pGCObjectContainer) g_pGCObjectContainer = new GCObjectContainer();
    Function_Clear();
    Function_Data_Structures_Register();
    Function_Interaction_Register();
    System_RegisterFunctions();
    Errors().clear();
    Lines().clear();
    g_pRuntimeErrorHook = [](const char* message) { Errors().push_back(message ? message : ""); };
    Console_SetOutputCallback(CaptureLine);
    g_ErrorThrowMode = false;
    g_ErrorSuppressed = false;
    g_ErrorHeadless = true;
    g_ErrorAborted = true;  // reports are recorded, nothing is shown
    g_fired.clear();
    AsyncEvent_SetFireHandler(Recorder);
    HostDialog_SetBackend(HOSTDLG_SCRIPTED);
    HostDialog_ScriptReset();
}

void InputTest::TearDown()
{
    // The recorder stays installed until pending work is processed and the queue dropped; whatever
    // it still records here is cleared by the next SetUp.
    Dialog_Shutdown();
    ProcessHttpRequests();
    AsyncEvent_DropAll();
    AsyncEvent_SetFireHandler(nullptr);
    HostDialog_ScriptReset();
    HostDialog_SetBackend(HOSTDLG_DESKTOP);
    Console_SetOutputCallback(nullptr);
    DsAll_Free();
    g_pRuntimeErrorHook = nullptr;
    g_ErrorHeadless = false;
    g_ErrorAborted = false;
    TempString_Reset();
}

Val InputTest::Call(const char* name, std::initializer_list<Val> args)
{
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    Val result;
    BuiltinFunction* entry = Function_Entry(id);
    if (!entry) return result;
    std::vector<RValue> raw;
    // Copies only the RValue structs, without taking ownership: args keeps the values alive during
    // the call and releases them afterwards.
    for (const Val& a : args) raw.push_back(a.v);
    // Saved and restored around the call, so a Call made while another built-in runs leaves the
    // outer entry in place.
    BuiltinFunction* saved = CurrentBuiltinEntry;
    CurrentBuiltinEntry = entry;
    entry->function(result.v, nullptr, nullptr, static_cast<int>(raw.size()), raw.empty() ? nullptr : raw.data());
    CurrentBuiltinEntry = saved;
    return result;
}

std::vector<FiredEvent> InputTest::Dispatch()
{
    ProcessHttpRequests();
    std::vector<FiredEvent> out;
    // The swap empties g_fired, so an event is returned by one Dispatch only.
    out.swap(g_fired);
    return out;
}
