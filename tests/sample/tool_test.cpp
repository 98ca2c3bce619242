// The tw-sample-install executable, and docs/sample-installation.md held to it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/child_process.h"
#include "common/temp_folder.h"
#include "sample_fixture.h"

namespace tw::test {
namespace {

using Outcome = test::ProcessOutcome;
constexpr auto Quote = test::ShellQuote;

// The arguments go to the shell as they stand, so a caller must quote each path itself.
Outcome RunTool(const test::TempFolder& tmp, const std::string& arguments) {
  return test::RunCommand(Quote(TW_SAMPLE_TOOL) + " " + arguments, tmp.Path());
}

TEST(SampleTool, RefusesAnExistingInstallationAndSizesOutOfRange) {
  test::TempFolder tmp;
  test::WriteFile(tmp.Path() / "taken" / sample::kServerFolderName / "Databases" / "Licenses_mdb.db", "");
  const Outcome taken = RunTool(tmp, Quote(tmp / "taken") + " --lum-users 0");
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.err.find("Licenses_mdb"), std::string::npos) << taken.err;

  for (const char* bad : {"--scale 0", "--fields 1501", "--records -1", "--projects 2001 --scale 1",
                          "--objects 5000 --scale 2"}) {
    const Outcome o = RunTool(tmp, Quote(tmp / "new") + " " + bad);
    EXPECT_NE(o.exitCode, 0) << bad;
    EXPECT_FALSE(o.err.empty()) << bad;
    EXPECT_FALSE(fs::exists(tmp.Path() / "new" / sample::kServerFolderName / "Databases" / "Licenses_mdb.db"))
        << bad;
  }
}

// Every option the document's table lists is one the tool takes, and every option the tool takes is
// in the table; the marks of secrets it names are the code's.
TEST(SampleTool, TheDocumentListsTheToolsOptions) {
  test::TempFolder tmp;
  const Outcome help = RunTool(tmp, "--help");
  ASSERT_EQ(help.exitCode, 0);
  std::set<std::string> taken;
  const std::regex option(R"((--[a-z][a-z-]+))");
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator();
       ++it) {
    taken.insert((*it)[1].str());
  }
  taken.erase("--help");

  const std::string doc = test::ReadFile(fs::path(TW_SOURCE_DIR) / "docs" / "sample-installation.md");
  std::set<std::string> listed;
  const std::regex row(R"(\n\| `(--[a-z-]+)[^`]*` \|)");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1].str());
  }
  EXPECT_EQ(listed, taken);
  EXPECT_NE(doc.find(std::string("`") + sample::kSecretMark + "`"), std::string::npos);
  EXPECT_NE(doc.find(std::string("`") + sample::kHashPrefix + "`"), std::string::npos);
}

}  // namespace
}  // namespace tw::test
