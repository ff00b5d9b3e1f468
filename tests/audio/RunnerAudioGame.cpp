// The set-up shared by the audio group's runner tests (see RunnerAudioGame.h).
#include "RunnerAudioGame.h"

#include <gtest/gtest.h>

#include "RunnerScript.h"

// Builds a small game file, runs it in a child process and returns what it printed. AddAudioGame
// fills the writer, Run saves its bytes in the test's folder and starts the runner on them, and
// Find locates lines in the returned text. CountSteps and ShowReportAndEndAt add bytecode that
// ends the game from inside. Both read their counter, t or n, before they write it, so the game's
// script must have set it earlier.
void AddAudioGame(datafile::DataFileWriter& w, const AudioGameSpec& game)
{
    datafile::HeaderSpec h;
    h.gameName = game.gameName;
    h.roomOrder = {0};
    w.Header(h);
    datafile::OptionsSpec o;
    if (game.audioEnabled) o.flags |= 1u << 2;  // audio enabled
    w.Options(o);
    // An empty list writes no chunk at all, rather than a chunk with no entries.
    if (!game.sounds.empty()) datafile::SoundChunk(w, game.sounds);
    if (!game.groups.empty()) datafile::AudioGroupChunk(w, game.groups);
    if (!game.images.empty()) datafile::AudioChunk(w, game.images);
    datafile::ObjectSpec obj;
    obj.name = game.objectName;
    obj.events = game.events;
    w.Objects({obj});
    datafile::RoomSpec r;
    r.name = game.roomName;
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});
}

std::vector<std::string> RunnerAudioTest::Env() const
{
    return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ZK_AUDIO_OUTPUT=sink:800",
            "XDG_DATA_HOME=" + dir + "/xdg", "XDG_CONFIG_HOME=" + dir + "/cfg"};
}

std::string RunnerAudioTest::Run(datafile::DataFileWriter& w, const std::vector<std::string>& extra, bool endsOnError)
{
    const std::string game = dir + "/" + m_gameFile;
    EXPECT_TRUE(WriteFileBytes(game, w.Build()));
    std::vector<std::string> args = {"-game", game};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env = Env();
    // A game that stops on a script error does not free what it holds, which a leak check would
    // report.
    if (endsOnError) env.push_back(LeakCheckOff());
    ChildResult r = RunChild(runner, args, env, 60000);
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.signal, 0) << "signal";
    if (endsOnError) EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    else EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Error output is appended after standard output, so positions show the order of lines only
    // within one stream.
    return r.out + r.err;
}

size_t Find(const std::string& all, const std::string& line)
{
    const size_t at = all.find(line);
    // This check does not stop the test, so for a missing line the caller still gets npos.
    EXPECT_NE(at, std::string::npos) << line << "\n" << all;
    return at;
}

void CountSteps(VMAssembler& step, int limit)
{
    Assign(step, "t", [](VMAssembler& a) {
        Var(a, "t");
        Real(a, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    AtStep(step, limit, [](VMAssembler& a) {
        Str(a, "step limit reached").Call("show_debug_message", 1).Popz();
        a.Call("game_end", 0).Popz();
    });
}

void ShowReportAndEndAt(VMAssembler& event, const char* prefix, std::initializer_list<const char*> keys, int endAt)
{
    for (const char* key : keys) {
        const std::string label = std::string(prefix) + key + "=";
        Show(event, label.c_str(), [key](VMAssembler& a) { Loaded(a, key); });
    }
    Assign(event, "n", [](VMAssembler& a) {
        Var(a, "n");
        Real(a, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    const int skip = event.Label();
    Var(event, "n");
    // Tests for equality: with endAt 2, the first report (n = 1) jumps to skip and the second ends
    // the game.
    Real(event, endAt).Set(3, VMT_VAR, VMT_VAR).Bf(skip);
    event.Call("game_end", 0).Popz();
    event.Bind(skip);
}
