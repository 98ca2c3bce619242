// The reconciliation on a small installation migrated soundly by hand: it verifies equal, and each
// difference planted with one SQL statement is found in its table with its message.
#include "verify/reconciliation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "verify/reconciliation_fixture.h"

namespace tw {
namespace {

using test::ReconciliationFixture;
using F = ReconciliationFixture;

// Reads the file byte for byte, in binary mode so that the CRLF line ends the ID map checks look
// for stay as they are. A file that cannot be opened gives an empty text, not an error.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives the permission bits alone: the mask drops the file type that st_mode carries too. The
// struct starts zeroed, so when stat fails the result is 0, which no check for 0600 takes for a
// match.
mode_t Mode(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Each test gets its own installation, migrated anew in SetUp, so a test may change the databases
// without touching the next one. SetUp also leaves a baseline in the log folder, taken before a
// test body plants anything.
class ReconciliationTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_.Build(); }

  // Must stay declared before fixture_, which is built from a reference to it: members are made in
  // the order of their declaration and destroyed in reverse, so the installation outlives the
  // fixture.
  tw::test::TestInstallation inst_;
  ReconciliationFixture fixture_{inst_};
};

// The clean case that the planted ones rest on: were a sound migration reported as different in
// some table, the later test for exactly one differing table would mean nothing. Beyond the
// verdict it checks that the tables were really looked at and that rows left out on purpose are
// counted under their rule, not reported as missing.
TEST_F(ReconciliationTest, ASoundMigrationVerifiesEqualAndNamesWhatItLeftOut) {
  const auto report = fixture_.ReconcileAll();
  const run::Verification& v = report->GetVerification();
  ASSERT_TRUE(v.done);
  EXPECT_TRUE(v.hasBaseline);
  EXPECT_FALSE(v.Differs()) << F::Differences(v);
  // Every table the migrations write is there, Kelvra's set-aside records among them.
  for (auto [database, table] : {std::pair{F::kUsers, "tblUser"}, std::pair{F::kUsers, "tblGroupMembership"},
                                 std::pair{F::kLicenses, "tblProjectAccess"}, std::pair{F::kDefs, "tblWho"},
                                 std::pair{F::kDefs, "tblRuleCondition"}, std::pair{F::kData, "tblDts"},
                                 std::pair{F::kData, "tblDts_KelvraOrig"}, std::pair{F::kWeb, "tblView"}}) {
    // A table that was never compared could not differ either, so its presence is checked apart
    // from the equal verdict.
    EXPECT_NE(F::Find(v, database, table), nullptr) << database << "." << table;
  }
  // The rows left out by design, under their rules.
  auto leftOut = [&](const char* database, const char* table) {
    // Rule name to number of rows. A table that is not in the report gives an empty map, so the
    // lookups below yield 0 and fail as plain expectations, without a null pointer being followed.
    std::map<std::string, std::int64_t> by;
    if (const run::VerifiedTable* t = F::Find(v, database, table)) {
      for (const auto& [rule, n] : t->leftOutBy) by[rule] = n;
    }
    return by;
  };
  EXPECT_EQ(leftOut(F::kUsers, "tblUser")["built-in user"], 2);
  EXPECT_EQ(leftOut(F::kUsers, "tblGroup")["group Kelvra has"], 2);
  EXPECT_EQ(leftOut(F::kUsers, "tblAttachments")["attachment or history of a built-in user"], 1);
  EXPECT_EQ(leftOut(F::kDefs, "tblDtsFields")["field of data view 2 or 3"], 1);
  // One table can have several rules at once: tblDtsFields has 1 row under the data view rule and
  // 9 under the matching rule, counted apart.
  EXPECT_EQ(leftOut(F::kDefs, "tblDtsFields")["matched to a Kelvra object"], 9);
  EXPECT_EQ(leftOut(F::kDefs, "tblRule")["workflow template Kelvra has"], 2);
  EXPECT_EQ(leftOut(F::kDefs, "tblRuleCondition")["workflow template Kelvra has"], 1);
  EXPECT_EQ(leftOut(F::kDefs, "tblMail")["mail 0"], 1);
  EXPECT_EQ(leftOut(F::kLicenses, "tblSettings")["setting Kelvra lacks"], 1);
  // The summary says so per database, and the JSON report per table.
  std::string summary;
  for (const std::string& line : report->SummaryLines()) summary += line + "\n";
  EXPECT_NE(summary.find("Support01_Def: "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" tables verified: equal"), std::string::npos) << summary;
  // Searches the joined lines of all databases, so a single differing one anywhere in the summary
  // fails the test.
  EXPECT_EQ(summary.find("differs"), std::string::npos) << summary;
  EXPECT_NE(report->Json().find("\"verdict\": \"equal\""), std::string::npos);
  EXPECT_EQ(summary.find("S3cr3t"), std::string::npos);
}

// One difference planted in a state that verifies equal, and where it must be found.
struct Planted {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits, as GoogleTest demands of parameter names.
  const char* name;
  // Where the statement runs. A name ending in _lum changes the LUM source instead of the migrated
  // database; the difference is still expected in the table of the database without that ending.
  const char* database;
  const char* sql;
  // Compared with the name the report uses, which can be more than a table name: "tblUser
  // (nAuthentication)" is an entry of its own beside tblUser.
  const char* table;  // the table that must differ (the only one)
  // Points at the counter of VerifiedTable that this kind of difference must raise, so one test
  // body can serve every kind. The counter must end at exactly 1, so the statement has to plant
  // one difference and no more.
  std::int64_t run::VerifiedTable::*count;
  const char* message;  // in the table's first differences
};

// Many rows plant a number that looks plausible but names something else. LUM user 18 arrived as
// 10018 because Kelvra has a user 18 of its own, so an access row pointing at 18 gives the right
// to 'kelvra.ann' instead of 'lum.bo'. Groups follow another rule: LUM group 3 became 4, so 10003,
// got by adding 10000 as for the users, names nothing. A new row needs a statement that hits one
// row, the one table it shows up in, and a piece of the message.
const Planted kPlanted[] = {
    {"AccessRowOnAnotherUser", F::kLicenses,
     "UPDATE [tblProjectAccess] SET [nUserID]=18 WHERE [nUserID]=10018", "tblProjectAccess",
     &run::VerifiedTable::references,
     "nUserID: LUM names user 18 'lum.bo' (its Kelvra counterpart: 10018); Kelvra names user 18 'kelvra.ann' "
     "(Kelvra's own)"},
    {"FieldSecurityOnAnotherField", F::kDefs,
     "UPDATE [tblDtsFields_Security] SET [nObjID]=1 WHERE [nObjID]=10011", "tblDtsFields_Security",
     &run::VerifiedTable::references,
     "nObjID: LUM names field 11 'Customer Ref' (its Kelvra counterpart: 10011); Kelvra names field 1 'nID' "
     "(Kelvra's own)"},
    {"NotificationOnAnotherMail", F::kDefs,
     "UPDATE [tblNotification] SET [nMailTemplate]=1 WHERE [nID]=10000", "tblNotification",
     &run::VerifiedTable::references,
     "nMailTemplate: LUM names mail 2 'LUM mail' (its Kelvra counterpart: 2); Kelvra names mail 1 'Kelvra "
     "mail'"},
    {"GroupRecipientThroughTheUserRule", F::kDefs, "UPDATE [tblWho] SET [nSelectedID]=10003 WHERE [nType]=2",
     "tblWho", &run::VerifiedTable::references,
     "nSelectedID: LUM names group 3 'support' (its Kelvra counterpart: 4); Kelvra names nothing (ID 10003)"},
    {"RuleChildWhoseRuleIsGone", F::kDefs, "UPDATE [tblRuleCondition] SET [nRuleID]=999 WHERE [nID]=10000",
     "tblRuleCondition", &run::VerifiedTable::references,
     "nRuleID: LUM names rule 8 'Step' (its Kelvra counterpart: 10001); Kelvra names nothing (ID 999)"},
    {"MigratedUserOnAnAuthenticationThatDoesNotExist", F::kUsers,
     "UPDATE [tblUser] SET [nAuthentication]=2 WHERE [nID]=10019", "tblUser (nAuthentication)",
     &run::VerifiedTable::references,
     "nAuthentication: LUM names authentication 2 'Directory' (its Kelvra counterpart: 10002) in Support; "
     "Kelvra "
     "names nothing (ID 2)"},
    {"ViewMigratedTwice", F::kWeb,
     "INSERT INTO [tblWebViews] "
     "([nViewID],[nProjectID],[tViewName],[tFileLocation],[tAlias],[tLastFileLocation],"
     "[tWebServer],[tVdPath],[tURL],[tAnonUser],[tAnonPwd]) SELECT "
     "7,[nProjectID],[tViewName],[tFileLocation],[tAlias],"
     "[tLastFileLocation],[tWebServer],[tVdPath],[tURL],[tAnonUser],[tAnonPwd] FROM [tblWebViews] WHERE "
     "[nViewID]=2",
     "tblWebViews", &run::VerifiedTable::duplicates, "the LUM row arrived 2 times"},
    {"KelvraRowChanged", F::kUsers, "UPDATE [tblGroup] SET [tDescription]='changed' WHERE [nID]=3",
     "tblGroup", &run::VerifiedTable::ownChanged, "Kelvra's own row changed"},
    {"KelvraRowGone", F::kUsers, "DELETE FROM [tblRevisionHistory] WHERE [nID]=1", "tblRevisionHistory",
     &run::VerifiedTable::ownVanished, "Kelvra's own row is gone"},
    {"SetAsideRecordGone", F::kData, "DELETE FROM [tblDts_KelvraOrig]", "tblDts_KelvraOrig",
     &run::VerifiedTable::ownVanished, "Kelvra's own row is gone"},
    {"RowAddedUnderAKelvraObject", F::kDefs, "INSERT INTO [tblQuery_Security] VALUES (1,'Night Shift',1,1)",
     "tblQuery_Security", &run::VerifiedTable::ownGainedChildren,
     "a row added under query 1 'All Issues' (Kelvra's own)"},
    {"LumRowMissing", F::kUsers, "DELETE FROM [tblGroupMembership] WHERE [nUserID]=10019",
     "tblGroupMembership", &run::VerifiedTable::missing, "the LUM row has no Kelvra counterpart"},
    {"ValueDropped", "Users_mdb_lum",
     "ALTER TABLE [tblAttachments] ADD [tNote] NVARCHAR(20) NOT NULL DEFAULT 'kept'", "tblAttachments",
     &run::VerifiedTable::valuesDropped,
     "the value of tNote is lost: Kelvra's tblAttachments has no column tNote"},
    {"RecordOnAnotherUser", F::kData, "UPDATE [tblDts] SET [nAssignedTo]=18 WHERE [nID]=1", "tblDts",
     &run::VerifiedTable::references,
     "nAssignedTo: LUM names user 18 'lum.bo' (its Kelvra counterpart: 10018); Kelvra names user 18 "
     "'kelvra.ann'"},
    {"SettingNotTaken", F::kLicenses, "UPDATE [tblSettings] SET [tValue]='KELVRA' WHERE [nID]=1",
     "tblSettings", &run::VerifiedTable::differing,
     "tValue differs from LUM's value (the values are not shown)"},
    {"ValueChanged", F::kWeb, "UPDATE [tblWebViews] SET [tAlias]='other' WHERE [nViewID]=2", "tblWebViews",
     &run::VerifiedTable::differing,
     "tAlias differs: LUM 'helpdesk' (as the migration sets it), Kelvra 'other'"},
};

// Takes SetUp from ReconciliationTest and the row from WithParamInterface. As every parameter is a
// test of its own, each statement meets a newly built installation and differences never add up.
class PlantedDifferenceTest : public ReconciliationTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedDifferenceTest, IsFoundInItsTableWithItsMessage) {
  const Planted& p = GetParam();
  // Runs after SetUp has migrated and the baseline is there, so the change counts as damage to the
  // finished state and not as part of the starting one.
  fixture_.Exec(p.database, p.sql);
  const auto report = fixture_.ReconcileAll();
  const run::Verification& v = report->GetVerification();
  // Stops here when nothing differs, as the checks on the table below would only repeat that
  // failure.
  ASSERT_TRUE(v.Differs());
  std::string differing;
  // Collects the labels of all unequal tables. Comparing the result with the one expected label
  // proves both that the table was found and that the difference did not spill over into another
  // one.
  for (const run::VerifiedTable& t : v.tables) {
    if (!t.Equal()) differing += t.Label() + " ";
  }
  // Cuts the four characters of "_lum" off: Users_mdb_lum becomes Users_mdb, the name under which
  // the report lists the table. Other names pass unchanged.
  const std::string database = std::string(p.database).find("_lum") == std::string::npos
                                   ? p.database
                                   : std::string(p.database).substr(0, std::string(p.database).size() - 4);
  const run::VerifiedTable* t = F::Find(v, database, p.table);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(differing, t->Label() + " ") << F::Differences(v);
  // Reads the counter the row names. A difference filed under another kind leaves it at 0 and
  // fails, even though the right table differs.
  EXPECT_EQ(t->*p.count, 1) << F::Differences(v);
  bool found = false;
  // A match on a part is enough, so the row need not repeat the key or other text around the
  // message. The noted rows are searched in full, since their order is not part of the test.
  for (const run::RowNote& n : t->first) found = found || n.message.find(p.message) != std::string::npos;
  EXPECT_TRUE(found) << F::Differences(v);
  // The secret of the web views never shows.
  for (const run::RowNote& n : t->first) EXPECT_EQ(n.message.find("S3cr3t"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Reconciliation, PlantedDifferenceTest, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& planted) {
                           return std::string(planted.param.name);
                         });

// Without the baseline there is no earlier state of Kelvra's own rows to compare with, but rows
// and references can still be checked against the LUM side. The test plants one difference of each
// of these two kinds and expects both to be counted.
TEST_F(ReconciliationTest, WithoutABaselineItSaysSoAndStillFindsMissingRowsAndWrongReferences) {
  // Removed only after the fixture has migrated, so the databases are the same as in the other
  // tests and the lost file is the one thing that sets this case apart.
  std::filesystem::remove(verify::Baseline::PathIn(fixture_.LogFolder()));
  fixture_.Exec(F::kUsers, "DELETE FROM [tblGroupMembership] WHERE [nUserID]=10019");
  fixture_.Exec(F::kDefs, "UPDATE [tblDtsFields_Security] SET [nObjID]=1 WHERE [nObjID]=10011");
  const auto report = fixture_.ReconcileAll();
  const run::Verification& v = report->GetVerification();
  EXPECT_FALSE(v.hasBaseline);
  EXPECT_NE(v.baseline.find("there is no baseline"), std::string::npos) << v.baseline;
  // Must hold before front() is called, which is undefined on an empty list.
  ASSERT_FALSE(v.notes.empty());
  EXPECT_NE(v.notes.front().find("without a baseline"), std::string::npos);
  EXPECT_EQ(F::Find(v, F::kUsers, "tblGroupMembership")->missing, 1);
  EXPECT_EQ(F::Find(v, F::kDefs, "tblDtsFields_Security")->references, 1) << F::Differences(v);
}

TEST_F(ReconciliationTest, TheBaselineAndTheIdMapsAreReadableByTheirOwnerOnly) {
  const std::filesystem::path baseline = verify::Baseline::PathIn(fixture_.LogFolder());
  // Read and write for the owner, nothing for group and others. The baseline is checked before the
  // reconciliation runs, so this is the mode it got when it was taken.
  EXPECT_EQ(Mode(baseline), 0600u);
  // Digests and keys, never a value.
  EXPECT_EQ(FileText(baseline).find("kelvra.ann"), std::string::npos);
  EXPECT_EQ(FileText(baseline).find("S3cr3t"), std::string::npos);

  const auto report = fixture_.ReconcileAll();
  const run::Verification& v = report->GetVerification();
  ASSERT_FALSE(v.idMaps.empty());
  std::string fields;
  // Every map must have the narrow mode, not just the one whose contents are checked. The field
  // map is picked by a part of its file name, so text before or after that part does not matter.
  for (const std::filesystem::path& map : v.idMaps) {
    EXPECT_EQ(Mode(map), 0600u) << map;
    if (map.filename().string().find("idmap_field.csv") != std::string::npos) fields = FileText(map);
  }
  // The line ends are part of the expected text: a header or row ending in a bare line feed would
  // not be found.
  EXPECT_NE(fields.find("project,lumId,kelvraId,name,paired,note\r\n"), std::string::npos) << fields;
  // LUM field 11 got the new ID 10011, so both IDs stand in the row and the note after the last
  // comma is empty.
  EXPECT_NE(fields.find("Support,11,10011,Customer Ref,created,\r\n"), std::string::npos) << fields;
  // A field that Kelvra had already keeps the ID of its counterpart, here 2 on both sides, and the
  // note names the rule that kept its row from being written.
  EXPECT_NE(fields.find("Support,2,2,tTitle,matched an existing object,matched to a Kelvra object\r\n"),
            std::string::npos)
      << fields;
  // Nothing in Kelvra stands for field 15, so its second ID is empty, but the row is still written
  // with the reason. It belongs to the rule that the sound migration test counts once in
  // tblDtsFields.
  EXPECT_NE(fields.find("Support,15,,History Only,left out by design,field of data view 2 or 3\r\n"),
            std::string::npos)
      << fields;
}

// A baseline is meant to hold the state before a migration, so it must not be taken once one has
// written. The three calls cover the three outcomes: refused, taken, and already there.
TEST(Baseline, IsNotTakenWhenAMigrationHasWrittenAlready) {
  tw::test::TestInstallation inst;
  ReconciliationFixture fixture(inst);
  // Builds the sources alone, not the migrated state that Build makes, so no baseline is there yet
  // when the first call is made.
  fixture.BuildSources();
  // Leaves a table whose name ends in _LUMMigration, the trace by which EnsureBaseline is to see
  // that a migration has been at work. Its contents are just a copy of the users.
  fixture.Exec(F::kUsers, "SELECT * INTO [tblUser_LUMMigration] FROM [tblUser]");
  auto session = inst.Connect();
  // The refusal shows as an empty path, not as an exception, and the next check makes sure no file
  // was left behind either.
  EXPECT_TRUE(verify::EnsureBaseline(*session, fixture.LogFolder()).empty());
  EXPECT_FALSE(std::filesystem::exists(verify::Baseline::PathIn(fixture.LogFolder())));
  // With the trace gone the same call on the same session succeeds, which shows that the extra
  // table alone caused the refusal.
  fixture.Exec(F::kUsers, "DROP TABLE [tblUser_LUMMigration]");
  const std::filesystem::path taken = verify::EnsureBaseline(*session, fixture.LogFolder());
  EXPECT_EQ(taken, verify::Baseline::PathIn(fixture.LogFolder()));
  // A baseline there already is kept as it is.
  const std::string before = FileText(taken);
  // Changes a row of Kelvra between the two calls, so that a baseline taken again would describe
  // another state. Equal text then means the first one was kept.
  fixture.Exec(F::kUsers, "UPDATE [tblGroup] SET [tDescription]='later' WHERE [nID]=1");
  EXPECT_EQ(verify::EnsureBaseline(*session, fixture.LogFolder()), taken);
  EXPECT_EQ(FileText(taken), before);
  session->Close();
}

}  // namespace
}  // namespace tw
