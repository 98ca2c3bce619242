// Runs a migration under disk faults and checks that a run after the fault repairs everything.
//
// A Scenario prepares an installation once and runs one migration on a session. FaultTrials takes a
// copy of the prepared databases, runs the migration once without a fault (the reference: its tables
// and its number W of write operations), and then, for each fault kind and each write operation n up
// to W (every n, or every stride-th, see RunAll), starts again from the copy, runs the migration with the fault
// striking at the n-th write, runs it again without a fault, and compares every table of every
// database with the reference. Working tables ("..._LUMMigration") are left out of the comparison:
// each run rebuilds them from what it finds, so after a repaired run they may rightly differ. The
// source (LUM) database files must stay byte for byte as they were.
//
// Another migration joins by writing its own Scenario and calling FaultTrials::RunAll with it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "components/server/server_session.h"
#include "components/test_installation.h"
#include "platform/dbserver/fault_vfs.h"

namespace tw::faults {

class Scenario {
 public:
  virtual ~Scenario() = default;
  // Fills the installation: Kelvra's databases and the LUM databases beside them.
  virtual void Prepare(testing::TestInstallation& installation) = 0;
  // One run of the migration, as the menu starts it, on a connected session.
  virtual void Run(ServerSession& session) = 0;
};

// Every table of every database of a folder: "database.table" -> its definition and its rows (typed,
// sorted), so that two states compare equal exactly when they hold the same.
using DatabaseState = std::map<std::string, std::vector<std::string>>;

inline std::string Hex(const void* data, int size) {
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < size; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

inline DatabaseState ReadState(const std::filesystem::path& folder) {
  DatabaseState state;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".db") files.push_back(entry.path());
  for (const auto& file : files) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      state[file.filename().string()] = {std::string("cannot open: ") + sqlite3_errmsg(db)};
      sqlite3_close(db);
      continue;
    }
    std::vector<std::pair<std::string, std::string>> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' "
                       "ESCAPE '\\' AND name NOT LIKE '%\\_LUMMigration' ESCAPE '\\' ORDER BY name",
                       -1, &list, nullptr);
    while (list && sqlite3_step(list) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
    }
    sqlite3_finalize(list);
    for (const auto& [table, sql] : tables) {
      std::vector<std::string> rows;
      sqlite3_stmt* select = nullptr;
      std::string quoted = "\"";
      for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      quoted += "\"";
      if (sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted).c_str(), -1, &select, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
      }
      int rc = SQLITE_DONE;
      while (select && (rc = sqlite3_step(select)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(select); ++i) {
          if (i) row += '|';
          switch (sqlite3_column_type(select, i)) {
            case SQLITE_NULL: row += "NULL"; break;
            case SQLITE_INTEGER: row += fmt::format("i:{}", sqlite3_column_int64(select, i)); break;
            case SQLITE_FLOAT: row += fmt::format("f:{}", sqlite3_column_double(select, i)); break;
            case SQLITE_TEXT: row += "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, i))); break;
            default: row += "b:" + Hex(sqlite3_column_blob(select, i), sqlite3_column_bytes(select, i)); break;
          }
        }
        rows.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) rows.push_back(std::string("read failed: ") + sqlite3_errmsg(db));
      sqlite3_finalize(select);
      std::sort(rows.begin(), rows.end());
      rows.insert(rows.begin(), sql);
      state[file.stem().string() + "." + table] = std::move(rows);
    }
    sqlite3_close(db);
  }
  return state;
}

// The first difference between two states, for the failure message.
inline std::string FirstDifference(const DatabaseState& expected, const DatabaseState& actual) {
  for (const auto& [table, rows] : expected) {
    auto it = actual.find(table);
    if (it == actual.end()) return table + " is missing";
    if (it->second != rows) {
      const auto& other = it->second;
      for (size_t i = 0; i < std::max(rows.size(), other.size()); ++i) {
        const std::string a = i < rows.size() ? rows[i] : "<none>";
        const std::string b = i < other.size() ? other[i] : "<none>";
        if (a != b) return fmt::format("{} line {}: expected [{}], found [{}]", table, i, a, b);
      }
    }
  }
  for (const auto& [table, rows] : actual)
    if (!expected.count(table)) return table + " is there too";
  return {};
}

inline std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Open files of this process below the folder (a killed run must leave none behind).
inline int OpenFilesBelow(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkEc;
    const auto target = std::filesystem::read_symlink(fd.path(), linkEc);
    if (!linkEc && target.string().rfind(folder.string(), 0) == 0) ++count;
  }
  return count;
}

class FaultTrials {
 public:
  enum class Kind { FailOnce, DiskFull, Kill, Crash };
  static constexpr Kind kKinds[] = {Kind::FailOnce, Kind::DiskFull, Kind::Kill, Kind::Crash};
  static const char* Name(Kind k) {
    switch (k) {
      case Kind::FailOnce: return "a failed write";
      case Kind::DiskFull: return "a full disk";
      case Kind::Kill: return "a killed process";
      default: return "a crash (unsynced writes lost)";
    }
  }

  explicit FaultTrials(Scenario& scenario) : scenario_(scenario), seam_(dbserver::FaultVfs::Install()) {
    scenario_.Prepare(installation_);
    databases_ = installation_.DatabaseFolder();
    pristine_ = installation_.Root() / "pristine";
    std::filesystem::create_directories(pristine_);
    for (const auto& entry : std::filesystem::directory_iterator(databases_))
      std::filesystem::copy(entry.path(), pristine_ / entry.path().filename());
    for (const auto& entry : std::filesystem::directory_iterator(pristine_))
      if (entry.path().filename().string().find("_lum.db") != std::string::npos &&
          entry.path().extension() == ".db")
        sources_[entry.path().filename().string()] = FileBytes(entry.path());
  }

  // The stride between the fault points tried: TW_FAULT_STRIDE when set, 1 when TW_FAULT_ALL is set,
  // else the given default.
  static std::int64_t Stride(std::int64_t fallback) {
    if (const char* all = std::getenv("TW_FAULT_ALL"); all && *all && std::string(all) != "0") return 1;
    if (const char* s = std::getenv("TW_FAULT_STRIDE"); s && std::atoll(s) > 0) return std::atoll(s);
    return fallback;
  }

  // The reference run; returns its number of write operations.
  std::int64_t Reference() {
    Restore();
    seam_.Arm(dbserver::FaultVfs::Fault::None, 0);
    RunOnce();
    const std::int64_t writes = seam_.WriteOperations();
    reference_ = ReadState(databases_);
    return writes;
  }
  const DatabaseState& ReferenceState() const { return reference_; }

  // One trial; adds a failure to the current test naming the kind and point when a check fails.
  void Trial(Kind kind, std::int64_t n) {
    SCOPED_TRACE(fmt::format("{} at write operation {}", Name(kind), n));
    Restore();
    const Long failuresBefore = ErrorReporter::Instance().FailureCount();
    using Fault = dbserver::FaultVfs::Fault;
    const Fault fault = kind == Kind::FailOnce ? Fault::FailOnce : kind == Kind::DiskFull ? Fault::DiskFull : Fault::Kill;
    seam_.Arm(fault, n);
    RunOnce();
    const bool struck = seam_.Struck();
    ASSERT_EQ(OpenFilesBelow(databases_), 0) << "the faulty run left files open";
    if (kind == Kind::Crash) seam_.DropUnsynced();
    seam_.Arm(Fault::None, 0);
    ASSERT_TRUE(struck) << "the fault never struck";
    if (kind == Kind::FailOnce || kind == Kind::DiskFull) {
      // A storage failure is reported, unless nothing was lost by it.
      if (ErrorReporter::Instance().FailureCount() == failuresBefore) {
        const std::string difference = FirstDifference(reference_, ReadState(databases_));
        EXPECT_EQ(difference, "") << "the fault went unreported and left the tables wrong";
      }
    }
    RunOnce();
    EXPECT_EQ(FirstDifference(reference_, ReadState(databases_)), "") << "the next run did not repair the tables";
    for (const auto& [file, bytes] : sources_)
      EXPECT_TRUE(FileBytes(databases_ / file) == bytes) << file << " changed";
    ++trials_;
  }

  // Every kind at every stride-th point up to the reference's writes, the last point always included.
  // The kinds start at points spread over the stride, so that together they try points a stride
  // apart divided by the number of kinds.
  void RunAll(std::int64_t stride) {
    const std::int64_t writes = Reference();
    ASSERT_GT(writes, 0);
    std::int64_t offset = 0;
    for (Kind kind : kKinds) {
      const std::int64_t first = 1 + offset * stride / static_cast<std::int64_t>(std::size(kKinds));
      ++offset;
      std::int64_t last = 0;
      for (std::int64_t n = first; n <= writes; n += stride) {
        Trial(kind, n);
        if (::testing::Test::HasFatalFailure()) return;
        last = n;
      }
      if (last != writes) Trial(kind, writes);
    }
    std::printf("[ fault trials ] %lld write operations per run, %d trials (stride %lld)\n",
                static_cast<long long>(writes), trials_, static_cast<long long>(stride));
  }

  // A run from the prepared databases as damage() leaves them (a half-done state, say): it reports no
  // failure and ends with the reference's tables. Call Reference() first.
  void RunFrom(const std::function<void(ServerSession&)>& damage) {
    Restore();
    {
      auto session = std::make_shared<ServerSession>();
      session->Connect(installation_.ServerPath());
      damage(*session);
      session->Close();
    }
    const Long failuresBefore = ErrorReporter::Instance().FailureCount();
    RunOnce();
    EXPECT_EQ(ErrorReporter::Instance().FailureCount(), failuresBefore);
    EXPECT_EQ(FirstDifference(reference_, ReadState(databases_)), "");
  }

  testing::TestInstallation& Installation() { return installation_; }
  const std::filesystem::path& Databases() const { return databases_; }
  int TrialsRun() const { return trials_; }

 private:
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(databases_)) std::filesystem::remove(entry.path());
    for (const auto& entry : std::filesystem::directory_iterator(pristine_))
      std::filesystem::copy(entry.path(), databases_ / entry.path().filename());
  }

  // A run against a new session. A killed run may end anywhere: what it throws is its death.
  void RunOnce() {
    auto session = std::make_shared<ServerSession>();
    try {
      session->Connect(installation_.ServerPath());
      scenario_.Run(*session);
    } catch (...) {
      if (!seam_.Struck()) throw;
    }
    session->Close();
  }

  Scenario& scenario_;
  dbserver::FaultVfs& seam_;
  ScopedMemoryNotice notices_;
  testing::TestInstallation installation_;
  std::filesystem::path databases_;
  std::filesystem::path pristine_;
  std::map<std::string, std::string> sources_;
  DatabaseState reference_;
  int trials_ = 0;
};

}  // namespace tw::faults
