// The particle built-ins (types, systems, emitters, particles), particle_get_info and the legacy
// effects.
#pragma once

// Registers the built-ins (the three layer-only names only in the layer format).
void Function_Particle_Register();
// Installs the particle engine into the layers (particle-system elements: creation and drawing)
// and the texture layer (the shape images are never a texture's to free).
void Particle_InstallHooks();
