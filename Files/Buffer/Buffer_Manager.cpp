// The buffer table and its locks, and the asynchronous buffer saves and loads that the
// per-frame request dispatch drives.
#include "Files/Buffer/Buffer_Manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Log.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Hands out buffers by table index and runs file saves and loads on them as requests. A new buffer
// first reserves a slot, is built, and is then stored in it. Async calls turn each file into an
// entry; inside a group the entries wait on a pending list until the group ends, otherwise they
// become a request at once. The request's step does the file work, and its completion reports
// through a ds map. Saves copy their bytes when queued, while loads raise the buffer's in-use
// count, which the completion or the destructor lowers once.
static const char* const kManagerTag = "Files/Buffer/Buffer_Manager";

// A slot that is reserved while its buffer is being made.
static IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t(1));

// A slot is null when empty, kReserved while its buffer is being made, and otherwise owns its
// buffer.
static IBuffer** s_buffers = nullptr;  // the table
// Zero until the first reservation, then 32 and doubling; the table never shrinks.
static int32_t s_capacity = 0;         // its slots
static int32_t s_firstFree = 0;        // no empty slot lies below this index

// The two locks are made once, on first use by whichever thread comes first; "g_pBufferMutex"
// is also made while the program starts, so the pointer others read never changes later.
static Mutex* BufferMutex() {
    static Mutex* const mutex = Mutex::Create("g_pBufferMutex");
    return mutex;
}
Mutex* g_pBufferMutex = BufferMutex();

// Guards changes to the table and its counters; it is separate from the lock that BufferMutex_Lock
// takes.
static Mutex* AllocMutex() {
    static Mutex* const mutex = Mutex::Create("Buffer_Alloc");
    return mutex;
}

void BufferMutex_Lock() { BufferMutex()->Lock(); }

void BufferMutex_Unlock() { BufferMutex()->Unlock(); }

// ---------------------------------------------------------------------------------------------
// Table
// ---------------------------------------------------------------------------------------------

// Empties a slot (the caller holds "Buffer_Alloc").
static void EmptySlot(int index) {
    // Only forgets the pointer; a caller that wants the buffer deleted must have read it first.
    s_buffers[index] = nullptr;
    // Lowering the index keeps the rule that no empty slot lies below it, so freed indices are
    // reused lowest first.
    if (index < s_firstFree) s_firstFree = index;
}

// The lowest empty slot is found from s_firstFree, so a burst of new buffers (one per received
// network message) does not walk the taken slots below it again.
int Buffer_ReserveSlot() {
    // The caller must follow up with StoreSlot or Buffer_ReleaseSlot, or the index stays taken
    // while Buffer_Get returns null for it.
    MutexGuard guard(AllocMutex());
    for (int i = s_firstFree; i < s_capacity; ++i)
        if (!s_buffers[i]) {
            s_buffers[i] = kReserved;
            s_firstFree = i + 1;
            return i;
        }
    // Doubling a larger capacity would overflow int. Neither this return nor the one after the
    // allocation has changed the table's variables.
    if (s_capacity > INT32_MAX / 2) return -1;
    int newCap = s_capacity == 0 ? 32 : s_capacity * 2;
    IBuffer** grown =
        static_cast<IBuffer**>(MemoryManager_Realloc(s_buffers, sizeof(IBuffer*) * (size_t)newCap, "Platform/MemoryManager", __LINE__));
    if (!grown) return -1;
    // The added slots must read as empty before the new table is put in use; the old ones keep
    // their contents.
    for (int i = s_capacity; i < newCap; ++i) grown[i] = nullptr;
    // The search found no empty slot, so the first added one is the lowest: growing from 32 to 64
    // returns index 32.
    int index = s_capacity;
    s_buffers = grown;
    s_capacity = newCap;
    s_buffers[index] = kReserved;
    s_firstFree = index + 1;
    return index;
}

// Meant for a slot whose buffer was never stored. A stored buffer is not deleted here; Buffer_Free
// does that.
void Buffer_ReleaseSlot(int index) {
    MutexGuard guard(AllocMutex());
    if (index >= 0 && index < s_capacity) EmptySlot(index);
}

// Takes the lock because another thread may be growing the table, which replaces s_buffers. The
// index must come from Buffer_ReserveSlot.
static void StoreSlot(int index, IBuffer* b) {
    MutexGuard guard(AllocMutex());
    s_buffers[index] = b;
}

int Buffer_Create(int size, int kind, int alignment) {
    // Reserving first lets the buffer be built outside the lock without another thread getting the
    // same index.
    int index = Buffer_ReserveSlot();
    if (index < 0) return -1;
    IBuffer* b = nullptr;
    switch (kind) {
    case eBufferKind_Fixed:
    case eBufferKind_Grow:
    case eBufferKind_Wrap:
    case eBufferKind_VBuffer:
        b = new Buffer_Standard(size, kind, alignment);
        break;
    case eBufferKind_Fast:
        b = new Buffer_Fast(size, kind, alignment);
        break;
    default:
        // The reserved slot is freed again, so no placeholder is ever handed out.
        Buffer_ReleaseSlot(index);
        Runtime_Error("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
        return -1;
    }
    StoreSlot(index, b);
    return index;
}

// The kind isn't checked here as in Buffer_Create: whatever isn't eBufferKind_Fast becomes a
// Buffer_Standard set up around the given bytes.
int Buffer_CreateFromData(uint8_t* bytes, int length, bool owns, int kind, int alignment) {
    int index = Buffer_ReserveSlot();
    if (index < 0) return -1;
    IBuffer* b;
    if (kind == eBufferKind_Fast) {
        b = new Buffer_Fast(length, kind, alignment);
        b->WriteRaw(eBuffer_U8, bytes, length);
    } else {
        b = new Buffer_Standard();
        b->InitFromData(bytes, length, kind, alignment, owns);
        // Marks the whole data as used; Buffer_SaveAsync, for one, limits what it saves to
        // m_UsedSize.
        b->m_UsedSize = b->m_Size;
    }
    StoreSlot(index, b);
    return index;
}

// Returns null for an index out of range, an empty slot and a reserved one, so callers need a
// single test and never see the placeholder.
IBuffer* Buffer_Get(int index) {
    if (index < 0 || index >= s_capacity) return nullptr;
    IBuffer* b = s_buffers[index];
    return b == kReserved ? nullptr : b;
}

// Deletes at once, whatever the in-use count; Buffer_FreeWhenUnused is the one that waits for
// running loads. The slot is emptied before the delete, so the index no longer leads to the dying
// buffer.
void Buffer_Free(int index) {
    MutexGuard guard(AllocMutex());
    if (index < 0 || index >= s_capacity) return;
    IBuffer* b = s_buffers[index];
    EmptySlot(index);
    if (b && b != kReserved) delete b;
}

// With loads still running, the buffer is only marked and the last Buffer_ReleaseUse frees it.
// With a count of 2, the first release leaves 1 and the second reaches 0 and deletes.
void Buffer_FreeWhenUnused(int index) {
    IBuffer* b = Buffer_Get(index);
    if (b && b->m_InUse > 0) {
        b->m_FreeWhenUnused = true;
        return;
    }
    Buffer_Free(index);
}

void Buffer_ReleaseUse(int index) {
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (--b->m_InUse < 0) DS_DebugOutput("Decrementing buffer ref count to less than zero\n");
    // The test is "at most zero", so a marked buffer is freed even when the count has dropped
    // below zero. The buffer pointer must not be used after this.
    if (b->m_InUse <= 0 && b->m_FreeWhenUnused) Buffer_Free(index);
}

void Buffer_FreeAll() {
    // The collector thread may still be freeing a buffer that a zip file or another object owned.
    MutexGuard guard(AllocMutex());
    // Deletes regardless of in-use counts. The table itself and its capacity stay, so new buffers
    // start again from index 0.
    for (int i = 0; i < s_capacity; ++i) {
        IBuffer* b = s_buffers[i];
        s_buffers[i] = nullptr;
        if (b && b != kReserved) delete b;
    }
    s_firstFree = 0;
}

int Buffer_WriteValue(int index, int type, const RValue* value) {
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        Runtime_Error("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->Write(type, value);
}

int Buffer_WriteRawByIndex(int index, const uint8_t* bytes, int length) {
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        Runtime_Error("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->WriteRaw(eBuffer_U8, bytes, length);
}

// Reserved slots are not counted. The highest index is -1 when there are no buffers, and either
// output may be null.
int Buffer_CountUsed(int* highestIndex, int* capacity) {
    int n = 0, last = -1;
    for (int i = 0; i < s_capacity; ++i)
        if (s_buffers[i] && s_buffers[i] != kReserved) {
            ++n;
            last = i;
        }
    if (highestIndex) *highestIndex = last;
    if (capacity) *capacity = s_capacity;
    return n;
}

int Buffer_TableCapacity() { return s_capacity; }

// ---------------------------------------------------------------------------------------------
// Asynchronous saves and loads
// ---------------------------------------------------------------------------------------------


static void FreeEntries(AsyncFileEntry* e) {
    // Leaves in-use counts alone, so for loads DecrementInUse must run first, while the entries
    // still exist. Entries come from the memory manager, hence no delete.
    while (e) {
        AsyncFileEntry* next = e->next;
        MemoryManager_Free(e->fileName);
        MemoryManager_Free(e->bytes);
        MemoryManager_Free(e);
        e = next;
    }
}

static void DecrementInUse(AsyncFileEntry* e);

// Save and load requests alive (made by MakeRequest, removed by the destructor), so shutdown
// can finish and delete the ones the dispatch never reached.
static std::mutex s_liveLock;
static std::vector<ASYNC_SAVE_LOAD_REQ_CONTEXT*> s_liveRequests;

static void TrackRequest(ASYNC_SAVE_LOAD_REQ_CONTEXT* r) {
    std::lock_guard<std::mutex> lock(s_liveLock);
    s_liveRequests.push_back(r);
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    {
        std::lock_guard<std::mutex> lock(s_liveLock);
        // Buffer_AsyncFinishPending empties the list before deleting its requests, so not finding
        // this one is normal.
        auto it = std::find(s_liveRequests.begin(), s_liveRequests.end(), this);
        if (it != s_liveRequests.end()) s_liveRequests.erase(it);
    }
    // A completion of its own (the zip chain's) leaves the counts to the request's end.
    if (!save && !inUseReleased) DecrementInUse(entries);
    // Comes after the counts are lowered, as that step walks these entries for their buffer
    // indices.
    FreeEntries(entries);
    MemoryManager_Free(groupName);
}

namespace {

// Settings outlive the group they were given in: Buffer_AsyncGroupEnd puts back only accountIndex,
// and Buffer_AsyncReset none. The texts are owned.
struct GroupOptions {
    char* subtitle = nullptr;
    char* slottitle = nullptr;
    char* titleTexts[4] = {nullptr, nullptr, nullptr, nullptr};
    bool showDialog = false;
    int32_t savePadIndex = 0, saveSlotSize = 0, vitaOutOfSpace = 0, accountIndex = -1, psCreateBackup = 0;
    bool ps5NoSpaceDialog = false, ps5RetrySave = false;
};

// Null alone means that no group is open; a group with an empty name holds an empty text here.
char* s_groupName = nullptr;              // open group, or null
// This list and the loads below are never both filled, since each queueing call refuses to add
// while the other has entries.
AsyncFileEntry* s_pendingSaves = nullptr;  // newest first
AsyncFileEntry* s_pendingLoads = nullptr;  // newest first
GroupOptions s_options;

char* Dup(const char* t) { return String_Dup(t ? t : ""); }

// Copies the file name, so the caller's text may go away. The bytes stay null for loads; only
// Buffer_SaveAsync fills them.
AsyncFileEntry* NewEntry(int bufferIndex, const char* fileName, int size, int offset, void* user) {
    AsyncFileEntry* e = static_cast<AsyncFileEntry*>(MemoryManager_Alloc(sizeof(AsyncFileEntry), kManagerTag, __LINE__, true));
    e->next = nullptr;
    e->bufferIndex = bufferIndex;
    e->fileName = Dup(fileName);
    e->bytes = nullptr;
    e->size = size;
    e->offset = offset;
    e->userRecord = user;
    e->done = false;
    return e;
}

}  // namespace

// Lowers the in-use count of each load entry's buffer, with the console lines for bad slots.
static void DecrementInUse(AsyncFileEntry* e) {
    // A bad entry is reported and skipped so that the others still get their release. This may
    // delete buffers that were waiting to be freed, and must run only once per load request;
    // inUseReleased keeps track of that.
    for (; e; e = e->next) {
        if (e->bufferIndex < 0 || e->bufferIndex >= s_capacity) {
            DS_DebugOutput("Attempting to dec buffer ref count on buffer with invalid index %d\n", e->bufferIndex);
            continue;
        }
        IBuffer* b = Buffer_Get(e->bufferIndex);
        if (!b) {
            DS_DebugOutput("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", e->bufferIndex);
            continue;
        }
        Buffer_ReleaseUse(e->bufferIndex);
    }
}

namespace {

// "C:\a" and "/ab" count as absolute, "C:ab" doesn't. Names of up to two characters are treated as
// relative, which also keeps the n[2] test inside the text.
bool IsAbsolute(const char* n) {
    size_t len = strlen(n);
    if (len <= 2) return false;
    if (((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) && n[1] == ':' && (n[2] == '\\' || n[2] == '/'))
        return true;
    return n[0] == '\\' || n[0] == '/' || strncmp(n, "\\\\?\\", 4) == 0;
}

// In group "slot1" the file "a.bin" becomes "slot1/a.bin". Absolute names and requests without a
// folder keep the name as given.
std::string EntryPath(const ASYNC_SAVE_LOAD_REQ_CONTEXT* r, const char* fileName) {
    const char* group = r->groupName ? r->groupName : "";
    if (IsAbsolute(fileName) || group[0] == 0 || r->noFolder) return fileName;
    return std::string(group) + "/" + fileName;
}

// Reads a file from the save area when it exists there, else from the program folder.
uint8_t* ReadEither(const char* path, int32_t* length) {
    if (LoadSave_SaveFileExists(path)) return LoadSave_ReadSaveFile(path, length);
    return LoadSave_ReadBundleFile(path, length);
}

void AsyncSaveLoadProcess(HTTP_REQ_CONTEXT* context) {
    ASYNC_SAVE_LOAD_REQ_CONTEXT* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    // Makes a second run harmless: a finished request isn't written or read again.
    if (r->state.load() == ASYNC_STATE_FINISHED) return;
    for (AsyncFileEntry* e = r->entries; e; e = e->next) {
        std::string path = EntryPath(r, e->fileName);
        if (r->save) {
            // An entry without bytes still writes an empty file. A failed write sets status to 0,
            // but the remaining files are still tried.
            if (!LoadSave_WriteSaveFile(path.c_str(), e->bytes ? (const void*)e->bytes : "", (size_t)(e->size > 0 ? e->size : 0)))
                r->status = 0;
            continue;
        }
        if (e->done) continue;
        int32_t length = 0;
        uint8_t* data = ReadEither(path.c_str(), &length);
        // A file not found in the group's folder is looked for under its plain name. The
        // comparison avoids trying the same path twice.
        if (!data && path != e->fileName) data = ReadEither(e->fileName, &length);
        if (!data) {
            r->status = 0;
            continue;
        }
        // The buffer is looked up again by index, as it may have gone since the load was queued;
        // the data is then just dropped. An empty file leaves the buffer untouched.
        if (IBuffer* b = Buffer_Get(e->bufferIndex))
            if (length > 0) Buffer_CopyMemory(b, data, length, 0, e->size, e->offset, true, false, false);
        MemoryManager_Free(data);
    }
    // Stored last, when the status and the buffers are settled, because this state marks the
    // request's work as complete.
    r->state.store(ASYNC_STATE_FINISHED);
}

int MakeRequest(AsyncFileEntry* entries, const char* groupName, bool save, bool groupFlag, BufferAsyncCompletion completion,
                void* userData, void* extra) {
    // The request takes over the entries and frees them in its destructor, so callers must not
    // keep or free them. Without a completion of its own it uses Buffer_AsyncSaveLoadDone.
    ASYNC_SAVE_LOAD_REQ_CONTEXT* r =
        new ASYNC_SAVE_LOAD_REQ_CONTEXT(completion ? completion : Buffer_AsyncSaveLoadDone, userData);
    r->entries = entries;
    r->groupName = Dup(groupName);
    r->save = save;
    // Starts as success; AsyncSaveLoadProcess only ever lowers it to 0.
    r->status = 1;
    r->error = 0;
    r->group = groupFlag;
    r->noFolder = !groupName || groupName[0] == 0;
    r->extra = extra;
    r->step = AsyncSaveLoadProcess;
    TrackRequest(r);
    return r->id;
}

// Forgets the entries without freeing them, so they must already have been freed, handed to a
// request or kept in a local pointer.
void ClearPendingLists() {
    s_pendingSaves = nullptr;
    s_pendingLoads = nullptr;
}

}  // namespace

int32_t Buffer_AsyncSaveLoadDone(HTTP_REQ_CONTEXT* request, void* userData, int32_t* mapIndex) {
    (void)userData;
    ASYNC_SAVE_LOAD_REQ_CONTEXT* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    // Lowers the counts here and sets the flag, so the destructor doesn't do it a second time.
    // Saves never raised them.
    if (!r->save && !r->inUseReleased) DecrementInUse(r->entries);
    r->inUseReleased = true;
    int32_t map = DsMap_CreateEx(3, "id", (double)r->id, (const char*)nullptr, "status", (double)r->status,
                                 (const char*)nullptr, "error", (double)r->error, (const char*)nullptr);
    if (mapIndex) *mapIndex = map;
    return 72;
}

bool Buffer_InAsyncGroup() { return s_groupName != nullptr; }

int Buffer_SaveAsync(int bufferIndex, const char* fileName, int offset, int size, BufferAsyncCompletion completion,
                     void* userRecord, void* extra, bool groupAware, const char* groupName) {
    // A group becomes one request with a single save flag, so saves and loads can't share it.
    if (groupAware && s_pendingLoads) {
        Runtime_Error("mixing async save and loads in the same group");
        return -1;
    }
    IBuffer* b = Buffer_Get(bufferIndex);
    if (!b) {
        Runtime_Error("Illegal Buffer Index %d", bufferIndex);
        return -1;
    }
    // Offset and size are fitted to the used bytes. With 100 used, offset 90 and size 20 give d =
    // 90 and n = 10; a negative size means everything from the offset on.
    int d = offset < 0 ? 0 : (offset > b->m_UsedSize ? b->m_UsedSize : offset);
    int n = size;
    // The sum is taken in 64 bits so that a huge size can't wrap and slip past the limit.
    if (n < 0 || (int64_t)d + n > b->m_UsedSize) n = b->m_UsedSize - d;
    AsyncFileEntry* e = NewEntry(bufferIndex, fileName, n, d, userRecord);
    if (n > 0) {
        // The bytes are copied now, so later changes to the buffer, or freeing it, don't affect
        // the save. That is why saves need no in-use count.
        e->bytes = static_cast<uint8_t*>(MemoryManager_Alloc((size_t)n, kManagerTag, __LINE__, false));
        if (e->bytes) memcpy(e->bytes, b->m_pData + d, (size_t)n);
    }
    if (!groupAware) return MakeRequest(e, groupName ? groupName : "", true, false, completion, userRecord, extra);
    e->next = s_pendingSaves;
    s_pendingSaves = e;
    // Inside a group -1 is not an error: the request, and with it the id, is made by
    // Buffer_AsyncGroupEnd.
    if (s_groupName) return -1;
    // Not in a group: this entry alone becomes a request in the folder "default".
    s_pendingSaves = e->next;
    // The entry is cut from the list before the older ones are freed; otherwise the request would
    // hold a link to freed memory.
    e->next = nullptr;
    FreeEntries(s_pendingSaves);
    FreeEntries(s_pendingLoads);
    ClearPendingLists();
    return MakeRequest(e, groupName ? groupName : "default", true, false, completion, userRecord, extra);
}

int Buffer_StartAsyncLoad(AsyncFileEntry* entries, const char* groupName, bool groupFlag,
                          BufferAsyncCompletion completion, void* extra, bool clearLists) {
    // Done before the entries are handed on or freed, so the pending heads never point at entries
    // that belong to a request.
    if (clearLists) ClearPendingLists();
    int count = 0;
    for (AsyncFileEntry* e = entries; e; e = e->next) ++count;
    // A single file may come from either place. With two or more, one that exists in the bundle
    // refuses the whole load.
    if (count > 1) {
        for (AsyncFileEntry* e = entries; e; e = e->next) {
            DS_DebugOutput("LOAD: checking file %s\n", e->fileName);
            if (LoadSave_BundleFileExists(e->fileName)) {
                DS_DebugOutput("LOAD: numFiles %d, numBundleFiles %d\n", count, 1);
                Runtime_Error("Do not mix buffer loads from bundle and savedata in one group.");
                // The entries are used up on failure too: counts first, then memory, so the caller
                // has nothing to undo.
                DecrementInUse(entries);
                FreeEntries(entries);
                return -1;
            }
        }
    }
    DS_DebugOutput("LOAD: numFiles %d, numBundleFiles %d\n", count, 0);
    // The request's user data is that of the list's head, which is the entry queued last.
    return MakeRequest(entries, groupName, false, groupFlag, completion, entries ? entries->userRecord : nullptr, extra);
}

int Buffer_QueueAsyncFileJob(int bufferIndex, const char* fileName, int offset, int size,
                             BufferAsyncCompletion completion, void* userRecord, void* extra, bool groupAware,
                             const char* groupName) {
    if (groupAware && s_pendingSaves) {
        Runtime_Error("mixing async save and loads in the same group");
        return -1;
    }
    IBuffer* b = Buffer_Get(bufferIndex);
    if (!b) {
        Runtime_Error("Illegal Buffer Index %d", bufferIndex);
        return -1;
    }
    // Keeps Buffer_FreeWhenUnused from deleting the buffer while the load is under way. Raised
    // only after the checks, so the error returns above leave no count behind.
    ++b->m_InUse;
    AsyncFileEntry* e = NewEntry(bufferIndex, fileName, size, offset, userRecord);
    if (!groupAware) return Buffer_StartAsyncLoad(e, groupName ? groupName : "", false, completion, extra, false);
    e->next = s_pendingLoads;
    s_pendingLoads = e;
    if (s_groupName) return -1;
    // Outside a group the whole pending list is sent, where Buffer_SaveAsync sends just its new
    // entry.
    AsyncFileEntry* list = s_pendingLoads;
    return Buffer_StartAsyncLoad(list, groupName ? groupName : "default", false, completion, extra, true);
}

bool Buffer_AsyncGroupBegin(const char* name) {
    if (s_groupName) {
        Runtime_Error("only one buffer group at a time");
        return false;
    }
    if (!name) name = "";
    // The name becomes a folder in EntryPath, so a slash would change the path's depth. An empty
    // name passes and means no folder.
    if (strpbrk(name, " \t\r\n\\/")) {
        Runtime_Error("Group name should not contain whitespace or slash characters.");
        return false;
    }
    s_groupName = Dup(name);
    return true;
}

int Buffer_AsyncGroupEnd() {
    if (!s_groupName) {
        Runtime_Error("no matching buffer_group_begin");
        return -1;
    }
    int id;
    if (s_pendingLoads) {
        AsyncFileEntry* list = s_pendingLoads;
        // The last argument clears the pending lists. Even if the load is refused and the id is
        // -1, the group is closed below.
        id = Buffer_StartAsyncLoad(list, s_groupName, true, nullptr, nullptr, true);
    } else if (s_pendingSaves) {
        AsyncFileEntry* list = s_pendingSaves;
        ClearPendingLists();
        id = MakeRequest(list, s_groupName, true, true, nullptr, nullptr, nullptr);
    } else {
        Runtime_Error("no content in group to save");
        return -1;
    }
    // Back to its initial value, so an account chosen for one group doesn't carry over to the
    // next.
    s_options.accountIndex = -1;
    // Freed only now, since MakeRequest makes its own copy of the name from this text.
    MemoryManager_Free(s_groupName);
    s_groupName = nullptr;
    return id;
}

int Buffer_AsyncGroupOption(const char* option, const RValue* value) {
    RValue* v = const_cast<RValue*>(value);
    if (!option) option = "";
    // Replaces an owned text. With emptyClears an empty value stores null, so the title texts go
    // back to unset, while the subtitle and slot title keep an empty text.
    auto storeText = [&](char** slot, bool emptyClears) {
        MemoryManager_Free(*slot);
        const char* t = Arg_GetString(1, v, 0);
        *slot = (emptyClears && (!t || !t[0])) ? nullptr : Dup(t);
    };
    if (!strcmp(option, "subtitle")) {
        storeText(&s_options.subtitle, false);
        return 1;
    }
    if (!strcmp(option, "slottitle")) {
        storeText(&s_options.slottitle, false);
        return 1;
    }
    static const char* const titles[4] = {"ps4_titleid", "ps4_fingerprint", "ps5_titleid", "ps5_fingerprint"};
    for (int i = 0; i < 4; ++i)
        if (!strcmp(option, titles[i])) {
            storeText(&s_options.titleTexts[i], true);
            return 1;
        }
    if (!strcmp(option, "showdialog")) {
        s_options.showDialog = Arg_GetBool(1, v, 0);
        return 1;
    }
    if (!strcmp(option, "temprloc")) {
        // Takes effect at once by adding to the allowed write paths; nothing is kept in s_options.
        AllowedPaths_Add(&g_AllowedWritePaths, Arg_GetString(1, v, 0), 1);
        return 0;
    }
    // Pairs option names with their integer fields, so another plain integer option needs only a
    // row here.
    struct IntOption {
        const char* name;
        int32_t* slot;
    } ints[] = {{"savepadindex", &s_options.savePadIndex},
                {"saveslotsize", &s_options.saveSlotSize},
                {"vita_outofspace_msg", &s_options.vitaOutOfSpace},
                {"accountindex", &s_options.accountIndex},
                {"ps_create_backup", &s_options.psCreateBackup}};
    for (auto& o : ints)
        if (!strcmp(option, o.name)) {
            *o.slot = Arg_GetInt32(1, v, 0);
            return 0;
        }
    if (!strcmp(option, "ps5_nospace_dialog")) {
        s_options.ps5NoSpaceDialog = Arg_GetInt32(1, v, 0) != 0;
        return 0;
    }
    if (!strcmp(option, "ps5_retrysavewhennospace")) {
        s_options.ps5RetrySave = Arg_GetInt32(1, v, 0) != 0;
        return 0;
    }
    // An unknown option is logged rather than raised as an error, and returns 0 like the integer
    // options.
    DS_DebugOutput("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    return 0;
}

// Drops what is queued and closes the group without an id. Requests already made go on, and the
// group options keep their values.
void Buffer_AsyncReset() {
    // Must come before the entries are freed. Only loads are passed, because saves never raised a
    // count.
    DecrementInUse(s_pendingLoads);
    FreeEntries(s_pendingSaves);
    FreeEntries(s_pendingLoads);
    ClearPendingLists();
    MemoryManager_Free(s_groupName);
    s_groupName = nullptr;
}

// Has to run before Buffer_FreeAll, since deleting a load request lowers counts through the buffer
// table.
void Buffer_AsyncFinishPending() {
    // Off the dispatch list first: nothing may reach a request once it is deleted below.
    AsyncEvent_DropAll();
    std::vector<ASYNC_SAVE_LOAD_REQ_CONTEXT*> requests;
    {
        std::lock_guard<std::mutex> lock(s_liveLock);
        // Takes the whole list under the lock and then works without it: the destructor locks
        // s_liveLock itself, which would deadlock if it were still held, and erasing there would
        // disturb a loop over the shared list.
        requests.swap(s_liveRequests);
    }
    for (ASYNC_SAVE_LOAD_REQ_CONTEXT* r : requests) {
        // A save holds its own copy of the bytes: write it now rather than lose it. A load's
        // buffer is about to be freed, so it is not read; its in-use counts are lowered by the
        // destructor while the buffers still exist.
        if (r->save && r->state.load() != ASYNC_STATE_FINISHED) AsyncSaveLoadProcess(r);
        delete r;
    }
}

int Buffer_AsyncLiveRequests() {
    std::lock_guard<std::mutex> lock(s_liveLock);
    return static_cast<int>(s_liveRequests.size());
}
