// Surfaces on the record backend: creation in every format, ids, resizing in the surface's own
// format, the target stack (its depth, what it saves and restores, refused binds), snapshots
// partly outside the surface, and PNG files read back.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/GameData.h"
#include "Platform/TBitmap.h"
#include "surface_fixture.h"
#include "tests/support/ChildProcess.h"

using surftest::RecordedSurfaces;

namespace {

// Drives the GR_Surface functions directly on the record device and checks the ids, stack depth,
// pixels and console text they leave. Binding a surface to slot 0 pushes an entry that saves the
// state before it, and a reset pops that entry, so most tests pair the two calls. Where an engine
// error is expected the call runs inside Raises, which hands back the message for an exact
// comparison. Some tests end with a surface still bound and rely on the fixture's TearDown to
// empty the stack.
class Surfaces : public RecordedSurfaces {
protected:
    // Fills the whole surface with a colour (0xAABBGGRR) through the target stack.
    void Fill(int32_t id, uint32_t colour)
    {
        // ASSERT_TRUE returns from Fill alone, so after a failed bind the failure is recorded but
        // the calling test runs on.
        ASSERT_TRUE(GR_Surface_SetTarget(0, id));
        GR_D3D_Clear(colour, 1.0f, 1);
        ASSERT_TRUE(GR_Surface_ResetTarget());
    }
};

TEST_F(Surfaces, CreateInEveryFormatKeepsTheFormat)
{
    struct Case {
        int32_t format;
        const char* name;
    };
    // The format ids are written as plain numbers, so renumbering a format fails here even when
    // its constant and its name still agree.
    const Case cases[] = {{6, "surface_rgba8unorm"},  {9, "surface_r16float"},  {10, "surface_r32float"},
                          {11, "surface_rgba4unorm"}, {12, "surface_r8unorm"},  {13, "surface_rg8unorm"},
                          {14, "surface_rgba16float"}, {15, "surface_rgba32float"}};
    for (const Case& c : cases) {
        const int32_t id = GR_Surface_Create(16, 8, -1, c.format);
        ASSERT_GE(id, 0) << c.name;
        EXPECT_EQ(GR_Surface_GetFormat(id), c.format) << c.name;
        EXPECT_STREQ(Surface_FormatName(GR_Surface_GetFormat(id)), c.name);
        EXPECT_TRUE(Surface_IsKnownFormat(c.format));
        EXPECT_EQ(GR_Surface_GetWidth(id), 16);
        EXPECT_EQ(GR_Surface_GetHeight(id), 8);
    }
    // 7 falls in the gap between 6 and 9: it gets a printable placeholder name instead of a null
    // pointer.
    EXPECT_STREQ(Surface_FormatName(7), "surface_unknown");
    EXPECT_FALSE(Surface_IsKnownFormat(7));
    // A missing surface reads as width -1 but format 0, so the two getters need different checks.
    EXPECT_EQ(GR_Surface_GetWidth(999), -1);
    EXPECT_EQ(GR_Surface_GetFormat(999), 0);
}

TEST_F(Surfaces, IdsOfFreedSurfacesAreNotReused)
{
    const int32_t a = GR_Surface_Create(4, 4, -1, 6), b = GR_Surface_Create(4, 4, -1, 6);
    ASSERT_TRUE(GR_Surface_Free(a, false));
    const int32_t c = GR_Surface_Create(4, 4, -1, 6);
    // The new id passes b although a's was given back, so a stale id kept by a game cannot come to
    // name a newer surface.
    EXPECT_GT(c, b);
    EXPECT_FALSE(GR_Surface_Exists(a));
    EXPECT_FALSE(GR_Surface_Free(a, false)) << "freeing twice does nothing";
}

TEST_F(Surfaces, FailedCreationRemovesTheRecord)
{
    // The device refuses the next texture, so the creation has to take back its own record: the
    // count after it must equal the count before.
    rec->failNext(gpu::RecordOp::CreateTexture);
    const int before = GR_Surface_Count();
    EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), -1);
    EXPECT_EQ(GR_Surface_Count(), before);
}

TEST_F(Surfaces, ResizeRecreatesTheSurfaceInRgba8)
{
    // Three of the four formats change. An 8 x 8 R8 surface, for example, comes back as 20 x 10
    // RGBA8 under the same id.
    for (int32_t format : {SURFACE_R32FLOAT, SURFACE_RGBA16FLOAT, SURFACE_RGBA8UNORM, SURFACE_R8UNORM}) {
        const int32_t id = GR_Surface_Create(8, 8, -1, format);
        ASSERT_TRUE(GR_Surface_Resize(id, 20, 10)) << format;
        EXPECT_EQ(GR_Surface_GetFormat(id), SURFACE_RGBA8UNORM) << "whatever format it had: " << format;
        EXPECT_EQ(GR_Surface_GetWidth(id), 20);
        EXPECT_EQ(GR_Surface_GetHeight(id), 10);
        // The GPU texture is checked as well as the surface's record, since a resize that updated
        // only the record would pass the getters above.
        const GPUTexture* t = Texture_GetGPUTexture(GR_Surface_GetTexture(id));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->format, SURFACE_RGBA8UNORM);
    }
}

TEST_F(Surfaces, ResizeIsRefusedWhileAnyStackEntryHoldsTheSurface)
{
    const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    // This second set saves a in the new entry as the target to go back to, so a is in use
    // although b is the one bound.
    ASSERT_TRUE(GR_Surface_SetTarget(0, b));
    EXPECT_EQ(Raises([&] { GR_Surface_Resize(a, 4, 4); }),
              "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface stack.")
        << "saved in an entry, not the current target";
    EXPECT_EQ(GR_Surface_GetWidth(a), 8);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_TRUE(GR_Surface_Resize(a, 4, 4));
}

TEST_F(Surfaces, StackHoldsSeventeenEntriesAndRestoresViewportAndView)
{
    const int32_t id = GR_Surface_Create(16, 12, -1, 6);
    // The viewport and view differ from each other and from the 16 x 12 surface, so a value
    // restored from the wrong place shows up below.
    GR_SetViewport(1, 2, 30, 40);
    GR_SetView(5, 6, 70, 80, 0);
    // The first set binds; repeating the surface pushes entries without device work.
    for (int k = 0; k < SURFACE_STACK_MAX; ++k) ASSERT_TRUE(GR_Surface_SetTarget(0, id)) << k;
    EXPECT_EQ(SurfaceStack_Depth(), 17);
    EXPECT_EQ(GR_Surface_GetTarget(), id);
    EXPECT_EQ(g_Viewport.w, 16);
    EXPECT_EQ(g_CurrentView[2], 16.0f);
    EXPECT_EQ(Raises([&] { GR_Surface_SetTarget(0, id); }),
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().")
        << "an 18th entry";
    // The error comes before anything is pushed, so the depth stays at 17 and seventeen resets are
    // enough to empty the stack.
    EXPECT_EQ(SurfaceStack_Depth(), 17);
    for (int k = 0; k < SURFACE_STACK_MAX; ++k) ASSERT_TRUE(GR_Surface_ResetTarget()) << k;
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    EXPECT_EQ(g_Viewport.x, 1);
    EXPECT_EQ(g_Viewport.y, 2);
    EXPECT_EQ(g_Viewport.w, 30);
    EXPECT_EQ(g_Viewport.h, 40);
    EXPECT_EQ(g_CurrentView[0], 5.0f);
    EXPECT_EQ(g_CurrentView[3], 80.0f);
    EXPECT_EQ(Raises([] { GR_Surface_ResetTarget(); }), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
}

TEST_F(Surfaces, RefusedBindLeavesItsEntryForTheResetToPop)
{
    const int32_t id = GR_Surface_Create(8, 8, -1, 6);
    const int32_t level = GR_RenderTarget_Level();
    // The failure strikes the device bind, after the entry was pushed. SetTarget then returns
    // false with the depth at 1, so a caller owes a reset after a refused bind just as after a
    // good one.
    rec->failNext(gpu::RecordOp::SetTargets);
    EXPECT_FALSE(GR_Surface_SetTarget(0, id));
    EXPECT_EQ(SurfaceStack_Depth(), 1) << "the pushed entry stays";
    EXPECT_EQ(GR_RenderTarget_Level(), level) << "the render-target level goes back";
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    ASSERT_TRUE(GR_Surface_ResetTarget()) << "the game's reset pops the entry";
    EXPECT_EQ(SurfaceStack_Depth(), 0);
    EXPECT_EQ(GR_RenderTarget_Level(), level);
    // Missing surfaces and slots outside 0..3.
    EXPECT_EQ(Raises([] { GR_Surface_SetTarget(0, 4242); }), "Trying to set a surface target that does not exist.");
    // A slot out of range only returns false, while a missing surface raises an error. Neither
    // pushes an entry, as the depth of 0 below shows.
    EXPECT_FALSE(GR_Surface_SetTarget(4, id));
    EXPECT_EQ(GR_Surface_GetTargetExt(9), -1);
    EXPECT_EQ(SurfaceStack_Depth(), 0);
}

TEST_F(Surfaces, FreeingTheCurrentTargetPopsTheStackOnce)
{
    const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    ASSERT_TRUE(GR_Surface_SetTarget(0, b));
    // Freeing the bound surface takes its entry with it, so the caller must not reset for b again;
    // the one entry left belongs to a.
    ASSERT_TRUE(GR_Surface_Free(b, false));
    EXPECT_EQ(SurfaceStack_Depth(), 1);
    EXPECT_EQ(GR_Surface_GetTarget(), a);
}

TEST_F(Surfaces, SecondarySlotsBindWithoutPushing)
{
    const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    // Slot 1 changes in place. The entry pushed for slot 0 saved slot 1 while it was still empty,
    // which is why a single reset brings it back to -1.
    ASSERT_TRUE(GR_Surface_SetTarget(1, b));
    EXPECT_EQ(SurfaceStack_Depth(), 1);
    EXPECT_EQ(GR_Surface_GetTargetExt(1), b);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Surface_GetTargetExt(1), -1) << "the entry restores every slot";
}

TEST_F(Surfaces, CameraModeRestoresTheActiveCamera)
{
    g_bMajorVersion2 = true;
    // The manager and the default camera must exist before the first bind, because setting a
    // target makes the default camera the active one.
    g_CameraManager.Init();
    Camera_CreateDefault();
    CCamera* own = g_CameraManager.CreateCamera();
    own->m_viewX = 10;
    own->m_viewY = 20;
    own->m_viewW = 64;
    own->m_viewH = 32;
    // The arguments are the centre of the view set above: 10 + 64 / 2 = 42 and 20 + 32 / 2 = 36.
    own->Build2D(42, 36);
    const int32_t ownId = own->m_id;
    g_CameraManager.SetActiveCamera(ownId);
    const int32_t id = GR_Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, id));
    ASSERT_NE(g_CameraManager.GetActiveCamera(), nullptr);
    EXPECT_EQ(g_CameraManager.GetActiveCamera()->m_id, g_DefaultCameraId) << "the surface is shown through the default camera";
    EXPECT_EQ(SurfaceStack_SavedCamera(0), ownId);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    ASSERT_NE(g_CameraManager.GetActiveCamera(), nullptr);
    EXPECT_EQ(g_CameraManager.GetActiveCamera()->m_id, ownId);
    EXPECT_EQ(g_CurrentView[0], 10.0f) << "the current view is the restored camera's";
    EXPECT_EQ(g_CurrentView[2], 64.0f);
    // A camera destroyed while saved is forgotten by the stack.
    ASSERT_TRUE(GR_Surface_SetTarget(0, id));
    g_CameraManager.DestroyCamera(ownId);
    // The saved id turns into -2, and the reset below still succeeds without the camera it would
    // have restored.
    EXPECT_EQ(SurfaceStack_SavedCamera(0), -2);
    EXPECT_TRUE(GR_Surface_ResetTarget());
}

TEST_F(Surfaces, SnapshotOutsideTheSurfaceGivesZeros)
{
    const int32_t id = GR_Surface_Create(4, 4, -1, 6);
    Fill(id, 0xFF3366CCu);
    // The rectangle covers x -2..1 and y -1..2, so only bitmap columns 2..3 and rows 1..3 lie on
    // the surface. Bitmap pixel (2, 1) is surface pixel (0, 0), and (3, 3) is (1, 2).
    TBitmap* b = GR_Surface_Screenshot_Part(id, -2, -1, 4, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(console.find("Trying to grab data from outside surface bounds: x = -2, y = -1, w = 4, h = 4"), std::string::npos);
    auto px = [&](int x, int y) {
        uint8_t* row = nullptr;
        int32_t pitch = 0;
        b->Lock(y, &row, &pitch);
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    };
    EXPECT_EQ(px(0, 0), 0u);
    EXPECT_EQ(px(1, 2), 0u) << "left of the surface";
    EXPECT_EQ(px(3, 0), 0u) << "above the surface";
    EXPECT_EQ(px(2, 1), 0xFF3366CCu);
    EXPECT_EQ(px(3, 3), 0xFF3366CCu);
    delete b;
    // A rectangle whose far edge lies past the int32 range is outside too: all zeros.
    const struct {
        // Adding the size of 4 gives far edges of 2147483650 and 2147483649, both past 2147483647.
        // A sum kept in 32 bits would wrap to a negative edge and spoil the bounds test.
        int32_t x, y;
    } far[] = {{INT32_MAX - 1, 0}, {0, INT32_MAX - 2}};
    for (const auto& f : far) {
        SCOPED_TRACE(f.x);
        // Without this the warning from the previous snapshot would satisfy the search below.
        console.clear();
        TBitmap* outside = GR_Surface_Screenshot_Part(id, f.x, f.y, 4, 4);
        ASSERT_NE(outside, nullptr);
        EXPECT_NE(console.find("Trying to grab data from outside surface bounds"), std::string::npos);
        uint8_t* row = nullptr;
        int32_t pitch = 0;
        outside->Lock(0, &row, &pitch);
        // Starting from 1 makes sure the zero checked below was read from the bitmap.
        uint32_t v = 1;
        std::memcpy(&v, row, 4);
        EXPECT_EQ(v, 0u);
        delete outside;
    }
    // Only RGBA8 surfaces give snapshots.
    const int32_t f = GR_Surface_Create(4, 4, -1, SURFACE_R32FLOAT);
    // The 2 x 2 rectangle lies inside the surface, so the null result is due to the format alone.
    EXPECT_EQ(GR_Surface_Screenshot_Part(f, 0, 0, 2, 2), nullptr);
    EXPECT_NE(console.find("GR_Surface_Screenshot_Part - can't add surface with format surface_r32float, must be surface_rgba8unorm"),
              std::string::npos);
}

// A device reset loses every surface's contents, so the surfaces stop existing: a game that
// re-creates its surfaces on !surface_exists gets fresh ones, not blank survivors.
TEST_F(Surfaces, DeviceResetFreesEverySurface)
{
    const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(4, 4, -1, SURFACE_R32FLOAT);
    Fill(a, 0xFF0000FFu);
    // The texture id is fetched now because the surface can no longer be asked for it once the
    // reset has freed it.
    const int32_t texture = GR_Surface_GetTexture(a);
    GR_D3D_ResetDevice();
    ASSERT_TRUE(GR_D3D_DeviceExists());
    EXPECT_FALSE(GR_Surface_Exists(a));
    EXPECT_FALSE(GR_Surface_Exists(b));
    EXPECT_EQ(GR_Surface_Count(), 0);
    EXPECT_EQ(Texture_GetGPUTexture(texture), nullptr) << "the surface's texture went with it";
    // Made again on the new device, under a new id, and drawable.
    const int32_t again = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_GE(again, 0);
    // Ids keep counting across the reset, so an id from before it does not match a surface made
    // after it.
    EXPECT_NE(again, a);
    Fill(again, 0xFF00FF00u);
}

// Graphics shutdown and the teardown of the texture table each take every surface with them: none
// is left naming a texture entry that no longer exists.
TEST_F(Surfaces, ShutdownAndTheTextureTableFreeEverySurface)
{
    // The lambdas capture nothing, so they convert to plain function pointers and both ways of
    // freeing share one loop body.
    const struct {
        const char* what;
        void (*free)();
    } cases[] = {
        {"graphics shutdown", [] {
             // The open frame is closed while its device still exists, the same order TearDown
             // uses.
             End_Frame(false);
             GR_D3D_Shutdown();
         }},
        {"the texture table torn down", [] { Texture_FreeAll(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case destroys the device, so the second one needs a new device and an open
        // frame. `rec` is taken again because the old pointer went with the old device. The second
        // case leaves the device standing, which TearDown's End_Frame and shutdown then work on.
        if (!GR_D3D_DeviceExists()) {
            ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
            rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
            ASSERT_TRUE(Start_Frame());
        }
        const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(4, 4, -1, SURFACE_R32FLOAT);
        ASSERT_TRUE(GR_Surface_Exists(a) && GR_Surface_Exists(b));
        c.free();
        EXPECT_FALSE(GR_Surface_Exists(a));
        EXPECT_FALSE(GR_Surface_Exists(b));
        EXPECT_EQ(GR_Surface_Count(), 0);
    }
}

// A snapshot rectangle whose blocks the memory cannot give is refused before anything is
// allocated, as a failed read-back: with no line of its own.
TEST_F(Surfaces, SnapshotOfAnAbsurdAreaIsRefused)
{
    const int32_t id = GR_Surface_Create(4, 4, -1, 6);
    // At 4 bytes a pixel this area needs 2^64 - 2^34 + 4 bytes. That just fits an unsigned 64-bit
    // count but is far beyond any memory, so the size itself has to be judged before allocating.
    EXPECT_EQ(GR_Surface_Screenshot_Part(id, 0, 0, 2147483647, 2147483647), nullptr);
    EXPECT_EQ(console.find("GR_Surface_Screenshot_Part"), std::string::npos) << console;
    // The bounds warning still appears, since the rectangle reaches past the 4 x 4 surface; only
    // the function's own message is absent.
    EXPECT_NE(console.find("Trying to grab data from outside surface bounds: x = 0, y = 0, w = 2147483647, h = 2147483647"), std::string::npos);
    const GPUTexture* t = Texture_GetGPUTexture(GR_Surface_GetTexture(id));
    int32_t format = 0;
    // The read-back refuses such a size by itself too: 2147483647 x 65536 pixels of 4 bytes come
    // to almost 2^49 bytes.
    EXPECT_EQ(GR_Texture_ReadPixels(const_cast<GPUTexture*>(t), 0, 0, 2147483647, 65536, &format), nullptr);
}

TEST_F(Surfaces, PngFileReadsBackEqualToThePixels)
{
    const std::string tmp = MakeTempDir("zk_surfaces_png_");
    // The data directory is pointed at the temporary one before the game name is set, so the file
    // lands in the "pngs" folder that is read back below.
    setenv("XDG_DATA_HOME", tmp.c_str(), 1);
    LoadSave_SetGameName("pngs", false);
    // The alphas are 255, 128, 0, 4, 253 and 6, and the colours under them must survive unchanged:
    // premultiplying would wipe the blue of the third pixel. Unequal sides of 3 and 2 expose a
    // swapped width and height.
    const uint8_t pixels[3 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 250, 251, 252, 253, 9, 8, 7, 6};
    EXPECT_EQ(write_png_file("shots/out.png", pixels, 3, 2), 1);
    png_image image;
    // libpng's simplified reader wants the struct zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    const std::string path = tmp + "/pngs/shots/out.png";
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    // The format is chosen after the header is read and before PNG_IMAGE_SIZE, which works out the
    // buffer from it: 3 x 2 x 4 = 24 bytes. The row stride of 0 below asks for tightly packed
    // rows, the layout of `pixels`.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + sizeof pixels), back);
    // An empty file name is reported as 0, against 1 for a file written.
    EXPECT_EQ(write_png_file("", pixels, 3, 2), 0);
    LoadSave_Reset();
    RemoveTree(tmp);
}

}  // namespace
