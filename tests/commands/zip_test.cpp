// Zip extraction against archives built at test time with libzip: folders, names differing
// only in case, "../" and absolute names, a symbolic-link entry, and the asynchronous variant
// with its completion event.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "commands_fixture.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/JobManager.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Run/Run_Command_Zip.h"
#include "Files/Support/Support_Data_Structures.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a check for
// absence has to use fs::exists instead.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives a test its own folder, root, with the archive at its top and the extraction target "out"
// one level down. The extra level matters: an entry that climbs out of "out" by one step lands in
// root, where CheckExtracted can see it. ZipAsyncTest moves root, archive and dest to another
// place before a test body runs, so the helpers go through these fields and never through a fixed
// path.
class ZipTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // The process id and the test's name keep test processes running side by side apart;
        // remove_all then clears what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("zk_zip_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "out");
        archive = (root / "test.zip").string();
        dest = (root / "out").string();
    }
    void TearDown() override {
        fs::remove_all(root);
        CommandsTest::TearDown();
    }
    // Queues one entry. libzip reads the bytes only in zip_close, after body may be gone, hence
    // the heap copy. A failed ASSERT here returns from this helper alone, and the caller goes on.
    void AddFile(zip_t* za, const char* name, const std::string& body) {
        // libzip takes the block; an empty entry needs none.
        char* copy = body.empty() ? nullptr : static_cast<char*>(malloc(body.size()));
        if (copy) memcpy(copy, body.data(), body.size());
        // The last argument hands the block to libzip, which releases it with free(), so it has to
        // come from malloc. For an empty body it is 0, as there is nothing to release.
        zip_source_t* s = zip_source_buffer(za, copy, body.size(), copy != nullptr);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    // The hostile archive used by most tests.
    void BuildArchive() {
        int err = 0;
        // The order of the additions below fixes the entry indexes: 0 is "folder/", 1 is
        // "folder/inner.txt", and so on up to 9 for "link". The tests that read name slots count
        // on it.
        zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(za, nullptr);
        ASSERT_GE(zip_dir_add(za, "folder", 0), 0);
        AddFile(za, "folder/inner.txt", "inner");
        AddFile(za, "Case.txt", "upper");
        AddFile(za, "case.txt", "lower");
        AddFile(za, "../x", "escaped");
        AddFile(za, "/abs.txt", "absolute");
        // Climbs out by its second "..": one level down into folder, back to the target, then one
        // above it. A check that looks only at the start of the name would let it through.
        AddFile(za, "folder/../../y", "escaped too");
        // Has dots too but stays inside: "ok" and the ".." after it cancel, which leaves
        // folder/kept.txt.
        AddFile(za, "folder/./ok/../kept.txt", "kept");
        AddFile(za, "empty.txt", "");
        AddFile(za, "link", "/etc/passwd");
        zip_int64_t link = zip_name_locate(za, "link", 0);
        ASSERT_GE(link, 0);
        // For a Unix entry the file mode sits in the upper 16 bits of the external attributes,
        // hence the shift. S_IFLNK marks the entry as a symbolic link, whose target is by
        // convention the entry's content, here "/etc/passwd".
        ASSERT_EQ(zip_file_set_external_attributes(za, (zip_uint64_t)link, 0, ZIP_OPSYS_UNIX,
                                                   (zip_uint32_t)(S_IFLNK | 0777) << 16), 0);
        // The archive is written to disk here, so the extraction may start only after this call.
        ASSERT_EQ(zip_close(za), 0);
    }
    // The outcome that the direct and the asynchronous extraction must share for BuildArchive's
    // entries. The two names that differ only in case need a file system that tells them apart.
    void CheckExtracted() {
        EXPECT_EQ(ReadText(root / "out/folder/inner.txt"), "inner");
        EXPECT_EQ(ReadText(root / "out/Case.txt"), "upper");
        EXPECT_EQ(ReadText(root / "out/case.txt"), "lower") << "entries are opened by index, not by name";
        EXPECT_EQ(ReadText(root / "out/folder/kept.txt"), "kept");
        EXPECT_FALSE(fs::exists(root / "out/empty.txt")) << "an entry of size 0 writes nothing";
        // The place "../x" would reach from root/out; "folder/../../y" would likewise end at
        // root/y.
        EXPECT_FALSE(fs::exists(root / "x"));
        EXPECT_FALSE(fs::exists(root / "y"));
        EXPECT_FALSE(fs::exists("/abs.txt"));
        // The absolute name is refused outright, not turned into a relative one by dropping its
        // slash.
        EXPECT_FALSE(fs::exists(root / "out/abs.txt"));
        // symlink_status does not follow links. With fs::status a real link to /etc/passwd would
        // also count as a regular file and the check would prove nothing.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "out/link"))) << "a link entry is a file of its bytes";
        EXPECT_EQ(ReadText(root / "out/link"), "/etc/passwd");
    }
    fs::path root;
    std::string archive, dest;
};

TEST_F(ZipTest, SafeEntryPaths) {
    // The accepted rows show the clean-up: a backslash counts as a separator, empty and "." parts
    // vanish, and ".." removes the part before it, so "a/../b" gives "b". Refused are names that
    // climb above the start, begin at a root or a drive letter, or come down to nothing, as "a/.."
    // does.
    struct Case {
        const char* name;
        const char* expect;  // null: refused
    } cases[] = {
        {"a.txt", "a.txt"},           {"a/b/c", "a/b/c"},       {"a\\b", "a/b"},
        {"./a//b/", "a/b"},           {"a/../b", "b"},          {"../x", nullptr},
        {"a/../../x", nullptr},       {"/etc/passwd", nullptr}, {"\\abs", nullptr},
        {"C:/win.ini", nullptr},      {"c:x", nullptr},         {"", nullptr},
        {"..", nullptr},              {".", nullptr},           {"a/..", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        bool ok = Unzip_SafeEntryPath(c.name, out);
        EXPECT_EQ(ok, c.expect != nullptr) << c.name;
        // On a refusal the content of out is left unchecked, since nothing is promised about it.
        if (ok && c.expect) {
            EXPECT_EQ(out, c.expect) << c.name;
        }
    }
}

TEST_F(ZipTest, ExtractsSafeEntriesAndCountsEveryEntry) {
    BuildArchive();
    // Zeroed and larger than the 3 slots offered below, so a write to a fourth slot would show in
    // names[3].
    char names[12][512] = {};
    int n = Command_Unzip(archive.c_str(), dest.c_str(), 3, 512, &names[0][0]);
    EXPECT_EQ(n, 10) << "the archive's entry count, whatever was written";
    CheckExtracted();
    // A folder entry takes a slot as well and keeps its closing slash.
    EXPECT_EQ(std::string(names[0]), dest + "/folder/");
    EXPECT_EQ(std::string(names[1]), dest + "/folder/inner.txt");
    EXPECT_EQ(names[3][0], 0) << "only the given slots are written";
    EXPECT_TRUE(ConsoleHas("refused entry \"../x\""));
}

TEST_F(ZipTest, NameSlotsAreCutToSlotSize) {
    BuildArchive();
    char names[2][8];
    // Filled with a non-zero byte, so that a terminator found later must have been written by the
    // call.
    memset(names, 'Z', sizeof(names));
    Command_Unzip(archive.c_str(), dest.c_str(), 2, 8, &names[0][0]);
    // A slot of 8 bytes holds 6 characters of text here, with the terminator at index 6. The full
    // paths are far longer, so both slots are cut.
    EXPECT_EQ(strlen(names[0]), 6u);
    EXPECT_EQ(names[1][6], 0);
}

TEST_F(ZipTest, MissingOrDamagedArchive) {
    EXPECT_EQ(Command_Unzip((root / "none.zip").c_str(), dest.c_str(), 0, 0, nullptr), 0);
    EXPECT_TRUE(ConsoleHas(("Unable to open " + (root / "none.zip").string() + " for decompression\n").c_str()));
    // Begins with the signature of a zip entry but has no directory of entries behind it, so
    // opening fails on the structure. The temporary stream is closed at the end of the statement,
    // which puts the bytes on disk before the next call.
    std::ofstream((root / "bad.zip").string()) << "PK\x03\x04 not really a zip";
    EXPECT_EQ(Command_Unzip((root / "bad.zip").c_str(), dest.c_str(), 0, 0, nullptr), 0);
    EXPECT_TRUE(fs::is_empty(root / "out"));
}

struct Fired {
    // Negative means that no event has come yet; WaitForEvent polls this. The -2 defaults below
    // differ from the -1 of a failed extraction, so an unset status is not taken for a reported
    // one.
    int event = -1;
    double id = -2, status = -2;
};
Fired g_fired;

// Returns -99 when the map or the key is missing, a value that is neither a request's id nor a
// status the tests expect.
double MapReal(int map, const char* key) {
    CDS_Map* m = DsMap_Get(map);
    if (!m) return -99;
    Val k;
    RValue_AssignString(&k.v, key);
    CHashEntry* e = m->Find(&k.v);
    return e ? RValue_GetReal(&e->value) : -99;
}

// Called at dispatch. It copies the values out of the event's map at once, so the tests do not
// depend on that map afterwards.
void RecordFire(int32_t eventNumber) {
    g_fired.event = eventNumber;
    g_fired.id = MapReal(g_DsAsyncLoadIndex, "id");
    g_fired.status = MapReal(g_DsAsyncLoadIndex, "status");
}

// The asynchronous variant loads and saves through the buffer services, which keep to the save
// area: the archive and the destination lie inside it.
class ZipAsyncTest : public ZipTest {
protected:
    void SetUp() override {
        ZipTest::SetUp();
        // Keeps the folder made by the base class, because root is about to move into the save
        // area and TearDown needs the original.
        top = root;
        const char* old = std::getenv("XDG_DATA_HOME");
        // Remembers whether the variable existed, as an unset one must be removed again and not
        // set to an empty text. The value is copied because setenv may invalidate the pointer from
        // getenv.
        hadXdg = old != nullptr;
        if (old) oldXdg = old;
        setenv("XDG_DATA_HOME", (top / "xdg").c_str(), 1);
        LoadSave_Reset();
        LoadSave_SetGameName("ZipGame", false);
        // The save area is expected at the data folder followed by the game's name, which is why
        // the environment and the name are set first.
        root = top / "xdg" / "ZipGame";
        fs::create_directories(root / "out");
        archive = (root / "test.zip").string();
        dest = (root / "out").string();
        saved = g_pJobManager;
        manager.Init(1);
        manager.StartWorkers();
        g_pJobManager = &manager;
        g_fired = Fired();
        AsyncEvent_SetFireHandler(RecordFire);
    }
    void TearDown() override {
        // Outstanding requests and buffer work are finished while the workers still run. Only then
        // do the workers stop and the earlier global manager return, as this one dies with the
        // fixture.
        Unzip_FinishPending(10 * 1000000);
        Buffer_AsyncFinishPending();
        manager.StopWorkers();
        g_pJobManager = saved;
        AsyncEvent_SetFireHandler(nullptr);
        AsyncEvent_DropAll();
        if (hadXdg) setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        LoadSave_Reset();
        // Back to the outer folder, so that the base class removes the whole tree and not just the
        // save area.
        root = top;
        ZipTest::TearDown();
    }
    // Frames as the game runs them: the dispatch pass and the main-thread jobs.
    bool WaitForEvent() {
        // Gives up after 1000 rounds of 5 ms, about five seconds, and then returns false instead
        // of hanging the test run.
        for (int i = 0; i < 1000 && g_fired.event < 0; ++i) {
            ProcessHttpRequests();
            manager.RunMainThreadJobs(100000);
            if (g_fired.event < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return g_fired.event >= 0;
    }
    JobManager manager;
    JobManager* saved = nullptr;
    fs::path top;
    bool hadXdg = false;
    std::string oldXdg;
};

TEST_F(ZipAsyncTest, ExtractsAndReportsRefusedEntriesAsFailure) {
    BuildArchive();
    int id = Command_UnzipAsync(archive.c_str(), dest.c_str());
    ASSERT_GE(id, 0);
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(g_fired.event, 72);
    EXPECT_EQ(g_fired.id, id);
    // One refused entry is enough for a failure status, yet the other entries are still extracted,
    // as CheckExtracted confirms.
    EXPECT_EQ(g_fired.status, -1) << "refused entries are not written";
    CheckExtracted();
}

TEST_F(ZipAsyncTest, CleanArchiveSucceeds) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // The archive has no entry for the folder "a", so the extraction has to create it for the
    // file.
    AddFile(za, "a/b.txt", "bee");
    ASSERT_EQ(zip_close(za), 0);
    int id = Command_UnzipAsync(archive.c_str(), dest.c_str());
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(g_fired.id, id);
    EXPECT_EQ(g_fired.status, 0);
    EXPECT_EQ(ReadText(root / "out/a/b.txt"), "bee");
}

TEST_F(ZipAsyncTest, MissingArchivePostsFailureWithItsId) {
    const std::string missing = (root / "none.zip").string();
    int id = Command_UnzipAsync(missing.c_str(), dest.c_str());
    // A missing file still yields a valid id; the failure is told by the event alone.
    ASSERT_GE(id, 0);
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(g_fired.id, id);
    EXPECT_EQ(g_fired.status, -1);
    EXPECT_TRUE(ConsoleHas(("Couldn't load zip file: " + missing + "\n").c_str()));
    EXPECT_EQ(Unzip_PendingCount(), 0) << "the request is freed";
}

TEST_F(ZipAsyncTest, DamagedArchivePostsFailure) {
    std::ofstream(archive) << "PK\x03\x04 not really a zip";
    int id = Command_UnzipAsync(archive.c_str(), dest.c_str());
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(g_fired.id, id);
    EXPECT_EQ(g_fired.status, -1);
    EXPECT_TRUE(ConsoleHas(("Unable to open " + archive + " for decompression\n").c_str()));
    EXPECT_EQ(Unzip_PendingCount(), 0);
}

// An archive of folders only writes nothing and queues no write: the completion still comes, as
// a success.
TEST_F(ZipAsyncTest, FoldersOnlyArchiveCompletes) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    ASSERT_GE(zip_dir_add(za, "first", 0), 0);
    ASSERT_GE(zip_dir_add(za, "first/second", 0), 0);
    ASSERT_EQ(zip_close(za), 0);
    int id = Command_UnzipAsync(archive.c_str(), dest.c_str());
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(g_fired.id, id);
    EXPECT_EQ(g_fired.status, 0);
    // Folder entries create no directories: a folder appears only when a file in it is written.
    EXPECT_TRUE(fs::is_empty(root / "out"));
    EXPECT_EQ(Unzip_PendingCount(), 0);
}

TEST_F(ZipAsyncTest, RefusedInsideBufferGroup) {
    ASSERT_TRUE(Buffer_AsyncGroupBegin("grp"));
    // No archive was built, but a missing one would still give an id, as shown above. The -1 can
    // therefore come only from the open group.
    EXPECT_EQ(Command_UnzipAsync(archive.c_str(), dest.c_str()), -1);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0],
              "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    // Closes the group opened above, so that it does not carry over into the tests that follow.
    Buffer_AsyncReset();
}

}  // namespace

TEST_F(ZipAsyncTest, RequestStillPendingAtTheEndIsFreedUnfired) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    AddFile(za, "late.txt", "late");
    ASSERT_EQ(zip_close(za), 0);
    // WaitForEvent is deliberately not called after this, so the request stays pending with no
    // dispatch pass run.
    ASSERT_GE(Command_UnzipAsync(archive.c_str(), dest.c_str()), 0);
    EXPECT_EQ(Unzip_PendingCount(), 1);
    // The game ends before the dispatch pass: the load is abandoned, the request deleted unfired.
    EXPECT_TRUE(Unzip_FinishPending(10 * 1000000));
    EXPECT_EQ(Unzip_PendingCount(), 0);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    EXPECT_LT(g_fired.event, 0);
}
