// The platform event log: the two operations the event logger needs (start logging to a target
// file; write a text with an event type).
//
// Where entries go:
//  - syslog (ident "TwLUMToKelvra", facility user; event type 1 -> LOG_ERR, 2 -> LOG_WARNING,
//    4 -> LOG_INFO, others LOG_NOTICE) when the output is automatic and the system log socket
//    /dev/log is there, or when the output is Syslog;
//  - the target file, when the output is File, or automatic without a system log. Each entry is one
//    line "yyyy-MM-dd hh:mm:ss<TAB>Error|Warning|Information|Event n<TAB>text" appended to the file;
//  - a capture in memory while a ScopedCapture lives (tests), and nowhere else.
// The output is automatic unless SetOutput chooses one, or the environment variable TW_EVENTLOG is
// "file" or "syslog". Every function and ScopedCapture may be called from any thread: the log's state
// is kept under one lock, held while an entry is written.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"

namespace tw::eventlog {

enum class Output { Automatic, Syslog, File };

// Starts logging to the target file (a full path). automatic: the output follows the rules above;
// otherwise the file is used whatever the setting.
void StartLogging(const std::string& targetFile, bool automatic = true);
// Writes one entry. False when it could not be written (the file could not be opened, ...).
bool Write(std::string_view text, Long eventType);

void SetOutput(Output output);
// The output in force now (never Automatic: automatic is resolved to Syslog or File).
Output EffectiveOutput();
// The file entries go to in File output ("" before StartLogging).
std::string TargetFile();

// The folder of the default log target: the program's folder when it is writable, else the
// per-user folder $XDG_STATE_HOME/twlumtokelvra or ~/.local/state/twlumtokelvra (created).
std::string DefaultLogFolder();

struct Entry {
  Long eventType = 0;
  std::string text;
};

// --- test seam: for tests only, nothing in the program calls these ---
// Catches every entry in memory for its lifetime instead of writing it anywhere.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<Entry> Entries() const;
  void Clear();
  // Entries for which the predicate is true are refused (Write returns false), to test how
  // callers handle a failing log.
  void FailWhen(std::function<bool(std::string_view text)> predicate);
  // The target file of the last StartLogging while the capture lived.
  std::string StartedTarget() const;
};

}  // namespace tw::eventlog
