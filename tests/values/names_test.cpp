// Variable names and slot ids: built-in names, runtime additions, the slot-name table, older
// layouts and the code-locals section.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Variable/VariableNames.h"

namespace {

const char* const kBuiltins[] = {"x", "y", "visible"};

int FindBuiltin(const char* name)
{
    for (int i = 0; i < 3; ++i)
        if (strcmp(kBuiltins[i], name) == 0) return i;
    return -1;
}
// As the built-in table names an index: out of range, negative ones included, is unknown.
const char* BuiltinName(int index) { return index >= 0 && index < 3 ? kBuiltins[index] : "<unknown built-in variable>"; }

class NamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedFind = g_pfnBuiltinVariableFind;
        m_savedName = g_pfnBuiltinVariableName;
        m_savedLayout = g_VariableVersion15;
        g_pfnBuiltinVariableFind = FindBuiltin;
        g_pfnBuiltinVariableName = BuiltinName;
        g_VariableVersion15 = true;
        Variable_InitTables(2, 4, 0);
    }
    void TearDown() override {
        g_pfnBuiltinVariableFind = m_savedFind;
        g_pfnBuiltinVariableName = m_savedName;
        g_VariableVersion15 = m_savedLayout;
        // Leave fresh tables for the other test groups of this executable.
        Variable_InitTables(0, 0, 0);
    }
    int (*m_savedFind)(const char*) = nullptr;
    const char* (*m_savedName)(int) = nullptr;
    bool m_savedLayout = true;
};

} // namespace

TEST_F(NamesTest, BuiltinNamesKeepTheirIndex)
{
    EXPECT_EQ(Variable_FindOrAddSlot("x"), 0);
    EXPECT_EQ(Variable_FindOrAddSlot("visible"), 2);
    EXPECT_EQ(Variable_FindOrAddGlobal("y"), 1);
    EXPECT_STREQ(Variable_SlotName(2), "visible");
    // A slot below the first ordinary slot, negative ones included, is named by the built-in table.
    EXPECT_STREQ(Variable_SlotName(77), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_SlotName(-1), "<unknown built-in variable>");
    EXPECT_EQ(Variable_FindForDebugger("x", 3), 0);
}

TEST_F(NamesTest, RuntimeAdditionsGetStableIds)
{
    int a = Variable_FindOrAddSlot("speed_bonus");
    int b = Variable_FindOrAddSlot("armour");
    EXPECT_EQ(a, 100000);
    EXPECT_EQ(b, 100001);
    EXPECT_EQ(Variable_FindOrAddSlot("speed_bonus"), a);
    EXPECT_EQ(Variable_Lookup("armour"), b);
    EXPECT_EQ(Variable_Lookup("never_added"), -1);
    EXPECT_STREQ(Variable_SlotName(a), "speed_bonus");
    // The table grows past its capacity of 4 by steps of 8.
    std::vector<int> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(Variable_FindOrAddSlot(("name_" + std::to_string(i)).c_str()));
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(ids[i], 100002 + i);
        EXPECT_EQ(std::string(Variable_SlotName(ids[i])), "name_" + std::to_string(i));
    }
    EXPECT_EQ(Variable_SlotNameCount(), 32);
}

TEST_F(NamesTest, SlotNamesOfEmptyEntriesAndNameMapIds)
{
    // Loader order: globals registered first.
    EXPECT_EQ(Variable_FindOrAddGlobal("g0"), 100000);
    EXPECT_EQ(Variable_FindOrAddGlobal("g1"), 100001);
    // An id entered by name only, past the slot-name count.
    Variable_AddName("late_name", 100010);
    EXPECT_STREQ(Variable_SlotName(100010), "late_name");
    EXPECT_STREQ(Variable_SlotName(100011), "<unknown variable>");
    // New runtime names never take an id that the name map already holds.
    for (int i = 0; i < 12; ++i) {
        int id = Variable_FindOrAddSlot(("fill_" + std::to_string(i)).c_str());
        EXPECT_NE(id, 100010);
    }
    EXPECT_STREQ(Variable_SlotName(100010), "late_name");
    EXPECT_EQ(Variable_Lookup("late_name"), 100010);
}

TEST_F(NamesTest, GlobalsAndIdsHeldByNameOnly)
{
    Variable_InitTables(0, 8, 0);
    EXPECT_EQ(Variable_FindOrAddGlobal("a"), 100000);
    EXPECT_EQ(Variable_FindOrAddGlobal("b"), 100001);
    Variable_AddGlobalName("listed");
    EXPECT_EQ(Variable_FindOrAddGlobal("listed"), 0);  // position in the global-name table
    // An id held by name only is passed over and keeps its name.
    Variable_AddName("reserved", 100002);
    EXPECT_EQ(Variable_FindOrAddGlobal("c"), 100003);
    EXPECT_STREQ(Variable_SlotName(100002), "reserved");
    EXPECT_STREQ(Variable_SlotName(100003), "c");
    EXPECT_EQ(Variable_Lookup("reserved"), 100002);
}

TEST_F(NamesTest, OlderLayoutCompiledNames)
{
    g_VariableVersion15 = false;
    Variable_InitCompiledTable(0);
    EXPECT_EQ(Variable_FindOrAddCompiled("first"), 100000);
    EXPECT_EQ(Variable_FindOrAddCompiled("second"), 100001);
    EXPECT_EQ(Variable_FindOrAddCompiled("first"), 100000);
    EXPECT_EQ(Variable_FindOrAddCompiled("x"), 0);
    EXPECT_STREQ(Variable_SlotName(100001), "second");
    EXPECT_STREQ(Variable_SlotName(100002), "<unknown variable>");
}

TEST_F(NamesTest, NameMapSurvivesGrowth)
{
    for (int i = 0; i < 1000; ++i) Variable_AddName(("n" + std::to_string(i)).c_str(), 200000 + i);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(Variable_Lookup(("n" + std::to_string(i)).c_str()), 200000 + i);
}

TEST(NameHashTest, MurmurVectors)
{
    // MurmurHash3 x86 32-bit, seed 0.
    EXPECT_EQ(VariableNames_Hash("", 0), 0u);
    EXPECT_EQ(VariableNames_Hash("a", 1), 0x3c2569b2u);
    EXPECT_EQ(VariableNames_Hash("abcd", 4), 0x43ed676au);
    EXPECT_EQ(VariableNames_Hash("Hello, world!", 13), 0xc0363e43u);
}

// ---- code locals ----------------------------------------------------------------------------

namespace {

struct FileImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4, 0);  // offset 0 means "no text"
    uint32_t Text(const char* s) {
        uint32_t at = (uint32_t)bytes.size();
        bytes.insert(bytes.end(), s, s + strlen(s) + 1);
        return at;
    }
    void U32(uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(v >> (8 * i))); }
};

} // namespace

TEST(CodeLocalsTest, LoadsEntriesAndRejectsDamage)
{
    FileImage f;
    uint32_t code = f.Text("ksl_Script_move");
    uint32_t l0 = f.Text("dx");
    uint32_t l1 = f.Text("dy");
    uint32_t section = (uint32_t)f.bytes.size();
    f.U32(1);
    f.U32(2);
    f.U32(code);
    f.U32(0);
    f.U32(l0);
    f.U32(1);
    f.U32(l1);
    ASSERT_TRUE(CodeLocals_Load(f.bytes.data(), f.bytes.size(), section));
    ASSERT_EQ(CodeLocals_Count(), 1);
    const CodeLocals* e = CodeLocals_Get(0);
    EXPECT_STREQ(e->codeName, "ksl_Script_move");
    ASSERT_EQ(e->localCount, 2);
    EXPECT_STREQ(e->localNames[0], "dx");
    EXPECT_STREQ(e->localNames[1], "dy");

    // Truncated section, a huge count, and a text offset past the file.
    EXPECT_FALSE(CodeLocals_Load(f.bytes.data(), f.bytes.size() - 3, section));
    FileImage big;
    uint32_t s2 = (uint32_t)big.bytes.size();
    big.U32(0xFFFFFFFF);
    EXPECT_FALSE(CodeLocals_Load(big.bytes.data(), big.bytes.size(), s2));
    FileImage bad;
    uint32_t s3 = (uint32_t)bad.bytes.size();
    bad.U32(1);
    bad.U32(0);
    bad.U32(100000);
    EXPECT_FALSE(CodeLocals_Load(bad.bytes.data(), bad.bytes.size(), s3));
    EXPECT_EQ(CodeLocals_Count(), 0);
    CodeLocals_Free();
}
