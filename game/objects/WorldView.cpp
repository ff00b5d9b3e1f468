// The world view's arithmetic (camera fit and culling rectangle).
#include "game/objects/WorldView.h"

#include <cmath>
#include <limits>

namespace game {

namespace {
// One axis of the fit: the script's `mod` and `round` (halves to the even neighbour).
double FitAxis(double display, double size)
{
    if (!std::isfinite(display) || std::fmod(display, size) == 0) return size;
    const double n = std::nearbyint(display / size);
    return n == 0 ? size : display / n;
}
}  // namespace

ViewFit FitViewToDisplay(double displayWidth, double displayHeight, double viewWidth, double viewHeight)
{
    return ViewFit{FitAxis(displayWidth, viewWidth), FitAxis(displayHeight, viewHeight)};
}

CullingRect CullingRectForView(double viewX, double viewY, double viewWidth, double viewHeight)
{
    const double left = viewX - 128, top = viewY - 128;
    return CullingRect{left, top, left + viewWidth + 256, top + viewHeight + 256};
}

CullingRect CullingRectUnbounded()
{
    const double inf = std::numeric_limits<double>::infinity();
    return CullingRect{-inf, -inf, inf, inf};
}

}  // namespace game
