// The particle engine: the type and system tables, spawning, the per-frame update, the system
// lifecycle across rooms and layers, and the particle-asset chunks (PSEM emitters with their
// types, PSYS systems). Everything runs on the main thread.
#pragma once

#include <cstdint>

#include "Files/Particle/Particle_Structs.h"

struct CLayerParticleSystemElement;

// ---- tables ----
CParticleType* ParticleType_Get(int32_t index);        // null for a bad index
CParticleSystem* ParticleSystem_Get(int32_t index);    // null for a bad index
int32_t ParticleType_TableLength();
int32_t ParticleSystem_TableLength();
int32_t ParticleSystem_CountUsed(int32_t* highest, int32_t* length);
int32_t ParticleType_CountUsed(int32_t* highest, int32_t* length);
int32_t ParticleEmitter_LiveCount();                   // partEmitterCount

// ---- types ----
int32_t ParticleType_Create();
void ParticleType_Destroy(int32_t t);
bool ParticleType_Exists(int32_t t);
void ParticleType_Clear(int32_t t);
void ParticleType_SetShape(int32_t t, int32_t shape);
void ParticleType_SetSprite(int32_t t, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSize(int32_t t, float min, float max, float incr, float wiggle);
void ParticleType_SetScale(int32_t t, float xscale, float yscale);
void ParticleType_SetLife(int32_t t, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t t, int32_t number, int32_t type);
void ParticleType_SetDeath(int32_t t, int32_t number, int32_t type);
void ParticleType_SetSpeed(int32_t t, float min, float max, float incr, float wiggle);
void ParticleType_SetDirection(int32_t t, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t t, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_SetGravity(int32_t t, float amount, float direction);
void ParticleType_SetColour1(int32_t t, uint32_t c1);
void ParticleType_SetColour2(int32_t t, uint32_t c1, uint32_t c2);
void ParticleType_SetColour3(int32_t t, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_SetColourMix(int32_t t, uint32_t c1, uint32_t c2);
void ParticleType_SetColourRGB(int32_t t, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin, int32_t bmax);
void ParticleType_SetColourHSV(int32_t t, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin, int32_t vmax);
void ParticleType_SetAlpha1(int32_t t, float a);
void ParticleType_SetAlpha2(int32_t t, float start, float end);
void ParticleType_SetAlpha3(int32_t t, float start, float middle, float end);
void ParticleType_SetBlend(int32_t t, bool additive);
void ParticleType_FreeAll();

// ---- spawning ----
float Particle_RandomRange(float min, float max, int32_t distribution);
void Particle_Init(float x, float y, int32_t type, CParticle* p);
void Particle_SetColour(CParticle* p);
void ParticleEmitter_CreateParticles(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t n, bool useColour,
                                     uint32_t colour);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t n);
// True when the records of n more particles can be had for the emitter; otherwise false, after
// raising the allocation-failure runtime error (which does not end the game).
bool ParticleEmitter_RecordsAvailable(const CParticleEmitter* e, int64_t n);

// ---- emitters ----
int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax, int32_t shape,
                               int32_t distribution);
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, int32_t number);
CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);  // any slot state; null out of range

// ---- systems ----
bool ParticleSystem_Exists(int32_t system);
int32_t ParticleSystem_GetLayer(int32_t system);
void ParticleSystem_SetLayer(int32_t system, int32_t layerId);
void ParticleSystem_SetPosition(int32_t system, float x, float y);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_CountParticles(int32_t system);
void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t number);
void ParticleSystem_FreeEmitters(CParticleSystem* s);

// ---- update ----
void ParticleSystem_UpdateAll();
void ParticleSystem_Update(int32_t system);

// ---- lifecycle ----
int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, CLayerParticleSystemElement* element);
void ParticleSystem_Clear(int32_t system, bool reattach);
void ParticleSystem_Destroy(int32_t system);
void ParticleSystem_DestroyAll();
void ParticleSystem_SetDrawOrder(int32_t system, bool oldtonew);
void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t system, bool on);
void ParticleSystem_SetDepth(int32_t system, float depth);
void ParticleSystem_ApplyDepth(int32_t system);
// Moves every system whose depth was set since the last call (the active-list update).
void ParticleSystem_ApplyQueuedDepths();
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
void Particle_Reset();
void Particle_FreeAll();
// The layer hook: makes the live system of a room's particle-system element.
int32_t ParticleSystem_CreateForElement(CLayerParticleSystemElement* element);

// ---- assets ----
// Read the PSEM and PSYS chunk bodies of the data file held in memory (file and its size);
// false (with a reason in *error) when an offset or count leaves the chunk or the file.
bool Particle_LoadEmitterChunk(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileSize, const char** error);
bool Particle_LoadSystemChunk(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileSize, const char** error);
int32_t ParticleSystemAsset_Count();
const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
int32_t ParticleEmitterAsset_Count();
const CParticleEmitter* ParticleEmitterAsset_Get(int32_t index);
