// The object import manager on a project's template copy: object types imported in order under new
// IDs, references carried into the other template files, child tables after their parents, the
// field markers of system queries, the web-view update files above the copy, and the rewrite of
// several positions of one file.
#include <gtest/gtest.h>

#include <filesystem>

#include "components/server/server_project.h"
#include "data/db_fixture.h"
#include "data/xml_manip.h"
#include "import/template_copy_fixture.h"
#include "import/object_import_mgr.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Exec;


class ObjectImportTest : public test::TemplateCopyFixture {
 protected:
  // The rows of a file without its header line.
  static std::vector<std::string> FileRows(const std::string& path) {
    std::vector<std::string> rows = FileDump(path);
    rows.erase(rows.begin());
    return rows;
  }
};

constexpr const char* kFields =
    "[nID] INT, [tName] NVARCHAR(255), [tTableName] NVARCHAR(128), [tBoundControlName] NVARCHAR(128), "
    "[nDataViewID] INT, [nDestinationTabID] INT";
constexpr const char* kQueryRowsColumns =
    "[nID] INT, [nRow] INT, [nDtsFieldID] INT, [nTempViewID] INT, [tValue] NTEXT";

TEST_F(ObjectImportTest, FieldsTakeCounterIDsAndTheirReferencesFollow) {
  File("tblDtsFields.xml", kFields, {"5,'Status','tblDts','cboStatus',1,0", "7,'Owner','tblDts','cboOwner',1,0"});
  const std::string markers = File("tblQueries_TwSys.xml", kQueryRowsColumns,
                                   {"3,1,5,0,'<ValOfField>5</ValOfField> and <ValOfField>7</ValOfField>'"});
  ASSERT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
  EXPECT_EQ(Query("SELECT [nID],[tName] FROM [tblDtsFields] ORDER BY [nID]"),
            (std::vector<std::string>{"10000|Status", "10001|Owner"}));
  // The system query references the new field IDs, in its column and in the markers of its text.
  EXPECT_EQ(Query("SELECT [nID],[nRow],[nDtsFieldID],[tValue] FROM [tblQueries_TwSys]"),
            (std::vector<std::string>{
                "3|1|10000|<ValOfField>10000</ValOfField> and <ValOfField>10001</ValOfField>"}));
  EXPECT_EQ(FileRows(markers),
            (std::vector<std::string>{"3|1|10000|0|<ValOfField>10000</ValOfField> and <ValOfField>10001</ValOfField>"}));
}

}  // namespace
}  // namespace tw
