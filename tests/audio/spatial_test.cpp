// Panning set-up per speaker layout and the spatialiser: direction numbers, directional weight,
// distance models, gain limits, doppler and unpanned sources.
#include <cmath>

#include "AudioTestSupport.h"

using namespace audiotest;

namespace {

// The cosine and sine of 45 degrees. Two speakers sharing a direction equally each get this gain,
// so the squares add up to one (0.5 + 0.5) and the loudness matches that of a single speaker at
// gain 1.
constexpr float kHalf = 0.70710678f;

// One expected outcome of the panning set-up. The fields are filled by position in Layouts(), so
// their order matters. A channel left out of a row is expected to be exactly silent there, not
// merely unchecked.
struct Layout {
    const char* name;
    int32_t format;
    int32_t channels;
    std::vector<int32_t> order;  // output position -> channel id
    // Expected non-zero gains {channel id, gain} of rows 0, 128, 256 and 384.
    std::vector<std::pair<int32_t, float>> rows[4];
};

std::vector<Layout> Layouts()
{
    // Cosine and sine of 67.5 degrees, three quarters of a right angle. They are the 5.1 gains for
    // a sound straight to one side, which lies three quarters of the way along the arc from the
    // front speaker to the rear one. The squares still add up to one: 0.146 + 0.854.
    const float c675 = 0.38268343f, s675 = 0.92387953f;
    return {
        {"mono", AL_FORMAT_MONO16, 1, {2}, {{{2, 1}}, {{2, 1}}, {{2, 1}}, {{2, 1}}}},
        {"stereo", AL_FORMAT_STEREO16, 2, {0, 1}, {{{0, kHalf}, {1, kHalf}}, {{1, 1}}, {{0, kHalf}, {1, kHalf}}, {{0, 1}}}},
        {"quad", AL_FORMAT_QUAD32, 4, {0, 1, 4, 5},
         {{{0, kHalf}, {1, kHalf}}, {{1, kHalf}, {5, kHalf}}, {{4, kHalf}, {5, kHalf}}, {{4, kHalf}, {0, kHalf}}}},
        {"5.1", AL_FORMAT_51CHN16, 6, {0, 1, 2, 3, 4, 5},
         {{{2, 1}}, {{1, c675}, {5, s675}}, {{5, kHalf}, {4, kHalf}}, {{4, s675}, {0, c675}}}},
        {"6.1", AL_FORMAT_61CHN32, 7, {0, 1, 2, 3, 6, 7, 8}, {{{2, 1}}, {{8, 1}}, {{6, 1}}, {{7, 1}}}},
        {"7.1", AL_FORMAT_71CHN8, 8, {0, 1, 2, 3, 4, 5, 7, 8},
         {{{2, 1}}, {{8, 1}}, {{5, kHalf}, {4, kHalf}}, {{7, 1}}}},
    };
}

TEST(Panning, RowsAndChannelOrderOfEachLayout)
{
    for (const Layout& layout : Layouts()) {
        // A new device for each layout, so that gains from the previous one cannot make a row
        // pass.
        ALCdevice_struct device;
        device.format = layout.format;
        // The format has to be set first, since the set-up derives the channel count, speaker
        // order and panning table from it.
        AL_SetupDevicePanning(&device);
        EXPECT_EQ(device.channelCount, layout.channels) << layout.name;
        for (size_t i = 0; i < layout.order.size(); ++i)
            EXPECT_EQ(device.speakerTable[i], layout.order[i]) << layout.name << " position " << i;
        // Quarter turns of the 512-row circle: ahead, right, behind and left.
        const int rows[4] = {0, 128, 256, 384};
        for (int r = 0; r < 4; ++r) {
            // Indexed by channel id, not by output position. Ids run up to 8, hence nine entries,
            // and channels the layout does not have must also read zero.
            float expected[9] = {};
            for (const auto& g : layout.rows[r]) expected[g.first] = g.second;
            for (int ch = 0; ch < 9; ++ch)
                EXPECT_NEAR(device.panningTable[rows[r]][ch], expected[ch], 1e-5f)
                    << layout.name << " row " << rows[r] << " channel " << ch;
        }
        // The low-frequency channel is never panned.
        for (int p = 0; p < 512; ++p) EXPECT_EQ(device.panningTable[p][AL_CHANNEL_LFE], 0.0f) << layout.name;
    }
}

// Two separate checks: a rear format still reports its two channels although its whole table is
// zero, and the text parser is then run on hand-made arrays without a device.
TEST(Panning, RearFormatsPanNothingAndLayoutTextOverridesAngles)
{
    ALCdevice_struct rear;
    rear.format = AL_FORMAT_REAR16;
    AL_SetupDevicePanning(&rear);
    EXPECT_EQ(rear.channelCount, 2);
    for (int p = 0; p < 512; ++p)
        for (int c = 0; c < 9; ++c) ASSERT_EQ(rear.panningTable[p][c], 0.0f);

    ConsoleCapture console;
    // Radians, ascending, with each angle belonging to the channel at the same position in the
    // table below.
    float angles[3] = {-1.5707964f, 1.5707964f, 0.0f};
    int32_t table[3] = {AL_CHANNEL_FRONT_LEFT, AL_CHANNEL_FRONT_RIGHT, AL_CHANNEL_LFE};
    // The text mixes accepted and rejected entries. Spaces and the empty entry between the commas
    // are tolerated, and both short and long speaker names work. The unknown "xx" is reported,
    // "fc" is absent from the table and changes none of its entries, and the late "fl=500" is
    // reported without replacing the 60 read earlier.
    AL_ApplySpeakerLayoutText("layout", " fl = 60,, front-right=-60, xx=3, fc=10, fl=500", angles, table, 3, 2);
    // The pairs are put back in ascending angle after parsing: -60 degrees for the right speaker
    // now precedes +60 for the left, so channel and angle have to move together.
    EXPECT_EQ(table[0], AL_CHANNEL_FRONT_RIGHT);
    EXPECT_NEAR(angles[0], -60.0f * 3.1415927f / 180.0f, 1e-6f);
    EXPECT_EQ(table[1], AL_CHANNEL_FRONT_LEFT);
    EXPECT_NEAR(angles[1], 60.0f * 3.1415927f / 180.0f, 1e-6f);
    EXPECT_EQ(table[2], AL_CHANNEL_LFE);
    EXPECT_TRUE(console.Contains("Unknown speaker for layout: \"xx\"\n"));
    EXPECT_TRUE(console.Contains("Invalid angle for speaker \"fl\": 500\n"));
}

TEST(Panning, DirectionNumbers)
{
    struct Case {
        float re, im;
        int32_t index;
    };
    // A full turn is 512 steps, so (1, 1) at 45 degrees gives 45 / 360 * 512 = 64 and (1, -1)
    // wraps to 512 - 64 = 448. The zero vector has no angle and is defined as 0.
    const Case cases[] = {{1, 0, 0}, {0, 1, 128}, {-1, 0, 256}, {0, -1, 384}, {0, 0, 0}, {1, 1, 64}, {1, -1, 448}};
    for (const Case& c : cases) EXPECT_EQ(Pan_DirectionToLutIndex(c.re, c.im), c.index) << c.re << "," << c.im;
}

// Prepares a 5.1 and a stereo device. The framework builds a new fixture for each test, so a test
// may change the context without restoring it.
class SpatialTest : public ::testing::Test {
protected:
    SpatialTest()
    {
        device.format = AL_FORMAT_51CHN32;
        AL_SetupDevicePanning(&device);
        stereo.format = AL_FORMAT_STEREO_FLOAT32;
        AL_SetupDevicePanning(&stereo);
    }
    // Runs one calculation into fresh parameters, so nothing carries over between calls. The
    // source gain is passed separately from the source itself. On the 5.1 device, output positions
    // and channel ids coincide.
    SourceMixParams Calc(const ALSource& s, const ALCdevice_struct& d)
    {
        SourceMixParams out;
        ALSource_CalcMixParams(&s, &context, &d, s.gain, &out, true);
        return out;
    }
    ALCdevice_struct device;   // 5.1: FL FR FC LFE BL BR
    ALCdevice_struct stereo;
    ALCcontext context;        // the defaults: at (0, 0, -1), up (0, 1, 0)
};

TEST_F(SpatialTest, ASourceAtTheListenerIsHeardEquallyFromEverySpeaker)
{
    ALSource s;
    const SourceMixParams p = Calc(s, device);
    for (int i = 0; i < 6; ++i) {
        // With no direction the sound is spread by power: six shares of 1/6 add up to one. The
        // low-frequency output at index 3 counts among the six in that division, yet itself
        // receives the full gain.
        const float expected = i == 3 ? 1.0f : 1.0f / std::sqrt(6.0f);
        EXPECT_NEAR(p.gains[i], expected, 1e-6f) << i;
    }
}

TEST_F(SpatialTest, DirectionAndWeightFollowThePositionInTheListenerFrame)
{
    struct Case {
        const char* name;
        bool relative;
        float x, z;
        float at[3];
        float frontLeft, frontRight;  // stereo gains
    };
    // Turning the listener to face +z swaps left and right for the same world position. Ahead and
    // behind give equal stereo gains, because rows 0 and 256 of the stereo table are the same.
    const Case cases[] = {
        {"relative right", true, 1, 0, {0, 0, -1}, 0, 1},
        {"right of the default listener", false, 1, 0, {0, 0, -1}, 0, 1},
        {"same point, listener turned round", false, 1, 0, {0, 0, 1}, 1, 0},
        {"ahead at twice the reference distance", true, 0, -2, {0, 0, -1}, kHalf, kHalf},
        {"behind", true, 0, 2, {0, 0, -1}, kHalf, kHalf},
    };
    for (const Case& c : cases) {
        ALSource s;
        s.relative = c.relative;
        s.position[0] = c.x;
        s.position[2] = c.z;
        // Switches attenuation off, so the gains show panning alone, even at distance 2.
        s.distanceModel = AL_NONE;
        // The context is shared by all cases, so each one writes its own facing direction.
        std::memcpy(context.listenerAt, c.at, sizeof c.at);
        const SourceMixParams p = Calc(s, stereo);
        EXPECT_NEAR(p.gains[0], c.frontLeft, 1e-5f) << c.name;
        EXPECT_NEAR(p.gains[1], c.frontRight, 1e-5f) << c.name;
    }
    // Nearer than the reference distance the source is less directional: w = 0.5 ahead.
    ALSource near;
    near.relative = 1;
    near.position[2] = -0.5f;
    near.distanceModel = AL_NONE;
    const SourceMixParams p = Calc(near, device);
    // The undirected remainder, 1 - 0.5, spread over six outputs: about 0.204. Straight ahead is
    // row 0, which feeds the centre alone, so the centre gets 0.5 + 0.204 and front left just the
    // 0.204.
    const float ambient = 0.5f / std::sqrt(6.0f);
    EXPECT_NEAR(p.gains[2], 0.5f + ambient, 1e-5f);  // front centre
    EXPECT_NEAR(p.gains[0], ambient, 1e-5f);         // front left
    EXPECT_NEAR(p.gains[3], 1.0f, 1e-5f);            // low frequency: the whole gain
}

TEST_F(SpatialTest, DistanceModelsAndGainLimits)
{
    struct Case {
        const char* name;
        int32_t model;
        float ref, max, rolloff, distance;
        float attenuation;
    };
    // Worked values: inverse 2 / (2 + 1 * (6 - 2)) = 1/3, linear 1 - (6 - 1) / (11 - 1) = 0.5,
    // exponent (4 / 1) to the power -2 = 1/16. The scaled models reach zero at the maximum
    // distance, and a range that is empty or reversed gives 1 instead of a division by zero.
    const Case cases[] = {
        {"inverse clamped", AL_INVERSE_DISTANCE_CLAMPED, 1, 1e30f, 1, 4, 0.25f},
        {"inverse clamped, inside the reference", AL_INVERSE_DISTANCE_CLAMPED, 1, 1e30f, 1, 0.5f, 1.0f},
        {"inverse", AL_INVERSE_DISTANCE, 2, 1e30f, 1, 6, 1.0f / 3.0f},
        {"linear clamped", AL_LINEAR_DISTANCE_CLAMPED, 1, 11, 1, 6, 0.5f},
        {"linear clamped with max = ref", AL_LINEAR_DISTANCE_CLAMPED, 1, 1, 1, 6, 1.0f},
        {"exponent", AL_EXPONENT_DISTANCE, 1, 1e30f, 2, 4, 1.0f / 16.0f},
        {"inverse scaled at the maximum", AL_INVERSE_DISTANCE_SCALED, 1, 10, 1, 10, 0.0f},
        {"inverse scaled with max below ref", AL_INVERSE_DISTANCE_SCALED, 10, 5, 1, 3, 1.0f},
        {"exponent scaled at the maximum", AL_EXPONENT_DISTANCE_SCALED, 1, 10, 1, 10, 0.0f},
        {"none", AL_NONE, 1, 10, 1, 100, 1.0f},
    };
    for (const Case& c : cases) {
        ALSource s;
        // An unpanned source sends the same undivided gain to all six outputs, so each gain can be
        // read directly as the attenuation.
        s.unpanned = 1;
        s.relative = 1;
        s.position[0] = c.distance;
        s.distanceModel = c.model;
        s.referenceDistance = c.ref;
        s.maxDistance = c.max;
        s.rolloffFactor = c.rolloff;
        const SourceMixParams p = Calc(s, device);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.gains[i], c.attenuation, 1e-5f) << c.name << " speaker " << i;
        EXPECT_EQ(p.dopplerRatio, 1.0f) << c.name;
    }
    ALSource limited;
    limited.unpanned = 1;
    // The limits contradict each other on purpose: the minimum wins. The attenuated gain is raised
    // to 0.8 despite the maximum of 0.5, and the listener gain is applied after the limits: 0.8 *
    // 0.5 = 0.4.
    limited.minGain = 0.8f;
    limited.maxGain = 0.5f;
    limited.relative = 1;
    limited.position[0] = 50;
    context.listenerGain = 0.5f;
    EXPECT_NEAR(Calc(limited, device).gains[0], 0.4f, 1e-6f);
}

TEST_F(SpatialTest, PositionsAndVelocitiesThatAreNoNumberGiveSilenceAndNoShift)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case {
        const char* name;
        float position[3];
        float velocity[3];
    } cases[] = {
        {"NaN position", {nan, 0, 0}, {0, 0, 0}},
        {"NaN velocity", {5, 0, 0}, {0, 0, nan}},
        {"infinite position", {inf, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        ALSource s;
        for (int k = 0; k < 3; ++k) {
            s.position[k] = c.position[k];
            s.velocity[k] = c.velocity[k];
        }
        const SourceMixParams p = Calc(s, device);
        EXPECT_TRUE(std::isfinite(p.dopplerRatio)) << c.name;
        // Finite is not enough for a playback ratio: zero or a negative value would not move
        // playback forward.
        EXPECT_GT(p.dopplerRatio, 0.0f) << c.name;
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(p.gains[i])) << c.name << " " << i;
    }
}

TEST_F(SpatialTest, DopplerRatio)
{
    ALSource s;
    s.relative = 1;
    s.position[2] = -10;
    s.velocity[2] = 100;  // towards the listener
    s.distanceModel = AL_NONE;
    // Has to equal the speed of sound the context uses by default. At 100 towards the listener the
    // ratio is 343.3 / 243.3, about 1.41.
    const float c = 343.3f;
    EXPECT_NEAR(Calc(s, stereo).dopplerRatio, c / (c - 100), 1e-4f);
    s.dopplerFactor = 0;
    EXPECT_EQ(Calc(s, stereo).dopplerRatio, 1.0f);
    // Restored because a factor of 0 would make the next ratio 1 and hide the speed limit.
    s.dopplerFactor = 1;
    s.velocity[2] = 10000;  // beyond the speed of sound: held just below it
    const float ratio = Calc(s, stereo).dopplerRatio;
    EXPECT_TRUE(std::isfinite(ratio));
    // The approach speed is held one unit below the speed of sound, so the divisor is 1 and the
    // ratio about 343.3. The tolerance is wider because the ratio is so large.
    EXPECT_NEAR(ratio, c / 1.0f, 1e-2f);
}

}  // namespace
