/*
 * Tests logging on to an installation, the session that results and the server log. LogonManager
 * takes a name, a password and the server folder, tells the operator why it refuses through a
 * callback, and leaves the session connected only on success. The session then gives access to the
 * shared stores and the projects, and keeps one project as the current one. Log files are read
 * only after the session or sink writing them has ended or been detached, and the tests look for
 * what must be there as well as for what must not.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "components/server/logon_manager.h"
#include "components/server/names.h"
#include "components/server/server_log.h"
#include "components/server/server_session.h"
#include "platform/registry/registry.h"
#include "test_installation.h"

namespace tw {
namespace {

using test::kAdminName;
using test::kAdminPassword;

// Collects what the operator would be shown, so a test can check both the wording and the number
// of notices.
struct Notices {
  std::vector<std::string> messages;
  // The callback holds a pointer to this object, which must therefore outlive the manager that
  // calls it. The title is checked on each notice, so the tests need to look at the texts only.
  LogonManager::OperatorNotice Sink() {
    return [this](const std::string& title, const std::string& text) {
      EXPECT_EQ(title, "LUM to Kelvra Migration");
      messages.push_back(text);
    };
  }
};

class LogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument makes a user an administrator: ann has a valid password but lacks the
    // right, nopass has the right but an empty password.
    inst_.Builder().AddUser(18, "ann", "ann-pw", false);
    inst_.Builder().AddUser(19, "nopass", "", true);
  }
  // Each call uses a new manager but the same session_, so a test can see what an attempt leaves
  // behind in the session.
  bool Logon(const std::string& user, const std::string& password, const std::string& location) {
    LogonManager manager(notices_.Sink());
    return manager.Logon(user, password, "LUM to Kelvra Migration", nullptr, session_, location);
  }
  test::TestInstallation inst_;
  ServerSession session_;
  Notices notices_;
};

TEST_F(LogonTest, AdministratorIsAdmittedAndTheSessionServesTheServer) {
  ASSERT_TRUE(Logon(kAdminName, kAdminPassword, inst_.ServerPath().string()));
  EXPECT_TRUE(notices_.messages.empty());
  EXPECT_TRUE(session_.IsConnected());
  EXPECT_EQ(session_.ServerPath(), inst_.ServerPath().string());
  EXPECT_EQ(session_.DataStores().Item(kStoreLicenses)->DatabaseName(), "Licenses_mdb");
  EXPECT_EQ(session_.DataStores().Item(kStoreUsers)->DatabaseName(), "Users_mdb");
  EXPECT_EQ(session_.DataStores().Item(kStoreWebViews)->DatabaseName(), "OstrelWeb_mdb");
  EXPECT_EQ(session_.DataStores().Item(kStoreUsers)->DBType(), kDbSqlServer);
  // Project data belongs to a project, so the session's own stores do not include it and Item
  // throws.
  EXPECT_THROW(session_.DataStores().Item(kStoreProjectData), TwError);
  EXPECT_GE(session_.Projects().FindByName("users&contacts"), 0);
}

// Wrong password, unknown user and missing administrator right must look the same from outside, so
// the notice does not reveal which names exist or which passwords are right.
TEST_F(LogonTest, EveryRefusalOfTheCredentialsGivesTheSameMessage) {
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{kAdminName, "wrong"},       // wrong password
               {kAdminName, ""},            // empty password for a user who has one
               {"nobody", kAdminPassword},  // unknown user
               {"ann", "ann-pw"},           // right password, not an administrator
               {"admin' OR '1'='1", "x"}};  // text in the name stays a name
  for (const auto& c : cases) {
    // Emptied before each case, so the comparison with a one-element vector also proves that a
    // refusal gives exactly one notice.
    notices_.messages.clear();
    EXPECT_FALSE(Logon(c.user, c.password, inst_.ServerPath().string())) << c.user;
    EXPECT_EQ(notices_.messages, std::vector<std::string>{kLogonRefusedMessage}) << c.user;
    EXPECT_FALSE(session_.IsConnected()) << c.user;
  }
}

// An empty password is hashed and verified like any other. It is neither a free pass, since a
// single space is refused, nor a reason to refuse, since the empty password is accepted.
TEST_F(LogonTest, EmptyPasswordIsCheckedAgainstItsHash) {
  EXPECT_TRUE(Logon("nopass", "", inst_.ServerPath().string()));
  auto hash = test::Scalar(inst_.Connect("Users_mdb"), "SELECT [tPasswordHash] FROM [tblUser] WHERE [nID]=19")
                  .ToStr();
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_FALSE(Logon("nopass", " ", inst_.ServerPath().string()));
}

// The credentials are right throughout and one thing is broken at a time: no folder given, a
// folder that does not exist, no configuration file, no users database. Notices pile up here, so
// back() is the one from the latest attempt.
TEST_F(LogonTest, AnUnreachableInstallationSaysWhatIsMissing) {
  EXPECT_FALSE(Logon(kAdminName, kAdminPassword, ""));
  EXPECT_NE(notices_.messages.back().find("OstrelPath"), std::string::npos) << notices_.messages.back();
  EXPECT_FALSE(Logon(kAdminName, kAdminPassword, (inst_.Root() / "nowhere").string()));
  EXPECT_NE(notices_.messages.back().find("does not exist"), std::string::npos) << notices_.messages.back();

  std::filesystem::rename(inst_.ServerPath() / kServerConfigFileName, inst_.Root() / "moved.json");
  EXPECT_FALSE(Logon(kAdminName, kAdminPassword, inst_.ServerPath().string()));
  EXPECT_NE(notices_.messages.back().find("OstrelServer.json"), std::string::npos)
      << notices_.messages.back();
  // The file is put back so that the next attempt gets past this step and reaches the missing
  // database. That database is dropped last because nothing restores it.
  std::filesystem::rename(inst_.Root() / "moved.json", inst_.ServerPath() / kServerConfigFileName);

  inst_.Builder().Server()->DropDatabase("Users_mdb");
  EXPECT_FALSE(Logon(kAdminName, kAdminPassword, inst_.ServerPath().string()));
  EXPECT_NE(notices_.messages.back().find("users database Users_mdb"), std::string::npos)
      << notices_.messages.back();
  // A fault of the installation must not be shown as a refusal of the credentials, or the operator
  // would look for the mistake in the wrong place.
  for (const auto& m : notices_.messages) EXPECT_NE(m, kLogonRefusedMessage);
}

TEST_F(LogonTest, PasswordsReachNeitherTheLogNorTheNotices) {
  Logon(kAdminName, "Wr0ng-But-Secret", inst_.ServerPath().string());
  ASSERT_TRUE(Logon(kAdminName, kAdminPassword, inst_.ServerPath().string()));
  // Shows that the log was being written. Without this line, an empty log would satisfy the checks
  // for absent passwords.
  ReportInfo("a line while logged on", 1);
  session_.Close();
  std::string log = test::ReadFile(inst_.ServerPath() / "Logs" / kServerLogFileName);
  EXPECT_NE(log.find("a line while logged on"), std::string::npos);
  EXPECT_EQ(log.find("Wr0ng-But-Secret"), std::string::npos);
  EXPECT_EQ(log.find(kAdminPassword), std::string::npos);
  for (const auto& m : notices_.messages) EXPECT_EQ(m.find("Wr0ng-But-Secret"), std::string::npos);
}

TEST_F(LogonTest, TheRegistryFileNamesTheServerFolderToLogOnTo) {
  auto registry = registry::Registry::Load(inst_.RegistryFile().string());
  const registry::Value* path =
      registry.Find(registry::kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "OstrelPath");
  ASSERT_NE(path, nullptr);
  // The registry holds an absolute path, so the logon does not depend on the folder the program is
  // started from.
  EXPECT_EQ(path->text, std::filesystem::absolute(inst_.ServerPath()).string());
  const registry::Value* level =
      registry.Find(registry::kLocalMachine, "SOFTWARE\\Tarnwick", "EventLogLevel");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->number, 1u);
  EXPECT_TRUE(Logon(kAdminName, kAdminPassword, path->text));
}

TEST(PasswordHash, SaltedAndVerified) {
  std::string a = HashPassword("same"), b = HashPassword("same");
  // The salt is part of the stored text, so two hashes of one password differ and each can still
  // be verified by itself. Hashes must be compared with VerifyPassword, never with each other.
  EXPECT_NE(a, b);  // salted
  EXPECT_TRUE(VerifyPassword("same", a));
  EXPECT_TRUE(VerifyPassword("same", b));
  EXPECT_FALSE(VerifyPassword("Same", a));
  // A stored value that is no hash, or is empty, counts as a mismatch and does not throw.
  EXPECT_FALSE(VerifyPassword("same", "not a hash"));
  EXPECT_FALSE(VerifyPassword("same", ""));
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.Builder().AddProject(2, "Support", 4, 0);
    session_ = inst_.Connect();
  }
  test::TestInstallation inst_;
  std::shared_ptr<ServerSession> session_;
};

TEST_F(SessionTest, OpenProjectByNameOrIdMakesItCurrent) {
  // Starts at 5 so that the 0 checked below must have been written by OpenProject.
  Long state = 5;
  auto p = session_->OpenProject(Variant("SUPPORT"), state);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(session_->CurrentProject(), p);
  EXPECT_EQ(p->OpenState(), 1);
  EXPECT_EQ(p->Name(), "Support");
  EXPECT_EQ(p->TemplateID(), 4);
  EXPECT_EQ(p->DataStores().Item(kStoreProjectData)->DatabaseName(), "Support01_Dat");
  // Both accessors return the same object, as the equal addresses show, so a change made through
  // one is seen through the other.
  EXPECT_EQ(&p->ProjectDataStores(), &p->DataStores());
  EXPECT_EQ(p->DataStores().Item(kStoreProjectDefinitions)->DatabaseName(), "Support01_Def");
  EXPECT_EQ(session_->Projects().Item(p->ID()), p);

  // The users project is opened like any other, here by its ID, but its project data is the shared
  // Users_mdb.
  auto users = session_->OpenProject(Variant(1), state);
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->Name(), kUsersProjectName);
  EXPECT_EQ(users->DataStores().Item(kStoreProjectData)->DatabaseName(), "Users_mdb");
  EXPECT_EQ(session_->CurrentProject(), users);
  users->Close(state);
  EXPECT_EQ(users->OpenState(), 0);
}

// A failed open does not leave the previous project current, so later work cannot run against the
// wrong project by mistake.
TEST_F(SessionTest, AMissingProjectLeavesNoCurrentProject) {
  Long state = 0;
  ASSERT_NE(session_->OpenProject(Variant("Support"), state), nullptr);
  EXPECT_EQ(session_->OpenProject(Variant("Nope"), state), nullptr);
  EXPECT_EQ(session_->CurrentProject(), nullptr);
  EXPECT_EQ(session_->OpenProject(Variant(77), state), nullptr);
}

// The caller still gets the project object and has to look at OpenState: 0 means it is not open.
// Opening must not create the missing database, and the report must name it.
TEST_F(SessionTest, AProjectWhoseDatabaseIsMissingOpensWithState0) {
  inst_.Builder().Server()->DropDatabase("Support01_Dat");
  test::ScopedMemorySink sink;
  Long state = 0;
  auto p = session_->OpenProject(Variant("Support"), state);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->OpenState(), 0);
  EXPECT_FALSE(inst_.Builder().Server()->DatabaseExists("Support01_Dat"));
  ASSERT_FALSE(sink->Reports().empty());
  EXPECT_NE(sink->Reports().back().error->description.find("Support01_Dat"), std::string::npos);
}

TEST(ServerLog, ASessionThatEndsStopsWritingTheLog) {
  test::TestInstallation inst({.lumDatabases = false, .adminUser = false});
  {
    auto session = inst.Connect();
    ReportInfo("while the session lives", 1);
  }  // destroyed without Close, as the process's session is at exit
  ReportInfo("after the session", 1);
  // A second session covers the other way to end, an explicit Close. Connecting again also writes
  // to the same log file, so the file read below covers both sessions.
  auto session = inst.Connect();
  session->Close();
  ReportInfo("after Close", 1);
  std::string log = test::ReadFile(inst.ServerPath() / "Logs" / kServerLogFileName);
  EXPECT_NE(log.find("while the session lives"), std::string::npos);
  EXPECT_EQ(log.find("after the session"), std::string::npos);
  EXPECT_EQ(log.find("after Close"), std::string::npos);
}

TEST(ServerLog, OneLinePerAdmittedReport) {
  test::TestInstallation inst({.lumDatabases = false, .adminUser = false});
  {
    // The second argument is a mask of admitted levels, 1 | 32 = 33. Levels 1 and 32 share a bit
    // with it and are written; 128 & 33 is 0, so the trace line is dropped and two lines remain.
    auto sink = std::make_shared<ServerLogSink>(inst.ServerPath(), 1 | 32);
    ErrorReporter::Instance().AddSink(sink);
    // The line break in the description must come out as a space, because a report takes exactly
    // one line of the log.
    ErrorInfo e{-2147217900, "src", "line one\nline two", {}, 0};
    ErrorReporter::Instance().ReportError(".MigrateUsersDB", &e, kEventWarning, 1);
    ErrorReporter::Instance().ReportError("a data change", nullptr, kEventInformation, 32);
    ErrorReporter::Instance().ReportError("a trace line", nullptr, kEventInformation, 128);
    ErrorReporter::Instance().RemoveSink(sink);
  }
  std::string log = test::ReadFile(inst.ServerPath() / "Logs" / kServerLogFileName);
  std::vector<std::string> lines;
  std::stringstream s(log);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_NE(lines[0].find("\twarning\t1\t.MigrateUsersDB\t-2147217900\tline one line two"), std::string::npos)
      << lines[0];
  // A report without an error keeps its columns: the two trailing tabs enclose an empty error
  // number and are followed by an empty text.
  EXPECT_NE(lines[1].find("\tinformation\t32\ta data change\t\t"), std::string::npos) << lines[1];
  // In a date that begins with a four-digit year, index 4 is the first hyphen. The length is
  // checked first so that a short line fails the test and is not read past its end.
  EXPECT_EQ(lines[0].size() > 19 ? lines[0][4] : ' ', '-');  // starts with the date
  struct stat st {};
  ASSERT_EQ(::stat((inst.ServerPath() / "Logs" / kServerLogFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // for its owner alone
}

}  // namespace
}  // namespace tw
