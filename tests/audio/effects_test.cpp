// Audio effects: the structs' defaults, ranges and clamping for every type, and the processing
// of each type checked against a double-precision reference computed here (delay impulse
// response on the memory sink, gain, bitcrusher steps, filter magnitudes from the cookbook
// formulas, tremolo depth, EQ bands, reverb tail). Without a context the output rate is 48000.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <thread>

#include "AudioTestSupport.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Effects/AudioEffectStruct.h"
#include "Files/Sound/Effects/AudioEffects.h"
#include "tests/support/DataFileWriter_Audio.h"

using namespace audiotest;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<AudioEffect> Make(AudioEffectStruct* s) { return s->CreateEffect(); }

// A mono block of a sine at hz, 48000 Hz.
std::vector<float> Sine(double hz, int frames, double amplitude = 0.5)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / 48000.0));
    return v;
}

double Rms(const std::vector<float>& v, size_t from)
{
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

// |H(e^jw)| of a cookbook section in double precision.
double Magnitude(int type, double f0, double q, double gain, double hz)
{
    const double w0 = 2 * kPi * f0 / 48000.0, c = std::cos(w0), s = std::sin(w0), alpha = s / (2 * q);
    const double A = std::sqrt(gain), beta = 2 * std::sqrt(A) * alpha;
    double b[3], a[3];
    switch (type) {
        case 3: b[0] = (1 + c) / 2, b[1] = -(1 + c), b[2] = (1 + c) / 2, a[0] = 1 + alpha, a[1] = -2 * c, a[2] = 1 - alpha; break;
        case 4: b[0] = (1 - c) / 2, b[1] = 1 - c, b[2] = (1 - c) / 2, a[0] = 1 + alpha, a[1] = -2 * c, a[2] = 1 - alpha; break;
        case 7: b[0] = 1 + alpha * A, b[1] = -2 * c, b[2] = 1 - alpha * A, a[0] = 1 + alpha / A, a[1] = -2 * c, a[2] = 1 - alpha / A; break;
        case 8:
            b[0] = A * ((A + 1) + (A - 1) * c + beta), b[1] = -2 * A * ((A - 1) + (A + 1) * c), b[2] = A * ((A + 1) + (A - 1) * c - beta);
            a[0] = (A + 1) - (A - 1) * c + beta, a[1] = 2 * ((A - 1) - (A + 1) * c), a[2] = (A + 1) - (A - 1) * c - beta;
            break;
        default:
            b[0] = A * ((A + 1) - (A - 1) * c + beta), b[1] = 2 * A * ((A - 1) - (A + 1) * c), b[2] = A * ((A + 1) - (A - 1) * c - beta);
            a[0] = (A + 1) + (A - 1) * c + beta, a[1] = -2 * ((A - 1) + (A + 1) * c), a[2] = (A + 1) + (A - 1) * c - beta;
            break;
    }
    const std::complex<double> z = std::polar(1.0, -2 * kPi * hz / 48000.0);
    return std::abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z));
}

// Steady-state gain of an effect for a sine at hz (mono).
double MeasuredGain(AudioEffect& effect, double hz)
{
    std::vector<float> in = Sine(hz, 48000), out = in;
    effect.Process(out.data(), 1, static_cast<int32_t>(out.size()));
    return Rms(out, 24000) / Rms(in, 24000);
}

TEST(EffectStructs, DefaultsAndRangesOfEveryType)
{
    struct Row {
        int32_t type;
        uint64_t row;
        const char* name;
        float defaultValue, below, belowStored, above, aboveStored;
    };
    const float big = 3.4028235e38f;
    const Row rows[] = {
        {0, 1, "gain", 1, -1, 0, INFINITY, big},        {0, 2, "factor", 20, 0, 1, 20.9f, 20},
        {0, 3, "resolution", 8, 1, 2, 17, 16},          {0, 4, "mix", 0.8f, -1, 0, 2, 1},
        {1, 1, "time", 0.2f, -1, 0, 7, 5},              {1, 2, "feedback", 0.5f, -1, 0, 2, 1},
        {1, 3, "mix", 0.35f, -1, 0, 2, 1},              {2, 1, "gain", 0.5f, -1, 0, 3, 3},
        {3, 1, "cutoff", 1500, 5, 10, 30000, 20000},    {3, 2, "q", 1.5f, 0, 1, 200, 100},
        {4, 1, "cutoff", 500, 5, 10, 30000, 20000},     {4, 2, "q", 1.5f, 0, 1, 200, 100},
        {5, 1, "size", 0.7f, -1, 0, 2, 1},              {5, 2, "damp", 0.1f, -1, 0, 2, 1},
        {5, 3, "mix", 0.35f, -1, 0, 2, 1},              {6, 1, "rate", 5, -1, 0, 25, 20},
        {6, 2, "intensity", 1, -1, 0, 2, 1},            {6, 3, "offset", 0, -1, 0, 2, 1},
        {6, 4, "shape", 0, -1, 0, 4.5f, 4},             {7, 1, "freq", 1500, 5, 10, 30000, 20000},
        {7, 2, "q", 1, 0, 1, 200, 100},                 {7, 3, "gain", 0.01f, 0, 0.000001f, 5, 5},
        {8, 1, "freq", 5000, 5, 10, 30000, 20000},      {8, 3, "gain", 0.01f, -2, 0.000001f, 2, 2},
        {9, 1, "freq", 500, 5, 10, 30000, 20000},       {9, 3, "gain", 0.01f, -2, 0.000001f, 2, 2},
    };
    for (const Row& r : rows) {
        AudioEffectStruct* s = AudioEffectStruct_Create(static_cast<uint32_t>(r.type), nullptr);
        ASSERT_NE(s, nullptr) << r.type;
        int32_t count = 0;
        EXPECT_STREQ(s->GetParamTable(&count)[r.row].name, r.name) << r.type;
        EXPECT_FLOAT_EQ(s->GetParam(r.row), r.defaultValue) << r.type << " " << r.name;
        EXPECT_FLOAT_EQ(s->GetParam(0), 0) << "bypass starts off";
        s->SetParam(r.row, r.below);
        EXPECT_FLOAT_EQ(s->GetParam(r.row), r.belowStored) << r.type << " " << r.name << " below";
        s->SetParam(r.row, r.above);
        EXPECT_FLOAT_EQ(s->GetParam(r.row), r.aboveStored) << r.type << " " << r.name << " above";
        s->SetParam(r.row, NAN);
        // The filters' frequency row has a rule of its own.
        if (r.row != 1 || !(r.type == 3 || r.type == 4 || (r.type >= 7 && r.type <= 9))) EXPECT_TRUE(std::isnan(s->GetParam(r.row))) << r.type << " " << r.name << ": a NaN is stored as it is";
        delete s;
    }
    for (uint32_t bad : {11u, static_cast<uint32_t>(-1), 100u}) EXPECT_EQ(AudioEffectStruct_Create(bad, nullptr), nullptr);
    const int32_t counts[11] = {5, 4, 2, 3, 3, 4, 5, 4, 4, 4, 1};
    for (uint32_t t = 0; t < 11; ++t) {
        AudioEffectStruct* s = AudioEffectStruct_Create(t, nullptr);
        int32_t n = 0;
        s->GetParamTable(&n);
        EXPECT_EQ(n, counts[t]) << t;
        EXPECT_EQ(s->params.size(), static_cast<size_t>(counts[t]));
        delete s;
    }
}

TEST(EffectStructs, OneWriteReachesEveryProcessingObjectOfTheStruct)
{
    AudioEffectStruct* s = AudioEffectStruct_Create(2, nullptr);
    std::shared_ptr<AudioEffect> a = Make(s), b = Make(s);
    s->SetParam(1, 2.0f);
    for (const std::shared_ptr<AudioEffect>& e : {a, b}) {
        std::vector<float> block = {0.25f, -0.5f};
        e->Process(block.data(), 2, 1);
        EXPECT_FLOAT_EQ(block[0], 0.5f);
        EXPECT_FLOAT_EQ(block[1], -1.0f);
    }
    s->SetParam(0, 1);  // bypass
    std::vector<float> block = {0.25f, -0.5f};
    a->Process(block.data(), 2, 1);
    EXPECT_FLOAT_EQ(block[0], 0.25f);
    s->RemoveEffect(a);
    EXPECT_EQ(s->liveEffects.size(), 1u);
    delete s;
}

TEST(EffectProcessing, BitcrusherHoldsAndQuantises)
{
    // factor 4, resolution 3 (scales 3 and 4), mix 1, gain 1.
    const float params[5] = {0, 1, 4, 3, 1};
    BitcrusherEffect crusher(params);
    std::vector<float> block(16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = -0.9f + 0.12f * static_cast<float>(i);
    const std::vector<float> in = block;
    crusher.Process(block.data(), 1, 16);
    for (size_t i = 0; i < block.size(); ++i) {
        const double held = in[i - i % 4];
        const double q = held > 0 ? 3 : 4;
        EXPECT_NEAR(block[i], std::round(q * held) / q, 1e-6) << i;
    }
    // Gain 5 clips 0.3 to 1 before quantising; mix 0 leaves the signal.
    const float loud[5] = {0, 5, 1, 8, 1};
    BitcrusherEffect clip(loud);
    float x = 0.3f;
    clip.Process(&x, 1, 1);
    EXPECT_FLOAT_EQ(x, 1.0f);
    const float dry[5] = {0, 1, 20, 8, 0};
    BitcrusherEffect none(dry);
    std::vector<float> d = in;
    none.Process(d.data(), 1, 16);
    EXPECT_EQ(d, in);
}

// Bitcrusher resolutions at their ends, a long hold, and a value captured while bypassed that is
// quantised on the first frame after bypass ends.
TEST(EffectProcessing, BitcrusherResolutionEndsHoldAndBypassedCapture)
{
    const struct {
        float resolution;
        float in, out;
    } levels[] = {
        {2, 0.3f, 0.0f},   {2, 0.6f, 1.0f},    {2, -0.2f, 0.0f},   {2, -0.3f, -0.5f},
        {2, -0.9f, -1.0f}, {16, 0.5f, 16384.0f / 32767.0f},        {16, -0.5f, -0.5f},
        {16, 0.1f, 3277.0f / 32767.0f},        {16, -0.1f, -3277.0f / 32768.0f},
    };
    for (const auto& l : levels) {
        const float params[5] = {0, 1, 1, l.resolution, 1};
        BitcrusherEffect crusher(params);
        float x = l.in;
        crusher.Process(&x, 1, 1);
        EXPECT_FLOAT_EQ(x, l.out) << "resolution " << l.resolution << " input " << l.in;
    }

    const float hold[5] = {0, 1, 20, 16, 1};
    BitcrusherEffect crusher(hold);
    std::vector<float> block(60);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.01f * static_cast<float>(i + 1);
    const std::vector<float> in = block;
    crusher.Process(block.data(), 1, 60);
    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_FLOAT_EQ(block[i], std::round(32767.0f * in[i - i % 20]) / 32767.0f) << i;

    const float bypassed[5] = {1, 1, 4, 3, 1};
    BitcrusherEffect late(bypassed);
    float first[2] = {0.9f, 0.1f};
    late.Process(first, 1, 2);
    EXPECT_FLOAT_EQ(first[0], 0.9f);
    EXPECT_FLOAT_EQ(first[1], 0.1f);
    late.SetParam(0, 0);
    float second[3] = {0.2f, 0.2f, -0.7f};
    late.Process(second, 1, 3);
    EXPECT_FLOAT_EQ(second[0], 1.0f) << "0.9 held from frame 0, quantised at scale 3";
    EXPECT_FLOAT_EQ(second[1], 1.0f);
    EXPECT_FLOAT_EQ(second[2], -0.75f) << "a new capture at frame 4, at scale 4";
}

// The gain effect and a bus's own stage: a write is in force from the next block, with no glide.
TEST(EffectProcessing, GainScalesFromTheNextBlockWithoutAGlide)
{
    const struct {
        const char* name;
        float bypass, gain;
        float factor;  // what every sample is multiplied by
    } cases[] = {
        {"gain 0 silences", 0, 0, 0}, {"gain 2 doubles", 0, 2, 2}, {"-1 is stored as 0", 0, -1, 0},
        {"bypass leaves the samples", 1, 0, 1},
    };
    for (const auto& c : cases) {
        const float params[2] = {c.bypass, c.gain};
        GainEffect g(params);
        std::vector<float> block = {0.25f, -0.5f, 0.125f, 1.0f};
        g.Process(block.data(), 2, 2);
        EXPECT_FLOAT_EQ(block[0], 0.25f * c.factor) << c.name;
        EXPECT_FLOAT_EQ(block[1], -0.5f * c.factor) << c.name;
        EXPECT_FLOAT_EQ(block[3], 1.0f * c.factor) << c.name;
    }
    GainEffect stage;
    std::vector<float> block = {0.3f, -0.7f};
    stage.Process(block.data(), 2, 1);
    EXPECT_EQ(block, (std::vector<float>{0.3f, -0.7f})) << "unit gain";
    stage.SetGain(0.25f);
    for (uint64_t row : {2u, 5u}) stage.SetParam(row, 9.0f);
    std::vector<float> next(2 * 100, 0.5f);
    stage.Process(next.data(), 2, 100);
    for (float v : next) ASSERT_EQ(v, 0.125f) << "exactly 0.25 from the first frame; rows 2 and 5 change nothing";
}

TEST(EffectProcessing, FilterMagnitudesFollowTheCookbook)
{
    struct Case {
        const char* name;
        int type;
        float freq, q, gain;
        double probe;
    };
    const Case cases[] = {
        {"high-pass below its cutoff", 3, 1500, 1.5f, 1, 300},     {"high-pass above its cutoff", 3, 1500, 1.5f, 1, 6000},
        {"low-pass at its cutoff", 4, 500, 1.5f, 1, 500},           {"low-pass above", 4, 500, 1.5f, 1, 4000},
        {"peaking cut at the centre", 7, 1500, 1, 0.01f, 1500},     {"peaking boost beside", 7, 1000, 2, 4, 1300},
        {"high shelf above", 8, 5000, 1, 4, 12000},                 {"low shelf below", 9, 500, 1, 0.25f, 100},
        {"peaking at unit gain", 7, 1500, 1, 1, 1500},
    };
    for (const Case& c : cases) {
        const float params[4] = {0, c.freq, c.q, c.gain};
        BiquadEffect filter(c.type, params);
        const double expected = Magnitude(c.type, c.freq, c.q, c.gain, c.probe);
        EXPECT_NEAR(MeasuredGain(filter, c.probe), expected, 0.01 * expected + 2e-4) << c.name;
    }
    // A bypassed filter keeps its history: the block leaves unchanged.
    const float params[3] = {1, 500, 1.5f};
    BiquadEffect off(4, params);
    std::vector<float> in = Sine(3000, 480), out = in;
    off.Process(out.data(), 1, 480);
    EXPECT_EQ(out, in);
    EXPECT_NE(off.y1[0], 0.0f);
}

TEST(EffectProcessing, TremoloDepthOverOneOscillatorPeriod)
{
    struct Case {
        float intensity;
        int shape;
        double low, high;
    };
    for (const Case& c : {Case{1, 4, 0, 1}, Case{0.5f, 4, 0.5, 1}, Case{1, 2, 0, 1}, Case{0, 3, 1, 1}}) {
        const float params[5] = {0, 10, c.intensity, 0, static_cast<float>(c.shape)};  // 10 Hz: 4800 frames a period
        TremoloEffect tremolo(params);
        std::vector<float> block(4800, 1.0f);
        tremolo.Process(block.data(), 1, 4800);
        const auto [lo, hi] = std::minmax_element(block.begin(), block.end());
        EXPECT_NEAR(*lo, c.low, 2e-3) << c.shape << " " << c.intensity;
        EXPECT_NEAR(*hi, c.high, 2e-3) << c.shape << " " << c.intensity;
        // The triangle peaks at mid-period.
        if (c.shape == 4) {
            EXPECT_NEAR(block[2400], c.high, 2e-3);
        }
    }
    // Offset 0.5 with the square: the two channels of a pair are silenced alternately.
    const float params[5] = {0, 10, 1, 0.5f, 3};
    TremoloEffect tremolo(params);
    std::vector<float> stereo(2 * 4800, 1.0f);
    tremolo.Process(stereo.data(), 2, 4800);
    EXPECT_NEAR(stereo[2 * 1000], 0, 1e-6);
    EXPECT_NEAR(stereo[2 * 1000 + 1], 1, 1e-6);
    EXPECT_NEAR(stereo[2 * 3600], 1, 1e-6);
    EXPECT_NEAR(stereo[2 * 3600 + 1], 0, 1e-6);
}

// An intensity change glides by the factor coeff per frame, and a mono block moves only the
// first oscillator.
TEST(EffectProcessing, TremoloIntensityGlidesAndMonoAdvancesOneOscillator)
{
    const float params[5] = {0, 0, 1, 0, 3};  // rate 0: the square stands at 0, full depth
    TremoloEffect tremolo(params);
    std::vector<float> block(480, 1.0f);
    tremolo.Process(block.data(), 1, 480);
    for (float s : block) ASSERT_EQ(s, 0.0f) << "full depth from the first frame, no glide at creation";
    tremolo.SetParam(2, 0);
    block.assign(480, 1.0f);
    tremolo.Process(block.data(), 1, 480);
    const double coeff = std::exp(-2 * M_PI / 720);
    for (int k : {0, 1, 114, 479}) EXPECT_NEAR(block[static_cast<size_t>(k)], 1 - std::pow(coeff, k + 1), 1e-4) << k;

    const float moving[5] = {0, 10, 1, 0.5f, 4};
    TremoloEffect mono(moving);
    block.assign(480, 1.0f);
    mono.Process(block.data(), 1, 480);
    EXPECT_NEAR(mono.lfos[0].m_phase, 0.1f, 1e-4);
    for (int c = 1; c < 8; ++c) EXPECT_EQ(mono.lfos[c].m_phase, c % 2 ? 0.5f : 0.0f) << c;
}

// The oscillator read at chosen phases: table values, the interpolation between entries and
// its wrap from the last entry back to the first, and the phase and rate rules.
TEST(WavetableOscillator, ValuesAtPhasesAndThePhaseRules)
{
    struct Case {
        const char* name;
        int32_t shape;
        float phase;
        float value;
    } cases[] = {
        {"inverse sawtooth at 0", 0, 0.0f, 1.0f},
        {"inverse sawtooth rises back over the last entry", 0, 1023.0f / 1024.0f, 0.5f + 0.5f / 512.0f},
        {"sawtooth over the last entry runs towards 0", 1, 1023.0f / 1024.0f, (511.0f / 512.0f) * 0.5f},
        {"sine at 0", 2, 0.0f, 0.0f},
        {"sine at a quarter", 2, 0.25f, 0.5f},
        {"sine at a half", 2, 0.5f, 1.0f},
        {"square just below its step", 3, 254.5f / 512.0f, 0.0f},
        {"square between its entries", 3, 255.25f / 512.0f, 0.25f},
        {"square at a half", 3, 0.5f, 1.0f},
        {"triangle at a quarter", 4, 0.25f, 0.5f},
        {"triangle at a half", 4, 0.5f, 1.0f},
        {"a phase of exactly 1 reads the first entry", 1, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        WavetableLFO lfo;
        lfo.SetShape(c.shape);
        lfo.m_phase = c.phase;
        EXPECT_NEAR(lfo.Next(), c.value, 1e-6) << c.name;
    }

    WavetableLFO still;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(still.Next(), 1.0f) << "no rate set: the phase stands";
    EXPECT_EQ(still.m_phase, 0.0f);

    WavetableLFO lfo;
    lfo.SetSampleRate(48000);
    lfo.SetRate(5);
    EXPECT_FLOAT_EQ(lfo.m_phaseIncrement, 5.0f / 48000.0f);
    for (int i = 0; i < 4800; ++i) lfo.Next();
    EXPECT_NEAR(lfo.m_phase, 0.5f, 1e-3);
    lfo.SetRate(25);
    EXPECT_EQ(lfo.m_rate, 20.0f);
    lfo.SetRate(-3);
    EXPECT_EQ(lfo.m_rate, 0.0f);
    const float held = lfo.Next();
    EXPECT_EQ(lfo.Next(), held);
    lfo.SetRate(5);
    lfo.SetSampleRate(44100);
    EXPECT_EQ(lfo.m_sampleRate, 44100u);
    EXPECT_FLOAT_EQ(lfo.m_phaseIncrement, 5.0f / 44100.0f) << "the step follows the new rate";
    lfo.SetShape(7);
    EXPECT_EQ(lfo.m_shape, 4);
    lfo.SetShape(-1);
    EXPECT_EQ(lfo.m_shape, 0);

    // Phase offsets shift the running phase by their change.
    struct Shift {
        float phase, offset, to, expected;
    } shifts[] = {{0.0f, 0.0f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.5f, 0.5f}, {0.1f, 0.5f, 0.0f, 0.6f},
                  {0.9f, 0.0f, 0.25f, 0.15f}, {0.3f, 0.0f, 7.0f, 0.3f}};
    for (const Shift& s : shifts) {
        WavetableLFO o;
        o.m_phase = s.phase;
        o.m_phaseOffset = s.offset;
        o.SetPhaseOffset(s.to);
        EXPECT_NEAR(o.m_phase, s.expected, 1e-6) << s.phase << " " << s.offset << " -> " << s.to;
    }
}

TEST(EffectProcessing, ReverbImpulseArrivesAfterTheShortestCombAndDecays)
{
    const float params[4] = {0, 0.7f, 0.1f, 1};
    Reverb1Effect reverb(params);
    EXPECT_FLOAT_EQ(reverb.combs[0].feedback, 0.896f);
    EXPECT_FLOAT_EQ(reverb.combs[63].damp1, 0.04f);
    std::vector<float> block(48000 * 2, 0.0f);
    block[0] = 1.0f;
    reverb.Process(block.data(), 1, static_cast<int32_t>(block.size()));
    for (int i = 0; i < 1116; ++i) ASSERT_EQ(block[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_NEAR(block[1116], 0.015f, 1e-7);
    double previous = 1e9;
    for (size_t w = 4800; w + 9600 <= block.size(); w += 19200) {
        double energy = 0;
        for (size_t i = w; i < w + 9600; ++i) energy += double(block[i]) * block[i];
        EXPECT_GT(energy, 0.0) << "the tail goes on at " << w;
        EXPECT_LT(energy, previous) << "the tail decays at " << w;
        previous = energy;
    }
}

TEST(EffectProcessing, ReverbMixRampsChannelNetworksAndBypassKeepTheTailRunning)
{
    // The wet weight glides 720 frames toward each new value; a change mid-ramp starts a new
    // 720-frame ramp from the value reached.
    {
        const float params[4] = {0, 0.7f, 0.1f, 0.35f};
        Reverb1Effect reverb(params);
        EXPECT_FLOAT_EQ(reverb.mix.current, 0.35f) << "no ramp at creation";
        reverb.SetParam(3, 1.0f);
        std::vector<float> block(360, 0.0f);
        reverb.Process(block.data(), 1, 360);
        EXPECT_NEAR(reverb.mix.current, 0.35f + 360 * (0.65f / 720), 1e-5);
        const float reached = reverb.mix.current;
        reverb.SetParam(3, 0.0f);
        reverb.Process(block.data(), 1, 1);
        EXPECT_NEAR(reverb.mix.current, reached - reached / 720, 1e-6);
        EXPECT_EQ(reverb.mix.remaining, 719u);
        std::vector<float> rest(719, 0.0f);
        reverb.Process(rest.data(), 1, 719);
        EXPECT_NEAR(reverb.mix.current, 0.0f, 1e-5);
        // Mix 0: the dry signal exactly.
        std::vector<float> in = Sine(440, 256), out = in;
        reverb.Process(out.data(), 1, 256);
        EXPECT_EQ(out, in);
    }
    // A mono block runs channel 0's network only; a stereo block's channel 1 hears the impulse
    // 23 samples later than channel 0.
    {
        const float params[4] = {0, 0.7f, 0.1f, 1};
        Reverb1Effect reverb(params);
        std::vector<float> mono(1200, 0.0f);
        mono[0] = 1.0f;
        reverb.Process(mono.data(), 1, 1200);
        for (size_t k = 8; k < 64; ++k) EXPECT_EQ(reverb.combs[k].index, 0u) << "comb " << k;
        for (size_t k = 4; k < 32; ++k) EXPECT_EQ(reverb.allPasses[k].index, 0u) << "all-pass " << k;
        Reverb1Effect stereoReverb(params);
        std::vector<float> stereo(2 * 1200, 0.0f);
        stereo[0] = stereo[1] = 1.0f;
        stereoReverb.Process(stereo.data(), 2, 1200);
        EXPECT_NEAR(stereo[2 * 1116], 0.015f, 1e-7);
        EXPECT_EQ(stereo[2 * 1116 + 1], 0.0f);
        EXPECT_NEAR(stereo[2 * 1139 + 1], 0.015f, 1e-7);
    }
    // Bypassed, the block leaves unchanged while the network fills; turned off, the tail that
    // built up meanwhile is heard.
    {
        const float params[4] = {1, 0.7f, 0.1f, 1};
        Reverb1Effect reverb(params);
        std::vector<float> block(1100, 0.0f);
        block[0] = 1.0f;
        std::vector<float> in = block;
        reverb.Process(block.data(), 1, 1100);
        EXPECT_EQ(block, in);
        reverb.SetParam(0, 0.0f);
        std::vector<float> tail(100, 0.0f);
        reverb.Process(tail.data(), 1, 100);
        EXPECT_NEAR(tail[16], 0.015f, 1e-7) << "frame 1116 of the running network";
    }
}

TEST(EffectProcessing, FilterHistoryRowsAndEmptyBlocks)
{
    // A filter bypassed over a block and then turned on continues from the history it kept.
    const float params[4] = {1, 500, 1.5f, 1};
    BiquadEffect resumed(4, params);
    const float onParams[4] = {0, 500, 1.5f, 1};
    BiquadEffect reference(4, onParams);
    std::vector<float> in = Sine(3000, 480), a = in, b = in;
    resumed.Process(a.data(), 1, 240);
    reference.Process(b.data(), 1, 240);
    resumed.SetParam(0, 0.0f);
    resumed.Process(a.data() + 240, 1, 240);
    reference.Process(b.data() + 240, 1, 240);
    for (size_t i = 240; i < 480; ++i) ASSERT_EQ(a[i], b[i]) << i;
    // A mono block leaves history element 1 alone; a block of 0 frames changes nothing.
    EXPECT_EQ(resumed.x1[1], 0.0f);
    EXPECT_EQ(resumed.y1[1], 0.0f);
    const float y1 = resumed.y1[0];
    resumed.Process(a.data(), 1, 0);
    EXPECT_EQ(resumed.y1[0], y1);
    // Rows the type does not have change nothing: 3 on the two-row filters, 4 and up on all.
    struct Case {
        int type;
        uint64_t row;
    };
    const Case cases[] = {{3, 3}, {4, 3}, {3, 4}, {7, 4}, {8, 5}, {9, 100}};
    for (const Case& c : cases) {
        const float p[4] = {0, 1000, 2, 4};
        BiquadEffect filter(c.type, p);
        const float before[5] = {filter.b0, filter.b1, filter.b2, filter.a1, filter.a2};
        filter.SetParam(c.row, 0.5f);
        std::vector<float> block = Sine(200, 8);
        filter.Process(block.data(), 1, 8);
        const float after[5] = {filter.b0, filter.b1, filter.b2, filter.a1, filter.a2};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(after[k], before[k]) << "type " << c.type << " row " << c.row;
        EXPECT_FALSE(filter.Bypassed());
    }
    // Unit gain: the peaking and shelf sections pass the signal up to rounding.
    for (int type : {7, 8, 9}) {
        const float p[4] = {0, 1000, 2, 1};
        BiquadEffect filter(type, p);
        std::vector<float> block = Sine(700, 480), orig = block;
        filter.Process(block.data(), 1, 480);
        for (size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], orig[i], 1e-5) << "type " << type << " at " << i;
    }
}

TEST(EffectProcessing, EQBandsShapeTheSpectrumAndBypassIsExact)
{
    AudioEffectStruct* eq = AudioEffectStruct_Create(10, nullptr);
    ASSERT_NE(eq, nullptr);
    EXPECT_FLOAT_EQ(eq->bands[1]->GetParam(3), static_cast<float>(std::pow(10.0, 12 / 20.0)));
    EXPECT_FLOAT_EQ(eq->bands[2]->GetParam(3), static_cast<float>(std::pow(10.0, -24 / 20.0)));
    EXPECT_FLOAT_EQ(eq->bands[6]->GetParam(3), static_cast<float>(std::pow(10.0, 18 / 20.0)));
    EXPECT_FLOAT_EQ(eq->bands[7]->GetParam(1), 20000.0f);
    std::shared_ptr<AudioEffect> effect = Make(eq);
    auto expected = [&](double hz) {
        double m = 1;
        const int types[8] = {3, 9, 7, 7, 7, 7, 8, 4};
        for (int b = 0; b < 8; ++b) {
            AudioEffectStruct* band = eq->bands[b];
            const bool hasGain = types[b] >= 7 && types[b] <= 9;
            m *= Magnitude(types[b], band->GetParam(1), band->GetParam(2), hasGain ? band->GetParam(3) : 1, hz);
        }
        return m;
    };
    for (double hz : {80.0, 500.0, 1000.0, 9000.0}) {
        const double e = expected(hz);
        EXPECT_NEAR(MeasuredGain(*effect, hz), e, 0.02 * e) << hz;
    }
    // A band changed through its struct reaches the running EQ.
    eq->bands[4]->SetParam(3, 4.0f);
    EXPECT_NEAR(MeasuredGain(*effect, 2000), expected(2000), 0.02 * expected(2000));
    eq->SetParam(0, 1);
    std::vector<float> in = Sine(700, 4800), out = in;
    effect->Process(out.data(), 1, 4800);
    EXPECT_EQ(out, in) << "a bypassed EQ leaves the block bit-identical";
    // The dry copy is allocated by the first block and reused while blocks fit in it.
    auto* running = static_cast<EQEffect*>(effect.get());
    const float* allocation = running->dryCopy.GetData();
    ASSERT_NE(allocation, nullptr);
    EXPECT_EQ(running->dryCopy.capacityColumns, 1u);
    EXPECT_GE(running->dryCopy.capacityRows, 4800u);
    out.assign(in.begin(), in.begin() + 480);
    effect->Process(out.data(), 1, 480);
    EXPECT_EQ(running->dryCopy.GetData(), allocation) << "a smaller block reuses the allocation";
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    for (AudioEffectStruct* band : eq->bands) delete band;
    delete eq;
}

// The frequency rows are bounded by half the output rate: on a 32000 Hz output a filter's
// struct and its processing objects hold 16000 Hz, and the EQ's high cut starts there.
TEST(EffectStructs, FrequenciesStopAtHalfTheOutputRate)
{
    g_Options.noAudio = false;
    g_GameOptions.audioEnabled = true;
    AL_SetOutputKind(ALOutputKind::Sink, 800, AL_FORMAT_STEREO_FLOAT32, 32000);
    g_AudioVoiceLimit = 127;  // as at program start: 128 sources
    Audio_Init();
    ASSERT_EQ(Audio_GetOutputSampleRate(), 32000);
    for (uint32_t type : {3u, 4u, 7u, 8u, 9u}) {
        AudioEffectStruct* s = AudioEffectStruct_Create(type, nullptr);
        s->SetParam(1, 20000.0f);
        EXPECT_FLOAT_EQ(s->GetParam(1), 16000.0f) << type;
        std::shared_ptr<AudioEffect> e = s->CreateEffect();
        EXPECT_FLOAT_EQ(static_cast<BiquadEffect*>(e.get())->frequency, 16000.0f) << type;
        s->SetParam(1, 5.0f);
        EXPECT_FLOAT_EQ(s->GetParam(1), 10.0f) << type;
        delete s;
    }
    AudioEffectStruct* eq = AudioEffectStruct_Create(10, nullptr);
    EXPECT_FLOAT_EQ(eq->bands[7]->GetParam(1), 16000.0f);
    for (AudioEffectStruct* band : eq->bands) delete band;
    delete eq;
    Audio_ReleaseSources();
    AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
    g_GameOptions.audioEnabled = false;
}

class EffectOnSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Options.noAudio = false;
        g_GameOptions.audioEnabled = true;
        AL_SetOutputKind(ALOutputKind::Sink, 800, AL_FORMAT_STEREO_FLOAT32, 48000);
        g_AudioVoiceLimit = 127;  // as at program start: 128 sources
        Audio_Init();
        sink = dynamic_cast<ALCdevice_sink*>(AL_GetCurrentContext()->device);
        ASSERT_NE(sink, nullptr);
    }
    void TearDown() override
    {
        Audio_ReleaseSources();
        EndOfPlaybackManager::Get().StopAll();
        EndOfPlaybackManager::Get().Update();
        events.Dispatch();  // the stopped voice's report goes nowhere else
        AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
        g_GameOptions.audioEnabled = false;
    }
    // A sound asset over a 16-bit mono WAV image of 4800 frames: one impulse, then silence.
    cAudio_Sound* AddImpulseSound()
    {
        std::vector<int16_t> impulse(4800, 0);
        impulse[0] = 16384;
        const std::vector<uint8_t> wav = datafile::WavImage16(1, 48000, impulse);
        auto entry = std::make_shared<std::vector<uint8_t>>(4 + wav.size());
        const uint32_t n = static_cast<uint32_t>(wav.size());
        std::memcpy(entry->data(), &n, 4);
        std::memcpy(entry->data() + 4, wav.data(), wav.size());
        keep.push_back(entry);
        cAudio_Sound* s = new cAudio_Sound();
        s->alBuffer = 0;
        s->data = entry->data();
        s->Prepare(0);
        g_SoundAssets.push_back(s);
        g_SoundNames.push_back(nullptr);
        return s;
    }
    EventRecorder events{{}};
    ALCdevice_sink* sink = nullptr;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> keep;
};

// A created bus runs its effects only while it has emitters: a delay's echo waits while the
// emitter is away and comes out, as held, once the emitter is back.
TEST_F(EffectOnSinkTest, ABusWithoutEmittersHoldsItsDelayUntilOneJoins)
{
    cAudio_Sound* s = AddImpulseSound();

    AudioEffectStruct* delay = AudioEffectStruct_Create(1, nullptr);
    delay->SetParam(1, 0.02f);  // one echo, 961 frames after the impulse
    delay->SetParam(2, 0.0f);
    delay->SetParam(3, 0.5f);
    AudioBus* bus = g_pAudioBusManager->CreateBus();
    bus->SetEffect(0, delay);
    const int32_t e = Audio_EmitterCreate();
    g_pAudioBusManager->SetEmitterBus(Audio_GetEmitter(e), bus);
    PlaySoundParams p;
    PlaySoundParams_Init(&p, e, static_cast<int32_t>(g_SoundAssets.size() - 1), false, 0);
    ASSERT_GT(Audio_PlaySoundParams(p), 0);
    auto block = [&] {
        sink->TakeBlocks();
        Audio_Tick();
        return sink->Samples();
    };
    auto loudest = [](const std::vector<float>& b, size_t* at) {
        float peak = 0;
        for (size_t i = 0; i < b.size(); ++i)
            if (std::fabs(b[i]) > peak) peak = std::fabs(b[i]), *at = i / 2;
        return peak;
    };
    size_t at = 0;
    const float dry = loudest(block(), &at);
    ASSERT_GT(dry, 0.05f);
    EXPECT_EQ(at, 0u);

    g_pAudioBusManager->ReturnEmitterToMainBus(Audio_GetEmitter(e));  // the created bus has none now
    for (int i = 0; i < 2; ++i) EXPECT_EQ(loudest(block(), &at), 0.0f) << "no echo while the bus has no emitters";
    g_pAudioBusManager->SetEmitterBus(Audio_GetEmitter(e), bus);
    const float echo = loudest(block(), &at);
    EXPECT_GT(echo, 0.25f * dry);
    EXPECT_EQ(at, 961u - 800u) << "the delay went on from where it stood";
    bus->SetEffect(0, nullptr);
    delete delay;
}

TEST_F(EffectOnSinkTest, ACollectedBusLeavesItsProcessingObjectsWithTheStruct)
{
    // One long-lived effect struct on two buses; the collector frees the first bus. Its slots
    // drop their references, but their processing objects stay in the struct's live list and
    // go on receiving parameter changes until the struct is destroyed.
    AudioEffectStruct* s = AudioEffectStruct_Create(2, nullptr);
    AudioBus* gone = g_pAudioBusManager->CreateBus();
    AudioBus* kept = g_pAudioBusManager->CreateBus();
    gone->SetEffect(0, s);
    gone->SetEffect(3, s);
    kept->SetEffect(1, s);
    ASSERT_EQ(s->liveEffects.size(), 3u);
    const std::shared_ptr<AudioEffect> goneEffect = gone->effectSlots[0].effect;
    const std::shared_ptr<AudioEffect> keptEffect = kept->effectSlots[1].effect;
    gone->Free(false);
    ASSERT_EQ(s->liveEffects.size(), 3u) << "a freed bus's objects stay listed in their struct";
    EXPECT_EQ(s->liveEffects[0], goneEffect);
    // A parameter write reaches every listed object, the freed bus's included.
    s->SetParam(1, 2.0f);
    for (const std::shared_ptr<AudioEffect>& effect : {goneEffect, keptEffect}) {
        std::vector<float> block = {0.25f, -0.5f};
        effect->Process(block.data(), 2, 1);
        EXPECT_FLOAT_EQ(block[0], 0.5f);
    }
    // Emptying a slot of a living bus still takes its object off the list.
    kept->SetEffect(1, nullptr);
    ASSERT_EQ(s->liveEffects.size(), 2u);
    EXPECT_EQ(std::count(s->liveEffects.begin(), s->liveEffects.end(), keptEffect), 0);
    delete s;
}

TEST_F(EffectOnSinkTest, DelayEchoesAnImpulseWithFeedbackOnTheMainBus)
{
    // A mono impulse (panned to both speakers at the same gain) through a delay of 0.01 s:
    // echoes every 481 frames, each half the one before.
    cAudio_Sound* s = AddImpulseSound();

    AudioEffectStruct* delay = AudioEffectStruct_Create(1, nullptr);
    delay->SetParam(1, 0.01f);
    delay->SetParam(2, 0.5f);
    delay->SetParam(3, 0.5f);
    g_pAudioBusManager->mainBus->SetEffect(0, delay);
    PlaySoundParams p;
    PlaySoundParams_InitPlain(&p, 0, 0, false);
    ASSERT_GT(Audio_PlaySoundParams(p), 0);
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) {
        sink->TakeBlocks();
        Audio_Tick();
        const std::vector<float> b = sink->Samples();
        out.insert(out.end(), b.begin(), b.end());
    }
    const double a = out[0] / 0.5;  // the impulse as it reached the bus
    ASSERT_GT(a, 0.1);
    for (size_t f = 0; f < 3000; ++f) {
        double expected = 0;
        if (f == 0) expected = 0.5 * a;
        else if (f % 481 == 0) expected = 0.5 * a * std::pow(0.5, static_cast<double>(f / 481 - 1));
        ASSERT_NEAR(out[2 * f], expected, 1e-6) << "frame " << f;
        ASSERT_NEAR(out[2 * f + 1], expected, 1e-6) << "frame " << f;
    }
    g_pAudioBusManager->mainBus->SetEffect(0, nullptr);
    delete delay;
}

// The delay at 48000 Hz over a stereo block with an impulse of 1 in channel 0 of frame 0: the
// echo of time t arrives t x 48000 + 1 frames later, repeats scaled by the feedback, and the
// line records while bypassed.
TEST(EffectProcessing, DelayEchoTimesFeedbackMixAndBypass)
{
    struct Case {
        const char* name;
        float bypass, time, feedback, mix;
        size_t bypassedFrames;  // frames processed before bypass is written 0
        std::vector<std::pair<size_t, float>> expected;  // frame, channel-0 output; all else 0
    };
    const size_t frames = 250000;
    // Echoes of the impulse every 24001 frames within the block, each fb times the one before.
    auto echoes = [&](float first, float fb) {
        std::vector<std::pair<size_t, float>> out;
        float v = first;
        for (size_t f = 24001; f < frames; f += 24001, v *= fb) out.push_back({f, v});
        return out;
    };
    const Case cases[] = {
        {"time 0.5, feedback 0.5", 0, 0.5f, 0.5f, 1, 0, echoes(1.0f, 0.5f)},
        {"time 5 reads inside the line", 0, 5, 0, 1, 0, {{240001, 1.0f}}},
        {"feedback 1 does not decay", 0, 0.5f, 1, 1, 0, echoes(1.0f, 1.0f)},
        {"feedback 0 gives one echo", 0, 0.5f, 0, 1, 0, {{24001, 1.0f}}},
        {"mix 0 is the dry signal", 0, 0.5f, 0.5f, 0, 0, {{0, 1.0f}}},
        {"mix 0.25", 0, 0.5f, 0, 0.25f, 0, {{0, 0.75f}, {24001, 0.25f}}},
        {"bypass records the line", 1, 0.5f, 0, 1, 10000, {{0, 1.0f}, {24001, 1.0f}}},
    };
    for (const Case& c : cases) {
        const float params[4] = {c.bypass, c.time, c.feedback, c.mix};
        DelayEffect delay(params);
        std::vector<float> block(frames * 2, 0.0f);
        block[0] = 1.0f;
        const std::vector<float> in = block;
        size_t done = 0;
        if (c.bypassedFrames) {
            delay.Process(block.data(), 2, static_cast<int32_t>(c.bypassedFrames));
            delay.SetParam(0, 0);
            done = c.bypassedFrames;
        }
        delay.Process(block.data() + done * 2, 2, static_cast<int32_t>(frames - done));
        std::vector<float> want(frames * 2, 0.0f);
        for (const auto& [f, v] : c.expected) want[f * 2] = v;
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(block[i], want[i], 1e-6) << c.name << ": frame " << i / 2 << " channel " << i % 2;
    }
}

// A NaN written to a struct is stored as it is and forwarded; every processing object takes its
// row's minimum instead, so the block stays finite (a NaN delay time would read outside the line,
// a NaN gain would make every sample NaN).
TEST(EffectProcessing, ANaNForwardedToEveryTypeLeavesTheBlockFinite)
{
    for (uint32_t t = 0; t < 10; ++t) {
        AudioEffectStruct* s = AudioEffectStruct_Create(t, nullptr);
        std::shared_ptr<AudioEffect> e = Make(s);
        int32_t rows = 0;
        s->GetParamTable(&rows);
        for (int32_t r = 1; r < rows; ++r) s->SetParam(static_cast<uint64_t>(r), NAN);
        std::vector<float> block(2 * 2000, 0.5f);
        for (int pass = 0; pass < 3; ++pass) {
            e->Process(block.data(), 2, 2000);
            for (size_t i = 0; i < block.size(); ++i) ASSERT_TRUE(std::isfinite(block[i])) << "type " << t << " sample " << i;
        }
        delete s;
    }
}

TEST(EffectProcessing, ParameterWritesWhileTheMixerThreadRunsLeaveEveryBlockFinite)
{
    // One struct of every type but the EQ in a chain processed on another thread, while this
    // thread writes every row with values across and beyond their ranges, NaN included.
    std::vector<AudioEffectStruct*> structs;
    std::vector<std::shared_ptr<AudioEffect>> chain;
    for (uint32_t t = 0; t < 11; ++t) {
        structs.push_back(AudioEffectStruct_Create(t, nullptr));
        chain.push_back(structs.back()->CreateEffect());
    }
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread mixer([&] {
        std::vector<float> block(2 * 256);
        uint32_t n = 0;
        while (!done.load()) {
            for (size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(0.05f * static_cast<float>(n++));
            for (const std::shared_ptr<AudioEffect>& e : chain) e->Process(block.data(), 2, 256);
            for (float v : block)
                if (!std::isfinite(v)) finite.store(false);
        }
    });
    const float values[] = {-1.0f, 0.0f, 0.3f, 1.0f, 7.5f, 30000.0f, NAN, 0.5f};
    for (int round = 0; round < 300; ++round)
        for (AudioEffectStruct* s : structs) {
            int32_t rows = 0;
            s->GetParamTable(&rows);
            // Bypass stays off (row 0 is written last of all), so every type keeps filtering.
            for (int32_t r = 1; r < rows; ++r) s->SetParam(static_cast<uint64_t>(r), values[(round + r) % 8]);
            if (s->type == 2) s->SetParam(1, 0.5f);  // keep the level bounded
        }
    done.store(true);
    mixer.join();
    EXPECT_TRUE(finite.load());
    for (AudioEffectStruct* s : structs) {
        for (AudioEffectStruct* band : s->bands) delete band;
        delete s;
    }
}

}  // namespace
