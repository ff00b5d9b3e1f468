// JSON: script values to text and back, the RFC 8259 grammar, ds_map conversions and the
// json_* built-ins.
#include <json-c/json.h>

#include <cmath>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Json.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "builtin_call.h"

namespace {

// Sizes the array from the list first, then assigns each item into its cell, so nested Arr and
// Struct values can be passed as items.
Val Arr(std::initializer_list<Val> items) {
    Val v;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&v.v, (int)items.size());
    int i = 0;
    for (const Val& item : items) RValue_Assign(&a->m_items[i++], &item.v);
    return v;
}

// JS_NewObject must run first, as it sets the pObj that the members are added to.
Val Struct(std::initializer_list<std::pair<const char*, Val>> members) {
    Val v;
    JS_NewObject(&v.v);
    for (auto& m : members) v.v.pObj->AddRValue(m.first, &m.second.v);
    return v;
}

// Gives an untouched Val when s is no struct or lacks the member, so nested calls such as
// Member(Member(s, "e"), "f") stay valid when the outer lookup fails.
Val Member(const Val& s, const char* name) {
    Val out;
    if (s.kind() != VALUE_OBJECT) return out;
    RValue* cell = ZKObjectBase_FindVarByName(s.v.pObj, name);
    if (cell) RValue_Assign(&out.v, cell);
    return out;
}

// Looks the key up through a temporary string value, freed before returning. The result points
// into the map's own entry: callers can change the value in place, but must not use the pointer
// once the map is destroyed. Null means no such map or no such key.
RValue* MapValue(int index, const char* key) {
    CDS_Map* map = DsMap_Get(index);
    if (!map) return nullptr;
    RValue k;
    k.kind = VALUE_UNDEFINED;
    k.v64 = 0;
    RValue_AssignString(&k, key);
    CHashEntry* e = map->Find(&k);
    RValue_Free(&k);
    return e ? &e->value : nullptr;
}

}  // namespace

using Json = BuiltinFiles;

TEST_F(Json, StringifyScalarsAndContainers) {
    Val self = Arr({Val(1)});
    // The assignment replaces the 1. The writer prints null where it meets an array it is already
    // inside, which gives [null].
    RValue_Assign(&self.v.pArray->m_items[0], &self.v);  // an array that contains itself
    // Reals are printed with up to 17 significant digits, so 1e-7 shows its nearest double, and
    // integral ones keep ".0". An int64 beyond 2^53 becomes a marker string with its hexadecimal
    // bits: 2^53 + 1 is 20000000000001, and its negative is in two's complement. 4294967296 fits a
    // double exactly and prints as a real, while 12 stays an integer. The bool's payload is the
    // bit pattern of the double 1.0, hence true.
    struct {
        const char* label;
        Val value;
        const char* text;
    } cases[] = {
        {"integral real", Val(3), "3.0"},
        {"seventeen digits", Val(0.1), "0.10000000000000001"},
        {"large real", Val(1e21), "1e+21"},
        {"negative fraction", Val(-2.5), "-2.5"},
        {"NaN marker", Val(std::nan("")), "\"@@nan$$\""},
        {"infinity marker", Val(INFINITY), "\"@@infinity$$\""},
        {"negative infinity marker", Val(-INFINITY), "\"@@-infinity$$\""},
        {"int64 beyond doubles", Val::Kind(VALUE_INT64, (1LL << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {"negative int64 beyond doubles", Val::Kind(VALUE_INT64, -((1LL << 53) + 1)), "\"@i64@ffdfffffffffffff$i64$\""},
        {"int64 a double holds", Val::Kind(VALUE_INT64, 4294967296LL), "4294967296.0"},
        {"small int64", Val::Kind(VALUE_INT64, 12), "12"},
        {"int32", Val::Kind(VALUE_INT32, 7), "7"},
        {"bool", Val::Kind(VALUE_BOOL, 0x3FF0000000000000LL), "true"},
        {"undefined", Val(), "null"},
        {"null pointer", Val::Kind(VALUE_PTR, 0), "null"},
        {"escapes", Val("a/b\"c\\d\n\t\x01"), "\"a\\/b\\\"c\\\\d\\n\\t\\u0001\""},
        {"utf-8 unchanged", Val("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"nested arrays", Arr({Val(1), Val("a"), Arr({Val(2.5)})}), "[1.0,\"a\",[2.5]]"},
        {"a third", Val(1.0 / 3), "0.33333333333333331"},
        {"tiny real", Val(1e-7), "9.9999999999999995e-08"},
        {"array inside itself", self, "[null]"},
        {"struct", Struct({{"Type", Val("Ping")}}), "{\"Type\":\"Ping\"}"},
    };
    for (auto& c : cases) EXPECT_EQ(Call("json_stringify", {c.value}).str(), c.text) << c.label;
    Val none;
    RValue_Assign(&self.v.pArray->m_items[0], &none.v);  // break the cycle
}

TEST_F(Json, StringifyStructsSkipMethodsAndPrettyPrints) {
    Val s = Struct({{"n", Val(3)}, {"u", Val()}, {"b", Val::Kind(VALUE_BOOL, 0)}});
    Val method;
    RValue_NewMethodObject(method.v);
    s.v.pObj->AddRValue("m", &method.v);
    // The output is parsed again instead of compared as text, so the check does not depend on
    // member order.
    json_object* o = Json_Parse(Call("json_stringify", {s}).str().c_str());
    ASSERT_NE(o, nullptr);
    // The three members are n, u and b: an undefined member is still written, as null, while the
    // method m is left out.
    EXPECT_EQ(json_object_object_length(o), 3);
    json_object* n = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(o, "n", &n));
    EXPECT_EQ(json_object_get_double(n), 3.0);
    EXPECT_FALSE(json_object_object_get_ex(o, "m", nullptr));
    // Releases the whole tree. The pointer n is borrowed from it and must not be used after this.
    json_object_put(o);

    // A true second argument turns on pretty printing: two spaces for each level, no blank after
    // the colon, and a line break even inside an empty array.
    EXPECT_EQ(Call("json_stringify", {Struct({{"a", Val(1)}}), Val(1)}).str(), "{\n  \"a\":1.0\n}");
    EXPECT_EQ(Call("json_stringify", {Arr({Arr({})}), Val(1)}).str(), "[\n  [\n  ]\n]");
    Call("json_stringify");
    EXPECT_TRUE(ErrorSeen("json_stringify expects a parameter"));
}

TEST_F(Json, ParseBuildsStructsArraysAndNumbers) {
    Val s = Call("json_parse", {"{\"a\":null,\"b\":true,\"c\":[1,2],\"d\":5000000000,\"e\":{\"f\":\"g\"},"
                                "\"n\":\"@@nan$$\",\"i\":\"@i64@20000000000001$i64$\",\"u\":\"\\u00e9\\ud83d\\ude00\"}"});
    ASSERT_EQ(s.kind(), VALUE_OBJECT);
    Val a = Member(s, "a");
    // A JSON null inside a struct becomes a null pointer value, not undefined, and true becomes
    // the real 1.0.
    EXPECT_EQ(a.kind(), VALUE_PTR);
    EXPECT_EQ(a.v.ptr, nullptr);
    EXPECT_EQ(Member(s, "b").kind(), VALUE_REAL);
    EXPECT_EQ(Member(s, "b").real(), 1.0);
    Val c = Member(s, "c");
    ASSERT_EQ(c.kind(), VALUE_ARRAY);
    ASSERT_EQ(c.v.pArray->m_length, 2);
    EXPECT_EQ(c.v.pArray->m_items[1].val, 2.0);
    Val d = Member(s, "d");
    EXPECT_EQ(d.kind(), VALUE_INT64);
    EXPECT_EQ(d.v.v64, 5000000000LL);
    EXPECT_EQ(Member(Member(s, "e"), "f").str(), "g");
    EXPECT_TRUE(std::isnan(Member(s, "n").real()));
    // The marker written for large int64 values is decoded back to the same integer, so no digits
    // are lost through a double.
    EXPECT_EQ(Member(s, "i").v.v64, (1LL << 53) + 1);
    // The surrogate pair d83d de00 is joined into one code point, written as the four UTF-8 bytes
    // F0 9F 98 80; e9 becomes C3 A9.
    EXPECT_EQ(Member(s, "u").str(), "\xC3\xA9\xF0\x9F\x98\x80");
    // The kind follows the size: 2147483647, the largest int32, is still a real, 3000000000
    // becomes an int64, and 2^64 - 1 exceeds int64 and falls back to a real, rounded to the
    // nearest double.
    EXPECT_EQ(Call("json_parse", {"2147483647"}).kind(), VALUE_REAL);
    EXPECT_EQ(Call("json_parse", {"3000000000"}).kind(), VALUE_INT64);
    EXPECT_EQ(Call("json_parse", {"18446744073709551615"}).real(), 18446744073709551615.0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Json, RoundTripOfNestedValues) {
    Val v = Struct({{"list", Arr({Val(1.5), Val("x"), Struct({{"deep", Arr({Val(-1e-7)})}})})},
                    {"big", Val::Kind(VALUE_INT64, INT64_MIN + 1)},
                    {"inf", Val(-INFINITY)}});
    // Comparing the second text with the first covers the whole value at once. The 17 digits let
    // -1e-7 come back as the same double, and the markers do the same for the infinity and the
    // large integer.
    std::string text = Call("json_stringify", {v}).str();
    Val back = Call("json_parse", {text});
    EXPECT_EQ(Call("json_stringify", {back}).str(), text);
    EXPECT_EQ(Member(back, "big").kind(), VALUE_INT64);
    EXPECT_EQ(Member(back, "big").v.v64, INT64_MIN + 1);
    Val list = Member(back, "list");
    ASSERT_EQ(list.kind(), VALUE_ARRAY);
    ASSERT_EQ(list.v.pArray->m_length, 3);
    EXPECT_EQ(RValue_Kind(&list.v.pArray->m_items[2]), VALUE_OBJECT);
}

TEST_F(Json, ParseErrors) {
    // A lone null is refused too, although null is accepted inside a container. The errors are
    // cleared on each pass so that a message from an earlier text cannot satisfy the check.
    for (const char* bad : {"{\"a\":", "[1 2]", "null", "", "{a:1}", "/* c */"}) {
        Errors().clear();
        Val r = Call("json_parse", {bad});
        EXPECT_EQ(r.kind(), VALUE_UNDEFINED) << bad;
        EXPECT_TRUE(ErrorSeen("JSON parse error")) << bad;
    }
    // Fixes the nesting limit from both sides: 128 open brackets are read, 129 are an error.
    std::string deep128(128, '['), deep129(129, '[');
    deep128 += std::string(128, ']');
    deep129 += std::string(129, ']');
    Errors().clear();
    EXPECT_EQ(Call("json_parse", {deep128}).kind(), VALUE_ARRAY);
    EXPECT_EQ(Call("json_parse", {deep129}).kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(ErrorSeen("JSON parse error"));
    std::string huge(200000, '[');  // far too deep: refused without exhausting the stack
    EXPECT_EQ(Call("json_parse", {huge}).kind(), VALUE_UNDEFINED);
    Errors().clear();
    Call("json_parse", {5});
    EXPECT_TRUE(ErrorSeen("json_parse : expects a string argument"));
    Errors().clear();
    // A string value with a null pointer gives undefined without a message, unlike the number 5
    // above, which is reported as a wrong argument type.
    EXPECT_EQ(Call("json_parse", {Val::Kind(VALUE_STRING, 0)}).kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(Errors().empty());
}

// The texts json-c's tokener takes in its default (non-strict) mode: standard JSON (in the
// manner of JSONTestSuite's y_ cases) and its lenient forms; and those it refuses.
TEST(JsonGrammar, TheTokenerTakesStandardJsonAndItsLenientForms) {
    // Includes the awkward valid cases: a number too large for a double, a repeated key, and
    // blanks around the value.
    const char* standard[] = {
        "[]", "{}", "[[]]", " [1] ", "\t\r\n{\"a\":1}\n", "0", "-0", "1.5e-3", "1E+2", "-12.0e10", "\"\"",
        "\"\\u0041\\n\\/\\\\\\\"\"", "\"\\ud83d\\ude00\"", "true", "false", "[null]", "{\"a\":[{}],\"b\":{\"c\":null}}",
        "[1e400]", "[\"\xC3\xA9\"]", "{\"a\":1,\"a\":2}", "[-1,0.5,1e9]",
    };
    // Trailing commas, single quotes, leading zeros, unfinished exponents, raw control characters,
    // comments, and further text after a complete value.
    const char* lenient[] = {
        "[1,]", "{\"a\":1,}", "{'a':1}", "['a']", "[01]", "[1.]", "[NaN]", "[Infinity]", "[-Infinity]", "[TRUE]",
        "[\"a\tb\"]", "[\"\x01\"]", "[1e]", "[1e+]", "/* c */ []", "[] // c", "[1] x", "[1]]", "{}{}",
    };
    // Leniency ends at unquoted keys, missing commas or colons, bad escapes and texts cut short. A
    // lone null counts as refused because json-c represents it by a null pointer, the same result
    // as a failure.
    const char* rejected[] = {
        "", " ", "[", "]", "[,1]", "{a:1}", "[.5]", "[+1]", "[0x10]", "[1 2]", "{\"a\" 1}", "{\"a\":}",
        "[\"\\x\"]", "[\"\\u12\"]", "tru", "nul", "[true", "\"abc", "[-]", "{\"a\":1 \"b\":2}", "null",
    };
    // Runs both readers on the text and returns the direct reader's answer once the two have been
    // compared, so the three loops below test both. json_object_put accepts null, so a failed
    // parse needs no branch.
    auto parses = [](const char* text) {
        json_object* o = Json_Parse(text);
        json_object_put(o);
        RValue v;
        RValue_SetUndefined(&v);
        const bool read = Json_ReadValue(&v, text, std::strlen(text));
        RValue_Free(&v);
        EXPECT_EQ(o != nullptr, read) << "the direct reader and json-c differ on " << text;
        return read;
    };
    for (const char* text : standard) EXPECT_TRUE(parses(text)) << text;
    for (const char* text : lenient) EXPECT_TRUE(parses(text)) << text;
    for (const char* text : rejected) EXPECT_FALSE(parses(text)) << text;
}

TEST_F(Json, DecodeMakesMapsAndWrapsOtherText) {
    // json_decode returns the index of a map. A top-level array has no keys, so it is stored as a
    // list under "default".
    int list = (int)Call("json_decode", {"[1,2]"}).real();
    ASSERT_GE(list, 0);
    RValue* d = MapValue(list, "default");
    ASSERT_NE(d, nullptr);
    // The mark is a bit in the kind word beside the base kind, and val then holds the index of the
    // nested list.
    EXPECT_TRUE(d->kind & DS_MARK_LIST);
    CDS_List* l = DsList_Find((int)d->val);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Size(), 2);
    EXPECT_EQ(l->GetItem(1)->val, 2.0);

    // Input that is not a JSON container is kept as one text under "default". The number 7 arrives
    // as "7.00", and a leading byte order mark is dropped.
    struct {
        Val input;
        std::string text;
    } wrapped[] = {
        {Val("hello"), "hello"},
        {Val(7), "7.00"},
        {Val("{not json}"), "{not json}"},
        {Val("\xEF\xBB\xBFplain"), "plain"},
    };
    for (auto& c : wrapped) {
        int m = (int)Call("json_decode", {c.input}).real();
        ASSERT_GE(m, 0) << c.text;
        RValue* v = MapValue(m, "default");
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(RValue_GetStringText(v), c.text);
        EXPECT_EQ(DsMap_Get(m)->Size(), 1) << c.text;
        DsMap_DestroyIndex(m);
    }

    // Unlike json_parse, json_decode limits 3000000000 to 2147483647. A null also differs by
    // place: it is a pointer value in a map but undefined in a list.
    int m = (int)Call("json_decode", {"{\"big\":3000000000,\"n\":null,\"o\":{\"k\":true},\"a\":[null]}"}).real();
    EXPECT_EQ(MapValue(m, "big")->val, 2147483647.0);
    EXPECT_EQ(RValue_Kind(MapValue(m, "n")), VALUE_PTR);
    EXPECT_TRUE(MapValue(m, "o")->kind & DS_MARK_MAP);
    CDS_List* nulls = DsList_Find((int)MapValue(m, "a")->val);
    ASSERT_NE(nulls, nullptr);
    EXPECT_EQ(RValue_Kind(nulls->GetItem(0)), VALUE_UNDEFINED);
    EXPECT_EQ(Call("json_decode", {Val::Kind(VALUE_STRING, 0)}).real(), -1);
    // Text that is no JSON string body, also one whose quotes would add keys, gives no map.
    for (const char* text : {"he said \"}, \"x\": {\"", "say \"hi\"", "C:\\path", "{\"a\":1"})
        EXPECT_EQ(Call("json_decode", {text}).real(), -1) << text;
}

TEST_F(Json, EncodeAndWriteJsonOfAMap) {
    // Each entry is given as key, number and string; with a null string the number is stored.
    int m = DsMap_CreateEx(1, "a", 1.0, (const char*)nullptr);
    EXPECT_EQ(Call("json_encode", {m}).str(), "{\"a\":1.0}");
    char* text = nullptr;
    // This writer puts blanks around the braces and after the colon, where json_encode prints the
    // compact form. The caller owns the text and frees it with MemoryManager_Free.
    DsMap_WriteJSON(m, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{ \"a\": 1.0 }");
    MemoryManager_Free(text);
    EXPECT_EQ(Call("json_encode", {-1}).str(), "");
    EXPECT_EQ(Call("json_encode", {99999}).str(), "");

    // Reading into an existing map adds the keys to it and returns -1 even on success, so the
    // result cannot be used to detect failure. With -1 as target an object text makes a new map
    // and returns its index, while an array text makes none.
    EXPECT_EQ(DsMap_ReadJSON("{\"b\":2}", m), -1);
    EXPECT_EQ(MapValue(m, "b")->val, 2.0);
    EXPECT_EQ(DsMap_ReadJSON("[1]", -1), -1);
    int fresh = DsMap_ReadJSON("{\"c\":\"d\"}", -1);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(RValue_GetStringText(MapValue(fresh, "c")), std::string("d"));

    // A map holding itself prints the inner occurrence as null.
    RValue self;
    // Builds a reference to m by hand: the index as a real, plus the map mark. AddCString first
    // creates the entry "z" so that MapValue has a cell to overwrite.
    self.val = (double)m;
    self.flags = 0;
    self.kind = VALUE_REAL | DS_MARK_MAP;
    DsMap_Get(m)->AddCString("z", 0, nullptr);
    RValue_Assign(MapValue(m, "z"), &self);
    std::string printed = Call("json_encode", {m}).str();
    EXPECT_NE(printed.find("\"z\":null"), std::string::npos) << printed;
    // Dropping the mark turns the entry into a plain number, so it no longer refers to the map.
    MapValue(m, "z")->kind = VALUE_REAL;  // unlink before the map is destroyed
    DsMap_DestroyIndex(m);
    DsMap_DestroyIndex(fresh);
}

TEST_F(Json, ParseToValue) {
    Val v;
    EXPECT_TRUE(Json_ParseToValue(&v.v, "{\"x\":[true]}"));
    EXPECT_EQ(v.kind(), VALUE_OBJECT);
    // A failed parse also replaces the old value: the struct from the first call is gone and v is
    // undefined. A null text counts as success and gives undefined.
    EXPECT_FALSE(Json_ParseToValue(&v.v, "{x}"));
    EXPECT_EQ(v.kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(Json_ParseToValue(&v.v, nullptr));
    EXPECT_EQ(v.kind(), VALUE_UNDEFINED);
}

// The direct writer prints exactly what json-c prints for the objects Json_FromRValue makes.
TEST_F(Json, DirectWriterMatchesJsonCForEveryFlag) {
    // The string holds a slash, a quote and a control character, so the map path has to escape as
    // well.
    int inner = DsMap_CreateEx(2, "k", 1.0, (const char*)nullptr, "s", 0.0, "v/\"\x02");
    int outer = DsMap_CreateEx(1, "n", 2.5, (const char*)nullptr);
    RValue nested;
    nested.val = inner;
    nested.flags = 0;
    nested.kind = VALUE_REAL | DS_MARK_MAP;
    DsMap_Get(outer)->AddCString("m", 0, nullptr);
    RValue_Assign(MapValue(outer, "m"), &nested);
    // The mark is added after construction, so that the writers follow val as a map index instead
    // of printing a number.
    Val mapRef = Val::Kind(VALUE_REAL, 0);
    mapRef.v.val = outer;
    mapRef.v.kind = VALUE_REAL | DS_MARK_MAP;

    Val values[] = {
        Val(0.1), Val(-0.0), Val(1e300), Val(123456789.0), Val(""), Val("\t\b\f\r\n\\/\x1f"),
        Arr({}), Struct({}), Arr({Arr({}), Struct({})}),
        Struct({{"a", Arr({Val(1), Struct({{"b", Val("c")}, {"e", Arr({})}})})}, {"d", Val::Kind(VALUE_INT64, 1LL << 60)}}),
        Arr({Val::Kind(VALUE_BOOL, 0), Val(), Val::Kind(VALUE_INT32, -5), Val::Kind(VALUE_REF, 77)}),
        mapRef,
    };
    for (int flags : {JSON_PRINT_PLAIN, JSON_PRINT_SPACED, JSON_PRINT_PRETTY}) {
        for (const Val& v : values) {
            json_object* o = Json_FromRValue(&v.v);
            std::string viaJsonC = Json_Print(o, flags);
            json_object_put(o);
            EXPECT_EQ(Json_Stringify(&v.v, flags), viaJsonC) << "flags " << flags;
        }
    }
    char* text = nullptr;
    DsMap_WriteJSON(outer, &text);
    // DsMap_WriteJSON takes no flags, so its text is compared with the spaced form of the map's
    // json-c tree.
    json_object* o = DsMap_ToJson(DsMap_Get(outer));
    EXPECT_EQ(std::string(text), Json_Print(o, JSON_PRINT_SPACED));
    json_object_put(o);
    MemoryManager_Free(text);
    DsMap_DestroyIndex(outer);
}

// The direct reader gives the values json-c's tree gives, and fails where it fails.
TEST_F(Json, ReaderMatchesTheJsonCPath) {
    // The numbers sit on both sides of the int32 and int64 limits and of the double range. The
    // strings include lone surrogates, embedded zeros, and near misses of the markers, such as one
    // with a trailing blank.
    const char* texts[] = {
        "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}", "[0,-0,1.5,-2e-3,1E2,1e400,-1e400,1e-400]",
        "[2147483647,2147483648,-2147483647,-2147483648,9223372036854775807,9223372036854775808,"
        "-9223372036854775809,18446744073709551616,123456789012345678901234567890]",
        "[\"\\u00e9\",\"\\ud83d\\ude00\",\"\\ud800\",\"\\udc00x\",\"\\ud800\\u0041\",\"a\\u0000b\",\"\\/\\b\\f\\n\\r\\t\"]",
        "[\"@@nan$$\",\"@@infinity$$\",\"@@-infinity$$\",\"@i64@ff$i64$\",\"@i64@$i64$\",\"@@nan$$ \"]",
        "{\"dup\":1,\"dup\":2,\"x\":{}}", " \t\n[ [ ] , { } ]\r\n", "\"top\"", "42", "-7.25", "true", "null", "[1,]",
        "{\"a\":1}x", "[\"\x01\"]", "{\"k\":[1,2,{\"z\":[[[]]]}]}",
        // Keys and texts with and without escapes side by side, and texts cut short.
        "{\"plain\":\"x\",\"k\\u0041\":\"a\\\"b\",\"\":\"\",\"a\\nb\":{\"plain\":[\"\",\"q\\u0000r\",\"z\"]}}",
        "[\"abc", "[\"abc\\", "{\"abc", "[\"ab\\u00", "\"\"",
    };
    for (const char* text : texts) {
        Val direct, viaTree;
        bool a = Json_ReadValue(&direct.v, text, std::strlen(text));
        json_object* o = Json_Parse(text);
        // Success is noted before the tree is released, since o must not be relied on afterwards.
        bool b = o != nullptr;
        if (o) Json_ToRValue(&viaTree.v, o);
        json_object_put(o);
        EXPECT_EQ(a, b) << text;
        if (a && b) {
            // Comparing printed text also catches differing number kinds, because a real 1 prints
            // as 1.0 and an int32 1 as 1. Values are compared only when both readers succeeded.
            EXPECT_EQ(Json_Stringify(&direct.v, 0), Json_Stringify(&viaTree.v, 0)) << text;
        }
    }
}

namespace {

// Every structure json_decode made, reached from a map: keys in iteration order, each value with
// its kind word (marks included) and, for a nested structure, its index and contents.
void DumpStructure(int index, bool isMap, std::string& out, int depth = 0) {
    // The index is part of the dump, so two results match only if nested structures were also
    // created in the same order.
    out += (isMap ? "map " : "list ") + std::to_string(index) + " {";
    auto value = [&](const RValue* v) {
        char kind[16];
        std::snprintf(kind, sizeof kind, "%08x:", v->kind);
        out += kind;
        // RValue_Kind leaves out the marks, so a nested structure is printed as its index here and
        // then followed by its contents below. The raw kind word above still shows the marks.
        const uint32_t k = RValue_Kind(v);
        if (k == VALUE_STRING) out += std::string("\"") + RValue_GetStringText(v) + "\"";
        else if (k == VALUE_REAL) {
            char number[40];
            // Seventeen significant digits tell any two different finite doubles apart.
            std::snprintf(number, sizeof number, "%.17g", v->val);
            out += number;
        }
        // The depth bound ends the recursion if a structure contains itself, and it lies above the
        // 140 nested arrays used below.
        if (depth < 200 && (v->kind & DS_MARK_MAP)) DumpStructure((int)v->val, true, out, depth + 1);
        if (depth < 200 && (v->kind & DS_MARK_LIST)) DumpStructure((int)v->val, false, out, depth + 1);
        out += ",";
    };
    if (isMap) {
        CDS_Map* map = DsMap_Get(index);
        if (!map) {
            // A dead index is written as "missing", which keeps it distinct from an empty
            // structure.
            out += "missing}";
            return;
        }
        // The nodes are taken in the map's own order without sorting, so a different iteration
        // order shows up as a different dump.
        for (CHashNode* n = map->FirstNode(); n; n = map->NextNode(n)) {
            value(&n->entry->key);
            out += "=";
            value(&n->entry->value);
        }
    } else {
        CDS_List* list = DsList_Find(index);
        if (!list) {
            out += "missing}";
            return;
        }
        for (int i = 0; i < list->Size(); ++i) value(list->GetItem(i));
    }
    out += "}";
}

}  // namespace

// json_decode reads an object text straight into maps and lists: the same structures, values,
// iteration order and index numbers as json-c's tree converted by DsMap_FromJson, for standard
// JSON and for every text the direct reader leaves to json-c (its lenient forms, a key given
// twice, nesting past the depth limit).
TEST_F(Json, DecodeOfAnObjectMatchesTheJsonCPath) {
    // An object around 140 nested arrays goes past the 128 levels json_parse accepts.
    std::string deep = "{\"d\":";
    for (int i = 0; i < 140; ++i) deep += "[";
    for (int i = 0; i < 140; ++i) deep += "]";
    deep += "}";
    // Builds {"k0":0,"k1":1, and so on up to k2999, to compare iteration order on a large map as
    // well.
    std::string wide = "{";
    for (int i = 0; i < 3000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide += "}";
    const std::string texts[] = {
        "{}", " {\"a\":1} ", "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"},\"n\":null}",
        "{\"l\":[[],{},[{}],{\"x\":[1,{\"y\":{}}]}],\"m\":{\"p\":[],\"q\":{}}}",
        "{\"n\":[0,-0,1.5,-2e-3,1E2,1e400,-1e400,1e-400,2147483647,2147483648,-2147483648,-2147483649,"
        "9223372036854775807,9223372036854775808,-9223372036854775809,18446744073709551616]}",
        "{\"s\":[\"\\u00e9\",\"\\ud83d\\ude00\",\"\\ud800\",\"a\\u0000b\",\"\\/\\b\\f\\n\\r\\t\",\"@@nan$$\",\"@@infinity$$\","
        "\"@i64@ff$i64$\"],\"k\\u0041\":1,\"\":2,\"a\\u0000z\":3}",
        // A key given twice: json-c keeps the last value, and no structure of the first.
        "{\"dup\":{\"x\":[1]},\"dup\":[2],\"after\":{}}", "{\"a\":{\"k\":1,\"k\":{}},\"b\":[]}",
        "{\"a\\u0000x\":1,\"a\\u0000y\":2}",
        // json-c's lenient forms.
        "{'a':1}", "{\"a\":1,}", "{/* c */\"a\":1}", "{\"a\":NaN,\"b\":-Infinity}", "{\"a\":01}", "{\"a\":[1,]}",
        "{\"a\":1}\v", "{\"a\":\"\x01\"}",
        deep, wide,
    };
    for (const std::string& text : texts) {
        const int direct = (int)Call("json_decode", {text.c_str()}).real();
        std::string a;
        if (direct >= 0) DumpStructure(direct, true, a);
        // The first result is destroyed before the second is made, so that its index numbers are
        // free again. If it stayed alive, the second conversion could not receive the same numbers
        // and the comparisons below would fail.
        if (direct >= 0) DsMap_DestroyIndex(direct);
        const int viaTree = DsMap_ReadJSON(text.c_str(), -1);
        std::string b;
        if (viaTree >= 0) DumpStructure(viaTree, true, b);
        if (viaTree >= 0) DsMap_DestroyIndex(viaTree);
        // Two refusals also agree: both indices are then -1 and both dumps stay empty. The text is
        // cut to 200 characters to keep the message for the wide object readable.
        EXPECT_EQ(direct, viaTree) << text.substr(0, 200);
        EXPECT_EQ(a, b) << text.substr(0, 200);
    }
}
