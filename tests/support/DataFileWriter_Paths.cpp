// The PATH chunk of a test data file (see DataFileWriter_Paths.h).
#include "tests/support/DataFileWriter_Paths.h"

namespace datafile {

// Writes the offset table in one pass and the path records in a second, both skipping absent paths
// so that offsets and records stay in step.
void PathChunk(DataFileWriter& w, const std::vector<std::optional<PathAssetSpec>>& paths)
{
    ChunkWriter& c = w.Chunk("PATH");
    const uint32_t n = static_cast<uint32_t>(paths.size());
    c.U32(n);
    uint32_t at = 4 + 4 * n;
    for (const auto& p : paths) {
        if (!p) {
            c.U32(0);
            continue;
        }
        c.Ref(c.At(at));
        // Five fixed words plus three floats per point. With three slots, the middle one absent
        // and two points in the first, records start at 16 and 60.
        at += 20 + 12 * static_cast<uint32_t>(p->points.size());
    }
    for (const auto& p : paths) {
        if (!p) continue;
        if (p->name.empty()) {
            c.U32(0);
        } else {
            c.Str(p->name);
        }
        c.I32(p->kind).U32(p->closed ? 1 : 0).I32(p->precision).U32(static_cast<uint32_t>(p->points.size()));
        for (const auto& pt : p->points) c.F32(pt[0]).F32(pt[1]).F32(pt[2]);
    }
}

}  // namespace datafile
