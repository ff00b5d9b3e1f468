// The path rules of the save area: reading and writing rules, grants, refusals and the
// whole-file operations.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/MemoryManager.h"

#include "Files/IO/LoadSave.h"
#include "files_fixture.h"

namespace {

// One name that is run through both rules. The expected paths use marks because the fixture's
// folders are known only at run time.
struct PathCase {
    const char* label;
    std::string name;   // '@P' is replaced by the program folder, '@S' by the save area, '@R' by the root
    std::string read;   // expected reading-rule result ("" refused)
    std::string write;  // expected writing-rule result ("" refused)
};

// Replaces every mark with its folder. With a program folder of "/r/game/", "@Pdata.txt" becomes
// "/r/game/data.txt": program and save already end with a separator, while root does not, hence
// "@R/xdg". Each search restarts at the beginning of the text, so a folder that contained its own
// mark would keep the loop running forever.
std::string Expand(std::string text, const std::string& root, const std::string& program, const std::string& save) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"@P", program}, {"@S", save}, {"@R", root}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 2, value);
    }
    return text;
}

}  // namespace

using PathRules = FilesSandbox;

TEST_F(PathRules, TableOfNamesForReadingAndWriting) {
    const PathCase cases[] = {
        {"relative name", "data.txt", "@Pdata.txt", "@Sdata.txt"},
        {"relative with folder", "sub/x.bin", "@Psub/x.bin", "@Ssub/x.bin"},
        {"backslash separators", "sub\\x.bin", "@Psub/x.bin", "@Ssub/x.bin"},
        {"dot and dot-dot folded", "./a/../b.txt", "@Pb.txt", "@Sb.txt"},
        {"repeated separators", "sub//x.bin", "@Psub/x.bin", "@Ssub/x.bin"},
        {"absolute inside program folder", "@Pdata.txt", "@Pdata.txt", "@Sdata.txt"},
        {"absolute inside save area", "@Ss.txt", "", "@Ss.txt"},
        {"absolute elsewhere", "/etc/passwd", "", ""},
        {"dot-dot out of the program folder", "../outside.txt", "", ""},
        {"sibling of the program folder", "../game2/x.txt", "", ""},
        {"sibling of the save area", "@R/xdg/TestGame2/x.txt", "", ""},
        {"prefix-sharing sibling", "@R/gamex/x.txt", "", ""},
        {"drive letter", "C:\\Windows\\x.txt", "", ""},
        {"long-path prefix", "\\\\?\\C:\\x.txt", "", ""},
        {"network path", "\\\\server\\share\\x.txt", "", ""},
    };
    for (const PathCase& c : cases) {
        std::string name = Expand(c.name, root, program, save);
        std::string read, write;
        // A refusal is not an error code: both rules return 0 and leave the output empty. Callers
        // must test the output, since -1 appears only for names that are unusable in themselves,
        // such as null.
        EXPECT_EQ(LoadSave_ResolveBundlePath(read, name.c_str()), 0) << c.label;
        EXPECT_EQ(LoadSave_ResolveSavePath(write, name.c_str()), 0) << c.label;
        EXPECT_EQ(read, Expand(c.read, root, program, save)) << c.label << " (reading rule)";
        EXPECT_EQ(write, Expand(c.write, root, program, save)) << c.label << " (writing rule)";
    }
}

TEST_F(PathRules, NullAndEmptyNames) {
    // The output starts non-empty to prove that a failed call clears it, so no stale path can be
    // used afterwards.
    std::string out = "x";
    EXPECT_EQ(LoadSave_ResolveBundlePath(out, nullptr), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(LoadSave_ResolveSavePath(out, nullptr), -1);
    EXPECT_EQ(LoadSave_ResolveSavePath(out, ""), -1);
    EXPECT_EQ(out, "");
}

TEST_F(PathRules, RefusedWriteIsLoggedWithTheFullPath) {
    std::string out;
    LoadSave_ResolveSavePath(out, "/etc/x.txt");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Logged("Error! not allowing file operation with filename '/etc/x.txt'."));
    // The whole-file write passes through the same writing rule, so a refused path ends as false.
    EXPECT_FALSE(LoadSave_WriteSaveFile("/etc/x.txt", "a", 1));
}

TEST_F(PathRules, WorkingDirectoryMapsWhenTheCurrentFolderDiffers) {
    ASSERT_TRUE(Directory_CreatePath(root + "/elsewhere"));
    // chdir changes the folder of the whole process, so from here on relative names start at
    // "elsewhere" and no longer at the program folder.
    ASSERT_EQ(chdir((root + "/elsewhere").c_str()), 0);
    std::string read, write;
    LoadSave_ResolveBundlePath(read, (program + "x.txt").c_str());
    LoadSave_ResolveSavePath(write, (program + "x.txt").c_str());
    EXPECT_EQ(read, program + "x.txt");
    EXPECT_EQ(write, save + "x.txt");
    // A relative name read from elsewhere lands in the program folder: the rest after the
    // current folder keeps its separator, so two meet at the seam.
    LoadSave_ResolveBundlePath(read, "y.txt");
    EXPECT_EQ(read, program + "/y.txt");
    LoadSave_ResolveBundlePath(read, "sub/z.txt");
    EXPECT_EQ(read, program + "/sub/z.txt");
    // A current folder that holds the program folder: its rest is redirected from there.
    ASSERT_EQ(chdir(root.c_str()), 0);
    // The current folder is now the root, and the part of the path after it is "game/x.txt". That
    // whole part is placed under the save area, so the "game" folder appears in the result, unlike
    // in the first case above.
    LoadSave_ResolveSavePath(write, (program + "x.txt").c_str());
    EXPECT_EQ(write, save + "game/x.txt");
    LoadSave_ResolveBundlePath(read, (program + "x.txt").c_str());
    EXPECT_EQ(read, program + "x.txt");
}

// The current folder here is a parent of the save area. If the part after the current folder were
// redirected as usual, a path already in the save area would gain the area's own folder a second
// time. The writing rule must therefore leave such a path as it is.
TEST_F(PathRules, SaveAreaInsideTheCurrentFolderIsNotNested) {
    ASSERT_EQ(chdir((root + "/xdg").c_str()), 0);
    std::string write;
    LoadSave_ResolveSavePath(write, (save + "s.txt").c_str());
    EXPECT_EQ(write, save + "s.txt");
    // A file is saved under its resolved path (as the open-file layer does on close) and found
    // again by the name it was opened with.
    LoadSave_ResolveSavePath(write, "t.txt");
    // The write resolves its name again, so the rule has to give the same path when it is fed its
    // own result. Otherwise the file would land somewhere the plain name "t.txt" does not lead to.
    ASSERT_TRUE(LoadSave_WriteSaveFile(write.c_str(), "t", 1));
    EXPECT_TRUE(LoadSave_SaveFileExists("t.txt"));
}

TEST_F(PathRules, FileGrantIgnoresCaseAndGrantsOnlyThatFile) {
    // The last argument 0 makes this a grant for a single file; 1 makes a directory grant.
    AllowedPaths_Add(&g_AllowedWritePaths, (root + "/exports/a.png").c_str(), 0);
    std::string out;
    LoadSave_ResolveSavePath(out, (root + "/EXPORTS/A.PNG").c_str());
    EXPECT_EQ(out, root + "/EXPORTS/A.PNG");
    EXPECT_FALSE(Logged("Error!"));
    LoadSave_ResolveSavePath(out, (root + "/exports/b.png").c_str());
    EXPECT_EQ(out, "");
    // The file entry is found by the prefix lookup, while the exact lookup gives false even for
    // the identical text. The two names are no guide to which entries they match.
    EXPECT_TRUE(AllowedPaths_ContainsPrefix(g_AllowedWritePaths, (root + "/exports/a.png").c_str()));
    EXPECT_FALSE(AllowedPaths_ContainsExact(g_AllowedWritePaths, (root + "/exports/a.png").c_str()));
}

// A directory entry grants every path that begins with its text, letter case included: a grant
// written without its trailing separator takes the folders whose names continue it as well.
TEST_F(PathRules, DirectoryGrantIsATextPrefixAndComparesCase) {
    // The first grant ends with a separator, so "/tmpdirx" does not begin with it. The second has
    // none, so "/shared2" does. The lists are separate too: a write grant gives no right to read,
    // and a read grant none to write.
    AllowedPaths_Add(&g_AllowedWritePaths, (root + "/tmpdir/").c_str(), 1);
    AllowedPaths_Add(&g_AllowedReadPaths, (root + "/shared").c_str(), 1);
    struct {
        std::string path;
        bool write, read;
    } cases[] = {
        {root + "/tmpdir/x/y.bin", true, false},
        {root + "/tmpdirx/y.bin", false, false},
        {root + "/TMPDIR/x.bin", false, false},
        {root + "/shared/z.txt", false, true},
        {root + "/shared2/z.txt", false, true},
        {root + "/SHARED/z.txt", false, false},
    };
    for (auto& c : cases) {
        std::string out;
        LoadSave_ResolveSavePath(out, c.path.c_str());
        EXPECT_EQ(!out.empty(), c.write) << c.path;
        LoadSave_ResolveBundlePath(out, c.path.c_str());
        EXPECT_EQ(!out.empty(), c.read) << c.path;
    }
}

TEST_F(PathRules, GrantedRedirectIsReported) {
    // A write grant on the program folder does not make writes land there. The relative name still
    // goes to the save area, and the warning tells that the granted place was not used.
    AllowedPaths_Add(&g_AllowedWritePaths, program.c_str(), 1);
    std::string out;
    LoadSave_ResolveSavePath(out, "data.txt");
    EXPECT_EQ(out, save + "data.txt");
    EXPECT_TRUE(Logged("Warning! Save location - redirected to: '" + save + "data.txt'"));
}

TEST_F(PathRules, SandboxOffPassesOtherPathsUnchanged) {
    LoadSave_SetSandboxOff(true);
    std::string read, write;
    LoadSave_ResolveBundlePath(read, "/etc/hostname");
    LoadSave_ResolveSavePath(write, (root + "/elsewhere/x.txt").c_str());
    EXPECT_EQ(read, "/etc/hostname");
    EXPECT_EQ(write, root + "/elsewhere/x.txt");
}

TEST_F(PathRules, NoSaveAreaRefusesEveryWrite) {
    // An empty game name leaves the program without a save area.
    LoadSave_SetGameName("", false);
    EXPECT_STREQ(LoadSave_GetSavePrePend(), "");
    // Turning the sandbox off must not open a way around this: with no save area, relative and
    // absolute names alike are refused.
    LoadSave_SetSandboxOff(true);
    for (const char* name : {"data.txt", "/elsewhere/x.txt", "sub/y.txt"}) {
        std::string out;
        EXPECT_EQ(LoadSave_ResolveSavePath(out, name), 0);
        EXPECT_EQ(out, "") << name;
    }
    EXPECT_TRUE(Logged("Error! not allowing file operation with filename '/elsewhere/x.txt'."));
    EXPECT_FALSE(LoadSave_WriteSaveFile("data.txt", "x", 1));
}

TEST_F(PathRules, GameNameCannotLeaveTheDataFolder) {
    // Separators become underscores, so the name stays a single folder: "../evil/.." gives
    // ".._evil_..", whose dots no longer climb. A name that is just ".." holds no separator to
    // replace but would still mean the parent folder, so it becomes "_".
    LoadSave_SetGameName("../evil/..", false);
    std::string area = LoadSave_GetSavePrePend();
    EXPECT_EQ(area, root + "/xdg/.._evil_../");
    LoadSave_SetGameName("..", false);
    EXPECT_EQ(std::string(LoadSave_GetSavePrePend()), root + "/xdg/_/");
}

TEST_F(PathRules, OverLongPathsAreRefusedWithAnError) {
    std::string longName(5000, 'a');
    std::string out = "x";
    // The reading rule refuses without a message, as it refuses any path.
    EXPECT_EQ(LoadSave_ResolveBundlePath(out, longName.c_str()), 0);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(Logged("Error!"));
    EXPECT_EQ(LoadSave_ResolveSavePath(out, longName.c_str()), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Logged("Error! not allowing file operation with filename '" + longName + "'."));
    char small[16];
    // This overload writes into a fixed buffer. The save path does not fit in 16 bytes, and the
    // result is an empty string and not a cut-off path, which could name a different file.
    EXPECT_EQ(LoadSave_ResolveSavePath(small, sizeof small, "data.txt"), 0);
    EXPECT_STREQ(small, "");
    char big[4096];
    EXPECT_EQ(LoadSave_ResolveSavePath(big, sizeof big, "data.txt"), 0);
    EXPECT_EQ(std::string(big), save + "data.txt");
}

using WholeFiles = FilesSandbox;

TEST_F(WholeFiles, WriteCreatesFoldersAndReadsBackWithATerminator) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("deep/a/b.bin", "abc", 3));
    EXPECT_EQ(ReadFile(save + "deep/a/b.bin"), "abc");
    EXPECT_TRUE(LoadSave_SaveFileExists("deep/a/b.bin"));
    // The reading check looks only in the program folder, so a file that exists just in the save
    // area is not found by it.
    EXPECT_FALSE(LoadSave_BundleFileExists("deep/a/b.bin"));
    int32_t length = -1;
    uint8_t* data = LoadSave_ReadSaveFile("deep/a/b.bin", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 3);
    // The buffer holds one more byte than the reported length, a zero, which lets text files be
    // used directly as C strings.
    EXPECT_EQ(data[3], 0);
    EXPECT_EQ(std::string((char*)data), "abc");
    // The caller owns the returned buffer and must release it through the memory manager.
    MemoryManager_Free(data);
    EXPECT_TRUE(LoadSave_DeleteSaveFile("deep/a/b.bin"));
    EXPECT_FALSE(LoadSave_SaveFileExists("deep/a/b.bin"));
}

TEST_F(WholeFiles, ShippedFileIsReadFromTheProgramFolderAndWrittenToTheSaveArea) {
    WriteFile(program + "x.txt", "shipped");
    EXPECT_TRUE(LoadSave_BundleFileExists("x.txt"));
    EXPECT_FALSE(LoadSave_SaveFileExists("x.txt"));
    // The same relative name leads to two files: reading takes the shipped one, and writing makes
    // a separate copy that leaves the shipped one untouched.
    ASSERT_TRUE(LoadSave_WriteSaveFile("x.txt", "saved", 5));
    EXPECT_EQ(ReadFile(program + "x.txt"), "shipped");
    EXPECT_EQ(ReadFile(save + "x.txt"), "saved");
}

TEST_F(WholeFiles, FoldersAreNotFiles) {
    ASSERT_TRUE(Directory_CreatePath(program + "folder"));
    EXPECT_FALSE(File_Exists((program + "folder").c_str()));
    // The length pointer may be null when the caller does not need the size.
    EXPECT_EQ(File_ReadAll((program + "folder").c_str(), nullptr), nullptr);
    EXPECT_FALSE(LoadSave_BundleFileExists("folder"));
}

TEST_F(WholeFiles, DirectoryCreatePathEditsItsTextAndMakesParents) {
    std::string path = root + "/a/b/c/";
    // The call edits its argument in place, so it gets a writable copy with its own terminator.
    // The trailing separator is cut off, as the comparison below shows.
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_TRUE(Directory_CreatePath(text.data()));
    EXPECT_EQ(std::string(text.data()), root + "/a/b/c");
    EXPECT_TRUE(HostPaths_IsDirectory((root + "/a/b/c").c_str()));
    char empty[1] = {0};
    EXPECT_FALSE(Directory_CreatePath(empty));
}

TEST_F(WholeFiles, AsyncReadCallsBackWithTheBytes) {
    WriteFile(program + "async.bin", "12345");
    // Shared between the test and the callback, which may run on another thread, so its fields are
    // guarded by the mutex. It lives on the test's stack and must outlast the callback.
    struct Result {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::string bytes;
        int32_t length = -1;
    } r;
    auto callback = [](uint8_t* data, int32_t length, void* user) {
        Result* res = static_cast<Result*>(user);
        std::lock_guard<std::mutex> lock(res->m);
        // Null data stands for a failed read and is kept apart, because building a string from a
        // null pointer is undefined.
        res->bytes = data ? std::string((char*)data, (size_t)length) : "<null>";
        res->length = length;
        // The callback receives ownership of the bytes and has to free them itself.
        MemoryManager_Free(data);
        res->done = true;
        // Notifying while the lock is still held keeps the waiting test from seeing done and
        // leaving the scope, and with it destroying the condition variable, during this call.
        res->cv.notify_all();
    };
    ASSERT_TRUE(LoadSave_ReadFileAsync("async.bin", callback, &r));
    std::unique_lock<std::mutex> lock(r.m);
    // The predicate covers a callback that finished before the wait began. The time limit turns a
    // lost callback into a failure where the test would otherwise hang.
    ASSERT_TRUE(r.cv.wait_for(lock, std::chrono::seconds(10), [&] { return r.done; }));
    EXPECT_EQ(r.bytes, "12345");
    EXPECT_EQ(r.length, 5);
    EXPECT_FALSE(LoadSave_ReadFileAsync(nullptr, callback, &r));
}

// Many reads share a few reader threads, and the end of the game waits for every one of them:
// no callback comes after LoadSave_FinishAsyncReads returns.
TEST_F(WholeFiles, AsyncReadsShareAFewReadersAndAllEndBeforeTheFinish) {
    WriteFile(program + "page.bin", std::string(4096, 'p'));
    // Callbacks can run at the same moment on different readers, so every counter is atomic. most
    // records the highest number seen running together.
    struct Count {
        std::atomic<int> running{0}, most{0}, done{0}, bytes{0};
    } count;
    auto callback = [](uint8_t* data, int32_t length, void* user) {
        Count* c = static_cast<Count*>(user);
        const int now = c->running.fetch_add(1) + 1;
        int seen = c->most.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: with now at 2 and
        // seen at 1, if another thread has just stored 2, seen becomes 2 and the loop ends without
        // writing.
        while (now > seen && !c->most.compare_exchange_weak(seen, now)) {}
        // The short sleep keeps callbacks overlapping; without it they could finish so fast that a
        // larger pool would not show up in most.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c->bytes.fetch_add(length);
        MemoryManager_Free(data);
        c->running.fetch_sub(1);
        c->done.fetch_add(1);
    };
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(LoadSave_ReadFileAsync("page.bin", callback, &count));
    // This wait replaces the condition variable of the previous test. It is also what allows count
    // to live on the stack, since no callback may touch it after the return.
    LoadSave_FinishAsyncReads();
    EXPECT_EQ(count.done.load(), 60);
    EXPECT_EQ(count.bytes.load(), 60 * 4096);
    EXPECT_LE(count.most.load(), 2) << "reads run on a small pool, not a thread each";
    // Reads after the finish start readers again.
    ASSERT_TRUE(LoadSave_ReadFileAsync("page.bin", callback, &count));
    LoadSave_FinishAsyncReads();
    EXPECT_EQ(count.done.load(), 61);
}
