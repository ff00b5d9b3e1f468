// Animated GIF recording from surfaces: a table of GIFs being built, frames cut out of a
// surface (with a fixed 3-3-2 palette, or quantised per frame by a NeuQuant network with three
// reserved colours: black, white and the frame's first sample), written by giflib into a buffer.
#pragma once

#include <cstdint>
#include <vector>

// What recording needs of a surface. Both hooks are set by the surface engine; without them no
// surface exists for recording.
struct GifSurfacePixels {
    int32_t width = 0, height = 0;
    int32_t format = 6;              // surface format code (6: RGBA8)
    std::vector<uint32_t> pixels;    // RGBA8 words, red in bits 0-7 (left empty for other formats)
};
extern bool (*g_pfnGifSurfaceExists)(int32_t surface);
extern bool (*g_pfnGifReadSurface)(int32_t surface, GifSurfacePixels* out);

// Hands the four gif_* built-ins to the miscellaneous registration.
void Gif_InstallBuiltins();
// Frees every GIF still open (game end).
void Gif_FreeAll();

// The per-frame colour quantiser: learns a 256-colour palette from RGBA8 words (sample factor
// 1..30), then maps colours to positions in the sorted palette.
class NeuQuant {
public:
    NeuQuant(const uint32_t* pixels, int32_t count, int32_t sampleFactor);
    void Learn();
    void FixPalette();
    void BuildIndex();
    // The palette position nearest to a colour (components: bits 16-23, 8-15, 0-7 of a word).
    int32_t Search(int32_t b, int32_t g, int32_t r) const;
    // Palette entry i after BuildIndex: {bits 16-23, bits 8-15, bits 0-7, original position}.
    const int32_t* Colour(int32_t i) const { return m_colormap[i]; }

private:
    int32_t Contest(double b, double g, double r);
    void Move(int32_t i, double f, double b, double g, double r);

    const uint32_t* m_pixels;
    int32_t m_count;
    int32_t m_sample;
    double m_network[256][3];
    double m_bias[256];
    double m_freq[256];
    int32_t m_colormap[256][4];
    int32_t m_netindex[256];
};
