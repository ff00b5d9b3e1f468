// Animation curves: curves of channels of points, the global curve table, the ACRV chunk and the
// curve records embedded in sequence data, and the evaluation of a channel through its sample
// cache (linear, cubic Bezier, centripetal Catmull-Rom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sequence/Sequence_Base.h"

class CSequenceParameterTrack;
struct SeqReader;

enum CurveType : int32_t { CURVE_LINEAR = 0, CURVE_CATMULLROM = 1, CURVE_BEZIER = 2 };

struct CurveSample {
    float x, y;
};

class CCurvePoint : public CSequenceBaseClass {
public:
    float posx = 0, value = 0, bezierInX = 0, bezierInY = 0, bezierOutX = 0, bezierOutY = 0;
    CCurvePoint();
};

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    std::string name;
    bool hasName = false;
    int32_t type = CURVE_LINEAR;
    int32_t iterations = 16;
    std::vector<CCurvePoint*> points;
    std::vector<CurveSample> samples;  // empty: must be built

    CAnimCurveChannel();
    bool Mark(uint32_t* bitmap, int limit) override;
    void UpdateChangeStamp() override;

    bool NeedsRebuild();
    void RebuildSamples();
    // The value at a position (clamped to 0..1), through the sample cache.
    float Evaluate(float position);
    // Empties the cache and marks the channel changed (type, iterations and points setters).
    void Invalidate();
    const char* Name() const { return hasName ? name.c_str() : nullptr; }

private:
    void BuildBezier();
    void BuildCatmullRom();
    // NeedsRebuild's answer when true: rebuild, then re-stamp.
    void RebuildIfNeeded();
    friend class CAnimCurve;
};

class CAnimCurve : public CSequenceBaseClass {
public:
    int32_t index = -1;  // slot in the curve table, -1 when not in it
    std::string name;
    bool hasName = false;
    std::vector<CAnimCurveChannel*> channels;
    bool fromDataFile = false;
    bool inTable = false;  // holds a slot of the table (set and cleared on the main thread)

    CAnimCurve();
    ~CAnimCurve() override;
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void DetachWeakRefs() override;
    void UpdateChangeStamp() override;
    const char* Name() const { return hasName ? name.c_str() : nullptr; }

    // Appends the samples of channel c as points {scale x + offset, valueScale y} to a row of a
    // parameter track's point cache.
    void CopyChannelSamples(std::vector<CurveSample>& row, int32_t c, float offset, float scale, float valueScale);
};

// The global curve table.
namespace CAnimCurveManager {
// A new curve in the lowest free slot (index = slot), kept alive by the engine.
CAnimCurve* AddCurve();
// Takes a curve out of the table (a curve not in it is ignored).
void Remove(CAnimCurve* curve);
CAnimCurve* GetCurve(int32_t index);
bool Contains(const CAnimCurve* curve);
int32_t Capacity();
int32_t LiveCount();
// Empties the table (every curve handed back to the collector).
void Clear();
}  // namespace CAnimCurveManager

bool AnimCurve_Exists(int32_t index);
int32_t AnimCurve_Find(const char* name);
const char* AnimCurve_Name(int32_t index);

// The ACRV chunk; false (with a message in *why) when a count, offset or text lies outside the
// chunk or the file. file/fileSize: the whole data file image.
bool ACRV_Load(const uint8_t* body, uint32_t size, const uint8_t* file, size_t fileSize, const char** why);
// Reads an embedded curve record at the reader's cursor; null (the reader failed) on a bad record.
CAnimCurve* AnimCurve_ReadRecord(SeqReader& r, bool registerInTable);
