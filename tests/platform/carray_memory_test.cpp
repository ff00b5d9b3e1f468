// The name-table pointer array: growing keeps elements and adds null slots, shrinking drops slots
// without freeing their elements, length 0 frees the elements that are guarded memory-manager
// blocks and only clears any other pointer.
#include "Files/Platform/cARRAY_MEMORY.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A text in a guarded large block (past the pool sizes), so the array's free rule applies to it.
char* LargeText(const char* text)
{
    auto* p = static_cast<char*>(MemoryManager_Alloc(1000, __FILE__, __LINE__, true));
    std::strcpy(p, text);
    return p;
}

int64_t LiveLargeBlocks() { return MemoryManager_GetTotals().blockCount; }

TEST(CArrayMemory, GrowAndShrinkKeepTheElementsInRange)
{
    cARRAY_MEMORY<char> a;
    a.SetLength(2);
    a.items[0] = LargeText("a");
    a.items[1] = LargeText("b");
    a.SetLength(5);
    ASSERT_EQ(a.length, 5);
    EXPECT_STREQ(a.items[0], "a");
    EXPECT_STREQ(a.items[1], "b");
    for (int i = 2; i < 5; ++i) EXPECT_EQ(a.items[i], nullptr) << "slot " << i;

    for (int i = 2; i < 5; ++i) a.items[i] = LargeText("dropped");
    char* dropped[3] = {a.items[2], a.items[3], a.items[4]};
    const int64_t before = LiveLargeBlocks();
    a.SetLength(2);
    EXPECT_EQ(a.length, 2);
    EXPECT_STREQ(a.items[0], "a");
    EXPECT_STREQ(a.items[1], "b");
    EXPECT_EQ(LiveLargeBlocks(), before) << "a shorter length frees none of the dropped elements";
    for (char* p : dropped) {
        EXPECT_STREQ(p, "dropped");
        MemoryManager_Free(p);
    }
}

TEST(CArrayMemory, LengthZeroFreesTheManagersBlocksAndOnlyClearsOtherPointers)
{
#ifdef ZK_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "the system allocator takes every pointer for one of its blocks";
#endif
    static char inGameData[] = "snd_static";
    const int64_t before = LiveLargeBlocks();
    cARRAY_MEMORY<char> a;
    a.SetLength(3);
    a.items[0] = LargeText("snd_a");
    a.items[1] = inGameData;
    a.items[2] = LargeText("snd_b");
    a.SetLength(0);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(LiveLargeBlocks(), before) << "both texts of the manager and the slots are freed";
    EXPECT_STREQ(inGameData, "snd_static") << "a text that is not the manager's is left alone";
    a.SetLength(0);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.items, nullptr);
}

}  // namespace
