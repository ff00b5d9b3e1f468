// Native extension libraries (see Extension_DLL.h).
//
// Libraries are loaded only from the program folder, by absolute path: a name that would reach
// outside it (an absolute path elsewhere, a ".." step) is refused, the save area (which scripts
// and downloads write to) is never consulted and the system's library search is never used, since
// a library of the game's name found there would otherwise run as native code in its place.
//
// Calls go through function types fixed at compile time: the 62 mixed forms (0 to 4 parameters,
// each a double or a text pointer, returning a double or a text) and the 24 numeric forms (5 to
// 16 doubles) are instantiated from templates, so every function receives exactly its declared
// parameter list in the platform's calling convention, with no foreign-call library.
#include "Files/Extension/Extension_DLL.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

void (*g_pExtensionOutputHook)(const char* line) = nullptr;

namespace {

// One formatted line to a console channel and to the test hook.
void OutputTo(TConsole& console, const char* format, va_list args)
{
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    console.Output("%s", buffer);
    if (g_pExtensionOutputHook) g_pExtensionOutputHook(buffer);
}

}  // namespace

void Extension_Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OutputTo(ErrorConsole, format, args);
    va_end(args);
}

namespace {

// The table owns its records; destroying it at program end deletes them (libraries stay loaded).
struct FunctionTable {
    std::vector<DLL_RFunction*> slots;
    ~FunctionTable() {
        for (DLL_RFunction* r : slots) delete r;
    }
};

std::vector<DLL_RFunction*>& Table()
{
    static FunctionTable table;
    return table.slots;
}
int32_t g_DLLFunctionCount = 0;   // defined records: slots 0 .. count-1

std::string LastInspectedPath;
std::string LastInspection;

void DebugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugOut(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OutputTo(DebugConsole, format, args);
    va_end(args);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits a path into its components, dropping empty ones and "."; false on a ".." component.
bool Components(const std::string& path, std::vector<std::string>& out)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") out.push_back(part);
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string DLL_ResolveInProgramFolder(const char* name)
{
    if (!name || !*name) return "";
    // The game's folder only: before it is known nothing resolves (the current folder is not
    // a stand-in for it).
    std::string folder = LoadSave_GetProgramFolder(false);
    if (folder.empty() || folder[0] != '/') return "";
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    std::vector<std::string> base, parts;
    if (!Components(folder, base)) return "";
    if (!Components(n, parts) || parts.empty()) return "";
    if (n[0] == '/') {
        // An absolute name is accepted only inside the program folder.
        if (parts.size() <= base.size()) return "";
        for (size_t i = 0; i < base.size(); ++i)
            if (parts[i] != base[i]) return "";
        parts.erase(parts.begin(), parts.begin() + static_cast<long>(base.size()));
    }
    std::string path;
    for (const std::string& p : base) path += "/" + p;
    for (const std::string& p : parts) path += "/" + p;
    return path;
}

// ---- loading ----------------------------------------------------------------------------------

namespace {

// Opens a resolved library path, or else one of its name variants in the same folder, with the
// given dlopen flags; the system's reason for the last failed load goes to systemText and that
// load's path to failedPath.
void* OpenLibrary(const std::string& resolved, int flags, std::string* systemText, std::string* failedPath = nullptr)
{
    auto failed = [&](const std::string& path) {
        const char* e = dlerror();
        if (systemText) *systemText = e ? e : "";
        if (failedPath) *failedPath = path;
    };
    void* module = dlopen(resolved.c_str(), flags);
    if (!module) {
        failed(resolved);
        // Variants of the name, in the same folder only: "<stem>.so" beside the platform's
        // "lib<stem>.so", then the architecture-suffixed names. Each is tried in turn, so the
        // reason kept is that of the last one.
        size_t slash = resolved.find_last_of('/');
        std::string folder = resolved.substr(0, slash + 1);
        std::string bare = resolved.substr(slash + 1);
        size_t dot = bare.find('.');
        if (dot != std::string::npos) {
            const std::string stem = bare.substr(0, dot);
            static const char* const kForms[] = {"%s.so",     "lib%s.so",     "%s_x64.so",   "lib%s_x64.so",
                                                 "%s_arm.so", "lib%s_arm.so", "%s_arm64.so", "lib%s_arm64.so"};
            for (const char* form : kForms) {
                char name[1024];
                std::snprintf(name, sizeof name, form, stem.c_str());
                const std::string candidate = folder + name;
                if (candidate == resolved) continue;   // the load just tried
                module = dlopen(candidate.c_str(), flags);
                if (module) break;
                failed(candidate);
            }
        }
    }
    return module;
}

}  // namespace

void* DLL_Load(const char* library, const char* function, bool reuse, char* pathOut, size_t pathSize)
{
    if (!library) library = "";
    std::string resolved = DLL_ResolveInProgramFolder(library);
    const bool refused = resolved.empty();
    if (refused) resolved = library;
    if (pathOut && pathSize > 0) {
        std::strncpy(pathOut, resolved.c_str(), pathSize - 1);
        pathOut[pathSize - 1] = 0;
    }
    if (reuse && !refused) {
        void* module = nullptr;
        for (int32_t i = 0; i < g_DLLFunctionCount; ++i)
            if (Table()[static_cast<size_t>(i)]->libraryName == resolved) module = Table()[static_cast<size_t>(i)]->module;
        if (module) return module;
    }
    if (refused) {
        Extension_Output("LoadLibraryW(\"%s\") for function \"%s\" failed with error code %d (\"%s\")%s%s\n", library,
                         function ? function : "", EACCES,
                         "only libraries inside the program folder may be loaded", "", "");
        return nullptr;
    }
    // While the library and its name variants load, the library's folder is the current one (what
    // the library does as it loads finds the files beside it); the caller's folder is restored
    // afterwards. Without a known current folder nothing is changed, since it could not be restored.
    char saved[4096];
    const size_t slash = resolved.find_last_of('/');
    const bool moved = slash != std::string::npos && slash > 0 && getcwd(saved, sizeof saved) &&
                       chdir(resolved.substr(0, slash + 1).c_str()) == 0;
    std::string systemText, failedPath;
    void* module = OpenLibrary(resolved, RTLD_NOW | RTLD_LOCAL, &systemText, &failedPath);
    if (moved && chdir(saved) != 0) {
        // The caller's folder has gone meanwhile: there is nothing to return to.
    }
    if (module) return module;
    // The code of the last failed load: its file is missing, or is there and is no library the
    // system can load.
    struct stat st;
    const int code = stat(failedPath.c_str(), &st) != 0 ? ENOENT : ENOEXEC;
    while (!systemText.empty() && (systemText.back() == '\n' || systemText.back() == '\r')) systemText.pop_back();
    if (resolved != LastInspectedPath) {
        LastInspectedPath = resolved;
        LastInspection = DLL_InspectFile(resolved.c_str());
    }
    const bool diag = !LastInspection.empty();
    Extension_Output("LoadLibraryW(\"%s\") for function \"%s\" failed with error code %d (\"%s\")%s%s\n", resolved.c_str(),
                     function ? function : "", code, systemText.empty() ? "?" : systemText.c_str(), diag ? ". " : "",
                     diag ? LastInspection.c_str() : "");
    return nullptr;
}

namespace {

// A function the library itself exports. A name that only one of the libraries it depends on
// defines (the C library's, say) is not found, so a script reaches no function the library does
// not offer.
void* OwnSymbol(void* module, const char* name)
{
    void* address = dlsym(module, name);
    if (!address) return nullptr;
    struct link_map* own = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
    Dl_info info;
    struct link_map* holder = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own) return nullptr;
    return address;
}

}  // namespace

void* DLL_FindFunction(void* module, const char* libraryPath, const char* function, int32_t* callKind, int n,
                       const int32_t* kinds)
{
    if (!module || !function) return nullptr;
    if (void* a = OwnSymbol(module, function)) {
        *callKind = 0;
        return a;
    }
    int size = 0;
    for (int i = 0; i < n; ++i) size += kinds && kinds[i] != 0 ? 4 : 8;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "_%s@%d", function, size);
    if (void* a = OwnSymbol(module, buffer)) {
        *callKind = 1;
        return a;
    }
    // The built-in signature: its decorated name, then the name this platform's C++ compilers
    // give void name(RValue&, CInstance*, CInstance*, int, RValue*).
    std::snprintf(buffer, sizeof buffer, "?%s@@YAXAEAURValue@@PEAVCInstance@@1HPEAU1@@Z", function);
    void* a = OwnSymbol(module, buffer);
    if (!a) {
        std::snprintf(buffer, sizeof buffer, "_Z%zu%sR6RValueP9CInstanceS2_iPS_", std::strlen(function), function);
        a = OwnSymbol(module, buffer);
    }
    if (a) {
        *callKind = 2;
        return a;
    }
    if (!kinds) return nullptr;
    std::string list;
    for (int i = 0; i < n; ++i) {
        if (i) list += ", ";
        list += std::to_string(kinds[i]);
    }
    Extension_Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", function,
                     libraryPath ? libraryPath : "", list.c_str());
    return nullptr;
}

bool DLL_IsLoaded(const char* library)
{
    const std::string resolved = DLL_ResolveInProgramFolder(library);
    if (resolved.empty()) return false;
    void* module = OpenLibrary(resolved, RTLD_NOW | RTLD_NOLOAD, nullptr);
    if (module) dlclose(module);   // drops the reference the query took
    return module != nullptr;
}

int DLL_Define(const char* library, const char* function, int, int n, const int32_t* kinds, int resultKind)
{
    if (!function) function = "";
    if (n > 16) {
        DebugOut("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n", function, n);
        return -1;
    }
    if (n > 4)
        for (int i = 0; i < n; ++i)
            if (kinds && kinds[i] != 0) {
                DebugOut("ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n",
                         function);
                return -1;
            }
    // Room for any path the platform can load, so the record keeps the whole resolved path and a
    // long one is never cut to a prefix that another library's path could share.
    char path[PATH_MAX];
    void* module = DLL_Load(library, function, true, path, sizeof path);
    if (!module) return -1;
    std::vector<DLL_RFunction*>& table = Table();
    int index = -1;
    for (int32_t i = 0; i < g_DLLFunctionCount; ++i)
        if (table[static_cast<size_t>(i)]->libraryName == path && table[static_cast<size_t>(i)]->functionName == function)
            index = i;
    if (index < 0) {
        if (static_cast<size_t>(g_DLLFunctionCount) == table.size()) table.resize(table.size() + 5, nullptr);
        DLL_RFunction* record = new DLL_RFunction();
        record->module = module;
        record->libraryName = path;
        record->functionName = function;
        record->address = DLL_FindFunction(module, path, function, &record->callKind, n, kinds);
        if (!record->address) {
            delete record;
            return -1;
        }
        table[static_cast<size_t>(g_DLLFunctionCount)] = record;
        index = g_DLLFunctionCount++;
    }
    DLL_RFunction* record = table[static_cast<size_t>(index)];
    if (!record->module) {
        // Its library was freed: the redefinition takes the new load and looks the function up
        // again, so the native index becomes callable once more.
        int32_t kind = 0;
        void* address = DLL_FindFunction(module, path, function, &kind, n, kinds);
        if (!address) return -1;
        record->module = module;
        record->address = address;
        record->callKind = kind;
    }
    record->argCount = n;
    for (int i = 0; i < n; ++i) record->argTypes[i] = kinds && kinds[i] != 0 ? 1 : 0;
    record->returnType = resultKind == 1 ? 1 : 0;
    if (record->functionName.find("RegisterCallbacks") != std::string::npos && record->module) {
        using Register = void (*)(void*, void*, void*, void*);
        reinterpret_cast<Register>(record->address)(reinterpret_cast<void*>(&AsyncEvent_Post),
                                                    reinterpret_cast<void*>(&DsMap_CreateEx),
                                                    reinterpret_cast<void*>(&DsMap_AddDouble),
                                                    reinterpret_cast<void*>(&DsMap_AddString));
    }
    return index;
}

void DLL_FreeByName(const char* path)
{
    if (!path) return;
    bool unloaded = false;
    for (int32_t i = 0; i < g_DLLFunctionCount; ++i) {
        DLL_RFunction* r = Table()[static_cast<size_t>(i)];
        if (r->libraryName != path || !r->module) continue;
        if (!unloaded) dlclose(r->module);
        unloaded = true;
        r->module = nullptr;
    }
}

int DLL_LoadAndCall(const char* library, const char* function, const char* argument)
{
    char path[PATH_MAX];
    void* module = DLL_Load(library, function, false, path, sizeof path);
    if (!module) return -1;
    int32_t kind = 0;
    const int32_t kinds[1] = {1};
    void* address = DLL_FindFunction(module, path, function, &kind, 1, kinds);
    if (!address) return -1;
    reinterpret_cast<void (*)(const char*)>(address)(argument ? argument : "");
    return 0;
}

void Extension_LoadNativeLibrary(const char* files, const char* function, const char* argument)
{
    const std::string list = files ? files : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        const std::string piece = list.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (IsRegularFile(DLL_ResolveInProgramFolder(piece.c_str()))) {
            DLL_LoadAndCall(piece.c_str(), function, argument);
            return;
        }
    }
    DebugOut("Failed to initialized extension, tried files: %s.\n", list.c_str());
}

DLL_RFunction* DLL_GetFunction(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= Table().size()) return nullptr;
    return Table()[static_cast<size_t>(index)];
}

int DLL_FunctionCount() { return g_DLLFunctionCount; }

// ---- call dispatch ----------------------------------------------------------------------------

namespace {

template <typename R, typename... P>
R Invoke(void* address, P... p)
{
    return reinterpret_cast<R (*)(P...)>(address)(p...);
}

// Builds the parameter list one declared argument at a time (double or text pointer) and calls
// through the function type of the finished list: 31 lists for each of the two answers.
template <typename R, typename... P>
R CallMixed(const DLL_RFunction& f, const double* reals, const char* const* texts, P... done)
{
    constexpr int i = static_cast<int>(sizeof...(P));
    if constexpr (i < 4) {
        if (i < f.argCount) {
            if (f.argTypes[i] == 0) return CallMixed<R, P..., double>(f, reals, texts, done..., reals[i]);
            return CallMixed<R, P..., const char*>(f, reals, texts, done..., texts[i]);
        }
    }
    return Invoke<R, P...>(f.address, done...);
}

template <typename R, size_t... I>
R CallDoubles(void* address, const double* reals, std::index_sequence<I...>)
{
    return Invoke<R, decltype(static_cast<void>(I), 0.0)...>(address, reals[I]...);
}

template <typename R, size_t... N>
constexpr auto NumberForms(std::index_sequence<N...>)
{
    return std::array<R (*)(void*, const double*), sizeof...(N)>{
        +[](void* a, const double* r) { return CallDoubles<R>(a, r, std::make_index_sequence<N + 5>{}); }...};
}

// The 12 numeric forms (5 to 16 doubles) for each answer.
const auto kRealForms = NumberForms<double>(std::make_index_sequence<12>{});
const auto kTextForms = NumberForms<const char*>(std::make_index_sequence<12>{});

void TakeText(RValue* result, const char* text)
{
    RValue_AssignString(result, text ? text : "");
}

}  // namespace

void DLL_Call(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result)
{
    RValue_AssignReal(result, 0);
    if (index < 0 || index >= g_DLLFunctionCount) return;
    DLL_RFunction* f = Table()[static_cast<size_t>(index)];
    if (!f || !f->module) return;
    if (f->callKind == 2) {
        reinterpret_cast<BuiltinFunctionPtr>(f->address)(*result, self, other, argc, args);
        return;
    }
    if (f->callKind != 0 && f->callKind != 1) return;
    if (argc != f->argCount) return;
    double reals[16] = {};
    const char* texts[16] = {};
    for (int i = 0; i < argc && i < 16; ++i) {
        RValue* v = &args[i];
        switch (RValue_Kind(v)) {
            case VALUE_REAL:
            case VALUE_BOOL:
            case VALUE_INT32:
            case VALUE_REF:
            case VALUE_INT64: reals[i] = Arg_GetReal(argc, args, i); break;
            case VALUE_STRING: texts[i] = v->pRefString ? v->pRefString->Text() : nullptr; break;
            case VALUE_PTR: texts[i] = static_cast<const char*>(v->ptr); break;
            default: break;
        }
    }
    if (g_Options.extNoCall) return;
    if (argc <= 4) {
        if (f->returnType == 1) TakeText(result, CallMixed<const char*>(*f, reals, texts));
        else RValue_AssignReal(result, CallMixed<double>(*f, reals, texts));
        return;
    }
    const size_t form = static_cast<size_t>(argc - 5);
    if (form >= kRealForms.size()) return;
    if (f->returnType == 1) TakeText(result, kTextForms[form](f->address, reals));
    else RValue_AssignReal(result, kRealForms[form](f->address, reals));
}

// ---- inspection -------------------------------------------------------------------------------

const char* DLL_MachineTypeName(uint32_t code)
{
    switch (code) {
        case 0x0001: return "TARGET_HOST";
        case 0x014C: return "x86/I386";
        case 0x0162: return "R3000";
        case 0x0166: return "R4000";
        case 0x0168: return "R10000";
        case 0x0169: return "WCEMIPSV2";
        case 0x0184: return "ALPHA";
        case 0x01A2: return "SH3";
        case 0x01A3: return "SH3DSP";
        case 0x01A4: return "SH3E";
        case 0x01A6: return "SH4";
        case 0x01A8: return "SH5";
        case 0x01C0: return "ARM";
        case 0x01C2: return "THUMB";
        case 0x01C4: return "ARMNT";
        case 0x01D3: return "AM33";
        case 0x01F0: return "POWERPC";
        case 0x01F1: return "POWERPCFP";
        case 0x0200: return "IA64";
        case 0x0266: return "MIPS16";
        case 0x0284: return "ALPHA64";
        case 0x0366: return "MIPSFPU";
        case 0x0466: return "MIPSFPU16";
        case 0x0520: return "TRICORE";
        case 0x0CEF: return "CEF";
        case 0x0EBC: return "EBC";
        case 0x8664: return "x64/AMD64";
        case 0x9041: return "M32R";
        case 0xAA64: return "ARM64";
        case 0xC0EE: return "CEE";
        default: return "Unknown";
    }
}

const char* DLL_ElfMachineName(uint32_t code)
{
    switch (code) {
        case 3: return "x86/I386";
        case 8: return "MIPS";
        case 20: return "POWERPC";
        case 21: return "POWERPC64";
        case 22: return "S390";
        case 40: return "ARM";
        case 50: return "IA64";
        case 62: return "x64/AMD64";
        case 183: return "ARM64";
        case 243: return "RISCV";
        case 258: return "LOONGARCH";
        default: return "Unknown";
    }
}

namespace {

constexpr uint32_t kGameElfMachine = 62;   // this program is built for x86-64

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

bool ReadAt(int fd, uint64_t offset, void* out, size_t n)
{
    return pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

uint16_t Le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t Le32(const uint8_t* b) { return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24; }

}  // namespace

std::string DLL_InspectFile(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) return "File doesn't exist.";
    if (S_ISDIR(st.st_mode)) return "Path points to a directory, not a file.";
    FileCloser file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return "Couldn't open the file for inspection.";
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0) return "The file is empty.";
    if (size <= 64) return "The file is too small to be a valid DLL.";
    uint8_t head[4];
    if (!ReadAt(file.fd, 0, head, 2)) return "Couldn't check the PE signature for the file.";
    const uint16_t first = Le16(head);
    char text[512];
    if (first == 0x457F && ReadAt(file.fd, 2, head + 2, 2) && Le16(head + 2) == 0x464C) {
        // An ELF file: the loadable kind here when it is a 64-bit little-endian x86-64 object.
        uint8_t ident[20];
        if (!ReadAt(file.fd, 0, ident, sizeof ident)) return "Couldn't check the ELF header of the file.";
        const uint32_t machine = ident[5] == 2 ? static_cast<uint32_t>(ident[18] << 8 | ident[19]) : Le16(ident + 18);
        if (machine == kGameElfMachine && ident[4] == 2 && ident[5] == 1) return "";
        if (machine == kGameElfMachine) return "The file is a 32-bit or big-endian ELF file; the game needs a 64-bit one.";
        // The ELF codes of the four machines a Windows library's type is named for: x86, IA64,
        // x64 and ARM64.
        const bool known = machine == 3 || machine == 50 || machine == 62 || machine == 183;
        std::snprintf(text, sizeof text, "%s mismatch - library is ELF machine %u (%s), game is ELF machine %u (%s).",
                      known ? "Machine type" : "Possible machine type", machine, DLL_ElfMachineName(machine),
                      kGameElfMachine, DLL_ElfMachineName(kGameElfMachine));
        return text;
    }
    if (first != 0x5A4D) {
        const char* added = "";
        if (first == 0xFACE || first == 0xFACF) {
            if (ReadAt(file.fd, 2, head + 2, 2) && Le16(head + 2) == 0xFEED) added = " Looks like a Mac binary (DyLib).";
        } else if (first == 0xFECA) {
            if (ReadAt(file.fd, 2, head + 2, 2) && Le16(head + 2) == 0xBEBA) added = " Looks like a Mac binary (DyLib).";
        }
        std::snprintf(text, sizeof text, "The file is not a valid library (expected a 0x457f signature, got 0x%04x).%s",
                      first, added);
        return text;
    }
    // A Windows DLL: its headers are checked as far as they go, then it is named for what it is.
    uint8_t b[4];
    if (!ReadAt(file.fd, 60, b, 4)) return "Couldn't read the PE offset from the file.";
    const uint32_t peOffset = Le32(b);
    if (static_cast<uint64_t>(peOffset) + 18 >= size || !ReadAt(file.fd, peOffset, b, 4)) {
        std::snprintf(text, sizeof text,
                      "The file is not a valid DLL (file size of %lluB is too small to fit a PE header at reported offset %u).",
                      static_cast<unsigned long long>(size), peOffset);
        return text;
    }
    const uint32_t signature = Le32(b);
    if (signature != 0x00004550) {
        std::snprintf(text, sizeof text,
                      "The file is not a valid DLL (expected PE header at offset %u to start with 0x00004550, got 0x%08x).",
                      peOffset, signature);
        return text;
    }
    if (!ReadAt(file.fd, peOffset + 4ull, b, 2)) return "Couldn't check the PE signature for the file.";
    const uint32_t machine = Le16(b);
    std::snprintf(text, sizeof text, "The file is a Windows DLL of type %u (%s), which cannot be loaded here.", machine,
                  DLL_MachineTypeName(machine));
    return text;
}
