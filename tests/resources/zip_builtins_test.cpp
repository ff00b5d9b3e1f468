// The zip built-ins' argument and state checks, called through the built-in table: each wrong
// call reports its own message and gives -1; a zip being saved refuses new entries and a second
// save.
#include "resources_fixture.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Zip.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Variable/ZKObjectBase.h"

using namespace restest;

namespace {

class ZipBuiltins : public ResourcesTest {
protected:
    void SetUp() override
    {
        ResourcesTest::SetUp();
        Function_Zip_Register();
    }
    void TearDown() override
    {
        // The loads queued by a save are dropped unfired and its requests ended, as at shutdown.
        Buffer_AsyncFinishPending();
        ResourcesTest::TearDown();
    }
};

TEST_F(ZipBuiltins, WrongCallsReportTheirMessageAndGiveMinusOne)
{
    Value zip = Call("zip_create", {});
    ASSERT_EQ(RValue_Kind(&zip.v), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(zip.v.pObj->m_objectKind, OBJECT_KIND_ZIP);
    Value other = Call("zip_create", {Real(12)});
    EXPECT_EQ(RValue_Kind(&other.v), static_cast<uint32_t>(VALUE_OBJECT)) << "an out-of-range level reverts to the default";

    struct Case {
        const char* builtin;
        std::vector<Value> args;
        const char* error;
    };
    const Case cases[] = {
        {"zip_add_file", {zip, Str("a.txt")}, "zip_add_file() - wrong number of arguments passed to function"},
        {"zip_add_file", {Real(3), Str("a.txt"), Str("a.txt")}, "zip_add_file() - first argument should be zip file object"},
        {"zip_add_file", {zip, Real(1), Str("a.txt")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file", {zip, Str("a.txt"), Real(1)}, "zip_add_file() - third argument should be path to source file"},
        {"zip_save", {zip}, "zip_save() - wrong number of arguments passed to function"},
        {"zip_save", {Str("z"), Str("out.zip")}, "zip_save() - first argument should be zip file object"},
        {"zip_save", {zip, Real(4)}, "zip_save() - second argument should be output path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        errors.clear();
        EXPECT_EQ(Num(CallV(c.builtin, c.args)), -1);
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
    }
    errors.clear();
    // A zip without entries has nothing to save; its output and scratch buffers are made all the
    // same (they take the next two buffer indices) and kept by the zip.
    const int before = Buffer_Create(0, eBufferKind_Grow, 1);
    EXPECT_EQ(Num(Call("zip_save", {zip, Str("out.zip")})), -1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Zip_SavesRunning(), 0);
    EXPECT_EQ(Buffer_Create(0, eBufferKind_Grow, 1), before + 3);
    EXPECT_EQ(Num(Call("zip_save", {zip, Str("out.zip")})), -1) << "the empty save is over";
    EXPECT_TRUE(errors.empty());
}

TEST_F(ZipBuiltins, AZipBeingSavedRefusesNewEntriesAndASecondSave)
{
    Value zip = Call("zip_create", {});
    EXPECT_EQ(Num(Call("zip_add_file", {zip, Str("a.txt"), Str("a.txt")})), 0);
    EXPECT_EQ(Num(Call("zip_add_file", {zip, Str("b.txt"), Str("b.txt")})), 0);
    const int running = Zip_SavesRunning();
    const double id = Num(Call("zip_save", {zip, Str("out.zip")}));
    EXPECT_GE(id, 0);
    EXPECT_EQ(Zip_SavesRunning(), running + 1);
    EXPECT_EQ(Num(Call("zip_add_file", {zip, Str("c.txt"), Str("c.txt")})), -1);
    EXPECT_EQ(Num(Call("zip_save", {zip, Str("out.zip")})), -1);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "zip_add_file() - can't add new file as specified zip file is currently being saved",
                          "zip_save() - can't trigger save as a save of the specified zip file is currently in progress"}));

    errors.clear();
    ASSERT_TRUE(Buffer_AsyncGroupBegin("grp"));
    Value fresh = Call("zip_create", {});
    Call("zip_add_file", {fresh, Str("a.txt"), Str("a.txt")});
    EXPECT_EQ(Num(Call("zip_save", {fresh, Str("g.zip")})), -1);
    Buffer_AsyncReset();
    EXPECT_EQ(errors,
              std::vector<std::string>{"zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block"});
}

}  // namespace
