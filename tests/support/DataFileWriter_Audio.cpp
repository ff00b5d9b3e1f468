// The audio chunks of a test data file, audio group files, and Ogg Vorbis images made with the
// encoder at test time.
#include "tests/support/DataFileWriter_Audio.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/support/ChildProcess.h"

namespace datafile {

namespace {

// Low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Offsets are worked out before any entry exists, which is possible because each entry is nine
// 4-byte words. With three sounds the first entry is at 4 + 12 = 16 and the third at 16 + 72 = 88.
// Adding a field means changing the 36 as well.
ChunkWriter& SoundChunk(DataFileWriter& w, const std::vector<SoundSpec>& sounds)
{
    ChunkWriter& c = w.Chunk("SOND");
    const uint32_t n = static_cast<uint32_t>(sounds.size());
    c.U32(n);
    const uint32_t first = 4 + 4 * n;
    for (uint32_t i = 0; i < n; ++i) {
        if (sounds[i].empty) c.U32(0);
        else c.Ref(c.At(first + 36 * i));
    }
    // Empty sounds are written here too, though their offset is 0. The positions above count every
    // sound, so skipping one would shift all entries after it.
    for (const SoundSpec& s : sounds) {
        c.Str(s.name).I32(s.kind).U32(0).Str(s.fileName).U32(0).F32(s.volume).U32(0).I32(s.group).I32(s.audioIndex);
    }
    return c;
}

// An entry is a single word, the reference to the name, so with three groups the table ends at 16
// and the entries stand at 16, 20 and 24.
ChunkWriter& AudioGroupChunk(DataFileWriter& w, const std::vector<std::string>& names)
{
    ChunkWriter& c = w.Chunk("AGRP");
    const uint32_t n = static_cast<uint32_t>(names.size());
    c.U32(n);
    for (uint32_t i = 0; i < n; ++i) c.Ref(c.At(4 + 4 * n + 4 * i));
    for (const std::string& name : names) c.Str(name);
    return c;
}

// The first loop computes positions and the second writes the data. Both have to skip empty images
// and round sizes up to 4 in the same way, or the offsets would miss their entries.
ChunkWriter& AudioChunk(DataFileWriter& w, const std::vector<std::vector<uint8_t>>& images)
{
    ChunkWriter& c = w.Chunk("AUDO");
    const uint32_t n = static_cast<uint32_t>(images.size());
    c.U32(n);
    uint32_t at = 4 + 4 * n;
    for (const std::vector<uint8_t>& image : images) {
        if (image.empty()) {
            c.U32(0);
            continue;
        }
        c.Ref(c.At(at));
        // Two images of 5 and 8 bytes start at 12 and 24: the first takes its length word plus 5
        // bytes padded to 8. The length word itself keeps the unpadded 5.
        at += 4 + static_cast<uint32_t>((image.size() + 3) & ~size_t(3));
    }
    for (const std::vector<uint8_t>& image : images) {
        if (image.empty()) continue;
        c.U32(static_cast<uint32_t>(image.size())).Bytes(image.data(), image.size());
        c.Zeros(((image.size() + 3) & ~size_t(3)) - image.size());
    }
    return c;
}

std::vector<uint8_t> WavImage16(int channels, int rate, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // RIFF sizes leave out the first 8 bytes of the file, so the 44-byte header counts as 36 here.
    PutU32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, static_cast<uint16_t>(channels));
    PutU32(out, static_cast<uint32_t>(rate));
    // Bytes per second, then bytes per frame: 44100 Hz in stereo gives 176400 and 4.
    PutU32(out, static_cast<uint32_t>(rate * channels * 2));
    PutU16(out, static_cast<uint16_t>(channels * 2));
    PutU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutU32(out, dataBytes);
    for (int16_t s : samples) PutU16(out, static_cast<uint16_t>(s));
    return out;
}

// The body is built first because both size words in front of it depend on its final length.
std::vector<uint8_t> AudioGroupFile(const std::vector<std::vector<uint8_t>>& images)
{
    const uint32_t n = static_cast<uint32_t>(images.size());
    std::vector<uint8_t> body;
    PutU32(body, n);
    uint32_t at = 16 + 4 + 4 * n;  // entries follow the offset table; offsets count from the file start
    for (const std::vector<uint8_t>& image : images) {
        PutU32(body, image.empty() ? 0 : at);
        if (!image.empty()) at += 4 + static_cast<uint32_t>((image.size() + 3) & ~size_t(3));
    }
    for (const std::vector<uint8_t>& image : images) {
        if (image.empty()) continue;
        PutU32(body, static_cast<uint32_t>(image.size()));
        body.insert(body.end(), image.begin(), image.end());
        // Padding is measured within the body, which also aligns the file position since the
        // header before it is 16 bytes.
        body.resize((body.size() + 3) & ~size_t(3), 0);
    }
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M'};
    // Counts everything after this word: the AUDO tag, its size word and the body.
    PutU32(out, static_cast<uint32_t>(8 + body.size()));
    out.insert(out.end(), {'A', 'U', 'D', 'O'});
    PutU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<int16_t> SineSamples(int channels, int rate, int frames, double hz, int amplitude, int noise)
{
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(frames * channels));
    // The fixed start value makes each call with the same arguments return the same samples.
    uint32_t seed = 12345;
    for (int i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(2.0 * M_PI * hz * i / rate);
        if (noise > 0) {
            seed = seed * 1664525u + 1013904223u;
            // With noise 100 the remainder is 0 to 200, so the sum moves by -100 to 100. Amplitude
            // plus noise has to stay within 32767 to fit the 16-bit sample.
            v += static_cast<int>(seed >> 16) % (2 * noise + 1) - noise;
        }
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>(std::lround(v)));
    }
    return out;
}

std::vector<uint8_t> EncodeOggSine(const std::string& dir, int channels, int rate, int frames, double hz,
                                   std::string* error, int noise)
{
    // The parameters are part of the name so that images of different shape can share one
    // directory.
    const std::string stem = dir + "/sine_" + std::to_string(channels) + "_" + std::to_string(rate) + "_" +
                             std::to_string(frames) + "_" + std::to_string(static_cast<int>(hz)) + "_" +
                             std::to_string(noise);
    const std::vector<uint8_t> wav = WavImage16(channels, rate, SineSamples(channels, rate, frames, hz, 12000, noise));
    {
        // The inner scope closes the stream, so the whole WAV is on disk before the encoder opens
        // it.
        std::ofstream f(stem + ".wav", std::ios::binary);
        f.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }
    const ChildResult r = RunChild("/usr/bin/oggenc", {"-Q", "-q", "4", "-o", stem + ".ogg", stem + ".wav"}, {}, 60000);
    if (r.exitCode != 0) {
        // The caller may pass a null error pointer; the empty result alone then tells of the
        // failure.
        if (error) *error = "oggenc failed (" + std::to_string(r.exitCode) + "): " + r.err;
        return {};
    }
    std::ifstream in(stem + ".ogg", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace datafile
