/*
 * Checks which events reach the captured log, and with what text and type, as the registry, the
 * log mode and a passed error object decide. The first logger reads the process level from the
 * values given to UseRegistry, and later loggers share it until ResetProcessState. A logger's
 * LogEvent can change the level variable of its caller, so those tests pass named variables, while
 * basEventLogger::LogEvent also takes literals.
 */
#include "support/event_logger.h"

#include <regex>

#include "support_fixture.h"

namespace tw {
namespace {

using EventLoggerTest = test::SupportTest;

TEST_F(EventLoggerTest, WithoutRegistryKeyEverythingIsWritten) {
  CTwEventLogger logger;
  // Level -1 has all bits set, so even the event of level 128 below is written.
  EXPECT_EQ(logger.Level(), -1);
  EXPECT_EQ(CTwEventLogger::LogMode(), 1);
  std::string text = "trace line";
  Long type = 4, level = 128;
  logger.LogEvent(text, nullptr, type, level);
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].text, "trace line");
  EXPECT_EQ(Entries()[0].eventType, 4);
}

TEST_F(EventLoggerTest, ProgramValueZeroFallsBackToGeneralLevel) {
  UseRegistry("\"EventLogLevel_TwLUMToKelvra\"=dword:00000000\r\n\"EventLogLevel\"=dword:00000004\r\n");
  CTwEventLogger logger;
  EXPECT_EQ(logger.Level(), 4);
  // The level is no threshold but a set of bits: 1 & 4 is 0, so this event is dropped although 1
  // is less than 4.
  basEventLogger::LogEvent("level 1 event", nullptr, 2, 1);  // the module's logger reads the same level
  basEventLogger::LogEvent("level 4 event", nullptr, 2, 4);
  EXPECT_EQ(Texts(), std::vector<std::string>{"level 4 event"});
}

TEST_F(EventLoggerTest, LevelSelection) {
  struct Case {
    const char* values;
    Long level;
  };
  // The program's own value wins when it is above zero, so 2 beats 4. As a Long, dword:ffffffff is
  // -1, which is passed over like 0, and the general value 4 is taken. When that is 0 or absent
  // too, the level is -1. 0x81 shows that combined bits are kept as they are.
  const Case cases[] = {
      {"\"EventLogLevel_TwLUMToKelvra\"=dword:00000002\r\n\"EventLogLevel\"=dword:00000004\r\n", 2},
      {"\"EventLogLevel\"=dword:00000081\r\n", 0x81},
      {"\"EventLogLevel_TwLUMToKelvra\"=dword:ffffffff\r\n\"EventLogLevel\"=dword:00000004\r\n", 4},
      {"\"EventLogLevel_TwLUMToKelvra\"=dword:00000000\r\n\"EventLogLevel\"=dword:00000000\r\n", -1},
      {"\"EventLogLevel_TwLUMToKelvra\"=\"8\"\r\n", -1},  // not a DWORD: unreadable
      {"\"EventLogLevel_OtherProgram\"=dword:00000008\r\n", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    UseRegistry(c.values);
    // Without the reset the level found for the previous case would stay in force and the new
    // registry values would not be read.
    CTwEventLogger::ResetProcessState();
    CTwEventLogger logger;
    EXPECT_EQ(logger.Level(), c.level) << c.values;
    EXPECT_EQ(CTwEventLogger::ProcessLevel(), c.level);
  }
}

TEST_F(EventLoggerTest, LevelIsReadOncePerProcess) {
  UseRegistry("\"EventLogLevel\"=dword:00000004\r\n");
  CTwEventLogger first;
  UseRegistry("\"EventLogLevel\"=dword:00000001\r\n");
  // The registry now says 1, but the value 4 read by the first logger still holds for the process.
  CTwEventLogger second;
  EXPECT_EQ(second.Level(), 4);
  second.SetLevel(1);  // an instance's own level, not the process's
  CTwEventLogger third;
  EXPECT_EQ(third.Level(), 4);
  EXPECT_EQ(first.Level(), 4);
}

TEST_F(EventLoggerTest, CallerLevelZeroCountsAsOne) {
  UseRegistry("\"EventLogLevel\"=dword:00000001\r\n");
  CTwEventLogger logger;
  std::string text = "written";
  // Level 0 has no bit in common with any filter and would be dropped; counted as 1 it passes the
  // level set above.
  Long type = 4, level = 0;
  logger.LogEvent(text, nullptr, type, level);
  EXPECT_EQ(level, 1);  // the caller sees the change
  EXPECT_EQ(Texts(), std::vector<std::string>{"written"});
}

TEST_F(EventLoggerTest, ErrorWithLogLevelHelpFileGivesCallerLevel) {
  UseRegistry("\"EventLogLevel\"=dword:00000002\r\n");
  CTwEventLogger logger;
  // With "LogLevel" as the help file, the help context 2 is taken as the event level. It replaces
  // the caller's 1, which the registry level 2 would have dropped.
  ErrorInfo e{1001, "src", "custom", "LogLevel", 2};
  std::string text = "with level 2";
  Long type = 2, level = 1;
  logger.LogEvent(text, &e, type, level);
  EXPECT_EQ(level, 2);
  ASSERT_EQ(Entries().size(), 1u);
  e.helpContext = 1;
  // The variable level still holds 2 from the first call, so only the help context, now 1, can
  // cause this event to be filtered.
  logger.LogEvent(text, &e, type, level);
  EXPECT_EQ(Entries().size(), 1u);  // level 1 is filtered
}

TEST_F(EventLoggerTest, LongTextIsWrittenInPiecesOf908) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  basEventLogger::LogEvent(text, nullptr, 4, 1);
  const auto entries = Entries();
  // 2000 characters give 908 + 908 + 184, and joined in order the pieces must give back the text
  // without loss or overlap.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text.size(), 908u);
  EXPECT_EQ(entries[1].text.size(), 908u);
  EXPECT_EQ(entries[2].text.size(), 184u);
  EXPECT_EQ(entries[0].text + entries[1].text + entries[2].text, text);
  for (const auto& e : entries) EXPECT_EQ(e.eventType, 4);
}

TEST_F(EventLoggerTest, PiecesCountUtf16UnitsAndKeepCharactersWhole) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\xC3\xA9";  // é, one unit, two bytes
  basEventLogger::LogEvent(text, nullptr, 4, 1);
  const auto entries = Entries();
  // The 1000 units split into 908 and 92, and the captured text holds two bytes for each. Counting
  // the 2000 bytes instead would give three pieces and could cut a character in half.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text.size(), 908u * 2);
  EXPECT_EQ(entries[1].text.size(), 92u * 2);
}

TEST_F(EventLoggerTest, FailingPieceIsSkippedAndTheRestWritten) {
  const std::string text = std::string(908, 'x') + std::string(908, 'y') + "tail";
  // Only the first piece starts with x, so only that write fails. The failure must neither reach
  // the caller nor stop the loop over the remaining pieces.
  capture.FailWhen([](std::string_view piece) { return piece.front() == 'x'; });
  basEventLogger::LogEvent(text, nullptr, 4, 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{std::string(908, 'y'), "tail"}));
}

TEST_F(EventLoggerTest, EmptyTextWritesNothing) {
  basEventLogger::LogEvent("", nullptr, 4, 1);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(EventLoggerTest, ErrorObjectIsWrittenAsErrorAndLeftUnchanged) {
  ErrorInfo e{53, "basFileUtils", "File not found", "", 0};
  std::string text = ".GetBodyFromTextFile, File:/x";
  Long type = 2, level = 1;
  // The error's number, source and description are appended to the text, separated by tabs, and
  // the entry gets type 1 although the caller passed 2.
  basEventLogger::LogEvent(text, &e, type, level);
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].text,
            ".GetBodyFromTextFile, File:/x\tError: #53\tSource: basFileUtils\tDescription: File not found");
  EXPECT_EQ(Entries()[0].eventType, 1);
  EXPECT_EQ(e.number, 53);
  EXPECT_EQ(e.source, "basFileUtils");
  EXPECT_EQ(e.description, "File not found");
}

TEST_F(EventLoggerTest, ErrorObjectWithoutErrorWritesOnlyTheMessage) {
  ErrorInfo none;
  // A default ErrorInfo counts as no error: nothing is appended and the caller's type 2 stays.
  basEventLogger::LogEvent("just the message", &none, 2, 1);
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].text, "just the message");
  EXPECT_EQ(Entries()[0].eventType, 2);
}

TEST_F(EventLoggerTest, CurrentErrorSurvivesLoggingWithoutErrorObject) {
  // A caller may log while it is still handling an error, so LogEvent must leave Err() as it found
  // it.
  Err() = ErrorInfo{13, "caller", "Type mismatch", "", 0};
  basEventLogger::LogEvent("information", nullptr, 4, 1);
  EXPECT_EQ(Err().number, 13);
  EXPECT_EQ(Err().source, "caller");
  EXPECT_EQ(Err().description, "Type mismatch");
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].text, "information");  // the current error is not written
}

TEST_F(EventLoggerTest, LogModeWithoutEventLogBitsWritesNothing) {
  CTwEventLogger logger;
  // Mode 8 alone selects no event log output, whereas 2 does, as does the initial mode 1. The mode
  // is static, so the existing logger follows each change.
  CTwEventLogger::SetLogMode(8);
  std::string text = "not written";
  Long type = 4, level = 1;
  logger.LogEvent(text, nullptr, type, level);
  EXPECT_TRUE(Entries().empty());
  CTwEventLogger::SetLogMode(2);
  logger.LogEvent(text, nullptr, type, level);
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(EventLoggerTest, StartsLoggingToTheDefaultTarget) {
  CTwEventLogger logger;
  EXPECT_EQ(capture.StartedTarget(), logger.DefaultTarget());
  // The name carries the date and a two-digit hour from 00 to 23, so the target depends on the
  // time at which the logger starts.
  const std::regex form(R"(.+/KF_\d{4}-\d\d-\d\d_([01]\d|2[0-3])\.log)");
  EXPECT_TRUE(std::regex_match(logger.DefaultTarget(), form)) << logger.DefaultTarget();
  // rfind with start 0 can match only at the very beginning, so this tests the prefix.
  EXPECT_EQ(logger.DefaultTarget().rfind(eventlog::DefaultLogFolder() + "/KF_", 0), 0u);
}

}  // namespace
}  // namespace tw
