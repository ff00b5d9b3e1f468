// Cameras: following an instance (borders, speeds, the room clamp), the manager's ids, the save
// image (round trip at the saved ids, damaged images refused whole) and the 2D camera cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "surface_fixture.h"

using surftest::RecordedSurfaces;

namespace {

// Drives the camera code in-process, with no running game: each test makes cameras through
// g_CameraManager, sets their public fields by hand and reads the result back. The fixture builds
// the globals that code works from: a manager holding the default camera, object 0, and a 200 x
// 100 room in g_RunRoom that bounds following. Place puts an instance of object 0 in the test's
// hands as something to follow. Image turns the manager's current state into bytes, which the save
// tests patch at fixed offsets and hand back to Deserialise.
class Cameras : public RecordedSurfaces {
protected:
    void SetUp() override
    {
        RecordedSurfaces::SetUp();
        g_bMajorVersion2 = true;
        // The manager is initialised before the default camera is made, so that camera takes slot
        // 0, which the save tests count on.
        g_CameraManager.Init();
        Camera_CreateDefault();
        Object_Init();
        Object_Add(0, "followed");
        room = new CRoom();
        room->width = 200;
        room->height = 100;
        g_RunRoom = room;
    }
    void TearDown() override
    {
        // The instance goes while its object and room still stand; a test that placed none deletes
        // a null pointer, which does nothing. g_RunRoom is cleared before the room is freed, so
        // the global does not point at freed memory.
        delete instance;
        instance = nullptr;
        g_RunRoom = nullptr;
        delete room;
        Object_Free();
        RecordedSurfaces::TearDown();
    }
    // Overwrites the fixture's pointer, so a test placing a second instance must delete the first
    // beforehand, as the following test does in its loop.
    CInstance* Place(float x, float y)
    {
        instance = new CInstance(x, y, 100001, 0);
        return instance;
    }
    // Serialises into a growing buffer that starts at 64 bytes, then copies m_UsedSize bytes, not
    // the allocated size. The copy is made before Buffer_Free, so the result outlives the buffer.
    std::vector<uint8_t> Image()
    {
        const int index = Buffer_Create(64, eBufferKind_Grow, 1);
        IBuffer* b = Buffer_Get(index);
        g_CameraManager.Serialise(b);
        std::vector<uint8_t> bytes(b->m_pData, b->m_pData + b->m_UsedSize);
        Buffer_Free(index);
        return bytes;
    }
    CRoom* room = nullptr;
    CInstance* instance = nullptr;
};

TEST_F(Cameras, FollowingKeepsTheInstanceInsideTheBorders)
{
    struct Case {
        const char* name;
        float viewX, viewW, borderX, speedX;
        float instanceX;
        float expectX;
    };
    // Expected values work on the floored position: 100.7 becomes 100, less half the width of 40
    // gives 80. The left border gives 95 - 8 = 87, the right one 100 + 8 - 40 = 68. A speed of -1
    // sets no limit, so 68 is reached in one call, while speed 5 stops at 5. At the room's right
    // edge 199 + 8 - 40 = 167 is cut to 200 - 40 = 160. For the 260-wide view the right-edge clamp
    // wins over the left one: 200 - 260 = -60.
    const Case cases[] = {
        {"border of half the width centres", 0, 40, 20, -1, 100.7f, 80},
        {"border beyond half the width centres too", 0, 40, 30, -1, 100.2f, 80},
        {"left border pulls the view left", 90, 40, 8, -1, 95, 87},
        {"right border pulls the view right", 0, 40, 8, -1, 100, 68},
        {"inside the borders the view stays", 60, 40, 8, -1, 80, 60},
        {"speed 0 holds the view", 0, 40, 8, 0, 100, 0},
        {"speed 5 moves five pixels", 0, 40, 8, 5, 100, 5},
        {"clamped at the room's left edge", 10, 40, 8, -1, 2, 0},
        {"clamped at the room's right edge", 0, 40, 8, -1, 199, 160},
        {"a view wider than the room ends at a negative x", 0, 260, 8, -1, 100, -60},
    };
    for (const Case& c : cases) {
        CCamera* cam = g_CameraManager.CreateCamera();
        cam->m_viewX = c.viewX;
        cam->m_viewY = 0;
        cam->m_viewW = c.viewW;
        // As tall as the room, so the vertical axis has no room to move and the cases differ in x
        // alone.
        cam->m_viewH = 100;
        cam->m_borderX = c.borderX;
        cam->m_borderY = 0;
        cam->m_speedX = c.speedX;
        cam->m_speedY = -1;
        cam->m_target = 0;
        // The target is object 0, not an instance id, so the previous case's instance must be gone
        // before the next is placed.
        delete instance;
        Place(c.instanceX, 50);
        cam->UpdateFollow();
        EXPECT_FLOAT_EQ(cam->m_viewX, c.expectX) << c.name;
        EXPECT_FALSE(cam->IsDirty()) << c.name;
    }
}

TEST_F(Cameras, UpdateScriptOrMissingTargetStopsFollowingButRebuildsADirtyCamera)
{
    CCamera* cam = g_CameraManager.CreateCamera();
    cam->m_viewW = 40;
    cam->m_viewH = 40;
    cam->m_target = 0;  // object 0 has no instance
    // Set by hand to show that the flag is cleared even when no target is found and the view does
    // not move.
    cam->m_dirty = true;
    cam->UpdateFollow();
    EXPECT_FALSE(cam->IsDirty());
    EXPECT_FLOAT_EQ(cam->m_viewX, 0);
    // Now a target exists at x 150, outside the view's 0..40, so a view still at 0 is down to the
    // script.
    Place(150, 50);
    RValue script;
    RValue_FromReal(&script, 3);  // a script index: following stops even if nothing runs
    cam->SetUpdateScript(script);
    cam->UpdateFollow();
    EXPECT_FLOAT_EQ(cam->m_viewX, 0) << "an update script replaces the built-in following";
}

TEST_F(Cameras, DestroyingTheActiveCameraLeavesNoneActive)
{
    CCamera* cam = g_CameraManager.CreateCamera();
    // The id is copied out first because the camera must not be read through its pointer after
    // DestroyCamera.
    const int32_t id = cam->m_id;
    g_CameraManager.SetActiveCamera(id);
    g_CameraManager.DestroyCamera(id);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(id), nullptr);
    CCamera* again = g_CameraManager.CreateCamera();
    EXPECT_EQ(again->m_id, id) << "the free slot is taken again";
}

TEST_F(Cameras, SaveImageRestoresCamerasAtTheirIds)
{
    CCamera* a = g_CameraManager.CreateCamera();
    CCamera* b = g_CameraManager.CreateCamera();
    CCamera* c = g_CameraManager.CreateCamera();
    a->m_viewX = 12;
    a->m_viewW = 64;
    a->m_viewH = 48;
    a->m_angle = 30;
    a->m_target = 100001;
    // The arguments are the middle of the view: 12 + 64 / 2 = 44 across and 48 / 2 = 24 down.
    a->Build2D(44, 24);
    RValue script;
    RValue_FromReal(&script, 7);
    a->SetBeginScript(script);
    c->m_borderY = 9;
    const int32_t aId = a->m_id, bId = b->m_id, cId = c->m_id;
    float view[16];
    std::memcpy(view, a->m_view, sizeof view);
    g_CameraManager.DestroyCamera(bId);  // a free slot between them
    const std::vector<uint8_t> image = Image();
    // The image is a 4-byte slot count, a 4-byte present flag for each slot, free or taken, and
    // one camera image for each of the three left: the default camera, a and c.
    ASSERT_EQ(image.size(), 4 + static_cast<size_t>(g_CameraManager.Capacity()) * 4 + 3 * CAMERA_IMAGE_BYTES);

    // Starting the manager afresh means the cameras found below come from the image; the default
    // camera is not made again by hand either.
    g_CameraManager.Init();
    ASSERT_TRUE(g_CameraManager.Deserialise(image.data(), image.size()));
    CCamera* ra = g_CameraManager.GetCamera(aId);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(bId), nullptr);
    ASSERT_NE(g_CameraManager.GetCamera(cId), nullptr);
    EXPECT_FLOAT_EQ(g_CameraManager.GetCamera(cId)->m_borderY, 9);
    EXPECT_FLOAT_EQ(ra->m_viewX, 12);
    EXPECT_FLOAT_EQ(ra->m_angle, 30);
    EXPECT_EQ(ra->m_target, 100001);
    EXPECT_EQ(RValue_ToInt32(&ra->m_beginScript), 7);
    EXPECT_EQ(std::memcmp(view, ra->m_view, sizeof view), 0);
    EXPECT_NE(g_CameraManager.GetCamera(g_DefaultCameraId), nullptr);
}

TEST_F(Cameras, DamagedSaveImagesAreRefusedWhole)
{
    g_CameraManager.CreateCamera();
    const std::vector<uint8_t> good = Image();
    // Copies the good image and overwrites four bytes at the given offset; offset 0 is the slot
    // count.
    auto with = [&](size_t at, int32_t v) {
        std::vector<uint8_t> b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"slot count beyond the bytes", with(0, 1000000)},
        {"negative slot count", with(0, -3)},
        {"truncated camera image", std::vector<uint8_t>(good.begin(), good.end() - 10)},
        {"empty", {}},
    };
    const int32_t before = g_CameraManager.Capacity();
    for (const Case& c : cases) {
        EXPECT_FALSE(CCameraManager::CheckImage(c.bytes.data(), c.bytes.size(), nullptr)) << c.name;
        // Deserialise returns true for a refused image too, so its result cannot show the refusal;
        // the camera at 0 and the unchanged capacity do.
        EXPECT_TRUE(g_CameraManager.Deserialise(c.bytes.data(), c.bytes.size())) << c.name << ": the load goes on";
        EXPECT_NE(g_CameraManager.GetCamera(0), nullptr) << c.name << ": the cameras are untouched";
        EXPECT_EQ(g_CameraManager.Capacity(), before) << c.name;
    }
    size_t used = 0;
    EXPECT_TRUE(CCameraManager::CheckImage(good.data(), good.size(), &used));
    EXPECT_EQ(used, good.size());
}

// A saved id past the saved table grows the table to it, as AddCamera does.
TEST_F(Cameras, ASavedIdPastTheSavedTableLoadsAtThatId)
{
    std::vector<uint8_t> image = Image();  // the default camera at slot 0 of a 1-slot table
    const int32_t id = 5000;
    // Offset 8 skips the slot count and slot 0's present flag, landing on the id that opens the
    // camera image.
    std::memcpy(image.data() + 8, &id, 4);
    ASSERT_TRUE(CCameraManager::CheckImage(image.data(), image.size(), nullptr));
    ASSERT_TRUE(g_CameraManager.Deserialise(image.data(), image.size()));
    ASSERT_NE(g_CameraManager.GetCamera(id), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(id)->m_id, id);
    EXPECT_GE(g_CameraManager.Capacity(), id + 1);
}

// A saved id of -1 is added at the first free slot and one below -1 adds nothing, as AddCamera
// takes them; a table of more than 2^20 slots loads when its bytes are there.
TEST_F(Cameras, SaveImagesWithNegativeIdsOrALargeTableLoad)
{
    const std::vector<uint8_t> one = Image();  // the default camera at slot 0 of a 1-slot table
    ASSERT_EQ(one.size(), 8 + static_cast<size_t>(CAMERA_IMAGE_BYTES));
    auto withId = [&](int32_t id) {
        std::vector<uint8_t> b = one;
        std::memcpy(b.data() + 8, &id, 4);
        return b;
    };
    const std::vector<uint8_t> minusOne = withId(-1), minusFive = withId(-5);
    ASSERT_TRUE(g_CameraManager.Deserialise(minusOne.data(), minusOne.size()));
    ASSERT_NE(g_CameraManager.GetCamera(0), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(0)->m_id, 0);
    ASSERT_TRUE(g_CameraManager.Deserialise(minusFive.data(), minusFive.size()));
    // An accepted image replaces the cameras held before it, so the camera loaded from the
    // previous image is gone as well.
    EXPECT_EQ(g_CameraManager.GetCamera(0), nullptr);

    // (2^20 + 1) free slots and then the camera at the last one.
    const int32_t n = (1 << 20) + 2;
    // The zero fill marks the slots free. The last slot's flag sits at 4 + (n - 1) * 4, and its
    // camera image follows directly at 4 + n * 4, beginning with the id.
    std::vector<uint8_t> big(4 + static_cast<size_t>(n) * 4 + CAMERA_IMAGE_BYTES, 0);
    std::memcpy(big.data(), &n, 4);
    const int32_t present = 1, id = n - 1;
    std::memcpy(big.data() + 4 + static_cast<size_t>(n - 1) * 4, &present, 4);
    std::memcpy(big.data() + 4 + static_cast<size_t>(n) * 4, &id, 4);
    ASSERT_TRUE(g_CameraManager.Deserialise(big.data(), big.size()));
    EXPECT_NE(g_CameraManager.GetCamera(n - 1), nullptr);
    EXPECT_GE(g_CameraManager.Capacity(), n);
}

TEST_F(Cameras, TheCacheReusesRectanglesAndEvictsTheOldest)
{
    CCamera* cam = g_CameraManager.CreateCamera();
    g_ViewFrameStamp = 1;
    Camera_SetViewRect(0, 0, 100, 50, 0, cam);
    EXPECT_EQ(CameraCache_Used(), 1);
    Camera_SetViewRect(0, 0, 100, 50, 0, cam);
    EXPECT_EQ(CameraCache_Used(), 1) << "the same rectangle reuses its slot";
    EXPECT_FLOAT_EQ(g_CurrentView[2], 100);
    // Fifteen more rectangles with stamps 2 to 16 join the first, stamped 1, and fill the cache's
    // 16 slots. The next new rectangle must therefore push one out, and x = 0 has the lowest
    // stamp.
    for (int k = 1; k < 16; ++k) {
        g_ViewFrameStamp = 1 + k;
        Camera_SetViewRect(static_cast<float>(k), 0, 100, 50, 0, cam);
    }
    EXPECT_EQ(CameraCache_Used(), 16);
    g_ViewFrameStamp = 40;
    Camera_SetViewRect(99, 0, 100, 50, 0, cam);
    EXPECT_FALSE(CameraCache_Holds(0, 0, 100, 50, 0)) << "the slot used longest ago goes";
    EXPECT_TRUE(CameraCache_Holds(1, 0, 100, 50, 0));
    EXPECT_TRUE(CameraCache_Holds(99, 0, 100, 50, 0));
    EXPECT_FLOAT_EQ(cam->m_viewX, 99);
}

}  // namespace
