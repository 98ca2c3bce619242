/*
 * Holds the catalogue of rows left out by design and of changes expected in Kelvra's own rows,
 * with the lookups on it. The two lists are built on first use and handed out by reference, so
 * callers may keep references to entries for the rest of the run. The pairing code stores only a
 * LeftOut value and gets the wording through Rule() when a report text is made. The lists only
 * describe: the decision that a rule applies is taken by the code that sets the value.
 */
#include "verify/design_rules.h"

#include "core/text.h"

namespace tw::verify {

// Every LeftOut value needs one entry here. A value added to the enumeration alone would be
// reported under the first entry, because Rule() falls back to it. Apart from that first place the
// order of the entries does not affect the lookup.
const std::vector<LeftOutRule>& LeftOutRules() {
  // The entries hold string views into literals, which last as long as the program; a text put
  // together at run time would need an owner of its own.
  static const std::vector<LeftOutRule> rules = {
      {LeftOut::BuiltInUser, "built-in user",
       "LUM users 1 to 17 are the built-in users both products share; their counterparts are Kelvra's "
       "built-in "
       "users of the same login, which keep their rows"},
      {LeftOut::ChildOfBuiltInUser, "attachment or history of a built-in user",
       "the attachments and revision history of users 1 to 17 stay Kelvra's own"},
      {LeftOut::GroupKelvraHas, "group Kelvra has",
       "a LUM group whose name a Kelvra group has (without regard to case, trailing spaces not significant) "
       "is "
       "that group; its memberships move to it"},
      {LeftOut::MembershipWithoutGroup, "membership of no group",
       "a membership whose group ID names no LUM group names no group Kelvra could take"},
      {LeftOut::ProjectNotMigratable, "project not migratable",
       "a LUM project without a data database named after it followed by \"01_Dat_lum\" is not migrated"},
      {LeftOut::ProjectRefused, "project refused",
       "a LUM project whose base project ID names no project Kelvra had is not created (the run says so)"},
      {LeftOut::ProjectWithoutCounterpart, "project without Kelvra project",
       "the views of a LUM project that has no Kelvra project of its name are not migrated"},
      {LeftOut::FieldOfDataView2Or3, "field of data view 2 or 3",
       "the fields of the data views 2 and 3 are Kelvra's own in every project and are not exported"},
      {LeftOut::TabOfDataSource2Or3, "tab of data source 2 or 3",
       "the tabs of the data sources 2 and 3 are Kelvra's own in every project and are not exported"},
      {LeftOut::MailZero, "mail 0",
       "mail 0 (\"no mail\") is Kelvra's own in every project; references to it stay 0"},
      {LeftOut::TemplateKelvraHas, "workflow template Kelvra has",
       "a workflow template whose name a Kelvra template has is left out with its rules and their "
       "conditions, "
       "possible values and UI elements"},
      {LeftOut::MatchedObject, "matched to a Kelvra object",
       "the import finds the object in Kelvra by its identity (its uniqueness fields) and keeps Kelvra's; "
       "the "
       "rows that belong to it are Kelvra's too, and references to it take Kelvra's ID"},
      {LeftOut::EqualToKelvraRow, "row Kelvra had",
       "Kelvra held a row with the same meaning already (an access right, a membership): it is not added "
       "again"},
      {LeftOut::SettingKelvraLacks, "setting Kelvra lacks",
       "LUM settings without a Kelvra setting of the same nID are not added"},
      {LeftOut::ChoiceListNotEditable, "choice list not editable",
       "a choice list with fEditable 0 is not handled, nor is its table"},
  };
  return rules;
}

// Compares the enumeration value and not the position, so the list need not follow the order of
// the enumeration.
const LeftOutRule& Rule(LeftOut rule) {
  for (const LeftOutRule& r : LeftOutRules()) {
    if (r.rule == rule) return r;
  }
  // Reached only for a value without an entry. It gives the function something to refer to, and it
  // needs the list to be non-empty, since front() of an empty vector is undefined.
  return LeftOutRules().front();
}

// Each entry pairs the change with the way it is checked instead. These are texts for a reader;
// changing one does not change a check. The counter tables named in the third entry are listed
// again in IsCounterTable, so the two must be kept in step.
const std::vector<ExpectedChange>& ExpectedChanges() {
  static const std::vector<ExpectedChange> changes = {
      {"server settings (tblSettings) take LUM's values",
       "every Kelvra setting with a LUM setting of its nID must hold LUM's value (a LUM Null as the empty "
       "text); "
       "the others must be as they were"},
      {"record tables of a migrated project, replaced choice lists and working hours are set aside as "
       "<table>_KelvraOrig",
       "the set-aside table must hold exactly Kelvra's own rows of the table; the table itself holds LUM's"},
      {"the counters (tblNextID, tblNextObjectID, tblNextUserID, tblNextProjectID, tblNextViewId, "
       "tblNextDefect) "
       "advance",
       "not compared"},
      {"a column a migration adds to a Kelvra table (tblUser.Previous_ID, nChoiceID of a choice list)",
       "Kelvra's own rows must hold Null in it"},
      {"the projects the licenses step creates, with their access rights",
       "a created project's own rows are its base project's rows as the baseline recorded them"},
  };
  return changes;
}

// The whole name must agree, with case ignored: "TBLNEXTID" is a counter, "tblNextID_KelvraOrig"
// is not.
bool IsCounterTable(std::string_view table) {
  for (const char* counter : {"tblNextID", "tblNextObjectID", "tblNextUserID", "tblNextProjectID",
                              "tblNextViewId", "tblNextDefect"}) {
    if (EqualsNoCase(table, counter)) return true;
  }
  return false;
}

}  // namespace tw::verify
