// Grids: two-dimensional arrays of script values with cell operations, regions, disks,
// aggregates, shuffle and sort.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_DS_Internal.h"
#include "Files/Support/Support_Log.h"
#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------------------------
// Cell operations
// ---------------------------------------------------------------------------------------------

static double AsReal(const RValue* v) {
    // Masks a local copy, so the mark bits come off for the read while the stored cell keeps them.
    RValue plain = *v;
    plain.kind &= RVALUE_KIND_MASK;
    return plain.kind == VALUE_REAL ? plain.val : RValue_GetReal(&plain);
}

// Both kinds are compared without their mark bits. Set overwrites, Add joins or sums, Multiply
// scales, and an unknown op leaves the cell as it is. Callers prepare the proxy first, because
// value may bring an array or object into the cell.
void Grid_ApplyOp(int op, RValue* cell, const RValue* value) {
    uint32_t kc = cell->kind & RVALUE_KIND_MASK, kv = value->kind & RVALUE_KIND_MASK;
    switch (op) {
    case eGridOp_Set:
        DS_Replace(cell, value);
        break;
    case eGridOp_Add:
        if (kc == VALUE_STRING && kv == VALUE_STRING) {
            // The joined text is sized to both parts; nothing is cut.
            const char* a = RValue_GetStringText(cell);
            const char* b = RValue_GetStringText(value);
            // The join is built before the cell is assigned, since a points at the text the cell
            // still holds.
            char* joined = String_Concat(a ? a : "", b ? b : "");
            RValue_AssignString(cell, joined);
            String_Free(joined);
        } else if (kc != VALUE_STRING && kv != VALUE_STRING && kc != VALUE_OBJECT && kv != VALUE_OBJECT) {
            // The sum is taken before the release, which wipes the cell. It also matters when
            // value points at the same cell: a 3 added to itself must read 3 twice and give 6.
            double sum = AsReal(cell) + AsReal(value);
            DS_Release(cell);
            DS_SetReal(cell, sum);
        } else {
            // A pair that can be neither joined nor summed falls back to Set: adding "a" to 3
            // leaves "a", and adding 3 to "a" leaves 3.
            DS_Replace(cell, value);
        }
        break;
    case eGridOp_Multiply:
        // A string on either side makes the multiplication a no-op, unlike Add, where a mismatch
        // replaces the cell.
        if (kc == VALUE_STRING || kv == VALUE_STRING) break;
        {
            double product = AsReal(cell) * AsReal(value);
            DS_Release(cell);
            DS_SetReal(cell, product);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------------------------

CDS_Grid::CDS_Grid(int width, int height) { SetSize(width, height); }

// Values are released one by one before the block goes, as DS_FreeSlots returns only the memory
// and would leave their references held.
CDS_Grid::~CDS_Grid() {
    if (m_pCells) {
        int64_t n = (int64_t)m_Width * m_Height;
        for (int64_t i = 0; i < n; ++i) DS_Release(&m_pCells[i]);
        DS_FreeSlots(m_pCells);
    }
    m_pCells = nullptr;
    m_Width = 0;
    DS_ReleaseProxy(&m_pProxy);
}

// Discards the old contents; Resize is the method that keeps them. Returns false only when the
// allocation gives null, and the grid is then empty with size 0 by 0.
bool CDS_Grid::SetSize(int width, int height) {
    if (m_pCells) {
        int64_t n = (int64_t)m_Width * m_Height;
        for (int64_t i = 0; i < n; ++i) DS_Release(&m_pCells[i]);
    }
    // A size without cells is still a success: the dimensions are stored as given, even negative
    // ones, with a null cell pointer. Other methods must therefore test for cells before they
    // trust width and height.
    if (width <= 0 || height <= 0) {
        DS_FreeSlots(m_pCells);
        m_pCells = nullptr;
        m_Width = width;
        m_Height = height;
        return true;
    }
    int64_t n = (int64_t)width * (int64_t)height;  // 64-bit product: no overflow
    DS_FreeSlots(m_pCells);
    m_pCells = nullptr;  // a failed allocation raises: the grid is then empty, never left on freed cells
    m_Width = m_Height = 0;
    m_pCells = DS_ReallocSlots(nullptr, 0, n);  // zero-filled: every cell the real 0
    if (!m_pCells) return false;
    m_Width = width;
    m_Height = height;
    return true;
}

// Keeps the cells that both sizes share, at the same coordinates; cells added by growth stay the
// real 0. Going from 4x3 to 2x5 keeps columns 0 to 1 of rows 0 to 2, and rows 3 and 4 are zero.
bool CDS_Grid::Resize(int width, int height) {
    RValue* old = m_pCells;
    int ow = m_Width, oh = m_Height;
    RValue* fresh = nullptr;
    if (width > 0 && height > 0) {
        // Allocated before the old cells are taken aside: a failed allocation raises, and the
        // grid must still hold its cells afterwards.
        fresh = DS_ReallocSlots(nullptr, 0, (int64_t)width * (int64_t)height);
        if (!fresh) return false;
    }
    // The new block and size go in before the copy because Cell(x, y) computes its index from the
    // current width, whereas the old block must still be indexed with ow.
    m_pCells = fresh;
    m_Width = width;
    m_Height = height;
    if (old && ow > 0 && oh > 0) {
        int cw = ow < width ? ow : width, ch = oh < height ? oh : height;
        DS_ProxyPin pin(m_pProxy);
        for (int x = 0; x < cw; ++x)
            for (int y = 0; y < ch; ++y) {
                RValue* src = &old[(int64_t)x + (int64_t)y * ow];
                DS_ProxyFor(&m_pProxy, eDS_Grid, this, src);
                DS_CopyInto(Cell(x, y), src);
            }
        // Every old cell is released, including those cut off. The kept ones took their own
        // references in the copy above, so this drops only the old block's share.
        int64_t n = (int64_t)ow * oh;
        for (int64_t i = 0; i < n; ++i) DS_Release(&old[i]);
    }
    DS_FreeSlots(old);
    return true;
}

void CDS_Grid::EnsureProxyFor(const RValue* value) { DS_ProxyFor(&m_pProxy, eDS_Grid, this, value); }

void CDS_Grid::Clear(const RValue* value) {
    if (!HasCells()) return;
    // The proxy has to exist before the first store, so that a collectable value is visible to the
    // collector once a cell holds it.
    EnsureProxyFor(value);
    DS_ProxyPin pin(m_pProxy);
    for (int x = 0; x < m_Width; ++x)
        for (int y = 0; y < m_Height; ++y) DS_Replace(Cell(x, y), value);
}

void CDS_Grid::Copy(CDS_Grid* source) {
    // A grid copied onto itself keeps its cells: sizing it first would zero the source.
    if (!source || source == this) return;
    if (!SetSize(source->m_Width, source->m_Height)) return;
    // The source's proxy stands in for a scan of its cells: if it has one, its cells may hold
    // collectable values and this grid needs a proxy too.
    if (!m_pProxy && source->m_pProxy) DS_EnsureProxy(&m_pProxy, eDS_Grid, this);
    if (!HasCells() || !source->HasCells()) return;
    DS_ProxyPin pin(m_pProxy);
    int64_t n = (int64_t)m_Width * m_Height;
    // Both grids now have the same width, so one linear index names the same cell in each. The
    // fresh cells are plain zeros and need no release before being overwritten.
    for (int64_t i = 0; i < n; ++i) DS_CopyInto(&m_pCells[i], &source->m_pCells[i]);
}

// gridIndex serves only the error text. A position outside the grid is reported and nothing is
// written, while the area methods silently cut their range to the grid.
void CDS_Grid::CellOp(int gridIndex, int op, int x, int y, const RValue* value) {
    if (!Inside(x, y) || !m_pCells) {
        DS_ErrorOutput("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y, m_Width,
                       m_Height);
        return;
    }
    EnsureProxyFor(value);
    DS_ProxyPin pin(m_pProxy);
    Grid_ApplyOp(op, Cell(x, y), value);
}

// ---------------------------------------------------------------------------------------------
// Areas
// ---------------------------------------------------------------------------------------------

namespace {

struct Rect {
    int x0, y0, x1, y1;  // inclusive, cut to the grid; empty when x0 > x1 or y0 > y1
};

// Accepts the corners in any order and cuts them to the grid. On a 5x5 grid, (7,1) and (3,9)
// become x 3..4 and y 1..4. An area wholly outside comes out empty: x 6..9 becomes x0 = 6, x1 = 4.
Rect MakeRect(const CDS_Grid* g, int x1, int y1, int x2, int y2) {
    Rect r;
    r.x0 = x1 < x2 ? x1 : x2;
    r.x1 = x1 < x2 ? x2 : x1;
    r.y0 = y1 < y2 ? y1 : y2;
    r.y1 = y1 < y2 ? y2 : y1;
    if (r.x0 < 0) r.x0 = 0;
    if (r.y0 < 0) r.y0 = 0;
    if (r.x1 > g->m_Width - 1) r.x1 = g->m_Width - 1;
    if (r.y1 > g->m_Height - 1) r.y1 = g->m_Height - 1;
    // Without cells the rectangle is forced empty whatever the dimensions say, so ForRect never
    // calls Cell on a null block.
    if (!g->m_pCells) r.x0 = r.x1 + 1;
    return r;
}

// Visits the covered cells column by column (x outer, y inner); stops when f returns false.
template <class F>
void ForRect(CDS_Grid* g, int x1, int y1, int x2, int y2, F f) {
    Rect r = MakeRect(g, x1, y1, x2, y2);
    for (int x = r.x0; x <= r.x1; ++x)
        for (int y = r.y0; y <= r.y1; ++y)
            if (!f(x, y, g->Cell(x, y))) return;
}

// Visits cells whose integer coordinates lie within rad of the centre, edge included, column by
// column, until f returns false. For centre (2,2) and radius 1 these are (2,2) and its four direct
// neighbours; (1,1) has squared distance 2 and is left out.
template <class F>
void ForDisk(CDS_Grid* g, double cx, double cy, double rad, F f) {
    // Written as a negated comparison so that a NaN radius is refused together with negative ones.
    if (!(rad >= 0) || !g->m_pCells || g->m_Width <= 0 || g->m_Height <= 0) return;
    double fx0 = std::floor(cx - rad), fx1 = std::ceil(cx + rad);
    double fy0 = std::floor(cy - rad), fy1 = std::ceil(cy + rad);
    // The bounds are clamped while still doubles, since converting a double outside the int range
    // is undefined. A disk beyond the right edge gets x0 = width, one past the last column, so the
    // loop does not run.
    int x0 = fx0 < 0 ? 0 : (fx0 > g->m_Width ? g->m_Width : (int)fx0);
    int x1 = fx1 > g->m_Width - 1 ? g->m_Width - 1 : (fx1 < -1 ? -1 : (int)fx1);
    int y0 = fy0 < 0 ? 0 : (fy0 > g->m_Height ? g->m_Height : (int)fy0);
    int y1 = fy1 > g->m_Height - 1 ? g->m_Height - 1 : (fy1 < -1 ? -1 : (int)fy1);
    double r2 = rad * rad;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) {
            double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= r2)
                if (!f(x, y, g->Cell(x, y))) return;
        }
}

bool IsString(const RValue* v) { return (v->kind & RVALUE_KIND_MASK) == VALUE_STRING; }
bool IsReal(const RValue* v) { return (v->kind & RVALUE_KIND_MASK) == VALUE_REAL; }

}  // namespace

// The proxy check runs once for the whole area because every cell receives the same value.
void CDS_Grid::RegionValueOp(int op, int x1, int y1, int x2, int y2, const RValue* value) {
    EnsureProxyFor(value);
    DS_ProxyPin pin(m_pProxy);
    ForRect(this, x1, y1, x2, y2, [&](int, int, RValue* c) {
        Grid_ApplyOp(op, c, value);
        return true;
    });
}

void CDS_Grid::DiskOp(int op, double cx, double cy, double r, const RValue* value) {
    EnsureProxyFor(value);
    DS_ProxyPin pin(m_pProxy);
    ForDisk(this, cx, cy, r, [&](int, int, RValue* c) {
        Grid_ApplyOp(op, c, value);
        return true;
    });
}

// Applies op to each target cell with the matching source cell as operand, placing the region's
// top left at (x, y). All cutting is done on the source range first, in 64 bits so that the
// offsets cannot overflow; src may be this grid.
void CDS_Grid::RegionOp(int op, CDS_Grid* src, int x1, int y1, int x2, int y2, int x, int y) {
    if (!src || !src->m_pCells || !m_pCells) return;
    int64_t sx0 = x1 < x2 ? x1 : x2, sx1 = x1 < x2 ? x2 : x1;
    int64_t sy0 = y1 < y2 ? y1 : y2, sy1 = y1 < y2 ? y2 : y1;
    if (sx0 < 0) sx0 = 0;
    if (sy0 < 0) sy0 = 0;
    // A negative target moves the source start instead: with x = -2, source columns 0 and 1 would
    // land outside, so copying begins at column 2, which goes to target column 0.
    if (x < 0) sx0 -= x;
    if (y < 0) sy0 -= y;
    if (sx1 > src->m_Width - 1) sx1 = src->m_Width - 1;
    if (sy1 > src->m_Height - 1) sy1 = src->m_Height - 1;
    int64_t dx0 = x > 0 ? x : 0, dy0 = y > 0 ? y : 0;
    // Trims the source end to what fits in the target. With source columns 0..5, x = 3 and a
    // target width of 6, sx1 becomes 5 + 0 - 3 = 2, so columns 0..2 land on 3..5.
    if (dx0 + (sx1 - sx0) > m_Width - 1) sx1 = m_Width - 1 + sx0 - dx0;
    if (dy0 + (sy1 - sy0) > m_Height - 1) sy1 = m_Height - 1 + sy0 - dy0;
    if (sx0 > sx1 || sy0 > sy1) return;
    if (!m_pProxy && src->m_pProxy) DS_EnsureProxy(&m_pProxy, eDS_Grid, this);
    DS_ProxyPin pin(m_pProxy);
    int64_t offX = dx0 - sx0, offY = dy0 - sy0;
    // Within one grid the source and target may overlap. When the target lies further right or
    // down, the walk starts from the far end, so each source cell is read before it is
    // overwritten.
    bool colsDown = sx0 < dx0, rowsDown = sy0 < dy0;
    for (int64_t i = 0; i <= sx1 - sx0; ++i) {
        int64_t sx = colsDown ? sx1 - i : sx0 + i;
        for (int64_t j = 0; j <= sy1 - sy0; ++j) {
            int64_t sy = rowsDown ? sy1 - j : sy0 + j;
            int64_t tx = sx + offX, ty = sy + offY;
            if (!src->Inside((int)sx, (int)sy) || tx < 0 || ty < 0 || tx >= m_Width || ty >= m_Height) continue;
            Grid_ApplyOp(op, Cell((int)tx, (int)ty), src->Cell((int)sx, (int)sy));
        }
    }
}

// Passes each cell through Arg_GetReal, so cells of other kinds are converted by the argument
// rules. RegionMean and DiskSum skip those cells instead, so the sum and mean of one area may
// cover different cells.
double CDS_Grid::RegionSum(int x1, int y1, int x2, int y2) {
    double sum = 0.0;
    ForRect(this, x1, y1, x2, y2, [&](int, int, RValue* c) {
        // The marks are cleared on a copy so that Arg_GetReal sees a bare kind.
        RValue plain = *c;
        plain.kind &= RVALUE_KIND_MASK;
        sum += Arg_GetReal(1, &plain, 0);
        return true;
    });
    return sum;
}

// Averages real cells only: 2, "a" and 4 give 6 / 2 = 3. An area with no real cell gives 0, which
// also avoids a division by zero.
double CDS_Grid::RegionMean(int x1, int y1, int x2, int y2) {
    double sum = 0.0;
    int n = 0;
    ForRect(this, x1, y1, x2, y2, [&](int, int, RValue* c) {
        if (IsReal(c)) {
            sum += c->val;
            ++n;
        }
        return true;
    });
    return n ? sum / n : 0.0;
}

double CDS_Grid::DiskSum(double cx, double cy, double r) {
    double sum = 0.0;
    ForDisk(this, cx, cy, r, [&](int, int, RValue* c) {
        if (IsReal(c)) sum += c->val;
        return true;
    });
    return sum;
}

// Counts only real cells in the divisor, as RegionMean does, and gives 0 when the disk covers
// none.
double CDS_Grid::DiskMean(double cx, double cy, double r) {
    double sum = 0.0;
    int n = 0;
    ForDisk(this, cx, cy, r, [&](int, int, RValue* c) {
        if (IsReal(c)) {
            sum += c->val;
            ++n;
        }
        return true;
    });
    return n ? sum / n : 0.0;
}

// Best cell of an area: for the maximum a cell replaces the best when best < cell.
template <class Walk>
static bool BestOf(Walk walk, bool wantMax, RValue* out, bool* mixed) {
    // Points into the grid while the walk runs, so the winning value is copied only once, at the
    // end.
    RValue* best = nullptr;
    bool mix = false;
    walk([&](int, int, RValue* c) {
        if (!best) {
            best = c;
            return true;
        }
        // Tested against the best so far, before it may change. Strings and other kinds meeting in
        // one area set the flag, and the caller receives it alongside the result.
        if (IsString(best) != IsString(c)) mix = true;
        int cmp = DS_Compare(best, c);
        // The strict test keeps the first of equal cells in column order. A result of -2 also
        // counts as below zero, so for the maximum the later cell takes over.
        if (wantMax ? cmp < 0 : cmp > 0) best = c;
        return true;
    });
    if (mixed) *mixed = mix;
    // An area without cells leaves out untouched, so the caller must check the return value before
    // reading it.
    if (!best) return false;
    DS_CopyOut(out, best, true);
    return true;
}

bool CDS_Grid::RegionMax(int x1, int y1, int x2, int y2, RValue* out, bool* mixed) {
    return BestOf([&](auto f) { ForRect(this, x1, y1, x2, y2, f); }, true, out, mixed);
}
bool CDS_Grid::RegionMin(int x1, int y1, int x2, int y2, RValue* out, bool* mixed) {
    return BestOf([&](auto f) { ForRect(this, x1, y1, x2, y2, f); }, false, out, mixed);
}
bool CDS_Grid::DiskMax(double cx, double cy, double r, RValue* out, bool* mixed) {
    return BestOf([&](auto f) { ForDisk(this, cx, cy, r, f); }, true, out, mixed);
}
bool CDS_Grid::DiskMin(double cx, double cy, double r, RValue* out, bool* mixed) {
    return BestOf([&](auto f) { ForDisk(this, cx, cy, r, f); }, false, out, mixed);
}

// Reports the first match in column order: a match at (1,9) wins over one at (2,0). fx and fy are
// written only when the result is true.
bool CDS_Grid::RegionFind(int x1, int y1, int x2, int y2, const RValue* value, int* fx, int* fy) {
    bool found = false;
    ForRect(this, x1, y1, x2, y2, [&](int x, int y, RValue* c) {
        if (DS_Compare(c, value) == 0) {
            *fx = x;
            *fy = y;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

bool CDS_Grid::DiskFind(double cx, double cy, double r, const RValue* value, int* fx, int* fy) {
    bool found = false;
    ForDisk(this, cx, cy, r, [&](int x, int y, RValue* c) {
        if (DS_Compare(c, value) == 0) {
            *fx = x;
            *fy = y;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

// ---------------------------------------------------------------------------------------------
// Shuffle and sort
// ---------------------------------------------------------------------------------------------

void CDS_Grid::Shuffle() {
    // A grid without cells draws nothing: read from a text of width and height -536870912 it
    // would run 2^61 rounds, swapping cells it does not have (a crash, else a hang).
    if (!HasCells()) return;
    // Eight random swaps per cell, so a 4x4 grid runs 128 rounds. The leading 8LL makes the whole
    // product 64-bit.
    int64_t rounds = 8LL * m_Width * m_Height;
    for (int64_t i = 0; i < rounds; ++i) {
        int xa = (int)Random_Int(m_Width);
        int xb = (int)Random_Int(m_Width);
        int ya = (int)Random_Int(m_Height);
        int yb = (int)Random_Int(m_Height);
        // Skipped only after all four draws, so each round takes the same number of random values.
        if (xa == xb && ya == yb) continue;
        // The structs are swapped whole: each reference just changes cells, so nothing is copied
        // or released.
        RValue t = *Cell(xa, ya);
        *Cell(xa, ya) = *Cell(xb, yb);
        *Cell(xb, yb) = t;
    }
}

// qsort passes no context to its comparator, so the grid, column and direction travel through
// these statics. Only one grid sort may be running at a time.
static CDS_Grid* s_sortGrid = nullptr;
static int s_sortColumn = 0;
static int s_sortDirection = 1;

static int GridRowCompare(const void* a, const void* b) {
    int ra = *static_cast<const int*>(a), rb = *static_cast<const int*>(b);
    int c = DS_Compare(s_sortGrid->Cell(s_sortColumn, ra), s_sortGrid->Cell(s_sortColumn, rb));
    // Folds -2 into -1, so the result has a single size of "less" before the direction flips its
    // sign.
    if (c == -2) c = -1;
    return c * s_sortDirection;
}

// Sorts row numbers by the chosen column, then rearranges whole rows to match. The order of rows
// with equal keys is unspecified, because qsort is not stable.
void CDS_Grid::SortByColumn(int column, int direction) {
    if (column < 0 || column >= m_Width || !HasCells()) return;
    int* rows = static_cast<int*>(MemoryManager_Alloc(sizeof(int) * (size_t)m_Height, __FILE__, __LINE__, false));
    RValue* saved = DS_ReallocSlots(nullptr, 0, (int64_t)m_Width * m_Height);
    if (!rows || !saved) {
        MemoryManager_Free(rows);
        DS_FreeSlots(saved);
        return;
    }
    for (int y = 0; y < m_Height; ++y) rows[y] = y;
    s_sortGrid = this;
    s_sortColumn = column;
    // Any negative direction means descending; zero and positive values mean ascending.
    s_sortDirection = direction < 0 ? -1 : 1;
    qsort(rows, (size_t)m_Height, sizeof(int), GridRowCompare);
    s_sortGrid = nullptr;
    // The rows are saved after the sort, and the cells stay in place until then because the
    // comparator reads them. rows[j] names the old row that moves to j: keys 5, 1, 3 give rows 1,
    // 2, 0.
    memcpy(saved, m_pCells, sizeof(RValue) * (size_t)((int64_t)m_Width * m_Height));
    for (int j = 0; j < m_Height; ++j)
        memcpy(&m_pCells[(int64_t)j * m_Width], &saved[(int64_t)rows[j] * m_Width], sizeof(RValue) * (size_t)m_Width);
    MemoryManager_Free(rows);
    // saved holds bitwise duplicates of values the grid owns, so only its memory is freed;
    // releasing its values would drop references the cells still use.
    DS_FreeSlots(saved);
}
