/*
 * Builds the room, assets and bytecode fragments from which games that play sequences are put
 * together. The room and asset helpers fill plain specs; the others append instructions to a
 * VMAssembler or return a Push that does so when it is invoked. CountFrame and AtFrame share
 * global.frame, which the game must set before the first count, because the count reads it before
 * writing it.
 */
#include "tests/support/SequenceGame.h"

#include <utility>

#include "tests/support/DataFileWriter_Particles.h"

namespace rungame {

datafile::RoomSpec& SequenceRoom(Game& g, const std::string& name, std::vector<datafile::LayerSequenceSpec> sequences,
                                 std::vector<datafile::RoomInstanceSpec> instances)
{
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    datafile::RoomSpec r;
    r.name = name;
    r.width = 64;
    r.height = 64;
    r.entryVersion = 3;
    std::vector<int32_t> ids;
    // The ids are copied out before instances is moved from, since the instance layer lists them
    // too.
    for (const auto& i : instances) ids.push_back(i.id);
    r.instances = std::move(instances);
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Probe", 1, ids, -100);
    datafile::RoomLayerSpec assets = datafile::AssetLayer("Seqs", 2, 0);
    assets.assetSequences = std::move(sequences);
    r.layers = {inst, assets};
    g.rooms = {r};
    // The reference points into g.rooms, so it goes stale once that vector is reassigned or grows.
    return g.rooms[0];
}

void CountFrame(VMAssembler& a) { a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame"); }

void AtFrame(VMAssembler& a, int n, const std::function<void(VMAssembler&)>& body)
{
    const int skip = a.Label();
    a.PushV(-5, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

// The caller makes the label skip and binds it after the guarded steps, so several guards can
// share one label.
void IfGlobalIs(VMAssembler& a, const std::string& name, double value, int skip)
{
    G(name)(a);
    D(value)(a);
    a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
}

void ParticleTrackAssets(datafile::DataFileWriter& w)
{
    datafile::EmitterAssetSpec e;
    e.name = "em_track";
    e.mode = 0;
    e.number = 1;
    datafile::EmitterAssetChunk(w, {e});
    datafile::SystemAssetSpec s;
    s.name = "ps_track";
    // Index into the emitter list written just above, whose only entry is em_track.
    s.emitters = {0};
    datafile::SystemAssetChunk(w, {s});
}

datafile::TrackSpec SparksTrack(std::vector<datafile::KeyframeSpec> keyframes)
{
    datafile::TrackSpec track;
    track.model = "KSParticleTrack";
    track.name = "sparks";
    track.keyframes = std::move(keyframes);
    return track;
}

std::vector<uint8_t> SolidImage(int w, int h, uint32_t rgb)
{
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < px.size(); i += 4) {
        // Red comes from the low byte: 0x402010 gives the bytes 16, 32, 64, 255.
        px[i] = rgb & 0xFF;
        px[i + 1] = (rgb >> 8) & 0xFF;
        px[i + 2] = (rgb >> 16) & 0xFF;
        px[i + 3] = 255;
    }
    return px;
}

Push M(const std::string& var, const std::string& member)
{
    return [=](VMAssembler& a) { a.PushV(-1, var).PushV(-9, member); };
}

void SetM(VMAssembler& a, const std::string& var, const std::string& member, const Push& value)
{
    // The value goes on the stack first and the struct above it, because the pop through -9 takes
    // the struct off the top and stores what lies beneath.
    value(a);
    a.PushV(-1, var).Pop(-9, member);
}

Push Arr(const std::vector<Push>& items) { return Result("@@NewKSLArray@@", items); }

void Caught(VMAssembler& a, const std::string& label, const std::function<void(VMAssembler&)>& body)
{
    TryCatch(a, body, {},
             [&](VMAssembler& b) { Print(b, label + " err {0}", {CaughtMessage()}); });
}

}  // namespace rungame
