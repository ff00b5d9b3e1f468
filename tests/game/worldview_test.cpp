// The world view's arithmetic: the view objCamera fits to a display for the HUD, and the
// culling rectangle objController derives from the view.
#include <gtest/gtest.h>

#include <cmath>

#include "game/objects/WorldView.h"

namespace {

TEST(WorldViewTest, ViewFitsTheDisplayInWholeFactors)
{
    struct Case {
        const char* name;
        double displayW, displayH;
        double width, height;
    } cases[] = {
        {"full_hd", 1920, 1080, 384, 270},
        {"whole_multiples", 1600, 1008, 400, 252},
        {"laptop", 1366, 768, 1366.0 / 3, 256},
        {"offscreen_driver", 1024, 768, 1024.0 / 3, 256},
        {"halves_round_to_even", 600, 378, 300, 189},
        // The rounded factor is 0: the guard keeps the 400 x 252 view.
        {"narrower_than_200", 199, 125, 400, 252},
        {"exactly_half", 200, 126, 400, 252},
        {"no_display", 0, 0, 400, 252},
    };
    for (const Case& c : cases) {
        const game::ViewFit fit = game::FitViewToDisplay(c.displayW, c.displayH);
        EXPECT_DOUBLE_EQ(fit.width, c.width) << c.name;
        EXPECT_DOUBLE_EQ(fit.height, c.height) << c.name;
    }
}

TEST(WorldViewTest, CullingRectangleIsTheViewWidenedBy128)
{
    const game::CullingRect r = game::CullingRectForView(800, 394, 400, 252);
    EXPECT_EQ(r.left, 672);
    EXPECT_EQ(r.top, 266);
    EXPECT_EQ(r.right, 1328);
    EXPECT_EQ(r.bottom, 774);
    struct Case {
        double x, y;
        bool inside;
    } points[] = {{672, 266, true}, {1328, 774, true}, {671.9, 500, false}, {1000, 774.1, false}, {700, 500, true}};
    for (const Case& p : points) EXPECT_EQ(r.Contains(p.x, p.y), p.inside) << p.x << "," << p.y;
    const game::CullingRect all = game::CullingRectUnbounded();
    EXPECT_TRUE(all.Contains(-1e300, 1e300));
    EXPECT_TRUE(std::isinf(all.left) && all.left < 0);
}

}  // namespace
