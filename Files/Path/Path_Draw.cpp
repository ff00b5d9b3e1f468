// Drawing a path's curve through the vertex batch.
#include <algorithm>
#include <cmath>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Path/Path_Class.h"

namespace {

// A strip of more vertices than this is spaced farther apart: 2^22 vertices take about a
// quarter of a second to build and draw, and a path of a few million pixels more would
// freeze the frame for seconds.
constexpr float kMaxVertices = 1 << 22;

}  // namespace

void CPath::Draw(float x, float y, bool absolute) const {
    float x0 = 0.0f, y0 = 0.0f;
    GetPosition(0.0f, &x0, &y0, nullptr);
    const float ox = absolute ? x : x - x0, oy = absolute ? y : y - y0;
    // About one vertex every 4 pixels; halves round to even (the default rounding mode).
    float count = std::nearbyint(m_length * 0.25f);
    if (!(count >= 1.0f)) return;  // nothing to draw, or a length that is not a number
    count = std::min(count, kMaxVertices);
    int32_t n = (int32_t)count;
    if (m_closed) ++n;
    auto* v = static_cast<ShapeVertex16*>(VertexBuilder_AllocVerts(PRIM_LINESTRIP, GR_Texture_White(), 16, n));
    if (!v) return;
    const uint32_t colour = Draw_GetColour();
    const float depth = Draw_GetDepth();
    const float step = 1.0f / (float)n;
    float t = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        float px = 0.0f, py = 0.0f;
        GetPosition(t, &px, &py, nullptr);
        v[k] = ShapeVertex16{px + ox, py + oy, depth, colour};
        t += step;
    }
}
