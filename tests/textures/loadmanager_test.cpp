// The texture load manager over real files in a temporary program folder and save area: group
// statuses over frames, missing files, the save area first, cancelling while files are read,
// synchronous loads that cannot finish, and the image requests' loaded events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "Files/Code/JobManager.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Run/GameData.h"
#include "Files/Support/Support_Data_Structures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"
#include "texture_fixture.h"

using imagefix::Bytes;
using textest::RecordedGraphics;

namespace {

// One asynchronous event as the handler saw it: its number and a copy of the event map's entries,
// split by value type so that a check reads text and numbers without touching RValues.
struct Fired {
    int32_t number;
    std::map<std::string, std::string> text;
    std::map<std::string, double> num;
};
std::vector<Fired> g_fired;

// The fire handler that SetUp installs. It copies the map named by g_DsAsyncLoadIndex while the
// event fires; with a negative index or no such map, the event is still recorded, with its number
// and no entries.
void RecordEvent(int32_t number)
{
    Fired f;
    f.number = number;
    if (CDS_Map* map = g_DsAsyncLoadIndex >= 0 ? DsMap_Get(g_DsAsyncLoadIndex) : nullptr)
        for (CHashNode* n = map->FirstNode(); n; n = map->NextNode(n)) {
            const char* key = RValue_GetStringText(&n->entry->key);
            if (!key) continue;
            if (const char* v = RValue_GetStringText(&n->entry->value)) f.text[key] = v;
            else f.num[key] = RValue_GetReal(&n->entry->value);
        }
    g_fired.push_back(f);
}

class LoadManager : public RecordedGraphics {
protected:
    // Points both places that files come from into a fresh temporary folder: the program folder is
    // dir itself and the save area lies under dir/xdg. XDG_DATA_HOME is set before LoadSave_Reset
    // and the names that follow, so that a path from an earlier test does not carry over.
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        dir = MakeTempDir("zk_textures_load_");
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        LoadSave_Reset();
        LoadSave_SetGameName("TexGame", false);
        LoadSave_SetProgramFolder((dir + "/").c_str());
        saved = g_pJobManager;
        jobs = new JobManager();
        jobs->Init(2);
        jobs->StartWorkers();
        g_pJobManager = jobs;
        g_fired.clear();
        AsyncEvent_DropAll();
        AsyncEvent_SetFireHandler(RecordEvent);
    }
    // The order matters: the base TearDown waits for jobs, so the workers must still be running
    // then. Only after that are they stopped, the manager deleted and the old one restored, and
    // the folder goes last because the jobs read files from it.
    void TearDown() override
    {
        // The hooks set by the image request test read a pointer to that test's local case table,
        // so they must not stay installed after it.
        g_pfnSpriteExists = nullptr;
        g_pfnSpriteLoadFromRequest = nullptr;
        RecordedGraphics::TearDown();  // frees the textures and waits for the manager's jobs
        AsyncEvent_DropAll();
        AsyncEvent_SetFireHandler(nullptr);
        jobs->StopWorkers();
        delete jobs;
        g_pJobManager = saved;
        LoadSave_Reset();
        RemoveTree(dir);
    }
    // Writes a file under dir and makes its parent folders first. A failed write returns from this
    // helper only; the failure is recorded and the calling test goes on.
    void Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir + "/" + name;
        const size_t slash = path.rfind('/');
        std::string folder = path.substr(0, slash);
        // Makes each folder level below dir in turn: for xdg/TexGame/saved_0.png it calls mkdir on
        // dir/xdg and then on dir/xdg/TexGame. A plain name such as strip.png has no level below
        // dir and the loop does not run. The result of mkdir is ignored, so an existing folder
        // does no harm.
        for (size_t at = dir.size() + 1; at <= folder.size(); ++at)
            if (at == folder.size() || folder[at] == '/') mkdir(folder.substr(0, at).c_str(), 0755);
        ASSERT_TRUE(WriteFileBytes(path, bytes));
    }
    // A data file of external pages in groups: ui (tex/ui_0.png, tex/ui_1.png, whole group),
    // saved (saved_0.png), missing (missing_0.png, never written), bad (a page id outside the
    // table), and wad (its page inside the data file).
    void LoadGroups()
    {
        datafile::DataFileWriter w;
        textest::AddBaseGame(w);
        datafile::TextureGroupSpec ui, saved, missing, bad, wad;
        ui.name = "ui", ui.directory = "tex", ui.extension = ".png", ui.loadType = 1, ui.pages = {0, 1};
        saved.name = "saved", saved.extension = ".png", saved.loadType = 2, saved.pages = {2};
        missing.name = "missing", missing.extension = ".png", missing.loadType = 1, missing.pages = {3};
        bad.name = "bad", bad.extension = ".png", bad.loadType = 1, bad.pages = {4, 99};
        wad.name = "wad", wad.pages = {5};
        datafile::WriteTextureGroups(w, {ui, saved, missing, bad, wad});
        std::vector<datafile::TextureSpec> pages(6);
        for (uint32_t i = 0; i < 5; ++i) {
            pages[i].width = 4, pages[i].height = 4;
            // The file name carries a page's place in its group: page 1 is the second page of ui
            // and is read from ui_1.png, while pages 0, 2, 3 and 4 each come first in their group.
            pages[i].groupIndex = i == 1 ? 1 : 0;
        }
        pages[5].blob = imagefix::RawBlob(1, 1, Bytes(4, 9));
        w.Textures(pages);
        ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
        const Bytes png = imagefix::EncodePNG_RGBA(4, 4, Bytes(64, 120));
        Write("tex/ui_0.png", png);
        // The contents are in the packed format although the name ends in .png, so ui can load
        // only if the decoder goes by the bytes and not by the extension.
        Write("tex/ui_1.png", imagefix::EncodePacked(4, 4, Bytes(64, 60)));
        // Page 4 has its file, so nothing but page id 99 keeps the group bad from loading.
        Write("bad_0.png", png);
    }
    int32_t Group(const char* name)
    {
        int32_t index = -1;
        TextureGroup_FindByName(name, &index);
        return index;
    }
    // Frames until the predicate holds (each frame: the manager's update and the async events),
    // recording the group's status each frame.
    bool Frames(const std::function<bool()>& done, int32_t group = -1, std::vector<int>* statuses = nullptr)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            TextureLoadManager_Get()->Update();
            ProcessHttpRequests();
            if (statuses) {
                const int s = TextureGroup_GetStatus(group);
                // Repeats are dropped because the number of frames spent in a status depends on
                // how fast the jobs run: 1, 1, 2, 2, 3 is kept as 1, 2, 3. The status is sampled
                // before done() is asked, so the last frame's status is kept too.
                if (statuses->empty() || statuses->back() != s) statuses->push_back(s);
            }
            if (done()) return true;
            jobs->RunMainThreadJobs(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    TextureLoadManager* M() { return TextureLoadManager_Get(); }

    std::string dir;
    JobManager* jobs = nullptr;
    JobManager* saved = nullptr;
};

TEST_F(LoadManager, GroupStatusGoesFromLoadingToLoadedToFetchedOverFrames)
{
    LoadGroups();
    const int32_t ui = Group("ui");
    EXPECT_EQ(TextureGroup_GetStatus(ui), TEXTUREGROUP_UNLOADED);
    EXPECT_FALSE(M()->LoadGroup(ui, false, true)) << "an asynchronous load answers false";
    // The list starts with the status right after the call, so loading is recorded even if the
    // first frame already finishes the files.
    std::vector<int> statuses{TextureGroup_GetStatus(ui)};
    ASSERT_TRUE(Frames([&] { return M()->GroupRequestCount() == 0 && M()->PageRequestCount() == 0; }, ui, &statuses));
    EXPECT_EQ(TextureGroup_GetStatus(ui), TEXTUREGROUP_LOADED);
    ASSERT_TRUE(Texture_GetEntry(0)->texture);
    EXPECT_FALSE(Texture_GetEntry(0)->texture->flags & GPUTEX_UPLOADED) << "loaded without prefetch: not uploaded yet";
    EXPECT_EQ(Texture_GetEntry(1)->width, 4);
    EXPECT_TRUE(ConsoleHas("Loaded texture - tex/ui_0.png - "));
    // The answer is false both for a queued load and here, so the request count on the next line
    // is what tells them apart.
    EXPECT_FALSE(M()->LoadGroup(ui, false, true)) << "a loaded group is not queued again";
    EXPECT_EQ(M()->GroupRequestCount(), 0);
    // The second argument asks for prefetching and the third for an asynchronous load. The group
    // is already loaded, so what this adds is the upload, which moves the status from 2 to 3.
    M()->LoadGroup(ui, true, true);
    ASSERT_TRUE(Frames([&] { return TextureGroup_GetStatus(ui) == TEXTUREGROUP_FETCHED; }, ui, &statuses));
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 3}));
}

TEST_F(LoadManager, ALoadWithoutPrefetchIsNotQueuedBehindAPendingPrefetch)
{
    LoadGroups();
    const int32_t ui = Group("ui");
    // No frame runs between these calls, so requests stay pending and the count shows exactly what
    // each call queued: 1, 1, 1 for ui, then 2 and 3 for saved.
    EXPECT_FALSE(M()->LoadGroup(ui, true, true));
    ASSERT_EQ(M()->GroupRequestCount(), 1);
    // Any pending request of the group serves a load that does not prefetch; only a prefetching
    // load needs a request that prefetches too.
    EXPECT_FALSE(M()->LoadGroup(ui, false, true));
    EXPECT_EQ(M()->GroupRequestCount(), 1);
    EXPECT_FALSE(M()->LoadGroup(ui, true, true));
    EXPECT_EQ(M()->GroupRequestCount(), 1);
    const int32_t savedGroup = Group("saved");
    EXPECT_FALSE(M()->LoadGroup(savedGroup, false, true));
    ASSERT_EQ(M()->GroupRequestCount(), 2);
    EXPECT_FALSE(M()->LoadGroup(savedGroup, true, true)) << "a prefetch is queued behind a load that does not prefetch";
    EXPECT_EQ(M()->GroupRequestCount(), 3);
    ASSERT_TRUE(Frames([&] { return M()->GroupRequestCount() == 0 && M()->PageRequestCount() == 0; }));
}

TEST_F(LoadManager, PrefetchedPagesAreDecodedByJobsAndUploadedDirectly)
{
    LoadGroups();
    const int32_t ui = Group("ui");
    M()->LoadGroup(ui, true, true);
    ASSERT_TRUE(Frames([&] { return TextureGroup_GetStatus(ui) == TEXTUREGROUP_FETCHED; }));
    GPUTexture* t = Texture_GetEntry(0)->texture;
    ASSERT_TRUE(t && t->device);
    const std::vector<uint8_t>* level = rec->levelBytes(t->device, 0);
    ASSERT_TRUE(level);
    EXPECT_EQ((*level)[0], 120);
}

TEST_F(LoadManager, AMissingFileFailsItsGroup)
{
    LoadGroups();
    const int32_t missing = Group("missing");
    M()->LoadGroup(missing, true, true);
    ASSERT_TRUE(Frames([&] { return M()->GroupRequestCount() == 0; }));
    // The failure is kept apart from the status: the group is marked failed and the page has its
    // error, but the status falls back to unloaded, not to a value of its own.
    EXPECT_TRUE(TextureGroup_Get(missing)->failed);
    EXPECT_EQ(Texture_GetEntry(3)->loadError, -1);
    EXPECT_EQ(TextureGroup_GetStatus(missing), TEXTUREGROUP_UNLOADED);
    EXPECT_FALSE(M()->LoadGroup(missing, true, false)) << "a synchronous load fails too";
}

TEST_F(LoadManager, TheSaveAreaFileWins)
{
    LoadGroups();
    // A file of the same name that cannot be decoded sits in the program folder, so reading that
    // one first would not give an image. The width tells too: the data file says 4, the save
    // area's image is 2.
    Write("saved_0.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    Write("xdg/TexGame/saved_0.png", imagefix::EncodePNG_RGBA(2, 2, Bytes(16, 77)));
    const int32_t savedGroup = Group("saved");
    EXPECT_TRUE(M()->LoadGroup(savedGroup, true, false));
    ASSERT_TRUE(Texture_GetEntry(2)->texture);
    EXPECT_EQ(Texture_GetEntry(2)->width, 2) << "the program folder's file is not an image";
    // The same page read on demand, asynchronously, also comes from the save area.
    Texture_Free(2);
    EXPECT_EQ(Texture_Get(2, false, false, false, true), nullptr) << "nothing to show while it loads";
    ASSERT_TRUE(Frames([&] { return Texture_GetEntry(2)->texture != nullptr; }));
    EXPECT_EQ(Texture_GetEntry(2)->width, 2);
}

TEST_F(LoadManager, CancellingAGroupWhileItsFilesAreReadUploadsNothing)
{
    LoadGroups();
    const int32_t ui = Group("ui");
    M()->LoadGroup(ui, true, true);
    ASSERT_GT(M()->PageRequestCount(), 0);
    ASSERT_TRUE(M()->UnloadGroup(ui));
    // A read that has started may end after the cancel, so the textures are checked only once both
    // counts are zero.
    ASSERT_TRUE(Frames([&] { return M()->GroupRequestCount() == 0 && M()->PageRequestCount() == 0; }));
    EXPECT_EQ(Texture_GetEntry(0)->texture, nullptr);
    EXPECT_EQ(Texture_GetEntry(1)->texture, nullptr);
    EXPECT_EQ(TextureGroup_GetStatus(ui), TEXTUREGROUP_UNLOADED);
}

TEST_F(LoadManager, ASynchronousLoadOfAGroupThatCanNeverLoadEnds)
{
    LoadGroups();
    EXPECT_FALSE(M()->LoadGroup(Group("bad"), true, false)) << "a page id outside the table never loads: the wait ends";
    EXPECT_FALSE(TextureGroup_Get(Group("bad"))->failed) << "no page of it failed";
    EXPECT_FALSE(TextureGroup_Get(Group("bad"))->loaded);
    // Without a device nothing is ever fetched: a prefetching synchronous load still ends.
    EXPECT_TRUE(M()->LoadGroup(Group("ui"), false, false));
}

TEST_F(LoadManager, GroupsInsideTheDataFileCannotBeUnloadedAndUnknownOnesAreReported)
{
    LoadGroups();
    EXPECT_FALSE(M()->UnloadGroup(Group("wad")));
    EXPECT_TRUE(ConsoleHas("TextureLoadManager::UnloadGroup(): Texture group wad is in WAD and can't be unloaded\n"));
    EXPECT_NE(Texture_GetEntry(5)->texture, nullptr);
    EXPECT_FALSE(M()->LoadGroup(42, true, true));
    EXPECT_TRUE(ConsoleHas("TextureLoadManager::LoadGroup(): Texture group with index 42 not found\n"));
    EXPECT_FALSE(M()->UnloadGroup(-1));
    EXPECT_TRUE(ConsoleHas("TextureLoadManager::UnloadGroup(): Texture group with index -1 not found\n"));
}

TEST_F(LoadManager, ExplicitModeLoadsOnlyWhatIsForced)
{
    LoadGroups();
    M()->automaticLoading = false;
    EXPECT_FALSE(Texture_EnsureLoaded(0, false, false, false, true));
    EXPECT_TRUE(Texture_EnsureLoaded(0, true, false, false, true)) << "report ready answers for the entry";
    EXPECT_EQ(M()->PageRequestCount() + M()->GroupRequestCount(), 0);
    EXPECT_TRUE(Texture_EnsureLoaded(0, false, true, true, false)) << "forced and now: loaded at once";
}

// ---- image requests ---------------------------------------------------------------------------

struct ImageCase {
    const char* name;
    bool prefetch;
    bool withFile;
    bool spriteExists;
    bool buildOk;
    bool abort;
    int status;  // of the loaded event
};

TEST_F(LoadManager, ImageRequestsPostTheLoadedEventWithEachStatus)
{
    const ImageCase cases[] = {
        {"decoded images reach the sprite", true, true, true, true, false, 0},
        {"file bytes reach the sprite", false, true, true, true, false, 0},
        {"a deleted sprite aborts", true, true, true, true, true, -2},
        {"a sprite that is gone", true, true, false, true, false, -3},
        {"no files", true, false, true, true, false, -3},
        {"the sprite refuses the images", true, true, true, false, false, -6},
    };
    // The hooks are plain function pointers, so their lambdas cannot capture; static locals can be
    // used without a capture.
    static const ImageCase* current = nullptr;
    static int builtWithPixels = 0;
    g_pfnSpriteExists = [](int32_t) { return current->spriteExists; };
    g_pfnSpriteLoadFromRequest = [](TextureLoadRequest* r) {
        // One number tells what the sprite side was given: the width for decoded pixels, the
        // negative byte count for file bytes, -1 for no files. It stays 0 if the hook is not
        // called.
        builtWithPixels = !r->files.empty() && r->files[0].pixels ? r->files[0].width : (r->files.empty() ? -1 : -r->files[0].size);
        return current->buildOk;
    };
    Write("strip.png", imagefix::EncodePNG_RGBA(6, 2, Bytes(48, 1)));
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        g_fired.clear();
        builtWithPixels = 0;
        TextureLoadRequest* r = M()->NewImageRequest();
        r->sprite = 7;
        r->sourceName = "strip.png";
        r->prefetch = c.prefetch;
        if (c.withFile) r->fileNames = {"strip.png"};
        M()->ProcessRequest(r, true);
        r->state = 2;  // the sprite side has its names
        if (c.abort) M()->CancelSpriteRequests(7);
        // Waiting for the request to go as well as the event keeps one case from leaking into the
        // next, and the count below then shows a second event if there was one.
        ASSERT_TRUE(Frames([&] { return !g_fired.empty() && M()->ImageRequestCount() == 0; }));
        ASSERT_EQ(g_fired.size(), 1u);
        EXPECT_EQ(g_fired[0].number, 60);
        EXPECT_EQ(g_fired[0].num["status"], c.status);
        EXPECT_EQ(g_fired[0].num["id"], 7);
        // The HTTP status is 200 in the failing cases too; the failure shows in status.
        EXPECT_EQ(g_fired[0].num["http_status"], 200);
        EXPECT_EQ(g_fired[0].text["filename"], "strip.png");
        if (c.status == 0) {
            // The strip is 6 pixels wide, so decoded images give 6. For file bytes the same
            // picture is encoded again and its size compared, which relies on the encoder giving
            // the same size each time.
            EXPECT_EQ(builtWithPixels, c.prefetch ? 6 : -static_cast<int>(imagefix::EncodePNG_RGBA(6, 2, Bytes(48, 1)).size()));
        }
    }
    // A cancelled request ends without an event.
    g_fired.clear();
    TextureLoadRequest* r = M()->NewImageRequest();
    r->fileNames = {"strip.png"};
    M()->ProcessRequest(r, true);
    // Setting cancelled differs from CancelSpriteRequests above, which still posts an event with
    // status -2. The wait below is therefore for the request alone.
    r->cancelled = true;
    r->state = 2;
    ASSERT_TRUE(Frames([&] { return M()->ImageRequestCount() == 0; }));
    EXPECT_TRUE(g_fired.empty());
}

}  // namespace
