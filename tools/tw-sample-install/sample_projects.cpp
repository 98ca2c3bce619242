// Server settings and projects of both products: the Kelvra base projects with their definitions, the
// LUM licenses database with its projects and access rights, and every LUM project's definitions and
// data databases.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "sample_definitions.h"
#include "sample_parts.h"

namespace tw::sample {
namespace {

using schema::Product;

// ----------------------------------------------------------------------------------------------------
// Settings: some alike, some differing only in letter case, some Kelvra lacks, one Null in LUM.

struct Setting {
  // The same nID goes into both products' tblSettings, so one entry describes a pair of rows to
  // compare.
  Long id;
  const char* name;
  // An empty optional and a Null value differ: the first writes no row, the second writes a row
  // whose tValue is Null, as TimeZone has in LUM.
  std::optional<Variant> kelvra;  // none: no Kelvra row
  std::optional<Variant> lum;     // none: no LUM row
};

// Builds one list of settings and writes it twice, once into each product's licenses database,
// leaving out the rows a product is marked as not having.
void WriteSettings(InstallationBuilder& builder, Connections& db, Dice& dice, SampleSummary& summary) {
  // Each call draws ten new hex digits, so the two SMTPPassword values are drawn separately,
  // Kelvra's first because braces evaluate from left to right. The finished text is also added to
  // the summary's secrets.
  auto secret = [&](const char* purpose) {
    std::string s = fmt::format("{}-{}-{}", purpose, kSecretMark, dice.Hex(10));
    summary.secrets.push_back(s);
    return VText(s);
  };
  const std::vector<Setting> settings{
      {1, "ServerName", VText("KELVRA01"), VText("KELVRA01")},
      {2, "SMTPServer", VText("smtp.kelvra.example"), VText("smtp.lumora.example")},
      {3, "SessionTimeout", VText("20"), VText("30")},
      {4, "DefaultLanguage", VText("en"), VText("EN")},  // letter case only
      {5, "WebServices", VText("on"), std::nullopt},     // Kelvra only
      {8, "SMTPPassword", secret("smtp"), secret("smtp")},
      {12, "DateFormat", VText("a"), VText("A")},  // letter case only
      {13, "TimeZone", VText("UTC"), VNull()},     // Null in LUM: Kelvra's becomes the empty text
      {40, "LicenseKey", std::nullopt, VText("LUM-7731-ALPHA")},  // LUM only: not copied
      {41, "LegacyMode", std::nullopt, VText("1")},
  };
  for (Product product : {Product::Kelvra, Product::Lum}) {
    const std::string licenses = product == Product::Lum ? LumDatabaseName(builder.Config().licensesDatabase)
                                                         : builder.Config().licensesDatabase;
    BatchInsert rows(db(licenses), "tblSettings", {"nID", "tName", "tValue"});
    for (const auto& s : settings) {
      const std::optional<Variant>& value = product == Product::Lum ? s.lum : s.kelvra;
      if (value) rows.Row({VInt(s.id), VText(s.name), *value});
    }
    rows.Finish();
  }
}

// ----------------------------------------------------------------------------------------------------
// Records of a project's data database.

constexpr std::array<std::string_view, 12> kTitles = {"Printer on floor 3 offline", "VPN drops every hour",
                                                      "O'Brien's laptop; no sound", "Password reset",
                                                      "New starter: accounts",      "Mail quota exceeded",
                                                      "Invoice export fails",       "Slow file share",
                                                      "Monitor flickers",           "Access to HR folder",
                                                      "Backup job failed",          "Phone; headset broken"};

// The user IDs the record table columns hold first, then random ones: 17 and 10000 stay, 18 and 9999
// are raised, Null stays, and the LUM user numbered from 10000 up (record 6) takes the ID it was copied
// as.
constexpr std::array<Long, 5> kSpecialUsers = {17, 18, 9999, 10000, -1};

// Records 1 to 5 take kSpecialUsers by position: record 2 gets 18 and record 5, holding -1, gets
// Null. Record 6 gets 10500 when lastUser is 17, or 10601 when it is 10600. From record 7 on,
// about one in twenty is Null and the rest lie between 1 and lastUser. Records must count from 1,
// as the index is record - 1. The first six records draw nothing from the dice.
Variant UserValue(Dice& dice, Long record, Long lastUser) {
  if (record <= static_cast<Long>(kSpecialUsers.size())) {
    const Long v = kSpecialUsers[static_cast<std::size_t>(record - 1)];
    return v < 0 ? VNull() : VInt(v);
  }
  if (record == static_cast<Long>(kSpecialUsers.size()) + 1) return VInt(LumCustomerUser(lastUser));
  if (dice.Percent(5)) return VNull();
  return VInt(dice.Between(1, lastUser));
}

// User columns and references are settled before the general chance of Null, so the special users
// of the first records cannot be overwritten by it.
Variant FieldValue(Dice& dice, const FieldSpec& f, Long record, const UserIds& users) {
  if (IsUserColumn(f)) return UserValue(dice, record, users.lastLumUser);
  if (f.type == 103) {  // a reference to another table
    // With no groups the upper bound below would be -1, so the reference becomes Null.
    if (users.lumGroups.empty()) return VNull();
    return VInt(users.lumGroups[static_cast<std::size_t>(
        dice.Between(0, static_cast<Long>(users.lumGroups.size()) - 1))]);
  }
  if (dice.Percent(8)) return VNull();
  switch (f.type) {
    case 1:
      return VBool(dice.Percent(50));
    case 4:
      // A number without a lookup is free; one with a lookup must look like a user ID from 18 up.
      // The inner max keeps the range valid when no users were generated: lastLumUser 17 gives 18
      // to 18, not 18 to 17.
      return VInt(f.lookup.empty() ? dice.Between(0, 5000)
                                   : dice.Between(18, std::max<Long>(18, users.lastLumUser)));
    case 101:
      return VWhen(dice);
    case 102:
      // Drawn in hundredths, so 12345 becomes 123.45.
      return Variant(static_cast<double>(dice.Between(0, 99999)) / 100.0);
    case 104:
      return VText(fmt::format("Note {} on record {}:\r\n- checked; O'Brien informed\r\n- next step {}",
                               dice.Between(1, 99), record, dice.Between(1, 9)));
    default: {
      std::string text =
          fmt::format("{} {}", kTitles[static_cast<std::size_t>(dice.Between(0, 11))], dice.Between(1, 999));
      // The text is cut to the column's size, with 255 standing in for a size of zero or less. At
      // size 20, "VPN drops every hour 512" becomes "VPN drops every hour". The titles are plain
      // ASCII, so cutting by bytes cannot split a character.
      const auto size = static_cast<std::size_t>(f.size > 0 ? f.size : 255);
      if (text.size() > size) text.resize(size);
      return VText(text);
    }
  }
}

// WriteRecords picks from these with the fixed bounds 0 to 4, so a change in their number needs a
// change there.
constexpr std::array<std::string_view, 5> kAttachmentNames = {
    "screenshot.png", "log.txt", "O'Brien's notes.docx", "trace; full.zip", "photo.jpg"};

// Writes the records and what hangs off them. Tables the database lacks are left out (the Kelvra
// projects have no tblSLAAttachments, the LUM ones no tblLastSLAEvaluation).
void WriteRecords(const ado::ConnectionPtr& data, Dice& dice, const std::vector<FieldSpec>& fields,
                  Long records, const UserIds& users, bool slaAttachments, bool lastEvaluation) {
  std::vector<std::string> columns{"nID",        "tTitle",    "nStatus",    "nPriority",   "nAssignedTo",
                                   "nSubmitter", "dtCreated", "dtModified", "tDescription"};
  // Filled in step with the columns above, so that the values appended per record line up with
  // their column names. The pointers refer into fields, which must stay unchanged while they are
  // used.
  std::vector<const FieldSpec*> extra;
  for (const auto& f : fields) {
    if (!f.inRecordTable) continue;
    columns.push_back(f.column);
    extra.push_back(&f);
  }
  Appender rows(data);
  const std::vector<std::string> history{"nID",        "nRecordID", "dtChanged", "nUserID",
                                         "tFieldName", "tOldValue", "tNewValue"};
  // Running IDs for this one database, each raised just before its row is written, so they start
  // at 1 and have no gaps. They run across records, not per record.
  Long historyId = 0, fixId = 0, slaId = 0, slaAttachmentId = 0, slaHistoryId = 0, uidlId = 0, queueId = 0,
       mailAttachmentId = 0;
  for (Long n = 1; n <= records; ++n) {
    // The values follow the order of the nine fixed columns above. Braces evaluate from left to
    // right, so the dice are drawn in a fixed order. Both user columns go through UserValue with
    // the same record number, so records 1 to 6 have the same user as assignee and submitter.
    List values{VInt(n),
                VText(fmt::format("{} (#{})", kTitles[static_cast<std::size_t>(dice.Between(0, 11))], n)),
                VInt(dice.Between(1, 5)),
                VInt(dice.Between(1, 4)),
                UserValue(dice, n, users.lastLumUser),
                UserValue(dice, n, users.lastLumUser),
                VWhen(dice),
                VWhen(dice),
                VText(fmt::format(
                    "Reported by phone.\r\nSteps: 1; 2; 3\r\nCustomer's words: \"it's gone\" <{}>", n))};
    for (const FieldSpec* f : extra) values.push_back(FieldValue(dice, *f, n, users));
    rows.Add("tblDts", columns, values);

    // The count is drawn once, when the loop starts, and gives no to three history rows.
    for (Long h = dice.Between(0, 3); h > 0; --h) {
      rows.Add("tblRevisionHistory", history,
               {VInt(++historyId), VInt(n), VWhen(dice), VInt(dice.Between(1, users.lastLumUser)),
                VText("nStatus"), VInt(dice.Between(1, 5)), VInt(dice.Between(1, 5))});
    }
    // The attachment's nID is the record's own ID, so a record has at most one. The size column is
    // taken from the bytes generated, which keeps the two in agreement.
    if (dice.Percent(20)) {
      const auto bytes = RandomBytes(dice, static_cast<std::size_t>(dice.Between(16, 256)));
      rows.Add("tblAttachments", {"nID", "tFileName", "tDescription", "nFileSize", "imgData", "dtAttached"},
               {VInt(n), VText(kAttachmentNames[static_cast<std::size_t>(dice.Between(0, 4))]),
                VText("Attached by the customer"), VInt(static_cast<Long>(bytes.size())), VBytes(bytes),
                VWhen(dice)});
    }
    if (dice.Percent(15)) {
      rows.Add(
          "tblFixInformation", {"nID", "nRecordID", "tVersion", "tDescription"},
          {VInt(++fixId), VInt(n), VText(fmt::format("4.{}.{}", dice.Between(0, 9), dice.Between(0, 99))),
           VText("Fixed in the next release; see O'Brien's note")});
    }
    // The parent is an earlier record, so links cannot form a cycle and the parent's row has
    // already been added. Record 1 has no earlier record; testing n first also spares it the draw.
    if (n > 1 && dice.Percent(10)) {
      rows.Add("tblRelParChild", {"nParentID", "nChildID"}, {VInt(dice.Between(1, n - 1)), VInt(n)});
    }
    if (dice.Percent(30)) {
      ++slaId;
      rows.Add("tblSLA", {"nID", "nRecordID", "nSLALevelID", "dtDue"},
               {VInt(slaId), VInt(n), VInt(dice.Between(1, 2)), VWhen(dice)});
      // The third, sixth, ninth SLA and so on get an attachment, where the database has the table.
      // The flag must be false once the table is dropped, or opening it for appending would fail.
      if (slaAttachments && slaId % 3 == 0) {
        const auto bytes = RandomBytes(dice, 48);
        rows.Add("tblSLAAttachments", {"nID", "nSLAID", "tFileName", "imgData"},
                 {VInt(++slaAttachmentId), VInt(slaId), VText("breach-report.pdf"), VBytes(bytes)});
      }
      // Counts down to 1, so each SLA has exactly one "Started" row, and those with two rows also
      // have a warning.
      for (Long h = dice.Between(1, 2); h > 0; --h) {
        rows.Add("tblSLA_History", {"nID", "nSLAID", "dtEvent", "tEvent"},
                 {VInt(++slaHistoryId), VInt(slaId), VWhen(dice),
                  VText(h == 1 ? "Started" : "Warning; 80% used")});
      }
      // Keyed by the SLA's ID, not the record's, with one row per SLA.
      if (lastEvaluation)
        rows.Add("tblLastSLAEvaluation", {"nID", "dtEvaluated"}, {VInt(slaId), VWhen(dice)});
    }
    // The mask keeps 32 bits, so the number fits the eight hex digits; the format alone only sets
    // a minimum width.
    if (dice.Percent(10)) {
      rows.Add("tblMailIntegrationUIDLs", {"nID", "nIntegrationID", "tUIDL"},
               {VInt(++uidlId), VInt(dice.Between(1, 2)),
                VText(fmt::format("UID{:08X}", dice.Next() & 0xFFFFFFFF))});
    }
    // The queue ID is raised first because the forwarded attachment below refers to the message by
    // it.
    if (dice.Percent(5)) {
      ++queueId;
      rows.Add(
          "tblMailIntegrationQueue", {"nID", "nIntegrationID", "tMessage", "dtReceived"},
          {VInt(queueId), VInt(dice.Between(1, 2)),
           VText(fmt::format("From: customer{}@example.com\r\nSubject: Re: #{}\r\n\r\nStill broken.", n, n)),
           VWhen(dice)});
      if (dice.Percent(50)) {
        rows.Add(
            "tblMailIntegrationAttachments", {"nID", "nQueueID", "tFileName", "imgData"},
            {VInt(++mailAttachmentId), VInt(queueId), VText("forwarded.eml"), VBytes(RandomBytes(dice, 64))});
      }
    }
  }
  // Commits the records before the counter is touched, so the two statements below run outside the
  // Appender's transactions.
  rows.Finish();
  // Deleting and inserting leaves exactly one row, whatever the table held before. After 25
  // records it holds 26, and after none it holds 1.
  Exec(data, "DELETE FROM [tblNextDefect]");
  Exec(data, "INSERT INTO [tblNextDefect] ([nID]) VALUES (" + Int(records + 1) + ")");
}

// The columns of the fields beyond the start fields, in the project's record table.
void AddFieldColumns(const ado::ConnectionPtr& data, const std::vector<FieldSpec>& fields) {
  // Must run before WriteRecords, which names these columns in its inserts. Both skip fields by
  // the same inRecordTable test; if the tests differed, an insert would name a column that was not
  // added.
  for (const auto& f : fields) {
    if (f.inRecordTable)
      Exec(data, "ALTER TABLE [tblDts] ADD " + BracketName(f.column) + " " + ColumnType(f));
  }
}

// The rows go in as one transaction, and the statements then run one by one after its commit. A
// statement that fails therefore leaves the rows in place.
void WriteContent(const ado::ConnectionPtr& definitions, const RowSet& rows,
                  const std::vector<std::string>& statements) {
  rows.WriteTo(definitions);
  for (const auto& sql : statements) Exec(definitions, sql);
}

// The counters of a LUM definitions database as LUM left them: the next free ID of each table.
void SetLumCounters(const ado::ConnectionPtr& definitions) {
  // Needs the definition rows to be written already, since each counter is the highest nID found
  // plus 1. An empty table gives 1. The update changes an existing counter row and adds none.
  for (const char* table :
       {"tblDtsFields", "tblRule", "tblRuleCondition", "tblPossibleValue", "tblUIElement_Rule"}) {
    Exec(definitions, fmt::format("UPDATE [tblNextID] SET [nID]={} WHERE [tName]='{}'",
                                  MaxOf(definitions, table, "nID") + 1, table));
  }
  // These counters are columns of one table, not rows, so a single UPDATE is put together with one
  // assignment per column. The flag leaves out the comma before the first.
  std::string sql = "UPDATE [tblNextObjectID] SET ";
  bool first = true;
  for (auto [column, table] : {std::pair<const char*, const char*>{"nNewQueryID", "tblSystemCustomQueries"},
                               {"nNewSortID", "tblSystemCustomSorts"},
                               {"nNewLayoutID", "tblSystemCustomLayouts"},
                               {"nNewPageID", "tblSystemCustomReportPages"},
                               {"nNewReportID", "tblSystemCustomReports"},
                               {"nNewWhenID", "tblSystemCustomConditions"},
                               {"nNewNotificationID", "tblNotification"}}) {
    sql += fmt::format("{}[{}]={}", first ? "" : ", ", column, MaxOf(definitions, table, "nID") + 1);
    first = false;
  }
  Exec(definitions, sql);
}

// Each row is project, user, group and level, in the order of the columns below; the callers fill
// either the user or the group and leave the other Null.
void WriteAccess(InstallationBuilder& builder, Connections& db, Product product,
                 const std::vector<List>& rows) {
  const std::string licenses = product == Product::Lum ? LumDatabaseName(builder.Config().licensesDatabase)
                                                       : builder.Config().licensesDatabase;
  BatchInsert access(db(licenses), "tblProjectAccess", {"nID", "nUserID", "nGroupID", "nAccessLevel"});
  for (const auto& r : rows) access.Row(r);
  access.Finish();
}

// Tabs of Users&Contacts besides its first tab (3).
void WriteUsersProjectTabs(Connections& db) {
  BatchInsert tabs(db(ProjectDefinitionsDatabaseName(kUsersProjectName)), "tblTabs",
                   {"nID", "tTabName", "tSubFormName", "tDataSource", "nOrder"});
  for (auto [id, name] : {std::pair<Long, const char*>{4, "Contact"}, {5, "Groups"}, {6, "Attachments"}}) {
    // The order follows from the ID: tabs 4, 5 and 6 take places 2, 3 and 4, after the first tab.
    // The sub-form name is "sub" plus the tab's name, such as "subContact".
    tabs.Row({Int(id), Str(name), Str(std::string("sub") + name), Str("1"), Int(id - 2)});
  }
  tabs.Finish();
}

// ----------------------------------------------------------------------------------------------------
// The LUM projects.

struct LumPlan {
  Long id;
  std::string name;
  // ID of the project it is based on, or 0 for none. Field Service names 7, which is not among the
  // Kelvra projects added here.
  Long base;
  Long templateId;
  bool definitions;
  // False with definitions true means that the data database is dropped after the project is
  // added, as for Archive 2019. The definitions are filled only when this is true.
  bool data;
  // Goes into the summary and is not written to a database here. Support and helpdesk carry the
  // IDs of existing Kelvra projects, the new ones count up from kFirstNewProjectId, and 0 stands
  // for none.
  Long kelvraId;
  std::string description;
};

// A, B, ..., Z, AA, AB, ...: names of generated projects that do not end in a digit, so that the
// database names ("Project B01_Dat_lum") read well.
std::string Letters(Long index) {
  // Counts in base 26 without a zero digit, which is why 1 is taken off before each division.
  // Index 25 gives n 26 and "Z"; index 26 gives n 27, first "A" with 1 left over, then another
  // "A", so "AA". A negative index gives an empty name.
  std::string s;
  for (Long n = index + 1; n > 0; n = (n - 1) / 26)
    s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

std::vector<LumPlan> PlanLumProjects(const SampleOptions& options) {
  std::vector<LumPlan> plan{
      {1, std::string(kUsersProjectName), 0, 1, false, false, 0, "Users and contacts"},
      {2, "Service Desk", kHelpdeskId, 2, true, true, kFirstNewProjectId, "First level support"},
      {3, "Support", kHelpdeskId, 2, true, true, kSupportId, "Second level support (Kelvra has a Support)"},
      {4, "Archive 2019", kHelpdeskId, 2, true, false, 0, "Closed in 2019; its records were removed"},
      {5, "Field Service", 7, 2, true, true, 0, "Based on a project the Kelvra server lacks"},
      {6, "helpdesk", kHelpdeskId, 2, true, true, kHelpdeskId,
       "Named like its base project but for letter case"},
      {7, "Customer's Requests", kChangeRequestsId, 3, true, true, kFirstNewProjectId + 1,
       "Change requests of customers"},
  };
  // Even numbers are based on Helpdesk and odd ones on Change Requests. The second project (i = 1)
  // is "Project B" with ID 9, base 3, template 3 and Kelvra ID 8. The offsets 8 and 2 continue
  // after the seven fixed projects and the two new Kelvra IDs they use, so a further fixed project
  // means adjusting them.
  for (Long i = 0; i < options.projects; ++i) {
    const bool changes = i % 2 == 1;
    plan.push_back({8 + i, "Project " + Letters(i), changes ? kChangeRequestsId : kHelpdeskId,
                    changes ? 3 : 2, true, true, kFirstNewProjectId + 2 + i, "Generated project"});
  }
  return plan;
}

}  // namespace

// Needs the users and groups to be written first, as their highest IDs and the group list bound
// the references in the records. Kelvra's side is done before LUM's, and the access rights of all
// LUM projects are gathered on the way and written at the end.
void WriteProjects(InstallationBuilder& builder, Connections& db, const SampleOptions& options,
                   const UserIds& users, SampleSummary& summary) {
  // Settings, Kelvra records and each LUM project have their own dice, so an extra draw in one
  // leaves the values of the others as they were for the same seed.
  Dice settingsDice = Dice::ForPart(options.seed, "settings");
  WriteSettings(builder, db, settingsDice, summary);

  // ---- Kelvra: the base projects Helpdesk and Change Requests, and Support made from Helpdesk.
  WriteUsersProjectTabs(db);
  // The projects are added before the loop below opens their databases to fill them.
  builder.AddProject(kHelpdeskId, "Helpdesk", 2, 0, Product::Kelvra, true, "Base project for service desks");
  builder.AddProject(kChangeRequestsId, "Change Requests", 3, 0, Product::Kelvra, true,
                     "Base project for change management");
  builder.AddProject(kSupportId, "Support", 2, kHelpdeskId, Product::Kelvra, true,
                     "Base project for service desks");
  Dice kelvraDice = Dice::ForPart(options.seed, "kelvra records");
  for (auto [id, name] : {std::pair<Long, const char*>{kHelpdeskId, "Helpdesk"},
                          {kChangeRequestsId, "Change Requests"},
                          {kSupportId, "Support"}}) {
    KelvraContent content = KelvraDefinitions(id == kChangeRequestsId);
    WriteContent(db(ProjectDefinitionsDatabaseName(name)), content.rows, content.statements);
    auto data = db(ProjectDataDatabaseName(name));
    // Goes together with passing false for slaAttachments to WriteRecords below.
    Exec(data, "DROP TABLE [tblSLAAttachments]");  // a table of LUM's that Kelvra no longer has
    AddFieldColumns(data, content.fields);
    if (id == kSupportId) {  // Kelvra's own records, which the LUM records replace
      // WriteRecords reads lastLumUser, so Kelvra's last user is put in that place too; the random
      // user IDs then stay within Kelvra's range. The list stands for the groups that references
      // may name.
      UserIds kelvraUsers{users.lastKelvraUser, users.lastKelvraUser, {1, 2, 3, 4, 5, 6}};
      WriteRecords(data, kelvraDice, content.fields, 25, kelvraUsers, false, true);
    }
  }
  {
    auto licenses = db(builder.Config().licensesDatabase);
    Exec(licenses, "UPDATE [tblNextProjectID] SET [nID]=" + Int(kFirstNewProjectId));
  }
  WriteAccess(builder, db, Product::Kelvra,
              {{VInt(kHelpdeskId), VInt(1), VNull(), VInt(3)},
               {VInt(kHelpdeskId), VNull(), VInt(2), VInt(1)},
               {VInt(kChangeRequestsId), VNull(), VInt(2), VInt(1)},
               {VInt(kSupportId), VInt(1), VNull(), VInt(3)},
               {VInt(kSupportId), VNull(), VInt(4), VInt(2)}});

  // ---- LUM: the licenses database's projects, each project's databases and access rights.
  std::vector<List> access;
  const Long records = options.recordsPerProject;
  for (const LumPlan& p : PlanLumProjects(options)) {
    builder.AddProject(p.id, p.name, p.templateId, p.base, Product::Lum, p.definitions, p.description);
    SampleProject made;
    made.lumId = p.id;
    made.name = p.name;
    made.baseProjectId = p.base;
    made.definitions = p.definitions;
    made.data = p.data;
    made.kelvraId = p.kelvraId;
    // A LUM project can share its name with a Kelvra one, as Support does; LumDatabaseName is what
    // keeps their databases apart.
    const std::string dataDb = LumDatabaseName(ProjectDataDatabaseName(p.name));
    const std::string defsDb = LumDatabaseName(ProjectDefinitionsDatabaseName(p.name));
    if (p.definitions && !p.data) builder.Server()->DropDatabase(dataDb);
    if (p.data) {
      // Seeded by the project's name, so adding projects does not change the content of this one,
      // while renaming it does. The definitions draw first and the records go on from there.
      Dice dice = Dice::ForPart(options.seed, "lum project " + p.name);
      LumContent content = LumDefinitions(dice, p.id, {options.fieldsPerProject, options.objectsPerProject},
                                          users.lastLumUser);
      auto definitions = db(defsDb);
      WriteContent(definitions, content.rows, content.statements);
      // Has to follow WriteContent, or the highest IDs would miss the rows just written.
      SetLumCounters(definitions);
      summary.secrets.insert(summary.secrets.end(), content.secrets.begin(), content.secrets.end());
      auto data = db(dataDb);
      Exec(data, "DROP TABLE [tblLastSLAEvaluation]");  // a table Kelvra has and LUM has not
      AddFieldColumns(data, content.fields);
      WriteRecords(data, dice, content.fields, records, users, true, false);
      made.records = records;
      made.customFields = options.fieldsPerProject;
      // Both databases are finished with here, so open connections do not pile up with the number
      // of projects.
      db.Close(defsDb);
      db.Close(dataDb);
    }
    // Access: the administrator, "everyone", a built-in and an ordinary user, a group above 10000.
    if (p.id != 1) {
      // In each triple -1 marks the side that does not apply and becomes Null. The ordinary user
      // varies with the project: project 2 takes user 20, or the last LUM user if there are fewer.
      for (auto [user, group, level] : {std::tuple<Long, Long, Long>{1, -1, 3},
                                        {-1, 2, 1},
                                        {17, -1, 1},
                                        {std::min<Long>(18 + p.id, users.lastLumUser), -1, 2},
                                        {-1, 12000, 2}}) {
        access.push_back({VInt(p.id), VIntOrNull(user, user < 0), VIntOrNull(group, group < 0), VInt(level)});
      }
    }
    summary.lumProjects.push_back(std::move(made));
  }
  WriteAccess(builder, db, Product::Lum, access);
  {
    auto licenses = db(LumDatabaseName(builder.Config().licensesDatabase));
    // Read from the table after the loop, so it covers the generated projects: with three of them
    // the highest ID is 10 and the counter becomes 11.
    Exec(licenses, "UPDATE [tblNextProjectID] SET [nID]=" + Int(MaxOf(licenses, "tblProjects", "nID") + 1));
  }
  // Counted in the database, so projects that were not added by the calls above are included.
  summary.kelvraProjects = CountRows(db(builder.Config().licensesDatabase), "tblProjects");
}

}  // namespace tw::sample
