#include "sample_installation.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "components/server/db_table_tool.h"
#include "components/server/installation_builder.h"
#include "components/server/logon_manager.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"

namespace tw::sample {

namespace {

// ----------------------------------------------------------------------------------------------------
// Deterministic choices: the engine is fully specified by the language, and the helpers below use no
// distribution whose results differ between library implementations.

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  // A whole number from lo to hi, both included.
  Long Between(Long lo, Long hi) {
    if (hi <= lo) return lo;
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    return static_cast<Long>(lo + static_cast<std::int64_t>(engine_() % span));
  }
  bool Percent(Long percent) { return Between(1, 100) <= percent; }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Between(0, static_cast<Long>(N) - 1))];
  }
  std::uint64_t Next() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

constexpr std::array<std::string_view, 24> kFirstNames = {
    "Anna",  "Bernd",  "Chiara", "Dmitri", "Elena", "Farid",  "Greta",  "Hiroshi", "Ines", "Jürgen", "Kofi",   "Lena",
    "Mateo", "Nadia",  "Ólafur", "Priya",  "Quinn", "Rosa",   "Sven",   "Tamsin",  "Umar", "Vera",   "Wiebke", "Zoë"};
constexpr std::array<std::string_view, 20> kLastNames = {
    "Adeyemi", "Berger",  "Castillo", "Dubois",  "Eriksen", "Fischer", "García", "Horvat",  "Ivanova", "Jensen",
    "Kowalski", "Lindqvist", "Moreau", "Nakamura", "O'Neill", "Petrov", "Rossi",  "Schmidt", "Tanaka",  "Van Dijk"};
constexpr std::array<std::string_view, 10> kFieldNames = {"tFirstName", "tLastName", "tEmail",   "fDisabled",
                                                          "nAuthentication", "tLoginName", "fAdministrator",
                                                          "tPhone", "tDepartment", "tTitle"};
constexpr std::array<std::string_view, 12> kTeamWords = {"North",  "South",   "Harbour", "Summit", "Delta", "Orbit",
                                                         "Meadow", "Granite", "Beacon",  "Atlas",  "Cedar", "Lumen"};
constexpr std::array<std::string_view, 8> kFileKinds = {"cv.pdf",        "photo.jpg",  "contract.docx", "notes.txt",
                                                        "signature.png", "badge.jpg", "certificate.pdf", "vcard.vcf"};

// The built-in users both products share (IDs 1 to 17).
constexpr std::array<std::string_view, 17> kBuiltInLogins = {
    "admin",  "guest",   "system", "scheduler", "mailer", "webservice", "reports", "import",   "export",
    "sla",    "escalation", "archive", "api",    "sync",   "audit",      "backup",  "anonymous"};

// ----------------------------------------------------------------------------------------------------
// SQL literals.

std::string Int(std::int64_t v) { return std::to_string(v); }
std::string Str(std::string_view s) { return "N" + QuoteLiteral(s); }
constexpr const char* kNull = "NULL";

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// A point in time between 2015 and 2023, as the database server takes it.
std::string When(Dice& dice) {
  return Str(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", dice.Between(2015, 2023), dice.Between(1, 12),
                         dice.Between(1, 28), dice.Between(7, 19), dice.Between(0, 59), dice.Between(0, 59)));
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (i + 1 < bytes.size()) out += kAlphabet[(n >> 6) & 63];
  }
  return out;  // without padding, as the encoded hash form writes it
}

std::vector<std::uint8_t> RandomBytes(Dice& dice, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(dice.Next() & 0xFF);
  return bytes;
}

// A hash in the encoded argon2id form over a random salt and digest: it looks like every other stored
// hash, and no password matches it. Computing real hashes for thousands of users would take hours.
std::string UnusableHash(Dice& dice) {
  return "$argon2id$v=19$m=65536,t=2,p=1$" + Base64(RandomBytes(dice, 16)) + "$" + Base64(RandomBytes(dice, 32));
}

// ----------------------------------------------------------------------------------------------------
// Rows written in batches of multi-row INSERT statements inside one transaction per table.

class BatchInsert {
 public:
  BatchInsert(ado::ConnectionPtr connection, std::string table, std::vector<std::string> columns)
      : connection_(std::move(connection)), table_(std::move(table)), columns_(std::move(columns)) {
    head_ = "INSERT INTO " + BracketName(table_) + " (";
    for (std::size_t i = 0; i < columns_.size(); ++i) head_ += (i ? ", " : "") + BracketName(columns_[i]);
    head_ += ") VALUES ";
    connection_->BeginTrans();
  }
  ~BatchInsert() {
    if (!done_) {
      try {
        connection_->RollbackTrans();
      } catch (...) {
      }
    }
  }
  BatchInsert(const BatchInsert&) = delete;
  BatchInsert& operator=(const BatchInsert&) = delete;

  void Row(const std::vector<std::string>& literals) {
    if (literals.size() != columns_.size()) {
      Raise(errnum::InvalidProcedureCall, "tw-sample-install", "Row of " + table_ + " has the wrong column count");
    }
    std::string row = "(";
    for (std::size_t i = 0; i < literals.size(); ++i) row += (i ? ", " : "") + literals[i];
    row += ")";
    pending_.push_back(std::move(row));
    ++count_;
    if (pending_.size() >= kRowsPerStatement) Flush();
  }
  // Writes what is pending and commits. Returns the number of rows written.
  Long Finish() {
    Flush();
    connection_->CommitTrans();
    done_ = true;
    return count_;
  }

 private:
  static constexpr std::size_t kRowsPerStatement = 250;
  void Flush() {
    if (pending_.empty()) return;
    std::string sql = head_;
    for (std::size_t i = 0; i < pending_.size(); ++i) sql += (i ? ", " : "") + pending_[i];
    connection_->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
    pending_.clear();
  }
  ado::ConnectionPtr connection_;
  std::string table_;
  std::vector<std::string> columns_;
  std::string head_;
  std::vector<std::string> pending_;
  Long count_ = 0;
  bool done_ = false;
};

Long CountRows(const ado::ConnectionPtr& connection, const std::string& table) {
  auto rs = connection->Execute("SELECT COUNT(*) FROM " + BracketName(table), nullptr, ado::adCmdText);
  const Long n = rs->Eof() ? 0 : rs->GetFields().Item(0).Value().ToLong();
  rs->Close();
  return n;
}

std::set<Long> ExistingIds(const ado::ConnectionPtr& connection, const std::string& table) {
  std::set<Long> ids;
  auto rs = connection->Execute("SELECT [nID] FROM " + BracketName(table), nullptr, ado::adCmdText);
  for (; !rs->Eof(); rs->MoveNext()) ids.insert(rs->GetFields().Item(0).Value().ToLong());
  rs->Close();
  return ids;
}

// ----------------------------------------------------------------------------------------------------
// Users.

struct Person {
  std::string first;
  std::string last;
};

Person MakePerson(Dice& dice) { return {std::string(dice.Pick(kFirstNames)), std::string(dice.Pick(kLastNames))}; }

std::string LoginOf(const Person& p, Long id) {
  std::string login = ToLower(p.first) + "." + ToLower(ReplaceAll(ReplaceAll(p.last, " ", ""), "'", ""));
  return login + std::to_string(id);
}

const std::vector<std::string> kUserColumns = {"nID",      "tLoginName", "tFirstName", "tLastName", "tEmail",
                                               "tPasswordHash", "fAdministrator", "fDisabled", "nAuthentication",
                                               "dtCreated"};

// The built-in users 1 to 17 that the users database does not hold yet; user 1 is the administrator
// "admin" with the given password (made or reset).
void WriteBuiltInUsers(InstallationBuilder& builder, const ado::ConnectionPtr& users, const std::string& adminPassword,
                       schema::Product product) {
  const std::set<Long> present = ExistingIds(users, "tblUser");
  if (present.count(1) != 0) {
    users->Execute("UPDATE [tblUser] SET [tLoginName]=N'admin', [fAdministrator]=1, [fDisabled]=0, [tPasswordHash]=" +
                       Str(HashPassword(adminPassword)) + " WHERE [nID]=1",
                   nullptr, ado::adCmdText | ado::adExecuteNoRecords);
  } else {
    builder.AddUser(1, "admin", adminPassword, true, product);
  }
  BatchInsert rows(users, "tblUser", kUserColumns);
  for (Long id = 2; id <= 17; ++id) {
    if (present.count(id) != 0) continue;
    const std::string login(kBuiltInLogins[static_cast<std::size_t>(id - 1)]);
    rows.Row({Int(id), Str(login), Str(login), Str("(built-in)"), kNull, kNull, "0", id == 17 ? "1" : "0", "1",
              Str("2015-01-01 00:00:00")});
  }
  rows.Finish();
}

// Ordinary users firstId ... firstId + count - 1.
Long WriteUsers(const ado::ConnectionPtr& users, Dice& dice, Long firstId, Long count, const std::string& domain) {
  BatchInsert rows(users, "tblUser", kUserColumns);
  for (Long id = firstId; id < firstId + count; ++id) {
    const Person p = MakePerson(dice);
    const std::string login = LoginOf(p, id);
    rows.Row({Int(id), Str(login), Str(p.first), Str(p.last), Str(login + "@" + domain), Str(UnusableHash(dice)),
              dice.Percent(3) ? "1" : "0", dice.Percent(5) ? "1" : "0", Int(dice.Between(1, 2)), When(dice)});
  }
  return rows.Finish();
}

void WriteNextUserId(const ado::ConnectionPtr& users, Long next) {
  users->Execute("DELETE FROM [tblNextUserID]", nullptr, ado::adCmdText | ado::adExecuteNoRecords);
  users->Execute("INSERT INTO [tblNextUserID] ([nID]) VALUES (" + Int(next) + ")", nullptr,
                 ado::adCmdText | ado::adExecuteNoRecords);
}

// ----------------------------------------------------------------------------------------------------
// Groups.

struct GroupRow {
  Long id;
  std::string name;
  std::string description;
};

// Kelvra's groups.
const std::vector<GroupRow> kKelvraGroups = {
    {1, "Administrators", "Administrators of the server"},
    {2, "Everyone", "Every user"},
    {3, "Developers", "Product development"},
    {4, "Support", "First and second level support"},
    {5, "Managers", "Team leads and managers"},
    {6, "O'Brien's Team", "Customer success, Dublin office"},
    {7, "Release Managers", "Kelvra only"},
    {8, "Auditors", "Kelvra only"},
};

// LUM's fixed groups and the Kelvra group each one ends up as. New names below 10000 move up by
// 10000; 12000 keeps its ID.
struct LumGroup {
  GroupRow row;
  Long kelvraId;
};
const std::vector<LumGroup> kLumFixedGroups = {
    {{1, "Administrators", "LUM administrators"}, 1},     // same name, same ID
    {{2, "everyone", "All LUM users"}, 2},                // other letter case, same ID
    {{3, "Support", "LUM support desk"}, 4},              // same name, other ID
    {{4, "MANAGERS", "LUM managers"}, 5},                 // other case, other ID (chain 3 -> 4 -> 5)
    {{5, "Field Engineers", "On-site service"}, 10005},   // new name
    {{6, "developers", "LUM developers"}, 3},             // other case (chain 6 -> 3 -> 4)
    {{7, "o'brien's team", "LUM customer success"}, 6},   // quote and other case (chain 7 -> 6 -> 3)
    {{8, "Night Shift", "Support outside office hours"}, 10008},
    {{9, "Customers' Council", "Customer advisory board"}, 10009},
    {{12000, "Escalation Board", "Imported from a LUM branch office"}, 12000},
};

Long WriteGroups(const ado::ConnectionPtr& users, const std::vector<GroupRow>& groups) {
  BatchInsert rows(users, "tblGroup", {"nID", "tName", "tDescription"});
  for (const auto& g : groups) rows.Row({Int(g.id), Str(g.name), Str(g.description)});
  return rows.Finish();
}

// ----------------------------------------------------------------------------------------------------
// Attachments and history.

class AttachmentWriter {
 public:
  explicit AttachmentWriter(const ado::ConnectionPtr& users)
      : rows_(users, "tblAttachments", {"nID", "tFileName", "tDescription", "nFileSize", "imgData", "dtAttached"}) {}
  void For(Dice& dice, Long userId, Long files) {
    std::set<std::string> names;
    for (Long i = 0; i < files; ++i) {
      std::string name = std::string(dice.Pick(kFileKinds));
      if (!names.insert(name).second) name = std::to_string(i) + "_" + name;
      names.insert(name);
      const auto bytes = RandomBytes(dice, static_cast<std::size_t>(dice.Between(32, 512)));
      rows_.Row({Int(userId), Str(name), Str("Attachment of user " + std::to_string(userId)),
                 Int(static_cast<std::int64_t>(bytes.size())), Hex(bytes), When(dice)});
    }
  }
  Long Finish() { return rows_.Finish(); }

 private:
  BatchInsert rows_;
};

class HistoryWriter {
 public:
  explicit HistoryWriter(const ado::ConnectionPtr& users)
      : rows_(users, "tblRevisionHistory",
              {"nID", "nRecordID", "dtChanged", "nUserID", "tFieldName", "tOldValue", "tNewValue"}) {}
  void For(Dice& dice, Long recordId, Long entries, Long lastUserId) {
    for (Long i = 0; i < entries; ++i) {
      const std::string field(dice.Pick(kFieldNames));
      rows_.Row({Int(++nextId_), Int(recordId), When(dice), Int(dice.Between(1, lastUserId)), Str(field),
                 Str(fmt::format("old {} {}", field, dice.Between(1, 999))),
                 Str(fmt::format("new {} {}", field, dice.Between(1, 999)))});
    }
  }
  Long Finish() { return rows_.Finish(); }

 private:
  BatchInsert rows_;
  Long nextId_ = 0;
};

// ----------------------------------------------------------------------------------------------------
// Tabs of a project's definitions database: those of the list that it does not hold yet.

void WriteTabs(InstallationBuilder& builder, const std::string& definitionsDatabase,
               const std::vector<std::pair<Long, std::string>>& tabs) {
  if (!builder.Server()->DatabaseExists(definitionsDatabase)) {
    Raise(errnum::DbCannotOpenDatabase, "tw-sample-install", "The database " + definitionsDatabase + " is missing");
  }
  auto connection = builder.Connect(definitionsDatabase);
  const std::set<Long> present = ExistingIds(connection, "tblTabs");
  BatchInsert rows(connection, "tblTabs", {"nID", "tTabName", "tSubFormName", "tDataSource", "nOrder"});
  Long order = static_cast<Long>(present.size());
  for (const auto& [id, name] : tabs) {
    if (present.count(id) != 0) continue;
    rows.Row({Int(id), Str(name), Str("sub" + ReplaceAll(name, " ", "")), Str("1"), Int(++order)});
  }
  rows.Finish();
}

}  // namespace

SampleSummary CreateSampleInstallation(const std::filesystem::path& folder, const SampleOptions& options) {
  if (options.lumUsers < 0 || options.lumUsers > 9000000 || options.kelvraUsers < 0 || options.kelvraUsers > 9900 ||
      options.lumGroups < 0 || options.lumGroups > 9000 || options.maxMemberships < 1 || options.historyPerUser < 0 ||
      options.attachmentPercent < 0 || options.attachmentPercent > 100) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install", "A size option is out of its range");
  }
  std::filesystem::create_directories(folder);
  SampleSummary summary;
  summary.serverFolder = std::filesystem::absolute(folder / kServerFolderName);
  summary.registryFile = std::filesystem::absolute(folder / kRegistryFileName);

  InstallationBuilder builder(summary.serverFolder);
  builder.CreateServer();
  builder.CreateLumServerDatabases();
  builder.AddProject(2, "Helpdesk", 2, 0, schema::Product::Kelvra, true, "Base project for service desks");

  WriteTabs(builder, ProjectDefinitionsDatabaseName(kUsersProjectName),
            {{3, "User"}, {4, "Contact"}, {5, "Groups"}, {6, "Attachments"}});
  WriteTabs(builder, ProjectDefinitionsDatabaseName("Helpdesk"), {{1, "General"}, {2, "Resolution"}, {3, "History"}});

  Dice dice(options.seed);
  const ServerConfig& config = builder.Config();

  // ---- Kelvra users database.
  auto kelvra = builder.Connect(config.usersDatabase);
  WriteBuiltInUsers(builder, kelvra, options.adminPassword, schema::Product::Kelvra);
  const Long lastKelvraUser = 17 + options.kelvraUsers;
  WriteUsers(kelvra, dice, 18, options.kelvraUsers, "kelvra.example");
  WriteNextUserId(kelvra, lastKelvraUser + 1);

  {
    const std::set<Long> present = ExistingIds(kelvra, "tblGroup");
    std::vector<GroupRow> missing;
    for (const auto& g : kKelvraGroups) {
      if (present.count(g.id) == 0) missing.push_back(g);
    }
    WriteGroups(kelvra, missing);
  }

  // Kelvra memberships: admin in Administrators, the built-in users in Everyone, a few in Developers
  // and Support, Kelvra's own users in one to three of its groups.
  std::set<std::pair<Long, Long>> kelvraMembers;
  {
    BatchInsert rows(kelvra, "tblGroupMembership", {"nUserID", "nGroupID"});
    auto add = [&](Long user, Long group) {
      if (kelvraMembers.insert({user, group}).second) rows.Row({Int(user), Int(group)});
    };
    add(1, 1);
    for (Long u = 1; u <= 17; ++u) add(u, 2);
    add(2, 3);
    add(3, 4);
    add(4, 6);
    for (Long u = 18; u <= lastKelvraUser; ++u) {
      const Long n = dice.Between(1, 3);
      for (Long i = 0; i < n; ++i) add(u, dice.Between(2, static_cast<Long>(kKelvraGroups.size())));
    }
    rows.Finish();
  }
  {
    AttachmentWriter attachments(kelvra);
    for (Long u = 18; u <= lastKelvraUser; ++u) {
      if (dice.Percent(options.attachmentPercent)) attachments.For(dice, u, dice.Between(1, 2));
    }
    attachments.Finish();
    HistoryWriter history(kelvra);
    for (Long u = 1; u <= lastKelvraUser; ++u) {
      history.For(dice, u, dice.Between(0, 2 * options.historyPerUser), lastKelvraUser);
    }
    history.Finish();
  }

  // ---- LUM users database.
  auto lum = builder.Connect(LumDatabaseName(config.usersDatabase));
  const schema::Product lumProduct = schema::Product::Lum;
  WriteBuiltInUsers(builder, lum, options.adminPassword, lumProduct);
  const Long lastLumUser = 17 + options.lumUsers;
  WriteUsers(lum, dice, 18, options.lumUsers, "lumora.example");
  WriteNextUserId(lum, lastLumUser + 1);

  std::vector<LumGroup> lumGroups = kLumFixedGroups;
  for (Long i = 0; i < options.lumGroups; ++i) {
    const Long id = 20 + i;
    const std::string name =
        fmt::format("Team {} {}", kTeamWords[static_cast<std::size_t>(i) % kTeamWords.size()], i + 1);
    lumGroups.push_back({{id, name, "Generated team"}, id + 10000});
  }
  {
    const std::set<Long> present = ExistingIds(lum, "tblGroup");
    std::vector<GroupRow> rows;
    for (const auto& g : lumGroups) {
      if (present.count(g.row.id) == 0) rows.push_back(g.row);
    }
    WriteGroups(lum, rows);
  }

  // LUM memberships. A built-in user keeps its ID in Kelvra, so its membership is only made when Kelvra
  // does not already hold it for the group this LUM group becomes.
  {
    BatchInsert rows(lum, "tblGroupMembership", {"nUserID", "nGroupID"});
    std::set<std::pair<Long, Long>> made;
    auto add = [&](Long user, const LumGroup& group) {
      if (user <= 17 && kelvraMembers.count({user, group.kelvraId}) != 0) return;
      if (made.insert({user, group.row.id}).second) rows.Row({Int(user), Int(group.row.id)});
    };
    const auto groupCount = static_cast<Long>(lumGroups.size());
    for (Long u = 1; u <= 17; ++u) {
      add(u, lumGroups[1]);  // "everyone": Kelvra holds these already, so none is made
      add(u, lumGroups[static_cast<std::size_t>(dice.Between(0, groupCount - 1))]);
    }
    add(1, lumGroups[0]);  // admin in Administrators: held by Kelvra, not made
    add(2, lumGroups[2]);  // guest in LUM Support (Kelvra Support, 4): new
    add(5, lumGroups[5]);  // mailer in developers (Kelvra Developers, 3): new
    for (Long u = 18; u <= lastLumUser; ++u) {
      add(u, lumGroups[1]);
      const Long n = dice.Between(1, options.maxMemberships);
      for (Long i = 0; i < n; ++i) add(u, lumGroups[static_cast<std::size_t>(dice.Between(0, groupCount - 1))]);
    }
    rows.Finish();
  }
  {
    AttachmentWriter attachments(lum);
    for (Long u = 2; u <= lastLumUser; ++u) {
      if (u <= 3 || dice.Percent(options.attachmentPercent)) attachments.For(dice, u, dice.Between(1, 3));
    }
    attachments.Finish();
    HistoryWriter history(lum);
    for (Long u = 1; u <= lastLumUser; ++u) {
      history.For(dice, u, dice.Between(0, 2 * options.historyPerUser), lastLumUser);
    }
    history.Finish();
  }

  builder.WriteRegistryFile(summary.registryFile);

  summary.kelvraUsers = CountRows(kelvra, "tblUser");
  summary.kelvraGroups = CountRows(kelvra, "tblGroup");
  summary.kelvraMemberships = CountRows(kelvra, "tblGroupMembership");
  summary.kelvraHistory = CountRows(kelvra, "tblRevisionHistory");
  summary.lumUsers = CountRows(lum, "tblUser");
  summary.lumGroups = CountRows(lum, "tblGroup");
  summary.lumMemberships = CountRows(lum, "tblGroupMembership");
  summary.lumAttachments = CountRows(lum, "tblAttachments");
  summary.lumHistory = CountRows(lum, "tblRevisionHistory");
  return summary;
}

}  // namespace tw::sample
