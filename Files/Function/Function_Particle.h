// The particle built-ins (types, systems, emitters, particles), particle_get_info and the legacy
// effects.
#pragma once

// Registers the built-ins (the three layer-only names only in the layer format).
void Function_Particle_Register();
// Installs the particle engine into the layers (particle-system elements: creation and drawing)
// and the asset lookups (particle-system assets by name).
void Particle_InstallHooks();
