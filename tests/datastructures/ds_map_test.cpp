// Maps: key identity, add/set/replace, iteration (the walk finds its current key exactly),
// nested maps and lists with cyclic destruction, copies and the native event-map entries.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "ds_fixture.h"

using Maps = DsTest;

TEST_F(Maps, KeyIdentityByKind) {
    struct Case {
        const char* name;
        Val first;
        Val second;
        bool sameKey;
    } cases[] = {
        {"real and int32 of one number", Val(1.0), Val::Int32(1), true},
        {"real and int64 of one number", Val(5.0), Val::Int64(5), true},
        {"real 1 and bool true", Val(1.0), Val::Bool(true), true},
        {"real and the string that spells it", Val(1.0), Val("1"), false},
        {"0 and -0 hash apart", Val(0.0), Val(-0.0), false},
        {"reals inside the precision with other bits", Val(1.0), Val(1.000000001), false},
        {"equal strings", Val("abc"), Val("abc"), true},
        {"strings that differ", Val("abc"), Val("abd"), false},
    };
    for (const Case& c : cases) {
        int m = (int)Num("ds_map_create", {});
        EXPECT_EQ(Num("ds_map_add", {m, c.first, "first"}), 1) << c.name;
        EXPECT_EQ(Num("ds_map_add", {m, c.second, "second"}), c.sameKey ? 0 : 1) << c.name;
        EXPECT_EQ(Num("ds_map_size", {m}), c.sameKey ? 1 : 2) << c.name;
        EXPECT_EQ(Call("ds_map_find_value", {m, c.second}).str(), c.sameKey ? "first" : "second") << c.name;
        Call("ds_map_destroy", {m});
    }
}

TEST_F(Maps, AddSetReplaceAndResults) {
    int m = (int)Num("ds_map_create", {});
    EXPECT_EQ(Num("ds_map_add", {m, "a", 1}), 1);
    EXPECT_EQ(Num("ds_map_add", {m, "a", 2}), 0);
    EXPECT_EQ(Num("ds_map_find_value", {m, "a"}), 1);
    Call("ds_map_set", {m, "a", 3});
    EXPECT_EQ(Num("ds_map_find_value", {m, "a"}), 3);
    EXPECT_EQ(Num("ds_map_replace", {m, "b", 4}), 0);
    EXPECT_EQ(Num("ds_map_replace", {m, "b", 5}), 1);
    EXPECT_EQ(Num("ds_map_set_post", {m, "c", 6}), 6);
    EXPECT_EQ(Num("ds_map_set_post", {m, "c", 7}), 6);
    EXPECT_EQ(Num("ds_map_set_pre", {m, "c", 8}), 8);
    Call("ds_map_set", {m, Val::Kind(VALUE_VEC3, 0), 1});
    EXPECT_TRUE(ErrorSeen("Illegal key type for ds_map"));
    Call("ds_map_destroy", {m});
    Errors().clear();
    EXPECT_EQ(Num("ds_map_set_pre", {m, "x", 9}), 9);
    EXPECT_TRUE(ErrorSeen("Data structure with index does not exist."));
    Errors().clear();
    Call("ds_map_destroy", {m});  // an index inside the table whose entry is free: silent
    EXPECT_TRUE(Errors().empty());
    Call("ds_map_clear", {m});
    EXPECT_TRUE(ErrorSeen("Data structure with index does not exist."));
}

TEST_F(Maps, WalkVisitsEveryKeyOnceAndEndsOnDelete) {
    for (int buckets : {256, 16, 1}) {
        int m = (int)Num("ds_map_create", {buckets});
        for (int i = 0; i < 300; ++i) Call("ds_map_add", {m, i, i * 2});
        std::set<int> seen;
        Val k = Call("ds_map_find_first", {m});
        int steps = 0;
        while (!k.undefined() && steps++ < 1000) {
            seen.insert((int)k.real());
            k = Call("ds_map_find_next", {m, k});
        }
        EXPECT_EQ(seen.size(), 300u) << buckets;
        for (int i = 0; i < 300; ++i) EXPECT_EQ(Num("ds_map_find_value", {m, i}), i * 2) << buckets;
        EXPECT_TRUE(Call("ds_map_find_previous", {m, Call("ds_map_find_first", {m})}).undefined());
        EXPECT_TRUE(Call("ds_map_find_next", {m, Call("ds_map_find_last", {m})}).undefined());
        EXPECT_TRUE(Call("ds_map_find_next", {m, "missing"}).undefined());
        Val first = Call("ds_map_find_first", {m});
        Call("ds_map_delete", {m, first});
        EXPECT_TRUE(Call("ds_map_find_next", {m, first}).undefined());
        Call("ds_map_destroy", {m});
    }
}

TEST_F(Maps, WalkWithKeysEqualInsideThePrecisionEnds) {
    // 1 and 1.000000001 compare equal but hash apart; a walk by value would loop for ever.
    int m = (int)Num("ds_map_create", {});
    Call("ds_map_add", {m, 1.0, "a"});
    Call("ds_map_add", {m, 1.000000001, "b"});
    Call("ds_map_add", {m, 7.0, "c"});
    int steps = 0;
    Val k = Call("ds_map_find_first", {m});
    while (!k.undefined() && steps < 10) {
        ++steps;
        k = Call("ds_map_find_next", {m, k});
    }
    EXPECT_EQ(steps, 3);
}

TEST_F(Maps, WalkFindsTheCurrentKeyByValueAcrossKinds) {
    // Lookups tell the text "5" and the real 5 apart by hash; the walk compares by value only,
    // so a walk continued from the text "5" goes on after the real key 5.
    int m = (int)Num("ds_map_create", {1});
    Call("ds_map_add", {m, 5.0, "five"});
    Call("ds_map_add", {m, "x", "ex"});
    EXPECT_FALSE(Num("ds_map_exists", {m, "5"}) != 0);
    Val next = Call("ds_map_find_next", {m, "5"});
    ASSERT_FALSE(next.undefined());
    EXPECT_EQ(next.str(), "x");
    Val prev = Call("ds_map_find_previous", {m, "x"});
    EXPECT_EQ(prev.real(), 5.0);
    EXPECT_TRUE(Call("ds_map_find_previous", {m, "5"}).undefined());
    Call("ds_map_destroy", {m});
}

TEST_F(Maps, NestedStructuresAndCyclicDestroy) {
    int m = (int)Num("ds_map_create", {});
    int l = (int)Num("ds_list_create", {});
    Call("ds_list_add", {l, 1, 2});
    EXPECT_EQ(Num("ds_map_add_list", {m, "list", l}), 1);
    EXPECT_TRUE(Call("ds_map_is_list", {m, "list"}).v.val != 0);
    Val plain = Call("ds_map_find_value", {m, "list"});
    EXPECT_EQ(plain.v.kind, (uint32_t)VALUE_REAL);  // the mark is not handed out
    EXPECT_EQ(Num("ds_map_add_list", {m, "bad", Val::Int32(l)}), 0);
    EXPECT_TRUE(ErrorSeen("Invalid list index for value"));
    // Reals past the int32 range or NaN name no structure (and convert without overflow).
    for (const double huge : {1e300, -1e300, std::nan("")}) {
        Errors().clear();
        EXPECT_EQ(Num("ds_map_add_list", {m, "huge", huge}), 0) << huge;
        EXPECT_TRUE(ErrorSeen("Invalid list index for value")) << huge;
        Errors().clear();
        EXPECT_EQ(Num("ds_map_add_map", {m, "huge", huge}), 0) << huge;
        EXPECT_TRUE(ErrorSeen("Invalid map index for value")) << huge;
    }
    EXPECT_EQ(Num("ds_map_replace_list", {m, "list2", Val::Int32(l)}), 0);
    Errors().clear();
    Call("ds_map_replace_map", {m, "self", m});
    EXPECT_TRUE(ErrorSeen("Unable to use same map for replace"));
    EXPECT_EQ(Num("ds_map_add_map", {m, "self", m}), 1);  // a map inside itself is accepted

    // Destroying the map destroys the nested list once, and the cycle ends.
    Call("ds_map_destroy", {m});
    EXPECT_EQ(Num("ds_exists", {m, 1}), 0);
    EXPECT_EQ(Num("ds_exists", {l, 2}), 0);

    // A list marked as a map whose value is marked as that same list: both go, once each.
    int l2 = (int)Num("ds_list_create", {});
    int m2 = (int)Num("ds_map_create", {});
    Call("ds_list_add", {l2, m2});
    Call("ds_list_mark_as_map", {l2, 0});
    Call("ds_map_add_list", {m2, "back", l2});
    Call("ds_list_destroy", {l2});
    EXPECT_EQ(Num("ds_exists", {m2, 1}), 0);
    EXPECT_EQ(Num("ds_exists", {l2, 2}), 0);

    // Deleting a nested entry leaves the structure alive.
    int m3 = (int)Num("ds_map_create", {});
    int l3 = (int)Num("ds_list_create", {});
    Call("ds_map_add_list", {m3, "k", l3});
    Call("ds_map_delete", {m3, "k"});
    EXPECT_EQ(Num("ds_exists", {l3, 2}), 1);
}

TEST_F(Maps, KeysValuesCopyAndTables) {
    int m = (int)Num("ds_map_create", {});
    EXPECT_TRUE(Call("ds_map_keys_to_array", {m}).undefined());
    Call("ds_map_add", {m, "x", 1});
    Call("ds_map_add", {m, "y", 2});
    Val arr = Call("ds_map_values_to_array", {m});
    ASSERT_EQ(arr.kind(), (uint32_t)VALUE_ARRAY);
    EXPECT_EQ(arr.v.pArray->m_length, 2);
    int c = (int)Num("ds_map_create", {16});
    Call("ds_map_copy", {c, m});
    EXPECT_EQ(Num("ds_map_size", {c}), 2);
    EXPECT_EQ(Num("ds_map_find_value", {c, "y"}), 2);
    Call("ds_map_keys_to_array", {m, 5});
    EXPECT_TRUE(ErrorSeen("expected array got number"));

    // Indices are handed out lowest-first and reused after a destroy.
    int a = (int)Num("ds_list_create", {});
    int b = (int)Num("ds_list_create", {});
    int d = (int)Num("ds_list_create", {});
    EXPECT_EQ(b, a + 1);
    Call("ds_list_destroy", {b});
    EXPECT_EQ(Num("ds_list_create", {}), b);
    EXPECT_EQ(Num("ds_list_create", {}), d + 1);
    // Holes freed high first still fill lowest first.
    Call("ds_list_destroy", {d});
    Call("ds_list_destroy", {a});
    EXPECT_EQ(Num("ds_list_create", {}), a);
    EXPECT_EQ(Num("ds_list_create", {}), d);
    EXPECT_EQ(Num("ds_exists", {-1, 1}), 0);
    EXPECT_EQ(Num("ds_exists", {0, 7}), 0);

    // The native event-map entry keeps the first of two equal keys.
    int e = DsMap_CreateEx(2, "k", 1.0, (const char*)nullptr, "k", 2.0, (const char*)"text");
    EXPECT_EQ(Num("ds_map_find_value", {e, "k"}), 1);
    EXPECT_TRUE(DsMap_AddString(e, "s", "v"));
    EXPECT_EQ(Call("ds_map_find_value", {e, "s"}).str(), "v");
    DsAll_Free();
    EXPECT_EQ(Num("ds_exists", {e, 1}), 0);
    EXPECT_EQ(g_DsAsyncLoadIndex, -1);
}
