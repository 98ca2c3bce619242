// The pre-flight check ("--check") on a small sample installation as the administrator runs it: what it
// says of the installation, the databases, the space, the run lock, the order of the migrations and the
// LUM projects, in its table and its JSON report; that it changes nothing; and the exit codes of a
// missing database, a disk too full, the wrong order, a held lock and a refused logon.
#include "shell/preflight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "program_runs.h"
#include "sample_installation.h"
#include "shell/components_adapter.h"
#include "shell/program.h"
#include "shell_test_support.h"
#include "support/run_lock.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::ScriptedConsole;

constexpr const char* kPassword = "preflight-admin";

class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = sample::CreateSampleInstallation(folder_.Path(), test::SmallSampleOptions(kPassword));
  }
  void TearDown() override { test::ForgetProgramState(); }

  int Run(const std::vector<std::string>& args, ScriptedConsole& t, std::string password = kPassword) {
    test::ForgetProgramState();
    ProgramIo io = test::AdministratorIo(t.console, std::move(password), BuiltMigrations());
    io.freeSpace = freeSpace_;
    return test::RunProgramOn(sample_.registryFile, args, io);
  }

  // The check reports beside the run reports, oldest first; each removed once read.
  std::vector<nlohmann::json> TakeReports() {
    std::vector<nlohmann::json> reports;
    for (const fs::path& p : test::ReportFiles(sample_.serverFolder / "Logs", "_check.json")) {
      reports.push_back(nlohmann::json::parse(test::ReadFile(p)));
      fs::remove(p);
    }
    return reports;
  }
  // The report's item of that section and name.
  static nlohmann::json Item(const nlohmann::json& report, const std::string& section,
                             const std::string& what) {
    for (const nlohmann::json& item : report["items"]) {
      if (item["section"] == section && item["what"] == what) return item;
    }
    ADD_FAILURE() << "no item " << section << " / " << what << " in " << report.dump(2);
    return {};
  }
  static std::vector<std::string> Problems(const nlohmann::json& report) {
    std::vector<std::string> out;
    for (const nlohmann::json& item : report["items"]) {
      if (item["problem"].get<bool>())
        out.push_back(item["section"].get<std::string>() + " / " + item["what"].get<std::string>());
    }
    return out;
  }

  test::TempFolder folder_;
  sample::SampleSummary sample_;
  preflight::FreeSpace freeSpace_;
};

TEST_F(PreflightTest, SaysWhatTheMigrationsNeedAndWhatBecomesOfEachLumProjectAndChangesNothing) {
  const auto before = test::FolderContents(folder_.Path());
  ScriptedConsole t;
  ASSERT_EQ(Run({"--check"}, t), kExitDone) << t.Out() << t.Err();

  // Nothing of the installation changed: no baseline, lock file, log or journal file; only the report.
  std::vector<nlohmann::json> reports = TakeReports();
  ASSERT_EQ(reports.size(), 1u) << t.Out();
  EXPECT_EQ(test::ContentDifferences(before, test::FolderContents(folder_.Path())),
            std::vector<std::string>{});

  const nlohmann::json& report = reports[0];
  EXPECT_TRUE(report["ready"].get<bool>()) << report.dump(2);
  EXPECT_EQ(report["migrations"], nlohmann::json::array({"users", "projects", "webviews"}));
  EXPECT_EQ(Item(report, "Installation", "Server folder")["path"], sample_.serverFolder.string());
  EXPECT_EQ(Item(report, "Installation", "Logon")["state"], "ok");
  // The Kelvra databases written, the LUM ones only read (the web views' too: the working tables go to
  // the migration's own working database).
  EXPECT_EQ(Item(report, "Databases", "Users_mdb")["needs"], "write");
  EXPECT_EQ(Item(report, "Databases", "Users_mdb_lum")["needs"], "read");
  EXPECT_EQ(Item(report, "Databases", "Support01_Dat")["needs"], "write");
  EXPECT_EQ(Item(report, "Databases", "Support01_Def_lum")["needs"], "read");
  EXPECT_EQ(Item(report, "Databases", "OstrelWeb_mdb_lum")["needs"], "read");
  EXPECT_EQ(Item(report, "Databases", "Helpdesk01_Def")["neededBy"], nlohmann::json::array({"Projects"}));
  EXPECT_EQ(Item(report, "Run lock", run::kLockFileName)["state"], "free");
  const nlohmann::json space = Item(report, "Space", "Database and server folder");
  EXPECT_GT(space["neededBytes"].get<std::uintmax_t>(), 0u);
  EXPECT_EQ(Item(report, "Order", "Projects")["detail"], "the users migration runs before it");

  // What the projects migration will do with each LUM project (the sample's hard cases).
  EXPECT_EQ(Item(report, "LUM projects", "Service Desk (LUM project 2)")["detail"],
            "created from base project 2 (Helpdesk)");
  EXPECT_EQ(Item(report, "LUM projects", "Support (LUM project 3)")["fate"], "merged");
  EXPECT_EQ(Item(report, "LUM projects", "helpdesk (LUM project 6)")["kelvraProject"], "Helpdesk");
  EXPECT_EQ(Item(report, "LUM projects", "Field Service (LUM project 5)")["why"],
            "there is no base project with ID 7 in the Kelvra server");
  EXPECT_EQ(Item(report, "LUM projects", "Archive 2019 (LUM project 4)")["fate"], "not migratable");

  // The table says the same.
  EXPECT_NE(t.Out().find("Pre-flight check of the Users, Projects and OstrelWeb migrations; nothing in the "
                         "installation was changed"),
            std::string::npos)
      << t.Out();
  EXPECT_NE(t.Out().find("created from base project 2 (Helpdesk)"), std::string::npos) << t.Out();
  EXPECT_NE(t.Out().find("The check found everything the migrations need: ready."), std::string::npos)
      << t.Out();

  // And the projects migration then does with each LUM project what the check said.
  ScriptedConsole users;
  ASSERT_EQ(Run({"--run", "users"}, users), kExitDone) << users.Out() << users.Err();
  ScriptedConsole projects;
  Run({"--run", "projects"}, projects);
  std::size_t projectsSeen = 0;
  for (const nlohmann::json& item : report["items"]) {
    if (item["section"] != "LUM projects") continue;
    ++projectsSeen;
    const std::string name = item["name"];
    SCOPED_TRACE(name);
    const bool created = projects.Out().find("Creating Project " + name + "...") != std::string::npos;
    EXPECT_EQ(created, item["fate"] == "created") << projects.Out();
    if (item["fate"] != "created") {
      const std::string line = fmt::format("    {} (LUM project {}): {}", name, item["lumId"].get<long>(),
                                           item["why"].get<std::string>());
      EXPECT_NE(projects.Out().find(line), std::string::npos) << line << "\n" << projects.Out();
    }
  }
  EXPECT_EQ(projectsSeen, sample_.lumProjects.size());
}

// Each problem on the same sample (the check changes nothing, so one after the other): named in the
// table and the report, exit code 3 (1 for a refused logon).
TEST_F(PreflightTest, ProblemsAreNamedAndGiveExitCode3) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    std::string problem;  // section / what
    std::string state;
    int exitCode = kExitFailures;
  };
  std::optional<run::RunLock> held;
  const fs::path databases = sample_.serverFolder / "Databases";
  const std::vector<Case> cases = {
      {"wrong order", {"--check", "projects", "--check", "users"}, [] {}, "Order / Projects", "too early"},
      {"projects alone before the users", {"--check", "projects"}, [] {}, "Order / Projects", "too early"},
      {"web views before the projects", {"--check", "webviews"}, [] {}, "Order / OstrelWeb", "too early"},
      {"a full disk",
       {"--check", "users"},
       [this] { freeSpace_ = [](const fs::path&) { return std::optional<std::uintmax_t>(4096); }; },
       "Space / Database and server folder",
       "too little"},
      {"a held lock",
       {"--check", "users"},
       [&] {
         freeSpace_ = nullptr;
         std::string why;
         std::optional<run::RunLock> lock = run::RunLock::TryAcquire(sample_.serverFolder.string(), why);
         ASSERT_TRUE(lock) << why;
         held.emplace(std::move(*lock));
       },
       "Run lock / TwLUMToKelvra.lock",
       "held"},
      {"a refused logon",
       {"--check", "users"},
       [&] { held.reset(); },
       "Installation / Logon",
       "refused",
       kExitLogon},
      {"a missing database",
       {"--check", "users", "--check", "projects"},
       [&] { fs::rename(databases / "Support01_Def_lum.db", folder_.Path() / "aside.db"); },
       "Databases / Support01_Def_lum",
       "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    ScriptedConsole t;
    EXPECT_EQ(Run(c.args, t, c.exitCode == kExitLogon ? "wrong password" : kPassword), c.exitCode)
        << t.Out() << t.Err();
    std::vector<nlohmann::json> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u) << t.Out();
    EXPECT_EQ(Problems(reports[0]), std::vector<std::string>{c.problem}) << t.Out();
    const auto slash = c.problem.find(" / ");
    const nlohmann::json item = Item(reports[0], c.problem.substr(0, slash), c.problem.substr(slash + 3));
    EXPECT_EQ(item["state"], c.state);
    EXPECT_FALSE(reports[0]["ready"].get<bool>());
    EXPECT_NE(t.Out().find(c.exitCode == kExitLogon ? "the logon was refused" : "not ready."),
              std::string::npos)
        << t.Out();
    if (std::string(c.name) == "a held lock") {
      EXPECT_NE(item["heldBy"].get<std::string>().find("process " + std::to_string(::getpid())),
                std::string::npos);
    }
  }
}

// --check changes nothing and runs nothing: with a run, a reconciliation or a rehearsal it is a usage
// error, said before anything is read.
TEST(PreflightCommandLine, CheckStandsAlone) {
  test::TempFolder folder;
  test::WriteFile(folder.Path() / "registry.reg", "Windows Registry Editor Version 5.00\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", "--run", "users"},
        {"--check", "users", "--verify", "users"},
        {"--check", "everything"},
        {"--check", "--rehearse", (folder.Path() / "copy").string()}}) {
    ScriptedConsole t;
    std::vector<std::string> all{"TwLUMToKelvra", "--registry", (folder.Path() / "registry.reg").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& a : all) argv.push_back(a.c_str());
    ProgramIo io;
    io.console = &t.console;
    EXPECT_EQ(RunProgram(static_cast<int>(argv.size()), argv.data(), io), kExitUsage) << t.Out() << t.Err();
    EXPECT_NE(t.Err().find("--check"), std::string::npos) << t.Err();
    test::ForgetProgramState();
  }
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "copy"));
}

}  // namespace
}  // namespace tw
