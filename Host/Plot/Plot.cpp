// The plotting layer on Dear ImGui draw lists (see Plot.h).
#include "Host/Plot/Plot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace plot {
namespace {

// Several maps may share a name, because a map is identified by its index in g_maps and nothing
// here looks one up by name.
struct Colormap {
    std::string name;
    std::vector<ImU32> colours;
};

// The map items use when none is pushed.
const ImU32 kDefaultColours[] = {
    IM_COL32(76, 114, 176, 255), IM_COL32(221, 132, 82, 255), IM_COL32(85, 168, 104, 255), IM_COL32(196, 78, 82, 255),
    IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255), IM_COL32(218, 139, 195, 255), IM_COL32(140, 140, 140, 255),
    IM_COL32(204, 185, 116, 255), IM_COL32(100, 181, 205, 255),
};

// Points come from getter when it is set, otherwise from xy. Both xy and data are borrowed, and
// are read only in EndPlot.
struct Line {
    std::string label;
    ImU32 colour;
    const float* xy;
    int count, offset, stride;
    Getter getter;
    void* data;
    // Needs a positive count, as the ring index is taken modulo it; the callers ask only for i
    // below count. With count 5 and offset 3, i = 4 reads point 2.
    Point At(int i) const
    {
        if (getter) return getter(i, data);
        const int k = (offset + i) % count;
        // The stride is in bytes, so the step is made on a char pointer; this lets the pairs sit
        // inside larger records.
        const float* p = reinterpret_cast<const float*>(reinterpret_cast<const char*>(xy) + static_cast<size_t>(k) * stride);
        return {p[0], p[1]};
    }
};

// Labels and colours are copied, one per item, while values stays the caller's array and must live
// until EndPlot.
struct Bars {
    std::vector<std::string> labels;
    std::vector<ImU32> colours;
    const double* values;
    int items, groups;
    double size, shift;
    int flags;
};

struct AxisState {
    int flags = 0;
    double min = 0, max = 1;
    bool set = false;      // limits given this frame
};

// The one plot being gathered. BeginPlot replaces it whole, so flags, limits and the colour
// counter start afresh and an item keeps its colour from frame to frame if the order of items is
// unchanged.
struct Current {
    bool open = false;
    ImGuiID id = 0;
    ImVec2 frameMin, frameMax;
    AxisState axes[2];
    bool legend = false;
    std::vector<Line> lines;
    std::vector<Bars> bars;
    int nextColour = 0;
    bool fillSet = false;
    // A negative w means that no colour was chosen and the item keeps its automatic one.
    ImVec4 fill{0, 0, 0, -1};
    float fillAlpha = 1.0f;
};

std::vector<Colormap> g_maps;
// Holds indices into g_maps, or -1 for the default colours; only the top entry counts.
std::vector<int> g_mapStack;
Current g_plot;
// Limits of plots shown before (fitted once, or set "once").
std::unordered_map<ImGuiID, std::pair<Point, Point>> g_remembered;
LastPlot g_last{};

// Each call uses up one colour, and the colours repeat when the map runs out: with the ten default
// ones, the eleventh item gets the first again. A pushed map without colours falls back to the
// defaults, which also avoids a modulo by zero.
ImU32 NextColour()
{
    const int i = g_plot.nextColour++;
    if (!g_mapStack.empty() && g_mapStack.back() >= 0) {
        const Colormap& m = g_maps[g_mapStack.back()];
        if (!m.colours.empty()) return m.colours[i % m.colours.size()];
    }
    return kDefaultColours[i % (sizeof kDefaultColours / sizeof kDefaultColours[0])];
}

// Scales the alpha the colour already has instead of replacing it: 255 at 0.5 gives 127.5, rounded
// to 128.
ImU32 WithAlpha(ImU32 c, float alpha)
{
    const float a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(alpha, 0.0f, 1.0f);
    return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a + 0.5f) << IM_COL32_A_SHIFT);
}

// The data range of the items along an axis; false when they have no points.
bool DataRange(int axis, double& lo, double& hi)
{
    // The range starts inverted, so without any points lo stays above hi and the final comparison
    // returns false.
    lo = DBL_MAX;
    hi = -DBL_MAX;
    for (const Line& l : g_plot.lines)
        for (int i = 0; i < l.count; ++i) {
            const Point p = l.At(i);
            const double v = axis == X ? p.x : p.y;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    for (const Bars& b : g_plot.bars) {
        const bool horizontal = b.flags & BarGroupsHorizontal;
        // Values run along X for horizontal bars and along Y for upright ones; the other axis
        // carries the group positions.
        const bool valueAxis = (axis == X) == horizontal;
        for (int g = 0; g < b.groups; ++g) {
            if (valueAxis) {
                double sum = 0;
                for (int i = 0; i < b.items; ++i) {
                    const double v = b.values[static_cast<size_t>(i) * b.groups + g];
                    if (b.flags & BarGroupsStacked) sum += v;
                    else sum = v;
                    // Zero is included because bars grow from it, and each partial sum counts, not
                    // just the last: stacked values 5 and -7 reach 5 and then -2, so the range is
                    // -2 to 5.
                    lo = std::min({lo, 0.0, sum});
                    hi = std::max({hi, 0.0, sum});
                }
            } else {
                // Group g is centred on g + shift: group 0 with size 0.5 and no shift covers -0.25
                // to 0.25.
                lo = std::min(lo, g + b.shift - b.size / 2);
                hi = std::max(hi, g + b.shift + b.size / 2);
            }
        }
    }
    return lo <= hi;
}

}  // namespace

int AddColormap(const char* name, const ImU32* colours, int count)
{
    Colormap m;
    m.name = name ? name : "";
    m.colours.assign(colours, colours + std::max(count, 0));
    g_maps.push_back(std::move(m));
    return static_cast<int>(g_maps.size()) - 1;
}

int ColormapCount() { return static_cast<int>(g_maps.size()); }

void PushColormap(int index)
{
    // An unknown map is pushed as "none" so that pops stay paired.
    g_mapStack.push_back(index >= 0 && index < static_cast<int>(g_maps.size()) ? index : -1);
}

void PopColormap()
{
    if (!g_mapStack.empty()) g_mapStack.pop_back();
}

bool BeginPlot(const char* id, ImVec2 size)
{
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (size.x <= 0) size.x = std::max(avail.x, 32.0f);
    if (size.y <= 0) size.y = 100;
    // Read before Dummy, which moves the cursor past the plot.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The id is hashed with the window's ID stack, so the same name in another window remembers
    // its own limits.
    ImGui::PushID(id);
    const ImGuiID plotId = ImGui::GetID("##plot");
    ImGui::PopID();
    // Space is reserved before the visibility test, so the layout is the same whether or not the
    // plot is drawn.
    ImGui::Dummy(size);
    if (!ImGui::IsItemVisible()) return false;
    g_plot = Current{};
    g_plot.open = true;
    g_plot.id = plotId;
    g_plot.frameMin = pos;
    g_plot.frameMax = ImVec2(pos.x + size.x, pos.y + size.y);
    return true;
}

void SetupLegendNorthEastHorizontal() { g_plot.legend = true; }

void SetupAxes(int xFlags, int yFlags)
{
    g_plot.axes[X].flags = xFlags;
    g_plot.axes[Y].flags = yFlags;
}

// Limits given once are dropped as soon as the plot has an entry in g_remembered. EndPlot writes
// that entry, so in the first frame both axes can still be set.
void SetupAxisLimits(Axis axis, double min, double max, bool always)
{
    auto it = g_remembered.find(g_plot.id);
    if (!always && it != g_remembered.end()) return;
    g_plot.axes[axis].min = min;
    g_plot.axes[axis].max = max;
    g_plot.axes[axis].set = true;
}

void SetNextFillStyle(ImVec4 colour, float alpha)
{
    g_plot.fillSet = true;
    g_plot.fill = colour;
    g_plot.fillAlpha = alpha;
}

void PlotLine(const char* label, const float* xy, int count, int offset, int stride)
{
    if (!g_plot.open) return;
    // Brings any offset, even a negative one, into 0 to count - 1: -1 with count 5 becomes 4. An
    // empty line skips the modulo.
    g_plot.lines.push_back({label ? label : "", NextColour(), xy, std::max(count, 0), count > 0 ? ((offset % count) + count) % count : 0,
                            stride, nullptr, nullptr});
    // A line uses up the pending fill without applying it, so it cannot leak into a later bar
    // group.
    g_plot.fillSet = false;
}

// EndPlot may call the getter more than once for an index, to fit the range and again to draw, so
// it should give the same point each time.
void PlotLineG(const char* label, Getter getter, void* data, int count)
{
    if (!g_plot.open) return;
    g_plot.lines.push_back({label ? label : "", NextColour(), nullptr, std::max(count, 0), 0, 0, getter, data});
    g_plot.fillSet = false;
}

void PlotBarGroups(const char* const* labels, const double* values, int items, int groups, double groupSize, double shift, int flags)
{
    if (!g_plot.open || items <= 0 || groups <= 0) return;
    Bars b;
    b.values = values;
    b.items = items;
    b.groups = groups;
    b.size = groupSize;
    b.shift = shift;
    b.flags = flags;
    for (int i = 0; i < items; ++i) {
        b.labels.emplace_back(labels && labels[i] ? labels[i] : "");
        ImU32 c = NextColour();
        // The fill style applies to the first item only.
        if (i == 0 && g_plot.fillSet) {
            // The automatic colour has been taken already, so a custom fill does not shift the
            // colours of the items after it.
            if (g_plot.fill.w >= 0) c = ImGui::ColorConvertFloat4ToU32(g_plot.fill);
            c = WithAlpha(c, g_plot.fillAlpha);
            g_plot.fillSet = false;
        }
        b.colours.push_back(c);
    }
    g_plot.bars.push_back(std::move(b));
}

// Settles the limits first, since all mapping depends on them, then draws the frame, grid, clipped
// items and legend in that order, so later parts lie on top.
void EndPlot()
{
    if (!g_plot.open) return;
    Current& p = g_plot;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fontH = ImGui::GetFontSize();
    const bool xTicks = !(p.axes[X].flags & AxisNoTickLabels), yTicks = !(p.axes[Y].flags & AxisNoTickLabels);

    // Limits: given this frame, remembered from the first showing, or fitted to the data.
    auto it = g_remembered.find(p.id);
    double lim[2][2];
    for (int a = 0; a < 2; ++a) {
        double lo = 0, hi = 1;
        // AxisAutoFit wins over limits set this frame as well as over remembered ones.
        if (p.axes[a].set && !(p.axes[a].flags & AxisAutoFit)) {
            lo = p.axes[a].min;
            hi = p.axes[a].max;
        } else if (it != g_remembered.end() && !(p.axes[a].flags & AxisAutoFit)) {
            lo = a == X ? it->second.first.x : it->second.first.y;
            hi = a == X ? it->second.second.x : it->second.second.y;
        } else {
            double dlo = 0, dhi = 0;
            if (DataRange(a, dlo, dhi)) {
                // Leaves a tenth of the range free at each end: data from 0 to 10 is shown from -1
                // to 11.
                const double pad = (dhi - dlo) * 0.1;
                lo = dlo - pad;
                hi = dhi + pad;
            }
        }
        // Also catches reversed limits: 5 and 2 become 5 to 6. Without it the mapping would divide
        // by zero on a flat range.
        if (!(hi > lo)) hi = lo + 1;  // an empty or flat range still maps
        lim[a][0] = lo;
        lim[a][1] = hi;
    }
    // Stores the limits used in every frame, fitted or given. The insertion can invalidate the
    // iterator found above, so it must not be used from here on.
    g_remembered[p.id] = {{lim[X][0], lim[Y][0]}, {lim[X][1], lim[Y][1]}};

    // Frame and plot area.
    dl->AddRectFilled(p.frameMin, p.frameMax, ImGui::GetColorU32(ImGuiCol_FrameBg));
    const float labelW = yTicks ? ImGui::CalcTextSize("0.000").x + 4 : 0;
    const ImVec2 a0(p.frameMin.x + style.FramePadding.x + labelW, p.frameMin.y + style.FramePadding.y);
    const ImVec2 a1(p.frameMax.x - style.FramePadding.x, p.frameMax.y - style.FramePadding.y - (xTicks ? fontH : 0));
    // No room is left inside the padding and labels. The plot closes undrawn and g_last keeps
    // describing the one before.
    if (a1.x <= a0.x || a1.y <= a0.y) {
        p.open = false;
        return;
    }
    auto mapX = [&](double x) { return a0.x + static_cast<float>((x - lim[X][0]) / (lim[X][1] - lim[X][0])) * (a1.x - a0.x); };
    // Screen y grows downwards, so the lower limit maps to the bottom edge: with limits 0 to 10
    // and an area from 100 to 200, the value 2 lands at 180.
    auto mapY = [&](double y) { return a1.y - static_cast<float>((y - lim[Y][0]) / (lim[Y][1] - lim[Y][0])) * (a1.y - a0.y); };
    dl->AddRectFilled(a0, a1, IM_COL32(0, 0, 0, 96));

    // Grid and tick labels: five divisions per axis.
    const ImU32 grid = IM_COL32(255, 255, 255, 40), text = ImGui::GetColorU32(ImGuiCol_Text);
    char buf[32];
    // Five lines cut each axis into quarters: limits 0 and 8 give ticks at 0, 2, 4, 6 and 8.
    for (int i = 0; i <= 4; ++i) {
        const double xv = lim[X][0] + (lim[X][1] - lim[X][0]) * i / 4, yv = lim[Y][0] + (lim[Y][1] - lim[Y][0]) * i / 4;
        const float x = mapX(xv), y = mapY(yv);
        dl->AddLine(ImVec2(x, a0.y), ImVec2(x, a1.y), grid);
        dl->AddLine(ImVec2(a0.x, y), ImVec2(a1.x, y), grid);
        if (xTicks) {
            std::snprintf(buf, sizeof buf, "%.3g", xv);
            dl->AddText(ImVec2(x - ImGui::CalcTextSize(buf).x / 2, a1.y + 1), text, buf);
        }
        if (yTicks) {
            std::snprintf(buf, sizeof buf, "%.3g", yv);
            dl->AddText(ImVec2(a0.x - ImGui::CalcTextSize(buf).x - 3, y - fontH / 2), text, buf);
        }
    }

    // Given limits may leave data outside the area, so items are clipped to it; the clip is popped
    // before the legend is drawn.
    dl->PushClipRect(a0, a1, true);
    for (const Bars& b : p.bars) {
        const bool horizontal = b.flags & BarGroupsHorizontal, stacked = b.flags & BarGroupsStacked;
        for (int g = 0; g < b.groups; ++g) {
            double base = 0;
            const double c0 = g + b.shift - b.size / 2, c1 = g + b.shift + b.size / 2;
            for (int i = 0; i < b.items; ++i) {
                const double v = b.values[static_cast<size_t>(i) * b.groups + g];
                // Stacked items start where the previous one ended: 2 then 3 cover 0 to 2 and 2 to
                // 5. Unstacked ones all start at 0 and overlap, the later on top.
                const double from = stacked ? base : 0, to = from + v;
                if (stacked) base = to;
                ImVec2 r0, r1;
                if (horizontal) {
                    // The rectangle needs its top-left corner first. As mapY flips, the larger
                    // group edge c1 is the upper one, and min and max keep the order right for
                    // negative values.
                    r0 = ImVec2(mapX(std::min(from, to)), mapY(c1));
                    r1 = ImVec2(mapX(std::max(from, to)), mapY(c0));
                } else {
                    r0 = ImVec2(mapX(c0), mapY(std::max(from, to)));
                    r1 = ImVec2(mapX(c1), mapY(std::min(from, to)));
                }
                dl->AddRectFilled(r0, r1, b.colours[i]);
            }
        }
    }
    for (const Line& l : p.lines) {
        // A single point has no segment to draw, yet it still counts for the fitted range, the
        // legend and the item total.
        if (l.count < 2) continue;
        ImVec2 prev(mapX(l.At(0).x), mapY(l.At(0).y));
        for (int i = 1; i < l.count; ++i) {
            const Point q = l.At(i);
            const ImVec2 cur(mapX(q.x), mapY(q.y));
            dl->AddLine(prev, cur, l.colour, 1.0f);
            prev = cur;
        }
    }
    dl->PopClipRect();

    // Legend: the items' colours and labels side by side in the north-east corner.
    if (p.legend) {
        std::vector<std::pair<std::string, ImU32>> entries;
        for (const Bars& b : p.bars)
            for (int i = 0; i < b.items; ++i) entries.emplace_back(b.labels[i], b.colours[i]);
        for (const Line& l : p.lines) entries.emplace_back(l.label, l.colour);
        float width = 0;
        // Must add up to the steps taken in the drawing loop below, fontH and then the text width
        // plus 12, or the entries would not fit the background.
        for (const auto& e : entries) width += fontH + 4 + ImGui::CalcTextSize(e.first.c_str()).x + 8;
        float x = a1.x - width - 4;
        const float y = a0.y + 4;
        if (!entries.empty()) dl->AddRectFilled(ImVec2(x - 4, y - 2), ImVec2(a1.x - 2, y + fontH + 2), IM_COL32(0, 0, 0, 160));
        for (const auto& e : entries) {
            // Alpha is forced to full so that a translucent fill still shows clearly in the
            // legend.
            dl->AddRectFilled(ImVec2(x, y + 2), ImVec2(x + fontH - 4, y + fontH - 2), e.second | IM_COL32_A_MASK);
            x += fontH;
            dl->AddText(ImVec2(x, y), text, e.first.c_str());
            x += ImGui::CalcTextSize(e.first.c_str()).x + 12;
        }
    }

    // A bar group counts once per item, not per rectangle: 3 items over 2 groups add 3.
    int items = static_cast<int>(p.lines.size());
    for (const Bars& b : p.bars) items += b.items;
    g_last = {a0, a1, lim[X][0], lim[X][1], lim[Y][0], lim[Y][1], items};
    p.open = false;
    // Drops the borrowed data pointers, which the caller may free after this call.
    p.lines.clear();
    p.bars.clear();
}

// The reference stays valid, but the next plot drawn to its end overwrites what it shows.
const LastPlot& LastDrawn() { return g_last; }

}  // namespace plot
