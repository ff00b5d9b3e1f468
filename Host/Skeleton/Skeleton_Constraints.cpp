// IK and transform constraints: after the bones are posed, each constraint (in ascending order)
// rewrites the world transforms of its bones, and every bone below a rewritten bone is posed again
// from its new parent. IK turns one bone, or a parent and child, so that the chain reaches
// towards the target; a transform constraint moves its bones' world rotation, position, scale and
// shear towards the target's by its mixes.
#include <algorithm>
#include <cmath>

#include "Host/Skeleton/Skeleton.h"

namespace skel {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegRad = kPi / 180.0f;
constexpr float kRadDeg = 180.0f / kPi;

// An angle brought into -180 .. 180 degrees.
float WrapDegrees(float d)
{
    d = std::fmod(d, 360.0f);
    if (d > 180) d -= 360;
    else if (d < -180) d += 360;
    return d;
}

float WrapRadians(float r)
{
    r = std::fmod(r, 2 * kPi);
    if (r > kPi) r -= 2 * kPi;
    else if (r < -kPi) r += 2 * kPi;
    return r;
}

// The sign of the world matrix a bone's local pose is placed in: its parent's, or the skeleton's
// for the root. A reflected space turns local angles the other way round.
float ParentSign(const Skeleton& sk, const Bone& bone)
{
    if (bone.parent < 0) {
        const float SX = sk.scaleX, SY = sk.yDown ? -sk.scaleY : sk.scaleY;
        return SX * SY < 0 ? -1.0f : 1.0f;
    }
    const Bone& p = sk.bones[static_cast<size_t>(bone.parent)];
    return p.a * p.d - p.b * p.c < 0 ? -1.0f : 1.0f;
}

// Turns a bone's local rotation by a world angle (degrees) times mix and poses it again; the
// animated local rotation itself is kept for the next pose.
void TurnBone(Skeleton& sk, Bone& bone, float worldDegrees, float mix)
{
    const float saved = bone.rotation;
    bone.rotation += WrapDegrees(worldDegrees * ParentSign(sk, bone)) * mix;
    sk.UpdateBone(bone);
    bone.rotation = saved;
}

float XAxisAngle(const Bone& b) { return std::atan2(b.c, b.a) * kRadDeg; }

// The local rotation that gives a bone's rewritten world x axis within its parent's space (the
// skeleton's scale for the root).
void AppliedRotationFromWorld(const Skeleton& sk, Bone& bone)
{
    float pa, pb, pc, pd;
    if (bone.parent < 0) {
        pa = sk.scaleX, pb = 0, pc = 0, pd = sk.yDown ? -sk.scaleY : sk.scaleY;
    } else {
        const Bone& p = sk.bones[static_cast<size_t>(bone.parent)];
        pa = p.a, pb = p.b, pc = p.c, pd = p.d;
    }
    const float det = pa * pd - pb * pc;
    if (det == 0) return;
    const float la = (pd * bone.a - pb * bone.c) / det, lc = (pa * bone.c - pc * bone.a) / det;
    if (la == 0 && lc == 0) return;
    bone.appliedRotation = std::atan2(lc, la) * kRadDeg - bone.shearX;
}

void ApplyIk(Skeleton& sk, const IkConstraintData& c, const IkConstraintState& state, std::vector<char>& changed)
{
    const float mix = state.mix;
    if (mix == 0) return;
    const Bone& target = sk.bones[static_cast<size_t>(c.target)];
    if (c.bones.size() == 1) {
        Bone& bone = sk.bones[static_cast<size_t>(c.bones[0])];
        const float want = std::atan2(target.worldY - bone.worldY, target.worldX - bone.worldX) * kRadDeg;
        TurnBone(sk, bone, want - XAxisAngle(bone), mix);
        changed[static_cast<size_t>(c.bones[0])] = 1;
        return;
    }
    Bone& parent = sk.bones[static_cast<size_t>(c.bones[0])];
    Bone& child = sk.bones[static_cast<size_t>(c.bones[1])];
    // Lengths in world units: parent to child, and the child's bone along its x axis.
    const float l1 = std::hypot(child.worldX - parent.worldX, child.worldY - parent.worldY);
    const float l2 = child.data->length * std::hypot(child.a, child.c);
    const float dx = target.worldX - parent.worldX, dy = target.worldY - parent.worldY;
    float d = std::hypot(dx, dy);
    float reach = std::atan2(dy, dx);
    if (l1 > 0.0001f && l2 > 0.0001f && d > 0.0001f) {
        // The elbow angle by the law of cosines, with the distance held to what the chain spans.
        d = std::clamp(d, std::fabs(l1 - l2), l1 + l2);
        const float cosA = std::clamp((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d), -1.0f, 1.0f);
        // The parent turns back from the line to the target by that angle so that the elbow bends
        // the way bendPositive says in skeleton space (y up); a y-down or reflected space mirrors it.
        reach -= std::acos(cosA) * static_cast<float>(state.bendDirection) * ParentSign(sk, parent);
    }
    const float toChild = std::atan2(child.worldY - parent.worldY, child.worldX - parent.worldX) * kRadDeg;
    TurnBone(sk, parent, reach * kRadDeg - toChild, mix);
    sk.UpdateBone(child);
    const float want = std::atan2(target.worldY - child.worldY, target.worldX - child.worldX) * kRadDeg;
    TurnBone(sk, child, want - XAxisAngle(child), mix);
    changed[static_cast<size_t>(c.bones[0])] = changed[static_cast<size_t>(c.bones[1])] = 1;
}

void ApplyTransform(Skeleton& sk, const TransformConstraintData& c, const TransformConstraintState& state, std::vector<char>& changed)
{
    if (c.local || c.relative) return;
    const float mixRotate = state.mix[0], mixX = state.mix[1], mixY = state.mix[2], mixScaleX = state.mix[3], mixScaleY = state.mix[4],
                mixShearY = state.mix[5];
    const Bone& t = sk.bones[static_cast<size_t>(c.target)];
    const float ta = t.a, tb = t.b, tc = t.c, td = t.d;
    const float reflect = ta * td - tb * tc > 0 ? kDegRad : -kDegRad;
    const float offRotation = c.offsetRotation * reflect, offShearY = c.offsetShearY * reflect;
    for (int index : c.bones) {
        if (index == c.target) continue;
        Bone& b = sk.bones[static_cast<size_t>(index)];
        if (mixRotate != 0) {
            const float r = WrapRadians(std::atan2(tc, ta) - std::atan2(b.c, b.a) + offRotation) * mixRotate;
            const float cs = std::cos(r), sn = std::sin(r);
            const float a = b.a, bb = b.b, cc = b.c, d = b.d;
            b.a = cs * a - sn * cc;
            b.b = cs * bb - sn * d;
            b.c = sn * a + cs * cc;
            b.d = sn * bb + cs * d;
        }
        if (mixX != 0 || mixY != 0) {
            const float tx = ta * c.offsetX + tb * c.offsetY + t.worldX, ty = tc * c.offsetX + td * c.offsetY + t.worldY;
            b.worldX += (tx - b.worldX) * mixX;
            b.worldY += (ty - b.worldY) * mixY;
        }
        if (mixScaleX != 0) {
            float s = std::hypot(b.a, b.c);
            if (s != 0) {
                s = (s + (std::hypot(ta, tc) - s + c.offsetScaleX) * mixScaleX) / s;
                b.a *= s;
                b.c *= s;
            }
        }
        if (mixScaleY != 0) {
            float s = std::hypot(b.b, b.d);
            if (s != 0) {
                s = (s + (std::hypot(tb, td) - s + c.offsetScaleY) * mixScaleY) / s;
                b.b *= s;
                b.d *= s;
            }
        }
        if (mixShearY > 0) {
            const float by = std::atan2(b.d, b.b);
            const float r = WrapRadians(std::atan2(td, tb) - std::atan2(tc, ta) - (by - std::atan2(b.c, b.a)));
            const float angle = by + (r + offShearY) * mixShearY;
            const float s = std::hypot(b.b, b.d);
            b.b = std::cos(angle) * s;
            b.d = std::sin(angle) * s;
        }
        if (mixRotate != 0) AppliedRotationFromWorld(sk, b);
        changed[static_cast<size_t>(index)] = 1;
    }
}

}  // namespace

void Skeleton::ApplyConstraints()
{
    // Constraints of both kinds by ascending order; equal orders keep IK first, then file order.
    struct Step {
        int order;
        bool ik;
        size_t index;
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < data->ikConstraints.size(); ++i) steps.push_back({data->ikConstraints[i].order, true, i});
    for (size_t i = 0; i < data->transformConstraints.size(); ++i) steps.push_back({data->transformConstraints[i].order, false, i});
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.order < b.order; });
    std::vector<char> changed(bones.size(), 0);
    for (const Step& s : steps) {
        std::fill(changed.begin(), changed.end(), 0);
        if (s.ik) {
            const IkConstraintState state = s.index < ik.size() ? ik[s.index] : IkConstraintState{data->ikConstraints[s.index].mix, data->ikConstraints[s.index].bendDirection};
            ApplyIk(*this, data->ikConstraints[s.index], state, changed);
        } else if (s.index < transform.size()) {
            ApplyTransform(*this, data->transformConstraints[s.index], transform[s.index], changed);
        }
        // Bones below a rewritten bone follow it (parents come first in the bone list).
        std::vector<char> below(bones.size(), 0);
        for (size_t i = 0; i < bones.size(); ++i) {
            const int p = bones[i].parent;
            if (p < 0) continue;
            below[i] = changed[static_cast<size_t>(p)] || below[static_cast<size_t>(p)];
            if (below[i] && !changed[i] && bones[i].active) UpdateBone(bones[i]);
        }
    }
}

}  // namespace skel
