// Event, alarm and game-speed built-ins (see Function_Event.h).
#include "Files/Function/Function_Event.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"

// Carries script calls for events, alarms and game speed to services reached through function
// pointers. The pointers start out null and are tested before use, so a call made too early does
// nothing, returns a default or, for an inherited event, raises an error. Game speed falls back on
// a local value when no other owner is installed. Scripts enter through the F_ functions, while
// Event_Inherited and Event_Perform can also be called directly.
void (*g_pfnEventPerformObject)(CInstance*, CInstance*, int, int, int) = nullptr;
void (*g_pfnEventPerformOwn)(CInstance*, CInstance*, int, int) = nullptr;
bool (*g_pfnEventCurrent)(int*, int*, int*) = nullptr;
bool (*g_pfnObjectExists)(int) = nullptr;
int (*g_pfnObjectParent)(int) = nullptr;
double (*g_pfnInstanceGetAlarm)(CInstance*, int) = nullptr;
void (*g_pfnInstanceSetAlarm)(CInstance*, int, double) = nullptr;
void (*g_pfnAsyncEventPost)(int, int) = nullptr;
double (*g_pfnGameSpeedGetFPS)() = nullptr;
void (*g_pfnGameSpeedSetFPS)(double) = nullptr;
double (*g_pfnGameSpeedRecordFPS)() = nullptr;

namespace {
// Read and written only while the matching game-speed service is null.
double g_gameSpeedFPS = 60.0;  // frames per second of the game-speed record
}

double GameSpeed_GetFPSValue() { return g_pfnGameSpeedGetFPS ? g_pfnGameSpeedGetFPS() : g_gameSpeedFPS; }

double GameSpeed_RecordFPS() { return g_pfnGameSpeedRecordFPS ? g_pfnGameSpeedRecordFPS() : g_gameSpeedFPS; }

// Getter and setter are tested separately, so an owner of the game speed must install both; with
// just one, a rate that was set would not be the one read back.
void GameSpeed_SetFPSValue(double fps) {
    if (g_pfnGameSpeedSetFPS) g_pfnGameSpeedSetFPS(fps);
    else g_gameSpeedFPS = fps;
}

void Event_Perform(CInstance* self, CInstance* other, int object, int type, int number) {
    if (g_pfnEventPerformObject) g_pfnEventPerformObject(self, other, object, type, number);
}

// Only the object changes on the way to the parent: if object 5 with parent 2 is running type 7,
// number 10, the call becomes object 2, type 7, number 10. Without a parent lookup, -1 is passed
// as the object.
void Event_Inherited(CInstance* self, CInstance* other) {
    int object = -1, type = 0, number = 0;
    bool running = g_pfnEventCurrent && g_pfnEventCurrent(&object, &type, &number);
    // Short-circuiting matters here: object is looked up only after an event is known to be
    // running.
    if (!running || !g_pfnObjectExists || !g_pfnObjectExists(object)) {
        Runtime_Error("Attempt to dispatch event on non-instance object");
        return;
    }
    int parent = g_pfnObjectParent ? g_pfnObjectParent(object) : -1;
    Event_Perform(self, other, parent, type, number);
}

void F_EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*) { Event_Inherited(self, other); }

void F_EventPerform(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    int type = Arg_GetInt32(argc, args, 0), number = Arg_GetInt32(argc, args, 1);
    if (g_pfnEventPerformOwn) g_pfnEventPerformOwn(self, other, type, number);
}

void F_EventPerformObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    int object = Arg_GetInt32(argc, args, 0), type = Arg_GetInt32(argc, args, 1), number = Arg_GetInt32(argc, args, 2);
    Event_Perform(self, other, object, type, number);
}

void F_EventUser(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The sum in 64 bits, kept to its low 32 bits as the event number: 2147483647 + 10 wraps.
    const int n = static_cast<int32_t>(static_cast<int64_t>(Arg_GetInt32(argc, args, 0)) + 10);
    // User events share type 7 with their number shifted by 10, so argument 0 runs number 10 and
    // argument 15 runs number 25.
    if (g_pfnEventPerformOwn) g_pfnEventPerformOwn(self, other, 7, n);
}

void F_EventPerformAsync(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    int event = Arg_GetInt32(argc, args, 0), map = Arg_GetInt32(argc, args, 1);
    // The script gives the event first, while the service expects the map first, so the two are
    // swapped here.
    if (g_pfnAsyncEventPost) g_pfnAsyncEventPost(map, event);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    int n = Arg_GetInt32(argc, args, 0);
    // Alarms run from 0 to 11; alarm 12, or a call without an instance, gives -1.
    if (n < 0 || n > 11 || !self || !g_pfnInstanceGetAlarm) {
        RValue_AssignReal(&result, -1);
        return;
    }
    RValue_AssignReal(&result, g_pfnInstanceGetAlarm(self, n));
}

void F_AlarmSet(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    int n = Arg_GetInt32(argc, args, 0);
    // Converted to an integer first, so a fraction does not reach the service although it takes a
    // double.
    double steps = Arg_GetInt32(argc, args, 1);
    if (n < 0 || n > 11 || !self || !g_pfnInstanceSetAlarm) return;
    g_pfnInstanceSetAlarm(self, n, steps);
}

void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int kind = Arg_GetInt32(argc, args, 0);
    // The record's own frame rate decides: with none set the speed is 0, not the measured rate.
    if (!(GameSpeed_RecordFPS() > 0)) {
        RValue_AssignReal(&result, 0);
        return;
    }
    double fps = GameSpeed_GetFPSValue();
    // Kind 0 gives frames per second, any other kind microseconds per frame: 60 becomes about
    // 16666.67.
    RValue_AssignReal(&result, kind == 0 ? fps : 1000000.0 / fps);
}

void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    double value = Arg_GetReal(argc, args, 0);
    int kind = Arg_GetInt32(argc, args, 1);
    if (value < 0) {
        Runtime_Error("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is stored for either kind before the division below, which would otherwise give
    // infinity.
    if (value == 0) {
        GameSpeed_SetFPSValue(0);
        return;
    }
    // Kind 1 takes microseconds per frame, so 20000 sets 50 frames per second; a kind other than 0
    // and 1 changes nothing.
    if (kind == 0) GameSpeed_SetFPSValue(value);
    else if (kind == 1) GameSpeed_SetFPSValue(1000000.0 / value);
}
