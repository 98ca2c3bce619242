// The configuration of a database server reached through ODBC: what OstrelServer.json may say, and
// the database login's password, which comes from an owner-only file or the environment and never
// from the configuration itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/temp_folder.h"
#include "components/server/server_config.h"
#include "core/error.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Checks how an ODBC server's settings are loaded, refused and saved, and where its password is
// taken from. Load wraps a server object in a complete configuration, writes it to the fixture's
// temporary folder and reads it back; Refusal runs the same path and turns a TwError into its
// text. Password files go into that same folder, so the relative name "pw" in a configuration
// finds them. Each test gets a fresh fixture and therefore its own folder.
class OdbcConfigTest : public ::testing::Test {
 protected:
  ServerConfig Load(const std::string& server) {
    std::ofstream(tmp_.Path() / kServerConfigFileName, std::ios::trunc)
        << R"({ "databaseServer": )" << server << " }";
    return ServerConfig::Load(tmp_.Path());
  }
  // Returns an empty string when the configuration is accepted, so a search for expected words
  // then fails. Exceptions other than TwError pass through and fail the test by themselves.
  std::string Refusal(const std::string& server) {
    try {
      Load(server);
    } catch (const TwError& e) {
      return e.Info().description;
    }
    return {};
  }
  // The mode is set after writing and replaces the old one, so the umask has no say in the result.
  // Callers must include owner write, or a later call could not reopen the file as an ordinary
  // user.
  void WritePasswordFile(const std::string& text, fs::perms perms) {
    std::ofstream(tmp_.Path() / "pw", std::ios::trunc) << text;
    fs::permissions(tmp_.Path() / "pw", perms);
  }
  test::TempFolder tmp_;
};

TEST_F(OdbcConfigTest, AnOdbcServerIsReadWithItsPasswordSource) {
  const ServerConfig config = Load(R"({ "name": "SQL01", "kind": "odbc", "loginTimeout": 7,
      "connectionString": "Driver={ODBC Driver 18 for SQL Server};Server=tcp:sql01,1433;UID=kelvra",
      "passwordFile": "pw" })");
  EXPECT_EQ(config.serverKind, "odbc");
  // No dialect was given in the settings above, so this is the default for an ODBC server.
  EXPECT_EQ(config.dialect, "sqlserver");
  EXPECT_EQ(config.connectionString,
            "Driver={ODBC Driver 18 for SQL Server};Server=tcp:sql01,1433;UID=kelvra");
  // A relative password file is resolved against the configuration's folder. The file does not
  // exist in this test, which shows that loading records the path without opening it.
  EXPECT_EQ(config.passwordFile, tmp_.Path() / "pw");
  EXPECT_TRUE(config.databaseFolder.empty());
  EXPECT_EQ(config.loginTimeoutSeconds, 7);
  // Saved and read again, it is the same configuration.
  config.Save(tmp_.Path());
  const ServerConfig again = ServerConfig::Load(tmp_.Path());
  EXPECT_EQ(again.connectionString, config.connectionString);
  EXPECT_EQ(again.passwordFile, config.passwordFile);
  EXPECT_EQ(again.loginTimeoutSeconds, 7);
}

TEST_F(OdbcConfigTest, APasswordInTheConfigurationAndUnclearSettingsAreRefused) {
  // Each case pairs a server object with a fragment its refusal must contain, so the rest of the
  // message can be reworded freely.
  const struct {
    const char* server;
    const char* says;
  } cases[] = {
      {R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=kelvra;UID=k;PWD=secret1" })",
       "may not hold a password"},
      {R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=kelvra;Password={se;cret1}" })",
       "may not hold a password"},
      {R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=kelvra", "password": "secret1" })",
       "may not hold a password"},
      {R"({ "name": "x", "kind": "odbc" })", "connectionString"},
      {R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=k", "passwordFile": "pw", "passwordEnvironment": "P" })",
       "keep one"},
      {R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=k", "dialect": "oracle" })",
       "Unknown ODBC dialect"},
      {R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=k", "dialect": "sqlite-files" })",
       "folder"},
  };
  for (const auto& c : cases) {
    const std::string refusal = Refusal(c.server);
    EXPECT_NE(refusal.find(c.says), std::string::npos) << c.server << " -> " << refusal;
    // The message may end up in a log or on a screen, so it must not repeat this password text.
    EXPECT_EQ(refusal.find("secret1"), std::string::npos) << refusal;
  }
}

TEST_F(OdbcConfigTest, ThePasswordComesFromAnOwnerOnlyFileOrTheEnvironment) {
  // Loaded before the file is written: the password is read when DatabasePassword is called, so
  // later changes to the file are seen without loading again.
  ServerConfig config =
      Load(R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=k", "passwordFile": "pw" })");
  WritePasswordFile("S3cret;{x}\n", fs::perms::owner_read | fs::perms::owner_write);
  // Semicolon and braces, which have a meaning in a connection string, come back unchanged.
  EXPECT_EQ(config.DatabasePassword(), "S3cret;{x}");  // the line break is no part of it

  // A file the group or others may read is refused, and the refusal says what to do.
  for (fs::perms shared : {fs::perms::group_read, fs::perms::others_read, fs::perms::group_write}) {
    // The modes tried are 0640, 0604 and 0620. The last gives the group no reading, yet it is
    // refused as well, since whoever can write the file can replace the password.
    WritePasswordFile("S3cret", fs::perms::owner_read | fs::perms::owner_write | shared);
    try {
      config.DatabasePassword();
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining modes are still tried.
      ADD_FAILURE() << "a password file others may read was taken";
    } catch (const TwError& e) {
      EXPECT_EQ(e.Info().number, errnum::PermissionDenied);
      EXPECT_NE(e.Info().description.find("chmod 600"), std::string::npos) << e.Info().description;
      EXPECT_EQ(e.Info().description.find("S3cret"), std::string::npos);
    }
  }
  // A configured file that is missing is an error; it does not fall back to an empty password.
  fs::remove(tmp_.Path() / "pw");
  EXPECT_THROW(config.DatabasePassword(), TwError);

  config = Load(
      R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=k", "passwordEnvironment": "TW_TEST_DB_PW" })");
  ::unsetenv("TW_TEST_DB_PW");
  // A named variable that is not set is an error too, unlike the last case below, where no source
  // is configured at all.
  EXPECT_THROW(config.DatabasePassword(), TwError);
  ::setenv("TW_TEST_DB_PW", "from-env", 1);
  EXPECT_EQ(config.DatabasePassword(), "from-env");
  ::unsetenv("TW_TEST_DB_PW");

  // Neither: no password (a DSN that logs on by itself).
  EXPECT_EQ(Load(R"({ "name": "x", "kind": "odbc", "connectionString": "DSN=k" })").DatabasePassword(), "");
}

}  // namespace
}  // namespace tw
