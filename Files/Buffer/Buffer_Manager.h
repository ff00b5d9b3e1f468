// The buffer table (buffers by index), its locks "Buffer_Alloc" and "g_pBufferMutex", and the
// asynchronous buffer saves and loads.
#pragma once

#include <cstdint>

#include "Files/Buffer/IBuffer.h"
#include "Files/Networking/AsyncEvent.h"

class Mutex;

// The lock the main loop holds for each whole frame; other threads touch buffer contents only
// inside it. Made by Buffer_Manager_Register (or on first use).
extern Mutex* g_pBufferMutex;
void BufferMutex_Lock();
void BufferMutex_Unlock();

// Creates the two mutexes and registers the buffer built-ins.
void Buffer_Manager_Register();

// Index of the first empty slot, marked reserved (the table grows by doubling from 32).
int Buffer_ReserveSlot();
// Empties a reserved or occupied slot without deleting anything.
void Buffer_ReleaseSlot(int index);
// A new buffer in a reserved slot; -1 after the unknown-kind error (the slot is freed again).
int Buffer_Create(int size, int kind, int alignment);
// A new buffer over the bytes: kind 3 copies them, other kinds adopt them (released when owns).
int Buffer_CreateFromData(uint8_t* bytes, int length, bool owns, int kind, int alignment);
// The buffer of a slot, or null (negative, past the capacity, empty or reserved).
IBuffer* Buffer_Get(int index);
// Deletes the buffer of a slot (under "Buffer_Alloc") and empties the slot.
void Buffer_Free(int index);
// Frees a buffer whose owner is done with it (an async event's buffer after its dispatch); one
// still in use (a buffer sound plays from its bytes) stays until Buffer_ReleaseUse lets go of the
// last use.
void Buffer_FreeWhenUnused(int index);
// Takes one use off a buffer ("Decrementing buffer ref count to less than zero\n" below zero) and
// frees it when that was the last use of a buffer its owner has let go.
void Buffer_ReleaseUse(int index);
// Deletes every buffer; the capacity stays.
void Buffer_FreeAll();
// Write and WriteRaw on the buffer of a slot; "Illegal Buffer Index %d" and -1 for a bad index.
int Buffer_WriteValue(int index, int type, const RValue* value);
int Buffer_WriteRawByIndex(int index, const uint8_t* bytes, int length);
// Occupied slots; the highest occupied index (-1 when none) and the capacity.
int Buffer_CountUsed(int* highestIndex, int* capacity);
// Capacity of the table.
int Buffer_TableCapacity();

// ---- asynchronous saves and loads ----

// One file of an asynchronous request.
struct AsyncFileEntry {
    AsyncFileEntry* next;  // next entry
    int32_t bufferIndex;   // the buffer
    char* fileName;        // own copy
    uint8_t* bytes;        // own copy of the data to save; null for loads
    int32_t size;          // bytes to save, or bytes to load (negative: all)
    int32_t offset;        // loads: destination offset; saves: source offset
    void* userRecord;      // the caller's record (jobs)
    bool done;             // a load entry with the flag set is skipped
};

// Completion of a request (the default builds the event map and returns 72).
typedef int32_t (*BufferAsyncCompletion)(HTTP_REQ_CONTEXT* request, void* userData, int32_t* mapIndex);

int Buffer_SaveAsync(int bufferIndex, const char* fileName, int offset, int size, BufferAsyncCompletion completion,
                     void* userRecord, void* extra, bool groupAware, const char* groupName);
int Buffer_QueueAsyncFileJob(int bufferIndex, const char* fileName, int offset, int size,
                             BufferAsyncCompletion completion, void* userRecord, void* extra, bool groupAware,
                             const char* groupName);
int Buffer_StartAsyncLoad(AsyncFileEntry* entries, const char* groupName, bool groupFlag,
                          BufferAsyncCompletion completion, void* extra, bool clearLists);
int32_t Buffer_AsyncSaveLoadDone(HTTP_REQ_CONTEXT* request, void* userData, int32_t* mapIndex);
bool Buffer_InAsyncGroup();
// Group state for the built-ins.
bool Buffer_AsyncGroupBegin(const char* name);
int Buffer_AsyncGroupEnd();
int Buffer_AsyncGroupOption(const char* option, const RValue* value);
// Forgets the open group and pending entries (tests and game end).
void Buffer_AsyncReset();
// Shutdown, before the buffers are freed: takes every request off the dispatch list
// (AsyncEvent_DropAll), writes the saves that have not run yet (their data is already copied),
// abandons the loads (their buffers are about to go) and deletes every save and load request,
// so nothing touches a buffer or a request afterwards. Main thread only.
void Buffer_AsyncFinishPending();
// Save and load requests made and not yet deleted (tests).
int Buffer_AsyncLiveRequests();

// The request of an asynchronous save or load: a request context of the per-frame dispatch
// with its file entries and outcome (completions read status and entries).
struct ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
    AsyncFileEntry* entries = nullptr;  // owned entries
    char* groupName = nullptr;          // own copy
    bool save = false;                  // saves (true) or loads and jobs
    int32_t status = 1;                 // 0 when any file failed
    int32_t error = 0;
    bool group = false;                 // made by buffer_async_group_end
    bool noFolder = false;              // empty group name: file names used as given
    void* extra = nullptr;              // handed to the file services
    bool inUseReleased = false;         // the loads' in-use counts were lowered (else the destructor does)

    ASYNC_SAVE_LOAD_REQ_CONTEXT(BufferAsyncCompletion completion, void* userData)
        : HTTP_REQ_CONTEXT(nullptr, 0, completion, nullptr, userData, true) {}
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
};
