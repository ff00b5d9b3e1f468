// The ini_* built-ins over the one open ini file.
#include "Files/Function/Function_Ini.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

namespace {
// The single piece of state behind all the ini built-ins. The open calls replace it, reads and
// writes work on the object in memory, and closing it is what writes changes out, so a script has
// to open an ini before it reads or writes.
IniFile* g_ini = nullptr;  // the open ini, none at start

// Writes the open ini when it changed, frees it and returns its text (memory-manager text).
char* CloseCurrent() {
    // With no ini open the result is null, which F_IniClose turns into an empty string.
    if (!g_ini) return nullptr;
    IniFile* ini = g_ini;
    g_ini = nullptr;
    // Serialize has to run before the delete. The text it returns outlives the ini, and the caller
    // must release it with MemoryManager_Free.
    char* text = ini->Serialize();
    delete ini;
    return text;
}
}  // namespace

// The pointer is borrowed: the next open or close deletes the object, so callers must not keep it.
IniFile* Function_Ini_Current() { return g_ini; }

void Function_Ini_CloseAll() {
    delete g_ini;  // not written: changes of an ini left open at the end are dropped
    g_ini = nullptr;
}

static void F_IniOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    std::string name = Arg_GetString(argc, args, 0);
    // An empty name returns before CloseCurrent, so an ini that is already open stays open and
    // usable.
    if (name.empty()) return;
    // Opening closes the previous ini implicitly. This comes before the new IniFile is made
    // because g_ini is overwritten next, and so that reopening the same file finds the earlier
    // changes already written. The returned text is not needed here.
    MemoryManager_Free(CloseCurrent());
    g_ini = new IniFile(name.c_str(), true);
}

static void F_IniOpenFromString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    std::string text = Arg_GetString(argc, args, 0);
    MemoryManager_Free(CloseCurrent());
    // No file name is given; the contents come from LoadFromString. Unlike ini_open, an empty text
    // is accepted and still closes the previous ini.
    g_ini = new IniFile(nullptr, false);
    g_ini->LoadFromString(text.c_str());
}

static void F_IniClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
    char* text = CloseCurrent();
    // The "" fallback goes only to the result; the free below gets the original pointer, never the
    // literal.
    RValue_AssignString(&result, text ? text : "");
    MemoryManager_Free(text);
}

static void F_IniReadString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (!g_ini) {
        Runtime_Error("Trying to read from undefined INI file");
        return;
    }
    std::string section = Arg_GetString(argc, args, 0);
    std::string key = Arg_GetString(argc, args, 1);
    IniEntry* e = g_ini->FindKey(section.c_str(), key.c_str());
    if (e) {
        RValue_AssignString(&result, e->value);
        return;
    }
    // The default is converted to text, so a numeric default comes back as a string. A call with
    // two arguments gets "".
    RValue_AssignString(&result, argc >= 3 ? RValue_ToTempText(&args[2]) : "");
}

static void F_IniReadReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The default is stored before the open check, so the result is already a number when the
    // error is raised.
    double fallback = argc >= 3 ? Arg_GetReal(argc, args, 2) : 0.0;
    RValue_FromReal(&result, fallback);
    if (!g_ini) {
        Runtime_Error("Trying to read from undefined INI file");
        return;
    }
    std::string section = Arg_GetString(argc, args, 0);
    std::string key = Arg_GetString(argc, args, 1);
    // A key that exists never falls back to the default: atof reads "12abc" as 12 and "abc" as 0.
    if (IniEntry* e = g_ini->FindKey(section.c_str(), key.c_str())) RValue_FromReal(&result, std::atof(e->value));
}

// Callers must have checked g_ini first, since it is dereferenced here without a test.
static void WriteValue(int argc, RValue* args, const std::string& value) {
    std::string section = Arg_GetString(argc, args, 0);
    std::string key = Arg_GetString(argc, args, 1);
    g_ini->SetValue(section.c_str(), key.c_str(), value.c_str());
}

static void F_IniWriteString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (!g_ini) {
        Runtime_Error("Trying to write to undefined INI file");
        return;
    }
    WriteValue(argc, args, Arg_GetString(argc, args, 2));
}

static void F_IniWriteReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (!g_ini) {
        Runtime_Error("Trying to write to undefined INI file");
        return;
    }
    char text[512];
    // "%f" keeps six decimals: 5 is stored as "5.000000" and 0.1234567 as "0.123457". The largest
    // double needs 317 characters with its sign, so 512 bytes are enough.
    std::snprintf(text, sizeof text, "%f", Arg_GetReal(argc, args, 2));
    WriteValue(argc, args, text);
}

static void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (!g_ini) {
        Runtime_Error("Trying to read from undefined INI file");
        return;
    }
    std::string section = Arg_GetString(argc, args, 0);
    std::string key = Arg_GetString(argc, args, 1);
    // Tests for the entry itself, not for what its value holds.
    RValue_FromReal(&result, g_ini->FindKey(section.c_str(), key.c_str()) ? 1.0 : 0.0);
}

static void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (!g_ini) {
        Runtime_Error("Trying to read from undefined INI file");
        return;
    }
    std::string section = Arg_GetString(argc, args, 0);
    RValue_FromReal(&result, g_ini->FindSection(section.c_str()) ? 1.0 : 0.0);
}

static void F_IniKeyDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (!g_ini) {
        Runtime_Error("Trying to change undefined INI file");
        return;
    }
    std::string section = Arg_GetString(argc, args, 0);
    std::string key = Arg_GetString(argc, args, 1);
    // The result stays undefined, so the script is not told whether the key was there.
    g_ini->DeleteKey(section.c_str(), key.c_str());
}

static void F_IniSectionDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (!g_ini) {
        Runtime_Error("Trying to change undefined INI file");
        return;
    }
    std::string section = Arg_GetString(argc, args, 0);
    g_ini->DeleteSection(section.c_str());
}

void Function_Ini_Register() {
    Function_Add("ini_open_from_string", F_IniOpenFromString, 1, true);
    Function_Add("ini_open", F_IniOpen, 1, true);
    Function_Add("ini_close", F_IniClose, 0, true);
    // The count of 3 includes the default, though both read functions also handle a call with two
    // arguments.
    Function_Add("ini_read_string", F_IniReadString, 3, true);
    Function_Add("ini_read_real", F_IniReadReal, 3, true);
    Function_Add("ini_write_string", F_IniWriteString, 3, true);
    Function_Add("ini_write_real", F_IniWriteReal, 3, true);
    Function_Add("ini_key_exists", F_IniKeyExists, 2, true);
    Function_Add("ini_section_exists", F_IniSectionExists, 1, true);
    Function_Add("ini_key_delete", F_IniKeyDelete, 2, true);
    Function_Add("ini_section_delete", F_IniSectionDelete, 1, true);
}
