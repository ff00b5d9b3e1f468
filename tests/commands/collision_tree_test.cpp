// The collision tree against a brute-force scan: inserts, removes (with stale boxes), searches,
// node fill limits and the node pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "Files/Object/Object_CollisionTree.h"

namespace {

using Tree = RTree<int, float, float, 6, 2>;
using Rect = Tree::Rect;

// Returning true tells the search to go on. The context is the vector that Query passes in.
bool Collect(int data, void* ctx) {
    static_cast<std::vector<int>*>(ctx)->push_back(data);
    return true;
}

std::set<int> Query(const Tree& t, const Rect& r) {
    // Results go into a vector first, because a set would silently swallow an entry that was
    // reported twice.
    std::vector<int> out;
    t.Search(r, Collect, &out);
    std::set<int> s(out.begin(), out.end());
    EXPECT_EQ(s.size(), out.size()) << "an entry was reported twice";
    return s;
}

// Checks node limits, levels and that every branch box covers its child.
void CheckNode(const Tree::Node* n, bool isRoot, int& leaves) {
    // A failed ASSERT leaves only the current call, so the callers up the tree carry on with their
    // own checks.
    ASSERT_LE(n->count, 6);
    // The root is exempt from the minimum, since a small tree has too few entries to fill it.
    if (!isRoot) {
        ASSERT_GE(n->count, 2);
    }
    for (int i = 0; i < n->count; ++i) {
        if (n->IsLeaf()) {
            ++leaves;
            continue;
        }
        const Tree::Node* c = n->branch[i].child;
        // Levels must fall by exactly one per step, which keeps all leaves at the same depth.
        ASSERT_EQ(c->level, n->level - 1);
        Rect cover = Tree::NodeCover(c);
        const Rect& b = n->branch[i].rect;
        ASSERT_LE(b.minX, cover.minX);
        ASSERT_LE(b.minY, cover.minY);
        ASSERT_GE(b.maxX, cover.maxX);
        ASSERT_GE(b.maxY, cover.maxY);
        CheckNode(c, false, leaves);
    }
}

TEST(CollisionTree, MatchesBruteForceThroughInsertsMovesAndRemoves) {
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0, 1000), size(1, 40);
    Tree tree(16);
    std::vector<Rect> boxes(600);
    std::vector<bool> present(600, false);
    auto randomBox = [&] {
        float x = pos(rng), y = pos(rng);
        return Rect{x, y, x + size(rng), y + size(rng)};
    };
    for (int i = 0; i < 600; ++i) {
        boxes[i] = randomBox();
        tree.Insert(boxes[i], i);
        present[i] = true;
    }
    for (int round = 0; round < 3000; ++round) {
        // A present entry is removed about one time in three and otherwise moved. An absent one is
        // put back, so the tree keeps growing and shrinking.
        int i = rng() % 600;
        if (present[i] && rng() % 3 == 0) {
            // Remove answers false when it found the entry and true when it did not.
            EXPECT_FALSE(tree.Remove(boxes[i], i));
            present[i] = false;
        } else if (present[i]) {  // move
            // The old box is needed to find the entry, so boxes[i] may be replaced only after the
            // removal.
            EXPECT_FALSE(tree.Remove(boxes[i], i));
            boxes[i] = randomBox();
            tree.Insert(boxes[i], i);
        } else {
            boxes[i] = randomBox();
            tree.Insert(boxes[i], i);
            present[i] = true;
        }
    }
    int leaves = 0;
    CheckNode(tree.Root(), true, leaves);
    EXPECT_EQ(leaves, (int)std::count(present.begin(), present.end(), true));
    for (int q = 0; q < 200; ++q) {
        Rect r = randomBox();
        // Widening the query makes it meet more entries than a box of ordinary size would.
        r.maxX += 60;
        std::set<int> expect;
        for (int i = 0; i < 600; ++i) {
            if (present[i] && Tree::Overlap(r, boxes[i])) {
                expect.insert(i);
            }
        }
        ASSERT_EQ(Query(tree, r), expect);
    }
}

TEST(CollisionTree, TouchingBoxesOverlap) {
    Tree tree;
    tree.Insert(Rect{0, 0, 10, 10}, 1);
    // The two boxes share only the point (10, 10), and that is enough, since edges count as part
    // of a box.
    EXPECT_EQ(Query(tree, Rect{10, 10, 20, 20}), std::set<int>({1}));
    EXPECT_TRUE(Query(tree, Rect{10.001f, 0, 20, 20}).empty());
}

TEST(CollisionTree, RemoveWithStaleBoxMissesThenCoverFallbackFinds) {
    Tree tree;
    for (int i = 0; i < 50; ++i) {
        tree.Insert(Rect{(float)i * 20, 0, (float)i * 20 + 5, 5}, i);
    }
    Rect stale{5000, 5000, 5001, 5001};
    EXPECT_TRUE(tree.Remove(stale, 17));   // missing under the stale box
    EXPECT_EQ(tree.Count(), 50);
    // Entry 17 sits at x = 340 to 345, so the stale box at 5000 never leads to it. The cover of
    // the whole tree overlaps each branch, which makes this a full search.
    EXPECT_FALSE(tree.Remove(tree.Cover(), 17));
    EXPECT_EQ(tree.Count(), 49);
    EXPECT_TRUE(tree.Remove(tree.Cover(), 17));  // second miss changes nothing
    EXPECT_EQ(tree.Count(), 49);
}

TEST(CollisionTree, SearchStopsWhenCallbackSaysSo) {
    Tree tree;
    for (int i = 0; i < 30; ++i) {
        tree.Insert(Rect{0, 0, 1, 1}, i);
    }
    int calls = 0;
    // The callback answers false on its fourth call. Thirty entries need several nodes, so the
    // stop has to pass up through the levels and not just end one leaf.
    tree.Search(Rect{0, 0, 1, 1}, [](int, void* c) { return ++*static_cast<int*>(c) < 4; }, &calls);
    EXPECT_EQ(calls, 4);
}

TEST(CollisionTree, SplitKeepsMinimumAndPoolReusesNodes) {
    Tree tree(4);
    for (int i = 0; i < 7; ++i) {  // the seventh entry splits the root leaf
        tree.Insert(Rect{(float)i * 10, 0, (float)i * 10 + 1, 1}, i);
    }
    ASSERT_EQ(tree.Root()->level, 1);
    ASSERT_EQ(tree.Root()->count, 2);
    int a = tree.Root()->branch[0].child->count, b = tree.Root()->branch[1].child->count;
    EXPECT_EQ(a + b, 7);
    EXPECT_GE(std::min(a, b), 2);
    // Far-apart seeds: the split keeps the two ends in different halves.
    std::set<int> left = Query(tree, tree.Root()->branch[0].rect);
    // The two tests must differ: the first half holds either entry 0 or entry 6, but not both.
    EXPECT_NE(left.count(0) > 0, left.count(6) > 0);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(tree.Remove(Rect{(float)i * 10, 0, (float)i * 10 + 1, 1}, i));
    }
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_TRUE(tree.Root()->IsLeaf());
    // Once the tree is empty only the root is still in use, and the nodes from the split have gone
    // back to the pool.
    EXPECT_EQ(tree.NodesInUse(), 1);
}

}  // namespace
