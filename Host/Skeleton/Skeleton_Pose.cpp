// Posed skeletons: setup pose, skins, bone world transforms for every inherit mode, world
// vertices of attachments, bounding polygons and triangle clipping.
#include <algorithm>
#include <cmath>

#include "Host/Skeleton/Skeleton.h"

namespace skel {

namespace {

// Turns skeleton data into drawable geometry. A Skeleton starts from the setup pose, resolves
// attachments through its skin and the default skin, and builds a 2x2 matrix plus world position
// for every active bone. Those matrices then carry region corners, meshes, bounding polygons and
// clip polygons into world space, so UpdateWorldTransform has to run after pose changes and before
// any vertex, Bounds or Clipper work. Bounds keeps world polygons with a surrounding box for point
// and segment queries. Clipper splits a clip polygon into convex triangles at ClipStart and cuts
// meshes against them until its end slot is reached.
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979323846f;

float CosD(float d) { return std::cos(d * kDegRad); }
float SinD(float d) { return std::sin(d * kDegRad); }
// The result is in degrees from -180 to 180, so a rotation of 270 reads back as -90.
float Atan2D(float y, float x) { return std::atan2(y, x) * kRadDeg; }

}  // namespace

float Bone::WorldRotationX() const { return Atan2D(c, a); }
float Bone::WorldRotationY() const { return Atan2D(d, b); }
// This is the length of the matrix's first column, so it is never negative: a mirrored bone
// reports the same scale as an unmirrored one.
float Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

// Deform offsets belong to the vertex layout of one source, so they are dropped on a change to
// null, from null, or to an attachment with another deformSource. Setting the same attachment
// again keeps them.
void Slot::SetAttachment(const Attachment* a)
{
    if (a == attachment) return;
    // Deform keys stay only when both attachments take them from the same source.
    if (!a || !attachment || a->deformSource != attachment->deformSource) deform.clear();
    attachment = a;
}

// Bones and slots hold pointers into d's arrays, so d must outlive the skeleton and those arrays
// must not be reallocated. The data pointers and parent indexes are filled first because
// UpdateActive and SetToSetupPose read them.
Skeleton::Skeleton(const SkeletonData* d) : data(d)
{
    bones.resize(d->bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        bones[i].data = &d->bones[i];
        bones[i].parent = d->bones[i].parent;
    }
    slots.resize(d->slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].data = &d->slots[i];
        slots[i].bone = d->slots[i].bone;
    }
    UpdateActive();
    SetToSetupPose();
}

// Bones that need a skin start inactive. Each bone listed by the current skin is then switched on
// together with its whole parent chain, since a child's matrix is built from its parent's. A
// negative parent index ends the walk.
void Skeleton::UpdateActive()
{
    for (Bone& b : bones) b.active = !b.data->skinRequired;
    if (skin)
        for (int bi : skin->bones) {
            int i = bi;
            while (i >= 0) {
                bones[static_cast<size_t>(i)].active = true;
                i = bones[static_cast<size_t>(i)].parent;
            }
        }
}

void Skeleton::SetToSetupPose()
{
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

// Resets only local values and constraint mixes. World matrices stay as they were until the next
// UpdateWorldTransform.
void Skeleton::SetBonesToSetupPose()
{
    for (Bone& b : bones) {
        const BoneData& d = *b.data;
        b.x = d.x, b.y = d.y, b.rotation = d.rotation, b.scaleX = d.scaleX, b.scaleY = d.scaleY, b.shearX = d.shearX, b.shearY = d.shearY;
    }
    // Constraints take their data values.
    ik.resize(data->ikConstraints.size());
    // Resizing and refilling here means the constraint state matches the data arrays index for
    // index, also on the first call from the constructor.
    for (size_t i = 0; i < ik.size(); ++i) ik[i] = {data->ikConstraints[i].mix, data->ikConstraints[i].bendDirection};
    transform.resize(data->transformConstraints.size());
    for (size_t i = 0; i < transform.size(); ++i) {
        const TransformConstraintData& c = data->transformConstraints[i];
        transform[i] = {{c.mixRotate, c.mixX, c.mixY, c.mixScaleX, c.mixScaleY, c.mixShearY}};
    }
}

void Skeleton::SetSlotsToSetupPose()
{
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot& s = slots[i];
        // The draw order goes back to slot order, so slot 3 is drawn fourth.
        drawOrder[i] = static_cast<int>(i);
        std::copy(s.data->color, s.data->color + 4, s.color);
        std::copy(s.data->dark, s.data->dark + 3, s.dark);
        // The attachment is assigned directly and not through SetAttachment. The deform is cleared
        // regardless, even when the setup attachment equals the one already shown.
        s.attachment = nullptr;
        s.deform.clear();
        if (!s.data->attachmentName.empty()) s.attachment = GetAttachment(static_cast<int>(i), s.data->attachmentName);
    }
}

// The current skin wins, and the default skin fills in what it lacks. The result can be null,
// which leaves the slot showing nothing.
const Attachment* Skeleton::GetAttachment(int slot, const std::string& name) const
{
    if (skin)
        if (const Attachment* a = skin->Get(slot, name)) return a;
    if (data->defaultSkin) return data->defaultSkin->Get(slot, name);
    return nullptr;
}

// Changes the skin without resetting the pose. With an old skin, only slots still showing one of
// its attachments are switched, so attachments set from elsewhere stay. Without one, slots take
// the new skin's version of their setup attachment. A null skin leaves slots as they are and
// changes only later lookups and the active bones.
void Skeleton::SetSkin(const Skin* newSkin)
{
    if (newSkin == skin) return;
    if (newSkin) {
        if (skin) {
            // Slots showing an attachment of the old skin take the new skin's of the same key.
            for (const auto& [key, att] : skin->attachments) {
                Slot& s = slots[static_cast<size_t>(key.first)];
                if (s.attachment == att)
                    if (const Attachment* a = newSkin->Get(key.first, key.second)) s.SetAttachment(a);
            }
        } else {
            for (size_t i = 0; i < slots.size(); ++i)
                if (!slots[i].data->attachmentName.empty())
                    if (const Attachment* a = newSkin->Get(static_cast<int>(i), slots[i].data->attachmentName)) slots[i].SetAttachment(a);
        }
    }
    skin = newSkin;
    // Has to follow the assignment, because it reads the bone list of the current skin.
    UpdateActive();
}

// An unknown name returns false and leaves the current skin in place.
bool Skeleton::SetSkin(const std::string& name)
{
    const Skin* s = data->FindSkin(name);
    if (!s) return false;
    SetSkin(s);
    return true;
}

// Builds one bone's world matrix from its local pose and its parent's world matrix, which must
// already be current. Columns (a, c) and (b, d) are the world images of the local x and y axes.
void Skeleton::UpdateBone(Bone& bone)
{
    // A y-down target is handled by negating the y scale. With both scales 1 and yDown set, SY is
    // -1, so a root bone rotated by 90 gets a = 0 and c = -1 and its WorldRotationX reads -90.
    const float SX = scaleX, SY = yDown ? -scaleY : scaleY;
    const float r = bone.rotation, sx = bone.scaleX, sy = bone.scaleY, hx = bone.shearX, hy = bone.shearY;
    bone.appliedRotation = r;
    // A root bone takes the skeleton's scale and position here. Descendants receive both through
    // the parent matrix.
    if (bone.parent < 0) {
        bone.a = CosD(r + hx) * sx * SX;
        bone.b = CosD(r + 90 + hy) * sy * SX;
        bone.c = SinD(r + hx) * sx * SY;
        bone.d = SinD(r + 90 + hy) * sy * SY;
        bone.worldX = bone.x * SX + x;
        bone.worldY = bone.y * SY + y;
        return;
    }
    const Bone& p = bones[static_cast<size_t>(bone.parent)];
    float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
    // Position follows the full parent matrix in every inherit mode. The modes differ only in how
    // the 2x2 part is built.
    bone.worldX = pa * bone.x + pb * bone.y + p.worldX;
    bone.worldY = pc * bone.x + pd * bone.y + p.worldY;
    switch (bone.data->inherit) {
    case Inherit::Normal: {
        const float la = CosD(r + hx) * sx, lb = CosD(r + 90 + hy) * sy, lc = SinD(r + hx) * sx, ld = SinD(r + 90 + hy) * sy;
        bone.a = pa * la + pb * lc;
        bone.b = pa * lb + pb * ld;
        bone.c = pc * la + pd * lc;
        bone.d = pc * lb + pd * ld;
        // Returns before the scaling at the end of the function: the parent matrix already
        // contains SX and SY, and multiplying again would apply them twice.
        return;
    }
    case Inherit::OnlyTranslation:
        // The axes come from the local pose alone, as for a root bone. The skeleton scale is added
        // after the switch.
        bone.a = CosD(r + hx) * sx;
        bone.b = CosD(r + 90 + hy) * sy;
        bone.c = SinD(r + hx) * sx;
        bone.d = SinD(r + 90 + hy) * sy;
        break;
    case Inherit::NoRotationOrReflection: {
        float s = pa * pa + pc * pc, prx;
        // The parent's x axis is usable only when its squared length is above this threshold, as
        // the next step divides by it. Otherwise the angle is taken from the y axis and the x axis
        // is treated as zero.
        if (s > 0.0001f) {
            // The absolute determinant drops the parent's mirroring. Dividing by the squared x
            // length gives the factor that turns the x axis into a perpendicular y axis enclosing
            // the same area.
            s = std::fabs(pa * pd - pb * pc) / s;
            pa /= SX;
            pc /= SY;
            pb = pc * s;
            pd = pa * s;
            prx = Atan2D(pc, pa);
        } else {
            pa = 0;
            pc = 0;
            prx = 90 - Atan2D(pd, pb);
        }
        // Subtracting the parent's angle cancels the rotation that the parent axes bring back in
        // when the matrices are multiplied below.
        const float rx = r + hx - prx, ry = r + hy - prx + 90;
        const float la = CosD(rx) * sx, lb = CosD(ry) * sy, lc = SinD(rx) * sx, ld = SinD(ry) * sy;
        bone.a = pa * la - pb * lc;
        bone.b = pa * lb - pb * ld;
        bone.c = pc * la + pd * lc;
        bone.d = pc * lb + pd * ld;
        break;
    }
    case Inherit::NoScale:
    case Inherit::NoScaleOrReflection: {
        const float cs = CosD(r), sn = SinD(r);
        // Carries the bone's rotated x direction through the parent and divides out the skeleton
        // scale, which is put back after the switch.
        float za = (pa * cs + pb * sn) / SX, zc = (pc * cs + pd * sn) / SY;
        float s = std::sqrt(za * za + zc * zc);
        // Normalises the direction to length 1, which removes the parent's scale. A near-zero
        // length is not inverted, so the division cannot blow up and the bone collapses instead.
        if (s > 0.00001f) s = 1 / s;
        za *= s;
        zc *= s;
        s = std::sqrt(za * za + zc * zc);
        // The parent counts as mirrored only if its determinant sign differs from the one the
        // skeleton scale alone produces. With SX = 1 and SY = -1 an unmirrored parent has a
        // negative determinant, so nothing is flipped. A real mirror makes s negative and points
        // the y axis the other way.
        if (bone.data->inherit == Inherit::NoScale && ((pa * pd - pb * pc < 0) != ((SX < 0) != (SY < 0)))) s = -s;
        // The y axis is rebuilt at 90 degrees to the x axis, so shear in the parent does not carry
        // over. Rotation is already in these axes, which is why only local shear and scale are
        // applied below.
        const float q = 90 + Atan2D(zc, za);
        const float zb = CosD(q) * s, zd = SinD(q) * s;
        const float la = CosD(hx) * sx, lb = CosD(90 + hy) * sy, lc = SinD(hx) * sx, ld = SinD(90 + hy) * sy;
        bone.a = za * la + zb * lc;
        bone.b = za * lb + zb * ld;
        bone.c = zc * la + zd * lc;
        bone.d = zc * lb + zd * ld;
        break;
    }
    }
    bone.a *= SX;
    bone.b *= SX;
    bone.c *= SY;
    bone.d *= SY;
}

// Walks bones in array order, so a parent has to stand before its children or they would use its
// matrix from the previous pass. Inactive bones keep their old matrices. Constraints run last, on
// finished world transforms.
void Skeleton::UpdateWorldTransform()
{
    for (Bone& b : bones)
        if (b.active) UpdateBone(b);
    if (!data->ikConstraints.empty() || !data->transformConstraints.empty()) ApplyConstraints();
}

// Applies the inverse of the bone's matrix. With a = 2, d = 4, b = c = 0 and the bone at (10, 0),
// the world point (14, 8) gives dx = 4, dy = 8 and det = 8, hence local (2, 2).
void Skeleton::WorldToLocal(const Bone& bone, float wx, float wy, float& lx, float& ly) const
{
    const float det = bone.a * bone.d - bone.b * bone.c;
    // A bone scaled to zero on an axis has no inverse, so the local point is reported as (0, 0).
    if (det == 0) {
        lx = ly = 0;
        return;
    }
    const float inv = 1 / det, dx = wx - bone.worldX, dy = wy - bone.worldY;
    lx = dx * bone.d * inv - dy * bone.b * inv;
    ly = dy * bone.a * inv - dx * bone.c * inv;
}

// Writes eight floats to out, an x and y for each corner.
void ComputeRegionWorldVertices(const Skeleton&, const Bone& bone, const Attachment& att, float* out)
{
    // offset holds BL, TL, TR, BR; the output order is BR, BL, TL, TR.
    static const int order[4] = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        const float ox = att.offset[2 * order[i]], oy = att.offset[2 * order[i] + 1];
        out[2 * i] = ox * bone.a + oy * bone.b + bone.worldX;
        out[2 * i + 1] = ox * bone.c + oy * bone.d + bone.worldY;
    }
}

// start and count are in floats, two per vertex, and output begins at out[0] whatever start is.
// Vertices without bones follow the slot's bone. Weighted ones sum the results of several bones,
// and the weights are used as stored, without normalising.
void ComputeWorldVertices(const Skeleton& sk, const Slot& slot, const Attachment& att, int start, int count, float* out)
{
    // A deform of the wrong size is ignored. Weighted vertices store x, y and weight per influence
    // while the deform stores only x and y, so 12 vertex floats mean 4 influences and need 8
    // deform floats.
    const bool deformed = !slot.deform.empty() && slot.deform.size() == (att.bones.empty() ? att.vertices.size() : att.vertices.size() / 3 * 2);
    if (att.bones.empty()) {
        const Bone& bone = sk.bones[static_cast<size_t>(slot.bone)];
        // Here the deform replaces the vertex positions, while in the weighted case below it is
        // added to them.
        const std::vector<float>& v = deformed ? slot.deform : att.vertices;
        for (int i = start, w = 0; i < start + count && i + 1 < static_cast<int>(v.size()); i += 2, w += 2) {
            const float vx = v[static_cast<size_t>(i)], vy = v[static_cast<size_t>(i) + 1];
            out[w] = vx * bone.a + vy * bone.b + bone.worldX;
            out[w + 1] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    // Skip the influences of the vertices before start.
    size_t v = 0, b = 0, f = 0;
    for (int i = 0; i < start; i += 2) {
        const int k = att.bones[v];
        v += static_cast<size_t>(k) + 1;
        b += static_cast<size_t>(k) * 3;
        f += static_cast<size_t>(k) * 2;
    }
    for (int w = 0; w < count && v < att.bones.size(); w += 2) {
        float wx = 0, wy = 0;
        const int k = att.bones[v++];
        for (int j = 0; j < k; ++j, ++v, b += 3, f += 2) {
            const Bone& bone = sk.bones[static_cast<size_t>(att.bones[v])];
            float vx = att.vertices[b], vy = att.vertices[b + 1];
            const float weight = att.vertices[b + 2];
            if (deformed) {
                vx += slot.deform[f];
                vy += slot.deform[f + 1];
            }
            wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
            wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// ---- bounds -----------------------------------------------------------------------------------

void Bounds::Update(const Skeleton& sk, bool updateAabb)
{
    polygons.clear();
    for (const Slot& s : sk.slots) {
        if (!sk.bones[static_cast<size_t>(s.bone)].active || !s.attachment || s.attachment->type != AttachmentType::BoundingBox) continue;
        BoundsPolygon p;
        p.attachment = s.attachment;
        p.points.resize(static_cast<size_t>(s.attachment->worldVerticesLength));
        ComputeWorldVertices(sk, s, *s.attachment, 0, s.attachment->worldVerticesLength, p.points.data());
        polygons.push_back(std::move(p));
    }
    if (updateAabb) ComputeBox();
}

void Bounds::ComputeBox()
{
    // The extremes start reversed so that the first point replaces all four. If no point is found,
    // the box becomes zero instead of keeping them.
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    bool any = false;
    for (const BoundsPolygon& p : polygons)
        for (size_t i = 0; i + 1 < p.points.size(); i += 2) {
            any = true;
            minX = std::min(minX, p.points[i]);
            maxX = std::max(maxX, p.points[i]);
            minY = std::min(minY, p.points[i + 1]);
            maxY = std::max(maxY, p.points[i + 1]);
        }
    if (!any) minX = minY = maxX = maxY = 0;
}

// Counts the edges crossed to the left of the point; an odd count means inside. For the square
// (0,0), (4,0), (4,4), (0,4) and the point (1, 2), only the edge at x = 0 lies to the left, so the
// result is true.
bool PolygonContainsPoint(const std::vector<float>& poly, float x, float y)
{
    const size_t n = poly.size() / 2;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = poly[2 * i], yi = poly[2 * i + 1], xj = poly[2 * j], yj = poly[2 * j + 1];
        // One end must be strictly below y and the other at or above it, so a vertex level with
        // the point is not counted twice. This also skips horizontal edges and keeps yj - yi from
        // being zero in the division.
        if (((yi < y && yj >= y) || (yj < y && yi >= y)) && (xi <= x || xj <= x))
            if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
    }
    return inside;
}

// Tests the segment against each edge, including the closing one. A segment lying wholly inside
// the polygon and touching no edge gives false.
bool PolygonIntersectsSegment(const std::vector<float>& poly, float x1, float y1, float x2, float y2)
{
    // Orientation tests (touching counts as crossing), exact for axis-aligned segments.
    auto orient = [](double ax, double ay, double bx, double by, double cx, double cy) {
        const double v = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        return v > 0 ? 1 : v < 0 ? -1 : 0;
    };
    auto onSegment = [](double ax, double ay, double bx, double by, double px, double py) {
        return std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py && py <= std::max(ay, by);
    };
    const size_t n = poly.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        const double x3 = poly[2 * i], y3 = poly[2 * i + 1], x4 = poly[2 * j], y4 = poly[2 * j + 1];
        const int o1 = orient(x1, y1, x2, y2, x3, y3), o2 = orient(x1, y1, x2, y2, x4, y4);
        const int o3 = orient(x3, y3, x4, y4, x1, y1), o4 = orient(x3, y3, x4, y4, x2, y2);
        // Each pair of end points lies on different sides of the other line, so the two segments
        // meet. The test after it handles collinear points, where the signs alone cannot tell
        // overlap from a gap.
        if (o1 != o2 && o3 != o4) return true;
        if ((o1 == 0 && onSegment(x1, y1, x2, y2, x3, y3)) || (o2 == 0 && onSegment(x1, y1, x2, y2, x4, y4)) ||
            (o3 == 0 && onSegment(x3, y3, x4, y4, x1, y1)) || (o4 == 0 && onSegment(x3, y3, x4, y4, x2, y2)))
            return true;
    }
    return false;
}

// The box rejects most misses cheaply. The first hit in slot order is returned, as a pointer into
// polygons that lasts until the next Update.
const BoundsPolygon* Bounds::ContainsPoint(float x, float y) const
{
    if (polygons.empty() || x < minX || x > maxX || y < minY || y > maxY) return nullptr;
    for (const BoundsPolygon& p : polygons)
        if (PolygonContainsPoint(p.points, x, y)) return &p;
    return nullptr;
}

const BoundsPolygon* Bounds::IntersectsSegment(float x1, float y1, float x2, float y2) const
{
    if (polygons.empty()) return nullptr;
    // Rejects a segment with both ends on or beyond the same side of the box, so one running
    // exactly along that side is rejected too.
    if ((x1 <= minX && x2 <= minX) || (y1 <= minY && y2 <= minY) || (x1 >= maxX && x2 >= maxX) || (y1 >= maxY && y2 >= maxY)) return nullptr;
    for (const BoundsPolygon& p : polygons)
        if (PolygonIntersectsSegment(p.points, x1, y1, x2, y2)) return &p;
    return nullptr;
}

// ---- clipping ---------------------------------------------------------------------------------

namespace {

// Twice the signed area of triangle abc: positive when c lies to the left of the line from a to b.
float Cross(float ax, float ay, float bx, float by, float cx, float cy) { return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax); }

// Ear clipping of a counter-clockwise simple polygon into triangles (each a convex piece).
std::vector<std::vector<float>> Triangulate(const std::vector<float>& poly)
{
    std::vector<std::vector<float>> out;
    std::vector<int> idx;
    const int n = static_cast<int>(poly.size() / 2);
    for (int i = 0; i < n; ++i) idx.push_back(i);
    auto X = [&](int i) { return poly[static_cast<size_t>(2 * i)]; };
    auto Y = [&](int i) { return poly[static_cast<size_t>(2 * i + 1)]; };
    int guard = 0;
    // Each pass removes one vertex or leaves the loop, and guard is a second limit on the number
    // of passes.
    while (idx.size() > 3 && guard++ < n * n + 8) {
        const int m = static_cast<int>(idx.size());
        bool clipped = false;
        for (int i = 0; i < m; ++i) {
            const int a = idx[static_cast<size_t>((i + m - 1) % m)], b = idx[static_cast<size_t>(i)], c = idx[static_cast<size_t>((i + 1) % m)];
            if (Cross(X(a), Y(a), X(b), Y(b), X(c), Y(c)) <= 0) continue;  // reflex or flat
            bool contains = false;
            for (int j : idx) {
                if (j == a || j == b || j == c) continue;
                // Points on the triangle's border count as contained, so an ear touching another
                // vertex is not cut.
                if (Cross(X(a), Y(a), X(b), Y(b), X(j), Y(j)) >= 0 && Cross(X(b), Y(b), X(c), Y(c), X(j), Y(j)) >= 0 &&
                    Cross(X(c), Y(c), X(a), Y(a), X(j), Y(j)) >= 0) {
                    contains = true;
                    break;
                }
            }
            if (contains) continue;
            out.push_back({X(a), Y(a), X(b), Y(b), X(c), Y(c)});
            idx.erase(idx.begin() + i);
            clipped = true;
            break;
        }
        if (!clipped) break;  // degenerate polygon: keep what was found
    }
    if (idx.size() == 3) out.push_back({X(idx[0]), Y(idx[0]), X(idx[1]), Y(idx[1]), X(idx[2]), Y(idx[2])});
    return out;
}

// Sutherland-Hodgman of polygon `in` against a convex counter-clockwise piece; true when an edge cut it.
bool ClipPolygon(std::vector<float>& in, const std::vector<float>& piece)
{
    bool cut = false;
    const size_t n = piece.size() / 2;
    std::vector<float> out;
    for (size_t e = 0; e < n && !in.empty(); ++e) {
        const float ex1 = piece[2 * e], ey1 = piece[2 * e + 1];
        const float ex2 = piece[2 * ((e + 1) % n)], ey2 = piece[2 * ((e + 1) % n) + 1];
        out.clear();
        const size_t m = in.size() / 2;
        for (size_t i = 0; i < m; ++i) {
            const float px = in[2 * i], py = in[2 * i + 1];
            const float qx = in[2 * ((i + 1) % m)], qy = in[2 * ((i + 1) % m) + 1];
            const float sp = Cross(ex1, ey1, ex2, ey2, px, py), sq = Cross(ex1, ey1, ex2, ey2, qx, qy);
            const bool pin = sp >= 0, qin = sq >= 0;
            if (pin) {
                out.push_back(px);
                out.push_back(py);
            }
            if (pin != qin) {
                // The distances to the edge line give the crossing point: with sp = 3 and sq = -1,
                // t is 0.75 of the way from p to q. The signs differ here, so the divisor is not
                // zero.
                const float t = sp / (sp - sq);
                out.push_back(px + (qx - px) * t);
                out.push_back(py + (qy - py) * t);
                cut = true;
            } else if (!pin) {
                // An edge wholly outside also counts as a cut, so false means that every point was
                // kept.
                cut = true;
            }
        }
        in.swap(out);
    }
    return cut;
}

}  // namespace

// Returns false when a clip is already active, so clips do not nest, and when the polygon has
// fewer than three points, no area or no triangles. The active state is set only at the end, after
// all checks pass. The clip attachment is kept by pointer.
bool Clipper::ClipStart(const Skeleton& sk, const Slot& slot, const Attachment& clip)
{
    if (clipAttachment || clip.worldVerticesLength < 6) return false;
    std::vector<float> poly(static_cast<size_t>(clip.worldVerticesLength));
    ComputeWorldVertices(sk, slot, clip, 0, clip.worldVerticesLength, poly.data());
    // Counter-clockwise in the coordinates given.
    float area = 0;
    const size_t n = poly.size() / 2;
    // The sum is twice the signed area. A negative value means clockwise order, which is reversed
    // because both Triangulate and ClipPolygon rely on counter-clockwise input.
    for (size_t i = 0; i < n; ++i) area += poly[2 * i] * poly[2 * ((i + 1) % n) + 1] - poly[2 * ((i + 1) % n)] * poly[2 * i + 1];
    if (area == 0) return false;
    if (area < 0)
        for (size_t i = 0; i < n / 2; ++i) {
            std::swap(poly[2 * i], poly[2 * (n - 1 - i)]);
            std::swap(poly[2 * i + 1], poly[2 * (n - 1 - i) + 1]);
        }
    pieces = Triangulate(poly);
    if (pieces.empty()) return false;
    clipAttachment = &clip;
    endSlot = clip.endSlot;
    return true;
}

// Call it for each slot passed in draw order; it ends the clip only when the slot is the one named
// by the clip attachment.
void Clipper::ClipEndSlot(int slotIndex)
{
    if (clipAttachment && endSlot == slotIndex) ClipEnd();
}

void Clipper::ClipEnd()
{
    clipAttachment = nullptr;
    pieces.clear();
    endSlot = -1;
}

// Replaces the output arrays with the part of the mesh inside the clip pieces; with no clip active
// they end up empty. A triangle may produce output for several pieces, and vertices are not shared
// between triangles.
void Clipper::ClipTriangles(const float* vertices, const uint16_t* triangles, int count, const float* uvs)
{
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
    std::vector<float> poly;
    for (int t = 0; t + 2 < count; t += 3) {
        const int i1 = triangles[t], i2 = triangles[t + 1], i3 = triangles[t + 2];
        const float x1 = vertices[2 * i1], y1 = vertices[2 * i1 + 1], x2 = vertices[2 * i2], y2 = vertices[2 * i2 + 1];
        const float x3 = vertices[2 * i3], y3 = vertices[2 * i3 + 1];
        const float u1 = uvs[2 * i1], v1 = uvs[2 * i1 + 1], u2 = uvs[2 * i2], v2 = uvs[2 * i2 + 1], u3 = uvs[2 * i3], v3 = uvs[2 * i3 + 1];
        // The barycentric divisor, fixed per source triangle and used below to interpolate texture
        // coordinates at new points.
        const float den = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
        for (const std::vector<float>& piece : pieces) {
            // The triangle in counter-clockwise order for the inside test.
            poly = {x1, y1, x2, y2, x3, y3};
            if (Cross(x1, y1, x2, y2, x3, y3) < 0) poly = {x1, y1, x3, y3, x2, y2};
            const bool cut = ClipPolygon(poly, piece);
            const size_t m = poly.size() / 2;
            if (m < 3) continue;
            const uint16_t base = static_cast<uint16_t>(clippedVertices.size() / 2);
            // An untouched triangle is copied with its original corner order and texture
            // coordinates, which avoids interpolation.
            if (!cut) {
                const float tri[6] = {x1, y1, x2, y2, x3, y3}, tuv[6] = {u1, v1, u2, v2, u3, v3};
                clippedVertices.insert(clippedVertices.end(), tri, tri + 6);
                clippedUVs.insert(clippedUVs.end(), tuv, tuv + 6);
                clippedTriangles.insert(clippedTriangles.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
                break;  // wholly inside one piece: inside no other
            }
            // Indexes are 16 bits wide, so cutting stops here and the output keeps what was
            // gathered so far.
            if (clippedVertices.size() / 2 + m > 65535) return;
            for (size_t i = 0; i < m; ++i) {
                const float x = poly[2 * i], y = poly[2 * i + 1];
                clippedVertices.push_back(x);
                clippedVertices.push_back(y);
                float wa = 0, wb = 0;
                // A triangle without area has no barycentric weights. Both stay 0, wc becomes 1
                // and the third corner's texture coordinates are used.
                if (den != 0) {
                    wa = ((y2 - y3) * (x - x3) + (x3 - x2) * (y - y3)) / den;
                    wb = ((y3 - y1) * (x - x3) + (x1 - x3) * (y - y3)) / den;
                }
                const float wc = 1 - wa - wb;
                clippedUVs.push_back(u1 * wa + u2 * wb + u3 * wc);
                clippedUVs.push_back(v1 * wa + v2 * wb + v3 * wc);
            }
            // A clipped convex polygon is split as a fan around its first vertex: m = 5 gives
            // (0,1,2), (0,2,3) and (0,3,4), each offset by base.
            for (size_t i = 1; i + 1 < m; ++i)
                clippedTriangles.insert(clippedTriangles.end(), {base, static_cast<uint16_t>(base + i), static_cast<uint16_t>(base + i + 1)});
        }
    }
}

}  // namespace skel
