#include "shell/console.h"

#include <gtest/gtest.h>

#include "shell/status_window.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using test::ScriptedConsole;

TEST(ConsoleFitLine, MakesOneSafeLineOfAtMostTheWidth) {
  struct Case {
    const char* name;
    std::string text;
    int columns;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"short text unchanged", "Copying tblUser", 20, "Copying tblUser"},
      {"cut to the width", "abcdefghij", 4, "abcd"},
      {"line ends and tabs become spaces", "a\r\nb\tc", 10, "a  b c"},
      {"escape sequences are defused", "x\x1b[2Jy", 10, "x [2Jy"},
      {"multi-byte characters are not split", "\xc3\xa4\xc3\xb6\xc3\xbc", 2, "\xc3\xa4\xc3\xb6"},
      {"a four-byte character counts once",
       "\xf0\x9f\x98\x80"
       "ab",
       2,
       "\xf0\x9f\x98\x80"
       "a"},
      {"a stray byte is shown as ?",
       std::string("a\xff"
                   "b"),
       10, "a?b"},
      {"a cut-off sequence at the end", std::string("ab\xc3"), 10, "ab?"},
      {"C1 control characters become spaces",
       "a\xc2\x9b"
       "b",
       10, "a b"},
      {"no room", "abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Console::FitLine(c.text, c.columns), c.expected) << c.name;
  }
}

TEST(ConsoleStatus, InteractiveRepaintsOneLineInPlace) {
  ScriptedConsole t("", /*interactive=*/true, /*width=*/11);
  t.console.ShowStatus("first");
  t.console.ShowStatus("a much longer second message");
  t.console.ClearStatus();
  // Carriage return and clear-to-end before each paint; the text cut to width - 1 columns so the
  // cursor never wraps to a new line.
  EXPECT_EQ(t.Out(), "\r\x1b[Kfirst\r\x1b[Ka much lon\r\x1b[K");
  EXPECT_EQ(t.Out().find('\n'), std::string::npos);
}

TEST(ConsoleStatus, LinesWrittenWhileItShowsGoAboveIt) {
  ScriptedConsole t("", true, 80);
  t.console.ShowStatus("Copying tblUser");
  t.console.WriteErrorLine("Warning: .MigrateUsersDB");
  t.console.WriteLine("a line");
  EXPECT_EQ(t.Err(), "Warning: .MigrateUsersDB\n");
  EXPECT_EQ(t.Out(),
            "\r\x1b[KCopying tblUser"    // painted
            "\r\x1b[K"                   // cleared for the error line
            "\r\x1b[KCopying tblUser"    // painted again below it
            "\r\x1b[Ka line\n"           // the output line takes its place
            "\r\x1b[KCopying tblUser");  // and the status line follows
}

TEST(ConsoleStatus, WithoutTerminalEveryMessageIsALine) {
  ScriptedConsole t("", false);
  t.console.ShowStatus("first");
  t.console.ShowStatus("second\nhalf");
  t.console.WriteLine("between");
  t.console.ClearStatus();
  EXPECT_EQ(t.Out(), "first\nsecond half\nbetween\n");
}

TEST(ConsolePrompt, ReadsLinesAndReportsTheEndOfInput) {
  ScriptedConsole t("one\r\ntwo\n", false);
  std::string line;
  ASSERT_TRUE(t.console.Prompt("Choice: ", line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(t.console.PromptSecret("Password: ", line));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(t.console.Prompt("Choice: ", line));
  EXPECT_EQ(line, "");
  // The secret is never written back; without a terminal the line end follows the prompt.
  EXPECT_EQ(t.Out(), "Choice: Password: \nChoice: \n");
}

TEST(ConsolePrompt, StatusLineIsPutBackAfterAPrompt) {
  ScriptedConsole t("\n", true, 80);
  t.console.ShowStatus("Busy");
  std::string line;
  ASSERT_TRUE(t.console.Prompt("Press Enter ", line));
  EXPECT_EQ(t.Out(), "\r\x1b[KBusy\r\x1b[KPress Enter \r\x1b[KBusy");
}

TEST(StatusWindow, LabelIsEmptyAtFirstAndUnloadTakesTheLineAway) {
  ScriptedConsole t("", true, 80);
  {
    StatusWindow window(t.console);
    window.Show();
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(window.Caption(), "");
    EXPECT_EQ(t.Out(), "");  // nothing to paint yet
    window.SetStatusMsg("Copying users");
    EXPECT_EQ(window.Caption(), "Copying users");
    EXPECT_TRUE(t.console.StatusShown());
    // Destroyed without Unload: the line goes all the same.
  }
  EXPECT_FALSE(t.console.StatusShown());
  EXPECT_EQ(t.Out(), "\r\x1b[KCopying users\r\x1b[K");
}

}  // namespace
}  // namespace tw
