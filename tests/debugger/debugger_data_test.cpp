// Debugger game data and the bytecode listing: source lines of bytecode positions (with
// "#line" sections), the source-line text, the listing of an assembled program, and runtime
// errors that name the source line when the debug-information file is beside the game.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Assembler.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_ListCode.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debugger_Buffer.h"
#include "Files/Object/Object_Class.h"
#include "Platform/Console.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DebuggerClient.h"
#include "tests/support/RunnerGame.h"

namespace {

// The position counts code points into source, while line is the result the mapping must give,
// with -1 for a position at or past the end of the text. The section stays empty until a directive
// has taken effect.
struct LineCase {
    const char* name;
    const char* source;
    uint32_t position;
    int32_t line;
    const char* section;
};

TEST(DebugSourceLines, MapsPositionsToLinesAndSections)
{
    static const char kPlain[] = "a\nb\nc";
    static const char kDirective[] = "first\nz#line A 10\nnext\n#line B 20\nlast";
    // Each accented letter is two bytes but one position, so the 'b' is at position 3. Taken as a
    // byte offset, 3 would still lie inside the first line and give 1 instead of 2.
    static const char kWide[] = "\xC3\xA9\xC3\xA9\nb";
    // The white space after a directive's name is skipped up to its number, newlines included.
    static const char kSplit[] = "x\nz#line C\n7\nnext";
    // The newline at position 21 raises 1234567890 to 1234567891, which still fits in int32_t.
    static const char kLarge[] = "x\nz#line D 1234567890\nnext";
    // The kSplit case works out like this: '#' is at 3, the digit 7 at 11 and "next" at 13. The
    // newlines at 10 and 12 both come after the directive's name, and both count, so the expected
    // line is 7 + 2 = 9.
    const LineCase cases[] = {
        {"first line", kPlain, 0, 1, ""},
        {"second line", kPlain, 2, 2, ""},
        {"last line without a final newline", kPlain, 4, 3, ""},
        {"past the text", kPlain, 5, -1, ""},
        {"a directive after one character starts its section", kDirective, 7, 10, "A"},
        {"the line after it continues the section", kDirective, 19, 11, "A"},
        {"a directive at the start of its line is not one", kDirective, 25, 12, "A"},
        {"code points, not bytes", kWide, 3, 2, ""},
        {"a directive's number may follow its name on the next line", kSplit, 13, 9, "C"},
        {"a directive's number is read whole, past nine digits", kLarge, 22, 1234567891, "D"},
    };
    for (const LineCase& c : cases) {
        // The second field is the source position and is what varies between the cases; the first
        // stays 0.
        const LineTableEntry e{0, c.position};
        std::string section;
        EXPECT_EQ(Debug_MapSourceLine(&e, c.source, &section), c.line) << c.name;
        EXPECT_EQ(section, c.section) << c.name;
    }
    // A missing table entry gives -1, and the section pointer may be null when the caller does not
    // want the name.
    EXPECT_EQ(Debug_MapSourceLine(nullptr, kPlain, nullptr), -1);
}

TEST(DebugSourceLines, SourceLineText)
{
    // The positions used below point into the middle of a line as well as to its start: "y = 2;"
    // begins at 8 and is asked for with 9, "last" begins at 15 and is asked for with 17. The text
    // must be returned from the line's start in both cases. Only '\n' ends a line, so the '\r' at
    // 6 stays in the first line's text.
    const char* source = "x = 1;\r\ny = 2;\nlast";
    const LineTableEntry second{0, 9};
    EXPECT_EQ(Debug_GetSourceLine(&second, source), "y = 2;");
    const LineTableEntry first{0, 0};
    EXPECT_EQ(Debug_GetSourceLine(&first, source), "x = 1;\r");
    const LineTableEntry last{0, 17};
    EXPECT_EQ(Debug_GetSourceLine(&last, source), "last");
    EXPECT_EQ(Debug_GetSourceLine(nullptr, source), "<unknown source line>");
    // A long line is cut at 255 bytes, before a character that does not fit whole.
    std::string longLine(254, 'a');
    // With 254 letters in front, the two-byte character would end at byte 256, one over the limit.
    // Keeping only its first byte would leave broken UTF-8, so the expected text stops at 254.
    longLine += "\xC3\xA9tail";
    const LineTableEntry at{0, 3};
    EXPECT_EQ(Debug_GetSourceLine(&at, longLine.c_str()), std::string(254, 'a'));
}

// A console that keeps what it is given.
class CaptureConsole : public tagIConsole {
public:
    void OutputV(const char* format, va_list args) override
    {
        // vsnprintf cuts one call's text at 4095 characters and still terminates it. Pieces of
        // successive calls are joined in call order, so a listing line may be written in several
        // calls.
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        text += buffer;
    }
    std::string text;
};

// The objects section: each object's header with its whole flags word, its sprite, mask, depth
// and parent as 32-bit patterns, its name, then 15 event counts (all 0 without events).
TEST(DebugObjects, HeadersCarryTheWholeFlagsWord)
{
    // The fields are signed here but are compared as unsigned words further down, so a sprite of
    // -1 is expected as 0xFFFFFFFF and a depth of -100 as 0xFFFFFF9C.
    struct Case {
        uint32_t flags;
        int32_t sprite, mask, depth, parent;
    };
    const Case cases[] = {
        {OBJECT_VISIBLE | OBJECT_COLLIDABLE, -1, -1, 0, -1},
        {0xFF, 3, 4, -100, 0},
        {OBJECT_PREPARED | OBJECT_MANAGED | OBJECT_COLLIDER | OBJECT_QUERIED, 0, -1, 7, 1},
        {0, -1, 2, 0, -1},
    };
    // The object table is global state. It is set up here, filled, written out and freed before
    // the checks start, so a failing check leaves no objects behind for other tests; the checks
    // need only the buffer and the cases.
    Object_Init();
    for (size_t i = 0; i < std::size(cases); ++i) {
        CObject* o = Object_Add(static_cast<int>(i), "obj" + std::to_string(i));
        o->flags = cases[i].flags;
        o->spriteIndex = cases[i].sprite;
        o->maskIndex = cases[i].mask;
        o->depth = cases[i].depth;
        o->parentIndex = cases[i].parent;
    }
    DebugBuffer b;
    Debug_WriteObjects(b);
    Object_Free();

    size_t at = 0;
    auto u32 = [&]() {
        // A read past the end yields this marker instead of touching memory outside the buffer.
        // The offset still moves on, so a short buffer also fails the final size check.
        uint32_t v = 0xDEADBEEF;
        if (at + 4 <= b.Size()) std::memcpy(&v, b.Data() + at, 4);
        at += 4;
        return v;
    };
    auto text = [&]() {
        const uint32_t n = u32();
        std::string t;
        // The length word counts the terminating zero: "obj0" is sent as 5 and four characters are
        // kept. A length of 0 means an empty string with no bytes after it, and the n > 0 test
        // keeps n - 1 from wrapping around.
        if (n > 0 && at + n <= b.Size()) t.assign(reinterpret_cast<const char*>(b.Data() + at), n - 1);
        at += n;
        return t;
    };
    EXPECT_EQ(u32(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(u32(), i);
        EXPECT_EQ(u32(), c.flags);
        EXPECT_EQ(u32(), static_cast<uint32_t>(c.sprite));
        EXPECT_EQ(u32(), static_cast<uint32_t>(c.mask));
        EXPECT_EQ(u32(), static_cast<uint32_t>(c.depth));
        EXPECT_EQ(u32(), static_cast<uint32_t>(c.parent));
        EXPECT_EQ(text(), "obj" + std::to_string(i));
        for (int type = 0; type < 15; ++type) EXPECT_EQ(u32(), 0u) << "event type " << type;
    }
    // The offset must end exactly at the buffer's size; bytes after the last object's event counts
    // would fail here even though each field matched.
    EXPECT_EQ(at, b.Size());
}

TEST(BytecodeListing, GoldenListingOfAnAssembledProgram)
{
    VMAssembler a("listing");
    // The label is bound at offset 0, so the branch emitted at 0x2c has to go back 44 bytes, or 11
    // words. That is why its word holds 0x7FFFF5, which is -11 in 23 bits, and lists the target
    // 0x00000000.
    const int top = a.Label();
    a.Bind(top);
    a.PushShort(-1);
    a.PushD(1.5);
    a.PushB(true);
    a.PushV(-1, "zk_listing_variable", VMREF_NO_INDEX);
    a.Op(VMOP_ADD, VMT_DOUBLE, VMT_INT);
    a.Conv(VMT_DOUBLE, VMT_VAR);
    a.Popz(VMT_VAR);
    a.B(top);
    a.Break(-1);
    // A word whose opcode byte, 0x01, has no name in the listing. It must still be listed as one
    // four-byte line, with the type suffixes taken from its zero type bits.
    a.Raw(0x01000000u);
    std::string error;
    ASSERT_TRUE(a.Finish(error)) << error;
    CaptureConsole console;
    // The size is passed in bytes, not words, hence the factor of 4.
    VM_ListCode("listing", a.Words().data(), static_cast<int32_t>(a.Words().size() * 4), &console);
    // Each line without its leading "[address] ".
    std::string stripped;
    size_t start = 0;
    while (start < console.text.size()) {
        const size_t end = console.text.find('\n', start);
        // The prefix is 11 characters: eight hex digits, two brackets and a space. It holds an
        // address that can change from run to run, so it is cut before comparing. The + 1 keeps
        // the newline in the piece.
        stripped += console.text.substr(start + 11, end - start - 11 + 1);
        start = end + 1;
    }
    // The operand of push.i is its 16-bit field; push.d is 12 bytes long; an operand-less
    // variable reference lists as $unknown$; the branch back lists its target offset.
    const std::string golden =
        "00000000 : ffff0f84                 push.i.e  -1\n"
        "00000004 : 000000c0000000000000f83f push.d    1.500000\n"
        "00000010 : 000004c001000000         push.b    true\n"
        "00000018 : ffff05c000000080         push.v    $unknown$\n"
        "00000020 : 0000200c                 add.d.i   \n"
        "00000024 : 00005007                 conv.d.v  \n"
        "00000028 : 0000059e                 popz.v    \n"
        "0000002c : f5ff7fb6                 b         0x00000000\n"
        "00000030 : ffff0fff                 chkindex  -1\n"
        "00000034 : 00000001                 unknown.d.d\n";
    EXPECT_EQ(stripped, golden);
    // Type 0 is the double, with 8 bytes. 0x56 reduces to 6, the string type, whose operand is a
    // 4-byte index. Type 7 reports 0.
    EXPECT_EQ(VM_TypeSize(0), 8);
    EXPECT_EQ(VM_TypeSize(0x56), 4);  // only the low four bits count
    EXPECT_EQ(VM_TypeSize(7), 0);
}

// The body is empty because the test needs only a registered name and index to list; nothing here
// runs it.
void ListedBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

// One instruction per row, listed alone: its line without the leading "[address] ".
TEST(BytecodeListing, OperandsAreListedByTheirDataType)
{
    Function_Add("zk_listed_builtin", ListedBuiltin, 0);
    int builtin = -1;
    ASSERT_TRUE(Function_Find("zk_listed_builtin", &builtin));
    const int text = VM_AddString("hello");
    const char* const debugStrings[] = {"first", "evaluated"};
    g_DebugStringTable = debugStrings;
    g_DebugStringCount = 2;
    // The table pointer refers to a local array, so it has to be cleared before that array goes.
    // This object is declared after the array and is therefore destroyed first, also when an
    // ASSERT leaves the test early. VM_Free then releases what VM_AddString stored.
    struct FreeStrings {
        ~FreeStrings()
        {
            g_DebugStringTable = nullptr;
            g_DebugStringCount = 0;
            VM_Free();
        }
    } freeStrings;
    // Builds the code as it lies in memory: the instruction word low byte first, then the operand
    // bytes. The result is whole words, so an operand must be a multiple of 4 bytes long; the
    // helpers below give 4 or 8.
    auto words = [](uint32_t w, const std::vector<uint8_t>& operand) {
        std::vector<uint8_t> bytes{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                                   static_cast<uint8_t>(w >> 24)};
        bytes.insert(bytes.end(), operand.begin(), operand.end());
        std::vector<uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    };
    auto i32 = [](int32_t v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    auto i64 = [](int64_t v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    auto f32 = [](float v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    // The built-in's index depends on what is already registered, so the expected hex column is
    // computed from it. Bytes go low to high: an index of 300, 0x12C, becomes "2c010000". Nine
    // characters hold the eight digits and the terminating zero.
    const std::string callHex = [&] {
        char hex[9];
        const uint32_t v = static_cast<uint32_t>(builtin);
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        return std::string(hex);
    }();
    const std::string textHex = [&] {
        char hex[9];
        const uint32_t v = static_cast<uint32_t>(text);
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        return std::string(hex);
    }();
    // In these words the top byte is the opcode and the low four bits of the next byte are the
    // operand's type: 0xC0010000 is push with type 1, a float. The branches instead use the low 23
    // bits as a signed distance in words, so 0xB7000002 leads to 8, and 0xB87FFFFF is -1 and leads
    // to 0xfffffffc.
    const struct {
        const char* name;
        std::vector<uint32_t> code;
        std::string line;
        // The offset of the following instruction, which VM_ListInstruction returns: 4 for a bare
        // word, 8 with a 32-bit operand and 12 with a 64-bit one. A listing loop advances by this
        // value, so a wrong length would make it read operands as instructions.
        int32_t next;
    } cases[] = {
        {"a call of a registered built-in names it", words(0xD9020000u, i32(builtin)),
         "00000000 : 000002d9" + callHex + "         call.i    zk_listed_builtin\n", 8},
        {"a call of a script id lists the number", words(0xD9020000u, i32(100001)),
         "00000000 : 000002d9a1860100         call.i    100001\n", 8},
        {"an int operand of another opcode is a number", words(0xC0020000u, i32(builtin)),
         "00000000 : 000002c0" + callHex + "         push.i    " + std::to_string(builtin) + "\n", 8},
        {"a 32-bit float", words(0xC0010000u, f32(0.25f)), "00000000 : 000001c00000803e         push.f    0.250000\n", 8},
        {"a 64-bit integer", words(0xC1030000u, i64(-5000000000LL)),
         "00000000 : 000003c1000efad5feffffff push.l.l  -5000000000\n", 12},
        {"a boolean other than 1 is false", words(0xC0040000u, i32(2)), "00000000 : 000004c002000000         push.b    false\n", 8},
        {"a string of the string table", words(0xC0060000u, i32(text)),
         "00000000 : 000006c0" + textHex + "         push.s    \"hello\"\n", 8},
        // A suffix counts as two characters in the name column, whatever its length.
        {"a string of the evaluation's table", words(0xC0070000u, i32(1)),
         "00000000 : 000007c001000000         push.ds    \"evaluated\"\n", 8},
        {"an index past the evaluation's table is not read", words(0xC0070000u, i32(2)),
         "00000000 : 000007c002000000         push.ds    \"<null>\"\n", 8},
        {"a variable reference names an unknown slot", words(0xC0050000u, i32(0x20000000 | 0x07FFFFF0)),
         "00000000 : 000005c0f0ffff27         push.v    $<unknown variable>$\n", 8},
        {"a branch forward", words(0xB7000002u, {}), "00000000 : 020000b7                 bt        0x00000008\n", 4},
        {"a branch back by one word", words(0xB87FFFFFu, {}), "00000000 : ffff7fb8                 bf        0xfffffffc\n", 4},
        {"an extended operation by its immediate", words(0xFFFFFFFBu, {}),
         "00000000 : fbffffff                 setowner  -5\n", 4},
        {"an extended operation with an unnamed immediate", words(0xFFFF0000u, {}),
         "00000000 : 0000ffff                 break     0\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole console;
        EXPECT_EQ(VM_ListInstruction("listing", c.code.data(), 0, &console), c.next);
        // substr(11) throws when the text is shorter than the prefix, so a missing line is stopped
        // here as a plain test failure.
        ASSERT_GT(console.text.size(), 11u);
        EXPECT_EQ(console.text.substr(11), c.line);
    }
}

// The listing walks while the offset is below the size and lists each instruction whole: a
// loaded body's last operand may lie in the data file bytes after the body, and is read there.
TEST(BytecodeListing, TheSizeBoundsTheOffsetsListedNotTheInstructions)
{
    // push.d 1.5 (12 bytes) then push.i 7, in one buffer.
    const uint32_t code[4] = {0xC0000000u, 0x00000000u, 0x3FF80000u, 0x84000007u};
    const struct {
        const char* name;
        // In bytes. With 4, offset 0 is listed and the next offset, 12, ends the walk. With 13,
        // offset 12 is still below the size, so the push.i is listed whole although only one of
        // its bytes is inside.
        int32_t size;
        std::vector<std::string> lines;
    } cases[] = {
        {"the operand past the size is listed", 4, {"00000000 : 000000c0000000000000f83f push.d    1.500000\n"}},
        {"a size inside the next word lists it", 13,
         {"00000000 : 000000c0000000000000f83f push.d    1.500000\n", "0000000c : 07000084                 push.i.d  7\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole console;
        VM_ListCode("listing", code, c.size, &console);
        std::vector<std::string> lines;
        for (size_t start = 0; start < console.text.size();) {
            const size_t end = console.text.find('\n', start);
            // Without a newline, end would be npos and end + 1 would wrap to 0, starting the loop
            // over without end.
            ASSERT_NE(end, std::string::npos);
            lines.push_back(console.text.substr(start + 11, end - start - 11 + 1));
            start = end + 1;
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(BytecodeListing, EmptyCodeListsNothing)
{
    CaptureConsole console;
    // Gives the call a valid pointer. With a size of 0 even offset 0 is not below the size, so
    // this word is not listed.
    uint32_t none = 0;
    VM_ListCode("empty", &none, 0, &console);
    EXPECT_EQ(console.text, "");
}

// Lives outside the test because the output callback is a lambda without captures and can reach
// only static storage.
std::string g_captured;

TEST(BytecodeListing, TheInterpreterListsCodeBeforeRunningItWhenSwitchedOn)
{
    // The program made here goes with the test.
    struct FreePrograms {
        ~FreePrograms() { VM_Free(); }
    } freePrograms;
    VMAssembler a("listed");
    // The pushed value is popped again, so the program leaves nothing on the stack and can be run
    // twice.
    a.PushShort(7).Popz(VMT_INT);
    std::string error;
    ASSERT_TRUE(a.Finish(error));
    const int index = a.LinkInProcess();
    ASSERT_GE(index, 0);
    g_captured.clear();
    Console_SetOutputCallback([](const char* text) { g_captured += text; });
    // The first run is checked before the second starts, because both append to the same captured
    // text.
    VM_Run(index, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_captured.find("push.i"), std::string::npos) << "off by default";
    g_VMListCode = true;
    VM_Run(index, nullptr, nullptr, nullptr);
    // The switch and the callback are process-wide. Both are put back before the final checks, so
    // later tests neither list their code nor write into g_captured.
    g_VMListCode = false;
    Console_SetOutputCallback(nullptr);
    EXPECT_NE(g_captured.find("push.i.e  7\n"), std::string::npos) << g_captured;
    EXPECT_NE(g_captured.find("popz.i"), std::string::npos) << g_captured;
}

class DebugInfoRunnerTest : public RunnerTestBase {
protected:
    DebugInfoRunnerTest() : RunnerTestBase("zk_debuginfo") {}
};

TEST_F(DebugInfoRunnerTest, RuntimeErrorsNameTheSourceLine)
{
    using namespace rungame;
    Game g;
    VMAssembler fail("ksl_Script_scr_fail");
    std::vector<uint32_t> lines;
    lines.push_back(fail.Here());
    Set(fail, -1, "x", D(1));
    lines.push_back(fail.Here());
    fail.PushV(-1, "never_set").Popz();
    fail.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("scr_fail", fail);
    OneInstanceGame(g, [](VMAssembler& a) { Do(a, "scr_fail"); });
    const std::string source = "x = 1;\nshow(never_set);\n";
    // The leading 0 is the code index: scr_fail is the first code added to the game. "show" starts
    // at position 7, just behind the first newline.
    const std::vector<uint8_t> info = dbg::BuildDebugInfo(
        {{0, {{lines[0], 0}, {lines[1], static_cast<uint32_t>(source.find("show"))}}, source}});
    ASSERT_TRUE(WriteFileBytes(dir + "/game.zkdebug", info));
    RunResult run = RunGame(g, dir, "", {"-noerrors"});
    EXPECT_NE(run.all.find(" at ksl_Script_scr_fail (line 2) - show(never_set);"), std::string::npos)
        << run.all;

    // A "#line" section names the report; its number may stand on the line after the name.
    const std::string sectioned = "x = 1;\nz#line scr_fail.gml\n40\nshow(never_set);\n";
    ASSERT_TRUE(WriteFileBytes(dir + "/game.zkdebug",
                               dbg::BuildDebugInfo({{0,
                                                     {{lines[0], 0},
                                                      {lines[1], static_cast<uint32_t>(sectioned.find("show"))}},
                                                     sectioned}})));
    RunResult named = RunGame(g, dir, "", {"-noerrors"});
    EXPECT_NE(named.all.find(" at scr_fail.gml (line 42) - show(never_set);"), std::string::npos) << named.all;

    // Without the file the report has no source line.
    std::remove((dir + "/game.zkdebug").c_str());
    // Builds the same failing program again but records no offsets, since no debug information is
    // written for it.
    Game g2;
    VMAssembler fail2("ksl_Script_scr_fail");
    Set(fail2, -1, "x", D(1));
    fail2.PushV(-1, "never_set").Popz();
    fail2.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g2.Script("scr_fail", fail2);
    OneInstanceGame(g2, [](VMAssembler& a) { Do(a, "scr_fail"); });
    RunResult plain = RunGame(g2, dir, "", {"-noerrors"});
    EXPECT_EQ(plain.all.find("(line "), std::string::npos) << plain.all;
}

}  // namespace
