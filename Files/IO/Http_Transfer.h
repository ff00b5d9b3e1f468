// HTTP transfers of scripts and the engine: each request is a context on the async request
// list, runs on a thread of its own (at most HTTP_MAX_THREADS at once; the rest wait and start
// oldest first) and reads the status, the response headers and the whole body into its
// context. The per-frame dispatch polls the threads (HttpThreads_Poll) and fires the
// completion of every request whose thread has ended.
//
// Statuses a completion sees: httpStatus is the final response's status code, 0 when no
// response arrived; errorText is set whenever the transfer failed or its body fell short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Files/Networking/AsyncEvent.h"
#include "Platform/Thread.h"

constexpr int HTTP_MAX_THREADS = 8;                       // transfers running at once
constexpr int32_t HTTP_REQUEST_BUFFER_SIZE = 0x20000;     // first size of a response buffer
// Longest response body kept: what the request's 32-bit byte count holds; a longer one would
// wrap the count and corrupt the body.
constexpr int32_t HTTP_MAX_BODY = 0x7FFFFFFF;
// No budget of our own for the bodies (HttpTransfer_SetBodyBudget): each growth of a body must
// fit the memory the system has available (physical and swap), as one that does not would end
// the program when the bytes arrive.
constexpr int64_t HTTP_BODY_BUDGET_SYSTEM = -1;
constexpr size_t HTTP_CANONICAL_URL_SIZE = 2048;           // room for a URL in its normal form
constexpr int32_t HTTP_ERROR_TEXT_SIZE = 512;             // error text buffer (511 characters)
extern const char* const HTTP_USER_AGENT;                 // "Kestrune HTTP"

// Which starter made a request (also its waiting state).
enum HttpRequestKind {
    HTTP_KIND_POST = ASYNC_STATE_WAIT_POST,        // string POST, form content type
    HTTP_KIND_GET = ASYNC_STATE_WAIT_GET,          // plain GET
    HTTP_KIND_REQUEST = ASYNC_STATE_WAIT_REQUEST,  // method, header text and body as given
};

// A request context of an HTTP transfer.
struct HTTP_REQ_CONTEXT_WIN32 : public HTTP_REQ_CONTEXT {
    int32_t kind = HTTP_KIND_GET;        // HttpRequestKind
    std::string requestBody;             // bytes sent as the body (kept apart from the response)
    bool sendBody = false;               // a body goes out (also an empty one)
    char* errorText = nullptr;           // first error, "<call>: <message>"; null while none
    AsyncCleanupCallback discard = nullptr;  // frees the user data of a request dropped unfired
    ThreadRecord thread;                 // the transfer thread
    bool threadStarted = false;          // thread holds a running or ended, unjoined thread
    // Response headers in arrival order; written by the thread, moved into the headers map on
    // the main thread when the thread has ended.
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    bool bodyTooLarge = false;           // the body passed HTTP_MAX_BODY and was cut off
    bool overBudget = false;             // the body's growth did not fit the memory available or the budget

    HTTP_REQ_CONTEXT_WIN32(const char* url, AsyncProcessCallback process, AsyncCleanupCallback cleanup,
                           void* userData);
    ~HTTP_REQ_CONTEXT_WIN32() override;
};

// A request with method, header text and the cookie switch (http_request).
struct HTTP_REQ_CONTEXT_FULL : public HTTP_REQ_CONTEXT_WIN32 {
    char* method = nullptr;   // owned copy of the verb
    char* headers = nullptr;  // owned header text: "Key: value" lines ended by CR LF
    bool noCookies = false;   // the shared cookie store is not used

    HTTP_REQ_CONTEXT_FULL(const char* url, AsyncProcessCallback process, AsyncCleanupCallback cleanup,
                          void* userData);
    ~HTTP_REQ_CONTEXT_FULL() override;
};

// Set by every script-level HTTP entry; "HttpError:" lines are printed only when it is set.
extern bool g_HttpUsed;

// The starters (main thread). Each returns the new request's id, or -1 when no request could
// be made (the HTTP layer could not be set up); a request that could not get a thread is
// removed without an event. discard (may be null) releases the user data of a request that
// is dropped without its completion (no thread, or the end of the game).
int32_t HTTP_Get(const char* url, AsyncProcessCallback completion, AsyncCleanupCallback cleanup, void* userData,
                 AsyncCleanupCallback discard = nullptr);
// body: text sent with the form content type; null sends an empty body.
int32_t HTTP_Post(const char* url, const char* body, AsyncProcessCallback completion, AsyncCleanupCallback cleanup,
                  void* userData, AsyncCleanupCallback discard = nullptr);
// bodyLength < 0: body is text, sent without its terminator; body null: no body.
int32_t HTTP_Request(const char* url, const char* method, const char* headerText, const void* body,
                     AsyncProcessCallback completion, AsyncCleanupCallback cleanup, void* userData,
                     int32_t bodyLength, bool noCookies, AsyncCleanupCallback discard = nullptr);

// Start of each dispatch pass (installed as the dispatch's poll hook; HttpMutex held): ended
// threads are joined, their requests marked finished, waiting requests started.
void HttpThreads_Poll();
// Splits a raw header block into (key, value) pairs at the first ": " of each line; lines
// without one (the status line) are skipped, empty lines fall away.
void HTTP_ParseHeaderBlock(const std::string& raw, std::vector<std::pair<std::string, std::string>>& out);
// Unlinks a request from the list and deletes it, without its completion.
void HTTP_RemoveRequest(HTTP_REQ_CONTEXT* context);
// End of the game: stops every transfer, waits for the threads and deletes every HTTP request
// (finished or not) without firing, releasing their user data. Main thread.
void HTTP_FinishPending();

// The error text of a request made by these starters, null when it is not one or had none.
const char* HTTP_ErrorText(const HTTP_REQ_CONTEXT* context);

// Counts for tests and diagnostics: transfers running, requests waiting for a thread.
int HTTP_RunningCount();
int HTTP_WaitingCount();
// Replaces the thread start (tests of a failed start); null restores Thread_Start.
typedef bool (*HttpThreadStarter)(ThreadRecord* record, ThreadFunction function, void* userData);
void HTTP_SetThreadStarter(HttpThreadStarter starter);

// A bound on the response bodies that the running transfers hold together, for tests
// (HTTP_BODY_BUDGET_SYSTEM: none but the system's available memory), and the bytes they hold
// now. A transfer whose body would pass it fails.
void HttpTransfer_SetBodyBudget(int64_t bytes);
int64_t HttpTransfer_BodyBytesInUse();
