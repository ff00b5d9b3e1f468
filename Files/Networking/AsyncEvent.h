// The one road of asynchronous results: a list of request contexts that any thread may add to
// and that the main thread drains once per frame (ProcessHttpRequests), firing each finished
// context's Other event with async_load naming its ds_map, then destroying map and context.
//
// The main loop calls ProcessHttpRequests() once per frame, after the stage that runs the Other
// events and before the collision events. HttpMutex guards the list and the id counter; it is
// always taken before DsMutex.
#pragma once

#include <atomic>
#include <cstdint>

struct HTTP_REQ_CONTEXT;

// Called once when a context is finished: stores the ds_map index the event receives (through
// mapIndex) and returns the Other event number to fire (below 60 fires nothing).
typedef int32_t (*AsyncProcessCallback)(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
typedef void (*AsyncCleanupCallback)(HTTP_REQ_CONTEXT* context);
typedef void (*AsyncStepCallback)(HTTP_REQ_CONTEXT* context);

// Context states.
constexpr int32_t ASYNC_STATE_STARTED = 1;        // created; started or waiting
constexpr int32_t ASYNC_STATE_RECEIVING = 3;      // HTTP body being read: progress events
constexpr int32_t ASYNC_STATE_OPENED_GET = 5;     // HTTP request opened (GET)
constexpr int32_t ASYNC_STATE_OPENED_POST = 6;    // HTTP request opened (POST)
constexpr int32_t ASYNC_STATE_FINISHED = 7;       // fires in the next dispatch pass
constexpr int32_t ASYNC_STATE_WAIT_POST = 8;      // waiting for a transfer thread
constexpr int32_t ASYNC_STATE_WAIT_GET = 9;
constexpr int32_t ASYNC_STATE_WAIT_REQUEST = 10;

// One request context. Derived contexts override the destructor only.
struct HTTP_REQ_CONTEXT {
    HTTP_REQ_CONTEXT* next = nullptr;               // next context of the list
    uint8_t* buffer = nullptr;                      // owned result buffer (0xFF-filled), or null
    void* userData = nullptr;                       // the owner's record; never freed here
    char* url = nullptr;                            // owned copy of the URL, or null
    AsyncProcessCallback process = nullptr;         // makes the event's map and number
    AsyncCleanupCallback cleanup = nullptr;         // after the event, before deletion
    AsyncStepCallback step = nullptr;               // every dispatch pass while listed
    bool active = true;                             // clear: passed over
    std::atomic<int32_t> state{ASYNC_STATE_STARTED};// ASYNC_STATE_*
    int32_t id = 0;                                 // request id from the global counter
    int32_t httpStatus = 200;                       // HTTP status, or a dialog's answer
    int32_t headersMap = -1;                        // ds_map made empty at construction
    int32_t bufferSize = 0;                         // allocated bytes of buffer
    int32_t bytesReceived = 0;                      // bytes stored in buffer
    int32_t contentLength = -1;                     // announced body length, -1 unknown
    uint32_t visitedPass = 0;                       // last dispatch pass that visited it

    // Links the context (appended at the tail with append set, else pushed at the head), takes
    // the next id and makes the headers map; takes HttpMutex, then DsMutex.
    HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, AsyncProcessCallback process,
                     AsyncCleanupCallback cleanup, void* userData, bool append);
    // Frees the buffer and the url and destroys the headers map; does not unlink.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;
};

// The user data of a posted event.
struct AsyncEventRecord {
    int32_t map;          // ds_map index handed over by the poster
    int32_t eventNumber;  // Other event number
    int32_t buffer;       // buffer index freed after the event, -1 none
};

// Posts an event from any thread: the map (handed over; the caller must not touch it again)
// fires with the Other event number in the next dispatch pass. Returns the request id.
int32_t AsyncEvent_Post(int32_t mapIndex, int32_t eventNumber);
// The same with a buffer freed after the event.
int32_t AsyncEvent_PostWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventNumber);
// The address of the request id counter (the next request takes its value); native extensions
// read it to learn the id their request's event will carry.
int32_t* AsyncEvent_NextIdAddress();
// The callbacks of posted events.
int32_t AsyncEvent_ProcessRecord(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
void AsyncEvent_FreeRecord(HTTP_REQ_CONTEXT* context);

// The per-frame dispatch pass (main thread only).
void ProcessHttpRequests();
// Empties the list without firing anything (end of the run): posted events are freed, other
// contexts (whose threads may still write them) are only unlinked.
void AsyncEvent_DropAll();
// Takes a context off the list without firing or deleting it; false when it is not listed.
bool AsyncEvent_Unlink(HTTP_REQ_CONTEXT* context);
// Number of contexts on the list (tests and diagnostics).
int AsyncEvent_PendingCount();
// Takes and releases HttpMutex (the HTTP and dialog layers mark contexts finished under it).
void HttpMutex_Lock();
void HttpMutex_Unlock();

// Fires Other event number on every instance that has it. Start-up installs FireAsyncEvent;
// tests install a recorder. Null restores the default (FireAsyncEvent).
typedef void (*AsyncFireHandler)(int32_t eventNumber);
void AsyncEvent_SetFireHandler(AsyncFireHandler handler);
// Called at the start of each pass with HttpMutex held (the HTTP transfer threads' poll).
typedef void (*AsyncPollHook)();
void AsyncEvent_SetPollHook(AsyncPollHook hook);
// Frees a buffer index after an event posted with a buffer (the buffer table installs it).
typedef void (*AsyncBufferFree)(int32_t bufferIndex);
void AsyncEvent_SetBufferFree(AsyncBufferFree freeBuffer);
