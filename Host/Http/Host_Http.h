// HTTP and HTTPS transfers over libcurl: URL checking, one blocking transfer per call (run on a
// thread of the caller's choosing), and the cookie store that every transfer of the program
// shares unless a request turns it off. TLS peers are always verified against the system's
// certificate store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The parts of an absolute http:// or https:// URL.
struct HostHttpUrl {
    std::string scheme;        // "http" or "https"
    std::string host;          // host name or address
    int port = 0;              // the explicit port, else the scheme's default
    std::string user;          // user name from the URL (decoded), empty when none
    std::string password;      // password from the URL (decoded), empty when none
    std::string pathAndQuery;  // path followed directly by "?query" when there is one
};

// Parses a URL; false with libcurl's reason in *error when it is not an absolute http or https
// URL that libcurl accepts (spaces are taken as %20).
bool HostHttp_ParseUrl(const char* url, HostHttpUrl* out, std::string* error);

// One request.
struct HostHttpRequest {
    const char* url = nullptr;         // absolute http:// or https:// URL
    const char* method = nullptr;      // the verb as given; null is "GET"
    const char* headerText = nullptr;  // header lines "Key: value", each ended by CR LF; null: none
    const uint8_t* body = nullptr;     // request body, bodyLength bytes
    size_t bodyLength = 0;
    bool sendBody = false;             // send the body (also when it is empty) with its length
    bool useCookies = true;            // use and fill the shared cookie store
    bool acceptAny = true;             // send "Accept: */*"; false: no Accept header of our own
    const char* userAgent = nullptr;   // User-Agent header, null: none
    long connectTimeoutMs = 60000;     // time allowed for connecting
    long stallTimeoutMs = 30000;       // a response that sends nothing for this long is cut off
};

// Receives what a transfer reads; called on the transfer's thread.
class HostHttpSink {
public:
    virtual ~HostHttpSink() = default;
    // The final response's status and its raw header block (status line and header lines, each
    // ended by CR LF). Called once, before the first body byte; redirects and interim (1xx)
    // responses are not reported.
    virtual void OnHeaders(int status, const std::string& rawHeaders) = 0;
    // Body bytes of the final response; false stops the transfer with an error.
    virtual bool OnBody(const uint8_t* data, size_t length) = 0;
    // Polled while the transfer runs; true stops it.
    virtual bool ShouldStop() { return false; }
};

// Where a failed transfer stopped.
enum HostHttpStage {
    HOSTHTTP_OK = 0,           // completed
    HOSTHTTP_FAILED_URL = 1,   // the URL was refused before anything was sent
    HOSTHTTP_FAILED_SEND = 2,  // connecting, TLS, sending, or no response header arrived
    HOSTHTTP_FAILED_READ = 3,  // the response headers arrived; reading the body failed or fell short
};

struct HostHttpResult {
    int status = 0;              // status of the final response, 0 when none arrived
    HostHttpStage stage = HOSTHTTP_OK;
    std::string errorText;       // libcurl's message when stage is not HOSTHTTP_OK
};

// The URL in the normal form it is asked by: dot segments resolved, scheme and host in lower
// case, spaces of the path encoded. False with the reason when the URL cannot be used.
bool HostHttp_CanonicalUrl(const char* url, std::string* out, std::string* error);

// Sets libcurl up and makes the shared cookie store; main thread, before the first transfer.
// False with the reason when libcurl could not be set up (then no transfer may start).
bool HostHttp_Init(std::string* error);
// Whether HostHttp_Init succeeded.
bool HostHttp_IsReady();
// Runs one transfer to its end on the calling thread; the result says how it ended.
void HostHttp_Perform(const HostHttpRequest& request, HostHttpSink* sink, HostHttpResult* result);
// For tests and fuzzing: while a name is set, every connection a transfer makes (redirects
// included) goes to the abstract Unix stream socket of that name in place of the URL's host;
// null or "" goes back to connecting as usual. Set it only while no transfer runs.
void HostHttp_SetTestSocket(const char* name);
// Forgets every cookie of the shared store (no transfer may run).
void HostHttp_ClearCookies();
// Frees the cookie store and libcurl's global state; no transfer may run. HostHttp_Init may be
// called again afterwards.
void HostHttp_Shutdown();
