// The dialogs of the windows: the operator notices as modal message boxes with an OK button, and the
// password dialog of the logon.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "components/helpers/operator_notice.h"

namespace tw::window {

// Shows each notice in a message box with the application title and an OK button, modal for the whole
// program, and returns once the operator has pressed OK (or closed it). The text is shown as it is,
// never as markup.
class MessageBoxNotice : public OperatorNotice {
 public:
  void ShowMessage(std::string_view text) override;
};

// Asks for the user's password; what is typed is not shown. nullopt when the operator cancels.
std::optional<std::string> AskPassword(const std::string& userName);

}  // namespace tw::window
