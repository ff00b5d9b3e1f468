// The classes' script interfaces: the class name and the shared prototype of each struct.
#include "Files/Sequence/Sequence_Script.h"

#include "Files/Sequence/Sequence.h"

namespace {

ZKObjectBase* g_keyProto[19];
ZKObjectBase* g_keyframeProto;
ZKObjectBase* g_storeProto;
ZKObjectBase* g_trackProto[4];
ZKObjectBase* g_sequenceProto;
ZKObjectBase* g_instanceProto;
ZKObjectBase* g_nodeProto;
ZKObjectBase* g_curveProto;
ZKObjectBase* g_channelProto;
ZKObjectBase* g_pointProto;

struct KeyStruct {
    const char* name;
    const char* proto;
};
KeyStruct KeyStructOf(int32_t kind)
{
    switch (kind) {
    case KEY_GRAPHIC: return {"SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype"};
    case KEY_AUDIO: return {"SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype"};
    case KEY_REAL: return {"SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype"};
    case KEY_COLOUR: return {"SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype"};
    case KEY_BOOL: return {"SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype"};
    case KEY_STRING: return {"SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype"};
    case KEY_SEQUENCE: return {"SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype"};
    case KEY_SPRITEFRAMES: return {"SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype"};
    case KEY_INSTANCE: return {"SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype"};
    case KEY_MESSAGE: return {"SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype"};
    case KEY_TEXT: return {"SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype"};
    case KEY_PARTICLE: return {"SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype"};
    default: return {"SequenceKeyframeData", "SequenceKeyframeDataPrototype"};
    }
}

}  // namespace

void SequenceKey_SetupInterface(CTrackKeyBase* key)
{
    const int32_t kind = key->keyKind >= 0 && key->keyKind < 19 ? key->keyKind : 0;
    const KeyStruct s = KeyStructOf(kind);
    key->InitAccessorPrototype(&g_keyProto[kind], s.name, s.proto, nullptr, 0);
}

void SequenceKeyframe_SetupInterface(Keyframe* keyframe)
{
    keyframe->InitAccessorPrototype(&g_keyframeProto, "SequenceKeyframe", "SequenceKeyframePrototype", nullptr, 0);
}

void KeyframeStore_SetupInterface(CKeyFrameStore* store)
{
    store->InitAccessorPrototype(&g_storeProto, "SequenceKeyframeStore", "[[Object]]", nullptr, 0);
}

void SequenceTrack_SetupInterface(CSequenceBaseTrack* track)
{
    switch (track->trackType) {
    case TRACK_REAL:
        track->InitAccessorPrototype(&g_trackProto[1], "SequenceRealTrack", "SequenceRealTrackPrototype", nullptr, 0);
        break;
    case TRACK_COLOUR:
        track->InitAccessorPrototype(&g_trackProto[2], "SequenceColourTrack", "SequenceColourPrototype", nullptr, 0);
        break;
    case TRACK_CLIPMASK:
        track->InitAccessorPrototype(&g_trackProto[3], "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", nullptr, 0);
        break;
    default:
        track->InitAccessorPrototype(&g_trackProto[0], "SequenceTrack", "SequenceTrackPrototype", nullptr, 0);
        break;
    }
}

void Sequence_SetupInterface(CSequence* sequence)
{
    sequence->InitAccessorPrototype(&g_sequenceProto, "Sequence", "SequencePrototype", nullptr, 0);
}

void SequenceInstance_SetupInterface(CSequenceInstance* instance)
{
    reinterpret_cast<ZKObjectBase*>(instance)->InitAccessorPrototype(&g_instanceProto, "SequenceInstance",
                                                                     "SequenceInstancePrototype", nullptr, 0);
}

void TrackEvalNode_SetupInterface(TrackEvalNode* node)
{
    reinterpret_cast<ZKObjectBase*>(node)->InitAccessorPrototype(&g_nodeProto, "TrackEvalNode", "TrackEvalNodePrototype",
                                                                 nullptr, 0);
}

void AnimCurve_SetupInterface(CAnimCurve* curve)
{
    curve->InitAccessorPrototype(&g_curveProto, "AnimationCurve", "AnimationCurvePrototype", nullptr, 0);
}

void AnimCurveChannel_SetupInterface(CAnimCurveChannel* channel)
{
    channel->InitAccessorPrototype(&g_channelProto, "AnimationCurveChannel", "AnimationCurveChannelPrototype", nullptr, 0);
}

void CurvePoint_SetupInterface(CCurvePoint* point)
{
    point->InitAccessorPrototype(&g_pointProto, "CurvePoint", "CurvePointPrototype", nullptr, 0);
}

// The prototypes are remade by the next data file (the engine's object set is new then).
void Sequence_ResetPrototypes()
{
    for (ZKObjectBase*& p : g_keyProto) p = nullptr;
    for (ZKObjectBase*& p : g_trackProto) p = nullptr;
    g_keyframeProto = g_storeProto = g_sequenceProto = g_instanceProto = g_nodeProto = nullptr;
    g_curveProto = g_channelProto = g_pointProto = nullptr;
}
