#include "components/helpers/number_tools.h"

#include <gtest/gtest.h>

#include <limits>

namespace tw {
namespace {

struct ToLongCase {
  const char* name;
  Variant value;
  Long expected;
};

class NumberToolsToLong : public ::testing::TestWithParam<ToLongCase> {};

TEST_P(NumberToolsToLong, GivesExpectedLong) {
  EXPECT_EQ(NumberTools::Instance().ToLong(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NumberToolsToLong,
    ::testing::Values(ToLongCase{"Long", Variant(10057), 10057}, ToLongCase{"Negative", Variant(-3), -3},
                      ToLongCase{"Integer", Variant(Integer{12}), 12},
                      ToLongCase{"DoubleHalfToEven", Variant(2.5), 2},
                      ToLongCase{"DoubleHalfUp", Variant(3.5), 4},
                      ToLongCase{"NumericText", Variant(" 42 "), 42},
                      ToLongCase{"DecimalText", Variant("7.5"), 8}, ToLongCase{"True", Variant(true), -1},
                      ToLongCase{"False", Variant(false), 0}, ToLongCase{"Null", Variant::Null(), 0},
                      ToLongCase{"Empty", Variant(), 0}, ToLongCase{"EmptyText", Variant(""), 0},
                      ToLongCase{"Word", Variant("abc"), 0}, ToLongCase{"List", Variant(List{Variant(1)}), 0},
                      ToLongCase{"TooLarge", Variant(std::int64_t{5000000000}), 0},
                      ToLongCase{"LargestLong", Variant(std::int64_t{2147483647}), 2147483647}),
    [](const ::testing::TestParamInfo<ToLongCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tw
