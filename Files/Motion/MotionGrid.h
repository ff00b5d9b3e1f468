// Motion grids: rectangles of the room divided into equal cells, each free (0) or blocked (-1),
// kept in a table of slots (the grid index), and the breadth-first path search through them.
// Every operation ignores an index that names no grid.
#pragma once

#include <cstdint>

class CInstance;
class CPath;
struct RValue;

class CGrid {
public:
    // Takes the zero-filled cell array (from calloc) it then owns.
    CGrid(int32_t left, int32_t top, int32_t hCells, int32_t vCells, int32_t cellWidth, int32_t cellHeight, int32_t* cells);
    virtual ~CGrid();

    int32_t left, top, cellWidth, cellHeight, hCells, vCells;
    int32_t* cells;  // column-major: cell (x, y) is cells[x * vCells + y]

    void Clear();
    void AddInstance(CInstance* instance, bool precise);
    // Writes a straight open route from the start through cell centres to the goal into path.
    bool FindPath(CPath* path, int32_t xStart, int32_t yStart, int32_t xGoal, int32_t yGoal, bool allowDiagonal);
    int32_t CellCount() const { return hCells * vCells; }
};

// A new grid with all cells free in the lowest empty slot; -1 when the size is refused (a cell
// size of 0, a negative count, more cells than 32-bit indices reach or the memory holds).
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hCells, int32_t vCells, int32_t cellWidth,
                      int32_t cellHeight);
CGrid* MPGrid_Get(int32_t index);
void MPGrid_Destroy(int32_t index);
void MPGrid_ClearAll(int32_t index);
void MPGrid_AddCell(int32_t index, int32_t x, int32_t y);
void MPGrid_ClearCell(int32_t index, int32_t x, int32_t y);
// The cell's value; -1 for a bad index or a cell outside the grid.
int32_t MPGrid_GetCell(int32_t index, int32_t x, int32_t y);
void MPGrid_AddRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_ClearRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_AddInstance(int32_t index, CInstance* instance, bool precise);
// One filled rectangle per cell, column by column: red when blocked, half-green when free, in
// the current draw alpha.
void MPGrid_Draw(int32_t index);
void MPGrid_ToDsGrid(int32_t index, int32_t dsGrid);
// callable: a function value called with (cell value, x, y) for each cell, or null.
void MPGrid_FromDsGrid(int32_t index, int32_t dsGrid, const RValue* callable);
bool MPGrid_Path(int32_t index, CPath* path, int32_t xStart, int32_t yStart, int32_t xGoal, int32_t yGoal,
                 bool allowDiagonal);
int32_t MPGrid_CountUsed(int32_t* maxIndex, int32_t* allocated);
void MPGrid_FreeAll();
