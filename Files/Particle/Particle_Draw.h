// Drawing particle systems: each particle as its type's sprite, as an embedded image of the game
// data named after its shape, or as one of the 14 built-in shape textures.
#pragma once

#include <cstdint>

class CLayer;
struct CLayerElement;

// Looks the shapes' embedded images up (after the EMBI chunk is read).
void Particle_InitShapes();
// Makes the 14 built-in shape textures from the program's image table (done on first use too).
void Particle_CreateShapeTextures();
void Particle_FreeShapeTextures();
// Draws every particle of the system, each colour channel scaled by colour's and each alpha by
// alpha; nothing for a bad index.
void ParticleSystem_DrawIt(int32_t system, uint32_t colour, float alpha);
void ParticleEmitter_DrawParticles(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step, uint32_t colour,
                                   float alpha);
// The room's layer drawing of a particle-system element.
void Particle_DrawLayerElement(CLayer* layer, CLayerElement* element, const float rect[4]);
