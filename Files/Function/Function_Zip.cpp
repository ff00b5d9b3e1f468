// zip_unzip and zip_unzip_async.
#include "Files/Function/Function_Zip.h"

#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Command_Zip.h"

namespace {

bool ResolvePaths(int argc, RValue* args, std::string& archive, std::string& destination) {
    LoadSave_ResolveBundlePath(archive, Arg_GetString(argc, args, 0));
    LoadSave_ResolveSavePath(destination, Arg_GetString(argc, args, 1));
    return !archive.empty() && !destination.empty();
}

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string archive, destination;
    int n = ResolvePaths(argc, args, archive, destination)
                ? Command_Unzip(archive.c_str(), destination.c_str(), 0, 0, nullptr)
                : -1;
    RValue_AssignReal(&result, (double)n);
}

void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string archive, destination;
    int id = ResolvePaths(argc, args, archive, destination)
                 ? Command_UnzipAsync(archive.c_str(), destination.c_str())
                 : -1;
    RValue_AssignReal(&result, (double)id);
}

}  // namespace

void Function_Zip_Register() {
    Function_Add("zip_unzip", F_ZipUnzip, 2);
    Function_Add("zip_unzip_async", F_ZipUnzipAsync, 2);
}
