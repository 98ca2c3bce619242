// frmStatus as a window: the status window of one run, made for each press of OK and shown modeless
// in the middle of the screen, with no title text. Label1 (empty at first) holds the migration's
// message; SetStatusMsg sets it and repaints the window at once.
//
// Below the label the window shows the table being copied with its counts ("Users_mdb.tblUser: 12,345
// of 40,000 rows") and a progress bar, and a Stop button that asks the run to stop at the next row
// boundary, as Ctrl-C does. The run goes on in the same thread: the window takes the window system's
// events (repaints, the Stop button) whenever it shows something, at most every kRepaint while rows
// come.
//
// When the run has ended, ShowRunEnd puts its closing line into Label1 and what the run said below it
// (the summary, where the log and the report are), Stop becomes Close, and WaitForClose returns once
// the operator has read it and closed the window.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "components/helpers/operator_notice.h"
#include "shell/window/twips.h"
#include "support/run_report.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tw::window {

class frmStatus : public QDialog, public ::tw::frmStatus, public run::ProgressListener {
 public:
  static constexpr std::chrono::milliseconds kRepaint{100};

  // Twips: the width of the client area and Label1.
  static constexpr int kWidth = 4680;
  static constexpr int kLabel1Left = 360, kLabel1Top = 480, kLabel1Width = 3975, kLabel1Height = 855;

  // A window of the menu's is kept above it by the window manager.
  explicit frmStatus(QWidget* owner = nullptr);
  ~frmStatus() override;

  // Shows the window (modeless: the caller goes on at once) in the middle of the screen.
  void Show();
  // Sets Label1's caption and repaints the whole window at once.
  void SetStatusMsg(std::string_view message) override;
  // The run has ended: the first line said goes into Label1, the others below it; Stop becomes Close.
  void ShowRunEnd(const std::vector<std::string>& lines);
  // Returns once the operator has closed the window (at once when it is not shown).
  void WaitForClose();
  // Takes the window away.
  void Unload();

  void TableStarted(const run::TableReport& table) override;
  void RowsDone(const run::TableReport& table) override;
  void TableEnded(const run::TableReport& table) override;

  // Each window of the process has its own number, from 1 (tests tell fresh windows by it).
  int Number() const { return number_; }
  // How many status windows the process has made so far.
  static int Made();
  bool RunHasEnded() const { return ended_; }
  bool StopAsked() const { return stopAsked_; }
  QLabel* Label1() const { return label1_; }
  QLabel* ProgressLabel() const { return progress_; }
  QProgressBar* ProgressBar() const { return bar_; }
  QPushButton* StopButton() const { return cmdStop_; }
  QPlainTextEdit* SummaryBox() const { return summary_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void StopClicked();
  // Puts the window in the middle of the screen.
  void Centre();
  void ShowProgress(const run::TableReport& table);
  // Repaints at once and takes the window system's events (the Stop button among them).
  void PaintNow();

  int number_;
  Resolution resolution_;
  QLabel* label1_;
  QLabel* progress_;
  QProgressBar* bar_;
  QPushButton* cmdStop_;
  QPlainTextEdit* summary_;
  QElapsedTimer sincePaint_;
  bool ended_ = false;
  bool stopAsked_ = false;
  bool closed_ = false;
};

}  // namespace tw::window
