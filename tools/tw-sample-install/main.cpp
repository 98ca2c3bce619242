// tw-sample-install DIR: makes a whole sample installation (a Kelvra server on the embedded database
// server and, beside its databases, a LUM installation: users and groups, licenses and projects with
// their definitions and records, web views; the Kelvra template folders, report-tab page and web-view
// update files) and prints the commands that run the migrations on it.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/error.h"
#include "sample_installation.h"

namespace {

namespace fs = std::filesystem;

// The text as one word of a POSIX shell command line.
std::string ShellWord(const std::string& text) {
  // Only a word made of characters without a meaning to the shell stays bare. An empty text does
  // not count as plain, for it would vanish from the command line; it comes out as ''.
  const bool plain =
      !text.empty() &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:+,@%") ==
          std::string::npos;
  if (plain) return text;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so each quote in the text closes the string, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The migration tool of the same build or installation, when it lies where the build puts it or
// beside this program (installed); else its bare name.
std::string MigrationTool() {
  // With the error code passed in, the file system calls report trouble here instead of throwing,
  // so a failed lookup ends in the bare name and does not stop the program.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Tried in this order, so the build tree wins over a tool lying beside the program. The first
    // path goes two folders up from the program's own and down into src/shell.
    for (const fs::path& candidate : {self.parent_path() / ".." / ".." / "src" / "shell" / "TwLUMToKelvra",
                                      self.parent_path() / "TwLUMToKelvra"}) {
      // The path found may still contain the ".." steps, which weakly_canonical resolves so that
      // the printed command is readable.
      if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    }
  }
  // A bare name leaves the search to the shell, which looks along PATH.
  return "TwLUMToKelvra";
}

// The first line of the file, without its line end.
std::string ReadSecretLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Thrown as an error of the command line library, naming the option, so that main can pass it to
  // app.exit and it looks like any other wrong argument.
  if (!in) throw CLI::ValidationError("--admin-password-file", "cannot read " + file.string());
  std::string line;
  std::getline(in, line);
  // The file is read in binary, so a line ending in CRLF keeps its carriage return, which would
  // otherwise become part of the password. Blanks are kept, and an empty file gives an empty
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Makes a sample Kelvra installation with a LUM installation beside it, for the migrations."};
  std::string folder;
  tw::sample::SampleOptions options;
  std::string adminPassword;
  std::string adminPasswordFile;
  app.add_option("DIR", folder, "Folder of the sample installation (must not hold one yet)")->required();
  // As with the other counts, the value set in SampleOptions is the default and is shown in the
  // help, and the range is checked while parsing, before anything is written.
  app.add_option("--lum-users", options.lumUsers, "LUM users beyond the built-in users 1 to 17")
      ->capture_default_str()
      ->check(CLI::Range(0, 9000000));
  app.add_option("--kelvra-users", options.kelvraUsers, "Kelvra's own users beyond the built-in users")
      ->capture_default_str()
      ->check(CLI::Range(0, 9900));
  app.add_option("--lum-groups", options.lumGroups,
                 "Generated LUM groups with new names (besides the fixed ones)")
      ->capture_default_str()
      ->check(CLI::Range(0, 9000));
  app.add_option("--max-memberships", options.maxMemberships, "Groups per LUM user: 1 to this many")
      ->capture_default_str()
      ->check(CLI::Range(1, 100));
  app.add_option("--history", options.historyPerUser, "Average revision history entries per user")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000));
  app.add_option("--attachments", options.attachmentPercent, "Percentage of users with attachments")
      ->capture_default_str()
      ->check(CLI::Range(0, 100));
  app.add_option("--projects", options.projects, "Generated LUM projects besides the fixed ones")
      ->capture_default_str()
      ->check(CLI::Range(0, 2000));
  app.add_option("--records", options.recordsPerProject, "Records of each migratable LUM project")
      ->capture_default_str()
      ->check(CLI::Range(0, 50000000));
  app.add_option("--fields", options.fieldsPerProject,
                 "Generated custom fields of each migratable LUM project")
      ->capture_default_str()
      ->check(CLI::Range(0, 1500));
  app.add_option(
         "--objects", options.objectsPerProject,
         "Generated objects of each kind (queries, sorts, layouts, reports, conditions, notifications, "
         "workflow rules) of each migratable LUM project")
      ->capture_default_str()
      ->check(CLI::Range(0, 9000));
  // The ranges of the other options are checked on the values as typed, not on the product with
  // this factor: 2000 projects with a scale of 10 pass the parser.
  app.add_option(
         "--scale", options.scale,
         "Multiplies every count (users, groups, projects, records, fields, objects) for measurements")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--seed", options.seed,
                 "Seed of the generated content (the same seed gives the same content)")
      ->capture_default_str();
  auto* passwordOption =
      app.add_option("--admin-password", adminPassword,
                     "Password of the administrator \"admin\" (default empty). Visible to other "
                     "users of the machine in the process list: prefer --admin-password-file");
  auto* passwordFileOption = app.add_option("--admin-password-file", adminPasswordFile,
                                            "File whose first line is the administrator's password");
  // Giving both is refused by the parser, so the code below never has to choose between two
  // passwords.
  passwordOption->excludes(passwordFileOption);
  CLI11_PARSE(app, argc, argv);

  try {
    // Read before the installation is made, so an unreadable password file stops the program with
    // nothing created. An empty path means the option was not given, and the value of
    // --admin-password stands.
    if (!adminPasswordFile.empty()) adminPassword = ReadSecretLine(adminPasswordFile);
  } catch (const CLI::Error& e) {
    return app.exit(e);
  }
  options.adminPassword = adminPassword;

  tw::sample::SampleSummary summary;
  try {
    summary = tw::sample::CreateSampleInstallation(folder, options);
  } catch (const tw::TwError& e) {
    std::cerr << "tw-sample-install: " << e.Info().description << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tw-sample-install: " << e.what() << "\n";
    return 1;
  }

  tw::Long migratable = 0;
  // A project counts as migratable when its data flag is set; the total printed beside it includes
  // those without it.
  for (const auto& p : summary.lumProjects) migratable += p.data ? 1 : 0;
  std::cout << "Sample installation made in " << fs::absolute(folder).string() << "\n"
            << "  Kelvra server folder: " << summary.serverFolder.string() << "\n"
            << "  Kelvra users database: " << summary.kelvraUsers << " users, " << summary.kelvraGroups
            << " groups, " << summary.kelvraMemberships << " memberships, " << summary.kelvraHistory
            << " history entries\n"
            << "  LUM users database:    " << summary.lumUsers << " users, " << summary.lumGroups
            << " groups, " << summary.lumMemberships << " memberships, " << summary.lumAttachments
            << " attachments, " << summary.lumHistory << " history entries\n"
            << "  Kelvra projects:       " << summary.kelvraProjects << ", " << summary.templateFiles
            << " template files\n"
            << "  LUM projects:          " << summary.lumProjects.size() << " (" << migratable
            << " migratable), " << summary.lumWebViews << " web views\n"
            << "\nRun the migrations (users, projects, web views) with:\n  ";

  // Both paths may contain blanks or quotes, so they are made into single shell words for the user
  // to paste.
  const std::string tool = ShellWord(MigrationTool());
  const std::string registry = ShellWord(summary.registryFile.string());
  // Which command is printed depends on how the password was given. With a file the command names
  // that file, as an absolute path, so that it also works from another folder.
  if (!adminPasswordFile.empty()) {
    std::cout << tool << " --registry " << registry << " --password-file "
              << ShellWord(fs::absolute(adminPasswordFile).string())
              << " --run users --run projects --run webviews\n";
  } else if (adminPassword.empty()) {
    // Sets the variable to an empty value for this one command, which hands over the empty
    // password. Leaving the variable out would make the tool ask for it.
    std::cout << "TW_PASSWORD= " << tool << " --registry " << registry
              << " --run users --run projects --run webviews\n";
  } else {
    // The password is the operator's; it is not repeated here.
    std::cout << "TW_PASSWORD='<admin password>' " << tool << " --registry " << registry
              << " --run users --run projects --run webviews\n"
              << "with the password given to --admin-password in place of <admin password>\n"
              << "(or leave TW_PASSWORD out and type it when asked).\n";
  }
  return 0;
}
