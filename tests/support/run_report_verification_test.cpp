// The reconciliation's part of a run report: the summary's lines per database and per differing table,
// and the JSON section.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/run_report.h"

namespace tw::run {
namespace {

// A table that verifies equal: 5 LUM rows are 4 compared plus 1 left out, with no difference set.
// The tests start from it and add what should differ.
VerifiedTable Table(std::string database, std::string table, std::string project = {}) {
  VerifiedTable t;
  t.scope = "projects";
  t.project = std::move(project);
  t.database = std::move(database);
  t.table = std::move(table);
  t.lumRows = 5;
  t.compared = 4;
  t.leftOut = 1;
  // The counts by reason add up to leftOut.
  t.leftOutBy = {{"mail 0", 1}};
  return t;
}

// Two equal tables, then one that differs, then one not verified. The tests rely on this order:
// index 2 is tblWho, and the first two alone are an equal result.
Verification Sample() {
  Verification v;
  v.done = true;
  v.scopes = {"projects"};
  v.baseline = "/srv/Logs/TwLUMToKelvra_baseline.txt (taken 2027-01-02T03:04:05)";
  v.hasBaseline = true;
  v.tables.push_back(Table("Licenses_mdb", "tblSettings"));
  v.tables.push_back(Table("Support01_Def", "tblMail", "Support"));
  VerifiedTable who = Table("Support01_Def", "tblWho", "Support");
  who.missing = 2;
  who.references = 3;
  // The summary shortens the first key to "nID=5", while the JSON keeps it whole.
  who.first = {{"nID=5 (Kelvra nID=10000)", "nSelectedID: ..."}, {"nID=6", "..."}};
  v.tables.push_back(who);
  // Project and database name differ only in case here, and that is enough for the label to show
  // the project in brackets; Support with Support01_Def shows none.
  VerifiedTable failed = Table("Helpdesk01_Def", "tblRule", "helpdesk");
  // A reason here keeps the table from counting as equal although its row counts match.
  failed.notVerified = "the table cannot be read";
  v.tables.push_back(failed);
  return v;
}

TEST(RunReportVerification, TheSummaryGivesEachDatabaseItsEqualTablesAndEachDifferingTableItsCounts) {
  RunReport report("Projects", {});
  report.GetVerification() = Sample();
  report.Finish(0, "");
  std::string text;
  // The line ends are kept so that a search text can pin the end of a line and which line follows
  // it.
  for (const std::string& line : report.SummaryLines()) text += line + "\n";
  // Equal are tblSettings and tblMail. The time is 0.00 because the sample sets none.
  EXPECT_NE(text.find("  Reconciliation (projects) in 0.00 s: 2 of 4 tables equal, the others differ\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    Licenses_mdb: 1 table verified: equal\n"), std::string::npos) << text;
  // The database's line counts its equal tables only: tblMail is in it, tblWho gets its own line
  // below.
  EXPECT_NE(text.find("    Support01_Def: 1 table verified: equal\n"
                      "    Support01_Def.tblWho: differs: 2 rows, 3 references (first: nID=5; nID=6)\n"),
            std::string::npos)
      << text;
  // A project whose databases are named after another (a LUM project merged into its base) says which.
  EXPECT_NE(text.find("    Helpdesk01_Def (helpdesk).tblRule: not verified: the table cannot be read\n"),
            std::string::npos)
      << text;
  // Four tables with 1 row left out each, the unverified one included.
  EXPECT_NE(text.find("    Left out by design: 4 LUM rows"), std::string::npos) << text;
}

TEST(RunReportVerification, TheJsonReportKeepsItsFieldsAndAddsTheReconciliation) {
  RunReport plain("Users", {});
  // Without a reconciliation the key is absent altogether, not null or empty.
  EXPECT_EQ(nlohmann::json::parse(plain.Json()).count("verification"), 0u);

  RunReport report("Projects", {});
  report.GetVerification() = Sample();
  const nlohmann::json json = nlohmann::json::parse(report.Json());
  EXPECT_EQ(json["migration"], "Projects");
  EXPECT_TRUE(json["tables"].is_array());
  const nlohmann::json& v = json["verification"];
  EXPECT_EQ(v["verdict"], "differs");
  EXPECT_EQ(v["hasBaseline"], true);
  // Must hold before the indexing below, since reading a const array past its end is undefined.
  ASSERT_EQ(v["tables"].size(), 4u);
  const nlohmann::json& who = v["tables"][2];
  EXPECT_EQ(who["verdict"], "differs");
  EXPECT_EQ(who["missing"], 2);
  EXPECT_EQ(who["references"], 3);
  EXPECT_EQ(who["leftOutBy"]["mail 0"], 1);
  EXPECT_EQ(who["firstDifferences"][0]["key"], "nID=5 (Kelvra nID=10000)");
  EXPECT_EQ(v["tables"][0]["verdict"], "equal");

  Verification equal = Sample();
  // Cuts the sample down to tblSettings and tblMail, both equal.
  equal.tables.resize(2);
  // Json() works from the present state at each call, so the replaced result turns the verdict
  // without a new report.
  report.GetVerification() = equal;
  EXPECT_EQ(nlohmann::json::parse(report.Json())["verification"]["verdict"], "equal");
}

}  // namespace
}  // namespace tw::run
