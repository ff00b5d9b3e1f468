// Every registered built-in called with hostile numbers, in a running game: NaN, both
// infinities, ±1e300, the two ends of the 32-bit range and a struct, in each argument position in
// turn (the others 0, one past the registered count included) and in all of them at once. Each
// call sits in its own try block, so the errors a built-in reports are caught and the run goes
// on. The built-ins come from the registration list; the few a test run cannot call (they end
// the game, open a dialog, touch files or the network, wait) are listed with a reason in
// builtins_hostile_excluded.txt beside this file. The test passes when every call returns: in the
// sanitizer build a conversion out of range, a signed overflow or a read past a block stops the
// run at the call that made it, and the test names the built-in and the report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sanitizers.h"
#include "tests/runtime/registered_builtins.h"
#include "tests/support/DataFileWriter_Audio.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class BuiltinHostileRunner : public RunnerTestBase {
protected:
    BuiltinHostileRunner() : RunnerTestBase("zk_runtime_hostile_") {}
};

// The mark that starts each built-in's line, and the line that ends a run.
const char* const kMark = "@@H ";
const char* const kDone = "@@H -- done";

// One row of the exclusion table: name reason [position...]. Without positions the built-in is
// not called; with them it is, and those argument positions (from 0) always take 0.
struct Exclusion {
    std::string reason;
    std::set<int> positions;
};

std::map<std::string, Exclusion> ReadExclusions(std::string& error)
{
    std::ifstream in(SourcePath("tests/runtime/builtins_hostile_excluded.txt"));
    if (!in) {
        error = "the exclusion table cannot be read";
        return {};
    }
    std::map<std::string, Exclusion> out;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream words(text);
        std::string name;
        Exclusion e;
        words >> name >> e.reason;
        for (int at; words >> at;) e.positions.insert(at);
        if (e.reason.empty()) {
            error = "line " + std::to_string(line) + " gives no reason";
            return {};
        }
        if (!out.emplace(name, e).second) {
            error = "line " + std::to_string(line) + ": " + name + " is listed twice";
            return {};
        }
    }
    return out;
}

// The hostile values: the numbers as reals, and a struct (global st, made first).
std::vector<Push> HostileValues()
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Push> values;
    for (double d : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300, 2147483647.0, -2147483648.0})
        values.push_back(D(d));
    values.push_back(G("hostile_struct"));
    return values;
}

// The positions a built-in is called with: its registered count and one more (a few read past
// their registration), four for one registered with any count.
int Positions(int registered) { return registered < 0 ? 4 : registered + 1; }

// The number of calls one built-in makes.
int CallsOf(int registered)
{
    const int n = Positions(registered);
    return static_cast<int>(HostileValues().size()) * (n + (n > 1 ? 1 : 0));
}

// try { name(args) } catch (e) { }
void Guarded(VMAssembler& a, const std::string& name, const std::vector<Push>& args)
{
    TryCatch(a, [&](VMAssembler& b) { Do(b, name, args); }, nullptr, [](VMAssembler&) {});
}

// The Create event of the probe: every call of the built-ins in names, once per run (a built-in
// that copies or makes instances of the probe object does not start the calls again).
struct Callee {
    std::string name;
    int registered;       // registered argument count
    std::set<int> quiet;  // positions that always take 0
};

void Probe(VMAssembler& a, const std::vector<Callee>& callees)
{
    const int first = a.Label();
    Call(a, "variable_global_exists", {S("hostile_struct")});
    a.Conv(VMT_VAR, VMT_BOOL).Bf(first);
    a.Exit();
    a.Bind(first);
    Set(a, -5, "hostile_struct", Result("@@NewObject@@", {}));
    const std::vector<Push> values = HostileValues();
    for (const Callee& c : callees) {
        Print(a, kMark + c.name + " {0}", {Result("get_timer", {})});
        const int n = Positions(c.registered);
        for (const Push& value : values) {
            for (int at = 0; at < n; ++at) {
                if (c.quiet.count(at)) continue;
                std::vector<Push> args(n, D(0));
                args[at] = value;
                Guarded(a, c.name, args);
            }
            if (n > 1) {
                std::vector<Push> args(n, value);
                for (int at : c.quiet)
                    if (at < n) args[at] = D(0);
                Guarded(a, c.name, args);
            }
        }
    }
    Print(a, kDone);
    Do(a, "game_end");
}

struct ShardRun {
    std::string names;  // first .. last built-in of the shard
    ChildResult child;
    double seconds = 0;
};

// The sanitizer reports in a run's output: "file:line:column: runtime error: ..." lines, and the
// first line of an address sanitizer report followed by its first frame in the engine's code.
std::vector<std::string> Reports(const std::string& all)
{
    std::vector<std::string> out;
    std::istringstream in(all);
    bool wantFrame = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("runtime error:") != std::string::npos) {
            out.push_back(line);
        } else if (line.find("ERROR: AddressSanitizer") != std::string::npos) {
            out.push_back(line);
            wantFrame = true;
        } else if (wantFrame && line.find(" in ") != std::string::npos &&
                   (line.find("/Files/") != std::string::npos || line.find("/Win32/") != std::string::npos ||
                    line.find("/Host/") != std::string::npos || line.find("/Platform/") != std::string::npos)) {
            out.back() = line.substr(line.find(" in ") + 4) + ": " + out.back();
            wantFrame = false;
        }
    }
    return out;
}

// The built-ins a run started on, in order, with the time (microseconds) each one's calls took;
// the last one is still running when the run stopped.
std::vector<std::pair<std::string, double>> Started(const std::string& out)
{
    std::vector<std::pair<std::string, double>> names;
    double at = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t mark = line.find(kMark);
        if (mark == std::string::npos || line.find(kDone) != std::string::npos) continue;
        std::istringstream words(line.substr(mark + std::strlen(kMark)));
        std::string name;
        double timer = 0;
        words >> name >> timer;
        if (!names.empty()) names.back().second = timer - at;
        names.emplace_back(name, 0);
        at = timer;
    }
    return names;
}

std::string LastStarted(const std::string& out)
{
    const auto names = Started(out);
    return names.empty() ? "(none)" : names.back().first;
}

TEST_F(BuiltinHostileRunner, EveryBuiltinTakesHostileNumbersInEveryPosition)
{
    std::string error;
    const std::map<std::string, Exclusion> excluded = ReadExclusions(error);
    ASSERT_TRUE(error.empty()) << error;
    const std::map<std::string, int> registered = RegisteredBuiltins();
    ASSERT_GT(registered.size(), 500u);
    for (const auto& [name, e] : excluded) EXPECT_TRUE(registered.count(name)) << name << " is excluded but not registered";

    // Shards of about the same number of calls, in name order; a few run at once.
    std::vector<std::vector<Callee>> shards(1);
    int calls = 0, total = 0, called = 0;
    const int perShard = 3000;
    for (const auto& [name, count] : registered) {
        auto ex = excluded.find(name);
        if (ex != excluded.end() && ex->second.positions.empty()) continue;
        if (calls >= perShard) {
            shards.emplace_back();
            calls = 0;
        }
        shards.back().push_back({name, count, ex != excluded.end() ? ex->second.positions : std::set<int>{}});
        calls += CallsOf(count);
        total += CallsOf(count);
        ++called;
    }
    std::cout << called << " of " << registered.size() << " built-ins, " << total << " calls in " << shards.size() << " runs\n";

    std::vector<ShardRun> runs(shards.size());
    std::vector<std::string> paths(shards.size());
    for (size_t s = 0; s < shards.size(); ++s) {
        Game g;
        // Object 0 has no events: a call that makes or changes into object 0 runs nothing.
        g.Object("obj_spare", {});
        g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) { Probe(a, shards[s]); }}});
        // Audio is on, with one short sound.
        g.extraChunks.push_back([](datafile::DataFileWriter& w) {
            datafile::OptionsSpec o;
            o.flags |= 1u << 2;
            w.Options(o);
            datafile::SoundSpec sound;
            datafile::SoundChunk(w, {sound});
            datafile::AudioChunk(w, {datafile::WavImage16(1, 48000, std::vector<int16_t>(4800, 1000))});
        });
        datafile::RoomSpec room;
        room.instances = {{.objectIndex = 1, .id = 100001}};
        g.rooms = {room};
        const std::string shardDir = dir + "/run" + std::to_string(s);
        ASSERT_EQ(::mkdir(shardDir.c_str(), 0700), 0);
        paths[s] = shardDir + "/game.win";
        ASSERT_TRUE(WriteFileBytes(paths[s], g.Build()));
        runs[s].names = shards[s].front().name + " .. " + shards[s].back().name;
    }

    // Each run in its own folder (its save area and working folder), with its address space held
    // to 3 GiB (in the sanitizer builds their allocator to 1 GiB a request and 3 GiB in all), so
    // that a hostile size fails as a refused allocation would.
    std::mutex lock;
    size_t next = 0;
    auto work = [&]() {
        for (;;) {
            size_t s;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (next == runs.size()) return;
                s = next++;
            }
            const std::string shardDir = dir + "/run" + std::to_string(s);
            std::vector<std::string> env{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                         "XDG_DATA_HOME=" + shardDir + "/xdg", "XDG_CONFIG_HOME=" + shardDir + "/config"};
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
            // The sanitizers reserve far more address space than any limit allows: their allocator
            // is held to the sizes instead.
#if defined(ZK_ADDRESS_SANITIZER)
            const char* name = "ASAN_OPTIONS";
#else
            const char* name = "TSAN_OPTIONS";
#endif
            const char* options = std::getenv(name);
            env.push_back(std::string(name) + "=" + (options ? options : "") +
                          ":allocator_may_return_null=1:max_allocation_size_mb=1024:hard_rss_limit_mb=3072");
            const std::string limit = "";
#else
            const std::string limit = "ulimit -v 3145728 && ";
#endif
            const auto start = std::chrono::steady_clock::now();
            ChildResult child = RunChild("/bin/sh", {"-c", limit + "cd \"$0\" && exec \"$1\" -game \"$2\"", shardDir, runner, paths[s]},
                                         env, 300000);
            runs[s].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            runs[s].child = std::move(child);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(work);
    for (std::thread& t : workers) t.join();

    std::set<std::string> places;
    for (const ShardRun& r : runs) {
        SCOPED_TRACE("built-ins " + r.names);
        const std::string all = r.child.out + r.child.err;
        const std::vector<std::string> reports = Reports(all);
        for (const std::string& report : reports) places.insert(report.substr(0, report.find(": ")));
        std::cout << r.names << ": " << r.seconds << " s\n";
        EXPECT_TRUE(reports.empty()) << "the run stopped in " << LastStarted(r.child.out) << ":\n"
                                     << [&] {
                                            std::string t;
                                            for (const std::string& x : reports) t += "  " + x + "\n";
                                            return t;
                                        }();
        EXPECT_FALSE(r.child.timedOut) << "the run did not end; the last built-in started: " << LastStarted(r.child.out);
        EXPECT_EQ(r.child.exitCode, 0) << "signal " << r.child.signal << "; the last built-in started: " << LastStarted(r.child.out) << "\n"
                                       << all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
        EXPECT_NE(r.child.out.find(kDone), std::string::npos) << "the last built-in started: " << LastStarted(r.child.out);
    }
    // The slowest built-ins, for whoever keeps this test's time down.
    std::vector<std::pair<double, std::string>> slowest;
    for (const ShardRun& r : runs)
        for (const auto& [name, us] : Started(r.child.out)) slowest.emplace_back(us / 1e6, name);
    std::sort(slowest.rbegin(), slowest.rend());
    for (size_t i = 0; i < slowest.size() && i < 8; ++i) std::cout << slowest[i].second << ": " << slowest[i].first << " s\n";
    if (!places.empty()) {
        std::string t;
        for (const std::string& p : places) t += "  " + p + "\n";
        ADD_FAILURE() << places.size() << " places reported:\n" << t;
    }
}

}  // namespace
