// What the projects migration does with each LUM project, decided from what the installation holds:
// the licenses step acts on the decision turn by turn, and the pre-flight check (--check) shows it
// before anything is changed. Both take it from PlanLumProject, so that they cannot disagree.
#pragma once

#include <functional>
#include <string>

#include "components/server/server_project.h"
#include "core/variant.h"

namespace tw::basLUMToKelvra {

enum class LumProjectFate {
  NotMigratable,  // no data database "<name>01_Dat_lum": nothing of the project is migrated
  IntoExisting,   // a Kelvra project has its name (letter case aside): the project is migrated into it
  Created,        // a Kelvra project of its name is created from its base project, and migrated into
  Refused,        // its base project is missing, or is a project this migration made: nothing is migrated
};

// What is known of a LUM project.
struct LumProjectFacts {
  Long id = 0;
  std::string name;
  Long baseProjectId = 0;
  bool dataDatabaseExists = false;
};

struct LumProjectPlan {
  LumProjectFate fate = LumProjectFate::NotMigratable;
  // IntoExisting: the Kelvra project it goes into; Created: its base project; else -1.
  Long kelvraProjectId = -1;
  std::string kelvraProjectName;
  // Why it gets no Kelvra project of its own (the run report's "LUM projects not created"); empty for
  // Created.
  std::string why;
  // The operator's notice at the project's turn of the licenses step; empty when none is shown.
  std::string notice;
};

// The decision for one LUM project, given the Kelvra projects as they are at its turn (the licenses
// step adds each project it creates, so a later LUM project of the same name goes into it) and which
// of them this migration made (never taken as a base project). Reads and changes nothing.
LumProjectPlan PlanLumProject(const LumProjectFacts& lum, const ProjectList& kelvraProjects,
                              const std::function<bool(Long kelvraProjectId)>& madeByMigration);

// The reason a LUM project without its data database is not migrated.
std::string NotMigratableWhy(const std::string& lumProjectName);

// "There is no base project with ID 7 (Field Service)": the notice of a LUM project whose base project
// Kelvra lacks.
std::string NoBaseProjectMessage(Long baseProjectId, const std::string& lumProjectName);
// "there is no base project with ID 7 in the Kelvra server": the same as a reason.
std::string NoBaseProjectWhy(Long baseProjectId);

}  // namespace tw::basLUMToKelvra
