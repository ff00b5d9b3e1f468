// Native extension libraries in-process: every call form round-trips numbers and texts with the
// test library, argument conversion, freeing and redefinition, where libraries may be loaded
// from, the RegisterCallbacks services, the diagnosis of a library that does not load, and the
// runner interface's own adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/ZKObjectBase.h"
#include "tests/support/DataFileWriter_Extensions.h"

namespace fs = std::filesystem;

namespace {

struct Val {
    RValue v;
    Val() { v.v64 = 0, v.flags = 0, v.kind = VALUE_UNDEFINED; }
    Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
    Val& operator=(const Val&) = delete;
    ~Val() { RValue_Free(&v); }
};
Val R(double d)
{
    Val x;
    RValue_AssignReal(&x.v, d);
    return x;
}
Val S(const char* text)
{
    Val x;
    RValue_AssignString(&x.v, text);
    return x;
}
Val P(void* p)
{
    Val x;
    x.v.ptr = p;
    x.v.kind = VALUE_PTR;
    return x;
}
std::string TextOf(const Val& x)
{
    const char* t = RValue_Kind(&x.v) == VALUE_STRING ? RValue_GetStringText(&x.v) : nullptr;
    return t ? t : "";
}

std::vector<std::string>& Output()
{
    static std::vector<std::string> lines;
    return lines;
}
void Listen(const char* line) { Output().push_back(line); }

class NativeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zk_ext_native_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::copy_file(ZK_EXT_TESTLIB, dir + "/libzkexttest.so");
        fs::copy_file(ZK_EXT_PLAINLIB, dir + "/libzkextplain.so");
        LoadSave_SetProgramFolder(dir.c_str());
        Output().clear();
        g_pExtensionOutputHook = Listen;
    }
    void TearDown() override
    {
        g_pExtensionOutputHook = nullptr;
        g_Options.extNoCall = false;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    int Define(const char* function, std::vector<int32_t> kinds, int result, const char* library = "libzkexttest.so")
    {
        kinds.reserve(1);   // a kinds array is always given (only the entry probes pass none)
        return DLL_Define(library, function, 0, static_cast<int>(kinds.size()), kinds.data(), result);
    }
    Val Call(int index, std::vector<Val> args)
    {
        std::vector<RValue> raw;
        for (Val& a : args) raw.push_back(a.v);
        Val result;
        DLL_Call(nullptr, nullptr, index, static_cast<int>(raw.size()), raw.data(), &result.v);
        return result;
    }
    std::string Last()
    {
        return TextOf(Call(Define("testlib_last", {}, 1), {}));
    }
    void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string dir;
};

// One call form: its exported name, declared kinds and answer kind.
struct Form {
    std::string name;
    std::vector<int32_t> kinds;
    int result;
};

std::vector<Form> AllForms()
{
    std::vector<Form> forms;
    for (int n = 0; n <= 4; ++n)
        for (int mask = 0; mask < (1 << n); ++mask)
            for (int result = 0; result < 2; ++result) {
                Form f{"", {}, result};
                long key = result ? 2 : 1, place = 10;
                for (int i = 0; i < n; ++i, place *= 10) {
                    const int kind = (mask >> i) & 1;
                    f.kinds.push_back(kind);
                    key += place * (kind ? 2 : 1);
                }
                f.name = "mixed_" + std::to_string(key);
                forms.push_back(f);
            }
    for (int n = 5; n <= 16; ++n)
        for (int result = 0; result < 2; ++result)
            forms.push_back(Form{"nums" + std::to_string(n) + (result ? "_s" : "_r"), std::vector<int32_t>(n, 0), result});
    return forms;
}

TEST_F(NativeTest, EveryCallFormRoundTripsNumbersAndTexts)
{
    const std::vector<Form> forms = AllForms();
    ASSERT_EQ(forms.size(), 86u);
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const int index = Define(f.name.c_str(), f.kinds, f.result);
        ASSERT_GE(index, 0);
        std::vector<Val> args;
        std::string described;
        double checksum = 0;
        for (size_t i = 0; i < f.kinds.size(); ++i) {
            char b[64];
            if (f.kinds[i]) {
                const std::string text = "t" + std::string(i + 1, 'x');
                args.push_back(S(text.c_str()));
                std::snprintf(b, sizeof b, "'%s'", text.c_str());
                checksum += (i + 1) * 1000.0 * text.size();
            } else {
                const double v = 1.5 + static_cast<double>(i) * 2;
                args.push_back(R(v));
                std::snprintf(b, sizeof b, "%g", v);
                checksum += (i + 1) * v;
            }
            described += (i ? "," : "") + std::string(b);
        }
        Val answer = Call(index, args);
        if (f.result) {
            ASSERT_EQ(RValue_Kind(&answer.v), VALUE_STRING);
            EXPECT_EQ(TextOf(answer), described);
        } else {
            ASSERT_EQ(RValue_Kind(&answer.v), VALUE_REAL);
            EXPECT_DOUBLE_EQ(answer.v.val, checksum);
            EXPECT_EQ(Last(), described);
        }
    }
}

TEST_F(NativeTest, ArgumentsAreConvertedByKindWithoutParsing)
{
    const int mixed = Define("mixed_2121", {1, 0, 1}, 0);   // (text, real, text) -> real
    ASSERT_GE(mixed, 0);
    // A declared real given a text receives 0; a declared text given a number receives null.
    Call(mixed, {R(5), S("12"), S("b")});
    EXPECT_EQ(Last(), "null,0,'b'");
    // A pointer value reaches a declared text unchanged.
    static const char kText[] = "raw pointer";
    Call(mixed, {P(const_cast<char*>(kText)), R(2), S("z")});
    EXPECT_EQ(Last(), "'raw pointer',2,'z'");
    // One argument too many or too few: nothing is called and the answer is real 0.
    Call(mixed, {S("a"), R(1), S("c")});
    for (size_t n : {2u, 4u}) {
        std::vector<Val> args;
        for (size_t i = 0; i < n; ++i) args.push_back(R(9));
        Val answer = Call(mixed, args);
        EXPECT_EQ(RValue_Kind(&answer.v), VALUE_REAL);
        EXPECT_EQ(answer.v.val, 0);
        EXPECT_EQ(Last(), "'a',1,'c'");
    }
    // A negative declared count (as an extension chunk may give) matches no call: nothing is
    // called, also with no arguments.
    const int negative = DLL_Define("libzkexttest.so", "mixed_1", 0, -1, nullptr, 0);
    ASSERT_GE(negative, 0);
    EXPECT_EQ(DLL_GetFunction(negative)->argCount, -1);
    EXPECT_EQ(Call(negative, {}).v.val, 0);
    EXPECT_EQ(Last(), "'a',1,'c'");
    // A text function answering null gives the empty text.
    Val empty = Call(Define("testlib_null_text", {}, 1), {});
    EXPECT_EQ(RValue_Kind(&empty.v), VALUE_STRING);
    EXPECT_EQ(TextOf(empty), "");
    // Unknown native indices answer real 0.
    for (int index : {-1, 100000}) EXPECT_EQ(Call(index, {R(1)}).v.val, 0);
}

TEST_F(NativeTest, TextAnswersAreCopiesAndArgumentTextsLiveThroughTheCall)
{
    const int echo = Define("mixed_222", {1, 1}, 1);   // (text, text) -> text
    Val first = Call(echo, {S("one"), S("two")});
    Val second = Call(echo, {S("three"), S("four")});
    // The library reuses one buffer; the runtime's copies keep each answer.
    EXPECT_EQ(TextOf(first), "'one','two'");
    EXPECT_EQ(TextOf(second), "'three','four'");
}

TEST_F(NativeTest, BuiltinSignatureGetsTheCallUnconverted)
{
    const int builtin = Define("testlib_builtin", {}, 0);
    ASSERT_GE(builtin, 0);
    EXPECT_EQ(DLL_GetFunction(builtin)->callKind, 2);
    // Declared with no arguments and called with three: all three arrive, with the count.
    EXPECT_EQ(Call(builtin, {R(7), S("x"), R(1)}).v.val, 307);
    // -ext stops plain calls (even text ones answer real 0) but not this form.
    g_Options.extNoCall = true;
    EXPECT_EQ(Call(builtin, {R(4)}).v.val, 104);
    Val text = Call(Define("mixed_22", {1}, 1), {S("q")});
    EXPECT_EQ(RValue_Kind(&text.v), VALUE_REAL);
    EXPECT_EQ(text.v.val, 0);
}

TEST_F(NativeTest, FreeThenRedefineMakesTheFunctionCallableAgain)
{
    const int add = Define("mixed_111", {0, 0}, 0);
    ASSERT_GE(add, 0);
    EXPECT_EQ(Call(add, {R(1), R(2)}).v.val, 5);
    const int other = Define("mixed_11", {0}, 0);
    EXPECT_EQ(DLL_GetFunction(other)->module, DLL_GetFunction(add)->module);   // loaded once
    // Records keep the resolved path: freeing by it stops every function of the library.
    DLL_FreeByName((dir + "/libzkexttest.so").c_str());
    EXPECT_EQ(Call(add, {R(1), R(2)}).v.val, 0);
    EXPECT_EQ(Call(other, {R(3)}).v.val, 0);
    // A redefinition keeps the native index and loads the library again.
    EXPECT_EQ(Define("mixed_111", {0, 0}, 0), add);
    EXPECT_EQ(Call(add, {R(2), R(3)}).v.val, 8);
    // A redeclaration replaces the declared count: the old count no longer calls.
    EXPECT_EQ(Define("mixed_111", {0, 0, 0}, 0), add);
    EXPECT_EQ(Call(add, {R(2), R(3)}).v.val, 0);
}

TEST_F(NativeTest, DefinitionErrorsAreReportedAndLoadNothing)
{
    EXPECT_EQ(Define("nums16_r", std::vector<int32_t>(17, 0), 0), -1);
    EXPECT_EQ(Define("nums5_r", {0, 0, 1, 0, 0}, 0), -1);
    EXPECT_EQ(Define("no_such_function", {0, 1}, 0), -1);
    EXPECT_EQ(Define("no_such_function", {}, 0), -1);
    EXPECT_EQ(Define("atof", {1}, 0), -1);
    ASSERT_EQ(Output().size(), 5u);
    EXPECT_EQ(Output()[0], "ERROR :: DLL_Define :: function nums16_r has too many parameters (limit 16) - has 17\n");
    EXPECT_EQ(Output()[1], "ERROR :: DLL_Define :: function nums5_r has more than 4 parameters and they are not all numbers\n");
    EXPECT_EQ(Output()[2], "Could not find function \"no_such_function\" in \"" + dir +
                               "/libzkexttest.so\" with argument types [0, 1].\n");
    EXPECT_EQ(Output()[3], "Could not find function \"no_such_function\" in \"" + dir + "/libzkexttest.so\" with argument types [].\n");
    // A function of the C library, which the library depends on but does not export itself.
    EXPECT_EQ(Output()[4], "Could not find function \"atof\" in \"" + dir + "/libzkexttest.so\" with argument types [1].\n");
}

TEST_F(NativeTest, LibrariesLoadOnlyFromTheProgramFolder)
{
    fs::create_directories(dir + "/sub");
    fs::copy_file(dir + "/libzkexttest.so", dir + "/sub/libzkexttest.so");
    struct Case {
        std::string name;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"libzkexttest.so", true},
        {"zkexttest.dll", true},            // the Windows name maps to lib<stem>.so beside it
        {"sub\\libzkexttest.so", true},     // either separator
        {dir + "/sub/libzkexttest.so", true},
        {"sub/../libzkexttest.so", false},  // no step out of a folder
        {"../zk_ext_outside/libzkexttest.so", false},
        {"/usr/lib/x86_64-linux-gnu/libm.so.6", false},
        {"libm.so.6", false},               // never the system's library search
        {"missing.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output().clear();
        const int index = Define("mixed_11", {0}, 0, c.name.c_str());
        EXPECT_EQ(index >= 0, c.loads);
        if (c.loads) EXPECT_EQ(Call(index, {R(4)}).v.val, 4);
        else EXPECT_EQ(Output().size(), 1u);
    }
}

TEST_F(NativeTest, AFailedLoadNamesTheDiagnosisOncePerPath)
{
    // An ELF file of another machine under the library's name.
    std::vector<uint8_t> elf(200, 0);
    const uint8_t head[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(elf.data(), head, sizeof head);
    elf[18] = 183;   // AArch64
    WriteFile(dir + "/libarm.so", elf);
    EXPECT_EQ(Define("mixed_11", {0}, 0, "libarm.so"), -1);
    EXPECT_EQ(Define("mixed_111", {0, 0}, 0, "libarm.so"), -1);
    ASSERT_EQ(Output().size(), 2u);
    // The code is that of the last name variant tried (liblibarm_arm64.so, which is missing).
    const std::string expected = "LoadLibraryW(\"" + dir + "/libarm.so\") for function \"mixed_11\" failed with error code 2 (\"";
    EXPECT_EQ(Output()[0].rfind(expected, 0), 0u) << Output()[0];
    const std::string diagnosis =
        "\"). Machine type mismatch - library is ELF machine 183 (ARM64), game is ELF machine 62 (x64/AMD64).\n";
    for (const std::string& line : Output())
        EXPECT_EQ(line.substr(line.size() - diagnosis.size()), diagnosis) << line;
}

TEST_F(NativeTest, InspectionTexts)
{
    auto pe = [](uint32_t peOffset, uint32_t signature, uint16_t machine, size_t size) {
        std::vector<uint8_t> b(size, 0);
        b[0] = 'M', b[1] = 'Z';
        std::memcpy(&b[60], &peOffset, 4);
        if (peOffset + 6 <= size) {
            std::memcpy(&b[peOffset], &signature, 4);
            std::memcpy(&b[peOffset + 4], &machine, 2);
        }
        return b;
    };
    auto elf = [](uint8_t cls, uint16_t machine) {
        std::vector<uint8_t> b(128, 0);
        const uint8_t head[] = {0x7F, 'E', 'L', 'F', cls, 1, 1};
        std::memcpy(b.data(), head, sizeof head);
        std::memcpy(&b[18], &machine, 2);
        return b;
    };
    auto bytes = [](std::vector<uint8_t> start, size_t size) {
        start.resize(size, 0);
        return start;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"ELF x86-64", elf(2, 62), ""},
        {"ELF of another machine", elf(2, 183),
         "Machine type mismatch - library is ELF machine 183 (ARM64), game is ELF machine 62 (x64/AMD64)."},
        {"ELF of IA-64", elf(2, 50),
         "Machine type mismatch - library is ELF machine 50 (IA64), game is ELF machine 62 (x64/AMD64)."},
        {"ELF of 32-bit ARM", elf(2, 40),
         "Possible machine type mismatch - library is ELF machine 40 (ARM), game is ELF machine 62 (x64/AMD64)."},
        {"ELF of an unlisted machine", elf(2, 999),
         "Possible machine type mismatch - library is ELF machine 999 (Unknown), game is ELF machine 62 (x64/AMD64)."},
        {"32-bit ELF", elf(1, 62), "The file is a 32-bit or big-endian ELF file; the game needs a 64-bit one."},
        {"PE x64", pe(128, 0x4550, 0x8664, 256), "The file is a Windows DLL of type 34404 (x64/AMD64), which cannot be loaded here."},
        {"PE ARMNT", pe(128, 0x4550, 0x01C4, 256), "The file is a Windows DLL of type 452 (ARMNT), which cannot be loaded here."},
        {"PE header past the end", pe(246, 0x4550, 0x8664, 256),
         "The file is not a valid DLL (file size of 256B is too small to fit a PE header at reported offset 246)."},
        {"PE offset near 2^32", pe(0xFFFFFFF0u, 0, 0, 256),
         "The file is not a valid DLL (file size of 256B is too small to fit a PE header at reported offset 4294967280)."},
        {"PE signature wrong", pe(128, 0x12345678, 0x8664, 256),
         "The file is not a valid DLL (expected PE header at offset 128 to start with 0x00004550, got 0x12345678)."},
        {"Mach-O 64", bytes({0xCF, 0xFA, 0xED, 0xFE}, 100),
         "The file is not a valid library (expected a 0x457f signature, got 0xfacf). Looks like a Mac binary (DyLib)."},
        {"universal", bytes({0xCA, 0xFE, 0xBA, 0xBE}, 100),
         "The file is not a valid library (expected a 0x457f signature, got 0xfeca). Looks like a Mac binary (DyLib)."},
        {"text", bytes({'a', 'b'}, 100), "The file is not a valid library (expected a 0x457f signature, got 0x6261)."},
        {"half an ELF tag", bytes({0x7F, 'E', 'x', 'x'}, 100),
         "The file is not a valid library (expected a 0x457f signature, got 0x457f)."},
        {"truncated", bytes({0x7F, 'E', 'L', 'F'}, 64), "The file is too small to be a valid DLL."},
        {"empty", {}, "The file is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir + "/probe.so", c.file);
        EXPECT_EQ(DLL_InspectFile((dir + "/probe.so").c_str()), c.text);
    }
    EXPECT_EQ(DLL_InspectFile((dir + "/absent.so").c_str()), "File doesn't exist.");
    EXPECT_EQ(DLL_InspectFile(dir.c_str()), "Path points to a directory, not a file.");
    EXPECT_EQ(DLL_InspectFile((dir + "/libzkexttest.so").c_str()), "");
}

TEST_F(NativeTest, RegisterCallbacksFunctionsGetTheFourServicesOnEachDefinition)
{
    const int registered = Define("testlib_registered", {}, 0);
    const double before = Call(registered, {}).v.val;
    ASSERT_GE(Define("testlib_RegisterCallbacks", {}, 0), 0);
    EXPECT_EQ(Call(registered, {}).v.val, before + 1);
    ASSERT_GE(Define("testlib_RegisterCallbacks", {}, 0), 0);
    EXPECT_EQ(Call(registered, {}).v.val, before + 2);
}

TEST_F(NativeTest, PreGraphicsHookTriesListedFilesInTheProgramFolder)
{
    Extension_LoadNativeLibrary("||missing.so|", "PreGraphicsInitialisation", "x");
    ASSERT_EQ(Output().size(), 1u);
    EXPECT_EQ(Output()[0], "Failed to initialized extension, tried files: ||missing.so|.\n");
    Output().clear();
    Extension_LoadNativeLibrary("|../libzkexttest.so|libzkexttest.so", "PreGraphicsInitialisation", "x");
    EXPECT_TRUE(Output().empty());
}

TEST_F(NativeTest, RunnerInterfaceAdaptersHonourTheirBuffers)
{
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    for (int i = 0; i < ZK_RUNNER_INTERFACE_SLOTS; ++i) EXPECT_EQ(slots[i] == nullptr, i == 31) << "slot " << i;
    EXPECT_EQ(slots[78], slots[89]);
    EXPECT_EQ(slots[62], reinterpret_cast<void*>(&Extension_BundlePathResolve));
    EXPECT_EQ(slots[64], reinterpret_cast<void*>(&Extension_SavePathResolve));

    // Base64: 3 bytes need 8 bytes of output, an empty source 4.
    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(Extension_Base64Encode("abc", 3, out, 7));
    EXPECT_EQ(out[0], '#');
    EXPECT_TRUE(Extension_Base64Encode("abc", 3, out, 8));
    EXPECT_STREQ(out, "YWJj");
    EXPECT_FALSE(Extension_Base64Encode("", 0, out, 3));
    EXPECT_TRUE(Extension_Base64Encode("", 0, out, 4));

    // The resolving slots answer true for every path but a null one (and, writing, an empty
    // one); a path that does not fit the caller's buffer leaves it empty, and no room at all
    // leaves it untouched. The test runs outside the program folder, so the reading rule's seam
    // holds two separators.
    const std::string full = dir + "//data.bin";
    std::vector<char> buffer(full.size() + 1, 'x');
    EXPECT_TRUE(Extension_BundlePathResolve(buffer.data(), static_cast<int32_t>(full.size()), "data.bin"));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[full.size()], 'x');
    EXPECT_TRUE(Extension_BundlePathResolve(buffer.data(), static_cast<int32_t>(buffer.size()), "data.bin"));
    EXPECT_EQ(std::string(buffer.data()), full);
    buffer[0] = 'x';
    for (int32_t size : {0, -1}) {
        EXPECT_TRUE(Extension_BundlePathResolve(buffer.data(), size, "data.bin")) << size;
        EXPECT_TRUE(Extension_SavePathResolve(buffer.data(), size, "data.bin")) << size;
        EXPECT_EQ(buffer[0], 'x') << size;
    }
    EXPECT_FALSE(Extension_BundlePathResolve(buffer.data(), 64, nullptr));
    EXPECT_FALSE(Extension_SavePathResolve(buffer.data(), 64, ""));
    EXPECT_FALSE(Extension_SavePathResolve(buffer.data(), 64, nullptr));
}

// The value slots: releasing a string gives up its reference and leaves undefined; making a real
// array writes a new array over the result without releasing what the result held (a library
// hands in a value that holds no reference, possibly one it never initialised).
TEST_F(NativeTest, RunnerInterfaceValueSlotsReleaseOnlyWhenAsked)
{
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    auto release = reinterpret_cast<void (*)(RValue*)>(slots[27]);
    auto realArray = reinterpret_cast<void (*)(RValue*, int32_t, const double*)>(slots[29]);

    RValue text;
    text.v64 = 0;
    text.flags = 0;
    text.kind = VALUE_UNDEFINED;
    RValue_AssignString(&text, "held");
    RefString* record = text.pRefString;
    ++record->m_refCount;   // a second holder keeps the record alive
    release(&text);
    EXPECT_EQ(text.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(text.v64, 0);
    EXPECT_EQ(text.flags, 0u);
    EXPECT_EQ(record->m_refCount, 1);

    const double values[] = {1, 2, 3};
    struct Case {
        int32_t n;
        std::vector<double> want;
    };
    for (const Case& c : {Case{3, {1, 2, 3}}, Case{0, {}}, Case{-2, {}}}) {
        // The result still names the record, as a value copied without its reference would.
        RValue result;
        result.pRefString = record;
        result.flags = 0;
        result.kind = VALUE_STRING;
        realArray(&result, c.n, values);
        EXPECT_EQ(record->m_refCount, 1) << c.n;
        ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_ARRAY)) << c.n;
        std::vector<double> got;
        for (int32_t i = 0; i < result.pArray->m_length; ++i) got.push_back(RValue_ToReal(&result.pArray->m_items[i]));
        EXPECT_EQ(got, c.want) << c.n;
        RValue_Free(&result);
    }
    RefString::Release(record);
}

// The element slot: a read copies the element into the result; a write hands out the element's
// cell, growing the array only when asked, and an index outside the array without growing is
// the array-index error with real 0 in the result and the array left as it was.
TEST_F(NativeTest, RunnerInterfaceElementWritesGrowOnlyWhenAsked)
{
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    auto element = reinterpret_cast<RValue* (*)(RValue*, RValue*, CInstance*, int32_t, bool, bool)>(slots[24]);
    struct Case {
        int32_t index;
        bool forWrite, grow;
        int32_t length;    // the array's length afterwards
        bool indexError;   // the array-index error is recorded
        bool cell;         // the answer is the element's cell
    };
    const Case cases[] = {
        {1, false, false, 2, false, false}, {1, true, false, 2, false, true}, {1, true, true, 2, false, true},
        {4, true, true, 5, false, true},    {4, true, false, 2, true, false}, {-1, true, false, 2, true, false},
        {4, false, true, 2, true, false},   {-1, true, true, 2, true, false},
    };
    for (const Case& c : cases) {
        const double values[] = {10, 20};
        Val array;
        RValue_MakeRealArray(&array.v, 2, values);
        Val result;
        g_ArrayIndexError.pending = 0;
        RValue* got = element(&result.v, &array.v, nullptr, c.index, c.forWrite, c.grow);
        const std::string which = std::to_string(c.index) + (c.forWrite ? " write" : " read") + (c.grow ? " grow" : "");
        ASSERT_EQ(RValue_Kind(&array.v), static_cast<uint32_t>(VALUE_ARRAY)) << which;
        EXPECT_EQ(array.v.pArray->m_length, c.length) << which;
        EXPECT_EQ(g_ArrayIndexError.pending != 0, c.indexError) << which;
        if (c.cell) {
            ASSERT_NE(got, nullptr) << which;
            EXPECT_EQ(got, &array.v.pArray->m_items[c.index]) << which;
        } else {
            EXPECT_EQ(got, &result.v) << which;
            EXPECT_EQ(RValue_ToReal(&result.v), c.indexError ? 0.0 : values[c.index]) << which;
        }
        g_ArrayIndexError.pending = 0;
    }
}

// The struct argument slot names the running built-in as the argument getters do, also when a
// library function runs outside any built-in.
TEST_F(NativeTest, RunnerInterfaceStructArgumentNamesTheBuiltinAsTheGettersDo)
{
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    auto argReal = reinterpret_cast<double (*)(RValue*, int32_t)>(slots[10]);
    auto argStruct = reinterpret_cast<RValue* (*)(RValue*, int32_t)>(slots[93]);
    static std::vector<std::string> errors;
    errors.clear();
    void (*savedHook)(const char*) = g_pRuntimeErrorHook;
    g_pRuntimeErrorHook = [](const char* m) { errors.push_back(m ? m : ""); };
    BuiltinFunction* savedEntry = CurrentBuiltinEntry;
    BuiltinFunction entry{"external_call", nullptr, -1};
    for (BuiltinFunction* running : {static_cast<BuiltinFunction*>(nullptr), &entry}) {
        CurrentBuiltinEntry = running;
        errors.clear();
        Val args[2] = {R(1.5), S("x")};
        RValue raw[2] = {args[0].v, args[1].v};
        EXPECT_EQ(argStruct(raw, 0), nullptr);
        argReal(raw, 1);
        ASSERT_EQ(errors.size(), 2u);
        const std::string name = errors[1].substr(0, errors[1].find(" argument 2 incorrect type"));
        if (running) {
            EXPECT_EQ(name, "external_call");
        }
        EXPECT_EQ(errors[0], name + " argument 1 incorrect type (number) expecting a struct (object)");
    }
    CurrentBuiltinEntry = savedEntry;
    g_pRuntimeErrorHook = savedHook;
}

// The allowed-location slots: the allow slots add an entry only when none that they consult
// already allows the path (a folder allow consults folder entries only), the query slots read
// the list as the file operations do, and the plain add slot never looks.
TEST_F(NativeTest, RunnerInterfaceAllowedLocationsAddOnlyWhatIsNotYetAllowed)
{
    LoadSave_Reset();
    LoadSave_SetProgramFolder(dir.c_str());
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    using Allow = void (*)(const char*);
    using Query = bool (*)(const char*);
    auto readFolderAllow = reinterpret_cast<Allow>(slots[67]);
    auto readFileAllow = reinterpret_cast<Allow>(slots[68]);
    auto writeFolderAllow = reinterpret_cast<Allow>(slots[69]);
    auto writeFileAllow = reinterpret_cast<Allow>(slots[70]);
    auto readFolderCovers = reinterpret_cast<Query>(slots[81]);
    auto writeAllowed = reinterpret_cast<Query>(slots[82]);
    auto readAllowAdd = reinterpret_cast<void (*)(const char*, bool)>(slots[83]);
    auto count = [](const AllowedPathEntry* e) {
        int n = 0;
        for (; e; e = e->next) ++n;
        return n;
    };
    struct Step {
        Allow allow;
        const char* path;
        int reads, writes;   // the lists' lengths afterwards
    };
    const Step steps[] = {
        {readFolderAllow, "/data/maps", 1, 0},
        {readFolderAllow, "/data/maps/north", 1, 0},      // inside a folder entry
        {readFileAllow, "/data/maps/north/a.map", 1, 0},  // a folder entry allows it
        {readFileAllow, "/etc/game.cfg", 2, 0},
        {readFileAllow, "/ETC/Game.CFG", 2, 0},           // a file entry allows it, ignoring case
        {readFolderAllow, "/etc/game.cfg", 3, 0},         // file entries do not count for a folder
        {writeFileAllow, "/srv/out.txt", 3, 1},
        {writeFileAllow, "/srv/OUT.txt", 3, 1},
        {writeFolderAllow, "/srv/out.txt", 3, 2},
        {writeFolderAllow, "/srv/out.txt/deeper", 3, 2},
    };
    for (const Step& s : steps) {
        s.allow(s.path);
        EXPECT_EQ(count(g_AllowedReadPaths), s.reads) << s.path;
        EXPECT_EQ(count(g_AllowedWritePaths), s.writes) << s.path;
    }
    EXPECT_TRUE(readFolderCovers("/data/maps/south/b.map"));
    EXPECT_FALSE(readFolderCovers("/ETC/Game.CFG"));   // only a file entry allows it
    EXPECT_TRUE(writeAllowed("/SRV/Out.TXT"));          // the write list's file entry
    EXPECT_FALSE(writeAllowed("/data/maps/a.map"));
    readAllowAdd("/data/maps", true);
    readAllowAdd("/data/maps", false);
    EXPECT_EQ(count(g_AllowedReadPaths), 5);
    LoadSave_Reset();
}

// The struct slots: a new struct takes named members of every kind; the member-name slot stores
// at most as many names as the count says, sets the count to the names stored and answers the
// number of members; a struct that takes no new members is left as it is.
TEST_F(NativeTest, RunnerInterfaceStructSlotsFillAndListMembers)
{
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    auto create = reinterpret_cast<void (*)(RValue*)>(slots[75]);
    auto addBool = reinterpret_cast<void (*)(RValue*, const char*, bool)>(slots[76]);
    auto addReal = reinterpret_cast<void (*)(RValue*, const char*, double)>(slots[77]);
    auto addInt = reinterpret_cast<void (*)(RValue*, const char*, int32_t)>(slots[78]);
    auto addText = reinterpret_cast<void (*)(RValue*, const char*, const char*)>(slots[80]);
    auto addInt64 = reinterpret_cast<void (*)(RValue*, const char*, int64_t)>(slots[90]);
    auto member = reinterpret_cast<RValue* (*)(RValue*, const char*)>(slots[91]);
    auto names = reinterpret_cast<int32_t (*)(RValue*, const char**, int32_t*)>(slots[92]);

    Val st;
    create(&st.v);
    ASSERT_EQ(RValue_Kind(&st.v), static_cast<uint32_t>(VALUE_OBJECT));
    addBool(&st.v, "flag", true);
    addReal(&st.v, "speed", 2.5);
    addInt(&st.v, "count", 7);
    addText(&st.v, "title", "Hello");
    addInt64(&st.v, "big", int64_t{1} << 40);
    struct Want {
        const char* name;
        uint32_t kind;
        double number;
    };
    for (const Want& w : {Want{"flag", VALUE_BOOL, 1}, Want{"speed", VALUE_REAL, 2.5}, Want{"count", VALUE_REAL, 7},
                          Want{"big", VALUE_INT64, 1099511627776.0}}) {
        RValue* cell = member(&st.v, w.name);
        ASSERT_NE(cell, nullptr) << w.name;
        EXPECT_EQ(RValue_Kind(cell), w.kind) << w.name;
        EXPECT_EQ(RValue_ToReal(cell), w.number) << w.name;
    }
    ASSERT_NE(member(&st.v, "title"), nullptr);
    EXPECT_STREQ(RValue_GetStringText(member(&st.v, "title")), "Hello");
    EXPECT_EQ(member(&st.v, "missing"), nullptr);

    const char* got[5] = {};
    int32_t capacity = 2;
    EXPECT_EQ(names(&st.v, got, &capacity), 5);
    EXPECT_EQ(capacity, 2);
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_EQ(names(&st.v, got, nullptr), 5);   // no count: nothing stored
    capacity = 9;
    std::vector<std::string> all;
    const char* every[9] = {};
    EXPECT_EQ(names(&st.v, every, &capacity), 5);
    ASSERT_EQ(capacity, 5);
    for (int i = 0; i < 5; ++i) all.push_back(every[i]);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"big", "count", "flag", "speed", "title"}));

    st.v.pObj->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    addReal(&st.v, "later", 1);
    EXPECT_EQ(member(&st.v, "later"), nullptr);
}

// The map, buffer and mutex slots: a map keeps an existing key's value; a buffer copies out
// only what was written and copies in up to a fixed buffer's end; a null mutex is ignored.
TEST_F(NativeTest, RunnerInterfaceMapBufferAndMutexSlots)
{
    void* slots[ZK_RUNNER_INTERFACE_SLOTS];
    Extension_FillRunnerInterface(slots);
    auto mapAddInt64 = reinterpret_cast<bool (*)(int32_t, const char*, int64_t)>(slots[50]);
    auto mapAddBool = reinterpret_cast<void (*)(int32_t, const char*, bool)>(slots[72]);
    auto mapAddValue = reinterpret_cast<void (*)(int32_t, const char*, const RValue*)>(slots[73]);
    auto copyOut = reinterpret_cast<bool (*)(int32_t, void**, int32_t*)>(slots[51]);
    auto copyIn = reinterpret_cast<int32_t (*)(int32_t, int32_t, const void*, int32_t, bool, bool)>(slots[52]);
    auto memFree = reinterpret_cast<void (*)(void*)>(slots[6]);
    auto mutexCreate = reinterpret_cast<void* (*)(const char*)>(slots[41]);
    auto mutexDestroy = reinterpret_cast<void (*)(void*)>(slots[42]);
    auto mutexLock = reinterpret_cast<void (*)(void*)>(slots[43]);
    auto mutexUnlock = reinterpret_cast<void (*)(void*)>(slots[44]);

    const int map = DsMap_Create(16);
    ASSERT_GE(map, 0);
    EXPECT_TRUE(mapAddInt64(map, "n", 5));
    EXPECT_FALSE(mapAddInt64(map, "n", 6));
    mapAddBool(map, "b", true);
    Val text = S("first");
    mapAddValue(map, "v", &text.v);
    Val other = S("second");
    mapAddValue(map, "v", &other.v);
    mapAddValue(map, nullptr, &other.v);
    mapAddValue(map + 1000, "v", &other.v);
    auto find = [&](const char* key) {
        Val k = S(key);
        CHashEntry* e = DsMap_Get(map)->Find(&k.v);
        return e ? &e->value : nullptr;
    };
    EXPECT_EQ(DsMap_Get(map)->Size(), 3);
    ASSERT_NE(find("n"), nullptr);
    EXPECT_EQ(RValue_Kind(find("n")), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(find("n")->v64, 5);
    ASSERT_NE(find("b"), nullptr);
    EXPECT_EQ(RValue_Kind(find("b")), static_cast<uint32_t>(VALUE_BOOL));
    ASSERT_NE(find("v"), nullptr);
    EXPECT_STREQ(RValue_GetStringText(find("v")), "first");
    DsMap_Destroy(map);

    const int buffer = Buffer_Create(16, 0, 1);
    ASSERT_GE(buffer, 0);
    void* block = reinterpret_cast<void*>(1);
    int32_t size = -1;
    EXPECT_TRUE(copyOut(buffer, &block, &size));   // nothing written yet
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(copyIn(buffer, 12, "ABCDEFGH", 8, false, false), 16);   // cut at the end
    EXPECT_EQ(copyIn(buffer, 16, "ABCDEFGH", 8, false, false), -1);
    EXPECT_TRUE(copyOut(buffer, &block, &size));
    ASSERT_EQ(size, 16);
    EXPECT_EQ(std::memcmp(static_cast<char*>(block) + 12, "ABCD", 4), 0);
    memFree(block);
    Buffer_Free(buffer);
    EXPECT_FALSE(copyOut(buffer, &block, &size));
    EXPECT_EQ(copyIn(buffer, 0, "AB", 2, true, false), -1);

    mutexDestroy(nullptr);
    void* mutex = mutexCreate("ext");
    ASSERT_NE(mutex, nullptr);
    mutexLock(mutex);
    mutexLock(mutex);   // the same thread may enter again
    mutexUnlock(mutex);
    mutexUnlock(mutex);
    mutexDestroy(mutex);
}

// A library that cannot be loaded: a failure line for each of its two functions and one for
// each of the three entry-point probes, both ids bound to a failed definition, no entry point
// called; the file after it is loaded and initialised as usual.
TEST_F(NativeTest, AnUnloadableLibraryReportsEachFunctionAndEachProbeOnce)
{
    using namespace datafile;
    ExtensionFileSpec absent{"libabsent.so", "", "", 1,
                             {ExtensionFunctionSpec{"a0", 0, 11, 2, "mixed_11", {2}},
                              ExtensionFunctionSpec{"a1", 1, 11, 2, "mixed_11", {2}}}};
    ExtensionFileSpec present{"libzkexttest.so", "", "", 1, {ExtensionFunctionSpec{"p2", 2, 11, 2, "mixed_11", {2}}}};
    DataFileWriter w;
    ExtensionChunk(w, {ExtensionPackageSpec{"pkg", "1", "ext", {absent, present}, {}}});
    std::vector<uint8_t> image = w.Build();
    std::vector<DataChunk> chunks;
    std::string error;
    ASSERT_TRUE(GameData_WalkChunks(image.data(), image.size(), chunks, error)) << error;
    for (const DataChunk& c : chunks) {
        if (std::string(c.tag) != "EXTN") continue;
        ASSERT_TRUE(Extension_LoadChunk(image.data(), image.size(), c.offset, c.size, nullptr));
    }
    const double initsBefore = Call(Define("testlib_init_count", {}, 0), {}).v.val;
    Output().clear();
    Extension_Prepare();
    Call(Define("testlib_join", {}, 0), {});
    std::vector<std::string> functions;
    for (const std::string& line : Output()) {
        const std::string head = "LoadLibraryW(\"" + dir + "/libabsent.so\") for function \"";
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        functions.push_back(line.substr(head.size(), line.find('"', head.size()) - head.size()));
    }
    EXPECT_EQ(functions, (std::vector<std::string>{"mixed_11", "mixed_11",
                                                   "?ZKExtensionInitialise@@YAXPEBUZKRunnerInterface@@_K@Z",
                                                   "?ZKExtensionInitialise@@YA_NPEBUZKRunnerInterface@@_K@Z",
                                                   "?ZKExtensionInitialise@@YANPEBUZKRunnerInterface@@_K@Z"}));
    ASSERT_EQ(g_ExtensionMaxFunctionId, 2);
    EXPECT_EQ((std::vector<int32_t>(g_ExtensionFunctionKinds, g_ExtensionFunctionKinds + 3)), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(g_ExtensionNativeIndices[0], -1);
    EXPECT_EQ(g_ExtensionNativeIndices[1], -1);
    EXPECT_GE(g_ExtensionNativeIndices[2], 0);
    EXPECT_EQ(Call(Define("testlib_init_count", {}, 0), {}).v.val, initsBefore + 1);
    Extension_ClearPackages();
}

TEST_F(NativeTest, PreparationBindsNativeFilesOnlyAndProbesTheEntryPoint)
{
    using namespace datafile;
    auto fn = [](const char* name, int32_t id, const char* external) {
        return ExtensionFunctionSpec{name, id, 11, 2, external, {2}};
    };
    ExtensionFileSpec script{"tools.ksl", "", "", 2, {fn("s0", 0, "mixed_11"), fn("s1", 1, "mixed_11"), fn("s2", 2, "mixed_11")}};
    ExtensionFileSpec native{"libzkexttest.so", "", "", 1, {fn("n3", 3, "mixed_11"), fn("n7", 7, "no_such_function")}};
    ExtensionFileSpec zelk{"libzkexttest.so", "", "", 1, {fn("z9", 9, "mixed_11")}};
    DataFileWriter w;
    ExtensionChunk(w, {ExtensionPackageSpec{"tools", "1", "ext", {script, native}, {}},
                       ExtensionPackageSpec{"zelk", "1", "ZelkGames", {zelk}, {}}});
    std::vector<uint8_t> image = w.Build();
    std::vector<DataChunk> chunks;
    std::string error;
    ASSERT_TRUE(GameData_WalkChunks(image.data(), image.size(), chunks, error)) << error;
    for (const DataChunk& c : chunks) {
        if (std::string(c.tag) != "EXTN") continue;
        ASSERT_TRUE(Extension_LoadChunk(image.data(), image.size(), c.offset, c.size, nullptr));
    }
    const double initsBefore = Call(Define("testlib_init_count", {}, 0), {}).v.val;
    Extension_Prepare();
    Call(Define("testlib_join", {}, 0), {});   // the entry point's thread has posted
    // The ZelkGames package's id 9 does not count; script-file ids stay unbound.
    EXPECT_EQ(g_ExtensionMaxFunctionId, 7);
    std::vector<int32_t> kinds(g_ExtensionFunctionKinds, g_ExtensionFunctionKinds + 8);
    EXPECT_EQ(kinds, (std::vector<int32_t>{-1, -1, -1, 0, -1, -1, -1, 0}));
    EXPECT_GE(g_ExtensionNativeIndices[3], 0);
    EXPECT_EQ(g_ExtensionNativeIndices[7], -1);   // its definition failed
    EXPECT_EQ(Call(Define("testlib_init_count", {}, 0), {}).v.val, initsBefore + 1);
    // Calls by id: bound ids call, the rest answer false and leave the result alone.
    std::vector<RValue> args(1);
    args[0].val = 6, args[0].flags = 0, args[0].kind = VALUE_REAL;
    Val result;
    EXPECT_TRUE(Extension_Call(nullptr, nullptr, 500003, 1, args.data(), &result.v));
    EXPECT_EQ(result.v.val, 6);
    EXPECT_TRUE(Extension_CallByIndex(nullptr, nullptr, 7, 1, args.data(), &result.v));
    EXPECT_EQ(result.v.val, 0);
    for (int id : {-1, 0, 8, 9}) {
        Val untouched = S("kept");
        EXPECT_FALSE(Extension_CallByIndex(nullptr, nullptr, id, 1, args.data(), &untouched.v)) << id;
        EXPECT_EQ(TextOf(untouched), "kept");
    }
    Extension_ClearPackages();
}

// The entry point is looked for under its decorated names only: a library that exports it under
// its plain C name is loaded by the probes but not initialised, while the library beside it that
// exports the decorated name is.
TEST_F(NativeTest, PreparationCallsOnlyAnEntryPointUnderItsDecoratedName)
{
    using namespace datafile;
    ExtensionFileSpec plain{"libzkextplain.so", "", "", 1, {}};
    ExtensionFileSpec decorated{"libzkexttest.so", "", "", 1, {}};
    DataFileWriter w;
    ExtensionChunk(w, {ExtensionPackageSpec{"pkg", "1", "ext", {plain, decorated}, {}}});
    std::vector<uint8_t> image = w.Build();
    std::vector<DataChunk> chunks;
    std::string error;
    ASSERT_TRUE(GameData_WalkChunks(image.data(), image.size(), chunks, error)) << error;
    for (const DataChunk& c : chunks) {
        if (std::string(c.tag) != "EXTN") continue;
        ASSERT_TRUE(Extension_LoadChunk(image.data(), image.size(), c.offset, c.size, nullptr));
    }
    const int plainCount = Define("plainlib_init_count", {}, 0, "libzkextplain.so");
    const int testCount = Define("testlib_init_count", {}, 0);
    const double plainBefore = Call(plainCount, {}).v.val;
    const double testBefore = Call(testCount, {}).v.val;
    Output().clear();
    Extension_Prepare();
    Call(Define("testlib_join", {}, 0), {});
    EXPECT_EQ(Call(plainCount, {}).v.val, plainBefore);
    EXPECT_EQ(Call(testCount, {}).v.val, testBefore + 1);
    for (const std::string& line : Output()) EXPECT_EQ(line.find("ZKExtensionInitialise"), std::string::npos) << line;
    Extension_ClearPackages();
}

// A second start-up pass over the same chunk builds the table anew: the functions get back the
// native indices of the first pass, nothing is defined or loaded again, every native file is
// probed and initialised again (two files naming the same library each get their own call), and
// a function's package is set from the pass on.
TEST_F(NativeTest, ASecondPreparationReusesTheDefinitionsAndInitialisesAgain)
{
    using namespace datafile;
    auto fn = [](const char* name, int32_t id, const char* external) {
        return ExtensionFunctionSpec{name, id, 11, 2, external, {2}};
    };
    ExtensionFileSpec first{"libzkexttest.so", "", "", 1, {fn("f0", 0, "mixed_11"), fn("f2", 2, "mixed_21")}};
    ExtensionFileSpec second{"libzkexttest.so", "", "", 1, {}};
    DataFileWriter w;
    ExtensionChunk(w, {ExtensionPackageSpec{"pkg", "1", "ext", {first, second}, {}}});
    std::vector<uint8_t> image = w.Build();
    std::vector<DataChunk> chunks;
    std::string error;
    ASSERT_TRUE(GameData_WalkChunks(image.data(), image.size(), chunks, error)) << error;
    auto pass = [&] {
        for (const DataChunk& c : chunks)
            if (std::string(c.tag) == "EXTN") {
                ASSERT_TRUE(Extension_LoadChunk(image.data(), image.size(), c.offset, c.size, nullptr));
            }
        Extension_Prepare();
        Call(Define("testlib_join", {}, 0), {});
    };
    const int initCount = Define("testlib_init_count", {}, 0);
    const double initsBefore = Call(initCount, {}).v.val;
    pass();
    EXPECT_EQ(Call(initCount, {}).v.val, initsBefore + 2);
    ASSERT_EQ(g_ExtensionMaxFunctionId, 2);
    const std::vector<int32_t> indices(g_ExtensionNativeIndices, g_ExtensionNativeIndices + 3);
    EXPECT_GE(indices[0], 0);
    EXPECT_EQ(indices[1], -1);
    EXPECT_GE(indices[2], 0);
    const int defined = DLL_FunctionCount();
    void* module = DLL_GetFunction(indices[0])->module;
    CExtensionPackage* package = Extension_GetPackage(0);
    EXPECT_EQ(package->GetFile(0)->GetFunction(0)->GetPackage(), package);

    pass();
    EXPECT_EQ(Call(initCount, {}).v.val, initsBefore + 4);
    EXPECT_EQ((std::vector<int32_t>(g_ExtensionNativeIndices, g_ExtensionNativeIndices + 3)), indices);
    EXPECT_EQ(DLL_FunctionCount(), defined);
    EXPECT_EQ(DLL_GetFunction(indices[2])->module, module);
    EXPECT_EQ(DLL_GetFunction(-1), nullptr);
    Extension_ClearPackages();
}

}  // namespace
