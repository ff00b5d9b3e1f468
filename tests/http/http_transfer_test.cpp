// HTTP transfers against a real server on 127.0.0.1: the completion map of each kind of
// response, progress events, the thread limit and its queue, cookies, HTTPS verification and
// the failures that must still complete with an event.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "Files/IO/Http_Transfer.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "http_fixture.h"

using testpeer::Gate;
using testpeer::HttpChunk;
using testpeer::HttpConnection;
using testpeer::HttpExchange;
using testpeer::HttpResponse;
using testpeer::LoopbackHttpServer;

namespace {

// A loopback port with nothing listening on it.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

struct ServerCase {
    const char* name;
    const char* path;
    int status;             // expected "status"
    int httpStatus;         // expected "http_status"
    std::string result;     // expected "result"
    bool errorLine;         // an "HttpError:" line is printed
};

// The responses of the case table, by path.
void Respond(const HttpExchange& q, HttpConnection& c) {
    const std::string& p = q.target;
    if (p == "/ok") c.Send(HttpResponse(200, "hello", {{"Content-Type", "text/plain"}, {"X-Colon", "a: b"}, {"X-Dup", "one"}, {"X-Dup", "two"}}));
    else if (p == "/missing") c.Send(HttpResponse(404, "not here"));
    else if (p == "/empty") c.Send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    else if (p == "/moved") c.Send(HttpResponse(302, "moving", {{"Location", "/final"}, {"X-Redirect", "1"}}));
    else if (p == "/final") c.Send(HttpResponse(200, "arrived", {{"X-Final", "1"}}));
    else if (p == "/chunked") {
        c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        c.Send(HttpChunk("chunk one, ") + HttpChunk("chunk two") + HttpChunk(""));
    } else if (p == "/short") {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nhello");
    } else if (p == "/chunked-short") {
        c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + HttpChunk("partial"));
    } else if (p == "/huge-announced") {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\nConnection: close\r\n\r\nhello");
    } else if (p == "/zero") {
        c.Send(HttpResponse(200, std::string("ab\0cd", 5)));
    } else if (p == "/no-length") {
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(300000, 'x'));
    } else if (p == "/endless-headers") {
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 40000; ++i) head += "X-Pad-" + std::to_string(i) + ": 0123456789012345678901234567890123456789\r\n";
        c.Send(head);
    } else if (p == "/garbage") {
        c.Send("this is not http\r\n\r\n");
    }
    // any other path: the connection closes without a response
}

}  // namespace

TEST_F(HttpTest, CompletionMapOfEachServerCase) {
    LoopbackHttpServer server(Respond);
    ASSERT_TRUE(server.Ok());
    const ServerCase cases[] = {
        {"status 200 with a body", "/ok", 0, 200, "hello", false},
        {"status 404 keeps its body", "/missing", 0, 404, "not here", false},
        {"204 without a body", "/empty", -1, 204, "", false},
        {"redirect followed to the final response", "/moved", 0, 200, "arrived", false},
        {"chunked body read whole", "/chunked", 0, 200, "chunk one, chunk two", false},
        {"body shorter than Content-Length", "/short", -1, 200, "hello", true},
        {"chunked body cut off", "/chunked-short", -1, 200, "partial", true},
        {"announced length far beyond the body", "/huge-announced", -1, 200, "hello", true},
        {"zero byte ends the result text", "/zero", 0, 200, "ab", false},
        {"no Content-Length, larger than the first buffer", "/no-length", 0, 200, std::string(300000, 'x'), false},
        {"connection closed without a response", "/hang-up", -1, 0, "", true},
        {"not an HTTP response", "/garbage", -1, 0, "", true},
        {"header block that never ends", "/endless-headers", -1, 200, "", true},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Console().clear();
        double id = Call("http_get", {server.Url(c.path)}).Num();
        ASSERT_GE(id, 0);
        FiredEvent e = Complete(id);
        ASSERT_EQ(e.number, 62);
        EXPECT_EQ(e.N("status"), c.status);
        EXPECT_EQ(e.N("http_status"), c.httpStatus);
        EXPECT_EQ(e.T("result"), c.result);
        EXPECT_EQ(e.T("url"), server.Url(c.path));
        EXPECT_TRUE(e.headersMapLive);
        EXPECT_EQ(ConsoleHas("HttpError:"), c.errorLine) << Console();
        EXPECT_EQ(EventsOf(id).back().N("status"), c.status) << "exactly one completion, last";
    }
}

TEST_F(HttpTest, UnreachableHostCompletesWithStatusZero) {
    double id = Call("http_get", {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"}).Num();
    ASSERT_GE(id, 0);
    FiredEvent e = Complete(id);
    ASSERT_EQ(e.number, 62);
    EXPECT_EQ(e.N("status"), -1);
    EXPECT_EQ(e.N("http_status"), 0) << "no response arrived: not the context's initial 200";
    EXPECT_EQ(e.T("result"), "");
    EXPECT_TRUE(ConsoleHas("HttpError:HttpSendRequest: ")) << Console();
}

TEST_F(HttpTest, ResponseHeadersAreTheFinalResponsesSplitAtTheFirstSeparator) {
    LoopbackHttpServer server(Respond);
    FiredEvent ok = Complete(Call("http_get", {server.Url("/ok")}).Num());
    EXPECT_EQ(ok.headers["Content-Type"], "text/plain");
    EXPECT_EQ(ok.headers["X-Colon"], "a: b");
    EXPECT_EQ(ok.headers["X-Dup"], "one") << "a repeated header keeps its first value";
    EXPECT_EQ(ok.headers["Content-Length"], "5");
    FiredEvent moved = Complete(Call("http_get", {server.Url("/moved")}).Num());
    EXPECT_EQ(moved.headers.count("X-Final"), 1u);
    EXPECT_EQ(moved.headers.count("X-Redirect"), 0u);
    // The headers map lives only during the event.
    EXPECT_EQ(DsMap_Get((int)ok.N("response_headers")), nullptr);
}

TEST_F(HttpTest, ParseHeaderBlock) {
    std::vector<std::pair<std::string, std::string>> out;
    HTTP_ParseHeaderBlock("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nNoSeparator\r\nB: x: y\nC:tight\r\nD: \r\n", out);
    std::vector<std::pair<std::string, std::string>> want = {{"A", "1"}, {"B", "x: y"}, {"D", ""}};
    EXPECT_EQ(out, want);
}

TEST_F(HttpTest, ProgressEventsWhileTheBodyIsReadThenOneCompletion) {
    Gate rest;
    LoopbackHttpServer server([&](const HttpExchange&, HttpConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n12345");
        rest.Wait();
        c.Send("67890");
    });
    double id = Call("http_get", {server.Url("/slow")}).Num();
    ASSERT_TRUE(PumpUntil([&] {
        for (const FiredEvent& e : EventsOf(id))
            if (e.IsProgress() && e.N("sizeDownloaded") == 5) return true;
        return false;
    }));
    int progressBefore = (int)EventsOf(id).size();
    ProcessHttpRequests();
    EXPECT_EQ((int)EventsOf(id).size(), progressBefore + 1) << "a progress event every pass, also without new bytes";
    rest.Open();
    FiredEvent done = Complete(id);
    EXPECT_EQ(done.T("result"), "1234567890");
    std::vector<FiredEvent> all = EventsOf(id);
    int completions = 0;
    for (const FiredEvent& e : all) {
        EXPECT_EQ(e.number, 62);
        if (e.IsProgress()) {
            EXPECT_EQ(e.N("contentLength"), 10);
            EXPECT_EQ(e.T("url"), server.Url("/slow"));
        } else {
            ++completions;
        }
    }
    EXPECT_EQ(completions, 1);
    ProcessHttpRequests();
    EXPECT_EQ(EventsOf(id).size(), all.size());
}

TEST_F(HttpTest, EightTransfersRunAtOnceAndWaitingOnesStartOldestFirst) {
    Gate first, others;
    LoopbackHttpServer server([&](const HttpExchange& q, HttpConnection& c) {
        (q.target == "/0" ? first : others).Wait();
        c.Send(HttpResponse(200, q.target));
    });
    std::vector<double> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(Call("http_get", {server.Url("/" + std::to_string(i))}).Num());
    ASSERT_TRUE(server.WaitForRequests(8));
    EXPECT_EQ(HTTP_RunningCount(), 8);
    EXPECT_EQ(HTTP_WaitingCount(), 2);
    ProcessHttpRequests();
    EXPECT_EQ(server.RequestCount(), 8) << "the ninth request waits for a thread";
    first.Open();
    ASSERT_EQ(Complete(ids[0]).T("result"), "/0");
    ASSERT_TRUE(server.WaitForRequests(9));
    EXPECT_EQ(server.Received()[8].target, "/8") << "the oldest waiting request starts first";
    EXPECT_EQ(HTTP_WaitingCount(), 1);
    others.Open();
    for (int i = 1; i < 10; ++i) EXPECT_EQ(Complete(ids[i]).T("result"), "/" + std::to_string(i));
    std::vector<double> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "ids are distinct";
}

// The poll takes an ended transfer off the thread table by moving the last entry into its
// place, and that entry is looked at in the next pass: of two transfers that end before one
// pass, the second completes a pass later.
TEST_F(HttpTest, OfTwoTransfersEndedAtOnceTheMovedOneCompletesAPassLater) {
    LoopbackHttpServer server(Respond);
    // Each transfer runs to its end before the starter returns.
    HTTP_SetThreadStarter([](ThreadRecord* record, ThreadFunction function, void* userData) {
        const bool started = Thread_Start(record, function, userData, "HttpThread", 1);
        if (started) Thread_Join(record);
        return started;
    });
    const double first = Call("http_get", {server.Url("/ok")}).Num();
    const double second = Call("http_get", {server.Url("/missing")}).Num();
    auto completed = [this](double id) {
        for (const FiredEvent& e : EventsOf(id))
            if (!e.IsProgress()) return true;
        return false;
    };
    ProcessHttpRequests();
    EXPECT_TRUE(completed(first));
    EXPECT_FALSE(completed(second)) << "the entry moved into the ended one's place waits a pass";
    ProcessHttpRequests();
    EXPECT_TRUE(completed(second));
    EXPECT_EQ(Complete(second).N("http_status"), 404);
}

TEST_F(HttpTest, CookiesRoundTripAndAreOffWhenTheRequestSendsItsOwn) {
    LoopbackHttpServer server([](const HttpExchange& q, HttpConnection& c) {
        if (q.target == "/login") c.Send(HttpResponse(200, "in", {{"Set-Cookie", "session=abc; Path=/"}}));
        else c.Send(HttpResponse(200, "cookie=" + q.Header("Cookie")));
    });
    Complete(Call("http_get", {server.Url("/login")}).Num());
    EXPECT_EQ(Complete(Call("http_get", {server.Url("/echo")}).Num()).T("result"), "cookie=session=abc");
    int own = MakeMap({{"cookie", "mine=1"}});
    double id = Call("http_request", {server.Url("/echo"), "GET", own, ""}).Num();
    EXPECT_EQ(Complete(id).T("result"), "cookie=mine=1") << "the store is off for a request with its own Cookie";
    DsMap_DestroyIndex(own);
    // A request that turned the store off did not change it.
    EXPECT_EQ(Complete(Call("http_post_string", {server.Url("/echo"), "a=1"}).Num()).T("result"), "cookie=session=abc");
}

TEST_F(HttpTest, HttpsWithAnUntrustedCertificateIsRefused) {
    LoopbackHttpServer server([](const HttpExchange&, HttpConnection& c) { c.Send(HttpResponse(200, "secret")); },
                              true);
    ASSERT_TRUE(server.Ok());
    FiredEvent e = Complete(Call("http_get", {server.Url("/")}).Num());
    ASSERT_EQ(e.number, 62);
    EXPECT_EQ(e.N("status"), -1);
    EXPECT_EQ(e.N("http_status"), 0);
    EXPECT_EQ(e.T("result"), "");
    EXPECT_TRUE(ConsoleHas("HttpError:HttpSendRequest: ")) << Console();
    EXPECT_EQ(server.RequestCount(), 0);
}

// Port 443 is asked over TLS whatever the scheme: the first byte a listener there receives is
// the TLS handshake's (0x16), not the start of a plain request line.
TEST_F(HttpTest, AnHttpAddressOnPort443IsAskedOverTls) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(443);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        GTEST_SKIP() << "port 443 cannot be taken here";
    }
    int first = -1;
    std::thread listener([&] {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        unsigned char byte = 0;
        if (::recv(c, &byte, 1, 0) == 1) first = byte;
        const linger reset{1, 0};  // closed with a reset: the port is free again at once
        setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(c);
    });
    FiredEvent e = Complete(Call("http_get", {std::string("http://127.0.0.1:443/")}).Num());
    listener.join();
    ::close(fd);
    EXPECT_EQ(e.N("status"), -1);
    EXPECT_EQ(first, 0x16);
}

TEST_F(HttpTest, UserAndPasswordInTheUrlAreSentAsBasicCredentials) {
    LoopbackHttpServer server([](const HttpExchange& q, HttpConnection& c) {
        c.Send(HttpResponse(200, q.Header("Authorization") + " " + q.target));
    });
    std::string url = "http://ann:se%20cret@127.0.0.1:" + std::to_string(server.Port()) + "/p?q=1";
    // "ann:se cret" in base64
    EXPECT_EQ(Complete(Call("http_get", {url}).Num()).T("result"), "Basic YW5uOnNlIGNyZXQ= /p?q=1");
}

// A request whose thread cannot be created is reported on the console and removed: no event
// ever fires for it, and the requests waiting behind it still start.
TEST_F(HttpTest, AFailedThreadStartRemovesTheRequestWithoutAnEvent) {
    LoopbackHttpServer server(Respond);
    static std::atomic<int> refusals{0};
    refusals = 1;
    HTTP_SetThreadStarter([](ThreadRecord* record, ThreadFunction function, void* userData) {
        if (refusals.fetch_sub(1) > 0) {
            record->lastError = EAGAIN;
            return false;
        }
        return Thread_Start(record, function, userData, "HttpThread", 1);
    });
    g_HttpUsed = true;
    double refused = Call("http_get", {server.Url("/ok")}).Num();
    ASSERT_GE(refused, 0);
    EXPECT_TRUE(ConsoleHas("Create Http Thread: ")) << Console();
    EXPECT_FALSE(ConsoleHas("HttpError:")) << Console();
    double next = Call("http_get", {server.Url("/ok")}).Num();
    EXPECT_NE(next, refused);
    EXPECT_EQ(Complete(next).T("result"), "hello");
    for (int i = 0; i < 3; ++i) ProcessHttpRequests();
    EXPECT_TRUE(EventsOf(refused).empty());
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST_F(HttpTest, TransfersStillRunningAtTheEndAreStoppedAndFreedUnfired) {
    Gate never;
    std::atomic<int> sent{0};
    LoopbackHttpServer server([&](const HttpExchange&, HttpConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n1");
        ++sent;
        never.Wait();
    });
    for (int i = 0; i < 9; ++i) Call("http_get", {server.Url("/")});
    ASSERT_TRUE(server.WaitForRequests(8));
    ASSERT_GE(AsyncEvent_PendingCount(), 9);
    HTTP_FinishPending();
    EXPECT_EQ(HTTP_RunningCount(), 0);
    EXPECT_EQ(HTTP_WaitingCount(), 0);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    size_t fired = Events().size();
    ProcessHttpRequests();
    EXPECT_EQ(Events().size(), fired);
    never.Open();
}

// The running transfers share one budget for their bodies: a server that sends more than it
// allows fails its transfer with its status and an error line, and the budget is free again
// for the next transfer.
TEST_F(HttpTest, BodiesOverTheSharedBudgetFailTheTransfer) {
    LoopbackHttpServer server(Respond);
    ASSERT_TRUE(server.Ok());
    struct BudgetRestore {
        ~BudgetRestore() { HttpTransfer_SetBodyBudget(HTTP_BODY_BUDGET_SYSTEM); }
    } restore;
    HttpTransfer_SetBodyBudget(200000);
    Console().clear();
    const double big = Call("http_get", {server.Url("/no-length")}).Num();
    ASSERT_GE(big, 0);
    FiredEvent e = Complete(big);
    EXPECT_EQ(e.N("status"), -1);
    EXPECT_EQ(e.N("http_status"), 200);
    EXPECT_TRUE(ConsoleHas("would pass 200000 bytes")) << Console();
    EXPECT_EQ(HttpTransfer_BodyBytesInUse(), 0);
    const double small = Call("http_get", {server.Url("/ok")}).Num();
    FiredEvent ok = Complete(small);
    EXPECT_EQ(ok.N("status"), 0);
    EXPECT_EQ(ok.T("result"), "hello");
    EXPECT_EQ(HttpTransfer_BodyBytesInUse(), 0);
}

// A GET asks for no particular media types; a POST and every other verb accept "*/*". A header
// the request gives itself goes out as given.
TEST_F(HttpTest, AcceptHeaderFollowsTheVerb) {
    LoopbackHttpServer server([](const HttpExchange& q, HttpConnection& c) {
        c.Send(HttpResponse(200, std::to_string(q.CountHeader("Accept")) + "|" + q.Header("Accept")));
    });
    struct Case {
        const char* name;
        const char* builtin;
        const char* method;  // http_request only
        const char* accept;  // own Accept header of http_request, "" for none
        const char* expected;
    };
    const Case cases[] = {
        {"http_get", "http_get", nullptr, "", "0|"},
        {"http_post_string", "http_post_string", nullptr, "", "1|*/*"},
        {"request GET", "http_request", "GET", "", "0|"},
        {"request POST", "http_request", "POST", "", "1|*/*"},
        {"request PUT", "http_request", "PUT", "", "1|*/*"},
        {"request get (other spelling)", "http_request", "get", "", "1|*/*"},
        {"request GET with its own Accept", "http_request", "GET", "text/plain", "1|text/plain"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double id = -1;
        if (std::strcmp(k.builtin, "http_get") == 0) {
            id = Call("http_get", {server.Url("/")}).Num();
        } else if (std::strcmp(k.builtin, "http_post_string") == 0) {
            id = Call("http_post_string", {server.Url("/"), "a=1"}).Num();
        } else {
            int map = *k.accept ? MakeMap({{"Accept", k.accept}}) : MakeMap({});
            id = Call("http_request", {server.Url("/"), k.method, map, ""}).Num();
            DsMap_DestroyIndex(map);
        }
        EXPECT_EQ(Complete(id).T("result"), k.expected);
    }
}

// The URL length limit is that of the URL in its normal form: dot segments that fall away do
// not count, a space of the path counts as the three characters it is sent as.
TEST_F(HttpTest, UrlLengthLimitHoldsForTheNormalForm) {
    LoopbackHttpServer server([](const HttpExchange& q, HttpConnection& c) { c.Send(HttpResponse(200, q.target)); });
    const std::string base = server.Url("/");
    auto padded = [&](const std::string& filler, size_t length) {
        std::string url = base + "p";
        while (url.size() + filler.size() <= length) url += filler;
        while (url.size() < length) url += "q";
        return url;
    };
    struct Case {
        const char* name;
        std::string url;
        bool sent;
    };
    const Case cases[] = {
        {"2047 characters", padded("a", 2047), true},
        {"2048 characters", padded("a", 2048), false},
        {"longer, but short once dot segments are resolved", base + [] {
             std::string s;
             for (int i = 0; i < 600; ++i) s += "x/../";
             return s + "ok";
         }(), true},
        {"shorter, but too long once its spaces are encoded", padded("a ", 2000), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console().clear();
        const int before = server.RequestCount();
        FiredEvent e = Complete(Call("http_get", {k.url}).Num());
        ASSERT_EQ(e.number, 62);
        EXPECT_EQ(server.RequestCount() > before, k.sent);
        EXPECT_EQ(ConsoleHas("InternetCanonicalizeUrl: "), !k.sent) << Console();
        EXPECT_EQ(ConsoleHas("HttpError:InternetConnect: "), !k.sent) << Console();
        if (k.sent) EXPECT_EQ(e.N("status"), 0);
        else EXPECT_EQ(e.N("status"), -1);
    }
}
