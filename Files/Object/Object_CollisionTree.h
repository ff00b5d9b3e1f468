// The collision tree: a Guttman R-tree with quadratic split over axis-aligned boxes, used to find
// the instances whose bounding boxes meet a query box. Nodes come from a block pool with a free
// list, so that inserts and removes allocate nothing once the pool is warm.
//
// Overlap is inclusive: boxes that only touch overlap.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int TMAXNODES = 6, int TMINNODES = 2>
class RTree {
public:
    static_assert(TMAXNODES > TMINNODES && TMINNODES > 0, "bad node limits");
    static constexpr int MAXNODES = TMAXNODES;
    static constexpr int MINNODES = TMINNODES;

    struct Rect {
        ELEMTYPE minX, minY, maxX, maxY;  // inclusive bounds
    };
    struct Node;
    struct Branch {
        Rect rect;        // cover of the child, or the entry's box at a leaf
        Node* child;      // internal levels
        DATATYPE data;    // leaves
    };
    struct Node {
        int32_t count;    // branches in use
        int32_t level;    // 0 = leaf
        Branch branch[TMAXNODES];
        bool IsLeaf() const { return level == 0; }
    };
    // Search callback: false stops the search.
    using Callback = bool (*)(DATATYPE data, void* context);

    explicit RTree(int capacity = 1024) : m_capacity(capacity > 0 ? capacity : 1024) {
        m_root = AllocNode();
        m_root->level = 0;
    }
    virtual ~RTree() {
        for (Node* block : m_blocks) {
            std::free(block);
        }
    }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    // Adds a leaf entry.
    void Insert(const Rect& rect, DATATYPE data) {
        Branch b{};
        b.rect = rect;
        b.child = nullptr;
        b.data = data;
        InsertRect(b, &m_root, 0);
    }

    // Removes the entry whose data is data, looking only in subtrees whose boxes overlap rect.
    // True when the entry was missing (nothing removed).
    bool Remove(const Rect& rect, DATATYPE data) {
        std::vector<Node*> reinsert;
        if (RemoveRec(rect, data, m_root, reinsert)) {
            return true;
        }
        for (Node* n : reinsert) {
            for (int i = 0; i < n->count; ++i) {
                InsertRect(n->branch[i], &m_root, n->level);
            }
            FreeNode(n);
        }
        if (m_root->count == 1 && !m_root->IsLeaf()) {
            Node* child = m_root->branch[0].child;
            FreeNode(m_root);
            m_root = child;
        }
        return false;
    }

    // Calls callback for every leaf entry whose box overlaps rect; returns the entries met.
    int Search(const Rect& rect, Callback callback, void* context) const {
        int found = 0;
        SearchRec(m_root, rect, callback, context, found);
        return found;
    }

    // Calls callback for every leaf entry whose box accept takes, entering only the inner entries
    // whose cover it takes (a test other than box overlap, such as a segment's); returns the
    // entries met.
    template <class Accept>
    int SearchAccepted(const Accept& accept, Callback callback, void* context) const {
        int found = 0;
        SearchAcceptedRec(m_root, accept, callback, context, found);
        return found;
    }

    // Union of the node's branch boxes (a zero box for an empty node).
    static Rect NodeCover(const Node* node) {
        if (node->count == 0) {
            return Rect{0, 0, 0, 0};
        }
        Rect r = node->branch[0].rect;
        for (int i = 1; i < node->count; ++i) {
            r = Combine(r, node->branch[i].rect);
        }
        return r;
    }
    // Cover of the whole tree.
    Rect Cover() const { return NodeCover(m_root); }
    const Node* Root() const { return m_root; }
    // Number of leaf entries (walks the tree).
    int Count() const { return CountRec(m_root); }
    // Nodes allocated from the pool and not on the free list.
    int NodesInUse() const { return m_inUse; }

    static bool Overlap(const Rect& a, const Rect& b) {
        return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
    }
    static Rect Combine(const Rect& a, const Rect& b) {
        Rect r;
        r.minX = a.minX < b.minX ? a.minX : b.minX;
        r.minY = a.minY < b.minY ? a.minY : b.minY;
        r.maxX = a.maxX > b.maxX ? a.maxX : b.maxX;
        r.maxY = a.maxY > b.maxY ? a.maxY : b.maxY;
        return r;
    }
    static ELEMTYPEREAL Area(const Rect& r) {
        return (ELEMTYPEREAL)(r.maxX - r.minX) * (ELEMTYPEREAL)(r.maxY - r.minY);
    }

private:
    Node* AllocNode() {
        Node* n;
        if (m_free) {
            n = m_free;
            m_free = n->branch[0].child;
        } else {
            if (m_blockUsed == m_capacity || m_blocks.empty()) {
                void* mem = std::malloc(sizeof(Node) * (size_t)m_capacity);
                if (!mem) {
                    throw std::bad_alloc();
                }
                m_blocks.push_back(static_cast<Node*>(mem));
                m_blockUsed = 0;
            }
            n = &m_blocks.back()[m_blockUsed++];
        }
        n->count = 0;
        n->level = -1;
        ++m_inUse;
        return n;
    }
    void FreeNode(Node* n) {
        n->count = 0;
        n->branch[0].child = m_free;
        m_free = n;
        --m_inUse;
    }

    // Inserts branch at level; a split of the root grows the tree by one level.
    void InsertRect(const Branch& b, Node** root, int level) {
        Node* newNode = nullptr;
        if (InsertRec(b, *root, &newNode, level)) {
            Node* newRoot = AllocNode();
            newRoot->level = (*root)->level + 1;
            Branch nb{};
            nb.rect = NodeCover(*root);
            nb.child = *root;
            AddBranch(nb, newRoot, nullptr);
            nb.rect = NodeCover(newNode);
            nb.child = newNode;
            AddBranch(nb, newRoot, nullptr);
            *root = newRoot;
        }
    }

    // True when node split (newNode then holds the second half).
    bool InsertRec(const Branch& b, Node* node, Node** newNode, int level) {
        if (node->level > level) {
            int i = PickBranch(b.rect, node);
            Node* other = nullptr;
            if (!InsertRec(b, node->branch[i].child, &other, level)) {
                node->branch[i].rect = Combine(b.rect, node->branch[i].rect);
                return false;
            }
            node->branch[i].rect = NodeCover(node->branch[i].child);
            Branch nb{};
            nb.rect = NodeCover(other);
            nb.child = other;
            return AddBranch(nb, node, newNode);
        }
        return AddBranch(b, node, newNode);
    }

    // Least enlargement, then the smaller area, then the first branch.
    int PickBranch(const Rect& r, Node* node) const {
        int best = 0;
        ELEMTYPEREAL bestIncr = 0, bestArea = 0;
        for (int i = 0; i < node->count; ++i) {
            ELEMTYPEREAL area = Area(node->branch[i].rect);
            ELEMTYPEREAL incr = Area(Combine(r, node->branch[i].rect)) - area;
            if (i == 0 || incr < bestIncr || (incr == bestIncr && area < bestArea)) {
                best = i;
                bestIncr = incr;
                bestArea = area;
            }
        }
        return best;
    }

    // Adds b to node; a full node is split (true, newNode set).
    bool AddBranch(const Branch& b, Node* node, Node** newNode) {
        if (node->count < TMAXNODES) {
            node->branch[node->count++] = b;
            return false;
        }
        SplitNode(node, b, newNode);
        return true;
    }

    void SplitNode(Node* node, const Branch& b, Node** newNode) {
        constexpr int TOTAL = TMAXNODES + 1;
        constexpr int LIMIT = TOTAL - TMINNODES;
        Branch all[TOTAL];
        for (int i = 0; i < TMAXNODES; ++i) {
            all[i] = node->branch[i];
        }
        all[TMAXNODES] = b;
        int level = node->level;

        Rect cover = all[0].rect;
        for (int i = 1; i < TOTAL; ++i) {
            cover = Combine(cover, all[i].rect);
        }
        ELEMTYPEREAL coverArea = Area(cover);
        ELEMTYPEREAL areas[TOTAL];
        for (int i = 0; i < TOTAL; ++i) {
            areas[i] = Area(all[i].rect);
        }

        int part[TOTAL];
        for (int i = 0; i < TOTAL; ++i) {
            part[i] = -1;
        }
        int count[2] = {0, 0};
        Rect groupCover[2];
        ELEMTYPEREAL groupArea[2];

        // Seeds: the pair wasting the most area.
        ELEMTYPEREAL worst = -coverArea - 1;
        int seed0 = 0, seed1 = 1;
        for (int i = 0; i < TOTAL - 1; ++i) {
            for (int j = i + 1; j < TOTAL; ++j) {
                ELEMTYPEREAL waste = Area(Combine(all[i].rect, all[j].rect)) - areas[i] - areas[j];
                if (waste > worst) {
                    worst = waste;
                    seed0 = i;
                    seed1 = j;
                }
            }
        }
        auto classify = [&](int i, int group) {
            if (count[group] == 0) {
                groupCover[group] = all[i].rect;
            } else {
                groupCover[group] = Combine(all[i].rect, groupCover[group]);
            }
            groupArea[group] = Area(groupCover[group]);
            part[i] = group;
            ++count[group];
        };
        classify(seed0, 0);
        classify(seed1, 1);

        while (count[0] + count[1] < TOTAL && count[0] < LIMIT && count[1] < LIMIT) {
            ELEMTYPEREAL biggestDiff = -1;
            int chosen = -1, betterGroup = 0;
            for (int i = 0; i < TOTAL; ++i) {
                if (part[i] != -1) {
                    continue;
                }
                ELEMTYPEREAL growth0 = Area(Combine(all[i].rect, groupCover[0])) - groupArea[0];
                ELEMTYPEREAL growth1 = Area(Combine(all[i].rect, groupCover[1])) - groupArea[1];
                ELEMTYPEREAL diff = growth1 - growth0;
                int group = 0;
                if (diff < 0) {
                    diff = -diff;
                    group = 1;
                }
                if (diff > biggestDiff) {
                    biggestDiff = diff;
                    chosen = i;
                    betterGroup = group;
                } else if (diff == biggestDiff && count[group] < count[betterGroup]) {
                    chosen = i;
                    betterGroup = group;
                }
            }
            classify(chosen, betterGroup);
        }
        if (count[0] + count[1] < TOTAL) {
            int group = count[0] >= LIMIT ? 1 : 0;
            for (int i = 0; i < TOTAL; ++i) {
                if (part[i] == -1) {
                    classify(i, group);
                }
            }
        }

        Node* other = AllocNode();
        node->count = 0;
        node->level = level;
        other->level = level;
        for (int i = 0; i < TOTAL; ++i) {
            Node* target = part[i] == 0 ? node : other;
            target->branch[target->count++] = all[i];
        }
        *newNode = other;
    }

    // True when the entry was not found under node.
    bool RemoveRec(const Rect& rect, DATATYPE data, Node* node, std::vector<Node*>& reinsert) {
        if (!node->IsLeaf()) {
            for (int i = 0; i < node->count; ++i) {
                if (!Overlap(rect, node->branch[i].rect)) {
                    continue;
                }
                Node* child = node->branch[i].child;
                if (!RemoveRec(rect, data, child, reinsert)) {
                    if (child->count >= TMINNODES) {
                        node->branch[i].rect = NodeCover(child);
                    } else {
                        reinsert.push_back(child);
                        node->branch[i] = node->branch[--node->count];
                    }
                    return false;
                }
            }
            return true;
        }
        for (int i = 0; i < node->count; ++i) {
            if (node->branch[i].data == data) {
                node->branch[i] = node->branch[--node->count];
                return false;
            }
        }
        return true;
    }

    bool SearchRec(const Node* node, const Rect& rect, Callback callback, void* context, int& found) const {
        return SearchAcceptedRec(node, [&rect](const Rect& r) { return Overlap(rect, r); }, callback, context, found);
    }

    template <class Accept>
    bool SearchAcceptedRec(const Node* node, const Accept& accept, Callback callback, void* context, int& found) const {
        for (int i = 0; i < node->count; ++i) {
            if (!accept(node->branch[i].rect)) {
                continue;
            }
            if (node->IsLeaf()) {
                ++found;
                if (callback && !callback(node->branch[i].data, context)) {
                    return false;
                }
            } else if (!SearchAcceptedRec(node->branch[i].child, accept, callback, context, found)) {
                return false;
            }
        }
        return true;
    }

    int CountRec(const Node* node) const {
        if (node->IsLeaf()) {
            return node->count;
        }
        int n = 0;
        for (int i = 0; i < node->count; ++i) {
            n += CountRec(node->branch[i].child);
        }
        return n;
    }

    Node* m_root = nullptr;        // an empty leaf at first
    int m_capacity;                // nodes per pool block
    std::vector<Node*> m_blocks;   // pool blocks, freed with the tree
    int m_blockUsed = 0;           // nodes handed out from the newest block
    Node* m_free = nullptr;        // released nodes, linked through branch[0].child
    int m_inUse = 0;
};
