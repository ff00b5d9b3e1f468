// GIF recording (see Graphics_Gif.h).
#include "Files/Graphics/Graphics_Gif.h"
#include "Files/Graphics_API/Image_Decode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/Console.h"

// Records surfaces as animated GIFs. A script opens a GIF and gets an index into g_gifs; an added
// surface is cut to the GIF's size, reduced to 256 colours and held in memory as a giflib frame;
// saving encodes the frames in one go into a runtime buffer, which is then written to disk or
// handed to the script. Colours come from a fixed palette or from NeuQuant, whose steps must run
// in the order Learn, FixPalette, BuildIndex, and only then Colour and Search. The two hooks start
// null, and no frame can be added until both are set.
bool (*g_pfnGifSurfaceExists)(int32_t surface) = nullptr;
bool (*g_pfnGifReadSurface)(int32_t surface, GifSurfacePixels* out) = nullptr;

// ---- the quantiser -----------------------------------------------------------------------------

namespace {
// The radius carries 6 fraction bits, so 32 is stored as 32 << 6 = 2048, and alpha is a fraction
// of 1024. The first kReserved entries are not moved by training: Contest and the neighbour loop
// in Learn both stay above them.
constexpr int32_t kNetSize = 256, kReserved = 3, kCycles = 100;
constexpr int32_t kRadiusBiasShift = 6, kInitRadius = 32, kInitBiasRadius = kInitRadius << kRadiusBiasShift;
constexpr int32_t kRadiusDec = 30, kInitAlpha = 1024;
// kBetaGamma comes to exactly 1, so in Contest an entry's bias grows by its own frequency while
// the nearest entry loses 1.
constexpr double kGamma = 1024.0, kBeta = 1.0 / 1024.0, kBetaGamma = kBeta * kGamma;
}  // namespace

// Only the pixel pointer is kept, so the caller's array must stay alive until Learn has finished.
// A sample factor below 1 becomes 1, which keeps the division in Learn valid.
NeuQuant::NeuQuant(const uint32_t* pixels, int32_t count, int32_t sampleFactor)
    : m_pixels(pixels), m_count(count), m_sample(sampleFactor < 1 ? 1 : sampleFactor)
{
    for (int32_t i = 0; i < kNetSize; ++i) {
        double v = 0.0;
        if (i == 1) v = 255.0;
        // Trainable entries start as an even grey ramp: entry 3 is 0, entry 129 is 255 * 126 / 253
        // = 127, entry 255 is about 254.
        if (i >= kReserved) v = 255.0 * (i - kReserved) / (kNetSize - kReserved);
        m_network[i][0] = m_network[i][1] = m_network[i][2] = v;
        m_freq[i] = 1.0 / kNetSize;
        m_bias[i] = 0.0;
    }
    std::memset(m_colormap, 0, sizeof m_colormap);
    std::memset(m_netindex, 0, sizeof m_netindex);
}

// Pulls entry i towards the colour by the fraction f: with f = 0.25, a component of 100 aimed at
// 200 becomes 125. With f = 1, as at the start of Learn, the entry takes the colour outright.
void NeuQuant::Move(int32_t i, double f, double b, double g, double r)
{
    m_network[i][0] -= f * (m_network[i][0] - b);
    m_network[i][1] -= f * (m_network[i][1] - g);
    m_network[i][2] -= f * (m_network[i][2] - r);
}

// Finds two winners by summed absolute difference: the truly nearest entry, and the nearest after
// its bias is subtracted. The first is charged for winning, the second is returned for training.
// An entry that seldom wins builds up bias until it is chosen, so the whole palette gets used
// instead of a few entries taking every sample.
int32_t NeuQuant::Contest(double b, double g, double r)
{
    double bestd = 3.4028234663852886e38, bestbiasd = bestd;
    int32_t bestpos = -1, bestbiaspos = -1;
    for (int32_t i = kReserved; i < kNetSize; ++i) {
        const double d = std::fabs(m_network[i][0] - b) + std::fabs(m_network[i][1] - g) + std::fabs(m_network[i][2] - r);
        if (d < bestd) {
            bestd = d;
            bestpos = i;
        }
        const double biasd = d - m_bias[i];
        if (biasd < bestbiasd) {
            bestbiasd = biasd;
            bestbiaspos = i;
        }
        // All frequencies decay a little on each sample, and the bias rises by what is left. This
        // has to run for every entry, not just the winner, or idle entries would never catch up.
        m_freq[i] -= kBeta * m_freq[i];
        m_bias[i] += kBetaGamma * m_freq[i];
    }
    if (bestpos >= 0) {
        m_freq[bestpos] += kBeta;
        m_bias[bestpos] -= kBetaGamma;
    }
    return bestbiaspos;
}

void NeuQuant::Learn()
{
    const int32_t n = m_count;
    if (n <= 0) return;
    // With 307200 pixels and a factor of 10 there are 30720 samples, and delta is 307, so alpha
    // and radius shrink about 100 times over the run.
    const int32_t samples = n / m_sample;
    // Fewer than 100 samples would make the schedule's step 0: it then shrinks after every sample.
    const int32_t delta = std::max(1, samples / kCycles);
    int32_t alpha = kInitAlpha;
    int32_t radius = kInitBiasRadius;
    const int32_t alphadec = 30 + (m_sample - 1) / 3;
    int32_t rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    int32_t step;
    // The steps are primes. One that does not divide n shares no factor with it, so the walk
    // scatters over the frame and meets no pixel twice until all have been visited.
    if (n % 499 != 0) {
        step = 499;
    } else if (n % 491 != 0) {
        step = 491;
    } else if (n % 487 != 0) {
        step = 487;
    } else {
        step = 503;
    }
    int64_t pos = 0;
    for (int32_t i = 0; i < samples; ++i) {
        const uint32_t p = m_pixels[pos];
        const double b = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, r = p & 0xFF;
        // The first sample becomes reserved entry 2, so that colour is kept exactly, as black and
        // white are in entries 0 and 1.
        if (i == 0) {
            m_network[2][0] = b;
            m_network[2][1] = g;
            m_network[2][2] = r;
        }
        int32_t j = -1;
        // A sample equal to a reserved colour trains nothing, since the palette already holds it
        // exactly.
        for (int32_t k = 0; k < kReserved; ++k) {
            if (m_network[k][0] == b && m_network[k][1] == g && m_network[k][2] == r) {
                j = k;
                break;
            }
        }
        if (j < 0) j = Contest(b, g, r);
        if (j >= kReserved) {
            const double a = static_cast<double>(alpha) / kInitAlpha;
            Move(j, a, b, g, r);
            if (rad > 0) {
                // Both bounds are exclusive. The lower one stops at 2, so the lowest entry moved
                // is 3 and the reserved colours stay intact.
                const int32_t lo = std::max(j - rad, 2), hi = std::min(j + rad, kNetSize);
                int32_t k = j + 1, m = j - 1, q = 0;
                const double rad2 = static_cast<double>(rad) * rad;
                while (k < hi || m > lo) {
                    // The pull weakens with distance from the winner. q is 0 for the direct
                    // neighbours, which get the full a; at rad 32 the next pair gets a * 1023 /
                    // 1024.
                    const double f = a * (rad2 - static_cast<double>(q) * q) / rad2;
                    ++q;
                    if (k < hi) Move(k++, f, b, g, r);
                    if (m > lo) Move(m--, f, b, g, r);
                }
            }
        }
        pos += step;
        while (pos >= n) pos -= n;
        if ((i + 1) % delta == 0) {
            // Integer steps: at factor 10 alphadec is 33, so alpha goes from 1024 to 993 first,
            // while radius goes from 2048 to 1980 and rad from 32 to 30. A rad of 1 or less is set
            // to 0, and from then on only the winner moves.
            alpha -= alpha / alphadec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
        }
    }
}

// Rounds the trained network to bytes, so 127.6 becomes 128, and notes each entry's original
// position in the fourth column. BuildIndex reorders the rows, so this has to run first.
void NeuQuant::FixPalette()
{
    for (int32_t i = 0; i < kNetSize; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            const double v = m_network[i][c] + 0.5;
            int32_t x = v >= 255.0 ? 255 : (v > 0.0 ? static_cast<int32_t>(v) : 0);
            m_colormap[i][c] = std::clamp(x, 0, 255);
        }
        m_colormap[i][3] = i;
    }
}

// Sorts the palette by green with a selection sort, then fills m_netindex so that a green value
// gives the position where Search should start.
void NeuQuant::BuildIndex()
{
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < kNetSize; ++i) {
        int32_t smallpos = i, smallval = m_colormap[i][1];
        for (int32_t j = i + 1; j < kNetSize; ++j) {
            if (m_colormap[j][1] < smallval) {
                smallpos = j;
                smallval = m_colormap[j][1];
            }
        }
        if (smallpos != i) {
            for (int32_t c = 0; c < 4; ++c) std::swap(m_colormap[i][c], m_colormap[smallpos][c]);
        }
        if (smallval != previous) {
            // A green value that occurs points to the middle of its run, and missing values point
            // to the next higher entry. If positions 5 to 7 have green 10 and position 8 has 14,
            // then m_netindex[10] is (5 + 8) >> 1 = 6 and values 11 to 13 give 8.
            m_netindex[previous] = (start + i) >> 1;
            for (int32_t k = previous + 1; k < smallval; ++k) m_netindex[k] = i;
            previous = smallval;
            start = i;
        }
    }
    m_netindex[previous] = (start + kNetSize - 1) >> 1;
    for (int32_t k = previous + 1; k < kNetSize; ++k) m_netindex[k] = kNetSize - 1;
}

// Walks outwards from the green start position, i upwards and j downwards. As rows are sorted by
// green, a direction ends once the green difference alone reaches the best distance. The starting
// 1000 exceeds the largest possible distance, 3 * 255 = 765, and on a tie the entry found first
// stays.
int32_t NeuQuant::Search(int32_t b, int32_t g, int32_t r) const
{
    int32_t bestd = 1000, best = -1;
    int32_t i = m_netindex[std::clamp(g, 0, 255)], j = i - 1;
    while (i < kNetSize || j >= 0) {
        if (i < kNetSize) {
            const int32_t* p = m_colormap[i];
            int32_t d = p[1] - g;
            if (d >= bestd) {
                i = kNetSize;
            } else {
                d = std::abs(d) + std::abs(p[0] - b);
                if (d < bestd) {
                    d += std::abs(p[2] - r);
                    if (d < bestd) {
                        bestd = d;
                        best = i;
                    }
                }
                ++i;
            }
        }
        if (j >= 0) {
            const int32_t* p = m_colormap[j];
            int32_t d = g - p[1];
            if (d >= bestd) {
                j = -1;
            } else {
                d = std::abs(d) + std::abs(p[0] - b);
                if (d < bestd) {
                    d += std::abs(p[2] - r);
                    if (d < bestd) {
                        bestd = d;
                        best = j;
                    }
                }
                --j;
            }
        }
    }
    return best < 0 ? 0 : best;
}

// ---- the GIF table -----------------------------------------------------------------------------

namespace {

// The index is the id scripts hold, and a null slot is free for reuse.
std::vector<GifFileType*> g_gifs;

// Packs 3 bits of red, 3 of green and 2 of blue: (200, 100, 50) gives 6 * 32 + 3 * 4 + 0 = 204. It
// must match the layout in FixedPalette.
int32_t PaletteIndex(uint32_t r, uint32_t g, uint32_t b)
{
    const int32_t ri = static_cast<int32_t>(static_cast<float>(r) * 8.0f / 256.0f);
    const int32_t gi = static_cast<int32_t>(static_cast<float>(g) * 8.0f / 256.0f);
    const int32_t bi = static_cast<int32_t>(static_cast<float>(b) * 4.0f / 256.0f);
    return ri * 32 + gi * 4 + bi;
}

void FixedPalette(GifColorType out[256])
{
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) {
                GifColorType& c = out[r * 32 + g * 4 + b];
                // Each entry is the middle of the range it stands for, so red step 6 becomes
                // floor(6.5 * 255 / 8) = 207.
                c.Red = static_cast<GifByteType>(std::floor((r + 0.5) * 255 / 8));
                c.Green = static_cast<GifByteType>(std::floor((g + 0.5) * 255 / 8));
                c.Blue = static_cast<GifByteType>(std::floor((b + 0.5) * 255 / 4));
            }
}

// UserData carries the buffer index itself, cast to a pointer, so it must never be dereferenced.
int BufferIndexOf(const GifFileType* gif) { return static_cast<int>(reinterpret_cast<intptr_t>(gif->UserData)); }

int Gif_WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int length)
{
    Buffer_WriteRawByIndex(BufferIndexOf(gif), bytes, length);
    // giflib takes any count other than length as a failed write.
    return length;
}

GifFileType* GifOf(int32_t id)
{
    if (id < 0 || id >= static_cast<int32_t>(g_gifs.size())) return nullptr;
    return g_gifs[id];
}

void F_GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc < 2) {
        Runtime_Error("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t w = Arg_GetInt32(argc, args, 0), h = Arg_GetInt32(argc, args, 1);
    int32_t background = 0;
    if (argc >= 3) {
        const uint32_t c = static_cast<uint32_t>(Arg_GetInt32(argc, args, 2));
        background = PaletteIndex(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
    // The file keeps the screen's size in 16-bit words: other sizes would be written as wrong ones.
    if (w < 0 || h < 0 || w > 65535 || h > 65535) return;
    int32_t id = -1;
    for (size_t i = 0; i < g_gifs.size(); ++i) {
        if (!g_gifs[i]) {
            id = static_cast<int32_t>(i);
            break;
        }
    }
    if (id < 0) {
        id = static_cast<int32_t>(g_gifs.size());
        // The table doubles when full: with 4 slots in use the new id is 4 and the size becomes 8.
        // If a later step fails, the new slots are simply null and the next open uses them.
        g_gifs.resize(g_gifs.empty() ? 1 : g_gifs.size() * 2, nullptr);
    }
    const int buffer = Buffer_Create(16384, 1, 1);
    if (buffer < 0) return;
    int error = 0;
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(buffer)), Gif_WriteToBuffer, &error);
    if (!gif) {
        Buffer_Free(buffer);
        return;
    }
    GifColorType palette[256];
    FixedPalette(palette);
    gif->SWidth = w;
    gif->SHeight = h;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = background;
    // giflib copies the palette here, so the local array may go out of scope.
    gif->SColorMap = GifMakeMapObject(256, palette);
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    g_gifs[id] = gif;
    RValue_AssignReal(&result, id);
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    GifFileType* gif = GifOf(Arg_GetInt32(argc, args, 0));
    const int32_t surface = Arg_GetInt32(argc, args, 1);
    const int32_t delay = Arg_GetInt32(argc, args, 2);
    int32_t x = 0, y = 0, sample = 10;
    if (argc >= 5) {
        x = Arg_GetInt32(argc, args, 3);
        y = Arg_GetInt32(argc, args, 4);
    }
    if (argc >= 6) {
        // Mode 0 skips the network and uses the fixed palette. The others set how many pixels
        // train it: one in 30, one in 10, or all of them for mode 3, the slowest.
        switch (Arg_GetInt32(argc, args, 5)) {
        case 0: sample = 0; break;
        case 1: sample = 30; break;
        case 2: sample = 10; break;
        case 3: sample = 1; break;
        default: sample = 10; break;
        }
    }
    if (!gif || !g_pfnGifSurfaceExists || !g_pfnGifSurfaceExists(surface)) return;
    GifSurfacePixels src;
    if (!g_pfnGifReadSurface || !g_pfnGifReadSurface(surface, &src)) return;
    if (src.format != 6) {
        DebugConsole.Output("gif_add_surface - can't add surface with format %s, must be %s\n", SurfaceFormat_Name(src.format),
                            "surface_rgba8unorm");
        return;
    }
    RValue_AssignReal(&result, 0);
    const int32_t W = src.width, H = src.height;
    // The pixel count must cover the whole surface, because the copy loops below check only
    // against W and H. The product is taken in 64 bits so that it cannot overflow.
    if (src.pixels.empty() || W <= 0 || H <= 0 || static_cast<int64_t>(src.pixels.size()) < static_cast<int64_t>(W) * H) return;
    const int32_t w = gif->SWidth, h = gif->SHeight;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Each frame is a raster of the screen's size: past the largest image the runtime holds, its
    // allocation fails and ends the game.
    if (n > IMAGE_MAX_PIXELS) {
        RValue_AssignReal(&result, -1);
        return;
    }
    // With the fixed palette, cells outside the surface keep this background index. The quantised
    // path overwrites every cell, and its outside cells are black because frame starts at 0.
    std::vector<GifByteType> raster(n, static_cast<GifByteType>(gif->SBackGroundColor));
    GifColorType colours[256];
    // x and y are where the cut starts on the surface and may be negative: with x = -10, surface
    // column 0 lands in GIF column 10.
    auto inside = [&](int32_t c, int32_t r) { return x + c >= 0 && x + c < W && y + r >= 0 && y + r < H; };
    if (sample == 0) {
        FixedPalette(colours);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                if (!inside(c, r)) continue;
                const uint32_t p = src.pixels[static_cast<size_t>(y + r) * W + (x + c)];
                raster[static_cast<size_t>(r) * w + c] = static_cast<GifByteType>(PaletteIndex(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF));
            }
    } else {
        std::vector<uint32_t> frame(n, 0);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                if (inside(c, r)) frame[static_cast<size_t>(r) * w + c] = src.pixels[static_cast<size_t>(y + r) * W + (x + c)];
        // 503 is the largest step Learn takes through the pixels. A GIF with zero width or height
        // also stops here.
        if (n < 503) {
            RValue_AssignReal(&result, -1);
            Runtime_Error("Gif too small");
            return;
        }
        auto nq = std::make_unique<NeuQuant>(frame.data(), static_cast<int32_t>(n), sample);
        nq->Learn();
        nq->FixPalette();
        nq->BuildIndex();
        for (int32_t i = 0; i < 256; ++i) {
            // Read after BuildIndex, so the colour table has the same order as the positions
            // Search returns. Column 2 holds bits 0-7, which is red.
            const int32_t* e = nq->Colour(i);
            colours[i].Red = static_cast<GifByteType>(e[2]);
            colours[i].Green = static_cast<GifByteType>(e[1]);
            colours[i].Blue = static_cast<GifByteType>(e[0]);
        }
        for (size_t i = 0; i < n; ++i) {
            const uint32_t p = frame[i];
            raster[i] = static_cast<GifByteType>(nq->Search((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
    }
    // The new frame belongs to the GIF, so its raster must come from malloc: giflib releases it
    // with free.
    SavedImage* image = GifMakeSavedImage(gif, nullptr);
    if (!image) return;
    image->ImageDesc.Left = 0;
    image->ImageDesc.Top = 0;
    image->ImageDesc.Width = w;
    image->ImageDesc.Height = h;
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = GifMakeMapObject(256, colours);
    image->RasterBits = static_cast<GifByteType*>(std::malloc(n));
    if (image->RasterBits && n) std::memcpy(image->RasterBits, raster.data(), n);
    // Sub-block 1 followed by a 16-bit loop count of 0, which players take as repeat forever.
    static const GifByteType kLoop[3] = {1, 0, 0};
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                         reinterpret_cast<unsigned char*>(const_cast<char*>("NETSCAPE2.0")));
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                         const_cast<GifByteType*>(kLoop));
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    // GIF delays are in hundredths of a second, so 20 shows the frame for 0.2 s.
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType gce[4];
    EGifGCBToExtension(&gcb, gce);
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4, gce);
}

// Writes the whole GIF into its buffer and releases the encoder; the buffer index, or -1.
int FinishGif(int32_t id)
{
    GifFileType* gif = GifOf(id);
    if (!gif) return -1;
    const int buffer = BufferIndexOf(gif);
    // The id is given up before encoding, so it cannot be used again whatever the outcome.
    g_gifs[id] = nullptr;
    // giflib leaves two things to the caller: the frames (closing a file being written does not
    // free them) and the screen colour map given to it (writing takes a copy).
    GifFileType frames{};
    // Copied before encoding, because on success gif itself has been freed and may not be read.
    frames.SavedImages = gif->SavedImages;
    frames.ImageCount = gif->ImageCount;
    ColorMapObject* screen = gif->SColorMap;
    if (EGifSpew(gif) != GIF_OK) {
        // EGifSpew closes the file on success only; closing frees the map the file holds then.
        if (gif->SColorMap == screen) screen = nullptr;
        gif->SavedImages = nullptr;
        gif->ImageCount = 0;
        int error = 0;
        EGifCloseFile(gif, &error);
    }
    GifFreeSavedImages(&frames);
    if (screen) GifFreeMapObject(screen);
    return buffer;
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    const int buffer = FinishGif(Arg_GetInt32(argc, args, 0));
    if (buffer < 0) return;
    const char* name = Arg_GetString(argc, args, 1);
    if (IBuffer* b = Buffer_Get(buffer)) b->Save(name, 0, b->m_UsedSize);
    Buffer_Free(buffer);
    RValue_AssignReal(&result, 0);
}

// The script receives the buffer and has to free it, whereas F_GifSave frees it after writing the
// file.
void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    const int buffer = FinishGif(Arg_GetInt32(argc, args, 0));
    if (buffer >= 0) RValue_AssignReal(&result, buffer);
}

}  // namespace

void Gif_InstallBuiltins() { Function_Misc_SetGifBuiltins(F_GifAddSurface, F_GifSave, F_GifSaveBuffer, F_GifOpen); }

void Gif_FreeAll()
{
    for (GifFileType*& gif : g_gifs) {
        if (!gif) continue;
        // Read before closing, which frees gif. The buffer is freed last because closing still
        // writes the GIF's end marker through Gif_WriteToBuffer.
        const int buffer = BufferIndexOf(gif);
        GifFreeSavedImages(gif);
        int error = 0;
        EGifCloseFile(gif, &error);
        Buffer_Free(buffer);
        gif = nullptr;
    }
    g_gifs.clear();
}
