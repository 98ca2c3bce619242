/*
 * Runs failure reports, operator notices and table progress against a console made of string
 * streams and compares the text that comes out, mostly character for character. What varies is
 * whether the console is interactive and whether its status line is painted in place: this decides
 * if progress is repainted or written as lines, and if a notice waits for Enter. The sink tests
 * report through the process-wide ErrorReporter, so their fixture has to detach the sink again.
 * The progress tests feed a table entry to a StatusWindow row by row on a clock they move
 * themselves, so no result depends on real time.
 */
#include "shell/terminal_output.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/memory_sinks.h"
#include "components/helpers/operator_notice.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using test::ScriptedConsole;

class TerminalSinkTest : public ::testing::Test {
 protected:
  // Call it once per test: TearDown removes only the sink held in sink_, so a second call would
  // leave the first one registered for later tests.
  void Attach(Console& console) {
    sink_ = std::make_shared<TerminalSink>(console);
    ErrorReporter::Instance().AddSink(sink_);
  }
  // The reporter outlives the test, and so would the sink and the failures counted here.
  void TearDown() override {
    ErrorReporter::Instance().RemoveSink(sink_);
    ErrorReporter::Instance().ResetFailureCount();
  }
  std::shared_ptr<TerminalSink> sink_;
};

TEST_F(TerminalSinkTest, WithoutTerminalShowsFailuresAndProgressButNoDetails) {
  ScriptedConsole t;
  Attach(t.console);
  // The negative number is expected back as its 32-bit pattern: 4294967296 - 2147217900 =
  // 2147749396 = 0x80040E14. Small positive numbers, as in the tests below, stay decimal.
  ErrorInfo e{-2147217900, "Microsoft OLE DB", "Invalid object name 'tblUser_lum'.", "", 0};
  ReportInfo("Migrating the users", 1);
  ErrorReporter::Instance().ReportError(".MigrateUsersDB, @Line#40", &e, kEventWarning, 1);
  ReportInfo("one changed value", 32);
  ReportInfo("'CTwValueMapping' instance 1 created", 64);
  ReportInfo("trace", 128);
  // Without an ErrorInfo there is no source, number or provider to add, so the line is just the
  // severity and the text.
  ErrorReporter::Instance().ReportError("A plain error", nullptr, kEventError, 1);

  // Of the four info texts only the one reported with 1 arrives; those with 32, 64 and 128 must
  // appear in neither stream.
  EXPECT_EQ(t.Out(), "Migrating the users\n");
  EXPECT_EQ(t.Err(),
            "Warning: .MigrateUsersDB, @Line#40: Invalid object name 'tblUser_lum'. (error 0x80040E14, "
            "Microsoft OLE DB)\n"
            "Error: A plain error\n");
}

TEST_F(TerminalSinkTest, OnATerminalTheStatusLineShowsProgressInstead) {
  ScriptedConsole t("", /*interactive=*/true);
  Attach(t.console);
  ReportInfo("Migrating the users", 1);
  // statusInPlace is left false, so being interactive is enough to keep the progress line out of
  // the output.
  EXPECT_EQ(t.Out(), "");
  ErrorInfo e{5, "", "Invalid procedure call or argument", "", 0};
  ErrorReporter::Instance().ReportError(".Main", &e, kEventWarning, 1);
  // An empty provider is left out together with its comma.
  EXPECT_EQ(t.Err(), "Warning: .Main: Invalid procedure call or argument (error 5)\n");
}

TEST_F(TerminalSinkTest, FailureTextsCannotControlTheTerminal) {
  ScriptedConsole t;
  Attach(t.console);
  // The newline, the escape character and the bell each become one space, which gives the double
  // spaces expected below. Passed through, the sequence from escape to bell would set the
  // terminal's window title.
  ErrorInfo e{13, "", "bad\nvalue \x1b]0;title\x07", "", 0};
  ErrorReporter::Instance().ReportError(".Foo", &e, kEventWarning, 1);
  EXPECT_EQ(t.Err(), "Warning: .Foo: bad value  ]0;title  (error 13)\n");
}

TEST_F(TerminalSinkTest, OutputToATerminalWithoutInputStillPaintsInPlaceAndDoesNotWait) {
  // Input from a file or /dev/null, output to the terminal: the status line is painted in place and
  // shows the progress, while a notice is written and passed over.
  ScriptedConsole t("left\n", /*interactive=*/false, /*width=*/80, /*statusInPlace=*/true);
  Attach(t.console);
  ConsoleNotice notice(t.console);
  t.console.ShowStatus("Copying");
  ReportInfo("Migrating the users", 1);
  notice.ShowMessage("Unable to open");
  // Three steps: the status is painted, the notice erases it and writes its own line, then the
  // status is painted again below. ReportInfo adds nothing in between.
  EXPECT_EQ(t.Out(), "\r\x1b[KCopying\r\x1b[KUnable to open\n\r\x1b[KCopying");
  EXPECT_EQ(t.Unread(), "left\n");
}

// On a terminal a notice waits for Enter and leaves the rest of the input; without one, or once the
// input has ended, it is written and passed over.
TEST(ConsoleNotice, WaitsForEnterOnlyOnATerminalWithInputLeft) {
  struct Case {
    const char* what;
    std::string input;
    bool interactive;
    std::vector<std::string> notices;
    std::string out;
    std::string unread;
  };
  // In the first case the empty line is the Enter, and "2" must survive for whoever reads next. In
  // the last case the first notice still prompts, meets the end of input and finishes the prompt's
  // line itself; the second one no longer prompts.
  const std::vector<Case> cases{
      {"on a terminal",
       "\n2\n",
       true,
       {"Unable to open the Users_mdb_lum database on (local)"},
       "Unable to open the Users_mdb_lum database on (local)\n[OK: press Enter] ",
       "2\n"},
      {"without a terminal", "2\n", false, {"first line\nsecond line"}, "first line\nsecond line\n", "2\n"},
      {"after the end of input", "", true, {"one", "two"}, "one\n[OK: press Enter] \ntwo\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole t(c.input, c.interactive);
    ConsoleNotice notice(t.console);
    for (const std::string& text : c.notices) notice.ShowMessage(text);
    EXPECT_EQ(t.Out(), c.out);
    EXPECT_EQ(t.Unread(), c.unread);
  }
}

TEST(ConsoleNotice, InAnUnattendedRunOnATerminalIsWrittenKeptAndNotWaitedFor) {
  ScriptedConsole t("2\n", /*interactive=*/true);
  std::vector<std::string> kept;
  // Attended::No outweighs the interactive console: no prompt is written, "2" stays unread, and
  // the callback receives the text.
  ConsoleNotice notice(
      t.console, [&](std::string_view text) { kept.emplace_back(text); }, ConsoleNotice::Attended::No);
  notice.ShowMessage("There is no base project with ID 7 (Field Service)");
  EXPECT_EQ(t.Out(), "There is no base project with ID 7 (Field Service)\n");
  EXPECT_EQ(kept, std::vector<std::string>{"There is no base project with ID 7 (Field Service)"});
  EXPECT_EQ(t.Unread(), "2\n");
}

TEST(OperatorNotice, ShowMessageGoesToTheInstalledPresenterAndScopesRestore) {
  auto outer = std::make_shared<test::MemoryNotice>();
  OperatorNotice::Install(outer);
  {
    // Takes the presenter's place for this block only. That outer later holds just "outer" shows
    // both that it was bypassed here and that it was put back.
    test::ScopedMemoryNotice inner;
    ShowMessage("inner");
    EXPECT_EQ(inner->Messages(), std::vector<std::string>{"inner"});
  }
  ShowMessage("outer");
  EXPECT_EQ(outer->Messages(), std::vector<std::string>{"outer"});
  // Leaves no presenter behind for the tests that follow.
  OperatorNotice::Install(nullptr);
  EXPECT_EQ(OperatorNotice::Installed(), nullptr);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

using test::ScriptedConsole;

// The status window as the progress of a table copy: a clock the test moves, and a table entry.
class ProgressTest : public ::testing::Test {
 protected:
  // The clock reads now_ through the fixture at each call, so moving now_ also moves time for a
  // window already made.
  std::unique_ptr<StatusWindow> Window(Console& console) {
    return std::make_unique<StatusWindow>(console, [this] { return now_; });
  }
  // Time and counts move before the window is told, so it sees the row as already done. The counts
  // add up over several calls, as they all use table_.
  void Rows(StatusWindow& window, std::int64_t rows, std::chrono::milliseconds each) {
    for (std::int64_t i = 0; i < rows; ++i) {
      now_ += each;
      ++table_.counts.read;
      ++table_.counts.copied;
      window.RowsDone(table_);
    }
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static run::TableReport Table(std::string table, std::int64_t toDo) {
    run::TableReport entry;
    entry.database = "Users_mdb";
    entry.table = std::move(table);
    entry.counts.toDo = toDo;
    return entry;
  }

  // Starts at the clock's epoch; only Rows moves it.
  std::chrono::steady_clock::time_point now_{};
  run::TableReport table_ = Table("tblUser", 40000);
};

TEST_F(ProgressTest, OnATerminalTheTableAndItsCountsAreRepaintedAtLeastTwiceASecond) {
  ScriptedConsole t("", /*interactive=*/true);
  auto window = Window(t.console);
  window->Show();
  window->SetStatusMsg("Importing users...");
  window->TableStarted(table_);
  EXPECT_NE(t.Out().find("Importing users...  Users_mdb.tblUser: 0 of 40,000 rows"), std::string::npos)
      << t.Out();

  // Rows every 100 ms: a repaint at least every 500 ms, not one per row.
  Rows(*window, 20, std::chrono::milliseconds(100));
  const std::size_t paints = Count(t.Out(), " of 40,000 rows");
  // One painting from TableStarted plus one for each 500 ms of the 2,000 ms passed: at least 5,
  // and fewer than the 21 that painting each row would give.
  EXPECT_GE(paints, 1u + 20 * 100 / 500);
  EXPECT_LT(paints, 1u + 20);
  EXPECT_NE(t.Out().find("Users_mdb.tblUser: 18 of 40,000 rows"), std::string::npos);  // 300 ms after 15
  // Many quick rows are painted rarely.
  Rows(*window, 1000, std::chrono::milliseconds(0));
  // The clock stands still at 2,000 ms while read goes from 20 to 1,020, so no repaint falls due.
  EXPECT_EQ(Count(t.Out(), " of 40,000 rows"), paints);

  window->TableEnded(table_);
  // The text from the last carriage return on is the final painting: the label alone, without the
  // counts.
  EXPECT_EQ(t.Out().substr(t.Out().rfind('\r')), "\r\x1b[KImporting users...");
}

TEST(StatusLine, FitsItsColumnsKeepingTheCountsWholeAndCuttingNamesSensibly) {
  struct Case {
    const char* label;
    const char* database;
    const char* table;
    std::int64_t read, toDo;
    int columns;
    const char* expected;
  };
  // The widths are exact. Second case: 20 characters of label, 3 dots, 2 spaces and 54 for names
  // and counts make 79. Third: names and counts take 71, which would leave 3 characters of label
  // after the gap and the dots. Fourth: 85 without a label, so the database name shrinks from 25
  // to 19. Last: 75 characters but 79 bytes in UTF-8, so counting bytes would cut it.
  const Case cases[] = {
      // Everything fits: as it is.
      {"Importing users...", "Users_mdb", "tblUser", 12345, 40000, 79,
       "Importing users...  Users_mdb.tblUser: 12,345 of 40,000 rows"},
      // The label is cut first, at its end.
      {"Copying the record tables of Customer's Requests", "Support01_Dat", "tblRevisionHistory", 1234, 40000,
       79, "Copying the record t...  Support01_Dat.tblRevisionHistory: 1,234 of 40,000 rows"},
      // Too little room for a label worth reading: left out.
      {"Migrating Project... (Customer's Requests)", "Customer's Requests01_Dat", "tblMailIntegrationQueue",
       1234, 40000, 79, "Customer's Requests01_Dat.tblMailIntegrationQueue: 1,234 of 40,000 rows"},
      // Then the database name is cut in the middle, the table name stays whole.
      {"Migrating Project... (Customer's Requests)", "Customer's Requests01_Dat",
       "tblMailIntegrationAttachments", 1234567, 12345678, 79,
       "Customer...ts01_Dat.tblMailIntegrationAttachments: 1,234,567 of 12,345,678 rows"},
      // A table name that is too long on its own is cut in the middle as a whole.
      {"", "Project A01_Dat", "tblAVeryLongTableNameThatAnAdministratorMadeLongAgoForTheArchive", 7, -1, 60,
       "Project A01_Dat.tblAVeryL...MadeLongAgoForTheArchive: 7 rows"},
      // Characters, not bytes, are counted; control characters never reach the terminal.
      {"Migrating Project... (Prüfstand Ö\n)", "Prüfstand Ö01_Dat", "tblDts", 5, 10, 75,
       "Migrating Project... (Prüfstand Ö )  Prüfstand Ö01_Dat.tblDts: 5 of 10 rows"},
  };
  for (const Case& c : cases) {
    run::TableReport table;
    table.database = c.database;
    table.table = c.table;
    table.counts.read = c.read;
    table.counts.toDo = c.toDo;
    const std::string line = StatusWindow::ProgressLine(c.label, table, c.columns);
    EXPECT_EQ(line, c.expected) << c.table;
    EXPECT_LE(Console::Columns(line), c.columns) << line;
  }
}

TEST_F(ProgressTest, OnAnEightyColumnTerminalTheLineNeverWrapsAndEndsWithTheCounts) {
  ScriptedConsole t("", /*interactive=*/true, /*width=*/80);
  auto window = Window(t.console);
  window->Show();
  window->SetStatusMsg("Migrating Project... (Customer's Requests)");
  table_.database = "Customer's Requests01_Dat";
  table_.table = "tblMailIntegrationAttachments";
  window->TableStarted(table_);
  const std::string out = t.Out();
  // Skips the four characters of the erase sequence, leaving only the visible text of the last
  // painting. The limit of 79 keeps the last of the 80 columns free.
  const std::string painted = out.substr(out.rfind("\r\x1b[K") + 4);
  EXPECT_LE(Console::Columns(painted), 79) << painted;
  EXPECT_NE(painted.find("tblMailIntegrationAttachments: 0 of 40,000 rows"), std::string::npos) << painted;
}

TEST_F(ProgressTest, WithoutATerminalALineForTheTableAndForEveryTenthOfALongOne) {
  ScriptedConsole t;
  auto window = Window(t.console);
  window->Show();
  // Makes a tenth 2,000 rows.
  table_.counts.toDo = 20000;
  window->TableStarted(table_);
  Rows(*window, 20000, std::chrono::milliseconds(1));
  window->TableEnded(table_);
  const std::string out = t.Out();
  // rfind with position 0 matches only at the start, so nothing may come before the table's
  // opening line.
  EXPECT_EQ(
      out.rfind("Users_mdb.tblUser: 20,000 rows to copy\nUsers_mdb.tblUser: 2,000 of 20,000 rows (10 %)\n",
                0),
      0u)
      << out;
  // There is no 100 % line; the closing line with its totals takes that place.
  EXPECT_EQ(Count(out, " %)\n"), 9u);  // 10 % to 90 %
  EXPECT_NE(
      out.find("Users_mdb.tblUser: 18,000 of 20,000 rows (90 %)\nUsers_mdb.tblUser: 20,000 rows read, 20,000 "
               "copied, 0 already present, 0 refused\n"),
      std::string::npos)
      << out;

  // A short table: its first and last line only.
  ScriptedConsole s;
  auto other = Window(s.console);
  // An entry of its own, since Rows would advance table_. A tenth of 16 rows is not worth a line,
  // so no percentage is expected.
  run::TableReport small = Table("tblGroup", 16);
  other->TableStarted(small);
  for (int i = 0; i < 16; ++i) {
    ++small.counts.read;
    ++small.counts.copied;
    other->RowsDone(small);
  }
  other->TableEnded(small);
  EXPECT_EQ(s.Out(),
            "Users_mdb.tblGroup: 16 rows to copy\nUsers_mdb.tblGroup: 16 rows read, 16 copied, 0 already "
            "present, 0 refused\n");
}

}  // namespace
}  // namespace tw
