// The arithmetic of the world view: the view size objCamera fits to the display, and the
// culling rectangle objController derives from the view (the view widened by 128 pixels).
#pragma once

namespace game {

// The view size for a display: 400 x 252 when the display is a whole multiple of it, else the
// display divided by the rounded factor. A display so small that the factor rounds to 0 keeps
// 400 or 252 (the guard the camera needs; such displays are outside what the game handles).
struct ViewFit {
    double width, height;
};
ViewFit FitViewToDisplay(double displayWidth, double displayHeight, double viewWidth = 400, double viewHeight = 252);

// The culling rectangle: edges included.
struct CullingRect {
    double left, top, right, bottom;
    bool Contains(double x, double y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};
CullingRect CullingRectForView(double viewX, double viewY, double viewWidth, double viewHeight);
CullingRect CullingRectUnbounded();

}  // namespace game
