// Element writes into data structures (debugger set-value command) and CSV into grids.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Files/Code/Code_DSWrite.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Support.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "semantics_fixture.h"

namespace {

// Builds grids from CSV text and files, and overwrites single elements of lists, stacks, queues,
// priority queues, maps and grids by position. A structure is known by an integer index; the tests
// look up the object behind it, write through the index and read back through the object. A write
// answers false when the position or the structure does not exist, and CSV loading answers -1 when
// it makes no grid. The tests destroy by index the structures they create.
std::string CellText(CDS_Grid* g, int x, int y) { return TextOf(*g->Cell(x, y)); }

TEST(CsvGrid, FieldsBecomeStringCells)
{
    // The blank line makes no row, so the height is 2, and the comma inside quotes does not split
    // the field.
    const std::string text = "a,b\n\n1,\"x,y\"";
    const int index = CSV_TextToGrid(text.data(), text.size());
    // A failed load gives -1, so the index is checked before it is used for a lookup.
    ASSERT_GE(index, 0);
    CDS_Grid* g = DsGrid_Get(index);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_Width, 2);
    EXPECT_EQ(g->m_Height, 2);
    EXPECT_EQ(CellText(g, 0, 0), "a");
    EXPECT_EQ(CellText(g, 0, 1), "1");
    EXPECT_EQ(CellText(g, 1, 1), "x,y");
    DsGrid_DestroyIndex(index);

    // The first line sets the width, here 1, so c and d of the second line have no column. The \r
    // of a line end does not become part of a cell.
    const std::string wide = "a\r\nb,c,d\r\n";
    const int narrow = CSV_TextToGrid(wide.data(), wide.size());
    ASSERT_GE(narrow, 0);
    g = DsGrid_Get(narrow);
    EXPECT_EQ(g->m_Width, 1) << "fields beyond the first line's width are dropped";
    EXPECT_EQ(CellText(g, 0, 1), "b");
    DsGrid_DestroyIndex(narrow);

    // Line ends alone hold no row, so no grid is made; a missing file and a null name give the
    // same -1.
    EXPECT_EQ(CSV_TextToGrid("\n\n", 2), -1);
    EXPECT_EQ(CSV_LoadToGrid("no_such_file_for_csv_test.csv"), -1);
    EXPECT_EQ(CSV_LoadToGrid(nullptr), -1);
}

TEST(CsvGrid, LoadsAFileFromTheGameBundle)
{
    std::string pattern = ::testing::TempDir() + "zk_csv_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a closing
    // zero instead of the string itself.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    const char* folder = buffer.data();
    const std::string path = std::string(folder) + "/grid.csv";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Four lines, one of them blank, give a height of 3. A doubled quote inside a quoted field
    // stands for one quote, so the last row starts with say "hi".
    std::fputs("name,score\r\n\"Smith, J\",\"12\"\r\n\r\n\"say \"\"hi\"\"\",3\r\n", f);
    std::fclose(f);
    // The load below passes a bare file name, which is found through this folder, so the folder
    // has to be set first.
    LoadSave_SetProgramFolder(folder);
    const int index = CSV_LoadToGrid("grid.csv");
    // Folder setting and files are cleaned up before the checks, because a failing ASSERT leaves
    // the test at once. The file goes before the folder, as rmdir removes only empty folders.
    LoadSave_Reset();
    std::remove(path.c_str());
    rmdir(folder);
    ASSERT_GE(index, 0);
    CDS_Grid* g = DsGrid_Get(index);
    EXPECT_EQ(g->m_Width, 2);
    EXPECT_EQ(g->m_Height, 3);
    EXPECT_EQ(CellText(g, 0, 1), "Smith, J");
    EXPECT_EQ(CellText(g, 1, 1), "12");
    EXPECT_EQ(CellText(g, 0, 2), "say \"hi\"");
    DsGrid_DestroyIndex(index);
}

TEST(DebugDataWrite, ListStackQueueAndPriorityPositions)
{
    const RValue one = MakeReal(1), two = MakeReal(2), nine = MakeReal(9);

    const int list = DsList_Create();
    CDS_List* l = DsList_Find(list);
    ASSERT_NE(l, nullptr);
    l->Add(&one);
    l->Add(&two);
    EXPECT_TRUE(DebugData_SetListItem(list, 1, &nine));
    EXPECT_EQ(l->GetItem(1)->val, 9.0);
    EXPECT_FALSE(DebugData_SetListItem(list, 2, &nine)) << "position = length";
    EXPECT_FALSE(DebugData_SetListItem(list, -1, &nine));
    EXPECT_FALSE(DebugData_SetListItem(list + 1000, 0, &nine)) << "no such list";

    const int stack = DsStack_Create();
    CDS_Stack* s = DsStack_Get(stack);
    s->Push(&one);
    s->Push(&two);
    // The general entry picks the structure by its type constant. Depth counts from the top, so
    // this replaces the 2 that was pushed last.
    EXPECT_TRUE(DebugData_SetItem(DEBUGDATA_STACK, stack, 0, 0, &nine));
    RValue popped = MakeUndefined();
    ASSERT_TRUE(s->Pop(&popped));
    EXPECT_EQ(popped.val, 9.0) << "depth 0 is what a pop returns";
    // The pop left one element, so depth 1, valid a moment ago, is now out of range.
    EXPECT_FALSE(DebugData_SetStackItem(stack, 1, &nine));

    const int queue = DsQueue_Create();
    CDS_Queue* q = DsQueue_Get(queue);
    q->Enqueue(&one);
    q->Enqueue(&two);
    EXPECT_FALSE(DebugData_SetQueueItem(queue, 2, &nine)) << "position = count is refused";
    // Position 0 is the head, the element that was queued first.
    EXPECT_TRUE(DebugData_SetQueueItem(queue, 0, &nine));
    EXPECT_EQ(q->Head()->val, 9.0);

    const int pq = DsPriority_Create();
    CDS_Priority* p = DsPriority_Get(pq);
    p->Add(&one, &one);
    // For a priority queue the position is an index into its value array; the priority itself is
    // not passed.
    EXPECT_TRUE(DebugData_SetPriorityItem(pq, 0, &nine));
    EXPECT_EQ(p->m_pValues[0].val, 9.0);
    EXPECT_FALSE(DebugData_SetPriorityItem(pq, 1, &nine));

    DsList_DestroyIndex(list);
    DsStack_DestroyIndex(stack);
    DsQueue_DestroyIndex(queue);
    DsPriority_DestroyIndex(pq);
}

TEST(DebugDataWrite, MapEntryInIterationOrder)
{
    const int index = DsMap_Create(8);
    CDS_Map* m = DsMap_Get(index);
    ASSERT_NE(m, nullptr);
    RValue k1 = MakeString("k1"), k2 = MakeString("k2"), v = MakeReal(1);
    m->Add(&k1, &v);
    m->Add(&k2, &v);
    RValue text = MakeString("new");
    EXPECT_TRUE(DebugData_SetMapItem(index, 1, &text));
    // Position 1 means the second node of the map's own walk. The test follows the same walk and
    // does not assume which of the two keys comes second.
    CHashNode* second = m->NextNode(m->FirstNode());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TextOf(second->entry->value), "new");
    EXPECT_FALSE(DebugData_SetMapItem(index, 2, &text));
    RValue_Free(&k1);
    RValue_Free(&k2);
    RValue_Free(&text);
    DsMap_DestroyIndex(index);
}

TEST(DebugDataWrite, GridGetsAProxyOnlyForTracedReferences)
{
    const int index = DsGrid_Create(2, 2);
    CDS_Grid* g = DsGrid_Get(index);
    ASSERT_NE(g, nullptr);
    const RValue number = MakeReal(3);
    RValue text = MakeString("s");
    EXPECT_TRUE(DebugData_SetGridCell(index, 1, 1, &number));
    EXPECT_TRUE(DebugData_SetGridCell(index, 0, 1, &text));
    EXPECT_EQ(g->m_pProxy, nullptr) << "numbers and strings need no proxy";
    EXPECT_EQ(g->Cell(1, 1)->val, 3.0);
    // The width is 2, so column 2 is just outside; negative rows are refused too.
    EXPECT_FALSE(DebugData_SetGridCell(index, 2, 0, &number));
    EXPECT_FALSE(DebugData_SetGridCell(index, 0, -1, &number));

    RValue object = MakeUndefined();
    JS_NewObject(&object);
    EXPECT_TRUE(DebugData_SetGridCell(index, 0, 0, &object));
    EXPECT_NE(g->m_pProxy, nullptr) << "a struct value makes the grid's proxy";
    // The cell refers to the same object, not to a copy of it.
    EXPECT_EQ(g->Cell(0, 0)->pObj, object.pObj);

    DsGrid_SetCellString(g, 1, 0, "cell");
    EXPECT_EQ(CellText(g, 1, 0), "cell");
    // Unlike the debugger writes, this call returns nothing to check: a cell outside the grid or a
    // null grid is simply ignored.
    DsGrid_SetCellString(g, 5, 0, "outside");  // nothing happens
    DsGrid_SetCellString(nullptr, 0, 0, "x");
    RValue_Free(&text);
    DsGrid_DestroyIndex(index);
}

} // namespace
