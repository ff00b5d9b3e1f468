// The save area, the path rules and the whole-file operations built on them.
#include "Files/IO/LoadSave.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/Paths/Host_Paths.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Texts fixed at start-up; read by workers afterwards.
std::mutex g_configMutex;                 // guards the texts below while they are written
std::string g_saveArea;                   // "" or ends in '/'
std::string g_programFolder;              // "" (use the current folder) or ends in '/'
std::string g_workingDirectory;           // "" (use the program folder) or ends in '/'
std::atomic<bool> g_sandboxOff{false};    // true: full paths outside the folders pass
std::atomic<LoadSave_LogHook> g_logHook{nullptr};

std::atomic<AllowedPathEntry*> g_readHead{nullptr};
std::atomic<AllowedPathEntry*> g_writeHead{nullptr};

void ToForwardSlashes(std::string& s) {
    for (char& c : s)
        if (c == '\\') c = '/';
}

bool IsForeign(const std::string& s) {
    if (s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':')
        return true;
    return s.size() >= 2 && s[0] == '/' && s[1] == '/';
}

// Folds "." and ".." and repeated separators of an absolute path ("/..." form).
std::string FoldAbsolute(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 1);
    size_t i = 0;
    const size_t n = path.size();
    while (i < n) {
        while (i < n && path[i] == '/') ++i;
        size_t start = i;
        while (i < n && path[i] != '/') ++i;
        size_t len = i - start;
        if (len == 0) break;
        if (len == 1 && path[start] == '.') continue;
        if (len == 2 && path[start] == '.' && path[start + 1] == '.') {
            size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
            continue;
        }
        out += '/';
        out.append(path, start, len);
    }
    if (out.empty()) return "/";
    if (!path.empty() && path.back() == '/') out += '/';
    return out;
}

// A folder text made absolute with a trailing '/'.
std::string NormaliseFolder(const char* folder) {
    std::string full;
    bool foreign = false;
    // A lone separator stands for a data file named without a folder: the current folder.
    if (folder && (std::strcmp(folder, "\\") == 0 || std::strcmp(folder, ".") == 0)) folder = "./";
    if (!folder || !folder[0] || !LoadSave_FullPath(folder, full, &foreign) || foreign) return std::string();
    if (full.back() != '/') full += '/';
    return full;
}

// Whether path lies in folder (whole components); used for the current folder, which has no
// trailing separator. On success *rest receives the part after the folder without its leading
// separator. Whole components, not a byte prefix: as a byte prefix "/x/game" would take
// "/x/gamedata.txt" in as "data.txt", so a write outside the folders would overwrite the save
// area's own data.txt (and a read would read it).
bool InFolder(const std::string& path, const std::string& folder, std::string* rest) {
    if (folder.empty()) return false;
    size_t len = folder.size();
    if (folder.back() == '/') --len;  // compare without the trailing separator
    if (len == 0) {                   // the root holds every absolute path
        if (path.empty() || path[0] != '/') return false;
        if (rest) *rest = path.substr(1);
        return true;
    }
    if (path.size() < len || path.compare(0, len, folder, 0, len) != 0) return false;
    if (path.size() == len) {
        if (rest) rest->clear();
        return true;
    }
    if (path[len] != '/') return false;
    if (rest) *rest = path.substr(len + 1);
    return true;
}

// Whether path begins with the folder's text (byte-wise, case-sensitive, over the length of the
// folder text). On success *rest receives the part after that text.
bool BeginsWith(const std::string& path, const std::string& folder, std::string* rest) {
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    if (rest) *rest = path.substr(folder.size());
    return true;
}

std::string CurrentProgramFolder() {
    std::lock_guard<std::mutex> lock(g_configMutex);
    if (!g_programFolder.empty()) return g_programFolder;
    std::string cwd = HostPaths_CurrentFolder();
    if (cwd.empty()) return cwd;
    return cwd == "/" ? cwd : cwd + "/";
}

std::string CurrentWorkingDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        if (!g_workingDirectory.empty()) return g_workingDirectory;
    }
    return CurrentProgramFolder();
}

std::string CurrentSaveArea() {
    std::lock_guard<std::mutex> lock(g_configMutex);
    return g_saveArea;
}

// mbrtowc under an explicit locale (a thread-local switch of the locale).
size_t mbrtowc_l_compat(wchar_t* wc, const char* s, size_t n, mbstate_t* state, locale_t loc) {
    locale_t old = uselocale(loc);
    size_t r = mbrtowc(wc, s, n, state);
    uselocale(old);
    return r;
}

// Lower-cases a UTF-8 text code point by code point (a fixed UTF-8 locale, not the user's).
std::wstring LowerUTF8(const char* text) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    std::wstring out;
    mbstate_t state{};
    size_t n = std::strlen(text);
    const char* p = text;
    while (n > 0) {
        wchar_t wc = 0;
        size_t used = utf8 ? mbrtowc_l_compat(&wc, p, n, &state, utf8) : (size_t)-1;
        if (used == (size_t)-1 || used == (size_t)-2 || used == 0) {
            // Undecodable byte: compared as itself.
            wc = (wchar_t)(unsigned char)*p;
            used = 1;
            state = mbstate_t{};
        }
        out += utf8 ? (wchar_t)towlower_l((wint_t)wc, utf8) : (wchar_t)towlower((wint_t)wc);
        p += used;
        n -= used;
    }
    return out;
}

// A path longer than the file layer takes is refused, never cut: the writing rule reports it with
// its refusal line, the reading rule refuses without a message as it does any other path.
bool FitsLimit(const std::string& path, const char* name, bool writing) {
    if (path.size() <= HOSTPATHS_MAX_PATH) return true;
    if (writing) LoadSave_Log("Error! not allowing file operation with filename '%s'.\n", name);
    return false;
}

bool CopyOut(char* out, size_t size, const std::string& path, const char* name, bool writing) {
    if (!out || size == 0) return false;
    if (path.size() + 1 > size) {
        if (writing) LoadSave_Log("Error! not allowing file operation with filename '%s'.\n", name ? name : "");
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

AllowedPathEntry* g_AllowedReadPaths = nullptr;
AllowedPathEntry* g_AllowedWritePaths = nullptr;

// ---- diagnostics ----------------------------------------------------------------------------

void LoadSave_Log(const char* format, ...) {
    // Formatted whole, never cut: a refusal names the whole path and still ends its line.
    char small[1024];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string big;
    const char* line = small;
    if (n >= (int)sizeof small) {
        big.resize((size_t)n + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        line = big.c_str();
    }
    va_end(again);
    if (n < 0) small[0] = '\0';
    DebugConsole.Output("%s", line);
    if (LoadSave_LogHook hook = g_logHook.load()) hook(line);
}

void LoadSave_SetLogHook(LoadSave_LogHook hook) { g_logHook.store(hook); }

// ---- configuration ----------------------------------------------------------------------------

void LoadSave_SetGameName(const char* name, bool useConfigFolder) {
    std::string area;
    if (name && name[0]) {
        std::string folder = useConfigFolder ? HostPaths_ConfigFolder() : HostPaths_LocalDataFolder();
        if (!folder.empty()) {
            std::string safe(name);
            for (char& c : safe)
                if (c == '/' || c == '\\' || (unsigned char)c < 32) c = '_';
            if (safe == "." || safe == "..") safe = "_";
            area = FoldAbsolute(folder + "/" + safe + "/");
            if (area.size() > HOSTPATHS_MAX_PATH / 2) area.clear();
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        g_saveArea = area;
    }
    if (!area.empty()) LoadSave_Log("SavePrePend = %s\n", area.c_str());
}

void LoadSave_SetProgramFolder(const char* folder) {
    std::string f = NormaliseFolder(folder);
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_programFolder = f;
}

void LoadSave_SetWorkingDirectory(const char* folder) {
    std::string f = NormaliseFolder(folder);
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_workingDirectory = f;
}

void LoadSave_SetSandboxOff(bool off) { g_sandboxOff.store(off); }
bool LoadSave_IsSandboxOff() { return g_sandboxOff.load(); }

void LoadSave_Reset() {
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        g_saveArea.clear();
        g_programFolder.clear();
        g_workingDirectory.clear();
    }
    g_sandboxOff.store(false);
    // Entries are never freed while the run may still read them; a reset drops them.
    for (std::atomic<AllowedPathEntry*>* head : {&g_readHead, &g_writeHead}) {
        AllowedPathEntry* e = head->exchange(nullptr);
        while (e) {
            AllowedPathEntry* next = e->next;
            MemoryManager_Free(e->path);
            delete e;
            e = next;
        }
    }
    g_AllowedReadPaths = nullptr;
    g_AllowedWritePaths = nullptr;
}

const char* LoadSave_GetSavePrePend() {
    // The text is set at start-up only; a thread-local copy keeps the pointer valid.
    thread_local std::string copy;
    copy = CurrentSaveArea();
    return copy.c_str();
}

std::string LoadSave_GetProgramFolder(bool orCurrentFolder) {
    if (!orCurrentFolder) {
        std::lock_guard<std::mutex> lock(g_configMutex);
        return g_programFolder;
    }
    return CurrentProgramFolder();
}
std::string LoadSave_GetWorkingDirectory() { return CurrentWorkingDirectory(); }

// ---- allowed-path lists ------------------------------------------------------------------------

const char* AllowedPaths_Add(AllowedPathEntry** list, const char* path, int isDirectory) {
    if (!list || !path) return nullptr;
    std::string text(path);
    ToForwardSlashes(text);
    if (!text.empty() && text[0] == '/') text = FoldAbsolute(text);
    AllowedPathEntry* entry = new AllowedPathEntry;
    entry->path = MemoryManager_StrDup(text.c_str());
    entry->isDirectory = isDirectory ? 1 : 0;
    // The lists are read by worker threads: publish the finished entry through an atomic head.
    std::atomic<AllowedPathEntry*>* head =
        list == &g_AllowedReadPaths ? &g_readHead : list == &g_AllowedWritePaths ? &g_writeHead : nullptr;
    if (head) {
        entry->next = head->load();
        head->store(entry);
    } else {
        entry->next = *list;
    }
    *list = entry;
    return entry->path;
}

static bool EntryGrants(const AllowedPathEntry* e, const std::string& path, bool filesToo) {
    // A folder entry grants every path that begins with its text.
    if (e->isDirectory) return BeginsWith(path, e->path, nullptr);
    return filesToo && LowerUTF8(e->path) == LowerUTF8(path.c_str());
}

bool AllowedPaths_ContainsExact(const AllowedPathEntry* list, const char* path) {
    if (!path) return false;
    std::string p(path);
    ToForwardSlashes(p);
    if (list == g_AllowedReadPaths) list = g_readHead.load();
    else if (list == g_AllowedWritePaths) list = g_writeHead.load();
    for (const AllowedPathEntry* e = list; e; e = e->next)
        if (EntryGrants(e, p, false)) return true;
    return false;
}

bool AllowedPaths_ContainsPrefix(const AllowedPathEntry* list, const char* path) {
    if (!path) return false;
    std::string p(path);
    ToForwardSlashes(p);
    if (list == g_AllowedReadPaths) list = g_readHead.load();
    else if (list == g_AllowedWritePaths) list = g_writeHead.load();
    for (const AllowedPathEntry* e = list; e; e = e->next)
        if (EntryGrants(e, p, true)) return true;
    return false;
}

// ---- path rules --------------------------------------------------------------------------------

bool LoadSave_FullPath(const char* name, std::string& out, bool* foreign) {
    out.clear();
    if (foreign) *foreign = false;
    if (!name || !name[0]) return false;
    std::string s(name);
    ToForwardSlashes(s);
    if (IsForeign(s)) {
        if (foreign) *foreign = true;
        if (s.size() > HOSTPATHS_MAX_PATH) return false;
        out = s;
        return true;
    }
    if (s[0] != '/') {
        std::string cwd = HostPaths_CurrentFolder();
        if (cwd.empty()) return false;
        s = cwd + "/" + s;
    }
    if (s.size() > 4 * HOSTPATHS_MAX_PATH) return false;
    s = FoldAbsolute(s);
    if (s.size() > HOSTPATHS_MAX_PATH) return false;
    out = std::move(s);
    return true;
}

int LoadSave_ResolveBundlePath(std::string& out, const char* name) {
    out.clear();
    if (!name) return -1;
    std::string full;
    bool foreign = false;
    if (!LoadSave_FullPath(name, full, &foreign)) {
        return 0;
    }
    std::string program = CurrentProgramFolder();
    std::string rest;
    if (!foreign) {
        std::string cwd = HostPaths_CurrentFolder();
        if (InFolder(full, cwd, &rest)) {
            // The rest keeps the separator that begins it, so the program folder's own separator
            // and this one meet at the seam ("/game//x.txt"), which names the same file.
            if (BeginsWith(full, program, nullptr)) out = full;
            else out = program + (rest.empty() || cwd == "/" ? "" : "/") + rest;
        } else if (BeginsWith(full, CurrentWorkingDirectory(), &rest)) {
            out = program + rest;
        }
        if (!out.empty()) {
            if (!FitsLimit(out, name, false)) out.clear();
            return 0;
        }
    }
    if (g_sandboxOff.load() || AllowedPaths_ContainsPrefix(g_AllowedReadPaths, full.c_str())) out = full;
    return 0;
}

int LoadSave_ResolveSavePath(std::string& out, const char* name) {
    out.clear();
    if (!name || !name[0]) return -1;
    std::string full;
    bool foreign = false;
    if (!LoadSave_FullPath(name, full, &foreign)) {
        LoadSave_Log("Error! not allowing file operation with filename '%s'.\n", name);
        return 0;
    }
    std::string area = CurrentSaveArea();
    if (area.empty()) {
        // Without a save area nothing may be written: no folder to redirect into.
        LoadSave_Log("Error! not allowing file operation with filename '%s'.\n", full.c_str());
        return 0;
    }
    bool granted = AllowedPaths_ContainsPrefix(g_AllowedWritePaths, full.c_str());
    std::string rest;
    bool redirected = false;
    if (!foreign) {
        // A path already inside the save area stays as it is, also when the save area lies
        // inside the current folder (as it does when a game is started from the home folder):
        // tested after the current folder, a file saved on close under its resolved path would
        // land nested in the save area and never be found again by its name.
        if (BeginsWith(full, area, nullptr)) {
            out = full;
            redirected = true;
        } else if (InFolder(full, HostPaths_CurrentFolder(), &rest) || BeginsWith(full, CurrentWorkingDirectory(), &rest)) {
            out = area + rest;
            redirected = true;
        }
    }
    if (redirected) {
        if (!FitsLimit(out, name, true)) {
            out.clear();
            return 0;
        }
        if (granted) LoadSave_Log("Warning! Save location - redirected to: '%s'\n", out.c_str());
        return 0;
    }
    if (g_sandboxOff.load() || granted) {
        out = full;
        return 0;
    }
    LoadSave_Log("Error! not allowing file operation with filename '%s'.\n", full.c_str());
    return 0;
}

int LoadSave_ResolveBundlePath(char* out, size_t size, const char* name) {
    std::string path;
    int r = LoadSave_ResolveBundlePath(path, name);
    if (!CopyOut(out, size, path, name, false) && out && size) out[0] = '\0';
    return r;
}

int LoadSave_ResolveSavePath(char* out, size_t size, const char* name) {
    std::string path;
    int r = LoadSave_ResolveSavePath(path, name);
    if (!CopyOut(out, size, path, name, true) && out && size) out[0] = '\0';
    return r;
}

// ---- plain file helpers ---------------------------------------------------------------------

FILE* File_OpenUTF8(const char* path, const char* mode) {
    if (!path || !path[0] || !mode) return nullptr;
    FILE* f = std::fopen(path, mode);
    if (!f) return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

bool File_Exists(const char* path) {
    FILE* f = File_OpenUTF8(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

uint8_t* File_ReadAll(const char* path, int32_t* length) {
    if (length) *length = 0;
    FILE* f = File_OpenUTF8(path, "rb");
    if (!f) return nullptr;
    struct stat st;
    // A file whose length does not fit the 32-bit length is refused rather than read cut short.
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0 || (uint64_t)st.st_size >= 0xFFFFFFFFull) {
        std::fclose(f);
        return nullptr;
    }
    size_t size = (size_t)st.st_size;
    uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(size + 1, __FILE__, __LINE__, false));
    if (!block) {
        std::fclose(f);
        return nullptr;
    }
    size_t got = size ? std::fread(block, 1, size, f) : 0;
    std::fclose(f);
    block[got] = 0;
    if (length) *length = (int32_t)(uint32_t)got;
    return block;
}

bool Directory_CreatePath(char* path) {
    if (!path || !path[0]) return false;
    std::string p(path);
    ToForwardSlashes(p);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::strcpy(path, p.c_str());  // cut in place: never longer than the original
    return Directory_CreatePath(p);
}

bool Directory_CreatePath(const std::string& text) {
    if (text.empty()) return false;
    std::string p(text);
    ToForwardSlashes(p);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (HostPaths_IsDirectory(p.c_str())) return true;
    size_t cut = p.rfind('/');
    if (cut == std::string::npos) return false;
    std::string parent = cut == 0 ? std::string("/") : p.substr(0, cut);
    if (!Directory_CreatePath(parent)) return false;
    return HostPaths_MakeDirectory(p.c_str());
}

void File_CreateParentDirectory(const char* path) {
    if (!path) return;
    std::string p(path);
    ToForwardSlashes(p);
    size_t cut = p.rfind('/');
    if (cut == std::string::npos) return;
    Directory_CreatePath(cut == 0 ? std::string("/") : p.substr(0, cut));
}

// ---- whole-file operations ---------------------------------------------------------------------

bool LoadSave_BundleFileExists(const char* name) {
    std::string path;
    LoadSave_ResolveBundlePath(path, name);
    return !path.empty() && File_Exists(path.c_str());
}

bool LoadSave_SaveFileExists(const char* name) {
    std::string path;
    LoadSave_ResolveSavePath(path, name);
    return !path.empty() && File_Exists(path.c_str());
}

uint8_t* LoadSave_ReadBundleFile(const char* name, int32_t* length) {
    if (length) *length = 0;
    std::string path;
    LoadSave_ResolveBundlePath(path, name);
    return path.empty() ? nullptr : File_ReadAll(path.c_str(), length);
}

uint8_t* LoadSave_ReadSaveFile(const char* name, int32_t* length) {
    if (length) *length = 0;
    std::string path;
    LoadSave_ResolveSavePath(path, name);
    return path.empty() ? nullptr : File_ReadAll(path.c_str(), length);
}

namespace {

// The readers of asynchronous file reads: a few threads share one queue, so a large texture
// group queues its files instead of starting a thread per file.
constexpr size_t kAsyncReadThreads = 2;

struct AsyncRead {
    std::string path;
    LoadSave_ReadCallback callback;
    void* userData;
};

struct AsyncReaders {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<AsyncRead> queue;
    std::vector<std::thread> threads;
    bool finishing = false;  // the readers end once the queue is empty
};

AsyncReaders& Readers()
{
    static AsyncReaders* readers = new AsyncReaders();  // lives to the end of the process
    return *readers;
}

void ReaderLoop()
{
    AsyncReaders& r = Readers();
    for (;;) {
        AsyncRead job;
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.wake.wait(hold, [&r] { return r.finishing || !r.queue.empty(); });
            if (r.queue.empty()) return;
            job = std::move(r.queue.front());
            r.queue.pop_front();
        }
        int32_t length = 0;
        uint8_t* data = job.path.empty() ? nullptr : File_ReadAll(job.path.c_str(), &length);
        job.callback(data, length, job.userData);
    }
}

}  // namespace

bool LoadSave_ReadFileAsync(const char* name, LoadSave_ReadCallback callback, void* userData) {
    if (!name || !callback) return false;
    std::string path;
    LoadSave_ResolveBundlePath(path, name);
    AsyncReaders& r = Readers();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.finishing) return false;
    try {
        if (r.threads.size() < kAsyncReadThreads && r.threads.size() < r.queue.size() + 1)
            r.threads.emplace_back(ReaderLoop);
        r.queue.push_back({std::move(path), callback, userData});
    } catch (...) {
        if (r.threads.empty()) return false;
    }
    r.wake.notify_one();
    return true;
}

void LoadSave_FinishAsyncReads() {
    AsyncReaders& r = Readers();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.finishing = true;
        threads.swap(r.threads);
    }
    r.wake.notify_all();
    for (std::thread& t : threads) t.join();  // every queued read completes first
    std::lock_guard<std::mutex> hold(r.lock);
    r.finishing = false;
}

bool LoadSave_WriteSaveFile(const char* name, const void* data, size_t length) {
    std::string path;
    LoadSave_ResolveSavePath(path, name);
    if (path.empty()) return false;
    File_CreateParentDirectory(path.c_str());
    FILE* f = File_OpenUTF8(path.c_str(), "wb");
    if (!f) return false;
    size_t written = length && data ? std::fwrite(data, 1, length, f) : 0;
    bool ok = std::fclose(f) == 0;
    // A short write (a full disk) is a failed save, not a saved file cut short.
    return ok && written == (data ? length : 0);
}

bool LoadSave_DeleteSaveFile(const char* name) {
    std::string path;
    LoadSave_ResolveSavePath(path, name);
    return !path.empty() && HostPaths_DeleteFile(path.c_str());
}
