// Fixture of the input tests: the built-in families of input registered in-process, calls by
// name with owned argument values, runtime errors and console lines captured, and the async
// events fired by the dispatch recorded with their maps.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

// A value that releases itself.
struct Val {
    RValue v;
    Val();
    Val(double d);
    Val(int d) : Val(static_cast<double>(d)) {}
    Val(const char* text);
    Val(const std::string& text) : Val(text.c_str()) {}
    Val(const Val& o);
    Val& operator=(const Val& o);
    ~Val();
    uint32_t kind() const;
    double real() const;
    std::string str() const;
};

// One fired async event: its number and its map as texts (numbers as "%g").
struct FiredEvent {
    int number = 0;
    std::map<std::string, std::string> map;
    std::string operator[](const std::string& key) const {
        auto it = map.find(key);
        return it == map.end() ? "<none>" : it->second;
    }
};

class InputTest : public ::testing::Test {
public:
    static std::vector<std::string>& Errors();
    static std::vector<std::string>& Lines();

protected:
    void SetUp() override;
    void TearDown() override;

    // Calls a built-in by name with borrowed copies of the arguments.
    static Val Call(const char* name, std::initializer_list<Val> args = {});
    static double Num(const char* name, std::initializer_list<Val> args = {}) { return Call(name, args).real(); }

    // The async events fired since the last call (one dispatch pass is run first).
    static std::vector<FiredEvent> Dispatch();
    static bool LineSeen(const std::string& part);
};
