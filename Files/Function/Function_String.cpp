// String built-ins (see Function_String.h). The text algorithms are in Function_StringCore.
#include "Files/Function/Function_String.h"

#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_StringCore.h"
#include "Files/Function/Function_UTF8.h"
#include "Platform/MemoryManager.h"

// Implements the script-facing string functions as thin wrappers: each handler reads its
// arguments, passes plain text to the StringCore routines and stores what comes back in the result
// value. Replacing and joining work differently, measuring the final size first and writing the
// text once into a block that the string record takes over. Two helpers turn values of any kind
// into text, one as display text and one that keeps a string's own characters. Handlers that
// refuse their input report an error and return, some of them leaving the result as it was. The
// registration function at the end ties handlers to script names.
std::string String_FormatArgs(const char* templ, const std::vector<std::string>& args) {
    return StringCore_FormatArgs(templ ? templ : "", args);
}

// RValue_ToText writes into a buffer that it allocates through these three variables; the text
// runs from base to cursor. The buffer belongs to this function, so it is copied into a
// std::string and then freed.
std::string Builtins_DisplayText(const RValue* value) {
    char* base = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, value);
    std::string out = base ? std::string(base, static_cast<size_t>(cursor - base)) : std::string();
    MemoryManager_Free(base);
    return out;
}

// Strings skip the display route and are copied by their recorded length; a string value without a
// record or text gives an empty result.
std::string Builtins_ValueText(const RValue* value) {
    if (RValue_Kind(value) == VALUE_STRING) {
        const char* t = value->pRefString ? value->pRefString->m_text : nullptr;
        return t ? std::string(t, value->pRefString->Length()) : std::string();
    }
    return Builtins_DisplayText(value);
}

// Works in two passes: the first collects the byte offsets of the matches, the second copies the
// pieces between them. Replacing each "a" of "banana" by "oo" finds offsets 1, 3 and 5, so the new
// length is 6 + 3*2 - 3*1 = 9. The three texts must not be null, since their lengths are taken at
// once.
void String_Replace(RValue& result, const char* text, const char* sub, const char* rep, bool all) {
    size_t len = std::strlen(text), subLen = std::strlen(sub), repLen = std::strlen(rep);
    std::vector<size_t> offsets = StringCore_ReplaceOffsets(text, len, sub, subLen, all);
    // The result is built once, at its final size, in a block the new string record adopts.
    uint64_t outLen = len + static_cast<uint64_t>(offsets.size()) * repLen - offsets.size() * subLen;
    if (outLen > 0x7FFFFFFFull) {  // a text that would not fit a string record is refused
        Runtime_Error("string_replace :: result too long");
        return;
    }
    // The extra byte holds the terminator written below.
    char* out = static_cast<char*>(MM_Alloc(static_cast<size_t>(outLen) + 1));
    char* w = out;
    size_t copied = 0;
    // The offsets have to be ascending and must not overlap, because each round copies from the
    // end of the previous match up to the next one.
    for (size_t at : offsets) {
        std::memcpy(w, text + copied, at - copied);
        w += at - copied;
        std::memcpy(w, rep, repLen);
        w += repLen;
        copied = at + subLen;
    }
    // The rest after the last match; with no match at all this copies the whole text.
    std::memcpy(w, text + copied, len - copied);
    w += len - copied;
    *w = 0;
    RefString* record = RefString_Adopt(out, static_cast<uint32_t>(outLen));
    // The old value is released after the last copy, so input texts that belong to it stay
    // readable while they are needed.
    RValue_Free(&result);
    result.pRefString = record;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

namespace {

// Argument text as a std::string copy (the temporary text of Arg_GetString may be reused).
std::string ArgText(int argc, RValue* args, int n) {
    // A null text becomes an empty string, which lets callers use the copy without a check.
    const char* t = Arg_GetString(argc, args, n);
    return t ? std::string(t) : std::string();
}

// Gives the handlers below the one signature that Function_Add takes; the macro is undefined again
// after the last of them.
#define STRING_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// ---- measuring, access, search and editing ----

STRING_BUILTIN(F_StringLength) {
    (void)self; (void)other;
    // Counts characters, where string_byte_length counts bytes: a two-byte UTF-8 character is 1
    // here and 2 there.
    RValue_AssignReal(&result, UTF8_Length(Arg_GetString(argc, args, 0)));
}
STRING_BUILTIN(F_StringByteLength) {
    (void)self; (void)other;
    RValue_AssignReal(&result, static_cast<double>(std::strlen(Arg_GetString(argc, args, 0))));
}
STRING_BUILTIN(F_StringCharAt) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    Builtins_SetString(result, StringCore_CharAt(s.c_str(), Arg_GetInt32(argc, args, 1)));
}
STRING_BUILTIN(F_StringOrdAt) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    // A position too far past the end gives -1: for "abc", position 5 does.
    RValue_AssignReal(&result, static_cast<double>(StringCore_OrdAt(s.c_str(), Arg_GetInt32(argc, args, 1))));
}
STRING_BUILTIN(F_StringByteAt) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    RValue_AssignReal(&result, StringCore_ByteAt(s.c_str(), Arg_GetInt32(argc, args, 1)));
}
STRING_BUILTIN(F_StringSetByteAt) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    int p = Arg_GetInt32(argc, args, 1), v = Arg_GetInt32(argc, args, 2);
    std::string out;
    // The position counts bytes from 1. When it is outside the text, the error is reported and the
    // unchanged text is still returned.
    if (!StringCore_SetByteAt(s.c_str(), p, v, &out)) {
        Runtime_Error("string_set_byte_at : index beyond end of string");
        Builtins_SetString(result, s);
        return;
    }
    Builtins_SetString(result, out);
}
STRING_BUILTIN(F_StringPos) {
    (void)self; (void)other;
    std::string sub = ArgText(argc, args, 0), s = ArgText(argc, args, 1);
    // The text to look for is the first argument and the text to search is the second; 0 means not
    // found.
    RValue_AssignReal(&result, StringCore_Pos(sub.c_str(), s.c_str()));
}
STRING_BUILTIN(F_StringPosExt) {
    (void)self; (void)other;
    std::string sub = ArgText(argc, args, 0), s = ArgText(argc, args, 1);
    // The start position counts characters, like the position returned.
    RValue_AssignReal(&result, StringCore_PosExt(sub.c_str(), s.c_str(), Arg_GetInt32(argc, args, 2)));
}
STRING_BUILTIN(F_StringLastPos) {
    (void)self; (void)other;
    std::string sub = ArgText(argc, args, 0), s = ArgText(argc, args, 1);
    RValue_AssignReal(&result, StringCore_LastPos(sub.c_str(), s.c_str()));
}
STRING_BUILTIN(F_StringLastPosExt) {
    (void)self; (void)other;
    std::string sub = ArgText(argc, args, 0), s = ArgText(argc, args, 1);
    RValue_AssignReal(&result, StringCore_LastPosExt(sub.c_str(), s.c_str(), Arg_GetInt32(argc, args, 2)));
}
STRING_BUILTIN(F_StringCopy) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    Builtins_SetString(result, StringCore_Copy(s.c_str(), Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2)));
}
STRING_BUILTIN(F_StringDelete) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    // A position below 1, a count of 0 or less, or a position beyond the text gives the text back
    // unchanged.
    Builtins_SetString(result, StringCore_Delete(s.c_str(), Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2)));
}
STRING_BUILTIN(F_StringInsert) {
    (void)self; (void)other;
    std::string sub = ArgText(argc, args, 0), s = ArgText(argc, args, 1);
    Builtins_SetString(result, StringCore_Insert(sub.c_str(), s.c_str(), Arg_GetInt32(argc, args, 2)));
}
STRING_BUILTIN(F_StringCount) {
    (void)self; (void)other;
    std::string sub = ArgText(argc, args, 0), s = ArgText(argc, args, 1);
    // Overlapping matches count, so "aa" occurs 2 times in "aaa", although string_replace_all
    // would replace just one of them.
    RValue_AssignReal(&result, StringCore_Count(sub.c_str(), s.c_str()));
}
// The argument texts stay valid for the call: strings are borrowed from the caller, other
// kinds are converted into the frame's temporary text.
STRING_BUILTIN(F_StringReplace) {
    (void)self; (void)other;
    const char* s = Arg_GetString(argc, args, 0);
    const char* sub = Arg_GetString(argc, args, 1);
    const char* rep = Arg_GetString(argc, args, 2);
    // Nulls become empty texts because String_Replace measures all three; the final false limits
    // it to the first match.
    String_Replace(result, s ? s : "", sub ? sub : "", rep ? rep : "", false);
}
STRING_BUILTIN(F_StringReplaceAll) {
    (void)self; (void)other;
    const char* s = Arg_GetString(argc, args, 0);
    const char* sub = Arg_GetString(argc, args, 1);
    const char* rep = Arg_GetString(argc, args, 2);
    String_Replace(result, s ? s : "", sub ? sub : "", rep ? rep : "", true);
}
STRING_BUILTIN(F_StringStartsWith) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0), pre = ArgText(argc, args, 1);
    RValue_AssignBool(&result, StringCore_StartsWith(s.c_str(), pre.c_str()));
}
STRING_BUILTIN(F_StringEndsWith) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0), suf = ArgText(argc, args, 1);
    RValue_AssignBool(&result, StringCore_EndsWith(s.c_str(), suf.c_str()));
}
STRING_BUILTIN(F_StringRepeat) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    // The size test below works in 64 bits and checks for a positive count first, since a negative
    // one would turn into a huge unsigned number. Three bytes repeated 1000000000 times would need
    // 3000000000 bytes, above the limit of 2147483647, so the call is refused and the result stays
    // as it was.
    int n = Arg_GetInt32(argc, args, 1);
    // A repeat whose text would not fit a string record is refused.
    if (n > 0 && s.size() * static_cast<uint64_t>(n) > 0x7FFFFFFFull) {
        Runtime_Error("string_repeat :: result too long");
        return;
    }
    Builtins_SetString(result, StringCore_Repeat(s.c_str(), n));
}
STRING_BUILTIN(F_AnsiChar) {
    (void)self; (void)other;
    // Only the low 8 bits count, so 321 gives the same character as 65, "A".
    int c = Arg_GetInt32(argc, args, 0) & 0xFF;
    char buf[2] = {static_cast<char>(c), 0};
    // Code 0 gives an empty string, as a zero byte would end the text anyway. Codes from 128 up
    // give a single raw byte, which is not a complete UTF-8 character by itself.
    Builtins_SetString(result, c == 0 ? std::string() : std::string(buf, 1));
}

// ---- conversion, templates and joining ----

STRING_BUILTIN(F_String) {
    (void)self; (void)other;
    if (argc < 1) {
        Builtins_SetString(result, std::string());
        return;
    }
    // The first argument acts as a template only if it is a string and more arguments follow. For
    // a first argument of another kind, the extra arguments are ignored and its own text is
    // returned.
    if (RValue_Kind(&args[0]) == VALUE_STRING && argc > 1) {
        std::vector<std::string> texts;
        texts.reserve(static_cast<size_t>(argc - 1));
        // Numbering starts after the template, so "{0}" stands for the second argument of the
        // call.
        for (int i = 1; i < argc; ++i) texts.push_back(ArgText(argc, args, i));
        std::string templ = Builtins_ValueText(&args[0]);
        Builtins_SetString(result, String_FormatArgs(templ.c_str(), texts));
        return;
    }
    Builtins_SetString(result, Builtins_ValueText(&args[0]));
}

// Same template rule as string with several arguments, but the replacements come from an array:
// element 0 fills "{0}". Both argument kinds are checked before the result is touched.
STRING_BUILTIN(F_StringExt) {
    (void)self; (void)other;
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("string_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) {
        Runtime_Error("string_ext :: argument 1 is not an array");
        return;
    }
    std::vector<std::string> texts;
    // An array value without storage leaves the list empty, and the template then comes back
    // unchanged.
    if (RefDynamicArrayOfRValue* a = args[1].pArray)
        for (int32_t i = 0; i < a->m_length; ++i) texts.push_back(Builtins_ValueText(&a->m_items[i]));
    std::string templ = Builtins_ValueText(&args[0]);
    Builtins_SetString(result, String_FormatArgs(templ.c_str(), texts));
}

STRING_BUILTIN(F_StringFormat) {
    (void)self; (void)other;
    // A string is passed through as it is; width and decimals apply to numbers only.
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING) {
        Builtins_SetString(result, Builtins_ValueText(&args[0]));
        return;
    }
    double x = Arg_GetReal(argc, args, 0);
    int total = Arg_GetInt32(argc, args, 1), decimals = Arg_GetInt32(argc, args, 2);
    Builtins_SetString(result, StringCore_FormatNumber(x, total, decimals));
}

// result = the texts joined, with delimiter between them (null: none), built once at its
// final size in a block the new string record adopts.
void JoinTexts(RValue& result, const std::vector<const char*>& texts, const char* delimiter) {
    // The lengths are kept from the measuring pass, so the writing pass needs no second strlen and
    // fills exactly the block that was allocated.
    std::vector<size_t> lengths(texts.size());
    size_t delimiterLength = delimiter ? std::strlen(delimiter) : 0;
    uint64_t total = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        lengths[i] = std::strlen(texts[i]);
        // The delimiter is counted before every text but the first: "a", "b" and "c" with ", "
        // need 3 + 2*2 = 7 bytes.
        total += lengths[i] + (i > 0 ? delimiterLength : 0);
    }
    if (total > 0x7FFFFFFFull) {
        // Several built-ins share this routine, so the message takes the name of the one now
        // running.
        Runtime_Error("%s :: result too long", Builtins_CurrentName());
        return;
    }
    char* out = static_cast<char*>(MM_Alloc(static_cast<size_t>(total) + 1));
    char* w = out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0 && delimiterLength) {
            std::memcpy(w, delimiter, delimiterLength);
            w += delimiterLength;
        }
        std::memcpy(w, texts[i], lengths[i]);
        w += lengths[i];
    }
    *w = 0;
    RefString* record = RefString_Adopt(out, static_cast<uint32_t>(total));
    // Released after copying, because the listed texts are borrowed pointers that could belong to
    // the old value of the result.
    RValue_Free(&result);
    result.pRefString = record;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

STRING_BUILTIN(F_StringConcat) {
    (void)self; (void)other;
    if (argc < 1) {
        Runtime_Error("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    // Argument texts stay valid for the call (borrowed strings or the frame's temporary text).
    std::vector<const char*> texts;
    texts.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const char* t = Arg_GetString(argc, args, i);
        // JoinTexts measures each entry with strlen, so a null must not get into the list.
        texts.push_back(t ? t : "");
    }
    JoinTexts(result, texts, nullptr);
}

// Joined texts of the walked elements of an array argument (with a delimiter between).
void JoinArray(RValue& result, int argc, RValue* args, int arrayArg, const std::string* delimiter) {
    // Shared by string_concat_ext and string_join_ext; arrayArg is the index of the array
    // argument. On a wrong kind the error is reported and the result is left alone, while an array
    // value without storage gives an empty text.
    if (argc <= arrayArg || RValue_Kind(&args[arrayArg]) != VALUE_ARRAY) {
        Runtime_Error("string_build_ext :: argument %d is not an array", arrayArg);
        return;
    }
    RefDynamicArrayOfRValue* a = args[arrayArg].pArray;
    std::string out;
    if (a) {
        // The optional range arguments follow directly after the array, so they start at 1 for
        // string_concat_ext and at 2 for string_join_ext.
        ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, arrayArg + 1);
        bool first = true;
        for (int32_t k = 0; k < r.count; ++k) {
            // The direction can be negative, in which case the elements are joined from back to
            // front.
            int32_t p = r.start + r.dir * k;
            // Positions outside the array add neither text nor delimiter.
            if (p < 0 || p >= a->m_length) continue;
            if (delimiter && !first) out += *delimiter;
            out += Builtins_ValueText(&a->m_items[p]);
            // Tracks whether something has been written, not whether k is 0, so skipped positions
            // at the start leave no leading delimiter.
            first = false;
        }
    }
    Builtins_SetString(result, out);
}

STRING_BUILTIN(F_StringConcatExt) {
    (void)self; (void)other;
    JoinArray(result, argc, args, 0, nullptr);
}

STRING_BUILTIN(F_StringJoin) {
    (void)self; (void)other;
    // A delimiter with nothing to join gives an empty text, not an error.
    if (argc < 2) {
        Builtins_SetString(result, std::string());
        return;
    }
    std::vector<const char*> texts;
    const char* delimiter = Arg_GetString(argc, args, 0);
    for (int i = 1; i < argc; ++i) {
        const char* t = Arg_GetString(argc, args, i);
        texts.push_back(t ? t : "");
    }
    JoinTexts(result, texts, delimiter ? delimiter : "");
}

STRING_BUILTIN(F_StringJoinExt) {
    (void)self; (void)other;
    if (argc < 2) {
        Builtins_SetString(result, std::string());
        return;
    }
    std::string delimiter = ArgText(argc, args, 0);
    // A null delimiter pointer means none, so the address is passed even when the text is empty.
    JoinArray(result, argc, args, 1, &delimiter);
}

STRING_BUILTIN(F_StringHashToNewline) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    Builtins_SetString(result, StringCore_HashToNewline(s.c_str()));
}

// ---- splitting, trimming, case and walks ----

void StoreSplit(RValue& result, const std::vector<std::string>& pieces) {
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    if (!out) return;
    // Filled from the last piece down: the first write, at the highest index, grows the array from
    // length 0 to its full size, and the later ones stay within it. No pieces means an empty
    // array.
    for (int32_t k = static_cast<int32_t>(pieces.size()) - 1; k >= 0; --k) {
        ScopedValue piece;
        // The length is passed along, so the piece does not have to be measured again.
        RValue_AssignStringLength(&piece.v, pieces[static_cast<size_t>(k)].data(),
                                  static_cast<uint32_t>(pieces[static_cast<size_t>(k)].size()));
        Builtins_ArraySet(out, k, &piece.v);
    }
}

// The one-element result: the first argument itself.
void SplitWhole(RValue& result, RValue* first) {
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    if (out) Builtins_ArraySet(out, 0, first);
}

STRING_BUILTIN(F_StringSplit) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0), d = ArgText(argc, args, 1);
    bool removeEmpty = argc >= 3 ? Arg_GetBool(argc, args, 2) : false;
    // Without a fourth argument the limit is the largest 32-bit integer, which in practice means
    // no limit.
    double maxSplits = argc >= 4 ? Arg_GetReal(argc, args, 3) : 2147483647.0;
    // No splits allowed, or nothing to split at: the answer is an array holding the original
    // value, even if empty pieces were to be removed.
    if (maxSplits <= 0 || d.empty()) {
        if (argc > 0) SplitWhole(result, &args[0]);
        return;
    }
    StoreSplit(result, StringCore_Split(s.c_str(), {d}, removeEmpty, maxSplits));
}

STRING_BUILTIN(F_StringSplitExt) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) {
        Runtime_Error("string_split_ext :: argument 1 is not an array");
        // Even after the error the caller gets an array, an empty one, so code that goes on to
        // read its length still finds one.
        Builtins_NewArray(result, 0);
        return;
    }
    std::vector<std::string> delimiters;
    // Elements that are not strings are turned into text and used as delimiters too.
    if (RefDynamicArrayOfRValue* a = args[1].pArray)
        for (int32_t i = 0; i < a->m_length; ++i) delimiters.push_back(Builtins_ValueText(&a->m_items[i]));
    bool removeEmpty = argc >= 3 ? Arg_GetBool(argc, args, 2) : false;
    double maxSplits = argc >= 4 ? Arg_GetReal(argc, args, 3) : 2147483647.0;
    if (maxSplits <= 0) {
        SplitWhole(result, &args[0]);
        return;
    }
    // An empty delimiter list needs no special case here: the split stops at once and returns the
    // text as one piece.
    StoreSplit(result, StringCore_Split(s.c_str(), delimiters, removeEmpty, maxSplits));
}

// mode 1 start, 2 end, 3 both.
void Trim(RValue& result, int argc, RValue* args, int mode, const char* name, const char* countError) {
    // Common body of the three trim built-ins. It narrows the byte range from start to end and
    // cuts the result out once; mode bit 1 allows start to move and bit 2 allows end to move. With
    // one argument white space is removed, with two the strings of the given array.
    if (argc != 1 && argc != 2) {
        // Printed through "%s" so that the message itself is not read as a format.
        Runtime_Error("%s", countError);
        return;
    }
    std::string s = ArgText(argc, args, 0);
    size_t start = 0, end = s.size();
    if (argc == 1) {
        if (mode & 1) start = StringCore_TrimStartWhite(s.c_str());
        // The search for the end begins at start, so a text of nothing but white space ends with
        // both equal and gives an empty string.
        end = (mode & 2) ? StringCore_TrimEndWhite(s.c_str(), start) : s.size();
    } else {
        RefDynamicArrayOfRValue* list = Arg_GetArray(argc, args, 1, false);
        if (!list) return;
        std::vector<std::string> strings;
        for (int32_t i = 0; i < list->m_length; ++i) {
            RValue* e = &list->m_items[i];
            // One element of another kind stops the whole call, unlike string_split_ext, which
            // converts such elements.
            if (e->kind != VALUE_STRING) {
                Runtime_Error("%s :: argument1 should be an array of strings", name);
                return;
            }
            strings.push_back(Builtins_ValueText(e));
        }
        if (mode & 1) start = StringCore_TrimStartList(s.c_str(), s.size(), strings);
        // Taking start into account keeps the two trims from removing the same bytes twice.
        if (mode & 2) end = StringCore_TrimEndList(s.c_str(), start, s.size(), strings);
    }
    // Keeps the length below from wrapping around, as it is unsigned.
    if (end < start) end = start;
    Builtins_SetString(result, s.substr(start, end - start));
}

STRING_BUILTIN(F_StringTrim) {
    (void)self; (void)other;
    // Mode 3 sets both bits and trims both ends.
    Trim(result, argc, args, 3, "string_trim", "string_trim :: function expects either 1 or 2 arguments");
}
STRING_BUILTIN(F_StringTrimStart) {
    (void)self; (void)other;
    Trim(result, argc, args, 1, "string_trim_start", "string_trim_start:: function expects either 1 or 2 arguments");
}
STRING_BUILTIN(F_StringTrimEnd) {
    (void)self; (void)other;
    Trim(result, argc, args, 2, "string_trim_end", "string_trim_end :: function expects either 1 or 2 arguments");
}
STRING_BUILTIN(F_StringLower) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    Builtins_SetString(result, StringCore_Lower(s.c_str()));
}
STRING_BUILTIN(F_StringUpper) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    Builtins_SetString(result, StringCore_Upper(s.c_str()));
}
STRING_BUILTIN(F_StringDigits) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    // The filter masks are 1 for digits, 2 for letters and 3 for both: "a1-B2" gives "12", "aB"
    // and "a1B2" in this and the next two functions.
    Builtins_SetString(result, StringCore_Filter(s.c_str(), 1));
}
STRING_BUILTIN(F_StringLetters) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    Builtins_SetString(result, StringCore_Filter(s.c_str(), 2));
}
STRING_BUILTIN(F_StringLettersDigits) {
    (void)self; (void)other;
    std::string s = ArgText(argc, args, 0);
    Builtins_SetString(result, StringCore_Filter(s.c_str(), 3));
}

// Calls a script function for the characters of a range, passing the character as a string and its
// position counted from 1. The walk uses a copy of the text, so changes made by the callback do
// not affect it.
STRING_BUILTIN(F_StringForeach) {
    (void)result;
    std::string s = ArgText(argc, args, 0);
    RValue* f = Arg_GetCallable(argc, args, 1, self, other);
    if (!f) return;
    ScopedValue callable;
    // The walk holds its own copy of the callable for as long as it runs.
    RValue_CopyConstruct(&callable.v, f);
    // Byte offsets of every character start, and of the terminator.
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); i += static_cast<size_t>(UTF8_CharBytes(s.c_str() + i))) starts.push_back(i);
    int32_t M = static_cast<int32_t>(starts.size());
    // The added end offset lets the last character find its end like the others. A one-byte
    // character followed by a two-byte one gives 0, 1, 3, and the second spans bytes 1 to 3.
    starts.push_back(s.size());
    double p = argc > 2 ? Arg_GetReal(argc, args, 2) : 1.0;
    // Turns the script's position into an offset from 0: 1 becomes 0, 0 stays 0, and negative
    // values pass unchanged to the range rule.
    double offset = p > 0 ? p - 1 : (p == 0 ? 0 : p);
    bool hasCount = argc > 3;
    // Without a count the whole number of characters is used.
    double count = hasCount ? Arg_GetReal(argc, args, 3) : M;
    ArrayRange r = Array_RangeRule(M, true, offset, hasCount, count);
    for (int32_t k = 0; k < r.count; ++k) {
        int32_t pos = r.start + r.dir * k;
        // Position M, the terminator, is let through on purpose: starts has an entry for it, and
        // the callback then gets an empty text.
        if (pos < 0 || pos > M) continue;
        size_t b = starts[static_cast<size_t>(pos)];
        size_t e = pos < M ? starts[static_cast<size_t>(pos) + 1] : b;
        RValue argv[2];
        RValue_SetUndefined(&argv[0]);
        argv[0].flags = 0;
        RValue_AssignStringLength(&argv[0], s.data() + b, static_cast<uint32_t>(e - b));
        RValue_FromReal(&argv[1], pos + 1);
        argv[1].flags = 0;
        ScopedValue hold;
        // A bytewise copy makes hold the owner of the character's string, so argv[0] must not be
        // freed as well.
        std::memcpy(&hold.v, &argv[0], sizeof(RValue));  // released after the call
        // Receives what the callback returns; it is not looked at, so a callback cannot end the
        // walk early.
        ScopedValue r2;
        Callback_Invoke(self, other, r2.v, &callable.v, 2, argv);
    }
}

#undef STRING_BUILTIN

}  // namespace

// The number is the argument count, with -1 for functions that take a varying number and look at
// argc themselves.
void Function_String_Register() {
    Function_Add("string_length", F_StringLength, 1, true);
    Function_Add("string_byte_length", F_StringByteLength, 1, true);
    Function_Add("string_char_at", F_StringCharAt, 2, true);
    Function_Add("string_ord_at", F_StringOrdAt, 2, true);
    Function_Add("string_byte_at", F_StringByteAt, 2, true);
    Function_Add("string_set_byte_at", F_StringSetByteAt, 3, true);
    Function_Add("string_pos", F_StringPos, 2, true);
    Function_Add("string_pos_ext", F_StringPosExt, 3, true);
    Function_Add("string_last_pos", F_StringLastPos, 2, true);
    Function_Add("string_last_pos_ext", F_StringLastPosExt, 3, true);
    Function_Add("string_copy", F_StringCopy, 3, true);
    Function_Add("string_delete", F_StringDelete, 3, true);
    Function_Add("string_insert", F_StringInsert, 3, true);
    Function_Add("string_count", F_StringCount, 2, true);
    Function_Add("string_replace", F_StringReplace, 3, true);
    Function_Add("string_replace_all", F_StringReplaceAll, 3, true);
    Function_Add("string_starts_with", F_StringStartsWith, 2, true);
    Function_Add("string_ends_with", F_StringEndsWith, 2, true);
    Function_Add("string_repeat", F_StringRepeat, 2, true);
    Function_Add("ansi_char", F_AnsiChar, 1, true);
    Function_Add("string", F_String, -1, true);
    Function_Add("string_ext", F_StringExt, 2, true);
    Function_Add("string_format", F_StringFormat, 3, true);
    Function_Add("string_concat", F_StringConcat, -1, true);
    Function_Add("string_concat_ext", F_StringConcatExt, -1, true);
    Function_Add("string_join", F_StringJoin, -1, true);
    Function_Add("string_join_ext", F_StringJoinExt, -1, true);
    Function_Add("string_hash_to_newline", F_StringHashToNewline, 1, true);
    Function_Add("string_split", F_StringSplit, -1, true);
    Function_Add("string_split_ext", F_StringSplitExt, -1, true);
    Function_Add("string_trim", F_StringTrim, 1, true);  // called with 1 or 2
    Function_Add("string_trim_start", F_StringTrimStart, 1, true);  // called with 1 or 2
    Function_Add("string_trim_end", F_StringTrimEnd, 1, true);  // called with 1 or 2
    Function_Add("string_lower", F_StringLower, 1, true);
    Function_Add("string_upper", F_StringUpper, 1, true);
    Function_Add("string_digits", F_StringDigits, 1, true);
    Function_Add("string_letters", F_StringLetters, 1, true);
    Function_Add("string_lettersdigits", F_StringLettersDigits, 1, true);
    Function_Add("string_foreach", F_StringForeach, -1, true);
}
