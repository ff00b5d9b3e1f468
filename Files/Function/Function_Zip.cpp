// zip_create, zip_add_file, zip_save; zip_unzip and zip_unzip_async.
//
// A save runs in steps: every source file is loaded into a buffer of its own by an asynchronous
// buffer load (main thread, through the per-frame dispatch); after the last load a worker job
// builds the archive in memory with libzip and copies it into the output buffer; a main-thread
// job then saves that buffer asynchronously to the output path (the save area's writing rule),
// and its completion posts event 72. A step that fails ends the save with status -1 and no
// archive is written. While a save runs the zip stays in the keep-alive set and its buffers
// carry use counts, so neither the collector nor buffer_delete can take them away.
#include "Files/Function/Function_Zip.h"


#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/JobManager.h"
#include "Files/Code/RValue.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Run/Run_Command_Zip.h"
#include "Files/Run/Zip_Library.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"

namespace {

std::atomic<int> g_savesRunning{0};
// Archive builds queued or running on the job workers; each ends by queueing its write on the
// main thread.
std::atomic<int> g_buildsRunning{0};

struct ZipEntry {
    std::string pathInArchive;
    std::string sourcePath;
    int32_t extra = 0;
    int32_t buffer = -1;
};

class ZKZipFile : public ZKObjectBase {
public:
    int32_t saveRequestId = -1;
    int32_t compressionLevel = 0;  // kept; entries are written with libzip's default method
    std::atomic<int32_t> pendingLoads{0};
    std::atomic<bool> saving{false};
    std::string outputPath;
    int32_t outputBuffer = -1;
    int32_t scratchBuffer = -1;
    std::atomic<int32_t> status{0};
    std::vector<ZipEntry> entries;

    explicit ZKZipFile(int32_t level) : ZKObjectBase(0, VALUE_UNSET), compressionLevel(level)
    {
        m_objectKind = OBJECT_KIND_ZIP;
        m_className = "ZipFile";
        ZKObjectBase_Register(this);
    }

    ~ZKZipFile() override
    {
        for (ZipEntry& e : entries) FreeBuffer(e.buffer);
        FreeBuffer(outputBuffer);
        FreeBuffer(scratchBuffer);
    }

    void Free(bool keepMap) override
    {
        FreeVariables(keepMap, nullptr);
        delete this;
    }

    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override
    {
        FreeVariables(keepMap, decrefList);
        delete this;
    }

    static void FreeBuffer(int32_t& index)
    {
        if (index >= 0 && Buffer_Get(index)) Buffer_Free(index);
        index = -1;
    }
};

ZKZipFile* ZipArg(int argc, RValue* args, int n)
{
    if (n >= argc || RValue_Kind(&args[n]) != VALUE_OBJECT || !args[n].pObj) return nullptr;
    return args[n].pObj->m_objectKind == OBJECT_KIND_ZIP ? static_cast<ZKZipFile*>(args[n].pObj) : nullptr;
}

bool IsString(int argc, RValue* args, int n) { return n < argc && RValue_Kind(&args[n]) == VALUE_STRING; }

void LowerUse(int32_t index) { Buffer_ReleaseUse(index); }

void RaiseUse(int32_t index)
{
    if (IBuffer* b = Buffer_Get(index)) ++b->m_InUse;
}

void LowerEntryUses(ZKZipFile* zip)
{
    for (ZipEntry& e : zip->entries) LowerUse(e.buffer);
}

void PostOutcome(ZKZipFile* zip, int32_t status)
{
    const int map = DsMap_CreateEx(2, "id", static_cast<double>(zip->saveRequestId), static_cast<const char*>(nullptr),
                                   "status", static_cast<double>(status), static_cast<const char*>(nullptr));
    AsyncEvent_Post(map, 72);
}

// The save is over: the zip may be edited, saved again and collected.
void EndSave(ZKZipFile* zip)
{
    zip->saving.store(false);
    g_savesRunning.fetch_sub(1);
    GCObjectContainer_Remove(zip);
}

// A failed save after the loads: event 72 with -1, the output and scratch counts lowered.
void FailSave(ZKZipFile* zip)
{
    PostOutcome(zip, -1);
    LowerUse(zip->outputBuffer);
    LowerUse(zip->scratchBuffer);
    EndSave(zip);
}

int32_t Zip_OnArchiveWritten(HTTP_REQ_CONTEXT* request, void* userData, int32_t*)
{
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    ZKZipFile* zip = static_cast<ZKZipFile*>(userData);
    if (!zip) return 0;
    if (!r->status) {
        if (Buffer_Get(zip->outputBuffer))
            DebugConsole_Printf("Couldn't write file: %s\n", zip->outputPath.c_str());
        else
            DebugConsole_Printf("Couldn't write file: %s - buffer %d no longer exists\n", zip->outputPath.c_str(), zip->outputBuffer);
        zip->status.store(-1);
    } else if (!Buffer_Get(zip->outputBuffer)) {
        DebugConsole_Printf("File %s written, but buffer %d no longer exists\n", zip->outputPath.c_str(), zip->outputBuffer);
        zip->status.store(-1);
    }
    LowerUse(zip->outputBuffer);
    PostOutcome(zip, zip->status.load());
    EndSave(zip);
    return 0;
}

// Main thread, after the archive was built: lowers the entry counts and saves the output buffer.
void Zip_WriteArchive(void* userData)
{
    ZKZipFile* zip = static_cast<ZKZipFile*>(userData);
    LowerEntryUses(zip);
    if (zip->status.load() != 0) {
        FailSave(zip);
        return;
    }
    LowerUse(zip->scratchBuffer);
    const int id = Buffer_SaveAsync(zip->outputBuffer, zip->outputPath.c_str(), 0, -1, Zip_OnArchiveWritten, zip, nullptr,
                                    false, nullptr);
    if (id < 0) {
        DebugConsole_Printf("Unable to start job to write zip file %s\n", zip->outputPath.c_str());
        zip->status.store(-1);
        RaiseUse(zip->scratchBuffer);
        FailSave(zip);
    }
}

// Builds the archive from the loaded entries into the output buffer. Runs on a job worker; the
// buffers are touched only under the buffer lock (the main loop holds it for each frame).
void Zip_BuildArchive(void* userData)
{
    ZKZipFile* zip = static_cast<ZKZipFile*>(userData);
    BufferMutex_Lock();
    IBuffer* out = Buffer_Get(zip->outputBuffer);
    if (!out || !Buffer_Get(zip->scratchBuffer)) {
        DebugConsole_Printf("Couldn't save buffers for zip: %s\n", zip->outputPath.c_str());
        zip->status.store(-1);
    } else if (!Zip_Load()) {
        DebugConsole_Printf("Couldn't start creation of zip: %s\n", zip->outputPath.c_str());
        zip->status.store(-1);
    } else {
        zip_error_t error;
        g_Zip.zip_error_init(&error);
        zip_source_t* memory = g_Zip.zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_t* archive = memory ? g_Zip.zip_open_from_source(memory, ZIP_TRUNCATE, &error) : nullptr;
        if (!archive) {
            DebugConsole_Printf("Couldn't start creation of zip: %s\n", zip->outputPath.c_str());
            if (memory) g_Zip.zip_source_free(memory);
            zip->status.store(-1);
        } else {
            g_Zip.zip_source_keep(memory);
            for (const ZipEntry& e : zip->entries) {
                IBuffer* b = Buffer_Get(e.buffer);
                if (!b) continue;
                zip_source_t* source = g_Zip.zip_source_buffer(archive, b->m_pData, static_cast<zip_uint64_t>(b->m_UsedSize), 0);
                if (!source || g_Zip.zip_file_add(archive, e.pathInArchive.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
                    // An entry that cannot be added (a name that is not UTF-8) is left out
                    // without a message; the others make the archive.
                    if (source) g_Zip.zip_source_free(source);
                }
            }
            if (zip->status.load() != 0) {
                g_Zip.zip_discard(archive);
            } else if (g_Zip.zip_close(archive) != 0) {
                DebugConsole_Printf("Couldn't finish creation of zip: %s\n", zip->outputPath.c_str());
                g_Zip.zip_discard(archive);
                zip->status.store(-1);
            } else {
                std::vector<uint8_t> bytes;
                zip_stat_t st;
                g_Zip.zip_stat_init(&st);
                if (g_Zip.zip_source_stat(memory, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && g_Zip.zip_source_open(memory) == 0) {
                    bytes.resize(static_cast<size_t>(st.size));
                    const zip_int64_t n = bytes.empty() ? 0 : g_Zip.zip_source_read(memory, bytes.data(), st.size);
                    g_Zip.zip_source_close(memory);
                    if (n != static_cast<zip_int64_t>(bytes.size())) zip->status.store(-1);
                } else {
                    zip->status.store(-1);
                }
                if (zip->status.load() == 0) {
                    out->m_UsedSize = 0;
                    if (Buffer_CopyMemory(out, bytes.data(), static_cast<int>(bytes.size()), 0, static_cast<int>(bytes.size()), 0,
                                          true, false, false) < 0 ||
                        out->m_UsedSize != static_cast<int32_t>(bytes.size())) {
                        DebugConsole_Printf("Couldn't finish creation of zip: %s\n", zip->outputPath.c_str());
                        zip->status.store(-1);
                    }
                }
            }
            g_Zip.zip_source_free(memory);
        }
        g_Zip.zip_error_fini(&error);
    }
    BufferMutex_Unlock();
    // The rest (counts, the save, the event) happens on the main thread.
    if (!g_pJobManager || g_pJobManager->PushJob(Zip_WriteArchive, 0, zip, -1, nullptr, 0, true) < 0) Zip_WriteArchive(zip);
    g_buildsRunning.fetch_sub(1);
}

int32_t Zip_OnEntryLoaded(HTTP_REQ_CONTEXT* request, void* userData, int32_t*)
{
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
    ZKZipFile* zip = static_cast<ZKZipFile*>(userData);
    // The save lowers the entry counts itself once the archive is built.
    r->inUseReleased = true;
    if (!zip) {
        DebugConsole_Printf("Couldn't load file <unknown> to add to zip\n");
        return 0;
    }
    AsyncFileEntry* e = r->entries;
    if (!r->status) {
        DebugConsole_Printf("Couldn't load file: %s to add to zip: %s\n", e && e->fileName ? e->fileName : "<unknown>",
                            zip->outputPath.c_str());
        zip->status.store(-1);
    } else if (e && !Buffer_Get(e->bufferIndex)) {
        DebugConsole_Printf("Couldn't load file: %s, as buffer %d no longer exists\n", e->fileName, e->bufferIndex);
        zip->status.store(-1);
    }
    if (zip->pendingLoads.fetch_sub(1) != 1) return 0;
    if (zip->status.load() == 0) {
        g_buildsRunning.fetch_add(1);
        if (!g_pJobManager || g_pJobManager->PushJob(Zip_BuildArchive, 0, zip, -1, nullptr, 0, false) < 0) Zip_BuildArchive(zip);
        return 0;
    }
    LowerEntryUses(zip);
    FailSave(zip);
    return 0;
}

void F_ZipCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    int32_t level = argc >= 1 ? Arg_GetInt32(argc, args, 0) : 0;
    if (static_cast<uint32_t>(level) > 9) {
        DebugConsole_Printf(
            "zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to default\n", level);
        level = 0;
    }
    ZKZipFile* zip = new ZKZipFile(level);
    RValue_Free(&result);
    result.pObj = zip;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_ZipAddFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc < 3) {
        Runtime_Error("zip_add_file() - wrong number of arguments passed to function");
        return;
    }
    ZKZipFile* zip = ZipArg(argc, args, 0);
    if (!zip) {
        Runtime_Error("zip_add_file() - first argument should be zip file object");
        return;
    }
    if (!IsString(argc, args, 1)) {
        Runtime_Error("zip_add_file() - second argument should be path to destination location in zip file");
        return;
    }
    if (!IsString(argc, args, 2)) {
        Runtime_Error("zip_add_file() - third argument should be path to source file");
        return;
    }
    if (zip->saving.load()) {
        Runtime_Error("zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    ZipEntry e;
    e.pathInArchive = RValue_GetStringText(&args[1]) ? RValue_GetStringText(&args[1]) : "";
    e.sourcePath = RValue_GetStringText(&args[2]) ? RValue_GetStringText(&args[2]) : "";
    e.extra = argc >= 4 ? Arg_GetInt32(argc, args, 3) : 0;
    zip->entries.push_back(std::move(e));
    RValue_AssignReal(&result, 0);
}

void F_ZipSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (Buffer_InAsyncGroup()) {
        Runtime_Error("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
    if (argc != 2) {
        Runtime_Error("zip_save() - wrong number of arguments passed to function");
        return;
    }
    ZKZipFile* zip = ZipArg(argc, args, 0);
    if (!zip) {
        Runtime_Error("zip_save() - first argument should be zip file object");
        return;
    }
    if (!IsString(argc, args, 1)) {
        Runtime_Error("zip_save() - second argument should be output path");
        return;
    }
    if (zip->saving.load()) {
        Runtime_Error("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
        return;
    }
    GCObjectContainer_Add(zip);
    const char* output = RValue_GetStringText(&args[1]);
    zip->outputPath = output ? output : "";
    zip->status.store(0);
    zip->saving.store(true);
    g_savesRunning.fetch_add(1);
    ZKZipFile::FreeBuffer(zip->outputBuffer);
    ZKZipFile::FreeBuffer(zip->scratchBuffer);
    zip->outputBuffer = Buffer_Create(0, eBufferKind_Grow, 1);
    zip->scratchBuffer = Buffer_Create(0, eBufferKind_Grow, 1);
    if (zip->outputBuffer < 0 || zip->scratchBuffer < 0) {
        EndSave(zip);
        Runtime_Error("zip_save() - couldn't create buffer for output zip");
        return;
    }
    for (ZipEntry& e : zip->entries) ZKZipFile::FreeBuffer(e.buffer);
    RaiseUse(zip->outputBuffer);
    RaiseUse(zip->scratchBuffer);
    zip->pendingLoads.store(static_cast<int32_t>(zip->entries.size()));
    zip->saveRequestId = -1;
    for (size_t i = 0; i < zip->entries.size(); ++i) {
        ZipEntry& e = zip->entries[i];
        e.buffer = Buffer_Create(0, eBufferKind_Grow, 1);
        const int id = e.buffer < 0 ? -1
                                    : Buffer_QueueAsyncFileJob(e.buffer, e.sourcePath.c_str(), 0, -1, Zip_OnEntryLoaded, zip,
                                                               nullptr, false, nullptr);
        if (id < 0) {
            // A load that cannot be queued leaves its entry without a buffer.
            ZKZipFile::FreeBuffer(e.buffer);
            zip->pendingLoads.fetch_sub(1);
            continue;
        }
        if (i == 0) zip->saveRequestId = id;
    }
    if (zip->pendingLoads.load() > 0 || zip->saveRequestId >= 0) {
        RValue_AssignReal(&result, zip->saveRequestId);
        return;
    }
    LowerUse(zip->outputBuffer);
    LowerUse(zip->scratchBuffer);
    EndSave(zip);
}

// The archive is the save-area file when it exists there, else the program-folder file, else
// the writing-rule path; the destination follows the writing rule.
bool ResolvePaths(int argc, RValue* args, std::string& archive, std::string& destination)
{
    const char* name = Arg_GetString(argc, args, 0);
    if (LoadSave_SaveFileExists(name) || !LoadSave_BundleFileExists(name))
        LoadSave_ResolveSavePath(archive, name);
    else
        LoadSave_ResolveBundlePath(archive, name);
    LoadSave_ResolveSavePath(destination, Arg_GetString(argc, args, 1));
    return !archive.empty() && !destination.empty();
}

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    std::string archive, destination;
    int n = 0;
    if (ResolvePaths(argc, args, archive, destination))
        n = Command_Unzip(archive.c_str(), destination.c_str(), 0, 0, nullptr);
    else if (archive.empty())
        DebugConsole_Printf("Unable to open %s for decompression\n", Arg_GetString(argc, args, 0));
    // A refused destination gives 0: no entry could be written, so none is counted as unpacked.
    // An archive that does not open gives 0.
    RValue_AssignReal(&result, n < 0 ? 0.0 : static_cast<double>(n));
}

void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    std::string archive, destination;
    const int id = ResolvePaths(argc, args, archive, destination) ? Command_UnzipAsync(archive.c_str(), destination.c_str()) : -1;
    RValue_AssignReal(&result, static_cast<double>(id));
}

}  // namespace

int Zip_SavesRunning() { return g_savesRunning.load(); }

bool Zip_FinishPending(int64_t waitMicroseconds)
{
    // The builds end by queueing their writes on the main thread, which runs them here (a build
    // queued on the main worker, without worker threads, runs here too). The buffer lock is
    // free at the end of the game, so a build can finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(waitMicroseconds);
    bool done = true;
    for (;;) {
        if (g_pJobManager) g_pJobManager->RunMainThreadJobs(1000);
        if (g_buildsRunning.load() == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            DebugConsole_Printf("zip save still running at the end of the game\n");
            done = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (g_pJobManager) g_pJobManager->RunMainThreadJobs(1000000);
    return done;
}

void Function_Zip_Register()
{
    Function_Add("zip_unzip", F_ZipUnzip, 2);
    Function_Add("zip_unzip_async", F_ZipUnzipAsync, 2);
    Function_Add("zip_create", F_ZipCreate, -1);
    Function_Add("zip_add_file", F_ZipAddFile, 3);
    Function_Add("zip_save", F_ZipSave, 2);
}
