// Workflow templates of a project's definitions: which exported templates Kelvra has already, the
// filter that leaves them out, the order numbers of the exported rules and the re-parenting of the
// rules imported under a new template.
#include "migration/workflow_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "migration/definitions_fixture.h"

namespace tw {
namespace {

using test::Exec;
using test::QueryRows;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;

// The table name [x] and the column order are shared with Rule(), whose INSERT names no columns:
// its values are matched by position, so the two have to change together.
constexpr const char* kRuleTable =
    "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tCaption] NVARCHAR(255), [tTableName] "
    "NVARCHAR(128), "
    "[nParentID] INT, [nOrder] INT)";

// The name is spliced between quotes as it stands, so a quote in it must come doubled, as in
// Esc''alation. The order is text rather than a number so that a case can pass NULL.
std::string Rule(Long id, const std::string& name, const std::string& table, Long parent,
                 const std::string& order) {
  return "INSERT INTO [x] VALUES (" + std::to_string(id) + ",'" + name + "','" + name + "','" + table + "'," +
         std::to_string(parent) + "," + order + ")";
}

class WorkflowTemplates : public test::DefinitionsFixture {
 protected:
  std::filesystem::path RuleFile() { return ProjectFolder() / "tblRule.xml"; }
  // The export: template A "Esc''alation" (5) with rule 6, template B "Triage" (7) with rule 8.
  void WriteExport() {
    WriteXml(RuleFile(), kRuleTable,
             {Rule(5, "Esc''alation", "tblDts", 0, "1"), Rule(6, "esc step", "tblDts", 5, "2"),
              Rule(7, "Triage", "tblDts", 0, "3"), Rule(8, "triage step", "tblDts", 7, "4")});
  }
  void AddKelvraRule(Long id, const std::string& name, const std::string& table, Long parent,
                     Long order = 0) {
    Exec(Kelvra(),
         "INSERT INTO [tblRule] ([nID],[tName],[tCaption],[tTableName],[nParentID],[nOrder]) VALUES (" +
             std::to_string(id) + ",'" + name + "','" + name + "','" + table + "'," + std::to_string(parent) +
             "," + std::to_string(order) + ")");
  }
  Rows KelvraRules() { return QueryRows(Kelvra(), "SELECT nID, nParentID FROM tblRule ORDER BY nID"); }
};

// ----- WorkflowTemplatesShouldBeImported / AllWorkflowTemplatesToImportAlreadyExist ----------------

struct PresenceCase {
  const char* what;
  bool file;
  std::vector<std::pair<std::string, std::string>> kelvraTemplates;  // tName (SQL-quoted), tTableName
  bool shouldImport;
  std::string filter;
  Rows rowsPassing;  // nID of the file's rows the filter lets through
};

TEST_F(WorkflowTemplates, DecisionAndFilterFollowTheTemplatesKelvraHas) {
  // In the third case Kelvra has template 5. The nID term drops the template's own row and the
  // nParentID term drops its rule 6, which leaves 7 and 8. The fourth case still matches by name
  // although the tables differ, tblTask against tblDts.
  const std::vector<PresenceCase> cases{
      {"no rule file", false, {{"Triage", "tblDts"}}, true, "", {}},
      {"Kelvra has no template", true, {}, true, "", {"5", "6", "7", "8"}},
      {"one of two present (name with a quote)",
       true,
       {{"Esc''alation", "tblDts"}},
       true,
       "([nParentID] <> 5) AND ([nID] <> 5)",
       {"7", "8"}},
      {"present for another table still counts",
       true,
       {{"Triage", "tblTask"}},
       true,
       "([nParentID] <> 7) AND ([nID] <> 7)",
       {"5", "6"}},
      {"both present", true, {{"Triage", "tblDts"}, {"Esc''alation", "tblDts"}}, false, "", {}},
  };
  for (const PresenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Exec(Kelvra(), "DELETE FROM [tblRule]");
    std::filesystem::remove(RuleFile());
    if (c.file) WriteExport();
    Long id = 100;
    // Ids from 100 on differ from the exported ones, so a template can be recognised by its name
    // alone.
    for (const auto& [name, table] : c.kelvraTemplates) AddKelvraRule(id++, name, table, 0);

    std::string filter;
    EXPECT_EQ(mig::WorkflowTemplatesShouldBeImported(ProjectFolder().string(), project_, filter),
              c.shouldImport);
    EXPECT_EQ(filter, c.filter);
    // When both templates are present the filter is empty too, and an empty filter would let all
    // rows pass, so the rows are compared just where an import is due.
    if (c.file && c.shouldImport) {
      auto rs = CTwXMLManip().OpenXMLToRS(RuleFile().string(), true, 1);
      if (!filter.empty()) rs->SetFilter(Variant(filter));
      Rows passing;
      for (; !rs->Eof(); rs->MoveNext()) passing.push_back(rs->GetFields().Item("nID").Value().ToStr());
      EXPECT_EQ(passing, c.rowsPassing);
    }
  }
  EXPECT_EQ(NewFailures(), 0);
}

TEST_F(WorkflowTemplates, PresentListHoldsTheExportedIdsInFileOrder) {
  WriteExport();
  // Kelvra holds the two in the opposite order and under ids 1 and 2, so a result of 5, 7 shows
  // that both the ids and their order come from the file.
  AddKelvraRule(1, "Triage", "tblDts", 0);
  AddKelvraRule(2, "Esc''alation", "tblDts", 0);
  Variant present;
  EXPECT_TRUE(mig::AllWorkflowTemplatesToImportAlreadyExist(ProjectFolder().string(), project_, present));
  ASSERT_TRUE(present.IsList());
  const List& list = present.AsList();
  // Slot 0 stays empty and the ids start at index 1, hence three entries for two templates.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].IsEmpty());
  EXPECT_EQ(list[1].ToLong(), 5);
  EXPECT_EQ(list[2].ToLong(), 7);
}

// ----- GetWorkflowTemplateNames --------------------------------------------------------------------

TEST_F(WorkflowTemplates, TemplateNamesAreOnePerTemplate) {
  EXPECT_TRUE(mig::GetWorkflowTemplateNames(defs_).IsEmpty());
  // A semicolon inside a name must not split it into two entries. Row 2 has parent 1 and is
  // therefore a rule, not a template, so its name stays out.
  AddKelvraRule(1, "Intake;Review", "tblDts", 0);
  AddKelvraRule(2, "step", "tblDts", 1);
  AddKelvraRule(3, "O''Neil", "tblTask", 0);
  const Variant names = mig::GetWorkflowTemplateNames(defs_);
  ASSERT_TRUE(names.IsList());
  Rows got;
  for (const Variant& v : names.AsList()) got.push_back(v.ToStr());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Rows{"Intake;Review", "O'Neil"}));
}

// ----- UpdateWorkflowOrderInXMLTemplate ------------------------------------------------------------

struct OrderCase {
  std::vector<Long> kelvraOrders;
  std::vector<std::string> fileOrders;
  Rows expected;
};

TEST_F(WorkflowTemplates, ExportedOrderNumbersFollowKelvrasKeepingTheirRelativeOrder) {
  // Numbering goes on after Kelvra's highest order. In the first case that is 3, so the distinct
  // values 1, 2 and 5 become 4, 5 and 6: equal numbers stay equal and gaps close. In the second, 1
  // becomes 2, and that row must not be picked up again when the 2s are changed. With no rules in
  // Kelvra counting starts at 1, and NULL stays NULL.
  const std::vector<OrderCase> cases{
      {{3, 1}, {"1", "1", "2", "5"}, {"4", "4", "5", "6"}},
      {{1}, {"1", "2", "3"}, {"2", "3", "4"}},  // each row renumbered once
      {{}, {"7", "NULL", "7", "2"}, {"1", "<null>", "1", "2"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.expected.front());
    Exec(Kelvra(), "DELETE FROM [tblRule]");
    Long id = 1;
    for (Long order : c.kelvraOrders) {
      AddKelvraRule(id, "k" + std::to_string(id), "tblDts", 0, order);
      ++id;
    }
    std::vector<std::string> inserts;
    for (const std::string& order : c.fileOrders) inserts.push_back(Rule(id++, "r", "tblDts", 1, order));
    WriteXml(RuleFile(), kRuleTable, inserts);

    mig::UpdateWorkflowOrderInXMLTemplate(ProjectFolder().string(), defs_);

    EXPECT_EQ(XmlRows(RuleFile(), {"nOrder"}), c.expected);
  }
  EXPECT_EQ(NewFailures(), 0);
}

TEST_F(WorkflowTemplates, OrderStepWithoutRuleFileDoesNothing) {
  mig::UpdateWorkflowOrderInXMLTemplate(ProjectFolder().string(), defs_);
  EXPECT_FALSE(std::filesystem::exists(RuleFile()));
  EXPECT_EQ(NewFailures(), 0);
}

// ----- UpdateNewWorkflowRules / UpdateWorkflowParentID ---------------------------------------------

// Kelvra before the import: "Kelvra flow" (1, tblDts) with rules 2 and 3 (3 is named like a LUM
// template), "Kelvra other" (5, tblTask) with rule 6. The rule import then inserted "LUM flow"
// (exported 5 -> 10000) with rules 6 -> 10001 and 7 -> 10002, and "LUM second" (8 -> 10003) with rule
// 9 -> 10004, all for tblDts and still pointing to their exported parents.
class ImportedRules : public WorkflowTemplates {
 protected:
  void SetUp() override {
    WorkflowTemplates::SetUp();
    AddKelvraRule(1, "Kelvra flow", "tblDts", 0);
    AddKelvraRule(2, "kelvra step", "tblDts", 1);
    AddKelvraRule(3, "LUM flow", "tblDts", 1);
    AddKelvraRule(5, "Kelvra other", "tblTask", 0);
    AddKelvraRule(6, "other step", "tblTask", 5);
    // Taken between Kelvra's own rows and the imported ones: the list holds Kelvra flow and Kelvra
    // other, but not LUM flow, because rule 3 of that name has a parent. Taken later, it would
    // include the imported templates as well.
    oldNames_ = mig::GetWorkflowTemplateNames(defs_);
    AddKelvraRule(10000, "LUM flow", "tblDts", 0);
    // Parent 5 is ambiguous here: it is the exported id of LUM flow and also the nID of Kelvra
    // other. The id lists show that 10001 and 10002 belong to 10000, while rule 6 belongs to 5.
    AddKelvraRule(10001, "lum step a", "tblDts", 5);
    AddKelvraRule(10002, "lum step b", "tblDts", 5);
    AddKelvraRule(10003, "LUM second", "tblDts", 0);
    AddKelvraRule(10004, "second step", "tblDts", 8);
  }
  Variant oldNames_;
  const Variant oldIds_{List{5, 6, 7, 8, 9}};
  const Variant newIds_{List{10000, 10001, 10002, 10003, 10004}};
};

TEST_F(ImportedRules, EachImportedRuleGoesToItsOwnTemplateAndKelvrasRulesStay) {
  // Traced for 10004: its parent 8 stands at index 3 of the old ids, and index 3 of the new ids is
  // 10003. Row 6 keeps parent 5, for it was not imported.
  EXPECT_TRUE(mig::UpdateNewWorkflowRules(defs_, oldNames_, oldIds_, newIds_));
  EXPECT_EQ(KelvraRules(), (Rows{"1|0", "2|1", "3|1", "5|0", "6|5", "10000|0", "10001|10000", "10002|10000",
                                 "10003|0", "10004|10003"}));
  EXPECT_EQ(NewFailures(), 0);
}

TEST_F(ImportedRules, TemplateIdIsTheTemplateRowNotARuleOfTheSameName) {
  // Starts at a value neither call should leave, so the checks show that the id is written: 10000
  // for the template row, 0 when no template has the name.
  Long templateId = -1;
  // Only the named template's rules move: 10004 belongs to LUM second and keeps its exported
  // parent 8.
  EXPECT_TRUE(mig::UpdateWorkflowParentID("LUM flow", defs_, templateId, oldIds_, newIds_));
  EXPECT_EQ(templateId, 10000);
  EXPECT_EQ(KelvraRules(), (Rows{"1|0", "2|1", "3|1", "5|0", "6|5", "10000|0", "10001|10000", "10002|10000",
                                 "10003|0", "10004|8"}));
  templateId = -1;
  EXPECT_TRUE(mig::UpdateWorkflowParentID("No such flow", defs_, templateId, oldIds_, newIds_));
  EXPECT_EQ(templateId, 0);
}

TEST_F(ImportedRules, WithoutImportListsOnlyRulesWithoutATemplateOfTheirTableMove) {
  Long templateId = 0;
  // Without the id lists there is nothing to translate exported parents with. Rules 2 and 3 share
  // tblDts with LUM second but keep parent 1, which is a template of that table.
  EXPECT_TRUE(mig::UpdateWorkflowParentID("LUM second", defs_, templateId));
  EXPECT_EQ(templateId, 10003);
  // Kelvra's rules keep their templates; 10004, whose parent is no rule at all, moves.
  EXPECT_EQ(
      QueryRows(Kelvra(), "SELECT nID, nParentID FROM tblRule WHERE nID < 10000 OR nID = 10004 ORDER BY nID"),
      (Rows{"1|0", "2|1", "3|1", "5|0", "6|5", "10004|10003"}));
}

}  // namespace
}  // namespace tw
