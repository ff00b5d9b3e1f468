// Math built-ins: rounding, powers and logarithms, trigonometry in radians and degrees,
// clamping and interpolation, aggregates, distances, directions and the comparison epsilon.
// Function_Math_Register also enters the array, string, random, type-test and method
// families, which the registration step calls as one group.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"

// The comparison epsilon (g_MathEpsilon, Math_SetEpsilon) lives with the value operators.
inline double Math_GetEpsilon() { return g_MathEpsilon; }

// Registers the math built-ins and the families listed above.
void Function_Math_Register();
// Registers the math built-ins alone.
void Function_MathOnly_Register();

// Direct entries.
double Math_DegToRad(double x);
float Math_LengthDirX(float len, float dir);
float Math_LengthDirY(float len, float dir);
float Math_PointDirection(float x1, float y1, float x2, float y2);
double Math_Sign(double x);
double Math_Round(double x);
float Math_AngleDifference(float a, float b);
RValue* Math_MaxOfArgs(RValue* result, int count, RValue** args);
RValue* Math_MinOfArgs(RValue* result, int count, RValue** args);
// Median of reals: the element at count / 2 after an ascending sort.
double Math_Median(double* values, int count);
