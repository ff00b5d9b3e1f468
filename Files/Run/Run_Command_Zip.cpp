// Zip extraction commands on libzip.
#include "Files/Run/Run_Command_Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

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
#include "Files/Code/Code_Error.h"
#include "Files/Code/JobManager.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr size_t UNZIP_MAX_PATH = 1022;               // longest destination path written
constexpr zip_uint64_t UNZIP_MAX_ENTRY = 0x7FFFFFFF;  // largest entry extracted (2 GiB - 1)

bool IsSymlinkEntry(zip_t* za, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0) {
        return false;
    }
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Writes the bytes to path without following a symbolic link at its last component.
bool WriteFileNoFollow(const std::string& path, const uint8_t* data, size_t length) {
    File_CreateParentDirectory(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += (size_t)n;
    }
    return close(fd) == 0;
}

// Reads entry i whole; false on a read error or a short entry.
bool ReadEntry(zip_t* za, zip_uint64_t i, zip_uint64_t size, std::vector<uint8_t>& out) {
    zip_file_t* zf = zip_fopen_index(za, i, 0);
    if (!zf) {
        return false;
    }
    // The block grows with the bytes actually read: the size an archive claims is not trusted
    // with an allocation (a few bytes may claim gigabytes).
    constexpr zip_uint64_t kStep = 1u << 20;
    out.clear();
    zip_uint64_t got = 0;
    bool ok = true;
    while (got < size) {
        const zip_uint64_t want = std::min(size - got, kStep);
        out.resize((size_t)(got + want));
        zip_int64_t n = zip_fread(zf, out.data() + got, want);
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
        got += (zip_uint64_t)n;
    }
    out.resize((size_t)got);
    zip_fclose(zf);
    return ok && got == size;
}

// The shared extraction loop. The destination is used without a trailing separator.
int ExtractAll(zip_t* za, const char* archive, std::string dest, int nameSlots, int slotSize, char* names) {
    while (dest.size() > 1 && (dest.back() == '/' || dest.back() == '\\')) {
        dest.pop_back();
    }
    zip_int64_t count = zip_get_num_entries(za, 0);
    int written = 0;
    std::vector<uint8_t> block;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(za, (zip_uint64_t)i, ZIP_FL_ENC_GUESS);
        if (!name) {
            continue;
        }
        if (names && i < nameSlots && slotSize > 1) {
            std::snprintf(names + (size_t)i * (size_t)slotSize, (size_t)slotSize - 1, "%s/%s", dest.c_str(), name);
        }
        std::string rel;
        if (!Unzip_SafeEntryPath(name, rel)) {
            DebugConsole_Printf("UNZIP: refused entry \"%s\" of %s (outside the destination)\n", name, archive);
            continue;
        }
        if (IsSymlinkEntry(za, (zip_uint64_t)i)) {
            DebugConsole_Printf("UNZIP: refused symbolic link entry \"%s\" of %s\n", name, archive);
            continue;
        }
        std::string path = dest + "/" + rel;
        if (path.size() > UNZIP_MAX_PATH) {
            DebugConsole_Printf("UNZIP: refused entry \"%s\" of %s (path too long)\n", name, archive);
            continue;
        }
        size_t nameLength = std::strlen(name);
        bool folder = nameLength > 0 && (name[nameLength - 1] == '/' || name[nameLength - 1] == '\\');
        if (folder) {
            Directory_CreatePath(path);
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > UNZIP_MAX_ENTRY) {
            DebugConsole_Printf("UNZIP: Failed to write compressed file entry :o\n");
            continue;
        }
        if (!ReadEntry(za, (zip_uint64_t)i, st.size, block)) {
            DebugConsole_Printf("UNZIP: Failed to read compressed file entry %s\n", name);
            continue;
        }
        if (!WriteFileNoFollow(path, block.data(), block.size())) {
            DebugConsole_Printf("UNZIP: Failed to write compressed file entry :o\n");
            continue;
        }
        ++written;
    }
    return written;
}

// ---- asynchronous extraction ----------------------------------------------------------------

// The request: a context on the asynchronous list that fires once the worker marks it finished.
struct UnzipContext : public HTTP_REQ_CONTEXT {
    std::string archive;      // full path of the zip file
    std::string destination;  // folder the entries are written to
    int32_t status = 0;       // 0, or -1 once any step failed

    UnzipContext(const char* a, const char* d);
    ~UnzipContext() override;
};

// Every live request, so the ones that shutdown takes off the dispatch list unfired can still be
// deleted, and the number of extraction jobs not yet finished (they write into their request).
std::mutex g_unzipLiveLock;
std::vector<UnzipContext*> g_unzipLive;
std::atomic<int> g_unzipJobsRunning{0};

int32_t Unzip_Process(HTTP_REQ_CONTEXT* context, void*, int32_t* mapIndex) {
    auto* request = static_cast<UnzipContext*>(context);
    *mapIndex = DsMap_CreateEx(2, "id", (double)request->id, nullptr, "status", (double)request->status, nullptr);
    return 72;
}

UnzipContext::UnzipContext(const char* a, const char* d)
    : HTTP_REQ_CONTEXT(nullptr, 0, Unzip_Process, nullptr, nullptr, true), archive(a), destination(d) {
    std::lock_guard<std::mutex> lock(g_unzipLiveLock);
    g_unzipLive.push_back(this);
}

UnzipContext::~UnzipContext() {
    std::lock_guard<std::mutex> lock(g_unzipLiveLock);
    for (size_t i = 0; i < g_unzipLive.size(); ++i) {
        if (g_unzipLive[i] == this) {
            g_unzipLive.erase(g_unzipLive.begin() + (long)i);
            break;
        }
    }
}

void Unzip_Finish(UnzipContext* request, int32_t status) {
    HttpMutex_Lock();
    request->status = status;
    request->state.store(ASYNC_STATE_FINISHED);
    HttpMutex_Unlock();
}

// Worker job: reads the archive, extracts every entry and marks the context finished.
void Unzip_ExtractJobBody(UnzipContext* request);

void Unzip_ExtractJob(void* userData) {
    Unzip_ExtractJobBody(static_cast<UnzipContext*>(userData));
    g_unzipJobsRunning.fetch_sub(1);
}

void Unzip_ExtractJobBody(UnzipContext* request) {
    int32_t length = 0;
    uint8_t* bytes = File_ReadAll(request->archive.c_str(), &length);
    if (!bytes) {
        DebugConsole_Printf("Couldn't load zip file: %s\n", request->archive.c_str());
        Unzip_Finish(request, -1);
        return;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes, (zip_uint64_t)length, 0, &error);
    zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
        if (source) {
            zip_source_free(source);
        }
        zip_error_fini(&error);
        MemoryManager_Free(bytes);
        DebugConsole_Printf("Unable to open %s for decompression\n", request->archive.c_str());
        Unzip_Finish(request, -1);
        return;
    }
    zip_error_fini(&error);
    zip_int64_t count = zip_get_num_entries(za, 0);
    int files = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(za, (zip_uint64_t)i, 0);
        size_t n = name ? std::strlen(name) : 0;
        if (n > 0 && name[n - 1] != '/' && name[n - 1] != '\\') {
            ++files;
        }
    }
    int written = ExtractAll(za, request->archive.c_str(), request->destination, 0, 0, nullptr);
    zip_discard(za);
    MemoryManager_Free(bytes);
    Unzip_Finish(request, written == files ? 0 : -1);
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
        return -1;
    }
    int error = 0;
    zip_t* za = zip_open(archive, ZIP_RDONLY, &error);
    if (!za) {
        DebugConsole_Printf("Unable to open %s for decompression\n", archive);
        return -1;
    }
    int written = ExtractAll(za, archive, destination, nameSlots, slotSize, names);
    zip_discard(za);
    return written;
}

int Command_UnzipAsync(const char* archive, const char* destination) {
    if (Buffer_InAsyncGroup()) {
        Runtime_Error("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    if (!archive || !destination) {
        return -1;
    }
    auto* request = new (std::nothrow) UnzipContext(archive, destination);
    if (!request) {
        return -1;
    }
    int id = request->id;
    g_unzipJobsRunning.fetch_add(1);
    if (!g_pJobManager || g_pJobManager->PushJob(Unzip_ExtractJob, 0, request, -1, nullptr, 0, false) < 0) {
        g_unzipJobsRunning.fetch_sub(1);
        DebugConsole_Printf("Unable to start job to extract files from zip %s\n", archive);
        Unzip_Finish(request, -1);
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
    std::vector<UnzipContext*> requests;
    {
        std::lock_guard<std::mutex> lock(g_unzipLiveLock);
        requests.swap(g_unzipLive);
    }
    for (UnzipContext* r : requests) delete r;
    return true;
}

int Unzip_PendingCount() {
    std::lock_guard<std::mutex> lock(g_unzipLiveLock);
    return (int)g_unzipLive.size();
}
