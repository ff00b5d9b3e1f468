// The HTTP built-ins and the completions of their requests.
#include "Files/Function/Function_Http.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Log.h"
#include "Platform/MemoryManager.h"

namespace {

// The target of a request whose response goes into a buffer.
struct BufferTarget {
    int32_t index;    // buffer index
    IBuffer* buffer;  // the buffer when the request started (held by its in-use count)
};

bool EqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

bool IsWebUrl(const char* url) {
    return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// The URL argument: its text when it is a string accepted as a web address, else null.
const char* UrlArg(int argc, RValue* args, int n) {
    if (n >= argc) return nullptr;
    const char* url = RValue_GetStringText(&args[n]);
    return IsWebUrl(url) ? url : nullptr;
}

const char* TextOf(const RValue* value) {
    const char* text = RValue_GetStringText(value);
    return text ? text : RValue_ToTempText(value);
}

// Complete, with at least one body byte, and no error recorded: a transfer cut off after some
// bytes is a failure ("status" -1), never a success with part of the body.
bool Succeeded(HTTP_REQ_CONTEXT* c) { return c->bytesReceived > 0 && !HTTP_ErrorText(c); }

void ReleaseTarget(BufferTarget* target) {
    if (!target) return;
    IBuffer* b = Buffer_Get(target->index);
    if (b && b == target->buffer) {
        if (b->m_InUse <= 0) DS_DebugOutput("Decrementing buffer ref count to less than zero\n");
        else Buffer_ReleaseUse(target->index);
    }
    delete target;
}

// ---- completions -------------------------------------------------------------------------------

int32_t HTTP_ProcessTextResult(HTTP_REQ_CONTEXT* c, void* userData, int32_t* mapIndex) {
    std::string text;
    if (c->buffer && c->bytesReceived > 0)
        text.assign(reinterpret_cast<const char*>(c->buffer),
                    String_BoundedLength(reinterpret_cast<const char*>(c->buffer), (size_t)c->bytesReceived));
    *mapIndex = DsMap_CreateEx(6, "id", (double)c->id, (const char*)nullptr, "url", 0.0, (const char*)(c->url ? c->url : ""),
                               "result", 0.0, text.c_str(), "http_status", (double)c->httpStatus, (const char*)nullptr,
                               "response_headers", (double)c->headersMap, (const char*)nullptr, "status",
                               Succeeded(c) ? 0.0 : -1.0, (const char*)nullptr);
    MemoryManager_Free(userData);
    c->userData = nullptr;
    return 62;
}

int32_t HTTP_ProcessFileResult(HTTP_REQ_CONTEXT* c, void* userData, int32_t* mapIndex) {
    const char* path = static_cast<const char*>(userData);
    // A failed or cut-off transfer leaves an existing file as it was.
    bool written = false;
    if (path && !HTTP_ErrorText(c))
        written = LoadSave_WriteSaveFile(path, c->buffer, c->bytesReceived > 0 ? (size_t)c->bytesReceived : 0);
    *mapIndex = DsMap_CreateEx(6, "id", (double)c->id, (const char*)nullptr, "url", 0.0, (const char*)(c->url ? c->url : ""),
                               "result", 0.0, path ? path : "", "http_status", (double)c->httpStatus,
                               (const char*)nullptr, "response_headers", (double)c->headersMap, (const char*)nullptr,
                               "status", written ? 0.0 : -1.0, (const char*)nullptr);
    MemoryManager_Free(userData);
    c->userData = nullptr;
    return 62;
}

int32_t HTTP_ProcessBufferResult(HTTP_REQ_CONTEXT* c, void* userData, int32_t* mapIndex) {
    BufferTarget* target = static_cast<BufferTarget*>(userData);
    IBuffer* b = target ? Buffer_Get(target->index) : nullptr;
    if (b && b != target->buffer) b = nullptr;
    double position = b ? b->m_Position : 0;
    bool ok = Succeeded(c) && b;
    if (ok) {
        int end = Buffer_CopyMemory(b, c->buffer, c->bytesReceived, 0, c->bytesReceived, b->m_Position, true,
                                    b->m_Type == eBufferKind_Wrap, false);
        if (end >= 0) {
            b->Seek(0, end);
            position = b->m_Position;
        } else {
            ok = false;
        }
    }
    *mapIndex = DsMap_CreateEx(8, "id", (double)c->id, (const char*)nullptr, "url", 0.0, (const char*)(c->url ? c->url : ""),
                               "result", position, (const char*)nullptr, "http_status", (double)c->httpStatus,
                               (const char*)nullptr, "response_headers", (double)c->headersMap, (const char*)nullptr,
                               "contentLength", (double)c->bytesReceived, (const char*)nullptr, "sizeDownloaded",
                               (double)c->bytesReceived, (const char*)nullptr, "status", ok ? 0.0 : -1.0,
                               (const char*)nullptr);
    ReleaseTarget(target);
    c->userData = nullptr;
    return 62;
}

// Release of the user data of a request dropped at the end of the game.
void DiscardText(HTTP_REQ_CONTEXT* c) {
    MemoryManager_Free(c->userData);
    c->userData = nullptr;
}
void DiscardTarget(HTTP_REQ_CONTEXT* c) {
    ReleaseTarget(static_cast<BufferTarget*>(c->userData));
    c->userData = nullptr;
}

// ---- built-ins ---------------------------------------------------------------------------------

// Each built-in gives -1 when the HTTP layer cannot start, never an id whose event cannot come.
void F_HttpGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, -1.0);
    g_HttpUsed = true;
    const char* url = UrlArg(argc, args, 0);
    if (!url) return;
    RValue_AssignReal(&result, (double)HTTP_Get(url, HTTP_ProcessTextResult, nullptr, nullptr, DiscardText));
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, -1.0);
    g_HttpUsed = true;
    const char* url = UrlArg(argc, args, 0);
    if (!url) return;
    const char* name = argc > 1 ? RValue_GetStringText(&args[1]) : nullptr;
    std::string path;
    LoadSave_ResolveSavePath(path, name);
    if (path.empty()) {
        // A name the writing rule refuses is still fetched: its completion cannot write the
        // file and reports "status" -1 with the name as given.
        path = name ? name : "";
    } else {
        size_t cut = path.find_last_of('/');
        if (cut != std::string::npos && cut > 0) Directory_CreatePath(path.substr(0, cut));
    }
    char* copy = MemoryManager_StrDup(path.c_str());
    int32_t id = HTTP_Get(url, HTTP_ProcessFileResult, nullptr, copy, DiscardText);
    if (id < 0) MemoryManager_Free(copy);
    RValue_AssignReal(&result, (double)id);
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, -1.0);
    g_HttpUsed = true;
    const char* url = UrlArg(argc, args, 0);
    if (!url) return;
    const char* body = argc > 1 ? TextOf(&args[1]) : "";
    RValue_AssignReal(&result, (double)HTTP_Post(url, body, HTTP_ProcessTextResult, nullptr, nullptr, DiscardText));
}

void F_HttpRequest(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, -1.0);
    g_HttpUsed = true;
    const char* method = argc > 1 ? TextOf(&args[1]) : "GET";
    int32_t mapIndex = argc > 2 ? RValue_GetInt32(&args[2]) : -1;

    // The body: a text, a buffer with data, or an empty buffer that receives the response.
    const char* textBody = argc > 3 ? RValue_GetStringText(&args[3]) : nullptr;
    const void* body = nullptr;
    int32_t bodyLength = -1, maxLength = 0;
    BufferTarget* target = nullptr;
    if (textBody) {
        body = textBody;
        maxLength = (int32_t)std::min<size_t>(std::strlen(textBody), INT32_MAX);
    } else if (argc > 3) {
        const int32_t index = RValue_GetInt32(&args[3]);
        if (IBuffer* b = Buffer_Get(index)) {
            if (b->m_UsedSize > 0) {
                body = b->m_pData;
                bodyLength = maxLength = b->m_UsedSize;
            } else {
                target = new BufferTarget{index, b};
            }
        }
    }
    bool noCookies = false;
    std::string headers = HTTP_BuildHeaderText(mapIndex, &bodyLength, maxLength, &noCookies);
    if (textBody && bodyLength < 0) bodyLength = maxLength;
    // The URL is checked once the body and the header lines are read.
    const char* url = UrlArg(argc, args, 0);
    if (!url) {
        delete target;
        return;
    }
    if (target) ++target->buffer->m_InUse;
    int32_t id = HTTP_Request(url, method, headers.c_str(), body, target ? HTTP_ProcessBufferResult : HTTP_ProcessTextResult,
                              nullptr, target, body ? bodyLength : -1, noCookies, target ? DiscardTarget : DiscardText);
    if (id < 0) ReleaseTarget(target);
    RValue_AssignReal(&result, (double)id);
}

void F_HttpGetRequestCrossorigin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_AssignString(&result, "");
}

void F_HttpSetRequestCrossorigin(RValue&, CInstance*, CInstance*, int, RValue*) {}

}  // namespace

std::string HTTP_BuildHeaderText(int32_t mapIndex, int32_t* bodyLength, int32_t maxBodyLength, bool* noCookies) {
    struct Line {
        std::string key, value;
        bool contentLength;  // a Content-Length key in any letter case
        bool exact;          // spelled exactly "Content-Length"
        long long given;     // its value read as a decimal number, -1 when it is none
    };
    std::vector<Line> lines;
    DsMutex_Lock();
    CDS_Map* map = mapIndex >= 0 ? DsMap_Get(mapIndex) : nullptr;
    for (CHashNode* node = map ? map->FirstNode() : nullptr; node; node = map->NextNode(node)) {
        const RValue* key = &node->entry->key;
        const RValue* value = &node->entry->value;
        std::string k = TextOf(key), v = TextOf(value);
        // A line break would end the header line early and start another of the script's making.
        if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
            DS_DebugOutput("http_request: header '%s' left out: line breaks are not allowed in headers\n",
                           k.substr(0, k.find_first_of("\r\n")).c_str());
            continue;
        }
        bool isText = RValue_GetStringText(key) != nullptr;
        bool contentLength = isText && EqualsNoCase(k.c_str(), "Content-Length");
        long long given = -1;
        if (contentLength) {
            errno = 0;
            char* end = nullptr;
            long long n = std::strtoll(v.c_str(), &end, 10);
            if (end != v.c_str() && errno == 0 && n >= 0) {
                given = n;
                if (maxBodyLength >= 0 && n > maxBodyLength) n = maxBodyLength;
                if (*bodyLength < 0 || n < *bodyLength) *bodyLength = (int32_t)n;
            }
        }
        if (isText && EqualsNoCase(k.c_str(), "Cookie")) *noCookies = true;
        const bool exact = contentLength && k == "Content-Length";
        lines.push_back({std::move(k), std::move(v), contentLength, exact, given});
    }
    DsMutex_Unlock();
    std::string text;
    for (const Line& line : lines) {
        text += line.key;
        text += ": ";
        // The line of the exact spelling carries the body length sent. Another spelling keeps its
        // value as given while that reads as the same length; one that does not (a value above the
        // body, or no number) carries the length too, as the peer would read a cut request or run
        // into the next one otherwise.
        const bool rewrite = line.contentLength && *bodyLength >= 0 && (line.exact || line.given != *bodyLength);
        text += rewrite ? std::to_string(*bodyLength) : line.value;
        text += "\r\n";
    }
    return text;
}

void Function_Http_Register() {
    Function_Add("http_post_string", F_HttpPostString, 2, true);
    Function_Add("http_get", F_HttpGet, 1, true);
    Function_Add("http_get_file", F_HttpGetFile, 2, true);
    Function_Add("http_request", F_HttpRequest, 4, true);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0, true);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1, true);
}
