// Value operators of compiled scripts: arithmetic by the pair of operand kinds, increments,
// constant-operand forms, the three-way comparison and the interpreter's typed operands.
#include "Files/Code/Code_Operators.h"

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Absolute tolerance that the relational wrappers below hand to RValue_Compare. A difference up to
// and including it counts as equal: at 1e-05, 1.0 equals 1.000005 but not 1.1. It does not scale
// with the size of the operands.
double g_MathEpsilon = 1e-05;

// The accepted range is 0 up to but not including 1; another value leaves the current tolerance as
// it was.
void Math_SetEpsilon(double x)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too.
    if (!(x >= 0.0 && x < 1.0)) return;
    // Zero is replaced by a tiny positive tolerance. CompareReals needs eps above 0, because it
    // represents a NaN difference as 2 * eps, which would otherwise be 0 and count as equal.
    g_MathEpsilon = x == 0.0 ? 1e-11 : x;
}

namespace {

// Drops the bits of the kind word outside the mask. Most tests here use this masked kind;
// RValue_MulAssign (for its left operand) and RValue_AddAssignInt test the whole word instead.
inline uint32_t KindOf(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }

// The right operand as a double: its payload when it is a real, else RValue_GetReal.
inline double RightReal(const RValue* right)
{
    return KindOf(right) == VALUE_REAL ? right->val : RValue_GetReal(right);
}

// left becomes a number of the given kind; a reference payload is released first. The flags
// word (the attributes of the cell's variable) is kept.
inline void SetReal(RValue* v, double d)
{
    // The number arrives by value, so a caller may compute it from the old payload of v. The
    // release has to come before the write, since the write overwrites the reference that must be
    // given back.
    RValue_Free(v);
    v->val = d;
    v->kind = VALUE_REAL;
}
inline void SetInt32(RValue* v, int32_t n)
{
    RValue_Free(v);
    v->v64 = 0;
    v->v32 = n;
    v->kind = VALUE_INT32;
}
// Used where an int32 left operand meets an int64 right one and the cell has to widen to hold the
// result.
inline void SetInt64(RValue* v, int64_t n)
{
    RValue_Free(v);
    v->v64 = n;
    v->kind = VALUE_INT64;
}

// Wrapping integer arithmetic (two's complement, no undefined behaviour).
inline int32_t Add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t Sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
// The product is not widened: 65536 * 65536 is 2^32 and wraps to 0. RValue_MulAssign reaches 64
// bits when one of the operands is already an int64.
inline int32_t Mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int64_t Add64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
inline int64_t Sub64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
inline int64_t Mul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }
// Quotient and remainder truncating toward zero; the one overflowing case (minimum / -1)
// wraps to the minimum with remainder 0 instead of trapping. b must not be 0.
inline int32_t Div32(int32_t a, int32_t b) { return b == -1 ? (int32_t)(0u - (uint32_t)a) : a / b; }
// The remainder takes the sign of the dividend: -7 by 3 gives -1.
inline int32_t Mod32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
inline int64_t Div64(int64_t a, int64_t b) { return b == -1 ? (int64_t)(0ull - (uint64_t)a) : a / b; }
inline int64_t Mod64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// New owned string record for a text held by the memory manager (null gives a null text).
RefString* AdoptText(char* text)
{
    // Even a null text gets a record, so a string value set from this result has one to hold. The
    // text is not freed here, because RefString_Adopt receives it.
    if (text == nullptr) return RefString_New(nullptr);
    return RefString_Adopt(text, (uint32_t)strlen(text));
}

// left becomes a string value holding record (flags 0), releasing the old payload.
void SetStringRecord(RValue* v, RefString* record)
{
    // The new record must be complete before this call, as it may have been built from the text
    // released here. Unlike SetReal, this also clears the flags word of the cell.
    RValue_Free(v);
    v->pRefString = record;
    v->flags = 0;
    v->kind = VALUE_STRING;
}

// The real remainder: "unable to mod by 0" for a zero or NaN divisor; the result is fmod's.
double RealMod(double a, double b)
{
    // Negative zero equals 0.0 and is caught as well. For other divisors the sign follows the
    // dividend: -7.5 by 2 gives -1.5, and a finite value by infinity comes back unchanged.
    if (b == 0.0 || std::isnan(b)) Runtime_Error("unable to mod by 0");
    return std::fmod(a, b);
}

// Display text of an operand for the type-error message; an unset value reports
// "STRING argument is unset" as any display text of it does, and prints nothing.
std::string OperandText(const RValue* v)
{
    TextBuffer buffer = {nullptr, 0, 0};
    TextBuffer_AppendValue(&buffer, v);
    // The text is copied out before the buffer is released; a buffer that received nothing has a
    // null text and gives the empty string.
    std::string text = buffer.m_text ? buffer.m_text : "";
    TextBuffer_Free(&buffer);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Errors and string repetition

void RValue_TypeError(const char* operatorText, const RValue* left, const RValue* right)
{
    // Both texts are built before the message is raised, left first, and the strings live until
    // the call ends, so the c_str pointers stay valid. The type numbers printed are the masked
    // kinds.
    const std::string l = OperandText(left);
    const std::string r = OperandText(right);
    Runtime_Error("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", operatorText, l.c_str(),
                  (int)KindOf(left), r.c_str(), (int)KindOf(right));
}

// left holds the count on entry and the repeated text on return: 3 and "ab" give "ababab". A zero
// or negative count, or an empty text, gives the empty string.
void RValue_RepeatString(RValue* left, const RValue* right)
{
    // Read first, because the same cell is overwritten with the result at the end.
    const int32_t n = RValue_GetInt32(left);
    const char* text = (KindOf(right) == VALUE_STRING && right->pRefString && right->pRefString->m_text)
                           ? right->pRefString->m_text
                           : "";
    const uint64_t len = strlen(text);
    // Computed in 64 bits so that the length test sees the true size. For a 2-byte text,
    // 1073741823 repeats make 2147483646 bytes and pass, while one more makes 2147483648 and is
    // refused.
    const uint64_t total = n > 0 ? len * (uint64_t)n : 0;
    if (total > 0x7FFFFFFFull) {
        // The text would not fit a string record (lengths are 31 bits).
        Runtime_Error("unable to repeat a string of %llu bytes %d times: the result is too long",
                      (unsigned long long)len, (int)n);
        return;
    }
    char* out = static_cast<char*>(MemoryManager_Alloc((size_t)total + 1, __FILE__, __LINE__, false));
    if (out == nullptr) return;
    // With an empty text total is 0 too, so the loop is not entered; otherwise its step of 0 would
    // never end.
    for (uint64_t i = 0; i < total; i += len) memcpy(out + i, text, (size_t)len);
    out[total] = '\0';
    SetStringRecord(left, RefString_Adopt(out, (uint32_t)total));
}

// ---------------------------------------------------------------------------------------
// Compound forms

RValue* RValue_AddAssign(RValue* left, const RValue* right)
{
    // The left kind picks the branch and the right kind decides whether the cell changes kind. A
    // real or bool left keeps its kind, whatever number is added to it.
    const uint32_t rk = KindOf(right);
    switch (KindOf(left)) {
        case VALUE_REAL:
        case VALUE_BOOL:
            left->val += RightReal(right);
            break;
        case VALUE_STRING:
            // Strings concatenate only with strings. The joined text is made before
            // SetStringRecord releases the left record, which also keeps s += s working when both
            // operands are one cell.
            if (rk == VALUE_STRING) {
                const char* a = left->pRefString ? left->pRefString->m_text : nullptr;
                const char* b = right->pRefString ? right->pRefString->m_text : nullptr;
                SetStringRecord(left, AdoptText(String_Concat(a, b)));
            } else {
                // The operand order matters: "a" += 1 raises this error, whereas a real left with
                // a string right goes through RValue_GetReal.
                Runtime_Error("unable to add a number to string");
            }
            break;
        case VALUE_INT32:
            // A real right makes the result real (2 + 0.5 is 2.5) and an int64 right makes it
            // int64. Other kinds are read as int32 and wrap: 2147483647 + 1 becomes -2147483648,
            // but with an int64 1 it becomes 2147483648.
            if (rk == VALUE_REAL) SetReal(left, (double)left->v32 + right->val);
            else if (rk == VALUE_INT64) SetInt64(left, Add64((int64_t)left->v32, right->v64));
            else left->v32 = Add32(left->v32, RValue_GetInt32(right));
            break;
        case VALUE_INT64:
            // Going through a double keeps 53 bits of precision, so larger int64 values may lose
            // their low bits here.
            if (rk == VALUE_REAL) SetReal(left, (double)left->v64 + right->val);
            else left->v64 = Add64(left->v64, RValue_GetInt64(right));
            break;
        default:
            RValue_TypeError("+=", left, right);
            break;
    }
    return left;
}

// Follows the kind rules of RValue_AddAssign except for a string on the left, which is converted
// to a number instead of refused: "5" -= 2 leaves the real 3.
RValue* RValue_SubAssign(RValue* left, const RValue* right)
{
    const uint32_t rk = KindOf(right);
    switch (KindOf(left)) {
        case VALUE_REAL:
        case VALUE_BOOL:
            left->val -= RightReal(right);
            break;
        case VALUE_STRING: {
            // Both operands are read into locals before SetReal releases the string, so right may
            // be the same cell as left.
            const double a = RValue_GetReal(left);
            const double r = RightReal(right);
            SetReal(left, a - r);
            break;
        }
        case VALUE_INT32:
            if (rk == VALUE_REAL) SetReal(left, (double)left->v32 - right->val);
            else if (rk == VALUE_INT64) SetInt64(left, Sub64((int64_t)left->v32, right->v64));
            else left->v32 = Sub32(left->v32, RValue_GetInt32(right));
            break;
        case VALUE_INT64:
            if (rk == VALUE_REAL) SetReal(left, (double)left->v64 - right->val);
            else left->v64 = Sub64(left->v64, RValue_GetInt64(right));
            break;
        default:
            RValue_TypeError("-=", left, right);
            break;
    }
    return left;
}

RValue* RValue_MulAssign(RValue* left, const RValue* right)
{
    const uint32_t rk = KindOf(right);
    // A number (the whole kind word, unmasked) times a string repeats the string.
    if ((left->kind == VALUE_REAL || left->kind == VALUE_INT32 || left->kind == VALUE_INT64 ||
         left->kind == VALUE_BOOL) && rk == VALUE_STRING) {
        // Has to run before the switch, whose numeric branches would convert the string to a
        // number. The reverse order, a string times a number, ends in the type error below.
        RValue_RepeatString(left, right);
        return left;
    }
    switch (KindOf(left)) {
        case VALUE_REAL:
        case VALUE_BOOL:
            left->val *= RightReal(right);
            break;
        case VALUE_INT32:
            // Two int32 values stay int32 and an int64 widens the cell. Any remaining right kind,
            // bool included, gives a real, where += would have kept the int32.
            if (rk == VALUE_INT32) left->v32 = Mul32(left->v32, right->v32);
            else if (rk == VALUE_INT64) SetInt64(left, Mul64((int64_t)left->v32, right->v64));
            else SetReal(left, (double)left->v32 * RightReal(right));
            break;
        case VALUE_INT64:
            if (rk == VALUE_INT32) left->v64 = Mul64(left->v64, (int64_t)right->v32);
            else if (rk == VALUE_INT64) left->v64 = Mul64(left->v64, right->v64);
            else SetReal(left, (double)left->v64 * RightReal(right));
            break;
        default:  // strings and every other kind
            RValue_TypeError("*=", left, right);
            break;
    }
    return left;
}

RValue* RValue_DivAssign(RValue* left, const RValue* right)
{
    // Two integer operands divide as integers and raise an error on zero; with a real or bool on
    // the left there is no zero test, so 1.0 / 0 follows IEEE arithmetic and gives infinity.
    const uint32_t rk = KindOf(right);
    switch (KindOf(left)) {
        case VALUE_REAL:
        case VALUE_BOOL:
            if (rk == VALUE_PTR) RValue_TypeError("/=", left, right);
            else left->val /= RightReal(right);
            break;
        case VALUE_STRING: {
            const double a = RValue_GetReal(left);
            const double r = RightReal(right);
            SetReal(left, a / r);
            break;
        }
        case VALUE_INT32:
            // The right kind selects integer or real division: 7 / 2 gives 3 and -7 / 2 gives -3,
            // while 7 / 2.0 gives the real 3.5.
            if (rk == VALUE_INT32) {
                if (right->v32 == 0) Runtime_Error("divide by zero");
                else left->v32 = Div32(left->v32, right->v32);
            } else if (rk == VALUE_INT64) {
                // The quotient is stored as int64 even when it would fit 32 bits, so the kind of
                // the result depends on the operand kinds and not on the size of the value.
                if (right->v64 == 0) Runtime_Error("divide by zero");
                else SetInt64(left, Div64((int64_t)left->v32, right->v64));
            } else {
                SetReal(left, (double)left->v32 / RightReal(right));
            }
            break;
        case VALUE_INT64:
            if (rk == VALUE_PTR) {
                RValue_TypeError("/=", left, right);
            } else if (rk == VALUE_INT32 || rk == VALUE_INT64) {
                // An int32 divisor is widened first, so one zero test and one Div64 call serve
                // both integer kinds.
                const int64_t d = rk == VALUE_INT32 ? (int64_t)right->v32 : right->v64;
                if (d == 0) Runtime_Error("divide by zero");
                else left->v64 = Div64(left->v64, d);
            } else {
                SetReal(left, (double)left->v64 / RightReal(right));
            }
            break;
        default:
            RValue_TypeError("/=", left, right);
            break;
    }
    return left;
}

RValue* RValue_ModAssign(RValue* left, const RValue* right)
{
    // Differs from division in that a zero divisor raises an error for reals as well, through
    // RealMod. Integer pairs are tested here, before Mod32 or Mod64, which require a nonzero
    // divisor.
    const uint32_t rk = KindOf(right);
    switch (KindOf(left)) {
        case VALUE_REAL:
        case VALUE_BOOL:
            if (rk == VALUE_PTR) RValue_TypeError("%=", left, right);
            else left->val = RealMod(left->val, RightReal(right));
            break;
        case VALUE_STRING: {
            // The string is converted before SetReal releases it. If RealMod throws, SetReal has
            // not started, so the left string is still intact.
            const double a = RValue_GetReal(left);
            const double r = RightReal(right);
            SetReal(left, RealMod(a, r));
            break;
        }
        case VALUE_INT32:
            if (rk == VALUE_PTR) {
                RValue_TypeError("%=", left, right);
            } else if (rk == VALUE_INT32) {
                if (right->v32 == 0) Runtime_Error("unable to mod by 0");
                else left->v32 = Mod32(left->v32, right->v32);
            } else if (rk == VALUE_INT64) {
                if (right->v64 == 0) Runtime_Error("unable to mod by 0");
                else SetInt64(left, Mod64((int64_t)left->v32, right->v64));
            } else {
                // An integer against a real gives a real remainder: 7 by 2.5 leaves 2.0.
                SetReal(left, RealMod((double)left->v32, RightReal(right)));
            }
            break;
        case VALUE_INT64:
            if (rk == VALUE_PTR) {
                RValue_TypeError("%=", left, right);
            } else if (rk == VALUE_INT32 || rk == VALUE_INT64) {
                const int64_t d = rk == VALUE_INT32 ? (int64_t)right->v32 : right->v64;
                if (d == 0) Runtime_Error("unable to mod by 0");
                else left->v64 = Mod64(left->v64, d);
            } else {
                SetReal(left, RealMod((double)left->v64, RightReal(right)));
            }
            break;
        default:
            RValue_TypeError("%=", left, right);
            break;
    }
    return left;
}

// ---------------------------------------------------------------------------------------
// Increments

RValue* RValue_Increment(RValue* value)
{
    // Integers keep their kind and wrap at the top of their range, while a numeric string turns
    // into a real: "5" becomes 6.0.
    switch (KindOf(value)) {
        case VALUE_REAL: value->val += 1.0; break;
        // Here the kind changes as well: true becomes the real 2.0, unlike in RValue_Decrement.
        case VALUE_BOOL: value->val += 1.0; value->kind = VALUE_REAL; break;
        case VALUE_STRING: SetReal(value, RValue_GetReal(value) + 1.0); break;
        case VALUE_INT32: value->v32 = Add32(value->v32, 1); break;
        case VALUE_INT64: value->v64 = Add64(value->v64, 1); break;
        // There is no second operand, so the value is passed as both sides of the message.
        default: RValue_TypeError("++", value, value); break;
    }
    return value;
}

RValue* RValue_Decrement(RValue* value)
{
    switch (KindOf(value)) {
        case VALUE_REAL:
        case VALUE_BOOL: value->val -= 1.0; break;  // a bool stays a bool
        case VALUE_STRING: SetReal(value, RValue_GetReal(value) - 1.0); break;
        case VALUE_INT32: value->v32 = Sub32(value->v32, 1); break;
        case VALUE_INT64: value->v64 = Sub64(value->v64, 1); break;
        default: RValue_TypeError("--", value, value); break;
    }
    return value;
}

// result receives the value from before the increment. It must be an initialised cell, since its
// old payload is released.
void RValue_PostIncrement(RValue* variable, RValue* result)
{
    RValue old;
    // The copy keeps its own hold on a string payload, which RValue_Increment releases from the
    // variable when it turns the string into a real.
    RValue_CopyConstruct(&old, variable);
    try {
        RValue_Increment(variable);
    } catch (...) {
        // When the increment fails, the copy is dropped and result has not been touched yet.
        RValue_Free(&old);
        throw;
    }
    // With one cell for both roles, the incremented value stays and the old one is discarded;
    // storing old would undo the increment.
    if (result == variable) {
        RValue_Free(&old);
        return;
    }
    // Releases the previous content, after which the plain assignment moves old into result. old
    // is not freed afterwards, because its reference now belongs to result.
    RValue_Free(result);
    *result = old;
}

// ---------------------------------------------------------------------------------------
// Binary and constant-operand forms

namespace {

// Common shape of the compound operators, which lets the three helpers below handle copies and
// clean-up once for whichever operator they are given.
typedef RValue* (*CompoundOp)(RValue*, const RValue*);

// result := left op right, computed on a private copy so that result may alias an operand
// and an exception leaves no half-made value behind.
RValue* Binary(RValue* result, const RValue* left, const RValue* right, CompoundOp op)
{
    // Working on a copy leaves left unchanged, and result is released only after op has finished
    // reading right. So a = b - a works with result and right as one cell.
    RValue tmp;
    RValue_CopyConstruct(&tmp, left);
    try {
        op(&tmp, right);
    } catch (...) {
        RValue_Free(&tmp);
        throw;
    }
    // result must hold an initialised value, because it is released here. The assignment then
    // hands over the payload of tmp, which is therefore not freed.
    RValue_Free(result);
    *result = tmp;
    return result;
}

// Copy of value, then op with the constant as a real right operand.
RValue OnCopy(const RValue* value, double constant, CompoundOp op)
{
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);
    // The constant needs no release on either path, since a real holds no reference.
    RValue r;
    RValue_FromReal(&r, constant);
    r.flags = 0;
    try {
        op(&tmp, &r);
    } catch (...) {
        RValue_Free(&tmp);
        throw;
    }
    // The caller owns the returned value and has to release it.
    return tmp;
}

// result := the constant as a real, then op with value.
RValue* ConstantLeft(RValue* result, double constant, const RValue* value, CompoundOp op)
{
    // Because the constant is a real, the compound operator runs its real branch, and an integer
    // value on the right still gives a real result.
    RValue tmp;
    RValue_FromReal(&tmp, constant);
    tmp.flags = 0;
    op(&tmp, value);  // tmp holds no reference unless op succeeded (string repetition)
    RValue_Free(result);
    *result = tmp;
    return result;
}

} // namespace

// These four differ in the compound operator alone, so the kind rules and errors of the compound
// forms apply unchanged, with the kind of left deciding first.
RValue* RValue_Add(RValue* result, const RValue* left, const RValue* right) { return Binary(result, left, right, RValue_AddAssign); }
RValue* RValue_Sub(RValue* result, const RValue* left, const RValue* right) { return Binary(result, left, right, RValue_SubAssign); }
RValue* RValue_Mul(RValue* result, const RValue* left, const RValue* right) { return Binary(result, left, right, RValue_MulAssign); }
RValue* RValue_Div(RValue* result, const RValue* left, const RValue* right) { return Binary(result, left, right, RValue_DivAssign); }

// Keeps an integer cell an integer, wrapping on overflow, where RValue_AddAssign with a real
// constant would turn it into a real.
RValue* RValue_AddAssignInt(RValue* value, int n)
{
    switch (value->kind) {  // the whole kind word
        case VALUE_REAL:
        case VALUE_BOOL: value->val += (double)n; break;
        case VALUE_STRING: Runtime_Error("unable to add a number to string"); break;
        case VALUE_INT32: value->v32 = Add32(value->v32, n); break;
        case VALUE_INT64: value->v64 = Add64(value->v64, (int64_t)n); break;
        default: {
            // This operand exists for the message alone, so the error reports the constant as a
            // real.
            RValue r;
            RValue_FromReal(&r, (double)n);
            r.flags = 0;
            RValue_TypeError("+=", value, &r);
            break;
        }
    }
    return value;
}

RValue RValue_AddInt(const RValue* value, int n)
{
    // The caller's value is never changed: the addition runs on the copy, which is released if an
    // error is thrown, as it is for a string.
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);
    try {
        RValue_AddAssignInt(&tmp, n);
    } catch (...) {
        RValue_Free(&tmp);
        throw;
    }
    return tmp;
}

RValue RValue_AddReal(const RValue* value, double x)
{
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);
    try {
        // Integers become reals here, even for a whole x: int32 2 plus 1.0 gives the real 3.0. A
        // bool keeps its kind. The copy is released if one of the error branches throws.
        switch (KindOf(&tmp)) {
            case VALUE_REAL:
            case VALUE_BOOL: tmp.val += x; break;
            case VALUE_STRING: Runtime_Error("unable to add a number to string"); break;
            case VALUE_INT32: SetReal(&tmp, (double)tmp.v32 + x); break;
            case VALUE_INT64: SetReal(&tmp, (double)tmp.v64 + x); break;
            default: {
                RValue r;
                RValue_FromReal(&r, x);
                r.flags = 0;
                RValue_TypeError("+=", &tmp, &r);
                break;
            }
        }
    } catch (...) {
        RValue_Free(&tmp);
        throw;
    }
    return tmp;
}

// The int constant travels as a real, so an int32 7 minus 2 gives the real 5.0, whereas
// RValue_AddInt gives the int32 9 for 7 plus 2.
RValue RValue_SubInt(const RValue* value, int n) { return OnCopy(value, (double)n, RValue_SubAssign); }
RValue RValue_MulInt(const RValue* value, int n) { return OnCopy(value, (double)n, RValue_MulAssign); }
RValue RValue_MulReal(const RValue* value, double x) { return OnCopy(value, x, RValue_MulAssign); }
// Dividing by a real constant avoids integer division: an int32 7 by 2.0 gives 3.5.
RValue RValue_DivReal(const RValue* value, double x) { return OnCopy(value, x, RValue_DivAssign); }

RValue* RValue_IntAdd(RValue* result, int n, const RValue* value) { return ConstantLeft(result, (double)n, value, RValue_AddAssign); }
// The constant has to stay on the left, as subtraction does not commute: 10 minus 4 gives 6.
// result may be the same cell as value, being released after the operator has run.
RValue* RValue_IntSub(RValue* result, int n, const RValue* value) { return ConstantLeft(result, (double)n, value, RValue_SubAssign); }
// With a string value this repeats the text, since a real on the left passes the repetition test
// of RValue_MulAssign.
RValue* RValue_IntMul(RValue* result, int n, const RValue* value) { return ConstantLeft(result, (double)n, value, RValue_MulAssign); }
RValue* RValue_RealMul(RValue* result, double x, const RValue* value) { return ConstantLeft(result, x, value, RValue_MulAssign); }

// ---------------------------------------------------------------------------------------
// Comparison

namespace {

inline int SignOf(double d) { return d == 0.0 ? 0 : (d < 0.0 ? -1 : 1); }
inline int Order(int64_t a, int64_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

// Two reals (or bools) with the tolerance; NaN never equals anything and compares greater,
// except that two infinities of one sign are equal.
int CompareReals(double l, double r, double eps)
{
    // The difference is NaN when an operand is NaN or when two infinities of one sign meet; the
    // next line separates these cases.
    double d = l - r;
    // Twice the tolerance lies just outside the equal range and is positive, so NaN ends up as 1
    // on either side.
    if (std::isnan(d)) d = (std::isinf(l) && std::isinf(r)) ? 0.0 : 2.0 * eps;
    if (std::fabs(d) <= eps) return 0;
    return d < 0.0 ? -1 : 1;
}

// A real against a 32-bit integer, both in single precision.
int CompareSingle(float l, float r, double eps)
{
    // A float represents integers exactly up to 16777216, so the int32 16777217 rounds to that
    // value and equals the real 16777216.0. A NaN fails both tests and gives 1.
    const float d = l - r;
    if (std::fabs(d) <= eps) return 0;
    return d < 0.0f ? -1 : 1;
}

// The integer view of an integer-like operand (int32 and ref: low 32 bits; int64; bool
// truncated toward zero, to 64 bits against an int64 and to 32 bits otherwise).
inline int64_t IntegerOf(const RValue* v, uint32_t kind, bool wide)
{
    switch (kind) {
        case VALUE_INT32:
        case VALUE_REF: return (int64_t)v->v32;
        case VALUE_INT64: return v->v64;
        case VALUE_BOOL: return wide ? Real_ToInt64(v->val) : (int64_t)Real_ToInt32(v->val);
        default: return 0;
    }
}

// Kinds that RValue_Compare can order as numbers; a reference counts as one through its integer
// payload.
inline bool IsNumberKind(uint32_t k)
{
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF;
}
inline bool IsUndefinedPeer(uint32_t k)  // kinds that are incomparable with undefined
{
    return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 ||
           k == VALUE_BOOL || k == VALUE_REF;
}

// A string against a number kind; the string's text is converted by the number's kind.
// stringLeft tells which side the string is on. Failed conversions give 1.
int CompareStringNumber(const RValue* str, const RValue* num, bool stringLeft, double eps, int mode)
{
    // A string without a record or text is parsed as the empty text.
    const char* text = (str->pRefString && str->pRefString->m_text) ? str->pRefString->m_text : "";
    const uint32_t nk = KindOf(num);
    int r;
    if (nk == VALUE_REAL) {
        double d;
        // In ordering mode a text that does not parse raises an error. In equality mode the result
        // is 1, so the operands are merely unequal.
        if (!String_ParseNumber(text, &d)) {
            if (mode == COMPARE_MODE_ORDER) Runtime_Error("unable to convert string \"%s\" to float", text);
            return 1;
        }
        // stringLeft restores the original order, so the sign always describes the left operand of
        // the comparison: "3" against 5.0 gives -1, and 5.0 against "3" gives 1.
        r = stringLeft ? CompareReals(d, num->val, eps) : CompareReals(num->val, d, eps);
    } else if (nk == VALUE_INT32 || nk == VALUE_REF || nk == VALUE_INT64) {
        int64_t n;
        if (!String_ToInt64(text, &n)) {
            if (mode == COMPARE_MODE_ORDER) Runtime_Error("unable to convert string \"%s\" to int64", text);
            return 1;
        }
        // An int64 is compared at full width. For an int32 or a reference the parsed number is cut
        // down first, so the text "4294967297" matches the int32 1.
        if (nk == VALUE_INT64) {
            r = stringLeft ? Order(n, num->v64) : Order(num->v64, n);
        } else {
            const int32_t a = (int32_t)n;  // compared on the low 32 bits
            r = stringLeft ? Order(a, num->v32) : Order(num->v32, a);
        }
    } else {  // bool
        bool b;
        if (!String_ToBool(text, &b)) {
            if (mode == COMPARE_MODE_ORDER) Runtime_Error("unable to convert string \"%s\" to bool", text);
            return 1;
        }
        const int64_t sb = b ? 1 : 0;
        // The bool's own number is truncated, not reduced to 0 or 1, so a bool cell holding 2.0
        // equals neither a true nor a false text.
        const int64_t nb = IntegerOf(num, VALUE_BOOL, false);
        r = stringLeft ? Order(sb, nb) : Order(nb, sb);
    }
    return r;
}

} // namespace

// Gives -1, 0 or 1 for left below, equal to or above right, or COMPARE_INCOMPARABLE. The steps are
// tried in order and the first matching pair of kinds decides, so moving one can change results.
// mode controls whether failed string conversions and array misuse raise errors.
int RValue_Compare(const RValue* left, const RValue* right, double eps, int mode)
{
    const uint32_t lk = KindOf(left), rk = KindOf(right);
    const bool lRealish = lk == VALUE_REAL || lk == VALUE_BOOL;
    const bool rRealish = rk == VALUE_REAL || rk == VALUE_BOOL;

    // 1. real or bool against real or bool
    if (lRealish && rRealish) return CompareReals(left->val, right->val, eps);
    // 2. real against int32 or ref, in single precision
    if (lk == VALUE_REAL && (rk == VALUE_INT32 || rk == VALUE_REF))
        return CompareSingle((float)left->val, (float)right->v32, eps);
    if ((lk == VALUE_INT32 || lk == VALUE_REF) && rk == VALUE_REAL)
        return CompareSingle((float)left->v32, (float)right->val, eps);
    // 3. real against int64
    if (lk == VALUE_REAL && rk == VALUE_INT64) return CompareReals(left->val, (double)right->v64, eps);
    // The int64 is rounded to a double, so values beyond 2^53 may compare equal to a neighbour.
    if (lk == VALUE_INT64 && rk == VALUE_REAL) return CompareReals((double)left->v64, right->val, eps);
    // 4. integer pairs (bools truncated), by the sign of their wrapping difference: in 32 bits
    // unless an int64 takes part, and over the whole payload for two refs
    if (IsNumberKind(lk) && IsNumberKind(rk)) {
        // Reals cannot get this far, because the steps above took every number pair containing
        // one. What remains is exact and ignores eps: 3 against 5 has the difference -2 and gives
        // -1.
        if (lk == VALUE_REF && rk == VALUE_REF) return Order(Sub64(left->v64, right->v64), 0);
        // The wide view keeps a bool at 64 bits beside an int64. A bool holding 1.9 truncates to 1
        // and equals the integer 1.
        if (lk == VALUE_INT64 || rk == VALUE_INT64)
            return Order(Sub64(IntegerOf(left, lk, true), IntegerOf(right, rk, true)), 0);
        return Order(Sub32((int32_t)IntegerOf(left, lk, false), (int32_t)IntegerOf(right, rk, false)), 0);
    }
    // 5. string against string
    if (lk == VALUE_STRING && rk == VALUE_STRING) {
        const char* a = left->pRefString ? left->pRefString->m_text : nullptr;
        const char* b = right->pRefString ? right->pRefString->m_text : nullptr;
        if (a == nullptr || b == nullptr) {
            // At least one text is null here, so other is the one that may exist. A non-empty one
            // gives 1 whichever side it is on.
            const char* other = a ? a : b;
            if (other == nullptr || other[0] == '\0') return 0;  // a null text equals the empty text
            return 1;
        }
        const int c = strcmp(a, b);  // unsigned byte order; a shorter prefix is less
        return c == 0 ? 0 : (c < 0 ? -1 : 1);
    }
    // 6. string against a number kind
    if (lk == VALUE_STRING && IsNumberKind(rk)) return CompareStringNumber(left, right, true, eps, mode);
    // The operands are swapped to put the string first, and false tells the helper to turn the
    // answer back.
    if (IsNumberKind(lk) && rk == VALUE_STRING) return CompareStringNumber(right, left, false, eps, mode);
    // 7. array against array
    if (lk == VALUE_ARRAY && rk == VALUE_ARRAY) return (left->pArray && left->pArray == right->pArray) ? 0 : 1;
    // 8. array against undefined
    if (lk == VALUE_ARRAY && rk == VALUE_UNDEFINED) return left->pArray == nullptr ? 0 : 1;
    // An array value without an array equals undefined, on either side.
    if (lk == VALUE_UNDEFINED && rk == VALUE_ARRAY) return right->pArray == nullptr ? 0 : 1;
    // 9. pointer against pointer, object against object
    if ((lk == VALUE_PTR && rk == VALUE_PTR) || (lk == VALUE_OBJECT && rk == VALUE_OBJECT)) {
        // Equality is identity: two objects with the same content are still different. Of two
        // different addresses, the lower one compares as greater.
        const uintptr_t a = (uintptr_t)left->ptr, b = (uintptr_t)right->ptr;
        return a == b ? 0 : (a < b ? 1 : -1);
    }
    // 10. undefined against undefined
    if (lk == VALUE_UNDEFINED && rk == VALUE_UNDEFINED) return 0;
    // 11. undefined against a number, an object or a reference
    if ((lk == VALUE_UNDEFINED && IsUndefinedPeer(rk)) || (rk == VALUE_UNDEFINED && IsUndefinedPeer(lk)))
        return COMPARE_INCOMPARABLE;
    // 12. array against a number, an object or a reference
    if ((lk == VALUE_ARRAY && IsUndefinedPeer(rk)) || (rk == VALUE_ARRAY && IsUndefinedPeer(lk))) {
        // Ordering an array against a number or object raises an error, while an equality test
        // simply finds them different.
        if (mode == COMPARE_MODE_ORDER) Runtime_Error("Illegal array use");
        return 1;
    }
    // 13. unset against unset, a number, an array, an object or a reference
    const bool lUnsetPeer = IsUndefinedPeer(lk) || lk == VALUE_ARRAY || lk == VALUE_UNSET;
    const bool rUnsetPeer = IsUndefinedPeer(rk) || rk == VALUE_ARRAY || rk == VALUE_UNSET;
    if ((lk == VALUE_UNSET && rUnsetPeer) || (rk == VALUE_UNSET && lUnsetPeer)) {
        // Raised in both modes, so even an equality test on an unset variable fails, where
        // undefined would have given an answer.
        Runtime_Error("Cannot compare unset variables");
        return 0;
    }
    // 14. everything else
    return lk == VALUE_REAL ? -1 : 1;
}

// An incomparable pair has a nonzero result, so undefined against 5 is not equal and
// RValue_NotEquals is true.
bool RValue_Equals(const RValue* l, const RValue* r) { return RValue_Compare(l, r, g_MathEpsilon, COMPARE_MODE_EQUALITY) == 0; }
bool RValue_NotEquals(const RValue* l, const RValue* r) { return RValue_Compare(l, r, g_MathEpsilon, COMPARE_MODE_EQUALITY) != 0; }

namespace {
// Ordering mode is what makes a text that cannot be converted raise an error in the four
// relational operators.
inline int OrderResult(const RValue* l, const RValue* r) { return RValue_Compare(l, r, g_MathEpsilon, COMPARE_MODE_ORDER); }
// Builds a temporary that holds no reference, so the callers below need not release it.
inline RValue RealOf(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
} // namespace

// Incomparable arrives as -2, which is negative; without the explicit test, undefined < 5 would be
// true. Values within the tolerance give 0 and are not less.
bool RValue_Less(const RValue* l, const RValue* r) { const int c = OrderResult(l, r); return c != -2 && c < 0; }
// Includes the tolerance: at the default setting 1.000005 <= 1.0 is true.
bool RValue_LessEqual(const RValue* l, const RValue* r) { const int c = OrderResult(l, r); return c != -2 && c <= 0; }
bool RValue_Greater(const RValue* l, const RValue* r) { const int c = OrderResult(l, r); return c != -2 && c > 0; }
bool RValue_GreaterEqual(const RValue* l, const RValue* r) { const int c = OrderResult(l, r); return c != -2 && c >= 0; }

// The integer is passed as a real, so an int32 value is compared in single precision: 16777217
// equals an n of 16777216. RValue_EqualsInt64 keeps such integers apart.
bool RValue_EqualsInt(const RValue* v, int n) { const RValue t = RealOf(n); return RValue_Equals(v, &t); }
bool RValue_NotEqualsInt(const RValue* v, int n) { const RValue t = RealOf(n); return RValue_NotEquals(v, &t); }
bool RValue_LessInt(const RValue* v, int n) { const RValue t = RealOf(n); return RValue_Less(v, &t); }
bool RValue_LessEqualInt(const RValue* v, int n) { const RValue t = RealOf(n); return RValue_LessEqual(v, &t); }
bool RValue_GreaterInt(const RValue* v, int n) { const RValue t = RealOf(n); return RValue_Greater(v, &t); }
bool RValue_GreaterEqualInt(const RValue* v, int n) { const RValue t = RealOf(n); return RValue_GreaterEqual(v, &t); }

// Keeping n as an int64 makes the test exact for integer values; a real value is still compared as
// a double with the tolerance.
bool RValue_EqualsInt64(const RValue* v, int64_t n)
{
    RValue t;
    t.v64 = n;
    t.flags = 0;
    t.kind = VALUE_INT64;
    return RValue_Equals(v, &t);
}

// ---------------------------------------------------------------------------------------
// Typed interpreter operands

const uint8_t* RValue_FromTypedSlot(RValue* target, int type, const uint8_t* source)
{
    // Decodes one operand and returns the position after it. The bytes are copied with memcpy, so
    // source needs no alignment. target is overwritten without a release, so it must not own a
    // payload; the numeric cases also leave its flags word alone.
    switch (type) {
        case 0: {
            double d;
            memcpy(&d, source, 8);
            target->val = d;
            target->kind = VALUE_REAL;
            return source + 8;
        }
        case 1: {
            float f;
            memcpy(&f, source, 4);
            target->val = (double)f;
            target->kind = VALUE_REAL;
            return source + 4;
        }
        case 2: {
            // A 32-bit integer operand becomes a real, not an int32 value, so later arithmetic
            // follows the rules for reals.
            int32_t n;
            memcpy(&n, source, 4);
            target->val = (double)n;
            target->kind = VALUE_REAL;
            return source + 4;
        }
        case 3: {
            int64_t n;
            memcpy(&n, source, 8);
            // Integers beyond 2^53 in size may be rounded by this conversion.
            target->val = (double)n;
            target->kind = VALUE_REAL;
            return source + 8;
        }
        case 4: {
            int32_t n;
            memcpy(&n, source, 4);
            // The stored integer is kept as it is, so a bool made here can hold a number other
            // than 0 or 1.
            target->val = (double)n;
            target->kind = VALUE_BOOL;
            return source + 4;
        }
        case 5:
            memcpy(target, source, sizeof(RValue));  // as it is, no reference taken
            return source + 16;
        case 6: {
            // The operand bytes hold the record pointer itself. The target only borrows the
            // record, so releasing it like an owned value would give back a reference that was
            // never taken.
            RefString* record;
            memcpy(&record, source, sizeof(record));
            target->pRefString = record;  // no reference taken
            target->kind = VALUE_STRING;
            return source + 8;
        }
        case 9:
            // Undefined has no operand bytes, so the position does not move.
            target->v64 = 0;
            target->kind = VALUE_UNDEFINED;
            return source;
        default:
            // An unlisted type changes neither target nor the position.
            return source;
    }
}
