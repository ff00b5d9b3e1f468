// The runner with audio effect structs made and changed by a script: defaults, options structs,
// clamping of written properties, EQ bands, a struct in a bus slot, the read-only "type", and
// types that make no effect.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RunnerAudioGame.h"
#include "RunnerScript.h"

namespace {

class RunnerEffectsTest : public RunnerAudioTest {
protected:
    RunnerEffectsTest() : RunnerAudioTest("zk_effects_runner_", "effects.win") {}
    // Runs the game; a run that ends on a script error exits with a failure code.
    std::string Run(datafile::DataFileWriter& w, bool endsOnError = false)
    {
        return RunnerAudioTest::Run(w, {}, endsOnError);
    }
    // One room with one instance of obj_fx, whose Create event is the test's code (and whose
    // Step event, with a step, is code 1).
    static void Game(datafile::DataFileWriter& w, bool audioEnabled = true, bool withStep = false)
    {
        std::vector<datafile::EventSpec> events = {{0, 0, 0}};
        if (withStep) events.push_back({3, 0, 1});
        AddAudioGame(w, {.gameName = "EffectsGame",
                         .objectName = "obj_fx",
                         .roomName = "rm_fx",
                         .events = events,
                         .audioEnabled = audioEnabled});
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
        {"shape from 2.7=", 6, R"({"shape":2.7})", "shape"},
        {"shape from 4.5=", 6, R"({"shape":4.5})", "shape"},
        {"shape from 9=", 6, R"({"shape":9})", "shape"},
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
                             "eq1 freq from options=800", "shape from 2.7=2", "shape from 4.5=4",
                             "shape from 9=4", "slot time=0.50"})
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
    // The effect's "type" and an EQ's band properties have getters only.
    const struct {
        int type;
        const char* property;
    } cases[] = {{2, "type"}, {10, "eq1"}, {10, "hicut"}};
    for (const auto& c : cases) {
        datafile::DataFileWriter w;
        Game(w);
        VMAssembler create("ksl_Object_obj_fx_Create_0");
        Assign(create, "e", [&c](VMAssembler& a) { Real(a, c.type).Call("audio_effect_create", 1); });
        SetProperty(create, c.property, 4);
        Show(create, "after the write=", [&c](VMAssembler& b) { Var(b, "e").PushV(-9, c.property); });
        create.Call("game_end", 0).Popz().Exit();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);

        const std::string all = Run(w, true);
        EXPECT_NE(all.find("Unable to set property"), std::string::npos) << c.property << "\n" << all;
        EXPECT_EQ(all.find("after the write="), std::string::npos) << c.property << "\n" << all;
    }
}

// Emitters move between buses; a bus the script drops is collected, its emitters fall back to
// the main bus and its list entry serves the next bus. The game then ends with emitters on
// buses, through the audio shutdown.
TEST_F(RunnerEffectsTest, EmittersOfACollectedBusFallBackToTheMainBus)
{
    datafile::DataFileWriter w;
    Game(w, true, true);
    VMAssembler create("ksl_Object_obj_fx_Create_0");
    auto emittersOf = [](const char* bus) {
        return [bus](VMAssembler& a) { a.PushV(-1, bus).Call("audio_bus_get_emitters", 1); };
    };
    auto busIs = [](const char* emitter, const char* bus) {
        return [emitter, bus](VMAssembler& a) {
            a.PushV(-1, bus);
            Var(a, emitter).Call("audio_emitter_get_bus", 1).Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
        };
    };
    for (const char* e : {"e0", "e1", "e2"}) Assign(create, e, [](VMAssembler& a) { a.Call("audio_emitter_create", 0); });
    Assign(create, "a", [](VMAssembler& a) { a.Call("audio_bus_create", 0); });
    Assign(create, "b", [](VMAssembler& a) { a.Call("audio_bus_create", 0); });
    for (const char* e : {"e0", "e1"}) {
        Var(create, "a");
        Var(create, e).Call("audio_emitter_bus", 2).Popz();
    }
    // The same bus again changes nothing; a move from a to b leaves a without the emitter.
    Var(create, "a");
    Var(create, "e0").Call("audio_emitter_bus", 2).Popz();
    Show(create, "on a=", emittersOf("a"));
    Var(create, "b");
    Var(create, "e1").Call("audio_emitter_bus", 2).Popz();
    Show(create, "a after move=", emittersOf("a"));
    Show(create, "b after move=", emittersOf("b"));
    // Clearing the main bus does nothing; clearing b sends e1 home.
    create.PushV(-1, "audio_bus_main").Call("audio_bus_clear_emitters", 1).Popz();
    Show(create, "main after clear=", emittersOf("audio_bus_main"));
    Var(create, "b").Call("audio_bus_clear_emitters", 1).Popz();
    Show(create, "b after clear=", emittersOf("b"));
    Show(create, "e1 on main=", busIs("e1", "audio_bus_main"));
    // Drop a (with e0 on it); the collection runs at the end of the frame.
    Real(create, 0).Pop(-1, "a");
    create.Call("gc_collect", 0).Popz();
    Real(create, 0).Pop(-1, "t");
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    VMAssembler step("ksl_Object_obj_fx_Step_0");
    Var(step, "t");
    Real(step, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, "t");
    AtStep(step, 3, [&](VMAssembler& a) {
        Show(a, "e0 on main=", busIs("e0", "audio_bus_main"));
        Show(a, "main after collect=", emittersOf("audio_bus_main"));
        // e2 goes to a fresh bus in the freed entry, and stays there as the game ends.
        Assign(a, "c", [](VMAssembler& b) { b.Call("audio_bus_create", 0); });
        Var(a, "c");
        Var(a, "e2").Call("audio_emitter_bus", 2).Popz();
        Show(a, "c=", emittersOf("c"));
        a.Call("game_end", 0).Popz();
    });
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 1);

    const std::string all = Run(w);
    for (const char* line : {"on a=[ 0,1 ]", "a after move=[ 0 ]", "b after move=[ 1 ]", "main after clear=[ 2 ]",
                             "b after clear=[  ]", "e1 on main=1", "e0 on main=1", "main after collect=[ 0,1,2 ]",
                             "c=[ 2 ]"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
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
    // The filters' frequency row, bounded by half the output rate as well, keeps a NaN too.
    Assign(create, "e", [](VMAssembler& a) { Real(a, 3).Call("audio_effect_create", 1); });  // high-pass
    Var(create, "e");
    create.PushV(-1, "audio_bus_main").PushI(1).Pop(-9, "effects", VMT_VAR, VMREF_CODE_IN_WORD);
    SetProperty(create, "cutoff", std::nan(""));
    Show(create, "cutoff is nan=", [](VMAssembler& b) { Var(b, "e").PushV(-9, "cutoff").Call("is_nan", 1); });
    create.Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    const std::string all = Run(w);
    for (const char* line : {"time is nan=1", "factor is nan=1", "cutoff is nan=1"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}

}  // namespace
