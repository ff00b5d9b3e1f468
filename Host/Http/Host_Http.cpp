// HTTP transfers over libcurl: an easy handle per transfer, a CURLU handle per URL and one
// cookie share (with its locks) for the whole program. libcurl (and the many libraries it
// brings) is opened when the first URL is read or the first transfer is set up, not at start-up.
#include "Host/Http/Host_Http.h"

#include <curl/curl.h>
#include "Host/Library/Host_Library.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The libcurl entry points used here (without their "curl_" prefix), bound from the library
// when it is opened.
#define ZK_CURL_ENTRY_POINTS(X) \
    X(url) \
    X(url_set) \
    X(url_strerror) \
    X(url_cleanup) \
    X(url_get) \
    X(free) \
    X(slist_append) \
    X(slist_free_all) \
    X(global_init) \
    X(global_cleanup) \
    X(easy_strerror) \
    X(share_init) \
    X(share_setopt) \
    X(share_cleanup) \
    X(easy_init) \
    X(easy_setopt) \
    X(easy_perform) \
    X(easy_getinfo) \
    X(easy_cleanup)

struct CurlLibrary {
#define ZK_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    ZK_CURL_ENTRY_POINTS(ZK_CURL_MEMBER)
#undef ZK_CURL_MEMBER
};

CurlLibrary cl;
std::string g_libraryError;  // why libcurl could not be opened; empty once it is

// Opens libcurl once; false (with the reason in g_libraryError) when it or an entry point is
// missing. The library stays loaded for the rest of the process.
bool LoadCurl() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        HostLibrary loader;
        void* lib = loader.Open("libcurl.so.4");
        CurlLibrary table;
#define ZK_CURL_BIND(name) loader.Bind(lib, table.name, "curl_" #name, "libcurl");
        ZK_CURL_ENTRY_POINTS(ZK_CURL_BIND)
#undef ZK_CURL_BIND
        g_libraryError = loader.error;
        if (!loader.Ok()) return;
        cl = table;
        loaded = true;
    });
    return loaded;
}


std::mutex g_initLock;                 // guards the set-up and shutdown below
bool g_globalInit = false;             // curl_global_init succeeded
CURLSH* g_share = nullptr;             // the shared cookie store
std::atomic<bool> g_ready{false};
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];

void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) g_shareLocks[data].lock();
}
void ShareUnlock(CURL*, curl_lock_data data, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) g_shareLocks[data].unlock();
}

std::string g_testSocketName;  // see HostHttp_SetTestSocket (empty: none)

bool EqualsNoCase(const char* a, size_t n, const char* b) {
    if (std::strlen(b) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The status code of a status line ("HTTP/1.1 200 OK"), 0 when it has none.
int StatusOfLine(const char* line, size_t n) {
    size_t i = 0;
    while (i < n && line[i] != ' ') ++i;
    while (i < n && line[i] == ' ') ++i;
    int code = 0, digits = 0;
    while (i < n && digits < 3 && line[i] >= '0' && line[i] <= '9') {
        code = code * 10 + (line[i] - '0');
        ++i;
        ++digits;
    }
    return digits == 3 ? code : 0;
}

// What one transfer collects from libcurl's callbacks.
struct Transfer {
    HostHttpSink* sink = nullptr;
    std::string block;      // header block of the response being received
    int blockStatus = 0;    // its status
    bool reported = false;  // the final response's headers went to the sink

    void Report() {
        if (reported) return;
        reported = true;
        sink->OnHeaders(blockStatus, block);
    }
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    Transfer* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->reported) return n;  // trailers of a chunked body
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        t->block.assign(data, n);
        t->blockStatus = StatusOfLine(data, n);
        return n;
    }
    bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (!blank) {
        // A server that never ends its header block is cut off by libcurl itself (300 KB of one
        // response's headers), which fails the transfer.
        t->block.append(data, n);
        return n;
    }
    // End of a header block: interim responses are dropped; a redirect may be followed, so
    // its block is kept until the body or the end of the transfer shows it was the last one.
    int s = t->blockStatus;
    if (s >= 100 && s < 200) {
        t->block.clear();
        t->blockStatus = 0;
    } else if (s < 300 || s >= 400) {
        t->Report();
    }
    return n;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    Transfer* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->Report();
    if (n == 0) return 0;
    return t->sink->OnBody(reinterpret_cast<const uint8_t*>(data), n) ? n : 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer* t = static_cast<Transfer*>(user);
    return t->sink->ShouldStop() ? 1 : 0;
}

// The URL handle of a text; null with the reason when refused.
CURLU* ParseToHandle(const char* url, std::string* error) {
    if (!url || !url[0]) {
        if (error) *error = "No URL";
        return nullptr;
    }
    if (!LoadCurl()) {
        if (error) *error = g_libraryError;
        return nullptr;
    }
    CURLU* u = cl.url();
    if (!u) {
        if (error) *error = "Out of memory";
        return nullptr;
    }
    CURLUcode rc = cl.url_set(u, CURLUPART_URL, url, CURLU_ALLOW_SPACE);
    if (rc != CURLUE_OK) {
        if (error) *error = cl.url_strerror(rc);
        cl.url_cleanup(u);
        return nullptr;
    }
    char* scheme = nullptr;
    bool web = cl.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
               (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    cl.free(scheme);
    if (!web) {
        if (error) *error = "Unsupported URL scheme";
        cl.url_cleanup(u);
        return nullptr;
    }
    return u;
}

std::string Part(CURLU* u, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    std::string out;
    if (cl.url_get(u, part, &text, flags) == CURLUE_OK && text) out = text;
    cl.free(text);
    return out;
}

// Header lines from a CR LF text; notes whether Content-Type and Expect were given.
curl_slist* HeaderList(const char* text, bool* hasContentType, bool* hasExpect, bool* hasAccept) {
    curl_slist* list = nullptr;
    if (!text) return nullptr;
    const char* p = text;
    while (*p) {
        const char* end = p;
        while (*end && *end != '\r' && *end != '\n') ++end;
        if (end > p) {
            std::string line(p, (size_t)(end - p));
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                if (EqualsNoCase(line.data(), colon, "content-type")) *hasContentType = true;
                if (EqualsNoCase(line.data(), colon, "expect")) *hasExpect = true;
                if (EqualsNoCase(line.data(), colon, "accept")) *hasAccept = true;
            }
            if (curl_slist* grown = cl.slist_append(list, line.c_str())) list = grown;
        }
        p = end;
        while (*p == '\r' || *p == '\n') ++p;
    }
    return list;
}

}  // namespace

bool HostHttp_CanonicalUrl(const char* url, std::string* out, std::string* error) {
    CURLU* u = ParseToHandle(url, error);
    if (!u) return false;
    if (out) {
        // Spaces are kept as given after '?' or '#'; before that they go out as "%20".
        std::string text = Part(u, CURLUPART_URL, 0);
        out->clear();
        bool tail = false;
        for (char ch : text) {
            if (ch == '?' || ch == '#') tail = true;
            if (ch == ' ' && !tail) *out += "%20";
            else *out += ch;
        }
    }
    cl.url_cleanup(u);
    return true;
}

bool HostHttp_ParseUrl(const char* url, HostHttpUrl* out, std::string* error) {
    CURLU* u = ParseToHandle(url, error);
    if (!u) return false;
    if (out) {
        out->scheme = Part(u, CURLUPART_SCHEME, 0);
        out->host = Part(u, CURLUPART_HOST, 0);
        std::string port = Part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        out->port = port.empty() ? 0 : std::atoi(port.c_str());
        out->user = Part(u, CURLUPART_USER, CURLU_URLDECODE);
        out->password = Part(u, CURLUPART_PASSWORD, CURLU_URLDECODE);
        out->pathAndQuery = Part(u, CURLUPART_PATH, 0);
        std::string query = Part(u, CURLUPART_QUERY, 0);
        if (!query.empty()) out->pathAndQuery += "?" + query;
    }
    cl.url_cleanup(u);
    return true;
}

bool HostHttp_Init(std::string* error) {
    std::lock_guard<std::mutex> lock(g_initLock);
    if (g_ready.load()) return true;
    if (!LoadCurl()) {
        if (error) *error = g_libraryError;
        return false;
    }
    if (!g_globalInit) {
        CURLcode rc = cl.global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) {
            if (error) *error = cl.easy_strerror(rc);
            return false;
        }
        g_globalInit = true;
    }
    CURLSH* share = cl.share_init();
    if (!share) {
        if (error) *error = "Out of memory";
        return false;
    }
    cl.share_setopt(share, CURLSHOPT_LOCKFUNC, ShareLock);
    cl.share_setopt(share, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
    if (cl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
        if (error) *error = "The cookie store could not be shared";
        cl.share_cleanup(share);
        return false;
    }
    g_share = share;
    g_ready.store(true);
    return true;
}

bool HostHttp_IsReady() { return g_ready.load(); }

void HostHttp_Perform(const HostHttpRequest& request, HostHttpSink* sink, HostHttpResult* result) {
    *result = HostHttpResult();
    std::string error;
    CURLU* u = ParseToHandle(request.url, &error);
    if (!u) {
        result->stage = HOSTHTTP_FAILED_URL;
        result->errorText = error;
        return;
    }
    // Port 443 is the secure port: an "http://" address naming it is asked over TLS.
    if (Part(u, CURLUPART_SCHEME, 0) == "http" && Part(u, CURLUPART_PORT, 0) == "443")
        cl.url_set(u, CURLUPART_SCHEME, "https", 0);
    CURL* h = cl.easy_init();
    if (!h) {
        cl.url_cleanup(u);
        result->stage = HOSTHTTP_FAILED_SEND;
        result->errorText = "Out of memory";
        return;
    }
    Transfer transfer;
    transfer.sink = sink;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    cl.easy_setopt(h, CURLOPT_CURLU, u);
    cl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    cl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    cl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    cl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // HTTP/1.1 keeps header names spelled as the server sends them.
    cl.easy_setopt(h, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    cl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    cl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    cl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A certificate bundle named by CURL_CA_BUNDLE replaces the system's, as for the curl tool
    // (a private certificate authority, or a test's own certificate); verification stays on.
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle) cl.easy_setopt(h, CURLOPT_CAINFO, bundle);
    cl.easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    if (request.userAgent) cl.easy_setopt(h, CURLOPT_USERAGENT, request.userAgent);
    cl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    long stall = request.stallTimeoutMs / 1000;
    cl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    cl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall > 0 ? stall : 1L);
    cl.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    cl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    cl.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBodyBytes);
    cl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    cl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    cl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    cl.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (!g_testSocketName.empty()) {
        cl.easy_setopt(h, CURLOPT_ABSTRACT_UNIX_SOCKET, g_testSocketName.c_str());
        cl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        cl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    if (request.useCookies && g_share) {
        cl.easy_setopt(h, CURLOPT_SHARE, g_share);
        cl.easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, without a file
    }

    const char* method = request.method ? request.method : "GET";
    const char* body = request.body ? reinterpret_cast<const char*>(request.body) : "";
    if (std::strcmp(method, "GET") == 0 && !request.sendBody) {
        cl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (std::strcmp(method, "HEAD") == 0) {
        cl.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // POST keeps libcurl's redirect rules (303 and friends continue as GET); any other
        // verb is sent as given, with the body when there is one.
        if (std::strcmp(method, "POST") != 0) cl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
        if (request.sendBody || std::strcmp(method, "POST") == 0) {
            cl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request.bodyLength);
            cl.easy_setopt(h, CURLOPT_POSTFIELDS, body);
        }
    }
    bool hasContentType = false, hasExpect = false, hasAccept = false;
    curl_slist* headers = HeaderList(request.headerText, &hasContentType, &hasExpect, &hasAccept);
    bool bodySent = request.sendBody || std::strcmp(method, "POST") == 0;
    // Only the caller's header lines go out: no content type of libcurl's own, no
    // "Expect: 100-continue" pause before large bodies.
    if (bodySent && !hasContentType)
        if (curl_slist* grown = cl.slist_append(headers, "Content-Type:")) headers = grown;
    if (!hasExpect)
        if (curl_slist* grown = cl.slist_append(headers, "Expect:")) headers = grown;
    // libcurl's default "Accept: */*" goes out only where the request asks for any type.
    if (!request.acceptAny && !hasAccept)
        if (curl_slist* grown = cl.slist_append(headers, "Accept:")) headers = grown;
    if (headers) cl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = cl.easy_perform(h);
    // A response without a body (or a last redirect that was not followed) reports its headers
    // at the end.
    if (!transfer.reported && !transfer.block.empty()) transfer.Report();
    if (transfer.reported) {
        result->status = transfer.blockStatus;
    } else {
        long code = 0;
        cl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        result->status = (int)code;
    }
    if (rc != CURLE_OK) {
        result->stage = transfer.reported ? HOSTHTTP_FAILED_READ : HOSTHTTP_FAILED_SEND;
        result->errorText = errorBuffer[0] ? errorBuffer : cl.easy_strerror(rc);
    }
    cl.slist_free_all(headers);
    cl.easy_cleanup(h);
    cl.url_cleanup(u);
}

void HostHttp_ClearCookies() {
    std::lock_guard<std::mutex> lock(g_initLock);
    if (!g_share) return;
    if (CURL* h = cl.easy_init()) {
        cl.easy_setopt(h, CURLOPT_SHARE, g_share);
        cl.easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
        cl.easy_cleanup(h);
    }
}

void HostHttp_Shutdown() {
    std::lock_guard<std::mutex> lock(g_initLock);
    g_ready.store(false);
    if (g_share) {
        cl.share_cleanup(g_share);
        g_share = nullptr;
    }
    if (g_globalInit) {
        cl.global_cleanup();
        g_globalInit = false;
    }
}

void HostHttp_SetTestSocket(const char* name) {
    g_testSocketName = name ? name : "";
}
