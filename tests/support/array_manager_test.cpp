/*
 * Checks the helpers that grow and search a list held in a Variant, together with what they leave
 * in the log. The adding calls change the Variant passed to them, so the tests read its bounds and
 * elements afterwards; the searching calls hand the position back through pos. A failure comes out
 * as a TwError and also as log entries, which Entries() gives with their fields and Texts() as
 * plain strings.
 */
#include "support/array_manager.h"

#include "core/error.h"
#include "support_fixture.h"

namespace tw {
namespace {

using namespace basCTwArrayMgr;
using ArrayManagerTest = test::SupportTest;

Variant ListOf(std::initializer_list<Variant> values) {
  return Variant(List(values));
}

TEST_F(ArrayManagerTest, AddElementOnNoListStartsAListAtZero) {
  // A value that is no list is replaced, and the index 5 is not followed: the element lands at 0.
  Variant v("a text");
  EXPECT_TRUE(TwArrMgr_AddElement(v, Variant("value"), 5, 0));
  ASSERT_TRUE(v.IsList());
  EXPECT_EQ(v.UBound(), 0);
  EXPECT_EQ(v.AsList()[0].Str(), "value");

  Variant empty;
  // One element at 0 plus a margin of 3 gives the upper bound 3; the spare elements stay Empty.
  EXPECT_TRUE(TwArrMgr_AddElement(empty, Variant(1), -1, 3));
  EXPECT_EQ(empty.UBound(), 3);
  EXPECT_EQ(empty.AsList()[0].ToLong(), 1);
  EXPECT_TRUE(empty.AsList()[3].IsEmpty());
}

TEST_F(ArrayManagerTest, AddElementAppendsWithMargin) {
  Variant list = ListOf({Variant("a"), Variant("b"), Variant("c")});
  // Index -1 appends: the last index is 2, so the new element goes to 3, and 3 + 4 spare elements
  // make 7.
  EXPECT_TRUE(TwArrMgr_AddElement(list, Variant("d"), -1, 4));
  EXPECT_EQ(list.UBound(), 7);
  EXPECT_EQ(list.AsList()[3].Str(), "d");
  EXPECT_EQ(list.AsList()[2].Str(), "c");  // kept
  EXPECT_TRUE(list.AsList()[4].IsEmpty());
  // Within the bounds: replaced, no growth.
  EXPECT_TRUE(TwArrMgr_AddElement(list, Variant("e"), 4, 10));
  EXPECT_EQ(list.UBound(), 7);
  EXPECT_EQ(list.AsList()[4].Str(), "e");
  // Negative margin counts as 0.
  EXPECT_TRUE(TwArrMgr_AddElement(list, Variant("z"), 9, -5));
  // Taken as it stands, -5 would put the upper bound at 4, below the new element at 9.
  EXPECT_EQ(list.UBound(), 9);
  Variant empty{List{}};
  EXPECT_TRUE(TwArrMgr_AddElementToArray(empty, Variant("first"), -1));
  EXPECT_EQ(empty.UBound(), 0);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ArrayManagerTest, ExistsMatchesTextWithoutCaseAndSkipsEmptyElements) {
  const Variant list =
      ListOf({Variant(), Variant(""), Variant("ABC"), Variant::Null(), Variant(42), Variant("abc")});
  // Starts at a value no search here can give, so the check proves that pos was written.
  Long pos = 99;
  EXPECT_TRUE(Exists(list, Variant("abc"), pos, 0));
  EXPECT_EQ(pos, 2);
  EXPECT_TRUE(Exists(list, Variant("abc"), pos, 3));
  EXPECT_EQ(pos, 5);
  EXPECT_TRUE(Exists(list, Variant(42), pos, 0));
  EXPECT_EQ(pos, 4);
  // Text also matches a number with the same digits.
  EXPECT_TRUE(TwArrMgr_IsValueInArray("42", list, pos, 0));
  EXPECT_EQ(pos, 4);
  // The list does hold an empty text at 1, yet seeking one is a miss, and a miss sets pos to -1.
  EXPECT_FALSE(Exists(list, Variant(""), pos, 0));
  EXPECT_EQ(pos, -1);
  EXPECT_FALSE(Exists(list, Variant(), pos, 0));
  EXPECT_FALSE(Exists(list, Variant::Null(), pos, 0));
  EXPECT_FALSE(Exists(list, Variant("abc"), pos, 6));            // past the end
  EXPECT_FALSE(Exists(Variant("abc"), Variant("abc"), pos, 0));  // not a list
  EXPECT_EQ(pos, -1);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ArrayManagerTest, FailureIsLoggedAtEveryLevelAndRaisedAgain) {
  const Variant list = ListOf({Variant("a")});
  Long pos = 0;
  try {
    TwArrMgr_IsValueInArray("a", list, pos, -1);
    ADD_FAILURE() << "a start index below the lower bound must raise";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, 9);
    EXPECT_EQ(e.Info().description, "Subscript out of range");
  }
  // One failure leaves two entries, the inner one first: Exists logs and raises, then its caller
  // logs the same error and raises again.
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text,
            ".Exists\tError: #9\tSource: basCTwArrayMgr\tDescription: Subscript out of range");
  EXPECT_EQ(
      entries[1].text,
      ".TwArrMgr_IsValueInArray\tError: #9\tSource: basCTwArrayMgr\tDescription: Subscript out of range");
}

TEST_F(ArrayManagerTest, CallerLevelOfInnerHelpersIsTrace) {
  UseRegistry("\"EventLogLevel\"=dword:00000001\r\n");  // no trace level
  Variant list = ListOf({Variant("a")});
  EXPECT_THROW(TwArrMgr_AddElementToArray(list, Variant("x"), 100000000), TwError);
  // At this level the outer TwArrMgr_AddElementToArray adds no entry of its own, unlike the pair
  // of entries in the test above.
  EXPECT_EQ(Texts(),
            std::vector<std::string>{
                ".TwArrMgr_ddElement\tError: #7\tSource: basCTwArrayMgr\tDescription: Out of memory"});
  EXPECT_EQ(list.UBound(), 0);  // unchanged
}

TEST_F(ArrayManagerTest, GrowthBeyondLongRangeOverflows) {
  Variant list = ListOf({Variant("a")});
  try {
    // The upper bound would be 2147483647 + 1, past the largest signed 32-bit value, so error 6 is
    // expected here and not the out of memory error 7.
    TwArrMgr_AddElement(list, Variant("x"), 2147483647, 1);
    ADD_FAILURE() << "must raise";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, 6);
  }
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         ".TwArrMgr_ddElement\tError: #6\tSource: basCTwArrayMgr\tDescription: Overflow"});
}

}  // namespace
}  // namespace tw
