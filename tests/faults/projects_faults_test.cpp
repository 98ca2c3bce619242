// The projects and web-views migrations under a failed write, a full disk, a killed process and a crash
// at the points of a small run (every database write and every file operation): the run after the fault
// always ends with the tables and files of a run that had none.
#include <gtest/gtest.h>

#include "faults/sample_scenarios.h"

namespace tw::test {
namespace {

using Kind = FaultTrials::Kind;

class ProjectsFaultsTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ProjectsFaultsTest, ARunAfterAnyFaultEndsWithTheInstallationOfARunWithout) {
  ProjectsScenario scenario;
  FaultTrials trials(scenario);
  trials.RunAll(FaultTrials::Stride(400), {GetParam()});
}

// A second run changes nothing: a record table Kelvra did not have was set aside as Kelvra's own by it.
TEST(ProjectsRepeatedTest, ASecondRunLeavesTheInstallationAsTheFirstLeftIt) {
  ProjectsScenario scenario;
  FaultTrials trials(scenario);
  trials.Reference();
  trials.SecondRun();
}

// The working database fails under the run, at its first write and from then on, or once at points
// spread over its writes (where the import-rule IDs are shifted, say): no project's definitions are
// recorded as migrated from half-made working tables, and the next run migrates them whole.
TEST(ProjectsRepeatedTest, AFailureOfTheWorkingDatabaseLeavesNoDefinitionsHalfMigrated) {
  ProjectsScenario scenario;
  FaultTrials trials(scenario);
  trials.Reference();
  trials.Trial(Kind::FailFrom, 1, "TwLUMToKelvra_Work.db-wal");
  for (std::int64_t n : {20, 60, 110, 150}) trials.Trial(Kind::FailOnce, n, "TwLUMToKelvra_Work.db-wal");
}

class WebViewsFaultsTest : public ::testing::TestWithParam<Kind> {};

TEST_P(WebViewsFaultsTest, ARunAfterAnyFaultEndsWithTheInstallationOfARunWithout) {
  WebViewsScenario scenario;
  FaultTrials trials(scenario);
  trials.RunAll(FaultTrials::Stride(20), {GetParam()});
}

TEST(WebViewsRepeatedTest, ASecondRunLeavesTheInstallationAsTheFirstLeftIt) {
  WebViewsScenario scenario;
  FaultTrials trials(scenario);
  trials.Reference();
  trials.SecondRun();
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::FailOnce:
      return "FailedWrite";
    case Kind::FailFrom:
      return "FailingDisk";
    case Kind::DiskFull:
      return "FullDisk";
    case Kind::Kill:
      return "Kill";
    default:
      return "Crash";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProjectsFaultsTest, ::testing::ValuesIn(FaultTrials::kKinds), KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, WebViewsFaultsTest, ::testing::ValuesIn(FaultTrials::kKinds), KindName);

}  // namespace
}  // namespace tw::test
