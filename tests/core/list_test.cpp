// Lists and byte arrays held by Variants: bounds and copy-on-write value semantics.
#include <gtest/gtest.h>

#include <utility>

#include "common/raised_error.h"
#include "core/error.h"
#include "core/variant.h"

namespace tw {
namespace {

using tw::test::ErrorNumberOf;

// UBound is the element count minus one: -1 for no elements, 1 for two. An empty list is still a
// list, unlike an empty Variant, for which UBound raises a type mismatch.
TEST(VariantList, EmptyListIsAListWithUpperBoundMinusOne) {
  const Variant empty(List{});
  EXPECT_TRUE(empty.IsList());
  EXPECT_EQ(empty.UBound(), -1);
  EXPECT_EQ(Variant(List{Variant(1), Variant("a")}).UBound(), 1);
  for (const Variant& notList : {Variant(), Variant::Null(), Variant("a,b"), Variant(3), Variant(Bytes{1})}) {
    EXPECT_FALSE(notList.IsList());
    EXPECT_EQ(ErrorNumberOf([&] { (void)notList.UBound(); }), errnum::TypeMismatch);
    EXPECT_EQ(ErrorNumberOf([&] { (void)notList.AsList(); }), errnum::TypeMismatch);
  }
  Variant text("x");
  EXPECT_EQ(ErrorNumberOf([&] { (void)text.AsList(); }), errnum::TypeMismatch);  // non-const accessor too
}

TEST(VariantList, CopiesAreIndependentAfterAChange) {
  Variant a(List{Variant(1), Variant(2)});
  Variant b = a;
  // A copy shares the elements until one side changes them.
  EXPECT_EQ(&std::as_const(a).AsList(), &std::as_const(b).AsList());
  b.AsList()[0] = Variant("changed");
  b.AsList().push_back(Variant(3));
  EXPECT_EQ(std::as_const(a).AsList().size(), 2U);
  EXPECT_EQ(std::as_const(a).AsList()[0].ToLong(), 1);
  EXPECT_EQ(std::as_const(b).AsList()[0].Str(), "changed");
  EXPECT_EQ(b.UBound(), 2);
  // Changing the original leaves the copy alone as well.
  a.AsList()[1] = Variant(20);
  EXPECT_EQ(std::as_const(b).AsList()[1].ToLong(), 2);
}

TEST(VariantList, NestedListsKeepValueSemantics) {
  Variant inner(List{Variant("x")});
  Variant outer(List{inner});
  Variant copy = outer;
  // Each non-const AsList separates one level: the first gives copy its own outer list, the second
  // its own inner list, which outer and inner still shared.
  copy.AsList()[0].AsList()[0] = Variant("y");
  EXPECT_EQ(std::as_const(outer).AsList()[0].AsList()[0].Str(), "x");
  EXPECT_EQ(std::as_const(inner).AsList()[0].Str(), "x");
  EXPECT_EQ(std::as_const(copy).AsList()[0].AsList()[0].Str(), "y");
}

TEST(VariantList, SoleOwnerChangesInPlace) {
  Variant a(List{Variant(1)});
  const List* before = &std::as_const(a).AsList();
  a.AsList().push_back(Variant(2));
  // Compares the address of the List itself, not of its elements, so growth in push_back does not
  // matter. A needless copy would change it.
  EXPECT_EQ(&std::as_const(a).AsList(), before);
  Variant moved = std::move(a);
  EXPECT_EQ(moved.UBound(), 1);
}

TEST(VariantBytes, CopiesShareReadOnlyBytes) {
  const Variant a(Bytes{1, 2, 3});
  const Variant b = a;
  EXPECT_EQ(a.AsBytes(), (Bytes{1, 2, 3}));
  // Equal addresses show that copying the Variant did not copy the bytes.
  EXPECT_EQ(&a.AsBytes(), &b.AsBytes());
}

}  // namespace
}  // namespace tw
