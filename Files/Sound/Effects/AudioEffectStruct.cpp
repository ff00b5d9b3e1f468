// Audio effect structs: parameter tables, construction from an options struct, the script
// properties and the forwarding of parameter writes to the processing objects.
#include "Files/Sound/Effects/AudioEffectStruct.h"

#include <cmath>
#include <memory>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioEffect.h"
#include "Files/Sound/Effects/AudioEffects.h"

namespace {

// Links each effect struct that scripts see to the processing objects that buses run. A type
// number from 0 to 10 picks an entry of kTypes, whose rows drive the script properties, the
// defaults and the clamping. The constructor sends each starting value through SetParam, so
// options and defaults obey the same limits as later writes. CreateEffect builds a processing
// object from the stored parameters and keeps it in liveEffects, where Forward passes it later
// changes. The EQ holds eight band structs that follow this same path on their own.
constexpr float kBig = 3.4028235e38f;

// A row's position is its parameter index for SetParam, GetParam and the accessors, so reordering
// rows redirects writes. Bypass stays at row 0 in each table. The columns are name, minimum,
// maximum, default and the integer flag.
const AudioEffectParamInfo kBitcrusher[] = {{"bypass", 0, 1, 0, 1},     {"gain", 0, kBig, 1, 0},
                                            {"factor", 1, 100, 20, 1},  {"resolution", 2, 16, 8, 1},
                                            {"mix", 0, 1, 0.8f, 0}};
const AudioEffectParamInfo kDelay[] = {{"bypass", 0, 1, 0, 1}, {"time", 0, 5, 0.2f, 0}, {"feedback", 0, 1, 0.5f, 0},
                                       {"mix", 0, 1, 0.35f, 0}};
const AudioEffectParamInfo kGain[] = {{"bypass", 0, 1, 0, 1}, {"gain", 0, kBig, 0.5f, 0}};
const AudioEffectParamInfo kHPF2[] = {{"bypass", 0, 1, 0, 1}, {"cutoff", 10, 20000, 1500, 0}, {"q", 1, 100, 1.5f, 0}};
const AudioEffectParamInfo kLPF2[] = {{"bypass", 0, 1, 0, 1}, {"cutoff", 10, 20000, 500, 0}, {"q", 1, 100, 1.5f, 0}};
const AudioEffectParamInfo kReverb1[] = {{"bypass", 0, 1, 0, 1}, {"size", 0, 1, 0.7f, 0}, {"damp", 0, 1, 0.1f, 0},
                                         {"mix", 0, 1, 0.35f, 0}};
const AudioEffectParamInfo kTremolo[] = {{"bypass", 0, 1, 0, 1},   {"rate", 0, 20, 5, 0}, {"intensity", 0, 1, 1, 0},
                                         {"offset", 0, 1, 0, 0}, {"shape", 0, 4, 0, 1}};
// In this table and the two shelf tables the gain is linear and sits at row 3, where CreateBands
// writes it. The minimum stays just above zero: 0.000001 is -120 dB, and the default 0.01 is -40
// dB.
const AudioEffectParamInfo kPeakEQ[] = {{"bypass", 0, 1, 0, 1}, {"freq", 10, 20000, 1500, 0}, {"q", 1, 100, 1, 0},
                                        {"gain", 0.000001f, kBig, 0.01f, 0}};
const AudioEffectParamInfo kHiShelf[] = {{"bypass", 0, 1, 0, 1}, {"freq", 10, 20000, 5000, 0}, {"q", 1, 100, 1, 0},
                                         {"gain", 0.000001f, kBig, 0.01f, 0}};
const AudioEffectParamInfo kLoShelf[] = {{"bypass", 0, 1, 0, 1}, {"freq", 10, 20000, 500, 0}, {"q", 1, 100, 1, 0},
                                         {"gain", 0.000001f, kBig, 0.01f, 0}};
const AudioEffectParamInfo kEQ[] = {{"bypass", 0, 1, 0, 1}};

struct TypeInfo {
    const AudioEffectParamInfo* rows;
    int32_t rowCount;
    const char* className;
    const char* protoName;
};

// The index is the type number, which kBandTypes, IsFilter and AudioEffect_Create repeat as
// literals, so the order must not change. Each rowCount has to equal its table's length, because
// it sizes params and bounds the row loops.
const TypeInfo kTypes[11] = {
    {kBitcrusher, 5, "BitcrusherEffect", "BitcrusherEffectPrototype"},
    {kDelay, 4, "DelayEffect", "DelayEffectPrototype"},
    {kGain, 2, "GainEffect", "GainEffectPrototype"},
    {kHPF2, 3, "HPF2Effect", "HPF2EffectPrototype"},
    {kLPF2, 3, "LPF2Effect", "LPF2EffectPrototype"},
    {kReverb1, 4, "Reverb1Effect", "Reverb1EffectPrototype"},
    {kTremolo, 5, "TremoloEffect", "TremoloEffectPrototype"},
    {kPeakEQ, 4, "PeakEQEffect", "PeakEQEffectPrototype"},
    {kHiShelf, 4, "HiShelfEffect", "HiShelfEffectPrototype"},
    {kLoShelf, 4, "LoShelfEffect", "LoShelfEffectPrototype"},
    {kEQ, 1, "EQEffect", "EQEffectPrototype"},
};

ZKObjectBase* g_prototypes[11] = {};

// Does no check of its own; the accessors count on being called with an effect struct as self.
AudioEffectStruct* Self(CInstance* self) { return reinterpret_cast<AudioEffectStruct*>(self); }

void GetType(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    // Whatever the result held is released before its fields are overwritten, or that value would
    // leak.
    RValue_Free(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_INT32;
    result.v32 = Self(self)->type;
}

void GetBypass(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_AssignBool(&result, Self(self)->GetParam(0) != 0.0f);
}

void SetBypass(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Self(self)->SetParam(0, RValue_GetBool(&args[0]) ? 1.0f : 0.0f);
}

// The accessor signature carries no row number, so the row is fixed at compile time and each row
// needs its own instantiation.
template <int Row>
void GetRow(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, Self(self)->GetParam(Row));
}

// Script numbers are narrowed to float and then clamped by SetParam, so a delay time written as 7
// is stored, and read back, as 5.
template <int Row>
void SetRow(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    Self(self)->SetParam(Row, static_cast<float>(RValue_ToReal(&args[0])));
}

// Hands out the band struct itself rather than a copy, so a script's write to one of its
// properties goes through that band's own SetParam.
template <int Band>
void GetBand(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_Free(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    result.pObj = Self(self)->bands[Band];
}

const char* const kBandNames[8] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
// Runs parallel to kBandNames and kBandGetters: locut is a high-pass (3), loshelf 9, the four eq
// bands peak filters (7), hishelf 8 and hicut a low-pass (4).
const int32_t kBandTypes[8] = {3, 9, 7, 7, 7, 7, 8, 4};
const BuiltinFunctionPtr kBandGetters[8] = {GetBand<0>, GetBand<1>, GetBand<2>, GetBand<3>,
                                            GetBand<4>, GetBand<5>, GetBand<6>, GetBand<7>};

// These are the types whose row 1 is a frequency and which AudioEffect_Create builds as
// BiquadEffect.
bool IsFilter(int32_t type) { return type == 3 || type == 4 || (type >= 7 && type <= 9); }

// Entry 0 is null because bypass has its own boolean accessors. Five entries are enough for the
// longest tables, bitcrusher and tremolo.
const BuiltinFunctionPtr kRowGetters[5] = {nullptr, GetRow<1>, GetRow<2>, GetRow<3>, GetRow<4>};
const BuiltinFunctionPtr kRowSetters[5] = {nullptr, SetRow<1>, SetRow<2>, SetRow<3>, SetRow<4>};

float ReadInitialParam(ZKObjectBase* options, const char* name, float fallback)
{
    if (options == nullptr || !JS_HasProperty(options, name)) return fallback;
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNSET;
    JS_GetProperty(options, &v, name);
    // A native property (an engine object given as a band's options) gives its getter's value,
    // not the accessor object read as a number.
    if (RValue_IsProperty(&v)) {
        ZKObjectBase* property = v.pObj;
        RValue read;
        read.v64 = 0;
        read.flags = 0;
        read.kind = VALUE_UNSET;
        Property_Get(property, options, &read, ARRAY_INDEX_NONE);
        // The property object is released only after its getter has run, since the local pointer
        // to it was taken from this value.
        RValue_Free(&v);
        v = read;
    }
    const float out = static_cast<float>(RValue_ToReal(&v));
    RValue_Free(&v);
    return out;
}

}  // namespace

AudioEffectStruct::AudioEffectStruct(int32_t effectType, ZKObjectBase* options)
    : ZKObjectBase(0, VALUE_UNSET), type(effectType)
{
    m_objectKind = OBJECT_KIND_AUDIO_EFFECT;
    ZKObjectBase_Register(this);
    const TypeInfo& info = kTypes[type];
    // The EQ fills this exactly: type, bypass and eight bands make 10. The other types need at
    // most 6, so a further EQ property requires a larger array.
    ZKObjectBase::AccessorRow rows[10];
    int count = 0;
    rows[count++] = {"type", GetType, nullptr};
    rows[count++] = {"bypass", GetBypass, SetBypass};
    for (int r = 1; r < info.rowCount && r < 5; ++r) rows[count++] = {info.rows[r].name, kRowGetters[r], kRowSetters[r]};
    if (type == 10)
        for (int b = 0; b < 8; ++b) rows[count++] = {kBandNames[b], kBandGetters[b], nullptr};
    InitAccessorPrototype(&g_prototypes[type], info.className, info.protoName, rows, count);
    // Must come before the loop, because SetParam writes into params by index. The live list is
    // still empty here, so these first writes reach no processing object.
    params.assign(static_cast<size_t>(info.rowCount), 0.0f);
    for (int r = 0; r < info.rowCount; ++r)
        SetParam(static_cast<uint64_t>(r), ReadInitialParam(options, info.rows[r].name, info.rows[r].defaultValue));
    if (type == 10) CreateBands(options);
}

void AudioEffectStruct::CreateBands(ZKObjectBase* options)
{
    // Without an options struct the EQ starts shaped (+12 dB low shelf, -24 dB at 500 Hz,
    // +18 dB high shelf); with one, every band the options do not describe starts flat.
    const bool shaped = options == nullptr;
    const float freqs[8] = {10, 200, 500, 1000, 2000, 3000, 5000, 20000};
    const double decibels[8] = {0, shaped ? 12.0 : 0.0, shaped ? -24.0 : 0.0, 0, 0, 0, shaped ? 18.0 : 0.0, 0};
    bool described[8] = {};
    for (int b = 0; b < 8; ++b) {
        ZKObjectBase* member = nullptr;
        if (options) {
            RValue v;
            v.v64 = 0;
            v.flags = 0;
            v.kind = VALUE_UNSET;
            JS_GetViaFirstGetter(options, &v, kBandNames[b]);
            // Any object serves as the band's options; other values leave the band to the EQ.
            if (RValue_Kind(&v) == VALUE_OBJECT && v.pObj) member = v.pObj;
            RValue_Free(&v);
        }
        described[b] = member != nullptr;
        // A described band takes the rows its object lacks from its type's table, not from the
        // flat setting: a loshelf given only freq keeps the table gain of 0.01.
        bands[b] = AudioEffectStruct_Create(static_cast<uint32_t>(kBandTypes[b]), member);
    }
    for (int b = 0; b < 8; ++b) {
        AudioEffectStruct* band = bands[b];
        if (described[b]) continue;
        if (b == 7) {
            int32_t rows = 0;
            // SetParam lowers this further when half the output rate is smaller: at 32000 Hz the
            // hicut lands on 16000 instead of 20000.
            band->SetParam(1, band->GetParamTable(&rows)[1].max);
        } else {
            band->SetParam(1, freqs[b]);
        }
        // The two cut filters have no gain row, so their q is set to 1 instead. The others get
        // decibels turned into linear gain: 12 dB becomes about 3.98, -24 dB about 0.063, and 0 dB
        // exactly 1, which is flat.
        if (b == 0 || b == 7) band->SetParam(2, 1.0f);
        else band->SetParam(3, static_cast<float>(std::pow(10.0, decibels[b] / 20.0)));
    }
    // Tells the collector that this struct now refers to the bands.
    for (AudioEffectStruct* band : bands) GC_WriteBarrier(this, band);
}

// The bands are held in a plain member array, so they are marked here; otherwise a collection
// could free them while the EQ is still in use.
bool AudioEffectStruct::Mark(uint32_t* bitmap, int limit)
{
    const bool marked = ZKObjectBase::Mark(bitmap, limit);
    if (marked && type == 10)
        for (AudioEffectStruct* band : bands)
            if (band) band->Mark(bitmap, limit);
    return marked;
}

AudioEffectStruct::~AudioEffectStruct()
{
    // The bus manager is asked to drop this struct only if processing objects were made from it
    // and the manager still exists.
    if (!liveEffects.empty() && g_pAudioBusManager) g_pAudioBusManager->ClearEffectStruct(this);
    liveEffects.clear();
}

void AudioEffectStruct::Free(bool keepMap) { FreeAndDelete(keepMap); }

void AudioEffectStruct::FreeDeferred(bool keepMap, GCDecrefList* decrefList)
{
    FreeDeferredAndDelete(keepMap, decrefList);
}

const AudioEffectParamInfo* AudioEffectStruct::GetParamTable(int32_t* rows) const
{
    if (rows) *rows = kTypes[type].rowCount;
    return kTypes[type].rows;
}

std::shared_ptr<AudioEffect> AudioEffectStruct::CreateEffect()
{
    // Each band's CreateEffect also records its filter in that band's own live list. A later write
    // to a band therefore reaches the filter inside the EQ object directly, without passing
    // through the EQ struct.
    if (type == 10) {
        auto eq = std::make_shared<EQEffect>();
        eq->SetBypass(params[0]);
        for (int b = 0; b < 8; ++b)
            if (bands[b]) eq->bands[b] = bands[b]->CreateEffect();
        liveEffects.push_back(eq);
        return eq;
    }
    std::shared_ptr<AudioEffect> effect(AudioEffect_Create(type, params.data()));
    liveEffects.push_back(effect);
    return effect;
}

void AudioEffectStruct::SetParam(uint64_t index, float value)
{
    int32_t rows = 0;
    const AudioEffectParamInfo* table = GetParamTable(&rows);
    // Unknown rows are ignored; a negative index converted to unsigned is huge and ends here too.
    if (index >= static_cast<uint64_t>(rows)) return;
    const AudioEffectParamInfo& row = table[index];
    if (index == 1 && IsFilter(type)) {
        // The frequency row is bounded by half the output rate too, and never floored; a NaN is
        // stored and forwarded as it is, as in the other rows.
        const float half = static_cast<float>(Audio_GetOutputSampleRate()) * 0.5f;
        // At 48000 Hz half the rate is 24000, so the row's 20000 applies; at 32000 Hz the limit is
        // 16000.
        const float limit = row.max < half ? row.max : half;
        if (row.min > value) value = row.min;
        else if (value > limit) value = limit;
        params[index] = value;
        Forward(index, value);
        return;
    }
    // Out-of-range values are clamped; a NaN fails both comparisons and is stored and forwarded
    // as it is (each processing object's own clamp turns it into the row's minimum).
    if (row.min > value) value = row.min;
    else value = row.max < value ? row.max : value;
    params[index] = value;
    if (row.isInteger) {
        // Flooring after the clamp cannot leave the range, since integer rows have whole-number
        // bounds. A factor of 20.9 becomes 20, and a bypass of 0.5 becomes 0.
        value = std::floor(value);
        params[index] = value;
    }
    Forward(index, value);
}

void AudioEffectStruct::Forward(uint64_t index, float value)
{
    // The live list changes under the bus lock (a bus collected on the collector's thread lets
    // go of its objects there), so it is walked under that lock too.
    AudioBusManager::Lock();
    for (size_t i = 0; i < liveEffects.size(); ++i)
        if (liveEffects[i]) liveEffects[i]->SetParam(index, value);
    AudioBusManager::Unlock();
}

float AudioEffectStruct::GetParam(uint64_t index) const { return index < params.size() ? params[index] : 0.0f; }

// Matches by object identity and does nothing when the object is absent. It takes no lock itself,
// so the caller must hold the bus lock under which Forward walks the list.
void AudioEffectStruct::RemoveEffect(const std::shared_ptr<AudioEffect>& effect)
{
    for (size_t i = 0; i < liveEffects.size(); ++i) {
        if (liveEffects[i] == effect) {
            liveEffects.erase(liveEffects.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

AudioEffectStruct* AudioEffectStruct_Create(uint32_t type, ZKObjectBase* options)
{
    // The type is unsigned, so a negative number passed in turns into a large one and also yields
    // null.
    if (type > 10) return nullptr;
    return new AudioEffectStruct(static_cast<int32_t>(type), options);
}

// The caller owns the returned object and must supply a value for each row of the type's table.
AudioEffect* AudioEffect_Create(int32_t type, const float* params)
{
    switch (type) {
        case 0: return new BitcrusherEffect(params);
        case 1: return new DelayEffect(params);
        case 2: return new GainEffect(params);
        case 3:
        case 4:
        case 7:
        case 8:
        // One class serves all five filter types, so it is given the type as well as the
        // parameters.
        case 9: return new BiquadEffect(type, params);
        case 5: return new Reverb1Effect(params);
        case 6: return new TremoloEffect(params);
        // Type 10 ends here as well, because CreateEffect assembles the EQ itself from its bands.
        default: return nullptr;
    }
}
