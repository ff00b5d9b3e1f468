// Ini files: the parser's rules, the written form, and round trips of every storable text.
#include <cstring>

#include "Files/Base/IniFile.h"
#include "Platform/MemoryManager.h"
#include "files_fixture.h"

namespace {

std::string Serialized(IniFile& ini) {
    char* text = ini.Serialize();
    std::string s = text;
    MemoryManager_Free(text);
    return s;
}

const char* Value(IniFile& ini, const char* section, const char* key) {
    IniEntry* e = ini.FindKey(section, key);
    return e ? e->value : nullptr;
}

}  // namespace

using Ini = FilesSandbox;

TEST_F(Ini, ParseAndSerializeReversesTheOrder) {
    IniFile ini(nullptr, false);
    ini.LoadFromString("[a]\nx=1\ny=2\n[b]\nz=3\n");
    EXPECT_EQ(Serialized(ini), "[b]\r\nz=\"3\"\r\n[a]\r\ny=\"2\"\r\nx=\"1\"\r\n");
    IniFile again(nullptr, false);
    again.LoadFromString(Serialized(ini).c_str());
    EXPECT_EQ(Serialized(again), "[a]\r\nx=\"1\"\r\ny=\"2\"\r\n[b]\r\nz=\"3\"\r\n");
}

TEST_F(Ini, ValueRules) {
    struct {
        const char* line;
        const char* value;  // null: no entry
    } cases[] = {
        {"k=\"a;b\"", "a;b"},          // quoted value keeps comment characters
        {"k=a ;note", "a"},            // unquoted value stops at a comment, blanks trimmed
        {"k=a#b", "a"},
        {"k='it\"s'", "it\"s"},        // single quotes
        {"k =  spaced value  ", "spaced value"},
        {"k=\"\"", ""},                // an empty quoted value is kept
        {"k=", nullptr},               // empty value at the end
        {"k=\nnext=1", nullptr},       // line end after "=" drops the entry
        {"k=;comment", nullptr},
        {"k=\"unterminated", "unterminated"},
    };
    for (auto& c : cases) {
        IniFile ini(nullptr, false);
        std::string text = std::string("[s]\n") + c.line + "\n";
        ini.LoadFromString(text.c_str());
        const char* v = Value(ini, "s", "k");
        if (!c.value) {
            EXPECT_EQ(v, nullptr) << c.line;
        } else {
            ASSERT_NE(v, nullptr) << c.line;
            EXPECT_STREQ(v, c.value) << c.line;
        }
    }
}

TEST_F(Ini, LaterDuplicateWinsAndCommentsAndBomAreSkipped) {
    IniFile ini(nullptr, false);
    ini.LoadFromString("\xEF\xBB\xBF# head\n; more\n[s]\nk=1\nk=2\n");
    EXPECT_STREQ(Value(ini, "s", "k"), "2");
    IniFile none(nullptr, false);
    none.LoadFromString("k=1\n[unclosed\n");
    EXPECT_EQ(none.Sections(), nullptr);
}

TEST_F(Ini, EveryStorableValueReadsBackAsWritten) {
    const char* values[] = {"plain", "", "  lead and trail  ", "a;b#c", "it's", "=[x]=", "\\back\\slash",
                            "utf-8 \xC3\xA9"};
    IniFile ini(nullptr, false);
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_TRUE(ini.SetValue("sec", key.c_str(), values[i])) << values[i];
    }
    IniFile back(nullptr, false);
    back.LoadFromString(Serialized(ini).c_str());
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i) {
        std::string key = "k" + std::to_string(i);
        const char* v = Value(back, "sec", key.c_str());
        ASSERT_NE(v, nullptr) << values[i];
        EXPECT_STREQ(v, values[i]);
    }
}

// A write that fails is not reported and still leaves the ini clean: the next serialising writes
// nothing until the next change.
TEST_F(Ini, AFailedWriteLeavesTheIniClean) {
    IniFile ini("/proc/zk_refused.ini", false);
    ini.SetValue("s", "k", "v");
    Serialized(ini);
    EXPECT_TRUE(Logged("Error! not allowing file operation with filename '/proc/zk_refused.ini'."));
    Lines().clear();
    Serialized(ini);
    EXPECT_TRUE(Lines().empty());
}

// A value holding a double quote is written between double quotes, unescaped, and reads back cut
// at that quote.
TEST_F(Ini, ADoubleQuoteInAValueIsWrittenUnescaped) {
    IniFile ini(nullptr, false);
    ini.SetValue("sec", "k", "say \"hi\" now");
    const std::string text = Serialized(ini);
    EXPECT_EQ(text, "[sec]\r\nk=\"say \"hi\" now\"\r\n");
    IniFile back(nullptr, false);
    back.LoadFromString(text.c_str());
    EXPECT_STREQ(Value(back, "sec", "k"), "say ");
}

// Entries are stored as given, whatever their written form will read back as.
TEST_F(Ini, AnyEntryIsStoredAsGiven) {
    struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"s", "k", "both \" and '"}, {"s", "k", "line\nbreak"}, {"s", "k", "cr\rhere"},
        {"s", "a=b", "v"},          {"s", " lead", "v"},        {"s", "trail ", "v"},
        {"s", "#k", "v"},           {"s", "[k", "v"},           {"s]", "k", "v"},
    };
    for (auto& c : cases) {
        IniFile ini(nullptr, false);
        EXPECT_TRUE(ini.SetValue(c.section, c.key, c.value)) << c.key << "=" << c.value;
        EXPECT_STREQ(Value(ini, c.section, c.key), c.value) << c.key;
    }
}

// The flush command is recognised by its whole value: shorter or longer texts do nothing.
TEST_F(Ini, OnlyTheValueNowFlushes) {
    for (const char* value : {"", "N", "NO", "NOWX", "now"}) {
        IniFile ini("noflush.ini", false);
        ini.SetValue("s", "k", "v");
        EXPECT_TRUE(ini.SetValue("SYSTEM_COMMAND", "INI_FILE_FLUSH", value)) << value;
        EXPECT_EQ(ReadFile(save + "noflush.ini"), "<missing>") << value;
    }
}

TEST_F(Ini, FileIsWrittenToTheSaveAreaOnlyWhenChanged) {
    WriteFile(program + "cfg.ini", "[a]\nx=1\n");
    {
        IniFile ini("cfg.ini", true);
        EXPECT_STREQ(Value(ini, "a", "x"), "1");
        MemoryManager_Free(ini.Serialize());
        EXPECT_EQ(ReadFile(save + "cfg.ini"), "<missing>");
        ini.SetValue("a", "y", "2");
        MemoryManager_Free(ini.Serialize());
    }
    EXPECT_EQ(ReadFile(save + "cfg.ini"), "[a]\r\ny=\"2\"\r\nx=\"1\"\r\n");
    IniFile reread("cfg.ini", true);  // the save-area copy wins now
    EXPECT_STREQ(Value(reread, "a", "y"), "2");
}

TEST_F(Ini, SystemCommandFlushWritesAtOnceAndStoresNothing) {
    IniFile ini("flush.ini", false);
    ini.SetValue("s", "k", "v");
    EXPECT_TRUE(ini.SetValue("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(ReadFile(save + "flush.ini"), "[s]\r\nk=\"v\"\r\n");
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
    EXPECT_FALSE(ini.IsDirty());
}

TEST_F(Ini, DeleteKeyAndSection) {
    IniFile ini(nullptr, false);
    ini.LoadFromString("[a]\nx=1\ny=2\n[b]\nz=3\n");
    EXPECT_TRUE(ini.DeleteKey("a", "x"));
    EXPECT_FALSE(ini.DeleteKey("a", "x"));
    EXPECT_TRUE(ini.DeleteSection("b"));
    EXPECT_FALSE(ini.DeleteSection("b"));
    EXPECT_EQ(Serialized(ini), "[a]\r\ny=\"2\"\r\n");
}
