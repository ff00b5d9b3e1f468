// Extension packages: the records a data file's extension chunk holds, the package list, the
// chunk reader, the start and end walks, the extension function table and the option values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

class CInstance;
class CExtensionPackage;

// One function of an extension file.
class CExtensionFunction {
public:
    CExtensionFunction();
    virtual ~CExtensionFunction();
    CExtensionFunction(const CExtensionFunction&) = delete;
    CExtensionFunction& operator=(const CExtensionFunction&) = delete;

    const char* GetName() const { return m_name; }
    void SetName(const char* v);
    const char* GetExternalName() const { return m_externalName; }
    void SetExternalName(const char* v);
    int32_t GetCallType() const { return m_callType; }
    void SetCallType(int32_t v) { m_callType = v; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t v) { m_id = v; }
    int32_t GetArgumentCount() const { return m_argumentCount; }
    void SetArgumentCount(int32_t v) { m_argumentCount = v; }
    // Type of argument i (1 string, else real); 2 for i outside 0..15.
    int32_t GetArgumentType(int i) const { return i >= 0 && i < 16 ? m_argumentTypes[i] : 2; }
    void SetArgumentType(int i, int32_t v) {
        if (i >= 0 && i < 16) m_argumentTypes[i] = v;
    }
    int32_t GetReturnType() const { return m_returnType; }
    void SetReturnType(int32_t v) { m_returnType = v; }
    CExtensionPackage* GetPackage() const { return m_package; }
    void SetPackage(CExtensionPackage* p) { m_package = p; }

private:
    char* m_name = nullptr;
    char* m_externalName = nullptr;
    int32_t m_callType = 0;
    int32_t m_id = 0;
    int32_t m_argumentCount = -1;
    int32_t m_argumentTypes[16];
    int32_t m_returnType = 2;
    CExtensionPackage* m_package = nullptr;
};

// A named option with a Base64 value and a kind (0 bool, 1 number, 2 string).
class CExtensionOption {
public:
    CExtensionOption() = default;
    virtual ~CExtensionOption();
    CExtensionOption(const CExtensionOption&) = delete;
    CExtensionOption& operator=(const CExtensionOption&) = delete;

    const char* GetName() const { return m_name; }
    void SetName(const char* v);
    const char* GetValue() const { return m_value; }
    void SetValue(const char* v);
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t v) { m_kind = v; }

private:
    char* m_name = nullptr;
    char* m_value = nullptr;
    int32_t m_kind = 0;
};

// One file of a package: a native library or a file of script functions.
class CExtensionFile {
public:
    CExtensionFile() = default;
    virtual ~CExtensionFile();
    CExtensionFile(const CExtensionFile&) = delete;
    CExtensionFile& operator=(const CExtensionFile&) = delete;

    const char* GetFileName() const { return m_fileName; }
    void SetFileName(const char* v);
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t v) { m_kind = v; }
    const char* GetInitFunction() const { return m_initFunction; }
    void SetInitFunction(const char* v);
    const char* GetFinalFunction() const { return m_finalFunction; }
    void SetFinalFunction(const char* v);
    int GetFunctionCount() const { return static_cast<int>(m_functions.size()); }
    CExtensionFunction* GetFunction(int i) const;
    void SetFunctionCount(int n);

private:
    char* m_fileName = nullptr;
    int32_t m_kind = 0;
    char* m_initFunction = nullptr;
    char* m_finalFunction = nullptr;
    std::vector<CExtensionFunction*> m_functions;
};

class CExtensionPackage {
public:
    CExtensionPackage();   // draws one random number for the placeholder folder name
    virtual ~CExtensionPackage();
    CExtensionPackage(const CExtensionPackage&) = delete;
    CExtensionPackage& operator=(const CExtensionPackage&) = delete;

    const char* GetName() const { return m_name; }
    void SetName(const char* v);
    const char* GetVersion() const { return m_version; }
    void SetVersion(const char* v);
    const char* GetFolderName() const { return m_folderName; }
    void SetFolderName(const char* v);
    const char* GetExtraName() const { return m_extraName; }
    void SetExtraName(const char* v);
    int GetFileCount() const { return static_cast<int>(m_files.size()); }
    CExtensionFile* GetFile(int i) const;
    void SetFileCount(int n);
    int GetOptionCount() const { return static_cast<int>(m_options.size()); }
    CExtensionOption* GetOption(int i) const;
    void SetOptionCount(int n);
    // First function of that exact name over the files in order; null when none.
    CExtensionFunction* FindFunction(const char* name) const;
    // First option of that exact name; null when none.
    CExtensionOption* FindOption(const char* name) const;

private:
    char* m_name = nullptr;
    char* m_version = nullptr;
    char* m_folderName = nullptr;
    char* m_extraName = nullptr;
    std::vector<CExtensionFile*> m_files;
    std::vector<CExtensionOption*> m_options;
};

// ---- the package list ----------------------------------------------------------------------
int Extension_PackageCount();
CExtensionPackage* Extension_GetPackage(int slot);   // null for an empty slot or out of range
// Releases every package (and the function table).
void Extension_ClearPackages();
// Appends a package (tests and callers that build packages by hand); returns its slot.
int Extension_AppendPackage(CExtensionPackage* package);

// Reads the extension chunk body at file offset bodyOffset of the image into the package list.
// Every offset and count is checked against the image: a damaged chunk loads nothing, leaves
// the list empty and returns false with a reason.
bool Extension_LoadChunk(const uint8_t* image, uint64_t imageSize, uint32_t bodyOffset, uint32_t bodySize,
                         std::string* why);

// Builds the extension function table, defines the native functions and calls each library's
// initialise entry point with the runner interface.
void Extension_Prepare();

// Start and end walks: false when a start/end function was not found or its script failed.
bool Extension_Initialise();
bool Extension_Finalise();

// Slot of the first package of that exact name, -1 when none.
int Extension_Find(const char* name);
// Id of the first extension function of that name with a non-negative id; negative when none.
int Extension_FindPackageFunction(const char* name);
// Whether an extension chunk has been read (the package table governs extension ids).
bool Extension_HasTable();

// The extension function table (built by Extension_Prepare).
extern int32_t g_ExtensionMaxFunctionId;
extern int32_t* g_ExtensionFunctionKinds;
extern int32_t* g_ExtensionNativeIndices;

// Calls extension function id (the id, not 500000 + id); true when it names a native function.
bool Extension_CallByIndex(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
bool Extension_Call(CInstance* self, CInstance* other, int functionId, int argc, RValue* args, RValue* result);

// ---- options -------------------------------------------------------------------------------
void Extension_GetVersion(int package, RValue* result);
void Extension_GetOptionCount(int package, RValue* result);
void Extension_GetOptionNames(int package, RValue* result);
void Extension_GetOptions(int package, RValue* result);
void Extension_GetOptionValue(int package, const char* option, RValue* result);
// By extension name: the value, its number and its text (the runner interface's forms).
void Extension_GetOptionValueByName(RValue* result, const char* extension, const char* option);
double Extension_GetOptionReal(const char* extension, const char* option);
// The option's value as text (empty when there is none).
std::string Extension_GetOptionString(const char* extension, const char* option);
