// The log-in screens driven as a player drives them: the mouse moved, pressed and released in the
// window (taps on the text fields open their prompts, whose answers the scripted dialog back end
// gives), against the stand-in web API and game server.
#pragma once

#include <string>
#include <vector>

#include "ProtocolFixture.h"

namespace gametest {

class LoginTest : public ProtocolTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the game and lets the log-in screen settle (its window fit and first steps).
    void StartGame(int webPort = 0, const std::string& configText = "");
    // The characters the stand-in gives every account from now on.
    void SetCharacters(const std::vector<std::string>& names);

    // Window position of a point in GUI / room coordinates (the log-in screens show the room whole
    // at GUI size).
    int WindowX(double x) const;
    int WindowY(double y) const;
    void MoveMouse(double x, double y);
    // Press and release of a mouse button over a point, a frame apart (a tap for the gesture
    // recogniser, whose clock stands still while the button is down).
    void Click(double x, double y, int button = 1);
    void Press(double x, double y, int button = 1);
    void Release(double x, double y, int button = 1);

    // Taps a text field and answers its prompt with text (the prompt stays open for `polls` polls).
    void Type(int fieldObject, const std::string& text, int polls = 0);
    // The field's `value`.
    std::string FieldValue(int fieldObject) const;
    // The centre of the first instance of an object, from its bounding box.
    void Centre(int object, double* x, double* y) const;
    void ClickObject(int object, int button = 1);

    // The web requests of one kind ("POST /login") since the test began.
    std::vector<StandinRecord> WebRequests(const std::string& kind);
    // Runs a few frames more.
    void Settle(int frames = 3);

    int64_t (*savedClock)() = nullptr;
};

// True when two JSON texts hold the same value (member order aside).
bool SameJson(const std::string& a, const std::string& b);

// The fake clock of the gesture recogniser: moves only when the tests say so.
extern int64_t g_loginTestClock;

}  // namespace gametest
