// The audio chunks of a test data file.
#include "tests/support/DataFileWriter_Audio.h"

namespace datafile {

namespace {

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
    for (const SoundSpec& s : sounds) {
        c.Str(s.name).I32(s.kind).U32(0).Str(s.fileName).U32(0).F32(s.volume).U32(0).I32(s.group).I32(s.audioIndex);
    }
    return c;
}

ChunkWriter& AudioGroupChunk(DataFileWriter& w, const std::vector<std::string>& names)
{
    ChunkWriter& c = w.Chunk("AGRP");
    const uint32_t n = static_cast<uint32_t>(names.size());
    c.U32(n);
    for (uint32_t i = 0; i < n; ++i) c.Ref(c.At(4 + 4 * n + 4 * i));
    for (const std::string& name : names) c.Str(name);
    return c;
}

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
    PutU32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, static_cast<uint16_t>(channels));
    PutU32(out, static_cast<uint32_t>(rate));
    PutU32(out, static_cast<uint32_t>(rate * channels * 2));
    PutU16(out, static_cast<uint16_t>(channels * 2));
    PutU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutU32(out, dataBytes);
    for (int16_t s : samples) PutU16(out, static_cast<uint16_t>(s));
    return out;
}

}  // namespace datafile
