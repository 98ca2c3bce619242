/*
 * Checks the schema catalogue, the description of tables, keys, indexes, seed rows and references
 * from which the databases are made. Most tests walk the catalogue in memory, by database kind and
 * where needed by product, and hold it to rules that code elsewhere depends on. Two tests compare
 * generated SQL with exact text, and one creates a database of each kind and compares it with the
 * catalogue. The loops name the five kinds one by one, so a new DatabaseKind must be added to each
 * of them to be covered.
 */
#include "components/server/schema_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "common/query_text.h"
#include "components/server/db_table_tool.h"
#include "components/server/table_schema.h"
#include "core/text.h"
#include "test_installation.h"

namespace tw {
namespace {

using schema::DatabaseKind;
using schema::Product;

// One entry of the list below. It holds no product, because the test looks each entry up for both.
struct NamedColumn {
  DatabaseKind kind;
  const char* table;
  const char* column;
};

// Columns the migrations read or write; each must be in the catalogue of both products.
const NamedColumn kRelied[] = {
    {DatabaseKind::Licenses, "tblSettings", "tValue"},
    {DatabaseKind::Licenses, "tblProjectAccess", "nID"},
    {DatabaseKind::Licenses, "tblProjects", "nBaseProjectID"},
    {DatabaseKind::Users, "tblUser", "nID"},
    {DatabaseKind::Users, "tblGroup", "tName"},
    {DatabaseKind::Users, "tblGroupMembership", "nGroupID"},
    {DatabaseKind::Users, "tblAttachments", "tFileName"},
    {DatabaseKind::Users, "tblRevisionHistory", "nRecordID"},
    {DatabaseKind::Users, "tblNextUserID", "nID"},
    {DatabaseKind::WebViews, "tblWebViews", "tAnonUser"},
    {DatabaseKind::WebViews, "tblFieldAttribute", "nFieldID"},
    {DatabaseKind::WebViews, "tblNextViewId", "nViewID"},
    {DatabaseKind::ProjectDefinitions, "tblDtsFields", "tBoundControlName"},
    {DatabaseKind::ProjectDefinitions, "tblTabs", "tSubFormName"},
    {DatabaseKind::ProjectDefinitions, "tblRule", "nParentID"},
    {DatabaseKind::ProjectDefinitions, "tblImport_ImpRule", "nAuthID"},
    {DatabaseKind::ProjectDefinitions, "tblNextObjectID", "nNewNotificationID"},
    {DatabaseKind::ProjectDefinitions, "tblDtsFieldValueTables", "fChoiceOrder"},
    {DatabaseKind::ProjectDefinitions, "tblMacros", "ID"},
    {DatabaseKind::ProjectDefinitions, "tblPossibleValue", "nActionType"},
    {DatabaseKind::ProjectDefinitions, "tblQueries_TwSys", "tValue"},
    {DatabaseKind::ProjectDefinitions, "tblSLATargetTime", "nSLALevelID"},
    {DatabaseKind::ProjectDefinitions, "tblFieldMap_ImpRule", "nInternalDSID"},
    {DatabaseKind::ProjectDefinitions, "tblAuthentication", "tPassword"},
    {DatabaseKind::ProjectData, "tblDts", "nID"},
    {DatabaseKind::ProjectData, "tblMailIntegrationAttachments", "nID"},
    {DatabaseKind::ProjectData, "tblNextDefect", "nID"},
};

// A migration would fail in the middle of its SQL if one of these columns were renamed or dropped
// from the catalogue; this test catches that early. To rely on a further column in a migration,
// add it to kRelied.
TEST(SchemaCatalog, HoldsTheColumnsTheMigrationsUseInBothProducts) {
  for (Product product : {Product::Kelvra, Product::Lum}) {
    for (const auto& c : kRelied) {
      const schema::Table* table = schema::FindTable(c.kind, c.table, product);
      // Stops the test when the table is absent, since the next line uses the pointer. A missing
      // column is only noted, so one run lists all of them up to that point.
      ASSERT_NE(table, nullptr) << c.table;
      EXPECT_NE(table->FindColumn(c.column), nullptr) << c.table << "." << c.column;
    }
  }
}

// A column that must be given a value is part of the row's identity: the key, the table's first
// column, or a name the row is found by. Every other column allows Null or has a default, so rows
// written by either product (and by the migrations' INSERTs) always fit.
TEST(SchemaCatalog, OnlyIdentityColumnsRequireAValue) {
  for (auto kind : {DatabaseKind::Licenses, DatabaseKind::Users, DatabaseKind::WebViews,
                    DatabaseKind::ProjectDefinitions, DatabaseKind::ProjectData}) {
    for (const auto& table : schema::Tables(kind)) {
      for (const auto& column : table.columns) {
        // A nullable column or one with a default can be left out of an INSERT, so the rule does
        // not concern it.
        if (column.nullable || !column.defaultValue.empty()) continue;
        bool inKey = std::find(table.primaryKey.begin(), table.primaryKey.end(), column.name) !=
                     table.primaryKey.end();
        // The first column is recognised by its address. This works because the loop takes each
        // column by reference; a copy would have an address of its own and never match.
        bool identity = &column == &table.columns.front() || column.name == "tName" ||
                        column.name == "nRecordID" || column.name == "tDatabaseName";
        EXPECT_TRUE(inKey || identity) << table.name << "." << column.name << " requires a value";
      }
    }
  }
}

// The order of the columns counts as well, since vectors are compared element by element. The key
// of tblGroupMembership allows a user in many groups but only once in each, and that of
// tblAttachments allows several files under one ID if their names differ.
TEST(SchemaCatalog, KeysOfTheUserTables) {
  auto key = [](const char* table) { return schema::FindTable(DatabaseKind::Users, table)->primaryKey; };
  EXPECT_EQ(key("tblUser"), (std::vector<std::string>{"nID"}));
  EXPECT_EQ(key("tblGroup"), (std::vector<std::string>{"nID"}));
  EXPECT_EQ(key("tblGroupMembership"), (std::vector<std::string>{"nUserID", "nGroupID"}));
  EXPECT_EQ(key("tblAttachments"), (std::vector<std::string>{"nID", "tFileName"}));
  EXPECT_EQ(key("tblRevisionHistory"), (std::vector<std::string>{"nID"}));
}

// Previous_ID comes into being as an added field with a definition and a column. If the catalogue
// already had the column, a new database would hold it without its definition.
TEST(SchemaCatalog, NoProductHasPreviousIdBeforeTheMigrationAddsIt) {
  for (Product product : {Product::Kelvra, Product::Lum}) {
    EXPECT_EQ(schema::FindTable(DatabaseKind::Users, "tblUser", product)->FindColumn("Previous_ID"), nullptr);
  }
}

// Index names share one name space per database; every indexed column is a column of its table.
TEST(SchemaCatalog, IndexesNameTheirTablesColumnsUniquelyPerDatabase) {
  for (auto kind : {DatabaseKind::Licenses, DatabaseKind::Users, DatabaseKind::WebViews,
                    DatabaseKind::ProjectDefinitions, DatabaseKind::ProjectData}) {
    // A new set for each kind: the same index name may occur in two databases, but not twice in
    // one.
    std::set<std::string> names;
    for (const auto& table : schema::Tables(kind)) {
      for (const auto& index : table.indexes) {
        // Lower-casing makes IX_A and ix_a the same name, as they are under a case-insensitive
        // collation. The insertion reports false for a name already present.
        EXPECT_TRUE(names.insert(ToLower(index.name)).second) << index.name;
        ASSERT_FALSE(index.columns.empty()) << index.name;
        for (const auto& column : index.columns) EXPECT_NE(table.FindColumn(column), nullptr) << index.name;
      }
    }
  }
  // A made-up table whose names contain ']'. Inside brackets that character must be doubled, so
  // tbl]X is written [tbl]]X]; otherwise the name would end too early. The last value of an index
  // decides whether UNIQUE is written, and the columns keep their given order.
  const schema::Table t{"tbl]X",
                        {{"n]ID", "INT", false, {}}, {"tA", "INT", true, {}}},
                        {},
                        {},
                        {{"IX_a", {"n]ID", "tA"}, false}, {"UX_b", {"tA"}, true}}};
  EXPECT_EQ(schema::CreateIndexSql(t),
            (std::vector<std::string>{"CREATE INDEX [IX_a] ON [tbl]]X] ([n]]ID], [tA])",
                                      "CREATE UNIQUE INDEX [UX_b] ON [tbl]]X] ([tA])"}));
}

TEST(SchemaCatalog, CreateTableSqlBracketsNamesAndStatesKeyNullabilityAndDefaults) {
  // Three columns for three cases: required without a default, required with a default, and
  // optional. The optional one gets neither NOT NULL nor DEFAULT, and the key follows as a clause
  // after the last column.
  schema::Table t{
      "tbl]X",
      {{"n]ID", "INT", false, {}}, {"tName", "NVARCHAR(50)", false, "''"}, {"nOpt", "INT", true, {}}},
      {"n]ID"},
      {}};
  EXPECT_EQ(
      schema::CreateTableSql(t),
      "CREATE TABLE [tbl]]X] ([n]]ID] INT NOT NULL, [tName] NVARCHAR(50) NOT NULL DEFAULT '', [nOpt] INT, "
      "PRIMARY KEY ([n]]ID]))");
}

// The catalogue may be consistent and still describe SQL the server does not accept, so each kind
// is really created and read back: tables, number of columns, seed rows and indexes.
TEST(SchemaCatalog, EveryKindMakesARealDatabaseWithItsSeedRows) {
  test::TestInstallation inst({.lumDatabases = false, .adminUser = false});
  auto& server = *inst.Builder().Server();
  DbTableTool tool;
  for (auto kind : {DatabaseKind::Licenses, DatabaseKind::Users, DatabaseKind::WebViews,
                    DatabaseKind::ProjectDefinitions, DatabaseKind::ProjectData}) {
    const std::string name = "Kind" + std::to_string(static_cast<int>(kind));
    // The product must be the same here and in the loop below, because the tables are looked up
    // per product.
    schema::CreateDatabase(server, name, kind, Product::Lum);
    auto c = inst.Connect(name);
    for (const auto& table : schema::Tables(kind, Product::Lum)) {
      ASSERT_TRUE(tool.TableExists(c, table.name)) << name << " " << table.name;
      EXPECT_EQ(tool.Columns(c, table.name).size(), table.columns.size()) << table.name;
      // A new table holds its seed rows and nothing else; for a table without any the count is 0.
      EXPECT_EQ(test::Scalar(c, "SELECT COUNT(*) FROM [" + table.name + "]").ToLong(),
                static_cast<Long>(table.seedRows.size()))
          << table.name;
      for (const auto& index : table.indexes) {
        EXPECT_TRUE(tableschema::IndexExists(*c, table.name, index.name)) << name << " " << index.name;
      }
    }
  }
  // Relies on the loop having made Kind1, from the kind whose number is 1. Creating a database
  // under a name in use throws and does not reuse the existing one.
  EXPECT_THROW(schema::CreateDatabase(server, "Kind1", DatabaseKind::Users), TwError);
}

// Every reference names a column of its table, a kind whose objects the catalogue keeps, and, when it
// is conditional, a column of the same table; each kind's table has its ID and name columns.
TEST(SchemaCatalog, ReferencesNameColumnsAndKindsTheCatalogueHas) {
  for (const schema::ObjectTable& o : schema::ObjectTables()) {
    const schema::Table* table = schema::FindTable(o.database, o.table);
    ASSERT_NE(table, nullptr) << o.table;
    EXPECT_NE(table->FindColumn(o.idColumn), nullptr) << o.table;
    // A kind may have no name column; its objects are then known by ID alone.
    if (!o.nameColumn.empty()) {
      EXPECT_NE(table->FindColumn(o.nameColumn), nullptr) << o.table;
    }
    // Compares addresses: the lookup must return this very entry. Two entries for the same kind
    // would fail here, as the lookup can return only one of them.
    EXPECT_EQ(schema::FindObjectTable(o.kind), &o);
  }
  std::set<std::string> seen;
  for (auto kind : {DatabaseKind::Licenses, DatabaseKind::Users, DatabaseKind::WebViews,
                    DatabaseKind::ProjectDefinitions, DatabaseKind::ProjectData}) {
    for (const schema::Reference& r : schema::References(kind)) {
      // Adds the table and column to each failure message within this pass of the loop, which the
      // checks below do not print themselves.
      SCOPED_TRACE(r.table + "." + r.column);
      EXPECT_EQ(r.database, kind);
      EXPECT_NE(schema::FindObjectTable(r.kind), nullptr) << schema::ObjectKindName(r.kind);
      for (Product product : {Product::Kelvra, Product::Lum}) {
        const schema::Table* table = schema::FindTable(kind, r.table, product);
        ASSERT_NE(table, nullptr);
        // A FieldDefinition reference is exempt from having a column of that name, and from the
        // uniqueness check below.
        if (r.holding != schema::Holding::FieldDefinition) {
          EXPECT_NE(table->FindColumn(r.column), nullptr);
        }
        if (!r.conditionColumn.empty()) {
          EXPECT_NE(table->FindColumn(r.conditionColumn), nullptr);
        }
      }
      // One column names one kind, unless its condition tells which (tblWho.nSelectedID: a group for
      // type 2, a user otherwise).
      const std::string key = std::to_string(static_cast<int>(kind)) + r.table + "." + r.column +
                              (r.conditionColumn.empty() ? "" : "?" + std::to_string(r.negate));
      // The kind's number at the front keeps equal table names of different databases apart. A
      // conditional reference adds '?' and its negate flag, so one column may have a plain and a
      // negated condition, but two conditions with the same flag clash even if their values
      // differ.
      EXPECT_TRUE(seen.insert(key).second || r.holding == schema::Holding::FieldDefinition);
    }
  }
  // What the object import rewrites after the fields, among others.
  auto refersTo = [](DatabaseKind kind, const char* table, const char* column) {
    // Finds the reference of a column by name without regard to case, or null. A pointer into the
    // catalogue is returned, so nothing is copied.
    for (const schema::Reference* r : schema::ReferencesOf(kind, table)) {
      if (EqualsNoCase(r->column, column)) return r;
    }
    // The cast is needed because both returns of a lambda must have the same type; a bare nullptr
    // would have a type of its own and not compile.
    return static_cast<const schema::Reference*>(nullptr);
  };
  const schema::Reference* values = refersTo(DatabaseKind::ProjectDefinitions, "tblPossibleValue", "tValue");
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->holding, schema::Holding::IdList);
  // tValue holds a list of IDs only in rows whose condition column has one of these values.
  // Rewriting it in other rows would damage values that merely look like IDs.
  EXPECT_EQ(values->conditionValues, (std::vector<long>{2, 3, 5}));
  const schema::Reference* markers = refersTo(DatabaseKind::ProjectDefinitions, "tblQueries_TwSys", "tValue");
  ASSERT_NE(markers, nullptr);
  EXPECT_EQ(markers->holding, schema::Holding::ValOfFieldMarkers);
  const schema::Reference* source = refersTo(DatabaseKind::ProjectDefinitions, "tblTabs", "tDataSource");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->kind, schema::ObjectKind::DataView);
  // The ID is stored as text here, so it has to be read and written as a string.
  EXPECT_EQ(source->holding, schema::Holding::TextId);
  ASSERT_NE(refersTo(DatabaseKind::WebViews, "tblViewGroupAccess", "nGroupID"), nullptr);
  EXPECT_TRUE(refersTo(DatabaseKind::ProjectDefinitions, "tblDtsFields_Security", "nObjID")->owner);
}

}  // namespace
}  // namespace tw
