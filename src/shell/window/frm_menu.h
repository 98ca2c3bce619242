// frmMenu as a window: the migration menu for an operator with a desktop.
//
//   LUM to Kelvra Migration
//   Choose what to migrate from Lumora and click OK.
//   ( ) Users
//   ( ) Projects                               [ OK ]
//   ( ) OstrelWeb
//
// Client area 6120 x 3120 twips, in the middle of the screen; the controls at their twips positions,
// in the tab order optUsers, cmdOK, optProject, optWebDB. The three options form one group; none is
// preset, and as optUsers takes the focus when the menu opens, it is the one selected. There is no
// button to quit: closing the window ends the program.
//
// OK (cmdOK_Click) runs the first selected migration with a fresh table tool and a fresh status window,
// inside the click handler; the menu does not react meanwhile, and stays open afterwards.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "shell/bas_main.h"
#include "shell/window/frm_status.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tw::window {

class frmMenu : public QWidget {
 public:
  static constexpr const char* kCaption = "LUM to Kelvra Migration";
  static constexpr const char* kLabel1 = "Choose what to migrate from Lumora and click OK.";

  explicit frmMenu(basMain::Environment& environment);
  ~frmMenu() override;

  // The OK button: a new DbTableTool and a new status window (shown), the first selected migration,
  // then the tool released and, once the operator has read how the run ended, the window unloaded.
  void cmdOK_Click();

  // No option selected (the group lets the operator change the choice, never take it away).
  void ClearSelection();
  // Whether a run is going on (the menu does not react then).
  bool Running() const { return running_; }
  // Called when the menu has been closed.
  void OnClosed(std::function<void()> closed) { closed_ = std::move(closed); }

  QLabel* Label1;
  QRadioButton* optUsers;
  QRadioButton* optProject;
  QRadioButton* optWebDB;
  QPushButton* cmdOK;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::optional<MenuChoice> SelectedChoice() const;
  void SetControlsEnabled(bool enabled);
  // One press of OK, framed as a run when it runs a migration.
  void Press();

  basMain::Environment& environment_;
  QButtonGroup* group_;
  std::function<void()> closed_;
  bool running_ = false;
  bool shownOnce_ = false;
};

}  // namespace tw::window
