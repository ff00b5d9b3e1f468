// JSON numbers and refused file paths as a game meets them in the runner.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerFiles : public RunnerTestBase {
protected:
    RunnerFiles() : RunnerTestBase("zk_runner_files_") {}
};

TEST_F(RunnerFiles, JsonPrintsDoublesWithSeventeenDigits)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "json {0}", {Result("json_stringify", {Result("json_parse", {S("{\"a\":0.1}")})})});
        Print(a, "json {0}", {Result("json_stringify", {D(3)})});
        Print(a, "json {0}", {Result("json_stringify", {D(1e21)})});
        Print(a, "json {0}", {Result("json_stringify", {D(-2.5)})});
        // json_encode of a ds_map takes the same form.
        a.Call("ds_map_create", 0).Pop(-1, "map");
        Do(a, "ds_map_add", {V(-1, "map"), S("k"), D(0.2)});
        Print(a, "json {0}", {Result("json_encode", {V(-1, "map")})});
    });
    RunResult run = RunGame(g, dir, "json ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "json {\"a\":0.10000000000000001}", "json 3.0", "json 1e+21", "json -2.5", "json {\"k\":0.20000000000000001}"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(RunnerFiles, RefusedWritePathGivesASlotWritesNothingAndGoesOn)
{
    // Beside the game's folder, not inside it: outside the program folder and the save area.
    const std::string outside = dir + "_outside/refused.txt";
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "f", Result("file_text_open_write", {S(outside)}));
        Print(a, "file slot {0}", {V(-1, "f")});
        Do(a, "file_text_write_string", {V(-1, "f"), S("never saved")});
        Do(a, "file_text_writeln", {V(-1, "f")});
        Do(a, "file_text_close", {V(-1, "f")});
        Print(a, "file game goes on");
    });
    RunResult run = RunGame(g, dir, "file ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"file slot 1", "file game goes on"})) << run.all;
    EXPECT_NE(run.all.find("Error! not allowing file operation with filename '" + outside + "'."), std::string::npos)
        << run.all;
    EXPECT_EQ(run.all.find("File not opened for writing."), std::string::npos) << run.all;
    struct stat st;
    EXPECT_NE(stat(outside.c_str(), &st), 0) << "a file was written outside the save area";
    RemoveTree(dir + "_outside");
}

TEST_F(RunnerFiles, LinesEndInCarriageReturnLineFeedAndEitherEndingReadsBack)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "f", Result("file_text_open_write", {S("data.txt")}));
        Do(a, "file_text_write_string", {V(-1, "f"), S("abc")});
        Do(a, "file_text_writeln", {V(-1, "f")});
        Do(a, "file_text_write_string", {V(-1, "f"), S("xyz")});
        Do(a, "file_text_writeln", {V(-1, "f")});
        Do(a, "file_text_close", {V(-1, "f")});
        // A file written elsewhere may end its lines either way.
        Set(a, -1, "r", Result("file_text_open_from_string", {S("dos\r\nunix\nlast")}));
        for (int i = 0; i < 3; ++i)
            Print(a, "file line length {0}", {Result("string_length", {Result("file_text_readln", {V(-1, "r")})})});
        Do(a, "file_text_close", {V(-1, "r")});
    });
    RunResult run = RunGame(g, dir, "file ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"file line length 5", "file line length 5", "file line length 4"}))
        << run.all;
    std::ifstream file(dir + "/xdg/RunnerGame/data.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "abc\r\nxyz\r\n");
}

}  // namespace
