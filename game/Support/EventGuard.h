// The last guard of the game's own code: a runtime error raised inside an object event (Create,
// Step, Draw, Draw GUI, Alarm, key, mouse, async, ...) abandons that event for that instance in
// that frame and is written once per object and event as "Skipped <object> <event>: <error>";
// the client keeps running.
#pragma once

#include <string>

namespace game {

// Installs the guard (the runner's hook for errors of compiled events).
void InstallEventGuard();
// The events abandoned since start-up (each one counted, reported or not).
int SkippedEvents();
// The name an event is reported under: "Create", "Step", "Draw GUI", "Alarm 0", "Key Press 13", ...
std::string EventTitle(int type, int number);

}  // namespace game
