// The interpreter's instruction handlers and dispatch loop; included once, by VM.cpp, so that
// the loop and its helpers compile as one unit.
#pragma once

#include <string>

namespace {

// ---- typed operands ----------------------------------------------------------------------------

enum : uint32_t { TD = 0, TI = 1, TL = 2, TB = 3, TS = 4 };

struct TypedOperand {
    uint32_t t;     // TD, TI, TL, TB or TS
    double d;
    int64_t l;      // TI, TL, TB
    const char* s;  // TS
};

int64_t TextToInt64(const char* text, bool report, bool* ok = nullptr)
{
    const char* p = text ? text : "";
    int base = 10;
    if (p[0] == '0' && p[1] == 'b') {
        base = 2;
        p += 2;
    }
    char* end = nullptr;
    long long v = std::strtoll(p, &end, base);
    if (ok) *ok = end != p;
    if (end == p && report) Runtime_Error("unable to convert string \"%s\" to int64", text ? text : "");
    return v;
}

double TextToReal(const char* text, bool report, bool* ok)
{
    double d = 0;
    *ok = String_ParseNumber(text ? text : "", &d);
    if (!*ok && report) Runtime_Error("unable to convert string \"%s\" to float", text ? text : "");
    return *ok ? d : 0.0;
}

bool TextToBool(const char* text, bool report, bool* ok)
{
    double d;
    *ok = true;
    if (String_ParseNumber(text ? text : "", &d)) return d > 0.5;
    if (text && !strcasecmp(text, "true")) return true;
    if (text && !strcasecmp(text, "false")) return false;
    *ok = false;
    if (report) Runtime_Error("unable to convert string \"%s\" to bool", text ? text : "");
    return false;
}

// Decodes an operand; false (with the error text in error) when its kind has no effective type.
bool DecodeOperand(uint32_t type, const uint8_t* p, TypedOperand& o, const char* op, int side, std::string& error)
{
    char text[96];
    switch (type) {
    case VMT_DOUBLE: o.t = TD; o.d = RdF64(p); return true;
    case VMT_FLOAT: o.t = TD; o.d = RdF32(p); return true;
    case VMT_INT: o.t = TI; o.l = RdI32(p); return true;
    case VMT_LONG: o.t = TL; o.l = RdI64(p); return true;
    case VMT_BOOL: o.t = TB; o.l = RdI32(p); return true;  // the entry as stored: and/or read it raw
    case VMT_STRING: case VMT_DSTRING: o.t = TS; o.s = StrText(RdStr(p)); return true;
    case VMT_VAR: {
        const RValue* v = reinterpret_cast<const RValue*>(p);
        const char* what;
        switch (RValue_Kind(v)) {
        case VALUE_REAL: case VALUE_BOOL: o.t = TD; o.d = v->val; return true;
        case VALUE_STRING: o.t = TS; o.s = RValue_GetStringText(v); if (!o.s) o.s = ""; return true;
        case VALUE_INT32: o.t = TI; o.l = v->v32; return true;
        case VALUE_INT64: o.t = TL; o.l = v->v64; return true;
        case VALUE_ARRAY: what = "illegal array use"; break;
        case VALUE_PTR: what = "illegal pointer use"; break;
        case VALUE_UNDEFINED: what = "undefined value"; break;
        default: what = "Malformed variable"; break;
        }
        if (std::strcmp(op, "DoMul") == 0) {
            // Multiplication words its kind errors on its own, without the operator's name; its
            // second operand calls an array malformed too.
            if (std::strcmp(what, "Malformed variable") == 0 || (side == 2 && std::strcmp(what, "illegal array use") == 0))
                what = "Variable is malformed";
            error = what;
        } else if (side == 1 && std::strcmp(op, "DoShl") == 0) {
            std::snprintf(text, sizeof text, "%s :: %s", op, what);
            error = text;
        } else {
            std::snprintf(text, sizeof text, "%s :%d: %s", op, side, what);
            error = text;
        }
        return false;
    }
    default:
        std::snprintf(text, sizeof text, "%s%s Execution Error", op, std::strcmp(op, "DoSub") == 0 ? "::" : " ::");
        error = text;
        return false;
    }
}

inline double AsDouble(const TypedOperand& o) { return o.t == TD ? o.d : static_cast<double>(o.l); }
inline int64_t AsInt64(const TypedOperand& o) { return o.t == TD ? Real_ToInt64(o.d) : o.l; }

// Writes a typed result in place of both operands; returns the stack pointer.
uint8_t* WriteResult(uint8_t* end, bool asVar, uint32_t t, double d, int64_t l, RefString* s)
{
    if (asVar) {
        uint8_t* sp = end - 16;
        RValue* v = Var(sp);
        v->flags = 0;
        switch (t) {
        case TD: RValue_FromReal(v, d); break;
        case TI: v->v64 = 0; v->v32 = static_cast<int32_t>(l); v->kind = VALUE_INT32; break;
        case TL: v->v64 = l; v->kind = VALUE_INT64; break;
        case TB: RValue_FromBool(v, l != 0); break;
        default: v->pRefString = s; v->kind = VALUE_STRING; break;
        }
        return sp;
    }
    switch (t) {
    case TD: WrF64(end - 8, d); return end - 8;
    case TI: case TB: WrI32(end - 4, static_cast<int32_t>(l)); return end - 4;
    case TL: WrI64(end - 8, l); return end - 8;
    default: WrStr(end - 8, s); return end - 8;
    }
}

enum BinOp { OP_MUL = 8, OP_DIV, OP_REM, OP_MOD, OP_ADD, OP_SUB, OP_AND, OP_OR, OP_XOR, OP_SHL = 19, OP_SHR };

const char* OpName(int slot)
{
    switch (slot) {
    case OP_MUL: return "DoMul";
    case OP_DIV: return "DoDiv";
    case OP_REM: return "DoRem";
    case OP_MOD: return "DoMod";
    case OP_ADD: return "DoAdd";
    case OP_SUB: return "DoSub";
    case OP_AND: return "DoAnd";
    case OP_OR: return "DoOr";
    case OP_XOR: return "DoXor";
    case OP_SHL: return "DoShl";
    default: return "DoShr";
    }
}

// The NaN the script-semantics modes store: all bits set but the sign.
inline double ScriptNaN()
{
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Script-semantics binary operators: both operands read as values.
uint8_t* ScriptBinary(uint32_t w, uint8_t* sp, int slot, int mode)
{
    uint32_t t1 = (w >> 16) & 15, t2 = (w >> 20) & 15;
    uint8_t* left = sp + g_VMEntrySize[t1];
    uint8_t* end = left + g_VMEntrySize[t2];
    RValue a, b;
    EntryToValue(&a, t2, left);
    EntryToValue(&b, t1, sp);
    ReleaseEntry(t1, sp);
    ReleaseEntry(t2, left);
    RValue res;
    RValue_SetUndefined(&res);
    res.flags = 0;
    struct Guard { RValue* a; RValue* b; ~Guard() { RValue_Free(a); RValue_Free(b); } } guard{&a, &b};
    const char* sym = slot == OP_ADD ? "+" : slot == OP_SUB ? "-" : slot == OP_AND ? "&" : slot == OP_OR ? "|"
                    : slot == OP_XOR ? "^" : slot == OP_SHL ? "<<" : slot == OP_SHR ? ">>" : "*";
    char msg[96];
    if (RValue_Kind(&a) == VALUE_UNSET || RValue_Kind(&b) == VALUE_UNSET) {
        bool leftSide = RValue_Kind(&a) == VALUE_UNSET;
        if (slot == OP_MUL) std::snprintf(msg, sizeof msg, "could not find lhs variable on multiply");
        else if (slot == OP_DIV) std::snprintf(msg, sizeof msg, "could not find lhs variable on div");
        else if (slot == OP_MOD) std::snprintf(msg, sizeof msg, "could not find lhs variable on mod");
        else if (slot == OP_ADD && mode == 2) std::snprintf(msg, sizeof msg, "could not find variable %s '+'", leftSide ? "before" : "after");
        else if (slot == OP_ADD) std::snprintf(msg, sizeof msg, "could not find variable %s '+' operator", leftSide ? "before" : "after");
        else std::snprintf(msg, sizeof msg, "could not find variable %s '%s'", leftSide ? "before" : "after", sym);
        JS_ThrowReferenceError(msg);
        return end;
    }
    if (slot == OP_ADD && mode == 1) {
        RValue pa, pb;
        RValue_SetUndefined(&pa);
        RValue_SetUndefined(&pb);
        // The primitives are released however the join ends: a conversion of the second operand
        // can raise (an array, a pointer) while the first one's primitive holds a string.
        Guard primitives{&pa, &pb};
        if (F_JS_ToPrimitive(&pa, &a, HINT_DEFAULT) != CONVERT_OK) {
            Runtime_Error("Could not convert left-hand-side of add operator to a primitive");
            return end;
        }
        if (F_JS_ToPrimitive(&pb, &b, HINT_DEFAULT) != CONVERT_OK) {
            Runtime_Error("Could not convert right-hand-side of add operator to a primitive");
            return end;
        }
        if (RValue_Kind(&pa) == VALUE_STRING || RValue_Kind(&pb) == VALUE_STRING) {
            RValue sa, sb;
            RValue_SetUndefined(&sa);
            RValue_SetUndefined(&sb);
            JS_ToString(&sa, &pa);
            JS_ToString(&sb, &pb);
            char* joined = String_Concat(RValue_GetStringText(&sa) ? RValue_GetStringText(&sa) : "",
                                         RValue_GetStringText(&sb) ? RValue_GetStringText(&sb) : "");
            RValue_AssignString(&res, joined);
            String_Free(joined);
            RValue_Free(&sa);
            RValue_Free(&sb);
        } else {
            RValue na, nb;
            RValue_SetUndefined(&na);
            RValue_SetUndefined(&nb);
            if (JS_ToNumber(&na, &pa, false) != CONVERT_OK) Runtime_Error("Could not convert left-hand-side of add operator to a number");
            if (JS_ToNumber(&nb, &pb, false) != CONVERT_OK) Runtime_Error("Could not convert right-hand-side of add operator to a number");
            RValue_FromReal(&res, RValue_GetReal(&na) + RValue_GetReal(&nb));
        }
    } else {
        RValue na, nb;
        // A kind the number conversion leaves unwritten (an array, a pointer) counts as NaN.
        na.flags = nb.flags = 0;
        RValue_FromReal(&na, ScriptNaN());
        RValue_FromReal(&nb, ScriptNaN());
        bool bitwise = slot == OP_AND || slot == OP_OR || slot == OP_XOR || slot == OP_SHL || slot == OP_SHR;
        // Each operator names its failed side in its own words.
        auto convertFailed = [&](bool leftSide) {
            const char* side = leftSide ? "left" : "right";
            const char* expr = leftSide ? "lhs" : "rhs";
            if (slot == OP_ADD)
                Runtime_Error("Could not convert %s-hand-side of add operator to a number # 2", side);
            else if (slot == OP_SUB)
                Runtime_Error("Could not convert %s-hand-side of subtraction operator to a number", side);
            else if (slot == OP_OR)
                Runtime_Error("DoOr - could not convert %s expr to a number", expr);
            else if (slot == OP_XOR)
                Runtime_Error("DoXor - could not convert %s expr to a number", expr);
            else
                Runtime_Error("Could not convert %s-hand-side of '%s' operator to a number", side,
                              slot == OP_MOD ? "%" : slot == OP_DIV ? "/" : sym);
        };
        int ra = bitwise ? JS_ToInt32(&na, &a) : JS_ToNumber(&na, &a, false);
        if (ra != CONVERT_OK) {
            convertFailed(true);
            return end;
        }
        int rb = bitwise ? (slot == OP_SHR && (w & 0x8000) ? JS_ToUint32(&nb, &b) : JS_ToInt32(&nb, &b)) : JS_ToNumber(&nb, &b, false);
        if (rb != CONVERT_OK) {
            convertFailed(false);
            return end;
        }
        double x = RValue_GetReal(&na), y = RValue_GetReal(&nb);
        double r = 0;
        switch (slot) {
        case OP_ADD: r = x + y; break;
        case OP_SUB: r = x - y; break;
        case OP_MUL: r = x * y; break;
        case OP_DIV: r = x / y; break;
        case OP_MOD:
            if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0) r = ScriptNaN();
            else if (std::isinf(y) || x == 0) r = x;
            else r = std::fmod(x, y);
            break;
        case OP_AND: r = static_cast<int32_t>(x) & static_cast<int32_t>(y); break;
        case OP_OR: r = static_cast<int32_t>(x) | static_cast<int32_t>(y); break;
        case OP_XOR: r = static_cast<int32_t>(x) ^ static_cast<int32_t>(y); break;
        case OP_SHL: r = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(x)) << (static_cast<uint32_t>(static_cast<int64_t>(y)) & 31)); break;
        case OP_SHR:
            if (w & 0x8000) r = static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(x)) >> (static_cast<uint32_t>(static_cast<int64_t>(y)) & 31));
            else r = static_cast<int32_t>(x) >> (static_cast<uint32_t>(static_cast<int64_t>(y)) & 31);
            break;
        default: break;
        }
        RValue_FromReal(&res, r);
    }
    uint8_t* out = end - 16;
    std::memcpy(out, &res, sizeof res);
    return out;
}

// Typed binary operators. Every report comes after the operands are released, so that an
// error raised as an exception leaves nothing behind.
uint8_t* DoBinary(uint32_t w, uint8_t* sp, int slot)
{
    const int mode = (w >> 8) & 15;
    if (mode != 0 && VM_BinaryHasMode(static_cast<uint32_t>(slot), mode)) return ScriptBinary(w, sp, slot, mode);
    uint32_t t1 = (w >> 16) & 15, t2 = (w >> 20) & 15;
    const char* name = OpName(slot);
    uint8_t* left = sp + g_VMEntrySize[t1];
    uint8_t* end = left + g_VMEntrySize[t2];
    TypedOperand a{}, b{};
    std::string fatal;        // the fatal error, reported after the release
    std::string unparsed;     // a text that did not parse, reported first
    const char* unparsedAs = "float";
    auto release = [&]() {
        ReleaseEntry(t1, sp);
        ReleaseEntry(t2, left);
    };
    auto finishError = [&]() -> uint8_t* {
        release();
        if (!unparsed.empty() || !fatal.empty()) {
            if (!unparsed.empty()) Runtime_Error("unable to convert string \"%s\" to %s", unparsed.c_str() + 1, unparsedAs);
            if (!fatal.empty()) VM_FatalError("%s", fatal.c_str());
        }
        return end;
    };
    if (!DecodeOperand(t2, left, a, name, 2, fatal) || !DecodeOperand(t1, sp, b, name, 1, fatal)) return finishError();
    bool asVar = t1 == VMT_VAR || t2 == VMT_VAR;
    uint32_t rt = TD;
    double d = 0;
    int64_t l = 0;
    RefString* s = nullptr;
    // Strings are parsed as numbers by every operator but add and mul.
    if (slot != OP_ADD && slot != OP_MUL) {
        for (TypedOperand* o : {&a, &b}) {
            if (o->t != TS) continue;
            bool ok;
            double v = TextToReal(o->s, false, &ok);
            if (!ok) {
                unparsed = std::string("'") + o->s;
                // div and rem name the top side when it is a string variable
                const bool topVar = o == &b && t1 == VMT_VAR && (slot == OP_DIV || slot == OP_REM);
                fatal = std::string(name) + (topVar ? " :1:" : " ::") + " Execution Engine - Cannot operate on string type";
                return finishError();
            }
            o->t = TD;
            o->d = v;
        }
    }
    auto fail = [&]() -> uint8_t* {
        fatal = slot == OP_SUB ? std::string("DoSub:: Execution Error") : std::string(name) + " :: Execution Error";
        return finishError();
    };
    auto divideByZero = [&]() -> uint8_t* {
        fatal = std::string(name) + " :: Divide by zero";
        return finishError();
    };
    // Float entries take part in no typed operator, bool entries only in and, or (next to a
    // double or a bool) and xor (next to a bool).
    if (t1 == VMT_FLOAT || t2 == VMT_FLOAT) return fail();
    if (a.t == TB || b.t == TB) {
        const bool logic = slot == OP_AND || slot == OP_OR || slot == OP_XOR;
        const bool bothBool = a.t == TB && b.t == TB;
        const bool withDouble = (a.t == TD || b.t == TD) && slot != OP_XOR;
        if (!logic || !(bothBool || withDouble)) return fail();
    }
    const bool anyD = a.t == TD || b.t == TD;
    const bool anyL = a.t == TL || b.t == TL;
    switch (slot) {
    case OP_ADD:
        if (a.t == TS && b.t == TS) {
            // The texts up to their first zero byte, joined; the length is known, so the joined
            // text is not measured again (a loop that appends reads it once per step, not twice).
            const size_t la = std::strlen(a.s), lb = std::strlen(b.s);
            char* joined = static_cast<char*>(MemoryManager_Alloc(la + lb + 1, "Files/Code/VM_Exec", 2, false));
            if (!joined) return fail();
            std::memcpy(joined, a.s, la);
            std::memcpy(joined + la, b.s, lb + 1);
            s = RefString_Adopt(joined, static_cast<uint32_t>(la + lb));
            rt = TS;
        } else if (a.t == TS) {
            return fail();
        } else if (b.t == TS) {
            bool ok = true;
            if (a.t == TD) {
                double v = TextToReal(b.s, false, &ok);
                rt = TD;
                d = a.d + static_cast<double>(Real_ToInt32(v));
            } else {
                const char* t = b.s;
                char* endp = nullptr;
                bool binary = t[0] == '0' && t[1] == 'b';
                int64_t v = std::strtoll(binary ? t + 2 : t, &endp, binary ? 2 : 10);
                ok = endp != (binary ? t + 2 : t);
                if (a.t == TL) { rt = TL; l = a.l + v; }
                else { rt = TI; l = static_cast<int32_t>(static_cast<uint32_t>(a.l) + static_cast<uint32_t>(v)); }
                unparsedAs = "int64";
            }
            if (!ok) unparsed = std::string("'") + b.s;
        } else if (anyD) {
            rt = TD;
            d = AsDouble(a) + AsDouble(b);
        } else if (anyL) {
            rt = TL;
            l = a.l + b.l;
        } else {
            rt = TI;
            l = static_cast<int32_t>(static_cast<uint32_t>(a.l) + static_cast<uint32_t>(b.l));
        }
        break;
    case OP_MUL:
        if (b.t == TS && (a.t == TD || a.t == TI)) {
            int n = a.t == TD ? Real_ToInt32(a.d) : static_cast<int32_t>(a.l);
            std::string text;
            for (int i = 0; i < n; ++i) text += b.s;
            s = RefString_New(text.c_str());
            rt = TS;
        } else if (a.t == TS || b.t == TS) {
            return fail();
        } else if (anyD) {
            rt = TD;
            d = AsDouble(a) * AsDouble(b);
        } else if (anyL) {
            rt = TL;
            l = static_cast<int64_t>(static_cast<uint64_t>(a.l) * static_cast<uint64_t>(b.l));
        } else {
            rt = TI;
            l = static_cast<int32_t>(static_cast<uint32_t>(a.l) * static_cast<uint32_t>(b.l));
        }
        break;
    case OP_SUB:
        if (anyD) { rt = TD; d = AsDouble(a) - AsDouble(b); }
        else if (anyL) { rt = TL; l = static_cast<int64_t>(static_cast<uint64_t>(a.l) - static_cast<uint64_t>(b.l)); }
        else { rt = TI; l = static_cast<int32_t>(static_cast<uint32_t>(a.l) - static_cast<uint32_t>(b.l)); }
        break;
    case OP_DIV:
        if (anyD) { rt = TD; d = AsDouble(a) / AsDouble(b); }
        else {
            if (b.l == 0) return divideByZero();
            rt = anyL ? TL : TI;
            l = (a.l == INT64_MIN && b.l == -1) ? a.l : a.l / b.l;  // the one quotient that overflows wraps, not traps
            if (rt == TI) l = static_cast<int32_t>(l);
        }
        break;
    case OP_REM: {
        // A double divisor counts as 0 when its magnitude truncates to int32 0; an int32 left
        // takes it truncated to int32, every other left truncated to int64.
        int64_t x = AsInt64(a), y = b.l;
        if (b.t == TD) y = Real_ToInt32(std::fabs(b.d)) == 0 ? 0 : a.t == TI ? Real_ToInt32(b.d) : Real_ToInt64(b.d);
        if (y == 0) return divideByZero();
        int64_t q = (x == INT64_MIN && y == -1) ? x : x / y;  // the one quotient that overflows wraps, not traps
        if (anyD && !(a.t == TD && b.t == TL)) { rt = TD; d = static_cast<double>(q); }
        else if (anyL || (a.t == TD && b.t == TL)) { rt = TL; l = q; }
        else { rt = TI; l = static_cast<int32_t>(q); }
        break;
    }
    case OP_MOD:
        if (anyD) {
            if (b.t == TD ? std::fabs(b.d) < 1e-10 : b.l == 0) return divideByZero();
            rt = TD;
            d = std::fmod(AsDouble(a), AsDouble(b));
        } else {
            if (b.l == 0) return divideByZero();
            rt = anyL ? TL : TI;
            l = (b.l == -1) ? 0 : a.l % b.l;  // INT64_MIN % -1 traps on the hardware; the remainder is 0
        }
        break;
    case OP_AND: case OP_OR: case OP_XOR: {
        if (a.t == TB && b.t == TB) {
            rt = TB;
            l = slot == OP_AND ? (a.l && b.l) : slot == OP_OR ? (a.l || b.l) : ((a.l != 0) != (b.l != 0));
            break;
        }
        int64_t x = AsInt64(a), y = AsInt64(b);
        // In or, a bool beside a double counts 1 only when it holds exactly 1.
        if (slot == OP_OR) {
            if (a.t == TB) x = a.l == 1;
            if (b.t == TB) y = b.l == 1;
        }
        int64_t v = slot == OP_AND ? (x & y) : slot == OP_OR ? (x | y) : (x ^ y);
        if (anyD) { rt = TD; d = static_cast<double>(v); }
        else if (anyL) { rt = TL; l = v; }
        else { rt = TI; l = static_cast<int32_t>(v); }
        break;
    }
    case OP_SHL: case OP_SHR: {
        bool wide = anyL || (a.t == TD);
        // Bit 15 clears the sign bit of a right shift's pattern; a left shift has no such bit.
        uint64_t mask = (slot == OP_SHR && (w & 0x8000)) ? (wide ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFull) : ~0ull;
        int64_t count = AsInt64(b);
        int64_t v;
        if (wide) {
            int64_t x = AsInt64(a);
            v = slot == OP_SHL ? static_cast<int64_t>(static_cast<uint64_t>(x) << (count & 63)) : (x >> (count & 63));
            v = static_cast<int64_t>(static_cast<uint64_t>(v) & mask);
        } else {
            int32_t x = static_cast<int32_t>(a.l);
            int32_t r32 = slot == OP_SHL ? static_cast<int32_t>(static_cast<uint32_t>(x) << (count & 31)) : (x >> (count & 31));
            v = static_cast<int32_t>(static_cast<uint32_t>(r32) & static_cast<uint32_t>(mask));
        }
        // A right-shifted pattern that becomes a double is read as unsigned, at its own width.
        if (anyD) {
            rt = TD;
            d = slot != OP_SHR ? static_cast<double>(v)
                : wide       ? static_cast<double>(static_cast<uint64_t>(v))
                             : static_cast<double>(static_cast<uint32_t>(v));
        }
        else if (anyL) { rt = TL; l = v; }
        else { rt = TI; l = v; }
        break;
    }
    default:
        return fail();
    }
    release();
    uint8_t* out = WriteResult(end, asVar, rt, d, l, s);
    if (!unparsed.empty()) Runtime_Error("unable to convert string \"%s\" to %s", unparsed.c_str() + 1, unparsedAs);
    return out;
}

// ---- comparisons -------------------------------------------------------------------------------

// The band of a difference under epsilon e (kVMCompareBands): e > 0 (the epsilon is never set
// to less), so the bands exclude each other.
inline __attribute__((always_inline)) int CompareBand(double diff, double e)
{
    return (diff < -e) + 2 * (diff > e) + 3 * (diff != diff);
}

// Whether comparison kind holds for a difference under epsilon e: the kind's mask of bands
// gives the answer without a jump on the kind.
inline __attribute__((always_inline)) int CompareDiff(double diff, int kind, double e)
{
    return (kVMCompareBands[kind & 15] >> CompareBand(diff, e)) & 1;
}

int CompareOrder(int c, int kind)  // c < 0, 0, > 0
{
    switch (kind) {
    case 1: return c < 0;
    case 2: return c <= 0;
    case 3: return c == 0;
    case 4: return c != 0;
    case 5: return c >= 0;
    case 6: return c > 0;
    default: return 0;
    }
}

struct CmpOperand {
    char t;          // 'd', 'f', 'i', 'l', 'b', 's', 'u', 'r', 'a' (array)
    double d;
    int64_t l;
    const char* s;
    const void* r;
};

bool DecodeCmp(uint32_t type, const uint8_t* p, CmpOperand& o, int side)
{
    switch (type) {
    case VMT_DOUBLE: o.t = 'd'; o.d = RdF64(p); return true;
    case VMT_FLOAT: o.t = 'f'; o.d = RdF32(p); return true;
    case VMT_INT: o.t = 'i'; o.l = RdI32(p); return true;
    case VMT_LONG: o.t = 'l'; o.l = RdI64(p); return true;
    case VMT_BOOL: o.t = 'b'; o.l = RdI32(p); return true;  // the entry as stored
    case VMT_STRING: case VMT_DSTRING: o.t = 's'; o.s = RdStr(p) ? RdStr(p)->m_text : nullptr; return true;
    case VMT_VAR: {
        const RValue* v = reinterpret_cast<const RValue*>(p);
        switch (RValue_Kind(v)) {
        case VALUE_REAL: case VALUE_BOOL: o.t = 'd'; o.d = v->val; return true;
        case VALUE_STRING: o.t = 's'; o.s = RValue_GetStringText(v); return true;
        case VALUE_INT32: o.t = 'i'; o.l = v->v32; return true;
        case VALUE_REF: o.t = 'i'; o.l = static_cast<int32_t>(v->v64); return true;
        case VALUE_INT64: o.t = 'l'; o.l = v->v64; return true;
        case VALUE_UNDEFINED: o.t = 'u'; o.l = static_cast<int32_t>(v->v64); return true;
        case VALUE_PTR: case VALUE_OBJECT: o.t = 'r'; o.r = v->ptr; return true;
        case VALUE_ARRAY: o.t = 'a'; o.r = v->ptr; return true;
        default: VM_FatalError("DoSet :%d: Malformed variable", side); return false;
        }
    }
    case VMT_IMM: o.t = 'i'; o.l = RdI32(p); return true;  // pushed as an int32
    case VMT_UNDEF: o.t = 'u'; o.l = 0; return true;       // no entry, read as undefined
    default:
        VM_FatalError("DoSet :: Execution Error");
        return false;
    }
}

bool IsNum(char t) { return t == 'd' || t == 'i' || t == 'l' || t == 'b'; }

int TypedCompare(CmpOperand& a, CmpOperand& b, int kind)
{
    const double e = g_MathEpsilon;
    const bool ordering = kind != 3 && kind != 4;
    // Strings against numbers (floats only compare with strings).
    if ((a.t == 's') != (b.t == 's') && (IsNum(a.t) || a.t == 'f' || IsNum(b.t) || b.t == 'f')) {
        CmpOperand& s = a.t == 's' ? a : b;
        CmpOperand& n = a.t == 's' ? b : a;
        bool ok = true;
        if (n.t == 'd' || n.t == 'f') { s.d = TextToReal(s.s, ordering, &ok); s.t = 'd'; }
        else if (n.t == 'b') { s.l = TextToBool(s.s, ordering, &ok); s.t = 'b'; }
        else { s.l = TextToInt64(s.s, ordering, &ok); s.t = 'l'; }
        if (n.t == 'f') n.t = 'd';
        if (!ok && !ordering) return kind == 4;
    }
    if (a.t == 'f' || b.t == 'f') return kind == 4;
    if (IsNum(a.t) && IsNum(b.t)) {
        double diff;
        if (a.t == 'd' || b.t == 'd') {
            if (a.t == 'd' && b.t == 'b') diff = static_cast<double>(static_cast<int32_t>(a.d - static_cast<double>(b.l)));
            else if (a.t == 'b' && b.t == 'd') diff = static_cast<double>(static_cast<int32_t>(static_cast<double>(a.l) - b.d));
            else {
                double x = a.t == 'd' ? a.d : static_cast<double>(a.l), y = b.t == 'd' ? b.d : static_cast<double>(b.l);
                diff = x - y;
                if (std::isnan(diff)) {
                    if (std::isinf(x) && std::isinf(y)) diff = 0;
                    else if (std::isnan(x) && std::isnan(y)) diff = 2 * e;
                }
            }
        } else {
            diff = static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(a.l) - static_cast<uint64_t>(b.l)));
        }
        return CompareDiff(diff, kind, e);
    }
    if (a.t == 's' && b.t == 's') {
        const unsigned char* x = reinterpret_cast<const unsigned char*>(a.s ? a.s : "");
        const unsigned char* y = reinterpret_cast<const unsigned char*>(b.s ? b.s : "");
        int c = std::strcmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
        return CompareOrder(c, kind);
    }
    if ((a.t == 'a' || b.t == 'a') && ordering && !((a.t == 'a' || a.t == 'u') && (b.t == 'a' || b.t == 'u'))) {
        VM_FatalError("illegal array use");
        return 0;
    }
    if ((a.t == 'r' || a.t == 'a') && (b.t == 'r' || b.t == 'a')) {
        uintptr_t x = reinterpret_cast<uintptr_t>(a.r), y = reinterpret_cast<uintptr_t>(b.r);
        return CompareOrder(x < y ? -1 : x > y ? 1 : 0, kind);
    }
    if (a.t == 'u' && b.t == 'u') return CompareDiff(static_cast<double>(a.l - b.l), kind, e);
    return kind == 4;
}

uint8_t* DoSet(uint32_t w, uint8_t* sp)
{
    uint32_t t1 = (w >> 16) & 15, t2 = (w >> 20) & 15;
    int kind = (w >> 8) & 15;
    uint8_t* left = sp + g_VMEntrySize[t1];
    uint8_t* end = left + g_VMEntrySize[t2];
    int result = 0;
    if (kind >= 1 && kind <= 6) {
        CmpOperand a{}, b{};
        if (!DecodeCmp(t2, left, a, 2) || !DecodeCmp(t1, sp, b, 1)) return end;
        // The operands (whose texts the comparison reads) are released after it, also when a
        // conversion error it reports leaves as an exception.
        struct Release {
            uint32_t t1, t2;
            uint8_t *sp, *left;
            ~Release() { ReleaseEntry(t1, sp); ReleaseEntry(t2, left); }
        } release{t1, t2, sp, left};
        result = TypedCompare(a, b, kind);
    } else if (kind >= 7) {
        RValue a, b;
        EntryToValue(&a, t2, left);
        EntryToValue(&b, t1, sp);
        ReleaseEntry(t1, sp);
        ReleaseEntry(t2, left);
        struct Guard { RValue* a; RValue* b; ~Guard() { RValue_Free(a); RValue_Free(b); } } guard{&a, &b};
        bool unsetA = RValue_Kind(&a) == VALUE_UNSET, unsetB = RValue_Kind(&b) == VALUE_UNSET;
        if (unsetA || unsetB) {
            if (kind == 12 || kind == 13) JS_ThrowReferenceError(unsetA ? "could not find variable before comparison" : "could not find variable after comparison");
            else if (kind == 14 || kind == 15) JS_ThrowReferenceError(unsetA ? "could not find variable before '==='/'!=='" : "could not find variable after '==='/'!=='");
            else if (kind == 11) JS_ThrowReferenceError(unsetA ? "could not find variable before 'in'" : "could not find variable after 'in'");
            else JS_ThrowReferenceError(unsetA ? "could not find variable before comparison" : "could not find variable after comparison");
            return end;
        }
        RValue out;
        RValue_SetUndefined(&out);
        switch (kind) {
        case 7: case 8: case 9: case 10: {
            // 7 a<b, 8 a>b (b<a), 9 a<=b (!(b<a)), 10 a>=b (!(a<b))
            bool swap = kind == 8 || kind == 9;
            JS_RelationalCompare(&out, swap ? &b : &a, swap ? &a : &b, !swap);
            if (RValue_Kind(&out) == VALUE_UNDEFINED) result = 0;
            else {
                bool r = RValue_GetReal(&out) != 0;
                result = (kind == 9 || kind == 10) ? !r : r;
            }
            break;
        }
        case 11: {
            ZKObjectBase* obj = RValue_GetObject(&b);
            if (!obj) {
                Runtime_Error("right-hand side of in operator must be an object");
                return end;
            }
            RValue name;
            RValue_SetUndefined(&name);
            if (JS_ToString(&name, &a) != CONVERT_OK) {
                RValue_Free(&name);
                Runtime_Error("could not convert left-hand side of in operator to a string");
                return end;
            }
            RValue got;
            RValue_SetUnset(&got);
            JS_GetProperty(obj, &got, RValue_GetStringText(&name));
            result = RValue_Kind(&got) != VALUE_UNSET;
            RValue_Free(&got);
            RValue_Free(&name);
            break;
        }
        case 12: case 13:
            JS_AbstractEquals(&out, &a, &b);
            result = RValue_GetReal(&out) != 0;
            if (kind == 13) result = !result;
            break;
        case 14: result = JS_StrictEquals(&a, &b); break;
        case 15: result = !JS_StrictEquals(&a, &b); break;
        default: break;
        }
        RValue_Free(&out);
    } else {
        ReleaseEntry(t1, sp);
        ReleaseEntry(t2, left);
    }
    WrI32(end - 4, result);
    return end - 4;
}

// ---- unary operators and conversion ----------------------------------------------------------

uint8_t* DoNegNot(uint32_t w, uint8_t* sp, bool neg)
{
    uint32_t t = (w >> 16) & 15;
    int mode = (w >> 8) & 15;
    const char* name = neg ? "DoNeg" : "DoNot";
    uint8_t* end = sp + g_VMEntrySize[t];
    if (mode != 0) {
        RValue v;
        EntryToValue(&v, t, sp);
        ReleaseEntry(t, sp);
        if (RValue_Kind(&v) == VALUE_UNSET) {
            JS_ThrowReferenceError(neg ? (mode == 1 ? "could not find lhs variable in unary-" : "could not find lhs variable in unary - #2")
                                       : (mode == 1 ? "could not find lhs variable in logical not" : "could not find lhs variable in binary not"));
            return end;
        }
        RValue n;
        n.flags = 0;
        RValue_FromReal(&n, ScriptNaN());  // an array or a pointer leaves it unwritten: NaN
        if (!neg && mode == 1) {
            bool f = !JS_ToBoolean(&v);
            RValue_Free(&v);
            WrI32(end - 4, f);
            return end - 4;
        }
        int rc = (!neg) ? JS_ToInt32(&n, &v) : JS_ToNumber(&n, &v, false);
        RValue_Free(&v);
        if (rc != CONVERT_OK) {
            Runtime_Error(neg ? "Unary - could not convert expr to a number" : "Unary ~ could not convert expr to a number");
            return end;
        }
        double x = RValue_GetReal(&n);
        RValue* out = Var(end - 16);
        out->flags = 0;
        if (!neg) RValue_FromReal(out, static_cast<double>(~static_cast<int32_t>(x)));
        else RValue_FromReal(out, mode == 1 ? (std::isnan(x) ? ScriptNaN() : -x) : x);
        return end - 16;
    }
    switch (t) {
    case VMT_DOUBLE: WrF64(sp, neg ? -RdF64(sp) : static_cast<double>(~Real_ToInt64(RdF64(sp)))); return sp;
    case VMT_FLOAT: WrF32(sp, neg ? -RdF32(sp) : static_cast<float>(~static_cast<int32_t>(RdF32(sp)))); return sp;
    case VMT_INT: WrI32(sp, neg ? static_cast<int32_t>(0u - static_cast<uint32_t>(RdI32(sp))) : ~RdI32(sp)); return sp;
    case VMT_BOOL: WrI32(sp, neg ? -RdI32(sp) : !RdI32(sp)); return sp;
    case VMT_LONG: WrI64(sp, neg ? static_cast<int64_t>(0ull - static_cast<uint64_t>(RdI64(sp))) : ~RdI64(sp)); return sp;
    case VMT_STRING: case VMT_DSTRING: {
        bool ok;
        double x = TextToReal(StrText(RdStr(sp)), true, &ok);
        if (!ok) {
            VM_FatalError("%s :: Execution Engine - Cannot operate on string type", name);
            return end;
        }
        StringRelease(RdStr(sp));
        RValue* out = Var(end - 16);
        out->flags = 0;
        RValue_FromReal(out, neg ? -x : static_cast<double>(~Real_ToInt64(x)));
        return end - 16;
    }
    case VMT_VAR: {
        RValue* v = Var(sp);
        switch (RValue_Kind(v)) {
        case VALUE_REAL: case VALUE_BOOL: v->val = neg ? -v->val : static_cast<double>(~Real_ToInt64(v->val)); return sp;
        case VALUE_INT32: v->v32 = neg ? -v->v32 : ~v->v32; return sp;
        case VALUE_INT64: v->v64 = neg ? -v->v64 : ~v->v64; return sp;
        case VALUE_STRING: {
            bool ok;
            double x = TextToReal(RValue_GetStringText(v), true, &ok);
            if (!ok) {
                VM_FatalError("%s :: Execution Engine - Cannot operate on string type", name);
                return sp;
            }
            RValue_AssignReal(v, neg ? -x : static_cast<double>(~Real_ToInt64(x)));
            return sp;
        }
        case VALUE_ARRAY: VM_FatalError(neg ? "DoNeg :1: illegal array use" : "DoNot :: illegal array use"); return sp;
        case VALUE_PTR: if (neg) { VM_FatalError("DoNeg :1: illegal pointer use"); return sp; } break;
        case VALUE_UNDEFINED: if (neg) { VM_FatalError("DoNeg :1: undefined value"); return sp; } break;
        default: break;
        }
        VM_FatalError(neg ? "DoNeg :1: Malformed variable" : "DoNot :: Malformed variable");
        return sp;
    }
    default:
        VM_FatalError("%s :: Execution Error", name);
        return sp;
    }
}

uint8_t* DoConv(uint32_t w, uint8_t* sp)
{
    uint32_t from = (w >> 16) & 15, to = (w >> 20) & 15;
    uint8_t* end = sp + g_VMEntrySize[from];
    if (w & 0x300) {
        RValue v;
        EntryToValue(&v, from, sp);
        ReleaseEntry(from, sp);
        if (RValue_Kind(&v) == VALUE_UNSET) {
            JS_ThrowReferenceError("could not find lhs variable on conv");
            return end;
        }
        if (w & 0x100) {
            bool b = JS_ToBoolean(&v);
            RValue_Free(&v);
            WrI32(end - 4, b);
            return end - 4;
        }
        RValue n;
        RValue_SetUndefined(&n);
        int rc = JS_ToNumber(&n, &v, false);
        RValue_Free(&v);
        if (rc != CONVERT_OK) {
            Runtime_Error("DoConv - could not convert expr to a number");
            return end;
        }
        RValue* out = Var(end - 16);
        std::memcpy(out, &n, sizeof n);
        return end - 16;
    }
    // Source value as a typed operand.
    char st;
    double d = 0;
    int64_t l = 0;
    RefString* str = nullptr;
    bool strOwned = false;
    const RValue* srcVar = nullptr;
    switch (from) {
    case VMT_DOUBLE: st = 'd'; d = RdF64(sp); break;
    case VMT_FLOAT: st = 'f'; d = RdF32(sp); break;
    case VMT_INT: st = 'i'; l = RdI32(sp); break;
    case VMT_LONG: st = 'l'; l = RdI64(sp); break;
    case VMT_BOOL: st = 'b'; l = RdI32(sp) != 0; break;
    case VMT_STRING: case VMT_DSTRING: st = 's'; str = RdStr(sp); strOwned = true; break;
    case VMT_VAR: {
        srcVar = Var(sp);
        switch (RValue_Kind(srcVar)) {
        case VALUE_REAL: case VALUE_BOOL: st = 'd'; d = srcVar->val; break;
        case VALUE_STRING: st = 's'; str = srcVar->pRefString; break;
        case VALUE_PTR: case VALUE_OBJECT: st = 'l'; l = static_cast<int64_t>(reinterpret_cast<uintptr_t>(srcVar->ptr)); break;
        case VALUE_INT64: st = 'l'; l = srcVar->v64; break;
        case VALUE_INT32: st = 'i'; l = srcVar->v32; break;
        case VALUE_REF: st = 'i'; l = static_cast<int32_t>(srcVar->v64); break;
        case VALUE_UNDEFINED: case VALUE_NULL:
            if (to == VMT_BOOL) { st = 'b'; l = 0; break; }
            VM_FatalError("DoConv :1: illegal undefined/null use");
            return sp;
        case VALUE_ARRAY: VM_FatalError("DoConv :1: illegal array use"); return sp;
        case VALUE_UNSET: VM_FatalError("DoConv :1: Could not find variable"); return sp;
        default: VM_FatalError("DoConv :1: Malformed variable"); return sp;
        }
        if (to == VMT_VAR) {
            // Bool, int32 and reference variables come out as reals, pointers and objects as
            // the int64 of their address; reals, int64s and strings stay as they are.
            const uint32_t kind = RValue_Kind(srcVar);
            if (kind == VALUE_BOOL || kind == VALUE_INT32 || kind == VALUE_REF || kind == VALUE_PTR || kind == VALUE_OBJECT) {
                RValue* v = Var(sp);
                RValue_Free(v);
                v->flags = 0;
                if (st == 'l') { v->v64 = l; v->kind = VALUE_INT64; }
                else RValue_FromReal(v, kind == VALUE_BOOL ? d : static_cast<double>(l));
            }
            return sp;
        }
        break;
    }
    default:
        VM_FatalError("DoConv :: Execution Error");
        return sp;
    }
    const char* text = str && str->m_text ? str->m_text : "";
    // Numeric value of the source for the destinations d, f, i, l, b.
    auto asDouble = [&]() -> double {
        switch (st) {
        case 'd': return d;
        case 'f': return static_cast<double>(static_cast<int32_t>(d));
        case 's': { bool ok; return TextToReal(text, true, &ok); }
        default: return static_cast<double>(l);
        }
    };
    auto release = [&]() {
        if (strOwned) StringRelease(str);
        else if (srcVar) RValue_Free(Var(sp));
    };
    uint8_t* out;
    switch (to) {
    case VMT_DOUBLE: { double v = asDouble(); release(); out = end - 8; WrF64(out, v); return out; }
    case VMT_FLOAT: { double v = st == 'f' ? d : asDouble(); release(); out = end - 4; WrF32(out, static_cast<float>(v)); return out; }
    case VMT_INT: case VMT_LONG: {
        int64_t v;
        if (st == 'd' || st == 'f') v = Real_ToInt64(d);
        else if (st == 's') v = TextToInt64(text, true);
        else v = l;
        release();
        if (to == VMT_INT) { out = end - 4; WrI32(out, static_cast<int32_t>(v)); }
        else { out = end - 8; WrI64(out, v); }
        return out;
    }
    case VMT_BOOL: {
        bool v;
        if (st == 'd' || st == 'f') v = d > 0.5;
        else if (st == 's') { bool ok; v = TextToBool(text, true, &ok); }
        else if (st == 'b') v = l != 0;
        else v = l > 0;
        release();
        out = end - 4;
        WrI32(out, v);
        return out;
    }
    case VMT_STRING: {
        char buf[64];
        if (st == 's') {
            if (!strOwned) {  // from a variable: a new reference for the entry
                RefString* s = str;
                if (s) ++s->m_refCount;
                release();
                out = end - 8;
                WrStr(out, s);
                return out;
            }
            return sp;
        }
        if (st == 'd' || st == 'f') std::snprintf(buf, sizeof buf, "%g", d);
        else if (st == 'i') std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(l));
        else if (st == 'l') std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(l));
        else std::snprintf(buf, sizeof buf, "%s", l ? "true" : "false");
        release();
        out = end - 8;
        WrStr(out, RefString_New(buf));
        return out;
    }
    case VMT_VAR: {
        RValue v;
        v.flags = 0;
        switch (st) {
        case 'd': case 'f': RValue_FromReal(&v, d); break;
        case 'i': RValue_FromReal(&v, static_cast<double>(l)); break;
        case 'l': v.v64 = l; v.kind = VALUE_INT64; break;
        case 'b': RValue_FromBool(&v, l != 0); break;
        default: v.pRefString = str; v.kind = VALUE_STRING; break;  // the reference moves
        }
        out = end - 16;
        std::memcpy(out, &v, sizeof v);
        return out;
    }
    default:
        VM_FatalError("DoConv :: Execution Error");
        return sp;
    }
}

// ---- push and pop ------------------------------------------------------------------------------

// Decodes the reference parts of a variable access from the stack.
struct VarRef {
    int slot;
    int index;
    int code;
};

inline uint8_t* DecodeRef(uint32_t w, uint32_t ref, uint8_t* sp, VarRef& v, bool forPush)
{
    v.slot = static_cast<int>(ref & VMREF_SLOT_MASK);
    v.index = ARRAY_INDEX_NONE;
    bool hasIndex = !(ref & VMREF_NO_INDEX) || (forPush && (ref & (VMREF_NO_INDEX | VMREF_WRITE)) == (VMREF_NO_INDEX | VMREF_WRITE));
    if (hasIndex) {
        v.index = RdI32(sp);
        sp += 4;
    }
    if (ref & VMREF_CODE_IN_WORD) v.code = static_cast<int16_t>(w & 0xFFFF);
    else {
        v.code = RdI32(sp);
        sp += 4;
    }
    if (ref & VMREF_ID_OFFSET) v.code += 100000;
    return sp;
}

uint8_t* DoPushVar(VMExecRecord* r, uint32_t w, uint32_t ref, uint8_t* sp)
{
    VarRef v;
    sp = DecodeRef(w, ref, sp, v, true);
    bool write = (ref & VMREF_WRITE) != 0;
    bool grow = write && (ref & VMREF_NO_INDEX);
    RValue out;
    GCRoots_Push(nullptr);
    struct RootPop { ~RootPop() { GCRoots_Pop(1); } } rootPop;
    if (v.code == -9) {
        RValue target;
        std::memcpy(&target, sp, sizeof target);
        bool handled;
        ZKObjectBase* obj = ObjectOfValue(&target, v.slot, v.index, &handled);
        RValue_Free(Var(sp));
        sp += 16;
        if (!obj) RValue_SetUnset(&out);
        else ReadVariable(r, -1, v.slot, v.index, write, grow, obj, &out);
        if (obj && RValue_Kind(&out) == VALUE_UNSET) RValue_SetUndefined(&out);
        if (!obj) RValue_SetUndefined(&out);
    } else if (v.code == -10) {
        RValue container, key;
        std::memcpy(&container, sp, sizeof container);
        std::memcpy(&key, sp + 16, sizeof key);
        sp += 32;
        // Both are released also when the read raises a reference error past this frame.
        struct Release {
            RValue* a;
            RValue* b;
            ~Release()
            {
                RValue_Free(a);
                RValue_Free(b);
            }
        } release{&container, &key};
        ReadByKey(r, &container, &key, &out);
    } else {
        ReadVariable(r, v.code, v.slot, v.index, write, grow, nullptr, &out);
    }
    sp -= 16;
    std::memcpy(sp, &out, sizeof out);
    return sp;
}

// A variable of self without index read as DoPushVar reads it, the reference already decoded.
__attribute__((noinline)) void ReadSelfVariable(VMExecRecord* r, int slot, RValue* out)
{
    GCRoots_Push(nullptr);
    struct RootPop { ~RootPop() { GCRoots_Pop(1); } } rootPop;
    ReadVariable(r, -1, slot, ARRAY_INDEX_NONE, false, false, r->st->self, out);
}

uint8_t* DoPush(VMExecRecord* r, uint32_t w, uint8_t* sp, const uint8_t* op)
{
    uint32_t t = (w >> 16) & 15;
    if (!(w & 0x40000000u)) {  // pushv: the reference is on the stack
        uint32_t ref = RdU32(sp);
        return DoPushVar(r, w, ref, sp + 4);
    }
    switch (t) {
    case VMT_DOUBLE: case VMT_LONG: sp -= 8; std::memcpy(sp, op, 8); return sp;
    case VMT_FLOAT: case VMT_INT: case VMT_BOOL: sp -= 4; std::memcpy(sp, op, 4); return sp;
    case VMT_STRING: case VMT_DSTRING:
        sp -= 8;
        WrStr(sp, VM_StringRecord(RdI32(op)));
        return sp;
    case VMT_VAR: return DoPushVar(r, w, RdU32(op), sp);
    case VMT_IMM: sp -= 4; WrI32(sp, static_cast<int16_t>(w & 0xFFFF)); return sp;
    default: return sp;
    }
}

uint8_t* DoPushScope(VMExecRecord* r, uint8_t* sp, const uint8_t* op, bool global)
{
    int slot = static_cast<int>(RdU32(op) & VMREF_SLOT_MASK);
    RValue* cell;
    if (global) cell = g_pGlobalObject ? g_pGlobalObject->FindOwnVar(slot) : nullptr;
    else cell = LocalCell(r, slot);
    if (!cell || RValue_Kind(cell) == VALUE_UNSET) {
        if (global) VM_FatalError("global variable name '%s' index (%d) not set before reading it.", SlotName(slot), slot);
        else VM_FatalError("local variable %s(%d) not set before reading it.", SlotName(slot), slot);
        sp -= 16;
        RValue_SetUndefined(Var(sp));
        Var(sp)->flags = 0;
        return sp;
    }
    sp -= 16;
    PushValueCopy(sp, cell);
    return sp;
}

uint8_t* DoPop(VMExecRecord* r, uint32_t w, uint8_t* sp, const uint8_t* op)
{
    uint32_t t1 = (w >> 16) & 15, t2 = (w >> 20) & 15;
    if (t1 == VMT_IMM) {  // rearrangement of stack entries
        uint32_t n = g_VMEntrySize[t2];
        int32_t dist = static_cast<int8_t>(w & 0xFF) * 4;
        uint8_t saved[16];
        std::memcpy(saved, sp, n);
        std::memmove(sp + dist - n, sp + dist, static_cast<size_t>(n));
        std::memcpy(sp + dist, saved, n);
        return sp + static_cast<int8_t>((w >> 8) & 0xFF) * 4;
    }
    if (t1 != VMT_INT && t1 != VMT_VAR) {
        VM_FatalError("Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    uint32_t ref;
    if (w & 0x40000000u) ref = RdU32(op);
    else {
        ref = RdU32(sp);
        sp += 4;
    }
    RValue value;
    value.flags = 0;
    bool del = false;
    uint8_t* valueAt;
    VarRef v;
    RValue container, key;
    auto readRefs = [&](uint8_t* p) -> uint8_t* {
        p = DecodeRef(w, ref, p, v, false);
        if (v.code == -9) {
            std::memcpy(&container, p, 16);
            p += 16;
        } else if (v.code == -10) {
            std::memcpy(&container, p, 16);
            std::memcpy(&key, p + 16, 16);
            p += 32;
        }
        return p;
    };
    uint8_t* after;
    if (t1 == VMT_INT) {  // value on top, then the reference parts
        valueAt = sp;
        after = readRefs(sp + g_VMEntrySize[t2]);
    } else {
        valueAt = readRefs(sp);
        after = valueAt + g_VMEntrySize[t2];
    }
    switch (t2) {
    case VMT_DOUBLE: RValue_FromReal(&value, RdF64(valueAt)); break;
    case VMT_INT: RValue_FromReal(&value, RdI32(valueAt)); break;
    case VMT_LONG:
        if (t1 == VMT_INT) RValue_FromReal(&value, static_cast<double>(RdI64(valueAt)));
        else { value.v64 = RdI64(valueAt); value.kind = VALUE_INT64; }
        break;
    case VMT_BOOL: RValue_FromBool(&value, RdI32(valueAt) != 0); break;
    case VMT_VAR: std::memcpy(&value, valueAt, 16); break;
    case VMT_STRING: case VMT_DSTRING: value.pRefString = RdStr(valueAt); value.kind = VALUE_STRING; break;
    case VMT_UNDEF: RValue_SetUnset(&value); break;
    case VMT_DELETE: RValue_SetUndefined(&value); del = true; break;
    default: VM_FatalError("Pop :: Execution Engine"); return after;
    }
    if (t1 == VMT_INT && (ref & VMREF_WRITE)) value.flags &= ~2u;
    RValue pushed;
    RValue_SetUnset(&pushed);
    struct Cleanup {
        RValue* value; RValue* container; RValue* key; int code;
        ~Cleanup() {
            RValue_Free(value);
            if (code == -9 || code == -10) RValue_Free(container);
            if (code == -10) RValue_Free(key);
        }
    } cleanup{&value, &container, &key, 0};
    cleanup.code = v.code;
    if (v.code == -9) {
        if (RValue_Kind(&container) == VALUE_OBJECT || RValue_Kind(&container) == VALUE_PTR) {
            ZKObjectBase* obj = RValue_Kind(&container) == VALUE_OBJECT ? container.pObj : static_cast<ZKObjectBase*>(container.ptr);
            if (del) { RValue* c = obj->FindOwnVar(v.slot); if (c) RValue_AssignUndefined(c); }
            else SetOn(obj, v.slot, v.index, &value, r->st->self, -9);
        } else if (RValue_Kind(&container) == VALUE_UNSET && del) {
            JS_ThrowReferenceError("Cannot find variable to delete");
        } else if (RValue_Kind(&container) == VALUE_REAL || RValue_Kind(&container) == VALUE_INT32 ||
                   RValue_Kind(&container) == VALUE_INT64 || RValue_Kind(&container) == VALUE_BOOL || RValue_Kind(&container) == VALUE_REF) {
            int code = RValue_GetInt32(&container);
            WriteVariable(r, code, v.slot, v.index, &value, del, &pushed);
        } else if (!g_VMBadRefsIgnored) {
            Runtime_Error("Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>", SlotName(v.slot), v.slot, v.index);
        }
    } else if (v.code == -10) {
        WriteByKey(r, &container, &key, &value, del, &pushed);
    } else {
        WriteVariable(r, v.code, v.slot, v.index, &value, del, &pushed);
    }
    if (RValue_Kind(&pushed) != VALUE_UNSET) {
        after -= 16;
        std::memcpy(after, &pushed, 16);
    }
    return after;
}

uint8_t* DoPopz(uint32_t w, uint8_t* sp)
{
    uint32_t t = (w >> 16) & 15;
    if (t == VMT_VAR) {
        RValue* v = Var(sp);
        if (RValue_Kind(v) == VALUE_UNSET) {
            JS_ThrowReferenceError("DoPopNull : Could not find variable");
            return sp + 16;
        }
        RValue_Free(v);
        return sp + 16;
    }
    if (t == VMT_STRING) StringRelease(RdStr(sp));
    return sp + (t <= 6 ? g_VMEntrySize[t] : 0);
}

uint8_t* DoDup(uint32_t w, uint8_t* sp)
{
    uint32_t t = (w >> 16) & 15;
    if (w & 0x8000) {  // swap form
        if (t == VMT_DOUBLE || t == VMT_FLOAT || t == VMT_LONG || t == VMT_BOOL || t == VMT_STRING) {
            Runtime_Error("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>((w >> 16) & 0xFF));
            return sp;
        }
        uint32_t unit = t == VMT_INT ? 4 : t == VMT_VAR ? 16 : 0;
        if (!unit) return sp;
        uint32_t size = (w & 0x7FF) * unit, dist = ((w >> 11) & 15) * unit;
        if (!size || !dist) return sp;
        std::vector<uint8_t> top(sp, sp + size);
        std::memmove(sp, sp + size, dist);
        std::memcpy(sp + dist, top.data(), size);
        return sp;
    }
    uint32_t n = (w & 0x7FFF) + 1;
    uint32_t es = t <= 6 ? g_VMEntrySize[t] : 0;
    if (!es) return sp;
    uint32_t bytes = n * es;
    uint8_t* dst = sp - bytes;
    std::memcpy(dst, sp, bytes);
    if (t == VMT_VAR) {
        for (uint32_t i = 0; i < n; ++i) {
            RValue* v = Var(dst + 16 * i);
            if (RValue_IsRefKind(v->kind)) RValue_CopyRef(v, v);
        }
    } else if (t == VMT_STRING) {
        for (uint32_t i = 0; i < n; ++i) WrStr(dst + 8 * i, RdStr(dst + 8 * i) ? RefString_New(StrText(RdStr(dst + 8 * i))) : nullptr);
    }
    return dst;
}

// ---- calls -----------------------------------------------------------------------------------

CInstance* AsInstance(ZKObjectBase* o) { return reinterpret_cast<CInstance*>(o); }

uint8_t* DoCallScriptId(VMExecRecord* r, uint8_t* sp, int id, int count)
{
    if (id == 499999) {
        RValue* top = Var(sp);
        id = RValue_GetInt32(top);
        RValue_Free(top);
        sp += 16;
        --count;
    }
    VMProgram* p;
    CCode* code = ScriptCode(id - 100000, &p);
    if (!Script_Get(id - 100000)) {
        VM_FatalError("call to non-existent script\n");
        return sp;
    }
    return CallScript(r, sp, code, p, count, nullptr, nullptr);
}

// call.i of a script id through CallScript (the first call of a site, and every call the site
// cannot enter directly). The site keeps the callee when later calls can enter it directly: a
// prepared body whose argument slots (VM_ArgSlots) the site gives all of, not constructor-style.
// Kept out of the loop, so that the loop itself makes no call with arguments on the stack.
__attribute__((noinline)) uint8_t* CallScriptAtSite(VMExecRecord* r, uint8_t* sp, int32_t id, int count, void** site)
{
    if (!Script_Get(id - 100000)) {
        VM_FatalError("call to non-existent script\n");
        return sp;
    }
    VMProgram* target = nullptr;
    CCode* callee = ScriptCode(id - 100000, &target);
    sp = CallScript(r, sp, callee, target, count, nullptr, nullptr);
    // Not while the trace or the profiler is on: each call then goes the general way, which
    // names it or opens its marker.
    if (target && target->prepared && VM_ArgSlots(target, count) == count && !(target->flags & 0x80000000u) && !g_VMTrace &&
        !g_ProfilerRunning) {
        SetDirectEntry(target);
        site[0] = target;
        site[kVMCacheStride] = callee;
    }
    return sp;
}

// The own value of a function's property, or null.
RValue* FunctionOwnCell(CScriptRef* fn, const char* name)
{
    if (!fn->m_vars) return nullptr;
    const int slot = Variable_FindSlot(name);
    return slot < 0 ? nullptr : fn->m_vars->FindValue(slot);
}

// Puts the elements of a bound function's "[[BoundArgs]]" array ahead of the count arguments at
// *args, then pads them with undefined up to minimum; the end of the arguments stays where it
// was, so the call's result lands in the caller's slot. Returns the new count.
int SpreadCallArgs(VMExecRecord* r, uint8_t** args, int count, const RValue* bound, int minimum)
{
    RefDynamicArrayOfRValue* a = bound ? bound->pArray : nullptr;
    const int k = a ? a->m_length : 0;
    const int total = std::max(count + k, minimum);
    const int extra = total - count;
    if (extra <= 0) return count;
    uint8_t* at = *args;
    // Stack positions are 32-bit: a block that large is a failed allocation, after which (errors
    // being suppressed) the call goes on unpadded.
    const size_t wanted = static_cast<size_t>(r->stackSize) + 16 * static_cast<size_t>(extra) + 2 * kStackReserve + kStackGrow;
    if (wanted > static_cast<size_t>(INT32_MAX)) {
        Runtime_Error("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(wanted));
        return count;
    }
    if (static_cast<size_t>(at - r->block) < 16 * static_cast<size_t>(extra) + kStackReserve) at = GrowStack(r, at, 16 * static_cast<size_t>(extra));
    uint8_t* to = at - 16 * extra;
    std::memmove(to + 16 * k, at, 16 * static_cast<size_t>(count));
    for (int i = 0; i < k; ++i) RValue_CopyConstruct(Var(to + 16 * i), &a->m_items[i]);
    for (int i = k + count; i < total; ++i) RValue_SetUndefined(Var(to + 16 * i));
    *args = to;
    return total;
}

uint8_t* DoCallV(VMExecRecord* r, uint32_t w, uint8_t* sp)
{
    int count = static_cast<int>(w & 0xFFFF);
    RValue callee, selfValue;
    std::memcpy(&callee, sp, 16);
    std::memcpy(&selfValue, sp + 16, 16);
    uint8_t* args = sp + 32;
    struct Free2 { RValue* a; RValue* b; ~Free2() { RValue_Free(a); RValue_Free(b); } } guard{&callee, &selfValue};
    uint32_t kind = RValue_Kind(&callee);
    // The callee's self: the self value when it is an object or pointer, else the instance its
    // number names; a name that finds nothing leaves script code on the current self, and is an
    // error for native code.
    auto resolveSelf = [&](ZKObjectBase* bound, bool native, ZKObjectBase** out) {
        *out = r->st->self;
        const uint32_t sk = RValue_Kind(&selfValue);
        if (bound) *out = bound;
        else if (sk == VALUE_OBJECT && selfValue.pObj) *out = selfValue.pObj;
        else if (sk == VALUE_PTR && selfValue.ptr) *out = static_cast<ZKObjectBase*>(selfValue.ptr);
        else if (sk == VALUE_REAL || sk == VALUE_INT32 || sk == VALUE_INT64 || sk == VALUE_BOOL || sk == VALUE_REF) {
            int code = RValue_GetInt32(&selfValue);
            if (code == -1) return true;
            ZKObjectBase* o = code == -2 ? r->st->other : FirstInstance(code);
            if (o) *out = o;
            else if (native) {
                VM_FatalError("Unable to get object for index %d\n", code);
                return false;
            }
        }
        return true;
    };
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        // A number naming a built-in or a script becomes a method value without a bound self,
        // which is then called as any function value.
        int id = RValue_GetInt32(&callee);
        if ((id >= 0 && id < Function_Count()) || (id >= 100000 && Script_Get(id - 100000))) {
            RValue made;
            RValue_SetUndefined(&made);
            made.flags = 0;
            int methodId = -1;
            if (Function_Find("method", &methodId) && methodId >= 0 && methodId < Function_Count()) {
                RValue methodArgs[2];
                RValue_SetUndefined(&methodArgs[0]);
                RValue_FromReal(&methodArgs[1], static_cast<double>(id));
                Function_Entry(methodId)->function(made, AsInstance(r->st->self), AsInstance(r->st->other), 2, methodArgs);
                g_pVMCurrent = r;
            } else {
                Method_MakeUnbound(made, id);
            }
            RValue_Free(&callee);
            callee = made;
            kind = RValue_Kind(&callee);
        } else {
            VM_FatalError("attempting to call invalid function with script index %d", id);
            return args;
        }
    }
    ZKObjectBase* obj = RValue_GetObject(&callee);
    if (!obj || obj->m_objectKind != OBJECT_KIND_SCRIPTREF) {
        if (kind == VALUE_UNSET) JS_ThrowReferenceError("Invalid callv target");
        else if (!g_VMBadRefsIgnored) Runtime_Error("Invalid callv target #2");
        for (int i = 0; i < count; ++i) RValue_Free(Var(args + 16 * i));
        args += 16 * count - 16;
        RValue_SetUndefined(Var(args));
        return args;
    }
    CScriptRef* fn = static_cast<CScriptRef*>(obj);
    ZKObjectBase* newSelf = r->st->self;
    const bool native = !(fn->m_script && fn->m_script->GetCode());
    if (!resolveSelf(RValue_Kind(&fn->m_boundSelf) == VALUE_OBJECT ? fn->m_boundSelf.pObj : nullptr, native, &newSelf))
        return args;
    // A function bound to a struct takes its bound arguments first; script code is padded to the
    // function's "length".
    const RValue* bound = nullptr;
    if (RValue_Kind(&fn->m_boundSelf) == VALUE_OBJECT && fn->m_boundSelf.pObj) {
        bound = FunctionOwnCell(fn, "[[BoundArgs]]");
        if (bound && (RValue_Kind(bound) != VALUE_ARRAY || !bound->pArray)) bound = nullptr;
    }
    int minimum = 0;
    if (fn->m_script && fn->m_script->GetCode()) {
        const RValue* length = FunctionOwnCell(fn, "length");
        if (length && RValue_Kind(length) != VALUE_UNSET) minimum = std::max(RValue_GetInt32(length), 0);
    }
    count = SpreadCallArgs(r, &args, count, bound, minimum);
    if (fn->m_script && fn->m_script->GetCode()) {
        CCode* code = fn->m_script->GetCode();
        VMProgram* p = VM_Program(code->m_codeIndex);
        ZKObjectBase* locals = nullptr;
        if (p && !(p->flags & 4u)) {
            locals = VM_NewLocalsObject(0);
            if (RValue_Kind(&fn->m_value) == VALUE_OBJECT) locals->m_prototype = fn->m_value.pObj;
        }
        uint8_t* nsp = CallScript(r, args, code, p, count, locals, newSelf != r->st->self ? newSelf : nullptr);
        if (locals && p && !(p->flags & 2u)) r->st->localsSupplied = 0;
        r->st->localsLazy = false;
        return nsp;
    }
    RValue result;
    RValue_SetUndefined(&result);
    result.flags = 0;
    GCRoots_Push(nullptr);
    r->sp = args;
    try {
        g_pCurrentSelf = newSelf;
        if (fn->m_builtin) fn->m_builtin(result, AsInstance(newSelf), AsInstance(r->st->other), count, reinterpret_cast<RValue*>(args));
        else if (fn->m_compiled) {
            std::vector<RValue*> ptrs(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) ptrs[i] = Var(args + 16 * i);
            // The compiled script's arguments are the running ones while it runs.
            g_VMArgs = count > 0 ? Var(args) : nullptr;
            g_VMArgCount = count;
            fn->m_compiled(AsInstance(newSelf), AsInstance(r->st->other), result, count, ptrs.data());
            SetGlobalArgs(r);
        } else {
            Runtime_Error("Invalid callv target #1");
        }
    } catch (...) {
        GCRoots_Pop(1);
        g_pVMCurrent = r;
        g_pCurrentSelf = r->st->self;
        SetGlobalArgs(r);
        for (int i = 0; i < count; ++i) RValue_Free(Var(args + 16 * i));
        RValue_Free(&result);
        throw;
    }
    GCRoots_Pop(1);
    g_pVMCurrent = r;
    g_pCurrentSelf = r->st->self;
    for (int i = 0; i < count; ++i) RValue_Free(Var(args + 16 * i));
    args += 16 * count - 16;
    std::memcpy(args, &result, 16);
    return args;
}

// ---- with-blocks -------------------------------------------------------------------------------


uint8_t* DoPushEnv(VMExecRecord* r, uint32_t w, uint8_t* sp, int32_t instrPos)
{
    int32_t offset = static_cast<int32_t>(w << 9) >> 9;
    ZKObjectBase* savedSelf = r->st->self;
    ZKObjectBase* savedOther = r->st->other;
    auto shortRecord = [&](uint8_t* p, ZKObjectBase* pending, bool withPending) -> uint8_t* {
        p -= 8; Put8(p, savedSelf);
        p -= 8; Put8(p, savedOther);
        p -= 8; Put8(p, withPending ? kWithPendingTag : kWithShortTag);
        if (withPending) { p -= 8; Put8(p, pending); }
        return p;
    };
    if (w & 0x800000u) {  // struct form
        RValue v;
        std::memcpy(&v, sp, 16);
        ZKObjectBase* obj = RValue_GetObject(&v);
        if (!obj) {
            VM_FatalError("FOo");
            return sp;
        }
        RValue_Free(Var(sp));
        sp += 16;
        r->st->other = savedSelf;
        r->st->self = obj;
        g_pCurrentSelf = obj;
        return shortRecord(sp, nullptr, false);
    }
    int target = RdI32(sp);
    sp += 4;
    std::vector<CInstance*> list;
    ZKObjectBase* single = nullptr;
    bool once = false;
    if (target == -9) {
        RValue v;
        std::memcpy(&v, sp, 16);
        sp += 16;
        uint32_t k = RValue_Kind(&v);
        if (k == VALUE_OBJECT && v.pObj) { single = v.pObj; once = true; }
        else if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF) target = RValue_GetInt32(&v);
        else if (k != VALUE_UNDEFINED) Runtime_Error("invalid with reference");
        RValue_Free(&v);
    }
    if (!once) {
        switch (target) {
        case -1: case -6: single = r->st->self; once = true; break;
        case -2: single = r->st->other; once = true; break;
        case -5: VM_FatalError("Cannot use global in with statement"); return sp;
        case -7: VM_FatalError("Cannot use local in with statement"); return sp;
        case -3: CollectInstances(-3, list); break;
        default:
            if (target >= 100000) CollectInstances(target, list);
            else if (target >= 0 && Object_Find(target)) CollectInstances(target, list);
            break;
        }
    }
    if (once) {
        if (!single) {
            r->st->pos = instrPos + offset * 4;
            return shortRecord(sp, nullptr, false);
        }
        r->st->other = savedSelf;  // also for self (-1) and the swap of self and other (-2)
        r->st->self = single;
        g_pCurrentSelf = single;
        return shortRecord(sp, nullptr, false);
    }
    if (list.empty()) {
        r->st->pos = instrPos + offset * 4;
        return shortRecord(sp, nullptr, false);
    }
    r->st->other = savedSelf;
    if (list.size() <= 2) {
        r->st->self = list[0];
        g_pCurrentSelf = r->st->self;
        return shortRecord(sp, list.size() == 2 ? list[1] : nullptr, list.size() == 2);
    }
    size_t n = list.size();
    void** block = static_cast<void**>(MemoryManager_Alloc(sizeof(void*) * n, "Files/Code/VM_Exec", 10621, false));
    block[0] = nullptr;
    for (size_t i = 0; i + 1 < n; ++i) block[i + 1] = list[i];
    r->st->self = list[n - 1];
    g_pCurrentSelf = r->st->self;
    sp -= 8; Put8(sp, savedSelf);
    sp -= 8; Put8(sp, savedOther);
    sp -= 8; Put8(sp, block);
    sp -= 8; Put8(sp, block + n);  // cursor: one past the last pending entry
    sp -= 8; Put8(sp, kWithLongTag);
    return sp;
}

uint8_t* DoPopEnv(VMExecRecord* r, uint32_t w, uint8_t* sp, int32_t instrPos)
{
    int32_t offset = static_cast<int32_t>(w << 9) >> 9;
    bool early = ((w >> 16) & 0xFF) == 0xF0;
    void* first = Get8(sp);
    if ((first != kWithLongTag && first != kWithShortTag && Get8(sp + 8) != kWithPendingTag)) {
        // No with record here: damaged code. Taking the entries as the record made stack values
        // the running self and crashed the runner (SIGSEGV), so the run ends.
        VM_FatalError("popenv :: no with-block record on the stack in %s at offset %d",
                      r->st->program->name ? r->st->program->name : "<unknown>", instrPos);
        for (VMExecRecord* x = r; x; x = x->outer) x->stop = true;
        r->st->pos = r->st->program->size;
        return sp;
    }
    if (first == kWithLongTag) {
        void** cursor = static_cast<void**>(Get8(sp + 8));
        void** block = static_cast<void**>(Get8(sp + 16));
        if (!early) {
            --cursor;
            if (*cursor) {
                Put8(sp + 8, cursor);
                r->st->self = static_cast<ZKObjectBase*>(*cursor);
                g_pCurrentSelf = r->st->self;
                r->st->pos = instrPos + offset * 4;
                return sp;
            }
        }
        MemoryManager_Free(block);
        r->st->other = static_cast<ZKObjectBase*>(Get8(sp + 24));
        r->st->self = static_cast<ZKObjectBase*>(Get8(sp + 32));
        g_pCurrentSelf = r->st->self;
        return sp + 40;
    }
    const bool pending = first != kWithShortTag;
    if (pending && !early) {  // a pending instance: the record goes on without it
        Put8(sp + 8, kWithShortTag);
        r->st->self = static_cast<ZKObjectBase*>(first);
        g_pCurrentSelf = r->st->self;
        r->st->pos = instrPos + offset * 4;
        return sp + 8;
    }
    if (pending) sp += 8;  // leaving early: skip the pending entry
    r->st->other = static_cast<ZKObjectBase*>(Get8(sp + 8));
    r->st->self = static_cast<ZKObjectBase*>(Get8(sp + 16));
    g_pCurrentSelf = r->st->self;
    return sp + 24;
}

// ---- break sub-operations ------------------------------------------------------------------------

uint8_t* DoBreak(VMExecRecord* r, uint32_t w, uint8_t* sp)
{
    int sub = static_cast<int16_t>(w & 0xFFFF);
    switch (sub) {
    case 0:
        return sp;
    case -1: {
        int32_t i = RdI32(sp);
        if (i < 0) VM_FatalError("Array index must be positive");
        else if (i > 31999) VM_FatalError("Array index must be < %d", 32000);
        return sp;
    }
    case -2: {  // pushaf
        int32_t i = RdI32(sp);
        sp += 4;
        RValue* v = Var(sp);
        RValue* source = RValue_Kind(v) == VALUE_PTR ? static_cast<RValue*>(v->ptr) : v;
        RValue out;
        RValue_SetUndefined(&out);
        out.flags = 0;
        ArrayIndexError_Clear();
        if (!Array_GetElement(&out, source, r->st->self, i, false, false)) {
            int idx = g_ArrayIndexError.index, len = g_ArrayIndexError.length;
            ArrayIndexError_Clear();
            VM_FatalError("Variable Index [%d] out of range [%d]", idx, len);
            return sp;
        }
        RValue_Free(v);
        std::memcpy(v, &out, 16);
        return sp;
    }
    case -3: {  // popaf
        int32_t i = RdI32(sp);
        RValue* target = Var(sp + 4);
        RValue* value = Var(sp + 20);
        if (RValue_Kind(target) != VALUE_PTR) {
            VM_FatalError("Array setup incorrect");
            return sp;
        }
        ArrayIndexError_Clear();
        if (s_arrayOwner) GCRoots_Push(s_arrayOwner);
        Array_SetValue(static_cast<RValue*>(target->ptr), value, r->st->self, i);
        if (s_arrayOwner) GCRoots_Pop(1);
        RValue_Free(value);
        s_arrayOwner = nullptr;
        sp += 36;
        if (g_ArrayIndexError.pending) {
            int idx = g_ArrayIndexError.index, len = g_ArrayIndexError.length;
            ArrayIndexError_Clear();
            VM_FatalError("Variable Index [%d] out of range [%d]", idx, len);
        }
        return sp;
    }
    case -4: {  // pushac
        int32_t i = RdI32(sp);
        RValue* v = Var(sp + 4);
        RValue* cell = RValue_Kind(v) == VALUE_PTR ? static_cast<RValue*>(v->ptr) : v;
        if (RValue_Kind(cell) != VALUE_ARRAY || !cell->pArray) {
            VM_FatalError("variable is not an array");
            return sp;
        }
        if (i < 0) {
            VM_FatalError("Variable Index [%d] out of range [%d]", i, Array_Length(cell->pArray));
            return sp;
        }
        RefDynamicArrayOfRValue* a = cell->pArray;
        Array_SetOwnerIfNone(a);
        if (i >= a->m_length) Array_Resize(a, i + 1);
        RValue* element = Array_ElementAt(a, i);
        if (RValue_Kind(element) != VALUE_ARRAY) {
            RValue_AssignNewArray(element, 0);
            GC_WriteBarrier(a, element->pArray);
        }
        s_arrayOwner = a;
        RValue_Free(v);
        v->kind = VALUE_PTR;
        v->flags = 0;
        v->ptr = element;
        return sp + 4;
    }
    case -5:
        g_pCurrentSelf = reinterpret_cast<ZKObjectBase*>(static_cast<intptr_t>(RdI32(sp)));
        return sp + 4;
    case -6: {
        ZKObjectBase* s = StaticsOf(r);
        int slot = Variable_FindOrAddSlot("__initialised");
        RValue* c = s->FindOwnVar(slot);
        sp -= 4;
        WrI32(sp, c && RValue_Kind(c) != VALUE_UNSET);
        return sp;
    }
    case -7: {
        ZKObjectBase* s = StaticsOf(r);
        RValue one;
        RValue_FromReal(&one, 1.0);
        one.flags = 0;
        RValue_Assign(s->GetOrCreateOwnVar(Variable_FindOrAddSlot("__initialised")), &one);
        return sp;
    }
    case -8:
        s_savedArrayOwner2.ptr = s_arrayOwner;
        return sp;
    case -9:
        s_arrayOwner = static_cast<ZKObjectBase*>(s_savedArrayOwner2.ptr);
        s_savedArrayOwner2.ptr = nullptr;
        return sp;
    case -10: {
        RValue* v = Var(sp);
        bool nullish = RValue_Kind(v) == VALUE_UNDEFINED || (RValue_Kind(v) == VALUE_PTR && !v->ptr);
        sp -= 4;
        WrI32(sp, nullish);
        return sp;
    }
    default:
        VM_FatalError("Unhandled break instruction %08x", w);
        return sp;
    }
}

// Typed arithmetic and comparisons on reals: both operands double entries or real variables.
// False when the general handler must run.
inline bool RealOperands(uint32_t w, uint8_t* sp, double& a, double& b, uint8_t*& end, bool& asVar)
{
    if (w & 0xF00) return false;  // a script-semantics mode
    switch ((w >> 16) & 0xFF) {
    case 0x00:
        b = RdF64(sp);
        a = RdF64(sp + 8);
        end = sp + 16;
        asVar = false;
        return true;
    case 0x05:  // top a variable, second a double
        if (Var(sp)->kind != VALUE_REAL) return false;
        b = Var(sp)->val;
        a = RdF64(sp + 16);
        end = sp + 24;
        asVar = true;
        return true;
    case 0x50:  // top a double, second a variable
        if (Var(sp + 8)->kind != VALUE_REAL) return false;
        b = RdF64(sp);
        a = Var(sp + 8)->val;
        end = sp + 24;
        asVar = true;
        return true;
    case 0x55:
        if (Var(sp)->kind != VALUE_REAL || Var(sp + 16)->kind != VALUE_REAL) return false;
        b = Var(sp)->val;
        a = Var(sp + 16)->val;
        end = sp + 32;
        asVar = true;
        return true;
    default:
        return false;
    }
}

// Writes a real value (flags 0) with one 16-byte store. A value written field by field and
// read back whole soon after (a return, a push of a local) would wait on the store buffer: a
// load spanning several pending stores cannot take its data from them.
typedef uint64_t VMValueBits __attribute__((vector_size(16)));
inline __attribute__((always_inline)) void StoreReal(void* cell, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    const VMValueBits whole = {bits, static_cast<uint64_t>(VALUE_REAL) << 32};
    std::memcpy(cell, &whole, 16);
}

// Writes a real value into a local's cell as two 8-byte stores (the value, then flags and
// kind): the fused reads of a cell take its kind and value apart, and each of those loads then
// lies within one store.
inline __attribute__((always_inline)) void StoreRealCell(RValue* cell, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    volatile uint64_t* halves = reinterpret_cast<volatile uint64_t*>(cell);
    halves[0] = bits;
    halves[1] = static_cast<uint64_t>(VALUE_REAL) << 32;
}

// A real value (flags 0) as the 16 bytes of a value.
inline __attribute__((always_inline)) VMValueBits RealBits(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return VMValueBits{bits, static_cast<uint64_t>(VALUE_REAL) << 32};
}

// The 16 bytes of a value and back.
inline __attribute__((always_inline)) VMValueBits ValueBits(const void* v)
{
    VMValueBits b;
    std::memcpy(&b, v, 16);
    return b;
}

// Whether a value is set and holds no reference, by one bit test of its kind: the reference
// kinds and kind 31, which unset (0xFFFFFF) shares with no other kind in use, are refused.
inline __attribute__((always_inline)) bool PlainSetKind(uint32_t kind)
{
    return ((1u << (kind & 31)) & (RVALUE_REF_KINDS | 1u << 31)) == 0;
}

// An argument copied as a return value: a plain value as its bytes, a counted one through the copy.
inline __attribute__((always_inline)) VMValueBits ArgCopyBits(const RValue* arg)
{
    if (!RValue_IsRefKind(arg->kind)) return ValueBits(arg);
    RValue copy;
    PushValueCopy(reinterpret_cast<uint8_t*>(&copy), arg);
    return ValueBits(&copy);
}

inline uint8_t* PutReal(uint8_t* end, bool asVar, double v)
{
    if (asVar) {
        StoreReal(end - 16, v);
        return end - 16;
    }
    WrF64(end - 8, v);
    return end - 8;
}

// Whether none of count values holds a reference (a call's arguments that need no release).
inline __attribute__((always_inline)) bool PlainValues(const RValue* v, int count)
{
    if (count == 1) return !RValue_IsRefKind(v->kind);  // the usual call: one test, no loop
    for (const RValue *at = v, *end = v + count; at < end; ++at)
        if (RValue_IsRefKind(at->kind)) return false;
    return true;
}

// A small number kept in a cache entry, read as its low half (32 bits, so it needs no widening).
inline __attribute__((always_inline)) uint32_t CacheWord32(void* const* atCache)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the low half of a pointer-sized entry comes first");
    uint32_t n;
    std::memcpy(&n, atCache, sizeof n);
    return n;
}
// Position of the argument a push of the argument handler reads (an argument slot, or one of
// the built-ins argument0 to argument15): preparation keeps it in the block's cache entry of
// the push's word (atCache).
// It is an unsigned 32-bit number, compared with the argument count as one (counts are never
// negative) and scaled to an address without a sign extension.
inline __attribute__((always_inline)) uint32_t ArgPosition(void* const* atCache) { return CacheWord32(atCache); }
// The running function's argument count as an unsigned number, for ArgPosition.
inline __attribute__((always_inline)) uint32_t RunningArgCountUnsigned() { return static_cast<uint32_t>(RunningArgCount()); }

// Operand of a superinstruction as a real, read where it lives: a local's cell, an argument
// or the constant of the push whose word is at. False when the value is anything but a real
// (or the local or argument does not exist): the plain instructions then run.
// A local's cell goes to cell, so that a store into the same local needs no second lookup.
template <int Kind>
inline __attribute__((always_inline)) bool FuseRead(VMExecRecord* r, const uint32_t* at, void* const* atCache, double& out,
                                                    RValue** cell = nullptr)
{
    if constexpr (Kind == VMF_CONST) {
        std::memcpy(&out, at + 1, 8);
        return true;
    } else {
        const RValue* v;
        if constexpr (Kind == VMF_LOCAL) {
            // An entry always names a cell; only a lookup past the entries can find none. The
            // push's reference word is the entry's key as it stands (VM_LocalCellKey), and the
            // entry's index is kept in the push's cache entry.
            const uint32_t ref = at[1];
            const uint32_t k = CacheWord32(atCache);
            RValue* c;
            if (__builtin_expect(r->cellSlot[k] == ref, 1)) {
                c = r->cellAt[k];
            } else {
                c = LocalCellMiss(r, static_cast<int>(ref & VMREF_SLOT_MASK));
                if (!c) return false;
            }
            if (cell) *cell = c;
            v = c;
        } else {
            // One of the function's argument slots (preparation makes no other an operand, and
            // every way into a body gives them all, VM_ArgSlots): no test of the count. A slot
            // past the count holds undefined, which falls back to the plain read.
            v = RunningArgs() + ArgPosition(atCache);
        }
        if (v->kind != VALUE_REAL) return false;
        out = v->val;
        return true;
    }
}

// An argument copied onto the stack: a plain value as its bytes, a counted one through the copy.
inline __attribute__((always_inline)) void PushArgCopy(uint8_t* sp, const RValue* arg)
{
    if (!RValue_IsRefKind(arg->kind)) std::memcpy(sp, arg, 16);
    else PushValueCopy(sp, arg);
}

// The band (kVMCompareBands) of two reals by the interpreter's epsilon rule: equal infinities
// are equal, two NaNs differ.
inline __attribute__((always_inline)) int FuseBand(double a, double b)
{
    const double diff = a - b;
    if (__builtin_expect(diff != diff, 0)) {
        if (std::isinf(a) && std::isinf(b)) return 0;  // within epsilon
        if (a != a && b != b) return 2;                // above epsilon
        return 3;                                      // unordered
    }
    const double e = g_MathEpsilon;
    return (diff < -e) + 2 * (diff > e);  // an ordered difference: no third band
}

// FuseBand for a comparison whose result hangs on one side of the band only (SIDE 1: < and >=,
// which do not tell within from above; SIDE 2: <= and >, which do not tell within from below;
// SIDE 0: any kind). For two ordered reals it makes one test: b - a is exactly -(a - b).
template <int Side>
inline __attribute__((always_inline)) int FuseBandOf(double a, double b)
{
    if constexpr (Side == 0) {
        return FuseBand(a, b);
    } else {
        const double diff = Side == 1 ? b - a : a - b;
#if defined(__x86_64__)
        // One compare of the difference with the epsilon gives both the order and whether the
        // difference is a NaN (unordered). An epsilon that is itself a NaN takes every pair to
        // FuseBand, which gives the band the test below would (within).
        bool above, unordered;
        __asm__("ucomisd %[e], %[d]" : "=@cca"(above), "=@ccp"(unordered) : [d] "x"(diff), [e] "m"(g_MathEpsilon));
        if (__builtin_expect(unordered, 0)) return FuseBand(a, b);
        return above * Side;
#else
        if (__builtin_expect(diff != diff, 0)) return FuseBand(a, b);
        return (diff > g_MathEpsilon) * Side;
#endif
    }
}

// VM_COUNT_BRANCH() counts one branch and gives whether the count is now a multiple of 4096
// (every 4096th branch pumps the window messages): the counter's word wraps to zero then
// (kVMBranchStep). It is added to where it lives and the add's own result is tested, so a
// counted branch costs one instruction and no reading back of the counter.
#if defined(__x86_64__)
inline __attribute__((always_inline)) bool VM_CountBranch()
{
    bool pump;
    __asm__("addl %2, %0" : "+m"(g_VMBranchCount), "=@ccz"(pump) : "i"(kVMBranchStep) : "cc");
    return pump;
}
#define VM_COUNT_BRANCH() VM_CountBranch()
#else
#define VM_COUNT_BRANCH() ((g_VMBranchCount += kVMBranchStep) == 0)
#endif
// A fused run's branch counted, unless it is the one that pumps the messages: that one is left
// uncounted to the plain instructions, which count it and pump.
#define VM_FUSE_COUNT_BRANCH_OR(FIRST)                                             \
    do {                                                                           \
        if (__builtin_expect(VM_COUNT_BRANCH(), 0)) {                              \
            g_VMBranchCount -= kVMBranchStep;                                      \
            goto FIRST;                                                            \
        }                                                                          \
    } while (0)

// A fused comparison and branch: preparation keeps the bands in which the branch is taken in
// the cache entry of the set word (setCache) and the branch's target in that of the branch word
// after it (within the code, or its end). The position after the pair is next.
#define VM_FUSE_BRANCH(setCache, a, b, next, SIDE)                                 \
    do {                                                                           \
        const uintptr_t taken_ = reinterpret_cast<uintptr_t>((setCache)[0]);       \
        pos = (next);                                                              \
        if ((taken_ >> FuseBandOf<SIDE>(a, b)) & 1)                                \
            pos = static_cast<int32_t>(reinterpret_cast<intptr_t>((setCache)[kVMCacheStride])); \
    } while (0)

// The operator of a run by its opcode slot (8 mul, 9 div, 12 add, 13 sub), tested in the order
// of their frequency rather than through a jump table.
inline __attribute__((always_inline)) double FuseArith(uint32_t slot, double a, double b)
{
    if (slot == 12) return a + b;
    if (slot == 13) return a - b;
    if (slot == 8) return a * b;
    return a / b;
}

// The operator of a run whose handler kind fixes it (OP: 8 mul, 12 add, 13 sub), or read from
// its word (OP 0).
#define VM_RUN_OP(OP, word) ((OP) != 0 ? static_cast<uint32_t>(OP) : ((word) >> 24) & 0x1F)

// The body of a counted loop (VMH_FUSE_LOOP with BODY) as its store run reads it: the reals it
// pushes (a local's cell or a constant in the words, read at the same place each pass), its
// operators and the cell it stores into.
struct VMLoopBody {
    const void* operand[3];
    uint32_t op[2];               // opcode slots: the first takes the last two pushes
    int pushes;                   // 0 (no body), 2 or 3
    RValue* store;
};

inline __attribute__((always_inline)) double ReadReal(const void* at)
{
    double v;
    std::memcpy(&v, at, 8);
    return v;
}

// Reads the store run from byte offset from to to (its shape checked at preparation), or false
// when one of its locals is no real (or missing), or the store's cell holds a reference: the
// loop's body then runs its own handler.
bool DecodeLoopBody(VMExecRecord* r, const uint32_t* words, intptr_t from, intptr_t to, VMLoopBody& b)
{
    b.pushes = 0;
    int ops = 0;
    for (intptr_t pos = from; pos < to;) {
        const uint32_t w = words[pos / 4];
        const uint32_t slot = (w >> 24) & 0x1F;
        if (slot == 0 && ((w >> 16) & 15) == VMT_DOUBLE) {  // push.d
            b.operand[b.pushes++] = words + pos / 4 + 1;
            pos += 12;
        } else if (slot == 0 || slot == 5) {  // push.v or pop.v.v of a local
            RValue* cell = LocalCell(r, static_cast<int>(words[pos / 4 + 1] & VMREF_SLOT_MASK));
            if (!cell) return false;
            if (slot == 0) {
                if (cell->kind != VALUE_REAL) return false;
                b.operand[b.pushes++] = &cell->val;
            } else {
                if (RValue_IsRefKind(cell->kind)) return false;
                b.store = cell;
            }
            pos += 8;
        } else {
            b.op[ops++] = slot;
            pos += 4;
        }
    }
    return true;
}

// One pass of a loop's body: what its store run computes and stores.
inline __attribute__((always_inline)) void RunLoopBody(const VMLoopBody& b)
{
    if (b.pushes == 0) return;
    const double x = ReadReal(b.operand[0]), y = ReadReal(b.operand[1]);
    if (b.pushes == 2) StoreRealCell(b.store, FuseArith(b.op[0], x, y));
    else StoreRealCell(b.store, FuseArith(b.op[1], x, FuseArith(b.op[0], y, ReadReal(b.operand[2]))));
}

// The passes of a counted loop whose body accumulates into a local (s = s op y, or
// s = s op (y op z)) that neither the step nor the comparison reads: s and the stepped x stay in
// registers between the passes, each still stored as the plain code stores it. The body's other
// operands are x, s or values no pass writes. Gives the passes made (at most passes; fewer when
// the comparison's branch is taken, which *leaves says).
// STEP, OP0 and OP1 fix the operators the usual loops have (the step's, the body's first and
// second by their opcode slots; 0: read from the body).
template <int Side, uint32_t Step, uint32_t Op0, uint32_t Op1>
inline __attribute__((always_inline)) uint32_t AccumulatingPasses(double& x, RValue* cellX, double c, uint32_t stepOp,
                                                                   double bound, uintptr_t taken, const VMLoopBody& b,
                                                                   uint32_t passes, bool* leaves)
{
    const uint32_t step = Step ? Step : stepOp, op0 = Op0 ? Op0 : b.op[0], op1 = Op1 ? Op1 : b.op[1];
    // an operand's source: 1 x, 2 s, 0 its value (no pass writes it)
    int source[3] = {0, 0, 0};
    double value[3] = {0, 0, 0};
    for (int k = 1; k < b.pushes; ++k) {
        source[k] = b.operand[k] == &cellX->val ? 1 : b.operand[k] == &b.store->val ? 2 : 0;
        if (source[k] == 0) value[k] = ReadReal(b.operand[k]);
    }
    double s = ReadReal(b.store);
    const bool three = b.pushes == 3;
    uint32_t done = 0;
    *leaves = false;
    while (done < passes) {
        ++done;
        x = FuseArith(step, x, c);
        StoreRealCell(cellX, x);
        if ((taken >> FuseBandOf<Side>(x, bound)) & 1) {
            *leaves = true;
            break;
        }
        const double y = source[1] == 1 ? x : source[1] == 2 ? s : value[1];
        if (three) {
            const double z = source[2] == 1 ? x : source[2] == 2 ? s : value[2];
            s = FuseArith(op1, s, FuseArith(op0, y, z));
        } else {
            s = FuseArith(op0, s, y);
        }
        StoreRealCell(b.store, s);
    }
    return done;
}

// A counted loop's step and comparison (VMH_FUSE_LOOP): x = x op c; b top, where top compares
// x with the bound (a local or a constant, BOUND) in a fused run whose branch is taken by the
// bands kept in its set word's cache entry. Each pass counts both branches, as the plain ones
// do; a pass whose counts would reach the branch that pumps the window messages is left to the
// plain instructions, which count it and pump. With BODY the body's store run runs here too and
// the passes go on until the loop's branch is taken or the counts near that branch. Gives the
// position to go on at, or -1: the plain step runs (x or a local of the bound not a real, or the
// pumping branch near). Out of the loop, so that its registers stay the other handlers'.
template <int SIDE, int BOUND, bool BODY>
__attribute__((noinline)) intptr_t CountedLoop(VMExecRecord* r, const uint32_t* words, void** entries, intptr_t cur)
{
    auto wordsAt = [&](intptr_t at) { return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(words) + at); };
    auto cacheAt = [&](intptr_t at) { return reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(entries) + 4 * at + sizeof(void*)); };
    const uint32_t* at = wordsAt(cur);
    void* const* atCache = cacheAt(cur);
    double x;
    RValue* cellX = nullptr;
    if (!FuseRead<VMF_LOCAL>(r, at, atCache, x, &cellX)) return -1;
    const intptr_t top = reinterpret_cast<intptr_t>(atCache[kVMCacheStride * 8]);
    void* const* topCache = cacheAt(top);
    constexpr int kLenB = BOUND == VMF_CONST ? 3 : 2;
    double bound;
    RValue* cellBound = nullptr;
    if (!FuseRead<BOUND>(r, wordsAt(top) + 2, topCache + kVMCacheStride * 2, bound, &cellBound)) return -1;
    // the branches counted before the one that pumps, two a pass
    const uint32_t passes = (4095u - g_VMBranchCount / kVMBranchStep) / 2u;
    if (passes == 0) return -1;
    double c;
    std::memcpy(&c, at + 3, 8);
    const uint32_t stepOp = (at[5] >> 24) & 0x1Fu;
    const uintptr_t taken = reinterpret_cast<uintptr_t>(topCache[kVMCacheStride * (2 + kLenB)]);
    const intptr_t leave = reinterpret_cast<intptr_t>(topCache[kVMCacheStride * (3 + kLenB)]);
    const intptr_t body = top + 4 * (4 + kLenB);
    VMLoopBody loopBody;
    const bool inBody = BODY && DecodeLoopBody(r, words, body, cur, loopBody);
    uint32_t done = 0;
    if (inBody && loopBody.pushes >= 2 && loopBody.operand[0] == &loopBody.store->val && loopBody.store != cellX &&
        loopBody.store != cellBound && cellBound != cellX) {
        // an accumulation: x, s and the bound stay in registers
        bool leaves;
        if (stepOp == 12 && loopBody.pushes == 3 && loopBody.op[0] == 8 && loopBody.op[1] == 12)
            done = AccumulatingPasses<SIDE, 12, 8, 12>(x, cellX, c, stepOp, bound, taken, loopBody, passes, &leaves);
        else if (stepOp == 12 && loopBody.pushes == 2 && loopBody.op[0] == 12)
            done = AccumulatingPasses<SIDE, 12, 12, 0>(x, cellX, c, stepOp, bound, taken, loopBody, passes, &leaves);
        else
            done = AccumulatingPasses<SIDE, 0, 0, 0>(x, cellX, c, stepOp, bound, taken, loopBody, passes, &leaves);
        g_VMBranchCount += done * 2 * kVMBranchStep;
        return leaves ? leave : -1;  // the next step's branches are the plain ones'
    }
    intptr_t next;
    for (;;) {
        ++done;
        x = FuseArith(stepOp, ReadReal(cellX), c);
        StoreRealCell(cellX, x);
        if (BOUND == VMF_LOCAL) bound = ReadReal(cellBound);
        if ((taken >> FuseBandOf<SIDE>(x, bound)) & 1) {
            next = leave;
            break;
        }
        next = body;
        if (!inBody) break;
        RunLoopBody(loopBody);
        if (done == passes) {
            next = -1;  // the next step's branches are the plain ones'
            break;
        }
    }
    g_VMBranchCount += done * 2 * kVMBranchStep;
    return next;
}

// ---- stack bounds of the general handlers ----------------------------------------------------------

// Whether the parts of a variable reference kept on the stack (index, instance code, container,
// key), read from p upward, end past top. next receives the position after them.
inline bool RefPastTop(uint32_t w, uint32_t ref, const uint8_t* p, const uint8_t* top, bool forPush, const uint8_t*& next)
{
    bool hasIndex = !(ref & VMREF_NO_INDEX) || (forPush && (ref & (VMREF_NO_INDEX | VMREF_WRITE)) == (VMREF_NO_INDEX | VMREF_WRITE));
    if (hasIndex) p += 4;
    int code;
    if (ref & VMREF_CODE_IN_WORD) {
        code = static_cast<int16_t>(w & 0xFFFF);
    } else {
        if (p + 4 > top) return true;
        code = RdI32(p);
        p += 4;
    }
    if (code == -9) p += 16;
    else if (code == -10) p += 32;
    next = p;
    return p > top;
}

// Whether a general handler would read entries past top (the current call frame): damaged code
// that pops more than it pushed. The loop stops such an instruction before it runs, so that the
// handler neither reads the frame as entries nor writes its result into the frame. Entry sizes
// come from the word, or from the stack once the entries they depend on are known to be there.
bool PopsPastFrame(uint32_t w, const uint8_t* sp, const uint8_t* op, const uint8_t* top)
{
    if (sp > top) return true;
    const size_t avail = static_cast<size_t>(top - sp);
    const uint32_t t1 = (w >> 16) & 15, t2 = (w >> 20) & 15;
    size_t need = 0;
    switch (VM_HandlerSlot(w)) {
    case 0: {  // push: a pushv reference, then the reference's parts
        const uint8_t* p = sp;
        uint32_t ref;
        if (!(w & 0x40000000u)) {
            if (avail < 4) return true;
            ref = RdU32(p);
            p += 4;
        } else if (t1 == VMT_VAR) {
            ref = RdU32(op);
        } else {
            return false;
        }
        const uint8_t* next;
        return RefPastTop(w, ref, p, top, true, next);
    }
    case 5: {  // pop
        if (t1 == VMT_IMM) {  // rearrangement: n bytes at the top and n at the distance
            int32_t dist = static_cast<int8_t>(w & 0xFF) * 4;
            need = g_VMEntrySize[t2] + static_cast<size_t>(dist > 0 ? dist : 0);
            break;
        }
        if (t1 != VMT_INT && t1 != VMT_VAR) return false;  // reported as malformed
        const uint8_t* p = sp;
        uint32_t ref;
        if (w & 0x40000000u) {
            ref = RdU32(op);
        } else {
            if (avail < 4) return true;
            ref = RdU32(p);
            p += 4;
        }
        const uint8_t* next;
        if (t1 == VMT_INT) {
            p += g_VMEntrySize[t2];
            if (p > top) return true;
            return RefPastTop(w, ref, p, top, false, next);
        }
        if (RefPastTop(w, ref, p, top, false, next)) return true;
        return next + g_VMEntrySize[t2] > top;
    }
    case 6:  // dup
        if (w & 0x8000) {
            size_t unit = t1 == VMT_INT ? 4 : t1 == VMT_VAR ? 16 : 0;
            need = ((w & 0x7FF) + ((w >> 11) & 15)) * unit;
        } else {
            need = ((w & 0x7FFF) + 1) * static_cast<size_t>(g_VMEntrySize[t1]);
        }
        break;
    case 7: case 17: case 18:  // conv, neg, not
        need = g_VMEntrySize[t1];
        break;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: case 21:
        need = static_cast<size_t>(g_VMEntrySize[t1]) + g_VMEntrySize[t2];  // operators and comparisons
        break;
    case 23: case 24:  // conditional branches
        need = 4;
        break;
    case 25:  // calls: the arguments (and the callee and its self for callv)
        need = 16 * static_cast<size_t>(w & 0xFFFF) + (t1 == VMT_VAR ? 32 : 0);
        break;
    case 26:  // pushenv: a struct, or a target with a value for -9
        if (w & 0x800000u) need = 16;
        else if (avail < 4) return true;
        else need = RdI32(sp) == -9 ? 20 : 4;
        break;
    case 27: {  // popenv: the with record
        if (avail < 8) return true;
        void* first = Get8(sp);
        need = first == kWithLongTag ? 40 : first == kWithShortTag ? 24 : 32;  // 32: with a pending instance
        break;
    }
    case 28:  // ret
        need = t1 <= 7 ? g_VMEntrySize[t1] : 0;
        break;
    case 30:  // popz
        need = t1 <= 6 ? g_VMEntrySize[t1] : 0;
        break;
    case 31:  // break sub-operations; below 0xFF000000 the word is a popz
        if (w < 0xFF000000u) {
            need = t1 <= 6 ? g_VMEntrySize[t1] : 0;
            break;
        }
        switch (static_cast<int16_t>(w & 0xFFFF)) {
        case -1: case -5: need = 4; break;
        case -2: case -4: need = 20; break;
        case -3: need = 36; break;
        case -10: need = 16; break;
        default: break;
        }
        break;
    default:
        break;
    }
    return need > avail;
}

// The dispatch loop. Returns the stack pointer at the end of the run.
// Stores into a local cell with the locals object held as a collector root. A write the array
// refuses (a negative index) is as fatal as through the general pop, not dropped in silence.
void StoreLocal(VMExecRecord* r, RValue* cell, RValue* value, int index, int slot)
{
    GCRoots_Push(r->st->locals);
    struct Pop { ~Pop() { GCRoots_Pop(1); } } pop;
    ArrayIndexError_Clear();
    if (index == ARRAY_INDEX_NONE && RValue_IsProperty(cell)) Property_Set(cell->pObj, r->st->locals, value, index);
    else Array_SetValue(cell, value, r->st->self, index);
    RValue_Free(value);
    if (g_ArrayIndexError.pending) WriteFailed(-7, slot, index);
}

// The loop's handler addresses by handler kind, handed out by a first call without a record.
void* const* s_dispatchTable = nullptr;

// The loop proper, without an exception handler of its own so that its state stays in
// registers; Exec below catches and resumes it.
// Cross-jumping would merge the handlers' dispatch tails into one shared indirect jump; global
// common-subexpression elimination hoists loads out of them. Both slow a threaded loop down.
__attribute__((optimize("no-crossjumping", "no-gcse"))) uint8_t* ExecLoop(VMExecRecord* r, uint8_t* sp)
{
    // Positions are byte offsets held as full-width integers: a word, its handler's address
    // and its cache entry are then found from the offset itself (scaled by 1 and 4).
    const uint32_t* words;
    intptr_t size;
    void** entries;           // per word: the address of its handler and its cache entry (VMPrepared::entries)
    intptr_t pos;             // the program counter, kept here and written back for slow handlers
    // The stack bounds live in the record while the loop runs (r->loopLimit: the stack grows
    // when the pointer falls below it; r->loopTop: the current call frame, a stack pointer above
    // it popped too much), which leaves the registers calls keep to the pointers.
#define VM_LIMIT (r->loopLimit)
#define VM_TOP (r->loopTop)
#define VM_WORDS_AT(at) reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(words) + (at))
#define VM_CACHE_AT(at) reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(entries) + 4 * (at) + sizeof(void*))
#define VM_LABEL_AT(at) (*reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(entries) + 4 * (at)))
#define VM_USE_PREPARED(prep)                          \
    do {                                               \
        words = (prep)->words;                         \
        size = (prep)->size;                           \
        entries = (prep)->entries;                     \
    } while (0)
#define VM_RELOAD()                                    \
    do {                                               \
        VMPrepared* prep_ = VM_Prepared(r->st->program); \
        VM_USE_PREPARED(prep_);                        \
        pos = r->st->pos;                              \
        VM_LIMIT = r->block + kStackReserve;              \
        VM_TOP = Abs(r, r->st->frame);                 \
    } while (0)
// After a call out of the loop the block's tables and the stack bounds are read again from
// the record: none of them is then live across a call, which leaves the registers that calls
// keep to the values every handler uses.
#define VM_AFTER_CALL()                                \
    do {                                               \
        VM_USE_PREPARED(r->st->program->prepared);     \
        VM_LIMIT = r->block + kStackReserve;              \
        VM_TOP = Abs(r, r->st->frame);                 \
    } while (0)
// A handler that may read or change the record's position, call, or report errors.
#define VM_SLOW(expr)      \
    do {                   \
        r->curOffset = cur;\
        r->st->pos = pos;  \
        expr;              \
        pos = r->st->pos;  \
        VM_AFTER_CALL();   \
    } while (0)
    intptr_t cur = 0;
    // The running instruction's word, read where a handler needs it: the dispatch reads only
    // the handler's address.
#define VM_W (*VM_WORDS_AT(cur))
    const uint8_t* op = nullptr;
    uint8_t h;
    // The value of a return, from the handlers of ret to its common part, as its 16 bytes: kept
    // in a register rather than written to memory and read back at once.
    VMValueBits ret;
    // A direct call of one real argument, from the runs that end in it to call_real: the
    // argument, the call site's cache entry, the callee and the frame to push.
    double callArg = 0;
    void** callSite = nullptr;
    VMProgram* callee = nullptr;
    uint8_t* callFrame = nullptr;
    static void* const kDispatch[] = {
        &&G_0,
        &&G_1,
        &&G_2,
        &&G_3,
        &&G_4,
        &&G_5,
        &&G_6,
        &&G_7,
        &&G_8,
        &&G_9,
        &&G_10,
        &&G_11,
        &&G_12,
        &&G_13,
        &&G_14,
        &&G_15,
        &&G_16,
        &&G_17,
        &&G_18,
        &&G_19,
        &&G_20,
        &&G_21,
        &&G_22,
        &&G_23,
        &&G_24,
        &&G_25,
        &&G_26,
        &&G_27,
        &&G_28,
        &&G_29,
        &&G_30,
        &&G_31,
        &&G_VMH_CONV_I_V,
        &&G_VMH_CALL_BUILTIN,
        &&H_VMH_CALL_SCRIPT,
        &&H_VMH_POP_LOCAL,
        &&H_VMH_PUSH_LOCAL_PLAIN,
        &&H_VMH_END,
        &&H_VMH_PUSH_ARG,
        &&H_VMH_PUSH_D,
        &&H_VMH_MUL4,
        &&H_VMH_DIV4,
        &&H_VMH_ADD4,
        &&H_VMH_SUB4,
        &&H_VMH_SET4,
        &&H_VMH_B4,
        &&H_VMH_BT4,
        &&H_VMH_BF4,
        &&H_FUSE_CMP_LL,
        &&H_FUSE_CMP_LA,
        &&H_FUSE_CMP_LK,
        &&H_FUSE_CMP_AL,
        &&H_FUSE_CMP_AA,
        &&H_FUSE_CMP_AK,
        &&H_FUSE_OP_LL,
        &&H_FUSE_OP_LA,
        &&H_FUSE_OP_LK,
        &&H_FUSE_OP_AL,
        &&H_FUSE_OP_AA,
        &&H_FUSE_OP_AK,
        &&H_FUSE_OPST_LL,
        &&H_FUSE_OPST_LA,
        &&H_FUSE_OPST_LK,
        &&H_FUSE_OPST_AL,
        &&H_FUSE_OPST_AA,
        &&H_FUSE_OPST_AK,
        &&H_VMH_FUSE_STORE,
        &&H_FUSE_ACC_LLL,
        &&H_FUSE_ACC_LLA,
        &&H_FUSE_ACC_LLK,
        &&H_FUSE_ACC_LAL,
        &&H_FUSE_ACC_LAA,
        &&H_FUSE_ACC_LAK,
        &&H_FUSE_ACC_ALL,
        &&H_FUSE_ACC_ALA,
        &&H_FUSE_ACC_ALK,
        &&H_FUSE_ACC_AAL,
        &&H_FUSE_ACC_AAA,
        &&H_FUSE_ACC_AAK,
        &&H_FUSE_OPSTB_LL,
        &&H_FUSE_OPSTB_LA,
        &&H_FUSE_OPSTB_LK,
        &&H_FUSE_OPSTB_AL,
        &&H_FUSE_OPSTB_AA,
        &&H_FUSE_OPSTB_AK,
        &&H_VMH_BREAK,
        &&H_VMH_RET_V,
        &&H_VMH_PUSH_ARGI,
        &&H_VMH_PUSH_ARGK,
        &&H_VMH_FUSE_CMP_IK,
        &&H_VMH_FUSE_OP_IK,
        &&H_VMH_PUSH_SELF,
        &&H_VMH_POP_SELF,
        &&H_VMH_ARITH_RET,
        &&H_VMH_RET_ARG,
        &&H_VMH_RET_ARGK,
        &&H_FUSE_OPADD_LL,
        &&H_FUSE_OPADD_LA,
        &&H_FUSE_OPADD_LK,
        &&H_FUSE_OPADD_AL,
        &&H_FUSE_OPADD_AA,
        &&H_FUSE_OPADD_AK,
        &&H_FUSE_OPSUB_LL,
        &&H_FUSE_OPSUB_LA,
        &&H_FUSE_OPSUB_LK,
        &&H_FUSE_OPSUB_AL,
        &&H_FUSE_OPSUB_AA,
        &&H_FUSE_OPSUB_AK,
        &&H_FUSE_OPSTADD_LL,
        &&H_FUSE_OPSTADD_LA,
        &&H_FUSE_OPSTADD_LK,
        &&H_FUSE_OPSTADD_AL,
        &&H_FUSE_OPSTADD_AA,
        &&H_FUSE_OPSTADD_AK,
        &&H_FUSE_OPSTBADD_LL,
        &&H_FUSE_OPSTBADD_LA,
        &&H_FUSE_OPSTBADD_LK,
        &&H_FUSE_OPSTBADD_AL,
        &&H_FUSE_OPSTBADD_AA,
        &&H_FUSE_OPSTBADD_AK,
        &&H_FUSE_ACCAM_LLL,
        &&H_FUSE_ACCAM_LLA,
        &&H_FUSE_ACCAM_LLK,
        &&H_FUSE_ACCAM_LAL,
        &&H_FUSE_ACCAM_LAA,
        &&H_FUSE_ACCAM_LAK,
        &&H_FUSE_ACCAM_ALL,
        &&H_FUSE_ACCAM_ALA,
        &&H_FUSE_ACCAM_ALK,
        &&H_FUSE_ACCAM_AAL,
        &&H_FUSE_ACCAM_AAA,
        &&H_FUSE_ACCAM_AAK,
        &&H_VMH_FUSE_OP_IK_ADD,
        &&H_VMH_FUSE_OP_IK_SUB,
        &&H_FUSE_CMPBELOW_LL,
        &&H_FUSE_CMPBELOW_LA,
        &&H_FUSE_CMPBELOW_LK,
        &&H_FUSE_CMPBELOW_AL,
        &&H_FUSE_CMPBELOW_AA,
        &&H_FUSE_CMPBELOW_AK,
        &&H_FUSE_CMPABOVE_LL,
        &&H_FUSE_CMPABOVE_LA,
        &&H_FUSE_CMPABOVE_LK,
        &&H_FUSE_CMPABOVE_AL,
        &&H_FUSE_CMPABOVE_AA,
        &&H_FUSE_CMPABOVE_AK,
        &&H_VMH_FUSE_CMP_IK_BELOW,
        &&H_VMH_FUSE_CMP_IK_ABOVE,
        &&H_VMH_ARITH_RET_ADD,
        &&H_FUSE_OPCALL_LL,
        &&H_FUSE_OPCALL_LA,
        &&H_FUSE_OPCALL_LK,
        &&H_FUSE_OPCALL_AL,
        &&H_FUSE_OPCALL_AA,
        &&H_FUSE_OPCALL_AK,
        &&H_FUSE_OPCALLSUB_LL,
        &&H_FUSE_OPCALLSUB_LA,
        &&H_FUSE_OPCALLSUB_LK,
        &&H_FUSE_OPCALLSUB_AL,
        &&H_FUSE_OPCALLSUB_AA,
        &&H_FUSE_OPCALLSUB_AK,
        &&H_FUSE_OPCALLADD_LL,
        &&H_FUSE_OPCALLADD_LA,
        &&H_FUSE_OPCALLADD_LK,
        &&H_FUSE_OPCALLADD_AL,
        &&H_FUSE_OPCALLADD_AA,
        &&H_FUSE_OPCALLADD_AK,
        &&H_VMH_FUSE_OP_IK_CALL,
        &&H_VMH_FUSE_OP_IK_CALL_ADD,
        &&H_VMH_FUSE_OP_IK_CALL_SUB,
        &&H_FUSE_CMPRET_AL,
        &&H_FUSE_CMPRET_AA,
        &&H_FUSE_CMPRET_AK,
        &&H_FUSE_CMPRETBELOW_AL,
        &&H_FUSE_CMPRETBELOW_AA,
        &&H_FUSE_CMPRETBELOW_AK,
        &&H_FUSE_CMPRETABOVE_AL,
        &&H_FUSE_CMPRETABOVE_AA,
        &&H_FUSE_CMPRETABOVE_AK,
        &&H_VMH_FUSE_CMP_IK_RET,
        &&H_VMH_FUSE_CMP_IK_RET_BELOW,
        &&H_VMH_FUSE_CMP_IK_RET_ABOVE,
        &&H_FUSE_OPSTSAME_LL,
        &&H_FUSE_OPSTSAME_LA,
        &&H_FUSE_OPSTSAME_LK,
        &&H_FUSE_OPSTBSAME_LL,
        &&H_FUSE_OPSTBSAME_LA,
        &&H_FUSE_OPSTBSAME_LK,
        &&H_FUSE_OPSTADDSAME_LL,
        &&H_FUSE_OPSTADDSAME_LA,
        &&H_FUSE_OPSTADDSAME_LK,
        &&H_FUSE_OPSTBADDSAME_LL,
        &&H_FUSE_OPSTBADDSAME_LA,
        &&H_FUSE_OPSTBADDSAME_LK,
        &&H_FUSE_ACCSAME_LLL,
        &&H_FUSE_ACCSAME_LLA,
        &&H_FUSE_ACCSAME_LLK,
        &&H_FUSE_ACCSAME_LAL,
        &&H_FUSE_ACCSAME_LAA,
        &&H_FUSE_ACCSAME_LAK,
        &&H_FUSE_ACCAMSAME_LLL,
        &&H_FUSE_ACCAMSAME_LLA,
        &&H_FUSE_ACCAMSAME_LLK,
        &&H_FUSE_ACCAMSAME_LAL,
        &&H_FUSE_ACCAMSAME_LAA,
        &&H_FUSE_ACCAMSAME_LAK,
        &&H_FUSE_LOOP_L,
        &&H_FUSE_LOOP_L_BODY,
        &&H_FUSE_LOOP_K,
        &&H_FUSE_LOOP_K_BODY,
        &&H_FUSE_LOOPBELOW_L,
        &&H_FUSE_LOOPBELOW_L_BODY,
        &&H_FUSE_LOOPBELOW_K,
        &&H_FUSE_LOOPBELOW_K_BODY,
        &&H_FUSE_LOOPABOVE_L,
        &&H_FUSE_LOOPABOVE_L_BODY,
        &&H_FUSE_LOOPABOVE_K,
        &&H_FUSE_LOOPABOVE_K_BODY,
        &&G_default};  // a handler number no resolution gives
    static_assert(sizeof kDispatch / sizeof kDispatch[0] == VMH_COUNT + 1, "one handler address per handler kind");
    if (__builtin_expect(!r, 0)) {
        s_dispatchTable = kDispatch;
        return nullptr;
    }
    // Fetch, decode and jump: repeated at the end of every handler so that each has its own
    // indirect jump (better predicted than one shared dispatch).
#define VM_NEXT()                                                                  \
    do {                                                                           \
        if (pos >= size) goto done;                                                \
        if (sp < VM_LIMIT) {                                                          \
            sp = GrowStack(r, sp);                                                 \
            VM_LIMIT = r->block + kStackReserve;                                      \
            VM_TOP = Abs(r, r->st->frame);                                         \
        }                                                                          \
        if (sp > VM_TOP) goto underflow;                                              \
        VM_DISPATCH();                                                             \
    } while (0)
// Fast dispatch for handlers whose effect is known. Their handler kind fixes their length
// (preparation gives it only to words of that length), so they set the next position from a
// constant: the position chain of the loop then never waits for the length table. That
// position lies inside the code or is its end, whose entry finishes the run. Only the stack
// check the handler can make necessary is done: VM_NEXT_PUSH after handlers that push (the
// stack may need to grow), VM_NEXT_POP after handlers that pop (damaged code may pop into the
// frame), VM_NEXT_SAME after handlers that leave the stack depth alone.
// The jump reads only the word and its handler entry; the general handlers pass a prologue
// (G_*) that sets pos, op and h from the entry.
#define VM_DISPATCH()                                                              \
    do {                                                                           \
        cur = pos;                                                                 \
        goto* VM_LABEL_AT(cur);                                                    \
    } while (0)
#define VM_NEXT_PUSH()                                                             \
    do {                                                                           \
        if (__builtin_expect(sp < VM_LIMIT, 0)) {                                     \
            sp = GrowStack(r, sp);                                                 \
            VM_LIMIT = r->block + kStackReserve;                                      \
            VM_TOP = Abs(r, r->st->frame);                                         \
        }                                                                          \
        VM_DISPATCH();                                                             \
    } while (0)
#define VM_NEXT_POP()                                                              \
    do {                                                                           \
        if (__builtin_expect(sp > VM_TOP, 0)) goto underflow;                         \
        VM_DISPATCH();                                                             \
    } while (0)
#define VM_NEXT_SAME() VM_DISPATCH()
// Whether fewer than n bytes lie between the stack pointer and the loop's limit: the pointer
// less n is compared, so the limit is read as it is.
#define VM_ROOM_BELOW(n) (reinterpret_cast<uintptr_t>(sp) - (n) < reinterpret_cast<uintptr_t>(VM_LIMIT))
// Before a general handler that pops: damaged code that would pop into the call frame stops
// here, before the handler reads the frame as entries or writes its result over it.
#define VM_CHECK_POPS()                                                            \
    do {                                                                           \
        if (__builtin_expect(PopsPastFrame(VM_W, sp, op, VM_TOP), 0)) goto underflow;    \
    } while (0)
// The same check for call.i of a known function: its count arguments are all it pops.
#define VM_CHECK_ARGS(count)                                                       \
    do {                                                                           \
        if (__builtin_expect(reinterpret_cast<uintptr_t>(sp) + 16u * static_cast<uint32_t>(count) >     \
                             reinterpret_cast<uintptr_t>(VM_TOP), 0))                                          \
            goto underflow;                                                                                  \
    } while (0)
// The direct call of a site whose callee is kept (p, its code record at site[kVMCacheStride]),
// the count arguments at sp and its frame to go at frame (sp less the frame's size, which
// leaves the reserve below it): the callee's frame and state are written here and the loop
// goes on in the callee without leaving, its position pos the caller's return position. The
// stack has room (checked before) and holds no entry of the callee. An empty body starts at its
// end, whose entry finishes it. VM_ENTER_SCRIPT_AT goes on at START, a position of the callee's
// code past what the call site has run of it already.
#define VM_ENTER_SCRIPT_AT(p, site, frame, count, START)                                            \
    do {                                                                                            \
        CCode* callee_ = static_cast<CCode*>((site)[kVMCacheStride]);                               \
        const VMProgram* const caller_ = r->st->program;                                            \
        const int32_t start_ = (START);                                                             \
        PushDirectFrame(frame, r, static_cast<int32_t>(pos), callee_, p, count,                     \
                        static_cast<int32_t>(BlockEnd(r) - (frame)), start_);  /* pos: the return position */ \
        ForgetLocalCells(r);                                                                        \
        g_pCurrentSelf = r->st->self;                                                               \
        g_VMArgs = reinterpret_cast<RValue*>(sp);                                                   \
        g_VMArgCount = count;                                                                       \
        if ((p) != caller_) VM_USE_PREPARED((p)->prepared);  /* a call into other code */           \
        pos = start_;                                                                               \
        VM_TOP = frame;                                                                             \
        sp = frame;                                                                                 \
        VM_DISPATCH();                                                                              \
    } while (0)
#define VM_ENTER_SCRIPT(p, site, frame, count) VM_ENTER_SCRIPT_AT(p, site, frame, count, (p)->start)
// The end of a run whose last instruction is call.i of a script (its word CALL_AT bytes after the
// run's first) with the run's real result as its one argument, when the site keeps its callee
// and the loop can enter it (VM_ENTER_SCRIPT): RESULT is the argument, and the call goes on at
// call_real (below), which may run the callee's first comparison itself. Otherwise FIRST runs
// the run's first instruction and the plain ones follow. The call pops nothing but the run's own
// push, so no check of the frame above is needed (none is for a run's push).
#define VM_RUN_THEN_CALL(CALL_AT, FIRST, RESULT)                                                    \
    do {                                                                                            \
        void** site_ = VM_CACHE_AT(cur + (CALL_AT));                                                \
        VMProgram* p_ = static_cast<VMProgram*>(site_[0]);                                          \
        uint8_t* frame_ = sp - 16 - sizeof(VMCallFrame);                                            \
        if (__builtin_expect(!p_ || frame_ < VM_LIMIT, 0))                                          \
            goto FIRST;                                                                             \
        callArg = (RESULT);                                                                         \
        pos = cur + (CALL_AT) + 8;  /* after the call */                                            \
        callSite = site_;                                                                           \
        callee = p_;                                                                                \
        callFrame = frame_;                                                                         \
        goto call_real;                                                                             \
    } while (0)
// Back to the state of the caller of the frame at fp_ (its frame the link names) with the value
// in ret over the arguments (args_, argc_): the tail both returns share. UNWIND is what a return
// releases once the caller's state is running.
#define VM_RETURN_TO_CALLER(UNWIND)                                                                 \
    do {                                                                                            \
        const VMProgram* const callee_ = VM_StateAt(fp_)->program;  /* the running state's, at top */ \
        uint8_t* const callerFp_ = const_cast<uint8_t*>(fp_) + VM_FGET(int32_t, fp_, callerFrame);   \
        VMState* const caller_ = VM_StateAt(callerFp_);                                             \
        VM_TOP = callerFp_;                                                                         \
        pos = caller_->pos;                                                                         \
        r->st = caller_;                                                                            \
        UNWIND;                                                                                     \
        g_pCurrentSelf = caller_->self;                                                             \
        /* SetGlobalArgs from the caller's state: its arguments lie right above its frame */        \
        g_VMArgs = VM_ArgsAbove(callerFp_);                                                         \
        g_VMArgCount = caller_->argCount;                                                           \
        if (caller_->program != callee_) VM_USE_PREPARED(caller_->program->prepared);  /* back into other code */ \
        sp = reinterpret_cast<uint8_t*>(args_ + argc_) - 16;                                        \
        std::memcpy(sp, &ret, 16);                                                                  \
        VM_DISPATCH();                                                                              \
    } while (0)
// The return of a call without a try record or constructor, the value in ret: PopFrame's work
// done in the loop, the frame at top the callee's. The marker and the frame's flags (none but
// the locals flag: a plain call without try record, and not the run's first frame, whose return
// ends the run) are read as one word. Any other frame goes on after it. The value replaces the
// arguments (over the frame's end when there were none, so only once the frame has been read):
// it sits where the arguments were, above anything the callee pushed and below the caller's
// frame. A call that ended its code returns to the end, whose entry finishes the code.
#define VM_CALL_RETURN()                                                                                \
    do {                                                                                                \
        const uint8_t* fp_ = VM_TOP;                                                                    \
        if (__builtin_expect((FrameGet<uint64_t>(fp_, 0) & ~(uint64_t{kVMFrameLocals} << 32)) == VM_FRAME_MARKER, 1)) { \
            if (r->st->locals && !r->st->localsSupplied) ReleaseLocals(r->st->locals);                  \
            RValue* args_ = RunningArgs();                                                              \
            const int argc_ = RunningArgCount();                                                        \
            FreeValues(args_, argc_);                                                                   \
            VM_RETURN_TO_CALLER(ForgetLocalCells(r); if (__builtin_expect(g_ProfilerRunning, 0)) Profiler::Pop());\
        }                                                                                           \
    } while (0)
// VM_CALL_RETURN when there is nothing to release and no marker to close: a function without
// locals object (so without cell entries, which come only from one) whose arguments hold no
// references (a frame with locals or whose call opened a profiler marker has its flag). It calls
// nothing, so the value stays in a register. Any other return goes on after it.
#define VM_FAST_RETURN() VM_FAST_RETURN_IF(PlainValues(args_, argc_))
// VM_FAST_RETURN with PLAIN_ARGS the test that the arguments (args_, argc_) hold no references.
#define VM_FAST_RETURN_IF(PLAIN_ARGS)                                                                   \
    do {                                                                                                \
        const uint8_t* fp_ = VM_TOP;                                                                    \
        RValue* args_ = RunningArgs();                                                                  \
        const int argc_ = RunningArgCount();                                                            \
        if (__builtin_expect(FrameGet<uint64_t>(fp_, 0) == VM_FRAME_MARKER && (PLAIN_ARGS), 1)) {       \
            VM_RETURN_TO_CALLER((void)0);                                                           \
        }                                                                                           \
    } while (0)
// The fused push of an argument and ret.v (PUSH_WIDTH bytes before the ret.v): the argument
// becomes the return value as its push would copy it; an unset one runs the push (FALLBACK) and
// the return as written.
#define VM_RETURN_ARGUMENT(ARG, FALLBACK, PUSH_WIDTH)                                                \
    do {                                                                                            \
        RValue* arg_ = (ARG);                                                                       \
        /* A plain value (the usual one) with one test of its kind. */                              \
        if (__builtin_expect(!PlainSetKind(arg_->kind), 0)) {                                       \
            if (RValue_Kind(arg_) == VALUE_UNSET) goto FALLBACK;                                    \
            ret = ArgCopyBits(arg_);                                                                \
        } else {                                                                                    \
            ret = ValueBits(arg_);                                                                  \
        }                                                                                           \
        VM_FAST_RETURN();                                                                           \
        cur += PUSH_WIDTH;                                                                          \
        pos = cur + 4;                                                                              \
        h = 28;                                                                                     \
        goto returning;                                                                             \
    } while (0)
    VM_RELOAD();
    for (;;) {
        VM_NEXT();
                H_VMH_PUSH_D: pos = cur + 12; sp -= 8; std::memcpy(sp, VM_WORDS_AT(cur) + 1, 8); VM_NEXT_PUSH();
                H_0:
                    if (!(VM_W & 0x40000000u) || ((VM_W >> 16) & 15) == VMT_VAR) VM_CHECK_POPS();
                    VM_SLOW(sp = DoPush(r, VM_W, sp, op));
                    VM_NEXT();
                H_VMH_PUSH_LOCAL_PLAIN: {
                    pos = cur + 8;
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);
                    int slot = static_cast<int>(RdU32(op) & VMREF_SLOT_MASK);
                    RValue* cell = LocalCell(r, slot);
                    if (cell && !RValue_IsRefKind(cell->kind) && RValue_Kind(cell) != VALUE_UNSET) {
                        // A plain value (no reference count, no property, no array owner).
                        sp -= 16;
                        std::memcpy(sp, cell, 16);
                        VM_NEXT_PUSH();
                    } else if (cell && RValue_Kind(cell) != VALUE_UNSET && !RValue_IsProperty(cell)) {
                        sp -= 16;
                        PushValueCopy(sp, cell);
                    } else {
                        VM_CHECK_POPS();
                        VM_SLOW(sp = DoPush(r, VM_W, sp, op));
                    }
                    VM_NEXT();
                }
                H_VMH_PUSH_ARG: {
                    pos = cur + 8;
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);
                    if (static_cast<int16_t>(VM_W & 0xFFFF) != -13) {
                        // argument0 to argument15: undefined past the arguments.
                        const uint32_t position = ArgPosition(VM_CACHE_AT(cur));
                        sp -= 16;
                        if (position < RunningArgCountUnsigned()) {
                            RValue* arg = RunningArgs() + position;
                            PushArgCopy(sp, arg);
                        } else {
                            RValue_SetUndefined(Var(sp));
                            Var(sp)->flags = 0;
                        }
                        VM_NEXT_PUSH();
                    }
                    int position = static_cast<int>(RdU32(op) & 0xFF);
                    if (position < RunningArgCount()) {
                        RValue* arg = RunningArgs() + position;
                        if (RValue_Kind(arg) != VALUE_UNSET) {
                            sp -= 16;
                            PushArgCopy(sp, arg);
                            VM_NEXT_PUSH();
                        }
                    }
                    VM_CHECK_POPS();
                    VM_SLOW(sp = DoPush(r, VM_W, sp, op));
                    VM_NEXT();
                }
                H_VMH_PUSH_ARGI: {
                    // argument[i] of an argument that exists; anything else (an index outside
                    // the arguments reports its error) takes the general handler.
                    pos = cur + 8;
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);
                    if (__builtin_expect(sp + 4 <= VM_TOP, 1)) {
                        const int32_t index = RdI32(sp);
                        if (index >= 0 && index < RunningArgCount()) {
                            RValue* arg = RunningArgs() + index;
                            if (RValue_Kind(arg) != VALUE_UNSET) {
                                sp -= 12;
                                PushArgCopy(sp, arg);
                                VM_NEXT_PUSH();
                            }
                        }
                    }
                    VM_CHECK_POPS();
                    VM_SLOW(sp = DoPush(r, VM_W, sp, op));
                    VM_NEXT();
                }
                H_VMH_PUSH_ARGK: {
                    // argument[k] of a constant k: the pair runs as one read when argument k
                    // exists; otherwise the push of the index and the read run as written.
                    const int k = static_cast<int16_t>(VM_W & 0xFFFF);
                    if (k < RunningArgCount()) {
                        RValue* arg = RunningArgs() + k;
                        if (RValue_Kind(arg) != VALUE_UNSET) {
                            sp -= 16;
                            PushArgCopy(sp, arg);
                            pos = cur + 12;
                            VM_NEXT_PUSH();
                        }
                    }
                    if (((VM_W >> 24) & 0x1F) == 4) goto G_4;
                    goto G_0;
                }
                // argument[k] (three words) and a real constant (three words) as a run's operands;
                // anything else runs the pair and the rest as written.
#define VM_FUSE_IK_OPERANDS()                                                      \
                    const uint32_t* at = VM_WORDS_AT(cur);                       \
                    /* k is one of the argument slots (preparation fuses no other), \
                       which every call gives (VM_ArgSlots) */                      \
                    const int k = static_cast<int16_t>(at[0] & 0xFFFF);            \
                    if (RunningArgs()[k].kind != VALUE_REAL) goto H_VMH_PUSH_ARGK; \
                    const double a = RunningArgs()[k].val;                         \
                    double b;                                                      \
                    std::memcpy(&b, at + 4, 8)
#define VM_FUSE_CMP_IK(LABEL, SIDE)                                                \
                LABEL: {                                                           \
                    VM_FUSE_IK_OPERANDS();                                         \
                    VM_FUSE_COUNT_BRANCH_OR(H_VMH_PUSH_ARGK);                      \
                    VM_FUSE_BRANCH(VM_CACHE_AT(cur) + kVMCacheStride * 6, a, b, cur + 4 * 8, SIDE); \
                    VM_NEXT_SAME();                                                \
                }
                VM_FUSE_CMP_IK(H_VMH_FUSE_CMP_IK, 0)
                VM_FUSE_CMP_IK(H_VMH_FUSE_CMP_IK_BELOW, 1)
                VM_FUSE_CMP_IK(H_VMH_FUSE_CMP_IK_ABOVE, 2)
#undef VM_FUSE_CMP_IK
                // The same comparison when its taken branch goes to the return of argument[k]
                // (VMH_RET_ARGK, as preparation found it): the argument is returned from here,
                // while that return is fused (VM_SetHandlerEntry).
#define VM_FUSE_CMP_IK_RET(LABEL, SIDE)                                            \
                LABEL: {                                                           \
                    VM_FUSE_IK_OPERANDS();                                         \
                    VM_FUSE_COUNT_BRANCH_OR(H_VMH_PUSH_ARGK);                      \
                    void* const* setCache = VM_CACHE_AT(cur) + kVMCacheStride * 6; \
                    pos = cur + 4 * 8;                                             \
                    if ((reinterpret_cast<uintptr_t>(setCache[0]) >> FuseBandOf<SIDE>(a, b)) & 1) { \
                        pos = static_cast<int32_t>(reinterpret_cast<intptr_t>(setCache[kVMCacheStride])); \
                        ret = ValueBits(RunningArgs() + k);                        \
                        /* a single argument is this real */                        \
                        VM_FAST_RETURN_IF(argc_ == 1 || PlainValues(args_, argc_)); \
                    }                                                              \
                    VM_NEXT_SAME();                                                \
                }
                VM_FUSE_CMP_IK_RET(H_VMH_FUSE_CMP_IK_RET, 0)
                VM_FUSE_CMP_IK_RET(H_VMH_FUSE_CMP_IK_RET_BELOW, 1)
                VM_FUSE_CMP_IK_RET(H_VMH_FUSE_CMP_IK_RET_ABOVE, 2)
#undef VM_FUSE_CMP_IK_RET
#define VM_FUSE_OP_IK(LABEL, OP)                                                   \
                LABEL: {                                                           \
                    VM_FUSE_IK_OPERANDS();                                         \
                    /* The result is pushed: room for it first (the comparison     \
                       pushes nothing). */                                          \
                    if (__builtin_expect(VM_ROOM_BELOW(32), 0)) goto H_VMH_PUSH_ARGK; \
                    pos = cur + 4 * 7;                                             \
                    sp -= 16;                                                      \
                    StoreReal(sp, FuseArith(VM_RUN_OP(OP, at[6]), a, b));          \
                    VM_NEXT_SAME();  /* room was checked above */                  \
                }
                VM_FUSE_OP_IK(H_VMH_FUSE_OP_IK, 0)
                VM_FUSE_OP_IK(H_VMH_FUSE_OP_IK_ADD, 12)
                VM_FUSE_OP_IK(H_VMH_FUSE_OP_IK_SUB, 13)
#undef VM_FUSE_OP_IK
                // The same run with its result the one argument of the script call after it.
#define VM_FUSE_OP_IK_CALL(LABEL, OP)                                              \
                LABEL: {                                                           \
                    VM_FUSE_IK_OPERANDS();                                         \
                    VM_RUN_THEN_CALL(4 * 7, H_VMH_PUSH_ARGK, FuseArith(VM_RUN_OP(OP, at[6]), a, b)); \
                }
                VM_FUSE_OP_IK_CALL(H_VMH_FUSE_OP_IK_CALL, 0)
                VM_FUSE_OP_IK_CALL(H_VMH_FUSE_OP_IK_CALL_ADD, 12)
                VM_FUSE_OP_IK_CALL(H_VMH_FUSE_OP_IK_CALL_SUB, 13)
#undef VM_FUSE_OP_IK_CALL
#undef VM_FUSE_IK_OPERANDS
                H_1: VM_SLOW(sp = DoPushScope(r, sp, op, false)); VM_NEXT();
                H_2: VM_SLOW(sp = DoPushScope(r, sp, op, true)); VM_NEXT();
                H_3: {
                    const int id = static_cast<int>(RdU32(op) & VMREF_SLOT_MASK);
                    RValue out;
                    RValue_SetUndefined(&out);
                    out.flags = 0;
                    if (id >= BuiltinVar_Count) {
                        VM_SLOW(VM_FatalError("DoPushBuiltin :: variable index is out of range %d max is %d", id, BuiltinVar_Count));
                    } else if (id < BuiltinVar_InstanceMark && !(r->st->self && r->st->self->m_objectKind == OBJECT_KIND_INSTANCE)) {
                        // A variable of an instance read while self is none (a struct, or no self
                        // at all) is a failed read, not an instance read out of other memory.
                        VM_SLOW(VM_FatalError("Push :: Execution Error - Variable Get %d.%s(%d, %d)", -6, SlotName(id), id,
                                              ARRAY_INDEX_NONE));
                    } else {
                        VM_SLOW(BuiltinVar_Get(AsInstance(r->st->self), id, ARRAY_INDEX_NONE, &out));
                    }
                    sp -= 16;
                    std::memcpy(sp, &out, 16);
                    VM_NEXT();
                }
                H_4: sp -= 4; WrI32(sp, static_cast<int16_t>(VM_W & 0xFFFF)); VM_NEXT_PUSH();
                H_5: VM_CHECK_POPS(); VM_SLOW(sp = DoPop(r, VM_W, sp, op)); VM_NEXT();
                H_VMH_PUSH_SELF: {
                    // An own variable of self holding a plain value is copied from its cell, and
                    // a built-in of self is read through its getter; anything else (no self, a
                    // variable not made yet, a value with references, a property) takes the
                    // general handler.
                    pos = cur + 8;
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);
                    const int slot = static_cast<int>(RdU32(op) & VMREF_SLOT_MASK);
                    ZKObjectBase* self = r->st->self;
                    if (self && !IsBuiltinSlot(slot)) {
                        const RValue* cell = self->FindOwnVar(slot);
                        if (cell && !RValue_IsRefKind(cell->kind) && RValue_Kind(cell) != VALUE_UNSET) {
                            sp -= 16;
                            std::memcpy(sp, cell, 16);
                            VM_NEXT_PUSH();
                        }
                    } else if (self && BuiltinApplies(slot, self)) {
                        RValue out;
                        VM_SLOW(ReadSelfVariable(r, slot, &out));
                        sp -= 16;
                        std::memcpy(sp, &out, 16);
                        VM_NEXT();
                    }
                    VM_CHECK_POPS();
                    VM_SLOW(sp = DoPush(r, VM_W, sp, op));
                    VM_NEXT();
                }
                H_VMH_POP_SELF: {
                    // A plain value over a plain own variable of self is stored in its cell, and
                    // one for a built-in of self goes straight to the store the general handler
                    // ends in; anything else (a reference either side, a variable not made yet,
                    // a managed game's guarded write) takes the general handler.
                    pos = cur + 8;
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);
                    const int slot = static_cast<int>(RdU32(op) & VMREF_SLOT_MASK);
                    ZKObjectBase* self = r->st->self;
                    if (__builtin_expect(sp + 16 <= VM_TOP, 1) && self && !g_ManagedMode && !RValue_IsRefKind(Var(sp)->kind)) {
                        if (!IsBuiltinSlot(slot)) {
                            RValue* cell = self->FindOwnVar(slot);
                            if (cell && !RValue_IsRefKind(cell->kind)) {
                                ArrayIndexError_Clear();
                                std::memcpy(cell, sp, 16);
                                sp += 16;
                                VM_NEXT_POP();
                            }
                        } else if (BuiltinApplies(slot, self)) {
                            VM_SLOW(SetOn(self, slot, ARRAY_INDEX_NONE, Var(sp), r->st->self, -1));
                            sp += 16;
                            VM_NEXT();
                        }
                    }
                    VM_CHECK_POPS();
                    VM_SLOW(sp = DoPop(r, VM_W, sp, op));
                    VM_NEXT();
                }
                H_VMH_POP_LOCAL: {
                    pos = cur + 8;
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);
                    uint32_t ref = RdU32(op);
                    uint8_t* p = sp;
                    int index = ARRAY_INDEX_NONE;
                    if (!(ref & VMREF_NO_INDEX)) { index = RdI32(p); p += 4; }
                    if (!(ref & VMREF_CODE_IN_WORD)) p += 4;  // the instance code on the stack: skipped
                    // Damaged code whose value would come out of the call frame stops here,
                    // before the frame is read as a value.
                    if (__builtin_expect(p + 16 > VM_TOP, 0)) goto underflow;
                    RValue* value = Var(p);
                    int slot = static_cast<int>(ref & VMREF_SLOT_MASK);
                    RValue* cell = index == ARRAY_INDEX_NONE ? LocalCell(r, slot) : nullptr;
                    if (cell && !RValue_IsRefKind(cell->kind) && !RValue_IsRefKind(value->kind)) {
                        // Plain value over plain value (a property cell is an object: a reference kind).
                        std::memcpy(cell, value, 16);
                        sp = p + 16;
                        VM_NEXT_POP();
                    } else if (LocalsOf(r)) {
                        r->curOffset = cur;
                        r->st->pos = pos;
                        if (!cell) cell = r->st->locals->GetOrCreateOwnVar(slot);
                        StoreLocal(r, cell, value, index, slot);
                        pos = r->st->pos;
                    } else {
                        RValue_Free(value);
                    }
                    sp = p + 16;
                    VM_NEXT();
                }
                H_6:
                    VM_CHECK_POPS();
                    if (!(VM_W & 0x8000)) {
                        // The copies go below the stack pointer: room for them first.
                        const size_t bytes = ((VM_W & 0x7FFF) + 1) * static_cast<size_t>(g_VMEntrySize[(VM_W >> 16) & 15]);
                        while (static_cast<size_t>(sp - r->block) < bytes + kStackReserve) {
                            sp = GrowStack(r, sp);
                            VM_LIMIT = r->block + kStackReserve;
                            VM_TOP = Abs(r, r->st->frame);
                        }
                    }
                    VM_SLOW(sp = DoDup(VM_W, sp));
                    VM_NEXT();
                H_7: VM_CHECK_POPS(); VM_SLOW(sp = DoConv(VM_W, sp)); VM_NEXT();
                H_VMH_CONV_I_V: {
                    if (__builtin_expect(sp + 4 > VM_TOP, 0)) goto underflow;
                    int32_t v = RdI32(sp);
                    sp -= 12;
                    StoreReal(sp, v);
                    VM_NEXT_PUSH();
                }
// Arithmetic on reals inline, anything else through the general handler.
#define VM_REAL_ARITH(LABEL, SLOT, EXPR, PRE)                                      \
                LABEL: {                                                           \
                    PRE;                                                           \
                    double a, b;                                                   \
                    uint8_t* end;                                                  \
                    bool asVar;                                                    \
                    if (RealOperands(VM_W, sp, a, b, end, asVar)) {                   \
                        if (__builtin_expect(end > VM_TOP, 0)) goto underflow;        \
                        sp = PutReal(end, asVar, EXPR);                            \
                        VM_NEXT_POP();                                             \
                    }                                                              \
                    VM_CHECK_POPS();                                               \
                    VM_SLOW(sp = DoBinary(VM_W, sp, SLOT));                           \
                    VM_NEXT();                                                     \
                }
                VM_REAL_ARITH(H_8, 8, a * b, (void)0)
                VM_REAL_ARITH(H_9, 9, a / b, (void)0)
                VM_REAL_ARITH(H_12, 12, a + b, (void)0)
                VM_REAL_ARITH(H_13, 13, a - b, (void)0)
                VM_REAL_ARITH(H_VMH_MUL4, 8, a * b, pos = cur + 4)
                VM_REAL_ARITH(H_VMH_DIV4, 9, a / b, pos = cur + 4)
                VM_REAL_ARITH(H_VMH_ADD4, 12, a + b, pos = cur + 4)
                VM_REAL_ARITH(H_VMH_SUB4, 13, a - b, pos = cur + 4)
#undef VM_REAL_ARITH
                H_10: H_11: H_14: H_15: H_16: H_19: H_20:
                    VM_CHECK_POPS();
                    VM_SLOW(sp = DoBinary(VM_W, sp, static_cast<int>(h)));
                    VM_NEXT();
                H_17: VM_CHECK_POPS(); VM_SLOW(sp = DoNegNot(VM_W, sp, true)); VM_NEXT();
                H_18: VM_CHECK_POPS(); VM_SLOW(sp = DoNegNot(VM_W, sp, false)); VM_NEXT();
// Comparisons of reals inline, anything else through the general handler.
#define VM_REAL_COMPARE(LABEL, PRE)                                                \
                LABEL: {                                                           \
                    PRE;                                                           \
                    double a, b;                                                   \
                    uint8_t* end;                                                  \
                    bool asVar;                                                    \
                    const int kind = (VM_W >> 8) & 15;                                \
                    if (kind >= 1 && kind <= 6 && RealOperands(VM_W & ~0xF00u, sp, a, b, end, asVar)) { \
                        if (__builtin_expect(end > VM_TOP, 0)) goto underflow;        \
                        double diff = a - b;                                       \
                        if (diff != diff) {                                        \
                            if (std::isinf(a) && std::isinf(b)) diff = 0;          \
                            else if (a != a && b != b) diff = 2 * g_MathEpsilon;   \
                        }                                                          \
                        sp = end - 4;                                              \
                        WrI32(sp, CompareDiff(diff, kind, g_MathEpsilon));         \
                        VM_NEXT_POP();                                             \
                    }                                                              \
                    VM_CHECK_POPS();                                               \
                    VM_SLOW(sp = DoSet(VM_W, sp));                                    \
                    VM_NEXT();                                                     \
                }
                VM_REAL_COMPARE(H_21, (void)0)
                VM_REAL_COMPARE(H_VMH_SET4, pos = cur + 4)
#undef VM_REAL_COMPARE
// Superinstructions. Each variant knows its operands' kinds, so every position and operand
// comes from a constant distance to the first word. When an operand is not a real (or a cell
// is missing, or a store would replace a counted value) the first instruction's own handler
// (FIRST) runs and the plain instructions follow, so every error keeps its text and offset.
#define VM_FUSE_OPERANDS(KA, KB)                                                   \
                    const uint32_t* at = VM_WORDS_AT(cur);                       \
                    constexpr int kLenB = (KB) == VMF_CONST ? 3 : 2;               \
                    double a, b;                                                   \
                    RValue* cellA = nullptr;                                       \
                    void* const* atCache = VM_CACHE_AT(cur);                     \
                    const bool real = FuseRead<KA>(r, at, atCache, a, &cellA) && FuseRead<KB>(r, at + 2, atCache + kVMCacheStride * 2, b)
#define VM_FUSE_CMP_ANY(LABEL, KA, KB, FIRST, SIDE)                                \
                LABEL: {                                                           \
                    VM_FUSE_OPERANDS(KA, KB);                                      \
                    /* Every 4096th branch pumps the window messages: left to the   \
                       plain instructions. The run leaves the stack as it was, so   \
                       it needs no room of its own. */                              \
                    if (!real) goto FIRST;                                         \
                    VM_FUSE_COUNT_BRANCH_OR(FIRST);                                \
                    VM_FUSE_BRANCH(atCache + kVMCacheStride * (2 + kLenB), a, b, cur + 4 * (4 + kLenB), SIDE); \
                    VM_NEXT_SAME();                                                \
                }
#define VM_FUSE_CMP(LABEL, KA, KB, FIRST) VM_FUSE_CMP_ANY(LABEL, KA, KB, FIRST, 0)
#define VM_FUSE_CMP_BELOW(LABEL, KA, KB, FIRST) VM_FUSE_CMP_ANY(LABEL, KA, KB, FIRST, 1)
#define VM_FUSE_CMP_ABOVE(LABEL, KA, KB, FIRST) VM_FUSE_CMP_ANY(LABEL, KA, KB, FIRST, 2)
// A fused comparison of an argument whose taken branch goes to the return of that argument
// (VMH_RET_ARG, as preparation found it): the argument, a real, is returned from here. Such a
// comparison is fused only while that return is (VM_SetHandlerEntry puts it back to its plain
// handler when the return's entry changes, as a breakpoint changes it).
#define VM_FUSE_CMP_RET_ANY(LABEL, KB, SIDE)                                       \
                LABEL: {                                                           \
                    VM_FUSE_OPERANDS(VMF_ARG, KB);                                 \
                    if (!real) goto H_VMH_PUSH_ARG;                                \
                    VM_FUSE_COUNT_BRANCH_OR(H_VMH_PUSH_ARG);                       \
                    const uintptr_t taken_ = reinterpret_cast<uintptr_t>(atCache[kVMCacheStride * (2 + kLenB)]); \
                    pos = cur + 4 * (4 + kLenB);                                   \
                    if ((taken_ >> FuseBandOf<SIDE>(a, b)) & 1) {                  \
                        pos = static_cast<int32_t>(reinterpret_cast<intptr_t>(atCache[kVMCacheStride * (3 + kLenB)])); \
                        ret = ValueBits(RunningArgs() + ArgPosition(atCache));     \
                        /* a single argument is this real */                        \
                        VM_FAST_RETURN_IF(argc_ == 1 || PlainValues(args_, argc_)); \
                    }                                                              \
                    VM_NEXT_SAME();                                                \
                }
#define VM_FUSE_OP_ANY(LABEL, KA, KB, FIRST, OP)                                   \
                LABEL: {                                                           \
                    VM_FUSE_OPERANDS(KA, KB);                                      \
                    if (!real || __builtin_expect(VM_ROOM_BELOW(32), 0)) goto FIRST; \
                    pos = cur + 4 * (3 + kLenB);                                   \
                    sp -= 16;                                                      \
                    StoreReal(sp, FuseArith(VM_RUN_OP(OP, at[2 + kLenB]), a, b));  \
                    VM_NEXT_SAME();  /* room was checked above */                  \
                }
// The operator's result as the one argument of call.i of a script right after it: the call is
// entered as call.i's handler enters a site that keeps its callee, without the dispatch between
// them. Anything else (an operand that is no real, a site that keeps no callee (none yet, or the
// trace or the profiler is on), a stack that must grow) runs the plain instructions.
#define VM_FUSE_OP_CALL_ANY(LABEL, KA, KB, FIRST, OP)                              \
                LABEL: {                                                           \
                    VM_FUSE_OPERANDS(KA, KB);                                      \
                    if (!real) goto FIRST;                                         \
                    VM_RUN_THEN_CALL(4 * (3 + kLenB), FIRST, FuseArith(VM_RUN_OP(OP, at[2 + kLenB]), a, b)); \
                }
#define VM_FUSE_OP_CALL(LABEL, KA, KB, FIRST) VM_FUSE_OP_CALL_ANY(LABEL, KA, KB, FIRST, 0)
#define VM_FUSE_OP_CALL_SUB(LABEL, KA, KB, FIRST) VM_FUSE_OP_CALL_ANY(LABEL, KA, KB, FIRST, 13)
#define VM_FUSE_OP_CALL_ADD(LABEL, KA, KB, FIRST) VM_FUSE_OP_CALL_ANY(LABEL, KA, KB, FIRST, 12)
// THEN_BRANCH: the run ends with the one-word b after the store, taken here (unless this
// branch is the one that pumps the window messages: the plain instructions then run).
// SAME: the store's local is the first operand (preparation found the same reference word).
#define VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, THEN_BRANCH, OP, SAME)          \
                LABEL: {                                                           \
                    VM_FUSE_OPERANDS(KA, KB);                                      \
                    /* The run stores into a cell and leaves the stack as it was: it \
                       needs no room of its own. */                                 \
                    if (!real) goto FIRST;                                         \
                    if (THEN_BRANCH) VM_FUSE_COUNT_BRANCH_OR(FIRST);              \
                    /* x = x op b: the cell read as a real is the one written (the \
                       same reference word names the same local) */                 \
                    RValue* cell = cellA;                                          \
                    if (!(SAME) && ((KA) != VMF_LOCAL || at[1] != at[4 + kLenB])) { \
                        cell = LocalCell(r, static_cast<int>(at[4 + kLenB] & VMREF_SLOT_MASK)); \
                        if (!cell || RValue_IsRefKind(cell->kind)) {               \
                            if (THEN_BRANCH) g_VMBranchCount -= kVMBranchStep;  /* the plain b counts it */ \
                            goto FIRST;                                            \
                        }                                                          \
                    }                                                              \
                    StoreRealCell(cell, FuseArith(VM_RUN_OP(OP, at[2 + kLenB]), a, b)); \
                    pos = cur + 4 * (5 + kLenB);                                   \
                    /* the branch's target, kept at preparation */                 \
                    if (THEN_BRANCH) pos = static_cast<int32_t>(reinterpret_cast<intptr_t>(atCache[kVMCacheStride * (5 + kLenB)])); \
                    VM_NEXT_SAME();                                                \
                }
#define VM_FUSE_OP(LABEL, KA, KB, FIRST) VM_FUSE_OP_ANY(LABEL, KA, KB, FIRST, 0)
#define VM_FUSE_OP_ADD(LABEL, KA, KB, FIRST) VM_FUSE_OP_ANY(LABEL, KA, KB, FIRST, 12)
#define VM_FUSE_OP_SUB(LABEL, KA, KB, FIRST) VM_FUSE_OP_ANY(LABEL, KA, KB, FIRST, 13)
#define VM_FUSE_OP_STORE(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, false, 0, false)
#define VM_FUSE_OP_STORE_SAME(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, false, 0, true)
#define VM_FUSE_OP_STORE_B(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, true, 0, false)
#define VM_FUSE_OP_STORE_B_SAME(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, true, 0, true)
#define VM_FUSE_OP_STORE_ADD(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, false, 12, false)
#define VM_FUSE_OP_STORE_ADD_SAME(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, false, 12, true)
#define VM_FUSE_OP_STORE_B_ADD(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, true, 12, false)
#define VM_FUSE_OP_STORE_B_ADD_SAME(LABEL, KA, KB, FIRST) VM_FUSE_OP_STORE_ANY(LABEL, KA, KB, FIRST, true, 12, true)
#define VM_FUSE_ACC(LABEL, KA, KB, KC, FIRST) VM_FUSE_ACC_ANY(LABEL, KA, KB, KC, FIRST, 0, 0, false)
#define VM_FUSE_ACC_ADD_MUL(LABEL, KA, KB, KC, FIRST) VM_FUSE_ACC_ANY(LABEL, KA, KB, KC, FIRST, 8, 12, false)
#define VM_FUSE_ACC_SAME(LABEL, KA, KB, KC, FIRST) VM_FUSE_ACC_ANY(LABEL, KA, KB, KC, FIRST, 0, 0, true)
#define VM_FUSE_ACC_ADD_MUL_SAME(LABEL, KA, KB, KC, FIRST) VM_FUSE_ACC_ANY(LABEL, KA, KB, KC, FIRST, 8, 12, true)
// SAME: the store's local is the first operand (as VM_FUSE_OP_STORE_ANY).
#define VM_FUSE_ACC_ANY(LABEL, KA, KB, KC, FIRST, INNER, OUTER, SAME)              \
                LABEL: {                                                           \
                    const uint32_t* at = VM_WORDS_AT(cur);                       \
                    constexpr int kLenC = (KC) == VMF_CONST ? 3 : 2;               \
                    double a, b, c;                                                \
                    RValue* cellA = nullptr;                                       \
                    void* const* atCache = VM_CACHE_AT(cur);                     \
                    /* b op c first, so that it is the one value held while a is read */ \
                    if (!(FuseRead<KB>(r, at + 2, atCache + kVMCacheStride * 2, b) &&        \
                          FuseRead<KC>(r, at + 4, atCache + kVMCacheStride * 4, c)))                \
                        goto FIRST;  /* a store into a cell: the stack stays as it was */ \
                    const double inner = FuseArith(VM_RUN_OP(INNER, at[4 + kLenC]), b, c); \
                    if (!FuseRead<KA>(r, at, atCache, a, &cellA)) goto FIRST;      \
                    RValue* cell = cellA;                                          \
                    if (!(SAME) && ((KA) != VMF_LOCAL || at[1] != at[7 + kLenC])) { \
                        cell = LocalCell(r, static_cast<int>(at[7 + kLenC] & VMREF_SLOT_MASK)); \
                        if (!cell || RValue_IsRefKind(cell->kind)) goto FIRST;     \
                    }                                                              \
                    StoreRealCell(cell, FuseArith(VM_RUN_OP(OUTER, at[5 + kLenC]), a, inner)); \
                    pos = cur + 4 * (8 + kLenC);                                   \
                    VM_NEXT_SAME();                                                \
                }
// The variants of a run by operand kinds: those whose first operand is a local, then all.
#define VM_FUSE_LOCAL_VARIANTS(M, PAT)                                             \
                M(H_FUSE_##PAT##_LL, VMF_LOCAL, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN) \
                M(H_FUSE_##PAT##_LA, VMF_LOCAL, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)   \
                M(H_FUSE_##PAT##_LK, VMF_LOCAL, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
#define VM_FUSE_VARIANTS(M, PAT)                                                   \
                VM_FUSE_LOCAL_VARIANTS(M, PAT)                                     \
                M(H_FUSE_##PAT##_AL, VMF_ARG, VMF_LOCAL, H_VMH_PUSH_ARG)           \
                M(H_FUSE_##PAT##_AA, VMF_ARG, VMF_ARG, H_VMH_PUSH_ARG)             \
                M(H_FUSE_##PAT##_AK, VMF_ARG, VMF_CONST, H_VMH_PUSH_ARG)
                VM_FUSE_VARIANTS(VM_FUSE_CMP, CMP)
                VM_FUSE_VARIANTS(VM_FUSE_OP, OP)
                VM_FUSE_VARIANTS(VM_FUSE_OP_STORE, OPST)
                VM_FUSE_VARIANTS(VM_FUSE_OP_STORE_B, OPSTB)
                VM_FUSE_VARIANTS(VM_FUSE_CMP_BELOW, CMPBELOW)
                VM_FUSE_VARIANTS(VM_FUSE_CMP_ABOVE, CMPABOVE)
                VM_FUSE_VARIANTS(VM_FUSE_OP_ADD, OPADD)
                VM_FUSE_VARIANTS(VM_FUSE_OP_SUB, OPSUB)
                VM_FUSE_VARIANTS(VM_FUSE_OP_STORE_ADD, OPSTADD)
                VM_FUSE_VARIANTS(VM_FUSE_OP_STORE_B_ADD, OPSTBADD)
                VM_FUSE_LOCAL_VARIANTS(VM_FUSE_OP_STORE_SAME, OPSTSAME)
                VM_FUSE_LOCAL_VARIANTS(VM_FUSE_OP_STORE_B_SAME, OPSTBSAME)
                VM_FUSE_LOCAL_VARIANTS(VM_FUSE_OP_STORE_ADD_SAME, OPSTADDSAME)
                VM_FUSE_LOCAL_VARIANTS(VM_FUSE_OP_STORE_B_ADD_SAME, OPSTBADDSAME)
                VM_FUSE_VARIANTS(VM_FUSE_OP_CALL, OPCALL)
                VM_FUSE_VARIANTS(VM_FUSE_OP_CALL_SUB, OPCALLSUB)
                VM_FUSE_VARIANTS(VM_FUSE_OP_CALL_ADD, OPCALLADD)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRET_AL, VMF_LOCAL, 0)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRET_AA, VMF_ARG, 0)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRET_AK, VMF_CONST, 0)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRETBELOW_AL, VMF_LOCAL, 1)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRETBELOW_AA, VMF_ARG, 1)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRETBELOW_AK, VMF_CONST, 1)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRETABOVE_AL, VMF_LOCAL, 2)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRETABOVE_AA, VMF_ARG, 2)
                VM_FUSE_CMP_RET_ANY(H_FUSE_CMPRETABOVE_AK, VMF_CONST, 2)
                VM_FUSE_ACC(H_FUSE_ACC_LLL, VMF_LOCAL, VMF_LOCAL, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC(H_FUSE_ACC_LLA, VMF_LOCAL, VMF_LOCAL, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC(H_FUSE_ACC_LLK, VMF_LOCAL, VMF_LOCAL, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC(H_FUSE_ACC_LAL, VMF_LOCAL, VMF_ARG, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC(H_FUSE_ACC_LAA, VMF_LOCAL, VMF_ARG, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC(H_FUSE_ACC_LAK, VMF_LOCAL, VMF_ARG, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC(H_FUSE_ACC_ALL, VMF_ARG, VMF_LOCAL, VMF_LOCAL, H_VMH_PUSH_ARG)
                VM_FUSE_ACC(H_FUSE_ACC_ALA, VMF_ARG, VMF_LOCAL, VMF_ARG, H_VMH_PUSH_ARG)
                VM_FUSE_ACC(H_FUSE_ACC_ALK, VMF_ARG, VMF_LOCAL, VMF_CONST, H_VMH_PUSH_ARG)
                VM_FUSE_ACC(H_FUSE_ACC_AAL, VMF_ARG, VMF_ARG, VMF_LOCAL, H_VMH_PUSH_ARG)
                VM_FUSE_ACC(H_FUSE_ACC_AAA, VMF_ARG, VMF_ARG, VMF_ARG, H_VMH_PUSH_ARG)
                VM_FUSE_ACC(H_FUSE_ACC_AAK, VMF_ARG, VMF_ARG, VMF_CONST, H_VMH_PUSH_ARG)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_LLL, VMF_LOCAL, VMF_LOCAL, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_LLA, VMF_LOCAL, VMF_LOCAL, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_LLK, VMF_LOCAL, VMF_LOCAL, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_LAL, VMF_LOCAL, VMF_ARG, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_LAA, VMF_LOCAL, VMF_ARG, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_LAK, VMF_LOCAL, VMF_ARG, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_ALL, VMF_ARG, VMF_LOCAL, VMF_LOCAL, H_VMH_PUSH_ARG)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_ALA, VMF_ARG, VMF_LOCAL, VMF_ARG, H_VMH_PUSH_ARG)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_ALK, VMF_ARG, VMF_LOCAL, VMF_CONST, H_VMH_PUSH_ARG)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_AAL, VMF_ARG, VMF_ARG, VMF_LOCAL, H_VMH_PUSH_ARG)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_AAA, VMF_ARG, VMF_ARG, VMF_ARG, H_VMH_PUSH_ARG)
                VM_FUSE_ACC_ADD_MUL(H_FUSE_ACCAM_AAK, VMF_ARG, VMF_ARG, VMF_CONST, H_VMH_PUSH_ARG)
                VM_FUSE_ACC_SAME(H_FUSE_ACCSAME_LLL, VMF_LOCAL, VMF_LOCAL, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_SAME(H_FUSE_ACCSAME_LLA, VMF_LOCAL, VMF_LOCAL, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_SAME(H_FUSE_ACCSAME_LLK, VMF_LOCAL, VMF_LOCAL, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_SAME(H_FUSE_ACCSAME_LAL, VMF_LOCAL, VMF_ARG, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_SAME(H_FUSE_ACCSAME_LAA, VMF_LOCAL, VMF_ARG, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_SAME(H_FUSE_ACCSAME_LAK, VMF_LOCAL, VMF_ARG, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL_SAME(H_FUSE_ACCAMSAME_LLL, VMF_LOCAL, VMF_LOCAL, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL_SAME(H_FUSE_ACCAMSAME_LLA, VMF_LOCAL, VMF_LOCAL, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL_SAME(H_FUSE_ACCAMSAME_LLK, VMF_LOCAL, VMF_LOCAL, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL_SAME(H_FUSE_ACCAMSAME_LAL, VMF_LOCAL, VMF_ARG, VMF_LOCAL, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL_SAME(H_FUSE_ACCAMSAME_LAA, VMF_LOCAL, VMF_ARG, VMF_ARG, H_VMH_PUSH_LOCAL_PLAIN)
                VM_FUSE_ACC_ADD_MUL_SAME(H_FUSE_ACCAMSAME_LAK, VMF_LOCAL, VMF_ARG, VMF_CONST, H_VMH_PUSH_LOCAL_PLAIN)
#undef VM_FUSE_VARIANTS
#undef VM_FUSE_LOCAL_VARIANTS
#undef VM_FUSE_ACC
#undef VM_FUSE_ACC_ADD_MUL
#undef VM_FUSE_ACC_ANY
#undef VM_FUSE_OP_STORE
#undef VM_FUSE_OP_STORE_B
#undef VM_FUSE_OP_STORE_ADD
#undef VM_FUSE_OP_STORE_B_ADD
#undef VM_FUSE_OP_STORE_ANY
#undef VM_FUSE_OP
#undef VM_FUSE_OP_ADD
#undef VM_FUSE_OP_SUB
#undef VM_FUSE_OP_ANY
#undef VM_FUSE_OP_CALL
#undef VM_FUSE_OP_CALL_SUB
#undef VM_FUSE_OP_CALL_ADD
#undef VM_FUSE_OP_CALL_ANY
#undef VM_FUSE_CMP
#undef VM_FUSE_CMP_BELOW
#undef VM_FUSE_CMP_ABOVE
#undef VM_FUSE_CMP_ANY
#undef VM_FUSE_CMP_RET_ANY
#undef VM_FUSE_OPERANDS
                H_VMH_FUSE_STORE: {
                    // An operator of two stack entries, then pop.v.v into a local.
                    double a, b;
                    uint8_t* end;
                    bool asVar;
                    RValue* cell = nullptr;
                    if (RealOperands(VM_W, sp, a, b, end, asVar) && end <= VM_TOP)
                        cell = LocalCell(r, static_cast<int>(VM_WORDS_AT(cur)[2] & VMREF_SLOT_MASK));
                    if (!cell || RValue_IsRefKind(cell->kind)) {
                        switch ((VM_W >> 24) & 0x1F) {
                        case 8: goto H_VMH_MUL4;
                        case 9: goto H_VMH_DIV4;
                        case 12: goto H_VMH_ADD4;
                        default: goto H_VMH_SUB4;
                        }
                    }
                    StoreRealCell(cell, FuseArith((VM_W >> 24) & 0x1F, a, b));
                    sp = end;
                    pos = cur + 12;
                    VM_NEXT_POP();
                }
// A counted loop (CountedLoop).
#define VM_FUSE_LOOP(LABEL, SIDE, BOUND, BODY)                                     \
                LABEL: {                                                           \
                    const intptr_t next = CountedLoop<SIDE, BOUND, BODY>(r, words, entries, cur); \
                    if (next < 0) goto H_VMH_PUSH_LOCAL_PLAIN;                     \
                    pos = next;                                                    \
                    VM_NEXT_SAME();                                                \
                }
                VM_FUSE_LOOP(H_FUSE_LOOP_L, 0, VMF_LOCAL, false)
                VM_FUSE_LOOP(H_FUSE_LOOP_L_BODY, 0, VMF_LOCAL, true)
                VM_FUSE_LOOP(H_FUSE_LOOP_K, 0, VMF_CONST, false)
                VM_FUSE_LOOP(H_FUSE_LOOP_K_BODY, 0, VMF_CONST, true)
                VM_FUSE_LOOP(H_FUSE_LOOPBELOW_L, 1, VMF_LOCAL, false)
                VM_FUSE_LOOP(H_FUSE_LOOPBELOW_L_BODY, 1, VMF_LOCAL, true)
                VM_FUSE_LOOP(H_FUSE_LOOPBELOW_K, 1, VMF_CONST, false)
                VM_FUSE_LOOP(H_FUSE_LOOPBELOW_K_BODY, 1, VMF_CONST, true)
                VM_FUSE_LOOP(H_FUSE_LOOPABOVE_L, 2, VMF_LOCAL, false)
                VM_FUSE_LOOP(H_FUSE_LOOPABOVE_L_BODY, 2, VMF_LOCAL, true)
                VM_FUSE_LOOP(H_FUSE_LOOPABOVE_K, 2, VMF_CONST, false)
                VM_FUSE_LOOP(H_FUSE_LOOPABOVE_K_BODY, 2, VMF_CONST, true)
#undef VM_FUSE_LOOP
// Unconditional branch; a target outside the code (only code changed after validation has
// one) ends the run.
#define VM_BRANCH(LABEL, PRE)                                                                     \
                LABEL: {                                                                          \
                    PRE;                                                                          \
                    if (__builtin_expect(VM_COUNT_BRANCH(), 0) && g_pfnVMProcessMessages) {        \
                        VM_SLOW(g_pfnVMProcessMessages());                                        \
                        pos = cur + (static_cast<int32_t>(VM_W << 9) >> 9) * 4;                      \
                        if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(size)) goto done; \
                        VM_NEXT();                                                                \
                    }                                                                             \
                    pos = cur + (static_cast<int32_t>(VM_W << 9) >> 9) * 4;                          \
                    if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(size)) goto done;     \
                    VM_NEXT_SAME();                                                               \
                }
                VM_BRANCH(H_22, (void)0)
                VM_BRANCH(H_VMH_B4, pos = cur + 4)
#undef VM_BRANCH
#define VM_COND_BRANCH(LABEL, TAKEN, PRE)                                                         \
                LABEL: {                                                                          \
                    PRE;                                                                          \
                    int32_t c = RdI32(sp);                                                        \
                    sp += 4;                                                                      \
                    if (__builtin_expect(VM_COUNT_BRANCH(), 0) && g_pfnVMProcessMessages) {        \
                        VM_SLOW(g_pfnVMProcessMessages());                                        \
                        if ((c != 0) == TAKEN) pos = cur + (static_cast<int32_t>(VM_W << 9) >> 9) * 4; \
                        if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(size)) goto done; \
                        VM_NEXT();                                                                \
                    }                                                                             \
                    if ((c != 0) == TAKEN) {                                                      \
                        pos = cur + (static_cast<int32_t>(VM_W << 9) >> 9) * 4;                      \
                        if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(size)) goto done; \
                    }                                                                             \
                    VM_NEXT_POP();                                                                \
                }
                VM_COND_BRANCH(H_23, true, (void)0)
                VM_COND_BRANCH(H_24, false, (void)0)
                VM_COND_BRANCH(H_VMH_BT4, true, pos = cur + 4)
                VM_COND_BRANCH(H_VMH_BF4, false, pos = cur + 4)
#undef VM_COND_BRANCH
                H_25: {
                    VM_CHECK_POPS();
                    uint32_t t = (VM_W >> 16) & 15;
                    int count = static_cast<int>(VM_W & 0xFFFF);
                    r->curOffset = cur;
                    r->st->pos = pos;
                    if (t == VMT_VAR) {
                        sp = DoCallV(r, VM_W, sp);
                    } else if (t == VMT_INT) {
                        int32_t id = RdI32(op);
                        if (id < 100000) sp = CallBuiltin(r, sp, id, count, AsInstance(r->st->self), AsInstance(r->st->other));
                        else if (id < 500000) sp = DoCallScriptId(r, sp, id, count);
                        else {
                            r->sp = sp;
                            RValue result;
                            RValue_SetUndefined(&result);
                            std::vector<RValue*> ptrs(static_cast<size_t>(count));
                            for (int i = 0; i < count; ++i) ptrs[i] = Var(sp + 16 * i);
                            Extension_CallById(AsInstance(r->st->self), AsInstance(r->st->other), result, count, id, ptrs.data());
                            for (int i = 0; i < count; ++i) RValue_Free(Var(sp + 16 * i));
                            sp += 16 * count - 16;
                            std::memcpy(sp, &result, 16);
                        }
                    } else {
                        VM_FatalError("DoCall :: Execution Engine type error");
                    }
                    VM_RELOAD();
                    VM_NEXT();
                }
                H_VMH_CALL_BUILTIN:
                    VM_CHECK_ARGS(VM_W & 0xFFFF);
                    VM_SLOW(sp = CallBuiltin(r, sp, RdI32(op), static_cast<int>(VM_W & 0xFFFF), AsInstance(r->st->self), AsInstance(r->st->other)));
                    VM_NEXT();
                H_VMH_CALL_SCRIPT: {
                    // Reached straight from the dispatch: call.i with its id operand is two words.
                    pos = cur + 8;
                    const int count = static_cast<int>(VM_W & 0xFFFF);
                    VM_CHECK_ARGS(count);
                    // The site's callee, kept by its first call when later calls can enter it
                    // here: its program at the call's word (a prepared body whose argument slots
                    // the site gives all of, not constructor-style), its code record at
                    // the operand word (the script table does not change while code runs). While
                    // the trace or the profiler is on no site keeps one (VM_DropKeptCallees).
                    void** site = VM_CACHE_AT(cur);
                    VMProgram* p = static_cast<VMProgram*>(site[0]);
                    // The frame is written here and the loop goes on in the callee without
                    // leaving (unless the stack must grow).
                    // The frame must leave the reserve below it: it starts at the loop's limit or
                    // above (the limit is the reserve's top).
                    uint8_t* frame = sp - sizeof(VMCallFrame);
                    if (__builtin_expect(p && frame >= VM_LIMIT, 1))
                        VM_ENTER_SCRIPT(p, site, frame, count);
                    // Everything else (and the first call, which prepares the body) goes
                    // through CallScript, which also opens the profiler's marker of the call.
                    r->st->pos = pos;
                    r->curOffset = cur;
                    sp = CallScriptAtSite(r, sp, static_cast<int32_t>(VM_WORDS_AT(cur)[1]), count, site);
                    VM_RELOAD();
                    VM_NEXT();
                }
                call_real: {
                    // The direct call of a run's real result (VM_RUN_THEN_CALL). A callee whose
                    // first instruction is a fused comparison of that argument with a constant,
                    // whose taken branch returns the argument (VMH_FUSE_CMP_RET of a constant,
                    // VMH_FUSE_CMP_IK_RET of argument[0]), has the comparison run here, before
                    // its frame is made: taken, the argument is the call's result and no frame is
                    // made; not taken, the callee is entered past the comparison. The branch is
                    // counted as the comparison's handler counts it, and the one that pumps the
                    // window messages is left to the callee's own handlers. The test is of the
                    // entry the callee's dispatch would jump to, so a breakpoint on the
                    // comparison, or on the return (which puts the comparison back to its plain
                    // handler), or stepping, makes the call as written.
                    const VMPrepared* const cp = callee->prepared;
                    const intptr_t cs = callee->start;
                    const uint8_t* const ce = reinterpret_cast<const uint8_t*>(cp->entries) + 4 * cs;
                    void* const entry = *reinterpret_cast<void* const*>(ce);
                    const uint32_t* const cw = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(cp->words) + cs);
                    void* const* const cc = reinterpret_cast<void* const*>(ce + sizeof(void*));
                    intptr_t enterAt = cs;
                    // ARG_OK: the comparison reads the one argument; its constant at CONST_WORD,
                    // its bands and target in the cache entries of SET_WORD and the word after it,
                    // the callee going on at NEXT_WORD when the branch is not taken.
#define VM_CALL_ENTRY_TEST(LABEL, SIDE, ARG_OK, CONST_WORD, SET_WORD, NEXT_WORD)   \
                    if (entry == &&LABEL) {                                        \
                        if (ARG_OK) {                                              \
                            if (__builtin_expect(VM_COUNT_BRANCH(), 0)) {          \
                                g_VMBranchCount -= kVMBranchStep;                  \
                            } else {                                               \
                                double k_;                                         \
                                std::memcpy(&k_, cw + (CONST_WORD), 8);            \
                                const uintptr_t taken_ = reinterpret_cast<uintptr_t>(cc[kVMCacheStride * (SET_WORD)]); \
                                if ((taken_ >> FuseBandOf<SIDE>(callArg, k_)) & 1) { \
                                    /* the callee's return of its argument */       \
                                    sp -= 16;                                      \
                                    StoreReal(sp, callArg);                        \
                                    g_pCurrentSelf = r->st->self;                  \
                                    VM_NEXT_SAME();  /* the frame's room was checked */ \
                                }                                                  \
                                enterAt = cs + 4 * (NEXT_WORD);                    \
                            }                                                      \
                        }                                                          \
                        goto call_enter;                                           \
                    }
                    // The argument's push.v (2 words) or the argument[k] pair (IK, 3 words), push.d
                    // of the constant (3), set, the branch; < and >= (BELOW) first, the usual
                    // tests of a recursion's end.
                    VM_CALL_ENTRY_TEST(H_FUSE_CMPRETBELOW_AK, 1, ArgPosition(cc) == 0, 3, 5, 7)
                    VM_CALL_ENTRY_TEST(H_VMH_FUSE_CMP_IK_RET_BELOW, 1, (cw[0] & 0xFFFFu) == 0, 4, 6, 8)
                    VM_CALL_ENTRY_TEST(H_FUSE_CMPRETABOVE_AK, 2, ArgPosition(cc) == 0, 3, 5, 7)
                    VM_CALL_ENTRY_TEST(H_VMH_FUSE_CMP_IK_RET_ABOVE, 2, (cw[0] & 0xFFFFu) == 0, 4, 6, 8)
                    VM_CALL_ENTRY_TEST(H_FUSE_CMPRET_AK, 0, ArgPosition(cc) == 0, 3, 5, 7)
                    VM_CALL_ENTRY_TEST(H_VMH_FUSE_CMP_IK_RET, 0, (cw[0] & 0xFFFFu) == 0, 4, 6, 8)
#undef VM_CALL_ENTRY_TEST
                call_enter:
                    sp -= 16;
                    StoreReal(sp, callArg);
                    VM_ENTER_SCRIPT_AT(callee, callSite, callFrame, 1, enterAt);
                }
                H_26: VM_CHECK_POPS(); VM_SLOW(sp = DoPushEnv(r, VM_W, sp, cur)); VM_NEXT();
                H_27: VM_CHECK_POPS(); VM_SLOW(sp = DoPopEnv(r, VM_W, sp, cur)); VM_NEXT();
                H_VMH_ARITH_RET_ADD:
                    // The sum of two variables in the typed mode (preparation gives this kind to
                    // no other word), returned: two reals need no decoding of the word. Anything
                    // else goes through the general form.
                    // Both kinds in one test (a real's kind is 0).
                    static_assert(VALUE_REAL == 0, "two reals' kinds OR to zero");
                    if (__builtin_expect((Var(sp)->kind | Var(sp + 16)->kind) == VALUE_REAL && sp + 32 <= VM_TOP, 1)) {
                        ret = RealBits(Var(sp + 16)->val + Var(sp)->val);
                        VM_FAST_RETURN();
                        sp += 32;
                        cur += 4;  // the ret.v
                        pos = cur + 4;
                        h = 28;
                        goto returning;
                    }
                    goto H_VMH_ARITH_RET;
                H_VMH_ARITH_RET: {
                    // An operator on reals whose result is returned: the result goes to the
                    // return without its push. Anything else runs the operator and the return
                    // as written.
                    double a, b;
                    uint8_t* end;
                    bool asVar;
                    const uint32_t w = VM_W;
                    // Two variables in the typed mode (a sum of two calls) first, without the
                    // general operand decoding.
                    if (__builtin_expect((w & 0x00FF0F00u) == 0x00550000u, 1) && (Var(sp)->kind | Var(sp + 16)->kind) == VALUE_REAL &&
                        sp + 32 <= VM_TOP) {
                        ret = RealBits(FuseArith((w >> 24) & 0x1F, Var(sp + 16)->val, Var(sp)->val));
                        VM_FAST_RETURN();
                        sp += 32;
                        cur += 4;  // the ret.v
                        pos = cur + 4;
                        h = 28;
                        goto returning;
                    }
                    if (__builtin_expect(RealOperands(w, sp, a, b, end, asVar) && end <= VM_TOP, 1)) {
                        ret = RealBits(FuseArith((w >> 24) & 0x1F, a, b));
                        VM_FAST_RETURN();
                        sp = end;
                        cur += 4;  // the ret.v
                        pos = cur + 4;
                        h = 28;
                        goto returning;
                    }
                    switch ((VM_W >> 24) & 0x1F) {
                    case 8: goto H_VMH_MUL4;
                    case 9: goto H_VMH_DIV4;
                    case 12: goto H_VMH_ADD4;
                    default: goto H_VMH_SUB4;
                    }
                }
                H_VMH_RET_ARG: {
                    // An argument that exists, returned: copied into the return as its push
                    // would copy it. Anything else runs the push and the return as written.
                    const uint32_t position = ArgPosition(VM_CACHE_AT(cur));
                    if (position < RunningArgCountUnsigned()) VM_RETURN_ARGUMENT(RunningArgs() + position, H_VMH_PUSH_ARG, 8);
                    goto H_VMH_PUSH_ARG;
                }
                H_VMH_RET_ARGK: {
                    // argument[k] returned, the same way.
                    const int k = static_cast<int16_t>(VM_W & 0xFFFF);
                    if (k < RunningArgCount()) VM_RETURN_ARGUMENT(RunningArgs() + k, H_VMH_PUSH_ARGK, 12);
                    goto H_VMH_PUSH_ARGK;
                }
                H_VMH_RET_V:
                    // ret.v: its value is the variable entry on top (16 bytes popped).
                    pos = cur + 4;
                    h = 28;
                    if (__builtin_expect(sp > VM_TOP || static_cast<size_t>(VM_TOP - sp) < 16u, 0)) goto underflow;
                    ret = ValueBits(sp);
                    VM_FAST_RETURN();
                    sp += 16;
                    goto returning;
                H_28: H_29: {
                    uint32_t t;
                    t = (VM_W >> 16) & 15;
                    // ret pops its value (PopsPastFrame's rule for it, without the call).
                    if (h == 28 && __builtin_expect(sp > VM_TOP || static_cast<size_t>(VM_TOP - sp) < (t <= 7 ? g_VMEntrySize[t] : 0u), 0))
                        goto underflow;
                    RValue value;
                    RValue_SetUndefined(&value);
                    value.flags = 0;
                    if (h == 28) {
                        if (t == VMT_VAR) {
                            std::memcpy(&value, sp, 16);
                            sp += 16;
                        } else if (t <= 7) {
                            EntryToValue(&value, t, sp);
                            ReleaseEntry(t, sp);
                            sp += g_VMEntrySize[t];
                        }
                    }
                    ret = ValueBits(&value);
                returning:
                    VM_CALL_RETURN();
                    if (VM_RunsFirstFunction(r)) {
                        if (h == 28) {  // ret leaves its value as the run's result; exit leaves the stack
                            sp -= 16;
                            std::memcpy(sp, &ret, 16);
                        }
                        pos = size;
                        VM_NEXT();
                    }
                    r->st->pos = pos;
                    {
                        RValue value;
                        std::memcpy(&value, &ret, 16);
                        sp = PopFrame(r, &value);
                    }
                    VM_RELOAD();
                    VM_NEXT();
                }
                H_30: VM_CHECK_POPS(); VM_SLOW(sp = DoPopz(VM_W, sp)); VM_NEXT();
                // Slot 31 shares slot 30's handler; only a word of 0xFF000000 or above is a break.
                H_31: VM_CHECK_POPS(); VM_SLOW(sp = VM_W >= 0xFF000000u ? DoBreak(r, VM_W, sp) : DoPopz(VM_W, sp)); VM_NEXT();
// Prologues of the general handlers: the next position, the operand and the handler number.
#define VM_GENERIC(N)                                                              \
                G_##N:                                                             \
                    pos = cur + VM_InstrLength(VM_W);                                 \
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);   \
                    h = static_cast<uint8_t>(N);                                   \
                    goto H_##N;
                VM_GENERIC(0)
                VM_GENERIC(1)
                VM_GENERIC(2)
                VM_GENERIC(3)
                VM_GENERIC(4)
                VM_GENERIC(5)
                VM_GENERIC(6)
                VM_GENERIC(7)
                VM_GENERIC(8)
                VM_GENERIC(9)
                VM_GENERIC(10)
                VM_GENERIC(11)
                VM_GENERIC(12)
                VM_GENERIC(13)
                VM_GENERIC(14)
                VM_GENERIC(15)
                VM_GENERIC(16)
                VM_GENERIC(17)
                VM_GENERIC(18)
                VM_GENERIC(19)
                VM_GENERIC(20)
                VM_GENERIC(21)
                VM_GENERIC(22)
                VM_GENERIC(23)
                VM_GENERIC(24)
                VM_GENERIC(25)
                VM_GENERIC(26)
                VM_GENERIC(27)
                VM_GENERIC(28)
                VM_GENERIC(29)
                VM_GENERIC(30)
                VM_GENERIC(31)
                VM_GENERIC(VMH_CONV_I_V)
                VM_GENERIC(VMH_CALL_BUILTIN)
#undef VM_GENERIC
                G_default:  // an operand word (as long as one word) or no handler at all
                    pos = cur + 4;
                    op = reinterpret_cast<const uint8_t*>(VM_WORDS_AT(cur) + 1);
                    h = static_cast<uint8_t>(VM_W >> 24) & 0x1F;
                    goto H_default;
                H_default:
                    if (r->st->program->prepared->offsetMap[cur >> 2] < 0) {
                        // An operand word reached as an instruction: a branch into the middle of
                        // one (only code changed after validation has one). Its bytes mean
                        // nothing as code, so the run ends.
                        r->curOffset = cur;
                        r->st->pos = pos;
                        VM_FatalError("Jump into the middle of an instruction in %s: offset %d is inside an instruction",
                                      r->st->program->name ? r->st->program->name : "<unknown>", static_cast<int>(cur));
                        for (VMExecRecord* x = r; x; x = x->outer) x->stop = true;
                        pos = size;
                        goto done;
                    }
                    VM_SLOW(VM_FatalError("Unhandled instruction %08x", VM_W));
                    VM_NEXT();
                H_VMH_END:
                    // The entry after the last instruction (reached only by fast dispatch).
                    goto done;
                H_VMH_BREAK:
                    // The debugger's entry: it may stop here; then the instruction runs with
                    // the handler entry it hands back.
                    r->curOffset = cur;
                    r->st->pos = cur;
                    r->sp = sp;
                    goto* kDispatch[g_pfnVMBreak(r, static_cast<int32_t>(cur)) & 0xFF];
    underflow:
        // Damaged code popped more than it pushed: popping on into the call frame took its
        // pointers as values and crashed the runner (SIGSEGV, SIGILL), so the run ends.
        r->st->pos = pos;
        r->curOffset = cur;
        sp = const_cast<uint8_t*>(VM_TOP);  // the entries above belong to the frame
        VM_FatalError("Stack underflow in %s at offset %d", r->st->program->name ? r->st->program->name : "<unknown>", static_cast<int>(cur));
        for (VMExecRecord* x = r; x; x = x->outer) x->stop = true;
        pos = size;
    done:
        r->st->pos = pos;
        if (r->stop || VM_RunsFirstFunction(r)) break;
        // A called function ran off its end: it returns the real 0.
        RValue zero;
        RValue_FromReal(&zero, 0.0);
        zero.flags = 0;
        sp = PopFrame(r, &zero);
        VM_RELOAD();
    }
#undef VM_NEXT
#undef VM_NEXT_PUSH
#undef VM_NEXT_POP
#undef VM_NEXT_SAME
#undef VM_ROOM_BELOW
#undef VM_CHECK_POPS
#undef VM_CHECK_ARGS
#undef VM_ENTER_SCRIPT
#undef VM_ENTER_SCRIPT_AT
#undef VM_RUN_THEN_CALL
#undef VM_FAST_RETURN
#undef VM_FAST_RETURN_IF
#undef VM_RETURN_TO_CALLER
#undef VM_RETURN_ARGUMENT
#undef VM_CALL_RETURN
#undef VM_DISPATCH
#undef VM_SLOW
#undef VM_RELOAD
#undef VM_LIMIT
#undef VM_TOP
#undef VM_W
    return sp;
}

// The loop, with a built-in's allocation that no allocator can meet (a container asked for more
// than it can hold, or a build whose allocator throws instead of raising) turned into the
// runtime error a script can catch, instead of an exception that ends the program.
uint8_t* ExecLoopGuarded(VMExecRecord* r, uint8_t* sp)
{
    try {
        return ExecLoop(r, sp);
    } catch (const std::bad_alloc& e) {
        Runtime_Error("Memory allocation failed: %s", e.what());
        throw;  // errors are not raised now: the failure goes on as it was
    } catch (const std::length_error& e) {
        Runtime_Error("Memory allocation failed: %s", e.what());
        throw;
    }
}

uint8_t* Exec(VMExecRecord* r, uint8_t* sp)
{
    ++g_VMRunCount;
    g_pVMCurrent = r;
    for (;;) {
        try {
            return ExecLoopGuarded(r, sp);
        } catch (ZKKSLException& e) {
            g_pVMCurrent = r;
            // With a try record anywhere the value becomes the pending exception (a runtime
            // error raised natively gets there this way); only "@@finish_catch@@" clears it, and
            // "@@finish_finally@@" throws it again after a finally block that no catch handled.
            if (!VM_HasTry()) throw;
            if (!g_PendingExceptionSet) {
                RValue_Free(&g_PendingException);
                RValue_CopyConstruct(&g_PendingException, &e.m_value);
                g_PendingExceptionSet = true;
            }
            uint8_t* resume = CatchInRecord(r, &e.m_value);
            if (!resume) throw;
            sp = resume;
        }
    }
}

}  // namespace

void* const* VM_DispatchTable()
{
    if (!s_dispatchTable) ExecLoop(nullptr, nullptr);
    return s_dispatchTable;
}

namespace {

// ---- try/catch built-ins -------------------------------------------------------------------------

void VM_TryHook(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    VMExecRecord* r = g_pVMCurrent;
    if (!r || argc < 2) return;
    VMTry* t = new VMTry();
    t->previous = FrameTry(r, r->st->frame);
    t->self = r->st->self;
    t->other = r->st->other;
    t->stackPos = Rel(r, reinterpret_cast<uint8_t*>(args) + 2 * 16);
    t->catchOffset = RValue_GetInt32(&args[0]);
    t->finallyOffset = RValue_GetInt32(&args[1]);
    // Offsets come from the stack: each must be -1 or the start of an instruction of this code.
    VMPrepared* prep = VM_Prepared(r->st->program);
    for (int32_t offset : {t->catchOffset, t->finallyOffset}) {
        if (offset == -1) continue;
        if (offset < 0 || offset >= prep->size || (offset & 3) || prep->offsetMap[offset / 4] < 0) {
            delete t;
            VM_FatalError("@@try_hook@@: offset %d is no instruction of %s", offset, r->st->program->name ? r->st->program->name : "<unknown>");
            return;
        }
    }
    // The call that made the record, when it is this frame's running instruction: the entries
    // below its arguments are those the catch block goes on over.
    t->hookOffset = -1;
    if (r->curOffset >= 0 && r->curOffset < prep->size && prep->offsetMap[r->curOffset / 4] >= 0) {
        const uint32_t w = prep->words[r->curOffset / 4];
        const uint8_t* at = reinterpret_cast<const uint8_t*>(args);
        if (((w >> 24) & 31) == 25 && (w & 0xFFFF) == 2 && at >= r->block && at < Abs(r, r->st->frame))
            t->hookOffset = r->curOffset;
    }
    WriteFrameTry(r, r->st->frame, t);
}

void VM_TryUnhook(RValue&, CInstance*, CInstance*, int, RValue*)
{
    VMExecRecord* r = g_pVMCurrent;
    if (!r) return;
    VMTry* t = FrameTry(r, r->st->frame);
    if (!t) return;
    r->st->self = t->self;
    r->st->other = t->other;
    WriteFrameTry(r, r->st->frame, t->previous);
    delete t;
}

// The runtime's thrower calls this first: with a try record in some run, a copy of the pending
// value travels as the native exception to the loop that owns the record. The value stays
// pending (the flag set) until a catch block finishes it.
bool VM_Unwind()
{
    if (!VM_HasTry()) return false;
    throw ZKKSLException(g_PendingException);
}

// Collector roots of the running interpreter: every run's self, other, locals and arguments,
// and those saved in its call frames. (Entries on the value stack are not walked: their
// types live only in the instructions.)
void VM_MarkRoots(void*)
{
    auto mark = [](ZKObjectBase* o) { if (o) GC_PushToMarkStack(o, true); };
    for (VMExecRecord* r = g_pVMCurrent; r; r = r->outer) {
        RValue* args = ArgsOf(r);
        for (int i = 0; i < r->st->argCount; ++i) GC_MarkValue(&args[i], nullptr);
        // Each frame holds its function's state, the running one's first.
        int32_t frame = r->st->frame;
        while (frame >= 0) {
            VMCallFrame f;
            std::memcpy(&f, Abs(r, frame), sizeof f);
            mark(f.state.locals);
            mark(f.state.self);
            mark(f.state.other);
            frame = VM_CallerFrame(frame, f.callerFrame);
        }
    }
}

void VM_ExecuteHook(CInstance* self, CInstance* other, CCode* code, RValue* result, ZKObjectBase* locals, int argc,
                    RValue* args)
{
    VM_ExecuteCode(code, self, other, result, locals, argc, args);
}

}  // namespace

void VM_RegisterBuiltins()
{
    int id = -1;
    if (Function_Find("@@try_hook@@", &id)) Function_Replace("@@try_hook@@", VM_TryHook);
    else Function_Add("@@try_hook@@", VM_TryHook, 2, false);
    if (Function_Find("@@try_unhook@@", &id)) Function_Replace("@@try_unhook@@", VM_TryUnhook);
    else Function_Add("@@try_unhook@@", VM_TryUnhook, 0, false);
}

void VM_Init()
{
    g_pfnVMExecuteCode = VM_ExecuteHook;
    g_pfnBytecodeUnwind = VM_Unwind;
    VM_RegisterBuiltins();
    static bool rootsAdded = false;
    if (!rootsAdded) {
        GC_AddRootCallback(VM_MarkRoots, nullptr);
        rootsAdded = true;
    }
}
