/*
 * Turns a command line into one run of the program and the exit code it ends with. RunProgram
 * parses the arguments, chooses between window and terminal, settles the registry file and the
 * password, and puts the result into the shared environment of basMain::Env(). A check then goes
 * to preflight::RunCheck, while the menu, runs and reconciliations go through basMain::Main, for a
 * rehearsal against a copy of the installation. The order matters: usage errors are told before a
 * password is asked for, the registry file is set before the logon, and the reporting is hooked up
 * before a migration starts. The exit code is drawn from the stop request, the outcomes, the
 * failure count and the reconciliation flag.
 */
#include "shell/program.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "platform/registry/registry.h"
#include "shell/components_adapter.h"
#include "shell/preflight.h"
#include "shell/rehearsal.h"
#include "shell/stop_signals.h"
#include "shell/terminal_output.h"
#include "support/run_report.h"

#ifndef TW_VERSION
// Used when the build defines no version: --version then prints "TwLUMToKelvra 0.0.0".
#define TW_VERSION "0.0.0"
#endif

namespace tw {

namespace {

constexpr const char* kProgramName = "TwLUMToKelvra";

// Anything that looks like a password given on the command line is refused before the parser sees it,
// so that no message ever repeats its value.
bool LooksLikePasswordArgument(std::string_view arg) {
  // The exception must come first, since "--password-file" also begins with "--pass". It is exact:
  // "--password-file=x" passes, while "--password-files" or "--password=x" falls through to the
  // prefixes and is refused.
  if (arg == "--password-file" || arg.rfind("--password-file=", 0) == 0) return false;
  return arg.rfind("--pass", 0) == 0 || arg.rfind("--pwd", 0) == 0;
}

// Options and whether they take a value: "" none, "1" one, "+" one or more.
struct KnownOption {
  const char* name;
  // Only the first character is looked at. An empty text and "1" are told apart; what remains, "+"
  // and the "*" of --check, lets UnknownArgument skip the following arguments up to the next one
  // that begins with '-'.
  const char* values;
};
// Must be kept in step with the options ParseCommandLine registers: an option known to the parser
// but not listed here is refused before the parser sees it.
constexpr KnownOption kKnownOptions[] = {{"--help", ""},       {"-h", ""},        {"--version", ""},
                                         {"--registry", "1"},  {"--user", "1"},   {"--password-file", "1"},
                                         {"--run", "+"},       {"--verify", "+"}, {"--no-window", ""},
                                         {"--log-level", "1"}, {"--check", "*"},  {"--rehearse", "1"}};

const KnownOption* FindOption(std::string_view name) {
  for (const KnownOption& o : kKnownOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// An argument the program does not know: refused before the parser sees it, naming the option but never
// repeating a value (an unknown "--pw=..." may hold a password). nullopt when every argument is known.
std::optional<std::string> UnknownArgument(int argc, const char* const* argv) {
  // Walks the arguments as the parser would, so that an option's value is not mistaken for a stray
  // argument. It judges only names and positions; whether a value is there and valid is left to
  // the parser.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return "Nothing is taken after \"--\" (see --help).";
    // A lone "-" is too short to be an option and is refused further down as an argument that
    // belongs to no option.
    if (arg.size() > 1 && arg[0] == '-') {
      const std::size_t equals = arg.find('=');
      // Without an '=' the position is npos, and substr then takes the whole argument as the name.
      const std::string_view name = arg.substr(0, equals);
      const KnownOption* option = FindOption(name);
      if (option == nullptr) {
        const bool longName = name.size() > 2 && name[1] == '-';
        // A short option with text attached may carry a value, so only its first letter is shown:
        // "-pabc" becomes "-p...", while "-p" is shown whole. For "--pw=abc" the name was already
        // cut at the '=', so "--pw" is shown.
        return fmt::format(
            "Unknown option {} (a value given with it is not repeated here); see --help.",
            longName || name.size() == 2 ? std::string(name) : "-" + std::string(1, name[1]) + "...");
      }
      // With "--run=users" the value sits in the same argument, so nothing after it is skipped;
      // the same goes for options that take no value.
      if (equals != std::string_view::npos || *option->values == '\0') continue;
      if (*option->values == '1') {
        // If the option is the last argument, this steps past argc and ends the loop; the parser
        // then reports the missing value.
        ++i;  // its value, whatever it looks like ("--log-level -1")
        continue;
      }
      while (i + 1 < argc && argv[i + 1][0] != '-') ++i;  // the names after --run, --verify or --check
      continue;
    }
    // Reached by a word that no option before it took, as in "--no-window users". The three
    // migration names can be repeated because they are known words; anything else may be a secret.
    const std::string lower = CLI::detail::to_lower(std::string(arg));
    if (lower == "users" || lower == "projects" || lower == "webviews") {
      return fmt::format("The argument {} belongs to no option: to run that migration, give --run {}.", lower,
                         lower);
    }
    return "An argument that belongs to no option was given (it is not repeated here, as it may be a "
           "secret); see "
           "--help.";
  }
  return std::nullopt;
}

// Writes a parser's message to the console: help to the output stream, errors to the error stream.
int ReportParseResult(const CLI::App& app, const CLI::Error& error, Console& console) {
  // CLI11 writes into these buffers rather than to the standard streams, so that its text goes
  // through the program's console. Help and version requests arrive here as errors too, with code
  // 0, and become kExitDone; CLI11's other codes are folded into kExitUsage.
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

// Every notice is also kept in the server's error log.
void KeepNotice(std::string_view text) {
  // Before a session exists there is no server log to write to, and the notice is only shown.
  if (basMain::gSession) WriteToServerLog(*basMain::gSession, kEventWarning, text);
}

// A presenter of the windows, with each notice kept first.
class KeptNotice : public OperatorNotice {
 public:
  explicit KeptNotice(std::shared_ptr<OperatorNotice> presenter) : presenter_(std::move(presenter)) {}
  void ShowMessage(std::string_view text) override {
    // Logged before it is shown, so that the entry exists even if the presenter waits for the
    // operator or throws.
    KeepNotice(text);
    presenter_->ShowMessage(text);
  }

 private:
  std::shared_ptr<OperatorNotice> presenter_;
};

// RAII: the terminal sink and the notice presenter for the program's run: the windows' message boxes
// when a presenter is given, else the terminal. Runs named on the command line are unattended: their
// notices are printed and logged, never waited for.
class TerminalHookup {
 public:
  // The presenter installed until now is read in the initializer list, before the body installs
  // another one; read any later, it would be the new one, and the destructor could not put the old
  // one back.
  TerminalHookup(Console& console, std::shared_ptr<OperatorNotice> presenter,
                 ConsoleNotice::Attended attended)
      : sink_(std::make_shared<TerminalSink>(console)), previousNotice_(OperatorNotice::Installed()) {
    ErrorReporter::Instance().AddSink(sink_);
    if (presenter) {
      OperatorNotice::Install(std::make_shared<KeptNotice>(std::move(presenter)));
    } else {
      // KeepNotice is handed over here, as ConsoleNotice is not wrapped in KeptNotice the way a
      // window's presenter is.
      OperatorNotice::Install(std::make_shared<ConsoleNotice>(console, KeepNotice, attended));
    }
  }
  ~TerminalHookup() {
    ErrorReporter::Instance().RemoveSink(sink_);
    OperatorNotice::Install(previousNotice_);
  }
  // A copy would remove the sink and put back the former presenter a second time, possibly while
  // the first hookup is still in use.
  TerminalHookup(const TerminalHookup&) = delete;
  TerminalHookup& operator=(const TerminalHookup&) = delete;

 private:
  std::shared_ptr<TerminalSink> sink_;
  std::shared_ptr<OperatorNotice> previousNotice_;
};

// Keeps "not set" (nullopt) apart from "set to the empty text". ObtainPassword relies on this: an
// empty TW_PASSWORD is a password, an unset one means the next source is tried.
std::optional<std::string> StandardGetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The windows, when the menu is to be one: no --run, no --no-window, a display named and the window
// system starting. A display that cannot be used is said; the terminal's menu is then the one.
WindowFrontEnd* WindowsToUse(const CommandLine& commandLine, const ProgramIo& io,
                             const std::function<std::optional<std::string>(const std::string&)>& getEnv,
                             Console& console) {
  if (!io.windows || !commandLine.runs.empty() || commandLine.noWindow || commandLine.check ||
      !commandLine.rehearseFolder.empty()) {
    return nullptr;
  }
  // A variable set to the empty text counts as no display.
  auto named = [&](const char* name) {
    const std::optional<std::string> value = getEnv(name);
    return value && !value->empty();
  };
  if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) return nullptr;
  std::string why;
  if (!io.windows->Available(why)) {
    console.WriteErrorLine(
        Console::FitLine(fmt::format("No window can be shown ({}); the menu is the terminal's.",
                                     why.empty() ? "no reason given" : why),
                         300));
    return nullptr;
  }
  io.windows->Start();
  // The pointer is borrowed: io keeps the ownership and must outlive each use of it, including the
  // lambdas RunProgram builds around it.
  return io.windows.get();
}

// A reason the program ends before the logon: on the error stream, and in a message box when the
// windows are used (the operator may have started the program from a desktop, with no terminal).
void SayStartFailure(Console& console, WindowFrontEnd* windows, const std::string& text) {
  console.WriteErrorLine(text);
  if (windows != nullptr) windows->Notices()->ShowMessage(text);
}

// Logs on and runs what the environment asks for (the menu, the runs, the reconciliations), and the
// exit code it ends with, the last line saying why when it is not 0.
int RunAndExitCode(basMain::Environment& env, Console& console) {
  const basMain::MainResult result = basMain::Main();
  // Cleared as soon as Main returns, before any of the ways out below, as the logon is over by
  // then.
  env.logonSettings.password.clear();
  if (result == basMain::MainResult::NotLoggedOn) return kExitLogon;

  // Where the operator finds the reports; never a log file that could not be written.
  std::string whereToLook = "the failures are in the lines above";
  if (basMain::gSession) {
    // Made absolute so that the operator can find the file whatever folder the program was started
    // in.
    const std::string logPath = std::filesystem::absolute(ServerLogPath(*basMain::gSession)).string();
    whereToLook = ServerLogWritten(*basMain::gSession)
                      ? "the error log is " + logPath
                      : "the error log " + logPath +
                            " could not be written, so the failures are only in the lines above";
  }
  // The terminal's menu ends with an interrupted run (the request stays); the window's goes on, and
  // its last run tells.
  if (run::StopRequested() || (!env.outcomes.empty() && env.outcomes.back() == run::Outcome::Interrupted)) {
    // Comes before the failures are looked at, so an interrupted run that also reported failures
    // ends with kExitInterrupted. Of the outcomes only the last one counts here: with the window's
    // menu, an interrupted run followed by a completed one is not reported as interrupted.
    console.WriteErrorLine("The run was interrupted; running the migration again completes it; " +
                           whereToLook);
    return kExitInterrupted;
  }
  const Long failures = ErrorReporter::Instance().FailureCount();
  // Keeps the text of the last migration that could not start or finish. Such a run may have
  // reported no failure at all, so the failure count alone would let it pass as done.
  std::string undone;
  for (std::size_t i = 0; i < env.outcomes.size(); ++i) {
    if (env.outcomes[i] == run::Outcome::CouldNotStart || env.outcomes[i] == run::Outcome::CouldNotFinish) {
      undone = run::OutcomeText(env.outcomes[i]);
    }
  }
  if (failures == 0 && undone.empty() && !env.reconciliationDiffers) return kExitDone;
  // Having passed the line above, no failure and nothing undone can only mean that the
  // reconciliation differs. If there are failures as well, only their message is written, but the
  // exit code is the same.
  if (failures == 0 && undone.empty()) {
    console.WriteErrorLine(
        "The reconciliation found differences between what LUM meant and what Kelvra holds; they are in the "
        "summary above and the run's report beside the error log");
  } else if (failures > 0) {
    console.WriteErrorLine(fmt::format("The run reported {} {}; {}", failures,
                                       failures == 1 ? "failure" : "failures", whereToLook));
  } else {
    console.WriteErrorLine(
        fmt::format("The run did not do its work (a migration {}); {}", undone, whereToLook));
  }
  return kExitFailures;
}

}  // namespace

// Works in stages: password-like arguments, unknown arguments, the parser, then combinations that
// exclude each other. The password stage comes first so that "--password=x" gets the advice on
// --password-file rather than "Unknown option". On nullopt the caller must return exitCode, which
// is kExitDone after --help or --version.
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, Console& console,
                                            int& exitCode) {
  // Looks at every argument, even one meant as another option's value, so a user name beginning
  // with "--pass" is refused too.
  for (int i = 1; i < argc; ++i) {
    if (LooksLikePasswordArgument(argv[i])) {
      console.WriteErrorLine(
          "The password is not taken on the command line: use --password-file FILE or the environment "
          "variable TW_PASSWORD, or type it when asked.");
      exitCode = kExitUsage;
      return std::nullopt;
    }
  }
  if (const std::optional<std::string> unknown = UnknownArgument(argc, argv)) {
    console.WriteErrorLine(*unknown);
    exitCode = kExitUsage;
    return std::nullopt;
  }

  CommandLine commandLine;
  CLI::App app{
      "LUM to Kelvra Migration: moves the contents of a Lumora installation into a running Kelvra "
      "server. Without --run, a menu offers the migrations: a window when a display is there, else on "
      "the terminal (a terminal is needed for it then).",
      kProgramName};
  app.set_version_flag("--version", std::string(kProgramName) + " " + TW_VERSION);
  app.footer(
      "The password: the first line of --password-file, else the environment variable TW_PASSWORD when it is "
      "set (even to the empty text), else asked for in a dialog when the menu is a window or without echo on "
      "a "
      "terminal, else empty. It is never taken on the command line.\n"
      "Keys of the terminal's menu: 1 Users, 2 Projects, 3 OstrelWeb, O OK (run the selected one), N no "
      "option "
      "selected, Q quit.\n"
      "With --run the runs are unattended: a notice of a migration is printed and kept in the error log, and "
      "the "
      "run goes on without waiting for Enter.\n"
      "Ctrl-C, SIGTERM or SIGHUP (a closed terminal) during a run (or the status window's Stop button) stops "
      "it at the next row boundary "
      "(a second Ctrl-C ends the program at once); what was committed stays, and running the migration again "
      "completes it.\n"
      "Exit codes: 0 done; 1 logon refused or failed (or the password dialog cancelled); 2 usage error "
      "(also: "
      "no registry file, a rehearsal's folder that is not empty or lies in the installation); 3 the run "
      "reported "
      "failures or a migration could not start or finish (a migration not "
      "available in this build counts as a failure), or the reconciliation found a difference, or --check "
      "found "
      "something missing, or a rehearsal found the real installation changed; 130 a run was interrupted.");
  // CLI11 adds a validator's description to the type name in the help. Emptying it in this copy
  // leaves a plain FILE there.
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
                 "for in the dialog or on a terminal, else empty)")
      ->check(existingFile)
      ->type_name("FILE");
  // One name for each --run, gathered over all of them in the order given: "--run projects --run
  // users" gives projects, then users. --verify below works the same way.
  std::vector<std::string> runs;
  app.add_flag("--no-window", commandLine.noWindow,
               "Show the menu on the terminal even when a display is there (without it, the menu is a window "
               "when DISPLAY or WAYLAND_DISPLAY names a display that can be used)");
  app.add_option("--run", runs,
                 "Run this migration without the menu; may be given more than once, the runs follow the "
                 "order given")
      ->check(CLI::IsMember({"users", "projects", "webviews"}, CLI::ignore_case))
      ->type_size(1)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("NAME");
  std::vector<std::string> verifications;
  app.add_option(
         "--verify", verifications,
         "Reconcile what this migration brought (LUM and Kelvra side by side) without running it; may be "
         "given more than once. Every --run reconciles at its end too")
      ->check(CLI::IsMember({"users", "projects", "webviews"}, CLI::ignore_case))
      ->type_size(1)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("NAME");
  // Zero names are allowed, so an empty list does not show whether --check was given; the option's
  // count does.
  std::vector<std::string> checks;
  CLI::Option* checkOption =
      app.add_option(
             "--check", checks,
             "Check, changing nothing, what this migration needs (all three when no name is given; may be "
             "given more than once, in the order they would run): the registry value and server folder, "
             "the databases, free space, the run lock, the order of the migrations and what becomes of "
             "each LUM project; as a table and a JSON report beside the run reports. Exit code 0 when "
             "everything is there, 1 when the logon is refused, 3 otherwise")
          ->check(CLI::IsMember({"users", "projects", "webviews"}, CLI::ignore_case))
          ->expected(0, CLI::detail::expected_max_vector_size)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->type_name("[NAME]");
  app.add_option(
         "--rehearse", commandLine.rehearseFolder,
         "Copy the installation into DIR (an empty or new folder outside it), run the migrations named "
         "with --run there (all three when none is), and show by SHA-256 checksums that the real "
         "installation is unchanged")
      ->type_name("DIR");
  // This starting value is not the default mask. It is passed on only if --log-level was given;
  // otherwise logLevelMask stays unset and the server's configured mask applies.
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

  // The validators accept the names in any case, hence the lowering. They let through only three
  // names, so the last branch can only be "webviews"; a new migration needs its name in each
  // IsMember list, in UnknownArgument and here, or it would be taken for WebViews.
  auto choiceOf = [](const std::string& text) {
    const std::string name = CLI::detail::to_lower(text);
    return name == "users"      ? MenuChoice::Users
           : name == "projects" ? MenuChoice::Projects
                                : MenuChoice::WebViews;
  };
  for (const std::string& run : runs) commandLine.runs.push_back(choiceOf(run));
  for (const std::string& v : verifications) commandLine.verifications.push_back(choiceOf(v));
  if (maskOption->count() > 0) commandLine.logLevelMask = mask;
  commandLine.check = checkOption->count() > 0;
  for (const std::string& c : checks) {
    if (!c.empty()) commandLine.checks.push_back(choiceOf(c));  // a bare --check gives an empty value
  }
  if (commandLine.check && (!commandLine.runs.empty() || !commandLine.verifications.empty() ||
                            !commandLine.rehearseFolder.empty())) {
    console.WriteErrorLine(
        "--check changes nothing and runs nothing: give it without --run, --verify or --rehearse, naming the "
        "migrations to check (--check users --check projects), or none for all three.");
    exitCode = kExitUsage;
    return std::nullopt;
  }
  if (!commandLine.rehearseFolder.empty() && !commandLine.verifications.empty()) {
    console.WriteErrorLine(
        "--rehearse runs the migrations named with --run on a copy and reconciles each at its end: give it "
        "without "
        "--verify.");
    exitCode = kExitUsage;
    return std::nullopt;
  }
  exitCode = kExitDone;
  return commandLine;
}

// Tries the sources in order and stops at the first that applies. nullopt has two meanings: the
// password file cannot be read, or the dialog was cancelled, and only the latter sets *cancelled.
// An unreadable file ends the search, so that a wrong path does not lead to a logon with some
// other password.
std::optional<std::string> ObtainPassword(
    const CommandLine& commandLine, Console& console,
    const std::function<std::optional<std::string>(const std::string&)>& getEnv, const PasswordDialog& dialog,
    bool* cancelled) {
  if (!commandLine.passwordFile.empty()) {
    std::ifstream file(commandLine.passwordFile, std::ios::binary);
    std::string password;
    // An empty file makes getline fail with end-of-file reached, which is accepted as the empty
    // password; a file that cannot be opened, or a read that fails otherwise, is an error.
    if (!file || (!std::getline(file, password) && !file.eof())) {
      console.WriteErrorLine(fmt::format("The password file {} cannot be read.", commandLine.passwordFile));
      return std::nullopt;
    }
    // A file with Windows line ends gives "abc\r" for the line "abc\r\n", and the carriage return
    // is not part of the password. Spaces are kept.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
  }
  if (getEnv) {
    if (std::optional<std::string> fromEnvironment = getEnv("TW_PASSWORD")) return fromEnvironment;
  }
  if (dialog) {
    std::optional<std::string> typed = dialog(commandLine.userName);
    if (!typed && cancelled != nullptr) *cancelled = true;
    return typed;
  }
  // With nobody to ask, the logon is tried with the empty password, as it is after a prompt that
  // fails below.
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

  const auto getEnv = io.getEnv ? io.getEnv : StandardGetEnv;
  WindowFrontEnd* windows = WindowsToUse(*commandLine, io, getEnv, console);
  // Only the menu needs a window or a terminal, so the program goes on without either as soon as
  // an option says what to do.
  if (windows == nullptr && !console.Interactive() && commandLine->runs.empty() &&
      commandLine->verifications.empty() && !commandLine->check && commandLine->rehearseFolder.empty()) {
    console.WriteErrorLine(
        "Not run from a terminal and no window can be shown, so no menu can be shown: say what to migrate "
        "with --run users|projects|webviews, or what to reconcile with --verify (see --help).");
    return kExitUsage;
  }

  // The registry file must be there: without it the server's location is not known.
  std::string registryFile = commandLine->registryFile;
  const char* registryOrigin = "given with --registry";
  if (registryFile.empty()) {
    const std::optional<std::string> fromEnvironment = getEnv("TW_REGISTRY_FILE");
    registryFile =
        fromEnvironment && !fromEnvironment->empty() ? *fromEnvironment : registry::kDefaultRegistryFile;
    registryOrigin =
        fromEnvironment && !fromEnvironment->empty() ? "named by TW_REGISTRY_FILE" : "the default";
  }
  std::error_code ec;
  // The parser has checked only a file given with --registry; this also covers the environment
  // variable and the default. The error_code overload does not throw, so a path that cannot be
  // examined is told as not found.
  if (!std::filesystem::is_regular_file(registryFile, ec)) {
    SayStartFailure(console, windows,
                    fmt::format("The registry file {} ({}) was not found. Give the exported registry file "
                                "that records the Kelvra server's "
                                "location with --registry FILE or the environment variable TW_REGISTRY_FILE.",
                                registryFile, registryOrigin));
    return kExitUsage;
  }
  UseRegistryFile(registryFile);

  PasswordDialog dialog;
  // Left empty without windows, which makes ObtainPassword go on to the terminal.
  if (windows != nullptr) dialog = [windows](const std::string& user) { return windows->AskPassword(user); };
  bool cancelled = false;
  std::optional<std::string> password = ObtainPassword(*commandLine, console, getEnv, dialog, &cancelled);
  // Must be tested before the missing password below, because a cancelled dialog returns no
  // password either; the first ends with kExitLogon, the second with kExitUsage.
  if (cancelled) {
    console.WriteErrorLine("The password dialog was cancelled: not logged on.");
    return kExitLogon;
  }
  if (!password) {
    // ObtainPassword has already written this to the error stream; only the message box is still
    // to be shown.
    if (windows != nullptr) {
      windows->Notices()->ShowMessage("The password file " + commandLine->passwordFile + " cannot be read.");
    }
    return kExitUsage;
  }

  // A reference to the shared environment, not a copy, so what an earlier run in the same process
  // left in these fields has to be overwritten.
  basMain::Environment& env = basMain::Env();
  env.console = &console;
  env.logonSettings.userName = commandLine->userName;
  env.logonSettings.password = std::move(*password);
  env.migrations = io.migrations;
  env.runs = commandLine->runs;
  env.verifications = commandLine->verifications;
  env.reconciliationDiffers = false;
  env.logLevelMask = commandLine->logLevelMask;
  if (windows != nullptr) env.showMenu = [windows](basMain::Environment& e) { windows->ShowMenu(e); };
  // The windows are the caller's: the environment does not keep them past this run of the program.
  struct ForgetWindows {
    basMain::Environment& env;
    // Runs on every way out from here on. It also clears the password where RunAndExitCode is not
    // reached: after a check, or when the rehearsal's copy is refused.
    ~ForgetWindows() {
      env.showMenu = nullptr;
      env.logonSettings.password.clear();
    }
  } forgetWindows{env};

  const bool rehearsal = !commandLine->rehearseFolder.empty();
  // Users come first because the projects need that migration done, and web views last because
  // they need the project's definitions. This has to stand before attended is worked out: filling
  // in the runs is what makes a rehearsal unattended.
  if (rehearsal && env.runs.empty())
    env.runs = {MenuChoice::Users, MenuChoice::Projects, MenuChoice::WebViews};
  const bool attended = env.runs.empty() && !commandLine->check;
  TerminalHookup hookup(console, windows != nullptr ? windows->Notices() : nullptr,
                        attended ? ConsoleNotice::Attended::Yes : ConsoleNotice::Attended::No);
  // The reporter is shared by the whole process, and RunAndExitCode takes its count as the
  // failures of this run.
  ErrorReporter::Instance().ResetFailureCount();

  if (commandLine->check) {
    preflight::CheckRequest request;
    request.migrations = commandLine->checks;
    request.registryFile = std::filesystem::absolute(registryFile).string();
    request.registryOrigin = registryOrigin;
    request.freeSpace = io.freeSpace;
    return preflight::RunCheck(env, request);
  }

  // The rehearsal: the runs go to a copy of the installation, whose registry file is read from here on.
  std::optional<rehearsal::Copy> copy;
  if (rehearsal) {
    rehearsal::Refusal refusal = rehearsal::Refusal::None;
    // Reads the real installation through registryFile. The refusal tells a folder that cannot be
    // used (kExitUsage) from a copy that failed (kExitFailures).
    copy = rehearsal::MakeCopy(console, registryFile, commandLine->rehearseFolder, refusal);
    if (!copy) return refusal == rehearsal::Refusal::Usage ? kExitUsage : kExitFailures;
    // Replaces the file set earlier and has to happen before the logon below; otherwise the
    // rehearsal's migrations would go to the real installation.
    UseRegistryFile(copy->registryFile);
  }

  StopSignals signals;
  // A request left from an earlier run in this process would make RunAndExitCode report this one
  // as interrupted.
  run::ClearStopRequest();
  int code = RunAndExitCode(env, console);
  if (copy) {
    // The session of the copy is let go first, so that its databases are closed before the real
    // installation is listed again.
    if (basMain::gSession) basMain::gSession->Close();
    // The comparison is made whatever the runs ended with, but its result replaces only kExitDone:
    // an interrupted rehearsal keeps kExitInterrupted even if the installation changed.
    if (!rehearsal::ProveUnchanged(console, *copy) && code == kExitDone) code = kExitFailures;
  }
  return code;
}

}  // namespace tw
