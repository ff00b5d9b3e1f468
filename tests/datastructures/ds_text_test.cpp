// The text form of data structures in every version, both ways, checked against the
// independent Python encoder in this folder; damaged counts are capped at the text's bytes.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Function.h"
#include "ds_fixture.h"

using DsText = DsTest;

namespace {
// Checks the hex text that the write functions make from lists, stacks, queues, priority queues,
// maps and grids, and what the read functions rebuild from it. Expected text comes either from
// literals spelled out here or from a Python encoder fed a JSON description, so a mistake shared
// by writer and reader still shows up. Reads go into structures made beforehand, often already
// filled, which shows whether old contents are replaced or kept. Messages collect in the fixture's
// line and error logs, so a check that one is absent needs the log cleared first.
std::string Lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}
}  // namespace

TEST_F(DsText, SpecVectorsOfLists) {
    int l = (int)Num("ds_list_create", {});
    // Numbers are little-endian 32-bit: 2F010000 is the id 303 and the next eight digits are the
    // count, here 0.
    EXPECT_EQ(Call("ds_list_write", {l}).str(), "2F01000000000000");
    Call("ds_list_add", {l, 1.0, "ab", Val()});
    // After the id and the count 3, each value starts with its kind. Kind 0 is followed by the
    // eight bytes of the double 1.0, kind 1 by the length 2 and the bytes 61 62, and kind 5 has no
    // payload.
    const std::string expected = "2F0100000300000000000000000000000000F03F0100000002000000616205000000";
    EXPECT_EQ(Call("ds_list_write", {l}).str(), expected);
    EXPECT_EQ(Python("ds_text_encoder.py",
                     R"({"kind":"list","values":[{"t":"real","v":1},{"t":"string","v":"ab"},{"t":"undefined"}]})"),
              expected);
    int r = (int)Num("ds_list_create", {});
    // The 42 is there to be replaced: a read that appended would leave four entries instead of
    // three.
    Call("ds_list_add", {r, 42});
    Call("ds_list_read", {r, Lower(expected)});  // lowercase hex is accepted
    ASSERT_EQ(Num("ds_list_size", {r}), 3);
    EXPECT_EQ(Num("ds_list_find_value", {r, 0}), 1);
    EXPECT_EQ(Call("ds_list_find_value", {r, 1}).str(), "ab");
    EXPECT_TRUE(Call("ds_list_find_value", {r, 2}).undefined());
    Call("ds_list_read", {r, "2F01000000000000"});
    EXPECT_EQ(Num("ds_list_size", {r}), 0);
}

TEST_F(DsText, EveryKindMatchesThePythonEncoder) {
    struct Case {
        const char* name;
        const char* json;
        // A plain function pointer takes only lambdas without captures, so each builder creates
        // its own structure and hands back the index.
        int (*build)();
        const char* writer;
    } cases[] = {
        {"stack", R"({"kind":"stack","values":[{"t":"real","v":1},{"t":"int32","v":-7}]})",
         [] {
             int s = (int)Num("ds_stack_create", {});
             // Values are written in push order, bottom of the stack first, so 1 comes before -7.
             Call("ds_stack_push", {s, 1, Val::Int32(-7)});
             return s;
         },
         "ds_stack_write"},
        {"priority", R"({"kind":"priority","priorities":[{"t":"real","v":5},{"t":"real","v":1}],"values":[{"t":"string","v":"a"},{"t":"int64","v":1099511627776}]})",
         [] {
             int p = (int)Num("ds_priority_create", {});
             // Entries are written in the order they were added, not by priority: "a" with 5 stays
             // ahead of the value with 1.
             Call("ds_priority_add", {p, "a", 5});
             // 1099511627776 is 2 to the power 40, so a writer that cut the value to 32 bits would
             // give 0.
             Call("ds_priority_add", {p, Val::Int64(1099511627776LL), 1});
             return p;
         },
         "ds_priority_write"},
        {"map of one pair", R"({"kind":"map","pairs":[[{"t":"string","v":"key"},{"t":"bool","v":true}]]})",
         [] {
             // With a single pair the order in which a map is walked cannot change the text.
             int m = (int)Num("ds_map_create", {});
             Call("ds_map_add", {m, "key", Val::Bool(true)});
             return m;
         },
         "ds_map_write"},
        {"list with an array", R"({"kind":"list","values":[{"t":"array","v":[{"t":"real","v":2},{"t":"string","v":"z"}]}]})",
         [] {
             int l = (int)Num("ds_list_create", {});
             Val arr;
             RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&arr.v, 2);
             // Only val is set, which relies on a fresh array element already being a real, as the
             // expected JSON says.
             a->m_items[0].val = 2.0;
             RValue_AssignString(&a->m_items[1], "z");
             Call("ds_list_add", {l, arr});
             return l;
         },
         "ds_list_write"},
        {"grid 2x1", R"({"kind":"grid","width":2,"height":1,"cells":[{"t":"real","v":0},{"t":"real","v":0}]})",
         [] { return (int)Num("ds_grid_create", {2, 1}); }, "ds_grid_write"},
    };
    for (const Case& c : cases) {
        int index = c.build();
        std::string written = Call(c.writer, {index}).str();
        EXPECT_EQ(written, Python("ds_text_encoder.py", c.json)) << c.name;
    }
    // The grid header: id 603, width 2, height 1.
    EXPECT_EQ(Call("ds_grid_write", {Num("ds_grid_create", {2, 1})}).str().substr(0, 24), "5B0200000200000001000000");
}

TEST_F(DsText, QueueStorageRoundTrip) {
    int q = (int)Num("ds_queue_create", {});
    Call("ds_queue_enqueue", {q, 10, 20, 30});
    // Taking out the 10 moves the head from 0 to 1 and leaves the tail at 3, so the storage no
    // longer starts at its first slot.
    Call("ds_queue_dequeue", {q});
    std::string text = Call("ds_queue_write", {q}).str();
    // Skips the eight digits of the id and takes three 32-bit fields of eight digits each.
    EXPECT_EQ(text.substr(8, 24), "030000000100000010000000");  // tail 3, head 1, 16 slots
    int r = (int)Num("ds_queue_create", {});
    Call("ds_queue_read", {r, text});
    EXPECT_EQ(Num("ds_queue_head", {r}), 20);
    // The size is tail minus head, 3 - 1 = 2, and has nothing to do with the 16 slots.
    EXPECT_EQ(Num("ds_queue_size", {r}), 2);
    std::string py = Python("ds_text_encoder.py",
                            R"({"kind":"queue","tail":2,"head":1,"slots":[{"t":"real","v":0},{"t":"string","v":"q"},{"t":"undefined"}]})");
    // Only slot 1 is live, because head is 1 and tail is 2. Slot 0 lies before the head and slot 2
    // is at the tail, so neither may show up, and the 20 and 30 read earlier are gone.
    Call("ds_queue_read", {r, py});
    EXPECT_EQ(Call("ds_queue_head", {r}).str(), "q");
    EXPECT_EQ(Num("ds_queue_size", {r}), 1);
}

TEST_F(DsText, OlderVersionsAndLegacyRead) {
    struct Case {
        const char* name;
        const char* json;
        bool legacy;
        int outerLength;    // length of the array read back in position 0, -1 for no array
        int innerKind;      // kind of its first element
    } cases[] = {
        {"v2 one row is a plain array", R"({"kind":"list","version":2,"values":[{"t":"rows","v":[[{"t":"real","v":1},{"t":"real","v":2}]]}]})",
         false, 2, VALUE_REAL},
        {"v2 two rows are arrays", R"({"kind":"list","version":2,"values":[{"t":"rows","v":[[{"t":"real","v":1}],[{"t":"real","v":2}]]}]})",
         false, 2, VALUE_ARRAY},
        {"v1 one row stays an array of one array", R"({"kind":"list","version":1,"values":[{"t":"rows","v":[[{"t":"real","v":1}]]}]})",
         false, 1, VALUE_ARRAY},
        {"legacy string", R"({"kind":"list","legacy":true,"values":[{"t":"string","v":"old"}]})", true, -1, VALUE_STRING},
    };
    for (const Case& c : cases) {
        int l = (int)Num("ds_list_create", {});
        std::string text = Python("ds_text_encoder.py", c.json);
        // The older string layout is chosen by the caller through a third argument, while versions
        // 1 and 2 are read without it.
        if (c.legacy)
            Call("ds_list_read", {l, text, 1});
        else
            Call("ds_list_read", {l, text});
        ASSERT_EQ(Num("ds_list_size", {l}), 1) << c.name;
        Val v = Call("ds_list_find_value", {l, 0});
        if (c.outerLength < 0) {
            EXPECT_EQ(v.kind(), (uint32_t)c.innerKind) << c.name;
            EXPECT_EQ(v.str(), "old");
            continue;
        }
        ASSERT_EQ(v.kind(), (uint32_t)VALUE_ARRAY) << c.name;
        EXPECT_EQ(v.v.pArray->m_length, c.outerLength) << c.name;
        // The length alone cannot tell the version 2 cases apart: one row of two reals and two
        // rows of one real both give 2. The kind of the first element decides, a real for the
        // flattened row and an array for kept rows.
        EXPECT_EQ(RValue_Kind(&v.v.pArray->m_items[0]), (uint32_t)c.innerKind) << c.name;
    }
    // Version-2 and version-1 maps read as well.
    int m = (int)Num("ds_map_create", {});
    Call("ds_map_read", {m, Python("ds_text_encoder.py",
                                   R"({"kind":"map","version":1,"pairs":[[{"t":"string","v":"a"},{"t":"real","v":3}],[{"t":"string","v":"a"},{"t":"real","v":4}]]})")});
    EXPECT_EQ(Num("ds_map_size", {m}), 1);
    EXPECT_EQ(Num("ds_map_find_value", {m, "a"}), 3);  // the first of two equal keys wins
}

TEST_F(DsText, UnsupportedKindsAndMarks) {
    int l = (int)Num("ds_list_create", {});
    Val st;
    // A struct is a kind the text form cannot carry, which makes it the sample for the fallback.
    RValue_NewStruct(st.v);
    Call("ds_list_add", {l, st});
    std::string text = Call("ds_list_write", {l}).str();
    EXPECT_TRUE(LineSeen("Attempting to WriteValue for unsupported type 6"));
    // The entry is still counted and its kind 6 written, but no payload follows, so a reader can
    // step over it and stay aligned.
    EXPECT_EQ(text, "2F0100000100000006000000");
    int r = (int)Num("ds_list_create", {});
    Call("ds_list_read", {r, text});
    // The unsupported entry comes back as undefined instead of being dropped, so the positions of
    // other entries would not shift.
    EXPECT_TRUE(Call("ds_list_find_value", {r, 0}).undefined());
    EXPECT_TRUE(LineSeen("Attempting to ReadValue for unsupported type 6"));

    int m = (int)Num("ds_map_create", {});
    int nested = (int)Num("ds_list_create", {});
    Call("ds_map_add_list", {m, "n", nested});
    int m2 = (int)Num("ds_map_create", {});
    // The text carries the list's index as an ordinary number without the mark. The copy therefore
    // does not own the list, and destroying m2 below must leave it alive.
    Call("ds_map_read", {m2, Call("ds_map_write", {m}).str()});
    EXPECT_FALSE(Call("ds_map_is_list", {m2, "n"}).v.val != 0);
    Call("ds_map_destroy", {m2});
    EXPECT_EQ(Num("ds_exists", {nested, 2}), 1);

    // Wrong ids: a list keeps its contents; a map ends empty.
    Call("ds_list_read", {r, Call("ds_map_write", {m}).str()});
    EXPECT_EQ(Num("ds_list_size", {r}), 1);
    int g = (int)Num("ds_grid_create", {1, 1});
    Call("ds_grid_read", {g, Call("ds_list_write", {r}).str()});
    EXPECT_EQ(Num("ds_grid_width", {g}), 1);
    // The map still holds "n" here, so a size of 0 shows that a map is emptied even when the id
    // turns out wrong, unlike the list and the grid above.
    Call("ds_map_read", {m, Call("ds_list_write", {r}).str()});
    EXPECT_EQ(Num("ds_map_size", {m}), 0);

    // The colon form: flags, key and value as hex.
    Call("ds_map_read", {m, "0:3FF0000000000000:4000000000000000,3:6B6579:76616C"});
    // In the entry with flags 0 both parts are doubles with the high byte first: 3FF0000000000000
    // is 1.0 and 4000000000000000 is 2.0. With flags 3 both are text bytes, 6B6579 for "key" and
    // 76616C for "val".
    EXPECT_EQ(Num("ds_map_find_value", {m, 1.0}), 2);
    EXPECT_EQ(Call("ds_map_find_value", {m, "key"}).str(), "val");
}

TEST_F(DsText, DamagedCountsAreCappedAtTheBytesThatRemain) {
    struct Case {
        const char* name;
        const char* reader;
        const char* create;
        // Counts are little-endian, so FFFFFF7F is 2147483647. In the first case four bytes follow
        // it, which caps the list at four entries. In the grid case both sides are 65536, whose
        // product, 2 to the power 32, wraps to 0 in 32 bits and would slip past a check done in
        // that width.
        std::string text;
        double size;  // after the read
        bool error;
    } cases[] = {
        {"list count beyond the text: one zero per remaining byte", "ds_list_read", "ds_list_create", "2F010000FFFFFF7F00000000", 4, false},
        {"negative list count", "ds_list_read", "ds_list_create", "2F010000FFFFFFFF", 0, false},
        {"stack count beyond the text", "ds_stack_read", "ds_stack_create", "67000000FFFFFF7F", 0, false},
        {"queue head past tail is rejected", "ds_queue_read", "ds_queue_create", "CB000000010000000200000002000000" "0000000000000000000000000000000000000000", 0, false},
        {"queue slots beyond the text", "ds_queue_read", "ds_queue_create", "CB00000000000000000000000000FF7F", 0, false},
        {"priority count beyond the text", "ds_priority_read", "ds_priority_create", "F70100000000FF7F", 0, false},
        {"map count beyond the text", "ds_map_read", "ds_map_create", "930100000000FF7F", 0, false},
        // more cells than the text can hold: refused as a wrong id is, the grid left as it was
        {"grid width x height overflows 32 bits", "ds_grid_read", "ds_grid_create", "5B02000000000100000001000000000000000000", 2, false},
        {"array count beyond the text", "ds_list_read", "ds_list_create", "2F0100000100000002000000FFFFFF7F", 1, false},
    };
    // Each structure held one entry before the read.
    struct Kind {
        const char* create;
        // Null for the grid, which has its cells as soon as it is created.
        const char* fill;
        const char* size;
    } const kinds[] = {{"ds_list_create", "ds_list_add", "ds_list_size"},
                       {"ds_stack_create", "ds_stack_push", "ds_stack_size"},
                       {"ds_queue_create", "ds_queue_enqueue", "ds_queue_size"},
                       {"ds_priority_create", "ds_priority_add", "ds_priority_size"},
                       {"ds_map_create", "ds_map_add", "ds_map_size"},
                       {"ds_grid_create", nullptr, "ds_grid_width"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Errors().clear();
        const Kind* kind = nullptr;
        // The names are compared as strings because equal literals need not share an address.
        for (const Kind& k : kinds)
            if (std::string(k.create) == c.create) kind = &k;
        ASSERT_NE(kind, nullptr);
        const bool grid = std::string(c.create) == "ds_grid_create";
        // A 2 x 2 grid has a width of 2, the size its case expects to find unchanged after the
        // refused read.
        int index = grid ? (int)Num(c.create, {2, 2}) : (int)Num(c.create, {});
        // The same two arguments suit every kind: list, stack and queue take them as two values,
        // the priority queue as value and priority, the map as key and value.
        if (kind->fill) Call(kind->fill, {index, 1, 1});
        // Without something in the structure beforehand, an expected size of 0 would pass even if
        // the read did nothing.
        EXPECT_GT(Num(kind->size, {index}), 0);
        Call(c.reader, {index, c.text});
        EXPECT_EQ(ErrorSeen("the text form is damaged"), c.error);
        EXPECT_EQ(Num(kind->size, {index}), c.size);
    }
    Errors().clear();
    // 100000 x 100000 is 10 to the power 10 cells, more than 32 bits can count. Creation reports
    // the error and returns -1 in place of an index.
    EXPECT_EQ(Num("ds_grid_create", {100000, 100000}), -1);
    EXPECT_TRUE(ErrorSeen("ds_grid_create: grid size 100000 x 100000 is too large"));
}
