// Extension option and native library built-ins (see Function_Extension.h).
#include "Files/Function/Function_Extension.h"

#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/Code_Error.h"

// Builds extension packages for the program and lets scripts query them and call native library
// functions. A package is filled completely, with its option values stored as Base64 text, before
// it is appended to the list. Native functions are defined first, which yields an id, and then
// called through that id. The option built-ins check their argument count, turn the package name
// into an index and leave the answer to the matching Extension_ function.
int Extension_AddPackage(const char* name, const char* version, const std::vector<ExtensionOption>& options)
{
    CExtensionPackage* p = new CExtensionPackage();
    p->SetName(name);
    p->SetVersion(version);
    // The option count is set before the loop because GetOption is asked for each of these entries
    // by index.
    p->SetOptionCount(static_cast<int>(options.size()));
    for (size_t i = 0; i < options.size(); ++i) {
        CExtensionOption* o = p->GetOption(static_cast<int>(i));
        const std::string& v = options[i].value;
        // Base64 turns every 3 bytes, or a last part of them, into 4 characters. The extra 8 cover
        // that last group and the ending zero: 10 bytes give 3 * 4 + 8 = 20, where 16 characters
        // and the zero are needed.
        std::string encoded(v.size() / 3 * 4 + 8, '\0');
        Base64_Encode(v.data(), static_cast<int>(v.size()), encoded.data(), static_cast<int>(encoded.size()));
        o->SetName(options[i].name.c_str());
        o->SetValue(encoded.c_str());
        o->SetKind(options[i].type);
    }
    // The package is handed over here and not deleted by this function.
    return Extension_AppendPackage(p);
}

// ---- native functions ---------------------------------------------------------------------------

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Stands as the answer of each failed path below; only a successful definition replaces it
    // with an id.
    RValue_AssignReal(&result, -1);
    // Five arguments are fixed: library, function, call type, result type and the number of
    // parameters. The kinds of the parameters follow from index 5.
    if (argc <= 4) {
        Runtime_Error("Wrong number of arguments to external_define()");
        return;
    }
    std::string library = Arg_GetString(argc, args, 0);
    std::string function = Arg_GetString(argc, args, 1);
    int callType = Arg_GetInt32(argc, args, 2);
    int resultType = Arg_GetInt32(argc, args, 3);
    int n = Arg_GetInt32(argc, args, 4);
    // The announced number must match what was passed: with n = 2 the call needs exactly 7
    // arguments.
    if (n < 0 || argc != n + 5) {
        Runtime_Error("Wrong number of arguments to external_define()");
        return;
    }
    // Must come before the loop below, which writes n entries into an array of 16.
    if (n > 16) {
        Runtime_Error("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t kinds[16] = {0};
    // Kind 1 stays 1 and every other value becomes 0.
    for (int i = 0; i < n; ++i) kinds[i] = Arg_GetInt32(argc, args, 5 + i) == 1 ? 1 : 0;
    // Tests the script's own values and not the reduced kinds, so a parameter of kind 2 is
    // accepted among four but refused among five.
    if (n > 4)
        for (int i = 0; i < n; ++i)
            if (Arg_GetInt32(argc, args, 5 + i) != 0) {
                Runtime_Error("DLL functions with more than 4 arguments cannot have string arguments");
                return;
            }
    // The result type is reduced in the same way as the parameter kinds: 1 stays 1, the rest
    // become 0.
    int id = DLL_Define(library.c_str(), function.c_str(), callType, n, kinds, resultType == 1 ? 1 : 0);
    if (id < 0) {
        Runtime_Error("Error defining an external function.");
        return;
    }
    RValue_AssignReal(&result, id);
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    int id = Arg_GetInt32(argc, args, 0);
    // A failed external_define gives -1, so calling with its result returns -1 without reaching
    // the library.
    if (id < 0) {
        RValue_AssignReal(&result, -1);
        return;
    }
    // The id is removed from the list: a call with an id and two values has argc 3 and passes on 2
    // arguments starting at args + 1.
    DLL_Call(self, other, id, argc - 1, argc > 0 ? args + 1 : args, &result);
}

void F_ExternalFree(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* library = Arg_GetString(argc, args, 0);
    // An empty or null name is ignored without an error.
    if (!library || !*library) return;
    // The name is compared as given with the resolved paths that the definitions keep, so a bare
    // file name frees nothing: only the library's full path in the program folder releases it.
    DLL_FreeByName(library);
}

// ---- options ------------------------------------------------------------------------------------

namespace {
// On a wrong count the callers return at once and leave result as it was.
bool OneArgument(int argc, const char* message)
{
    if (argc == 1) return true;
    Runtime_Error("%s", message);
    return false;
}
// A package that is not found gives a negative index. F_ExtensionExists tests for that; the other
// callers pass the index on unchecked, so the Extension_ functions have to deal with a negative
// one.
int PackageOf(int argc, RValue* args) { return Extension_Find(Arg_GetString(argc, args, 0)); }
}  // namespace

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!OneArgument(argc, "extension_exists() - requires one argument to be passed in")) return;
    // Index 0 is a valid package, hence the comparison with >= 0.
    RValue_AssignReal(&result, PackageOf(argc, args) >= 0 ? 1 : 0);
}

void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!OneArgument(argc, "extension_get_version() - requires one argument to be passed in")) return;
    Extension_GetVersion(PackageOf(argc, args), &result);
}

void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!OneArgument(argc, "extension_get_options() - requires one argument to be passed in")) return;
    Extension_GetOptions(PackageOf(argc, args), &result);
}

void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!OneArgument(argc, "extension_get_option_count() - requires one argument to be passed in")) return;
    Extension_GetOptionCount(PackageOf(argc, args), &result);
}

void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!OneArgument(argc, "extension_get_option_names() - requires one argument to be passed in")) return;
    Extension_GetOptionNames(PackageOf(argc, args), &result);
}

void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 2) {
        Runtime_Error("extension_get_option_value() - requires two arguments to be passed in");
        return;
    }
    // Both names are held as copies, so neither depends on the argument storage while the other is
    // read and the package is looked up.
    std::string package = Arg_GetString(argc, args, 0);
    std::string option = Arg_GetString(argc, args, 1);
    Extension_GetOptionValue(Extension_Find(package.c_str()), option.c_str(), &result);
}
