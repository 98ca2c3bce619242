// What a run's report says beyond its tables: rows read and not copied, the LUM projects not created,
// the web views passed over and the definitions imported, in the summary and in the JSON report.
#include "support/run_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/temp_folder.h"

namespace tw {
namespace {

using Lines = std::vector<std::string>;

// The summary lines from the first that starts with the text on.
Lines From(const Lines& lines, const std::string& start) {
  // Falls through to the empty list below when no line matches, so a comparison fails on it rather
  // than on a bad index.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A reverse search from position 0 can match only at the start of the line, which makes it a
    // prefix test: the text further inside a line does not count.
    if (lines[i].rfind(start, 0) == 0)
      return Lines(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  }
  return {};
}

// Feeds one report through the counters and the current-report calls, then checks that the summary
// and the JSON agree on the same numbers. Repeats are planted on purpose, to pin that they neither
// add entries nor replace the first reason.
TEST(RunReport, SaysWhatWasLeftOutAndWhatTheTemplateFilesBrought) {
  run::RunReport report("Projects", {});
  {
    // The counters below are given no report: they reach this one because it is current until the
    // block ends. They must therefore live inside the block.
    run::ScopedCurrentReport current(report);
    run::TableCopy settings("Licenses_mdb", "tblSettings", -1);
    // Four rows read, each then given one outcome: 1 copied, 1 already present, 2 not copied.
    for (int i = 0; i < 4; ++i) settings.RowRead();
    settings.Copied();
    settings.AlreadyPresent();
    settings.NotCopied("not in Kelvra");
    // The count goes up to 2, but the reason of the first call stands for both rows in the summary
    // and in the JSON.
    settings.NotCopied("another reason, not kept");
    settings.End();

    // GetLUMProjects is asked in several steps of one run: each project is said once.
    run::Current().ProjectNotCreated(4, "Archive 2019",
                                     "not migratable: there is no database Archive 201901_Dat_lum");
    run::Current().ProjectNotCreated(5, "Field Service",
                                     "there is no base project with ID 7 in the Kelvra server");
    // Same LUM ID 4 as above: no third entry appears and the first reason stays.
    run::Current().ProjectNotCreated(4, "Archive 2019", "said again");
    run::Current().ViewsPassedOver(5, "Field Service", {1, 3}, "there is no Kelvra project Field Service");
    // View 3 of project 5 is already noted, so the line stays "LUM views 1, 3" with its first
    // reason.
    run::Current().ViewsPassedOver(5, "Field Service", {3}, "said again");
    run::Current().ViewsPassedOver(4, "Archive 2019", {9}, "not migratable");

    {
      // There is no closing call as a TableCopy has: the counts reach the report when the object
      // goes out of scope, hence the inner blocks.
      run::DefinitionImport fields("Service Desk01_Def", "tblDtsFields");
      fields.New();
      fields.New();
      fields.AlreadyPresent();
    }
    {
      // This import gives tblRule 1 new and 1 refused; the next one adds 1 refused, which makes 3
      // read, 1 new, 2 refused.
      run::DefinitionImport rules("Service Desk01_Def", "tblRule");
      rules.New();
      rules.Refused();
    }
    {
      // A second file into the same table adds up; a failure that ends an import still hands its rows over.
      try {
        run::DefinitionImport rules("Service Desk01_Def", "tblRule");
        rules.Refused();
        // Leaves the block while the import is still alive, so only the unwinding can deliver its
        // refused row.
        throw std::runtime_error("the import failed");
      } catch (const std::runtime_error&) {
      }
    }
    // A temporary dies at the end of the statement and hands over its one row at once. It also
    // covers the singular "1 table, 1 row read".
    run::DefinitionImport("Support01_Def", "tblTabs").AlreadyPresent();
  }
  report.Finish(0, "");

  const Lines summary = report.SummaryLines();
  // Compares everything from the first matching line to the end, so the order of the sections is
  // pinned and an extra line after them fails too. Service Desk01_Def sums two tables: 3 rows of
  // tblDtsFields (2 new, 1 present) and 3 of tblRule (1 new, 2 refused) make 6 read, 3 new, 1
  // present, 2 refused.
  EXPECT_EQ(
      From(summary, "    2 of the rows read"),
      (Lines{"    2 of the rows read were not copied: not in Kelvra", "  LUM projects not created:",
             "    Archive 2019 (LUM project 4): not migratable: there is no database Archive 201901_Dat_lum",
             "    Field Service (LUM project 5): there is no base project with ID 7 in the Kelvra server",
             "  Web views passed over:",
             "    LUM views 1, 3 of Field Service: there is no Kelvra project Field Service",
             "    LUM view 9 of Archive 2019: not migratable",
             "  Definitions imported from the template files:",
             "    Service Desk01_Def: 2 tables, 6 rows read: 3 new, 1 already present, 2 refused",
             "      refused in tblRule 2",
             "    Support01_Def: 1 table, 1 row read: 0 new, 1 already present, 0 refused"}));

  // Parsing throws on malformed text, so this also checks that the report is valid JSON.
  const nlohmann::json json = nlohmann::json::parse(report.Json());
  EXPECT_EQ(json["tables"][0]["notCopied"], 2);
  EXPECT_EQ(json["tables"][0]["notCopiedWhy"], "not in Kelvra");
  EXPECT_EQ(json["projectsNotCreated"].size(), 2u);
  EXPECT_EQ(json["projectsNotCreated"][1]["lumId"], 5);
  EXPECT_EQ(json["projectsNotCreated"][1]["name"], "Field Service");
  EXPECT_EQ(json["webViewsPassedOver"][0]["views"], nlohmann::json::array({1, 3}));
  EXPECT_EQ(json["webViewsPassedOver"][1]["project"], "Archive 2019");
  // Entries stand per database and table in the order first reported: tblDtsFields is 0, tblRule
  // 1. Its two imports share the one entry.
  const nlohmann::json& rules = json["definitionsImported"][1];
  EXPECT_EQ(rules["database"], "Service Desk01_Def");
  EXPECT_EQ(rules["table"], "tblRule");
  EXPECT_EQ(rules["read"], 3);
  EXPECT_EQ(rules["imported"], 1);
  EXPECT_EQ(rules["alreadyPresent"], 0);
  EXPECT_EQ(rules["refused"], 2);
}

// Puts a plain file at the path of the report folder, so nothing can be created below it, and
// checks that the failure shows up in WriteJson, the summary and the JSON.
TEST(RunReport, FilesThatCannotBeWrittenSayWhyInTheSystemsWords) {
  test::TempFolder folder;
  const std::filesystem::path notAFolder = folder.Path() / "Logs";
  test::WriteFile(notAFolder, "a file where the report folder should be");
  // Taken from the library rather than written out, because the wording of the error differs
  // between platforms.
  const std::string notADirectory = std::generic_category().message(ENOTDIR);

  run::RunReport report("Users", notAFolder);
  {
    run::ScopedCurrentReport current(report);
    run::TableCopy users("Users_mdb", "tblUser", 1);
    users.RowRead();
    // A conflict is what would be written to a file of its own, so it brings out the second
    // failing file besides the JSON report.
    users.Conflict("nID=18", "a row with this key is already present with other content", {"nID"}, {"18"});
    users.End();
  }
  report.Finish(1, "");
  std::string whyNot;
  // Failure is told by an empty result, with the reason left in the string passed in.
  EXPECT_TRUE(report.WriteJson(&whyNot).empty());
  EXPECT_NE(whyNot.find("cannot be written: " + notADirectory), std::string::npos) << whyNot;

  // The conflicts are not said to be in a file that could not be written.
  const Lines summary = report.SummaryLines();
  const Lines conflicts = From(summary, "    1 of the refused");
  // Stops here when the line is missing; conflicts[0] below would otherwise read an empty vector.
  ASSERT_FALSE(conflicts.empty());
  EXPECT_NE(conflicts[0].find("could not be written (" + notADirectory + ")"), std::string::npos)
      << conflicts[0];
  EXPECT_EQ(conflicts[0].find("they are in"), std::string::npos) << conflicts[0];
  // The JSON field holds the bare system message, without the words the summary puts around it.
  EXPECT_EQ(nlohmann::json::parse(report.Json())["tables"][0]["rejectFileError"], notADirectory);
}

// The counterpart of the first test: one row read and copied, so none of the extra sections may
// appear.
TEST(RunReport, ARunThatLeftNothingOutSaysNothingMore) {
  run::RunReport report("Users", {});
  {
    run::ScopedCurrentReport current(report);
    run::TableCopy users("Users_mdb", "tblUser", 1);
    users.RowRead();
    users.Copied();
    users.End();
  }
  report.Finish(0, "");
  for (const std::string& line : report.SummaryLines()) {
    EXPECT_EQ(line.find("not copied"), std::string::npos) << line;
    EXPECT_EQ(line.find("passed over"), std::string::npos) << line;
    EXPECT_EQ(line.find("Definitions"), std::string::npos) << line;
  }
  const nlohmann::json json = nlohmann::json::parse(report.Json());
  // An absent key would read as null, which is empty as well, so these three hold whether the
  // lists are written empty or left away.
  EXPECT_TRUE(json["projectsNotCreated"].empty());
  EXPECT_TRUE(json["webViewsPassedOver"].empty());
  EXPECT_TRUE(json["definitionsImported"].empty());
  // Here the field has to be present: null does not equal 0.
  EXPECT_EQ(json["tables"][0]["notCopied"], 0);
}

}  // namespace
}  // namespace tw
