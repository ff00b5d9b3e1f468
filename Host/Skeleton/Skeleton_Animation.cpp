// Animations: sampling curve timelines, applying them with alpha and blend, and the track model
// with crossfades between two animations and event keys.
#include <algorithm>
#include <cmath>

#include "Host/Skeleton/Skeleton.h"

namespace skel {

namespace {

// Poses a skeleton from keyed timelines and runs the tracks that decide which animation plays, how
// strongly, and over which older one. Update advances the clocks of the track entries; Apply then
// turns those clocks into animation times, hands timelines to ApplyTimeline and collects event
// keys for the listener. ApplyTimeline samples a timeline and writes the result into the
// skeleton's bones, slots, constraints or draw order, with alpha and MixBlend deciding the
// starting value. The property ids built here let a crossfade tell which values both animations
// key. Call Update before Apply in a frame, since Apply also records where the next event window
// starts.
uint64_t Prop(uint64_t kind, uint64_t index) { return (kind << 56) | index; }

// The last key at or before t (t at or after the first key).
int Search(const Timeline& tl, float t)
{
    // Binary search over key times that must be sorted. Of several keys sharing a time it returns
    // the last one.
    const int n = tl.FrameCount();
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        // Rounding the middle up is required: with lo = 1 and hi = 2, rounding down would give mid
        // = 1, and lo = mid would loop forever. For keys at 0, 1, 2 and t = 1.5, mid is 1, then 2,
        // and the result is 1.
        const int mid = (lo + hi + 1) / 2;
        if (tl.Time(mid) <= t) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

float WrapDegrees(float d)
{
    // fmod keeps the sign of its input, so one correction by 360 is enough. The result lies above
    // -180 and up to 180: 270 becomes -90, -190 becomes 170, and -180 becomes 180.
    d = std::fmod(d, 360.0f);
    if (d > 180) d -= 360;
    else if (d <= -180) d += 360;
    return d;
}

void SetupAttachment(Skeleton& sk, Slot& slot)
{
    // An empty setup name means the slot starts without an attachment, so no lookup is made for
    // it.
    const std::string& name = slot.data->attachmentName;
    slot.SetAttachment(name.empty() ? nullptr : sk.GetAttachment(slot.data->index, name));
}

// One value with alpha and blend, for properties whose base is setup or current.
float Blend(float setup, float current, float target, float alpha, MixBlend blend)
{
    // Setup ignores the current value, so repeated calls give the same result. First and Replace
    // move from the current value towards the target. Add stacks the target's distance from setup:
    // setup 1, current 1.2, target 1.5 and alpha 1 give 1.7.
    switch (blend) {
    case MixBlend::Setup: return setup + (target - setup) * alpha;
    case MixBlend::First:
    case MixBlend::Replace: return current + (target - current) * alpha;
    case MixBlend::Add: return current + (target - setup) * alpha;
    }
    return target;
}

void FireEvents(const Timeline& tl, float lastTime, float time, std::vector<const Event*>& fired, bool wholeLoop)
{
    const int n = tl.FrameCount();
    if (n == 0) return;
    // With keys at 0.5 and 1.5, going from 1 to 0.6 after a wrap fires 1.5 first and then 0.5,
    // which is playback order. wholeLoop covers the case where a full turn passed and the times
    // alone show no wrap.
    if (lastTime > time || wholeLoop) {  // looped: the rest of the animation, then from its start
        for (int i = 0; i < n; ++i)
            if (tl.Time(i) > lastTime) fired.push_back(&tl.events[static_cast<size_t>(i)]);
        // A value below zero lets a key at exactly time 0 pass the strict test in the next loop.
        lastTime = -1;
    }
    for (int i = 0; i < n; ++i) {
        const float t = tl.Time(i);
        // The window excludes its start and includes its end, so a key landing exactly on one
        // call's time is not fired again by the next call.
        if (t > lastTime && t <= time) fired.push_back(&tl.events[static_cast<size_t>(i)]);
    }
}

}  // namespace

float Timeline::Sample(float t, int v) const
{
    // Needs at least one key and a time at or after the first, which ApplyTimeline ensures by
    // handling empty timelines and earlier times itself.
    const int n = FrameCount();
    const int i = Search(*this, t);
    // The last key has no successor to interpolate towards, so its value is held.
    if (i >= n - 1) return Value(n - 1, v);
    switch (curve[static_cast<size_t>(i)]) {
    // A stepped key keeps its value until the next key's time.
    case 1: return Value(i, v);
    case 2: {
        // A bezier segment is stored as nine x, y points, 18 floats for one value, and bezierAt
        // gives the start for value 0. Value 2 therefore begins 36 floats further on.
        const float* b = &bezier[static_cast<size_t>(bezierAt[static_cast<size_t>(i)]) + static_cast<size_t>(18 * v)];
        float px = Time(i), py = Value(i, v);
        for (int s = 0; s <= 9; ++s) {
            // The curve is walked as ten straight pieces: the nine stored points, then the next
            // key itself as the end point.
            const float x = s < 9 ? b[2 * s] : Time(i + 1), y = s < 9 ? b[2 * s + 1] : Value(i + 1, v);
            // Interpolates within the first piece whose end reaches t. A piece with no width
            // returns its end value instead of dividing by zero.
            if (t <= x) return x > px ? py + (y - py) * (t - px) / (x - px) : y;
            px = x;
            py = y;
        }
        return Value(i + 1, v);
    }
    default: {
        const float t1 = Time(i), t2 = Time(i + 1);
        // Two keys at the same time would divide by zero, so the fraction falls back to 0.
        const float f = t2 > t1 ? (t - t1) / (t2 - t1) : 0;
        return Value(i, v) + (Value(i + 1, v) - Value(i, v)) * f;
    }
    }
}

float Timeline::Fraction(int frame, float t) const
{
    // Uses the curve of value 0 as a progress measure between two keys: the rise above the frame's
    // own value, clamped so that a curve overshooting its ends cannot extrapolate. The last key
    // reports 0 because nothing follows it.
    if (frame + 1 >= FrameCount()) return 0;
    return std::clamp(Sample(t, 0) - Value(frame, 0), 0.0f, 1.0f);
}

std::vector<uint64_t> Timeline::PropertyIds() const
{
    // Timelines that write a common value must share an id. Translate lists the ids of TranslateX
    // and TranslateY, so a crossfade sees the overlap even when the two animations use different
    // timeline types.
    const uint64_t i = static_cast<uint64_t>(target);
    switch (type) {
    case TimelineType::Rotate: return {Prop(1, i)};
    case TimelineType::Translate: return {Prop(2, i), Prop(3, i)};
    case TimelineType::TranslateX: return {Prop(2, i)};
    case TimelineType::TranslateY: return {Prop(3, i)};
    case TimelineType::Scale: return {Prop(4, i), Prop(5, i)};
    case TimelineType::ScaleX: return {Prop(4, i)};
    case TimelineType::ScaleY: return {Prop(5, i)};
    case TimelineType::Shear: return {Prop(6, i), Prop(7, i)};
    case TimelineType::ShearX: return {Prop(6, i)};
    case TimelineType::ShearY: return {Prop(7, i)};
    case TimelineType::RGBA: return {Prop(8, i), Prop(9, i)};
    case TimelineType::RGB: return {Prop(8, i)};
    case TimelineType::Alpha: return {Prop(9, i)};
    case TimelineType::RGBA2: return {Prop(8, i), Prop(9, i), Prop(10, i)};
    case TimelineType::RGB2: return {Prop(8, i), Prop(10, i)};
    case TimelineType::Attachment: return {Prop(11, i)};
    // The slot index sits above bit 32 and the id of the deform source below it, so deforms of one
    // slot for different source meshes count as separate properties.
    case TimelineType::Deform: return {Prop(12, (i << 32) | static_cast<uint32_t>(attachment ? attachment->deformSource->id : 0))};
    // Draw order belongs to the whole skeleton, so the index is fixed at 0 and any two such
    // timelines overlap.
    case TimelineType::DrawOrder: return {Prop(13, 0)};
    case TimelineType::Event: return {Prop(14, 0)};
    case TimelineType::IkConstraint: return {Prop(15, i)};
    case TimelineType::TransformConstraint: return {Prop(16, i)};
    }
    return {};
}

bool Animation::HasProperty(uint64_t id) const { return std::find(propertyIds.begin(), propertyIds.end(), id) != propertyIds.end(); }

void ApplyTimeline(const Timeline& tl, Skeleton& sk, float lastTime, float time, std::vector<const Event*>* fired, float alpha,
                   MixBlend blend, bool mixingOut)
{
    if (tl.FrameCount() == 0) return;
    // Before the first key there is nothing to sample. In most branches below, Setup then restores
    // the setup value, First moves towards it, and the other blends leave the current value alone,
    // so a higher track does not disturb a lower one early.
    const bool before = time < tl.Time(0);
    switch (tl.type) {
    case TimelineType::Rotate:
    case TimelineType::Translate:
    case TimelineType::TranslateX:
    case TimelineType::TranslateY:
    case TimelineType::Scale:
    case TimelineType::ScaleX:
    case TimelineType::ScaleY:
    case TimelineType::Shear:
    case TimelineType::ShearX:
    case TimelineType::ShearY: {
        Bone& bone = sk.bones[static_cast<size_t>(tl.target)];
        if (!bone.active) return;
        const BoneData& d = *bone.data;
        // cur points at the bone fields to write and setup holds their rest values in the same
        // order as the timeline's values. A null second pointer ends the loop after one value.
        float* cur[2] = {nullptr, nullptr};
        float setup[2] = {0, 0};
        bool scale = false, rotate = false;
        switch (tl.type) {
        case TimelineType::Rotate: cur[0] = &bone.rotation, setup[0] = d.rotation, rotate = true; break;
        case TimelineType::Translate: cur[0] = &bone.x, cur[1] = &bone.y, setup[0] = d.x, setup[1] = d.y; break;
        case TimelineType::TranslateX: cur[0] = &bone.x, setup[0] = d.x; break;
        case TimelineType::TranslateY: cur[0] = &bone.y, setup[0] = d.y; break;
        case TimelineType::Scale: cur[0] = &bone.scaleX, cur[1] = &bone.scaleY, setup[0] = d.scaleX, setup[1] = d.scaleY, scale = true; break;
        case TimelineType::ScaleX: cur[0] = &bone.scaleX, setup[0] = d.scaleX, scale = true; break;
        case TimelineType::ScaleY: cur[0] = &bone.scaleY, setup[0] = d.scaleY, scale = true; break;
        case TimelineType::Shear: cur[0] = &bone.shearX, cur[1] = &bone.shearY, setup[0] = d.shearX, setup[1] = d.shearY; break;
        case TimelineType::ShearX: cur[0] = &bone.shearX, setup[0] = d.shearX; break;
        default: cur[0] = &bone.shearY, setup[0] = d.shearY; break;
        }
        for (int v = 0; v < 2 && cur[v]; ++v) {
            float& c = *cur[v];
            const float s = setup[v];
            if (before) {
                if (blend == MixBlend::Setup) c = s;
                else if (blend == MixBlend::First) c += (s - c) * alpha;
                continue;
            }
            const float key = tl.Sample(time, v);
            // Scale keys multiply the setup scale, while the other bone keys are offsets added to
            // it. A key of 2 on a setup scale of 1.5 targets 3.
            if (scale) {
                const float target = key * s;
                if (alpha == 1 && blend != MixBlend::Add) c = target;
                else c = Blend(s, c, target, alpha, blend);
            } else if (rotate && alpha < 1 && blend != MixBlend::Add) {
                // Mixing turns along the shorter arc.
                const float from = blend == MixBlend::Setup ? s : c;
                // With setup 0, current 170, key -170 and alpha 0.5, the raw difference of -340
                // wraps to 20, so the bone goes to 180 instead of swinging back through 0.
                c = from + WrapDegrees(s + key - from) * alpha;
            } else {
                // With setup 10, key 5 and alpha 0.5, Setup gives 12.5 whatever the current value
                // is, while Add puts 2.5 on top of it.
                switch (blend) {
                case MixBlend::Setup: c = s + key * alpha; break;
                case MixBlend::First:
                case MixBlend::Replace: c += (s + key - c) * alpha; break;
                case MixBlend::Add: c += key * alpha; break;
                }
            }
        }
        return;
    }
    case TimelineType::IkConstraint:
    case TimelineType::TransformConstraint: {
        const bool ik = tl.type == TimelineType::IkConstraint;
        const size_t at = static_cast<size_t>(tl.target);
        // A target beyond the skeleton's constraint list is ignored.
        if ((ik && at >= sk.ik.size()) || (!ik && at >= sk.transform.size())) return;
        float setup[6];
        float* cur[6] = {};
        const int n = ik ? 1 : 6;  // the ik softness is read, not applied
        if (ik) {
            setup[0] = sk.data->ikConstraints[at].mix;
            cur[0] = &sk.ik[at].mix;
        } else {
            const TransformConstraintData& d = sk.data->transformConstraints[at];
            const float values[6] = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
            for (int v = 0; v < 6; ++v) setup[v] = values[v], cur[v] = &sk.transform[at].mix[v];
        }
        for (int v = 0; v < n; ++v) {
            float& c = *cur[v];
            if (before) {
                if (blend == MixBlend::Setup) c = setup[v];
                else if (blend == MixBlend::First) c += (setup[v] - c) * alpha;
                continue;
            }
            // Constraint keys hold the mix itself, not an offset from setup: setup 1, key 0 and
            // alpha 0.25 give 0.75 under Setup. Add has no form of its own here and acts like
            // Replace.
            const float key = tl.Sample(time, v);
            if (blend == MixBlend::Setup) c = setup[v] + (key - setup[v]) * alpha;
            else c += (key - c) * alpha;
        }
        if (ik) {
            const int setupBend = sk.data->ikConstraints[at].bendDirection;
            if (before) {
                if (blend == MixBlend::Setup || blend == MixBlend::First) sk.ik[at].bendDirection = setupBend;
            } else {
                // Stepped: the key at or before the time, the setup value while mixing out.
                const int key = tl.bendDirections[static_cast<size_t>(Search(tl, time))];
                sk.ik[at].bendDirection = mixingOut && blend == MixBlend::Setup ? setupBend : key;
            }
        }
        return;
    }
    case TimelineType::RGBA:
    case TimelineType::RGB:
    case TimelineType::Alpha:
    case TimelineType::RGBA2:
    case TimelineType::RGB2: {
        Slot& slot = sk.slots[static_cast<size_t>(tl.target)];
        // Slots of an inactive bone are left untouched, as are inactive bones themselves.
        if (!sk.bones[static_cast<size_t>(slot.bone)].active) return;
        // Channel map: value v of the key writes channel ch[v] (0-3 light rgba, 4-6 dark rgb).
        int ch[7];
        int n = 0;
        switch (tl.type) {
        case TimelineType::RGBA: n = 4, ch[0] = 0, ch[1] = 1, ch[2] = 2, ch[3] = 3; break;
        case TimelineType::RGB: n = 3, ch[0] = 0, ch[1] = 1, ch[2] = 2; break;
        case TimelineType::Alpha: n = 1, ch[0] = 3; break;
        case TimelineType::RGBA2: n = 7, ch[0] = 0, ch[1] = 1, ch[2] = 2, ch[3] = 3, ch[4] = 4, ch[5] = 5, ch[6] = 6; break;
        // RGB2 has no light alpha, so its fourth value goes to channel 4 and channel 3 is skipped.
        default: n = 6, ch[0] = 0, ch[1] = 1, ch[2] = 2, ch[3] = 4, ch[4] = 5, ch[5] = 6; break;
        }
        for (int v = 0; v < n; ++v) {
            float& c = ch[v] < 4 ? slot.color[ch[v]] : slot.dark[ch[v] - 4];
            const float s = ch[v] < 4 ? slot.data->color[ch[v]] : slot.data->dark[ch[v] - 4];
            if (before) {
                if (blend == MixBlend::Setup) c = s;
                else if (blend == MixBlend::First) c += (s - c) * alpha;
                continue;
            }
            // Color keys are absolute, so the sample is the target itself and is not added to the
            // setup color.
            const float target = tl.Sample(time, v);
            if (alpha == 1) c = target;
            else c = blend == MixBlend::Setup ? s + (target - s) * alpha : c + (target - c) * alpha;
        }
        return;
    }
    case TimelineType::Attachment: {
        Slot& slot = sk.slots[static_cast<size_t>(tl.target)];
        if (!sk.bones[static_cast<size_t>(slot.bone)].active) return;
        // An attachment cannot be blended, so alpha plays no part: a timeline mixing out either
        // returns the slot to its setup attachment or does nothing.
        if (mixingOut) {
            if (blend == MixBlend::Setup) SetupAttachment(sk, slot);
            return;
        }
        if (before) {
            if (blend == MixBlend::Setup || blend == MixBlend::First) SetupAttachment(sk, slot);
            return;
        }
        // A key without a name clears the slot's attachment.
        const auto& name = tl.names[static_cast<size_t>(Search(tl, time))];
        slot.SetAttachment(name ? sk.GetAttachment(tl.target, *name) : nullptr);
        return;
    }
    case TimelineType::Deform: {
        Slot& slot = sk.slots[static_cast<size_t>(tl.target)];
        if (!sk.bones[static_cast<size_t>(slot.bone)].active) return;
        // Offsets only fit the mesh they were made for, so the slot must currently show an
        // attachment with the same deform source. Attachment changes therefore have to be applied
        // before the deform that relies on them.
        if (!slot.attachment || !tl.attachment || slot.attachment->deformSource != tl.attachment->deformSource) return;
        const bool weighted = !tl.attachment->bones.empty();
        const size_t length = tl.deform.empty() ? 0 : tl.deform[0].size();
        const std::vector<float> zeros;
        // The undeformed state for vertex value j: weighted meshes store offsets, so it is 0,
        // while unweighted ones store whole positions, so it is the mesh's own vertex.
        auto S = [&](size_t j) { return weighted ? 0.0f : tl.attachment->vertices[j]; };
        // An empty deform means the slot is undeformed, so there is no current value to mix from
        // and the blend must start at setup.
        if (slot.deform.empty()) blend = MixBlend::Setup;
        if (before) {
            if (blend == MixBlend::Setup) slot.deform.clear();
            else if (blend == MixBlend::First) {
                if (alpha == 1) slot.deform.clear();
                else
                    for (size_t j = 0; j < slot.deform.size() && j < length; ++j) slot.deform[j] += (S(j) - slot.deform[j]) * alpha;
            }
            return;
        }
        // A buffer of another size holds nothing usable for this mesh, so it is refilled with the
        // undeformed state before mixing from the current value.
        const bool fresh = slot.deform.size() != length;
        slot.deform.resize(length, 0.0f);
        if (fresh)
            for (size_t j = 0; j < length; ++j) slot.deform[j] = S(j);
        const int i = Search(tl, time);
        const std::vector<float>& a = tl.deform[static_cast<size_t>(i)];
        const bool last = i + 1 >= tl.FrameCount();
        const std::vector<float>& b = last ? a : tl.deform[static_cast<size_t>(i + 1)];
        // The last key and stepped keys use the first key's vertices unchanged. Otherwise one
        // fraction is shared by all vertices.
        const float f = last || tl.curve[static_cast<size_t>(i)] == 1 ? 0.0f : tl.Fraction(i, time);
        for (size_t j = 0; j < length; ++j) {
            // With a = 2, b = 4 and f = 0.25 the deformed value is 2.5. From a setup of 1 with
            // alpha 0.5, Setup then writes 1.75.
            const float vf = a[j] + (b[j] - a[j]) * f;
            float& c = slot.deform[j];
            if (alpha == 1 && blend != MixBlend::Add) c = vf;
            else if (blend == MixBlend::Setup) c = S(j) + (vf - S(j)) * alpha;
            else if (blend == MixBlend::Add) c += (vf - S(j)) * alpha;
            else c += (vf - c) * alpha;
        }
        return;
    }
    case TimelineType::DrawOrder: {
        auto setupOrder = [&]() {
            // The setup order is simply the slot indices in rising order.
            for (size_t j = 0; j < sk.drawOrder.size(); ++j) sk.drawOrder[j] = static_cast<int>(j);
        };
        if (mixingOut) {
            if (blend == MixBlend::Setup) setupOrder();
            return;
        }
        if (before) {
            if (blend == MixBlend::Setup || blend == MixBlend::First) setupOrder();
            return;
        }
        const std::vector<int>& order = tl.drawOrders[static_cast<size_t>(Search(tl, time))];
        // An empty key stands for the setup order. A key of the wrong length also falls back to
        // it, which keeps drawOrder at its size.
        if (order.empty() || order.size() != sk.drawOrder.size()) setupOrder();
        else sk.drawOrder = order;
        return;
    }
    case TimelineType::Event:
        if (fired) FireEvents(tl, lastTime, time, *fired, false);
        return;
    }
}

// ---- mixes and tracks -------------------------------------------------------------------------

const Animation* EmptyAnimation()
{
    // One shared instance lives until the program ends, so entries may hold its address. It has no
    // timelines, which makes it a target to fade out towards.
    static const Animation empty = [] {
        Animation a;
        a.name = "<empty>";
        return a;
    }();
    return &empty;
}

bool AnimationStateData::SetMix(const std::string& from, const std::string& to, float duration)
{
    const Animation* a = data->FindAnimation(from);
    const Animation* b = data->FindAnimation(to);
    if (!a || !b) return false;
    // The key is the ordered pair, so a mix from a to b says nothing about b to a. Setting a pair
    // again replaces its duration.
    mixes[{a, b}] = duration;
    return true;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const
{
    auto it = mixes.find({from, to});
    return it == mixes.end() ? defaultMix : it->second;
}

float TrackEntry::AnimationTime() const
{
    const float duration = animation ? animation->duration : 0;
    // A track time of 5 on a duration of 2 gives 1, and reaching exactly 2 gives 0. An animation
    // without duration stays at 0, which avoids fmod by zero.
    if (loop) return duration > 0 ? std::fmod(trackTime, duration) : 0;
    return std::min(trackTime, duration);
}

TrackEntry* AnimationState::GetCurrent(int track) const
{
    if (track < 0 || track >= static_cast<int>(tracks.size())) return nullptr;
    // The state keeps ownership. The result is null for a track that was never set or was cleared.
    return tracks[static_cast<size_t>(track)].get();
}

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop)
{
    if (track < 0 || !animation) return nullptr;
    // Tracks between the old end and the new index are created empty, and Update and Apply skip
    // them.
    if (track >= static_cast<int>(tracks.size())) tracks.resize(static_cast<size_t>(track) + 1);
    auto entry = std::make_unique<TrackEntry>();
    entry->animation = animation;
    entry->loop = loop;
    entry->trackIndex = track;
    std::unique_ptr<TrackEntry>& slot = tracks[static_cast<size_t>(track)];
    if (slot) {
        // Look up the mix before slot is moved away, as it needs the outgoing animation.
        entry->mixDuration = data->GetMix(slot->animation, animation);
        // A crossfade interrupted by a third animation snaps the oldest one out.
        slot->mixingFrom.reset();
        // The new entry owns the one it replaces, so the old pose keeps playing during the
        // crossfade and goes away together with the new entry.
        entry->mixingFrom = std::move(slot);
    }
    slot = std::move(entry);
    return slot.get();
}

TrackEntry* AnimationState::SetEmptyAnimation(int track, float mixDuration)
{
    TrackEntry* e = SetAnimation(track, EmptyAnimation(), false);
    // Overrides the duration that SetAnimation took from the mix table. On an empty track there is
    // no outgoing entry, so nothing fades.
    if (e) e->mixDuration = mixDuration;
    return e;
}

void AnimationState::ClearTrack(int track)
{
    // Drops the entry and the one it is mixing from without touching the skeleton, so the last
    // applied pose remains. The track keeps its index.
    if (track >= 0 && track < static_cast<int>(tracks.size())) tracks[static_cast<size_t>(track)].reset();
}

void AnimationState::ClearTracks() { tracks.clear(); }

void AnimationState::Update(float delta)
{
    for (auto& e : tracks) {
        if (!e) continue;
        e->trackTime += delta * e->timeScale;
        if (e->mixingFrom) {
            // The outgoing entry is dropped once a finished mix has been applied.
            if (e->mixTime > 0 && e->mixTime >= e->mixDuration) {
                e->mixingFrom.reset();
            } else {
                e->mixingFrom->trackTime += delta * e->mixingFrom->timeScale;
                e->mixTime += delta;
            }
        }
    }
}

void AnimationState::Apply(Skeleton& sk)
{
    struct Fired {
        int track;
        Event event;
    };
    // Events are copied and reported after all tracks are posed, so a listener can change or clear
    // tracks without disturbing the loop over them.
    std::vector<Fired> all;
    std::vector<const Event*> fired;
    for (size_t t = 0; t < tracks.size(); ++t) {
        TrackEntry* e = tracks[t].get();
        if (!e || !e->animation) continue;
        // Track 0 returns values to setup before their first key, while higher tracks leave what
        // lower tracks wrote.
        const MixBlend blend = t == 0 ? MixBlend::First : MixBlend::Replace;
        float mix = 1;
        const Animation* fromAnim = nullptr;
        if (e->mixingFrom) {
            TrackEntry& from = *e->mixingFrom;
            mix = e->mixDuration > 0 ? std::min(1.0f, e->mixTime / e->mixDuration) : 1.0f;
            fromAnim = from.animation;
            const float fromTime = from.AnimationTime();
            if (fromAnim)
                for (const Timeline& tl : fromAnim->timelines) {
                    // Outgoing events, attachments and draw order are not applied, so these switch
                    // at once when a crossfade starts.
                    if (tl.type == TimelineType::Event || tl.type == TimelineType::Attachment || tl.type == TimelineType::DrawOrder) continue;
                    bool keyedByTo = false;
                    for (uint64_t id : tl.PropertyIds()) keyedByTo = keyedByTo || e->animation->HasProperty(id);
                    // A property both animations key keeps its full outgoing strength, because the
                    // incoming one is mixed over it. Offsets of 10 and 30 at mix 0.25 give 10,
                    // then 15, with no dip towards setup. A property only the old animation keys
                    // fades by 1 - mix instead.
                    const float a = keyedByTo ? from.alpha : from.alpha * (1 - mix);
                    ApplyTimeline(tl, sk, fromTime, fromTime, nullptr, a, t == 0 || keyedByTo ? MixBlend::Setup : blend, true);
                }
            from.animationLast = fromTime;
        }
        const float alpha = e->alpha * mix;
        const float time = e->AnimationTime();
        fired.clear();
        // With duration 1, moving from track time 0.2 to 1.5 gives animation times 0.2 and 0.5,
        // which look like plain forward play. Comparing unwrapped track times reveals the full
        // turn.
        const bool wholeLoop = e->loop && e->animation->duration > 0 && e->trackTime - e->trackLast >= e->animation->duration;
        for (const Timeline& tl : e->animation->timelines) {
            MixBlend b = blend;
            if (fromAnim && alpha < 1) {
                bool keyedByFrom = false;
                for (uint64_t id : tl.PropertyIds()) keyedByFrom = keyedByFrom || fromAnim->HasProperty(id);
                // A property the outgoing animation did not key was not rewritten this frame, so
                // mixing from its current value would compound frame after frame. Starting from
                // setup makes the result depend on alpha alone.
                if (!keyedByFrom) b = MixBlend::Setup;
            }
            if (tl.type == TimelineType::Event) {
                // Events are collected here and not through ApplyTimeline, which has no way to
                // pass wholeLoop. Alpha does not affect them.
                FireEvents(tl, e->animationLast, time, fired, wholeLoop);
                continue;
            }
            ApplyTimeline(tl, sk, e->animationLast, time, &fired, alpha, b, false);
        }
        // Stored after the timelines have run, since the event window above still needs the
        // previous values.
        e->trackLast = e->trackTime;
        // A non-looping entry that has reached its end fires nothing more.
        e->animationLast = time;
        for (const Event* ev : fired) all.push_back({static_cast<int>(t), *ev});
    }
    if (!listener) return;
    for (const Fired& f : all) listener(*this, EVENT_TYPE_EVENT, f.track, &f.event);
}

}  // namespace skel
