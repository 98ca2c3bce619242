// Scripted terminals, recording status windows and the end of a whole-program test for the shell's
// tests.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "migration/users_migration.h"
#include "platform/registry/registry.h"
#include "shell/bas_main.h"
#include "shell/console.h"
#include "shell/status_window.h"

namespace tw::test {

// A console over string streams: the input is the script, the output and error streams are kept.
struct ScriptedConsole {
  explicit ScriptedConsole(std::string input = {}, bool interactive = false, int width = 80,
                           bool statusInPlace = false)
      : in(std::move(input)),
        console(in, out, err, Console::Options{interactive, statusInPlace, width, -1}) {}
  std::string Out() const { return out.str(); }
  std::string Err() const { return err.str(); }
  // What is left of the input (what nobody read).
  std::string Unread() {
    std::string rest;
    std::string line;
    while (std::getline(in, line)) rest += line + "\n";
    return rest;
  }

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  Console console;
};

// Records the life of every status window made: "new 1", "show 1", "msg 1: text", "unload 1".
struct WindowLog {
  std::vector<std::string> events;
  int made = 0;
};

class RecordingStatusWindow : public StatusWindow {
 public:
  RecordingStatusWindow(Console& console, WindowLog& log)
      : StatusWindow(console), log_(log), number_(++log.made) {
    log_.events.push_back(fmt::format("new {}", number_));
  }
  void Show() override {
    StatusWindow::Show();
    log_.events.push_back(fmt::format("show {}", number_));
  }
  void SetStatusMsg(std::string_view message) override {
    StatusWindow::SetStatusMsg(message);
    log_.events.push_back(fmt::format("msg {}: {}", number_, message));
  }
  void Unload() override {
    StatusWindow::Unload();
    log_.events.push_back(fmt::format("unload {}", number_));
  }

 private:
  WindowLog& log_;
  int number_;
};

// What a test of the whole program leaves behind, undone: the session closed and let go, the
// environment, the registry file setting and the failure count as a new process has them.
inline void ForgetProgramState() {
  if (basMain::gSession) basMain::gSession->Close();
  basMain::gSession.reset();
  basLUMToKelvra::SetMigrationSession(nullptr);
  basMain::Env() = basMain::Environment{};
  registry::SetRegistryFile("");
  ErrorReporter::Instance().ResetFailureCount();
}

// Every file and link below the folder with its bytes (a link: its target), SQLite's shared-memory index
// files (-shm) aside: every reader of a database writes into them.
inline std::map<std::filesystem::path, std::string> FolderContents(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<fs::path, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      files[it->path()] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file() && !it->path().string().ends_with("-shm")) {
      files[it->path()] = test::ReadFile(it->path());
    }
  }
  return files;
}

// The paths whose contents differ between two of them ("changed: ", "gone: ", "added: ").
inline std::vector<std::string> ContentDifferences(
    const std::map<std::filesystem::path, std::string>& before,
    const std::map<std::filesystem::path, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : before) {
    const auto it = after.find(path);
    if (it == after.end()) {
      out.push_back("gone: " + path.string());
    } else if (it->second != bytes) {
      out.push_back("changed: " + path.string());
    }
  }
  for (const auto& [path, bytes] : after) {
    if (!before.count(path)) out.push_back("added: " + path.string());
  }
  return out;
}

}  // namespace tw::test
