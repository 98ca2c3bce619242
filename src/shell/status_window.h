// frmStatus on the terminal: the status window of one run. Its label (empty at first) is the status
// line of the console; Unload takes the line away.
//
// While a migration copies a table, the window shows the table and its counts after the label
// ("Migrating Users_mdb... Importing users...  Users_mdb.tblUser: 12,345 of 40,000 rows"): on a
// terminal the line is repainted at most every kRepaint as rows come (so at least twice a second while
// they come); without a terminal a line is written when a table starts, at every tenth of a table of
// kLongTable rows or more, and when it ends.
//
// On a terminal the line fits its width (80 columns: 79 characters): the counts are always shown
// whole; the label is cut first (or left out), then the database name in the middle, then the table
// name in the middle ("Customer's R...01_Dat.tblMailIntegrationAttachments: 1,234 of 40,000 rows").
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "components/helpers/operator_notice.h"
#include "shell/console.h"
#include "support/run_report.h"

namespace tw {

class StatusWindow : public frmStatus, public run::ProgressListener {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kRepaint{250};
  static constexpr std::int64_t kLongTable = 10000;

  explicit StatusWindow(Console& console, Clock clock = {});
  ~StatusWindow() override;
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // Shows the window (modeless: the caller goes on at once).
  virtual void Show();
  // Sets the label's caption and repaints at once.
  void SetStatusMsg(std::string_view message) override;
  // Takes the window away. A window not unloaded is unloaded when it is destroyed.
  virtual void Unload();

  const std::string& Caption() const { return label1_; }
  bool Visible() const { return visible_; }

  // Progress of the table being copied.
  void TableStarted(const run::TableReport& table) override;
  void RowsDone(const run::TableReport& table) override;
  void TableEnded(const run::TableReport& table) override;

  // "Users_mdb.tblUser: 12,345 of 40,000 rows" (without the "of" part when the rows to do are not known).
  static std::string ProgressText(const run::TableReport& table);
  // The label and the progress of the table as one status line of at most maxColumns characters.
  static std::string ProgressLine(std::string_view label, const run::TableReport& table, int maxColumns);

 private:
  void PaintProgress(const run::TableReport& table);

  Console& console_;
  Clock clock_;
  std::string label1_;
  bool visible_ = false;
  std::chrono::steady_clock::time_point lastPaint_{};
  std::int64_t lastTenth_ = 0;
};

}  // namespace tw
