// The projects and web-views migrations under a failed write, a full disk, a killed process and a crash
// at the points of a small run (every database write and every file operation): the run after the fault
// always ends with the tables and files of a run that had none.
#include <gtest/gtest.h>

#include "faults/sample_scenarios.h"

namespace tw::faults {
namespace {

using Kind = FaultTrials::Kind;

class ProjectsFaultsTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ProjectsFaultsTest, ARunAfterAnyFaultEndsWithTheInstallationOfARunWithout) {
  ProjectsScenario scenario;
  FaultTrials trials(scenario);
  trials.RunAll(FaultTrials::Stride(400), {GetParam()});
}

class WebViewsFaultsTest : public ::testing::TestWithParam<Kind> {};

TEST_P(WebViewsFaultsTest, ARunAfterAnyFaultEndsWithTheInstallationOfARunWithout) {
  WebViewsScenario scenario;
  FaultTrials trials(scenario);
  trials.RunAll(FaultTrials::Stride(40), {GetParam()});
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::FailOnce: return "FailedWrite";
    case Kind::FailFrom: return "FailingDisk";
    case Kind::DiskFull: return "FullDisk";
    case Kind::Kill: return "Kill";
    default: return "Crash";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProjectsFaultsTest, ::testing::ValuesIn(FaultTrials::kKinds), KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, WebViewsFaultsTest, ::testing::ValuesIn(FaultTrials::kKinds), KindName);

}  // namespace
}  // namespace tw::faults
