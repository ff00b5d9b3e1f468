// The extension chunk reader and the option values: records as the data-file writer lays them
// out, empty slots and defaults, damaged offsets and counts refused, and option decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Random.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Run/GameData.h"
#include "tests/support/DataFileWriter_Extensions.h"

using namespace datafile;

namespace {

// Writes extension packages into a data file in memory, finds the EXTN chunk in it and hands the
// bytes to the loader under test. Build, Load, Put32 and Get32 let a test go from a description to
// loaded packages, or damage one field in between. Loaded packages live in a registry shared by
// the whole process, which the fixture empties after each test and which tests that load
// repeatedly must keep in mind. The remaining tests read options back as typed values and as text.
struct Image {
    std::vector<uint8_t> bytes;
    uint32_t offset = 0, size = 0;   // the EXTN body
};

Image Build(const std::vector<std::optional<ExtensionPackageSpec>>& packages)
{
    DataFileWriter w;
    ExtensionChunk(w, packages);
    Image image;
    image.bytes = w.Build();
    std::vector<DataChunk> chunks;
    std::string error;
    // An EXPECT and not an ASSERT, since gtest's fatal assertions need a function returning void.
    // On failure the image is still returned, with offset and size 0 if the chunk was not found.
    EXPECT_TRUE(GameData_WalkChunks(image.bytes.data(), image.bytes.size(), chunks, error)) << error;
    for (const DataChunk& c : chunks)
        if (std::string(c.tag) == "EXTN") image.offset = c.offset, image.size = c.size;
    return image;
}

// The loader gets the whole file besides the chunk's bounds, because the offsets inside the
// records count from the start of the file.
bool Load(const Image& image, std::string* why = nullptr)
{
    return Extension_LoadChunk(image.bytes.data(), image.bytes.size(), image.offset, image.size, why);
}

// Copied with memcpy because the position need not be aligned. There is no bounds check, so the
// caller must keep at + 4 within the image.
void Put32(Image& image, uint64_t at, uint32_t value) { std::memcpy(&image.bytes[at], &value, 4); }
uint32_t Get32(const Image& image, uint64_t at)
{
    uint32_t v;
    std::memcpy(&v, &image.bytes[at], 4);
    return v;
}

// Building a std::string from a null pointer is undefined, so null becomes a visible text that
// fails the comparison.
std::string Str(const char* t) { return t ? t : "(null)"; }

class ChunkTest : public ::testing::Test {
protected:
    void TearDown() override { Extension_ClearPackages(); }
};

TEST_F(ChunkTest, RecordsSlotsAndDefaults)
{
    ExtensionFunctionSpec wide{"wide", 3, 12, 1, "wide_ext", std::vector<int32_t>(20, 1)};
    // Argument 16 is the first past the sixteen stored types. Its 0 in the file differs both from
    // its neighbours' 1 and from the default 2, so the 2 read back further down cannot have come
    // from the record.
    wide.argumentTypes[16] = 0;
    ExtensionFileSpec file{"libwidget.so", "w_start", "w_end", 1, {wide, {"plain", 4, 11, 2, "", {}}}};
    ExtensionPackageSpec pkg{"widgets", "2.1", "ext", {std::nullopt, file}, {ExtensionOptionSpec{"o", "v", 2}}};
    const Image image = Build({pkg, std::nullopt, ExtensionPackageSpec{"second", "", "ext", {}, {}}});
    std::string why;
    ASSERT_TRUE(Load(image, &why)) << why;
    ASSERT_EQ(Extension_PackageCount(), 3);
    EXPECT_EQ(Extension_GetPackage(1), nullptr);   // an empty slot; later slots keep their numbers
    EXPECT_EQ(Extension_Find("second"), 2);
    EXPECT_EQ(Extension_Find("Widgets"), -1);      // exact, case-sensitive

    CExtensionPackage* p = Extension_GetPackage(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Str(p->GetVersion()), "2.1");
    EXPECT_EQ(Str(p->GetFolderName()), "ext");
    ASSERT_EQ(p->GetFileCount(), 2);
    // An empty file slot is still an object with default values, unlike an empty package slot,
    // which gives a null pointer.
    const CExtensionFile* empty = p->GetFile(0);
    EXPECT_EQ(empty->GetFileName(), nullptr);
    EXPECT_EQ(empty->GetKind(), 0);
    EXPECT_EQ(empty->GetFunctionCount(), 0);
    const CExtensionFile* f = p->GetFile(1);
    // The start function is the record's third text, the end function its second.
    EXPECT_EQ(Str(f->GetInitFunction()), "w_start");
    EXPECT_EQ(Str(f->GetFinalFunction()), "w_end");
    const CExtensionFunction* w = p->FindFunction("wide");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetId(), 3);
    EXPECT_EQ(w->GetCallType(), 12);
    EXPECT_EQ(w->GetReturnType(), 1);
    EXPECT_EQ(Str(w->GetExternalName()), "wide_ext");
    EXPECT_EQ(w->GetArgumentCount(), 20);   // kept, with the first 16 types
    EXPECT_EQ(w->GetArgumentType(15), 1);
    EXPECT_EQ(w->GetArgumentType(16), 2);
    const CExtensionFunction* plain = p->FindFunction("plain");
    EXPECT_EQ(plain->GetArgumentCount(), 0);
    EXPECT_EQ(plain->GetArgumentType(0), 2);
    // The answer is the function's id from its record, 4, and not its position in the file, which
    // is 1.
    EXPECT_EQ(Extension_FindPackageFunction("plain"), 4);
    EXPECT_EQ(Extension_FindPackageFunction("none"), -1);
}

// Each package read draws one number of the runner's random sequence (for its placeholder
// folder name); an empty slot draws none.
TEST_F(ChunkTest, EachPackageDrawsOneRandomNumber)
{
    const ExtensionPackageSpec pkg{"p", "1", "ext", {}, {}};
    struct Case {
        std::vector<std::optional<ExtensionPackageSpec>> packages;
        int draws;
    };
    const Case cases[] = {{{}, 0}, {{pkg}, 1}, {{pkg, std::nullopt, pkg, pkg}, 3}};
    for (const Case& c : cases) {
        const Image image = Build(c.packages);
        Random_SetSeed(1234);
        std::vector<uint32_t> expected;
        // One number more than the expected draws is taken, so the last is what the generator must
        // give after loading. With three packages that is the fourth number of the sequence; a
        // missing or extra draw gives a different one.
        for (int i = 0; i <= c.draws; ++i) expected.push_back(Random_Next());
        Random_SetSeed(1234);
        ASSERT_TRUE(Load(image));
        EXPECT_EQ(Random_Next(), expected.back()) << c.draws;
        // The fixture clears once, after the loop, so each round clears for itself and the next
        // load starts empty.
        Extension_ClearPackages();
    }
}

TEST_F(ChunkTest, DamagedOffsetsAndCountsAreRefusedAndLoadNothing)
{
    ExtensionFileSpec file{"lib.so", "", "", 1, {{"f", 0, 11, 2, "", {0, 0}}}};
    const ExtensionPackageSpec pkg{"p", "1", "ext", {file}, {ExtensionOptionSpec{"o", "v", 2}}};
    const Image good = Build({pkg});
    // The undamaged image must load, or the refusals below would prove nothing. Its package stays
    // registered, so the zero count after the first damaged load also shows that a refused load
    // drops what was there before.
    ASSERT_TRUE(Load(good));
    // The positions are found by following the file's own offsets: a list starts with its count,
    // and its first record offset comes 4 bytes later. From the chunk this leads to the package,
    // its file list, the file record and the function.
    const uint32_t package = Get32(good, good.offset + 4);
    const uint32_t fileList = Get32(good, package + 16);
    const uint32_t fileRecord = Get32(good, fileList + 4);
    const uint32_t function = Get32(good, fileRecord + 20);
    const uint32_t optionList = Get32(good, package + 20);
    const uint32_t end = static_cast<uint32_t>(good.bytes.size());
    struct Case {
        const char* what;
        uint64_t at;
        uint32_t value;
    };
    // Several values are picked to wrap in 32-bit arithmetic. A count of 0x40000000 times 4 bytes
    // is 2 to the 32nd, which wraps to 0, and 0xFFFFFFF0 plus 16 wraps to 0 as well, so bounds
    // checks need wider sums. Others, such as end - 8, begin inside the file but leave too little
    // room for the record.
    const std::vector<Case> cases = {
        {"package count past the chunk", good.offset, 1000},
        {"package record past the end", good.offset + 4, end - 8},
        {"name text outside the file", package + 4, end + 100},
        {"file list count too large", fileList, 0x40000000},
        {"file record past the end", fileList + 4, end - 4},
        {"function count too large", fileRecord + 16, 0x7FFFFFFF},
        {"function record outside", fileRecord + 20, 0xFFFFFFF0u},
        {"argument count too large", function + 20, 0x10000000},
        {"option list past the end", package + 20, end - 2},
        {"option record outside", optionList + 4, end},
        {"text without terminator", package + 8, end - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the damage to a single field.
        Image bad = good;
        Put32(bad, c.at, c.value);
        // A text starting at the file's last byte, made a letter, has no terminator.
        if (c.value == end - 1) bad.bytes.back() = 'x';
        std::string why;
        EXPECT_FALSE(Load(bad, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(Extension_PackageCount(), 0);
    }
}

TEST_F(ChunkTest, OptionValuesDecodeByKind)
{
    struct Case {
        ExtensionOptionSpec option;
        uint32_t kind;
        double real;          // for reals and bools
        std::string text;     // for strings
    };
    // The third member selects the kind: 0 boolean, 1 real, 2 string, and 7 ends up undefined.
    // Only the exact text "True" is true. Reals pass through a float, so 0.1 comes back as the
    // double nearest to 0.1f, and parsing stops at the first character that does not fit: "12ab"
    // gives 12 and "abc" gives 0. The fourth member marks a value stored encoded.
    const std::vector<Case> cases = {
        {{"b1", "True", 0}, VALUE_BOOL, 1, ""},
        {{"b2", "true", 0}, VALUE_BOOL, 0, ""},
        {{"b3", "True ", 0}, VALUE_BOOL, 0, ""},
        {{"b4", "1", 0}, VALUE_BOOL, 0, ""},
        {{"n1", "0.1", 1}, VALUE_REAL, static_cast<double>(0.1f), ""},
        {{"n2", "3", 1}, VALUE_REAL, 3, ""},
        {{"n3", "12ab", 1}, VALUE_REAL, 12, ""},
        {{"n4", "abc", 1}, VALUE_REAL, 0, ""},
        {{"s1", "hello world", 2}, VALUE_STRING, 0, "hello world"},
        {{"s2", "", 2}, VALUE_STRING, 0, ""},
        {{"s3", "aGk=!!!", 2, true}, VALUE_STRING, 0, "hi"},   // decoding stops at the padding
        {{"k7", "eA==", 7, true}, VALUE_UNDEFINED, 0, ""},
    };
    ExtensionPackageSpec pkg{"opts", "1", "ext", {}, {}};
    for (const Case& c : cases) pkg.options.push_back(c.option);
    pkg.options.push_back(std::nullopt);   // an empty record keeps its defaults
    ASSERT_TRUE(Load(Build({pkg})));
    const int slot = Extension_Find("opts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option.name);
        RValue v;
        // The value starts as a real 0, so the undefined kind expected for k7 has to be written by
        // the call.
        v.v64 = 0, v.flags = 0, v.kind = VALUE_REAL;
        Extension_GetOptionValue(slot, c.option.name.c_str(), &v);
        ASSERT_EQ(RValue_Kind(&v), c.kind);
        if (c.kind == VALUE_REAL || c.kind == VALUE_BOOL) {
            EXPECT_EQ(v.val, c.real);
        } else if (c.kind == VALUE_STRING) {
            // A null text counts as empty, so the blank option passes whichever of the two comes
            // back.
            EXPECT_EQ(std::string(RValue_GetStringText(&v) ? RValue_GetStringText(&v) : ""), c.text);
        }
        RValue_Free(&v);
    }
    EXPECT_EQ(Extension_GetOptionReal("opts", "n1"), static_cast<double>(0.1f));
    EXPECT_EQ(Extension_GetOptionString("opts", "s1"), "hello world");
}

// A native extension reads any option as text through its runner interface: the text is the
// option value's display text, whatever its kind.
TEST_F(ChunkTest, OptionTextOfTheRunnerInterfaceIsTheValuesDisplayText)
{
    struct Case {
        ExtensionOptionSpec option;
        const char* text;
    };
    // Booleans show as 1 and 0, a whole number without decimals, and a fraction with two, so
    // 0.123456789 becomes 0.12.
    const std::vector<Case> cases = {
        {{"flagOn", "True", 0}, "1"},
        {{"flagOff", "False", 0}, "0"},
        {{"whole", "3", 1}, "3"},
        {{"fraction", "0.123456789", 1}, "0.12"},
        {{"name", "hello world", 2}, "hello world"},
        {{"blank", "", 2}, ""},
    };
    ExtensionPackageSpec pkg{"opts", "1", "ext", {}, {}};
    for (const Case& c : cases) pkg.options.push_back(c.option);
    ASSERT_TRUE(Load(Build({pkg})));
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    using OptionTextFn = const char* (*)(const char*, const char*);
    // The table holds untyped pointers, so the index and the signature must both match what the
    // fill function stores there; the compiler cannot check either.
    const auto optionText = reinterpret_cast<OptionTextFn>(slots[95]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option.name);
        // The returned text is copied into a string at once, so the comparison does not depend on
        // how long the pointer stays good.
        EXPECT_EQ(std::string(optionText("opts", c.option.name.c_str())), c.text);
        EXPECT_EQ(Extension_GetOptionString("opts", c.option.name.c_str()), c.text);
    }
    // A missing option or package is the undefined value, shown as such.
    EXPECT_EQ(std::string(optionText("opts", "missing")), "undefined");
    EXPECT_EQ(Extension_GetOptionString("nobody", "name"), "undefined");
}

}  // namespace
