// Data-file load time: a generated data file of about 100 MB (strings, code with function and
// variable references, objects, rooms and one large texture blob) read and taken through both
// passes, against reading the same file with `cat > /dev/null`. The ratio is printed.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
// The benchmark executable links only the engine: the writer is compiled in here.
#include "tests/support/DataFileWriter.cpp"
#include "tests/support/DataFileWriter_Assets.cpp"

namespace {

void BenchBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

const std::string& BigDataFile()
{
    static std::string path;
    if (!path.empty()) return path;
    Function_Add("bench_builtin", BenchBuiltin, -1);
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 15;
    h.gameName = "BenchGame";
    h.roomOrder = {0};
    w.Header(h);
    // 40,000 code entries of 64 words, each with two calls and two variable references.
    for (int i = 0; i < 40000; ++i) {
        datafile::CodeSpec c;
        c.name = "ksl_Object_obj" + std::to_string(i) + "_Step_0";
        c.words.assign(64, 0);
        c.words[0] = 0x40000000u | datafile::DataFileWriter::Instr(0xD9, 2, 0, 0);
        c.words[2] = 0x40000000u | datafile::DataFileWriter::Instr(0xC0, 5, 0, 0);
        c.words[4] = 0x40000000u | datafile::DataFileWriter::Instr(0xC0, 5, 0, 0);
        c.words[6] = 0x40000000u | datafile::DataFileWriter::Instr(0xD9, 2, 0, 0);
        c.funcRefs = {{0, "bench_builtin"}, {6, "bench_builtin"}};
        c.varRefs = {{2, "var" + std::to_string(i % 500), 0}, {4, "hp", 0}};
        w.AddCode(c);
    }
    std::vector<datafile::ObjectSpec> objects(2000);
    for (int i = 0; i < 2000; ++i) {
        objects[i].name = "obj" + std::to_string(i);
        objects[i].events = {{3, 0, i}, {0, 0, i + 1}};
    }
    w.Objects(objects);
    datafile::RoomSpec room;
    for (int i = 0; i < 5000; ++i) room.instances.push_back({.x = i, .y = i, .objectIndex = i % 2000, .id = 100001 + i});
    w.Rooms({room});
    // The bulk: texture pages and one large blob, as sprite sheets make real files large.
    std::vector<datafile::TexturePageSpec> pages(20000);
    w.TexturePages(pages);
    datafile::TextureSpec t;
    t.width = 4096;
    t.height = 4096;
    t.blob.assign(85u << 20, 0x5A);
    w.Textures({t});
    path = "/tmp/zk_bench_data.win";
    if (!w.Save(path)) path.clear();
    return path;
}

double SecondsOfCat(const std::string& path)
{
    auto start = std::chrono::steady_clock::now();
    std::string cmd = "cat '" + path + "' > /dev/null";
    int rc = std::system(cmd.c_str());
    (void)rc;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadDataFile(benchmark::State& state)
{
    const std::string& path = BigDataFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the data file");
        return;
    }
    double loadSeconds = 0, catSeconds = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        g_DataFilePath = path;
        bool ok = RunnerLoadGame() && GameData_PreLoad(g_pGameFileBuffer, g_GameFileLength) &&
                  GameData_ProcessChunks(g_pGameFileBuffer, g_GameFileLength);
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += static_cast<int64_t>(g_GameFileLength);
        if (!ok) state.SkipWithError(GameData_Error().c_str());
        state.PauseTiming();
        Room_FreeAll();
        Object_Free();
        GameData_Free();
        catSeconds += SecondsOfCat(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
    const double ratio = catSeconds > 0 ? loadSeconds / catSeconds : 0;
    state.counters["load_s"] = loadSeconds / state.iterations();
    state.counters["cat_s"] = catSeconds / state.iterations();
    state.counters["load_over_cat"] = ratio;
    std::printf("data file load: %.3f s, cat > /dev/null: %.3f s, ratio %.2f\n", loadSeconds / state.iterations(),
                catSeconds / state.iterations(), ratio);
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
