// Bytecode from data files: CODE chunks written by the assembler through the data-file writer
// (reference chains bound by the loader), both layouts, object events run as bytecode, damaged
// chunks, and the variable names that the loader's second pass must keep.
#include <cstring>
#include <functional>

#include "Files/Run/GameData.h"
#include "tests/interpreter/vm_fixture.h"
#include "tests/support/BytecodeAssembler.h"

using namespace vm_test;

namespace {

class VMDataFileTest : public VMTest {
protected:
    std::vector<uint8_t> image;

    void TearDown() override
    {
        Room_FreeAll();
        Object_Free();
        GameData_Free();
        GameData_ClearError();
        VMTest::TearDown();
    }

    void Base(datafile::DataFileWriter& w, uint8_t version = 15)
    {
        datafile::HeaderSpec h;
        h.version = version;
        h.gameName = "VMTest";
        w.SetFormatVersion(version);
        w.Header(h);
    }

    bool Load(std::vector<uint8_t> bytes)
    {
        GameData_Free();
        GameData_ClearError();
        image = std::move(bytes);
        if (!GameData_PreLoad(image.data(), image.size())) return false;
        if (!GameData_ProcessChunks(image.data(), image.size())) return false;
        return VM_LoadCodeChunk();
    }

    RValue RunCode(int index, ZKObjectBase* self = nullptr)
    {
        RValue r;
        RValue_SetUndefined(&r);
        CInstance* s = reinterpret_cast<CInstance*>(self ? self : m_self);
        VM_Run(index, s, s, &r);
        return r;
    }
};

// global.total = test_sum(x, 2); return "t=" + string(global.total) (script add)
VMAssembler Program()
{
    VMAssembler a("ksl_Script_program");
    a.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).PushD(40).Pop(-1, "x", VMT_DOUBLE).PushV(-1, "x").Call("test_sum", 2);
    a.Pop(-5, "total");
    a.PushS("t=").Conv(VMT_STRING, VMT_VAR).PushV(-5, "total").Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    a.Ret();
    return a;
}

TEST_F(VMDataFileTest, BothLayoutsBindNamesAndRun)
{
    for (uint8_t version : {uint8_t(15), uint8_t(14)}) {
        datafile::DataFileWriter w;
        Base(w, version);
        VMAssembler a = Program();
        datafile::CodeSpec spec = bytecode::ToCodeSpec(w, a);
        w.AddVariable(datafile::VariableSpec{"unused", -1, 2});  // old VARI bodies under 32 bytes bind nothing
        if (version < 15) bytecode::Downgrade(spec.words);
        w.AddCode(spec);
        ASSERT_TRUE(Load(w.Build())) << int(version) << ": " << GameData_Error();
        ASSERT_EQ(VM_ProgramCount(), 1);
        RValue r = RunCode(0);
        EXPECT_EQ(Text(r), "t=42") << int(version);
        RValue_Free(&r);
    }
}

TEST_F(VMDataFileTest, ComparisonsOfOldFilesAreUpgraded)
{
    datafile::DataFileWriter w;
    Base(w, 14);
    VMAssembler a("cmp");
    int yes = a.Label();
    a.PushD(1).PushD(2).Set(1, VMT_DOUBLE, VMT_DOUBLE).Bt(yes).PushS("no").Conv(VMT_STRING, VMT_VAR).Ret();
    a.Bind(yes).PushS("yes").Conv(VMT_STRING, VMT_VAR).Ret();
    datafile::CodeSpec spec = bytecode::ToCodeSpec(w, a);
    bytecode::Downgrade(spec.words);
    w.AddCode(spec);
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    EXPECT_EQ((VM_Program(0)->words[6] >> 24) & 0x1F, 21u);  // set, kind 1
    EXPECT_EQ((VM_Program(0)->words[6] >> 8) & 0xFF, 1u);
    RValue r = RunCode(0);
    EXPECT_EQ(Text(r), "yes");
    RValue_Free(&r);
}

// In files before format version 15, popz is the old slot 31: its words lie below 0xFF000000
// and pop their entry as popz does, while 0xFF words stay the break sub-operations.
TEST_F(VMDataFileTest, PopzOfOldFilesPopsAndBreaksStayBreaks)
{
    datafile::DataFileWriter w;
    Base(w, 14);
    VMAssembler a("old_popz");
    // 1, 2, a string and a double pushed; the three above the 1 popped; chkindex on a pushed 3.
    a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Popz();
    a.PushS("gone").Popz(VMT_STRING).PushD(4).Popz(VMT_DOUBLE);
    a.PushI(3).Break(-1).Popz(VMT_INT).Ret();
    datafile::CodeSpec spec = bytecode::ToCodeSpec(w, a);
    bytecode::Downgrade(spec.words);
    w.AddCode(spec);
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    int popz = 0;
    for (int pos = 0; pos < VM_Program(0)->size; pos += static_cast<int>(VM_InstrLength(VM_Program(0)->words[pos / 4]))) {
        const uint32_t word = VM_Program(0)->words[pos / 4];
        if (((word >> 24) & 0x1F) == 31 && word < 0xFF000000u) ++popz;
    }
    ASSERT_EQ(popz, 4);  // the file's popz words keep their old slot
    RValue r = RunCode(0);
    EXPECT_EQ(Real(r), 1.0);
    RValue_Free(&r);
}

TEST_F(VMDataFileTest, BranchesOfOldFilesAreValidatedToo)
{
    // A branch of an old-layout body into an operand word would reach a word with no instruction
    // (formerly a zero-length entry the loop spun on); one out of range would leave the code.
    // Both are refused at load as for the current layout.
    struct Case { const char* name; int32_t wordOffset; const char* text; } cases[] = {
        {"into an operand", -3, "goes to 4, outside the code or into an operand"},
        {"before the code", -5, "goes to -4, outside the code or into an operand"},
        {"past the end", 3, "goes to 28, outside the code or into an operand"},
    };
    for (const Case& c : cases) {
        datafile::DataFileWriter w;
        Base(w, 14);
        VMAssembler a("old");
        int end = a.Label();
        a.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).B(end).Bind(end).Ret();  // no popz: it has no old form
        datafile::CodeSpec spec = bytecode::ToCodeSpec(w, a);
        ASSERT_EQ(spec.words[4] >> 24, uint32_t(VMOP_B)) << c.name;
        spec.words[4] = (spec.words[4] & 0xFF800000u) | (static_cast<uint32_t>(c.wordOffset) & 0x7FFFFFu);
        bytecode::Downgrade(spec.words);
        w.AddCode(spec);
        EXPECT_FALSE(Load(w.Build())) << c.name;
        EXPECT_NE(GameData_Error().find(c.text), std::string::npos) << c.name << ": " << GameData_Error();
    }
    // The same body with its branch intact loads and runs.
    datafile::DataFileWriter w;
    Base(w, 14);
    VMAssembler a("old");
    int end = a.Label();
    a.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).B(end).Bind(end).Ret();  // no popz: it has no old form
    datafile::CodeSpec spec = bytecode::ToCodeSpec(w, a);
    bytecode::Downgrade(spec.words);
    w.AddCode(spec);
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    RValue r = RunCode(0);
    EXPECT_EQ(Real(r), 2.0);
}

TEST_F(VMDataFileTest, DamagedCodeChunksFailWithClearErrors)
{
    struct Case { const char* name; std::function<void(datafile::CodeSpec&)> damage; const char* text; } cases[] = {
        {"branch out of range", [](datafile::CodeSpec& s) { s.words.push_back(uint32_t(VMOP_B) << 24 | 0x400u); }, "outside the code"},
    };
    for (auto& c : cases) {
        datafile::DataFileWriter w;
        Base(w);
        VMAssembler a = Program();
        datafile::CodeSpec spec = bytecode::ToCodeSpec(w, a);
        c.damage(spec);
        w.AddCode(spec);
        EXPECT_FALSE(Load(w.Build())) << c.name;
        EXPECT_NE(GameData_Error().find(c.text), std::string::npos) << c.name << ": " << GameData_Error();
    }
}

// The loader takes opcode bytes as they stand, and an operand that runs on past the end of its
// code reads the bytes after it, the run then ending there. Only an operand past the last byte
// of the file is refused: it would be read from outside the file.
TEST_F(VMDataFileTest, CodeWordsAreTakenAsTheyStandUpToTheEndOfTheFile)
{
    {
        datafile::DataFileWriter w;
        Base(w);
        VMAssembler a("ksl_Script_runs_on");
        a.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Pop(-5, "kept").Raw(0x02000000u);  // a byte the table does not name
        datafile::CodeSpec spec = bytecode::ToCodeSpec(w, a);
        spec.words.push_back(VM_Word(VMOP_PUSH, VMT_DOUBLE, 0, 0));  // its 8 operand bytes lie after the code
        w.AddCode(spec);
        ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    }
    // A code entry whose one word is the last word of the file and carries an operand.
    datafile::DataFileWriter w;
    Base(w);
    VMAssembler a("ksl_Script_cut");
    a.Exit();
    w.AddCode(bytecode::ToCodeSpec(w, a));
    std::vector<uint8_t> bytes = w.Build();
    // A last chunk (one the loader skips) whose body is that word.
    const uint32_t word = VM_Word(VMOP_PUSH, VMT_DOUBLE, 0, 0), four = 4;
    bytes.insert(bytes.end(), {'D', 'A', 'F', 'L'});
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&four), reinterpret_cast<const uint8_t*>(&four) + 4);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 4);
    const uint32_t form = static_cast<uint32_t>(bytes.size() - 8);
    std::memcpy(&bytes[4], &form, 4);
    uint32_t last;
    std::memcpy(&last, &bytes[bytes.size() - 4], 4);
    ASSERT_EQ(last, VM_Word(VMOP_PUSH, VMT_DOUBLE, 0, 0));
    size_t code = 0;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "CODE", 4) == 0) code = at + 8;
        at += 8 + size;
    }
    ASSERT_NE(code, 0u);
    uint32_t entry;
    std::memcpy(&entry, &bytes[code + 4], 4);
    const uint32_t length = 4;
    const int32_t rel = static_cast<int32_t>(bytes.size() - 4) - static_cast<int32_t>(entry + 12);
    std::memcpy(&bytes[entry + 4], &length, 4);
    std::memcpy(&bytes[entry + 12], &rel, 4);
    EXPECT_FALSE(Load(bytes));
    EXPECT_NE(GameData_Error().find("runs past the end"), std::string::npos) << GameData_Error();
}

TEST_F(VMDataFileTest, DamagedReferenceChainsAreRejected)
{
    // The first reference's operand (the word after the first push.v) gets another distance to
    // the second reference.
    struct Case {
        const char* name;
        uint32_t distance;
        const char* text;
    } cases[] = {
        {"runs far past the end of the file", 0x07FFFFF0u, "outside the file"},
        {"stands still before its last reference", 0, "does not advance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datafile::DataFileWriter w;
        Base(w);
        VMAssembler a("chain");
        a.PushV(-1, "x").PushV(-1, "x").Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
        w.AddCode(bytecode::ToCodeSpec(w, a));
        std::vector<uint8_t> bytes = w.Build();
        const uint32_t pushWord = VM_Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-1));
        size_t at = 0;
        for (size_t i = 0; i + 8 <= bytes.size(); i += 4) {
            uint32_t v;
            std::memcpy(&v, &bytes[i], 4);
            if (v == pushWord) { at = i + 4; break; }
        }
        ASSERT_NE(at, 0u);
        uint32_t operand;
        std::memcpy(&operand, &bytes[at], 4);
        operand = (operand & 0xF0000000u) | c.distance;
        std::memcpy(&bytes[at], &operand, 4);
        EXPECT_FALSE(Load(bytes));
        EXPECT_NE(GameData_Error().find(c.text), std::string::npos) << GameData_Error();
    }
}

TEST_F(VMDataFileTest, LoaderKeepsTheNamesBoundIntoTheCode)
{
    // Both passes as the runner runs them: names made at run time must not take the ids that
    // the first pass bound into the bytecode.
    datafile::DataFileWriter w;
    Base(w);
    w.AddVariable(datafile::VariableSpec{"first_name", -1, 0});
    w.AddVariable(datafile::VariableSpec{"hp", -1, 1});
    w.AddVariable(datafile::VariableSpec{"mp", -1, 2});
    VMAssembler a("read hp");
    a.PushV(-1, "hp").Ret();
    w.AddCode(bytecode::ToCodeSpec(w, a));
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    const int boundHp = Variable_Lookup("hp");
    ASSERT_GE(boundHp, 100000);
    EXPECT_NE(Variable_FindOrAddSlot("made_at_run_time"), boundHp);
    ZKObjectBase* s = NewStruct();
    s->AddReal("made_at_run_time", 1);
    s->AddReal("hp", 42);
    RValue r = RunCode(0, s);
    EXPECT_EQ(RValue_GetReal(&r), 42.0);
}

TEST_F(VMDataFileTest, StructMemberWrittenByNameIsReadByBoundCode)
{
    datafile::DataFileWriter w;
    Base(w);
    w.AddVariable(datafile::VariableSpec{"first_name", -1, 0});
    w.AddVariable(datafile::VariableSpec{"hp", -1, 1});
    VMAssembler a("read hp");
    a.PushV(-1, "hp").Ret();
    w.AddCode(bytecode::ToCodeSpec(w, a));
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    const int boundHp = Variable_Lookup("hp");
    ASSERT_GE(boundHp, 100000);
    // A second pass that re-initialises the name tables loses the bound names ...
    Variable_InitTables(0, 0, 0);
    // ... and the interpreter's restore registers them again under the same ids.
    ASSERT_TRUE(VM_RestoreVariableNames()) << GameData_Error();
    EXPECT_EQ(Variable_Lookup("hp"), boundHp);
    EXPECT_NE(Variable_FindOrAddSlot("made_at_run_time"), boundHp);
    ZKObjectBase* s = NewStruct();
    s->AddReal("hp", 42);  // written by name, as struct literals and variable_struct_set do
    RValue r = RunCode(0, s);
    EXPECT_EQ(RValue_GetReal(&r), 42.0);
}

TEST_F(VMDataFileTest, ObjectEventsAndScriptsRunAsBytecode)
{
    datafile::DataFileWriter w;
    Base(w);
    VMAssembler create("ksl_Object_obj_Create_0");
    create.PushD(5).Pop(-1, "made", VMT_DOUBLE).CallId(100000, 0).Pop(-5, "from_script");
    int createCode = bytecode::AddCode(w, create);
    VMAssembler script("ksl_Script_answer");
    script.PushD(42).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    int scriptCode = bytecode::AddCode(w, script);
    datafile::ObjectSpec o;
    o.name = "obj";
    o.events.push_back(datafile::EventSpec{0, 0, createCode});
    w.Objects({o});
    ASSERT_TRUE(Load(w.Build())) << GameData_Error();
    Script_Add("answer", scriptCode);
    VM_AttachAll();
    CObject* obj = Object_Find(0);
    ASSERT_NE(obj, nullptr);
    CEvent* e = obj->FindEvent(0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->code && e->code->m_bytecode);
    CInstance* inst = new CInstance(0, 0, 100001, 0);
    e->Execute(inst, inst, 0, 0);
    RValue* made = ZKObjectBase_FindVarByName(inst, "made");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(RValue_GetReal(made), 5.0);
    RValue* fromScript = ZKObjectBase_FindVarByName(g_pGlobalObject, "from_script");
    ASSERT_NE(fromScript, nullptr);
    EXPECT_EQ(RValue_GetReal(fromScript), 42.0);
    delete inst;
}

}  // namespace
