// Abstract conversions and comparisons: primitives, numbers, integers, strings, truth values,
// loose and strict equality, the same-value test and the relational comparison.
#include "Files/Code/Code_Convert.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "Files/Code/Code_Convert_WhiteSpace.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_NumberToText.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/ValuePeers.h"
#include "Files/Variable/ZKObjectBase.h"

// Converts script values between kinds and compares them on top of those conversions. An object is
// first reduced to a primitive by calling its valueOf or toString, and then the number or string
// rules finish the work; loose equality and the relational test chain these steps. Results go into
// an out value that must already be valid, because its old content is released first. The status
// code goes up to the caller, and out holds a result to rely on only with CONVERT_OK. The hook
// declared here supplies the number of an instance; while it is null, instances convert to NaN.
int32_t (*g_pfnInstanceIdOf)(ZKObjectBase* instance) = nullptr;

namespace {

inline uint32_t KindOf(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }

// Gives "" for a missing string or missing text, so callers can compare or index the result
// without a null test.
const char* TextOf(const RValue* v)
{
    return (v->pRefString && v->pRefString->m_text) ? v->pRefString->m_text : "";
}

// Releases what out held and then stores the real. The number is passed by value, so out may be
// the very value it was read from, which the in-place conversions rely on.
inline void SetRealOut(RValue* out, double d)
{
    RValue_Free(out);
    out->val = d;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

double NaNValue()
{
    // The bits are written out and copied so that the NaN has one fixed pattern; memcpy avoids
    // reading an integer through a double pointer.
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;  // the NaN that failed text conversions give
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// The kinds that need no object conversion. Objects, arrays, pointers and unset values are not
// among them, and F_JS_ToPrimitive reports all of those except objects as errors.
bool IsPrimitiveKind(uint32_t k)
{
    return k == VALUE_REAL || k == VALUE_STRING || k == VALUE_UNDEFINED || k == VALUE_INT32 ||
           k == VALUE_INT64 || k == VALUE_NULL || k == VALUE_BOOL || k == VALUE_REF;
}

bool IsNumberKind(uint32_t k)  // the numbers of equality (bools are converted first)
{
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_REF;
}

// The number of a numeric value as a double.
double NumberOf(const RValue* v)
{
    // Int64 values past 2^53 are rounded here, so callers that need exact results compare v64
    // directly. NaN for other kinds makes a later comparison false instead of failing.
    switch (KindOf(v)) {
        case VALUE_REAL:
        case VALUE_BOOL: return v->val;
        case VALUE_INT32:
        case VALUE_REF: return (double)v->v32;
        case VALUE_INT64: return (double)v->v64;
        default: return NaNValue();
    }
}

// Two numeric values equal (NaN never; +0 equals -0; int64 pairs exactly).
bool NumbersEqual(const RValue* a, const RValue* b)
{
    // Through doubles, 9007199254740993 and 9007199254740992 would count as equal, so two int64
    // values are compared as integers. An int64 against any other number kind still goes through
    // doubles.
    if (KindOf(a) == VALUE_INT64 && KindOf(b) == VALUE_INT64) return a->v64 == b->v64;
    const double x = NumberOf(a), y = NumberOf(b);
    return x == y;  // false for NaN
}

locale_t ClassicLocale()
{
    // Created at the first call and kept for the life of the program. The "C" locale makes
    // strtod_l expect '.' as the decimal point, whatever locale the process has set.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

const char* SkipWhiteSpace(const char* p)
{
    for (;;) {
        // Decoding moves q and not p, so a character that turns out not to be white space remains
        // unread for the caller. The terminator is tested first because Utf8_DecodeNext does not
        // advance past it.
        const char* q = p;
        if (*q == '\0') return p;
        const uint32_t cp = Utf8_DecodeNext(&q);
        if (!Char_IsWhiteSpace(cp)) return p;
        p = q;
    }
}

// Text to number (the string rules of JS_ToNumber).
void StringToNumber(RValue* out, const char* text, bool int64Hex)
{
    if (text == nullptr || text[0] == '\0') { SetRealOut(out, 0.0); return; }
    const char* p = SkipWhiteSpace(text);
    // Text of nothing but white space counts as 0, like the empty text, and not as NaN.
    if (*p == '\0') { SetRealOut(out, 0.0); return; }

    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        // A bare "0x" without a digit is not a number.
        if (!Char_IsDigitOfBase((unsigned char)*p, 16)) { SetRealOut(out, NaNValue()); return; }
        uint64_t n = 0;
        while (Char_IsDigitOfBase((unsigned char)*p, 16)) {
            const int c = (unsigned char)*p;
            // Setting bit 0x20 turns a capital letter into its small form, so one formula serves
            // both: 'F' becomes 'f' and gives 15. For "0x1F" n is 1 and then 1 * 16 + 15 = 31.
            // Beyond sixteen significant digits the leading ones are shifted out.
            const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            n = (n << 4) | (uint64_t)d;
            ++p;
        }
        p = SkipWhiteSpace(p);
        if (*p != '\0') { SetRealOut(out, NaNValue()); return; }  // trailing characters: a NaN real
        const int64_t s = (int64_t)n;
        // Chooses the kind of the result. "0xFF" gives the real 255, or the int64 255 when
        // int64Hex is set. "0xFFFFFFFF" is 4294967295, beyond int32, and becomes int64 either way.
        // Sixteen F digits read as -1 and so fall inside the int32 range.
        if (!int64Hex && s >= -2147483648LL && s <= 2147483647LL) {
            SetRealOut(out, (double)s);
        } else {
            RValue_Free(out);
            out->v64 = s;
            out->flags = 0;
            out->kind = VALUE_INT64;
        }
        return;
    }

    double d = 0.0;
    if (strncmp(p, "Infinity", 8) == 0) { d = INFINITY; p += 8; }
    else if (strncmp(p, "-Infinity", 9) == 0) { d = -INFINITY; p += 9; }
    else if (strncmp(p, "+Infinity", 9) == 0) { d = INFINITY; p += 9; }
    else if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '+' || *p == '-') {
        // When nothing can be parsed, as for a lone "+", end stays at the start, and the character
        // left over makes the result NaN below.
        char* end = nullptr;
        d = strtod_l(p, &end, ClassicLocale());
        if (end) p = end;
    }
    // Trailing white space is allowed, anything else is not: "12 " gives 12 and "12abc" NaN. Text
    // that matched no branch above, such as "abc", has not moved p and so ends as NaN as well.
    p = SkipWhiteSpace(p);
    SetRealOut(out, *p == '\0' ? d : NaNValue());
}

// Truncation toward zero to 64 bits; a magnitude of 2^63 or more gives 0.
int64_t TruncTo64(double x)
{
    const double t = std::trunc(x);
    // The test is written as a negated "less than" so that NaN also takes this exit. Casting NaN
    // or a number outside the int64 range would be undefined in C++.
    if (!(std::fabs(t) < 9223372036854775808.0)) return 0;
    return (int64_t)t;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Character helpers

bool Double_IsNonFinite(double x)
{
    // An exponent field of all ones marks both infinities and every NaN. Testing the bits also
    // holds where the compiler is allowed to assume finite arithmetic.
    uint64_t bits;
    memcpy(&bits, &x, 8);
    return ((bits >> 52) & 0x7FF) == 0x7FF;
}

bool Char_IsWhiteSpace(uint32_t cp)
{
    // The common characters are answered without a table search; any other code point below 160 is
    // refused by the next line.
    if (cp == 32 || (cp >= 9 && cp <= 13) || cp == 160 || cp == 0x2028) return true;
    if (cp < 160) return false;
    if (cp > 0x10FFFF) cp = 0;  // code points beyond Unicode take the category of U+0000
    // The last range that starts at or before cp holds it when it reaches that far.
    const WhiteSpaceRange* end = kWhiteSpaceRanges + sizeof kWhiteSpaceRanges / sizeof kWhiteSpaceRanges[0];
    // The search finds the first range that starts after cp, so the one before it is the only
    // candidate. With ranges 10-12 and 20-25, cp 22 selects 20-25 and matches, while cp 15 selects
    // 10-12 and fails. The table must stay sorted by first and free of overlaps.
    const WhiteSpaceRange* r =
        std::upper_bound(kWhiteSpaceRanges, end, cp, [](uint32_t c, const WhiteSpaceRange& w) { return c < w.first; });
    // Comparing with the start of the table first keeps r[-1] from reading before it when cp lies
    // below the first range.
    return r != kWhiteSpaceRanges && cp <= r[-1].last;
}

bool Char_IsDigitOfBase(int c, int base)
{
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    // The digit tables hold sixteen entries, so a larger base is cut to 16. The loop never reaches
    // the tables' terminators, so a character of 0 is no digit and a scan over digits stops at the
    // end of the text.
    if (base > 16) base = 16;
    for (int i = 0; i < base; ++i)
        if (c == lower[i] || c == upper[i]) return true;
    return false;
}

uint32_t Utf8_DecodeNext(const char** text)
{
    // Decodes one character and moves the text pointer past it. At the terminator it returns 0 and
    // leaves the pointer in place, so callers must stop on 0 themselves. For the bytes 0xC3 0xA9
    // the lead gives 3, and 3 * 64 + 0x29 = 0xE9.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*text);
    const unsigned c = p[0];
    if (c == 0) return 0;
    int extra;
    uint32_t cp;
    if (c < 0x80) { extra = 0; cp = c; }
    else if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else { extra = 0; cp = c; }  // a stray continuation or invalid lead byte stands alone
    int i = 1;
    for (; i <= extra; ++i) {
        if (p[i] == 0) break;  // never read past the terminator
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *text += i;
    // The pointer advanced by the bytes actually used, so a sequence cut short by the terminator
    // leaves it on the terminator and the next call returns 0.
    return cp;
}

// ---------------------------------------------------------------------------------------
// Conversions

int JS_DefaultValue(ZKObjectBase* object, RValue* out, int hint)
{
    // Picks the methods to try. The string hint, and a "Date" object under a hint that is not one
    // of these three, try toString and then valueOf. Every other case tries valueOf alone and
    // never falls back to toString.
    const bool numberHint = hint == 0 || hint == 7 || hint == 10;
    const bool dateObject = object && object->m_className && strcmp(object->m_className, "Date") == 0;
    const bool stringFirst = hint == HINT_STRING || (!numberHint && dateObject);
    const char* order[2] = {"toString", "valueOf"};
    int tries = 2;
    if (!stringFirst) { order[0] = "valueOf"; tries = 1; }

    for (int i = 0; i < tries; ++i) {
        RValue method;
        // The value is made valid before JS_Get receives it, since it is inspected and released
        // afterwards.
        RValue_SetUnset(&method);
        method.flags = 0;
        JS_Get(object, &method, order[i]);
        const uint32_t mk = KindOf(&method);
        // Only a script reference is called. A missing method, a primitive or another kind of
        // object stored under the name is skipped, and the next name in the order is tried.
        if (mk == VALUE_OBJECT && method.pObj && method.pObj->m_objectKind == OBJECT_KIND_SCRIPTREF) {
            RValue r;
            RValue_SetUndefined(&r);
            r.flags = 0;
            const int rc = JS_CallIfFunction(reinterpret_cast<CInstance*>(object), r, method, 0, nullptr);
            RValue_Free(&method);
            // This call result ends the conversion at once: the second method is not tried, out
            // stays untouched and the caller gets CONVERT_PENDING.
            if (rc == 2) { RValue_Free(&r); return CONVERT_PENDING; }
            if (IsPrimitiveKind(KindOf(&r))) {
                // The result moves into out together with any reference it holds, which is why r
                // is not released on this path.
                RValue_Free(out);
                *out = r;
                return CONVERT_OK;
            }
            // The method returned something that is not primitive, so its result is dropped and
            // the next method, if there is one, gets its turn.
            RValue_Free(&r);
        } else {
            // An array, pointer or other unlisted kind under a method name is an error and not a
            // method to skip.
            if (!(mk == VALUE_UNSET || mk == VALUE_UNDEFINED || mk == VALUE_OBJECT || IsPrimitiveKind(mk))) {
                RValue_Free(&method);
                Runtime_Error("unhandled type for JS_IsCallable %d", (int)mk);
                return CONVERT_FAILED;
            }
            RValue_Free(&method);
        }
    }
    // The two orders end differently. Without a primitive, the valueOf order succeeds with NaN,
    // while the toString order returns CONVERT_FAILED without a message and leaves reporting to
    // the caller.
    if (!stringFirst) {
        SetRealOut(out, NaNValue());  // no primitive from valueOf: NaN
        return CONVERT_OK;
    }
    return CONVERT_FAILED;
}

int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint)
{
    const uint32_t k = KindOf(value);
    if (IsPrimitiveKind(k)) {
        // A primitive is its own result; when out is the value itself there is nothing to copy.
        if (out != value) RValue_SetCopy(out, value);
        return CONVERT_OK;
    }
    if (k == VALUE_OBJECT) {
        // An object value without an object behind it becomes the null value, so the pointer
        // passed to JS_DefaultValue is never null here.
        if (value->pObj == nullptr) {
            RValue_Free(out);
            out->v64 = 0;
            out->flags = 0;
            out->kind = VALUE_NULL;
            return CONVERT_OK;
        }
        return JS_DefaultValue(value->pObj, out, hint);
    }
    Runtime_Error("unhandled type for F_JS_ToPrimitive (%d)", (int)k);
    return CONVERT_FAILED;
}

int JS_ToNumber(RValue* out, const RValue* value, bool int64Hex)
{
    // Gives a real in all cases except hexadecimal text, which may become int64. An int64 input is
    // therefore rounded to a double when it is past 2^53, and undefined counts as 0, not NaN.
    switch (KindOf(value)) {
        case VALUE_REAL:
        case VALUE_BOOL: SetRealOut(out, value->val); return CONVERT_OK;
        case VALUE_INT32:
        case VALUE_REF: SetRealOut(out, (double)value->v32); return CONVERT_OK;
        case VALUE_INT64: SetRealOut(out, (double)value->v64); return CONVERT_OK;
        case VALUE_NULL:
        case VALUE_UNDEFINED: SetRealOut(out, 0.0); return CONVERT_OK;
        case VALUE_STRING: {
            // Convert from a private copy of the text: out may be the value itself.
            RValue tmp;
            RValue_SetUndefined(&tmp);
            tmp.flags = 0;
            StringToNumber(&tmp, value->pRefString ? value->pRefString->m_text : nullptr, int64Hex);
            // The text has been read by now, so releasing out cannot destroy the input. The number
            // then moves over from tmp.
            RValue_Free(out);
            *out = tmp;
            return CONVERT_OK;
        }
        case VALUE_OBJECT: {
            ZKObjectBase* obj = value->pObj;
            // An instance stands for its id and its methods are never called; this must come
            // before the general object conversion.
            if (obj && obj->m_objectKind == OBJECT_KIND_INSTANCE) {
                SetRealOut(out, g_pfnInstanceIdOf ? (double)g_pfnInstanceIdOf(obj) : NaNValue());
                return CONVERT_OK;
            }
            RValue prim;
            RValue_SetUndefined(&prim);
            prim.flags = 0;
            const int rc = F_JS_ToPrimitive(&prim, value, HINT_NUMBER);
            if (rc != CONVERT_OK) { RValue_Free(&prim); return rc; }
            if (KindOf(&prim) == VALUE_OBJECT) {  // a null object: 0
                SetRealOut(out, 0.0);
                return CONVERT_OK;
            }
            // The second call works on a primitive, so the recursion goes only one level deep.
            const int rc2 = JS_ToNumber(out, &prim, int64Hex);
            RValue_Free(&prim);
            return rc2;
        }
        default:
            // Arrays, pointers and unset values get here with a success code. Callers therefore
            // preset out, to NaN or undefined, and find that value unchanged.
            return CONVERT_OK;  // out is not written
    }
}

// Reduces the number modulo 2^32 and reads the result as signed: 4294967295 gives -1, 3000000000
// gives -1294967296 and -1.5 is cut to -1. NaN, the infinities and zero give 0.
int JS_ToInt32(RValue* out, const RValue* value)
{
    RValue n;
    RValue_SetUndefined(&n);
    n.flags = 0;
    // The preset NaN remains when JS_ToNumber writes nothing, so an array, for example, ends as 0.
    RValue_FromReal(&n, NaNValue());
    const int rc = JS_ToNumber(&n, value, false);
    if (rc != CONVERT_OK) { RValue_Free(&n); return rc; }
    const double x = KindOf(&n) == VALUE_INT64 ? (double)n.v64 : n.val;
    double r = 0.0;
    if (!std::isnan(x) && !std::isinf(x) && x != 0.0) {
        // An int64 is used directly, because its low bits could be lost through the double in x.
        const int64_t t = KindOf(&n) == VALUE_INT64 ? n.v64 : TruncTo64(x);
        const uint32_t u = (uint32_t)(uint64_t)t;
        // The upper half of the unsigned range stands for the negative numbers, so 2^32 is
        // subtracted: 4294967295 becomes -1.
        r = u >= 2147483648u ? (double)u - 4294967296.0 : (double)u;
    }
    SetRealOut(out, r);
    return CONVERT_OK;
}

// Same steps as JS_ToInt32, but the low 32 bits are kept as unsigned: -1 gives 4294967295 and
// 4294967301 gives 5. The result is stored as a real, which holds every 32-bit value exactly.
int JS_ToUint32(RValue* out, const RValue* value)
{
    RValue n;
    RValue_FromReal(&n, NaNValue());
    n.flags = 0;
    const int rc = JS_ToNumber(&n, value, false);
    if (rc != CONVERT_OK) { RValue_Free(&n); return rc; }
    const double x = KindOf(&n) == VALUE_INT64 ? (double)n.v64 : n.val;
    double r = 0.0;
    if (!Double_IsNonFinite(x)) {
        const int64_t t = KindOf(&n) == VALUE_INT64 ? n.v64 : TruncTo64(x);
        r = (double)(uint32_t)(uint64_t)t;
    }
    SetRealOut(out, r);
    return CONVERT_OK;
}

int JS_ToString(RValue* out, const RValue* value)
{
    // Text is first chosen or built in this local buffer and stored in out only at the end, so out
    // may be the value being converted.
    char buffer[256];
    const char* text = nullptr;
    switch (KindOf(value)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF: {
            const double d = NumberOf(value);
            // The values without ordinary digits are handled before any number formatting. Testing
            // for 0.0 also catches negative zero, which therefore prints as "0" without a sign.
            if (std::isnan(d)) text = "NaN";
            else if (std::isinf(d)) text = d > 0 ? "Infinity" : "-Infinity";
            else if (d == 0.0) text = "0";
            else if (KindOf(value) == VALUE_INT64) {
                // Exactly: through a double, different int64 values past 2^53 would give one text
                // (texts built from ids or hashes would collide).
                snprintf(buffer, sizeof(buffer), "%lld", (long long)value->v64);
                text = buffer;
            } else {
                text = Double_ToShortestText(buffer, d, 0, sizeof(buffer)) ? buffer : "NaN";
            }
            break;
        }
        case VALUE_STRING:
            if (out != value) RValue_SetCopy(out, value);
            return CONVERT_OK;
        case VALUE_UNDEFINED: text = "undefined"; break;
        case VALUE_NULL: text = "null"; break;
        case VALUE_BOOL: text = value->val != 0.0 ? "true" : "false"; break;  // NaN counts as not 0
        case VALUE_OBJECT: {
            RValue prim;
            RValue_SetUndefined(&prim);
            prim.flags = 0;
            // The string hint makes an object's toString come before its valueOf. When neither
            // gives a primitive, the failure is passed on and out keeps its old content.
            const int rc = F_JS_ToPrimitive(&prim, value, HINT_STRING);
            if (rc != CONVERT_OK) { RValue_Free(&prim); return rc; }
            const int rc2 = KindOf(&prim) == VALUE_OBJECT ? (RValue_AssignString(out, "null"), CONVERT_OK)
                                                           : JS_ToString(out, &prim);
            RValue_Free(&prim);
            return rc2;
        }
        // Arrays, pointers and unset values get this text with a success code, without an error
        // report.
        default: text = "[[unknown]]"; break;
    }
    RValue_AssignString(out, text);
    return CONVERT_OK;
}

// Any number except zero and NaN is true, so 0.3 and -1 are true here. A string is false only when
// empty, so "0" and "false" are true. An object value is true even when its pointer is null.
bool JS_ToBoolean(const RValue* value)
{
    switch (KindOf(value)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF: {
            if (KindOf(value) == VALUE_INT64) return value->v64 != 0;
            const double d = NumberOf(value);
            return !(d == 0.0 || std::isnan(d));
        }
        case VALUE_OBJECT: return true;
        case VALUE_STRING: return TextOf(value)[0] != '\0';
        case VALUE_BOOL: return value->val != 0.0;
        case VALUE_UNDEFINED:
        case VALUE_NULL: return false;
        default:
            Runtime_Error("unhandled type (%d) for JS_ToBoolean", (int)KindOf(value));
            return false;
    }
}

// Only an object value that refers to a script reference is callable. Primitives and unset values
// give a plain false, while arrays, pointers and other kinds also raise an error.
bool JS_IsCallable(const RValue* value)
{
    const uint32_t k = KindOf(value);
    if (k == VALUE_OBJECT) return value->pObj && value->pObj->m_objectKind == OBJECT_KIND_SCRIPTREF;
    if (IsPrimitiveKind(k) || k == VALUE_UNSET) return false;
    Runtime_Error("unhandled type for JS_IsCallable %d", (int)k);
    return false;
}

// ---------------------------------------------------------------------------------------
// Comparisons

int JS_AbstractEquals(RValue* out, const RValue* leftIn, const RValue* rightIn)
{
    // Works on private copies, because the conversions below replace a side in place and the
    // caller's values must stay as they were.
    RValue left, right;
    RValue_CopyConstruct(&left, leftIn);
    RValue_CopyConstruct(&right, rightIn);
    int rc = CONVERT_OK;
    bool equal = false;
    // Each round either decides or converts one side and starts over. For true == "1" the bool
    // becomes 1, then the text becomes 1, and the third round compares two reals. The limit
    // guarantees an end; running out of rounds would leave the answer at false.
    for (int round = 0; round < 8; ++round) {
        const uint32_t lk = KindOf(&left), rk = KindOf(&right);
        if (lk == rk) {
            switch (lk) {
                case VALUE_REAL:
                case VALUE_INT32:
                case VALUE_INT64:
                case VALUE_REF: equal = NumbersEqual(&left, &right); break;
                case VALUE_UNDEFINED:
                case VALUE_NULL: equal = true; break;
                case VALUE_STRING: equal = strcmp(TextOf(&left), TextOf(&right)) == 0; break;
                case VALUE_OBJECT: equal = left.pObj == right.pObj; break;
                case VALUE_BOOL: equal = left.val == right.val; break;
                // Two arrays or two pointers are never equal here, not even when they are the same
                // one.
                default: equal = false; break;
            }
            break;
        }
        if ((lk == VALUE_UNDEFINED || lk == VALUE_NULL) && (rk == VALUE_UNDEFINED || rk == VALUE_NULL)) {
            equal = true;
            break;
        }
        // A string or bool side against a number (or a bool on either side): to a number.
        const bool convertRight = rk == VALUE_BOOL || (rk == VALUE_STRING && IsNumberKind(lk));
        // When both sides qualify, the right one is converted first and the left one waits for the
        // next round.
        const bool convertLeft = lk == VALUE_BOOL || (lk == VALUE_STRING && IsNumberKind(rk));
        if (convertRight || convertLeft) {
            RValue* side = convertRight ? &right : &left;
            // Source and target are the same value, which JS_ToNumber allows because it reads the
            // input before releasing out.
            rc = JS_ToNumber(side, side, false);
            if (rc != CONVERT_OK) {
                // Only a real failure is reported; a pending conversion travels up silently with
                // its own code.
                if (rc == CONVERT_FAILED)
                    Runtime_Error(convertRight ? "Failed to convert right-hand-side of == to a number."
                                               : "Failed to convert left-hand-side of == to a number.");
                break;
            }
            continue;
        }
        // A number or string against an object: the object to a primitive.
        const bool objRight = rk == VALUE_OBJECT && (IsNumberKind(lk) || lk == VALUE_STRING);
        const bool objLeft = lk == VALUE_OBJECT && (IsNumberKind(rk) || rk == VALUE_STRING);
        if (objRight || objLeft) {
            RValue* side = objRight ? &right : &left;
            RValue prim;
            RValue_SetUndefined(&prim);
            prim.flags = 0;
            // The object may run script code here. The primitive it gives meets the other side
            // again in the next round, so an object whose valueOf returns 5 equals both 5 and "5".
            rc = F_JS_ToPrimitive(&prim, side, HINT_DEFAULT);
            if (rc != CONVERT_OK) {
                RValue_Free(&prim);
                if (rc == CONVERT_FAILED)
                    Runtime_Error(objRight ? "Failed to convert right-hand-side of == to a primitive."
                                           : "Failed to convert left-hand-side of == to a primitive.");
                break;
            }
            if (KindOf(&prim) == VALUE_OBJECT) {  // still an object: no further conversion helps
                RValue_Free(&prim);
                equal = false;
                break;
            }
            // The side drops its object and takes over the primitive along with any reference, so
            // prim is not released afterwards.
            RValue_Free(side);
            *side = prim;
            continue;
        }
        // Different number kinds are compared by value, so the int32 5 equals the real 5.
        if (IsNumberKind(lk) && IsNumberKind(rk)) {
            equal = NumbersEqual(&left, &right);
            break;
        }
        // What is left has no conversion, such as undefined against a number or an array against
        // anything of another kind. These are unequal without an error.
        equal = false;
        break;
    }
    RValue_Free(&left);
    RValue_Free(&right);
    // On failure out is left unwritten; both copies have already been released.
    if (rc != CONVERT_OK) return rc;
    SetRealOut(out, equal ? 1.0 : 0.0);
    return CONVERT_OK;
}

int JS_RelationalCompare(RValue* out, const RValue* leftIn, const RValue* rightIn, bool leftFirst)
{
    // Tells whether left is less than right: the real 1 or 0, or undefined when a number is NaN.
    // Both values are set up first because the failure path releases them even if only one was
    // converted.
    RValue px, py;
    RValue_SetUndefined(&px);
    RValue_SetUndefined(&py);
    px.flags = py.flags = 0;
    int rc;
    // Converting an object can run script code, so the order of the two conversions can be seen by
    // scripts. It changes only which side goes first; px always holds the left side and py the
    // right.
    if (leftFirst) {
        rc = F_JS_ToPrimitive(&px, leftIn, HINT_NUMBER);
        if (rc == CONVERT_OK) rc = F_JS_ToPrimitive(&py, rightIn, HINT_NUMBER);
    } else {
        rc = F_JS_ToPrimitive(&py, rightIn, HINT_NUMBER);
        if (rc == CONVERT_OK) rc = F_JS_ToPrimitive(&px, leftIn, HINT_NUMBER);
    }
    if (rc != CONVERT_OK) {
        RValue_Free(&px);
        RValue_Free(&py);
        if (rc == CONVERT_FAILED) Runtime_Error("Comparison failed to convert left argument to primitive value.");
        return rc;
    }
    double result = 0.0;
    bool undefinedResult = false;
    if (KindOf(&px) == VALUE_STRING && KindOf(&py) == VALUE_STRING) {
        const char* a = TextOf(&px);
        const char* b = TextOf(&py);
        const size_t la = strlen(a), lb = strlen(b);
        // Prefixes are settled first. Equal strings stop at this test with 0, and for "a" against
        // "ab" the second test gives 1. "abc" against "abd" passes both and is decided in the
        // loop, where c is less than d.
        if (strncmp(a, b, lb) == 0) result = 0.0;        // right is a prefix of left
        else if (strncmp(a, b, la) == 0) result = 1.0;   // left is a prefix of right
        else {
            for (;;) {  // the first differing code points decide
                const uint32_t ca = Utf8_DecodeNext(&a);
                const uint32_t cb = Utf8_DecodeNext(&b);
                if (ca != cb) { result = ca < cb ? 1.0 : 0.0; break; }
                if (ca == 0) break;
            }
        }
    } else {
        RValue nx, ny;
        // Both need a valid value from the start, because both are released below even when the
        // first conversion fails and the second never runs.
        RValue_FromReal(&nx, NaNValue());
        RValue_FromReal(&ny, NaNValue());
        nx.flags = ny.flags = 0;
        rc = JS_ToNumber(&nx, &px, false);
        if (rc == CONVERT_OK) rc = JS_ToNumber(&ny, &py, false);
        if (rc == CONVERT_OK) {
            const bool bothInt64 = KindOf(&nx) == VALUE_INT64 && KindOf(&ny) == VALUE_INT64;
            const double x = NumberOf(&nx), y = NumberOf(&ny);
            if (bothInt64) result = nx.v64 < ny.v64 ? 1.0 : 0.0;
            else if (std::isnan(x) || std::isnan(y)) undefinedResult = true;
            else result = x < y ? 1.0 : 0.0;  // covers equal numbers, +-0 and the infinities
        }
        RValue_Free(&nx);
        RValue_Free(&ny);
    }
    RValue_Free(&px);
    RValue_Free(&py);
    if (rc != CONVERT_OK) return rc;
    // An undefined result lets the caller tell "cannot be ordered" from a plain "not less".
    if (undefinedResult) {
        RValue_Free(out);
        RValue_SetUndefined(out);
        out->flags = 0;
    } else {
        SetRealOut(out, result);
    }
    return CONVERT_OK;
}

// No conversion takes place, so no script code runs and nothing can fail. All number kinds and
// bools form one group compared by value: the bool true equals the real 1, but the text "1" does
// not.
bool JS_StrictEquals(const RValue* left, const RValue* right)
{
    const uint32_t lk = KindOf(left), rk = KindOf(right);
    const bool ln = IsNumberKind(lk) || lk == VALUE_BOOL;
    const bool rn = IsNumberKind(rk) || rk == VALUE_BOOL;
    if (ln && rn) {
        // Compared as integers, since doubles would merge neighbouring values past 2^53.
        if (lk == VALUE_INT64 && rk == VALUE_INT64) return left->v64 == right->v64;
        return NumberOf(left) == NumberOf(right);
    }
    if (lk != rk) return false;
    switch (lk) {
        case VALUE_UNDEFINED:
        case VALUE_NULL: return true;
        case VALUE_STRING: return strcmp(TextOf(left), TextOf(right)) == 0;
        case VALUE_OBJECT: return left->pObj == right->pObj;
        // Arrays, pointers and unset values are not equal to anything, themselves included.
        default: return false;
    }
}

// Stricter than JS_StrictEquals about kinds: the int32 5 and the real 5 are different here, and so
// are the bool true and the real 1.
bool JS_SameValue(const RValue* a, const RValue* b)
{
    const uint32_t ak = KindOf(a), bk = KindOf(b);
    if (ak != bk) return false;
    switch (ak) {
        case VALUE_REAL:
        case VALUE_BOOL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF: return NumberOf(a) == NumberOf(b);  // as reals; NaN never
        case VALUE_STRING: return strcmp(TextOf(a), TextOf(b)) == 0;
        case VALUE_UNDEFINED:
        case VALUE_NULL: return true;
        case VALUE_OBJECT: return a->pObj == b->pObj;
        default: return false;  // arrays, pointers, unset and the other kinds are never the same value
    }
}

// ---------------------------------------------------------------------------------------
// Hooks into the value model

namespace {

// Converts into a local value first, so out keeps its content when false is returned. A pending
// conversion counts as a failure here, and an input that JS_ToNumber leaves unconverted gives NaN
// with true.
bool ObjectToNumber(const RValue* object, RValue* out)
{
    RValue n;
    RValue_FromReal(&n, NaNValue());
    n.flags = 0;
    if (JS_ToNumber(&n, object, false) != CONVERT_OK) {
        RValue_Free(&n);
        return false;
    }
    RValue_Free(out);
    *out = n;
    return true;
}

// Gives the same answer as JS_IsCallable for objects, but returns a plain false for arrays,
// pointers and other kinds instead of raising an error.
bool ValueIsCallable(const RValue* value)
{
    return KindOf(value) == VALUE_OBJECT && value->pObj && value->pObj->m_objectKind == OBJECT_KIND_SCRIPTREF;
}

} // namespace

// Connects the value model to the object conversion and the callable test above, so it must run
// before code that relies on these two hooks. The instance hook g_pfnInstanceIdOf is not set here.
void Code_Convert_Init()
{
    g_pfnObjectToNumber = ObjectToNumber;
    g_pfnValueIsCallable = ValueIsCallable;
}
