// The whole program run in the test's process as the administrator starts it, on a small sample
// installation or a test installation, and the reports it leaves in the server's log folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environment.h"
#include "sample_installation.h"
#include "shell/console.h"
#include "shell/program.h"

namespace tw::test {

// A small sample: three LUM users and one group beyond the built-in ones, the fixed LUM projects only
// with three records each; "admin" logs on with the password given.
inline sample::SampleOptions SmallSampleOptions(const std::string& adminPassword) {
  sample::SampleOptions options;
  options.lumUsers = 3;
  options.kelvraUsers = 2;
  options.lumGroups = 1;
  options.maxMemberships = 1;
  options.historyPerUser = 1;
  options.projects = 0;
  options.recordsPerProject = 3;
  options.fieldsPerProject = 1;
  options.objectsPerProject = 1;
  options.adminPassword = adminPassword;
  return options;
}

// What the program is given when the administrator starts it: the test's console, the password in
// TW_PASSWORD and nothing else of the environment, the migrations named.
inline ProgramIo AdministratorIo(Console& console, std::string password, basMain::MigrationTable migrations) {
  ProgramIo io;
  io.console = &console;
  io.getEnv = [password = std::move(password)](const std::string& name) -> std::optional<std::string> {
    if (name == "TW_PASSWORD") return password;
    return std::nullopt;
  };
  io.migrations = std::move(migrations);
  return io;
}

// Runs the program on the installation the registry file describes: "TwLUMToKelvra --registry FILE"
// followed by the arguments given. Gives its exit code.
inline int RunProgramOn(const std::filesystem::path& registryFile, const std::vector<std::string>& args,
                        const ProgramIo& io) {
  std::vector<std::string> all{"TwLUMToKelvra", "--registry", registryFile.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& a : all) argv.push_back(a.c_str());
  return RunProgram(static_cast<int>(argv.size()), argv.data(), io);
}

// The files of the log folder whose names end so (the JSON run reports: ".json"), oldest first (their
// names begin with the time of the run).
inline std::vector<std::filesystem::path> ReportFiles(const std::filesystem::path& logs,
                                                      std::string_view ending = ".json") {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    if (entry.path().filename().string().ends_with(ending)) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace tw::test
