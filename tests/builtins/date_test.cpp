// Date built-ins under UTC and under a zone with daylight saving: creation, fields,
// increments with normalisation, spans, comparisons, validity and the 1970-3000 bounds.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "builtins_fixture.h"
#include "Files/Function/Function_Date.h"

namespace {

// Switches the process time zone for one test and back.
class ZoneScope {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment. The tzset call makes the C library read the new
    // zone.
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        // A variable that was unset is removed again, since an empty TZ does not mean the same as
        // no TZ.
        if (m_hadOld) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

}  // namespace

class DateTest : public BuiltinsTest {
protected:
    // The time zone mode outlives a single test, so it is set back both here and in TearDown; a
    // date_set_timezone call in one test then cannot affect the next.
    void SetUp() override {
        BuiltinsTest::SetUp();
        Date_SetUseUTC(false);
    }
    void TearDown() override {
        Date_SetUseUTC(false);
        BuiltinsTest::TearDown();
    }
    double Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return Num(Call("date_create_datetime", {Real(y), Real(mo), Real(d), Real(h), Real(mi), Real(s)}));
    }
    double N(const char* name, std::initializer_list<Value> args) { return Num(Call(name, args)); }
};

TEST_F(DateTest, EpochAndFieldsInUTC) {
    Call("date_set_timezone", {Real(1)});
    EXPECT_EQ(N("date_get_timezone", {}), 1);
    double epoch = Make(1970, 1, 1);
    // 1 January 1970 is day 25569 of this day count, and a created date carries an extra half
    // second, 0.5 / 86400 of a day.
    EXPECT_DOUBLE_EQ(epoch, 25569.0 + 0.5 / 86400.0);
    EXPECT_EQ(N("date_get_year", {Real(epoch)}), 1970);
    // That day was a Thursday, so weekdays count from Sunday as 0.
    EXPECT_EQ(N("date_get_weekday", {Real(25569)}), 4);
    double d = Make(2023, 12, 25, 13, 45, 30);
    struct Case { const char* name; double expect; };
    const Case cases[] = {{"date_get_year", 2023}, {"date_get_month", 12}, {"date_get_day", 25},
                          {"date_get_hour", 13},   {"date_get_minute", 45}, {"date_get_second", 30},
                          {"date_get_weekday", 1}, {"date_get_day_of_year", 359}, {"date_get_week", 51},
                          {"date_days_in_month", 31}, {"date_days_in_year", 365}, {"date_leap_year", 0},
                          {"date_get_hour_of_year", 358 * 24 + 13}};
    for (const Case& c : cases) EXPECT_EQ(N(c.name, {Real(d)}), c.expect) << c.name;
    // The week fits the day of the year divided by 7 and cut to a whole number: day 6 gives 0, day
    // 7 gives 1, and day 359 above gives 51.
    EXPECT_EQ(N("date_get_week", {Real(Make(2023, 1, 6))}), 0);
    EXPECT_EQ(N("date_get_week", {Real(Make(2023, 1, 7))}), 1);
    EXPECT_EQ(N("date_get_day_of_year", {Real(Make(2024, 1, 1))}), 1);
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(DateTest, IncrementsNormaliseAndSpansAreExact) {
    Call("date_set_timezone", {Real(1)});
    double jan31 = Make(2021, 1, 31, 10);
    // Only the month field moves, which gives 31 February 2021. February has 28 days that year, so
    // the three days left over lead to 3 March.
    double moved = N("date_inc_month", {Real(jan31), Real(1)});
    EXPECT_EQ(N("date_get_month", {Real(moved)}), 3);
    EXPECT_EQ(N("date_get_day", {Real(moved)}), 3);
    double leap = N("date_inc_day", {Real(Make(2024, 2, 28)), Real(1)});
    EXPECT_EQ(N("date_get_day", {Real(leap)}), 29);
    EXPECT_EQ(N("date_get_year", {Real(N("date_inc_year", {Real(jan31), Real(-1)}))}), 2020);
    // 31 January plus 7 days is 38 January, which normalises to 7 February.
    EXPECT_EQ(N("date_get_day", {Real(N("date_inc_week", {Real(jan31), Real(1)}))}), 7);
    EXPECT_EQ(N("date_get_minute", {Real(N("date_inc_second", {Real(jan31), Real(90)}))}), 1);
    double a = Make(2021, 5, 1, 0), b = Make(2021, 5, 2, 12);
    EXPECT_DOUBLE_EQ(N("date_day_span", {Real(a), Real(b)}), 1.5);
    // The arguments are swapped here and the span is still positive.
    EXPECT_DOUBLE_EQ(N("date_hour_span", {Real(b), Real(a)}), 36);
    // The same two moments compare both ways: by date alone 31 December comes first, by time alone
    // 23:00 is later than midnight.
    EXPECT_EQ(N("date_compare_date", {Real(Make(2020, 12, 31, 23)), Real(Make(2021, 1, 1))}), -1);
    EXPECT_EQ(N("date_compare_time", {Real(Make(2020, 12, 31, 23)), Real(Make(2021, 1, 1))}), 1);
    EXPECT_EQ(N("date_compare_datetime", {Real(a), Real(a)}), 0);
    EXPECT_DOUBLE_EQ(N("date_date_of", {Real(b)}), Make(2021, 5, 2));
    // The time part is returned as a moment on 1 January 1970, not as a bare fraction of a day.
    EXPECT_DOUBLE_EQ(N("date_time_of", {Real(b)}), Make(1970, 1, 1, 12));
    // The amount adds to the field in 32 bits: 30 seconds plus 2147483647 wraps to -2147483619
    // seconds, which the back conversion carries to 13 May 1977 20:46:21.
    double late = Make(2045, 6, 1, 0, 0, 30);
    double wrapped = N("date_inc_second", {Real(late), Real(2147483647)});
    // Midnight on 1 June 2045 is 2379888000 seconds after the epoch, and 2379888000 - 2147483619 =
    // 232404381.
    EXPECT_DOUBLE_EQ(wrapped, Date_FromSeconds(232404381));
    EXPECT_EQ(N("date_get_year", {Real(wrapped)}), 1977);
}

TEST_F(DateTest, ValidityAndBounds) {
    Call("date_set_timezone", {Real(1)});
    struct Case { int y, mo, d, h, mi, s; double expect; };
    // Out-of-range fields are refused here, not normalised: hour 24 and month 13 are invalid. 29
    // February passes in 2024 and 2000 but not in 2023.
    const Case cases[] = {{2023, 2, 29, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 1}, {1969, 12, 31, 0, 0, 0, 0},
                          {2000, 2, 29, 0, 0, 0, 1}, {1900, 2, 29, 0, 0, 0, 0}, {2023, 13, 1, 0, 0, 0, 0},
                          {2023, 1, 1, 24, 0, 0, 0}, {2023, 1, 1, 23, 59, 59, 1}, {-1, 1, 1, 0, 0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(N("date_valid_datetime", {Real(c.y), Real(c.mo), Real(c.d), Real(c.h), Real(c.mi), Real(c.s)}), c.expect)
            << c.y << "-" << c.mo << "-" << c.d;
    // A date value that cannot be read has a fallback that depends on the field: -1 for the year,
    // 0 for the day of the year, 365 for the days in the year.
    EXPECT_EQ(N("date_get_year", {Real(-1)}), -1);
    EXPECT_EQ(N("date_get_day_of_year", {Real(-1)}), 0);
    EXPECT_EQ(N("date_days_in_year", {Real(-1)}), 365);
    EXPECT_EQ(StrOf(Call("date_date_string", {Real(-1)})), "invalid time");
    double y3000 = Make(3000, 12, 31, 23, 59, 59);
    EXPECT_EQ(N("date_get_year", {Real(y3000)}), 3000);
    // The upper bound is inclusive: DATE_MAX_SECONDS still reads as a date, one second more does
    // not.
    EXPECT_NE(N("date_get_year", {Real(Date_FromSeconds(DATE_MAX_SECONDS))}), -1);
    EXPECT_EQ(N("date_get_year", {Real(Date_FromSeconds(DATE_MAX_SECONDS + 1))}), -1);
    // Here -1 is the returned date itself, not a year read from it.
    EXPECT_EQ(N("date_inc_year", {Real(y3000), Real(1)}), -1);
    EXPECT_EQ(N("date_get_year", {Real(NAN)}), -1);
    EXPECT_TRUE(Errors().empty()) << LastError();
    // This must come after the check for no errors: reading a bad date above reports nothing,
    // while creating one before 1970 returns 0 and reports an error.
    EXPECT_EQ(Make(1969, 12, 31, 23, 59, 59), 0);
    EXPECT_EQ(OnlyError(), "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    EXPECT_NE(StrOf(Call("date_datetime_string", {Real(25569.5)})), "invalid time");
}

TEST_F(DateTest, LocalTimeFollowsDaylightSaving) {
    // The rule is spelled out in POSIX form: five hours behind UTC, with daylight saving from the
    // second Sunday in March to the first Sunday in November. 14 March 2021 is such a change day.
    ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
    Call("date_set_timezone", {Real(0)});
    // The wall-clock hour that the spring change skips normalises forward.
    EXPECT_EQ(N("date_get_hour", {Real(Make(2021, 3, 14, 2, 30))}), 3);
    // A day later keeps the wall-clock time; the span is 23 hours.
    double before = Make(2021, 3, 13, 12);
    double after = N("date_inc_day", {Real(before), Real(1)});
    EXPECT_EQ(N("date_get_hour", {Real(after)}), 12);
    EXPECT_NEAR(N("date_hour_span", {Real(before), Real(after)}), 23, 1e-6);
    // The same instant read in UTC is five hours later in winter, four in summer.
    Call("date_set_timezone", {Real(1)});
    // Noon is 12 + 5 = 17 UTC before the change and 12 + 4 = 16 UTC after it.
    EXPECT_EQ(N("date_get_hour", {Real(before)}), 17);
    EXPECT_EQ(N("date_get_hour", {Real(after)}), 16);
    // Midnight of 1 January 1970 in this zone is after the epoch in UTC terms.
    Call("date_set_timezone", {Real(0)});
    EXPECT_EQ(N("date_get_hour", {Real(Make(1970, 1, 1))}), 0);
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(DateTest, TodayAndNow) {
    double now = N("date_current_datetime", {});
    EXPECT_EQ(N("date_is_today", {Real(now)}), 1);
    // Going back 48 hours reaches an earlier date even on a 25-hour day, where 24 hours could stay
    // on the same one.
    EXPECT_EQ(N("date_is_today", {Real(now - 2)}), 0);
    // The tolerance of one minute, 1/1440 of a day, covers the time that passes between the two
    // clock reads.
    EXPECT_NEAR(now, std::time(nullptr) / 86400.0 + 25569, 1.0 / 1440);
}
