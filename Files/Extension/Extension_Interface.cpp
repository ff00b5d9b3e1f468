// The runner interface table for native extensions (see Extension_Interface.h).
#include "Files/Extension/Extension_Interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Run/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/RobinHoodMaps.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

// Builds the table of runner services that a native extension library calls back into, and holds
// the adapters that fill it. Extension_FillRunnerInterface turns the functions into plain pointers
// and copies them out in a fixed order. A library then calls a slot with raw arguments, so the
// adapters bring plain ints, null pointers and negative sizes into the form the runner's own
// functions take. Adapters that need the data structure or buffer mutex hold it over lookup and
// use together. The path and Base64 functions outside the anonymous namespace sit in the table too
// and turn the runner's status codes into bools.
int32_t g_ExtensionInterfaceFlag = 0;

namespace {

// ---- consoles and errors --------------------------------------------------------------------

void PrintDebug(const char* format, ...)
{
    if (!format) return;  // the C library's formatter reads through a null format and ends the program
    char buffer[1024];   // longer texts are cut
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The finished text is an argument of "%s" and not the format itself, so percent signs in it
    // are printed and not read as conversions again.
    DebugConsole.Output("%s", buffer);
}

// Formats twice: a first run without a buffer gives the length, the second writes into a block of
// exactly that size plus the terminator, so long texts are not cut as in PrintDebug.
void PrintOutput(const char* format, ...)
{
    if (!format) return;  // the C library's formatter reads through a null format and ends the program
    // A va_list is used up by the call that reads it, so the measuring run works on a copy and
    // args stays fresh for the real one.
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // vsnprintf returns a negative number when the format cannot be converted; then nothing is
    // printed.
    if (n >= 0) {
        char* block = static_cast<char*>(Code_Alloc(static_cast<size_t>(n) + 1));
        std::vsnprintf(block, static_cast<size_t>(n) + 1, format, args);
        // The console formats at most 4 KB a call: a longer text goes in pieces (each ending on
        // a whole character), so that all of it is printed.
        const size_t length = static_cast<size_t>(n);
        // Below the console's 4 KB limit. A plain ASCII text of 9000 bytes goes out as 4000, 4000
        // and 1000.
        constexpr size_t kPiece = 4000;
        size_t at = 0;
        // Tested at the end, so an empty text still makes one Output call.
        do {
            size_t piece = length - at < kPiece ? length - at : kPiece;
            // Bytes of the form 10xxxxxx continue a UTF-8 character. While the next piece would
            // start with one, this piece gives up a byte, so the whole character moves on;
            // stopping at 1 keeps the loop advancing even when the text is not valid UTF-8.
            if (at + piece < length)
                while (piece > 1 && (static_cast<unsigned char>(block[at + piece]) & 0xC0) == 0x80) --piece;
            // The byte after the piece is replaced by a terminator for the call and put back
            // afterwards, as it starts the next piece. For the last piece it is the block's own
            // terminator at index length.
            const char next = block[at + piece];
            block[at + piece] = 0;
            ErrorConsole.Output("%s", block + at);
            block[at + piece] = next;
            at += piece;
        } while (at < length);
        Code_Free(block);
    }
    va_end(args);
}

// Texts beyond 1023 bytes are cut. The argument list is closed before Runtime_Error is called, so
// that is done even if the error does not return here.
void RaiseError(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);  // a null format is undefined: an empty text
    va_end(args);
    Runtime_Error("%s", buffer);
}

int32_t ShowMessage(const char* text) { return Common_ShowMessage(text); }
// A negative size counts as 0; cast directly, -1 would become the largest size_t and ask for the
// whole address space.
void* MemAlloc(int32_t size) { return Code_Alloc(size > 0 ? static_cast<size_t>(size) : 0); }
void* MemRealloc(void* block, int32_t size) { return Code_Realloc(block, size > 0 ? static_cast<size_t>(size) : 0); }
// Takes back blocks of MemAlloc and MemRealloc, and also the copy that BufferCopyOut hands out,
// which comes from Code_Alloc.
void MemFree(void* block) { Code_Free(block); }
char* TextDup(const char* text) { return text ? String_Dup(text) : nullptr; }

// ---- arguments and values -------------------------------------------------------------------

bool ArgBool(RValue* args, int32_t i) { return Arg_GetBool(i + 1, args, i); }
float ArgFloat(RValue* args, int32_t i) { return Arg_GetFloat(i + 1, args, i); }
double ArgReal(RValue* args, int32_t i) { return Arg_GetReal(i + 1, args, i); }
int32_t ArgInt32(RValue* args, int32_t i) { return Arg_GetInt32(i + 1, args, i); }
uint32_t ArgUInt32(RValue* args, int32_t i) { return Arg_GetUInt32(i + 1, args, i); }
int64_t ArgInt64(RValue* args, int32_t i) { return Arg_GetNumber(i + 1, args, i); }
void* ArgPointer(RValue* args, int32_t i) { return Arg_GetPointer(i + 1, args, i); }
int64_t ArgPointerOrInt(RValue* args, int32_t i) { return Arg_GetPointerOrNumber(i + 1, args, i); }
const char* ArgText(RValue* args, int32_t i) { return Arg_GetString(i + 1, args, i); }

bool ValueBool(const RValue* v) { return RValue_GetBool(v); }
double ValueReal(const RValue* v) { return RValue_ToReal(v); }
int64_t ValuePointer(const RValue* v) { return reinterpret_cast<int64_t>(RValue_GetPtr(v)); }
int64_t ValueInt64(const RValue* v) { return RValue_GetInt64(v); }
int32_t ValueInt32(const RValue* v) { return RValue_GetInt32(v); }
int32_t ValueHashKey(const RValue* v) { return static_cast<int32_t>(RValue_GetHash(v)); }

void ArraySetElement(RValue* target, const RValue* source, CInstance* self, int32_t index)
{
    Array_SetValue(target, source, reinterpret_cast<ZKObjectBase*>(self), index);
}

// The caller must go on with the returned pointer, not with result. A successful write access
// returns what Array_GetElementForWrite gives and leaves result alone; reads and refused writes
// return result. With 5 elements and grow false, index 4 is handed out and index 5 is refused;
// with grow true, index 5 goes through as well.
RValue* ArrayGetElement(RValue* result, RValue* array, CInstance* self, int32_t index, bool forWrite, bool grow)
{
    if (forWrite) {
        // A value that is no array, or has a null one, counts as length 0, so without grow each
        // index is refused.
        const int32_t length = RValue_Kind(array) == VALUE_ARRAY && array->pArray ? array->pArray->m_length : 0;
        // A write outside the array that is not to grow it is the array-index error, with real 0
        // in the result and the array left as it was.
        if (index < 0 || (!grow && index >= length)) {
            Array_GetElement(result, array, reinterpret_cast<ZKObjectBase*>(self), index, true, false);
            return result;
        }
        return Array_GetElementForWrite(array, index);
    }
    Array_GetElement(result, array, reinterpret_cast<ZKObjectBase*>(self), index, false, grow);
    return result;
}

void ValueCopy(RValue* destination, const RValue* source) { RValue_SetCopy(destination, source); }
int32_t ValueKind(const RValue* v) { return static_cast<int32_t>(RValue_Kind(v)); }

// Clearing the fields after the release leaves v a plain undefined value, with no stale pointer to
// the payload it held.
void ValueRelease(RValue* v)
{
    RValue_Free(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

void ValueSetText(RValue* v, const char* text) { RValue_AssignString(v, text); }

void ValueSetRealArray(RValue* result, int32_t n, const double* values)
{
    result->kind = VALUE_UNDEFINED;   // the earlier payload holds no reference
    RValue_MakeRealArray(result, n > 0 ? n : 0, values);
}

int32_t ScriptFindId(const char* name) { return Script_FindId(name); }
bool FunctionFindId(const char* name, int32_t* id)
{
    // Starts at -1 so that a search which stores nothing still gives the library -1; id is written
    // on failure too and must not be null.
    int found = -1;
    const bool ok = Function_Find(name, &found);
    *id = found;
    return ok;
}

// ---- HTTP -------------------------------------------------------------------------------------

void HttpGet(const char* url, int32_t, AsyncProcessCallback completion, AsyncCleanupCallback cleanup, void* user)
{
    HTTP_Get(url, completion, cleanup, user);
}

void HttpPost(const char* url, const char* body, AsyncProcessCallback completion, AsyncCleanupCallback cleanup,
              void* user)
{
    HTTP_Post(url, body, completion, cleanup, user);
}

void HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                 AsyncProcessCallback completion, AsyncCleanupCallback cleanup, void* user, int32_t bodyLength)
{
    HTTP_Request(url, method, headers, body, completion, cleanup, user, bodyLength, false);
}

// The sprite download services: an extension makes a sprite and its request, downloads the image
// with HttpGet handing these two as completion and cleanup, and the game gets event 60.
int32_t SpriteDownloadDone(HTTP_REQ_CONTEXT* context, void* request, int32_t* mapIndex)
{
    return SpriteAdd_Complete(context, request, mapIndex);
}
void SpriteDownloadCleanup(HTTP_REQ_CONTEXT* context) { SpriteAdd_ReleaseRequest(context); }
void* SpriteCreateForDownload(int32_t* spriteIndex, int32_t xOrigin, int32_t yOrigin, int32_t frameCount, int32_t flags)
{
    return Sprite_AddFromExtension(spriteIndex, xOrigin, yOrigin, frameCount, flags);
}

// ---- time and locks ---------------------------------------------------------------------------

int64_t TimeMicroseconds() { return Timing_Microseconds(); }
void SleepMicroseconds(int64_t us, bool precise) { Timing_Sleep(us, precise); }

// The nothrow form returns null when memory runs out, so no C++ exception crosses into the
// library. The library owns the mutex and gives it back through MutexDestroy, which accepts null;
// lock and unlock need a real one.
Mutex* MutexCreate(const char* name) { return new (std::nothrow) Mutex(name); }
void MutexDestroy(Mutex* m) { delete m; }
void MutexLock(Mutex* m) { m->Lock(); }
void MutexUnlock(Mutex* m) { m->Unlock(); }

// ---- data structures --------------------------------------------------------------------------

bool MapAddInt64(int32_t map, const char* key, int64_t value) { return DsMap_AddInt64(map, key, value); }

// The caller must hold the data structure mutex, since the map found here is used after the
// lookup. A null key or an unknown map adds nothing.
void MapAddValueUnlocked(int32_t map, const char* key, const RValue* value)
{
    CDS_Map* m = key ? DsMap_Get(map) : nullptr;
    if (!m) return;
    RValue k;
    // Brings k into a known undefined state before the string is assigned to it.
    k.v64 = 0;
    k.flags = 0;
    k.kind = VALUE_UNDEFINED;
    RValue_AssignString(&k, key);
    m->Add(&k, value);
    RValue_Free(&k);
}

void MapAddBool(int32_t map, const char* key, bool value)
{
    DsMutex_Lock();
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    RValue_AssignBool(&v, value);
    // Uses the unlocked helper because the mutex is already held here; MapAddValue would lock it a
    // second time. A bool owns no payload, so v needs no release.
    MapAddValueUnlocked(map, key, &v);
    DsMutex_Unlock();
}

void MapAddValue(int32_t map, const char* key, const RValue* value)
{
    DsMutex_Lock();
    MapAddValueUnlocked(map, key, value);
    DsMutex_Unlock();
}

void MapDestroy(int32_t map)
{
    DsMutex_Lock();
    DsMap_Destroy(map);
    DsMutex_Unlock();
}

// ---- buffers ----------------------------------------------------------------------------------

struct BufferLock {
    // Locks for the length of a scope, so the early returns of the copy functions below unlock as
    // well. The pointer is tested again on release, so g_pBufferMutex must not be set or cleared
    // while such a scope is open.
    BufferLock() {
        if (g_pBufferMutex) g_pBufferMutex->Lock();
    }
    ~BufferLock() {
        if (g_pBufferMutex) g_pBufferMutex->Unlock();
    }
};

// Gives the library its own copy of the used bytes, to be released through the MemFree slot. An
// unknown buffer returns false and leaves block and size unwritten; an empty one returns true with
// a null block and size 0.
bool BufferCopyOut(int32_t buffer, void** block, int32_t* size)
{
    BufferLock lock;
    IBuffer* b = Buffer_Get(buffer);
    if (!b) return false;
    const int32_t n = b->m_UsedSize;
    void* copy = nullptr;
    if (n > 0) {
        copy = Code_Alloc(static_cast<size_t>(n));
        std::memcpy(copy, b->m_pData, static_cast<size_t>(n));
    }
    *block = copy;
    *size = n;
    return true;
}

// Returns -1 for an unknown buffer, otherwise the result of Buffer_CopyMemory. The lock is held
// from the lookup until the bytes are copied.
int32_t BufferCopyIn(int32_t buffer, int32_t offset, const void* source, int32_t size, bool grow, bool wrap)
{
    BufferLock lock;
    IBuffer* b = Buffer_Get(buffer);
    if (!b) return -1;
    return Buffer_CopyMemory(b, static_cast<const uint8_t*>(source), size, 0, size, offset, grow, wrap, false);
}

int32_t BufferCreate(int32_t size, int32_t type, int32_t alignment) { return Buffer_Create(size, type, alignment); }
// Hands out the runner's own buffer object without locking. BufferPosition and BufferData read
// straight through it, so a library must test it for null before using those slots.
IBuffer* BufferGet(int32_t buffer) { return Buffer_Get(buffer); }
int32_t BufferPosition(IBuffer* b) { return b->m_Position; }
void* BufferData(IBuffer* b) { return b->m_pData; }

// ---- files and paths --------------------------------------------------------------------------

bool BundleFileExists(const char* path) { return LoadSave_BundleFileExists(path); }
bool SaveFileExists(const char* path) { return LoadSave_SaveFileExists(path); }

// Folders are entered unless the very same path is listed, files unless a listed path already
// covers them as a prefix. The last argument of AllowedPaths_Add tells the two apart: 1 for a
// folder, 0 for a file. Repeating a call therefore does not grow the list.
void ReadFolderAllow(const char* path)
{
    if (!AllowedPaths_ContainsExact(g_AllowedReadPaths, path)) AllowedPaths_Add(&g_AllowedReadPaths, path, 1);
}
void ReadFileAllow(const char* path)
{
    if (!AllowedPaths_ContainsPrefix(g_AllowedReadPaths, path)) AllowedPaths_Add(&g_AllowedReadPaths, path, 0);
}
void WriteFolderAllow(const char* path)
{
    if (!AllowedPaths_ContainsExact(g_AllowedWritePaths, path)) AllowedPaths_Add(&g_AllowedWritePaths, path, 1);
}
void WriteFileAllow(const char* path)
{
    if (!AllowedPaths_ContainsPrefix(g_AllowedWritePaths, path)) AllowedPaths_Add(&g_AllowedWritePaths, path, 0);
}
// Asks for the exact entry, so a folder inside a listed one is not found; WriteAllowed below works
// by prefix.
bool ReadFolderCovers(const char* path) { return AllowedPaths_ContainsExact(g_AllowedReadPaths, path); }
bool WriteAllowed(const char* path) { return AllowedPaths_ContainsPrefix(g_AllowedWritePaths, path); }
// Adds without looking first, unlike ReadFolderAllow and ReadFileAllow.
void ReadAllowAdd(const char* path, bool folder)
{
    AllowedPaths_Add(&g_AllowedReadPaths, path, folder ? 1 : 0);
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool DirectoryExists(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);  // stat of a null path is undefined
}

const char* SaveDirectory() { return LoadSave_GetSavePrePend(); }
const char* ValueKindName(const RValue* v) { return RValue_KindName(v); }

// ---- structs ----------------------------------------------------------------------------------

void StructCreate(RValue* result)
{
    result->kind = VALUE_UNDEFINED;   // the earlier payload holds no reference
    RValue_NewStruct(*result);
    Object_SetupPrototype(result);
}

// The payload is the object whatever the kind; a game's 0 or undefined handed on as the struct
// has a null one, which every struct service below passes over (it would end the game).
ZKObjectBase* StructOf(const RValue* v) { return v->pObj; }

void StructAddBool(RValue* s, const char* name, bool value)
{
    if (ZKObjectBase* o = StructOf(s)) o->AddBool(name, value);
}
void StructAddReal(RValue* s, const char* name, double value)
{
    if (ZKObjectBase* o = StructOf(s)) o->AddReal(name, value);
}
void StructAddInt(RValue* s, const char* name, int32_t value)
{
    if (ZKObjectBase* o = StructOf(s)) o->AddInt(name, value);
}
void StructAddValue(RValue* s, const char* name, const RValue* value)
{
    if (ZKObjectBase* o = StructOf(s)) o->AddRValue(name, value);
}
void StructAddText(RValue* s, const char* name, const char* value)
{
    if (ZKObjectBase* o = StructOf(s)) o->AddString(name, value);
}
void StructAddInt64(RValue* s, const char* name, int64_t value)
{
    if (ZKObjectBase* o = StructOf(s)) o->AddInt64(name, value);
}
RValue* StructGetMember(RValue* s, const char* name)
{
    ZKObjectBase* o = StructOf(s);
    return o ? ZKObjectBase_FindVarByName(o, name) : nullptr;
}

// On entry count holds the room in names, on return the number stored; the result is the number of
// members altogether. With 5 members and room for 3, three names are stored, count stays 3 and 5
// is returned, so a caller can ask again with more room. A null count stores nothing and just
// counts. The stored pointers are those of Variable_SlotName, not copies.
int32_t StructMemberNames(RValue* s, const char** names, int32_t* count)
{
    const int32_t capacity = count ? *count : 0;
    int32_t stored = 0, total = 0;
    ZKObjectBase* o = StructOf(s);
    if (o && o->m_vars) {
        o->m_vars->ForEach([&](const auto& entry) {
            ++total;
            if (stored < capacity) names[stored++] = Variable_SlotName(entry.key);
        });
    }
    if (count) *count = stored;
    return total;
}

// Returns a pointer into args itself, or null after the error. No argument count comes in, so i
// must be below the number of arguments of the call.
RValue* ArgStruct(RValue* args, int32_t i)
{
    if (RValue_Kind(&args[i]) == VALUE_OBJECT) return &args[i];
    Runtime_Error("%s argument %d incorrect type (%s) expecting a struct (object)",
                  Arg_BuiltinName(), i + 1,
                  RValue_KindName(&args[i]));
    return nullptr;
}

// ---- options and header -----------------------------------------------------------------------

const char* OptionText(const char* extension, const char* option)
{
    // Keeps the text alive after the return, one per thread. The pointer is good until the same
    // thread asks for another option, so a library must copy what it wants to keep.
    thread_local std::string text;
    text = Extension_GetOptionString(extension, option);
    return text.c_str();
}
double OptionReal(const char* extension, const char* option) { return Extension_GetOptionReal(extension, option); }
bool HeaderFlag16() { return g_bExtensionLoaderFlag; }
int32_t ArrayLength(const RValue* v) { return RValue_ArrayLength(v); }

template <typename F>
void* Slot(F f)
{
    // The cast drops the signature. Changing an adapter's parameters still compiles, but a library
    // built for the old form would then pass the wrong arguments.
    return reinterpret_cast<void*>(f);
}

}  // namespace

bool Extension_BundlePathResolve(char* out, int32_t size, const char* path)
{
    // A negative size is no room at all: nothing is written to the caller's buffer.
    return LoadSave_ResolveBundlePath(out, size > 0 ? static_cast<size_t>(size) : 0, path) == 0;
}

bool Extension_SavePathResolve(char* out, int32_t size, const char* path)
{
    // The resolver returns 0 on success, hence the comparison; a negative size becomes 0 as in the
    // function above.
    return LoadSave_ResolveSavePath(out, size > 0 ? static_cast<size_t>(size) : 0, path) == 0;
}

// Wants one group of 4 more than the text needs. For n = 5 the text takes (5 + 2) / 3 = 2 groups,
// so size must be at least 12: 12 / 4 - 1 = 2 passes, while size 11 gives 1 and fails.
bool Extension_Base64Encode(const void* data, uint64_t n, char* out, uint64_t size)
{
    const uint64_t groups = size / 4;
    // The test for 0 groups comes first because groups - 1 would wrap round to a huge number.
    if (groups == 0 || groups - 1 < (n + 2) / 3 || !out) return false;
    // Base64_Encode takes int lengths. This also stops an n so large that n + 2 wrapped in the
    // test above.
    if (n > 0x7FFFFFFF || size > 0x7FFFFFFF) return false;
    return Base64_Encode(data, static_cast<int>(n), out, static_cast<int>(size)) >= 0;
}

void Extension_FillRunnerInterface(void* slots[ZK_RUNNER_INTERFACE_SLOTS])
{
    // The position is the contract: libraries reach slot n at offset 8 * n, so entries may not
    // move. The null holds the place of slot 31, and StructAddInt stands at both 78 and 89. An
    // entry left out would shift those after it and leave the last one null without a compile
    // error.
    void* const table[ZK_RUNNER_INTERFACE_SLOTS] = {
        Slot(&PrintDebug),          Slot(&PrintOutput),        Slot(&ShowMessage),       Slot(&RaiseError),
        Slot(&MemAlloc),            Slot(&MemRealloc),         Slot(&MemFree),           Slot(&TextDup),
        Slot(&ArgBool),             Slot(&ArgFloat),           Slot(&ArgReal),           Slot(&ArgInt32),
        Slot(&ArgUInt32),           Slot(&ArgInt64),           Slot(&ArgPointer),        Slot(&ArgPointerOrInt),
        Slot(&ArgText),             Slot(&ValueBool),          Slot(&ValueReal),         Slot(&ValuePointer),
        Slot(&ValueInt64),          Slot(&ValueInt32),         Slot(&ValueHashKey),      Slot(&ArraySetElement),
        Slot(&ArrayGetElement),     Slot(&ValueCopy),          Slot(&ValueKind),         Slot(&ValueRelease),
        Slot(&ValueSetText),        Slot(&ValueSetRealArray),  Slot(&ScriptFindId),      nullptr,
        Slot(&FunctionFindId),      Slot(&HttpGet),            Slot(&HttpPost),          Slot(&HttpRequest),
        Slot(&SpriteDownloadDone),  Slot(&SpriteDownloadCleanup), Slot(&SpriteCreateForDownload),
        Slot(&TimeMicroseconds),    Slot(&SleepMicroseconds),  Slot(&MutexCreate),       Slot(&MutexDestroy),
        Slot(&MutexLock),           Slot(&MutexUnlock),        Slot(&AsyncEvent_Post),   Slot(&AsyncEvent_PostWithBuffer),
        Slot(&DsMap_CreateEx),      Slot(&DsMap_AddDouble),    Slot(&DsMap_AddString),   Slot(&MapAddInt64),
        Slot(&BufferCopyOut),       Slot(&BufferCopyIn),       Slot(&BufferCreate),      &g_ExtensionInterfaceFlag,
        AsyncEvent_NextIdAddress(), Slot(&DsList_Create),      Slot(&DsMap_AddList),     Slot(&DsList_AddMap),
        Slot(&DsMap_Clear),         Slot(&DsList_Clear),       Slot(&BundleFileExists),  Slot(&Extension_BundlePathResolve),
        Slot(&SaveFileExists),      Slot(&Extension_SavePathResolve), Slot(&Extension_Base64Encode),
        Slot(&DsList_AddInt64),     Slot(&ReadFolderAllow),    Slot(&ReadFileAllow),     Slot(&WriteFolderAllow),
        Slot(&WriteFileAllow),      Slot(&ValueKindName),      Slot(&MapAddBool),        Slot(&MapAddValue),
        Slot(&MapDestroy),          Slot(&StructCreate),       Slot(&StructAddBool),     Slot(&StructAddReal),
        Slot(&StructAddInt),        Slot(&StructAddValue),     Slot(&StructAddText),     Slot(&ReadFolderCovers),
        Slot(&WriteAllowed),        Slot(&ReadAllowAdd),       Slot(&DirectoryExists),   Slot(&BufferGet),
        Slot(&BufferPosition),      Slot(&BufferData),         Slot(&SaveDirectory),     Slot(&StructAddInt),
        Slot(&StructAddInt64),      Slot(&StructGetMember),    Slot(&StructMemberNames), Slot(&ArgStruct),
        Slot(&Extension_GetOptionValueByName), Slot(&OptionText), Slot(&OptionReal),     Slot(&HeaderFlag16),
        Slot(&ArrayLength),
    };
    static_assert(sizeof table == 792, "the runner interface is 99 slots of 8 bytes");
    // slots is a pointer here despite its array form, so the size is taken from table; the caller
    // must provide room for all 99 entries.
    std::memcpy(slots, table, sizeof table);
}
