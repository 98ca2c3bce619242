// Users, groups, memberships, user attachments and revision history of both products.
#include <fmt/format.h>

#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "components/server/db_table_tool.h"
#include "components/server/logon_manager.h"
#include "components/server/names.h"
#include "core/text.h"
#include "sample_parts.h"

namespace tw::sample {
namespace {

constexpr std::array<std::string_view, 24> kFirstNames = {
    "Anna",  "Bernd",  "Chiara", "Dmitri", "Elena", "Farid", "Greta",  "Hiroshi",
    "Ines",  "Jürgen", "Kofi",   "Lena",   "Mateo", "Nadia", "Ólafur", "Priya",
    "Quinn", "Rosa",   "Sven",   "Tamsin", "Umar",  "Vera",  "Wiebke", "Zoë"};
constexpr std::array<std::string_view, 20> kLastNames = {
    "Adeyemi", "Berger",  "Castillo", "Dubois",   "Eriksen",   "Fischer", "García",
    "Horvat",  "Ivanova", "Jensen",   "Kowalski", "Lindqvist", "Moreau",  "Nakamura",
    "O'Neill", "Petrov",  "Rossi",    "Schmidt",  "Tanaka",    "Van Dijk"};
constexpr std::array<std::string_view, 10> kFieldNames = {
    "tFirstName", "tLastName",      "tEmail", "fDisabled",   "nAuthentication",
    "tLoginName", "fAdministrator", "tPhone", "tDepartment", "tTitle"};
constexpr std::array<std::string_view, 12> kTeamWords = {"North",  "South", "Harbour", "Summit",
                                                         "Delta",  "Orbit", "Meadow",  "Granite",
                                                         "Beacon", "Atlas", "Cedar",   "Lumen"};
constexpr std::array<std::string_view, 8> kFileKinds = {"cv.pdf",          "photo.jpg",     "contract.docx",
                                                        "notes.txt",       "signature.png", "badge.jpg",
                                                        "certificate.pdf", "vcard.vcf"};

// The built-in users both products share (IDs 1 to 17).
constexpr std::array<std::string_view, 17> kBuiltInLogins = {
    "admin", "guest",      "system",  "scheduler", "mailer", "webservice", "reports", "import",   "export",
    "sla",   "escalation", "archive", "api",       "sync",   "audit",      "backup",  "anonymous"};

// A hash in the encoded argon2id form over a random salt and digest: it looks like every other stored
// hash, and no password matches it. Computing real hashes for thousands of users would take hours.
std::string UnusableHash(Dice& dice) {
  return "$argon2id$v=19$m=65536,t=2,p=1$" + Base64(RandomBytes(dice, 16)) + "$" +
         Base64(RandomBytes(dice, 32));
}

// Users.

struct Person {
  std::string first;
  std::string last;
};

Person MakePerson(Dice& dice) {
  return {std::string(dice.Pick(kFirstNames)), std::string(dice.Pick(kLastNames))};
}

// Anna O'Neill with ID 18 becomes "anna.oneill18". The names hold no digits, so the ID at the end
// keeps logins distinct even when two people draw the same name. WriteUsers builds the e-mail
// address from the login, which makes that distinct as well.
std::string LoginOf(const Person& p, Long id) {
  std::string login = ToLower(p.first) + "." + ToLower(ReplaceAll(ReplaceAll(p.last, " ", ""), "'", ""));
  return login + std::to_string(id);
}

const std::vector<std::string> kUserColumns = {
    "nID",           "tLoginName",     "tFirstName", "tLastName",       "tEmail",
    "tPasswordHash", "fAdministrator", "fDisabled",  "nAuthentication", "dtCreated"};

// The built-in users 1 to 17 that the users database does not hold yet; user 1 is the administrator
// "admin" with the given password (made or reset).
void WriteBuiltInUsers(InstallationBuilder& builder, const ado::ConnectionPtr& users,
                       const std::string& adminPassword, schema::Product product) {
  const std::set<Long> present = ExistingIds(users, "tblUser");
  if (present.count(1) != 0) {
    users->Execute(
        "UPDATE [tblUser] SET [tLoginName]=N'admin', [fAdministrator]=1, [fDisabled]=0, [tPasswordHash]=" +
            Str(HashPassword(adminPassword)) + " WHERE [nID]=1",
        nullptr, ado::adCmdText | ado::adExecuteNoRecords);
  } else {
    builder.AddUser(1, "admin", adminPassword, true, product);
  }
  BatchInsert rows(users, "tblUser", kUserColumns);
  for (Long id = 2; id <= 17; ++id) {
    if (present.count(id) != 0) continue;
    const std::string login(kBuiltInLogins[static_cast<std::size_t>(id - 1)]);
    rows.Row({VInt(id), VText(login), VText(login), VText("(built-in)"), VNull(), VNull(), VBool(false),
              VBool(id == 17), VInt(1), Variant(Date::FromParts(2015, 1, 1))});
  }
  rows.Finish();
}

// Ordinary users firstId ... firstId + count - 1. Their logins are added to `logins`; a login already
// there is drawn again (a LUM user never shares a Kelvra user's login by chance: that would be an
// ambiguous logon the migration rightly reports, not a case of the sample).
Long WriteUsers(const ado::ConnectionPtr& users, Dice& dice, Long firstId, Long count,
                const std::string& domain, std::set<std::string>& logins) {
  BatchInsert rows(users, "tblUser", kUserColumns);
  for (Long id = firstId; id < firstId + count; ++id) {
    Person p = MakePerson(dice);
    while (logins.count(LoginOf(p, id)) != 0) p = MakePerson(dice);
    const std::string login = LoginOf(p, id);
    logins.insert(login);
    rows.Row({VInt(id), VText(login), VText(p.first), VText(p.last), VText(login + "@" + domain),
              VText(UnusableHash(dice)), VBool(dice.Percent(3)), VBool(dice.Percent(5)),
              VInt(dice.Between(1, 2)), VWhen(dice)});
  }
  return rows.Finish();
}

// Clears the table first so that it ends up with a single row. The caller passes the last ID it
// handed out plus one: with 100 ordinary users the last ID is 117 and 118 is stored.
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
  // Lets WriteUsersAndGroups compare a LUM membership with the Kelvra memberships, which use the
  // other numbering.
  Long kelvraId;
};
const std::vector<LumGroup> kLumFixedGroups = {
    {{1, "Administrators", "LUM administrators"}, 1},    // same name, same ID
    {{2, "everyone", "All LUM users"}, 2},               // other letter case, same ID
    {{3, "Support", "LUM support desk"}, 4},             // same name, other ID
    {{4, "MANAGERS", "LUM managers"}, 5},                // other case, other ID (chain 3 -> 4 -> 5)
    {{5, "Field Engineers", "On-site service"}, 10005},  // new name
    {{6, "developers", "LUM developers"}, 3},            // other case (chain 6 -> 3 -> 4)
    {{7, "o'brien's team", "LUM customer success"}, 6},  // quote and other case (chain 7 -> 6 -> 3)
    {{8, "Night Shift", "Support outside office hours"}, 10008},
    {{9, "Customers' Council", "Customer advisory board"}, 10009},
    {{12000, "Escalation Board", "Imported from a LUM branch office"}, 12000},
};

// Expects only groups whose IDs are not in the table yet; the caller filters them. An empty list
// writes nothing and returns 0.
Long WriteGroups(const ado::ConnectionPtr& users, const std::vector<GroupRow>& groups) {
  BatchInsert rows(users, "tblGroup", {"nID", "tName", "tDescription"});
  for (const auto& g : groups) rows.Row({VInt(g.id), VText(g.name), VText(g.description)});
  return rows.Finish();
}

// ----------------------------------------------------------------------------------------------------
// Attachments and history.

class AttachmentWriter {
 public:
  explicit AttachmentWriter(const ado::ConnectionPtr& users)
      : rows_(users, "tblAttachments",
              {"nID", "tFileName", "tDescription", "nFileSize", "imgData", "dtAttached"}) {}
  void For(Dice& dice, Long userId, Long files) {
    std::set<std::string> names;
    for (Long i = 0; i < files; ++i) {
      std::string name = std::string(dice.Pick(kFileKinds));
      if (!names.insert(name).second) name = std::to_string(i) + "_" + name;
      names.insert(name);
      const auto bytes = RandomBytes(dice, static_cast<std::size_t>(dice.Between(32, 512)));
      rows_.Row({VInt(userId), VText(name), VText("Attachment of user " + std::to_string(userId)),
                 VInt(static_cast<std::int64_t>(bytes.size())), VBytes(bytes), VWhen(dice)});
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
      rows_.Row({VInt(++nextId_), VInt(recordId), VWhen(dice), VInt(dice.Between(1, lastUserId)),
                 VText(field), VText(fmt::format("old {} {}", field, dice.Between(1, 999))),
                 VText(fmt::format("new {} {}", field, dice.Between(1, 999)))});
    }
  }
  Long Finish() { return rows_.Finish(); }

 private:
  BatchInsert rows_;
  // Runs on across all records, which is why one writer has to serve a whole database: a second
  // one would start again at 1 and repeat IDs.
  Long nextId_ = 0;
};

}  // namespace

UserIds WriteUsersAndGroups(InstallationBuilder& builder, Connections& db, const SampleOptions& options,
                            SampleSummary& summary) {
  Dice dice(options.seed);
  const ServerConfig& config = builder.Config();

  // ---- Kelvra users database.
  auto kelvra = db(config.usersDatabase);
  WriteBuiltInUsers(builder, kelvra, options.adminPassword, schema::Product::Kelvra);
  const Long lastKelvraUser = 17 + options.kelvraUsers;
  std::set<std::string> logins;
  WriteUsers(kelvra, dice, 18, options.kelvraUsers, "kelvra.example", logins);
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
      if (kelvraMembers.insert({user, group}).second) rows.Row({VInt(user), VInt(group)});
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
  auto lum = db(LumDatabaseName(config.usersDatabase));
  const schema::Product lumProduct = schema::Product::Lum;
  WriteBuiltInUsers(builder, lum, options.adminPassword, lumProduct);
  const Long lastLumUser = 17 + options.lumUsers;
  WriteUsers(lum, dice, 18, options.lumUsers, "lumora.example", logins);
  // A user numbered as customers' users are, from 10000 up: the users migration copies it as its ID +
  // 10000, which the user-ID rule of the records (IDs from 10000 up stay) does not give.
  const Long customerUser = LumCustomerUser(lastLumUser);
  {
    BatchInsert rows(lum, "tblUser", kUserColumns);
    rows.Row({VInt(customerUser), VText("customer.ostrowski"), VText("Customer"), VText("Ostrowski"),
              VText("customer.ostrowski@lumora.example"), VNull(), VBool(false), VBool(false), VInt(2),
              Variant(Date::FromParts(2019, 6, 1))});
    rows.Finish();
  }
  WriteNextUserId(lum, customerUser + 1);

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
      if (made.insert({user, group.row.id}).second) rows.Row({VInt(user), VInt(group.row.id)});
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
      for (Long i = 0; i < n; ++i)
        add(u, lumGroups[static_cast<std::size_t>(dice.Between(0, groupCount - 1))]);
    }
    add(customerUser, lumGroups[1]);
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

  summary.kelvraUsers = CountRows(kelvra, "tblUser");
  summary.kelvraGroups = CountRows(kelvra, "tblGroup");
  summary.kelvraMemberships = CountRows(kelvra, "tblGroupMembership");
  summary.kelvraHistory = CountRows(kelvra, "tblRevisionHistory");
  summary.lumUsers = CountRows(lum, "tblUser");
  summary.lumGroups = CountRows(lum, "tblGroup");
  summary.lumMemberships = CountRows(lum, "tblGroupMembership");
  summary.lumAttachments = CountRows(lum, "tblAttachments");
  summary.lumHistory = CountRows(lum, "tblRevisionHistory");

  UserIds ids;
  ids.lastLumUser = lastLumUser;
  ids.lastKelvraUser = lastKelvraUser;
  for (const auto& g : lumGroups) ids.lumGroups.push_back(g.row.id);
  return ids;
}

}  // namespace tw::sample
