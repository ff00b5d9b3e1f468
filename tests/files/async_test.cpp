// The async request list: posting from any thread, the per-frame dispatch, async_load and the
// lifetime of event maps.
#include <algorithm>
#include <string>
#include <thread>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "gtest/gtest.h"

namespace {

struct Fired {
    int32_t event;      // Other event number
    int32_t asyncLoad;  // async_load while it ran
    double tag;         // the map's "tag" entry, -1 when none
};

std::vector<Fired>& Log() {
    static std::vector<Fired> log;
    return log;
}

double Tag(int32_t map) {
    CDS_Map* m = map >= 0 ? DsMap_Get(map) : nullptr;
    if (!m) return -1;
    RValue key;
    key.kind = VALUE_UNDEFINED;
    key.v64 = 0;
    RValue_AssignString(&key, "tag");
    CHashEntry* e = m->Find(&key);
    RValue_Free(&key);
    return e ? e->value.val : -1;
}

// A map with one real under "tag".
int32_t TagMap(double tag) { return DsMap_CreateEx(1, "tag", tag, (const char*)nullptr); }

void Record(int32_t event) { Log().push_back({event, g_DsAsyncLoadIndex, Tag(g_DsAsyncLoadIndex)}); }

class AsyncEvents : public ::testing::Test {
protected:
    void SetUp() override {
        AsyncEvent_DropAll();
        Log().clear();
        AsyncEvent_SetFireHandler(Record);
    }
    void TearDown() override {
        AsyncEvent_DropAll();
        AsyncEvent_SetFireHandler(nullptr);
    }
};

}  // namespace

TEST_F(AsyncEvents, PostedEventsFireInOrderInTheNextPassWithTheirMaps) {
    int32_t first = TagMap(1), second = TagMap(2);
    int32_t id1 = AsyncEvent_Post(first, 72);
    int32_t id2 = AsyncEvent_Post(second, 68);
    EXPECT_EQ(id2, id1 + 1);
    EXPECT_TRUE(Log().empty());
    ProcessHttpRequests();
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[0].event, 72);
    EXPECT_EQ(Log()[0].asyncLoad, first);
    EXPECT_EQ(Log()[0].tag, 1);
    EXPECT_EQ(Log()[1].event, 68);
    EXPECT_EQ(Log()[1].tag, 2);
    EXPECT_EQ(g_DsAsyncLoadIndex, -1);
    EXPECT_EQ(DsMap_Get(first), nullptr);  // gone after its event
    EXPECT_EQ(DsMap_Get(second), nullptr);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    ProcessHttpRequests();
    EXPECT_EQ(Log().size(), 2u);
}

TEST_F(AsyncEvents, EventsPostedFromThreadsKeepEachThreadsOrder) {
    constexpr int perThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) AsyncEvent_Post(TagMap(t * 1000 + i), 75);
        });
    for (std::thread& t : threads) t.join();
    ProcessHttpRequests();
    ASSERT_EQ(Log().size(), 4u * perThread);
    int last[4] = {-1, -1, -1, -1};
    for (const Fired& f : Log()) {
        int t = (int)f.tag / 1000, i = (int)f.tag % 1000;
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
}

TEST_F(AsyncEvents, EventPostedInsideAnEventFiresInTheSamePass) {
    AsyncEvent_SetFireHandler([](int32_t event) {
        Record(event);
        if (event == 60) AsyncEvent_Post(TagMap(9), 63);
    });
    AsyncEvent_Post(TagMap(1), 60);
    ProcessHttpRequests();
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].event, 63);
    EXPECT_EQ(Log()[1].tag, 9);
}

TEST_F(AsyncEvents, MapOfMinusOneAndLowEventNumbers) {
    AsyncEvent_Post(-1, 70);
    AsyncEvent_Post(TagMap(5), 12);  // below 60: nothing fires, the map still goes
    ProcessHttpRequests();
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].event, 70);
    EXPECT_EQ(Log()[0].asyncLoad, -1);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

TEST_F(AsyncEvents, ScriptDestroyingTheMapInsideTheEventIsSafe) {
    AsyncEvent_SetFireHandler([](int32_t event) {
        Record(event);
        DsMap_DestroyIndex(g_DsAsyncLoadIndex);
    });
    AsyncEvent_Post(TagMap(3), 62);
    ProcessHttpRequests();
    EXPECT_EQ(Log().size(), 1u);
}

namespace {
int g_steps = 0;
int32_t ProcessTransfer(HTTP_REQ_CONTEXT* c, void*, int32_t* map) {
    *map = DsMap_CreateEx(2, "id", (double)c->id, (const char*)nullptr, "tag", 42.0, (const char*)nullptr);
    return 62;
}
}  // namespace

namespace {
std::string g_progress;  // "key=value;" pairs of the last progress map, in map order
}  // namespace

TEST_F(AsyncEvents, TransferFiresProgressEveryPassThenOneCompletion) {
    AsyncEvent_SetFireHandler([](int32_t event) {
        Record(event);
        CDS_Map* map = DsMap_Get(g_DsAsyncLoadIndex);
        if (!map || Tag(g_DsAsyncLoadIndex) >= 0) return;
        std::vector<std::string> pairs;
        for (CHashNode* n = map->FirstNode(); n; n = map->NextNode(n)) {
            const char* text = RValue_GetStringText(&n->entry->value);
            pairs.push_back(std::string(RValue_GetStringText(&n->entry->key)) + "=" +
                            (text ? std::string(text) : std::to_string((long long)n->entry->value.val)));
        }
        std::sort(pairs.begin(), pairs.end());
        g_progress.clear();
        for (const std::string& p : pairs) g_progress += p + ";";
    });
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT("http://127.0.0.1/x", 16, ProcessTransfer, nullptr, nullptr, false);
    EXPECT_EQ(c->buffer[15], 0xFF);
    int32_t headers = c->headersMap;
    EXPECT_NE(DsMap_Get(headers), nullptr);
    c->state.store(ASYNC_STATE_RECEIVING);
    c->contentLength = 100;
    c->bytesReceived = 10;
    ProcessHttpRequests();
    ProcessHttpRequests();
    ASSERT_EQ(Log().size(), 2u);  // a progress event per pass, also without new bytes
    EXPECT_EQ(Log()[0].event, 62);
    EXPECT_EQ(g_progress, "contentLength=100;id=" + std::to_string(c->id) +
                              ";sizeDownloaded=10;status=1;url=http://127.0.0.1/x;");
    c->state.store(ASYNC_STATE_FINISHED);
    ProcessHttpRequests();
    ASSERT_EQ(Log().size(), 3u);
    EXPECT_EQ(Log()[2].tag, 42);
    EXPECT_EQ(DsMap_Get(headers), nullptr);  // destroyed with the context
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

TEST_F(AsyncEvents, StepCallbackCanFinishItsContextInThePass) {
    g_steps = 0;
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT(nullptr, 0, ProcessTransfer, nullptr, nullptr, false);
    c->step = [](HTTP_REQ_CONTEXT* context) {
        if (++g_steps == 2) context->state.store(ASYNC_STATE_FINISHED);
    };
    ProcessHttpRequests();
    EXPECT_TRUE(Log().empty());
    ProcessHttpRequests();
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_EQ(g_steps, 2);
}

TEST_F(AsyncEvents, PostedBufferIsFreedAfterTheEvent) {
    static int freed = -1;
    AsyncEvent_SetBufferFree([](int32_t index) { freed = index; });
    AsyncEvent_PostWithBuffer(TagMap(1), 17, 68);
    ProcessHttpRequests();
    EXPECT_EQ(freed, 17);
    AsyncEvent_SetBufferFree(nullptr);
}

// The walk restarts from the head after each completion; a transfer ahead of the completed
// events still fires its progress event once per pass.
TEST_F(AsyncEvents, ProgressFiresOncePerPassAmongCompletions) {
    HTTP_REQ_CONTEXT* transfer = new HTTP_REQ_CONTEXT("http://127.0.0.1/x", 0, ProcessTransfer, nullptr, nullptr, false);
    transfer->state.store(ASYNC_STATE_RECEIVING);
    for (int i = 0; i < 3; ++i) AsyncEvent_Post(TagMap(i), 68);
    ProcessHttpRequests();
    ASSERT_EQ(Log().size(), 4u);
    EXPECT_EQ(Log()[0].tag, -1);  // the progress event, then the three posted ones in order
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Log()[1 + i].tag, i);
    ProcessHttpRequests();
    EXPECT_EQ(Log().size(), 5u);
    EXPECT_TRUE(AsyncEvent_Unlink(transfer));
    delete transfer;
}

// A progress handler that posts an event (as a script's event_perform_async does): the posted
// event fires in the same pass, and the walk that restarts after it does not fire the progress
// event again, so the pass ends.
TEST_F(AsyncEvents, ProgressHandlerThatPostsDoesNotHangThePass) {
    static int progressEvents = 0;
    progressEvents = 0;
    AsyncEvent_SetFireHandler([](int32_t event) {
        Record(event);
        if (Tag(g_DsAsyncLoadIndex) >= 0) return;
        if (++progressEvents < 100) AsyncEvent_Post(TagMap(progressEvents), 68);
    });
    HTTP_REQ_CONTEXT* transfer = new HTTP_REQ_CONTEXT("http://127.0.0.1/x", 0, ProcessTransfer, nullptr, nullptr, false);
    transfer->state.store(ASYNC_STATE_RECEIVING);
    ProcessHttpRequests();
    EXPECT_EQ(progressEvents, 1);
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].tag, 1);  // the posted event, in the same pass
    ProcessHttpRequests();
    EXPECT_EQ(progressEvents, 2);
    EXPECT_TRUE(AsyncEvent_Unlink(transfer));
    delete transfer;
}

// Posted events keep being appended in order after the last context left the list by any road:
// fired, unlinked, or the list emptied.
TEST_F(AsyncEvents, PostingAfterTheLastContextLeftKeepsTheOrder) {
    HTTP_REQ_CONTEXT* waiting = new HTTP_REQ_CONTEXT(nullptr, 0, ProcessTransfer, nullptr, nullptr, true);
    AsyncEvent_Post(TagMap(1), 68);
    HTTP_REQ_CONTEXT* last = new HTTP_REQ_CONTEXT(nullptr, 0, ProcessTransfer, nullptr, nullptr, true);
    EXPECT_TRUE(AsyncEvent_Unlink(last));
    delete last;
    AsyncEvent_Post(TagMap(2), 68);
    ProcessHttpRequests();  // the waiting context stays, last on the list
    AsyncEvent_Post(TagMap(3), 68);
    EXPECT_TRUE(AsyncEvent_Unlink(waiting));
    delete waiting;
    AsyncEvent_Post(TagMap(4), 68);
    ProcessHttpRequests();
    AsyncEvent_DropAll();
    AsyncEvent_Post(TagMap(5), 68);
    ProcessHttpRequests();
    std::vector<double> tags;
    for (const Fired& f : Log()) tags.push_back(f.tag);
    EXPECT_EQ(tags, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}
