/*
 * Builds the definition rows and choice-list SQL that fill two kinds of sample project, a Kelvra
 * base and an LUM project. KelvraDefinitions and LumDefinitions each fill one content object:
 * table rows go into its RowSet, choice-list tables into an ordered list of SQL statements, and
 * field specs into a list handed back with them. Rows reach the RowSet through Put, which checks
 * table and column names against the schema catalogue and completes each row. Values travel as
 * finished SQL literals, so plain text has to pass through Str and numbers through Int first. The
 * two builders share IDs and names on purpose, so a change to one side can undo a match or a clash
 * that the other side depends on.
 */
#include "sample_definitions.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "components/server/schema_catalog.h"
#include "core/error.h"
#include "core/text.h"
#include "sample_installation.h"

namespace tw::sample {

// Maps a field type number to its SQL column type. Size counts for type 10 alone: 50 gives
// NVARCHAR(50), while 0 or a negative size falls back to NVARCHAR(255). Types 4 and 103, both used
// below, have no case of their own and become INT through the default, as does a number not listed
// here.
std::string ColumnType(const FieldSpec& field) {
  switch (field.type) {
    case 1:
      return "BIT";
    case 10:
      return fmt::format("NVARCHAR({})", field.size > 0 ? field.size : 255);
    case 101:
      return "DATETIME";
    case 102:
      return "FLOAT";
    case 104:
      return "NTEXT";
    default:
      return "INT";
  }
}

// Both tests are needed. Of the LUM fields below, 12 passes although its lookup is written
// TBLUSER, 13 fails because its type is 4 in spite of the tblUser lookup, and 14 fails because it
// looks up tblGroup.
bool IsUserColumn(const FieldSpec& field) {
  return field.type == 103 && EqualsNoCase(field.lookup, "tblUser");
}

// Adds one complete row for a catalogued table. The caller names just the columns it cares about
// and gives ready SQL literals, since nothing is quoted here; the remaining columns are filled
// from the catalogue. Names are checked before the row is built, so a bad one raises an error and
// adds nothing.
void Put(RowSet& rows, const std::string& table,
         const std::vector<std::pair<std::string, std::string>>& values) {
  // The lookup is tied to the project definitions schema, so a table of another database kind has
  // to be catalogued there too before it can be filled through this function.
  const schema::Table* t = schema::FindTable(schema::DatabaseKind::ProjectDefinitions, table);
  if (!t) Raise(errnum::InvalidProcedureCall, "tw-sample-install", "The catalogue has no table " + table);
  // Without this check a misspelt column would vanish silently: the loop further down walks the
  // catalogue's columns and would not come across the wrong name.
  for (const auto& [column, literal] : values) {
    if (!t->FindColumn(column)) {
      Raise(errnum::InvalidProcedureCall, "tw-sample-install",
            "The catalogue's " + table + " has no column " + column);
    }
  }
  std::vector<std::string> columns;
  std::vector<std::string> literals;
  // Walks the catalogue's columns rather than the caller's, so rows of one table share the same
  // column list in the same order, whatever order the caller used.
  for (const auto& c : t->columns) {
    columns.push_back(c.name);
    // A column the caller leaves out gets the catalogue default, or NULL when the catalogue has
    // none.
    std::string literal = c.defaultValue.empty() ? std::string(kNull) : c.defaultValue;
    for (const auto& [column, value] : values) {
      // There is no break, so when a column is given twice the last value wins. PutObject appends
      // its extra values at the end, which lets them replace its own name, caption or description.
      if (EqualsNoCase(column, c.name)) literal = value;
    }
    literals.push_back(std::move(literal));
  }
  rows.Add(table, columns, std::move(literals));
}

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Writes the tblDtsFields row of one field. Name and caption are the same text, and an empty
// lookup becomes NULL instead of an empty string. The dataView member goes in as it stands, so it
// must already be a literal such as 1 or NULL. The order number comes from the caller, because
// FieldSpec's ID is no measure of position.
void PutField(RowSet& rows, const FieldSpec& f, Long order) {
  Put(rows, "tblDtsFields",
      {{"nID", Int(f.id)},
       {"tName", Str(f.name)},
       {"tCaption", Str(f.name)},
       {"tTableName", Str("tblDts")},
       {"tColumnName", Str(f.column)},
       {"tBoundControlName", f.nullBoundControl ? std::string(kNull) : Str(f.column)},
       {"tLookupTableName", f.lookup.empty() ? std::string(kNull) : Str(f.lookup)},
       {"nFieldType", Int(f.type)},
       {"nFieldSize", Int(f.size)},
       {"nDataStoreType", "32"},
       {"nDataViewID", f.dataView},
       {"nDestinationTabID", Int(f.tab)},
       {"nOrder", Int(order)}});
}

// A definition object with its caption and description.
void PutObject(RowSet& rows, const std::string& table, Long id, const std::string& name, Values more = {}) {
  // The description is the name plus the table name without its first three characters: query
  // "Unassigned" in tblSystemCustomQueries gets "Unassigned (SystemCustomQueries)". The table name
  // needs at least three characters, since substr throws when the start lies past the end.
  Values v{{"nID", Int(id)},
           {"tName", Str(name)},
           {"tCaption", Str(name)},
           {"tDescription", Str(name + " (" + table.substr(3) + ")")}};
  v.insert(v.end(), more.begin(), more.end());
  Put(rows, table, v);
}

// Grants one group one feature on one object. The row points to its object through nObjID, so the
// table passed in must be the security table that belongs to that kind of object. Most callers
// keep the defaults of feature 1 and rights 1.
void PutSecurity(RowSet& rows, const std::string& table, Long object, const std::string& group,
                 Long feature = 1, Long rights = 1) {
  Put(rows, table,
      {{"nObjID", Int(object)},
       {"tGroup", Str(group)},
       {"nFeatureID", Int(feature)},
       {"nRights", Int(rights)}});
}

// A choice list: its registry row and its value table (with nChoiceID when in choice order).
void PutChoiceList(RowSet& rows, std::vector<std::string>& statements, Long id, const std::string& table,
                   const std::string& caption, bool editable, bool choiceOrder,
                   const std::vector<std::string>& values) {
  // The registry row goes to the RowSet while the value table is created by plain SQL, because a
  // choice table is made here and not looked up in the catalogue. Its name appears in the
  // registry, the CREATE and the INSERTs, and must be the same in all three.
  Put(rows, "tblDtsFieldValueTables",
      {{"nID", Int(id)},
       {"tName", Str(table)},
       {"tSourceTableName", Str(table)},
       {"fDelete", "0"},
       {"tCaption", Str(caption)},
       {"fChoiceOrder", choiceOrder ? "1" : "0"},
       {"nDSType", "64"},
       {"fEditable", editable ? "1" : "0"}});
  // The table name is put between brackets unescaped, so it may not hold a closing bracket. The
  // statement stays open at this point so that the choice column can be added before the primary
  // key closes it.
  std::string create = "CREATE TABLE [" + table +
                       "] ([nID] INT NOT NULL, [tValue] NVARCHAR(100), [fActive] BIT NOT NULL DEFAULT 1";
  if (choiceOrder) create += ", [nChoiceID] INT";
  // The CREATE is pushed before the INSERTs, so the list has to be run from front to back.
  statements.push_back(create + ", PRIMARY KEY ([nID]))");
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Value IDs count from 1 in list order. They are the identity of a value, so inserting one in
    // the middle of a list renumbers those behind it.
    const Long n = static_cast<Long>(i) + 1;
    std::string insert = "INSERT INTO [" + table + "] ([nID], [tValue], [fActive]" +
                         std::string(choiceOrder ? ", [nChoiceID]" : "") + ") VALUES (" + Int(n) + ", " +
                         Str(values[i]) + ", 1";
    // Choice order runs against the IDs, which keeps the two from being mistaken for each other.
    // With Low, Normal, High, Urgent the IDs are 1 to 4 and nChoiceID is 4, 3, 2, 1, since for n =
    // 1 the sum is 4 - 1 + 1 = 4.
    if (choiceOrder) insert += ", " + Int(static_cast<Long>(values.size()) - n + 1);
    statements.push_back(insert + ")");
  }
}

}  // namespace

// ----------------------------------------------------------------------------------------------------
// Kelvra base projects: the built-in objects of the product (IDs below 10000).

KelvraContent KelvraDefinitions(bool changeRequests) {
  // Fills a Kelvra base from constants alone, so the same flag gives the same rows each time. The
  // flag changes wording, the first mail's sender and the workflow name, while IDs and structure
  // stay the same.
  KelvraContent k;
  // Refers to the RowSet inside the object that is returned, so each Put below fills the result
  // directly.
  RowSet& r = k.rows;
  // This word is built into query, report and mail names. The LUM project uses the "Issue"
  // wording, so "All Issues" and "Open Issues Report" match a base built with changeRequests
  // false, not one that has "All Changes".
  const std::string item = changeRequests ? "Change" : "Issue";
  const std::string from = changeRequests ? "changes@kelvra.example" : "helpdesk@kelvra.example";

  // Tab 1 "General" is made with the project.
  Put(r, "tblTabs",
      {{"nID", "2"},
       {"tTabName", Str("Resolution")},
       {"tSubFormName", Str("subResolution")},
       {"tDataSource", Str("1")},
       {"nOrder", "2"}});
  Put(r, "tblTabs",
      {{"nID", "3"},
       {"tTabName", Str("History")},
       {"tSubFormName", Str("subHistory")},
       {"tDataSource", Str("2")},
       {"nOrder", "3"}});
  // The first element spells out the pair type and the plain braces after it are converted to that
  // type, so the first one has to keep it. The loops below with lists of this form rely on the
  // same rule.
  for (auto [id, name] : {std::pair<Long, const char*>{1, "Main"}, {2, "History"}, {3, "Web"}}) {
    Put(r, "tblDataView", {{"nID", Int(id)}, {"tName", Str(name)}});
  }
  PutSecurity(r, "tblDataView_Security", 1, "Everyone");
  PutSecurity(r, "tblDataView_Security", 2, "Support");

  k.fields = {
      {10, "Category", "nCategory", 4, 0, "tblChoiceCategory", "1", 1},
      {11, "Resolution", "tResolution", 104, 0, "", "1", 2},
      {12, "Due Date", "dtDue", 101, 0, "", "1", 2},
  };
  // Numbering starts at 10, behind the nine fields a project already has, so these three fields
  // get order numbers 10, 11 and 12, equal to their IDs.
  Long order = 10;
  for (const auto& f : k.fields) PutField(r, f, order++);
  PutSecurity(r, "tblDtsFields_Security", 10, "Everyone", 1, 3);

  const std::vector<std::string> queries{"All " + item + "s", "My Open " + item + "s", "Unassigned"};
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // IDs follow the position in the list: "Unassigned" is query 3. The LUM project has a query of
    // that name under ID 4, so reordering this list changes which IDs differ between the two.
    const Long id = static_cast<Long>(i) + 1;
    PutObject(r, "tblSystemCustomQueries", id, queries[i]);
    // The value compared with field 3 is the query's own ID as text, so query 2 tests for '2'.
    // That gives the three queries different conditions.
    Put(r, "tblSystemQueries",
        {{"nID", Int(id)},
         {"nRow", "1"},
         {"nDtsFieldID", "3"},
         {"tOperator", Str("=")},
         {"tValue", Str(std::to_string(id))}});
    PutSecurity(r, "tblQuery_Security", id, "Everyone");
  }
  for (auto [id, name] : {std::pair<Long, const char*>{1, "By Priority"}, {2, "Newest First"}}) {
    PutObject(r, "tblSystemCustomSorts", id, name);
    // Sort 1 orders by field 4 ascending and sort 2 by field 7 descending, so both directions
    // occur.
    Put(r, "tblSystemSorts",
        {{"nID", Int(id)},
         {"nRow", "1"},
         {"nDtsFieldID", id == 1 ? "4" : "7"},
         {"fDescending", id == 1 ? "0" : "1"}});
    PutSecurity(r, "tblSort_Security", id, "Everyone");
  }
  for (auto [id, name] : {std::pair<Long, const char*>{1, "Standard"}, {2, "Compact"}}) {
    PutObject(r, "tblSystemCustomLayouts", id, name);
    for (Long row = 1; row <= 3; ++row) {
      // Row 1 shows field 2 at width 80, row 2 field 3 at 160 and row 3 field 4 at 240.
      Put(r, "tblSystemLayouts",
          {{"nID", Int(id)}, {"nRow", Int(row)}, {"nDtsFieldID", Int(row + 1)}, {"nWidth", Int(80 * row)}});
    }
    PutSecurity(r, "tblLayout_Security", id, "Everyone");
  }
  PutObject(r, "tblSystemCustomReportPages", 1, "Portrait");
  Put(r, "tblSystemReportPageSections",
      {{"nID", "1"}, {"nSection", "1"}, {"tContent", Str("<header>Kelvra</header>")}});
  Put(r, "tblSystemReportPageLayouts", {{"nID", "1"}, {"nRow", "1"}, {"tLayout", Str("A4 portrait")}});
  for (auto [id, name] :
       {std::pair<Long, std::string>{1, "Open " + item + "s Report"}, {2, "Weekly Summary"}}) {
    // Report 1 uses query 1 and sort 1, report 2 uses query 2 and sort 2, and both use page 1. A
    // third report would need a third sort, as there are only two above.
    PutObject(r, "tblSystemCustomReports", id, name,
              {{"nQueryID", Int(id)}, {"nSortID", Int(id)}, {"nPageID", "1"}});
    Put(r, "tblSystemReportListings", {{"nID", Int(id)}, {"nRow", "1"}, {"nDtsFieldID", "2"}});
    Put(r, "tblSystemReportSummaries",
        {{"nID", Int(id)}, {"nRow", "1"}, {"nDtsFieldID", "4"}, {"tFunction", Str("Count")}});
    Put(r, "tblSystemReportTimes",
        {{"nID", Int(id)}, {"nRow", "1"}, {"nDtsFieldID", "7"}, {"tUnit", Str("Week")}});
    PutSecurity(r, "tblReport_Security", id, "Everyone");
  }
  PutObject(r, "tblSystemCustomConditions", 1, "Priority High");
  Put(r, "tblSystemConditions",
      {{"nID", "1"}, {"nRow", "1"}, {"nDtsFieldID", "4"}, {"tOperator", Str("=")}, {"tValue", Str("1")}});

  // Just the ID and name are given, so sender, subject and body take their catalogue defaults.
  Put(r, "tblMail", {{"nID", "0"}, {"tName", Str("(no mail)")}});
  // The body names the macros IssueLink and Signature in braces. The two tblMailContentMacro rows
  // below record the same use by ID, so the text and the link rows have to change together.
  Put(r, "tblMail",
      {{"nID", "1"},
       {"tName", Str("New " + item)},
       {"tFrom", Str(from)},
       {"tSubject", Str("New " + item + " {ID}")},
       {"tBody", Str("A new " + item + " was logged.\r\n\r\n{IssueLink}\r\n{Signature}")}});
  Put(r, "tblMail",
      {{"nID", "2"},
       {"tName", Str(item + " Closed")},
       {"tFrom", Str("noreply@kelvra.example")},
       {"tSubject", Str(item + " {ID} closed")},
       {"tBody", Str("Closed.")}});
  // The key column of this table is called ID, not nID as in the other tables. Put would raise an
  // error for a column the catalogue does not know.
  Put(r, "tblMacros",
      {{"ID", "1"}, {"tName", Str("IssueLink")}, {"tText", Str("https://kelvra.example/item/{ID}")}});
  Put(r, "tblMacros", {{"ID", "2"}, {"tName", Str("Signature")}, {"tText", Str("-- Kelvra")}});
  Put(r, "tblMailContentMacro", {{"nMailID", "1"}, {"nMacroID", "1"}});
  Put(r, "tblMailContentMacro", {{"nMailID", "1"}, {"nMacroID", "2"}});
  // Ties the notification to mail 1 and to condition 1, "Priority High". The tblWho row after it
  // carries the notification's ID in nID and so names its recipient.
  PutObject(r, "tblNotification", 1, "Notify Assignee", {{"nMailTemplate", "1"}, {"nWhenID", "1"}});
  Put(r, "tblWho", {{"nID", "1"}, {"nSelectedID", "2"}, {"nType", "1"}});

  // With the flag off this is the name that LUM template 5 repeats. With it on, the base has
  // "Change Workflow" and that template finds no namesake.
  const std::string workflow = changeRequests ? "Change Workflow" : "Standard Workflow";
  Put(r, "tblRule",
      {{"nID", "1"},
       {"tName", Str(workflow)},
       {"tCaption", Str(workflow)},
       {"tTableName", Str("tblDts")},
       {"nParentID", "0"},
       {"nOrder", "1"}});
  // Rules 2 and 3 hang under template 1 through nParentID. The condition and the possible value
  // below belong to rule 2, the UI element row to rule 3.
  Put(r, "tblRule",
      {{"nID", "2"},
       {"tName", Str("New")},
       {"tCaption", Str("New")},
       {"tTableName", Str("tblDts")},
       {"nParentID", "1"},
       {"nOrder", "2"}});
  Put(r, "tblRule",
      {{"nID", "3"},
       {"tName", Str("Closed")},
       {"tCaption", Str("Closed")},
       {"tTableName", Str("tblDts")},
       {"nParentID", "1"},
       {"nOrder", "3"}});
  Put(r, "tblRuleCondition",
      {{"nID", "1"}, {"nRuleID", "2"}, {"nRow", "1"}, {"nFieldID", "3"}, {"tValue", Str("1")}});
  Put(r, "tblPossibleValue",
      {{"nID", "1"},
       {"nRuleID", "2"},
       {"nRowID", "1"},
       {"nFieldID", "3"},
       {"nActionType", "1"},
       {"tValue", Str("2")}});
  Put(r, "tblUIElement_Rule", {{"nID", "1"}, {"nRuleID", "3"}, {"nElementID", "11"}, {"nState", "1"}});

  Put(r, "tblMailIntegration",
      {{"nID", "1"},
       {"tName", Str("Support Mailbox")},
       {"tServer", Str("mail.kelvra.example")},
       {"tMailbox", Str("support")},
       {"nPort", "993"}});
  Put(r, "tblMailIntegrationFieldMapping",
      {{"nID", "1"}, {"nIntegrationID", "1"}, {"nFieldID", "2"}, {"tPart", Str("Subject")}});
  Put(r, "tblMailIntegrationRule",
      {{"nID", "1"}, {"tName", Str("Default")}, {"nIntegrationID", "1"}, {"nOrder", "1"}});

  Put(r, "tblSLAServiceLevel", {{"nID", "1"}, {"tName", Str("Standard")}});
  Put(r, "tblSLATargetTime", {{"nID", "1"}, {"nSLALevelID", "1"}, {"nMinutes", "480"}});
  Put(r, "tblSLARule", {{"nID", "1"}, {"nParentID", "0"}, {"tName", Str("Response time")}});
  Put(r, "tblSLARuleCondition",
      {{"nID", "1"}, {"nRuleID", "1"}, {"nRow", "1"}, {"nDtsFieldID", "4"}, {"tValue", Str("1")}});
  Put(r, "tblAuthentication", {{"nID", "1"}, {"tName", Str("Windows")}, {"nType", "1"}});
  for (Long day = 1; day <= 5; ++day) {
    Put(r, "tblWorkingHours", {{"nID", Int(day)}, {"nDay", Int(day)}, {"nStart", "540"}, {"nEnd", "1080"}});
  }
  Put(r, "tblProperty", {{"nID", "1"}, {"tName", Str("Theme")}, {"tValue", Str("Kelvra")}});
  // Field 2 is listed twice on purpose, so code that rewrites the IDs in such a list has to handle
  // repeats.
  Put(r, "tblProperty", {{"nID", "5"}, {"tName", Str("FormFields")}, {"tValue", Str("2;10;2")}});
  Put(r, "tblProperty", {{"nID", "7"}, {"tName", Str("SearchFields")}, {"tValue", Str("2;3")}});
  Put(r, "tblQueries_TwSys",
      {{"nID", "1"},
       {"nRow", "1"},
       {"nDtsFieldID", "3"},
       {"tValue", Str("[nStatus]=<ValOfField>3</ValOfField>")}});

  // Field 10 looks up this table by name, so the name here and in k.fields must agree. The
  // choice-order flags of Category and Priority are the reverse of those in the LUM project.
  PutChoiceList(r, k.statements, 1, "tblChoiceCategory", "Category", true, false,
                {"Hardware", "Software", "Network"});
  PutChoiceList(r, k.statements, 2, "tblChoicePriority", "Priority", true, true,
                {"Low", "Normal", "High", "Urgent"});
  PutChoiceList(r, k.statements, 3, "tblChoiceStatus", "Status", false, false,
                {"Open", "In Progress", "Closed"});
  return k;
}

// ----------------------------------------------------------------------------------------------------
// LUM projects: the same built-in objects where a Kelvra base has them (so that the import finds them
// present), objects of their own, and every hard case of the definitions migration.

LumContent LumDefinitions(Dice& dice, Long projectNumber, const LumContentSizes& sizes, Long lastLumUser) {
  // Combines fixed rows, one for each special case, with generated ones whose number comes from
  // sizes. The fixed IDs are referred to from many places below, often inside texts, so
  // renumbering one means following it through the whole function. Values drawn from the dice
  // depend on the order of the calls, so a new draw in the middle shifts those after it.
  LumContent c;
  RowSet& r = c.rows;
  // Makes a recognisable value and records it in c.secrets as it is handed out, so that list holds
  // each value planted in the rows. Project 3 and purpose "auth" give the word auth, the shared
  // mark, p3 and a drawn hex part, joined by hyphens. Sensitive sample values should come from
  // here, or they will be missing from the list.
  auto secret = [&](const std::string& purpose) {
    std::string s = fmt::format("{}-{}-p{}-{}", purpose, kSecretMark, projectNumber, dice.Hex(8));
    c.secrets.push_back(s);
    return s;
  };
  // The inner max keeps the range valid when the project has few users: a lastLumUser of 5 gives
  // the range 18 to 18 instead of one that ends before it starts.
  auto user = [&]() { return dice.Between(18, std::max<Long>(18, lastLumUser)); };

  // Tabs: 1 and 2 as Kelvra has them (found by sub-form name), 3 and 4 of the data sources '2' and
  // '3' and 5 of none (not exported), 6 and 7 without a sub-form name (given their tab name), 8 with
  // a quote and a semicolon in its name. Tab 1 is made with the project.
  struct Tab {
    // The name is plain text and is quoted when the row is written. The sub-form and data source
    // are ready literals, because a plain string could not tell NULL (tab 6) from an empty text
    // (tab 7).
    Long id;
    const char* name;
    std::string subForm;
    std::string dataSource;
  };
  for (const Tab& t :
       {Tab{2, "Resolution", Str("subResolution"), Str("1")}, Tab{3, "History", Str("subHistory"), Str("2")},
        Tab{4, "Web", Str("subWeb"), Str("3")}, Tab{5, "Customer", Str("subCustomer"), kNull},
        Tab{6, "Notes", kNull, Str("1")}, Tab{7, "Escalation", Str(""), Str("1")},
        Tab{8, "O'Brien's Tab; Extra", Str("subOBrien"), Str("1")}}) {
    Put(r, "tblTabs",
        {{"nID", Int(t.id)},
         {"tTabName", Str(t.name)},
         {"tSubFormName", t.subForm},
         {"tDataSource", t.dataSource},
         {"nOrder", Int(t.id)}});
  }
  // Views 1 to 3 repeat the IDs and names of the Kelvra base, while view 4 exists only here.
  for (auto [id, name] :
       {std::pair<Long, const char*>{1, "Main"}, {2, "History"}, {3, "Web"}, {4, "Mobile"}}) {
    Put(r, "tblDataView", {{"nID", Int(id)}, {"tName", Str(name)}});
  }
  PutSecurity(r, "tblDataView_Security", 1, "Everyone");
  PutSecurity(r, "tblDataView_Security", 4, "O'Brien's Team");

  // Fields beyond the nine every project starts with.
  c.fields = {
      {10, "Category", "nCategory", 4, 0, "tblChoiceCategory", "1", 1},  // Kelvra has it
      {11, "Customer's Ref; Legacy", "tCustRef", 10, 50, "", "1", 8},    // quote and semicolon
      {12, "Escalated To", "nEscalatedTo", 103, 0, "TBLUSER", "1", 7},   // user IDs, lookup in capitals
      {13, "Approver Code", "nApprover", 4, 0, "tblUser", "1", 7},       // not a reference: not user IDs
      {14, "Team", "nTeam", 103, 0, "tblGroup", "1", 1},                 // group IDs
      {15, "History Note", "tHistoryNote", 104, 0, "", "2", 3},          // data view 2: not exported
      {16, "Web Summary", "tWebSummary", 10, 255, "", "3", 4},           // data view 3: not exported
      {17, "Legacy Flag", "fLegacy", 1, 0, "", kNull, 1},                // no data view: not exported
      {18, "Internal Code", "tInternalCode", 10, 20, "", "1", 6, true},  // no bound control
      {19, "Reviewed", "fReviewed", 1, 0, "", "4", 2},                   // data view 4 (LUM's own)
  };
  // Type and tab are picked from lists of 7 and 5 entries with the same counter. As 7 and 5 share
  // no factor, 35 generated fields cover each pairing of type and tab once; changing a list's
  // length can lose that.
  constexpr std::array<Long, 7> kTypes = {10, 4, 101, 104, 103, 1, 102};
  // Leaves out tabs 3, 4 and 5, whose data source is '2', '3' or NULL, so generated fields sit on
  // tabs that are to be exported.
  constexpr std::array<Long, 5> kTabs = {1, 2, 6, 7, 8};
  for (Long i = 0; i < sizes.customFields; ++i) {
    const Long id = 20 + i;
    const Long type = kTypes[static_cast<std::size_t>(i) % kTypes.size()];
    // Follows the naming of the fixed columns: t for text, dt for dates, f for flags, n for the
    // rest, including the FLOAT type 102 and the user reference 103.
    const char* prefix = type == 10 || type == 104 ? "t" : type == 101 ? "dt" : type == 1 ? "f" : "n";
    // Traced for i = 8: ID 28, type 4 (8 % 7 = 1), column nCustom028, data view 4 (8 % 9 = 8) and
    // tab 7 (8 % 5 = 3). Type 103 gets the tblUser lookup, so IsUserColumn holds for those fields
    // and their columns carry user IDs.
    FieldSpec f{id,
                fmt::format("Custom Field {}", id),
                fmt::format("{}Custom{:03}", prefix, id),
                type,
                type == 10 ? 80 : 0,
                type == 103 ? "tblUser" : "",
                i % 9 == 8 ? "4" : "1",
                kTabs[static_cast<std::size_t>(i) % kTabs.size()]};
    // The size reaches nFieldSize in the field's row but does not change the column, since
    // ColumnType gives FLOAT for type 102 whatever the size.
    if (type == 102) f.size = 7;
    c.fields.push_back(f);
  }
  // Added after the generated fields, so it comes last in order as well.
  c.fields.push_back({10050, "Migrated Ref", "tMigratedRef", 10, 40, "", "1", 2});  // an ID above 10000
  // Order numbers match the IDs up to the last generated field and then part from them: with 5
  // generated fields, field 10050 gets order 25.
  Long order = 10;
  for (const auto& f : c.fields) PutField(r, f, order++);
  PutSecurity(r, "tblDtsFields_Security", 11, "Support", 1, 3);
  PutSecurity(r, "tblDtsFields_Security", 12, "O'Brien's Team", 2, 1);
  const Long firstCustom = 20;
  const Long lastCustom = 19 + sizes.customFields;
  // Picks a field to refer to. With 5 generated fields it draws from 20 to 24; with none it falls
  // back to 2 to 12, so the references still have a target. Fields 15 to 17, which are not
  // exported, and field 10050 lie outside both ranges.
  auto someField = [&]() {
    return sizes.customFields > 0 ? dice.Between(firstCustom, lastCustom) : dice.Between(2, 12);
  };

  // Queries, sorts, layouts, report pages and reports: 1 as Kelvra has them (found by name), others
  // with a semicolon or a quote, then the generated ones from 20 up.
  struct Named {
    Long id;
    std::string name;
  };
  // Takes the fixed entries by value and adds sizes.objects more, named after their ID, such as
  // "Query 20". The fixed IDs in these lists stay below 20, which keeps the two groups apart. With
  // a size of 0 the fixed entries remain, so the lists are not empty when an index into them is
  // drawn.
  auto withGenerated = [&](std::vector<Named> fixed, const std::string& word) {
    for (Long i = 0; i < sizes.objects; ++i) fixed.push_back({20 + i, fmt::format("{} {}", word, 20 + i)});
    return fixed;
  };
  // Query 4 has the name of Kelvra's query 3: it becomes that query, under another ID below 10000.
  const auto queries = withGenerated(
      {{1, "All Issues"}, {2, "Escalated; Urgent"}, {3, "O'Brien's Queue"}, {4, "Unassigned"}}, "Query");
  for (const auto& q : queries) {
    PutObject(r, "tblSystemCustomQueries", q.id, q.name);
    Put(r, "tblSystemQueries",
        {{"nID", Int(q.id)},
         {"nRow", "1"},
         {"nDtsFieldID", "3"},
         {"tOperator", Str("<>")},
         {"tValue", Str("5")}});
    // Query 2 filters field 12, a user reference, by '18', so a user ID sits inside a text value
    // here. Query 3 puts a quote into the value instead. The other queries compare a drawn field
    // with '18', where the number need not mean a user.
    Put(r, "tblSystemQueries",
        {{"nID", Int(q.id)},
         {"nRow", "2"},
         {"nDtsFieldID", Int(q.id == 2 ? 12 : someField())},
         {"tOperator", Str("=")},
         {"tValue", Str(q.id == 3 ? "O'Brien" : "18")}});
    PutSecurity(r, "tblQuery_Security", q.id, q.id == 3 ? "O'Brien's Team" : "Everyone");
  }
  const auto sorts = withGenerated({{1, "By Priority"}, {2, "Oldest First; Then Title"}}, "Sort");
  for (const auto& s : sorts) {
    PutObject(r, "tblSystemCustomSorts", s.id, s.name);
    Put(r, "tblSystemSorts", {{"nID", Int(s.id)}, {"nRow", "1"}, {"nDtsFieldID", "4"}, {"fDescending", "0"}});
    // The second row refers to a drawn field, so each sort holds one reference to a starting field
    // and one to a field made in this function or, without generated fields, possibly another
    // starting one.
    Put(r, "tblSystemSorts",
        {{"nID", Int(s.id)}, {"nRow", "2"}, {"nDtsFieldID", Int(someField())}, {"fDescending", "1"}});
    PutSecurity(r, "tblSort_Security", s.id, "Everyone");
  }
  const auto layouts = withGenerated({{1, "Standard"}, {2, "Customer's Layout"}}, "Layout");
  for (const auto& l : layouts) {
    PutObject(r, "tblSystemCustomLayouts", l.id, l.name);
    for (Long row = 1; row <= 3; ++row) {
      // Row 3 is fixed to field 11, so each layout refers to the field with a quote and a
      // semicolon in its name. Widths are 80, 100 and 120 for rows 1 to 3.
      Put(r, "tblSystemLayouts",
          {{"nID", Int(l.id)},
           {"nRow", Int(row)},
           {"nDtsFieldID", Int(row == 3 ? 11 : someField())},
           {"nWidth", Int(60 + 20 * row)}});
    }
    PutSecurity(r, "tblLayout_Security", l.id, "Support");
  }
  for (const Named& p : {Named{1, "Portrait"}, Named{2, "Landscape; Wide"}}) {
    PutObject(r, "tblSystemCustomReportPages", p.id, p.name);
    // The two sections between them carry angle brackets, an ampersand, double quotes and a line
    // break, so report texts test more than the quote and the semicolon.
    for (Long section = 1; section <= 2; ++section) {
      Put(r, "tblSystemReportPageSections",
          {{"nID", Int(p.id)},
           {"nSection", Int(section)},
           {"tContent",
            Str(section == 1 ? "<header>Lumora & Co. \"Reports\"</header>" : "Page {Page}\r\nof {Pages}")}});
    }
    Put(r, "tblSystemReportPageLayouts",
        {{"nID", Int(p.id)}, {"nRow", "1"}, {"tLayout", Str(p.id == 1 ? "A4 portrait" : "A4 landscape")}});
  }
  // Reports 5 and 7 are named on the report-tab page, so their new IDs must reach it.
  const auto reports =
      withGenerated({{1, "Open Issues Report"}, {5, "SLA Breaches"}, {7, "Team Load; By Week"}}, "Report");
  for (const auto& rep : reports) {
    // Draws a position and then takes the ID found there, because the IDs have gaps: position 4
    // holds query 20. Query and sort are drawn for report 1 too, although it does not use them.
    const Long query =
        queries[static_cast<std::size_t>(dice.Between(0, static_cast<Long>(queries.size()) - 1))].id;
    const Long sort =
        sorts[static_cast<std::size_t>(dice.Between(0, static_cast<Long>(sorts.size()) - 1))].id;
    // Report 1 keeps query 1 and sort 1 like its Kelvra namesake, and report 5 is the one that
    // uses page 2. The queries, sorts and pages have to be built before this loop, as their IDs
    // are used here.
    PutObject(r, "tblSystemCustomReports", rep.id, rep.name,
              {{"nQueryID", Int(rep.id == 1 ? 1 : query)},
               {"nSortID", Int(rep.id == 1 ? 1 : sort)},
               {"nPageID", Int(rep.id == 5 ? 2 : 1)}});
    for (Long row = 1; row <= 2; ++row) {
      Put(r, "tblSystemReportListings",
          {{"nID", Int(rep.id)}, {"nRow", Int(row)}, {"nDtsFieldID", Int(row == 1 ? 2 : someField())}});
    }
    Put(r, "tblSystemReportSummaries",
        {{"nID", Int(rep.id)}, {"nRow", "1"}, {"nDtsFieldID", "4"}, {"tFunction", Str("Count")}});
    Put(r, "tblSystemReportTimes",
        {{"nID", Int(rep.id)}, {"nRow", "1"}, {"nDtsFieldID", "7"}, {"tUnit", Str("Month")}});
    PutSecurity(r, "tblReport_Security", rep.id, rep.id == 7 ? "O'Brien's Team" : "Everyone");
  }

  // Conditions and notifications. Mail 0 is not exported; mail 1 has the sender of a Kelvra mail (it is
  // not imported, and notifications keep pointing to it); mail 10020 lies above 10000.
  const auto conditions =
      withGenerated({{1, "Priority High"}, {2, "Overdue; Escalate"}, {3, "O'Brien's Accounts"}}, "Condition");
  for (const auto& cond : conditions) {
    PutObject(r, "tblSystemCustomConditions", cond.id, cond.name);
    // Condition 2 tests field 12, the others field 4. The value of condition 3 holds both a quote
    // and a semicolon.
    Put(r, "tblSystemConditions",
        {{"nID", Int(cond.id)},
         {"nRow", "1"},
         {"nDtsFieldID", Int(cond.id == 2 ? 12 : 4)},
         {"tOperator", Str("=")},
         {"tValue", Str(cond.id == 3 ? "O'Brien; Ltd" : "1")}});
  }
  // An empty from stands for a mail without a sender and is written as NULL. The test for it reads
  // the first character, so the pointer itself must not be null.
  struct Mail {
    Long id;
    const char* name;
    const char* from;
  };
  // Mail 4 has the sender of Kelvra's mail 2 (it becomes that mail, under another ID); mail 5 has no
  // sender (it becomes the Kelvra mail without one, "(no mail)").
  for (const Mail& m : {Mail{0, "(no mail)", ""}, Mail{1, "New Request", "helpdesk@kelvra.example"},
                        Mail{2, "Escalation Notice", "escalation@lumora.example"},
                        Mail{3, "Customer's Reply; Auto", "replies@lumora.example"},
                        Mail{4, "Closing Note", "noreply@kelvra.example"}, Mail{5, "Unsigned Notice", ""},
                        Mail{10020, "Legacy Template", "legacy@lumora.example"}}) {
    // The body mixes line breaks, a tab, markup characters and UTF-8 bytes. Its last literal is
    // split before the letter e because a hex escape takes in all hex digits that follow, and e is
    // one of them; joined up, the escape would no longer fit a byte.
    Put(r, "tblMail",
        {{"nID", Int(m.id)},
         {"tName", Str(m.name)},
         {"tFrom", *m.from ? Str(m.from) : std::string(kNull)},
         {"tSubject", Str(std::string(m.name) + " {ID}")},
         {"tBody", Str("Dear {Name},\r\n\r\nyour request #{ID} <" + std::string(m.name) +
                       "> was updated.\r\n\t~ the Lumora desk & \"team\" \xE2\x80\x94 gr\xC3\xBC\xC3\x9F"
                       "e")},
         {"tTo", Str("{AssignedTo}")}});
  }
  Put(r, "tblMacros",
      {{"ID", "1"}, {"tName", Str("IssueLink")}, {"tText", Str("https://lumora.example/i/{ID}")}});
  Put(r, "tblMacros", {{"ID", "2"}, {"tName", Str("Customer's Greeting")}, {"tText", Str("Dear customer,")}});
  Put(r, "tblMacros", {{"ID", "3"}, {"tName", Str("Signature; Short")}, {"tText", Str("-- LUM")}});
  // Mail 2 uses two macros, and macros 1 and 3 are each shared by two mails, so the links are many
  // to many. Mail 10020 carries its high ID into this table as well.
  for (auto [mail, macro] : {std::pair<int, int>{1, 1}, {2, 2}, {3, 3}, {2, 1}, {10020, 3}}) {
    Put(r, "tblMailContentMacro", {{"nMailID", Int(mail)}, {"nMacroID", Int(macro)}});
  }
  const auto notifications = withGenerated({{1, "Notify Assignee"},
                                            {2, "Escalation Alert"},
                                            {3, "Legacy Notice"},
                                            {4, "Customer's Notice; Copy"},
                                            {5, "Closing Alert"},
                                            {6, "Unsigned Alert"}},
                                           "Notification");
  for (const auto& n : notifications) {
    // The six fixed notifications cover each mail but mail 0 once, so every special mail has
    // something pointing to it. Notification 3 points to mail 10020 and 5 to mail 4. Generated
    // ones draw from mails 1 to 3.
    const Long mail = n.id == 1   ? 1
                      : n.id == 2 ? 2
                      : n.id == 3 ? 10020
                      : n.id == 4 ? 3
                      : n.id == 5 ? 4
                      : n.id == 6 ? 5
                                  : dice.Between(1, 3);
    // Notifications 1 to 3 use the condition with their own ID, 4 to 6 use condition 1, and
    // generated ones use a drawn condition. The conditions list therefore has to exist by now.
    const Long when =
        n.id <= 3 ? n.id
        : n.id >= 20
            ? conditions[static_cast<std::size_t>(dice.Between(0, static_cast<Long>(conditions.size()) - 1))]
                  .id
            : 1;
    PutObject(r, "tblNotification", n.id, n.name, {{"nMailTemplate", Int(mail)}, {"nWhenID", Int(when)}});
  }
  // Recipients: users 17 and 10000 keep their IDs, 18 and 9999 are raised by 10000; type 2 are groups.
  for (auto [n, selected, type] : {std::tuple<int, Long, int>{1, 18, 1},
                                   {2, 17, 1},
                                   {2, 18, 1},
                                   {3, 9999, 1},
                                   {3, 10000, 1},
                                   {4, 3, 2},
                                   {4, 12000, 2}}) {
    Put(r, "tblWho", {{"nID", Int(n)}, {"nSelectedID", Int(selected)}, {"nType", Int(type)}});
  }
  // Gives each generated notification one user as recipient. The IDs repeat the 20 + i numbering
  // of withGenerated, so a new starting number there has to be carried over to this loop.
  for (Long i = 0; i < sizes.objects; ++i) {
    Put(r, "tblWho", {{"nID", Int(20 + i)}, {"nSelectedID", Int(user())}, {"nType", "1"}});
  }

  // Workflow templates (rules with nParentID 0): 5 has the name of a Kelvra template (left out), 7 a
  // quote, 9 a semicolon (its name is split in two when the names are joined with ';'). Order numbers
  // repeat and leave gaps (1, 1, 2, 5, ...).
  // Besides: template 9001 has the caption and table of Kelvra's template but a name of its own (it
  // arrives as a template of its own); template 1 has the ID of Kelvra's template, and its rule "New"
  // the caption of Kelvra's rule "New" under it (it still arrives, under its own template); two
  // templates share one name; two rules of one template have no caption.
  struct Rule {
    // A rule with parent 0 is a template and any other is a step under the template named by
    // parent. In the list below each template stands before its steps.
    Long id;
    std::string name;
    Long parent;
    Long order;
    std::optional<std::string> caption = std::nullopt;  // the name when not given; "" for Null
  };
  // The fixed IDs run up to 10 or 11 and start again at 9001, so the generated ones, from 20 up,
  // have room for 8981 entries before they meet.
  std::vector<Rule> rules{{5, "Standard Workflow", 0, 1},
                          {6, "Triage", 5, 1},
                          {7, "O'Brien's Escalation", 0, 2},
                          {8, "Escalated", 7, 5},
                          {9, "Change; Approval", 0, 3},
                          {10, "Requested", 9, 3},
                          {11, "Approved", 9, 4},
                          {9001, "Service Flow", 0, 7, std::string("Standard Workflow")},
                          {9002, "Resolve", 9001, 8},
                          {1, "Intake Flow", 0, 9},
                          {9003, "New", 1, 10},
                          {9004, "Twin Flow", 0, 11},
                          {9005, "Twin Flow", 0, 12},
                          {9006, "Twin A step", 9004, 13},
                          {9007, "Twin B step", 9005, 14},
                          {9008, "Unnamed A", 9004, 15, std::string()},
                          {9009, "Unnamed B", 9004, 16, std::string()}};
  if (sizes.objects > 0) {
    // The first generated rule is the template and the rest are its steps. A size of 3 gives
    // template 20 with order 6 and steps 21 and 22 with orders 7 and 8, which repeat the orders of
    // rules 9001 and 9002.
    rules.push_back({20, fmt::format("Workflow {}", projectNumber), 0, 6});
    for (Long i = 1; i < sizes.objects; ++i) rules.push_back({20 + i, fmt::format("Step {}", i), 20, 6 + i});
  }
  // These counters run on across all rules, so the IDs stay unique within each table. Counting
  // starts at 1 because they are raised before use: rule 6 gets conditions 1 and 2, rule 8 gets 3
  // and 4.
  Long conditionId = 0;
  Long valueId = 0;
  Long elementId = 0;
  for (const auto& rule : rules) {
    // Three cases: no caption given takes the name, an empty one becomes NULL, and any other text
    // is used as it is. Rule 9001 is the last kind and rules 9008 and 9009 the second.
    const std::string caption = !rule.caption           ? Str(rule.name)
                                : rule.caption->empty() ? std::string(kNull)
                                                        : Str(*rule.caption);
    Put(r, "tblRule",
        {{"nID", Int(rule.id)},
         {"tName", Str(rule.name)},
         {"tCaption", caption},
         {"tTableName", Str("tblDts")},
         {"nParentID", Int(rule.parent)},
         {"nOrder", Int(rule.order)},
         {"tDescription", Str("Rule " + rule.name)}});
    // Templates stop here, so conditions, possible values and UI elements belong to steps alone.
    if (rule.parent == 0) continue;
    Put(r, "tblRuleCondition",
        {{"nID", Int(++conditionId)},
         {"nRuleID", Int(rule.id)},
         {"nRow", "1"},
         {"nFieldID", "3"},
         {"tValue", Str(std::to_string(rule.order))}});
    Put(r, "tblRuleCondition",
        {{"nID", Int(++conditionId)},
         {"nRuleID", Int(rule.id)},
         {"nRow", "2"},
         {"nFieldID", Int(someField())},
         {"tValue", Str("1")}});
    // Action types 2, 3 and 5 hold field IDs separated by ';', some of them twice.
    const Long a = someField();
    const Long b = 11;
    Put(r, "tblPossibleValue",
        {{"nID", Int(++valueId)},
         {"nRuleID", Int(rule.id)},
         {"nRowID", "1"},
         {"nFieldID", "3"},
         {"nActionType", "1"},
         {"tValue", Str("2")}});
    // An ID divisible by 3 gives action type 5, otherwise an even ID gives 2 and an odd one 3:
    // rule 6 gets 5, rule 8 gets 2 and rule 11 gets 3. With a = 23 the value is "23;11;23".
    Put(r, "tblPossibleValue",
        {{"nID", Int(++valueId)},
         {"nRuleID", Int(rule.id)},
         {"nRowID", "2"},
         {"nFieldID", Int(a)},
         {"nActionType", Int(2 + (rule.id % 3 == 0 ? 3 : rule.id % 2))},
         {"tValue", Str(fmt::format("{};{};{}", a, b, a))}});
    Put(r, "tblUIElement_Rule",
        {{"nID", Int(++elementId)}, {"nRuleID", Int(rule.id)}, {"nElementID", Int(a)}, {"nState", "2"}});
  }

  // Mail integration: mailbox 1 has the ID of Kelvra's mailbox (found present, not imported).
  for (auto [id, name] : {std::pair<Long, const char*>{1, "LUM Mailbox"}, {2, "Customer's Inbox; EU"}}) {
    // Each pass asks for a fresh secret, so the two mailboxes have different passwords and both
    // end up in c.secrets.
    Put(r, "tblMailIntegration",
        {{"nID", Int(id)},
         {"tName", Str(name)},
         {"tServer", Str("mail.lumora.example")},
         {"tMailbox", Str(id == 1 ? "support" : "customers")},
         {"tUserName", Str("lum-mail")},
         {"tPassword", Str(secret("mailbox"))},
         {"nPort", "995"}});
    Put(r, "tblMailIntegrationFieldMapping",
        {{"nID", Int(id)}, {"nIntegrationID", Int(id)}, {"nFieldID", "2"}, {"tPart", Str("Subject")}});
    // A second mapping for the same mailbox. Adding 10 keeps its ID clear of the first: the
    // mapping IDs come out as 1 and 11, then 2 and 12.
    Put(r, "tblMailIntegrationFieldMapping",
        {{"nID", Int(id + 10)}, {"nIntegrationID", Int(id)}, {"nFieldID", "11"}, {"tPart", Str("Body")}});
    Put(r, "tblMailIntegrationRule",
        {{"nID", Int(id)},
         {"tName", Str(std::string(name) + " rule")},
         {"nIntegrationID", Int(id)},
         {"nOrder", "1"}});
    Put(r, "tblMailIntegrationRuleAction",
        {{"nID", Int(id)}, {"nRuleID", Int(id)}, {"nRow", "1"}, {"tValue", Str("assign;18")}});
    Put(r, "tblMailIntegrationRuleCondition",
        {{"nID", Int(id)}, {"nRuleID", Int(id)}, {"tValue", Str("subject contains 'urgent'")}});
    Put(r, "tblNewIssue", {{"nID", Int(id)}, {"nIntegrationID", Int(id)}});
    Put(r, "tblNewIssueActionDefaultValues",
        {{"nID", Int(id)}, {"nActionID", Int(id)}, {"nFieldID", "4"}, {"tValue", Str("2")}});
    // Field 12 is a user reference, so the text '18' is a user ID here, as is the number after the
    // semicolon in the rule action above.
    Put(r, "tblMailIntegrationDefaultValues",
        {{"nID", Int(id)}, {"nIntegrationID", Int(id)}, {"nFieldID", "12"}, {"tValue", Str("18")}});
  }

  // Service levels: 1 as Kelvra has it (same ID and name), 2 LUM's own.
  for (auto [id, name] : {std::pair<Long, const char*>{1, "Standard"}, {2, "Gold; 24/7"}}) {
    Put(r, "tblSLAServiceLevel", {{"nID", Int(id)}, {"tName", Str(name)}});
    // Level 1 repeats the 480 minutes of the Kelvra base; level 2 gets 120.
    Put(r, "tblSLATargetTime",
        {{"nID", Int(id)}, {"nSLALevelID", Int(id)}, {"nMinutes", Int(id == 1 ? 480 : 120)}});
    Put(r, "tblSLARule",
        {{"nID", Int(id)}, {"nParentID", "0"}, {"tName", Str(std::string(name) + " response")}});
    Put(r, "tblSLARuleAction",
        {{"nID", Int(id)}, {"nRuleID", Int(id)}, {"nRow", "1"}, {"tValue", Str("notify;2")}});
    // Level 2 refers to fields of this project, 12 here and 11 in tblSetFieldValue, where level 1
    // stays with the starting fields 4 and 3.
    Put(r, "tblSLARuleCondition",
        {{"nID", Int(id)},
         {"nRuleID", Int(id)},
         {"nRow", "1"},
         {"nDtsFieldID", Int(id == 1 ? 4 : 12)},
         {"tValue", Str("1")}});
    Put(r, "tblSetFieldValue",
        {{"nID", Int(id)}, {"nFieldID", Int(id == 1 ? 3 : 11)}, {"tValue", Str("escalated")}});
  }
  // Hangs under rule 2 from the loop above, which gives this table a parent reference other than
  // 0.
  Put(r, "tblSLARule", {{"nID", "3"}, {"nParentID", "2"}, {"tName", Str("Gold escalation")}});

  // Import rules. Authentication 1 keeps its ID, as do the rules pointing to it; 2 and 3 are raised.
  Put(r, "tblAuthentication", {{"nID", "1"}, {"tName", Str("Windows")}, {"nType", "1"}});
  Put(r, "tblAuthentication",
      {{"nID", "2"},
       {"tName", Str("LDAP Corp")},
       {"nType", "2"},
       {"tUserName", Str("LUMORA\\svc_import")},
       {"tPassword", Str(secret("auth"))},
       {"tDomain", Str("LUMORA")}});
  Put(r, "tblAuthentication",
      {{"nID", "3"},
       {"tName", Str("Database Login")},
       {"nType", "3"},
       {"tUserName", Str("import")},
       {"tPassword", Str(secret("auth"))}});
  Put(r, "tblLDAP",
      {{"nID", "1"},
       {"tServer", Str("ldap.lumora.example")},
       {"tBaseDN", Str("OU=Users,DC=lumora,DC=example")},
       {"nPort", "636"},
       {"tBindUser", Str("CN=svc_ldap,OU=Service,DC=lumora,DC=example")},
       {"tBindPassword", Str(secret("ldap"))}});
  Put(r, "tblNTDomain", {{"nID", "1"}, {"tDomain", Str("LUMORA")}});
  Put(r, "tblNTDomain", {{"nID", "2"}, {"tDomain", Str("LUMORA-EXT")}});
  // The secret is embedded in a longer connection text, so it can be found there by substring but
  // not by comparing the whole value. The text is joined first and quoted by Str as one literal.
  Put(r, "tblImportDB",
      {{"nID", "1"},
       {"tName", Str("CRM Database")},
       {"tConnection", Str("Provider=SQLOLEDB;Data Source=crm01;Initial Catalog=CRM;User ID=import;"
                           "Password=" +
                           secret("importdb"))}});
  // The source is a ready literal so that it can be NULL; rule 3 is the one that has a value. The
  // name is plain text, quoted when the row is written.
  struct ImportRule {
    Long id;
    const char* name;
    Long auth;
    std::string source;
  };
  for (const ImportRule& ir :
       {ImportRule{1, "Import Users", 1, kNull}, ImportRule{2, "Import Contacts", 2, kNull},
        ImportRule{3, "Import O'Brien's Accounts", 3, "2"}}) {
    // Just the rule with authentication 2 points to the tblLDAP row; the other two get NULL.
    Put(r, "tblImport_ImpRule",
        {{"nID", Int(ir.id)},
         {"tName", Str(ir.name)},
         {"nAuthID", Int(ir.auth)},
         {"nImportSrc", ir.source},
         {"nImportDBID", "1"},
         {"nLDAPID", ir.auth == 2 ? "1" : kNull}});
    Put(r, "tblFieldMap_ImpRule",
        {{"nID", Int(ir.id)},
         {"tInternalFieldName", Str("tLoginName")},
         {"tInternalTableName", Str("tblUser")},
         {"nInternalDSID", "16"},
         {"tValue", Str("sAMAccountName")}});
    Put(r, "tblFieldMap_ImpRule",
        {{"nID", Int(ir.id)},
         {"tInternalFieldName", Str("tEmail")},
         {"tInternalTableName", Str("tblUser")},
         {"nInternalDSID", "16"},
         {"tValue", Str("mail")}});
    // Repeats the authentication ID as text. For rule 2 both nAuthID and this value are 2, so a
    // new ID has to reach both places or the rule contradicts itself.
    Put(r, "tblDefaultValue_ImpRule",
        {{"nID", Int(ir.id)},
         {"tInternalFieldName", Str("nAuthentication")},
         {"tInternalTableName", Str("tblUser")},
         {"nInternalDSID", "16"},
         {"tValue", Str(std::to_string(ir.auth))}});
  }
  // Days 1 to 5 exist in the Kelvra base too but with other times. Day 6 has no counterpart there
  // and is shorter than the rest.
  for (Long day = 1; day <= 6; ++day) {
    Put(r, "tblWorkingHours",
        {{"nID", Int(day)},
         {"nDay", Int(day)},
         {"nStart", day == 6 ? "540" : "480"},
         {"nEnd", day == 6 ? "780" : "1020"}});
  }

  // Field IDs inside texts: properties 5 and 7 list fields separated by ';', system queries mark them
  // with <ValOfField>.
  Put(r, "tblProperty", {{"nID", "1"}, {"tName", Str("Theme")}, {"tValue", Str("Classic")}});
  // The list holds field 2 at both ends, field 11 and a drawn field, so starting fields and the
  // project's own ones occur in one text. Property 7 repeats field 11 in the same way.
  Put(r, "tblProperty",
      {{"nID", "5"}, {"tName", Str("FormFields")}, {"tValue", Str(fmt::format("2;11;{};2", someField()))}});
  Put(r, "tblProperty", {{"nID", "7"}, {"tName", Str("SearchFields")}, {"tValue", Str("11;12;11")}});
  Put(r, "tblQueries_TwSys",
      {{"nID", "1"},
       {"nRow", "1"},
       {"nDtsFieldID", "3"},
       {"tValue", Str("[nStatus]=<ValOfField>3</ValOfField>")}});
  // The quotes doubled inside this text belong to the stored condition, and Str quotes the whole
  // text on top of them. The semicolon between 17 and 18 is part of the text as well and separates
  // user IDs, not fields.
  Put(r, "tblQueries_TwSys",
      {{"nID", "1"},
       {"nRow", "2"},
       {"nDtsFieldID", "12"},
       {"tValue", Str("<ValOfField>12</ValOfField> IN (17;18) AND <ValOfField>11</ValOfField> "
                      "LIKE 'O''Brien%'")}});
  Put(r, "tblQueries_TwSys",
      {{"nID", "2"},
       {"nRow", "1"},
       {"nDtsFieldID", "11"},
       {"nTempViewID", "12"},
       {"tValue",
        Str("<ValOfField>11</ValOfField>;<ValOfField>12</ValOfField>;<ValOfField>11</ValOfField>")}});
  for (Long i = 0; i < sizes.objects; ++i) {
    // Drawn once, so nDtsFieldID and the ID marked inside the text agree: with f = 21 both say 21.
    const Long f = someField();
    Put(r, "tblQueries_TwSys",
        {{"nID", Int(20 + i)},
         {"nRow", "1"},
         {"nDtsFieldID", Int(f)},
         {"tValue", Str(fmt::format("<ValOfField>{}</ValOfField>=1", f))}});
  }

  // Queries of single users.
  Put(r, "tblSysCustUsrQry", {{"nID", "1"}, {"tName", Str("My Items")}, {"nUserID", "18"}});
  // The owner appears in three places: nUserID here, the filter text in tblSysUsrQry and nUserID
  // in tblUsrQry_Sec. Query 1 says 18 in all of them and query 2 says 1.
  Put(r, "tblSysCustUsrQry", {{"nID", "2"}, {"tName", Str("Admin's Items; All")}, {"nUserID", "1"}});
  for (Long q = 1; q <= 2; ++q) {
    Put(r, "tblSysUsrQry",
        {{"nID", Int(q)}, {"nRow", "1"}, {"nDtsFieldID", "5"}, {"tValue", Str(q == 1 ? "18" : "1")}});
    Put(r, "tblUsrQry_Sec", {{"nObjID", Int(q)}, {"nUserID", Int(q == 1 ? 18 : 1)}, {"nFeatureID", "1"}});
  }

  // Choice lists: Category in choice order here but not in Kelvra; Priority the other way round;
  // Status not editable; Region only in LUM.
  PutChoiceList(r, c.statements, 1, "tblChoiceCategory", "Category", true, true,
                {"Hardware", "Software", "Network", "O'Brien's Line; Legacy"});
  // Has no nChoiceID column, unlike its Kelvra counterpart, and lacks the fourth value "Urgent".
  PutChoiceList(r, c.statements, 2, "tblChoicePriority", "Priority", true, false, {"Low", "Normal", "High"});
  // Without "In Progress", "Closed" has ID 2 here but ID 3 in the Kelvra base, so equal IDs do not
  // mean equal values between the two lists.
  PutChoiceList(r, c.statements, 3, "tblChoiceStatus", "Status", false, false, {"Open", "Closed"});
  PutChoiceList(r, c.statements, 4, "tblChoiceRegion", "Region", true, true,
                {"North", "South", "East", "West"});
  return c;
}

}  // namespace tw::sample
