// GIF recording: frames taken from surfaces are written by giflib and decode, with giflib, into
// the frames that were added (size, palette, raster, delay, the looping extension).
#include <gtest/gtest.h>
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Gif.h"
#include "Files/IO/LoadSave.h"
#include "draw_fixture.h"
#include "tests/support/ChildProcess.h"

using drawtest::Arg;

namespace {

// Stands in for the surfaces of a running game, keyed by surface id. MakeSurface fills it and the
// two hooks installed in SetUp read it, which is why it lives at namespace level: lambdas without
// captures can reach it and still convert to plain function pointers.
std::map<int32_t, GifSurfacePixels> g_surfaces;

// A surface of one colour (RGBA8 word, red in the low byte), or of four quadrant colours.
void MakeSurface(int32_t id, int32_t w, int32_t h, std::vector<uint32_t> quadrants, int32_t format = 6)
{
    // The list must hold one colour or four. Four are taken in the order top left, top right,
    // bottom left, bottom right: on a 64 x 64 surface pixel (40, 10) gives 0 + 1 = 1 and pixel
    // (10, 40) gives 2 + 0 = 2.
    GifSurfacePixels s;
    s.width = w;
    s.height = h;
    s.format = format;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t q = quadrants.size() == 1 ? 0 : (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
            s.pixels.push_back(quadrants[q]);
        }
    // An id used before is overwritten, so a test can give surface 1 a new size for each case.
    g_surfaces[id] = s;
}

// Owns the giflib handle and closes it when it goes out of scope. The handle is still null when
// decoding stopped before DGifOpen, hence the check in the destructor.
struct Decoded {
    std::string head;
    GifFileType* gif = nullptr;
    ~Decoded()
    {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// A read position over bytes it does not own. The bytes must stay in place until DGifSlurp has
// returned.
struct Reader {
    const uint8_t* data;
    size_t size, pos;
};

// The read callback handed to DGifOpen. It keeps pos at or below size, so the subtraction cannot
// wrap, and near the end it returns fewer bytes than asked for, which giflib takes as the data
// running out.
int ReadMemory(GifFileType* gif, GifByteType* out, int n)
{
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), r->size - r->pos);
    std::memcpy(out, r->data + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
}

class GifRecording : public drawtest::DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        // The gates are set before registration because the GIF built-ins are registered for major
        // version 2.
        Function_Misc_SetGates(2, 0);
        Function_Misc_Register();
        g_surfaces.clear();
        g_pfnGifSurfaceExists = [](int32_t id) { return g_surfaces.count(id) != 0; };
        // at() throws for an unknown id, so this hook relies on being asked just for ids that the
        // exists hook accepts.
        g_pfnGifReadSurface = [](int32_t id, GifSurfacePixels* out) {
            *out = g_surfaces.at(id);
            // A surface of another format still reads successfully, with its size and format but
            // no pixels, so the refusal has to come from the format and not from a failed read.
            if (out->format != 6) out->pixels.clear();
            return true;
        };
    }
    void TearDown() override
    {
        // Frees recordings a test left open, such as the two still open at the end of the saved
        // file test, so the next test is again given id 0 first.
        Gif_FreeAll();
        g_pfnGifSurfaceExists = nullptr;
        g_pfnGifReadSurface = nullptr;
        DrawTest::TearDown();
    }
    double Num(const Arg& a) { return RValue_GetReal(&a.v); }
    // Decodes the bytes of a buffer (and frees the buffer).
    void Decode(int buffer, Decoded& out)
    {
        // The result goes through a parameter because the ASSERT macros need a function that
        // returns void.
        IBuffer* b = Buffer_Get(buffer);
        ASSERT_NE(b, nullptr);
        // The bytes are copied before Buffer_Free, since the decoder reads them after the buffer
        // is gone.
        bytes.assign(b->m_pData, b->m_pData + b->m_UsedSize);
        Buffer_Free(buffer);
        DecodeBytes(out);
    }
    // Works on the bytes member, which the caller fills first: Decode from a buffer, the saved
    // file test from disk.
    void DecodeBytes(Decoded& out)
    {
        ASSERT_GE(bytes.size(), 6u);
        out.head.assign(bytes.begin(), bytes.begin() + 6);
        reader = Reader{bytes.data(), bytes.size(), 0};
        int error = 0;
        out.gif = DGifOpen(&reader, ReadMemory, &error);
        ASSERT_NE(out.gif, nullptr);
        // Reads the whole stream at once, so the frames, palettes and extension blocks are all in
        // SavedImages when the tests look at them.
        ASSERT_EQ(DGifSlurp(out.gif), GIF_OK);
    }
    std::vector<uint8_t> bytes;
    // A member and not a local, because giflib keeps its address as UserData for as long as the
    // handle is open.
    Reader reader{};
};

TEST_F(GifRecording, FramesWithTheFixedPaletteDecodeAsAdded)
{
    MakeSurface(1, 64, 64, {0xFF0000FF});       // opaque red
    MakeSurface(2, 32, 32, {0xFF00FF00});       // opaque green
    const double id = Num(Call("gif_open", {64, 64, 0xFFFFFF}));
    ASSERT_EQ(id, 0);
    EXPECT_EQ(Num(Call("gif_add_surface", {id, 1, 10, 0, 0, 0})), 0);
    // The second frame starts at (16, 16) of a 32 x 32 surface: only its top-left 16 x 16 is inside.
    EXPECT_EQ(Num(Call("gif_add_surface", {id, 2, 25, 16, 16, 0})), 0);
    const double buffer = Num(Call("gif_save_buffer", {id}));
    ASSERT_GE(buffer, 0);
    Decoded d;
    Decode(static_cast<int>(buffer), d);
    EXPECT_EQ(d.head, "GIF89a");
    GifFileType* g = d.gif;
    EXPECT_EQ(g->SWidth, 64);
    EXPECT_EQ(g->SHeight, 64);
    EXPECT_EQ(g->SBackGroundColor, 255) << "white is 7 x 32 + 7 x 4 + 3";
    ASSERT_NE(g->SColorMap, nullptr);
    // Fatal on a mismatch, since the loop below indexes SavedImages by frame number.
    ASSERT_EQ(g->ImageCount, 2);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        const SavedImage& im = g->SavedImages[f];
        // Both frames have the size of the GIF's screen, although the second surface is just 32 x
        // 32.
        EXPECT_EQ(im.ImageDesc.Width, 64);
        EXPECT_EQ(im.ImageDesc.Height, 64);
        ASSERT_NE(im.ImageDesc.ColorMap, nullptr);
        EXPECT_EQ(im.ImageDesc.ColorMap->ColorCount, 256);
        // Palette entry r x 32 + g x 4 + b.
        const GifColorType& c = im.ImageDesc.ColorMap->Colors[224];
        // Index 224 is r = 7, g = 0, b = 0. The expected colour lies mid-band: 7 x 32 + 15 = 239
        // for red, 0 + 15 for green, and 0 + 31 for blue, whose four bands are 64 wide.
        EXPECT_EQ(c.Red, 239);
        EXPECT_EQ(c.Green, 15);
        EXPECT_EQ(c.Blue, 31);
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(g, f, &gcb), GIF_OK);
        // Delays are stored in hundredths of a second, the unit of the GIF format, and come back
        // as they were passed to gif_add_surface.
        EXPECT_EQ(gcb.DelayTime, f == 0 ? 10 : 25);
        EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
        // The looping application extension: "NETSCAPE2.0", then 1, 0, 0.
        bool loops = false;
        // giflib keeps the application block and its data as two neighbouring entries, so they are
        // looked at in pairs. In the data the 1 names the looping block and the two zero bytes are
        // a 16-bit count of 0, which means repeat forever.
        for (int e = 0; e + 1 < im.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = im.ExtensionBlocks[e];
            const ExtensionBlock& next = im.ExtensionBlocks[e + 1];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 &&
                next.ByteCount == 3 && next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0)
                loops = true;
        }
        EXPECT_TRUE(loops);
    }
    const GifByteType* red = g->SavedImages[0].RasterBits;
    for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(red[i], 224) << i;
    const GifByteType* green = g->SavedImages[1].RasterBits;
    EXPECT_EQ(green[0], 7 * 4 + 0) << "green is 0 x 32 + 7 x 4 + 0";
    // Frame pixel (15, 15) reads surface pixel (31, 31), the last one inside. Pixel (16, 16) would
    // read (32, 32), and index 63 is (63, 0), whose row is inside but whose column is not.
    EXPECT_EQ(green[15 * 64 + 15], 28);
    EXPECT_EQ(green[16 * 64 + 16], 255) << "outside the surface the background index shows";
    EXPECT_EQ(green[63], 255);
}

TEST_F(GifRecording, QuantisedFramesKeepTheirColours)
{
    // With red in the low byte the last colour is red 224, green 192, blue 64, a mix that needs
    // all three channels to survive.
    const std::vector<uint32_t> quads = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF40C0E0};
    struct Case {
        const char* what;
        int32_t size, quality;
    } cases[] = {
        {"quality 3 samples every pixel", 64, 3},
        {"default quality", 64, 2},
        {"50 x 50 at quality 1 has fewer than 100 samples", 50, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeSurface(1, c.size, c.size, quads);
        const double id = Num(Call("gif_open", {c.size, c.size}));
        ASSERT_GE(id, 0);
        EXPECT_EQ(Num(Call("gif_add_surface", {id, 1, 4, 0, 0, static_cast<double>(c.quality)})), 0);
        Decoded d;
        Decode(static_cast<int>(Num(Call("gif_save_buffer", {id}))), d);
        ASSERT_EQ(d.gif->ImageCount, 1);
        const SavedImage& im = d.gif->SavedImages[0];
        const int s = c.size;
        // The middle of each quadrant, away from the borders. For s = 64 these are 16 x 64 + 16 =
        // 1040, 1072, 3088 and 3120; for s = 50 the rows and columns are 12 and 37, either side of
        // 25.
        const int at[4] = {s / 4 * s + s / 4, s / 4 * s + 3 * s / 4, 3 * s / 4 * s + s / 4, 3 * s / 4 * s + 3 * s / 4};
        for (int q = 0; q < 4; ++q) {
            // The quantiser chooses its own palette order, so the colour behind the index is
            // compared, with a tolerance, and not the index.
            const GifColorType& col = im.ImageDesc.ColorMap->Colors[im.RasterBits[at[q]]];
            EXPECT_NEAR(col.Red, quads[q] & 0xFF, 12) << "quadrant " << q;
            EXPECT_NEAR(col.Green, (quads[q] >> 8) & 0xFF, 12) << "quadrant " << q;
            EXPECT_NEAR(col.Blue, (quads[q] >> 16) & 0xFF, 12) << "quadrant " << q;
        }
    }
}

TEST_F(GifRecording, QuantisedFramePartlyOutsideTheSurfaceIsBlackThere)
{
    MakeSurface(1, 64, 64, {0xFFFFFFFF});
    const double id = Num(Call("gif_open", {64, 64}));
    // With an x offset of 32 on a 64 wide surface, frame columns 0 to 31 are covered and 32 to 63
    // are not. Pixels 10 and 40 of the first row are one of each.
    EXPECT_EQ(Num(Call("gif_add_surface", {id, 1, 4, 32, 0, 3})), 0);
    Decoded d;
    Decode(static_cast<int>(Num(Call("gif_save_buffer", {id}))), d);
    const SavedImage& im = d.gif->SavedImages[0];
    const GifColorType& inside = im.ImageDesc.ColorMap->Colors[im.RasterBits[10]];
    const GifColorType& outside = im.ImageDesc.ColorMap->Colors[im.RasterBits[40]];
    EXPECT_EQ(inside.Red + inside.Green + inside.Blue, 3 * 255);
    EXPECT_EQ(outside.Red + outside.Green + outside.Blue, 0);
}

TEST_F(GifRecording, RefusalsAndErrors)
{
    MakeSurface(1, 20, 20, {0xFF0000FF});
    MakeSurface(2, 8, 8, {0}, 14);
    const double id = Num(Call("gif_open", {20, 20}));
    // Too few pixels to quantise: an error and no frame.
    EXPECT_EQ(Num(Call("gif_add_surface", {id, 1, 4})), -1);
    // Offsets and quality were left out of this call, so the default quantisation applied to the
    // 20 x 20 surface. The same surface is accepted further down with quality 0.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Gif too small");
    // A float surface: a console line, nothing added.
    EXPECT_EQ(Num(Call("gif_add_surface", {id, 2, 4, 0, 0, 0})), -1);
    EXPECT_NE(console.find("gif_add_surface - can't add surface with format surface_rgba16float, must be surface_rgba8unorm"),
              std::string::npos);
    EXPECT_EQ(Num(Call("gif_add_surface", {id, 99, 4, 0, 0, 0})), -1) << "no such surface";
    EXPECT_EQ(Num(Call("gif_add_surface", {id + 5, 1, 4, 0, 0, 0})), -1) << "no such GIF";
    EXPECT_EQ(Num(Call("gif_add_surface", {id, 1, 4, 0, 0, 0})), 0) << "without quantisation any size is fine";
    Decoded d;
    Decode(static_cast<int>(Num(Call("gif_save_buffer", {id}))), d);
    EXPECT_EQ(d.gif->ImageCount, 1);
    // Saving hands over the recording and closes it, so a second save finds nothing under the id.
    EXPECT_EQ(Num(Call("gif_save_buffer", {id})), -1) << "the entry was emptied";
    // Drops the earlier message so that the count below covers the gif_open error alone.
    errors.clear();
    EXPECT_EQ(Num(Call("gif_open", {20})), -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "gif_open: must specify dimensions for gif");
    // The screen's 16-bit words bound its size; an empty screen opens and takes empty frames.
    struct Size {
        double w, h;
        // 65535 is the largest 16-bit value, so 65536 and negative sizes fail. A 65535 x 65535
        // screen opens, yet one frame of it would hold 4294836225 pixels, beyond the int32 range.
        bool opens;
    } sizes[] = {{65535, 0, true}, {0, 0, true}, {65535, 65535, true}, {-1, 8, false}, {8, -1, false},
                 {65536, 8, false}, {8, 65536, false}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        const double g = Num(Call("gif_open", {s.w, s.h}));
        EXPECT_EQ(g >= 0, s.opens);
        if (g < 0) continue;
        // A frame of billions of pixels is refused; the others are added.
        EXPECT_EQ(Num(Call("gif_add_surface", {g, 1, 4, 0, 0, 0})), s.h == 65535 ? -1 : 0);
        const double saved = Num(Call("gif_save_buffer", {g}));
        ASSERT_GE(saved, 0);
        IBuffer* b = Buffer_Get(static_cast<int>(saved));
        ASSERT_NE(b, nullptr);
        // Covers the ten bytes read below: six of signature, two of width, two of height, low byte
        // first.
        ASSERT_GE(b->m_UsedSize, 10);
        // Without a frame there is no extension block, and giflib writes the older version.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->m_pData), 6), s.h == 65535 ? "GIF87a" : "GIF89a");
        EXPECT_EQ(b->m_pData[6] | b->m_pData[7] << 8, static_cast<int>(s.w)) << "screen width";
        EXPECT_EQ(b->m_pData[8] | b->m_pData[9] << 8, static_cast<int>(s.h)) << "screen height";
        Buffer_Free(static_cast<int>(saved));
    }
}

TEST_F(GifRecording, SavedFileDecodesAndTheIdIsTakenAgain)
{
    const std::string dir = MakeTempDir("zk_draw_gif_");
    // Points the save folder at a temporary directory before the game name is set and anything is
    // saved.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    LoadSave_SetGameName("DrawGif", false);
    MakeSurface(1, 16, 16, {0xFF0000FF});
    const double a = Num(Call("gif_open", {16, 16}));
    const double b = Num(Call("gif_open", {16, 16}));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    Call("gif_add_surface", {a, 1, 7, 0, 0, 0});
    EXPECT_EQ(Num(Call("gif_save", {a, "clip.gif"})), 0);
    // Id 1 is still held by the second recording, so getting 0 shows that a freed id is reused
    // before a new one is added.
    EXPECT_EQ(Num(Call("gif_open", {8, 8})), 0) << "the saved GIF's id is free again";
    std::string path;
    LoadSave_ResolveSavePath(path, "clip.gif");
    std::vector<uint8_t> file;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // An int, so that EOF stays distinct from a byte of 0xFF. If the file cannot be opened the
        // vector stays empty and DecodeBytes reports it by its minimum size.
        int ch;
        while ((ch = std::fgetc(f)) != EOF) file.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
    }
    bytes = file;
    Decoded d;
    DecodeBytes(d);
    EXPECT_EQ(d.gif->ImageCount, 1);
    EXPECT_EQ(d.gif->SavedImages[0].RasterBits[0], 224);
    RemoveTree(dir);
}

}  // namespace
