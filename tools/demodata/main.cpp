// Demo data builder: writes the small demo game that scripts/run starts: one room with a
// controller, two walls and a ball whose Create and Step events (bytecode) keep it bouncing
// inside the room; the controller says once, from its first frame, that the demo runs. Made with
// the same writer and bytecode assembler that the tests use.
#include <cstdio>

#include "Files/Code/VM_Assembler.h"
#include "tests/support/DataFileWriter.h"

namespace {
datafile::CodeSpec Code(datafile::DataFileWriter& w, VMAssembler& a)
{
    std::string error;
    if (!a.Finish(error)) std::fprintf(stderr, "demodata: %s: %s\n", a.Name().c_str(), error.c_str());
    datafile::CodeSpec code;
    code.name = a.Name();
    code.words = a.Words();
    for (const auto& r : a.VariableRefs()) code.varRefs.push_back({r.word, r.name, r.topBits});
    for (const auto& r : a.FunctionRefs()) code.funcRefs.push_back({r.word, r.name});
    for (const auto& r : a.StringRefs()) code.words[r.word + 1] = static_cast<uint32_t>(w.String(r.name));
    return code;
}

// if (self.name <kind> limit) self.target = value
void Bounce(VMAssembler& a, const char* name, int kind, int16_t limit, const char* target, int16_t value)
{
    int skip = a.Label();
    a.PushV(-1, name).PushShort(limit).Set(kind, VMT_INT, VMT_VAR).Bf(skip);
    a.PushShort(value).Pop(-1, target, VMT_INT);
    a.Bind(skip);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: demodata <output data file>\n");
        return 2;
    }
    datafile::DataFileWriter w;

    datafile::HeaderSpec header;
    header.version = 15;
    header.major = 1;
    header.gameName = "ZelkDemo";
    header.displayName = "Zelk Demo";
    header.windowWidth = 640;
    header.windowHeight = 480;
    header.lastInstanceId = 100010;
    header.featureBits = -1;
    header.roomOrder = {0};
    w.Header(header);

    datafile::OptionsSpec options;
    options.constants = {{"@@VersionMajor", "1"}, {"@@VersionMinor", "0"}};
    w.Options(options);

    datafile::LangSpec lang;
    lang.entryIds = {"title"};
    lang.languages = {{"English", "en", {"Zelk Demo"}}};
    w.Language(lang);

    VMAssembler create("ksl_Object_objBall_Create_0");
    create.PushShort(4).Pop(-1, "hspeed", VMT_INT).PushShort(3).Pop(-1, "vspeed", VMT_INT).Exit();
    VMAssembler step("ksl_Object_objBall_Step_0");
    Bounce(step, "x", 1, 16, "hspeed", 4);    // x < 16: go right
    Bounce(step, "x", 6, 624, "hspeed", -4);  // x > 624: go left
    Bounce(step, "y", 1, 16, "vspeed", 3);
    Bounce(step, "y", 6, 464, "vspeed", -3);
    step.Exit();
    // The controller's alarm fires in the first frame and prints that the demo runs.
    VMAssembler controllerCreate("ksl_Object_objController_Create_0");
    controllerCreate.PushShort(1).Pop(-1, "alarm", VMT_INT).Exit();
    VMAssembler controllerAlarm("ksl_Object_objController_Alarm_0");
    controllerAlarm.PushS("Demo running").Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz().Exit();
    w.AddCode(Code(w, create));
    w.AddCode(Code(w, step));
    w.AddCode(Code(w, controllerCreate));
    w.AddCode(Code(w, controllerAlarm));
    w.AddVariable({"demo_score", -1, 2});

    w.Objects({
        datafile::ObjectSpec{.name = "objController", .depth = -100, .events = {{0, 0, 2}, {2, 0, 3}}},
        datafile::ObjectSpec{.name = "objWall", .solid = true, .depth = 10, .events = {}},
        datafile::ObjectSpec{.name = "objBall", .depth = 0, .events = {{0, 0, 0}, {3, 0, 1}}},
    });

    datafile::RoomSpec room;
    room.name = "rmDemo";
    room.caption = "Zelk Demo";
    room.width = 640;
    room.height = 480;
    room.speed = 60;
    room.backgroundColour = 0x402010;
    room.instances = {
        {.x = 0, .y = 0, .objectIndex = 0, .id = 100001},
        {.x = 32, .y = 448, .objectIndex = 1, .id = 100002},
        {.x = 608, .y = 448, .objectIndex = 1, .id = 100003},
        {.x = 320, .y = 240, .objectIndex = 2, .id = 100004},
    };
    w.Rooms({room});

    if (!w.Save(argv[1])) {
        std::fprintf(stderr, "demodata: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
