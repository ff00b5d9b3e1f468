// Script interfaces of the sequence objects: each constructor calls the set-up of its class,
// which installs the class name and the shared prototype with the class's properties.
#pragma once

class CTrackKeyBase;
class Keyframe;
class CKeyFrameStore;
class CSequenceBaseTrack;
class CSequence;
class CSequenceInstance;
class TrackEvalNode;
class CAnimCurve;
class CAnimCurveChannel;
class CCurvePoint;

void SequenceKey_SetupInterface(CTrackKeyBase* key);
void SequenceKeyframe_SetupInterface(Keyframe* keyframe);
void KeyframeStore_SetupInterface(CKeyFrameStore* store);
void SequenceTrack_SetupInterface(CSequenceBaseTrack* track);
void Sequence_SetupInterface(CSequence* sequence);
void SequenceInstance_SetupInterface(CSequenceInstance* instance);
void TrackEvalNode_SetupInterface(TrackEvalNode* node);
void AnimCurve_SetupInterface(CAnimCurve* curve);
void AnimCurveChannel_SetupInterface(CAnimCurveChannel* channel);
void CurvePoint_SetupInterface(CCurvePoint* point);
