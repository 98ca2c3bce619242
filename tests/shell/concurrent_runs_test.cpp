// Two projects runs started together on one installation: one holds the installation, the other refuses
// at once (exit code 3, naming the run that holds it) and writes nothing, and the installation ends as
// after one run alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.h"
#include "common/temp_folder.h"
#include "faults/installation_state.h"
#include "sample_installation.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
constexpr auto Quote = test::ShellQuote;
constexpr const char* kPassword = "concurrent-runs-admin";

// The command line of a run of the migration on the installation of the registry file.
std::string RunCommandLine(const fs::path& registry, const std::string& migration) {
  return "env TW_PASSWORD=" + Quote(kPassword) + " " + Quote(TW_SHELL_EXECUTABLE) + " --registry " +
         Quote(registry.string()) + " --run " + migration;
}

// A second copy of an installation: its server folder copied, and a registry file naming the copy.
fs::path CopyInstallation(const fs::path& server, const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy(server, folder / sample::kServerFolderName, fs::copy_options::recursive);
  const fs::path registry = folder / sample::kRegistryFileName;
  std::string path = fs::absolute(folder / sample::kServerFolderName).string();
  std::string escaped;
  for (char c : path) escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
  std::ofstream(registry, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n"
                                            << "\"OstrelPath\"=\"" << escaped << "\"\r\n\r\n"
                                            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n"
                                            << "\"EventLogLevel\"=dword:00000001\r\n";
  return registry;
}

TEST(ConcurrentRunsTest, OfTwoProjectsRunsStartedTogetherOneIsRefusedAndTheInstallationEndsAsAfterOneRun) {
  test::TempFolder folder;
  sample::SampleOptions options;
  options.lumUsers = 10;
  options.kelvraUsers = 3;
  options.lumGroups = 2;
  options.historyPerUser = 1;
  options.projects = 0;
  options.recordsPerProject = 10;
  options.fieldsPerProject = 2;
  options.objectsPerProject = 1;
  options.seed = 5;
  options.adminPassword = kPassword;
  const sample::SampleSummary sample = sample::CreateSampleInstallation(folder.Path() / "alone", options);
  const test::ProcessOutcome users =
      test::RunCommand(RunCommandLine(sample.registryFile, "users"), folder.Path());
  ASSERT_EQ(users.exitCode, 0) << users.out << users.err;
  const fs::path together = CopyInstallation(sample.serverFolder, folder.Path() / "together");
  const fs::path togetherServer = together.parent_path() / sample::kServerFolderName;

  // One run alone.
  const test::ProcessOutcome alone =
      test::RunCommand(RunCommandLine(sample.registryFile, "projects"), folder.Path());
  ASSERT_TRUE(alone.exitCode == 0 || alone.exitCode == 3) << alone.out << alone.err;
  ASSERT_NE(alone.out.find("The Projects migration has finished: 0 failures reported."), std::string::npos)
      << alone.out;

  // Two runs started together, each with its own streams, exit code and process number.
  const fs::path runs = folder.Path() / "runs";
  fs::create_directories(runs);
  std::string script;
  for (const char* run : {"1", "2"}) {
    const fs::path base = runs / run;
    script += RunCommandLine(together, "projects") + " </dev/null >" + Quote(base.string() + ".out") + " 2>" +
              Quote(base.string() + ".err") + " & echo $! >" + Quote(base.string() + ".pid") + "; ";
  }
  script += "for p in $(cat " + Quote((runs / "1.pid").string()) + " " + Quote((runs / "2.pid").string()) +
            "); do wait $p; echo $? >" + Quote(runs.string()) + "/$p.exit; done";
  ASSERT_EQ(std::system(("bash -c " + Quote(script)).c_str()), 0);
  struct Run {
    std::string pid, out, err;
    int exitCode = -1;
  } run[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path base = runs / std::to_string(i + 1);
    std::string pid = test::ReadFile(base.string() + ".pid");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    run[i] = {pid, test::ReadFile(base.string() + ".out"), test::ReadFile(base.string() + ".err"),
              std::stoi(test::ReadFile(runs / (pid + ".exit")))};
  }
  const int refused = run[0].out.find("another run is using this installation") != std::string::npos ? 0 : 1;
  const Run& loser = run[refused];
  const Run& winner = run[1 - refused];
  EXPECT_EQ(loser.exitCode, 3) << loser.out << loser.err;
  EXPECT_NE(loser.out.find(
                "The Projects migration could not start: another run is using this installation (process " +
                winner.pid + ", started "),
            std::string::npos)
      << loser.out;
  EXPECT_EQ(winner.out.find("another run is using this installation"), std::string::npos) << winner.out;
  EXPECT_EQ(winner.exitCode, alone.exitCode) << winner.out << winner.err;
  EXPECT_NE(winner.out.find("The Projects migration has finished: 0 failures reported."), std::string::npos)
      << winner.out;

  // What the two runs left is what the one run left: every table, every file.
  const std::set<std::string> runTime = {"Licenses_mdb.tblProjects.dtCreated"};
  EXPECT_EQ(test::FirstDifference(test::ReadState(sample.serverFolder / "Databases", runTime),
                                  test::ReadState(togetherServer / "Databases", runTime)),
            "");
  EXPECT_EQ(test::FirstDifference(test::ReadFiles(sample.serverFolder), test::ReadFiles(togetherServer)), "");
}

}  // namespace
}  // namespace tw
