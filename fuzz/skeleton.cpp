// Skeleton files: the atlas text and the skeleton JSON read with it, then the skeleton posed,
// each animation played for a few steps and every slot's attachment turned into world vertices,
// as drawing does. The first two bytes give the atlas text's length; the JSON follows it.
#include <cstring>
#include <string>
#include <vector>

#include "Host/Skeleton/Skeleton.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(skeleton)
{
    if (size < 2) return 0;
    const size_t atlasLength = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)), size - 2);
    const char* atlasText = reinterpret_cast<const char*>(data + 2);
    const char* json = atlasText + atlasLength;
    const size_t jsonLength = size - 2 - atlasLength;
    skel::Atlas atlas;
    std::string error;
    if (!skel::ParseAtlas(atlasText, atlasLength, "", atlas, error, nullptr, nullptr)) return 0;
    std::unique_ptr<skel::SkeletonData> skeleton = skel::ReadSkeletonJson(json, jsonLength, atlas, error);
    if (!skeleton) return 0;
    skel::Skeleton sk(skeleton.get());
    sk.SetToSetupPose();
    sk.UpdateWorldTransform();
    skel::AnimationStateData mixes(skeleton.get());
    skel::AnimationState state(&mixes);
    std::vector<float> world;
    size_t played = 0;
    for (const auto& animation : skeleton->animations) {
        if (++played > 4) break;
        state.SetAnimation(0, animation.get(), true);
        for (float step : {0.25f, 0.5f, 1.0f}) {
            state.Update(step);
            state.Apply(sk);
            sk.UpdateWorldTransform();
        }
        for (const skel::Slot& slot : sk.slots) {
            const skel::Attachment* att = slot.attachment;
            if (!att) continue;
            if (att->type == skel::AttachmentType::Region) {
                world.resize(8);
                skel::ComputeRegionWorldVertices(sk, sk.bones[static_cast<size_t>(slot.bone)], *att, world.data());
            } else if (att->type == skel::AttachmentType::Mesh && att->worldVerticesLength > 0) {
                world.resize(static_cast<size_t>(att->worldVerticesLength));
                skel::ComputeWorldVertices(sk, slot, *att, 0, att->worldVerticesLength, world.data());
            }
        }
    }
    return 0;
}
