/*
 * Filters events by a bit mask and passes the accepted ones to the platform event log, while the
 * caller's error is kept in a snapshot and put back afterwards. The mask and the log mode are
 * shared by the process: the first logger reads the registry, later ones copy the result. The free
 * functions lead to one logger created on demand, and LogCaught first turns the exception in
 * flight into the current error so that there is something to log.
 */
#include "support/event_logger.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>

#include "core/text.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/program.h"
#include "platform/registry/registry.h"

namespace tw {

namespace {

Long gProcessLevel = 0;
Long gLogMode = 0;

// A DWORD of the key; missing or not a DWORD counts as -1.
Long ReadLevelValue(const registry::Key& key, const std::string& name) {
  return key.ReadDword(name).value_or(-1);
}

// Never returns 0, since the constructor takes 0 to mean that the level has not been read yet. A
// stored -1 looks like a missing value: with -1 under the program's name and 2 in the general
// value, the result is 2.
Long ReadConfiguredLevel() {
  auto key = registry::Key::Open(registry::kLocalMachine, "SOFTWARE\\Tarnwick");
  if (!key) return -1;
  Long level = ReadLevelValue(*key, "EventLogLevel_" + platform::ProgramName());
  if (level == -1 || level == 0) level = ReadLevelValue(*key, "EventLogLevel");
  if (level == 0) level = -1;
  return level;
}

std::string DefaultLogTarget() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{}/KF_{:04}-{:02}-{:02}_{:02}.log", eventlog::DefaultLogFolder(), tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour);
}

}  // namespace

CTwEventLogger::CTwEventLogger() {
  // The first instance also sets the log mode to 1, replacing a mode set before it; later
  // instances leave the mode alone.
  if (gProcessLevel == 0) {
    gProcessLevel = ReadConfiguredLevel();
    gLogMode = 1;
  }
  level_ = gProcessLevel;
  // The name is made once, so it carries the hour in which this instance was created, however long
  // it lives.
  target_ = DefaultLogTarget();
  eventlog::StartLogging(target_, true);
}

Long CTwEventLogger::LogMode() {
  return gLogMode;
}
void CTwEventLogger::SetLogMode(Long mode) {
  gLogMode = mode;
}
Long CTwEventLogger::ProcessLevel() {
  return gProcessLevel;
}

void CTwEventLogger::ResetProcessState() {
  gProcessLevel = 0;
  gLogMode = 0;
}

void CTwEventLogger::LogEvent(std::string& strMessage, ErrorInfo* oError, Long& lngEventType,
                              Long& lngCallerLevel) {
  if (lngCallerLevel == 0) lngCallerLevel = 1;
  // This follows the default of 1, so a help context of 0 stays 0, matches no bit below and drops
  // the event.
  if (oError != nullptr && oError->helpFile == "LogLevel") lngCallerLevel = oError->helpContext;
  // A level of 3 admits callers 1 and 2 but drops 4, as 3 & 4 is 0; -1 has all bits set and admits
  // any non-zero level.
  if ((level_ & lngCallerLevel) == 0) return;

  ErrorInfo& current = Err();
  ErrorInfo* captured = nullptr;
  if (oError == nullptr) {
    // With no error object given, the current error is captured only to be restored; the text
    // written is then the bare message.
    if (current.IsSet()) {
      snapshot_.Capture(current);
      captured = &current;
    }
  } else {
    snapshot_.Capture(*oError);
    captured = oError;
  }

  try {
    if (oError != nullptr && snapshot_.HoldsError()) {
      WriteText(fmt::format("{}\tError: #{}\tSource: {}\tDescription: {}", strMessage, snapshot_.Number(),
                            snapshot_.Source(), snapshot_.Description()),
                1);
    } else {
      WriteText(strMessage, lngEventType);
    }
  } catch (...) {
    // If composing or writing the text throws, the mask is opened to everything, for this instance
    // and for those created later.
    level_ = -1;
    gProcessLevel = -1;
  }
  if (captured != nullptr) snapshot_.Restore(*captured);
}

void CTwEventLogger::WriteText(const std::string& text, Long eventType) const {
  if ((gLogMode & (1 | 2 | 4)) == 0) return;
  const Long length = Len(text);
  // Advances by the length actually cut: 2000 characters go out as 908, 908 and 184. The break on
  // an empty piece keeps the loop from standing still.
  for (Long start = 0; start < length;) {
    const std::string piece = Mid(text, start, kPieceLength);
    if (piece.empty()) break;
    try {
      eventlog::Write(piece, eventType);
    } catch (...) {
      // A piece that cannot be written is skipped; the next one is still written.
    }
    start += Len(piece);
  }
}

namespace basEventLogger {

namespace {
std::unique_ptr<CTwEventLogger>& Instance() {
  static std::unique_ptr<CTwEventLogger> logger;
  return logger;
}
}  // namespace

CTwEventLogger& Logger() {
  auto& logger = Instance();
  if (!logger) logger = std::make_unique<CTwEventLogger>();
  return *logger;
}

void LogEvent(std::string& strMessage, ErrorInfo* oError, Long& lngEventType, Long& lngCallerLevel) {
  Logger().LogEvent(strMessage, oError, lngEventType, lngCallerLevel);
}

void LogEvent(std::string_view strMessage, ErrorInfo* oError, Long lngEventType, Long lngCallerLevel) {
  // The member function takes references it may change, so it gets a local copy of the message and
  // this function's own copies of the numbers.
  std::string message(strMessage);
  Logger().LogEvent(message, oError, lngEventType, lngCallerLevel);
}

ErrorInfo LogCaught(std::string_view source, Long eventType, Long callerLevel) {
  const ErrorInfo info = CaptureError();
  LogEvent(source, &Err(), eventType, callerLevel);
  return info;
}

void ResetLogger() {
  // A reference obtained from Logger() earlier is dead after this; the next call to Logger()
  // builds a new instance.
  Instance().reset();
  CTwEventLogger::ResetProcessState();
}

}  // namespace basEventLogger

}  // namespace tw
