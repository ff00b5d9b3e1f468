// Extension option and native library built-ins (see Function_Extension.h).
#include "Files/Function/Function_Extension.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

struct Package {
    std::string name;
    std::string version;
    std::vector<ExtensionOption> options;
};

std::vector<Package>& Packages() {
    static std::vector<Package> packages;
    return packages;
}

const Package* PackageAt(int index) {
    if (index < 0 || index >= static_cast<int>(Packages().size())) return nullptr;
    return &Packages()[static_cast<size_t>(index)];
}

void OptionValue(const ExtensionOption& o, RValue* result) {
    switch (o.type) {
        case 0: RValue_AssignBool(result, o.value == "True"); break;
        case 1: RValue_AssignReal(result, std::strtod(o.value.c_str(), nullptr)); break;
        default: RValue_AssignString(result, o.value.c_str()); break;
    }
}

// A native function defined at run time.
struct NativeFunction {
    std::string library;
    void* handle;         // dlopen handle of the library
    void* entry;          // the function
    int argc;
    bool stringArgs[16];
    bool stringResult;
};

std::vector<NativeFunction>& Natives() {
    static std::vector<NativeFunction> natives;
    return natives;
}

}  // namespace

int Extension_AddPackage(const char* name, const char* version, const std::vector<ExtensionOption>& options) {
    Packages().push_back(Package{name ? name : "", version ? version : "", options});
    return static_cast<int>(Packages().size()) - 1;
}

void Extension_ClearPackages() { Packages().clear(); }

int Extension_Find(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < Packages().size(); ++i)
        if (Packages()[i].name == name) return static_cast<int>(i);
    return -1;
}

void Extension_GetOptionValue(int package, const char* option, RValue* result) {
    const Package* p = PackageAt(package);
    if (!p || !option) return;
    for (const ExtensionOption& o : p->options)
        if (o.name == option) {
            OptionValue(o, result);
            return;
        }
}

double Extension_GetOptionReal(const char* package, const char* option) {
    ScopedValue v;
    Extension_GetOptionValue(Extension_Find(package), option, &v.v);
    uint32_t k = RValue_Kind(&v.v);
    if (k == VALUE_REAL || k == VALUE_BOOL) return v.v.val;
    if (k == VALUE_STRING) return std::strtod(RValue_GetStringText(&v.v), nullptr);
    return 0;
}

std::string Extension_GetOptionString(const char* package, const char* option) {
    ScopedValue v;
    Extension_GetOptionValue(Extension_Find(package), option, &v.v);
    const char* t = Arg_GetString(1, &v.v, 0);
    return t ? t : "";
}

// ---- native functions ----------------------------------------------------------------------

int DLL_Define(const char* library, const char* function, int, int argc, const bool* stringArgs, bool stringResult) {
    if (!library || !function || argc < 0 || argc > 16) return -1;
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return -1;
    void* entry = dlsym(handle, function);
    if (!entry) {
        dlclose(handle);
        return -1;
    }
    NativeFunction f{library, handle, entry, argc, {}, stringResult};
    for (int i = 0; i < argc; ++i) f.stringArgs[i] = stringArgs[i];
    Natives().push_back(f);
    return static_cast<int>(Natives().size()) - 1;
}

void DLL_Call(CInstance*, CInstance*, int id, int argc, RValue* args, RValue* result) {
    if (id < 0 || id >= static_cast<int>(Natives().size())) return;
    NativeFunction& f = Natives()[static_cast<size_t>(id)];
    if (!f.entry) return;
    // The platform's calling convention passes real arguments and text pointers in separate
    // register files, in order within each: a call through the widest signature (six text
    // pointers, sixteen reals) reaches any function of up to four texts and sixteen reals.
    const char* texts[6] = {"", "", "", "", "", ""};
    double reals[16] = {0};
    std::vector<std::string> keep;
    keep.reserve(static_cast<size_t>(f.argc));
    int nt = 0, nr = 0;
    for (int i = 0; i < f.argc; ++i) {
        if (f.stringArgs[i]) {
            keep.emplace_back(i < argc ? Arg_GetString(argc, args, i) : "");
            if (nt < 6) texts[nt++] = keep.back().c_str();
        } else {
            reals[nr++] = i < argc ? Arg_GetReal(argc, args, i) : 0.0;
        }
    }
    typedef double (*RealFn)(const char*, const char*, const char*, const char*, const char*, const char*, double,
                             double, double, double, double, double, double, double, double, double, double, double,
                             double, double, double, double);
    typedef const char* (*TextFn)(const char*, const char*, const char*, const char*, const char*, const char*, double,
                                  double, double, double, double, double, double, double, double, double, double,
                                  double, double, double, double, double);
    if (f.stringResult) {
        const char* r = reinterpret_cast<TextFn>(f.entry)(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], reals[0],
                                                          reals[1], reals[2], reals[3], reals[4], reals[5], reals[6], reals[7],
                                                          reals[8], reals[9], reals[10], reals[11], reals[12], reals[13],
                                                          reals[14], reals[15]);
        RValue_AssignString(result, r ? r : "");
    } else {
        double r = reinterpret_cast<RealFn>(f.entry)(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], reals[0], reals[1],
                                                     reals[2], reals[3], reals[4], reals[5], reals[6], reals[7], reals[8],
                                                     reals[9], reals[10], reals[11], reals[12], reals[13], reals[14], reals[15]);
        RValue_AssignReal(result, r);
    }
}

void DLL_FreeByName(const char* library) {
    if (!library) return;
    for (NativeFunction& f : Natives()) {
        if (f.library == library && f.handle) {
            dlclose(f.handle);
            f.handle = nullptr;
            f.entry = nullptr;  // ids stay valid; calling a freed function does nothing
        }
    }
}

// ---- built-ins ----------------------------------------------------------------------------------

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, -1);
    if (argc <= 4) {
        Runtime_Error("Wrong number of arguments to external_define()");
        return;
    }
    std::string library = Arg_GetString(argc, args, 0);
    std::string function = Arg_GetString(argc, args, 1);
    int callType = Arg_GetInt32(argc, args, 2);
    int resultType = Arg_GetInt32(argc, args, 3);
    int n = Arg_GetInt32(argc, args, 4);
    if (n < 0 || argc != n + 5) {
        Runtime_Error("Wrong number of arguments to external_define()");
        return;
    }
    if (n > 16) {
        Runtime_Error("DLL functions can have at most 16 arguments");
        return;
    }
    bool stringArgs[16] = {false};
    for (int i = 0; i < n; ++i) stringArgs[i] = Arg_GetInt32(argc, args, 5 + i) == 1;
    if (n > 4)
        for (int i = 0; i < n; ++i)
            if (Arg_GetInt32(argc, args, 5 + i) != 0) {
                Runtime_Error("DLL functions with more than 4 arguments cannot have string arguments");
                return;
            }
    int id = DLL_Define(library.c_str(), function.c_str(), callType, n, stringArgs, resultType == 1);
    if (id < 0) {
        Runtime_Error("Error defining an external function.");
        return;
    }
    RValue_AssignReal(&result, id);
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    int id = Arg_GetInt32(argc, args, 0);
    if (id < 0) {
        RValue_AssignReal(&result, -1);
        return;
    }
    DLL_Call(self, other, id, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* library = Arg_GetString(argc, args, 0);
    if (library && *library) DLL_FreeByName(library);
}

namespace {
bool OneArgument(int argc, const char* message) {
    if (argc == 1) return true;
    Runtime_Error("%s", message);
    return false;
}
}  // namespace

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!OneArgument(argc, "extension_exists() - requires one argument to be passed in")) return;
    RValue_AssignReal(&result, Extension_Find(Arg_GetString(argc, args, 0)) >= 0 ? 1 : 0);
}

void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!OneArgument(argc, "extension_get_version() - requires one argument to be passed in")) return;
    if (const Package* p = PackageAt(Extension_Find(Arg_GetString(argc, args, 0)))) RValue_AssignString(&result, p->version.c_str());
}

void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!OneArgument(argc, "extension_get_options() - requires one argument to be passed in")) return;
    const Package* p = PackageAt(Extension_Find(Arg_GetString(argc, args, 0)));
    if (!p) return;
    RValue_NewStruct(result);
    ZKObjectBase* o = RValue_GetObject(&result);
    for (const ExtensionOption& opt : p->options) {
        ScopedValue v;
        OptionValue(opt, &v.v);
        if (o) o->AddRValue(opt.name.c_str(), &v.v);
    }
}

void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!OneArgument(argc, "extension_get_option_count() - requires one argument to be passed in")) return;
    if (const Package* p = PackageAt(Extension_Find(Arg_GetString(argc, args, 0))))
        RValue_AssignReal(&result, static_cast<double>(p->options.size()));
}

void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!OneArgument(argc, "extension_get_option_names() - requires one argument to be passed in")) return;
    const Package* p = PackageAt(Extension_Find(Arg_GetString(argc, args, 0)));
    if (!p) return;
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 0);
    for (size_t i = 0; a && i < p->options.size(); ++i) {
        ScopedValue s;
        RValue_AssignString(&s.v, p->options[i].name.c_str());
        Builtins_ArraySet(a, static_cast<int>(i), &s.v);
    }
}

void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 2) {
        Runtime_Error("extension_get_option_value() - requires two arguments to be passed in");
        return;
    }
    std::string package = Arg_GetString(argc, args, 0);
    std::string option = Arg_GetString(argc, args, 1);
    Extension_GetOptionValue(Extension_Find(package.c_str()), option.c_str(), &result);
}
