// The EXTN chunk of a test data file: a table of package record offsets, each package's record
// {folder name, name, version, extra name, file list, option list}, the file records {file
// name, end function, start function, kind, function offsets}, the function records {name, id,
// call type, return type, external name, argument count, argument types} and the option
// records {name, Base64 value, kind}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

struct ExtensionFunctionSpec {
    std::string name;
    int32_t id = 0;
    int32_t callType = 11;
    int32_t returnType = 2;             // 1 string, else real
    std::string externalName;           // empty: same as name
    std::vector<int32_t> argumentTypes; // 1 string, else real
};

struct ExtensionFileSpec {
    std::string fileName;
    std::string initFunction;   // empty: none
    std::string finalFunction;  // empty: none
    int32_t kind = 1;
    std::vector<ExtensionFunctionSpec> functions;
};

struct ExtensionOptionSpec {
    std::string name;
    std::string value;          // plain text; written Base64-encoded unless raw
    int32_t kind = 2;           // 0 bool, 1 number, 2 string
    bool raw = false;           // value is written as given
};

struct ExtensionPackageSpec {
    std::string name;
    std::string version = "1.0.0";
    std::string folderName = "ext";
    std::vector<std::optional<ExtensionFileSpec>> files;   // absent: offset 0
    std::vector<std::optional<ExtensionOptionSpec>> options;
};

// Standard Base64 (with "=" padding).
std::string Base64Text(const std::string& bytes);

// Writes EXTN; an absent package leaves its slot empty (offset 0). Returns the chunk.
ChunkWriter& ExtensionChunk(DataFileWriter& w, const std::vector<std::optional<ExtensionPackageSpec>>& packages);

}  // namespace datafile
