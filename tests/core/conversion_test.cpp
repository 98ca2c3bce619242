// Strict conversions of Variant: rounding, range checks, text parsing and the Null/Empty rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/raised_error.h"
#include "core/error.h"
#include "core/variant.h"

namespace tw {
namespace {

using tw::test::ErrorNumberOf;

// Expected outcome of a conversion: a value, or the number of the error raised.
struct LongCase {
  Variant input;
  // When set, ToLong must return exactly this; when nullopt, ToLong must raise the number held in
  // error, which is ignored otherwise.
  std::optional<Long> value;
  Long error = 0;
};

// The leading :: on testing is needed: inside tw the bare name finds tw::testing, the project's
// helper namespace, before the one from GoogleTest.
class ToLongTable : public ::testing::TestWithParam<LongCase> {};

TEST_P(ToLongTable, ConvertsOrRaises) {
  const LongCase& c = GetParam();
  if (c.value) {
    EXPECT_EQ(c.input.ToLong(), *c.value);
  } else {
    // The conversion sits in a lambda so that it runs, and raises, inside ErrorNumberOf, which
    // hands back the number to compare.
    EXPECT_EQ(ErrorNumberOf([&] { (void)c.input.ToLong(); }), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HalfToEvenAndErrors, ToLongTable,
    ::testing::Values(
        LongCase{Variant(2.5), 2}, LongCase{Variant(3.5), 4}, LongCase{Variant(-2.5), -2},
        LongCase{Variant(-3.5), -4}, LongCase{Variant(0.5), 0}, LongCase{Variant(-0.5), 0},
        LongCase{Variant(1.5), 2}, LongCase{Variant(2.4999999), 2}, LongCase{Variant(2.5000001), 3},
        LongCase{Variant(-7.0), -7}, LongCase{Variant(2147483646.5), 2147483646},
        LongCase{Variant(-2147483648.5), std::numeric_limits<Long>::min()},
        LongCase{Variant(2147483647.5), std::nullopt, errnum::Overflow},
        LongCase{Variant(-2147483649.5), std::nullopt, errnum::Overflow},
        LongCase{Variant(1e300), std::nullopt, errnum::Overflow},
        LongCase{Variant(std::numeric_limits<double>::quiet_NaN()), std::nullopt, errnum::Overflow},
        LongCase{Variant(std::int64_t{2147483648}), std::nullopt, errnum::Overflow},
        LongCase{Variant(std::int64_t{-2147483648}), std::numeric_limits<Long>::min()},
        LongCase{Variant(Integer{-12}), -12},
        // Currency rounds half to even at the integer too.
        LongCase{Variant(Currency{25000}), 2}, LongCase{Variant(Currency{35000}), 4},
        LongCase{Variant(Currency{-25000}), -2}, LongCase{Variant(Currency{25001}), 3},
        LongCase{Variant(Date{1.5}), 2}, LongCase{Variant(true), -1}, LongCase{Variant(false), 0},
        LongCase{Variant(), 0}, LongCase{Variant::Null(), std::nullopt, errnum::InvalidUseOfNull},
        // Text is trimmed and read as a number, exactly (no binary rounding on the way).
        LongCase{Variant("12"), 12}, LongCase{Variant("  12  "), 12}, LongCase{Variant("-3.5"), -4},
        LongCase{Variant("2.5"), 2}, LongCase{Variant("2.50000000000000001"), 3},
        LongCase{Variant("1e3"), 1000}, LongCase{Variant("+7"), 7},
        LongCase{Variant("2147483647"), 2147483647},
        LongCase{Variant("2147483648"), std::nullopt, errnum::Overflow},
        LongCase{Variant("99999999999999999999999"), std::nullopt, errnum::Overflow},
        LongCase{Variant("12a"), std::nullopt, errnum::TypeMismatch},
        LongCase{Variant(""), std::nullopt, errnum::TypeMismatch},
        LongCase{Variant("   "), std::nullopt, errnum::TypeMismatch},
        LongCase{Variant("&H10"), std::nullopt, errnum::TypeMismatch},
        LongCase{Variant("True"), std::nullopt, errnum::TypeMismatch},
        LongCase{Variant(List{}), std::nullopt, errnum::TypeMismatch},
        LongCase{Variant(Bytes{1, 2}), std::nullopt, errnum::TypeMismatch}));

TEST(ToInteger, RangeIsSixteenBits) {
  EXPECT_EQ(Variant(32766.5).ToInteger(), 32766);
  EXPECT_EQ(Variant(-32768).ToInteger(), -32768);
  EXPECT_EQ(Variant("-32768").ToInteger(), -32768);
  // A tie between 32767 and 32768. The even one is 32768, one past the maximum, so it overflows,
  // while 32766.5 above settles on 32766.
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(32767.5).ToInteger(); }), errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(32768).ToInteger(); }), errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("32768").ToInteger(); }), errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("x").ToInteger(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant::Null().ToInteger(); }), errnum::InvalidUseOfNull);
}

TEST(ToLongLong, FullRangeFromTextIsExact) {
  EXPECT_EQ(Variant("9223372036854775807").ToLongLong(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Variant("-9223372036854775808").ToLongLong(), std::numeric_limits<std::int64_t>::min());
  // This is 2^53 + 1. The nearest doubles are 9007199254740992 and 9007199254740994, so a detour
  // through double would change the last digit.
  EXPECT_EQ(Variant("9007199254740993").ToLongLong(), 9007199254740993);  // not a double
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("9223372036854775808").ToLongLong(); }), errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(9.3e18).ToLongLong(); }), errnum::Overflow);
  // The literal has no exact double and becomes 2^63, one more than the largest int64. A check
  // written as value > max would miss it, because max itself turns into 2^63 in that comparison.
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(9223372036854775807.0).ToLongLong(); }), errnum::Overflow);
  // The lower bound differs: -2^63 is both an exact double and the smallest int64, so it has to be
  // accepted.
  EXPECT_EQ(Variant(-9223372036854775808.0).ToLongLong(), std::numeric_limits<std::int64_t>::min());
  // The largest Currency is 922337203685477.5807, and a fraction above one half rounds up.
  EXPECT_EQ(Variant(Currency{std::numeric_limits<std::int64_t>::max()}).ToLongLong(), 922337203685478);
}

TEST(ToDouble, TextAndOtherKinds) {
  EXPECT_EQ(Variant("1e5").ToDouble(), 100000.0);
  EXPECT_EQ(Variant(".5").ToDouble(), 0.5);
  EXPECT_EQ(Variant(" -3.5 ").ToDouble(), -3.5);
  EXPECT_EQ(Variant("1E-07").ToDouble(), 1e-7);
  EXPECT_EQ(Variant(Currency{26352300}).ToDouble(), 2635.23);
  EXPECT_EQ(Variant(Date{38046.25}).ToDouble(), 38046.25);
  EXPECT_EQ(Variant(true).ToDouble(), -1.0);
  EXPECT_EQ(Variant().ToDouble(), 0.0);
  EXPECT_EQ(Variant("1e-400").ToDouble(), 0.0);  // underflow reads as zero
  // Beyond the largest double, about 1.8e308. Overflow raises, although the underflow in the line
  // above doesn't.
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("1e400").ToDouble(); }), errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("1,5").ToDouble(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("2004-05-01").ToDouble(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant::Null().ToDouble(); }), errnum::InvalidUseOfNull);
}

TEST(ToCurrency, FourDecimalsHalfToEven) {
  EXPECT_EQ(Variant("2635.23").ToCurrency().scaled, 26352300);
  EXPECT_EQ(Variant("0.00005").ToCurrency().scaled, 0);
  EXPECT_EQ(Variant("0.00015").ToCurrency().scaled, 2);
  EXPECT_EQ(Variant("-0.00015").ToCurrency().scaled, -2);
  EXPECT_EQ(Variant("922337203685477.5807").ToCurrency().scaled, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Variant("-922337203685477.5808").ToCurrency().scaled, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("922337203685477.5808").ToCurrency(); }), errnum::Overflow);
  EXPECT_EQ(Variant(2.00005).ToCurrency().scaled, 20000);  // the double as written, not its binary tail
  EXPECT_EQ(Variant(2.00015).ToCurrency().scaled, 20002);
  EXPECT_EQ(Variant(0.1).ToCurrency().scaled, 1000);
  EXPECT_EQ(Variant(-1).ToCurrency().scaled, -10000);
  EXPECT_EQ(Variant(true).ToCurrency().scaled, -10000);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(std::int64_t{922337203685478}).ToCurrency(); }),
            errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Currency::FromDouble(1e20); }), errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Currency::FromDouble(std::numeric_limits<double>::infinity()); }),
            errnum::Overflow);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("abc").ToCurrency(); }), errnum::TypeMismatch);
}

struct BoolCase {
  Variant input;
  std::optional<bool> value;
  Long error = 0;
};

class ToBoolTable : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ToBoolTable, ConvertsOrRaises) {
  const BoolCase& c = GetParam();
  // Tests whether a value is present, not whether it is true: a row that expects false also takes
  // this branch, and *c.value then reads the bool.
  if (c.value) {
    EXPECT_EQ(c.input.ToBool(), *c.value);
  } else {
    EXPECT_EQ(ErrorNumberOf([&] { (void)c.input.ToBool(); }), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WordsNumbersAndErrors, ToBoolTable,
    ::testing::Values(BoolCase{Variant("True"), true}, BoolCase{Variant("false"), false},
                      BoolCase{Variant(" TRUE "), true}, BoolCase{Variant("fAlSe"), false},
                      BoolCase{Variant("0"), false}, BoolCase{Variant("1"), true},
                      BoolCase{Variant("-1"), true}, BoolCase{Variant("0.0"), false},
                      BoolCase{Variant("0.5"), true}, BoolCase{Variant("0e10"), false},
                      BoolCase{Variant(" 2 "), true}, BoolCase{Variant(0), false}, BoolCase{Variant(2), true},
                      BoolCase{Variant(0.0), false}, BoolCase{Variant(-0.1), true},
                      BoolCase{Variant(Currency{0}), false}, BoolCase{Variant(Currency{1}), true},
                      BoolCase{Variant(true), true}, BoolCase{Variant(), false},
                      BoolCase{Variant::Null(), std::nullopt, errnum::InvalidUseOfNull},
                      BoolCase{Variant("yes"), std::nullopt, errnum::TypeMismatch},
                      BoolCase{Variant("Truex"), std::nullopt, errnum::TypeMismatch},
                      BoolCase{Variant(""), std::nullopt, errnum::TypeMismatch},
                      BoolCase{Variant(List{Variant(1)}), std::nullopt, errnum::TypeMismatch}));

// The two functions differ on Null: the member ToStr raises, while the free function ToText
// returns empty text. For Empty both give empty text.
TEST(ToStr, NullIsAnErrorEmptyIsEmptyText) {
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant::Null().ToStr(); }), errnum::InvalidUseOfNull);
  EXPECT_EQ(Variant().ToStr(), "");
  EXPECT_EQ(ToText(Variant::Null()), "");
  EXPECT_EQ(ToText(Variant()), "");
  EXPECT_EQ(ToText(Variant(5)), "5");
  EXPECT_EQ(ToText(Variant("")), "");
}

TEST(ToStr, FixedFormsOfEachKind) {
  EXPECT_EQ(Variant(Integer{-5}).ToStr(), "-5");
  EXPECT_EQ(Variant(2147483647).ToStr(), "2147483647");
  // Written as -max - 1 because 9223372036854775808 doesn't fit a signed 64-bit literal, and the
  // minus sign would apply only after that.
  EXPECT_EQ(Variant(std::int64_t{-9223372036854775807 - 1}).ToStr(), "-9223372036854775808");
  EXPECT_EQ(Variant(1234.5).ToStr(), "1234.5");
  EXPECT_EQ(Variant(Currency{26352300}).ToStr(), "2635.23");
  EXPECT_EQ(Variant(true).ToStr(), "True");
  EXPECT_EQ(Variant(false).ToStr(), "False");
  EXPECT_EQ(Variant(Date{38108.5}).ToStr(), "2004-05-01 12:00:00");
  // Bytes become text one for one, including the zero byte. The expected string needs its explicit
  // length 3; built from the pointer alone it would stop after the first letter.
  EXPECT_EQ(Variant(Bytes{'a', 0, 'b'}).ToStr(), std::string("a\0b", 3));
  EXPECT_EQ(Variant("text").ToStr(), "text");
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(List{}).ToStr(); }), errnum::TypeMismatch);
}

TEST(ToDate, NumbersTextAndErrors) {
  EXPECT_EQ(Variant(38108).ToDate().days, 38108.0);
  EXPECT_EQ(Variant("2004-05-01").ToDate().days, 38108.0);
  EXPECT_EQ(Variant().ToDate().days, 0.0);
  // Numeric text isn't read as a serial day, unlike the number 38108 above.
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("12").ToDate(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("2004-02-30").ToDate(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(1e10).ToDate(); }), errnum::Overflow);
  // Boolean is refused here, although the numeric conversions take True as -1.
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(true).ToDate(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant::Null().ToDate(); }), errnum::InvalidUseOfNull);
}

TEST(VariantKinds, TypeCodesAndAccessors) {
  EXPECT_EQ(Variant().Type(), VarType::Empty);
  EXPECT_EQ(Variant::Null().Type(), VarType::Null);
  EXPECT_EQ(Variant(Integer{1}).Type(), VarType::Integer);
  EXPECT_EQ(Variant(1).Type(), VarType::Long);
  EXPECT_EQ(Variant(std::int64_t{1}).Type(), VarType::LongLong);
  EXPECT_EQ(Variant(1.0).Type(), VarType::Double);
  EXPECT_EQ(Variant(Currency{}).Type(), VarType::Currency);
  EXPECT_EQ(Variant(Date{}).Type(), VarType::Date);
  EXPECT_EQ(Variant(true).Type(), VarType::Boolean);
  EXPECT_EQ(Variant("").Type(), VarType::String);
  EXPECT_EQ(Variant(List{}).Type(), VarType::List);
  EXPECT_EQ(Variant(Bytes{}).Type(), VarType::Bytes);
  EXPECT_EQ(Variant(ObjectPtr{}).Type(), VarType::Object);
  // The answer goes by the kind, not by whether a conversion would work: Boolean, Date and the
  // text 1 can be converted to a number but aren't number types.
  EXPECT_TRUE(Variant(Currency{}).IsNumberType());
  EXPECT_FALSE(Variant(true).IsNumberType());
  EXPECT_FALSE(Variant(Date{}).IsNumberType());
  EXPECT_FALSE(Variant("1").IsNumberType());
  EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).Str(), "");
  // Str, AsBytes and AsObject read the stored kind without converting, so a number raises here
  // where ToStr would write it out.
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant(1).Str(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("x").AsBytes(); }), errnum::TypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { (void)Variant("x").AsObject(); }), errnum::TypeMismatch);
}

struct Probe : Object {
  int tag = 7;
};

TEST(VariantKinds, ObjectCast) {
  const Variant v(ObjectPtr(std::make_shared<Probe>()));
  ASSERT_NE(v.ObjectAs<Probe>(), nullptr);
  EXPECT_EQ(v.ObjectAs<Probe>()->tag, 7);
  // On a variant that holds no object the typed cast returns null, where AsObject above raises a
  // type mismatch.
  EXPECT_EQ(Variant("x").ObjectAs<Probe>(), nullptr);
}

struct NumericCase {
  Variant input;
  bool numeric;
};

class IsNumericTable : public ::testing::TestWithParam<NumericCase> {};

// ToText labels a failing row because ToStr would raise on the Null one.
TEST_P(IsNumericTable, Classifies) {
  EXPECT_EQ(IsNumeric(GetParam().input), GetParam().numeric) << ToText(GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IsNumericTable,
    ::testing::Values(NumericCase{Variant(), true}, NumericCase{Variant::Null(), false},
                      NumericCase{Variant(true), true}, NumericCase{Variant(5), true},
                      NumericCase{Variant(2.5), true}, NumericCase{Variant(Currency{1}), true},
                      NumericCase{Variant(Date{1}), false}, NumericCase{Variant("12"), true},
                      NumericCase{Variant(" 12 "), true}, NumericCase{Variant("1e5"), true},
                      NumericCase{Variant("1E+20"), true}, NumericCase{Variant("-3.5"), true},
                      NumericCase{Variant(".5"), true}, NumericCase{Variant("5."), true},
                      NumericCase{Variant("+5"), true}, NumericCase{Variant("12a"), false},
                      NumericCase{Variant(""), false}, NumericCase{Variant(" "), false},
                      NumericCase{Variant("&H10"), false}, NumericCase{Variant("1e"), false},
                      NumericCase{Variant("e5"), false}, NumericCase{Variant("."), false},
                      NumericCase{Variant("-"), false}, NumericCase{Variant("1,000"), false},
                      NumericCase{Variant("1 000"), false}, NumericCase{Variant("\t12"), false},
                      NumericCase{Variant("NaN"), false}, NumericCase{Variant("inf"), false},
                      NumericCase{Variant("1e400"), false}, NumericCase{Variant("True"), false},
                      NumericCase{Variant("2004-05-01"), false}, NumericCase{Variant(List{}), false},
                      NumericCase{Variant(Bytes{'1'}), false}));

}  // namespace
}  // namespace tw
