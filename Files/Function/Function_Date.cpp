// Date and time built-ins (see Function_Date.h).
#include "Files/Function/Function_Date.h"

#include <cmath>
#include <cstring>
#include <locale.h>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

namespace {
// Turns date values into calendar fields and back, and builds the script functions for dates on
// that pair. A date goes through Date_ToSeconds and Date_SecondsToFields into a struct tm, is read
// or changed there, and returns through Date_FromFields and Date_FromSeconds. The conversions and
// Date_Now share g_dateUseUTC, so switching it changes how a stored date value reads, not the
// value. The spans and F_DateCompareDatetime work on the raw numbers and ignore the setting.
bool g_dateUseUTC = false;  // date_set_timezone: false local time, true UTC
const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

void Date_SetUseUTC(bool utc) { g_dateUseUTC = utc; }
bool Date_GetUseUTC() { return g_dateUseUTC; }

// Without the half second, rounding in the division could leave the value a hair below t, and the
// truncation in Date_ToSeconds would then answer t - 1. For t = 0 the way back gives about 0.5,
// which truncates to 0.
double Date_FromSeconds(int64_t t) {
    return (static_cast<double>(t) + 0.5) / 86400.0 + DATE_UNIX_EPOCH;
}

int64_t Date_ToSeconds(double d) {
    double s = (d - DATE_UNIX_EPOCH) * 86400.0;
    // Written as a negated range test so that NaN, which fails both comparisons, also ends here.
    // The cast below is undefined for values an int64_t cannot hold. The -1 is then refused by the
    // range check of Date_SecondsToFields.
    if (!(s > -9.0e18 && s < 9.0e18)) return -1;
    return static_cast<int64_t>(s);
}

bool Date_SecondsToFields(int64_t t, struct tm* out) {
    if (t < 0 || t > DATE_MAX_SECONDS) return false;
    time_t tt = static_cast<time_t>(t);
    // Converting into a local struct first keeps the caller's struct unchanged when the library
    // call fails.
    struct tm fields;
    if (!(g_dateUseUTC ? gmtime_r(&tt, &fields) : localtime_r(&tt, &fields))) return false;
    *out = fields;
    return true;
}

bool Date_ToFields(double d, struct tm* out) {
    return Date_SecondsToFields(Date_ToSeconds(d), out);
}

bool Date_FromFields(struct tm* fields, int64_t* seconds) {
    // A negative value makes mktime work out daylight saving for the moment itself. A flag left
    // over from an earlier conversion could shift the result by an hour once the month or day has
    // changed.
    fields->tm_isdst = -1;
    time_t s = g_dateUseUTC ? timegm(fields) : mktime(fields);
    int64_t v = static_cast<int64_t>(s);
    // A failed conversion returns -1 and is caught by the same test as moments before 1970. The
    // caller's seconds stay unwritten in that case.
    if (v < 0 || v > DATE_MAX_SECONDS) return false;
    *seconds = v;
    return true;
}

bool Date_IsLeapYear(int year) {
    // Century years need the factor 400: 2000 is a leap year, 1900 is not.
    return (year % 4) == 0 && ((year % 400) == 0 || (year % 100) != 0);
}

int Date_DaysInMonth(int year, int month) {
    // Guards the table index; a month outside 1-12 counts as having 0 days.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && Date_IsLeapYear(year)) return 29;
    return kDaysInMonth[month - 1];
}

int64_t Date_SecondsIntoYear(int year, int month, int day, int hour, int minute, int second) {
    if (year < 0) return 0;
    int64_t days = day - 1;
    // Adds the full months before the given one. For 1 March 2024 the days start at 0 and grow by
    // 31 and 29 to 60, so midnight gives 60 × 86400 = 5184000.
    for (int m = 1; m < month && m <= 12; ++m) days += Date_DaysInMonth(year, m);
    return days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
}

void Date_Now(struct tm* out) {
    time_t now = time(nullptr);
    if (g_dateUseUTC) gmtime_r(&now, out);
    else localtime_r(&now, out);
}

// ---------------------------------------------------------------------------------------------
// Built-ins
// ---------------------------------------------------------------------------------------------


namespace {

void SetReal(RValue& result, double d) { RValue_AssignReal(&result, d); }

// The date moved by amount units of one calendar field.
void Increment(RValue& result, int argc, RValue* args, int field, int scale) {
    // Scripts may pass a negative amount to go back. The moved field may leave its normal range,
    // because Date_FromFields carries the excess into the larger fields: 31 January 2023 plus one
    // month becomes 31 February and lands on 3 March.
    struct tm t;
    if (!Date_ToFields(Arg_GetReal(argc, args, 0), &t)) {
        SetReal(result, -1);
        return;
    }
    // The amount (times 7 for weeks) and the field add in 32-bit two's-complement arithmetic.
    const uint32_t amount = static_cast<uint32_t>(Arg_GetInt32(argc, args, 1)) * static_cast<uint32_t>(scale);
    int* target = nullptr;
    // The numbers are the ones the F_DateInc functions pass: 0 year, 1 month, 2 day, 3 hour, 4
    // minute, 5 second. Weeks use the day field with a scale of 7.
    switch (field) {
        case 0: target = &t.tm_year; break;
        case 1: target = &t.tm_mon; break;
        case 2: target = &t.tm_mday; break;
        case 3: target = &t.tm_hour; break;
        case 4: target = &t.tm_min; break;
        default: target = &t.tm_sec; break;
    }
    *target = static_cast<int>(static_cast<uint32_t>(*target) + amount);
    int64_t s;
    if (!Date_FromFields(&t, &s)) {
        SetReal(result, -1);
        return;
    }
    SetReal(result, Date_FromSeconds(s));
}

// Reads one field of the date's calendar fields, or answers the default.
template <typename F>
void Field(RValue& result, int argc, RValue* args, double fallback, F read) {
    // The reader runs only on successfully filled fields, so the lambdas below need no check of
    // their own. The fallback is passed in because it differs by function: -1, 0 or 365.
    struct tm t;
    if (!Date_ToFields(Arg_GetReal(argc, args, 0), &t)) {
        SetReal(result, fallback);
        return;
    }
    SetReal(result, read(t));
}

// Shifts tm's years since 1900 and zero-based months to plain calendar numbers. A dayOffset of 1
// makes 1 January count as day 1 after division by 86400; 0 keeps hours, minutes and seconds
// counted from zero.
int64_t SecondsIntoYear(const struct tm& t, int dayOffset) {
    return Date_SecondsIntoYear(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday + dayOffset, t.tm_hour, t.tm_min, t.tm_sec);
}

// The absolute difference in days times the units per day, so the order of the dates does not
// matter. Dates 1.5 days apart give 36 with the hour factor 24.
void Span(RValue& result, int argc, RValue* args, double factor) {
    double a = Arg_GetReal(argc, args, 0), b = Arg_GetReal(argc, args, 1);
    SetReal(result, std::fabs(a - b) * factor);
}

int CompareInts(int64_t a, int64_t b) { return a == b ? 0 : (a > b ? 1 : -1); }

// The calendar fields formatted under the user's default locale (a locale object, so the
// process-wide locale is never switched).
void FormatDate(RValue& result, int argc, RValue* args, const char* format) {
    struct tm t;
    if (!Date_ToFields(Arg_GetReal(argc, args, 0), &t)) {
        RValue_AssignString(&result, "invalid time");
        return;
    }
    // Created on the first call and kept for the life of the process. If the user's locale cannot
    // be loaded, the plain "C" locale takes its place.
    static locale_t userLocale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", (locale_t)0);
        return l ? l : newlocale(LC_ALL_MASK, "C", (locale_t)0);
    }();
    char buffer[1024];
    size_t n = strftime_l(buffer, sizeof(buffer), format, &t, userLocale);
    // strftime_l answers 0 when the text does not fit and leaves the buffer contents unspecified;
    // writing the terminator at index 0 then yields an empty string.
    buffer[n < sizeof(buffer) ? n : sizeof(buffer) - 1] = 0;
    RValue_AssignString(&result, buffer);
}

}  // namespace

// The two instance parameters stay unnamed because no date built-in uses them.
#define DATE_FN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

DATE_FN(F_DateCurrentDatetime) {
    (void)argc; (void)args;
    SetReal(result, Date_FromSeconds(static_cast<int64_t>(time(nullptr))));
}

DATE_FN(F_DateCreateDatetime) {
    struct tm t;
    // Clears the fields that no argument sets, so the conversion does not start from leftover
    // stack contents.
    std::memset(&t, 0, sizeof(t));
    // The year and month fields are taken in 64 bits; the month keeps its low 32 bits.
    const int64_t year = static_cast<int64_t>(Arg_GetInt32(argc, args, 0)) - 1900;
    // Years before 1900 are held at 1900. Unless other arguments carry the moment forward past
    // 1970, Date_FromFields then refuses it.
    t.tm_year = year < 0 ? 0 : static_cast<int>(year);
    t.tm_mon = static_cast<int>(static_cast<int64_t>(Arg_GetInt32(argc, args, 1)) - 1);
    t.tm_mday = Arg_GetInt32(argc, args, 2);
    t.tm_hour = Arg_GetInt32(argc, args, 3);
    t.tm_min = Arg_GetInt32(argc, args, 4);
    t.tm_sec = Arg_GetInt32(argc, args, 5);
    int64_t s;
    // Fields beyond their range are not refused here: month 13 rolls over into January of the next
    // year. A failure answers 0, unlike the -1 of the increment functions.
    if (!Date_FromFields(&t, &s)) {
        Runtime_Error("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        SetReal(result, 0);
        return;
    }
    SetReal(result, Date_FromSeconds(s));
}

DATE_FN(F_DateValidDatetime) {
    int y = Arg_GetInt32(argc, args, 0), mo = Arg_GetInt32(argc, args, 1), d = Arg_GetInt32(argc, args, 2);
    int h = Arg_GetInt32(argc, args, 3), mi = Arg_GetInt32(argc, args, 4), s = Arg_GetInt32(argc, args, 5);
    // Tests the fields as given, without any rollover, so 29 February passes for 2024 and fails
    // for 2023. The month is tested before it is used to look up the day limit.
    bool ok = y >= 1970 && mo >= 1 && mo <= 12 && d >= 1 && d <= Date_DaysInMonth(y, mo) && h >= 0 && h <= 23 &&
              mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
    SetReal(result, ok ? 1 : 0);
}

DATE_FN(F_DateIncYear) { Increment(result, argc, args, 0, 1); }
DATE_FN(F_DateIncMonth) { Increment(result, argc, args, 1, 1); }
DATE_FN(F_DateIncWeek) { Increment(result, argc, args, 2, 7); }
DATE_FN(F_DateIncDay) { Increment(result, argc, args, 2, 1); }
DATE_FN(F_DateIncHour) { Increment(result, argc, args, 3, 1); }
DATE_FN(F_DateIncMinute) { Increment(result, argc, args, 4, 1); }
DATE_FN(F_DateIncSecond) { Increment(result, argc, args, 5, 1); }

DATE_FN(F_DateGetYear) { Field(result, argc, args, -1, [](const tm& t) { return 1900.0 + t.tm_year; }); }
DATE_FN(F_DateGetMonth) { Field(result, argc, args, -1, [](const tm& t) { return t.tm_mon + 1.0; }); }
DATE_FN(F_DateGetDay) { Field(result, argc, args, -1, [](const tm& t) { return static_cast<double>(t.tm_mday); }); }
DATE_FN(F_DateGetHour) { Field(result, argc, args, -1, [](const tm& t) { return static_cast<double>(t.tm_hour); }); }
DATE_FN(F_DateGetMinute) { Field(result, argc, args, -1, [](const tm& t) { return static_cast<double>(t.tm_min); }); }
DATE_FN(F_DateGetSecond) { Field(result, argc, args, -1, [](const tm& t) { return static_cast<double>(t.tm_sec); }); }
// Sunday is 0 and Saturday is 6.
DATE_FN(F_DateGetWeekday) { Field(result, argc, args, -1, [](const tm& t) { return static_cast<double>(t.tm_wday); }); }
DATE_FN(F_DateGetWeek) {
    // Whole sevens in the one-based day of the year: 1 to 6 January give 0 and 7 January gives 1,
    // whatever the weekday.
    Field(result, argc, args, -1, [](const tm& t) { return static_cast<double>((SecondsIntoYear(t, 1) / 86400) / 7); });
}
DATE_FN(F_DateGetDayOfYear) {
    // One-based: 1 February gives 32.
    Field(result, argc, args, 0, [](const tm& t) { return static_cast<double>(SecondsIntoYear(t, 1) / 86400); });
}
DATE_FN(F_DateGetHourOfYear) {
    // Counted from zero: 1 January 05:30 gives 5.
    Field(result, argc, args, 0, [](const tm& t) { return static_cast<double>(SecondsIntoYear(t, 0) / 3600); });
}
DATE_FN(F_DateGetMinuteOfYear) {
    Field(result, argc, args, 0, [](const tm& t) { return static_cast<double>(SecondsIntoYear(t, 0) / 60); });
}
DATE_FN(F_DateGetSecondOfYear) {
    Field(result, argc, args, 0, [](const tm& t) { return static_cast<double>(SecondsIntoYear(t, 0)); });
}

// The factor is 1 / 365.25, an average year.
DATE_FN(F_DateYearSpan) { Span(result, argc, args, 0.0027378507871321013); }
// The factor is 12 / 365.25, so a month counts as 30.4375 days whichever months the dates lie in.
DATE_FN(F_DateMonthSpan) { Span(result, argc, args, 0.03285420944558522); }
DATE_FN(F_DateWeekSpan) { Span(result, argc, args, 0.14285714285714285); }
DATE_FN(F_DateDaySpan) { Span(result, argc, args, 1.0); }
DATE_FN(F_DateHourSpan) { Span(result, argc, args, 24.0); }
DATE_FN(F_DateMinuteSpan) { Span(result, argc, args, 1440.0); }
DATE_FN(F_DateSecondSpan) { Span(result, argc, args, 86400.0); }

DATE_FN(F_DateCompareDatetime) {
    double a = Arg_GetReal(argc, args, 0), b = Arg_GetReal(argc, args, 1);
    // Compares the full values, so even differences below one second count.
    SetReal(result, a == b ? 0 : (a > b ? 1 : -1));
}

// Dates that cannot be taken apart compare by their values instead of their fields.
DATE_FN(F_DateCompareDate) {
    double a = Arg_GetReal(argc, args, 0), b = Arg_GetReal(argc, args, 1);
    struct tm ta, tb;
    if (!Date_ToFields(a, &ta) || !Date_ToFields(b, &tb)) {
        // One failed conversion is enough to end here. Dropping the fraction makes two times on
        // the same day equal: 10.2 and 10.9 compare as 0.
        SetReal(result, std::floor(a) == std::floor(b) ? 0 : (a > b ? 1 : -1));
        return;
    }
    // Packs year, month and day into one number that sorts in that order. Days reach 31 at most,
    // so a factor of 32 keeps months apart; 15 March 2024 gives (124 × 12 + 2) × 32 + 15 = 47695.
    int64_t ka = (static_cast<int64_t>(ta.tm_year) * 12 + ta.tm_mon) * 32 + ta.tm_mday;
    int64_t kb = (static_cast<int64_t>(tb.tm_year) * 12 + tb.tm_mon) * 32 + tb.tm_mday;
    SetReal(result, CompareInts(ka, kb));
}

DATE_FN(F_DateCompareTime) {
    double a = Arg_GetReal(argc, args, 0), b = Arg_GetReal(argc, args, 1);
    struct tm ta, tb;
    if (!Date_ToFields(a, &ta) || !Date_ToFields(b, &tb)) {
        // Subtracting the floor keeps the fraction between 0 and 1 for negative values too: -0.25
        // gives 0.75.
        double fa = a - std::floor(a), fb = b - std::floor(b);
        SetReal(result, fa == fb ? 0 : (fa > fb ? 1 : -1));
        return;
    }
    // Seconds since midnight on the clock: 13:05:00 gives 47100.
    int64_t ka = ta.tm_hour * 3600 + ta.tm_min * 60 + ta.tm_sec;
    int64_t kb = tb.tm_hour * 3600 + tb.tm_min * 60 + tb.tm_sec;
    SetReal(result, CompareInts(ka, kb));
}

DATE_FN(F_DateDateOf) {
    struct tm t;
    int64_t s;
    if (!Date_ToFields(Arg_GetReal(argc, args, 0), &t)) {
        SetReal(result, -1);
        return;
    }
    // Clears the time in calendar fields instead of flooring the value, so the result is midnight
    // of the chosen zone, with the daylight saving that applies at that midnight.
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    SetReal(result, Date_FromFields(&t, &s) ? Date_FromSeconds(s) : -1);
}

DATE_FN(F_DateTimeOf) {
    struct tm t;
    int64_t s;
    if (!Date_ToFields(Arg_GetReal(argc, args, 0), &t)) {
        SetReal(result, -1);
        return;
    }
    // Moves the time of day onto 1 January 1970, so the result keeps a day part: noon in UTC gives
    // about 25569.5, not 0.5.
    t.tm_year = 70;
    t.tm_mon = 0;
    t.tm_mday = 1;
    // 1 January 1970 was a Thursday. The weekday and day of the year are ignored as input and
    // recalculated by the conversion.
    t.tm_wday = 4;
    t.tm_yday = 0;
    SetReal(result, Date_FromFields(&t, &s) ? Date_FromSeconds(s) : -1);
}

DATE_FN(F_DateDatetimeString) { FormatDate(result, argc, args, "%c"); }
DATE_FN(F_DateDateString) { FormatDate(result, argc, args, "%x"); }
DATE_FN(F_DateTimeString) { FormatDate(result, argc, args, "%X"); }

DATE_FN(F_DateDaysInMonth) {
    Field(result, argc, args, 0, [](const tm& t) { return static_cast<double>(Date_DaysInMonth(t.tm_year + 1900, t.tm_mon + 1)); });
}
DATE_FN(F_DateDaysInYear) {
    Field(result, argc, args, 365, [](const tm& t) { return Date_IsLeapYear(t.tm_year + 1900) ? 366.0 : 365.0; });
}
DATE_FN(F_DateLeapYear) {
    Field(result, argc, args, 0, [](const tm& t) { return Date_IsLeapYear(t.tm_year + 1900) ? 1.0 : 0.0; });
}
DATE_FN(F_DateIsToday) {
    Field(result, argc, args, 0, [](const tm& t) {
        struct tm now;
        Date_Now(&now);
        // Both sides were split under the same zone setting, so "today" follows F_DateSetTimezone.
        return (t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday) ? 1.0 : 0.0;
    });
}

DATE_FN(F_DateSetTimezone) {
    // Any non-zero number selects UTC, and it applies to the conversions that follow.
    Date_SetUseUTC(Arg_GetInt32(argc, args, 0) != 0);
    SetReal(result, 0);
}

DATE_FN(F_DateGetTimezone) {
    (void)argc; (void)args;
    SetReal(result, Date_GetUseUTC() ? 1 : 0);
}

#undef DATE_FN
