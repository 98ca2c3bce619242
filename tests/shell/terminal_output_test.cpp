#include "shell/terminal_output.h"

#include <gtest/gtest.h>

#include <memory>

#include "components/helpers/operator_notice.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using testing_support::ScriptedConsole;

class TerminalSinkTest : public ::testing::Test {
 protected:
  void Attach(Console& console) {
    sink_ = std::make_shared<TerminalSink>(console);
    ErrorReporter::Instance().AddSink(sink_);
  }
  void TearDown() override {
    ErrorReporter::Instance().RemoveSink(sink_);
    ErrorReporter::Instance().ResetFailureCount();
  }
  std::shared_ptr<TerminalSink> sink_;
};

TEST_F(TerminalSinkTest, WithoutTerminalShowsFailuresAndProgressButNoDetails) {
  ScriptedConsole t;
  Attach(t.console);
  ErrorInfo e{-2147217900, "Microsoft OLE DB", "Invalid object name 'tblUser_lum'.", "", 0};
  ReportInfo("Migrating the users", 1);
  ErrorReporter::Instance().ReportError(".MigrateUsersDB, @Line#40", &e, kEventWarning, 1);
  ReportInfo("one changed value", 32);
  ReportInfo("'CTwValueMapping' instance 1 created", 64);
  ReportInfo("trace", 128);
  ErrorReporter::Instance().ReportError("A plain error", nullptr, kEventError, 1);

  EXPECT_EQ(t.Out(), "Migrating the users\n");
  EXPECT_EQ(t.Err(),
            "Warning: .MigrateUsersDB, @Line#40: Invalid object name 'tblUser_lum'. (error -2147217900, "
            "Microsoft OLE DB)\n"
            "Error: A plain error\n");
}

TEST_F(TerminalSinkTest, OnATerminalTheStatusLineShowsProgressInstead) {
  ScriptedConsole t("", /*interactive=*/true);
  Attach(t.console);
  ReportInfo("Migrating the users", 1);
  EXPECT_EQ(t.Out(), "");
  ErrorInfo e{5, "", "Invalid procedure call or argument", "", 0};
  ErrorReporter::Instance().ReportError(".Main", &e, kEventWarning, 1);
  EXPECT_EQ(t.Err(), "Warning: .Main: Invalid procedure call or argument (error 5)\n");
}

TEST_F(TerminalSinkTest, FailureTextsCannotControlTheTerminal) {
  ScriptedConsole t;
  Attach(t.console);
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
  EXPECT_EQ(t.Out(), "\r\x1b[KCopying\r\x1b[KUnable to open\n\r\x1b[KCopying");
  EXPECT_EQ(t.Unread(), "left\n");
}

TEST(ConsoleNotice, OnATerminalWaitsForEnterAndLeavesTheRestOfTheInput) {
  ScriptedConsole t("\n2\n", /*interactive=*/true);
  ConsoleNotice notice(t.console);
  notice.ShowMessage("Unable to open the Users_mdb_lum database on (local)");
  EXPECT_EQ(t.Out(), "Unable to open the Users_mdb_lum database on (local)\n[OK: press Enter] ");
  EXPECT_EQ(t.Unread(), "2\n");
}

TEST(ConsoleNotice, WithoutTerminalIsWrittenAndPassedOver) {
  ScriptedConsole t("2\n", /*interactive=*/false);
  ConsoleNotice notice(t.console);
  notice.ShowMessage("first line\nsecond line");
  EXPECT_EQ(t.Out(), "first line\nsecond line\n");
  EXPECT_EQ(t.Unread(), "2\n");
}

TEST(ConsoleNotice, AfterTheEndOfInputNoticesNoLongerWait) {
  ScriptedConsole t("", /*interactive=*/true);
  ConsoleNotice notice(t.console);
  notice.ShowMessage("one");
  notice.ShowMessage("two");
  EXPECT_EQ(t.Out(), "one\n[OK: press Enter] \ntwo\n");
}

TEST(OperatorNotice, ShowMessageGoesToTheInstalledPresenterAndScopesRestore) {
  auto outer = std::make_shared<MemoryNotice>();
  OperatorNotice::Install(outer);
  {
    ScopedMemoryNotice inner;
    ShowMessage("inner");
    EXPECT_EQ(inner->Messages(), std::vector<std::string>{"inner"});
  }
  ShowMessage("outer");
  EXPECT_EQ(outer->Messages(), std::vector<std::string>{"outer"});
  OperatorNotice::Install(nullptr);
  EXPECT_EQ(OperatorNotice::Installed(), nullptr);
}

}  // namespace
}  // namespace tw
