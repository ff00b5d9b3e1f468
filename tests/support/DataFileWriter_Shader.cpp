// SHDR and FEDS chunks of a test data file (see DataFileWriter_Shader.h).
#include "tests/support/DataFileWriter_Shader.h"

#include <cstring>

namespace datafile {

namespace {

// Builds shader and effect chunks whose offset tables start as zeros and are filled slot by slot.
// ShaderBlobImage wraps one source in a container, and ShaderChunk stores such containers, or
// error texts, ahead of the entry that refers to them.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }

}  // namespace

std::vector<uint8_t> ShaderBlobImage(const std::string& source, const char tag[4])
{
    std::vector<uint8_t> blob(52 + source.size() + 1, 0);
    std::memcpy(blob.data(), tag, 4);
    // The size counts the closing zero byte: a 10-character source gives a 63-byte blob with 11
    // here.
    Put32(blob, 24, static_cast<uint32_t>(source.size() + 1));
    // The code begins right after the 52-byte header.
    Put32(blob, 48, 52);
    if (!source.empty()) std::memcpy(blob.data() + 52, source.data(), source.size());
    return blob;
}

ChunkWriter& ShaderChunk(DataFileWriter& w, const std::vector<ShaderSpec>& shaders)
{
    ChunkWriter& c = w.Chunk("SHDR");
    c.U32(static_cast<uint32_t>(shaders.size()));
    const uint32_t table = c.Size();
    for (size_t i = 0; i < shaders.size(); ++i) c.U32(0);
    for (size_t i = 0; i < shaders.size(); ++i) {
        const ShaderSpec& s = shaders[i];
        // The slot keeps the zero it was reserved with, and later shaders keep their index.
        if (s.empty) continue;
        // The stages first, then the entry that points at them.
        auto stage = [&](const std::string& source, const std::string& error, bool untagged) -> Label {
            // Texts and blobs can end at any byte, so the position is aligned before the label is
            // taken.
            c.Align(4);
            Label at = c.Here();
            // An error takes precedence over a source for the same stage. The two stages are
            // decided separately, so an error in one does not remove the other.
            if (!error.empty()) {
                c.Bytes(error.data(), error.size()).U8(0);
            } else if (!source.empty()) {
                std::vector<uint8_t> blob = ShaderBlobImage(source, untagged ? "DXBC" : "GL33");
                c.Bytes(blob.data(), blob.size());
            } else {
                return Label{};
            }
            return at;
        };
        const Label vs = stage(s.vertex, s.vertexError, s.vertexUntagged);
        const Label ps = stage(s.pixel, s.pixelError, false);
        // The pixel stage may have left an odd length, and the entry's words need alignment too.
        c.Align(4);
        c.RefAt(table + 4 * static_cast<uint32_t>(i), c.Here());
        c.Str(s.name).I32(s.type);
        for (int k = 0; k < 6; ++k) c.U32(0);
        c.Ref(vs).Ref(ps);
        c.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes) c.Str(a);
    }
    return c;
}

ChunkWriter& EffectsChunk(DataFileWriter& w, const std::vector<EffectSpec>& effects)
{
    ChunkWriter& c = w.Chunk("FEDS");
    c.U32(0).U32(static_cast<uint32_t>(effects.size()));
    const uint32_t table = c.Size();
    for (size_t i = 0; i < effects.size(); ++i) c.U32(0);
    for (size_t i = 0; i < effects.size(); ++i) {
        c.RefAt(table + 4 * static_cast<uint32_t>(i), c.Here());
        c.Str(effects[i].name).Str(effects[i].info);
    }
    return c;
}

}  // namespace datafile
