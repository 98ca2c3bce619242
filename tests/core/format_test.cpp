// Fixed text forms of numbers: the Double and Currency forms and reading numbers back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <string>

#include "core/variant.h"

namespace tw {
namespace {

// Checks the text forms of Double and Currency values and the reading of numbers from text.
// DoubleCase pairs a value with its expected text and feeds the parameterized table, which pins
// single cases. Random tests then cover the ground between them: doubles go through FormatDouble
// and ParseNumber, currencies through FormatCurrency and a text Variant's ToCurrency, and both
// must come back equal. The generators have fixed seeds, so a failure can be repeated.
struct DoubleCase {
  double value;
  const char* text;
};

class FormatDoubleTable : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(FormatDoubleTable, WritesFixedForm) {
  EXPECT_EQ(FormatDouble(GetParam().value), GetParam().text);
}

// The text carries just the digits needed to read the same double back: 0.1 needs one,
// 0.30000000000000004 needs 17. Negative zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatDoubleTable,
    ::testing::Values(
        DoubleCase{3, "3"}, DoubleCase{0.1, "0.1"}, DoubleCase{-2.5, "-2.5"}, DoubleCase{1234.5, "1234.5"},
        DoubleCase{100, "100"}, DoubleCase{0, "0"}, DoubleCase{-0.0, "0"}, DoubleCase{1e20, "1E+20"},
        DoubleCase{1.5e-7, "1.5E-07"}, DoubleCase{-1.5e-7, "-1.5E-07"},
        // Plain form for 1E-4 <= |d| < 1E15, exponent form outside.
        DoubleCase{999999999999999, "999999999999999"}, DoubleCase{1e15, "1E+15"},
        DoubleCase{1e14, "100000000000000"}, DoubleCase{123456789012345.6, "123456789012345.6"},
        DoubleCase{0.0001, "0.0001"}, DoubleCase{0.000123, "0.000123"}, DoubleCase{0.00001, "1E-05"},
        DoubleCase{1.25e-5, "1.25E-05"}, DoubleCase{1.7976931348623157e308, "1.7976931348623157E+308"},
        DoubleCase{5e-324, "5E-324"}, DoubleCase{2.2250738585072014e-308, "2.2250738585072014E-308"},
        DoubleCase{0.30000000000000004, "0.30000000000000004"}, DoubleCase{1.0 / 3, "0.3333333333333333"}));

// Every finite double written by FormatDouble reads back to the same value, and the text has the
// fixed shape (no locale, no lowercase exponent, at least two exponent digits).
TEST(FormatDouble, RoundTripsThroughParseNumber) {
  // The first alternative is the plain form, the second the exponent form with one nonzero digit
  // before the point. Both forbid trailing zeros after the point. Three exponent digits are
  // allowed because doubles reach E+308 and E-324.
  const std::regex shape(R"(-?(0|[1-9][0-9]*)(\.[0-9]*[1-9])?|-?[1-9](\.[0-9]*[1-9])?E[+-][0-9]{2,3})");
  std::mt19937_64 rng(20240518);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> power(-30, 30);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    double d = 0;
    switch (i % 3) {
      case 0:
        d = std::bit_cast<double>(rng());
        break;  // any bit pattern
      case 1:
        d = unit(rng) * std::pow(10.0, power(rng));
        break;  // around the form switch
      default:
        // Rounds to a whole number of up to a million, then divides by 100, giving two-decimal
        // amounts between -10000 and 10000.
        d = std::round(unit(rng) * 1e6) / 100.0;
        break;  // money-like values
    }
    // Random bit patterns include infinities and NaNs, about 1 in 2048, which have no numeric text
    // to read back. The count checked after the loop makes sure that few values are skipped.
    if (!std::isfinite(d)) continue;
    const std::string text = FormatDouble(d);
    if (i % 25 == 0) {  // std::regex is slow; a sample of the shapes is enough
      ASSERT_TRUE(std::regex_match(text, shape)) << text;
    }
    const auto back = ParseNumber(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Compared by value, so a -0.0 written as "0" equals the 0.0 read back.
    ASSERT_EQ(*back, d) << text;
    ++checked;
  }
  EXPECT_GT(checked, 190000);
}

TEST(FormatDouble, NonFiniteValuesHaveNames) {
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(FormatDouble(-std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(FormatCurrency, UpToFourDecimalsNoTrailingZeros) {
  // Currency holds a whole number of ten-thousandths: 26352300 / 10000 = 2635.23.
  EXPECT_EQ(FormatCurrency(Currency{26352300}), "2635.23");
  EXPECT_EQ(FormatCurrency(Currency{0}), "0");
  EXPECT_EQ(FormatCurrency(Currency{10000}), "1");
  EXPECT_EQ(FormatCurrency(Currency{1}), "0.0001");
  EXPECT_EQ(FormatCurrency(Currency{-5000}), "-0.5");
  EXPECT_EQ(FormatCurrency(Currency{-10010}), "-1.001");
  EXPECT_EQ(FormatCurrency(Currency{std::numeric_limits<std::int64_t>::max()}), "922337203685477.5807");
  // The lowest value has no positive counterpart in 64 bits, so plain negation before writing the
  // digits would overflow.
  EXPECT_EQ(FormatCurrency(Currency{std::numeric_limits<std::int64_t>::min()}), "-922337203685477.5808");
}

TEST(FormatCurrency, RoundTripsThroughTextConversion) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Any 64-bit pattern is a valid Currency, so nothing is skipped. Values can have 19 digits,
    // more than a double holds, so the text conversion has to be exact.
    const Currency c{static_cast<std::int64_t>(rng())};
    ASSERT_EQ(Variant(FormatCurrency(c)).ToCurrency(), c) << FormatCurrency(c);
  }
}

TEST(ParseNumber, AcceptedAndRejectedForms) {
  EXPECT_EQ(ParseNumber(" 12 "), 12.0);
  EXPECT_EQ(ParseNumber("-12"), -12.0);
  EXPECT_EQ(ParseNumber("3.5"), 3.5);
  EXPECT_EQ(ParseNumber("1E+20"), 1e20);
  EXPECT_EQ(ParseNumber("1e-7"), 1e-7);
  EXPECT_EQ(ParseNumber(".5"), 0.5);
  EXPECT_EQ(ParseNumber("5."), 5.0);
  EXPECT_EQ(ParseNumber("+5"), 5.0);
  // Leading and trailing zeros are accepted: 0.0001 times 100 is 0.01.
  EXPECT_EQ(ParseNumber("000.000100e+2"), 0.01);
  // A number too small for a double reads as zero, while one too large, "1e400" in the list below,
  // is rejected.
  EXPECT_EQ(ParseNumber("1e-400"), 0.0);
  for (const char* bad : {"", " ", "12a", "a12", "1e", "1e+", "--1", "+-1", "1.2.3", "0x10", "&H10", "1_000",
                          "inf", "nan", "Infinity", "1e400", "- 1", "1 e5"}) {
    EXPECT_FALSE(ParseNumber(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tw
