// A path resource: control points with speeds, straight or smooth, open or closed, and the
// curve derived from them (curve points with the distance along the curve at each). Every
// edit rebuilds the curve, so positions along the path are one scan and one interpolation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PathPoint {
    float x, y, speed;
};

struct PathCurvePoint {
    float x, y, speed, length;
};

class CPath {
public:
    CPath() = default;

    int32_t GetNumber() const { return (int32_t)m_points.size(); }
    int32_t GetKind() const { return m_kind; }
    bool IsClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    float GetLength() const { return m_length; }
    int32_t GetCurveCount() const { return (int32_t)m_curve.size(); }
    const PathCurvePoint& GetCurvePoint(int32_t i) const { return m_curve[(size_t)i]; }
    // Control point i; the shared default {0, 0, 1} outside the point list.
    const PathPoint& GetPoint(int32_t i) const;
    // x, y and speed (percent) at fraction f of the length; (0, 0, 100) without a curve.
    void GetPosition(float f, float* x, float* y, float* speed) const;
    float GetX(float f) const;
    float GetY(float f) const;
    float GetSpeed(float f) const;
    // Centre of the control points' bounding box.
    void GetCentre(float* cx, float* cy) const;

    int32_t AddPoint(float x, float y, float speed);
    void InsertPoint(int32_t i, float x, float y, float speed);
    void ChangePoint(int32_t i, float x, float y, float speed);
    void DeletePoint(int32_t i);
    // Empties the points and the curve; kind, closed and precision stay.
    void Clear();
    void Append(const CPath* other);
    void Assign(const CPath& other);
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision);
    void Reverse();
    void Shift(float dx, float dy);
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Rescale(float sx, float sy);
    // Fills the path from stored fields (the data file): kind and precision as given.
    void Load(int32_t kind, bool closed, int32_t precision, const PathPoint* points, int32_t count);
    // Draws the curve as one line strip of vertices about 4 pixels apart, in the current draw
    // colour and depth: moved so that its start lies at (x, y), or (absolute) offset by (x, y).
    void Draw(float x, float y, bool absolute) const;

private:
    void ComputeCurve();
    // Appends one point to a straight curve: the same points and running lengths as a rebuild.
    void AppendStraight(const PathPoint& p);
    void ComputeSmooth();
    void SubdivideCurve(int32_t depth, const PathPoint& s, const PathPoint& b, const PathPoint& e);
    void AddCurvePoint(float x, float y, float speed) { m_curve.push_back({x, y, speed, 0.0f}); }

    std::vector<PathPoint> m_points;
    std::vector<PathCurvePoint> m_curve;
    int32_t m_kind = 0;        // 0 straight, 1 smooth (other stored values build straight)
    bool m_closed = true;
    int32_t m_precision = 4;   // subdivision depth of smooth pieces
    float m_length = 0;
};
