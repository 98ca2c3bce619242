/*
 * Checks an operator's credentials against the users database of a server and decides whether the
 * session may stay open. Logon connects the session first, because the hash and the flags of the
 * user are read through the session's own data stores, and closes it again on any refusal or
 * TwError after that. HashPassword and VerifyPassword wrap libsodium, and both make sure that the
 * library has been started. Whatever the operator must learn goes through Tell.
 */
#include "components/server/logon_manager.h"

#include <sodium.h>

#include <iostream>

#include "components/helpers/error_reporter.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "platform/adodb/recordset.h"

namespace tw {
namespace {

void EnsureSodium() {
  // The static runs sodium_init once, and its result is kept for later calls. It gives 0 on the
  // first start and 1 when the library was started already, so only a negative value is a failure.
  static const int ready = sodium_init();
  if (ready < 0) Raise(errnum::OutOfMemory, "HashPassword", "The password hashing library cannot start");
}

// A hash no password is checked against for real: verifying an unknown user's password against it
// costs the same time as for a known user, so the answer's timing does not tell the two apart.
const std::string& DecoyHash() {
  // Made by HashPassword, so it carries the same cost limits as the hashes of new passwords.
  static const std::string hash = HashPassword("decoy password that no account uses");
  return hash;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    Raise(errnum::OutOfMemory, "HashPassword", "The password hash could not be computed");
  }
  return std::string(out);
}

bool VerifyPassword(std::string_view password, std::string_view encodedHash) {
  EnsureSodium();
  // An encoded hash with its closing NUL fits in crypto_pwhash_STRBYTES, so a text of that length
  // or longer cannot be one.
  if (encodedHash.empty() || encodedHash.size() >= crypto_pwhash_STRBYTES) return false;
  std::string hash(encodedHash);  // NUL-terminated copy
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

LogonManager::LogonManager(OperatorNotice notice) : notice_(std::move(notice)) {}

void LogonManager::Tell(const std::string& title, const std::string& message) const {
  if (notice_) {
    notice_(title, message);
  } else {
    // Without a callback the message goes to standard error, and an empty title leaves out the
    // colon too.
    std::cerr << (title.empty() ? "" : title + ": ") << message << "\n";
  }
}

bool LogonManager::Logon(const std::string& userName, const std::string& password,
                         const std::string& applicationTitle, const ObjectPtr& none, ServerSession& session,
                         const std::string& serverLocation, bool& loggedOn) {
  loggedOn = Logon(userName, password, applicationTitle, none, session, serverLocation);
  return loggedOn;
}

bool LogonManager::Logon(const std::string& userName, const std::string& password,
                         const std::string& applicationTitle, const ObjectPtr&, ServerSession& session,
                         const std::string& serverLocation) {
  if (serverLocation.empty()) {
    Tell(applicationTitle, "The location of the Kelvra server is not recorded (registry value OstrelPath).");
    return false;
  }
  try {
    // Connected before the user is known; from here on, a return of false must close the session.
    session.Connect(serverLocation);
  } catch (const TwError& e) {
    session.Close();
    const std::string& why = e.Info().description;
    Tell(applicationTitle, "Cannot connect to the Kelvra server: " + why + (why.ends_with('.') ? "" : "."));
    return false;
  }

  bool admitted = false;
  try {
    auto users = session.DataStores().Item(kStoreUsers)->GetConnection(1);
    auto rs = users->Execute(
        "SELECT [tPasswordHash],[fAdministrator],[fDisabled] FROM [tblUser] WHERE [tLoginName]=" +
            QuoteLiteral(userName),
        nullptr, ado::adCmdText);
    std::string hash;
    bool found = false, administrator = false, disabled = false;
    if (rs->State() == ado::adStateOpen && !rs->Eof()) {
      auto& f = rs->GetFields();
      found = true;
      hash = ToText(f["tPasswordHash"].Value());
      Variant admin = f["fAdministrator"].Value();
      // NULL in fAdministrator means no administrator, while NULL in fDisabled means that the
      // account is enabled.
      administrator = !admin.IsNull() && admin.ToBool();
      Variant off = f["fDisabled"].Value();
      disabled = !off.IsNull() && off.ToBool();
    }
    RecordsetTools::Instance().CloseRecordset(rs);
    // The password is always checked, the empty one too, and an unknown user against the decoy.
    bool matches = VerifyPassword(password, found && !hash.empty() ? hash : DecoyHash());
    // A match alone does not admit anyone, since it may be a match with the decoy; hence found and
    // the non-empty hash are tested again.
    admitted = found && !hash.empty() && matches && administrator && !disabled;
  } catch (const TwError& e) {
    ReportCaught("LogonManager.Logon");
    session.Close();
    Tell(applicationTitle, "Cannot read the users of the Kelvra server: " + e.Info().description + ".");
    return false;
  }
  if (!admitted) {
    ReportInfo("LogonManager.Logon: logon refused", 1);
    session.Close();
    Tell(applicationTitle, kLogonRefusedMessage);
    return false;
  }
  ReportInfo("LogonManager.Logon: administrator logged on", 1);
  return true;
}

}  // namespace tw
