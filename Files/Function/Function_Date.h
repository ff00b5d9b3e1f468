// Date and time built-ins: date values (days since 30 December 1899, time of day as the
// fraction), their conversion to and from calendar fields in local time or UTC, and the
// date_* built-ins.
#pragma once

#include <cstdint>
#include <ctime>

struct RValue;
class CInstance;

// Seconds since 1970 of the last second of the year 3000; conversions outside 0 .. this fail.
constexpr int64_t DATE_MAX_SECONDS = 32536799999LL;
// The date value of 1 January 1970 00:00.
constexpr double DATE_UNIX_EPOCH = 25569.0;

// Time-zone setting: false local time (the start value), true UTC.
void Date_SetUseUTC(bool utc);
bool Date_GetUseUTC();

// (t + 0.5) / 86400 + 25569: the half second makes the way back land on t.
double Date_FromSeconds(int64_t t);
// (d - 25569) × 86400 truncated toward zero; -1 for values that are no number or out of range.
int64_t Date_ToSeconds(double d);
// Calendar fields of a date under the time-zone setting; false (fields untouched) for a date
// before 1970 or after the year 3000.
bool Date_ToFields(double d, struct tm* out);
bool Date_SecondsToFields(int64_t t, struct tm* out);
// Fields (normalised in place, daylight saving decided by the zone rules) back to seconds;
// false when the moment lies before 1970 or after the year 3000 of the chosen zone.
bool Date_FromFields(struct tm* fields, int64_t* seconds);
bool Date_IsLeapYear(int year);
// Days of month 1-12 of a year.
int Date_DaysInMonth(int year, int month);
// (day - 1 + days of the months before) × 86400 + h × 3600 + mi × 60 + s; 0 for a negative year.
int64_t Date_SecondsIntoYear(int year, int month, int day, int hour, int minute, int second);
// Calendar fields of the current time under the time-zone setting.
void Date_Now(struct tm* out);

// The date built-ins, entered by Function_Misc_Register in its order.
#define DATE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
DATE_BUILTIN(F_DateCurrentDatetime)
DATE_BUILTIN(F_DateCreateDatetime)
DATE_BUILTIN(F_DateValidDatetime)
DATE_BUILTIN(F_DateIncYear)
DATE_BUILTIN(F_DateIncMonth)
DATE_BUILTIN(F_DateIncWeek)
DATE_BUILTIN(F_DateIncDay)
DATE_BUILTIN(F_DateIncHour)
DATE_BUILTIN(F_DateIncMinute)
DATE_BUILTIN(F_DateIncSecond)
DATE_BUILTIN(F_DateGetYear)
DATE_BUILTIN(F_DateGetMonth)
DATE_BUILTIN(F_DateGetWeek)
DATE_BUILTIN(F_DateGetDay)
DATE_BUILTIN(F_DateGetHour)
DATE_BUILTIN(F_DateGetMinute)
DATE_BUILTIN(F_DateGetSecond)
DATE_BUILTIN(F_DateGetWeekday)
DATE_BUILTIN(F_DateGetDayOfYear)
DATE_BUILTIN(F_DateGetHourOfYear)
DATE_BUILTIN(F_DateGetMinuteOfYear)
DATE_BUILTIN(F_DateGetSecondOfYear)
DATE_BUILTIN(F_DateYearSpan)
DATE_BUILTIN(F_DateMonthSpan)
DATE_BUILTIN(F_DateWeekSpan)
DATE_BUILTIN(F_DateDaySpan)
DATE_BUILTIN(F_DateHourSpan)
DATE_BUILTIN(F_DateMinuteSpan)
DATE_BUILTIN(F_DateSecondSpan)
DATE_BUILTIN(F_DateCompareDatetime)
DATE_BUILTIN(F_DateCompareDate)
DATE_BUILTIN(F_DateCompareTime)
DATE_BUILTIN(F_DateDateOf)
DATE_BUILTIN(F_DateTimeOf)
DATE_BUILTIN(F_DateDatetimeString)
DATE_BUILTIN(F_DateDateString)
DATE_BUILTIN(F_DateTimeString)
DATE_BUILTIN(F_DateDaysInMonth)
DATE_BUILTIN(F_DateDaysInYear)
DATE_BUILTIN(F_DateLeapYear)
DATE_BUILTIN(F_DateIsToday)
DATE_BUILTIN(F_DateSetTimezone)
DATE_BUILTIN(F_DateGetTimezone)
#undef DATE_BUILTIN
