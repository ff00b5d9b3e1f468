// JSON numbers and refused file paths as a game meets them in the runner.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// json_parse reads what json-c's tokener takes in its default mode: single quotes, trailing
// commas, comments and text after a complete value; broken text is still an error.
TEST_F(RunnerFiles, JsonParseTakesTheTokenersLenientForms)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        for (const char* text : {"{'a':[1,2,],} // note", "/* c */ [true] x", "[1 2]"}) {
            Set(a, -1, "v", Result("json_parse", {S(text)}));
            Print(a, "jsonl {0}", {Result("json_stringify", {V(-1, "v")})});
        }
    });
    RunResult run = RunGame(g, dir, "jsonl ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The broken text raises the error, which ends the event before its print.
    const std::vector<std::string> expected = {"jsonl {\"a\":[1.0,2.0]}", "jsonl [1.0]"};
    EXPECT_EQ(run.lines, expected) << run.all;
    EXPECT_NE(run.all.find("JSON parse error"), std::string::npos) << run.all;
}

// The tokener's depth of 128 counts every value: a container may sit 128 deep, a number inside
// it may not.
TEST_F(RunnerFiles, JsonParseRefusesAValueDeeperThanTheTokenersDepth)
{
    auto nested = [](int depth, const std::string& inner) {
        return std::string((size_t)depth, '[') + inner + std::string((size_t)depth, ']');
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        const std::pair<const char*, std::string> cases[] = {
            {"127 number", nested(127, "1")}, {"128 empty", nested(128, "")}, {"128 number", nested(128, "1")}};
        for (const auto& c : cases) {
            Set(a, -1, "v", Result("json_parse", {S(c.second)}));
            Print(a, std::string("jsond ") + c.first + " {0}", {Result("string_length", {Result("json_stringify", {V(-1, "v")})})});
        }
    });
    RunResult run = RunGame(g, dir, "jsond ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The last text raises the error, which ends the event before its print.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"jsond 127 number 257", "jsond 128 empty 256"})) << run.all;
    EXPECT_NE(run.all.find("JSON parse error"), std::string::npos) << run.all;
}

// Text that is not a JSON object or array is read as the body of a JSON string: its escapes
// count, and a text that is no such body gives -1.
TEST_F(RunnerFiles, JsonDecodeReadsOtherTextAsAStringBody)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "hello"},
        {"escape", "a\\nb\\u0041"},
        {"bad_escape", "C:\\path"},
        {"quote", "say \"hi\""},
        {"cut_object", "{\"a\":"},
        {"not_json", "{not json}"},
        {"array", " [1,2] "},
        {"array_then_text", "[1] x]"},
        // A text that would add keys of its own is no string body either.
        {"injected", "x\", \"admin\": \"1"},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const auto& c : cases)
            Print(a, std::string("jdec ") + c.first + " [{0}]", {Result("json_encode", {Result("json_decode", {S(c.second)})})});
    });
    RunResult run = RunGame(g, dir, "jdec ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "jdec plain [{\"default\":\"hello\"}]", "jdec escape [{\"default\":\"a\\nbA\"}]", "jdec bad_escape []",
        "jdec quote []", "jdec cut_object []", "jdec not_json [{\"default\":\"{not json}\"}]",
        "jdec array [{\"default\":[1.0,2.0]}]", "jdec array_then_text [{\"default\":\"[1] x]\"}]", "jdec injected []"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The 64-bit integer marker's digits are read as a "%llx" scan reads them: blanks before them,
// a sign and a 0x prefix are taken; text with no digits reads as 0. Both json_parse and the
// ds_map conversion of json_decode read it so.
TEST_F(RunnerFiles, Int64MarkerDigitsReadAsAHexadecimalScan)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "@i64@20000000000001$i64$"},
        {"upper", "@i64@FFFFFFFFFFFFFFFF$i64$"},
        {"prefix", "@i64@0x1f$i64$"},
        {"blank", "@i64@ 1f$i64$"},
        {"minus", "@i64@-2$i64$"},
        {"plus_prefix", "@i64@+0X10$i64$"},
        {"no_digits", "@i64@zz$i64$"},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const auto& c : cases) {
            const std::string text = std::string("\"") + c.second + "\"";
            Print(a, std::string("i64 ") + c.first + " {0}", {Result("json_stringify", {Result("json_parse", {S(text)})})});
        }
        Print(a, "i64 map {0}", {Result("json_encode", {Result("json_decode", {S("{\"k\":\"@i64@0x1f$i64$\"}")})})});
    });
    RunResult run = RunGame(g, dir, "i64 ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"i64 plain \"@i64@20000000000001$i64$\"",
                                               "i64 upper -1",
                                               "i64 prefix 31",
                                               "i64 blank 31",
                                               "i64 minus -2",
                                               "i64 plus_prefix 16",
                                               "i64 no_digits 0",
                                               "i64 map {\"k\":31}"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Run from another folder, a relative name shipped beside the data file is found there, and its
// resolved folder keeps the separator of both the program folder and the rest of the name.
TEST_F(RunnerFiles, ARelativeNameReadFromElsewhereResolvesAcrossTheSeam)
{
    {
        std::ofstream shipped(dir + "/here.txt");
        shipped << "shipped";
    }
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "seam exists {0}", {Result("file_exists", {S("here.txt")})});
        Print(a, "seam path {0}", {Result("filename_path", {S("here.txt")})});
        Print(a, "seam dir {0}", {Result("filename_dir", {S("here.txt")})});
        Set(a, -1, "f", Result("file_text_open_read", {S("here.txt")}));
        Print(a, "seam text {0}", {Result("file_text_read_string", {V(-1, "f")})});
        Do(a, "file_text_close", {V(-1, "f")});
    });
    RunResult run = RunGame(g, dir, "seam ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"seam exists 1", "seam path " + dir + "//", "seam dir " + dir + "/",
                                               "seam text shipped"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Every way of opening a file for writing gives a slot for a refused path: the writes go to
// memory and the save at the close is refused again, so nothing lands outside the save area.
TEST_F(RunnerFiles, RefusedWritePathGivesASlotWritesNothingAndGoesOn)
{
    // Beside the game's folder, not inside it: outside the program folder and the save area.
    const std::string outside = dir + "_outside/";
    struct Opener {
        const char* kind;
        std::function<void(VMAssembler&, const std::string&)> write;
    };
    const std::vector<Opener> openers = {
        {"text_write", [](VMAssembler& a, const std::string& path) {
             Set(a, -1, "f", Result("file_text_open_write", {S(path)}));
             Print(a, "file slot text_write {0}", {V(-1, "f")});
             Do(a, "file_text_write_string", {V(-1, "f"), S("never saved")});
             Do(a, "file_text_writeln", {V(-1, "f")});
             Do(a, "file_text_close", {V(-1, "f")});
         }},
        {"text_append", [](VMAssembler& a, const std::string& path) {
             Set(a, -1, "f", Result("file_text_open_append", {S(path)}));
             Print(a, "file slot text_append {0}", {V(-1, "f")});
             Do(a, "file_text_write_string", {V(-1, "f"), S("never saved")});
             Do(a, "file_text_close", {V(-1, "f")});
         }},
        {"bin_write", [](VMAssembler& a, const std::string& path) {
             Set(a, -1, "f", Result("file_bin_open", {S(path), D(1)}));
             Print(a, "file slot bin_write {0}", {V(-1, "f")});
             Do(a, "file_bin_write_byte", {V(-1, "f"), D(65)});
             Do(a, "file_bin_close", {V(-1, "f")});
         }},
        {"bin_read_write", [](VMAssembler& a, const std::string& path) {
             Set(a, -1, "f", Result("file_bin_open", {S(path), D(2)}));
             Print(a, "file slot bin_read_write {0}", {V(-1, "f")});
             Do(a, "file_bin_write_byte", {V(-1, "f"), D(66)});
             Do(a, "file_bin_close", {V(-1, "f")});
         }},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const Opener& o : openers) o.write(a, outside + o.kind + ".txt");
        Print(a, "file game goes on");
    });
    RunResult run = RunGame(g, dir, "file ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    for (const Opener& o : openers) expected.push_back(std::string("file slot ") + o.kind + " 1");
    expected.push_back("file game goes on");
    EXPECT_EQ(run.lines, expected) << run.all;
    for (const Opener& o : openers) {
        const std::string path = outside + o.kind + ".txt";
        EXPECT_NE(run.all.find("Error! not allowing file operation with filename '" + path + "'."), std::string::npos)
            << o.kind << "\n" << run.all;
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << o.kind << ": a file was written outside the save area";
    }
    EXPECT_EQ(run.all.find("File not opened for writing."), std::string::npos) << run.all;
    RemoveTree(dir + "_outside");
}

// A name too long for the file layer is refused like any path outside the two folders, with the
// writing rule's refusal line, and nothing is written.
TEST_F(RunnerFiles, OverLongNameIsRefusedWithTheWritingRulesLine)
{
    const std::string name(5000, 'a');
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Print(a, "long exists {0}", {Result("file_exists", {S(name)})});
        Set(a, -1, "f", Result("file_text_open_write", {S(name)}));
        Do(a, "file_text_close", {V(-1, "f")});
    });
    RunResult run = RunGame(g, dir, "long ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The console cuts a line at its own limit (the line end goes with it); the start names the
    // refused file.
    EXPECT_NE(run.all.find("long exists 0"), std::string::npos) << run.all.substr(0, 2000);
    EXPECT_NE(run.all.find("Error! not allowing file operation with filename '" + name.substr(0, 1000)), std::string::npos)
        << run.all.substr(0, 2000);
    EXPECT_EQ(run.all.find("path too long"), std::string::npos) << run.all.substr(0, 2000);
}

// The system's find takes a mask ending in ".*" for names without a dot as well: "*.*" lists
// every name, "save.*" finds "save".
TEST_F(RunnerFiles, FindWithAStarDotStarMaskListsNamesWithoutADot)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        for (const char* name : {"finds/noext", "finds/save", "finds/save.txt", "finds/b.dat"}) {
            Set(a, -1, "f", Result("file_text_open_write", {S(name)}));
            Do(a, "file_text_close", {V(-1, "f")});
        }
        for (const char* mask : {"finds/*.*", "finds/save.*", "finds/*.dat"}) {
            Print(a, std::string("find ") + mask + " {0}", {Result("file_find_first", {S(mask), D(0)})});
            for (int i = 0; i < 4; ++i) Print(a, std::string("find ") + mask + " {0}", {Result("file_find_next", {})});
            Do(a, "file_find_close");
        }
    });
    RunResult run = RunGame(g, dir, "find ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> found;
    for (const std::string& l : run.lines)
        if (l.back() != ' ') found.push_back(l);  // an empty name ends the list
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected = {
        "find finds/*.* b.dat", "find finds/*.* noext", "find finds/*.* save", "find finds/*.* save.txt",
        "find finds/*.dat b.dat", "find finds/save.* save", "find finds/save.* save.txt"};
    EXPECT_EQ(found, expected) << run.all;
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

// A line holding a zero byte reads as the text before it; the rest of the line is still
// consumed, so the next read starts on the next line.
TEST_F(RunnerFiles, ALineReadsUpToItsFirstZeroByte)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "b", Result("file_bin_open", {S("zero.txt"), D(1)}));
        for (int byte : {int('a'), 0, int('b'), 10, int('c'), 0, int('d'), 13, 10, int('e'), 10})
            Do(a, "file_bin_write_byte", {V(-1, "b"), D(byte)});
        Do(a, "file_bin_close", {V(-1, "b")});
        Set(a, -1, "f", Result("file_text_open_read", {S("zero.txt")}));
        // The text and its length (a zero byte kept inside would count, though not print).
        auto read = [&](const char* label, const char* function) {
            Set(a, -1, "t", Result(function, {V(-1, "f")}));
            Print(a, std::string("zero ") + label + " [{0}] {1}", {V(-1, "t"), Result("string_length", {V(-1, "t")})});
        };
        read("readln", "file_text_readln");
        read("read_string", "file_text_read_string");
        Do(a, "file_text_readln", {V(-1, "f")});
        read("read_string", "file_text_read_string");
        Do(a, "file_text_close", {V(-1, "f")});
    });
    RunResult run = RunGame(g, dir, "zero ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"zero readln [a] 1", "zero read_string [c] 1", "zero read_string [e] 1"}))
        << run.all;
}

// At the end of the run the binary files still open are saved; the text files and the ini still
// open are dropped unsaved.
TEST_F(RunnerFiles, OnlyBinaryFilesStillOpenAtTheEndAreSaved)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "c", Result("file_text_open_write", {S("closed.txt")}));
        Do(a, "file_text_write_string", {V(-1, "c"), S("closed")});
        Do(a, "file_text_close", {V(-1, "c")});
        Set(a, -1, "t", Result("file_text_open_write", {S("open.txt")}));
        Do(a, "file_text_write_string", {V(-1, "t"), S("open")});
        Set(a, -1, "b", Result("file_bin_open", {S("open.bin"), D(1)}));
        Do(a, "file_bin_write_byte", {V(-1, "b"), D(65)});
        Do(a, "ini_open", {S("open.ini")});
        Do(a, "ini_write_string", {S("s"), S("k"), S("v")});
        Print(a, "atend written");
    });
    RunResult run = RunGame(g, dir, "atend ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines, (std::vector<std::string>{"atend written"})) << run.all;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/xdg"))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"closed.txt", "open.bin"})) << run.all;
}

}  // namespace

namespace {
// Runs the game from the current folder cwd with XDG_DATA_HOME at data; the game file lies in
// programFolder. Lines of stdout starting with prefix.
std::vector<std::string> RunFrom(Game& g, const std::string& programFolder, const std::string& cwd,
                                 const std::string& data, const std::string& prefix, std::string* all)
{
    std::filesystem::create_directories(programFolder);
    std::filesystem::create_directories(cwd);
    const std::string game = programFolder + "/game.win";
    EXPECT_TRUE(WriteFileBytes(game, g.Build()));
    ChildResult r = RunChild("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" -game \"$2\"", cwd, RunnerPath(), game},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + data,
                              "XDG_CONFIG_HOME=" + data + "/config"},
                             60000);
    *all = r.out + r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

void WriteText(VMAssembler& a, const std::string& name, const std::string& text)
{
    Set(a, -1, "f", Result("file_text_open_write", {S(name)}));
    Do(a, "file_text_write_string", {V(-1, "f"), S(text)});
    Do(a, "file_text_close", {V(-1, "f")});
}

void ReadText(VMAssembler& a, const std::string& label, const std::string& name)
{
    Set(a, -1, "f", Result("file_text_open_read", {S(name)}));
    Print(a, label + " {0}", {Result("file_text_read_string", {V(-1, "f")})});
    Do(a, "file_text_close", {V(-1, "f")});
}
}  // namespace

// Started in the program folder /x/prog, a write to /x/progdata.txt names no file of the two
// folders: it is refused, and the save area's data.txt keeps what the game wrote there.
TEST_F(RunnerFiles, AWriteBesideTheCurrentFolderSharingItsNameIsRefused)
{
    const std::string prog = dir + "/prog";
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        WriteText(a, "data.txt", "keep");
        WriteText(a, prog + "data.txt", "other");
        ReadText(a, "beside data", "data.txt");
        Print(a, "beside exists {0}", {Result("file_exists", {S(prog + "data.txt")})});
    });
    std::string all;
    const auto lines = RunFrom(g, prog, prog, dir + "/xdg", "beside", &all);
    EXPECT_EQ(lines, (std::vector<std::string>{"beside data keep", "beside exists 0"})) << all;
    EXPECT_NE(all.find("Error! not allowing file operation with filename '" + prog + "data.txt'."), std::string::npos) << all;
}

// Started from a folder that holds the save area (the home folder, with the data folder inside
// it), a file written by name is found again by that name: the save area's own paths stay as
// they are, never nested in the save area.
TEST_F(RunnerFiles, AFileWrittenFromAFolderHoldingTheSaveAreaIsFoundByItsName)
{
    const std::string home = dir + "/home";
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        WriteText(a, "t.txt", "saved");
        Print(a, "home exists {0}", {Result("file_exists", {S("t.txt")})});
        ReadText(a, "home text", "t.txt");
    });
    std::string all;
    const auto lines = RunFrom(g, dir + "/prog", home, home + "/.local/share", "home", &all);
    EXPECT_EQ(lines, (std::vector<std::string>{"home exists 1", "home text saved"})) << all;
    std::ifstream saved(home + "/.local/share/RunnerGame/t.txt");
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "saved");
}

// A folder granted for writing ("temprloc") grants every path that begins with its text: a grant
// of .../tmpa takes .../tmpab/x.txt too, written there unchanged; a path that does not begin with
// it stays refused.
TEST_F(RunnerFiles, AFolderGrantTakesEveryPathBeginningWithItsText)
{
    const std::string granted = dir + "_out/tmpa";
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Do(a, "buffer_async_group_option", {S("temprloc"), S(granted)});
        WriteText(a, granted + "/x.txt", "in");
        WriteText(a, granted + "b/x.txt", "beside");
        WriteText(a, dir + "_out/tmpc/x.txt", "never");
        Print(a, "grant done");
    });
    RunResult run = RunGame(g, dir, "grant ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"grant done"})) << run.all;
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return in ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : "<missing>";
    };
    EXPECT_EQ(read(granted + "/x.txt"), "in");
    EXPECT_EQ(read(granted + "b/x.txt"), "beside");
    EXPECT_EQ(read(dir + "_out/tmpc/x.txt"), "<missing>");
    RemoveTree(dir + "_out");
}
