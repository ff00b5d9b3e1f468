// Damaged OBJT and ROOM records give a clear load error instead of a crash.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "tests/support/DataFileWriter.h"

namespace {
using namespace datafile;

// Builds the valid image both tests start from: one object, and one room whose single instance
// refers to that object by index 0.
std::vector<uint8_t> Game()
{
    DataFileWriter w;
    HeaderSpec h;
    h.version = 15;
    h.major = 1;
    w.Header(h);
    ObjectSpec o;
    o.name = "obj_a";
    w.Objects({o});
    RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    w.Rooms({r});
    return w.Build();
}

// File offset of the body of a chunk.
size_t ChunkBody(const std::vector<uint8_t>& image, const char* tag)
{
    // Chunks start at 8, after the outer tag and size. Each has a 4-byte tag, a 4-byte size and
    // its body, so a chunk at 8 with size 20 puts the next at 36.
    for (size_t at = 8; at + 8 <= image.size();) {
        uint32_t size;
        std::memcpy(&size, image.data() + at + 4, 4);
        if (std::memcmp(image.data() + at, tag, 4) == 0) return at + 8;
        at += 8 + size;
    }
    // Zero can stand for "not found" because the earliest possible body offset is 16.
    return 0;
}

// Clears the previous load's data and error first, so a message read afterwards belongs to this
// image.
bool Load(std::vector<uint8_t>& image)
{
    GameData_Free();
    GameData_ClearError();
    if (!GameData_PreLoad(image.data(), image.size())) return false;
    GameData_SetImage(image.data(), image.size());
    return LoadGameData();
}

struct Damage {
    const char* label;
    const char* chunk;
    // Offset 0 is the record count, 4 the first entry.
    size_t offset;    // from the chunk body
    uint32_t value;
    const char* expect;  // text of the error
};

class DamagedData : public ::testing::TestWithParam<Damage> {
protected:
    void SetUp() override { BuiltinVar_Init(); }
    void TearDown() override
    {
        Room_FreeAll();
        Object_Free();
        GameData_Free();
        GameData_ClearError();
        BuiltinVar_Clear();
    }
};

TEST_P(DamagedData, GivesAClearError)
{
    std::vector<uint8_t> image = Game();
    {
        // Proves the undamaged image loads, so the later failure can only come from the changed
        // field. A copy is used because Load takes a mutable image.
        std::vector<uint8_t> good = image;
        ASSERT_TRUE(Load(good)) << GameData_Error();
    }
    const Damage& d = GetParam();
    const size_t body = ChunkBody(image, d.chunk);
    ASSERT_GT(body, 0u);
    // Overwrites just one 32-bit field; memcpy needs no alignment at that offset.
    std::memcpy(image.data() + body + d.offset, &d.value, 4);
    EXPECT_FALSE(Load(image)) << d.label;
    EXPECT_NE(GameData_Error().find(d.expect), std::string::npos) << d.label << ": " << GameData_Error();
}

const Damage kDamages[] = {
    {"object entry past the end", "OBJT", 4, 0xFFFFFF00u, "OBJT"},
    {"object count too large", "OBJT", 0, 0x10000000u, "OBJT"},
    {"room entry past the end", "ROOM", 4, 0xFFFFFF00u, "ROOM"},
    {"room count too large", "ROOM", 0, 0x7FFFFFFFu, "ROOM"},
};
INSTANTIATE_TEST_SUITE_P(Records, DamagedData, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // stay distinct after the replacement.
                             std::string n = info.param.label;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
}  // namespace

namespace {
// Every byte of the OBJT and ROOM chunks set to 0xFF in turn: the load answers (either way)
// without crashing.
TEST(DamagedDataSweep, EveryByteOfTheRecords)
{
    BuiltinVar_Init();
    const std::vector<uint8_t> base = Game();
    for (const char* tag : {"OBJT", "ROOM"}) {
        const size_t body = ChunkBody(base, tag);
        ASSERT_GT(body, 0u);
        uint32_t size;
        // The size field is the four bytes just before the body.
        std::memcpy(&size, base.data() + body - 4, 4);
        for (size_t i = 0; i < size; ++i) {
            // A fresh copy each round keeps the damage to one byte. Where that byte already was
            // 0xFF the image stays valid, so either result is accepted.
            std::vector<uint8_t> image = base;
            image[body + i] = 0xFF;
            (void)Load(image);
            Room_FreeAll();
            Object_Free();
        }
    }
    GameData_Free();
    GameData_ClearError();
    BuiltinVar_Clear();
}
}  // namespace
