// Comparison of values across kinds and compare methods.
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "common/raised_error.h"
#include "core/error.h"
#include "core/variant.h"

namespace tw {
namespace {

using tw::test::ErrorNumberOf;

// Opposite signs, so negating an expected value gives the result for swapped operands.
constexpr int kLess = -1, kEqual = 0, kGreater = 1;

int SignOf(std::strong_ordering o) {
  return o < 0 ? kLess : o > 0 ? kGreater : kEqual;
}

// One pair of values with its expected results. The pair is listed in one order only, because the
// test also swaps it.
struct CompareCase {
  // Shown in failure messages. It cannot serve as the test's own name, which may hold only
  // letters, digits and underscores.
  const char* name;
  Variant a, b;
  // Binary goes by UTF-16 code units: "a" is 97 and "B" is 66, so "a" is greater.
  int binary;  // expected sign with CompareMethod::Binary
  // Text ignores case, so "a" comes before "B". Folding may change the length: "Straße" becomes
  // "strasse" and equals "STRASSE". Accents still count.
  int text;    // with CompareMethod::Text
};

class CompareTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTable, BothMethodsAndBothOrders) {
  const CompareCase& c = GetParam();
  const auto bin = Compare(c.a, c.b, CompareMethod::Binary);
  const auto txt = Compare(c.a, c.b, CompareMethod::Text);
  // Neither operand is Null in the table, so both results must exist. The lines below dereference
  // them, which is undefined for an empty optional.
  ASSERT_TRUE(bin && txt);
  EXPECT_EQ(SignOf(*bin), c.binary) << c.name;
  EXPECT_EQ(SignOf(*txt), c.text) << c.name;
  // Swapping the operands mirrors the result.
  EXPECT_EQ(SignOf(*Compare(c.b, c.a, CompareMethod::Binary)), -c.binary) << c.name;
  EXPECT_EQ(SignOf(*Compare(c.b, c.a, CompareMethod::Text)), -c.text) << c.name;
  // Equals has to agree with Compare, which guards against two separate sets of rules.
  EXPECT_EQ(Equals(c.a, c.b, CompareMethod::Text), c.text == kEqual) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CompareTable,
    ::testing::Values(
        CompareCase{"long<long", Variant(1), Variant(2), kLess, kLess},
        CompareCase{"long=double", Variant(2), Variant(2.0), kEqual, kEqual},
        CompareCase{"long=currency", Variant(3), Variant(Currency{30000}), kEqual, kEqual},
        CompareCase{"currency>integer", Variant(Currency{25000}), Variant(Integer{2}), kGreater, kGreater},
        CompareCase{"neg currency>long", Variant(Currency{-25000}), Variant(-3), kGreater, kGreater},
        CompareCase{"neg currency<long", Variant(Currency{-25000}), Variant(-2), kLess, kLess},
        CompareCase{"currency=double", Variant(Currency{5000}), Variant(0.5), kEqual, kEqual},
        CompareCase{"int64 beyond double", Variant(std::int64_t{9007199254740993}),
                    Variant(9007199254740992.0), kGreater, kGreater},
        CompareCase{"true=-1", Variant(true), Variant(-1), kEqual, kEqual},
        CompareCase{"false=0", Variant(false), Variant(0.0), kEqual, kEqual},
        CompareCase{"true<false", Variant(true), Variant(false), kLess, kLess},
        CompareCase{"date=days", Variant(Date{1.5}), Variant(1.5), kEqual, kEqual},
        CompareCase{"date<date", Variant(Date{1}), Variant(Date{2}), kLess, kLess},
        CompareCase{"empty=empty", Variant(), Variant(), kEqual, kEqual},
        CompareCase{"empty=0", Variant(), Variant(0), kEqual, kEqual},
        CompareCase{"empty>-1", Variant(), Variant(-1), kGreater, kGreater},
        CompareCase{"empty=false", Variant(), Variant(false), kEqual, kEqual},
        CompareCase{"empty=emptytext", Variant(), Variant(""), kEqual, kEqual},
        CompareCase{"empty<text", Variant(), Variant("0"), kLess, kLess},
        CompareCase{"case", Variant("abc"), Variant("ABC"), kGreater, kEqual},
        CompareCase{"text order", Variant("a"), Variant("B"), kGreater, kLess},
        CompareCase{"prefix", Variant("ab"), Variant("abc"), kLess, kLess},
        CompareCase{"umlaut case", Variant("ÄBC"), Variant("äbc"), kLess, kEqual},
        CompareCase{"accent significant", Variant("é"), Variant("e"), kGreater, kGreater},
        CompareCase{"full folding", Variant("Straße"), Variant("STRASSE"), kGreater, kEqual},
        CompareCase{"greek", Variant("ΣΊΣΥΦΟΣ"), Variant("σίσυφος"), kLess, kEqual},
        // UTF-16 order: U+FF21 sorts after a surrogate pair although its UTF-8 bytes are smaller.
        CompareCase{"utf16 order", Variant("\uFF21"), Variant("\U0001F600"), kGreater, kGreater},
        // A number and a numeric text compare as numbers ...
        CompareCase{"10 vs '9'", Variant(10), Variant("9"), kGreater, kGreater},
        CompareCase{"10 vs ' 10 '", Variant(10), Variant(" 10 "), kEqual, kEqual},
        CompareCase{"2.5 vs '2.5'", Variant(2.5), Variant("2.5"), kEqual, kEqual},
        CompareCase{"currency vs '0.1'", Variant(Currency{1000}), Variant("0.1"), kEqual, kEqual},
        CompareCase{"int64 vs exact text", Variant(std::int64_t{9007199254740993}),
                    Variant("9007199254740992"), kGreater, kGreater},
        // ... a number and any other text as texts (the number in its fixed form).
        CompareCase{"10 vs 'abc'", Variant(10), Variant("abc"), kLess, kLess},
        CompareCase{"true vs 'true'", Variant(true), Variant("true"), kLess, kEqual},
        CompareCase{"5 vs ''", Variant(5), Variant(""), kGreater, kGreater},
        // A Date and a date text compare as dates.
        CompareCase{"date vs iso", Variant(Date{38108}), Variant("2004-05-01"), kEqual, kEqual},
        CompareCase{"date vs us", Variant(Date{38108}), Variant("5/1/2004"), kEqual, kEqual},
        CompareCase{"date vs later", Variant(Date{38108}), Variant("2004-05-01 00:00:01"), kLess, kLess},
        CompareCase{"bytes as text", Variant(Bytes{'a', 'b'}), Variant("ab"), kEqual, kEqual}),
    [](const ::testing::TestParamInfo<CompareCase>& p) { return "case" + std::to_string(p.index); });

// A Null on either side gives an empty optional, not an ordering, so callers must test the result
// before they use it.
TEST(Compare, NullGivesNoResult) {
  EXPECT_FALSE(Compare(Variant::Null(), Variant(1)).has_value());
  EXPECT_FALSE(Compare(Variant("a"), Variant::Null()).has_value());
  EXPECT_FALSE(Compare(Variant::Null(), Variant::Null()).has_value());
  // Equals returns a plain bool, so the missing result becomes false and Null does not even equal
  // itself.
  EXPECT_FALSE(Equals(Variant::Null(), Variant::Null()));
  // Null and Empty are different: Empty equals 0 and an empty text, Null equals nothing.
  EXPECT_FALSE(Equals(Variant::Null(), Variant()));
}

TEST(Compare, ListsAndObjectsCannotBeCompared) {
  // The call sits in a lambda so that ErrorNumberOf can run it and return the number of the error
  // raised.
  EXPECT_EQ(ErrorNumberOf([] { (void)Compare(Variant(List{}), Variant(1)); }), errnum::TypeMismatch);
  // The object pointer is null, yet the error is the same: the kind of the value decides, not what
  // it points to.
  EXPECT_EQ(ErrorNumberOf([] { (void)Compare(Variant("a"), Variant(ObjectPtr{})); }), errnum::TypeMismatch);
}

}  // namespace
}  // namespace tw
