/*
 * Checks what the error reporter passes to its sinks and what it counts as a failure. The reporter
 * is one shared instance, so the fixture resets its failure count around each test, and a scoped
 * sink takes itself out again. The tests report a few lines and then read them back from the sink
 * or look at the counter.
 */
#include "components/helpers/error_reporter.h"

#include <gtest/gtest.h>

#include "common/memory_sinks.h"

namespace tw {
namespace {

// Resets before and after each test, so that a count left by earlier tests does not get in and
// none is left for later ones.
class ErrorReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrorReporter::Instance().ResetFailureCount(); }
  void TearDown() override { ErrorReporter::Instance().ResetFailureCount(); }
};

TEST_F(ErrorReporterTest, SinkKeepsOnlyLevelsOfItsMask) {
  // A level passes when its bit is in the mask. Here the mask is 65: levels 1 and 64 pass, while
  // 32 and 128 share no bit with it and are dropped.
  test::ScopedMemorySink sink(1 | 64);
  auto& reporter = ErrorReporter::Instance();
  reporter.ReportError("progress", nullptr, kEventInformation, 1);
  reporter.ReportError("change", nullptr, kEventInformation, 32);
  reporter.ReportError("life", nullptr, kEventInformation, 64);
  reporter.ReportError("trace", nullptr, kEventInformation, 128);
  EXPECT_EQ(sink->Sources(), (std::vector<std::string>{"progress", "life"}));
}

TEST_F(ErrorReporterTest, LevelZeroCountsAsOne) {
  test::ScopedMemorySink sink(1);
  // Level 0 has no bit set and so could match no mask; it arrives as level 1 instead, which this
  // sink takes.
  ErrorReporter::Instance().ReportError("zero", nullptr, kEventInformation, 0);
  ASSERT_EQ(sink->Reports().size(), 1u);
  EXPECT_EQ(sink->Reports()[0].level, 1);
}

TEST_F(ErrorReporterTest, ReportKeepsErrorAndEventType) {
  test::ScopedMemorySink sink;
  ErrorInfo e{13, "src", "Type mismatch", "", 0};
  ErrorReporter::Instance().ReportError(".Foo, @Line#10", &e, kEventWarning, 1);
  ErrorReporter::Instance().ReportError("info", nullptr, kEventInformation, 1);
  auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].source, ".Foo, @Line#10");
  EXPECT_EQ(reports[0].eventType, kEventWarning);
  ASSERT_TRUE(reports[0].error.has_value());
  EXPECT_EQ(reports[0].error->number, 13);
  EXPECT_EQ(reports[0].error->description, "Type mismatch");
  EXPECT_FALSE(reports[1].error.has_value());
}

TEST_F(ErrorReporterTest, LazyTextIsNotBuiltForUnwantedLevels) {
  // Mask 1 shares no bit with level 128, so the callable must not run at all. The counter shows
  // that, where a look at the sink could not tell a dropped text from one never built.
  test::ScopedMemorySink sink(1);
  int built = 0;
  auto make = [&] {
    ++built;
    return std::string("costly");
  };
  ErrorReporter::Instance().ReportLazy(make, nullptr, kEventInformation, 128);
  EXPECT_EQ(built, 0);
  EXPECT_FALSE(ErrorReporter::Instance().Enabled(128));
  // In -1 all bits are set, so level 128 is now wanted and the same callable runs exactly once.
  sink->SetMask(-1);
  EXPECT_TRUE(ErrorReporter::Instance().Enabled(128));
  ErrorReporter::Instance().ReportLazy(make, nullptr, kEventInformation, 128);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(sink->Contains("costly"));
}

TEST_F(ErrorReporterTest, RemovedSinkReceivesNothing) {
  // Added and removed by hand instead of by a scope object, so that the sink can still be read
  // after its removal.
  auto sink = std::make_shared<MemorySink>();
  ErrorReporter::Instance().AddSink(sink);
  ErrorReporter::Instance().ReportError("one", nullptr, kEventInformation, 1);
  ErrorReporter::Instance().RemoveSink(sink);
  ErrorReporter::Instance().ReportError("two", nullptr, kEventInformation, 1);
  EXPECT_EQ(sink->Sources(), std::vector<std::string>{"one"});
}

TEST_F(ErrorReporterTest, FailureCountCountsLevelOneFailuresOnly) {
  auto& reporter = ErrorReporter::Instance();
  ErrorInfo e{5, "", "Invalid procedure call or argument", "", 0};
  // Carries an error and a warning type together and still adds only one to the count.
  reporter.ReportError("failure with error", &e, kEventWarning, 1);        // counted
  reporter.ReportError("error line", nullptr, kEventError, 1);             // counted
  reporter.ReportError("warning line", nullptr, kEventWarning, 1);         // counted
  reporter.ReportError("progress", nullptr, kEventInformation, 1);         // not a failure
  reporter.ReportError("per-object warning", nullptr, kEventWarning, 32);  // not level 1
  EXPECT_EQ(reporter.FailureCount(), 3);  // counted without any sink installed
  reporter.ResetFailureCount();
  EXPECT_EQ(reporter.FailureCount(), 0);
}

TEST_F(ErrorReporterTest, ReportCaughtTurnsExceptionIntoWarning) {
  test::ScopedMemorySink sink;
  ErrorInfo got;
  try {
    Raise(53, "FileTools", "File not found");
  } catch (...) {
    // ReportCaught is given no exception, so it has to be called inside the handler, while the
    // exception is still the current one.
    got = ReportCaught(".Foo, @Line#20");
  }
  EXPECT_EQ(got.number, 53);
  auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].source, ".Foo, @Line#20");
  EXPECT_EQ(reports[0].eventType, kEventWarning);
  EXPECT_EQ(reports[0].level, 1);
  ASSERT_TRUE(reports[0].error.has_value());
  EXPECT_EQ(reports[0].error->number, 53);
  EXPECT_EQ(reports[0].error->source, "FileTools");
  EXPECT_EQ(ErrorReporter::Instance().FailureCount(), 1);
}

TEST_F(ErrorReporterTest, ReportInfoIsInformationWithoutError) {
  test::ScopedMemorySink sink;
  ReportInfo("Copying table", 32);
  auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].eventType, kEventInformation);
  EXPECT_EQ(reports[0].level, 32);
  EXPECT_FALSE(reports[0].error.has_value());
}

}  // namespace
}  // namespace tw
