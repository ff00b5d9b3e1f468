/*
 * Runs the HTTP built-ins without a game and gathers what they report. SetUp points the save area
 * at a temporary folder and installs two handlers; Call then runs a built-in through the table,
 * and PumpUntil repeats dispatch passes, during which events fire into Record. Record copies the
 * maps into the shared list that Complete and EventsOf search. That list and the console text are
 * static because the handlers are plain functions with no fixture object, so SetUp empties both
 * for each test.
 */
#include "http_fixture.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Http.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Host/Http/Host_Http.h"
#include "Host/Paths/Host_Paths.h"
#include "Platform/Console.h"

// Delegating to the default constructor makes v a well-formed undefined value before the text is
// assigned over it.
HVal::HVal(const char* text) : HVal() { RValue_AssignString(&v, text); }
// A new value has nothing to release, so it is copy-constructed; the operator below assigns over a
// value that may already own something.
HVal::HVal(const HVal& o) { RValue_CopyConstruct(&v, &o.v); }
HVal& HVal::operator=(const HVal& o) {
    RValue_Assign(&v, &o.v);
    return *this;
}
HVal::~HVal() { RValue_Free(&v); }
double HVal::Num() const { return RValue_GetReal(&v); }
std::string HVal::Str() const {
    const char* t = RValue_GetStringText(&v);
    return t ? t : "<not a string>";
}

namespace {

void CopyMap(int index, std::map<std::string, std::string>& text, std::map<std::string, double>* num) {
    // A negative or unknown index leaves the outputs untouched. Entries whose key is not a string
    // are skipped, and values that are not strings are dropped when num is null.
    CDS_Map* map = index >= 0 ? DsMap_Get(index) : nullptr;
    if (!map) return;
    for (CHashNode* n = map->FirstNode(); n; n = map->NextNode(n)) {
        const char* key = RValue_GetStringText(&n->entry->key);
        if (!key) continue;
        const char* value = RValue_GetStringText(&n->entry->value);
        if (value) text[key] = value;
        else if (num) (*num)[key] = RValue_GetReal(&n->entry->value);
    }
}

void Record(int32_t number) {
    FiredEvent e;
    e.number = number;
    e.asyncLoad = g_DsAsyncLoadIndex;
    CopyMap(g_DsAsyncLoadIndex, e.text, &e.num);
    if (e.num.count("response_headers")) {
        // The entry holds the index of a second map, which has to be looked up and copied now,
        // while the event is being fired.
        int headers = (int)e.num["response_headers"];
        e.headersMapLive = DsMap_Get(headers) != nullptr;
        CopyMap(headers, e.headers, nullptr);
    }
    HttpTest::Events().push_back(e);
}

void CaptureConsole(const char* text) { HttpTest::Console() += text ? text : ""; }

}  // namespace

void HttpTests_InitTables() {
    static bool tables = false;
    // SetUp runs for every test, but the tables must be set up once per process.
    if (!tables) {
        Variable_InitTables(0, 256, 0);
        tables = true;
    }
}

std::vector<FiredEvent>& HttpTest::Events() {
    static std::vector<FiredEvent> events;
    return events;
}

std::string& HttpTest::Console() {
    static std::string console;
    return console;
}

void HttpTest::SetUp() {
    char pattern[] = "/tmp/zkhttpXXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    ASSERT_TRUE(Directory_CreatePath(root + "/game/"));
    ASSERT_TRUE(Directory_CreatePath(root + "/xdg"));
    // Set before the LoadSave calls, so that the save area they work out lies under the temporary
    // root and not in the user's home.
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    m_oldCwd = HostPaths_CurrentFolder();
    ASSERT_EQ(chdir((root + "/game/").c_str()), 0);
    LoadSave_Reset();
    LoadSave_SetGameName("HttpGame", false);
    LoadSave_SetProgramFolder((root + "/game/").c_str());
    LoadSave_SetWorkingDirectory((root + "/game/").c_str());
    save = LoadSave_GetSavePrePend();

    HttpTests_InitTables();
    Function_Clear();
    Function_Http_Register();
    g_ErrorThrowMode = false;
    g_ErrorHeadless = true;
    AsyncEvent_DropAll();
    Events().clear();
    Console().clear();
    AsyncEvent_SetFireHandler(Record);
    Console_SetOutputCallback(CaptureConsole);
    std::string error;
    ASSERT_TRUE(HostHttp_Init(&error)) << error;
    // Cookies are kept beyond a single transfer; one set in an earlier test could otherwise be
    // sent in this one.
    HostHttp_ClearCookies();
    g_HttpUsed = false;
}

void HttpTest::TearDown() {
    // Requests still running are finished first, while the event handler, the console callback and
    // the folders they may use are still in place.
    HTTP_FinishPending();
    HTTP_SetThreadStarter(nullptr);
    AsyncEvent_DropAll();
    AsyncEvent_SetFireHandler(nullptr);
    Console_SetOutputCallback(nullptr);
    g_ErrorHeadless = false;
    TempString_Reset();
    LoadSave_Reset();
    // SetUp may have stopped before the old folder was noted, hence the check. The process leaves
    // the temporary tree before it is removed.
    if (!m_oldCwd.empty()) (void)!chdir(m_oldCwd.c_str());
    HostPaths_RemoveTree(root.c_str());
}

HVal HttpTest::Call(const char* name, std::initializer_list<HVal> args) {
    int id = -1;
    HVal result;
    if (!Function_Find(name, &id)) {
        ADD_FAILURE() << "no built-in " << name;
        return result;
    }
    BuiltinFunction* entry = Function_Entry(id);
    std::vector<RValue> raw;
    for (const HVal& a : args) raw.push_back(a.v);  // borrowed, as the table's callers do
    BuiltinFunction* saved = CurrentBuiltinEntry;
    CurrentBuiltinEntry = entry;
    try {
        entry->function(result.v, nullptr, nullptr, (int)raw.size(), raw.empty() ? nullptr : raw.data());
    } catch (const ZKKSLException&) {
    }
    CurrentBuiltinEntry = saved;
    return result;
}

bool HttpTest::PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit. Testing it again after the pass avoids a needless sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ProcessHttpRequests();
        if (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

FiredEvent HttpTest::Complete(double id, int timeoutMs) {
    FiredEvent found;
    PumpUntil(
        [&] {
            // The whole list is searched, so a completion that fired during an earlier wait is
            // still found. Progress events of the same id are passed over.
            for (const FiredEvent& e : Events())
                if (e.N("id") == id && !e.IsProgress()) {
                    found = e;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

std::vector<FiredEvent> HttpTest::EventsOf(double id) const {
    std::vector<FiredEvent> out;
    for (const FiredEvent& e : Events())
        if (e.N("id") == id) out.push_back(e);
    return out;
}

int MakeMap(std::initializer_list<std::pair<const char*, const char*>> entries) {
    int index = DsMap_CreateEx(0);
    for (const auto& [k, v] : entries) DsMap_AddString(index, k, v);
    return index;
}
