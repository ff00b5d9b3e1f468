// Sources of the built-in shaders (GLSL 3.30 bodies without a version line): the colour,
// textured, normal and lit vertex shaders and the colour and textured pixel shaders that stand
// in for the fixed pipeline (alpha test, fog, eight lights) when no script shader is set.
#pragma once

extern const char* const kShaderBuiltinVS[4];  // colour, textured, normal, lit
extern const char* const kShaderBuiltinPS[4];  // the pixel shader each of them pairs with
