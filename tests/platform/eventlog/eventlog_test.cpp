/*
 * Exercises the event log through its free functions: StartLogging names the target, SetOutput
 * picks the kind of output and Write returns whether an entry was accepted. The chosen output and
 * target persist between calls, so a test sets both before it writes. Entries are checked either
 * in memory through ScopedCapture or by reading back a file in a temporary folder. The last tests
 * cover the folder and program name that serve as defaults.
 */
#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "common/temp_folder.h"
#include "platform/eventlog/program.h"

namespace tw::eventlog {
namespace {

// The capture has to exist before StartLogging, since the path is made up and nothing should be
// written there. A refused entry makes Write return false and isn't recorded, which leaves two
// entries out of three.
TEST(EventLogTest, CaptureKeepsEntriesAndCanRefuseThem) {
  ScopedCapture capture;
  StartLogging("/somewhere/KF_2024-03-05_14.log", true);
  EXPECT_EQ(capture.StartedTarget(), "/somewhere/KF_2024-03-05_14.log");
  EXPECT_TRUE(Write("first", 4));
  capture.FailWhen([](std::string_view t) { return t == "refused"; });
  EXPECT_FALSE(Write("refused", 2));
  EXPECT_TRUE(Write("second", 1));
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "first");
  EXPECT_EQ(entries[0].eventType, 4);
  EXPECT_EQ(entries[1].text, "second");
  EXPECT_EQ(entries[1].eventType, 1);
}

class EventLogFileTest : public ::testing::Test {
 protected:
  // The output setting outlives a test, so it is put back here, even after a failed assertion, to
  // keep the next test from inheriting File or Syslog.
  void TearDown() override { SetOutput(Output::Automatic); }
  test::TempFolder tmp;
};

TEST_F(EventLogFileTest, FileOutputAppendsOneLinePerEntry) {
  SetOutput(Output::File);
  EXPECT_EQ(EffectiveOutput(), Output::File);
  const std::string target = tmp / "KF_2024-03-05_14.log";
  StartLogging(target, true);
  EXPECT_EQ(TargetFile(), target);
  // The text contains a tab of its own, which must reach the file unchanged beside the tabs that
  // separate the fields.
  EXPECT_TRUE(Write(".TwStrMan_SurroundString, Line#10\tError: #5", 1));
  EXPECT_TRUE(Write("warning text", 2));
  EXPECT_TRUE(Write("info text", 4));
  EXPECT_TRUE(Write("other", 8));
  const std::string content = test::ReadFile(target);
  const std::regex form(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\tError\t\.TwStrMan_SurroundString, Line#10\tError: #5\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\tWarning\twarning text\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\tInformation\tinfo text\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\tEvent 8\tother\n)");
  // regex_match has to cover the whole content, so an extra, missing or reordered line fails. Type
  // 8 has no name of its own here and appears as "Event 8".
  EXPECT_TRUE(std::regex_match(content, form)) << content;
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // for its owner alone
}

// Passing false forces the file without overwriting the setting: the later start with true brings
// Syslog back into effect without another SetOutput.
TEST_F(EventLogFileTest, NonAutomaticStartWritesTheFileWhateverTheSetting) {
  SetOutput(Output::Syslog);
  const std::string target = tmp / "forced.log";
  StartLogging(target, false);
  EXPECT_EQ(EffectiveOutput(), Output::File);
  EXPECT_TRUE(Write("to the file", 4));
  EXPECT_NE(test::ReadFile(target).find("to the file"), std::string::npos);
  StartLogging(target, true);  // back to automatic
  EXPECT_EQ(EffectiveOutput(), Output::Syslog);
}

TEST_F(EventLogFileTest, UnwritableTargetFails) {
  SetOutput(Output::File);
  // The folders don't exist. StartLogging reports nothing, so the failure first shows in the
  // result of Write.
  StartLogging(tmp / "no/such/folder/x.log", true);
  EXPECT_FALSE(Write("lost", 4));
}

TEST(EventLogFolderTest, DefaultFolderIsTheProgramsFolderWhenWritable) {
  // The test program's folder (the build tree) is writable.
  EXPECT_EQ(DefaultLogFolder(), platform::ProgramFolder());
  // Without this check, two empty paths would count as equal above and the test would pass.
  EXPECT_FALSE(platform::ProgramFolder().empty());
}

TEST(ProgramTest, NameWithoutExtensionAndOverride) {
  // This is the name of the test executable, so renaming that target means changing the expected
  // text here and below.
  EXPECT_EQ(platform::ProgramName(), "tw_platform_tests");
  platform::SetProgramName("TwLUMToKelvra");
  EXPECT_EQ(platform::ProgramName(), "TwLUMToKelvra");
  platform::SetProgramName("");
  EXPECT_EQ(platform::ProgramName(), "tw_platform_tests");
}

}  // namespace
}  // namespace tw::eventlog
