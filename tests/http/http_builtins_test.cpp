// The HTTP built-ins: what http_request sends (method, header lines from a map, text and buffer
// bodies, Content-Length), a response read into a buffer, http_get_file into the save area,
// and the URL checks.
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Http.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "http_fixture.h"

using testpeer::HttpConnection;
using testpeer::HttpExchange;
using testpeer::HttpResponse;
using testpeer::LoopbackHttpServer;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A marker instead of an empty string, so that a missing file and an empty one give different
    // results in a comparison.
    if (!f) return "<missing>";
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Answers with the request's body.
void Echo(const HttpExchange& q, HttpConnection& c) {
    // Sending the body back lets one request be checked twice: in what the server recorded and in
    // the event's "result".
    c.Send(HttpResponse(200, q.body, {{"Content-Type", "application/json"}}));
}

}  // namespace

// The game's web API road: POST with a header map and a JSON text body.
TEST_F(HttpTest, RequestPostsJsonWithExactlyTheMapsHeaders) {
    LoopbackHttpServer server(Echo);
    // The ü takes two bytes in UTF-8, so the Content-Length check further down holds only if the
    // length counts bytes and not characters.
    const std::string json = R"({"user":"ann","items":[1,2,3],"note":"ü"})";
    int headers = MakeMap({{"Content-Type", "application/json"}, {"X-Api-Key", "k1"}});
    double id = Call("http_request", {server.Url("/api/login"), "POST", headers, json}).Num();
    ASSERT_GE(id, 0);
    FiredEvent e = Complete(id);
    DsMap_DestroyIndex(headers);
    // Complete returns an event numbered -1 when its time limit passes, so this check stops the
    // test before the fields of an event that never came are compared.
    ASSERT_EQ(e.number, 62);
    EXPECT_EQ(e.N("status"), 0);
    EXPECT_EQ(e.N("http_status"), 200);
    EXPECT_EQ(e.T("result"), json);
    EXPECT_EQ(e.headers["Content-Type"], "application/json");
    ASSERT_EQ(server.RequestCount(), 1);
    HttpExchange q = server.Received()[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/api/login");
    EXPECT_EQ(q.body, json);
    EXPECT_EQ(q.CountHeader("Content-Type"), 1);
    EXPECT_EQ(q.Header("Content-Type"), "application/json");
    EXPECT_EQ(q.Header("X-Api-Key"), "k1");
    EXPECT_EQ(q.Header("Content-Length"), std::to_string(json.size()));
    EXPECT_EQ(q.Header("User-Agent"), "Kestrune HTTP");
    // With an Expect header a client may hold the body back until an interim answer arrives, which
    // this server's handler does not send.
    EXPECT_FALSE(q.HasHeader("Expect"));
}

TEST_F(HttpTest, RequestBodiesAndContentLength) {
    LoopbackHttpServer server(Echo);
    // The capacity of 16 differs from the 10 bytes written below, so a body of 10 bytes shows that
    // the used size is sent and not the capacity.
    int bytes = Buffer_Create(16, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(bytes);
    ASSERT_NE(b, nullptr);
    b->WriteBytes("0123456789", 10, 1);
    struct Case {
        const char* name;
        const char* method;
        std::vector<std::pair<const char*, const char*>> headers;
        // The kind of value chooses the reading: a string is the body itself, a number is the
        // index of a buffer whose bytes are the body.
        HVal body;
        std::string sent;           // body the server received
        std::string contentLength;  // its Content-Length header
    } cases[] = {
        {"text body", "PUT", {}, HVal("abc"), "abc", "3"},
        {"buffer body, its used size", "POST", {}, HVal(bytes), "0123456789", "10"},
        {"buffer body cut by Content-Length", "POST", {{"Content-Length", "4"}}, HVal(bytes), "0123", "4"},
        {"Content-Length above the text is held to the text", "POST", {{"Content-Length", "100"}}, HVal("abc"), "abc", "3"},
        {"Content-Length spelled in lower case", "POST", {{"content-length", "2"}}, HVal("abc"), "ab", "2"},
        // Only the exact spelling has its line rewritten with the length; another spelling keeps
        // its value as given while that reads as the length sent.
        {"Content-Length with a leading zero", "POST", {{"Content-Length", "02"}}, HVal("abc"), "ab", "2"},
        {"content-length with a leading zero kept as given", "POST", {{"content-length", "02"}}, HVal("abc"), "ab", "02"},
        {"CONTENT-LENGTH with a sign kept as given", "POST", {{"CONTENT-LENGTH", "+1"}}, HVal(bytes), "0", "+1"},
        {"content-length above the body carries the length sent", "POST", {{"content-length", "100"}}, HVal("abc"), "abc", "3"},
        {"a number that names no buffer sends nothing", "POST", {}, HVal(9999), "", "0"},
        {"verb other than GET and POST", "DELETE", {}, HVal("x=1"), "x=1", "3"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = server.RequestCount();
        // An empty map is made rather than passing -1, so the loop below can add the headers of
        // the case, if it has some.
        std::initializer_list<std::pair<const char*, const char*>> none = {};
        int map = MakeMap(none);
        for (const auto& [k, v] : c.headers) DsMap_AddString(map, k, v);
        double id = Call("http_request", {server.Url("/b"), c.method, map, c.body}).Num();
        FiredEvent e = Complete(id);
        DsMap_DestroyIndex(map);
        // All cases share one server, so the count is compared with its value before the call, and
        // the newest entry is the one to examine.
        ASSERT_EQ(server.RequestCount(), before + 1);
        HttpExchange q = server.Received().back();
        EXPECT_EQ(q.method, c.method);
        EXPECT_EQ(q.body, c.sent);
        EXPECT_EQ(q.Header("Content-Length"), c.contentLength);
        // A length from the map must not be sent beside a computed one: the two could disagree
        // about where the body ends.
        EXPECT_EQ(q.CountHeader("Content-Length"), 1);
        EXPECT_EQ(e.T("result"), c.sent);
    }
    EXPECT_EQ(b->m_Position, 10) << "a buffer sent as a body is not moved";
    Buffer_Free(bytes);
}

// A body that is not a string is read as a buffer index, with that reading's errors, and the
// body and the header map are read before the URL is checked.
TEST_F(HttpTest, ABodyOfAnotherKindIsReadAsABufferIndexBeforeTheUrlIsChecked) {
    // Static, because a lambda used as a plain function pointer cannot capture; it can still reach
    // a variable with static storage.
    static std::vector<std::string> raised;
    raised.clear();
    auto hook = g_pRuntimeErrorHook;
    g_pRuntimeErrorHook = [](const char* message) { raised.push_back(message ? message : ""); };
    LoopbackHttpServer server(Echo);
    // The URL alone would give -1 without an error. The recorded message shows that the undefined
    // body was read first, before the URL was turned down.
    EXPECT_EQ(Call("http_request", {"ftp://127.0.0.1/", "POST", -1, HVal()}).Num(), -1);
    EXPECT_EQ(raised, std::vector<std::string>{"I32 argument is undefined"});
    raised.clear();
    FiredEvent e = Complete(Call("http_request", {server.Url("/u"), "POST", -1, HVal()}).Num());
    EXPECT_EQ(raised, std::vector<std::string>{"I32 argument is undefined"});
    // The hook is put back before the first ASSERT, which could leave the function early and keep
    // this one installed for later tests.
    g_pRuntimeErrorHook = hook;
    ASSERT_EQ(server.RequestCount(), 1);
    EXPECT_EQ(server.Received().at(0).body, "");
    EXPECT_EQ(e.N("status"), -1);
}

TEST_F(HttpTest, HeaderEntriesWithLineBreaksAreLeftOut) {
    LoopbackHttpServer server(Echo);
    // One clean entry, one with the break in its value and one with it in its key. An entry with a
    // break is dropped whole, not cut at the break, so neither X-Bad nor X-Injected may arrive.
    int map = MakeMap({{"X-Good", "yes"}, {"X-Bad", "v\r\nX-Injected: 1"}, {"X-Also\nBad", "v"}});
    DsMap_AddDouble(map, "X-Number", 42);
    Complete(Call("http_request", {server.Url("/h"), "GET", map, ""}).Num());
    DsMap_DestroyIndex(map);
    HttpExchange q = server.Received().at(0);
    EXPECT_EQ(q.Header("X-Good"), "yes");
    EXPECT_EQ(q.Header("X-Number"), "42");
    EXPECT_FALSE(q.HasHeader("X-Injected"));
    EXPECT_FALSE(q.HasHeader("X-Bad"));
    // The raw text is searched because a key split at its line break would not be found by asking
    // for the header under its full name.
    EXPECT_EQ(q.rawHead.find("Also"), std::string::npos);
}

TEST_F(HttpTest, BuildHeaderText) {
    int map = MakeMap({{"Content-Length", "7"}, {"Cookie", "a=1"}});
    int32_t length = 10;
    bool noCookies = false;
    // The length goes in as 10 and comes back as 7, the value in the map, and the Content-Length
    // line carries that same 7. The Cookie entry raises the flag and is still written out as a
    // line.
    std::string text = HTTP_BuildHeaderText(map, &length, 10, &noCookies);
    DsMap_DestroyIndex(map);
    EXPECT_EQ(length, 7);
    EXPECT_TRUE(noCookies);
    EXPECT_NE(text.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_NE(text.find("Cookie: a=1\r\n"), std::string::npos);
    // Without a map the text is empty, whether the index is the usual -1 or a number that belongs
    // to no map.
    length = -1;
    noCookies = false;
    EXPECT_EQ(HTTP_BuildHeaderText(-1, &length, 0, &noCookies), "");
    EXPECT_EQ(HTTP_BuildHeaderText(123456, &length, 0, &noCookies), "") << "an index that names no map";
}

TEST_F(HttpTest, ResponseIntoAnEmptyBufferAtItsPosition) {
    LoopbackHttpServer server([](const HttpExchange&, HttpConnection& c) { c.Send(HttpResponse(200, "payload")); });
    int index = Buffer_Create(4, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    b->Seek(0, 2);  // used size stays 0: the buffer receives the response
    double id = Call("http_request", {server.Url("/"), "GET", -1, index}).Num();
    // No dispatch pass has run since the call, and the check counts on the hold ending in a later
    // one, so it does not depend on how fast the server answers.
    EXPECT_EQ(b->m_InUse, 1) << "the buffer is held while the transfer runs";
    FiredEvent e = Complete(id);
    EXPECT_EQ(b->m_InUse, 0);
    EXPECT_EQ(e.N("status"), 0);
    // The result is the position after writing, not the byte count: the start at 2 plus the 7
    // bytes of "payload" gives 9. contentLength and sizeDownloaded give the 7.
    EXPECT_EQ(e.N("result"), 9);
    EXPECT_EQ(e.N("contentLength"), 7);
    EXPECT_EQ(e.N("sizeDownloaded"), 7);
    EXPECT_EQ(b->m_Position, 9);
    // The text begins at offset 2, where the Seek left the position; the bytes before it are not
    // part of the response.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData) + 2, 7), "payload");
    EXPECT_TRUE(server.Received().at(0).body.empty());
    Buffer_Free(index);
}

// A request removed because its thread could not start releases what it held: the target
// buffer can be deleted again, and the file name of a download is freed with it.
TEST_F(HttpTest, ARequestWithoutAThreadReleasesItsTargetBuffer) {
    // Stands in for a system that refuses another thread: it records EAGAIN and reports failure,
    // so both calls below take the path where no transfer starts.
    HTTP_SetThreadStarter([](ThreadRecord* record, ThreadFunction, void*) {
        record->lastError = EAGAIN;
        return false;
    });
    int index = Buffer_Create(4, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    double id = Call("http_request", {"http://127.0.0.1/", "GET", -1, index}).Num();
    // The script still gets a valid id; the failure shows only in that no event for it ever fires.
    EXPECT_GE(id, 0);
    EXPECT_EQ(b->m_InUse, 0);
    EXPECT_GE(Call("http_get_file", {"http://127.0.0.1/", "never.txt"}).Num(), 0);
    // This pass would deliver anything the two requests had left queued, so the empty results
    // after it mean that neither left an event behind.
    ProcessHttpRequests();
    EXPECT_TRUE(EventsOf(id).empty());
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    HTTP_SetThreadStarter(nullptr);
    Buffer_Free(index);
}

TEST_F(HttpTest, FailedResponseLeavesTheTargetBufferAlone) {
    LoopbackHttpServer server([](const HttpExchange&, HttpConnection& c) {
        // 50 bytes are promised and 3 arrive before the connection closes, so the transfer fails
        // after a 200 and part of the body have been received.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\ncut");
    });
    int index = Buffer_Create(4, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    FiredEvent e = Complete(Call("http_request", {server.Url("/"), "GET", -1, index}).Num());
    EXPECT_EQ(e.N("status"), -1);
    // N gives -999 for an absent key, so 0 also shows that the event does carry a "result".
    EXPECT_EQ(e.N("result"), 0);
    EXPECT_EQ(b->m_Position, 0);
    EXPECT_EQ(b->m_UsedSize, 0);
    EXPECT_EQ(b->m_InUse, 0);
    Buffer_Free(index);
}

TEST_F(HttpTest, GetFileWritesIntoTheSaveArea) {
    LoopbackHttpServer server([](const HttpExchange& q, HttpConnection& c) {
        // The length 7 is given explicitly because the text holds a zero byte; built from the
        // literal alone, the string would end after "bin".
        if (q.target == "/cut") c.Send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\nbroken");
        else c.Send(HttpResponse(200, std::string("bin\0ary", 7)));
    });
    // The save area is new for each test, so neither folder of this path exists yet and the
    // download has to create both.
    double id = Call("http_get_file", {server.Url("/f"), "downloads/deep/file.bin"}).Num();
    FiredEvent e = Complete(id);
    EXPECT_EQ(e.N("status"), 0);
    EXPECT_EQ(e.T("result"), save + "downloads/deep/file.bin");
    EXPECT_EQ(ReadFile(save + "downloads/deep/file.bin"), std::string("bin\0ary", 7));

    // A cut-off download leaves the file it would replace as it was.
    FiredEvent cut = Complete(Call("http_get_file", {server.Url("/cut"), "downloads/deep/file.bin"}).Num());
    EXPECT_EQ(cut.N("status"), -1);
    EXPECT_EQ(cut.T("result"), save + "downloads/deep/file.bin");
    EXPECT_EQ(ReadFile(save + "downloads/deep/file.bin"), std::string("bin\0ary", 7));

    // A name the writing rule refuses is fetched, and its completion reports that nothing
    // could be written, naming the file as given.
    std::string outside = root + "/outside.bin";
    struct Refused {
        HVal name;
        std::string result;
    };
    // An absolute path outside the save area, an empty name and a value that is not a string; the
    // last has no text to report, so its result is empty.
    const Refused refused[] = {{HVal(outside), outside}, {HVal(""), ""}, {HVal(5), ""}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.result);
        const double id = Call("http_get_file", {server.Url("/f"), r.name}).Num();
        ASSERT_GE(id, 0);
        FiredEvent e = Complete(id);
        EXPECT_EQ(e.N("status"), -1);
        // The 200 shows that the transfer itself ran to its end; only the writing makes the status
        // -1.
        EXPECT_EQ(e.N("http_status"), 200);
        EXPECT_EQ(e.T("result"), r.result);
    }
    struct stat st;
    EXPECT_NE(stat(outside.c_str(), &st), 0);
    // One good download, one cut off and the three refused names: 1 + 1 + 3 = 5, so the refused
    // ones did reach the server.
    EXPECT_EQ(server.RequestCount(), 5);
}

TEST_F(HttpTest, UrlsThatAreNotWebAddressesStartNothing) {
    const HVal urls[] = {HVal("HTTP://127.0.0.1/"), HVal("ftp://127.0.0.1/"), HVal("127.0.0.1"), HVal(""),
                         HVal(3), HVal()};
    for (const HVal& url : urls) {
        EXPECT_EQ(Call("http_get", {url}).Num(), -1) << url.Str();
        EXPECT_EQ(Call("http_post_string", {url, "a"}).Num(), -1) << url.Str();
        EXPECT_EQ(Call("http_request", {url, "GET", -1, ""}).Num(), -1) << url.Str();
        EXPECT_EQ(Call("http_get_file", {url, "f.txt"}).Num(), -1) << url.Str();
    }
    // A refused URL is told by the return value alone: -1 and no event, unlike a request that
    // starts and then fails.
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    // The getter gives an empty text before and after the setter is called, so the value set has
    // no effect here.
    EXPECT_EQ(Call("http_get_request_crossorigin").Str(), "");
    Call("http_set_request_crossorigin", {"use-credentials"});
    EXPECT_EQ(Call("http_get_request_crossorigin").Str(), "");
}

TEST_F(HttpTest, PostStringSendsAFormBody) {
    LoopbackHttpServer server(Echo);
    // No header map is passed, so the form Content-Type checked below is supplied by the built-in
    // itself.
    FiredEvent e = Complete(Call("http_post_string", {server.Url("/form"), "name=ann&score=10"}).Num());
    EXPECT_EQ(e.T("result"), "name=ann&score=10");
    HttpExchange q = server.Received().at(0);
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpTest, UnparsableUrlCompletesWithAnError) {
    g_HttpUsed = true;
    FiredEvent e = Complete(Call("http_get", {"http://[not-a-host/"}).Num());
    ASSERT_EQ(e.number, 62);
    EXPECT_EQ(e.N("status"), -1);
    EXPECT_EQ(e.N("http_status"), 0);
    // The URL is reported when it is read; the connection it leaves without a host then fails.
    EXPECT_TRUE(ConsoleHas("InternetCanonicalizeUrl: ")) << Console();
    EXPECT_FALSE(ConsoleHas("HttpError:InternetCanonicalizeUrl")) << Console();
    EXPECT_TRUE(ConsoleHas("HttpError:InternetConnect: ")) << Console();
}
