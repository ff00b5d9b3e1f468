// Zip extraction commands on libzip.
#include "Files/Run/Run_Command_Zip.h"
#include "Files/Run/Zip_Library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/JobManager.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

namespace {

constexpr size_t UNZIP_MAX_PATH = 1022;               // longest destination path written (the rest is cut)
constexpr zip_uint64_t UNZIP_MAX_ENTRY = 0x7FFFFFFF;  // largest entry extracted (2 GiB - 1)
constexpr zip_uint64_t UNZIP_READ_STEP = zip_uint64_t(1) << 20;

// The memory the system can still give, or the largest value when it cannot be learnt.
zip_uint64_t MemoryLeft() {
    const int64_t left = MemoryManager_AvailableBytes();
    return left < 0 ? ~zip_uint64_t(0) : (zip_uint64_t)left;
}

// Reads entry i into fd a step at a time (the block the synchronous command holds is one step,
// whatever the entry claims); false on a read error, a short entry or a failed write.
bool CopyEntryToFile(zip_t* za, zip_uint64_t i, zip_uint64_t size, int fd, bool* writeFailed) {
    zip_file_t* zf = g_Zip.zip_fopen_index(za, i, 0);
    if (!zf) {
        return false;
    }
    std::vector<uint8_t> step((size_t)std::min(size, UNZIP_READ_STEP));
    zip_uint64_t got = 0;
    bool ok = true;
    while (got < size) {
        const zip_uint64_t want = std::min(size - got, UNZIP_READ_STEP);
        zip_int64_t n = g_Zip.zip_fread(zf, step.data(), want);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if ((zip_uint64_t)n < want) {
            std::fputs("read underflow detected\n", stdout);
        }
        size_t done = 0;
        while (done < (size_t)n) {
            ssize_t w = write(fd, step.data() + done, (size_t)n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                *writeFailed = true;
                g_Zip.zip_fclose(zf);
                return false;
            }
            done += (size_t)w;
        }
        got += (zip_uint64_t)n;
    }
    g_Zip.zip_fclose(zf);
    return ok && got == size;
}

enum class EntryRead { Ok, Failed, OverBound };

// Reads entry i whole into a new memory-manager block (*bytes, *length; null when nothing was
// read). The block grows with the bytes actually read, never past bound: the size an archive
// claims is not trusted with an allocation. A failed allocation counts as over the bound. A
// failed read gives Failed with the bytes read before it.
EntryRead ReadEntryBlock(zip_t* za, zip_uint64_t i, zip_uint64_t size, zip_uint64_t bound, uint8_t** bytes,
                         zip_uint64_t* length) {
    *bytes = nullptr;
    *length = 0;
    if (size > bound) {
        return EntryRead::OverBound;
    }
    zip_file_t* zf = g_Zip.zip_fopen_index(za, i, 0);
    if (!zf) {
        return EntryRead::Failed;
    }
    uint8_t* block = nullptr;
    zip_uint64_t capacity = 0, got = 0;
    EntryRead outcome = EntryRead::Ok;
    while (got < size) {
        const zip_uint64_t want = std::min(size - got, UNZIP_READ_STEP);
        if (got + want > capacity) {
            const zip_uint64_t grown = std::min(size, std::max(got + want, capacity * 2));
            void* p = MemoryManager_Realloc(block, (size_t)grown, __FILE__, __LINE__);
            if (!p) {
                outcome = EntryRead::OverBound;
                break;
            }
            block = static_cast<uint8_t*>(p);
            capacity = grown;
        }
        zip_int64_t n = g_Zip.zip_fread(zf, block + got, want);
        if (n < 0) {
            outcome = EntryRead::Failed;
            break;
        }
        if (n == 0) {
            break;
        }
        if ((zip_uint64_t)n < want) {
            std::fputs("read underflow detected\n", stdout);
        }
        got += (zip_uint64_t)n;
    }
    // The library checks an entry's checksum only once a read reaches its end: without this read a
    // spoiled entry would be written and reported as unpacked.
    if (outcome == EntryRead::Ok && got == size) {
        uint8_t past = 0;
        if (g_Zip.zip_fread(zf, &past, 1) < 0) outcome = EntryRead::Failed;
    }
    g_Zip.zip_fclose(zf);
    if (outcome == EntryRead::Ok && got != size) outcome = EntryRead::Failed;
    // A failed or short read keeps what was read before it: that much of the entry is written.
    if (outcome == EntryRead::OverBound || got == 0) {
        if (block) MemoryManager_Free(block);
        return outcome;
    }
    *bytes = block;
    *length = got;
    return outcome;
}

std::string TrimDestination(std::string dest) {
    while (dest.size() > 1 && (dest.back() == '/' || dest.back() == '\\')) {
        dest.pop_back();
    }
    return dest;
}

// The checked destination path of an entry, or false (with a debug-console line) when the entry
// is refused: a name that leaves the destination. cut: the path is cut at UNZIP_MAX_PATH
// characters. (A link entry is written as the file of its stored bytes, like any other.)
bool EntryDestination(const char* name, const char* archive, const std::string& dest,
                      std::string& path, bool cut) {
    std::string rel;
    // A stored name may climb out of the destination ("../", a root, a drive): written, it
    // would replace any file the player can write.
    if (!Unzip_SafeEntryPath(name, rel)) {
        DebugConsole_Printf("UNZIP: refused entry \"%s\" of %s (outside the destination)\n", name, archive);
        return false;
    }
    path = dest + "/" + rel;
    if (cut && path.size() > UNZIP_MAX_PATH) path.resize(UNZIP_MAX_PATH);
    return true;
}

// The shared extraction loop of Command_Unzip; returns the number of entries in the archive.
int ExtractAll(zip_t* za, const char* archive, std::string dest, int nameSlots, int slotSize, char* names) {
    dest = TrimDestination(std::move(dest));
    zip_int64_t count = g_Zip.zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = g_Zip.zip_get_name(za, (zip_uint64_t)i, ZIP_FL_ENC_GUESS);
        if (!name) {
            continue;
        }
        if (names && i < nameSlots && slotSize > 1) {
            std::snprintf(names + (size_t)i * (size_t)slotSize, (size_t)slotSize - 1, "%s/%s", dest.c_str(), name);
        }
        std::string path;
        if (!EntryDestination(name, archive, dest, path, true)) {
            continue;
        }
        zip_stat_t st;
        g_Zip.zip_stat_init(&st);
        const bool sized = g_Zip.zip_stat_index(za, (zip_uint64_t)i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
        // Entries of size 0 (folders) write nothing; an entry whose size is not known reads as 0.
        if (!sized || st.size == 0) continue;
        File_CreateParentDirectory(path.c_str());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            DebugConsole_Printf("UNZIP: Failed to write compressed file entry :o\n");
            continue;
        }
        bool writeFailed = false;
        const bool copied = CopyEntryToFile(za, (zip_uint64_t)i, st.size, fd, &writeFailed);
        if (close(fd) != 0) writeFailed = true;
        (void)copied;  // a short or failed read ends the entry with what was read
        if (writeFailed) DebugConsole_Printf("UNZIP: Failed to write compressed file entry :o\n");
    }
    return count < 0 ? 0 : (int)std::min<zip_int64_t>(count, 0x7FFFFFFF);
}

// ---- asynchronous extraction ----------------------------------------------------------------

// One extracted entry: its destination path and the buffer holding its bytes (-1 none).
struct UnzipFile {
    std::string path;
    int32_t buffer = -1;
    uint32_t word = 0;
};

// One zip_unzip_async request, owned by its chain of jobs until it is freed.
struct AsyncRequestGroup {
    int32_t id = -1;                       // the asynchronous id; -1 until the archive is loaded
    std::string archive;                   // full path of the zip file
    std::string destination;               // folder the entries are written to
    int32_t buffer = -1;                   // buffer holding the archive bytes
    std::atomic<int32_t> pendingWrites{0}; // entry files whose write has not finished
    int32_t status = 0;                    // 0, or -1 once any step failed
    std::vector<UnzipFile> files;          // one record per extracted entry
    void* writeGroup = nullptr;            // buffer async group of the writes; none

    // Releases the record: its texts, the buffers of its files, the file array and the record.
    void Free();
};

// Every live request (so shutdown can free the ones whose chain the dispatch dropped), and the
// number of extraction jobs not yet finished (they work on their request).
std::mutex g_unzipLiveLock;
std::vector<AsyncRequestGroup*> g_unzipLive;
std::atomic<int> g_unzipJobsRunning{0};

AsyncRequestGroup* NewRequest(const char* archive, const char* destination) {
    auto* r = new (std::nothrow) AsyncRequestGroup();
    if (!r) return nullptr;
    r->archive = archive;
    r->destination = TrimDestination(destination);
    std::lock_guard<std::mutex> lock(g_unzipLiveLock);
    g_unzipLive.push_back(r);
    return r;
}

bool IsLive(AsyncRequestGroup* r) {
    std::lock_guard<std::mutex> lock(g_unzipLiveLock);
    return std::find(g_unzipLive.begin(), g_unzipLive.end(), r) != g_unzipLive.end();
}

void AsyncRequestGroup::Free() {
    {
        std::lock_guard<std::mutex> lock(g_unzipLiveLock);
        auto it = std::find(g_unzipLive.begin(), g_unzipLive.end(), this);
        if (it != g_unzipLive.end()) g_unzipLive.erase(it);
    }
    // Buffer_Free, not the built-in buffer_delete: buffer_delete refuses a buffer whose reference
    // is still held (an unpack refused before its writes), and the entries so kept (up to all the
    // memory there is) ended the game at its next allocation.
    for (const UnzipFile& f : files) {
        if (f.buffer >= 0) Buffer_Free(f.buffer);
    }
    delete this;
}

// The completion event: Other 72 with "id" and "status".
void PostOutcome(int32_t id, int32_t status) {
    int32_t map = DsMap_CreateEx(2, "id", (double)id, nullptr, "status", (double)status, nullptr);
    AsyncEvent_Post(map, 72);
}

void DropBufferRef(int32_t index) { Buffer_ReleaseUse(index); }

// Drops the archive buffer (its reference, then the buffer).
void FreeArchiveBuffer(AsyncRequestGroup* r) {
    if (r->buffer < 0) return;
    if (IBuffer* b = Buffer_Get(r->buffer)) b->m_WorkerReads.store(0);
    DropBufferRef(r->buffer);
    Buffer_Free(r->buffer);
    r->buffer = -1;
}

int32_t Unzip_OnFileWritten(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);

// Main-thread job: queues one asynchronous save per extracted file.
void Unzip_QueueWrites(void* userData) {
    auto* r = static_cast<AsyncRequestGroup*>(userData);
    if (!IsLive(r)) return;  // freed at shutdown
    const int32_t count = (int32_t)r->files.size();
    r->pendingWrites.exchange(count);
    if (count == 0) {
        // Nothing to write (an archive of folders only): the outcome is known now.
        PostOutcome(r->id, r->status);
        r->Free();
        return;
    }
    // Each completion may free the request: the paths are taken first.
    std::vector<std::pair<int32_t, std::string>> writes;
    for (const UnzipFile& f : r->files) writes.emplace_back(f.buffer, f.path);
    for (const auto& [buffer, path] : writes) {
        if (!Buffer_Get(buffer) || Buffer_SaveAsync(buffer, path.c_str(), 0, -1, Unzip_OnFileWritten, r, nullptr, false, nullptr) < 0) {
            // An entry without a buffer counts as a failed write.
            DebugConsole_Printf("Couldn't write file: %s - buffer %d no longer exists\n", path.c_str(), buffer);
            r->status = -1;
            if (r->pendingWrites.fetch_sub(1) == 1) {
                PostOutcome(r->id, r->status);
                r->Free();
                return;
            }
        }
    }
}

// Worker job: reads every entry of the archive buffer into a buffer of its own; *entry names the
// entry being read. The archive is closed and its buffer dropped on every path.
void Unzip_ExtractJobBody(AsyncRequestGroup* r, std::string* entry) {
    IBuffer* archiveBuffer = Buffer_Get(r->buffer);
    if (!archiveBuffer || !Zip_Load()) {
        if (archiveBuffer) FreeArchiveBuffer(r);
        PostOutcome(r->id, -1);
        r->Free();
        return;
    }
    zip_error_t error;
    g_Zip.zip_error_init(&error);
    zip_source_t* source = g_Zip.zip_source_buffer_create(archiveBuffer->m_pData, (zip_uint64_t)std::max(0, archiveBuffer->m_UsedSize), 0, &error);
    zip_t* za = source ? g_Zip.zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    g_Zip.zip_error_fini(&error);
    if (!za) {
        if (source) g_Zip.zip_source_free(source);
        FreeArchiveBuffer(r);
        DebugConsole_Printf("Unable to open %s for decompression\n", r->archive.c_str());
        PostOutcome(r->id, -1);
        r->Free();
        return;
    }
    // The archive is closed (and its buffer dropped) however the walk ends.
    struct CloseArchive {
        zip_t* za;
        AsyncRequestGroup* r;
        ~CloseArchive() {
            g_Zip.zip_discard(za);
            FreeArchiveBuffer(r);
        }
    };
    bool refused = false;
    {
        CloseArchive closer{za, r};
        r->files.clear();
        const zip_int64_t count = g_Zip.zip_get_num_entries(za, 0);
        // Every entry is held in memory until its write is queued: an archive whose entries add
        // up to more than the system can give would use up the memory (a few megabytes of
        // archive can claim gigabytes), so past that the archive is refused whole.
        // Not only the entry that does not fit: the entries kept left the writes' main-thread
        // copies no memory, and that failed allocation ended the game.
        const zip_uint64_t memoryLeft = MemoryLeft();
        zip_uint64_t held = 0;
        for (zip_int64_t i = 0; i < count && !refused; ++i) {
            const char* name = g_Zip.zip_get_name(za, (zip_uint64_t)i, ZIP_FL_ENC_GUESS);
            if (!name) continue;
            *entry = name;
            std::string path;
            if (!EntryDestination(name, r->archive.c_str(), r->destination, path, false)) {
                r->status = -1;  // a refused entry is not written
                continue;
            }
            zip_stat_t st;
            g_Zip.zip_stat_init(&st);
            uint8_t* bytes = nullptr;
            zip_uint64_t length = 0;
            EntryRead read = EntryRead::Failed;
            const bool sized = g_Zip.zip_stat_index(za, (zip_uint64_t)i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
            // Entries of size 0 (folders) are skipped; an entry whose size is not known reads as 0.
            if (!sized || st.size == 0) continue;
            // A buffer's size is an int: for a larger entry no buffer can be made, and its entry
            // keeps no buffer (its write then fails).
            if (st.size > UNZIP_MAX_ENTRY) {
                DebugConsole_Printf("Couldn't allocate buffer for file %s in zip %s\n", name, r->archive.c_str());
                UnzipFile f;
                f.path = path;
                r->files.push_back(std::move(f));
                continue;
            }
            read = ReadEntryBlock(za, (zip_uint64_t)i, st.size, held < memoryLeft ? memoryLeft - held : 0, &bytes, &length);
            if (read == EntryRead::OverBound) {
                // More than the extraction may hold at once: the archive is refused whole.
                DebugConsole_Printf("Couldn't allocate buffer for file %s in zip %s\n", name, r->archive.c_str());
                refused = true;
                break;
            }
            if (read == EntryRead::Failed) {
                // What was read is written, but a damaged entry must not report success.
                DebugConsole_Printf("UNZIP: Failed to read compressed file entry %s\n", name);
                r->status = -1;
            }
            held += length;
            UnzipFile f;
            f.path = path;
            int32_t index = -1;
            if (!bytes) {
                index = Buffer_Create(0, eBufferKind_Grow, 1);  // nothing was read before the entry ended
            } else {
                index = Buffer_CreateFromData(bytes, (int)length, true, eBufferKind_Grow, 1);
                if (index < 0) MemoryManager_Free(bytes);
            }
            if (IBuffer* b = Buffer_Get(index)) {
                ++b->m_InUse;
                f.buffer = index;
            } else {
                DebugConsole_Printf("Couldn't allocate buffer for file %s in zip %s\n", name, r->archive.c_str());
            }
            r->files.push_back(std::move(f));
        }
    }
    if (refused) {
        // What was read goes back before the failure is posted: a handler that allocated on it
        // could find the memory still held by this worker and end the game.
        const int32_t id = r->id;
        r->Free();
        PostOutcome(id, -1);
        return;
    }
    if (!g_pJobManager || g_pJobManager->PushJob(Unzip_QueueWrites, 0, r, -1, nullptr, 0, true) < 0) {
        DebugConsole_Printf("Unable to start job to write files from zip %s\n", r->archive.c_str());
        PostOutcome(r->id, -1);
        r->Free();
    }
}

void Unzip_ExtractJob(void* userData) {
    auto* r = static_cast<AsyncRequestGroup*>(userData);
    std::string entry;
    try {
        Unzip_ExtractJobBody(r, &entry);
    } catch (...) {
        // A failed allocation (or a raised out-of-memory report) ends the extraction: the
        // script hears of it through the completion event, as of any failed step.
        try {
            DebugConsole_Printf("Couldn't allocate buffer for file %s in zip %s\n", entry.c_str(), r->archive.c_str());
            if (IsLive(r)) {
                const int32_t id = r->id;  // given back before the post, as a refusal is
                r->Free();
                PostOutcome(id, -1);
            }
        } catch (...) {
        }
    }
    g_unzipJobsRunning.fetch_sub(1);
}

// The archive's bytes are in the request's buffer (or the load failed): start the extraction.
int32_t Unzip_OnArchiveLoaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex) {
    auto* load = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    auto* r = static_cast<AsyncRequestGroup*>(userData);
    if (mapIndex) *mapIndex = -1;
    // The request holds the load's reference on the archive buffer from here on.
    load->inUseReleased = true;
    int32_t outcome = 0;
    if (load->status != 0) {
        for (AsyncFileEntry* e = load->entries; e; e = e->next) {
            if (!Buffer_Get(e->bufferIndex)) {
                DebugConsole_Printf("Couldn't load zip file: %s, as buffer %d no longer exists\n", e->fileName, e->bufferIndex);
                outcome = -1;
                continue;
            }
            r->id = load->id;
            r->buffer = e->bufferIndex;
            // The extraction job reads the archive's bytes in place: it must not be resized under it.
            Buffer_Get(e->bufferIndex)->m_WorkerReads.fetch_add(1);
            r->pendingWrites.store(0);
            g_unzipJobsRunning.fetch_add(1);
            if (!g_pJobManager || g_pJobManager->PushJob(Unzip_ExtractJob, 0, r, -1, nullptr, 0, false) < 0) {
                g_unzipJobsRunning.fetch_sub(1);
                outcome = -1;
            }
        }
    } else {
        for (AsyncFileEntry* e = load->entries; e; e = e->next) {
            DebugConsole_Printf("Couldn't load zip file: %s\n", e->fileName);
            if (!Buffer_Get(e->bufferIndex))
                DebugConsole_Printf("Couldn't load zip file: %s, as buffer %d no longer exists\n", e->fileName, e->bufferIndex);
        }
        outcome = -1;
    }
    if (outcome < 0) {
        PostOutcome(load->id, -1);
        FreeArchiveBuffer(r);
        r->Free();
    }
    return 0;  // the outcome comes as its own event
}

// One entry file was written (or not).
int32_t Unzip_OnFileWritten(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex) {
    auto* save = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    auto* r = static_cast<AsyncRequestGroup*>(userData);
    if (mapIndex) *mapIndex = -1;
    if (!IsLive(r)) return 0;
    int32_t outcome = 0;
    for (AsyncFileEntry* e = save->entries; e; e = e->next) {
        const bool exists = Buffer_Get(e->bufferIndex) != nullptr;
        if (save->status != 0) {
            if (exists) {
                DropBufferRef(e->bufferIndex);
            } else {
                DebugConsole_Printf("File %s written, but buffer %d no longer exists\n", e->fileName, e->bufferIndex);
                outcome = -1;
            }
        } else {
            DebugConsole_Printf("Couldn't write file: %s\n", e->fileName);
            if (exists) DropBufferRef(e->bufferIndex);
            else DebugConsole_Printf("Couldn't write file: %s - buffer %d no longer exists\n", e->fileName, e->bufferIndex);
            outcome = -1;
        }
    }
    if (outcome < 0) r->status = -1;
    if (r->pendingWrites.fetch_sub(1) == 1) {
        PostOutcome(r->id, r->status);
        r->Free();
    }
    return 0;
}

}  // namespace

bool Unzip_SafeEntryPath(const char* name, std::string& out) {
    out.clear();
    if (!name || !name[0]) {
        return false;
    }
    if (name[0] == '/' || name[0] == '\\') {
        return false;
    }
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') {
        return false;  // drive letter
    }
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (part == "..") {
                if (parts.empty()) {
                    return false;
                }
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
            if (*p == '\0') {
                break;
            }
        } else {
            part += *p;
        }
    }
    if (parts.empty()) {
        return false;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) {
            out += '/';
        }
        out += parts[i];
    }
    return true;
}

int Command_Unzip(const char* archive, const char* destination, int nameSlots, int slotSize, char* names) {
    if (!archive || !destination) {
        return 0;
    }
    int error = 0;
    zip_t* za = Zip_Load() ? g_Zip.zip_open(archive, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
        DebugConsole_Printf("Unable to open %s for decompression\n", archive);
        return 0;
    }
    int entries = ExtractAll(za, archive, destination, nameSlots, slotSize, names);
    g_Zip.zip_discard(za);
    return entries;
}

int Command_UnzipAsync(const char* archive, const char* destination) {
    if (Buffer_InAsyncGroup()) {
        Runtime_Error("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    if (!archive || !destination) {
        return -1;
    }
    AsyncRequestGroup* request = NewRequest(archive, destination);
    if (!request) {
        return -1;
    }
    request->buffer = Buffer_Create(0, eBufferKind_Grow, 1);
    // The whole archive is loaded into the buffer; the extraction starts when it is there.
    const int id = request->buffer < 0 ? -1
                                       : Buffer_QueueAsyncFileJob(request->buffer, archive, 0, -1, Unzip_OnArchiveLoaded,
                                                                  request, nullptr, false, nullptr);
    if (id < 0) {
        FreeArchiveBuffer(request);
        request->Free();
        return -1;
    }
    return id;
}

bool Unzip_FinishPending(int64_t waitMicroseconds) {
    // Off the dispatch list first: nothing may reach a request once it is deleted below.
    AsyncEvent_DropAll();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(waitMicroseconds);
    while (g_unzipJobsRunning.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A job still writes into its request: keeping the requests is safer than freeing them.
            DebugConsole_Printf("zip extraction still running at shutdown; its request is kept\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<AsyncRequestGroup*> requests;
    {
        std::lock_guard<std::mutex> lock(g_unzipLiveLock);
        requests = g_unzipLive;
    }
    for (AsyncRequestGroup* r : requests) {
        FreeArchiveBuffer(r);
        r->Free();
    }
    return true;
}

int Unzip_PendingCount() {
    std::lock_guard<std::mutex> lock(g_unzipLiveLock);
    return (int)g_unzipLive.size();
}
