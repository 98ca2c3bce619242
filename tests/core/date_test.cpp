// Dates: serial day values, broken-down parts, the accepted text forms and the written forms.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>

#include "common/raised_error.h"
#include "core/error.h"
#include "core/variant.h"

namespace tw {
namespace {

using tw::test::ErrorNumberOf;

// The time fields default to zero, so Parts{2004, 5, 1} means midnight. The defaulted comparison
// covers all seven fields, so a stray millisecond fails a check.
struct Parts {
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  bool operator==(const Parts&) const = default;
};

Parts PartsOf(Date date) {
  Parts p{};
  date.ToParts(p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms);
  return p;
}

// Lets GoogleTest print Parts readably in failure messages; it is found through argument-dependent
// lookup, being in the same namespace as the type.
std::ostream& operator<<(std::ostream& os, const Parts& p) {
  return os << p.y << '-' << p.mo << '-' << p.d << ' ' << p.h << ':' << p.mi << ':' << p.s << '.' << p.ms;
}

struct SerialCase {
  Parts parts;
  double days;
};

class DateSerialTable : public ::testing::TestWithParam<SerialCase> {};

TEST_P(DateSerialTable, PartsAndDaysAgree) {
  const SerialCase& c = GetParam();
  const Parts& p = c.parts;
  EXPECT_EQ(Date::FromParts(p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms).days, c.days);
  EXPECT_EQ(PartsOf(Date{c.days}), p);
}

INSTANTIATE_TEST_SUITE_P(
    KnownDays, DateSerialTable,
    ::testing::Values(SerialCase{{1899, 12, 30}, 0}, SerialCase{{1899, 12, 31}, 1},
                      SerialCase{{1900, 1, 1}, 2}, SerialCase{{1900, 3, 1}, 61},
                      SerialCase{{2000, 1, 1}, 36526}, SerialCase{{2004, 2, 29}, 38046},
                      SerialCase{{2004, 3, 1}, 38047}, SerialCase{{2004, 5, 1, 12}, 38108.5},
                      SerialCase{{1899, 12, 30, 6}, 0.25},
                      // Before the base day the fraction still counts forward from that day's midnight.
                      SerialCase{{1899, 12, 29}, -1}, SerialCase{{1899, 12, 29, 12}, -1.5},
                      SerialCase{{1899, 12, 28, 6}, -2.25}, SerialCase{{1800, 1, 1}, -36522},
                      SerialCase{{100, 1, 1}, -657434}, SerialCase{{9999, 12, 31}, 2958465}));

TEST(DateParts, NegativeHalfDayIsNoonOfTheBaseDay) {
  // The whole part of -0.5 is 0, so it names the same moment as 0.5. Two serials can therefore
  // stand for one time.
  EXPECT_EQ(PartsOf(Date{-0.5}), (Parts{1899, 12, 30, 12}));
  EXPECT_EQ(PartsOf(Date{-1.75}), (Parts{1899, 12, 29, 18}));
}

TEST(DateParts, MillisecondsAreRounded) {
  // A day has 86400000 milliseconds, so the added fractions are 0.4 ms, which rounds away, and 0.6
  // ms, which becomes 1.
  EXPECT_EQ(PartsOf(Date{0.5 + 0.4 / 86400000.0}), (Parts{1899, 12, 30, 12}));
  EXPECT_EQ(PartsOf(Date{0.5 + 0.6 / 86400000.0}), (Parts{1899, 12, 30, 12, 0, 0, 1}));
  // Rounding up to midnight carries into the next day, also for days before the base day.
  EXPECT_EQ(PartsOf(Date{38108.99999999999}), (Parts{2004, 5, 2}));
  // Day -1 is 29 December and its fraction is within a thousandth of a millisecond of a full day.
  // The carry must go forward to day 0, although the serial itself lies close to -2.
  EXPECT_EQ(PartsOf(Date{-1.99999999999}), (Parts{1899, 12, 30}));
  EXPECT_EQ(PartsOf(Date::FromParts(2004, 5, 1, 23, 59, 59, 999)), (Parts{2004, 5, 1, 23, 59, 59, 999}));
}

// Excess and zero or negative parts move into the next larger unit. Day 0 of March is the last day
// of February, the 29th in 2004, and second -1 of 1 January borrows through minute, hour, day,
// month and year.
TEST(DateParts, OutOfRangePartsCarry) {
  EXPECT_EQ(PartsOf(Date::FromParts(2004, 13, 1)), (Parts{2005, 1, 1}));
  EXPECT_EQ(PartsOf(Date::FromParts(2004, 3, 0)), (Parts{2004, 2, 29}));
  EXPECT_EQ(PartsOf(Date::FromParts(2004, 0, 1)), (Parts{2003, 12, 1}));
  EXPECT_EQ(PartsOf(Date::FromParts(2004, 1, 1, 25)), (Parts{2004, 1, 2, 1}));
  EXPECT_EQ(PartsOf(Date::FromParts(2004, 1, 1, 0, 0, -1)), (Parts{2003, 12, 31, 23, 59, 59}));
}

TEST(DateParts, YearsOutside100To9999AreRejected) {
  EXPECT_EQ(ErrorNumberOf([] { (void)Date::FromParts(99, 12, 31); }), errnum::InvalidProcedureCall);
  EXPECT_EQ(ErrorNumberOf([] { (void)Date::FromParts(10000, 1, 1); }), errnum::InvalidProcedureCall);
  EXPECT_EQ(ErrorNumberOf([] { (void)PartsOf(Date{std::numeric_limits<double>::quiet_NaN()}); }),
            errnum::Overflow);
}

// Whole range, every leap day, and times to the millisecond survive parts -> days -> parts.
TEST(DateParts, RoundTripOverTheRange) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> msOfDay(0, 86399999);
  for (int serial = -657434; serial <= 2958465; serial += 7) {
    const int ms = msOfDay(rng);
    Parts p{};
    Date{static_cast<double>(serial)}.ToParts(p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms);
    ASSERT_EQ(Date::FromParts(p.y, p.mo, p.d).days, serial) << p;
    const Date timed =
        Date::FromParts(p.y, p.mo, p.d, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    ASSERT_EQ(PartsOf(timed),
              (Parts{p.y, p.mo, p.d, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000}));
  }
  for (int y = 100; y <= 9999; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    EXPECT_EQ(PartsOf(Date::FromParts(y, 2, 29)).mo, leap ? 2 : 3) << y;
  }
}

struct DateTextCase {
  const char* text;
  std::optional<Parts> parts;  // nullopt: not a date
};

class ParseDateTable : public ::testing::TestWithParam<DateTextCase> {};

TEST_P(ParseDateTable, AcceptsDocumentedForms) {
  const DateTextCase& c = GetParam();
  const auto parsed = ParseDate(c.text);
  EXPECT_EQ(IsDate(Variant(c.text)), c.parts.has_value()) << c.text;
  // Has to stop the test on a mismatch: the comparison below dereferences c.parts after checking
  // parsed alone.
  ASSERT_EQ(parsed.has_value(), c.parts.has_value()) << c.text;
  if (parsed) {
    EXPECT_EQ(PartsOf(*parsed), *c.parts) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseDateTable,
    ::testing::Values(
        DateTextCase{"2004-05-01", Parts{2004, 5, 1}}, DateTextCase{" 2004-05-01 ", Parts{2004, 5, 1}},
        DateTextCase{"2004-02-29", Parts{2004, 2, 29}}, DateTextCase{"2000-02-29", Parts{2000, 2, 29}},
        DateTextCase{"2004-05-01 13:45", Parts{2004, 5, 1, 13, 45}},
        DateTextCase{"2004-05-01 13:45:30", Parts{2004, 5, 1, 13, 45, 30}},
        DateTextCase{"2004-05-01 13:45:30.123", Parts{2004, 5, 1, 13, 45, 30, 123}},
        DateTextCase{"2004-05-01T13:45:30", Parts{2004, 5, 1, 13, 45, 30}},
        DateTextCase{"2004-05-01T13:45:30.5", Parts{2004, 5, 1, 13, 45, 30, 500}},
        DateTextCase{"2004-05-01 9:05", Parts{2004, 5, 1, 9, 5}},
        DateTextCase{"0100-01-01", Parts{100, 1, 1}},
        DateTextCase{"9999-12-31 23:59:59", Parts{9999, 12, 31, 23, 59, 59}},
        DateTextCase{"13:45", Parts{1899, 12, 30, 13, 45}},
        DateTextCase{"13:45:30", Parts{1899, 12, 30, 13, 45, 30}}, DateTextCase{"0:00", Parts{1899, 12, 30}},
        DateTextCase{"5/1/2004", Parts{2004, 5, 1}}, DateTextCase{"05/01/2004", Parts{2004, 5, 1}},
        DateTextCase{"12/31/1999 23:59:59", Parts{1999, 12, 31, 23, 59, 59}},
        DateTextCase{"2/29/2004 8:30", Parts{2004, 2, 29, 8, 30}},
        // Not dates: invalid ranges, numbers, partial or foreign forms.
        DateTextCase{"2003-02-29", std::nullopt}, DateTextCase{"1900-02-29", std::nullopt},
        DateTextCase{"2004-13-01", std::nullopt}, DateTextCase{"2004-00-10", std::nullopt},
        DateTextCase{"2004-04-31", std::nullopt}, DateTextCase{"2004-05-00", std::nullopt},
        DateTextCase{"2004-05-01 24:00", std::nullopt}, DateTextCase{"2004-05-01 12:60", std::nullopt},
        DateTextCase{"2004-05-01 12:30:60", std::nullopt},
        DateTextCase{"2004-05-01 12:30:00.1234", std::nullopt}, DateTextCase{"2004-05-01T", std::nullopt},
        DateTextCase{"2004-05-01x", std::nullopt}, DateTextCase{"2004-5-1", std::nullopt},
        DateTextCase{"0099-12-31", std::nullopt}, DateTextCase{"25:00", std::nullopt},
        DateTextCase{"13:5", std::nullopt}, DateTextCase{"13:45:30.5", std::nullopt},
        DateTextCase{"2/30/2004", std::nullopt}, DateTextCase{"13/1/2004", std::nullopt},
        DateTextCase{"5/1/04", std::nullopt}, DateTextCase{"5/1/2004 25:00", std::nullopt},
        DateTextCase{"12", std::nullopt}, DateTextCase{"38108", std::nullopt}, DateTextCase{"", std::nullopt},
        DateTextCase{"May 1, 2004", std::nullopt}, DateTextCase{"01.05.2004", std::nullopt}));

TEST(IsDate, OnlyDatesAndDateTexts) {
  EXPECT_TRUE(IsDate(Variant(Date{38108})));
  // The same serial as a plain number isn't a date: the kind decides, not the value.
  EXPECT_FALSE(IsDate(Variant(38108)));
  EXPECT_FALSE(IsDate(Variant(12.0)));
  EXPECT_FALSE(IsDate(Variant()));
  EXPECT_FALSE(IsDate(Variant::Null()));
  EXPECT_FALSE(IsDate(Variant(true)));
}

// FormatDate leaves out a midnight time and zero milliseconds, while the ISO form writes the time
// even at midnight. Milliseconds are padded to three digits, so 5 becomes .005, and passing false
// drops them.
TEST(FormatDate, FixedForms) {
  EXPECT_EQ(FormatDate(Date{0}), "1899-12-30");
  EXPECT_EQ(FormatDate(Date{0.5}), "1899-12-30 12:00:00");
  EXPECT_EQ(FormatDate(Date{-1.5}), "1899-12-29 12:00:00");
  EXPECT_EQ(FormatDate(Date::FromParts(2004, 5, 1, 13, 45, 30, 123)), "2004-05-01 13:45:30.123");
  EXPECT_EQ(FormatDate(Date::FromParts(100, 1, 1, 0, 0, 1)), "0100-01-01 00:00:01");
  EXPECT_EQ(FormatIsoDateTime(Date::FromParts(2004, 5, 1)), "2004-05-01T00:00:00");
  EXPECT_EQ(FormatIsoDateTime(Date::FromParts(2004, 5, 1, 13, 45, 30, 5)), "2004-05-01T13:45:30.005");
  EXPECT_EQ(FormatIsoDateTime(Date::FromParts(2004, 5, 1, 13, 45, 30, 5), false), "2004-05-01T13:45:30");
}

TEST(FormatDate, WrittenFormsReadBack) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> day(-657434, 2958465);
  std::uniform_int_distribution<int> msOfDay(0, 86399999);
  for (int i = 0; i < 20000; ++i) {
    Parts p{};
    Date{static_cast<double>(day(rng))}.ToParts(p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms);
    // Every fourth sample is midnight, so that the short date-only form is read back too; random
    // times would hardly produce it.
    const int ms = i % 4 == 0 ? 0 : msOfDay(rng);
    // The whole time of day goes in as milliseconds and relies on FromParts to carry it into
    // hours, minutes and seconds.
    const Date d = Date::FromParts(p.y, p.mo, p.d, 0, 0, 0, ms);
    const auto viaFormat = ParseDate(FormatDate(d));
    const auto viaIso = ParseDate(FormatIsoDateTime(d));
    ASSERT_TRUE(viaFormat && viaIso) << FormatDate(d);
    ASSERT_EQ(PartsOf(*viaFormat), PartsOf(d)) << FormatDate(d);
    ASSERT_EQ(PartsOf(*viaIso), PartsOf(d)) << FormatIsoDateTime(d);
  }
}

}  // namespace
}  // namespace tw
