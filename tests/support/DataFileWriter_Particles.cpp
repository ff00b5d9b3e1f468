// The particle-asset chunks of a test data file.
#include "tests/support/DataFileWriter_Particles.h"

namespace datafile {

// Writes emitter and system assets as two independent chunks, each opening with version 1, a count
// and a table of record offsets. The offsets are worked out before any record is written, so the
// sizes used for them must match the fields written afterwards.
ChunkWriter& EmitterAssetChunk(DataFileWriter& w, const std::vector<EmitterAssetSpec>& emitters)
{
    ChunkWriter& c = w.Chunk("PSEM");
    const uint32_t n = static_cast<uint32_t>(emitters.size());
    c.U32(1).U32(n);
    const uint32_t first = 8 + 4 * n;
    // Each record is 48 words, 0xC0 bytes; a field added below needs a larger stride here, or
    // later offsets miss their records. With two emitters the records start at 16 and 208.
    for (uint32_t i = 0; i < n; ++i) c.Ref(c.At(first + 0xC0 * i));
    for (const EmitterAssetSpec& e : emitters) {
        c.Str(e.name).U32(e.enabled).I32(e.mode).I32(e.number).I32(e.distribution).I32(e.regionShape);
        c.F32(e.cx).F32(e.cy).F32(e.width).F32(e.height).U32(0);
        c.I32(e.sprite).I32(e.shape).F32(e.frame).U32(e.animate).U32(e.stretch).U32(e.random);
        c.U32(e.colour1).U32(e.colour2).U32(e.colour3).U32(e.additive);
        c.F32(e.lifeMin).F32(e.lifeMax).F32(e.xscale).F32(e.yscale);
        c.F32(e.sizeMin).F32(e.sizeMax).F32(e.sizeIncr).F32(e.sizeWiggle);
        c.F32(e.speedMin).F32(e.speedMax).F32(e.speedIncr).F32(e.speedWiggle);
        c.F32(e.gravAmount).F32(e.gravDir);
        c.F32(e.dirMin).F32(e.dirMax).F32(e.dirIncr).F32(e.dirWiggle);
        c.F32(e.angMin).F32(e.angMax).F32(e.angIncr).F32(e.angWiggle).U32(e.angRelative);
        c.I32(e.deathType).I32(e.deathNumber).I32(e.stepType).I32(e.stepNumber);
    }
    return c;
}

ChunkWriter& SystemAssetChunk(DataFileWriter& w, const std::vector<SystemAssetSpec>& systems)
{
    ChunkWriter& c = w.Chunk("PSYS");
    const uint32_t n = static_cast<uint32_t>(systems.size());
    c.U32(1).U32(n);
    // Records vary in length: 0x14 bytes for the five fixed words plus 4 per emitter. Two systems
    // with 3 and 0 emitters start at 16 and 48.
    uint32_t at = 8 + 4 * n;
    for (const SystemAssetSpec& s : systems) {
        c.Ref(c.At(at));
        at += 0x14 + 4 * static_cast<uint32_t>(s.emitters.size());
    }
    for (const SystemAssetSpec& s : systems) {
        if (s.name.empty()) c.U32(0);
        else c.Str(s.name);
        c.I32(s.xorigin).I32(s.yorigin).U32(s.newestFirst).U32(static_cast<uint32_t>(s.emitters.size()));
        for (int32_t e : s.emitters) c.I32(e);
    }
    return c;
}

}  // namespace datafile
