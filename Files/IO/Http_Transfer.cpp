// HTTP transfers: request contexts, the transfer threads and their table, the waiting queue
// and the poll that hands ended transfers to the dispatch.
#include "Files/IO/Http_Transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <deque>
#include <string>

#include "Files/Support/Support_Data_Structures.h"
#include "Host/Http/Host_Http.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

const char* const HTTP_USER_AGENT = "Kestrune HTTP";
bool g_HttpUsed = false;

namespace {

// Main-thread state: the running transfers, the requests waiting for a thread (oldest first)
// and every HTTP request alive (so the end of the game can free those already off the list).
std::vector<HTTP_REQ_CONTEXT_WIN32*> g_running;
std::deque<HTTP_REQ_CONTEXT_WIN32*> g_waiting;
std::vector<HTTP_REQ_CONTEXT_WIN32*> g_live;  // guarded by HttpMutex
HttpThreadStarter g_starter = nullptr;
// Response bytes held by running transfers, against the budget (any thread).
std::atomic<int64_t> g_bodyBytes{0};
std::atomic<int64_t> g_bodyBudget{HTTP_BODY_BUDGET_SYSTEM};

// Single aligned stores that the main thread reads for progress events while the thread runs.
void Publish(int32_t& field, int32_t value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

char* CopyText(const char* text) { return text ? MemoryManager_StrDup(text) : nullptr; }

// Writes "<call>: <message>" into the request's error text (made on the first error).
void RecordError(HTTP_REQ_CONTEXT_WIN32* c, const char* call, const char* message) {
    if (!c->errorText)
        c->errorText = static_cast<char*>(MemoryManager_Alloc(HTTP_ERROR_TEXT_SIZE, __FILE__, __LINE__, true));
    std::snprintf(c->errorText, HTTP_ERROR_TEXT_SIZE, "%s: %s", call, message ? message : "");
}

void ReportError(const char* call, const char* message) { DebugConsole_Printf("%s: %s\n", call, message); }

// The body bytes of the response go into the context's buffer; headers and the status into
// its fields.
class ContextSink : public HostHttpSink {
public:
    explicit ContextSink(HTTP_REQ_CONTEXT_WIN32* context) : c(context) {}
    // The body stays with the request; the budget counts only transfers still running.
    ~ContextSink() override { g_bodyBytes.fetch_sub(reserved); }

    void OnHeaders(int status, const std::string& raw) override {
        c->httpStatus = status;
        HTTP_ParseHeaderBlock(raw, c->responseHeaders);
        for (const auto& [key, value] : c->responseHeaders) {
            if (!EqualsNoCase(key, "Content-Length")) continue;
            errno = 0;
            char* end = nullptr;
            long long n = std::strtoll(value.c_str(), &end, 10);
            if (end != value.c_str() && errno == 0 && n >= 0) {
                Publish(c->contentLength, n > INT32_MAX ? INT32_MAX : (int32_t)n);
                // The announced length is reserved at once; a claim past the memory available
                // reserves nothing, and the body grows as it comes.
                int64_t want = std::min<int64_t>(n + 1, HTTP_MAX_BODY);
                if (want > c->bufferSize && !Resize((int32_t)want)) c->overBudget = false;
            }
            break;
        }
        c->state.store(ASYNC_STATE_RECEIVING);
    }

    bool OnBody(const uint8_t* data, size_t n) override {
        int64_t need = (int64_t)c->bytesReceived + (int64_t)n;
        if (need > HTTP_MAX_BODY) {
            c->bodyTooLarge = true;
            return false;
        }
        if (need > c->bufferSize) {
            int64_t grown = (int64_t)c->bufferSize * 3 / 2;
            if (grown < need) grown = need;
            if (grown > HTTP_MAX_BODY) grown = HTTP_MAX_BODY;
            if (!Resize((int32_t)grown) && !Resize((int32_t)need)) return false;
        }
        std::memcpy(c->buffer + c->bytesReceived, data, n);
        Publish(c->bytesReceived, (int32_t)need);
        return true;
    }

    bool ShouldStop() override { return Thread_ShouldStop(&c->thread); }

private:
    // Grows the buffer within the memory available (or a test's budget of all running transfers).
    bool Resize(int32_t size) {
        const int64_t more = (int64_t)size - reserved;
        const int64_t budget = g_bodyBudget.load();
        if (more > 0 && budget < 0 && !MemoryManager_CanGive(static_cast<uint64_t>(more))) {
            c->overBudget = true;
            return false;
        }
        if (more > 0 && g_bodyBytes.fetch_add(more) + more > (budget < 0 ? INT64_MAX : budget)) {
            g_bodyBytes.fetch_sub(more);
            c->overBudget = true;
            return false;
        }
        if (more > 0) reserved += more;
        void* p = MemoryManager_Realloc(c->buffer, (size_t)size, __FILE__, __LINE__);
        if (!p) return false;
        c->overBudget = false;
        c->buffer = static_cast<uint8_t*>(p);
        c->bufferSize = size;
        return true;
    }
    HTTP_REQ_CONTEXT_WIN32* c;
    int64_t reserved = 0;  // bytes of the budget this transfer holds
};

void TransferThread(ThreadRecord* record) {
    HTTP_REQ_CONTEXT_WIN32* c = static_cast<HTTP_REQ_CONTEXT_WIN32*>(record->userData);
    HostHttpRequest request;
    request.url = c->url;
    request.userAgent = HTTP_USER_AGENT;
    request.body = reinterpret_cast<const uint8_t*>(c->requestBody.data());
    request.bodyLength = c->requestBody.size();
    request.sendBody = c->sendBody;
    if (c->kind == HTTP_KIND_POST) {
        request.method = "POST";
        request.headerText = "Content-Type: application/x-www-form-urlencoded\r\n";
        c->state.store(ASYNC_STATE_OPENED_GET);
    } else if (c->kind == HTTP_KIND_REQUEST) {
        HTTP_REQ_CONTEXT_FULL* full = static_cast<HTTP_REQ_CONTEXT_FULL*>(c);
        request.method = full->method ? full->method : "GET";
        request.headerText = full->headers;
        request.useCookies = !full->noCookies;
        // A GET names no accepted types; every other verb accepts any.
        request.acceptAny = std::strcmp(request.method, "GET") != 0;
        if (std::strcmp(request.method, "GET") == 0) c->state.store(ASYNC_STATE_OPENED_GET);
        else if (std::strcmp(request.method, "POST") == 0) c->state.store(ASYNC_STATE_OPENED_POST);
    } else {
        request.method = "GET";
        request.acceptAny = false;
        c->state.store(ASYNC_STATE_OPENED_GET);
    }

    HostHttpResult result;
    std::string canonical, urlError;
    if (!c->url || !HostHttp_CanonicalUrl(c->url, &canonical, &urlError)) {
        result.stage = HOSTHTTP_FAILED_URL;
        result.errorText = c->url ? urlError : "No URL";
    } else if (canonical.size() >= HTTP_CANONICAL_URL_SIZE) {
        // The limit holds for the URL in its normal form, not for the text as given.
        result.stage = HOSTHTTP_FAILED_URL;
        result.errorText = "The URL is longer than 2047 characters";
    } else {
        ContextSink sink(c);
        HostHttp_Perform(request, &sink, &result);
    }
    c->httpStatus = result.status;
    switch (result.stage) {
        case HOSTHTTP_OK: break;
        case HOSTHTTP_FAILED_URL:
            // The URL is reported at once; the connection to the empty host it leaves then fails.
            ReportError("InternetCanonicalizeUrl", result.errorText.c_str());
            RecordError(c, "InternetConnect", std::strerror(EINVAL));
            break;
        case HOSTHTTP_FAILED_SEND: RecordError(c, "HttpSendRequest", result.errorText.c_str()); break;
        case HOSTHTTP_FAILED_READ:
            if (c->bodyTooLarge) {
                char text[96];
                std::snprintf(text, sizeof text, "The response body is larger than %d bytes", HTTP_MAX_BODY);
                RecordError(c, "InternetReadFile", text);
            } else if (c->overBudget) {
                char text[128];
                if (g_bodyBudget.load() < 0)
                    std::snprintf(text, sizeof text, "The response body does not fit the memory available");
                else
                    std::snprintf(text, sizeof text, "The running transfers' response bodies would pass %lld bytes",
                                  (long long)g_bodyBudget.load());
                RecordError(c, "InternetReadFile", text);
            } else {
                RecordError(c, "InternetReadFile", result.errorText.c_str());
            }
            break;
    }
}

// Starts the thread of a request; false when the table is full. A request whose thread cannot
// be created is removed without an event (its owner's record released).
bool StartTransfer(HTTP_REQ_CONTEXT_WIN32* c) {
    if ((int)g_running.size() >= HTTP_MAX_THREADS) return false;
    bool started = g_starter ? g_starter(&c->thread, TransferThread, c)
                             : Thread_Start(&c->thread, TransferThread, c, "HttpThread", 1);
    if (!started) {
        ReportError("Create Http Thread",
                    std::strerror((int)c->thread.lastError ? (int)c->thread.lastError : EAGAIN));
        if (c->discard) c->discard(c);
        HTTP_RemoveRequest(c);
        return true;
    }
    c->threadStarted = true;
    g_running.push_back(c);
    return true;
}

// Starts the request or queues it behind the running ones.
void Launch(HTTP_REQ_CONTEXT_WIN32* c) {
    AsyncEvent_SetPollHook(HttpThreads_Poll);
    if (!StartTransfer(c)) {
        c->state.store(c->kind);
        g_waiting.push_back(c);
    }
}

// The HTTP layer is set up on the first request; a failure is reported each time.
bool OpenSession() {
    std::string error;
    if (HostHttp_Init(&error)) return true;
    ReportError("InternetOpen", error.c_str());
    return false;
}

void MoveHeadersToMap(HTTP_REQ_CONTEXT_WIN32* c) {
    if (c->responseHeaders.empty()) return;
    DsMutex_Lock();
    if (CDS_Map* map = DsMap_Get(c->headersMap))
        for (const auto& [key, value] : c->responseHeaders) map->AddCString(key.c_str(), 0.0, value.c_str());
    DsMutex_Unlock();
    c->responseHeaders.clear();
}

}  // namespace

// ---- contexts ----------------------------------------------------------------------------------

HTTP_REQ_CONTEXT_WIN32::HTTP_REQ_CONTEXT_WIN32(const char* urlText, AsyncProcessCallback processCallback,
                                               AsyncCleanupCallback cleanupCallback, void* user)
    : HTTP_REQ_CONTEXT(urlText, HTTP_REQUEST_BUFFER_SIZE, processCallback, cleanupCallback, user, false) {
    // No response has arrived yet: a transfer that gets none reports status 0.
    httpStatus = 0;
    Thread_RecordInit(&thread);
    HttpMutex_Lock();
    g_live.push_back(this);
    HttpMutex_Unlock();
}

HTTP_REQ_CONTEXT_WIN32::~HTTP_REQ_CONTEXT_WIN32() {
    if (threadStarted) {
        Thread_RequestStop(&thread);
        Thread_Join(&thread);
    }
    Thread_RecordFree(&thread);
    MemoryManager_Free(errorText);
    errorText = nullptr;
    HttpMutex_Lock();
    g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    HttpMutex_Unlock();
}

HTTP_REQ_CONTEXT_FULL::HTTP_REQ_CONTEXT_FULL(const char* urlText, AsyncProcessCallback processCallback,
                                             AsyncCleanupCallback cleanupCallback, void* user)
    : HTTP_REQ_CONTEXT_WIN32(urlText, processCallback, cleanupCallback, user) {
    kind = HTTP_KIND_REQUEST;
}

HTTP_REQ_CONTEXT_FULL::~HTTP_REQ_CONTEXT_FULL() {
    MemoryManager_Free(method);
    method = nullptr;
    MemoryManager_Free(headers);
    headers = nullptr;
}

// ---- starters ----------------------------------------------------------------------------------

int32_t HTTP_Get(const char* url, AsyncProcessCallback completion, AsyncCleanupCallback cleanup, void* userData,
                 AsyncCleanupCallback discard) {
    if (!OpenSession()) return -1;
    HTTP_REQ_CONTEXT_WIN32* c = new HTTP_REQ_CONTEXT_WIN32(url, completion, cleanup, userData);
    c->kind = HTTP_KIND_GET;
    c->discard = discard;
    int32_t id = c->id;
    Launch(c);
    return id;
}

int32_t HTTP_Post(const char* url, const char* body, AsyncProcessCallback completion, AsyncCleanupCallback cleanup,
                  void* userData, AsyncCleanupCallback discard) {
    if (!OpenSession()) return -1;
    HTTP_REQ_CONTEXT_WIN32* c = new HTTP_REQ_CONTEXT_WIN32(url, completion, cleanup, userData);
    c->kind = HTTP_KIND_POST;
    c->discard = discard;
    if (body) c->requestBody = body;
    c->sendBody = true;
    int32_t id = c->id;
    Launch(c);
    return id;
}

int32_t HTTP_Request(const char* url, const char* method, const char* headerText, const void* body,
                     AsyncProcessCallback completion, AsyncCleanupCallback cleanup, void* userData,
                     int32_t bodyLength, bool noCookies, AsyncCleanupCallback discard) {
    if (!OpenSession()) return -1;
    HTTP_REQ_CONTEXT_FULL* c = new HTTP_REQ_CONTEXT_FULL(url, completion, cleanup, userData);
    c->discard = discard;
    if (body) {
        const char* bytes = static_cast<const char*>(body);
        size_t n = bodyLength < 0 ? std::strlen(bytes) : (size_t)bodyLength;
        c->requestBody.assign(bytes, n);
        c->sendBody = true;
    }
    c->method = CopyText(method ? method : "GET");
    c->headers = CopyText(headerText ? headerText : "");
    c->noCookies = noCookies;
    int32_t id = c->id;
    Launch(c);
    return id;
}

// ---- poll, removal, end ------------------------------------------------------------------------

void HttpThreads_Poll() {
    // An ended entry's place takes the last entry, which is looked at in the next pass.
    for (size_t i = 0; i < g_running.size(); ++i) {
        HTTP_REQ_CONTEXT_WIN32* c = g_running[i];
        if (Thread_IsRunning(&c->thread)) continue;
        Thread_Join(&c->thread);
        c->threadStarted = false;
        MoveHeadersToMap(c);
        if (c->errorText && g_HttpUsed) DebugConsole_Printf("HttpError:%s\n", c->errorText);
        c->state.store(ASYNC_STATE_FINISHED);
        g_running[i] = g_running.back();
        g_running.pop_back();
    }
    while ((int)g_running.size() < HTTP_MAX_THREADS && !g_waiting.empty()) {
        HTTP_REQ_CONTEXT_WIN32* c = g_waiting.front();
        g_waiting.pop_front();
        c->state.store(ASYNC_STATE_STARTED);
        StartTransfer(c);
    }
}

void HTTP_ParseHeaderBlock(const std::string& raw, std::vector<std::pair<std::string, std::string>>& out) {
    size_t at = 0;
    while (at < raw.size()) {
        size_t end = raw.find_first_of("\r\n", at);
        if (end == std::string::npos) end = raw.size();
        if (end > at) {
            std::string line = raw.substr(at, end - at);
            size_t sep = line.find(": ");
            if (sep != std::string::npos) out.emplace_back(line.substr(0, sep), line.substr(sep + 2));
        }
        at = end + 1;
    }
}

void HTTP_RemoveRequest(HTTP_REQ_CONTEXT* context) {
    if (!context) return;
    HttpMutex_Lock();
    AsyncEvent_Unlink(context);
    delete context;
    HttpMutex_Unlock();
}

void HTTP_FinishPending() {
    HttpMutex_Lock();
    for (HTTP_REQ_CONTEXT_WIN32* c : g_running) Thread_RequestStop(&c->thread);
    for (HTTP_REQ_CONTEXT_WIN32* c : g_running) {
        Thread_Join(&c->thread);
        c->threadStarted = false;
    }
    g_running.clear();
    g_waiting.clear();
    std::vector<HTTP_REQ_CONTEXT_WIN32*> all = g_live;
    for (HTTP_REQ_CONTEXT_WIN32* c : all) {
        AsyncEvent_Unlink(c);
        if (c->discard) c->discard(c);
        delete c;
    }
    HttpMutex_Unlock();
}

const char* HTTP_ErrorText(const HTTP_REQ_CONTEXT* context) {
    if (!context) return nullptr;
    HttpMutex_Lock();
    bool ours = std::find(g_live.begin(), g_live.end(), context) != g_live.end();
    HttpMutex_Unlock();
    return ours ? static_cast<const HTTP_REQ_CONTEXT_WIN32*>(context)->errorText : nullptr;
}

int HTTP_RunningCount() { return (int)g_running.size(); }
int HTTP_WaitingCount() { return (int)g_waiting.size(); }
void HTTP_SetThreadStarter(HttpThreadStarter starter) { g_starter = starter; }

void HttpTransfer_SetBodyBudget(int64_t bytes) { g_bodyBudget.store(bytes); }
int64_t HttpTransfer_BodyBytesInUse() { return g_bodyBytes.load(); }
