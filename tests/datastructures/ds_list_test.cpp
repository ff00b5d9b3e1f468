// Lists, stacks, queues and priority queues: capacity sequences, spare slots, marks, sorting,
// queue compaction and priority tie-breaks.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_Random.h"
#include "Files/Code/GC.h"
#include "ds_fixture.h"

using Lists = DsTest;

TEST_F(Lists, CapacityGrowsBySixteenThenAnEighth) {
    int l = (int)Num("ds_list_create", {});
    // The pointer is kept across all 200 adds: the list object has to stay in place while its
    // storage grows.
    CDS_List* list = DsList_Find(l);
    std::vector<int> caps;
    for (int i = 0; i < 200; ++i) {
        Call("ds_list_add", {l, i});
        // Records a capacity only when it changes, so the vector holds the growth steps and not
        // one entry per add.
        if (caps.empty() || caps.back() != list->m_Capacity) caps.push_back(list->m_Capacity);
    }
    // The steps fit adding the larger of 16 and an eighth of the capacity, rounded down: 128 + 16
    // = 144, 144 + 18 = 162, 162 + 20 = 182, 182 + 22 = 204.
    EXPECT_EQ(caps, (std::vector<int>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182, 204}));
}

TEST_F(Lists, PositionsSpareSlotsAndMarks) {
    int l = (int)Num("ds_list_create", {});
    Call("ds_list_add", {l, 1, 2, 3});
    Call("ds_list_insert", {l, 3, 4});  // at count: appends
    Call("ds_list_insert", {l, 5, 9});  // past count: nothing
    EXPECT_EQ(Num("ds_list_size", {l}), 4);
    EXPECT_EQ(Num("ds_list_set_post", {l, 4, 5}), 0);  // a never-cleared spare slot reads 0
    EXPECT_EQ(Num("ds_list_size", {l}), 5);
    // Position 9 is past the count of 5 and gives -1; a valid position gives 1.
    EXPECT_EQ(Num("ds_list_mark_as_list", {l, 9}), -1);
    EXPECT_EQ(Num("ds_list_mark_as_list", {l, 0}), 1);
    EXPECT_TRUE(Call("ds_list_is_list", {l, 0}).v.val != 0);
    EXPECT_TRUE(Call("ds_list_find_value", {l, 99}).undefined());

    // The plain set only writes a console line for a negative index, while the post and pre forms
    // raise a runtime error.
    Call("ds_list_set", {l, -1, 0});
    EXPECT_TRUE(LineSeen("LIST 0 index is negative (-1)"));
    Call("ds_list_set_post", {l, -1, 0});
    EXPECT_TRUE(ErrorSeen("DS_LIST index is negative (-1)"));
    // Without this the check after the pre form would pass on the message left by the post form.
    Errors().clear();
    // The pre form raises the same error; once it is handled, the result is the value given.
    EXPECT_EQ(Num("ds_list_set_pre", {l, -1, 7}), 7);
    EXPECT_TRUE(ErrorSeen("DS_LIST index is negative (-1)"));
    EXPECT_EQ(Num("ds_list_size", {l}), 5);
    Errors().clear();
    // A call without a value is expected to report the missing-structure message, although the
    // list exists.
    Call("ds_list_add", {l});
    EXPECT_TRUE(ErrorSeen("Data structure with index does not exist."));

    int e = (int)Num("ds_list_create", {});
    // Setting position 10 of an empty list raises the count to 11. The skipped slots come from
    // fresh storage and read as reals, not as undefined.
    Call("ds_list_set", {e, 10, "x"});
    EXPECT_EQ(Num("ds_list_size", {e}), 11);
    EXPECT_EQ(Call("ds_list_find_value", {e, 9}).kind(), (uint32_t)VALUE_REAL);
    // Fills slots 0 to 11 so that the clear has used slots to reset. The next set at 10 brings
    // slot 9 back into the count, now undefined.
    for (int i = 0; i < 12; ++i) Call("ds_list_set", {e, i, i});
    Call("ds_list_clear", {e});
    Call("ds_list_set", {e, 10, "x"});
    EXPECT_TRUE(Call("ds_list_find_value", {e, 9}).undefined());  // cleared slots are undefined

    // A position whose count an int32 cannot hold is refused before anything is allocated.
    Call("ds_list_set", {e, 2147483647, 1});
    EXPECT_EQ(Num("ds_list_size", {e}), 11);
}

TEST_F(Lists, FindSortShuffle) {
    int l = (int)Num("ds_list_create", {});
    Call("ds_list_add", {l, 3, 1, 2, "1"});
    // An int32 needle finds the stored real 2: the search compares by value and not by kind.
    EXPECT_EQ(Num("ds_list_find_index", {l, Val::Int32(2)}), 2);
    // The sign is dropped, so the tolerance becomes 0.5.
    Call("ds_set_precision", {-0.5});
    EXPECT_EQ(g_DsPrecision, 0.5);
    // 3 is 1.7 away from 1.3 and does not match; 1 is 0.3 away, within 0.5, so index 1 is found.
    EXPECT_EQ(Num("ds_list_find_index", {l, 1.3}), 1);
    Call("ds_set_precision", {1e-8});
    // Removes the string "1", so that the sort sees only the numbers 3, 1, 2. The order argument 0
    // sorts them descending.
    Call("ds_list_delete", {l, 3});
    Call("ds_list_sort", {l, 0});
    EXPECT_EQ(Num("ds_list_find_value", {l, 0}), 3);
    EXPECT_EQ(Num("ds_list_find_value", {l, 2}), 1);
    for (int i = 0; i < 20; ++i) Call("ds_list_add", {l, i});
    Random_SetSeed(42);
    int copy = (int)Num("ds_list_create", {});
    // The copy is taken before the first shuffle, so both lists start in the same order. Seeding
    // again with 42 then makes the second shuffle draw the same numbers.
    Call("ds_list_copy", {copy, l});
    Call("ds_list_shuffle", {l});
    Random_SetSeed(42);
    Call("ds_list_shuffle", {copy});
    for (int i = 0; i < 23; ++i) EXPECT_EQ(Num("ds_list_find_value", {l, i}), Num("ds_list_find_value", {copy, i}));
}

TEST_F(Lists, StackOrderAndErrors) {
    int s = (int)Num("ds_stack_create", {});
    // Several values are pushed from left to right, so the last one is on top.
    Call("ds_stack_push", {s, 1, 2, 3});
    EXPECT_EQ(Num("ds_stack_pop", {s}), 3);
    EXPECT_EQ(Num("ds_stack_pop", {s}), 2);
    EXPECT_EQ(Num("ds_stack_top", {s}), 1);
    EXPECT_EQ(Num("ds_stack_pop", {s}), 1);
    // Popping an empty stack gives undefined.
    EXPECT_TRUE(Call("ds_stack_pop", {s}).undefined());
    Call("ds_stack_push", {s});
    EXPECT_TRUE(ErrorSeen("Data structure with index does not exist."));
    Call("ds_stack_destroy", {s});
    Errors().clear();
    // The errors were cleared just before, so the message seen must come from destroying an id
    // that is already gone.
    Call("ds_stack_destroy", {s});
    EXPECT_TRUE(ErrorSeen("Data structure with index does not exist."));
}

TEST_F(Lists, QueueCompactsAfterSeventeenDequeues) {
    int q = (int)Num("ds_queue_create", {});
    Call("ds_queue_enqueue", {q, 1, 2, 3});
    Call("ds_queue_dequeue", {q});
    EXPECT_EQ(Num("ds_queue_head", {q}), 2);
    EXPECT_EQ(Num("ds_queue_tail", {q}), 3);
    EXPECT_EQ(Num("ds_queue_size", {q}), 2);
    // The clear has to reset the head that the dequeue above moved to 1. Otherwise compaction
    // would come one dequeue early and the head would end at 1, not 0.
    Call("ds_queue_clear", {q});
    for (int i = 1; i <= 20; ++i) Call("ds_queue_enqueue", {q, i});
    for (int i = 0; i < 17; ++i) Call("ds_queue_dequeue", {q});
    // Compaction does not show through the built-ins, so the test reads the indices directly.
    // Three items are left, from slot 0 up to m_Tail, which is one past the last.
    CDS_Queue* queue = DsQueue_Get(q);
    EXPECT_EQ(queue->m_Head, 0);
    EXPECT_EQ(queue->m_Tail, 3);
    EXPECT_EQ(Num("ds_queue_head", {q}), 18);
    Call("ds_queue_enqueue", {q});  // no value: nothing, no error
    EXPECT_TRUE(Errors().empty());
    // Sixteen dequeues never compact.
    int r = (int)Num("ds_queue_create", {});
    for (int i = 1; i <= 40; ++i) Call("ds_queue_enqueue", {r, i});
    for (int i = 0; i < 16; ++i) Call("ds_queue_dequeue", {r});
    // The head has moved to 16 and stays there; the next dequeue would be the one that compacts.
    EXPECT_EQ(DsQueue_Get(r)->m_Head, 16);
}

TEST_F(Lists, PriorityTieBreaksFollowStorageOrder) {
    int p = (int)Num("ds_priority_create", {});
    Call("ds_priority_add", {p, "a", 5});
    Call("ds_priority_add", {p, "b", 5});
    Call("ds_priority_add", {p, "c", 1});
    // "a" and "b" both have priority 5, and the one stored first wins.
    EXPECT_EQ(Call("ds_priority_find_max", {p}).str(), "a");
    EXPECT_EQ(Call("ds_priority_delete_max", {p}).str(), "a");  // "c" moves into its slot
    // The storage is now "c", "b". The maximum is still found by priority, so "c" in the first
    // slot does not win.
    EXPECT_EQ(Call("ds_priority_find_max", {p}).str(), "b");
    EXPECT_EQ(Call("ds_priority_find_min", {p}).str(), "c");
    // Changing the priority of a value that is not stored does nothing and raises no error.
    Call("ds_priority_change_priority", {p, "zzz", 9});
    EXPECT_TRUE(Errors().empty());
    Call("ds_priority_change_priority", {p, "c", 9});
    EXPECT_EQ(Call("ds_priority_find_max", {p}).str(), "c");
    EXPECT_EQ(Num("ds_priority_find_priority", {p, "b"}), 5);

    int q = (int)Num("ds_priority_create", {});
    Call("ds_priority_add", {q, "first", 1});
    // The two priorities differ by 1e-9, less than the precision of 1e-8, so they count as equal
    // and the first stored is both maximum and minimum.
    Call("ds_priority_add", {q, "second", 1.000000001});
    EXPECT_EQ(Call("ds_priority_find_max", {q}).str(), "first");
    EXPECT_EQ(Call("ds_priority_find_min", {q}).str(), "first");
    int e = (int)Num("ds_priority_create", {});
    // Deleting from an empty queue gives a real 0, while finding in one gives undefined.
    Val none = Call("ds_priority_delete_max", {e});
    EXPECT_EQ(none.kind(), (uint32_t)VALUE_REAL);
    EXPECT_EQ(none.real(), 0);
    EXPECT_TRUE(Call("ds_priority_find_max", {e}).undefined());
}

TEST_F(Lists, ProxyKeepsStoredStructsAliveThroughCollections) {
    int l = (int)Num("ds_list_create", {});
    CWeakRef* kept = nullptr;
    CWeakRef* loose = nullptr;
    {
        // Both values are released at the end of this block, so afterwards the list is the only
        // holder of the first struct and the second has none.
        Val inList, alone;
        RValue_NewStruct(inList.v);
        RValue_NewStruct(alone.v);
        kept = CWeakRef_Create(inList.v.pObj);
        loose = CWeakRef_Create(alone.v.pObj);
        // Rooting keeps the weak references themselves alive, so m_target can be read after the
        // collections. It does not hold their targets, as the loose one shows.
        GC_AddPermanentRoot(kept);
        GC_AddPermanentRoot(loose);
        Call("ds_list_add", {l, inList});
    }
    // Storing a struct is what gives the list its proxy.
    ASSERT_NE(DsList_Find(l)->m_pProxy, nullptr);
    g_ErrorHeadless = false;  // a headless run skips full collections
    // This flag and the headless one are global. Only EXPECT checks follow, so a failed check
    // still reaches the lines that restore them.
    g_GCMultithread = false;
    GC_Collect();
    GC_Collect();
    EXPECT_NE(kept->m_target, nullptr);   // held through the list's proxy
    EXPECT_EQ(loose->m_target, nullptr);  // nothing held it
    EXPECT_EQ(RValue_Kind(DsList_Find(l)->GetItem(0)), (uint32_t)VALUE_OBJECT);
    // Clearing drops the proxy along with the items, so the list no longer holds the struct.
    Call("ds_list_clear", {l});
    EXPECT_EQ(DsList_Find(l)->m_pProxy, nullptr);
    // Unrooted only after the last read of m_target, since a later collection may then take the
    // weak references.
    GC_RemovePermanentRoot(kept);
    GC_RemovePermanentRoot(loose);
    g_GCMultithread = true;
    g_ErrorHeadless = true;
}
