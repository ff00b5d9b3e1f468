// The legacy effects: twelve ready-made effects (explosion, ring, ellipse, firework, smoke,
// smoke-up, star, spark, flare, cloud, rain, snow) in three sizes, made from two particle systems
// (below and above the instances) and 35 particle types owned here. Lives, speeds and growth
// follow a time scale so that an effect lasts about as long in seconds at any game speed.
#pragma once

#include <cstdint>

void CreateLegacyEffect(bool below, int32_t kind, float x, float y, int32_t size, int32_t colour);
void Effect_Init();
float Effect_GetTimeScale();
// Removes the particles of both systems (the below one first); the systems stay.
void Effect_Clear();
// The two systems (-1 until the first effect) and a type of the table (order 0..34).
int32_t Effect_SystemBelow();
int32_t Effect_SystemAbove();
int32_t Effect_Type(int32_t order);
// Forgets the types (the particle engine freed them all).
void Effect_TypesFreed();
