// What the projects migration decides for a LUM project (the licenses step acts on it, the pre-flight
// check shows it): the cases of the decision on Kelvra projects held in memory.
#include "migration/project_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tw {
namespace {

namespace mig = basLUMToKelvra;

ServerProjectPtr Project(Long id, const std::string& name) {
  ServerProject::Info info;
  info.id = id;
  info.name = name;
  return std::make_shared<ServerProject>(info);
}

TEST(PlanLumProject, DecidesEachCaseWithItsReasonAndNotice) {
  ProjectList kelvra;
  kelvra.Add(Project(2, "Helpdesk"));
  kelvra.Add(Project(4, "Support"));
  kelvra.Add(Project(9, "Made From LUM"));
  const std::set<Long> made = {9};
  struct Case {
    const char* name;
    mig::LumProjectFacts facts;
    mig::LumProjectFate fate;
    Long kelvraId;
    std::string why;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"no data database",
       {1, "Archive", 2, false},
       mig::LumProjectFate::NotMigratable,
       -1,
       "not migratable: there is no database Archive01_Dat_lum",
       ""},
      // A name Kelvra has, in another letter case: migrated into it, whatever the base project.
      {"name Kelvra has",
       {6, "helpdesk", 77, true},
       mig::LumProjectFate::IntoExisting,
       2,
       "the Kelvra project Helpdesk has that name; the project is migrated into it",
       "helpdesk already exists in the Kelvra server. It's not being created."},
      {"no base project",
       {5, "Field Service", 7, true},
       mig::LumProjectFate::Refused,
       -1,
       "there is no base project with ID 7 in the Kelvra server",
       "There is no base project with ID 7 (Field Service)"},
      {"base project made by this migration",
       {8, "Later", 9, true},
       mig::LumProjectFate::Refused,
       -1,
       "its base project ID 9 names the Kelvra project Made From LUM, which this migration made from a LUM "
       "project "
       "and does not take as a base project",
       "There is no base project with ID 9 (Later): the Kelvra project 9 (Made From LUM) was made by this "
       "migration "
       "from a LUM project and is not taken as a base project"},
      {"created from its base", {3, "Service Desk", 2, true}, mig::LumProjectFate::Created, 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mig::LumProjectPlan plan =
        mig::PlanLumProject(c.facts, kelvra, [&](Long id) { return made.count(id) != 0; });
    EXPECT_EQ(plan.fate, c.fate);
    EXPECT_EQ(plan.kelvraProjectId, c.kelvraId);
    EXPECT_EQ(plan.why, c.why);
    EXPECT_EQ(plan.notice, c.notice);
  }
}

}  // namespace
}  // namespace tw
