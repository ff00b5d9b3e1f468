// Math built-ins (see Function_Math.h).
#include "Files/Function/Function_Math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Random.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"

namespace {
constexpr double kPi = 3.141592653589793;
// Single precision pi for the float helpers; the double constant would lift their arithmetic to
// double and change the results in the last digits.
constexpr float kPiF = 3.1415927f;
}  // namespace

double Math_DegToRad(double x) { return x * kPi / 180.0; }

namespace {
// Snaps a value whose fraction is below 1e-4 in magnitude to its integer part.
float SnapWhole(float v) {
    // modf() cuts toward zero, so only values just beyond a whole number are snapped: 2.00005
    // becomes 2, while 2.99995 has the fraction 0.99995 and stays as it is.
    float whole;
    float f = std::modf(v, &whole);
    return std::fabs(f) < 1e-4f ? whole : v;
}
}  // namespace

// The snap removes the residue of an inexact pi: a length of 100 at 90 degrees gives about
// -0.000004 and not 0 before it is applied.
float Math_LengthDirX(float len, float dir) { return SnapWhole(len * std::cos(dir * kPiF / 180.0f)); }
// The sign is turned because y grows downward: a length of 10 at 90 degrees gives -10, which is up
// the screen.
float Math_LengthDirY(float len, float dir) { return SnapWhole(-(len * std::sin(dir * kPiF / 180.0f))); }

float Math_PointDirection(float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    // Vertical lines are answered directly, so they give exactly 90 or 270, and two equal points
    // give 0.
    if (dx == 0.0f) {
        if (dy > 0.0f) return 270.0f;
        if (dy < 0.0f) return 90.0f;
        return 0.0f;
    }
    float a = std::atan2(dy, dx) * 180.0f / kPiF;
    // atan2() yields -180..180 with y downward, and this turns it into 0..360 counted the other
    // way. A step right and down has a = 45 and returns 315; right and up has a = -45 and returns
    // 45. Zero takes the first branch, otherwise it would return 360.
    return a <= 0.0f ? -a : 360.0f - a;
}

double Math_Sign(double x) {
    if (x > 0) return 1;
    if (x == 0) return 0;
    return -1;  // negative, and NaN
}

double Math_Round(double x) {
    // NaN and the infinities have no integer for llrint() to return, so they pass through
    // unchanged.
    if (!std::isfinite(x)) return x;
    // Values of magnitude 2^63 or more are whole numbers already.
    if (std::fabs(x) >= 9223372036854775808.0) return x;
    // Ties go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<double>(std::llrint(x));  // round-to-nearest-even
}

float Math_AngleDifference(float a, float b) {
    // The inner fmod leaves a value between -360 and 360; adding 540 (360 + 180) makes it positive
    // before the second one. For 350 and 10: 340 + 540 = 880, which leaves 160, and minus 180 is
    // -20. The result runs from -180 up to but not including 180, so a difference of exactly 180
    // returns -180.
    return std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f;
}

namespace {
// real(i) reads argument i as a number (reporting it by its own position when it is none).
template <typename ArgAt, typename RealAt>
RValue* MinMax(RValue* result, int count, ArgAt arg, RealAt real, bool wantMax) {
    // With no arguments there is nothing to copy, so the result is the number 0.
    if (count <= 0) {
        RValue_AssignReal(result, 0);
        return result;
    }
    // The winning argument itself is copied, not the number read from it, so the result keeps that
    // argument's kind.
    RValue_SetCopy(result, arg(0));
    double best = real(0);
    for (int i = 1; i < count; ++i) {
        double v = real(i);
        // The comparison is strict, so among equals the first argument wins. It is also false for
        // NaN: a later NaN is passed over, but a NaN in first place stays the result.
        if (wantMax ? v > best : v < best) {
            RValue_SetCopy(result, arg(i));
            best = v;
        }
    }
    return result;
}
RValue* MinMaxOfPointers(RValue* result, int count, RValue** args, bool wantMax) {
    // The values side by side (bitwise, borrowed), so that a bad one is reported by its position.
    std::vector<RValue> values(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) std::memcpy(&values[static_cast<size_t>(i)], args[i], sizeof(RValue));
    // The copies serve only to read numbers, as Arg_GetReal() expects a row of values; the winner
    // is taken from the caller's own pointers.
    return MinMax(result, count, [&](int i) { return args[i]; }, [&](int i) { return Arg_GetReal(count, values.data(), i); },
                  wantMax);
}
}  // namespace

RValue* Math_MaxOfArgs(RValue* result, int count, RValue** args) { return MinMaxOfPointers(result, count, args, true); }
RValue* Math_MinOfArgs(RValue* result, int count, RValue** args) { return MinMaxOfPointers(result, count, args, false); }

// Works on a sorted copy, so the caller's array keeps its order. A count below 1 gives 0.
double Math_Median(double* values, int count) {
    if (count < 1) return 0;
    // NaNs compare as "greater" than everything, so they go last; the numbers are sorted
    // ascending in front of them.
    std::vector<double> v;
    v.reserve(static_cast<size_t>(count));
    int nans = 0;
    for (int i = 0; i < count; ++i) {
        // NaNs must be kept out of the sort: they break the ordering that std::sort relies on,
        // which makes its behaviour undefined.
        if (std::isnan(values[i])) ++nans;
        else v.push_back(values[i]);
    }
    std::sort(v.begin(), v.end());
    // They are put back so that they still count toward the middle: NaN, 1, 2 becomes 1, 2, NaN
    // and returns 2, while two NaNs and a 1 return NaN.
    for (int i = 0; i < nans; ++i) v.push_back(std::nan(""));
    // For an even count this is the upper of the two middle values, not their average: 1, 2, 3, 4
    // takes place 2 and returns 3.
    return v[static_cast<size_t>(count / 2)];
}

// ---------------------------------------------------------------------------------------------
// Built-ins
// ---------------------------------------------------------------------------------------------

namespace {

// Wraps a one-argument expression as a built-in. The expression must use x, the name the macro
// gives to argument 0.
#define MATH1(fname, expr)                                                            \
    void fname(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {    \
        double x = Arg_GetReal(argc, args, 0);                                        \
        RValue_AssignReal(&result, (expr));                                           \
    }
// Here x is argument 0 and y argument 1, whatever they mean to the function: F_Logn takes the base
// first, so 2 and 8 give 3, and F_Arctan2 passes its x as the vertical part that atan2() expects
// first.
#define MATH2(fname, expr)                                                            \
    void fname(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {    \
        double x = Arg_GetReal(argc, args, 0);                                        \
        double y = Arg_GetReal(argc, args, 1);                                        \
        RValue_AssignReal(&result, (expr));                                           \
    }

// F_Frac keeps the sign of its argument, as modf() does: -1.25 gives -0.25. The d-variants convert
// degrees before a sine, cosine or tangent and after an arctangent.
MATH1(F_Abs, std::fabs(x))
MATH1(F_Round, Math_Round(x))
MATH1(F_Floor, std::floor(x))
MATH1(F_Ceil, std::ceil(x))
MATH1(F_Frac, ([](double v) { double i; return std::modf(v, &i); })(x))
MATH1(F_Sign, Math_Sign(x))
MATH1(F_Sqr, x * x)
MATH1(F_Exp, std::exp(x))
MATH1(F_Ln, std::log(x))
MATH1(F_Log2, std::log(x) / std::log(2.0))
MATH1(F_Log10, std::log10(x))
MATH2(F_Logn, std::log(y) / std::log(x))
MATH2(F_Power, std::pow(x, y))
MATH1(F_Sin, std::sin(x))
MATH1(F_Cos, std::cos(x))
MATH1(F_Tan, std::tan(x))
MATH1(F_Arctan, std::atan(x))
MATH2(F_Arctan2, std::atan2(x, y))
MATH1(F_Dsin, std::sin(x * kPi / 180.0))
MATH1(F_Dcos, std::cos(x * kPi / 180.0))
MATH1(F_Dtan, std::tan(x * kPi / 180.0))
MATH1(F_Darctan, std::atan(x) * 180.0 / kPi)
MATH2(F_Darctan2, std::atan2(x, y) * 180.0 / kPi)
MATH1(F_DegToRad, x * kPi / 180.0)
MATH1(F_RadToDeg, x * 180.0 / kPi)
#undef MATH1
#undef MATH2

void F_Sqrt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x = Arg_GetReal(argc, args, 0);
    // NaN needs its own test, because x < 0 is false for it and it would otherwise reach
    // std::sqrt().
    if (std::isnan(x)) {
        Runtime_Error("Cannot apply sqrt to NaN");
        RValue_AssignReal(&result, 0);
        return;
    }
    if (x < 0) {
        Runtime_Error("Cannot apply sqrt to negative number.");
        RValue_AssignReal(&result, 0);
        return;
    }
    RValue_AssignReal(&result, std::sqrt(x));
}

// Inverse sine and cosine: arguments within the epsilon of [-1, 1] are clamped to it.
bool InverseDomain(double x, double* clamped) {
    // The tolerance is the script-adjustable epsilon, read on each call, so math_set_epsilon()
    // changes what arcsin and arccos accept.
    double e = g_MathEpsilon;
    // Negating the range test makes NaN fail it too. With an epsilon of 0.00001 an x of 1.000001
    // passes and is clamped to 1, since asin() and acos() have no real answer beyond that.
    if (!(x >= -1.0 - e && x <= 1.0 + e)) return false;
    *clamped = x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
    return true;
}

// Common body of the four inverse functions; the two flags select the function and the unit. The
// clamped value c is filled in only when InverseDomain() succeeds, so it must not be used on the
// error path.
void InverseTrig(RValue& result, double x, bool sine, bool degrees) {
    double c;
    if (!InverseDomain(x, &c)) {
        Runtime_Error(sine ? "Error in function arcsin()." : "Error in function arccos().");
        RValue_AssignReal(&result, 0);
        return;
    }
    double r = sine ? std::asin(c) : std::acos(c);
    RValue_AssignReal(&result, degrees ? r * 180.0 / kPi : r);
}

void F_Arcsin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The argument is narrowed to float and widened again, so it carries single precision into the
    // calculation; the other three inverse functions read it as a double.
    InverseTrig(result, static_cast<double>(Arg_GetFloat(argc, args, 0)), true, false);
}
void F_Arccos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InverseTrig(result, Arg_GetReal(argc, args, 0), false, false);
}
void F_Darcsin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InverseTrig(result, Arg_GetReal(argc, args, 0), true, true);
}
void F_Darccos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InverseTrig(result, Arg_GetReal(argc, args, 0), false, true);
}

void F_Clamp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double v = Arg_GetReal(argc, args, 0), lo = Arg_GetReal(argc, args, 1), hi = Arg_GetReal(argc, args, 2);
    double m = lo > v ? lo : v;
    // The upper limit is applied last and therefore wins when the limits are crossed: clamping 5
    // between 10 and 3 gives m = 10 and then 3. A NaN value passes both comparisons unchanged.
    RValue_AssignReal(&result, hi < m ? hi : m);
}

void F_Lerp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double a = Arg_GetReal(argc, args, 0), b = Arg_GetReal(argc, args, 1), t = Arg_GetReal(argc, args, 2);
    // The factor is not limited to 0..1: from 10 to 20 a t of 1.5 gives 25. At t = 0 the result is
    // exactly a when the ends are finite.
    RValue_AssignReal(&result, t * (b - a) + a);
}

void MinMaxBuiltin(RValue& result, int argc, RValue* args, bool wantMax) {
    // Built-in arguments already lie in a row, so they can be read in place, without the copies
    // MinMaxOfPointers() makes.
    MinMax(&result, argc, [&](int i) { return &args[i]; }, [&](int i) { return Arg_GetReal(argc, args, i); }, wantMax);
}
void F_Min(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { MinMaxBuiltin(result, argc, args, false); }
void F_Max(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { MinMaxBuiltin(result, argc, args, true); }

void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += Arg_GetReal(argc, args, i);
    // The test avoids dividing by zero when the call has no arguments; the mean is then 0.
    RValue_AssignReal(&result, argc > 0 ? sum / argc : 0.0);
}

void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Must come before the vector is sized, because the cast to size_t would turn a negative count
    // into a huge one.
    if (argc < 1) {
        RValue_AssignReal(&result, 0);
        return;
    }
    std::vector<double> v(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) v[static_cast<size_t>(i)] = Arg_GetReal(argc, args, i);
    RValue_AssignReal(&result, Math_Median(v.data(), argc));
}

void F_PointDistance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float x1 = Arg_GetFloat(argc, args, 0), y1 = Arg_GetFloat(argc, args, 1);
    float x2 = Arg_GetFloat(argc, args, 2), y2 = Arg_GetFloat(argc, args, 3);
    float dx = x2 - x1, dy = y2 - y1;
    // The whole calculation runs in float and only the result is widened to double, so large
    // coordinates lose precision here: offsets of 3 and 4 give 5.
    RValue_AssignReal(&result, std::sqrt(dx * dx + dy * dy));
}

void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float x1 = Arg_GetFloat(argc, args, 0), y1 = Arg_GetFloat(argc, args, 1), z1 = Arg_GetFloat(argc, args, 2);
    float x2 = Arg_GetFloat(argc, args, 3), y2 = Arg_GetFloat(argc, args, 4), z2 = Arg_GetFloat(argc, args, 5);
    float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    RValue_AssignReal(&result, std::sqrt(dy * dy + dx * dx + dz * dz));
}

void F_PointDirection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, Math_PointDirection(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1),
                                                   Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3)));
}

void F_LengthDirX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, Math_LengthDirX(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1)));
}

void F_LengthDirY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, Math_LengthDirY(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1)));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x1 = Arg_GetReal(argc, args, 0), y1 = Arg_GetReal(argc, args, 1);
    double x2 = Arg_GetReal(argc, args, 2), y2 = Arg_GetReal(argc, args, 3);
    // Computed in double throughout, unlike the normalised forms below, which work in float.
    RValue_AssignReal(&result, x1 * x2 + y1 * y2);
}

void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x1 = Arg_GetReal(argc, args, 0), y1 = Arg_GetReal(argc, args, 1), z1 = Arg_GetReal(argc, args, 2);
    double x2 = Arg_GetReal(argc, args, 3), y2 = Arg_GetReal(argc, args, 4), z2 = Arg_GetReal(argc, args, 5);
    RValue_AssignReal(&result, x1 * x2 + y1 * y2 + z1 * z2);
}

void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float x1 = Arg_GetFloat(argc, args, 0), y1 = Arg_GetFloat(argc, args, 1);
    float x2 = Arg_GetFloat(argc, args, 2), y2 = Arg_GetFloat(argc, args, 3);
    // Dividing by both lengths leaves the cosine of the angle between the vectors: (3, 0) and (5,
    // 0) give 15 / (5 * 3) = 1, and perpendicular vectors give 0.
    float r = (x1 * x2 + y1 * y2) / (std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1));
    RValue_AssignReal(&result, r);
}

void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float x1 = Arg_GetFloat(argc, args, 0), y1 = Arg_GetFloat(argc, args, 1), z1 = Arg_GetFloat(argc, args, 2);
    float x2 = Arg_GetFloat(argc, args, 3), y2 = Arg_GetFloat(argc, args, 4), z2 = Arg_GetFloat(argc, args, 5);
    float r = (x1 * x2 + y1 * y2 + z1 * z2) /
              (std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1));
    RValue_AssignReal(&result, r);
}

void F_AngleDifference(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, Math_AngleDifference(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1)));
}

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Takes effect from the next arcsin or arccos call, as InverseDomain() reads the epsilon anew
    // each time. The result is not written here.
    Math_SetEpsilon(Arg_GetReal(argc, args, 0));
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_AssignReal(&result, g_MathEpsilon);
}

}  // namespace

// Binds the script names to the functions above. The number is the argument count; the bodies do
// not compare argc with it, but read their arguments by position.
void Function_MathOnly_Register() {
    Function_Add("abs", F_Abs, 1, true);
    Function_Add("round", F_Round, 1, true);
    Function_Add("floor", F_Floor, 1, true);
    Function_Add("ceil", F_Ceil, 1, true);
    Function_Add("frac", F_Frac, 1, true);
    Function_Add("sign", F_Sign, 1, true);
    Function_Add("sqrt", F_Sqrt, 1, true);
    Function_Add("sqr", F_Sqr, 1, true);
    Function_Add("exp", F_Exp, 1, true);
    Function_Add("ln", F_Ln, 1, true);
    Function_Add("log2", F_Log2, 1, true);
    Function_Add("log10", F_Log10, 1, true);
    Function_Add("logn", F_Logn, 2, true);
    Function_Add("power", F_Power, 2, true);
    Function_Add("sin", F_Sin, 1, true);
    Function_Add("cos", F_Cos, 1, true);
    Function_Add("tan", F_Tan, 1, true);
    Function_Add("arcsin", F_Arcsin, 1, true);
    Function_Add("arccos", F_Arccos, 1, true);
    Function_Add("arctan", F_Arctan, 1, true);
    Function_Add("arctan2", F_Arctan2, 2, true);
    Function_Add("dsin", F_Dsin, 1, true);
    Function_Add("dcos", F_Dcos, 1, true);
    Function_Add("dtan", F_Dtan, 1, true);
    Function_Add("darcsin", F_Darcsin, 1, true);
    Function_Add("darccos", F_Darccos, 1, true);
    Function_Add("darctan", F_Darctan, 1, true);
    Function_Add("darctan2", F_Darctan2, 2, true);
    Function_Add("degtorad", F_DegToRad, 1, true);
    Function_Add("radtodeg", F_RadToDeg, 1, true);
    Function_Add("clamp", F_Clamp, 3, true);
    Function_Add("lerp", F_Lerp, 3, true);
    // The count of -1 marks the functions that take any number of arguments; min, max, mean and
    // median loop over argc and handle an empty call themselves.
    Function_Add("min", F_Min, -1, true);
    Function_Add("max", F_Max, -1, true);
    Function_Add("mean", F_Mean, -1, true);
    Function_Add("median", F_Median, -1, true);
    Function_Add("point_distance", F_PointDistance, 4, true);
    Function_Add("point_distance_3d", F_PointDistance3D, 6, true);
    Function_Add("point_direction", F_PointDirection, 4, true);
    Function_Add("lengthdir_x", F_LengthDirX, 2, true);
    Function_Add("lengthdir_y", F_LengthDirY, 2, true);
    Function_Add("dot_product", F_DotProduct, 4, true);
    Function_Add("dot_product_3d", F_DotProduct3D, 6, true);
    Function_Add("dot_product_normalised", F_DotProductNormalised, 4, true);
    // Both spellings of normalised lead to the same function, here and for the 3D form.
    Function_Add("dot_product_normalized", F_DotProductNormalised, 4, true);
    Function_Add("dot_product_3d_normalised", F_DotProduct3DNormalised, 6, true);
    Function_Add("dot_product_3d_normalized", F_DotProduct3DNormalised, 6, true);
    // Registered with one argument although it reads two (the call path passes the call site's count).
    Function_Add("angle_difference", F_AngleDifference, 1, true);
    Function_Add("math_set_epsilon", F_MathSetEpsilon, 1, true);
    Function_Add("math_get_epsilon", F_MathGetEpsilon, 0, true);
}

void Function_Math_Register() {
    // The plain math list is a function of its own, so it can be registered alone; this one adds
    // the array, string, random, type and method families to it.
    Function_MathOnly_Register();
    Function_Array_Register();
    Function_String_Register();
    Function_Random_Register();
    Function_Type_Register();
    Function_Method_Register();
}
