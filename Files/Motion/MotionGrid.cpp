// Motion grids and their path search.
#include "Files/Motion/MotionGrid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

std::vector<CGrid*> g_grids;
// The search's queue of cell indices, shared by every grid and kept between searches: a ring
// of a power-of-two capacity (4096 at the first push), doubled when a push finds it full.
struct PathQueue {
    int32_t* buffer = nullptr;
    int64_t capacity = -1;  // 64-bit: a grid of more than 2^30 cells may need 2^31 entries
    int64_t head = 0, tail = 0, count = 0;
} g_queue;

void PathQueue_Grow() {
    const int64_t grown = g_queue.capacity < 0 ? 4096 : g_queue.capacity * 2;
    auto* storage = static_cast<int32_t*>(std::calloc((size_t)grown, sizeof(int32_t)));
    if (!storage) std::abort();  // as the memory manager does when memory runs out
    int64_t copied = 0;
    if (g_queue.buffer) {
        const int64_t mask = g_queue.capacity - 1;
        for (int64_t at = g_queue.head; at != g_queue.tail; at = (at + 1) & mask) storage[copied++] = g_queue.buffer[at];
        std::free(g_queue.buffer);
    }
    g_queue.buffer = storage;
    g_queue.capacity = grown;
    g_queue.head = 0;
    g_queue.tail = copied;
}

void PathQueue_Push(int32_t k) {
    if (!g_queue.buffer || ((g_queue.tail + 1) & (g_queue.capacity - 1)) == g_queue.head) PathQueue_Grow();
    g_queue.buffer[g_queue.tail] = k;
    ++g_queue.count;
    g_queue.tail = (g_queue.tail + 1) & (g_queue.capacity - 1);
}

int32_t PathQueue_Take() {
    const int32_t k = g_queue.buffer[g_queue.head];
    g_queue.head = (g_queue.head + 1) & (g_queue.capacity - 1);
    --g_queue.count;
    return k;
}

int32_t TruncToInt32(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return (int32_t)v;
}

// The column (or row) holding room coordinate v, the division truncating toward zero as the
// rectangles' does: less than one cell before the grid is still its first column or row.
int64_t CellOf(int32_t v, int32_t origin, int32_t size) { return ((int64_t)v - origin) / size; }

// A corner of a far cell, held to the int32 range a 32-bit sum would overflow.
int32_t ClampToInt32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

void SetRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
    CGrid* g = MPGrid_Get(index);
    if (!g) return;
    // In 64 bits: room coordinates far from the grid would overflow a 32-bit difference.
    int64_t xa = ((int64_t)std::min(x1, x2) - g->left) / g->cellWidth;
    int64_t xb = ((int64_t)std::max(x1, x2) - g->left) / g->cellWidth;
    int64_t ya = ((int64_t)std::min(y1, y2) - g->top) / g->cellHeight;
    int64_t yb = ((int64_t)std::max(y1, y2) - g->top) / g->cellHeight;
    xa = std::max<int64_t>(xa, 0);
    ya = std::max<int64_t>(ya, 0);
    xb = std::min<int64_t>(xb, g->hCells - 1);
    yb = std::min<int64_t>(yb, g->vCells - 1);
    for (int64_t x = xa; x <= xb; ++x) {
        for (int64_t y = ya; y <= yb; ++y) g->cells[x * g->vCells + y] = value;
    }
}

}  // namespace

CGrid::CGrid(int32_t l, int32_t t, int32_t h, int32_t v, int32_t cw, int32_t ch, int32_t* c)
    : left(l), top(t), cellWidth(cw), cellHeight(ch), hCells(h), vCells(v), cells(c) {}

CGrid::~CGrid() { std::free(cells); }

void CGrid::Clear() { std::fill(cells, cells + CellCount(), 0); }

void CGrid::AddInstance(CInstance* inst, bool precise) {
    if (!inst) return;
    const float e = Collision_GetLegacy() ? 0.0f : 0.0001f;
    if (inst->m_flags & INSTANCE_BBOX_DIRTY) Collision_RefreshBox(inst, true);
    const float fl = (float)left, ft = (float)top, fw = (float)cellWidth, fh = (float)cellHeight;
    int32_t x0 = std::max(0, TruncToInt32((e + inst->bbox_left - fl) / fw));
    int32_t x1 = std::min(hCells - 1, TruncToInt32((inst->bbox_right - e - fl) / fw));
    int32_t y0 = std::max(0, TruncToInt32((e + inst->bbox_top - ft) / fh));
    int32_t y1 = std::min(vCells - 1, TruncToInt32((inst->bbox_bottom - e - ft) / fh));
    bool exact = precise;
    if (!exact && inst->mask_index < 0) {
        const CollisionSpriteInfo* sprite = Collision_GetSprite(inst->sprite_index);
        exact = sprite && sprite->kind == COLLISION_KIND_ROTATED;
    }
    for (int32_t x = x0; x <= x1; ++x) {
        for (int32_t y = y0; y <= y1; ++y) {
            int32_t& cell = cells[(int64_t)x * vCells + y];
            if (!exact) {
                cell = -1;
                continue;
            }
            if (cell < 0) continue;
            if (inst->m_flags & INSTANCE_BBOX_DIRTY) Collision_RefreshBox(inst, true);
            // Products in 64 bits: a 32-bit product of a far cell would overflow.
            float rx1 = (float)((int64_t)x * cellWidth) + fl, ry1 = (float)((int64_t)y * cellHeight) + ft;
            float rx2 = (float)((int64_t)(x + 1) * cellWidth) + fl - 1.0f;
            float ry2 = (float)((int64_t)(y + 1) * cellHeight) + ft - 1.0f;
            if (Instance_CollisionRectangle(inst, rx1, ry1, rx2, ry2, true)) cell = -1;
        }
    }
}

bool CGrid::FindPath(CPath* path, int32_t xStart, int32_t yStart, int32_t xGoal, int32_t yGoal,
                     bool allowDiagonal) {
    if (!path) return false;
    const int64_t total = (int64_t)hCells * vCells;
    // A cell is found by its index alone: a point one row below the grid in column x has the
    // index of cell (x + 1, 0) and is that cell. The walk back runs between the columns and rows
    // of the two indices: walked from the point's own row below the grid it finds no neighbour
    // holding one step less and never ends (a hang that adds points without bound).
    const int64_t s = CellOf(xStart, left, cellWidth) * vCells + CellOf(yStart, top, cellHeight);
    const int64_t g = CellOf(xGoal, left, cellWidth) * vCells + CellOf(yGoal, top, cellHeight);
    if (s < 0 || s >= total || g < 0 || g >= total) return false;
    if (cells[s] == -1 || cells[g] == -1) return false;
    const int64_t sx = s / vCells, sy = s % vCells, gx = g / vCells, gy = g % vCells;
    const int32_t V = vCells;

    g_queue.head = g_queue.tail = g_queue.count = 0;
    cells[s] = 1;
    PathQueue_Push((int32_t)s);
    bool found = false;
    while (g_queue.count > 0) {
        const int32_t k = PathQueue_Take();
        if (k == g) {
            found = true;
            break;
        }
        const int32_t x = k / V, y = k % V;
        const bool hasL = x > 0, hasR = x < hCells - 1, hasU = y > 0, hasD = y < vCells - 1;
        const bool l = hasL && cells[k - V] == 0, r = hasR && cells[k + V] == 0;
        const bool u = hasU && cells[k - 1] == 0, d = hasD && cells[k + 1] == 0;
        bool dl = false, ul = false, dr = false, ur = false;
        if (allowDiagonal) {
            ul = u && l && cells[k - V - 1] == 0;
            ur = u && r && cells[k + V - 1] == 0;
            dl = d && l && cells[k - V + 1] == 0;
            dr = d && r && cells[k + V + 1] == 0;
        }
        const int32_t v = cells[k] + 1;
        auto label = [&](bool noted, int32_t n) {
            if (!noted) return;
            cells[n] = v;
            PathQueue_Push(n);
        };
        label(l, k - V);
        label(r, k + V);
        label(u, k - 1);
        label(d, k + 1);
        label(dl, k - V + 1);
        label(ul, k - V - 1);
        label(dr, k + V + 1);
        label(ur, k + V - 1);
    }

    if (found) {
        path->Clear();
        path->SetKind(0);
        path->SetClosed(false);
        path->AddPoint((float)xGoal, (float)yGoal, 100.0f);
        int64_t x = gx, y = gy;
        while (x != sx || y != sy) {
            const int64_t c = x * V + y;
            const int32_t w = cells[c] - 1;
            auto holds = [&](int64_t nx, int64_t ny, int32_t value) {
                return nx >= 0 && nx < hCells && ny >= 0 && ny < vCells && cells[nx * V + ny] == value;
            };
            auto open = [&](int64_t nx, int64_t ny) {
                return nx >= 0 && nx < hCells && ny >= 0 && ny < vCells && cells[nx * V + ny] >= 0;
            };
            if (holds(x - 1, y, w)) {
                --x;
            } else if (holds(x + 1, y, w)) {
                ++x;
            } else if (holds(x, y - 1, w)) {
                --y;
            } else if (holds(x, y + 1, w)) {
                ++y;
            } else if (allowDiagonal && holds(x - 1, y + 1, w) && open(x - 1, y) && open(x, y + 1)) {
                --x, ++y;
            } else if (allowDiagonal && holds(x + 1, y + 1, w) && open(x + 1, y) && open(x, y + 1)) {
                ++x, ++y;
            } else if (allowDiagonal && holds(x - 1, y - 1, w) && open(x - 1, y) && open(x, y - 1)) {
                --x, --y;
            } else if (allowDiagonal && holds(x + 1, y - 1, w) && open(x + 1, y) && open(x, y - 1)) {
                ++x, --y;
            } else {
                break;  // cannot happen with consistent labels; never loop forever
            }
            if (x != sx || y != sy) {
                float cx = (float)(int32_t)(x * cellWidth) + (float)left + (float)cellWidth * 0.5f;
                float cy = (float)(int32_t)(y * cellHeight) + (float)top + (float)cellHeight * 0.5f;
                path->AddPoint(cx, cy, 100.0f);
            }
        }
        path->AddPoint((float)xStart, (float)yStart, 100.0f);
        path->Reverse();
    }
    for (int64_t i = 0; i < total; ++i) {
        if (cells[i] > 0) cells[i] = 0;
    }
    return found;
}

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hCells, int32_t vCells, int32_t cellWidth,
                      int32_t cellHeight) {
    // A cell size of 0 would divide by zero in every conversion to cells, and a negative count
    // gives no cell array: such a grid is refused.
    if (cellWidth == 0 || cellHeight == 0 || hCells < 0 || vCells < 0) return -1;
    // Cell indices are 32-bit: a larger count would index outside the cells.
    const int64_t count = (int64_t)hCells * vCells;
    if (count > INT32_MAX) return -1;
    // Cells the memory cannot hold would end the game: the grid is refused instead.
    auto* cells = static_cast<int32_t*>(std::calloc((size_t)std::max<int64_t>(count, 1), sizeof(int32_t)));
    if (!cells) return -1;
    auto* grid = new CGrid(left, top, hCells, vCells, cellWidth, cellHeight, cells);
    for (size_t i = 0; i < g_grids.size(); ++i) {
        if (!g_grids[i]) {
            g_grids[i] = grid;
            return (int32_t)i;
        }
    }
    g_grids.push_back(grid);
    return (int32_t)g_grids.size() - 1;
}

CGrid* MPGrid_Get(int32_t index) {
    if (index < 0 || index >= (int32_t)g_grids.size()) return nullptr;
    return g_grids[(size_t)index];
}

void MPGrid_Destroy(int32_t index) {
    if (CGrid* g = MPGrid_Get(index)) {
        delete g;
        g_grids[(size_t)index] = nullptr;
    }
}

void MPGrid_ClearAll(int32_t index) {
    if (CGrid* g = MPGrid_Get(index)) g->Clear();
}

void MPGrid_AddCell(int32_t index, int32_t x, int32_t y) {
    CGrid* g = MPGrid_Get(index);
    if (g && x >= 0 && x < g->hCells && y >= 0 && y < g->vCells) g->cells[(int64_t)x * g->vCells + y] = -1;
}

void MPGrid_ClearCell(int32_t index, int32_t x, int32_t y) {
    CGrid* g = MPGrid_Get(index);
    if (g && x >= 0 && x < g->hCells && y >= 0 && y < g->vCells) g->cells[(int64_t)x * g->vCells + y] = 0;
}

int32_t MPGrid_GetCell(int32_t index, int32_t x, int32_t y) {
    CGrid* g = MPGrid_Get(index);
    if (!g || x < 0 || x >= g->hCells || y < 0 || y >= g->vCells) return -1;
    return g->cells[(int64_t)x * g->vCells + y];
}

void MPGrid_AddRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    SetRectangle(index, x1, y1, x2, y2, -1);
}

void MPGrid_ClearRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    SetRectangle(index, x1, y1, x2, y2, 0);
}

void MPGrid_AddInstance(int32_t index, CInstance* instance, bool precise) {
    if (CGrid* g = MPGrid_Get(index)) g->AddInstance(instance, precise);
}

void MPGrid_Draw(int32_t index) {
    CGrid* g = MPGrid_Get(index);
    if (!g) return;
    for (int32_t x = 0; x < g->hCells; ++x) {
        for (int32_t y = 0; y < g->vCells; ++y) {
            int32_t x1 = ClampToInt32((int64_t)g->left + (int64_t)x * g->cellWidth);
            int32_t y1 = ClampToInt32((int64_t)g->top + (int64_t)y * g->cellHeight);
            int32_t x2 = ClampToInt32((int64_t)g->left + (int64_t)(x + 1) * g->cellWidth);
            int32_t y2 = ClampToInt32((int64_t)g->top + (int64_t)(y + 1) * g->cellHeight);
            uint32_t colour = g->cells[(int64_t)x * g->vCells + y] < 0 ? 255u : 32768u;
            Draw_RectangleColour((float)x1, (float)y1, (float)x2, (float)y2, colour, colour, colour, colour, 0);
        }
    }
}

void MPGrid_ToDsGrid(int32_t index, int32_t dsGrid) {
    CGrid* g = MPGrid_Get(index);
    int used = 0;
    CDS_Grid** table = DsGrid_GetTable(&used);
    CDS_Grid* d = table && dsGrid >= 0 && dsGrid < used ? table[dsGrid] : nullptr;
    if (!g || !d) {
        Runtime_Error("Invalid source or destination grid");
        return;
    }
    if (g->hCells != d->m_Width || g->vCells != d->m_Height) {
        Runtime_Error("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int32_t y = 0; y < g->vCells; ++y) {
        for (int32_t x = 0; x < g->hCells; ++x) {
            RValue_AssignReal(d->Cell(x, y), (double)g->cells[(int64_t)x * g->vCells + y]);
        }
    }
}

void MPGrid_FromDsGrid(int32_t index, int32_t dsGrid, const RValue* callable) {
    CGrid* g = MPGrid_Get(index);
    int used = 0;
    CDS_Grid** table = DsGrid_GetTable(&used);
    CDS_Grid* d = table && dsGrid >= 0 && dsGrid < used ? table[dsGrid] : nullptr;
    if (!g || !d) {
        Runtime_Error("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    if (g->hCells != d->m_Width || g->vCells != d->m_Height) {
        Runtime_Error("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    // One answer reused for every call, unset until a call writes it (a script error thrown
    // through here still releases it).
    struct Answer {
        RValue value;
        Answer() { value.v64 = 0, value.flags = 0, value.kind = VALUE_UNSET; }
        ~Answer() { RValue_Free(&value); }
    } result;
    for (int32_t y = 0; y < d->m_Height; ++y) {
        for (int32_t x = 0; x < d->m_Width; ++x) {
            RValue* cell = d->Cell(x, y);
            bool blocked;
            if (callable) {
                RValue args[3];
                RValue_CopyConstruct(&args[0], cell);
                args[1].v64 = 0, args[1].flags = 0, args[1].kind = VALUE_UNDEFINED;
                args[2].v64 = 0, args[2].flags = 0, args[2].kind = VALUE_UNDEFINED;
                RValue_AssignReal(&args[1], (double)x);
                RValue_AssignReal(&args[2], (double)y);
                // Only a function is called (no self, no other); any other value calls nothing
                // and leaves the answer as it was.
                JS_CallIfFunction(nullptr, result.value, *callable, 3, args);
                for (RValue& a : args) RValue_Free(&a);
                blocked = RValue_GetBool(&result.value);
            } else {
                blocked = RValue_ToReal(cell) != 0.0;
            }
            // The callable may have destroyed or resized either grid.
            if (MPGrid_Get(index) != g || DsGrid_Get(dsGrid) != d || d->m_Width != g->hCells ||
                d->m_Height != g->vCells)
                return;
            g->cells[(int64_t)x * g->vCells + y] = blocked ? -1 : 0;
        }
    }
}

bool MPGrid_Path(int32_t index, CPath* path, int32_t xStart, int32_t yStart, int32_t xGoal, int32_t yGoal,
                 bool allowDiagonal) {
    CGrid* g = MPGrid_Get(index);
    return g ? g->FindPath(path, xStart, yStart, xGoal, yGoal, allowDiagonal) : false;
}

int32_t MPGrid_CountUsed(int32_t* maxIndex, int32_t* allocated) {
    int32_t count = 0, last = -1;
    for (size_t i = 0; i < g_grids.size(); ++i) {
        if (g_grids[i]) {
            ++count;
            last = (int32_t)i;
        }
    }
    if (maxIndex) *maxIndex = last;
    if (allocated) *allocated = (int32_t)g_grids.size();
    return count;
}

void MPGrid_FreeAll() {
    for (CGrid* g : g_grids) delete g;
    g_grids.clear();
    g_grids.shrink_to_fit();
}
