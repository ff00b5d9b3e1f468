// The first screens rendered without a display and read back: the log-in screen with the status
// panel's answer, and the character list of two characters. Placeholder art is checked by
// regions (its family colours, white and lime text), not pixel for pixel; each frame is kept as
// a PNG under the build folder (test-artefacts/).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Room/Room_Main.h"
#include "LoginFixture.h"
#include "game/GameAssets.h"
#include "tests/support/ImageEncode.h"

using ksl::Value;

namespace {

namespace obj = game::obj;

struct Frame {
    int width = 0, height = 0;
    double scale = 1;  // window pixels per GUI pixel
    std::vector<uint8_t> rgba;

    struct Pixel {
        int r, g, b;
    };
    Pixel At(double gx, double gy) const
    {
        const int x = static_cast<int>(gx * scale + scale / 2), y = static_cast<int>(gy * scale + scale / 2);
        if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Window pixels in a GUI rectangle that pass a test.
    template <typename F>
    int Count(double left, double top, double right, double bottom, F&& test) const
    {
        int n = 0;
        for (int y = static_cast<int>(top * scale); y < static_cast<int>(bottom * scale) && y < height; ++y)
            for (int x = static_cast<int>(left * scale); x < static_cast<int>(right * scale) && x < width; ++x) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
                n += test(Pixel{p[0], p[1], p[2]});
            }
        return n;
    }
};

bool Black(const Frame::Pixel& p) { return p.r < 16 && p.g < 16 && p.b < 16; }
bool White(const Frame::Pixel& p) { return p.r > 220 && p.g > 220 && p.b > 220; }
// Placeholder art: a mid-tone fill, neither the black background nor white text.
bool Art(const Frame::Pixel& p) { return !Black(p) && std::max({p.r, p.g, p.b}) < 200; }
bool Same(const Frame::Pixel& a, const Frame::Pixel& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
bool Lime(const Frame::Pixel& p) { return p.g > 200 && p.r < 90 && p.b < 90; }
bool Red(const Frame::Pixel& p) { return p.r > 200 && p.g < 90 && p.b < 90; }

class ScreenshotTest : public gametest::LoginTest {
protected:
    Frame Capture(const std::string& name)
    {
        Frame f;
        f.width = ksl::Call("window_get_width").Int();
        f.height = ksl::Call("window_get_height").Int();
        f.scale = f.width / ksl::Call("display_get_gui_width").Real();
        int32_t format = 6;
        uint8_t* pixels = GR_D3D_ReadScreen(0, 0, f.width, f.height, &format);
        EXPECT_NE(pixels, nullptr);
        EXPECT_EQ(format, 6) << "RGBA";
        if (!pixels) return f;
        f.rgba.assign(pixels, pixels + static_cast<size_t>(f.width) * f.height * 4);
        delete[] pixels;
        const std::string dir = gametest::BuildDir() + "/test-artefacts";
        mkdir(dir.c_str(), 0755);
        const auto png = imagefix::EncodePNG_RGBA(f.width, f.height, f.rgba);
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
        return f;
    }
};

TEST_F(ScreenshotTest, TheLogInScreenShowsItsFieldsButtonsLogoAndTheOnlineCount)
{
    ASSERT_TRUE(standin.Control(
        "answer", R"({"path":"/online","status":200,"body":"{\"Type\":\"online\",\"online\":12,\"version\":\"4.1.5\"}"})"));
    StartGame();
    CInstance* online = Value(obj::objOnline).Instance();
    ASSERT_TRUE(RunUntil([&] { return !ksl::Get(online, "noConnection").Bool(); }));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    Settle(3);
    const Frame f = Capture("login-screen.png");
    ASSERT_EQ(f.scale, 2) << "the 400 x 252 screen fills the 800 x 504 window";

    // Empty places stay black.
    EXPECT_TRUE(Black(f.At(390, 140)));
    EXPECT_TRUE(Black(f.At(100, 200)));
    // The status panel (sprite 1002 at 14, 16, 68 x 56) shows "Online" in lime and no red.
    EXPECT_TRUE(Art(f.At(16, 70)));
    EXPECT_GT(f.Count(14, 16, 82, 72, Lime), 20) << "Online";
    EXPECT_EQ(f.Count(14, 16, 82, 72, Red), 0) << "not Offline";
    EXPECT_GT(f.Count(14, 40, 82, 72, White), 5) << "the player count";
    // The log-in button (80 x 20, centred on 200, 172) with its white label.
    EXPECT_TRUE(Art(f.At(236, 179)));
    EXPECT_GT(f.Count(180, 165, 220, 179, White), 10) << "Login";
    // The e-mail field (160 x 16 from 120, 88) with its label above and the masked text.
    EXPECT_TRUE(Art(f.At(270, 101)));
    EXPECT_GT(f.Count(120, 76, 160, 88, White), 10) << "the Email: label";
    EXPECT_GT(f.Count(120, 90, 200, 102, White), 10) << "the asterisks";
    // The empty password field (160 x 16 from 120, 116) is plain art: no sprite name or number
    // written over it.
    EXPECT_TRUE(Art(f.At(270, 129)));
    EXPECT_EQ(f.Count(122, 117, 278, 131, White), 0) << "placeholder frames are plain";
    // The logo (160 x 40 centred on 200, 48) is drawn.
    EXPECT_FALSE(Black(f.At(124, 31)));
    // "Remember me?", centred on its control at (158, 145): the tick box at the control's left end
    // (as tall as the control, 12) holds no letter of it; the label stands to its right.
    CInstance* remember = Value(obj::objRememberUser).Instance();
    ASSERT_NE(remember, nullptr);
    const double boxLeft = ksl::Get(remember, "bbox_left").Real(), boxRight = boxLeft + 12;
    const double boxTop = ksl::Get(remember, "bbox_top").Real(), boxBottom = boxTop + 12;
    EXPECT_EQ(f.Count(boxLeft, boxTop, boxRight + 1, boxBottom, White), 0) << "no letter in the tick box";
    EXPECT_GT(f.Count(boxRight + 1, boxTop, 200, boxBottom, White), 10) << "the label";
}

// Each field's label, drawn above it, stands clear of the field over it: between the upper
// field's art and the label's letters lies the letters' dark outline, not the field's frame.
TEST_F(ScreenshotTest, EachFieldsLabelStandsClearOfTheFieldAbove)
{
    struct Case {
        const char* name;
        int room;
        std::vector<int> fields;  // top to bottom
    } cases[] = {
        {"log-in", game::rm::rmLogin, {obj::txtEmail, obj::txtPassword}},
        {"registration", game::rm::rmRegister, {obj::txtEmail, obj::txtUsername, obj::txtPassword}},
    };
    StartGame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (g_RoomIndex != c.room) {
            ksl::Call("room_goto", c.room);
            ASSERT_TRUE(RunUntil([&] { return g_RoomIndex == c.room; }));
        }
        Settle(3);
        const Frame f = Capture(std::string("field-labels-") + c.name + ".png");
        for (size_t i = 1; i < c.fields.size(); ++i) {
            CInstance* upper = Value(c.fields[i - 1]).Instance();
            CInstance* lower = Value(c.fields[i]).Instance();
            ASSERT_TRUE(upper && lower);
            const double left = ksl::Get(lower, "x").Real(), right = left + 60;
            // The label's first row of letters, from the top of the field above on.
            const int from = static_cast<int>(ksl::Get(upper, "bbox_top").Real() * f.scale);
            const int to = static_cast<int>(ksl::Get(lower, "bbox_top").Real() * f.scale);
            auto row = [&](int wy, auto&& test) { return f.Count(left, wy / f.scale, right, (wy + 1) / f.scale, test); };
            int labelTop = -1;
            for (int wy = from; wy < to && labelTop < 0; ++wy)
                if (row(wy, White) > 0) labelTop = wy;
            ASSERT_GT(labelTop, from + 2) << "the label of field " << i;
            // A frame row of the field fills the span; the letters' outline leaves a few soft pixels.
            const int span = static_cast<int>((right - left) * f.scale);
            EXPECT_LT(row(labelTop - 1, Art) + row(labelTop - 2, Art), span / 8) << "the field above runs into the label of field " << i;
        }
    }
}

// A status request that succeeds but whose answer names no version (here an answer of another
// "Type") leaves newVersion "": the panel shows the new-version notice, neither colour of the
// online and offline texts.
TEST_F(ScreenshotTest, AStatusAnswerWithoutAVersionShowsTheNewVersionNotice)
{
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/online","status":200,"body":"{\"Type\":\"status\"}"})"));
    StartGame();
    CInstance* online = Value(obj::objOnline).Instance();
    ASSERT_TRUE(RunUntil([&] { return !ksl::Get(online, "noConnection").Bool(); })) << "the request succeeded";
    Settle(3);
    EXPECT_EQ(ksl::Get(online, "newVersion"), Value(""));
    const Frame f = Capture("login-status-without-version.png");
    EXPECT_EQ(f.Count(14, 16, 82, 72, Red), 0) << "not Offline";
    EXPECT_EQ(f.Count(14, 16, 82, 72, Lime), 0) << "not Online";
    EXPECT_GT(f.Count(14, 16, 82, 90, White), 20) << "the notice's white text";
}

TEST_F(ScreenshotTest, TheCharacterListShowsTwoPanelsAndOneFreeSlot)
{
    SetCharacters({"Alpha", "Bravo"});
    StartGame();
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Settle(3);
    const Frame f = Capture("character-list.png");
    // Panels (72 x 110) at x 76, 156 and the free slot at 236, all from y 66; nothing at 316.
    for (double x0 : {76.0, 156.0, 236.0}) {
        SCOPED_TRACE(x0);
        EXPECT_TRUE(Art(f.At(x0 + 2, 66 + 60))) << "panel";
        EXPECT_GT(f.Count(x0 + 16, 156, x0 + 56, 168, White), 5) << "the button's label";
        EXPECT_GT(f.Count(x0, 66, x0 + 72, 80, White), 3) << "the name or Free Slot";
    }
    EXPECT_EQ(f.Count(316, 60, 400, 180, [](const Frame::Pixel& p) { return !Black(p); }), 0) << "no fourth panel";
    // The walking previews (outfit layers, light grey tinted by the row's colours) stand at
    // (x0 + 36, y0 + 36) of the character panels only.
    EXPECT_FALSE(Same(f.At(112, 102), f.At(272, 102))) << "a preview on the first panel";
    EXPECT_FALSE(Same(f.At(192, 102), f.At(272, 102))) << "a preview on the second panel";
    EXPECT_TRUE(Same(f.At(272, 102), f.At(240, 102))) << "none on the free slot";
}

// A character's "Login" button is drawn over its walking preview: grown large over the
// button, the preview leaves the button as plain as the free slot's.
TEST_F(ScreenshotTest, TheCharacterButtonStandsOverThePreview)
{
    SetCharacters({"Alpha", "Bravo"});
    StartGame();
    ASSERT_NO_FATAL_FAILURE(LogIn());
    CInstance* list = Value(obj::objCharacterList).Instance();
    ASSERT_NE(list, nullptr);
    // Narrow and tall: over the button, clear of the free slot's.
    ksl::Set(list, "image_xscale", 2);
    ksl::Set(list, "image_yscale", 14);
    Settle(3);
    const Frame f = Capture("character-list-large-preview.png");
    EXPECT_FALSE(Same(f.At(76 + 26, 66 + 86), f.At(236 + 26, 66 + 86))) << "the preview reaches the button";
    for (double x0 : {76.0, 156.0}) {
        SCOPED_TRACE(x0);
        EXPECT_TRUE(Same(f.At(x0 + 26, 66 + 92), f.At(236 + 26, 66 + 92))) << "the button's art, not the preview";
    }
}

}  // namespace
