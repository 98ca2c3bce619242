// The support library's event logger: filters events by a level mask read once per process from the
// registry, keeps the caller's error intact while it writes, and writes accepted events to the
// platform event log (platform/eventlog) in pieces of at most 908 characters.
//
// Level: HKEY_LOCAL_MACHINE "SOFTWARE\Tarnwick", DWORD "EventLogLevel_" + the executable's name
// without extension (for the shipped program "EventLogLevel_TwLUMToKelvra"), else "EventLogLevel";
// -1 (everything) when neither gives a non-zero value or the key is missing.
#pragma once

#include <string>
#include <string_view>

#include "components/helpers/error_snapshot.h"
#include "core/error.h"

namespace tw {

class CTwEventLogger {
 public:
  static constexpr Long kPieceLength = 908;

  CTwEventLogger();

  // Writes the event when Level admits the caller's level (0 counts as 1, and the caller's variable
  // becomes 1). An error object whose help file is "LogLevel" gives the caller level in its help
  // context. With an error object that holds an error, the text written is the message, then
  // "\tError: #" number "\tSource: " source "\tDescription: " description, with event type 1.
  // The caller's error (oError, or the current error when oError is null) is unchanged afterwards.
  // Raises nothing.
  void LogEvent(std::string& strMessage, ErrorInfo* oError, Long& lngEventType, Long& lngCallerLevel);

  Long Level() const { return level_; }
  void SetLevel(Long level) { level_ = level; }
  // Shared by all instances: bit 1, 2 or 4 set sends events to the platform event log.
  static Long LogMode();
  static void SetLogMode(Long mode);

  // The file this instance started the platform's logging with: the default log folder
  // (eventlog::DefaultLogFolder), "/KF_", local date and hour "yyyy-MM-dd_hh", ".log".
  const std::string& DefaultTarget() const { return target_; }

  // The process-wide level (0 until the first instance read it).
  static Long ProcessLevel();
  // --- test seam: for tests only, nothing in the program calls these ---
  // Forgets the process-wide level and LogMode, so that the next instance reads the registry again.
  static void ResetProcessState();

 private:
  // Hands the text to the platform event log in pieces; a failing piece is skipped.
  void WriteText(const std::string& text, Long eventType) const;

  Long level_ = 0;
  ErrorSnapshot snapshot_;
  std::string target_;
};

// The process's one logger and the procedure the support library reports through.
namespace basEventLogger {

// The logger, created on the first call.
CTwEventLogger& Logger();
void LogEvent(std::string& strMessage, ErrorInfo* oError, Long& lngEventType, Long& lngCallerLevel);
// The same for callers that pass texts and numbers directly.
void LogEvent(std::string_view strMessage, ErrorInfo* oError, Long lngEventType, Long lngCallerLevel);
// Inside a catch block: makes the failure in flight the current error (CaptureError), logs it with
// the source text and returns it (for RaiseAgain).
ErrorInfo LogCaught(std::string_view source, Long eventType = 2, Long callerLevel = 1);
// --- test seam: for tests only, nothing in the program calls these ---
// Releases the process's logger and forgets the process-wide level.
void ResetLogger();

}  // namespace basEventLogger

}  // namespace tw
