// docs/installation.md describes the installation the server components read. These tests hold the
// document to the code: the configuration it shows is what ServerConfig reads, the database names
// are the ones the components use, and the tables, keys and columns it names are the catalogue's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "components/server/names.h"
#include "components/server/schema_catalog.h"
#include "components/server/server_config.h"
#include "components/server/server_log.h"
#include "core/error.h"
#include "core/text.h"
#include "test_installation.h"

namespace tw {
namespace {

using schema::DatabaseKind;

// Holds the installation document and the schema catalogue side by side and fails when they
// disagree. Document reads the markdown on each call, Bullet cuts out one list item, and
// NamedLists turns its back-quoted table entries into names and items that FindAnywhere and
// ColumnNames help compare with the catalogue. Other tests write a configuration into a temporary
// folder and read it back through ServerConfig::Load. Because the checks search the document's
// wording, rewording a bullet's opening or reformatting an entry can fail a test even if the facts
// stay right.
std::string Document() {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/docs/installation.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The document's bullet that begins with the given words, up to the next bullet or heading.
std::string Bullet(const std::string& doc, const std::string& start) {
  // The leading line break ties the match to a bullet at the left margin, so the same words inside
  // a sentence are not taken. No match gives an empty string, which callers must tell apart from a
  // bullet that names nothing.
  const auto at = doc.find("\n- " + start);
  if (at == std::string::npos) return {};
  std::string text;
  for (auto pos = at + 1; pos < doc.size();) {
    auto next = doc.find('\n', pos);
    if (next == std::string::npos) next = doc.size();
    const std::string line = doc.substr(pos, next - pos);
    // The first line starts with "- " itself, so it is exempt from the stop test. After it a blank
    // line ends the bullet too, while an indented sub-bullet does not, because only column 0 is
    // looked at.
    if (pos != at + 1 && (line.empty() || line.rfind("- ", 0) == 0 || line.rfind("#", 0) == 0)) break;
    // Lines are joined with a space so that an entry wrapped over two lines can still match a
    // pattern that expects a space.
    text += line + " ";
    pos = next + 1;
  }
  return text;
}

// Every "`tblName (a, b, ...)`" of a text: the table name and the parenthesised items.
std::vector<std::pair<std::string, std::vector<std::string>>> NamedLists(const std::string& text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  // The pattern needs a name of its own because the iterator keeps a pointer to it. For example,
  // `tblNextID (tName, nID)` yields the table tblNextID with the items tName and nID; a table name
  // without parentheses is passed over.
  const std::regex form(R"(`(tbl\w+) \(([^)`]*)\)`)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), form); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> items;
    for (const auto& item : SplitText((*it)[2].str(), ",")) items.push_back(Trim(item.ToStr()));
    out.emplace_back((*it)[1].str(), items);
  }
  return out;
}

// Searches the database kinds in the order written and returns the first hit, so a name present in
// two kinds resolves to the earlier one. Returns null when no kind has the table.
const schema::Table* FindAnywhere(const std::string& name) {
  for (auto kind : {DatabaseKind::Licenses, DatabaseKind::Users, DatabaseKind::WebViews,
                    DatabaseKind::ProjectDefinitions, DatabaseKind::ProjectData}) {
    if (const auto* table = schema::FindTable(kind, name)) return table;
  }
  return nullptr;
}

// Keeps the catalogue's column order, so comparing the result with a list checks the order as well
// as the names.
std::vector<std::string> ColumnNames(const schema::Table& table) {
  std::vector<std::string> names;
  for (const auto& c : table.columns) names.push_back(c.name);
  return names;
}

TEST(InstallationDocument, TheConfigurationShownIsReadAsDescribed) {
  const std::string doc = Document();
  ASSERT_FALSE(doc.empty());
  // A dot does not match a line break in this regex grammar, hence [\s\S]. The lazy *? stops at
  // the first closing fence; a greedy one would run on to the last fence in the document.
  const std::regex block("```json\n([\\s\\S]*?)\n```");
  // The match holds iterators into doc, so doc must stay alive and unchanged until m[1] has been
  // written out.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(doc, m, block));

  test::TempFolder tmp;
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before Load opens the file.
  std::ofstream(tmp.Path() / kServerConfigFileName) << m[1].str();
  const ServerConfig config = ServerConfig::Load(tmp.Path());
  EXPECT_EQ(config.serverName, "(local)");
  EXPECT_EQ(config.serverKind, "embedded");
  // A relative folder is resolved against the folder holding the configuration, not the process's
  // working directory.
  EXPECT_EQ(config.databaseFolder, tmp.Path() / "Databases");
  EXPECT_EQ(config.licensesDatabase, "Licenses_mdb");
  EXPECT_EQ(config.usersDatabase, "Users_mdb");
  EXPECT_EQ(config.webViewsDatabase, "OstrelWeb_mdb");
  EXPECT_EQ(config.logLevelMask, 1);

  // "databases" and "logLevelMask" may be left out: the values shown are the defaults.
  std::ofstream(tmp.Path() / kServerConfigFileName, std::ios::trunc)
      << R"js({ "databaseServer": { "name": "(local)", "kind": "embedded", "folder": "Databases" } })js";
  const ServerConfig defaults = ServerConfig::Load(tmp.Path());
  // Compared with the values read from the document's example rather than with literals, so a
  // changed default fails until the example is changed with it.
  EXPECT_EQ(defaults.licensesDatabase, config.licensesDatabase);
  EXPECT_EQ(defaults.usersDatabase, config.usersDatabase);
  EXPECT_EQ(defaults.webViewsDatabase, config.webViewsDatabase);
  EXPECT_EQ(defaults.logLevelMask, config.logLevelMask);
}

TEST(InstallationDocument, EveryConfigurationKeyNamedIsRead) {
  test::TempFolder tmp;
  const auto absolute = tmp.Path() / "elsewhere";
  std::ofstream(tmp.Path() / kServerConfigFileName)
      << R"js({ "databaseServer": { "name": "DBHOST", "kind": "embedded", "folder": ")js" << absolute.string()
      << R"js(" }, "databases": { "licenses": "L", "users": "U", "webViews": "W" }, "logLevelMask": 97 })js";
  // The values checked below differ from those in the previous test, such as 97 against 1 for the
  // mask, so a key that was ignored and left at its default would show.
  const ServerConfig config = ServerConfig::Load(tmp.Path());
  EXPECT_EQ(config.serverName, "DBHOST");
  EXPECT_EQ(config.databaseFolder, absolute);  // an absolute folder is kept
  EXPECT_EQ(config.licensesDatabase, "L");
  EXPECT_EQ(config.usersDatabase, "U");
  EXPECT_EQ(config.webViewsDatabase, "W");
  EXPECT_EQ(config.logLevelMask, 97);

  // A kind other than "embedded" and any key "password" are refused.
  for (
      const char* refused :
      {R"js({ "databaseServer": { "name": "x", "kind": "sqlserver", "folder": "Databases" } })js",
       R"js({ "databaseServer": { "name": "x", "kind": "embedded", "folder": "Databases", "password": "p" } })js",
       R"js({ "databaseServer": { "name": "x", "kind": "embedded", "folder": "Databases" }, "password": "p" })js"}) {
    // Each case replaces the whole file. The two password cases put the key at different depths,
    // inside "databaseServer" and at the top level, and both must be refused.
    std::ofstream(tmp.Path() / kServerConfigFileName, std::ios::trunc) << refused;
    EXPECT_THROW(ServerConfig::Load(tmp.Path()), TwError) << refused;
  }
}

TEST(InstallationDocument, DatabaseNamesAreTheComponentsNames) {
  const std::string doc = Document();
  // Matches a table row with a back-quoted name, one free-text cell and then a number. Header and
  // separator rows have no back-quoted first cell and drop out.
  const std::regex row(R"(\| `([^`]+)` \| [^|]+ \| (\d+))");
  std::vector<std::pair<std::string, Long>> rows;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it) {
    rows.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
  }
  // Vector equality makes this strict: a missing row, an extra row of the same shape or a
  // different row order in the document fails. The literal "<project>" is passed as the project
  // name so that the built name matches the placeholder form the document shows.
  const std::vector<std::pair<std::string, Long>> expected{
      {std::string(kLicensesDatabase), kStoreLicenses},
      {std::string(kUsersDatabase), kStoreUsers},
      {std::string(kWebViewsDatabase), kStoreWebViews},
      {ProjectDefinitionsDatabaseName("<project>"), kStoreProjectDefinitions},
      {ProjectDataDatabaseName("<project>"), kStoreProjectData},
  };
  EXPECT_EQ(rows, expected);
  EXPECT_NE(doc.find("`" + LumDatabaseName(kUsersDatabase) + "`"), std::string::npos);
  EXPECT_NE(doc.find("`" + LumDatabaseName(ProjectDataDatabaseName("Support")) + "`"), std::string::npos);
}

TEST(InstallationDocument, TheServerFolderHoldsWhatTheLayoutLists) {
  const std::string doc = Document();
  EXPECT_NE(doc.find(std::string("`Logs/") + kServerLogFileName + "`"), std::string::npos);
  EXPECT_NE(doc.find(std::string("`") + kServerConfigFileName + "`"), std::string::npos);

  test::TestInstallation inst;
  // These paths are looked for in the folder TestInstallation builds, not in the document's text.
  // A file or a directory satisfies the check.
  for (const char* path : {"OstrelServer.json", "Databases", "Import/#Template#1/Originals",
                           "OstrelWeb/CustomizedFiles", "OstrelWeb/SPTemplates", "Logs"}) {
    EXPECT_TRUE(std::filesystem::exists(inst.ServerPath() / path)) << path;
  }
}

TEST(InstallationDocument, KeysListedAreTheCataloguesPrimaryKeys) {
  const auto keys = NamedLists(Bullet(Document(), "Keys:"));
  // Without this floor, a renamed bullet would give an empty list and the loop below would pass
  // having checked nothing.
  ASSERT_GE(keys.size(), 6u);
  for (const auto& [name, columns] : keys) {
    const auto* table = FindAnywhere(name);
    ASSERT_NE(table, nullptr) << name;
    // The order of the key columns counts: a key on (a, b) is not equal to one listed as (b, a).
    EXPECT_EQ(table->primaryKey, columns) << name;
  }
  // Tables without an identity of their own have no key.
  EXPECT_TRUE(schema::FindTable(DatabaseKind::Licenses, "tblProjectAccess")->primaryKey.empty());
  for (const auto& table : schema::Tables(DatabaseKind::ProjectDefinitions)) {
    if (table.name.ends_with("_Security")) {
      EXPECT_TRUE(table.primaryKey.empty()) << table.name;
    }
  }
  for (const auto& table : schema::Tables(DatabaseKind::WebViews)) {
    // tblWebViews is the one table of this database allowed a primary key here; a new table with a
    // key fails until it is excepted too.
    if (table.name != "tblWebViews") {
      EXPECT_TRUE(table.primaryKey.empty()) << table.name;
    }
  }
}

TEST(InstallationDocument, IndexesListedAreTheCataloguesIndexes) {
  const auto listed = NamedLists(Bullet(Document(), "Indexes besides the keys"));
  ASSERT_GE(listed.size(), 6u);
  for (const auto& [name, columns] : listed) {
    const auto* table = FindAnywhere(name);
    ASSERT_NE(table, nullptr) << name;
    // The index is found by its exact column list, order included, and its name is checked
    // afterwards, so a wrong name is reported apart from a missing index.
    const auto match = std::find_if(table->indexes.begin(), table->indexes.end(),
                                    [&](const schema::Index& index) { return index.columns == columns; });
    ASSERT_NE(match, table->indexes.end()) << name;
    // The name is built from the table and its columns in order: columns a and b of tblX give
    // IX_tblX_a_b.
    std::string expectedName = "IX_" + name;
    for (const auto& c : columns) expectedName += "_" + c;
    EXPECT_EQ(match->name, expectedName);
    EXPECT_FALSE(match->unique) << name;
  }
}

TEST(InstallationDocument, ProjectRegistryTablesHaveExactlyTheColumnsListed) {
  const auto lists = NamedLists(Bullet(Document(), "Project registry"));
  // Exactly two, so a third table entry added to this bullet fails here until the test is revised.
  ASSERT_EQ(lists.size(), 2u);
  for (const auto& [name, columns] : lists) {
    const auto* table = schema::FindTable(DatabaseKind::Licenses, name);
    ASSERT_NE(table, nullptr) << name;
    EXPECT_EQ(ColumnNames(*table), columns) << name;
  }
  EXPECT_NE(schema::FindTable(DatabaseKind::Licenses, "tblNextProjectID"), nullptr);
}

TEST(InstallationDocument, NamedColumnsExistInTheCatalogue) {
  const std::string doc = Document();
  struct Case {
    DatabaseKind kind;
    const char* table;
    const char* bullet;  // the bullet whose back-quoted column names belong to the table
  };
  for (const Case& c : {Case{DatabaseKind::ProjectDefinitions, "tblDtsFields", "Field definitions"},
                        Case{DatabaseKind::Users, "tblUser", "Logon:"}}) {
    const std::string text = Bullet(doc, c.bullet);
    const auto* table = schema::FindTable(c.kind, c.table);
    ASSERT_NE(table, nullptr);
    // A column is n, t, f, b or dt followed by a capital, with an optional table prefix that is
    // dropped. A bare `tblUser` is not taken for a column, since its t is followed by a small
    // letter.
    const std::regex column(R"(`(?:tbl\w+\.)?([ntfb]|dt)([A-Z]\w*)`)");
    int seen = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), column); it != std::sregex_iterator();
         ++it) {
      const std::string name = (*it)[1].str() + (*it)[2].str();
      EXPECT_NE(table->FindColumn(name), nullptr) << c.table << "." << name;
      ++seen;
    }
    // Counts mentions, repeats included, and guards against a bullet that no longer matches and
    // would leave the loop empty.
    EXPECT_GE(seen, 4) << c.bullet;
  }
  EXPECT_NE(schema::FindTable(DatabaseKind::WebViews, "tblWebViews")->FindColumn("tAnonPwd"), nullptr);
}

TEST(InstallationDocument, CountersAreAsDescribed) {
  const std::string counters = Bullet(Document(), "Counters:");
  ASSERT_FALSE(counters.empty());
  const auto* nextId = schema::FindTable(DatabaseKind::ProjectDefinitions, "tblNextID");
  ASSERT_NE(nextId, nullptr);
  EXPECT_EQ(ColumnNames(*nextId), (std::vector<std::string>{"tName", "nID"}));
  // Ties the wording to the seeds: if the document gives another starting number, this fails
  // before the catalogue's rows are compared.
  ASSERT_NE(counters.find("from 10000 up"), std::string::npos);
  ASSERT_FALSE(nextId->seedRows.empty());
  // The seed is searched as SQL text. The comma and bracket pin the whole last value, so
  // ",110000)" would not pass, and neither would a space after the comma.
  for (const auto& seed : nextId->seedRows) EXPECT_NE(seed.find(",10000)"), std::string::npos) << seed;
  const auto* nextObject = schema::FindTable(DatabaseKind::ProjectDefinitions, "tblNextObjectID");
  ASSERT_EQ(nextObject->seedRows.size(), 1u);
  EXPECT_NE(nextObject->seedRows[0].find("VALUES (10000,10000,10000,10000,10000,10000,10000)"),
            std::string::npos);
  EXPECT_NE(schema::FindTable(DatabaseKind::ProjectData, "tblNextDefect"), nullptr);
  EXPECT_NE(schema::FindTable(DatabaseKind::WebViews, "tblNextViewId"), nullptr);
  const auto* nextUser = schema::FindTable(DatabaseKind::Users, "tblNextUserID");
  ASSERT_NE(nextUser, nullptr);
  ASSERT_EQ(nextUser->seedRows.size(), 1u);
  EXPECT_NE(nextUser->seedRows[0].find("VALUES (18)"), std::string::npos);
}

}  // namespace
}  // namespace tw
