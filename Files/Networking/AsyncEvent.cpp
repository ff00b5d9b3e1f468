// The request-context list and its per-frame dispatch.
#include "Files/Networking/AsyncEvent.h"

#include <cstring>

#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

HTTP_REQ_CONTEXT* g_head = nullptr;           // the request list
HTTP_REQ_CONTEXT* g_tail = nullptr;           // its last context (posted events append here)
uint32_t g_pass = 0;                          // dispatch passes made
int32_t g_nextId = 0;                         // request id counter
std::atomic<AsyncFireHandler> g_fire{nullptr};
std::atomic<AsyncPollHook> g_poll{nullptr};
std::atomic<AsyncBufferFree> g_bufferFree{nullptr};

// "HttpMutex": made once on first use, by whichever thread (an extension's thread may post the
// first async event).
Mutex* HttpMutex() {
    static Mutex* const mutex = Mutex::Create("HttpMutex");
    return mutex;
}

void Fire(int32_t eventNumber) {
    if (AsyncFireHandler h = g_fire.load()) h(eventNumber);
    else FireAsyncEvent(eventNumber);
}

void DestroyMap(int32_t index) {
    if (index >= 0) DsMap_DestroyIndex(index);
}

}  // namespace

void HttpMutex_Lock() { HttpMutex()->Lock(); }
void HttpMutex_Unlock() { HttpMutex()->Unlock(); }

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* urlText, int32_t size, AsyncProcessCallback processCallback,
                                   AsyncCleanupCallback cleanupCallback, void* user, bool append) {
    MutexGuard http(HttpMutex());
    DsMutex_Lock();
    if (size > 0) {
        buffer = static_cast<uint8_t*>(MemoryManager_Alloc((size_t)size, __FILE__, __LINE__, false));
        std::memset(buffer, 0xFF, (size_t)size);
        bufferSize = size;
    }
    if (append && g_head) {
        g_tail->next = this;
        g_tail = this;
    } else {
        next = g_head;
        g_head = this;
        if (!g_tail) g_tail = this;
    }
    process = processCallback;
    cleanup = cleanupCallback;
    userData = user;
    url = urlText ? MemoryManager_StrDup(urlText) : nullptr;
    id = g_nextId++;
    headersMap = DsMap_NewIndex();
    DsMap_Store(headersMap, new CDS_Map());
    DsMutex_Unlock();
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MutexGuard http(HttpMutex());
    MemoryManager_Free(buffer);
    buffer = nullptr;
    MemoryManager_Free(url);
    url = nullptr;
    DsMutex_Lock();
    DestroyMap(headersMap);
    headersMap = -1;
    DsMutex_Unlock();
}

int32_t AsyncEvent_ProcessRecord(HTTP_REQ_CONTEXT*, void* userData, int32_t* mapIndex) {
    AsyncEventRecord* record = static_cast<AsyncEventRecord*>(userData);
    if (!record) return 0;
    *mapIndex = record->map;
    return record->eventNumber;
}

void AsyncEvent_FreeRecord(HTTP_REQ_CONTEXT* context) {
    AsyncEventRecord* record = static_cast<AsyncEventRecord*>(context->userData);
    if (!record) return;
    DestroyMap(record->map);  // nothing when the dispatch already destroyed it
    if (record->buffer >= 0)
        if (AsyncBufferFree f = g_bufferFree.load()) f(record->buffer);
    delete record;
    context->userData = nullptr;
}

int32_t AsyncEvent_PostWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventNumber) {
    AsyncEventRecord* record = new AsyncEventRecord{mapIndex, eventNumber, bufferIndex};
    // Listed, finished and read back under the list's lock: a poster on another thread must not
    // touch the entry once the main thread may dispatch or drop it.
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* context =
        new HTTP_REQ_CONTEXT(nullptr, 0, AsyncEvent_ProcessRecord, AsyncEvent_FreeRecord, record, true);
    context->state.store(ASYNC_STATE_FINISHED);
    return context->id;
}

int32_t* AsyncEvent_NextIdAddress() { return &g_nextId; }

int32_t AsyncEvent_Post(int32_t mapIndex, int32_t eventNumber) {
    return AsyncEvent_PostWithBuffer(mapIndex, -1, eventNumber);
}

void ProcessHttpRequests() {
    MutexGuard http(HttpMutex());
    if (AsyncPollHook poll = g_poll.load()) poll();
    DsMutex_Lock();
    // A transfer's progress event fires once per pass although the walk restarts from the head
    // after every completion: a progress handler that posts an event would otherwise hang the
    // frame, each posted event's completion visiting the transfer again.
    const uint32_t pass = ++g_pass;
    HTTP_REQ_CONTEXT* previous = nullptr;
    HTTP_REQ_CONTEXT* context = g_head;
    while (context) {
        if (!context->active) {
            previous = context;
            context = context->next;
            continue;
        }
        const bool firstVisit = context->visitedPass != pass;
        context->visitedPass = pass;
        if (context->step) context->step(context);
        int32_t state = context->state.load();
        if (state == ASYNC_STATE_RECEIVING && context->process && firstVisit) {
            g_DsAsyncLoadIndex = -1;
            // The transfer thread still writes the two counts (single atomic stores).
            const int32_t length = __atomic_load_n(&context->contentLength, __ATOMIC_RELAXED);
            const int32_t received = __atomic_load_n(&context->bytesReceived, __ATOMIC_RELAXED);
            int32_t map = DsMap_CreateEx(5, "id", (double)context->id, (const char*)nullptr, "status", 1.0,
                                         (const char*)nullptr, "url", 0.0, (const char*)(context->url ? context->url : ""),
                                         "contentLength", (double)length, (const char*)nullptr,
                                         "sizeDownloaded", (double)received, (const char*)nullptr);
            g_DsAsyncLoadIndex = map;
            Fire(62);
            if (g_DsAsyncLoadIndex >= 0) DestroyMap(g_DsAsyncLoadIndex);
            g_DsAsyncLoadIndex = -1;
        } else if (state == ASYNC_STATE_FINISHED) {
            if (previous) previous->next = context->next;
            else g_head = context->next;
            if (g_tail == context) g_tail = previous;
            context->next = nullptr;
            g_DsAsyncLoadIndex = -1;
            int32_t eventNumber = 0;
            if (context->process) {
                int32_t map = -1;
                eventNumber = context->process(context, context->userData, &map);
                g_DsAsyncLoadIndex = map;
            }
            if (eventNumber >= 60) Fire(eventNumber);
            if (g_DsAsyncLoadIndex >= 0) DestroyMap(g_DsAsyncLoadIndex);
            g_DsAsyncLoadIndex = -1;
            if (context->cleanup) context->cleanup(context);
            delete context;
            // Restart from the head: contexts finished or posted meanwhile fire in this pass.
            previous = nullptr;
            context = g_head;
            continue;
        }
        previous = context;
        context = context->next;
    }
    DsMutex_Unlock();
}

void AsyncEvent_DropAll() {
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* context = g_head;
    g_head = nullptr;
    g_tail = nullptr;
    while (context) {
        HTTP_REQ_CONTEXT* next = context->next;
        context->next = nullptr;
        // Posted events own nothing outside the list and are freed; a context another thread
        // may still write (an HTTP transfer, a dialog) is only unlinked.
        if (context->process == AsyncEvent_ProcessRecord) {
            if (context->cleanup) context->cleanup(context);
            delete context;
        }
        context = next;
    }
}

bool AsyncEvent_Unlink(HTTP_REQ_CONTEXT* context) {
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT** p = &g_head; *p; previous = *p, p = &(*p)->next) {
        if (*p == context) {
            *p = context->next;
            if (g_tail == context) g_tail = previous;
            context->next = nullptr;
            return true;
        }
    }
    return false;
}

int AsyncEvent_PendingCount() {
    MutexGuard http(HttpMutex());
    int n = 0;
    for (HTTP_REQ_CONTEXT* c = g_head; c; c = c->next) ++n;
    return n;
}

void AsyncEvent_SetFireHandler(AsyncFireHandler handler) { g_fire.store(handler); }
void AsyncEvent_SetPollHook(AsyncPollHook hook) { g_poll.store(hook); }
void AsyncEvent_SetBufferFree(AsyncBufferFree freeBuffer) { g_bufferFree.store(freeBuffer); }
