// Global styles and custom choice lists of a project's definitions: choice lists brought over from
// LUM with the Kelvra tables set aside, and the object import over a fresh per-project folder.
#include "migration/global_styles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/definitions_fixture.h"

namespace tw {
namespace {

using test::Exec;
using test::QueryRows;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;

void AddList(const ado::ConnectionPtr& c, Long id, const std::string& name, Long choiceOrder, Long editable) {
  Exec(c,
       "INSERT INTO [tblDtsFieldValueTables] ([nID],[tName],[tSourceTableName],[fDelete],[tCaption],"
       "[fChoiceOrder],[nDSType],[fEditable]) VALUES (" +
           std::to_string(id) + "," + QuoteLiteral(name) + ",'tblDts',1," + QuoteLiteral("Caption " + name) +
           "," + std::to_string(choiceOrder) + ",64," + std::to_string(editable) + ")");
}

void AddListTable(const ado::ConnectionPtr& c, const std::string& name,
                  const std::vector<std::string>& values, bool choiceId = false) {
  Exec(c, "CREATE TABLE " + BracketName(name) + " ([nID] INT NOT NULL PRIMARY KEY, [tValue] NVARCHAR(50)" +
              (choiceId ? ", [nChoiceID] INT" : "") + ")");
  for (std::size_t i = 0; i < values.size(); ++i) {
    Exec(c, "INSERT INTO " + BracketName(name) + " ([nID],[tValue]) VALUES (" + std::to_string(i + 1) + "," +
                QuoteLiteral(values[i]) + ")");
  }
}

// LUM: Colors (not in choice order), Sizes (in choice order), Odd]'s (only in LUM), Locked (not
// editable). Kelvra: Colors (in choice order), Sizes (not editable, not in choice order), and a table
// Odd]'s that no list registers.
class ChoiceLists : public test::DefinitionsFixture {
 protected:
  void SetUp() override {
    DefinitionsFixture::SetUp();
    AddList(Lum(), 1, "Colors", 0, 1);
    AddList(Lum(), 2, "Sizes", 1, 1);
    AddList(Lum(), 3, "Odd]'s", 0, 1);
    AddList(Lum(), 4, "Locked", 0, 0);
    AddListTable(Lum(), "Colors", {"red", "green"});
    AddListTable(Lum(), "Sizes", {"S", "M"}, true);
    AddListTable(Lum(), "Odd]'s", {"x"});
    AddListTable(Lum(), "Locked", {"l"});
    AddList(Kelvra(), 1, "Colors", 1, 1);
    AddList(Kelvra(), 7, "Sizes", 0, 0);
    AddListTable(Kelvra(), "Colors", {"blue"}, true);
    AddListTable(Kelvra(), "Sizes", {"XL"});
    AddListTable(Kelvra(), "Odd]'s", {"kept"});
  }
  Rows Lists() {
    return QueryRows(
        Kelvra(),
        "SELECT nID, tName, tSourceTableName, fDelete, tCaption, fChoiceOrder, nDSType, fEditable "
        "FROM tblDtsFieldValueTables ORDER BY nID");
  }
  Rows Values(const std::string& table) {
    return QueryRows(Kelvra(), "SELECT tValue FROM " + BracketName(table) + " ORDER BY nID");
  }
  bool Exists(const std::string& table) { return tool_.TableExists(Kelvra(), table); }
  Rows Messages() {
    Rows out;
    for (const auto& r : sink_->Reports()) {
      if (!r.error && r.source.rfind("The table ", 0) == 0) out.push_back(r.source);
    }
    return out;
  }
};

TEST_F(ChoiceLists, ListsAreBroughtOverAndKelvrasTablesSetAside) {
  EXPECT_TRUE(mig::CopyCustomChoiceLists(lumDefs_, defs_, tool_));

  // One registration per name: the non-editable Kelvra list Sizes is matched, Odd]'s is added.
  EXPECT_EQ(Lists(), (Rows{"1|Colors|tblDts|1|Caption Colors|1|64|1", "7|Sizes|tblDts|1|Caption Sizes|0|64|0",
                           "8|Odd]'s|tblDts|1|Caption Odd]'s|0|64|1"}));
  struct Case {
    std::string table;
    Rows values;
  };
  for (const Case& c : std::vector<Case>{{"Colors", {"red", "green"}},
                                         {"Colors_KelvraOrig", {"blue"}},
                                         {"Sizes", {"S", "M"}},
                                         {"Sizes_KelvraOrig", {"XL"}},
                                         {"Odd]'s", {"x"}},
                                         {"Odd]'s_KelvraOrig", {"kept"}}}) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(Values(c.table), c.values);
  }
  EXPECT_FALSE(Exists("Locked"));
  // Kelvra's Colors was in choice order and LUM's is not: the copy gets nChoiceID and the operator is told.
  EXPECT_TRUE(tool_.FieldExists(Kelvra(), "Colors", "nChoiceID"));
  EXPECT_EQ(Messages(), (Rows{"The table Colors in " + defs_->DatabaseName() +
                              " is now Choice Order. Please set the nChoiceID values accordingly"}));
  EXPECT_EQ(NewFailures(), 0);
}

TEST_F(ChoiceLists, SecondRunKeepsTheFirstSetAsideTablesAndAddsNoRows) {
  ASSERT_TRUE(mig::CopyCustomChoiceLists(lumDefs_, defs_, tool_));
  Exec(Lum(), "UPDATE [Colors] SET [tValue]='cyan' WHERE [nID]=1");
  EXPECT_TRUE(mig::CopyCustomChoiceLists(lumDefs_, defs_, tool_));

  EXPECT_EQ(Lists().size(), 3u);
  EXPECT_EQ(Values("Colors"), (Rows{"cyan", "green"}));
  EXPECT_EQ(Values("Colors_KelvraOrig"), (Rows{"blue"}));
  EXPECT_EQ(Values("Sizes_KelvraOrig"), (Rows{"XL"}));
  EXPECT_EQ(NewFailures(), 0);
}

TEST_F(ChoiceLists, ATableThatCannotBeCopiedLeavesNoRegistrationAndKelvrasTableInPlace) {
  struct Case {
    const char* what;
    std::string name;
    bool inKelvra;
  };
  for (const Case& c : std::vector<Case>{{"only in LUM", "Ghost", false}, {"in both", "Sizes", true}}) {
    SCOPED_TRACE(c.what);
    Exec(Lum(), "DELETE FROM [tblDtsFieldValueTables]");
    AddList(Lum(), 1, c.name, 0, 1);  // registered in LUM, table missing there
    if (c.inKelvra) Exec(Lum(), "DROP TABLE [Sizes]");
    const std::size_t listsBefore = Lists().size();

    EXPECT_FALSE(mig::CopyCustomChoiceLists(lumDefs_, defs_, tool_));

    EXPECT_EQ(Lists().size(), listsBefore);
    EXPECT_EQ(QueryRows(Kelvra(),
                        "SELECT COUNT(*) FROM tblDtsFieldValueTables WHERE tName=" + QuoteLiteral(c.name)),
              (Rows{c.inKelvra ? "1" : "0"}));
    if (c.inKelvra) {
      EXPECT_EQ(Values("Sizes"), (Rows{"XL"}));
      EXPECT_FALSE(Exists("Sizes_KelvraOrig"));
    }
    EXPECT_EQ(FailureSources().back(), ".CopyCustomChoiceLists (" + c.name + ")");
  }
}

}  // namespace
}  // namespace tw
