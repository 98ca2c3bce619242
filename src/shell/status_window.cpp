/*
 * Turns label changes and table progress into console output in one of two ways. Where the console
 * can repaint a status line in place, the label and the current counts share that line, repainted
 * under a time limit. Elsewhere progress becomes separate lines, limited by tenths of the table.
 * TableStarted must come before RowsDone for each table, since it resets the tenth already
 * reported.
 */
#include "shell/status_window.h"

#include <fmt/format.h>

namespace tw {

namespace {

// Puts a comma wherever a multiple of three digits remains: 12345 gets one before the 3 and
// becomes 12,345. The check for the minus sign keeps -123456 from becoming -,123,456.
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

StatusWindow::StatusWindow(Console& console, Clock clock)
    : console_(console), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

StatusWindow::~StatusWindow() {
  // Not virtual here: a derived window has already been taken apart.
  if (visible_) StatusWindow::Unload();
}

void StatusWindow::Show() {
  visible_ = true;
  // The label is empty until the first message: nothing to paint yet.
  if (!label1_.empty()) console_.ShowStatus(label1_);
}

void StatusWindow::SetStatusMsg(std::string_view message) {
  label1_.assign(message);
  console_.ShowStatus(label1_);
}

void StatusWindow::Unload() {
  visible_ = false;
  console_.ClearStatus();
}

std::string StatusWindow::ProgressText(const run::TableReport& table) {
  const run::TableCounts& c = table.counts;
  if (c.toDo >= 0) return fmt::format("{}: {} of {} rows", table.Label(), Grouped(c.read), Grouped(c.toDo));
  return fmt::format("{}: {} rows", table.Label(), Grouped(c.read));
}

void StatusWindow::PaintProgress(const run::TableReport& table) {
  lastPaint_ = clock_();
  const std::string progress = ProgressText(table);
  console_.ShowStatus(label1_.empty() ? progress : label1_ + "  " + progress);
}

void StatusWindow::TableStarted(const run::TableReport& table) {
  lastTenth_ = 0;
  if (console_.StatusInPlace()) {
    PaintProgress(table);
  } else if (table.counts.toDo >= 0) {
    console_.WriteLine(fmt::format("{}: {} rows to copy", table.Label(), Grouped(table.counts.toDo)));
  }
}

void StatusWindow::RowsDone(const run::TableReport& table) {
  const run::TableCounts& c = table.counts;
  if (console_.StatusInPlace()) {
    if (clock_() - lastPaint_ >= kRepaint) PaintProgress(table);
    return;
  }
  if (c.toDo < kLongTable || c.read >= c.toDo) return;
  // Of 25,000 rows, 2,499 read gives 0 and 2,500 gives 1, written as 10 %. A jump over several
  // tenths writes one line, for the highest reached.
  const std::int64_t tenth = c.read * 10 / c.toDo;
  if (tenth <= lastTenth_) return;
  lastTenth_ = tenth;
  console_.WriteLine(fmt::format("{} ({} %)", ProgressText(table), tenth * 10));
}

void StatusWindow::TableEnded(const run::TableReport& table) {
  const run::TableCounts& c = table.counts;
  if (console_.StatusInPlace()) {
    console_.ShowStatus(label1_);
    return;
  }
  console_.WriteLine(fmt::format("{}: {} rows read, {} copied, {} already present, {} refused{}", table.Label(),
                                 Grouped(c.read), Grouped(c.copied), Grouped(c.alreadyPresent), Grouped(c.refused),
                                 table.interrupted ? " (interrupted)" : ""));
}

}  // namespace tw
