// Zip archives where a game meets them: zip_create, zip_add_file and zip_save in the runner build
// an archive from save-area files that libzip reads back; the outcome reaches the game as event
// 72; a missing source fails the save without an archive; zip_unzip keeps every entry inside its
// destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "Platform/Sanitizers.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

Push Loaded(const std::string& key) { return Result("ds_map_find_value", {V(-1, "async_load"), S(key)}); }

class ZipRunner : public RunnerTestBase {
protected:
    ZipRunner() : RunnerTestBase("zk_resources_zip_") {}

    // The save area of a RunnerGame game.
    std::string Area() const { return dir + "/xdg/RunnerGame"; }
    void PutFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = Area() + "/" + name;
        for (size_t slash = path.find('/', dir.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // One entry of an archive a test writes: its bytes stay the caller's until the archive is
    // written; a method other than ZIP_CM_DEFAULT is set with its level.
    struct Entry {
        std::string name;
        std::string_view bytes;
        zip_flags_t flags = 0;
        int32_t method = ZIP_CM_DEFAULT;
        uint32_t level = 0;
    };
    // Writes the archive name of the save area (the area must exist) with the entries in order.
    void WriteArchive(const std::string& name, const std::vector<Entry>& entries)
    {
        int error = 0;
        zip_t* z = zip_open((Area() + "/" + name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        for (const Entry& e : entries) {
            zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
            const zip_int64_t index = zip_file_add(z, e.name.c_str(), s, e.flags);
            ASSERT_GE(index, 0) << e.name;
            if (e.method != ZIP_CM_DEFAULT) {
                ASSERT_EQ(zip_set_file_compression(z, (zip_uint64_t)index, e.method, e.level), 0);
            }
        }
        ASSERT_EQ(zip_close(z), 0);
    }
    // Makes both headers (local and central) of the entry of the archive at path claim the
    // given uncompressed size.
    void ClaimSize(const std::string& path, const std::string& entry, uint32_t claimed)
    {
        std::string bytes = Slurp(path);
        const size_t local = bytes.find(entry) - 30, central = bytes.rfind(entry) - 46;
        ASSERT_EQ(bytes.compare(local, 4, "PK\x03\x04"), 0);
        ASSERT_EQ(bytes.compare(central, 4, "PK\x01\x02"), 0);
        std::memcpy(&bytes[local + 22], &claimed, 4);
        std::memcpy(&bytes[central + 24], &claimed, 4);
        ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
    // Runs a game of one room whose one instance, of obj_zip, has the events; the lines that
    // begin "zip " are kept. limitMiB > 0 holds the runner's memory to it (three minutes).
    RunResult RunZipGame(const std::vector<Game::Event>& events, int limitMiB = 0)
    {
        Game g;
        OneObjectGame(g, "obj_zip", events);
        if (limitMiB > 0) return RunGameMemoryLimited(g, dir, "zip ", limitMiB, {}, 180000);
        return RunGame(g, dir, "zip ");
    }
    // Runs a game that unpacks the archive into out/ with zip_unzip_async and prints
    // "zip <tag> status=<status>" from the event that reports it.
    RunResult RunAsyncUnzip(const std::string& archive, const std::string& tag, int limitMiB = 0)
    {
        return RunZipGame({{EV_CREATE, 0, [&](VMAssembler& a) { Do(a, "zip_unzip_async", {S(archive), S("out/")}); }},
                           {EV_OTHER, 72, [&](VMAssembler& a) {
                                Print(a, "zip " + tag + " status={0}", {Loaded("status")});
                                Do(a, "game_end");
                            }}},
                          limitMiB);
    }
};

// Every entry of an archive: name -> bytes.
std::map<std::string, std::string> ReadArchive(const std::string& path)
{
    std::map<std::string, std::string> out;
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (f) {
            zip_fread(f, bytes.data(), st.size);
            zip_fclose(f);
        }
        out[st.name] = bytes;
    }
    zip_discard(z);
    return out;
}

std::string Binary()
{
    std::string b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
    return b;
}

TEST_F(ZipRunner, ASavedArchiveHoldsTheFilesAndUnpacksAgain)
{
    PutFile("a.txt", "alpha text\n");
    PutFile("sub/b.bin", Binary());
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Call(a, "zip_create", {}).Pop(-1, "z");
                                     Print(a, "zip add={0} {1}",
                                           {Result("zip_add_file", {V(-1, "z"), S("docs/a.txt"), S("a.txt")}),
                                            Result("zip_add_file", {V(-1, "z"), S("b.bin"), S("sub/b.bin")})});
                                     Call(a, "zip_save", {V(-1, "z"), S("out.zip")}).Pop(-5, "zid");
                                     Print(a, "zip empty save={0}", {Result("zip_save", {Result("zip_create", {}), S("empty.zip")})});
                                     // The zip is reachable from nothing but the running save.
                                     Set(a, -1, "z", D(0));
                                     Do(a, "gc_collect");
                                 }},
                                {EV_OTHER, 72, [](VMAssembler& a) {
                                     Print(a, "zip event id={0} saved={1} status={2} keys={3}",
                                           {Loaded("id"), G("zid"), Loaded("status"), Result("ds_map_size", {V(-1, "async_load")})});
                                     Call(a, "zip_unzip", {S("out.zip"), S("unpacked/")}).Pop(-1, "n");
                                     Print(a, "zip unzip={0} {1}", {V(-1, "n"), Result("file_exists", {S("unpacked/docs/a.txt")})});
                                     Do(a, "game_end");
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    EXPECT_EQ(run.lines[0], "zip add=0 0");
    EXPECT_EQ(run.lines[1], "zip empty save=-1");
    int id = -1, saved = -2, status = 9, keys = 0;
    ASSERT_EQ(std::sscanf(run.lines[2].c_str(), "zip event id=%d saved=%d status=%d keys=%d", &id, &saved, &status, &keys), 4)
        << run.lines[2];
    EXPECT_GE(saved, 0);
    EXPECT_EQ(id, saved) << "the event carries the id zip_save returned";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(keys, 2) << "the map holds exactly id and status";
    EXPECT_EQ(run.lines[3], "zip unzip=2 1");

    const std::map<std::string, std::string> want = {{"docs/a.txt", "alpha text\n"}, {"b.bin", Binary()}};
    EXPECT_EQ(ReadArchive(Area() + "/out.zip"), want);
    EXPECT_EQ(Slurp(Area() + "/unpacked/b.bin"), Binary());
    EXPECT_FALSE(Exists(Area() + "/empty.zip"));
}

// An entry that libzip cannot add (its name is not UTF-8) is left out: the archive holds the
// other entries and the save succeeds.
TEST_F(ZipRunner, AnEntryThatCannotBeAddedIsLeftOutOfTheArchive)
{
    PutFile("a.txt", "alpha text\n");
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Call(a, "zip_create", {}).Pop(-1, "z");
                                     Do(a, "zip_add_file", {V(-1, "z"), S("\xff\xfe" "bad.txt"), S("a.txt")});
                                     Do(a, "zip_add_file", {V(-1, "z"), S("good.txt"), S("a.txt")});
                                     Call(a, "zip_save", {V(-1, "z"), S("out.zip")}).Pop(-5, "zid");
                                 }},
                                {EV_OTHER, 72, [](VMAssembler& a) {
                                     Print(a, "zip event status={0}", {Loaded("status")});
                                     Do(a, "game_end");
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip event status=0"}) << run.all;
    const std::map<std::string, std::string> want = {{"good.txt", "alpha text\n"}};
    EXPECT_EQ(ReadArchive(Area() + "/out.zip"), want);
    EXPECT_EQ(run.all.find("bad.txt"), std::string::npos) << "the entry is dropped without a message\n" << run.all;
}

// A game that ends while its archive is being built: the end of the game waits for the build
// and writes the archive, so nothing touches the zip or its buffers after they are freed.
TEST_F(ZipRunner, AGameEndingDuringASaveFinishesTheArchive)
{
    std::string big(4 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    PutFile("big.bin", big);
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Set(a, -1, "frames", D(0));
                                     Call(a, "zip_create", {D(9)}).Pop(-1, "z");
                                     Do(a, "zip_add_file", {V(-1, "z"), S("big.bin"), S("big.bin")});
                                     Do(a, "zip_save", {V(-1, "z"), S("out.zip")});
                                     Set(a, -1, "z", D(0));
                                 }},
                                {EV_STEP, 2, [](VMAssembler& a) {
                                     // The entry's load is handed over in the next frame's dispatch, which
                                     // starts the build; the game ends right after it.
                                     a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                                     const int later = a.Label();
                                     a.PushV(-1, "frames").PushD(2).Set(5, VMT_DOUBLE, VMT_VAR).Bf(later);
                                     Do(a, "game_end");
                                     a.Bind(later);
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.all.find("zip save still running"), std::string::npos) << run.all;
    // Either the save had not started its build (no archive) or the archive is whole.
    if (Exists(Area() + "/out.zip")) {
        const std::map<std::string, std::string> want = {{"big.bin", big}};
        EXPECT_EQ(ReadArchive(Area() + "/out.zip"), want);
    }
}

TEST_F(ZipRunner, AMissingSourceFailsTheSaveAndALaterSaveSucceeds)
{
    PutFile("present.txt", "here");
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Call(a, "zip_create", {D(12)}).Pop(-5, "z");
                                     Do(a, "zip_add_file", {G("z"), S("present.txt"), S("present.txt")});
                                     Do(a, "zip_add_file", {G("z"), S("late.txt"), S("late.txt")});
                                     Call(a, "zip_save", {G("z"), S("both.zip")}).Pop(-5, "zid");
                                     Set(a, -5, "round", D(1));
                                 }},
                                {EV_OTHER, 72, [](VMAssembler& a) {
                                     Print(a, "zip round={0} status={1} same id={2}",
                                           {G("round"), Loaded("status"), Result("string", {Loaded("id")})});
                                     int done = a.Label();
                                     a.PushV(-5, "round").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bt(done);  // round == 2
                                     // The missing file appears; the same zip is saved again.
                                     Call(a, "file_text_open_write", {S("late.txt")}).Pop(-1, "f");
                                     Do(a, "file_text_write_string", {V(-1, "f"), S("now here")});
                                     Do(a, "file_text_close", {V(-1, "f")});
                                     Set(a, -5, "round", D(2));
                                     Call(a, "zip_save", {G("z"), S("both.zip")}).Pop(-5, "zid");
                                     a.Exit();
                                     a.Bind(done);
                                     Do(a, "game_end");
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_NE(run.all.find("compression level must be between 0 and 9 but specified value was 12"), std::string::npos)
        << run.all;
    EXPECT_NE(run.all.find("Couldn't load file: late.txt to add to zip: both.zip"), std::string::npos) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0].rfind("zip round=1 status=-1", 0), 0u) << run.lines[0];
    EXPECT_EQ(run.lines[1].rfind("zip round=2 status=0", 0), 0u) << run.lines[1];
    const std::map<std::string, std::string> want = {{"present.txt", "here"}, {"late.txt", "now here"}};
    EXPECT_EQ(ReadArchive(Area() + "/both.zip"), want);
}

TEST_F(ZipRunner, AnArchiveIsWrittenOnlyInsideTheSaveArea)
{
    PutFile("a.txt", "alpha");
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Call(a, "zip_create", {}).Pop(-5, "z");
                                     Do(a, "zip_add_file", {G("z"), S("a.txt"), S("a.txt")});
                                     Do(a, "zip_save", {G("z"), S("../escaped.zip")});
                                 }},
                                {EV_OTHER, 72, [](VMAssembler& a) {
                                     Print(a, "zip status={0}", {Loaded("status")});
                                     Do(a, "game_end");
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip status=-1"}) << run.all;
    EXPECT_FALSE(Exists(dir + "/xdg/escaped.zip"));
    EXPECT_FALSE(Exists(Area() + "/escaped.zip"));
}

TEST_F(ZipRunner, UnzipKeepsEveryEntryInsideItsDestination)
{
    PutFile(".keep", "");
    std::vector<Entry> entries;
    for (const char* n : {"../escape.txt", "/abs.txt", "inner/../../up.txt", "ok/fine.txt"})
        entries.push_back({n, "x", ZIP_FL_ENC_UTF_8});
    ASSERT_NO_FATAL_FAILURE(WriteArchive("evil.zip", entries));
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Print(a, "zip unzip={0} missing={1}",
                                           {Result("zip_unzip", {S("evil.zip"), S("dest/")}),
                                            Result("zip_unzip", {S("no_such.zip"), S("dest/")})});
                                     Do(a, "game_end");
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The entry count of the archive, whatever was written; 0 for an archive that does not open.
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip unzip=4 missing=0"}) << run.all;
    EXPECT_TRUE(Exists(Area() + "/dest/ok/fine.txt"));
    for (const std::string& p : {Area() + "/escape.txt", Area() + "/up.txt", dir + "/xdg/up.txt", std::string("/abs.txt"),
                                 Area() + "/dest/abs.txt"})
        EXPECT_FALSE(Exists(p)) << p;
}

// An archive outside the save area and the program folder is refused by the path rules and
// reported as one that does not open; a refused destination unpacks and counts nothing.
TEST_F(ZipRunner, UnzipOfARefusedPathGivesZero)
{
    PutFile(".keep", "");
    ASSERT_NO_FATAL_FAILURE(WriteArchive("pack.zip", {{"a.txt", "x", ZIP_FL_ENC_UTF_8}}));
    const std::string outside = dir + "_outside/";
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Print(a, "zip archive={0} destination={1}",
              {Result("zip_unzip", {S(outside + "pack.zip"), S("dest/")}), Result("zip_unzip", {S("pack.zip"), S(outside)})});
    });
    RunResult run = RunGame(g, dir, "zip ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip archive=0 destination=0"}) << run.all;
    EXPECT_NE(run.all.find("Unable to open " + outside + "pack.zip for decompression"), std::string::npos) << run.all;
    EXPECT_FALSE(Exists(outside + "a.txt"));
    EXPECT_FALSE(Exists(Area() + "/dest/a.txt"));
}

// zip_unzip_async: the archive is loaded, its entries extracted and written in the background,
// and one event 72 with the returned id reports the outcome once the last file is written.
TEST_F(ZipRunner, AsyncUnzipReportsOnceEveryFileIsWritten)
{
    PutFile(".keep", "");
    ASSERT_NO_FATAL_FAILURE(
        WriteArchive("pack.zip", {{"one.txt", "one.txt", ZIP_FL_ENC_UTF_8}, {"sub/two.txt", "sub/two.txt", ZIP_FL_ENC_UTF_8}}));
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Call(a, "zip_unzip_async", {S("pack.zip"), S("out/")}).Pop(-5, "uid");
                                     Call(a, "zip_unzip_async", {S("none.zip"), S("out/")}).Pop(-5, "missing");
                                     Set(a, -5, "events", D(0));
                                 }},
                                {EV_OTHER, 72, [](VMAssembler& a) {
                                     const int other = a.Label(), done = a.Label();
                                     Loaded("id")(a);
                                     a.PushV(-5, "uid").Set(3, VMT_VAR, VMT_VAR).Bf(other);
                                     Print(a, "zip unpacked status={0} keys={1} file={2}",
                                           {Loaded("status"), Result("ds_map_size", {V(-1, "async_load")}),
                                            Result("file_exists", {S("out/sub/two.txt")})});
                                     a.B(done);
                                     a.Bind(other);
                                     Loaded("id")(a);
                                     a.PushV(-5, "missing").Set(3, VMT_VAR, VMT_VAR).Bf(done);
                                     Print(a, "zip missing status={0}", {Loaded("status")});
                                     a.Bind(done);
                                     a.PushV(-5, "events").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "events");
                                     const int more = a.Label();
                                     a.PushV(-5, "events").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(more);
                                     Do(a, "game_end");
                                     a.Bind(more);
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> lines = run.lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"zip missing status=-1", "zip unpacked status=0 keys=2 file=1"})) << run.all;
    EXPECT_EQ(Slurp(Area() + "/out/one.txt"), "one.txt");
    EXPECT_EQ(Slurp(Area() + "/out/sub/two.txt"), "sub/two.txt");
    EXPECT_NE(run.all.find("Couldn't load zip file: "), std::string::npos) << run.all;
}

// A small archive (a few megabytes) whose entries add up to more memory than the runner can have
// (its address space is held to 2 GiB here): the background extraction, which holds every entry
// until its write, is refused whole when an entry's memory cannot be had (no entry written) and
// reports status -1 through its event, and the game goes on to unpack another.
TEST_F(ZipRunner, AsyncUnzipRefusesAnArchiveLargerThanItMayHold)
{
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers hold each request to the limit, not the whole: every entry would be unpacked";
#endif
    PutFile(".keep", "");
    {
        const std::string zeros(size_t(128) << 20, '\0');
        std::vector<Entry> entries;
        for (int i = 0; i < 20; ++i)  // 2.5 GiB in all
            entries.push_back({"big" + std::to_string(i) + ".bin", zeros, 0, ZIP_CM_DEFLATE, 1});
        ASSERT_NO_FATAL_FAILURE(WriteArchive("bomb.zip", entries));
        ASSERT_NO_FATAL_FAILURE(WriteArchive("small.zip", {{"fine.txt", "fine"}}));
    }
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Call(a, "zip_unzip_async", {S("bomb.zip"), S("out/")}).Pop(-5, "bomb");
                                 }},
                                {EV_OTHER, 72, [](VMAssembler& a) {
                                     const int small = a.Label();
                                     Loaded("id")(a);
                                     a.PushV(-5, "bomb").Set(3, VMT_VAR, VMT_VAR).Bf(small);
                                     Print(a, "zip bomb status={0}", {Loaded("status")});
                                     // The entries read before the refusal have been given back before
                                     // its event: its handler can have a gigabyte again.
                                     Set(a, -1, "big", Result("buffer_create", {D(1 << 30), D(0), D(1)}));
                                     Print(a, "zip after bomb buffer={0}", {Result("buffer_exists", {V(-1, "big")})});
                                     Do(a, "buffer_delete", {V(-1, "big")});
                                     Call(a, "zip_unzip_async", {S("small.zip"), S("out/")}).Pop(-5, "small");
                                     a.Exit();
                                     a.Bind(small);
                                     Print(a, "zip small status={0} file={1}",
                                           {Loaded("status"), Result("file_exists", {S("out/fine.txt")})});
                                     Do(a, "game_end");
                                 }}}, 2048);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"zip bomb status=-1", "zip after bomb buffer=1", "zip small status=0 file=1"}))
        << run.all;
    EXPECT_NE(run.all.find("Couldn't allocate buffer for file "), std::string::npos) << run.all;
    EXPECT_FALSE(Exists(Area() + "/out/big0.bin"));
}

// An archive a few hundred megabytes large when unpacked, more than a fixed bound of our own
// would allow but well inside the memory the runner has, unpacks in the background.
TEST_F(ZipRunner, AsyncUnzipUnpacksAnArchiveThatFitsInMemory)
{
    PutFile(".keep", "");
    {
        const std::string zeros(size_t(64) << 20, '\0');
        std::vector<Entry> entries;
        for (int i = 0; i < 10; ++i)  // 640 MiB in all
            entries.push_back({"part" + std::to_string(i) + ".bin", zeros, 0, ZIP_CM_DEFLATE, 1});
        ASSERT_NO_FATAL_FAILURE(WriteArchive("wide.zip", entries));
    }
    RunResult run = RunAsyncUnzip("wide.zip", "wide", 2048);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip wide status=0"}) << run.all;
    struct stat st{};
    ASSERT_EQ(stat((Area() + "/out/part9.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(64) << 20);
}

// zip_unzip writes an entry whose path passes 1022 characters to that path cut at 1022
// characters.
TEST_F(ZipRunner, UnzipCutsALongPathAt1022Characters)
{
    PutFile(".keep", "");
    const std::string component(200, 'a');
    const std::string name = "long/" + component + "/" + component + "/" + component + "/" + component + "/" +
                             component + "/tail.txt";
    ASSERT_NO_FATAL_FAILURE(WriteArchive("long.zip", {{name, "long entry"}}));
    RunResult run = RunZipGame({{EV_CREATE, 0, [](VMAssembler& a) {
                                     Print(a, "zip long unzip={0}", {Result("zip_unzip", {S("long.zip"), S("dest/")})});
                                     Do(a, "game_end");
                                 }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip long unzip=1"}) << run.all;
    const std::string full = Area() + "/dest/" + name;
    ASSERT_GT(full.size(), 1022u);
    EXPECT_EQ(Slurp(full.substr(0, 1022)), "long entry");
}

// zip_unzip_async of an archive with a damaged entry (its headers claim more bytes than its data
// holds): what was read of the entry is written, the undamaged entry is written whole, and the
// event reports status -1.
TEST_F(ZipRunner, AsyncUnzipWritesWhatWasReadOfADamagedEntry)
{
    PutFile(".keep", "");
    std::string text;
    uint32_t seed = 12345;
    for (int i = 0; i < (3 << 20); ++i) {
        seed = seed * 1103515245u + 12345u;
        text.push_back(static_cast<char>('a' + (seed >> 16) % 16));
    }
    const std::string path = Area() + "/damaged.zip";
    ASSERT_NO_FATAL_FAILURE(WriteArchive("damaged.zip", {{"whole.txt", "whole"}, {"text.txt", text}}));
    // Both headers of text.txt claim 4096 bytes more than it holds.
    ASSERT_NO_FATAL_FAILURE(ClaimSize(path, "text.txt", static_cast<uint32_t>(text.size() + 4096)));
    RunResult run = RunAsyncUnzip("damaged.zip", "damaged");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip damaged status=-1"}) << run.all;
    EXPECT_EQ(Slurp(Area() + "/out/whole.txt"), "whole");
    const std::string read = Slurp(Area() + "/out/text.txt");
    EXPECT_GE(read.size(), size_t(1) << 20) << "the first megabyte was read before the damage";
    EXPECT_TRUE(read.size() <= text.size() && read == text.substr(0, read.size())) << read.size();
}

// zip_unzip_async of an archive with an entry that claims more bytes than a buffer can hold
// (past 2 GiB): no buffer is made for it ("Couldn't allocate buffer ..."), nothing of it is
// written, the other entry is written whole and the event reports status -1.
TEST_F(ZipRunner, AsyncUnzipOfAnEntryTooLargeForABufferReportsAFailure)
{
    PutFile(".keep", "");
    const std::string path = Area() + "/huge.zip";
    ASSERT_NO_FATAL_FAILURE(WriteArchive("huge.zip", {{"whole.txt", "whole"}, {"huge.bin", "huge"}}));
    // Both headers of huge.bin claim 4 GiB less 16 bytes.
    ASSERT_NO_FATAL_FAILURE(ClaimSize(path, "huge.bin", 0xFFFFFFF0u));
    RunResult run = RunAsyncUnzip("huge.zip", "huge");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip huge status=-1"}) << run.all;
    EXPECT_NE(run.all.find("Couldn't allocate buffer for file huge.bin in zip "), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Failed to read compressed file entry huge.bin"), std::string::npos) << run.all;
    EXPECT_EQ(Slurp(Area() + "/out/whole.txt"), "whole");
    EXPECT_FALSE(Exists(Area() + "/out/huge.bin"));
}

}  // namespace

// An entry whose stored bytes no longer match its checksum is written as read, and the unpacking
// reports the failure.
TEST_F(ZipRunner, AsyncUnzipOfAnEntryThatFailsItsChecksumReportsAFailure)
{
    PutFile(".keep", "");
    const std::string path = Area() + "/spoiled.zip";
    const std::string text = "every byte of this entry is stored as it stands";
    ASSERT_NO_FATAL_FAILURE(WriteArchive("spoiled.zip", {{"text.txt", text, 0, ZIP_CM_STORE, 0}}));
    {
        std::string bytes = Slurp(path);
        const size_t stored = bytes.find("every byte");
        ASSERT_NE(stored, std::string::npos);
        bytes[stored] = 'E';
        ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
    RunResult run = RunAsyncUnzip("spoiled.zip", "spoiled");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"zip spoiled status=-1"}) << run.all;
    EXPECT_EQ(Slurp(Area() + "/out/text.txt"), "E" + text.substr(1));
}
