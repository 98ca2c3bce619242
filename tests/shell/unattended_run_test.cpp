// "TwLUMToKelvra --run projects" started in a terminal and left alone: the run's notices are printed
// and logged and never waited for, so the run finishes without anyone pressing Enter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "program_runs.h"
#include "sample_installation.h"

namespace tw {
namespace {

constexpr const char* kPassword = "unattended-admin";

struct PtyOutcome {
  bool ended = false;  // the program ended by itself before the deadline
  int exitCode = -1;
  std::string screen;  // everything it wrote to the terminal
};

// Runs the program with a pseudo-terminal as its standard input, output and error; nothing is ever
// typed. A program still running at the deadline is ended.
PtyOutcome RunInTerminal(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, std::chrono::seconds deadline) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = 24;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return {};
  if (child == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  PtyOutcome outcome;
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  bool reaped = false;
  while (std::chrono::steady_clock::now() < until) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, 200) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        outcome.screen.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // EIO: the terminal's other side is closed, the program has ended.
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      reaped = true;
      break;
    }
  }
  if (!reaped) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  } else {
    outcome.ended = true;
    // What the program wrote just before it ended.
    char buffer[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
      outcome.screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  if (outcome.ended && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

TEST(UnattendedRun, RunProjectsInATerminalFinishesWithoutInputAndLogsItsNotices) {
  test::TempFolder folder;
  sample::SampleOptions options;
  options.lumUsers = 20;
  options.kelvraUsers = 3;
  options.lumGroups = 2;
  options.maxMemberships = 1;
  options.historyPerUser = 1;
  options.projects = 0;
  options.recordsPerProject = 10;
  options.fieldsPerProject = 3;
  options.objectsPerProject = 1;
  options.adminPassword = kPassword;
  const sample::SampleSummary sample = sample::CreateSampleInstallation(folder.Path(), options);

  std::vector<std::string> environment{"TW_PASSWORD=" + std::string(kPassword), "TERM=dumb",
                                       "TW_EVENTLOG=file"};
  for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
  }
  // The projects migration follows the users migration; the users run's report is not this test's.
  const PtyOutcome users =
      RunInTerminal({TW_SHELL_EXECUTABLE, "--registry", sample.registryFile.string(), "--run", "users"},
                    environment, std::chrono::seconds(240));
  ASSERT_TRUE(users.ended && users.exitCode == 0) << users.screen;
  for (const auto& report : test::ReportFiles(sample.serverFolder / "Logs")) std::filesystem::remove(report);
  const PtyOutcome run =
      RunInTerminal({TW_SHELL_EXECUTABLE, "--registry", sample.registryFile.string(), "--run", "projects"},
                    environment, std::chrono::seconds(240));

  ASSERT_TRUE(run.ended) << "the run waited for input:\n" << run.screen;
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  // The sample's notices: shown as lines, never as a prompt.
  EXPECT_NE(run.screen.find("Support already exists in the Kelvra server. It's not being created."),
            std::string::npos)
      << run.screen;
  EXPECT_NE(run.screen.find("There is no base project with ID 7 (Field Service)"), std::string::npos)
      << run.screen;
  EXPECT_EQ(run.screen.find("press Enter"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("The Projects migration has finished"), std::string::npos) << run.screen;

  // And kept in the server's error log.
  const std::string log = test::ReadFile(sample.serverFolder / "Logs" / "OstrelServer.log");
  EXPECT_NE(log.find("There is no base project with ID 7 (Field Service)"), std::string::npos);

  // The summary and the JSON report account for what was left out and for the template files.
  EXPECT_NE(run.screen.find("LUM projects not created:"), std::string::npos) << run.screen;
  const std::vector<std::filesystem::path> reports = test::ReportFiles(sample.serverFolder / "Logs");
  ASSERT_EQ(reports.size(), 1u);
  const nlohmann::json report = nlohmann::json::parse(test::ReadFile(reports[0]));
  const nlohmann::json& settings = report["tables"][0];
  ASSERT_EQ(settings["table"], "tblSettings");
  EXPECT_GT(settings["notCopied"].get<long>(), 0);
  EXPECT_EQ(settings["read"].get<long>(),
            settings["copied"].get<long>() + settings["alreadyPresent"].get<long>() +
                settings["refused"].get<long>() + settings["notCopied"].get<long>());
  std::set<std::string> notCreated;
  for (const nlohmann::json& p : report["projectsNotCreated"])
    notCreated.insert(p["name"].get<std::string>());
  for (const sample::SampleProject& p : sample.lumProjects) {
    // Every LUM project is either created by this run or named with the reason it was not.
    const bool created = p.data && p.kelvraId >= 5;
    EXPECT_EQ(notCreated.count(p.name), created ? 0u : 1u) << p.name;
  }
  std::set<std::string> imported;
  for (const nlohmann::json& d : report["definitionsImported"]) {
    imported.insert(d["database"].get<std::string>());
    EXPECT_EQ(d["read"].get<long>(),
              d["imported"].get<long>() + d["alreadyPresent"].get<long>() + d["refused"].get<long>());
  }
  EXPECT_EQ(imported.count("Service Desk01_Def"), 1u);
  EXPECT_EQ(imported.count("Support01_Def"), 1u);
}

}  // namespace
}  // namespace tw
