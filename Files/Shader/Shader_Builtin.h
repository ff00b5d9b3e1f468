// Sources of the built-in shaders (GLSL 3.30 bodies without a version line): the colour,
// textured, normal and lit vertex shaders and the colour and textured pixel shaders that stand
// in for the fixed pipeline (alpha test, fog, eight lights) when no script shader is set, and the
// plain colour and textured variants drawn while fog and the alpha test are both off: the same
// arithmetic without the fog and alpha-test code, so the same pixels at a lower cost per pixel;
// and the plain textured one without the colour, for batches whose vertices are all opaque white.
#pragma once

// colour, textured, normal, lit, plain colour, plain textured, plain textured of white vertices
extern const char* const kShaderBuiltinVS[7];
extern const char* const kShaderBuiltinPS[7];  // the pixel shader each of them pairs with
