// XML recordset files: opening with decoding, saving with encoding, backups, the all-or-nothing
// save under write failures, and texts whose encoded form does not fit their column.
#include "data/xml_manip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "common/child_process.h"
#include "common/memory_sinks.h"
#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/string_tools.h"
#include "data/data_test_util.h"

namespace tw {

// Reaches the private steps the tests need on their own.
struct CTwXMLManipProbe {
  // Save goes back to the first record before it encodes, so where encoding starts can be seen
  // from outside only by calling this step directly.
  static bool EncodeRecordset(CTwXMLManip& m, const ado::RecordsetPtr& rs, Long type) {
    return m.EncodeRecordset(rs, type);
  }
  static bool IsBooleanValue(CTwXMLManip& m, const Variant& v) { return m.IsBooleanValue(v); }
};

namespace {

using test::Col;
using test::Column;
using test::MemoryRecordset;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// A recordset with the value kinds encoding must tell apart.
ado::RecordsetPtr Sample() {
  return MemoryRecordset(
      {Col("nID", ado::adInteger, 4), Col("tText", ado::adVarWChar, 200),
       Col("tMemo", ado::adLongVarWChar, 0), Col("bData", ado::adVarBinary, 16)},
      {{Variant(1), Variant("two\r\nlines"), Variant("a ~ tilde"), Variant(Bytes{'~', '0', 'D'})},
       {Variant(2), Variant("12"), Variant("True"), Variant::Null()},
       {Variant(3), Variant("2004-05-01"), Variant(""), Variant::Null()},
       {Variant(4), Variant::Null(), Variant("tab\there"), Variant::Null()}});
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of the test's own and the file handler under test.
class XmlManip : public ::testing::Test {
 protected:
  TempFolder folder_;
  CTwXMLManip manip_;
};

TEST_F(XmlManip, OpeningAMissingFileGivesAnUnopenedRecordsetWithoutReport) {
  test::ScopedMemorySink sink;
  const ado::RecordsetPtr rs = manip_.OpenXMLToRS(folder_ / "none.xml", true, 1);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->State(), ado::adStateClosed);
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(XmlManip, SaveEncodesFreeTextAndOpenDecodesItBack) {
  const std::string path = folder_ / "tblSample.xml";
  ado::RecordsetPtr rs = Sample();
  ASSERT_TRUE(manip_.SaveRSToXML(rs, path, true, false, 1));

  const std::string file = ReadFile(path);
  EXPECT_NE(file.find("tText='two~0D~0Alines'"), std::string::npos) << file;
  EXPECT_NE(file.find("tMemo='a ~7E tilde'"), std::string::npos);
  EXPECT_NE(file.find("tMemo='tab~09here'"), std::string::npos);
  EXPECT_NE(file.find("bData='7e3044'"), std::string::npos) << "binary values are never encoded";
  EXPECT_EQ(file.rfind("<xml", 0), 0u) << "no byte-order mark, nothing before the root";
  // The caller's recordset holds the encoded values, and stands on its first record.
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  EXPECT_EQ(rs->GetFields().Item("tText").Value().ToStr(), "two~0D~0Alines");

  const ado::RecordsetPtr back = manip_.OpenXMLToRS(path, true, 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Column(*back, "tText"), (std::vector<std::string>{"two\r\nlines", "12", "2004-05-01", "<null>"}));
  EXPECT_EQ(Column(*back, "tMemo"), (std::vector<std::string>{"a ~ tilde", "True", "", "tab\there"}));
  back->MoveFirst();
  EXPECT_EQ(back->GetFields().Item("bData").Value().AsBytes(), (Bytes{'~', '0', 'D'}));

  // Without decoding the file's own text is what the recordset holds.
  const ado::RecordsetPtr raw = manip_.OpenXMLToRS(path, false, 1);
  EXPECT_EQ(Column(*raw, "tText").front(), "two~0D~0Alines");

  // A second save with encoding encodes the already encoded values again.
  ASSERT_TRUE(manip_.SaveRSToXML(rs, path, true, false, 1));
  EXPECT_NE(ReadFile(path).find("tText='two~7E0D~7E0Alines'"), std::string::npos);
}

TEST_F(XmlManip, AFileHoldsTheRowsAsTheyStandAndCarriesControlCharacters) {
  const std::string path = folder_ / "t.xml";
  ado::RecordsetPtr rs = MemoryRecordset(
      {Col("nID", ado::adInteger, 4), Col("t", ado::adVarWChar, 50)},
      {{Variant(1), Variant("bell\x07here")}, {Variant(2), Variant("gone")}, {Variant(3), Variant("plain")}});
  rs->MoveFirst();
  rs->MoveNext();
  rs->Delete();
  ASSERT_TRUE(manip_.SaveRSToXML(rs, path, true, false, 1));
  const std::string file = ReadFile(path);
  EXPECT_NE(file.find("t='bell~07here'"), std::string::npos) << file;
  EXPECT_EQ(file.find("rs:update"), std::string::npos) << "no pending changes, no unencoded originals";
  EXPECT_EQ(file.find("gone"), std::string::npos);
  const ado::RecordsetPtr back = manip_.OpenXMLToRS(path, true, 1);
  EXPECT_EQ(Column(*back, "t"), (std::vector<std::string>{"bell\x07here", "plain"}));
  // Opened, changed and saved again, the file still holds plain rows.
  back->MoveFirst();
  back->GetFields().Item("t").SetValue(Variant("new\ttext"));
  ASSERT_TRUE(manip_.SaveRSToXML(back, path, true, false, 1));
  EXPECT_EQ(ReadFile(path).find("<rs:update>"), std::string::npos);
  EXPECT_EQ(Column(*manip_.OpenXMLToRS(path, true, 1), "t"),
            (std::vector<std::string>{"new\ttext", "plain"}));
}

TEST_F(XmlManip, NumbersBooleanWordsDatesAndEmptyTextsStayUnencoded) {
  // Encode type 6 changes every text it is given, so it shows which values take part.
  const std::string path = folder_ / "t.xml";
  ado::RecordsetPtr rs = Sample();
  ASSERT_TRUE(manip_.SaveRSToXML(rs, path, true, false, 6));
  const std::string file = ReadFile(path);
  for (const char* plain : {"tText='12'", "tMemo='True'", "tText='2004-05-01'", "tMemo=''", "nID='1'"}) {
    EXPECT_NE(file.find(plain), std::string::npos) << plain;
  }
  EXPECT_NE(file.find("tText='~B64~"), std::string::npos);
  const ado::RecordsetPtr back = manip_.OpenXMLToRS(path, true, 6);
  EXPECT_EQ(Column(*back, "tMemo"), (std::vector<std::string>{"a ~ tilde", "True", "", "tab\there"}));

  CTwXMLManip probe;
  for (const char* yes : {"True", " false ", "0", "-1.5"})
    EXPECT_TRUE(CTwXMLManipProbe::IsBooleanValue(probe, Variant(yes))) << yes;
  for (const char* no : {"Truth", "", "yes", "1a"})
    EXPECT_FALSE(CTwXMLManipProbe::IsBooleanValue(probe, Variant(no))) << no;
  EXPECT_FALSE(CTwXMLManipProbe::IsBooleanValue(probe, Variant::Null()));
  EXPECT_TRUE(CTwXMLManipProbe::IsBooleanValue(probe, Variant(Date::FromParts(2004, 5, 1))));
}

TEST_F(XmlManip, ASaveAfterAWalkToTheEndStillEncodesEveryRecord) {
  const std::string path = folder_ / "t.xml";
  ado::RecordsetPtr rs = Sample();
  while (!rs->Eof()) rs->MoveNext();
  ASSERT_TRUE(manip_.SaveRSToXML(rs, path, true, false, 1));
  EXPECT_NE(ReadFile(path).find("two~0D~0Alines"), std::string::npos);
  EXPECT_EQ(Column(*manip_.OpenXMLToRS(path, true, 1), "tText").front(), "two\r\nlines");
}

TEST_F(XmlManip, EncodeRecordsetStartsAtTheCurrentRecordAndReturnsToTheFirst) {
  ado::RecordsetPtr rs =
      MemoryRecordset({Col("t", ado::adVarWChar, 50)},
                      {{Variant("a\n")}, {Variant("b\n")}, {Variant("c\n")}, {Variant("d\n")}});
  rs->MoveFirst();
  rs->MoveNext();
  rs->MoveNext();
  ASSERT_TRUE(CTwXMLManipProbe::EncodeRecordset(manip_, rs, 1));
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  EXPECT_EQ(Column(*rs, "t"), (std::vector<std::string>{"a\n", "b\n", "c~0A", "d~0A"}));
}

TEST_F(XmlManip, ARecordsetWithoutRowsIsSavedAsItsSchema) {
  const std::string path = folder_ / "empty.xml";
  ado::RecordsetPtr rs =
      MemoryRecordset({Col("nID", ado::adInteger, 4), Col("tName", ado::adVarWChar, 50)}, {});
  ASSERT_TRUE(manip_.SaveRSToXML(rs, path, true, true, 1));
  const std::string file = ReadFile(path);
  EXPECT_NE(file.find("name='tName'"), std::string::npos);
  EXPECT_EQ(file.find("z:row"), std::string::npos);
  const ado::RecordsetPtr back = manip_.OpenXMLToRS(path, true, 1);
  ASSERT_EQ(back->State(), ado::adStateOpen);
  EXPECT_EQ(back->RecordCount(), 0);
  EXPECT_EQ(back->GetFields().Count(), 2);
}

TEST_F(XmlManip, BackupKeepsTheOldFileAndAFailedBackupAbandonsTheSave) {
  const std::string path = folder_ / "tblRule.xml";
  WriteFile(path, "old content");
  ASSERT_TRUE(manip_.SaveRSToXML(Sample(), path, true, true, 1));
  EXPECT_NE(ReadFile(path).find("two~0D~0Alines"), std::string::npos);
  const auto backups = FolderEntries(folder_.Path() / "Backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFile(folder_.Path() / "Backup" / backups[0]), "old content");

  // The backup folder_ cannot be made (a file stands in its place): nothing is written.
  TempFolder other;
  const std::string target = other / "tblRule.xml";
  WriteFile(target, "old content");
  WriteFile(other.Path() / "Backup", "not a folder_");
  test::ScopedMemorySink sink;
  EXPECT_FALSE(manip_.SaveRSToXML(Sample(), target, true, true, 1));
  EXPECT_EQ(ReadFile(target), "old content");
  EXPECT_EQ(FolderEntries(other.Path()), (std::vector<std::string>{"Backup", "tblRule.xml"}));
  EXPECT_TRUE(sink->Contains("CTwXMLManip.BackupXMLFile, @Line#2"));
  const auto failures = sink->Reports();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.back().source, "CTwXMLManip.SaveRSToXML. @Line#2");
  EXPECT_EQ(failures.back().level, 1);
  EXPECT_TRUE(failures.back().error.has_value());
}

// Runs the save in a child process (so that a lowered file-size limit or a changed user stays
// there); its exit code is 0 when the save reported success and 1 when it reported a failure.
int SaveInChild(const std::function<void()>& prepare, const std::string& path) {
  return test::RunInChild([&] {
           prepare();
           CTwXMLManip manip;
           if (!manip.SaveRSToXML(Sample(), path, true, false, 1)) ::_exit(1);
         })
      .exitCode;
}

TEST_F(XmlManip, AFullDiskLeavesTheOldFileWhole) {
  const std::string path = folder_ / "tblField.xml";
  WriteFile(path, "old content");
  // Writes beyond 200 bytes fail (the file-size limit), as they do on a full disk.
  const int result = SaveInChild(
      [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{200, 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      },
      path);
  EXPECT_EQ(result, 1) << "the save must report its failure";
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(FolderEntries(folder_.Path()), (std::vector<std::string>{"tblField.xml"}))
      << "no temporary file left";
}

// A save that fails part of the way through (here a value the file cannot carry, in row 200 of
// 1,000) still leaves every record encoded and the recordset on its first record, as if every
// record had been encoded before anything was written; the old file stays.
TEST_F(XmlManip, ASaveThatFailsHalfWayStillLeavesEveryRecordEncoded) {
  const std::string path = folder_ / "t.xml";
  WriteFile(path, "old content");
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 1000; ++i) {
    rows.push_back({Variant(i), Variant("line\r\n" + std::to_string(i)),
                    Variant(i == 200 ? "not a GUID" : "{8AC68D3D-8A09-4403-8860-D0E494BBE894}")});
  }
  ado::RecordsetPtr rs = MemoryRecordset(
      {Col("nID", ado::adInteger, 4), Col("tText", ado::adVarWChar, 50), Col("gKey", ado::adGUID, 16)}, rows);
  rs->MoveLast();
  test::ScopedMemorySink sink;
  EXPECT_FALSE(manip_.SaveRSToXML(rs, path, true, false, 1));
  EXPECT_EQ(test::SeenReports(*sink),
            (std::vector<test::Seen>{test::Failure("CTwXMLManip.SaveRSToXML. @Line#3")}));
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  const std::vector<std::string> texts = Column(*rs, "tText");
  ASSERT_EQ(texts.size(), 1000u);
  EXPECT_EQ(texts.front(), "line~0D~0A1");
  EXPECT_EQ(texts.back(), "line~0D~0A1000");
  EXPECT_EQ(
      std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("~0D~0A") == 4; }),
      1000);
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(FolderEntries(folder_.Path()), (std::vector<std::string>{"t.xml"}));
}

TEST_F(XmlManip, AReadOnlyFolderLeavesTheOldFileWhole) {
  const std::filesystem::path sub = folder_.Path() / "Originals";
  std::filesystem::create_directory(sub);
  const std::string path = (sub / "tblField.xml").string();
  WriteFile(path, "old content");
  std::filesystem::permissions(sub,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  std::filesystem::permissions(folder_.Path(),
                               std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  // The super-user writes into read-only folders: the save then runs as an ordinary user.
  const int result = SaveInChild(
      [] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      },
      path);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(FolderEntries(sub), (std::vector<std::string>{"tblField.xml"}));
}

TEST_F(XmlManip, ATextWhoseEncodedFormIsTooLongNeverReadsBackAsSomethingElse) {
  const std::string path = folder_ / "t.xml";
  // Both texts fit the column of 6 characters; their encoded forms do not.
  ado::RecordsetPtr rs = MemoryRecordset({Col("nID", ado::adInteger, 4), Col("tShort", ado::adVarWChar, 6)},
                                         {{Variant(1), Variant("a\r\nb")}, {Variant(2), Variant("x~0Dy")}});
  test::ScopedMemorySink sink;
  ASSERT_TRUE(manip_.SaveRSToXML(rs, path, true, false, 1));
  // "a\r\nb" reads back unchanged when left decoded (the warning of the field writer says it is
  // kept); "x~0Dy" left decoded would read back as "x\ry", so it is kept encoded.
  EXPECT_TRUE(
      sink->Contains("CTwRSRecUtils.SetFieldValue_String - unable to store 'a~0D~0Ab' in field tShort since "
                     "it only allows up to 6 "
                     "characters, so it will keep the original value 'a\r\nb'"));
  EXPECT_TRUE(
      sink->Contains("CTwXMLManip.EncodeField, Field Name=tShort: the encoded text is longer than the 6 "
                     "characters the column "
                     "allows; it is kept encoded so that it reads back unchanged"));
  EXPECT_EQ(Column(*manip_.OpenXMLToRS(path, true, 1), "tShort"),
            (std::vector<std::string>{"a\r\nb", "x~0Dy"}));
}

TEST_F(XmlManip, FailuresAreReportedWithTheirSourceTexts) {
  {
    test::ScopedMemorySink sink;
    EXPECT_FALSE(manip_.SaveRSToXML(nullptr, folder_ / "x.xml", true, false, 1));
    EXPECT_EQ(test::SeenReports(*sink),
              (std::vector<test::Seen>{test::Failure("CTwXMLManip.SaveRSToXML. @Line#1")}));
  }
  {
    const std::string bad = folder_ / "bad.xml";
    WriteFile(bad, "<xml><broken");
    test::ScopedMemorySink sink;
    EXPECT_EQ(manip_.OpenXMLToRS(bad, true, 1), nullptr);
    EXPECT_EQ(test::SeenReports(*sink), (std::vector<test::Seen>{test::Failure("CTwXMLManip.OpenXMLToRS")}));
  }
  {
    ado::RecordsetPtr rs = Sample();
    test::ScopedMemorySink sink;
    ASSERT_TRUE(manip_.SaveRSToXML(rs, folder_ / "t.xml", true, false, 3));
    EXPECT_TRUE(sink->Contains("CTwXMLManip.EncodeField - 3 not supported"));
    EXPECT_NE(ReadFile(folder_ / "t.xml").find("tText='two&#xd;&#xa;lines'"), std::string::npos)
        << "value kept";
    const ado::RecordsetPtr back = manip_.OpenXMLToRS(folder_ / "t.xml", true, 3);
    EXPECT_TRUE(sink->Contains("CTwXMLManip.DecodeField - 3 not supported"));
  }
  {
    // A folder_ that does not exist: the temporary file cannot be made.
    test::ScopedMemorySink sink;
    EXPECT_FALSE(manip_.SaveRSToXML(Sample(), folder_ / "missing/t.xml", true, false, 1));
    EXPECT_EQ(test::SeenReports(*sink),
              (std::vector<test::Seen>{test::Failure("CTwXMLManip.SaveRSToXML. @Line#5")}));
  }
}

}  // namespace
}  // namespace tw
