/*
 * Runs a quick pass over number, text and date conversions, case-insensitive equality and
 * dictionary keys, with one or a few values for each.
 */
#include <gtest/gtest.h>

#include "core/dictionary.h"
#include "core/error.h"
#include "core/text.h"
#include "core/variant.h"

namespace tw {
namespace {

TEST(VariantSmoke, BasicConversions) {
  // Ties round to the even neighbour: 2.5 gives 2, but 3.5 gives 4.
  EXPECT_EQ(Variant(2.5).ToLong(), 2);
  EXPECT_EQ(Variant(3.5).ToLong(), 4);
  EXPECT_EQ(Variant("12").ToLong(), 12);
  EXPECT_EQ(Variant(0.1).ToStr(), "0.1");
  EXPECT_EQ(Variant(1e20).ToStr(), "1E+20");
  EXPECT_EQ(Variant(1.5e-7).ToStr(), "1.5E-07");
  EXPECT_EQ(ToText(Variant::Null()), "");
  EXPECT_TRUE(Equals(Variant("ÄBC"), Variant("äbc"), CompareMethod::Text));
  EXPECT_EQ(FormatDate(Date::FromParts(2004, 2, 29, 13, 5, 7)), "2004-02-29 13:05:07");
  Dictionary d(CompareMethod::Text);
  d.Add("Key", 1);
  EXPECT_TRUE(d.Exists("KEY"));
}

}  // namespace
}  // namespace tw
