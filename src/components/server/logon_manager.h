// LogonManager: logs a session on to a Kelvra server. The user must be an administrator of the
// server; the password is checked against the salted argon2id hash kept in the users database
// (tblUser.tPasswordHash).
//
// Every refusal of the credentials (unknown user, wrong password, a user who is not an administrator)
// gives the operator the one message kLogonRefusedMessage, which does not tell which it was. An
// installation that cannot be reached (no server location, no configuration file, no users database)
// gives a message saying what is missing. Messages go to the operator callback; passwords are never
// put into a message or a report.
#pragma once

#include <functional>
#include <string>

#include "components/server/server_session.h"

namespace tw {

inline constexpr const char* kLogonRefusedMessage =
    "Logon refused: the user name or password is not valid for an administrator of this server.";

class LogonManager {
 public:
  // Shows a message to the operator: title (the application title passed to Logon) and text.
  using OperatorNotice = std::function<void(const std::string& title, const std::string& message)>;

  explicit LogonManager(OperatorNotice notice = {});

  // True when the session is connected and the user is an administrator whose password matches.
  // On refusal or failure the session is left closed. The fourth argument is not used.
  bool Logon(const std::string& userName, const std::string& password, const std::string& applicationTitle,
             const ObjectPtr& none, ServerSession& session, const std::string& serverLocation);
  // The same, also giving the result through the out flag.
  bool Logon(const std::string& userName, const std::string& password, const std::string& applicationTitle,
             const ObjectPtr& none, ServerSession& session, const std::string& serverLocation,
             bool& loggedOn);

 private:
  void Tell(const std::string& title, const std::string& message) const;
  OperatorNotice notice_;
};

// Salted argon2id hash of a password in the encoded text form (algorithm, parameters, salt, hash).
// Raises TwError 7 when the hash cannot be computed.
std::string HashPassword(std::string_view password);
// True when the password matches the encoded hash; false for a malformed hash.
bool VerifyPassword(std::string_view password, std::string_view encodedHash);

}  // namespace tw
