// frmMenu: the migration menu, as a text menu on the terminal.
//
//   LUM to Kelvra Migration
//   Choose what to migrate from Lumora and click OK.
//     1  (*) Users
//     2  ( ) Projects
//     3  ( ) OstrelWeb
//     O  OK     N  no option selected     Q  quit
//
// The three options form one group: choosing one clears the others; Users is selected when the
// menu opens. OK (cmdOK_Click) runs the selected migration with a fresh table tool and a fresh status
// window; the menu comes back after each run and stays until the operator quits it (or the input
// ends).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bas_main.h"

namespace tw {

class frmMenu {
 public:
  static constexpr const char* kCaption = "LUM to Kelvra Migration";
  static constexpr const char* kLabel1 = "Choose what to migrate from Lumora and click OK.";

  explicit frmMenu(basMain::Environment& environment);

  // The option buttons. cmdOK_Click tests them in this order and runs the first one selected.
  bool optUsers = true;
  bool optProject = false;
  bool optWebDB = false;

  // Chooses one option of the group (the others are cleared), or none.
  void Select(MenuChoice choice);
  void ClearSelection();

  // The OK button: a new DbTableTool and a new status window (shown), the first selected migration,
  // then the tool released and the window unloaded.
  void cmdOK_Click();

  // Shows the menu and handles the operator's choices until the menu is closed.
  void Show();
  // Handles one line of menu input. False when it closes the menu.
  bool HandleInput(std::string_view input);
  // The runs asked for on the command line: each choice selected and OK pressed, in order.
  void RunChoices(const std::vector<MenuChoice>& choices);

  // The menu as it is painted.
  std::string Text() const;

 private:
  // The first selected option, in the order cmdOK_Click tests them; nullopt when none is.
  std::optional<MenuChoice> SelectedChoice() const;
  // One press of OK with what the operator is told after it.
  void PressOK();

  basMain::Environment& environment_;
  Console& console_;
};

}  // namespace tw
