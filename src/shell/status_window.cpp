#include "shell/status_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/text.h"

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

// ": 12,345 of 40,000 rows" (without the "of" part when the rows to do are not known).
std::string CountsText(const run::TableReport& table) {
  const run::TableCounts& c = table.counts;
  if (c.toDo >= 0) return fmt::format(": {} of {} rows", Grouped(c.read), Grouped(c.toDo));
  return fmt::format(": {} rows", Grouped(c.read));
}

// Byte offsets of the characters of a text (as Console::FitLine counts them), and its end.
std::vector<std::size_t> CharacterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const std::size_t length = Utf8SequenceLength(text, i);
    i += length == 0 ? 1 : length;
  }
  starts.push_back(text.size());
  return starts;
}

constexpr std::string_view kCut = "...";

// The text in at most maxColumns characters: its start, "..." and its end.
std::string MiddleCut(std::string_view text, int maxColumns) {
  const std::vector<std::size_t> starts = CharacterStarts(text);
  const int columns = static_cast<int>(starts.size()) - 1;
  if (columns <= maxColumns) return std::string(text);
  const int cut = static_cast<int>(kCut.size());
  if (maxColumns <= cut)
    return std::string(text.substr(0, starts[static_cast<std::size_t>(std::max(0, maxColumns))]));
  const int kept = maxColumns - cut;
  const int head = (kept + 1) / 2;
  const int tail = kept - head;
  return std::string(text.substr(0, starts[static_cast<std::size_t>(head)])) + std::string(kCut) +
         std::string(text.substr(starts[static_cast<std::size_t>(columns - tail)]));
}

// The start of the text and "..." in at most maxColumns characters.
std::string EndCut(std::string_view text, int maxColumns) {
  const std::vector<std::size_t> starts = CharacterStarts(text);
  if (static_cast<int>(starts.size()) - 1 <= maxColumns) return std::string(text);
  const int kept = std::max(0, maxColumns - static_cast<int>(kCut.size()));
  return std::string(text.substr(0, starts[static_cast<std::size_t>(kept)])) + std::string(kCut);
}

// A label shorter than this is left out rather than cut: a few letters of it tell nothing.
constexpr int kShortestLabel = 16;
// A database name is cut to no fewer characters than this; with less room the whole name is cut.
constexpr int kShortestDatabase = 12;

}  // namespace

StatusWindow::StatusWindow(Console& console, Clock clock)
    : console_(console),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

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
  return table.Label() + CountsText(table);
}

std::string StatusWindow::ProgressLine(std::string_view label, const run::TableReport& table,
                                       int maxColumns) {
  // Control characters become spaces first, so that every count below is of what is shown.
  const auto safe = [](std::string_view text) {
    return Console::FitLine(text, static_cast<int>(text.size()));
  };
  const std::string counts = CountsText(table);
  const std::string database = safe(table.database);
  const std::string name = safe(table.table);
  std::string where = database.empty() ? name : database + "." + name;
  const std::string message = safe(label);

  const int room = maxColumns - Console::Columns(counts);
  const int whereColumns = Console::Columns(where);
  if (whereColumns > room) {
    const int databaseRoom = room - Console::Columns(name) - 1;
    where = !database.empty() && databaseRoom >= kShortestDatabase
                ? MiddleCut(database, databaseRoom) + "." + name
                : MiddleCut(where, std::max(room, 0));
    return where + counts;
  }
  if (message.empty()) return where + counts;
  const int labelRoom = room - whereColumns - 2;
  if (Console::Columns(message) <= labelRoom) return message + "  " + where + counts;
  if (labelRoom < kShortestLabel) return where + counts;
  return EndCut(message, labelRoom) + "  " + where + counts;
}

void StatusWindow::PaintProgress(const run::TableReport& table) {
  lastPaint_ = clock_();
  console_.ShowStatus(ProgressLine(label1_, table, console_.StatusColumns()));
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
  console_.WriteLine(fmt::format("{}: {} rows read, {} copied, {} already present, {} refused{}",
                                 table.Label(), Grouped(c.read), Grouped(c.copied), Grouped(c.alreadyPresent),
                                 Grouped(c.refused), table.interrupted ? " (interrupted)" : ""));
}

}  // namespace tw
