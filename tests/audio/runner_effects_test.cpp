// The runner with audio effect structs made and changed by a script: defaults, options structs,
// clamping of written properties, EQ bands, a struct in a bus slot, the read-only "type", and
// types that make no effect.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RunnerScript.h"
#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter_Audio.h"

namespace {

class RunnerEffectsTest : public RunnerTestBase {
protected:
    RunnerEffectsTest() : RunnerTestBase("zk_effects_runner_") {}
    // Runs the game; a run that ends on a script error exits with a failure code.
    std::string Run(datafile::DataFileWriter& w, bool endsOnError = false)
    {
        const std::string game = dir + "/effects.win";
        EXPECT_TRUE(WriteFileBytes(game, w.Build()));
        ChildResult r = RunChild(runner, {"-game", game},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ZK_AUDIO_OUTPUT=sink:800",
                                  "XDG_DATA_HOME=" + dir + "/xdg", "XDG_CONFIG_HOME=" + dir + "/cfg"},
                                 60000);
        EXPECT_FALSE(r.timedOut) << r.out << r.err;
        if (endsOnError) EXPECT_NE(r.exitCode, 0) << r.out << r.err;
        else EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.out + r.err;
    }
    // One room with one instance of obj_fx, whose Create event is the test's code.
    static void Game(datafile::DataFileWriter& w, bool audioEnabled = true)
    {
        datafile::HeaderSpec h;
        h.gameName = "EffectsGame";
        h.roomOrder = {0};
        w.Header(h);
        datafile::OptionsSpec o;
        if (audioEnabled) o.flags |= 1u << 2;  // audio enabled
        w.Options(o);
        datafile::ObjectSpec obj;
        obj.name = "obj_fx";
        obj.events = {{0, 0, 0}};
        w.Objects({obj});
        datafile::RoomSpec r;
        r.name = "rm_fx";
        r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
        w.Rooms({r});
    }
};

// show(label + string(e.<name>))
void ShowProperty(VMAssembler& a, const char* label, const char* name)
{
    Show(a, label, [name](VMAssembler& b) { Var(b, "e").PushV(-9, name); });
}

// e.<name> = value
void SetProperty(VMAssembler& a, const char* name, double value)
{
    Real(a, value);
    Var(a, "e").Pop(-9, name);
}

TEST_F(RunnerEffectsTest, ScriptsCreateEffectsAndReadBackClampedProperties)
{
    datafile::DataFileWriter w;
    Game(w);
    VMAssembler create("ksl_Object_obj_fx_Create_0");
    Assign(create, "e", [](VMAssembler& a) { Real(a, 1).Call("audio_effect_create", 1); });  // delay
    ShowProperty(create, "delay type=", "type");
    ShowProperty(create, "delay time=", "time");
    ShowProperty(create, "delay mix=", "mix");
    ShowProperty(create, "delay bypass=", "bypass");
    SetProperty(create, "time", 7);
    ShowProperty(create, "time after 7=", "time");
    SetProperty(create, "feedback", -3);
    ShowProperty(create, "feedback after -3=", "feedback");
    SetProperty(create, "bypass", 0.7);
    ShowProperty(create, "bypass after 0.7=", "bypass");
    Assign(create, "e", [](VMAssembler& a) { Real(a, 0).Call("audio_effect_create", 1); });  // bitcrusher
    SetProperty(create, "factor", 20.9);
    ShowProperty(create, "factor after 20.9=", "factor");
    SetProperty(create, "resolution", 1);
    ShowProperty(create, "resolution after 1=", "resolution");
    Assign(create, "e", [](VMAssembler& a) { Real(a, 3).Call("audio_effect_create", 1); });  // high-pass
    SetProperty(create, "cutoff", 30000);
    ShowProperty(create, "cutoff after 30000=", "cutoff");
    SetProperty(create, "q", 0);
    ShowProperty(create, "q after 0=", "q");
    Assign(create, "e", [](VMAssembler& a) { Real(a, 10).Call("audio_effect_create", 1); });  // EQ
    Show(create, "eq1 freq=", [](VMAssembler& b) { Var(b, "e").PushV(-9, "eq1").PushV(-9, "freq"); });
    // e.eq3.gain = 9
    Real(create, 9);
    Var(create, "e").PushV(-9, "eq3").Pop(-9, "gain");
    Show(create, "eq3 gain=", [](VMAssembler& b) { Var(b, "e").PushV(-9, "eq3").PushV(-9, "gain"); });
    Show(create, "type 11=", [](VMAssembler& b) { Real(b, 11).Call("audio_effect_create", 1); });

    // Options structs: audio_effect_create(type, json_parse(text)).
    const struct {
        const char* label;
        int type;
        const char* options;
        const char* property;
    } made[] = {
        {"gain from 3=", 2, R"({"gain":3})", "gain"},
        {"gain from -1=", 2, R"({"gain":-1})", "gain"},
        {"factor from 20.9=", 0, R"({"factor":20.9,"resolution":1})", "factor"},
        {"resolution from 1=", 0, R"({"factor":20.9,"resolution":1})", "resolution"},
        {"bypass from 0.7=", 2, R"({"bypass":0.7})", "bypass"},
        {"eq1 freq from options=", 10, R"({"eq1":{"freq":800}})", nullptr},
    };
    for (const auto& m : made) {
        Assign(create, "e", [&m](VMAssembler& a) {
            Str(a, m.options).Call("json_parse", 1);
            Real(a, m.type).Call("audio_effect_create", 2);
        });
        if (m.property) ShowProperty(create, m.label, m.property);
        else Show(create, m.label, [](VMAssembler& b) { Var(b, "e").PushV(-9, "eq1").PushV(-9, "freq"); });
    }

    // audio_bus_main.effects[0] = e; the slot gives the struct back.
    Assign(create, "e", [](VMAssembler& a) { Real(a, 1).Call("audio_effect_create", 1); });
    SetProperty(create, "time", 0.5);
    Var(create, "e");
    create.PushV(-1, "audio_bus_main").PushI(0).Pop(-9, "effects", VMT_VAR, VMREF_CODE_IN_WORD);
    Show(create, "slot time=", [](VMAssembler& b) {
        b.PushV(-1, "audio_bus_main").PushI(0).PushV(-9, "effects", VMREF_CODE_IN_WORD).PushV(-9, "time");
    });
    create.Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    const std::string all = Run(w);
    for (const char* line : {"delay type=1", "delay time=0.20", "delay mix=0.35", "delay bypass=0", "time after 7=5",
                             "feedback after -3=0", "bypass after 0.7=1", "factor after 20.9=20",
                             "resolution after 1=2", "cutoff after 30000=20000", "q after 0=1", "eq1 freq=500",
                             "eq3 gain=9", "type 11=undefined", "gain from 3=3", "gain from -1=0",
                             "factor from 20.9=20", "resolution from 1=2", "bypass from 0.7=0",
                             "eq1 freq from options=800", "slot time=0.50"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}

// Effect structs are script values of their own: a game whose options leave audio off still
// makes them and reads and writes their properties.
// A band of the EQ takes any object member of the options as its own options: a struct, another
// effect struct or an engine object such as a bus, whose properties are read through their
// accessors, while the rows a member lacks take the band type's defaults. A member that is not
// an object leaves the band at the EQ's own settings.
TEST_F(RunnerEffectsTest, EQBandsTakeObjectMembersAsTheirOptions)
{
    datafile::DataFileWriter w;
    Game(w);
    VMAssembler create("ksl_Object_obj_fx_Create_0");
    enum Member { InJson, Bus, PeakingStruct };
    const struct {
        const char* label;
        const char* json;  // the options struct
        Member member;     // what is put into o.eq1 after the parse, if anything
    } cases[] = {
        {"struct member", R"({"eq1":{"freq":800}})", InJson},
        {"bus member", "{}", Bus},
        {"effect struct member", "{}", PeakingStruct},
        {"number member", R"({"eq1":5})", InJson},
    };
    for (const auto& c : cases) {
        Assign(create, "o", [&c](VMAssembler& a) { Str(a, c.json).Call("json_parse", 1); });
        if (c.member == Bus) {
            create.Call("audio_bus_create", 0);
            Var(create, "o").Pop(-9, "eq1");
        } else if (c.member == PeakingStruct) {
            // o.eq1 = audio_effect_create(7, json_parse(...)); its "bypass" is then written as true
            Str(create, R"({"freq":800,"q":3,"gain":2})").Call("json_parse", 1);
            Real(create, 7).Call("audio_effect_create", 2);
            Var(create, "o").Pop(-9, "eq1");
            Real(create, 1);
            Var(create, "o").PushV(-9, "eq1").Pop(-9, "bypass");
        }
        Assign(create, "e", [](VMAssembler& a) {
            Var(a, "o");
            Real(a, 10).Call("audio_effect_create", 2);
        });
        for (const char* property : {"freq", "q", "gain", "bypass"}) {
            const std::string label = std::string(c.label) + " " + property + "=";
            Show(create, label.c_str(), [property](VMAssembler& b) { Var(b, "e").PushV(-9, "eq1").PushV(-9, property); });
        }
        const std::string label = std::string(c.label) + " eq2 gain=";
        Show(create, label.c_str(), [](VMAssembler& b) { Var(b, "e").PushV(-9, "eq2").PushV(-9, "gain"); });
    }
    create.Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    const std::string all = Run(w);
    for (const char* line :
         {"struct member freq=800", "struct member q=1", "struct member gain=0.01", "struct member bypass=0",
          "struct member eq2 gain=1", "bus member freq=1500", "bus member q=1", "bus member gain=1",
          "bus member bypass=0", "bus member eq2 gain=1", "effect struct member freq=800",
          "effect struct member q=3", "effect struct member gain=2", "effect struct member bypass=1",
          "effect struct member eq2 gain=1", "number member freq=500", "number member q=1",
          "number member gain=1", "number member bypass=0", "number member eq2 gain=1"})
        EXPECT_NE(all.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << all;
}

TEST_F(RunnerEffectsTest, WithAudioOffInTheOptionsEffectStructsAreStillMade)
{
    datafile::DataFileWriter w;
    Game(w, false);
    VMAssembler create("ksl_Object_obj_fx_Create_0");
    Assign(create, "e", [](VMAssembler& a) { Real(a, 2).Call("audio_effect_create", 1); });  // gain
    ShowProperty(create, "gain=", "gain");
    SetProperty(create, "gain", 3);
    ShowProperty(create, "gain after 3=", "gain");
    create.Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    const std::string all = Run(w);
    for (const char* line : {"gain=0.50", "gain after 3=3"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}

TEST_F(RunnerEffectsTest, WritingTheReadOnlyTypeIsAScriptError)
{
    datafile::DataFileWriter w;
    Game(w);
    VMAssembler create("ksl_Object_obj_fx_Create_0");
    Assign(create, "e", [](VMAssembler& a) { Real(a, 2).Call("audio_effect_create", 1); });
    SetProperty(create, "type", 4);
    Show(create, "after the write=", [](VMAssembler& b) { Var(b, "e").PushV(-9, "type"); });
    create.Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    const std::string all = Run(w, true);
    EXPECT_NE(all.find("Unable to set property"), std::string::npos) << all;
    EXPECT_EQ(all.find("after the write="), std::string::npos) << all;
}

// A NaN written to a property is stored as it is and read back; the struct's processing object
// in a bus slot takes the row's minimum in its place, so the bus keeps playing.
TEST_F(RunnerEffectsTest, ANaNWrittenToAPropertyIsStoredAsItIs)
{
    datafile::DataFileWriter w;
    Game(w);
    VMAssembler create("ksl_Object_obj_fx_Create_0");
    Assign(create, "e", [](VMAssembler& a) { Real(a, 1).Call("audio_effect_create", 1); });  // delay
    Var(create, "e");
    create.PushV(-1, "audio_bus_main").PushI(0).Pop(-9, "effects", VMT_VAR, VMREF_CODE_IN_WORD);
    SetProperty(create, "time", std::nan(""));
    SetProperty(create, "mix", 1);
    Show(create, "time is nan=", [](VMAssembler& b) { Var(b, "e").PushV(-9, "time").Call("is_nan", 1); });
    Assign(create, "e", [](VMAssembler& a) { Real(a, 0).Call("audio_effect_create", 1); });  // bitcrusher
    SetProperty(create, "factor", std::nan(""));
    Show(create, "factor is nan=", [](VMAssembler& b) { Var(b, "e").PushV(-9, "factor").Call("is_nan", 1); });
    create.Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    const std::string all = Run(w);
    for (const char* line : {"time is nan=1", "factor is nan=1"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}

}  // namespace
