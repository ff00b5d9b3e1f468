// Layer effects: effect definitions (from the FEDS chunk, from a global "<name>_info" text, or
// made up from the name), effect instances on layers, filters that run a game shader over what
// has been drawn (the whole target or the layer alone), script effects whose struct methods the
// engine calls, the per-frame step, room start/end broadcasts and the temporary-surface pool.
//
// The fx built-ins reach effects through the instance operations declared here
// (EffectInstance_*, Effects_CreateEffectInstance, Layer_SetEffect).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Variable/ZKObjectBase.h"

class CRoom;
class CLayer;
struct CShader;
struct RValue;

constexpr int32_t OBJECT_KIND_FILTERHOST = 21;
constexpr int32_t OBJECT_KIND_EFFECTINSTANCE = 22;

enum EffectParamType : int32_t { EFFECT_PARAM_FLOAT = 1, EFFECT_PARAM_INT = 2, EFFECT_PARAM_BOOL = 3, EFFECT_PARAM_SAMPLER = 4 };

struct EffectParameter {
    std::string name, displayName;
    int32_t type = 0;
    int32_t elements = 0, arraySize = 0;
    bool hasDefaults = false;
    std::vector<double> defaults;          // numbers (float, int, bool)
    std::vector<std::string> textDefaults; // samplers: sprite names
    std::vector<double> minValues, maxValues;
    bool repeat = false, filter = false;
    int32_t Count() const { return elements * (arraySize > 0 ? arraySize : 1); }
};

struct EffectDefinition {
    std::string name, displayName, targetName;
    int32_t kind = 0;  // 1 filter, 2 script effect, 0 none
    std::vector<EffectParameter> parameters;
};

// The script-visible effect object: its host (a FilterHost or a script struct) and definition.
class EffectInstance : public ZKObjectBase {
public:
    EffectInstance(ZKObjectBase* host, EffectDefinition* definition);
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
    void DetachWeakRefs() override;

    ZKObjectBase* m_host;
    EffectDefinition* m_definition;
    int32_t m_serial;
    int32_t m_lastStepped = -1;

    // The host's variable of a parameter (created when absent); null when no such parameter.
    RValue* GetParameter(const char* name);
    bool SetParameter(const char* name, const RValue& value);
    // Copies into the host every parameter the struct has as its own variable; false without a
    // host, a definition, parameters or a struct.
    bool SetParameters(ZKObjectBase* values);
    // Sets a host variable from raw values (type 1 float, 2 int, 3 bool, 4 sampler names).
    void SetParameterValue(const char* name, int32_t type, int32_t count, const void* values);
};

// ---- the manager --------------------------------------------------------------------------

bool Effects_Load(const uint8_t* body, uint32_t size, const uint8_t* image, uint32_t imageSize);
bool Effects_ParseInfo(EffectDefinition* definition, const char* info);
EffectDefinition* Effects_FindDefinition(const char* name);
void Effects_Init();
void Effects_CreateLayerEffect(CRoom* room, CLayer* layer);
EffectInstance* Effects_CreateEffectInstance(const char* name);
void Effects_StepLayerEffects(CRoom* room);
void Effects_BroadcastLayerEvent(const char* method, CRoom* room, bool onlyVisible);
void Effects_ReleaseAll();
// Frees the definitions (data-file unload).
void Effects_FreeDefinitions();

bool EffectInstance_IsValue(const RValue* value);
ZKObjectBase* Effects_GetHost(const RValue* value);
// Calls a host method: a filter's own, or a script effect's method variable of that name, with
// the error context set to the draw event it runs in (a filter draws only in the Draw event).
void Effects_CallHostMethod(ZKObjectBase* host, const char* method, int argc, RValue* args, int eventType = 8, int eventNumber = 0);
void Layer_SetEffect(CLayer* layer, const RValue* value);

// The temporary surfaces of filters.
int32_t EffectsManager_AcquireTempSurface(int32_t width, int32_t height);
void EffectsManager_ReleaseTempSurface(int32_t surface);
void EffectsManager_PruneTempSurfaces();
int32_t EffectsManager_TempSurfaceCount();
int32_t EffectsManager_Frame();

// Installs the layer drawing hooks (effects around a layer, and a layer's shader).
void Effects_InstallLayerHooks();
