// Extension packages (see Extension_Main.h).
#include "Files/Extension/Extension_Main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/MemoryManager_Failure.h"
#include "Platform/MemoryManager.h"

// Keeps the game's extension packages and connects their functions and options to the runner.
// Extension_LoadChunk reads the packages from the game file, Extension_Prepare defines their
// native functions and hands each library the runner interface, Extension_Initialise and
// Extension_Finalise run the start and end functions, and Extension_Call passes on script calls in
// between. Two tables indexed by function id join these steps: Extension_Prepare fills them, and
// calls made before that are refused because the tables are still null. Option queries need just
// the packages and decode the stored Base64 value on each request.
int32_t g_ExtensionMaxFunctionId = 0;
// 0 for an id bound to a native function, -1 for an id no function uses. Has
// g_ExtensionMaxFunctionId + 1 entries, like the table below, and is tested before that one is
// read.
int32_t* g_ExtensionFunctionKinds = nullptr;
// The index DLL_Define returned for the id. It can be -1 although the kind is 0, namely when the
// function could not be defined.
int32_t* g_ExtensionNativeIndices = nullptr;

namespace {

void SetText(char*& field, const char* value)
{
    // Copies before it frees, because value may be the field's own text, as in SetName(GetName()).
    // A null value clears the field.
    char* copy = value ? String_Dup(value) : nullptr;
    if (field) MM_Free(field);
    field = copy;
}

void FreeText(char*& field)
{
    if (field) MM_Free(field);
    field = nullptr;
}

// Sets the length of an owning list. Records that stay keep their address; growing from 2 to 5
// creates records 2, 3 and 4. A negative length counts as 0, and length 0 is how the destructors
// empty their lists.
template <typename T>
void Resize(std::vector<T*>& list, int n)
{
    if (n < 0) n = 0;
    // The tail is deleted before the vector shrinks, since resize would drop the pointers without
    // freeing the records.
    for (size_t i = static_cast<size_t>(n); i < list.size(); ++i) delete list[i];
    // Taken before the resize, so that the last loop starts at the first new entry; after
    // shrinking it has nothing to do.
    const size_t old = list.size();
    list.resize(static_cast<size_t>(n), nullptr);
    list.shrink_to_fit();
    for (size_t i = old; i < list.size(); ++i) list[i] = new T();
}

template <typename T>
T* At(const std::vector<T*>& list, int i)
{
    return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : nullptr;
}

// Built on first use, so it is ready however early it is asked for. The position is the package's
// slot number, and a slot may be null, so each walk has to test for that.
std::vector<CExtensionPackage*>& Packages()
{
    static std::vector<CExtensionPackage*> packages;
    return packages;
}
// Tells a chunk that was read and holds no packages from no chunk at all, which the list's size
// alone cannot.
bool g_chunkRead = false;

// Pointers and largest id are reset together, because the calls check the pointer first and then
// the id against that limit.
void FreeTable()
{
    if (g_ExtensionFunctionKinds) MM_Free(g_ExtensionFunctionKinds);
    if (g_ExtensionNativeIndices) MM_Free(g_ExtensionNativeIndices);
    g_ExtensionFunctionKinds = nullptr;
    g_ExtensionNativeIndices = nullptr;
    g_ExtensionMaxFunctionId = 0;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

CExtensionFunction::CExtensionFunction()
{
    // The default type 2 is neither string nor an error: Extension_Prepare maps 1 to string and
    // all else to real. Functions whose record is absent keep it.
    for (int32_t& t : m_argumentTypes) t = 2;
}
CExtensionFunction::~CExtensionFunction()
{
    FreeText(m_name);
    FreeText(m_externalName);
}
void CExtensionFunction::SetName(const char* v) { SetText(m_name, v); }
void CExtensionFunction::SetExternalName(const char* v) { SetText(m_externalName, v); }

CExtensionOption::~CExtensionOption()
{
    FreeText(m_name);
    FreeText(m_value);
}
void CExtensionOption::SetName(const char* v) { SetText(m_name, v); }
void CExtensionOption::SetValue(const char* v) { SetText(m_value, v); }

CExtensionFile::~CExtensionFile()
{
    FreeText(m_fileName);
    FreeText(m_initFunction);
    FreeText(m_finalFunction);
    Resize(m_functions, 0);
}
void CExtensionFile::SetFileName(const char* v) { SetText(m_fileName, v); }
void CExtensionFile::SetInitFunction(const char* v) { SetText(m_initFunction, v); }
void CExtensionFile::SetFinalFunction(const char* v) { SetText(m_finalFunction, v); }
CExtensionFunction* CExtensionFile::GetFunction(int i) const { return At(m_functions, i); }
void CExtensionFile::SetFunctionCount(int n) { Resize(m_functions, n); }

CExtensionPackage::CExtensionPackage()
{
    char folder[32];
    // A made-up name such as "temp417" that stands until SetFolderName is called. ReadPackage
    // calls it with whatever the chunk holds, a null text included.
    std::snprintf(folder, sizeof folder, "temp%u", Random_Int(999));
    SetText(m_folderName, folder);
}
CExtensionPackage::~CExtensionPackage()
{
    FreeText(m_name);
    FreeText(m_version);
    FreeText(m_folderName);
    FreeText(m_extraName);
    Resize(m_files, 0);
    Resize(m_options, 0);
}
void CExtensionPackage::SetName(const char* v) { SetText(m_name, v); }
void CExtensionPackage::SetVersion(const char* v) { SetText(m_version, v); }
void CExtensionPackage::SetFolderName(const char* v) { SetText(m_folderName, v); }
void CExtensionPackage::SetExtraName(const char* v) { SetText(m_extraName, v); }
CExtensionFile* CExtensionPackage::GetFile(int i) const { return At(m_files, i); }
void CExtensionPackage::SetFileCount(int n) { Resize(m_files, n); }
CExtensionOption* CExtensionPackage::GetOption(int i) const { return At(m_options, i); }
void CExtensionPackage::SetOptionCount(int n) { Resize(m_options, n); }

// Returns the first match in file order, comparing case; functions without a name are passed over.
CExtensionFunction* CExtensionPackage::FindFunction(const char* name) const
{
    if (!name) return nullptr;
    for (CExtensionFile* file : m_files)
        for (int i = 0; file && i < file->GetFunctionCount(); ++i) {
            CExtensionFunction* f = file->GetFunction(i);
            if (f && f->GetName() && std::strcmp(f->GetName(), name) == 0) return f;
        }
    return nullptr;
}

CExtensionOption* CExtensionPackage::FindOption(const char* name) const
{
    if (!name) return nullptr;
    for (CExtensionOption* o : m_options)
        if (o && o->GetName() && std::strcmp(o->GetName(), name) == 0) return o;
    return nullptr;
}

// ---- the package list -------------------------------------------------------------------------

int Extension_PackageCount() { return static_cast<int>(Packages().size()); }
CExtensionPackage* Extension_GetPackage(int slot) { return At(Packages(), slot); }

// The function tables go too, since their entries belong to the packages deleted here. Package and
// option pointers handed out earlier are invalid afterwards.
void Extension_ClearPackages()
{
    for (CExtensionPackage* p : Packages()) delete p;
    Packages().clear();
    g_chunkRead = false;
    FreeTable();
}

// The list takes ownership: package must come from new, as Extension_ClearPackages deletes it. Its
// functions can be called by id only after Extension_Prepare has run again.
int Extension_AppendPackage(CExtensionPackage* package)
{
    Packages().push_back(package);
    g_chunkRead = true;
    return static_cast<int>(Packages().size()) - 1;
}

bool Extension_HasTable() { return g_chunkRead; }

// ---- the chunk reader -------------------------------------------------------------------------

namespace {

// Reads the chunk's records from the file image, checking every offset, count and text.
class ChunkReader {
public:
    ChunkReader(const uint8_t* image, uint64_t size) : m_image(image), m_size(size) {}
    // The text of the latest failure, which Extension_LoadChunk puts behind the package number.
    std::string why;

    bool U32(uint64_t offset, uint32_t& out)
    {
        // Offsets are 64 bits wide although the fields hold 32, so adding to one near 4 GB cannot
        // wrap round and pass the test.
        if (offset + 4 > m_size) return Fail("a field at offset %llu lies outside the file", static_cast<unsigned long long>(offset));
        const uint8_t* b = m_image + offset;
        // Puts the bytes together lowest first, whatever the alignment: 01 02 00 00 gives 513. The
        // top byte is made unsigned before the shift, as 0x80 and above would overflow an int.
        out = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    bool I32(uint64_t offset, int32_t& out)
    {
        uint32_t v = 0;
        if (!U32(offset, v)) return false;
        out = static_cast<int32_t>(v);
        return true;
    }
    // A text field: 0 gives null; the text must end with a zero byte inside the file.
    bool Text(uint64_t fieldOffset, const char*& out)
    {
        uint32_t at;
        if (!U32(fieldOffset, at)) return false;
        out = nullptr;
        if (at == 0) return true;
        if (at >= m_size) return Fail("a text at offset %u lies outside the file", at);
        // The search stops at the end of the file, so a text without a terminator cannot lead it
        // past the image.
        const void* end = std::memchr(m_image + at, 0, static_cast<size_t>(m_size - at));
        if (!end) return Fail("the text at offset %u has no terminator inside the file", at);
        // Points into the image without copying; the Set functions of the records make their own
        // copy, so the image may go after loading.
        out = reinterpret_cast<const char*>(m_image + at);
        return true;
    }
    // A counted list of offsets at offset: count (signed; 0 or less is empty) and its entries.
    bool List(uint32_t offset, int32_t& count)
    {
        count = 0;
        if (offset == 0) return true;
        if (!I32(offset, count)) return false;
        if (count <= 0) {
            count = 0;
            return true;
        }
        // The count field itself takes 4 bytes and each entry 4 more: 3 entries at offset 100 need
        // a file of at least 116 bytes. Worked out in 64 bits, so the largest count does not wrap.
        if (offset + 4ull + 4ull * static_cast<uint64_t>(count) > m_size)
            return Fail("a list of %d entries at offset %u runs past the end of the file", count, offset);
        return true;
    }
    bool Record(uint32_t offset, uint64_t length, const char* what)
    {
        if (offset + length > m_size) return Fail("a %s record at offset %u runs past the end of the file", what, offset);
        return true;
    }
    // The overloads return false so that a check can fail in one return statement. The argument
    // types choose the overload and must match the conversions in format: %llu here, %u for the
    // unsigned ones. Hence the cast at the call in U32.
    bool Fail(const char* format, unsigned long long a)
    {
        char b[160];
        std::snprintf(b, sizeof b, format, a);
        why = b;
        return false;
    }
    bool Fail(const char* format, int a, unsigned b)
    {
        char t[160];
        std::snprintf(t, sizeof t, format, a, b);
        why = t;
        return false;
    }
    bool Fail(const char* format, const char* a, unsigned b)
    {
        char t[160];
        std::snprintf(t, sizeof t, format, a, b);
        why = t;
        return false;
    }
    bool Fail(const char* format, unsigned a)
    {
        char t[160];
        std::snprintf(t, sizeof t, format, a);
        why = t;
        return false;
    }

private:
    const uint8_t* m_image;
    uint64_t m_size;
};

// Reads a function record: name at 0, id at 4, call type at 8, return type at 12, external name at
// 16, argument count at 20, argument types from 24 on. With 2 arguments it is 32 bytes long.
bool ReadFunction(ChunkReader& r, uint32_t at, CExtensionFunction* f)
{
    if (at == 0) return true;   // an absent record keeps the defaults
    if (!r.Record(at, 24, "function")) return false;
    const char* text;
    int32_t v = 0;
    if (!r.Text(at, text)) return false;
    f->SetName(text);
    if (!r.I32(at + 4ull, v)) return false;
    f->SetId(v);
    if (!r.I32(at + 8ull, v)) return false;
    f->SetCallType(v);
    if (!r.I32(at + 12ull, v)) return false;
    f->SetReturnType(v);
    if (!r.Text(at + 16ull, text)) return false;
    f->SetExternalName(text);
    int32_t count = 0;
    if (!r.I32(at + 20ull, count)) return false;
    f->SetArgumentCount(count);
    // The length depends on a count inside the record, so the record is checked a second time once
    // that is known.
    if (count > 0 && !r.Record(at, 24 + 4ull * static_cast<uint64_t>(count), "function")) return false;
    // Types beyond the sixteenth are not stored, although the count is kept as it stands in the
    // chunk.
    for (int32_t l = 0; l < count && l < 16; ++l) {
        if (!r.I32(at + 24ull + 4ull * static_cast<uint64_t>(l), v)) return false;
        f->SetArgumentType(l, v);
    }
    return true;
}

// Reads a file record of 20 bytes plus 4 per function. The final function at offset 4 comes before
// the init function at offset 8.
bool ReadFile(ChunkReader& r, uint32_t at, CExtensionFile* file)
{
    if (!r.Record(at, 20, "file")) return false;
    const char* text;
    if (!r.Text(at, text)) return false;
    file->SetFileName(text);
    if (!r.Text(at + 4ull, text)) return false;
    file->SetFinalFunction(text);
    if (!r.Text(at + 8ull, text)) return false;
    file->SetInitFunction(text);
    int32_t v = 0;
    if (!r.I32(at + 12ull, v)) return false;
    file->SetKind(v);
    int32_t count = 0;
    if (!r.I32(at + 16ull, count)) return false;
    if (count < 0) count = 0;
    // Checked before SetFunctionCount creates the records, so a damaged count fails here and does
    // not allocate millions of them.
    if (!r.Record(at, 20 + 4ull * static_cast<uint64_t>(count), "file")) return false;
    file->SetFunctionCount(count);
    for (int32_t k = 0; k < count; ++k) {
        uint32_t fo = 0;
        if (!r.U32(at + 20ull + 4ull * static_cast<uint64_t>(k), fo)) return false;
        if (!ReadFunction(r, fo, file->GetFunction(k))) return false;
    }
    return true;
}

// Reads a package record: four text fields, then the offsets of the file list at 16 and of the
// option list at 20. It stops at the first bad field and leaves the part already read in p for the
// caller to delete.
bool ReadPackage(ChunkReader& r, uint32_t at, CExtensionPackage* p)
{
    if (!r.Record(at, 24, "package")) return false;
    const char* text;
    if (!r.Text(at, text)) return false;
    p->SetFolderName(text);
    if (!r.Text(at + 4ull, text)) return false;
    p->SetName(text);
    if (!r.Text(at + 8ull, text)) return false;
    p->SetVersion(text);
    if (!r.Text(at + 12ull, text)) return false;
    p->SetExtraName(text);
    uint32_t fileList = 0, optionList = 0;
    if (!r.U32(at + 16ull, fileList) || !r.U32(at + 20ull, optionList)) return false;
    int32_t files;
    if (!r.List(fileList, files)) return false;
    p->SetFileCount(files);
    for (int32_t j = 0; j < files; ++j) {
        uint32_t fo = 0;
        if (!r.U32(fileList + 4ull + 4ull * static_cast<uint64_t>(j), fo)) return false;
        // An offset of 0 leaves an empty file record in place, so the files after it keep their
        // index.
        if (fo != 0 && !ReadFile(r, fo, p->GetFile(j))) return false;
    }
    int32_t options;
    if (!r.List(optionList, options)) return false;
    p->SetOptionCount(options);
    for (int32_t j = 0; j < options; ++j) {
        uint32_t oo = 0;
        if (!r.U32(optionList + 4ull + 4ull * static_cast<uint64_t>(j), oo)) return false;
        // As with files, the option stays in the list with its defaults and still counts in
        // GetOptionCount.
        if (oo == 0) continue;
        if (!r.Record(oo, 12, "option")) return false;
        CExtensionOption* o = p->GetOption(j);
        int32_t kind = 0;
        if (!r.Text(oo, text)) return false;
        o->SetName(text);
        if (!r.Text(oo + 4ull, text)) return false;
        o->SetValue(text);
        if (!r.I32(oo + 8ull, kind)) return false;
        o->SetKind(kind);
    }
    return true;
}

}  // namespace

// Replaces the current packages with those of the chunk. Returns false with the reason in why when
// a record is damaged or the function table would be too large; the package list is then empty.
bool Extension_LoadChunk(const uint8_t* image, uint64_t imageSize, uint32_t bodyOffset, uint32_t bodySize,
                         std::string* why)
{
    Extension_ClearPackages();
    ChunkReader r(image, imageSize);
    auto fail = [&](const std::string& text) {
        // Slots not reached yet are null, and deleting null does nothing.
        for (CExtensionPackage* p : Packages()) delete p;
        Packages().clear();
        if (why) *why = text;
        return false;
    };
    // With this passed, reading the count below cannot fail.
    if (bodySize < 4 || bodyOffset + 4ull > imageSize) return fail("the chunk is too short for its package count");
    uint32_t count = 0;
    r.U32(bodyOffset, count);
    // 3 packages need a body of 16 bytes: the count and 3 offsets. The sum is 64 bits wide, so a
    // huge count cannot wrap into a small one.
    if (4ull + 4ull * count > bodySize) return fail("the package table of " + std::to_string(count) + " entries does not fit the chunk");
    Packages().assign(count, nullptr);
    g_chunkRead = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        r.U32(bodyOffset + 4ull + 4ull * i, at);
        // An empty slot stays null but keeps its number, so package indices agree with the chunk.
        if (at == 0) continue;
        CExtensionPackage* p = new CExtensionPackage();
        // Entered in the list before it is read, so that fail also frees a package read halfway.
        Packages()[i] = p;
        if (!ReadPackage(r, at, p)) return fail("package " + std::to_string(i) + ": " + r.why);
    }
    // Function ids index the extension function table, which is sized by the largest id of the
    // packages it binds: an id whose table cannot be had would leave the table null, and the
    // preparation would write through it.
    int32_t maxId = 0;
    size_t maxPackage = 0;
    for (size_t i = 0; i < Packages().size(); ++i) {
        const CExtensionPackage* p = Packages()[i];
        // Must leave out the same packages as IsZelkPackage does in Extension_Prepare, or the size
        // tested here would differ from the size allocated there.
        if (!p || (p->GetFolderName() && std::strcmp(p->GetFolderName(), "ZelkGames") == 0)) continue;
        for (int j = 0; j < p->GetFileCount(); ++j) {
            const CExtensionFile* file = p->GetFile(j);
            for (int k = 0; file && k < file->GetFunctionCount(); ++k)
                if (file->GetFunction(k)->GetId() > maxId) {
                    maxId = file->GetFunction(k)->GetId();
                    maxPackage = i;
                }
        }
    }
    // Two tables of 4-byte entries for ids 0 to maxId: a largest id of 99 takes 800 bytes. An id
    // of 2147483647 would take about 17 GB, which is what the test below is for.
    const uint64_t tableBytes = (static_cast<uint64_t>(maxId) + 1) * 2 * sizeof(int32_t);
    // Past the memory the system can still give, an over-committed table would end the program
    // when the preparation fills it.
    const bool fits = tableBytes <= SIZE_MAX && MemoryManager_CanGive(tableBytes);
    // A trial allocation, given back at once. When it fails, the message names the package holding
    // the largest id.
    void* probe = fits ? std::malloc(static_cast<size_t>(tableBytes)) : nullptr;
    if (!probe) {
        char text[160];
        std::snprintf(text, sizeof text, "package %zu: Memory allocation failed: Attempting to allocate %llu bytes",
                      maxPackage, static_cast<unsigned long long>(tableBytes));
        return fail(text);
    }
    std::free(probe);
    return true;
}

// ---- lookups ----------------------------------------------------------------------------------

int Extension_Find(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < Packages().size(); ++i) {
        CExtensionPackage* p = Packages()[i];
        if (p && p->GetName() && std::strcmp(p->GetName(), name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// A function with an id of 0 or more wins at once. Otherwise the lowest negative id met is
// returned: -5 in one package and 7 in a later one give 7, while -5 alone gives -5. With no match
// the result is -1.
int Extension_FindPackageFunction(const char* name)
{
    int found = -1;
    for (CExtensionPackage* p : Packages()) {
        if (!p) continue;
        if (CExtensionFunction* f = p->FindFunction(name)) {
            if (f->GetId() >= 0) return f->GetId();
            found = f->GetId() < found ? f->GetId() : found;
        }
    }
    return found;
}

// ---- preparation ------------------------------------------------------------------------------

namespace {

bool IsZelkPackage(const CExtensionPackage* p)
{
    return p->GetFolderName() && std::strcmp(p->GetFolderName(), "ZelkGames") == 0;
}

// Looks at three letters after the last dot, case-sensitively: "a.ksl" and "a.kslx" are script
// files, "a.KSL" is not.
bool IsScriptFile(const CExtensionFile* f)
{
    const char* name = f->GetFileName();
    if (!name) return false;
    const char* dot = std::strrchr(name, '.');
    return dot && std::strncmp(dot + 1, "ksl", 3) == 0;
}

// The initialise entry point's names, tried in order: the three decorated names (returning
// nothing, a bool, a double).
const char* const kInitialiseNames[] = {
    "?ZKExtensionInitialise@@YAXPEBUZKRunnerInterface@@_K@Z",
    "?ZKExtensionInitialise@@YA_NPEBUZKRunnerInterface@@_K@Z",
    "?ZKExtensionInitialise@@YANPEBUZKRunnerInterface@@_K@Z",
};
// The same declaration as this platform's C++ compilers name it (the return type is not part of
// that name, and the linker here reads "@@" in an exported name as a version, so the three names
// above cannot be exported); tried only in a library that loaded, so that one that cannot be
// loaded is reported once per probe of the three names above.
const char* const kPlatformInitialiseNames[] = {
    "_Z21ZKExtensionInitialisePK17ZKRunnerInterfacem",
};

}  // namespace

// Goes over the packages twice, first for the largest id, which sets the table size, then to
// define the functions. Each library gets the interface right after its own functions are defined
// and before the next file is handled. Must run after the packages are loaded and before
// Extension_Initialise, which calls through the tables.
void Extension_Prepare()
{
    FreeTable();
    int32_t maxId = 0;
    for (CExtensionPackage* p : Packages()) {
        if (!p || IsZelkPackage(p)) continue;
        for (int i = 0; i < p->GetFileCount(); ++i) {
            CExtensionFile* file = p->GetFile(i);
            for (int k = 0; file && k < file->GetFunctionCount(); ++k)
                if (file->GetFunction(k)->GetId() > maxId) maxId = file->GetFunction(k)->GetId();
        }
    }
    g_ExtensionMaxFunctionId = maxId;
    // One more than the largest id, as ids count from 0. Without packages there is still one
    // entry, so the tables are not null afterwards.
    const size_t entries = static_cast<size_t>(maxId) + 1;
    g_ExtensionNativeIndices = static_cast<int32_t*>(MemoryManager_Alloc(entries * sizeof(int32_t), "Files/Extension/Extension_Main", __LINE__, true));
    g_ExtensionFunctionKinds = static_cast<int32_t*>(MemoryManager_Alloc(entries * sizeof(int32_t), "Files/Extension/Extension_Main", __LINE__, true));
    // Ids need not be contiguous; the -1 in the gaps makes calls to them return false.
    for (size_t i = 0; i < entries; ++i) g_ExtensionNativeIndices[i] = g_ExtensionFunctionKinds[i] = -1;
    for (CExtensionPackage* p : Packages()) {
        if (!p || IsZelkPackage(p)) continue;
        for (int i = 0; i < p->GetFileCount(); ++i) {
            CExtensionFile* file = p->GetFile(i);
            // Script files hold no native code, so no library is loaded for them; their functions
            // keep kind -1.
            if (!file || IsScriptFile(file)) continue;
            for (int k = 0; k < file->GetFunctionCount(); ++k) {
                CExtensionFunction* f = file->GetFunction(k);
                f->SetPackage(p);
                int32_t kinds[16];
                // Only type 1 is a string; the others, the default 2 among them, are passed as
                // reals.
                for (int a = 0; a < 16; ++a) kinds[a] = f->GetArgumentType(a) == 1 ? 1 : 0;
                // A call type of 12 is handed on as convention 0, the rest as 1.
                const int index = DLL_Define(file->GetFileName(), f->GetExternalName(), f->GetCallType() != 12 ? 1 : 0,
                                             f->GetArgumentCount(), kinds, f->GetReturnType() == 1 ? 1 : 0);
                // A negative id has no entry in the table; its definition is still made.
                if (f->GetId() >= 0) {
                    // The kind becomes 0 even when index is -1. A call of such a function counts
                    // as handled and gives real 0, instead of being refused as an unknown id.
                    g_ExtensionNativeIndices[f->GetId()] = index;
                    g_ExtensionFunctionKinds[f->GetId()] = 0;
                }
            }
            int entry = -1;
            for (const char* name : kInitialiseNames) {
                // With null kinds and a count of 0 a library without this entry point is not
                // reported. The first name that is found ends the search.
                entry = DLL_Define(file->GetFileName(), name, 0, 0, nullptr, 0);
                if (entry >= 0) break;
            }
            if (entry < 0 && DLL_IsLoaded(file->GetFileName()))
                for (const char* name : kPlatformInitialiseNames) {
                    entry = DLL_Define(file->GetFileName(), name, 0, 0, nullptr, 0);
                    if (entry >= 0) break;
                }
            if (entry < 0) continue;
            // Lives on the stack for this one call. A library that wants the services later must
            // copy the table before it returns.
            void* table[ZK_RUNNER_INTERFACE_SLOTS];
            Extension_FillRunnerInterface(table);
            DLL_RFunction* record = DLL_GetFunction(entry);
            if (record && record->address)
                reinterpret_cast<void (*)(const void*, uint64_t)>(record->address)(table, sizeof table);
        }
    }
}

// ---- start and end walks ----------------------------------------------------------------------

namespace {

// A reference to an error text, released when it goes.
struct HeldText {
    explicit HeldText(RefString* text) : r(text) {}
    // A copy would release the same reference twice.
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;
    ~HeldText()
    {
        if (r) RefString::Release(r);
    }
    RefString* r;
};

// Calls the init or final function named by each file, in package and file order. The name is
// looked up as a script first, then among the package's own functions. The first failure returns
// false and the files after it are not visited. ZelkGames packages take part here, so their
// scripts run although Extension_Prepare binds none of their functions.
bool Walk(bool start)
{
    for (CExtensionPackage* p : Packages()) {
        if (!p) continue;
        for (int i = 0; i < p->GetFileCount(); ++i) {
            CExtensionFile* file = p->GetFile(i);
            if (!file) continue;
            const char* name = start ? file->GetInitFunction() : file->GetFinalFunction();
            // Naming no function is normal and not an error.
            if (!name || !*name) continue;
            // The temporary self/other of the call, at (0, 0) with id 0: at the start of the game
            // an instance of the internal object (registered after the game's objects), at its
            // end one of object 0. It goes when the file's call is over, also when a script
            // exception leaves the walk.
            std::unique_ptr<CInstance> instance(start ? Object_NewInternalInstance() : new CInstance(0, 0, 0, 0));
            // The script under its compiled name ("ksl_Script_" + name) or its own.
            const int script = Script_FindId(name);
            if (script >= 0) {
                ScopedValue result;
                if (!Script_Execute(script, instance.get(), instance.get(), 0, result.v, nullptr)) {
                    // The error text the failed call left is raised as it stands.
                    const HeldText last(Error_GetLastText());
                    Runtime_Error("%s", last.r && last.r->Text() ? last.r->Text() : "");
                    return false;
                }
                // A script of that name is enough; a package function with the same name is not
                // called as well.
                continue;
            }
            CExtensionFunction* f = p->FindFunction(name);
            if (!f) {
                Runtime_Error(start ? "Could not locate initialization function %s" : "Could not locate finalization function %s",
                              name);
                return false;
            }
            const int id = f->GetId();
            // A function that exists but has no table entry is passed over quietly, unlike an
            // unknown name, which is an error.
            if (!g_ExtensionFunctionKinds || id < 0 || id > g_ExtensionMaxFunctionId) continue;
            if (g_ExtensionFunctionKinds[id] != 0) continue;
            ScopedValue result;
            DLL_Call(instance.get(), instance.get(), g_ExtensionNativeIndices[id], 0, nullptr, &result.v);
        }
    }
    return true;
}

}  // namespace

bool Extension_Initialise() { return Walk(true); }
bool Extension_Finalise() { return Walk(false); }

// ---- calls ------------------------------------------------------------------------------------

bool Extension_CallByIndex(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result)
{
    // The null test comes first, since without tables the limit is 0 and id 0 would pass the range
    // test. False means that nothing was called and result is untouched.
    if (!g_ExtensionFunctionKinds || id < 0 || id > g_ExtensionMaxFunctionId) return false;
    if (g_ExtensionFunctionKinds[id] != 0) return false;
    DLL_Call(self, other, g_ExtensionNativeIndices[id], argc, args, result);
    return true;
}

// Script code numbers extension functions from 500000, so 500007 is id 7. Numbers below that
// become negative and are refused.
bool Extension_Call(CInstance* self, CInstance* other, int functionId, int argc, RValue* args, RValue* result)
{
    return Extension_CallByIndex(self, other, functionId - 500000, argc, args, result);
}

// ---- options ----------------------------------------------------------------------------------

namespace {

// Turns the stored Base64 text into a value of the option's kind: 0 bool, 1 real, 2 string, and
// undefined for others.
void Decode(const CExtensionOption* o, RValue* result)
{
    const char* text = o->GetValue() ? o->GetValue() : "";
    const size_t length = std::strlen(text);
    // Four characters decode to at most 3 bytes, and the 4 extra zero bytes leave the result
    // terminated. "VHJ1ZQ==" has 8 characters, so the buffer is 10 bytes, of which "True" fills 4.
    std::vector<unsigned char> buffer(3 * length / 4 + 4, 0);
    Base64_Decode(text, static_cast<int>(buffer.size()), buffer.data(), true);
    const char* decoded = reinterpret_cast<const char*>(buffer.data());
    switch (o->GetKind()) {
        // Needs exactly "True"; "true" and "1" give false.
        case 0: RValue_AssignBool(result, std::strcmp(decoded, "True") == 0); break;
        // Read in single precision and then widened, so "0.1" becomes about 0.100000001.
        case 1: RValue_AssignReal(result, static_cast<double>(std::strtof(decoded, nullptr))); break;
        case 2: RValue_AssignString(result, decoded); break;
        default: RValue_AssignUndefined(result); break;
    }
}

}  // namespace

// Undefined means there is no such package; a package that has no version gives an empty text.
void Extension_GetVersion(int package, RValue* result)
{
    CExtensionPackage* p = Extension_GetPackage(package);
    if (!p) {
        RValue_AssignUndefined(result);
        return;
    }
    RValue_AssignString(result, p->GetVersion() ? p->GetVersion() : "");
}

void Extension_GetOptionCount(int package, RValue* result)
{
    CExtensionPackage* p = Extension_GetPackage(package);
    if (!p) RValue_AssignUndefined(result);
    else RValue_AssignReal(result, p->GetOptionCount());
}

void Extension_GetOptionNames(int package, RValue* result)
{
    CExtensionPackage* p = Extension_GetPackage(package);
    if (!p) {
        RValue_AssignUndefined(result);
        return;
    }
    // Releases the old value before the new array takes its place in result.
    RValue_Free(result);
    RefDynamicArrayOfRValue* a = Builtins_NewArray(*result, p->GetOptionCount());
    for (int i = 0; a && i < p->GetOptionCount(); ++i) {
        ScopedValue s;
        const char* name = p->GetOption(i)->GetName();
        // A nameless option gives an empty text instead of being left out, so array positions stay
        // equal to option indices.
        RValue_AssignString(&s.v, name ? name : "");
        Builtins_ArraySet(a, i, &s.v);
    }
}

// Builds a struct with one member per named option; nameless ones are left out, as a member needs
// a name. Values are looked up by name again, so when two options share a name the member holds
// the first one's value.
void Extension_GetOptions(int package, RValue* result)
{
    CExtensionPackage* p = Extension_GetPackage(package);
    if (!p) {
        RValue_AssignUndefined(result);
        return;
    }
    RValue_Free(result);
    RValue_NewStruct(*result);
    Object_SetupPrototype(result);
    ZKObjectBase* o = RValue_GetObject(result);
    for (int i = 0; o && i < p->GetOptionCount(); ++i) {
        const char* name = p->GetOption(i)->GetName();
        if (!name) continue;
        ScopedValue v;
        Extension_GetOptionValue(package, name, &v.v);
        o->AddRValue(name, &v.v);
    }
}

void Extension_GetOptionValue(int package, const char* option, RValue* result)
{
    // Set first, so an unknown package or option leaves undefined and no stale value.
    RValue_AssignUndefined(result);
    CExtensionPackage* p = Extension_GetPackage(package);
    if (!p) return;
    if (CExtensionOption* o = p->FindOption(option)) Decode(o, result);
}

void Extension_GetOptionValueByName(RValue* result, const char* extension, const char* option)
{
    // An unknown extension gives -1, for which Extension_GetPackage returns null, so the result is
    // undefined without a test here.
    Extension_GetOptionValue(Extension_Find(extension), option, result);
}

double Extension_GetOptionReal(const char* extension, const char* option)
{
    ScopedValue v;
    Extension_GetOptionValue(Extension_Find(extension), option, &v.v);
    switch (RValue_Kind(&v.v)) {
        case VALUE_REAL:
        case VALUE_BOOL: return v.v.val;
        // strtod reads the leading number and ignores the rest: "12px" gives 12, a text without a
        // number 0.
        case VALUE_STRING: return std::strtod(RValue_GetStringText(&v.v) ? RValue_GetStringText(&v.v) : "", nullptr);
        default: return 0;
    }
}

// Returns a string of its own because the text may belong to v, which goes at the end of this
// function.
std::string Extension_GetOptionString(const char* extension, const char* option)
{
    ScopedValue v;
    Extension_GetOptionValue(Extension_Find(extension), option, &v.v);
    // Every kind an option takes (and the undefined of a missing one) has a display text.
    const char* text = Arg_GetString(1, &v.v, 0);
    return text ? text : "";
}
