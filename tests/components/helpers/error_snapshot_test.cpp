/*
 * Checks that an ErrorSnapshot can put an error back after other work has overwritten it, and that
 * the shared ErrorList collects errors until it is cleared.
 */
#include "components/helpers/error_snapshot.h"

#include <gtest/gtest.h>

#include "components/helpers/error_list.h"

namespace tw {
namespace {

TEST(ErrorSnapshotTest, RestorePutsBackNumberReasonSourceAndDescription) {
  ErrorSnapshot snap;
  EXPECT_FALSE(snap.HoldsError());
  ErrorInfo original{53, "basFileUtils", "File not found", "LogLevel", 2};
  snap.Capture(original);
  EXPECT_TRUE(snap.HoldsError());
  EXPECT_EQ(snap.Number(), 53);
  EXPECT_EQ(snap.Source(), "basFileUtils");
  EXPECT_EQ(snap.Description(), "File not found");

  // Differs from the original in every field, so that the fields Restore writes can be told from
  // those it leaves alone.
  ErrorInfo changed{5, "other", "Invalid procedure call or argument", "help", 7, ErrorReason::XmlLoadFailed};
  snap.Restore(changed);
  EXPECT_EQ(changed.number, 53);
  EXPECT_EQ(changed.reason, ErrorReason::None);  // the number put back goes with its own reason
  EXPECT_EQ(changed.source, "basFileUtils");
  EXPECT_EQ(changed.description, "File not found");
  EXPECT_EQ(changed.helpFile, "help");  // not part of the snapshot
  EXPECT_EQ(changed.helpContext, 7);
}

TEST(ErrorSnapshotTest, DescriptionAloneCountsAsError) {
  ErrorSnapshot snap;
  // The number is 0, so HoldsError cannot go by the number alone.
  snap.Capture(ErrorInfo{0, "", "something", "", 0});
  EXPECT_TRUE(snap.HoldsError());
}

TEST(ErrorListTest, CollectsUntilCleared) {
  auto& list = ErrorList::Instance();
  // The list is one shared instance, so entries left by earlier code must go before anything is
  // counted.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Add(ErrorInfo{3421, "DbTableTool.CopyRecords", "wrong type", "", 0});
  list.Add(ErrorInfo{-2147217873, "DbTableTool.CopyRecords", "duplicate key", "", 0});
  EXPECT_EQ(list.Count(), 2);
  // A copy of its own, which the Clear below does not touch.
  auto errors = list.Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].description, "duplicate key");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.Errors().empty());
}

}  // namespace
}  // namespace tw
