#include "migration/project_plan.h"

#include "migration/project_list.h"

namespace tw::basLUMToKelvra {

std::string NotMigratableWhy(const std::string& lumProjectName) {
  return "not migratable: there is no database " + lumProjectName + std::string(kLumProjectDataSuffix);
}

std::string NoBaseProjectMessage(Long baseProjectId, const std::string& lumProjectName) {
  return "There is no base project with ID " + std::to_string(baseProjectId) + " (" + lumProjectName + ")";
}

std::string NoBaseProjectWhy(Long baseProjectId) {
  return "there is no base project with ID " + std::to_string(baseProjectId) + " in the Kelvra server";
}

LumProjectPlan PlanLumProject(const LumProjectFacts& lum, const ProjectList& kelvraProjects,
                              const std::function<bool(Long kelvraProjectId)>& madeByMigration) {
  LumProjectPlan plan;
  if (!lum.dataDatabaseExists) {
    plan.fate = LumProjectFate::NotMigratable;
    plan.why = NotMigratableWhy(lum.name);
    return plan;
  }
  // A Kelvra project of its name (looked up without regard to case) takes it in. This also covers a
  // base project of its name: the base project is one of the Kelvra projects.
  if (const Long existing = kelvraProjects.FindByName(lum.name, 0, nullptr); existing >= 0) {
    plan.fate = LumProjectFate::IntoExisting;
    plan.kelvraProjectId = existing;
    plan.kelvraProjectName = kelvraProjects.Item(existing)->Name();
    plan.why =
        "the Kelvra project " + plan.kelvraProjectName + " has that name; the project is migrated into it";
    plan.notice = lum.name + " already exists in the Kelvra server. It's not being created.";
    return plan;
  }
  const Long baseId = lum.baseProjectId;
  if (!kelvraProjects.HasProject(baseId)) {
    plan.fate = LumProjectFate::Refused;
    plan.why = NoBaseProjectWhy(baseId);
    plan.notice = NoBaseProjectMessage(baseId, lum.name);
    return plan;
  }
  const std::string baseName = kelvraProjects.Item(baseId)->Name();
  // A project this migration made (in this run or an earlier one) is no base project: its ID only
  // happens to be the one LUM names.
  if (madeByMigration && madeByMigration(baseId)) {
    plan.fate = LumProjectFate::Refused;
    plan.why = "its base project ID " + std::to_string(baseId) + " names the Kelvra project " + baseName +
               ", which this migration made from a LUM project and does not take as a base project";
    plan.notice = NoBaseProjectMessage(baseId, lum.name) + ": the Kelvra project " + std::to_string(baseId) +
                  " (" + baseName +
                  ") was made by this migration from a LUM project and is not taken as a base project";
    return plan;
  }
  plan.fate = LumProjectFate::Created;
  plan.kelvraProjectId = baseId;
  plan.kelvraProjectName = baseName;
  return plan;
}

}  // namespace tw::basLUMToKelvra
