// The object import manager on a project's template copy: object types imported in order under new
// IDs, references carried into the other template files, child tables after their parents, the
// field markers of system queries, the web-view update files above the copy, and the rewrite of
// several positions of one file.
#include <gtest/gtest.h>

#include <filesystem>

#include "components/server/server_project.h"
#include "data/db_fixture.h"
#include "data/xml_manip.h"
#include "import/import_fixture.h"
#include "import/object_import_mgr.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Exec;


// A server folder holding the template copy of the project "Demo" (ID 7):
// <server>/Import/#Template#1/Proj_Demo.
class ObjectImportTest : public test::ImportFixture {
 protected:
  ObjectImportTest() {
    fs::create_directories(folder_ / kCopy);
    ServerProject::Info info;
    info.id = 7;
    info.name = "Demo";
    project_ = std::make_shared<ServerProject>(info);
    project_->DataStores().Add(defs_);
  }
  static constexpr const char* kCopy = "srv/Import/#Template#1/Proj_Demo";
  std::string Copy() const { return folder_ / kCopy; }
  std::string Server() const { return folder_ / "srv"; }
  // A file of the template copy (or, with "../../../", of the server folder).
  std::string File(const std::string& name, const std::string& create, const std::vector<std::string>& rows) {
    std::vector<std::string> inserts;
    for (const std::string& r : rows) inserts.push_back("INSERT INTO [x] VALUES (" + r + ")");
    return WriteXml(std::string(kCopy) + "/" + name, create, inserts);
  }
  std::vector<std::string> FileRows(const std::string& path, const std::string& fields) {
    auto rs = CTwXMLManip().OpenXMLToRS(path, true, 1);
    std::vector<std::string> out;
    const std::vector<std::string> names = [&] {
      std::vector<std::string> n;
      std::string cur;
      for (char ch : fields + ",") {
        if (ch == ',') {
          n.push_back(cur);
          cur.clear();
        } else {
          cur += ch;
        }
      }
      return n;
    }();
    while (rs && rs->State() == ado::adStateOpen && !rs->Eof()) {
      std::string line;
      for (const std::string& n : names) {
        const Variant v = (*rs)[n].Value();
        line += (line.empty() ? "" : "|") + (v.IsNull() ? std::string("<null>") : ToText(v));
      }
      out.push_back(line);
      rs->MoveNext();
    }
    return out;
  }
  std::shared_ptr<ServerProject> project_;
};

constexpr const char* kFields =
    "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tTableName] NVARCHAR(128), [tBoundControlName] "
    "NVARCHAR(128), [nDataViewID] INT, [nDestinationTabID] INT)";
constexpr const char* kQueryRows =
    "CREATE TABLE [x] ([nID] INT, [nRow] INT, [nDtsFieldID] INT, [nTempViewID] INT, [tValue] NTEXT)";

TEST_F(ObjectImportTest, FieldsTakeCounterIDsAndTheirReferencesFollow) {
  File("tblDtsFields.xml", kFields, {"5,'Status','tblDts','cboStatus',1,0", "7,'Owner','tblDts','cboOwner',1,0"});
  const std::string markers = File("tblQueries_TwSys.xml", kQueryRows,
                                   {"3,1,5,0,'<ValOfField>5</ValOfField> and <ValOfField>7</ValOfField>'"});
  ASSERT_TRUE(CTwObjectImportMgr().Import(defs_, Copy(), Server(), project_, false));
  EXPECT_EQ(Query("SELECT [nID],[tName] FROM [tblDtsFields] ORDER BY [nID]"),
            (std::vector<std::string>{"10000|Status", "10001|Owner"}));
  // The system query references the new field IDs, in its column and in the markers of its text.
  EXPECT_EQ(Query("SELECT [nID],[nRow],[nDtsFieldID],[tValue] FROM [tblQueries_TwSys]"),
            (std::vector<std::string>{
                "3|1|10000|<ValOfField>10000</ValOfField> and <ValOfField>10001</ValOfField>"}));
  EXPECT_EQ(FileRows(markers, "nDtsFieldID"), (std::vector<std::string>{"10000"}));
}

}  // namespace
}  // namespace tw
