// What the migrations leave out by design, and which changes to Kelvra's own rows they are built to
// make: the reconciliation reports no difference for either, and names every row it left out under
// its rule, so that nothing vanishes silently. All the rules live here, each with its reason.
#pragma once

#include <string_view>
#include <vector>

namespace tw::verify {

enum class LeftOut {
  BuiltInUser,                // LUM users 1 to 17
  ChildOfBuiltInUser,         // their attachments and revision history
  GroupKelvraHas,             // LUM groups whose name a Kelvra group has
  MembershipWithoutGroup,     // memberships of a group ID that names no LUM group
  ProjectNotMigratable,       // no "<name>01_Dat_lum" database
  ProjectRefused,             // its base project ID names no project Kelvra had
  ProjectWithoutCounterpart,  // no Kelvra project of its name (its views)
  FieldOfDataView2Or3,
  TabOfDataSource2Or3,
  MailZero,
  TemplateKelvraHas,  // a workflow template whose name a Kelvra template has, with its rules and their rows
  MatchedObject,      // an object the import finds in Kelvra by its identity (and the rows that belong to it)
  EqualToKelvraRow,   // a row Kelvra held already with the same meaning
  SettingKelvraLacks,     // a LUM setting without a Kelvra setting of its nID
  ChoiceListNotEditable,  // a choice list with fEditable 0, and its table
};

struct LeftOutRule {
  LeftOut rule;
  std::string_view name;    // as the report names it
  std::string_view reason;  // why the migration leaves the rows out
};

const std::vector<LeftOutRule>& LeftOutRules();
const LeftOutRule& Rule(LeftOut rule);

// The changes to Kelvra's own rows that the migrations are built to make.
struct ExpectedChange {
  std::string_view what;
  std::string_view how;  // how the reconciliation checks it instead
};
const std::vector<ExpectedChange>& ExpectedChanges();

// Counters that the migrations advance: their rows are not compared.
bool IsCounterTable(std::string_view table);

}  // namespace tw::verify
