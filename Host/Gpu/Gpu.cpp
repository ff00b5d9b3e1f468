// The device opener and the helpers both backends share.
#include "Host/Gpu/Gpu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace gpu {

// Holds the value conversions the backends share, the cap on driver threads and the choice of
// backend. ConvertToRGBA8 decodes stored pixels to bytes and PackColour encodes one colour into a
// format's own bytes; both lean on the same half-float and byte-rounding helpers. The byte layouts
// in these two and the sizes in BytesPerPixel have to agree, so a change to a format touches all
// three.
int BytesPerPixel(Format f)
{
    switch (f) {
    case Format::RGBA8: return 4;
    case Format::R16F: return 2;
    case Format::R32F: return 4;
    case Format::BGRA4: return 2;
    case Format::R8: return 1;
    case Format::RG8: return 2;
    case Format::RGBA16F: return 8;
    case Format::RGBA32F: return 16;
    default: return 0;
    }
}

// A bare cast would accept any integer; here 0, 7 and 8, for example, give None. A new Format
// value has to be listed here as well.
Format FormatFromCode(int32_t code)
{
    switch (code) {
    case 6: case 9: case 10: case 11: case 12: case 13: case 14: case 15: return static_cast<Format>(code);
    default: return Format::None;
    }
}

const char* ResultName(Result r)
{
    switch (r) {
    case Result::Ok: return "ok";
    case Result::InvalidArg: return "invalid argument";
    case Result::DeviceRemoved: return "device removed";
    case Result::DeviceReset: return "device reset";
    case Result::InvalidCall: return "invalid call";
    case Result::NotAvailable: return "not currently available";
    case Result::Occluded: return "occluded";
    case Result::Failed: return "failed";
    }
    return "unknown";
}

// Moves the exponent from bias 127 to bias 15 and cuts the mantissa from 23 bits to 10: 1.0f has
// exponent field 127, which becomes 15, giving 0x3C00.
uint16_t FloatToHalf(float v)
{
    uint32_t x;
    std::memcpy(&x, &v, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    const int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFF;
    // Infinity stays infinity; a NaN keeps its sign but its payload becomes the single bit 0x200.
    if (((x >> 23) & 0xFF) == 0xFF) return static_cast<uint16_t>(sign | 0x7C00 | (mant ? 0x200 : 0));
    // Magnitudes from 65536 up become infinity.
    if (exp >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    if (exp <= 0) {
        // Below 2^-25 even rounding cannot reach the smallest subnormal, 2^-24, so only the sign
        // is left.
        if (exp < -10) return static_cast<uint16_t>(sign);
        // Subnormal halves have no implicit leading one, so it is made explicit before the shift.
        mant |= 0x800000;
        const int shift = 14 - exp;
        uint32_t h = mant >> shift;
        if ((mant >> (shift - 1)) & 1) ++h;  // round half up
        return static_cast<uint16_t>(sign | h);
    }
    uint32_t h = sign | static_cast<uint32_t>(exp) << 10 | mant >> 13;
    // 65520 shows the carry: 0x7BFF becomes 0x7C00, infinity.
    if (mant & 0x1000) ++h;  // round half up (may carry into the exponent, which is right)
    return static_cast<uint16_t>(h);
}

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F, mant = h & 0x3FF, x;
    if (exp == 0) {
        if (mant == 0) {
            x = sign;
        } else {
            // Shifts the subnormal up until its leading one reaches bit 10, lowering the exponent
            // each time: 0x0001 takes ten shifts, 113 drops to 103, and the result is 2^-24.
            exp = 127 - 15 + 1;
            while (!(mant & 0x400)) {
                mant <<= 1;
                --exp;
            }
            x = sign | exp << 23 | (mant & 0x3FF) << 13;
        }
    } else if (exp == 31) {
        x = sign | 0x7F800000 | mant << 13;
    } else {
        x = sign | (exp - 15 + 127) << 23 | mant << 13;
    }
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

namespace {
uint8_t Unorm8(float v)
{
    // Written as a negation so that NaN also gives 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}
float Read32(const uint8_t* p)
{
    float f;
    // Copied rather than dereferenced, since pixel data need not be aligned for a float.
    std::memcpy(&f, p, 4);
    return f;
}
float Read16(const uint8_t* p)
{
    uint16_t h;
    std::memcpy(&h, p, 2);
    return HalfToFloat(h);
}
}  // namespace

void ConvertToRGBA8(Format f, const uint8_t* s, size_t n, uint8_t* o)
{
    for (size_t i = 0; i < n; ++i, o += 4) {
        switch (f) {
        case Format::RGBA8: std::memcpy(o, s, 4); s += 4; break;
        case Format::R8: o[0] = s[0]; o[1] = 0; o[2] = 0; o[3] = 255; s += 1; break;
        case Format::RG8: o[0] = s[0]; o[1] = s[1]; o[2] = 0; o[3] = 255; s += 2; break;
        case Format::BGRA4: {
            // Low byte first: bytes 0x34 0x12 make 0x1234, so blue is 4 (68), green 3 (51), red 2
            // (34) and alpha 1 (17).
            const uint16_t v = static_cast<uint16_t>(s[0] | s[1] << 8);
            o[2] = static_cast<uint8_t>((v & 0xF) * 17);
            o[1] = static_cast<uint8_t>((v >> 4 & 0xF) * 17);
            o[0] = static_cast<uint8_t>((v >> 8 & 0xF) * 17);
            o[3] = static_cast<uint8_t>((v >> 12 & 0xF) * 17);
            s += 2;
            break;
        }
        case Format::R16F: o[0] = Unorm8(Read16(s)); o[1] = 0; o[2] = 0; o[3] = 255; s += 2; break;
        case Format::R32F: o[0] = Unorm8(Read32(s)); o[1] = 0; o[2] = 0; o[3] = 255; s += 4; break;
        case Format::RGBA16F:
            for (int c = 0; c < 4; ++c) o[c] = Unorm8(Read16(s + 2 * c));
            s += 8;
            break;
        case Format::RGBA32F:
            for (int c = 0; c < 4; ++c) o[c] = Unorm8(Read32(s + 4 * c));
            s += 16;
            break;
        default: std::memset(o, 0, 4); break;
        }
    }
}

// Writes BytesPerPixel(f) bytes, so nothing for None. The float formats store values unclamped.
void PackColour(Format f, const float c[4], uint8_t* o)
{
    switch (f) {
    case Format::RGBA8: for (int i = 0; i < 4; ++i) o[i] = Unorm8(c[i]); break;
    case Format::R8: o[0] = Unorm8(c[0]); break;
    case Format::RG8: o[0] = Unorm8(c[0]); o[1] = Unorm8(c[1]); break;
    case Format::BGRA4: {
        auto q = [](float v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 15.0f)); };
        // Opaque red gives 0xFF00, stored as bytes 0x00, 0xFF.
        const uint16_t v = static_cast<uint16_t>(q(c[2]) | q(c[1]) << 4 | q(c[0]) << 8 | q(c[3]) << 12);
        o[0] = static_cast<uint8_t>(v);
        o[1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case Format::R16F: { uint16_t h = FloatToHalf(c[0]); std::memcpy(o, &h, 2); break; }
    case Format::R32F: std::memcpy(o, c, 4); break;
    case Format::RGBA16F:
        for (int i = 0; i < 4; ++i) { uint16_t h = FloatToHalf(c[i]); std::memcpy(o + 2 * i, &h, 2); }
        break;
    case Format::RGBA32F: std::memcpy(o, c, 16); break;
    default: break;
    }
}

void LimitDriverThreads()
{
    const char* set = std::getenv("LP_NUM_THREADS");
    if (set != nullptr && *set != '\0') return;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed sysconf returns -1 and counts as one processor; 2 processors give 2 threads, 16
    // give 4.
    const long threads = processors < 1 ? 1 : std::min(processors, 4L);
    // Overwriting is needed because the variable may exist but be empty, which the test above
    // treats as unset.
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

std::unique_ptr<Device> Device::Open(void* window, bool recording, Result* why)
{
    // The record path does not write why, so its Ok comes from here.
    if (why) *why = Result::Ok;
    if (recording) return OpenRecordDevice();
    return OpenGlDevice(window, why);
}

}  // namespace gpu
