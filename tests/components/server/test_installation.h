// A small Kelvra installation in a temporary folder, for tests of the components and of every layer
// above them: the server folder with its configuration file and folders, an exported registry file
// naming it, the Kelvra server-wide databases with the Users&Contacts project and, on request, the
// LUM server-wide databases beside them. The folder is removed when the object goes.
//
//   tw::test::TestInstallation inst;             // Kelvra and LUM server databases
//   inst.Builder().AddUser(18, "ann", "pw", false);  // more content through the builder
//   auto session = inst.Connect();                    // a connected ServerSession
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "components/server/installation_builder.h"
#include "components/server/server_session.h"

namespace tw::test {

inline constexpr const char* kAdminName = "admin";
inline constexpr const char* kAdminPassword = "Adm1n-secret";

class TestInstallation {
 public:
  struct Options {
    bool lumDatabases = true;  // make Licenses_mdb_lum, Users_mdb_lum, OstrelWeb_mdb_lum
    bool adminUser = true;     // Kelvra user 1 "admin" (kAdminPassword), an administrator
  };

  TestInstallation() : TestInstallation(Options{}) {}
  explicit TestInstallation(Options options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-install-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    builder_ = std::make_unique<InstallationBuilder>(root_ / "Server");
    builder_->CreateServer();
    if (options.lumDatabases) builder_->CreateLumServerDatabases();
    if (options.adminUser) builder_->AddUser(1, kAdminName, kAdminPassword, true);
    builder_->WriteRegistryFile(RegistryFile());
  }
  ~TestInstallation() {
    builder_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  const std::filesystem::path& ServerPath() const { return builder_->ServerFolder(); }
  std::filesystem::path RegistryFile() const { return root_ / "registry.reg"; }
  std::filesystem::path DatabaseFolder() const { return builder_->Config().databaseFolder; }
  InstallationBuilder& Builder() { return *builder_; }
  ado::ConnectionPtr Connect(const std::string& database) { return builder_->Connect(database); }

  // A session connected to the installation (without a logon).
  std::shared_ptr<ServerSession> Connect() {
    auto session = std::make_shared<ServerSession>();
    session->Connect(ServerPath());
    return session;
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<InstallationBuilder> builder_;
};

}  // namespace tw::test
