// What earlier runs of the migrations finished, recorded in the Kelvra database each step wrote, so that
// a later migration can tell whether the one it builds on has run (the projects need the users, a
// project's web views need its definitions) and a repeated run can tell what is done.
//
// The record is the working table tblMigrationSteps_LUMMigration (tStep, dtDone) of that database, kept
// like the other working tables. A step is marked inside the transaction of the work it closes when the
// caller has one open, so that the mark and the work are committed together.
#pragma once

#include <string>
#include <string_view>

#include "platform/adodb/connection.h"

namespace tw::basLUMToKelvra {

inline constexpr std::string_view kStepsTable = "tblMigrationSteps_LUMMigration";

// The steps the migrations mark.
inline constexpr std::string_view kStepUsers = "users";              // in the Kelvra users database
inline constexpr std::string_view kStepDefinitions = "definitions";  // in a project's definitions database
// The migrated users name the authentications the projects brought (in the Kelvra users database).
inline constexpr std::string_view kStepAuthentications = "authentications";

// Why the projects migration does not start while kStepUsers is not recorded in the Kelvra users
// database (what its refusal says, and the pre-flight check with it).
std::string ProjectsNeedUsersWhy();

// True when the step is recorded in the database of the connection. Raises TwError when the record
// cannot be read.
bool StepDone(const ado::ConnectionPtr& connection, std::string_view step);
// Records the step (again: the time is updated). Raises TwError when it cannot be written.
void MarkStepDone(const ado::ConnectionPtr& connection, std::string_view step);

}  // namespace tw::basLUMToKelvra
