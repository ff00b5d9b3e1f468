/*
 * Gives the fuzz targets a shared runtime: a list of targets filled during static initialisation,
 * a value wrapper that releases what it holds, and an engine set up once per process inside a
 * temporary folder. Fuzz_Init has to come before Fuzz_Call, which looks built-ins up in the table
 * it fills. A target that loads data files goes through Fuzz_LoadGame and then Fuzz_FreeGame,
 * which ends in Fuzz_EndInput to clear the global tables before the next input.
 */
#include "fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Object/Object_Class.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Wiring.h"
#include "Files/Sound/Audio_Group/AudioGroup.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Log.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Host/Paths/Host_Paths.h"
#include "Platform/Console.h"
#include "fuzz/FuzzTarget.h"

// ---- registry -------------------------------------------------------------------------------

namespace {
// A function-local static is built on first use, so registrations made by static initialisers find
// it constructed whatever order they run in.
std::vector<FuzzTargetEntry>& Registry()
{
    static std::vector<FuzzTargetEntry> targets;
    return targets;
}
}  // namespace

// Returns true so that ZK_FUZZ_TARGET can initialise a static bool with it, which is what makes
// the registration happen without a call from main.
bool Fuzz_Register(const char* name, FuzzEntry entry)
{
    Registry().push_back({name, entry});
    return true;
}

const std::vector<FuzzTargetEntry>& Fuzz_Targets() { return Registry(); }

void Fuzz_CheckFailed(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

// ---- values ---------------------------------------------------------------------------------

FuzzVal::FuzzVal()
{
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
}
FuzzVal::FuzzVal(double d)
{
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
}
FuzzVal::FuzzVal(const char* text) : FuzzVal() { RValue_AssignString(&v, text); }
FuzzVal::FuzzVal(const FuzzVal& o) { RValue_CopyConstruct(&v, &o.v); }
FuzzVal& FuzzVal::operator=(const FuzzVal& o)
{
    RValue_Assign(&v, &o.v);
    return *this;
}
FuzzVal::~FuzzVal()
{
    // Bits outside the kind mask are cleared so that RValue_Free sees the bare kind.
    v.kind &= RVALUE_KIND_MASK;
    RValue_Free(&v);
}
// Undefined, strings and the other kinds give -1, which a caller cannot tell from a stored -1.
double FuzzVal::Real() const
{
    switch (RValue_Kind(&v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v.val;
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: return -1;
    }
}

// ---- the sandbox ----------------------------------------------------------------------------

namespace {
std::string g_root, g_program, g_save;

void RemoveSandbox()
{
    if (!g_root.empty()) HostPaths_RemoveTree(g_root.c_str());
}
}  // namespace

const std::string& Fuzz_SaveArea() { return g_save; }
const std::string& Fuzz_Root() { return g_root; }
const std::string& Fuzz_ProgramFolder() { return g_program; }

bool Fuzz_WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    Directory_CreatePath(path.substr(0, path.rfind('/')));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    // Closing flushes buffered bytes, so a full disk may show only at fclose; both results count.
    return (std::fclose(f) == 0) && ok;
}

void Fuzz_Init()
{
    static bool done = false;
    if (done) return;
    done = true;
#ifdef ZK_LIBFUZZER
    // The console writes to standard output; libFuzzer reports on standard error.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
#endif
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/zkfuzzXXXXXX";
    if (mkdtemp(pattern)) {
        g_root = pattern;
        g_program = g_root + "/game/";
        Directory_CreatePath(g_program);
        Directory_CreatePath(g_root + "/xdg");
        // The variable points into the sandbox before the save prefix is read further down.
        setenv("XDG_DATA_HOME", (g_root + "/xdg").c_str(), 1);
        if (chdir(g_program.c_str()) != 0) std::perror("chdir");
        std::atexit(RemoveSandbox);
    }
    // Every built-in family, as the first pass registers them for a game (the data files' FUNC
    // chunks name them); nothing registers again per input.
    Variable_InitTables(16, 1024, 0);
    if (!g_pGCObjectContainer) g_pGCObjectContainer = new GCObjectContainer();
    Function_Clear();
    g_GameHeader = GameHeader();
    g_GameHeader.gameName = "FuzzGame";
    g_GameHeader.major = 2;
    Runner_InstallBuiltinGroups();
    Runner_RegisterFunctions();
    g_pfnRegisterFunctions = nullptr;

    LoadSave_Reset();
    LoadSave_SetGameName("FuzzGame", false);
    LoadSave_SetProgramFolder(g_program.c_str());
    LoadSave_SetWorkingDirectory(g_program.c_str());
    g_save = LoadSave_GetSavePrePend();
    LoadSave_SetLogHook([](const char*) {});
    DS_SetLogHook([](int, const char*) {});
    Console_SetOutputCallback([](const char*) {});

    g_pRuntimeErrorHook = [](const char*) {};
    g_ErrorThrowMode = true;
    g_ErrorSuppressed = false;
    g_ErrorHeadless = true;
    g_ErrorAborted = false;
}

// An unknown name aborts, so a misspelt built-in cannot pass for a call that did nothing. The
// result starts undefined and stays so if the built-in throws before setting it. Exceptions other
// than ZKKSLException leave the function.
FuzzVal Fuzz_Call(const char* name, std::initializer_list<FuzzVal> args)
{
    FuzzVal result;
    int id = -1;
    if (!Function_Find(name, &id)) Fuzz_CheckFailed(name, __FILE__, __LINE__);
    BuiltinFunction* entry = Function_Entry(id);
    if (!entry) Fuzz_CheckFailed(name, __FILE__, __LINE__);
    std::vector<RValue> raw;
    for (const FuzzVal& a : args) raw.push_back(a.v);  // borrowed, as the table's callers do
    BuiltinFunction* saved = CurrentBuiltinEntry;
    CurrentBuiltinEntry = entry;
    try {
        entry->function(result.v, nullptr, nullptr, static_cast<int>(raw.size()), raw.empty() ? nullptr : raw.data());
    } catch (const ZKKSLException&) {
    }
    CurrentBuiltinEntry = saved;
    // The error flags are cleared so that an error in this call does not carry over into the next
    // one.
    g_ErrorRaised = false;
    g_ErrorAborted = false;
    return result;
}

std::string Fuzz_Text(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // c_str() ends in a zero, so strlen stops even when the input holds none. The bytes 'a', 'b',
    // 0, 'c' give "ab".
    text.resize(std::strlen(text.c_str()));
    return text;
}

void Fuzz_EndInput()
{
    DsAll_Free();
    Buffer_FreeAll();
    Buffer_AsyncReset();
    File_CloseAll();
    AsyncEvent_DropAll();
    TempString_Reset();
    // A full collection frees what the input made. The targets run headless (no dialogs), and a
    // headless run's GC_Collect does nothing, so the flag is lowered around it: without this the
    // targets that make script objects grow by every input's objects.
    g_ErrorHeadless = false;
    GC_Collect();
    g_ErrorHeadless = true;
    g_ErrorRaised = false;
    g_ErrorAborted = false;
}

// ---- data files -----------------------------------------------------------------------------

bool Fuzz_LoadGame(std::vector<uint8_t>& image, const std::vector<const char*>& only)
{
    Fuzz_Init();
    if (!only.empty()) {
        // Chunks the listed loaders lean on stay: the header, strings, texture pages and records.
        static const char* const kKept[] = {"GEN8", "GEN7", "GENL", "STRG", "TPAG", "TXTR"};
        std::vector<DataChunk> chunks;
        std::string error;
        GameData_WalkChunks(image.data(), image.size(), chunks, error);
        for (const DataChunk& c : chunks) {
            bool keep = false;
            for (const char* k : kKept) keep = keep || std::strcmp(c.tag, k) == 0;
            for (const char* k : only) keep = keep || std::strcmp(c.tag, k) == 0;
            // c.offset points at the chunk's data, 8 bytes after its tag: data at 108 means the
            // tag is at 100 to 103. Only those four bytes change, so the offsets of later chunks
            // stay valid.
            if (!keep) std::memcpy(image.data() + c.offset - 8, "HELP", 4);
        }
    }
    // The data and error of a previous load are dropped first, so that the outcome belongs to this
    // image alone.
    GameData_Free();
    GameData_ClearError();
    BuiltinVar_Init();
    // An image refused by the first pass returns here, before LoadGameData runs.
    if (!GameData_PreLoad(image.data(), image.size())) return false;
    GameData_SetImage(image.data(), image.size());
    return LoadGameData();
}

// The tables made by the load go before GameData_Free drops the data, and the collection in
// Fuzz_EndInput comes last, once those tables no longer hold objects.
void Fuzz_FreeGame()
{
    // The sound and audio-group tables live in global tables until the next load replaces them.
    Audio_FreeSoundTables();
    AudioGroup_FreeTable();
    Particle_FreeAll();
    Room_FreeAll();
    Object_Free();
    GameData_Free();
    GameData_ClearError();
    BuiltinVar_Clear();
    Fuzz_EndInput();
}
