// A small plotting layer on Dear ImGui draw lists, as much as the debug overlay's graphs need:
// named qualitative colormaps with a push/pop stack, a plot area with two linear axes (limits
// set per frame or fitted to the data the first time a plot is shown, optional tick labels),
// a legend in the north-east corner, line items from float pairs (with an offset and a stride
// into a ring) or from a getter, and one horizontal stacked group of bars. Items are gathered
// between BeginPlot and EndPlot and drawn there; the data they point at must live until EndPlot.
// Main thread only, inside a Dear ImGui frame.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace plot {

// Axis flags.
constexpr int AxisNoTickLabels = 1 << 0;
constexpr int AxisNoHighlight = 1 << 1;  // accepted; plots here never highlight on hover
constexpr int AxisAutoFit = 1 << 2;      // fitted to the data every frame

// Bar-group flags.
constexpr int BarGroupsHorizontal = 1 << 0;
constexpr int BarGroupsStacked = 1 << 1;

enum Axis : int { X = 0, Y = 1 };

struct Point {
    double x, y;
};
using Getter = Point (*)(int index, void* data);

// Makes a qualitative colormap of count colours (ImGui's packed colours, red in the low byte);
// returns its index. A name given twice makes a second map.
int AddColormap(const char* name, const ImU32* colours, int count);
int ColormapCount();
// The map items take their colours from, in order, while pushed.
void PushColormap(int index);
void PopColormap();

// Begins a plot of the given size (a width of -1 or 0 fills the available width); false when it
// is not visible, in which case nothing else is called for it (no EndPlot).
bool BeginPlot(const char* id, ImVec2 size);
void SetupLegendNorthEastHorizontal();
void SetupAxes(int xFlags, int yFlags);
// Limits applied every frame (always) or only the first time the plot is shown.
void SetupAxisLimits(Axis axis, double min, double max, bool always);
// The next item's fill: colour (alpha < 0: the item's automatic colour) and alpha.
void SetNextFillStyle(ImVec4 colour, float alpha);
// A line through count points read as {x, y} floats from xy, starting at point offset and
// wrapping, stride bytes apart.
void PlotLine(const char* label, const float* xy, int count, int offset, int stride);
void PlotLineG(const char* label, Getter getter, void* data, int count);
// items bar items of groups groups each (values item-major); the stacked horizontal form draws
// one bar per group with a segment per item.
void PlotBarGroups(const char* const* labels, const double* values, int items, int groups, double groupSize, double shift, int flags);
void EndPlot();

// What the last EndPlot drew (tests): its plot rectangle, the limits it used and its items.
struct LastPlot {
    ImVec2 min, max;
    double xMin, xMax, yMin, yMax;
    int items;
};
const LastPlot& LastDrawn();

}  // namespace plot
