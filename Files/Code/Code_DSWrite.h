// Element writes into data structures that bypass the data-structure built-ins (the remote
// debugger's set-value command and the CSV reader), keeping the collector informed: the
// structure's proxy owns the stored reference.
#pragma once

#include "Files/Code/RValue.h"

class CDS_Grid;

// Structure type numbers of the debugger's set-value command.
enum DebugDataKind {
    DEBUGDATA_LIST = 0,
    DEBUGDATA_MAP = 1,
    DEBUGDATA_STACK = 2,
    DEBUGDATA_QUEUE = 3,
    DEBUGDATA_PRIORITY = 4,
    DEBUGDATA_GRID = 5,
};

// Each returns false, writing nothing, when the index names no structure or the position is
// out of range.
bool DebugData_SetListItem(int list, int position, const RValue* value);
bool DebugData_SetMapItem(int map, int position, const RValue* value);    // entry in iteration order
bool DebugData_SetStackItem(int stack, int depth, const RValue* value);   // depth 0 = top
bool DebugData_SetQueueItem(int queue, int position, const RValue* value);  // from the head
bool DebugData_SetPriorityItem(int priority, int position, const RValue* value);
bool DebugData_SetGridCell(int grid, int column, int row, const RValue* value);
// Dispatches on a DebugDataKind; for grids a is the column and b the row, else a is the position.
bool DebugData_SetItem(int kind, int index, int a, int b, const RValue* value);

// Cell (column, row) becomes a string holding a copy of text; nothing for a null grid or text
// or a cell outside the grid.
void DsGrid_SetCellString(CDS_Grid* grid, int column, int row, const char* text);
