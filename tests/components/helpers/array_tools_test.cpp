/*
 * Checks how ArrayTools appends to, searches and joins lists held in a Variant, with cases for
 * values that are not lists, for empty slots and for Null.
 */
#include "components/helpers/array_tools.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

const ArrayTools& Tools() {
  return ArrayTools::Instance();
}

TEST(ArrayToolsTest, AddElementAppendsAndStartsAList) {
  Variant list;  // not a list yet
  // The last argument decides about a value that is no list: true starts a new list with the
  // element, while false refuses and leaves the value as it was, as the text below shows.
  EXPECT_TRUE(Tools().AddElement(list, Variant("1"), true));
  EXPECT_TRUE(Tools().AddElement(list, Variant(2), true));
  ASSERT_TRUE(list.IsList());
  ASSERT_EQ(list.UBound(), 1);
  EXPECT_EQ(list.AsList()[0].Str(), "1");
  EXPECT_EQ(list.AsList()[1].ToLong(), 2);

  Variant text("not a list");
  EXPECT_FALSE(Tools().AddElement(text, Variant(1), false));
  EXPECT_EQ(text.Str(), "not a list");

  Variant empty{List{}};
  // An empty list is already a list, so false still lets Null in as its first element, and the
  // upper bound goes from -1 to 0.
  EXPECT_TRUE(Tools().AddElement(empty, Variant::Null(), false));
  EXPECT_EQ(empty.UBound(), 0);
  EXPECT_TRUE(empty.AsList()[0].IsNull());
}

TEST(ArrayToolsTest, IsInArrayComparesTextsWithoutCase) {
  const Variant list{List{Variant("ABC"), Variant(10), Variant(), Variant::Null(), Variant("")}};
  EXPECT_TRUE(Tools().IsInArray(Variant("abc"), list));
  // The text 10 finds the number 10, so values of different types can match through their texts.
  EXPECT_TRUE(Tools().IsInArray(Variant("10"), list));
  EXPECT_TRUE(Tools().IsInArray(Variant(10), list));
  EXPECT_TRUE(Tools().IsInArray(Variant(""), list));  // the empty text element
  EXPECT_FALSE(Tools().IsInArray(Variant("AB"), list));
  // Null and Empty find nothing, although the list holds both.
  EXPECT_FALSE(Tools().IsInArray(Variant::Null(), list));
  EXPECT_FALSE(Tools().IsInArray(Variant(), list));
  EXPECT_FALSE(Tools().IsInArray(Variant("abc"), Variant()));  // no list
  EXPECT_FALSE(Tools().IsInArray(Variant("abc"), Variant("abc")));
  // Empty slots are not matched by an empty text.
  EXPECT_FALSE(Tools().IsInArray(Variant(""), Variant(List{Variant(), Variant::Null()})));
}

TEST(ArrayToolsTest, JoinListsKeepsOrderAndTreatsNoListAsEmpty) {
  const Variant a{List{Variant(1), Variant(2)}};
  const Variant b{List{Variant(3)}};
  auto joined = Tools().JoinLists(a, b);
  ASSERT_TRUE(joined.IsList());
  ASSERT_EQ(joined.UBound(), 2);
  EXPECT_EQ(joined.AsList()[2].ToLong(), 3);
  EXPECT_EQ(a.UBound(), 1);  // inputs unchanged
  EXPECT_EQ(Tools().JoinLists(Variant(), b).UBound(), 0);
  EXPECT_EQ(Tools().JoinLists(a, Variant("x")).UBound(), 1);
  auto none = Tools().JoinLists(Variant(), Variant());
  EXPECT_TRUE(none.IsList());
  EXPECT_EQ(none.UBound(), -1);
}

}  // namespace
}  // namespace tw
