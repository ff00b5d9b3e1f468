// The script half of an audio effect: a struct of object kind 27 with "type", "bypass" and one
// property per parameter row of its type, clamped and forwarded to every processing object made
// from it. The EQ (type 10) also owns eight band structs of the filter types, read-only
// properties that scripts change like any other effect struct.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Variable/ZKObjectBase.h"

class AudioEffect;

constexpr int32_t OBJECT_KIND_AUDIO_EFFECT = 27;

struct AudioEffectParamInfo {
    const char* name;
    float min, max;
    float defaultValue;
    int32_t isInteger;
};

class AudioEffectStruct : public ZKObjectBase {
public:
    AudioEffectStruct(int32_t type, ZKObjectBase* options);
    ~AudioEffectStruct() override;
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;

    // A new processing object for the current parameters, kept in the live list too.
    std::shared_ptr<AudioEffect> CreateEffect();
    // Clamps (and floors integer rows), stores and forwards to every live processing object.
    void SetParam(uint64_t index, float value);
    float GetParam(uint64_t index) const;
    void RemoveEffect(const std::shared_ptr<AudioEffect>& effect);
    const AudioEffectParamInfo* GetParamTable(int32_t* rows) const;

    int32_t type;
    std::vector<float> params;
    std::vector<std::shared_ptr<AudioEffect>> liveEffects;
    AudioEffectStruct* bands[8] = {};  // EQ only: locut, loshelf, eq1-eq4, hishelf, hicut

private:
    void CreateBands(ZKObjectBase* options);
    void Forward(uint64_t index, float value);
};

// A new struct of a type 0-10, or null for any other type.
AudioEffectStruct* AudioEffectStruct_Create(uint32_t type, ZKObjectBase* options);
// A processing object of a type 0-9 over the parameter rows (null for any other type).
AudioEffect* AudioEffect_Create(int32_t type, const float* params);
