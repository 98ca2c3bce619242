// What the shell needs from the layers below beyond their published interfaces, kept in one place:
// the registry file to read, the server's error log (its path and level mask), the session the
// migrations work with, and the migrations this build contains.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "components/server/server_session.h"
#include "core/variant.h"
#include "shell/bas_main.h"

namespace tw {

// Makes the registry reader read the values from this exported registry file.
void UseRegistryFile(const std::filesystem::path& file);
// A registry value as text (absent: empty).
std::string ReadRegistryText(Long hive, const std::string& keyPath, const std::string& subkey,
                             const std::string& valueName);

// The file the session's error log writes to.
std::filesystem::path ServerLogPath(const ServerSession& session);
// Sets the level mask of the reports the session's error log keeps. False when it cannot be set.
bool SetServerLogMask(ServerSession& session, Long mask);
// True when the session writes its error log (the file could be opened).
bool ServerLogWritten(const ServerSession& session);
// Writes a line into the session's error log whatever its level mask, without the error reporter (so
// that the terminal does not show it a second time). Nothing happens when there is no log.
void WriteToServerLog(const ServerSession& session, Long eventType, std::string_view text);

// Hands the process's session to the migration module, which reads the server through it.
void ShareSessionWithMigrations(const ServerSessionPtr& session);

// The migrations of this build (an empty entry: not built).
basMain::MigrationTable BuiltMigrations();

}  // namespace tw
