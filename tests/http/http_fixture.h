// Shared fixture of the HTTP tests: a save area, the HTTP built-ins in the built-in table,
// every async event recorded with a copy of its map (and of the response-headers map while it
// still exists), the debug console captured, and a pump that runs dispatch passes until an
// event arrives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "tests/support/LoopbackHttpServer.h"

// A value that releases itself.
struct HVal {
    RValue v;
    HVal() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    HVal(double d) { v.val = d; v.flags = 0; v.kind = VALUE_REAL; }
    HVal(int d) : HVal((double)d) {}
    HVal(const char* text);
    HVal(const std::string& text) : HVal(text.c_str()) {}
    HVal(const HVal& o);
    HVal& operator=(const HVal& o);
    ~HVal();
    double Num() const;
    std::string Str() const;  // "<not a string>" for other kinds
};

// One fired event with its map copied.
struct FiredEvent {
    int number = -1;                                   // Other event number
    int asyncLoad = -1;                                // async_load while it ran
    std::map<std::string, std::string> text;           // entries holding strings
    std::map<std::string, double> num;                 // entries holding numbers
    std::map<std::string, std::string> headers;        // the response-headers map, when named
    bool headersMapLive = false;                       // that map existed during the event

    bool Has(const std::string& key) const { return text.count(key) || num.count(key); }
    double N(const std::string& key) const { auto it = num.find(key); return it == num.end() ? -999 : it->second; }
    std::string T(const std::string& key) const { auto it = text.find(key); return it == text.end() ? "<none>" : it->second; }
    bool IsProgress() const { return N("status") == 1 && !Has("http_status"); }
};

class HttpTest : public ::testing::Test {
public:
    // Every event fired since SetUp; the debug-console text since SetUp.
    static std::vector<FiredEvent>& Events();
    static std::string& Console();

protected:
    void SetUp() override;
    void TearDown() override;

    // Calls a built-in by name.
    HVal Call(const char* name, std::initializer_list<HVal> args = {});
    // Runs dispatch passes until the completion event of request id fired and returns a copy;
    // an event numbered -1 after the time limit.
    FiredEvent Complete(double id, int timeoutMs = 20000);
    // Runs dispatch passes until pred holds; false after the time limit.
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000);
    // Events of one request id.
    std::vector<FiredEvent> EventsOf(double id) const;
    bool ConsoleHas(const std::string& part) const { return Console().find(part) != std::string::npos; }

    std::string root;  // temporary root
    std::string save;  // the save area, ends in '/'

private:
    std::string m_oldCwd;
};

// The variable-name tables, once per test program.
void HttpTests_InitTables();

// A ds_map made from pairs of texts; its index.
int MakeMap(std::initializer_list<std::pair<const char*, const char*>> entries);
