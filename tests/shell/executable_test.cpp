// The TwLUMToKelvra executable as a process: its exit codes and what it leaves on its streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "common/child_process.h"
#include "common/query_text.h"
#include "components/server/db_table_tool.h"
#include "components/server/test_installation.h"
#include "support/run_lock.h"

namespace tw {
namespace {

using Outcome = test::ProcessOutcome;
constexpr auto Quote = test::ShellQuote;

class ExecutableTest : public ::testing::Test {
 protected:
  // Runs the executable with the arguments (already quoted where needed), no terminal on any stream
  // and no display (unless the environment given names one).
  Outcome Run(const std::string& arguments, const std::string& environment = {}) {
    return test::RunCommand("env -u TW_PASSWORD -u DISPLAY -u WAYLAND_DISPLAY " + environment + " " +
                                Quote(TW_SHELL_EXECUTABLE) + " " + arguments,
                            installation_.Root());
  }
  std::string Registry() const { return Quote(installation_.RegistryFile().string()); }
  std::string GoodPassword() const { return std::string("TW_PASSWORD=") + Quote(tw::test::kAdminPassword); }

  tw::test::TestInstallation installation_;
};

TEST_F(ExecutableTest, ExitCodesOfTheProcess) {
  EXPECT_EQ(Run("--version").exitCode, 0);
  const Outcome noRun = Run("--registry " + Registry(), GoodPassword());
  EXPECT_EQ(noRun.exitCode, 2);
  EXPECT_NE(noRun.err.find("--run"), std::string::npos);
  EXPECT_EQ(Run("--registry " + Registry() + " --run users", "TW_PASSWORD=not-it").exitCode, 1);
  EXPECT_EQ(Run("--registry " + Registry() + " --run nothing", GoodPassword()).exitCode, 2);
}

TEST_F(ExecutableTest, ADisplayThatCannotBeReachedIsSaidAndTheTerminalsRulesFollow) {
  // Nothing listens on display 987: the window system cannot start, and the process that tried is a
  // child of the program, which goes on without windows (here no terminal either: a usage error).
  const Outcome run = Run("--registry " + Registry(), GoodPassword() + " DISPLAY=:987 QT_QPA_PLATFORM=xcb");
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(run.err.rfind("No window can be shown (", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(":987"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the menu is the terminal's."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--run"), std::string::npos) << run.err;
}

TEST_F(ExecutableTest, ALoggedOnRunEndsWithItsOwnExitCode) {
  // Logged on, the session lives until the process ends; ending must not disturb the exit code
  // (0, or 3 with the summary in the last line) nor leave anything else on the error stream.
  const Outcome run = Run("--registry " + Registry() + " --run users", GoodPassword());
  ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.exitCode << "\n" << run.err;
  EXPECT_NE(run.out.find("LogonManager.Logon: administrator logged on"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  if (run.exitCode == 3) {
    std::string err = run.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    EXPECT_NE(err.substr(err.rfind('\n') + 1).find("the error log is"), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ExecutableTest, TheLogLevelOptionDecidesWhatTheServerLogKeeps) {
  // The server log writes one tab-separated line per report: time, event type, level, source, ...
  const std::filesystem::path log = installation_.ServerPath() / "Logs" / "OstrelServer.log";
  auto progressLines = [&] {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("\t1\tMigrating Users_mdb\t") != std::string::npos) ++count;
    }
    return count;
  };
  ASSERT_EQ(Run("--registry " + Registry() + " --run users", GoodPassword()).exitCode, 0);
  EXPECT_EQ(progressLines(), 1);
  // Mask 32 keeps single data changes only: the progress line of the second run is not written.
  const Outcome dataChangesOnly =
      Run("--registry " + Registry() + " --log-level 32 --run users", GoodPassword());
  EXPECT_EQ(dataChangesOnly.err.find("could not be set"), std::string::npos) << dataChangesOnly.err;
  EXPECT_EQ(progressLines(), 1);
  Run("--registry " + Registry() + " --log-level=-1 --run users", GoodPassword());
  EXPECT_EQ(progressLines(), 2);
}

// One run at a time per installation: while another run holds the installation's lock, a run refuses
// at once, says which run holds it and ends with exit code 3, having written nothing; once the lock is
// free it runs.
TEST_F(ExecutableTest, ASecondRunRefusesWhileAnotherHoldsTheInstallation) {
  const std::string usersBefore =
      test::Scalar(installation_.Connect("Users_mdb"), "SELECT COUNT(*) FROM [tblUser]").ToStr();
  {
    std::string heldBy;
    std::optional<run::RunLock> other = run::RunLock::TryAcquire(installation_.ServerPath().string(), heldBy);
    ASSERT_TRUE(other) << heldBy;
    const Outcome refused = Run("--registry " + Registry() + " --run users", GoodPassword());
    EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("another run is using this installation (process " +
                               std::to_string(::getpid()) + ", started "),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(test::Scalar(installation_.Connect("Users_mdb"), "SELECT COUNT(*) FROM [tblUser]").ToStr(),
              usersBefore);
    DbTableTool tool;
    EXPECT_FALSE(tool.TableExists(installation_.Connect("Users_mdb"), "tblUser_LUMMigration"));
  }
  const Outcome run = Run("--registry " + Registry() + " --run users", GoodPassword());
  EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.out << run.err;
  EXPECT_EQ(run.out.find("another run is using this installation"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tw
