// Layer effects, filter hosts and the temporary-surface pool (see Layer_Effects.h).
#include "Files/Layer/Layer_Effects.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Shader/Shader_Objects.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"
#include "Win32/Win32_WindowServices.h"

namespace {

// Gives room layers visual effects: it reads effect descriptions, creates the effect of a layer,
// steps it and calls it around the layer's drawing. A definition comes from the data file, from a
// script global or from the name alone, and an EffectInstance made from it wraps a host, either a
// native FilterHost that runs a shader or a struct built by a script. Stepping advances the hosts
// and settles which effects are drawn, after which the layer hooks call layer_begin and layer_end
// in pairs. Filters draw through surfaces borrowed from a pool that ages by the same frame
// counter.
struct TempSurface {
    int32_t width, height, surface;
    int32_t releasedAt;  // frame of the last release, -1 never
    bool inUse;
};

struct Manager {
    // Effect instances and filter hosts keep plain pointers to these definitions, so an entry must
    // outlive them. The unique_ptr keeps each definition at a fixed address while the map changes
    // around it.
    std::map<std::string, std::unique_ptr<EffectDefinition>> definitions;
    std::vector<TempSurface> pool;
    // Counts calls of Effects_StepLayerEffects. It stamps surface releases and tells which effects
    // have already been stepped in the current round.
    int32_t frame = 0;
    int32_t serial = 0;
    bool initialised = false;
} g_fx;

// Copying the bytes allows an address of any alignment, which a cast to a uint32_t pointer would
// not.
uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

const char* TextAt(const uint8_t* image, uint32_t imageSize, uint32_t offset)
{
    // Offset 0 stands for no text, and the terminator must lie inside the image or the text is
    // refused. The result points into the image and lives only as long as it does.
    if (offset == 0 || offset >= imageSize) return nullptr;
    return std::memchr(image + offset, 0, imageSize - offset) ? reinterpret_cast<const char*>(image + offset) : nullptr;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// An object's own variable of that name, or null when it has none set; unlike the lookups that
// serve assignments it adds no variable to the object.
RValue* OwnVar(ZKObjectBase* o, const char* name)
{
    const int slot = o && name ? Variable_FindSlot(name) : -1;
    if (slot < 0) return nullptr;
    // An object keeps its variables either in a slot array, where the slot must be below
    // m_slotCount, or in a store searched by FindOwnVar. An unset cell counts as absent in both
    // cases.
    RValue* cell = o->m_slots ? (static_cast<uint32_t>(slot) < o->m_slotCount ? &o->m_slots[slot] : nullptr) : o->FindOwnVar(slot);
    return cell && RValue_Kind(cell) != VALUE_UNSET ? cell : nullptr;
}

void SetObject(RValue* v, ZKObjectBase* o)
{
    // The old value is released before the pointer is stored. No write barrier is raised here, so
    // a value kept inside a collected object needs one from whoever stores it.
    RValue_Free(v);
    v->pObj = o;
    v->flags = 0;
    v->kind = VALUE_OBJECT;
}

// ---- the filter host ----------------------------------------------------------------------

void AddHostMethods(ZKObjectBase* host);

// The native host of a filter: it holds the shader, the uniform handles looked up once at
// creation, the running time and the surface that currently captures a layer. Parameter values are
// not fields; they live as variables of the object, so scripts can change them and SetParameters
// reads them afresh for each pass.
class FilterHost : public ZKObjectBase {
public:
    FilterHost(CShader* shader, EffectDefinition* definition) : ZKObjectBase(0, VALUE_UNSET), m_shader(shader), m_definition(definition)
    {
        m_objectKind = OBJECT_KIND_FILTERHOST;
        m_className = "FilterHost";
        ZKObjectBase_Register(this);
        // Nothing else refers to the new object yet, so it is rooted while its method objects are
        // allocated, in case that starts a collection.
        GCRoots_Push(this);
        AddHostMethods(this);
        GCRoots_Pop(1);
        // Without a shader the parameter vectors stay empty and the fixed handles stay -1. With
        // one, the definition is read below and must not be null.
        if (!shader) return;
        static const char* const kNames[6] = {"ks_vTime", "ks_pTime", "ks_pSurfaceDimensions", "ks_pSurfaceTexelSize", "ks_pCamOffset",
                                              "ks_pPreMultiplyAlpha"};
        // The position in kNames is the only link to the rows of values and counts in LayerEnd, so
        // the three lists must keep the same order.
        for (int i = 0; i < 6; ++i) m_uniforms[i] = Shader_FindUniform(shader, kNames[i]);
        for (const EffectParameter& p : definition->parameters) {
            // The three vectors run parallel to the definition's parameters, one entry each, with
            // -1 filling the places a plain parameter does not use. A sampler named "noise" gets
            // its stage index plus the handles of "noiseDimensions" and "noiseTexelSize".
            if (p.type == EFFECT_PARAM_SAMPLER) {
                m_paramUniform.push_back(Shader_GetSamplerIndex(shader, p.name.c_str()));
                m_paramDims.push_back(Shader_FindUniform(shader, (p.name + "Dimensions").c_str()));
                m_paramTexel.push_back(Shader_FindUniform(shader, (p.name + "TexelSize").c_str()));
            } else {
                m_paramUniform.push_back(Shader_FindUniform(shader, p.name.c_str()));
                m_paramDims.push_back(-1);
                m_paramTexel.push_back(-1);
            }
        }
    }
    void Free(bool keepMap) override { FreeAndDelete(keepMap); }
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override { FreeDeferredAndDelete(keepMap, decrefList); }

    void Step()
    {
        // The first step only sets the start, so the elapsed time is measured from there and is
        // not a difference between frames. With steps at 5,000,000 and later 6,500,000
        // microseconds, m_elapsed is 1,500,000 and the shader receives 1.5 seconds.
        const int64_t now = Timing_Microseconds();
        if (m_start < 0) m_start = now;
        else m_elapsed = now - m_start;
    }
    void RoomEnd()
    {
        // A capture still held here is freed directly and not handed back. Its pool entry stays
        // marked as in use until pruning finds that the surface no longer exists.
        if (m_capture >= 0) GR_Surface_Free(m_capture, false);
        m_capture = -1;
    }
    void LayerBegin(int type, int number);
    void LayerEnd(int type, int number);
    // The saved world matrix, and the saved view with the capture projection through the
    // manager's fallback camera, which also sets the current view and culling rectangle.
    void ApplyCaptureView()
    {
        GR_SetMatrix(MATRIX_WORLD, m_world);
        CCamera* camera = g_CameraManager.GetFallbackCamera();
        camera->SetViewMatrix(m_view);
        camera->SetProjMatrix(m_proj);
        camera->Apply();
    }

    CShader* m_shader;
    EffectDefinition* m_definition;
    // A value of 0 or more means LayerBegin redirected the layer and pushed render states;
    // LayerEnd picks its path by this and undoes both.
    int32_t m_capture = -1;
    int64_t m_start = -1, m_elapsed = 0;
    int32_t m_uniforms[6] = {-1, -1, -1, -1, -1, -1};
    std::vector<int32_t> m_paramUniform, m_paramDims, m_paramTexel;
    // These hold meaningful values only while m_capture is set, since LayerBegin fills them and
    // the constructor does not.
    float m_world[16], m_view[16], m_proj[16];

private:
    bool SingleLayer()
    {
        // The switch is a variable of the host, written by SetSingleLayer and open to scripts.
        // When it is missing, the filter treats the whole target.
        RValue* v = ZKObjectBase_FindVarByName(this, "ksAffectsSingleLayerOnly");
        return v && RValue_GetBool(v);
    }
    void SetParameters();
    void BindSampler(size_t i, const EffectParameter& p, const RValue* v);
};

// The host's methods as scripts see them: native functions held in its variables. Each acts
// only on a filter host (self); layer_begin and layer_end take the layer id, which they do not use.
FilterHost* HostOf(CInstance* self)
{
    auto* o = reinterpret_cast<ZKObjectBase*>(self);
    return o && o->m_objectKind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(o) : nullptr;
}
void M_Step(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* f = HostOf(self)) f->Step();
}
void M_LayerBegin(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    // A script's call carries no event in its arguments, so the event comes from the error
    // context. Effects_CallHostMethod passes it directly to filters instead.
    if (FilterHost* f = HostOf(self)) f->LayerBegin(g_ErrorContext.eventType, g_ErrorContext.eventNumber);
}
void M_LayerEnd(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* f = HostOf(self)) f->LayerEnd(g_ErrorContext.eventType, g_ErrorContext.eventNumber);
}
void M_RoomStart(RValue&, CInstance*, CInstance*, int, RValue*) {}
void M_RoomEnd(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* f = HostOf(self)) f->RoomEnd();
}
void M_Cleanup(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* f = HostOf(self)) f->m_capture = -1;
}

// A script effect's disposer: the collector calls it with the host struct as self, and it calls
// the struct's own "cleanup" method when it has one.
void M_DisposeScriptHost(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    auto* host = reinterpret_cast<ZKObjectBase*>(self);
    // Filter hosts are excluded because their own dispose entry is M_Cleanup. A struct that has no
    // "cleanup" function is simply left alone by the call.
    if (host && host->m_objectKind != OBJECT_KIND_FILTERHOST) Effects_CallHostMethod(host, "cleanup", 0, nullptr);
}

void AddHostMethods(ZKObjectBase* host)
{
    static const struct {
        const char* name;
        BuiltinFunctionPtr function;
    } kMethods[] = {{"cleanup", M_Cleanup},     {"@@Dispose@@", M_Cleanup},     {"step", M_Step},       {"layer_begin", M_LayerBegin},
                    {"layer_end", M_LayerEnd}, {"room_start", M_RoomStart}, {"room_end", M_RoomEnd}};
    // These names are the ones Effects_CallHostMethod compares for its direct path, so a renamed
    // method must change in both places. Disposal and "cleanup" share one function.
    for (const auto& m : kMethods) {
        auto* method = new CScriptRef();
        method->m_builtin = m.function;
        host->AddObject(m.name, method);
    }
}

void FilterHost::LayerBegin(int type, int number)
{
    // Only the Draw event of a filter limited to its own layer is captured. After any early return
    // m_capture stays unset, and LayerEnd then filters everything drawn on the target so far.
    if (type != 8 || number != 0 || !SingleLayer()) return;
    int32_t w = 0, h = 0;
    const int32_t target = GR_Surface_GetTarget();
    if (target >= 0) {
        w = GR_Surface_GetWidth(target);
        h = GR_Surface_GetHeight(target);
    } else {
        // No surface bound: the display (window) size.
        w = Window_GetClientWidth();
        h = Window_GetClientHeight();
    }
    // No capture can be made or bound: going on would clear the real target and push states
    // that layer_end (seeing no capture) never pops, so the layer draws unfiltered instead.
    if (w < 1 || h < 1) return;
    const int32_t capture = EffectsManager_AcquireTempSurface(w, h);
    if (capture < 0) return;
    // The matrices are read before the target changes, because the capture has to use the view the
    // layer had on its real target.
    GR_GetMatrix(MATRIX_WORLD, m_world);
    GR_GetMatrix(MATRIX_VIEW, m_view);
    GR_GetMatrix(MATRIX_PROJECTION, m_proj);
    // m_capture is set only once the surface is bound. On failure the surface goes back to the
    // pool and no state has been pushed, so LayerEnd has nothing to undo.
    if (!GR_Surface_SetTarget(0, capture)) {
        EffectsManager_ReleaseTempSurface(capture);
        return;
    }
    m_capture = capture;
    // Starting from zero colour and zero alpha keeps pixels the layer does not touch transparent
    // when the capture is later blended onto the target.
    Draw_ClearAlpha(0, 0.0f);
    // The layer draws into the capture exactly where it would have drawn on the target, culled
    // to the view it had there.
    float unflipped[16];
    // The flipped projection replaces m_proj, so the second ApplyCaptureView in LayerEnd uses the
    // same matrix and must not flip it again.
    Matrix_Multiply(unflipped, m_proj, g_YFlip);
    std::memcpy(m_proj, unflipped, sizeof m_proj);
    ApplyCaptureView();
    RenderStateManager& rs = g_RenderStateManager;
    // This push is undone by the first PopStates in LayerEnd, which runs only when m_capture is
    // set.
    rs.PushStates();
    // Separate alpha blending is added only over this one blend pair with separate alpha off; a
    // layer that arrives with other blend settings keeps them.
    if (rs.GetRenderState(RS_SEPARATEALPHABLENDENABLE) == 0 && rs.GetRenderState(RS_SRCBLEND) == 5 && rs.GetRenderState(RS_DESTBLEND) == 6) {
        // The layer's alpha accumulates in the capture.
        rs.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
        rs.SetRenderState(RS_SRCBLENDALPHA, 8);
        rs.SetRenderState(RS_DESTBLENDALPHA, 2);
    }
}

void FilterHost::SetParameters()
{
    // The second bound covers a host created without a shader, whose handle vector is shorter than
    // the definition. A parameter without a variable on the host is passed over and its uniform
    // keeps its last value.
    for (size_t i = 0; i < m_definition->parameters.size() && i < m_paramUniform.size(); ++i) {
        const EffectParameter& p = m_definition->parameters[i];
        RValue* v = ZKObjectBase_FindVarByName(this, p.name.c_str());
        const int32_t u = m_paramUniform[i];
        if (!v) continue;
        // The upload length is that of the script's array at this moment, not the declared count.
        // An array held by a sampler parameter binds nothing.
        if (RValue_Kind(v) == VALUE_ARRAY && v->pArray) {
            RefDynamicArrayOfRValue* a = v->pArray;
            if (p.type == EFFECT_PARAM_FLOAT) {
                std::vector<float> f(static_cast<size_t>(a->m_length));
                for (int32_t k = 0; k < a->m_length; ++k) f[static_cast<size_t>(k)] = static_cast<float>(RValue_GetReal(&a->m_items[k]));
                Shader_SetUniformFloatArray(u, a->m_length, f.data());
            } else if (p.type == EFFECT_PARAM_INT || p.type == EFFECT_PARAM_BOOL) {
                std::vector<int32_t> n(static_cast<size_t>(a->m_length));
                for (int32_t k = 0; k < a->m_length; ++k) n[static_cast<size_t>(k)] = RValue_GetInt32(&a->m_items[k]);
                Shader_SetUniformIntArray(u, a->m_length, n.data());
            }
        } else if (p.type == EFFECT_PARAM_FLOAT) {
            // The value is padded to four components, though only the first is uploaded.
            const float f[4] = {static_cast<float>(RValue_GetReal(v)), 0, 0, 0};
            Shader_SetUniformFloat(u, 1, f);
        } else if (p.type == EFFECT_PARAM_INT || p.type == EFFECT_PARAM_BOOL) {
            const int32_t n[4] = {RValue_GetInt32(v), 0, 0, 0};
            Shader_SetUniformInt(u, 1, n);
        } else if (p.type == EFFECT_PARAM_SAMPLER) {
            BindSampler(i, p, v);
        }
    }
}

void FilterHost::BindSampler(size_t i, const EffectParameter& p, const RValue* v)
{
    // The value is a sprite index; vector and skeletal sprites have no texture to sample.
    const CSprite* sprite = Sprite_Get(RValue_GetInt32(v));
    if (!sprite || sprite->kind == 1 || sprite->kind == 2) return;
    GPUTexture* texture = nullptr;
    // A frame with a page entry gives its texture id through that entry; otherwise the sprite's
    // own frame texture is used. Only frame 0 is sampled.
    const TPE* e = sprite->GetFrameTPE(0);
    const int32_t id = e ? TPE_TextureId(e) : sprite->FrameTexture(0);
    const bool loaded = id >= 0 && Texture_EnsureLoaded(id, false, true, true, false);
    if (loaded)
        if (CTexturePage* page = Texture_Get(id, false, false, false, false)) texture = page->texture;
    const int32_t slot = m_paramUniform[i];
    // As texture_set_stage: a page entry whose texture cannot be loaded leaves the stage as it is.
    if (loaded || !e) GR_Texture_SetStage(slot, texture);
    // A sprite of 64 by 32 gives texel sizes 0.015625 and 0.03125. A side below 1 gives 0 so that
    // nothing is divided by zero. Sizes are those of the sprite, not of the texture page that may
    // hold it.
    const float w = static_cast<float>(sprite->width), h = static_cast<float>(sprite->height);
    const float dims[4] = {w, h, 0, 0};
    const float texel[4] = {w >= 1.0f ? 1.0f / w : 0.0f, h >= 1.0f ? 1.0f / h : 0.0f, 0, 0};
    if (m_paramDims[i] >= 0) Shader_SetUniformFloat(m_paramDims[i], 2, dims);
    if (m_paramTexel[i] >= 0) Shader_SetUniformFloat(m_paramTexel[i], 2, texel);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetSamplerState(slot, SS_ADDRESSU, p.repeat ? 0 : 1);
    rs.SetSamplerState(slot, SS_ADDRESSV, p.repeat ? 0 : 1);
    rs.SetSamplerState(slot, SS_MAGFILTER, p.filter ? 1 : 0);
    rs.SetSamplerState(slot, SS_MINFILTER, p.filter ? 1 : 0);
}

// Applies the filter in one of two ways. With a capture, the bound surface is the capture itself:
// the earlier target is restored and the capture is blended onto it through the shader. Without
// one, the bound surface already holds the finished picture, so it is filtered into a temporary
// surface and then copied back without a shader. Render states, matrices, shader and depth are put
// back at the end.
void FilterHost::LayerEnd(int type, int number)
{
    if (type != 8 || number != 0) return;
    const int32_t s = GR_Surface_GetTarget();
    // The filter samples a surface, so it does nothing while drawing goes to no surface. An active
    // capture is itself a bound surface and passes this test.
    if (s < 0) return;
    const bool capture = m_capture >= 0;
    RenderStateManager& rs = g_RenderStateManager;
    if (capture) {
        // The layer's last batched vertices belong to the capture and its blend states, so they
        // are flushed before either is given up.
        VertexBuilder_Flush();
        rs.PopStates(false);
        GR_Surface_ResetTarget();
        // The view is set again after the target is reset and before the matrices are saved below,
        // so the ones restored on leaving are the layer's own.
        ApplyCaptureView();
    }
    const int32_t w = GR_Surface_GetWidth(s), h = GR_Surface_GetHeight(s);
    // The shader current at this point is remembered, since the filter's shader takes its place
    // and the code after this layer expects the earlier one.
    CShader* previous = Shader_Current;
    rs.PushStates();
    float world[16], view[16], proj[16], identity[16];
    GR_GetMatrix(MATRIX_WORLD, world);
    GR_GetMatrix(MATRIX_VIEW, view);
    GR_GetMatrix(MATRIX_PROJECTION, proj);
    Matrix_Identity(identity);
    const float depth = Draw_GetDepth();
    // Without an active camera the shader receives an offset of (0, 0).
    float camX = 0, camY = 0;
    if (CCamera* c = g_CameraManager.GetActiveCamera()) {
        camX = c->m_viewX;
        camY = c->m_viewY;
    }
    int32_t t = -1;
    if (!capture) {
        t = EffectsManager_AcquireTempSurface(w, h);
        // Without a bound temporary surface the filter would draw the target onto itself.
        if (t < 0 || !GR_Surface_SetTarget(0, t)) {
            if (t >= 0) EffectsManager_ReleaseTempSurface(t);
            rs.PopStates(false);
            return;
        }
    }
    Shader_SetPending(m_shader);
    Shader_ApplyPending();
    rs.SetRenderState(RS_ZTESTENABLE, 0);
    rs.SetRenderState(RS_ZWRITEENABLE, 0);
    // Blending is off so that the filter's output replaces the pixels of the temporary surface.
    // The capture path turns it on again further down, where the result is laid over the earlier
    // target.
    rs.SetRenderState(RS_ALPHABLENDENABLE, 0);
    rs.SetRenderState(RS_COLORWRITEENABLE, 0xFFFFFFFFu);
    rs.SetRenderState(RS_CULLMODE, 0);
    // With all three matrices at identity, the positions given to the surface draws are clip space
    // coordinates.
    GR_SetViewProjection(identity, identity, identity);
    const float seconds = static_cast<float>(static_cast<double>(m_elapsed) / 1000000.0);
    // One row per name in kNames, of which counts gives the number of components uploaded. The
    // last row is 1 for a capture and 0 for a whole target. At 640 by 480 the fourth row is
    // 0.0015625 and about 0.0020833.
    const float values[6][4] = {{seconds, 0, 0, 0},
                                {seconds, 0, 0, 0},
                                {static_cast<float>(w), static_cast<float>(h), 0, 0},
                                {w >= 1 ? 1.0f / static_cast<float>(w) : 0.0f, h >= 1 ? 1.0f / static_cast<float>(h) : 0.0f, 0, 0},
                                {camX, camY, 0, 0},
                                {capture ? 1.0f : 0.0f, 0, 0, 0}};
    const int32_t counts[6] = {1, 1, 2, 2, 2, 1};
    for (int i = 0; i < 6; ++i)
        if (m_uniforms[i] >= 0) Shader_SetUniformFloat(m_uniforms[i], counts[i], values[i]);
    // The parameters are uploaded after the filter's shader is applied, because uniforms and
    // sampler stages belong to the shader in use.
    SetParameters();
    if (capture) {
        rs.SetRenderState(RS_ALPHABLENDENABLE, 1);
        rs.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
        rs.SetRenderState(RS_SRCBLEND, 2);
        rs.SetRenderState(RS_DESTBLEND, 6);
    }
    Draw_SetDepth(0.0f);
    // A surface 640 pixels wide is scaled by 0.003125 and so spans 2 units, from -1 to 1. The
    // negative vertical scale makes it run from 1 at the top down to -1.
    const float sx = 2.0f / static_cast<float>(w), sy = -2.0f / static_cast<float>(h);
    GR_Surface_DrawExt(s, -1.0f, 1.0f, sx, sy, 0.0f, 0xFFFFFF, 1.0f);
    // The batch has to go out while the filter's shader, blend states and target are still set, as
    // the lines below replace them.
    VertexBuilder_Flush();
    if (!capture) {
        // The identity matrices are set again because the target has just changed. The shader is
        // removed first, otherwise the copy back would be filtered a second time.
        GR_Surface_ResetTarget();
        GR_SetViewProjection(identity, identity, identity);
        Shader_SetPending(nullptr);
        Shader_ApplyPending();
        GR_Surface_DrawExt(t, -1.0f, 1.0f, sx, sy, 0.0f, 0xFFFFFF, 1.0f);
        VertexBuilder_Flush();
        EffectsManager_ReleaseTempSurface(t);
    } else {
        // The surface returns to the pool for another layer of the same size. Clearing m_capture
        // leaves RoomEnd nothing to free and lets the next pass choose its path anew.
        EffectsManager_ReleaseTempSurface(m_capture);
        m_capture = -1;
    }
    rs.PopStates(false);
    Shader_SetPending(previous);
    Shader_ApplyPending();
    Draw_SetDepth(depth);
    GR_SetViewProjection(world, view, proj);
}

void AssignInt32(RValue* v, int32_t n)
{
    RValue_Free(v);
    // Zeroing the 64-bit payload first leaves no stale upper half behind the 32-bit value.
    v->v64 = 0;
    v->v32 = n;
    v->kind = VALUE_INT32;
}

// Values of a host variable from raw values.
void SetHostVar(ZKObjectBase* host, const char* name, int32_t type, int32_t count, const double* numbers, const std::string* texts)
{
    // Works for script structs and filter hosts alike. One of numbers and texts is null: texts
    // serves samplers and numbers the other types. With a null source a float becomes 0.0, an int
    // or bool 0 and a sampler -1.
    RValue* cell = ZKObjectBase_GetVarByName(host, name);
    if (!cell) return;
    // Floats become reals; ints, bools and samplers (sprite indices) become int32 values.
    auto one = [&](RValue* out, int32_t i) {
        if (type == EFFECT_PARAM_SAMPLER) {
            // Sprite names are resolved to an index when the value is set, so the host stores a
            // number and not the name.
            AssignInt32(out, texts ? Sprite_FindByName(texts[i].c_str()) : -1);
        } else if (type == EFFECT_PARAM_FLOAT) {
            RValue_AssignReal(out, numbers ? numbers[i] : 0.0);
        } else if (type == EFFECT_PARAM_BOOL) {
            AssignInt32(out, numbers && numbers[i] != 0.0 ? 1 : 0);
        } else {
            AssignInt32(out, numbers ? static_cast<int32_t>(numbers[i]) : 0);
        }
    };
    RValue_Free(cell);
    RValue_SetUndefined(cell);
    // A count of 1 stores a plain value and not an array of one, which is how SetParameters tells
    // scalars from arrays.
    if (count < 2) {
        one(cell, 0);
        return;
    }
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(cell, count);
    for (int32_t i = 0; i < count; ++i) one(&a->m_items[i], i);
    // The new array hangs from an object the collector may already have visited, so the collector
    // has to be told of the link.
    GC_WriteBarrier(host, a);
}

void SetSingleLayer(ZKObjectBase* host, bool on)
{
    if (RValue* cell = ZKObjectBase_GetVarByName(host, "ksAffectsSingleLayerOnly")) AssignInt32(cell, on ? 1 : 0);
}

std::vector<double> Numbers(json_object* v, int32_t type, size_t n)
{
    // The result has exactly n entries. For n = 4, the list [1, 2] gives 1, 2, 0, 0 and the plain
    // number 5 gives 5, 0, 0, 0; entries past n are dropped.
    std::vector<double> out(n, 0.0);
    if (!v) return out;
    // A number or a bool is read as the script value the JSON reader makes of it, by the rules of
    // a built-in's argument: floats are single precision, ints keep their low 32 bits, a bool is
    // true above 0.5. Other values keep json-c's reading.
    auto num = [&](json_object* e) {
        if (json_object_is_type(e, json_type_double) || json_object_is_type(e, json_type_int) ||
            json_object_is_type(e, json_type_boolean)) {
            RValue value;
            value.v64 = 0;
            value.flags = 0;
            value.kind = VALUE_UNDEFINED;
            Json_ToRValue(&value, e);
            double d = 0;
            if (type == EFFECT_PARAM_BOOL) d = Arg_GetBool(1, &value, 0) ? 1.0 : 0.0;
            else if (type == EFFECT_PARAM_INT) d = Arg_GetInt32(1, &value, 0);
            else d = Arg_GetFloat(1, &value, 0);
            RValue_Free(&value);
            return d;
        }
        if (type == EFFECT_PARAM_BOOL) return json_object_get_boolean(e) ? 1.0 : 0.0;
        if (type == EFFECT_PARAM_INT) return static_cast<double>(static_cast<int32_t>(json_object_get_int(e)));
        return static_cast<double>(static_cast<float>(json_object_get_double(e)));
    };
    if (json_object_is_type(v, json_type_array)) {
        const size_t len = json_object_array_length(v);
        for (size_t i = 0; i < std::min(n, len); ++i) out[i] = num(json_object_array_get_idx(v, i));
    } else if (n > 0) {
        out[0] = num(v);
    }
    return out;
}

json_object* Key(json_object* o, const char* a, const char* b)
{
    json_object* v = nullptr;
    // The first key that is present wins even if its value is JSON null, which comes back as a
    // null pointer without the second key being tried.
    if (json_object_object_get_ex(o, a, &v)) return v;
    if (b && json_object_object_get_ex(o, b, &v)) return v;
    return nullptr;
}

std::string Text(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(o, key, &v) || !v) return std::string();
    // A value that is not a string is returned as its JSON text, so the number 5 reads as "5". A
    // missing key gives an empty text.
    const char* s = json_object_get_string(v);
    return s ? s : "";
}

// True when the values of a parameter can be counted (an int32 count) and held: the host's
// array takes 16 bytes per value, and a count whose storage cannot be had would end the program.
bool ValuesCanBeHeld(int64_t values)
{
    if (values < 0 || values > INT32_MAX) return false;
    // The storage is requested and given back at once, only to learn whether it can be had. The
    // nothrow form reports failure as null instead of an exception, and deleting null does
    // nothing. For 1000 values it asks for 16,001 bytes.
    void* probe = ::operator new(static_cast<size_t>(values) * 16 + 1, std::nothrow);
    ::operator delete(probe);
    return probe != nullptr;
}

// False for a parameter whose values cannot be counted or held (a damaged text): it is skipped.
bool ParseParameter(EffectParameter& p, json_object* o)
{
    p.name = Text(o, "name");
    p.displayName = Text(o, "displayname");
    const std::string type = Text(o, "type");
    // An unknown type becomes 0. Such a parameter is still kept, but its defaults and limits are
    // not read.
    p.type = type == "float" ? 1 : type == "int" ? 2 : type == "bool" ? 3 : type == "sampler" ? 4 : 0;
    json_object* v = nullptr;
    if (json_object_object_get_ex(o, "elements", &v)) p.elements = json_object_get_int(v);
    if (json_object_object_get_ex(o, "arraysize", &v)) p.arraySize = json_object_get_int(v);
    // An array size of 0 counts as 1, so 4 elements give 4 values, or 12 with an array size of 3.
    // The product is taken in 64 bits: 70,000 times 70,000 stays 4,900,000,000 and is refused
    // instead of wrapping.
    const int64_t values = static_cast<int64_t>(p.elements) * std::max<int64_t>(p.arraySize, 1);
    if (!ValuesCanBeHeld(values)) return false;
    const size_t n = static_cast<size_t>(std::max(0, p.Count()));
    json_object* defs = Key(o, "defaults", "default");
    if (defs && !json_object_is_type(defs, json_type_array)) {
        // A plain value is accepted only for one element with no array size. With "defaults": 3
        // and two elements the parameter ends without defaults, while a list under "default" is
        // still used.
        defs = Key(o, "default", "defaults");
        if (defs && json_object_is_type(defs, json_type_array)) {
            // "default" is tried first for a single value; an array found there is still taken.
        } else if (!(p.elements == 1 && p.arraySize == 0)) {
            defs = nullptr;
        }
    }
    if (defs && p.type != 0) {
        p.hasDefaults = true;
        if (p.type == EFFECT_PARAM_SAMPLER) {
            p.textDefaults.assign(n, std::string());
            if (json_object_is_type(defs, json_type_array)) {
                for (size_t i = 0; i < std::min(n, json_object_array_length(defs)); ++i) {
                    const char* s = json_object_get_string(json_object_array_get_idx(defs, i));
                    p.textDefaults[i] = s ? s : "";
                }
            } else if (n > 0) {
                const char* s = json_object_get_string(defs);
                p.textDefaults[0] = s ? s : "";
            }
        } else {
            p.defaults = Numbers(defs, p.type, n);
        }
    }
    if (p.type == EFFECT_PARAM_FLOAT || p.type == EFFECT_PARAM_INT) {
        if (json_object* m = Key(o, "min", nullptr)) p.minValues = Numbers(m, p.type, n);
        if (json_object* m = Key(o, "max", nullptr)) p.maxValues = Numbers(m, p.type, n);
    }
    const std::string options = Text(o, "options");
    size_t start = 0;
    // For "repeat|filter" start goes 0, 7, 14 and the loop ends because 14 exceeds the length 13.
    // An empty text passes once with an empty word that matches nothing.
    while (start <= options.size()) {
        size_t end = options.find('|', start);
        if (end == std::string::npos) end = options.size();
        const std::string word = options.substr(start, end - start);
        if (word == "repeat") p.repeat = true;
        if (word == "filter") p.filter = true;
        start = end + 1;
    }
    return true;
}

CRoom* RoomOrCurrent(CRoom* room) { return room ? room : g_RunRoom; }

EffectInstance* InstanceOf(const RValue* v)
{
    if (RValue_Kind(v) != VALUE_OBJECT || !v->pObj || v->pObj->m_objectKind != OBJECT_KIND_EFFECTINSTANCE) return nullptr;
    return static_cast<EffectInstance*>(v->pObj);
}

// The layer's effect hears "layer_begin" and "layer_end" around every draw event's pass over the
// layer, with the layer id as an int32.
void CallLayerHook(CLayer* layer, const char* method, int type, int number)
{
    // The flag is copied from the enabled setting once per step, so a script that switches the
    // effect during drawing cannot separate a layer_begin from its layer_end.
    if (!layer->m_effectDrawn) return;
    if (ZKObjectBase* host = Effects_GetHost(&layer->m_effect)) {
        RValue id;
        id.v64 = 0;
        id.v32 = layer->m_id;
        id.flags = 0;
        id.kind = VALUE_INT32;
        Effects_CallHostMethod(host, method, 1, &id, type, number);
    }
}

void LayerBeginHook(CLayer* layer, int type, int number)
{
    // The effect starts before the layer's shader is set, and LayerEndHook undoes them in reverse.
    // The filter therefore runs after the layer's own shader has been removed.
    CallLayerHook(layer, "layer_begin", type, number);
    // As shader_set: an id that names no shader raises "Illegal shader handle".
    if (layer->m_shaderID != -1) Shader_SetDirect(layer->m_shaderID);
}

void LayerEndHook(CLayer* layer, int type, int number)
{
    if (layer->m_shaderID != -1) {
        Shader_SetPending(nullptr);
        if (Shader_PendingChanged) Shader_ApplyPending();
    }
    CallLayerHook(layer, "layer_end", type, number);
}

}  // namespace

// ---- EffectInstance -------------------------------------------------------------------------

EffectInstance::EffectInstance(ZKObjectBase* host, EffectDefinition* definition)
    : ZKObjectBase(0, VALUE_UNSET), m_host(host), m_definition(definition)
{
    m_objectKind = OBJECT_KIND_EFFECTINSTANCE;
    m_className = "EffectInstance";
    m_serial = g_fx.serial;
    // The counter wraps from 0x7FFFFFFF to 0 instead of overflowing a signed integer.
    g_fx.serial = g_fx.serial == 0x7FFFFFFF ? 0 : g_fx.serial + 1;
    ZKObjectBase_Register(this);
    // The host is held in a plain field, so the collector has to be told of the new link from this
    // object to it.
    if (host) GC_WriteBarrier(this, host);
}

bool EffectInstance::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    // The host is not one of this object's variables, so the base marking does not reach it.
    // Without this push it could be collected while a layer still uses the effect.
    if (m_host) GC_PushToMarkStack(m_host, false);
    return true;
}

void EffectInstance::Free(bool keepMap) { FreeAndDelete(keepMap); }
void EffectInstance::FreeDeferred(bool keepMap, GCDecrefList* decrefList) { FreeDeferredAndDelete(keepMap, decrefList); }

void EffectInstance::DetachWeakRefs()
{
    // Cleared so that nothing follows the pointer to a host that may be going away as well; the
    // parameter methods test it for null and give up.
    m_host = nullptr;
    ZKObjectBase::DetachWeakRefs();
}

RValue* EffectInstance::GetParameter(const char* name)
{
    if (!m_host || !m_definition || !name) return nullptr;
    // Only names listed in the definition are answered, which keeps callers from reaching other
    // host variables such as the methods. The pointer leads into the host and changing it changes
    // the parameter.
    for (const EffectParameter& p : m_definition->parameters)
        if (p.name == name) return ZKObjectBase_GetVarByName(m_host, name);
    return nullptr;
}

bool EffectInstance::SetParameter(const char* name, const RValue& value)
{
    RValue* cell = GetParameter(name);
    if (!cell) return false;
    RValue_Assign(cell, &value);
    // Objects and arrays are values the collector follows, so storing one in the host needs a
    // barrier; numbers do not.
    if (RValue_Kind(&value) == VALUE_OBJECT && value.pObj) GC_WriteBarrier(m_host, value.pObj);
    if (RValue_Kind(&value) == VALUE_ARRAY && value.pArray) GC_WriteBarrier(m_host, value.pArray);
    return true;
}

bool EffectInstance::SetParameters(ZKObjectBase* values)
{
    // True means the update was possible, not that anything changed: a struct that names none of
    // the parameters also returns true.
    if (!m_host || !m_definition || m_definition->parameters.empty() || !values) return false;
    for (const EffectParameter& p : m_definition->parameters) {
        // Only the struct's own variables: a lookup that made the missing ones would copy them in
        // unset and wipe the parameters the struct does not name.
        if (RValue* v = OwnVar(values, p.name.c_str())) SetParameter(p.name.c_str(), *v);
    }
    return true;
}

void EffectInstance::SetParameterValue(const char* name, int32_t type, int32_t count, const void* values)
{
    if (!m_host || !name) return;
    // The type decides how the untyped pointer is read: as std::string entries for a sampler and
    // as doubles for anything else, ints and bools included. The caller must supply count entries
    // of that form.
    if (type == EFFECT_PARAM_SAMPLER) {
        SetHostVar(m_host, name, type, count, nullptr, static_cast<const std::string*>(values));
    } else {
        SetHostVar(m_host, name, type, count, static_cast<const double*>(values), nullptr);
    }
}

// ---- definitions ------------------------------------------------------------------------------

namespace {

// A text that does not parse leaves the definition empty; it is a script error for a text from
// a script's global, and for one from the data file an error shown without ending the game.
bool ParseInfo(EffectDefinition* d, const char* info, bool fromDataFile)
{
    json_tokener* tok = json_tokener_new();
    json_object* root = json_tokener_parse_ex(tok, info, -1);
    // The error is read before the tokener is freed, as it lives inside it. The length -1 makes
    // the parser read up to the terminator.
    const bool ok = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (!ok) {
        if (root) json_object_put(root);
        // A damaged entry of the data file must not stop the game from starting.
        if (fromDataFile) Error_Report("JSON parse error", false, true);
        else Runtime_Error("JSON parse error");
        return false;
    }
    // Valid JSON that is not an object counts as success and leaves the definition as it was.
    if (!root || !json_object_is_type(root, json_type_object)) {
        if (root) json_object_put(root);
        return true;
    }
    d->name = Text(root, "name");
    d->displayName = Text(root, "displayname");
    const std::string type = Text(root, "type");
    d->kind = type == "filter" ? 1 : type == "effect" ? 2 : 0;
    // The target is what creation later looks up. A filter named "blur" gives the shader
    // "blur_shader", whereas an effect uses its own name as its constructor script.
    if (!d->name.empty()) d->targetName = d->kind == 2 ? d->name : d->name + "_shader";
    json_object* params = nullptr;
    if (json_object_object_get_ex(root, "parameters", &params) && json_object_is_type(params, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(params); ++i) {
            json_object* p = json_object_array_get_idx(params, i);
            EffectParameter param;
            // One bad parameter is reported and passed over, and the rest of the list is still
            // read.
            if (!p || !json_object_is_type(p, json_type_object) || !ParseParameter(param, p)) {
                DebugConsole.Output("Malformed parameter in filter/effect %s\n", d->name.c_str());
                continue;
            }
            d->parameters.push_back(std::move(param));
        }
    }
    // Names and values have been copied into the definition by now, so the whole tree can go.
    json_object_put(root);
    return true;
}

}  // namespace

bool Effects_ParseInfo(EffectDefinition* d, const char* info) { return ParseInfo(d, info, false); }

bool Effects_Load(const uint8_t* body, uint32_t size, const uint8_t* image, uint32_t imageSize)
{
    // The word at byte 4 is the entry count and the offsets start at byte 8. Each offset points
    // into the image at two words, the offsets of the name and of the info text.
    if (!body || size < 8) return true;
    const uint32_t n = Rd32(body + 4);
    // A table longer than its chunk ends with the chunk: the words past it are not its offsets.
    for (uint32_t i = 0; i < n && i < (size - 8) / 4; ++i) {
        const uint32_t at = Rd32(body + 8 + 4 * i);
        if (at == 0) continue;
        // Comparing the remaining length, and not at + 8, avoids an overflow for offsets near the
        // top of the range.
        if (at >= imageSize || imageSize - at < 8) continue;
        const char* name = TextAt(image, imageSize, Rd32(image + at));
        const char* info = TextAt(image, imageSize, Rd32(image + at + 4));
        if (!name) continue;
        auto d = std::make_unique<EffectDefinition>();
        if (info) ParseInfo(d.get(), info, true);
        // The key is the table's name and not the one inside the text. A later entry with the same
        // name replaces the earlier definition, and one without info text is stored unparsed.
        g_fx.definitions[name] = std::move(d);
    }
    return true;
}


EffectDefinition* Effects_FindDefinition(const char* name)
{
    // Looks in three places in turn: the stored definitions, then a global named after the effect
    // with "_info" added, then the conventions of the name itself. The result is stored for later
    // calls and is not null, though its kind may be one that cannot be created.
    const std::string key = name ? name : "";
    auto it = g_fx.definitions.find(key);
    if (it != g_fx.definitions.end()) return it->second.get();
    auto d = std::make_unique<EffectDefinition>();
    RValue* info = nullptr;
    // An accessor's result is read into a value of our own and released with it: through
    // `GetVar`'s per-frame cell its reference would never be let go.
    RValue got{};
    got.kind = VALUE_UNDEFINED;
    if (g_pGlobalObject) {
        const int slot = Variable_FindSlot((key + "_info").c_str());
        if (slot >= 0) info = g_pGlobalObject->LookupVar(slot);
        if (info && RValue_Kind(info) == VALUE_OBJECT && ZKObjectBase_IsProperty(info->pObj)) {
            Property_Get(info->pObj, g_pGlobalObject, &got, ARRAY_INDEX_NONE);
            info = &got;
        }
    }
    // Releases the accessor's value on each way out of the function. The text read below may point
    // into that value, so it must not be freed before parsing is over.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&got};
    if (info && RValue_Kind(info) != VALUE_UNSET) {
        // Whatever the global holds is read as its text.
        const char* text = RValue_Kind(info) == VALUE_STRING ? RValue_GetStringPtr(info) : RValue_ToTempText(info);
        if (!text) text = "";
        DebugConsole.Output("Info string found for filter/effect \"%s\":\n%s\n", key.c_str(), text);
        EffectDefinition* raw = d.get();
        // The definition enters the map before it is parsed, so it has an owner if the parser
        // raises an error. Later calls then find this entry and do not parse the text again.
        g_fx.definitions[key] = std::move(d);
        Effects_ParseInfo(raw, text);
        return raw;
    }
    d->name = d->displayName = key;
    // "_effect_rain" is taken as a script effect whose constructor has that same name, while
    // "_filter_blur" becomes a filter that uses the shader "_filter_blur_shader".
    if (!StartsWith(key, "effect_") && !StartsWith(key, "_effect_")) {
        d->kind = 1;
        d->targetName = key + "_shader";
    } else {
        d->kind = 2;
        d->targetName = key;
    }
    EffectDefinition* raw = d.get();
    g_fx.definitions[key] = std::move(d);
    return raw;
}

// Instances and filter hosts do not own their definitions, so none of them may be used after this.
void Effects_FreeDefinitions() { g_fx.definitions.clear(); }

// ---- instances ----------------------------------------------------------------------------

EffectInstance* Effects_CreateEffectInstance(const char* name)
{
    // Returns null when the script or shader is missing, when the constructor yields no object or
    // when the kind is neither filter nor effect. The new instance is not attached to a layer and
    // the caller has to store it where the collector can find it.
    EffectDefinition* d = Effects_FindDefinition(name);
    ZKObjectBase* host = nullptr;
    if (d->kind == 2) {
        const int id = Script_FindId(d->targetName.c_str());
        if (id < 0) return nullptr;
        RValue result{}, ctor;
        RValue_FromReal(&ctor, id);
        ctor.flags = 0;
        F_NewKSLObject(result, Layer_GetScriptInstance(true), nullptr, 1, &ctor);
        if (RValue_Kind(&result) != VALUE_OBJECT || !result.pObj) {
            RValue_Free(&result);
            return nullptr;
        }
        host = result.pObj;
        // The host is rooted while the dispose function and the instance are allocated. After that
        // the instance marks it, so the root and the constructor's result can be let go.
        GCRoots_Push(host);
        auto* dispose = new CScriptRef();
        dispose->m_builtin = M_DisposeScriptHost;
        host->AddObject("@@Dispose@@", dispose);
        auto* instance = new EffectInstance(host, d);
        GCRoots_Pop(1);
        RValue_Free(&result);
        // Defaults are written after the constructor has run, so they replace values it gave to
        // the same names. Parameters without defaults keep what the constructor set.
        for (const EffectParameter& p : d->parameters)
            if (!p.name.empty() && p.hasDefaults)
                instance->SetParameterValue(p.name.c_str(), p.type, p.Count(),
                                            p.type == EFFECT_PARAM_SAMPLER ? static_cast<const void*>(p.textDefaults.data())
                                                                           : static_cast<const void*>(p.defaults.data()));
        SetSingleLayer(host, false);
        return instance;
    }
    if (d->kind == 1) {
        CShader* shader = Shader_Get(Shader_FindByName(d->targetName.c_str()));
        // Creation stops here when the shader is not found, so a filter host made by this function
        // has one.
        if (!shader) return nullptr;
        host = new FilterHost(shader, d);
    } else {
        return nullptr;
    }
    GCRoots_Push(host);
    auto* instance = new EffectInstance(host, d);
    GCRoots_Pop(1);
    for (const EffectParameter& p : d->parameters)
        if (!p.name.empty() && p.hasDefaults)
            instance->SetParameterValue(p.name.c_str(), p.type, p.Count(),
                                        p.type == EFFECT_PARAM_SAMPLER ? static_cast<const void*>(p.textDefaults.data())
                                                                       : static_cast<const void*>(p.defaults.data()));
    SetSingleLayer(host, false);
    return instance;
}

bool EffectInstance_IsValue(const RValue* value) { return InstanceOf(value) != nullptr; }

ZKObjectBase* Effects_GetHost(const RValue* value)
{
    EffectInstance* e = InstanceOf(value);
    return e ? e->m_host : nullptr;
}

void Effects_CallHostMethod(ZKObjectBase* host, const char* method, int argc, RValue* args, int type, int number)
{
    if (!host || !method) return;
    if (host->m_objectKind == OBJECT_KIND_FILTERHOST) {
        auto* f = static_cast<FilterHost*>(host);
        // Filters are driven directly, without a script call, and the event travels as plain
        // arguments. A name not listed here, such as "room_start", does nothing.
        if (std::strcmp(method, "step") == 0) f->Step();
        else if (std::strcmp(method, "layer_begin") == 0) f->LayerBegin(type, number);
        else if (std::strcmp(method, "layer_end") == 0) f->LayerEnd(type, number);
        else if (std::strcmp(method, "room_end") == 0) f->RoomEnd();
        else if (std::strcmp(method, "cleanup") == 0) f->m_capture = -1;
        return;
    }
    RValue* callee = OwnVar(host, method);
    // A script struct may leave out any of these methods; a missing variable, or one that is not a
    // function, ends the call quietly.
    if (!callee || RValue_Kind(callee) != VALUE_OBJECT || !callee->pObj || callee->pObj->m_objectKind != OBJECT_KIND_SCRIPTREF) return;
    RValue callable;
    // A copy is called and not the variable itself, because the method may overwrite that variable
    // while it runs.
    RValue_CopyConstruct(&callable, callee);
    std::vector<RValue*> pointers;
    for (int i = 0; i < argc; ++i) pointers.push_back(&args[i]);
    RValue result{};
    // The event is put in the error context, where native methods read it, and the whole context
    // is put back afterwards so that an enclosing event is undisturbed.
    const ErrorContext saved = g_ErrorContext;
    g_ErrorContext.eventType = type;
    g_ErrorContext.eventNumber = number;
    // The host stays rooted during the call, since the script may drop the last reference to it.
    GCRoots_Push(host);
    Method_Call(reinterpret_cast<CInstance*>(host), reinterpret_cast<CInstance*>(host), result, argc, callable, pointers.data());
    GCRoots_Pop(1);
    g_ErrorContext = saved;
    RValue_Free(&result);
    RValue_Free(&callable);
}

void Layer_SetEffect(CLayer* layer, const RValue* value)
{
    if (!layer || !value) return;
    Layer_StoreValue(layer, &layer->m_effect, value);
}

// ---- the manager's steps ----------------------------------------------------------------------

void Effects_CreateLayerEffect(CRoom* room, CLayer* layer)
{
    if (!room || !layer) return;
    // A layer with an effect description takes the effect it names, even none; only a layer
    // without one takes the effect its name gives.
    if (layer->m_pEffectInfo) {
        EffectInstance* e = Effects_CreateEffectInstance(layer->m_pEffectInfo->type.c_str());
        if (!e) return;
        RValue v{};
        SetObject(&v, e);
        Layer_SetEffect(layer, &v);
        // Stepping and broadcasting go through this list of ids, so an effect on a layer outside
        // it would not be stepped.
        room->AddEffectLayer(layer->m_id);
        // The room's values come after creation has applied the defaults and overwrite them where
        // the names agree.
        for (const LayerEffectParam& p : layer->m_pEffectInfo->params) {
            const int32_t count = p.Count();
            if (p.kind == 4) {
                e->SetParameterValue(p.name.c_str(), EFFECT_PARAM_SAMPLER, count, p.texts.data());
            } else {
                std::vector<double> d;
                // The value lists are joined into one list of doubles, because SetParameterValue
                // accepts no other numeric form. Its length, not p.Count(), gives the number of
                // values.
                for (float f : p.floats) d.push_back(f);
                for (int32_t n : p.ints) d.push_back(n);
                for (uint8_t b : p.bytes) d.push_back(b);
                e->SetParameterValue(p.name.c_str(), p.kind, static_cast<int32_t>(d.size()), d.data());
            }
        }
        SetSingleLayer(e->m_host, layer->m_pEffectInfo->singleLayerOnly);
        return;
    }
    if (!(StartsWith(layer->m_name, "effect_") || StartsWith(layer->m_name, "filter_"))) return;
    // An effect that is already set is not replaced by the one derived from the layer's name.
    if (RValue_Kind(&layer->m_effect) != VALUE_UNDEFINED) return;
    // The layer name gains an underscore, so "effect_rain" asks for "_effect_rain" and
    // "filter_blur" for "_filter_blur".
    EffectInstance* e = Effects_CreateEffectInstance(("_" + layer->m_name).c_str());
    if (!e) return;
    RValue v{};
    SetObject(&v, e);
    Layer_SetEffect(layer, &v);
    room->AddEffectLayer(layer->m_id);
    SetSingleLayer(e->m_host, false);
}

void Effects_Init()
{
    // Runs once until Effects_ReleaseAll clears the flag; a second pass would create new effects
    // for layers that have descriptions.
    if (g_fx.initialised) return;
    Effects_InstallLayerHooks();
    for (int r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Data(r);
        if (!room) continue;
        for (CLayer* layer : Room_LayerList(room)) Effects_CreateLayerEffect(room, layer);
    }
    g_fx.initialised = true;
}

void Effects_StepLayerEffects(CRoom* room)
{
    room = RoomOrCurrent(room);
    if (room) {
        // The ids are copied because a step script may add or remove effect layers while the loop
        // runs. Each id is looked up again, and a layer that is gone is passed over.
        const std::vector<int32_t> ids = Room_Layers(room).effectLayers;
        for (int32_t id : ids) {
            CLayer* l = Room_GetLayerById(room, id);
            if (!l) continue;
            // Updated for hidden layers too, before the visibility test, so the drawing hooks have
            // a current value if the layer is shown later in the frame.
            l->m_effectDrawn = l->m_effectEnabled;
            if (!l->m_visible || !l->m_effectDrawn) continue;
            EffectInstance* e = InstanceOf(&l->m_effect);
            // An effect shared by several layers is stepped once per frame; the second layer finds
            // the frame number already stored.
            if (!e || e->m_lastStepped == g_fx.frame) continue;
            Effects_CallHostMethod(e->m_host, "step", 0, nullptr);
            e->m_lastStepped = g_fx.frame;
        }
    }
    // Pruning uses the old frame number and the counter moves afterwards. Both happen without a
    // room as well, so idle surfaces still age.
    EffectsManager_PruneTempSurfaces();
    ++g_fx.frame;
}

void Effects_BroadcastLayerEvent(const char* method, CRoom* room, bool onlyVisible)
{
    room = RoomOrCurrent(room);
    if (!room) return;
    // Works on a copy for the same reason as stepping. There is no check for repeats, so an effect
    // shared by two layers receives the call twice.
    const std::vector<int32_t> ids = Room_Layers(room).effectLayers;
    for (int32_t id : ids) {
        CLayer* l = Room_GetLayerById(room, id);
        if (!l || (onlyVisible && !l->m_visible)) continue;
        if (ZKObjectBase* host = Effects_GetHost(&l->m_effect)) Effects_CallHostMethod(host, method, 0, nullptr);
    }
}

void Effects_ReleaseAll()
{
    for (int r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Data(r);
        if (!room) continue;
        RoomLayers& rl = Room_Layers(room);
        for (int32_t id : rl.effectLayers)
            if (CLayer* l = Room_GetLayerById(room, id)) {
                RValue_Free(&l->m_effect);
                // Leaving the value undefined lets a later Effects_Init give the layer its named
                // effect again.
                RValue_SetUndefined(&l->m_effect);
            }
        rl.effectLayers.clear();
    }
    // The whole pool is freed whether a surface is in use or not, so no filter may still be
    // drawing.
    for (const TempSurface& t : g_fx.pool) GR_Surface_Free(t.surface, false);
    g_fx.pool.clear();
    g_fx.initialised = false;
}

// ---- temporary surfaces -------------------------------------------------------------------

int32_t EffectsManager_AcquireTempSurface(int32_t width, int32_t height)
{
    // A surface is reused only at exactly the requested size and only if it still exists, since it
    // may have been freed behind the pool's back. The caller must release it; until then no other
    // request receives it. The contents are left from the last use.
    for (TempSurface& t : g_fx.pool)
        if (!t.inUse && t.width == width && t.height == height && GR_Surface_Exists(t.surface)) {
            t.inUse = true;
            return t.surface;
        }
    const int32_t id = GR_Surface_Create(width, height, -1, 6);
    if (id < 0) return -1;
    g_fx.pool.push_back(TempSurface{width, height, id, -1, true});
    return id;
}

void EffectsManager_ReleaseTempSurface(int32_t surface)
{
    // The surface stays allocated for reuse and only its release frame is noted. An id outside the
    // pool is ignored, and a second release is reported without moving the release frame.
    for (TempSurface& t : g_fx.pool) {
        if (t.surface != surface) continue;
        if (t.inUse) {
            t.inUse = false;
            t.releasedAt = g_fx.frame;
        } else {
            DebugConsole.Output("Temporary surface %d released while not in use\n", surface);
        }
    }
}

void EffectsManager_PruneTempSurfaces()
{
    for (size_t i = 0; i < g_fx.pool.size();) {
        TempSurface& t = g_fx.pool[i];
        // A surface released in frame 10 is kept in frames 10 and 11 and freed in frame 12, where
        // the difference is 2. One that no longer exists is dropped even if it is marked as in
        // use.
        const bool keep = (t.inUse || g_fx.frame - t.releasedAt <= 1) && GR_Surface_Exists(t.surface);
        if (keep) {
            ++i;
            continue;
        }
        GR_Surface_Free(t.surface, false);
        // The last entry fills the gap and the index stays put, so the moved entry is tested next.
        // Order in the pool has no meaning.
        t = g_fx.pool.back();
        g_fx.pool.pop_back();
    }
}

// Counts idle surfaces as well as those in use.
int32_t EffectsManager_TempSurfaceCount() { return static_cast<int32_t>(g_fx.pool.size()); }
int32_t EffectsManager_Frame() { return g_fx.frame; }

void Effects_InstallLayerHooks()
{
    // Both hooks are replaced together, whatever was installed before, because one without the
    // other would leave shaders or captures unbalanced.
    g_pfnLayerBegin = LayerBeginHook;
    g_pfnLayerEnd = LayerEndHook;
}
