// The program's windows, for an operator with a desktop: the password dialog, the operator notices as
// message boxes, and the menu window with a status window for each run.
//
// The shell knows the windows only through this interface, so that the terminal path needs no
// windowing library; the window layer (shell/window) provides the one the executable uses. The
// migrations see neither: they are handed a frmStatus and show notices through ShowMessage.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "components/helpers/operator_notice.h"
#include "shell/bas_main.h"

namespace tw {

class WindowFrontEnd {
 public:
  virtual ~WindowFrontEnd() = default;

  // Whether windows can be shown: the window system starts. When not, why says what stood in the way.
  virtual bool Available(std::string& why) = 0;
  // Starts the window system for the rest of the program; called once, before any of the below.
  virtual void Start() = 0;

  // Asks for the user's password in a dialog that does not show it. nullopt when the operator cancels.
  virtual std::optional<std::string> AskPassword(const std::string& userName) = 0;
  // The presenter of the operator notices: modal message boxes with an OK button.
  virtual std::shared_ptr<OperatorNotice> Notices() = 0;
  // Shows the menu window and returns once the operator has closed it.
  virtual void ShowMenu(basMain::Environment& environment) = 0;
};

}  // namespace tw
