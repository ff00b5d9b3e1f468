// Data-structure element writes for the debugger link and the CSV reader.
#include "Files/Code/Code_DSWrite.h"

#include "Files/Code/Code_Support.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

// Replaces single elements of lists, maps, stacks, queues, priority queues and grids, and builds a
// grid of strings from CSV text. Each setter looks up the structure by index, checks the position,
// works out the address of the slot and passes it to WriteElement together with the structure's
// proxy. DebugData_SetItem only chooses the setter by kind number. CSV_TextToGrid creates its grid
// first and then reaches the same write path through DsGrid_SetCellString.
inline bool HoldsTracedReference(const RValue* v)
{
    const uint32_t k = v->kind & RVALUE_KIND_MASK;
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

// Releases the element, then copies value into it with the proxy as the owner of the store.
void WriteElement(RValue* element, ZKObjectBase* proxy, const RValue* value)
{
    RValue_Free(element);
    // The slot reads as undefined between the release and the copy, so it never refers to the
    // released value while the copy runs.
    RValue_SetUndefined(element);
    element->flags = 0;
    // The push and the pop must stay paired around the copy: the count of 1 removes exactly this
    // proxy.
    GCRoots_Push(proxy);
    RValue_CopyConstruct(element, value);
    GCRoots_Pop(1);
}

} // namespace

bool DebugData_SetListItem(int index, int position, const RValue* value)
{
    CDS_List* list = DsList_Find(index);
    if (list == nullptr || value == nullptr || position < 0 || position >= list->m_Count) return false;
    WriteElement(&list->m_pItems[position], list->m_pProxy, value);
    return true;
}

bool DebugData_SetMapItem(int index, int position, const RValue* value)
{
    if (value == nullptr || position < 0) return false;
    // The argument checks come before the lock, so their early return has nothing to unlock. From
    // here on there is a single exit through the unlock.
    DsMutex_Lock();
    bool written = false;
    CDS_Map* map = DsMap_Get(index);
    if (map && position < map->Size()) {
        int n = 0;
        // The position is found by counting nodes from the first one: position 2 stops at the
        // third node, so the cost grows with the position.
        for (CHashNode* node = map->FirstNode(); node; node = map->NextNode(node), ++n) {
            if (n == position) {
                if (node->entry) {
                    WriteElement(&node->entry->value, map->m_pProxy, value);
                    written = true;
                }
                break;
            }
        }
    }
    DsMutex_Unlock();
    return written;
}

bool DebugData_SetStackItem(int index, int depth, const RValue* value)
{
    CDS_Stack* stack = DsStack_Get(index);
    if (stack == nullptr || value == nullptr || depth < 0 || depth >= stack->m_Count) return false;
    // Depth counts down from the top: with m_Count 5, depth 0 is slot 4 and depth 4 is slot 0.
    WriteElement(&stack->m_pItems[stack->m_Count - 1 - depth], stack->m_pProxy, value);
    return true;
}

bool DebugData_SetQueueItem(int index, int position, const RValue* value)
{
    CDS_Queue* queue = DsQueue_Get(index);
    if (queue == nullptr || value == nullptr || position < 0 || position >= queue->Size()) return false;
    // Live elements start at m_Head: with a head of 3, position 2 is slot 5.
    WriteElement(&queue->m_pItems[queue->m_Head + position], queue->m_pProxy, value);
    return true;
}

bool DebugData_SetPriorityItem(int index, int position, const RValue* value)
{
    CDS_Priority* priority = DsPriority_Get(index);
    if (priority == nullptr || value == nullptr || position < 0 || position >= priority->m_Count) return false;
    // The position is a plain index into m_pValues, and only the value is replaced.
    WriteElement(&priority->m_pValues[position], priority->m_pProxy, value);
    return true;
}

bool DebugData_SetGridCell(int index, int column, int row, const RValue* value)
{
    CDS_Grid* grid = DsGrid_Get(index);
    if (grid == nullptr || value == nullptr || !grid->HasCells() || !grid->Inside(column, row)) return false;
    // This must precede the write, which reads m_pProxy as the owner. Numbers and strings do not
    // need it.
    if (grid->m_pProxy == nullptr && HoldsTracedReference(value)) grid->EnsureProxyFor(value);
    WriteElement(grid->Cell(column, row), grid->m_pProxy, value);
    return true;
}

bool DebugData_SetItem(int kind, int index, int a, int b, const RValue* value)
{
    switch (kind) {
        case DEBUGDATA_LIST: return DebugData_SetListItem(index, a, value);
        case DEBUGDATA_MAP: return DebugData_SetMapItem(index, a, value);
        case DEBUGDATA_STACK: return DebugData_SetStackItem(index, a, value);
        case DEBUGDATA_QUEUE: return DebugData_SetQueueItem(index, a, value);
        case DEBUGDATA_PRIORITY: return DebugData_SetPriorityItem(index, a, value);
        case DEBUGDATA_GRID: return DebugData_SetGridCell(index, a, b, value);
        default: return false;
    }
}

void DsGrid_SetCellString(CDS_Grid* grid, int column, int row, const char* text)
{
    if (grid == nullptr || text == nullptr || !grid->HasCells() || !grid->Inside(column, row)) return;
    RValue tmp;
    tmp.v64 = 0;
    tmp.flags = 0;
    tmp.kind = VALUE_UNDEFINED;
    RValue_AssignString(&tmp, text);
    WriteElement(grid->Cell(column, row), grid->m_pProxy, &tmp);
    RValue_Free(&tmp);  // the cell keeps its own reference
}

// The CSV reader's grid: columns x lines, every field a string cell.
int CSV_TextToGrid(const char* text, size_t n)
{
    CSVTable table;
    if (!CSV_Parse(text, n, &table)) return -1;
    const int lines = (int)table.rows.size();
    const int index = DsGrid_Create(table.columns, lines);
    if (index < 0) return -1;
    CDS_Grid* grid = DsGrid_Get(index);
    if (grid == nullptr || !grid->HasCells()) {
        // The grid already has an index here, so it is destroyed before the failure is reported.
        DsGrid_DestroyIndex(index);
        return -1;
    }
    for (int row = 0; row < lines; ++row) {
        const std::vector<std::string>& fields = table.rows[row];
        // A row with fewer fields than table.columns leaves its remaining cells as DsGrid_Create
        // made them.
        for (int column = 0; column < (int)fields.size() && column < table.columns; ++column)
            DsGrid_SetCellString(grid, column, row, fields[column].c_str());
    }
    return index;
}
