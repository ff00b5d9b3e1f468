// Free-form primitives: a list of up to 1001 textured vertices collected between begin and end
// and drawn as one primitive of the given type, untextured, with a texture id, or mapped into a
// texture-page entry's area.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Shape.h"

struct TPE;

constexpr int32_t PRIMITIVE_MAX_VERTICES = 1001;

struct PrimitiveList {
    int32_t type = 0;
    int32_t texture = -1;         // texture id, -1 for none
    int32_t count = 0;
    ShapeVertex24 vertices[PRIMITIVE_MAX_VERTICES];
    const TPE* tpe = nullptr;     // the entry u and v map into, or null
    float texWidth = 1.0f, texHeight = 1.0f;  // size of the entry's page
};
extern PrimitiveList g_PrimitiveList;

// Starts a list. The texture is a texture id, -1 for none, or a texture-page entry handed out as
// a script value; anything else is reported as "Illegal texture supplied." (the list stays
// open, untextured).
void Draw_PrimitiveBegin(int32_t type, int64_t texture);
void Draw_Vertex(float x, float y);
void Draw_VertexColour(float x, float y, uint32_t c, float a);
void Draw_VertexTexture(float x, float y, float u, float v);
void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t c, float a);
// Draws the list (types 1..6 with at least one primitive); the list is kept, so a second end
// draws it again.
void Draw_PrimitiveEnd();
