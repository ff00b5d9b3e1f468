// The built-in shaders. Matrices arrive row-major (the engine's row-vector convention) and GL
// reads them as column-major, so `M * v` here is the engine's `v x M`. Vertex colours are unorm
// bytes; the pixel shaders discard when the alpha reference is not below the alpha (alpha test
// "greater"), then mix in the fog colour by the clamped fog factor.
#include "Files/Shader/Shader_Builtin.h"

namespace {

#define KS_VS_COMMON                                                                      \
    "uniform mat4 worldviewprojmat;\n"                                                    \
    "uniform mat4 worldviewmat;\n"                                                        \
    "uniform int fogenable;\n"                                                            \
    "uniform float fogstart;\n"                                                           \
    "uniform float rcpfogrange;\n"                                                        \
    "in vec3 in_Position;\n"                                                              \
    "in vec4 in_Colour;\n"                                                                \
    "out vec4 v_Colour;\n"                                                                \
    "out float v_Fog;\n"                                                                  \
    "float ks_Fog(vec4 p) { return fogenable != 0 ? ((worldviewmat * p).z - fogstart) * rcpfogrange : 0.0; }\n"

const char kColourVS[] =
    "// builtin colour vertex shader\n" KS_VS_COMMON
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    v_Colour = in_Colour;\n"
    "    v_Fog = ks_Fog(p);\n"
    "}\n";

const char kTexturedVS[] =
    "// builtin textured vertex shader\n" KS_VS_COMMON
    "in vec2 in_TextureCoord;\n"
    "out vec2 v_TexCoord;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    v_Colour = in_Colour;\n"
    "    v_TexCoord = in_TextureCoord;\n"
    "    v_Fog = ks_Fog(p);\n"
    "}\n";

// The normal is part of the format but unused without lighting.
const char kNormalVS[] =
    "// builtin normal vertex shader\n" KS_VS_COMMON
    "in vec2 in_TextureCoord;\n"
    "out vec2 v_TexCoord;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    v_Colour = in_Colour;\n"
    "    v_TexCoord = in_TextureCoord;\n"
    "    v_Fog = ks_Fog(p);\n"
    "}\n";

// Eight directional and eight point lights: xyz direction or position, w range; colours rgba.
const char kLitVS[] =
    "// builtin lit vertex shader\n" KS_VS_COMMON
    "uniform mat4 worldmat;\n"
    "uniform int lightingenable;\n"
    "uniform vec4 ambientcol;\n"
    "uniform vec4 dirlight_dir[8];\n"
    "uniform vec4 dirlight_col[8];\n"
    "uniform vec4 pointlight_pos[8];\n"
    "uniform vec4 pointlight_col[8];\n"
    "in vec3 in_Normal;\n"
    "in vec2 in_TextureCoord;\n"
    "out vec2 v_TexCoord;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    vec4 c = in_Colour;\n"
    "    if (lightingenable != 0) {\n"
    "        vec3 n = normalize(mat3(worldmat) * in_Normal);\n"
    "        vec3 wp = (worldmat * p).xyz;\n"
    "        vec4 l = vec4(0.0);\n"
    "        for (int i = 0; i < 8; ++i) {\n"
    "            l += max(0.0, -dot(n, dirlight_dir[i].xyz)) * dirlight_col[i];\n"
    "            vec3 d = wp - pointlight_pos[i].xyz;\n"
    "            float inside = length(d) < pointlight_pos[i].w ? 1.0 : 0.0;\n"
    "            vec3 dn = length(d) > 0.0 ? normalize(d) : vec3(0.0);\n"
    "            l += inside * max(0.0, -dot(n, dn)) * pointlight_col[i];\n"
    "        }\n"
    "        c = vec4(min(l.rgb * c.rgb + ambientcol.rgb, vec3(1.0)), c.a);\n"
    "    }\n"
    "    v_Colour = c;\n"
    "    v_TexCoord = in_TextureCoord;\n"
    "    v_Fog = ks_Fog(p);\n"
    "}\n";

// The reference is compared with a margin far below one 8-bit step, so that an alpha equal to
// the reference is discarded however the two were rounded.
#define KS_PS_COMMON                                                                      \
    "uniform int fogenable;\n"                                                            \
    "uniform vec3 fogcol;\n"                                                              \
    "uniform int alphatestenable;\n"                                                      \
    "uniform float alpharef;\n"                                                           \
    "in vec4 v_Colour;\n"                                                                 \
    "in float v_Fog;\n"                                                                   \
    "layout(location = 0) out vec4 out_Colour;\n"                                         \
    "vec4 ks_Finish(vec4 c) {\n"                                                          \
    "    if (alphatestenable != 0 && alpharef + (1.0 / 65536.0) >= c.a) discard;\n"      \
    "    if (fogenable != 0) c.rgb = mix(c.rgb, fogcol, clamp(v_Fog, 0.0, 1.0));\n"      \
    "    return c;\n"                                                                     \
    "}\n"

const char kColourPS[] =
    "// builtin colour pixel shader\n" KS_PS_COMMON
    "void main() { out_Colour = ks_Finish(v_Colour); }\n";

const char kTexturedPS[] =
    "// builtin textured pixel shader\n" KS_PS_COMMON
    "uniform sampler2D simpleTexture;\n"
    "in vec2 v_TexCoord;\n"
    "void main() { out_Colour = ks_Finish(texture(simpleTexture, v_TexCoord) * v_Colour); }\n";

// The plain variants keep the first line of the shader they stand in for: they are that shader
// with fog and the alpha test off.
#define KS_VS_PLAIN                                                                       \
    "uniform mat4 worldviewprojmat;\n"                                                    \
    "in vec3 in_Position;\n"                                                              \
    "in vec4 in_Colour;\n"                                                                \
    "out vec4 v_Colour;\n"

const char kColourPlainVS[] =
    "// builtin colour vertex shader\n" KS_VS_PLAIN
    "void main() {\n"
    "    gl_Position = worldviewprojmat * vec4(in_Position, 1.0);\n"
    "    v_Colour = in_Colour;\n"
    "}\n";

const char kTexturedPlainVS[] =
    "// builtin textured vertex shader\n" KS_VS_PLAIN
    "in vec2 in_TextureCoord;\n"
    "out vec2 v_TexCoord;\n"
    "void main() {\n"
    "    gl_Position = worldviewprojmat * vec4(in_Position, 1.0);\n"
    "    v_Colour = in_Colour;\n"
    "    v_TexCoord = in_TextureCoord;\n"
    "}\n";

const char kColourPlainPS[] =
    "// builtin colour pixel shader\n"
    "in vec4 v_Colour;\n"
    "layout(location = 0) out vec4 out_Colour;\n"
    "void main() { out_Colour = v_Colour; }\n";

const char kTexturedPlainPS[] =
    "// builtin textured pixel shader\n"
    "uniform sampler2D simpleTexture;\n"
    "in vec4 v_Colour;\n"
    "in vec2 v_TexCoord;\n"
    "layout(location = 0) out vec4 out_Colour;\n"
    "void main() { out_Colour = texture(simpleTexture, v_TexCoord) * v_Colour; }\n";

// The plain textured pixel shader for vertices whose colour is opaque white: the texel times
// one is the texel, so the multiplication is left out (and the colour is not interpolated).
const char kTexturedWhitePS[] =
    "// builtin textured pixel shader, opaque white vertices\n"
    "uniform sampler2D simpleTexture;\n"
    "in vec2 v_TexCoord;\n"
    "layout(location = 0) out vec4 out_Colour;\n"
    "void main() { out_Colour = texture(simpleTexture, v_TexCoord); }\n";

}  // namespace

const char* const kShaderBuiltinVS[7] = {kColourVS,      kTexturedVS,      kNormalVS,       kLitVS,
                                         kColourPlainVS, kTexturedPlainVS, kTexturedPlainVS};
const char* const kShaderBuiltinPS[7] = {kColourPS,      kTexturedPS,      kTexturedPS,     kTexturedPS,
                                         kColourPlainPS, kTexturedPlainPS, kTexturedWhitePS};
