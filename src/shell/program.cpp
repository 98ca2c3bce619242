#include "shell/program.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "shell/components_adapter.h"
#include "shell/terminal_output.h"

#ifndef TW_VERSION
#define TW_VERSION "0.0.0"
#endif

namespace tw {

namespace {

constexpr const char* kProgramName = "TwLUMToKelvra";

// Anything that looks like a password given on the command line is refused before the parser sees it,
// so that no message ever repeats its value.
bool LooksLikePasswordArgument(std::string_view arg) {
  if (arg == "--password-file" || arg.rfind("--password-file=", 0) == 0) return false;
  return arg.rfind("--pass", 0) == 0 || arg.rfind("--pwd", 0) == 0;
}

// Writes a parser's message to the console: help to the output stream, errors to the error stream.
int ReportParseResult(const CLI::App& app, const CLI::Error& error, Console& console) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = app.exit(error, out, err);
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty()) console.WriteLine(text);
  text = err.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty()) console.WriteErrorLine(text);
  return code == 0 ? kExitDone : kExitUsage;
}

// RAII: the terminal sink and the notice presenter for the program's run.
class TerminalHookup {
 public:
  explicit TerminalHookup(Console& console)
      : sink_(std::make_shared<TerminalSink>(console)), previousNotice_(OperatorNotice::Installed()) {
    ErrorReporter::Instance().AddSink(sink_);
    OperatorNotice::Install(std::make_shared<ConsoleNotice>(console));
  }
  ~TerminalHookup() {
    ErrorReporter::Instance().RemoveSink(sink_);
    OperatorNotice::Install(previousNotice_);
  }
  TerminalHookup(const TerminalHookup&) = delete;
  TerminalHookup& operator=(const TerminalHookup&) = delete;

 private:
  std::shared_ptr<TerminalSink> sink_;
  std::shared_ptr<OperatorNotice> previousNotice_;
};

std::optional<std::string> StandardGetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, Console& console, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    if (LooksLikePasswordArgument(argv[i])) {
      console.WriteErrorLine(
          "The password is not taken on the command line: use --password-file FILE or the environment "
          "variable TW_PASSWORD, or type it when asked.");
      exitCode = kExitUsage;
      return std::nullopt;
    }
  }

  CommandLine commandLine;
  CLI::App app{"LUM to Kelvra Migration: moves the contents of a Lumora installation into a running Kelvra "
               "server. Without --run, a menu offers the migrations (a terminal is needed for it).",
               kProgramName};
  app.set_version_flag("--version", std::string(kProgramName) + " " + TW_VERSION);
  app.footer(
      "The password: the first line of --password-file, else the environment variable TW_PASSWORD when it is "
      "set (even to the empty text), else asked for without echo on a terminal, else empty. It is never "
      "taken on the command line.\n"
      "Menu keys: 1 Users, 2 Projects, 3 OstrelWeb, O OK (run the selected one), N no option selected, Q quit.\n"
      "Exit codes: 0 done; 1 logon refused or failed; 2 usage error; 3 the run reported failures (a migration "
      "not available in this build counts as one).");
  CLI::Validator existingFile = CLI::ExistingFile;
  existingFile.description("");
  app.add_option("--registry", commandLine.registryFile,
                 "The exported registry file to read the server's location from")
      ->check(existingFile)
      ->type_name("FILE");
  app.add_option("--user", commandLine.userName, "The administrator to log on as")
      ->capture_default_str()
      ->type_name("NAME");
  app.add_option("--password-file", commandLine.passwordFile,
                 "A file whose first line is the password (else TW_PASSWORD when set, else asked "
                 "for on a terminal, else empty)")
      ->check(existingFile)
      ->type_name("FILE");
  std::vector<std::string> runs;
  app.add_option("--run", runs,
                 "Run this migration without the menu; may be given more than once, the runs follow the "
                 "order given")
      ->check(CLI::IsMember({"users", "projects", "webviews"}, CLI::ignore_case))
      ->type_size(1)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("NAME");
  Long mask = 1;
  CLI::Option* maskOption =
      app.add_option("--log-level", mask,
                     "Level mask of the reports the server's error log keeps: 1 failures and progress, 32 "
                     "data changes, 64 object life cycle, 128 trace; added up (33), or -1 for all. Default: "
                     "the server's configured mask (1)")
          ->type_name("MASK");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    exitCode = ReportParseResult(app, error, console);
    return std::nullopt;
  }

  for (const std::string& run : runs) {
    const std::string name = CLI::detail::to_lower(run);
    commandLine.runs.push_back(name == "users"      ? MenuChoice::Users
                               : name == "projects" ? MenuChoice::Projects
                                                    : MenuChoice::WebViews);
  }
  if (maskOption->count() > 0) commandLine.logLevelMask = mask;
  exitCode = kExitDone;
  return commandLine;
}

std::optional<std::string> ObtainPassword(
    const CommandLine& commandLine, Console& console,
    const std::function<std::optional<std::string>(const std::string&)>& getEnv) {
  if (!commandLine.passwordFile.empty()) {
    std::ifstream file(commandLine.passwordFile, std::ios::binary);
    std::string password;
    if (!file || (!std::getline(file, password) && !file.eof())) {
      console.WriteErrorLine(fmt::format("The password file {} cannot be read.", commandLine.passwordFile));
      return std::nullopt;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  if (getEnv) {
    if (std::optional<std::string> fromEnvironment = getEnv("TW_PASSWORD")) return fromEnvironment;
  }
  if (!console.Interactive()) return std::string();
  std::string password;
  if (!console.PromptSecret(fmt::format("Password for {}: ", Console::FitLine(commandLine.userName, 100)),
                            password)) {
    password.clear();
  }
  return password;
}

int RunProgram(int argc, const char* const* argv, const ProgramIo& io) {
  Console& console = io.console != nullptr ? *io.console : Console::Standard();
  int exitCode = kExitDone;
  std::optional<CommandLine> commandLine = ParseCommandLine(argc, argv, console, exitCode);
  if (!commandLine) return exitCode;

  if (!console.Interactive() && commandLine->runs.empty()) {
    console.WriteErrorLine(
        "Not run from a terminal, so no menu can be shown: say what to migrate with --run "
        "users|projects|webviews (see --help).");
    return kExitUsage;
  }

  const auto getEnv = io.getEnv ? io.getEnv : StandardGetEnv;
  std::optional<std::string> password = ObtainPassword(*commandLine, console, getEnv);
  if (!password) return kExitUsage;

  if (!commandLine->registryFile.empty()) UseRegistryFile(commandLine->registryFile);

  basMain::Environment& env = basMain::Env();
  env.console = &console;
  env.logonSettings.userName = commandLine->userName;
  env.logonSettings.password = std::move(*password);
  env.migrations = io.migrations;
  env.runs = commandLine->runs;
  env.logLevelMask = commandLine->logLevelMask;

  TerminalHookup hookup(console);
  ErrorReporter::Instance().ResetFailureCount();

  const basMain::MainResult result = basMain::Main();
  env.logonSettings.password.clear();
  if (result == basMain::MainResult::NotLoggedOn) return kExitLogon;

  const Long failures = ErrorReporter::Instance().FailureCount();
  if (failures == 0) return kExitDone;
  const std::string logPath = basMain::gSession ? ServerLogPath(*basMain::gSession).string() : std::string();
  console.WriteErrorLine(fmt::format("The run reported {} {}; the error log is {}", failures,
                                     failures == 1 ? "failure" : "failures", logPath));
  return kExitFailures;
}

}  // namespace tw
