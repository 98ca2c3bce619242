/*
 * Takes the process from logon to the end of the menu or of the requested runs. Main calls DoLogon
 * first and goes on only when it returns true; DoLogon replaces gSession and logs it on at the
 * folder GetServerLocation reads. They share gSession and the Environment from Env, whose empty
 * function slots select the built-in pieces.
 */
#include "shell/bas_main.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "shell/components_adapter.h"
#include "shell/frm_menu.h"
#include "shell/run_frame.h"

namespace tw::basMain {

ServerSessionPtr gSession;

Environment& Env() {
  // Built on the first call and then shared, so a change made through one reference is seen by
  // later callers.
  static Environment environment;
  return environment;
}

std::string_view ChoiceName(MenuChoice choice) {
  switch (choice) {
    case MenuChoice::Users:
      return "Users";
    case MenuChoice::Projects:
      return "Projects";
    case MenuChoice::WebViews:
      return "OstrelWeb";
  }
  // Reached only by a value outside the enumerators, which gives empty text.
  return {};
}

namespace {

std::unique_ptr<LogonManager> CreateLogonManager(const Environment& env) {
  if (env.createLogonManager) return env.createLogonManager();
  // What the logon has to tell the operator (a refusal, a server that cannot be reached) is shown as
  // an operator notice; the title is the application title we pass.
  return std::make_unique<LogonManager>(
      [](const std::string& /*title*/, const std::string& message) { ShowMessage(message); });
}

}  // namespace

MainResult Main() {
  try {
    if (!DoLogon()) return MainResult::NotLoggedOn;
    Environment& env = Env();
    // A log that cannot be written does not end the run; the operator is told on the console, with
    // the session's own reason if it has one and the log path otherwise.
    if (gSession && !ServerLogWritten(*gSession)) {
      const std::string why = gSession->LogFailure().empty()
                                  ? fmt::format("The server's error log {} cannot be written",
                                                std::filesystem::absolute(ServerLogPath(*gSession)).string())
                                  : gSession->LogFailure();
      env.GetConsole().WriteErrorLine(why + "; the reports of this run are shown here only.");
    }
    // Comes after DoLogon because the mask belongs to the new session's sink. Without a sink this
    // fails too, so a run with a mask and no log prints both messages.
    if (env.logLevelMask && !SetServerLogMask(*gSession, *env.logLevelMask)) {
      env.GetConsole().WriteErrorLine(
          "The error log's level mask could not be set; it keeps the "
          "server's configured mask.");
    }
    if (env.runs.empty() && env.showMenu) {
      env.showMenu(env);
      return MainResult::Closed;
    }
    frmMenu menu(env);
    if (env.runs.empty() && env.verifications.empty()) {
      menu.Show();
    } else {
      menu.RunChoices(env.runs);
      // With only verifications asked for, RunChoices gets an empty list first. A stop requested
      // during the runs skips the reconciliations.
      if (!env.verifications.empty() && !run::StopRequested()) RunReconciliation(env, env.verifications);
    }
    return MainResult::Closed;
  } catch (...) {
    ReportCaught(".Main");
    return MainResult::Failed;
  }
}

bool DoLogon() {
  // Declared outside the try so that the handler can name the step reached: an exception while the
  // session is made is reported with @Line#30.
  int line = 0;
  try {
    Environment& env = Env();
    std::unique_ptr<LogonManager> logonManager = CreateLogonManager(env);

    line = 10;
    if (gSession) gSession->Close();

    line = 30;
    gSession = env.createSession ? env.createSession() : std::make_shared<ServerSession>();
    if (!gSession) Raise(errnum::ObjectNotSet, "basMain", "No server session could be created");
    ShareSessionWithMigrations(gSession);

    line = 50;
    bool loggedOn = false;
    // Empty when the registry read fails; the logon is attempted all the same.
    const std::string serverLocation = GetServerLocation();
    if (env.logon) {
      loggedOn = env.logon(*logonManager, env.logonSettings, *gSession, serverLocation);
    } else {
      logonManager->Logon(env.logonSettings.userName, env.logonSettings.password, kApplicationTitle, nullptr,
                          *gSession, serverLocation, loggedOn);
    }

    line = 70;
    logonManager.reset();
    // After a refusal gSession already holds the new session, so callers must go by this result
    // and not by gSession being set.
    return loggedOn;
  } catch (...) {
    ReportCaught(fmt::format(".DoLogon, @Line#{}", line));
    return false;
  }
}

std::string GetServerLocation() {
  try {
    return ReadRegistryText(kHkeyLocalMachine, kServerKeyPath, kServerSubkey, kServerValueName);
  } catch (...) {
    ReportCaught(".GetServerLocation");
    return {};
  }
}

}  // namespace tw::basMain
